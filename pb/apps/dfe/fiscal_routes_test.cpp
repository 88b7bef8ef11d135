// HTTP routes of the fiscal reference and NFS-e services as the gateway binds
// them from the schemas: each request must reach the right method with the
// right fields, where a literal segment competes with {id}, where a route
// sits outside its service's prefix and where a method has no route at all.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "apps/dfe/anp/anp.pb.h"
#include "apps/dfe/cfopentrada/cfopentrada.pb.h"
#include "apps/dfe/dashboard/dashboard.pb.h"
#include "apps/dfe/inutilizacao/inutilizacao.pb.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/nfse/nfse.pb.h"
#include "pb/testing/route_recorder.h"

namespace {

using nlohmann::json;

// Binds six services to one mux, backed by handlers that record the call they get. gtest builds a
// new fixture for each test, so routes and recorded calls do not leak from one test to another.
class FiscalRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* svc : {Ncm::descriptor()->file()->service(0),
                            cfopentrada::CfopEntrada::descriptor()->file()->service(0),
                            anp::AnpCodigo::descriptor()->file()->service(0),
                            dfedashboard::GetSummaryRequest::descriptor()->file()->service(0),
                            inutilizacao::Inutilizacao::descriptor()->file()->service(0),
                            nfse::Nfse::descriptor()->file()->service(0)}) {
      // Handlers go into the table before the mux binds the service, because RegisterService looks
      // in that table. A fatal failure in SetUp skips the test body, so no test runs over a
      // half-built mux; the service's name says which one failed.
      ASSERT_TRUE(rec_.RegisterAll(table_, svc).ok()) << svc->full_name();
      ASSERT_TRUE(mux_.RegisterService(table_, svc->full_name()).ok()) << svc->full_name();
    }
  }

  dv::api::MethodTable table_;
  dv::schematest::RouteRecorder rec_;
  dv::api::Mux mux_;
};

TEST_F(FiscalRoutesTest, EachServiceBindsItsDeclaredRoutesOnly) {
  // Counted from the routes the mux holds, so a service with no route would be absent from the map
  // rather than zero.
  std::map<std::string, int> routes;
  for (const auto& r : mux_.Routes()) {
    // Drops the leading slash and the method: in `/nfse.NfseService/Get` the last slash is at 17,
    // so 16 characters from position 1 give `nfse.NfseService`.
    const std::string service = r.rpc.substr(1, r.rpc.rfind('/') - 1);
    ++routes[service];
  }
  const std::map<std::string, int> want = {
      {"NcmService", 10},
      {"cfopentrada.CfopEntradaService", 5},
      {"anp.AnpService", 1},
      // Five RPCs, only GetSummary with a route.
      {"dfedashboard.DfeDashboardService", 1},
      {"inutilizacao.InutilizacaoService", 6},
      {"nfse.NfseService", 25},
  };
  // Whole maps are compared, so an extra service fails just as a wrong count does. A route added
  // to a schema on purpose needs its number raised above.
  EXPECT_EQ(routes, want);
}

TEST_F(FiscalRoutesTest, RequestsReachTheRightMethodWithTheirFields) {
  // One HTTP request and the single call it must cause, if any.
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;   // empty: no method is called
    const char* request;  // the request the method got
    int status;
  };
  // Path, query and body fields all meet in one request: PUT `/api/nfse/7/servicos/s1` fills
  // `nfseId` and `id` from the path and `servico` from the body. Query keys work under schema or
  // JSON names, so `numero_rps` and `numeroRps` fill the same field, and an enum may come as a
  // number: `tipo=1` is recorded as `TIPO_DOWNLOAD_XML`. A path bound only to other verbs answers
  // 405, as DELETE `/api/ncms/n1` does; a path with no route answers 404, as `resumo-carteira`
  // does.
  const std::vector<Case> cases = {
      // A literal segment beside {id}: the supported cities, not the note "cidades-suportadas".
      {"GET", "/api/nfse/cidades-suportadas?codigoMunicipio=2304400", "",
       "/nfse.NfseService/GetCidadesSuportadas", R"({"codigoMunicipio":"2304400"})", 200},
      {"GET", "/api/nfse/n7", "", "/nfse.NfseService/Get", R"({"id":"n7"})", 200},
      {"GET", "/api/nfse/consulta/7?numeroRps=12&serie=A", "", "/nfse.NfseService/ConsultaNfse",
       R"({"id":"7","numeroRps":"12","serie":"A"})", 200},
      {"GET", "/api/nfse/consulta/7?numero_rps=12&cnpj_prestador=1", "",
       "/nfse.NfseService/ConsultaNfse", R"({"id":"7","numeroRps":"12","cnpjPrestador":"1"})", 200},
      {"DELETE", "/api/nfse/7?hard=true", "", "/nfse.NfseService/Delete",
       R"({"id":"7","hard":true})", 200},
      {"DELETE", "/api/nfse/7", "", "/nfse.NfseService/Delete", R"({"id":"7"})", 200},
      {"DELETE", "/api/nfse/7/servicos/s1", "", "/nfse.NfseService/DeleteServico",
       R"({"nfseId":"7","id":"s1"})", 200},
      {"PUT", "/api/nfse/7/servicos/s1", R"({"servico":{"quantidade":1.5}})",
       "/nfse.NfseService/UpdateServico",
       R"({"nfseId":"7","id":"s1","servico":{"quantidade":1.5}})", 200},
      {"POST", "/api/nfse/7/servicos", R"({"servico":{"servicoNome":"CORTE"}})",
       "/nfse.NfseService/AddServico", R"({"nfseId":"7","servico":{"servicoNome":"CORTE"}})", 200},
      {"PUT", "/api/nfse/7", R"({"nfse":{"obs":"NOVA"}})", "/nfse.NfseService/Update",
       R"({"id":"7","nfse":{"obs":"NOVA"}})", 200},
      {"POST", "/api/nfse", R"({"nfse":{"total":10}})", "/nfse.NfseService/Create",
       R"({"nfse":{"total":10}})", 200},
      {"POST", "/api/nfse/list", R"({"situacao":["SITUACAO_AUTORIZADA","SITUACAO_CANCELADA"]})",
       "/nfse.NfseService/List", R"({"situacao":["SITUACAO_AUTORIZADA","SITUACAO_CANCELADA"]})",
       200},
      {"GET", "/api/nfse/link-download-xml/7", "", "/nfse.NfseService/GetDownloadLinkXml",
       R"({"id":"7"})", 200},
      {"GET", "/api/public/nfse/link/tk?id=7&tipo=TIPO_DOWNLOAD_PDF", "",
       "/nfse.NfseService/AbreLinkDownload",
       R"({"token":"tk","id":"7","tipo":"TIPO_DOWNLOAD_PDF"})", 200},
      {"GET", "/api/public/nfse/link/tk?tipo=1", "", "/nfse.NfseService/AbreLinkDownload",
       R"({"token":"tk","tipo":"TIPO_DOWNLOAD_XML"})", 200},
      {"POST", "/api/nfse/7/ai/explain-rejection", R"({"aiIntegrationId":"ai"})",
       "/nfse.NfseService/ExplainRejection", R"({"id":"7","aiIntegrationId":"ai"})", 200},
      {"POST", "/api/nfse/emitir", R"({"nfse":{"id":"7"}})", "/nfse.NfseService/EmitirNfse",
       R"({"nfse":{"id":"7"}})", 200},

      // NCM: Delete alone under /api/v1/.
      {"DELETE", "/api/v1/ncms/n1?hard=true", "", "/NcmService/Delete",
       R"({"id":"n1","hard":true})", 200},
      {"DELETE", "/api/ncms/n1", "", "", "", 405},
      {"GET", "/api/ncms/n1?codigo=22030000", "", "/NcmService/Get",
       R"({"id":"n1","codigo":"22030000"})", 200},
      {"PUT", "/api/ncms/n1", R"({"ncm":{"codigo":"22030000"}})", "/NcmService/Update",
       R"({"id":"n1","ncm":{"codigo":"22030000"}})", 200},
      {"POST", "/api/ncms/list", R"({"ncm":["22030000"],"skipIbptAutoRegister":true})",
       "/NcmService/List", R"({"ncm":["22030000"],"skipIbptAutoRegister":true})", 200},
      {"POST", "/api/ncms/consultar-ibpt", R"({"codigo":"22030000","uf":"CE"})",
       "/NcmService/ConsultarIbpt", R"({"codigo":"22030000","uf":"CE"})", 200},

      // Inbound CFOP: Update has no {id}; the id travels in the body.
      {"PUT", "/api/cfops-entrada", R"({"id":"c1","cfopEntrada":{"sufixo":"102"}})",
       "/cfopentrada.CfopEntradaService/Update", R"({"id":"c1","cfopEntrada":{"sufixo":"102"}})",
       200},
      {"PUT", "/api/cfops-entrada/c1", "{}", "", "", 405},
      {"DELETE", "/api/cfops-entrada/c1?hard=true", "", "/cfopentrada.CfopEntradaService/Delete",
       R"({"id":"c1","hard":true})", 200},

      {"POST", "/api/anp/list", R"({"filter":{"limit":"10"}})", "/anp.AnpService/List",
       R"({"filter":{"limit":"10"}})", 200},
      {"POST", "/api/dfe/dashboard/summary", R"({"from":"2026-01-01T00:00:00Z"})",
       "/dfedashboard.DfeDashboardService/GetSummary", R"({"from":"2026-01-01T00:00:00Z"})", 200},

      {"POST", "/api/dfe/dashboard/resumo-carteira", "{}", "", "", 404},
      {"POST", "/api/inutilizacoes/list", R"({"numeroInicial":5})",
       "/inutilizacao.InutilizacaoService/List", R"({"numeroInicial":5})", 200},
      {"GET", "/api/inutilizacoes/i1", "", "/inutilizacao.InutilizacaoService/Get",
       R"({"id":"i1"})", 200},
      {"POST", "/api/inutilizacoes/envia", R"({"inutilizacao":{"justificativa":"x"}})",
       "/inutilizacao.InutilizacaoService/Envia", R"({"inutilizacao":{"justificativa":"x"}})", 200},
  };
  for (const auto& c : cases) {
    // Verb and target name the row in a failure, since rows have no title.
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    // Serve runs the request through the mux and hands back the HTTP status; the body goes into
    // the message to explain an unexpected one.
    EXPECT_EQ(rec_.Serve(mux_, c.verb, c.target, c.body, &body), c.status) << body;
    // Rows for 404 and 405 have no call to compare and stop here.
    if (!*c.method) {
      // Checks that a refused request reached no handler. It holds after rows that did record a
      // call only because the record covers the latest request alone.
      EXPECT_TRUE(rec_.calls.empty());
      continue;
    }
    // Fatal, because `calls[0]` below needs an entry; exactly one also rules out a request
    // dispatched twice.
    ASSERT_EQ(rec_.calls.size(), 1u) << body;
    EXPECT_EQ(rec_.calls[0].method, c.method);
    // Compared as parsed JSON, so field order does not matter, but a missing or extra field does:
    // DELETE without `hard` must record `id` alone.
    EXPECT_EQ(json::parse(rec_.calls[0].request_json), json::parse(c.request));
  }
}

}  // namespace
