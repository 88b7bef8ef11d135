#include "apps/message/telegram.h"

#include <openssl/rand.h>

#include "absl/strings/cord.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/canais.h"
#include "base/errors.h"
#include "base/strings.h"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::message::telegram {
namespace {

using json = nlohmann::json;

constexpr char kRecusaDoTelegram[] = "dv.message.telegram.recusa";

std::string CampoDoTelegram(const json& j, const char* chave) {
  if (!j.is_object()) return "";
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
int64_t InteiroDoTelegram(const json& j, const char* chave) {
  if (!j.is_object()) return 0;
  auto it = j.find(chave);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}
bool PresenteNoTelegram(const json& j, const char* chave) {
  return j.is_object() && j.contains(chave) && !j[chave].is_null();
}

FileRef ArquivoDoTelegram(const json& j) {
  return {CampoDoTelegram(j, "file_id"), CampoDoTelegram(j, "file_name"),
          CampoDoTelegram(j, "mime_type")};
}
std::optional<FileRef> ArquivoDoTelegramSeHouver(const json& j, const char* chave) {
  if (!PresenteNoTelegram(j, chave) || !j[chave].is_object()) return std::nullopt;
  return ArquivoDoTelegram(j[chave]);
}

// The transport's text without the address (which holds the token).
absl::Status SemEndereco(const absl::Status& st, const std::string& token) {
  return requests::MaskSecretValues(st, {token});
}

absl::Status RecusaDoTelegram(const APIError& e) {
  absl::Status st = Error(e.Text());
  st.SetPayload(kRecusaDoTelegram,
                absl::Cord(json{{"code", e.code}, {"description", e.description}}.dump(
                    -1, ' ', false, json::error_handler_t::replace)));
  return st;
}

json RespostaNoTelegram(int64_t reply_to) {
  return {{"message_id", reply_to}, {"allow_sending_without_reply", true}};
}

std::string FronteiraDoFormulario() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  return absl::BytesToHexString(
      absl::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Quotes and line breaks never end a form field's name inside its header.
std::string NomeNoFormulario(std::string_view nome) {
  std::string out;
  for (char c : nome) {
    if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string APIError::Text() const {
  return absl::StrFormat("Telegram recusou (código %d): %s", code, description);
}

std::optional<APIError> RefusalOf(const absl::Status& st) {
  auto carga = st.GetPayload(kRecusaDoTelegram);
  if (!carga) return std::nullopt;
  json j = json::parse(std::string(*carga), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return APIError{j.value("code", 0), j.value("description", "")};
}

Message MessageFromJson(const json& j) {
  Message m;
  if (!j.is_object()) return m;
  m.message_id = InteiroDoTelegram(j, "message_id");
  if (PresenteNoTelegram(j, "from")) {
    const json& f = j["from"];
    User u;
    u.id = InteiroDoTelegram(f, "id");
    u.is_bot = f.is_object() && f.value("is_bot", false);
    u.first_name = CampoDoTelegram(f, "first_name");
    u.last_name = CampoDoTelegram(f, "last_name");
    u.username = CampoDoTelegram(f, "username");
    m.from = u;
  }
  if (PresenteNoTelegram(j, "chat"))
    m.chat = {InteiroDoTelegram(j["chat"], "id"), CampoDoTelegram(j["chat"], "type")};
  m.text = CampoDoTelegram(j, "text");
  m.caption = CampoDoTelegram(j, "caption");
  if (PresenteNoTelegram(j, "photo") && j["photo"].is_array()) {
    for (const json& p : j["photo"]) m.photo.push_back(ArquivoDoTelegram(p));
  }
  m.document = ArquivoDoTelegramSeHouver(j, "document");
  m.audio = ArquivoDoTelegramSeHouver(j, "audio");
  m.voice = ArquivoDoTelegramSeHouver(j, "voice");
  m.video = ArquivoDoTelegramSeHouver(j, "video");
  m.video_note = ArquivoDoTelegramSeHouver(j, "video_note");
  m.animation = ArquivoDoTelegramSeHouver(j, "animation");
  m.sticker = ArquivoDoTelegramSeHouver(j, "sticker");
  m.location = PresenteNoTelegram(j, "location");
  m.contact = PresenteNoTelegram(j, "contact");
  if (PresenteNoTelegram(j, "reply_to_message")) {
    m.reply_to_message = std::make_shared<const Message>(MessageFromJson(j["reply_to_message"]));
  }
  return m;
}

Client::Client(std::string token, std::string base, std::shared_ptr<const requests::Client> http)
    : token_(str::TrimSpace(token)), base_(std::move(base)), http_(std::move(http)) {}

absl::StatusOr<Message> Client::SendMessage(const Context& ctx, const std::string& chat,
                                            const std::string& text, int64_t reply_to) const {
  json params = {{"chat_id", chat}, {"text", text}};
  if (reply_to > 0) params["reply_parameters"] = RespostaNoTelegram(reply_to);
  json resultado;
  if (auto st = Call(ctx, "sendMessage", params, &resultado); !st.ok()) return st;
  return MessageFromJson(resultado);
}

absl::StatusOr<Message> Client::SendFile(const Context& ctx, const std::string& chat,
                                         const std::string& caption, int64_t reply_to,
                                         const std::string& name, const std::string& content_type,
                                         const std::string& content) const {
  const bool foto = content_type == "image/jpeg" || content_type == "image/png";
  const std::string metodo = foto ? "sendPhoto" : "sendDocument";
  const std::string campo = foto ? "photo" : "document";
  std::string fronteira = FronteiraDoFormulario();
  auto parte = [&](const std::string& nome, const std::string& valor) {
    return absl::StrCat("--", fronteira, "\r\nContent-Disposition: form-data; name=\"", nome,
                        "\"\r\n\r\n", valor, "\r\n");
  };
  std::string corpo = parte("chat_id", chat);
  if (!caption.empty()) corpo += parte("caption", caption);
  if (reply_to > 0) corpo += parte("reply_parameters", RespostaNoTelegram(reply_to).dump());
  absl::StrAppend(&corpo, "--", fronteira, "\r\nContent-Disposition: form-data; name=\"", campo,
                  "\"; filename=\"", NomeNoFormulario(name.empty() ? "arquivo" : name),
                  "\"\r\nContent-Type: application/octet-stream\r\n\r\n", content, "\r\n--",
                  fronteira, "--\r\n");
  json resultado;
  if (auto st = Do(ctx, metodo, "multipart/form-data; boundary=" + fronteira, std::move(corpo),
                   &resultado);
      !st.ok()) {
    return st;
  }
  return MessageFromJson(resultado);
}

absl::Status Client::Call(const Context& ctx, const std::string& method, const json& params,
                          json* out) const {
  return Do(ctx, method, "application/json",
            params.dump(-1, ' ', false, json::error_handler_t::replace), out);
}

absl::Status Client::Do(const Context& ctx, const std::string& method,
                        const std::string& content_type, std::string body, json* out) const {
  if (token_.empty()) return Error(kSemToken);
  const std::string url = absl::StrCat(EnderecoSemBarraFinal(base_), "/bot", token_, "/", method);
  if (auto st = EnderecoDeApiAceito("Telegram", url); !st.ok()) return SemEndereco(st, token_);
  requests::Model model;
  model.HttpClient = http_;
  model.Secrets = {token_};
  model.ClearTextLoopbackOnly = true;
  auto r = model.Request(ctx, "POST", url, {{"Content-Type", content_type}},
                         requests::RawBody{std::move(body)});
  if (Is(r.status, requests::ErrClearTextOffLoopback)) {
    return SoHttpsForaDoLoopback("Telegram", r.status);
  }
  if (!r.response) {
    return Wrapf(SemEndereco(r.status, token_), "erro ao chamar o Telegram (%s)", method);
  }
  const requests::Response& resposta = *r.response;
  if (Is(r.status, requests::ErrBodyTooLarge)) {
    return Wrapf(SemEndereco(r.status, token_), "erro ao ler a resposta do Telegram (%s)", method);
  }
  json envelope = json::parse(resposta.body, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("ok") || !envelope["ok"].is_boolean()) {
    return Wrapf(Error("a resposta não é o envelope da Bot API"),
                 "resposta inválida do Telegram (%s, status %d)", method, resposta.status);
  }
  if (!envelope["ok"].get<bool>()) {
    APIError e;
    e.code = static_cast<int>(InteiroDoTelegram(envelope, "error_code"));
    if (e.code == 0) e.code = resposta.status;
    // A description that echoes the request never shows the token.
    e.description = requests::MaskSecretValues(CampoDoTelegram(envelope, "description"), {token_});
    return RecusaDoTelegram(e);
  }
  if (out != nullptr) {
    auto it = envelope.find("result");
    if (it == envelope.end() || !it->is_object()) {
      return Wrapf(Error("o resultado não é um objeto"), "resposta inválida do Telegram (%s)",
                   method);
    }
    *out = *it;
  }
  return absl::OkStatus();
}

std::string MessageRef(int64_t chat, int64_t message) { return absl::StrCat(chat, ":", message); }

std::optional<std::pair<std::string, int64_t>> ParseMessageRef(std::string_view ref) {
  const std::string texto = str::TrimSpace(ref);
  const size_t dois = texto.find(':');
  if (dois == std::string::npos || dois == 0) return std::nullopt;
  int64_t numero = 0;
  if (!absl::SimpleAtoi(ToAbsl(std::string_view(texto).substr(dois + 1)), &numero) || numero <= 0) {
    return std::nullopt;
  }
  return std::make_pair(texto.substr(0, dois), numero);
}

std::string Name(const User* u) {
  if (u == nullptr) return "";
  std::string nome = str::TrimSpace(absl::StrCat(u->first_name, " ", u->last_name));
  if (nome.empty() && !u->username.empty()) return "@" + u->username;
  return nome;
}

std::pair<std::string, std::optional<FileRef>> Media(const Message& m) {
  if (!m.photo.empty()) {
    FileRef f = m.photo.back();
    if (f.mime_type.empty()) f.mime_type = "image/jpeg";
    return {"image", f};
  }
  const std::pair<const std::optional<FileRef>*, const char*> ordem[] = {
      {&m.voice, "audio"},      {&m.audio, "audio"},     {&m.video, "video"},
      {&m.video_note, "video"}, {&m.animation, "video"}, {&m.document, "document"},
      {&m.sticker, "sticker"}};
  for (const auto& [arquivo, tipo] : ordem) {
    if (*arquivo) return {tipo, **arquivo};
  }
  if (m.location) return {"location", std::nullopt};
  if (m.contact) return {"contact", std::nullopt};
  return {"", std::nullopt};
}

}  // namespace dv::message::telegram
