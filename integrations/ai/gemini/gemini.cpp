/*
 * Translates between the neutral chat records and Gemini's JSON in both directions. On the way
 * out, `CorpoDoChat` joins the turns from `ConteudosGemini` and the tool schemas from
 * `EsquemaGemini` into one body; on the way back, the stream handler adds each event's text and
 * tool calls to the caller's `StreamResult`. What one answer leaves in a `ToolCallResult` (id,
 * name, signature bytes) is read again when the next request is built, so the two directions must
 * stay matched. The provider objects keep nothing but the shared `Ambiente`, and `Registra` puts
 * them in the registry.
 */
#include "integrations/ai/gemini/gemini.h"

#include <map>
#include <string>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/strings.h"
#include "integrations/ai/llmcommon/llmcommon.h"
#include "integrations/ai/sse.h"
#include "requests/client.h"

namespace dv::llm::gemini {
namespace {

using json = nlohmann::json;

constexpr char kModeloPadrao[] = "gemini-2.5-flash";
constexpr char kModeloDeImagem[] = "imagen-4.0-generate-001";
constexpr absl::Duration kPrazoDeImagem = absl::Seconds(120);
// Bounds the listing loop even if the server keeps sending a next-page token: 50 pages of 100 ask
// for at most 5000 names.
constexpr int kPaginasMaximas = 50;

std::string Trim(std::string_view s) { return std::string(absl::StripAsciiWhitespace(ToAbsl(s))); }

// A missing key, a value that is not a string and a `j` that is not an object all give empty text,
// so callers test for emptiness alone and need no type checks of their own.
std::string Texto(const json& j, std::string_view k) {
  return j.is_object() && j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : "";
}

// A blank `base_url`, or one made of slashes alone, normalizes to empty and falls back to the
// address from the settings. The result has no trailing slash, so callers append paths that begin
// with "/".
std::string Base(const Ambiente& a, const std::string& base_url) {
  std::string b = llmcommon::NormalizeBaseURL(base_url);
  return b.empty() ? llmcommon::NormalizeBaseURL(a.gemini_api_url) : b;
}

// The key travels in a header, not in the URL, and is trimmed because a pasted line break or blank
// would end up inside the header value.
requests::Headers Cabecalhos(const std::string& chave) {
  return {{"x-goog-api-key", Trim(chave)}, {"Content-Type", "application/json"}};
}

std::string Modelo(const std::string& m) {
  // A model listed as "models/…" is named by its last part in the path.
  return absl::StartsWith(m, "models/") ? m.substr(7) : m;
}

class ChatProvider final : public LLMProvider {
 public:
  explicit ChatProvider(std::shared_ptr<const Ambiente> a) : a_(std::move(a)) {}

  absl::Status StreamChat(const Context& ctx_in, const StreamInput& in, const OnDelta& on_delta,
                          StreamResult* out) const override {
    *out = StreamResult();
    // `*out` is already reset here, so a refused attachment leaves an empty result and sends no
    // request.
    if (auto st = ValidaAnexos(in.Messages, {"image/", "audio/"}); !st.ok()) return st;
    const Context ctx = ComPrazoDeChat(ctx_in);
    const std::string modelo = in.Model.empty() ? kModeloPadrao : in.Model;
    requests::ClientRequest req;
    req.method = "POST";
    req.url = absl::StrCat(Base(*a_, in.BaseURL), "/v1beta/models/", Modelo(modelo),
                           ":streamGenerateContent?alt=sse");
    req.headers = Cabecalhos(in.APIKey);
    req.headers.emplace_back("Accept", "text/event-stream");
    req.body = CorpoDoChat(in).dump();
    // The handler writes straight into the caller's result, which is how the text and calls
    // gathered before a failure survive next to the returned error.
    StreamResult& r = *out;
    return LeStream(ctx, a_->ClienteDe(in), std::move(req), [&](const EventoSse& e) {
      // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
      // so ends in the error below.
      json chunk = json::parse(e.dados, nullptr, false);
      if (!chunk.is_object()) return Errorf("resposta de streaming ilegível: %s", e.dados);
      if (chunk.contains("error")) {
        return Errorf("gemini: %s", chunk["error"].is_object() ? Texto(chunk["error"], "message")
                                                               : chunk["error"].dump());
      }
      // Only the first candidate is read. A chunk without candidates is not an error: it may still
      // carry the token counts handled further down.
      if (chunk.contains("candidates") && chunk["candidates"].is_array() &&
          !chunk["candidates"].empty()) {
        const json& c = chunk["candidates"][0];
        if (c.is_object() && c.contains("content") && c["content"].is_object() &&
            c["content"].contains("parts") && c["content"]["parts"].is_array()) {
          for (const auto& p : c["content"]["parts"]) {
            if (!p.is_object()) continue;
            if (p.contains("functionCall") && p["functionCall"].is_object()) {
              const json& f = p["functionCall"];
              ToolCallResult t;
              t.ID = Texto(f, "id");
              if (t.ID.empty()) {
                // Tool results are matched to calls by id, so a call that came without one gets a
                // made-up id. The suffix is the number of calls already stored: the first call of
                // an answer ends in "_0", the second in "_1", which keeps them apart even with
                // equal clock readings.
                t.ID =
                    absl::StrFormat("call_%d_%d", absl::GetCurrentTimeNanos(), r.ToolCalls.size());
              }
              t.Name = Texto(f, "name");
              // Absent arguments are stored as the text "null"; `ConteudosGemini` later parses
              // that, finds no object and sends `{}`.
              t.Arguments = f.contains("args") ? f["args"].dump() : "null";
              // The signature sits on the part, beside "functionCall" and not inside it. It is
              // kept as decoded bytes and encoded again when the call is sent back in the next
              // turn.
              if (std::string sig = Texto(p, "thoughtSignature"); !sig.empty()) {
                absl::Base64Unescape(sig, &t.ThoughtSignature);
              }
              r.ToolCalls.push_back(std::move(t));
              continue;
            }
            // Parts flagged as thought are dropped: they reach neither `Content` nor `on_delta`,
            // so both carry the same answer text.
            const bool pensamento =
                p.contains("thought") && p["thought"].is_boolean() && p["thought"].get<bool>();
            std::string texto = Texto(p, "text");
            if (!texto.empty() && !pensamento) {
              r.Content += texto;
              if (on_delta) on_delta(texto);
            }
          }
        }
      }
      if (chunk.contains("usageMetadata") && chunk["usageMetadata"].is_object()) {
        const json& u = chunk["usageMetadata"];
        // The counts are assigned, not added up: if several chunks report usage, the last one
        // holds.
        r.InputTokens = u.value("promptTokenCount", 0);
        r.OutputTokens = u.value("candidatesTokenCount", 0);
      }
      return absl::OkStatus();
    });
  }

  absl::StatusOr<std::vector<std::string>> ListModels(const Context& ctx,
                                                      const std::string& api_key,
                                                      const std::string& base_url) const override {
    StreamInput in;
    in.BaseURL = base_url;
    in.BaseURLDaEmpresa = true;
    std::vector<std::string> out;
    std::string pagina;
    for (int i = 0; i < kPaginasMaximas; ++i) {
      requests::ClientRequest req;
      req.url = Base(*a_, base_url) + "/v1beta/models?pageSize=100";
      if (!pagina.empty()) req.url += "&pageToken=" + pagina;
      req.headers = Cabecalhos(api_key);
      // The deadline is worked out inside the loop, so without a caller's deadline each page gets
      // its own 120 s; with one, all pages share it. A failed page discards the names already
      // gathered.
      auto corpo = ChamaJson(ComPrazoDeChat(ctx), a_->ClienteDe(in), req, "Gemini");
      if (!corpo.ok()) return corpo.status();
      json j = json::parse(*corpo, nullptr, false);
      // An unreadable page ends the listing without an error and keeps the names found so far.
      if (!j.is_object()) break;
      if (j.contains("models") && j["models"].is_array()) {
        // Names keep their "models/" prefix in the list; `Modelo` removes it when one is used in a
        // path.
        for (const auto& m : j["models"]) out.push_back(Texto(m, "name"));
      }
      pagina = Texto(j, "nextPageToken");
      if (pagina.empty()) break;
    }
    return out;
  }

 private:
  std::shared_ptr<const Ambiente> a_;
};

// Returns the first part that holds non-empty inline data, searching the candidates in order. Text
// parts are passed over, since the request allows both IMAGE and TEXT in the answer. The data
// stays in base64, as `ImageResult` expects.
absl::StatusOr<ImageResult> ImagemDaResposta(const json& j) {
  if (!j.is_object()) return Error("resposta vazia do Gemini native image");
  if (j.contains("candidates") && j["candidates"].is_array()) {
    for (const auto& c : j["candidates"]) {
      if (!c.is_object() || !c.contains("content") || !c["content"].is_object()) continue;
      // `value` returns a temporary; binding it to a const reference keeps it alive for the loop
      // below.
      const json& partes = c["content"].value("parts", json::array());
      for (const auto& p : partes) {
        if (!p.is_object() || !p.contains("inlineData") || !p["inlineData"].is_object()) continue;
        const std::string dados = Texto(p["inlineData"], "data");
        if (dados.empty()) continue;
        std::string tipo = Trim(Texto(p["inlineData"], "mimeType"));
        return ImageResult{dados, tipo.empty() ? "image/png" : tipo};
      }
    }
  }
  return Error("nenhuma imagem inline retornada pelo Gemini native image");
}

class ImageProviderGemini final : public ImageProvider {
 public:
  explicit ImageProviderGemini(std::shared_ptr<const Ambiente> a) : a_(std::move(a)) {}
  absl::StatusOr<ImageResult> GenerateImage(const Context& ctx_in,
                                            const ImageInput& in) const override {
    const std::string chave = Trim(in.APIKey);
    if (chave.empty()) return Error("API key do Gemini nao informada para geracao de imagem");
    const Context ctx = ctx_in.deadline() ? ctx_in : ctx_in.WithTimeout(kPrazoDeImagem);
    std::string modelo = Trim(in.Model);
    if (modelo.empty()) modelo = kModeloDeImagem;
    const std::string base = llmcommon::NormalizeBaseURL(a_->gemini_api_url) + "/v1beta/models/";
    requests::ClientRequest req;
    req.method = "POST";
    req.headers = Cabecalhos(chave);
    // The two model families use different methods and body shapes: "gemini-2.5-flash-image" goes
    // to ":generateContent" with contents, while "imagen-4.0-generate-001" goes to ":predict" with
    // instances and parameters.
    if (ModeloDeImagemNativo(modelo)) {
      req.url = base + Modelo(modelo) + ":generateContent";
      req.body =
          json{{"contents",
                json::array({{{"role", "user"}, {"parts", json::array({{{"text", in.Prompt}}})}}})},
               {"generationConfig", {{"responseModalities", json::array({"IMAGE", "TEXT"})}}}}
              .dump();
      // The address here comes from the settings alone, as `ImageInput` carries no base address,
      // hence the operator's client.
      auto corpo = ChamaJson(ctx, *a_->operador, req, "Gemini");
      if (!corpo.ok()) return Wrap(corpo.status(), "erro ao gerar imagem com Gemini native image");
      auto r = ImagemDaResposta(json::parse(*corpo, nullptr, false));
      if (!r.ok()) return Wrap(r.status(), "erro ao ler imagem gerada pelo Gemini native image");
      return r;
    }
    const std::string aspecto = Trim(in.AspectRatio);
    req.url = base + Modelo(modelo) + ":predict";
    req.body = json{{"instances", json::array({{{"prompt", in.Prompt}}})},
                    {"parameters",
                     {{"sampleCount", 1}, {"aspectRatio", aspecto.empty() ? "1:1" : aspecto}}}}
                   .dump();
    auto corpo = ChamaJson(ctx, *a_->operador, req, "Gemini");
    if (!corpo.ok()) return Wrap(corpo.status(), "erro ao gerar imagem com Imagen");
    json j = json::parse(*corpo, nullptr, false);
    if (!j.is_object() || !j.contains("predictions") || !j["predictions"].is_array() ||
        j["predictions"].empty()) {
      return Error("resposta de imagem vazia do Imagen");
    }
    const std::string dados = Texto(j["predictions"][0], "bytesBase64Encoded");
    if (dados.empty()) return Error("imagem gerada pelo Imagen esta vazia");
    return ImageResult{dados, "image/png"};
  }

 private:
  std::shared_ptr<const Ambiente> a_;
};

}  // namespace

// Messages must come in conversation order: a tool result carries only the call id, and its
// function name is looked up among the calls of earlier messages. An assistant turn with calls a
// and b followed by two tool messages gives two contents: one "model" turn, then one "user" turn
// with two functionResponse parts.
json ConteudosGemini(const std::vector<ChatMessage>& messages) {
  json conteudos = json::array();
  std::map<std::string, std::string> nomes;
  bool anterior_tool = false;
  for (const auto& m : messages) {
    // System messages are left out here; the instruction is taken from `SystemPrompt` in
    // `CorpoDoChat`. Skipping before `anterior_tool` is touched means one lying between two tool
    // results does not split their turn.
    if (m.Role == "system") continue;
    if (m.Role == "tool") {
      auto it = nomes.find(m.ToolCallID);
      json parte{{"functionResponse",
                  {{"id", m.ToolCallID},
                   {"name", it == nomes.end() ? "" : it->second},
                   {"response", {{"result", m.Content}}}}}};
      if (anterior_tool && !conteudos.empty()) {
        conteudos.back()["parts"].push_back(std::move(parte));
      } else {
        conteudos.push_back({{"role", "user"}, {"parts", json::array({std::move(parte)})}});
      }
      anterior_tool = true;
      continue;
    }
    anterior_tool = false;
    json partes = json::array();
    // A message with no text, calls or attachments still gets one empty text part, so "parts" is
    // never an empty list. A message with only calls or attachments gets no text part.
    if (!m.Content.empty() || (m.ToolCalls.empty() && m.Attachments.empty())) {
      partes.push_back({{"text", m.Content}});
    }
    for (const auto& a : m.Attachments) {
      partes.push_back(
          {{"inlineData", {{"mimeType", a.MimeType}, {"data", absl::Base64Escape(a.Data)}}}});
    }
    for (const auto& c : m.ToolCalls) {
      json args = json::parse(c.Arguments, nullptr, false);
      if (!args.is_object()) args = json::object();
      json parte{{"functionCall", {{"id", c.ID}, {"name", c.Name}, {"args", args}}}};
      if (!c.ThoughtSignature.empty()) {
        parte["thoughtSignature"] = absl::Base64Escape(c.ThoughtSignature);
      }
      partes.push_back(std::move(parte));
      nomes[c.ID] = c.Name;
    }
    conteudos.push_back(
        {{"role", m.Role == "assistant" ? "model" : "user"}, {"parts", std::move(partes)}});
  }
  return conteudos;
}

// Copies only the keys handled below and drops every other one. Nothing is returned for a
// non-object or for an OBJECT left without properties, and callers then omit the key; this repeats
// upwards, so an object whose only property is an empty object vanishes too.
std::optional<json> EsquemaGemini(const json& v) {
  if (!v.is_object()) return std::nullopt;
  json s = json::object();
  std::string tipo;
  if (v.contains("type")) {
    const json& t = v["type"];
    if (t.is_string()) {
      tipo = absl::AsciiStrToUpper(t.get<std::string>());
    } else if (t.is_array()) {
      // A list of types is reduced to one: `["string","null"]` becomes type STRING with nullable
      // true. With several non-null types the last one wins.
      for (const auto& item : t) {
        if (!item.is_string()) continue;
        const std::string x = item.get<std::string>();
        if (x == "null") {
          s["nullable"] = true;
        } else if (!x.empty()) {
          tipo = absl::AsciiStrToUpper(x);
        }
      }
    }
  }
  if (!tipo.empty()) s["type"] = tipo;
  if (v.contains("description") && v["description"].is_string())
    s["description"] = v["description"];
  // Enums are kept for STRING alone, and items that are not strings are written as their JSON
  // text, so 1 becomes "1".
  if (v.contains("enum") && v["enum"].is_array() && tipo == "STRING") {
    json e = json::array();
    for (const auto& item : v["enum"])
      e.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    s["enum"] = std::move(e);
  }
  if (v.contains("items")) {
    if (auto i = EsquemaGemini(v["items"])) s["items"] = *i;
  }
  json props = json::object();
  bool tem_props = false;
  if (v.contains("properties") && v["properties"].is_object()) {
    tem_props = true;
    for (auto it = v["properties"].begin(); it != v["properties"].end(); ++it) {
      if (auto p = EsquemaGemini(it.value())) props[it.key()] = *p;
    }
    if (!props.empty()) s["properties"] = props;
  }
  if (v.contains("required") && v["required"].is_array()) {
    json req = json::array();
    for (const auto& item : v["required"]) {
      const std::string nome = item.is_string() ? item.get<std::string>() : "";
      // Must run after the properties are converted: a required name whose property was dropped is
      // dropped as well, so the list never names a property missing from the result.
      if (props.contains(nome)) req.push_back(nome);
    }
    if (!req.empty()) s["required"] = std::move(req);
  }
  (void)tem_props;
  if (tipo == "OBJECT" && props.empty()) return std::nullopt;
  // An array whose "items" were missing or converted to nothing is declared as an array of
  // strings.
  if (tipo == "ARRAY" && !s.contains("items")) s["items"] = {{"type", "STRING"}};
  return s;
}

json CorpoDoChat(const StreamInput& in) {
  json corpo{{"contents", ConteudosGemini(in.Messages)}};
  if (!in.SystemPrompt.empty()) {
    corpo["systemInstruction"] = {{"parts", json::array({{{"text", in.SystemPrompt}}})}};
  }
  if (!in.Tools.empty()) {
    json funcoes = json::array();
    for (const auto& t : in.Tools) {
      json f{{"name", t.Name}, {"description", t.Description}};
      // A tool whose schema is unreadable or has no properties is still declared, just without
      // "parameters".
      if (auto p = EsquemaGemini(json::parse(t.InputSchema, nullptr, false))) f["parameters"] = *p;
      funcoes.push_back(std::move(f));
    }
    corpo["tools"] = json::array({{{"functionDeclarations", std::move(funcoes)}}});
  }
  return corpo;
}

bool ModeloDeImagemNativo(std::string_view model) {
  const std::string m = AsciiLower(Trim(model));
  return m.size() >= 7 && absl::StartsWith(m, "gemini-") && absl::StrContains(m, "image");
}

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a) {
  auto chat = std::make_shared<const ChatProvider>(a);
  // The factory hands out the same shared object each time, which works because its methods are
  // const and keep per-call data in locals.
  r.RegisterProvider("gemini", [chat] { return chat; });
  auto imagem = std::make_shared<const ImageProviderGemini>(a);
  r.RegisterImageProvider("gemini", [imagem] { return imagem; });
  auto uso = std::make_shared<const UsoIndisponivel>(
      "A API de uso do Google Gemini requer configuração do Cloud Billing. Consulte o console "
      "do Google Cloud para ver seus gastos.");
  r.RegisterUsageProvider("gemini", [uso] { return uso; });
}

}  // namespace dv::llm::gemini
