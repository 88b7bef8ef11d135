/*
 * Turns a provider-neutral chat request into a call to Anthropic's Messages API, and folds the
 * streamed events back into one StreamResult. CorpoDaMensagem builds the JSON body from the
 * history that MensagensAnthropic converts; StreamChat posts it and assembles text, tool calls,
 * token counts and the stop reason as events arrive. All state of a call lives in locals, so the
 * provider object holds just the shared environment. Registra publishes one chat provider instance
 * and a usage provider that carries a fixed message.
 */
#include "integrations/ai/anthropic/anthropic.h"

#include <set>
#include <string>
#include <utility>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "base/errors.h"
#include "integrations/ai/llmcommon/llmcommon.h"
#include "integrations/ai/sse.h"
#include "requests/client.h"

namespace dv::llm::anthropic {
namespace {

using json = nlohmann::json;

constexpr char kModeloPadrao[] = "claude-3-5-sonnet-latest";
constexpr char kVersao[] = "2023-06-01";
constexpr int kMaxTokens = 16000;
constexpr int kModelosListados = 20;

json BlocoDeTexto(const std::string& t) { return {{"type", "text"}, {"text", t}}; }

json ResultadoDeFerramenta(const std::string& id, const std::string& conteudo, bool erro) {
  return {{"type", "tool_result"},
          {"tool_use_id", id},
          {"content", json::array({BlocoDeTexto(conteudo)})},
          {"is_error", erro}};
}

// Marks the last block of the last message as a cache point, so the API can reuse the whole prefix
// up to it on the next turn. It must run once the list is complete: a message appended later would
// fall outside the marked prefix.
void MarcaCacheNaUltimaMensagem(json& msgs) {
  if (msgs.empty()) return;
  json& blocos = msgs.back()["content"];
  if (!blocos.is_array() || blocos.empty()) return;
  blocos.back()["cache_control"] = {{"type", "ephemeral"}};
}

// Yields an empty string when j is not an object, the key is absent or the value is not a string.
// The contains test has to come before the lookup, because indexing a const json with a missing
// key is undefined.
std::string Texto(const json& j, std::string_view k) {
  return j.is_object() && j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : "";
}

// A base URL that normalizes to empty falls back to the one in the environment.
std::string Base(const Ambiente& a, const std::string& base_url) {
  std::string b = llmcommon::NormalizeBaseURL(base_url);
  return b.empty() ? llmcommon::NormalizeBaseURL(a.anthropic_api_url) : b;
}

// The usage of the folded message: members present in a later event
// replace the earlier ones.
void DobraUso(json& uso, const json& novo) {
  if (!novo.is_object()) return;
  for (auto it = novo.begin(); it != novo.end(); ++it) {
    // Nulls are skipped so that they can't erase a count already received. Counts are replaced,
    // not added: output_tokens of 1 in message_start and then 15 in message_delta ends as 15, not
    // 16.
    if (!it.value().is_null()) uso[it.key()] = it.value();
  }
}

int32_t Uso(const json& uso, const char* k) {
  return uso.contains(k) && uso[k].is_number_integer() ? uso[k].get<int32_t>() : 0;
}

class ChatProvider final : public LLMProvider {
 public:
  explicit ChatProvider(std::shared_ptr<const Ambiente> a) : a_(std::move(a)) {}

  absl::Status StreamChat(const Context& ctx_in, const StreamInput& in, const OnDelta& on_delta,
                          StreamResult* out) const override {
    *out = StreamResult();
    if (auto st = ValidaAnexos(in.Messages, {"image/"}); !st.ok()) return st;
    const Context ctx = ComPrazoDeChat(ctx_in);
    // Names of the tools sent with this request, used below to resolve the names the model calls.
    std::set<std::string> oferecidas;
    for (const auto& t : in.Tools) oferecidas.insert(t.Name);

    requests::ClientRequest req;
    req.method = "POST";
    req.url = Base(*a_, in.BaseURL) + "/v1/messages";
    req.headers = {{"x-api-key", in.APIKey},
                   {"anthropic-version", kVersao},
                   {"Content-Type", "application/json"},
                   {"Accept", "text/event-stream"}};
    req.body = CorpoDaMensagem(in).dump();

    StreamResult& r = *out;
    json uso = json::object();
    std::string motivo;
    // The tool call being received, empty outside a tool_use block. There is a single slot and the
    // event's block index is not read, so this relies on blocks arriving one after another.
    std::optional<ToolCallResult> chamada;
    std::string argumentos;
    absl::Status st = LeStream(ctx, a_->ClienteDe(in), std::move(req), [&](const EventoSse& e) {
      json ev = json::parse(e.dados, nullptr, false);
      // With exceptions off, invalid JSON parses to a discarded value, which is not an object, so
      // such an event is skipped instead of ending the stream.
      if (!ev.is_object()) return absl::OkStatus();
      const std::string tipo = Texto(ev, "type");
      if (tipo == "error") {
        const json erro = ev.contains("error") ? ev["error"] : json();
        return Errorf("anthropic: %s: %s", Texto(erro, "type"), Texto(erro, "message"));
      }
      if (tipo == "message_start" && ev.contains("message") && ev["message"].is_object()) {
        DobraUso(uso, ev["message"].value("usage", json()));
      } else if (tipo == "message_delta") {
        DobraUso(uso, ev.value("usage", json()));
        if (ev.contains("delta")) {
          if (std::string s = Texto(ev["delta"], "stop_reason"); !s.empty()) motivo = s;
        }
      } else if (tipo == "content_block_start" && ev.contains("content_block")) {
        const json& b = ev["content_block"];
        if (Texto(b, "type") == "tool_use") {
          ToolCallResult c;
          c.ID = Texto(b, "id");
          c.Name = Texto(b, "name");
          // A called name that was not offered, but is an offered name plus the four characters
          // "_ide", is mapped back to the offered one. With "read" offered, "read_ide" becomes
          // "read"; if "read_ide" itself was offered, it stays.
          if (!oferecidas.count(c.Name) && absl::EndsWith(c.Name, "_ide")) {
            std::string curto = c.Name.substr(0, c.Name.size() - 4);
            if (oferecidas.count(curto)) c.Name = std::move(curto);
          }
          chamada = std::move(c);
          argumentos.clear();
        }
      } else if (tipo == "content_block_delta" && ev.contains("delta")) {
        const json& d = ev["delta"];
        const std::string dt = Texto(d, "type");
        if (dt == "input_json_delta") {
          // The arguments come as fragments of JSON text that need not be valid on their own, so
          // they are joined as strings and handed over unparsed when the block stops.
          argumentos += Texto(d, "partial_json");
        } else if (dt == "text_delta") {
          if (std::string t = Texto(d, "text"); !t.empty()) {
            r.Content += t;
            if (on_delta) on_delta(t);
          }
        }
      } else if (tipo == "content_block_stop" && chamada) {
        chamada->Arguments = argumentos;
        r.ToolCalls.push_back(std::move(*chamada));
        chamada.reset();
      }
      return absl::OkStatus();
    });
    // On failure, out may already hold the text and tool calls received so far, while its token
    // counts and stop reason are still unset.
    if (!st.ok()) return st;
    const int32_t entrada = Uso(uso, "input_tokens"),
                  escrita = Uso(uso, "cache_creation_input_tokens"),
                  leitura = Uso(uso, "cache_read_input_tokens");
    // The API reports input_tokens without the cached part, so the three are summed: 10 fresh, 200
    // written and 3000 read give 3210.
    r.InputTokens = entrada + escrita + leitura;
    r.CacheReadTokens = leitura;
    r.CacheWriteTokens = escrita;
    r.OutputTokens = Uso(uso, "output_tokens");
    r.StopReason = motivo;
    return absl::OkStatus();
  }

  absl::StatusOr<std::vector<std::string>> ListModels(const Context& ctx,
                                                      const std::string& api_key,
                                                      const std::string& base_url) const override {
    // Filled in only for ClienteDe to choose the client; the key travels in the header below.
    StreamInput in;
    in.BaseURL = base_url;
    in.BaseURLDaEmpresa = true;
    requests::ClientRequest req;
    req.url = Base(*a_, base_url) + "/v1/models?limit=20";
    req.headers = {{"x-api-key", api_key}, {"anthropic-version", kVersao}};
    auto corpo = ChamaJson(ComPrazoDeChat(ctx), a_->ClienteDe(in), req, "Anthropic");
    if (!corpo.ok()) return corpo.status();
    std::vector<std::string> out;
    json j = json::parse(*corpo, nullptr, false);
    if (j.is_object() && j.contains("data") && j["data"].is_array()) {
      for (const auto& m : j["data"]) {
        // Holds the limit even if the server returns more entries than the query asked for.
        if (static_cast<int>(out.size()) >= kModelosListados) break;
        out.push_back(Texto(m, "id"));
      }
    }
    return out;
  }

 private:
  std::shared_ptr<const Ambiente> a_;
};

}  // namespace

json MensagensAnthropic(const std::vector<ChatMessage>& messages) {
  json msgs = json::array();
  bool anterior_tool = false;
  for (const auto& m : messages) {
    // System turns are left out of the list; the system text goes in the body's own field, from
    // SystemPrompt. Skipping one leaves anterior_tool as it was, so it doesn't split a run of tool
    // results.
    if (m.Role == "system") continue;
    if (m.Role == "tool") {
      json bloco = ResultadoDeFerramenta(m.ToolCallID, m.Content, false);
      // Consecutive tool messages share one user message, since the API expects the results of
      // parallel calls together in the turn after them. An assistant turn with two calls followed
      // by two tool messages thus gives two messages, not three.
      if (anterior_tool && !msgs.empty()) {
        msgs.back()["content"].push_back(std::move(bloco));
      } else {
        msgs.push_back({{"role", "user"}, {"content", json::array({std::move(bloco)})}});
      }
      anterior_tool = true;
      continue;
    }
    anterior_tool = false;
    if (m.Role == "assistant") {
      json blocos = json::array();
      if (!m.Content.empty()) blocos.push_back(BlocoDeTexto(m.Content));
      for (const auto& c : m.ToolCalls) {
        json entrada = json::parse(c.Arguments, nullptr, false);
        // A call without arguments is stored as an empty string, which doesn't parse; it is sent
        // back as {} because the API requires an input object.
        if (entrada.is_discarded() || entrada.is_null()) entrada = json::object();
        blocos.push_back(
            {{"type", "tool_use"}, {"id", c.ID}, {"name", c.Name}, {"input", entrada}});
      }
      // An assistant turn with neither text nor calls is dropped rather than sent with empty
      // content.
      if (!blocos.empty()) msgs.push_back({{"role", "assistant"}, {"content", std::move(blocos)}});
      continue;
    }
    json blocos = json::array();
    for (const auto& a : m.Attachments) {
      blocos.push_back({{"type", "image"},
                        {"source",
                         {{"type", "base64"},
                          {"media_type", a.MimeType},
                          {"data", absl::Base64Escape(a.Data)}}}});
    }
    // Text follows the images. Empty text is left out when there are attachments and kept when
    // there are none, so the content array always has at least one block.
    if (!m.Content.empty() || m.Attachments.empty()) blocos.push_back(BlocoDeTexto(m.Content));
    msgs.push_back({{"role", "user"}, {"content", std::move(blocos)}});
  }
  return msgs;
}

json CorpoDaMensagem(const StreamInput& in) {
  json msgs = MensagensAnthropic(in.Messages);
  // These results form a user message of their own at the end, and unlike those from the history
  // they carry their real error flag.
  if (!in.ToolResults.empty()) {
    json blocos = json::array();
    for (const auto& t : in.ToolResults) {
      blocos.push_back(ResultadoDeFerramenta(t.ToolCallID, t.Content, t.IsError));
    }
    msgs.push_back({{"role", "user"}, {"content", std::move(blocos)}});
  }
  MarcaCacheNaUltimaMensagem(msgs);
  json corpo{{"model", in.Model.empty() ? kModeloPadrao : in.Model},
             {"max_tokens", kMaxTokens},
             {"messages", std::move(msgs)},
             {"stream", true}};
  if (!in.SystemPrompt.empty()) {
    corpo["system"] = json::array({{{"type", "text"},
                                    {"text", in.SystemPrompt},
                                    {"cache_control", {{"type", "ephemeral"}}}}});
  }
  if (!in.Tools.empty()) {
    json tools = json::array();
    for (const auto& t : in.Tools) {
      // Only properties and required are taken from the tool's schema. One that doesn't parse to
      // an object yields a schema with no parameters.
      json esquema = json::parse(t.InputSchema, nullptr, false);
      json props = json::object(), req = json::array();
      if (esquema.is_object()) {
        if (esquema.contains("properties")) props = esquema["properties"];
        if (esquema.contains("required")) req = esquema["required"];
      }
      tools.push_back(
          {{"name", t.Name},
           {"description", t.Description},
           {"input_schema", {{"type", "object"}, {"properties", props}, {"required", req}}}});
    }
    corpo["tools"] = std::move(tools);
  }
  // The effort of the models that take one (the model's name after its
  // last "/").
  std::string_view nome = in.Model;
  // "x/claude-sonnet-5-5" and "claude-sonnet-5-5" both match below; the body's model field keeps
  // the full name.
  if (const size_t barra = nome.rfind('/'); barra != std::string_view::npos) {
    nome = nome.substr(barra + 1);
  }
  if (nome == "claude-sonnet-5-5") corpo["output_config"] = {{"effort", "medium"}};
  return corpo;
}

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a) {
  auto chat = std::make_shared<const ChatProvider>(a);
  // The lambda owns a reference to the provider and returns the same instance on each call, which
  // works because its methods are const and keep nothing between calls.
  r.RegisterProvider("anthropic", [chat] { return chat; });
  auto uso = std::make_shared<const UsoIndisponivel>(
      "A API de uso da Anthropic não está disponível publicamente. Consulte os gastos no "
      "painel do console da Anthropic.");
  r.RegisterUsageProvider("anthropic", [uso] { return uso; });
}

}  // namespace dv::llm::anthropic
