// Sending a document to its customer, over a real SQLite store with
// recording stand-ins for the links, the print, the templates and the
// messaging service.
#include "apps/vendas/pedido/envio.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/util/json_util.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

// Both statuses start as OK, which is what a default absl::Status is, so links work until a test
// assigns a failure. The tracking and document links have different paths, which lets a test tell
// which one was used.
struct LinksDoTeste : LinksDoDocumento {
  absl::Status falha_do_documento, falha_do_encurtador;
  std::string Acompanhamento(const std::string& org, const ::pedido::Pedido& doc) override {
    return "https://loja.test/pedidos/acompanhamento/" + org + "-" + doc.id();
  }
  absl::StatusOr<std::string> DocumentoEnviado(const Context&, const std::string&,
                                               const ::pedido::Pedido& doc, absl::Time) override {
    if (!falha_do_documento.ok()) return falha_do_documento;
    return "https://loja.test/documento/token-" + doc.id();
  }
  absl::StatusOr<std::string> Encurta(const Context&, const std::string& url) override {
    if (!falha_do_encurtador.ok()) return falha_do_encurtador;
    // The short link carries the length of the full one, so comparing it also shows that a link of
    // the expected length was shortened.
    return "https://cur.to/" + std::to_string(url.size());
  }
};

// Each step echoes its input, so the attachment's bytes show that the output of Imprime reached
// GeraPdf along with the report name.
struct ImpressaoDoTeste : ImpressaoDoPedido {
  absl::StatusOr<std::string> Imprime(const Context&, const ::pedido::Pedido& doc) override {
    return "dados de " + doc.id();
  }
  absl::StatusOr<std::string> GeraPdf(const Context&, const std::string& relatorio,
                                      const std::string& dados) override {
    return "%PDF " + relatorio + " " + dados;
  }
};

// Keeps the key of each Render call in order and puts the link into the text. The fixed account id
// lets a test see when the template's account is used in place of the request's.
struct ModelosDoTeste : ModelosDeMensagem {
  std::vector<std::string> chaves;
  absl::StatusOr<MensagemRenderizada> Render(const Context&, const std::string& chave,
                                             CanalDeMensagem canal, const std::string&,
                                             const nlohmann::json& dados) override {
    chaves.push_back(chave);
    // Any channel but e-mail is labelled "whatsapp" here, SMS included.
    const std::string c = canal == CanalDeMensagem::kEmail ? "email" : "whatsapp";
    // value() gives "" when the data have no "Link" key, so a missing link shows up as an empty
    // ending in the compared text.
    return MensagemRenderizada{.assunto = "Seu documento",
                               .conteudo = c + ": " + dados.value("Link", ""),
                               .integracaoId = "integ-do-modelo"};
  }
};

using MensagensDoTeste = testing::MensagensGravadas;

// Two services over one store: nuvem_ has the recording clients, caixa_ is given none. A document
// written once is seen by both, so the same request can be put to each and the answers compared.
class Envio : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    links_ = std::make_shared<LinksDoTeste>();
    modelos_ = std::make_shared<ModelosDoTeste>();
    mensagens_ = std::make_shared<MensagensDoTeste>();
    // The service shares these objects with the fixture, so a failure set later through links_ or
    // mensagens_ takes effect on the next send.
    nuvem_ = Service::New({.PedidoServer = server_,
                           .envio = {.links = links_,
                                     .impressao = std::make_shared<ImpressaoDoTeste>(),
                                     .modelos = modelos_,
                                     .mensagens = mensagens_}});
    caixa_ = Service::New({.PedidoServer = server_});
    // p1 has no delivery forecast, which is what makes the new-date notice fail for it; p2 below
    // has one and passes.
    Grava(R"({"id":"p1","tipo":"ped","pessoa":{"nome":"MARIA"},"numero":3})");
    Grava(R"({"id":"o1","tipo":"orc","pessoa":{"nome":"JOSE"}})");
    Grava(R"({"id":"p2","tipo":"ped","previsaoEntrega":"2030-01-02T12:00:00Z"})");
  }
  // The services hold the server, and the server was made from the store, so they are released in
  // that order while banco_ is still alive.
  void TearDown() override {
    nuvem_.reset();
    caixa_.reset();
    server_.reset();
  }
  // Writes to the store directly, not through a service. The ASSERT leaves only this helper; the
  // calling test goes on after a failure.
  void Grava(const std::string& json) {
    auto st = store_->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) {
    // A missing or failed read gives a blank document instead of a test failure, with no events
    // and an empty id.
    auto r = store_->Get(testing::Ctx(), id);
    ::pedido::Pedido d;
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  static ::pedido::SendByEmailRequest Requisicao(const std::string& json) {
    ::pedido::SendByEmailRequest r;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and cannot stand in a
    // function that returns a value.
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &r).ok()) << json;
    return r;
  }

  // Declared first on purpose of lifetime: store_ refers to a member of it, and members are
  // destroyed in reverse order, so it outlasts the server and services.
  testing::BancoDePedidos banco_{"envio"};
  std::shared_ptr<dao::sqlitejson::SQLDatabase>& store_ = banco_.store;
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<LinksDoTeste> links_;
  std::shared_ptr<ModelosDoTeste> modelos_;
  std::shared_ptr<MensagensDoTeste> mensagens_;
  std::shared_ptr<Service> nuvem_, caixa_;
};

// Puts the same bad requests to both services and expects the same answers, then two good ones to
// the terminal alone. This fixes the order of SendByEmail's checks: availability comes last.
TEST_F(Envio, ChecksComeFirstAndTheTerminalRefusesAfterThem) {
  struct Caso {
    const char* pedido;
    absl::StatusCode code;
    std::string message;
  };
  const Caso casos[] = {
      {R"({"pedidoId":"p1"})", absl::StatusCode::kInvalidArgument,
       "Informe um e-mail ou um número de WhatsApp para envio."},
      // Before the document is read: the id names nothing.
      {R"({"pedidoId":"nenhum","destEmail":"maria@"})", absl::StatusCode::kInvalidArgument,
       "E-mail informado não é válido."},
      {R"({"pedidoId":"nenhum","destEmail":"a@b.com","eventType":"vendas.pedido.outro"})",
       absl::StatusCode::kInvalidArgument, "Tipo de envio inválido: vendas.pedido.outro."},
      {R"({"pedidoId":"nenhum","destEmail":"a@b.com"})", absl::StatusCode::kNotFound,
       "Pedido não encontrado."},
      {R"({"pedidoId":"o1","whatsappNumero":"85999990000","eventType":"vendas.pedido.pronto"})",
       absl::StatusCode::kInvalidArgument,
       "O orçamento não recebe aviso de pronto para retirar nem de novo prazo."},
      {R"({"pedidoId":"p1","destEmail":"a@b.com","eventType":"vendas.pedido.novo_prazo"})",
       absl::StatusCode::kFailedPrecondition,
       "Informe a previsão de entrega antes de avisar o cliente do novo prazo."},
  };
  // caixa_ could send nothing anyway, so getting the specific message from it, and not
  // kEnvioSoNaNuvem, proves that the check ran before the availability test.
  for (const auto& s : {nuvem_, caixa_}) {
    for (const Caso& c : casos) {
      SCOPED_TRACE(c.pedido);
      auto r = SendByEmail(*s, testing::Ctx(), Requisicao(c.pedido));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), c.code);
      EXPECT_EQ(r.status().message(), c.message);
    }
  }
  // Six cases on two services make twelve refused requests, and none may have reached the
  // messaging client.
  EXPECT_TRUE(mensagens_->emails.empty() && mensagens_->whatsapps.empty());
  // Every check passed: the terminal refuses, and nothing changes.
  for (const char* pedido : {R"({"pedidoId":"p1","destEmail":"maria@loja.com"})",
                             R"({"pedidoId":"p2","whatsappNumero":"85999990000",)"
                             R"("eventType":"vendas.pedido.novo_prazo"})"}) {
    SCOPED_TRACE(pedido);
    // p2 has its forecast, so the new-date notice passes its own condition and only the missing
    // clients are left to refuse it.
    auto r = SendByEmail(*caixa_, testing::Ctx(), Requisicao(pedido));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(r.status().message(), kEnvioSoNaNuvem);
  }
  // The refusal comes before the record step, so neither document gains an event.
  EXPECT_EQ(Le("p1").events_size(), 0);
  EXPECT_EQ(Le("p2").events_size(), 0);
}

// Tries the prefix rule on its own first, then through a whole send, where the adjusted number
// must appear in the message, the description and the details alike.
TEST_F(Envio, WhatsAppNumbers) {
  const std::pair<const char*, const char*> casos[] = {
      {"85999990000", "5585999990000"},    // 11 digits: the country code goes in front
      {"5585999990000", "5585999990000"},  // 13: as it is
      {"5585999999", "5585999999"},        // 10 beginning with 55: as it is
      {"(85) 9999", "55(85) 9999"},        // nothing is cleaned
  };
  for (const auto& [dado, enviado] : casos) EXPECT_EQ(NumeroDoWhatsApp(dado), enviado) << dado;

  auto r = SendByEmail(*nuvem_, testing::Ctx(),
                       Requisicao(R"({"pedidoId":"p1","whatsappNumero":"85999990000",)"
                                  R"("whatsappIntegrationId":"z1"})"));
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(mensagens_->whatsapps.size(), 1u);
  EXPECT_EQ(mensagens_->whatsapps[0].para, "5585999990000");
  EXPECT_EQ(mensagens_->whatsapps[0].integracaoId, "z1");
  // The message went out through account "z1", so no text is handed back for the caller to send.
  EXPECT_EQ(r->whatsapp_web_message(), "");
  const auto doc = Le("p1");
  ASSERT_EQ(doc.events_size(), 1);
  EXPECT_EQ(doc.events(0).type(), ::pedido::PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER);
  EXPECT_EQ(doc.events(0).description(), "Enviado ao cliente por WhatsApp (5585999990000)");
  // Compared as whole text, which fixes the order of the keys and the empty "tipo" of a document
  // send. The user comes from the test context, not from the request.
  EXPECT_EQ(doc.events(0).details(),
            R"({"canal":"whatsapp","destino":"5585999990000","integracaoId":"z1",)"
            R"("mensagemId":"msg-zap-1","userId":"SYSTEM","userName":"Sistema","tipo":""})");
}

TEST_F(Envio, TheDocumentItselfAndNotices) {
  // A quote by e-mail: its own template, the PDF named for a quote, the
  // template's integration, the shortened public link.
  auto q = SendByEmail(*nuvem_, testing::Ctx(),
                       Requisicao(R"({"pedidoId":"o1","destEmail":"j@x.com"})"));
  ASSERT_TRUE(q.ok()) << q.status();
  EXPECT_EQ(q->result(), "ok");
  EXPECT_EQ(q->public_download_link(), "https://cur.to/36");
  ASSERT_EQ(mensagens_->emails.size(), 1u);
  const EmailDoEnvio& e = mensagens_->emails[0];
  // The request gave no type, so the quote key comes from the document's "orc" alone.
  EXPECT_EQ(modelos_->chaves, std::vector<std::string>{"vendas.orcamento.envio"});
  ASSERT_EQ(e.anexos.size(), 1u);
  EXPECT_EQ(e.anexos[0].nome, "orcamento.pdf");
  EXPECT_EQ(e.anexos[0].formato, "application/pdf");
  EXPECT_EQ(e.anexos[0].dados, "%PDF Pedido dados de o1");
  EXPECT_EQ(e.anexos[0].tamanho, static_cast<int64_t>(e.anexos[0].dados.size()));
  EXPECT_EQ(e.para, "j@x.com");
  EXPECT_EQ(e.paraNome, "JOSE");
  // No account was given in the request, so the template's is used; the notice below gives "e9"
  // and gets that one.
  EXPECT_EQ(e.integracaoId, "integ-do-modelo");
  EXPECT_EQ(e.conteudo, "email: https://cur.to/36");

  // A notice: the tracking link (the full one when shortening fails), no
  // attachment, the given integration; WhatsApp without an integration
  // hands the text back and is recorded all the same.
  links_->falha_do_encurtador = absl::UnavailableError("fora");
  auto n = SendByEmail(
      *nuvem_, testing::Ctx(),
      Requisicao(R"({"pedidoId":"p2","destEmail":"a@b.com","emailIntegrationId":"e9",)"
                 R"("whatsappNumero":"5585988887777","eventType":"vendas.pedido.novo_prazo"})"));
  ASSERT_TRUE(n.ok()) << n.status();
  // The "1" is the organisation id of the test context, which SendByEmail passes to
  // Acompanhamento.
  const std::string acompanhamento = "https://loja.test/pedidos/acompanhamento/1-p2";
  EXPECT_EQ(n->public_download_link(), acompanhamento);
  EXPECT_EQ(n->whatsapp_web_message(), "whatsapp: " + acompanhamento);
  ASSERT_EQ(mensagens_->emails.size(), 2u);
  EXPECT_TRUE(mensagens_->emails[1].anexos.empty());
  EXPECT_EQ(mensagens_->emails[1].integracaoId, "e9");
  // No WhatsApp account was given, so the client is not called for that channel, yet the event
  // below still exists.
  EXPECT_TRUE(mensagens_->whatsapps.empty());
  const auto doc = Le("p2");
  ASSERT_EQ(doc.events_size(), 2);
  // The e-mail is handled before WhatsApp, and the events keep that order.
  EXPECT_EQ(doc.events(0).description(),
            "Aviso de novo prazo enviado ao cliente por e-mail (a@b.com)");
  EXPECT_EQ(doc.events(1).description(),
            "Aviso de novo prazo enviado ao cliente por WhatsApp (5585988887777)");
  // Both ids are empty because no account sent the message and no message id came back.
  EXPECT_TRUE(absl::StrContains(doc.events(1).details(), R"("integracaoId":"","mensagemId":"")"))
      << doc.events(1).details();

  // No document link: nothing goes out.
  links_->falha_do_documento = absl::FailedPreconditionError(kSemEnderecoPublico);
  // Uses the document itself, since a notice asks for the tracking link and would not meet this
  // failure. The shortener's failure set above is still on but is not reached.
  auto sem = SendByEmail(*nuvem_, testing::Ctx(),
                         Requisicao(R"({"pedidoId":"p1","destEmail":"a@b.com"})"));
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sem.status().message(), "Erro ao gerar o link do documento");
  // Still the two e-mails from the earlier sends: the link is made before any channel starts.
  EXPECT_EQ(mensagens_->emails.size(), 2u);
}

// The e-mail succeeds and WhatsApp then fails, so the request ends in an error while the document
// still has to show the e-mail.
TEST_F(Envio, AChannelThatFailsKeepsTheOnesThatWentOut) {
  struct Caso {
    absl::Status falha;
    absl::StatusCode code;
    std::string message;
  };
  // One failure of the provider, which is reworded and turned into INTERNAL, and one refusal,
  // whose code and text must come through unchanged.
  const Caso casos[] = {
      {absl::UnavailableError("provedor fora do ar"), absl::StatusCode::kInternal,
       "Falha ao enviar WhatsApp do pedido: provedor fora do ar"},
      // A refusal of the message itself comes back as it is.
      {absl::InvalidArgumentError("número sem WhatsApp"), absl::StatusCode::kInvalidArgument,
       "número sem WhatsApp"},
  };
  // Counts across the cases because both write to p1: one event after the first round, two after
  // the second.
  int eventos = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.message);
    mensagens_->falha_do_whatsapp = c.falha;
    auto r =
        SendByEmail(*nuvem_, testing::Ctx(),
                    Requisicao(R"({"pedidoId":"p1","destEmail":"maria@loja.com",)"
                               R"("whatsappNumero":"85999990000","whatsappIntegrationId":"z1"})"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code);
    EXPECT_EQ(r.status().message(), c.message);
    const auto doc = Le("p1");
    // Exactly one more event per round, so the failed WhatsApp has left none. ASSERT stops here on
    // a wrong count, before the index below is used.
    ASSERT_EQ(doc.events_size(), ++eventos) << "the e-mail stays recorded";
    EXPECT_EQ(doc.events(eventos - 1).description(),
              "Enviado ao cliente por e-mail (maria@loja.com)");
  }
}

// The company's quote stages for the sending's follow-up.
class EtapasDoEnvio final : public EtapasClient {
 public:
  // Quote stages only; other types get an empty list. The stage coded "ENVIADO" has id "s1", the
  // value the cases below expect after a move.
  absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> List(
      const Context&, std::string_view tipo) override {
    std::vector<::acompanhamento::Acompanhamento> out;
    if (tipo != "QUOTE") return out;
    for (const auto& [id, code] : {std::pair<const char*, const char*>{"s0", "AGUARDANDO_ENVIO"},
                                   {"s1", "ENVIADO"},
                                   {"s2", "EM_NEGOCIACAO"}}) {
      auto& e = out.emplace_back();
      e.set_id(id);
      e.set_code(code);
      e.set_name(std::string("Etapa ") + code);
      e.set_type("QUOTE");
      e.set_active(true);
    }
    return out;
  }
};

// Calls the record step directly, without sending, to follow a quote's reminder, answer and stage
// from different starting points.
TEST_F(Envio, ASentQuoteWaitsForItsAnswer) {
  // No sending clients are given: recording needs only the store and the stages.
  auto comEtapas =
      Service::New({.PedidoServer = server_, .etapas = std::make_shared<EtapasDoEnvio>()});
  struct Caso {
    const char* doc;
    const char* etapaDepois;
    ::pedido::RespostaCliente respostaDepois;
  } casos[] = {
      // Waiting to be sent: it moves to "ENVIADO"; an open answer is cleared.
      {R"({"id":"q1","tipo":"orc","respostaCliente":"RESPOSTA_CLIENTE_AJUSTE",)"
       R"("acompanhamento":{"id":"s0","code":"AGUARDANDO_ENVIO"}})",
       "s1", ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED},
      // No stage at all: the same.
      {R"({"id":"q2","tipo":"orc"})", "s1", ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED},
      // Another stage stays; an approval stands.
      {R"({"id":"q3","tipo":"orc","respostaCliente":"RESPOSTA_CLIENTE_APROVADO",)"
       R"("acompanhamento":{"id":"s2","code":"EM_NEGOCIACAO"}})",
       "s2", ::pedido::RESPOSTA_CLIENTE_APROVADO},
  };
  for (const auto& c : casos) {
    Grava(c.doc);
    // The id is taken from the same JSON that was stored, so a case needs it written only once.
    const std::string id = testing::Doc(c.doc).id();
    RegistraEnvioAoCliente(*comEtapas, testing::Ctx(), id,
                           {{.canal = "email", .destino = "c@x.com"}});
    const auto doc = Le(id);
    SCOPED_TRACE(id);
    // The reminder is set in each case, even for the approved quote whose answer and stage stay as
    // they were.
    EXPECT_TRUE(doc.lembrete_cliente());
    EXPECT_EQ(doc.resposta_cliente(), c.respostaDepois);
    EXPECT_EQ(doc.acompanhamento().id(), c.etapaDepois);
    // Guards the index below; the exact count is checked after it, once it is known whether the
    // stage moved.
    ASSERT_GE(doc.events_size(), 1);
    EXPECT_EQ(doc.events(0).type(), ::pedido::PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER);
    EXPECT_EQ(doc.events(0).description(), "Enviado ao cliente por e-mail (c@x.com)");
    // The stage change has its own entry.
    const bool moveu = std::string(c.etapaDepois) == "s1";
    // No case starts at "s1", so ending there means a move: one event for the send and a second
    // for the stage. The quote at "s2" has the send alone.
    ASSERT_EQ(doc.events_size(), moveu ? 2 : 1);
    if (moveu) EXPECT_EQ(doc.events(1).type(), ::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED);
  }
  // An order only takes the entry.
  RegistraEnvioAoCliente(*comEtapas, testing::Ctx(), "p1", {{.canal = "sms", .destino = "85"}});
  // p1 is a "ped", so the quote branch is skipped: no reminder, no stage, just the one event, even
  // with a stage list at hand.
  const auto pedido = Le("p1");
  EXPECT_FALSE(pedido.lembrete_cliente());
  EXPECT_FALSE(pedido.has_acompanhamento());
  EXPECT_EQ(pedido.events_size(), 1);
}

}  // namespace
}  // namespace dv::pedido
