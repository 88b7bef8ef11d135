/*
 * Moves the store handle and options into the generic typed engine, bound to the payment messages
 * and `kPaymentMethodService`, and returns its result unchanged.
 */
#include "pb/apps/vendas/formapagamento/formapagamento_server.h"

namespace dv::formapagamento {

absl::StatusOr<PaymentMethodServer> NewPaymentMethodServer(std::shared_ptr<dao::Crud> dao,
                                                           crud::Options options) {
  return crud::NewTypedServer<PaymentMethodTipos>(kPaymentMethodService, std::move(dao),
                                                  std::move(options));
}

}  // namespace dv::formapagamento
