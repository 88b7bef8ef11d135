// The SMS, Telegram, Facebook, Instagram and refusing channel senders over
// stand-ins of the providers on loopback: the requests as each provider
// reads them, the test phone outside production, the caption rule of
// Telegram files, the refusals' texts and codes, and no bot token in any
// log line or error.
#include "apps/message/canais.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "base/testing/log_capture.h"
#include "grpc/status_errors.h"
#include "requests/testing/resolvedor.h"
#include "tests/support/graph_whatsapp.h"
#include "tests/support/provedores_de_canais.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace pb = ::integrations;
using json = nlohmann::json;
using dv::testing::ProvedorDeCanal;

constexpr char kTokenSms[] = "zv-token-0123456789";
constexpr char kTokenBot[] = "123456:AAH-bot-secret-token-xyz";
constexpr char kTokenPagina[] = "EAAG-page-token-0123456789";

pb::Integration ContaZenvia(const std::string& token = kTokenSms,
                            const std::string& remetente = "dorvesta") {
  pb::Integration c;
  c.set_id("sms-1");
  c.set_name("SMS da loja");
  c.mutable_provider_info()->set_provider(pb::PROVIDER_ZENVIA);
  c.set_client_id(token);
  (*c.mutable_connection_field_values())["sender"] = remetente;
  return c;
}

pb::Integration ContaDoBot(const std::string& token = kTokenBot) {
  pb::Integration c;
  c.set_id("tg-1");
  c.set_client_id(token);
  return c;
}

msg::Message Mensagem(msg::Channel canal, std::vector<std::string> para, std::string texto) {
  msg::Message m;
  m.set_id("m-1");
  m.set_channel(canal);
  for (auto& p : para) m.add_participant_ids(p);
  m.set_content(std::move(texto));
  return m;
}

json Corpo(const dv::testing::PedidoAoVendedor& p) { return json::parse(p.body, nullptr, false); }

class CanaisTest : public ::testing::Test {
 protected:
  CanaisTest()
      : sms_(ProvedorDeCanal::Tipo::kSms, kTokenSms),
        bot_(ProvedorDeCanal::Tipo::kTelegram, kTokenBot),
        facebook_(ProvedorDeCanal::Tipo::kFacebook, kTokenPagina),
        instagram_(ProvedorDeCanal::Tipo::kInstagram, kTokenPagina) {
    cfg_.SetText("env", "prod");
    cfg_.SetText("apps.message.sms.base_url", sms_.Base() + "/");
    cfg_.SetText("apps.message.telegram.base_url", bot_.Base());
    cfg_.SetText("apps.message.facebook.graph_url", facebook_.Base());
    cfg_.SetText("apps.message.instagram.graph_url", instagram_.Base());
  }

  // The senders as the service gets them, the guard letting loopback in,
  // names answered by the test's resolver (nothing looked up outside).
  ChannelSenders Senders() {
    OpcoesDeCanais o;
    o.cfg = &cfg_;
    o.http.is_internal = [](std::string_view) { return false; };
    o.http.resolve = nomes_.resolver();
    o.baixa = [this](const Context&,
                     const std::string& id) -> absl::StatusOr<::filemanager::DownloadFileResponse> {
      baixados_.push_back(id);
      if (id != "arq-1") return absl::NotFoundError("arquivo não encontrado");
      ::filemanager::DownloadFileResponse r;
      r.set_data("%PDF-1.4 guardado");
      r.set_file_name("guardado.pdf");
      r.set_content_type("application/pdf");
      return r;
    };
    ChannelSenders s;
    AdicionaCanais(s, std::move(o));
    return s;
  }

  absl::StatusOr<std::string> Envia(msg::Message m, const pb::Integration* conta) {
    auto s = Senders();
    return s.at(m.channel())->Send(Context(), m, conta);
  }

  config::ConfigModel cfg_;
  ProvedorDeCanal sms_, bot_, facebook_, instagram_;
  std::vector<std::string> baixados_;
  requests::testing::ResolvedorDeTeste nomes_{{{"exemplo.com.br", {"192.0.2.20"}},
                                               {"127.loja.example", {"192.0.2.21"}},
                                               {"api.loja.example", {"127.0.0.1"}}}};
};

class EnviosSmsTelegram : public CanaisTest {};
class PaginasMeta : public CanaisTest {};

// --- SMS -------------------------------------------------------------------

TEST_F(EnviosSmsTelegram, NumeroETextoDoSms) {
  const std::pair<const char*, const char*> numeros[] = {{"(11) 98765-4321", "5511987654321"},
                                                         {"1133334444", "551133334444"},
                                                         {"+55 11 98765-4321", "5511987654321"},
                                                         {"551133334444", "551133334444"},
                                                         {"98765-4321", ""},
                                                         {"87654321", ""},
                                                         {"sem número", ""}};
  for (const auto& [entrada, esperado] : numeros) {
    EXPECT_EQ(NumeroDoSms(entrada), esperado) << entrada;
  }
  const std::pair<const char*, const char*> textos[] = {
      {"\xE2\x80\x9C"
       "Promoção"
       "\xE2\x80\x9D"
       " \xE2\x80\x94 1º lugar\xE2\x80\xA6",
       "\"Promocao\" - 1o lugar..."},
      {"\xE2\x80\x98"
       "ok"
       "\xE2\x80\x99"
       " \xE2\x80\x93 2ª via, 30°",
       "'ok' - 2a via, 30o"},
      {"  Olá,\tJoão\nAté já \xF0\x9F\x98\x80  ", "Ola,Joao\nAte ja"},
      {"pre\xC2\xA0"
       "ço",
       "pre co"},
      {"\xF0\x9F\x98\x80", ""}};
  for (const auto& [entrada, esperado] : textos) {
    EXPECT_EQ(TextoDoSms(entrada), esperado) << entrada;
  }
}

TEST_F(EnviosSmsTelegram, SmsChegaAoProvedor) {
  pb::Integration conta = ContaZenvia();
  auto id = Envia(
      Mensagem(msg::CHANNEL_SMS, {"(11) 98765-4321", "11 3333-4444"}, "Seu pedido saiu às 10h"),
      &conta);
  ASSERT_TRUE(id.ok()) << id.status();
  EXPECT_EQ(*id, "sms-2");  // the last one sent
  auto pedidos = sms_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  for (const auto& p : pedidos) {
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.target, "/v2/channels/sms/messages");
    EXPECT_EQ(p.Header("X-API-TOKEN"), kTokenSms);
    EXPECT_EQ(p.Header("Content-Type"), "application/json");
  }
  EXPECT_EQ(Corpo(pedidos[0]), json::parse(R"({"from":"dorvesta","to":"5511987654321",
                            "contents":[{"type":"text","text":"Seu pedido saiu as 10h"}]})"));
  EXPECT_EQ(Corpo(pedidos[1])["to"], "551133334444");
}

TEST_F(EnviosSmsTelegram, ForaDeProducaoVaiAoTelefoneDeTeste) {
  cfg_.SetText("env", "dev");
  pb::Integration conta = ContaZenvia();
  msg::Message m = Mensagem(msg::CHANNEL_SMS, {"11987654321", "11911112222"}, "Olá");

  auto sem_teste = Envia(m, &conta);
  EXPECT_EQ(sem_teste.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sem_teste.status().message(), kSemTelefoneDeTesteSms);
  EXPECT_TRUE(sms_.pedidos().empty());

  cfg_.SetText("apps.message.sms.test_phone", " 11 95555-0000 ");
  auto id = Envia(m, &conta);
  ASSERT_TRUE(id.ok()) << id.status();
  auto pedidos = sms_.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(Corpo(pedidos[0])["to"], "5511955550000");
  EXPECT_EQ(Corpo(pedidos[0])["contents"][0]["text"], "[TESTE para 11987654321, 11911112222] Ola");
}

TEST_F(EnviosSmsTelegram, RecusasDoSms) {
  struct Caso {
    const char* nome;
    std::optional<pb::Integration> conta;
    std::string para, texto;
    int status;  // the provider's answer; 0: its default
    std::string corpo;
    absl::StatusCode codigo;
    std::string erro;  // empty: success
    size_t pedidos;
  };
  pb::Integration outra = ContaZenvia();
  outra.mutable_provider_info()->set_provider(pb::PROVIDER_TWILIO);
  const Caso casos[] = {
      {"sem conta", std::nullopt, "11987654321", "oi", 0, "", absl::StatusCode::kInvalidArgument,
       "conta de SMS não encontrada", 0},
      {"outro provedor", outra, "11987654321", "oi", 0, "", absl::StatusCode::kFailedPrecondition,
       "a conta SMS da loja não envia SMS: conecte a Zenvia no hub de integrações", 0},
      {"sem token", ContaZenvia(" "), "11987654321", "oi", 0, "",
       absl::StatusCode::kFailedPrecondition,
       "a conta da Zenvia está sem o token ou o remetente: conecte de novo no hub de integrações",
       0},
      {"sem remetente", ContaZenvia(kTokenSms, " "), "11987654321", "oi", 0, "",
       absl::StatusCode::kFailedPrecondition,
       "a conta da Zenvia está sem o token ou o remetente: conecte de novo no hub de integrações",
       0},
      {"só emoji", ContaZenvia(), "11987654321", "\xF0\x9F\x98\x80", 0, "",
       absl::StatusCode::kInvalidArgument, "SMS sem texto", 0},
      {"telefone curto", ContaZenvia(), "98765-4321", "oi", 0, "",
       absl::StatusCode::kInvalidArgument, "telefone inválido para SMS: 98765-4321", 0},
      {"recusa em JSON", ContaZenvia(), "11987654321", "oi", 400,
       R"({"code":"VALIDATION_ERROR","message":"Invalid number"})",
       absl::StatusCode::kFailedPrecondition,
       "Zenvia recusou (status 400, VALIDATION_ERROR): Invalid number", 1},
      {"recusa em texto", ContaZenvia(), "11987654321", "oi", 422, "  número bloqueado \n",
       absl::StatusCode::kFailedPrecondition, "Zenvia recusou (status 422, ): número bloqueado", 1},
      {"falha do provedor", ContaZenvia(), "11987654321", "oi", 503,
       R"({"code":"UNAVAILABLE","message":"try later"})", absl::StatusCode::kUnknown,
       "erro ao enviar o SMS: Zenvia recusou (status 503, UNAVAILABLE): try later", 1},
      {"201 sem corpo", ContaZenvia(), "11987654321", "oi", 201, "", absl::StatusCode::kOk, "", 1},
  };
  for (const Caso& c : casos) {
    ProvedorDeCanal provedor(ProvedorDeCanal::Tipo::kSms, kTokenSms);
    if (c.status != 0) provedor.Responde("POST", "/v2/channels/sms/messages", c.status, c.corpo);
    cfg_.SetText("apps.message.sms.base_url", provedor.Base());
    auto id = Envia(Mensagem(msg::CHANNEL_SMS, {c.para}, c.texto), c.conta ? &*c.conta : nullptr);
    EXPECT_EQ(id.status().code(), c.codigo) << c.nome << ": " << id.status();
    if (!c.erro.empty()) {
      EXPECT_EQ(id.status().message(), c.erro) << c.nome;
    } else if (id.ok()) {
      EXPECT_EQ(*id, "") << c.nome;
    }
    EXPECT_EQ(provedor.pedidos().size(), c.pedidos) << c.nome;
  }
}

// --- Telegram --------------------------------------------------------------

msg::Attachment Anexo(const std::string& nome, const std::string& tipo, const std::string& dados,
                      const std::string& id = "") {
  msg::Attachment a;
  a.set_name(nome);
  a.set_format(tipo);
  a.set_data(dados);
  a.set_id(id);
  return a;
}

msg::Message DoTelegram(std::vector<std::string> chats, std::string texto,
                        std::vector<msg::Attachment> anexos) {
  msg::Message m = Mensagem(msg::CHANNEL_TELEGRAM, std::move(chats), std::move(texto));
  if (!anexos.empty()) {
    auto* i = m.add_interactions();
    for (auto& a : anexos) *i->add_attachments() = std::move(a);
  }
  return m;
}

TEST_F(EnviosSmsTelegram, LegendaEArquivos) {
  const std::string exata(1024, 'a');
  // 1024 characters, not bytes: "é" takes two.
  const std::string exata_acentuada = std::string(1020, 'b') + "éééé";
  const msg::Attachment foto = Anexo("foto.png", "image/png", "PNGDATA");
  const msg::Attachment pdf = Anexo("nota.pdf", "application/pdf", "%PDF");
  struct Caso {
    const char* nome;
    std::vector<std::string> chats;
    std::string texto;
    std::vector<msg::Attachment> anexos;
    std::vector<std::string> metodos;  // per chat, in order
    bool legenda_no_primeiro_arquivo;
  };
  const Caso casos[] = {
      {"só texto", {"10"}, "olá", {}, {"sendMessage"}, false},
      {"1024 caracteres e um arquivo", {"10"}, exata, {foto}, {"sendPhoto"}, true},
      {"1024 caracteres acentuados", {"10"}, exata_acentuada, {foto}, {"sendPhoto"}, true},
      {"1025 caracteres e um arquivo",
       {"10"},
       exata + "a",
       {foto},
       {"sendMessage", "sendPhoto"},
       false},
      {"texto curto, dois arquivos, dois chats",
       {"10", "-100"},
       "veja",
       {foto, pdf},
       {"sendPhoto", "sendDocument"},
       true},
      {"texto longo, dois arquivos, dois chats",
       {"10", "-100"},
       exata + "a",
       {foto, pdf},
       {"sendMessage", "sendPhoto", "sendDocument"},
       false},
  };
  pb::Integration conta = ContaDoBot();
  for (const Caso& c : casos) {
    ProvedorDeCanal bot(ProvedorDeCanal::Tipo::kTelegram, kTokenBot);
    cfg_.SetText("apps.message.telegram.base_url", bot.Base());
    msg::Message m = DoTelegram(c.chats, c.texto, c.anexos);
    (*m.mutable_custom_fields())["telegram_reply_to"] = "10:7";
    auto refs = Envia(m, &conta);
    ASSERT_TRUE(refs.ok()) << c.nome << ": " << refs.status();
    auto pedidos = bot.pedidos();
    ASSERT_EQ(pedidos.size(), c.chats.size() * c.metodos.size()) << c.nome;
    std::vector<std::string> esperadas;
    for (size_t i = 0; i < pedidos.size(); ++i) {
      const size_t por_chat = c.metodos.size();
      const std::string& chat = c.chats[i / por_chat];
      const size_t k = i % por_chat;
      esperadas.push_back(chat + ":" + std::to_string(i + 1));
      const auto& p = pedidos[i];
      EXPECT_EQ(p.target, std::string("/bot") + kTokenBot + "/" + c.metodos[k]) << c.nome;
      std::string legenda, resposta;
      if (c.metodos[k] == "sendMessage") {
        json j = Corpo(p);
        EXPECT_EQ(j["chat_id"], chat) << c.nome;
        EXPECT_EQ(j["text"], c.texto) << c.nome;
        if (j.contains("reply_parameters")) resposta = j["reply_parameters"].dump();
      } else {
        bool tem_arquivo = false;
        for (const auto& parte :
             dv::testing::PartesDoFormulario(p.Header("Content-Type"), p.body)) {
          if (parte.nome == "chat_id") {
            EXPECT_EQ(parte.dados, chat) << c.nome;
          }
          if (parte.nome == "caption") legenda = parte.dados;
          if (parte.nome == "reply_parameters") resposta = parte.dados;
          if (parte.nome == "photo" || parte.nome == "document") {
            tem_arquivo = true;
            EXPECT_EQ(parte.nome, c.metodos[k] == "sendPhoto" ? "photo" : "document");
            EXPECT_EQ(parte.tipo, "application/octet-stream") << c.nome;
          }
        }
        EXPECT_TRUE(tem_arquivo) << c.nome;
        const bool primeiro_arquivo =
            (k == 0 || c.metodos[k - 1] == "sendMessage") && c.metodos[0] != "sendMessage";
        EXPECT_EQ(legenda, primeiro_arquivo && c.legenda_no_primeiro_arquivo ? c.texto : "")
            << c.nome << " " << i;
      }
      // Only the first message of each chat answers the reply target.
      EXPECT_EQ(resposta.empty(), k != 0) << c.nome << " " << i;
      if (!resposta.empty()) {
        EXPECT_EQ(json::parse(resposta),
                  json::parse(R"({"message_id":7,"allow_sending_without_reply":true})"));
      }
    }
    EXPECT_EQ(*refs, absl::StrJoin(esperadas, ",")) << c.nome;
  }
}

TEST_F(EnviosSmsTelegram, AnexosGuardados) {
  pb::Integration conta = ContaDoBot();
  auto refs = Envia(DoTelegram({"10"}, "segue", {Anexo("", "", "", "arq-1")}), &conta);
  ASSERT_TRUE(refs.ok()) << refs.status();
  EXPECT_EQ(baixados_, std::vector<std::string>{"arq-1"});
  auto pedidos = bot_.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].target, std::string("/bot") + kTokenBot + "/sendDocument");
  bool achou = false;
  for (const auto& p :
       dv::testing::PartesDoFormulario(pedidos[0].Header("Content-Type"), pedidos[0].body)) {
    if (p.nome != "document") continue;
    achou = true;
    EXPECT_EQ(p.arquivo, "guardado.pdf");
    EXPECT_EQ(p.dados, "%PDF-1.4 guardado");
  }
  EXPECT_TRUE(achou);
  msg::Attachment por_arquivo = Anexo("recibo.pdf", "application/pdf", "", "anexo-9");
  por_arquivo.set_file_id("arq-1");
  ASSERT_TRUE(Envia(DoTelegram({"10"}, "segue", {por_arquivo}), &conta).ok());
  EXPECT_EQ(baixados_, (std::vector<std::string>{"arq-1", "arq-1"}));
  EXPECT_NE(bot_.pedidos().back().body.find("filename=\"recibo.pdf\""), std::string::npos);

  // One attachment without a file stops the send before any chat.
  auto sem_arquivo = Envia(DoTelegram({"10", "11"}, "segue",
                                      {Anexo("a.txt", "text/plain", "ok"), Anexo("b.txt", "", "")}),
                           &conta);
  EXPECT_EQ(sem_arquivo.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sem_arquivo.status().message(), "anexo \"b.txt\" sem arquivo para enviar");
  auto nao_lido = Envia(DoTelegram({"10"}, "segue", {Anexo("c\"d.pdf", "", "", "arq-2")}), &conta);
  EXPECT_EQ(nao_lido.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(nao_lido.status().message(),
            "falha ao ler o anexo \"c\\\"d.pdf\": arquivo não encontrado");
  EXPECT_EQ(bot_.pedidos().size(), 2u);
}

TEST_F(EnviosSmsTelegram, RecusasDoTelegram) {
  struct Caso {
    const char* nome;
    std::optional<pb::Integration> conta;
    std::vector<std::string> chats;
    int status;  // 0: the stand-in's default
    std::string corpo;
    absl::StatusCode codigo;
    std::string erro;
  };
  const std::string alvo = std::string("/bot") + kTokenBot + "/sendMessage";
  const Caso casos[] = {
      {"sem conta",
       std::nullopt,
       {"10"},
       0,
       "",
       absl::StatusCode::kInvalidArgument,
       "conta do Telegram não encontrada"},
      {"sem token",
       ContaDoBot("  "),
       {"10"},
       0,
       "",
       absl::StatusCode::kFailedPrecondition,
       "a conta do Telegram está sem o token do bot: conecte de novo no hub de integrações"},
      {"sem chat",
       ContaDoBot(),
       {},
       0,
       "",
       absl::StatusCode::kInvalidArgument,
       "conversa do Telegram não informada"},
      {"token recusado",
       ContaDoBot("999:outro-token-qualquer"),
       {"10"},
       0,
       "",
       absl::StatusCode::kFailedPrecondition,
       "Telegram recusou (código 401): Unauthorized"},
      {"ok false com HTTP 200",
       ContaDoBot(),
       {"10"},
       200,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})",
       absl::StatusCode::kFailedPrecondition,
       "Telegram recusou (código 403): Forbidden: bot was blocked by the user"},
      {"código 0 toma o HTTP",
       ContaDoBot(),
       {"10"},
       400,
       R"({"ok":false,"error_code":0,"description":"Bad Request: chat not found"})",
       absl::StatusCode::kFailedPrecondition,
       "Telegram recusou (código 400): Bad Request: chat not found"},
      {"falha do servidor",
       ContaDoBot(),
       {"10"},
       502,
       R"({"ok":false,"error_code":502,"description":"Bad Gateway"})",
       absl::StatusCode::kUnknown,
       "erro ao enviar Telegram para 10: Telegram recusou (código 502): Bad Gateway"},
      {"resposta que não é envelope",
       ContaDoBot(),
       {"10"},
       200,
       "<html>",
       absl::StatusCode::kUnknown,
       "erro ao enviar Telegram para 10: resposta inválida do Telegram (sendMessage, status 200): "
       "a resposta não é o envelope da Bot API"},
      {"falha sem corpo",
       ContaDoBot(),
       {"10"},
       502,
       "",
       absl::StatusCode::kUnknown,
       "erro ao enviar Telegram para 10: resposta inválida do Telegram (sendMessage, status 502): "
       "a resposta não é o envelope da Bot API"},
      {"resposta grande demais",
       ContaDoBot(),
       {"10"},
       200,
       R"({"ok":true,"result":")" + std::string(size_t{1} << 20, 'x') + "\"}",
       absl::StatusCode::kUnknown,
       "erro ao enviar Telegram para 10: erro ao ler a resposta do Telegram (sendMessage): http: "
       "request body too large"},
  };
  for (const Caso& c : casos) {
    ProvedorDeCanal bot(ProvedorDeCanal::Tipo::kTelegram, kTokenBot);
    if (c.status != 0) bot.Responde("POST", alvo, c.status, c.corpo);
    cfg_.SetText("apps.message.telegram.base_url", bot.Base());
    auto r = Envia(DoTelegram(c.chats, "oi", {}), c.conta ? &*c.conta : nullptr);
    EXPECT_EQ(r.status().code(), c.codigo) << c.nome << ": " << r.status();
    EXPECT_EQ(r.status().message(), c.erro) << c.nome;
  }
}

TEST_F(EnviosSmsTelegram, NenhumaLinhaDeLogMostraOTokenDoBot) {
  dv::testing::LogCapture log("telegram_token");
  pb::Integration conta = ContaDoBot();
  std::vector<absl::Status> erros;
  // A send, a refusal, a server failure and an address nobody answers.
  ASSERT_TRUE(Envia(DoTelegram({"10"}, "oi", {Anexo("a.png", "image/png", "x")}), &conta).ok());
  bot_.Responde(
      "POST", std::string("/bot") + kTokenBot + "/sendMessage", 500,
      std::string(R"({"ok":false,"error_code":500,"description":"echo )") + kTokenBot + "\"}");
  erros.push_back(Envia(DoTelegram({"10"}, "oi", {}), &conta).status());
  cfg_.SetText("apps.message.telegram.base_url", "http://127.0.0.1:1");
  erros.push_back(Envia(DoTelegram({"10"}, "oi", {}), &conta).status());
  cfg_.SetText("apps.message.telegram.base_url", "http://exemplo.com.br");
  erros.push_back(Envia(DoTelegram({"10"}, "oi", {}), &conta).status());

  const std::string texto = log.Text();
  EXPECT_NE(texto.find("Realizando request"), std::string::npos) << texto;
  EXPECT_NE(texto.find("/bot***/sendPhoto"), std::string::npos) << texto;
  EXPECT_EQ(texto.find(kTokenBot), std::string::npos) << texto;
  EXPECT_EQ(texto.find("AAH-bot-secret"), std::string::npos) << texto;
  for (const auto& e : erros) {
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(std::string(e.message()).find(kTokenBot), std::string::npos) << e;
    EXPECT_NE(std::string(e.message()).find("Telegram"), std::string::npos) << e;
  }
  EXPECT_EQ(erros[1].code(), absl::StatusCode::kUnknown);
  EXPECT_TRUE(absl::StartsWith(erros[1].message(),
                               "erro ao enviar Telegram para 10: erro ao chamar o Telegram "
                               "(sendMessage): "))
      << erros[1];
  EXPECT_EQ(erros[2].code(), absl::StatusCode::kFailedPrecondition);
}

// Clear text goes only where the name resolves to loopback: decided on the
// address, not on the name's text.
TEST_F(EnviosSmsTelegram, TextoClaroSoOndeONomeResolveParaLoopback) {
  auto porta = [](const ProvedorDeCanal& p) { return p.Base().substr(p.Base().rfind(':') + 1); };
  pb::Integration zenvia = ContaZenvia();
  pb::Integration bot = ContaDoBot();
  struct Caso {
    std::string chave, base, api;
    bool chega;
  };
  for (const Caso& c : std::vector<Caso>{
           {"apps.message.sms.base_url", "http://127.loja.example:" + porta(sms_), "Zenvia", false},
           {"apps.message.sms.base_url", "http://api.loja.example:" + porta(sms_), "Zenvia", true},
           {"apps.message.telegram.base_url", "http://127.loja.example:" + porta(bot_), "Telegram",
            false},
           {"apps.message.telegram.base_url", "http://api.loja.example:" + porta(bot_), "Telegram",
            true}}) {
    SCOPED_TRACE(c.base);
    cfg_.SetText(c.chave, c.base);
    const bool sms = c.api == "Zenvia";
    ProvedorDeCanal& provedor = sms ? sms_ : bot_;
    const size_t antes = provedor.pedidos().size();
    auto id = sms ? Envia(Mensagem(msg::CHANNEL_SMS, {"11987654321"}, "oi"), &zenvia)
                  : Envia(DoTelegram({"10"}, "oi", {}), &bot);
    if (c.chega) {
      EXPECT_TRUE(id.ok()) << id.status();
      EXPECT_EQ(provedor.pedidos().size(), antes + 1);
      continue;
    }
    EXPECT_EQ(id.status().code(), absl::StatusCode::kFailedPrecondition) << id.status();
    EXPECT_TRUE(absl::StrContains(id.status().message(),
                                  "o endereço da API do " + c.api + " precisa ser https"))
        << id.status();
    EXPECT_EQ(provedor.pedidos().size(), antes);
  }
  EXPECT_EQ(nomes_.Consultas("127.loja.example"), 2);
}

TEST_F(EnviosSmsTelegram, ReferenciasNomesEMidias) {
  auto ref = telegram::ParseMessageRef(telegram::MessageRef(-100, 5));
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->first, "-100");
  EXPECT_EQ(ref->second, 5);
  EXPECT_EQ(telegram::ParseMessageRef(" 42:9 ")->second, 9);
  for (const char* invalida : {"-1005", ":5", "10:0", "10:-3", "10:x", ""}) {
    EXPECT_FALSE(telegram::ParseMessageRef(invalida).has_value()) << invalida;
  }

  const std::pair<telegram::User, const char*> nomes[] = {
      {{1, false, "Ana", "Lima", "ana"}, "Ana Lima"},
      {{1, false, "", "", "ana"}, "@ana"},
      {{1, false, "", "Lima", ""}, "Lima"},
      {{1, false, "", "", ""}, ""}};
  for (const auto& [u, esperado] : nomes) EXPECT_EQ(telegram::Name(&u), esperado);
  EXPECT_EQ(telegram::Name(nullptr), "");

  const std::pair<const char*, const char*> midias[] = {
      {R"({"photo":[{"file_id":"p1","mime_type":"image/png"},{"file_id":"p2"}]})",
       "image|p2|image/jpeg"},
      {R"({"voice":{"file_id":"v"},"audio":{"file_id":"a"}})", "audio|v|"},
      {R"({"video_note":{"file_id":"vn"}})", "video|vn|"},
      {R"({"animation":{"file_id":"g"},"document":{"file_id":"d"}})", "video|g|"},
      {R"({"document":{"file_id":"d","file_name":"n.pdf"}})", "document|d|"},
      {R"({"sticker":{"file_id":"s"}})", "sticker|s|"},
      {R"({"location":{"latitude":1}})", "location||"},
      {R"({"contact":{"phone_number":"1"}})", "contact||"},
      {R"({"text":"oi"})", "||"}};
  for (const auto& [entrada, esperado] : midias) {
    auto [tipo, arquivo] = telegram::Media(telegram::MessageFromJson(json::parse(entrada)));
    const std::string visto =
        tipo + "|" + (arquivo ? arquivo->file_id : "") + "|" + (arquivo ? arquivo->mime_type : "");
    EXPECT_EQ(visto, esperado) << entrada;
  }
  auto m = telegram::MessageFromJson(json::parse(
      R"({"message_id":3,"from":{"id":9,"first_name":"Bia"},"chat":{"id":-100,"type":"group"},
          "reply_to_message":{"message_id":2,"text":"antes"}})"));
  EXPECT_EQ(m.message_id, 3);
  EXPECT_EQ(m.chat.id, -100);
  EXPECT_EQ(telegram::Name(m.from ? &*m.from : nullptr), "Bia");
  ASSERT_NE(m.reply_to_message, nullptr);
  EXPECT_EQ(m.reply_to_message->text, "antes");
}

TEST_F(EnviosSmsTelegram, CanaisSemEnvio) {
  const std::pair<msg::Channel, const char*> casos[] = {
      {msg::CHANNEL_PHONE, "canal Phone ainda não implementado"},
      {msg::CHANNEL_WEB, "canal Web ainda não implementado"},
      {msg::CHANNEL_X, "canal X (Twitter) ainda não implementado"}};
  for (const auto& [canal, texto] : casos) {
    auto r = Envia(Mensagem(canal, {"x"}, "oi"), nullptr);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(r.status().message(), texto);
  }
}

// --- Facebook and Instagram ------------------------------------------------

pb::Integration ContaDaPagina(std::map<std::string, std::string> campos) {
  pb::Integration c;
  c.set_id("pg-1");
  for (auto& [k, v] : campos) (*c.mutable_connection_field_values())[k] = v;
  return c;
}

TEST_F(PaginasMeta, ContextosDasContas) {
  pb::Integration so_cliente;
  so_cliente.set_client_id("page-77");
  so_cliente.set_secret_id("sec-token");
  auto f = facebook::NewContextFromIntegration(&so_cliente);
  ASSERT_TRUE(f.ok()) << f.status();
  EXPECT_EQ(f->access_token, "sec-token");
  EXPECT_EQ(f->page_id, "page-77");
  EXPECT_EQ(f->api_version, "v21.0");
  EXPECT_TRUE(f->env_prod);
  EXPECT_TRUE(f->base_url.empty());

  pb::Integration camelo =
      ContaDaPagina({{"page_access_token", "  "}, {"pageAccessToken", "camel"}, {"pageId", "p2"}});
  camelo.mutable_token_info()->set_access_token("do-token-info");
  f = facebook::NewContextFromIntegration(&camelo);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->access_token, "camel");
  EXPECT_EQ(f->page_id, "p2");
  camelo.mutable_connection_field_values()->erase("pageAccessToken");
  EXPECT_EQ(facebook::NewContextFromIntegration(&camelo)->access_token, "do-token-info");

  EXPECT_EQ(facebook::NewContextFromIntegration(nullptr).status().message(),
            "integração não informada");
  pb::Integration vazia;
  EXPECT_EQ(facebook::NewContextFromIntegration(&vazia).status().message(),
            "token de acesso da página não configurado na integração");
  EXPECT_EQ(instagram::NewContextFromIntegration(&vazia).status().message(),
            "token de acesso não configurado na integração");
  EXPECT_EQ(facebook::Validate(nullptr).message(), "contexto nao pode ser nil");
  facebook::Context sem_token;
  EXPECT_EQ(facebook::Validate(&sem_token).message(),
            "informe ao menos uma credencial para a integracao");

  const std::pair<std::map<std::string, std::string>, std::pair<const char*, const char*>>
      instagrams[] = {
          {{{"page_access_token", "t"}, {"instagramAccountId", "ig1"}, {"user_id", "u"}},
           {"ig1", "facebook"}},
          {{{"page_access_token", "t"}, {"userId", "u2"}, {"login_type", "instagram"}},
           {"u2", "instagram"}},
          {{{"page_access_token", "t"}, {"login_type", " "}, {"loginType", "instagram"}},
           {"cli", "instagram"}}};
  for (const auto& [campos, esperado] : instagrams) {
    pb::Integration c = ContaDaPagina(campos);
    c.set_client_id("cli");
    auto ig = instagram::NewContextFromIntegration(&c);
    ASSERT_TRUE(ig.ok());
    EXPECT_EQ(ig->user_id, esperado.first);
    EXPECT_EQ(ig->login_type, esperado.second);
  }
}

TEST_F(PaginasMeta, EnviosAsPaginas) {
  pb::Integration conta = ContaDaPagina({{"page_access_token", kTokenPagina}});
  auto ids = Envia(Mensagem(msg::CHANNEL_FACEBOOK, {"psid-1", " psid-2 "}, " Olá "), &conta);
  ASSERT_TRUE(ids.ok()) << ids.status();
  EXPECT_EQ(*ids, "m_1,m_2");
  auto pedidos = facebook_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].method, "POST");
  EXPECT_EQ(pedidos[0].target, "/v21.0/me/messages");
  EXPECT_EQ(pedidos[0].Header("Authorization"), std::string("Bearer ") + kTokenPagina);
  EXPECT_EQ(pedidos[0].Header("Accept"), "application/json");
  EXPECT_EQ(pedidos[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(Corpo(pedidos[0]), json::parse(R"({"recipient":{"id":"psid-1"},
      "messaging_type":"RESPONSE","message":{"text":" Olá "}})"));
  EXPECT_EQ(Corpo(pedidos[1])["recipient"]["id"], " psid-2 ");  // untrimmed

  // Instagram: the Instagram address only for login type "instagram".
  for (const char* login : {"instagram", "facebook", ""}) {
    ProvedorDeCanal fb(ProvedorDeCanal::Tipo::kFacebook, kTokenPagina);
    ProvedorDeCanal ig(ProvedorDeCanal::Tipo::kInstagram, kTokenPagina);
    cfg_.SetText("apps.message.facebook.graph_url", fb.Base());
    cfg_.SetText("apps.message.instagram.graph_url", ig.Base());
    pb::Integration c = ContaDaPagina({{"page_access_token", kTokenPagina}, {"login_type", login}});
    auto r = Envia(Mensagem(msg::CHANNEL_INSTAGRAM, {"igsid"}, "oi"), &c);
    ASSERT_TRUE(r.ok()) << login << ": " << r.status();
    const bool no_instagram = std::string(login) == "instagram";
    auto vistos = no_instagram ? ig.pedidos() : fb.pedidos();
    EXPECT_EQ((no_instagram ? fb : ig).pedidos().size(), 0u) << login;
    ASSERT_EQ(vistos.size(), 1u) << login;
    EXPECT_EQ(Corpo(vistos[0]),
              json::parse(R"({"recipient":{"id":"igsid"},"message":{"text":"oi"}})"));
  }
}

TEST_F(PaginasMeta, Recusas) {
  pb::Integration conta = ContaDaPagina({{"page_access_token", kTokenPagina}});
  pb::Integration errada = ContaDaPagina({{"page_access_token", "EAAG-outro-token-000"}});
  struct Caso {
    const char* nome;
    msg::Channel canal;
    const pb::Integration* conta;
    std::vector<std::string> para;
    std::string texto;
    int status;  // 0: the stand-in's default
    std::string corpo;
    absl::StatusCode codigo;
    std::string erro;
    size_t pedidos;
  };
  const Caso casos[] = {
      {"sem conta",
       msg::CHANNEL_FACEBOOK,
       nullptr,
       {"p"},
       "oi",
       0,
       "",
       absl::StatusCode::kFailedPrecondition,
       "integração Facebook não encontrada",
       0},
      {"sem conta no Instagram",
       msg::CHANNEL_INSTAGRAM,
       nullptr,
       {"p"},
       "oi",
       0,
       "",
       absl::StatusCode::kFailedPrecondition,
       "integração Instagram não encontrada",
       0},
      {"sem destinatário",
       msg::CHANNEL_FACEBOOK,
       &conta,
       {},
       "oi",
       0,
       "",
       absl::StatusCode::kInvalidArgument,
       "destinatário não informado",
       0},
      {"texto em branco",
       msg::CHANNEL_FACEBOOK,
       &conta,
       {"p"},
       "   ",
       0,
       "",
       absl::StatusCode::kUnknown,
       "erro ao enviar mensagem Facebook para p: texto da mensagem não informado",
       0},
      {"destinatário em branco",
       msg::CHANNEL_INSTAGRAM,
       &conta,
       {" "},
       "oi",
       0,
       "",
       absl::StatusCode::kUnknown,
       "erro ao enviar mensagem Instagram para  : destinatário não informado",
       0},
      {"sem message_id",
       msg::CHANNEL_FACEBOOK,
       &conta,
       {"p", "q"},
       "oi",
       200,
       R"({"recipient_id":"p"})",
       absl::StatusCode::kUnknown,
       "erro ao enviar mensagem Facebook para p: envio não retornou message_id",
       1},
      {"resposta que não é JSON",
       msg::CHANNEL_INSTAGRAM,
       &conta,
       {"p"},
       "oi",
       200,
       "ok",
       absl::StatusCode::kUnknown,
       "erro ao enviar mensagem Instagram para p: envio não retornou message_id",
       1},
      {"token recusado",
       msg::CHANNEL_FACEBOOK,
       &errada,
       {"p"},
       "oi",
       0,
       "",
       absl::StatusCode::kUnknown,
       "erro ao enviar mensagem Facebook para p: erro ao enviar mensagem: Status Code 401  "
       "message: {\"error\":{\"code\":190,\"message\":\"Invalid OAuth access token.\",\"type\":"
       "\"OAuthException\"}}",
       1},
  };
  for (const Caso& c : casos) {
    ProvedorDeCanal fb(ProvedorDeCanal::Tipo::kFacebook, kTokenPagina);
    if (c.status != 0) fb.Responde("POST", "/v21.0/me/messages", c.status, c.corpo);
    cfg_.SetText("apps.message.facebook.graph_url", fb.Base());
    auto r = Envia(Mensagem(c.canal, c.para, c.texto), c.conta);
    EXPECT_EQ(r.status().code(), c.codigo) << c.nome << ": " << r.status();
    EXPECT_EQ(r.status().message(), c.erro) << c.nome;
    EXPECT_EQ(fb.pedidos().size(), c.pedidos) << c.nome;
  }
}

TEST_F(PaginasMeta, MetodosEEnderecos) {
  GraphApi api;
  api.facebook = "http://exemplo.com.br";
  api.http = requests::NewExternalClient(absl::Seconds(5), nomes_.resolver(), nullptr);
  facebook::Context f;
  f.access_token = "t";
  EXPECT_EQ(facebook::MakeRequest(Context(), api, f, "PATCH", "/me", nullptr, nullptr).message(),
            "metodo HTTP nao suportado: PATCH");
  instagram::Context ig;
  ig.access_token = "t";
  EXPECT_EQ(instagram::MakeRequest(Context(), api, ig, "PATCH", "/me", nullptr, nullptr).message(),
            "método HTTP não suportado: PATCH");
  // A key goes only over https, or plain http where the name resolves to
  // loopback (exemplo.com.br does not).
  auto st = facebook::MakeRequest(Context(), api, f, "GET", "/me", nullptr, nullptr);
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), "o endereço da API do Graph precisa ser https");

  ig.login_type = "instagram";
  EXPECT_EQ(instagram::GetBaseURL(GraphApi{}, ig), "https://graph.instagram.com/v21.0");
  ig.login_type = "Instagram";
  EXPECT_EQ(instagram::GetBaseURL(GraphApi{}, ig), "https://graph.facebook.com/v21.0");
  ig.base_url = "https://outro/v1";
  EXPECT_EQ(instagram::GetBaseURL(GraphApi{}, ig), "https://outro/v1");
}

}  // namespace
}  // namespace dv::message
