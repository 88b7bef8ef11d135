// Checks that run on payments before anything is recorded or posted: the
// payment method exists, is usable on this terminal and charges by the sale's
// price table, and a payment on the customer's account fits the customer's
// available credit. Each answers a status and changes nothing; whatever must
// be read (payment methods, the customer's credit) is passed in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"

namespace dv::pedido {

// Payment kinds that put the amount on the customer's account.
inline const std::vector<std::string>& TiposCrediario() {
  static const std::vector<std::string> tipos = {"BOLETO", "CHEQUE", "CREDIARIO"};
  return tipos;
}

// Non-empty payment-method ids of the payments, in order, repeats kept.
std::vector<std::string> IdsDasFormas(const Pagamentos& pagamentos);
FormasPorId IndexaFormasPorId(const std::vector<::PaymentMethod::PaymentMethod>& formas);

// InvalidArgument "Forma de pagamento %s não encontrada" for the first payment
// whose method is not among `formas`, instead of dropping it silently.
absl::Status ValidaFormasEncontradas(const Pagamentos& pagamentos, const FormasPorId& formas);

// The terminal has no store-credit service: a payment by store-credit letter
// (by its own kind or its method's) is refused before anything is posted.
absl::Status RecusaCartaCredito(const Pagamentos& pagamentos, const FormasPorId& formas);

// Online payments are recorded only by the payment confirmation (internal calls).
absl::Status RecusaPagamentoOnlineDeFora(bool chamadaInterna, const Pagamentos& pagamentos);

// Label of a price-table code in the messages: "a prazo", "atacado", "à vista".
std::string RotuloTabelaPreco(std::string_view codigo);

// The first method that charges by another table than the sale's, or null. A
// sale on a price table of its own (a record id) accepts every method.
const ::PaymentMethod::PaymentMethod* FormaForaDaTabela(
    std::string_view tabelaPreco, const std::vector<::PaymentMethod::PaymentMethod>& formas);

// Ids of the methods the price-table check lists: those of the sale's live
// payments, then those of the new ones.
std::vector<std::string> IdsParaTabela(const ::pedido::Pedido& doc, const Pagamentos& novos);

// FailedPrecondition when a listed method (in `formas`' order, as listed for
// IdsParaTabela) charges by another table than the sale's.
absl::Status ValidaTabelaDasFormas(const ::pedido::Pedido& doc,
                                   const std::vector<::PaymentMethod::PaymentMethod>& formas);

absl::Status ErroFormaSemCliente(std::string_view formaNome);
absl::Status ErroCreditoInsuficiente(double creditoDisponivel, double valor,
                                     std::string_view formaNome);

// Reads the customer's available credit; called at most once per check.
using LeCreditoDisponivel = std::function<absl::StatusOr<double>()>;

// The available credit from the people registry's answer: its error unchanged;
// no person (or one without id) is InvalidArgument "Cliente não encontrado";
// a person without a customer block has none.
absl::StatusOr<double> CreditoDoCliente(const absl::StatusOr<::person::GetResponse>& resposta);

// The methods that put a payment on the customer's account, by id.
FormasPorId FormasDeCrediario(const FormasPorId& formas);

// Every non-online payment by a customer-account method needs the sale's
// customer and, unless the company or the method waives it, a credit of at
// least its value (each payment against the whole credit). Sync uploads pass.
absl::Status ValidaCrediario(bool naoVerificaLimiteCreditoDaEmpresa, const ::pedido::Pedido& doc,
                             const Pagamentos& pagamentos, const FormasPorId& formas,
                             bool requisicaoDeSincronizacao,
                             const LeCreditoDisponivel& creditoDisponivel);

}  // namespace dv::pedido
