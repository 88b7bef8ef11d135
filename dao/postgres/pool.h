// PostgreSQL over libpq: connections, our own pool, statements with bound
// values, transactions with savepoints, and the statement spans.
//
// Values travel as text parameters whose types the server infers from the
// statement ($1 next to a jsonb column is jsonb, next to numeric is numeric),
// never as text of the statement.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/trace.h"
#include "dao/crud.h"

struct pg_conn;

namespace dv::dao::postgres {

// The rows of a statement, every value as the server's text (NULL absent).
struct Resultado {
  std::vector<std::string> colunas;
  std::vector<unsigned> tipos;  // type OIDs of the columns
  std::vector<std::vector<std::optional<std::string>>> linhas;
  int64_t afetadas = 0;

  // The first column of the first row as text ("" when absent or NULL).
  std::string Primeiro() const;
};

// The six kinds of statement the spans are named after ("db." + name).
enum class Operacao { kInsert, kSelect, kUpdate, kDelete, kRow, kExec };
std::string_view NomeDaOperacao(Operacao op);

// The SQLSTATE of a server error ("" for other errors), and the constraint
// it names, if any.
std::string SqlState(const absl::Status& st);
std::string Restricao(const absl::Status& st);

// Clock of the statement timings (tests step it by hand).
using Relogio = std::function<absl::Time()>;

// Statements of 100 ms or longer inside a traced request get a span.
inline constexpr absl::Duration kLimiteLento = absl::Milliseconds(100);

// What runs statements: a pooled connection or an open transaction.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual absl::StatusOr<Resultado> Exec(const Context& ctx, std::string_view sql,
                                         const std::vector<Value>& args = {},
                                         Operacao op = Operacao::kExec,
                                         std::string_view tabela = {}) = 0;
};

struct Rastreio {
  std::shared_ptr<trace::Tracer> tracer;
  Relogio relogio;
  // Sees the text of every statement before it runs (diagnostics, tests).
  std::function<void(std::string_view)> observador;
};

// One physical connection.
class Conexao : public Executor {
 public:
  ~Conexao() override;
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  absl::StatusOr<Resultado> Exec(const Context& ctx, std::string_view sql,
                                 const std::vector<Value>& args = {}, Operacao op = Operacao::kExec,
                                 std::string_view tabela = {}) override;
  // One statement after another in the same implicit transaction, both in
  // one round trip: what `antes` sets with set_config(..., true) holds for
  // the statement only. A failure of `antes` comes back wrapped with
  // erro_antes, and the statement does not run. An `antes` with a name is
  // prepared under it once per connection (in the same round trip), and
  // then neither parsed nor planned again.
  struct Comando {
    std::string_view sql;
    std::vector<Value> args;
    std::string_view preparado = {};
  };
  absl::StatusOr<Resultado> ExecDepoisDe(const Context& ctx, const Comando& antes,
                                         std::string_view erro_antes, std::string_view sql,
                                         const std::vector<Value>& args = {},
                                         Operacao op = Operacao::kExec,
                                         std::string_view tabela = {});
  // Several statements without values, in one round trip.
  absl::Status ExecScript(std::string_view sql);
  // COMMIT; fails when the server rolled the transaction back instead.
  absl::Status Commit();
  bool Quebrada() const;
  absl::Time aberta() const { return aberta_; }
  // The password the connection signed in with (tests check that the IAM
  // token reached it).
  std::string SenhaUsada() const;

 private:
  friend class Pool;
  Conexao(pg_conn* conn, std::shared_ptr<const Rastreio> rastreio, absl::Time aberta)
      : conn_(conn), rastreio_(std::move(rastreio)), aberta_(aberta) {}
  // The start of a statement's timing (inside a traced request only), and
  // its span when it took kLimiteLento or longer.
  std::optional<absl::Time> InicioDoRastreio(const Context& ctx, std::string_view sql) const;
  void SpanSeLento(const Context& ctx, std::optional<absl::Time> inicio, Operacao op,
                   std::string_view tabela, const absl::StatusOr<Resultado>& out) const;
  pg_conn* conn_;
  bool quebrada_ = false;                          // left in a state no other statement may follow
  std::set<std::string, std::less<>> preparados_;  // names prepared on this connection
  std::shared_ptr<const Rastreio> rastreio_;
  absl::Time aberta_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  struct Limites {
    int max_abertas = 100;
    int max_ociosas = 50;
    absl::Duration vida = absl::Minutes(5);
  };
  // Called before each new physical connection: the password to use (the
  // IAM token), or empty for the one in the connection string.
  using Senha = std::function<absl::StatusOr<std::string>()>;

  static std::shared_ptr<Pool> Novo(std::string conninfo, Senha senha = nullptr,
                                    Rastreio rastreio = {});
  // A pool of its own to the same server, signed in and traced alike, with
  // the limits given: connections kept apart from this one's.
  std::shared_ptr<Pool> Irma(const Limites& limites) const;
  ~Pool();

  // A connection lent until the lease goes; a broken or expired one is closed
  // then, the others wait idle (up to the idle limit).
  class Emprestimo {
   public:
    Emprestimo() = default;
    Emprestimo(Emprestimo&& o) noexcept;
    Emprestimo& operator=(Emprestimo&& o) noexcept;
    ~Emprestimo();
    Conexao* operator->() const { return conn_.get(); }
    Conexao& operator*() const { return *conn_; }
    explicit operator bool() const { return conn_ != nullptr; }
    void Devolve();
    // Closes the connection instead of lending it again.
    void Descarta();

   private:
    friend class Pool;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conexao> conn_;
  };

  // Waits while every allowed connection is lent.
  absl::StatusOr<Emprestimo> Pega();
  // One statement on a lent connection.
  absl::StatusOr<Resultado> Exec(const Context& ctx, std::string_view sql,
                                 const std::vector<Value>& args = {}, Operacao op = Operacao::kExec,
                                 std::string_view tabela = {});

  Limites limites() const;
  void DefineLimites(const Limites& l);
  int abertas() const;
  int ociosas() const;
  const std::string& conninfo() const { return conninfo_; }

 private:
  Pool(std::string conninfo, Senha senha, Rastreio rastreio);
  absl::StatusOr<std::unique_ptr<Conexao>> Abre();
  void Devolve(std::unique_ptr<Conexao> c);
  void Fecha(std::unique_ptr<Conexao> c);

  std::string conninfo_;
  Senha senha_;
  std::shared_ptr<const Rastreio> rastreio_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Limites limites_;
  int abertas_ = 0;
  std::deque<std::unique_ptr<Conexao>> ociosas_;
};

// A transaction on one lent connection, or a savepoint inside one. Usable
// from any thread (statements are serialised); it ends once.
class Transacao : public Executor, public std::enable_shared_from_this<Transacao> {
 public:
  static absl::StatusOr<std::shared_ptr<Transacao>> Begin(std::shared_ptr<Pool> pool);
  ~Transacao() override;

  absl::StatusOr<Resultado> Exec(const Context& ctx, std::string_view sql,
                                 const std::vector<Value>& args = {}, Operacao op = Operacao::kExec,
                                 std::string_view tabela = {}) override;
  absl::Status Commit();
  absl::Status Rollback();
  absl::StatusOr<std::shared_ptr<Transacao>> Savepoint();
  bool done() const;
  const Pool* pool() const { return pool_.get(); }

 private:
  struct Raiz;
  Transacao(std::shared_ptr<Pool> pool, std::shared_ptr<Raiz> raiz, std::string savepoint)
      : pool_(std::move(pool)), raiz_(std::move(raiz)), savepoint_(std::move(savepoint)) {}
  absl::Status Finish(bool commit);

  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Raiz> raiz_;
  std::string savepoint_;  // empty for the outer transaction
  bool done_ = false;      // guarded by raiz_->mu
};

// The error of statements on a transaction that already ended.
inline constexpr std::string_view kTxEncerrada =
    "a transação já foi encerrada (commit ou rollback)";

// The commit of a transaction that an earlier failure aborted.
inline constexpr std::string_view kTxDesfeita =
    "a transação foi desfeita: um comando dela falhou antes do commit";

// ---- transactions in the request context ----------------------------------------
std::shared_ptr<Transacao> TransacaoDoContexto(const Context& ctx);
Context ContextoComTransacao(const Context& ctx, std::shared_ptr<Transacao> tx);

// The values of a text parameter list (NULL for monostate).
std::string TextoDoValor(const Value& v);

// A key/value pair value of a libpq connection string: plain when it has no
// blank, quote or backslash, else in single quotes with \ and ' escaped.
std::string ValorConninfo(std::string_view v);

}  // namespace dv::dao::postgres
