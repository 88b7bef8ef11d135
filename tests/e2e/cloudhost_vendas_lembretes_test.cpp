// Customer reminders on the test host over the suite's PostgreSQL: POST
// /api/quotes/{id}/send-reminder mails the customer through the company's
// SMTP account (a loopback stand-in) with the reminder's default texts and
// the document's link, which expires at the end of the 30th day after the
// validity, and stores the reminder in the quote's history; its refusals
// answer with their texts. A closed sale's repurchase reminder is previewed
// and sent by e-mail and by SMS with the sale's full message data, and by
// the company's official WhatsApp account (a Graph stand-in on loopback)
// only as the template Meta approved for that account.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/relacionamento/nuvem/link_publico.h"
#include "dao/postgres/pool.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/graph_whatsapp.h"
#include "tests/support/smtp.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::Cabecalho;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::ContaSmtpDaLoja;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Decodifica;
using cloudhost_e2e::EsperaOsModelos;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using cloudhost_e2e::QuotedPrintable;
using pdv::testing::Reply;

constexpr char kFrontend[] = "https://app.loja.example";
constexpr char kSegredoDosLembretes[] = "segredo-dos-links-dos-lembretes-0123456789";

const absl::TimeZone& Loja() {
  static const absl::TimeZone z = [] {
    absl::TimeZone t;
    if (!absl::LoadTimeZone("America/Fortaleza", &t)) t = absl::FixedTimeZone(-3 * 3600);
    return t;
  }();
  return z;
}

std::string DataBr(absl::Time t) { return absl::FormatTime("%d/%m/%Y", t, Loja()); }

class Orcamentos {
 public:
  explicit Orcamentos(const Host& h) : h_(h) {}

  // A quote of orgA; its id and number.
  std::pair<std::string, int> Novo(json pedido) {
    pedido["tipo"] = pedido.value("tipo", "orc");
    Reply r = h_.Como("orgA", "POST", "/api/pedidos", json{{"pedido", pedido}});
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {"", 0};
    const json p = Corpo(r)["pedido"];
    return {p["id"].get<std::string>(), p.value("numero", 0)};
  }
  Reply Lembra(const std::string& id) const {
    return h_.Como("orgA", "POST", "/api/quotes/" + id + "/send-reminder", json::object());
  }

 private:
  const Host& h_;
};

std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

TEST_F(CloudhostNuvemTest, QuoteReminderMailsTheCustomerWithTheDocumentLink) {
  host_ = Inicia("lembretes.log", {},
                 {{"ENV", "prod"},
                  {"FRONTEND_HOST", kFrontend},
                  {"SECURITY_JWT_TOKEN", kSegredoDosLembretes}});
  if (HasFatalFailure()) return;
  SmtpStandIn smtp({});
  ASSERT_NO_FATAL_FAILURE(ContaSmtpDaLoja(*host_, smtp.port()));
  ASSERT_NO_FATAL_FAILURE(EsperaOsModelos(*host_, "vendas.orcamento.lembrete"));

  Orcamentos orcamentos(*host_);
  // Noon in the shop, ten days from now.
  const absl::CivilDay dia = absl::ToCivilDay(absl::Now(), Loja()) + 10;
  const absl::Time validade =
      absl::FromCivil(absl::CivilHour(dia.year(), dia.month(), dia.day(), 12), Loja());
  const auto [id, numero] = orcamentos.Novo(
      {{"situacao", "PENDENTE"},
       {"validade", Rfc3339(validade)},
       {"pessoa", {{"nome", "Davur de Zadez"}, {"email", "davur@cliente.com.br"}}}});
  ASSERT_FALSE(id.empty());

  Reply r = orcamentos.Lembra(id);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const json resposta = Corpo(r);
  EXPECT_EQ(resposta.value("falhas", json::array()), json::array()) << r.body;
  const json evento = resposta["event"];
  EXPECT_EQ(evento["type"], "PEDIDO_EVENT_TYPE_REMINDER_SENT") << r.body;
  EXPECT_EQ(evento["description"], "Lembrete de validade enviado ao cliente por e-mail");
  const json detalhe = json::parse(evento.value("details", ""), nullptr, false);
  EXPECT_EQ(detalhe["momento"], "antes") << detalhe;
  EXPECT_EQ(detalhe["validade"], absl::FormatTime("%Y-%m-%d", validade, Loja()));
  EXPECT_EQ(detalhe["canais"], json::array({"email"}));
  EXPECT_EQ(detalhe["mensagens"].size(), 1u) << detalhe;
  EXPECT_EQ(detalhe["userId"], "u1");
  EXPECT_EQ(detalhe["userName"], "Ana Lima");

  // The mail, with the reminder's texts and the document's links.
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u);
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  const std::string& mensagem = sessoes[0].messages[0];
  EXPECT_EQ(Decodifica(Cabecalho(mensagem, "Subject")),
            absl::StrCat("Seu orçamento nº ", numero, " vale até ", DataBr(validade)))
      << mensagem;
  const std::string corpo = QuotedPrintable(mensagem.substr(mensagem.find("\r\n\r\n")));
  // The link is signed: read back with the host's key, it names this quote
  // and closes at the end of the 30th day after the validity.
  const std::string prefixo = absl::StrCat(kFrontend, "/documento/");
  const size_t ini = corpo.find(prefixo);
  ASSERT_NE(ini, std::string::npos) << corpo;
  const size_t fim = corpo.find_first_of("\"?", ini + prefixo.size());
  ASSERT_NE(fim, std::string::npos) << corpo;
  auto lido_do_link = pedido::LeLinkDocumento(
      kSegredoDosLembretes, corpo.substr(ini + prefixo.size(), fim - ini - prefixo.size()),
      absl::Now());
  ASSERT_TRUE(lido_do_link.ok()) << lido_do_link.status() << "\n" << corpo;
  EXPECT_EQ(lido_do_link->empresaId, "orgA");
  EXPECT_EQ(lido_do_link->documentoId, id);
  const absl::CivilDay ultimo = absl::ToCivilDay(validade, Loja()) + 30;
  ASSERT_TRUE(lido_do_link->expiraEm.has_value());
  EXPECT_EQ(
      *lido_do_link->expiraEm,
      absl::FromCivil(absl::CivilSecond(ultimo.year(), ultimo.month(), ultimo.day(), 23, 59, 59),
                      Loja()));
  const std::string link = corpo.substr(ini, fim - ini);
  for (const char* acao : {"aprovar", "ajuste", "conversa"}) {
    EXPECT_TRUE(absl::StrContains(corpo, absl::StrCat("href=\"", link, "?acao=", acao, "\"")))
        << acao << "\n"
        << corpo;
  }
  EXPECT_TRUE(absl::StrContains(
      corpo, absl::StrCat("Passando para lembrar que o orçamento nº <b>", numero, "</b>")))
      << corpo;

  // The entry is stored on the quote.
  Reply lido = host_->Como("orgA", "GET", "/api/pedidos/" + id);
  ASSERT_EQ(lido.status, 200) << lido.body;
  size_t lembretes = 0;
  for (const json& e : Corpo(lido)["pedido"].value("events", json::array())) {
    if (e.value("type", "") != "PEDIDO_EVENT_TYPE_REMINDER_SENT") continue;
    ++lembretes;
    EXPECT_EQ(e["id"], evento["id"]);
    EXPECT_EQ(e["details"], evento["details"]);
  }
  EXPECT_EQ(lembretes, 1u) << lido.body;
}

TEST_F(CloudhostNuvemTest, QuoteReminderRefusalsAnswerTheirTexts) {
  host_ = Inicia("lembretes_recusas.log", {}, {{"FRONTEND_HOST", kFrontend}});
  if (HasFatalFailure()) return;
  Orcamentos orcamentos(*host_);
  const std::string validade = Rfc3339(absl::Now() + absl::Hours(24 * 10));
  const json cliente = {{"nome", "Davur de Zadez"}, {"email", "davur@cliente.com.br"}};
  const auto venda = orcamentos.Novo({{"tipo", "ped"}, {"pessoa", cliente}});
  const auto sem_validade = orcamentos.Novo({{"situacao", "PENDENTE"}, {"pessoa", cliente}});
  const auto sem_contato =
      orcamentos.Novo({{"situacao", "PENDENTE"},
                       {"validade", validade},
                       {"pessoa", {{"nome", "Sem Contato"}, {"telefone", "987654321"}}}});
  const auto cancelado =
      orcamentos.Novo({{"situacao", "PENDENTE"}, {"validade", validade}, {"pessoa", cliente}});
  Reply cancela = host_->Como("orgA", "POST", "/api/pedidos/cancel",
                              json{{"id", cancelado.first}, {"reason", "cliente desistiu"}});
  ASSERT_EQ(cancela.status, 200) << cancela.body;

  struct Caso {
    std::string id;
    int status, code;
    std::string texto;
  };
  const Caso casos[] = {
      {"%20", 400, 3, "Informe o orçamento."},
      {"nao-existe", 404, 5, "Orçamento não encontrado."},
      {venda.first, 404, 5, "Orçamento não encontrado."},
      {cancelado.first, 400, 9, "Só o orçamento em aberto recebe lembrete."},
      {sem_validade.first, 400, 9, "Informe a validade do orçamento para enviar o lembrete."},
      {sem_contato.first, 400, 9,
       "Cadastre o e-mail ou o celular do cliente para enviar o lembrete."},
  };
  for (const auto& c : casos) {
    Reply r = orcamentos.Lembra(c.id);
    EXPECT_EQ(r.status, c.status) << c.id << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], c.code) << c.id << ": " << r.body;
    EXPECT_EQ(Corpo(r)["message"], c.texto) << c.id << ": " << r.body;
  }
}

// A closed sale of orgA with one line due for repurchase: its id, the
// line's id and its closing time.
std::tuple<std::string, std::string, absl::Time> VendaComRecompra(const Host& h,
                                                                  const json& pessoa) {
  Orcamentos docs(h);
  const auto venda = docs.Novo({{"tipo", "ped"},
                                {"situacao", "FECHADO"},
                                {"pessoa", pessoa},
                                {"produtos", json::array({{{"nome", "GÁS P13"},
                                                           {"un", "UN"},
                                                           {"quantidade", 1},
                                                           {"valorUnitario", 100},
                                                           {"recompraDias", 30}}})}});
  if (venda.first.empty()) return {};
  Reply lido = h.Como("orgA", "GET", "/api/pedidos/" + venda.first);
  EXPECT_EQ(lido.status, 200) << lido.body;
  const json doc = Corpo(lido)["pedido"];
  EXPECT_EQ(doc["situacao"], "FECHADO") << doc;
  absl::Time fechada;
  std::string erro;
  EXPECT_TRUE(
      absl::ParseTime(absl::RFC3339_full, doc.value("dataHoraFechamento", ""), &fechada, &erro))
      << erro;
  return {venda.first, doc["produtos"][0].value("id", ""), fechada};
}

// The repurchase reminder of a closed sale's line: the preview and the send
// by e-mail render the company's default with the sale's data and sender.
TEST_F(CloudhostNuvemTest, RepurchaseReminderPreviewAndSendByEmail) {
  host_ = Inicia("recompra.log", {}, {{"ENV", "prod"}});
  if (HasFatalFailure()) return;
  SmtpStandIn smtp({});
  ASSERT_NO_FATAL_FAILURE(ContaSmtpDaLoja(*host_, smtp.port()));
  ASSERT_NO_FATAL_FAILURE(EsperaOsModelos(*host_, "vendas.pedido.recompra"));

  const auto [id, linha, fechada] = VendaComRecompra(
      *host_, {{"id", "p1"}, {"nome", "Davur de Zadez"}, {"email", "davur@cliente.com.br"}});
  ASSERT_FALSE(id.empty());
  const json acao = {{"orderId", id}, {"lineIds", {linha}}};

  Reply previa = host_->Como("orgA", "POST", "/api/pedidos/recompras/previa", acao);
  ASSERT_EQ(previa.status, 200) << previa.body << host_->processo().Output();
  EXPECT_EQ(Corpo(previa)["channel"], "email");
  EXPECT_EQ(Corpo(previa)["destination"], "davur@cliente.com.br");
  EXPECT_EQ(Corpo(previa)["subject"], "Lembrete: GÁS P13");
  EXPECT_TRUE(absl::StrContains(
      Corpo(previa).value("content", ""),
      absl::StrCat("Você comprou <b>GÁS P13</b> com a <b>EMPRESA A</b> em ", DataBr(fechada), ".")))
      << previa.body;

  Reply enviado = host_->Como("orgA", "POST", "/api/pedidos/recompras/enviar", acao);
  ASSERT_EQ(enviado.status, 200) << enviado.body << host_->processo().Output();
  EXPECT_EQ(Corpo(enviado)["channel"], "email");
  EXPECT_FALSE(Corpo(enviado).value("messageId", "").empty()) << enviado.body;
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u);
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  EXPECT_EQ(Decodifica(Cabecalho(sessoes[0].messages[0], "Subject")), "Lembrete: GÁS P13");
}

// By SMS, through the host's recording sender: the SMS default, without
// accents, to the customer's phone.
TEST_F(CloudhostNuvemTest, RepurchaseReminderBySms) {
  requests::testing::TestServer provedor([](const requests::testing::SeenRequest&) {
    return requests::testing::Answer{
        200, {{"Content-Type", "application/json"}}, json{{"id", "sms-1"}}.dump()};
  });
  host_ = Inicia("recompra_sms.log", {"--recording-sender", provedor.Url("/envios")});
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(EsperaOsModelos(*host_, "vendas.pedido.recompra"));
  Reply conta =
      host_->ComoPlataforma("orgA", "POST", "/api/integrations",
                            json{{"integration",
                                  {{"name", "SMS da plataforma"},
                                   {"service", "SISTEMA"},
                                   {"channel", "CHANNEL_SMS"},
                                   {"integrationType", "INTEGRATION_TYPE_SYSTEM"},
                                   {"status", "INTEGRATION_STATUS_CONNECTED"},
                                   {"providerInfo",
                                    {{"provider", "PROVIDER_ZENVIA"},
                                     {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}}}});
  ASSERT_EQ(conta.status, 200) << conta.body;
  const auto [id, linha, fechada] = VendaComRecompra(
      *host_, {{"id", "p1"}, {"nome", "Davur de Zadez"}, {"telefone", "(85) 98765-4321"}});
  ASSERT_FALSE(id.empty());
  Reply enviado = host_->Como("orgA", "POST", "/api/pedidos/recompras/enviar",
                              json{{"orderId", id}, {"lineIds", {linha}}, {"channel", " SMS "}});
  ASSERT_EQ(enviado.status, 200) << enviado.body << host_->processo().Output();
  EXPECT_EQ(Corpo(enviado)["channel"], "sms");
  EXPECT_EQ(Corpo(enviado)["destination"], "5585987654321");
  const auto recebidos = provedor.requests();
  ASSERT_EQ(recebidos.size(), 1u);
  const json corpo = json::parse(recebidos[0].body, nullptr, false);
  EXPECT_EQ(corpo["message"].value("content", ""),
            absl::StrCat("EMPRESA A: voce comprou GÁS P13 em ", DataBr(fechada),
                         ". Ja esta na hora de repor? Fale com a gente."))
      << recebidos[0].body;
}

// By the company's official WhatsApp account: refused while the account
// has no template of its own approved by Meta (the system's suggested text
// never is), then the approved template goes to Meta's API with the sale's
// data as its parameters.
TEST_F(CloudhostNuvemTest, RepurchaseReminderByTheOfficialWhatsAppAccount) {
  constexpr char kToken[] = "token-da-meta";
  GraphDoWhatsApp graph(kToken);
  host_ = Inicia("recompra_oficial.log", {},
                 {{"ENV", "prod"},
                  {"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"APPS_WHATSAPP_GRAPH_BASE_URL", graph.Base()}});
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(EsperaOsModelos(*host_, "vendas.pedido.recompra"));
  Reply conta = host_->Como("orgA", "POST", "/api/integrations",
                            json{{"integration",
                                  {{"name", "WhatsApp oficial da loja"},
                                   {"service", "WHATSAPP"},
                                   {"channel", "CHANNEL_WHATSAPP"},
                                   {"status", "INTEGRATION_STATUS_CONNECTED"},
                                   {"tokenInfo", {{"accessToken", kToken}}},
                                   {"providerInfo",
                                    {{"provider", "PROVIDER_WHATSAPP"},
                                     {"category", "PROVIDER_CATEGORY_COMMUNICATION"},
                                     {"configWhatsapp",
                                      {{"phoneNumberId", "1234"},
                                       {"businessAccountId", "waba-9"},
                                       {"webhookSecret", "segredo"}}}}}}}});
  ASSERT_EQ(conta.status, 200) << conta.body;
  const std::string conta_id = Corpo(conta)["integration"].value("id", "");
  ASSERT_FALSE(conta_id.empty());
  const auto [id, linha, fechada] = VendaComRecompra(
      *host_, {{"id", "p1"}, {"nome", "Davur de Zadez"}, {"telefone", "(85) 98765-4321"}});
  ASSERT_FALSE(id.empty());
  const json acao = {{"orderId", id}, {"lineIds", {linha}}};

  Reply recusado = host_->Como("orgA", "POST", "/api/pedidos/recompras/enviar", acao);
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(Corpo(recusado)["code"], 9);
  EXPECT_EQ(Corpo(recusado)["message"],
            "A conta oficial do WhatsApp só envia modelo aprovado pela Meta. O modelo 'Texto "
            "sugerido' não foi criado nesta conta: crie e envie para aprovação em Modelos de "
            "Mensagem");
  EXPECT_TRUE(graph.Mensagens().empty());

  // The company's own official text, approved under the account as the
  // platform records Meta's approval (the version approved, its body's
  // expressions in number order).
  Reply criado = host_->Como(
      "orgA", "POST", "/api/message/templates",
      json{{"messageTemplate",
            {{"eventType", "vendas.pedido.recompra"},
             {"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
             {"name", "Recompra da loja"},
             {"content", "Olá {{ .ClienteNome }}, você comprou {{ .Itens }} em {{ .DataCompra }}."},
             {"whatsappOfficial",
              {{"integrationId", conta_id},
               {"name", "lembrete_recompra"},
               {"category", "MARKETING"}}}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string modelo = Corpo(criado)["messageTemplate"].value("id", "");
  ASSERT_FALSE(modelo.empty());
  const json aprovado = {
      {"integrationId", conta_id},
      {"name", "lembrete_recompra"},
      {"language", "pt_BR"},
      {"category", "MARKETING"},
      {"status", "APPROVED"},
      {"bodyParams", {"{{ .ClienteNome }}", "{{ .Itens }}", "{{ .DataCompra }}"}}};
  auto super = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  auto mudou = super->Exec(Context(),
                           absl::StrCat("UPDATE message_templates SET doc = jsonb_set(doc, "
                                        "'{whatsappOfficial}', doc->'whatsappOfficial' || '",
                                        json{{"status", "APPROVED"}, {"approved", aprovado}}.dump(),
                                        "'::jsonb) WHERE id = '", modelo, "'"));
  ASSERT_TRUE(mudou.ok()) << mudou.status();
  ASSERT_EQ(mudou->afetadas, 1);

  // The company's only template of the channel is its default; the
  // customer's name as the sale stores it.
  Reply enviado = host_->Como("orgA", "POST", "/api/pedidos/recompras/enviar", acao);
  ASSERT_EQ(enviado.status, 200) << enviado.body << host_->processo().Output();
  EXPECT_EQ(Corpo(enviado)["channel"], "whatsapp");
  EXPECT_EQ(Corpo(enviado)["destination"], "5585987654321");
  EXPECT_FALSE(Corpo(enviado).value("messageId", "").empty()) << enviado.body;
  ASSERT_EQ(graph.Mensagens().size(), 1u);
  EXPECT_EQ(json::parse(graph.Mensagens()[0]),
            json({{"messaging_product", "whatsapp"},
                  {"to", "5585987654321"},
                  {"type", "template"},
                  {"template",
                   {{"name", "lembrete_recompra"},
                    {"language", {{"code", "pt_BR"}}},
                    {"components",
                     {{{"type", "body"},
                       {"parameters",
                        {{{"type", "text"}, {"text", "DAVUR DE ZADEZ"}},
                         {{"type", "text"}, {"text", "GÁS P13"}},
                         {{"type", "text"}, {"text", DataBr(fechada)}}}}}}}}}}))
      << graph.Mensagens()[0];
  EXPECT_EQ(graph.pedidos().back().Header("Authorization"), std::string("Bearer ") + kToken);
}

}  // namespace
}  // namespace dv::testing
