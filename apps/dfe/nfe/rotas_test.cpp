// The NFC-e API on the gateway: the served route table, and how each form of
// route reaches its method (recording stubs).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/dfe/nfe/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/testing/route_recorder.h"

namespace dv::nfe {
namespace {

using nlohmann::json;

// One route as three plain strings, used both for the expected table and for the rows read back
// from the mux, so the two can be compared field by field. op is the bare method name, without the
// "/nfe.NfceService/" prefix.
struct Row {
  std::string method, pattern, op;
};

// The service's routes in registration order, kept by hand.
const std::vector<Row> kRotas = {
    {"POST", "/api/nfce/emitir", "EmitirNfe"},
    {"POST", "/api/nfce/consulta-protocolo-chave", "ConsultaProtocoloByChave"},
    {"POST", "/api/nfce/cancelar", "CancelarNfe"},
    {"POST", "/api/nfce/gerar-devolucao", "GerarDevolucaoNfe"},
    {"POST", "/api/nfce/cancela-ou-gera-devolucao", "CancelaOuGeraDevolucao"},
    {"POST", "/api/nfce/create", "Create"},
    {"PUT", "/api/nfce/update", "Update"},
    {"DELETE", "/api/nfce/{id}", "Delete"},
    {"GET", "/api/nfce/{id}", "Get"},
    {"POST", "/api/nfce/list", "List"},
    {"POST", "/api/nfce/produtos", "AddProduto"},
    {"PUT", "/api/nfce/produtos/{id}", "UpdateProduto"},
    {"DELETE", "/api/nfce/{nfeId}/produtos/{id}", "DeleteProduto"},
    {"POST", "/api/nfce/pagamentos", "AddPagamentos"},
    {"PUT", "/api/nfce/pagamentos/{id}", "UpdatePagamento"},
    {"DELETE", "/api/nfce/{nfeId}/pagamentos/{id}", "DeletePagamento"},
    {"POST", "/api/nfce/referencias", "AddReferencia"},
    {"PUT", "/api/nfce/referencias/{id}", "UpdateReferencia"},
    {"DELETE", "/api/nfce/{nfeId}/referencias/{id}", "DeleteReferencia"},
    {"POST", "/api/nfce/duplicatas", "AddDuplicata"},
    {"PUT", "/api/nfce/duplicatas/{id}", "UpdateDuplicata"},
    {"DELETE", "/api/nfce/{nfeId}/duplicatas/{id}", "DeleteDuplicata"},
    {"POST", "/api/nfce/volumes", "AddVolume"},
    {"PUT", "/api/nfce/volumes/{id}", "UpdateVolume"},
    {"DELETE", "/api/nfce/{nfeId}/volumes/{id}", "DeleteVolume"},
    {"POST", "/api/nfce/duplica", "Duplica"},
    {"POST", "/api/nfce/itens/alteracao-conjunta", "AlteracaoConjuntaItens"},
    {"POST", "/api/nfce/importa-xml", "NfeImportaXml"},
    {"POST", "/api/nfce/envia-xml", "NfeEnviaXml"},
    {"GET", "/api/public/nfce/link/{token}", "AbreLinkDownload"},
    {"POST", "/api/nfce/envia-xmls-periodo", "EnviaXmlsPeriodo"},
    {"POST", "/api/nfce/gera-reimpressao", "GerarNFeReimpressao"},
    {"POST", "/api/nfce/danfe", "Danfe"},
    {"GET", "/api/nfce/download-link-xml/{id}", "GetDownloadLinkXml"},
    {"GET", "/api/nfce/ws-status/{tipo}", "GetWsStatus"},
    {"POST", "/api/nfce/report", "Report"},
    {"POST", "/api/nfce/correcao-movimentacao", "CorrecaoMovimentacao"},
    {"POST", "/api/nfce/{id}/ai/explain-rejection", "ExplainRejection"},
};

// Builds a service on an in-memory SQLite database, so a test leaves nothing on disk. The checks
// here are EXPECT because gtest's ASSERT macros work only in functions that return void.
std::shared_ptr<Service> NovoServico() {
  auto db = db::Sqlite::Open(":memory:");
  EXPECT_TRUE(db.ok());
  auto store = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfce, ::nfe::Nfe::default_instance());
  // The server and the Dao2 passed to Service share this one store, so both work on the same
  // collection.
  auto server = NewNfeServer(kNfceService, store);
  EXPECT_TRUE(server.ok()) << server.status();
  auto svc =
      std::make_shared<Service>(::nfe::TIPO_NFCE, *server, Dao2{store}, Dependencias{}, true);
  svc->InstalaGanchos();
  return svc;
}

// The terminal's registration binds exactly the service's routes, in the
// schema's order; what is not built here answers "not implemented".
TEST(NfceRotas, TheServedTableIsTheServicesTable) {
  auto svc = NovoServico();
  api::MethodTable table;
  api::Mux mux;
  // One Register call gets both objects: the mux is read below for the HTTP routes, the table for
  // looking up and invoking methods by name.
  ASSERT_TRUE(svc->Register(table, mux).ok());
  std::vector<Row> served;
  for (const auto& r : mux.Routes()) {
    const std::string prefix = "/nfe.NfceService/";
    // rfind with position 0 matches only at the start, so this is a prefix test. It must pass
    // before substr drops the prefix: "/nfe.NfceService/Danfe" becomes "Danfe".
    ASSERT_EQ(r.rpc.rfind(prefix, 0), 0u) << r.rpc;
    served.push_back({r.method, r.pattern, r.rpc.substr(prefix.size())});
  }
  // Fatal on purpose: the loop below indexes served by the size of kRotas, so a shorter table
  // would be read past its end.
  ASSERT_EQ(served.size(), kRotas.size());
  // Rows are compared by position, so a route that is registered in another place fails even if
  // its content is right. The trace number counts from 1, matching the row's place in kRotas.
  for (size_t i = 0; i < kRotas.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(served[i].method, kRotas[i].method);
    EXPECT_EQ(served[i].pattern, kRotas[i].pattern);
    EXPECT_EQ(served[i].op, kRotas[i].op);
  }
  EXPECT_TRUE(table.MethodsOf("nfe.NfeService").empty()) << "only the NFC-e service is served";
  for (const char* op : {"EmitirNfe", "Danfe", "NfeImportaXml"}) {
    ::nfe::EmitirNfeRequest unused;
    // Find takes the full name with its leading slash, while MethodsOf above takes the service
    // name without one.
    const auto* m = table.Find(std::string("/nfe.NfceService/") + op);
    ASSERT_NE(m, nullptr) << op;
    // Each method has its own request type, so an empty message is made from the prototype in its
    // table entry. New() without an arena hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<google::protobuf::Message> req(m->request_prototype->New());
    // Invoked straight from the table, with no mux and no HTTP decoding in between.
    auto r = table.Invoke(Context(), *m, *req);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnimplemented) << op;
    EXPECT_EQ(r.status().message(), std::string("method ") + op + " not implemented");
  }
}

// Registers recording stubs in place of the real Service, so these tests need no database and see
// only which method a request reaches and with what content. gtest builds a new fixture for each
// test.
class NfceDecodificacao : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookup uses the full proto name and gives null when the generated code for that service
    // is not linked into the binary.
    const auto* svc =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("nfe.NfceService");
    ASSERT_NE(svc, nullptr);
    // The stubs go into table_ first, because the mux is then given that table to register the
    // service from.
    ASSERT_TRUE(rec_.RegisterAll(table_, svc).ok());
    ASSERT_TRUE(mux_.RegisterService(table_, "nfe.NfceService").ok());
  }
  api::MethodTable table_;
  api::Mux mux_;
  schematest::RouteRecorder rec_;
};

// Each case sends one HTTP request through the mux and compares what the stub recorded. In the
// first, the path gives id "p1" over the body's "p2", while nfeId "n1" still comes from the body.
TEST_F(NfceDecodificacao, EachFormBuildsItsRequest) {
  struct Case {
    std::string method, target, body;
    std::string op;  // empty: no method reached
    json request;    // the request as the method got it
    // Cases that reach a method leave this at 200; refused ones set it, with a null request that
    // is never compared.
    int status = 200;
  } cases[] = {
      // Path beats body.
      {"PUT",
       "/api/nfce/pagamentos/p1",
       R"({"id":"p2","nfeId":"n1","pagamento":{"valor":10}})",
       "UpdatePagamento",
       {{"id", "p1"}, {"nfeId", "n1"}, {"pagamento", {{"valor", 10}}}}},
      {"POST",
       "/api/nfce/n1/ai/explain-rejection",
       R"({"id":"n2"})",
       "ExplainRejection",
       {{"id", "n1"}}},
      // Query only on Delete and AbreLinkDownload.
      {"DELETE", "/api/nfce/abc?hard=true&id=zzz", "", "Delete", {{"id", "abc"}, {"hard", true}}},
      {"GET",
       "/api/public/nfce/link/tk?id=n1&tipo=TIPO_ARQUIVO_LINK_DOWNLOAD_XML",
       "",
       "AbreLinkDownload",
       {{"token", "tk"}, {"id", "n1"}, {"tipo", "TIPO_ARQUIVO_LINK_DOWNLOAD_XML"}}},
      {"DELETE",
       "/api/nfce/n1/pagamentos/p1?nfeId=n2",
       "",
       "DeletePagamento",
       {{"nfeId", "n1"}, {"id", "p1"}}},
      {"GET", "/api/nfce/abc?id=zzz", "", "Get", {{"id", "abc"}}},
      {"GET", "/api/nfce/ws-status/nfce?tipo=x", "", "GetWsStatus", {{"tipo", "nfce"}}},
      // A GET of a POST path is the Get of that id.
      {"GET", "/api/nfce/list", "", "Get", {{"id", "list"}}},
      // An empty body is an empty request.
      {"POST", "/api/nfce/create", "", "Create", json::object()},
      // Wrong verb on a known path, unknown path, other prefixes.
      {"PATCH", "/api/nfce/abc", "", "", nullptr, 405},
      {"GET", "/api/nfce/abc/nada", "", "", nullptr, 404},
      {"POST", "/api/nfe/create", "{}", "", nullptr, 404},
      {"GET", "/api/public/nfe/link/tk", "", "", nullptr, 404},
      {"POST", "/api/nfce/create/", "{}", "", nullptr, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    std::string body;
    int status = rec_.Serve(mux_, c.method, c.target, c.body, &body);
    EXPECT_EQ(status, c.status) << body;
    // A refused request must not reach any stub, whatever its status.
    if (c.op.empty()) {
      EXPECT_TRUE(rec_.calls.empty());
      continue;
    }
    // The loop never clears calls itself, so a count of one in case after case relies on Serve
    // starting from an empty list. Fatal, since calls[0] is read next.
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0].method, "/nfe.NfceService/" + c.op);
    // Compared as parsed JSON, so key order and spacing do not matter, but an extra or missing
    // field fails. That is how "?id=zzz" on a Get is shown to have no effect: the request must be
    // exactly {"id":"abc"}.
    EXPECT_EQ(json::parse(rec_.calls[0].request_json), c.request);
  }
}

}  // namespace
}  // namespace dv::nfe
