// The counter's sales lists over the device's registries, in one SQLite file:
// the operator's own sales through the synced person linked to the user,
// person types and categories read from the synced people and products; and
// the screens' built-in filters behind /api/filters.
#include "apps/pdv/lista_do_caixa.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "apps/filter/filter.pb.h"
#include "apps/grupousuario/permissao.h"
#include "apps/pdv/filtros_locais.h"
#include "apps/vendas/pedido/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Grants by user id; every other key is refused.
class Concessoes : public grupousuario::Dao {
 public:
  std::map<std::string, std::set<std::string>> por_usuario;
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(const Context&,
                                                                     const std::string&) override {
    return std::optional<::user_group::UserGroup>(::user_group::UserGroup());
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context&, const std::string& user,
                                                         const std::string& key) override {
    ::user_group::Permission p;
    if (por_usuario[user].count(key)) p.set_code(key);
    return p;
  }
};

Context Operador(const std::string& user) {
  models::AppContext a;
  a.OrgId = "org1";
  a.UserId = user;
  a.Source.value = "web";
  return Context()
      .WithValue(std::string("org"), std::string("org1"))
      .WithValue(std::string(models::kAppContextKey), a);
}

class ListaDoCaixaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
    Put("pessoa", {{"id", "v1"},
                   {"name", "ANA VENDEDORA"},
                   {"usuarioId", "u-ana"},
                   {"tags", {{{"value", "salesman"}}}}});
    Put("pessoa", {{"id", "c1"},
                   {"name", "CLIENTE VIP"},
                   {"tags", {{{"value", "VIP"}}, {{"value", "customer"}}}}});
    Put("pessoa", {{"id", "c2"}, {"name", "FORNECEDOR"}, {"tags", {{{"value", "vendor"}}}}});
    Put("produto", {{"id", "a1"}, {"nome", "ARROZ"}, {"categoriaId", "graos"}});
    Put("produto", {{"id", "a2"},
                    {"nome", "FEIJAO VELHO"},
                    {"categoriaId", "graos"},
                    {"situacao", "INATIVO"}});
    Put("produto", {{"id", "b1"}, {"nome", "SABAO"}, {"categoriaId", "limpeza"}});
    auto c = ConsultasLocais::New(cadastros_, std::make_shared<const app::EnderecosPublicos>());
    ASSERT_TRUE(c.ok()) << c.status();
    consultas_ = std::move(*c);

    auto store = dao::sqlitejson::NewSQLDataBase(db_, pedido::kColecaoPedido,
                                                 ::pedido::Pedido::default_instance());
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"s1",
         R"({"tipo":"ped","vendedor":{"id":"v1"},"pessoa":{"id":"c1"},"produtos":[{"produtoId":"a2"}]})"},
        {"s2",
         R"({"tipo":"ped","vendedor":{"id":"v2"},"pessoa":{"id":"c2"},"produtos":[{"produtoId":"b1"}]})"},
        {"s3", R"({"tipo":"ped","pessoa":{"id":"c1"},"produtos":[{"produtoId":"x9"}]})"},
    };
    for (const auto& [id, text] : docs) {
      ::pedido::Pedido p;
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(text, &p).ok()) << id;
      p.set_id(id);
      ASSERT_TRUE(store->Create(Operador("u"), p).ok()) << id;
    }
    store_ = store;

    concessoes_ = std::make_shared<Concessoes>();
    concessoes_->por_usuario["u-gerente"] = {"vendas.pedido.todos_usuarios"};
    permissoes_ = std::make_shared<grupousuario::Service>();
    permissoes_->dao = concessoes_;
    MontaVendas(consultas_->clientes());
  }
  // The sales service over the stored documents, its lists over clientes.
  void MontaVendas(const ClientesLocais& clientes) {
    auto server = pedido::NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    pedido::Dependencias deps;
    deps.PedidoServer = server->shared();
    deps.antesDaLista = AntesDaListaDoCaixa(clientes, permissoes_);
    vendas_ = pedido::Service::New(std::move(deps));
    pedidos_ = vendas_->PedidoServer;
  }
  void TearDown() override {
    pedidos_.reset();
    vendas_.reset();
    store_.reset();
    consultas_.reset();
    cadastros_.reset();
    db_.reset();
  }
  void Put(std::string_view kind, const json& doc) {
    ASSERT_TRUE(
        cadastros_
            ->UpsertEntity(Background(), kind, doc["id"].get<std::string>(), doc.dump(), false)
            .ok());
  }
  absl::StatusOr<std::set<std::string>> Ids(const std::string& user, const std::string& body) {
    ::pedido::ListPedidoRequest r;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(body, &r).ok()) << body;
    auto got = pedidos_->List(Operador(user), r);
    if (!got.ok()) return got.status();
    std::set<std::string> ids;
    for (const auto& p : static_cast<const ::pedido::ListPedidoResponse&>(**got).pedidolist())
      ids.insert(p.id());
    return ids;
  }

  dao::testing::BancoTemporario banco_{"lista_do_caixa"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::unique_ptr<ConsultasLocais> consultas_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<pedido::Service> vendas_;
  std::shared_ptr<crud::CrudServer> pedidos_;
  std::shared_ptr<Concessoes> concessoes_;
  std::shared_ptr<grupousuario::Service> permissoes_;
};

TEST_F(ListaDoCaixaTest, OperatorsSeeTheirOwnSalesUnlessAllowedAll) {
  struct Case {
    const char* nome;
    const char* user;
    std::set<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {"allowed to see every operator's sales", "u-gerente", {"s1", "s2", "s3"}},
           {"restricted: the sales whose seller is the linked person", "u-ana", {"s1"}},
           {"restricted without a linked person: none", "u-sem-pessoa", {}},
       }) {
    SCOPED_TRACE(c.nome);
    auto got = Ids(c.user, "{}");
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ListaDoCaixaTest, PersonTypesAndCategoriesFromTheRegistries) {
  struct Case {
    const char* nome;
    std::string body;
    std::set<std::string> want;
  };
  auto cond = [](const std::string& campo, const std::string& valor) {
    return json{{"filter",
                 {{"conditions",
                   json::array({{{"fieldName", campo}, {"operator", "IN"}, {"value", valor}}})}}}}
        .dump();
  };
  for (const auto& c : std::vector<Case>{
           {"built-in type", cond("pessoaTipo", "customer"), {"s1", "s3"}},
           {"the organisation's own tag, any letter case", cond("pessoaTipo", "vip"), {"s1", "s3"}},
           {"a type nobody has", cond("pessoaTipo", "employee"), {}},
           // Inactive products count: the category reads every product it holds.
           {"category from the request", R"({"categoryId":"graos"})", {"s1"}},
           {"category as a condition", cond("categoriaId", "limpeza"), {"s2"}},
           {"two categories", cond("categoriaId", "graos,limpeza"), {"s1", "s2"}},
           {"a category without products", R"({"categoryId":"vazia"})", {}},
       }) {
    SCOPED_TRACE(c.nome);
    auto got = Ids("u-gerente", c.body);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ListaDoCaixaTest, WithoutRegistriesTheHookRefusesOrRestricts) {
  ClientesLocais vazio;
  MontaVendas(vazio);
  auto tipo = Ids("u-gerente",
                  R"({"filter":{"conditions":[{"fieldName":"pessoaTipo","value":"customer"}]}})");
  EXPECT_EQ(tipo.status().code(), absl::StatusCode::kInvalidArgument);
  auto categoria = Ids("u-gerente", R"({"categoryId":"graos"})");
  EXPECT_EQ(categoria.status().code(), absl::StatusCode::kInvalidArgument);
  auto restrito = Ids("u-ana", "{}");
  ASSERT_TRUE(restrito.ok()) << restrito.status();
  EXPECT_TRUE(restrito->empty());
}

TEST(FiltrosLocais, BuiltInDefaultsAndRefusals) {
  FiltrosLocais f;
  const Context ctx = Operador("u");
  ::filter::ListRequest list;
  list.set_module("produto");
  list.add_ids("pedido");  // ignored
  auto produto = f.List(ctx, list);
  ASSERT_TRUE(produto.ok());
  ASSERT_EQ(produto->filter_data_list_size(), 1);
  const auto& d = produto->filter_data_list(0);
  EXPECT_EQ(d.id(), "produto");
  EXPECT_EQ(d.name(), "produto");
  EXPECT_EQ(d.module(), "produto");
  EXPECT_TRUE(d.padrao_sistema());
  EXPECT_FALSE(d.preset());
  EXPECT_FALSE(d.shared());
  EXPECT_EQ(d.main_label(), "Consulta por nome, código, aplicação, descrição");
  EXPECT_EQ(d.main_fields_size(), 7);
  EXPECT_EQ(d.conditions_size(), 64);
  for (const auto& c : d.conditions()) {
    EXPECT_NE(c.field_name(), "stockMovement");
    EXPECT_NE(c.field_name(), "rentabilidade");
    EXPECT_NE(c.field_name(), "markup");
  }
  // The rest keep their order.
  EXPECT_EQ(d.conditions(33).field_name(), "margemLucro");
  EXPECT_EQ(d.conditions(34).field_name(), "quantidadeEstoqueTotal");
  EXPECT_EQ(d.conditions(46).field_name(), "comissaoValor");
  EXPECT_EQ(d.conditions(47).field_name(), "isFracionavel");

  list.set_module("person");
  auto pessoas = f.List(ctx, list);
  ASSERT_TRUE(pessoas.ok());
  ASSERT_EQ(pessoas->filter_data_list_size(), 1);
  EXPECT_EQ(pessoas->filter_data_list(0).main_label(),
            "Consulta por Nome, CPF/CNPJ, Código, IE, E-mail");

  list.set_module("pedido");
  auto pedido = f.List(ctx, list);
  ASSERT_TRUE(pedido.ok());
  ASSERT_EQ(pedido->filter_data_list_size(), 1);
  EXPECT_EQ(pedido->filter_data_list(0).conditions_size(), 84);
  ::filter::GetRequest get;
  get.set_id("pedido");
  auto por_id = f.Get(ctx, get);
  ASSERT_TRUE(por_id.ok());
  EXPECT_EQ(por_id->filter_data().SerializeAsString(),
            pedido->filter_data_list(0).SerializeAsString());

  list.set_module("formapagamento");
  auto formas = f.List(ctx, list);
  ASSERT_TRUE(formas.ok());
  ASSERT_EQ(formas->filter_data_list_size(), 1);
  EXPECT_EQ(formas->filter_data_list(0).conditions_size(), 16);

  for (const char* desconhecido : {"posto", ""}) {
    list.set_module(desconhecido);
    auto vazio = f.List(ctx, list);
    ASSERT_TRUE(vazio.ok());
    EXPECT_EQ(vazio->filter_data_list_size(), 0) << desconhecido;
    get.set_id(desconhecido);
    auto nao = f.Get(ctx, get);
    EXPECT_EQ(nao.status().code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(std::string(nao.status().message()), kFiltroNaoEncontrado);
  }

  ::filter::FacetsRequest facets;
  facets.set_module("pedido");
  facets.add_facet_fields("situacao");
  auto fac = f.Facets(ctx, facets);
  ASSERT_TRUE(fac.ok());
  EXPECT_EQ(fac->SerializeAsString(), "");

  ::filter::CreateRequest create;
  create.mutable_filter_data()->set_module("pedido");
  for (const absl::Status& st :
       {f.Create(ctx, create).status(), f.Update(ctx, ::filter::UpdateRequest()).status(),
        f.Delete(ctx, ::filter::DeleteRequest()).status()}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(std::string(st.message()), kFiltrosNaNuvem);
  }
}

}  // namespace
}  // namespace dv::pdv
