// Quote reminders: the destinations, moments and texts, and SendReminder
// over a real SQLite store with the sales send types' system templates and
// a recording messaging stand-in.
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "apps/vendas/pedido/testing/todas_as_lojas.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido::lembretes {
namespace {

using ::testing::HasSubstr;

// Builds the zone once, on the first call, and hands out the same object afterwards. Where the
// zone database can't be loaded it falls back to a fixed offset of -3 * 3600 = -10800 seconds,
// which matches Fortaleza's UTC-3 on the dates used here, so the expected instants hold on such
// machines too.
const absl::TimeZone& Loja() {
  static const absl::TimeZone z = [] {
    absl::TimeZone t;
    if (!absl::LoadTimeZone("America/Fortaleza", &t)) t = absl::FixedTimeZone(-3 * 3600);
    return t;
  }();
  return z;
}

// Turns a date and time on the shop's wall clock into an instant. The hour defaults to noon, so
// NaLoja(2026, 10, 17) is 15:00 UTC, the same instant as the "2026-10-17T15:00:00Z" written in the
// documents below.
absl::Time NaLoja(int ano, int mes, int dia, int hora = 12, int minuto = 0, int segundo = 0) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, minuto, segundo), Loja());
}

::pedido::Pedido Doc(const std::string& json) {
  ::pedido::Pedido d;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return a document. On malformed JSON the test is marked as failed, prints the text and goes
  // on.
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &d).ok()) << json;
  return d;
}

// The event's details are a string that itself holds JSON, hence the two dumps: the inner one
// makes the text, the outer one escapes its quotes. Joining the two levels by hand would break the
// document at the first inner quote.
std::string Envio(const std::string& canal, const std::string& destino) {
  return nlohmann::json{{"type", "PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER"},
                        {"details", nlohmann::json{{"canal", canal}, {"destino", destino}}.dump()}}
      .dump();
}

// Sent events take precedence over the person's own addresses, which serve only when no event
// yields a destination. An SMS destination also counts as sent, so it is returned as it stands.
TEST(DestinosDoLembrete, SentDestinationsThenTheCustomersAddresses) {
  struct Caso {
    std::string nome, json;
    std::vector<std::pair<std::string, std::string>> destinos;
  };
  const Caso casos[] = {
      {"the latest of each channel, in the order they first appear",
       R"({"pessoa":{"email":"x@y.com"},"events":[)" + Envio("email", "ana@x.com") + "," +
           Envio("whatsapp", "5585911111111") + "," + R"({"type":8,"details":"{quebrado"},)" +
           Envio("email", "") + "," + Envio("whatsapp", "5585922222222") + "]}",
       {{"email", "ana@x.com"}, {"whatsapp", "5585922222222"}}},
      {"only by SMS",
       R"({"events":[)" + Envio("sms", "85999990000") + "]}",
       {{"sms", "85999990000"}}},
      {"never sent: the valid e-mail first",
       R"({"pessoa":{"email":" ana@x.com ","telefone":"(85) 98765-4321"}})",
       {{"email", "ana@x.com"}}},
      {"an invalid e-mail: the phone on WhatsApp",
       R"({"pessoa":{"email":"ana@","telefone":"(85) 98765-4321"}})",
       {{"whatsapp", "5585987654321"}}},
      {"a phone of 9 digits and no e-mail", R"({"pessoa":{"telefone":"987654321"}})", {}},
  };
  for (const auto& c : casos) {
    std::vector<std::pair<std::string, std::string>> lidos;
    // The results are flattened into pairs so that one comparison checks channel, destination and
    // order together, and a mismatch prints both lists.
    for (const auto& d : DestinosDoLembrete(Doc(c.json))) lidos.emplace_back(d.canal, d.destino);
    EXPECT_EQ(lidos, c.destinos) << c.nome;
  }
}

TEST(MomentoDoLembrete, MomentValidityKeyAndWhenToRemind) {
  // Validity 17/10/2026 12:00 in the shop.
  auto q = Doc(R"({"tipo":"orc","situacao":"PENDENTE","lembreteCliente":true,
                   "validade":"2026-10-17T15:00:00Z"})");
  // The key is the validity's date in the shop, without the time. It is stored in the reminder's
  // details and compared later, so a change of its format would make reminders already sent look
  // like new ones.
  EXPECT_EQ(ValidadeDoLembrete(q), "2026-10-17");
  // The moment changes with the shop's day, not with the hour of the validity: at 23:59 on the
  // 17th, almost twelve hours after the noon validity, the quote still counts as before expiry.
  // Two minutes later, on the 18th, it is expired.
  EXPECT_EQ(MomentoDoLembrete(q, NaLoja(2026, 10, 17, 23, 59)), kMomentoAntes);
  EXPECT_EQ(MomentoDoLembrete(q, NaLoja(2026, 10, 18, 0, 1)), kMomentoVencido);

  struct Caso {
    std::string nome;
    std::function<void(::pedido::Pedido&)> muda;
    bool lembra;
  };
  // Only the two fields that identify a reminder are given. Entries that SendReminder stores carry
  // more, such as the channels and message ids, but a repeat is recognised by moment and validity.
  const std::string lembrete =
      nlohmann::json{{"momento", "antes"}, {"validade", "2026-10-17"}}.dump();
  // Each case alters one thing in a quote that would otherwise be reminded, so a wrong answer
  // points to that one rule. The cases with an existing entry show that a reminder blocks only its
  // own moment and validity.
  const Caso casos[] = {
      {"asked for", [](auto&) {}, true},
      {"not asked for", [](auto& d) { d.set_lembrete_cliente(false); }, false},
      {"approved", [](auto& d) { d.mutable_acompanhamento()->set_code("APROVADO"); }, false},
      {"refused", [](auto& d) { d.mutable_acompanhamento()->set_code("RECUSADO"); }, false},
      {"already reminded",
       [&](auto& d) {
         auto* e = d.add_events();
         e->set_type(::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT);
         e->set_details(lembrete);
       },
       false},
      {"reminded of another validity",
       [](auto& d) {
         auto* e = d.add_events();
         e->set_type(::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT);
         // The moment is the same but the validity is a week earlier, so a quote whose validity
         // was extended can be reminded again.
         e->set_details(R"({"momento":"antes","validade":"2026-10-10"})");
       },
       true},
      {"an unreadable entry is ignored",
       [](auto& d) {
         auto* e = d.add_events();
         e->set_type(::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT);
         // Details that don't parse must not count as a reminder sent; one damaged entry would
         // otherwise silence the customer's reminder.
         e->set_details("{");
       },
       true},
  };
  for (const auto& c : casos) {
    // A fresh copy for each case keeps the events and codes added by one case out of the next.
    auto d = q;
    c.muda(d);
    EXPECT_EQ(PrecisaLembrarCliente(d, "antes", "2026-10-17"), c.lembra) << c.nome;
  }
}

// Whether a quote needs follow-up is decided by calendar days in the shop: it starts the given
// number of days before the validity and goes on after expiry. Orders, closed quotes and quotes
// without a validity are left out.
TEST(PropostaPrecisaFollowUp, OpenQuotesWithinTheNoticeDays) {
  const auto q = Doc(R"({"tipo":"orc","situacao":"PENDENTE","validade":"2026-10-17T15:00:00Z"})");
  EXPECT_FALSE(PropostaPrecisaFollowUp(q, NaLoja(2026, 10, 16), 0));
  EXPECT_TRUE(PropostaPrecisaFollowUp(q, NaLoja(2026, 10, 17), 0));
  // At 08:00 on the 14th there are 3 days and 4 hours left until noon on the 17th, yet three
  // notice days already cover it, as 17 - 3 = 14. Counting in blocks of 24 hours would answer no
  // here.
  EXPECT_TRUE(PropostaPrecisaFollowUp(q, NaLoja(2026, 10, 14, 8), 3));
  EXPECT_FALSE(PropostaPrecisaFollowUp(q, NaLoja(2026, 10, 13, 8), 3));
  // Eight days past the validity the answer is still yes with zero notice days: this check sets no
  // limit on the overdue side in that span, and the job's listing is what narrows the dates.
  EXPECT_TRUE(PropostaPrecisaFollowUp(q, NaLoja(2026, 10, 25), 0));
  auto pedido = q;
  pedido.set_tipo("ped");
  EXPECT_FALSE(PropostaPrecisaFollowUp(pedido, NaLoja(2026, 10, 17), 0));
  auto fechado = q;
  fechado.set_situacao("FECHADO");
  EXPECT_FALSE(PropostaPrecisaFollowUp(fechado, NaLoja(2026, 10, 17), 0));
  EXPECT_FALSE(PropostaPrecisaFollowUp(Doc(R"({"tipo":"orc","situacao":"PENDENTE"})"),
                                       NaLoja(2026, 10, 17), 0));
}

TEST(Lembretes, TextsOfTheReminderAndTheNotice) {
  // The moment selects the sentence, and the channel codes are turned into their display names and
  // joined with "e", in the order given.
  EXPECT_EQ(DescricaoLembrete("antes", {"email", "whatsapp"}),
            "Lembrete de validade enviado ao cliente por e-mail e WhatsApp");
  EXPECT_EQ(DescricaoLembrete("vencido", {"whatsapp"}),
            "Aviso de orçamento vencido enviado ao cliente por WhatsApp");
  const auto q = Doc(R"({"numero":12,"valorTotal":4350,"validade":"2026-10-17T15:00:00Z",
                         "pessoa":{"nome":"Ana Souza"}})");
  // The verb follows the shop's day: "vence" through the day of the validity itself, "venceu" from
  // the next day on.
  EXPECT_EQ(TituloAvisoValidade(q, NaLoja(2026, 10, 17)), "Orçamento nº 12 vence em 17/10/2026");
  EXPECT_EQ(TituloAvisoValidade(q, NaLoja(2026, 10, 18)), "Orçamento nº 12 venceu em 17/10/2026");
  EXPECT_EQ(CorpoAvisoValidade(q), "Ana Souza · R$ 4.350,00");
  EXPECT_EQ(CorpoAvisoValidade(Doc(R"({"valorTotal":10})")), "sem cliente informado · R$ 10,00");
  // A failure is shown as the channel's display name and the status message. The status code is
  // left out, so these texts can go straight into the answer to the user.
  EXPECT_EQ((FalhaDoLembrete{"whatsapp", absl::FailedPreconditionError("sem conta")}).String(),
            "WhatsApp: sem conta");
  EXPECT_EQ((FalhaDoLembrete{"email", absl::InternalError("caiu")}).String(), "e-mail: caiu");

  // The sent link: the end of the 30th day after the later of now and the
  // validity, in the shop.
  const auto dez_de_marco = Doc(R"({"validade":"2025-03-10T15:00:00Z"})");
  // The validity is the later of the two here: 10 March plus 30 days is 9 April, ending at
  // 23:59:59.
  EXPECT_EQ(ExpiracaoDoLinkEnviado(dez_de_marco, NaLoja(2025, 3, 1)),
            NaLoja(2025, 4, 9, 23, 59, 59));
  // Now the quote has already expired, so the count starts from the current day: 20 March plus 30
  // days is 19 April. A link sent late therefore still lasts the full term.
  EXPECT_EQ(ExpiracaoDoLinkEnviado(dez_de_marco, NaLoja(2025, 3, 20)),
            NaLoja(2025, 4, 19, 23, 59, 59));
  // Without a validity only the current time counts. 22:30 on 1 March in the shop is already 01:30
  // on 2 March in UTC, so counting days in UTC would give 1 April instead of 31 March.
  EXPECT_EQ(ExpiracaoDoLinkEnviado(Doc("{}"), NaLoja(2025, 3, 1, 22, 30)),
            NaLoja(2025, 3, 31, 23, 59, 59));
}

using MensagensDoTeste = testing::MensagensGravadas;

class SendReminderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    servico_ = Service::New({.PedidoServer = server_, .tokenInterno = testing::Token()});
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    modelos_ = *std::move(modelos);
    mensagens_ = std::make_shared<MensagensDoTeste>();
  }
  void TearDown() override {
    // The service is released before the server it was built with, and both go before the
    // database, which lives until the fixture's members are destroyed.
    servico_.reset();
    server_.reset();
  }

  // Makes a new set on each call, so a case may clear a field without touching the next. No clock
  // is fixed here, which is why the quotes carry a validity in 2099: the moment has to stay
  // "antes". The link function captures the fixture, so the set must not outlive it.
  DependenciasDosLembretes Deps() {
    DependenciasDosLembretes d;
    d.servico = servico_;
    d.modelos = modelos_;
    d.mensagens = mensagens_;
    d.linkDoDocumento = [this](const Context& ctx, const std::string& id, absl::Time expira) {
      // The expiry asked for is recorded, because the link text itself doesn't show it; tests read
      // it from expiracoes_, and the number of entries tells how many links were made.
      expiracoes_.push_back(expira);
      return absl::StatusOr<std::string>("https://loja.test/documento/" +
                                         models::GetOrgFromContext(ctx).id() + "." + id);
    };
    return d;
  }
  // Adds to the plain test context the company and the user that SendReminder relies on: the
  // company's id ends up in the document link, as in "1.q1", and the user's id and name in the
  // details of the stored event.
  Context Ctx() const {
    ::org::Org org;
    org.set_id("1");
    org.set_name("Loja Zadar");
    ::user::User u;
    u.set_id("u1");
    u.set_name("Ana Lima");
    return models::SetOrgInContext(testing::Ctx(), &org).WithValue(std::string("user"), u);
  }
  void Grava(const std::string& json) {
    auto st = banco_.store->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) { return banco_.Le(id); }
  // Builds a new Lembretes for each call from the dependencies passed in, so the caller can alter
  // them first and nothing held by an earlier instance carries over.
  absl::StatusOr<::pedido::SendReminderResponse> Lembra(const std::string& id,
                                                        DependenciasDosLembretes d) {
    ::pedido::SendReminderRequest req;
    req.set_id(id);
    return Lembretes(std::move(d)).SendReminder(Ctx(), req);
  }
  // The events come as JSON objects joined by commas, without brackets; an empty string gives an
  // empty list. The person's e-mail differs from the ones in the events, so a test can tell which
  // source the destination came from.
  std::string Quote(const std::string& id, const std::string& eventos) {
    return R"({"id":")" + id +
           R"(","tipo":"orc","numero":7,"situacao":"PENDENTE","validade":"2099-10-17T15:00:00Z",
              "pessoa":{"nome":"Davur de Zadez","email":"davur@x.com"},"events":[)" +
           eventos + "]}";
  }

  testing::BancoDePedidos banco_{"lembretes"};
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<Service> servico_;
  std::shared_ptr<msgtemplate::Service> modelos_;
  std::shared_ptr<MensagensDoTeste> mensagens_;
  std::vector<absl::Time> expiracoes_;
};

// A partial success: the e-mail goes out and WhatsApp refuses. The call still succeeds, reports
// the refusal in falhas, and the event names only the channel that worked, so the history doesn't
// claim a WhatsApp message.
TEST_F(SendReminderTest, SendsEachDestinationAndStoresTheEntry) {
  Grava(Quote("q1", Envio("email", "ana@x.com") + "," + Envio("whatsapp", "5585922222222")));
  mensagens_->falha_do_whatsapp = absl::FailedPreconditionError("conta do WhatsApp desconectada");
  auto r = Lembra("q1", Deps());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_THAT(r->falhas(), ::testing::ElementsAre("WhatsApp: conta do WhatsApp desconectada"));
  EXPECT_EQ(r->event().type(), ::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT);
  EXPECT_EQ(r->event().description(), "Lembrete de validade enviado ao cliente por e-mail");
  // The comparison is of the whole string, so the order of the keys is part of what is checked.
  // canais and mensagens hold only what was sent: one channel and its message id.
  EXPECT_EQ(r->event().details(),
            R"({"momento":"antes","validade":"2099-10-17","canais":["email"],)"
            R"("mensagens":["msg-email-1"],"userId":"u1","userName":"Ana Lima"})");

  ASSERT_EQ(mensagens_->emails.size(), 1u);
  const EmailDoEnvio& e = mensagens_->emails[0];
  EXPECT_EQ(e.para, "ana@x.com");
  EXPECT_EQ(e.paraNome, "Davur de Zadez");
  EXPECT_EQ(e.assunto, "Seu orçamento nº 7 vale até 17/10/2099");
  EXPECT_THAT(e.conteudo, HasSubstr("https://loja.test/documento/1.q1?acao=aprovar"));
  // Two destinations were tried but only one link was made; they share it. Its expiry is the
  // validity of 17 October 2099 plus 30 days, the end of 16 November in the shop.
  ASSERT_EQ(expiracoes_.size(), 1u);
  EXPECT_EQ(expiracoes_[0], NaLoja(2099, 11, 16, 23, 59, 59));

  const auto lido = Le("q1");
  // The two sent events come first and the reminder is appended as the third, with the same id and
  // details that the answer returned.
  ASSERT_EQ(lido.events_size(), 3);
  EXPECT_EQ(lido.events(2).id(), r->event().id());
  EXPECT_EQ(lido.events(2).details(), r->event().details());
}

// When no destination receives the reminder the call fails, and the code tells why. If the
// failures are all refusals that the user can act on, the answer is FailedPrecondition; a single
// failure of another kind turns the whole answer into Internal, with a different opening text.
TEST_F(SendReminderTest, RefusalsAndFailuresOfEveryChannel) {
  Grava(Quote("q1", Envio("email", "ana@x.com") + "," + Envio("whatsapp", "5585922222222")));
  Grava(Quote("q2", Envio("sms", "85999990000")));
  Grava(R"({"id":"p1","tipo":"ped","situacao":"PENDENTE"})");
  struct Caso {
    std::string nome, id;
    absl::Status email, whatsapp;
    std::function<void(DependenciasDosLembretes&)> muda;
    absl::StatusCode code;
    std::string texto;
  };
  // The first two cases differ only in the WhatsApp status: InvalidArgument counts as a refusal,
  // Unavailable does not. The SMS case has a destination but no sender for that channel, so it
  // ends as Internal. The last four stop before any send: an order is not found as a quote, a
  // blank id is invalid, and a missing messaging or link dependency is a failed precondition.
  const Caso casos[] = {
      {"both refused", "q1", absl::FailedPreconditionError("sem conta de e-mail"),
       absl::InvalidArgumentError("número inválido"), nullptr,
       absl::StatusCode::kFailedPrecondition,
       "O lembrete não saiu. e-mail: sem conta de e-mail; WhatsApp: número inválido"},
      {"one failure of the system", "q1", absl::FailedPreconditionError("sem conta de e-mail"),
       absl::UnavailableError("provedor fora do ar"), nullptr, absl::StatusCode::kInternal,
       "falha ao enviar o lembrete: e-mail: sem conta de e-mail; WhatsApp: provedor fora do ar"},
      {"only ever sent by SMS", "q2", absl::OkStatus(), absl::OkStatus(), nullptr,
       absl::StatusCode::kInternal,
       "falha ao enviar o lembrete: SMS: canal de envio desconhecido: sms"},
      {"no templates", "q1", absl::OkStatus(), absl::OkStatus(),
       [](auto& d) { d.modelos = nullptr; }, absl::StatusCode::kInternal,
       "falha ao enviar o lembrete: e-mail: modelos de mensagem não inicializados; WhatsApp: "
       "modelos de mensagem não inicializados"},
      {"an order", "p1", absl::OkStatus(), absl::OkStatus(), nullptr, absl::StatusCode::kNotFound,
       "Orçamento não encontrado."},
      {"blank id", "  ", absl::OkStatus(), absl::OkStatus(), nullptr,
       absl::StatusCode::kInvalidArgument, "Informe o orçamento."},
      {"no messaging service", "q1", absl::OkStatus(), absl::OkStatus(),
       [](auto& d) { d.mensagens = nullptr; }, absl::StatusCode::kFailedPrecondition,
       kMensagensNaoIniciadas},
      {"no document links", "q1", absl::OkStatus(), absl::OkStatus(),
       [](auto& d) { d.linkDoDocumento = nullptr; }, absl::StatusCode::kFailedPrecondition,
       kSemLinkDoDocumento},
  };
  for (const auto& c : casos) {
    mensagens_->falha_do_email = c.email;
    mensagens_->falha_do_whatsapp = c.whatsapp;
    auto d = Deps();
    if (c.muda) c.muda(d);
    auto r = Lembra(c.id, std::move(d));
    ASSERT_FALSE(r.ok()) << c.nome;
    EXPECT_EQ(r.status().code(), c.code) << c.nome << ": " << r.status();
    EXPECT_EQ(r.status().message(), c.texto) << c.nome;
  }
  // Nothing went out, so nothing was stored.
  EXPECT_EQ(Le("q1").events_size(), 2);
}

// The job lists quotes across companies, which the fixture's plain store doesn't support, so it
// must stop with an error instead of reporting a run that looked at nothing. The job test further
// down wraps its store in TodasAsLojas for this reason.
TEST_F(SendReminderTest, TheJobNeedsAStoreAcrossCompanies) {
  auto st = Lembretes(Deps()).AvisaOrcamentosVencendo(testing::Ctx());
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), "DAO do pedido sem suporte a metadata");
}

TEST_F(SendReminderTest, TheCacheKeepsResolvedTemplatesOnly) {
  // The cache is given a raw pointer and doesn't own the service, which must outlive it; here the
  // fixture keeps it alive.
  ModelosDoLembrete cache(modelos_.get());
  auto a =
      cache.Modelo(Ctx(), "1", mensagens::kOrcamentoLembrete, msgtemplate::Channel::CHANNEL_EMAIL);
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_TRUE(a->system_default());
  // The subject still has its placeholders: what the cache returns is the template before
  // rendering, so one entry can serve many quotes of the same company.
  EXPECT_EQ(a->subject(), "Seu orçamento nº {{ .Numero }} vale até {{ .Validade }}");
  ModelosDoLembrete sem(nullptr);
  // Asked twice on purpose: the second call must give the error again, not an empty template
  // remembered from the first.
  for (int i = 0; i < 2; ++i) {
    auto r =
        sem.Modelo(Ctx(), "1", mensagens::kOrcamentoLembrete, msgtemplate::Channel::CHANNEL_EMAIL);
    EXPECT_EQ(r.status().message(), "modelos de mensagem não inicializados");
  }
}

// The repurchase reminder by WhatsApp: the account of the send decides
// the road. An official account sends only the official template approved
// under it, with the sale's data as its parameters; any other account the
// rendered text; the user's own application gets the text and nothing is
// looked up or sent.
TEST_F(SendReminderTest, RepurchaseReminderByWhatsAppTakesTheRoadOfItsAccount) {
  Dependencias d;
  d.PedidoServer = server_;
  d.tokenInterno = testing::Token();
  d.envio.modelos = std::make_shared<ModelosDaNuvem>(modelos_, mensagens::Remetente{});
  d.envio.mensagens = mensagens_;
  auto servico = Service::New(std::move(d));

  // The system's suggested text, never sent to Meta.
  auto sugerido = msgtemplate::Resolve(modelos_.get(), Ctx(), mensagens::kRecompra,
                                       msgtemplate::Channel::CHANNEL_WHATSAPP_OFFICIAL, "");
  ASSERT_TRUE(sugerido.ok()) << sugerido.status();
  ASSERT_EQ(sugerido->name(), "Texto sugerido");
  // Company templates of the official channel as the platform leaves them
  // once Meta approved them: one under the shop's official account (the
  // older, so the company's default), one under another account.
  auto guardados =
      dao::sqlitejson::NewSQLDataBase(banco_.db, msgtemplate::kColecaoDeModelos,
                                      msgtemplate::tplpb::MessageTemplate::default_instance());
  for (const auto& [id, nome, conta] :
       {std::tuple{"of-loja", "Recompra aprovada", "wa-oficial"},
        std::tuple{"of-outra", "Recompra da matriz", "wa-matriz"}}) {
    msgtemplate::tplpb::MessageTemplate t;
    ASSERT_TRUE(
        google::protobuf::util::JsonStringToMessage(
            nlohmann::json{
                {"id", id},
                {"eventType", "vendas.pedido.recompra"},
                {"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
                {"name", nome},
                {"content", "Olá {{ .ClienteNome }}: {{ .Itens }} de {{ .DataCompra }}"},
                {"whatsappOfficial",
                 {{"integrationId", conta},
                  {"name", "lembrete_recompra"},
                  {"language", "pt_BR"},
                  {"category", "MARKETING"},
                  {"approved",
                   {{"integrationId", conta},
                    {"name", "lembrete_recompra"},
                    {"language", "pt_BR"},
                    {"status", "APPROVED"},
                    {"bodyParams", {"{{ .ClienteNome }}", "{{ .Itens }}", "{{ .DataCompra }}"}}}}}}}
                .dump(),
            &t)
            .ok());
    ASSERT_TRUE(guardados->Create(Ctx(), t).ok()) << id;
  }

  // The flag tells whether the account is an official one, and it alone decides between the
  // approved template and the rendered text.
  const auto oficial = ContaDeWhatsApp{"wa-oficial", true};
  const auto texto = ContaDeWhatsApp{"wa-texto", false};
  // What the user chose.
  struct Escolha {
    // An empty string means the user left that choice open. An empty integracao leads to a lookup
    // with an empty id, and an empty modelo to the company's default template.
    std::string canal, integracao, modelo;
    bool peloApp = false;
  };
  // What went out: the account, the official template and its parameters,
  // or a piece of the text.
  struct Saida {
    std::string conta, modeloOficial;
    std::vector<std::string> parametros;
    std::string conteudo;
  };
  struct Caso {
    std::string nome;
    std::vector<ContaDeWhatsApp> contas;
    Escolha escolha;
    // The accounts asked for (none: no lookup) and the refusal, if any.
    std::vector<std::string> pedidas;
    std::string recusa;
    Saida saida;
  };
  // The refusal names the template that was picked, so the cases also prove which one was resolved
  // before the send was refused.
  const auto naoCriado = [](const std::string& modelo) {
    return "A conta oficial do WhatsApp só envia modelo aprovado pela Meta. O modelo '" + modelo +
           "' não foi criado nesta conta: crie e envie para aprovação em Modelos de Mensagem";
  };
  // The parameters follow the order of bodyParams in the approved template: customer, items,
  // purchase date. The date is the sale's closing, 2025-03-01T15:00:00Z, written as the shop's day
  // 01/03/2025.
  const Saida pelaOficial = {
      "wa-oficial", "lembrete_recompra", {"Davur de Zadez", "GÁS P13", "01/03/2025"}};
  // The first case lists the text account ahead of the official one, so it passes only if the
  // chosen id wins over the list's order. With the same list and no choice, the message leaves by
  // wa-texto. Cases that are refused or use the own application omit the last field, which stays
  // empty.
  const Caso casos[] = {
      {"chosen official account, chosen template approved under it",
       {texto, oficial},
       {"", "wa-oficial", "of-loja"},
       {"wa-oficial"},
       "",
       pelaOficial},
      {"official default account, the company's default approved under it",
       {oficial},
       {"whatsapp"},
       {""},
       "",
       pelaOficial},
      {"official account, template approved under another",
       {oficial},
       {"whatsapp", "", "of-outra"},
       {""},
       naoCriado("Recompra da matriz")},
      {"official account, the system's suggested text never approved",
       {oficial},
       {"", "", sugerido->id()},
       {""},
       naoCriado("Texto sugerido")},
      {"account of another provider: the text",
       {texto, oficial},
       {},
       {""},
       "",
       {"wa-texto", "", {}, "Davur de Zadez"}},
      {"no account connected", {}, {}, {""}, "nenhuma conta de WhatsApp conectada"},
      {"chosen account gone",
       {texto},
       {"", "wa-sumiu"},
       {"wa-sumiu"},
       "a conta de envio wa-sumiu não existe mais"},
      {"own application", {oficial}, {"whatsapp", "", "", true}, {}, ""},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new sale for each case, v1, v2 and so on, because a successful case stores an event on its
    // sale and the checks below count the events.
    const std::string venda = "v" + std::to_string(++n);
    Grava(R"({"id":")" + venda + R"(","tipo":"ped","numero":12,"situacao":"FECHADO",
              "dataHoraFechamento":"2025-03-01T15:00:00Z",
              "pessoa":{"id":"p1","nome":"Davur de Zadez","telefone":"(85) 98765-4321"},
              "produtos":[{"id":"l1","nome":"GÁS P13","quantidade":1,"recompraDias":30,
                           "recompraEm":"2025-03-31T15:00:00Z"}]})");
    mensagens_->contas = c.contas;
    mensagens_->contas_pedidas.clear();
    mensagens_->whatsapps.clear();
    ::pedido::SendRepurchaseReminderRequest req;
    req.set_order_id(venda);
    req.add_line_ids("l1");
    req.set_channel(c.escolha.canal);
    req.set_integration_id(c.escolha.integracao);
    req.set_message_template_id(c.escolha.modelo);
    req.set_local_app(c.escolha.peloApp);
    auto r = SendRepurchaseReminder(*servico, Ctx(), req);
    // Checked ahead of the branches, so it covers refusals as well. For the own application the
    // expected list is empty, which proves that no account was looked up.
    EXPECT_EQ(mensagens_->contas_pedidas, c.pedidas);
    if (!c.recusa.empty()) {
      EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition) << r.status();
      EXPECT_EQ(r.status().message(), c.recusa);
      EXPECT_TRUE(mensagens_->whatsapps.empty());
      // Nothing went out, so the line stays to be sent.
      EXPECT_EQ(Le(venda).events_size(), 0);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.status();
    // Some cases send an empty channel, and the answer must still name the one that was used. The
    // destination is the person's phone reduced to digits with the 55 prefix.
    EXPECT_EQ(r->channel(), "whatsapp");
    EXPECT_EQ(r->destination(), "5585987654321");
    // The event is stored for the own application too, although no message passed through the
    // messaging service.
    EXPECT_EQ(Le(venda).events_size(), 1);
    if (c.escolha.peloApp) {
      EXPECT_TRUE(mensagens_->whatsapps.empty());
      EXPECT_TRUE(r->message_id().empty());
      EXPECT_THAT(r->local_app_message(), HasSubstr("GÁS P13"));
      continue;
    }
    ASSERT_EQ(mensagens_->whatsapps.size(), 1u);
    const WhatsAppDoEnvio& w = mensagens_->whatsapps[0];
    EXPECT_EQ(r->message_id(), "msg-zap-1");
    EXPECT_TRUE(r->local_app_message().empty());
    EXPECT_EQ(w.para, "5585987654321");
    EXPECT_EQ(w.integracaoId, c.saida.conta);
    EXPECT_EQ(w.oficial.nome, c.saida.modeloOficial);
    EXPECT_EQ(w.oficial.parametros, c.saida.parametros);
    // An empty expected text marks the official road: the message carries the template's language
    // and parameters and no text of its own. On the other road the two comparisons above have
    // already required an empty template name and no parameters.
    if (c.saida.conteudo.empty()) {
      EXPECT_EQ(w.oficial.idioma, "pt_BR");
      EXPECT_EQ(w.conteudo, "");
    } else {
      EXPECT_THAT(w.conteudo, HasSubstr(c.saida.conteudo));
      EXPECT_THAT(w.conteudo, HasSubstr("GÁS P13"));
    }
  }
}

// Runs the job three times over the same quotes: a first run, a repeat at the same hour, and one
// after a quote has expired with the sending window closed. The seller's notice comes in each run;
// the customer's reminder is limited by the stored events and the window.
TEST(AvisaOrcamentosVencendo, NoticesSellersAndRemindsOncePerMomentAndValidity) {
  testing::BancoDePedidos banco("lembretes_job");
  auto lojas = std::make_shared<testing::TodasAsLojas>(banco.store);
  auto server = NewPedidoServer(lojas);
  ASSERT_TRUE(server.ok()) << server.status();
  ::config::Config cfg;
  cfg.mutable_vendas()->set_orcamento_dias_aviso_validade(3);
  cfg.mutable_vendas()->set_orcamento_lembrete_cliente(true);
  // The configuration function captures cfg by reference, so cfg must outlive the service. It sets
  // three notice days and turns the customer's reminder on.
  auto servico = Service::New({.PedidoServer = server->shared(),
                               .configuracao = [&](const Context&) { return cfg; },
                               .tokenInterno = testing::Token()});
  auto catalogo = std::make_shared<msgtemplate::Catalogo>();
  ASSERT_TRUE(mensagens::RegisterMessageTemplates(*catalogo, {}).ok());
  auto templates = crud::CrudServer::New(
      msgtemplate::kMessageTemplateService,
      dao::sqlitejson::NewSQLDataBase(banco.db, msgtemplate::kColecaoDeModelos,
                                      msgtemplate::tplpb::MessageTemplate::default_instance()));
  ASSERT_TRUE(templates.ok());
  auto mensagens = std::make_shared<MensagensDoTeste>();
  std::vector<AvisoDeValidade> avisos;
  bool janela = true;
  // 14/10/2026 09:00 in the shop.
  const absl::Time agora = NaLoja(2026, 10, 14, 9);
  DependenciasDosLembretes d;
  d.servico = servico;
  d.modelos = std::make_shared<msgtemplate::Service>(
      catalogo, *templates,
      dao::sqlitejson::NewSQLDataBase(banco.db, msgtemplate::kColecaoDeConfiguracoes,
                                      msgtemplate::Settings::default_instance()));
  d.mensagens = mensagens;
  d.linkDoDocumento = [](const Context&, const std::string& id, absl::Time) {
    return absl::StatusOr<std::string>("https://loja.test/documento/" + id);
  };
  d.avisaVendedor = [&](const Context&, const AvisoDeValidade& a) { avisos.push_back(a); };
  // Captured by reference, so changing janela later closes the window for the dependencies already
  // filled in.
  d.envioPermitidoAgora = [&] { return janela; };
  d.empresa = [](const Context&, const std::string& id) {
    ::org::Org o;
    o.set_id(id);
    o.set_name("Loja Zadar");
    return absl::StatusOr<::org::Org>(o);
  };
  d.agora = [&] { return agora; };
  // With the clock at 14/10 and three notice days, validities up to 17/10 are covered. That takes
  // in q1, due on the 16th, and q3, expired on the 13th, and leaves out q2, due on the 24th.
  for (const char* json : {
           // Due in two days, asked for: noticed and reminded.
           R"({"id":"q1","tipo":"orc","numero":1,"situacao":"PENDENTE","lembreteCliente":true,
               "validade":"2026-10-16T15:00:00Z","valorTotal":100,
               "pessoa":{"nome":"Ana","email":"ana@x.com"}})",
           // Due in ten days: beyond the notice days.
           R"({"id":"q2","tipo":"orc","numero":2,"situacao":"PENDENTE","lembreteCliente":true,
               "validade":"2026-10-24T15:00:00Z","pessoa":{"email":"bia@x.com"}})",
           // Never sent to the customer: noticed only.
           R"({"id":"q3","tipo":"orc","numero":3,"situacao":"PENDENTE",
               "validade":"2026-10-13T15:00:00Z","pessoa":{"email":"caio@x.com"}})",
       }) {
    ASSERT_TRUE(banco.store->Create(testing::Ctx(), testing::Doc(json)).ok());
  }

  Lembretes job(d);
  {
    auto st = job.AvisaOrcamentosVencendo(Background());
    ASSERT_TRUE(st.ok()) << st.ToString();
  }
  // The notices follow the validity and not the order of creation, so q3, of the 13th, comes
  // before q1, of the 16th.
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0].titulo, "Orçamento nº 3 venceu em 13/10/2026");
  EXPECT_EQ(avisos[0].corpo, "sem cliente informado · R$ 0,00");
  EXPECT_EQ(avisos[1].titulo, "Orçamento nº 1 vence em 16/10/2026");
  EXPECT_EQ(avisos[1].orgId, "1");
  ASSERT_EQ(mensagens->emails.size(), 1u);
  EXPECT_EQ(mensagens->emails[0].para, "ana@x.com");
  EXPECT_EQ(mensagens->emails[0].assunto, "Seu orçamento nº 1 vale até 16/10/2026");
  // The listing: open quotes from 7 days back to 31 ahead, by validity.
  ASSERT_EQ(lojas->filtros.size(), 1u);
  EXPECT_EQ(lojas->filtros[0].limit(), 1000);

  // The next run finds the reminder of that moment and validity; a closed
  // window sends nothing either.
  {
    auto st = job.AvisaOrcamentosVencendo(Background());
    ASSERT_TRUE(st.ok()) << st.ToString();
  }
  // Still one e-mail in total but four notices, two from each run: the stored event holds back
  // only the customer's reminder.
  EXPECT_EQ(mensagens->emails.size(), 1u);
  EXPECT_EQ(avisos.size(), 4u);
  auto lido = banco.store->Get(testing::Ctx(), "q1");
  ASSERT_TRUE(lido.ok() && *lido);
  const auto& q1 = static_cast<const ::pedido::Pedido&>(**lido);
  // Two runs and a single event. Its details have no userId or userName, unlike those of
  // SendReminder above, because the job runs from a background context without a user.
  ASSERT_EQ(q1.events_size(), 1);
  EXPECT_EQ(q1.events(0).type(), ::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT);
  EXPECT_EQ(
      q1.events(0).details(),
      R"({"momento":"antes","validade":"2026-10-16","canais":["email"],"mensagens":["msg-email-1"]})");

  // Past its validity, the expiry notice goes out, but not outside the window.
  janela = false;
  // On the 17th q1 is one day past its validity, so its moment is now "vencido" and the stored
  // "antes" entry no longer blocks it. The closed window is thus what keeps the e-mail count at
  // one, while the seller is still told.
  const absl::Time depois = NaLoja(2026, 10, 17, 9);
  d.agora = [&] { return depois; };
  // A new Lembretes is built because the clock in d was replaced after the first one had been
  // made.
  ASSERT_TRUE(Lembretes(d).AvisaOrcamentosVencendo(Background()).ok());
  EXPECT_EQ(mensagens->emails.size(), 1u);
  EXPECT_EQ(avisos.back().titulo, "Orçamento nº 1 venceu em 16/10/2026");
}

}  // namespace
}  // namespace dv::pedido::lembretes
