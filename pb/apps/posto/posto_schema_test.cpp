// The forecourt schemas: the compiled files against their reference tables
// both ways, the stored JSON form of the records, and the routes as the
// gateway binds them (which method a path reaches, with what).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "apps/posto/medicao/medicao.pb.h"
#include "apps/posto/pista/pista.pb.h"
#include "apps/posto/tanque/tanque.pb.h"
#include "apps/posto/veiculo/veiculo.pb.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/route_recorder.h"

namespace {

using dv::schematest::SchemaData;
using nlohmann::json;

// The package name drives the whole check: from "bico" come the table prefix posto/testdata/bico,
// the expected package and the expected file name apps/posto/bico/bico.proto. A schema whose
// directory, file and package differ does not fit this table.
TEST(PostoSchemas, MatchReferenceTablesBothWays) {
  struct Case {
    const char* package;
    const google::protobuf::FileDescriptor* file;
    const char* service;
    int messages;
    int enums;
    int methods;
  };
  const std::vector<Case> cases = {
      {"abastecimento", abastecimento::Abastecimento::descriptor()->file(),
       "abastecimento.AbastecimentoService", 25, 2, 7},
      {"pista", pista::Pista::descriptor()->file(), "pista.PistaService", 13, 1, 5},
      {"comando", comando::Comando::descriptor()->file(), "comando.ComandoService", 23, 3, 8},
      {"medicao", medicao::Medicao::descriptor()->file(), "medicao.MedicaoService", 14, 1, 6},
      {"bico", bico::Bico::descriptor()->file(), "bico.BicoService", 11, 0, 5},
      {"frentista", frentista::Frentista::descriptor()->file(), "frentista.FrentistaService", 13, 0,
       6},
      {"tanque", tanque::Tanque::descriptor()->file(), "tanque.TanqueService", 11, 0, 5},
      {"veiculo", veiculo::Veiculo::descriptor()->file(), "veiculo.VeiculoService", 20, 0, 8},
  };
  // Failures inside the loop are non-fatal, so differences in one package do not hide those of the
  // packages after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    const std::string tables = SchemaData(std::string("posto/testdata/") + c.package);
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {c.file, tables, c.service, c.messages, c.enums, c.methods}))
      ADD_FAILURE() << e;
    EXPECT_EQ(c.file->package(), c.package);
    EXPECT_EQ(c.file->name(), std::string("apps/posto/") + c.package + "/" + c.package + ".proto");
    EXPECT_EQ(c.file->service_count(), 1);
  }
}

// Encodes with the codec of the document store, not with protobuf's printer directly, so the tests
// see the stored form. The check is an EXPECT because the fatal kind cannot be used in a function
// that returns a value; on failure the test is marked and whatever text was produced is returned.
std::string Stored(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(dv::dao::sqlitejson::EncodeJson(m, &out).ok());
  return out;
}

// Stored and uploaded as the standard mapping: zero values left out, enums
// by name; read by JSON or field name, unknown keys dropped.
TEST(PostoSchemas, StoredJsonForm) {
  pista::Pista p;
  // Setting an empty string or false leaves no trace in the output: these fields do not keep
  // whether they were set, so a reader cannot tell an explicit zero from a missing value.
  p.set_erro("");
  p.set_concentrador_conectado(false);
  p.add_bicos()->set_estado(pista::ESTADO_BICO_LIVRE);
  // Both sides are parsed, so this comparison ignores key order and spacing. The single-key checks
  // that follow compare the raw text.
  EXPECT_EQ(json::parse(Stored(p)), json::parse(R"({"bicos":[{"estado":"ESTADO_BICO_LIVRE"}]})"));

  abastecimento::Abastecimento a;
  a.set_situacao(abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(Stored(a), R"({"situacao":"SITUACAO_VENDIDO"})");
  comando::Comando c;
  c.set_tipo(comando::TIPO_PRECO);
  // Nozzle number 0 is dropped in the same way, which means a stored command cannot express it as
  // distinct from having no number.
  c.set_numero_bico(0);
  EXPECT_EQ(Stored(c), R"({"tipo":"TIPO_PRECO"})");
  medicao::Medicao m;
  m.set_origem(medicao::ORIGEM_AUTOMATICA);
  m.set_agua(0);
  EXPECT_EQ(Stored(m), R"({"origem":"ORIGEM_AUTOMATICA"})");
  frentista::Frentista f;
  f.set_pessoa_nome("Ana");
  EXPECT_EQ(Stored(f), R"({"pessoaNome":"Ana"})");
  veiculo::Veiculo v;
  v.set_placa("ABC1D23");
  // Both limits are set to 0 and neither is written, so zero and absent must mean the same thing
  // to whoever applies them.
  v.set_limite_litros_dia(0);
  v.set_limite_valor_fatura(0);
  EXPECT_EQ(Stored(v), R"({"placa":"ABC1D23"})");

  // One reading case. The record is borrowed from the variables declared below, which have to
  // outlive the table; the base-class pointer lets different record types share it.
  struct Leitura {
    const char* text;
    google::protobuf::Message* record;
    const char* expected;  // stored form after reading; "" when the read fails
  };
  // The same record is read into by several rows on purpose. The second row leaves versaoAgente at
  // "2.1", and the third expects only the bicos list, so decoding has to replace the old contents
  // and not merge into them.
  pista::Pista pista_lida;
  bico::Bico bico_lido;
  tanque::Tanque tanque_lido;
  abastecimento::Abastecimento abastecimento_lido;
  const std::vector<Leitura> leituras = {
      {R"({"versaoAgente":"2.1","chave":"x"})", &pista_lida, R"({"versaoAgente":"2.1"})"},
      {R"({"versao_agente":"2.1"})", &pista_lida, R"({"versaoAgente":"2.1"})"},
      {R"({"bicos":[{"estado":2}]})", &pista_lida,
       R"({"bicos":[{"estado":"ESTADO_BICO_ABASTECENDO"}]})"},
      {"[1,2]", &pista_lida, ""},
      {R"({"numTanque":"2","x":{"y":1}})", &bico_lido, R"({"numTanque":"2"})"},
      {R"({"num_tanque":"2"})", &bico_lido, R"({"numTanque":"2"})"},
      {R"({"produto_id":"P","capacidade":15000})", &tanque_lido,
       R"({"produtoId":"P","capacidade":15000})"},
      {R"({"situacao":"SITUACAO_EM_VENDA","novo":true})", &abastecimento_lido,
       R"({"situacao":"SITUACAO_EM_VENDA"})"},
  };
  for (const auto& l : leituras) {
    SCOPED_TRACE(l.text);
    // Rows cover both spellings of a key ("numTanque" and "num_tanque"), an enum given as its
    // number (2 comes back as ESTADO_BICO_ABASTECENDO) and a top-level array, which is no record
    // and must be refused.
    const bool ok = dv::dao::sqlitejson::DecodeJson(l.text, l.record).ok();
    // An empty expected text marks a row that must fail, so success has to agree with the text
    // being non-empty.
    EXPECT_EQ(ok, *l.expected != '\0');
    // The guard is also needed for the comparison itself: parsing the empty expected text of a
    // failing row would throw.
    if (ok) {
      EXPECT_EQ(json::parse(Stored(*l.record)), json::parse(l.expected));
    }
  }
}

// Which method each request reaches on the routes the terminal binds, and
// with what: the path's id over the body's, `hard` from the query of a
// DELETE only, GET reads no body.
TEST(PostoSchemas, RoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // Only the services listed here are registered; tanque and veiculo are checked against their
  // tables above but have no routes in this test.
  for (const char* s :
       {"pista.PistaService", "abastecimento.AbastecimentoService", "medicao.MedicaoService",
        "bico.BicoService", "frentista.FrentistaService", "comando.ComandoService"}) {
    const auto* svc = pool->FindServiceByName(s);
    ASSERT_NE(svc, nullptr) << s;
    ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
    ASSERT_TRUE(mux.RegisterService(table, s).ok());
  }
  // Registra and Repassa have no route.
  EXPECT_EQ(mux.Routes().size(), 5u + 6u + 6u + 5u + 6u + 6u);
  // The leading slash ties the search to the start of the method name, so the word elsewhere in a
  // name does not match. Other methods beginning with the same word would be caught too.
  for (const auto& r : mux.Routes()) {
    EXPECT_EQ(r.rpc.find("/Registra"), std::string::npos) << r.pattern;
    EXPECT_EQ(r.rpc.find("/Repassa"), std::string::npos) << r.pattern;
  }

  // The status defaults to 200, so only failing rows spell it out. Those rows carry an empty
  // method and a null request, which is never compared.
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;  // "" when no method is reached
    json request;
    int status = 200;
  };
  // A braced list of pairs that start with a string becomes a JSON object, so {{"id", "A"}} stands
  // for {"id":"A"}; an empty request needs json::object(), as a default json is null. Example
  // rows: reserva on path A with "id":"B" in the body must arrive as id A, hard=talvez is not a
  // boolean and gives 400, and "limite":1 is recorded by name as LIMITE_VALOR.
  const std::vector<Case> cases = {
      {"GET", "/api/posto/pista?x=1", "", "/pista.PistaService/Get", json::object()},
      {"POST", "/api/posto/pista/estado", "", "/pista.PistaService/RecebeEstado", json::object()},
      {"POST",
       "/api/posto/pista/pareia",
       R"({"codigo":"ABCD-EF23","nomeMaquina":"caixa1"})",
       "/pista.PistaService/Pareia",
       {{"codigo", "ABCD-EF23"}, {"nomeMaquina", "caixa1"}}},
      {"POST", "/api/posto/abastecimentos/list", "", "/abastecimento.AbastecimentoService/List",
       json::object()},
      {"POST",
       "/api/posto/abastecimentos/A/reserva",
       R"({"id":"B","frentistaId":"F"})",
       "/abastecimento.AbastecimentoService/Reserva",
       {{"id", "A"}, {"frentistaId", "F"}}},
      {"POST",
       "/api/posto/abastecimentos/A/afericao",
       "{}",
       "/abastecimento.AbastecimentoService/Afericao",
       {{"id", "A"}}},
      {"POST", "/api/posto/abastecimentos/recebe", "isto não é json", "", json(), 400},
      {"GET",
       "/api/posto/abastecimentos/A?id=B&x=1",
       "",
       "/abastecimento.AbastecimentoService/Get",
       {{"id", "A"}}},
      {"POST",
       "/api/posto/abastecimentos/resumo-por-bico",
       R"({"dataHoraInicial":"2026-01-02T03:00:00Z"})",
       "/abastecimento.AbastecimentoService/ResumoPorBico",
       {{"dataHoraInicial", "2026-01-02T03:00:00Z"}}},
      {"DELETE",
       "/api/posto/medicoes/M?hard=true",
       "",
       "/medicao.MedicaoService/Delete",
       {{"id", "M"}, {"hard", true}}},
      {"DELETE", "/api/posto/medicoes/M?hard=talvez", "", "", json(), 400},
      {"PUT",
       "/api/posto/medicoes/update",
       R"({"id":"M","medicao":{"volume":10}})",
       "/medicao.MedicaoService/Update",
       {{"id", "M"}, {"medicao", {{"volume", 10}}}}},
      {"POST", "/api/posto/medicoes/recebe", "", "/medicao.MedicaoService/Recebe", json::object()},
      {"DELETE",
       "/api/bicos/A?hard=true&id=B",
       "",
       "/bico.BicoService/Delete",
       {{"id", "A"}, {"hard", true}}},
      {"DELETE", "/api/bicos/A?hard=talvez", "", "", json(), 400},
      {"GET", "/api/bicos/A?hard=true", "", "/bico.BicoService/Get", {{"id", "A"}}},
      {"POST", "/api/bicos/list", "", "/bico.BicoService/List", json::object()},
      {"DELETE",
       "/api/posto/frentistas/X?hard=true",
       "",
       "/frentista.FrentistaService/Delete",
       {{"id", "X"}, {"hard", true}}},
      {"GET",
       "/api/posto/frentistas/X?hard=true",
       "",
       "/frentista.FrentistaService/Get",
       {{"id", "X"}}},
      {"POST", "/api/posto/frentistas/identifica", "", "/frentista.FrentistaService/Identifica",
       json::object()},
      {"POST",
       "/api/posto/comandos/resultado",
       R"({"id":"C","executado":true})",
       "/comando.ComandoService/Resultado",
       {{"id", "C"}, {"executado", true}}},
      {"POST",
       "/api/posto/comandos/envia",
       R"({"tipo":"TIPO_PRE_DETERMINA","numeroBico":3,"limite":1})",
       "/comando.ComandoService/Envia",
       {{"tipo", "TIPO_PRE_DETERMINA"}, {"numeroBico", 3}, {"limite", "LIMITE_VALOR"}}},
      {"GET", "/api/posto/comandos/C", "", "/comando.ComandoService/Get", {{"id", "C"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    // There is no clearing of the recorded calls between cases, so the checks below rely on Serve
    // starting each request with an empty list. The body is printed on a status mismatch because
    // it holds the error text.
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), c.status) << body;
    if (*c.method == '\0') {
      EXPECT_TRUE(rec.calls.empty());
      // Code 3 is gRPC's INVALID_ARGUMENT, which the gateway answers as HTTP 400. The request must
      // be refused before a handler runs, hence the empty call list.
      EXPECT_EQ(json::parse(body)["code"], 3) << body;
      continue;
    }
    // Fatal, since the checks after it index the first call. Exactly one call also rules out a
    // request being dispatched twice.
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].method, c.method);
    // Compared as parsed JSON, so the order in which the recorder writes the keys does not matter.
    EXPECT_EQ(json::parse(rec.calls[0].request_json), c.request);
  }
}

// A method no implementation provides answers as gRPC's default would, with
// its name.
TEST(PostoSchemas, MissingMethodsAnswerUnimplementedByName) {
  dv::api::MethodTable table;
  // The message check at the end needs this predicate to return false; the numeric code and the
  // status are checked separately.
  dv::api::Mux mux({}, [] { return false; });  // failure texts shown, as in development
  ASSERT_TRUE(dv::api::RegisterUnimplemented(table, "medicao.MedicaoService").ok());
  ASSERT_TRUE(mux.RegisterService(table, "medicao.MedicaoService").ok());
  // This recorder is not registered in the table and only sends the request; the answer comes from
  // the unimplemented handlers.
  dv::schematest::RouteRecorder rec;
  std::string body;
  EXPECT_EQ(rec.Serve(mux, "POST", "/api/posto/medicoes/recebe", "{}", &body), 501);
  EXPECT_EQ(json::parse(body)["message"], "method Recebe not implemented");
  // Code 12 is gRPC's UNIMPLEMENTED, the counterpart of HTTP 501.
  EXPECT_EQ(json::parse(body)["code"], 12);
}

}  // namespace
