// The terminal's screen: a desktop window on the local URL with a tray icon.
//
// Start-up talks to the screen only through this interface, so a desktop
// window can be added without touching it. This build has no desktop layer:
// the terminal runs without a window and serves only the API.
#pragma once

#include <memory>
#include <string>

namespace dv::pdv {

class Tela {
 public:
  virtual ~Tela() = default;
  // Builds and runs the window on url; returns when the window application
  // has quit (or failed, which it logs as "erro na tela do PDV").
  virtual void Executa(const std::string& url) = 0;
  // Shows, restores and focuses the window.
  virtual void Mostra() = 0;
  // Quits the window application; callable from any thread.
  virtual void Encerra() = 0;
};

// True when there is no graphical session to show a window in (no desktop
// layer in this build, no display, or started by the service manager).
bool SemSessaoGrafica();

// The desktop window, or nullptr when this build or session has none.
std::unique_ptr<Tela> NovaTela();

}  // namespace dv::pdv
