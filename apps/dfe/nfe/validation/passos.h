// The rules in the forms the note service and the emission take them.
//
// Wiring into the note service's slots:
//   passos.Validate = dv::nfe::ValidateDoServico;
//   passos.RequerPagamento = dv::nfe::RequerPagamentoGrpc;
//   passos.ChaveValida = dv::dfeutil::ValidaChaveDeAcesso;
#pragma once

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"

namespace dv::nfe {

// `Validate` over a copy of the note (the item rules fill empty tax groups,
// which the caller's note must not get), with a collector of its own.
std::vector<std::string> ValidateDoServico(const ::nfe::Nfe& nota, const ::config::Config* cfg,
                                           bool itens);

// Before a note takes a number: `Validate` with items, then, when it passed,
// `ValidateEnvioNota` on the same collector. Invalid argument
// "VALIDATION_ERROR: m1| m2" with each message as a detail, or OK.
absl::Status ValidaAntesDeNumerar(const Context& ctx, const ::config::Config* cfg,
                                  ::nfe::Nfe& nota);

}  // namespace dv::nfe
