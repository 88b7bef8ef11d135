// What a sale reads on the terminal — payment methods, printers, follow-up
// stages and tags — arrives as master data in these schemas' JSON form. The
// compiled schemas are held to reference tables kept as test data, both ways,
// and the stored forms the counter relies on are pinned.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/tag/tag.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using dv::schematest::StoredJson;
using google::protobuf::FileDescriptor;
using nlohmann::json;

// One schema under test. The descriptor comes from the linked generated code, while the tables are
// text files read at run time, so the two sides can drift apart and the comparison shows it.
struct CatalogoCase {
  const char* name;  // tables' prefix
  const char* dir;   // folder under apps/
  // Owned by protobuf's generated pool, which outlives the tests; nothing here frees it.
  const FileDescriptor* file;
  const char* service;
  // The two counts travel with the tables into CompareSchemaTables, so adding or removing a
  // message or enum in a schema means changing its row as well.
  int messages;
  int enums;
};

// Folder and prefix are kept apart because they may differ: the payment methods live in
// vendas/formapagamento but their tables start with formas_pagamento. Any one record of a schema
// is enough to reach its whole file descriptor.
std::vector<CatalogoCase> CatalogoTables() {
  return {
      {"formas_pagamento", "vendas/formapagamento",
       PaymentMethod::PaymentMethod::descriptor()->file(), "PaymentMethod.PaymentMethodService", 23,
       1},
      {"impressora", "vendas/impressora", impressora::Impressora::descriptor()->file(),
       "impressora.ImpressoraService", 11, 0},
      {"acompanhamento", "vendas/acompanhamento",
       acompanhamento::Acompanhamento::descriptor()->file(), "acompanhamento.AcompanhamentoService",
       15, 0},
      {"tag", "tag", tag::Tag::descriptor()->file(), "tag.TagService", 11, 0},
  };
}

TEST(CatalogoSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : CatalogoTables()) {
    SCOPED_TRACE(c.name);
    // For the first row this gives vendas/formapagamento/testdata/formas_pagamento, a prefix and
    // not a file name; endings such as _fields.tsv, _messages.tsv and _routes.tsv tell the tables
    // apart.
    const std::string tables = SchemaData(std::string(c.dir) + "/testdata/" + c.name);
    // Each difference becomes its own non-fatal failure, so one run lists the differences of the
    // four schemas instead of stopping at the first.
    for (const auto& e :
         dv::schematest::CompareSchemaTables({c.file, tables, c.service, c.messages, c.enums}))
      ADD_FAILURE() << e;
    // Other tests take service(0) of a schema file, which is only unambiguous while the file
    // declares a single service.
    EXPECT_EQ(c.file->service_count(), 1);
  }
}

// A table that drops a rule, an option or a route must fail.
TEST(CatalogoSchemas, TablesCatchDroppedAnnotations) {
  // The edit is made on the table text and the compiled schema stays as it is. A comparison that
  // still came back empty would mean it does not look at that column, and the test above would
  // then prove less than it seems to.
  auto edited = [](const std::string& from, const std::string& what, const std::string& with) {
    return dv::schematest::EditedTable(SchemaData(from), what, with);
  };
  const auto* tag = tag::Tag::descriptor()->file();
  // Field rules: the table loses upper_no_space_no_accent but keeps both length limits, so a check
  // of the lengths alone would not notice.
  EXPECT_FALSE(
      dv::schematest::CompareFieldTable(
          {tag}, edited("tag/testdata/tag_fields.tsv",
                        "upper_no_space_no_accent,min_len=3,max_len=80", "min_len=3,max_len=80"))
          .empty());
  // Message options: the resource pattern is cut out together with its leading comma, which leaves
  // the rest of the option list well formed.
  EXPECT_FALSE(
      dv::schematest::CompareMessageOptions(
          {tag}, edited("tag/testdata/tag_messages.tsv", ",resource_pattern=api/tag/{tag}", ""))
          .empty());
  const auto* fp = PaymentMethod::PaymentMethod::descriptor()->file();
  // One bound of a range: lte=100 stays and gte=0 goes, so the comparison must see a missing lower
  // limit beside an upper one that still matches.
  EXPECT_FALSE(dv::schematest::CompareFieldTable(
                   {fp}, edited("vendas/formapagamento/testdata/formas_pagamento_fields.tsv",
                                "lte=100,gte=0", "lte=100"))
                   .empty());
  const auto* svc = acompanhamento::Acompanhamento::descriptor()->file()->service(0);
  // Routes: only the star after the tab goes, the marker that the body fills the request. Verb and
  // path still agree, so the difference has to be found in the body column.
  EXPECT_FALSE(dv::schematest::CompareRouteTable(
                   svc, edited("vendas/acompanhamento/testdata/acompanhamento_routes.tsv",
                               "/api/acompanhamentos/reset-defaults\t*",
                               "/api/acompanhamentos/reset-defaults\t"))
                   .empty());
}

TEST(CatalogoSchemas, NamesTheOtherSystemsSee) {
  // Package and record share a name.
  EXPECT_EQ(PaymentMethod::PaymentMethod::descriptor()->full_name(), "PaymentMethod.PaymentMethod");
  // The lookup uses the full name that clients put in the gRPC path, so renaming the package, the
  // service or the method makes it return null.
  const auto* get = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(
      "PaymentMethod.PaymentMethodService.Get");
  ASSERT_NE(get, nullptr);
  // Reserved and skipped numbers.
  const auto* pm = PaymentMethod::PaymentMethod::descriptor();
  // Field numbers identify fields in protobuf's binary form. A reserved number makes protoc reject
  // a new field that would take it, and old bytes cannot then be read as something else.
  EXPECT_TRUE(pm->IsReservedNumber(8));
  // This is weaker than the reserved check: it shows that no field uses the number today, not that
  // the schema forbids it.
  EXPECT_EQ(pm->FindFieldByNumber(44), nullptr);
  // Both ends are included, so ten numbers are checked, and the streamed n tells which one was
  // taken.
  for (int n = 15; n <= 24; ++n) EXPECT_EQ(pm->FindFieldByNumber(n), nullptr) << n;
  EXPECT_TRUE(PaymentMethod::ListPaymentMethodRequest::descriptor()->IsReservedNumber(2));
  EXPECT_EQ(impressora::ListImpressoraRequest::descriptor()->FindFieldByNumber(4), nullptr);
  EXPECT_EQ(PaymentMethod::Integration::descriptor()->FindFieldByNumber(7), nullptr);
  // Declaration order of the tag file: the record comes last.
  const auto* tf = tag::Tag::descriptor()->file();
  // Descriptor indexes follow the order of declaration in the .proto file, so moving a message
  // within it breaks these two lines even though the wire format stays the same.
  EXPECT_EQ(tf->message_type(0)->name(), "CreateRequest");
  EXPECT_EQ(tf->message_type(tf->message_type_count() - 1)->name(), "Tag");
}

// The messages are filled through setters, some of them with false or 0. Such a field without
// presence cannot tell "set to the default" from "never set", so those values must be missing from
// the JSON.
TEST(CatalogoSchemas, StoredFormsWriteOnlyWhatIsSet) {
  impressora::Impressora cozinha;
  cozinha.set_nome("Cozinha");
  cozinha.set_porta(9100);
  cozinha.set_ativo(true);
  tag::Tag apagada;
  apagada.set_name("VIP");
  // The generated accessor ends in an underscore because default is a C++ keyword; the field
  // itself is called default.
  apagada.set_default_(false);
  apagada.set_active(false);
  PaymentMethod::PaymentMethod dinheiro;
  dinheiro.set_nome("Dinheiro");
  dinheiro.set_desconto_percentual(0);
  dinheiro.set_padrao(false);
  PaymentMethod::PaymentMethod link;
  // Calling mutable_integration creates the submessage on first use and returns the same one
  // afterwards, so both values land in a single integration object.
  link.mutable_integration()->set_id("i1");
  link.mutable_integration()->set_modalidade_cartao(
      PaymentMethod::MODALIDADE_CARTAO_REDIRECIONAMENTO);
  acompanhamento::Acompanhamento etapa;
  etapa.set_locks_editing(true);
  etapa.add_rules()->set_send_at_time("09:30");

  // The rows point at the messages above and do not copy them, so those locals must stay alive and
  // unchanged until the loop is done.
  struct Case {
    const char* name;
    const google::protobuf::Message* m;
    json want;
  };
  // Brace depth matters in these literals: a list of string-keyed pairs becomes an object, and one
  // more pair of braces around it becomes an array. The rules of the stage are therefore an array
  // holding one object.
  const std::vector<Case> cases = {
      {"printer", &cozinha, json{{"nome", "Cozinha"}, {"porta", 9100}, {"ativo", true}}},
      {"tag with flags off", &apagada, json{{"name", "VIP"}}},
      {"payment method with zero values", &dinheiro, json{{"nome", "Dinheiro"}}},
      {"card mode by name", &link,
       json{{"integration",
             {{"id", "i1"}, {"modalidadeCartao", "MODALIDADE_CARTAO_REDIRECIONAMENTO"}}}}},
      {"stage", &etapa, json{{"locksEditing", true}, {"rules", {{{"sendAtTime", "09:30"}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredJson(*c.m), c.want);
  }
  // Protobuf's JSON form writes 64-bit integers as strings, so widening this field's type would
  // turn 9100 into "9100" for whoever reads the port.
  EXPECT_TRUE(StoredJson(cozinha)["porta"].is_number());

  // Reading back: missing flags are false, unknown keys are dropped, the
  // card mode reads by name or number.
  google::protobuf::util::JsonParseOptions lenient;
  // Without this option the parser fails on a key the schema does not have, such as "cor" below,
  // and older readers would break as soon as a field is added.
  lenient.ignore_unknown_fields = true;
  tag::Tag back;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(R"({"name":"VIP","cor":"x"})", &back, lenient)
          .ok());
  // The stored form leaves false out, so a missing flag has to read as false for a record to
  // survive the round trip.
  EXPECT_FALSE(back.default_());
  EXPECT_FALSE(back.active());
  // The number 1 and the name written by the earlier case stand for the same mode, so the enum's
  // numbering is part of the stored format too.
  PaymentMethod::PaymentMethod by_number;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(
                  R"({"integration":{"modalidadeCartao":1}})", &by_number, lenient)
                  .ok());
  EXPECT_EQ(by_number.integration().modalidade_cartao(),
            PaymentMethod::MODALIDADE_CARTAO_REDIRECIONAMENTO);
}

// The routes of the three services served on the terminal: the path id wins
// over the body's, DELETE takes only `hard` from the query, GET reads no query,
// and a body that does not decode never reaches the service (400, code 3).
TEST(CatalogoSchemas, GatewayRoutesReachTheRightMethods) {
  // Order matters here: the recorder first puts its handlers into the table, then the mux
  // registers the service from that table. The loop below does both steps for one service before
  // going to the next.
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  for (const char* s : {"PaymentMethod.PaymentMethodService",
                        "acompanhamento.AcompanhamentoService", "tag.TagService"}) {
    // The generated pool knows only schemas linked into the program; a wrong or unlinked name
    // gives null, and the assert stops the test before the pointer is used.
    const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(s);
    ASSERT_NE(svc, nullptr) << s;
    ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
    ASSERT_TRUE(mux.RegisterService(table, s).ok()) << s;
  }
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;
    // JSON text of the request as the handler should receive it, after path, query and body have
    // been merged.
    const char* request;
  };
  // Take the PUT row: the body says id B and the path says A, so the request holds A and keeps the
  // body's paymentMethod. The word list shows that the verb decides: POST reaches List, while GET
  // takes it as an id and reaches Get. An empty POST body counts as an empty request.
  const std::vector<Case> cases = {
      {"POST", "/api/payment-method", "", "/PaymentMethod.PaymentMethodService/Create", "{}"},
      {"PUT", "/api/payment-method/A", R"({"id":"B","paymentMethod":{"nome":"Pix"}})",
       "/PaymentMethod.PaymentMethodService/Update",
       R"({"id":"A","paymentMethod":{"nome":"Pix"}})"},
      {"DELETE", "/api/payment-method/A?id=B&hard=true&outro=1", "",
       "/PaymentMethod.PaymentMethodService/Delete", R"({"id":"A","hard":true})"},
      {"GET", "/api/payment-method/A?id=B", R"({"x":1})", "/PaymentMethod.PaymentMethodService/Get",
       R"({"id":"A"})"},
      {"GET", "/api/payment-method/list", "", "/PaymentMethod.PaymentMethodService/Get",
       R"({"id":"list"})"},
      {"POST", "/api/payment-method/list", "", "/PaymentMethod.PaymentMethodService/List", "{}"},
      {"POST", "/api/payment-method/list", R"({"disponivelVenda":true,"ids":["f1"]})",
       "/PaymentMethod.PaymentMethodService/List", R"({"disponivelVenda":true,"ids":["f1"]})"},
      {"POST", "/api/payment-method/import", "{}", "/PaymentMethod.PaymentMethodService/Import",
       "{}"},
      {"POST", "/api/payment-method/clone", R"({"id":"A"})",
       "/PaymentMethod.PaymentMethodService/Clone", R"({"id":"A"})"},
      {"POST", "/api/acompanhamentos", "", "/acompanhamento.AcompanhamentoService/Create", "{}"},
      {"PUT", "/api/acompanhamentos/A", R"({"id":"B"})",
       "/acompanhamento.AcompanhamentoService/Update", R"({"id":"A"})"},
      {"DELETE", "/api/acompanhamentos/A?hard=true&id=B", "",
       "/acompanhamento.AcompanhamentoService/Delete", R"({"id":"A","hard":true})"},
      {"GET", "/api/acompanhamentos/A?id=B", "", "/acompanhamento.AcompanhamentoService/Get",
       R"({"id":"A"})"},
      {"POST", "/api/acompanhamentos/list", R"({"type":"ORDER"})",
       "/acompanhamento.AcompanhamentoService/List", R"({"type":"ORDER"})"},
      {"POST", "/api/acompanhamentos/reset-defaults", "{}",
       "/acompanhamento.AcompanhamentoService/ResetDefaults", "{}"},
      {"POST", "/api/tags", "", "/tag.TagService/Create", "{}"},
      {"PUT", "/api/tags/A", R"({"id":"B","tag":{"name":"VIP"}})", "/tag.TagService/Update",
       R"({"id":"A","tag":{"name":"VIP"}})"},
      {"DELETE", "/api/tags/A?id=B&hard=true", "", "/tag.TagService/Delete",
       R"({"id":"A","hard":true})"},
      {"GET", "/api/tags/list", "", "/tag.TagService/Get", R"({"id":"list"})"},
      {"POST", "/api/tags/list", R"({"type":"PESSOA"})", "/tag.TagService/List",
       R"({"type":"PESSOA"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), 200) << body;
    // The count must be 1 in each round, so calls has to hold the latest request alone. The assert
    // also protects the index on the next lines.
    ASSERT_EQ(rec.calls.size(), 1u) << body;
    EXPECT_EQ(rec.calls[0].method, c.method);
    // Both sides are parsed before comparing, which keeps key order and spacing out of the result.
    EXPECT_EQ(json::parse(rec.calls[0].request_json), json::parse(c.request));
  }
  struct Bad {
    const char* verb;
    const char* target;
    const char* body;
  };
  // Broken JSON, a string where a bool belongs, and query values such as 2x or sim that are not
  // bools: the request cannot be built in any of these cases.
  for (const Bad& b :
       {Bad{"POST", "/api/payment-method/list", "{não é json"},
        Bad{"PUT", "/api/payment-method/A", R"({"paymentMethod":{"padrao":"x"}})"},
        Bad{"DELETE", "/api/payment-method/A?hard=talvez", ""},
        Bad{"POST", "/api/acompanhamentos/list", "[1,"},
        Bad{"DELETE", "/api/acompanhamentos/A?hard=2x", ""}, Bad{"POST", "/api/tags/list", "nada"},
        Bad{"DELETE", "/api/tags/A?hard=sim", ""}}) {
    SCOPED_TRACE(std::string(b.verb) + " " + b.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, b.verb, b.target, b.body, &body), 400) << body;
    EXPECT_TRUE(rec.calls.empty());
    // With exceptions turned off a malformed answer gives a discarded value, so the failure can
    // print the body instead of ending in a throw.
    auto answer = json::parse(body, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << body;
    // Code 3 is gRPC's INVALID_ARGUMENT, the status that belongs to HTTP 400.
    EXPECT_EQ(answer["code"], 3) << body;
  }
  // PUT without an id matches no route of its verb.
  EXPECT_NE(rec.Serve(mux, "PUT", "/api/tags", "{}"), 200);
  // The exact status is left open above; what counts is that no handler ran.
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
