// The database of a running terminal, opened beside it by a test. The
// program's own writes may hold the lock for seconds on a loaded machine, so
// these statements wait for it; the connection is dropped without the closing
// checkpoint, which would stall the program's writers while it waits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "db/sqlite.h"

namespace dv::testing {

inline absl::StatusOr<std::shared_ptr<db::Sqlite>> AbreBancoDoTerminal(const std::string& path) {
  db::Sqlite::Options opcoes;
  opcoes.busy_timeout_ms = 60000;
  opcoes.quick_check = false;  // the program checked the file when it opened it
  return db::Sqlite::Open(path, opcoes);
}

// Runs one statement on the terminal's database.
inline absl::Status ExecutaNoBancoDoTerminal(const std::string& path, const std::string& sql,
                                             const std::vector<db::Value>& args = {}) {
  auto banco = AbreBancoDoTerminal(path);
  if (!banco.ok()) return banco.status();
  auto r = (*banco)->Exec(sql, args);
  return r.ok() ? absl::OkStatus() : r.status();
}

}  // namespace dv::testing
