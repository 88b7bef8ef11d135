// WhatsApp through the makers' instance server on the cloud test host: a
// stand-in server on loopback (gRPC) and a stand-in metadata server for the
// environment's ID token; sending with the owner follow-up outside
// production, pacing, the connection test and the clearing of the queue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/instancia_whatsapp.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::whatsapp_instancia {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;
using pdv::testing::Reply;

constexpr char kChamadaDoSistema[] = "whatsapp-chamada-do-sistema";

std::string CriaConta(Host& h, const std::string& nome, const std::string& instancia) {
  const json conta = {{"name", nome},
                      {"service", "brelmont"},
                      {"channel", "CHANNEL_WHATSAPP"},
                      {"status", "INTEGRATION_STATUS_CONNECTED"},
                      {"connectionFieldValues", {{"instance_id", instancia}}}};
  Reply r = h.Como("orgA", "POST", "/api/integrations", json{{"integration", conta}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["integration"].value("id", "");
}

Reply EnviaPor(Host& h, const std::string& conta, json pedido,
               const std::vector<std::string>& extra = {}) {
  pedido["integrationId"] = conta;
  std::vector<std::string> cabecalhos = {"X-Test-User: u1 Ana Lima", "X-Test-Org: orgA",
                                         "X-Test-Perms: admin"};
  cabecalhos.insert(cabecalhos.end(), extra.begin(), extra.end());
  return h.Chama("POST", "/api/messages/send/whatsapp", pedido, cabecalhos);
}

// A JWT as the metadata server hands it out, valid for an hour.
std::string IdToken() {
  auto parte = [](const std::string& s) {
    std::string out;
    absl::WebSafeBase64Escape(s, &out);
    return out;
  };
  return absl::StrCat(parte(R"({"alg":"RS256"})"), ".",
                      parte(json{{"aud", "orvantel-brelmont"},
                                 {"exp", absl::ToUnixSeconds(absl::Now() + absl::Hours(1))}}
                                .dump()),
                      ".assinatura-do-teste");
}

const json kTexto = {{"to", {"5511987654321"}}, {"content", "Seu pedido saiu"}};
// The text as it reaches the test number outside production (JSON-escaped).
constexpr char kTextoDeTeste[] = "[TESTE - destinatário real: 5511987654321]\\n\\nSeu pedido saiu";

TEST_F(CloudhostNuvemTest, WhatsAppThroughTheInstanceServer) {
  InstanciasDeWhatsApp servidor;
  const std::string token = IdToken();
  VendedorIa metadados([&](const PedidoAoVendedor& p) {
    RespostaDoVendedor r;
    r.content_type = "text/plain";
    const bool identidade = absl::StartsWith(p.target,
                                             "/computeMetadata/v1/instance/service-accounts/"
                                             "default/identity?audience=orvantel-brelmont");
    r.status = identidade && p.Header("Metadata-Flavor") == "Google" ? 200 : 404;
    r.pedacos = {r.status == 200 ? token : "não"};
    return r;
  });
  host_ = Inicia("whatsapp_instancia.log", {},
                 {{"ENV", "homolog"},
                  // Outside production every message goes to the test number.
                  {"APPS_MESSAGE_WHATSAPP_TEST_PHONE", "5511987654321"},
                  {"HOST", "https://erp.loja.test:8443/painel"},
                  {"APPS_WHATSAPP_REMOTE_ADDRESS", " " + servidor.Endereco() + " "},
                  {"GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadados.porta())}});
  if (HasFatalFailure()) return;
  const std::string conta = CriaConta(*host_, "Número da loja", " inst-1 ");
  ASSERT_FALSE(conta.empty());

  // Another environment owns the instance: it is read and taken over (only
  // the owner and its wake address, the stored path under this
  // environment's base URL), both as the system's calls, then the send goes
  // out as the caller's.
  servidor.Responde(
      "Get",
      R"({"instance":{"id":"inst-1","ownerEnvironment":"outro.test","ownerWakeUrl":"https://outro.test/whatsapp/acorda/inst-1?k=1"}})");
  servidor.Responde("SendText", R"({"messageId":"w-1","status":"sent"})");
  Reply enviado = EnviaPor(*host_, conta, kTexto,
                           {"Cookie: sessao=do-usuario", "Authorization: Bearer do-usuario"});
  ASSERT_EQ(enviado.status, 200) << enviado.body << host_->processo().Output();
  auto chamadas = servidor.chamadas();
  ASSERT_EQ(servidor.Metodos(), (std::vector<std::string>{"Get", "Update", "SendText"}))
      << host_->processo().Output();
  EXPECT_EQ(chamadas[0].pedido, R"({"id":"inst-1"})");
  EXPECT_EQ(
      chamadas[1].pedido,
      R"({"id":"inst-1","instance":{"ownerEnvironment":"erp.loja.test:8443","ownerWakeUrl":"https://erp.loja.test:8443/whatsapp/acorda/inst-1"},"updateMask":{"paths":["ownerEnvironment","ownerWakeUrl"]}})");
  EXPECT_EQ(chamadas[2].pedido, absl::StrCat(R"({"id":"inst-1","number":"5511987654321","text":")",
                                             kTextoDeTeste, R"("})"));
  for (const auto& c : chamadas) {
    SCOPED_TRACE(c.metodo);
    EXPECT_EQ(c.Meta(kChamadaDoSistema), c.metodo == "SendText" ? "" : "1");
    // The environment's ID token, never the caller's credentials.
    EXPECT_EQ(c.Meta("authorization"), "Bearer " + token);
    EXPECT_FALSE(c.Tem("grpcgateway-cookie"));
    EXPECT_FALSE(c.Tem("grpcgateway-authorization"));
    EXPECT_FALSE(c.Tem("internaltoken"));
  }
  EXPECT_EQ(Corpo(enviado)["externalMessageIds"], json::array({"w-1"})) << enviado.body;

  // Owned by this environment already: no takeover. A paced send carries
  // the default pauses; a queued answer leaves the message waiting.
  servidor.Responde("Get", R"({"instance":{"ownerEnvironment":"erp.loja.test:8443"}})");
  servidor.Responde("SendText", R"({"messageId":"w-2","status":"queued"})");
  json paced = kTexto;
  paced["queue"] = true;
  Reply na_fila = EnviaPor(*host_, conta, paced);
  ASSERT_EQ(na_fila.status, 200) << na_fila.body;
  EXPECT_EQ(Corpo(na_fila)["messages"][0]["customFields"].value("whatsapp_queued", ""), "1")
      << na_fila.body;
  chamadas = servidor.chamadas();
  ASSERT_EQ(chamadas.size(), 5u);
  EXPECT_EQ(chamadas[3].metodo, "Get");
  EXPECT_EQ(chamadas[4].metodo, "SendText");
  EXPECT_EQ(chamadas[4].pedido,
            absl::StrCat(R"({"id":"inst-1","number":"5511987654321","text":")", kTextoDeTeste,
                         R"(","queue":{"delayMinSeconds":15,"delayMaxSeconds":45}})"));

  // The connection test: "disconnected" reads the stored reason once more;
  // a failing status is a failed test with its text.
  servidor.Responde("Status", R"({"status":"disconnected"})");
  servidor.Responde("Get", R"({"instance":{"lastDisconnectReason":"celular sem bateria"}})");
  Reply teste = host_->Como("orgA", "POST", "/api/integrations/" + conta + "/test", json::object());
  ASSERT_EQ(teste.status, 200) << teste.body;
  EXPECT_FALSE(Corpo(teste).value("success", true)) << teste.body;
  EXPECT_EQ(Corpo(teste).value("message", ""), "celular sem bateria") << teste.body;
  chamadas = servidor.chamadas();
  ASSERT_EQ(chamadas.size(), 7u);
  EXPECT_EQ(chamadas[5].metodo, "Status");
  EXPECT_EQ(chamadas[6].metodo, "Get");
  EXPECT_EQ(chamadas[6].Meta(kChamadaDoSistema), "");
  servidor.Responde("Status", R"({"status":"connected"})");
  Reply ligado =
      host_->Como("orgA", "POST", "/api/integrations/" + conta + "/test", json::object());
  EXPECT_EQ(Corpo(ligado)["success"], true) << ligado.body;
  EXPECT_EQ(servidor.chamadas().size(), 8u);
  servidor.Falha("Status", 14, "servidor de instâncias fora do ar");
  Reply falhou =
      host_->Como("orgA", "POST", "/api/integrations/" + conta + "/test", json::object());
  ASSERT_EQ(falhou.status, 200) << falhou.body;
  EXPECT_FALSE(Corpo(falhou).value("success", true));
  EXPECT_EQ(Corpo(falhou).value("message", ""), "servidor de instâncias fora do ar");

  // Clearing the queue answers what the server cancelled.
  servidor.Responde("ClearQueue", R"({"cancelled":4})");
  Reply limpa = host_->Como("orgA", "POST", "/api/integrations/whatsapp/queue/clear",
                            json{{"integrationId", conta}});
  ASSERT_EQ(limpa.status, 200) << limpa.body;
  EXPECT_EQ(Corpo(limpa)["cancelled"], 4) << limpa.body;
  EXPECT_EQ(servidor.chamadas().back().metodo, "ClearQueue");
  EXPECT_EQ(servidor.chamadas().back().pedido, R"({"id":"inst-1"})");

  // The server's refusal of a send reaches the caller; the ID token never
  // reaches the host's log.
  servidor.Falha("SendText", 9, "instância desconectada");
  Reply recusa = EnviaPor(*host_, conta, kTexto);
  EXPECT_NE(recusa.status, 200);
  EXPECT_TRUE(absl::StrContains(recusa.body, "instância desconectada")) << recusa.body;
  EXPECT_FALSE(absl::StrContains(host_->processo().Output(), "assinatura-do-teste"));
  EXPECT_FALSE(absl::StrContains(host_->processo().Output(), "não carregado"));
}

TEST_F(CloudhostNuvemTest, WhatsAppInstanceInProductionSendsOnly) {
  InstanciasDeWhatsApp servidor;
  host_ = Inicia("whatsapp_instancia_prod.log", {},
                 {{"ENV", "prod"},
                  {"HOST", "https://erp.loja.test"},
                  {"APPS_WHATSAPP_REMOTE_ADDRESS", servidor.Endereco()}});
  if (HasFatalFailure()) return;
  const std::string conta = CriaConta(*host_, "Número da loja", "inst-9");
  ASSERT_FALSE(conta.empty());
  servidor.Responde("SendText", R"({"messageId":"w-1"})");
  Reply enviado = EnviaPor(*host_, conta, kTexto);
  ASSERT_EQ(enviado.status, 200) << enviado.body;
  ASSERT_EQ(servidor.Metodos(), (std::vector<std::string>{"SendText"}));
  // Off a cloud host there is no ID token to show, and nothing is logged
  // about it.
  EXPECT_FALSE(servidor.chamadas()[0].Tem("authorization"));
  EXPECT_FALSE(absl::StrContains(host_->processo().Output(), "ID token"));

  // Without an instance the account cannot send.
  const std::string sem = CriaConta(*host_, "Sem instância", "  ");
  Reply recusa = EnviaPor(*host_, sem, kTexto);
  EXPECT_NE(recusa.status, 200);
  EXPECT_TRUE(absl::StrContains(recusa.body, "não tem instância provisionada")) << recusa.body;
  EXPECT_EQ(servidor.chamadas().size(), 1u);
}

}  // namespace
}  // namespace dv::testing::whatsapp_instancia
