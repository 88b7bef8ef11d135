// The screen's print page: print/index.html?ids=<id,id>&modelo=<layout>&modulo=<key>.
// It asks the terminal for the layout and the print data, draws them with
// render.js and prints the result from a sandboxed frame. The session token
// is the one the counter screen keeps in sessionStorage ("token").
import { renderiza } from './render.js';

const situacao = document.getElementById('situacao');
const folha = document.getElementById('folha');
const botao = document.getElementById('imprimir');

async function chama(rota, corpo) {
  const r = await fetch(rota, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', token: sessionStorage.getItem('token') || '' },
    body: JSON.stringify(corpo),
  });
  const json = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(json.message || `falha ${r.status}`);
  return json;
}

async function prepara() {
  const q = new URLSearchParams(location.search);
  const ids = (q.get('ids') || '').split(',').filter(Boolean);
  const modelo = q.get('modelo') || 'Pedido';
  const modulo = q.get('modulo') || 'pedido_impressao';
  const lista = await chama('/api/reports/list', { modulo, nome: modelo });
  const layout = (lista.reportList || [])[0];
  if (!layout) throw new Error('Layout de impressão não encontrado neste dispositivo');
  const resposta = await chama('/api/pedidos/print', { ids, modelo });
  const dados = JSON.parse((resposta.response && resposta.response.data) || '{}');
  folha.srcdoc = renderiza(layout.template, dados);
  folha.addEventListener('load', () => {
    situacao.textContent = layout.descricao || modelo;
    botao.disabled = false;
    folha.contentWindow.print();
  }, { once: true });
}

botao.addEventListener('click', () => folha.contentWindow.print());
prepara().catch((e) => { situacao.textContent = e.message; });
