#include "apps/vendas/pedido/linhas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/service_local.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

constexpr char kCaneta[] = "caneta00000000000000000000a";
constexpr char kLapis[] = "lapis000000000000000000000b";

Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

// A catalogue of two products: kCaneta at 10 (12.345678 on instalments,
// 9 wholesale) and kLapis at 2.5.
struct Catalogo : ProductClient {
  absl::StatusOr<::produto::ListProdutoResponse> List(const Context&, const ::produto::ListProdutoRequest& r) override {
    ::produto::ListProdutoResponse out;
    for (const auto& id : r.ids()) {
      if (id == kCaneta) {
        auto* p = out.add_produtolist();
        p->set_id(id);
        p->set_nome("Caneta");
        p->set_valorunitario(10);
        p->set_precovendaaprazo(12.345678);
        p->set_precovendaatacado(9);
      } else if (id == kLapis) {
        auto* p = out.add_produtolist();
        p->set_id(id);
        p->set_nome("Lapis");
        p->set_valorunitario(2.5);
      }
    }
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

struct Fila : LocalSync {
  explicit Fila(std::shared_ptr<db::Sqlite> db) : queue(std::move(db)) {}
  sync::Queue queue;
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc, std::string_view op) override {
    return queue.Enqueue(ctx, "pedido", doc.local_id(), op, doc.id());
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    return queue.NextSequence(ctx, "pedido", "P");
  }
};

class LinhasDeProduto : public ::testing::Test {
 protected:
  void SetUp() override {
    EsqueceServicoRegistrado();
    dir_ = fs::temp_directory_path() / ("dv_linhas_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store_->option.field_snake_case = true;
    fila_ = std::make_shared<Fila>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    ClientesDoCaixa c;
    c.Produto = std::make_shared<Catalogo>();
    auto s = NewServiceLocal(store_, kTipoPedido, fila_, c);
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }
  void TearDown() override {
    EsqueceServicoRegistrado();
    s_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  ::pedido::Pedido Cria(std::string situacao) {
    ::pedido::CreatePedidoRequest req;
    req.mutable_pedido()->set_situacao(situacao);
    req.mutable_pedido()->set_numero(1);
    auto r = s_->PedidoServer->Create(Ctx(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? static_cast<::pedido::CreatePedidoResponse&>(**r).pedido() : ::pedido::Pedido();
  }
  absl::StatusOr<::pedido::AddProductResponse> Adiciona(const std::string& pedido, const std::string& produto,
                                                        double qtd) {
    ::pedido::AddProductRequest req;
    req.set_parentid(pedido);
    req.mutable_product()->set_produtoid(produto);
    req.mutable_product()->set_quantidade(qtd);
    return AddProduct(*s_, Ctx(), req);
  }
  ::pedido::Pedido Lido(const std::string& id) {
    auto r = store_->Get(Ctx(), id);
    ::pedido::Pedido p;
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<Fila> fila_;
  std::shared_ptr<Service> s_;
};

TEST_F(LinhasDeProduto, AddUpdateAndRemoveALine) {
  auto p = Cria("PENDENTE");
  auto r = Adiciona(p.id(), kCaneta, 2);
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Lido(p.id());
  ASSERT_EQ(lido.produtos_size(), 1);
  EXPECT_EQ(lido.produtos(0).nome(), "CANETA");
  EXPECT_DOUBLE_EQ(lido.valortotal(), 20);
  EXPECT_EQ(r->product().id(), lido.produtos(0).id());

  ::pedido::UpdateProductRequest u;
  u.set_parentid(p.id());
  *u.mutable_product() = lido.produtos(0);
  u.mutable_product()->set_quantidade(3);
  auto mudou = UpdateProduct(*s_, Ctx(), u);
  ASSERT_TRUE(mudou.ok()) << mudou.status();
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 30);

  u.mutable_product()->set_quantidade(0);
  auto removeu = UpdateProduct(*s_, Ctx(), u);
  ASSERT_TRUE(removeu.ok()) << removeu.status();
  EXPECT_EQ(Lido(p.id()).produtos_size(), 0);
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 0);

  ASSERT_TRUE(Adiciona(p.id(), kLapis, 1).ok());
  ::pedido::DeleteProductRequest d;
  d.set_parentid(p.id());
  d.set_productid(Lido(p.id()).produtos(0).id());
  ASSERT_TRUE(DeleteProduct(*s_, Ctx(), d).ok());
  EXPECT_EQ(Lido(p.id()).produtos_size(), 0);
}

TEST_F(LinhasDeProduto, RefusedLines) {
  auto p = Cria("PENDENTE");
  struct Caso {
    std::string produto;
    absl::StatusCode code;
    std::string texto;
  };
  for (const auto& c : std::vector<Caso>{{"nada", absl::StatusCode::kNotFound, kProdutoForaDoCadastro},
                                         {"", absl::StatusCode::kInvalidArgument, kProdutoAvulsoDesligado}}) {
    auto r = Adiciona(p.id(), c.produto, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code);
    EXPECT_EQ(r.status().message(), c.texto);
  }
  EXPECT_EQ(Adiciona("naoexiste", kCaneta, 1).status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(Lido(p.id()).produtos_size(), 0);

  // A closed sale takes no new line, and nothing is queued again.
  auto f = Cria("FECHADO");
  auto filaAntes = fila_->queue.All(Ctx());
  auto r = Adiciona(f.id(), kCaneta, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(std::string(r.status().message()).find("Produtos"), std::string::npos) << r.status();
  EXPECT_EQ(Lido(f.id()).produtos_size(), 0);
  EXPECT_EQ(fila_->queue.All(Ctx())->size(), filaAntes->size());
}

TEST_F(LinhasDeProduto, ConcurrentAddsKeepBothLines) {
  auto p = Cria("PENDENTE");
  constexpr int kLinhas = 8;
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < kLinhas; ++i) {
    ts.emplace_back([&, i] {
      if (!Adiciona(p.id(), i % 2 ? kCaneta : kLapis, 1).ok()) ++falhas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(Lido(p.id()).produtos_size(), kLinhas);
}

TEST_F(LinhasDeProduto, PriceTableOfAnOpenSale) {
  auto p = Cria("PENDENTE");
  ::pedido::AplicaTabelaPrecoRequest req;
  req.set_pedidoid(p.id());
  req.set_tabelapreco("aprazo");
  auto vazio = AplicaTabelaPreco(*s_, Ctx(), req);
  EXPECT_EQ(vazio.status().message(), "O pedido ainda não possui produtos");
  ASSERT_TRUE(Adiciona(p.id(), kCaneta, 2).ok());
  auto r = AplicaTabelaPreco(*s_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Lido(p.id());
  EXPECT_EQ(lido.tabelapreco(), "aprazo");
  EXPECT_DOUBLE_EQ(lido.produtos(0).valorunitario(), 12.3457);
  EXPECT_DOUBLE_EQ(lido.valortotal(), 24.69);

  req.set_tabelapreco("2Fy3mYbD0oLu6eYfNnQ1d0tDAbc");
  auto k = AplicaTabelaPreco(*s_, Ctx(), req);
  EXPECT_EQ(k.status().message(), kTabelaCadastradaIndisponivel);
  EXPECT_EQ(Lido(p.id()).tabelapreco(), "aprazo");

  auto f = Cria("FECHADO");
  req.set_pedidoid(f.id());
  req.set_tabelapreco("aprazo");
  EXPECT_EQ(AplicaTabelaPreco(*s_, Ctx(), req).status().message(), "O pedido ainda não possui produtos");
  req.set_pedidoid("naoexiste");
  EXPECT_EQ(AplicaTabelaPreco(*s_, Ctx(), req).status().message(), "pedido nao encontrado");
}

TEST(PrecoDaTabela, ColumnsAndRegisteredTables) {
  ::produto::Produto p;
  p.set_valorunitario(10);
  p.set_precovendaaprazo(12.345678);
  p.set_precovendaatacado(9.00004);
  struct Caso {
    std::string tabela;
    double preco;
  };
  for (const auto& c : std::vector<Caso>{{"aprazo", 12.3457}, {"atacado", 9}, {"avista", 10}, {"", 10}}) {
    auto r = precoDaTabela(c.tabela, p);
    ASSERT_TRUE(r.ok());
    EXPECT_DOUBLE_EQ(*r, c.preco) << c.tabela;
  }
  auto k = precoDaTabela("2Fy3mYbD0oLu6eYfNnQ1d0tDAbc", p);
  EXPECT_EQ(k.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(k.status().message(), kTabelaCadastradaIndisponivel);
}

TEST(AgrupaItemExistente, SameProductVariationAndPrice) {
  ::pedido::Pedido doc;
  auto* a = doc.add_produtos();
  a->set_produtoid("x");
  a->set_quantidade(1);
  a->set_valorunitario(10);
  ::pedido::Produto nova;
  nova.set_produtoid("x");
  nova.set_quantidade(0.5);
  ASSERT_EQ(agrupaItemExistente(doc, nova), a);
  EXPECT_DOUBLE_EQ(a->quantidade(), 1.5);
  nova.set_valorunitario(11);
  EXPECT_EQ(agrupaItemExistente(doc, nova), nullptr);
  nova.set_valorunitario(0);
  nova.set_comodato(true);
  EXPECT_EQ(agrupaItemExistente(doc, nova), nullptr);
  nova.set_comodato(false);
  nova.set_postonumbico("3");
  EXPECT_EQ(agrupaItemExistente(doc, nova), nullptr);
}

}  // namespace
}  // namespace dv::pedido
