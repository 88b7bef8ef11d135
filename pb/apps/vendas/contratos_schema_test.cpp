// Contracts, quotes, service orders and readjustment batches: the compiled
// schemas against their reference tables both ways, every HTTP binding of
// the four services as the gateway binds it (which method a request reaches,
// path values over the body, the query fields of the body-less routes, bad
// query values refused before any handler), and the batch's stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/vendas/contract/contract.pb.h"
#include "apps/vendas/ordemservico/ordemservico.pb.h"
#include "apps/vendas/readjustmentbatch/readjustmentbatch.pb.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/route_recorder.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;
using nlohmann::json;

// Full names, package and service together: they are the keys for the descriptor pool and for the
// mux, and must match the .proto files exactly.
constexpr char kContratos[] = "contract.ContractService";
constexpr char kOrcamentos[] = "quotes.QuotesService";
constexpr char kOrdensDeServico[] = "ordemservico.OrdemServicoService";
constexpr char kLotes[] = "readjustmentbatch.ReadjustmentBatchService";

// Finds a schema by its .proto path, so a schema can be tested without including its generated
// header, as is done for quotes. The result is null when the file is not linked in or the path
// differs, and the caller has to check it.
const FileDescriptor* Arquivo(const char* nome) {
  return DescriptorPool::generated_pool()->FindFileByName(nome);
}

TEST(ContratosSchemas, MatchReferenceTablesBothWays) {
  struct Case {
    const char* dir;  // under apps/vendas/, also the tables' prefix
    const char* file;
    const char* package;
    const char* service;
    int messages;
    int enums;
    int methods;
  };
  // Quotes has 28 methods but no message or enum of its own, so its requests and responses come
  // from other schema files. The method counts add up to 7 + 34 + 28 + 36 = 105, which the route
  // count further down builds on.
  const std::vector<Case> cases = {
      {"readjustmentbatch", "apps/vendas/readjustmentbatch/readjustmentbatch.proto",
       "readjustmentbatch", kLotes, 16, 1, 7},
      {"contract", "apps/vendas/contract/contract.proto", "contract", kContratos, 7, 0, 34},
      {"quotes", "apps/vendas/quotes/quotes.proto", "quotes", kOrcamentos, 0, 0, 28},
      {"ordemservico", "apps/vendas/ordemservico/ordemservico.proto", "ordemservico",
       kOrdensDeServico, 5, 0, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const FileDescriptor* file = Arquivo(c.file);
    ASSERT_NE(file, nullptr);
    // For contract this is vendas/contract/testdata/contract; folder and table prefix are the same
    // word here, so one field serves both.
    const std::string tables = SchemaData(std::string("vendas/") + c.dir + "/testdata/" + c.dir);
    // Differences are reported one by one without ending the test, while a missing file above is
    // fatal because nothing could be compared.
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {file, tables, c.service, c.messages, c.enums, c.methods}))
      ADD_FAILURE() << e;
    EXPECT_EQ(file->package(), c.package);
    EXPECT_EQ(file->service_count(), 1);
  }
}

// A binding of an RPC.
struct Binding {
  // Points into the generated pool. The same method appears again for each further binding it
  // declares.
  const MethodDescriptor* method;
  dv::schematest::HttpBinding http;
};

// Flattens the service into one entry per HTTP binding, in declaration order, so that a second
// path of an RPC is tested like its first.
std::vector<Binding> Bindings(const ServiceDescriptor* svc) {
  std::vector<Binding> out;
  for (int i = 0; i < svc->method_count(); ++i) {
    for (auto& b : dv::schematest::HttpBindings(svc->method(i))) out.push_back({svc->method(i), b});
  }
  return out;
}

// The path with each variable "{x}" replaced by "v-x", and the variables.
std::string Fill(const std::string& path, std::vector<std::string>* vars) {
  // For "/a/{x}/b" the result is "/a/v-x/b" and vars gains "x". Names are appended and never
  // cleared, so the caller passes a fresh vector. Each opening brace needs its closing one.
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '{') {
      out.push_back(path[i]);
      continue;
    }
    const size_t end = path.find('}', i);
    vars->push_back(path.substr(i + 1, end - i - 1));
    out += "v-" + vars->back();
    // Leaves i on the closing brace; the loop's own increment then steps past it.
    i = end;
  }
  return out;
}

// The four services over one mux, each method recorded.
class RotasDeContratos : public ::testing::Test {
 protected:
  // gtest runs this before each test of the fixture, with new members each time, so no recorded
  // call carries over between tests. A failed assert here keeps the test body from running.
  // Handlers go into the table before the mux registers the service from it.
  void SetUp() override {
    for (const char* s : {kLotes, kContratos, kOrcamentos, kOrdensDeServico}) {
      const auto* svc = DescriptorPool::generated_pool()->FindServiceByName(s);
      ASSERT_NE(svc, nullptr) << s;
      services_.push_back(svc);
      ASSERT_TRUE(rec_.RegisterAll(table_, svc).ok());
      ASSERT_TRUE(mux_.RegisterService(table_, s).ok());
    }
  }

  dv::api::MethodTable table_;
  dv::schematest::RouteRecorder rec_;
  dv::api::Mux mux_;
  // Borrowed from the descriptor pool, in the order of registration.
  std::vector<const ServiceDescriptor*> services_;
};

// A query value for a scalar field of a request, and what the request then
// holds; none for the kinds these requests do not take from the query.
std::optional<std::pair<std::string, json>> QueryValue(const FieldDescriptor* f) {
  // The first half of the pair goes into the URL, the second is what the recorded request must
  // show. The values differ from the type's default on purpose: a plain field holding false, 0 or
  // an empty string is left out of the JSON, and the test could not tell it from a field that was
  // never read.
  if (f->is_repeated()) return std::nullopt;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      // A field called reason gives "q-reason". Field names hold only letters, digits and
      // underscores, so the text needs no URL escaping.
      return std::pair{"q-" + f->name(), json("q-" + f->name())};
    case FieldDescriptor::CPPTYPE_BOOL:
      return std::pair{std::string("true"), json(true)};
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // 2.5 has an exact binary form, so comparing doubles for equality is sound here.
      return std::pair{std::string("2.5"), json(2.5)};
    case FieldDescriptor::CPPTYPE_INT32:
      return std::pair{std::string("7"), json(7)};
    case FieldDescriptor::CPPTYPE_ENUM: {
      // The last value is taken because the first one of a proto3 enum is zero and would vanish
      // from the JSON. The name is sent, and the name is expected back.
      const auto* last = f->enum_type()->value(f->enum_type()->value_count() - 1);
      return std::pair{last->name(), json(last->name())};
    }
    default:
      // Messages and the remaining number types are neither sent nor expected, so the test makes
      // no statement about them.
      return std::nullopt;
  }
}

// Every binding reaches its own RPC with the path's values, which win over
// the same fields in the body and in the query. A body-less route takes the
// request's other fields from the query; a route with a body reads no query.
TEST_F(RotasDeContratos, RotasDeContratosEOs) {
  // The totals guard the loop itself: without them an empty binding list or a skipped field would
  // pass unnoticed.
  size_t total = 0, por_consulta = 0;
  for (const auto* svc : services_) {
    for (const auto& b : Bindings(svc)) {
      ++total;
      SCOPED_TRACE(b.http.verb + " " + b.http.path);
      std::vector<std::string> vars;
      std::string target = Fill(b.http.path, &vars);
      // A star means the whole request is read from the body; such a binding is the one that must
      // ignore the query.
      const bool com_corpo = b.http.body == "*";
      json body = json::object(), expected = json::object();
      std::string query;
      const auto* input = b.method->input_type();
      for (int i = 0; i < input->field_count(); ++i) {
        const FieldDescriptor* f = input->field(i);
        // Compares the schema's own field names, as the path template uses them; body and query
        // use the JSON names instead.
        const bool do_caminho = std::find(vars.begin(), vars.end(), f->name()) != vars.end();
        if (do_caminho) {
          // The same field gets three different values: "do-corpo" in the body, "da-consulta" in
          // the query and "v-" plus its name in the path. Whichever source wins is therefore
          // visible in the recorded request.
          body[f->json_name()] = "do-corpo";
          expected[f->json_name()] = "v-" + f->name();
          query += "&" + f->json_name() + "=da-consulta";
          continue;
        }
        const auto value = QueryValue(f);
        if (!value) continue;
        // Added for routes with a body as well. There the value is not expected back, so a gateway
        // that read the query anyway would produce an extra field and fail the comparison.
        query += "&" + f->json_name() + "=" + value->first;
        if (!com_corpo) {
          expected[f->json_name()] = value->second;
          ++por_consulta;
        }
      }
      // The loop above only sees variables that match a field. One that matches none would
      // silently drop out of the expectation, so it is caught here.
      for (const auto& v : vars) ASSERT_NE(input->FindFieldByName(v), nullptr) << v;
      // Each piece was added with a leading ampersand; cutting the first one turns "&hard=true"
      // into "?hard=true".
      if (!query.empty()) target += "?" + query.substr(1);
      std::string answer;
      // The body is sent only where the binding takes one. The assert ends the whole walk at the
      // first route that fails, with the trace naming its verb and path.
      ASSERT_EQ(rec_.Serve(mux_, b.http.verb, target, com_corpo ? body.dump() : "", &answer), 200)
          << answer;
      ASSERT_EQ(rec_.calls.size(), 1u);
      EXPECT_EQ(rec_.calls[0].method, dv::api::FullMethodName(b.method));
      EXPECT_EQ(json::parse(rec_.calls[0].request_json), expected);
    }
  }
  // Two more than the 105 methods counted above, since an RPC may have more than one binding.
  EXPECT_EQ(total, 107u);
  // The mux must hold as many routes as were walked, so no binding was lost on registration.
  EXPECT_EQ(mux_.Routes().size(), 107u);
  // hard ×4, quantity ×3, the cancel-payment three ×2, the four dates, format.
  EXPECT_EQ(por_consulta, 4u + 3u + 6u + 4u + 1u);
}

// What the table above cannot show: the literal routes against the
// variables, the bodies of routes without a path variable, and the query
// fields of the body-less routes (the body of such a route is never read).
TEST_F(RotasDeContratos, QueryFieldsAndOverlappingRoutes) {
  using Case = dv::schematest::RouteRecorder::Case;
  // Literal words beat variables only for their own verb and exact text: GET
  // /api/contracts/dashboard reaches Dashboard, dashboards is taken as an id, and under quotes the
  // GET goes to Get because Dashboard is a POST there. Cancel-payment is a POST without a bound
  // body, so the reason comes from the query and the one in the body is ignored. Unknown keys such
  // as x=1 are skipped. An enum may come as a number: format=3 reads as DANFE_FORMAT_HTML, and
  // hard=1 counts as true.
  const std::vector<std::pair<const char*, std::vector<Case>>> cases = {
      {kContratos,
       {
           {"GET", "/api/contracts/dashboard", "", "Dashboard", json::object()},
           {"GET",
            "/api/contracts/dashboard?startDate=2026-01-01&endDate=2026-01-31"
            "&receivableStart=2026-02-01&receivableEnd=2026-02-28&x=1",
            "",
            "Dashboard",
            {{"startDate", "2026-01-01"},
             {"endDate", "2026-01-31"},
             {"receivableStart", "2026-02-01"},
             {"receivableEnd", "2026-02-28"}}},
           {"GET", "/api/contracts/dashboards", "", "Get", {{"id", "dashboards"}}},
           {"GET", "/api/contracts/A?hard=true", "", "Get", {{"id", "A"}}},
           {"DELETE", "/api/contracts/A", "", "Delete", {{"id", "A"}}},
           {"DELETE",
            "/api/contracts/A?hard=true&id=B",
            "",
            "Delete",
            {{"id", "A"}, {"hard", true}}},
           {"DELETE",
            "/api/contracts/P/servicos/S?quantity=2.5",
            "",
            "DeleteService",
            {{"parentId", "P"}, {"serviceId", "S"}, {"quantity", 2.5}}},
           {"POST",
            "/api/contracts/P/payments/G/cancel?paymentOnlineId=T1&reason=estorno&cancelOrder=true",
            R"({"reason":"do corpo","cancelOrder":false})",
            "CancelPayment",
            {{"parentId", "P"},
             {"paymentId", "G"},
             {"paymentOnlineId", "T1"},
             {"reason", "estorno"},
             {"cancelOrder", true}}},
           {"POST",
            "/api/contracts/payments",
            R"({"parentIds":["A","B"]})",
            "AddPayment",
            {{"parentIds", {"A", "B"}}}},
           {"POST",
            "/api/contracts/readjustment/batch",
            R"({"planId":"P1"})",
            "GenerateReadjustmentBatch",
            {{"planId", "P1"}}},
           {"POST",
            "/api/contracts/C/change-services",
            R"({"cycleDiscount":0})",
            "ChangeServices",
            {{"id", "C"}, {"cycleDiscount", 0}}},
       }},
      {kOrcamentos,
       {
           {"GET", "/api/quotes/dashboard", "", "Get", {{"id", "dashboard"}}},
           {"POST", "/api/quotes/dashboard", "{}", "Dashboard", json::object()},
           {"DELETE",
            "/api/quotes/P/servicos/S",
            "",
            "DeleteService",
            {{"parentId", "P"}, {"serviceId", "S"}}},
           {"DELETE",
            "/api/quotes/P/servicos/S?quantity=3",
            "",
            "DeleteService",
            {{"parentId", "P"}, {"serviceId", "S"}, {"quantity", 3.0}}},
           {"PUT",
            "/api/quotes/P/produtos",
            R"({"productId":"L1"})",
            "UpdateProduct",
            {{"parentId", "P"}, {"productId", "L1"}}},
       }},
      {kOrdensDeServico,
       {
           {"DELETE",
            "/api/ordem-servico/A?hard=true",
            "",
            "Delete",
            {{"id", "A"}, {"hard", true}}},
           {"GET",
            "/api/ordem-servico/A/dfe/danfe/nfe?format=DANFE_FORMAT_PDF",
            "",
            "DfeDanfe",
            {{"id", "A"}, {"tipo", "nfe"}, {"format", "DANFE_FORMAT_PDF"}}},
           {"GET",
            "/api/ordem-servico/A/dfe/danfe/nfe?format=3",
            "",
            "DfeDanfe",
            {{"id", "A"}, {"tipo", "nfe"}, {"format", "DANFE_FORMAT_HTML"}}},
           {"POST",
            "/api/ordem-servico/P/payments/G/cancel?reason=erro",
            R"({"paymentOnlineId":"do-corpo"})",
            "CancelPayment",
            {{"parentId", "P"}, {"paymentId", "G"}, {"reason", "erro"}}},
           {"POST",
            "/api/ordem-servico/payments",
            R"({"parentId":"A"})",
            "AddPayment",
            {{"parentId", "A"}}},
           {"GET",
            "/api/ordem-servico/os/ultima-por-numero-serie/SN-1",
            "",
            "GetUltimaOsPorNumeroSerie",
            {{"numeroSerie", "SN-1"}}},
           {"GET",
            "/api/ordem-servico/historico-equipamento/SN-1",
            "",
            "HistoricoEquipamento",
            {{"numeroSerie", "SN-1"}}},
           {"GET",
            "/api/ordem-servico/historico-equipamento",
            "",
            "Get",
            {{"id", "historico-equipamento"}}},
       }},
      {kLotes,
       {
           {"DELETE",
            "/api/readjustment-batches/L?hard=1",
            "",
            "Delete",
            {{"id", "L"}, {"hard", true}}},
           {"POST",
            "/api/readjustment-batches/L/approve",
            R"({"id":"X"})",
            "Approve",
            {{"id", "L"}}},
       }},
  };
  for (const auto& [service, list] : cases) {
    SCOPED_TRACE(service);
    // The rows hold short method names, so the service has to be passed along with them.
    rec_.ExpectEach(mux_, service, list);
  }
}

// A value a query field cannot hold is refused with 3 before any handler.
TEST_F(RotasDeContratos, BadQueryValuesAreRefusedBeforeAnyHandler) {
  struct Case {
    const char* verb;
    const char* target;
  };
  // Beyond plain wrong words, this pins the edges: a repeated key for a single field, an empty
  // bool, NaN and inf, 1e300 although it is finite, an enum name or number the enum lacks, and
  // %FF, which is not valid UTF-8. hard=2 is refused while the table above accepts hard=1.
  const std::vector<Case> cases = {
      {"DELETE", "/api/contracts/A?hard=talvez"},
      {"DELETE", "/api/quotes/A?hard=true&hard=false"},
      {"DELETE", "/api/contracts/P/servicos/S?quantity=abc"},
      {"DELETE", "/api/quotes/P/servicos/S?quantity=NaN"},
      {"DELETE", "/api/ordem-servico/P/servicos/S?quantity=inf"},
      {"DELETE", "/api/ordem-servico/P/servicos/S?quantity=1e300"},
      {"POST", "/api/contracts/P/payments/G/cancel?cancelOrder=sim"},
      {"POST", "/api/ordem-servico/P/payments/G/cancel?cancelOrder="},
      {"GET", "/api/ordem-servico/A/dfe/danfe/nfe?format=DANFE_FORMAT_XML"},
      {"GET", "/api/ordem-servico/A/dfe/danfe/nfe?format=9"},
      {"GET", "/api/contracts/dashboard?startDate=%FF"},
      {"DELETE", "/api/readjustment-batches/L?hard=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    EXPECT_EQ(rec_.Serve(mux_, c.verb, c.target, "", &body), 400) << body;
    EXPECT_TRUE(rec_.calls.empty());
    // 3 is gRPC's INVALID_ARGUMENT. The parse throws if the answer is not JSON, which fails the
    // test as well.
    EXPECT_EQ(json::parse(body)["code"], 3) << body;
  }
}

// The batch's stored form: zero values left out, an item's empty contract
// reference kept as an object, enum names of another package dropped.
TEST(ContratosSchemas, ReadjustmentBatchStoredForm) {
  readjustmentbatch::ReadjustmentBatch vazio;
  std::string out;
  ASSERT_TRUE(dv::dao::sqlitejson::EncodeJson(vazio, &out).ok());
  EXPECT_EQ(out, "{}");

  readjustmentbatch::ReadjustmentBatch lote;
  lote.set_plan_id("P1");
  lote.set_situacao(readjustmentbatch::SITUACAO_PENDENTE);
  // Touching the submessage is enough to make it present, even with nothing in it. Message fields
  // track presence, which is why the output has "contrato":{} and not an empty item.
  lote.add_itens()->mutable_contrato();
  // The string still holds "{}" from the first encoding, so the second one starts from an empty
  // string.
  out.clear();
  ASSERT_TRUE(dv::dao::sqlitejson::EncodeJson(lote, &out).ok());
  EXPECT_EQ(
      json::parse(out),
      json::parse(R"({"planId":"P1","situacao":"SITUACAO_PENDENTE","itens":[{"contrato":{}}]})"));

  readjustmentbatch::ReadjustmentBatch lido;
  // SITUACAO_ATIVO is not a value of this enum. The decoder neither fails nor keeps it, so
  // situacao stays at its zero value while planId from the same text is read, and the undeclared
  // key is skipped.
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(
                  R"({"planId":"P2","situacao":"SITUACAO_ATIVO","naoDeclarada":1})", &lido)
                  .ok());
  EXPECT_EQ(lido.plan_id(), "P2");
  EXPECT_EQ(lido.situacao(), readjustmentbatch::SITUACAO_UNSPECIFIED);
  // Leniency ends at the syntax: text after the closing brace makes the decoding fail.
  EXPECT_FALSE(dv::dao::sqlitejson::DecodeJson(R"({"planId":"P3"} x)", &lido).ok());
}

}  // namespace
