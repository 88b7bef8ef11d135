#include "apps/vendas/pedido/linhas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "absl/strings/str_cat.h"
#include "apps/app/config/config.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/servico.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

// The catalogue answers three ids only, this one, kLapis and kRemedio. Tests that need an unknown
// product send some other id, such as "nada".
constexpr char kCaneta[] = "caneta00000000000000000000a";
constexpr char kLapis[] = "lapis000000000000000000000b";
// A controlled medicine: class 1, kind 5, 30 days of company warranty, 90 of
// the supplier's, repurchase every 30 days per unit.
constexpr char kRemedio[] = "remedio0000000000000000000c";

using testing::Ctx;

// A catalogue of two products: kCaneta at 10 (12.345678 on instalments,
// 9 wholesale) and kLapis at 2.5.
struct CatalogoFixo : ProductClient {
  // Looks at nothing but the ids asked. An id it does not know is skipped without an error, so the
  // answer can be shorter than the request or empty, and it is the caller that must turn the gap
  // into kProdutoForaDoCadastro.
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    ::produto::ListProdutoResponse out;
    for (const auto& id : r.ids()) {
      if (id == kCaneta) {
        auto* p = out.add_produtolist();
        p->set_id(id);
        p->set_nome("Caneta");
        p->set_valorunitario(10);
        // Six decimals on purpose: the sale keeps a table price at four, so the rounding to
        // 12.3457 shows in the price table tests.
        p->set_precovendaaprazo(12.345678);
        p->set_precovendaatacado(9);
      } else if (id == kLapis) {
        auto* p = out.add_produtolist();
        p->set_id(id);
        p->set_nome("Lapis");
        p->set_valorunitario(2.5);
      } else if (id == kRemedio) {
        auto* p = out.add_produtolist();
        p->set_id(id);
        p->set_nome("Amoxicilina");
        p->set_valorunitario(20);
        p->set_classe_terapeutica(1);
        p->set_tipo_receituario(5);
        // The company's 30 days and the supplier's 90 must stay different: the update test tells
        // the source of a warranty by which of the two numbers the line's days match.
        p->set_diasgarantiaempresa(30);
        p->set_diasgarantia(90);
        p->set_recompra_dias(30);
        // With this flag the 30 days count for each unit, so a line of 2 gets 60 and a line of 3
        // gets 90. The other two products leave it unset, and their interval does not follow the
        // quantity.
        p->set_recompra_por_quantidade(true);
      }
    }
    return out;
  }
  // Records stock movements instead of making them. The failure switch is tested before anything
  // is recorded, so a refused call leaves no trace in movimentos.
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest& r) override {
    if (falhaMovimento) return absl::UnavailableError("estoque fora");
    // The concurrent tests share this one client among their threads, and two unguarded push_back
    // calls on the same vector would be a data race.
    std::lock_guard l(mu);
    for (const auto& m : r.inputmovimento()) movimentos.push_back(m.tipo() + " " + m.obs());
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  std::mutex mu;
  std::vector<std::string> movimentos;  // "s <obs>" / "e <obs>"
  // Turned on in the middle of a test to make the movements that follow fail. It is atomic because
  // it is read before the mutex is taken.
  std::atomic<bool> falhaMovimento{false};
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

// Hands out 1, 2, 3 and so on whatever the sequence name. The atomic increment gives two callers
// at the same moment different numbers.
struct Numeracao : SequencialClient {
  std::atomic<int32_t> n{0};
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++n; }
};

using FilaSimples = testing::FilaDoTeste;

// One service over one database file, built anew for each test. No price-table service is given to
// it, so it acts as the terminal does: the named price columns work and a registered table is
// refused.
class LinhasDeProduto : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files. The
    // directory is wiped before use as well as after, because a run that was killed never reached
    // TearDown.
    dir_ = fs::temp_directory_path() / ("dv_linhas_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    // A failed ASSERT here ends SetUp and the test body is skipped, but TearDown still runs. That
    // is why TearDown looks at db_ before closing it.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store_->option.field_snake_case = true;
    // The queue lives in the same database as the documents and is initialized before the service
    // that receives it is built.
    fila_ = std::make_shared<FilaSimples>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    catalogo_ = std::make_shared<CatalogoFixo>();
    auto s = NewServiceLocal(store_, fila_,
                             {.productClient = catalogo_,
                              .sequencialClient = std::make_shared<Numeracao>(),
                              .tokenInterno = testing::Token()});
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }
  void TearDown() override {
    // The service and the store are let go before the database is closed, and the directory is
    // deleted last, once the file is no longer open.
    s_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  ::pedido::Pedido Cria(std::string situacao) {
    ::pedido::CreatePedidoRequest req;
    // No type is set, and each document gets number 1, so tests must tell documents apart by id. A
    // failed creation is reported without stopping the test and gives back an empty document.
    req.mutable_pedido()->set_situacao(situacao);
    req.mutable_pedido()->set_numero(1);
    auto r = s_->PedidoServer->Create(Ctx(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    // Create answers through a general message type, so the result is cast to the response this
    // method gives. A static_cast is not checked at run time: it holds only while Create keeps
    // answering CreatePedidoResponse.
    return r.ok() ? static_cast<::pedido::CreatePedidoResponse&>(**r).pedido() : ::pedido::Pedido();
  }
  // Sends only the product id and the quantity. The name, the price and the other data seen on the
  // stored line must therefore have come from the catalogue.
  absl::StatusOr<::pedido::AddProductResponse> Adiciona(const std::string& pedido,
                                                        const std::string& produto, double qtd) {
    ::pedido::AddProductRequest req;
    req.set_parentid(pedido);
    req.mutable_product()->set_produtoid(produto);
    req.mutable_product()->set_quantidade(qtd);
    return AddProduct(*s_, Ctx(), req);
  }
  ::pedido::Pedido Lido(const std::string& id) {
    // Reads straight from the store, past the service. A failed read and a document that does not
    // exist both give an empty Pedido, not an error.
    auto r = store_->Get(Ctx(), id);
    ::pedido::Pedido p;
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<FilaSimples> fila_;
  std::shared_ptr<Service> s_;
  std::shared_ptr<CatalogoFixo> catalogo_;
};

TEST_F(LinhasDeProduto, AddUpdateAndRemoveALine) {
  auto p = Cria("PENDENTE");
  auto r = Adiciona(p.id(), kCaneta, 2);
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Lido(p.id());
  ASSERT_EQ(lido.produtos_size(), 1);
  // The catalogue says "Caneta": the line stores the name in upper case.
  EXPECT_EQ(lido.produtos(0).nome(), "CANETA");
  EXPECT_DOUBLE_EQ(lido.valortotal(), 20);
  EXPECT_EQ(r->product().id(), lido.produtos(0).id());

  ::pedido::UpdateProductRequest u;
  // The update starts from a full copy of the stored line, so the quantity is the only difference
  // the service sees. The total goes from 2 x 10 to 3 x 10.
  u.set_parentid(p.id());
  *u.mutable_product() = lido.produtos(0);
  u.mutable_product()->set_quantidade(3);
  auto mudou = UpdateProduct(*s_, Ctx(), u);
  ASSERT_TRUE(mudou.ok()) << mudou.status();
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 30);

  // Quantity 0 in an update removes the line, the same end as DeleteProduct, and the total must
  // fall back to 0.
  u.mutable_product()->set_quantidade(0);
  auto removeu = UpdateProduct(*s_, Ctx(), u);
  ASSERT_TRUE(removeu.ok()) << removeu.status();
  EXPECT_EQ(Lido(p.id()).produtos_size(), 0);
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 0);

  ASSERT_TRUE(Adiciona(p.id(), kLapis, 1).ok());
  ::pedido::DeleteProductRequest d;
  d.set_parentid(p.id());
  // The removal goes by the id of the line, which the sale gave it, and not by the catalogue id of
  // the product.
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
  for (const auto& c :
       std::vector<Caso>{{"nada", absl::StatusCode::kNotFound, kProdutoForaDoCadastro},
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
  // Counted after the closed sale was created, so that whatever its creation queued is already in
  // the number and only the refused addition could change it.
  auto filaAntes = fila_->queue.All(Ctx());
  auto r = Adiciona(f.id(), kCaneta, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  // Only the name of the refused field is searched for, so the rest of the guard's text may change
  // without breaking the test.
  EXPECT_NE(std::string(r.status().message()).find("Produtos"), std::string::npos) << r.status();
  EXPECT_EQ(Lido(f.id()).produtos_size(), 0);
  EXPECT_EQ(fila_->queue.All(Ctx())->size(), filaAntes->size());
}

// Each addition reads the whole document and writes it back. If the record lock did not cover both
// steps, two threads could start from the same copy and the later write would drop the other's
// line. The count of 8 also shows that equal lines stay apart here: grouped, four pens and four
// pencils would leave two lines.
TEST_F(LinhasDeProduto, ConcurrentAddsKeepBothLines) {
  auto p = Cria("PENDENTE");
  constexpr int kLinhas = 8;
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < kLinhas; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. Failures
    // are counted in an atomic and checked on the main thread after the joins.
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
  // A sale without lines cannot change its table: the request is refused before there is anything
  // to price.
  auto vazio = AplicaTabelaPreco(*s_, Ctx(), req);
  EXPECT_EQ(vazio.status().message(), "O pedido ainda não possui produtos");
  ASSERT_TRUE(Adiciona(p.id(), kCaneta, 2).ok());
  auto r = AplicaTabelaPreco(*s_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Lido(p.id());
  EXPECT_EQ(lido.tabelapreco(), "aprazo");
  // The instalment price 12.345678 is kept at four decimals, 12.3457. Two units make 24.6914, and
  // the document's total holds 24.69.
  EXPECT_DOUBLE_EQ(lido.produtos(0).valorunitario(), 12.3457);
  EXPECT_DOUBLE_EQ(lido.valortotal(), 24.69);

  // A name of this form is a registered table, which needs the price-table service. The refusal
  // must leave the sale as it was, still under "aprazo".
  req.set_tabelapreco("2Fy3mYbD0oLu6eYfNnQ1d0tDAbc");
  auto k = AplicaTabelaPreco(*s_, Ctx(), req);
  EXPECT_EQ(k.status().message(), kTabelaCadastradaIndisponivel);
  EXPECT_EQ(Lido(p.id()).tabelapreco(), "aprazo");

  auto f = Cria("FECHADO");
  req.set_pedidoid(f.id());
  req.set_tabelapreco("aprazo");
  // This sale is closed and also has no lines. The answer speaks of the missing lines, so that
  // condition is the one reported when both hold.
  EXPECT_EQ(AplicaTabelaPreco(*s_, Ctx(), req).status().message(),
            "O pedido ainda não possui produtos");
  req.set_pedidoid("naoexiste");
  EXPECT_EQ(AplicaTabelaPreco(*s_, Ctx(), req).status().message(), "pedido nao encontrado");
}

TEST_F(LinhasDeProduto, TheCustomersLastPurchaseGivesTheRepurchaseInterval) {
  // The last closed sale of the customer had 45 days for 3 units: 15 a unit,
  // whatever the catalogue says (30 a unit).
  auto guarda = [&](const std::string& json) {
    ::pedido::Pedido d = testing::Doc(json);
    // Saved directly in the store, because the test needs closing dates and intervals of its own
    // choosing. An ASSERT in a lambda leaves only the lambda, not the test.
    auto salvo = store_->Save(Ctx(), true, {&d});
    ASSERT_TRUE(salvo.ok()) << salvo.status();
  };
  guarda(absl::StrCat(R"({"id":"antiga","tipo":"ped","situacao":"FECHADO","numero":1,)",
                      R"("dataHoraFechamento":"2026-01-10T10:00:00Z","pessoa":{"id":"c1"},)",
                      R"("produtos":[{"id":"l0","produtoId":")", kRemedio,
                      R"(","quantidade":3,"recompraDias":45}]})"));
  // Saved later and with a higher number than the other closed sale, but closed a year earlier.
  // Only a choice by closing date picks the right one: this sale would give 90 days a unit, 180
  // for two.
  guarda(absl::StrCat(R"({"id":"mais-antiga","tipo":"ped","situacao":"FECHADO","numero":2,)",
                      R"("dataHoraFechamento":"2025-01-10T10:00:00Z","pessoa":{"id":"c1"},)",
                      R"("produtos":[{"id":"l9","produtoId":")", kRemedio,
                      R"(","quantidade":1,"recompraDias":90}]})"));
  guarda(R"({"id":"nova","tipo":"ped","situacao":"PENDENTE","numero":3,"pessoa":{"id":"c1"}})");
  guarda(R"({"id":"outro","tipo":"ped","situacao":"PENDENTE","numero":4,"pessoa":{"id":"c2"}})");
  auto a = Adiciona("nova", kRemedio, 2);
  ASSERT_TRUE(a.ok()) << a.status();
  // 45 days for 3 units is 15 a unit, so 2 units give 30. The catalogue's own rule would have
  // given 60.
  EXPECT_EQ(a->product().recompra_dias(), 30);
  // Another customer, no earlier purchase: the catalogue's 30 a unit.
  auto b = Adiciona("outro", kRemedio, 1);
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(b->product().recompra_dias(), 30);
}

TEST_F(LinhasDeProduto, UpdateTakesTheTableOfFieldsAndTheCatalogueData) {
  auto p = Cria("PENDENTE");
  auto a = Adiciona(p.id(), kRemedio, 2);
  ASSERT_TRUE(a.ok()) << a.status();
  const auto linha = a->product();
  EXPECT_EQ(linha.classe_terapeutica(), 1);
  EXPECT_EQ(linha.tipogarantia(), ::pedido::TIPO_GARANTIA_EMPRESA);
  // 30 days a unit times 2 units. This customerless sale has no earlier purchase to follow.
  EXPECT_EQ(linha.recompra_dias(), 60);

  struct Caso {
    const char* nome;
    std::function<void(::pedido::Produto&)> muda;
    std::function<void(const ::pedido::Produto&)> confere;
  };
  // The cases run in order on the same stored line, and each one starts from what the one before
  // left. Moving or removing a case changes the starting point of those after it.
  const std::vector<Caso> casos = {
      {"supplier's days", [](auto& l) { l.set_diasgarantia(90); },
       [](const auto& l) { EXPECT_EQ(l.tipogarantia(), ::pedido::TIPO_GARANTIA_FORNECEDOR); }},
      {"days typed by hand", [](auto& l) { l.set_diasgarantia(45); },
       [](const auto& l) { EXPECT_EQ(l.tipogarantia(), ::pedido::TIPO_GARANTIA_UNSPECIFIED); }},
      {"same days keep the source",
       [](auto& l) {
         // The line already holds 45 days without a source, from the case before. Since the days
         // do not change, the source sent here is ignored and the stored one stays.
         l.set_diasgarantia(45);
         l.set_tipogarantia(::pedido::TIPO_GARANTIA_EMPRESA);
       },
       [](const auto& l) { EXPECT_EQ(l.tipogarantia(), ::pedido::TIPO_GARANTIA_UNSPECIFIED); }},
      {"pharmacy data from the catalogue, repurchase scaled with the quantity",
       [](auto& l) {
         // The zeros sent are overruled by the catalogue's 1 and 5. Going from 2 to 3 units takes
         // the interval from 60 to 90 days.
         l.set_classe_terapeutica(0);
         l.set_tipo_receituario(0);
         l.set_quantidade(3);
       },
       [](const auto& l) {
         EXPECT_EQ(l.classe_terapeutica(), 1);
         EXPECT_EQ(l.tipo_receituario(), 5);
         EXPECT_EQ(l.recompra_dias(), 90);
       }},
      {"unit price 0 keeps the stored one; name and cost of a catalogue line stay",
       [](auto& l) {
         // A unit price of 0 means no new price, so 20 stays. The name and the cost are refused
         // silently because the request still names a catalogue product; the cost stays 0, as this
         // catalogue gives none.
         l.set_valorunitario(0);
         l.set_nome("OUTRO");
         l.set_custounitario(99);
       },
       [](const auto& l) {
         EXPECT_DOUBLE_EQ(l.valorunitario(), 20);
         EXPECT_EQ(l.nome(), "AMOXICILINA");
         EXPECT_DOUBLE_EQ(l.custounitario(), 0);
       }},
      {"without produtoId the line takes a new name and cost",
       [](auto& l) {
         // Leaving out the product id opens the name and the cost to change, yet the stored line
         // does not lose its product: the id is still kRemedio afterwards.
         l.clear_produtoid();
         l.set_nome("AVULSO");
         l.set_custounitario(7);
       },
       [](const auto& l) {
         EXPECT_EQ(l.nome(), "AVULSO");
         EXPECT_DOUBLE_EQ(l.custounitario(), 7);
         EXPECT_EQ(l.produtoid(), kRemedio);
       }},
  };
  for (const auto& c : casos) {
    ::pedido::UpdateProductRequest u;
    // The line is read again for each case, so the request carries the current stored values and
    // differs only where muda touches it.
    u.set_parentid(p.id());
    *u.mutable_product() = Lido(p.id()).produtos(0);
    c.muda(*u.mutable_product());
    auto r = UpdateProduct(*s_, Ctx(), u);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
    SCOPED_TRACE(c.nome);
    c.confere(Lido(p.id()).produtos(0));
  }

  ::pedido::UpdateProductRequest u;
  u.set_parentid(p.id());
  u.mutable_product()->set_id("outra");
  EXPECT_EQ(UpdateProduct(*s_, Ctx(), u).status().message(), "Item não encontrado no pedido");
  // The request still carries the unknown line id. The answer is about the missing document, so
  // the document is checked before its lines are searched.
  u.clear_parentid();
  EXPECT_EQ(UpdateProduct(*s_, Ctx(), u).status().message(), "Pedido não informado");
  // A line id nobody has: the document comes back unchanged.
  ::pedido::DeleteProductRequest d;
  d.set_parentid(p.id());
  d.set_productid("outra");
  auto semLinha = DeleteProduct(*s_, Ctx(), d);
  ASSERT_TRUE(semLinha.ok()) << semLinha.status();
  EXPECT_EQ(semLinha->pedido().produtos_size(), 1);
}

TEST_F(LinhasDeProduto, AddWithoutDocumentOpensOne) {
  ::pedido::AddProductRequest req;
  req.mutable_product()->set_produtoid(kCaneta);
  req.mutable_product()->set_quantidade(2);
  // Without a document id the call has to open a sale, and it cannot do that without knowing the
  // type.
  auto semTipo = AddProduct(*s_, Ctx(), req);
  EXPECT_EQ(semTipo.status().message(), "Tipo do pedido não informado");
  req.set_type(::pedido::TIPO_PEDIDO);
  auto r = AddProduct(*s_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  // The new sale comes back complete: an id, a local id, the open state and the line already in
  // it. It is then read from the store to show that it was saved and not only answered.
  ASSERT_FALSE(r->pedido().id().empty());
  EXPECT_EQ(r->pedido().situacao(), "PENDENTE");
  EXPECT_EQ(r->pedido().tipo(), "ped");
  EXPECT_FALSE(r->pedido().local_id().empty());
  EXPECT_EQ(r->product().id(), r->pedido().produtos(0).id());
  auto lido = Lido(r->pedido().id());
  ASSERT_EQ(lido.produtos_size(), 1);
  EXPECT_DOUBLE_EQ(lido.valortotal(), 20);
}

TEST_F(LinhasDeProduto, FirstAttendantBecomesTheSeller) {
  auto p = Cria("PENDENTE");
  auto bico = [&](const char* frentista) {
    ::pedido::AddProductRequest req;
    req.set_parentid(p.id());
    req.mutable_product()->set_produtoid(kCaneta);
    req.mutable_product()->set_quantidade(1);
    // The pump number is what makes this a fuel line. Both calls send the same product, and they
    // must still give two lines.
    req.mutable_product()->set_postonumbico("3");
    req.mutable_product()->set_postofrentistaid(frentista);
    req.mutable_product()->set_postofrentistanome(std::string("Frentista ") + frentista);
    return AddProduct(*s_, Ctx(), req);
  };
  ASSERT_TRUE(bico("f1").ok());
  ASSERT_TRUE(bico("f2").ok());
  auto lido = Lido(p.id());
  EXPECT_EQ(lido.produtos_size(), 2) << "fuel lines are never grouped";
  // The attendant of the first fuel line becomes the seller, and the second attendant does not
  // replace the first.
  EXPECT_EQ(lido.vendedor().id(), "f1");
}

TEST_F(LinhasDeProduto, CompositeLinesArePricedFromTheirElements) {
  ::pedido::Produto linha;
  linha.set_produtoid(kCaneta);
  linha.set_composto(true);
  // The first element has no price of its own and takes it from the catalogue, 2.5 x 2 = 5. The
  // second brings its price and is measured in M2, so it is priced by area.
  auto* e1 = linha.add_composicao();
  e1->set_tipo("produto");
  e1->set_produtoid(kLapis);
  e1->set_quantidade(2);
  auto* e2 = linha.add_composicao();
  e2->set_nome("Vidro");
  e2->set_un("M2");
  e2->set_comprimento(1.234);
  e2->set_largura(0.5);
  e2->set_valorunitariooriginal(100);
  e2->set_quantidade(1);
  ASSERT_TRUE(SetDadosProdutoComposto(*s_, Ctx(), linha).ok());
  EXPECT_FALSE(linha.composicao(0).id().empty());
  EXPECT_DOUBLE_EQ(linha.composicao(0).valorunitario(), 2.5);
  EXPECT_DOUBLE_EQ(linha.composicao(0).valortotal(), 5);
  // The length counts with two decimals: 1.23 x 0.5 is 0.615, where 1.234 x 0.5 would be 0.617.
  // The price per area of 100 then makes 61.5, and the line costs 5 + 61.5 = 66.5.
  EXPECT_DOUBLE_EQ(linha.composicao(1).medida(), 0.615);
  EXPECT_DOUBLE_EQ(linha.composicao(1).valorunitario(), 61.5);
  EXPECT_DOUBLE_EQ(linha.valorunitario(), 66.5);

  auto semMedida = linha;
  // The same element keeps its length and width but is now counted in units: measures are refused
  // outside M2 rather than ignored.
  semMedida.mutable_composicao(1)->set_un("UN");
  EXPECT_EQ(SetDadosProdutoComposto(*s_, Ctx(), semMedida).message(),
            "O Produto 'Vidro' não pode ter comprimento, medidas só podem ser usadas em produtos "
            "com unidade M2");
  auto desconhecido = linha;
  // With the original price back at 0 the element needs the catalogue again, which does not know
  // "nada". The error names the element so the user can find it.
  desconhecido.mutable_composicao(0)->set_valorunitariooriginal(0);
  desconhecido.mutable_composicao(0)->set_produtoid("nada");
  desconhecido.mutable_composicao(0)->set_nome("Borracha");
  EXPECT_EQ(SetDadosProdutoComposto(*s_, Ctx(), desconhecido).message(),
            "Produto 'Borracha' não encontrado para setar o valor unitario na composicao");
  // A composite line without elements is not an error: its price drops from 66.5 to 0, the sum of
  // nothing.
  linha.clear_composicao();
  ASSERT_TRUE(SetDadosProdutoComposto(*s_, Ctx(), linha).ok());
  EXPECT_DOUBLE_EQ(linha.valorunitario(), 0);
}

TEST_F(LinhasDeProduto, GroupedRepurchaseFollowsTheQuantity) {
  ::pedido::Produto l;
  l.set_produtoid(kRemedio);
  // The 3 units already include the one added. The 2 from before had 30 days, or 15 each, so 3
  // units get 45.
  l.set_quantidade(3);
  l.set_recompra_dias(30);
  ASSERT_TRUE(RecompraAgrupada(*s_, Ctx(), l, 1).ok());
  EXPECT_EQ(l.recompra_dias(), 45);
  l.set_produtoid(kCaneta);  // not per unit
  l.set_quantidade(4);
  // This product is not counted per unit, so the 45 days stay although the line now has 4 units.
  ASSERT_TRUE(RecompraAgrupada(*s_, Ctx(), l, 1).ok());
  EXPECT_EQ(l.recompra_dias(), 45);
}

TEST_F(LinhasDeProduto, CorrectionOfAProductOnStoredSales) {
  auto aberto = Cria("PENDENTE");
  ASSERT_TRUE(Adiciona(aberto.id(), kCaneta, 1).ok());
  ASSERT_TRUE(Adiciona(aberto.id(), kLapis, 1).ok());
  auto fechado = Cria("FECHADO");
  auto filaAntes = fila_->queue.All(Ctx())->size();

  ::pedido::CorrecaoMovimentacaoRequest req;
  req.add_ids(aberto.id());
  req.add_ids(fechado.id());
  // The open sale is named twice on purpose: a repeated id must not upset the correction.
  req.add_ids(aberto.id());
  req.set_produto_origem_id(kCaneta);
  req.set_produto_destino_id(kRemedio);
  auto faltando = req;
  faltando.clear_produto_destino_id();
  EXPECT_EQ(CorrecaoMovimentacao(*s_, Ctx(), faltando).status().message(),
            "informe os pedidos e os produtos de origem e de destino");

  // A document with a note: refused, nothing written.
  auto comNota = Lido(fechado.id());
  comNota.set_nfceid("nfce1");
  ASSERT_TRUE(store_->Update(Ctx(), comNota, {}).ok());
  req.set_produto_destino_nome("AMOXICILINA");
  // The open sale comes before the one with the note in the list. It still holds kCaneta after the
  // refusal because the documents are all examined before the first one is written.
  auto recusa = CorrecaoMovimentacao(*s_, Ctx(), req);
  EXPECT_EQ(recusa.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(recusa.status().message(), kNotaSoNaNuvem);
  EXPECT_EQ(Lido(aberto.id()).produtos(0).produtoid(), kCaneta);

  comNota.clear_nfceid();
  ASSERT_TRUE(store_->Update(Ctx(), comNota, {}).ok());
  auto ok = CorrecaoMovimentacao(*s_, Ctx(), req);
  ASSERT_TRUE(ok.ok()) << ok.status();
  auto lido = Lido(aberto.id());
  EXPECT_EQ(lido.produtos(0).produtoid(), kRemedio);
  EXPECT_EQ(lido.produtos(0).nome(), "AMOXICILINA");
  EXPECT_EQ(lido.produtos(1).produtoid(), kLapis);
  // The closed sale had no such line and is still saved and queued again.
  EXPECT_EQ(fila_->queue.All(Ctx())->size(), filaAntes + 1);
}

TEST_F(LinhasDeProduto, SyncedSaleLeavesStockAtCreationOrIsNotStored) {
  ::pedido::CreatePedidoRequest req;
  auto* p = req.mutable_pedido();
  p->set_tipo("ped");
  p->set_situacao("FECHADO");  // moves stock whatever the company's moment
  p->set_numero(7);
  p->set_local_id("Q-00001");
  auto* l = p->add_produtos();
  l->set_produtoid(kCaneta);
  l->set_nome("CANETA");
  l->set_un("UN");
  l->set_quantidade(2);
  l->set_valorunitario(10);
  // Sync calls carry the internal token the service was given.
  const Context sync = models::SetSyncRequest(Ctx(), testing::Token());
  // A sale made at the counter leaves stock through its lines, not here.
  auto local = s_->PedidoServer->Create(Ctx(), req);
  ASSERT_TRUE(local.ok()) << local.status();
  // Same request, but without the token in the context: the sale is created and no stock leaves.
  EXPECT_TRUE(catalogo_->movimentos.empty());

  auto r = s_->PedidoServer->Create(sync, req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(catalogo_->movimentos.size(), 1u);
  // "s" marks an exit, and the text carries the document number 7. Two units of one line make a
  // single movement.
  EXPECT_EQ(catalogo_->movimentos[0], "s Saída por venda - PEDIDO Nº 7");

  // A failed exit: an online-store sale is not kept; a synced one stays
  // for the sync to report.
  catalogo_->falhaMovimento = true;
  // Counted after the two good creations, so each attempt below is measured against what they
  // left.
  const auto antes = *store_->Count(Ctx(), ::Filter());
  auto loja = req;
  // This one comes without the sync token. Its online-store origin alone is enough for the
  // creation to move stock, and when the movement fails the count must not grow.
  loja.mutable_pedido()->mutable_origin()->set_origin_type(::pedido::ORIGIN_ONLINE_STORE);
  EXPECT_FALSE(s_->PedidoServer->Create(Ctx(), loja).ok());
  EXPECT_EQ(*store_->Count(Ctx(), ::Filter()), antes);
  req.mutable_pedido()->set_local_id("Q-00002");
  // The error is answered although the document stays, hence antes + 1.
  EXPECT_FALSE(s_->PedidoServer->Create(sync, req).ok());
  EXPECT_EQ(*store_->Count(Ctx(), ::Filter()), antes + 1);
}

TEST_F(LinhasDeProduto, ValidatedCreationPricesItsLinesFromTheCatalogue) {
  ::pedido::CreatePedidoRequest req;
  auto* l = req.mutable_pedido()->add_produtos();
  l->set_produtoid(kCaneta);
  l->set_quantidade(2);
  auto r = s_->CreateValidated(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Lido(r->pedido().id());
  ASSERT_EQ(lido.produtos_size(), 1);
  EXPECT_EQ(lido.produtos(0).nome(), "CANETA");
  EXPECT_DOUBLE_EQ(lido.produtos(0).valorunitario(), 10);
  EXPECT_DOUBLE_EQ(lido.valortotal(), 20);
  // One unknown product refuses the creation, with the same text that adding a single line gives.
  req.mutable_pedido()->mutable_produtos(0)->set_produtoid("nada");
  EXPECT_EQ(s_->CreateValidated(Ctx(), req).status().message(), kProdutoForaDoCadastro);
}

// Lines added one by one to a sale being created leave its commission sum
// to be worked out once: the stored sale holds exactly what the
// whole-document computation gives for its lines.
TEST_F(LinhasDeProduto, ValidatedCreationCommissionsAreTheWholeDocuments) {
  ::pedido::CreatePedidoRequest req;
  auto* doc = req.mutable_pedido();
  doc->mutable_vendedor()->set_id("v1");
  doc->mutable_vendedor()->set_nome("VERA");
  doc->mutable_vendedor()->set_comissao(3.3);
  // Two products twice each: all four lines must remain, since the creation does not group them
  // here.
  for (const auto& [produto, quantidade] : std::vector<std::pair<std::string, double>>{
           {kCaneta, 2}, {kLapis, 3}, {kCaneta, 1}, {kLapis, 7}}) {
    auto* l = doc->add_produtos();
    l->set_produtoid(produto);
    l->set_quantidade(quantidade);
  }
  auto r = s_->CreateValidated(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto lido = Lido(r->pedido().id());
  ASSERT_EQ(lido.produtos_size(), 4);
  // Recomputed on a copy of what was stored. If the line-by-line route had left an old sum behind,
  // the stored values and these would differ.
  auto esperado = lido;
  CalculaTotalPedido(&esperado);
  CalculaComissao(&esperado);
  EXPECT_DOUBLE_EQ(lido.valortotalproduto(), 20 + 7.5 + 10 + 17.5);
  EXPECT_DOUBLE_EQ(lido.valortotal(), 55);
  // Each line's 3.3% is rounded to cents before the sum: 20 gives 0.66, 7.5 gives 0.2475 and so
  // 0.25, 10 gives 0.33, and 17.5 gives 0.5775 and so 0.58. The total is 1.82.
  EXPECT_DOUBLE_EQ(lido.comissaovalor(), 0.66 + 0.25 + 0.33 + 0.58);
  EXPECT_DOUBLE_EQ(lido.comissaovalor(), esperado.comissaovalor());
  for (int i = 0; i < lido.produtos_size(); ++i) {
    EXPECT_DOUBLE_EQ(lido.produtos(i).comissaovalor(), esperado.produtos(i).comissaovalor()) << i;
  }
}

TEST_F(LinhasDeProduto, ReorderingAClosedSaleIsRefused) {
  auto p = Cria("PENDENTE");
  ASSERT_TRUE(Adiciona(p.id(), kCaneta, 1).ok());
  ASSERT_TRUE(Adiciona(p.id(), kLapis, 1).ok());
  auto lido = Lido(p.id());
  ::pedido::ReorderItemsRequest req;
  req.set_id(p.id());
  // The request lists the line ids in the order wanted, here the second before the first.
  req.add_produto_ids(lido.produtos(1).id());
  req.add_produto_ids(lido.produtos(0).id());
  ASSERT_TRUE(s_->ReorderItems(Ctx(), req).ok());
  EXPECT_EQ(Lido(p.id()).produtos(0).produtoid(), kLapis);

  // Read again because the lines have changed places; the next request asks to swap them once
  // more. The sale is closed through the store directly, so no closing step of the service takes
  // part.
  lido = Lido(p.id());
  lido.set_situacao("FECHADO");
  ASSERT_TRUE(store_->Update(Ctx(), lido, {}).ok());
  req.clear_produto_ids();
  req.add_produto_ids(lido.produtos(1).id());
  req.add_produto_ids(lido.produtos(0).id());
  auto r = s_->ReorderItems(Ctx(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(std::string(r.status().message()).find("Produtos"), std::string::npos) << r.status();
  EXPECT_EQ(Lido(p.id()).produtos(0).produtoid(), kLapis);
}

TEST_F(LinhasDeProduto, GroupedLinesMeetTheChecksOfANewLine) {
  // A cart always groups equal lines, whatever the configuration says.
  auto carrinho = NewServiceLocal(store_, fila_, {.Type = kTipoCart, .productClient = catalogo_});
  ASSERT_TRUE(carrinho.ok()) << carrinho.status();
  auto adiciona = [&](const std::string& pedido) {
    ::pedido::AddProductRequest req;
    req.set_parentid(pedido);
    req.mutable_product()->set_produtoid(kCaneta);
    req.mutable_product()->set_quantidade(1);
    return AddProduct(**carrinho, Ctx(), req);
  };
  auto aberto = Cria("PENDENTE");
  auto primeira = adiciona(aberto.id());
  ASSERT_TRUE(primeira.ok()) << primeira.status();
  auto r = adiciona(aberto.id());
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Lido(aberto.id());
  // 1 + 1 units end in one line of 2. The answer carries that grouped line, not the line sent.
  ASSERT_EQ(lido.produtos_size(), 1);
  EXPECT_DOUBLE_EQ(lido.produtos(0).quantidade(), 2);
  EXPECT_EQ(r->product().id(), lido.produtos(0).id());
  EXPECT_DOUBLE_EQ(lido.valortotal(), 20);

  // A closed one takes no more of a line it has: refused, not queued again.
  lido.set_situacao("FECHADO");
  ASSERT_TRUE(store_->Update(Ctx(), lido, {}).ok());
  const auto fila = fila_->queue.All(Ctx())->size();
  // Grouping adds no line, only a quantity, and must still meet the guard of closed documents: the
  // 2 units and the queue stay as they were.
  auto recusa = adiciona(aberto.id());
  ASSERT_FALSE(recusa.ok());
  EXPECT_EQ(recusa.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(std::string(recusa.status().message()).find("Produtos"), std::string::npos)
      << recusa.status();
  EXPECT_DOUBLE_EQ(Lido(aberto.id()).produtos(0).quantidade(), 2);
  EXPECT_EQ(fila_->queue.All(Ctx())->size(), fila);
}

TEST(MovimentosAlteracaoItem, ChangesSplitIntoOneExitAndOneEntry) {
  auto serial = [](std::vector<std::string> ids, std::vector<std::string> nums = {}) {
    ::pedido::SerialInfo s;
    for (auto& i : ids) s.add_ids(i);
    for (auto& n : nums) s.add_serial_numbers(n);
    return s;
  };
  struct Caso {
    const char* nome;
    double antes, depois;
    ::pedido::SerialInfo serialAntes, serialDepois;
    bool comodato;
    // The quantities expected to leave and to come back; 0 means that the movement must not exist
    // at all, not that it exists with quantity 0.
    double saida, entrada;
    std::vector<std::string> serialSaida, serialEntrada;
  };
  // A movement covers the change in quantity and the change in serials. Swapping serial a for b at
  // 1 unit changes no quantity but needs one exit with b and one entry with a. Going from 5 to 0
  // brings back 5 units even though only two serials, a and b, were recorded.
  const std::vector<Caso> casos = {
      {"2 to 5", 2, 5, {}, {}, false, 3, 0, {}, {}},
      {"5 to 2", 5, 2, {}, {}, false, 0, 3, {}, {}},
      {"one serial swapped", 1, 1, serial({"a"}), serial({"b"}), false, 1, 1, {"b"}, {"a"}},
      {"serials only reordered", 2, 2, serial({"a", "b"}), serial({"b", "a"}), false, 0, 0, {}, {}},
      {"one more with its serial", 1, 2, serial({"a"}), serial({"a", "b"}), false, 1, 0, {"b"}, {}},
      {"5 to 0 with the serials cleared",
       5,
       0,
       serial({"a", "b"}),
       {},
       false,
       0,
       5,
       {},
       {"a", "b"}},
      {"a loan line compares no serials",
       1,
       2,
       serial({"a"}),
       serial({"b", "c"}),
       true,
       1,
       0,
       {},
       {}},
  };
  for (const auto& c : casos) {
    ::pedido::Produto l;
    // The line carries the state after the change; the serials and the quantity from before are
    // passed beside it.
    l.set_quantidade(c.depois);
    l.set_comodato(c.comodato);
    *l.mutable_serial() = c.serialDepois;
    auto m = MovimentosAlteracaoItem(l, c.serialAntes, c.antes);
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(m.saida.has_value(), c.saida > 0);
    EXPECT_EQ(m.entrada.has_value(), c.entrada > 0);
    if (m.saida) {
      EXPECT_DOUBLE_EQ(m.saida->quantidade(), c.saida);
      EXPECT_EQ(
          std::vector<std::string>(m.saida->serial().ids().begin(), m.saida->serial().ids().end()),
          c.serialSaida);
    }
    if (m.entrada) {
      EXPECT_DOUBLE_EQ(m.entrada->quantidade(), c.entrada);
      EXPECT_EQ(std::vector<std::string>(m.entrada->serial().ids().begin(),
                                         m.entrada->serial().ids().end()),
                c.serialEntrada);
    }
  }
  // Numbers follow their ids when the list is long enough.
  auto d = DiferencaSerial(serial({"a", "b", "c"}, {"N1", "N2"}), serial({"a"}));
  // b and c remain. N1 belongs to a and N2 to b, by position, and c has no number, so two ids come
  // back with a single number.
  EXPECT_EQ(d.ids_size(), 2);
  ASSERT_EQ(d.serial_numbers_size(), 1);
  EXPECT_EQ(d.serial_numbers(0), "N2");
}

// A price-table service that answers its prices and keeps what it was asked.
class TabelasGravadas : public TabelasDePrecoClient {
 public:
  absl::StatusOr<::tabelapreco::ResolvePrecosResponse> ResolvePrecos(
      const Context&, const ::tabelapreco::ResolvePrecosRequest& req) override {
    // The request is kept before the failure is considered, so a test can also see the calls that
    // were refused.
    pedidos.push_back(req);
    if (!falha.ok()) return falha;
    ::tabelapreco::ResolvePrecosResponse out;
    // Answers each price it was given, whatever products were asked. An empty map means the table
    // prices nothing.
    for (const auto& [id, preco] : precos) {
      auto* p = out.add_precos();
      p->set_produto_id(id);
      p->set_preco(preco);
    }
    return out;
  }
  absl::StatusOr<::tabelapreco::GetTabelaDoClienteResponse> GetTabelaDoCliente(
      const Context&, const ::tabelapreco::GetTabelaDoClienteRequest& req) override {
    clientes.push_back(req);
    if (!falha.ok()) return falha;
    ::tabelapreco::GetTabelaDoClienteResponse out;
    out.set_tabela_id(tabelaDoCliente);
    return out;
  }
  std::map<std::string, double> precos;
  std::string tabelaDoCliente;
  // A default status is OK, so both methods answer normally until a test puts an error here, and
  // then both fail with it.
  absl::Status falha;
  std::vector<::tabelapreco::ResolvePrecosRequest> pedidos;
  std::vector<::tabelapreco::GetTabelaDoClienteRequest> clientes;
};

constexpr char kTabelaRegistrada[] = "2Fy3mYbD0oLu6eYfNnQ1d0tDAbc";

TEST(PrecoDaTabela, ColumnsAndRegisteredTables) {
  ::produto::Produto p;
  p.set_id("p1");
  p.set_valorunitario(10);
  p.set_precovendaaprazo(12.345678);
  // At four decimals 9.00004 becomes 9, which shows that the wholesale column is rounded like the
  // instalment one.
  p.set_precovendaatacado(9.00004);
  p.set_categoriaid("cat");
  p.set_precocusto(4);
  p.set_customedio(4.5);
  p.set_fabricanteid("marca");
  ::pedido::Pedido doc;
  doc.set_tipo("orc");
  doc.mutable_pessoa()->set_id("cliente-1");
  // The terminal: the named columns, and a registered table refused.
  Service terminal;
  struct Caso {
    std::string tabela;
    double preco;
  };
  // "avista" has no column of its own here: a name that is neither "aprazo" nor "atacado" gives
  // the cash price, 10.
  for (const auto& c :
       std::vector<Caso>{{"aprazo", 12.3457}, {"atacado", 9}, {"avista", 10}, {"", 10}}) {
    auto r = PrecoDaTabela(terminal, Context(), doc, c.tabela, p);
    ASSERT_TRUE(r.ok());
    EXPECT_DOUBLE_EQ(*r, c.preco) << c.tabela;
  }
  auto k = PrecoDaTabela(terminal, Context(), doc, kTabelaRegistrada, p);
  // The terminal refuses a registered table with an error. A price of 0 would be mistaken for a
  // table that gives no price.
  EXPECT_EQ(k.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(k.status().message(), kTabelaCadastradaIndisponivel);

  // The cloud: the service's price, asked with the customer, the quote's
  // channel and the product's prices; a product it leaves out costs 0.
  auto tabelas = std::make_shared<TabelasGravadas>();
  tabelas->precos["p1"] = 7.25;
  Service nuvem(Dependencias{.tabelasDePreco = tabelas});
  auto r = PrecoDaTabela(nuvem, Context(), doc, kTabelaRegistrada, p);
  ASSERT_TRUE(r.ok()) << r.status();
  // 7.25 matches none of the product's own prices, so it can only have come from the service.
  EXPECT_DOUBLE_EQ(*r, 7.25);
  ASSERT_EQ(tabelas->pedidos.size(), 1u);
  const auto& pedido = tabelas->pedidos[0];
  EXPECT_EQ(pedido.tabela_id(), kTabelaRegistrada);
  EXPECT_EQ(pedido.cliente_id(), "cliente-1");
  // The channel follows the document's type: "orc" asks as a quote.
  EXPECT_EQ(pedido.canal(), ::tabelapreco::CANAL_ORCAMENTO);
  ASSERT_EQ(pedido.produtos_size(), 1);
  EXPECT_EQ(pedido.produtos(0).produto_id(), "p1");
  EXPECT_EQ(pedido.produtos(0).categoria_id(), "cat");
  EXPECT_DOUBLE_EQ(pedido.produtos(0).preco_avista(), 10);
  // The service receives the full price, 12.345678, and not the four decimals the sale would use.
  EXPECT_DOUBLE_EQ(pedido.produtos(0).preco_aprazo(), 12.345678);
  EXPECT_DOUBLE_EQ(pedido.produtos(0).preco_custo(), 4);
  EXPECT_DOUBLE_EQ(pedido.produtos(0).custo_medio(), 4.5);
  EXPECT_EQ(pedido.produtos(0).marca_id(), "marca");
  tabelas->precos.clear();
  auto semPreco = PrecoDaTabela(nuvem, Context(), doc, kTabelaRegistrada, p);
  ASSERT_TRUE(semPreco.ok());
  // A product the table does not price is a success with 0, different from the failures tested
  // next.
  EXPECT_DOUBLE_EQ(*semPreco, 0);

  // The service's refusals: a business rule and not found as they came,
  // anything else the sale's internal text.
  struct Falha {
    absl::Status falha;
    absl::StatusCode codigo;
    std::string texto;
  };
  for (const auto& f :
       std::vector<Falha>{{absl::InvalidArgumentError("tabela inativa"),
                           absl::StatusCode::kInvalidArgument, "tabela inativa"},
                          {absl::NotFoundError("tabela não encontrada"),
                           absl::StatusCode::kNotFound, "tabela não encontrada"},
                          {absl::UnavailableError("banco fora"), absl::StatusCode::kInternal,
                           "falha ao consultar a tabela de preço: banco fora"}}) {
    tabelas->falha = f.falha;
    auto e = PrecoDaTabela(nuvem, Context(), doc, kTabelaRegistrada, p);
    EXPECT_EQ(e.status().code(), f.codigo) << f.texto;
    EXPECT_EQ(e.status().message(), f.texto);
  }
}

// The customer's own table at creation and on a change of customer: asked
// with the customer and the document's channel, taken when it is another
// one, and never where prices may no longer move.
TEST(TabelaDoCliente, TakenWhereTheDocumentMayStillBeRepriced) {
  auto tabelas = std::make_shared<TabelasGravadas>();
  tabelas->tabelaDoCliente = kTabelaRegistrada;
  // The company's default table is "avista". At creation a document that already names it is
  // treated as one where nobody chose a table.
  Service s(Dependencias{.tabelasDePreco = tabelas,
                         .configuracao = [](const Context&) -> absl::StatusOr<::config::Config> {
                           ::config::Config c;
                           c.mutable_vendas()->set_preco_venda_padrao("avista");
                           return c;
                         }});
  auto documento = [](const std::string& situacao, const std::string& tabela) {
    ::pedido::Pedido doc;
    // Type "os" is what makes the request below go out under the service order channel.
    doc.set_tipo("os");
    doc.set_situacao(situacao);
    doc.set_tabelapreco(tabela);
    doc.mutable_pessoa()->set_id("cliente-7");
    return doc;
  };
  struct Caso {
    const char* nome;
    ::pedido::Pedido doc;
    // Chooses the function under test: true for the rule of a document being created, false for
    // the rule of a change of customer.
    bool criacao;
    std::string tabela;
    bool perguntou;
  };
  ::pedido::Pedido semCliente = documento("PENDENTE", "");
  semCliente.clear_pessoa();
  ::pedido::Pedido pago = documento("PENDENTE", "");
  // An effected payment fixes the prices already agreed. The failed payment in the next document
  // does not count as live, so that one may still be re-priced.
  pago.add_pagamentos()->set_situacao("EFETIVADO");
  ::pedido::Pedido pagamentoFalho = documento("PENDENTE", "avista");
  pagamentoFalho.add_pagamentos()->set_situacao("FALHA");
  ::pedido::Pedido comLinha = documento("PENDENTE", "");
  comLinha.add_produtos()->set_nome("CAFE");
  // For the cases at creation, a table other than the default counts as chosen and the service is
  // not even asked. The column perguntou tells that apart from having asked and kept the same
  // table.
  std::vector<Caso> casos = {
      {"new, default table", documento("PENDENTE", ""), true, kTabelaRegistrada, true},
      {"new, the default named", documento("PENDENTE", "avista"), true, kTabelaRegistrada, true},
      {"new, another table chosen", documento("PENDENTE", "aprazo"), true, "aprazo", false},
      {"new, already with lines", comLinha, true, "", false},
      {"no customer", semCliente, false, "", false},
      {"closed", documento("FECHADO", ""), false, "", false},
      {"a live payment", pago, false, "", false},
      {"only a failed payment", pagamentoFalho, false, kTabelaRegistrada, true},
  };
  for (auto& c : casos) {
    // Forgets the requests of the case before, otherwise a case that must not ask would look as if
    // it had.
    tabelas->clientes.clear();
    const absl::Status st = c.criacao ? AplicaTabelaDoClienteNaCriacao(s, Context(), c.doc)
                                      : AplicaTabelaDoCliente(s, Context(), c.doc);
    ASSERT_TRUE(st.ok()) << c.nome << ": " << st;
    EXPECT_EQ(c.doc.tabelapreco(), c.tabela) << c.nome;
    // Stops the test on a mismatch, because the lines below read the first recorded request and
    // need one to be there.
    ASSERT_EQ(!tabelas->clientes.empty(), c.perguntou) << c.nome;
    if (!c.perguntou) continue;
    EXPECT_EQ(tabelas->clientes[0].cliente_id(), "cliente-7");
    EXPECT_EQ(tabelas->clientes[0].canal(), ::tabelapreco::CANAL_ORDEM_SERVICO);
  }
  // A customer the tables do not know keeps the document's table; another
  // failure is the sale's internal text.
  ::pedido::Pedido doc = documento("PENDENTE", "aprazo");
  // An unknown customer is no reason to stop the sale: the call succeeds and "aprazo" stays. The
  // failure tried next does come back as an error.
  tabelas->falha = absl::NotFoundError("Pessoa não encontrada");
  EXPECT_TRUE(AplicaTabelaDoCliente(s, Context(), doc).ok());
  EXPECT_EQ(doc.tabelapreco(), "aprazo");
  tabelas->falha = absl::UnavailableError("fora do ar");
  EXPECT_EQ(AplicaTabelaDoCliente(s, Context(), doc).message(),
            "falha ao consultar a tabela de preço: fora do ar");
  // The terminal asks nothing.
  Service terminal;
  ::pedido::Pedido local = documento("PENDENTE", "");
  EXPECT_TRUE(AplicaTabelaDoClienteNaCriacao(terminal, Context(), local).ok());
  EXPECT_EQ(local.tabelapreco(), "");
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
  // The new line has no price, so price is not compared. The 0.5 is added to the existing line, 1
  // + 0.5 = 1.5, and the pointer returned is that line inside the document, not a copy.
  ASSERT_EQ(AgrupaItemExistente(doc, nova), a);
  EXPECT_DOUBLE_EQ(a->quantidade(), 1.5);
  // 11 against 10: another price means another line, and null tells the caller to append it.
  nova.set_valorunitario(11);
  EXPECT_EQ(AgrupaItemExistente(doc, nova), nullptr);
  // Back to no price, which would match again, so that the loan mark alone explains the null. The
  // pump number is tested the same way once the loan mark is off.
  nova.set_valorunitario(0);
  nova.set_comodato(true);
  EXPECT_EQ(AgrupaItemExistente(doc, nova), nullptr);
  nova.set_comodato(false);
  nova.set_postonumbico("3");
  EXPECT_EQ(AgrupaItemExistente(doc, nova), nullptr);
}

// ---- service lines ----------------------------------------------------------------

absl::StatusOr<::pedido::AddServiceResponse> AdicionaServico(Service& s, const std::string& pedido,
                                                             double qtd, double valor) {
  ::pedido::AddServiceRequest req;
  req.set_parentid(pedido);
  auto* l = req.mutable_service();
  // Described by name, without a catalogue id or code: this service has no service catalogue, and
  // a line that points to one is refused.
  l->set_serviconome("troca de óleo");
  l->set_un("un");
  l->set_quantidade(qtd);
  l->set_valorunitario(valor);
  return AddService(s, Ctx(), req);
}

TEST_F(LinhasDeProduto, ServiceLineAddedChangedAndRemoved) {
  auto p = Cria("PENDENTE");
  auto r = AdicionaServico(*s_, p.id(), 2, 50);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_FALSE(r->service().id().empty());
  // Service names are stored in upper case and also lose their accents.
  EXPECT_EQ(r->service().serviconome(), "TROCA DE OLEO");
  EXPECT_DOUBLE_EQ(r->service().subtotal(), 100);
  EXPECT_DOUBLE_EQ(r->service().total(), 100);
  EXPECT_DOUBLE_EQ(r->pedido().valortotalservico(), 100);
  auto lido = Lido(p.id());
  ASSERT_EQ(lido.servicos_size(), 1);
  EXPECT_EQ(lido.servicos(0).id(), r->service().id());
  EXPECT_DOUBLE_EQ(lido.valortotalservico(), 100);
  EXPECT_DOUBLE_EQ(lido.valortotal(), 100);

  ::pedido::UpdateServiceRequest u;
  u.set_parentid(p.id());
  *u.mutable_service() = lido.servicos(0);
  u.mutable_service()->set_quantidade(3);
  // The discount is an amount for the line: 3 x 50 - 10 = 140.
  u.mutable_service()->set_descontovalor(10);
  auto mudou = UpdateService(*s_, Ctx(), u);
  ASSERT_TRUE(mudou.ok()) << mudou.status();
  EXPECT_DOUBLE_EQ(mudou->service().total(), 140);
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 140);

  // A line that is not there: success, nothing saved.
  const auto antes = Lido(p.id());
  ::pedido::DeleteServiceRequest d;
  d.set_parentid(p.id());
  d.set_serviceid("nao-existe");
  ASSERT_TRUE(DeleteService(*s_, Ctx(), d).ok());
  // Compares the whole serialized document, so that even a small change written by a needless save
  // would show.
  EXPECT_EQ(Lido(p.id()).SerializeAsString(), antes.SerializeAsString());

  u.mutable_service()->set_quantidade(0);
  auto removeu = UpdateService(*s_, Ctx(), u);
  ASSERT_TRUE(removeu.ok()) << removeu.status();
  EXPECT_EQ(Lido(p.id()).servicos_size(), 0);
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotalservico(), 0);
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 0);

  // DeleteService takes the whole line whatever the quantity asked.
  auto outra = AdicionaServico(*s_, p.id(), 4, 25);
  ASSERT_TRUE(outra.ok()) << outra.status();
  d.set_serviceid(outra->service().id());
  // Asks for 1 unit of a line of 4, and the line goes away entirely.
  d.set_quantity(1);
  ASSERT_TRUE(DeleteService(*s_, Ctx(), d).ok());
  EXPECT_EQ(Lido(p.id()).servicos_size(), 0);
  EXPECT_DOUBLE_EQ(Lido(p.id()).valortotal(), 0);
}

TEST_F(LinhasDeProduto, RefusedServiceLines) {
  auto p = Cria("PENDENTE");
  auto f = Cria("FECHADO");
  struct Caso {
    std::string nome;
    // The calls are wrapped in functions so that each one runs inside the loop below, under its
    // own trace, and not while the table is being built.
    std::function<absl::Status()> chama;
    absl::StatusCode code;
    std::string texto;
  };
  const auto comCatalogo = [&](bool porCodigo) {
    ::pedido::AddServiceRequest req;
    req.set_parentid(p.id());
    auto* l = req.mutable_service();
    l->set_quantidade(1);
    l->set_valorunitario(10);
    if (porCodigo) {
      l->set_codigo("S01");
    } else {
      l->set_servicoid("servico000000000000000000a");
    }
    return AddService(*s_, Ctx(), req).status();
  };
  const std::vector<Caso> casos = {
      {"sem dados", [&] { return AddService(*s_, Ctx(), {}).status(); },
       absl::StatusCode::kInvalidArgument, kDadosDoServicoAusentes},
      {"sem tipo",
       [&] {
         ::pedido::AddServiceRequest req;
         req.set_serviceid("x");
         return AddService(*s_, Ctx(), req).status();
       },
       absl::StatusCode::kInvalidArgument, "Tipo do pedido não informado"},
      {"catálogo por id", [&] { return comCatalogo(false); }, absl::StatusCode::kFailedPrecondition,
       kSemCatalogoDeServicos},
      {"catálogo por código", [&] { return comCatalogo(true); },
       absl::StatusCode::kFailedPrecondition, kSemCatalogoDeServicos},
      {"adição em fechado", [&] { return AdicionaServico(*s_, f.id(), 1, 10).status(); },
       absl::StatusCode::kInvalidArgument, kItensDePedidoEncerrado},
      {"alteração em fechado",
       [&] {
         ::pedido::UpdateServiceRequest u;
         u.set_parentid(f.id());
         // The closed sale has no such line. The answer is about the closed document, so that
         // guard comes before the search for the line; the removal below behaves the same.
         u.mutable_service()->set_id("linha");
         return UpdateService(*s_, Ctx(), u).status();
       },
       absl::StatusCode::kInvalidArgument, kItensDePedidoEncerrado},
      {"remoção em fechado",
       [&] {
         ::pedido::DeleteServiceRequest d;
         d.set_parentid(f.id());
         d.set_serviceid("linha");
         return DeleteService(*s_, Ctx(), d).status();
       },
       absl::StatusCode::kInvalidArgument, kItensDePedidoEncerrado},
      {"linha ausente",
       [&] {
         ::pedido::UpdateServiceRequest u;
         u.set_parentid(p.id());
         // The same unknown id on an open sale gets as far as the search and is reported as not
         // found.
         u.mutable_service()->set_id("linha");
         u.mutable_service()->set_quantidade(1);
         return UpdateService(*s_, Ctx(), u).status();
       },
       absl::StatusCode::kNotFound, "Item não encontrado no pedido"},
      {"alteração sem pedido",
       [&] {
         ::pedido::UpdateServiceRequest u;
         u.mutable_service()->set_id("linha");
         return UpdateService(*s_, Ctx(), u).status();
       },
       absl::StatusCode::kInvalidArgument, "Pedido não informado"},
      {"remoção sem pedido",
       [&] {
         ::pedido::DeleteServiceRequest d;
         // An id that no document has gives not found, while the case above, with no id at all, is
         // an invalid argument.
         d.set_parentid("naoexiste");
         return DeleteService(*s_, Ctx(), d).status();
       },
       absl::StatusCode::kNotFound, "pedido nao encontrado"},
      {"remoção com quantidade negativa",
       [&] {
         ::pedido::DeleteServiceRequest d;
         d.set_parentid(p.id());
         d.set_serviceid("linha");
         // Removing an unknown line normally succeeds without doing anything. The error here shows
         // that a negative quantity is refused before the line is looked for.
         d.set_quantity(-2);
         return DeleteService(*s_, Ctx(), d).status();
       },
       absl::StatusCode::kInvalidArgument, kQuantidadeInvalidaParaExcluir},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto st = c.chama();
    EXPECT_EQ(st.code(), c.code) << st;
    EXPECT_EQ(st.message(), c.texto);
  }
  EXPECT_EQ(Lido(p.id()).servicos_size(), 0);
  EXPECT_EQ(Lido(f.id()).servicos_size(), 0);
}

TEST_F(LinhasDeProduto, ConcurrentServiceAddsKeepEveryLine) {
  auto p = Cria("PENDENTE");
  constexpr int kLinhas = 8;
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < kLinhas; ++i) {
    // The lines are all alike, and none may be lost or merged: eight lines of 10 give 80.
    ts.emplace_back([&] {
      if (!AdicionaServico(*s_, p.id(), 1, 10).ok()) ++falhas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(falhas.load(), 0);
  auto lido = Lido(p.id());
  EXPECT_EQ(lido.servicos_size(), kLinhas);
  EXPECT_DOUBLE_EQ(lido.valortotalservico(), 10 * kLinhas);
}

TEST_F(LinhasDeProduto, ServiceLineWithoutDocumentOpensOneAndTakesTheTechnician) {
  ::pedido::AddServiceRequest req;
  req.set_type(::pedido::TIPO_PEDIDO);
  req.mutable_service()->set_serviconome("Revisão");
  req.mutable_service()->set_un("UN");
  req.mutable_service()->set_quantidade(1);
  req.mutable_service()->set_valorunitario(80);
  auto r = AddService(*s_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_FALSE(r->pedido().id().empty());
  EXPECT_EQ(r->pedido().tipo(), "ped");
  EXPECT_FALSE(r->pedido().local_id().empty());
  ASSERT_EQ(r->pedido().servicos_size(), 1);
  EXPECT_EQ(r->service().id(), r->pedido().servicos(0).id());
  EXPECT_DOUBLE_EQ(Lido(r->pedido().id()).valortotal(), 80);

  // A service order's technician signs the lines that name none.
  ::pedido::Pedido doc;
  doc.mutable_os()->set_responsaveltecnicoid("tec1");
  doc.mutable_os()->set_responsaveltecniconome("ANA");
  ::pedido::Servico linha;
  linha.set_serviconome("Mão de obra");
  linha.set_un("H");
  linha.set_quantidade(1);
  linha.set_valorunitario(30);
  linha.set_comissao_manual(true);
  // No configuration is passed, and the document lives only in memory: preparing a service line
  // needs neither of the two to come from the store.
  auto preparada = PrepareServiceItem(*s_, Ctx(), nullptr, doc, linha);
  ASSERT_TRUE(preparada.ok()) << preparada.status();
  EXPECT_EQ(preparada->tecnicoid(), "tec1");
  EXPECT_EQ(preparada->tecniconome(), "ANA");
  // Preparing the line also changes the document passed in: its service total already holds the
  // 30, so a caller that prepares a line and then drops it must not go on using that total.
  EXPECT_DOUBLE_EQ(doc.valortotalservico(), 30);
}

}  // namespace
}  // namespace dv::pedido
