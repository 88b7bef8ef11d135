// What an edition gives the note service of the rest of the system, and the
// one wiring both editions build a note instance's dependencies with: the
// company configuration, the numbering, the people registry (the
// person-type filter of the lists, the recipient found by CPF/CNPJ, return
// notes) and the catalogue (products, categories, tax rules, NCM) that the
// items take their fiscal data from.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/dfe/nfe/consultas.h"
#include "apps/dfe/nfe/service.h"
#include "apps/person/tipos.h"
#include "base/ligacao.h"
#include "models/token_interno.h"

namespace dv::nfe {

struct ClientesDaNota {
  std::function<absl::StatusOr<::config::Config>(const Context&)> config;
  std::shared_ptr<sequencial::SequencialServiceClient> sequencial;
  // The people registry's list, in the request's organisation.
  person::ListaPessoas pessoas;
  // Return notes: a person by id (none when there is none) and a new
  // recipient registered.
  std::function<absl::StatusOr<std::optional<::person::Person>>(const Context&, std::string_view)>
      pessoaPorId;
  std::function<absl::StatusOr<::person::Person>(const Context&, const ::person::Person&)>
      criaPessoa;
  // Registers the recipient of a note written without one of the registry.
  std::function<absl::Status(const Context&, const ::nfe::Nfe&)> cadastraDestinatario;
  // Products (and their update), categories, tax rules and NCM records.
  ClientesDeCadastro cadastros;
  // The API's public address, read at each use.
  std::function<std::string()> apiHost;
  models::TokenInterno tokenInterno;
};

// What an instance is built with: its dependencies and the people look-ups
// of its store (whose `crud`, the note store, the caller sets).
struct LigacaoDaNota {
  Dependencias deps;
  Dao2 dao;
};

// Every client of `c` given, or left out by the calling edition in
// `nao_aqui` with its reason; anything else fails with the names (the
// program must not start). The person-type filter turns "pessoaTipo" into
// the recipient's id ("pessoa.id") through the people list, which also
// finds a recipient by CPF/CNPJ. Not declared: `tokenInterno`, a setting.
absl::StatusOr<LigacaoDaNota> Liga(ClientesDaNota c, const NaoAqui& nao_aqui);

}  // namespace dv::nfe
