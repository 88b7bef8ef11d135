// The import's steps on the persons and the reference data the titles name,
// through the registries the service was built with. Without the people
// registry a person id given is taken as it is and no person is offered;
// without a registry of reference data its names are not looked up.
#include <set>
#include <string>
#include <vector>

#include "apps/financeiro/contas/importacao_cadastros.h"
#include "apps/financeiro/contas/importacao_pessoas.h"
#include "apps/financeiro/contas/service.h"

namespace dv::contas {

absl::StatusOr<std::set<std::string>> ServicoContas::PessoasCadastradas(
    const Context& ctx, const std::vector<::contas::Contas>& titulos) const {
  if (!d_.pessoasImportacao) {
    std::set<std::string> ids;
    for (const auto& t : titulos)
      if (!t.pessoa_id().empty()) ids.insert(t.pessoa_id());
    return ids;
  }
  auto registradas = contas::PessoasCadastradas(ctx, *d_.pessoasImportacao, titulos);
  if (!registradas.ok()) return registradas.status();
  return std::set<std::string>(registradas->begin(), registradas->end());
}

void ServicoContas::ImportacaoSetPerson(const ::contas::Contas& t,
                                        CandidatasAPessoa& candidatas) const {
  contas::ImportacaoSetPerson(t, candidatas);
}

absl::Status ServicoContas::ImportacaoGravaPessoa(const Context& ctx, bool grava,
                                                  const CandidatasAPessoa& candidatas) const {
  if (!d_.pessoasImportacao) return absl::OkStatus();
  return contas::ImportacaoGravaPessoa(ctx, *d_.pessoasImportacao, grava, candidatas);
}

absl::Status ServicoContas::ImportacaoVinculaIdsPessoas(
    const Context& ctx, bool grava, std::vector<::contas::Contas>& titulos,
    const CandidatasAPessoa& candidatas, const std::set<std::string>& cadastradas) const {
  if (!d_.pessoasImportacao) return absl::OkStatus();
  const PessoasRegistradas registradas(cadastradas.begin(), cadastradas.end());
  contas::ImportacaoVinculaIdsPessoas(ctx, *d_.pessoasImportacao, grava, titulos, candidatas,
                                      registradas);
  return absl::OkStatus();
}

void ServicoContas::SincronizaPlanoContas(const Context& ctx,
                                          std::vector<::contas::Contas>& titulos) const {
  if (d_.planoContas) contas::SincronizaPlanoContas(ctx, *d_.planoContas, titulos);
}

void ServicoContas::SincronizaCentroCusto(const Context& ctx,
                                          std::vector<::contas::Contas>& titulos) const {
  if (d_.centrosCusto) contas::SincronizaCentroCusto(ctx, *d_.centrosCusto, titulos);
}

void ServicoContas::SincronizaFormaPagamento(const Context& ctx,
                                             std::vector<::contas::Contas>& titulos) const {
  if (d_.formasPagamento) contas::SincronizaFormaPagamento(ctx, *d_.formasPagamento, titulos);
}

}  // namespace dv::contas
