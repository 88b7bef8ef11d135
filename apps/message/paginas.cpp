#include "apps/message/paginas.h"

#include <initializer_list>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/canais.h"
#include "apps/message/email_provedores.h"
#include "base/errors.h"
#include "base/strings.h"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::message {
namespace {

using json = nlohmann::json;

constexpr char kSemContaDaPagina[] = "integração não informada";
constexpr char kSemDestinatarioDaPagina[] = "destinatário não informado";
constexpr char kSemTextoDaPagina[] = "texto da mensagem não informado";
constexpr char kSemIdDaMensagemDaPagina[] = "envio não retornou message_id";

// The first connection field that is not blank.
std::string CamposDaPagina(const Integration& conta, std::initializer_list<const char*> chaves) {
  for (const char* chave : chaves) {
    if (std::string v = email::CampoDaConexao(conta, chave); !v.empty()) return v;
  }
  return "";
}

std::string PrimeiroPreenchidoDaPagina(std::initializer_list<std::string> valores) {
  for (const std::string& v : valores) {
    if (std::string t = str::TrimSpace(v); !t.empty()) return t;
  }
  return "";
}

std::string TokenDaPagina(const Integration& conta) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return PrimeiroPreenchidoDaPagina(
      {CamposDaPagina(conta, {"page_access_token", "pageAccessToken"}),
       conta.token_info().access_token(), conta.access_token(), conta.secret_id()});
#pragma GCC diagnostic pop
}

// One Graph call: methods allowed, the token as Bearer, an answer of 400
// or more as "Status Code %d  message: %s", an undecodable body as none.
absl::Status ChamaOGraph(const dv::Context& ctx, const GraphApi& api, const std::string& base,
                         const std::string& token, const std::string& method,
                         const std::string& path, const json* body, json* out) {
  const std::string url = absl::StrCat(EnderecoSemBarraFinal(base), path);
  if (auto st = EnderecoDeApiAceito("Graph", url); !st.ok()) return st;
  requests::Model model;
  model.HttpClient = api.http;
  model.Secrets = {token};
  model.ClearTextLoopbackOnly = true;
  requests::Body corpo;
  if (body != nullptr && method != "GET" && method != "DELETE") corpo = *body;
  json resposta;
  auto r = model.Request(ctx, method, url,
                         {{"Content-Type", "application/json"},
                          {"Accept", "application/json"},
                          {"Authorization", "Bearer " + token}},
                         corpo, requests::IntoJson(&resposta));
  if (Is(r.status, requests::ErrClearTextOffLoopback)) {
    return SoHttpsForaDoLoopback("Graph", r.status);
  }
  if (!r.status.ok()) return requests::MaskSecretValues(r.status, {token});
  if (out != nullptr) *out = resposta.is_discarded() ? json() : std::move(resposta);
  return absl::OkStatus();
}

absl::StatusOr<SendMessageResult> ResultadoDaPagina(const absl::Status& st, const json& resposta) {
  if (!st.ok()) return Errorf("erro ao enviar mensagem: %s", st.message());
  SendMessageResult r;
  if (resposta.is_object()) {
    if (auto it = resposta.find("recipient_id"); it != resposta.end() && it->is_string()) {
      r.recipient_id = it->get<std::string>();
    }
    if (auto it = resposta.find("message_id"); it != resposta.end() && it->is_string()) {
      r.message_id = it->get<std::string>();
    }
  }
  if (r.message_id.empty()) return Error(kSemIdDaMensagemDaPagina);
  return r;
}

absl::Status DestinoDaPagina(const std::string& recipient, const std::string& text) {
  if (str::TrimSpace(recipient).empty()) return Error(kSemDestinatarioDaPagina);
  if (str::TrimSpace(text).empty()) return Error(kSemTextoDaPagina);
  return absl::OkStatus();
}

std::string ComVersaoDoGraph(const std::string& base, const std::string& versao) {
  return absl::StrCat(EnderecoSemBarraFinal(base), "/", versao);
}

}  // namespace

namespace facebook {

absl::StatusOr<Context> NewContextFromIntegration(const Integration* conta) {
  if (conta == nullptr) return Error(kSemContaDaPagina);
  Context c;
  c.access_token = TokenDaPagina(*conta);
  if (c.access_token.empty())
    return Error("token de acesso da página não configurado na integração");
  c.page_id = PrimeiroPreenchidoDaPagina(
      {CamposDaPagina(*conta, {"page_id", "pageId", "account_id", "accountId"}),
       conta->client_id()});
  return c;
}

absl::Status Validate(const Context* c) {
  if (c == nullptr) return Error("contexto nao pode ser nil");
  if (str::TrimSpace(c->access_token).empty()) {
    return Error("informe ao menos uma credencial para a integracao");
  }
  return absl::OkStatus();
}

absl::StatusOr<SendMessageResult> SendMessage(const dv::Context& ctx, const GraphApi& api,
                                              const Context* c, const std::string& recipient,
                                              const std::string& text) {
  if (auto st = Validate(c); !st.ok()) return st;
  if (auto st = DestinoDaPagina(recipient, text); !st.ok()) return st;
  const json corpo = {{"recipient", {{"id", recipient}}},
                      {"messaging_type", "RESPONSE"},
                      {"message", {{"text", text}}}};
  json resposta;
  return ResultadoDaPagina(MakeRequest(ctx, api, *c, "POST", "/me/messages", &corpo, &resposta),
                           resposta);
}

absl::Status MakeRequest(const dv::Context& ctx, const GraphApi& api, const Context& c,
                         const std::string& method, const std::string& path, const json* body,
                         json* out) {
  if (method != "GET" && method != "POST" && method != "DELETE") {
    return Errorf("metodo HTTP nao suportado: %s", method);
  }
  const std::string base =
      c.base_url.empty() ? ComVersaoDoGraph(api.facebook, c.api_version) : c.base_url;
  return ChamaOGraph(ctx, api, base, c.access_token, method, path, body, out);
}

}  // namespace facebook

namespace instagram {

absl::StatusOr<Context> NewContextFromIntegration(const Integration* conta) {
  if (conta == nullptr) return Error(kSemContaDaPagina);
  Context c;
  c.access_token = TokenDaPagina(*conta);
  if (c.access_token.empty()) return Error("token de acesso não configurado na integração");
  c.user_id =
      PrimeiroPreenchidoDaPagina({CamposDaPagina(*conta, {"instagramAccountId", "account_id",
                                                          "accountId", "user_id", "userId"}),
                                  conta->client_id()});
  c.login_type = CamposDaPagina(*conta, {"login_type", "loginType"});
  if (c.login_type.empty()) c.login_type = "facebook";
  return c;
}

std::string GetBaseURL(const GraphApi& api, const Context& c) {
  if (!c.base_url.empty()) return c.base_url;
  if (c.login_type == "instagram") return ComVersaoDoGraph(api.instagram, c.api_version);
  return ComVersaoDoGraph(api.facebook, c.api_version);
}

absl::StatusOr<SendMessageResult> SendMessage(const dv::Context& ctx, const GraphApi& api,
                                              const Context* c, const std::string& recipient,
                                              const std::string& text) {
  if (c == nullptr || str::TrimSpace(c->access_token).empty()) {
    return Error("token de acesso não configurado");
  }
  if (auto st = DestinoDaPagina(recipient, text); !st.ok()) return st;
  const json corpo = {{"recipient", {{"id", recipient}}}, {"message", {{"text", text}}}};
  json resposta;
  return ResultadoDaPagina(MakeRequest(ctx, api, *c, "POST", "/me/messages", &corpo, &resposta),
                           resposta);
}

absl::Status MakeRequest(const dv::Context& ctx, const GraphApi& api, const Context& c,
                         const std::string& method, const std::string& path, const json* body,
                         json* out) {
  if (method != "GET" && method != "PUT" && method != "POST" && method != "DELETE") {
    return Errorf("método HTTP não suportado: %s", method);
  }
  return ChamaOGraph(ctx, api, GetBaseURL(api, c), c.access_token, method, path, body, out);
}

}  // namespace instagram

}  // namespace dv::message
