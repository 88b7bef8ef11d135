// The host's PostgreSQL database, prepared from a superuser's connection
// string: the database (made when missing), the row-level-security set-up
// with a key drawn at each start, and a login role without BYPASSRLS that
// owns the database and through which every store connects.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "dao/postgres/banco.h"
#include "models/token_interno.h"

namespace dv::cloudhost {

// "host:port/dbname" of a connection string (never its password).
std::string NomeDoBanco(const std::string& dsn);

// The database of dsn ready for the stores, each statement under the
// request's organisation; internal calls are those carrying `interno`.
absl::StatusOr<std::shared_ptr<dao::postgres::Banco>> AbrePostgres(
    const std::string& dsn, const models::TokenInterno& interno);

}  // namespace dv::cloudhost
