#include "apps/dfe/nfe/validation/validation.h"

namespace dv::nfe {

void validateProduto(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota, ::nfe::ItemModel& item) {
  (void)v;
  (void)cfg;
  (void)nota;
  auto* imp = item.mutable_impostos();
  imp->mutable_icms();
  imp->mutable_ipi();
  imp->mutable_pis();
  imp->mutable_cofins();
}

}  // namespace dv::nfe
