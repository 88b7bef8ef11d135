#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"

namespace dv::dfeutil {

ConfiguracaoSefaz ConfiguracaoSefazDe(const config::ConfigModel& cfg) {
  return {cfg.Env(), cfg.Text("dfe.sefaz.host"), cfg.TextList("dfe.sefaz.ca_files")};
}

std::vector<std::string> ArquivosDasAutoridadesDaEntrada(const config::ConfigModel& cfg,
                                                         bool* proprios) {
  auto arquivos = cfg.TextList("dfe.entrada.ca_files");
  if (proprios != nullptr) *proprios = !arquivos.empty();
  if (arquivos.empty()) arquivos = cfg.TextList("dfe.sefaz.ca_files");
  return arquivos;
}

}  // namespace dv::dfeutil
