// Small helpers shared by the kit's scripts.
window.uiUtils = {
  formataDinheiro(v) { return Number(v || 0).toLocaleString('pt-BR', { style: 'currency', currency: 'BRL' }); },
};
