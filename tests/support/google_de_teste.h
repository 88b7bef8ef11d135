// Google's APIs on loopback, as tests need them, following Google's
// published request and answer formats:
// - the token endpoint of a credentials file ("/token");
// - the signing keys of ID tokens ("/certs", a JWKS) and tokens signed with
//   them, claims of the test's choosing;
// - Secret Manager's versions ("/v1/projects/p/secrets/s/versions/v:access");
// - Resource Manager's project number, IAM's and Cloud Run's policies;
// - Pub/Sub's topics and subscriptions, kept in memory (every topic exists);
// - a push endpoint ("/push") that keeps the bodies it is sent.
// Every request is recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "requests/testing/test_server.h"

namespace dv::testing {

class GoogleDeTeste {
 public:
  using json = nlohmann::json;
  // The access token "/token" issues.
  static constexpr char kAcesso[] = "acesso-de-teste";
  // The project number Resource Manager answers.
  static constexpr char kNumeroDoProjeto[] = "123456";

  GoogleDeTeste();
  ~GoogleDeTeste();

  std::string Url(const std::string& caminho) const;
  // The base address with no trailing "/".
  std::string Base() const;
  std::vector<requests::testing::SeenRequest> Pedidos() const;

  // An authorized_user credentials file whose token endpoint is here,
  // written into `pasta`; its path.
  std::string Credenciais(const std::string& pasta) const;

  // An RS256 ID token over the claims, signed with the key "/certs"
  // publishes (kid "chave-1"); `outra_chave` signs with a key that is
  // published nowhere, under the same kid.
  std::string IdToken(const json& claims, bool outra_chave = false) const;
  // A token of the header given (its signature made with the published key).
  std::string IdTokenComCabecalho(const json& cabecalho, const json& claims) const;
  // The claims Pub/Sub puts in a push token, for the audience and account,
  // issued now and valid for an hour.
  static json ClaimsDoPush(const std::string& audiencia, const std::string& email);

  // What the access of a secret version answers: its content (base64, with
  // its CRC32C), or an answer of the test's making.
  void Segredo(const std::string& nome, const std::string& conteudo);
  void RespostaDoSegredo(const std::string& nome, int status, std::string corpo);

  // Bodies received at "/push", in order.
  std::vector<json> Empurrados() const;

  // The administration services' and Pub/Sub's state; read and written
  // under mu_.
  mutable std::mutex mu_;
  std::map<std::string, json> politicas, subscriptions;
  std::map<std::string, int> leituras, escritas;
  // How many times "/certs" was read.
  int leituras_das_chaves = 0;

 private:
  struct Chaves;
  requests::testing::Answer Responde(const requests::testing::SeenRequest& r);

  std::unique_ptr<Chaves> chaves_;
  std::map<std::string, requests::testing::Answer> segredos_;
  std::vector<json> empurrados_;
  std::unique_ptr<requests::testing::TestServer> server_;
};

}  // namespace dv::testing
