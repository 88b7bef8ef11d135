// Taxation rules and the issuer block reach the terminal as master data and
// travel inside every note: a wrong number, JSON name or route here silently
// drops fiscal data. These tests hold the compiled schemas to reference
// tables kept as test data and bind their routes through the gateway.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/dfe/emitente/emitente.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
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

// One schema file and what it must contain. `file` and `record` point at descriptors owned by the
// generated code, so a row frees nothing.
struct DfeCase {
  const char* name;
  const FileDescriptor* file;
  const char* prefix;  // testdata/<prefix>_{fields,enums,messages,routes}.tsv
  int messages;
  int enums;
  const google::protobuf::Descriptor* record;
  int record_fields;
};

// Each file is reached through one of its messages: `descriptor()->file()` gives the whole schema,
// not just that record. The last number of a row is the record's own field count, 87 for
// Tributacao and 45 for Emitente.
std::vector<DfeCase> DfeTables() {
  return {
      // 19 records and requests; the three override maps' entries are not counted.
      {"tributacao", tributacao::Tributacao::descriptor()->file(),
       "dfe/tributacao/testdata/tributacao", 19, 4, tributacao::Tributacao::descriptor(), 87},
      {"emitente", dfe::Emitente::descriptor()->file(), "dfe/emitente/testdata/emitente", 11, 0,
       dfe::Emitente::descriptor(), 45},
  };
}

TEST(DfeSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : DfeTables()) {
    SCOPED_TRACE(c.name);
    // Fatal, because `service(0)` below is valid only when a service exists.
    ASSERT_EQ(c.file->service_count(), 1);
    // Each difference comes back as text and becomes its own failure, so one run lists them all
    // and goes on to the next schema.
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {c.file, SchemaData(c.prefix), c.file->service(0)->full_name(), c.messages, c.enums}))
      ADD_FAILURE() << e;
    EXPECT_EQ(c.record->field_count(), c.record_fields);
  }
  // The registered name is the path other schemas import by, so moving a file breaks it.
  EXPECT_EQ(tributacao::Tributacao::descriptor()->file()->name(),
            "apps/dfe/tributacao/tributacao.proto");
  EXPECT_EQ(dfe::Emitente::descriptor()->file()->name(), "apps/dfe/emitente/emitente.proto");
}

TEST(DfeSchemas, TaxRuleJsonForm) {
  // A cached rule may carry schema names; output always uses JSON names.
  tributacao::Tributacao rule;
  // `ibs_cbs_cst` and `perfil_monofasico` are schema names, `cfopSaida` is a JSON name, and
  // `campoNovo` matches no field: the first three are read and the last is skipped.
  ASSERT_TRUE(ParseJsonLenient(
                  R"({"id":"t1","ibs_cbs_cst":"200","perfil_monofasico":"PERFIL_MONOFASICO_PADRAO",
                               "cfopSaida":"5102","campoNovo":[1,2]})",
                  &rule)
                  .ok());
  EXPECT_EQ(rule.ibs_cbs_cst(), "200");
  // Both sides are parsed, so key order and spacing do not count.
  EXPECT_EQ(
      json::parse(PrintJson(rule)),
      json::parse(R"({"id":"t1","ibsCbsCst":"200","perfilMonofasico":"PERFIL_MONOFASICO_PADRAO",
                            "cfopSaida":"5102"})"));
  // Without icmsCst the rule reads as "00", the enum's zero.
  EXPECT_EQ(rule.icmscst(), tributacao::ICMS_CST_00);
  EXPECT_EQ(tributacao::IcmsCst_Name(rule.icmscst()), "ICMS_CST_00");
  ASSERT_TRUE(ParseJsonLenient(R"({"icmsCst":"ICMS_CST_10"})", &rule).ok());
  EXPECT_EQ(rule.icmscst(), tributacao::ICMS_CST_10);
  // An enum may arrive as its number, which is the schema's own and not the tax code: 2 is
  // ICMS_CST_10.
  ASSERT_TRUE(ParseJsonLenient(R"({"icmsCst":2})", &rule).ok());
  EXPECT_EQ(rule.icmscst(), tributacao::ICMS_CST_10);

  // Overrides are objects keyed by state or regime.
  tributacao::Tributacao t;
  // Indexing a protobuf map inserts the entry when the key is new. That is how `NORMAL` comes to
  // exist with no field set.
  auto& sp = (*t.mutable_icms_por_uf())["SP"];
  sp.set_cst("20");
  sp.set_reducao_base(33.33);
  (*t.mutable_pis_cofins_por_regime())["SIMPLES"].set_cst("49");
  (*t.mutable_icms_por_regime())["NORMAL"];
  // An entry with nothing set still prints, as `{}`; dropping it would lose the key.
  const json want = json::parse(R"({"icmsPorUf":{"SP":{"cst":"20","reducaoBase":33.33}},
                                    "pisCofinsPorRegime":{"SIMPLES":{"cst":"49"}},
                                    "icmsPorRegime":{"NORMAL":{}}})");
  EXPECT_EQ(json::parse(PrintJson(t)), want);
  tributacao::Tributacao back;
  // The standard parser, with its default options, refuses unknown keys, so this also shows that
  // the JSON names wanted above are real fields.
  ASSERT_TRUE(JsonStringToMessage(want.dump(), &back).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(t, back));
  // Audit block and the snake-case tail round-trip with the camelCase head.
  ASSERT_TRUE(JsonStringToMessage(R"({"createdAt":"2026-03-01T12:00:00Z","userName":"ANA",
                                      "fields":{"version":3},"informacoesComplementares":"X"})",
                                  &back)
                  .ok());
  EXPECT_EQ(back.username(), "ANA");
  EXPECT_EQ(back.informacoes_complementares(), "X");
  // Leniency covers unknown keys, not bad values: text that is no number fails in a numeric field.
  EXPECT_FALSE(ParseJsonLenient(R"({"icmsAliquota":"dezoito"})", &back).ok());
}

TEST(DfeSchemas, IssuerJsonForm) {
  dfe::Emitente e;
  // `logoBase64` must come back as the same text, `aGk=`, and `desconhecido` must vanish from the
  // output below.
  ASSERT_TRUE(ParseJsonLenient(R"({"razao_social":"LOJA","logoBase64":"aGk=","desconhecido":1,
                               "nfceConfig":{"csc":"abc","token":1},"cnaeSecundarios":[{"codigo":"4711302"}]})",
                               &e)
                  .ok());
  EXPECT_EQ(
      json::parse(PrintJson(e)),
      json::parse(R"({"razaoSocial":"LOJA","logoBase64":"aGk=","nfceConfig":{"csc":"abc","token":1},
                            "cnaeSecundarios":[{"codigo":"4711302"}]})"));
  // The settings blocks are the company configuration's own records.
  EXPECT_EQ(
      dfe::Emitente::descriptor()->FindFieldByName("nfce_config")->message_type()->full_name(),
      "config.ConfigNfce");
}

TEST(DfeSchemas, GatewayRoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  // The recorder puts its handlers in the table first; the mux then binds the routes of services
  // found there, named in full with their package.
  ASSERT_TRUE(
      rec.RegisterAll(table, tributacao::Tributacao::descriptor()->file()->service(0)).ok());
  ASSERT_TRUE(rec.RegisterAll(table, dfe::Emitente::descriptor()->file()->service(0)).ok());
  dv::api::Mux mux;
  ASSERT_TRUE(mux.RegisterService(table, "tributacao.TributacaoService").ok());
  ASSERT_TRUE(mux.RegisterService(table, "dfe.EmitenteService").ok());

  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;  // empty: no method is called
    const char* request;
    int status;
  };
  // Some paths differ only by verb or by a literal segment. GET `classificacoes` must beat `{id}`,
  // while DELETE `/api/dfe/emitentes/list` takes `list` as an id because the literal route is a
  // POST. `?hard=true` lands in the request as a boolean. PATCH hits a known path with no such
  // verb, hence 405.
  const std::vector<Case> cases = {
      {"GET", "/api/tributacoes/classificacoes", "",
       "/tributacao.TributacaoService/ListClassificacaoTributaria", "{}", 200},
      {"GET", "/api/tributacoes/t1", "", "/tributacao.TributacaoService/Get", R"({"id":"t1"})",
       200},
      {"POST", "/api/tributacoes/list", R"({"filter":{"ids":["a","b"]}})",
       "/tributacao.TributacaoService/List", R"({"filter":{"ids":["a","b"]}})", 200},
      {"POST", "/api/tributacoes/clone", R"({"id":"t1"})", "/tributacao.TributacaoService/Clone",
       R"({"id":"t1"})", 200},
      {"DELETE", "/api/tributacoes/t1?hard=true", "", "/tributacao.TributacaoService/Delete",
       R"({"id":"t1","hard":true})", 200},
      {"DELETE", "/api/dfe/emitentes/list", "", "/dfe.EmitenteService/Delete", R"({"id":"list"})",
       200},
      {"POST", "/api/dfe/emitentes/list", "{}", "/dfe.EmitenteService/List", "{}", 200},
      {"POST", "/api/dfe/emitentes", R"({"emitente":{"cnpj":"1"}})", "/dfe.EmitenteService/Create",
       R"({"emitente":{"cnpj":"1"}})", 200},
      {"PUT", "/api/dfe/emitentes", R"({"id":"e1"})", "/dfe.EmitenteService/Update",
       R"({"id":"e1"})", 200},
      {"GET", "/api/dfe/emitentes/e1", "", "/dfe.EmitenteService/Get", R"({"id":"e1"})", 200},
      {"PATCH", "/api/dfe/emitentes", "{}", "", "", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), c.status) << body;
    // Rows with an empty method stop here, since there is no recorded call to compare.
    if (!*c.method) {
      // Holds after earlier rows only because the record covers the latest request alone.
      EXPECT_TRUE(rec.calls.empty());
      continue;
    }
    // Fatal, since `calls[0]` is read next.
    ASSERT_EQ(rec.calls.size(), 1u) << body;
    EXPECT_EQ(rec.calls[0].method, c.method);
    EXPECT_EQ(json::parse(rec.calls[0].request_json), json::parse(c.request));
  }
}

}  // namespace
