// The attachments of a billing e-mail (bank slips downloaded whole, print
// layouts) and what a billing does before any channel (the contract notes
// started, the late charges added), the sends over a real SQLite store, the
// sales send types' system templates and a slip server on loopback.
#include "apps/vendas/pedido/cobranca/cobranca_anexos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/cobranca/cobranca.h"
#include "apps/vendas/pedido/cobranca/cobranca_notas.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "requests/client.h"
#include "requests/testing/test_server.h"

namespace dv::pedido::cobranca {
namespace {

using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

// Only the four leading bytes matter to the downloader, so this 15-byte text passes as a PDF.
const std::string kPdfPequeno = "%PDF-1.4 boleto";

// The slip server: each path its answer.
Answer Boletos(const SeenRequest& r) {
  if (r.target == "/ok") return {200, {{"Content-Type", "application/pdf"}}, kPdfPequeno};
  // One byte short of the signature, with status 200, so the refusal can come only from the body
  // check.
  if (r.target == "/tres") return {200, {}, "%PD"};
  if (r.target == "/html") return {200, {}, "<html>boleto</html>"};
  // Starts as a valid PDF and runs 2 MiB over the limit, so nothing but its size can refuse it.
  if (r.target == "/grande") return {200, {}, "%PDF" + std::string(12 * 1024 * 1024, 'x')};
  // The four signature bytes count too; taking them off the filler makes the body exactly the
  // limit, the largest one accepted.
  if (r.target == "/limite") return {200, {}, "%PDF" + std::string(kLimiteDoPdfDoBoleto - 4, 'x')};
  // Any other path lands here; the tests use "/nada" for it.
  return {404, {}, "não achei"};
}

std::shared_ptr<const requests::Client> Cliente() {
  return std::make_shared<const requests::Client>(
      requests::ClientOptions{.timeout = absl::Seconds(30)});
}

// Runs the real client against the loopback server. Each row fixes the status code, and then
// either the size on success or the exact message on failure.
TEST(BaixadorDoBoleto, TakesOnlyAWholePdfOfAtMostTenMegabytes) {
  TestServer servidor(Boletos);
  const BaixaPdfBoleto baixa = BaixadorDoBoleto(Cliente());
  struct Caso {
    std::string url;
    absl::StatusCode codigo;
    std::string erro;
    // Compared only when the download succeeds; the zeros in the failing rows are not read.
    size_t tamanho;
  };
  // "/limite" and "/grande" sit on either side of the size limit. The last two rows are refused on
  // the address alone, before a request is made, although the ftp address ends in a path the
  // server would answer.
  const Caso casos[] = {
      {servidor.Url("/ok"), absl::StatusCode::kOk, "", kPdfPequeno.size()},
      {servidor.Url("/limite"), absl::StatusCode::kOk, "", kLimiteDoPdfDoBoleto},
      {servidor.Url("/tres"), absl::StatusCode::kFailedPrecondition, kBoletoNaoEPdf, 0},
      {servidor.Url("/html"), absl::StatusCode::kFailedPrecondition, kBoletoNaoEPdf, 0},
      {servidor.Url("/nada"), absl::StatusCode::kUnavailable,
       "o banco respondeu 404 ao baixar o PDF", 0},
      // Never a cut file: the customer would get a corrupt slip.
      {servidor.Url("/grande"), absl::StatusCode::kFailedPrecondition, kPdfDoBoletoGrande, 0},
      {"", absl::StatusCode::kFailedPrecondition, kBancoSemPdf, 0},
      {"ftp://127.0.0.1/ok", absl::StatusCode::kFailedPrecondition, kBancoSemPdf, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto pdf = baixa(Context(), c.url);
    ASSERT_EQ(pdf.status().code(), c.codigo) << pdf.status();
    if (pdf.ok()) {
      EXPECT_EQ(pdf->size(), c.tamanho);
      EXPECT_EQ(pdf->substr(0, 4), "%PDF");
    } else {
      EXPECT_EQ(pdf.status().message(), c.erro);
    }
  }
}

// Answers the same three slip methods whatever the filter says, so the test sees what
// FormasDeBoleto drops by itself. The same double serves the whole-send fixture further down.
struct FormasDoTeste : PaymentMethodClient {
  absl::Status falha;
  std::vector<::PaymentMethod::ListPaymentMethodRequest> pedidos;
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    // Recorded before the failure check, so a refused call still shows up in pedidos.
    pedidos.push_back(req);
    if (!falha.ok()) return falha;
    ::PaymentMethod::ListPaymentMethodResponse r;
    auto* com = r.add_payment_method_list();
    com->set_id("f-boleto");
    com->set_tipo_pagamento("BOLETO");
    com->mutable_integration()->set_id("banco-1");
    // An integration that is present but has no id: checking has_integration() alone would wrongly
    // let this one through.
    auto* sem = r.add_payment_method_list();
    sem->set_id("f-sem-banco");
    sem->set_tipo_pagamento("BOLETO");
    sem->mutable_integration()->set_name("sem id");
    // No integration set at all, the other way a method can lack an issuer.
    auto* nenhuma = r.add_payment_method_list();
    nenhuma->set_id("f-manual");
    nenhuma->set_tipo_pagamento("BOLETO");
    return r;
  }
};

TEST(FormasDeBoleto, OnlySlipMethodsWithAnIssuer) {
  FormasDoTeste formas;
  auto ids = FormasDeBoleto(Context(), formas);
  ASSERT_TRUE(ids.ok()) << ids.status();
  EXPECT_EQ(*ids, std::set<std::string>{"f-boleto"});
  ASSERT_EQ(formas.pedidos.size(), 1u);
  const auto& f = formas.pedidos[0].filter();
  EXPECT_EQ(f.limit(), 1000);
  // Searching the printed filter checks that the field and its value were sent without tying the
  // test to the way the builder nests its conditions.
  EXPECT_NE(f.DebugString().find("tipoPagamento"), std::string::npos) << f.DebugString();
  EXPECT_NE(f.DebugString().find("BOLETO"), std::string::npos) << f.DebugString();

  // The wrapping must keep the original code and put its own text in front of the original
  // message.
  formas.falha = absl::UnavailableError("fora do ar");
  ids = FormasDeBoleto(Context(), formas);
  EXPECT_EQ(ids.status().code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(ids.status().message(), "erro ao listar as formas de pagamento de boleto: fora do ar");
}

// Overrides just GeraBoleto and returns the same url for any receivable; the recorded requests
// tell which document and method were asked for.
struct ReceberDoTeste : SemContasReceber {
  std::vector<::contas::GeraBoletoRequest> pedidos;
  std::string url;
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest& req) override {
    pedidos.push_back(req);
    ::contas::GeraBoletoResponse r;
    r.mutable_contas()->set_boleto_url(url);
    return r;
  }
};

::pedido::Pedido ComFormas(const std::string& id, int numero, const std::string& tipo,
                           std::vector<std::string> formas) {
  ::pedido::Pedido d;
  d.set_id(id);
  d.set_numero(numero);
  d.set_tipo(tipo);
  for (const auto& f : formas) {
    // The submessage is created by this call, so an empty formas leaves transactions_online unset
    // and exercises the has_transactions_online() check.
    d.mutable_transactions_online()->add_payment_methods()->set_payment_method_id(f);
  }
  return d;
}

// First checks which documents get a slip and who is asked for it, then makes the first document
// fail at each stage, and last drops the issuers altogether.
TEST(BoletosDaCobranca, OneSlipPerDocumentPaidBySlipAloneOrTheFirstFailure) {
  TestServer servidor(Boletos);
  auto receber = std::make_shared<ReceberDoTeste>();
  receber->url = servidor.Url("/ok");
  std::vector<::checkout::CheckoutBoletoRequest> checkouts;
  // The checkout callback captures this and falha_do_checkout by reference, so each failing row
  // below changes the answer by assigning them, without building fontes again.
  std::string caminho = "/ok";
  absl::Status falha_do_checkout;
  FontesDosBoletos fontes;
  fontes.receber = receber;
  fontes.checkout = [&](const Context& ctx, const ::checkout::CheckoutBoletoRequest& req)
      -> absl::StatusOr<::checkout::CheckoutBoletoResponse> {
    // The issuer is asked as an internal call.
    EXPECT_TRUE(models::IsInternalRequest(ctx, testing::Token()));
    checkouts.push_back(req);
    if (!falha_do_checkout.ok()) return falha_do_checkout;
    ::checkout::CheckoutBoletoResponse r;
    // With an empty caminho the response carries no url but is still a success, which moves the
    // failure from the issuer to the download.
    if (!caminho.empty()) r.set_url(servidor.Url(caminho));
    return r;
  };
  fontes.baixa = BaixadorDoBoleto(Cliente());
  fontes.tokenInterno = testing::Token();
  const std::set<std::string> metodos = {"f-boleto"};
  ::org::Org org;
  // This id must come out in the checkout request, which takes the org from the context and not
  // from the document.
  org.set_id("org-7");
  const Context ctx = models::SetOrgInContext(Context(), &org);

  // Only the slip documents, in order: two methods or another method give none.
  const std::vector<::pedido::Pedido> docs = {
      ComFormas("p1", 11, "ped", {"f-boleto"}),
      ComFormas("p2", 12, "ped", {"f-boleto", "f-pix"}),
      ComFormas("p3", 13, "ped", {"f-pix"}),
      ComFormas("p4", 14, "ped", {}),
      ComFormas("r5", 15, "contareceber", {"f-boleto"}),
  };
  // Two of the five qualify: number 11 goes through the checkout and 15, a receivable, through
  // GeraBoleto.
  auto anexos = BoletosDaCobranca(ctx, fontes, docs, metodos);
  ASSERT_TRUE(anexos.ok()) << anexos.status();
  ASSERT_EQ(anexos->size(), 2u);
  EXPECT_EQ((*anexos)[0].nome, "boleto-11.pdf");
  EXPECT_EQ((*anexos)[1].nome, "boleto-15.pdf");
  for (const auto& a : *anexos) {
    EXPECT_EQ(a.formato, "application/pdf");
    EXPECT_EQ(a.dados, kPdfPequeno);
    EXPECT_EQ(a.tamanho, static_cast<int64_t>(kPdfPequeno.size()));
  }
  // Exactly one request to each issuer also shows that the three skipped documents registered no
  // slip.
  ASSERT_EQ(checkouts.size(), 1u);
  EXPECT_EQ(checkouts[0].org_id(), "org-7");
  EXPECT_EQ(checkouts[0].payment_method_id(), "f-boleto");
  EXPECT_EQ(checkouts[0].origin_id(), "p1");
  ASSERT_EQ(receber->pedidos.size(), 1u);
  EXPECT_EQ(receber->pedidos[0].id(), "r5");
  EXPECT_EQ(receber->pedidos[0].forma_pagamento_id(), "f-boleto");

  struct Caso {
    const char* nome;
    std::string caminho;
    absl::Status checkout;
    std::string erro;
  };
  // Each row breaks document 11, the first in the list, so every message carries that number and
  // the receivable behind it is not reached. A refusal by the issuer and a failed download have
  // different prefixes.
  const Caso falhas[] = {
      {"o emissor recusa", "/ok", absl::FailedPreconditionError("forma sem convênio"),
       "falha ao gerar o boleto do documento 11: forma sem convênio"},
      {"endereço vazio", "", absl::OkStatus(),
       "boleto do documento 11 sem o PDF para anexar: o banco desta forma de pagamento não devolve "
       "o PDF do boleto"},
      {"três bytes", "/tres", absl::OkStatus(),
       "boleto do documento 11 sem o PDF para anexar: o endereço do boleto não devolveu um PDF"},
      {"404", "/nada", absl::OkStatus(),
       "boleto do documento 11 sem o PDF para anexar: o banco respondeu 404 ao baixar o PDF"},
      {"12 MiB", "/grande", absl::OkStatus(),
       "boleto do documento 11 sem o PDF para anexar: o PDF do boleto passa de 10 MB"},
  };
  for (const auto& c : falhas) {
    SCOPED_TRACE(c.nome);
    caminho = c.caminho;
    falha_do_checkout = c.checkout;
    auto r = BoletosDaCobranca(ctx, fontes, docs, metodos);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.erro);
  }

  // A missing issuer fails the slip that needs it, never a null call.
  FontesDosBoletos sem_nada;
  // One sales document and one receivable, to take both branches of UrlDoBoleto. Only the prefix
  // is compared because the two branches give different reasons.
  for (const auto& doc : {docs[0], docs[4]}) {
    auto r = BoletosDaCobranca(ctx, sem_nada, {doc}, metodos);
    ASSERT_FALSE(r.ok()) << doc.id();
    EXPECT_TRUE(absl::StartsWith(
        r.status().message(), absl::StrCat("falha ao gerar o boleto do documento ", doc.numero())))
        << r.status();
  }
}

// The two callbacks stand for printing and PDF making, so the test covers their order, the file
// names and which step an error is attributed to.
TEST(AnexosDaCobranca, LayoutsPrintedAsPdfsOrTheirFailure) {
  // One entry per successful print: the ids handed over together and the layout.
  std::vector<std::pair<std::vector<std::string>, std::string>> impressos;
  absl::Status falha_da_impressao, falha_do_pdf;
  const ImprimeNoLayout imprime = [&](const Context&, const std::vector<std::string>& ids,
                                      const std::string& modelo) -> absl::StatusOr<std::string> {
    if (!falha_da_impressao.ok()) return falha_da_impressao;
    impressos.emplace_back(ids, modelo);
    // The layout is written into the data, and the PDF callback adds it again; the final bytes
    // thus prove that both steps got the same layout and that the print's data reached the second
    // one.
    return absl::StrCat("dados:", modelo);
  };
  const GeraPdfDoLayout pdf = [&](const Context&, const std::string& modelo,
                                  const std::string& dados) -> absl::StatusOr<std::string> {
    if (!falha_do_pdf.ok()) return falha_do_pdf;
    return absl::StrCat("%PDF ", modelo, " ", dados);
  };
  const auto um = ComFormas("p1", 42, "ped", {});
  const auto dois = ComFormas("p2", 43, "ped", {});

  // The first name shows the slug at work: "Pedido_Completo" with document 42 becomes
  // "pedido-completo-42.pdf".
  auto r = AnexosDaCobranca(Context(), {um}, {"Pedido_Completo", "Recibo"}, imprime, pdf);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].nome, "pedido-completo-42.pdf");
  EXPECT_EQ((*r)[0].formato, "application/pdf");
  EXPECT_EQ((*r)[0].dados, "%PDF Pedido_Completo dados:Pedido_Completo");
  EXPECT_EQ((*r)[0].tamanho, static_cast<int64_t>((*r)[0].dados.size()));
  EXPECT_EQ((*r)[1].nome, "recibo-42.pdf");

  impressos.clear();
  r = AnexosDaCobranca(Context(), {um, dois}, {"Recibo"}, imprime, pdf);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].nome, "recibo.pdf");
  // Both ids go into a single print, in document order; one print per document would give two
  // entries here.
  ASSERT_EQ(impressos.size(), 1u);
  EXPECT_EQ(impressos[0].first, (std::vector<std::string>{"p1", "p2"}));

  // Nothing asked: nothing printed.
  impressos.clear();
  r = AnexosDaCobranca(Context(), {um}, {}, imprime, pdf);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(impressos.empty());

  struct Caso {
    const char* nome;
    ::pedido::Pedido doc;
    absl::Status impressao, pdf;
    bool sem_impressao;
    std::string erro;
  };
  // The first row fails with both callbacks working, so the refusal comes from the document's
  // type. The others fail at the print, at the PDF, and for want of a print callback.
  const Caso falhas[] = {
      {"relatório de conta a receber", ComFormas("r1", 5, "contareceber", {}), absl::OkStatus(),
       absl::OkStatus(), false,
       "o relatório Recibo não está mais disponível para anexar à cobrança"},
      {"impressão", um, absl::NotFoundError("layout sumiu"), absl::OkStatus(), false,
       "falha ao imprimir os documentos no layout Recibo: layout sumiu"},
      {"PDF", um, absl::OkStatus(), absl::InternalError("gerador caiu"), false,
       "falha ao gerar o PDF no layout Recibo: gerador caiu"},
      {"sem impressão", um, absl::OkStatus(), absl::OkStatus(), true,
       absl::StrCat("falha ao imprimir os documentos no layout Recibo: ", kSemImpressao)},
  };
  for (const auto& c : falhas) {
    SCOPED_TRACE(c.nome);
    falha_da_impressao = c.impressao;
    falha_do_pdf = c.pdf;
    // Two layouts are asked for but the messages name just "Recibo": the first failure ends the
    // call. The nullptr becomes an empty std::function, which must be reported and not invoked.
    r = AnexosDaCobranca(Context(), {c.doc}, {"Recibo", "Outro"},
                         c.sem_impressao ? nullptr : imprime, pdf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.erro);
  }
}

// A whole send over the store: what runs before the channel and what the
// e-mail carries.
class EnvioComAnexosTest : public ::testing::Test {
 protected:
  // Writes "email" to the same list the notes callback uses, then lets the base class record the
  // message, so one vector shows the order of the two.
  struct Mensagens : testing::MensagensGravadas {
    // Points at the fixture's eventos_; it has to be set before the first send, as SendMail
    // dereferences it unchecked.
    std::vector<std::string>* eventos = nullptr;
    absl::StatusOr<std::string> SendMail(const Context& ctx, const EmailDoEnvio& e) override {
      eventos->push_back("email");
      return MensagensGravadas::SendMail(ctx, e);
    }
  };

  // Prepares what stays the same for a whole test: the store, the templates, the recorder and
  // contract c1. The services come from Monta, which each test calls with its own choices.
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    modelos_ = *std::move(modelos);
    mensagens_ = std::make_shared<Mensagens>();
    mensagens_->eventos = &eventos_;
    // Due 10 March 2025, charged ten days later: 10.00 of interest, 20.00 of fine.
    auto st = banco_.store->Create(testing::Ctx(), testing::Doc(R"({
      "id":"c1","tipo":"TIPO_CONTRACT","numero":7,"situacao":"PENDENTE","valorTotal":1000,
      "pessoa":{"id":"cli1","nome":"Davur de Zadez","email":"davur@cliente.com.br"},
      "transactionsOnline":{"checkoutUrl":"https://loja.test/1/checkout/c1",
        "paymentMethods":[{"paymentMethodId":"f-boleto"}]},
      "contract":{"status":"CONTRACT_STATUS_ACTIVE","dueDate":"2025-03-10T15:00:00Z",
        "jurosMesPercentual":3,"multaPercentual":2},
      "dfe":{"emissaoAutomatica":{"momento":"MOMENTO_EMISSAO_COBRANCA"}}})"));
    ASSERT_TRUE(st.ok()) << st;
  }
  // The callbacks inside these objects write to eventos_ and registros_, which are declared later
  // and so destroyed earlier. Releasing the services here ends their use while both vectors still
  // exist. The order goes from user to used: the billing, then the service, then the server.
  void TearDown() override {
    cobranca_.reset();
    servico_.reset();
    server_.reset();
  }

  // Builds the service and the billing over it. A second call in the same test replaces both,
  // while the stored documents, the recorded e-mails, the events and the billing records carry
  // over.
  void Monta(bool com_notas, const std::string& url_do_boleto) {
    Dependencias d;
    d.PedidoServer = server_;
    d.tokenInterno = testing::Token();
    d.paymentMethodClient = std::make_shared<FormasDoTeste>();
    d.configuracao = [](const Context&) {
      return absl::StatusOr<::config::Config>(::config::Config());
    };
    // The notes callbacks are supplied as an optional part; leaving it out is how a test gets a
    // service unable to issue notes.
    if (com_notas) {
      d.partes.push_back([this](std::weak_ptr<Service>) {
        Parte p;
        // Leaves a trace with the document's id instead of issuing anything.
        p.emiteNotasAutomaticas = [this](const Context&, const ::pedido::Pedido& doc) {
          eventos_.push_back("nota:" + doc.id());
        };
        p.cancelaNotasDoPedido = [](const Context&, ::pedido::Pedido&, std::string_view) {
          return absl::OkStatus();
        };
        return p;
      });
    }
    servico_ = Service::New(std::move(d));
    DependenciasDaCobranca c;
    c.modelos = modelos_;
    c.mensagens = mensagens_;
    // Keeps each billing record in memory, so a test can read its status and history after the
    // send.
    c.registra = [this](const Context&, const ::billing::Billing& b) {
      registros_.push_back(b);
      return absl::OkStatus();
    };
    // A fixed clock keeps the late charges stable. It stands 9 days and 21 hours after the due
    // time while the test expects 10 days, so counting whole elapsed days would give one too few.
    c.agora = [] {
      return absl::FromCivil(absl::CivilSecond(2025, 3, 20, 12, 0, 0), absl::UTCTimeZone());
    };
    // The address is captured by value because the callback outlives Monta's argument.
    c.checkoutBoleto = [url_do_boleto](const Context&, const ::checkout::CheckoutBoletoRequest&) {
      ::checkout::CheckoutBoletoResponse r;
      r.set_url(url_do_boleto);
      return absl::StatusOr<::checkout::CheckoutBoletoResponse>(r);
    };
    // The real downloader, so a slip sent in these tests has actually crossed the loopback server.
    c.baixaPdfBoleto = BaixadorDoBoleto(Cliente());
    cobranca_ = std::make_unique<Cobranca>(std::move(c), servico_);
  }

  // Sends c1 by its id alone, as an internal call of org "1" with the slip asked for. It passes
  // espera as true, and the tests read the e-mails and records as soon as it returns.
  absl::StatusOr<::pedido::SendPaymentLinkResponse> Envia() {
    ::pedido::SendPaymentLinkRequest req;
    req.add_ids("c1");
    OrigemDisparo origem;
    origem.PlanoId = "plano-1";
    origem.AnexarBoleto = true;
    ::org::Org org;
    org.set_id("1");
    return cobranca_->EnviaLinkDePagamento(
        models::SetOrgInContext(models::SetInternalRequest(testing::Ctx(), testing::Token()), &org),
        req, /*espera=*/true, origem);
  }

  testing::BancoDePedidos banco_{"cobranca_anexos"};
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<msgtemplate::Service> modelos_;
  std::shared_ptr<Mensagens> mensagens_;
  std::shared_ptr<Service> servico_;
  std::unique_ptr<Cobranca> cobranca_;
  // Shared by the notes callback and SendMail; its order is what the first send test checks.
  std::vector<std::string> eventos_;
  std::vector<::billing::Billing> registros_;
};

TEST_F(EnvioComAnexosTest, NotesStartBeforeTheChannelAndTheSlipGoesWithTheEmail) {
  TestServer servidor(Boletos);
  Monta(/*com_notas=*/true, servidor.Url("/ok"));
  auto r = Envia();
  ASSERT_TRUE(r.ok()) << r.status();
  // Comparing the whole vector checks the order and also that each step ran exactly once.
  EXPECT_EQ(eventos_, (std::vector<std::string>{"nota:c1", "email"}));
  ASSERT_EQ(mensagens_->emails.size(), 1u);
  const auto& email = mensagens_->emails[0];
  EXPECT_EQ(email.para, "davur@cliente.com.br");
  ASSERT_EQ(email.anexos.size(), 1u);
  // The 7 is the stored contract's numero; the send request carried only its id.
  EXPECT_EQ(email.anexos[0].nome, "boleto-7.pdf");
  EXPECT_EQ(email.anexos[0].dados, kPdfPequeno);
  ASSERT_EQ(registros_.size(), 1u);
  EXPECT_EQ(registros_[0].status(), ::billing::BILLING_STATUS_SENT);
  // The late charges were on the document the message was built from.
  ASSERT_EQ(r->pedidos_size(), 1);
  const auto& enviado = r->pedidos(0);
  ASSERT_GE(enviado.servicos_size(), 1);
  // The charges are looked for in the last position, behind whatever services the document already
  // had.
  const auto& encargos = enviado.servicos(enviado.servicos_size() - 1);
  EXPECT_EQ(encargos.id(), "encargos-atraso");
  EXPECT_EQ(encargos.serviconome(), "JUROS E MULTA POR 10 DIAS DE ATRASO");
  // At 3% a month, 1000 owes 30 for 30 days and so 10 for ten; the 2% fine adds 20. Together they
  // make 30, and the total rises from 1000 to 1030.
  EXPECT_DOUBLE_EQ(encargos.total(), 30);
  EXPECT_DOUBLE_EQ(enviado.valortotal(), 1030);
}

// Contrasts two kinds of failure: one refuses the call itself and leaves no trace, the other lets
// the call succeed and is told by the billing record.
TEST_F(EnvioComAnexosTest, RefusalsBeforeTheChannelOrASlipThatCannotGo) {
  TestServer servidor(Boletos);
  // No notes part: the contract whose notes go with its billing is refused
  // before anything is sent or recorded.
  Monta(/*com_notas=*/false, servidor.Url("/ok"));
  auto r = Envia();
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(), kSemEmissaoDeNotas);
  EXPECT_TRUE(mensagens_->emails.empty());
  EXPECT_TRUE(registros_.empty());

  // A slip over 10 MB: no e-mail, the record says why.
  Monta(/*com_notas=*/true, servidor.Url("/grande"));
  r = Envia();
  // A slip that cannot be attached is a failure of that document, not of the call: the status is
  // OK and the list of sent documents is empty.
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedidos_size(), 0);
  EXPECT_TRUE(mensagens_->emails.empty());
  // The refused send above recorded nothing, so the single record belongs to this one.
  ASSERT_EQ(registros_.size(), 1u);
  EXPECT_EQ(registros_[0].status(), ::billing::BILLING_STATUS_FAILED);
  ASSERT_EQ(registros_[0].history_size(), 1);
  EXPECT_EQ(registros_[0].history(0).description(),
            "Falha no envio: boleto do documento 7 sem o PDF para anexar: o PDF do boleto passa de "
            "10 MB");
}

// The stored documents decide which notes start: only active contract
// instalments whose notes go out with their billing.
TEST_F(EnvioComAnexosTest, NotesOfTheBillingFollowTheStoredContracts) {
  // The empty address plays no part, since this test calls EmiteNotasDaCobranca directly and asks
  // for no slip.
  Monta(/*com_notas=*/true, "");
  struct Caso {
    const char* id;
    const char* tipo;
    const char* status;
    const char* momento;
  };
  // Each row departs from c1, stored by SetUp, in one deciding field: c2 and c4 in the moment, c3
  // in the contract's status, p5 in the type. Any of them starting a note would point to the
  // condition that was not applied.
  const Caso gravados[] = {
      {"c2", "TIPO_CONTRACT", "CONTRACT_STATUS_ACTIVE", "MOMENTO_EMISSAO_PAGAMENTO"},
      {"c3", "TIPO_CONTRACT", "CONTRACT_STATUS_SUSPENDED", "MOMENTO_EMISSAO_COBRANCA"},
      {"c4", "TIPO_CONTRACT", "CONTRACT_STATUS_ACTIVE", "MOMENTO_EMISSAO_DIA_DO_MES"},
      {"p5", "ped", "CONTRACT_STATUS_ACTIVE", "MOMENTO_EMISSAO_COBRANCA"},
  };
  for (const auto& c : gravados) {
    auto st = banco_.store->Create(
        testing::Ctx(),
        testing::Doc(absl::StrCat(R"({"id":")", c.id, R"(","tipo":")", c.tipo,
                                  R"(","situacao":"PENDENTE","contract":{"status":")", c.status,
                                  R"("},"dfe":{"emissaoAutomatica":{"momento":")", c.momento,
                                  R"("}}})")));
    ASSERT_TRUE(st.ok()) << st;
  }
  // Copies as a caller may hold them: kinds missing or stale, every one
  // claiming its notes go with the billing.
  std::vector<::pedido::Pedido> dados;
  for (const char* id : {"c1", "c2", "c3", "c4", "p5"}) {
    ::pedido::Pedido d;
    d.set_id(id);
    // The same claim on every copy, so trusting the caller's data instead of the store would start
    // notes for too many documents.
    d.mutable_dfe()->mutable_emissao_automatica()->set_momento(::pedido::MOMENTO_EMISSAO_COBRANCA);
    dados.push_back(d);
  }
  // Index 1 is c2 and index 4 is p5; c1, c3 and c4 keep an empty type.
  dados[1].set_tipo("TIPO_CONTRACT");
  dados[4].set_tipo("ped");
  const Context ctx = models::SetInternalRequest(testing::Ctx(), testing::Token());
  ASSERT_TRUE(EmiteNotasDaCobranca(ctx, *servico_, dados).ok());
  // c1 qualifies although its copy has no type, so an empty type must lead to a look at the stored
  // document and not to a skip.
  EXPECT_EQ(eventos_, (std::vector<std::string>{"nota:c1"}));

  // Nothing of a contract among them: nothing read, nothing refused.
  eventos_.clear();
  // From here on the service has no notes part, so a call succeeds only if no document turns out
  // to need one.
  Monta(/*com_notas=*/false, "");
  EXPECT_TRUE(EmiteNotasDaCobranca(ctx, *servico_, {dados[4]}).ok());
  // c2 and c3 are stored as contracts, but neither qualifies for notes with its billing, so there
  // is nothing to refuse.
  EXPECT_TRUE(EmiteNotasDaCobranca(ctx, *servico_, {dados[1], dados[2]}).ok());
  // The full list includes c1, and one qualifying contract is enough to refuse the whole call.
  EXPECT_EQ(EmiteNotasDaCobranca(ctx, *servico_, dados).code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(eventos_.empty());
}

}  // namespace
}  // namespace dv::pedido::cobranca
