#include "apps/financeiro/contas/leitura_ia.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace dv::contas {
namespace {

std::string Pagador(const DocumentoIa& d) { return d.pagador; }
std::string Beneficiario(const DocumentoIa& d) { return d.beneficiario; }

// The due date as (seconds, nanoseconds) since 1970; zero when absent.
std::pair<int64_t, int32_t> Vencimento(const ::contas::Contas* t) {
  if (t == nullptr || !t->has_vencimento()) return {0, 0};
  return {t->vencimento().seconds(), t->vencimento().nanos()};
}

}  // namespace

SeletorDeContraparte SeletorDaContraparte(::contas::Tipo tipo) {
  return tipo == ::contas::TIPO_RECEBER ? &Pagador : &Beneficiario;
}

bool VemAntesNaPlanilha(const ::contas::Contas* a, const ::contas::Contas* b) {
  return Vencimento(a) < Vencimento(b);
}

void OrdenaPlanilha(std::vector<::contas::Contas>& titulos) {
  std::stable_sort(titulos.begin(), titulos.end(),
                   [](const ::contas::Contas& a, const ::contas::Contas& b) {
                     return VemAntesNaPlanilha(&a, &b);
                   });
}

}  // namespace dv::contas
