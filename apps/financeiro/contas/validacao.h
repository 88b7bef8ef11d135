// The field rules of a title and of a payment added to it. Every rule runs
// and adds its message to the collector: the caller refuses the operation
// once, with all of them.
#pragma once

#include <string>
#include <vector>

#include "absl/time/time.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "validation/validation.h"

namespace dv::contas {

// The user id of payments the jobs make: accepted where a user id is asked.
inline constexpr char kUsuarioDoSistema[] = "SYSTEM";

// The title's rules, in order.
void ValidateFields(validation::Validation& v, const ::contas::Contas& t);
// What no rule above bounds: amounts that are numbers (not NaN nor
// infinite) and at most kMaximoDeParcelas instalments.
inline constexpr int kMaximoDeParcelas = 1000;
void ValidaLimites(validation::Validation& v, const ::contas::Contas& t);
// Both rule sets above on a title with the debt it is stored for: every
// message in one invalid-argument error.
absl::Status ValidaConta(const Context& ctx, const ::contas::Contas& t);
// The rules of `p` against the title as stored, at `agora`; all the
// collector's messages.
std::vector<std::string> ValidateAddPagamento(validation::Validation& v,
                                              const ::contas::Contas& armazenada,
                                              const ::contas::Pagamento& p, absl::Time agora);

}  // namespace dv::contas
