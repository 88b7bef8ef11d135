#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"

namespace dv::dfeutil {

ConfiguracaoSefaz ConfiguracaoSefazDe(const config::ConfigModel& cfg) {
  return {cfg.Env(), cfg.Text("dfe.sefaz.host"), cfg.TextList("dfe.sefaz.ca_files")};
}

}  // namespace dv::dfeutil
