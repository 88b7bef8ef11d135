// The kit's modal helpers on every page.
window.uiModal = window.uiModal || {
  abre(id) { document.getElementById(id)?.showModal(); },
  fecha(id) { document.getElementById(id)?.close(); },
};
