/*
 * Holds the logic behind the note's records: the ICMS figures and code of an item, texts for
 * freight and payment codes, the recipient's registration indicator, the date rules and merging of
 * the single-phase groups, and number and text formatting. The functions keep no state between
 * calls. NormalizaMonoV150 changes the record it is given and Escapa appends to the caller's
 * string; the others return their result.
 */
#include "apps/dfe/dfecomponent/nfe.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::dfecomponent {

// ---------------------------------------------------------------- getters

bool NFe::SomenteIbsCbs() const { return InfNFe.Ide.FinNFe == "5" || InfNFe.Ide.FinNFe == "6"; }

namespace {
// Order decides: the first value above zero wins, and zero, negative and NaN values are passed
// over.
double PrimeiroPositivo(std::initializer_list<double> valores) {
  for (double v : valores) {
    if (v > 0) return v;
  }
  return 0;
}
}  // namespace

double Det::GetIcmsBc() const {
  const auto& i = Imposto.ICMS;
  // ICMSSN500 contributes its VBCSTRet here but has no entry in the value and rate lists below.
  return PrimeiroPositivo({i.ICMS00.VBC, i.ICMS10.VBC, i.ICMS20.VBC, i.ICMS51.VBC, i.ICMS70.VBC,
                           i.ICMS90.VBC, i.ICMSSN500.VBCSTRet, i.ICMSSN900.VBC});
}

double Det::GetIcmsValor() const {
  const auto& i = Imposto.ICMS;
  return PrimeiroPositivo({i.ICMS00.VICMS, i.ICMS10.VICMS, i.ICMS20.VICMS, i.ICMS51.VICMS,
                           i.ICMS70.VICMS, i.ICMS90.VICMS, i.ICMSSN900.VICMS});
}

double Det::GetIcmsAliquota() const {
  const auto& i = Imposto.ICMS;
  return PrimeiroPositivo({i.ICMS00.PICMS, i.ICMS10.PICMS, i.ICMS20.PICMS, i.ICMS51.PICMS,
                           i.ICMS70.PICMS, i.ICMS90.PICMS, i.ICMSSN900.PICMS});
}

std::string Det::GetCst() const {
  const auto& i = Imposto.ICMS;
  // Pointers avoid copying the texts; they stay valid because the table lives no longer than this
  // call.
  const std::pair<const Orig*, const std::string*> grupos[] = {
      {&i.ICMS00.Orig, &i.ICMS00.CST},         {&i.ICMS10.Orig, &i.ICMS10.CST},
      {&i.ICMS20.Orig, &i.ICMS20.CST},         {&i.ICMS30.Orig, &i.ICMS30.CST},
      {&i.ICMS51.Orig, &i.ICMS51.CST},         {&i.ICMS40.Orig, &i.ICMS40.CST},
      {&i.ICMS60.Orig, &i.ICMS60.CST},         {&i.ICMS61.Orig, &i.ICMS61.CST},
      {&i.ICMS70.Orig, &i.ICMS70.CST},         {&i.ICMS90.Orig, &i.ICMS90.CST},
      {&i.ICMSSN101.Orig, &i.ICMSSN101.CSOSN}, {&i.ICMSSN102.Orig, &i.ICMSSN102.CSOSN},
      {&i.ICMSSN103.Orig, &i.ICMSSN103.CSOSN}, {&i.ICMSSN201.Orig, &i.ICMSSN201.CSOSN},
      {&i.ICMSSN202.Orig, &i.ICMSSN202.CSOSN}, {&i.ICMSSN500.Orig, &i.ICMSSN500.CSOSN},
      {&i.ICMSSN900.Orig, &i.ICMSSN900.CSOSN},
  };
  // Origin and code are searched separately. Origin "0" with CSOSN "102" gives "0.102"; with
  // nothing filled the result is just ".".
  std::string orig, cst;
  for (const auto& [o, c] : grupos) {
    if (orig.empty() && !o->empty()) orig = o->valor;
    if (cst.empty() && !c->empty()) cst = *c;
  }
  return absl::StrCat(orig, ".", cst);
}

// ---------------------------------------------------------------- codes

std::string Desc(const ModFrete& m) {
  if (m == "0") return "Emitente";
  if (m == "1") return "Destinatário";
  if (m == "2") return "Tereceiros";
  // Every code other than "0", "1" and "2" ends here, the empty one included.
  return "Sem Frete";
}

std::string Desc(const TPag& t) {
  static const std::pair<const char*, const char*> tabela[] = {
      {"01", "Dinheiro"},
      {"02", "Cheque"},
      {"03", "Cartão Crédito"},
      {"04", "Cartão Débito"},
      {"05", "Crédito Loja"},
      {"10", "Vale Alimentação"},
      {"11", "Vale Refeição"},
      {"12", "Vale Presete"},
      {"13", "Vale combustível"},
      {"15", "Boleto"},
      {"16", "Depósito Bancário"},
      {"17", "Pix"},
      {"18", "Transferência bancária"},
      {"19", "CashBack Carteira Digital"},
      {"99", "Outros"},
  };
  for (const auto& [codigo, texto] : tabela) {
    // Codes compare as text, so "01" matches and "1" does not.
    if (t == codigo) return texto;
  }
  return "Sem Pagamento";
}

// ---------------------------------------------------------------- recipient indicator

IndicadorIE IndIEDestFromDocumento(std::string_view documento, std::string_view ie_in,
                                   std::string_view uf_in, bool isento) {
  const std::string doc = str::OnlyNumbers(documento);
  std::string ie = str::UpperNoSpaceNoAccent(ie_in);
  const std::string uf = str::UpperNoSpaceNoAccent(uf_in);
  // Tested before the document, so "EX" gives "9" whatever the document and registration hold.
  if (uf == "EX") return {"9", ""};
  // The flag only fills in a blank registration; a number that was given wins over it.
  if (isento && (ie.empty() || ie == "ISENTO")) ie = "ISENTO";
  if (validation::IsCnpjValid(doc)) {
    if (ie.empty()) return {"9", ""};
    // From here on ie is either a given registration, answered with "1", or the word ISENTO,
    // answered with "2" or "9" depending on the state.
    if (ie != "ISENTO") return {"1", str::OnlyNumbers(ie)};
    if (dfeutil::UfPermiteContribuinteIsento(uf)) return {"2", ""};
    return {"9", ""};
  }
  if (doc.size() == 11 && validation::IsCpfCnpjValid(doc)) {
    // ISENTO has no digits, so a CPF with it falls through to "9".
    std::string numero = str::OnlyNumbers(ie);
    if (!numero.empty()) return {"1", numero};
  }
  return {"9", ""};
}

// ---------------------------------------------------------------- single-phase layout

absl::TimeZone FusoBRT() { return absl::FixedTimeZone(-10800); }

absl::Time InicioLeiauteMonoV150() {
  // Midnight at UTC−3, which is 03:00 UTC on the same day.
  return absl::FromCivil(absl::CivilSecond(2026, 11, 3, 0, 0, 0), FusoBRT());
}

MonoAdValoremFlags MonoAdValorem(const types::Time& dhEmi) {
  // The year is read in BRT: 01:00 UTC on 1 January 2029 is still 2028 there, giving ibs true and
  // cbs false.
  const int64_t ano = absl::ToCivilYear(dhEmi.instant(), FusoBRT()).year();
  return {ano <= 2028, ano <= 2026};
}

namespace {
// Leaves the target alone when there is nothing to put in it, so a zero never erases an existing
// value.
void SePositivo(double& alvo, double valor) {
  if (valor > 0) alvo = valor;
}
}  // namespace

void NormalizaMonoV150(IBSCBSMono& m) {
  const auto& ibsR = m.GIBSMonoAdRem;
  const auto& ibsV = m.GIBSMonoAdValorem;
  const auto& cbsR = m.GCBSMonoAdRem;
  const auto& cbsV = m.GCBSMonoAdValorem;
  // The quantity stands in both the IBS and the CBS group, so the larger copy is taken: 100 in
  // each stays 100, where a sum would give 200.
  SePositivo(m.GMonoPadrao.QBCMono, std::max(ibsR.GMonoPadrao.QBCMono, cbsR.GMonoPadrao.QBCMono));
  SePositivo(m.GMonoPadrao.AdRemIBS, ibsR.GMonoPadrao.AdRemIBS);
  SePositivo(m.GMonoPadrao.AdRemCBS, cbsR.GMonoPadrao.AdRemCBS);
  // Amounts are added across the two forms of the same tax: 5 ad valorem and 3 ad rem give 8. The
  // sum is assigned, not accumulated, so a second call gives the same result.
  SePositivo(m.GMonoPadrao.VIBSMono, ibsV.GMonoPadrao.VIBSMono + ibsR.GMonoPadrao.VIBSMono);
  SePositivo(m.GMonoPadrao.VCBSMono, cbsR.GMonoPadrao.VCBSMono + cbsV.GMonoPadrao.VCBSMono);
  SePositivo(m.GMonoReten.QBCMonoReten,
             std::max(ibsR.GMonoReten.QBCMonoReten, cbsR.GMonoReten.QBCMonoReten));
  SePositivo(m.GMonoReten.AdRemIBSReten, ibsR.GMonoReten.AdRemIBSReten);
  SePositivo(m.GMonoReten.VIBSMonoReten,
             ibsV.GMonoReten.VIBSMonoReten + ibsR.GMonoReten.VIBSMonoReten);
  SePositivo(m.GMonoReten.AdRemCBSReten, cbsR.GMonoReten.AdRemCBSReten);
  SePositivo(m.GMonoReten.VCBSMonoReten,
             cbsR.GMonoReten.VCBSMonoReten + cbsV.GMonoReten.VCBSMonoReten);
  // The split groups have only the tax amounts here, so the quantity and rates of GMonoRet stay as
  // they were.
  SePositivo(m.GMonoRet.VIBSMonoRet, ibsV.GMonoRet.VIBSMonoRet + ibsR.GMonoRet.VIBSMonoRet);
  SePositivo(m.GMonoRet.VCBSMonoRet, cbsR.GMonoRet.VCBSMonoRet + cbsV.GMonoRet.VCBSMonoRet);
}

// ---------------------------------------------------------------- general decimal

std::string DecimalGeral(double v) {
  // Shortest round-trip digits in scientific form, then laid out the way a
  // %g of shortest precision does.
  char buf[64];
  auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view s(buf, fim - buf);
  if (s == "inf") return "+Inf";
  if (s == "-inf") return "-Inf";
  if (s.find("nan") != std::string_view::npos) return "NaN";
  std::string sinal;
  if (s.front() == '-') {
    sinal = "-";
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digitos;
  // Dropping the point leaves the bare digits: 12.5 arrives as "1.25e+01" and becomes "125" with
  // exponent 1.
  for (char c : s.substr(0, e)) {
    if (c != '.') digitos += c;
  }
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  // The sign was taken off above, so negative zero prints as "-0".
  if (v == 0) return sinal + "0";
  if (exp < -4 || exp >= 6) {
    std::string out = sinal + digitos.substr(0, 1);
    if (digitos.size() > 1) out += "." + digitos.substr(1);
    out += exp < 0 ? "e-" : "e+";
    const int a = std::abs(exp);
    // The exponent has at least two digits: 1500000 gives "1.5e+06".
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  std::string out = sinal;
  if (exp < 0) {
    out += "0.";
    // 0.05 has digits "5" and exponent -2, so one zero follows the point.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digitos;
    return out;
  }
  // Digits before the point: exponent 3 means four, so 1500 with digits "15" is padded with two
  // zeros, while 12.5 splits "125" after two digits.
  const size_t inteiros = static_cast<size_t>(exp) + 1;
  if (digitos.size() <= inteiros) {
    out += digitos;
    out.append(inteiros - digitos.size(), '0');
  } else {
    out += digitos.substr(0, inteiros) + "." + digitos.substr(inteiros);
  }
  return out;
}

// ---------------------------------------------------------------- XML text

std::string NormalizaCaracteresEspeciais(std::string_view s) {
  // Only the en dash is replaced: the XML writers escape every text value
  // themselves, so an entity here would be written twice.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The en dash takes three bytes in UTF-8; near the end substr returns fewer and the comparison
    // fails.
    if (s.substr(i, 3) == "\u2013") {
      out += '-';
      // Two bytes are skipped here and the loop's own step skips the third.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace xmlgeral {
// Works byte by byte in one pass, so the entities it writes are not escaped again. The escaped
// characters are all ASCII, so multi-byte UTF-8 sequences pass through whole.
void Escapa(std::string& out, std::string_view s) {
  for (char c : s) {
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
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Tab and line breaks go out as character references because an XML parser turns literal
      // ones in attributes into spaces and a literal carriage return into a line feed.
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out += c;
    }
  }
}
}  // namespace xmlgeral

}  // namespace dv::dfecomponent
