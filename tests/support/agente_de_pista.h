// The stand-in forecourt automation agent: pairs with a running terminal and
// calls the agent's routes over HTTP on loopback. Bodies are written and read
// with literal JSON keys, so a name the terminal gets wrong fails the test.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace dv::testing {

class AgenteDePista {
 public:
  struct Resposta {
    int status = 0;
    nlohmann::json body;  // null when not JSON
    std::string texto;
  };
  // How the token travels.
  enum class Cabecalho { kToken, kBearer };

  explicit AgenteDePista(int http_port) : porta_(http_port) {}

  // Trades the code for the credential, kept for the calls after it.
  Resposta Pareia(const std::string& codigo, const std::string& maquina = "PC-PISTA",
                  const std::string& versao = "2.1.0");
  // {"pista": state}.
  Resposta Estado(const nlohmann::json& pista);
  // {"marca", "abastecimentos"}; the batch is kept for a replay.
  Resposta Recebe(const std::string& marca, const nlohmann::json& abastecimentos);
  Resposta ReenviaUltimoLote();
  Resposta Medicoes(const nlohmann::json& leituras);
  Resposta Pendentes();
  Resposta Resultado(const std::string& id, bool executado, const std::string& erro = "");
  // Any route with the agent's token (a route that is not the agent's).
  Resposta Chama(const std::string& method, const std::string& path, const std::string& body);

  void UsaCabecalho(Cabecalho c) { cabecalho_ = c; }
  // Another token in place of the paired one (a forged or an older one).
  void UsaToken(std::string token) { token_ = std::move(token); }
  const std::string& token() const { return token_; }
  const nlohmann::json& pareamento() const { return pareamento_; }

  // A token of the agent's form signed with key (forgeries in tests).
  static std::string Forja(const std::string& agente_id, const std::string& org_id,
                           const std::string& chave);

 private:
  Resposta Post(const std::string& path, const nlohmann::json& body, bool com_token = true);

  int porta_;
  Cabecalho cabecalho_ = Cabecalho::kToken;
  std::string token_;
  nlohmann::json pareamento_;
  nlohmann::json ultimoLote_;
};

}  // namespace dv::testing
