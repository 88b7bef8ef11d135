// A document copied into a new open one, and a recurring contract renewed
// into its next cycle: the copy takes the header, people, lines and
// adjustments of its source, never its payments, notes, links or numbers.
//
// A renewal holds the source's record lock from the read to the write, and
// stores the new cycle and the source's link to it in one transaction: a
// source renewed once can never be renewed again, and never loses the link.
#pragma once

#include <optional>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "google/protobuf/timestamp.pb.h"

namespace dv::pedido {

// A contract with a recurrence renews into its next cycle when copied.
bool EhRenovacao(const ::pedido::Pedido& doc);

// The copy, built and stored (stock out first, then the create's hooks).
absl::StatusOr<::pedido::ClonePedidoResponse> Clone(Service& s, const Context& ctx,
                                                    const ::pedido::ClonePedidoRequest& req);
// The copy at the source's prices, nothing stored.
absl::StatusOr<::pedido::Pedido> BuildClone(Service& s, const Context& ctx,
                                            const ::pedido::Pedido& origem);
// The copy; with precosAtuais the catalogue's current prices (loans and
// rentals keep theirs).
absl::StatusOr<::pedido::Pedido> GetClone(Service& s, const Context& ctx,
                                          const ::config::Config& cfg,
                                          const ::pedido::Pedido& origem, bool precosAtuais);

// The contract block of the copy, one cycle on from the source's; none
// without a contract.
std::optional<::pedido::Contract> CloneContract(const ::pedido::Pedido& origem, absl::Time agora);
// The adjustments that bring the copy's lines to the contract's full value.
void RestauraValorDoPeriodoCheio(::pedido::Pedido* copia, const ::pedido::Pedido& origem);
// Goods already with the customer (loans, rentals) move no stock again, and
// a loan is not charged again; a loan keeps its serial.
void NormalizeItensCedidosParaRecorrencia(::pedido::Pedido* copia, const ::pedido::Pedido& origem);

// When the contract's chain began: its own start, else the oldest document
// of the same contract and customer, else the document's creation.
absl::StatusOr<google::protobuf::Timestamp> StartDateDaCadeia(Service& s, const Context& ctx,
                                                              const ::pedido::Pedido& doc);

}  // namespace dv::pedido
