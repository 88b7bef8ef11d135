// The note runs over every organisation that the host's triggers and jobs
// start: the gap and inconsistency reports to the resellers and the monthly
// delivery to the accountants, over the host's organisations, company
// configurations, message service and report generator.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "apps/dfe/nfe/danfe_nuvem.h"
#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/dfe/nfe/registro_nuvem.h"
#include "apps/dfe/nfe/saltos.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// By trigger path.
std::map<std::string, nfe::TrabalhoDeTodas> TrabalhosDasNotas(
    Ambiente& a, const nfe::InstanciasDeNotas& instancias,
    std::shared_ptr<const nfe::Verificacoes> verificacoes, const nfe::GeraPdf& geraPdf,
    const nfe::DependenciasDoPeriodo& periodo);

}  // namespace dv::cloudhost
