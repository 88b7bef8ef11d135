// What an edition gives the note service of the rest of the system, and the
// one wiring both editions build a note instance's dependencies with: the
// company configuration, the numbering, the people registry (the
// person-type filter of the lists, the recipient found by CPF/CNPJ, return
// notes) and the catalogue (products, categories, tax rules, NCM) that the
// items take their fiscal data from; and the neighbours of the road to the
// authority (the bus, stock, people, AI, availability flags, rejection
// counts, releases), which only the cloud gives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/approval/approval.h"
#include "apps/dfe/nfe/consultas.h"
#include "apps/dfe/nfe/explicacao.h"
#include "apps/dfe/nfe/service.h"
#include "apps/person/tipos.h"
#include "base/ligacao.h"
#include "models/token_interno.h"

namespace dv::eventbus {
class Service;
}  // namespace dv::eventbus

namespace dv::nfe {

class SaudeDosServicos;
class ContadorDeRejeicoes;

// The neighbours of the road to the authority: what an authorisation, a
// cancellation or a rejection does to the rest of the system, and the shared
// state the emission reads. The terminal sends nothing and leaves them out.
struct ClientesDaEmissao {
  // The process's one event bus: the notes' updates and the NCM codes the
  // authority does not know.
  std::shared_ptr<eventbus::Service> barramento;
  // The stock movements of a note's items, into (entrada) or out of the stock.
  std::function<absl::Status(const Context&, const ::nfe::Nfe&, bool entrada)> movimentaEstoque;
  // The notes' recipients merged into the people registry.
  std::function<absl::Status(const Context&, const std::vector<::nfe::Nfe>&)> sincronizaPessoas;
  // The AI call of the rejection explanation.
  GeraExplicacao ia;
  // The availability flags' store and the repeated-rejection counts' cache,
  // shared by every process.
  std::shared_ptr<SaudeDosServicos> saude;
  std::shared_ptr<ContadorDeRejeicoes> rejeicoes;
  // The approved value of the release in force for (approval type, record
  // key), none without one; and the approval types entered into the
  // process's catalogue at start.
  std::function<absl::StatusOr<std::optional<double>>(const Context&, std::string_view tipo,
                                                      std::string_view chave)>
      liberacaoVigente;
  std::function<void(std::vector<approval::Type>)> registraLiberacoes;
};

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
  ClientesDaEmissao emissao;
};

// What an instance is built with: its dependencies and the people look-ups
// of its store (whose `crud`, the note store, the caller sets).
struct LigacaoDaNota {
  Dependencias deps;
  Dao2 dao;
  ClientesDaEmissao emissao;
};

// Every client of `c` given, or left out by the calling edition in
// `nao_aqui` with its reason; anything else fails with the names (the
// program must not start). The person-type filter turns "pessoaTipo" into
// the recipient's id ("pessoa.id") through the people list, which also
// finds a recipient by CPF/CNPJ. Not declared: `tokenInterno`, a setting.
absl::StatusOr<LigacaoDaNota> Liga(ClientesDaNota c, const NaoAqui& nao_aqui);

}  // namespace dv::nfe
