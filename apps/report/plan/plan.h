// The catalogue of customer reports that report plans can send: each
// business service declares its report once, at start, with the function
// that lists the customers who have data in a period and the one that builds
// a customer's data. The service that runs the plans is the cloud's.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/person/person.pb.h"
#include "base/context.h"

namespace dv::report::plan {

struct Periodo {
  absl::Time inicio;
  absl::Time fim;
  std::string chave;
  std::string descricao;  // as the customer reads it: "setembro de 2026"
};

using Candidatos =
    std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const Periodo&)>;
using Dados = std::function<absl::StatusOr<std::any>(
    const Context&, const ::person::Person& cliente, const Periodo&)>;

struct Relatorio {
  std::string chave;
  std::string nome;
  std::string descricao;
  std::string evento;  // send type of the report's message templates
  Candidatos candidatos;
  Dados dados;
};

// A value and its label, as filter options show them.
struct Opcao {
  std::string valor;
  std::string rotulo;
};

const std::vector<Opcao>& Situacoes();
const std::vector<Opcao>& Periodicidades();
const std::vector<Opcao>& Canais();

// The first fault of a definition (key already trimmed), in the order a
// maintainer would fix them; OK when none.
absl::Status ValidaRelatorio(const Relatorio& r);

class Catalogo {
 public:
  // Stores the report under its trimmed key. An invalid definition is a
  // fault of the program: "plano de relatório: …", meant to stop the start.
  // A key already registered keeps its first definition.
  absl::Status Register(std::string chave, std::string nome, std::string descricao,
                        std::string evento, Candidatos candidatos, Dados dados);

  // A copy of the report under the key, if any.
  std::optional<Relatorio> Get(const std::string& chave) const;
  // Keys in order.
  std::vector<std::string> Chaves() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Relatorio> relatorios_;
};

}  // namespace dv::report::plan
