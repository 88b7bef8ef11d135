#include "apps/dfe/nfe/validation/passos.h"

#include "apps/dfe/nfe/validation/validation.h"

namespace dv::nfe {

std::vector<std::string> ValidateDoServico(const ::nfe::Nfe& nota, const ::config::Config* cfg,
                                           bool itens) {
  ::nfe::Nfe copia = nota;
  auto v = Validation::NewWithContext(Context());
  return Validate(v, cfg, copia, itens);
}

absl::Status ValidaAntesDeNumerar(const Context& ctx, const ::config::Config* cfg,
                                  ::nfe::Nfe& nota) {
  auto v = Validation::NewWithContext(ctx);
  std::vector<std::string> msgs = Validate(v, cfg, nota, true);
  if (msgs.empty()) msgs = ValidateEnvioNota(ctx, v, cfg, nota);
  if (msgs.empty()) return absl::OkStatus();
  for (const auto& m : msgs) v.AddMessage("%s", {m});
  return v.InvalidArgument("VALIDATION_ERROR");
}

}  // namespace dv::nfe
