/*
 * Turns an event record into a signed `envEvento` request and sends it. NewService builds the
 * client; EnviaEvento then completes the record, renders it through EnvEventoXml, signs the text
 * and sends it to the service that TipoDoEvento names. The caller's EventoNFe is changed on the
 * way, and RetEnvEvento collects what was sent and received.
 */
#include "apps/dfe/dfecomponent/eventos/eventos.h"

#include <map>

#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/destino_resposta.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/eventos/descricao.h"
#include "date/date.h"
#include "tpl/render.h"

const dv::file::EmbeddedFS& EventosTemplates();

namespace dv::eventos {

std::string InfEvento::DhEventoTexto() const {
  return DhEvento.Format("%Y-%m-%dT%H:%M:%S") + "-03:00";
}

namespace {
struct TipoConhecido {
  std::string_view tipo, descricao, servico;
};
constexpr TipoConhecido kTiposDeEvento[] = {
    {"110110", "Carta de Correcao", "RecepcaoEvento"},
    {"110111", "Cancelamento", "RecepcaoEvento"},
    {"110112", "Encerramento", "RecepcaoEvento"},
    {"210200", "Confirmacao da Operacao", "RecepcaoEventoManifesto"},
    {"210210", "Ciencia da Operacao", "RecepcaoEventoManifesto"},
    {"210220", "Desconhecimento da Operacao", "RecepcaoEventoManifesto"},
    {"210240", "Operacao nao Realizada", "RecepcaoEventoManifesto"},
};
}  // namespace

TipoDeEvento TipoDoEvento(std::string_view tp_evento) {
  for (const TipoConhecido& t : kTiposDeEvento) {
    if (t.tipo == tp_evento) return {std::string(t.descricao), std::string(t.servico)};
  }
  return TipoDeEvento{"", "RecepcaoEvento"};
}

absl::StatusOr<dfeutil::Service> NewService(std::string_view uf, std::string_view tp_amb,
                                            dfeutil::ConfiguracaoSefaz config) {
  // Checked before config is moved into the client below.
  if (absl::Status s = dfeutil::ValidaAmbienteProducao(tp_amb == "1", config.ambiente); !s.ok())
    return s;
  dfeutil::Service s;
  s.Config = std::move(config);
  s.UF = std::string(uf);
  s.TpAmb = std::string(tp_amb);
  s.CUF = dfeutil::GetcUF(uf);
  return s;
}

absl::StatusOr<std::string> EnvEventoXml(const EventoNFe& evento) {
  tpl::Rendered r = tpl::RenderTemplate(EventosTemplates(), "templates/NfeEvento.xml",
                                        tpl::ToValue(evento), FuncoesXml());
  if (!r.status.ok()) return r.status;
  return std::move(r.text);
}

absl::Status EnviaEvento(const dfeutil::Service& cliente, std::string_view tp_evento,
                         EventoNFe& evento, std::string_view mod, RetEnvEvento& ret) {
  InfEvento& inf = evento.InfEvento;
  // Only fields at their zero value are filled, so a record sent again keeps its first sequence
  // number and time.
  if (inf.COrgao == 0) inf.COrgao = cliente.CUF;
  if (inf.TpAmb.empty()) inf.TpAmb = cliente.TpAmb;
  if (inf.NSeqEvento == 0) inf.NSeqEvento = 1;
  if (inf.DhEvento.IsZero()) inf.DhEvento = date::NowSaoPaulo();
  evento.IdLote = 1;
  inf.TpEvento = std::string(tp_evento);
  TipoDeEvento tipo = TipoDoEvento(tp_evento);
  if (!tipo.Descricao.empty()) inf.DetEvento.DescEvento = tipo.Descricao;
  // Built last, from fields set above: type 110111 and sequence 1 give "ID110111", the key, then
  // "01".
  inf.Id = absl::StrFormat("ID%s%s%02d", inf.TpEvento, inf.ChNFe, inf.NSeqEvento);

  // Cleared before the first step that can fail, so no earlier answer survives an error.
  ret = RetEnvEvento();
  auto xml = EnvEventoXml(evento);
  if (!xml.ok()) return xml.status();
  auto assinado = cliente.AssinaXml(*xml, "infEvento");
  if (!assinado.ok()) return assinado.status();
  // Stored before sending: the signed text stays available when the transport fails.
  ret.XmlEnviado = *assinado;
  dfeutil::RespostaSoap r =
      cliente.EnviarSefaz(Background(), *assinado, tipo.Servico, mod, dfecomponent::DestinoDe(ret));
  // The answer text is kept even when r.Status is an error.
  ret.XmlRecebido = std::move(r.Xml);
  return r.Status;
}

}  // namespace dv::eventos
