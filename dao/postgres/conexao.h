// Opening the cloud edition's PostgreSQL database: the connection string
// from the db.* settings, the database created when missing, one pooled
// handle per database name, IAM sign-in with a Google access token instead
// of a password, and a span for every statement of 100 ms or longer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/trace.h"
#include "dao/postgres/pool.h"
#include "integrations/google/credenciais.h"

namespace dv::dao::postgres {

struct Params {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;  // must be empty with IAMAuth
  std::string Database;
  bool SSLMode = false;
  bool IAMAuth = false;

  // The key/value connection string for a database name: host, port, user,
  // dbname, sslmode, connect_timeout=5 and, when set, the password last.
  // Values with blanks, quotes or backslashes are quoted as libpq reads them.
  std::string Dsn(std::string_view dbname) const;
};

inline constexpr std::string_view kErroSenhaComIam =
    "db.password tem que ficar vazio com db.iam_auth: a senha é o token IAM";
// The scope of Cloud SQL IAM sign-in.
inline constexpr std::string_view kEscopoIam = "https://www.googleapis.com/auth/sqlservice.login";

class Banco;

struct OpcoesDeConexao {
  // Spans of slow statements; none when absent.
  std::shared_ptr<trace::Tracer> tracer;
  Relogio relogio;  // default absl::Now
  // Builds the IAM token source (once per Conector); default: the
  // environment's Google credentials with kEscopoIam.
  std::function<absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>>()> fonte_iam;
};

// The handle cache of Connect: one handle per database name, kept for the
// life of the Conector. Connect runs under one mutex, so concurrent first
// callers wait and share the handle.
class Conector {
 public:
  explicit Conector(OpcoesDeConexao opcoes = {});
  absl::StatusOr<std::shared_ptr<Banco>> Connect(const Params& p);

  // Opens one handle on dbname (not cached): the pool with its defaults
  // (100 open, 50 idle, 5 minutes), proven by one connection.
  absl::StatusOr<std::shared_ptr<Banco>> Abre(std::string_view dbname, const Params& p);

 private:
  absl::Status CriaBanco(const Params& p);
  absl::StatusOr<std::shared_ptr<Banco>> AbreDepoisDeCriar(const Params& p);
  absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> FonteIam();

  OpcoesDeConexao opcoes_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Banco>> cache_;
  std::once_flag iam_once_;
  absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> iam_ = absl::UnknownError("");
};

// Overrides the pool limits: each only when positive; logs the three values
// as given.
absl::Status ConfigureConnectionPool(Banco* b, int max_open, int max_idle, int lifetime_seconds);

bool IsMissingDatabase(const absl::Status& st, std::string_view dbname);
bool IsDatabaseAlreadyExists(const absl::Status& st);

}  // namespace dv::dao::postgres
