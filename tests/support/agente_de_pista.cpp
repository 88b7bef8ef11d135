#include "tests/support/agente_de_pista.h"

#include <map>

#include "absl/time/clock.h"
#include "crypt/jwt.h"
#include "tests/support/http.h"

namespace dv::testing {

AgenteDePista::Resposta AgenteDePista::Chama(const std::string& method, const std::string& path,
                                             const std::string& body) {
  std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}};
  if (!token_.empty()) {
    if (cabecalho_ == Cabecalho::kToken)
      headers["token"] = token_;
    else
      headers["Authorization"] = "Bearer " + token_;
  }
  HttpResult r =
      HttpRequest(method, "http://127.0.0.1:" + std::to_string(porta_) + path, body, headers);
  Resposta out;
  out.status = r.status;
  out.texto = r.body;
  out.body = nlohmann::json::parse(r.body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

AgenteDePista::Resposta AgenteDePista::Post(const std::string& path, const nlohmann::json& body,
                                            bool com_token) {
  if (com_token) return Chama("POST", path, body.dump());
  const std::string guardado = std::move(token_);
  token_.clear();
  Resposta r = Chama("POST", path, body.dump());
  token_ = guardado;
  return r;
}

AgenteDePista::Resposta AgenteDePista::Pareia(const std::string& codigo, const std::string& maquina,
                                              const std::string& versao) {
  Resposta r =
      Post("/api/posto/pista/pareia",
           {{"codigo", codigo}, {"nomeMaquina", maquina}, {"versaoAgente", versao}}, false);
  if (r.status == 200 && r.body.is_object() && r.body.contains("accessToken")) {
    pareamento_ = r.body;
    token_ = r.body["accessToken"].get<std::string>();
  }
  return r;
}

AgenteDePista::Resposta AgenteDePista::Estado(const nlohmann::json& pista) {
  return Post("/api/posto/pista/estado", {{"pista", pista}});
}

AgenteDePista::Resposta AgenteDePista::Recebe(const std::string& marca,
                                              const nlohmann::json& abastecimentos) {
  ultimoLote_ = {{"marca", marca}, {"abastecimentos", abastecimentos}};
  return Post("/api/posto/abastecimentos/recebe", ultimoLote_);
}

AgenteDePista::Resposta AgenteDePista::ReenviaUltimoLote() {
  return Post("/api/posto/abastecimentos/recebe", ultimoLote_);
}

AgenteDePista::Resposta AgenteDePista::Medicoes(const nlohmann::json& leituras) {
  return Post("/api/posto/medicoes/recebe", {{"leituras", leituras}});
}

AgenteDePista::Resposta AgenteDePista::Pendentes() {
  return Post("/api/posto/comandos/pendentes", nlohmann::json::object());
}

AgenteDePista::Resposta AgenteDePista::Resultado(const std::string& id, bool executado,
                                                 const std::string& erro) {
  return Post("/api/posto/comandos/resultado",
              {{"id", id}, {"executado", executado}, {"erro", erro}});
}

std::string AgenteDePista::Forja(const std::string& agente_id, const std::string& org_id,
                                 const std::string& chave) {
  auto token = crypt::SignHS256({{"agente", "trelvo"},
                                 {"agenteId", agente_id},
                                 {"orgId", org_id},
                                 {"iat", absl::ToUnixSeconds(absl::Now())}},
                                chave);
  return token.ok() ? *token : std::string();
}

}  // namespace dv::testing
