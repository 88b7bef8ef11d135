// The program's settings an exchange with the tax authority needs, given to
// the client record when it is built.
#pragma once

#include <string>
#include <vector>

#include "apps/app/config/config.h"

namespace dv::dfeutil {

struct ConfiguracaoSefaz {
  // The program's environment ("env"): only "prod" may talk to the
  // authority's production environment.
  std::string ambiente;
  // "dfe.sefaz.host": when set, replaces the host of every address.
  std::string host;
  // "dfe.sefaz.ca_files": PEM files trusted beside the system's roots.
  std::vector<std::string> raizes;
};

ConfiguracaoSefaz ConfiguracaoSefazDe(const config::ConfigModel& cfg);

// The PEM files of the certificate authorities a supplier's note must chain
// to: "dfe.entrada.ca_files" (`proprios` true), else those of
// "dfe.sefaz.ca_files".
std::vector<std::string> ArquivosDasAutoridadesDaEntrada(const config::ConfigModel& cfg,
                                                         bool* proprios = nullptr);

}  // namespace dv::dfeutil
