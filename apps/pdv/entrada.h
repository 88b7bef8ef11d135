// The program's entry: configuration, instance probe, start-up, then the
// window or, without a graphical session, the API alone until a stop signal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/pdv/tela.h"

namespace dv::pdv {

// Runs the program with the build's desktop window (none: API only); the
// result is the process's exit status.
int Main(FabricaDeTela fabrica);

// Whether this program already answers at base_url (the single-instance
// probe over the data folder cfg configures); an error means another program
// answers there.
absl::StatusOr<bool> JaEmExecucao(const std::string& base_url, const config::ConfigModel& cfg);
// After a restart: up to 50 probes 200 ms apart until the old copy is gone.
void AguardaPortaLivre(const std::string& base_url, const config::ConfigModel& cfg);
// Starts a new copy with PDV_REINICIO=1 and shuts this one down.
void Reinicia();
// Starts program with args (argv[0] is program) in a session of its own with
// no signals blocked, without waiting for it: it outlives this process.
// Returns 0 or the error number of posix_spawn.
int IniciaDestacado(const std::string& program, const std::vector<std::string>& args,
                    char* const envp[]);
void Shutdown();

}  // namespace dv::pdv
