// The note tables' aggregation columns on PostgreSQL: the fields the fiscal
// dashboard sums, materialised as stored generated columns with one index
// per table. Running it again changes nothing.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "apps/migrations/migrations.pb.h"
#include "dao/postgres/banco.h"

namespace dv::nfe {

// The record the migration runner lists.
::Migration MigracaoColunasAgregacao();

// The columns on one table (named "^[a-z_][a-z0-9_]*$", else refused before
// any statement).
absl::Status CriaColunasAgregacao(dao::postgres::Banco& banco, std::string_view tabela);

// "dfe_nfe", "dfe_nfce" and "dfe_entrada": the columns, then the indexes.
// A database that is not PostgreSQL (CockroachDB) is left as it is.
absl::Status MigrationColunasAgregacao(dao::postgres::Banco& banco);

}  // namespace dv::nfe
