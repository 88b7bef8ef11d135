/*
 * Keeps a bounded pool of blocking hiredis connections and runs single commands, deadline-bound
 * commands and MULTI/EXEC transactions over them. A call borrows a connection with Pega, which
 * reuses an idle one or opens another through Abre, then sends its words, copies the replies into
 * RespostaRedis values and hands the connection back with Devolve. The mutex guards the idle deque
 * and the count of open connections; network traffic runs outside it. Each successful Pega needs
 * exactly one Devolve, with null for a connection that can't be reused, or the pool loses a slot
 * for good.
 */
#include "apps/app/cache/redis.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace dv::app {
namespace {

// Turns a zero or negative duration into 3 seconds, because a socket reads a zero timeval as no
// timeout at all and would block without end.
timeval ParaTimeval(absl::Duration d) {
  if (d <= absl::ZeroDuration()) d = absl::Seconds(3);
  return absl::ToTimeval(d);
}

// A network failure in the words the rest of the framework looks for: a
// timeout says "timeout" whatever the system's text for it.
bool EsgotouOPrazo(const redisContext* c) {
#ifdef REDIS_ERR_TIMEOUT  // hiredis 1.x names it; 0.14 reports an I/O error with errno set
  if (c->err == REDIS_ERR_TIMEOUT) return true;
#endif
  // errno must still be the one left by the failed hiredis call, so this test has to come before
  // other system calls.
  return c->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT);
}

// Takes a null context, which is what hiredis gives when it can't allocate one. Timeouts become
// DEADLINE_EXCEEDED and the rest UNAVAILABLE, so callers can tell them apart by code.
absl::Status FalhaDeRede(const redisContext* c, std::string_view onde) {
  if (c == nullptr) {
    return absl::UnavailableError(absl::StrCat("redis: ", ToAbsl(onde), ": sem memória"));
  }
  if (EsgotouOPrazo(c)) {
    return absl::DeadlineExceededError(absl::StrCat("redis: ", ToAbsl(onde), ": i/o timeout"));
  }
  return absl::UnavailableError(absl::StrCat("redis: ", ToAbsl(onde), ": ", c->errstr));
}

// Copies the whole reply tree, so the result outlives the redisReply. An error becomes data here
// rather than a status, because EXEC's list can hold failed commands beside good ones. Texts are
// copied by length and keep embedded zero bytes.
RespostaRedis Converte(const redisReply* r) {
  RespostaRedis out;
  switch (r->type) {
    case REDIS_REPLY_NIL:
      out.nulo = true;
      break;
    case REDIS_REPLY_INTEGER:
      out.inteiro = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      for (size_t i = 0; i < r->elements; ++i) out.itens.push_back(Converte(r->element[i]));
      break;
    case REDIS_REPLY_ERROR:
      out.erro = true;
      out.texto.assign(r->str, r->len);
      break;
    default:
      out.texto.assign(r->str, r->len);
  }
  return out;
}

// freeReplyObject also frees nested elements, so just the top reply of a tree may be owned through
// this deleter.
struct Liberta {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};

}  // namespace

struct ClienteRedis::Conexao {
  redisContext* ctx = nullptr;
  absl::Time ultimo_uso;
  ~Conexao() {
    if (ctx != nullptr) redisFree(ctx);
  }

  // One round trip; an error reply is a failure with the server's text, a
  // network failure leaves the connection unusable (quebrada).
  absl::StatusOr<RespostaRedis> Envia(const std::vector<std::string>& palavras, bool* quebrada) {
    // The two arrays point into `palavras`, which must stay unchanged until the command has been
    // sent. The explicit lengths let a word contain zero bytes or spaces.
    std::vector<const char*> argv;
    std::vector<size_t> tamanhos;
    for (const auto& p : palavras) {
      argv.push_back(p.data());
      tamanhos.push_back(p.size());
    }
    std::unique_ptr<redisReply, Liberta> r(static_cast<redisReply*>(
        redisCommandArgv(ctx, static_cast<int>(argv.size()), argv.data(), tamanhos.data())));
    if (r == nullptr) {
      *quebrada = true;
      return FalhaDeRede(ctx, palavras.empty() ? "" : palavras[0]);
    }
    // The server answered, so the connection is still in step and `quebrada` stays false: the
    // caller can put it back in the pool.
    if (r->type == REDIS_REPLY_ERROR) return absl::UnknownError(std::string(r->str, r->len));
    return Converte(r.get());
  }
};

ClienteRedis::ClienteRedis(OpcoesDoRedis opcoes) : opcoes_(std::move(opcoes)) {
  // With a size of 0, Pega could not open a connection, and each call would wait until the pool
  // timeout.
  if (opcoes_.pool_size == 0) opcoes_.pool_size = 1;
}

// Defined here because the deque's unique_ptrs need the complete Conexao type to destroy it.
ClienteRedis::~ClienteRedis() = default;

// Connects, sets the timeout, signs in and selects the database, in that order, since a server
// with a password refuses SELECT before AUTH. An early return destroys `c` and closes the socket.
// The slot in `abertas_` is the caller's business.
absl::StatusOr<std::unique_ptr<ClienteRedis::Conexao>> ClienteRedis::Abre(
    absl::Duration conn_timeout) {
  auto c = std::make_unique<Conexao>();
  c->ctx = redisConnectWithTimeout(opcoes_.host.c_str(), opcoes_.port, ParaTimeval(conn_timeout));
  std::string endereco = absl::StrCat("dial tcp ", opcoes_.host, ":", opcoes_.port);
  if (c->ctx == nullptr || c->ctx->err != 0) return FalhaDeRede(c->ctx, endereco);
  // hiredis keeps one timeout for both directions: the longer of the two.
  if (redisSetTimeout(c->ctx, ParaTimeval(std::max(opcoes_.read_timeout, opcoes_.write_timeout))) !=
      REDIS_OK) {
    return FalhaDeRede(c->ctx, endereco);
  }
  // Not read afterwards: a failure of either kind in the setup drops the connection.
  bool quebrada = false;
  if (!opcoes_.password.empty()) {
    auto r = c->Envia({"AUTH", opcoes_.password}, &quebrada);
    if (!r.ok()) return r.status();
  }
  if (opcoes_.db != 0) {
    auto r = c->Envia({"SELECT", absl::StrCat(opcoes_.db)}, &quebrada);
    if (!r.ok()) return r.status();
  }
  return c;
}

// Reuses an idle connection or reserves a slot and connects. `limite` caps both the wait for a
// slot and the connect time.
absl::StatusOr<std::unique_ptr<ClienteRedis::Conexao>> ClienteRedis::Pega(absl::Time limite) {
  {
    std::unique_lock l(mu_);
    // The earlier of the two bounds wins: with a 4 s pool timeout and 1 s left until `limite`, the
    // wait ends after 1 s.
    auto prazo = absl::ToChronoTime(std::min(absl::Now() + opcoes_.pool_timeout, limite));
    for (;;) {
      while (!ociosas_.empty()) {
        auto c = std::move(ociosas_.front());
        ociosas_.pop_front();
        // Devolve stamps a connection and puts it in front, so the deque runs from newest to
        // oldest. Once the front one is too old, those behind it are too, and the loop closes them
        // one by one, freeing their slots.
        if (opcoes_.idle_timeout > absl::ZeroDuration() &&
            absl::Now() - c->ultimo_uso > opcoes_.idle_timeout) {
          --abertas_;
          continue;
        }
        return c;
      }
      if (abertas_ < opcoes_.pool_size) break;
      // A timeout counts as failure just when there is still neither an idle connection nor a free
      // slot. Otherwise, and after a spurious wakeup, the loop looks again.
      if (livre_.wait_until(l, prazo) == std::cv_status::timeout && ociosas_.empty() &&
          abertas_ >= opcoes_.pool_size) {
        return absl::ResourceExhaustedError("redis: connection pool timeout");
      }
    }
    // The slot is taken before the lock is released, so that threads connecting at the same time
    // can't exceed pool_size, and a slow connect doesn't hold up the others.
    ++abertas_;
  }
  absl::Duration conn_timeout = opcoes_.conn_timeout;
  if (limite != absl::InfiniteFuture()) {
    conn_timeout = std::min(conn_timeout, limite - absl::Now());
    // ParaTimeval would turn a spent deadline into 3 seconds, so it becomes 1 ms instead.
    if (conn_timeout <= absl::ZeroDuration()) conn_timeout = absl::Milliseconds(1);
  }
  auto c = Abre(conn_timeout);
  if (!c.ok()) {
    // Gives the reserved slot back and wakes one waiter, who may now try to connect.
    std::lock_guard l(mu_);
    --abertas_;
    livre_.notify_one();
  }
  return c;
}

// A null `c` frees the slot of a broken connection. Either way one waiter is woken, since there is
// now an idle connection or room to open one.
void ClienteRedis::Devolve(std::unique_ptr<Conexao> c) {
  std::lock_guard l(mu_);
  if (c == nullptr) {
    --abertas_;
  } else {
    c->ultimo_uso = absl::Now();
    ociosas_.push_front(std::move(c));
  }
  livre_.notify_one();
}

absl::StatusOr<RespostaRedis> ClienteRedis::Comando(const std::vector<std::string>& palavras) {
  absl::Status ultima;
  // The max keeps a negative max_retries from skipping the loop, which would return the OK status
  // `ultima` starts with. With max_retries 2 there are up to 3 attempts.
  for (int tentativa = 0; tentativa <= std::max(0, opcoes_.max_retries); ++tentativa) {
    auto c = Pega();
    if (!c.ok()) {
      ultima = c.status();
      // The pool wait has already used its full timeout, so another attempt would just multiply
      // it.
      if (absl::IsResourceExhausted(ultima)) return ultima;
      continue;
    }
    bool quebrada = false;
    auto r = (*c)->Envia(palavras, &quebrada);
    Devolve(quebrada ? nullptr : std::move(*c));
    // Server error replies leave here too: they are final and are not retried.
    if (!quebrada) return r;
    ultima = r.status();
  }
  return ultima;
}

// Queues all the commands, then reads one reply for each in the same order. The connection may go
// back to the pool only if every reply was read.
absl::StatusOr<std::vector<RespostaRedis>> ClienteRedis::Pipeline(
    const std::vector<std::vector<std::string>>& comandos, absl::Time limite) {
  auto c = Pega(limite);
  if (!c.ok()) return c.status();
  redisContext* ctx = (*c)->ctx;
  const std::string primeiro = comandos.empty() || comandos[0].empty() ? "" : comandos[0][0];
  absl::Duration restante = limite - absl::Now();
  if (restante <= absl::ZeroDuration()) {
    Devolve(std::move(*c));
    return absl::DeadlineExceededError(absl::StrCat("redis: ", primeiro, ": i/o timeout"));
  }
  // The socket's timeout is the time left; the connection goes back with
  // the usual one, or is dropped when a reply may still be on its way.
  bool quebrada = redisSetTimeout(ctx, absl::ToTimeval(restante)) != REDIS_OK;
  for (size_t i = 0; i < comandos.size() && !quebrada; ++i) {
    std::vector<const char*> argv;
    std::vector<size_t> tamanhos;
    for (const auto& p : comandos[i]) {
      argv.push_back(p.data());
      tamanhos.push_back(p.size());
    }
    // This fills hiredis's output buffer; the first redisGetReply below sends it.
    quebrada = redisAppendCommandArgv(ctx, static_cast<int>(argv.size()), argv.data(),
                                      tamanhos.data()) != REDIS_OK;
  }
  std::vector<RespostaRedis> respostas;
  absl::Status falha;
  for (size_t i = 0; i < comandos.size() && !quebrada; ++i) {
    void* bruto = nullptr;
    if (redisGetReply(ctx, &bruto) != REDIS_OK || bruto == nullptr) {
      quebrada = true;
      falha = FalhaDeRede(ctx, comandos[i].empty() ? "" : comandos[i][0]);
      break;
    }
    std::unique_ptr<redisReply, Liberta> r(static_cast<redisReply*>(bruto));
    // Keeps the first server error but reads on, because unread replies would be taken for the
    // answers of the next borrower's commands.
    if (r->type == REDIS_REPLY_ERROR && falha.ok()) {
      falha = absl::UnknownError(std::string(r->str, r->len));
    }
    respostas.push_back(Converte(r.get()));
  }
  // The socket timeout applies to each wait, so several slow replies can add up past `limite`
  // without one timing out. The error does not mean that the commands didn't run.
  if (!quebrada && absl::Now() > limite) {
    falha = absl::DeadlineExceededError(absl::StrCat("redis: ", primeiro, ": i/o timeout"));
  }
  if (!quebrada) {
    quebrada =
        redisSetTimeout(ctx, ParaTimeval(std::max(opcoes_.read_timeout, opcoes_.write_timeout))) !=
        REDIS_OK;
  }
  // Reached when setting the timeout or queueing failed. It reads `ctx`, so it must come before
  // the connection is given up.
  if (quebrada && falha.ok()) falha = FalhaDeRede(ctx, primeiro);
  Devolve(quebrada ? nullptr : std::move(*c));
  if (!falha.ok()) return falha;
  return respostas;
}

absl::StatusOr<std::vector<RespostaRedis>> ClienteRedis::Transacao(
    const std::vector<std::vector<std::string>>& comandos, absl::Duration prazo) {
  // For two commands the batch is MULTI, a, b, EXEC. The replies before the last are just
  // acknowledgements, so the results are taken from EXEC's.
  std::vector<std::vector<std::string>> todos;
  todos.reserve(comandos.size() + 2);
  todos.push_back({"MULTI"});
  todos.insert(todos.end(), comandos.begin(), comandos.end());
  todos.push_back({"EXEC"});
  auto r = Pipeline(todos, absl::Now() + prazo);
  if (!r.ok()) return r.status();
  // The batch holds at least MULTI and EXEC, so a successful result has a last reply even when
  // `comandos` is empty.
  RespostaRedis& exec = r->back();
  // A nil EXEC means the server discarded the queue and ran none of it.
  if (exec.nulo) return absl::AbortedError("redis: transação abortada");
  for (const auto& item : exec.itens) {
    // Redis doesn't roll back: the other commands of the transaction may have taken effect
    // although the call fails here.
    if (item.erro) return absl::UnknownError(item.texto);
  }
  return std::move(exec.itens);
}

absl::StatusOr<RespostaRedis> ClienteRedis::ComandoComPrazo(
    const std::vector<std::string>& palavras, absl::Duration prazo) {
  auto r = Pipeline({palavras}, absl::Now() + prazo);
  if (!r.ok()) return r.status();
  return std::move(r->front());
}

}  // namespace dv::app
