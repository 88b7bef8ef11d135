// The channels of a payment-link charge besides e-mail, over SQLite with
// stand-in messaging and people: the WhatsApp account (one text per number,
// an official account's template per document, the daily cap of plan
// sends), SMS (a charge per document and number, the short "Já paguei"
// link), WhatsApp Web, and the recipients of the contacts modes.
#include "apps/vendas/pedido/cobranca/cobranca_canais.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/app/enderecos.h"
#include "apps/message/modelos.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

using ::billingplan::DESTINATARIO_CONTATOS_COBRANCA;
using ::billingplan::DESTINATARIO_DOCUMENTO;
using ::billingplan::DESTINATARIO_TODOS_CONTATOS;
using ::billingplan::DESTINATARIO_UNSPECIFIED;

::person::Contact Contato(const std::string& email, const std::string& fone,
                          bool cobranca = false) {
  ::person::Contact c;
  c.set_email(email);
  c.set_phone(fone);
  c.set_receives_billing(cobranca);
  return c;
}

::pedido::Pedido Cliente(const std::string& email, const std::string& fone) {
  ::pedido::Pedido d;
  // The ids are fixed because nothing here is stored: the table passes the customer's register
  // explicitly, so only the e-mail and the phone of the document matter.
  d.set_id("p1");
  d.mutable_pessoa()->set_id("c1");
  d.mutable_pessoa()->set_email(email);
  d.mutable_pessoa()->set_telefone(fone);
  return d;
}

// Calls the recipient functions directly, without the fixture. The register holds ana twice, her
// address differing in spaces and case and her phone in punctuation, with only the second entry
// marked for billing. A marked but blank contact must yield neither an address nor a number.
TEST(ContatosDaCobranca, AddressesAndNumbersByRecipientMode) {
  ::person::Person pessoa;
  *pessoa.add_contacts() = Contato(" Ana@Loja.com ", "(85) 3222-1111");
  *pessoa.add_contacts() = Contato("ana@loja.com", "85 3222 1111", true);
  *pessoa.add_contacts() = Contato("", "", true);
  *pessoa.add_contacts() = Contato("bia@loja.com", "85988887777", true);
  struct Caso {
    const char* nome;
    ::pedido::Pedido doc;
    // Null means the customer has no register at all, which must give the same kind of answer as a
    // register without usable contacts.
    const ::person::Person* pessoa;
    ::billingplan::Destinatario modo;
    // The e-mail list is compared only when ModoContatos accepts the mode, so an empty list in the
    // other rows expects nothing.
    std::vector<std::string> emails, telefones;
  };
  // Numbers are reduced to digits and given the country prefix: "(85) 98765-4321" becomes
  // 85987654321 and then 5585987654321. A phone of " - " has no digits and counts as missing. In
  // the row of all contacts, the document's 558532221111 equals both of ana's numbers, so it
  // appears once, in first place, and bia's follows.
  const Caso casos[] = {
      {"documento: o telefone do documento sem pontuação, na forma do WhatsApp",
       Cliente("c@x.com", "(85) 98765-4321"),
       &pessoa,
       DESTINATARIO_DOCUMENTO,
       {},
       {"5585987654321"}},
      {"documento sem telefone: o primeiro contato com dígitos",
       Cliente("", " - "),
       &pessoa,
       DESTINATARIO_UNSPECIFIED,
       {},
       {"558532221111"}},
      {"documento sem telefone e sem cadastro: nenhum número",
       Cliente("", ""),
       nullptr,
       DESTINATARIO_DOCUMENTO,
       {},
       {}},
      {"todos os contatos: o do documento primeiro, repetidos uma vez",
       Cliente("c@x.com", "85 3222-1111"),
       &pessoa,
       DESTINATARIO_TODOS_CONTATOS,
       {"c@x.com", "ana@loja.com", "bia@loja.com"},
       {"558532221111", "5585988887777"}},
      {"contatos de cobrança: só os marcados",
       Cliente("c@x.com", "85999990000"),
       &pessoa,
       DESTINATARIO_CONTATOS_COBRANCA,
       {"ana@loja.com", "bia@loja.com"},
       {"558532221111", "5585988887777"}},
      {"contatos de cobrança sem cadastro: ninguém",
       Cliente("c@x.com", "85999990000"),
       nullptr,
       DESTINATARIO_CONTATOS_COBRANCA,
       {},
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Outside the contacts modes the address does not come from ContatosDoPlano, so there is
    // nothing to compare here.
    if (ModoContatos(c.modo)) {
      EXPECT_EQ(EmailsDosContatos(ContatosDoPlano(c.doc, c.pessoa, c.modo)), c.emails);
    }
    EXPECT_EQ(TelefonesDaCobranca(c.doc, c.pessoa, c.modo), c.telefones);
  }
  // The second argument names what is missing and the mode picks the sentence: any contact would
  // do in one, while the other needs a contact marked for billing.
  EXPECT_EQ(MotivoSemContato(DESTINATARIO_TODOS_CONTATOS, "telefone"),
            "Cliente sem telefone cadastrado");
  EXPECT_EQ(MotivoSemContato(DESTINATARIO_CONTATOS_COBRANCA, "e-mail"),
            "Cliente sem contato com e-mail marcado para receber cobrança");
}

// The order decides who is billed first when a run cannot reach everybody, so both keys and the
// treatment of ties are pinned.
TEST(OrdenaPorEspera, NeverBilledFirstThenTheEarlierReference) {
  auto doc = [](const std::string& id, int64_t ultima, int64_t registro) {
    ::pedido::Pedido d;
    d.set_id(id);
    // Zero leaves the field unset instead of storing the epoch, so "never billed" and "no
    // registration date" are really absent values.
    if (ultima > 0) {
      types::SetTimestamp(absl::FromUnixSeconds(ultima),
                          d.mutable_billing()->mutable_last_billing_date());
    }
    if (registro > 0) {
      types::SetTimestamp(absl::FromUnixSeconds(registro), d.mutable_datahoraregistro());
    }
    return d;
  };
  // Among the never billed, the missing date comes first, then 100, then 900. The billed follow by
  // last billing, 1000 before 2000, although the one at 1000 was registered later (50 against 10).
  // The two documents with equal keys must keep their input order.
  std::vector<::pedido::Pedido> docs = {
      doc("cobrado-ontem", 2000, 10), doc("novo-recente", 0, 900),
      doc("novo-antigo", 0, 100),     doc("cobrado-antes", 1000, 50),
      doc("novo-sem-data", 0, 0),     doc("cobrado-ontem-2", 2000, 10)};
  OrdenaPorEspera(docs);
  std::vector<std::string> ids;
  for (const auto& d : docs) ids.push_back(d.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"novo-sem-data", "novo-antigo", "novo-recente",
                                           "cobrado-antes", "cobrado-ontem", "cobrado-ontem-2"}));
}

TEST(LinkCurto, TheLongLinkWhenShorteningFails) {
  const Context ctx = testing::Ctx();
  const Encurtador curto = [](const Context&, const std::string& l) {
    return absl::StatusOr<std::string>("https://c.to/" + std::to_string(l.size()));
  };
  const Encurtador falha = [](const Context&, const std::string&) {
    return absl::StatusOr<std::string>(absl::UnavailableError("fora do ar"));
  };
  // An OK status with an empty text is a second way to fail; taken at face value it would leave
  // the message without a link.
  const Encurtador vazio = [](const Context&, const std::string&) {
    return absl::StatusOr<std::string>("");
  };
  const std::string longo = "https://app.loja/1/cobranca/b1";
  EXPECT_EQ(LinkCurto(ctx, curto, longo), "https://c.to/30");
  EXPECT_EQ(LinkCurto(ctx, curto, ""), "");
  EXPECT_EQ(LinkCurto(ctx, falha, longo), longo);
  EXPECT_EQ(LinkCurto(ctx, vazio, longo), longo);
  // A missing shortener is allowed and means the long link is used.
  EXPECT_EQ(LinkCurto(ctx, nullptr, longo), longo);
}

// The messaging stand-in with SMS, a queue and a daily counter.
struct Mensagens : testing::MensagensGravadas {
  std::vector<SmsDoEnvio> smss;
  // The default status is OK, so SMS succeed until a test sets an error here.
  absl::Status falha_do_sms;
  bool enfileira = false;              // queued messages answer as such
  int64_t enviadas_antes = 0;          // today's count before this test's
  std::vector<std::string> contagens;  // accounts whose count was read
  absl::StatusOr<std::string> SendSms(const Context&, const SmsDoEnvio& s) override {
    // A refused SMS returns before being stored, so smss holds just the accepted ones and the ids
    // count from msg-sms-1 without gaps.
    if (!falha_do_sms.ok()) return falha_do_sms;
    smss.push_back(s);
    return "msg-sms-" + std::to_string(smss.size());
  }
  absl::StatusOr<WhatsAppEnviado> SendWhatsAppNaFila(const Context& ctx,
                                                     const WhatsAppDoEnvio& w) override {
    // Going through SendWhatsApp keeps both ways of sending in the same whatsapps list, with the
    // same ids and the same injected failure.
    auto id = SendWhatsApp(ctx, w);
    if (!id.ok()) return id.status();
    // The answer says queued only if the test turned the queue on and the message itself asked for
    // it; a message sent straight out never reports it.
    return WhatsAppEnviado{*id, enfileira && w.fila};
  }
  int64_t EnviadasHojeNoWhatsApp(const Context&, const std::string& conta) override {
    // Logging each read lets the cap test tell how often the count was consulted, not only what
    // came of it.
    contagens.push_back(conta);
    // The count grows as this test sends, so a cap can be reached in the middle of a run: starting
    // from 298, two messages bring it to 300.
    return enviadas_antes + static_cast<int64_t>(whatsapps.size());
  }
};

// In-memory customer register. It can fail on demand and counts its reads, so a test can also
// prove that the register was not consulted.
struct Pessoas : PersonClient {
  std::map<std::string, ::person::Person> cadastro;
  absl::Status falha;
  int leituras = 0;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    // Counted before the failure check, so a read that fails still shows up.
    ++leituras;
    if (!falha.ok()) return falha;
    ::person::ListResponse out;
    for (const auto& id : req.ids()) {
      // Unknown ids are left out of the answer without an error, as for customer c9, who is never
      // registered and must be treated as having no contacts.
      if (auto it = cadastro.find(id); it != cadastro.end()) *out.add_person_list() = it->second;
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::NotFoundError("não usado");
  }
};

// Runs the charge against a real document server over SQLite, with messaging, register, shortener
// and record keeping replaced by observable doubles. A test stores documents with Doc, sends with
// Envia, and then looks at three places: the answer, the messages in mensagens_ and the billing
// records in registros_. Contagem adds what was persisted on the document.
class CanaisDaCobrancaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    pessoas_ = std::make_shared<Pessoas>();
    config::ConfigModel cfg;
    // The public address has to be set before EnderecosPublicos is built from cfg, as it is the
    // host of the links made for the customer.
    cfg.SetText("frontendHost", "https://app.loja");
    servico_ = Service::New({.PedidoServer = server_,
                             .personClient = pessoas_,
                             .enderecos = std::make_shared<const app::EnderecosPublicos>(cfg),
                             .tokenInterno = testing::Token()});
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    modelos_ = *std::move(modelos);
    mensagens_ = std::make_shared<Mensagens>();
    // Each account is its id, whether it is official, its display name and its own daily limit;
    // zero means that it sets none. The name is what the billing records must repeat.
    mensagens_->contas = {{"wa-texto", false, "WhatsApp da loja", 0},
                          {"wa-oficial", true, "Oficial da loja", 0}};
    DependenciasDaCobranca d;
    d.modelos = modelos_;
    d.mensagens = mensagens_;
    // The lock is needed because records may be written from the worker that sends. Tests read the
    // list after EnviaLinkDePagamento has returned.
    d.registra = [this](const Context&, const ::billing::Billing& b) {
      std::lock_guard lock(mu_);
      registros_.push_back(b);
      return absl::OkStatus();
    };
    d.encurta = [](const Context&, const std::string& link) {
      return absl::StatusOr<std::string>("https://c.to/" + link.substr(link.rfind('/') + 1));
    };
    d.novoId = [this] { return "id" + std::to_string(++ids_); };
    cobranca_ = std::make_unique<Cobranca>(d, servico_);
  }
  void TearDown() override {
    // The callbacks capture this and use mu_, registros_ and ids_, which are declared after
    // cobranca_ and would therefore be destroyed before it. Releasing the charge here keeps those
    // members alive for as long as a callback can run.
    cobranca_.reset();
    servico_.reset();
  }

  Context Ctx() const {
    ::org::Org org;
    org.set_id("1");
    org.set_name("Loja Zadar");
    // The token is the one given to the service as tokenInterno, so calls made with this context
    // are recognised as internal ones.
    return models::SetInternalRequest(models::SetOrgInContext(testing::Ctx(), &org),
                                      testing::Token());
  }
  // A pending, stored document with its payment link, of customer cliente.
  ::pedido::Pedido Doc(const std::string& id, const std::string& cliente,
                       const std::string& telefone, const std::string& email = "") {
    ::pedido::Pedido d;
    d.set_id(id);
    d.set_tipo("ped");
    // The counter gives every document of a test its own number, starting at 100.
    d.set_numero(static_cast<int32_t>(100 + docs_++));
    d.set_situacao("PENDENTE");
    d.set_valortotal(80);
    d.mutable_transactions_online()->set_checkout_url("https://pague.example/" + id);
    auto* p = d.mutable_pessoa();
    p->set_id(cliente);
    p->set_nome("Cliente " + cliente);
    p->set_telefone(telefone);
    p->set_email(email);
    // EXPECT instead of ASSERT, because an ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(banco_.store->Create(testing::Ctx(), d).ok()) << id;
    return d;
  }
  // Sends through the public entry point. The channel goes in exactly as written, so tests can use
  // spaces and capitals, while the account lands in the SMS or the WhatsApp field according to the
  // channel's name. An origin left at its default stands for a manual send.
  absl::StatusOr<::pedido::SendPaymentLinkResponse> Envia(const std::vector<::pedido::Pedido>& docs,
                                                          const std::string& canal,
                                                          const std::string& conta,
                                                          OrigemDisparo origem = {}) {
    ::pedido::SendPaymentLinkRequest req;
    for (const auto& d : docs) *req.add_pedidos() = d;
    req.set_channel(canal);
    if (absl::StrContains(absl::AsciiStrToLower(canal), "sms")) {
      req.set_sms_integration_id(conta);
    } else {
      req.set_whatsapp_integration_id(conta);
    }
    return cobranca_->EnviaLinkDePagamento(Ctx(), req, true, std::move(origem));
  }
  std::vector<std::string> Ids(const ::pedido::SendPaymentLinkResponse& r) const {
    std::vector<std::string> out;
    for (const auto& p : r.pedidos()) out.push_back(p.id());
    return out;
  }
  // Reads the document back from the store, so it proves that the counter was saved and not merely
  // returned. A document that cannot be read gives -1, which no expected count can match.
  int Contagem(const std::string& id) {
    auto r = banco_.store->Get(testing::Ctx(), id);
    return r.ok() && *r ? static_cast<const ::pedido::Pedido&>(**r).billing().billings_count() : -1;
  }
  // A company template of the official channel approved under conta.
  void ModeloOficial(const std::string& id, const std::string& conta) {
    auto guardados =
        dao::sqlitejson::NewSQLDataBase(banco_.db, msgtemplate::kColecaoDeModelos,
                                        msgtemplate::tplpb::MessageTemplate::default_instance());
    msgtemplate::tplpb::MessageTemplate t;
    // The approved copy names its account and takes two body parameters, which is why a send with
    // this template must carry exactly two.
    const nlohmann::json oficial = {{"integrationId", conta},
                                    {"name", "cobranca_loja"},
                                    {"language", "pt_BR"},
                                    {"status", "APPROVED"},
                                    {"bodyParams", {"{{ .ClienteNome }}", "{{ .Resumo }}"}}};
    // The account is written both in the template's configuration and in its approved copy, so the
    // template belongs to conta alone. It is saved directly in the collection, without going
    // through the template service.
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(
                    nlohmann::json{{"id", id},
                                   {"eventType", mensagens::kCobrancaLinkPagamento},
                                   {"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
                                   {"name", "Cobrança " + id},
                                   {"content", "Olá {{ .ClienteNome }}"},
                                   {"whatsappOfficial",
                                    {{"integrationId", conta},
                                     {"name", "cobranca_loja"},
                                     {"language", "pt_BR"},
                                     {"category", "UTILITY"},
                                     {"approved", oficial}}}}
                        .dump(),
                    &t)
                    .ok());
    ASSERT_TRUE(guardados->Create(Ctx(), t).ok()) << id;
  }

  // Declared first so that it is destroyed last, after the server and the services that work on
  // its store.
  testing::BancoDePedidos banco_{"cobranca_canais"};
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<Pessoas> pessoas_;
  std::shared_ptr<Service> servico_;
  std::shared_ptr<msgtemplate::Service> modelos_;
  std::shared_ptr<Mensagens> mensagens_;
  std::unique_ptr<Cobranca> cobranca_;
  std::mutex mu_;
  std::vector<::billing::Billing> registros_;
  int ids_ = 0, docs_ = 0;
};

// The same two documents go out through both kinds of account. Free text can gather every document
// of a number in one message, while an approved template has a fixed shape and needs one message
// per document.
TEST_F(CanaisDaCobrancaTest, WhatsAppAccountSendsOneTextPerNumberOrATemplatePerDocument) {
  const auto a = Doc("a", "c1", "(85) 98888-7777");
  const auto b = Doc("b", "c2", "85988887777");  // the same number, written otherwise
  // Stored before the first send too, to show that the other provider's account does not pick up
  // the official template.
  ModeloOficial("of-loja", "wa-oficial");

  // Another provider: one text bills both documents.
  auto r = Envia({a, b}, " WhatsApp ", "wa-texto");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"a", "b"}));
  // This list is only for messages the user sends by hand in WhatsApp Web; with an account chosen
  // it stays empty.
  EXPECT_TRUE(r->whatsapp_web().empty());
  ASSERT_EQ(mensagens_->whatsapps.size(), 1u);
  const auto& texto = mensagens_->whatsapps[0];
  EXPECT_EQ(texto.para, "5585988887777");
  EXPECT_EQ(texto.integracaoId, "wa-texto");
  EXPECT_TRUE(texto.cobranca);
  EXPECT_FALSE(texto.fila);  // one number of a manual send: straight out
  EXPECT_TRUE(texto.oficial.nome.empty());
  EXPECT_TRUE(absl::StrContains(texto.conteudo, "https://pague.example/a")) << texto.conteudo;
  EXPECT_TRUE(absl::StrContains(texto.conteudo, "https://pague.example/b")) << texto.conteudo;
  // One message still leaves one record per document. Both carry the same message id, msg-zap-1,
  // so a delivery update can reach the two, but each has an id of its own.
  ASSERT_EQ(registros_.size(), 2u);
  for (const auto& reg : registros_) {
    EXPECT_EQ(reg.channel(), ::billing::BILLING_CHANNEL_WHATSAPP);
    EXPECT_EQ(reg.status(), ::billing::BILLING_STATUS_SENT);
    EXPECT_EQ(reg.message_id(), "msg-zap-1");
    EXPECT_EQ(reg.integration_id(), "wa-texto");
    EXPECT_EQ(reg.integration_name(), "WhatsApp da loja");
    EXPECT_FALSE(reg.id().empty());
  }
  EXPECT_NE(registros_[0].id(), registros_[1].id());
  // Document mode: the contact keeps the customer's phone from the document.
  EXPECT_EQ(registros_[0].contact().phone(), "(85) 98888-7777");
  EXPECT_EQ(Contagem("a"), 1);
  EXPECT_EQ(Contagem("b"), 1);

  // The official account: the approved template, one message per document.
  registros_.clear();
  r = Envia({a, b}, "whatsapp", "wa-oficial");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(mensagens_->whatsapps.size(), 3u);
  // Starts at 1 because index 0 is still the text of the first send: the list was not cleared. The
  // content is empty since the template name and its parameters replace it.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(mensagens_->whatsapps[i].oficial.nome, "cobranca_loja");
    EXPECT_EQ(mensagens_->whatsapps[i].oficial.parametros.size(), 2u);
    EXPECT_TRUE(mensagens_->whatsapps[i].conteudo.empty());
  }
  ASSERT_EQ(registros_.size(), 2u);
  // Each record points to its own message, in the order of the documents.
  EXPECT_EQ(registros_[0].message_id(), "msg-zap-2");
  EXPECT_EQ(registros_[1].message_id(), "msg-zap-3");
}

// Separates two kinds of failure. A problem with the account refuses the whole call, and only a
// plan leaves records of it; a problem with one customer or one message keeps the call OK and
// shows in the records and in the absence from the answer.
TEST_F(CanaisDaCobrancaTest, WhatsAppAccountRefusalsAndTheirRecords) {
  const auto a = Doc("a", "c1", "85988887777");
  const auto sem = Doc("sem", "c9", "");
  // Approved under an account other than wa-oficial, so the template exists but cannot be used by
  // the account that is sending.
  ModeloOficial("of-matriz", "wa-matriz");
  OrigemDisparo plano;
  // A plan id is what makes a send automatic; without it the same request counts as manual.
  plano.PlanoId = "pl1";
  struct Caso {
    const char* nome;
    std::string conta;
    OrigemDisparo origem;
    absl::StatusCode codigo;
    std::string texto;
    size_t registros;  // all FAILED with the text
  };
  const std::string nao_criado =
      "A conta oficial do WhatsApp só envia modelo aprovado pela Meta. O modelo 'Cobrança "
      "of-matriz' de cobrança não foi criado nesta conta: crie e envie para aprovação em Modelos "
      "de Mensagem";
  // A manual send gets the error on the spot, so nothing is recorded; a plan has nobody waiting
  // for the answer, so every document gets the reason. The plan rows expect two records with the
  // account's text even though one document has no phone, because the account is checked before
  // the phones.
  const Caso casos[] = {
      {"conta que não existe mais, envio manual: nenhum registro",
       "wa-sumiu",
       {},
       absl::StatusCode::kFailedPrecondition,
       "a conta de envio wa-sumiu não existe mais",
       0},
      {"conta que não existe mais, plano: um registro por documento", "wa-sumiu", plano,
       absl::StatusCode::kFailedPrecondition, "a conta de envio wa-sumiu não existe mais", 2},
      {"modelo aprovado em outra conta, envio manual",
       "wa-oficial",
       {},
       absl::StatusCode::kFailedPrecondition,
       nao_criado,
       0},
      {"modelo aprovado em outra conta, plano", "wa-oficial", plano,
       absl::StatusCode::kFailedPrecondition, nao_criado, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    registros_.clear();
    auto r = Envia({a, sem}, "whatsapp", c.conta, c.origem);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    EXPECT_EQ(r.status().message(), c.texto);
    EXPECT_TRUE(mensagens_->whatsapps.empty());
    ASSERT_EQ(registros_.size(), c.registros);
    for (const auto& reg : registros_) {
      EXPECT_EQ(reg.status(), ::billing::BILLING_STATUS_FAILED);
      EXPECT_EQ(reg.channel(), ::billing::BILLING_CHANNEL_WHATSAPP);
      ASSERT_EQ(reg.history_size(), 1);
      EXPECT_EQ(reg.history(0).description(), "Falha no envio: " + c.texto);
    }
  }

  // A customer without a number: recorded for a plan, the others sent; a
  // failed message leaves FAILED records and is missing from the answer.
  registros_.clear();
  auto r = Envia({a, sem}, "whatsapp", "wa-texto", plano);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Ids(*r), std::vector<std::string>{"a"});
  ASSERT_EQ(registros_.size(), 2u);
  // The document without a number is recorded before the worker sends.
  EXPECT_EQ(registros_[0].origin_id(), "sem");
  ASSERT_EQ(registros_[0].history_size(), 1);
  EXPECT_EQ(registros_[0].history(0).description(),
            "Falha no envio: Cliente sem telefone cadastrado");
  EXPECT_EQ(registros_[1].origin_id(), "a");
  EXPECT_EQ(registros_[1].status(), ::billing::BILLING_STATUS_SENT);
  EXPECT_EQ(registros_[1].trigger(), ::billing::BILLING_TRIGGER_AUTOMATIC);
  EXPECT_TRUE(mensagens_->whatsapps[0].fila);  // plan sends go through the queue

  registros_.clear();
  // A manual send whose message fails is recorded, unlike one refused because of its account: the
  // attempt was really made. The call stays OK with no documents in the answer.
  mensagens_->falha_do_whatsapp = absl::FailedPreconditionError("número inválido");
  r = Envia({a}, "whatsapp", "wa-texto");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->pedidos().empty());
  ASSERT_EQ(registros_.size(), 1u);
  EXPECT_EQ(registros_[0].status(), ::billing::BILLING_STATUS_FAILED);
  ASSERT_EQ(registros_[0].history_size(), 1);
  EXPECT_EQ(registros_[0].history(0).description(), "Falha no envio: número inválido");
}

// The cap stops a plan quietly: the call succeeds, and the documents beyond it get neither a
// message nor a record.
TEST_F(CanaisDaCobrancaTest, PlanSendsStopAtTheAccountsDailyCap) {
  std::vector<::pedido::Pedido> docs;
  for (int i = 0; i < 3; ++i) {
    // Each document has its own customer and number, 85988880000 to 85988880002, so documents,
    // messages and records can be compared by a single count.
    docs.push_back(Doc(absl::StrCat("d", i), absl::StrCat("c", i), absl::StrCat("8598888000", i)));
  }
  OrigemDisparo plano;
  plano.PlanoId = "pl1";
  struct Caso {
    const char* nome;
    OrigemDisparo origem;
    // limite is the account's own cap, where 0 falls back to 300, and antes is what the account
    // had already sent today.
    int64_t limite, antes;
    bool enfileira;
    size_t enviadas;
    ::billing::BillingStatus status;
  };
  // With 298 sent, the count reads 298, 299 and then 300, so two go out and the third stops. With
  // a cap of 5 and 4 sent, one goes out. A count already at 300 stops at the first read. The
  // manual send ignores 5000 because the cap applies to plans only.
  const Caso casos[] = {
      {"sem limite na conta: 300; dois antes do teto", plano, 0, 298, false, 2,
       ::billing::BILLING_STATUS_SENT},
      {"limite da conta", plano, 5, 4, false, 1, ::billing::BILLING_STATUS_SENT},
      {"teto já atingido: nada enviado nem registrado", plano, 0, 300, false, 0,
       ::billing::BILLING_STATUS_SENT},
      {"na fila do provedor: PENDING", plano, 0, 0, true, 3, ::billing::BILLING_STATUS_PENDING},
      {"envio manual não tem teto", {}, 0, 5000, false, 3, ::billing::BILLING_STATUS_SENT},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    registros_.clear();
    // The list must be emptied for each row because its size is part of today's count; leftovers
    // would bring the cap closer.
    mensagens_->whatsapps.clear();
    mensagens_->contagens.clear();
    mensagens_->contas = {{"wa-texto", false, "WhatsApp da loja", c.limite}};
    mensagens_->enviadas_antes = c.antes;
    mensagens_->enfileira = c.enfileira;
    auto r = Envia(docs, "whatsapp", "wa-texto", c.origem);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(static_cast<size_t>(r->pedidos_size()), c.enviadas);
    EXPECT_EQ(mensagens_->whatsapps.size(), c.enviadas);
    ASSERT_EQ(registros_.size(), c.enviadas);
    for (const auto& reg : registros_) EXPECT_EQ(reg.status(), c.status);
    // A manual send must not even ask for the count.
    if (c.origem.PlanoId.empty()) {
      EXPECT_TRUE(mensagens_->contagens.empty());
    } else {
      // Read again before each number.
      EXPECT_EQ(mensagens_->contagens.size(), std::min<size_t>(c.enviadas + 1, docs.size()));
    }
  }
}

// Unlike WhatsApp texts, SMS are not grouped: every pair of document and number is a charge of its
// own, with its own record, id and link. The table then covers the sends from which no SMS may
// leave.
TEST_F(CanaisDaCobrancaTest, SmsGoesOncePerDocumentAndNumberWithTheShortLink) {
  ::person::Person p;
  p.set_id("c1");
  p.set_name("Ana");
  *p.add_contacts() = Contato("", "85 98888-1111");
  *p.add_contacts() = Contato("", "85988882222");
  // The document has no phone, so both numbers must come from this register. Customer c9 is
  // deliberately left out of it.
  pessoas_->cadastro["c1"] = p;
  const auto a = Doc("a", "c1", "");
  const auto sem = Doc("sem", "c9", "");

  OrigemDisparo contatos;
  // Without a plan id this is still a manual send, which shows that the contacts modes do not
  // depend on a plan.
  contatos.Destinatario = DESTINATARIO_TODOS_CONTATOS;
  auto r = Envia({a}, "sms", "sms-1", contatos);
  ASSERT_TRUE(r.ok()) << r.status();
  // The answer repeats the document's id once for each SMS that went out.
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"a", "a"}));
  ASSERT_EQ(mensagens_->smss.size(), 2u);
  EXPECT_EQ(mensagens_->smss[0].para, "5585988881111");
  EXPECT_EQ(mensagens_->smss[1].para, "5585988882222");
  EXPECT_EQ(mensagens_->smss[0].integracaoId, "sms-1");
  EXPECT_TRUE(mensagens_->smss[0].cobranca);
  ASSERT_EQ(registros_.size(), 2u);
  EXPECT_NE(registros_[0].id(), registros_[1].id());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(registros_[i].channel(), ::billing::BILLING_CHANNEL_SMS);
    EXPECT_EQ(registros_[i].message_id(), absl::StrCat("msg-sms-", i + 1));
    // Contacts mode: the number messaged.
    EXPECT_EQ(registros_[i].contact().phone(), mensagens_->smss[i].para);
    // The "Já paguei" page of this SMS's own charge, shortened.
    EXPECT_TRUE(
        absl::StrContains(mensagens_->smss[i].conteudo, "https://c.to/" + registros_[i].id()))
        << mensagens_->smss[i].conteudo;
  }
  EXPECT_EQ(Contagem("a"), 2);  // no run set: each success counts

  struct Caso {
    const char* nome;
    std::vector<::pedido::Pedido> docs;
    std::string conta;
    OrigemDisparo origem;
    // The error the register returns for this row; an empty status lets it answer.
    absl::Status pessoas;
    absl::StatusCode codigo;
    std::string texto;
    size_t registros;
  };
  OrigemDisparo plano;
  plano.PlanoId = "pl1";
  // An account of blanks counts as none. The same document without a phone is an error for a
  // manual send, while a plan answers OK and keeps a FAILED record. A register that cannot be read
  // stops the call before any record, since who should be billed is unknown.
  const Caso casos[] = {
      {"sem conta",
       {a},
       "  ",
       {},
       {},
       absl::StatusCode::kInvalidArgument,
       "Escolha a conta de SMS que envia a cobrança",
       0},
      {"ninguém com telefone, manual",
       {sem},
       "sms-1",
       {},
       {},
       absl::StatusCode::kFailedPrecondition,
       "Nenhum cliente da cobrança tem telefone cadastrado para o SMS",
       0},
      {"ninguém com telefone, plano: o registro da falha",
       {sem},
       "sms-1",
       plano,
       {},
       absl::StatusCode::kOk,
       "",
       1},
      {"cadastro fora do ar",
       {a},
       "sms-1",
       {},
       absl::UnavailableError("sem rede"),
       absl::StatusCode::kInternal,
       "falha ao buscar os clientes da cobrança: sem rede",
       0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    registros_.clear();
    mensagens_->smss.clear();
    // Set in every row, so the failure of one does not leak into the next.
    pessoas_->falha = c.pessoas;
    auto r = Envia(c.docs, "SMS", c.conta, c.origem);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) {
      EXPECT_EQ(r.status().message(), c.texto);
    }
    EXPECT_TRUE(mensagens_->smss.empty());
    ASSERT_EQ(registros_.size(), c.registros);
    for (const auto& reg : registros_) {
      EXPECT_EQ(reg.status(), ::billing::BILLING_STATUS_FAILED);
      ASSERT_EQ(reg.history_size(), 1);
      EXPECT_EQ(reg.history(0).description(), "Falha no envio: Cliente sem telefone cadastrado");
    }
  }
}

// With WhatsApp Web the program sends nothing itself: it returns the texts for the user to send
// and records the documents as billed at that moment.
TEST_F(CanaisDaCobrancaTest, WhatsAppWebHandsOneTextPerNumberAndRecordsEveryDocument) {
  const auto a = Doc("a", "c1", "(85) 98888-7777");
  const auto b = Doc("b", "c2", "85988887777");
  const auto c = Doc("c", "c3", "85911112222");
  const auto sem = Doc("sem", "c4", "");
  // A WhatsApp channel with an empty account is what selects WhatsApp Web.
  auto r = Envia({a, b, c, sem}, " WhatsApp ", "");
  ASSERT_TRUE(r.ok()) << r.status();
  // Documents a and b share a number once punctuation is dropped, so three documents with phones
  // become two texts, and the first one carries b's link as well.
  ASSERT_EQ(r->whatsapp_web_size(), 2);
  EXPECT_EQ(r->whatsapp_web(0).numero(), "5585988887777");
  EXPECT_TRUE(absl::StrContains(r->whatsapp_web(0).mensagem(), "https://pague.example/b"));
  EXPECT_EQ(r->whatsapp_web(1).numero(), "5585911112222");
  EXPECT_TRUE(mensagens_->whatsapps.empty());
  // In document mode the register is not read here, even though one document has no phone.
  EXPECT_EQ(pessoas_->leituras, 0);
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"a", "b", "c"}));
  // The document without a phone is recorded first, as FAILED, followed by the three handed over.
  // It is a manual send, yet the failure is recorded because the others went ahead.
  ASSERT_EQ(registros_.size(), 4u);
  EXPECT_EQ(registros_[0].origin_id(), "sem");
  EXPECT_EQ(registros_[0].status(), ::billing::BILLING_STATUS_FAILED);
  ASSERT_EQ(registros_[0].history_size(), 1);
  EXPECT_EQ(registros_[0].history(0).description(),
            "Falha no envio: Cliente sem telefone cadastrado");
  for (const auto& reg : registros_) {
    EXPECT_EQ(reg.channel(), ::billing::BILLING_CHANNEL_WHATSAPP);
    // There is no message to track, so neither a charge id nor a message id is set, and the
    // integration name is the fixed one of WhatsApp Web.
    EXPECT_TRUE(reg.id().empty());
    EXPECT_TRUE(reg.message_id().empty());
    EXPECT_EQ(reg.integration_name(), kContaDoWhatsAppWeb);
  }
  EXPECT_EQ(registros_[1].status(), ::billing::BILLING_STATUS_SENT);
  EXPECT_EQ(Contagem("a"), 1);
  // A failed record does not raise the document's counter.
  EXPECT_EQ(Contagem("sem"), 0);
}

// Checks the addresses an e-mail plan reaches in each contacts mode, and that a customer left
// without any address is recorded as a failure instead of being skipped in silence.
TEST_F(CanaisDaCobrancaTest, EmailInContactsModes) {
  ::person::Person p;
  p.set_id("c1");
  p.set_name("Ana");
  *p.add_contacts() = Contato(" Ana@Loja.com ", "");
  *p.add_contacts() = Contato("ana@loja.com", "", true);
  // Both of ana's entries are the same address once trimmed and lowercased. Only the second is
  // marked, so the billing mode must still find her.
  pessoas_->cadastro["c1"] = p;
  ::person::Person sem_marcado;
  sem_marcado.set_id("c2");
  *sem_marcado.add_contacts() = Contato("bia@loja.com", "");
  pessoas_->cadastro["c2"] = sem_marcado;
  const auto a = Doc("a", "c1", "", "ana@loja.com");
  // This address is not among the contacts of c2, so the expected list shows whether the
  // document's own e-mail was used.
  const auto b = Doc("b", "c2", "", "bia@cliente.com");

  struct Caso {
    const char* nome;
    ::billingplan::Destinatario modo;
    absl::Status pessoas;
    absl::StatusCode codigo;
    std::vector<std::string> enderecos;
    std::string motivo_de_b;  // the failure record of b, empty: none
  };
  const Caso casos[] = {
      {"todos os contatos: um e-mail por endereço aparado e minúsculo",
       DESTINATARIO_TODOS_CONTATOS,
       {},
       absl::StatusCode::kOk,
       {"ana@loja.com", "bia@cliente.com", "bia@loja.com"},
       ""},
      {"contatos de cobrança: só os marcados",
       DESTINATARIO_CONTATOS_COBRANCA,
       {},
       absl::StatusCode::kOk,
       {"ana@loja.com"},
       "Falha no envio: Cliente sem contato com e-mail marcado para receber cobrança"},
      {"cadastro fora do ar em modo de contatos",
       DESTINATARIO_TODOS_CONTATOS,
       absl::UnavailableError("sem rede"),
       absl::StatusCode::kInternal,
       {},
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    registros_.clear();
    mensagens_->emails.clear();
    pessoas_->falha = c.pessoas;
    OrigemDisparo origem;
    origem.PlanoId = "pl1";
    origem.Destinatario = c.modo;
    // An empty channel means e-mail.
    auto r = Envia({a, b}, "", "", origem);
    ASSERT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) {
      EXPECT_EQ(r.status().message(),
                "falha ao buscar os contatos dos clientes da cobrança: sem rede");
    }
    std::vector<std::string> para;
    for (const auto& e : mensagens_->emails) para.push_back(e.para);
    EXPECT_EQ(para, c.enderecos);
    // The loop alone would pass with no failed record at all, so the flag also checks that one
    // exists exactly when the row expects it.
    bool achou = false;
    for (const auto& reg : registros_) {
      if (reg.status() != ::billing::BILLING_STATUS_FAILED) continue;
      achou = true;
      EXPECT_EQ(reg.origin_id(), "b");
      ASSERT_EQ(reg.history_size(), 1);
      EXPECT_EQ(reg.history(0).description(), c.motivo_de_b);
    }
    EXPECT_EQ(achou, !c.motivo_de_b.empty());
  }
}

}  // namespace
}  // namespace dv::pedido::cobranca
