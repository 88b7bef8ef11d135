// Data migrations: the registry of the migrations services declare at start
// and the log call a migration reports its progress with. Each line goes to
// the process log and, while a run is being captured, into that run's
// result: at most 200 lines and then one closing line.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/migrations/migrations.pb.h"
#include "base/context.h"

namespace dv::migrations {

using Funcao = std::function<absl::Status(const Context& ctx)>;

inline constexpr size_t kMaxLinhasCapturadas = 200;
inline constexpr std::string_view kLinhaDeTruncamento =
    "... resultado truncado, o restante está no log do processo";

class Registro {
 public:
  struct Entrada {
    ::Migration migracao;
    Funcao funcao;
  };
  // Stores both under the record's id; a second registration replaces the first.
  void AddMigration(::Migration migracao, Funcao funcao);
  std::optional<Entrada> Find(std::string_view id) const;
  // The declared records, by id.
  std::vector<::Migration> Todas() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Funcao, std::less<>> funcoes_;
  std::map<std::string, ::Migration, std::less<>> migracoes_;
};

class Coletor {
 public:
  using Relogio = std::function<absl::Time()>;
  explicit Coletor(Relogio agora = {});

  // A progress line: to the process log, and into the active capture.
  void Escreve(std::string_view mensagem);
  // Starts a capture; false when one is already active.
  bool Inicia();
  // Ends the capture and answers its lines.
  std::vector<std::string> Termina();
  bool Ativo() const;

 private:
  mutable std::mutex mu_;
  bool ativo_ = false;
  std::vector<std::string> linhas_;
  Relogio agora_;
};

// The process's registry and collector, where services declare their
// migrations and migrations log.
Registro& Migracoes();
Coletor& ColetorDoProcesso();

inline void AddMigration(::Migration migracao, Funcao funcao) {
  Migracoes().AddMigration(std::move(migracao), std::move(funcao));
}

// A migration's progress line ("%d registros migrados", n).
template <typename... Args>
void Log(const absl::FormatSpec<Args...>& formato, const Args&... valores) {
  ColetorDoProcesso().Escreve(absl::StrFormat(formato, valores...));
}

}  // namespace dv::migrations
