/*
 * Turns an NFe record, or a batch of them, into the XML text of the Brazilian electronic invoice,
 * and signs a batch through the client's Service. The writer functions append to one string held
 * by W, so the order of the calls is the order of the elements, which the layout fixes. Nota calls
 * one function per block of the invoice, and each of these reads the record and decides by its
 * values which groups to write. NFeGeraXmlLote is the full path: technical contact first, then the
 * XML, then the signature, and last the QR code for model 65. The contact has to be set before the
 * text is built, and the text has to be final before it is signed.
 */
#include "apps/dfe/dfecomponent/nfexml/escritor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"

namespace dv::dfecomponent {

// Overwrites the technical contact in each note of the batch, whatever the caller had there, and
// empties IdCSRT. An empty r.CNPJ makes Nota leave the infRespTec group out.
void SetResponsavelTecnico(EnviNfe& lote, const ResponsavelTecnico& r) {
  for (auto& n : lote.NFe) {
    auto& t = n.InfNFe.InfRespTec;
    t.CNPJ = r.CNPJ;
    t.XContato = r.XContato;
    t.Email = r.Email;
    t.Fone = r.Fone;
    t.IdCSRT.clear();
  }
}

// Escapes text for use inside a quoted attribute, where both kinds of quote must be references.
// Input is taken as raw text: an "&" that already begins a reference is escaped again, so "&lt;"
// becomes "&amp;lt;". Element content goes through Texto, which has other rules.
std::string ScapeXml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // The right double quotation mark is three bytes in UTF-8, so three bytes are compared at
    // once. Near the end of the text substr gives a shorter piece, which can't match and doesn't
    // read past the end.
    if (s.substr(i, 3) == "\u201d") {
      out += "&quot;";
      // Two more bytes here and one from the loop's own step pass over the whole character.
      i += 2;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Other bytes are copied as they are, so accented letters in UTF-8 come through whole.
        out += c;
    }
  }
  return out;
}

// Formats v with casas decimal places and a point, rounding the binary value itself: 0.125 with 2
// places is an exact tie and gives "0.12", and 2.675, stored slightly below that, gives "2.67".
// The sign is dropped from a result that is all zeros.
std::string Decimal(double v, int casas) {
  char buf[64];
  // The exact decimal of the double rounded as printf rounds it, without
  // printf's format parsing for each of the note's many values.
  std::string s;
  // NaN, infinity and a negative casas go to snprintf below, which gives its own text for them; a
  // negative precision there counts as none given, so six places.
  if (std::isfinite(v) && casas >= 0) {
    // The largest double has 309 digits before the point, so this holds any finite value with the
    // few places used here. If casas is so large that it doesn't fit, to_chars reports an error, s
    // stays empty and snprintf takes over.
    char longo[400];
    auto [fim, ec] = std::to_chars(longo, longo + sizeof longo, v, std::chars_format::fixed, casas);
    // The cut at 63 characters keeps the result equal to what snprintf would leave in buf.
    if (ec == std::errc()) s.assign(longo, std::min<size_t>(fim - longo, sizeof buf - 1));
  }
  if (s.empty()) {
    std::snprintf(buf, sizeof buf, "%.*f", casas, v);
    s = buf;
  }
  // A small negative such as -0.001 with 2 places comes out as "-0.00"; only "-", "0" and "." are
  // in it, so the sign goes and "0.00" is left. "-0.01" has a 1 and keeps its sign.
  if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

namespace {

// Runs of white space inside text collapse the way the minified output of the
// cloud edition has them: a line feed when the run holds one, else a space.
std::string Texto(std::string_view s) {
  std::string colapsado;
  colapsado.reserve(s.size());
  // No step in the header, because a run of white space moves i by its whole length. White space
  // is collapsed first, then trimmed at the end, then escaped. For example "a \r\n  b " becomes
  // "a\nb".
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      bool quebra = false;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
        // A lone carriage return counts as a line break too, so no "\r" is left in the output.
        quebra = quebra || s[i] == '\n' || s[i] == '\r';
        ++i;
      }
      // One character stands for the whole run. A run at the start of the text is also reduced to
      // one character but not removed; only the end is trimmed.
      colapsado += quebra ? '\n' : ' ';
    } else {
      colapsado += c;
      ++i;
    }
  }
  // White space right before a closing tag is dropped.
  while (!colapsado.empty() && (colapsado.back() == ' ' || colapsado.back() == '\n'))
    colapsado.pop_back();
  // As the minified form has it: only "<" and "&" stay references; quotes
  // and ">" are plain, the right double quotation mark a plain quote.
  std::string out;
  out.reserve(colapsado.size());
  // Escaping works on the collapsed copy and treats it as raw text: an "&amp;" in the input comes
  // out as "&amp;amp;", so values must arrive unescaped.
  for (size_t i = 0; i < colapsado.size(); ++i) {
    if (std::string_view(colapsado).substr(i, 3) == "\u201d") {
      out += '"';
      // Together with the loop's step this skips the three bytes of the mark.
      i += 2;
    } else if (colapsado[i] == '&') {
      out += "&amp;";
    } else if (colapsado[i] == '<') {
      out += "&lt;";
    } else {
      out += colapsado[i];
    }
  }
  return out;
}

// Builds the XML by appending to out. It keeps no stack of open elements, so each Abre needs a
// Fecha with the same name, in reverse order, on each path through the caller. Element names are
// written as given, and only values go through Texto.
class W {
 public:
  std::string out;

  void Abre(std::string_view n) {
    out += '<';
    out += n;
    out += '>';
  }
  void Fecha(std::string_view n) {
    out += "</";
    out += n;
    out += '>';
  }
  // Writes the element even when v is empty, as a pair of tags with nothing between them. Use TS
  // for an element that must be absent when there is no value.
  void T(std::string_view n, std::string_view v) {
    const std::string t = Texto(v);
    Abre(n);
    out += t;
    Fecha(n);
  }
  // Lets coded fields be passed straight in: the text in valor is what gets written.
  template <class Tag>
  void T(std::string_view n, const Codigo<Tag>& c) {
    T(n, c.valor);
  }
  void I(std::string_view n, int64_t v) { T(n, std::to_string(v)); }
  // Two places is the default for money. Quantities and some rates pass their own count, and the
  // schema limits how many each element may have.
  void D(std::string_view n, double v, int casas = 2) { T(n, Decimal(v, casas)); }
  // Leaves the form of the number to DecimalGeral, so no count of places is given by the caller.
  void G(std::string_view n, double v) { T(n, DecimalGeral(v)); }
  // "when set"
  void TS(std::string_view n, std::string_view v) {
    // The test is on the raw value, before Texto trims it, so a value of blanks alone still gives
    // an element, an empty one.
    if (!v.empty()) T(n, v);
  }
  template <class Tag>
  void TS(std::string_view n, const Codigo<Tag>& c) {
    TS(n, c.valor);
  }
  // Writes the value only when it is above zero; zero, negative values and NaN leave the element
  // out. The test comes before the rounding, so 0.001 with 2 places is written as "0.00".
  void DP(std::string_view n, double v, int casas = 2) {
    if (v > 0) D(n, v, casas);
  }
};

// Four-digit years always: the zero time reads "0001-…", a valid date.
std::string Hora(const types::Time& t) { return t.Format("%4Y-%m-%dT%H:%M:%S") + "-03:00"; }
// Date alone, with no time or offset, for lot, expiry and due dates.
std::string Dia(const Data& d) { return d.t.Format("%4Y-%m-%d"); }

// The ST retained earlier is one group of the layout (base, rate, the
// substitute's own ICMS when there is one, retained value): written whole
// when any of its values is set, else left out. Written a value at a time it
// gave documents the authority's schema refuses (a base without its rate).
// The rate takes 4 decimals, the most the layout allows.
void StRetido(W& w, double vBCSTRet, double pST, double vICMSSubstituto, double vICMSSTRet) {
  // One value above zero is enough for the group. With only a base of 100 it gives vBCSTRet
  // 100.00, pST 0.0000 and vICMSSTRet 0.00, and still no vICMSSubstituto, which DP writes only
  // above zero.
  if (vBCSTRet <= 0 && pST <= 0 && vICMSSubstituto <= 0 && vICMSSTRet <= 0) return;
  w.D("vBCSTRet", vBCSTRet);
  w.D("pST", pST, 4);
  w.DP("vICMSSubstituto", vICMSSubstituto);
  w.D("vICMSSTRet", vICMSSTRet);
}

// Writes the identification block. The order of the calls is the sequence the schema demands, so a
// new element has to go in at its place there and not at the end.
void Ide(W& w, const NFe& n) {
  const auto& i = n.InfNFe.Ide;
  w.Abre("ide");
  w.I("cUF", i.CUF);
  w.T("cNF", i.CNF);
  w.T("natOp", i.NatOp);
  w.T("mod", i.Mod);
  w.I("serie", i.Serie);
  w.I("nNF", i.NNF);
  // Hora appends "-03:00" as fixed text and doesn't derive it from the time, so the formatted
  // clock time has to be the one that belongs to that offset.
  w.T("dhEmi", Hora(i.DhEmi));
  // The time of departure is written for model 55 only; a model 65 note goes out without it.
  if (i.Mod == "55") w.T("dhSaiEnt", Hora(i.DhSaiEnt));
  w.T("tpNF", i.TpNF);
  w.T("idDest", i.IdDest);
  w.T("cMunFG", i.CMunFG);
  w.T("tpImp", i.TpImp);
  w.T("tpEmis", i.TpEmis);
  w.T("cDV", i.CDV);
  w.T("tpAmb", i.TpAmb);
  w.T("finNFe", i.FinNFe);
  w.TS("tpNFDebito", i.TpNFDebito);
  w.TS("tpNFCredito", i.TpNFCredito);
  w.T("indFinal", i.IndFinal);
  // Fixed at "1" for all notes; no field of the record changes it.
  w.T("indPres", "1");
  w.T("procEmi", i.ProcEmi);
  w.T("verProc", i.VerProc);
  // The start of contingency and its reason go together, and DhCont alone decides. A reason
  // without a time is not written.
  if (!i.DhCont.IsZero()) {
    // Uses RFC3339() and not Hora, so the fixed offset is not appended here.
    w.T("dhCont", i.DhCont.RFC3339());
    w.T("xJust", i.XJust);
  }
  for (const auto& r : i.NFRef) {
    w.Abre("NFref");
    w.T("refNFe", r.RefNFe);
    if (r.RefNF.NNF > 0) {
      w.Abre("refNF");
      w.T("cUF", r.RefNF.CUF);
      w.T("AAMM", r.RefNF.AAMM);
      w.T("CNPJ", r.RefNF.CNPJ);
      w.T("mod", r.RefNF.Mod);
      w.I("serie", r.RefNF.Serie);
      w.I("nNF", r.RefNF.NNF);
      w.Fecha("refNF");
    } else if (r.RefNFP.NNF > 0) {
      const auto& p = r.RefNFP;
      w.Abre("refNFP");
      w.T("cUF", p.CUF);
      w.T("AAMM", p.AAMM);
      w.T("CNPJ", p.CNPJ);
      w.T("CPF", p.CPF);
      w.T("IE", p.IE);
      w.T("mod", p.Mod);
      w.I("serie", p.Serie);
      w.I("nNF", p.NNF);
      w.T("refCTe", p.RefCTe);
      w.Fecha("refNFP");
    }
    w.Fecha("NFref");
  }
  // The wrapper is opened only when there is at least one key, since an empty list would otherwise
  // leave an empty group.
  if (!i.GPagAntecipado.RefNFe.empty()) {
    w.Abre("gPagAntecipado");
    for (const auto& r : i.GPagAntecipado.RefNFe) w.T("refNFe", r);
    w.Fecha("gPagAntecipado");
  }
  w.Fecha("ide");
}

// Writes the content of an address without its enclosing element, which the caller opens and
// closes because the name differs. With dest true the country is fixed to 1058 BRASIL and the
// record's own country is ignored; the issuer's address uses the record's fields.
template <bool C>
void Endereco_(W& w, const Endereco<C>& e, bool dest) {
  w.T("xLgr", e.XLgr);
  w.T("nro", e.Nro);
  w.T("xBairro", e.XBairro);
  w.T("cMun", e.CMun);
  w.T("xMun", e.XMun);
  w.T("UF", e.UF);
  w.T("CEP", e.CEP);
  w.T("cPais", dest ? std::string("1058") : e.CPais);
  w.T("xPais", dest ? std::string("BRASIL") : e.XPais);
  w.TS("fone", e.Fone);
}

void Emit_(W& w, const Emit& e) {
  w.Abre("emit");
  // CNPJ and CPF are each written when filled, and the layout takes one or the other, so the
  // record should hold just one.
  w.TS("CNPJ", e.CNPJ);
  w.TS("CPF", e.CPF);
  w.T("xNome", e.XNome);
  w.TS("xFant", e.XFant);
  w.Abre("enderEmit");
  Endereco_(w, e.EnderEmit, false);
  w.Fecha("enderEmit");
  w.T("IE", e.IE);
  w.TS("IEST", e.IEST);
  w.T("CRT", e.CRT);
  w.Fecha("emit");
}

// Without a CPF or CNPJ the whole block is left out, name and address included, which gives a note
// with no identified buyer.
void Dest_(W& w, const Dest& d) {
  if (d.CPF.empty() && d.CNPJ.empty()) return;
  w.Abre("dest");
  w.TS("CPF", d.CPF);
  w.TS("CNPJ", d.CNPJ);
  // The name decides for the address too: a buyer known only by document number gets neither, but
  // still gets indIEDest.
  if (!d.XNome.empty()) {
    w.T("xNome", d.XNome);
    w.Abre("enderDest");
    Endereco_(w, d.EnderDest, true);
    w.Fecha("enderDest");
  }
  w.T("indIEDest", d.IndIEDest);
  w.TS("IE", d.IE);
  w.TS("email", d.Email);
  w.Fecha("dest");
}

// Serves both pick-up and delivery, with nome as the enclosing element. The street is the switch:
// when XLgr is empty nothing is written, even if other fields are filled.
void Local(W& w, std::string_view nome, const EntregaRetirada& l) {
  if (l.XLgr.empty()) return;
  w.Abre(nome);
  // The layout wants one document here. CNPJ wins when both are filled, and CPF is written, empty
  // or not, when there is no CNPJ.
  if (!l.CNPJ.empty()) {
    w.T("CNPJ", l.CNPJ);
  } else {
    w.T("CPF", l.CPF);
  }
  w.TS("xNome", l.XNome);
  w.T("xLgr", l.XLgr);
  w.T("nro", l.Nro);
  w.TS("xCpl", l.XCpl);
  w.T("xBairro", l.XBairro);
  w.T("cMun", l.CMun);
  w.T("xMun", l.XMun);
  w.T("UF", l.UF);
  w.TS("CEP", l.CEP);
  w.TS("fone", l.Fone);
  w.TS("email", l.Email);
  w.TS("IE", l.IE);
  w.Fecha(nome);
}

// Writes the product part of an item. Amounts are taken as they stand and each is rounded on its
// own; nothing is recomputed from quantity and unit price, so the record must already hold a
// consistent vProd.
void Prod_(W& w, const Prod& p) {
  w.Abre("prod");
  w.T("cProd", p.CProd);
  w.T("cEAN", p.CEAN);
  w.T("xProd", p.XProd);
  w.T("NCM", p.NCM);
  w.TS("CEST", p.CEST);
  w.T("CFOP", p.CFOP);
  w.T("uCom", p.UCom);
  w.D("qCom", p.QCom, 4);
  // Unit prices take 5 places and quantities 4, while the total stays at 2: a price of 1.23456 is
  // written in full here but a vProd of 12.3456 becomes 12.35.
  w.D("vUnCom", p.VUnCom, 5);
  w.D("vProd", p.VProd);
  w.T("cEANTrib", p.CEANTrib);
  w.T("uTrib", p.UTrib);
  w.D("qTrib", p.QTrib, 4);
  w.D("vUnTrib", p.VUnTrib, 5);
  // These four are left out when zero, unlike the same amounts in the note's totals, which are
  // written even as 0.00.
  w.DP("vFrete", p.VFrete);
  w.DP("vSeg", p.VSeg);
  w.DP("vDesc", p.VDesc);
  w.DP("vOutro", p.VOutro);
  // Fixed at "1" for each item, with no field to change it.
  w.T("indTot", "1");
  w.TS("xPed", p.XPed);
  w.TS("nItemPed", p.NItemPed);
  for (const auto& r : p.Rastro) {
    w.Abre("rastro");
    w.T("nLote", r.NLote);
    w.D("qLote", r.QLote, 3);
    w.T("dFab", Dia(r.DFab));
    w.T("dVal", Dia(r.DVal));
    w.TS("cAgreg", r.CAgreg);
    w.Fecha("rastro");
  }
  // Med may be absent, and this test must stay ahead of the uses of p.Med below. Once it is
  // present, vPMC is written even when zero.
  if (p.Med) {
    w.Abre("med");
    w.T("cProdANVISA", p.Med->CProdANVISA);
    w.TS("xMotivoIsencao", p.Med->XMotivoIsencao);
    w.D("vPMC", p.Med->VPMC);
    w.Fecha("med");
  }
  const auto& c = p.Comb;
  // The ANP product code decides whether the item has fuel data; without it all other fuel fields
  // are ignored.
  if (!c.CProdANP.empty()) {
    w.Abre("comb");
    w.T("cProdANP", c.CProdANP);
    w.T("descANP", c.DescANP);
    w.DP("pGLP", c.PGLP, 4);
    w.DP("pGNn", c.PGNn, 4);
    w.DP("pGNi", c.PGNi, 4);
    // The test is written out because DP goes through Decimal with fixed places, and this value
    // needs G.
    if (c.VPart > 0) w.G("vPart", c.VPart);
    w.TS("CODIF", c.CODIF);
    w.T("UFCons", c.UFCons);
    const auto& e = c.Encerrante;
    // Needs both a nozzle and a final meter reading above zero. The initial reading may be zero
    // and is then written as 0.000.
    if (!e.NBico.empty() && e.VEncFin > 0) {
      w.Abre("encerrante");
      w.T("nBico", e.NBico);
      w.TS("nBomba", e.NBomba);
      w.T("nTanque", e.NTanque);
      w.D("vEncIni", e.VEncIni, 3);
      w.D("vEncFin", e.VEncFin, 3);
      w.Fecha("encerrante");
    }
    w.DP("pBio", c.PBio);
    for (const auto& o : c.OrigComb) {
      w.Abre("origComb");
      w.I("indImport", o.IndImport);
      w.I("cUFOrig", o.CUFOrig);
      w.D("pOrig", o.POrig);
      w.Fecha("origComb");
    }
    w.Fecha("comb");
  }
  w.Fecha("prod");
}

// Keeps the relieved ICMS and its reason together: both are written when the value is above zero,
// else neither. It writes no enclosing element, so it must be called at the right place inside an
// open ICMS group.
void Deson(W& w, double v, const MotDesICMS& m) {
  if (v > 0) {
    w.D("vICMSDeson", v);
    w.T("motDesICMS", m);
  }
}

// Picks the tax group by which record has its CST or CSOSN filled. The tests are independent and
// not a chain, so two filled records would give two groups; the caller must fill just one. The
// outer ICMS element is written in any case.
void Icms(W& w, const ICMS& i) {
  w.Abre("ICMS");
  if (!i.ICMS00.CST.empty()) {
    const auto& g = i.ICMS00;
    w.Abre("ICMS00");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.T("modBC", g.ModBC);
    w.D("vBC", g.VBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMS", g.VICMS);
    w.Fecha("ICMS00");
  }
  if (!i.ICMS02.CST.empty()) {
    const auto& g = i.ICMS02;
    w.Abre("ICMS02");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.D("qBCMono", g.QBCMono);
    w.D("adRemICMS", g.AdRemICMS);
    w.D("vICMSMono", g.VICMSMono);
    w.Fecha("ICMS02");
  }
  if (!i.ICMS10.CST.empty()) {
    const auto& g = i.ICMS10;
    w.Abre("ICMS10");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.T("modBC", g.ModBC);
    w.D("vBC", g.VBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMS", g.VICMS);
    w.T("modBCST", g.ModBCST);
    w.D("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    w.Fecha("ICMS10");
  }
  if (!i.ICMS15.CST.empty()) {
    const auto& g = i.ICMS15;
    w.Abre("ICMS15");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.D("qBCMono", g.QBCMono);
    w.D("adRemICMS", g.AdRemICMS);
    w.D("vICMSMono", g.VICMSMono);
    w.D("qBCMonoReten", g.QBCMonoReten);
    w.D("adRemICMSReten", g.AdRemICMSReten);
    w.D("vICMSMonoReten", g.VICMSMonoReten);
    w.Fecha("ICMS15");
  }
  if (!i.ICMS20.CST.empty()) {
    const auto& g = i.ICMS20;
    w.Abre("ICMS20");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.T("modBC", g.ModBC);
    w.D("pRedBC", g.PRedBC);
    w.D("vBC", g.VBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMS", g.VICMS);
    // Comes last in the group because the layout has the relief after the tax values; the same
    // holds for the other groups that call it.
    Deson(w, g.VICMSDeson, g.MotDesICMS);
    w.Fecha("ICMS20");
  }
  if (!i.ICMS30.CST.empty()) {
    const auto& g = i.ICMS30;
    w.Abre("ICMS30");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.T("modBCST", g.ModBCST);
    w.D("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    Deson(w, g.VICMSDeson, g.MotDesICMS);
    w.Fecha("ICMS30");
  }
  if (!i.ICMS40.CST.empty()) {
    const auto& g = i.ICMS40;
    w.Abre("ICMS40");
    // The origin is fixed at "0" in this group, whereas the other groups take it from the record.
    w.T("orig", "0");
    w.T("CST", g.CST);
    Deson(w, g.VICMSDeson, g.MotDesICMS);
    w.Fecha("ICMS40");
  }
  if (!i.ICMS51.CST.empty()) {
    const auto& g = i.ICMS51;
    w.Abre("ICMS51");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.T("modBC", g.ModBC);
    w.D("pRedBC", g.PRedBC);
    w.D("vBC", g.VBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMSOp", g.VICMSOp);
    w.D("pDif", g.PDif);
    w.D("vICMSDif", g.VICMSDif);
    w.D("vICMS", g.VICMS);
    w.Fecha("ICMS51");
  }
  if (!i.ICMS53.CST.empty()) {
    const auto& g = i.ICMS53;
    w.Abre("ICMS53");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.D("qBCMono", g.QBCMono);
    w.D("adRemICMS", g.AdRemICMS);
    w.D("vICMSMonoOp", g.VICMSMonoOp);
    w.D("pDif", g.PDif);
    w.D("vICMSMonoDif", g.VICMSMonoDif);
    w.D("vICMSMono", g.VICMSMono);
    w.Fecha("ICMS53");
  }
  if (!i.ICMS60.CST.empty()) {
    const auto& g = i.ICMS60;
    w.Abre("ICMS60");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    // May write nothing: with all four values at zero the group holds only orig and CST.
    StRetido(w, g.VBCSTRet, g.PST, g.VICMSSubstituto, g.VICMSSTRet);
    w.Fecha("ICMS60");
  }
  if (!i.ICMS61.CST.empty()) {
    const auto& g = i.ICMS61;
    w.Abre("ICMS61");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.G("qBCMonoRet", g.QBCMonoRet);
    w.D("adRemICMSRet", g.AdRemICMSRet);
    w.D("vICMSMonoRet", g.VICMSMonoRet);
    w.Fecha("ICMS61");
  }
  if (!i.ICMS70.CST.empty()) {
    const auto& g = i.ICMS70;
    w.Abre("ICMS70");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    w.T("modBC", g.ModBC);
    w.D("pRedBC", g.PRedBC);
    w.D("vBC", g.VBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMS", g.VICMS);
    w.T("modBCST", g.ModBCST);
    w.G("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    Deson(w, g.VICMSDeson, g.MotDesICMS);
    w.Fecha("ICMS70");
  }
  if (!i.ICMS90.CST.empty()) {
    const auto& g = i.ICMS90;
    w.Abre("ICMS90");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    // Fixed at "3" here, while ICMS00, ICMS10, ICMS20, ICMS51 and ICMS70 take modBC from the
    // record.
    w.T("modBC", "3");
    w.D("vBC", g.VBC);
    // The reduction comes after the base here and in ICMSSN900, but before it in ICMS20, ICMS51
    // and ICMS70. The order belongs to each group, so don't copy lines from one to another without
    // checking it.
    w.D("pRedBC", g.PRedBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMS", g.VICMS);
    w.T("modBCST", g.ModBCST);
    w.G("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    Deson(w, g.VICMSDeson, g.MotDesICMS);
    w.Fecha("ICMS90");
  }
  if (!i.ICMSST.CST.empty()) {
    const auto& g = i.ICMSST;
    w.Abre("ICMSST");
    w.T("orig", g.Orig);
    w.T("CST", g.CST);
    // These are written directly and not through StRetido, so all four values appear even when
    // zero.
    w.D("vBCSTRet", g.VBCSTRet);
    w.D("vICMSSTRet", g.VICMSSTRet);
    w.D("vBCSTDest", g.VBCSTDest);
    w.D("vICMSSTDest", g.VICMSSTDest);
    w.Fecha("ICMSST");
  }
  if (!i.ICMSSN101.CSOSN.empty()) {
    const auto& g = i.ICMSSN101;
    w.Abre("ICMSSN101");
    w.T("orig", g.Orig);
    w.T("CSOSN", g.CSOSN);
    w.D("pCredSN", g.PCredSN);
    w.D("vCredICMSSN", g.VCredICMSSN);
    w.Fecha("ICMSSN101");
  }
  // The layout has one group for CSOSN 102, 103, 300 and 400: a record
  // filled as ICMSSN103 is written as that group too (there is no
  // ICMSSN103 element to write).
  for (const ICMSSN102* g : {&i.ICMSSN102, &i.ICMSSN103}) {
    // The loop goes by pointer to treat both records alike without copying them; an unfilled one
    // is skipped.
    if (g->CSOSN.empty()) continue;
    w.Abre("ICMSSN102");
    w.T("orig", g->Orig);
    w.T("CSOSN", g->CSOSN);
    w.Fecha("ICMSSN102");
  }
  if (!i.ICMSSN201.CSOSN.empty()) {
    const auto& g = i.ICMSSN201;
    w.Abre("ICMSSN201");
    w.T("orig", g.Orig);
    w.T("CSOSN", g.CSOSN);
    w.T("modBCST", g.ModBCST);
    w.G("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    w.D("pCredSN", g.PCredSN);
    w.D("vCredICMSSN", g.VCredICMSSN);
    w.Fecha("ICMSSN201");
  }
  // Tests the two codes by value, unlike the other groups: any other CSOSN in this record gives no
  // group.
  if (i.ICMSSN202.CSOSN == "202" || i.ICMSSN202.CSOSN == "203") {
    const auto& g = i.ICMSSN202;
    w.Abre("ICMSSN202");
    w.T("orig", g.Orig);
    w.T("CSOSN", g.CSOSN);
    w.T("modBCST", g.ModBCST);
    w.D("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    w.Fecha("ICMSSN202");
  }
  if (!i.ICMSSN500.CSOSN.empty()) {
    const auto& g = i.ICMSSN500;
    w.Abre("ICMSSN500");
    w.T("orig", g.Orig);
    w.T("CSOSN", g.CSOSN);
    StRetido(w, g.VBCSTRet, g.PST, g.VICMSSubstituto, g.VICMSSTRet);
    w.Fecha("ICMSSN500");
  }
  if (!i.ICMSSN900.CSOSN.empty()) {
    const auto& g = i.ICMSSN900;
    w.Abre("ICMSSN900");
    w.T("orig", g.Orig);
    w.T("CSOSN", g.CSOSN);
    w.T("modBC", g.ModBC);
    w.D("vBC", g.VBC);
    w.D("pRedBC", g.PRedBC);
    w.D("pICMS", g.PICMS);
    w.D("vICMS", g.VICMS);
    w.T("modBCST", g.ModBCST);
    w.D("pMVAST", g.PMVAST);
    w.D("pRedBCST", g.PRedBCST);
    w.D("vBCST", g.VBCST);
    w.D("pICMSST", g.PICMSST);
    w.D("vICMSST", g.VICMSST);
    w.D("pCredSN", g.PCredSN);
    w.D("vCredICMSSN", g.VCredICMSSN);
    w.Fecha("ICMSSN900");
  }
  w.Fecha("ICMS");
}

// Writes one rate group of the IBS or CBS. The three tributes have the same inner groups but
// different names for the rate and the value, so those names and numbers come in as arguments and
// g supplies GDif, GDevTrib and GRed. The sequence is rate, deferral, refund, reduction, value.
template <class G>
void Aliquota(W& w, std::string_view nome, std::string_view p, std::string_view v, double pv,
              const G& g, double vv) {
  w.Abre(nome);
  w.D(p, pv, 4);
  // The amount decides, not the percentage: a deferral rate with a zero amount leaves gDif out.
  if (g.GDif.VDif > 0) {
    w.Abre("gDif");
    w.D("pDif", g.GDif.PDif, 4);
    w.D("vDif", g.GDif.VDif);
    w.Fecha("gDif");
  }
  if (g.GDevTrib.VDevTrib > 0) {
    w.Abre("gDevTrib");
    w.D("vDevTrib", g.GDevTrib.VDevTrib);
    w.Fecha("gDevTrib");
  }
  // Here the percentage decides. A reduction of 60 writes pRedAliq 60.0000 along with the
  // effective rate from the record, which is not computed here.
  if (g.GRed.PRedAliq > 0) {
    w.Abre("gRed");
    w.D("pRedAliq", g.GRed.PRedAliq, 4);
    w.D("pAliqEfet", g.GRed.PAliqEfet, 4);
    w.Fecha("gRed");
  }
  w.D(v, vv);
  w.Fecha(nome);
}

// Writes the IBS and CBS group of an item. The CST chooses the main part: the ordinary gIBSCBS,
// the single-phase gIBSCBSMono for 620, or neither for 410 and 811. The groups after it depend on
// their own fields and may follow any of these.
void IbsCbs(W& w, const IBSCBS& t) {
  w.Abre("IBSCBS");
  w.T("CST", t.CST);
  w.T("cClassTrib", t.CClassTrib);
  // Written only for "1"; any other value counts as no donation and leaves the element out.
  if (t.IndDoacao == "1") w.T("indDoacao", "1");
  if (t.CST != "620" && t.CST != "410" && t.CST != "811") {
    const auto& g = t.GIBSCBS;
    w.Abre("gIBSCBS");
    w.D("vBC", g.VBC);
    Aliquota(w, "gIBSUF", "pIBSUF", "vIBSUF", g.GIBSUF.PIBSUF, g.GIBSUF, g.GIBSUF.VIBSUF);
    Aliquota(w, "gIBSMun", "pIBSMun", "vIBSMun", g.GIBSMun.PIBSMun, g.GIBSMun, g.GIBSMun.VIBSMun);
    w.D("vIBS", g.VIBS);
    Aliquota(w, "gCBS", "pCBS", "vCBS", g.GCBS.PCBS, g.GCBS, g.GCBS.VCBS);
    const auto& r = g.GTribRegular;
    // The regular-taxation group depends on its own CST and, once present, is written whole, zeros
    // included.
    if (!r.CSTReg.empty()) {
      w.Abre("gTribRegular");
      w.T("CSTReg", r.CSTReg);
      w.G("cClassTribReg", r.CClassTribReg);
      w.D("pAliqEfetRegIBSUF", r.PAliqEfetRegIBSUF, 4);
      w.D("vTribRegIBSUF", r.VTribRegIBSUF);
      w.D("pAliqEfetRegIBSMun", r.PAliqEfetRegIBSMun, 4);
      w.D("vTribRegIBSMun", r.VTribRegIBSMun);
      w.D("pAliqEfetRegCBS", r.PAliqEfetRegCBS, 4);
      w.D("vTribRegCBS", r.VTribRegCBS);
      w.Fecha("gTribRegular");
    }
    w.Fecha("gIBSCBS");
  }
  if (t.CST == "620") {
    const auto& m = t.GIBSCBSMono;
    w.Abre("gIBSCBSMono");
    // Two layouts of the single-phase group exist. This one splits by tribute first, IBS then CBS,
    // and the other one splits by kind of charge and lists both tributes side by side. The item
    // totals after the branches are common to both.
    if (m.LeiauteV150) {
      if (m.ComMonoPadrao || m.ComMonoReten || m.ComMonoRet) {
        // One row per tribute: pairs of element name and value, plus the flag that picks between
        // the two forms. It lets a single loop write IBS and CBS. The rows are filled by position,
        // so a field added or moved here must move in both rows as well.
        struct Parte {
          const char* adValorem;
          const char* adRem;
          bool ehAdValorem;
          const char* adRemP;
          double adRemPv;
          const char* vMono;
          double vMonov;
          const char* adRemR;
          double adRemRv;
          const char* vRet;
          double vRetv;
          const char* vMonoRet;
          double vMonoRetv;
        };
        const Parte partes[] = {
            {"gIBSMonoAdValorem", "gIBSMonoAdRem", m.IBSAdValorem, "adRemIBS",
             m.GMonoPadrao.AdRemIBS, "vIBSMono", m.GMonoPadrao.VIBSMono, "adRemIBSReten",
             m.GMonoReten.AdRemIBSReten, "vIBSMonoReten", m.GMonoReten.VIBSMonoReten, "vIBSMonoRet",
             m.GMonoRet.VIBSMonoRet},
            {"gCBSMonoAdValorem", "gCBSMonoAdRem", m.CBSAdValorem, "adRemCBS",
             m.GMonoPadrao.AdRemCBS, "vCBSMono", m.GMonoPadrao.VCBSMono, "adRemCBSReten",
             m.GMonoReten.AdRemCBSReten, "vCBSMonoReten", m.GMonoReten.VCBSMonoReten, "vCBSMonoRet",
             m.GMonoRet.VCBSMonoRet},
        };
        for (const auto& p : partes) {
          // Each tribute gets one of two elements. The ad valorem one carries at most the
          // previously retained amount; continue then keeps the ad rem element from being written
          // as well. IBS and CBS may differ in this.
          if (p.ehAdValorem) {
            w.Abre(p.adValorem);
            if (m.ComMonoRet) {
              w.Abre("gMonoRet");
              w.D(p.vMonoRet, p.vMonoRetv);
              w.Fecha("gMonoRet");
            }
            w.Fecha(p.adValorem);
            continue;
          }
          w.Abre(p.adRem);
          if (m.ComMonoPadrao) {
            w.Abre("gMonoPadrao");
            // The quantity is common to both tributes, so it is read from m and repeated inside
            // each one, while the rate and amount come from the row.
            w.D("qBCMono", m.GMonoPadrao.QBCMono, 4);
            w.D(p.adRemP, p.adRemPv);
            w.D(p.vMono, p.vMonov);
            w.Fecha("gMonoPadrao");
          }
          if (m.ComMonoReten) {
            w.Abre("gMonoReten");
            w.D("qBCMonoReten", m.GMonoReten.QBCMonoReten, 4);
            w.D(p.adRemR, p.adRemRv);
            w.D(p.vRet, p.vRetv);
            w.Fecha("gMonoReten");
          }
          if (m.ComMonoRet) {
            w.Abre("gMonoRet");
            w.D(p.vMonoRet, p.vMonoRetv);
            w.Fecha("gMonoRet");
          }
          w.Fecha(p.adRem);
        }
      }
    } else {
      // Here a quantity above zero is what brings a group in, not the Com flags used by the other
      // layout.
      if (m.GMonoPadrao.QBCMono > 0) {
        const auto& g = m.GMonoPadrao;
        w.Abre("gMonoPadrao");
        w.D("qBCMono", g.QBCMono, 4);
        w.D("adRemIBS", g.AdRemIBS);
        w.D("adRemCBS", g.AdRemCBS);
        w.D("vIBSMono", g.VIBSMono);
        w.D("vCBSMono", g.VCBSMono);
        w.Fecha("gMonoPadrao");
      }
      if (m.GMonoReten.QBCMonoReten > 0) {
        const auto& g = m.GMonoReten;
        w.Abre("gMonoReten");
        w.D("qBCMonoReten", g.QBCMonoReten, 4);
        // The order is rate and amount of the IBS, then of the CBS, whereas gMonoPadrao has both
        // rates first and then both amounts. Both follow the layout and must stay as they are.
        w.D("adRemIBSReten", g.AdRemIBSReten);
        w.D("vIBSMonoReten", g.VIBSMonoReten);
        w.D("adRemCBSReten", g.AdRemCBSReten);
        w.D("vCBSMonoReten", g.VCBSMonoReten);
        w.Fecha("gMonoReten");
      }
      if (m.GMonoRet.QBCMonoRet > 0) {
        const auto& g = m.GMonoRet;
        w.Abre("gMonoRet");
        w.D("qBCMonoRet", g.QBCMonoRet, 4);
        w.D("adRemIBSRet", g.AdRemIBSRet);
        w.D("vIBSMonoRet", g.VIBSMonoRet);
        w.D("adRemCBSRet", g.AdRemCBSRet);
        w.D("vCBSMonoRet", g.VCBSMonoRet);
        w.Fecha("gMonoRet");
      }
      if (m.GMonoDif.PDifIBS > 0) {
        const auto& g = m.GMonoDif;
        w.Abre("gMonoDif");
        w.D("pDifIBS", g.PDifIBS);
        w.D("vIBSMonoDif", g.VIBSMonoDif);
        w.D("pDifCBS", g.PDifCBS);
        w.D("vCBSMonoDif", g.VCBSMonoDif);
        w.Fecha("gMonoDif");
      }
    }
    // Written for CST 620 in either layout, even when no inner group was.
    w.D("vTotIBSMonoItem", m.VTotIBSMonoItem);
    w.D("vTotCBSMonoItem", m.VTotCBSMonoItem);
    w.Fecha("gIBSCBSMono");
  }
  if (!t.GAjusteCompet.CompetApur.empty()) {
    w.Abre("gAjusteCompet");
    w.T("competApur", t.GAjusteCompet.CompetApur);
    w.D("vIBS", t.GAjusteCompet.VIBS);
    w.D("vCBS", t.GAjusteCompet.VCBS);
    w.Fecha("gAjusteCompet");
  }
  // The classification code alone decides, so the amounts are written for these two codes even
  // when they are 0.00.
  if (t.CClassTrib == "410026" || t.CClassTrib == "410030") {
    w.Abre("gEstornoCred");
    w.D("vIBSEstCred", t.GEstornoCred.VIBSEstCred);
    w.D("vCBSEstCred", t.GEstornoCred.VCBSEstCred);
    w.Fecha("gEstornoCred");
  }
  const auto& cp = t.GCredPresOper;
  if (cp.CCredPres > 0) {
    w.Abre("gCredPresOper");
    w.D("vBCCredPres", cp.VBCCredPres);
    w.I("cCredPres", cp.CCredPres);
    // Goes through IBS and then CBS with pointers into cp, which avoids copies. Both elements are
    // written once there is a credit code, even if one of them has only zeros.
    for (const auto& [nome, g] :
         {std::pair<const char*, const GCredPres*>{"gIBSCredPres", &cp.GIBSCredPres},
          {"gCBSCredPres", &cp.GCBSCredPres}}) {
      w.Abre(nome);
      w.D("pCredPres", g->PCredPres, 4);
      w.D("vCredPres", g->VCredPres);
      w.D("vCredPresCondSus", g->VCredPresCondSus);
      w.Fecha(nome);
    }
    w.Fecha("gCredPresOper");
  }
  const auto& z = t.GCredPresIBSZFM;
  if (z.VCredPresIBSZFM > 0) {
    w.Abre("gCredPresIBSZFM");
    w.T("competApur", z.CompetApur);
    w.I("tpCredPresIBSZFM", z.TpCredPresIBSZFM);
    w.D("vCredPresIBSZFM", z.VCredPresIBSZFM);
    w.Fecha("gCredPresIBSZFM");
  }
  w.Fecha("IBSCBS");
}

// Writes the taxes of one item in the layout's order. When SomenteIbsCbs() is true, the ICMS, IPI,
// PIS and COFINS blocks are left out; the groups not tested against so depend only on their own
// values.
void Imposto_(W& w, const NFe& n, const Imposto& im) {
  const bool so = n.SomenteIbsCbs();
  w.Abre("imposto");
  w.D("vTotTrib", im.VTotTrib);
  if (!so) Icms(w, im.ICMS);
  // IPI is for model 55 only. The wrapper and cEnq are then written even when neither IPITrib nor
  // IPINT is filled.
  if (n.InfNFe.Ide.Mod == "55" && !so) {
    const auto& i = im.IPI;
    w.Abre("IPI");
    w.TS("clEnq", i.ClEnq);
    w.TS("CNPJProd", i.CNPJProd);
    w.TS("cSelo", i.CSelo);
    w.TS("qSelo", i.QSelo);
    w.T("cEnq", i.CEnq);
    if (!i.IPITrib.CST.empty()) {
      w.Abre("IPITrib");
      w.T("CST", i.IPITrib.CST);
      w.D("vBC", i.IPITrib.VBC);
      w.D("pIPI", i.IPITrib.PIPI);
      w.D("vIPI", i.IPITrib.VIPI);
      w.Fecha("IPITrib");
    }
    if (!i.IPINT.CST.empty()) {
      w.Abre("IPINT");
      w.T("CST", i.IPINT.CST);
      w.Fecha("IPINT");
    }
    w.Fecha("IPI");
  }
  if (!so) {
    const auto& p = im.PIS;
    w.Abre("PIS");
    // As in Icms, a filled CST picks the group, the tests are independent and the caller should
    // fill one. COFINS below follows the same pattern.
    if (!p.PISAliq.CST.empty()) {
      w.Abre("PISAliq");
      w.T("CST", p.PISAliq.CST);
      w.D("vBC", p.PISAliq.VBC);
      w.D("pPIS", p.PISAliq.PPIS);
      w.D("vPIS", p.PISAliq.VPIS);
      w.Fecha("PISAliq");
    }
    if (!p.PISQtde.CST.empty()) {
      w.Abre("PISQtde");
      w.T("CST", p.PISQtde.CST);
      w.G("qBCProd", p.PISQtde.QBCProd);
      w.D("vAliqProd", p.PISQtde.VAliqProd);
      w.D("vPIS", p.PISQtde.VPIS);
      w.Fecha("PISQtde");
    }
    if (!p.PISNT.CST.empty()) {
      w.Abre("PISNT");
      w.T("CST", p.PISNT.CST);
      w.Fecha("PISNT");
    }
    if (!p.PISOutr.CST.empty()) {
      const auto& g = p.PISOutr;
      w.Abre("PISOutr");
      w.T("CST", g.CST);
      w.D("vBC", g.VBC);
      w.D("pPIS", g.PPIS);
      if (g.VAliqProd > 0) {
        w.G("qBCProd", g.QBCProd);
        w.D("vAliqProd", g.VAliqProd);
      }
      w.D("vPIS", g.VPIS);
      w.Fecha("PISOutr");
    }
    w.Fecha("PIS");
  }
  // Not tied to so: a quantity above zero is enough. The layout puts it between PIS and COFINS,
  // which is why the test on so is repeated afterwards.
  if (im.PISST.QBCProd > 0) {
    const auto& g = im.PISST;
    w.Abre("PISST");
    w.D("vBC", g.VBC);
    w.D("pPIS", g.PPIS);
    w.D("qBCProd", g.QBCProd);
    w.D("vAliqProd", g.VAliqProd);
    w.D("vPIS", g.VPIS);
    w.Fecha("PISST");
  }
  if (!so) {
    const auto& c = im.COFINS;
    w.Abre("COFINS");
    if (!c.COFINSAliq.CST.empty()) {
      const auto& g = c.COFINSAliq;
      w.Abre("COFINSAliq");
      w.T("CST", g.CST);
      w.D("vBC", g.VBC);
      w.D("pCOFINS", g.PCOFINS);
      w.D("vCOFINS", g.VCOFINS);
      w.Fecha("COFINSAliq");
    }
    if (!c.COFINSQtde.CST.empty()) {
      const auto& g = c.COFINSQtde;
      w.Abre("COFINSQtde");
      w.T("CST", g.CST);
      w.G("qBCProd", g.QBCProd);
      w.D("vAliqProd", g.VAliqProd);
      w.D("vCOFINS", g.VCOFINS);
      w.Fecha("COFINSQtde");
    }
    if (!c.COFINSNT.CST.empty()) {
      w.Abre("COFINSNT");
      w.T("CST", c.COFINSNT.CST);
      w.Fecha("COFINSNT");
    }
    if (!c.COFINSOutr.CST.empty()) {
      const auto& g = c.COFINSOutr;
      w.Abre("COFINSOutr");
      w.T("CST", g.CST);
      w.D("vBC", g.VBC);
      w.D("pCOFINS", g.PCOFINS);
      if (g.VAliqProd > 0) {
        w.G("qBCProd", g.QBCProd);
        w.D("vAliqProd", g.VAliqProd);
      }
      w.D("vCOFINS", g.VCOFINS);
      w.Fecha("COFINSOutr");
    }
    w.Fecha("COFINS");
  }
  if (im.COFINSST.QBCProd > 0) {
    const auto& g = im.COFINSST;
    w.Abre("COFINSST");
    w.D("vBC", g.VBC);
    w.D("pCOFINS", g.PCOFINS);
    w.D("qBCProd", g.QBCProd);
    w.D("vAliqProd", g.VAliqProd);
    w.D("vCOFINS", g.VCOFINS);
    w.Fecha("COFINSST");
  }
  if (im.ICMSUFDest.VBCUFDest > 0) {
    const auto& g = im.ICMSUFDest;
    w.Abre("ICMSUFDest");
    w.D("vBCUFDest", g.VBCUFDest);
    w.D("vBCFCPUFDest", g.VBCFCPUFDest);
    w.D("pFCPUFDest", g.PFCPUFDest, 4);
    w.D("pICMSUFDest", g.PICMSUFDest, 4);
    // Two places here, while the other three rates of this group take four.
    w.D("pICMSInter", g.PICMSInter);
    w.D("pICMSInterPart", g.PICMSInterPart, 4);
    w.D("vFCPUFDest", g.VFCPUFDest);
    w.D("vICMSUFDest", g.VICMSUFDest);
    w.D("vICMSUFRemet", g.VICMSUFRemet);
    w.Fecha("ICMSUFDest");
  }
  if (im.IS.VIS > 0) {
    const auto& g = im.IS;
    w.Abre("IS");
    w.T("CSTIS", g.CSTIS);
    w.T("cClassTribIS", g.CClassTribIS);
    w.D("vBCIS", g.VBCIS);
    w.D("pIS", g.PIS, 4);
    w.DP("pISEspec", g.PISEspec, 4);
    w.T("uTrib", g.UTrib);
    w.D("qTrib", g.QTrib, 4);
    w.D("vIS", g.VIS);
    w.Fecha("IS");
  }
  // A filled CST is the switch. This group is the last one in imposto.
  if (!im.IBSCBS.CST.empty()) IbsCbs(w, im.IBSCBS);
  w.Fecha("imposto");
}

// Writes the totals as they stand in the record; nothing is added up from the items here, so they
// must have been computed before.
void Total_(W& w, const Total& t) {
  w.Abre("total");
  const auto& i = t.ICMSTot;
  w.Abre("ICMSTot");
  w.D("vBC", i.VBC);
  w.D("vICMS", i.VICMS);
  w.D("vICMSDeson", i.VICMSDeson);
  if (i.VFCPUFDest > 0) {
    w.D("vFCPUFDest", i.VFCPUFDest);
    w.D("vICMSUFDest", i.VICMSUFDest);
    w.D("vICMSUFRemet", i.VICMSUFRemet);
  }
  // This and the other "0.00" literals are elements written with a fixed zero; no field of the
  // record feeds them.
  w.T("vFCP", "0.00");
  w.D("vBCST", i.VBCST);
  w.D("vST", i.VST);
  w.T("vFCPST", "0.00");
  w.T("vFCPSTRet", "0.00");
  // The single-phase ICMS totals appear only when above zero, each on its own, unlike the amounts
  // after them.
  w.DP("qBCMono", i.QBCMono);
  w.DP("vICMSMono", i.VICMSMono);
  w.DP("qBCMonoReten", i.QBCMonoReten);
  w.DP("vICMSMonoReten", i.VICMSMonoReten);
  w.DP("qBCMonoRet", i.QBCMonoRet);
  w.DP("vICMSMonoRet", i.VICMSMonoRet);
  w.D("vProd", i.VProd);
  w.D("vFrete", i.VFrete);
  w.D("vSeg", i.VSeg);
  w.D("vDesc", i.VDesc);
  w.T("vII", "0.00");
  w.D("vIPI", i.VIPI);
  w.T("vIPIDevol", "0.00");
  w.D("vPIS", i.VPIS);
  w.D("vCOFINS", i.VCOFINS);
  w.D("vOutro", i.VOutro);
  w.D("vNF", i.VNF);
  w.D("vTotTrib", i.VTotTrib);
  w.Fecha("ICMSTot");
  if (t.ISTot.VIS > 0) {
    w.Abre("ISTot");
    w.D("vIS", t.ISTot.VIS);
    w.Fecha("ISTot");
  }
  const auto& b = t.IBSCBSTot;
  // Either flag opens the group, and the base is then written even if zero. Inside, gIBS and gCBS
  // depend on their total amounts, but gMono depends on the flag, so it can appear with zeros
  // only.
  if (b.TemIbsCbs || b.TemMonofasia) {
    w.Abre("IBSCBSTot");
    w.D("vBCIBSCBS", b.VBCIBSCBS);
    if (b.GIBS.VIBS > 0) {
      const auto& g = b.GIBS;
      w.Abre("gIBS");
      w.Abre("gIBSUF");
      w.D("vDif", g.GIBSUF.VDif);
      w.D("vDevTrib", g.GIBSUF.VDevTrib);
      w.D("vIBSUF", g.GIBSUF.VIBSUF);
      w.Fecha("gIBSUF");
      w.Abre("gIBSMun");
      w.D("vDif", g.GIBSMun.VDif);
      w.D("vDevTrib", g.GIBSMun.VDevTrib);
      w.D("vIBSMun", g.GIBSMun.VIBSMun);
      w.Fecha("gIBSMun");
      w.D("vIBS", g.VIBS);
      w.D("vCredPres", g.VCredPres);
      w.D("vCredPresCondSus", g.VCredPresCondSus);
      w.Fecha("gIBS");
    }
    if (b.GCBS.VCBS > 0) {
      const auto& g = b.GCBS;
      w.Abre("gCBS");
      w.D("vDif", g.VDif);
      w.D("vDevTrib", g.VDevTrib);
      w.D("vCBS", g.VCBS);
      w.D("vCredPres", g.VCredPres);
      w.D("vCredPresCondSus", g.VCredPresCondSus);
      w.Fecha("gCBS");
    }
    if (b.TemMonofasia) {
      const auto& g = b.GMono;
      w.Abre("gMono");
      w.D("vIBSMono", g.VIBSMono);
      w.D("vCBSMono", g.VCBSMono);
      w.D("vIBSMonoReten", g.VIBSMonoReten);
      w.D("vCBSMonoReten", g.VCBSMonoReten);
      w.D("vIBSMonoRet", g.VIBSMonoRet);
      w.D("vCBSMonoRet", g.VCBSMonoRet);
      w.Fecha("gMono");
    }
    if (b.GEstornoCred.VIBSEstCred > 0 || b.GEstornoCred.VCBSEstCred > 0) {
      w.Abre("gEstornoCred");
      w.D("vIBSEstCred", b.GEstornoCred.VIBSEstCred);
      w.D("vCBSEstCred", b.GEstornoCred.VCBSEstCred);
      w.Fecha("gEstornoCred");
    }
    w.Fecha("IBSCBSTot");
  }
  // Belongs to total itself, after the groups, and not to IBSCBSTot.
  w.DP("vNFTot", t.VNFTot);
  w.Fecha("total");
}

// The freight mode is written in any case; the carrier depends on its name and the vehicle on its
// plate, so other data without these is dropped.
void Transp_(W& w, const Transp& t) {
  w.Abre("transp");
  w.T("modFrete", t.ModFrete);
  if (!t.Transporta.XNome.empty()) {
    const auto& r = t.Transporta;
    w.Abre("transporta");
    w.TS("CNPJ", r.CNPJ);
    w.TS("CPF", r.CPF);
    w.T("xNome", r.XNome);
    w.TS("IE", r.IE);
    w.T("xEnder", r.XEnder);
    w.T("xMun", r.XMun);
    w.T("UF", r.UF);
    w.Fecha("transporta");
  }
  if (!t.VeicTransp.Placa.empty()) {
    w.Abre("veicTransp");
    w.T("placa", t.VeicTransp.Placa);
    w.T("UF", t.VeicTransp.UF);
    w.TS("RNTC", t.VeicTransp.RNTC);
    w.Fecha("veicTransp");
  }
  for (const auto& v : t.Vol) {
    w.Abre("vol");
    // W has no integer form of DP, so the test stands here to leave out a zero count of volumes.
    if (v.QVol > 0) w.I("qVol", v.QVol);
    w.TS("esp", v.Esp);
    w.TS("marca", v.Marca);
    w.TS("nVol", v.NVol);
    w.DP("pesoL", v.PesoL, 3);
    w.DP("pesoB", v.PesoB, 3);
    w.Fecha("vol");
  }
  w.Fecha("transp");
}

void Cobr_(W& w, const Cobr& c) {
  // Written as a negated test so that NaN leaves the block out too. The instalments hang on it:
  // without an original amount above zero they are not written either.
  if (!(c.Fat.VOrig > 0)) return;
  w.Abre("cobr");
  w.Abre("fat");
  w.T("nFat", c.Fat.NFat);
  w.D("vOrig", c.Fat.VOrig);
  w.D("vDesc", c.Fat.VDesc);
  w.D("vLiq", c.Fat.VLiq);
  w.Fecha("fat");
  for (const auto& d : c.Dup) {
    w.Abre("dup");
    w.T("nDup", d.NDup);
    w.T("dVenc", Dia(d.DVenc));
    w.D("vDup", d.VDup);
    w.Fecha("dup");
  }
  w.Fecha("cobr");
}

// Writes the payment block. The outer element is there even with no payments, and the change is
// added after them only when above zero.
void Pag_(W& w, const Pag& p) {
  w.Abre("pag");
  for (const auto& d : p.DetPag) {
    w.Abre("detPag");
    w.T("tPag", d.TPag);
    // The description goes only with code 99; for other codes XPag is ignored.
    if (d.TPag == "99") w.T("xPag", d.XPag);
    w.D("vPag", d.VPag);
    // The integration type decides for the card group; without it the authorisation and brand are
    // not written.
    if (!d.Card.TpIntegra.empty()) {
      w.Abre("card");
      w.T("tpIntegra", d.Card.TpIntegra);
      w.TS("CNPJ", d.Card.CNPJ);
      w.TS("tBand", d.Card.TBand);
      w.TS("cAut", d.Card.CAut);
      w.Fecha("card");
    }
    w.Fecha("detPag");
  }
  w.DP("vTroco", p.VTroco);
  w.Fecha("pag");
}

// Writes one complete NFe element and is used both for a single note and within a batch. The call
// order is the schema's order of blocks.
void Nota(W& w, const NFe& n) {
  const auto& i = n.InfNFe;
  // The namespace is repeated on each note, even inside enviNFe which declares the same one, so a
  // note has the same text alone or in a batch.
  w.out += R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe">)";
  // The attributes are written by hand because W only writes plain elements. The key goes through
  // ScapeXml and not Texto, which would leave a quote as it is and so end the attribute early.
  absl::StrAppend(&w.out, R"(<infNFe versao="4.00" Id="NFe)", ScapeXml(i.Ide.ChNFe), R"(">)");
  Ide(w, n);
  Emit_(w, i.Emit);
  Dest_(w, i.Dest);
  Local(w, "retirada", i.Retirada);
  Local(w, "entrega", i.Entrega);
  for (const auto& a : i.AutXML) {
    w.Abre("autXML");
    w.TS("CNPJ", a.CNPJ);
    w.TS("CPF", a.CPF);
    w.Fecha("autXML");
  }
  for (size_t k = 0; k < i.Det.size(); ++k) {
    const auto& d = i.Det[k];
    // Items are numbered from 1 by their place in Det: index 0 gives nItem 1. Reordering Det
    // therefore renumbers the items.
    absl::StrAppend(&w.out, R"(<det nItem=")", k + 1, R"(">)");
    Prod_(w, d.Prod);
    Imposto_(w, n, d.Imposto);
    w.TS("infAdProd", d.InfAdProd);
    if (!d.DFeReferenciado.ChaveAcesso.empty()) {
      w.Abre("DFeReferenciado");
      w.T("chaveAcesso", d.DFeReferenciado.ChaveAcesso);
      w.TS("nItem", d.DFeReferenciado.NItem);
      w.Fecha("DFeReferenciado");
    }
    w.Fecha("det");
  }
  Total_(w, i.Total);
  Transp_(w, i.Transp);
  Cobr_(w, i.Cobr);
  Pag_(w, i.Pag);
  // Tests both fields so that the wrapper is never written around nothing; compra below does the
  // same with its three.
  if (!i.InfAdic.InfAdFisco.empty() || !i.InfAdic.InfCpl.empty()) {
    w.Abre("infAdic");
    w.TS("infAdFisco", i.InfAdic.InfAdFisco);
    w.TS("infCpl", i.InfAdic.InfCpl);
    w.Fecha("infAdic");
  }
  if (!i.Compra.XNEmp.empty() || !i.Compra.XPed.empty() || !i.Compra.XCont.empty()) {
    w.Abre("compra");
    w.TS("xNEmp", i.Compra.XNEmp);
    w.TS("xPed", i.Compra.XPed);
    w.TS("xCont", i.Compra.XCont);
    w.Fecha("compra");
  }
  if (!i.InfRespTec.CNPJ.empty()) {
    const auto& r = i.InfRespTec;
    w.Abre("infRespTec");
    w.T("CNPJ", r.CNPJ);
    w.T("xContato", r.XContato);
    w.T("email", r.Email);
    w.T("fone", r.Fone);
    // The hash decides for the pair, so an IdCSRT without a hash is not written.
    if (!r.HashCSRT.empty()) {
      w.T("idCSRT", r.IdCSRT);
      w.T("hashCSRT", r.HashCSRT);
    }
    w.Fecha("infRespTec");
  }
  w.Fecha("infNFe");
  w.Fecha("NFe");
}

}  // namespace

// Gives the unsigned XML of one note, without touching its technical contact.
std::string NfeXml(const NFe& nota) {
  W w;
  Nota(w, nota);
  // A member of a local object is not moved on return by itself, so std::move is what avoids
  // copying the text.
  return std::move(w.out);
}

// Wraps the notes in one batch, in the order they have in lote. An empty batch gives an enviNFe
// without notes; NFeGeraXmlLote refuses that case before it gets here.
std::string EnviNfeXml(const EnviNfe& lote) {
  W w;
  w.out += R"(<enviNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">)";
  w.T("idLote", lote.IdLote);
  w.I("indSinc", lote.IndSinc);
  for (const auto& n : lote.NFe) Nota(w, n);
  w.Fecha("enviNFe");
  return std::move(w.out);
}

// Builds and signs the XML of a batch and adds the QR code when the model is 65. The caller's
// notas come back in the same order but with the client's technical contact set in them, so they
// match the XML.
absl::StatusOr<std::string> NFeGeraXmlLote(const ClienteDfe& cliente, std::string_view id_lote,
                                           int ind_sinc, std::vector<NFe>& notas) {
  // Besides refusing a useless batch, this makes the later call to notas.front() valid.
  if (notas.empty()) return absl::InvalidArgumentError("lote sem notas fiscais");
  // The notes are moved and not copied, so notas must not be read until they are moved back.
  EnviNfe lote{std::string(id_lote), ind_sinc, std::move(notas)};
  SetResponsavelTecnico(lote, cliente.ResponsavelTecnico);
  const std::string xml = EnviNfeXml(lote);
  // Given back before signing, so the caller has the notes again even when the signature fails.
  notas = std::move(lote.NFe);
  // The first note speaks for the whole batch, so models 55 and 65 must not be mixed in one.
  const bool nfce = notas.front().InfNFe.Ide.Mod == "65";
  if (nfce && notas.size() == 1) {
    // The one note's QR code group from the element just signed and its
    // digest: the same bytes as adding it to the signed text, without
    // parsing that text again.
    return cliente.Service.AssinaXml(
        xml, "infNFe", "",
        [&cliente](const dfeutil::Service::Assinado& a) -> absl::StatusOr<std::string> {
          // The lambda holds cliente by reference and is handed straight to AssinaXml. A failure
          // in building the QR code is returned through its StatusOr.
          return NfceGrupoQrCodeDoTexto(cliente.Csc, cliente.IdCsc, a.elemento, a.id, a.digest);
        });
  }
  // Other batches are signed as a whole first. For several model 65 notes the QR codes are then
  // added to the signed text; for other models that text is the result.
  auto assinado = cliente.Service.AssinaXml(xml, "infNFe");
  // Returns the signing error here, before *assinado is read, which needs a value.
  if (!assinado.ok()) return assinado.status();
  if (nfce) return NfceAddQrCodeXml(cliente.Csc, cliente.IdCsc, *assinado);
  return assinado;
}

}  // namespace dv::dfecomponent
