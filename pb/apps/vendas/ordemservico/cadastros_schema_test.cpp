// The brand and object-type registries of service orders: a service order
// names its brand and its object's type by id and a copy of the name, so a
// wrong number or JSON name loses them. The compiled schemas are held to
// reference tables both ways, and their routes to the methods they reach.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/gateway.h"
#include "api/method_table.h"
#include "pb/apps/vendas/ordemservico/marca/marca_server.h"
#include "pb/apps/vendas/ordemservico/tipoobjeto/tipoobjeto_server.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using dv::schematest::StoredJson;
using google::protobuf::FileDescriptor;
using nlohmann::json;

// One registry under test. Both the schema comparison and the gateway test loop over these rows,
// so a registry added to the list is covered by both.
struct Cadastro {
  const char* tables;  // under apps/
  const FileDescriptor* file;
  // The path the schema file is registered under, not a display name.
  const char* name;
  const char* package;
  const char* service;
};

std::vector<Cadastro> Cadastros() {
  return {
      {"vendas/ordemservico/marca/testdata/ordem_servico_marca",
       ::marca::Marca::descriptor()->file(),
       "apps/vendas/ordemservico/marca/ordem_servico_marca.proto", "marca", "marca.MarcaService"},
      {"vendas/ordemservico/tipoobjeto/testdata/ordem_servico_tipo_objeto",
       ::tipoObjeto::TipoObjeto::descriptor()->file(),
       "apps/vendas/ordemservico/tipoobjeto/ordem_servico_tipo_objeto.proto", "tipoObjeto",
       "tipoObjeto.TipoObjetoService"},
  };
}

TEST(OrdemServicoCadastrosSchema, MatchReferenceTablesBothWays) {
  // The order matters: dependencies are compared by position, in the order the schema file imports
  // them.
  const std::vector<std::string> imports = {
      "google/api/annotations.proto", "plugins/validate/validate.proto",
      "plugins/service/service.proto", "filter/filter.proto", "common/metadata/metadata.proto"};
  for (const auto& c : Cadastros()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.file->name(), c.name);
    EXPECT_EQ(c.file->package(), c.package);
    // Must stop the test on a mismatch, because the loop below runs to the file's own count and
    // would index past the end of `imports` if the file had more.
    ASSERT_EQ(c.file->dependency_count(), static_cast<int>(imports.size()));
    for (int i = 0; i < c.file->dependency_count(); ++i) {
      EXPECT_EQ(c.file->dependency(i)->name(), imports[i]);
    }
    EXPECT_EQ(c.file->service_count(), 1);
    // Both registries have the same shape: five methods, and 11 messages, which are the entity
    // plus a request and a response for each method (1 + 5 × 2). Neither declares an enum.
    for (const auto& e :
         dv::schematest::CompareSchemaTables({c.file, SchemaData(c.tables), c.service, 11, 0, 5}))
      ADD_FAILURE() << e;
  }
}

// A table that loses the name rule, the crud option or a route body must fail.
TEST(OrdemServicoCadastrosSchema, TablesCatchDroppedAnnotations) {
  // Loads a reference table and swaps one piece of its text, so that the table no longer agrees
  // with the compiled schema.
  auto edited = [](const std::string& from, const std::string& what, const std::string& with) {
    return dv::schematest::EditedTable(SchemaData(from), what, with);
  };
  const auto* marca = ::marca::Marca::descriptor()->file();
  const auto* tipo = ::tipoObjeto::TipoObjeto::descriptor()->file();
  // An empty list of differences means a match, so each of these checks demands at least one. Here
  // the table loses the minimum length of 3 and keeps the maximum of 60.
  EXPECT_FALSE(
      dv::schematest::CompareFieldTable(
          {marca}, edited("vendas/ordemservico/marca/testdata/ordem_servico_marca_fields.tsv",
                          "min_len=3,max_len=60", "max_len=60"))
          .empty());
  EXPECT_FALSE(
      dv::schematest::CompareMessageOptions(
          {tipo},
          edited("vendas/ordemservico/tipoobjeto/testdata/ordem_servico_tipo_objeto_messages.tsv",
                 "tipoObjeto.TipoObjeto\tcrud", "tipoObjeto.TipoObjeto\t"))
          .empty());
  // The last column is the route's body. Without the `*`, the table describes a list route that
  // takes no body, which the schema contradicts.
  EXPECT_FALSE(
      dv::schematest::CompareRouteTable(
          tipo->service(0),
          edited("vendas/ordemservico/tipoobjeto/testdata/ordem_servico_tipo_objeto_routes.tsv",
                 "/api/ordemservicos/tipos-objetos/list\t*",
                 "/api/ordemservicos/tipos-objetos/list\t"))
          .empty());
}

TEST(OrdemServicoCadastrosSchema, NamesTheOtherSystemsSee) {
  // The pool of schemas linked into the program; a lookup returns null for an unknown name, hence
  // the assertions before each use.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // The package keeps its case in the method path.
  const auto* get = pool->FindMethodByName("tipoObjeto.TipoObjetoService.Get");
  ASSERT_NE(get, nullptr);
  // The path is a slash, the full service name, a slash and the method. Clients call by this text,
  // so changing the case of the package would break them.
  EXPECT_EQ(dv::api::FullMethodName(get), "/tipoObjeto.TipoObjetoService/Get");
  const auto* create = pool->FindMethodByName("marca.MarcaService.Create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(dv::api::FullMethodName(create), "/marca.MarcaService/Create");
  // Number 4 of the list requests stays free.
  EXPECT_EQ(::marca::ListMarcaRequest::descriptor()->FindFieldByNumber(4), nullptr);
  EXPECT_EQ(::tipoObjeto::ListTipoObjetoRequest::descriptor()->FindFieldByNumber(4), nullptr);
}

TEST(OrdemServicoCadastrosSchema, StoredFormsWriteOnlyWhatIsSet) {
  ::marca::Marca marca;
  marca.set_id("m1");
  marca.set_nome("Bosch");
  marca.mutable_fields()->set_version(2);
  ::tipoObjeto::ListTipoObjetoResponse lista;
  // The generated C++ accessors are in lower case, while the JSON name keeps its capitals, as in
  // `tipoObjetoList`.
  lista.add_tipoobjetolist()->set_nome("Notebook");
  // An element with nothing set is still written, as `{}`, so the list keeps its length of two.
  lista.add_tipoobjetolist();
  ::marca::UpdateMarcaRequest alteracao;
  alteracao.set_id("m1");
  // An empty name is not written, but touching `marca` makes the message present, so it appears as
  // `{}`. The mask path is then the only sign that the name is part of the update.
  alteracao.mutable_marca()->set_nome("");
  alteracao.mutable_update_mask()->add_paths("nome");
  EXPECT_EQ(StoredJson(marca),
            json({{"id", "m1"}, {"nome", "Bosch"}, {"fields", {{"version", 2}}}}));
  EXPECT_EQ(StoredJson(lista),
            json({{"tipoObjetoList", {{{"nome", "Notebook"}}, json::object()}}}));
  EXPECT_EQ(StoredJson(alteracao),
            json({{"id", "m1"}, {"marca", json::object()}, {"updateMask", {{"paths", {"nome"}}}}}));
  EXPECT_EQ(StoredJson(::tipoObjeto::TipoObjeto()), json::object());

  // Reading: JSON and field names, unknown keys dropped; text after the
  // object refused.
  ::tipoObjeto::TipoObjeto tipo;
  // `cor` is no field of the record; it is skipped without failing the parse.
  ASSERT_TRUE(dv::schematest::ParseLenient(R"({"nome":"Impressora","cor":"azul"})", &tipo));
  EXPECT_EQ(tipo.nome(), "Impressora");
  ::tipoObjeto::CreateTipoObjetoRequest pedido;
  ASSERT_TRUE(dv::schematest::ParseLenient(R"({"tipoObjeto":{"id":"t1"}})", &pedido));
  EXPECT_EQ(pedido.tipoobjeto().id(), "t1");
  ::marca::ListMarcaResponse marcas;
  // One text mixes both spellings: `marcaList` is the JSON name, `next_page_token` the field name.
  ASSERT_TRUE(dv::schematest::ParseLenient(
      R"({"marcaList":[{"nome":"Bosch"}],"next_page_token":"x"})", &marcas));
  EXPECT_EQ(marcas.marcalist(0).nome(), "Bosch");
  EXPECT_EQ(marcas.next_page_token(), "x");
  // The first object alone would be valid; the second one after it is what makes the parse fail.
  EXPECT_FALSE(dv::schematest::ParseLenient(R"({"nome":"Bosch"}{})", &marca));
}

// The update carries the id in its body; DELETE takes only `hard` from the
// query; GET reads no query; a bad body or query never reaches the service.
TEST(OrdemServicoCadastrosSchema, GatewayRoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  // Both services share one table and one mux, so the test would also show a route of one taking
  // the requests of the other.
  for (const auto& c : Cadastros()) {
    const auto* svc =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(c.service);
    // The lookup result goes straight into RegisterAll, so a missing service has to end the test
    // here.
    ASSERT_NE(svc, nullptr) << c.service;
    ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
    ASSERT_TRUE(mux.RegisterService(table, c.service).ok()) << c.service;
  }
  const std::string m = "/api/ordemservicos/marcas";
  const std::string t = "/api/ordemservicos/tipos-objetos";
  struct Case {
    std::string verb, target, body, method, request;
  };
  // In the first DELETE the path's `A` stands against `id=B`, and `hard` is read; with
  // `hard=false` the field holds its default and is not written. GET on `/list` reaches Get with
  // the id `list`, because the list route answers only to POST. An empty body on that route gives
  // an empty request.
  const std::vector<Case> cases = {
      {"POST", m, R"({"marca":{"nome":"Bosch"}})", "/marca.MarcaService/Create",
       R"({"marca":{"nome":"Bosch"}})"},
      {"PUT", m, R"({"id":"A","marca":{"nome":"Bosch"},"updateMask":{"paths":["nome"]}})",
       "/marca.MarcaService/Update",
       R"({"id":"A","marca":{"nome":"Bosch"},"updateMask":{"paths":["nome"]}})"},
      {"DELETE", m + "/A?id=B&hard=true", "", "/marca.MarcaService/Delete",
       R"({"id":"A","hard":true})"},
      {"GET", m + "/A?id=B", "", "/marca.MarcaService/Get", R"({"id":"A"})"},
      {"POST", m + "/list", R"({"ids":["A"],"pageSize":3})", "/marca.MarcaService/List",
       R"({"ids":["A"],"pageSize":3})"},
      {"POST", t, R"({"tipoObjeto":{"nome":"Notebook"}})", "/tipoObjeto.TipoObjetoService/Create",
       R"({"tipoObjeto":{"nome":"Notebook"}})"},
      {"PUT", t, R"({"id":"A","tipoObjeto":{"nome":"Notebook"}})",
       "/tipoObjeto.TipoObjetoService/Update", R"({"id":"A","tipoObjeto":{"nome":"Notebook"}})"},
      {"DELETE", t + "/A?hard=false", "", "/tipoObjeto.TipoObjetoService/Delete", R"({"id":"A"})"},
      {"GET", t + "/A", "", "/tipoObjeto.TipoObjetoService/Get", R"({"id":"A"})"},
      {"GET", t + "/list", "", "/tipoObjeto.TipoObjetoService/Get", R"({"id":"list"})"},
      {"POST", t + "/list", "", "/tipoObjeto.TipoObjetoService/List", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), 200) << body;
    // Exactly one call for each request, although the recorder is shared by all the cases.
    ASSERT_EQ(rec.calls.size(), 1u) << body;
    EXPECT_EQ(rec.calls[0].method, c.method);
    // Parsing both sides keeps member order and spacing out of the comparison.
    EXPECT_EQ(json::parse(rec.calls[0].request_json), json::parse(c.request));
  }
  struct Bad {
    std::string verb, target, body;
  };
  // Four ways to be refused: text that is not JSON, a number where a string belongs, a query value
  // that is not a boolean, and a body cut short.
  for (const Bad& b : {Bad{"POST", m, "{não é json"}, Bad{"PUT", t, R"({"tipoObjeto":{"nome":1}})"},
                       Bad{"DELETE", m + "/A?hard=talvez", ""}, Bad{"POST", t + "/list", "[1,"}}) {
    SCOPED_TRACE(b.verb + " " + b.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, b.verb, b.target, b.body, &body), 400) << body;
    EXPECT_TRUE(rec.calls.empty());
    // With `false` as its last argument, the parser returns a discarded value instead of throwing,
    // so a reply that is not JSON fails the next assertion with its text shown.
    auto answer = json::parse(body, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << body;
    // 3 is the gRPC code INVALID_ARGUMENT, the same for a bad body and a bad query.
    EXPECT_EQ(answer["code"], 3) << body;
  }
  // The update has no id in its path: PUT with one matches no route.
  EXPECT_NE(rec.Serve(mux, "PUT", m + "/A", "{}"), 200);
  // The check above accepts any status but 200; the empty list is what shows that no method ran.
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
