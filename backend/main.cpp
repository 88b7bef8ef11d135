// Dorvesta: the point-of-sale terminal. Takes no arguments.
#include "apps/pdv/entrada.h"

#ifdef DV_TELA_GTK
namespace dv::pdv {
// The GTK window with its tray (tela_gtk.cpp).
std::unique_ptr<Tela> NovaTelaGtk();
}  // namespace dv::pdv

int main() { return dv::pdv::Main(dv::pdv::NovaTelaGtk); }
#else
int main() { return dv::pdv::Main(nullptr); }
#endif
