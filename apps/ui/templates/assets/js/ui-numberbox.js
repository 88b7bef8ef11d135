// Number boxes: a decimal comma while typing, a point when sent.
document.addEventListener('input', (e) => {
  const el = e.target;
  if (!el.matches || !el.matches('input[data-numberbox]')) return;
  el.value = el.value.replace(/[^0-9,.-]/g, '');
});
