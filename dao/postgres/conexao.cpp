#include "dao/postgres/conexao.h"

#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/postgres/banco.h"

namespace dv::dao::postgres {
namespace {

constexpr int kTentativasDepoisDeCriar = 5;
constexpr absl::Duration kEsperaDepoisDeCriar = absl::Milliseconds(50);

// An identifier in double quotes, an embedded quote doubled.
std::string Identificador(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string Params::Dsn(std::string_view dbname) const {
  std::string out =
      absl::StrCat("host=", ValorConninfo(Host), " port=", ValorConninfo(Port),
                   " user=", ValorConninfo(User), " dbname=", ValorConninfo(dbname),
                   " sslmode=", SSLMode ? "require" : "disable", " connect_timeout=5");
  if (!Password.empty()) absl::StrAppend(&out, " password=", ValorConninfo(Password));
  return out;
}

bool IsMissingDatabase(const absl::Status& st, std::string_view dbname) {
  return !st.ok() &&
         absl::StrContains(st.message(),
                           absl::StrFormat("database \"%s\" does not exist", ToAbsl(dbname)));
}

bool IsDatabaseAlreadyExists(const absl::Status& st) {
  if (st.ok()) return false;
  std::string estado = SqlState(st);
  if (estado == "42P04") return true;
  if (estado == "23505") {
    return Restricao(st) == "pg_database_datname_index" ||
           absl::StrContains(st.message(), "pg_database_datname_index");
  }
  std::string_view msg = ToStd(st.message());
  return absl::StrContains(ToAbsl(msg), "pg_database_datname_index") ||
         (absl::StrContains(ToAbsl(msg), "42P04") &&
          absl::StrContains(ToAbsl(msg), "already exists"));
}

Conector::Conector(OpcoesDeConexao opcoes) : opcoes_(std::move(opcoes)) {}

absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> Conector::FonteIam() {
  std::call_once(iam_once_, [this] {
    absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> f =
        opcoes_.fonte_iam ? opcoes_.fonte_iam()
                          : gcp::CredenciaisDoAmbiente({std::string(kEscopoIam)});
    if (!f.ok()) {
      iam_ = Wrap(f.status(), "credencial do ambiente para o IAM do Cloud SQL");
    } else {
      iam_ = gcp::ComReuso(*f);
    }
  });
  return iam_;
}

absl::StatusOr<std::shared_ptr<Banco>> Conector::Abre(std::string_view dbname, const Params& p) {
  if (p.IAMAuth && !p.Password.empty()) return Error(kErroSenhaComIam);
  Pool::Senha senha;
  if (p.IAMAuth) {
    auto fonte = FonteIam();
    if (!fonte.ok()) return fonte.status();
    senha = [f = *fonte]() -> absl::StatusOr<std::string> {
      auto t = f->Pega();
      if (!t.ok()) return t.status();
      return t->access_token;
    };
  }
  Rastreio r;
  r.tracer = opcoes_.tracer;
  r.relogio = opcoes_.relogio;
  auto pool = Pool::Novo(p.Dsn(dbname), std::move(senha), std::move(r));
  // The handle is proven by one connection, as the caller decides on a
  // missing database from its error.
  auto prova = pool->Pega();
  if (!prova.ok()) return prova.status();
  prova->Devolve();
  return std::make_shared<Banco>(std::move(pool));
}

absl::Status Conector::CriaBanco(const Params& p) {
  auto manutencao = Abre("postgres", p);
  if (!manutencao.ok()) return manutencao.status();
  auto r = (*manutencao)
               ->pool()
               ->Exec(Context(), absl::StrCat("CREATE DATABASE ", Identificador(p.Database), ";"));
  if (r.ok() || IsDatabaseAlreadyExists(r.status())) return absl::OkStatus();
  return r.status();
}

absl::StatusOr<std::shared_ptr<Banco>> Conector::AbreDepoisDeCriar(const Params& p) {
  absl::StatusOr<std::shared_ptr<Banco>> b = Error("nenhuma tentativa");
  for (int i = 0; i < kTentativasDepoisDeCriar; ++i) {
    b = Abre(p.Database, p);
    if (b.ok()) return b;
    absl::SleepFor(kEsperaDepoisDeCriar);
  }
  return b;
}

absl::StatusOr<std::shared_ptr<Banco>> Conector::Connect(const Params& p) {
  std::lock_guard l(mu_);
  if (auto it = cache_.find(p.Database); it != cache_.end()) return it->second;
  auto b = Abre(p.Database, p);
  if (!b.ok() && IsMissingDatabase(b.status(), p.Database)) {
    if (auto criado = CriaBanco(p); criado.ok()) {
      b = AbreDepoisDeCriar(p);
    } else {
      b = criado;
    }
  }
  if (!b.ok()) {
    log::Error("failed when try to connect to database", {log::Err(b.status())});
    return b.status();
  }
  if (*b == nullptr) return Error("failed to establish database connection: db is nil");
  cache_[p.Database] = *b;
  return *b;
}

absl::Status ConfigureConnectionPool(Banco* b, int max_open, int max_idle, int lifetime_seconds) {
  if (b == nullptr || !b->pool()) {
    return Wrap(Error("handle sem pool de conexões"), "failed to get sql.DB");
  }
  Pool::Limites l = b->pool()->limites();
  if (max_open > 0) l.max_abertas = max_open;
  if (max_idle > 0) l.max_ociosas = max_idle;
  if (lifetime_seconds > 0) l.vida = absl::Seconds(lifetime_seconds);
  b->pool()->DefineLimites(l);
  log::Info(absl::StrFormat("Pool de conexões configurado: MaxOpen=%d, MaxIdle=%d, MaxLifetime=%ds",
                            max_open, max_idle, lifetime_seconds));
  return absl::OkStatus();
}

}  // namespace dv::dao::postgres
