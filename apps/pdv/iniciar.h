// Start-up: turns the loaded configuration into a running terminal.
//
// The package apps/pdv is the terminal itself: this start-up, the local login
// and the local services over the one SQLite file (`*_local.h`), the screens'
// realtime channel (realtime/canal.h), self-update (atualizacao.h), the client-terminal
// mode (cliente_do_principal.h) and the origin a main terminal vouches for
// (origem_do_caixa.h). Only backend/ includes it.
#pragma once

#include <functional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/config/config.h"
#include "base/context.h"
#include "base/versao.h"

namespace dv::pdv {

// The program's version text.
inline constexpr const char* kVersao = kVersaoDoPrograma;

// Value of security.jwt.token in the example configuration; replaced by a
// random secret on the first start.
inline constexpr char kSegredoDeExemplo[] = "gere-uma-chave-nova-e-secreta";

struct Iniciado {
  std::string url;              // "http://localhost:" + HTTP port
  std::function<void()> parar;  // stops the loops and closes the database
};

// What the entry point does for the services that end the program: restart
// it, and shut it down for an installer. Unset: the program does neither.
struct CicloDoPrograma {
  std::function<void()> reinicia;
  std::function<void()> encerra;
};

// Checks the configuration cfg, prepares secrets (written into cfg) and the
// data folder, opens the database, builds and starts the services, handing
// each the settings it needs. Services run in their own threads; the
// returned stop function ends them.
absl::StatusOr<Iniciado> Iniciar(const Context& ctx, config::ConfigModel& cfg,
                                 const CicloDoPrograma& ciclo);

// Steps of Iniciar, exposed for tests.
absl::Status ConfereConfiguracao(const config::ConfigModel& cfg);
absl::Status EnsureSessionSecret(config::ConfigModel& cfg);
absl::Status EnsureInternalToken(config::ConfigModel& cfg);
absl::StatusOr<std::string> PastaDeDados(const config::ConfigModel& cfg);

// A period in whole seconds from an environment variable (tests shorten
// the terminal's loops), else the default.
absl::Duration IntervaloDoAmbiente(const char* variavel, absl::Duration padrao);

// Ports with the terminal's defaults for empty settings.
std::string PortaGrpc(const config::ConfigModel& cfg);
std::string PortaHttp(const config::ConfigModel& cfg);

}  // namespace dv::pdv
