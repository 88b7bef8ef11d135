// Dorvesta: the point-of-sale terminal. Takes no arguments.
#include "apps/pdv/entrada.h"

#ifdef DV_TELA_GTK
#include <dlfcn.h>

#include <filesystem>

#include "base/log.h"

namespace {

void ErroNaTela(const char* mensagem) {
  dv::log::Error("erro na tela do PDV", {dv::log::Err(mensagem)});
}

// The GTK window with its tray, from the module beside the program
// (tela_gtk.cpp). Loaded only when a window is shown: its toolkit would add
// some 40 MB to the resident memory of every terminal. Never unloaded: GTK
// cannot be.
std::unique_ptr<dv::pdv::Tela> TelaDoModulo() {
  std::error_code ec;
  const auto pasta = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) {
    ErroNaTela(("programa sem pasta conhecida: " + ec.message()).c_str());
    return nullptr;
  }
  const std::string modulo = (pasta / "dorvesta_tela.so").string();
  void* aberto = ::dlopen(modulo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (aberto == nullptr) {
    ErroNaTela(::dlerror());
    return nullptr;
  }
  using Nova = dv::pdv::Tela* (*)(dv::pdv::ErroDaTela);
  auto nova = reinterpret_cast<Nova>(::dlsym(aberto, "dv_nova_tela_gtk"));
  if (nova == nullptr) {
    ErroNaTela(("módulo da janela sem a sua entrada: " + modulo).c_str());
    return nullptr;
  }
  return std::unique_ptr<dv::pdv::Tela>(nova(&ErroNaTela));
}

}  // namespace

int main() { return dv::pdv::Main(TelaDoModulo); }
#else
int main() { return dv::pdv::Main(nullptr); }
#endif
