/*
 * Joins a signed note and its protocol into one nfeProc text, and reads such texts back into the
 * model. Both readers decode first and then pass the note to GeraChave, which writes the key, its
 * random number and its check digit back into the note. They differ in what they give it:
 * CarregaXml prefers the key in the Id, while NfeMontaProc empties the key so that it is composed
 * from the fields. Decoding errors are returned unchanged.
 */
#include "apps/dfe/dfecomponent/nfeproc.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/xml_decoder.h"
#include "base/errors.h"

namespace dv::dfecomponent {
namespace {

// The first "<nfeProc" up to the end of the first "</nfeProc>" after it.
std::string TrechoNfeProc(std::string_view xml) {
  const size_t ini = xml.find("<nfeProc");
  if (ini == std::string_view::npos) return "";
  constexpr std::string_view kFim = "</nfeProc>";
  const size_t fim = xml.find(kFim, ini);
  if (fim == std::string_view::npos) return "";
  return std::string(xml.substr(ini, fim + kFim.size() - ini));
}

// Rebuilds (or, with a key present, reads) the key, its number and check digit.
void GeraChave(NFe& nota) {
  auto& ide = nota.InfNFe.Ide;
  dfeutil::ChaveAcesso c;
  c.CUF = static_cast<int>(ide.CUF);
  c.DhEmi = ide.DhEmi;
  // An issuer without a CNPJ is identified by its CPF.
  c.CNPJ = nota.InfNFe.Emit.CNPJ.empty() ? nota.InfNFe.Emit.CPF : nota.InfNFe.Emit.CNPJ;
  c.Mod = ide.Mod.valor;
  c.Serie = static_cast<int>(ide.Serie);
  c.NNF = ide.NNF;
  c.TpEmis = ide.TpEmis.valor;
  c.CNF = ide.CNF;
  c.ChNFe = ide.ChNFe;
  dfeutil::NFeGeraChaveAcesso(c);
  ide.ChNFe = c.ChNFe;
  ide.CNF = c.CNF;
  ide.CDV = c.CDV;
}

}  // namespace

absl::StatusOr<std::string> NFeMontaNFeProc(std::string_view nota_xml,
                                            std::string_view protocolo_xml) {
  constexpr std::string_view kFim = "</NFe>";
  const size_t ini = nota_xml.rfind("<NFe");
  const size_t fim = nota_xml.rfind(kFim);
  // The order check also protects the unsigned subtraction below, which would wrap around if the
  // closing tag came before the opening one.
  if (ini == std::string_view::npos || fim == std::string_view::npos || fim < ini) {
    return Error("Erro ao converter nfeProc para o XML detalhes o texto não contém o elemento NFe");
  }
  std::string out = R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe">)";
  out += nota_xml.substr(ini, fim + kFim.size() - ini);
  out += protocolo_xml;
  out += "</nfeProc>";
  return out;
}

absl::StatusOr<NfeProc> CarregaXml(std::string_view xml) {
  NfeProc proc;
  std::string guardado;
  if (xml.find("<retConsNFeLog") != std::string_view::npos) {
    RetConsNFeLog ret;
    if (auto st = DecodeXml(xml, ret); !st.ok()) return st;
    // A note number of at least 1 tells a filled record from a default one, because decoding
    // leaves absent elements at zero. Otherwise the copy under NFeLog is taken, whatever it holds.
    proc = ret.NfeProc.NFe.InfNFe.Ide.NNF >= 1 ? std::move(ret.NfeProc)
                                               : std::move(ret.NFeLog.NfeProc);
    guardado = TrechoNfeProc(xml);
  } else if (xml.find("<retArquivoXML") != std::string_view::npos) {
    RetArquivoXML ret;
    if (auto st = DecodeXml(xml, ret); !st.ok()) return st;
    for (auto& p : ret.Proc) {
      if (p.NfeProc.NFe.InfNFe.Ide.NNF >= 1) {
        proc = std::move(p.NfeProc);
        break;
      }
    }
    guardado = TrechoNfeProc(xml);
  } else {
    if (auto st = DecodeXml(xml, proc); !st.ok()) return st;
    guardado = std::string(xml);
  }
  // Trimming must come before the prefix and length tests: " NFe" plus 44 characters and a space
  // would fail both. With another length, ide.ChNFe stays as decoded.
  std::string id = proc.NFe.InfNFe.Id;
  absl::StripAsciiWhitespace(&id);
  if (id.rfind("NFe", 0) == 0) id.erase(0, 3);
  if (id.size() == 44) proc.NFe.InfNFe.Ide.ChNFe = id;
  GeraChave(proc.NFe);
  proc.NFe.Xml = std::move(guardado);
  return proc;
}

void GeraDadosDanfe(NFe& nota) {
  auto& d = nota.InfNFe.Transp.DadosDanfe;
  for (const Vol& v : nota.InfNFe.Transp.Vol) {
    // Adds to what DadosDanfe already holds, so a second call on the same note would double the
    // totals and repeat the texts.
    d.QVol += v.QVol;
    d.PesoL += v.PesoL;
    d.PesoB += v.PesoB;
    d.NVol += v.NVol;
    d.Esp += v.Esp;
    d.Marca += v.Marca;
  }
}

absl::StatusOr<NfeProc> NfeMontaProc(std::string_view xml, std::string_view comprovante_tef,
                                     std::string_view logo_url) {
  NfeProc proc;
  // The root's NFe child: that of an nfeProc or of a one-note lote.
  if (auto st = DecodeXml(xml, proc); !st.ok()) return st;
  proc.NFe.InfNFe.Emit.LogoUrl = std::string(logo_url);
  for (char c : comprovante_tef) {
    if (c == '\n') {
      proc.ComprovanteTef += "<br>";
    } else {
      proc.ComprovanteTef += c;
    }
  }
  // With a key present GeraChave would read it instead of composing one, so it is cleared first;
  // the bar code then needs the finished key.
  proc.NFe.InfNFe.Ide.ChNFe.clear();
  GeraChave(proc.NFe);
  GeraDadosDanfe(proc.NFe);
  auto barra = dfeutil::NFeGeraCodigoBarra(proc.NFe.InfNFe.Ide.ChNFe);
  if (!barra.ok()) return barra.status();
  proc.NFe.InfNFe.Ide.CodigoBarra128c = *std::move(barra);
  return proc;
}

}  // namespace dv::dfecomponent
