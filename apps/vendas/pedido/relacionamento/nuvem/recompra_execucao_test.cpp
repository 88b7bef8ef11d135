// The repurchase reminder run: buying again, the notice texts, and the run
// over a real SQLite store on a fixed clock with the system's message
// templates and a recording messaging stand-in (each line handled once,
// nothing done outside the send window, refusals recorded, other failures
// left for the next run).
#include "apps/vendas/pedido/relacionamento/nuvem/recompra_execucao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "apps/vendas/pedido/testing/todas_as_lojas.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido::recompras {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

// A text that does not parse marks the test as failed but does not stop it, because the check is
// not fatal inside a function that returns a value.
absl::Time Em(const char* rfc3339) {
  absl::Time t;
  std::string erro;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &erro)) << erro;
  return t;
}

TEST(ComprouDeNovo, TheEarliestLaterSaleHoldingTheItem) {
  // Closed on 10/09 at noon; the rows below place the other purchases after, at and before that
  // instant.
  const ::pedido::Pedido devido = testing::Doc(
      R"({"id":"v1","dataHoraFechamento":"2026-09-10T12:00:00Z","pessoa":{"id":"p1"}})");
  // The number is fixed at 0, since the choice depends only on id, closing time and items.
  auto compra = [](const char* id, const char* em, std::set<std::string> itens) {
    return CompraPosterior{id, 0, Em(em), std::move(itens)};
  };
  // Each row changes one condition of the search. The last two list v3 first: once v2 wins by
  // closing earlier, once v3 wins because the times are equal.
  struct Caso {
    const char* nome;
    std::vector<CompraPosterior> compras;
    std::string cadastro;
    std::string esperado;  // empty: none
  } casos[] = {
      {"the later sale of the item", {compra("v2", "2026-09-20T12:00:00Z", {"gas"})}, "gas", "v2"},
      {"another item", {compra("v2", "2026-09-20T12:00:00Z", {"agua"})}, "gas", ""},
      {"no catalogue id", {compra("v2", "2026-09-20T12:00:00Z", {""})}, "", ""},
      {"the due document itself", {compra("v1", "2026-09-20T12:00:00Z", {"gas"})}, "gas", ""},
      {"closed at the same time", {compra("v2", "2026-09-10T12:00:00Z", {"gas"})}, "gas", ""},
      {"closed before", {compra("v2", "2026-09-01T12:00:00Z", {"gas"})}, "gas", ""},
      {"the earliest of two",
       {compra("v3", "2026-09-25T12:00:00Z", {"gas"}),
        compra("v2", "2026-09-20T12:00:00Z", {"gas"})},
       "gas",
       "v2"},
      {"equal times: the first listed",
       {compra("v3", "2026-09-20T12:00:00Z", {"gas"}),
        compra("v2", "2026-09-20T12:00:00Z", {"gas"})},
       "gas",
       "v3"},
  };
  for (const auto& c : casos) {
    auto r = ComprouDeNovo(c.compras, devido, c.cadastro);
    // No purchase found is compared as an empty id, and the row's name tells which case failed.
    EXPECT_EQ(r ? r->pedidoId : "", c.esperado) << c.nome;
  }
}

TEST(AvisoDaRecompra, TitleBodyAndLinkOfTheNotice) {
  // The rows cover a reminder that went out, one that was refused and one that was not tried. They
  // also show the customer's name trimmed, and "Cliente" standing in when the document has no
  // name.
  struct Caso {
    const char* doc;
    DetalheRecompra d;
    std::string titulo, corpo, link;
  } casos[] = {
      {R"({"id":"v1","tipo":"ped","numero":7,"dataHoraFechamento":"2026-09-10T15:00:00Z",
           "pessoa":{"nome":"  Davur de Zadez "}})",
       {.itens = {"GÁS P13", "ÁGUA 20L"}, .canal = "whatsapp", .mensagem = "m1"},
       "Lembrete de recompra: Davur de Zadez",
       "GÁS P13 e ÁGUA 20L · comprado em 10/09/2026, venda nº 7. Cliente lembrado por WhatsApp",
       "/pedidos?id=v1"},
      // A refused reminder says nothing of the customer.
      {R"({"id":"o1","tipo":"os","numero":3,"dataHoraFechamento":"2026-09-10T15:00:00Z"})",
       {.itens = {"REVISÃO"}, .canal = "email", .falha = "modelo recusado"},
       "Lembrete de recompra: Cliente",
       "REVISÃO · comprado em 10/09/2026, venda nº 3",
       "/ordemservico?id=o1"},
      {R"({"id":"v2","tipo":"ped","numero":8,"dataHoraFechamento":"2026-09-10T15:00:00Z",
           "pessoa":{"nome":"Ana"}})",
       {.itens = {"GÁS P13"}, .semEnvio = kLembreteDesligado},
       "Lembrete de recompra: Ana",
       "GÁS P13 · comprado em 10/09/2026, venda nº 8",
       "/pedidos?id=v2"},
  };
  for (const auto& c : casos) {
    const ::pedido::Pedido doc = testing::Doc(c.doc);
    const notification::Input in = AvisoDaRecompra("org-1", doc, c.d);
    EXPECT_EQ(in.EventType, "vendas.pedido.recompra");
    EXPECT_EQ(in.Title, c.titulo);
    EXPECT_EQ(in.Body, c.corpo);
    // The link follows the type: "ped" leads to /pedidos and "os" to /ordemservico.
    EXPECT_EQ(in.ActionUrl, c.link);
    EXPECT_EQ(in.ActionLabel, "Ver venda");
    EXPECT_EQ(in.SourceModule, "vendas.pedido");
    EXPECT_EQ(in.SourceId, doc.id());
    EXPECT_EQ(in.OrgID, "org-1");
    // Audience and channels are left unset by AvisoDaRecompra, so the notice itself restricts
    // neither.
    EXPECT_FALSE(in.Audience.has_value());
    EXPECT_THAT(in.Channels, IsEmpty());
  }
}

// A sale closed on 10/09/2026 with lines due on 10/10; the run at 14/10.
class AvisaRecomprasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wraps the SQLite store with the listing across companies that the run requires, and keeps
    // the filters it was asked with for later checks.
    lojas_ = std::make_shared<testing::TodasAsLojas>(banco_.store);
    auto server = NewPedidoServer(lojas_);
    ASSERT_TRUE(server.ok()) << server.status();
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    Dependencias d;
    d.PedidoServer = server->shared();
    // Reads lembraCliente_ at each call, so a test can switch the customer reminder on after
    // SetUp.
    d.configuracao = [this](const Context&) -> absl::StatusOr<::config::Config> {
      ::config::Config c;
      c.mutable_vendas()->set_recompra_lembrete_cliente(lembraCliente_);
      return c;
    };
    d.tokenInterno = testing::Token();
    // The system's templates come from the same test database, so subjects are checked as really
    // rendered.
    d.envio.modelos = std::make_shared<lembretes::ModelosDaNuvem>(*modelos, mensagens::Remetente{});
    // The recorder is shared with the fixture: tests read the sent e-mails from it and set the
    // failure it returns.
    d.envio.mensagens = mensagens_;
    servico_ = Service::New(std::move(d));
  }

  // Builds a new set of dependencies each time, so a test can replace one field without touching
  // the next run.
  DependenciasDaRecompra Deps() {
    DependenciasDaRecompra d;
    d.servico = servico_;
    // Accepts any id, so no company has to be stored for the run to reach its sales.
    d.empresa = [](const Context&, const std::string& id) -> absl::StatusOr<::org::Org> {
      ::org::Org o;
      o.set_id(id);
      o.set_name("Loja Zadar");
      return o;
    };
    // The callback collects the notices in avisos_ in the order they were sent.
    d.notificador = std::make_shared<const notification::Notificador>(
        nullptr, nullptr, testing::Token(),
        [this](const Context&, const notification::Input& in) { avisos_.push_back(in); });
    // Replaces the shop's send window with janela_, read at the time of the run.
    d.envioPermitidoAgora = [this] { return janela_; };
    // Four days after the usual due date of 10/10, and before the November date of the line that
    // must stay pending.
    d.agora = [] { return Em("2026-10-14T13:00:00Z"); };
    return d;
  }
  // Each call makes a new job object, so whatever a second run knows about the first comes from
  // the stored documents.
  absl::Status Roda() { return LembreteDeRecompra(Deps()).AvisaRecompras(testing::Ctx()); }

  // A closed sale of customer pessoa with lines {id, catalogue id, name,
  // due date}; the document is due at its earliest line.
  void Venda(
      const std::string& id, int numero, const json& pessoa,
      const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& linhas,
      const std::string& fechamento = "2026-09-10T15:00:00Z") {
    json produtos = json::array();
    std::string primeira;
    for (const auto& [linha, cadastro, nome, em] : linhas) {
      json p = {{"id", linha}, {"produtoId", cadastro}, {"nome", nome}};
      // An empty due date makes a plain line without repurchase, as in a sale that only serves as
      // the later purchase.
      if (!em.empty()) {
        p["recompraDias"] = 30;
        p["recompraEm"] = em;
        // Comparing the texts works because all dates are written in the same UTC format:
        // "2026-10-10..." sorts before "2026-11-10...".
        if (primeira.empty() || em < primeira) primeira = em;
      }
      produtos.push_back(std::move(p));
    }
    json doc = {{"id", id},
                {"tipo", "ped"},
                {"numero", numero},
                {"situacao", "FECHADO"},
                {"dataHoraFechamento", fechamento},
                {"pessoa", pessoa},
                {"produtos", produtos}};
    // A sale without due lines gets no recompraEm at all, which is what keeps it from being listed
    // as due.
    if (!primeira.empty()) doc["recompraEm"] = primeira;
    auto st = banco_.store->Create(testing::Ctx(), testing::Doc(doc.dump()));
    // A fatal check in a helper only leaves the helper; the test goes on and fails at its later
    // expectations.
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) { return banco_.Le(id); }
  // The details of the document's type-13 entries, oldest first.
  std::vector<json> Registros(const std::string& id) {
    std::vector<json> out;
    const ::pedido::Pedido doc = Le(id);
    for (const auto& e : doc.events()) {
      // The details are stored as JSON text, parsed here so that comparisons do not depend on the
      // order of keys.
      if (e.type() == ::pedido::PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER)
        out.push_back(json::parse(e.details()));
    }
    return out;
  }

  // Declared first and so destroyed last, after the store wrapper and the service that use it.
  testing::BancoDePedidos banco_{"recompra_execucao"};
  std::shared_ptr<testing::TodasAsLojas> lojas_;
  std::shared_ptr<testing::MensagensGravadas> mensagens_ =
      std::make_shared<testing::MensagensGravadas>();
  std::shared_ptr<Service> servico_;
  // By default only the company is told and the window is open; tests that need otherwise set
  // these before running.
  bool lembraCliente_ = false;
  bool janela_ = true;
  std::vector<notification::Input> avisos_;
};

TEST_F(AvisaRecomprasTest, TeamOnlyAndBoughtAgainOncePerLine) {
  const json ana = {{"id", "p1"}, {"nome", "Ana"}, {"email", "ana@x.com"}};
  // One document with the three outcomes of a run on 14/10: l1 is due and not bought again, l2 is
  // due and bought again, and l3 is not due until 10/11.
  Venda("v1", 1, ana,
        {{"l1", "gas", "GÁS P13", "2026-10-10T15:00:00Z"},
         {"l2", "agua", "ÁGUA 20L", "2026-10-10T15:00:00Z"},
         {"l3", "carvao", "CARVÃO", "2026-11-10T15:00:00Z"}});
  // Ana's later sale of the water; only the water counts as bought again.
  Venda("v2", 2, ana, {{"m1", "agua", "ÁGUA 20L", ""}}, "2026-09-30T15:00:00Z");
  // A customer known by name only never counts as buying again.
  Venda("v3", 3, {{"nome", "Bia"}}, {{"n1", "agua", "ÁGUA 20L", "2026-10-12T15:00:00Z"}});
  // A document whose line is all bought again: recorded, no notice.
  Venda("v4", 4, ana, {{"k1", "agua", "ÁGUA 20L", "2026-10-01T15:00:00Z"}}, "2026-09-01T15:00:00Z");

  ASSERT_TRUE(Roda().ok());
  // Four sales but two notices: v2 has nothing due, and v4 has only a line that was bought again.
  ASSERT_EQ(avisos_.size(), 2u);
  // Documents are handled by due date: v4 (01/10), which sends no notice, then v1 (10/10) and v3
  // (12/10).
  EXPECT_EQ(avisos_[0].SourceId, "v1");
  EXPECT_EQ(avisos_[0].Body, "GÁS P13 · comprado em 10/09/2026, venda nº 1");
  EXPECT_EQ(avisos_[1].SourceId, "v3");
  EXPECT_EQ(avisos_[1].Title, "Lembrete de recompra: Bia");
  // The customer of v1 has an e-mail address, so only the company's setting kept the reminder from
  // going out.
  EXPECT_TRUE(mensagens_->emails.empty());

  auto r1 = Registros("v1");
  ASSERT_EQ(r1.size(), 1u);
  // The due line left over and the one bought again share a single entry. The reason for not
  // sending belongs to l1, while l2 points to the sale that replaced it.
  EXPECT_EQ(r1[0], json::parse(R"({"itemIds":["l1"],"itens":["GÁS P13"],"jaComprouIds":["l2"],
      "jaComprou":["ÁGUA 20L"],"jaComprouNovas":{"l2":{"pedidoId":"v2","numero":2,
      "em":"2026-09-30T15:00:00Z"}},"semEnvio":"Lembrete ao cliente desligado nas configurações"})"));
  // The carvão line is still pending: the document is due again then.
  const ::pedido::Pedido v1 = Le("v1");
  // Recording moved the document's date from 10/10 to 10/11, the date of the only line left to
  // handle.
  EXPECT_EQ(types::Instante(v1.recompra_em()), Em("2026-11-10T15:00:00Z"));
  std::map<std::string, ::pedido::RepurchaseStatus> situacoes;
  for (const auto& l : LinhasRecompra(v1)) situacoes[l.line_id()] = l.status();
  EXPECT_EQ(situacoes, (std::map<std::string, ::pedido::RepurchaseStatus>{
                           {"l1", ::pedido::REPURCHASE_STATUS_TEAM_ONLY},
                           {"l2", ::pedido::REPURCHASE_STATUS_BOUGHT_AGAIN},
                           {"l3", ::pedido::REPURCHASE_STATUS_PENDING}}));
  EXPECT_EQ(Registros("v3").size(), 1u);
  auto r4 = Registros("v4");
  ASSERT_EQ(r4.size(), 1u);
  // Bought again through v1 itself: it closed on 10/09 with water among its lines, after v4
  // (01/09) and before v2 (30/09).
  EXPECT_EQ(r4[0]["jaComprouIds"], json::array({"k1"})) << r4[0];
  // With no line left to handle the date is cleared, so the listing no longer returns these
  // documents.
  for (const char* id : {"v3", "v4"}) EXPECT_FALSE(Le(id).has_recompra_em()) << id;
  // One listing of the due documents, read from every company.
  ASSERT_EQ(lojas_->filtros.size(), 1u);
  // The limit is the run's page size; with far fewer documents than that, the first page was also
  // the last.
  EXPECT_EQ(lojas_->filtros[0].limit(), 1000);

  // A second run finds nothing left to handle.
  ASSERT_TRUE(Roda().ok());
  // The pending line of v1 does not bring it back, since its new date is later than the fixed
  // clock.
  EXPECT_EQ(avisos_.size(), 2u);
  for (const char* id : {"v1", "v3", "v4"}) EXPECT_EQ(Registros(id).size(), 1u) << id;
}

TEST_F(AvisaRecomprasTest, CustomerRemindersInsideTheWindowOnly) {
  lembraCliente_ = true;
  Venda("v1", 1, {{"id", "p1"}, {"nome", "Ana"}, {"email", "ana@x.com"}},
        {{"l1", "gas", "GÁS P13", "2026-10-10T15:00:00Z"}});
  // This phone number is not accepted as a mobile and there is no e-mail, so the customer has no
  // channel to be reached by.
  Venda("v2", 2, {{"id", "p2"}, {"nome", "Sem Contato"}, {"telefone", "98765"}},
        {{"l2", "gas", "GÁS P13", "2026-10-10T15:00:00Z"}});

  // Outside the window nothing is noticed or recorded.
  janela_ = false;
  // A closed window is not an error: the company is passed over with zero counts and the run ends
  // OK.
  ASSERT_TRUE(Roda().ok());
  EXPECT_THAT(avisos_, IsEmpty());
  EXPECT_THAT(Registros("v1"), IsEmpty());
  // The date stays in place, which is what lets the next run find the sale again.
  EXPECT_TRUE(Le("v1").has_recompra_em());

  janela_ = true;
  ASSERT_TRUE(Roda().ok());
  // One e-mail for two due sales: the customer without contact gets none, yet the company is told
  // about both.
  ASSERT_EQ(mensagens_->emails.size(), 1u);
  EXPECT_EQ(mensagens_->emails[0].para, "ana@x.com");
  EXPECT_EQ(mensagens_->emails[0].assunto, "Lembrete: GÁS P13");
  ASSERT_EQ(avisos_.size(), 2u);
  EXPECT_EQ(avisos_[0].Body,
            "GÁS P13 · comprado em 10/09/2026, venda nº 1. Cliente lembrado por e-mail");
  // Without a channel the notice leaves out the sentence about the customer.
  EXPECT_EQ(avisos_[1].Body, "GÁS P13 · comprado em 10/09/2026, venda nº 2");
  // A reminder that went out is recorded with its channel and message id, and with no reason for
  // not sending.
  EXPECT_THAT(Registros("v1"), ElementsAre(json{{"itemIds", {"l1"}},
                                                {"itens", {"GÁS P13"}},
                                                {"canal", "email"},
                                                {"mensagem", "msg-email-1"}}));
  // Here the reason takes the place of channel and message, so the entry shows that no sending was
  // tried.
  EXPECT_THAT(Registros("v2"), ElementsAre(json{{"itemIds", {"l2"}},
                                                {"itens", {"GÁS P13"}},
                                                {"semEnvio", "Cliente sem celular e e-mail"}}));
  // The status is derived from the recorded entry: a message id without a failure reads as sent.
  EXPECT_EQ(LinhasRecompra(Le("v1"))[0].status(), ::pedido::REPURCHASE_STATUS_SENT);
}

TEST_F(AvisaRecomprasTest, ARefusedSendIsRecordedAndAFailedOneTriedAgain) {
  lembraCliente_ = true;
  Venda("v1", 1, {{"id", "p1"}, {"nome", "Ana"}, {"email", "ana@x.com"}},
        {{"l1", "gas", "GÁS P13", "2026-10-10T15:00:00Z"}});

  // The messaging service down: nothing noticed or recorded, still due.
  mensagens_->falha_do_email = absl::UnavailableError("servidor de e-mail fora do ar");
  // The run still ends OK, because a document's failure is logged and does not reach the caller.
  ASSERT_TRUE(Roda().ok());
  EXPECT_THAT(avisos_, IsEmpty());
  EXPECT_THAT(Registros("v1"), IsEmpty());
  EXPECT_TRUE(Le("v1").has_recompra_em());

  // A refusal: the company is told and the line closed as failed.
  mensagens_->falha_do_email = absl::FailedPreconditionError("conta de e-mail desconectada");
  // The same sale is met again only because the failed attempt before it left no entry and kept
  // the date.
  ASSERT_TRUE(Roda().ok());
  ASSERT_EQ(avisos_.size(), 1u);
  // The notice goes out without claiming that the customer was reminded, although the entry below
  // names the channel.
  EXPECT_EQ(avisos_[0].Body, "GÁS P13 · comprado em 10/09/2026, venda nº 1");
  EXPECT_THAT(Registros("v1"), ElementsAre(json{{"itemIds", {"l1"}},
                                                {"itens", {"GÁS P13"}},
                                                {"canal", "email"},
                                                {"falha", "conta de e-mail desconectada"}}));
  EXPECT_EQ(LinhasRecompra(Le("v1"))[0].status(), ::pedido::REPURCHASE_STATUS_FAILED);
  // A refusal settles the line just as a sending does: the date is gone and later runs do not try
  // again.
  EXPECT_FALSE(Le("v1").has_recompra_em());
}

TEST_F(AvisaRecomprasTest, WhatTheRunNeedsBeforeItStarts) {
  Venda("v1", 1, {{"id", "p1"}, {"nome", "Ana"}},
        {{"l1", "gas", "GÁS P13", "2026-10-10T15:00:00Z"}});
  // The terminal's store lists no company but its own.
  auto local = NewPedidoServer(banco_.store);
  ASSERT_TRUE(local.ok());
  DependenciasDaRecompra d = Deps();
  // Configuration and messages can be left out, since the run stops at the store check before it
  // would use them.
  d.servico = Service::New({.PedidoServer = local->shared(), .tokenInterno = testing::Token()});
  absl::Status st = LembreteDeRecompra(d).AvisaRecompras(testing::Ctx());
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), "DAO do pedido sem suporte a metadata");

  d = Deps();
  // Refused before anything is listed, unlike a lookup that exists but fails, tried at the end of
  // this test.
  d.empresa = nullptr;
  st = LembreteDeRecompra(d).AvisaRecompras(testing::Ctx());
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), kSemOrganizacoes);

  // Reminding customers without a messaging service would close every
  // line as failed: the company is skipped and its sales stay due.
  lembraCliente_ = true;
  // Fresh dependencies again, so that the missing company lookup from the step above does not hide
  // this case.
  d = Deps();
  Dependencias semMensagens;
  // Uses the same document server and configuration as the fixture, so the messages are the only
  // thing this service lacks.
  semMensagens.PedidoServer = servico_->PedidoServer;
  semMensagens.configuracao = servico_->configuracao;
  semMensagens.tokenInterno = testing::Token();
  d.servico = Service::New(std::move(semMensagens));
  // OK for the run as a whole: the company's refusal is logged, and the empty lists below prove
  // that it was skipped.
  ASSERT_TRUE(LembreteDeRecompra(d).AvisaRecompras(testing::Ctx()).ok());
  EXPECT_THAT(avisos_, IsEmpty());
  EXPECT_THAT(Registros("v1"), IsEmpty());

  // A company that cannot be read is skipped alone.
  d = Deps();
  // The lookup is present but fails for every id, so the run passes its opening checks and the
  // error arises inside the company's own handling.
  d.empresa = [](const Context&, const std::string&) -> absl::StatusOr<::org::Org> {
    return absl::UnavailableError("fora do ar");
  };
  ASSERT_TRUE(LembreteDeRecompra(d).AvisaRecompras(testing::Ctx()).ok());
  // No entry was written, so the sale can still be handled once the company can be read.
  EXPECT_THAT(Registros("v1"), IsEmpty());
}

}  // namespace
}  // namespace dv::pedido::recompras
