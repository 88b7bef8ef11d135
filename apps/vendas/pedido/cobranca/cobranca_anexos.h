// What a billing e-mail carries besides its text: the documents printed in
// the layouts a billing plan names, and the bank slips of the documents paid
// by slip (the issuer gives each slip's address, the PDF is downloaded from
// it and attached whole, never cut).
//
//   FontesDosBoletos fontes{formas, receber, checkout, baixa};
//   auto metodos = FormasDeBoleto(ctx, *fontes.formas);
//   auto boletos = BoletosDaCobranca(ctx, fontes, docs, *metodos);
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "base/context.h"
#include "models/token_interno.h"
#include "pb/apps/financeiro/contas/contas_client.h"

namespace dv::requests {
class Client;
}

namespace dv::pedido::cobranca {

// The largest slip PDF a billing e-mail carries.
inline constexpr size_t kLimiteDoPdfDoBoleto = 10 * 1024 * 1024;
inline constexpr char kPdfDoBoletoGrande[] = "o PDF do boleto passa de 10 MB";
inline constexpr char kBancoSemPdf[] =
    "o banco desta forma de pagamento não devolve o PDF do boleto";
inline constexpr char kBoletoNaoEPdf[] = "o endereço do boleto não devolveu um PDF";
inline constexpr char kSemCheckoutDeBoleto[] =
    "o serviço de pagamentos online não está ligado à cobrança";
inline constexpr char kSemBaixaDoBoleto[] = "o download do PDF do boleto não está configurado";

// A slip's address → its PDF bytes.
using BaixaPdfBoleto =
    std::function<absl::StatusOr<std::string>(const Context&, const std::string& url)>;
// The checkout service's registration of a slip for a sales document.
using CheckoutBoleto = std::function<absl::StatusOr<::checkout::CheckoutBoletoResponse>(
    const Context&, const ::checkout::CheckoutBoletoRequest&)>;
// The documents (ids in order) printed in a layout; the print's data.
using ImprimeNoLayout = std::function<absl::StatusOr<std::string>(
    const Context&, const std::vector<std::string>& ids, const std::string& modelo)>;
// A print's data made a PDF in its layout.
using GeraPdfDoLayout = std::function<absl::StatusOr<std::string>(
    const Context&, const std::string& modelo, const std::string& dados)>;

// The downloader over client (whose time-out bounds each download): only
// http(s) addresses, status 200, a body that starts with "%PDF" and is at
// most kLimiteDoPdfDoBoleto long.
BaixaPdfBoleto BaixadorDoBoleto(std::shared_ptr<const requests::Client> client);

// Where the slips come from; a missing piece fails the slip that needs it.
struct FontesDosBoletos {
  std::shared_ptr<PaymentMethodClient> formas = nullptr;
  // Receivables: GeraBoleto of the receivables service.
  std::shared_ptr<contas::ContasReceberServiceClient> receber = nullptr;
  // Any other document: the checkout service.
  CheckoutBoleto checkout = nullptr;
  BaixaPdfBoleto baixa = nullptr;
  models::TokenInterno tokenInterno = {};
};

// The ids of the bank-slip methods connected to an issuer.
absl::StatusOr<std::set<std::string>> FormasDeBoleto(const Context& ctx,
                                                     PaymentMethodClient& formas);
// The slip's address of a document through the method: a receivable's
// GeraBoleto, the checkout for any other document.
absl::StatusOr<std::string> UrlDoBoleto(const Context& ctx, const FontesDosBoletos& fontes,
                                        const ::pedido::Pedido& doc, const std::string& forma_id);
// "boleto-<numero>.pdf" of each document paid by exactly one online method
// that is in metodos, in document order; the first failure ends the call.
absl::StatusOr<std::vector<AnexoDoEnvio>> BoletosDaCobranca(
    const Context& ctx, const FontesDosBoletos& fontes, const std::vector<::pedido::Pedido>& docs,
    const std::set<std::string>& metodos);

// The documents printed as PDFs in the layouts of chaves, in order. Keys are
// layouts, except on receivables, whose reports are no longer offered.
absl::StatusOr<std::vector<AnexoDoEnvio>> AnexosDaCobranca(
    const Context& ctx, const std::vector<::pedido::Pedido>& docs,
    const std::vector<std::string>& chaves, const ImprimeNoLayout& imprime,
    const GeraPdfDoLayout& gera_pdf);

}  // namespace dv::pedido::cobranca
