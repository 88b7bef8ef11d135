// Health records, custom-field definitions and the trash travel between the
// cloud's services and screens by their JSON names and routes: each compiled
// schema is held to its reference tables, both ways, and the JSON forms the
// services rely on are pinned.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "apps/customfields/customfields.pb.h"
#include "apps/healthcheck/healthcheck.pb.h"
#include "apps/trash/trash.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

TEST(PlataformaSchema, MatchReferenceTablesBothWays) {
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {::healthcheck::HealthCheck::descriptor()->file(),
       SchemaData("healthcheck/testdata/healthcheck"), "healthcheck.HealthCheckService", 22, 1, 10},
      {::customfields::CustomField::descriptor()->file(),
       SchemaData("customfields/testdata/customfields"), "customfields.CustomFieldService", 14, 1,
       6},
      {::trash::TrashItem::descriptor()->file(), SchemaData("trash/testdata/trash"),
       "trash.TrashService", 5, 0, 2},
  };
  for (const auto& s : schemas) {
    SCOPED_TRACE(s.service);
    for (const auto& e : dv::schematest::CompareSchemaTables(s)) ADD_FAILURE() << e;
  }
  EXPECT_EQ(::healthcheck::HealthCheck::descriptor()->file()->package(), "healthcheck");
  EXPECT_EQ(::customfields::CustomField::descriptor()->file()->package(), "customfields");
  EXPECT_EQ(::trash::TrashItem::descriptor()->file()->package(), "trash");
  // The field-type enumeration is the package's own, not nested in the record.
  EXPECT_EQ(::customfields::CustomField_FieldType_descriptor()->containing_type(), nullptr);
}

TEST(PlataformaSchema, JsonForms) {
  struct Caso {
    const char* nome;
    std::function<std::unique_ptr<google::protobuf::Message>()> faz;
    const char* json;
  };
  const std::vector<Caso> casos = {
      {"status by name",
       [] {
         auto h = std::make_unique<::healthcheck::HealthCheck>();
         h->set_key("SEFAZ_65_CE_1");
         h->set_status(::healthcheck::STATUS_OFF);
         return h;
       },
       R"({"key":"SEFAZ_65_CE_1","status":"STATUS_OFF"})"},
      {"a definition without required nor active writes neither",
       [] {
         auto c = std::make_unique<::customfields::CustomField>();
         c->set_name("cor");
         c->set_fieldtype(::customfields::CUSTOM_FIELD_FIELD_TYPE_TEXT);
         c->set_entitytype("pedido");
         return c;
       },
       R"({"name":"cor","fieldType":"CUSTOM_FIELD_FIELD_TYPE_TEXT","entityType":"pedido"})"},
      {"limit as a string, deletedAt in RFC 3339",
       [] {
         auto r = std::make_unique<::trash::ListTrashResponse>();
         auto* i = r->add_items();
         i->set_id("a");
         i->mutable_deleted_at()->set_seconds(1700000000);
         return r;
       },
       R"({"items":[{"id":"a","deletedAt":"2023-11-14T22:13:20Z"}]})"},
      {"int64 limit",
       [] {
         auto r = std::make_unique<::trash::ListTrashRequest>();
         r->set_module("financeiro.caixa");
         r->set_limit(20);
         return r;
       },
       R"({"module":"financeiro.caixa","limit":"20"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string out;
    ASSERT_TRUE(MessageToJsonString(*c.faz(), &out).ok());
    EXPECT_EQ(out, c.json);
  }

  // Unknown keys are dropped when reading the stored form.
  JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  ::healthcheck::HealthCheck h;
  ASSERT_TRUE(JsonStringToMessage(R"({"key":"k","status":"STATUS_ON","extra":1})", &h, opts).ok());
  EXPECT_EQ(h.status(), ::healthcheck::STATUS_ON);
  ::customfields::CustomField c;
  ASSERT_TRUE(JsonStringToMessage(R"({"name":"cor","outro":"x"})", &c, opts).ok());
  EXPECT_EQ(c.name(), "cor");
  EXPECT_EQ(::healthcheck::HealthCheck().status(), ::healthcheck::STATUS_UNSPECIFIED);
}

}  // namespace
