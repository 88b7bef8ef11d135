// The company configuration is master data every service reads its limits
// from, and the cloud keeps its own copy of the schema: a wrong number, JSON
// name or annotation here silently loses a setting or leaks a secret. These
// tests hold the compiled schemas to reference tables kept as test data.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/ai/chat/chat.pb.h"
#include "apps/config/config.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
#include "plugins/service/service.pb.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseJsonLenient;
using dv::schematest::PrintJson;
using dv::schematest::SchemaData;
using google::protobuf::FileDescriptor;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageDifferencer;
using google::protobuf::util::MessageToJsonString;
using nlohmann::json;

// One row per compiled schema. The prefix is completed by SchemaData into the path of the
// reference tables, and the two counts are handed to the comparison as expected totals, so adding
// a message or enum to a schema means changing its row here too.
struct ConfigCase {
  const char* name;
  const FileDescriptor* file;
  const char* prefix;  // testdata/<prefix>_{fields,enums,messages,routes}.tsv
  const char* service;
  int messages;
  int enums;
};

// Each file descriptor is reached through one message of its schema, which ties the test to the
// generated code instead of to a lookup by file name.
std::vector<ConfigCase> ConfigTables() {
  return {
      // 50 records and requests; the laboratory-turnaround map entry is not counted.
      {"config", config::Config::descriptor()->file(), "config/testdata/config", "ConfigService",
       50, 9},
      {"grupo_usuario", user_group::UserGroup::descriptor()->file(),
       "usergroup/testdata/grupo_usuario", "UserGroupService", 23, 1},
      {"chat", ai::chat::ChatSession::descriptor()->file(), "ai/chat/testdata/chat",
       "ChatSessionService", 29, 2},
  };
}

TEST(ConfigSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : ConfigTables()) {
    SCOPED_TRACE(c.name);
    // CompareSchemaTables returns a list of differences, and each becomes its own failure, so one
    // run shows them all. The service is passed by its full name: package "config" and service
    // "ConfigService" give "config.ConfigService", while a file without a package passes the bare
    // name.
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {c.file, SchemaData(c.prefix),
              c.file->package().empty() ? c.service : c.file->package() + "." + c.service,
              c.messages, c.enums}))
      ADD_FAILURE() << e;
    // The comparison above is given a single service name, and other tests here take service(0),
    // so a second service in a file would go unnoticed without this check.
    EXPECT_EQ(c.file->service_count(), 1);
  }
}

TEST(ConfigSchemas, FilesAndPackages) {
  struct File {
    const FileDescriptor* f;
    const char* name;
    const char* package;
  };
  // The file name is the path other schemas import it by, and the package is the prefix of the
  // full method names that the route test expects, such as /config.ConfigService/Get.
  for (const auto& f :
       {File{config::Config::descriptor()->file(), "apps/config/config.proto", "config"},
        File{user_group::UserGroup::descriptor()->file(), "apps/usergroup/grupo_usuario.proto",
             "user_group"},
        File{ai::chat::ChatSession::descriptor()->file(), "apps/ai/chat/chat.proto", "ai.chat"}}) {
    EXPECT_EQ(f.f->name(), f.name);
    EXPECT_EQ(f.f->package(), f.package);
  }
  struct Imports {
    const FileDescriptor* f;
    std::vector<std::string> names;
  };
  // Names are compared by position, so the lists follow the order of the import statements, and
  // reordering imports in a schema fails here as well.
  for (const auto& i :
       {Imports{config::Config::descriptor()->file(),
                {"filter/filter.proto", "apps/ai/chat/chat.proto", "google/api/annotations.proto",
                 "google/api/field_behavior.proto", "google/protobuf/timestamp.proto",
                 "plugins/service/service.proto", "plugins/validate/validate.proto"}},
        Imports{user_group::UserGroup::descriptor()->file(),
                {"google/api/annotations.proto", "plugins/validate/validate.proto",
                 "plugins/service/service.proto", "google/protobuf/timestamp.proto",
                 "filter/filter.proto", "common/metadata/metadata.proto"}}}) {
    // This has to stop the test on a mismatch: the loop below indexes names by the descriptor's
    // count, and an extra import would read past the end of the vector.
    ASSERT_EQ(i.f->dependency_count(), static_cast<int>(i.names.size())) << i.f->name();
    for (int d = 0; d < i.f->dependency_count(); ++d)
      EXPECT_EQ(i.f->dependency(d)->name(), i.names[d]);
  }
  // The configuration embeds the chat settings of the chat schema.
  EXPECT_EQ(config::Config::descriptor()->FindFieldByName("ai_chat")->message_type(),
            ai::chat::ChatConfig::descriptor());
}

// Each case is checked in both directions: the filled message must print as the wanted JSON, and
// that same JSON must read back into an equal message.
TEST(ConfigSchemas, ConfigJsonForm) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> fill;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"only the name", [](config::Config& c) { c.set_nome("X"); }, R"({"nome":"X"})"},
      {"zero values and empty sections left out but a present section kept",
       [](config::Config& c) {
         c.set_cpf_cnpj("12345678000190");
         // Calling mutable_vendas() is what makes the section present. The 0 stored in it equals
         // the default and is not printed, which leaves "vendas":{}.
         c.mutable_vendas()->set_desconto_maximo(0);
         c.mutable_dfe()->mutable_nfce_config()->set_token(0);
       },
       R"({"cpfCnpj":"12345678000190","vendas":{},"dfe":{"nfceConfig":{}}})"},
      {"enum by name, digit names and map as an object",
       [](config::Config& c) {
         c.mutable_portal_settings()->set_install_mode(config::PORTAL_INSTALL_MODE_REQUIRE);
         // The JSON name drops each underscore and capitalises a following letter. A digit has no
         // capital, so extras_100_domingos becomes extras100Domingos.
         c.mutable_vendas()->mutable_rdo()->set_extras_100_domingos(true);
         (*c.mutable_vendas()->mutable_otica()->mutable_prazo_laboratorio_dias_uteis())["LAB"] = 5;
       },
       R"({"portalSettings":{"installMode":"PORTAL_INSTALL_MODE_REQUIRE"},
           "vendas":{"rdo":{"extras100Domingos":true},"otica":{"prazoLaboratorioDiasUteis":{"LAB":5}}}})"},
      {"a number without a name is kept as a number",
       [](config::Config& c) {
         c.mutable_vendas()->mutable_integracoes()->mutable_nfe()->set_tipo_emissao_composicao(1);
         // The cast puts 7, which the JSON shows without a name, into an enum field. Proto3 enums
         // are open, so the number survives both printing and reading back.
         c.mutable_dfe()->mutable_cte_config()->set_ambiente_padrao(
             static_cast<config::AmbientePadrao>(7));
       },
       R"({"vendas":{"integracoes":{"nfe":{"tipoEmissaoComposicao":1}}},
           "dfe":{"cteConfig":{"ambientePadrao":7}}})"},
      {"timestamps as text and secrets under their names",
       [](config::Config& c) {
         auto* cert = c.mutable_dfe()->mutable_certificado();
         // Timestamps print as RFC 3339 text in UTC: 1767225600 seconds are 20454 whole days after
         // 1970-01-01, which is 2026-01-01T00:00:00Z, with no fraction because the nanoseconds are
         // unset.
         cert->mutable_validade()->set_seconds(1767225600);
         c.mutable_vendas()->mutable_farmacia()->set_sngpc_senha("s");
       },
       R"({"dfe":{"certificado":{"validade":"2026-01-01T00:00:00Z"}},
           "vendas":{"farmacia":{"sngpcSenha":"s"}}})"},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    c.fill(cfg);
    // Both sides are parsed before comparing, so key order and the line breaks inside the wanted
    // literals do not matter.
    EXPECT_EQ(json::parse(PrintJson(cfg)), json::parse(c.want)) << c.name;
    config::Config back;
    // With its default options this parser rejects unknown keys, unlike ParseJsonLenient, so a
    // misspelt key in a wanted text fails instead of being dropped.
    ASSERT_TRUE(JsonStringToMessage(c.want, &back).ok()) << c.name;
    // Equals tells a present but empty section from an absent one, so "vendas":{} must come back
    // as a present section for the messages to match.
    EXPECT_TRUE(MessageDifferencer::Equals(cfg, back)) << c.name;
  }

  // Schema names read like JSON names; unknown keys are dropped.
  config::Config a, b;
  // The key campoNovo holds an object, which shows that a whole unknown subtree is skipped and not
  // just a plain value.
  ASSERT_TRUE(ParseJsonLenient(R"({"cpf_cnpj":"1","end_uf":"CE","campoNovo":{"x":1}})", &a).ok());
  ASSERT_TRUE(ParseJsonLenient(R"({"cpfCnpj":"1","endUf":"CE"})", &b).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(a, b));
  // Whatever spelling was read, writing uses the JSON names, and the unknown key does not come
  // back.
  EXPECT_EQ(json::parse(PrintJson(a)), json::parse(R"({"cpfCnpj":"1","endUf":"CE"})"));
  // A number written as a word fails the read instead of giving an empty record.
  EXPECT_FALSE(ParseJsonLenient(R"({"financeiro":{"cashbackDiasCredito":"dez"}})", &a).ok());

  // Absent sections read as zero values through the accessors.
  const config::Config empty;
  // An absent section yields its default instance, so chained calls such as
  // dfe().nfce_config().token() need no presence checks. Reading this way does not create the
  // section, and the const object rules out the mutable accessors.
  EXPECT_EQ(empty.vendas().desconto_maximo(), 0);
  EXPECT_FALSE(empty.vendas().caixa_por_usuario());
  EXPECT_EQ(empty.dfe().nfce_config().token(), 0);
  EXPECT_EQ(empty.dfe().regime_tributario(), "");
  // The generated name of a value without a name is empty (the JSON keeps the number).
  EXPECT_EQ(config::NfeTipoEmissaoComposicao_Name(static_cast<config::NfeTipoEmissaoComposicao>(1)),
            "");
}

TEST(ConfigSchemas, GroupAndChatJsonForm) {
  {
    user_group::UserGroup g;
    g.set_name("CAIXAS");
    // With a single key there is no order to worry about, so the exact text is compared. The
    // permissions map further down is compared as parsed JSON because map entries have no fixed
    // order.
    EXPECT_EQ(PrintJson(g), R"({"name":"CAIXAS"})");
    user_group::UserGroup a, b;
    ASSERT_TRUE(ParseJsonLenient(R"({"require_two_factor":true,"x":1})", &a).ok());
    ASSERT_TRUE(ParseJsonLenient(R"({"requireTwoFactor":true})", &b).ok());
    EXPECT_TRUE(MessageDifferencer::Equals(a, b));
    EXPECT_EQ(PrintJson(a), R"({"requireTwoFactor":true})");
    // A grant without condition and an ALLOW condition with nothing else are empty objects.
    (*g.mutable_permissions())["vendas.pedido.cria"];
    (*g.mutable_permissions())["vendas.pedido.consulta"].mutable_condition()->set_conditiontype(
        user_group::PermissionCondition::ALLOW);
    // Indexing the map with an unknown key inserts an empty grant, hence "vendas.pedido.cria":{}.
    // ALLOW is not printed, so the other grant shows only a present, empty condition.
    EXPECT_EQ(json::parse(PrintJson(g)),
              json::parse(R"({"name":"CAIXAS","permissions":{"vendas.pedido.cria":{},
                              "vendas.pedido.consulta":{"condition":{}}}})"));
    user_group::CreateUserGroupRequest req;
    req.mutable_usergroup()->set_id("g1");
    // The C++ accessor is lower case, but the JSON key keeps its capitals. Clients must send
    // "UserGroup", not "userGroup".
    EXPECT_EQ(PrintJson(req), R"({"UserGroup":{"id":"g1"}})");
  }
  {
    ai::chat::ChatSession s;
    s.set_pinned(false);
    s.set_status(ai::chat::SESSION_STATUS_UNSPECIFIED);
    // False and the zero enum value are the defaults of fields without presence, so setting them
    // explicitly leaves nothing to print.
    EXPECT_EQ(PrintJson(s), "{}");
    s.set_status(ai::chat::SESSION_STATUS_ARCHIVED);
    s.set_integration_id("i1");
    // The length 2 is needed because the literal starts with a zero byte, and a plain C string
    // would end there. Bytes fields print as base64: 00 FF gives the six-bit groups 0, 15 and 60,
    // which are "AP8" plus one "=" of padding.
    s.add_messages()->add_attachments()->set_data(std::string("\x00\xff", 2));
    EXPECT_EQ(json::parse(PrintJson(s)),
              json::parse(R"({"status":"SESSION_STATUS_ARCHIVED","integrationId":"i1",
                              "messages":[{"attachments":[{"data":"AP8="}]}]})"));
    ai::chat::ChatSession back;
    ASSERT_TRUE(ParseJsonLenient(R"({"integration_id":"i1","desconhecido":true})", &back).ok());
    EXPECT_EQ(back.integration_id(), "i1");
    // JSON numbers may also arrive as quoted digits, so it is the word itself, not the quotes,
    // that makes this read fail.
    EXPECT_FALSE(ParseJsonLenient(R"({"totalInputTokens":"muitos"})", &back).ok());
  }
}

// A dropped annotation fails the checks: tables that differ from the schema
// in one place each give a difference.
TEST(ConfigSchemas, TablesCatchADroppedAnnotation) {
  const auto* file = config::Config::descriptor()->file();
  const std::string dir = ::testing::TempDir();
  // Writes one altered table and returns its path. The stream is a temporary, so it is flushed and
  // closed at the end of its statement, before the comparison opens the file. Directory and name
  // are simply concatenated, which relies on TempDir ending in a separator.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + name) << text;
    return dir + name;
  };
  // The fields table without the secret mark of one field and without the name rule.
  std::ifstream in(SchemaData("config/testdata/config_fields.tsv"));
  std::stringstream fields;
  std::string line;
  while (std::getline(in, line)) {
    // A match at position 0 means the line starts with this text, and the tab after the 5 keeps
    // numbers such as 50 from matching. The cut keeps the last tab, so the row has the same number
    // of columns with the last one empty.
    if (line.rfind("config.FarmaciaConfig\t5\t", 0) == 0)
      line = line.substr(0, line.rfind('\t') + 1);
    if (line.rfind("config.Config\t2\t", 0) == 0) line = line.substr(0, line.rfind('\t') + 1);
    fields << line << "\n";
  }
  EXPECT_EQ(dv::schematest::CompareFieldTable({file}, write("fields.tsv", fields.str())).size(),
            2u);
  // The record without its JSON-methods option.
  EXPECT_EQ(dv::schematest::CompareMessageOptions({file}, write("messages.tsv", "")).size(), 1u);
  // A route with a different body, and five methods missing.
  const std::string routes =
      "Get\tconfig.GetRequest\tconfig.GetResponse\tGET\t/api/config\t\n"
      "Set\tconfig.SetRequest\tconfig.SetResponse\tPOST\t/api/config\t\n";
  // The Get row agrees with the schema. The Set row has an empty last column and counts once, and
  // the five methods not listed count once each: 1 + 5 = 6.
  EXPECT_EQ(dv::schematest::CompareRouteTable(file->service(0), write("routes.tsv", routes)).size(),
            6u);
}

// Literal segments win over {id}: the chat's models, tools and config routes
// never reach Get; path and query parameters fill the request.
TEST(ConfigSchemas, GatewayRoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  // The recorder's handlers go into the table first, since the mux takes the table when it
  // registers each service by its full name below.
  for (const auto* f :
       {config::Config::descriptor()->file(), user_group::UserGroup::descriptor()->file(),
        ai::chat::ChatSession::descriptor()->file()})
    ASSERT_TRUE(rec.RegisterAll(table, f->service(0)).ok());
  dv::api::Mux mux;
  for (const char* s :
       {"config.ConfigService", "user_group.UserGroupService", "ai.chat.ChatSessionService"})
    ASSERT_TRUE(mux.RegisterService(table, s).ok()) << s;

  // Each row pairs an HTTP call with the full method name it must reach and the request that
  // method must receive, written as JSON.
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;
    const char* request;
  };
  // The unknown query parameter x is ignored and leaves an empty request. In the user-group
  // delete, g1 comes from the path and hard from the query, converted to a boolean:
  // {"id":"g1","hard":true}.
  const std::vector<Case> cases = {
      {"GET", "/api/config?x=1", "", "/config.ConfigService/Get", "{}"},
      {"POST", "/api/config", "", "/config.ConfigService/Set", "{}"},
      {"POST", "/api/config/list", R"({"ids":["c1"]})", "/config.ConfigService/List",
       R"({"ids":["c1"]})"},
      {"POST", "/api/config/certificado/download", R"({"code":"123"})",
       "/config.ConfigService/DownloadCertificate", R"({"code":"123"})"},
      {"GET", "/api/ai/chat/models?integrationId=i1", "",
       "/ai.chat.ChatSessionService/ListAvailableModels", R"({"integrationId":"i1"})"},
      {"GET", "/api/ai/chat/tools", "", "/ai.chat.ChatSessionService/ListAvailableTools", "{}"},
      {"GET", "/api/ai/chat/config", "", "/ai.chat.ChatSessionService/GetConfig", "{}"},
      {"GET", "/api/ai/chat/s1", "", "/ai.chat.ChatSessionService/Get", R"({"id":"s1"})"},
      {"POST", "/api/ai/chat/list", "{}", "/ai.chat.ChatSessionService/List", "{}"},
      {"POST", "/api/ai/chat", "{}", "/ai.chat.ChatSessionService/Create", "{}"},
      {"POST", "/api/ai/chat/s1/messages", R"({"content":"oi"})",
       "/ai.chat.ChatSessionService/SendMessage", R"({"sessionId":"s1","content":"oi"})"},
      {"DELETE", "/api/user-groups/g1?hard=true", "", "/user_group.UserGroupService/Delete",
       R"({"id":"g1","hard":true})"},
      {"DELETE", "/api/user-groups/g1/users/u1", "", "/user_group.UserGroupService/RemoveUser",
       R"({"groupId":"g1","userId":"u1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), 200) << body;
    // One recorder serves every case, so a count of 1 also shows that calls from earlier cases are
    // gone. The test stops here on a mismatch because the next lines read calls[0].
    ASSERT_EQ(rec.calls.size(), 1u) << body;
    EXPECT_EQ(rec.calls[0].method, c.method);
    EXPECT_EQ(json::parse(rec.calls[0].request_json), json::parse(c.request));
  }
  // No GET route on the list path of the configuration.
  EXPECT_EQ(rec.Serve(mux, "GET", "/api/config/list", ""), 405);
  // The 405 is answered before any method runs, and the call recorded by the last case of the loop
  // is no longer there.
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
