// The public document page on the cloud test host over the suite's
// PostgreSQL: a link the test signs itself opens a quote without a login
// (its items, its answerability, the report generator's PDF, the customer's
// view recorded once a day and never for a signed-in user), altered,
// foreign and expired links are refused, and the customer's answers move
// the quote, two identical approvals at once recording one answer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "crypt/jwt.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e::link_publico {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;
using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

// Serves as the host's SECURITY_JWT_TOKEN through Configuracao and as the default key of Token.
// The links signed in these tests open only while both sides use this one constant; the "outra
// chave" case passes another key on purpose.
constexpr char kSegredo[] = "segredo-dos-links-de-teste";
// Gerador hands this text out in base64, and the first test compares the page's pdfBase64 with the
// same encoding, so the content need not be a printable PDF.
constexpr char kPdf[] = "%PDF-1.4 documento de teste";
constexpr char kInvalido[] = "Link inválido. Confira se o endereço foi copiado inteiro.";
// The token follows directly as the last path segment; Responde adds "/resposta" after it.
constexpr char kDocumento[] = "/api/public/pedidos/documento/";

// Writes a number in base 36 with lowercase digits, putting each remainder in front of the
// previous ones so the most significant digit comes first. Zero and negative values both give "0".
// For example 1700000000 becomes "s44we8".
std::string Base36(int64_t v) {
  if (v <= 0) return "0";
  std::string out;
  for (; v > 0; v /= 36) out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
  return out;
}

// The link token of a document, signed here as the cloud signs it.
std::string Token(const std::string& org, const std::string& id, int64_t expira,
                  const std::string& extra = "", const std::string& segredo = kSegredo) {
  // Four fields joined by dots: organisation, document id, expiry and the encoded extra text. With
  // no extra text the fourth field is empty but its dot stays, so with the signature a token has
  // five segments; that is why the refusal test can add a sixth.
  const std::string payload =
      absl::StrCat(org, ".", id, ".", Base36(expira), ".", absl::WebSafeBase64Escape(extra));
  // The fixed prefix is signed together with the payload but does not travel in the token. If the
  // prefix, the field order or the cut below differed from the host's, the links built here would
  // be refused as kInvalido.
  std::string mac = crypt::HmacSha256(segredo, "dorvesta/pedidos/documento/link1" + payload);
  // Only the first 12 bytes of the MAC are kept, which the URL-safe base64 turns into 16
  // characters.
  mac.resize(12);
  return absl::StrCat(payload, ".", absl::WebSafeBase64Escape(mac));
}

// The expiry in Unix seconds, the unit Token writes in base 36. Tests that don't care about expiry
// pass 0 instead, and the host accepts such links.
int64_t Daqui(absl::Duration d) { return absl::ToUnixSeconds(absl::Now() + d); }

// The report generator's stand-in: every print comes back as kPdf.
std::unique_ptr<TestServer> Gerador() {
  // Requests other than this POST get a 404, so a host calling another route would receive no PDF.
  // The server also keeps the requests it saw, from which the tests read the report name asked
  // for.
  return std::make_unique<TestServer>([](const SeenRequest& r) {
    if (r.method != "POST" || r.target != "/api/reports/generate") return Answer{404, {}, ""};
    return Answer{200,
                  {{"Content-Type", "application/json"}},
                  json{{"format", "pdf"}, {"result", absl::Base64Escape(kPdf)}}.dump()};
  });
}

std::map<std::string, std::string> Configuracao(const TestServer& gerador) {
  return {{"SECURITY_JWT_TOKEN", kSegredo},
          {"REPORT_GENERATOR_URL", gerador.Url("")},
          {"REQUESTS_PERMITE_LOOPBACK", "true"},
          {"FRONTEND_HOST", "https://loja.exemplo"}};
}

// A quote stage of orgA; its id.
std::string Etapa(const Host& h, const std::string& code, const std::string& nome) {
  // The code is what matters to the tests: a quote is expected to land in the stage coded APROVADO
  // after an approval and in ENVIADO after a sending. The name is only a label.
  Reply r = h.Como("orgA", "POST", "/api/acompanhamentos",
                   json{{"acompanhamento",
                         {{"name", nome},
                          {"code", code},
                          {"type", "QUOTE"},
                          {"pipeline", "Orçamentos"},
                          {"active", true}}}});
  // A function returning a value can't use the fatal ASSERT macros, so a refusal is recorded here
  // and "" is returned; the callers assert on the id to stop the test.
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["acompanhamento"]["id"].get<std::string>() : "";
}

// Creates the document as orgA from the JSON given and returns its id, or "" with a recorded
// failure, as Etapa does.
std::string Documento(const Host& h, const json& pedido) {
  Reply r = h.Como("orgA", "POST", "/api/pedidos", json{{"pedido", pedido}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"]["id"].get<std::string>() : "";
}

// Reads the document through orgA's own route rather than the public page, so looking at its
// events adds no customer view to them.
json Le(const Host& h, const std::string& id) {
  return Corpo(h.Como("orgA", "GET", "/api/pedidos/" + id))["pedido"];
}

constexpr char kVisto[] = "PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED";
constexpr char kRespondido[] = "PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE";

// Counts the document's entries of one type: the comparison adds 1 on a match and 0 otherwise. A
// document without events gives 0, and an entry without a type matches none of the types used
// here.
int Eventos(const json& doc, const std::string& tipo) {
  int n = 0;
  for (const json& e : doc.value("events", json::array())) n += e.value("type", "") == tipo;
  return n;
}

// Anonymous calls: no identity headers at all.
Reply Abre(const Host& h, const std::string& token) {
  return h.Chama("GET", kDocumento + token, nullptr, {});
}
// The token stays in the path and the answer travels in the body, so one token serves both Abre
// and Responde.
Reply Responde(const Host& h, const std::string& token, const json& corpo) {
  return h.Chama("POST", kDocumento + token + "/resposta", corpo, {});
}

// The lines add up to 80 for the service plus 2 x 10 for the product, the R$ 100,00 expected in
// the e-mail and WhatsApp texts. Changing a value here means changing those texts too. Tests that
// need more fields work on a copy.
const json kOrcamento = {
    {"tipo", "orc"},
    {"pessoa", {{"nome", "Davur de Zadez"}}},
    {"servicos", json::array({{{"servicoNome", "Instalação"},
                               {"un", "H"},
                               {"quantidade", 1},
                               {"valorUnitario", 80},
                               {"total", 80}}})},
    {"produtos", json::array({{{"nome", "Cabo"},
                               {"quantidade", 2},
                               {"un", "UN"},
                               {"valorUnitario", 10},
                               {"valorTotal", 20}}})},
};

TEST_F(CloudhostNuvemTest, ASignedLinkOpensTheQuoteWithoutALogin) {
  auto gerador = Gerador();
  host_ = Inicia("link_publico.log", {}, Configuracao(*gerador));
  ASSERT_TRUE(host_);
  const std::string id = Documento(*host_, kOrcamento);
  ASSERT_FALSE(id.empty());
  const std::string token = Token("orgA", id, Daqui(absl::Hours(48)));

  // A user of the company opening the link leaves no trace.
  Reply visto = host_->Chama("GET", kDocumento + token, nullptr,
                             {"X-Test-User: u1 Ana Lima", "X-Test-Org: orgA"});
  ASSERT_EQ(visto.status, 200) << visto.body;
  // Checked before the anonymous opening below; afterwards a view left by the signed-in user could
  // not be told from the customer's.
  EXPECT_EQ(Eventos(Le(*host_, id), kVisto), 0);

  Reply r = Abre(*host_, token);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const json v = Corpo(r);
  EXPECT_EQ(v["pdfBase64"], absl::Base64Escape(kPdf));
  EXPECT_TRUE(v.value("aceitaResposta", false)) << v;
  EXPECT_EQ(v["documento"]["id"], id);
  // The page puts products before services, although kOrcamento lists the service first: "Cabo" is
  // item 0 and "Instalação" item 1.
  ASSERT_EQ(v["itens"].size(), 2u) << v;
  EXPECT_EQ(v["itens"][0]["descricao"], "Cabo");
  // A missing flag passes as well as an explicit false, while the service's item below must carry
  // true.
  EXPECT_EQ(v["itens"][0].value("servico", false), false);
  EXPECT_EQ(v["itens"][0]["unidade"], "UN");
  EXPECT_EQ(v["itens"][1]["descricao"], "Instalação");
  EXPECT_EQ(v["itens"][1]["servico"], true);
  EXPECT_TRUE(v.contains("expiraEm")) << v;
  // A quote not answered yet may leave the field out or send null; both pass.
  EXPECT_TRUE(v.value("resposta", json()).is_null()) << v;
  // The generator was asked for the document's print.
  const auto pedidos = gerador->requests();
  // Must be fatal, as back() on an empty vector is undefined.
  ASSERT_FALSE(pedidos.empty());
  // This token has no extra text, and the report asked for is then "Pedido". The link of a printed
  // quote, in the last test, brings its print model's name instead.
  EXPECT_EQ(json::parse(pedidos.back().body).value("reportName", ""), "Pedido");

  // One view a day, however often the customer opens it.
  ASSERT_EQ(Abre(*host_, token).status, 200);
  // Read after two anonymous openings and one signed-in one, so a count of 1 shows both that the
  // customer's view is recorded and that the second adds nothing.
  const json doc = Le(*host_, id);
  ASSERT_EQ(Eventos(doc, kVisto), 1) << doc["events"];
  for (const json& e : doc["events"]) {
    if (e.value("type", "") == kVisto) {
      EXPECT_EQ(e["description"], "Cliente abriu o orçamento pelo link");
    }
  }
}

TEST_F(CloudhostNuvemTest, AlteredForeignAndExpiredLinksAreRefused) {
  auto gerador = Gerador();
  host_ = Inicia("link_publico.log", {}, Configuracao(*gerador));
  ASSERT_TRUE(host_);
  const std::string id = Documento(*host_, kOrcamento);
  ASSERT_FALSE(id.empty());
  // Valid for 48 hours, so the cases derived from it can't be refused for having expired.
  const std::string bom = Token("orgA", id, Daqui(absl::Hours(48)));
  std::string trocado = bom;
  // Replaces the middle character with 'x', or with 'y' when it already is 'x', so the altered
  // token differs from the good one whatever was there.
  trocado[trocado.size() / 2] = trocado[trocado.size() / 2] == 'x' ? 'y' : 'x';
  // The refusals share HTTP status 400 and are told apart by the body's code: 3 for a link that
  // fails verification, 9 for a well signed one that is refused for its expiry or the document's
  // options. The expired case uses 1700000000, which is 14/11/2023 at 22:13:20 UTC. The printed
  // case is refused because kOrcamento has no qrCodeDocumento options turned on.
  struct Caso {
    const char* nome;
    std::string token;
    int code;
    std::string mensagem;
  } casos[] = {
      {"um caractere trocado", trocado, 3, kInvalido},
      {"sexto segmento", bom + ".abc", 3, kInvalido},
      {"outra chave", Token("orgA", id, 0, "", "chave-antiga"), 3, kInvalido},
      {"vencido", Token("orgA", id, 1700000000), 9,
       "Este link venceu em 14/11/2023. Peça um novo à empresa."},
      // A bad signature wins over the expiry.
      {"vencido e alterado", Token("orgA", id, 1700000000) + "x", 3, kInvalido},
      {"impresso sem o acesso por link", Token("orgA", id, 0, "Pedido A4"), 9,
       "A empresa desativou o acesso a este documento por link."},
  };
  // Non-fatal checks let the remaining cases run after one fails; the case's name in the output
  // tells which it was.
  for (const auto& c : casos) {
    Reply r = Abre(*host_, c.token);
    EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], c.code) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["message"], c.mensagem) << c.nome;
    // The answers read the link the same way.
    Reply a =
        Responde(*host_, c.token, {{"resposta", "RESPOSTA_CLIENTE_APROVADO"}, {"nome", "Davur"}});
    EXPECT_EQ(Corpo(a)["message"], c.mensagem) << c.nome << ": " << a.body;
  }
  // Covers the whole loop: none of the refused openings may have left a view on the quote.
  EXPECT_EQ(Eventos(Le(*host_, id), kVisto), 0);
}

TEST_F(CloudhostNuvemTest, AnswersMoveTheQuoteAndARepeatRecordsOnce) {
  auto gerador = Gerador();
  host_ = Inicia("link_publico.log", {}, Configuracao(*gerador));
  ASSERT_TRUE(host_);
  // Created before the answer is sent, because the approved quote is later expected to sit in
  // exactly this stage.
  const std::string aprovado = Etapa(*host_, "APROVADO", "Aprovado");
  ASSERT_FALSE(aprovado.empty());
  const std::string id = Documento(*host_, kOrcamento);
  ASSERT_FALSE(id.empty());
  // An expiry of 0 keeps the link usable throughout the test, so the refusals below come from the
  // answer or from the document.
  const std::string token = Token("orgA", id, 0);

  // The validation texts, in order.
  struct Invalida {
    // The body sent and the text expected back. The name " Al " has only two letters between its
    // spaces and is refused with the same text that asks for a name.
    json corpo;
    std::string mensagem;
  } invalidas[] = {
      {{{"resposta", "RESPOSTA_CLIENTE_APROVADO"}, {"nome", " Al "}},
       "Informe seu nome para aprovar o orçamento."},
      {{{"resposta", "RESPOSTA_CLIENTE_AJUSTE"}},
       "Conte o que você gostaria de mudar no orçamento."},
      {{{"resposta", "RESPOSTA_CLIENTE_RECUSADO"}}, "Escolha uma das opções."},
      {{{"resposta", "RESPOSTA_CLIENTE_UNSPECIFIED"}}, "Escolha uma resposta para o orçamento."},
  };
  // None of these may be recorded: the count of customer responses further down must be exactly
  // one, the approval's.
  for (const auto& c : invalidas) {
    Reply r = Responde(*host_, token, c.corpo);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
    // Searches the raw body, so the text may stand anywhere in it, unlike the exact message
    // comparisons of the refused links.
    EXPECT_NE(r.body.find(c.mensagem), std::string::npos) << r.body;
  }

  // Two identical approvals at once: one entry, both answer the first.
  const json aprova = {
      {"resposta", "RESPOSTA_CLIENTE_APROVADO"}, {"nome", "Davur de Zadez"}, {"mensagem", "Ok!"}};
  // Each thread writes its own reply and the replies are read only after both joins, so they need
  // no lock.
  Reply a, b;
  std::thread t1([&] { a = Responde(*host_, token, aprova); });
  std::thread t2([&] { b = Responde(*host_, token, aprova); });
  // Both joins come before the first ASSERT: a failed one returns from the test, and destroying a
  // thread still joinable would end the process.
  t1.join();
  t2.join();
  ASSERT_EQ(a.status, 200) << a.body << host_->processo().Output();
  ASSERT_EQ(b.status, 200) << b.body;
  // Whichever request came second must hand back the stored answer instead of an error or a new
  // one.
  EXPECT_EQ(Corpo(a)["resposta"], Corpo(b)["resposta"]);
  EXPECT_EQ(Corpo(a)["resposta"]["nome"], "Davur de Zadez");
  const json doc = Le(*host_, id);
  ASSERT_EQ(Eventos(doc, kRespondido), 1) << doc["events"];
  for (const json& e : doc["events"]) {
    if (e.value("type", "") != kRespondido) continue;
    EXPECT_EQ(e["description"], "Davur de Zadez aprovou o orçamento pelo link. Comentário: Ok!");
    // The details are JSON kept inside a string, hence the second parse. Comparing the whole
    // object also catches a field added or lost.
    EXPECT_EQ(json::parse(e.value("details", "{}")),
              json({{"resposta", "RESPOSTA_CLIENTE_APROVADO"},
                    {"nome", "Davur de Zadez"},
                    {"mensagem", "Ok!"}}));
  }
  EXPECT_EQ(doc["acompanhamento"]["id"], aprovado) << doc;
  EXPECT_EQ(doc["respostaCliente"], "RESPOSTA_CLIENTE_APROVADO");
  // With the quote answered there is no more reminding to do; a missing flag passes as false.
  EXPECT_FALSE(doc.value("lembreteCliente", false));
  // The seller hears of the answer once.
  Reply avisos = host_->Como("orgA", "POST", "/api/notifications/list", json::object());
  ASSERT_EQ(avisos.status, 200) << avisos.body;
  int respostas = 0;
  for (const json& n : Corpo(avisos).value("notificationList", json::array())) {
    // The list may hold notices of other kinds; only the quote's answer is counted.
    if (n.value("eventType", "") != "vendas.orcamento.resposta") continue;
    ++respostas;
    EXPECT_EQ(n.value("sourceId", ""), id) << n;
    EXPECT_EQ(n.value("actionUrl", ""), "/orcamento?id=" + id) << n;
  }
  EXPECT_EQ(respostas, 1) << avisos.body;
  // The page shows the answer back.
  Reply v = Abre(*host_, token);
  ASSERT_EQ(v.status, 200) << v.body;
  // The outer "resposta" is the recorded answer and the inner one its choice, the same shape both
  // approvals returned above.
  EXPECT_EQ(Corpo(v)["resposta"]["resposta"], "RESPOSTA_CLIENTE_APROVADO");

  // An order takes no answer; nor does a quote no longer open.
  const std::string pedido = Documento(*host_, {{"tipo", "ped"}});
  ASSERT_FALSE(pedido.empty());
  // The body is the approval accepted above and the link is well signed, so what is refused here
  // is the kind of document.
  Reply p = Responde(*host_, Token("orgA", pedido, 0), aprova);
  EXPECT_EQ(Corpo(p)["code"], 9) << p.body;
  EXPECT_EQ(Corpo(p)["message"], "Este documento não recebe resposta pelo link.");
  const std::string cancelado = Documento(*host_, kOrcamento);
  ASSERT_FALSE(cancelado.empty());
  // Cancels a fresh quote rather than the approved one, so that the refusal below comes from the
  // cancellation and not from an earlier answer.
  Reply c = host_->Como("orgA", "POST", "/api/pedidos/cancel",
                        json{{"id", cancelado}, {"reason", "cliente desistiu da compra"}});
  ASSERT_EQ(c.status, 200) << c.body;
  Reply f = Responde(*host_, Token("orgA", cancelado, 0), aprova);
  EXPECT_EQ(Corpo(f)["code"], 9) << f.body;
  EXPECT_EQ(Corpo(f)["message"], "Este orçamento não está mais em aberto. Fale com a empresa.");
  // A document of nobody's.
  Reply n = Abre(*host_, Token("orgA", "nao-existe", 0));
  // The signature is good, so the link passes verification and the lookup fails: 404 here, against
  // 400 for the links refused above.
  EXPECT_EQ(n.status, 404) << n.body;
  EXPECT_EQ(Corpo(n)["message"], "Documento não encontrado.");
}

// The sending's slots on the host: the company's template, the signed link
// at the public address, the record on the document; the link it hands
// out opens the page.
TEST_F(CloudhostNuvemTest, ASentDocumentCarriesALinkThatOpensIt) {
  auto gerador = Gerador();
  host_ = Inicia("link_publico.log", {}, Configuracao(*gerador));
  ASSERT_TRUE(host_);
  // The send types join the catalogue after the host is up.
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/message/templates/list",
                              json{{"eventType", "vendas.pedido.envio"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
  // An order rather than a quote, which is why the page opened at the end must not accept an
  // answer.
  const std::string id = Documento(*host_, {{"tipo", "ped"}, {"pessoa", {{"nome", "Davur"}}}});
  ASSERT_FALSE(id.empty());
  Reply r = host_->Como("orgA", "POST", "/api/pedidos/" + id + "/send-by-email",
                        json{{"whatsappNumero", "85999990000"}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const json envio = Corpo(r);
  const std::string link = envio.value("publicDownloadLink", "");
  const std::string base = "https://loja.exemplo/documento/";
  // Only the start of the token can be foretold: the organisation and the id. The segments after
  // them hold the expiry and the signature.
  ASSERT_TRUE(absl::StartsWith(link, base + "orgA." + id + ".")) << envio;
  const std::string texto = envio.value("whatsappWebMessage", "");
  EXPECT_NE(texto.find("Segue o link para acessar o pedido número "), std::string::npos) << texto;
  EXPECT_NE(texto.find(link), std::string::npos) << texto;
  EXPECT_NE(texto.find("Link válido por 7 dias."), std::string::npos) << texto;

  const json doc = Le(*host_, id);
  ASSERT_EQ(Eventos(doc, "PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER"), 1) << doc["events"];
  // Dropping the public address leaves the bare token, which goes to the API route behind the
  // page.
  Reply aberto = Abre(*host_, link.substr(base.size()));
  ASSERT_EQ(aberto.status, 200) << aberto.body;
  EXPECT_EQ(Corpo(aberto)["documento"]["id"], id);
  // The default of true makes a missing field fail: the page has to say explicitly that it takes
  // no answer.
  EXPECT_FALSE(Corpo(aberto).value("aceitaResposta", true));
}

// A quote sent to its customer is on record as sent: the entry, the
// reminder flag, and its stage moved from waiting to sent.
TEST_F(CloudhostNuvemTest, ASentQuoteMovesFromWaitingToSent) {
  auto gerador = Gerador();
  host_ = Inicia("link_publico.log", {}, Configuracao(*gerador));
  ASSERT_TRUE(host_);
  // The quote's templates must be listed before the sending; polling for up to 20 seconds covers
  // the time between the host being up and their registration.
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/message/templates/list",
                              json{{"eventType", "vendas.orcamento.envio"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
  // Both stages have to exist beforehand: the quote is created in the first, and the sending looks
  // for the second.
  const std::string aguardando = Etapa(*host_, "AGUARDANDO_ENVIO", "Aguardando envio");
  const std::string enviado = Etapa(*host_, "ENVIADO", "Enviado");
  ASSERT_FALSE(aguardando.empty() || enviado.empty());
  // kOrcamento is const and shared by the tests, so the stage goes into a copy.
  json orcamento = kOrcamento;
  orcamento["acompanhamento"] = {{"id", aguardando}, {"code", "AGUARDANDO_ENVIO"}};
  const std::string id = Documento(*host_, orcamento);
  ASSERT_FALSE(id.empty());

  Reply r = host_->Como("orgA", "POST", "/api/pedidos/" + id + "/send-by-email",
                        json{{"whatsappNumero", "85999990000"}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const json doc = Le(*host_, id);
  // One channel was asked for, WhatsApp, hence one entry; the next test asks for two channels and
  // expects two.
  EXPECT_EQ(Eventos(doc, "PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER"), 1) << doc["events"];
  EXPECT_TRUE(doc.value("lembreteCliente", false)) << doc;
  EXPECT_EQ(doc["acompanhamento"].value("code", ""), "ENVIADO") << doc["acompanhamento"];
}

// A quote sent by e-mail and by WhatsApp renders its own message data in
// both: the value as money, the validity, the answer links to the page of
// the link sent, the quote's PDF attached; each channel is on record.
TEST_F(CloudhostNuvemTest, AQuoteGoesByEmailAndWhatsAppWithItsValueAndAnswerLinks) {
  auto gerador = Gerador();
  auto cfg = Configuracao(*gerador);
  cfg["ENV"] = "prod";  // outside production the mail would be held back
  host_ = Inicia("link_publico.log", {}, cfg);
  ASSERT_TRUE(host_);
  // Started before the store's mail account is set up, because the account needs the port it
  // listens on.
  SmtpStandIn smtp({});
  // A fatal failure inside a helper only returns from that helper; the wrapper is what stops the
  // test here.
  ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtp.port()));
  ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::EsperaOsModelos(*host_, "vendas.orcamento.envio"));
  const absl::TimeZone loja = absl::FixedTimeZone(-3 * 3600);
  // Civil-day arithmetic carries over month ends: 25 January plus 10 gives 4 February. The day is
  // taken in the store's UTC-3 zone, not in that of the machine running the test.
  const absl::CivilDay dia = absl::ToCivilDay(absl::Now(), loja) + 10;
  // Noon at UTC-3 is 15:00 UTC, the same calendar day in both zones, so the date printed can't
  // shift by one whichever zone is used to format it.
  const absl::Time validade =
      absl::FromCivil(absl::CivilHour(dia.year(), dia.month(), dia.day(), 12), loja);
  json orcamento = kOrcamento;
  orcamento["validade"] = absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", validade, absl::UTCTimeZone());
  const std::string id = Documento(*host_, orcamento);
  ASSERT_FALSE(id.empty());
  // The host assigns the number, so it is read back and woven into the expected subject and texts.
  const int numero = Le(*host_, id).value("numero", 0);
  const std::string data = absl::FormatTime("%d/%m/%Y", validade, loja);

  Reply r =
      host_->Como("orgA", "POST", "/api/pedidos/" + id + "/send-by-email",
                  json{{"destEmail", "davur@cliente.com.br"}, {"whatsappNumero", "85999990000"}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const std::string link = Corpo(r).value("publicDownloadLink", "");
  ASSERT_TRUE(absl::StartsWith(link, "https://loja.exemplo/documento/orgA." + id + ".")) << r.body;

  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u);
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  const std::string& mensagem = sessoes[0].messages[0];
  // The subject holds accented letters and therefore travels encoded; it is decoded before the
  // comparison.
  EXPECT_EQ(cloudhost_e2e::Decodifica(cloudhost_e2e::Cabecalho(mensagem, "Subject")),
            absl::StrCat("Orçamento nº ", numero, " de EMPRESA A"));
  EXPECT_TRUE(absl::StrContains(mensagem, "filename=\"orcamento.pdf\"")) << mensagem;
  // The first blank line ends the headers. The rest has to be decoded from quoted-printable before
  // searching, as that encoding writes '=' as "=3D" and would hide the href attributes.
  const std::string corpo =
      cloudhost_e2e::QuotedPrintable(mensagem.substr(mensagem.find("\r\n\r\n")));
  // The three answer links must be the link returned by the sending plus an action, so the
  // customer's buttons open the same page as the plain link.
  for (const std::string& esperado :
       {absl::StrCat("orçamento nº <b>", numero, "</b>"),
        std::string("no valor de <b>R$ 100,00</b>"), absl::StrCat(", válido até <b>", data, "</b>"),
        absl::StrCat("href=\"", link, "?acao=aprovar\""),
        absl::StrCat("href=\"", link, "?acao=ajuste\""),
        absl::StrCat("href=\"", link, "?acao=conversa\""),
        absl::StrCat("<a href=\"", link, "\">", link, "</a>")}) {
    EXPECT_TRUE(absl::StrContains(corpo, esperado)) << esperado << "\n" << corpo;
  }

  const std::string texto = Corpo(r).value("whatsappWebMessage", "");
  EXPECT_TRUE(
      absl::StrContains(texto, absl::StrCat("Segue o orçamento nº ", numero,
                                            ", no valor de R$ 100,00, válido até ", data, ".")))
      << texto;
  EXPECT_TRUE(absl::StrContains(texto, "\n" + link + "\n")) << texto;

  const json doc = Le(*host_, id);
  // One sending through two channels leaves two entries, one for the e-mail and one for WhatsApp.
  EXPECT_EQ(Eventos(doc, "PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER"), 2) << doc["events"];
}

// A print carries the document's link while its link options are on;
// turning them off closes the printed link at once.
TEST_F(CloudhostNuvemTest, APrintedLinkFollowsTheDocumentsOptions) {
  auto gerador = Gerador();
  host_ = Inicia("link_publico.log", {}, Configuracao(*gerador));
  ASSERT_TRUE(host_);
  json orcamento = kOrcamento;
  // These options govern the link printed on the document; with "ativo" on, the print below must
  // contain one.
  orcamento["qrCodeDocumento"] = {{"ativo", true}, {"diasValidade", 7}};
  const std::string id = Documento(*host_, orcamento);
  ASSERT_FALSE(id.empty());
  Reply impresso = host_->Como("orgA", "POST", "/api/pedidos/print",
                               json{{"ids", {id}}, {"modelo", "Orçamento A4"}});
  ASSERT_EQ(impresso.status, 200) << impresso.body;
  // The print data is JSON inside a string. Parsing without exceptions yields a discarded value on
  // bad text, which the next assertion reports with the full body.
  const json dados = json::parse(Corpo(impresso)["response"].value("data", "{}"), nullptr, false);
  ASSERT_FALSE(dados.is_discarded()) << impresso.body;
  // Searching the serialised data finds the link whatever field holds it, so the test does not
  // depend on the print model's layout.
  const std::string texto = dados.dump();
  const std::string base = "https://loja.exemplo/documento/";
  const auto inicio = texto.find(base + "orgA." + id + ".");
  ASSERT_NE(inicio, std::string::npos) << texto;
  const auto fim = texto.find('"', inicio);
  // The link ends at the quote closing its JSON string. The base is 31 characters long, so with
  // inicio at 100 and fim at 180 the token starts at 131 and is 49 characters long.
  const std::string token = texto.substr(inicio + base.size(), fim - inicio - base.size());
  EXPECT_NE(texto.find("Link válido até "), std::string::npos) << texto;

  Reply aberto = Abre(*host_, token);
  ASSERT_EQ(aberto.status, 200) << aberto.body;
  // The print model's name went to the generator as the report's.
  EXPECT_EQ(json::parse(gerador->requests().back().body).value("reportName", ""), "Orçamento A4");

  // The whole document is sent back, but the update mask names only qrCodeDocumento, the one field
  // meant to change.
  json fechado = Le(*host_, id);
  fechado["qrCodeDocumento"] = {{"ativo", false}, {"diasValidade", 7}};
  Reply alterado =
      host_->Como("orgA", "PUT", "/api/pedidos/" + id,
                  json{{"pedido", fechado}, {"updateMask", {{"paths", {"qrCodeDocumento"}}}}});
  ASSERT_EQ(alterado.status, 200) << alterado.body;
  // The same token as before, still within its seven days: only the document's options changed
  // between the two openings.
  Reply recusado = Abre(*host_, token);
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(Corpo(recusado)["message"], "A empresa desativou o acesso a este documento por link.");
  // The link sent with the document does not depend on those options.
  EXPECT_EQ(Abre(*host_, Token("orgA", id, Daqui(absl::Hours(1)))).status, 200);
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::link_publico
