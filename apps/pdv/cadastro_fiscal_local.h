// The counter's fiscal master data: taxation rules, NCM records and product
// categories read from the synced master-data cache, as the clients the
// note service fills its items' fiscal data with. Reads only: the terminal
// never changes these records.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/sync/device/master_data.h"
#include "base/context.h"

namespace dv::pdv {

class CadastroFiscalLocal {
 public:
  explicit CadastroFiscalLocal(std::shared_ptr<sync::MasterDataSync> cache)
      : cache_(std::move(cache)) {}

  // The rules whose ids are in the request's filter.
  absl::StatusOr<::tributacao::ListTributacaoResponse> ListaTributacoes(
      const Context& ctx, const ::tributacao::ListTributacaoRequest& r) const;
  // The records of the request's NCM codes; a code without a record is absent.
  absl::StatusOr<::ListNcmResponse> ListaNcms(const Context& ctx, const ::ListNcmRequest& r) const;
  // The categories whose ids are in the request's filter.
  absl::StatusOr<::ListCategoriaResponse> ListaCategorias(const Context& ctx,
                                                          const ::ListCategoriaRequest& r) const;

 private:
  std::shared_ptr<sync::MasterDataSync> cache_;
};

}  // namespace dv::pdv
