// The note tables' aggregation columns on PostgreSQL: the fields the fiscal
// dashboard sums, materialised as stored generated columns with one index
// per table. Running it again changes nothing. The database is reached
// through the statements the cloud gives.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/migrations/migrations.pb.h"

namespace dv::nfe {

// An index as the cloud's concurrent index creation takes it.
struct IndiceAgregacao {
  std::string nome, sufixo, colunas, where;
};

struct BancoDaMigracao {
  // One statement.
  std::function<absl::Status(std::string_view sql)> executa;
  // The server's "SELECT version()".
  std::function<absl::StatusOr<std::string>()> versao;
  // Creates (or confirms) the index concurrently.
  std::function<absl::Status(std::string_view tabela, const IndiceAgregacao&)> criaIndice;
};

// The record the migration runner lists.
::Migration MigracaoColunasAgregacao();

// The columns on one table (named "^[a-z_][a-z0-9_]*$", else refused before
// any statement).
absl::Status CriaColunasAgregacao(const BancoDaMigracao& banco, std::string_view tabela);

// "dfe_nfe", "dfe_nfce" and "dfe_entrada": the columns, then the indexes.
// A database that is not PostgreSQL (CockroachDB) is left as it is.
absl::Status MigrationColunasAgregacao(const BancoDaMigracao& banco);

}  // namespace dv::nfe
