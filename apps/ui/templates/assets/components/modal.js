// Opens and closes the kit's modals by id.
window.uiModal = window.uiModal || {
  abre(id) { document.getElementById(id)?.showModal(); },
  fecha(id) { document.getElementById(id)?.close(); },
};
