// Notifications, the AI gateway and the message and WhatsApp-instance
// contracts on the test host over the suite's PostgreSQL: the event
// catalogue as the service answers it, every binding of the four services
// reaching its own method (literal paths before {id}), stored records read
// leniently, and the gateway record's server-owned flag never stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/notification/catalogo.h"
#include "apps/pdv/testing/rotas.h"
#include "dao/postgres/pool.h"
#include "google/api/annotations.pb.h"
#include "google/protobuf/descriptor.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::json;
using pdv::testing::Reply;
namespace pg = dao::postgres;

// The answered list is checked in three passes. The built-in prefix is compared field by field
// with ItensPadrao(), a few fixed positions are compared as whole JSON objects, and the tail after
// the prefix is searched for the cash closings' pair. Position is part of the contract here:
// moving an entry inside the catalogue fails the test even when its text is unchanged.
TEST_F(CloudhostNuvemTest, NotificationCatalogueAnswersItsEntriesInOrder) {
  host_ = Inicia("host.log");
  // A fatal assertion inside a called function returns from that function only, so the test has to
  // ask for it here. Without this line it would go on and use host_ after a failed start.
  if (HasFatalFailure()) return;
  Reply r = host_->Como("orgA", "GET", "/api/notifications/catalog");
  ASSERT_EQ(r.status, 200) << r.body;
  // The array is copied out of the parsed answer, because the object Corpo returns is a temporary
  // and the passes below read the items to the end of the test.
  const json itens = Corpo(r)["items"];
  // The catalogue's built-in entries (pinned by its own tests), each whole,
  // then those the cloud's modules register at start.
  const auto padrao = notification::ItensPadrao();
  // With 31 entries the built-in positions run from 0 to 30, and the literal indexes used further
  // down (1, 16 to 19, 26 and 30) count on that. Adding a built-in entry means revising this
  // number and perhaps those positions.
  ASSERT_EQ(padrao.size(), 31u);
  // The bound is strict because at least one module entry must follow the built-in ones. It is
  // also fatal: indexing a const JSON array is unchecked, so the loop below must not run on a
  // shorter answer.
  ASSERT_GT(itens.size(), padrao.size());
  for (size_t i = 0; i < padrao.size(); ++i) {
    SCOPED_TRACE(padrao[i].event_type());
    const json& item = itens[i];
    EXPECT_EQ(item["eventType"], padrao[i].event_type());
    EXPECT_EQ(item["name"], padrao[i].name());
    EXPECT_EQ(item["description"], padrao[i].description());
    EXPECT_EQ(item["groupName"], padrao[i].group_name());
    EXPECT_EQ(item["permission"], padrao[i].permission());
    EXPECT_EQ(item["defaultEnabled"], padrao[i].default_enabled());
    EXPECT_EQ(item["systemOnly"], padrao[i].system_only());
    // Only the number of channels is compared in this loop. Their names and order, like category,
    // priority and scope, are compared for the entries written out whole below.
    EXPECT_EQ(item["defaultChannels"].size(),
              static_cast<size_t>(padrao[i].default_channels_size()));
  }
  // Whole entries where the table differs most: every channel, an entry off
  // by default, the platform's own (no permission, not system-only).
  const std::map<int, json> inteiras = {
      {1,
       {{"eventType", "financeiro.conta.vencida"},
        {"name", "Conta vencida"},
        {"description", "Avisa quando uma conta passa do vencimento sem baixa."},
        {"groupName", "Financeiro"},
        {"category", "CATEGORY_FINANCIAL"},
        {"priority", "PRIORITY_HIGH"},
        {"defaultChannels",
         {"CHANNEL_IN_APP", "CHANNEL_EMAIL", "CHANNEL_WEB_PUSH", "CHANNEL_PUSH"}},
        {"defaultEnabled", true},
        {"permission", "financeiro.contas_pagar.consulta"},
        {"scope", "SCOPE_ORG"},
        {"systemOnly", true}}},
      {19,
       {{"eventType", "vendas.pedido.fechado"},
        {"name", "Pedido fechado"},
        {"description", "Avisa quando um pedido e fechado."},
        {"groupName", "Vendas"},
        {"category", "CATEGORY_SALES"},
        {"priority", "PRIORITY_NORMAL"},
        {"defaultChannels", {"CHANNEL_IN_APP"}},
        {"defaultEnabled", false},
        {"permission", "vendas.pedido.relatorio"},
        {"scope", "SCOPE_ORG"},
        {"systemOnly", true}}},
      {26,
       {{"eventType", "plataforma.comunicado"},
        {"name", "Comunicado da plataforma"},
        {"description", "Avisos publicados pela Tavimore para quem usa o sistema."},
        {"groupName", "Plataforma"},
        {"category", "CATEGORY_SYSTEM"},
        {"priority", "PRIORITY_NORMAL"},
        {"defaultChannels", {"CHANNEL_IN_APP"}},
        {"defaultEnabled", true},
        {"permission", ""},
        {"scope", "SCOPE_PLATFORM"},
        {"systemOnly", false}}},
      {30,
       {{"eventType", "integracoes.whatsapp.desconectado"},
        {"name", "WhatsApp desconectado"},
        {"description",
         "Avisa quando o WhatsApp encerra a sessão de um número conectado por QR Code e ela não "
         "volta sozinha: é preciso ler o QR Code de novo."},
        {"groupName", "Integrações"},
        {"category", "CATEGORY_ERROR"},
        {"priority", "PRIORITY_HIGH"},
        {"defaultChannels",
         {"CHANNEL_IN_APP", "CHANNEL_EMAIL", "CHANNEL_WEB_PUSH", "CHANNEL_PUSH"}},
        {"defaultEnabled", true},
        {"permission", "integrations.altera"},
        {"scope", "SCOPE_ORG"},
        {"systemOnly", true}}},
  };
  // Comparing whole objects also fails on a field that is added or dropped. It requires default
  // values to be written out too: position 26 must carry an empty permission and a false
  // systemOnly, not leave them out. The map's key is the position in the answer, so 30 is the last
  // built-in entry.
  for (const auto& [i, esperada] : inteiras) EXPECT_EQ(itens[i], esperada) << i;
  // The cash closings' two, as their module writes them.
  const json do_fechamento = {
      {"eventType", "financeiro.caixa.fechamento"},
      {"name", "Fechamento de caixa"},
      {"description",
       "Avisa quando um operador fecha o caixa, com o apurado, o informado e a diferença de cada "
       "forma."},
      {"groupName", "Financeiro"},
      {"category", "CATEGORY_FINANCIAL"},
      {"priority", "PRIORITY_NORMAL"},
      {"defaultChannels", {"CHANNEL_IN_APP", "CHANNEL_EMAIL", "CHANNEL_WHATSAPP"}},
      {"defaultEnabled", false},
      {"permission", "financeiro.fechamentocaixa.todos_usuarios"},
      {"scope", "SCOPE_ORG"},
      {"systemOnly", true}};
  // The general closing starts as a copy of the operator's closing, and four fields are replaced.
  // Group, category, priority, channels, scope and the two flags are thereby required to be the
  // same in both entries, while do_fechamento stays unchanged for the search below.
  json geral = do_fechamento;
  geral["eventType"] = "financeiro.caixa.fechamento_geral";
  geral["name"] = "Fechamento geral de caixa";
  geral["description"] =
      "Resumo de todos os caixas do período: entradas, formas de pagamento, sangrias, pagamentos "
      "e a diferença de cada operador.";
  geral["permission"] = "financeiro.fechamentocaixa.geral";
  // The tail starts at position 31, right after the built-in entries. The pair is searched for
  // instead of indexed, so other modules may register entries before or after it without changing
  // this test.
  std::vector<json> dos_modulos(itens.begin() + static_cast<long>(padrao.size()), itens.end());
  const auto fechamento = std::find(dos_modulos.begin(), dos_modulos.end(), do_fechamento);
  ASSERT_NE(fechamento, dos_modulos.end()) << itens.dump();
  // The next element is read on the following line, so the pair's first entry must not be the last
  // of the tail. The general closing has to come directly after the operator's closing, not merely
  // somewhere behind it.
  ASSERT_NE(fechamento + 1, dos_modulos.end());
  EXPECT_EQ(*(fechamento + 1), geral);
  EXPECT_EQ(itens[16]["name"], "Pedido na etapa do pipeline");
  EXPECT_EQ(itens[17]["name"], "Ordem de serviço na etapa do pipeline");
  EXPECT_EQ(itens[18]["description"], itens[16]["description"]);
  // This loop covers the modules' entries as well as the built-in ones. A newly registered event
  // therefore needs a description, and the in-app channel has to come first in its list.
  for (const auto& i : itens) {
    EXPECT_FALSE(i.value("description", "").empty()) << i;
    EXPECT_EQ(i["defaultChannels"][0], "CHANNEL_IN_APP") << i;
  }
}

// Every HTTP binding of the four services reaches its own method: the
// served ones answer as their servers do, the others 501 code 12 naming
// the method; where a literal path and {id} both fit, the literal's method.
TEST_F(CloudhostNuvemTest, EveryBindingOfTheNoticeAndMessageServicesReachesItsMethod) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  // These are full names, package and service included, exactly as the descriptor's full_name()
  // gives them. A method that becomes served must be added here, otherwise the loop below still
  // expects 501 from it. No InstanceService method is listed, so each of its bindings is expected
  // to answer 501.
  const std::set<std::string> servidos = {
      "apps.notification.NotificationService.Create",
      "apps.notification.NotificationService.Get",
      "apps.notification.NotificationService.List",
      "apps.notification.NotificationService.Update",
      "apps.notification.NotificationService.Delete",
      "apps.notification.NotificationService.GetCatalog",
      "apps.notification.NotificationService.Publish",
      "apps.notification.NotificationService.GetPublishScopes",
      "apps.notification.NotificationService.PreviewAudience",
      "apps.notification.NotificationService.ListInbox",
      "apps.notification.NotificationService.CountUnread",
      "apps.notification.NotificationService.MarkAsRead",
      "apps.notification.NotificationService.MarkAllAsRead",
      "apps.notification.NotificationService.Archive",
      "apps.notification.NotificationService.GetSettings",
      "apps.notification.NotificationService.SaveOrgSettings",
      "apps.notification.NotificationService.SaveUserSettings",
      "apps.notification.NotificationService.RegisterDevice",
      "apps.notification.NotificationService.UnregisterDevice",
      "apps.notification.NotificationService.GetPushConfig",
      "ai.aigateway.AiGatewayService.Create",
      "ai.aigateway.AiGatewayService.Update",
      "ai.aigateway.AiGatewayService.Delete",
      "ai.aigateway.AiGatewayService.Get",
      "ai.aigateway.AiGatewayService.List",
      "ai.aigateway.AiGatewayService.TestFunction",
      "ai.aigateway.AiGatewayService.ListFunctionModels",
      // The message service, its interactions aside.
      "apps.message.MessageService.Create",
      "apps.message.MessageService.Get",
      "apps.message.MessageService.List",
      "apps.message.MessageService.Update",
      "apps.message.MessageService.Delete",
      "apps.message.MessageService.Send",
      "apps.message.MessageService.SendMail",
      "apps.message.MessageService.SendSms",
      "apps.message.MessageService.SendWhatsApp",
      "apps.message.MessageService.SendTelegram",
      "apps.message.MessageService.SendInstagram",
      "apps.message.MessageService.SendFacebook",
      "apps.message.MessageService.SendX",
  };
  // Counts bindings per service. The totals are compared after the loops, so the test cannot pass
  // merely because a descriptor lost its routes. A service without a single route would not get a
  // key at all, and the comparison would fail on that too.
  std::map<std::string, int> ligacoes;
  for (const char* nome : {"apps.notification.NotificationService", "ai.aigateway.AiGatewayService",
                           "apps.message.MessageService", "apps.whatsapp.InstanceService"}) {
    // The generated pool knows the schemas compiled into this test binary. The lookup answers null
    // for one that is not linked in, hence the fatal check before its methods are walked.
    const auto* servico =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(nome);
    ASSERT_NE(servico, nullptr) << nome;
    for (int i = 0; i < servico->method_count(); ++i) {
      const auto* metodo = servico->method(i);
      std::vector<pdv::testing::Route> rotas;
      // A method without the HTTP option has no route to request. Its list stays empty, and it
      // adds nothing to the count.
      if (metodo->options().HasExtension(google::api::http))
        pdv::testing::AppendHttpRoutes(metodo, &rotas);
      for (const auto& r : rotas) {
        ++ligacoes[nome];
        const std::string alvo = pdv::testing::Concrete(r.pattern);
        SCOPED_TRACE(r.method + " " + alvo);
        // POST and PUT send an empty object and the other verbs send no body. The empty object
        // names no record and fills no field, so a served method may well refuse it.
        const json corpo = r.method == "POST" || r.method == "PUT" ? json::object() : json(nullptr);
        Reply resposta = host_->Como("orgA", r.method, alvo, corpo);
        // For a served method only the unimplemented answer is ruled out. Any other status passes,
        // a refusal of the empty body or an unknown id included, since that answer already came
        // from the server's own code.
        if (servidos.count(metodo->full_name())) {
          // The server's own answer, never the schema's default.
          EXPECT_NE(resposta.status, 501) << resposta.body;
          EXPECT_NE(Corpo(resposta).value("message", ""),
                    "method " + metodo->name() + " not implemented");
          continue;
        }
        // Status 501 and code 12 would look the same from any unserved method. The name in the
        // message is what shows that the route reached the method it was declared on.
        EXPECT_EQ(resposta.status, 501) << resposta.body;
        EXPECT_EQ(Corpo(resposta)["code"], 12) << resposta.body;
        EXPECT_EQ(Corpo(resposta)["message"], "method " + metodo->name() + " not implemented");
      }
    }
  }
  // The four totals add up to 59 requests. A binding added to or removed from one of these schemas
  // has to be reflected here.
  EXPECT_EQ(ligacoes, (std::map<std::string, int>{{"apps.notification.NotificationService", 20},
                                                  {"ai.aigateway.AiGatewayService", 8},
                                                  {"apps.message.MessageService", 16},
                                                  {"apps.whatsapp.InstanceService", 15}}));

  const struct {
    std::string alvo, rpc;
  } literais[] = {
      {"/api/whatsapp/instances/all?status=connected&environment=loja", "ListAll"},
      {"/api/messages/m-1/interactions?page_size=20", "ListInteractions"},
      {"/api/whatsapp/instances/i-1/status", "Status"},
  };
  // The method name in the message tells the routes apart: were "all" taken for an id, the answer
  // would not name ListAll. The query strings have to fit the request's fields too, since a value
  // that does not fit is refused with 400 first.
  for (const auto& l : literais) {
    SCOPED_TRACE(l.alvo);
    Reply r = host_->Como("orgA", "GET", l.alvo);
    EXPECT_EQ(r.status, 501) << r.body;
    EXPECT_EQ(Corpo(r)["message"], "method " + l.rpc + " not implemented");
  }
  // The served literal paths reach their own methods, not Get.
  Reply escopos = host_->Como("orgA", "GET", "/api/notifications/publish-scopes");
  // Status 200 is enough to tell the two apart, because Get answers 404 for an id that has no
  // record, as the "abc" requests below show.
  EXPECT_EQ(escopos.status, 200) << escopos.body;
  Reply nao_lidas = host_->Como("orgA", "GET", "/api/notifications/unread-count");
  EXPECT_EQ(nao_lidas.status, 200) << nao_lidas.body;
  // The default of 0 lets an answer that leaves the count out pass like one that states zero.
  EXPECT_EQ(Corpo(nao_lidas).value("count", 0), 0) << nao_lidas.body;
  Reply push = host_->Como("orgA", "GET", "/api/notifications/push-config");
  EXPECT_EQ(push.status, 200) << push.body;
  EXPECT_TRUE(Corpo(push).is_object()) << push.body;
  Reply ajustes = host_->Como("orgA", "GET", "/api/notifications/settings");
  Reply catalogo = host_->Como("orgA", "GET", "/api/notifications/catalog");
  // The settings screen carries the same catalogue as the catalogue route. The two answers are
  // compared with each other, so module entries are covered without being listed again.
  EXPECT_EQ(Corpo(ajustes)["catalog"], Corpo(catalogo)["items"]) << ajustes.body;
  // The function models' literal path reaches them, not Get.
  Reply modelos = host_->Como("orgA", "GET", "/api/ai/gateway/function-models");
  EXPECT_EQ(Corpo(modelos)["message"], "Informe a função de IA ou a integração.") << modelos.body;
  // {id} itself reaches the CRUD servers' Get.
  for (const char* alvo : {"/api/notifications/abc", "/api/ai/gateway/abc"}) {
    // A 404 here, unlike a 501, means that Get ran and looked the id up.
    Reply r = host_->Como("orgA", "GET", alvo);
    EXPECT_EQ(r.status, 404) << alvo << ": " << r.body;
  }
  // What a request cannot hold is refused before its method.
  for (const char* alvo : {"/api/messages/m-1?hard=talvez", "/api/whatsapp/instances/i-1?hard=2",
                           "/api/notifications/n-1?hard=sim"}) {
    // The values talvez, 2 and sim are not accepted for the flag. InstanceService is not served,
    // so reaching its Delete would give 501; getting 400 with code 3 instead shows that the query
    // is decoded before the method is called.
    Reply r = host_->Como("orgA", "DELETE", alvo);
    EXPECT_EQ(r.status, 400) << alvo << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
  }
}

// The first half creates a notice over HTTP, changes its stored document by SQL and reads it back
// through the service. The second half goes the other way: a gateway record is sent with a flag,
// and then both the answers and the stored document are examined.
TEST_F(CloudhostNuvemTest, StoredNoticesReadLenientlyAndServerFlagsAreNotStored) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  Reply criada = host_->Como("orgA", "POST", "/api/notifications",
                             json{{"notification",
                                   {{"eventType", "plataforma.comunicado"},
                                    {"title", "Manutenção às 22h"},
                                    {"channels", {"CHANNEL_IN_APP", "CHANNEL_EMAIL"}}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["notification"]["id"];
  ASSERT_FALSE(id.empty());

  // A channel a later version knows, written straight into the store.
  auto super = pg::Pool::Novo(srv_->Dsn(banco_));
  // The SQL replaces the whole channel array and leaves the rest of the document alone, so the
  // title can still be checked afterwards. The row is found by the id the creation answered.
  auto mudou = super->Exec(
      Context(),
      absl::StrCat("UPDATE notification SET doc = jsonb_set(doc, '{channels}', "
                   "'[\"CHANNEL_EMAIL\", \"CHANNEL_FAX\", \"CHANNEL_PUSH\"]') WHERE id = '",
                   id, "'"));
  ASSERT_TRUE(mudou.ok()) << mudou.status();
  Reply lida = host_->Como("orgA", "GET", "/api/notifications/" + id);
  ASSERT_EQ(lida.status, 200) << lida.body;
  // Three channels are stored and two come back. The unknown CHANNEL_FAX is dropped instead of
  // failing the read, and the order of the other two is kept.
  EXPECT_EQ(Corpo(lida)["notification"]["channels"], json({"CHANNEL_EMAIL", "CHANNEL_PUSH"}));
  EXPECT_EQ(Corpo(lida)["notification"]["title"], "Manutenção às 22h");
  // The update merge changes what the mask names only.
  Reply alterada =
      host_->Como("orgA", "PUT", "/api/notifications/" + id,
                  json{{"notification", {{"title", "Manutenção às 23h"}, {"body", "não vai"}}},
                       {"updateMask", {{"paths", {"title"}}}}});
  ASSERT_EQ(alterada.status, 200) << alterada.body;
  lida = host_->Como("orgA", "GET", "/api/notifications/" + id);
  EXPECT_EQ(Corpo(lida)["notification"]["title"], "Manutenção às 23h");
  // The body was sent along with the title but is not in the mask, so it stays as the creation
  // left it, which reads as an empty string.
  EXPECT_EQ(Corpo(lida)["notification"]["body"], "") << lida.body;
  EXPECT_NE(host_->Como("orgB", "GET", "/api/notifications/" + id).status, 200);

  // The default flag of a gateway record is the server's: sent, not kept.
  Reply gateway = host_->Como("orgA", "POST", "/api/ai/gateway",
                              json{{"aiGateway",
                                    {{"functionId", "ai.text.generate"},
                                     {"displayName", "Texto livre"},
                                     {"primaryModel", "modelo-1"},
                                     {"status", "GATEWAY_STATUS_ACTIVE"},
                                     {"padrao", true}}}});
  ASSERT_EQ(gateway.status, 200) << gateway.body;
  const json registro = Corpo(gateway)["aiGateway"];
  // The default makes a missing flag and a false one look alike, so the answers alone cannot show
  // what was stored. That is why the document itself is read from the table further down.
  EXPECT_FALSE(registro.value("padrao", false)) << gateway.body;
  const std::string gid = registro["id"];
  Reply relida = host_->Como("orgA", "GET", "/api/ai/gateway/" + gid);
  ASSERT_EQ(relida.status, 200) << relida.body;
  EXPECT_EQ(Corpo(relida)["aiGateway"]["functionId"], "ai.text.generate");
  EXPECT_EQ(Corpo(relida)["aiGateway"]["status"], "GATEWAY_STATUS_ACTIVE");
  EXPECT_FALSE(Corpo(relida)["aiGateway"].value("padrao", false)) << relida.body;
  auto doc = super->Exec(
      Context(), absl::StrCat("SELECT doc::text FROM ai_function_config WHERE id = '", gid, "'"),
      {}, pg::Operacao::kRow);
  ASSERT_TRUE(doc.ok()) << doc.status();
  // A null column is read as an empty object. The functionId check then fails, so the flag's
  // absence is not taken from a document that holds nothing.
  const json guardado = json::parse(doc->linhas[0][0].value_or("{}"));
  EXPECT_EQ(guardado["functionId"], "ai.text.generate");
  EXPECT_FALSE(guardado.contains("padrao")) << guardado;
}

}  // namespace
}  // namespace dv::testing
