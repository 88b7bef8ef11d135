#include "apps/dfe/dfecomponent/sefaz/manifestacao.h"

#include <zlib.h>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/destino_resposta.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "apps/dfe/dfecomponent/sefaz/modelos.h"
#include "base/strings.h"
#include "nlohmann/json.hpp"

namespace dv::dfecomponent {
namespace {

absl::Status Manifesta(const ClienteDfe& cliente, std::string_view tipo, std::string_view cnpj,
                       std::string_view chave, std::string_view justificativa,
                       eventos::RetEnvEvento& ret) {
  eventos::EventoNFe evento;
  evento.InfEvento.ChNFe = std::string(chave);
  evento.InfEvento.CNPJ = std::string(cnpj);
  evento.InfEvento.COrgao = 91;  // the national environment
  evento.InfEvento.DetEvento.XJust = std::string(justificativa);
  auto evento_cliente =
      eventos::NewService(cliente.Service.UF, cliente.Service.TpAmb, cliente.Service.Config);
  if (!evento_cliente.ok()) return evento_cliente.status();
  if (absl::Status s = evento_cliente->LoadCertificado(cliente.Service.CertificadoPath,
                                                       cliente.Service.CertificadoSenha);
      !s.ok())
    return s;
  return eventos::EnviaEvento(*evento_cliente, tipo, evento, "55", ret);
}

// Unpacked documents beyond this size are refused: the answer itself is
// capped at 20 MB, and a compressed document must not turn into gigabytes.
constexpr size_t kLimiteDocumento = size_t{20} << 20;

absl::StatusOr<std::string> Gunzip(const std::string& dados) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Error("zlib indisponível");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) break;
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kLimiteDocumento) {
      inflateEnd(&z);
      return Error("documento descompactado acima de 20 MB");
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated: keep what was read
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  const bool cabecalho_invalido = rc == Z_DATA_ERROR && z.total_out == 0;
  inflateEnd(&z);
  if (cabecalho_invalido) return Error("gzip: invalid header");
  return out;
}

absl::Status LeDistribuicao(std::string_view xml, NfeDistDFeInteresseResult& ret) {
  if (absl::Status s = DecodeXmlElemento(xml, "retDistDFeInt", ret.RetDistDFeInt); !s.ok())
    return s;
  // The general reader leaves out the elements' own text: take each docZip's
  // content in document order.
  auto doc = dfeutil::ParseXml(xml);
  if (!doc.ok()) return doc.status();
  xmlNode* lote = dfeutil::FindElement(xmlDocGetRootElement(doc->get()), "loteDistDFeInt");
  size_t i = 0;
  for (xmlNode* n = lote ? lote->children : nullptr; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE ||
        std::string_view(reinterpret_cast<const char*>(n->name)) != "docZip")
      continue;
    if (i < ret.RetDistDFeInt.LoteDistDFeInt.DocZip.size())
      ret.RetDistDFeInt.LoteDistDFeInt.DocZip[i++].Text = dfeutil::ElementText(n);
  }
  return absl::OkStatus();
}

absl::Status EnviaDistribuicao(const ClienteDfe& cliente, std::string_view cnpj,
                               std::string_view ult_nsu, std::string_view chave,
                               NfeDistDFeInteresseResult& ret) {
  ret = NfeDistDFeInteresseResult();
  nlohmann::json dados{{"TpAmb", cliente.Service.TpAmb},
                       {"CUFAutor", std::to_string(cliente.Service.CUF)},
                       {"CNPJ", cnpj},
                       {"DistNSU", {{"UltNSU", ult_nsu}}},
                       {"ConsChNFe", {{"ChNFe", chave}}}};
  auto xml = modelos::Renderiza("templates/nfe/NfeDistribuicaoDFe.xml",
                                tpl::Value::Json(std::move(dados)));
  if (!xml.ok()) return xml.status();
  ret.XmlEnviado = *xml;
  dfeutil::DestinoDaResposta destino;
  destino.Decodifica = [&ret](std::string_view resposta) { return LeDistribuicao(resposta, ret); };
  dfeutil::RespostaSoap r =
      cliente.Service.EnviarSefaz(Background(), *xml, "NFeDistribuicaoDFe", "55", destino);
  ret.XmlRecebido = std::move(r.Xml);
  if (!r.Status.ok()) return r.Status;
  for (DocZip& doc : ret.RetDistDFeInt.LoteDistDFeInt.DocZip) {
    if (absl::Status s = AbreDocZip(doc); !s.ok()) return s;
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status NFeManifestacaoCienciaOperacao(const ClienteDfe& cliente, std::string_view cnpj,
                                            std::string_view chave, eventos::RetEnvEvento& ret) {
  return Manifesta(cliente, "210210", cnpj, chave, "", ret);
}

absl::Status NFeManifestacaoConfirmacao(const ClienteDfe& cliente, std::string_view cnpj,
                                        std::string_view chave, eventos::RetEnvEvento& ret) {
  return Manifesta(cliente, "210200", cnpj, chave, "", ret);
}

absl::Status NFeManifestacaoDesconhecimento(const ClienteDfe& cliente, std::string_view cnpj,
                                            std::string_view chave, eventos::RetEnvEvento& ret) {
  return Manifesta(cliente, "210220", cnpj, chave, "", ret);
}

absl::Status NFeManifestacaoOperacaoNaoRealizada(const ClienteDfe& cliente, std::string_view cnpj,
                                                 std::string_view chave,
                                                 std::string_view justificativa,
                                                 eventos::RetEnvEvento& ret) {
  return Manifesta(cliente, "210240", cnpj, chave, justificativa, ret);
}

absl::Status NFeDownloadConsultaNotas(const ClienteDfe& cliente, std::string_view cnpj,
                                      int64_t ult_nsu, NfeDistDFeInteresseResult& ret) {
  return EnviaDistribuicao(cliente, cnpj, absl::StrFormat("%015d", ult_nsu), "", ret);
}

absl::Status NFeDownload(const ClienteDfe& cliente, std::string_view cnpj, std::string_view chave,
                         NfeDistDFeInteresseResult& ret) {
  return EnviaDistribuicao(cliente, cnpj, "", chave, ret);
}

absl::Status AbreDocZip(DocZip& doc) {
  std::string texto;
  for (char c : doc.Text)
    if (c != '\r' && c != '\n') texto += c;
  std::string compactado;
  if (!absl::Base64Unescape(ToAbsl(texto), &compactado) || texto.size() % 4 != 0)
    return Errorf("erro ao decodificar o XML para base64 %s", "illegal base64 data");
  auto xml = Gunzip(compactado);
  if (!xml.ok()) return Errorf("erro ao tentar ler com gzip  %s", xml.status().message());
  doc.Xml = std::move(*xml);
  if (absl::StartsWith(doc.Schema, "resNFe")) {
    if (absl::Status s = DecodeXml(doc.Xml, doc.ResNFe); !s.ok())
      return Errorf("erro ao tentar fazer unMarshal da nota resumida para a estrutura ResNFe %s",
                    s.message());
  } else if (absl::StartsWith(doc.Schema, "resEvento")) {
    if (absl::Status s = DecodeXml(doc.Xml, doc.ResEvento); !s.ok())
      return Errorf(
          "erro ao tentar fazer unMarshal do evento resumido para a estrutura ResEvento %s",
          s.message());
  } else if (absl::StartsWith(doc.Schema, "procEventoNFe")) {
    if (absl::Status s = DecodeXml(doc.Xml, doc.ProcEventoNFe); !s.ok())
      return Errorf("erro ao tentar fazer unMarshal do evento para a estrutura ProcEventoNFe %s",
                    s.message());
    const eventos::InfEvento& ev = doc.ProcEventoNFe.Evento.InfEvento;
    const eventos::InfEventoRetorno& rv = doc.ProcEventoNFe.RetEvento.InfEvento;
    doc.ResEvento.ChNFe = ev.ChNFe;
    doc.ResEvento.TpEvento = ev.TpEvento;
    doc.ResEvento.NSeqEvento = ev.NSeqEvento;
    doc.ResEvento.DhEvento = ev.DhEvento;
    doc.ResEvento.XJust = ev.DetEvento.XJust;
    doc.ResEvento.XEvento = rv.XEvento;
    doc.ResEvento.DhRecbto = rv.DhRegEvento;
    doc.ResEvento.NProt = rv.NProt;
  }
  return absl::OkStatus();
}

}  // namespace dv::dfecomponent
