// The import's steps on the persons and the reference data the titles name.
//
// Until the people registry and the reference-data services are wired into
// the titles' service, the steps keep what the titles carry: a person id
// given is taken as registered, no person is offered, and the charts of
// accounts, cost centres and payment methods are not looked up.
#include <set>
#include <string>
#include <vector>

#include "apps/financeiro/contas/service.h"

namespace dv::contas {

absl::StatusOr<std::set<std::string>> ServicoContas::PessoasCadastradas(
    const Context&, const std::vector<::contas::Contas>& titulos) const {
  std::set<std::string> ids;
  for (const auto& t : titulos)
    if (!t.pessoa_id().empty()) ids.insert(t.pessoa_id());
  return ids;
}

void ServicoContas::ImportacaoSetPerson(const ::contas::Contas&, CandidatasAPessoa&) const {}

absl::Status ServicoContas::ImportacaoGravaPessoa(const Context&, bool,
                                                  const CandidatasAPessoa&) const {
  return absl::OkStatus();
}

absl::Status ServicoContas::ImportacaoVinculaIdsPessoas(const Context&, bool,
                                                        std::vector<::contas::Contas>&,
                                                        const CandidatasAPessoa&,
                                                        const std::set<std::string>&) const {
  return absl::OkStatus();
}

void ServicoContas::SincronizaPlanoContas(const Context&, std::vector<::contas::Contas>&) const {}
void ServicoContas::SincronizaCentroCusto(const Context&, std::vector<::contas::Contas>&) const {}
void ServicoContas::SincronizaFormaPagamento(const Context&, std::vector<::contas::Contas>&) const {
}

}  // namespace dv::contas
