// Report views, subscriptions and customer report plans travel between the
// cloud's screens and services by their JSON names and routes: each compiled
// schema is held to its reference tables, both ways.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "apps/report/plan/reportplan.pb.h"
#include "apps/report/reportview/report_view.pb.h"
#include "apps/report/subscription/subscription.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

TEST(ReportExtrasSchema, MatchReferenceTablesBothWays) {
  // The closing numbers are messages, enums and methods, so the plan schema is entered with 19
  // messages, 3 enums and 8 methods.
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {::reportview::ReportView::descriptor()->file(),
       SchemaData("report/reportview/testdata/report_view"), "reportview.ReportViewService", 11, 0,
       5},
      {::subscription::ReportSubscription::descriptor()->file(),
       SchemaData("report/subscription/testdata/subscription"),
       "subscription.ReportSubscriptionService", 12, 2, 5},
      {::reportplan::ReportPlan::descriptor()->file(),
       SchemaData("report/plan/testdata/reportplan"), "reportplan.ReportPlanService", 19, 3, 8},
  };
  for (const auto& s : schemas) {
    SCOPED_TRACE(s.service);
    for (const auto& e : dv::schematest::CompareSchemaTables(s)) ADD_FAILURE() << e;
  }
  // Other schemas and peers import it by this path.
  EXPECT_EQ(::reportplan::ReportPlan::descriptor()->file()->name(),
            "apps/report/plan/reportplan.proto");
  EXPECT_EQ(::reportplan::ReportPlan::descriptor()->file()->package(), "reportplan");
  // Number 16 has to stay reserved: if a new field took it, bytes written under the old meaning
  // would be read as that field. The reservation makes protoc reject such a reuse.
  EXPECT_TRUE(::reportplan::ReportPlan::descriptor()->IsReservedNumber(16));
}

// The printed text is compared exactly, with keys in the schema's order and not the order of the
// setters: the WhatsApp case sets the channel first, yet reportViewId is written before it.
TEST(ReportExtrasSchema, JsonFormsOfTheRecords) {
  struct Caso {
    const char* nome;
    std::function<std::unique_ptr<google::protobuf::Message>()> faz;
    const char* json;
  };
  const std::vector<Caso> casos = {
      {"nomes dos relatórios em ordem",
       [] {
         auto v = std::make_unique<::reportview::ReportView>();
         v->add_reports_names("a");
         v->add_reports_names("b");
         return v;
       },
       R"({"reportsNames":["a","b"]})"},
      {"WhatsApp por nome",
       [] {
         auto s = std::make_unique<::subscription::ReportSubscription>();
         s->set_delivery_channel(::subscription::WHATSAPP);
         s->set_report_view_id("v1");
         return s;
       },
       R"({"reportViewId":"v1","deliveryChannel":"WHATSAPP"})"},
      {"e-mail é o zero",
       [] {
         auto s = std::make_unique<::subscription::ReportSubscription>();
         // EMAIL is the zero value, so the channel is left out and a reader must take a missing
         // channel as e-mail. The schedule has presence as a message: touching it through
         // mutable_schedule is enough to write an empty object.
         s->set_delivery_channel(::subscription::EMAIL);
         s->mutable_schedule();
         return s;
       },
       R"({"schedule":{}})"},
      {"plano com canais por nome, dia zero omitido",
       [] {
         auto p = std::make_unique<::reportplan::ReportPlan>();
         // Day 0 is not written, so a stored plan without the key and a plan set to day 0 are the
         // same.
         p->set_dia_da_semana(0);
         p->set_pular_fim_de_semana(true);
         p->add_canais(::reportplan::CANAL_EMAIL);
         p->add_canais(::reportplan::CANAL_WHATSAPP);
         return p;
       },
       R"({"pularFimDeSemana":true,"canais":["CANAL_EMAIL","CANAL_WHATSAPP"]})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string out;
    ASSERT_TRUE(MessageToJsonString(*c.faz(), &out).ok());
    // A mismatch is non-fatal, so the remaining forms are still checked, each under its case name.
    EXPECT_EQ(out, c.json);
  }
}

TEST(ReportExtrasSchema, ReadingSkipsUnknownKeysAndTakesEnumsByNameOrNumber) {
  JsonParseOptions opts;
  // Needed for the "extra" and "naoExiste" keys, which would otherwise make the whole read fail.
  opts.ignore_unknown_fields = true;
  ::reportview::ReportView v;
  ASSERT_TRUE(JsonStringToMessage(R"({"name":"Vendas","extra":1})", &v, opts).ok());
  EXPECT_EQ(v.name(), "Vendas");
  // The name and the number must give the same value, so WHATSAPP has to keep the number 1;
  // renumbering the enum would change what numeric documents mean.
  for (const char* json : {R"({"deliveryChannel":"WHATSAPP"})", R"({"deliveryChannel":1})"}) {
    SCOPED_TRACE(json);
    ::subscription::ReportSubscription s;
    ASSERT_TRUE(JsonStringToMessage(json, &s, opts).ok());
    EXPECT_EQ(s.delivery_channel(), ::subscription::WHATSAPP);
  }
  ::reportplan::ReportPlan p;
  ASSERT_TRUE(JsonStringToMessage(R"({"name":"Plano","naoExiste":"x"})", &p, opts).ok());
  // Reading back a plan without the day gives 0, the counterpart of the zero left out when
  // writing.
  EXPECT_EQ(p.dia_da_semana(), 0);
}

}  // namespace
