// The JSON form of every sync message, fixed against hand-written JSON with
// the cloud's key names. Compared as parsed JSON (key order is free).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "apps/sync/sync.pb.h"

namespace dv::sync {
namespace {

using google::protobuf::Message;
using nlohmann::json;

// Builds an empty message from its bare type name, so test cases can name types as plain strings.
// The prototype belongs to the factory and is shared; New() on it makes a fresh message that the
// caller owns. An unknown type gives nullptr.
std::unique_ptr<Message> New(const std::string& type) {
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
      "dorvesta.sync." + type);
  if (desc == nullptr) return nullptr;
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc)->New());
}

std::unique_ptr<Message> FromText(const std::string& type, const std::string& text) {
  auto m = New(type);
  // Text format rejects unknown field names, so renaming a schema field breaks the cases that use
  // it. A bad type and bad text both end as nullptr, which lets callers test for the two with one
  // assertion.
  if (m && !google::protobuf::TextFormat::ParseFromString(text, m.get())) return nullptr;
  return m;
}

// Device info as the terminal sends it.
const std::string kDeviceText =
    R"(device_info { device_id: "dev-1" device_name: "Caixa 1" app_type: APP_TYPE_DESKTOP_WINDOWS app_version: "2.416" })";
// Holds the same four fields as kDeviceText. The two must change together, because cases built
// with WithDevice compare one against the other.
const char* const kDeviceJson =
    R"({"deviceId":"dev-1","deviceName":"Caixa 1","appType":"APP_TYPE_DESKTOP_WINDOWS","appVersion":"2.416"})";

// Takes the remaining members without their outer braces and puts them after deviceInfo. For
// example "limit":100 becomes {"deviceInfo":{...},"limit":100}. With empty text the comma is left
// out too, since a trailing comma is not valid JSON; the cancel_authorization case relies on that.
std::string WithDevice(const std::string& json_rest) {
  return std::string(R"({"deviceInfo":)") + kDeviceJson + (json_rest.empty() ? "" : ",") +
         json_rest + "}";
}

// One message written twice, as protobuf text and as JSON. Both are plain strings, so a new case
// needs only a new row and no code for its type.
struct Golden {
  // Becomes the last part of the test's name, so it must be unique among the cases and use only
  // letters, digits and underscores.
  std::string name;
  // Without the package, which New puts in front.
  std::string type;
  std::string text;  // the message in text form
  std::string json;  // its wire JSON
};

// Feeds both the parameterised test and CoversEveryMessage, so a row added here counts for
// coverage at once.
std::vector<Golden> Cases() {
  // Rows follow protobuf's JSON mapping. 64-bit integers are quoted, as in currentSequence "42",
  // while 32-bit ones such as nfceSeries are bare. Enums go by name. Timestamps are UTC text:
  // 1893553445 seconds is 2030-01-02T03:04:05Z, and 120000000 nanos adds ".120". Fields without
  // presence that hold their default are left out, so the second session in check_device_response
  // has no "vigente" key. Map entries are kept even when false, as with "caixa.sangria".
  return {
      {"push_full", "SyncPushRequest",
       kDeviceText +
           R"( pedidos { local_id: "A1-00001" sync_status: SYNC_STATUS_PENDING situacao: "FECHADO" valorSubtotal: 10.5
                         produtos { codigo: "7891" } })" +
           R"( nfes { id: "nf-1" tipo: "nfce" produtos { produto_id: "7891" quantidade: 2 } })" +
           R"( movimentos_caixa { id: "mv-1" code: 7 operacao: "c" valor: 12.5 })" +
           R"( fechamentos_caixa { id: "fc-1" numero: 3 valores { tipoPagamento: "DINHEIRO" valorInformado: 40 } })" +
           R"( abastecimentos { id: "ab-1" situacao: SITUACAO_VENDIDO })" +
           R"( medicoes { id: "md-1" origem: ORIGEM_AUTOMATICA })" +
           R"( comandos { id: "cm-1" tipo: TIPO_PARA })",
       WithDevice(
           R"("pedidos":[{"localId":"A1-00001","syncStatus":"SYNC_STATUS_PENDING","situacao":"FECHADO",
                                "valorSubtotal":10.5,"produtos":[{"codigo":"7891"}]}],
                   "nfes":[{"id":"nf-1","tipo":"nfce","produtos":[{"produtoId":"7891","quantidade":2}]}],"movimentosCaixa":[{"id":"mv-1","code":7,"operacao":"c","valor":12.5}],
                   "fechamentosCaixa":[{"id":"fc-1","numero":3,"valores":[{"tipoPagamento":"DINHEIRO","valorInformado":40}]}],
                   "abastecimentos":[{"id":"ab-1","situacao":"SITUACAO_VENDIDO"}],
                   "medicoes":[{"id":"md-1","origem":"ORIGEM_AUTOMATICA"}],
                   "comandos":[{"id":"cm-1","tipo":"TIPO_PARA"}])")},
      {"push_pista_alone", "SyncPushRequest",
       kDeviceText + R"( pista { marca: "M" bicos { numero: 2 estado: ESTADO_BICO_LIVRE } })",
       WithDevice(R"("pista":{"marca":"M","bicos":[{"numero":2,"estado":"ESTADO_BICO_LIVRE"}]})")},
      {"push_response", "SyncPushResponse",
       R"(results { local_id: "A1-00001" cloud_id: "c-9" status: SYNC_STATUS_SYNCED }
          results { local_id: "A1-00002" status: SYNC_STATUS_ERROR error_message: "cliente bloqueado" }
          synced_count: 1 conflict_count: 2
          movimentos_caixa { local_id: "mv-1" status: SYNC_STATUS_SYNCED }
          fechamentos_caixa { local_id: "fc-1" status: SYNC_STATUS_CONFLICT }
          nfes { local_id: "nf-1" status: SYNC_STATUS_SYNCED }
          abastecimentos { local_id: "ab-1" status: SYNC_STATUS_SYNCED }
          medicoes { local_id: "md-1" status: SYNC_STATUS_SYNCED }
          comandos { local_id: "cm-1" status: SYNC_STATUS_SYNCED })",
       R"({"results":[{"localId":"A1-00001","cloudId":"c-9","status":"SYNC_STATUS_SYNCED"},
                      {"localId":"A1-00002","status":"SYNC_STATUS_ERROR","errorMessage":"cliente bloqueado"}],
           "syncedCount":1,"conflictCount":2,
           "movimentosCaixa":[{"localId":"mv-1","status":"SYNC_STATUS_SYNCED"}],
           "fechamentosCaixa":[{"localId":"fc-1","status":"SYNC_STATUS_CONFLICT"}],
           "nfes":[{"localId":"nf-1","status":"SYNC_STATUS_SYNCED"}],
           "abastecimentos":[{"localId":"ab-1","status":"SYNC_STATUS_SYNCED"}],
           "medicoes":[{"localId":"md-1","status":"SYNC_STATUS_SYNCED"}],
           "comandos":[{"localId":"cm-1","status":"SYNC_STATUS_SYNCED"}]})"},
      {"push_response_without_verdicts", "SyncPushResponse", "", "{}"},
      {"pull_first", "SyncPullRequest", kDeviceText + " limit: 100", WithDevice(R"("limit":100)")},
      {"pull_later", "SyncPullRequest",
       kDeviceText + " last_synced_at { seconds: 1893553445 } limit: 100 comandos: true",
       WithDevice(R"("lastSyncedAt":"2030-01-02T03:04:05Z","limit":100,"comandos":true)")},
      {"pull_response", "SyncPullResponse",
       std::string(R"(pedidos { local_id: "A1-00001" sync_status: SYNC_STATUS_SYNCED })") +
           " server_timestamp { seconds: 1893553449 nanos: 120000000 }" +
           " has_more: true nfes { id: \"nf-1\" } comandos { id: \"cm-1\" situacao: "
           "SITUACAO_PENDENTE }",
       R"({"pedidos":[{"localId":"A1-00001","syncStatus":"SYNC_STATUS_SYNCED"}],"serverTimestamp":"2030-01-02T03:04:09.120Z","hasMore":true,
           "nfes":[{"id":"nf-1"}],"comandos":[{"id":"cm-1","situacao":"SITUACAO_PENDENTE"}]})"},
      {"register", "RegisterDeviceRequest",
       kDeviceText +
           R"( org_id: "org1" user_email: "ana@loja.com" device_secret: "s3gr3do" nfce_series: 1)",
       WithDevice(
           R"("orgId":"org1","userEmail":"ana@loja.com","deviceSecret":"s3gr3do","nfceSeries":1)")},
      {"register_response", "RegisterDeviceResponse",
       R"(device_id: "dev-1" sequence_prefix: "A1" current_sequence: 42 environment: "h" nfce_series: 1 device_name: "Caixa 1")",
       R"({"deviceId":"dev-1","sequencePrefix":"A1","currentSequence":"42","environment":"h","nfceSeries":1,
           "deviceName":"Caixa 1"})"},
      {"register_response_pending", "RegisterDeviceResponse",
       R"(device_id: "dev-2" pending_authorization: true verification_code: "482913")",
       R"({"deviceId":"dev-2","pendingAuthorization":true,"verificationCode":"482913"})"},
      {"check_device", "CheckDeviceRequest",
       kDeviceText +
           R"( sessoes { user_id: "u1" session_id: "s1" login_at { seconds: 1738324800 } registrada: true }
                        sessoes { user_id: "u2" session_id: "s2" })",
       WithDevice(
           R"("sessoes":[{"userId":"u1","sessionId":"s1","loginAt":"2025-01-31T12:00:00Z","registrada":true},
                                {"userId":"u2","sessionId":"s2"}])")},
      {"check_device_response", "CheckDeviceResponse",
       R"(environment: "h" nfce_series: 1 nfce_last_number: 120 device_name: "Caixa 1" sequence_prefix: "A1"
          sessao_unica: true sessoes { user_id: "u1" session_id: "s1" vigente: true } sessoes { user_id: "u2" session_id: "s2" })",
       R"({"environment":"h","nfceSeries":1,"nfceLastNumber":120,"deviceName":"Caixa 1","sequencePrefix":"A1",
           "sessaoUnica":true,"sessoes":[{"userId":"u1","sessionId":"s1","vigente":true},{"userId":"u2","sessionId":"s2"}]})"},
      {"cancel_authorization", "CancelOwnAuthorizationRequest", kDeviceText, WithDevice("")},
      {"cancel_authorization_response", "CancelOwnAuthorizationResponse", "", "{}"},
      {"own_nfce_series", "SetOwnNfceSeriesRequest", kDeviceText + " nfce_series: 2",
       WithDevice(R"("nfceSeries":2)")},
      {"own_nfce_series_response", "SetOwnNfceSeriesResponse",
       "nfce_series: 2 nfce_last_number: 15", R"({"nfceSeries":2,"nfceLastNumber":15})"},
      {"master_data", "SyncMasterDataRequest",
       kDeviceText +
           R"( since { seconds: 1738324800 nanos: 500000000 } entity_types: "pessoa" after_id: "p-100")",
       WithDevice(
           R"("since":"2025-01-31T12:00:00.500Z","entityTypes":["pessoa"],"afterId":"p-100")")},
      {"master_data_with_limit", "SyncMasterDataRequest", R"(entity_types: "produto" limit: 5)",
       R"({"entityTypes":["produto"],"limit":"5"})"},
      {"master_data_response", "SyncMasterDataResponse",
       R"(entities { entity_type: "pessoa" entity_id: "p-101" json_data: "{\"id\":\"p-101\",\"nome\":\"Ana\"}"
                     updated_at { seconds: 1738324800 } deleted: true }
          server_timestamp { seconds: 1893553449 } has_more: true)",
       R"({"entities":[{"entityType":"pessoa","entityId":"p-101","jsonData":"{\"id\":\"p-101\",\"nome\":\"Ana\"}",
                        "updatedAt":"2025-01-31T12:00:00Z","deleted":true}],
           "serverTimestamp":"2030-01-02T03:04:09Z","hasMore":true})"},
      {"certificado", "Certificado", R"(id: "cert-1" arquivo_nome: "empresa.pfx" conteudo: "AAEC")",
       R"({"id":"cert-1","arquivoNome":"empresa.pfx","conteudo":"AAEC"})"},
      {"users", "SyncUsersRequest",
       R"(device_info { device_id: "dev-1" } user_ids: "u1" user_ids: "u2")",
       R"({"deviceInfo":{"deviceId":"dev-1"},"userIds":["u1","u2"]})"},
      {"users_response", "SyncUsersResponse",
       R"(users { user_id: "u1" permissions_by_key { key: "vendas.dorvesta" value: true }
                  permissions_by_key { key: "caixa.sangria" value: false } credential_version: "3" })",
       R"({"users":[{"userId":"u1","permissionsByKey":{"vendas.dorvesta":true,"caixa.sangria":false},
                     "credentialVersion":"3"}]})"},
      {"terminal_list", "ListTerminalsRequest", R"(main: "caixa")", R"({"main":"caixa"})"},
      {"terminal_list_response", "ListTerminalsResponse",
       R"(terminals { id: "dev-1" name: "Caixa 1" secret_hash: "ab12" registered_by: "ana@loja.com"
                      created_at { seconds: 1738324800 } deactivated_at { seconds: 1893553445 }
                      deactivated_by: "bia" deactivate_reason: "roubado" sequence_prefix: "A1" nfce_series: 3
                      pending_since { seconds: 1738324800 } verification_code: "482913"
                      authorized_at { seconds: 1738324800 } authorized_by: "bia"
                      refused_at { seconds: 1738324800 } refused_by: "caio" })",
       R"({"terminals":[{"id":"dev-1","name":"Caixa 1","secretHash":"ab12","registeredBy":"ana@loja.com",
                         "createdAt":"2025-01-31T12:00:00Z","deactivatedAt":"2030-01-02T03:04:05Z",
                         "deactivatedBy":"bia","deactivateReason":"roubado","sequencePrefix":"A1","nfceSeries":3,
                         "pendingSince":"2025-01-31T12:00:00Z","verificationCode":"482913",
                         "authorizedAt":"2025-01-31T12:00:00Z","authorizedBy":"bia",
                         "refusedAt":"2025-01-31T12:00:00Z","refusedBy":"caio"}]})"},
      {"terminal_deactivate", "DeactivateTerminalRequest", R"(id: "dev-1" reason: "roubado")",
       R"({"id":"dev-1","reason":"roubado"})"},
      {"terminal_reactivate", "ReactivateTerminalRequest", R"(id: "dev-1")", R"({"id":"dev-1"})"},
      {"terminal_nfce_series", "SetTerminalNfceSeriesRequest", R"(id: "dev-1" nfce_series: 4)",
       R"({"id":"dev-1","nfceSeries":4})"},
      {"terminal_update", "UpdateTerminalRequest",
       R"(id: "dev-1" name: "Caixa 2" sequence_prefix: "B2")",
       R"({"id":"dev-1","name":"Caixa 2","sequencePrefix":"B2"})"},
      {"terminal_authorize", "AuthorizeTerminalRequest", R"(id: "dev-1")", R"({"id":"dev-1"})"},
      {"terminal_refuse", "RefuseTerminalRequest", R"(id: "dev-1")", R"({"id":"dev-1"})"},
      {"terminal_answer", "DeactivateTerminalResponse",
       R"(terminal { id: "dev-1" name: "Caixa 1" })",
       R"({"terminal":{"id":"dev-1","name":"Caixa 1"}})"},
      {"terminal_answer_reactivate", "ReactivateTerminalResponse", R"(terminal { id: "dev-1" })",
       R"({"terminal":{"id":"dev-1"}})"},
      {"terminal_answer_series", "SetTerminalNfceSeriesResponse", R"(terminal { nfce_series: 4 })",
       R"({"terminal":{"nfceSeries":4}})"},
      {"terminal_answer_update", "UpdateTerminalResponse", R"(terminal { sequence_prefix: "B2" })",
       R"({"terminal":{"sequencePrefix":"B2"}})"},
      {"terminal_answer_authorize", "AuthorizeTerminalResponse",
       R"(terminal { authorized_by: "bia" })", R"({"terminal":{"authorizedBy":"bia"}})"},
      {"terminal_answer_refuse", "RefuseTerminalResponse", R"(terminal { refused_by: "caio" })",
       R"({"terminal":{"refusedBy":"caio"}})"},
  };
}

// Empty because it only ties the tests to the Golden parameter. The parameterised tests are listed
// under Messages/WireFormat, apart from the plain TEST(WireFormat, ...) cases further down.
class WireFormat : public ::testing::TestWithParam<Golden> {};

// Checks each case in both directions: the message built from text must write the golden JSON, and
// the golden JSON must read back as that same message. A name wrong in only one direction is
// therefore still caught.
TEST_P(WireFormat, WritesAndReadsTheCloudsJson) {
  const Golden& g = GetParam();
  auto msg = FromText(g.type, g.text);
  // Stops here on a null message, since everything after it dereferences the pointer.
  ASSERT_NE(msg, nullptr) << "text form of " << g.type << " does not parse";

  std::string written;
  // Default print options matter: they give lowerCamelCase names and omit unset fields, and the
  // golden JSON is written to match.
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*msg, &written).ok());
  json expected = json::parse(g.json);
  // Parsing both sides removes differences in spacing and key order, but array order and value
  // types still count: "42" and 42 are not equal. The raw output is printed on failure.
  EXPECT_EQ(json::parse(written), expected) << written;

  // Reads the hand-written JSON and not the text just produced, so a mistake shared by writer and
  // reader cannot cancel itself out. The type is already known to exist, because FromText
  // succeeded with it.
  auto read = New(g.type);
  google::protobuf::util::JsonParseOptions options;
  // With this on, a misspelt key in the golden JSON does not fail the parse. It shows up in the
  // comparisons instead, as a key the writer did not produce and a field missing from the message
  // read.
  options.ignore_unknown_fields = true;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(g.json, read.get(), options).ok());
  // Equals also looks at presence: a submessage that is set but empty differs from one that is not
  // set.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*msg, *read))
      << read->DebugString();
}

// The generator puts the case name in place of an index, so a failure reads as
// Messages/WireFormat.WritesAndReadsTheCloudsJson/push_full and a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Messages, WireFormat, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Every message of the schema has at least one golden case above.
TEST(WireFormat, CoversEveryMessage) {
  // A set, because some types have several rows; SyncPushRequest has two and counts once.
  std::set<std::string> covered;
  for (const auto& g : Cases()) covered.insert(g.type);
  // Any message from the schema would do here; it is only the way to reach the descriptor of the
  // file that declares them all.
  const auto* file = dorvesta::sync::SyncPushRequest::descriptor()->file();
  // Pins the number of top-level messages: 31 types with a golden case plus the 4 exempt ones
  // below. Adding or removing a message fails here until the number is updated. Messages declared
  // inside other messages are not part of this count.
  EXPECT_EQ(file->message_type_count(), 35);
  // These are exercised as elements of other messages: results in push_response, entities in
  // master_data_response, users in users_response and terminals in terminal_list_response. A name
  // added here loses its own coverage check, so it should appear inside some golden case.
  std::set<std::string> nested_only = {"SyncResult", "MasterDataEntity", "SyncUser", "Terminal"};
  for (int i = 0; i < file->message_type_count(); ++i) {
    const std::string name = file->message_type(i)->name();
    if (nested_only.count(name)) continue;
    // EXPECT and not ASSERT, so one run lists all the types that lack a case.
    EXPECT_TRUE(covered.count(name)) << name << " has no golden case";
  }
}

// A JSON input and the message it must produce. Unlike Golden it is not written back, because
// these inputs differ from what the writer emits: a bare 42 for currentSequence would come out as
// "42".
struct Reading {
  std::string name;
  std::string type;
  std::string json;
  std::string text;
};

// A separate fixture because a parameterised suite takes one parameter type, and this one uses
// Reading.
class WireReading : public ::testing::TestWithParam<Reading> {};

// What readers must accept besides the written form.
TEST_P(WireReading, Accepts) {
  const Reading& r = GetParam();
  auto read = New(r.type);
  google::protobuf::util::JsonParseOptions options;
  // Needed by the unknown_keys_ignored case, whose "novidade" object would otherwise be a parse
  // error.
  options.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(r.json, read.get(), options);
  // Prints the parser's own message, which says what it rejected.
  ASSERT_TRUE(st.ok()) << st.message();
  // The expected message comes from text format, so the JSON reader under test plays no part in
  // building it.
  auto want = FromText(r.type, r.text);
  ASSERT_NE(want, nullptr);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*want, *read))
      << read->DebugString();
}

// Covers input forms the writer does not produce: 64-bit integers as bare numbers, original
// snake_case field names, enums by number (3 reads as SYNC_STATUS_CONFLICT) and times with an
// offset. In the last one 00:04:09-03:00 is 03:04:09 UTC, which gives 1893553449 seconds. The
// permission case checks that a false entry stays in the map, since a key present with false is
// not the same as a missing key.
INSTANTIATE_TEST_SUITE_P(
    Forms, WireReading,
    ::testing::Values(
        Reading{"int64_as_number", "RegisterDeviceResponse", R"({"currentSequence":42})",
                "current_sequence: 42"},
        Reading{"int64_as_string", "SyncMasterDataRequest", R"({"limit":"7"})", "limit: 7"},
        Reading{"field_names", "RegisterDeviceResponse",
                R"({"sequence_prefix":"A1","device_id":"d"})",
                R"(sequence_prefix: "A1" device_id: "d")"},
        Reading{"enum_by_number", "SyncResult", R"({"localId":"A1-00001","status":3})",
                R"(local_id: "A1-00001" status: SYNC_STATUS_CONFLICT)"},
        Reading{"unknown_keys_ignored", "CheckDeviceResponse",
                R"({"environment":"h","novidade":{"x":1}})", R"(environment: "h")"},
        Reading{"permission_false_kept", "SyncUser",
                R"({"userId":"u1","permissionsByKey":{"vendas.dorvesta":false}})",
                R"(user_id: "u1" permissions_by_key { key: "vendas.dorvesta" value: false })"},
        Reading{"timestamp_with_offset", "SyncPullResponse",
                R"({"serverTimestamp":"2030-01-02T00:04:09-03:00"})",
                "server_timestamp { seconds: 1893553449 }"}),
    [](const auto& info) { return info.param.name; });

// Cash movements and closings travel as their records: every field of the
// record comes through as the record's JSON names and forms.
TEST(WireFormat, CashRecordsAreTheirRecords) {
  // Each value here differs from its field's default. A zero, false or empty value would be left
  // out when written, and the round trip at the end would fail.
  const std::string doc =
      R"({"movimentosCaixa":[{"createdAt":"2030-01-02T03:04:05Z","competence":"2030-01-02T00:00:00Z",
                       "userId":"u1","id":"mv-1","code":7,"descricao":"SUPRIMENTO","caixa":"CENTRAL",
                       "operacao":"d","valor":-3.25,"saldo":96.75,"source":"pedido","sourceId":"v-1"}],
          "fechamentosCaixa":[{"id":"fc-1","numero":2,"situacao":"PENDENTE","periodoAutomatico":true,
                       "dataHoraInicial":"2030-01-02T00:00:00Z","caixaId":"CENTRAL","diferenca":-0.5,
                       "valores":[{"id":"ap-1","tipoPagamento":"DINHEIRO","valorInformado":40,
                                   "entrada":50,"saida":9.5,"valorApurado":40.5,"diferenca":-0.5}]}]})";
  dorvesta::sync::SyncPushRequest req;
  // Parsed without the option to ignore unknown fields, on purpose: a key that the record lacks
  // fails right here instead of vanishing.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(doc, &req).ok());
  ASSERT_EQ(req.movimentos_caixa_size(), 1);
  // Exact comparison of doubles works because 96.75, like 40.5 below, has an exact binary form.
  EXPECT_EQ(req.movimentos_caixa(0).saldo(), 96.75);
  // Midnight UTC on 2030-01-02, so the date is read without any shift to local time.
  EXPECT_EQ(req.movimentos_caixa(0).competence().seconds(), 1893542400);
  ASSERT_EQ(req.fechamentos_caixa_size(), 1);
  // The C++ accessor is all lower case because protoc lowercases the field name valorApurado; the
  // JSON key keeps its capital.
  EXPECT_EQ(req.fechamentos_caixa(0).valores(0).valorapurado(), 40.5);
  std::string written;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(req, &written).ok());
  // Comparing the whole document covers the fields not checked one by one above, nested values
  // included.
  EXPECT_EQ(json::parse(written), json::parse(doc)) << written;
}

// Pump commands pulled from the cloud are command records: enums by name or
// number, timestamps read, keys the record does not know dropped.
TEST(WireFormat, PulledCommandsAreCommandRecords) {
  // Mixes the accepted forms in one command: tipo is an enum by name and situacao one by number,
  // numero_bico uses the schema's spelling while its neighbours use camelCase, and deviceId is a
  // key the record does not have.
  const std::string doc =
      R"({"comandos":[{"id":"cm-1","tipo":"TIPO_PRECO","numeroBomba":"2","numero_bico":3,"situacao":1,
                       "precoAvista":5.89,"aplicarEm":"2030-01-02T03:04:05Z","deviceId":"dev-1"}]})";
  dorvesta::sync::SyncPullResponse resp;
  google::protobuf::util::JsonParseOptions lenient;
  // Without this, deviceId would make the whole response fail to parse, not just that one command.
  lenient.ignore_unknown_fields = true;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(doc, &resp, lenient).ok());
  ASSERT_EQ(resp.comandos_size(), 1);
  std::string written;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(resp, &written).ok());
  // Writing normalises what was read: numero_bico becomes numeroBico, situacao 1 becomes
  // "SITUACAO_PENDENTE" and deviceId is gone. The other values come back unchanged.
  EXPECT_EQ(json::parse(written), json::parse(R"({"comandos":[{"id":"cm-1","tipo":"TIPO_PRECO",
      "numeroBomba":"2","numeroBico":3,"situacao":"SITUACAO_PENDENTE","precoAvista":5.89,
      "aplicarEm":"2030-01-02T03:04:05Z"}]})"));
}

// Notes travel as the note record: their items are `produtos`, their times
// timestamps, and keys the record does not know are dropped when read.
TEST(WireFormat, PulledNotesAreNoteRecords) {
  // The unknown key holds an object, so the reader has to skip a nested value and not merely a
  // scalar.
  const std::string doc =
      R"({"nfes":[{"id":"nf-1","chave":"2325","numero":120,"produtos":[{"produtoId":"1","quantidade":2}],
                   "updatedAt":"2030-01-02T03:04:05Z","novidade":{"a":1}}]})";
  dorvesta::sync::SyncPullResponse resp;
  google::protobuf::util::JsonParseOptions lenient;
  lenient.ignore_unknown_fields = true;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(doc, &resp, lenient).ok());
  // Must stop the test when it fails, because nfes(0) below is only valid if there is an element;
  // the check on produtos does the same for its first item.
  ASSERT_EQ(resp.nfes_size(), 1);
  const auto& nota = resp.nfes(0);
  EXPECT_EQ(nota.chave(), "2325");
  EXPECT_EQ(nota.numero(), 120);
  ASSERT_EQ(nota.produtos_size(), 1);
  EXPECT_EQ(nota.produtos(0).produto_id(), "1");
  EXPECT_EQ(nota.updated_at().seconds(), 1893553445);
  std::string written;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(resp, &written).ok());
  // The JSON reader discards unknown keys and does not carry them along in the message, so a
  // record read and written again loses them.
  EXPECT_FALSE(json::parse(written)["nfes"][0].contains("novidade")) << written;
}

}  // namespace
}  // namespace dv::sync
