// The persons a title import names: which ids already point to registered
// persons, which persons are offered to the people registry (tagged as
// customers of receivables or vendors of payables), and how the titles are
// linked to the stored persons afterwards. Every call reaches the registry
// of the request's organisation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/financeiro/contas/service.h"
#include "apps/person/person.pb.h"
#include "base/context.h"

namespace dv::contas {

inline constexpr char kFalhaAoConferirPessoas[] = "falha ao conferir as pessoas das contas: ";
inline constexpr char kFalhaAoCadastrarPessoas[] = "falha ao cadastrar as pessoas da importação: ";
inline constexpr char kTagCliente[] = "customer";
inline constexpr char kTagFornecedor[] = "vendor";

// The ids of stored persons that the titles name.
using PessoasRegistradas = absl::flat_hash_set<std::string>;
// The persons offered to the registry in one import, by document (letters
// and digits in upper case) or by name (upper case, single blanks, no
// accents), as the titles hold them after their input parser.
using CandidatosDePessoa = std::map<std::string, ::person::Person>;

// The registered ids among the titles' `pessoaId`s (one query); a failure
// is an internal error.
absl::StatusOr<PessoasRegistradas> PessoasCadastradas(const Context& ctx,
                                                      PessoasDaImportacaoClient& pessoas,
                                                      const std::vector<::contas::Contas>& titulos);

// Adds the title's person and reference person to the candidates, the last
// one added tagged by the title's kind.
void ImportacaoSetPerson(const ::contas::Contas& titulo, CandidatosDePessoa& candidatos);

// Offers the candidates to the registry's import (nothing when `grava` is
// off or there are none). Its business-rule and permission errors come back
// as they are; any other becomes an internal error.
absl::Status ImportacaoGravaPessoa(const Context& ctx, PessoasDaImportacaoClient& pessoas,
                                   bool grava, const CandidatosDePessoa& candidatos);

// Links the titles to the stored persons of the candidates' documents and
// names (one query each): `pessoaId` of titles whose id is not registered,
// and `pessoaReferenciaId`. A failed query is logged and links nothing.
void ImportacaoVinculaIdsPessoas(const Context& ctx, PessoasDaImportacaoClient& pessoas, bool grava,
                                 std::vector<::contas::Contas>& titulos,
                                 const CandidatosDePessoa& candidatos,
                                 const PessoasRegistradas& registradas);

}  // namespace dv::contas
