/*
 * Talks to the WhatsApp Cloud API through Meta's Graph API at two levels. APIProvider takes the
 * account on each call and handles tokens, number and webhook registration, and message templates;
 * OfficialProvider is bound to one account and sends messages, uploads and downloads media. Most
 * of the provider's requests pass through its own Graph, and everything posted to /messages goes
 * through Mensagem, while Status and SetWebhook delegate to APIProvider. Answers are read with the
 * json.h helpers, so a missing member becomes an empty value, and the callers decide where an
 * empty value is an error.
 */
#include "integrations/whatsapp/oficial.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "base/quote.h"
#include "base/strings.h"
#include "integrations/whatsapp/json.h"
#include "integrations/whatsapp/midia.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::waprov {
namespace {

using json = nlohmann::json;
namespace jl = json_leitura;

// ToStatus writes under this key and AsGraphError looks it up, so the two must keep sharing it.
constexpr char kPayloadGraphError[] = "type.dorvesta/waprov.GraphError";

// The first n bytes of s and "..." when it is longer.
std::string Corta(std::string_view s, size_t n) {
  // The length is counted in bytes, not characters, and the dots come on top of n.
  if (s.size() <= n) return std::string(s);
  return absl::StrCat(ToAbsl(s.substr(0, n)), "...");
}

// %v of Go: the cause's text, the cause not kept.
absl::Status Causa(const char* passo, const absl::Status& err) {
  return Error(absl::StrCat(passo, ": ", err.message()));
}

// OfficialProvider accepts the whole 2xx range. The account client accepts 200 and 201, or 200
// alone for its queries, so a 204 passes here and fails there.
bool Sucesso(int status) { return status >= 200 && status <= 299; }
bool CriadoOuOk(int status) { return status == 200 || status == 201; }

// Form encoding of one value (spaces as "+").
std::string EscapaFormulario(std::string_view s) {
  // The bytes are read as unsigned so that each escape has exactly two hex digits: "a b&é" in
  // UTF-8 becomes "a+b%26%C3%A9".
  std::string out;
  for (unsigned char c : s) {
    if (absl::ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      absl::StrAppendFormat(&out, "%%%02X", c);
    }
  }
  return out;
}

// Keys in alphabetical order.
std::string CodificaFormulario(std::vector<std::pair<std::string, std::string>> campos) {
  std::sort(campos.begin(), campos.end());
  std::vector<std::string> partes;
  for (const auto& [k, v] : campos) {
    partes.push_back(absl::StrCat(EscapaFormulario(k), "=", EscapaFormulario(v)));
  }
  return absl::StrJoin(partes, "&");
}

std::string Trim(const std::string& s) { return str::TrimSpace(s); }

// An account without WhatsApp settings reads as one whose fields are all empty, so PhoneId and
// Waba return "" even for a null account. Code that must tell "no settings" from "empty field" has
// to call WhatsAppSettings itself.
const ::integrations::WhatsAppConfig& Config(const Integration* conta) {
  const auto* c = WhatsAppSettings(conta);
  return c != nullptr ? *c : ::integrations::WhatsAppConfig::default_instance();
}

std::string PhoneId(const Integration* conta) { return Trim(Config(conta).phone_number_id()); }
std::string Waba(const Integration* conta) { return Trim(Config(conta).business_account_id()); }

// Used by Formulario to accept a refusal that says the registration is already in place.
bool Ja(const std::string& corpo) {
  return absl::StrContains(absl::AsciiStrToLower(corpo), "already");
}

}  // namespace

// ---- records --------------------------------------------------------------------

absl::Status ToStatus(const GraphError& e) {
  // The text is for people; the payload carries the same fields as JSON, so that code further up
  // can recover them with AsGraphError without parsing the message.
  absl::Status st = Errorf("erro na API WhatsApp (status %d): %s", e.Status, e.Body);
  st.SetPayload(kPayloadGraphError, absl::Cord(json{{"status", e.Status},
                                                    {"body", e.Body},
                                                    {"title", e.UserTitle},
                                                    {"message", e.UserMessage}}
                                                   .dump()));
  return st;
}

std::optional<GraphError> AsGraphError(const absl::Status& err) {
  // A status that did not come from ToStatus has no such payload and gives nullopt. The same
  // happens if the payload does not parse, since parsing is asked to return a discarded value
  // instead of throwing.
  auto p = err.GetPayload(kPayloadGraphError);
  if (!p) return std::nullopt;
  const json j = json::parse(std::string(*p), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  GraphError e;
  e.Status = j.value("status", 0);
  e.Body = j.value("body", "");
  e.UserTitle = j.value("title", "");
  e.UserMessage = j.value("message", "");
  return e;
}

namespace {

GraphError GraphErrorDe(int status, std::string corpo) {
  GraphError e;
  e.Status = status;
  const json j = json::parse(corpo, nullptr, false);
  // When the body is not JSON, Objeto returns its empty object, so title and message stay empty
  // and Body still keeps the answer. erro points into j or into that static object.
  const json& erro = jl::Objeto(j, "error");
  e.UserTitle = Trim(jl::Texto(erro, "error_user_title"));
  e.UserMessage = Trim(jl::Texto(erro, "error_user_msg"));
  // Moved last, because the parse above still reads corpo; j holds its own copies.
  e.Body = std::move(corpo);
  return e;
}

}  // namespace

// Returns a pointer into the account, valid as long as the account is. Null covers a null account,
// missing provider info and settings of another provider alike.
const ::integrations::WhatsAppConfig* WhatsAppSettings(const Integration* conta) {
  if (conta == nullptr || !conta->has_provider_info() ||
      !conta->provider_info().has_config_whatsapp()) {
    return nullptr;
  }
  return &conta->provider_info().config_whatsapp();
}

std::string AccessToken(const Integration* conta) {
  if (conta == nullptr) return "";
// The retired top-level token is still on accounts stored before.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const std::string& antigo = conta->access_token();
#pragma GCC diagnostic pop
  // The first value that is not blank after trimming wins, in this order. With an access token of
  // "  " and a filled top-level token, the top-level one is returned; secret_id and client_id are
  // the last resorts.
  for (const std::string* v :
       {&conta->token_info().access_token(), &antigo, &conta->secret_id(), &conta->client_id()}) {
    std::string t = Trim(*v);
    if (!t.empty()) return t;
  }
  return "";
}

Objects TemplateComponents(const MessageTemplate& t) {
  Objects out;
  if (!t.Header.empty())
    out.push_back({{"type", "HEADER"}, {"format", "TEXT"}, {"text", t.Header}});
  json corpo = {{"type", "BODY"}, {"text", t.Body}};
  // body_text is a list of example sets, so the one set is wrapped again: the examples "Ana" and
  // "12" are sent as [["Ana","12"]].
  if (!t.BodyExamples.empty()) corpo["example"] = {{"body_text", json::array({t.BodyExamples})}};
  out.push_back(std::move(corpo));
  if (!t.Footer.empty()) out.push_back({{"type", "FOOTER"}, {"text", t.Footer}});
  json botoes = json::array();
  // ButtonDetails replaces Buttons and is not merged with it. FromGraphTemplate fills both lists,
  // so a template that was read and is sent back would otherwise carry its buttons twice.
  if (!t.ButtonDetails.empty()) {
    for (const TemplateButton& b : t.ButtonDetails) {
      json o = {{"type", b.Type}, {"text", b.Text}};
      if (b.Type == "URL") {
        // url is written even when empty, while the example is left out unless it has text.
        o["url"] = b.URL;
        if (!b.URLExample.empty()) o["example"] = json::array({b.URLExample});
      }
      botoes.push_back(std::move(o));
    }
  } else {
    for (const std::string& b : t.Buttons) botoes.push_back({{"type", "QUICK_REPLY"}, {"text", b}});
  }
  // The BUTTONS component is added when at least one button exists, so a template without buttons
  // carries no empty list.
  if (!botoes.empty()) out.push_back({{"type", "BUTTONS"}, {"buttons", std::move(botoes)}});
  return out;
}

MessageTemplate FromGraphTemplate(const Object& t) {
  MessageTemplate m;
  m.ID = jl::Texto(t, "id");
  m.Name = jl::Texto(t, "name");
  m.Language = jl::Texto(t, "language");
  m.Category = jl::Texto(t, "category");
  m.Status = jl::Texto(t, "status");
  m.RejectedReason = jl::Texto(t, "rejected_reason");
  // Types are compared exactly, in upper case, and an unknown component is skipped. The examples
  // are not read back: BodyExamples is not filled and URLExample is set to "", so an edit that
  // needs them must supply them again.
  for (const json& c : jl::Lista(t, "components")) {
    const std::string tipo = jl::Texto(c, "type");
    if (tipo == "BODY") {
      m.Body = jl::Texto(c, "text");
    } else if (tipo == "HEADER") {
      m.Header = jl::Texto(c, "text");
      m.HeaderFormat = jl::Texto(c, "format");
    } else if (tipo == "FOOTER") {
      m.Footer = jl::Texto(c, "text");
    } else if (tipo == "BUTTONS") {
      for (const json& b : jl::Lista(c, "buttons")) {
        // Both lists grow together, so the same index names the same button in each.
        m.Buttons.push_back(jl::Texto(b, "text"));
        m.ButtonDetails.push_back(
            {jl::Texto(b, "type"), jl::Texto(b, "text"), jl::Texto(b, "url"), ""});
      }
    }
  }
  return m;
}

// ---- the account client ------------------------------------------------------------

APIProvider::APIProvider(std::shared_ptr<const requests::Client> http, std::string base_padrao)
    : http_(std::move(http)), base_padrao_(std::move(base_padrao)) {
  // An empty base means the default Graph address, so BaseURL has a value to fall back on for
  // accounts that set none.
  if (base_padrao_.empty()) base_padrao_ = kGraphPadrao;
}

// Callers join the path with their own "/", so a base address is expected without one at the end.
std::string APIProvider::BaseURL(const Integration* conta) const {
  const std::string& propria = Config(conta).api_base_url();
  return propria.empty() ? base_padrao_ : propria;
}

// Returns the id of the accepted message. Errors from here are plain text and do not go through
// ToStatus, so AsGraphError finds nothing in them, unlike errors from APIProvider::Graph.
absl::StatusOr<std::string> APIProvider::Envia(const Context& ctx, const Integration* conta,
                                               const Object& corpo,
                                               const char* erro_de_transporte) const {
  const std::string phone = PhoneId(conta);
  if (phone.empty()) return Error("phone_number_id não configurado");
  requests::ClientRequest req;
  req.method = "POST";
  req.url = absl::StrCat(BaseURL(conta), "/", phone, "/messages");
  req.headers = {{"Authorization", "Bearer " + AccessToken(conta)},
                 {"Content-Type", "application/json"}};
  req.body = corpo.dump();
  auto r = http_->Do(ctx, req);
  if (!r.ok()) return Causa(erro_de_transporte, r.status());
  if (!CriadoOuOk(r->status)) {
    return Errorf("erro na API WhatsApp (status %d): %s", r->status, r->body);
  }
  const json j = json::parse(r->body, nullptr, false);
  const json& msgs = jl::Lista(j, "messages");
  // An accepted request whose answer has no message, or is not JSON, still counts as sent and
  // gives an empty id. Callers must not take an empty id for a failure.
  if (msgs.empty()) return std::string();
  return Trim(jl::Texto(msgs[0], "id"));
}

absl::StatusOr<std::string> APIProvider::SendMessage(const Context& ctx, const Integration* conta,
                                                     const std::string& to,
                                                     const std::string& texto) const {
  return Envia(ctx, conta,
               {{"messaging_product", "whatsapp"},
                {"to", to},
                {"type", "text"},
                {"text", {{"body", texto}}}},
               "erro ao enviar mensagem");
}

absl::StatusOr<std::string> APIProvider::SendTemplateMessage(
    const Context& ctx, const Integration* conta, const std::string& to, const std::string& nome,
    const std::string& idioma, const Objects& componentes) const {
  json modelo = {{"name", nome}, {"language", {{"code", idioma}}}};
  // components is left out when there are none, so a template without parameters is sent with just
  // its name and language.
  if (!componentes.empty()) modelo["components"] = componentes;
  return Envia(ctx, conta,
               {{"messaging_product", "whatsapp"},
                {"to", to},
                {"type", "template"},
                {"template", std::move(modelo)}},
               "erro ao enviar template");
}

// Reads the phone number object with the account's token; any status but 200 counts as an invalid
// token, with the answer's text in the error. OfficialProvider::Status uses this call as its
// connection test.
absl::Status APIProvider::ValidateToken(const Context& ctx, const Integration* conta) const {
  const std::string phone = PhoneId(conta);
  if (phone.empty()) return Error("phone_number_id não configurado");
  requests::ClientRequest req;
  req.url = absl::StrCat(BaseURL(conta), "/", phone);
  const std::string token = AccessToken(conta);
  if (token.empty()) return Error("token de acesso não configurado");
  req.headers = {{"Authorization", "Bearer " + token}};
  auto r = http_->Do(ctx, req);
  if (!r.ok()) return Causa("erro ao validar token", r.status());
  if (r->status != 200) return Errorf("token inválido (status %d): %s", r->status, r->body);
  return absl::OkStatus();
}

absl::StatusOr<waprov::PhoneNumberInfo> APIProvider::PhoneNumberInfo(
    const Context& ctx, const Integration* conta) const {
  const std::string phone = PhoneId(conta);
  if (phone.empty()) return Error("phone_number_id não configurado");
  const std::string token = AccessToken(conta);
  if (token.empty()) return Error("token de acesso não configurado");
  requests::ClientRequest req;
  req.url = absl::StrCat(BaseURL(conta), "/", phone,
                         "?fields=verified_name,display_phone_number,platform_type");
  req.headers = {{"Authorization", "Bearer " + token}};
  auto r = http_->Do(ctx, req);
  if (!r.ok()) return Causa("erro ao consultar o número na Meta", r.status());
  if (r->status != 200) return Errorf("token inválido (status %d): %s", r->status, r->body);
  const json j = json::parse(r->body, nullptr, false);
  // An answer that is not an object is an error, but an object without one of the fields is
  // accepted and leaves that field empty.
  if (!j.is_object()) {
    return Error("resposta inesperada da Meta ao consultar o número: resposta não é um objeto");
  }
  // The namespace is needed because inside the class the plain name means this method, which hides
  // the type.
  return waprov::PhoneNumberInfo{jl::Texto(j, "verified_name"),
                                 jl::Texto(j, "display_phone_number"),
                                 jl::Texto(j, "platform_type")};
}

absl::StatusOr<std::string> APIProvider::OwnerBusinessID(const Context& ctx,
                                                         const Integration* conta) const {
  const std::string waba = Waba(conta);
  if (waba.empty()) return Error("business_account_id não configurado");
  const std::string token = AccessToken(conta);
  if (token.empty()) return Error("token de acesso não configurado");
  requests::ClientRequest req;
  req.url = absl::StrCat(BaseURL(conta), "/", waba, "?fields=owner_business_info");
  req.headers = {{"Authorization", "Bearer " + token}};
  auto r = http_->Do(ctx, req);
  if (!r.ok()) return Causa("erro ao consultar a conta na Meta", r.status());
  if (r->status != 200) {
    return Errorf("a Meta recusou a consulta da conta (status %d): %s", r->status, r->body);
  }
  const json j = json::parse(r->body, nullptr, false);
  if (!j.is_object()) {
    return Error("resposta inesperada da Meta ao consultar a conta: resposta não é um objeto");
  }
  const std::string id = jl::Texto(jl::Objeto(j, "owner_business_info"), "id");
  // Unlike the number query, a missing value is an error here, since the id is the whole result.
  if (id.empty()) return Errorf("a Meta não informou a empresa dona da conta %s", waba);
  return id;
}

// Shared by the two registrations. caminho is appended to the base address; erro_de_transporte
// introduces a failed call and recusa an answer that was not accepted.
absl::Status APIProvider::Formulario(const Context& ctx, const Integration* conta,
                                     const std::string& caminho,
                                     const std::vector<std::pair<std::string, std::string>>& campos,
                                     const char* erro_de_transporte, const char* recusa) const {
  requests::ClientRequest req;
  req.method = "POST";
  req.url = absl::StrCat(BaseURL(conta), "/", caminho);
  req.headers = {{"Authorization", "Bearer " + AccessToken(conta)},
                 {"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = CodificaFormulario(campos);
  auto r = http_->Do(ctx, req);
  if (!r.ok()) return Causa(erro_de_transporte, r.status());
  // A refusal whose body contains "already", in any letter case, counts as success, so registering
  // the same number or webhook again does not fail. A 400 with "Already registered" returns OK.
  if (CriadoOuOk(r->status) || Ja(r->body)) return absl::OkStatus();
  return Errorf("%s (status %d): %s", recusa, r->status, r->body);
}

absl::Status APIProvider::RegisterPhoneNumber(const Context& ctx, const Integration* conta,
                                              const std::string& pin) const {
  const std::string p = Trim(pin);
  // A blank pin means there is nothing to register and succeeds at once. This comes before the
  // account checks, so an account without a phone number id also succeeds when no pin is given.
  if (p.empty()) return absl::OkStatus();
  const std::string phone = PhoneId(conta);
  if (phone.empty()) return Error("phone_number_id não configurado");
  if (AccessToken(conta).empty()) return Error("token de acesso não configurado");
  return Formulario(ctx, conta, phone + "/register",
                    {{"messaging_product", "whatsapp"}, {"pin", p}},
                    "erro ao registrar número WhatsApp", "erro ao registrar número WhatsApp");
}

absl::Status APIProvider::RegisterWebhook(const Context& ctx, const Integration* conta,
                                          const std::string& callback,
                                          const std::string& verify) const {
  // Config would hide missing settings behind empty fields, so they are tested first to give their
  // own error instead of the one about the account id.
  if (WhatsAppSettings(conta) == nullptr) return Error(kSemConfiguracao);
  const std::string waba = Waba(conta);
  if (waba.empty()) return Error("business_account_id não configurado");
  if (AccessToken(conta).empty()) return Error("token de acesso não configurado");
  // The subscription belongs to the business account, not to the phone number, so the path starts
  // with the former's id.
  return Formulario(ctx, conta, waba + "/subscribed_apps",
                    {{"override_callback_uri", callback}, {"verify_token", verify}},
                    "erro ao registrar webhook", "erro ao registrar webhook");
}

std::vector<::integrations::Webhook> APIProvider::ListWebhooks(const Context&,
                                                               const Integration*) const {
  // No request is made; the answer is an empty list for any account.
  return {};
}

absl::Status APIProvider::AddWebhook(const Context& ctx, const Integration* conta,
                                     ::integrations::Webhook* webhook) const {
  // The account's webhook_secret is sent as the verify token, the same value VerifyWebhook
  // compares later. The webhook record is changed after registration succeeds, so a failure leaves
  // it untouched. webhook must not be null.
  if (auto st = RegisterWebhook(ctx, conta, webhook->url(), Config(conta).webhook_secret());
      !st.ok()) {
    return st;
  }
  webhook->set_status(::integrations::WEBHOOK_STATUS_SYNCED);
  webhook->set_origin(::integrations::WEBHOOK_ORIGIN_INTEGRATION);
  types::SetTimestamp(absl::Now(), webhook->mutable_updated_at());
  return absl::OkStatus();
}

absl::Status APIProvider::RemoveWebhook(const Context&, const Integration*,
                                        const std::string&) const {
  return Error("remoção de webhook deve ser feita via Facebook Business Manager");
}

absl::StatusOr<std::string> APIProvider::VerifyWebhook(const Integration* conta,
                                                       const std::string& modo,
                                                       const std::string& token,
                                                       const std::string& desafio) {
  // Answers the subscription check by returning desafio, which the caller sends back. The sizes
  // are compared before the contents because CRYPTO_memcmp reads the same number of bytes from
  // both strings, in a time that does not depend on where they differ.
  const auto* c = WhatsAppSettings(conta);
  if (c == nullptr) return Error(kSemConfiguracao);
  const std::string& segredo = c->webhook_secret();
  // An account without a secret verifies nothing: an empty token would
  // otherwise match it.
  const bool confere = !segredo.empty() && token.size() == segredo.size() &&
                       CRYPTO_memcmp(token.data(), segredo.data(), segredo.size()) == 0;
  // A wrong mode and a wrong token give the same error, so the caller cannot tell which one
  // failed.
  if (modo != "subscribe" || !confere) return Error(kTokenDeVerificacaoInvalido);
  return desafio;
}

// Returns the answer's body unparsed. caminho is relative to the base address and may already
// carry a query string, so callers encode the query themselves. A refusal becomes a status from
// which AsGraphError can recover Meta's title and message.
absl::StatusOr<std::string> APIProvider::Graph(const Context& ctx, const Integration* conta,
                                               const std::string& metodo,
                                               const std::string& caminho,
                                               const std::optional<Object>& corpo) const {
  requests::ClientRequest req;
  req.method = metodo;
  req.url = absl::StrCat(BaseURL(conta), "/", caminho);
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + AccessToken(conta)}};
  // nullopt sends no body, which is what the GET and DELETE callers pass.
  if (corpo) req.body = corpo->dump();
  auto r = http_->Do(ctx, req);
  if (!r.ok()) return Causa("erro na chamada à Graph API", r.status());
  if (CriadoOuOk(r->status)) return std::move(r->body);
  return ToStatus(GraphErrorDe(r->status, std::move(r->body)));
}

namespace {
constexpr char kSemWaba[] = "business_account_id (WABA) não configurado na integração";
}

absl::StatusOr<std::vector<MessageTemplate>> APIProvider::ListMessageTemplates(
    const Context& ctx, const Integration* conta) const {
  const std::string waba = Waba(conta);
  if (waba.empty()) return Error(kSemWaba);
  std::vector<std::pair<std::string, std::string>> consulta = {
      {"fields", "id,name,language,category,status,rejected_reason,components"}, {"limit", "100"}};
  std::vector<MessageTemplate> out;
  // Each page names the next by its cursor; a cursor seen before would
  // never end the loop.
  std::vector<std::string> vistos;
  while (true) {
    auto r = Graph(ctx, conta, "GET",
                   absl::StrCat(waba, "/message_templates?", CodificaFormulario(consulta)),
                   std::nullopt);
    // A failure on a later page discards the templates gathered so far; the caller gets the full
    // walk or an error, never a partial list marked as complete.
    if (!r.ok()) return r.status();
    const json j = json::parse(*r, nullptr, false);
    if (!j.is_object()) {
      return Error("erro ao decodificar templates: resposta não é um objeto JSON");
    }
    for (const json& t : jl::Lista(j, "data")) out.push_back(FromGraphTemplate(t));
    const json& paginas = jl::Objeto(j, "paging");
    // The next address is not followed. Its presence says that more pages exist, and the request
    // is rebuilt from the cursor on the account's own base address.
    const std::string proxima = jl::Texto(paginas, "next");
    const std::string depois = jl::Texto(jl::Objeto(paginas, "cursors"), "after");
    if (proxima.empty() || depois.empty()) break;
    // If page 1 gives cursor "A", page 2 is asked with after=A; if page 2 answers "A" again, the
    // loop stops here with the rows of both pages kept.
    if (std::find(vistos.begin(), vistos.end(), depois) != vistos.end()) break;
    vistos.push_back(depois);
    // The previous cursor is removed before the new one goes in, or from the third page on the
    // query would carry two "after" values.
    consulta.erase(std::remove_if(consulta.begin(), consulta.end(),
                                  [](const auto& p) { return p.first == "after"; }),
                   consulta.end());
    consulta.push_back({"after", depois});
  }
  return out;
}

// t is taken by value and serves as the result: what was sent comes back, updated with what Meta
// answered.
absl::StatusOr<MessageTemplate> APIProvider::CreateMessageTemplate(const Context& ctx,
                                                                   const Integration* conta,
                                                                   MessageTemplate t) const {
  const std::string waba = Waba(conta);
  if (waba.empty()) return Error(kSemWaba);
  auto r = Graph(ctx, conta, "POST", waba + "/message_templates",
                 json{{"name", t.Name},
                      {"language", t.Language},
                      {"category", t.Category},
                      {"components", TemplateComponents(t)}});
  if (!r.ok()) return r.status();
  const json j = json::parse(*r, nullptr, false);
  if (j.is_object()) {
    t.ID = jl::Texto(j, "id");
    // Status and category are replaced when the answer names them, so a category that comes back
    // different wins over the one asked for. The id is taken as it comes, even if empty.
    if (std::string s = jl::Texto(j, "status"); !s.empty()) t.Status = s;
    if (std::string c = jl::Texto(j, "category"); !c.empty()) t.Category = c;
  }
  // Reached with an empty status when neither the caller nor the answer gave one; the template is
  // then treated as waiting for approval.
  if (t.Status.empty()) t.Status = "PENDING";
  return t;
}

absl::StatusOr<MessageTemplate> APIProvider::EditMessageTemplate(const Context& ctx,
                                                                 const Integration* conta,
                                                                 const std::string& id,
                                                                 MessageTemplate t) const {
  if (Trim(id).empty()) return Error("id do template na Meta não informado");
  // The path is the template's own id, with no business account in it. Name and language are not
  // sent, so changing them in t alters the returned record but not the template at Meta.
  auto r = Graph(ctx, conta, "POST", id,
                 json{{"category", t.Category}, {"components", TemplateComponents(t)}});
  if (!r.ok()) return r.status();
  t.ID = id;
  // Set without reading the answer, replacing any status t came with, such as "APPROVED".
  t.Status = "PENDING";
  return t;
}

absl::Status APIProvider::DeleteMessageTemplate(const Context& ctx, const Integration* conta,
                                                const std::string& nome) const {
  const std::string waba = Waba(conta);
  if (waba.empty()) return Error(kSemWaba);
  // The template is addressed by name alone, with no id or language. The body of a successful
  // answer is dropped and just the status is passed on.
  return Graph(ctx, conta, "DELETE",
               absl::StrCat(waba, "/message_templates?", CodificaFormulario({{"name", nome}})),
               std::nullopt)
      .status();
}

// ---- the provider -------------------------------------------------------------------

OfficialProvider::OfficialProvider(Integration conta, std::shared_ptr<const APIProvider> api,
                                   std::shared_ptr<const requests::Client> midia)
    : conta_(std::move(conta)),
      api_(std::move(api)),
      midia_(std::move(midia)),
      token_(AccessToken(&conta_)) {}

std::string OfficialProvider::Base() const { return api_->BaseURL(&conta_); }

// Takes a full address, unlike APIProvider::Graph, which takes a path. Its failures are also plain
// text, without the payload that AsGraphError reads.
absl::StatusOr<std::string> OfficialProvider::Graph(const Context& ctx, const std::string& metodo,
                                                    const std::string& url, const std::string& tipo,
                                                    std::string corpo) const {
  requests::ClientRequest req;
  req.method = metodo;
  req.url = url;
  // token_ was computed from conta_ in the constructor, so the token lookup is not repeated for
  // each request.
  req.headers = {{"Authorization", "Bearer " + token_}};
  if (!tipo.empty()) req.headers.push_back({"Content-Type", tipo});
  req.body = std::move(corpo);
  auto r = api_->http()->Do(ctx, req);
  if (!r.ok()) return Wrap(r.status(), "erro ao chamar API WhatsApp");
  // Cut before the status test, so the limit holds for errors too. A successful JSON answer longer
  // than this loses its end and is then refused by Decodifica.
  if (r->body.size() > kRespostaMaxima) r->body.resize(kRespostaMaxima);
  if (!Sucesso(r->status)) {
    return Errorf("erro na API WhatsApp (status %d): %s", r->status, Corta(r->body, 500));
  }
  return std::move(r->body);
}

namespace {

absl::StatusOr<json> Decodifica(const std::string& corpo) {
  // An empty body counts as an empty object, so callers read missing members instead of failing.
  // Valid JSON of another kind also passes, and the jl helpers treat it as having no members.
  if (corpo.empty()) return json::object();
  json j = json::parse(corpo, nullptr, false);
  if (j.is_discarded()) {
    return Error("resposta inválida da API WhatsApp: a resposta não é JSON");
  }
  return j;
}

json Contexto(const std::string& reply_id) {
  const std::string id = str::TrimSpace(reply_id);
  // A null value means "not a reply"; callers test for it and leave context out of the message.
  return id.empty() ? json() : json{{"message_id", id}};
}

}  // namespace

// Common exit for everything posted to /messages, including read marks and the typing signal. For
// answers that list no message, ID stays empty and the call still succeeds. Raw keeps the answer
// as received.
absl::StatusOr<SendMessageResponse> OfficialProvider::Mensagem(const Context& ctx,
                                                               Object corpo) const {
  const std::string phone = PhoneId(&conta_);
  if (phone.empty()) return Error(kSemPhoneNumberId);
  // Added here so that the callers build just the part that differs between message kinds.
  corpo["messaging_product"] = "whatsapp";
  auto r = Graph(ctx, "POST", absl::StrCat(Base(), "/", phone, "/messages"), "application/json",
                 corpo.dump());
  if (!r.ok()) return r.status();
  auto j = Decodifica(*r);
  if (!j.ok()) return j.status();
  SendMessageResponse out;
  out.Status = "sent";
  out.Raw = *r;
  const json& msgs = jl::Lista(*j, "messages");
  if (!msgs.empty()) out.ID = jl::Texto(msgs[0], "id");
  return out;
}

absl::StatusOr<InstanceState> OfficialProvider::Status(const Context& ctx) {
  InstanceState s;
  // A failed check is reported as a state, not as an error: missing settings, a refused token and
  // a network failure all return OK with "disconnected" and the reason. Callers must look at
  // Status, since this method returns no error of its own.
  if (auto st = api_->ValidateToken(ctx, &conta_); !st.ok()) {
    s.Instance.Status = "disconnected";
    s.Instance.LastDisconnectReason = std::string(st.message());
    return s;
  }
  s.Instance.Status = "connected";
  s.Instance.Owner = PhoneId(&conta_);
  s.Status.Connected = true;
  s.Status.LoggedIn = true;
  return s;
}

absl::StatusOr<SendMessageResponse> OfficialProvider::SendText(const Context& ctx,
                                                               const SendTextRequest& r) {
  json corpo = {{"to", r.Number},
                {"type", "text"},
                {"text", {{"body", r.Text}, {"preview_url", r.LinkPreview}}}};
  if (json c = Contexto(r.ReplyID); !c.is_null()) corpo["context"] = std::move(c);
  return Mensagem(ctx, std::move(corpo));
}

absl::StatusOr<std::string> OfficialProvider::Upload(const Context& ctx, const std::string& dados,
                                                     const std::string& tipo_dado,
                                                     const std::string& nome) const {
  const std::string phone = PhoneId(&conta_);
  if (phone.empty()) return Error(kSemPhoneNumberId);
  // Parameters are cut off, so "audio/ogg; codecs=opus" is declared as "audio/ogg". When nothing
  // is left, the type is taken from the first bytes of the data.
  std::string tipo = str::TrimSpace(tipo_dado.substr(0, tipo_dado.find(';')));
  if (tipo.empty()) tipo = SniffMediaType(dados);
  unsigned char aleatorio[16];
  RAND_bytes(aleatorio, sizeof aleatorio);
  // Sixteen random bytes become 32 hex digits. The boundary must not occur inside the file, or the
  // body would be split in the wrong place.
  const std::string fronteira = absl::BytesToHexString(
      absl::string_view(reinterpret_cast<const char*>(aleatorio), sizeof aleatorio));
  std::string corpo;
  auto parte = [&](const std::string& cabecalhos, std::string_view conteudo) {
    // The header text already ends with its own line break, so the one added after it forms the
    // blank line that separates headers from content.
    absl::StrAppend(&corpo, "--", fronteira, "\r\n", cabecalhos, "\r\n", ToAbsl(conteudo), "\r\n");
  };
  parte("Content-Disposition: form-data; name=\"messaging_product\"\r\n", "whatsapp");
  parte("Content-Disposition: form-data; name=\"type\"\r\n", tipo);
  parte(absl::StrCat("Content-Disposition: form-data; name=\"file\"; filename=",
                     Quote(nome.empty() ? "arquivo" : nome), "\r\nContent-Type: ", tipo, "\r\n"),
        dados);
  // The two dashes after the boundary mark the end of the body; without them the form is
  // incomplete.
  absl::StrAppend(&corpo, "--", fronteira, "--\r\n");
  auto r = Graph(ctx, "POST", absl::StrCat(Base(), "/", phone, "/media"),
                 "multipart/form-data; boundary=" + fronteira, std::move(corpo));
  if (!r.ok()) return r.status();
  auto j = Decodifica(*r);
  if (!j.ok()) return j.status();
  std::string id = jl::Texto(*j, "id");
  // The message refers to the upload by this id, so an accepted upload without one cannot be used
  // and is an error.
  if (id.empty()) return Error("a Meta não devolveu o id da mídia enviada");
  return id;
}

absl::StatusOr<SendMessageResponse> OfficialProvider::SendMedia(const Context& ctx,
                                                                const SendMediaRequest& r) {
  // Maps the caller's kinds to those of the API: "ptv" and "videoplay" become video, "ptt" and
  // "myaudio" become audio. The flags say which kinds take a caption or a file name; for audio and
  // stickers r.Text is not sent.
  std::string tipo;
  bool legenda = false, nome_do_arquivo = false;
  if (r.Type == "image") {
    tipo = "image", legenda = true;
  } else if (r.Type == "video" || r.Type == "ptv" || r.Type == "videoplay") {
    tipo = "video", legenda = true;
  } else if (r.Type == "audio" || r.Type == "ptt" || r.Type == "myaudio") {
    tipo = "audio";
  } else if (r.Type == "document") {
    tipo = "document", legenda = true, nome_do_arquivo = true;
  } else if (r.Type == "sticker") {
    tipo = "sticker";
  } else {
    return Wrapf(ErrUnsupported.Err(), "tipo de mídia %s na API oficial", Quote(r.Type));
  }
  json midia = json::object();
  if (legenda && !r.Text.empty()) midia["caption"] = r.Text;
  if (nome_do_arquivo && !r.DocName.empty()) midia["filename"] = r.DocName;
  const bool webm = absl::StrContains(absl::AsciiStrToLower(r.Mimetype), "webm");
  // A web address is handed over as a link and not downloaded here. WebM audio is the exception,
  // because its bytes are needed for the conversion. The decision rests on the declared Mimetype,
  // so a linked recording without one goes out as a link.
  const bool por_link =
      absl::StartsWith(absl::AsciiStrToLower(r.File), "http") && !(tipo == "audio" && webm);
  std::string tipo_em_maos;
  if (por_link) {
    midia["link"] = r.File;
    tipo_em_maos = r.Mimetype;
  } else {
    auto carregada = LoadMedia(ctx, *midia_, r.File, r.Mimetype);
    if (!carregada.ok()) return carregada.status();
    // The loaded type is tested, not r.Mimetype, since a data: address can supply it. With an
    // empty Mimetype, a "ptt" from "data:audio/webm;codecs=opus;base64,..." is converted here.
    if (tipo == "audio" && absl::StrContains(absl::AsciiStrToLower(carregada->tipo), "webm")) {
      auto ogg = WebmToOgg(carregada->dados);
      if (!ogg.ok()) return ogg.status();
      carregada->dados = *std::move(ogg);
      // The type must change along with the bytes: Upload declares it to Meta, and the voice test
      // below looks for "ogg" in it.
      carregada->tipo = "audio/ogg";
    }
    auto id = Upload(ctx, carregada->dados, carregada->tipo, r.DocName);
    if (!id.ok()) return id.status();
    midia["id"] = *id;
    tipo_em_maos = carregada->tipo;
  }
  // Ogg audio is marked as a voice note. For a link the declared Mimetype is all there is to go
  // by, so without one the flag is not set.
  if (tipo == "audio" && absl::StrContains(absl::AsciiStrToLower(tipo_em_maos), "ogg")) {
    midia["voice"] = true;
  }
  // The media object sits under a member named after its kind: an image is sent as type "image"
  // with a member "image".
  json corpo = {{"to", r.Number}, {"type", tipo}, {tipo, std::move(midia)}};
  if (json c = Contexto(r.ReplyID); !c.is_null()) corpo["context"] = std::move(c);
  return Mensagem(ctx, std::move(corpo));
}

absl::StatusOr<SendMessageResponse> OfficialProvider::SendTemplate(const Context& ctx,
                                                                   const SendTemplateRequest& r) {
  std::string idioma = str::TrimSpace(r.Language);
  // A blank language falls back to Brazilian Portuguese.
  if (idioma.empty()) idioma = "pt_BR";
  json componentes = json::array();
  if (!r.Params.empty()) {
    json parametros = json::array();
    // Parameters are matched by position, so their order in r.Params has to follow the
    // placeholders of the template's body.
    for (const std::string& p : r.Params) parametros.push_back({{"type", "text"}, {"text", p}});
    componentes.push_back({{"type", "body"}, {"parameters", std::move(parametros)}});
  }
  for (size_t j = 0; j < r.ButtonParams.size(); ++j) {
    if (r.ButtonParams[j].empty()) continue;
    // The index is the button's place in the template, not among the filled ones: for "" and "abc"
    // a single component is added, with index "1". Renumbering after the skip would give the value
    // to the wrong button.
    componentes.push_back(
        {{"type", "button"},
         {"sub_type", "url"},
         {"index", std::to_string(j)},
         {"parameters", json::array({{{"type", "text"}, {"text", r.ButtonParams[j]}}})}});
  }
  json modelo = {{"name", r.Name}, {"language", {{"code", idioma}}}};
  if (!componentes.empty()) modelo["components"] = std::move(componentes);
  return Mensagem(ctx, {{"to", r.Number}, {"type", "template"}, {"template", std::move(modelo)}});
}

absl::StatusOr<std::vector<Template>> OfficialProvider::ListTemplates(const Context& ctx) {
  const std::string waba = Waba(&conta_);
  if (waba.empty()) return Error(kSemBusinessAccountId);
  // A single request for up to 200 templates; paging in the answer is not followed, unlike in
  // ListMessageTemplates.
  auto r = Graph(ctx, "GET",
                 absl::StrCat(Base(), "/", waba,
                              "/message_templates?fields=name,language,status,category,"
                              "components&limit=200"),
                 "", "");
  if (!r.ok()) return r.status();
  auto j = Decodifica(*r);
  if (!j.ok()) return j.status();
  std::vector<Template> out;
  for (const json& t : jl::Lista(*j, "data")) {
    Template m{jl::Texto(t, "name"), jl::Texto(t, "language"), jl::Texto(t, "status"),
               jl::Texto(t, "category"), 0};
    for (const json& c : jl::Lista(t, "components")) {
      if (!absl::EqualsIgnoreCase(jl::Texto(c, "type"), "BODY")) continue;
      const std::string texto = jl::Texto(c, "text");
      int64_t n = 0;
      // Counts openings, not distinct parameters: "Olá {{1}}, pedido {{2}}" gives 2, and a text
      // that uses {{1}} twice also gives 2. The search resumes after both braces so that one pair
      // is not counted again.
      for (size_t p = texto.find("{{"); p != std::string::npos; p = texto.find("{{", p + 2)) ++n;
      m.ParamCount = n;
    }
    out.push_back(std::move(m));
  }
  return out;
}

absl::Status OfficialProvider::ChatPresence(const Context& ctx, const ChatPresenceRequest& r) {
  // There is no request for "stopped typing", so a pause succeeds without a call.
  if (r.Presence == "paused") return absl::OkStatus();
  // The typing signal is attached to a received message, so without its id there is nothing to
  // send.
  if (str::TrimSpace(r.MessageID).empty()) {
    return Wrap(ErrUnsupported.Err(), "digitando sem mensagem recebida do contato");
  }
  // The same request carries status "read", so showing the typing signal also marks that message
  // as read.
  return Mensagem(ctx, {{"status", "read"},
                        {"message_id", r.MessageID},
                        {"typing_indicator", {{"type", "text"}}}})
      .status();
}

absl::Status OfficialProvider::ReactMessage(const Context& ctx, const ReactRequest& r) {
  // The reaction points at an existing message through r.ID; the emoji is passed on as given.
  return Mensagem(ctx, {{"to", r.Number},
                        {"type", "reaction"},
                        {"reaction", {{"message_id", r.ID}, {"emoji", r.Emoji}}}})
      .status();
}

absl::Status OfficialProvider::MarkRead(const Context& ctx, const MarkReadRequest& r) {
  // Mensagem tests this too, but an empty r.IDs never reaches it, and the missing setting would go
  // unnoticed.
  if (PhoneId(&conta_).empty()) return Error(kSemPhoneNumberId);
  for (const std::string& id : r.IDs) {
    // One request per message, in order. The first failure stops the loop, and the messages before
    // it stay marked as read.
    if (auto st = Mensagem(ctx, {{"status", "read"}, {"message_id", id}}).status(); !st.ok()) {
      return st;
    }
  }
  return absl::OkStatus();
}

absl::Status OfficialProvider::SetWebhook(const Context& ctx, const SetWebhookRequest& r) {
  // The account's own secret is registered as the verify token; the request brings just the
  // address.
  return api_->RegisterWebhook(ctx, &conta_, r.URL, Config(&conta_).webhook_secret());
}

absl::StatusOr<DownloadMessageResponse> OfficialProvider::DownloadMessage(
    const Context& ctx, const DownloadMessageRequest& r) {
  const std::string id = str::TrimSpace(r.ID);
  if (id.empty()) return Error("id da mídia é obrigatório");
  // Media is fetched in two steps: the id gives a record with an address and a type, and the
  // address then gives the bytes.
  auto info = Graph(ctx, "GET", absl::StrCat(Base(), "/", id), "", "");
  if (!info.ok()) return info.status();
  auto j = Decodifica(*info);
  if (!j.ok()) return j.status();
  const std::string url = jl::Texto(*j, "url");
  if (str::TrimSpace(url).empty()) return Errorf("mídia %s sem URL de download", id);
  requests::ClientRequest req;
  req.url = url;
  // The download address needs the account's token as well, so the request is built here with the
  // same header that Graph sends.
  req.headers = {{"Authorization", "Bearer " + token_}};
  auto bytes = api_->http()->Do(ctx, req);
  if (!bytes.ok()) return Wrap(bytes.status(), "erro ao baixar mídia do WhatsApp");
  // A longer file is cut to the limit without an error. The cut comes before the status test, so
  // it bounds an error body too.
  if (bytes->body.size() > kDownloadMaximo) bytes->body.resize(kDownloadMaximo);
  if (!Sucesso(bytes->status)) {
    return Errorf("erro ao baixar mídia do WhatsApp (status %d): %s", bytes->status,
                  Corta(bytes->body, 200));
  }
  DownloadMessageResponse out;
  out.Base64 = absl::Base64Escape(bytes->body);
  // The type comes from the media record of the first step, not from the headers of the download,
  // and stays empty if the record has none.
  out.Mimetype = jl::Texto(*j, "mime_type");
  return out;
}

}  // namespace dv::waprov
