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
#include "apps/dfe/nfe/nuvem.h"
#include "apps/dfe/nfe/registro_nuvem.h"
#include "apps/dfe/nfe/saltos.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// By trigger path. With the NFC-e's emission road also the runs that go to
// the authority: the contingency settling (with the NF-e's road, its notes
// left without an answer too) and the correction of the holes (`correcao`:
// the gap checker whose steps go through that road).
std::map<std::string, nfe::TrabalhoDeTodas> TrabalhosDasNotas(
    Ambiente& a, const nfe::InstanciasDeNotas& instancias,
    std::shared_ptr<const nfe::Verificacoes> verificacoes, const nfe::GeraPdf& geraPdf,
    const nfe::DependenciasDoPeriodo& periodo,
    std::shared_ptr<const nfe::ServicoNuvem> emissaoNfce = nullptr,
    std::shared_ptr<const nfe::Verificacoes> correcao = nullptr,
    std::shared_ptr<const nfe::ServicoNuvem> emissaoNfe = nullptr);

// The gap correction's steps over the NFC-e's emission road: the stored
// note sent again, its protocol asked by key, its number voided, the
// inconsistency record sent.
nfe::PassosDaCorrecao PassosPelaEmissao(std::shared_ptr<const nfe::ServicoNuvem> nfce);

}  // namespace dv::cloudhost
