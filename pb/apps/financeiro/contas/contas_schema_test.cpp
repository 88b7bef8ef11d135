// Receivable and payable titles travel from sales and cash closings to the
// finance service in this schema: it is held to reference tables kept as test
// data, both ways, and the title's stored JSON form is pinned.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/financeiro/contas/contas.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using dv::schematest::StoredJson;
using nlohmann::json;

TEST(ContasSchema, MatchesReferenceTablesBothWays) {
  const auto* file = ::contas::Contas::descriptor()->file();
  EXPECT_EQ(file->name(), "apps/financeiro/contas/contas.proto");
  // Fields, enums and message options have a table each, and every difference found is added as a
  // separate failure, so a schema change shows its whole effect in one run.
  for (const auto& e : dv::schematest::CompareFieldTable(
           {file}, SchemaData("financeiro/contas/testdata/contas_fields.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareEnumTable(
           {file}, SchemaData("financeiro/contas/testdata/contas_enums.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareMessageOptions(
           {file}, SchemaData("financeiro/contas/testdata/contas_messages.tsv")))
    ADD_FAILURE() << e;
  EXPECT_EQ(dv::schematest::CountMessages({file}), 71);
  EXPECT_EQ(dv::schematest::CountEnums({file}), 2);
  // The count is asserted apart from the named services below, so a fourth service would fail here
  // even though the loop would not look for it.
  ASSERT_EQ(file->service_count(), 3);
  struct Svc {
    const char* name;
    int rpcs;
  };
  for (const Svc& s :
       {Svc{"ContasReceberService", 26}, Svc{"ContasPagarService", 23}, Svc{"ContasService", 22}}) {
    SCOPED_TRACE(s.name);
    const auto* svc = file->FindServiceByName(s.name);
    // Stops the test when the service is missing, since the lines below dereference the
    // descriptor.
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->method_count(), s.rpcs);
    // The table's path is built from the service name: ContasPagarService reads
    // contas_ContasPagarService_routes.tsv.
    for (const auto& e : dv::schematest::CompareRouteTable(
             svc, SchemaData("financeiro/contas/testdata/" + std::string("contas_") + s.name +
                             "_routes.tsv")))
      ADD_FAILURE() << e;
  }
  // Declaration order fixes the message indexes.
  EXPECT_EQ(file->message_type(0)->name(), "SugerePlanoContaIaRequest");
  EXPECT_EQ(file->message_type(13)->name(), "Contas");
  EXPECT_EQ(file->message_type(file->message_type_count() - 1)->name(), "ImprimirReciboResponse");
  // Field number 1 must stay undeclared in this request.
  EXPECT_EQ(::contas::ImprimirReciboRequest::descriptor()->FindFieldByNumber(1), nullptr);
}

// Pins what is written for a title, then reads documents with old, alternative or broken content
// and compares what is written back.
TEST(ContasSchema, StoredFormOfATitle) {
  ::contas::Contas c;
  c.set_valor(150.5);
  c.set_situacao("PENDENTE");
  c.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
  const json stored = StoredJson(c);
  EXPECT_EQ(stored, (json{{"situacao", "PENDENTE"},
                          {"valor", 150.5},
                          {"periodicidade", "PERIODICIDADE_MENSAL"}}));
  // Only the three fields that were set are stored; an empty title below gives an empty object,
  // not null.
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(StoredJson(::contas::Contas()), json::object());

  google::protobuf::util::JsonParseOptions lenient;
  // Without this the row with "campoAntigo" would fail to parse instead of dropping the key.
  lenient.ignore_unknown_fields = true;
  struct Case {
    const char* name;
    const char* doc;
    bool ok;
    json want;  // the title written back
  };
  // Reading accepts more forms than writing gives: 10:00 at -03:00 is stored as 13:00Z, pessoa_id
  // comes back as pessoaId, and periodicity 7 comes back by its name. The last two rows must fail.
  const std::vector<Case> cases = {
      {"due date with an offset comes back in UTC", R"({"vencimento":"2026-03-10T10:00:00-03:00"})",
       true, json{{"vencimento", "2026-03-10T13:00:00Z"}}},
      {"unknown key dropped", R"({"valor":10,"campoAntigo":"x","pessoa_id":"p1"})", true,
       json{{"valor", 10}, {"pessoaId", "p1"}}},
      {"enum by number", R"({"periodicidade":7})", true,
       json{{"periodicidade", "PERIODICIDADE_ANUAL"}}},
      {"custom fields by key", R"({"customFields":{"placa":{"value":"ABC1D23","id":"cf1"}}})", true,
       json{{"customFields", {{"placa", {{"value", "ABC1D23"}, {"id", "cf1"}}}}}}},
      {"amount that is not a number", R"({"valor":"cento e cinquenta"})", false, nullptr},
      {"not JSON", "{valor", false, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ::contas::Contas back;
    auto st = google::protobuf::util::JsonStringToMessage(k.doc, &back, lenient);
    EXPECT_EQ(st.ok(), k.ok) << st.ToString();
    // Refused documents have null as their wanted value, which is not compared.
    if (st.ok()) {
      EXPECT_EQ(StoredJson(back), k.want);
    }
  }
}

}  // namespace
