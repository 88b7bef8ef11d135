#include "apps/dfe/dfecomponent/sefaz/autorizacao.h"

#include "apps/dfe/dfecomponent/destino_resposta.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/sefaz/modelos.h"
#include "nlohmann/json.hpp"

namespace dv::dfecomponent {

absl::StatusOr<ClienteDfe> NewService(std::string_view uf, std::string_view tp_amb,
                                      dfeutil::ConfiguracaoSefaz config) {
  if (absl::Status s = dfeutil::ValidaAmbienteProducao(tp_amb == "1", config.ambiente); !s.ok())
    return s;
  ClienteDfe c;
  c.Service.Config = std::move(config);
  c.Service.UF = std::string(uf);
  c.Service.TpAmb = std::string(tp_amb);
  c.Service.CUF = dfeutil::GetcUF(uf);
  return c;
}

absl::Status NFeEnviaLote(const ClienteDfe& cliente, const Context& ctx, std::string_view id_lote,
                          int ind_sinc, std::vector<NFe>& notas, RetEnviNFe& ret) {
  ret = RetEnviNFe();
  if (notas.empty()) return absl::InvalidArgumentError("lote sem notas para enviar");
  auto lote = NFeGeraXmlLote(cliente, id_lote, ind_sinc, notas);
  if (!lote.ok()) return lote.status();
  absl::Status enviado =
      NFeEnviaXmlAutorizacao(cliente, ctx, *lote, notas.front().InfNFe.Ide.Mod.String(), ret);
  if (!enviado.ok()) return enviado;
  notas.front().Xml = *lote;
  ret.LoteEnviado = EnviNfe{std::string(id_lote), ind_sinc, notas};
  return absl::OkStatus();
}

absl::Status NFeEnviaXmlAutorizacao(const ClienteDfe& cliente, const Context& ctx,
                                    std::string_view xml, std::string_view mod, RetEnviNFe& ret) {
  ret = RetEnviNFe();
  dfeutil::RespostaSoap r =
      cliente.Service.EnviarSefaz(ctx, xml, "NfeAutorizacao", mod, DestinoDe(ret));
  ret.XmlEnviado = std::move(r.Xml);
  return r.Status;
}

absl::Status NFeConsultaRecibo(const ClienteDfe& cliente, std::string_view nrec,
                               RetConsReciNFe& ret) {
  ret = RetConsReciNFe();
  auto xml = modelos::Renderiza(
      "templates/nfe/NfeConsultaRecibo.xml",
      tpl::Value::Json(nlohmann::json{{"TpAmb", cliente.Service.TpAmb}, {"NRec", nrec}}));
  if (!xml.ok()) return xml.status();
  return cliente.Service.EnviarSefaz(Background(), *xml, "NfeRetAutorizacao", "55", DestinoDe(ret))
      .Status;
}

}  // namespace dv::dfecomponent
