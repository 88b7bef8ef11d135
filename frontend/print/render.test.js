// The print renderer over the terminal's own layouts and print data: what
// each layout shows, the content flags, values kept as text, pictures only
// from data URIs, the DANFCE, and Chromium screenshots that are not blank.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { renderiza, formata, analisa } from './render.js';

const aqui = path.dirname(fileURLToPath(import.meta.url));
const raiz = path.resolve(aqui, '../..');
const layout = (nome) =>
  fs.readFileSync(path.join(raiz, 'apps/pdv/relatorios/layouts', nome + '.json'), 'utf8');
const venda = () => JSON.parse(fs.readFileSync(path.join(aqui, 'testdata/venda.json'), 'utf8'));

// The visible text of a page: tags dropped, entities decoded once.
function textoDe(html) {
  const corpo = html.slice(html.indexOf('<body>'));
  return corpo
    .replace(/<[^>]*>/g, '\n')
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .split('\n').map((l) => l.trim()).filter(Boolean).join('\n');
}

// The terminal prints its local number where a layout prints `numero`.
const comNumeroDoTerminal = (tpl) =>
  tpl.split('Nº {root_Data.numero}').join('Nº {root_Data.numeroImpressao}');

const LAYOUTS = [
  { arquivo: 'pedido_a4', titulo: 'PEDIDO Nº 12', total: '1.234,56',
    aviso: 'NÃO É DOCUMENTO FISCAL - NÃO É VALIDO COMO RECIBO OU COMO GARANTIA DE MERCADORIA -\nNÃO COMPROVA PAGAMENTO' },
  { arquivo: 'pedido_bobina', titulo: 'PEDIDO Nº A1-00012', total: 'R$ 1.234,56',
    aviso: 'NÃO É DOCUMENTO FISCAL - NÃO É VÁLIDO COMO RECIBO OU COMO GARANTIA DE MERCADORIA - NÃO COMPROVA PAGAMENTO' },
  { arquivo: 'pedido_moderno', titulo: 'Nº 12', total: '1.234,56',
    aviso: 'NÃO É DOCUMENTO FISCAL · NÃO É VÁLIDO COMO RECIBO OU COMO GARANTIA DE MERCADORIA · NÃO COMPROVA PAGAMENTO' },
  { arquivo: 'pedido_bobina_moderno', titulo: 'PEDIDO Nº 12', total: '1.234,56',
    aviso: 'NÃO É DOCUMENTO FISCAL · NÃO É VÁLIDO COMO RECIBO OU COMO GARANTIA DE MERCADORIA · NÃO COMPROVA PAGAMENTO' },
];

test('each layout shows its title, total, disclaimer and the sale', () => {
  for (const c of LAYOUTS) {
    const texto = textoDe(renderiza(layout(c.arquivo), venda()));
    for (const esperado of [c.titulo, c.total, c.aviso, 'Janela de correr', 'Instalação', 'Dinheiro',
      'Maria <b>Souza</b>', 'Obs.: usar sempre', 'Abra este documento pelo QR code']) {
      assert.ok(texto.includes(esperado), `${c.arquivo}: falta ${JSON.stringify(esperado)}`);
    }
  }
});

test('on the terminal the number printed is the local one', () => {
  for (const arquivo of ['pedido_a4', 'pedido_moderno', 'pedido_bobina_moderno']) {
    const texto = textoDe(renderiza(comNumeroDoTerminal(layout(arquivo)), venda()));
    assert.ok(texto.includes('Nº A1-00012'), arquivo);
    assert.ok(!texto.includes('Nº 12'), arquivo);
  }
});

test('a cancelled payment is not listed; the coupon shows the change', () => {
  for (const c of LAYOUTS) {
    const texto = textoDe(renderiza(layout(c.arquivo), venda()));
    assert.ok(!texto.includes('PIX'), c.arquivo);
  }
  const cupom = textoDe(renderiza(layout('pedido_bobina'), venda()));
  assert.match(cupom, /Troco\n20,00/);
  const semTroco = venda();
  semTroco.data[0].pagamentos[1].valorLiquido = 1254.56;
  assert.ok(!textoDe(renderiza(layout('pedido_bobina'), semTroco)).includes('Troco'));
  const semPagamento = venda();
  delete semPagamento.data[0].pagamentos;
  for (const c of LAYOUTS) {
    const texto = textoDe(renderiza(layout(c.arquivo), semPagamento));
    assert.ok(!texto.includes('FORMA DE PAGAMENTO'), c.arquivo);
  }
});

test('composition rows follow the layout name flags', () => {
  const casos = [
    // mostraComposicao, mostraValoresComposicao: what the print payload sets
    { nome: 'ComComposicao', composicao: true, valores: true, ve: ['Perfil de alumínio', '7,50'] },
    { nome: 'ComComposicaoSemValores', composicao: true, valores: false, ve: ['Perfil de alumínio'], naoVe: ['7,50'] },
    { nome: 'sem composição', composicao: false, valores: true, naoVe: ['Perfil de alumínio'] },
  ];
  for (const arquivo of ['pedido_a4', 'pedido_moderno', 'pedido_bobina', 'pedido_bobina_moderno']) {
    for (const c of casos) {
      const dados = venda();
      dados.mostraComposicao = c.composicao;
      dados.mostraValoresComposicao = c.valores;
      const texto = textoDe(renderiza(layout(arquivo), dados));
      for (const t of c.ve || []) assert.ok(texto.includes(t), `${arquivo} ${c.nome}: falta ${t}`);
      for (const t of c.naoVe || []) assert.ok(!texto.includes(t), `${arquivo} ${c.nome}: sobra ${t}`);
    }
  }
  const medidas = venda();
  medidas.mostraComposicao = true;
  medidas.mostraMedidas = true;
  const a4 = textoDe(renderiza(layout('pedido_a4'), medidas));
  assert.ok(a4.includes('Janela 1,20 x 1,00'), 'a descrição com medidas');
  // 4 × 1,2 + 1 × 1,5 under the product and over all products
  assert.ok(a4.includes('Total medidas (m): 6,30000'), a4);
});

test('a quote hides the responsible column and what is left to pay', () => {
  const dados = venda();
  dados.data[0].tipo = 'orc';
  dados.data[0].divida = 10;
  for (const arquivo of ['pedido_a4', 'pedido_moderno']) {
    const texto = textoDe(renderiza(layout(arquivo), dados));
    assert.ok(texto.includes('ORÇAMENTO'), arquivo);
    assert.ok(!texto.includes('RESPONSÁVEL'), arquivo);
    assert.ok(!/falta pagar/i.test(texto), arquivo);
  }
  dados.data[0].tipo = 'ped';
  assert.ok(/FALTA PAGAR/.test(textoDe(renderiza(layout('pedido_a4'), dados))));
});

test('values are text and pictures come only from data URIs', () => {
  const dados = venda();
  dados.data[0].obs = '"><img src=x onerror=alert(1)><script>alert(2)</script>';
  const casos = [
    ['http://127.0.0.1/logo.png', false],
    ['javascript:alert(1)', false],
    ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', false],
    ['data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', true],
    ['iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', true],
  ];
  for (const [logo, mostra] of casos) {
    dados.org.logoBase64 = logo;
    const html = renderiza(layout('pedido_a4'), dados);
    const srcs = [...html.matchAll(/src="([^"]*)"/g)].map((m) => m[1]);
    assert.ok(srcs.every((s) => /^data:image\/(png|gif);base64,/.test(s)), logo);
    assert.equal(srcs.length, mostra ? 2 : 1, logo); // the logo, and the QR code
    assert.ok(!html.includes('<script'), logo);
    assert.ok(!html.includes('<img src=x'), logo);
    assert.ok(textoDe(html).includes(dados.data[0].obs), 'o texto sai como foi digitado');
    assert.ok(html.includes("default-src 'none'"), 'a página não busca nada');
  }
});

test('the DANFCE layout draws the note', () => {
  const fonte = fs.readFileSync(path.join(raiz, 'apps/pdv/relatorios/danfce_layout.cpp'), 'utf8');
  const tpl = fonte.slice(fonte.indexOf('R"json(') + 7, fonte.indexOf(')json"'));
  const nota = {
    tipoAmbiente: 'h', numero: 7, serie: 1, formaEmissao: 'cont', total: 12.5, descontoValor: 0,
    dataHoraEmissao: '2026-03-10T10:45:00-03:00', qrcode: 'https://sefaz.exemplo/qr?p=123',
    emitente: { razaoSocial: 'LOJA UM LTDA', cnpj: '11222333000181' },
    pessoa: { cpfCnpj: '', nome: '' },
    produtos: [{ codigo: '1', produtoNome: 'CANETA AZUL', quantidade: 2, un: 'UN', valorUnitario: 6.25, total: 12.5 }],
    pagamentos: [{ formaPagamentoNome: 'Dinheiro', valor: 12.5 }],
    impressao: { urlChave: 'https://sefaz.exemplo', chaveEmGrupos: '2326 0311', troco: 0 },
  };
  const html = renderiza(tpl, nota);
  const texto = textoDe(html);
  for (const t of ['DANFE NFC-E', 'CANETA AZUL', 'Qtd. total de itens: 1', 'CONSUMIDOR NÃO IDENTIFICADO',
    'NFC-e nº 7 Série 1 10/03/2026 10:45:00', 'EMITIDA EM CONTINGÊNCIA', 'EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL']) {
    assert.ok(texto.includes(t), `falta ${t}`);
  }
  assert.ok(!texto.includes('Troco'));
  assert.match(html, /src="data:image\/gif;base64,/);
});

test('formats and expressions', () => {
  const formatos = [
    ['N2', 1234.5, '1.234,50'], ['N2', -0.004, '0,00'], ['N2', -1234567.891, '-1.234.567,89'],
    ['N0', 999.6, '1.000'], ['N5', 1.2, '1,20000'], ['C', 3.5, 'R$ 3,50'],
    ['0.###', 2, '2'], ['0.###', 1.5, '1,500'],
    ['dd/MM/yyyy', '2026-03-10T23:59:00-03:00', '10/03/2026'], ['dd/MM/yyyy HH:mm', '2026-03-10T08:05:00-03:00', '10/03/2026 08:05'],
    ['dd/MM/yyyy', '', ''], ['#####-###', '60000-000', '60000-000'], ['#####-###', '600', '600'],
    ['dd/MM/yyyy HH:mm', '06/05/2024 12:00:00', '06/05/2024 12:00'], ['yyyy/MM', '2026-03-10T08:05:00-03:00', '2026/03'],
  ];
  for (const [mascara, v, esperado] of formatos) assert.equal(formata(mascara, v), esperado, `${mascara} ${v}`);
  for (const ruim of ['IIF(', '"sem fim', 'a ==', 'x @ y']) assert.throws(() => analisa(ruim), ruim);
  // an expression that names no function of the subset stops the print
  const l = { Pages: { 0: { Components: { 0: { Ident: 'StiText', Text: '{eval("1")}' } } } } };
  assert.throws(() => renderiza(l, {}), /função desconhecida: eval/);
});

// ------------------------------------------------------- cash layouts

const layoutDoCaixa = (nome) =>
  fs.readFileSync(path.join(raiz, 'apps/financeiro/layouts', nome + '.json'), 'utf8');
// The report data the terminal answers (financeiro_tests checks these files
// against its reports).
const amostra = (nome) => JSON.parse(fs.readFileSync(path.join(aqui, 'testdata', nome + '.json'), 'utf8'));

// Each expected line in order (each at or after the previous one's line).
function emOrdem(texto, esperados, rotulo) {
  const linhas = texto.split('\n');
  let i = 0;
  for (const e of esperados) {
    const j = linhas.findIndex((l, k) => k >= i && l.includes(e));
    assert.ok(j >= 0, `${rotulo}: falta ${JSON.stringify(e)} depois da linha ${i} (${JSON.stringify(linhas[i - 1])})\n${texto}`);
    i = j + 1;
  }
}
const vezes = (texto, t) => texto.split('\n').filter((l) => l.includes(t)).length;

// layout, data (a sample, changed by `muda`), lines in order, lines absent,
// and how many times a line prints.
const IMPRESSOES_DO_CAIXA = [
  {
    layout: 'movimentoCaixaBobina', dados: 'caixa_movimentos',
    emOrdem: ['LOJA DO JOAO', 'RUA A, 10 -  -FORTALEZA/CE .', 'Sangria de Caixa', 'Data/Hora: 02/03/2026 09:15:00',
      'Usuário: BIA', 'Descrição: SANGRIA PARA O BANCO', 'Caixa: VENDAS', 'Valor: -40,00', 'Pessoa: JOAO',
      'ASSINATURA RECEBEDOR', 'Sangria de Caixa', 'Data/Hora: 02/03/2026 15:45:00', 'Usuário: ANA',
      'Descrição: PAGAMENTO: LUZ DE MARCO', 'Caixa: CENTRAL', 'Valor: -150,25', 'ASSINATURA RECEBEDOR'],
    ausentes: ['PEDIDO', 'SUPRIMENTO', 'ABERTURA', 'RECEBIMENTO'],
    vezes: { 'Sangria de Caixa': 2 },
  },
  {
    layout: 'FechamentoCaixa', dados: 'caixa_fechamentos',
    emOrdem: ['EMPRESA : LOJA DO JOAO', 'CNPJ : 12345678000195', 'Número: 2', 'Situação: PENDENTE',
      'Período: 02/03/2026 08:00 a 02/03/2026 12:00', 'Criado em: 02/03/2026 12:05', 'Valores Informados x Apurados',
      'Tipo Pagamento', 'Valor Informado', 'Entrada', 'Saída', 'Valor Apurado', 'Diferença',
      'DINHEIRO', '80,50', '120,00', '-40,00', '80,00', '0,50', '1', '120,00', 'Saída: -40,00', 'Saldo: 80,00',
      'Número: 1', 'DINHEIRO', '99,50', 'PIX', '59,90', '2', '159,90', 'Saída: 0,00', 'Saldo: 159,90'],
    vezes: { 'Valores Informados x Apurados': 2 },
  },
  {
    layout: 'FechamentoCaixa', dados: 'caixa_fechamentos', nome: 'a closing without tally lines keeps its footer',
    muda: (d) => { d.data[0].valores = []; },
    emOrdem: ['Número: 2', 'Diferença', '0', '0,00', 'Saída: 0,00', 'Saldo: 0,00', 'Número: 1'],
  },
  {
    layout: 'fechamentoCaixaBobina', dados: 'caixa_fechamentos',
    emOrdem: ['LOJA DO JOAO', 'CNPJ: 12345678000195', 'RUA A, 10 -', 'FORTALEZA/CE', 'FECHAMENTO DE CAIXA',
      'Nº Fechamento: 2', 'Caixa: VENDAS', 'Operador: BIA', 'Abertura: 02/03/2026 08:00:00', 'Fechamento: 02/03/2026 12:00:00',
      'MOVIMENTO DO PERÍODO', 'Fundo de troco', '0,00', 'Vendas', '0,00', 'Suprimentos', '20,00', 'Sangrias (-)', '40,00',
      'CONFERÊNCIA POR FORMA', 'Forma', 'Contado', 'Esperado', 'Difer.', 'DINHEIRO', '80,50', '80,00', '0,50',
      'DINHEIRO EM GAVETA', 'Esperado (sistema):', '80,00', 'Contado (operador):', '80,50',
      '>>> SOBRA EM DINHEIRO  R$ 0,50 <<<', 'Impresso em 03/03/2026 19:00:00', 'Assinatura do operador',
      'Assinatura do conferente', 'Nº Fechamento: 1', 'Fundo de troco', '100,00', 'Vendas', '59,90',
      '>>> FALTA EM DINHEIRO  R$ 0,50 <<<'],
    ausentes: ['DINHEIRO CONFERIDO'],
  },
  {
    layout: 'fechamentoCaixaBobina', dados: 'caixa_fechamentos', nome: 'a tallied drawer',
    muda: (d) => { d.data[1].sobraFalta = 'CONFERIDO'; d.data[1].sobraFaltaValor = 0; },
    emOrdem: ['Nº Fechamento: 2', '>>> SOBRA EM DINHEIRO', 'Nº Fechamento: 1', 'DINHEIRO CONFERIDO'],
    vezes: { '>>>': 1 },
  },
  {
    layout: 'movimentoCaixaPorPlanoConta', dados: 'caixa_movimentos',
    emOrdem: ['EMPRESA : LOJA DO JOAO', 'Relatório de Movimento de Caixa Agrupado por Plano de Contas',
      'Data Movimento até 31/03/2026, Data Movimento de 01/02/2026',
      // one line per account, day, user and kind, newest day first (as dates: 03/03 before 27/02)
      'Movimentação Resumida', 'Conta', 'Tipo Pagamento', 'CENTRAL', '03/03/2026', 'BIA', 'PIX', '300,00',
      'VENDAS', '03/03/2026', 'ANA', 'CARTAO CREDITO', '1.234,50', 'CENTRAL', '02/03/2026', 'ANA', 'DINHEIRO', '-150,25',
      'VENDAS', '02/03/2026', 'BIA', 'DINHEIRO', '20,00', '-40,00', 'VENDAS', '27/02/2026', 'ANA', 'DINHEIRO', '100,00',
      'VENDAS', '27/02/2026', 'ANA', 'PIX', '59,90', '6', '1.714,40', '-190,25',
      'Movimentação Detalhada', 'Plano Conta:', 'Usuário:', 'ANA', 'DINHEIRO', 'ABERTURA DE CAIXA',
      'Resumo de ANA :', 'Usuário:', 'BIA', 'SUPRIMENTO', 'Resumo do plano de conta  :', 'Entrada : 120,00',
      'Plano Conta:', 'ENERGIA', 'PAGAMENTO: LUZ DE MARCO (COMPANHIA DE LUZ)', '-150,25',
      'Resumo do plano de conta ENERGIA :', 'Saída : -150,25',
      'Plano Conta:', 'VENDAS A VISTA', 'CARTAO CREDITO', 'PEDIDO Nº8', '03/03/2026 10:00:00', '1.234,50', '80,00',
      'PIX', 'PEDIDO Nº7 (MARIA <B>SOUZA</B>)', 'Entrada : 59,90', 'Resumo de ANA :', 'Entrada : 1.294,40', 'Saldo: 1.294,40',
      'Resumo do plano de conta VENDAS A VISTA :', '7', 'Resumo Geral:', 'Saldo: 1.524,15', 'Entrada : 1.714,40'],
    vezes: { 'Plano Conta:': 5, 'Resumo Geral:': 1 },
  },
  {
    layout: 'movimentoCaixaBasicoPorUsuario', dados: 'caixa_movimentos', nome: 'by account, the user rows newest first',
    emOrdem: ['Movimentação Detalhada', 'Conta:', 'CENTRAL', 'ANA', 'Resumo da conta CENTRAL :', 'Conta:', 'VENDAS',
      'Usuário:', 'ANA', 'CARTAO CREDITO', 'PEDIDO Nº8', 'DINHEIRO', 'ABERTURA DE CAIXA', 'PIX', 'PEDIDO Nº7',
      'Resumo de ANA :', 'Usuário:', 'BIA', 'SUPRIMENTO', 'SANGRIA PARA O BANCO (JOAO)', 'Resumo de BIA :',
      'Resumo da conta VENDAS :', 'Entrada : 1.414,40', 'Saída : -40,00'],
  },
  ...['movimentoCaixaBasicoPorUsuario', 'movimentoCaixaPorCentroCusto'].map((layout) => ({
    layout, dados: 'caixa_movimentos', nome: 'the summary days newest first, as dates',
    emOrdem: ['Movimentação Resumida', '03/03/2026', '02/03/2026', '27/02/2026', 'Movimentação Detalhada'],
  })),
  {
    layout: 'movimentoCaixaPorCentroCusto', dados: 'caixa_movimentos', nome: 'the summary switched off',
    variaveis: { showSummary: false },
    emOrdem: ['Movimentação Detalhada', 'Centro Custo:', 'ADMINISTRATIVO', 'Resumo do centro de custo ADMINISTRATIVO :',
      'Centro Custo:', 'LOJA', 'Resumo do centro de custo LOJA :', 'Entrada : 1.234,50', 'Saída : -40,00'],
    ausentes: ['Movimentação Resumida'],
  },
  {
    layout: 'movimentoCaixaPorFormaPagamento', dados: 'caixa_movimentos',
    emOrdem: ['Relatório de Movimento de Caixa por Forma de Pagamento', 'Data Movimento até 31/03/2026',
      'Movimentação Resumida', 'Tipo / Forma de Pagamento', 'CARTAO CREDITO', '1.234,50', 'Visa',
      'DINHEIRO', '120,00', '-190,25', '-70,25', 'Sem forma de pagamento', 'PIX', '359,90', 'Pix Loja',
      'Total', '1.714,40', '-190,25', '1.524,15', 'Movimentação Detalhada', 'Data/Hora',
      'Tipo de Pagamento:', 'CARTAO CREDITO', 'Visa', '03/03/2026 10:00', 'Total Visa:', 'Total CARTAO CREDITO:',
      'Tipo de Pagamento:', 'DINHEIRO', 'Sem forma de pagamento', '27/02/2026 08:00', '02/03/2026 09:15',
      '02/03/2026 11:00', '02/03/2026 15:45', '4', 'Total Sem forma de pagamento:', 'Total DINHEIRO:',
      'Pix Loja', '27/02/2026 10:30', '03/03/2026 18:20', 'Total PIX:', '7', 'Resumo Geral:', '1.524,15'],
  },
  {
    layout: 'fluxoCaixa', dados: 'caixa_movimentos',
    emOrdem: ['Relatório de Fluxo de Caixa', 'Data Movimento até 31/03/2026', 'O fluxo de caixa mostra',
      'Conta:', 'CENTRAL', 'Saldo Anterior :', 'Plano de Contas', 'Valor', 'Exercício :', '2026/03',
      'Entrada', 'VENDAS A PRAZO', '300,00', '1', '300,00', 'Saída', 'ENERGIA', '-150,25',
      'Saldo :', '149,75', 'Saldo :', '149,75',
      'Conta:', 'VENDAS', 'Exercício :', '2026/02', 'Entrada', '100,00', 'VENDAS A VISTA', '59,90', '2', '159,90',
      'Exercício :', '2026/03', 'Entrada', '20,00', 'VENDAS A VISTA', '1.234,50', 'Saída', 'TRANSFERENCIAS', '-40,00',
      '3', 'Saldo :', '1.214,50', '5', 'Saldo :', '1.374,40'],
    vezes: { 'Exercício :': 3 },
  },
  {
    layout: 'movimentoCaixa', dados: 'caixa_movimentos',
    emOrdem: ['Movimento de Caixa', 'CONTA', 'Todos', 'DIAS', 'USUÁRIO', 'Por Conta', 'Saldo anterior',
      'CENTRAL', '02/03/2026', '-150,25', '03/03/2026', '300,00', '149,75',
      'VENDAS', '0,00', '27/02/2026', '159,90', '02/03/2026', '20,00', '-40,00', '-20,00', '1.374,40',
      'Por Forma de Pagamento', 'Sem forma de pagamento', '-70,25', 'Pix Loja', '359,90', 'Visa', '1.234,50',
      'Por Tipo de Pagamento', 'DINHEIRO', 'PIX', 'CARTAO CREDITO',
      'Por Centro de Custo', 'LOJA', '1.194,50', 'ADMINISTRATIVO', '-150,25',
      'Por Plano de Contas', 'Sem plano de contas', '120,00',
      'Histórico Entrada X Saida e Saldo', 'Entradas', 'Saídas', 'Saldo', '27/02/2026 · VENDAS', '159,90',
      '02/03/2026 · CENTRAL', '0,00', '-150,25', '-150,25', 'Por Usuário', 'ANA', '1.394,40', '-150,25', 'BIA', '320,00'],
  },
  {
    layout: 'movimentoCaixa', dados: 'caixa_movimentos', nome: 'a dashboard narrowed to one day and user',
    selecao: { dias: '02/03/2026', usuario: 'BIA' },
    emOrdem: ['CONTA', 'Todos', 'DIAS', '02/03/2026', 'USUÁRIO', 'BIA', 'VENDAS', '02/03/2026', '20,00', '-40,00', '-20,00',
      'Por Usuário', 'BIA', '20,00', '-40,00'],
    ausentes: ['CENTRAL', 'ANA', '27/02/2026'],
  },
  {
    layout: 'movimentoCaixaPorPessoa', dados: 'caixa_movimentos', selecao: { conta: 'VENDAS' },
    emOrdem: ['Movimento de Caixa', 'CONTA', 'VENDAS', 'DIAS', 'Todos', 'Por Pessoa', 'Contato', 'Entradas', 'Saídas',
      '1.354,50', 'JOAO', '-40,00', 'MARIA <B>SOUZA</B>', '59,90', '1.414,40', '-40,00',
      'Por Forma Pagamento e Tipo Pagamento', 'DINHEIRO', '80,00', 'PIX · Pix Loja', '59,90', 'CARTAO CREDITO · Visa',
      'Por Usuários', 'ANA', '1.394,40', 'BIA', '-20,00'],
    ausentes: ['COMPANHIA DE LUZ', '300,00'],
  },
];

test('the cash layouts print the report data the terminal answers', () => {
  for (const c of IMPRESSOES_DO_CAIXA) {
    const rotulo = c.nome || c.layout;
    const dados = amostra(c.dados);
    if (c.muda) c.muda(dados);
    const layout = JSON.parse(layoutDoCaixa(c.layout));
    for (const v of Object.values((layout.Dictionary && layout.Dictionary.Variables) || {})) {
      if (c.variaveis && v.Name in c.variaveis) v.Value = String(c.variaveis[v.Name]);
    }
    const html = renderiza(layout, dados, c.selecao);
    const texto = textoDe(html);
    emOrdem(texto, c.emOrdem, rotulo);
    for (const t of c.ausentes || []) assert.ok(!texto.includes(t), `${rotulo}: sobra ${t}`);
    for (const [t, n] of Object.entries(c.vezes || {})) assert.equal(vezes(texto, t), n, `${rotulo}: ${t}`);
    // names typed at the counter or synced print as typed, never as markup
    assert.ok(!html.includes('<B>'), rotulo);
  }
});

// A small layout over movements: one source, a calculated column, and what
// is under test in `corpo`.
function sobreMovimentos(corpo, colunas = {}) {
  const base = [{ Name: 'conta' }, { Name: 'usuario' }, { Name: 'valor' }, { Name: 'quando' }];
  const calculadas = Object.entries(colunas).map(([Name, Expression]) => ({ Name, Expression }));
  return {
    Dictionary: { DataSources: { 0: { Name: 'm', NameInSource: 'root.data', Columns: { ...[...base, ...calculadas] } } } },
    Pages: { 0: { Components: { ...corpo } } },
  };
}
const movimentos = {
  data: [
    { conta: 'CENTRAL', usuario: 'ANA', valor: 10, quando: '2026-03-10T09:00:00-03:00' },
    { conta: 'VENDAS', usuario: 'ANA', valor: -4, quando: '2026-03-10T10:00:00-03:00' },
    { conta: 'VENDAS', usuario: 'BIA', valor: 7.5, quando: '2026-03-11T08:00:00-03:00' },
    { conta: 'VENDAS', usuario: 'ANA', valor: 2, quando: '2026-03-09T08:00:00-03:00' },
  ],
};
const texto = (Text, extra = {}) => ({ Ident: 'StiText', Text, ...extra });

test('group bands nest, sort and total their own rows', () => {
  const cabecalho = (Condition, Text, extra = {}) =>
    ({ Ident: 'StiGroupHeaderBand', Condition, Components: { 0: texto(Text) }, ...extra });
  const rodape = (Text) => ({ Ident: 'StiGroupFooterBand', Components: { 0: texto(Text) } });
  const casos = [
    {
      nome: 'two levels, rows newest first, footers innermost first',
      corpo: [
        cabecalho('{m.conta}', 'Conta: {m.conta}', { NewPageBefore: true }),
        cabecalho('m.usuario', 'Usuário: {m.usuario}'),
        { Ident: 'StiDataBand', DataSourceName: 'm', Sort: ['DESC', 'm.quando'], Components: { 0: texto('{m.quando} {m.valor}') } },
        rodape('Total de {m.usuario}: {Count(m)} {Sum(m, m.valor)}'),
        rodape('Resumo da conta {m.conta}: {Sum(m, m.valor)} em {CountDistinct(m, m.usuario)} usuários'),
        { Ident: 'StiReportSummaryBand', Components: { 0: texto('Geral: {Count(m)} {Sum(m, m.valor)}') } },
      ],
      espera: [
        'Conta: CENTRAL', 'Usuário: ANA', '2026-03-10T09:00:00-03:00 10', 'Total de ANA: 1 10',
        'Resumo da conta CENTRAL: 10 em 1 usuários',
        'Conta: VENDAS', 'Usuário: ANA', '2026-03-10T10:00:00-03:00 -4', '2026-03-09T08:00:00-03:00 2',
        'Total de ANA: 2 -2', 'Usuário: BIA', '2026-03-11T08:00:00-03:00 7.5', 'Total de BIA: 1 7.5',
        'Resumo da conta VENDAS: 5.5 em 2 usuários', 'Geral: 4 15.5',
      ],
      quebras: 1,
    },
    {
      nome: 'groups descending by a calculated day, and in order of appearance',
      corpo: [
        cabecalho('m.dia', 'Dia {m.dia}', { SortDirection: 'Descending' }),
        cabecalho('m.usuario', '{m.usuario}', { SortDirection: 'None' }),
        { Ident: 'StiDataBand', DataSourceName: 'm', Sort: ['ASC', 'm.quando'], Filter: 'm.valor > 0' },
        rodape('{m.usuario} {Sum(m, m.valor)}'),
      ],
      colunas: { dia: 'Format("{0:dd/MM/yyyy}", m.quando)' },
      espera: ['Dia 11/03/2026', 'BIA', 'BIA 7.5', 'Dia 10/03/2026', 'ANA', 'ANA 10', 'Dia 09/03/2026', 'ANA', 'ANA 2'],
      quebras: 0,
    },
    {
      nome: 'one footer closes the innermost group; a variable at its default hides a band',
      corpo: [
        cabecalho('m.conta', '{m.conta}'),
        cabecalho('m.usuario', ''),
        { Ident: 'StiDataBand', DataSourceName: 'm' },
        rodape('{m.usuario} {Count(m)}'),
        { Ident: 'StiFooterBand', Conditions: 'mostraTotal', Components: { 0: texto('total') }, NewPageAfter: true },
        { Ident: 'StiReportSummaryBand', Conditions: '!mostraResumo', Components: { 0: texto('sem resumo') } },
      ],
      variaveis: [{ Name: 'mostraTotal', Value: 'false' }, { Name: 'mostraResumo', Value: 'true' }],
      espera: ['CENTRAL', 'ANA 1', 'VENDAS', 'ANA 2', 'BIA 1'],
      quebras: 0,
    },
  ];
  for (const c of casos) {
    const layout = sobreMovimentos(c.corpo, c.colunas);
    layout.Dictionary.Variables = { ...(c.variaveis || []) };
    const html = renderiza(layout, movimentos);
    assert.deepEqual(textoDe(html).split('\n'), c.espera, c.nome);
    assert.equal((html.match(/break-before:page/g) || []).length, c.quebras, c.nome);
  }
  // Headers with no data band after them draw nothing; no rows, no groups.
  const solto = renderiza(sobreMovimentos([cabecalho('m.conta', 'X'), texto('fim')]), movimentos);
  assert.deepEqual(textoDe(solto).split('\n'), ['fim']);
  const nenhum = renderiza(sobreMovimentos([cabecalho('m.conta', 'Conta'), { Ident: 'StiDataBand', DataSourceName: 'm' }, rodape('r')]), { data: [] });
  assert.equal(textoDe(nenhum), '');
});

test('charts sum their series per argument; selection boxes narrow the rows', () => {
  const layout = sobreMovimentos([
    { Ident: 'StiComboBox', Name: 'conta', Caption: 'CONTA', DataSourceName: 'm', Key: 'm.conta' },
    {
      Ident: 'StiChart', DataSourceName: 'm', Argument: 'm.usuario',
      Series: [{ Title: 'Entradas', Value: 'IIF(m.valor > 0, m.valor, 0)' }, { Title: 'Saídas', Value: 'IIF(m.valor < 0, m.valor, 0)' }],
    },
    { Ident: 'StiChart', DataSourceName: 'm', Argument: 'm.conta', SortDirection: 'Descending', Filter: 'm.valor > 5', Series: [{ Value: 'm.valor' }] },
  ]);
  const html = renderiza(layout, movimentos);
  assert.deepEqual(textoDe(html).split('\n'), [
    'CONTA', 'Todos', 'Entradas', 'Saídas', 'ANA', '12,00', '-4,00', 'BIA', '7,50', '0,00',
    'VENDAS', '7,50', 'CENTRAL', '10,00',
  ]);
  // the longest bar is the largest absolute sum
  assert.match(html, /width:100%;background:#1f4e79"><\/i><span>12,00/);
  assert.match(html, /width:33.3%;background:#a33b20"><\/i><span>-4,00/);
  const vendas = textoDe(renderiza(layout, movimentos, { conta: 'VENDAS' })).split('\n');
  assert.deepEqual(vendas, ['CONTA', 'VENDAS', 'Entradas', 'Saídas', 'ANA', '2,00', '-4,00', 'BIA', '7,50', '0,00', 'VENDAS', '7,50']);
  const injetado = renderiza(layout, movimentos, { conta: '<script>' });
  assert.ok(!injetado.includes('<script>') && injetado.includes('&lt;script&gt;'));
});

// ------------------------------------------------------------ screenshots

function chromium() {
  for (const nome of ['chromium', 'chromium-browser']) {
    const r = spawnSync(nome, ['--version'], { encoding: 'utf8' });
    if (r.status === 0) return nome;
  }
  return null;
}

// Whether a PNG (8-bit, RGB or RGBA, not interlaced) has a dark pixel.
function temPixelEscuro(png) {
  let p = 8;
  let largura = 0;
  let canais = 0;
  const idat = [];
  while (p < png.length) {
    const n = png.readUInt32BE(p);
    const tipo = png.toString('latin1', p + 4, p + 8);
    const dados = png.subarray(p + 8, p + 8 + n);
    if (tipo === 'IHDR') {
      largura = dados.readUInt32BE(0);
      assert.equal(dados[8], 8, 'PNG de 8 bits');
      canais = { 2: 3, 6: 4 }[dados[9]];
      assert.ok(canais, 'PNG RGB ou RGBA');
    }
    if (tipo === 'IDAT') idat.push(dados);
    p += 12 + n;
  }
  const bruto = zlib.inflateSync(Buffer.concat(idat));
  const linha = largura * canais;
  let anterior = Buffer.alloc(linha);
  for (let y = 0; (y + 1) * (linha + 1) <= bruto.length; y++) {
    const filtro = bruto[y * (linha + 1)];
    const atual = Buffer.from(bruto.subarray(y * (linha + 1) + 1, (y + 1) * (linha + 1)));
    for (let i = 0; i < linha; i++) {
      const a = i >= canais ? atual[i - canais] : 0;
      const b = anterior[i];
      const c = i >= canais ? anterior[i - canais] : 0;
      let pred = 0;
      if (filtro === 1) pred = a;
      else if (filtro === 2) pred = b;
      else if (filtro === 3) pred = (a + b) >> 1;
      else if (filtro === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      atual[i] = (atual[i] + pred) & 0xff;
    }
    for (let x = 0; x < largura; x++) {
      const i = x * canais;
      if (atual[i] < 80 && atual[i + 1] < 80 && atual[i + 2] < 80) return true;
    }
    anterior = atual;
  }
  return false;
}

function captura(navegador, html, png) {
  return new Promise((resolve, reject) => {
    const filho = spawn(navegador, [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
      '--disable-background-networking', '--disable-sync', '--disable-component-update',
      '--disable-extensions', '--host-resolver-rules=MAP * ~NOTFOUND', '--hide-scrollbars',
      `--user-data-dir=${path.dirname(png)}/perfil-${path.basename(png)}`,
      '--window-size=800,1100', `--screenshot=${png}`, 'file://' + html,
    ], { stdio: 'ignore' });
    filho.on('error', reject);
    filho.on('exit', (codigo) => (codigo === 0 ? resolve() : reject(new Error('chromium saiu com ' + codigo))));
  });
}

test('Chromium screenshots of the sales layouts and of a cash roll and dashboard are not blank', async (t) => {
  const navegador = chromium();
  if (!navegador) {
    t.skip('chromium não instalado: scripts/install-deps.sh o instala');
    return;
  }
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'dv-impressao-'));
  try {
    const vazia = path.join(pasta, 'vazia.html');
    fs.writeFileSync(vazia, '<!doctype html><html><body></body></html>');
    const trabalhos = [['vazia', vazia]];
    const paginas = [
      ...LAYOUTS.map((c) => [c.arquivo, renderiza(layout(c.arquivo), venda())]),
      ['fechamentoCaixaBobina', renderiza(layoutDoCaixa('fechamentoCaixaBobina'), amostra('caixa_fechamentos'))],
      ['movimentoCaixa', renderiza(layoutDoCaixa('movimentoCaixa'), amostra('caixa_movimentos'))],
    ];
    for (const [nome, pagina] of paginas) {
      const html = path.join(pasta, nome + '.html');
      fs.writeFileSync(html, pagina);
      trabalhos.push([nome, html]);
    }
    await Promise.all(trabalhos.map(([nome, html]) => captura(navegador, html, path.join(pasta, nome + '.png'))));
    // the check itself tells a blank page from a drawn one
    assert.equal(temPixelEscuro(fs.readFileSync(path.join(pasta, 'vazia.png'))), false);
    for (const [nome] of paginas) {
      assert.ok(temPixelEscuro(fs.readFileSync(path.join(pasta, nome + '.png'))), nome);
    }
  } finally {
    fs.rmSync(pasta, { recursive: true, force: true });
  }
});
