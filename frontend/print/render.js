// Draws a print layout (the subset in FORMATO.md) filled with its print data
// as a complete HTML page. Every value goes in as text, never as markup;
// pictures come only from data: URIs (or bare base64) in the data; nothing
// is fetched and no code of the layout is run: expressions are read by the
// small interpreter below.
import qrcode from './qrcode.js';

const MM_POR_UNIDADE = {
  Millimeters: 1,
  Centimeters: 10,
  Inches: 25.4,
  HundredthsOfInch: 0.254,
};

// ---------------------------------------------------------------- texts

export function escapaHtml(texto) {
  return String(texto)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A text inside a CSS string ("…"): nothing can close the string or the style.
function escapaCss(texto) {
  return String(texto).replace(/[^A-Za-z0-9 .,:;/()\-_ºª%]/g, (c) => {
    return '\\' + c.codePointAt(0).toString(16) + ' ';
  });
}

const vazio = (v) => v === undefined || v === null;

function texto(v) {
  if (vazio(v)) return '';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : '';
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (typeof v === 'string') return v;
  return '';
}

function numero(v) {
  if (vazio(v) || v === '' || v === false) return 0;
  if (v === true) return 1;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

function verdade(v) {
  return !(vazio(v) || v === '' || v === false || v === 0 || Number.isNaN(v));
}

// An empty value (missing or "") equals "", 0 and false.
const semValor = (v) => vazio(v) || v === '';

function igual(a, b) {
  if (semValor(a) || semValor(b)) {
    const outro = semValor(a) ? b : a;
    return semValor(outro) || outro === 0 || outro === false;
  }
  if (typeof a === 'number' || typeof b === 'number') return numero(a) === numero(b);
  if (typeof a === 'boolean' || typeof b === 'boolean') return verdade(a) === verdade(b);
  return texto(a) === texto(b);
}

// ----------------------------------------------------------- formatting

function agrupa(inteiro) {
  return inteiro.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

export function formataNumero(v, casas) {
  const n = numero(v);
  const [inteiro, fracao] = Math.abs(n).toFixed(casas).split('.');
  const negativo = n < 0 && /[1-9]/.test(inteiro + (fracao || ''));
  return (negativo ? '-' : '') + agrupa(inteiro) + (casas > 0 ? ',' + fracao : '');
}

// "2026-03-10T10:45:00-03:00" as its own wall clock.
function partesDaData(v) {
  if (v instanceof Date) {
    // The print time, in the business zone (UTC-3, no daylight saving).
    const d = new Date(v.getTime() - 3 * 3600 * 1000);
    return {
      ano: d.getUTCFullYear(),
      mes: d.getUTCMonth() + 1,
      dia: d.getUTCDate(),
      hora: d.getUTCHours(),
      minuto: d.getUTCMinutes(),
      segundo: d.getUTCSeconds(),
    };
  }
  const iso = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(texto(v));
  // Some report rows carry their times already written "dd/mm/yyyy hh:mm:ss".
  const br = /^(\d{2})\/(\d{2})\/(\d{4})(?: (\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(texto(v));
  if (!iso && !br) return null;
  const [ano, mes, dia, hora, minuto, segundo] = iso
    ? iso.slice(1)
    : [br[3], br[2], br[1], br[4], br[5], br[6]];
  return {
    ano: +ano,
    mes: +mes,
    dia: +dia,
    hora: +(hora || 0),
    minuto: +(minuto || 0),
    segundo: +(segundo || 0),
  };
}

const dois = (n) => String(n).padStart(2, '0');

export function formata(mascara, v) {
  const casas = /^N(\d)$/.exec(mascara);
  if (casas) return vazio(v) || v === '' ? '' : formataNumero(v, +casas[1]);
  if (mascara === 'C' || mascara === 'C2') return 'R$ ' + formataNumero(v, 2);
  if (mascara === '0.###') {
    const n = numero(v);
    return Number.isInteger(n) ? formataNumero(n, 0) : formataNumero(n, 3);
  }
  if (/^[dMyHms/: ]+$/.test(mascara)) {
    const p = partesDaData(v);
    if (!p) return '';
    return mascara.replace(/yyyy|MM|dd|HH|mm|ss/g, (t) =>
      t === 'yyyy' ? String(p.ano).padStart(4, '0')
      : t === 'MM' ? dois(p.mes)
      : t === 'dd' ? dois(p.dia)
      : t === 'HH' ? dois(p.hora)
      : t === 'mm' ? dois(p.minuto)
      : dois(p.segundo));
  }
  if (mascara.includes('#')) {
    const digitos = texto(v).replace(/\D/g, '');
    const lugares = (mascara.match(/#/g) || []).length;
    if (digitos.length !== lugares) return digitos;
    let i = 0;
    return mascara.replace(/#/g, () => digitos[i++]);
  }
  return texto(v);
}

// ------------------------------------------------------------ expressions

function tokens(fonte) {
  const out = [];
  let i = 0;
  while (i < fonte.length) {
    const c = fonte[i];
    if (/\s/.test(c)) { i++; continue; }
    if (c === '"') {
      let s = '';
      i++;
      while (i < fonte.length && fonte[i] !== '"') {
        if (fonte[i] === '\\' && i + 1 < fonte.length) {
          const e = fonte[i + 1];
          s += e === 'n' ? '\n' : e === 't' ? '\t' : e;
          i += 2;
        } else {
          s += fonte[i++];
        }
      }
      if (i >= fonte.length) throw new Error('texto sem fim na expressão');
      i++;
      out.push({ tipo: 'valor', valor: s });
      continue;
    }
    const num = /^\d+(\.\d+)?/.exec(fonte.slice(i));
    if (num) { out.push({ tipo: 'valor', valor: Number(num[0]) }); i += num[0].length; continue; }
    const nome = /^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*/.exec(fonte.slice(i));
    if (nome) { out.push({ tipo: 'nome', valor: nome[0] }); i += nome[0].length; continue; }
    const op = /^(==|!=|<=|>=|&&|\|\||[-+*/<>!(),])/.exec(fonte.slice(i));
    if (op) { out.push({ tipo: 'op', valor: op[0] }); i += op[0].length; continue; }
    throw new Error('caractere inesperado na expressão: ' + c);
  }
  return out;
}

const NIVEIS = [['||'], ['&&'], ['==', '!='], ['<', '<=', '>', '>='], ['+', '-'], ['*', '/']];

export function analisa(fonte) {
  const t = tokens(fonte);
  let p = 0;
  const espia = () => t[p];
  const eOp = (v) => t[p] && t[p].tipo === 'op' && t[p].valor === v;
  const espera = (v) => {
    if (!eOp(v)) throw new Error('esperado ' + v + ' na expressão');
    p++;
  };
  function binario(nivel) {
    if (nivel === NIVEIS.length) return unario();
    let esq = binario(nivel + 1);
    while (t[p] && t[p].tipo === 'op' && NIVEIS[nivel].includes(t[p].valor)) {
      const op = t[p++].valor;
      esq = { op, esq, dir: binario(nivel + 1) };
    }
    return esq;
  }
  function unario() {
    if (eOp('!')) { p++; return { op: '!', arg: unario() }; }
    if (eOp('-')) { p++; return { op: 'neg', arg: unario() }; }
    return primario();
  }
  function primario() {
    const k = espia();
    if (!k) throw new Error('expressão incompleta');
    if (k.tipo === 'valor') { p++; return { valor: k.valor }; }
    if (eOp('(')) { p++; const e = binario(0); espera(')'); return e; }
    if (k.tipo === 'nome') {
      p++;
      if (k.valor === 'true' || k.valor === 'false') return { valor: k.valor === 'true' };
      if (eOp('(')) {
        p++;
        const args = [];
        if (!eOp(')')) {
          args.push(binario(0));
          while (eOp(',')) { p++; args.push(binario(0)); }
        }
        espera(')');
        return { funcao: k.valor, args };
      }
      return { ref: k.valor };
    }
    throw new Error('expressão inválida');
  }
  const e = binario(0);
  if (p !== t.length) throw new Error('sobra na expressão');
  return e;
}

// Keys matched without regard to case: "Data" finds "data".
function chave(obj, nome) {
  if (vazio(obj) || typeof obj !== 'object' || Array.isArray(obj)) return undefined;
  if (Object.prototype.hasOwnProperty.call(obj, nome)) return obj[nome];
  const baixo = nome.toLowerCase();
  for (const k of Object.keys(obj)) if (k.toLowerCase() === baixo) return obj[k];
  return undefined;
}

// ------------------------------------------------------------ data scope

class Relatorio {
  constructor(layout, dados, selecao) {
    this.dados = dados;
    this.fontes = new Map();
    // Calculated columns: source → column name (lower case) → expression.
    this.calculadas = new Map();
    const ds = (layout.Dictionary && layout.Dictionary.DataSources) || {};
    for (const f of ordenados(ds)) {
      if (!f || !f.Name) continue;
      this.fontes.set(f.Name, String(f.NameInSource || f.Name).split('.'));
      const calculadas = new Map();
      for (const col of ordenados(f.Columns)) {
        if (col && col.Name && col.Expression) calculadas.set(String(col.Name).toLowerCase(), String(col.Expression));
      }
      if (calculadas.size) this.calculadas.set(f.Name, calculadas);
    }
    this.bandas = new Map();
    this.cache = new Map();
    this.selecao = selecao || {};
    // User variables at their default value ("true", "false", a number or a text).
    this.variaveis = new Map();
    for (const v of ordenados((layout.Dictionary && layout.Dictionary.Variables) || {})) {
      if (!v || !v.Name) continue;
      const t = texto(v.Value);
      this.variaveis.set(v.Name, t === 'true' ? true : t === 'false' ? false : t !== '' && Number.isFinite(Number(t)) ? Number(t) : t);
    }
    // The selection boxes, by the source whose rows they narrow.
    this.caixas = new Map();
  }

  // The values chosen in a selection box; none chosen keeps every row.
  escolhidos(caixa) {
    const v = this.selecao[caixa.Name];
    const lista = (Array.isArray(v) ? v : vazio(v) ? [] : [v]).map(texto).filter((x) => x !== '');
    return lista.length ? new Set(lista) : null;
  }

  // Rows of a source under the current rows of scope (a group's own rows
  // inside it), narrowed by the selection boxes on that source.
  linhas(nome, escopo) {
    if (this.bandas.has(nome) && !this.fontes.has(nome)) nome = this.bandas.get(nome);
    const caminho = this.fontes.get(nome);
    if (!caminho) return [];
    for (let e = escopo; e; e = e.pai) {
      if (e.fonte !== nome) continue;
      if (e.linhas) return e.linhas;
      break;
    }
    const todas = this.caminhoDe(nome, caminho, escopo);
    const caixas = (this.caixas.get(nome) || [])
      .map((c) => ({ c, valores: this.escolhidos(c) }))
      .filter((c) => c.valores);
    if (!caixas.length) return todas;
    return todas.filter((linha) => caixas.every(({ c, valores }) =>
      valores.has(texto(this.expressao(c.Key, { fonte: nome, linha, pai: null })))));
  }

  caminhoDe(nome, caminho, escopo) {
    let base = [this.dados];
    let resto = caminho.slice(1);
    for (let e = escopo; e; e = e.pai) {
      const dela = this.fontes.get(e.fonte);
      if (dela && dela.length <= caminho.length &&
          dela.every((s, i) => s.toLowerCase() === caminho[i].toLowerCase())) {
        base = [e.linha];
        resto = caminho.slice(dela.length);
        break;
      }
    }
    let atual = base;
    for (const seg of resto) {
      const prox = [];
      for (const v of atual) {
        const filho = chave(v, seg);
        if (Array.isArray(filho)) prox.push(...filho.filter((x) => !vazio(x)));
        else if (!vazio(filho) && typeof filho === 'object') prox.push(filho);
      }
      atual = prox;
    }
    return atual;
  }

  valor(ref, escopo) {
    const partes = ref.split('.');
    let inicio = -1;
    let linha;
    let fonte;
    for (let n = partes.length - 1; n >= 1 && inicio < 0; n--) {
      const nome = partes.slice(0, n).join('.');
      if (!this.fontes.has(nome)) continue;
      inicio = n;
      fonte = nome;
      let achou = false;
      for (let e = escopo; e; e = e.pai) {
        if (e.fonte === nome) { linha = e.linha; achou = true; break; }
      }
      if (!achou) linha = this.linhas(nome, escopo)[0];
    }
    if (inicio < 0) return this.variaveis.get(ref);
    const chaves = partes.slice(inicio);
    const calculada = this.calculadas.get(fonte);
    let v = linha;
    if (calculada && !vazio(linha) && calculada.has(chaves[0].toLowerCase())) {
      v = this.expressao(calculada.get(chaves.shift().toLowerCase()), { fonte, linha, pai: escopo });
    }
    for (const k of chaves) v = chave(v, k);
    return v;
  }

  avalia(no, escopo) {
    if ('valor' in no) return no.valor;
    if (no.ref) return this.valor(no.ref, escopo);
    if (no.funcao) return this.funcao(no.funcao, no.args, escopo);
    if (no.op === '!') return !verdade(this.avalia(no.arg, escopo));
    if (no.op === 'neg') return -numero(this.avalia(no.arg, escopo));
    if (no.op === '&&') return verdade(this.avalia(no.esq, escopo)) && verdade(this.avalia(no.dir, escopo));
    if (no.op === '||') return verdade(this.avalia(no.esq, escopo)) || verdade(this.avalia(no.dir, escopo));
    const a = this.avalia(no.esq, escopo);
    const b = this.avalia(no.dir, escopo);
    switch (no.op) {
      case '==': return igual(a, b);
      case '!=': return !igual(a, b);
      case '<': return numero(a) < numero(b);
      case '<=': return numero(a) <= numero(b);
      case '>': return numero(a) > numero(b);
      case '>=': return numero(a) >= numero(b);
      case '+':
        if (typeof a === 'string' || typeof b === 'string') return texto(a) + texto(b);
        return numero(a) + numero(b);
      case '-': return numero(a) - numero(b);
      case '*': return numero(a) * numero(b);
      case '/': return numero(b) === 0 ? 0 : numero(a) / numero(b);
      default: throw new Error('operador desconhecido ' + no.op);
    }
  }

  funcao(nome, args, escopo) {
    const arg = (i) => (args[i] ? this.avalia(args[i], escopo) : undefined);
    const fonteDe = (i) => {
      if (!args[i] || !args[i].ref) throw new Error(nome + ' espera uma fonte de dados');
      return args[i].ref;
    };
    switch (nome) {
      case 'IIF': return verdade(arg(0)) ? arg(1) : arg(2);
      case 'Format': {
        const m = /^\{0:(.*)\}$/.exec(texto(arg(0)));
        return m ? formata(m[1], arg(1)) : texto(arg(1));
      }
      case 'Count': return this.linhas(fonteDe(0), escopo).length;
      case 'CountDistinct': {
        const fonte = fonteDe(0);
        const vistos = new Set();
        for (const linha of this.linhas(fonte, escopo)) {
          vistos.add(texto(this.avalia(args[1], { fonte: this.bandas.get(fonte) || fonte, linha, pai: escopo })));
        }
        return vistos.size;
      }
      case 'Sum': {
        const fonte = fonteDe(0);
        let total = 0;
        for (const linha of this.linhas(fonte, escopo)) {
          total += numero(args[1] ? this.avalia(args[1], { fonte: this.bandas.get(fonte) || fonte, linha, pai: escopo }) : linha);
        }
        return Math.round(total * 1e6) / 1e6;
      }
      case 'Upper': return texto(arg(0)).toUpperCase();
      case 'Trim': return texto(arg(0)).trim();
      case 'Now': return new Date();
      default: throw new Error('função desconhecida: ' + nome);
    }
  }

  expressao(fonte, escopo) {
    let no = this.cache.get(fonte);
    if (!no) {
      try {
        no = analisa(fonte);
      } catch (e) {
        throw new Error(`expressão inválida no layout: ${fonte}: ${e.message}`);
      }
      this.cache.set(fonte, no);
    }
    return this.avalia(no, escopo);
  }

  // "Nº {root_Data.numero}" with its parts evaluated, as plain text.
  preenche(modelo, escopo, extras = {}) {
    let out = '';
    let i = 0;
    const s = String(modelo || '');
    while (i < s.length) {
      const abre = s.indexOf('{', i);
      if (abre < 0) { out += s.slice(i); break; }
      out += s.slice(i, abre);
      let j = abre + 1;
      let emTexto = false;
      while (j < s.length && (emTexto || s[j] !== '}')) {
        if (s[j] === '\\' && emTexto) j++;
        else if (s[j] === '"') emTexto = !emTexto;
        j++;
      }
      const expr = s.slice(abre + 1, j).trim();
      if (Object.prototype.hasOwnProperty.call(extras, expr)) out += extras[expr];
      else {
        const v = this.expressao(expr, escopo);
        out += v instanceof Date ? formata('dd/MM/yyyy HH:mm', v) : texto(v);
      }
      i = j + 1;
    }
    return out;
  }
}

function ordenados(obj) {
  if (Array.isArray(obj)) return obj;
  return Object.keys(obj || {})
    .sort((a, b) => Number(a) - Number(b))
    .map((k) => obj[k]);
}

// ------------------------------------------------------------------ HTML

function estiloDaFonte(fonte) {
  if (!fonte) return '';
  const [, tamanho, estilos = ''] = String(fonte).split(';');
  let css = '';
  if (tamanho && Number(tamanho) > 0) css += `font-size:${Number(tamanho)}pt;`;
  if (/bold/i.test(estilos)) css += 'font-weight:bold;';
  if (/italic/i.test(estilos)) css += 'font-style:italic;';
  return css;
}

function estiloComum(c, mm) {
  let css = '';
  if (c.HorAlignment === 'Center') css += 'text-align:center;';
  if (c.HorAlignment === 'Right') css += 'text-align:right;';
  if (c.Border === 'All') css += 'border:0.3mm solid #000;padding:0.8mm;';
  if (c.Border === 'Top') css += 'border-top:0.3mm solid #000;margin-top:6mm;';
  if (c.Border === 'Bottom') css += 'border-bottom:0.3mm solid #000;';
  if (Number(c.Width) > 0) css += `flex:0 0 ${Number(c.Width) * mm}mm;max-width:${Number(c.Width) * mm}mm;`;
  return css;
}

const IMAGEM = /^data:image\/(png|jpeg|gif|webp|bmp);base64,[A-Za-z0-9+/=\s]+$/;

function fonteDaImagem(v) {
  const s = texto(v).trim();
  if (!s) return '';
  if (IMAGEM.test(s)) return s.replace(/\s/g, '');
  if (/^[A-Za-z0-9+/=\s]+$/.test(s) && s.length > 16) return 'data:image/png;base64,' + s.replace(/\s/g, '');
  return '';
}

function qrDe(textoDoCodigo) {
  const q = qrcode(0, 'M');
  q.addData(unescape(encodeURIComponent(textoDoCodigo)), 'Byte');
  q.make();
  return q.createDataURL(4, 2);
}

class Desenho {
  constructor(rel, mm) {
    this.rel = rel;
    this.mm = mm;
    this.rodape = [];
  }

  // Group headers right before a data band and as many group footers right
  // after it (innermost first) group its rows.
  componentes(lista, escopo) {
    const itens = ordenados(lista);
    const eh = (i, ident) => itens[i] && itens[i].Ident === ident;
    let html = '';
    for (let i = 0; i < itens.length; i++) {
      if (!eh(i, 'StiGroupHeaderBand')) {
        html += this.componente(itens[i], escopo);
        continue;
      }
      const cabecalhos = [];
      while (eh(i, 'StiGroupHeaderBand')) cabecalhos.push(itens[i++]);
      if (!eh(i, 'StiDataBand')) { i--; continue; }
      const banda = itens[i];
      const rodapes = [];
      while (rodapes.length < cabecalhos.length && eh(i + 1, 'StiGroupFooterBand')) rodapes.push(itens[++i]);
      html += this.agrupada(cabecalhos, banda, rodapes, escopo);
    }
    return html;
  }

  // A band's components once; `quebra` starts it on a new page.
  banda(c, escopo, quebra = false) {
    if (c.Conditions && !verdade(this.rel.expressao(c.Conditions, escopo))) return '';
    let estilo = '';
    if (quebra) estilo += 'break-before:page;';
    if (c.NewPageAfter) estilo += 'break-after:page;';
    return `<div class="banda"${estilo ? ` style="${estilo}"` : ''}>${this.componentes(c.Components, escopo)}</div>`;
  }

  // The rows a data band draws: its filter, its sort, then the groups' keys
  // (each ascending, descending or "None": where its value first appears).
  linhasDaBanda(c, escopo, grupos = []) {
    const fonte = c.DataSourceName;
    const s = ordenados(c.Sort);
    const ordem = [];
    for (let i = 0; i + 1 < s.length; i += 2) ordem.push({ expr: s[i + 1], sentido: s[i] === 'DESC' ? 'Descending' : 'Ascending' });
    const deGrupo = grupos.map((g) => ({ expr: condicaoDoGrupo(g), sentido: g.SortDirection || 'Ascending' }));
    const linhas = [];
    for (const linha of this.rel.linhas(fonte, escopo)) {
      const dela = { fonte, linha, pai: escopo };
      if (c.Filter && !verdade(this.rel.expressao(c.Filter, dela))) continue;
      linhas.push({
        linha,
        chaves: ordem.map((o) => this.rel.expressao(o.expr, dela)),
        grupo: deGrupo.map((o) => this.rel.expressao(o.expr, dela)),
      });
    }
    linhas.sort((a, b) => comparaChaves(a.chaves, b.chaves, ordem));
    for (const [k, o] of deGrupo.entries()) {
      if (o.sentido !== 'None') continue;
      const primeira = new Map();
      for (const l of linhas) if (!primeira.has(texto(l.grupo[k]))) primeira.set(texto(l.grupo[k]), primeira.size);
      for (const l of linhas) l.grupo[k] = primeira.get(texto(l.grupo[k]));
      o.sentido = 'Ascending';
    }
    linhas.sort((a, b) => comparaChaves(a.grupo, b.grupo, deGrupo));
    return linhas.map((l) => l.linha);
  }

  linhasDesenhadas(c, linhas, escopo) {
    let html = '';
    linhas.forEach((linha, i) => {
      html += this.banda(c, { fonte: c.DataSourceName, linha, pai: escopo }, c.NewPageBefore && i > 0);
    });
    return html;
  }

  agrupada(cabecalhos, banda, rodapes, escopo) {
    const fonte = banda.DataSourceName;
    const nivel = (n, linhas, esc) => {
      if (n === cabecalhos.length) return this.linhasDesenhadas(banda, linhas, esc);
      const h = cabecalhos[n];
      const grupos = [];
      let chave;
      for (const linha of linhas) {
        const k = texto(this.rel.expressao(condicaoDoGrupo(h), { fonte, linha, pai: esc }));
        if (!grupos.length || k !== chave) grupos.push([]);
        chave = k;
        grupos[grupos.length - 1].push(linha);
      }
      let html = '';
      grupos.forEach((g, i) => {
        const dele = { fonte, linha: g[0], pai: esc, linhas: g };
        html += this.banda(h, dele, h.NewPageBefore && i > 0);
        html += nivel(n + 1, g, dele);
        const rodape = rodapes[cabecalhos.length - 1 - n];
        if (rodape) html += this.banda(rodape, { fonte, linha: g[g.length - 1], pai: esc, linhas: g });
      });
      return html;
    };
    return nivel(0, this.linhasDaBanda(banda, escopo, cabecalhos), escopo);
  }

  // Bars of the sums of each series per argument, in order of appearance
  // (or by the argument's text).
  grafico(c, escopo) {
    const fonte = c.DataSourceName;
    const series = ordenados(c.Series).filter((x) => x && x.Value);
    const somas = new Map();
    for (const linha of this.rel.linhas(fonte, escopo)) {
      const dela = { fonte, linha, pai: escopo };
      if (c.Filter && !verdade(this.rel.expressao(c.Filter, dela))) continue;
      const rotulo = texto(this.rel.expressao(c.Argument || '""', dela));
      if (!somas.has(rotulo)) somas.set(rotulo, series.map(() => 0));
      const v = somas.get(rotulo);
      series.forEach((x, i) => { v[i] += numero(this.rel.expressao(x.Value, dela)); });
    }
    let rotulos = [...somas.keys()];
    if (c.SortDirection === 'Ascending' || c.SortDirection === 'Descending') {
      rotulos.sort((a, b) => a.localeCompare(b, 'pt-BR'));
      if (c.SortDirection === 'Descending') rotulos.reverse();
    }
    let maior = 0;
    for (const v of somas.values()) for (const x of v) maior = Math.max(maior, Math.abs(x));
    const legenda = series.length > 1
      ? `<div class="legenda">${series.map((x, i) =>
        `<span><i style="background:${COR[i % COR.length]}"></i>${escapaHtml(texto(x.Title))}</span>`).join('')}</div>`
      : '';
    const barras = rotulos.map((r) => {
      const v = somas.get(r).map((x) => Math.round(x * 1e6) / 1e6);
      return `<div class="barras"><div class="t">${escapaHtml(r)}</div><div>${v.map((x, i) => {
        const largura = maior > 0 ? Math.round((Math.abs(x) / maior) * 1000) / 10 : 0;
        return `<div class="barra"><i style="width:${largura}%;background:${COR[i % COR.length]}"></i><span>${escapaHtml(formataNumero(x, 2))}</span></div>`;
      }).join('')}</div></div>`;
    }).join('');
    return `<div class="grafico" style="${estiloComum(c, this.mm)}">${legenda}${barras}</div>`;
  }

  // A selection box shows its caption and what is chosen.
  selecao(c) {
    const escolhidos = this.rel.escolhidos(c);
    const valor = escolhidos ? [...escolhidos].join(', ') : 'Todos';
    return `<div class="selecao" style="${estiloComum(c, this.mm)}"><b>${escapaHtml(texto(c.Caption))}</b> ${escapaHtml(valor)}</div>`;
  }

  componente(c, escopo) {
    if (!c || typeof c !== 'object') return '';
    if (c.Conditions && !verdade(this.rel.expressao(c.Conditions, escopo))) return '';
    const mm = this.mm;
    switch (c.Ident) {
      case 'StiText': {
        const t = this.rel.preenche(c.Text, escopo);
        return `<div class="t" style="${estiloDaFonte(c.Font)}${estiloComum(c, mm)}">${escapaHtml(t)}</div>`;
      }
      case 'StiImage': {
        const src = fonteDaImagem(this.rel.preenche(c.ImageData, escopo));
        if (!src) return '';
        const w = Number(c.Width) > 0 ? `width:${Number(c.Width) * mm}mm;` : '';
        const h = Number(c.Height) > 0 ? `height:${Number(c.Height) * mm}mm;` : '';
        const alinha = c.HorAlignment === 'Center' ? 'display:block;margin:0 auto;' : '';
        return `<img alt="" src="${escapaHtml(src)}" style="${w}${h}object-fit:contain;${alinha}">`;
      }
      case 'StiBarCode': {
        const codigo = this.rel.preenche(c.Code, escopo);
        if (!codigo) return '';
        const w = (Number(c.Width) || 26) * mm;
        const h = (Number(c.Height) || Number(c.Width) || 26) * mm;
        return `<div class="qr"><img alt="" src="${escapaHtml(qrDe(codigo))}" style="width:${w}mm;height:${h}mm;image-rendering:pixelated"></div>`;
      }
      case 'StiHorizontalLinePrimitive':
        return '<hr>';
      case 'StiPanel': {
        const classe = c.Direction === 'Row' ? 'linha' : 'bloco';
        return `<div class="${classe}" style="${estiloComum(c, mm)}">${this.componentes(c.Components, escopo)}</div>`;
      }
      case 'StiPageFooterBand':
        for (const t of ordenados(c.Components)) {
          if (t && t.Ident === 'StiText' && (!t.Conditions || verdade(this.rel.expressao(t.Conditions, escopo)))) {
            this.rodape.push(this.rel.preenche(t.Text, escopo, { PageNumber: '\u0000P', TotalPageCount: '\u0000T' }));
          }
        }
        return '';
      case 'StiDataBand':
        return this.linhasDesenhadas(c, this.linhasDaBanda(c, escopo), escopo);
      case 'StiChart':
        return this.grafico(c, escopo);
      case 'StiComboBox':
        return this.selecao(c);
      case 'StiReportTitleBand':
      case 'StiPageHeaderBand':
      case 'StiHeaderBand':
      case 'StiFooterBand':
      case 'StiReportSummaryBand':
      case 'StiChildBand':
        return this.banda(c, escopo, c.NewPageBefore);
      default:
        return '';
    }
  }
}

// Series colours of the charts, dark enough for a black-and-white print.
const COR = ['#1f4e79', '#a33b20', '#4f6228', '#7f6000', '#5b3f86', '#2f6f6f'];

// A group's key: its condition, an expression (braces optional).
const condicaoDoGrupo = (g) => String(g.Condition || '""').trim().replace(/^\{([^]*)\}$/, '$1');

// Sort keys compared in order: numbers as numbers, texts in Portuguese order.
function comparaChaves(a, b, ordem) {
  for (const [k, o] of ordem.entries()) {
    const x = a[k];
    const y = b[k];
    const d = typeof x === 'number' && typeof y === 'number' ? x - y : texto(x).localeCompare(texto(y), 'pt-BR');
    if (d) return o.sentido === 'Descending' ? -d : d;
  }
  return 0;
}

function registraBandas(rel, lista) {
  for (const c of ordenados(lista)) {
    if (!c || typeof c !== 'object') continue;
    if (c.Ident === 'StiDataBand' && c.Name && c.DataSourceName) rel.bandas.set(c.Name, c.DataSourceName);
    if (c.Ident === 'StiComboBox' && c.Name && c.DataSourceName && c.Key) {
      if (!rel.caixas.has(c.DataSourceName)) rel.caixas.set(c.DataSourceName, []);
      rel.caixas.get(c.DataSourceName).push(c);
    }
    if (c.Components) registraBandas(rel, c.Components);
  }
}

// The foot of every page: the footer texts with the page counters.
function conteudoDoRodape(textos) {
  return textos
    .map((t) => t.split(/(\u0000[PT])/).filter((s) => s !== '').map((s) =>
      s === '\u0000P' ? 'counter(page)' : s === '\u0000T' ? 'counter(pages)' : `"${escapaCss(s)}"`).join(' '))
    .join(' "\\A " ');
}

// layout: the layout's JSON text or object; dados: the parsed print data;
// selecao: the values chosen in the selection boxes, by box name.
// Answers the complete HTML page.
export function renderiza(layout, dados, selecao = {}) {
  const l = typeof layout === 'string' ? JSON.parse(layout) : layout;
  const pagina = ordenados(l.Pages || {})[0] || {};
  const mm = MM_POR_UNIDADE[l.ReportUnit] || 1;
  const rel = new Relatorio(l, dados || {}, selecao);
  registraBandas(rel, pagina.Components);
  const desenho = new Desenho(rel, mm);
  const corpo = desenho.componentes(pagina.Components, null);
  const largura = (Number(pagina.PageWidth) || 210) * mm;
  const altura = Number(pagina.PageHeight) > 0 ? Number(pagina.PageHeight) * mm : 297;
  const m = pagina.Margins || {};
  const margem = (k) => Math.max(0, Number(m[k]) || 0) * mm;
  const rodape = desenho.rodape.length
    ? `@bottom-right { content: ${conteudoDoRodape(desenho.rodape)}; font: 7pt Arial, sans-serif; white-space: pre; }`
    : '';
  const titulo = escapaHtml(l.ReportAlias || l.ReportName || 'Impressão');
  return `<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">
<title>${titulo}</title>
<style>
@page { size: ${largura}mm ${altura}mm; margin: ${margem('Top')}mm ${margem('Right')}mm ${Math.max(margem('Bottom'), rodape ? 8 : 0)}mm ${margem('Left')}mm; ${rodape} }
html, body { margin: 0; padding: 0; background: #fff; color: #000; }
body { font: 8pt Arial, Helvetica, sans-serif; width: ${largura - margem('Left') - margem('Right')}mm; }
@media screen { body { margin: ${margem('Top')}mm ${margem('Left')}mm; } }
.t { white-space: pre-wrap; overflow-wrap: anywhere; min-height: 1em; }
.linha { display: flex; gap: 1mm; align-items: flex-start; }
.linha > * { flex: 1 1 0; min-width: 0; }
.bloco { display: block; }
.qr { text-align: center; }
hr { border: 0; border-top: 0.3mm dashed #000; margin: 1mm 0; }
.grafico { margin: 1mm 0 3mm; }
.legenda { display: flex; gap: 3mm; margin-bottom: 1mm; }
.legenda i, .barra i { display: inline-block; height: 2.5mm; print-color-adjust: exact; -webkit-print-color-adjust: exact; }
.legenda i { width: 2.5mm; margin-right: 1mm; }
.barras { display: flex; gap: 1mm; align-items: center; margin: 0.5mm 0; }
.barras > .t { flex: 0 0 35%; }
.barras > div:last-child { flex: 1 1 auto; }
.barra { display: flex; gap: 1mm; align-items: center; }
.selecao { border: 0.3mm solid #000; padding: 0.8mm; }
</style>
</head>
<body>
${corpo}
</body>
</html>
`;
}
