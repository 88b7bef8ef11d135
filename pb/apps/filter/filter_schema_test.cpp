// Screens ask /api/filters how to draw their search box and filter panel:
// a wrong number, JSON name or route silently breaks every list screen. The
// compiled saved-filter schema is held to reference tables, both ways.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "apps/filter/filter.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
TEST(FilterSchema, MatchesReferenceTablesBothWays) {
  const auto* file = ::filter::FilterData::descriptor()->file();
  // Each table is compared separately and each difference reported as its own failure, so a
  // mismatch in the fields does not hide one in the enums, options or routes.
  for (const auto& e :
       dv::schematest::CompareFieldTable({file}, SchemaData("filter/testdata/filter_fields.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e :
       dv::schematest::CompareEnumTable({file}, SchemaData("filter/testdata/filter_enums.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareMessageOptions(
           {file}, SchemaData("filter/testdata/filter_messages.tsv")))
    ADD_FAILURE() << e;
  // Fixed by hand: a message added to the schema needs this number raised too.
  EXPECT_EQ(dv::schematest::CountMessages({file}), 17);
  EXPECT_EQ(dv::schematest::CountEnums({file}), 0);
  EXPECT_EQ(file->package(), "filter");
  // Stops the test otherwise, since service(0) below needs a service to exist.
  ASSERT_EQ(file->service_count(), 1);
  const auto* svc = file->service(0);
  EXPECT_EQ(svc->full_name(), "filter.FilterDataService");
  for (const auto& e :
       dv::schematest::CompareRouteTable(svc, SchemaData("filter/testdata/filter_routes.tsv")))
    ADD_FAILURE() << e;
}

TEST(FilterSchema, JsonNamesAndCountsAsStrings) {
  // make builds the message only when the loop reaches the case, and its base-class return type
  // lets one list hold different message types.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    const char* json;
  };
  // The counts are 64-bit, which protobuf's JSON writes as text: 12 becomes "12" and a
  // filtered_total of 3 becomes "3". Fields left unset, such as FilterData's conditions, do not
  // appear.
  const std::vector<Case> cases = {
      {"facet count as a decimal string",
       [] {
         auto v = std::make_unique<::filter::FacetValue>();
         v->set_value("ABERTO");
         v->set_count(12);
         return v;
       },
       R"({"value":"ABERTO","count":"12"})"},
      {"record names in lowerCamelCase",
       [] {
         auto f = std::make_unique<::filter::FilterData>();
         f->set_id("pedido");
         f->set_main_label("Consulta");
         f->set_padrao_sistema(true);
         f->set_main_help("ajuda");
         f->set_user_id("u");
         f->add_main_fields()->set_field_name("numero");
         return f;
       },
       R"({"id":"pedido","mainLabel":"Consulta","mainFields":[{"fieldName":"numero"}],)"
       R"("padraoSistema":true,"userId":"u","mainHelp":"ajuda"})"},
      {"totals",
       [] {
         auto r = std::make_unique<::filter::FacetsResponse>();
         r->set_filtered_total(3);
         r->add_presets()->set_id("pedido-preset-sem-pagamento");
         return r;
       },
       R"({"filteredTotal":"3","presets":[{"id":"pedido-preset-sem-pagamento"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    std::string out;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*m, &out).ok());
    // Exact text, so the order of keys counts: main_help is set before user_id, yet mainHelp is
    // expected last.
    EXPECT_EQ(out, c.json);
    // New gives an empty message of m's real type, which the loop knows only as Message.
    auto back = std::unique_ptr<google::protobuf::Message>(m->New());
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(out, back.get()).ok());
    // Equal bytes mean the text form lost nothing, the quoted counts included.
    EXPECT_EQ(back->SerializeAsString(), m->SerializeAsString());
  }
}

}  // namespace
