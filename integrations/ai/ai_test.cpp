// The AI providers against the vendors' stand-in on loopback: recorded
// streams folded into results, the requests each vendor receives, and the
// shared helpers.
// The cases write the records with their leading fields only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/time/time.h"
#include "integrations/ai/anthropic/anthropic.h"
#include "integrations/ai/gemini/gemini.h"
#include "integrations/ai/llm.h"
#include "integrations/ai/llmcommon/llmcommon.h"
#include "integrations/ai/openai/openai.h"
#include "integrations/ai/sse.h"
#include "requests/client.h"
#include "tests/support/vendedor_ia.h"

namespace dv::llm {
namespace {

using json = nlohmann::json;
using testing::Evento;
using testing::PedidoAoVendedor;
using testing::RespostaDoVendedor;
using testing::VendedorIa;

std::shared_ptr<const Ambiente> AmbienteDe(const VendedorIa& v) {
  auto a = std::make_shared<Ambiente>();
  a->openai_api_url = v.Url();
  a->moonshot_api_url = v.Url("/moonshot");
  a->anthropic_api_url = v.Url();
  a->gemini_api_url = v.Url();
  a->operador = std::make_shared<requests::Client>(requests::ClientOptions{});
  // The guarded client: loopback counts as outside here.
  a->guardado = requests::NewExternalClient(absl::Seconds(30), requests::SystemResolve,
                                            [](std::string_view) { return false; });
  return a;
}

struct Fixture {
  VendedorIa vendedor;
  Registro registro;
  Fixture() { RegistraProvedores(registro, AmbienteDe(vendedor)); }
  // EXPECT only records a failure and the dereference follows regardless, so callers must pass a
  // registered name.
  std::shared_ptr<const LLMProvider> Chat(const std::string& nome) {
    auto p = registro.GetProvider(nome);
    EXPECT_TRUE(p.ok()) << p.status();
    return *p;
  }
};

// Each string is one piece of the answer body; the other fields of the answer keep their defaults.
RespostaDoVendedor Stream(std::vector<std::string> pedacos) {
  RespostaDoVendedor r;
  r.pedacos = std::move(pedacos);
  return r;
}

// Recorded streams of each vendor with two tool calls: the calls come back
// in order with their arguments, the text and the usage as the vendor gave
// them.
TEST(AiTranscricoes, ChamadasDeFerramentaEmOrdem) {
  struct Caso {
    std::string vendor;
    std::vector<std::string> stream;
    std::string texto;
    // entrada counts the whole prompt, cached parts included: for anthropic 100 plain, 500 written
    // to the cache and 2000 read from it make 2600. saida is the last count sent, so the 17 of
    // message_delta replaces the 1 of message_start.
    int32_t entrada, saida;
    // Empty for gemini, whose recorded stream carries no finish reason.
    std::string motivo;
  };
  // The OpenAI stream sends fragments out of order: they are joined by index, and the one without
  // an index is dropped. The anthropic tool names end in "_ide"; the ending goes only when the
  // rest names an offered tool, so "buscar_ide" comes back as "buscar" and "outra_ide" stays. In
  // the gemini stream one part is marked as thought and the second call has no id.
  const std::vector<Caso> casos = {
      {"openai",
       {Evento(R"({"choices":[{"index":0,"delta":{"content":"Vou buscar."}}]})"),
        // Call 1's fragments arrive before call 0's.
        Evento(
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"c2","function":{"name":"salvar","arguments":"{\"a\":"}}]}}]})"),
        Evento(
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"buscar","arguments":"{\"q\":\"x\"}"}}]}}]})"),
        Evento(
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"arguments":"1}"}},{"function":{"arguments":"ignorado"}}]}}]})"),
        Evento(R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"),
        Evento(R"({"choices":[],"usage":{"prompt_tokens":31,"completion_tokens":17}})"),
        Evento("[DONE]")},
       "Vou buscar.",
       31,
       17,
       "tool_calls"},
      {"anthropic",
       {Evento(
            R"({"type":"message_start","message":{"usage":{"input_tokens":100,"cache_creation_input_tokens":500,"cache_read_input_tokens":2000,"output_tokens":1}}})",
            "message_start"),
        Evento(
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
        Evento(
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Vou buscar."}})"),
        Evento(R"({"type":"content_block_stop","index":0})"),
        Evento(
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"c1","name":"buscar_ide"}})"),
        Evento(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})"),
        Evento(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"x\"}"}})"),
        Evento(R"({"type":"content_block_stop","index":1})"),
        Evento(
            R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"c2","name":"outra_ide"}})"),
        Evento(R"({"type":"content_block_stop","index":2})"),
        Evento(
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":17}})"),
        Evento(R"({"type":"message_stop"})")},
       "Vou buscar.",
       2600,
       17,
       "tool_use"},
      {"gemini",
       {Evento(
            R"({"candidates":[{"content":{"parts":[{"text":"raciocínio","thought":true},{"text":"Vou buscar."}]}}]})"),
        Evento(
            R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"c1","name":"buscar","args":{"q":"x"}},"thoughtSignature":"YXNz"},{"functionCall":{"name":"salvar","args":{"a":1}}}]}}],"usageMetadata":{"promptTokenCount":31,"candidatesTokenCount":17}})")},
       "Vou buscar.",
       31,
       17,
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.vendor);
    // A fresh fixture for each vendor keeps the handler and the recorded requests of one row out
    // of the next.
    Fixture f;
    f.vendedor.handler([&](const PedidoAoVendedor&) { return Stream(c.stream); });
    StreamInput in;
    in.APIKey = "k";
    in.Messages = {{"user", "busque x"}};
    in.Tools = {{"buscar", "busca", R"({"type":"object","properties":{"q":{"type":"string"}}})"},
                {"salvar", "salva", R"({"type":"object","properties":{"a":{"type":"integer"}}})"}};
    // Gathers what the callback receives, to show that the streamed text and the final Content
    // agree.
    std::string recebido;
    StreamResult r;
    ASSERT_TRUE(f.Chat(c.vendor)
                    ->StreamChat(
                        Background(), in, [&](std::string_view p) { recebido.append(p); }, &r)
                    .ok());
    EXPECT_EQ(r.Content, c.texto);
    EXPECT_EQ(recebido, c.texto);  // thought parts never reach the callback
    EXPECT_EQ(r.InputTokens, c.entrada);
    EXPECT_EQ(r.OutputTokens, c.saida);
    EXPECT_EQ(r.StopReason, c.motivo);
    // Must be an ASSERT, since both elements are indexed below.
    ASSERT_EQ(r.ToolCalls.size(), 2u);
    EXPECT_EQ(r.ToolCalls[0].ID, "c1");
    EXPECT_EQ(r.ToolCalls[0].Name, "buscar");
    // Compared as parsed JSON because blanks and key order may differ once arguments have been
    // written out again.
    EXPECT_EQ(json::parse(r.ToolCalls[0].Arguments), json({{"q", "x"}}));
    if (c.vendor == "openai") {
      EXPECT_EQ(r.ToolCalls[1].Name, "salvar");
      // The two fragments of index 1, "{\"a\":" and "1}", are joined as they came; the text is
      // complete JSON only after the second.
      EXPECT_EQ(r.ToolCalls[1].Arguments, "{\"a\":1}");
    } else if (c.vendor == "anthropic") {
      EXPECT_EQ(r.ToolCalls[1].Name, "outra_ide");  // not an offered tool: kept
      // No argument fragment came for this block, so the text stays empty instead of becoming
      // "{}".
      EXPECT_EQ(r.ToolCalls[1].Arguments, "");
      EXPECT_EQ(r.CacheReadTokens, 2000);
      EXPECT_EQ(r.CacheWriteTokens, 500);
    } else {
      // The signature is base64 on the wire and held decoded in the result; ConteudosGemini
      // encodes it again when the call is sent back.
      EXPECT_EQ(r.ToolCalls[0].ThoughtSignature, "ass");
      // Gemini sent no id for the second call, so one is made up. Its ending "_1" tells it from
      // other calls of the same answer, and a tool result needs an id to refer to.
      EXPECT_TRUE(r.ToolCalls[1].ID.rfind("call_", 0) == 0);
      EXPECT_TRUE(r.ToolCalls[1].ID.size() > 2 &&
                  r.ToolCalls[1].ID.substr(r.ToolCalls[1].ID.size() - 2) == "_1");
    }
  }
}

// A stream cut by a failure keeps what came before it; a vendor's refusal
// before the stream names its status.
TEST(AiTranscricoes, FalhasDoStream) {
  // The first handler answers with one text delta and then an error event. The call must return
  // the vendor's message as its status and still leave "parcial" in the result.
  Fixture f;
  f.vendedor.handler([](const PedidoAoVendedor&) {
    return Stream(
        {Evento(
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"parcial"}})"),
         Evento(R"({"type":"error","error":{"type":"overloaded_error","message":"ocupado"}})")});
  });
  StreamInput in;
  in.Messages = {{"user", "oi"}};
  StreamResult r;
  // The null callback is allowed: the text is then available through the result alone.
  auto st = f.Chat("anthropic")->StreamChat(Background(), in, nullptr, &r);
  EXPECT_NE(st.message().find("ocupado"), std::string::npos) << st;
  EXPECT_EQ(r.Content, "parcial");
  // No message_start arrived, so there is no input count to report.
  EXPECT_EQ(r.InputTokens, 0);

  // The second handler refuses outright with a JSON body, the case where no stream ever starts.
  f.vendedor.handler([](const PedidoAoVendedor&) {
    RespostaDoVendedor n;
    n.status = 401;
    n.content_type = "application/json";
    n.pedacos = {R"({"error":"chave inválida"})"};
    return n;
  });
  st = f.Chat("openai")->StreamChat(Background(), in, nullptr, &r);
  EXPECT_NE(st.message().find("401"), std::string::npos) << st;
}

// A stalled stream ends when the call's deadline passes, with the text so
// far and "streaming cancelado".
TEST(AiTranscricoes, PrazoNoMeioDoStream) {
  for (const std::string vendor : {"openai", "anthropic", "gemini"}) {
    SCOPED_TRACE(vendor);
    Fixture f;
    f.vendedor.handler([&](const PedidoAoVendedor& p) {
      RespostaDoVendedor r = VendedorIa::Padrao(p);
      r.pedacos.resize(1);
      r.segura = true;
      return r;
    });
    StreamInput in;
    in.Messages = {{"user", "oi"}};
    StreamResult r;
    // The 300 ms are spent in full for each vendor, because the stream does not finish by itself.
    // They must still be long enough for the first piece to arrive.
    auto st = f.Chat(vendor)->StreamChat(Background().WithTimeout(absl::Milliseconds(300)), in,
                                         nullptr, &r);
    EXPECT_TRUE(dv::Is(st, ErrStreamingCancelado)) << st;
    // The exact text matters: the fixed message comes first and the cause from the context follows
    // it.
    EXPECT_EQ(st.message(), "streaming cancelado: context deadline exceeded");
  }
}

// Sends one conversation with many kinds of turn and then reads the recorded request back to see
// how each was translated. The answer carries no usage, which forces the token estimates.
TEST(AiTranscricoes, PedidoOpenAI) {
  Fixture f;
  StreamInput in;
  in.APIKey = "sk-1";
  in.SystemPrompt = std::string(40, 's');
  // Covers the special cases of translation: a system turn beside the system prompt, the role
  // "developer" that is sent as "user", an assistant turn with a call but no text, and a tool
  // result.
  in.Messages = {
      {"system", "regra"},
      {"developer", std::string(400, 'u'), "", {}, {{"image/png", "png"}, {"image/jpeg", "jpg"}}},
      {"assistant", "", "", {{"c1", "buscar", "null"}}},
      {"tool", "achou", "c1"}};
  // Results given here are added after the messages. The error flag has no place in this format,
  // so the sent turn holds just role, content and call id.
  in.ToolResults = {{"c9", "fim", true}};
  f.vendedor.handler([](const PedidoAoVendedor&) {
    return Stream({Evento(R"({"choices":[{"index":0,"delta":{"content":")" + std::string(90, 'a') +
                          R"("}}]})"),
                   Evento("[DONE]")});
  });
  StreamResult r;
  // The name is trimmed and matched without regard to case.
  ASSERT_TRUE(f.Chat(" XAI ")->StreamChat(Background(), in, nullptr, &r).ok());
  // No usage: the estimates.
  EXPECT_EQ(r.InputTokens,
            10 + 1 + 100 + 3200 + 0 + 1);  // 40/4, 5/4, 400/4, two attachments, 0, 5/4
  // Estimates divide the length by 4 and drop the remainder: 90 letters give 22. The input sum
  // above is 3312, with 1600 for each of the two attachments.
  EXPECT_EQ(r.OutputTokens, 22);
  auto visto = f.vendedor.pedidos().back();
  EXPECT_EQ(visto.target, "/v1/chat/completions");  // the name selects no vendor
  EXPECT_EQ(visto.Header("Authorization"), "Bearer sk-1");
  json b = json::parse(visto.body);
  // No model was given, so the default of this provider is sent, even under the name "XAI".
  EXPECT_EQ(b["model"], "gpt-4o-mini");
  EXPECT_EQ(b["stream"], true);
  // Asks the vendor to send the usage in a last chunk; without it the estimates would be needed
  // for each stream.
  EXPECT_EQ(b["stream_options"], json({{"include_usage", true}}));
  // With no tools offered the field is left out, not sent as an empty list.
  EXPECT_FALSE(b.contains("tools"));
  // Six turns: the system prompt, the four messages and the one extra tool result. The check
  // guards the indexing below, since operator[] on a non-const array would add null elements.
  ASSERT_EQ(b["messages"].size(), 6u);
  EXPECT_EQ(b["messages"][0]["role"], "system");
  EXPECT_EQ(b["messages"][1], json({{"role", "system"}, {"content", "regra"}}));
  EXPECT_EQ(b["messages"][2]["role"], "user");
  EXPECT_EQ(b["messages"][2]["content"][0]["type"], "text");
  // The attachment bytes "png" are encoded as base64 inside a data address, after the text part of
  // the same turn.
  EXPECT_EQ(b["messages"][2]["content"][1],
            json({{"type", "image_url"},
                  {"image_url", {{"url", "data:image/png;base64,cG5n"}, {"detail", "high"}}}}));
  // The call was stored with the arguments "null"; an empty object is sent instead, because
  // arguments must be an object.
  EXPECT_EQ(b["messages"][3]["tool_calls"][0]["function"]["arguments"], "{}");
  EXPECT_EQ(b["messages"][4]["tool_call_id"], "c1");
  EXPECT_EQ(b["messages"][5], json({{"role", "tool"}, {"content", "fim"}, {"tool_call_id", "c9"}}));
}

// Calls the body builder directly, so no server or request is involved.
TEST(AiTranscricoes, PedidoAnthropic) {
  StreamInput in;
  // The prefix before the slash does not hide the model: output_config is expected here, while the
  // default model further down gets none.
  in.Model = "bedrock/claude-sonnet-5-5";
  in.SystemPrompt = "sis";
  // Seven messages become four. The two tool results are grouped although a system message stands
  // between them, the attachments and the calls keep a turn each, and the two empty turns at the
  // end leave a single one.
  in.Messages = {{"tool", "r1", "a"},
                 {"system", "x"},
                 {"tool", "r2", "b"},
                 {"user", "", "", {}, {{"image/png", "p1"}, {"image/png", "p2"}}},
                 {"assistant", "", "", {{"c1", "buscar", ""}, {"c2", "salvar", "[1]"}}},
                 {"assistant", ""},
                 {"user", ""}};
  // The unknown key "x" must not reach the vendor; type, properties and required are what remains
  // of the schema.
  in.Tools = {{"buscar", "", R"({"type":"object","properties":{"q":{}},"required":["q"],"x":1})"}};
  json b = anthropic::CorpoDaMensagem(in);
  EXPECT_EQ(b["max_tokens"], 16000);
  EXPECT_EQ(b["output_config"], json({{"effort", "medium"}}));
  EXPECT_EQ(b["system"][0]["cache_control"], json({{"type", "ephemeral"}}));
  EXPECT_EQ(
      b["tools"][0],
      json({{"name", "buscar"},
            {"description", ""},
            {"input_schema",
             {{"type", "object"}, {"properties", {{"q", json::object()}}}, {"required", {"q"}}}}}));
  const json& m = b["messages"];
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0]["content"].size(), 2u);  // both results in one user turn
  EXPECT_EQ(m[1]["content"][0]["type"], "image");
  EXPECT_EQ(m[1]["content"].size(), 2u);  // no text block beside attachments
  // Empty arguments become an empty object, while text that parses, such as "[1]", is passed on
  // even though it is not an object.
  EXPECT_EQ(m[2]["content"][0]["input"], json::object());
  EXPECT_EQ(m[2]["content"][1]["input"], json::array({1}));
  // An empty text still yields a block, so the message has content. The cache mark goes on the
  // last message, which lets the next request reuse the conversation up to that point.
  EXPECT_EQ(m[3]["content"][0],
            json({{"type", "text"}, {"text", ""}, {"cache_control", {{"type", "ephemeral"}}}}));

  // The plain counterpart: no model, no system prompt and no tools.
  StreamInput sem;
  sem.Messages = {{"user", "oi"}};
  sem.ToolResults = {{"c1", "ok", false}};
  json s = anthropic::CorpoDaMensagem(sem);
  EXPECT_EQ(s["model"], "claude-3-5-sonnet-latest");
  EXPECT_FALSE(s.contains("output_config"));
  // The cache mark moves to the last turn, here the tool results added after the messages, and the
  // earlier user turn goes without it.
  EXPECT_FALSE(s["messages"][0]["content"][0].contains("cache_control"));
  EXPECT_EQ(s["messages"][1]["content"][0]["cache_control"], json({{"type", "ephemeral"}}));
  // The flag is written even when it is false.
  EXPECT_EQ(s["messages"][1]["content"][0]["is_error"], false);
}

// Five messages become four: the assistant turn is sent with the role "model", and the two
// neighbouring tool results share one turn.
TEST(AiTranscricoes, ConteudosGemini) {
  json c =
      gemini::ConteudosGemini({{"assistant", "vou", "", {{"c1", "buscar", "{\"q\":1}", "sig"}}},
                               {"tool", "achou", "c1"},
                               {"tool", "?", "zz"},
                               {"user", "", "", {}, {{"audio/ogg", "oga"}}},
                               {"user", ""}});
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0]["role"], "model");
  EXPECT_EQ(c[0]["parts"][0], json({{"text", "vou"}}));
  EXPECT_EQ(c[0]["parts"][1]["thoughtSignature"], "c2ln");
  // Gemini wants the function's name in a result, but the message carries just the call id. The
  // name is found through the earlier call "c1"; the id "zz" belongs to no call and gives an empty
  // name.
  EXPECT_EQ(c[1]["parts"][0]["functionResponse"]["name"], "buscar");
  EXPECT_EQ(c[1]["parts"][1]["functionResponse"]["name"], "");
  // No empty text part is placed beside an attachment, yet a turn with neither text nor attachment
  // keeps one, as the last check shows.
  EXPECT_EQ(c[2]["parts"].size(), 1u);
  EXPECT_TRUE(c[2]["parts"][0].contains("inlineData"));
  EXPECT_EQ(c[3]["parts"][0], json({{"text", ""}}));
}

// The converter returns an optional: empty means there is no schema to send, which the
// EXPECT_FALSE lines test. The dereferenced cases must hold a value.
TEST(AiTranscricoes, EsquemaGemini) {
  auto e = [](const std::string& s) { return gemini::EsquemaGemini(json::parse(s)); };
  EXPECT_FALSE(e(R"({"type":"object","properties":{}})"));
  // A type list with "null" turns into one type plus the nullable mark, since the target format
  // takes a single type name in upper case.
  EXPECT_EQ(*e(R"({"type":["string","null"]})"), json({{"type", "STRING"}, {"nullable", true}}));
  // An array without items is given text items, so the schema names an element type.
  EXPECT_EQ(*e(R"({"type":"array"})"), json({{"type", "ARRAY"}, {"items", {{"type", "STRING"}}}}));
  // enum is kept for text alone. On an integer it is dropped, and on a string a number among the
  // values is turned into text, 2 into "2".
  EXPECT_EQ(*e(R"({"type":"integer","enum":[1,2]})"), json({{"type", "INTEGER"}}));
  EXPECT_EQ(*e(R"({"type":"string","enum":["a",2]})"),
            json({{"type", "STRING"}, {"enum", {"a", "2"}}}));
  // Dropping is recursive. Property b is an object without properties and converts to nothing, so
  // it leaves both properties and required; otherwise required would name an unknown field. The
  // format and the entry 3, which is no name, go as well.
  EXPECT_EQ(
      *e(R"({"type":"object","properties":{"a":{"type":"string","format":"x"},"b":{"type":"object","properties":{}}},"required":["a","b",3]})"),
      json({{"type", "OBJECT"},
            {"properties", {{"a", {{"type", "STRING"}}}}},
            {"required", {"a"}}}));
  EXPECT_FALSE(gemini::EsquemaGemini(json::array()));
}

// Names are stored in lower case, so the second registration replaces the first and the count
// stays 1. qual tells which factory ran. Both return null, which shows that GetProvider reports
// success without looking at what the factory made.
TEST(AiAjudantes, RegistroEPadroes) {
  Registro r;
  int qual = 0;
  r.RegisterProvider("Gemini", [&] {
    qual = 1;
    return std::shared_ptr<const LLMProvider>();
  });
  r.RegisterProvider("gemini", [&] {
    qual = 2;
    return std::shared_ptr<const LLMProvider>();
  });
  EXPECT_EQ(r.ChatCount(), 1u);
  ASSERT_TRUE(r.GetProvider(" GEMINI ").ok());
  EXPECT_EQ(qual, 2);
  // The message quotes the name as the caller wrote it, blanks and capitals included, although the
  // lookup normalizes it.
  EXPECT_EQ(r.GetProvider(" Nada ").status().message(), "provider LLM ' Nada ' não suportado");
  EXPECT_EQ(GetDefaultModels("XAI "), (std::vector<std::string>{"grok-3-mini", "grok-4"}));
  EXPECT_TRUE(GetDefaultModels("outro").empty());
  // Both arguments are trimmed and compared in lower case. An empty function type fits a provider,
  // while an unknown one is refused even for openai.
  EXPECT_FALSE(IsProviderCompatibleWithFunctionType(" Anthropic", " IMAGE "));
  EXPECT_TRUE(IsProviderCompatibleWithFunctionType("anthropic", ""));
  EXPECT_TRUE(IsProviderCompatibleWithFunctionType("openai", "music_generation"));
  EXPECT_FALSE(IsProviderCompatibleWithFunctionType("openai", "hologram"));
}

// Text around an object is cut away, code fences included. A closing brace before the opening one
// gives nothing, and neither does a bare array, because just objects are looked for.
TEST(AiAjudantes, ExtractJSON) {
  EXPECT_EQ(ExtractJSON("Aqui: {\"a\":{\"b\":1}} pronto."), "{\"a\":{\"b\":1}}");
  EXPECT_EQ(ExtractJSON("} e depois {"), "");
  EXPECT_EQ(ExtractJSON("[1,2]"), "");
  EXPECT_EQ(ExtractJSON("```json\n{\"x\":1}\n```"), "{\"x\":1}");
}

// raw is JSON source, so a quoted row is a JSON string and not a number. A comma in such a string
// counts as the decimal sign. Blanks are accepted around the raw text but not inside the quotes,
// and what cannot be read or overflows, like 1e400, gives 0. "nan" and "0x10" are listed because
// common C parsers accept them.
TEST(AiAjudantes, Numero) {
  struct Caso {
    std::string raw;
    double esperado;
  };
  for (const Caso& c : std::vector<Caso>{{"12.5", 12.5},
                                         {"\"12.5\"", 12.5},
                                         {"\"12,5\"", 12.5},
                                         {"\"3,75\"", 3.75},
                                         {"\" 12,5\"", 0},
                                         {"1e400", 0},
                                         {"  7  ", 7},
                                         {"\" 7\"", 0},
                                         {"\"1.234,56\"", 0},
                                         {"null", 0},
                                         {"\"\"", 0},
                                         {"\"abc\"", 0},
                                         {"\"nan\"", 0},
                                         {"\"0x10\"", 0}}) {
    // Exact comparison is sound here: 12.5, 3.75 and 7 have exact binary forms.
    EXPECT_EQ(Numero(c.raw), c.esperado) << c.raw;
  }
  // Takes a value that is already parsed and follows the same comma rule.
  EXPECT_EQ(NumeroDoValor(json("3,75")), 3.75);
  EXPECT_EQ(NumeroDoValor(json(7)), 7);
}

TEST(AiAjudantes, AnexosETextos) {
  // Builds a conversation of one user message with one attachment of the given type and data.
  auto anexo = [](std::string tipo, std::string dados) {
    return std::vector<ChatMessage>{{"user", "", "", {}, {{std::move(tipo), std::move(dados)}}}};
  };
  EXPECT_TRUE(dv::Is(ValidaAnexos(anexo("application/pdf", "x"), {"image/"}), ErrAnexoNaoLido));
  // The type prefix is compared with regard to case, so "Image/png" is refused. Empty data is
  // refused even when the type fits.
  EXPECT_TRUE(dv::Is(ValidaAnexos(anexo("Image/png", "x"), {"image/"}), ErrAnexoNaoLido));
  EXPECT_TRUE(dv::Is(ValidaAnexos(anexo("image/png", ""), {"image/"}), ErrAnexoNaoLido));
  EXPECT_TRUE(ValidaAnexos(anexo("image/webp", "x"), {"image/"}).ok());
  // The blank lines after the block go with it. Without a complete block the text is returned
  // untouched, leading blanks included, so an unclosed tag does not swallow the answer.
  EXPECT_EQ(llmcommon::StripReasoningBlocks("<think>a\nb</think>\n\n Olá"), "Olá");
  EXPECT_EQ(llmcommon::StripReasoningBlocks("  sem bloco"), "  sem bloco");
  EXPECT_EQ(llmcommon::StripReasoningBlocks("<think>aberto"), "<think>aberto");
  // Removes blanks and trailing slashes, so a path can be appended without doubling the slash.
  EXPECT_EQ(llmcommon::NormalizeBaseURL("  http://h/v1///  "), "http://h/v1");
  EXPECT_EQ(llmcommon::NormalizeBaseURL("   "), "");
}

// Attachments each vendor refuses before any request.
TEST(AiAjudantes, AnexosPorVendor) {
  Fixture f;
  StreamInput in;
  in.Messages = {{"user", "ouça", "", {}, {{"audio/ogg", "oga"}}}};
  StreamResult r;
  for (const char* v : {"openai", "anthropic", "moonshot"}) {
    EXPECT_TRUE(dv::Is(f.Chat(v)->StreamChat(Background(), in, nullptr, &r), ErrAnexoNaoLido)) << v;
  }
  // The empty request list is the real proof that the refusal happens before anything is sent.
  EXPECT_TRUE(f.vendedor.pedidos().empty());
  EXPECT_TRUE(f.Chat("gemini")->StreamChat(Background(), in, nullptr, &r).ok());
  EXPECT_EQ(r.Content, "Olá do gemini");
  // Moonshot without a model: its own default at its own address.
  in.Messages = {{"user", "oi"}};
  ASSERT_TRUE(f.Chat("moonshot")->StreamChat(Background(), in, nullptr, &r).ok());
  auto visto = f.vendedor.pedidos().back();
  EXPECT_EQ(visto.target, "/moonshot/v1/chat/completions");
  EXPECT_EQ(json::parse(visto.body)["model"], "moonshot-v1-8k");
}

// A chat whose context has no deadline gets 120 s; one with a deadline
// keeps it.
TEST(AiAjudantes, PrazoDeChatSemPrazoDoPedido) {
  // Read before the call so that the deadline can be bounded from both sides; an exact comparison
  // would depend on the clock.
  const absl::Time antes = absl::Now();
  auto d = ComPrazoDeChat(Background()).deadline();
  ASSERT_TRUE(d.has_value());
  EXPECT_GE(*d, antes + kPrazoDeChat);
  EXPECT_LE(*d, absl::Now() + kPrazoDeChat);
  const Context curto = Background().WithTimeout(absl::Seconds(5));
  EXPECT_EQ(ComPrazoDeChat(curto).deadline(), curto.deadline());
  EXPECT_EQ(kPrazoDeUso, absl::Seconds(30));
}

// Covers awkward cuts: a field name split between two pieces, both kinds of line end, and a
// comment line between two data lines.
TEST(AiAjudantes, LeitorSse) {
  std::vector<EventoSse> vistos;
  LeitorSse l([&](const EventoSse& e) {
    vistos.push_back(e);
    return absl::OkStatus();
  });
  // The blank line after "data: 2" closes the first event with its two data lines joined by a line
  // break. "data: fim" has no blank line after it, so it is delivered only when Termina is called.
  for (std::string_view p :
       {"event: a\r\nda", "ta: 1\r\n", ": comentário\n", "data: 2\n\n", "data: fim"}) {
    ASSERT_TRUE(l.Alimenta(p).ok());
  }
  ASSERT_TRUE(l.Termina().ok());
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[0].evento, "a");
  EXPECT_EQ(vistos[0].dados, "1\n2");
  EXPECT_EQ(vistos[1].dados, "fim");
}

// Dated model names are priced by the longest known prefix: "gpt-4o-mini-2024-07-18" also begins
// with "gpt-4o", and taking the shorter match would charge 2.5 instead of 0.15.
TEST(AiPrecos, PrefixoMaisLongo) {
  using openai::LookupModelPrice;
  EXPECT_EQ(openai::NormalizeModelName("  OpenAI/GPT-4o "), "gpt-4o");
  // The part before the slash is removed only when something follows it, so the name cannot become
  // empty.
  EXPECT_EQ(openai::NormalizeModelName("Org/"), "org/");
  EXPECT_EQ(LookupModelPrice("gpt-4o-2024-08-06")->InputPerMillion, 2.5);
  EXPECT_EQ(LookupModelPrice("gpt-4o-mini-2024-07-18")->InputPerMillion, 0.15);
  EXPECT_EQ(LookupModelPrice("claude-sonnet-4-5-20250929")->OutputPerMillion, 15);
  // A prefix must end where a part of the name ends; "gpt-4o2" is another model and not a variant
  // of gpt-4o.
  EXPECT_FALSE(LookupModelPrice("gpt-4o2"));
  EXPECT_FALSE(LookupModelPrice(" "));
  // 2 million input tokens at 2 per million and half a million output tokens at 8 per million give
  // 4 + 4.
  EXPECT_DOUBLE_EQ(openai::EstimateCost("gpt-4.1", 2000000, 500000), 8);
  EXPECT_EQ(openai::EstimateCost("desconhecido", 1000, 1000), 0);
}

TEST(AiProvedores, ImagensEUso) {
  Fixture f;
  // One handler plays several services and chooses the answer by path. A path it does not know
  // gets status 400, so a request to the wrong address fails the test.
  f.vendedor.handler([](const PedidoAoVendedor& p) {
    RespostaDoVendedor r;
    r.content_type = "application/json";
    if (p.target == "/v1/images/generations") {
      r.pedacos = {json::parse(p.body)["prompt"] == "vazio" ? R"({"data":[]})"
                                                            : R"({"data":[{"b64_json":"aW1n"}]})"};
    } else if (p.target.find(":generateContent") != std::string::npos) {
      r.pedacos = {
          R"({"candidates":[{"content":{"parts":[{"text":"t"},{"inlineData":{"data":"bmF0"}}]}}]})"};
    } else if (p.target.find(":predict") != std::string::npos) {
      r.pedacos = {R"({"predictions":[{"bytesBase64Encoded":"aW1h"}]})"};
    } else if (p.target.find("/v1/organization/usage/completions") == 0) {
      // The key "fraca" stands for one without the rights to read usage.
      if (p.Header("Authorization") == "Bearer fraca") {
        r.status = 403;
        r.pedacos = {"{}"};
      } else {
        r.pedacos = {
            R"({"data":[{"start_time":1743379200,"results":[{"model":"gpt-4.1","input_tokens":1000000,"output_tokens":0,"num_model_requests":2}]},{"start_time":1743465600,"results":[{"model":"gpt-4.1","input_tokens":1000000,"output_tokens":500000,"num_model_requests":3}]}]})"};
      }
    } else {
      r.status = 400;
      r.pedacos = {"recusado"};
    }
    return r;
  });
  auto openai = f.registro.GetImageProvider("openai");
  ASSERT_TRUE(openai.ok());
  // The empty fields after the prompt are filled with defaults, which the request body checked
  // below makes visible.
  auto img = (*openai)->GenerateImage(Background(), {"k", "um gato", "", "", ""});
  ASSERT_TRUE(img.ok()) << img.status();
  EXPECT_EQ(img->ImageBase64, "aW1n");
  EXPECT_EQ(
      json::parse(f.vendedor.pedidos().back().body),
      json({{"model", "gpt-image-1"}, {"prompt", "um gato"}, {"size", "1024x1024"}, {"n", 1}}));
  EXPECT_EQ((*openai)->GenerateImage(Background(), {"k", "vazio"}).status().message(),
            "resposta de imagem vazia da OpenAI");
  // A key of blanks counts as missing.
  EXPECT_EQ((*openai)->GenerateImage(Background(), {" ", "x"}).status().message(),
            "API key da OpenAI nao informada para geracao de imagem");

  auto gem = f.registro.GetImageProvider("gemini");
  ASSERT_TRUE(gem.ok());
  // The model decides the call: gemini image models use generateContent and imagen ones use
  // predict. The name is trimmed and lower-cased first. The answer puts a text part before the
  // image, which must be skipped, and names no type, so PNG is assumed.
  auto nativa = (*gem)->GenerateImage(Background(), {"k", "p", " Gemini-2.5-Flash-Image "});
  ASSERT_TRUE(nativa.ok()) << nativa.status();
  EXPECT_EQ(nativa->MimeType, "image/png");
  EXPECT_EQ(nativa->ImageBase64, "bmF0");
  auto imagen = (*gem)->GenerateImage(Background(), {"k", "p", "imagen-4.0-fast-generate-001"});
  ASSERT_TRUE(imagen.ok()) << imagen.status();
  EXPECT_EQ(json::parse(f.vendedor.pedidos().back().body)["parameters"]["aspectRatio"], "1:1");

  auto uso = f.registro.GetUsageProvider("openai");
  ASSERT_TRUE(uso.ok());
  const absl::Time fim = absl::FromUnixSeconds(1743379200);  // 31 March 00:00 UTC
  auto u = (*uso)->GetUsage(Background(), "admin", "", fim - absl::Hours(24), fim);
  ASSERT_TRUE(u.ok()) << u.status();
  // The date sent is one day after fim, 1743379200 + 86400. The vendor treats the end as
  // exclusive, so the day of fim would be missing without the shift.
  EXPECT_NE(f.vendedor.pedidos().back().target.find("end_date=1743465600&"), std::string::npos);
  EXPECT_TRUE(u->Available);
  ASSERT_EQ(u->Models.size(), 1u);
  // Both days name the same model, so they merge into one entry with 2 + 3 requests, while Daily
  // keeps a record for each day.
  EXPECT_EQ(u->Models[0].Requests, 5);
  EXPECT_EQ(u->Daily.size(), 2u);
  // One million input tokens cost 2 on each day, and the half million output tokens of the second
  // day add 4.
  EXPECT_DOUBLE_EQ(u->TotalCost, 2 + 2 + 4);
  auto fraca = (*uso)->GetUsage(Background(), "fraca", "", fim, fim);
  // A 403 is not an error for the caller: the call succeeds and the result says that usage is
  // unavailable.
  ASSERT_TRUE(fraca.ok());
  EXPECT_FALSE(fraca->Available);
  // These vendors also answer with success and give a reason that can be shown, so a caller needs
  // no special case for them.
  for (const char* v : {"anthropic", "gemini", "moonshot"}) {
    auto p = f.registro.GetUsageProvider(v);
    ASSERT_TRUE(p.ok());
    auto sem = (*p)->GetUsage(Background(), "k", "", fim, fim);
    ASSERT_TRUE(sem.ok());
    EXPECT_FALSE(sem->Available);
    EXPECT_FALSE(sem->UnavailableReason.empty());
  }
}

TEST(AiProvedores, ListaDeModelos) {
  Fixture f;
  auto o = f.Chat("openai")->ListModels(Background(), "k", "");
  ASSERT_TRUE(o.ok()) << o.status();
  EXPECT_EQ(*o, (std::vector<std::string>{"modelo-a", "modelo-b"}));
  auto g = f.Chat("gemini")->ListModels(Background(), "k", "");
  ASSERT_TRUE(g.ok()) << g.status();
  EXPECT_EQ(g->size(), 2u);
  f.vendedor.handler([](const PedidoAoVendedor&) {
    json d = json::array();
    // 35 entries are more than the anthropic provider returns; it cuts the list at 20.
    for (int i = 0; i < 35; ++i) d.push_back({{"id", "m" + std::to_string(i)}});
    RespostaDoVendedor r;
    r.content_type = "application/json";
    r.pedacos = {json{{"data", d}}.dump()};
    return r;
  });
  auto a = f.Chat("anthropic")->ListModels(Background(), "k", "");
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_EQ(a->size(), 20u);
  // Anthropic takes the key in its own header and not as a bearer token.
  EXPECT_EQ(f.vendedor.pedidos().back().Header("x-api-key"), "k");
}

}  // namespace
}  // namespace dv::llm

#pragma GCC diagnostic pop
