#include "tests/support/provedores_de_canais.h"

#include <nlohmann/json.hpp>

#include "tests/support/graph_whatsapp.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;

RespostaDoVendedor Json(int status, const json& corpo) {
  RespostaDoVendedor r;
  r.status = status;
  r.content_type = "application/json";
  r.pedacos = {corpo.dump()};
  return r;
}

// The chat of a sendMessage (JSON) or of a file (multipart form).
std::string ChatDoPedido(const PedidoAoVendedor& p) {
  const std::string tipo = p.Header("Content-Type");
  if (tipo.rfind("multipart/", 0) == 0) {
    for (const auto& parte : PartesDoFormulario(tipo, p.body)) {
      if (parte.nome == "chat_id") return parte.dados;
    }
    return "";
  }
  json j = json::parse(p.body, nullptr, false);
  return j.is_object() && j["chat_id"].is_string() ? j["chat_id"].get<std::string>() : "";
}

}  // namespace

ProvedorDeCanal::ProvedorDeCanal(Tipo tipo, std::string token)
    : tipo_(tipo),
      token_(std::move(token)),
      vendedor_([this](const PedidoAoVendedor& p) { return Atende(p); }) {}

std::string ProvedorDeCanal::Base() const { return vendedor_.Url(); }

void ProvedorDeCanal::Responde(const std::string& metodo, const std::string& alvo, int status,
                               const std::string& corpo) {
  std::lock_guard<std::mutex> l(mu_);
  respostas_[metodo + " " + alvo] = {status, corpo};
}

RespostaDoVendedor ProvedorDeCanal::Atende(const PedidoAoVendedor& p) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = respostas_.find(p.method + " " + p.target);
    if (it != respostas_.end()) {
      RespostaDoVendedor r;
      r.status = it->second.first;
      r.content_type = "application/json";
      r.pedacos = {it->second.second};
      return r;
    }
  }
  return Padrao(p);
}

RespostaDoVendedor ProvedorDeCanal::Padrao(const PedidoAoVendedor& p) {
  std::lock_guard<std::mutex> l(mu_);
  switch (tipo_) {
    case Tipo::kSms:
      if (p.Header("X-API-TOKEN") != token_) {
        return Json(401, {{"code", "AUTHENTICATION_ERROR"}, {"message", "Invalid API token"}});
      }
      if (p.method != "POST" || p.target != "/v2/channels/sms/messages") {
        return Json(404, {{"code", "NOT_FOUND"}, {"message", "Not found"}});
      }
      return Json(200, {{"id", "sms-" + std::to_string(++proximo_)}});
    case Tipo::kTelegram: {
      const std::string prefixo = "/bot" + token_ + "/";
      if (p.target.rfind(prefixo, 0) != 0) {
        return Json(401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}});
      }
      const std::string metodo = p.target.substr(prefixo.size());
      if (metodo != "sendMessage" && metodo != "sendPhoto" && metodo != "sendDocument") {
        return Json(404, {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
      }
      const std::string chat = ChatDoPedido(p);
      int64_t id = 0;
      try {
        id = std::stoll(chat);
      } catch (...) {
        return Json(
            400,
            {{"ok", false}, {"error_code", 400}, {"description", "Bad Request: chat not found"}});
      }
      return Json(
          200,
          {{"ok", true},
           {"result", {{"message_id", ++proximo_}, {"chat", {{"id", id}, {"type", "private"}}}}}});
    }
    case Tipo::kFacebook:
    case Tipo::kInstagram: {
      if (p.Header("Authorization") != "Bearer " + token_) {
        return Json(401, {{"error",
                           {{"message", "Invalid OAuth access token."},
                            {"type", "OAuthException"},
                            {"code", 190}}}});
      }
      if (p.method != "POST" || p.target != "/v21.0/me/messages") {
        return Json(404, {{"error", {{"message", "Unknown path"}, {"code", 803}}}});
      }
      json j = json::parse(p.body, nullptr, false);
      std::string para;
      if (j.is_object() && j["recipient"].is_object() && j["recipient"]["id"].is_string()) {
        para = j["recipient"]["id"].get<std::string>();
      }
      return Json(200, {{"recipient_id", para}, {"message_id", "m_" + std::to_string(++proximo_)}});
    }
  }
  return Json(500, json::object());
}

}  // namespace dv::testing
