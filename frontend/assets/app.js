// The page shown where the counter screen's files belong: no screen is
// installed; it only tells whether the terminal's local API answers.
(function () {
  var situacao = document.getElementById('situacao');
  fetch('/api/pdv/sync/status')
    .then(function (r) { return r.ok ? r.json() : Promise.reject(r.status); })
    .then(function () { situacao.textContent = 'A API local responde: o caixa atende pela API.'; })
    .catch(function () { situacao.textContent = 'A API local ainda não respondeu; tente de novo em instantes.'; });
})();
