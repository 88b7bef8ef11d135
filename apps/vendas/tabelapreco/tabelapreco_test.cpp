// Price resolution: rounding, exceptions and margins as pure rules, then the
// service over a real SQLite file: parent tables and their depth, the checks
// of state, channel and customer, and the automatic table of a customer.
#include <gtest/gtest.h>

#include <map>

#include "apps/vendas/tabelapreco/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/time_util.h"

namespace {

using dv::Context;
using ::tabelapreco::ProdutoParaResolver;
using ::tabelapreco::TabelaPreco;

// Builds an unsaved table with no exceptions and with its state unset. The pure-rule tests hand it
// straight to PrecoDoProduto together with the base price, so neither a store nor a parent table
// takes part.
TabelaPreco TabelaDeAjuste(double percentual, ::tabelapreco::Arredondamento modo) {
  TabelaPreco t;
  t.set_nome("VAREJO");
  t.set_base(::tabelapreco::BASE_AVISTA);
  t.set_ajuste_percentual(percentual);
  t.set_arredondamento(modo);
  return t;
}

// Cost, brand and category stay unset. With the default id "p1" the product can match an exception
// by product only, until a test fills in the other two.
ProdutoParaResolver ProdutoAVista(double preco, const std::string& id = "p1") {
  ProdutoParaResolver p;
  p.set_produto_id(id);
  p.set_preco_avista(preco);
  return p;
}

// Each case first adjusts the price and then rounds it, so the mode works on the adjusted value:
// 10.00 plus 10 % is 11.00, which the .90 mode turns into 11.90.
TEST(TabelaPrecoRegras, RoundingModesOverTheAdjustedPrice) {
  using ::tabelapreco::ARREDONDAMENTO_ACIMA_010;
  using ::tabelapreco::ARREDONDAMENTO_CENTAVO_90;
  using ::tabelapreco::ARREDONDAMENTO_CENTAVO_99;
  using ::tabelapreco::ARREDONDAMENTO_INTEIRO;
  using ::tabelapreco::ARREDONDAMENTO_NENHUM;
  struct Caso {
    double preco;
    double percentual;
    ::tabelapreco::Arredondamento modo;
    double esperado;
  };
  // The ending modes move up to the next price with that ending and keep one that already has it:
  // 12.95 becomes 13.90 because 12.90 would be lower, while 12.90 stays. The 0.10 mode likewise
  // lifts 12.34 to 12.40 but keeps 12.10. The whole-number mode rounds halves away from zero,
  // 12.50 to 13 and -2.50 to -3. Without a mode the price is still cut to cents, 3.333 to 3.33.
  const std::vector<Caso> casos = {
      {10.00, 10, ARREDONDAMENTO_NENHUM, 11.00},
      {10.00, 10, ARREDONDAMENTO_CENTAVO_90, 11.90},
      {10.00, 10, ARREDONDAMENTO_CENTAVO_99, 11.99},
      {10.00, 10, ARREDONDAMENTO_ACIMA_010, 11.00},
      {10.00, 10, ARREDONDAMENTO_INTEIRO, 11},
      {12.34, 0, ARREDONDAMENTO_NENHUM, 12.34},
      {12.34, 0, ARREDONDAMENTO_CENTAVO_90, 12.90},
      {12.34, 0, ARREDONDAMENTO_CENTAVO_99, 12.99},
      {12.34, 0, ARREDONDAMENTO_ACIMA_010, 12.40},
      {12.34, 0, ARREDONDAMENTO_INTEIRO, 12},
      {12.95, 0, ARREDONDAMENTO_CENTAVO_90, 13.90},
      {12.90, 0, ARREDONDAMENTO_CENTAVO_90, 12.90},
      {12.10, 0, ARREDONDAMENTO_ACIMA_010, 12.10},
      {12.50, 0, ARREDONDAMENTO_INTEIRO, 13},
      {3.333, 0, ARREDONDAMENTO_NENHUM, 3.33},
      // No lower bound: below -100 % the price goes negative, which the
      // ending modes leave as it is.
      {10.00, -100, ARREDONDAMENTO_NENHUM, 0},
      {10.00, -150, ARREDONDAMENTO_NENHUM, -5.00},
      {10.00, -150, ARREDONDAMENTO_CENTAVO_90, -5.00},
      {10.00, -150, ARREDONDAMENTO_CENTAVO_99, -5.00},
      {10.00, -125, ARREDONDAMENTO_INTEIRO, -3},
      // A base of 0 or less resolves to 0 in every mode.
      {0, 10, ARREDONDAMENTO_CENTAVO_90, 0},
      {-4, 10, ARREDONDAMENTO_INTEIRO, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.preco << " " << c.percentual << "% mode " << c.modo);
    const auto t = TabelaDeAjuste(c.percentual, c.modo);
    // EXPECT_EQ compares doubles exactly, with no tolerance, so the result must be the very double
    // nearest to the expected literal. Any change to the arithmetic that leaves noise in the last
    // bits fails here.
    EXPECT_EQ(dv::tabelapreco::PrecoDoProduto(t, ProdutoAVista(c.preco), c.preco), c.esperado);
  }
}

// Shows which exception wins and what it then does to the price. The expected prices differ
// between the competing items, so the price alone tells which one was picked.
TEST(TabelaPrecoRegras, ExceptionsByProductThenBrandThenCategory) {
  // A preco of 0 stands for an exception without a fixed price; the item's own ajuste then
  // replaces the table's adjustment, even when that ajuste is 0 as well.
  auto item = [](::tabelapreco::TipoItem tipo, const std::string& id, double preco,
                 double ajuste = 0) {
    ::tabelapreco::Item i;
    i.set_tipo_item(tipo);
    i.set_item_id(id);
    i.set_preco(preco);
    i.set_ajuste_percentual(ajuste);
    return i;
  };
  using ::tabelapreco::TIPO_ITEM_POR_CATEGORIA_PRODUTO;
  using ::tabelapreco::TIPO_ITEM_POR_MARCA;
  using ::tabelapreco::TIPO_ITEM_POR_PRODUTO;
  constexpr auto kNenhum = ::tabelapreco::ARREDONDAMENTO_NENHUM;
  constexpr auto k90 = ::tabelapreco::ARREDONDAMENTO_CENTAVO_90;
  constexpr auto kInteiro = ::tabelapreco::ARREDONDAMENTO_INTEIRO;
  // The two cases with adjustment-only exceptions use values that expose a wrong percentage. With
  // 0 % in place of the table's 10 %, 10.01 rounds to 10.90, whereas 10 % would give 11.01 and
  // then 11.90. With the category's 20 %, 10 becomes 12 and then 12.90, whereas 10 % would give
  // 11.90.
  struct Caso {
    const char* what;
    std::vector<::tabelapreco::Item> itens;
    std::string produto, marca, categoria;
    double preco_avista;
    ::tabelapreco::Arredondamento modo;
    double esperado;
  };
  // The table adds 10 %.
  const std::vector<Caso> casos = {
      {"no exception", {}, "p1", "m1", "c1", 10, kNenhum, 11},
      {"brand over category",
       {item(TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 7), item(TIPO_ITEM_POR_MARCA, "m1", 8)},
       "p1",
       "m1",
       "c1",
       10,
       kNenhum,
       8},
      {"brand over category, whatever the order",
       {item(TIPO_ITEM_POR_MARCA, "m1", 8), item(TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 7)},
       "p1",
       "m1",
       "c1",
       10,
       kNenhum,
       8},
      {"product over brand and category",
       {item(TIPO_ITEM_POR_MARCA, "m1", 8), item(TIPO_ITEM_POR_PRODUTO, "p1", 6),
        item(TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 7)},
       "p1",
       "m1",
       "c1",
       10,
       kNenhum,
       6},
      {"the first product item ends the search",
       {item(TIPO_ITEM_POR_PRODUTO, "p1", 6), item(TIPO_ITEM_POR_PRODUTO, "p1", 5)},
       "p1",
       "",
       "",
       10,
       kNenhum,
       6},
      {"of two brand items the later",
       {item(TIPO_ITEM_POR_MARCA, "m1", 8), item(TIPO_ITEM_POR_MARCA, "m1", 4)},
       "p1",
       "m1",
       "",
       10,
       kNenhum,
       4},
      {"of two category items the later",
       {item(TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 8),
        item(TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 3)},
       "p1",
       "",
       "c1",
       10,
       kNenhum,
       3},
      {"an empty brand matches no brand item",
       {item(TIPO_ITEM_POR_MARCA, "", 8)},
       "p1",
       "",
       "",
       10,
       kNenhum,
       11},
      {"empty product ids match each other",
       {item(TIPO_ITEM_POR_PRODUTO, "", 2)},
       "",
       "",
       "",
       10,
       kNenhum,
       2},
      {"an exception without price cancels the adjustment, keeps the rounding",
       {item(TIPO_ITEM_POR_PRODUTO, "p1", 0, 0)},
       "p1",
       "",
       "",
       10.01,
       k90,
       10.90},
      {"an exception's own adjustment",
       {item(TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 0, 20)},
       "p1",
       "",
       "c1",
       10,
       k90,
       12.90},
      {"a fixed price stays exact, even on a base of 0",
       {item(TIPO_ITEM_POR_PRODUTO, "p1", 9.99)},
       "p1",
       "",
       "",
       0,
       kInteiro,
       9.99},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    auto t = TabelaDeAjuste(10, c.modo);
    // The order of insertion matters: for one product the first matching item wins, but for one
    // brand or category the last one does. Between kinds the order has no effect.
    for (const auto& i : c.itens) *t.add_itens() = i;
    auto p = ProdutoAVista(c.preco_avista, c.produto);
    // An empty brand or category means the product has none and must not match an item whose id is
    // empty too. The product id has no such guard, which the case with two empty ids pins down.
    p.set_marca_id(c.marca);
    p.set_categoria_id(c.categoria);
    EXPECT_EQ(dv::tabelapreco::PrecoDoProduto(t, p, c.preco_avista), c.esperado);
  }
}

TEST(TabelaPrecoRegras, MarginOverCostAndTheEnumLabels) {
  // The margin is taken over cost, not over price: (10 - 8) / 8 is 25 %. The next case, 7 / 3,
  // shows the rounding to two decimals, 233.33.
  EXPECT_EQ(dv::tabelapreco::Margem(10.00, 8.00), 25);
  EXPECT_EQ(dv::tabelapreco::Margem(10.00, 3.00), 233.33);
  EXPECT_EQ(dv::tabelapreco::Margem(10.00, 0), 0);
  EXPECT_EQ(dv::tabelapreco::Margem(0, 8.00), 0);
  // A negative price counts as no price, so the margin is 0 and not a negative percentage.
  EXPECT_EQ(dv::tabelapreco::Margem(-5, 8.00), 0);

  // Turns the messages into plain pairs, so that a whole list can be compared at once, order
  // included, and a mismatch prints readable text.
  auto pares = [](const std::vector<::Values>& vs) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& v : vs) out.emplace_back(v.value(), v.label());
    return out;
  };
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pares(dv::tabelapreco::SituacaoValues()),
            (P{{"SITUACAO_ATIVO", "Ativo"}, {"SITUACAO_INATIVO", "Inativo"}}));
  EXPECT_EQ(pares(dv::tabelapreco::BaseValues()).back(),
            (P::value_type{"BASE_TABELA", "Outra tabela"}));
  EXPECT_EQ(pares(dv::tabelapreco::BaseValues()).size(), 6u);
  // Manual is the single entry offered. A table whose aplicacao is left unset is one that the
  // automatic choice may pick, as the customer test below relies on.
  EXPECT_EQ(pares(dv::tabelapreco::AplicacaoValues()),
            (P{{"APLICACAO_MANUAL", "Manual (escolhida na venda)"}}));
  EXPECT_EQ(pares(dv::tabelapreco::CanalValues()),
            (P{{"CANAL_PEDIDO", "Pedido e PDV"},
               {"CANAL_ORCAMENTO", "Orçamento"},
               {"CANAL_ORDEM_SERVICO", "Ordem de serviço"}}));
}

// Runs the service over a temporary database, with an in-memory map in place of the people
// registry. A test stores tables with Guarda, fills grupos_ when customers matter, and then asks
// through Resolve or DoCliente.
class TabelaPrecoServicoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(banco_.db());
    auto server = dv::tabelapreco::NewTabelaPrecoServer(dv::dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "tabelapreco", TabelaPreco::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    // The lambda captures the fixture and reads grupos_ at call time, so a test may fill the map
    // after SetUp has run.
    servico_ = dv::tabelapreco::Service::New(
        *server,
        [this](const Context&,
               const ::person::GetRequest& r) -> absl::StatusOr<::person::GetResponse> {
          // Counted before the lookup, so a read that ends in NotFound counts too. The tests use
          // the counter to prove that some answers need no person at all.
          ++leiturasDePessoa_;
          auto it = grupos_.find(r.id());
          if (it == grupos_.end()) return absl::NotFoundError("Pessoa não encontrada");
          ::person::GetResponse out;
          out.mutable_person()->set_id(r.id());
          out.mutable_person()->set_grupo_id(it->second);
          return out;
        });
  }
  // Saves and queries share this one context value, so what Guarda writes is looked up under the
  // same org.
  Context Ctx() const { return Context().WithValue(std::string("org"), std::string("1")); }
  // Stores an active table; `criada` orders the automatic choice.
  void Guarda(TabelaPreco t, int criada = 0) {
    // Tabela leaves the state unset, so it becomes active here; a state the test chose, such as
    // inactive, is kept. The table is taken by value, so the caller's copy does not see this
    // change.
    if (t.situacao() == ::tabelapreco::SITUACAO_UNSPECIFIED)
      t.set_situacao(::tabelapreco::SITUACAO_ATIVO);
    *t.mutable_created_at() =
        google::protobuf::util::TimeUtil::SecondsToTimestamp(1'700'000'000 + criada);
    ::tabelapreco::CreateRequest req;
    *req.mutable_tabela_preco() = std::move(t);
    auto r = servico_->server().Create(Ctx(), req);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the table.
    ASSERT_TRUE(r.ok()) << r.status();
  }
  // `pai` has a meaning only with BASE_TABELA. It may name a table that is not stored yet or never
  // will be, since the tests save children before their parents.
  static TabelaPreco Tabela(const std::string& id,
                            ::tabelapreco::Base base = ::tabelapreco::BASE_AVISTA,
                            const std::string& pai = "") {
    TabelaPreco t;
    t.set_id(id);
    t.set_nome("TABELA " + id);
    t.set_base(base);
    t.set_tabela_base_id(pai);
    return t;
  }
  // Asks for one fixed product, cash price 10 and cost 8, so expected prices and margins in the
  // tests follow from these two numbers. The status is returned unchecked because many callers
  // expect an error.
  absl::StatusOr<::tabelapreco::ResolvePrecosResponse> Resolve(
      const std::string& id, const std::string& cliente = "",
      ::tabelapreco::Canal canal = ::tabelapreco::CANAL_UNSPECIFIED) {
    ::tabelapreco::ResolvePrecosRequest req;
    req.set_tabela_id(id);
    req.set_cliente_id(cliente);
    req.set_canal(canal);
    auto* p = req.add_produtos();
    p->set_produto_id("p1");
    p->set_preco_avista(10);
    p->set_preco_custo(8);
    return servico_->ResolvePrecos(Ctx(), req);
  }
  // Returns "" when no table applies and "erro" when the call failed, so a failure cannot pass for
  // an empty answer. It uses EXPECT because ASSERT needs a function returning void.
  std::string DoCliente(const std::string& cliente,
                        ::tabelapreco::Canal canal = ::tabelapreco::CANAL_UNSPECIFIED) {
    ::tabelapreco::GetTabelaDoClienteRequest req;
    req.set_cliente_id(cliente);
    req.set_canal(canal);
    auto r = servico_->GetTabelaDoCliente(Ctx(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->tabela_id() : "erro";
  }

  dv::dao::testing::BancoTemporario banco_{"tabelapreco_servico"};
  std::map<std::string, std::string> grupos_;  // customer id -> group
  int leiturasDePessoa_ = 0;
  // Declared last and so destroyed first: the service goes away before the database and the map
  // that its person lookup reads.
  std::shared_ptr<dv::tabelapreco::Service> servico_;
};

TEST_F(TabelaPrecoServicoTest, ParentTablesUpToFiveLevels) {
  // S0 <- S1 <- ... <- S5: six tables, the last on its cash price, +10 %
  // and rounded to .90, which every table above takes as its base.
  for (int i = 0; i < 5; ++i)
    Guarda(
        Tabela("S" + std::to_string(i), ::tabelapreco::BASE_TABELA, "S" + std::to_string(i + 1)));
  auto ultima = Tabela("S5");
  ultima.set_ajuste_percentual(10);
  ultima.set_arredondamento(::tabelapreco::ARREDONDAMENTO_CENTAVO_90);
  // S5 sits at depth 5 counted from S0, the deepest level allowed.
  Guarda(ultima);

  auto r = Resolve("S0");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->precos_size(), 1);
  EXPECT_EQ(r->precos(0).produto_id(), "p1");
  // At S5, 10 plus 10 % is 11.00, rounded to 11.90. S4 to S0 have no adjustment or rounding, so
  // the value climbs unchanged and is both base and price of S0.
  EXPECT_EQ(r->precos(0).preco_base(), 11.90);
  EXPECT_EQ(r->precos(0).preco(), 11.90);
  // (11.90 - 8) / 8 is 48.75 %: the margin uses the product's cost and the final price, whatever
  // the base was.
  EXPECT_EQ(r->precos(0).margem(), 48.75);

  // The parent's adjustment and rounding make this table's base.
  auto filha = Tabela("F", ::tabelapreco::BASE_TABELA, "S5");
  filha.set_ajuste_percentual(-10);
  Guarda(filha);
  r = Resolve("F");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->precos(0).preco_base(), 11.90);
  // 11.90 less 10 % is 10.71. Starting from the cash price of 10 would have given 9.00, so this
  // shows that the parent's finished price is the base.
  EXPECT_EQ(r->precos(0).preco(), 10.71);

  // Seven tables: the sixth is based on another one.
  Guarda(Tabela("S6", ::tabelapreco::BASE_TABELA, "S0"));
  // S6 is depth 0 and S0 depth 1, which puts S4 at depth 5. Its parent S5 would be depth 6, so the
  // error names S4, the table that asks for one level too many, and not the table the caller gave.
  auto sete = Resolve("S6");
  EXPECT_EQ(sete.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sete.status().message(),
            "A tabela de preço TABELA S4 parte de outras tabelas em mais de 5 níveis");

  // Two tables based on each other.
  Guarda(Tabela("A", ::tabelapreco::BASE_TABELA, "B"));
  Guarda(Tabela("B", ::tabelapreco::BASE_TABELA, "A"));
  // The depth limit is what ends the loop: A and B alternate from depth 0, B lands on depth 5, and
  // its step back to A is refused. Hence the message names B and speaks of levels, not of a cycle.
  auto ciclo = Resolve("A");
  EXPECT_EQ(ciclo.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(ciclo.status().message(),
            "A tabela de preço TABELA B parte de outras tabelas em mais de 5 níveis");
}

TEST_F(TabelaPrecoServicoTest, TheAskedTableIsCheckedUnlessGivenWhole) {
  auto inativa = Tabela("INATIVA");
  inativa.set_situacao(::tabelapreco::SITUACAO_INATIVO);
  Guarda(inativa);
  // Active itself, but its parent is not. The state is checked along the chain, and the error
  // names the inactive parent.
  Guarda(Tabela("FILHA", ::tabelapreco::BASE_TABELA, "INATIVA"));
  Guarda(Tabela("SEMPAI", ::tabelapreco::BASE_TABELA, ""));
  Guarda(Tabela("ORFA", ::tabelapreco::BASE_TABELA, "sumiu"));
  auto orcamento = Tabela("ORC");
  orcamento.add_canais(::tabelapreco::CANAL_ORCAMENTO);
  Guarda(orcamento);
  auto grupos = Tabela("GRUPOS");
  grupos.add_grupos()->set_grupo_id("g1");
  Guarda(grupos);
  // Either list admits a customer: c1 enters by being listed although it has no group, and c2
  // enters through group g2 without being listed.
  auto clientes = Tabela("CLIENTES");
  clientes.add_clientes()->set_cliente_id("c1");
  clientes.add_grupos()->set_grupo_id("g2");
  Guarda(clientes);
  // c4 has "G1" against the table's "g1", which shows that group ids are compared with case. An id
  // absent from this map makes the person lookup answer NotFound.
  grupos_ = {{"c1", ""}, {"c2", "g2"}, {"c3", "g1"}, {"c4", "G1"}};

  struct Caso {
    std::string tabela, cliente;
    ::tabelapreco::Canal canal;
    absl::StatusCode codigo;
    std::string mensagem;
  };
  using ::tabelapreco::CANAL_ORCAMENTO;
  using ::tabelapreco::CANAL_PEDIDO;
  using ::tabelapreco::CANAL_UNSPECIFIED;
  constexpr auto kOk = absl::StatusCode::kOk;
  constexpr auto kPre = absl::StatusCode::kFailedPrecondition;
  // An unspecified channel skips the channel check, so ORC passes without one. A table restricted
  // to customers refuses an empty customer with its own message, and a NotFound from the person
  // lookup reaches the caller unchanged.
  const std::vector<Caso> casos = {
      {"", "", CANAL_UNSPECIFIED, absl::StatusCode::kInvalidArgument, "Informe a tabela de preço"},
      {"nao-existe", "", CANAL_UNSPECIFIED, absl::StatusCode::kNotFound,
       "Tabela de preço não encontrada"},
      {"INATIVA", "", CANAL_UNSPECIFIED, kPre, "A tabela de preço TABELA INATIVA está inativa"},
      {"FILHA", "", CANAL_UNSPECIFIED, kPre, "A tabela de preço TABELA INATIVA está inativa"},
      {"SEMPAI", "", CANAL_UNSPECIFIED, absl::StatusCode::kInvalidArgument,
       "Informe o id do registro para consultar"},
      {"ORFA", "", CANAL_UNSPECIFIED, absl::StatusCode::kNotFound,
       "Tabela de preço não encontrada"},
      {"ORC", "", CANAL_PEDIDO, kPre,
       "A tabela de preço TABELA ORC não vale neste tipo de documento"},
      {"ORC", "", CANAL_ORCAMENTO, kOk, ""},
      {"ORC", "", CANAL_UNSPECIFIED, kOk, ""},
      {"GRUPOS", "", CANAL_UNSPECIFIED, kPre,
       "A tabela de preço TABELA GRUPOS é só para alguns clientes: informe o cliente da venda"},
      {"GRUPOS", "c3", CANAL_UNSPECIFIED, kOk, ""},
      {"GRUPOS", "c4", CANAL_UNSPECIFIED, kPre,
       "A tabela de preço TABELA GRUPOS não vale para este cliente"},
      {"GRUPOS", "c1", CANAL_UNSPECIFIED, kPre,
       "A tabela de preço TABELA GRUPOS não vale para este cliente"},
      {"GRUPOS", "desconhecido", CANAL_UNSPECIFIED, absl::StatusCode::kNotFound,
       "Pessoa não encontrada"},
      {"CLIENTES", "c1", CANAL_UNSPECIFIED, kOk, ""},
      {"CLIENTES", "c2", CANAL_UNSPECIFIED, kOk, ""},
      {"CLIENTES", "c3", CANAL_UNSPECIFIED, kPre,
       "A tabela de preço TABELA CLIENTES não vale para este cliente"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tabela + " " + c.cliente);
    auto r = Resolve(c.tabela, c.cliente, c.canal);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (c.codigo != kOk) {
      EXPECT_EQ(r.status().message(), c.mensagem);
    } else if (r.ok()) {
      // None of the accepted tables has an adjustment or rounding, so the cash price comes back as
      // it was.
      EXPECT_EQ(r->precos(0).preco(), 10);
    }
  }

  // A table given whole is used as it is: inactive, for another channel.
  ::tabelapreco::ResolvePrecosRequest inteira;
  *inteira.mutable_tabela() = orcamento;
  // Set here because the local copy still has no state; Guarda activated only its own copy.
  inteira.mutable_tabela()->set_situacao(::tabelapreco::SITUACAO_INATIVO);
  inteira.mutable_tabela()->set_ajuste_percentual(10);
  inteira.set_canal(CANAL_PEDIDO);
  // This id matches no stored table, so success proves that the id is not looked up when the
  // request carries the table itself.
  inteira.set_tabela_id("nao-existe");
  *inteira.add_produtos() = ProdutoAVista(10, "a");
  *inteira.add_produtos() = ProdutoAVista(0, "b");
  *inteira.add_produtos() = ProdutoAVista(10, "a");
  auto r = servico_->ResolvePrecos(Ctx(), inteira);
  ASSERT_TRUE(r.ok()) << r.status();
  // There is one answer for each requested product, in request order: the repeated "a" is answered
  // twice, and the product without a price gets 0 instead of being dropped.
  ASSERT_EQ(r->precos_size(), 3);
  EXPECT_EQ(r->precos(0).produto_id(), "a");
  EXPECT_EQ(r->precos(0).preco(), 11);
  EXPECT_EQ(r->precos(1).preco(), 0);
  EXPECT_EQ(r->precos(1).margem(), 0);
  EXPECT_EQ(r->precos(2).preco(), 11);

  // No products: the checks still run, the answer is empty.
  ::tabelapreco::ResolvePrecosRequest vazio;
  vazio.set_tabela_id("ORC");
  auto v = servico_->ResolvePrecos(Ctx(), vazio);
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_EQ(v->precos_size(), 0);
  vazio.set_tabela_id("INATIVA");
  EXPECT_FALSE(servico_->ResolvePrecos(Ctx(), vazio).ok());
}

// Several tables compete for the same customers, and each query leaves a different one as the
// winner. Creation offsets rise with every table stored, so age and priority can be told apart.
TEST_F(TabelaPrecoServicoTest, TheCustomersOwnTableByPriorityNewestOnTies) {
  auto automatica = [](const std::string& id, int prioridade, std::vector<std::string> clientes,
                       std::vector<std::string> grupos = {}) {
    TabelaPreco t = Tabela(id);
    t.set_prioridade(prioridade);
    for (const auto& c : clientes) t.add_clientes()->set_cliente_id(c);
    for (const auto& g : grupos) t.add_grupos()->set_grupo_id(g);
    return t;
  };
  Guarda(automatica("ANTIGA", 2, {"c1"}), 1);
  Guarda(automatica("NOVA", 2, {"c1", "c9"}), 2);
  // Newer than NOVA but lower in priority, so it would win only if age were compared before
  // priority.
  Guarda(automatica("BAIXA", 1, {"c1"}), 3);
  // Priority 9 would beat every table that lists c1, so this one and INATIVA below would show up
  // at once if either were considered.
  auto manual = automatica("MANUAL", 9, {"c1"});
  manual.set_aplicacao(::tabelapreco::APLICACAO_MANUAL);
  Guarda(manual, 4);
  auto inativa = automatica("INATIVA", 9, {"c1"});
  inativa.set_situacao(::tabelapreco::SITUACAO_INATIVO);
  Guarda(inativa, 5);
  auto orcamento = automatica("ORCAMENTO", 5, {"c1"});
  orcamento.add_canais(::tabelapreco::CANAL_ORCAMENTO);
  Guarda(orcamento, 6);
  Guarda(automatica("GRUPO", 9, {}, {"g1"}), 7);
  Guarda(automatica("GRUPO_NOVA", 9, {}, {"g1"}), 8);
  grupos_ = {{"c1", "g1"}, {"c2", "g1"}, {"c3", ""}, {"c9", "g1"}};

  EXPECT_EQ(DoCliente(""), "");
  // An empty customer gets an empty answer, not an error, and nobody is looked up.
  EXPECT_EQ(leiturasDePessoa_, 0);
  // Newest first on equal priority; a manual or inactive one never.
  EXPECT_EQ(DoCliente("c1", ::tabelapreco::CANAL_PEDIDO), "NOVA");
  EXPECT_EQ(DoCliente("c1", ::tabelapreco::CANAL_ORCAMENTO), "ORCAMENTO");
  // Without a channel, ORCAMENTO also qualifies, and its priority 5 beats NOVA's 2. For an order
  // it is left out, and NOVA and ANTIGA tie at 2.
  EXPECT_EQ(DoCliente("c1"), "ORCAMENTO");
  // A customer listed with priority 2 beats a group table with priority 9.
  EXPECT_EQ(DoCliente("c9"), "NOVA");
  // Still 0 although c1 and c9 were asked about: a table listing the customer settles the answer
  // before the group is needed.
  EXPECT_EQ(leiturasDePessoa_, 0);
  // c2 is listed nowhere, so its group g1 decides; both group tables have priority 9 and the one
  // created later wins.
  EXPECT_EQ(DoCliente("c2"), "GRUPO_NOVA");
  // A known customer without a group is no error; there is simply no table.
  EXPECT_EQ(DoCliente("c3"), "");

  ::tabelapreco::GetTabelaDoClienteRequest req;
  req.set_cliente_id("desconhecido");
  auto r = servico_->GetTabelaDoCliente(Ctx(), req);
  // An unknown customer, in contrast, is an error and not an empty answer, once no table lists it
  // and its group has to be read.
  EXPECT_EQ(r.status().code(), absl::StatusCode::kNotFound);
  req.set_cliente_id("c9");
  r = servico_->GetTabelaDoCliente(Ctx(), req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->tabela_nome(), "TABELA NOVA");
}

}  // namespace
