// The public page of a sales document, opened by a signed link without a
// login: the document's view with its PDF, the customer's view recorded on
// a quote (once a day), and the customer's answer to a quote, which moves it
// along its follow-up stages. Cloud edition only: the terminal answers both
// routes with kSemOrganizacoes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/org/org.pb.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relacionamento/nuvem/link_publico.h"
#include "apps/vendas/pedido/relatorios/impressao.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::requests {
class Client;
}

namespace dv::pedido {

// A notice to the quote's seller.
struct AvisoAoVendedor {
  std::string tipoDeEvento, modulo, origemId, acaoUrl, acaoRotulo, titulo, corpo;
};

struct DependenciasDoDocumentoPublico {
  ChavesDoLink chaves = {};
  // The company of a link by its id (NotFound when there is none).
  std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)> empresa =
      nullptr;
  // The report generator the document's PDF comes from.
  report::GeradorDeRelatorios gerador = nullptr;
  // How the document prints (the link block is never added to this print).
  OpcoesDaImpressao impressao = {};
  // Publishes a notice to the seller; none: the notice is logged and dropped.
  std::function<void(const Context&, const AvisoAoVendedor&)> avisa = nullptr;
};

// ---- the texts and checks of the view and of the answer ----

// Products first, then services, each in the document's order.
std::vector<::pedido::ItemDocumentoPublico> ItensDocumentoPublico(const ::pedido::Pedido& doc);
// The company's phone in its WhatsApp form; empty under 10 digits.
std::string WhatsappDaEmpresa(const ::org::Org& empresa);
// A quote still open ("PENDENTE") or refused ("RECUSADO").
bool AceitaResposta(const ::pedido::Pedido& doc);
// "R$ 1.234,50 · vale até dd/mm/yyyy".
std::string ResumoDoOrcamento(const ::pedido::Pedido& doc);
// The answer's problems, in order (empty: valid).
std::vector<std::string> ValidaRespostaCliente(const ::pedido::RespostaClienteInfo& r);
// Same kind, name, message and option.
bool MesmaResposta(const ::pedido::RespostaClienteInfo& a, const ::pedido::RespostaClienteInfo& b);
std::string DescricaoResposta(const ::pedido::Pedido& doc, const ::pedido::RespostaClienteInfo& r);
std::string TituloAvisoResposta(const ::pedido::Pedido& doc,
                                const ::pedido::RespostaClienteInfo& r);
std::string CorpoAvisoResposta(const ::pedido::Pedido& doc, const ::pedido::RespostaClienteInfo& r);
// The stage code an answer moves the quote to; empty for none.
std::string EtapaDaResposta(::pedido::RespostaCliente r);

// The customer opened the quote's page (ctx of its company): one type-9
// entry a day at most, under the document's lock; failures are logged.
void RegistraVisualizacao(Service& s, const DependenciasDoDocumentoPublico& d, const Context& ctx,
                          const std::string& pedidoId, absl::Time agora);

absl::StatusOr<::pedido::GetPublicDocumentoResponse> GetPublicDocumento(
    Service& s, const DependenciasDoDocumentoPublico& d, const Context& ctx,
    const ::pedido::GetPublicDocumentoRequest& req);
// Under the document's lock from the read to the write: of two answers at
// once the second sees the first (and a repeat within 120 s answers it).
absl::StatusOr<::pedido::RespondPublicDocumentoResponse> RespondPublicDocumento(
    Service& s, const DependenciasDoDocumentoPublico& d, const Context& ctx,
    const ::pedido::RespondPublicDocumentoRequest& req);

// Both operations on the service's table, in place of the terminal's
// refusals.
MontaParte ParteDoDocumentoPublico(std::shared_ptr<const DependenciasDoDocumentoPublico> d);

// ---- the report generator and the print of a sending ----

// The generator's HTTP binding: POST <base>/api/reports/generate. No base:
// every call fails.
report::GeradorDeRelatorios GeradorPorHttp(std::shared_ptr<const requests::Client> cliente,
                                           std::string base);

// The print of a document and its PDF, as the sending attaches it. Bound to
// its service once that is built (until then every call refuses).
class ImpressaoDaNuvem : public ImpressaoDoPedido {
 public:
  ImpressaoDaNuvem(OpcoesDaImpressao opcoes, report::GeradorDeRelatorios gerador)
      : opcoes_(std::move(opcoes)), gerador_(std::move(gerador)) {}
  void Liga(std::weak_ptr<Service> s) { servico_ = std::move(s); }
  absl::StatusOr<std::string> Imprime(const Context& ctx, const ::pedido::Pedido& doc) override;
  // The documents (ids in order) in the layout modelo, with the public
  // document link; the print's data.
  absl::StatusOr<std::string> ImprimeNoLayout(const Context& ctx,
                                              const std::vector<std::string>& ids,
                                              const std::string& modelo);
  absl::StatusOr<std::string> GeraPdf(const Context& ctx, const std::string& relatorio,
                                      const std::string& dados) override;

 private:
  OpcoesDaImpressao opcoes_;
  report::GeradorDeRelatorios gerador_;
  std::weak_ptr<Service> servico_;
};

}  // namespace dv::pedido
