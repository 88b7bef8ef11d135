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

// One reply: nil, a text (bulk or status), an integer or a list.
struct RespostaRedis {
  bool nulo = false;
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

  const OpcoesDoRedis& opcoes() const { return opcoes_; }

 private:
  struct Conexao;
  absl::StatusOr<std::unique_ptr<Conexao>> Pega();
  void Devolve(std::unique_ptr<Conexao> c);
  absl::StatusOr<std::unique_ptr<Conexao>> Abre();

  OpcoesDoRedis opcoes_;
  std::mutex mu_;
  std::condition_variable livre_;
  std::deque<std::unique_ptr<Conexao>> ociosas_;
  size_t abertas_ = 0;
};

}  // namespace dv::app
