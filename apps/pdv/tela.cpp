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
  if (!Vazia("INVOCATION_ID")) return true;  // started by the service manager
  return Vazia("DISPLAY") && Vazia("WAYLAND_DISPLAY");
}

}  // namespace dv::pdv
