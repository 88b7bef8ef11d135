#include "dao/postgres/pool.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>

#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "base/errors.h"
#include "base/strings.h"

namespace dv::dao::postgres {
namespace {

constexpr std::string_view kSqlStateUrl = "dv.pg/sqlstate";
constexpr std::string_view kRestricaoUrl = "dv.pg/constraint";
constexpr std::string_view kTxKey = kPgTransactionKey;

std::string Campo(const PGresult* r, int campo) {
  const char* v = PQresultErrorField(r, campo);
  return v ? v : "";
}

// The server's error as "ERROR: message (SQLSTATE xxxxx)", with the SQLSTATE
// and the constraint kept for the callers that branch on them.
absl::Status ErroDoResultado(const PGresult* r, pg_conn* conn) {
  std::string estado = Campo(r, PG_DIAG_SQLSTATE);
  std::string msg = Campo(r, PG_DIAG_MESSAGE_PRIMARY);
  if (msg.empty()) {
    msg = std::string(absl::StripTrailingAsciiWhitespace(PQerrorMessage(conn)));
    if (msg.empty()) msg = "falha sem mensagem do PostgreSQL";
    return Error(msg);
  }
  std::string severidade = Campo(r, PG_DIAG_SEVERITY);
  if (severidade.empty()) severidade = "ERROR";
  absl::Status st = Error(absl::StrCat(severidade, ": ", msg, " (SQLSTATE ", estado, ")"));
  st.SetPayload(ToAbsl(kSqlStateUrl), absl::Cord(estado));
  if (std::string r2 = Campo(r, PG_DIAG_CONSTRAINT_NAME); !r2.empty()) {
    st.SetPayload(ToAbsl(kRestricaoUrl), absl::Cord(r2));
  }
  if (std::string detalhe = Campo(r, PG_DIAG_MESSAGE_DETAIL); !detalhe.empty()) {
    st.SetPayload("dv.pg/detail", absl::Cord(detalhe));
  }
  return st;
}

struct Resultados {
  PGresult* r = nullptr;
  ~Resultados() {
    if (r) PQclear(r);
  }
};

struct TxSlot {
  std::shared_ptr<Transacao> tx;
};

}  // namespace

std::string Resultado::Primeiro() const {
  if (linhas.empty() || linhas[0].empty() || !linhas[0][0]) return "";
  return *linhas[0][0];
}

std::string_view NomeDaOperacao(Operacao op) {
  switch (op) {
    case Operacao::kInsert:
      return "insert";
    case Operacao::kSelect:
      return "select";
    case Operacao::kUpdate:
      return "update";
    case Operacao::kDelete:
      return "delete";
    case Operacao::kRow:
      return "row";
    case Operacao::kExec:
      return "exec";
  }
  return "exec";
}

std::string SqlState(const absl::Status& st) {
  auto p = st.GetPayload(ToAbsl(kSqlStateUrl));
  return p ? std::string(*p) : "";
}

std::string Restricao(const absl::Status& st) {
  auto p = st.GetPayload(ToAbsl(kRestricaoUrl));
  return p ? std::string(*p) : "";
}

std::string TextoDoValor(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return absl::StrCat(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    // The shortest text that reads back as the same double: the number as
    // written (7.2, not 7.2000000000000002), which a numeric compares with
    // what the documents hold.
    char buf[32];
    auto [fim, erro] = std::to_chars(buf, buf + sizeof buf, *d);
    if (erro != std::errc()) {
      std::snprintf(buf, sizeof buf, "%.17g", *d);
      return buf;
    }
    return std::string(buf, fim);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

std::string ValorConninfo(std::string_view v) {
  bool simples = !v.empty() && v.find_first_of(" \t\r\n'\\") == std::string_view::npos;
  if (simples) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// ---- Conexao ----------------------------------------------------------------------

Conexao::~Conexao() {
  if (conn_) PQfinish(conn_);
}

std::string Conexao::SenhaUsada() const {
  const char* p = conn_ ? PQpass(conn_) : nullptr;
  return p ? p : "";
}

bool Conexao::Quebrada() const {
  return quebrada_ || conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
}

namespace {

// The rows of a result, or the server's error.
absl::StatusOr<Resultado> LeResultado(const PGresult* r, pg_conn* conn) {
  ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return ErroDoResultado(r, conn);
  Resultado out;
  int ncols = PQnfields(r);
  int nrows = PQntuples(r);
  for (int c = 0; c < ncols; ++c) {
    out.colunas.emplace_back(PQfname(r, c));
    out.tipos.push_back(PQftype(r, c));
  }
  out.linhas.reserve(static_cast<size_t>(nrows));
  for (int i = 0; i < nrows; ++i) {
    std::vector<std::optional<std::string>> linha;
    linha.reserve(static_cast<size_t>(ncols));
    for (int c = 0; c < ncols; ++c) {
      if (PQgetisnull(r, i, c)) {
        linha.emplace_back(std::nullopt);
      } else {
        linha.emplace_back(
            std::string(PQgetvalue(r, i, c), static_cast<size_t>(PQgetlength(r, i, c))));
      }
    }
    out.linhas.push_back(std::move(linha));
  }
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  out.afetadas = (n && *n) ? std::strtoll(n, nullptr, 10) : 0;
  return out;
}

// The values of a statement as libpq takes them (NULL for monostate).
struct Valores {
  explicit Valores(const std::vector<Value>& args) {
    textos.reserve(args.size());
    ponteiros.reserve(args.size());
    for (const auto& a : args) {
      textos.push_back(TextoDoValor(a));
      ponteiros.push_back(std::holds_alternative<std::monostate>(a) ? nullptr
                                                                    : textos.back().c_str());
    }
  }
  int n() const { return static_cast<int>(ponteiros.size()); }
  std::vector<std::string> textos;
  std::vector<const char*> ponteiros;
};

}  // namespace

std::optional<absl::Time> Conexao::InicioDoRastreio(const Context& ctx,
                                                    std::string_view sql) const {
  // Timed only inside a traced request: two clock readings, no span below
  // the threshold.
  if (rastreio_ && rastreio_->observador) rastreio_->observador(sql);
  if (rastreio_ && rastreio_->tracer) {
    auto sc = trace::SpanContextOf(ctx);
    if (sc && sc->IsValid()) return rastreio_->relogio();
  }
  return std::nullopt;
}

void Conexao::SpanSeLento(const Context& ctx, std::optional<absl::Time> inicio, Operacao op,
                          std::string_view tabela, const absl::StatusOr<Resultado>& out) const {
  if (!inicio) return;
  absl::Time agora = rastreio_->relogio();
  if (agora - *inicio < kLimiteLento) return;
  trace::SpanOptions o;
  o.start = *inicio;
  o.kind = trace::SpanKind::kClient;
  o.attributes.emplace_back("db.system", std::string("postgresql"));
  auto span = rastreio_->tracer->Start(ctx, absl::StrCat("db.", ToAbsl(NomeDaOperacao(op))), o);
  if (!tabela.empty()) span->SetAttribute("db.sql.table", std::string(tabela));
  span->SetAttribute("db.rows_affected", out.ok() ? out->afetadas : int64_t{0});
  if (!out.ok()) {
    span->RecordError(out.status());
    span->SetErrorStatus(ToStd(out.status().message()));
  }
  span->End(agora);
}

absl::StatusOr<Resultado> Conexao::Exec(const Context& ctx, std::string_view sql,
                                        const std::vector<Value>& args, Operacao op,
                                        std::string_view tabela) {
  std::optional<absl::Time> inicio = InicioDoRastreio(ctx, sql);
  Valores v(args);
  std::string texto(sql);
  Resultados res;
  res.r =
      PQexecParams(conn_, texto.c_str(), v.n(), nullptr, v.ponteiros.data(), nullptr, nullptr, 0);
  absl::StatusOr<Resultado> out = LeResultado(res.r, conn_);
  SpanSeLento(ctx, inicio, op, tabela, out);
  return out;
}

absl::StatusOr<Resultado> Conexao::ExecDepoisDe(const Context& ctx, const Comando& antes,
                                                std::string_view erro_antes, std::string_view sql,
                                                const std::vector<Value>& args, Operacao op,
                                                std::string_view tabela) {
  std::optional<absl::Time> inicio = InicioDoRastreio(ctx, sql);
  Valores va(antes.args), v(args);
  std::string texto_antes(antes.sql), texto(sql), nome(antes.preparado);
  const bool preparar = !nome.empty() && !preparados_.contains(nome);
  // The statements and the sync go out together; the server runs them in
  // one implicit transaction that ends at the sync.
  bool enviado =
      PQenterPipelineMode(conn_) == 1 &&
      (!preparar ||
       PQsendPrepare(conn_, nome.c_str(), texto_antes.c_str(), va.n(), nullptr) == 1) &&
      (nome.empty() ? PQsendQueryParams(conn_, texto_antes.c_str(), va.n(), nullptr,
                                        va.ponteiros.data(), nullptr, nullptr, 0)
                    : PQsendQueryPrepared(conn_, nome.c_str(), va.n(), va.ponteiros.data(), nullptr,
                                          nullptr, 0)) == 1 &&
      PQsendQueryParams(conn_, texto.c_str(), v.n(), nullptr, v.ponteiros.data(), nullptr, nullptr,
                        0) == 1 &&
      PQpipelineSync(conn_) == 1;
  if (!enviado) {
    quebrada_ = true;
    return Error(std::string(absl::StripTrailingAsciiWhitespace(PQerrorMessage(conn_))));
  }
  // The first result of each statement; a NULL ends a statement's results.
  const size_t n = preparar ? 3 : 2;
  Resultados primeiro[3];
  size_t atual = 0;
  bool sincronizado = false;
  while (!sincronizado && atual <= n) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) {
      ++atual;
    } else if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      sincronizado = true;
    } else if (atual < n && primeiro[atual].r == nullptr) {
      primeiro[atual].r = r;
    } else {
      PQclear(r);
    }
  }
  if (!sincronizado || PQexitPipelineMode(conn_) != 1) {
    quebrada_ = true;
    return Error(std::string(absl::StripTrailingAsciiWhitespace(PQerrorMessage(conn_))));
  }
  // A statement prepared stays on the connection whatever follows it.
  absl::Status preparou = absl::OkStatus();
  if (preparar) {
    preparou = LeResultado(primeiro[0].r, conn_).status();
    if (preparou.ok()) preparados_.insert(nome);
  }
  const size_t i = preparar ? 1 : 0;
  absl::StatusOr<Resultado> out;
  if (!preparou.ok()) {
    out = Wrap(preparou, erro_antes);
  } else if (auto a = LeResultado(primeiro[i].r, conn_); !a.ok()) {
    out = Wrap(a.status(), erro_antes);
  } else {
    out = LeResultado(primeiro[i + 1].r, conn_);
  }
  SpanSeLento(ctx, inicio, op, tabela, out);
  return out;
}

absl::Status Conexao::Commit() {
  Resultados res;
  res.r = PQexec(conn_, "COMMIT");
  if (!res.r || PQresultStatus(res.r) != PGRES_COMMAND_OK) return ErroDoResultado(res.r, conn_);
  // COMMIT of a transaction that a failed statement aborted answers
  // "ROLLBACK" without an error: nothing was written, so say so.
  if (std::string_view(PQcmdStatus(res.r)) == "ROLLBACK") return Error(kTxDesfeita);
  return absl::OkStatus();
}

absl::Status Conexao::ExecScript(std::string_view sql) {
  if (rastreio_ && rastreio_->observador) rastreio_->observador(sql);
  std::string texto(sql);
  Resultados res;
  res.r = PQexec(conn_, texto.c_str());
  ExecStatusType status = res.r ? PQresultStatus(res.r) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return absl::OkStatus();
  return ErroDoResultado(res.r, conn_);
}

// ---- Pool -------------------------------------------------------------------------

Pool::Pool(std::string conninfo, Senha senha, Rastreio rastreio)
    : conninfo_(std::move(conninfo)), senha_(std::move(senha)) {
  if (!rastreio.relogio) rastreio.relogio = [] { return absl::Now(); };
  rastreio_ = std::make_shared<const Rastreio>(std::move(rastreio));
}

std::shared_ptr<Pool> Pool::Novo(std::string conninfo, Senha senha, Rastreio rastreio) {
  return std::shared_ptr<Pool>(
      new Pool(std::move(conninfo), std::move(senha), std::move(rastreio)));
}

std::shared_ptr<Pool> Pool::Irma(const Limites& limites) const {
  auto irma = Novo(conninfo_, senha_, *rastreio_);
  irma->DefineLimites(limites);
  return irma;
}

Pool::~Pool() = default;

absl::StatusOr<std::unique_ptr<Conexao>> Pool::Abre() {
  std::string info = conninfo_;
  if (senha_) {
    auto senha = senha_();
    if (!senha.ok()) return Wrap(senha.status(), "token IAM para o banco");
    if (!senha->empty()) absl::StrAppend(&info, " password=", ValorConninfo(*senha));
  }
  pg_conn* c = PQconnectdb(info.c_str());
  if (c == nullptr) return Error("sem memória para a conexão com o PostgreSQL");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg(absl::StripTrailingAsciiWhitespace(PQerrorMessage(c)));
    PQfinish(c);
    return Error(msg);
  }
  // The server's notices ("... does not exist, skipping") are not ours to print.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Conexao>(new Conexao(c, rastreio_, absl::Now()));
}

absl::StatusOr<Pool::Emprestimo> Pool::Pega() {
  std::unique_lock l(mu_);
  for (;;) {
    while (!ociosas_.empty()) {
      std::unique_ptr<Conexao> c = std::move(ociosas_.back());
      ociosas_.pop_back();
      if (c->Quebrada() || absl::Now() - c->aberta() >= limites_.vida) {
        --abertas_;
        l.unlock();
        c.reset();
        l.lock();
        continue;
      }
      Emprestimo e;
      e.pool_ = shared_from_this();
      e.conn_ = std::move(c);
      return e;
    }
    if (abertas_ < limites_.max_abertas) {
      ++abertas_;
      l.unlock();
      auto c = Abre();
      if (!c.ok()) {
        l.lock();
        --abertas_;
        cv_.notify_one();
        return c.status();
      }
      Emprestimo e;
      e.pool_ = shared_from_this();
      e.conn_ = *std::move(c);
      return e;
    }
    cv_.wait(l);
  }
}

void Pool::Devolve(std::unique_ptr<Conexao> c) {
  std::unique_lock l(mu_);
  // A connection left inside a transaction is never lent again.
  bool fora = c->Quebrada() || PQtransactionStatus(c->conn_) != PQTRANS_IDLE ||
              absl::Now() - c->aberta() >= limites_.vida ||
              static_cast<int>(ociosas_.size()) >= limites_.max_ociosas ||
              abertas_ > limites_.max_abertas;
  if (fora) {
    --abertas_;
    cv_.notify_one();
    l.unlock();
    c.reset();
    return;
  }
  ociosas_.push_back(std::move(c));
  cv_.notify_one();
}

absl::StatusOr<Resultado> Pool::Exec(const Context& ctx, std::string_view sql,
                                     const std::vector<Value>& args, Operacao op,
                                     std::string_view tabela) {
  auto e = Pega();
  if (!e.ok()) return e.status();
  return (*e)->Exec(ctx, sql, args, op, tabela);
}

Pool::Limites Pool::limites() const {
  std::lock_guard l(mu_);
  return limites_;
}

void Pool::DefineLimites(const Limites& novos) {
  std::deque<std::unique_ptr<Conexao>> fechar;
  {
    std::lock_guard l(mu_);
    limites_ = novos;
    while (static_cast<int>(ociosas_.size()) > limites_.max_ociosas) {
      fechar.push_back(std::move(ociosas_.front()));
      ociosas_.pop_front();
      --abertas_;
    }
    cv_.notify_all();
  }
}

int Pool::abertas() const {
  std::lock_guard l(mu_);
  return abertas_;
}

int Pool::ociosas() const {
  std::lock_guard l(mu_);
  return static_cast<int>(ociosas_.size());
}

Pool::Emprestimo::Emprestimo(Emprestimo&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)) {}

Pool::Emprestimo& Pool::Emprestimo::operator=(Emprestimo&& o) noexcept {
  if (this != &o) {
    Devolve();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

Pool::Emprestimo::~Emprestimo() { Devolve(); }

void Pool::Emprestimo::Devolve() {
  if (pool_ && conn_) pool_->Devolve(std::move(conn_));
  pool_.reset();
  conn_.reset();
}

void Pool::Emprestimo::Descarta() {
  if (pool_ && conn_) pool_->Fecha(std::move(conn_));
  pool_.reset();
  conn_.reset();
}

void Pool::Fecha(std::unique_ptr<Conexao> c) {
  {
    std::lock_guard l(mu_);
    --abertas_;
    cv_.notify_one();
  }
  c.reset();
}

// ---- Transacao ----------------------------------------------------------------------

struct Transacao::Raiz {
  std::mutex mu;
  Pool::Emprestimo conn;
  bool fim = false;
  uint64_t seq = 0;
};

absl::StatusOr<std::shared_ptr<Transacao>> Transacao::Begin(std::shared_ptr<Pool> pool) {
  auto e = pool->Pega();
  if (!e.ok()) return e.status();
  if (auto st = (*e)->ExecScript("BEGIN"); !st.ok()) return st;
  auto raiz = std::make_shared<Raiz>();
  raiz->conn = *std::move(e);
  return std::shared_ptr<Transacao>(new Transacao(std::move(pool), std::move(raiz), ""));
}

Transacao::~Transacao() {
  if (!savepoint_.empty()) return;
  std::lock_guard l(raiz_->mu);
  if (!raiz_->fim && raiz_->conn) {
    (void)raiz_->conn->ExecScript("ROLLBACK");
    raiz_->fim = true;
    raiz_->conn.Devolve();
  }
}

absl::StatusOr<Resultado> Transacao::Exec(const Context& ctx, std::string_view sql,
                                          const std::vector<Value>& args, Operacao op,
                                          std::string_view tabela) {
  std::lock_guard l(raiz_->mu);
  if (done_ || raiz_->fim) return Error(kTxEncerrada);
  return raiz_->conn->Exec(ctx, sql, args, op, tabela);
}

absl::StatusOr<std::shared_ptr<Transacao>> Transacao::Savepoint() {
  std::lock_guard l(raiz_->mu);
  if (done_ || raiz_->fim) return Error(kTxEncerrada);
  std::string nome = absl::StrCat("dv_sp_", ++raiz_->seq);
  if (auto st = raiz_->conn->ExecScript(absl::StrCat("SAVEPOINT ", nome)); !st.ok()) return st;
  return std::shared_ptr<Transacao>(new Transacao(pool_, raiz_, nome));
}

absl::Status Transacao::Commit() { return Finish(true); }
absl::Status Transacao::Rollback() { return Finish(false); }

bool Transacao::done() const {
  std::lock_guard l(raiz_->mu);
  return done_ || raiz_->fim;
}

absl::Status Transacao::Finish(bool commit) {
  std::lock_guard l(raiz_->mu);
  if (done_ || raiz_->fim) return Error(kTxEncerrada);
  done_ = true;
  if (!savepoint_.empty()) {
    return raiz_->conn->ExecScript(commit ? absl::StrCat("RELEASE SAVEPOINT ", savepoint_)
                                          : absl::StrCat("ROLLBACK TO SAVEPOINT ", savepoint_));
  }
  raiz_->fim = true;
  absl::Status st = commit ? raiz_->conn->Commit() : raiz_->conn->ExecScript("ROLLBACK");
  raiz_->conn.Devolve();
  return st;
}

std::shared_ptr<Transacao> TransacaoDoContexto(const Context& ctx) {
  const auto* slot = ctx.Value<TxSlot>(kTxKey);
  return slot ? slot->tx : nullptr;
}

Context ContextoComTransacao(const Context& ctx, std::shared_ptr<Transacao> tx) {
  return ctx.WithValue(std::string(kTxKey), TxSlot{std::move(tx)});
}

}  // namespace dv::dao::postgres
