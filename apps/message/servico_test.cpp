#include "apps/message/servico.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "apps/eventbus/eventbus.h"
#include "apps/messageindex/message_index.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "grpc/status_errors.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;

// The hub of the send tests: accounts by id and a system SMS account.
class HubDoEnvio : public IntegrationServiceClient {
 public:
  std::vector<Integration> contas;
  absl::StatusOr<hub::GetResponse> Get(const Context&, const hub::GetRequest& r) override {
    for (const auto& c : contas) {
      if (c.id() != r.id()) continue;
      hub::GetResponse out;
      *out.mutable_integration() = c;
      return out;
    }
    return grpcutil::ErrorNotFound("Registro não encontrado");
  }
  absl::StatusOr<hub::ListResponse> List(const Context&, const hub::ListRequest& r) override {
    hub::ListResponse out;
    for (const auto& c : contas) {
      if (c.integration_type() == r.integration_type() && c.channel() == r.channels(0)) {
        *out.add_integration_list() = c;
      }
    }
    return out;
  }
};

// A channel sender that records what it got and fails the recipients it is
// told to; it can hold sends until enough run at once.
class SenderDeTeste : public ChannelSender {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<msg::Message> recebidas;
  std::set<std::string> falham;
  std::string id = "<ABC-123@Provedor.Exemplo>";
  bool enfileira = false;
  size_t segura_ate = 0;  // hold each send until this many are in flight (or all started)
  size_t total = 0, em_voo = 0, maximo = 0, iniciados = 0;

  absl::StatusOr<std::string> Send(const Context&, msg::Message& m, const Integration*) override {
    std::unique_lock l(mu);
    recebidas.push_back(m);
    ++iniciados;
    maximo = std::max(maximo, ++em_voo);
    cv.notify_all();
    if (segura_ate > 0) {
      cv.wait_for(l, std::chrono::seconds(10),
                  [&] { return em_voo >= segura_ate || iniciados >= total; });
    }
    --em_voo;
    if (!m.participant_ids().empty() && falham.count(m.participant_ids(0))) {
      return absl::UnavailableError("recusada: " + m.participant_ids(0));
    }
    if (enfileira) (*m.mutable_custom_fields())["whatsapp_queued"] = "1";
    return id;
  }
};

Integration ContaSms() {
  Integration c;
  c.set_id("zen");
  c.set_name("Zenvia da plataforma");
  c.set_channel(hub::CHANNEL_SMS);
  c.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
  c.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  c.mutable_provider_info()->set_provider(hub::PROVIDER_ZENVIA);
  c.mutable_provider_info()->set_category(hub::PROVIDER_CATEGORY_COMMUNICATION);
  return c;
}

class EnvioDeMensagens : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.SetText("security.jwt.token", "segredo");
    cfg_.SetText("mailer.smtp.host", "smtp.exemplo");
    cfg_.SetText("mailer.smtp.user", "u");
    cfg_.SetText("mailer.smtp.password", "p");
    hub_->contas = {ContaSms()};
    store_ =
        dao::sqlitejson::NewSQLDataBase(banco_.db(), "message", msg::Message::default_instance());
    Dependencias d;
    d.store = store_;
    d.indice = dao::sqlitejson::NewSQLDataBase(
        indice_.db(), "message_index", ::apps::messageindex::MessageIndex::default_instance());
    d.integracoes = hub_;
    for (auto c : {msg::CHANNEL_EMAIL, msg::CHANNEL_SMS, msg::CHANNEL_WHATSAPP}) {
      d.senders[c] = sender_;
    }
    d.politica = politica_;
    d.cfg = &cfg_;
    d.tracking_base = "https://rastreio.exemplo";
    d.crud.bus = bus_;
    auto s = Service::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }
  Context Org() const { return Background().WithValue<std::string>("org", "orgA"); }
  std::vector<msg::Message> Gravadas() {
    auto l = store_->List(Org(), ::Filter());
    EXPECT_TRUE(l.ok()) << l.status();
    std::vector<msg::Message> out;
    if (l.ok()) {
      for (auto& r : *l) out.push_back(static_cast<const msg::Message&>(*r));
    }
    return out;
  }
  // A batch of one SMS to each participant.
  static msg::SendRequest LoteDeSms(const std::vector<std::string>& participantes) {
    msg::SendRequest lote;
    for (const auto& n : participantes) {
      msg::Message* m = lote.add_messages();
      m->set_channel(msg::CHANNEL_SMS);
      m->set_title("SMS");
      m->set_content("oi");
      m->add_participant_ids(n);
    }
    return lote;
  }
  static msg::SendMailRequest Email(const std::string& corpo) {
    msg::SendMailRequest r;
    r.add_to("cliente@exemplo.com");
    r.set_subject("Seu pedido");
    r.set_content(corpo);
    return r;
  }

  class Politica : public SendGuardPolicy {
   public:
    void AbuseReport(const Context&, const std::string&, const std::string&) override {}
    SendLimits Limits(const Context&, const std::string&) override { return {}; }
    std::pair<std::string, std::string> SenderIdentity(const Context&,
                                                       const std::string&) override {
      return {"Padaria Sol", "12345678000195"};
    }
  };

  dao::testing::BancoTemporario banco_{"mensagens"};
  dao::testing::BancoTemporario indice_{"indice_de_mensagens"};
  config::ConfigModel cfg_;
  std::shared_ptr<HubDoEnvio> hub_ = std::make_shared<HubDoEnvio>();
  std::shared_ptr<SenderDeTeste> sender_ = std::make_shared<SenderDeTeste>();
  std::shared_ptr<Politica> politica_ = std::make_shared<Politica>();
  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<Service> s_;
};

// Every message the service stores is announced once on its bus, with the
// stored record: a sent one, a failed one of a batch, each of a batch.
TEST_F(EnvioDeMensagens, EachStoredMessageIsAnnouncedOnceOnTheBus) {
  std::mutex mu;
  std::vector<std::string> anunciadas;
  ASSERT_TRUE(bus_->Subscribe("EVENT_MESSAGE_CREATE", "teste",
                              [&](const Context&, const eventbus::Message& m) {
                                const auto j = nlohmann::json::parse(m.Data, nullptr, false);
                                std::lock_guard l(mu);
                                anunciadas.push_back(j.is_object() ? j.value("id", "") : "");
                                return absl::OkStatus();
                              })
                  .ok());
  ASSERT_TRUE(s_->SendMail(Org(), Email("<p>Oi</p>")).ok());
  sender_->falham = {"2"};
  ASSERT_TRUE(s_->Send(Org(), LoteDeSms({"1", "2", "3"})).ok());
  bus_->WaitIdle();
  std::vector<std::string> gravadas;
  for (const auto& g : Gravadas()) gravadas.push_back(g.id());
  std::lock_guard l(mu);
  std::sort(anunciadas.begin(), anunciadas.end());
  std::sort(gravadas.begin(), gravadas.end());
  ASSERT_EQ(gravadas.size(), 4u);
  EXPECT_EQ(anunciadas, gravadas);
}

// The labels of the messages' enumerations, in their order, valued by the
// values' full names.
TEST(RotulosDasMensagens, EachEnumerationsLabelsInOrder) {
  const RotulosDaMensagem& r = RotulosDasMensagens();
  auto valores = [](const Rotulos& l) {
    std::vector<std::string> out;
    for (const auto& [valor, rotulo] : l) out.push_back(valor + "=" + rotulo);
    return out;
  };
  EXPECT_EQ(
      valores(r.status),
      (std::vector<std::string>{
          "STATUS_SENT=Enviada", "STATUS_DELIVERED=Entregue", "STATUS_READ=Lida",
          "STATUS_CLICKED=Clicou", "STATUS_FAILED=Falha", "STATUS_PENDING=Pendente",
          "STATUS_OPEN=Aberta", "STATUS_RESOLVED=Resolvida", "STATUS_CLOSED=Fechada",
          "STATUS_DRAFT=Rascunho", "STATUS_PUBLISHED=Publicada", "STATUS_ARCHIVED=Arquivada"}));
  EXPECT_EQ(valores(r.canais),
            (std::vector<std::string>{"CHANNEL_EMAIL=E-mail", "CHANNEL_WHATSAPP=WhatsApp",
                                      "CHANNEL_SMS=SMS", "CHANNEL_TELEGRAM=Telegram",
                                      "CHANNEL_WEB=Web", "CHANNEL_PHONE=Telefone",
                                      "CHANNEL_FACEBOOK=Facebook", "CHANNEL_INSTAGRAM=Instagram",
                                      "CHANNEL_X=X", "CHANNEL_SYSTEM=Sistema"}));
  EXPECT_EQ(valores(r.tipos),
            (std::vector<std::string>{
                "MESSAGE_TYPE_TRANSACTIONAL=Transacional", "MESSAGE_TYPE_NOTIFICATION=Notificação",
                "MESSAGE_TYPE_CAMPAIGN=Campanha", "MESSAGE_TYPE_BILLING=Cobrança",
                "MESSAGE_TYPE_TICKET=Ticket", "MESSAGE_TYPE_ARTICLE=Artigo",
                "MESSAGE_TYPE_KNOWLEDGE_BASE=Base de Conhecimento", "MESSAGE_TYPE_DEAL=Negócio"}));
  EXPECT_EQ(valores(r.prioridades),
            (std::vector<std::string>{"PRIORITY_LOW=Baixa", "PRIORITY_MEDIUM=Média",
                                      "PRIORITY_HIGH=Alta", "PRIORITY_URGENT=Urgente"}));
  EXPECT_EQ(valores(r.rastreio),
            (std::vector<std::string>{"TRACKING_EVENT_TYPE_OPENED=Abriu",
                                      "TRACKING_EVENT_TYPE_CLICKED=Clicou",
                                      "TRACKING_EVENT_TYPE_BOUNCED=Devolvida",
                                      "TRACKING_EVENT_TYPE_COMPLAINED=Marcada como spam",
                                      "TRACKING_EVENT_TYPE_FAILED=Falhou"}));
}

TEST_F(EnvioDeMensagens, InputIsCheckedAndTheSubjectCut) {
  struct Caso {
    msg::SendMailRequest r;
    const char* texto;
  } casos[] = {{msg::SendMailRequest(), "destinatários não especificados"},
               {Email("x"), "assunto não especificado"},
               {Email(""), "conteúdo não especificado"}};
  casos[1].r.clear_subject();
  casos[2].r.set_subject("s");
  for (auto& c : casos) {
    auto r = s_->SendMail(Org(), c.r);
    EXPECT_TRUE(absl::IsInvalidArgument(r.status())) << r.status();
    EXPECT_EQ(r.status().message(), c.texto);
  }
  msg::SendMailRequest longo = Email("x");
  longo.set_subject(std::string(200, 'a'));
  ASSERT_TRUE(s_->SendMail(Org(), longo).ok());
  // 201 characters, the first two of two bytes each: cut by characters.
  longo.set_subject("éé" + std::string(199, 'b'));
  ASSERT_TRUE(s_->SendMail(Org(), longo).ok());
  ASSERT_EQ(sender_->recebidas.size(), 2u);
  EXPECT_EQ(sender_->recebidas[0].title(), std::string(200, 'a'));
  EXPECT_EQ(sender_->recebidas[1].title(), "éé" + std::string(195, 'b') + "...");
  EXPECT_TRUE(absl::IsInvalidArgument(s_->SendSms(Org(), msg::SendSmsRequest()).status()));
}

TEST_F(EnvioDeMensagens, HtmlThroughTheNativeAccountIsSignedTrackedAndStored) {
  auto r = s_->SendMail(Org(), Email("<p>Veja <a href=\"https://loja.exemplo/p/1\">aqui</a></p>"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->status(), msg::STATUS_PENDING);
  EXPECT_EQ(r->integration_id(), "native_email");
  ASSERT_EQ(sender_->recebidas.size(), 1u);
  const msg::Message& enviada = sender_->recebidas[0];
  const std::string& corpo = enviada.content();
  EXPECT_TRUE(
      absl::StrContains(corpo, "Mensagem enviada por Padaria Sol, CNPJ 12.345.678/0001-95."));
  const Rastreio rastreio{"segredo", "https://rastreio.exemplo"};
  EXPECT_TRUE(
      absl::StrContains(corpo, rastreio.ClickURL(enviada.id(), "https://loja.exemplo/p/1")));
  EXPECT_TRUE(absl::StrContains(corpo, rastreio.OpenURL(enviada.id(), "")));
  EXPECT_EQ(enviada.custom_fields().at("tracking_signed"), "1");

  auto gravadas = Gravadas();
  ASSERT_EQ(gravadas.size(), 1u);
  const msg::Message& g = gravadas[0];
  EXPECT_EQ(g.id(), enviada.id());
  EXPECT_EQ(g.content(), "");
  EXPECT_EQ(g.status(), msg::STATUS_SENT);
  EXPECT_EQ(g.priority(), msg::PRIORITY_MEDIUM);
  EXPECT_EQ(g.external_message_id(), "abc-123@provedor.exemplo");
  ASSERT_EQ(g.tracking_events_size(), 1);
  EXPECT_EQ(g.tracking_events(0).type(), msg::TRACKING_EVENT_TYPE_SENT);
  EXPECT_EQ(g.tracking_events(0).source(), "smtp");
  EXPECT_EQ(r->external_message_ids(0), "abc-123@provedor.exemplo");
  // The index finds its organisation by the id alone.
  auto org = s_->OrgDaMensagem(Org(), g.id());
  ASSERT_TRUE(org.ok()) << org.status();
  EXPECT_EQ(*org, "orgA");
  EXPECT_TRUE(absl::IsNotFound(s_->OrgDaMensagem(Org(), "outra").status()));
}

TEST_F(EnvioDeMensagens, NoTrackingForPlainDisabledChatOrNoOrganisation) {
  msg::SendMailRequest sem = Email("<p>oi</p>");
  sem.set_disable_tracking(true);
  msg::SendMailRequest chat = Email("<p>oi</p>");
  chat.set_type(msg::MESSAGE_TYPE_CHAT);
  for (const auto& [ctx, req] :
       std::vector<std::pair<Context, msg::SendMailRequest>>{{Org(), Email("texto puro")},
                                                             {Org(), sem},
                                                             {Org(), chat},
                                                             {Background(), Email("<p>x</p>")}}) {
    ASSERT_TRUE(s_->SendMail(ctx, req).ok());
  }
  ASSERT_EQ(sender_->recebidas.size(), 4u);
  for (const auto& m : sender_->recebidas) {
    EXPECT_FALSE(absl::StrContains(m.content(), "/api/message/track/")) << m.content();
    EXPECT_EQ(m.custom_fields().count("tracking_signed"), 0u);
  }
  EXPECT_TRUE(absl::EndsWith(sender_->recebidas[0].content(),
                             "\n\nMensagem enviada por Padaria "
                             "Sol, CNPJ 12.345.678/0001-95."));
  EXPECT_EQ(sender_->recebidas[2].content(), "<p>oi</p>");  // a chat gets no sender line
  EXPECT_EQ(Gravadas().size(), 2u);  // neither the chat nor the one without organisation
}

TEST_F(EnvioDeMensagens, BatchAnswersWhatWentAndStoresWhatFailed) {
  msg::SendRequest lote = LoteDeSms({"1", "2", "3"});
  sender_->falham = {"2"};
  auto r = s_->Send(Org(), lote);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->messages_size(), 2);
  EXPECT_EQ(r->integration_id(), "zen");
  auto gravadas = Gravadas();
  ASSERT_EQ(gravadas.size(), 3u);
  int falhas = 0;
  for (const auto& g : gravadas) {
    if (g.participant_ids(0) != "2") continue;
    ++falhas;
    EXPECT_EQ(g.status(), msg::STATUS_FAILED);
    ASSERT_EQ(g.tracking_events_size(), 1);
    EXPECT_EQ(g.tracking_events(0).detail(), "recusada: 2");
    EXPECT_EQ(g.tracking_events(0).source(), "zenvia");
  }
  EXPECT_EQ(falhas, 1);

  sender_->falham = {"1", "2", "3"};
  auto todas = s_->Send(Org(), lote);
  EXPECT_TRUE(absl::IsUnavailable(todas.status()));
  EXPECT_TRUE(absl::StartsWith(todas.status().message(), "recusada: "));

  // One channel per batch; an unset channel takes the first's.
  lote.mutable_messages(0)->clear_channel();
  lote.mutable_messages(1)->set_channel(msg::CHANNEL_EMAIL);
  EXPECT_EQ(s_->Send(Org(), lote).status().message(), "todas as mensagens devem ter o mesmo canal");
  EXPECT_EQ(s_->Send(Org(), msg::SendRequest()).status().message(),
            "message_ids ou messages devem ser fornecidos");
  msg::SendRequest por_id;
  por_id.add_message_ids("nao-existe");
  EXPECT_TRUE(absl::IsNotFound(s_->Send(Org(), por_id).status()));
}

TEST_F(EnvioDeMensagens, BatchSendsOnABoundedPool) {
  msg::SendRequest lote;
  for (int i = 0; i < 20; ++i) {
    msg::Message* m = lote.add_messages();
    m->set_channel(msg::CHANNEL_SMS);
    m->set_content("oi");
    m->add_participant_ids(absl::StrCat(i));
  }
  sender_->segura_ate = kEnviosSimultaneos;
  sender_->total = 20;
  auto r = s_->Send(Org(), lote);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->messages_size(), 20);
  EXPECT_EQ(sender_->maximo, kEnviosSimultaneos);
}

TEST_F(EnvioDeMensagens, WhatsAppAndSmsRoads) {
  Integration wa;
  wa.set_id("wa1");
  wa.set_name("WhatsApp da loja");
  wa.set_channel(hub::CHANNEL_WHATSAPP);
  wa.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  wa.mutable_provider_info()->set_category(hub::PROVIDER_CATEGORY_COMMUNICATION);
  hub_->contas.push_back(wa);
  sender_->enfileira = true;
  msg::SendWhatsAppRequest w;
  w.add_to("5511999990000");
  w.set_template_name(" pedido_pronto ");
  w.add_template_params("A");
  w.add_template_params("B");
  w.mutable_quote()->set_message_id(" q1 ");
  auto r = s_->SendWhatsApp(Org(), w);
  ASSERT_TRUE(r.ok()) << r.status();
  auto gravadas = Gravadas();
  ASSERT_EQ(gravadas.size(), 1u);
  EXPECT_EQ(gravadas[0].status(), msg::STATUS_PENDING);  // queued: no sent event
  EXPECT_EQ(gravadas[0].tracking_events_size(), 0);
  EXPECT_EQ(gravadas[0].integration_id(), "wa1");
  const auto& campos = gravadas[0].custom_fields();
  EXPECT_EQ(campos.at("whatsapp_template_name"), "pedido_pronto");
  EXPECT_EQ(campos.at("whatsapp_template_params"),
            "A\x1f"
            "B");
  EXPECT_EQ(campos.at("whatsapp_quote_id"), "q1");
  EXPECT_EQ(campos.at("whatsapp_quote_from_me"), "false");

  msg::SendSmsRequest sms;
  sms.add_to("11999990000");
  sms.set_content("oi");
  sms.set_integration_id("sumiu");
  auto recusa = s_->SendSms(Org(), sms);
  EXPECT_TRUE(absl::IsFailedPrecondition(recusa.status()));
  EXPECT_EQ(Gravadas().size(), 1u);

  EXPECT_EQ(DefaultWhatsAppAccount(nullptr, Org()).status().message(), kServicoNaoIniciado);
  EXPECT_EQ(WhatsAppAccount(nullptr, Org(), "wa1").status().message(), kServicoNaoIniciado);
  EXPECT_EQ(DefaultWhatsAppAccount(s_.get(), Org())->id(), "wa1");
  EXPECT_EQ((*WhatsAppAccount(s_.get(), Org(), "wa1"))->id(), "wa1");
  EXPECT_TRUE(absl::IsFailedPrecondition(WhatsAppAccount(s_.get(), Org(), "x").status()));
}

// The bare CRUD template over messages: no hooks, no metadata block.
TEST(MessageServer, CreateAndGetOfTheBareTemplate) {
  dao::testing::BancoTemporario banco("message_server");
  auto criado = NewMessageServer(
      dao::sqlitejson::NewSQLDataBase(banco.db(), "message", msg::Message::default_instance()));
  ASSERT_TRUE(criado.ok()) << criado.status();
  const MessageServer& srv = *criado;
  const Context org = Background().WithValue<std::string>("org", "orgA");
  msg::CreateRequest c;
  c.mutable_message()->set_title("nota");
  auto criada = srv.Create(org, c);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_EQ(criada->message().id().size(), 27u);
  EXPECT_FALSE(criada->message().has_created_at());  // the template sets no times
  EXPECT_EQ(srv.Create(org, msg::CreateRequest()).status().message(),
            "Requisição sem os dados de Message");
  // An outside Create naming an existing id is refused before the store.
  const Context fora = org.WithValue(std::string(api::kExternalCallKey), true)
                           .WithValue<std::string>(std::string(api::kMethodKey),
                                                   "/apps.message.MessageService/Create");
  msg::CreateRequest de_novo;
  *de_novo.mutable_message() = criada->message();
  auto repetida = srv.Create(fora, de_novo);
  EXPECT_TRUE(absl::IsAlreadyExists(repetida.status())) << repetida.status();
  EXPECT_EQ(repetida.status().message(),
            "já existe um registro com o id informado: para mudar o registro, use a alteração");
  // In process the same id reaches the store, which refuses the duplicate.
  EXPECT_TRUE(absl::IsAlreadyExists(srv.Create(org, de_novo).status()));
  msg::GetRequest g;
  EXPECT_EQ(srv.Get(org, g).status().message(), "Informe o id do registro para consultar");
  g.set_id("nao-existe");
  auto ausente = srv.Get(org, g);
  EXPECT_TRUE(absl::IsNotFound(ausente.status()));
  EXPECT_EQ(ausente.status().message(), "Registro não encontrado");
  g.set_id(criada->message().id());
  EXPECT_EQ(srv.Get(org, g)->message().title(), "nota");
}

}  // namespace
}  // namespace dv::message
