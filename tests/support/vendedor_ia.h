// A stand-in of the AI vendors' APIs on 127.0.0.1 for tests: every request
// recorded, each answered by the test's handler as pieces written one by one
// (server-sent events), optionally held open until the client leaves, one
// thread per connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dv::testing {

struct PedidoAoVendedor {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::string Header(const std::string& name) const;
};

struct RespostaDoVendedor {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> pedacos;  // written one at a time
  // After the pieces, the connection stays open (nothing more is written)
  // until the client closes it or the stand-in stops: a stalled stream.
  bool segura = false;
};

class VendedorIa {
 public:
  using Handler = std::function<RespostaDoVendedor(const PedidoAoVendedor&)>;
  // Without a handler, each vendor's chat answers "Olá do <vendor>" with
  // its usage (see Padrao).
  explicit VendedorIa(Handler handler = nullptr);
  ~VendedorIa();
  VendedorIa(const VendedorIa&) = delete;
  VendedorIa& operator=(const VendedorIa&) = delete;

  int porta() const { return porta_; }
  std::string Url(const std::string& path = "") const;
  std::vector<PedidoAoVendedor> pedidos() const;
  void handler(Handler h);
  // Connections the stand-in saw closed by the client while held.
  int abandonadas() const { return abandonadas_.load(); }

  // The default answers by path: OpenAI-compatible chat (".../chat/completions",
  // 12 and 5 tokens), Anthropic (".../v1/messages", 100 input, 20 cache
  // write, 30 cache read, 7 output), Gemini (":streamGenerateContent", 9
  // and 4 tokens); model lists under "/models".
  static RespostaDoVendedor Padrao(const PedidoAoVendedor& p);

 private:
  void Aceita();
  void Atende(int fd);
  Handler handler_;
  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> abandonadas_{0};
  mutable std::mutex mu_;
  std::vector<PedidoAoVendedor> vistos_;
  std::vector<std::thread> conexoes_;
  std::thread aceita_;
};

// One server-sent event: "data: <json>\n\n" (with "event: <name>" first when
// given).
std::string Evento(const std::string& dados, const std::string& nome = "");

// The OpenAI-compatible streamed chat answer of one text (one usage event,
// then "[DONE]").
RespostaDoVendedor ChatDeUmTexto(const std::string& texto);

}  // namespace dv::testing
