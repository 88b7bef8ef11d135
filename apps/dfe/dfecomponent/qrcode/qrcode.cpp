/*
 * Builds the text of the NFC-e QR code and its `infNFeSupl` group, and splices that group into
 * signed XML. The callers that hold a note, parsed or as text, pull out the same fields and meet
 * in GrupoQrCode, which converts them and calls NfceGeraQrCode. That function picks the address by
 * environment and UF, lays out the parameters and appends their hash; NfceQrCodeConsulta reaches
 * it straight from a key. The address table is the only shared state and is not changed once
 * built.
 */
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/canonico.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "base/errors.h"
#include "base/strings.h"

namespace dv::dfecomponent {
namespace {

// Writes two digits per byte, high half first, so the text "QUJD" becomes "51554a44".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // The cast is needed because `char` may be signed: byte 0xab could be negative and index
    // before the table. As unsigned it gives 10 and 11, that is "ab".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// One row of the table: `producao` answers environment "1" and `homologacao` environment "2".
struct Entrada {
  const char* uf;
  NfceUrl producao;
  NfceUrl homologacao;
};

// The addresses each state publishes for its NFC-e portal, kept exactly as
// published (with or without a scheme).
const std::vector<Entrada>& Tabela() {
  // Built on the first call, which C++ makes thread-safe for a local static, and never deleted, so
  // the returned reference holds until the process ends, even while other statics are being
  // destroyed.
  static const auto* tabela = new std::vector<Entrada>{
      {"AC",
       {"http://www.sefaznet.ac.gov.br/nfce/qrcode", "www.sefaznet.ac.gov.br/nfce/consulta"},
       {"http://www.hml.sefaznet.ac.gov.br/nfce/qrcode", "www.sefaznet.ac.gov.br/nfce/consulta"}},
      {"AL",
       {"http://nfce.sefaz.al.gov.br/QRCode/consultarNFCe.jsp",
        "www.sefaz.al.gov.br/nfce/consulta"},
       {"http://nfce.sefaz.al.gov.br/QRCode/consultarNFCe.jsp",
        "www.sefaz.al.gov.br/nfce/consulta"}},
      {"AP",
       {"https://www.sefaz.ap.gov.br/nfce/nfcep.php", "www.sefaz.ap.gov.br/nfce/consulta"},
       {"https://www.sefaz.ap.gov.br/nfcehml/nfce.php", "www.sefaz.ap.gov.br/nfce/consulta"}},
      {"DF",
       {"http://www.fazenda.df.gov.br/nfce/qrcode", "www.fazenda.df.gov.br/nfce/consulta"},
       {"http://dec.fazenda.df.gov.br/ConsultarNFCe.aspx", "www.fazenda.df.gov.br/nfce/consulta"}},
      {"ES",
       {"http://app.sefaz.es.gov.br/ConsultaNFCe/qrcode.aspx", "www.sefaz.es.gov.br/nfce/consulta"},
       {"http://homologacao.sefaz.es.gov.br/ConsultaNFCe/qrcode.aspx",
        "www.sefaz.es.gov.br/nfce/consulta"}},
      {"MG",
       {"https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml",
        "https://portalsped.fazenda.mg.gov.br/portalnfce"},
       {"https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml",
        "https://hportalsped.fazenda.mg.gov.br/portalnfce"}},
      {"PB",
       {"http://www.sefaz.pb.gov.br/nfce", "www.sefaz.pb.gov.br/nfce/consulta"},
       {"http://www.sefaz.pb.gov.br/nfcehom", "www.sefaz.pb.gov.br/nfcehom"}},
      {"RJ",
       {"https://consultadfe.fazenda.rj.gov.br/consultaNFCe/QRCode",
        "www.fazenda.rj.gov.br/nfce/consulta"},
       {"http://www4.fazenda.rj.gov.br/consultaNFCe/QRCode",
        "www.fazenda.rj.gov.br/nfce/consulta"}},
      {"RN",
       {"http://nfce.set.rn.gov.br/consultarNFCe.aspx", "www.set.rn.gov.br/nfce/consulta"},
       {"http://hom.nfce.set.rn.gov.br/consultarNFCe.aspx", "www.set.rn.gov.br/nfce/consulta"}},
      {"RO",
       {"http://www.nfce.sefin.ro.gov.br/consultanfce/consulta.jsp",
        "www.sefin.ro.gov.br/nfce/consulta"},
       {"http://www.nfce.sefin.ro.gov.br/consultanfce/consulta.jsp",
        "www.sefin.ro.gov.br/nfce/consulta"}},
      {"RR",
       {"https://www.sefaz.rr.gov.br/servlet/qrcode", "www.sefaz.rr.gov.br/nfce/consulta"},
       {"http://200.174.88.103:8080/nfce/servlet/qrcode", "www.sefaz.rr.gov.br/nfce/consulta"}},
      {"RS",
       {"https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx", "www.sefaz.rs.gov.br/nfce/consulta"},
       {"https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx", "www.sefaz.rs.gov.br/nfce/consulta"}},
      {"SC",
       {"https://sat.sef.sc.gov.br/nfce/consulta", "https://sat.sef.sc.gov.br/nfce/consulta"},
       {"https://hom.sat.sef.sc.gov.br/nfce/consulta",
        "https://hom.sat.sef.sc.gov.br/nfce/consulta"}},
      {"SE",
       {"http://www.nfce.se.gov.br/nfce/qrcode", "http://www.nfce.se.gov.br/nfce/consulta"},
       {"http://www.hom.nfe.se.gov.br/nfce/qrcode", "http://www.hom.nfe.se.gov.br/nfce/consulta"}},
      {"SP",
       {"https://www.nfce.fazenda.sp.gov.br/qrcode",
        "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"},
       {"https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode",
        "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"}},
      {"TO",
       {"http://www.sefaz.to.gov.br/nfce/qrcode", "www.sefaz.to.gov.br/nfce/consulta"},
       {"http://homologacao.sefaz.to.gov.br/nfce/qrcode",
        "http://homologacao.sefaz.to.gov.br/nfce/consulta.jsf"}},
      {"AM",
       {"https://sistemas.sefaz.am.gov.br/nfceweb/consultarNFCe.jsp",
        "www.sefaz.am.gov.br/nfce/consulta"},
       {"https://sistemas.sefaz.am.gov.br/nfceweb-hom/consultarNFCe.jsp",
        "www.sefaz.am.gov.br/nfce/consulta"}},
      {"BA",
       {"http://nfe.sefaz.ba.gov.br/servicos/nfce/qrcode.aspx",
        "http://www.sefaz.ba.gov.br/nfce/consulta"},
       {"http://hnfe.sefaz.ba.gov.br/servicos/nfce/qrcode.aspx",
        "http://hinternet.sefaz.ba.gov.br/nfce/consulta"}},
      {"CE",
       {"http://nfce.sefaz.ce.gov.br/pages/ShowNFCe.html", "www.sefaz.ce.gov.br/nfce/consulta"},
       {"http://nfceh.sefaz.ce.gov.br/pages/ShowNFCe.html", "www.sefaz.ce.gov.br/nfce/consulta"}},
      {"GO",
       {"https://nfeweb.sefaz.go.gov.br/nfeweb/sites/nfce/danfeNFCe",
        "www.sefaz.go.gov.br/nfce/consulta"},
       {"https://nfewebhomolog.sefaz.go.gov.br/nfeweb/sites/nfce/danfeNFCe",
        "www.nfce.go.gov.br/post/ver/214413/consulta-nfc-e-homologacao"}},
      {"MA",
       {"http://www.nfce.sefaz.ma.gov.br/portal/consultarNFCe.jsp",
        "www.sefaz.ma.gov.br/nfce/consulta"},
       {"http://www.hom.nfce.sefaz.ma.gov.br/portal/consultarNFCe.jsp",
        "www.sefaz.ma.gov.br/nfce/consulta"}},
      {"MS",
       {"http://www.dfe.ms.gov.br/nfce/qrcode", "http://www.dfe.ms.gov.br/nfce/consulta"},
       {"http://www.dfe.ms.gov.br/nfce/qrcode", "http://www.dfe.ms.gov.br/nfce/consulta"}},
      {"MT",
       {"http://www.sefaz.mt.gov.br/nfce/consultanfce",
        "http://www.sefaz.mt.gov.br/nfce/consultanfce"},
       {"http://homologacao.sefaz.mt.gov.br/nfce/consultanfce",
        "http://homologacao.sefaz.mt.gov.br/nfce/consultanfce"}},
      {"PA",
       {"https://appnfc.sefa.pa.gov.br/portal/view/consultas/nfce/nfceForm.seam",
        "www.sefa.pa.gov.br/nfce/consulta"},
       {"https://appnfc.sefa.pa.gov.br/portal-homologacao/view/consultas/nfce/nfceForm.seam",
        "www.sefa.pa.gov.br/nfce/consulta"}},
      {"PE",
       {"http://nfce.sefaz.pe.gov.br/nfce/consulta", "nfce.sefaz.pe.gov.br/nfce/consulta"},
       {"http://nfcehomolog.sefaz.pe.gov.br/nfce/consulta", "nfce.sefaz.pe.gov.br/nfce/consulta"}},
      {"PI",
       {"http://www.sefaz.pi.gov.br/nfce/qrcode", "www.sefaz.pi.gov.br/nfce/consulta"},
       {"http://www.sefaz.pi.gov.br/nfce/qrcode", "www.sefaz.pi.gov.br/nfce/consulta"}},
      {"PR",
       {"http://www.fazenda.pr.gov.br/nfce/qrcode", "http://www.fazenda.pr.gov.br/nfce/consulta"},
       {"http://www.fazenda.pr.gov.br/nfce/qrcode", "http://www.fazenda.pr.gov.br/nfce/consulta"}},
  };
  return *tabela;
}

}  // namespace

NfceUrl NfceGetQrCodeUrl(std::string_view tp_amb, std::string_view uf) {
  // Must come before the lookup: the choice below takes whatever is not "1" as homologação, so "3"
  // would otherwise get those addresses.
  if (tp_amb != "1" && tp_amb != "2") return {};
  for (const Entrada& e : Tabela()) {
    // Compares the characters, not the pointers, and is case-sensitive: "sp" finds no row.
    if (uf == e.uf) return tp_amb == "1" ? e.producao : e.homologacao;
  }
  return {};
}

std::string Sha1Hexadecimal(std::string_view text) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  // The length is given explicitly because the 20 digest bytes may include zeros, which would cut
  // short a view built from a C string.
  return Hex(std::string_view(reinterpret_cast<char*>(md), sizeof md));
}

// The key decides the form: its emission type chooses between the offline and online parameters,
// and its UF code chooses the address. The day, the value and the digest are used only by the
// offline form, so callers with an online key may pass empty ones.
std::pair<std::string, std::string> NfceGeraQrCode(std::string_view chave, std::string_view dig_val,
                                                   std::string_view csc, int id,
                                                   std::string_view tp_amb, double v_nf,
                                                   const types::Time& dh_emi) {
  auto info = dfeutil::GetChaveInfo(chave);
  if (!info.ok()) return {};
  // An environment or UF outside the table leaves both addresses empty without stopping the work:
  // the parameters and hash are still built, and the QR text then starts at "?p=".
  NfceUrl url = NfceGetQrCodeUrl(tp_amb, dfeutil::GetUF(info->CUF));
  // Done before the parameters are laid out, so that the printed text and the hashed text both
  // carry 1.
  if (id == 0) id = 1;
  std::string parametros;
  if (info->TpEmis == "9") {
    // Two digits of the day alone, taken in the emission's own zone: 2026-03-03T23:30:00-03:00
    // gives "03", although it is already the 4th in UTC.
    std::string dia = absl::StrFormat("%02d", dh_emi.Day().day());
    // Two decimals even for whole amounts: 7 becomes "7.00" and 12.5 becomes "12.50".
    std::string valor = absl::StrFormat("%.2f", v_nf);
    // The order of the fields is part of the format and enters the hash. `dig_val` is hex-encoded
    // as the base64 text it is, not decoded first, so its 28 characters become 56 digits.
    parametros = absl::StrCat(std::string(chave), "|2|", std::string(tp_amb), "|", dia, "|", valor,
                              "|", Hex(dig_val), "|", id);
  } else {
    parametros = absl::StrCat(std::string(chave), "|2|", std::string(tp_amb), "|", id);
  }
  // The CSC follows the last parameter with no separator. The hash covers `parametros` alone,
  // without the address or "?p=", so a change to the layout above changes the hash as well.
  std::string hash = Sha1Hexadecimal(parametros + std::string(csc));
  return {absl::StrCat(url.qrCodeUrl, "?p=", parametros, "|", hash), url.sefazUrl};
}

namespace {

// The group from the note's values as its XML writes them.
absl::StatusOr<std::string> GrupoQrCode(std::string_view csc, int id, std::string_view id_attr,
                                        std::string digest, std::string tp_amb,
                                        std::string_view v_nf_text, std::string_view dh_emi_text) {
  // Drops the three-character prefix of the Id, so "NFe3526..." leaves the key "3526...". An Id of
  // three characters or fewer leaves an empty key instead of making substr throw.
  std::string chave(id_attr.size() > 3 ? id_attr.substr(3) : "");
  double v_nf = 0;
  // An empty value counts as 0, but text that is not a number is refused whichever form the key
  // selects, because this check runs before the key is looked at.
  if (!v_nf_text.empty() && !absl::SimpleAtod(ToAbsl(v_nf_text), &v_nf)) {
    return Errorf("XML inválido: vNF \"%s\" não é um número", v_nf_text);
  }
  types::Time dh_emi;
  // With no date, `dh_emi` keeps its default value; a date that does not parse is an error.
  if (!dh_emi_text.empty()) {
    auto t = types::ParseRFC3339(dh_emi_text);
    if (!t) return Errorf("XML inválido: dhEmi \"%s\" não é uma data", dh_emi_text);
    dh_emi = *t;
  }
  // A key that does not split yields two empty strings here, not an error, so the group below is
  // still written, with both elements empty.
  auto [qr, url_chave] = NfceGeraQrCode(chave, digest, csc, id, tp_amb, v_nf, dh_emi);
  return absl::StrCat("<infNFeSupl><qrCode>", qr, "</qrCode><urlChave>", url_chave,
                      "</urlChave></infNFeSupl>");
}

}  // namespace

// The digest comes from the `Signature` beside `infNFe`, the other fields from inside `infNFe`.
// The note therefore has to be signed before this call, as the offline form prints the digest.
absl::StatusOr<std::string> NfceGrupoQrCode(std::string_view csc, int id, xmlNode* nfe) {
  xmlNode* inf = dfeutil::ChildElement(nfe, "infNFe");
  return GrupoQrCode(
      csc, id, dfeutil::AttributeText(inf, "Id"),
      dfeutil::ElementText(dfeutil::ChildPath(nfe, "Signature/SignedInfo/Reference/DigestValue")),
      dfeutil::ElementText(dfeutil::ChildPath(inf, "ide/tpAmb")),
      dfeutil::ElementText(dfeutil::ChildPath(inf, "total/ICMSTot/vNF")),
      dfeutil::ElementText(dfeutil::ChildPath(inf, "ide/dhEmi")));
}

// `id_inf_nfe` is the whole Id attribute with its prefix, not the bare key, because GrupoQrCode
// removes the first three characters. The paths are relative to `infNFe`, as in the function
// above.
absl::StatusOr<std::string> NfceGrupoQrCodeDoTexto(std::string_view csc, int id,
                                                   std::string_view inf_nfe,
                                                   std::string_view id_inf_nfe,
                                                   std::string_view digest) {
  return GrupoQrCode(csc, id, id_inf_nfe, std::string(digest),
                     dfeutil::TextoNoCaminho(inf_nfe, "ide/tpAmb"),
                     dfeutil::TextoNoCaminho(inf_nfe, "total/ICMSTot/vNF"),
                     dfeutil::TextoNoCaminho(inf_nfe, "ide/dhEmi"));
}

// Reads the values from the parsed tree but edits the original text. Writing the tree out again
// could change bytes under the signature, while splicing keeps every input byte as it was.
absl::StatusOr<std::string> NfceAddQrCodeXml(std::string_view csc, int id, std::string_view xml) {
  auto doc = dfeutil::ParseXml(xml);
  if (!doc.ok()) return doc.status();
  xmlNode* lote = xmlDocGetRootElement(doc->get());
  std::string out;
  // Offset in `xml` up to which the input has already been copied to `out`.
  size_t copiado = 0;
  // Walks the direct children of the root only, so an `NFe` nested deeper gets no group. Text
  // nodes and other elements, such as `idLote`, are passed over.
  for (xmlNode* nfe = lote != nullptr ? lote->children : nullptr; nfe != nullptr; nfe = nfe->next) {
    if (nfe->type != XML_ELEMENT_NODE ||
        std::string_view(reinterpret_cast<const char*>(nfe->name)) != "NFe") {
      continue;
    }
    auto grupo = NfceGrupoQrCode(csc, id, nfe);
    // One bad note fails the whole lote; what was already gathered in `out` is discarded.
    if (!grupo.ok()) return grupo.status();
    // Tree and text are matched by order: the search resumes where the last copy ended, so the
    // second `NFe` gets the second closing tag.
    size_t fecha = xml.find("</infNFe>", copiado);
    if (fecha == std::string_view::npos) return Error("XML inválido: </infNFe> não encontrado");
    // The tag is 9 characters long, so a tag found at 300 moves the cut to 309, just past its ">".
    fecha += 9;
    out.append(xml.substr(copiado, fecha - copiado));
    out.append(*grupo);
    copiado = fecha;
  }
  // Copies what follows the last group, such as the signature and the closing tags. With no `NFe`
  // child, `copiado` is still 0 and the input comes back unchanged.
  out.append(xml.substr(copiado));
  return out;
}

std::string NfceQrCodeConsulta(std::string_view chave, std::string_view csc, int id,
                               std::string_view tp_amb) {
  // Stricter than NfceGeraQrCode, which would take id 0 as 1: here a missing identifier means no
  // QR code.
  if (chave.empty() || csc.empty() || id == 0) return "";
  auto info = dfeutil::GetChaveInfo(chave);
  // An offline key is refused because its form needs the day, value and digest, which this
  // function does not receive.
  if (!info.ok() || info->TpEmis == "9") return "";
  // The empty digest, zero value and default time are placeholders that the online branch does not
  // read.
  return NfceGeraQrCode(chave, "", csc, id, tp_amb, 0, types::Time()).first;
}

}  // namespace dv::dfecomponent
