// A stand-in of the makers' WhatsApp instance server on 127.0.0.1 (gRPC,
// plaintext or TLS): every call recorded with its metadata and its request
// as JSON, each method answered as the test scripts it (an empty answer
// until then).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace grpc {
class Server;
}

namespace dv::testing {

class InstanciasDeWhatsApp {
 public:
  struct Chamada {
    std::string metodo;  // "SendText", "Get", ...
    std::multimap<std::string, std::string> metadados;
    std::string pedido;  // the request in the standard JSON form
    bool Tem(const std::string& chave) const { return metadados.count(chave) > 0; }
    std::string Meta(const std::string& chave) const {
      auto it = metadados.find(chave);
      return it == metadados.end() ? std::string() : it->second;
    }
  };

  // cert_pem and key_pem: serve over TLS with them; empty: plaintext.
  explicit InstanciasDeWhatsApp(const std::string& cert_pem = "", const std::string& key_pem = "");
  ~InstanciasDeWhatsApp();

  int porta() const { return porta_; }
  // "127.0.0.1:<port>"
  std::string Endereco() const;
  std::vector<Chamada> chamadas() const;
  // The methods called, in order.
  std::vector<std::string> Metodos() const;

  // Every later call of metodo answers this JSON (the response message's
  // standard form)...
  void Responde(const std::string& metodo, const std::string& json);
  // ...or fails with this status.
  void Falha(const std::string& metodo, int codigo, const std::string& texto);

  class Servico;

 private:
  friend class Servico;
  struct Roteiro {
    std::string json;
    int codigo = 0;
    std::string texto;
  };

  mutable std::mutex mu_;
  std::vector<Chamada> chamadas_;
  std::map<std::string, Roteiro> roteiros_;
  std::unique_ptr<Servico> servico_;
  std::unique_ptr<grpc::Server> servidor_;
  int porta_ = 0;
};

}  // namespace dv::testing
