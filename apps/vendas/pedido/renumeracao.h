// Renumbering the documents of one kind from a chosen start. Only a store
// that renumbers in place (`DaoDePedidos`, the cloud's) allows it: the
// terminal's stores do not, and its service has no renumbering permission,
// so the terminal always refuses at the first check.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kRenumeracaoIndisponivel[] =
    "A renumeração não está disponível para este tipo de documento.";
inline constexpr char kRenumeracaoSemDaoDaNuvem[] = "A renumeração não está disponível no caixa.";

// What a cloud store of sales documents adds to `dao::Crud`.
class DaoDePedidos {
 public:
  virtual ~DaoDePedidos() = default;
  struct Renumerados {
    int32_t quantidade = 0;
    int32_t ultimo = 0;  // the last number given; meaningless when quantidade is 0
  };
  // Gives the organisation's documents of the stored kind code consecutive
  // numbers from inicio.
  virtual absl::StatusOr<Renumerados> Renumera(const Context& ctx, const std::string& org_id,
                                               const std::string& tipo, int32_t inicio) = 0;
};

absl::StatusOr<::pedido::RenumberResponse> Renumber(Service& s, const Context& ctx,
                                                    const ::pedido::RenumberRequest& req);

// Sets the named sequence's current value, creating the sequence when it
// does not exist yet.
absl::Status PosicionaSequencial(Service& s, const Context& ctx, const std::string& nome,
                                 int32_t valor);

}  // namespace dv::pedido
