// Placeholder of the counter screen: shows whether the terminal's API answers.
(function () {
  var situacao = document.getElementById('situacao');
  fetch('/api/pdv/sync/status')
    .then(function (r) { return r.ok ? r.json() : Promise.reject(r.status); })
    .then(function () { situacao.textContent = 'Caixa pronto.'; })
    .catch(function () { situacao.textContent = 'Caixa iniciado; aguardando o servidor local.'; });
})();
