// The sales document travels whole between terminal, store and cloud: any
// field lost or renamed here silently drops a shop's data. These tests hold
// the compiled schemas to reference tables kept as test data.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/datasource/datasource.pb.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/report/report.pb.h"
#include "apps/vendas/billingplan/billingplan.pb.h"
#include "apps/vendas/inactivityrule/inactivityrule.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/pedido_farmacia.pb.h"
#include "apps/vendas/pedido/pedido_mesa.pb.h"
#include "apps/vendas/pedido/pedido_otica.pb.h"
#include "apps/vendas/pedido/pedido_pagamento.pb.h"
#include "apps/vendas/readjustmentplan/readjustmentplan.pb.h"
#include "apps/vendas/rentcar/model/rentcar_model.pb.h"
#include "google/api/annotations.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "plugins/service/service.pb.h"
#include "plugins/validate/validate.pb.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseJson;
using dv::schematest::ParseJsonLenient;
using dv::schematest::PrintJson;
using dv::schematest::ReadFile;
using dv::schematest::SchemaData;
using google::protobuf::FileDescriptor;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;
using nlohmann::json;

// One schema group: its compiled files, the two reference tables they are compared with, and the
// record and enum counts expected over the files together.
struct PedidoCase {
  const char* name;
  // Each file is reached through a type generated from it, so a schema dropped from the build or a
  // renamed type stops this test from compiling.
  std::vector<const FileDescriptor*> files;
  const char* fields;
  const char* enums;
  int messages;
  int enum_count;
};

// The list serves two tests: the table comparison and the count of length rules. A schema added
// here therefore also adds its rules to the total that RecordOptionsMatchTheirTables expects.
std::vector<PedidoCase> PedidoTables() {
  return {
      {"pedido",
       {pedido::Pedido::descriptor()->file(), pedido::Otica::descriptor()->file(),
        pedido::Farmacia::descriptor()->file(), pedido::ConsumptionControl::descriptor()->file(),
        ::Payments::descriptor()->file()},
       "vendas/pedido/testdata/pedido_fields.tsv",
       "vendas/pedido/testdata/pedido_enums.tsv",
       255,
       32},
      {"rentcar_model",
       {rentcarmodel::Reservation::descriptor()->file()},
       "vendas/rentcar/model/testdata/rentcar_model_fields.tsv",
       "vendas/rentcar/model/testdata/rentcar_model_enums.tsv",
       3,
       2},
      {"billingplan",
       {billingplan::BillingPlan::descriptor()->file()},
       "vendas/billingplan/testdata/billingplan_fields.tsv",
       "vendas/billingplan/testdata/billingplan_enums.tsv",
       11,
       5},
      {"inactivityrule",
       {inactivityrule::InactivityRule::descriptor()->file()},
       "vendas/inactivityrule/testdata/inactivityrule_fields.tsv",
       "vendas/inactivityrule/testdata/inactivityrule_enums.tsv",
       14,
       2},
      {"readjustmentplan",
       {readjustmentplan::ReadjustmentPlan::descriptor()->file()},
       "vendas/readjustmentplan/testdata/readjustmentplan_fields.tsv",
       "vendas/readjustmentplan/testdata/readjustmentplan_enums.tsv",
       15,
       11},
      {"report",
       {report::Report::descriptor()->file()},
       "report/testdata/report_fields.tsv",
       "report/testdata/report_enums.tsv",
       21,
       4},
      {"datasource",
       {datasource::DataSource::descriptor()->file()},
       "datasource/testdata/datasource_fields.tsv",
       "datasource/testdata/datasource_enums.tsv",
       17,
       3},
      {"filemanager",
       {filemanager::File::descriptor()->file()},
       "filemanager/testdata/filemanager_fields.tsv",
       "filemanager/testdata/filemanager_enums.tsv",
       30,
       3},
      // 41 top-level and 4 nested records; the map entry is not counted.
      {"integrations",
       {integrations::Integration::descriptor()->file()},
       "integrations/testdata/integrations_fields.tsv",
       "integrations/testdata/integrations_enums.tsv",
       45,
       14},
  };
}

TEST(SalesSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : PedidoTables()) {
    SCOPED_TRACE(c.name);
    // The comparison returns its mismatches as a list, and each is added as a non-fatal failure,
    // so one run shows every difference in every schema instead of stopping at the first.
    for (const auto& e : dv::schematest::CompareFieldTable(c.files, SchemaData(c.fields)))
      ADD_FAILURE() << e;
    for (const auto& e : dv::schematest::CompareEnumTable(c.files, SchemaData(c.enums)))
      ADD_FAILURE() << e;
    // The counts are written by hand apart from the tables, so a record dropped from both the
    // schema and its table still shows up here.
    EXPECT_EQ(dv::schematest::CountMessages(c.files), c.messages);
    EXPECT_EQ(dv::schematest::CountEnums(c.files), c.enum_count);
  }
}

TEST(SalesSchemas, RecordOptionsMatchTheirTables) {
  struct Case {
    const google::protobuf::FileDescriptor* file;
    const char* table;
  };
  // Just these two schemas have a table of record options; the comparison takes a list of files,
  // hence the one-element braces.
  for (const auto& c :
       {Case{report::Report::descriptor()->file(), "report/testdata/report_messages.tsv"},
        Case{datasource::DataSource::descriptor()->file(),
             "datasource/testdata/datasource_messages.tsv"}}) {
    for (const auto& e : dv::schematest::CompareMessageOptions({c.file}, SchemaData(c.table)))
      ADD_FAILURE() << e;
  }
  // The declared length rules of the sales document and the records it imports.
  int rules = 0;
  for (const auto& c : PedidoTables()) {
    for (const auto* f : c.files) {
      // Work list for walking the nested records without recursion. Popping a record pushes its
      // nested types before its fields are counted, so deeper levels are reached too. The visiting
      // order does not matter, because the loop only adds up a total.
      std::vector<const google::protobuf::Descriptor*> todo;
      for (int i = 0; i < f->message_type_count(); ++i) todo.push_back(f->message_type(i));
      while (!todo.empty()) {
        const auto* d = todo.back();
        todo.pop_back();
        for (int i = 0; i < d->nested_type_count(); ++i) todo.push_back(d->nested_type(i));
        // HasExtension asks whether the field declares a rule at all, not what the rule says, so
        // changing a limit leaves the total as it is, while adding or removing a rule changes it.
        for (int i = 0; i < d->field_count(); ++i)
          rules += d->field(i)->options().HasExtension(validate::rules) ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(rules, 47);
  // The value is deprecated but must stay declared: documents carry enums by name in JSON, and a
  // strict parse refuses a name the schema does not have.
  const auto* blocked =
      pedido::ContractStatus_descriptor()->FindValueByName("CONTRACT_STATUS_BLOCKED");
  ASSERT_NE(blocked, nullptr);
  EXPECT_TRUE(blocked->options().deprecated());
}

TEST(SalesSchemas, RegistryNamesAndOptions) {
  auto* pool = google::protobuf::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindMessageTypeByName("pedido.Pedido"), nullptr);
  // The enum is nested in Pagamento and its name starts in lower case; the registry looks up this
  // exact spelling.
  EXPECT_NE(pool->FindEnumTypeByName("pedido.Pagamento.paymentOrigin"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("Payments"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("Transactions"), nullptr);
  // Payments lives in a file with no package, so its full name has no prefix. Moving it into
  // package pedido would change that name, which is why the prefixed form must be absent.
  EXPECT_EQ(pool->FindMessageTypeByName("pedido.Payments"), nullptr);
  EXPECT_EQ(::Payments::descriptor()->file()->package(), "");

  struct Crud {
    const google::protobuf::Descriptor* d;
    bool crud;
  };
  // The rows set to false matter as much as the others: Produto is a line within the sales
  // document and must not be marked as a CRUD record of its own. An option that is not set reads
  // as its default, so these rows do not tell unset from false.
  for (const auto& c :
       {Crud{pedido::Pedido::descriptor(), true}, Crud{pedido::Produto::descriptor(), false},
        Crud{report::Report::descriptor(), true}, Crud{datasource::DataSource::descriptor(), true},
        Crud{filemanager::File::descriptor(), true},
        Crud{integrations::Integration::descriptor(), true},
        Crud{billingplan::BillingPlan::descriptor(), true},
        Crud{inactivityrule::InactivityRule::descriptor(), true},
        Crud{readjustmentplan::ReadjustmentPlan::descriptor(), true},
        Crud{rentcarmodel::Reservation::descriptor(), false}})
    EXPECT_EQ(c.d->options().GetExtension(service::crud), c.crud) << c.d->full_name();
  EXPECT_TRUE(inactivityrule::InactivityNotice::descriptor()->options().GetExtension(
      service::protojsonMarshaling));

  // A data source holds one of its two settings blocks.
  const auto* ds = datasource::DataSource::descriptor();
  ASSERT_NE(ds->FindOneofByName("type_config"), nullptr);
  // Being in one oneof makes the two blocks exclude each other; SharedRecordsJsonForm shows that
  // setting the second clears the first.
  EXPECT_EQ(ds->FindOneofByName("type_config")->field_count(), 2);
}

struct Route {
  std::string verb, path;
  // True when the rule maps the whole request body ("*"). A rule that names a single field as its
  // body counts as false here.
  bool body;
};

// Lists a method's HTTP bindings in declared order, the main rule first and then its additional
// bindings. AddPayment, for example, gives the route with {parentId} and then the one without it.
std::vector<Route> Routes(const google::protobuf::MethodDescriptor* m) {
  std::vector<Route> out;
  // Without this return, a method with no HTTP rule would reach add with an empty default rule and
  // yield one route with a blank verb and path, which would spoil the route total.
  if (!m->options().HasExtension(google::api::http)) return out;
  auto add = [&](const google::api::HttpRule& r) {
    Route x;
    switch (r.pattern_case()) {
      case google::api::HttpRule::kGet:
        x = {"GET", r.get(), false};
        break;
      case google::api::HttpRule::kPost:
        x = {"POST", r.post(), false};
        break;
      case google::api::HttpRule::kPut:
        x = {"PUT", r.put(), false};
        break;
      case google::api::HttpRule::kDelete:
        x = {"DELETE", r.delete_(), false};
        break;
      case google::api::HttpRule::kPatch:
        x = {"PATCH", r.patch(), false};
        break;
      // A custom verb falls through with verb and path left empty, yet is still added, so it
      // counts in the total and fails a comparison by name.
      default:
        break;
    }
    // Set after the switch because each branch assigns the whole Route and would overwrite it.
    x.body = r.body() == "*";
    out.push_back(x);
  };
  const auto& rule = m->options().GetExtension(google::api::http);
  add(rule);
  for (const auto& extra : rule.additional_bindings()) add(extra);
  return out;
}

TEST(SalesSchemas, PedidoServiceMethodsAndRoutes) {
  const auto* svc = pedido::Pedido::descriptor()->file()->FindServiceByName("PedidoService");
  ASSERT_NE(svc, nullptr);
  ASSERT_EQ(svc->method_count(), 71);
  // Checking the first and last method pins both ends of the declared order, which the count alone
  // does not.
  EXPECT_EQ(svc->method(0)->name(), "Create");
  EXPECT_EQ(svc->method(70)->name(), "SalesAttribution");
  int routes = 0;
  for (int i = 0; i < svc->method_count(); ++i) {
    routes += static_cast<int>(Routes(svc->method(i)).size());
    EXPECT_FALSE(svc->method(i)->client_streaming() || svc->method(i)->server_streaming());
  }
  // The sum works out as 71 methods less the three without a route, which leaves 68, plus one for
  // the second route of AddPayment.
  EXPECT_EQ(routes, 69);
  for (const char* grpc_only : {"SetCarrier", "ListPendingApproval", "SalesAttribution"})
    EXPECT_TRUE(Routes(svc->FindMethodByName(grpc_only)).empty()) << grpc_only;

  struct Want {
    const char* method;
    const char* input;
    const char* output;
    std::vector<std::tuple<const char*, const char*, bool>> routes;
  };
  // The sample favours methods whose names do not predict their types or paths: VinculaNFManual
  // takes VinculoNfManualRequest, and Dashboard returns a generic Struct. Path variables are
  // compared as written, so {parentId} and {parent_id} are different texts here even though both
  // spellings occur in the service.
  for (const auto& w : std::vector<Want>{
           {"CreateValidated",
            "pedido.CreatePedidoRequest",
            "pedido.CreatePedidoResponse",
            {{"POST", "/api/pedidos/create-validated", true}}},
           {"Delete",
            "pedido.DeletePedidoRequest",
            "pedido.DeletePedidoResponse",
            {{"DELETE", "/api/pedidos/{id}", false}}},
           {"AddPayment",
            "pedido.AddPaymentRequest",
            "pedido.AddPaymentResponse",
            {{"POST", "/api/pedidos/{parentId}/payments", true},
             {"POST", "/api/pedidos/payments", true}}},
           {"EffectuatePayments",
            "pedido.EffectuatePaymentsRequest",
            "pedido.EffectuatePaymentsResponse",
            {{"POST", "/api/pedidos/{parent_id}/effectuate-payments", true}}},
           {"VinculaNFManual",
            "pedido.VinculoNfManualRequest",
            "pedido.VinculoNfManualResponse",
            {{"POST", "/api/pedidos/{id}/vincula-nf-manual", true}}},
           {"GetPublicPedidoTracking",
            "pedido.GetPublicOsTrackingRequest",
            "pedido.GetPublicOsTrackingResponse",
            {{"GET", "/api/public/pedidos/{org_id}/{id}/acompanhamento", false}}},
           {"Export",
            "pedido.ExportOrdersRequest",
            "pedido.ExportOrdersResponse",
            {{"POST", "/api/pedidos/export", true}}},
           {"Dashboard",
            "pedido.DashboardVendasRequest",
            "google.protobuf.Struct",
            {{"GET", "/api/vendas/dashboard", false}}},
           {"DfeDanfe",
            "pedido.DfeDanfeRequest",
            "pedido.DfeDanfeResponse",
            {{"GET", "/api/pedidos/{id}/dfe/danfe/{tipo}", false}}},
       }) {
    const auto* m = svc->FindMethodByName(w.method);
    ASSERT_NE(m, nullptr) << w.method;
    EXPECT_EQ(m->input_type()->full_name(), w.input);
    EXPECT_EQ(m->output_type()->full_name(), w.output);
    auto got = Routes(m);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(got.size(), w.routes.size()) << w.method;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].verb, std::get<0>(w.routes[i])) << w.method;
      EXPECT_EQ(got[i].path, std::get<1>(w.routes[i])) << w.method;
      EXPECT_EQ(got[i].body, std::get<2>(w.routes[i])) << w.method;
    }
  }
}

TEST(SalesSchemas, KitchenSinkPedidoRoundTrips) {
  const std::string text = ReadFile(SchemaData("vendas/pedido/testdata/pedido_kitchen_sink.json"));
  // Stops here on empty text, so a missing sample is not mistaken for a parse failure.
  ASSERT_FALSE(text.empty());
  pedido::Pedido p;
  auto st = ParseJson(text, &p);
  ASSERT_TRUE(st.ok()) << st.ToString();
  const std::string printed = PrintJson(p);
  // Comparing parsed values ignores key order and spacing. It does require the sample to avoid
  // plain default values, since printing leaves those out and the two sides would then differ.
  EXPECT_EQ(json::parse(printed), json::parse(text));
  // The printed form reads back to the same record.
  pedido::Pedido again;
  ASSERT_TRUE(ParseJson(printed, &again).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(p, again));
  // Every field of the record itself is set.
  std::vector<const google::protobuf::FieldDescriptor*> set;
  p.GetReflection()->ListFields(p, &set);
  // ListFields returns just the fields that are set, so a field added to Pedido fails this until
  // the sample file fills it too. It covers the top level, not the fields of nested records. It
  // also could not pass if Pedido had a oneof with two members, as one of them would stay unset.
  EXPECT_EQ(static_cast<int>(set.size()), pedido::Pedido::descriptor()->field_count());
}

// Each case is checked in both directions: the filled record must print as want, and want must
// read back to an equal record.
TEST(SalesSchemas, PedidoJsonForm) {
  struct Case {
    const char* name;
    std::function<void(pedido::Pedido&)> fill;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"three keys only",
       [](pedido::Pedido& p) {
         p.set_id("p1");
         p.set_tipo("ped");
         p.set_situacao("PENDENTE");
       },
       R"({"id":"p1","tipo":"ped","situacao":"PENDENTE"})"},
      {"zero values left out, enum by name",
       [](pedido::Pedido& p) {
         // Setting a plain field to zero is the same as not setting it, so neither this nor
         // posto_km appears in the expected text.
         p.set_sync_status(pedido::SYNC_STATUS_UNSPECIFIED);
         p.set_posto_km(0);
         p.set_local_id("A1-00001");
         p.mutable_device_info()->set_app_type(pedido::APP_TYPE_DESKTOP_WINDOWS);
       },
       R"({"localId":"A1-00001","deviceInfo":{"appType":"APP_TYPE_DESKTOP_WINDOWS"}})"},
      {"pending by name", [](pedido::Pedido& p) { p.set_sync_status(pedido::SYNC_STATUS_PENDING); },
       R"({"syncStatus":"SYNC_STATUS_PENDING"})"},
      {"number without a name kept",
       [](pedido::Pedido& p) { p.set_sync_status(static_cast<pedido::SyncStatus>(5)); },
       R"({"syncStatus":5})"},
      {"present empty record", [](pedido::Pedido& p) { p.mutable_os(); }, R"({"os":{}})"},
      {"capitalised key and 64-bit text",
       [](pedido::Pedido& p) {
         auto* line = p.add_produtos();
         // The generated accessor is all lower case, but the JSON key keeps the schema's capitals,
         // "ValorCompra".
         line->set_valorcompra(10.5);
         // Protobuf's JSON form writes 64-bit integers as strings, since many JSON readers hold
         // numbers as doubles; 7 therefore prints as "7" in quotes.
         line->mutable_batch()->set_quantity(7);
       },
       R"({"produtos":[{"ValorCompra":10.5,"batch":{"quantity":"7"}}]})"},
      {"presence kept for a false flag",
       [](pedido::Pedido& p) { p.mutable_transactions_online()->set_allow_partial_payment(false); },
       R"({"transactionsOnline":{"allowPartialPayment":false}})"},
      {"nested enum by name and custom fields as an object",
       [](pedido::Pedido& p) {
         p.add_pagamentos()->set_origin(pedido::Pagamento::PAYMENT_ORIGIN_OFFLINE);
         (*p.mutable_custom_fields())["placa"] = "ABC1D23";
       },
       R"({"pagamentos":[{"origin":"PAYMENT_ORIGIN_OFFLINE"}],"customFields":{"placa":"ABC1D23"}})"},
  };
  for (const auto& c : cases) {
    pedido::Pedido p;
    c.fill(p);
    EXPECT_EQ(json::parse(PrintJson(p)), json::parse(c.want)) << c.name;
    pedido::Pedido back;
    ASSERT_TRUE(ParseJson(c.want, &back).ok()) << c.name;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(p, back)) << c.name;
  }

  // The counterpart of the false-flag case above: a flag that was never set prints nothing and
  // reports no presence, so "not set" and "set to false" stay distinct.
  pedido::TransactionsOnline t;
  EXPECT_EQ(PrintJson(t), "{}");
  EXPECT_FALSE(t.has_allow_partial_payment());

  // Stored documents may hold keys this build does not know; they are dropped.
  pedido::Pedido p;
  // The unknown key sits between two known ones, which shows that parsing goes on after skipping
  // it and its nested object.
  ASSERT_TRUE(ParseJsonLenient(R"({"id":"p1","campoNovo":{"x":1},"tipo":"orc"})", &p).ok());
  EXPECT_EQ(json::parse(PrintJson(p)), json::parse(R"({"id":"p1","tipo":"orc"})"));
  // Enum read from name or number.
  ASSERT_TRUE(
      ParseJson(R"({"pagamentos":[{"origin":1},{"origin":"PAYMENT_ORIGIN_OFFLINE"}]})", &p).ok());
  EXPECT_EQ(p.pagamentos(0).origin(), pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  EXPECT_EQ(p.pagamentos(1).origin(), pedido::Pagamento::PAYMENT_ORIGIN_OFFLINE);
  // A truncated document is an error, not an empty record.
  EXPECT_FALSE(ParseJsonLenient(R"({"id":"p1","tipo":)", &p).ok());
}

TEST(SalesSchemas, SharedRecordsJsonForm) {
  {
    // pixDetails is a text field whose content happens to look like JSON; it must stay the string
    // "{}" and not turn into an object.
    pedido::BaixaGerencianetRequest r;
    ASSERT_TRUE(ParseJson(R"({"orgId":"x","pixDetails":"{}"})", &r).ok());
    EXPECT_EQ(json::parse(PrintJson(r)), json::parse(R"({"orgId":"x","pixDetails":"{}"})"));
  }
  {
    filemanager::GetStorageUsageResponse r;
    r.set_used_bytes(5);
    EXPECT_EQ(json::parse(PrintJson(r))["usedBytes"], "5");
    filemanager::File f;
    EXPECT_EQ(PrintJson(f), "{}");
    f.set_approval_status(filemanager::FILE_APPROVAL_STATUS_PENDING);
    EXPECT_EQ(json::parse(PrintJson(f))["approvalStatus"], "FILE_APPROVAL_STATUS_PENDING");
  }
  {
    billingplan::BillingPlan b;
    // hora is accepted as 0 on reading but is gone when printed, so equal records can come from
    // different texts.
    ASSERT_TRUE(ParseJson(R"({"diasDoMes":[5,31],"canais":["CANAL_SMS"],"hora":0})", &b).ok());
    EXPECT_EQ(json::parse(PrintJson(b)),
              json::parse(R"({"diasDoMes":[5,31],"canais":["CANAL_SMS"]})"));
  }
  {
    integrations::Integration i;
    ASSERT_TRUE(
        ParseJson(R"({"status":2,"providerInfo":{"provider":"PROVIDER_BRELMONT"}})", &i).ok());
    EXPECT_EQ(static_cast<int>(i.status()), 2);
    EXPECT_EQ(i.provider_info().provider(), integrations::PROVIDER_BRELMONT);
    EXPECT_EQ(integrations::Provider_Name(integrations::PROVIDER_BRELMONT), "PROVIDER_BRELMONT");
    // The number is pinned beside the name because the binary form carries the number and the JSON
    // form the name; changing either one breaks data already written in that form.
    EXPECT_EQ(static_cast<int>(integrations::PROVIDER_BRELMONT), 92);
  }
  {
    datasource::DataSource d;
    d.mutable_rest_config()->set_body("b");
    d.mutable_db_config()->set_ssl_enabled(true);
    // Both blocks share a oneof, so filling db_config discarded the rest_config set just before,
    // body included.
    EXPECT_FALSE(d.has_rest_config());
    EXPECT_EQ(PrintJson(d), R"({"dbConfig":{"sslEnabled":true}})");
  }
}

}  // namespace
