#include "apps/pdv/tela.h"

#include <cstdlib>

namespace dv::pdv {
namespace {

bool Vazia(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0';
}

}  // namespace

bool SemSessaoGrafica() {
  // No desktop layer is linked into this build; the checks below are what a
  // build with one would also ask.
  constexpr bool kTemCamadaDesktop = false;
  if (!kTemCamadaDesktop) return true;
  if (!Vazia("INVOCATION_ID")) return true;  // started by the service manager
  return Vazia("DISPLAY") && Vazia("WAYLAND_DISPLAY");
}

std::unique_ptr<Tela> NovaTela() { return nullptr; }

}  // namespace dv::pdv
