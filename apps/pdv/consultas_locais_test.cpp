// The device's registries over a master-data cache in a SQLite file: people
// and products read, listed and searched as the counter does, through the
// gateway-only handlers and through the local clients.
#include "apps/pdv/consultas_locais.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/person/person.pb.h"
#include "apps/report/report.pb.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/json_util.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json AsJson(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out).ok());
  return json::parse(out);
}

template <typename T>
T ConsultaDeJson(const std::string& body) {
  T m;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(body, &m).ok()) << body;
  return m;
}

class ConsultasLocaisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
    auto c = ConsultasLocais::New(cadastros_, std::make_shared<const app::EnderecosPublicos>());
    ASSERT_TRUE(c.ok()) << c.status();
    consultas_ = std::move(*c);
    ASSERT_TRUE(consultas_->GetApp().Grpc.Server(table_, mux_).ok());
  }
  void TearDown() override {
    consultas_.reset();
    cadastros_.reset();
    db_.reset();
  }
  void Put(std::string_view kind, const json& doc, bool deleted = false) {
    ASSERT_TRUE(
        cadastros_
            ->UpsertEntity(Background(), kind, doc["id"].get<std::string>(), doc.dump(), deleted)
            .ok());
  }
  void SeedPeople() {
    Put("pessoa", {{"id", "p1"},
                   {"name", "JOSE DA SILVA"},
                   {"cpfCnpj", "11122233344"},
                   {"codigo", "C1"},
                   {"tags", {{{"value", "customer"}}}},
                   {"usuarioId", "u1"}});
    Put("pessoa", {{"id", "p2"},
                   {"name", "MARIA JOSE"},
                   {"name2", "MERCEARIA"},
                   {"cpfCnpj", "55566677788"},
                   {"codigo", "C2"},
                   {"tags", {{{"value", "VIP"}}}}});
    Put("pessoa", {{"id", "p3"},
                   {"name", "TRANSPORTES ACAI"},
                   {"codigo", "C3"},
                   {"tags", {{{"value", "vendor"}}, {{"value", "carrier"}}}}});
    Put("pessoa", {{"id", "p4"}, {"name", "APAGADA"}, {"tags", {{{"value", "customer"}}}}}, true);
  }
  void SeedProducts() {
    Put("produto", {{"id", "a1"},
                    {"nome", "ARROZ"},
                    {"codigoBarra", "7891000100103"},
                    {"categoriaId", "c1"},
                    {"categoriaNome", "Grãos"},
                    {"fabricanteId", "f1"},
                    {"fabricanteNome", "Tio"}});
    Put("produto", {{"id", "a2"}, {"nome", "ARROZ INTEGRAL"}, {"situacao", "ATIVO"}});
    Put("produto", {{"id", "a3"}, {"nome", "ARROZ VELHO"}, {"situacao", "INATIVO"}});
    Put("produto", {{"id", "a4"},
                    {"nome", "ARROZ 5KG"},
                    {"codigoBarra", "7891000100999"},
                    {"variation", {{"hiddenFromProductSearch", true}}}});
  }
  // Through the gateway-only handler of the route.
  absl::StatusOr<api::MessagePtr> Gateway(const std::string& method, const api::Message& req) {
    const auto* m = table_.Find(method);
    EXPECT_NE(m, nullptr) << method;
    if (!m) return absl::NotFoundError(method);
    return table_.Invoke(Background(), *m, req);
  }
  std::vector<std::string> PeopleIds(const std::string& body) {
    auto r = Gateway("/person.PersonService/List", ConsultaDeJson<::person::ListRequest>(body));
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::string> ids;
    if (r.ok())
      for (const auto& p : static_cast<const ::person::ListResponse&>(**r).person_list())
        ids.push_back(p.id());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> ProductIds(const std::string& body) {
    auto r = Gateway("/produto.ProdutoService/List",
                     ConsultaDeJson<::produto::ListProdutoRequest>(body));
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::string> ids;
    if (r.ok())
      for (const auto& p : static_cast<const ::produto::ListProdutoResponse&>(**r).produtolist())
        ids.push_back(p.id());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  dao::testing::BancoTemporario banco_{"consultas"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::unique_ptr<ConsultasLocais> consultas_;
  api::MethodTable table_;
  api::Mux mux_;
};

using V = std::vector<std::string>;

// Every route of the services is bound on the gateway only; the operations
// an entity does not provide answer unimplemented.
TEST_F(ConsultasLocaisTest, RoutesOnTheGatewayOnly) {
  EXPECT_EQ(table_.MethodsOf("produto.ProdutoService").size(), 24u);
  EXPECT_EQ(table_.MethodsOf("person.PersonService").size(), 12u);
  EXPECT_EQ(table_.MethodsOf("batch.BatchService").size(), 6u);
  EXPECT_EQ(table_.MethodsOf("serial.SerialService").size(), 6u);
  EXPECT_EQ(table_.MethodsOf("acompanhamento.AcompanhamentoService").size(), 6u);
  EXPECT_EQ(table_.MethodsOf("tag.TagService").size(), 5u);
  EXPECT_EQ(table_.MethodsOf("PaymentMethod.PaymentMethodService").size(), 7u);
  EXPECT_EQ(table_.MethodsOf("filter.FilterDataService").size(), 6u);
  EXPECT_EQ(table_.MethodsOf("report.ReportService").size(), 9u);
  // Products 24, people 12, the screens' filters 6, the configuration's 5 routes, stages 6,
  // tags 5, print layouts 9, batches 6, serials 6, payment methods 7.
  EXPECT_EQ(mux_.Routes().size(), 86u);
  for (const char* m :
       {"/produto.ProdutoService/List", "/person.PersonService/Get", "/config.ConfigService/Get",
        "/filter.FilterDataService/List", "/person.PersonService/Update",
        "/batch.BatchService/List", "/report.ReportService/List", "/report.ReportService/Get"}) {
    SCOPED_TRACE(m);
    ASSERT_NE(table_.Find(m), nullptr);
    EXPECT_EQ(table_.FindRpc(m), nullptr);
  }
  struct Case {
    std::string method;
    const api::Message* req;
  };
  ::person::ImportRequest imp;
  ::person::CreateRequest create;
  create.mutable_person()->set_name("NOVA");
  ::produto::DeleteProdutoRequest del;
  del.set_id("a1");
  ::report::CreateReportRequest layout;
  SeedProducts();
  for (const Case& c :
       {Case{"/person.PersonService/Import", &imp}, Case{"/person.PersonService/Create", &create},
        Case{"/produto.ProdutoService/Delete", &del},
        Case{"/report.ReportService/Create", &layout}}) {
    SCOPED_TRACE(c.method);
    auto r = Gateway(c.method, *c.req);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnimplemented);
  }
  EXPECT_EQ(ProductIds(R"({"ids":["a1"]})"), V{"a1"}) << "nothing changed";
}

TEST_F(ConsultasLocaisTest, PrintLayoutsOfTheDevice) {
  ::report::ListReportRequest lista;
  lista.set_modulo("pedido_impressao_bobina");
  auto r = Gateway("/report.ReportService/List", lista);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto& layouts = static_cast<const ::report::ListReportResponse&>(**r).reportlist();
  ASSERT_EQ(layouts.size(), 2);
  EXPECT_EQ(layouts[0].nome(), "PedidoBobina");
  EXPECT_EQ(layouts[1].nome(), "PedidoBobinaModerno");
  ::report::GetReportRequest get;
  get.set_id(layouts[1].id());
  auto um = Gateway("/report.ReportService/Get", get);
  ASSERT_TRUE(um.ok()) << um.status();
  EXPECT_EQ(static_cast<const ::report::GetReportResponse&>(**um).report().nome(),
            "PedidoBobinaModerno");
  get.set_id("x");
  auto nenhum = Gateway("/report.ReportService/Get", get);
  EXPECT_EQ(nenhum.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(nenhum.status().message(), "Layout de impressão não encontrado neste dispositivo");
}

TEST_F(ConsultasLocaisTest, PeopleLists) {
  SeedPeople();
  struct Case {
    std::string what, body;
    V ids;
  } cases[] = {
      {"by ids, unknown left out", R"({"ids":["p2","zz","p4"]})", {"p2"}},
      {"ids win over cpfs", R"({"ids":["p1"],"cpfCnpjs":["55566677788"]})", {"p1"}},
      {"by cpf, trimmed, filter ignored",
       R"({"cpfCnpjs":[" 55566677788 "],"filter":{"main":"JOSE DA"}})",
       {"p2"}},
      {"by linked user", R"({"usersIds":["u1"]})", {"p1"}},
      {"one type", R"({"tipo":"customer"})", {"p1"}},
      {"types: blanks, empty parts, any case", R"({"tipo":" vip , ,CARRIER,"})", {"p2", "p3"}},
      {"the organisation's own type in lower case", R"({"tipo":"vip"})", {"p2"}},
      {"only commas and blanks: no condition", R"({"tipo":" , ,"})", {"p1", "p2", "p3"}},
      {"type and code", R"({"tipo":"customer,VIP","codigo":"C2"})", {"p2"}},
      {"free text, lower case with accents", R"({"filter":{"main":"josé"}})", {"p1"}},
      {"free text in the second name", R"({"filter":{"main":"mercearia"}})", {"p2"}},
      {"free text with a wildcard", R"({"filter":{"main":"*jose"}})", {"p1", "p2"}},
      {"screen limit", R"({"filter":{"limit":1,"orderBy":[{"fieldName":"name"}]}})", {"p1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PeopleIds(c.body), c.ids) << c.what;
}

TEST_F(ConsultasLocaisTest, ProductLists) {
  SeedProducts();
  struct Case {
    std::string what, body;
    V ids;
  } cases[] = {
      {"active and no hidden variations", "{}", {"a1", "a2"}},
      {"ignoring the default status", R"({"ignoreSituacaoPadrao":true})", {"a1", "a2", "a3"}},
      {"a condition on situacao wins",
       R"({"filter":{"conditions":[{"fieldName":"situacao","value":"INATIVO"}]}})",
       {"a3"}},
      {"with variation children", R"({"includeVariationChildren":true})", {"a1", "a2", "a4"}},
      {"a barcode finds hidden variations", R"({"filter":{"main":"7891000100"}})", {"a1", "a4"}},
      {"a search with letters does not", R"({"filter":{"main":"arroz 5"}})", {}},
      {"free text", R"({"filter":{"main":"arroz in"}})", {"a2"}},
      {"by ids: all it names", R"({"ids":["a3","a4","zz"]})", {"a3", "a4"}},
      {"by the filter's ids", R"({"filter":{"ids":["a3"]}})", {"a3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProductIds(c.body), c.ids) << c.what;
}

TEST_F(ConsultasLocaisTest, GetsEchoesAndAdditionalData) {
  SeedPeople();
  SeedProducts();
  struct Case {
    std::string method;
    std::string id;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {"/person.PersonService/Get", "p1", absl::StatusCode::kOk, ""},
      {"/person.PersonService/Get", "zz", absl::StatusCode::kNotFound,
       "Pessoa não encontrada neste dispositivo"},
      {"/person.PersonService/Get", "", absl::StatusCode::kNotFound,
       "Pessoa não encontrada neste dispositivo"},
      {"/person.PersonService/Get", "p4", absl::StatusCode::kNotFound,
       "Pessoa não encontrada neste dispositivo"},
      {"/produto.ProdutoService/Get", "a3", absl::StatusCode::kOk, ""},
      {"/produto.ProdutoService/Get", "zz", absl::StatusCode::kNotFound,
       "Produto não encontrado neste dispositivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.id);
    std::unique_ptr<api::Message> req;
    if (c.method[1] == 'p' && c.method[2] == 'e') {
      auto r = std::make_unique<::person::GetRequest>();
      r->set_id(c.id);
      req = std::move(r);
    } else {
      auto r = std::make_unique<::produto::GetProdutoRequest>();
      r->set_id(c.id);
      req = std::move(r);
    }
    auto got = Gateway(c.method, *req);
    EXPECT_EQ(got.status().code(), c.code);
    if (!got.ok()) {
      EXPECT_EQ(got.status().message(), c.message);
    }
  }

  // The update echoes the person; the synced one stays.
  auto up =
      ConsultaDeJson<::person::UpdateRequest>(R"({"id":"p1","person":{"id":"p1","name":"OUTRO"}})");
  auto echoed = Gateway("/person.PersonService/Update", up);
  ASSERT_TRUE(echoed.ok()) << echoed.status();
  EXPECT_EQ(AsJson(**echoed)["person"]["name"], "OUTRO");
  ::person::GetRequest g;
  g.set_id("p1");
  auto again = consultas_->clientes().Pessoa->Get(Background(), g);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(AsJson(**again)["person"]["name"], "JOSE DA SILVA");

  auto extra = Gateway(
      "/produto.ProdutoService/GetProductsAdditionalData",
      ConsultaDeJson<::produto::GetProductsAdditionalDataRequest>(R"({"productIds":["a1","zz"]})"));
  ASSERT_TRUE(extra.ok()) << extra.status();
  EXPECT_EQ(AsJson(**extra), (json{{"additionalData",
                                    {{"a1",
                                      {{"productName", "ARROZ"},
                                       {"categoryId", "c1"},
                                       {"categoryName", "Grãos"},
                                       {"manufacturerId", "f1"},
                                       {"manufacturerName", "Tio"}}}}}}));
  auto none = Gateway("/produto.ProdutoService/GetProductsAdditionalData",
                      ::produto::GetProductsAdditionalDataRequest());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(AsJson(**none), json::object());
  auto mov = Gateway("/produto.ProdutoService/AddMovimentacaoEstoque",
                     ::produto::AddMovimentacaoEstoqueRequest());
  EXPECT_TRUE(mov.ok());
}

// Before the first load lists are empty and reads not found; a document
// that no longer decodes fails its list; no organisation fails the read.
TEST_F(ConsultasLocaisTest, EmptyCacheBrokenDocumentAndNoOrganisation) {
  EXPECT_EQ(PeopleIds("{}"), V{});
  EXPECT_EQ(ProductIds(R"({"ids":["a1"]})"), V{});
  ::produto::GetProdutoRequest g;
  g.set_id("a1");
  EXPECT_EQ(Gateway("/produto.ProdutoService/Get", g).status().code(), absl::StatusCode::kNotFound);

  Put("produto", {{"id", "a1"}, {"nome", "ARROZ"}, {"valorUnitario", "caro"}});
  auto broken = Gateway("/produto.ProdutoService/List", ::produto::ListProdutoRequest());
  EXPECT_EQ(broken.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(broken.status().message(), "cadastro local ilegível: "))
      << broken.status();

  cadastros_->DefineOrganizacao("");
  auto sem_org = Gateway("/person.PersonService/List", ::person::ListRequest());
  EXPECT_EQ(sem_org.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sem_org.status().message(),
            "falha ao consultar pessoas no banco local: "
            "organização do dispositivo não informada para consultar os cadastros");
  auto por_id = Gateway("/produto.ProdutoService/List",
                        ConsultaDeJson<::produto::ListProdutoRequest>(R"({"ids":["a1"]})"));
  EXPECT_EQ(por_id.status().message(),
            "falha ao ler o produto no banco local: "
            "organização do dispositivo não informada para consultar os cadastros");
}

TEST(TiposDaConsulta, SplitsTrimsAndDropsEmptyParts) {
  EXPECT_EQ(TiposDaConsulta(" vip , ,CARRIER,"), (V{"vip", "CARRIER"}));
  EXPECT_EQ(TiposDaConsulta(" , ,"), V{});
  EXPECT_EQ(TiposDaConsulta("customer"), V{"customer"});
}

}  // namespace
}  // namespace dv::pdv
