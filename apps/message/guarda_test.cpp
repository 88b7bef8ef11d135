#include "apps/message/guarda.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "api/gateway.h"
#include "apps/app/cache/redis.h"
#include "apps/message/contas.h"
#include "base/testing/log_capture.h"
#include "str/ids.h"
#include "tests/support/servico_de_teste.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;

class PoliticaDeTeste : public SendGuardPolicy {
 public:
  SendLimits limites;
  std::string nome = "Padaria Sol", doc = "12345678000195";
  std::vector<std::string> denuncias;
  std::mutex mu;
  void AbuseReport(const Context&, const std::string&, const std::string& texto) override {
    std::lock_guard l(mu);
    denuncias.push_back(texto);
  }
  SendLimits Limits(const Context&, const std::string&) override { return limites; }
  std::pair<std::string, std::string> SenderIdentity(const Context&, const std::string&) override {
    return {nome, doc};
  }
};

msg::Message Mensagem(std::vector<std::string> para, const std::string& conteudo = "Olá") {
  msg::Message m;
  m.set_type(msg::MESSAGE_TYPE_TRANSACTIONAL);
  m.set_title("Aviso");
  m.set_content(conteudo);
  for (auto& p : para) m.add_participant_ids(p);
  return m;
}

// Against the real redis-server of scripts/test-services.sh; each test its
// own organisation and user, so the keys are its own.
class GuardaDeEnvio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string addr;
    DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
    std::vector<std::string> partes = absl::StrSplit(addr, ':');
    ASSERT_EQ(partes.size(), 2u) << addr;
    app::OpcoesDoRedis o;
    o.host = partes[0];
    ASSERT_TRUE(absl::SimpleAtoi(partes[1], &o.port)) << addr;
    cliente_ = std::make_shared<app::ClienteRedis>(o);
    ASSERT_TRUE(cliente_->Comando({"PING"}).ok());
    org_ = "org" + str::Uuid();
    user_ = "u" + str::Uuid();
    store_ = ratelimit::NewRedisStore(cliente_, absl::Seconds(5));
    politica_ = std::make_shared<PoliticaDeTeste>();
  }
  void TearDown() override {
    if (!cliente_) return;
    for (const std::string& padrao : {"message:*" + org_ + "*", "message:*" + user_}) {
      auto chaves = cliente_->Comando({"KEYS", padrao});
      if (!chaves.ok()) continue;
      for (const auto& k : chaves->itens) (void)cliente_->Comando({"DEL", k.texto});
    }
  }
  Context Ctx(const std::string& user = "") const {
    ::user::User u;
    u.set_id(user.empty() ? user_ : user);
    return Background().WithValue<std::string>("org", org_).WithValue<::user::User>("user", u);
  }
  Guarda Nova(std::shared_ptr<ratelimit::Store> store) const {
    return Guarda(std::move(store), politica_);
  }
  int64_t Valor(const std::string& chave) const {
    auto r = cliente_->Comando({"GET", chave});
    int64_t n = 0;
    return r.ok() && absl::SimpleAtoi(r->texto, &n) ? n : 0;
  }

  std::shared_ptr<app::ClienteRedis> cliente_;
  std::shared_ptr<ratelimit::Store> store_;
  std::shared_ptr<PoliticaDeTeste> politica_;
  std::string org_, user_;
};

TEST_F(GuardaDeEnvio, HiddenLinkIsRefusedEvenWithoutPolicy) {
  const msg::Message m = Mensagem({"a@x.com"}, "veja https://banco.com.br@golpe.exemplo/entrar");
  Guarda sem_politica(store_, nullptr);
  auto st = sem_politica.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr);
  EXPECT_TRUE(absl::IsFailedPrecondition(st));
  EXPECT_TRUE(absl::StartsWith(st.message(),
                               "A mensagem tem um link que esconde o endereço de "
                               "destino (https://banco.com.br@golpe.exemplo"))
      << st;
  EXPECT_TRUE(absl::EndsWith(st.message(), ") e não foi enviada"));
  Guarda g = Nova(store_);
  EXPECT_FALSE(g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr).ok());
  EXPECT_FALSE(g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr).ok());
  ASSERT_EQ(politica_->denuncias.size(), 1u);  // one report a day
  EXPECT_TRUE(
      absl::StartsWith(politica_->denuncias[0], "link que esconde o destino na mensagem: "));
  // Without an organisation nothing is checked.
  EXPECT_TRUE(g.GuardSend(Background(), m, msg::CHANNEL_EMAIL, nullptr).ok());
}

TEST_F(GuardaDeEnvio, SameContentToTooManyRecipients) {
  politica_->limites.RecipientsPerContent = 10;
  Guarda g = Nova(store_);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(
        g.GuardSend(Ctx(), Mensagem({absl::StrCat("c", i, "@x.com")}), msg::CHANNEL_EMAIL, nullptr)
            .ok());
  }
  // Case and outer blanks do not make another recipient.
  EXPECT_TRUE(g.GuardSend(Ctx(), Mensagem({" C3@X.com "}), msg::CHANNEL_EMAIL, nullptr).ok());
  auto onze = g.GuardSend(Ctx(), Mensagem({"c10@x.com"}), msg::CHANNEL_EMAIL, nullptr);
  EXPECT_TRUE(absl::IsFailedPrecondition(onze));
  EXPECT_EQ(onze.message(),
            "Esta mensagem já foi enviada hoje para 10 destinatários diferentes, o máximo "
            "permitido para o mesmo conteúdo. Para enviar a muitas pessoas, use uma campanha.");
  // The refused one left the set: the same ten still pass, the eleventh
  // is still refused.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(
        g.GuardSend(Ctx(), Mensagem({absl::StrCat("c", i, "@x.com")}), msg::CHANNEL_EMAIL, nullptr)
            .ok())
        << i;
  }
  EXPECT_FALSE(g.GuardSend(Ctx(), Mensagem({"c10@x.com"}), msg::CHANNEL_EMAIL, nullptr).ok());
  // Another content is counted apart; a campaign is not counted.
  EXPECT_TRUE(
      g.GuardSend(Ctx(), Mensagem({"c10@x.com"}, "Outro"), msg::CHANNEL_EMAIL, nullptr).ok());
  msg::Message campanha = Mensagem({"c11@x.com"});
  campanha.set_type(msg::MESSAGE_TYPE_CAMPAIGN);
  EXPECT_TRUE(g.GuardSend(Ctx(), campanha, msg::CHANNEL_EMAIL, nullptr).ok());
  const std::string chave = absl::StrCat("message:conteudo:", org_, ":",
                                         Guarda::ImpressaoDoConteudo(Mensagem({})), ":", g.Hoje());
  auto membros = cliente_->Comando({"SCARD", chave});
  ASSERT_TRUE(membros.ok());
  EXPECT_EQ(membros->inteiro, 10);
  EXPECT_EQ(Valor(absl::StrCat("message:recusas:", org_, ":", g.Hoje())), 2);
}

TEST_F(GuardaDeEnvio, PerMinuteAndPerHourOfAUser) {
  politica_->limites.UserPerMinute = 2;
  politica_->limites.UserPerHour = 3;
  Guarda g = Nova(store_);
  const msg::Message m = Mensagem({"a@x.com"});
  EXPECT_TRUE(g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr).ok());
  EXPECT_TRUE(g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr).ok());
  auto terceira = g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr);
  EXPECT_EQ(terceira.message(), kMuitosSeguidos);
  EXPECT_EQ(Valor("message:usuario:hora:" + user_), 2);  // refused per minute: no hour hit
  // The system user and an internal billing message skip the user rules.
  EXPECT_TRUE(g.GuardSend(Ctx("SYSTEM"), m, msg::CHANNEL_EMAIL, nullptr).ok());
  msg::Message cobranca = m;
  cobranca.set_type(msg::MESSAGE_TYPE_BILLING);
  EXPECT_TRUE(g.GuardSend(Ctx(), cobranca, msg::CHANNEL_EMAIL, nullptr).ok());
  // An internal chat passes; the same chat through the gateway is counted.
  msg::Message chat = m;
  chat.set_type(msg::MESSAGE_TYPE_CHAT);
  EXPECT_TRUE(g.GuardSend(Ctx(), chat, msg::CHANNEL_EMAIL, nullptr).ok());
  const Context externa = Ctx().WithValue(std::string(api::kExternalCallKey), true);
  EXPECT_EQ(g.GuardSend(externa, chat, msg::CHANNEL_EMAIL, nullptr).message(), kMuitosSeguidos);

  politica_->limites.UserPerMinute = 0;
  EXPECT_TRUE(g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr).ok());
  EXPECT_EQ(g.GuardSend(Ctx(), m, msg::CHANNEL_EMAIL, nullptr).message(),
            "O seu usuário atingiu o limite de 3 envios por hora. Tente de novo mais tarde.");
}

TEST_F(GuardaDeEnvio, NativeDailyCapInParallelAndTheAbuseReport) {
  testing::LogCapture log("guarda");
  politica_->limites.DailyLimit = 5;
  Guarda g = Nova(store_);
  Integration nativa;
  nativa.set_id(" native_email ");
  std::atomic<int> passaram{0};
  std::vector<std::thread> envios;
  for (int i = 0; i < 12; ++i) {
    envios.emplace_back([&, i] {
      if (g.GuardSend(Ctx(), Mensagem({absl::StrCat("p", i, "@x.com")}), msg::CHANNEL_EMAIL,
                      &nativa)
              .ok()) {
        ++passaram;
      }
    });
  }
  for (auto& t : envios) t.join();
  EXPECT_EQ(passaram.load(), 5);
  auto recusa = g.GuardSend(Ctx(), Mensagem({"z@x.com"}), msg::CHANNEL_EMAIL, &nativa);
  EXPECT_EQ(recusa.message(),
            "A empresa atingiu o limite de 5 envios por dia pelo e-mail e WhatsApp da plataforma. "
            "Para enviar mais, conecte a sua própria conta em Integrações.");
  // Eight strong refusals: one warning, one report (from the fifth on).
  EXPECT_EQ(log.Count("organização teve envio recusado por limite"), 1u) << log.Text();
  ASSERT_EQ(politica_->denuncias.size(), 1u);
  // Refusals run in parallel: the count the reporter read is the fifth or later.
  EXPECT_TRUE(absl::EndsWith(politica_->denuncias[0],
                             " envios recusados no dia (teto diário do envio da plataforma)"))
      << politica_->denuncias[0];
  // A message of three recipients counts three; an account of the company's
  // own is not capped; a campaign still is.
  Integration propria;
  propria.set_id("minha");
  EXPECT_TRUE(g.GuardSend(Ctx(), Mensagem({"a", "b", "c"}), msg::CHANNEL_EMAIL, &propria).ok());
  msg::Message campanha = Mensagem({"k@x.com"});
  campanha.set_type(msg::MESSAGE_TYPE_CAMPAIGN);
  EXPECT_FALSE(g.GuardSend(Ctx(), campanha, msg::CHANNEL_EMAIL, &nativa).ok());
  EXPECT_EQ(Guarda::Destinatarios(msg::Message()).size(), 1u);
}

TEST_F(GuardaDeEnvio, StoreDownEveryLimitPasses) {
  testing::LogCapture log("guarda_fora");
  politica_->limites = {1, 1, 1, 1};
  app::OpcoesDoRedis fechado;
  fechado.host = "127.0.0.1";
  fechado.port = 1;  // nothing listens there
  fechado.conn_timeout = absl::Milliseconds(200);
  Guarda g = Nova(ratelimit::NewRedisStore(std::make_shared<app::ClienteRedis>(fechado)));
  Integration nativa;
  nativa.set_id("native_whatsapp");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(
        g.GuardSend(Ctx(), Mensagem({"a@x.com", "b@x.com"}), msg::CHANNEL_WHATSAPP, &nativa).ok());
  }
  EXPECT_EQ(log.Count("recusado por limite"), 0u);
  Guarda sem_store(nullptr, politica_);
  EXPECT_TRUE(sem_store.GuardSend(Ctx(), Mensagem({"a@x.com"}), msg::CHANNEL_EMAIL, &nativa).ok());
}

TEST(Remetente, SenderLineOfNativeEmail) {
  auto p = std::make_shared<PoliticaDeTeste>();
  Guarda g(nullptr, p);
  const Context ctx = Background().WithValue<std::string>("org", "orgA");
  const std::string linha = "Mensagem enviada por Padaria Sol, CNPJ 12.345.678/0001-95.";
  EXPECT_EQ(g.ComRemetente(ctx, "Olá"), "Olá\n\n" + linha);
  const std::string rodape =
      "<div style=\"margin:24px auto 0;padding:12px 16px;border-top:1px solid #e5e7eb;font:12px "
      "Arial,Helvetica,sans-serif;color:#6b7280;text-align:center\">" +
      linha + "</div>";
  EXPECT_EQ(g.ComRemetente(ctx, "<p>a</p></body ><p>b</p></BODY  >"),
            "<p>a</p></body ><p>b</p>" + rodape + "</BODY  >");
  EXPECT_EQ(g.ComRemetente(ctx, "<p>a</p>"), "<p>a</p>" + rodape);
  p->doc = "123";
  p->nome = " A & B <Ltda> ";
  EXPECT_EQ(g.ComRemetente(ctx, "<p>a</p>"),
            "<p>a</p>" + absl::StrCat(rodape.substr(0, rodape.find('>') + 1),
                                      "Mensagem enviada por A &amp; B &lt;Ltda&gt;.</div>"));
  p->nome = "  ";
  EXPECT_EQ(g.ComRemetente(ctx, "Olá"), "Olá");
  EXPECT_EQ(g.ComRemetente(Background(), "Olá"), "Olá");
}

}  // namespace
}  // namespace dv::message
