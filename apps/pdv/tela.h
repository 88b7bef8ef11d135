// The terminal's screen: a desktop window on the local URL with a tray icon.
//
// Start-up talks to the screen only through this interface. The desktop
// layer is chosen by the program's build (the GTK window where its packages
// were found); without one, or without a graphical session, the terminal
// serves only the API.
#pragma once

#include <functional>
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

// True when there is no graphical session to show a window in: no display,
// or started by the service manager.
bool SemSessaoGrafica();

// Makes the desktop window; nullptr when the toolkit finds no usable display.
using FabricaDeTela = std::function<std::unique_ptr<Tela>()>;

// How a window reports its failures ("erro na tela do PDV") to the program.
using ErroDaTela = void (*)(const char* mensagem);

}  // namespace dv::pdv
