#include "apps/dfe/dfecomponent/sefaz/consultas.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/destino_resposta.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/webservice.h"
#include "apps/dfe/dfecomponent/sefaz/modelos.h"
#include "date/date.h"
#include "nlohmann/json.hpp"

namespace dv::dfecomponent {

absl::Status NFeCancelamento(const ClienteDfe& cliente, eventos::EventoNFe& evento,
                             std::string_view mod, eventos::RetEnvEvento& ret) {
  ret = eventos::RetEnvEvento();
  eventos::InfEvento& inf = evento.InfEvento;
  inf.COrgao = cliente.Service.CUF;
  inf.TpAmb = cliente.Service.TpAmb;
  evento.IdLote = 1;
  inf.NSeqEvento = 1;
  if (inf.DhEvento.IsZero()) inf.DhEvento = date::NowSaoPaulo();
  if (inf.DetEvento.ChNFeRef.empty()) {
    inf.TpEvento = "110111";
    inf.DetEvento.DescEvento = "Cancelamento";
  } else {
    inf.TpEvento = "110112";
    inf.DetEvento.DescEvento = "Cancelamento por substituicao";
  }
  inf.Id = absl::StrCat("ID", inf.TpEvento, inf.ChNFe, "01");
  auto xml = modelos::Renderiza("templates/nfe/NfeEvento.xml", tpl::ToValue(evento));
  if (!xml.ok()) return xml.status();
  auto assinado = cliente.Service.AssinaXml(*xml, "infEvento");
  if (!assinado.ok()) return assinado.status();
  dfeutil::RespostaSoap r =
      cliente.Service.EnviarSefaz(Background(), *assinado, "RecepcaoEvento", mod, DestinoDe(ret));
  ret.XmlEnviado = r.Xml;
  ret.XmlRecebido = std::move(r.Xml);
  return r.Status;
}

absl::Status NFeConsultaProtocolo(const ClienteDfe& cliente, const Context& ctx,
                                  std::string_view chave, std::string_view mod,
                                  RetConsSitNFe& ret) {
  ret = RetConsSitNFe();
  auto xml = modelos::Renderiza(
      "templates/nfe/NfeConsultaProtocolo.xml",
      tpl::Value::Json(nlohmann::json{
          {"TpAmb", cliente.Service.TpAmb}, {"XServ", "CONSULTAR"}, {"ChNFe", chave}}));
  if (!xml.ok()) return xml.status();
  dfeutil::RespostaSoap r =
      cliente.Service.EnviarSefaz(ctx, *xml, "consSitNFe", mod, DestinoDe(ret));
  ret.Xml = std::move(r.Xml);
  return r.Status;
}

absl::Status NFeInutilizacao(const ClienteDfe& cliente, EnviInutilizacao& pedido,
                             RetInutilizacao& ret) {
  ret = RetInutilizacao();
  pedido.CUF = cliente.Service.CUF;
  if (pedido.Ano == 0)
    pedido.Ano = static_cast<int>(absl::ToCivilYear(absl::Now(), absl::LocalTimeZone()).year());
  if (pedido.Ano > 2000) pedido.Ano -= 2000;
  pedido.TpAmb = cliente.Service.TpAmb;
  pedido.Id = absl::StrFormat("ID%d%d%s%s%03d%09d%09d", pedido.CUF, pedido.Ano, pedido.CNPJ,
                              pedido.Mod, pedido.Serie, pedido.NNFIni, pedido.NNFFin);
  auto xml =
      modelos::Renderiza("templates/nfe/NfeInutilizacao.xml",
                         tpl::Value::Json(nlohmann::json{{"Id", pedido.Id},
                                                         {"TpAmb", pedido.TpAmb},
                                                         {"CUF", std::to_string(pedido.CUF)},
                                                         {"Ano", std::to_string(pedido.Ano)},
                                                         {"CNPJ", pedido.CNPJ},
                                                         {"Mod", pedido.Mod},
                                                         {"Serie", std::to_string(pedido.Serie)},
                                                         {"NNFIni", std::to_string(pedido.NNFIni)},
                                                         {"NNFFin", std::to_string(pedido.NNFFin)},
                                                         {"XJust", pedido.XJust}}));
  if (!xml.ok()) return xml.status();
  ret.XmlEnviado = *xml;
  auto assinado = cliente.Service.AssinaXml(*xml, "infInut");
  if (!assinado.ok()) return assinado.status();
  ret.XmlEnviado = *assinado;
  dfeutil::RespostaSoap r = cliente.Service.EnviarSefaz(Background(), *assinado, "NfeInutilizacao",
                                                        pedido.Mod, DestinoDe(ret));
  ret.XmlRetornado = std::move(r.Xml);
  return r.Status;
}

absl::StatusOr<std::string> NFeMontaInutilizacaoProc(std::string_view xml_enviado,
                                                     std::string_view xml_retornado) {
  // Both texts go in unchanged: the request carries its signature.
  return R"(<procInutNFe versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe">)" +
         std::string(xml_enviado) + std::string(xml_retornado) + "</procInutNFe>";
}

absl::Status Consulta(const ConsStatServ& pedido, const dfeutil::HttpClient* cliente,
                      std::string_view host, std::string_view mod,
                      const std::vector<dfeutil::OpcaoRequisicao>& opcoes, RetConsStatServ& ret,
                      std::string& corpo) {
  ret = RetConsStatServ();
  corpo.clear();
  const bool mdfe = mod == "58";
  dfeutil::WebService ws =
      dfeutil::GetWebService(dfeutil::GetUF(pedido.CUF), pedido.TpAmb,
                             mdfe ? "MDFeStatusServico" : "NfeStatusServico", mod, false, host);
  auto xml = modelos::Renderiza(
      mdfe ? "templates/nfe/ConsStatServMDFe.xml" : "templates/nfe/ConsStatServ.xml",
      tpl::Value::Json(
          nlohmann::json{{"TpAmb", pedido.TpAmb}, {"CUF", std::to_string(pedido.CUF)}}));
  if (!xml.ok()) return xml.status();
  dfeutil::RespostaSoap r = dfeutil::SendRequest(Background(), *xml, cliente, opcoes, ws);
  if (!r.Status.ok()) return Wrap(r.Status, "Erro na comunicação com a Sefaz. Detalhes");
  corpo = std::move(r.Xml);
  if (absl::Status s = DecodeXml(corpo, ret); !s.ok()) {
    ret = RetConsStatServ();
    return Errorf("Erro na desserialização do arquivo XML: %s. Arquivo: %s", s.message(), corpo);
  }
  return absl::OkStatus();
}

absl::Status ConsultaStatServ(std::string_view uf, std::string_view mod, std::string_view tp_amb,
                              const dfeutil::HttpClient* cliente, std::string_view host,
                              const std::vector<dfeutil::OpcaoRequisicao>& opcoes,
                              RetConsStatServ& ret, std::string& corpo) {
  ConsStatServ pedido;
  pedido.TpAmb = std::string(tp_amb);
  pedido.CUF = dfeutil::GetcUF(uf);
  return Consulta(pedido, cliente, host, mod, opcoes, ret, corpo);
}

}  // namespace dv::dfecomponent
