#include "apps/message/zenvia.h"

#include "absl/strings/cord.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/canais.h"
#include "base/errors.h"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::message::zenvia {
namespace {

using json = nlohmann::json;

constexpr char kRecusaDaZenvia[] = "dv.message.zenvia.recusa";

std::string CampoDaZenvia(const json& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

absl::Status RecusaDaZenvia(const APIError& e) {
  absl::Status st = Error(e.Text());
  st.SetPayload(
      kRecusaDaZenvia,
      absl::Cord(json{{"status", e.status}, {"code", e.code}, {"message", e.message}}.dump(
          -1, ' ', false, json::error_handler_t::replace)));
  return st;
}

}  // namespace

std::string APIError::Text() const {
  return absl::StrFormat("Zenvia recusou (status %d, %s): %s", status, code, message);
}

std::optional<APIError> RefusalOf(const absl::Status& st) {
  auto carga = st.GetPayload(kRecusaDaZenvia);
  if (!carga) return std::nullopt;
  json j = json::parse(std::string(*carga), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return APIError{j.value("status", 0), j.value("code", ""), j.value("message", "")};
}

Client::Client(std::string token, std::string base, std::shared_ptr<const requests::Client> http)
    : token_(str::TrimSpace(token)), base_(std::move(base)), http_(std::move(http)) {}

absl::StatusOr<std::string> Client::SendSMS(const Context& ctx, const std::string& from,
                                            const std::string& to, const std::string& text) const {
  const json corpo = {
      {"from", from}, {"to", to}, {"contents", json::array({{{"type", "text"}, {"text", text}}})}};
  json resposta;
  if (auto st = Call(ctx, "POST", "/v2/channels/sms/messages", &corpo, &resposta); !st.ok()) {
    return st;
  }
  return resposta.is_object() ? CampoDaZenvia(resposta, "id") : std::string();
}

absl::Status Client::Call(const Context& ctx, const std::string& method, const std::string& path,
                          const json* body, json* out) const {
  if (token_.empty()) return Error(kSemToken);
  const std::string url = absl::StrCat(EnderecoSemBarraFinal(base_), path);
  if (auto st = EnderecoDeApiAceito("Zenvia", url); !st.ok()) return st;
  requests::Model model;
  model.HttpClient = http_;
  model.Secrets = {token_};
  model.ClearTextLoopbackOnly = true;
  requests::Body corpo;
  if (body != nullptr) corpo = *body;
  auto r = model.Request(ctx, method, url,
                         {{"X-API-TOKEN", token_}, {"Content-Type", "application/json"}}, corpo);
  if (Is(r.status, requests::ErrClearTextOffLoopback)) {
    return SoHttpsForaDoLoopback("Zenvia", r.status);
  }
  if (!r.response) return Wrap(r.status, "erro ao chamar a Zenvia");
  const requests::Response& resposta = *r.response;
  if (!r.status.ok() && resposta.status < 300) return r.status;  // the body could not be read
  if (resposta.status >= 300) {
    APIError e;
    e.status = resposta.status;
    json j = json::parse(resposta.body, nullptr, false);
    if (j.is_object()) {
      e.code = CampoDaZenvia(j, "code");
      e.message = CampoDaZenvia(j, "message");
    }
    if (e.message.empty()) e.message = str::TrimSpace(resposta.body);
    e.message = requests::MaskSecretValues(e.message, {token_});
    return RecusaDaZenvia(e);
  }
  if (out == nullptr || resposta.body.empty()) return absl::OkStatus();
  json j = json::parse(resposta.body, nullptr, false);
  if (j.is_discarded()) {
    return Wrap(Error("a resposta não é um JSON válido"), "resposta inválida da Zenvia");
  }
  *out = std::move(j);
  return absl::OkStatus();
}

}  // namespace dv::message::zenvia
