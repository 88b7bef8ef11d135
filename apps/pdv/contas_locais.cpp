/*
 * Serves the finance clients of a sale from two file-local helpers, with no state kept between
 * calls. NaoDisponivel builds the refusal for operations the terminal does not offer, and Eco
 * builds the answer of both Create methods. Every response is made from the request alone or left
 * at its defaults, so calls may come in any order and none depends on an earlier one.
 */
#include "apps/pdv/contas_locais.h"

#include <string>

namespace dv::pdv {
namespace {

// The returned status converts to whichever StatusOr the caller declares, so one helper serves
// methods with different response types. Callers can tell this refusal by its Unimplemented code.
absl::Status NaoDisponivel(std::string_view operacao) {
  return absl::UnimplementedError(std::string("operação ") + std::string(operacao) +
                                  " de contas não disponível neste dispositivo");
}

::contas::CreateContasResponse Eco(const ::contas::CreateContasRequest& req) {
  ::contas::CreateContasResponse resp;
  // Calling mutable_contas() marks the field as present, so without this test a request with no
  // record would be answered with an empty one that looks real.
  if (req.has_contas()) *resp.mutable_contas() = req.contas();
  return resp;
}

}  // namespace

absl::StatusOr<::contas::CreateContasResponse> ContasReceberLocal::Create(
    const Context&, const ::contas::CreateContasRequest& req) {
  return Eco(req);
}
absl::StatusOr<::contas::UpdateContasResponse> ContasReceberLocal::Update(
    const Context&, const ::contas::UpdateContasRequest&) {
  return NaoDisponivel("Update");
}
absl::StatusOr<::contas::CancelarResponse> ContasReceberLocal::Cancelar(
    const Context&, const ::contas::CancelarRequest&) {
  // A default response is still an OK status: the cancel succeeds whatever the request names.
  return ::contas::CancelarResponse();
}
absl::StatusOr<::contas::ListContasResponse> ContasReceberLocal::List(
    const Context&, const ::contas::ListContasRequest&) {
  // The request's filters are not read; the result is an empty list, not a NotFound error.
  return ::contas::ListContasResponse();
}
absl::StatusOr<::contas::GeraBoletoResponse> ContasReceberLocal::GeraBoleto(
    const Context&, const ::contas::GeraBoletoRequest&) {
  return NaoDisponivel("GeraBoleto");
}

absl::StatusOr<::contas::CreateContasResponse> ContasPagarLocal::Create(
    const Context&, const ::contas::CreateContasRequest& req) {
  return Eco(req);
}
absl::StatusOr<::contas::CancelarResponse> ContasPagarLocal::Cancelar(
    const Context&, const ::contas::CancelarRequest&) {
  return ::contas::CancelarResponse();
}
absl::StatusOr<::contas::ListContasResponse> ContasPagarLocal::List(
    const Context&, const ::contas::ListContasRequest&) {
  return ::contas::ListContasResponse();
}

}  // namespace dv::pdv
