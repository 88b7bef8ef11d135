// The framework's one database connection of the cloud edition, opened from
// the db.* settings: the handle, its pool limits, the internal-call test of
// the store and row-level security. The terminal never makes one; its
// database is the SQLite file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "dao/postgres/banco.h"
#include "dao/postgres/conexao.h"

namespace dv::dao::postgres {

class ConexaoDoBanco {
 public:
  // The loaded configuration; null when none was loaded.
  using Configuracao = std::function<const config::ConfigModel*()>;

  explicit ConexaoDoBanco(Configuracao cfg, OpcoesDeConexao opcoes = {});

  // Opens the connection when db.host is set; a failure is only logged.
  void ConnectDatabase();

  // The connection, opened on the first call that succeeds (a failure keeps
  // nothing, so the next call tries again). Ends the process without a
  // loaded configuration or when row-level security cannot be switched on
  // as db.rls_key asks.
  absl::StatusOr<std::shared_ptr<Banco>> GetDbConnection();

 private:
  Configuracao cfg_;
  Conector conector_;
  std::mutex mu_;
  std::shared_ptr<Banco> banco_;
};

}  // namespace dv::dao::postgres
