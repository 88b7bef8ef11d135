// The client of the card-sale service, which this system does not contain:
// the forecourt holds one to link a card sale to the document it billed.
// Every operation answers "method <RPC> not implemented" unless a holder's
// implementation provides it.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/financeiro/vendacartao/venda_cartao.pb.h"
#include "base/context.h"

namespace dv::vendacartao {

class VendaCartaoServiceClient {
 public:
  virtual ~VendaCartaoServiceClient() = default;
  virtual absl::StatusOr<::vendacartao::GetVendaCartaoResponse> Get(
      const Context&, const ::vendacartao::GetVendaCartaoRequest&) {
    return Falta("Get");
  }
  virtual absl::StatusOr<::vendacartao::ListVendaCartaoResponse> List(
      const Context&, const ::vendacartao::ListVendaCartaoRequest&) {
    return Falta("List");
  }
  virtual absl::StatusOr<::vendacartao::ImportaResponse> Importa(
      const Context&, const ::vendacartao::ImportaRequest&) {
    return Falta("Importa");
  }
  virtual absl::StatusOr<::vendacartao::ConciliacaoResponse> Conciliacao(
      const Context&, const ::vendacartao::ConciliacaoRequest&) {
    return Falta("Conciliacao");
  }
  virtual absl::StatusOr<::vendacartao::AcertaResponse> Acerta(
      const Context&, const ::vendacartao::AcertaRequest&) {
    return Falta("Acerta");
  }
  virtual absl::StatusOr<::vendacartao::DesfazAcertoResponse> DesfazAcerto(
      const Context&, const ::vendacartao::DesfazAcertoRequest&) {
    return Falta("DesfazAcerto");
  }
  virtual absl::StatusOr<::vendacartao::WebhooksResponse> Webhooks(
      const Context&, const ::vendacartao::WebhooksRequest&) {
    return Falta("Webhooks");
  }
  virtual absl::StatusOr<::vendacartao::VinculaResponse> Vincula(
      const Context&, const ::vendacartao::VinculaRequest&) {
    return Falta("Vincula");
  }

 private:
  static absl::Status Falta(const char* rpc) {
    return absl::UnimplementedError(std::string("method ") + rpc + " not implemented");
  }
};

}  // namespace dv::vendacartao
