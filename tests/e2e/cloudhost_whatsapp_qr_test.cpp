// WhatsApp by QR code on the cloud test host: numbers driven through the
// outside HTTP gateway (a stand-in on loopback), sending, the gateway's
// refusals, the connection test and the clearing of the gateway's queue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/gateway_whatsapp.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;
using pdv::testing::Reply;

// Builds the account as the integrations route takes it. An empty `servidor` leaves `server_url`
// out altogether, which is how the default server is exercised below. The address and the token go
// in untouched, spaces included, so any trimming is the host's work.
json ContaQr(const std::string& nome, const std::string& servidor, const std::string& token) {
  json campos = {{"instance_token", token}};
  if (!servidor.empty()) campos["server_url"] = servidor;
  return json{{"name", nome},
              {"service", "uazapi"},
              {"channel", "CHANNEL_WHATSAPP"},
              {"status", "INTEGRATION_STATUS_CONNECTED"},
              {"connectionFieldValues", campos}};
}

// Registers the account for orgA and returns its id, or an empty string when the answer has none.
// It uses EXPECT because gtest's ASSERT macros only work in functions returning void, so a caller
// that needs the id checks it itself.
std::string CriaConta(Host& h, const json& conta) {
  Reply r = h.Como("orgA", "POST", "/api/integrations", json{{"integration", conta}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["integration"].value("id", "");
}

// `pedido` is a copy, so writing the account into it leaves the caller's JSON unchanged and the
// same `texto` can go out through several accounts.
Reply EnviaPor(Host& h, const std::string& conta, json pedido) {
  pedido["integrationId"] = conta;
  return h.Como("orgA", "POST", "/api/messages/send/whatsapp", pedido);
}

std::vector<PedidoAoVendedor> PedidosAoGateway(const GatewayDoWhatsApp& gw) {
  std::vector<PedidoAoVendedor> out;
  for (auto& p : gw.pedidos()) {
    if (absl::StartsWith(p.target, "/send/")) out.push_back(p);
  }
  return out;
}

TEST_F(CloudhostNuvemTest, WhatsAppByQrCodeThroughTheGateway) {
  GatewayDoWhatsApp gw;
  GatewayDoWhatsApp padrao;
  host_ = Inicia("whatsapp_qr.log", {},
                 {{"ENV", "prod"},
                  {"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"APPS_WHATSAPP_UAZAPI_SERVER_URL", padrao.Base()}});
  // A fatal failure inside a called function ends only that function, so the test has to stop here
  // itself before it uses `host_`.
  if (HasFatalFailure()) return;
  // The spaces and trailing slashes are deliberate: the target "/send/text" and the token "tok-qr"
  // expected below come out only if the host trims both values.
  const std::string conta =
      CriaConta(*host_, ContaQr("QR da loja", "  " + gw.Base() + "// ", " tok-qr "));
  ASSERT_FALSE(conta.empty());

  // A text reaches the account's server with its token and JSON both ways.
  gw.Responde("POST", "/send/text", 200, R"({"id":"w-1","status":"sent"})");
  const json texto = {{"to", {"5511987654321"}}, {"content", "Seu pedido saiu"}};
  Reply enviado = EnviaPor(*host_, conta, texto);
  ASSERT_EQ(enviado.status, 200) << enviado.body << host_->processo().Output();
  auto envios = PedidosAoGateway(gw);
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0].method, "POST");
  EXPECT_EQ(envios[0].target, "/send/text");
  EXPECT_EQ(envios[0].Header("Token"), "tok-qr");
  EXPECT_EQ(envios[0].Header("Accept"), "application/json");
  EXPECT_EQ(envios[0].Header("Content-Type"), "application/json");
  // Compared as raw text, so field order and spacing count too; a reordered but equivalent JSON
  // fails.
  EXPECT_EQ(envios[0].body, R"({"number":"5511987654321","text":"Seu pedido saiu"})");
  EXPECT_TRUE(padrao.pedidos().empty());

  // A quoted and paced text names the quote by its id alone and carries no
  // pacing; an attachment goes to "/send/media"; a queued answer leaves the
  // message waiting.
  gw.Responde("POST", "/send/text", 200, R"({"messageid":"w-2","status":"queued"})");
  json citado = texto;
  // Only `messageId` should survive, as `replyid`. `fromMe` and `text` are there to show that they
  // are dropped from the body checked below.
  citado["quote"] = {{"messageId", "m-9"}, {"fromMe", true}, {"text", "antes"}};
  citado["queue"] = true;
  Reply na_fila = EnviaPor(*host_, conta, citado);
  ASSERT_EQ(na_fila.status, 200) << na_fila.body;
  const json mensagem = Corpo(na_fila)["messages"][0];
  // Reading through `value` with an empty default turns a missing flag into a failed comparison.
  EXPECT_EQ(mensagem["customFields"].value("whatsapp_queued", ""), "1") << na_fila.body;
  EXPECT_EQ(mensagem.value("status", ""), "STATUS_PENDING") << na_fila.body;
  // The extra level of braces makes `attachments` a list with one object; without it nlohmann
  // would build the object itself.
  const json anexo = {{"to", {"5511987654321"}},
                      {"attachments",
                       {{{"name", "nota.pdf"},
                         {"format", "application/pdf"},
                         {"url", "https://arquivos.exemplo/nota.pdf"}}}}};
  ASSERT_EQ(EnviaPor(*host_, conta, anexo).status, 200);
  envios = PedidosAoGateway(gw);
  ASSERT_EQ(envios.size(), 3u);
  EXPECT_EQ(envios[1].body,
            R"({"number":"5511987654321","replyid":"m-9","text":"Seu pedido saiu"})");
  EXPECT_EQ(envios[2].target, "/send/media");
  EXPECT_EQ(
      envios[2].body,
      R"({"number":"5511987654321","type":"document","file":"https://arquivos.exemplo/nota.pdf","docName":"nota.pdf","mimetype":"application/pdf"})");
  // This gateway takes no templates. The message has no "uazapi POST" prefix and the count stays
  // at 3, so the refusal comes before any send request.
  json modelo = texto;
  modelo["templateName"] = "pedido_saiu";
  Reply sem_modelo = EnviaPor(*host_, conta, modelo);
  EXPECT_EQ(sem_modelo.status, 400) << sem_modelo.body;
  EXPECT_EQ(Corpo(sem_modelo)["message"],
            "a conta de WhatsApp conectada não suporta este tipo de envio: operação não suportada "
            "por este provider de WhatsApp");
  EXPECT_EQ(PedidosAoGateway(gw).size(), 3u);

  // The gateway's refusals, as the sender reports them.
  gw.Responde("POST", "/send/text", 501, "{}");
  // A 501 ends in the same "not supported" reason as the template, but prefixed with the call,
  // because this time the gateway was asked.
  Reply nao = EnviaPor(*host_, conta, texto);
  EXPECT_EQ(nao.status, 400) << nao.body;
  EXPECT_EQ(Corpo(nao)["code"], 9);
  EXPECT_EQ(Corpo(nao)["message"],
            "a conta de WhatsApp conectada não suporta este tipo de envio: uazapi POST /send/text: "
            "operação não suportada por este provider de WhatsApp");
  // The body is longer than the sender quotes: of 1000 characters the message keeps 300 and adds
  // "...". The check for 301 in a row covers the whole answer, not just `message`.
  gw.Responde("POST", "/send/text", 404, std::string(1000, 'z'));
  Reply recusa = EnviaPor(*host_, conta, texto);
  EXPECT_NE(recusa.status, 200);
  EXPECT_TRUE(
      absl::StrContains(Corpo(recusa).value("message", ""),
                        "uazapi POST /send/text: status 404: " + std::string(300, 'z') + "..."))
      << recusa.body;
  EXPECT_FALSE(absl::StrContains(recusa.body, std::string(301, 'z')));

  // No server of its own: the default server; an internal one: refused by
  // the guard before any request.
  const std::string sem = CriaConta(*host_, ContaQr("QR sem servidor", "", "tok-2"));
  ASSERT_EQ(EnviaPor(*host_, sem, texto).status, 200);
  ASSERT_EQ(PedidosAoGateway(padrao).size(), 1u);
  EXPECT_EQ(PedidosAoGateway(padrao)[0].Header("Token"), "tok-2");
  const std::string interna = CriaConta(*host_, ContaQr("QR interno", "http://10.0.0.9:8080", "t"));
  Reply guarda = EnviaPor(*host_, interna, texto);
  EXPECT_NE(guarda.status, 200);
  EXPECT_TRUE(absl::StrContains(Corpo(guarda).value("message", ""),
                                "o endereço aponta para a rede interna, que não é permitida"))
      << guarda.body;
  EXPECT_EQ(PedidosAoGateway(gw).size(), 5u);
  EXPECT_EQ(PedidosAoGateway(padrao).size(), 1u);

  // The connection test reads the instance's state; a failing read is a
  // failed test with its text.
  gw.Responde("GET", "/instance/status", 200, R"({"instance":{"status":"connected"}})");
  Reply teste = host_->Como("orgA", "POST", "/api/integrations/" + conta + "/test", json::object());
  ASSERT_EQ(teste.status, 200) << teste.body;
  EXPECT_EQ(Corpo(teste)["success"], true) << teste.body;
  gw.Responde("GET", "/instance/status", 500, "fora do ar");
  Reply falhou =
      host_->Como("orgA", "POST", "/api/integrations/" + conta + "/test", json::object());
  ASSERT_EQ(falhou.status, 200) << falhou.body;
  // The default is true so that an answer without `success` fails here. The route itself answers
  // 200 even when the tested account is down.
  EXPECT_FALSE(Corpo(falhou).value("success", true));
  EXPECT_EQ(Corpo(falhou).value("message", ""),
            "uazapi GET /instance/status: status 500: fora do ar");

  // Clearing the queue reads the count, then deletes, and answers the count.
  gw.Responde("GET", "/message/async", 200, R"({"queue":{"pending":3,"status":"running"}})");
  // Counted on the unfiltered list, because the queue's requests don't start with "/send/" and
  // `PedidosAoGateway` would hide them.
  const size_t antes = gw.pedidos().size();
  Reply limpa = host_->Como("orgA", "POST", "/api/integrations/whatsapp/queue/clear",
                            json{{"integrationId", conta}});
  ASSERT_EQ(limpa.status, 200) << limpa.body;
  // The 3 is `pending` from the scripted GET; the DELETE has no scripted answer to take it from.
  // Hence the order checked below: the count has to be read while the queue still holds it.
  EXPECT_EQ(Corpo(limpa)["cancelled"], 3) << limpa.body;
  auto pedidos = gw.pedidos();
  ASSERT_EQ(pedidos.size(), antes + 2);
  EXPECT_EQ(pedidos[antes].method + " " + pedidos[antes].target, "GET /message/async");
  EXPECT_EQ(pedidos[antes + 1].method + " " + pedidos[antes + 1].target, "DELETE /message/async");

  // The token never reaches the host's log.
  EXPECT_FALSE(absl::StrContains(host_->processo().Output(), "tok-qr"));
}

}  // namespace
}  // namespace dv::testing
