// What a billing does to its documents before any message goes out: the
// fiscal notes of the contract instalments whose notes go out with their
// billing are started, and the late charges of the overdue instalments are
// added to the documents in memory, so the messages show them.
#pragma once

#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {
class Service;
}

namespace dv::pedido::cobranca {

inline constexpr char kSemEmissaoDeNotas[] =
    "a emissão de notas não está ligada ao serviço de vendas";

// Reads again the contract instalments among docs and starts, in the
// background, the notes of the active ones that issue them with their
// billing. Without the notes' part such an instalment refuses the billing
// (FAILED_PRECONDITION kSemEmissaoDeNotas) before any note starts.
absl::Status EmiteNotasDaCobranca(const Context& ctx, Service& s,
                                  const std::vector<::pedido::Pedido>& docs);

// EmiteNotasDaCobranca, then the late charges as of agora on docs.
absl::Status PreparaDocumentosDaCobranca(const Context& ctx, Service& s,
                                         std::vector<::pedido::Pedido>& docs, absl::Time agora);

}  // namespace dv::pedido::cobranca
