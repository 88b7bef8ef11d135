// The customer's receipt of a sales document: when and by whom the goods
// were received. A user confirms inside the application (terminal and
// cloud); the customer confirms on a public page, which only the cloud
// edition serves (the terminal answers its routes with kSemOrganizacoes).
// The first confirmation stays: each one takes the document's lock, reads
// it again and writes only the receipt, so two at once keep the first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kConfirmacaoSemIds[] = "orgId e id sao obrigatorios";
inline constexpr char kConfirmacaoSemDocumento[] = "Documento nao encontrado";
// Who confirmed on the public page when neither a name nor the customer's is known.
inline constexpr char kConfirmadorPadrao[] = "CLIENTE";

// A receipt counts once its time is set; one stored without it is replaced.
bool RecebimentoConfirmado(const ::pedido::Pedido& doc);

// Under the document's lock, read again: stores `novo` as its receipt unless
// one is already confirmed. The document as it stands after (the stored
// one when already confirmed); NotFound(ausente) when the store lacks it.
// A write failure is Internal(falhaAoGravar + its text).
absl::StatusOr<::pedido::Pedido> GravaConfirmacao(Service& s, const Context& ctx,
                                                  const std::string& id,
                                                  const ::pedido::ConfirmationOrderReceipt& novo,
                                                  const std::string& ausente,
                                                  const std::string& falhaAoGravar);

absl::StatusOr<::pedido::ConfirmOrderReceiptResponse> ConfirmOrderReceipt(
    Service& s, const Context& ctx, const ::pedido::ConfirmOrderReceiptRequest& req);

// ConfirmOrderReceipt and the terminal's refusals of the two public routes
// on the service's table.
absl::Status RegistraConfirmacaoDeRecebimento(const std::shared_ptr<Service>& s,
                                              api::MethodTable& table, const std::string& svc);

// ---- the public page (cloud edition) ----

struct DependenciasDaConfirmacao {
  // The organisation by id, for its name on the summary; none, or a failure:
  // the summary goes without it.
  std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)> empresa =
      nullptr;
};

// The name recorded by a public confirmation: the one given, else the
// customer's as stored, else kConfirmadorPadrao.
std::string NomeDoConfirmador(std::string_view dado, const ::pedido::Pedido& doc);

absl::StatusOr<::pedido::GetPublicConfirmReceiptResponse> GetPublicConfirmReceipt(
    Service& s, const DependenciasDaConfirmacao& d, const Context& ctx,
    const ::pedido::GetPublicConfirmReceiptRequest& req);
absl::StatusOr<::pedido::ConfirmPublicOrderReceiptResponse> ConfirmPublicOrderReceipt(
    Service& s, const Context& ctx, const ::pedido::ConfirmPublicOrderReceiptRequest& req);

// Both public operations, in place of the terminal's refusals.
MontaParte ParteDaConfirmacaoPublica(std::shared_ptr<const DependenciasDaConfirmacao> d);

}  // namespace dv::pedido
