// A small Redis client over hiredis: a bounded pool of synchronous
// connections, each signed in and on its database number, safe to share
// between threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

struct redisContext;

namespace dv::app {

struct OpcoesDoRedis {
  std::string host;
  int port = 6379;
  std::string password;
  int64_t db = 0;
  absl::Duration conn_timeout = absl::Seconds(5);
  absl::Duration read_timeout = absl::Seconds(3);
  absl::Duration write_timeout = absl::Seconds(3);
  // How long a command waits for a free connection of a full pool.
  absl::Duration pool_timeout = absl::Seconds(4);
  // An idle connection older than this is closed instead of reused.
  absl::Duration idle_timeout = absl::Minutes(5);
  // Further attempts, each on a new connection, after a network failure.
  int max_retries = 0;
  size_t pool_size = 10;
};

// One reply: nil, a text (bulk or status), an integer or a list. Inside the
// list of a transaction's EXEC, a command that failed is an item with `erro`
// set and the server's text.
struct RespostaRedis {
  bool nulo = false;
  bool erro = false;
  std::string texto;
  long long inteiro = 0;
  std::vector<RespostaRedis> itens;
};

class ClienteRedis {
 public:
  explicit ClienteRedis(OpcoesDoRedis opcoes);
  ~ClienteRedis();
  ClienteRedis(const ClienteRedis&) = delete;
  ClienteRedis& operator=(const ClienteRedis&) = delete;

  // Runs one command (its words as given, binary safe). An error reply of
  // the server is an error with its text; a network failure is retried
  // max_retries times on a new connection.
  absl::StatusOr<RespostaRedis> Comando(const std::vector<std::string>& palavras);

  // Runs the commands on one connection between MULTI and EXEC, all sent at
  // once, within `prazo` (the wait for a connection and the round trip
  // included; no retry), and answers EXEC's list, one reply per command. A
  // command the server refuses fails the whole call with the server's text;
  // a slow server fails with DEADLINE_EXCEEDED "redis: …: i/o timeout".
  absl::StatusOr<std::vector<RespostaRedis>> Transacao(
      const std::vector<std::vector<std::string>>& comandos, absl::Duration prazo);
  // One command under the same deadline rules.
  absl::StatusOr<RespostaRedis> ComandoComPrazo(const std::vector<std::string>& palavras,
                                                absl::Duration prazo);

  const OpcoesDoRedis& opcoes() const { return opcoes_; }

 private:
  struct Conexao;
  absl::StatusOr<std::unique_ptr<Conexao>> Pega(absl::Time limite = absl::InfiniteFuture());
  void Devolve(std::unique_ptr<Conexao> c);
  absl::StatusOr<std::unique_ptr<Conexao>> Abre(absl::Duration conn_timeout);
  absl::StatusOr<std::vector<RespostaRedis>> Pipeline(
      const std::vector<std::vector<std::string>>& comandos, absl::Time limite);

  OpcoesDoRedis opcoes_;
  std::mutex mu_;
  std::condition_variable livre_;
  std::deque<std::unique_ptr<Conexao>> ociosas_;
  size_t abertas_ = 0;
};

}  // namespace dv::app
