/*
 * Exercises merging of open sales in two groups. The first calls the key, folding and text helpers
 * on documents built in memory. The second stores sales directly in a SQLite store, runs merge,
 * link, unlink and delete through a local service over that same store, and reads the documents
 * back to compare them. Stock and numbering are answered by small in-memory clients, and the stock
 * client keeps a net count per product that the delete test checks. Refusal and failure tests also
 * compare the state before and after, since a refused or failed call must change nothing.
 */
#include "apps/vendas/pedido/mescla.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

// ---- keys, aggregation and texts --------------------------------------------------

::pedido::Produto LinhaDeMescla(double qtd, double desconto) {
  ::pedido::Produto l;
  l.set_produtoid("caneta");
  l.set_codigo("C1");
  l.set_un("UN");
  l.set_vendedorid("v1");
  l.set_obs("azul");
  l.set_tabelapreco("aprazo");
  l.set_quantidade(qtd);
  l.set_valorunitario(12.5);
  // The discount is for the whole line, not per unit; the key divides it by the quantity, so 1 off
  // 2 units shows as 0.5000.
  l.set_descontovalor(desconto);
  // The subtotal is before the discount and the total after it: 2 units at 12.5 with 1 off give 25
  // and 24.
  l.set_valorsubtotal(qtd * 12.5);
  l.set_valortotal(qtd * 12.5 - desconto);
  return l;
}

// The quantity is not part of the key, since it is what adds up. Price and per-unit amounts are
// written with four decimals, so lines compare as text.
TEST(ChavesDaMesclagem, WhatKeepsALineApart) {
  EXPECT_EQ(ChaveProduto(LinhaDeMescla(2, 1)),
            "caneta|C1|UN|v1|azul|aprazo|false|12.5000|0.5000|0.0000");
  // There is nothing to divide by here, so the discount of 3 goes into the key undivided.
  auto semQuantidade = LinhaDeMescla(0, 3);
  EXPECT_EQ(ChaveProduto(semQuantidade), "caneta|C1|UN|v1|azul|aprazo|false|12.5000|3.0000|0.0000")
      << "without quantity the amount itself";
  // Each case changes one property of a line that would otherwise fold, and the empty key then
  // marks it as a line that stays apart.
  struct Caso {
    const char* nome;
    std::function<void(::pedido::Produto&)> muda;
  } apartes[] = {
      {"no product", [](auto& l) { l.clear_produtoid(); }},
      {"composite", [](auto& l) { l.set_composto(true); }},
      {"composition", [](auto& l) { l.add_composicao()->set_nome("x"); }},
      {"serial", [](auto& l) { l.mutable_serial()->add_serial_numbers("S1"); }},
      {"batch", [](auto& l) { l.mutable_batch()->set_id("L1"); }},
      {"variation", [](auto& l) { l.set_variation_product_id("var"); }},
      {"measure", [](auto& l) { l.set_medida(1.5); }},
      {"length", [](auto& l) { l.set_comprimento(2); }},
      {"width", [](auto& l) { l.set_largura(2); }},
      {"depth", [](auto& l) { l.set_profundidade(2); }},
  };
  for (const auto& c : apartes) {
    // Every case starts from a new line, so an empty key can come only from that case's own
    // change.
    auto l = LinhaDeMescla(1, 0);
    c.muda(l);
    EXPECT_EQ(ChaveProduto(l), "") << c.nome;
  }

  ::pedido::Servico s;
  s.set_servicoid("srv");
  s.set_codigo("S1");
  s.set_un("H");
  s.set_tecnicoid("t1");
  s.set_obs("x");
  s.set_quantidade(4);
  s.set_valorunitario(30);
  // A surcharge of 2 over 4 units gives the 0.5000 that ends the key; the unset discount gives the
  // 0.0000 before it.
  s.set_acrescimovalor(2);
  EXPECT_EQ(ChaveServico(s), "srv|S1|H|t1|x|30.0000|0.0000|0.5000");
  s.set_composto(true);
  EXPECT_EQ(ChaveServico(s), "");
  // Undone first, so that the next empty key comes from the missing service id alone.
  s.set_composto(false);
  s.clear_servicoid();
  EXPECT_EQ(ChaveServico(s), "") << "a loose service line is never folded";
}

// Five product lines become four. 1 off 1 unit and 2 off 2 units are both 1.0000 per unit, so the
// first and third lines share a key and add up to 3 units with 3 off, 37.5 before the discount and
// 34.5 after it.
TEST(ChavesDaMesclagem, EqualLinesFoldIntoTheFirst) {
  ::pedido::Pedido d;
  *d.add_produtos() = LinhaDeMescla(1, 1);
  // Marks the first line, to show that the sum goes into it and that its id survives the folding.
  d.mutable_produtos(0)->set_id("primeira");
  auto* outro = d.add_produtos();
  outro->set_produtoid("lapis");
  outro->set_quantidade(1);
  *d.add_produtos() = LinhaDeMescla(2, 2);
  auto* serial = d.add_produtos();
  *serial = LinhaDeMescla(1, 1);
  // Without the serial number this line would have the key of the first one; the serial alone
  // keeps it apart.
  serial->mutable_serial()->add_serial_numbers("S9");
  *d.add_produtos() = LinhaDeMescla(2, 1);  // 0.5 off per unit: kept apart
  auto* sv = d.add_servicos();
  sv->set_servicoid("srv");
  sv->set_quantidade(1);
  sv->set_valorunitario(30);
  sv->set_descontovalor(1);
  sv->set_comissaovalor(3);
  sv->set_repassevalor(1.5);
  *d.add_servicos() = *sv;
  // It has no service id, so its key is empty and it must come out as it went in.
  d.add_servicos()->set_serviconome("avulso");
  AgregaItensMesclagem(&d);

  // The remaining lines keep the order in which their keys were first seen: the folded line, the
  // other product, the serial line, then the line with 0.5 off per unit.
  ASSERT_EQ(d.produtos_size(), 4);
  EXPECT_EQ(d.produtos(0).id(), "primeira");
  EXPECT_DOUBLE_EQ(d.produtos(0).quantidade(), 3);
  EXPECT_DOUBLE_EQ(d.produtos(0).descontovalor(), 3);
  EXPECT_DOUBLE_EQ(d.produtos(0).valorsubtotal(), 37.5);
  EXPECT_DOUBLE_EQ(d.produtos(0).valortotal(), 34.5);
  EXPECT_EQ(d.produtos(1).produtoid(), "lapis");
  EXPECT_TRUE(d.produtos(2).has_serial());
  EXPECT_DOUBLE_EQ(d.produtos(3).descontovalor(), 1);
  ASSERT_EQ(d.servicos_size(), 2);
  EXPECT_DOUBLE_EQ(d.servicos(0).quantidade(), 2);
  EXPECT_DOUBLE_EQ(d.servicos(0).comissaovalor(), 6);
  EXPECT_DOUBLE_EQ(d.servicos(0).repassevalor(), 3);
  // The two service lines were given no subtotal or total, so these come from the summed quantity
  // and amounts: 2 times 30 is 60, less the discounts of 1 and 1 is 58.
  EXPECT_DOUBLE_EQ(d.servicos(0).subtotal(), 60);
  EXPECT_DOUBLE_EQ(d.servicos(0).total(), 58);
  EXPECT_EQ(d.servicos(1).serviconome(), "avulso");
}

TEST(TextosDaMesclagem, ObservationsAndLinks) {
  ::pedido::Pedido m;
  m.set_obs("entregar à tarde");
  ::pedido::Pedido a;
  a.set_id("a");
  a.set_numero(12);
  a.set_valortotal(30);
  a.set_tipo("ped");
  a.mutable_pessoa()->set_nome("ANA");
  a.mutable_pessoa()->set_cpfcnpj("123");
  a.mutable_origin()->set_reference_number("P-00012");
  // The first document has only a creation time. The second is a copy that also gets a
  // registration time, which must win over the creation time it inherited.
  a.mutable_createdat()->set_seconds(1000);
  ::pedido::Pedido b = a;
  b.set_id("b");
  b.set_numero(15);
  b.mutable_datahoraregistro()->set_seconds(2000);
  VinculaPedidoId(&m, a);
  VinculaPedidoId(&m, b);
  // The note already there is put in capitals without accents and the sentence follows it with no
  // separator. The second link rewrites the list of numbers instead of adding a second sentence.
  EXPECT_EQ(m.obs(), "ENTREGAR A TARDEMESCLAGEM CRIADA A PARTIR DOS PEDIDOS: 12, 15.");
  ASSERT_EQ(m.pedidosvinculados_size(), 2);
  const auto& v = m.pedidosvinculados(0);
  EXPECT_FALSE(v.id().empty());
  EXPECT_EQ(v.pedidoid(), "a");
  EXPECT_EQ(v.numero(), 12);
  EXPECT_DOUBLE_EQ(v.total(), 30);
  EXPECT_EQ(v.clientenome(), "ANA");
  EXPECT_EQ(v.clientecpfcnpj(), "123");
  EXPECT_EQ(v.origemnumero(), "P-00012");
  EXPECT_EQ(v.data().seconds(), 1000) << "the creation when there is no registration";
  EXPECT_EQ(m.pedidosvinculados(1).data().seconds(), 2000);

  // A fixed instant in a fixed zone keeps the expected sentence independent of the machine that
  // runs the test.
  absl::TimeZone utc = absl::UTCTimeZone();
  const absl::Time quando = absl::FromCivil(absl::CivilSecond(2026, 12, 16, 9, 5, 0), utc);
  const std::string frase = ObsDaOrigem(31, quando, utc);
  EXPECT_EQ(frase,
            "ESTE PEDIDO DEU ORIGEM AO PEDIDO NUMERO 31 EM MESCLAGEM DE PEDIDOS NESTA DATA: "
            "16/12/2026 09:05:00.");
  // Only the sentence is cut: the space before it and the one after it both stay, which leaves two
  // in a row. The text around it comes back normalised to capitals.
  EXPECT_EQ(SemObsDaOrigem("troca " + frase + " Fim."), "TROCA  FIM.");
  EXPECT_EQ(SemObsDaOrigem("sem frase"), "SEM FRASE");
}

TEST(TextosDaMesclagem, CustomerOfTheMerge) {
  // An empty argument leaves the customer or seller unset in the document, as in a sale stored
  // without one.
  auto doc = [](const std::string& cliente, const std::string& vendedor) {
    ::pedido::Pedido d;
    if (!cliente.empty()) d.mutable_pessoa()->set_id(cliente);
    if (!vendedor.empty()) d.mutable_vendedor()->set_id(vendedor);
    return d;
  };
  ::pedido::Pedido m;
  // The calls below build on the same merge. Customer and seller are settled separately: this
  // source fixes the seller v1, while the customer stays open until a source brings one.
  MesclagemVinculaCliente(&m, doc("", "v1"), false);
  EXPECT_EQ(m.pessoa().id(), "");
  EXPECT_EQ(m.vendedor().id(), "v1");
  MesclagemVinculaCliente(&m, doc("c2", "v2"), false);
  EXPECT_EQ(m.pessoa().id(), "c2") << "the first source with a customer fixes it";
  EXPECT_EQ(m.vendedor().id(), "v1");
  MesclagemVinculaCliente(&m, doc("c3", "v3"), false);
  EXPECT_EQ(m.pessoa().id(), "c2");

  ::pedido::Pedido revenda;
  MesclagemVinculaCliente(&revenda, doc("c1", "v9"), true);
  EXPECT_EQ(revenda.pessoa().id(), "v9") << "by seller the seller is billed";
  auto licenca = doc("c1", "v8");
  // The tag has a capital letter and spaces around it, so the match must ignore both.
  licenca.add_tags()->set_value("  Licenca ");
  EXPECT_TRUE(CobrancaLicencaRevenda(licenca));
  ::pedido::Pedido deLicenca;
  // Not asked for by seller, yet the seller v8 becomes the customer, because the source is a
  // licence charge.
  MesclagemVinculaCliente(&deLicenca, licenca, false);
  EXPECT_EQ(deLicenca.pessoa().id(), "v8");
  auto contrato = doc("c1", "");
  // The kind alone is enough here: this document has neither a seller nor a tag.
  contrato.set_tipo("TIPO_CONTRACT");
  EXPECT_TRUE(CobrancaLicencaRevenda(contrato));
  EXPECT_FALSE(CobrancaLicencaRevenda(doc("c1", "")));
}

// ---- the operations, over the real store --------------------------------------------------

constexpr char kProdutoDaMescla[] = "produtomescla0000000000000a";

// Stock movements are taken and counted: what came back, by product.
struct EstoqueDaMescla : ProductClient {
  // Held while movements are added, as the service may be called from several threads. The tests
  // read the map without it, after the call that moves the stock has returned.
  std::mutex mu;
  std::map<std::string, double> devolvido;  // entries less exits
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest&) override {
    return ::produto::ListProdutoResponse();
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest& r) override {
    std::lock_guard l(mu);
    // Type "e" adds and any other type subtracts. A product starts at 0 on first sight, so 3 units
    // in and 1 out leave 2.
    for (const auto& m : r.inputmovimento())
      devolvido[m.produtoid()] += m.tipo() == "e" ? m.quantidade() : -m.quantidade();
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

// Hands out 101, 102 and so on, whatever sequence is asked for, well above the small numbers the
// tests give their own sales. The counter is atomic because one test merges from four threads at
// once.
struct NumeracaoDaMescla : SequencialClient {
  std::atomic<int32_t> n{100};
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++n; }
};

// The test framework builds a new fixture object for each test, so the stock count and the
// numbering start over every time. The service and the tests share one store: what the service
// writes can be read back, and a test can store states directly.
class Mesclagem : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure during the set-up keeps the test body from running, so the tests can use the
    // members without checking them.
    ASSERT_TRUE(banco_.store != nullptr);
    db_ = banco_.db;
    store_ = banco_.store;
    fila_ = std::make_shared<testing::FilaDoTeste>(db_);
    // The queue is made ready before the service that receives it is built.
    ASSERT_TRUE(fila_->queue.Initialize(testing::Ctx()).ok());
    auto s = NewServiceLocal(store_, fila_,
                             {.productClient = estoque_,
                              .sequencialClient = std::make_shared<NumeracaoDaMescla>(),
                              .tokenInterno = testing::Token()});
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }
  // Lets go of the service first, while the queue, the store and the database it was built on
  // still exist.
  void TearDown() override { s_.reset(); }
  // The request is marked internal with the same token that the service was given as its internal
  // one.
  Context Ctx() const { return models::SetInternalRequest(testing::Ctx(), testing::Token()); }

  // An open document stored as it is: one line of the product (quantity,
  // discount) and the customer given.
  ::pedido::Pedido Guarda(int numero, const std::string& cliente, double qtd = 1,
                          double desconto = 0, const std::string& situacao = "PENDENTE") {
    ::pedido::Pedido d;
    // The number is what tells documents and lines apart in their ids, so one test must not use
    // the same number twice.
    d.set_id(absl::StrCat("2mescla", std::string(18, '0'), numero));
    d.set_numero(numero);
    d.set_local_id(absl::StrCat("P-", numero));
    d.set_tipo("ped");
    d.set_situacao(situacao);
    if (!cliente.empty()) {
      d.mutable_pessoa()->set_id(cliente);
      d.mutable_pessoa()->set_nome("CLIENTE " + cliente);
    }
    // All stored sales have this one seller, so a choice by seller alone cannot tell them apart.
    d.mutable_vendedor()->set_id("vendedor0000000000000000000a");
    d.mutable_vendedor()->set_nome("VENDEDOR");
    auto* l = d.add_produtos();
    l->set_id(absl::StrCat("linha", numero, std::string(20, '0')));
    l->set_produtoid(kProdutoDaMescla);
    l->set_nome("CANETA");
    l->set_un("UN");
    l->set_quantidade(qtd);
    l->set_valorunitario(10);
    l->set_descontovalor(desconto);
    // Line and document totals are kept consistent, because the store takes them as given: 2 units
    // with 2 off give a subtotal of 20, and 18 for the line and for both document totals.
    l->set_valorsubtotal(qtd * 10);
    l->set_valortotal(qtd * 10 - desconto);
    d.set_valortotalproduto(l->valortotal());
    d.set_valortotal(l->valortotal());
    // Written to the store and not through the service, so any situation can be set and no stock
    // movement reaches the counting client.
    EXPECT_TRUE(store_->Create(Ctx(), d).ok());
    return d;
  }
  ::pedido::Pedido Lido(const std::string& id) {
    // A failed read or an unknown id gives an empty document. An empty field is therefore no proof
    // that the document exists; check a filled field for that.
    auto r = store_->Get(Ctx(), id);
    ::pedido::Pedido p;
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }
  absl::StatusOr<::pedido::MesclaPedidosResponse> Mescla(std::vector<std::string> ids,
                                                         const std::string& pessoa = "",
                                                         const std::string& vendedor = "") {
    ::pedido::MesclaPedidosRequest r;
    r.set_tipo("ped");
    for (auto& id : ids) r.add_ids(id);
    r.set_pessoaid(pessoa);
    r.set_vendedorid(vendedor);
    return MesclaPedidos(*s_, Ctx(), r);
  }
  absl::StatusOr<::pedido::AddPedidoVinculadoResponse> Vincula(const std::string& mescla,
                                                               const std::string& doc) {
    ::pedido::AddPedidoVinculadoRequest r;
    r.set_id(mescla);
    // Only the id is sent; the number that later shows in the merge's observation comes from the
    // stored document.
    r.mutable_pedido_vinculado()->set_pedidoid(doc);
    return AddPedidoVinculado(*s_, Ctx(), r);
  }
  absl::StatusOr<::pedido::DeletePedidoVinculadoResponse> Desvincula(const std::string& mescla,
                                                                     const std::string& doc) {
    ::pedido::DeletePedidoVinculadoRequest r;
    r.set_id(mescla);
    r.set_pedidovinculadoid(doc);
    return DeletePedidoVinculado(*s_, Ctx(), r);
  }
  int Documentos() {
    // Counts every stored document, merges and sources alike. A failed read gives -1, which no
    // real count can be.
    auto r = s_->PedidoServer->dao().List(Ctx(), ::Filter());
    return r.ok() ? static_cast<int>(r->size()) : -1;
  }

  std::shared_ptr<EstoqueDaMescla> estoque_ = std::make_shared<EstoqueDaMescla>();
  // Declared before the handles taken from it, so that it is destroyed after them.
  testing::BancoDePedidos banco_{"mescla"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<testing::FilaDoTeste> fila_;
  std::shared_ptr<Service> s_;
};

// One pen with 1 off and two with 2 off have the same price and per-unit discount, so they fold
// into 3 pens with 3 off: 30 less 3 is 27.
TEST_F(Mesclagem, TwoOpenSalesOfOneCustomerBecomeOne) {
  auto a = Guarda(12, "cli1", 1, 1);
  auto b = Guarda(15, "cli1", 2, 2);
  auto r = Mescla({a.id(), b.id()});
  ASSERT_TRUE(r.ok()) << r.status();
  const auto m = Lido(r->pedido().id());
  EXPECT_EQ(m.situacao(), "PENDENTE");
  EXPECT_EQ(m.tipo(), "ped");
  EXPECT_GT(m.numero(), 0);
  EXPECT_FALSE(m.local_id().empty()) << "numbered by the terminal like any new document";
  EXPECT_EQ(m.pessoa().id(), "cli1");
  ASSERT_EQ(m.pedidosvinculados_size(), 2);
  EXPECT_EQ(m.pedidosvinculados(0).pedidoid(), a.id());
  EXPECT_EQ(m.pedidosvinculados(1).pedidoid(), b.id());
  ASSERT_EQ(m.produtos_size(), 1) << "equal lines add up";
  EXPECT_DOUBLE_EQ(m.produtos(0).quantidade(), 3);
  EXPECT_DOUBLE_EQ(m.produtos(0).descontovalor(), 3);
  // The merge's lines are copies with ids of their own, so a line of the merge is not mistaken for
  // the source's line.
  EXPECT_NE(m.produtos(0).id(), a.produtos(0).id());
  EXPECT_DOUBLE_EQ(m.valortotal(), 27);
  EXPECT_EQ(m.obs(), "MESCLAGEM CRIADA A PARTIR DOS PEDIDOS: 12, 15.");
  for (const auto& id : {a.id(), b.id()}) {
    const auto o = Lido(id);
    EXPECT_EQ(o.situacao(), kUsadoEmMesclagem);
    EXPECT_EQ(o.mesclagemid(), m.id());
    // Only the start of the sentence is compared, as the time after it differs on each run.
    EXPECT_TRUE(absl::StartsWith(o.obs(), absl::StrCat(kOrigemDeMesclagem, m.numero(),
                                                       " EM MESCLAGEM DE PEDIDOS NESTA DATA: ")))
        << o.obs();
  }
  auto de_novo = Mescla({a.id(), b.id()});
  EXPECT_EQ(de_novo.status().message(),
            "Para mesclar é necessario ter mais de um registro elegivel")
      << "sources are no longer eligible";
}

TEST_F(Mesclagem, MergeRefusals) {
  auto a = Guarda(1, "cli1");
  auto b = Guarda(2, "cli2");
  auto fechado = Guarda(3, "cli1", 1, 0, "FECHADO");
  auto pago = Guarda(4, "cli1");
  // Sales are stored unpaid by the helper, so the paid amount is put in by a second write.
  pago.set_valortotalpago(10);
  ASSERT_TRUE(store_->Update(Ctx(), pago, {}).ok());
  struct Caso {
    const char* nome;
    ::pedido::MesclaPedidosRequest req;
    std::string mensagem;
  };
  auto req = [](const std::string& tipo, std::vector<std::string> ids) {
    ::pedido::MesclaPedidosRequest r;
    r.set_tipo(tipo);
    for (auto& id : ids) r.add_ids(id);
    return r;
  };
  // The closed sale is dropped when the sources are chosen, which leaves one document and the
  // message about too few. The paid sale and the one of another customer do get chosen and are
  // refused by the validation after it.
  const std::vector<Caso> casos = {
      {"no kind", req("", {a.id(), b.id()}),
       "Obrigatório informar o tipo de registro para usar a mesclagem"},
      {"one id without customer", req("ped", {a.id()}),
       "Para mesclar pedidos ao menos o cliente deve ser informado ou selecionado mais de um "
       "pedido "
       "para mesclagem."},
      {"contracts without reseller", req("TIPO_CONTRACT", {a.id()}),
       "Para mesclar contratos ao menos a revenda deve ser informada ou selecionado mais de um "
       "contrato para mesclagem."},
      {"a closed source is not listed", req("ped", {a.id(), fechado.id()}),
       "Para mesclar é necessario ter mais de um registro elegivel"},
      {"customers differ", req("ped", {a.id(), b.id()}),
       "Erro ao validar mesclagem: Não é possível mesclar pedidos de clientes diferentes."},
      {"paid", req("ped", {a.id(), pago.id()}),
       "Erro ao validar mesclagem: Pedido 4 possui total pago, não pode ser mesclado"},
  };
  // Taken after all the sales are stored, so any difference later would be a merge left behind by
  // a refused call.
  const int antes = Documentos();
  for (const auto& c : casos) {
    auto r = MesclaPedidos(*s_, Ctx(), c.req);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument) << c.nome << r.status();
    EXPECT_EQ(r.status().message(), c.mensagem) << c.nome;
  }
  EXPECT_EQ(Documentos(), antes);
  // This sale is named in all six requests, so it would show a mark left by any of them.
  EXPECT_EQ(Lido(a.id()).situacao(), "PENDENTE");
  EXPECT_EQ(Lido(a.id()).mesclagemid(), "");
}

TEST_F(Mesclagem, ByCustomerOrSellerWithoutIds) {
  Guarda(1, "cli1");
  Guarda(2, "cli1");
  Guarda(3, "cli2");
  // No ids are given: the customer alone selects sales 1 and 2 and leaves out the one of cli2.
  auto r = Mescla({}, "cli1");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().pedidosvinculados_size(), 2);
  EXPECT_EQ(r->pedido().pessoa().id(), "cli1");

  // By seller one eligible document is enough: the seller is billed.
  auto unico = Guarda(4, "cli2");
  // Sale 3 is still open and has the same seller, yet the merge gets one source: ids that are
  // given limit the choice even when a seller is given too.
  auto v = Mescla({unico.id()}, "", unico.vendedor().id());
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_EQ(v->pedido().pedidosvinculados_size(), 1);
  EXPECT_EQ(v->pedido().pessoa().id(), unico.vendedor().id());
}

// The trigger aborts the update of the second sale only. Whatever the transaction wrote before
// that, the new merge or the mark on the first sale, must be undone with it. The trigger is
// created after both sales are stored and fires on updates alone.
TEST_F(Mesclagem, AFailureMarkingASourceLeavesNothing) {
  auto a = Guarda(1, "cli1");
  auto b = Guarda(2, "cli1");
  ASSERT_TRUE(
      db_->ExecScript(absl::StrCat("CREATE TRIGGER falha_na_marca BEFORE UPDATE ON "
                                   "\"org_1\" WHEN NEW.id = '",
                                   b.id(), "' BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"))
          .ok());
  const int antes = Documentos();
  auto r = Mescla({a.id(), b.id()});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal) << r.status();
  EXPECT_EQ(Documentos(), antes) << "no merge without its sources";
  EXPECT_EQ(Lido(a.id()).mesclagemid(), "");
  EXPECT_EQ(Lido(a.id()).situacao(), "PENDENTE");
  EXPECT_EQ(Lido(a.id()).obs(), "");
}

// The record locks are held from the read to the write, so the calls take turns. The first marks
// both sales as used, and each later one then reads them as no longer eligible.
TEST_F(Mesclagem, ConcurrentMergesOfTheSameSalesMakeOne) {
  auto a = Guarda(1, "cli1");
  auto b = Guarda(2, "cli1");
  const int antes = Documentos();
  std::atomic<int> feitas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      if (Mescla({a.id(), b.id()}).ok()) ++feitas;
    });
  }
  // The threads use the ids and the counter by reference, so all must end before the test goes on
  // to read them or returns.
  for (auto& t : ts) t.join();
  EXPECT_EQ(feitas.load(), 1);
  // The count of successes alone would miss a call that failed after storing its merge; one new
  // document in the store rules that out.
  EXPECT_EQ(Documentos(), antes + 1);
}

TEST_F(Mesclagem, DocumentsAddedAndTakenOut) {
  auto a = Guarda(1, "cli1");
  auto b = Guarda(2, "cli1");
  auto c = Guarda(3, "cli1", 2);
  auto m = Mescla({a.id(), b.id()});
  ASSERT_TRUE(m.ok()) << m.status();
  const std::string mid = m->pedido().id();

  auto add = Vincula(mid, c.id());
  ASSERT_TRUE(add.ok()) << add.status();
  EXPECT_EQ(add->pedido().pedidosvinculados_size(), 3);
  auto lida = Lido(mid);
  ASSERT_EQ(lida.produtos_size(), 1) << "the same pen at the same price adds up";
  EXPECT_DOUBLE_EQ(lida.produtos(0).quantidade(), 4);
  // The lines of 1, 1 and 2 pens at 10 without discount fold into 4, which makes 40.
  EXPECT_DOUBLE_EQ(lida.valortotal(), 40);
  EXPECT_EQ(lida.obs(), absl::StrCat("MESCLAGEM CRIADA A PARTIR DOS PEDIDOS: 1, 2, 3."));
  auto fonte = Lido(c.id());
  EXPECT_EQ(fonte.mesclagemid(), mid);
  // A document added later keeps its situation, unlike the two that founded the merge. That
  // difference is what lets it be taken out again below.
  EXPECT_EQ(fonte.situacao(), "PENDENTE");

  // A source of the merge itself cannot be taken out (it is used), and a
  // document of another merge is not this merge's.
  auto usado = Desvincula(mid, a.id());
  EXPECT_EQ(usado.status().message(),
            "Somente pedidos pendentes podem ser alterados. Esse pedido esta USADO EM MESCLAGEM");
  auto x = Guarda(7, "cli2");
  auto y = Guarda(8, "cli2");
  auto z = Guarda(9, "cli2");
  auto outra = Mescla({x.id(), y.id()});
  ASSERT_TRUE(outra.ok()) << outra.status();
  // This sale is linked to the other merge but still pending, so its situation would not stop the
  // removal; only the check of which merge it belongs to can refuse it.
  ASSERT_TRUE(Vincula(outra->pedido().id(), z.id()).ok());
  const auto antes = Lido(mid);
  auto alheio = Desvincula(mid, z.id());
  EXPECT_EQ(alheio.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(alheio.status().message(), kVinculoDeOutraMesclagem);
  // Comparing the whole serialised document catches a change in any field, not just in the links.
  EXPECT_EQ(Lido(mid).SerializeAsString(), antes.SerializeAsString());
  EXPECT_EQ(Lido(z.id()).mesclagemid(), outra->pedido().id());

  auto tira = Desvincula(mid, c.id());
  ASSERT_TRUE(tira.ok()) << tira.status();
  lida = Lido(mid);
  EXPECT_EQ(lida.pedidosvinculados_size(), 2);
  ASSERT_EQ(lida.produtos_size(), 1);
  // The line was folded from three sales, so it cannot simply be dropped: 4 less the 2 of this
  // sale leaves 2, and the totals fall from 40 to 20.
  EXPECT_DOUBLE_EQ(lida.produtos(0).quantidade(), 2) << "its share of the folded line goes";
  EXPECT_DOUBLE_EQ(lida.valortotalproduto(), 20);
  EXPECT_DOUBLE_EQ(lida.valortotal(), 20);
  fonte = Lido(c.id());
  EXPECT_EQ(fonte.mesclagemid(), "");
  EXPECT_EQ(fonte.obs(), "") << "the source sentence is cut";

  auto e = Guarda(5, "cli1", 1, 1);  // a discount of its own: a line apart
  ASSERT_TRUE(Vincula(mid, e.id()).ok());
  // 1 off per unit differs from no discount, so the pen gets a second line. Taking the sale out
  // removes that whole line, and the total goes from 29 back to 20.
  EXPECT_EQ(Lido(mid).produtos_size(), 2);
  ASSERT_TRUE(Desvincula(mid, e.id()).ok());
  lida = Lido(mid);
  EXPECT_EQ(lida.produtos_size(), 1);
  EXPECT_DOUBLE_EQ(lida.valortotal(), 20);

  // Only the two founding sales are left. The same call was refused earlier for the sale's
  // situation; with two links the limit on their number is reported instead.
  auto poucos = Desvincula(mid, a.id());
  EXPECT_EQ(poucos.status().message(),
            "Não é possível remover vinculos para mesclagem com dois vinculos ou menos!");
}

TEST_F(Mesclagem, AddRefusals) {
  auto a = Guarda(1, "cli1");
  auto b = Guarda(2, "cli1");
  // Open and of the right customer, so it could be added to the merge: where it is the document,
  // the refusal must come from the rest of the request.
  auto solto = Guarda(3, "cli1");
  auto deOutro = Guarda(4, "cli2");
  auto fechado = Guarda(5, "cli1", 1, 0, "FECHADO");
  auto m = Mescla({a.id(), b.id()});
  ASSERT_TRUE(m.ok()) << m.status();
  const std::string mid = m->pedido().id();
  struct Caso {
    const char* nome;
    std::string mescla, doc;
    absl::StatusCode code;
    std::string mensagem;
  } casos[] = {
      {"no id", "", solto.id(), absl::StatusCode::kInvalidArgument, "Id não informado."},
      {"not a merge", solto.id(), deOutro.id(), absl::StatusCode::kInvalidArgument,
       "Nao é permitido adicionar pedidos a um registro que não é resultado de mesclagem. Use a "
       "funcao de mesclar pedidos para criar a mesclagem desejada!"},
      {"unknown merge", "nao-existe", solto.id(), absl::StatusCode::kNotFound,
       "Registro não encontrado"},
      {"no document", mid, "", absl::StatusCode::kInvalidArgument,
       "Pedido nao encontrado com o ID informado."},
      {"already a source", mid, a.id(), absl::StatusCode::kInvalidArgument,
       "Pedido selecionado já foi usado em mesclagem! Favor escolher outro."},
      {"the merge itself", mid, mid, absl::StatusCode::kInvalidArgument,
       "Pedido selecionado já foi usado em mesclagem! Favor escolher outro."},
      {"closed", mid, fechado.id(), absl::StatusCode::kInvalidArgument,
       "Pedidos ja fechados ou cancelados nao podem ser usados para mesclagem."},
      {"another customer", mid, deOutro.id(), absl::StatusCode::kInvalidArgument,
       "Não é possivel adicionar pedido em mesclagem de outro cliente."},
  };
  // One snapshot serves all the cases, so a change made by any refused call shows in the
  // comparison after the loop.
  const auto antes = Lido(mid);
  for (const auto& c : casos) {
    auto r = Vincula(c.mescla, c.doc);
    EXPECT_EQ(r.status().code(), c.code) << c.nome << " " << r.status();
    EXPECT_EQ(r.status().message(), c.mensagem) << c.nome;
  }
  EXPECT_EQ(Lido(mid).SerializeAsString(), antes.SerializeAsString());

  auto fechada = Lido(mid);
  // Closed directly in the store and only at the end, because a closed merge refuses every
  // addition and would hide the reasons tested above.
  fechada.set_situacao("FECHADO");
  ASSERT_TRUE(store_->Update(Ctx(), fechada, {}).ok());
  EXPECT_EQ(Vincula(mid, solto.id()).status().message(),
            "Mesclagem já foi fechada, não é permitido alterar a mesma.");
}

TEST_F(Mesclagem, DeletingTheMergeLetsItsSourcesGo) {
  auto a = Guarda(1, "cli1");
  auto b = Guarda(2, "cli1");
  auto c = Guarda(3, "cli1");
  auto m = Mescla({a.id(), b.id()});
  ASSERT_TRUE(m.ok()) << m.status();
  const std::string mid = m->pedido().id();
  // Gives the merge both sorts of source: two used up in it and one added that stays pending. Its
  // delete treats their stock differently.
  ASSERT_TRUE(Vincula(mid, c.id()).ok());

  ::pedido::DeletePedidoRequest apaga;
  apaga.set_id(c.id());
  auto vinculado = s_->PedidoServer->Delete(Ctx(), apaga);
  EXPECT_EQ(vinculado.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(vinculado.status().message(), kVinculadoNaoAltera);
  // The refusal must come before anything is removed: the document can still be read.
  EXPECT_EQ(Lido(c.id()).id(), c.id());

  apaga.set_id(mid);
  auto r = s_->PedidoServer->Delete(Ctx(), apaga);
  ASSERT_TRUE(r.ok()) << r.status();
  for (const auto& id : {a.id(), b.id(), c.id()}) {
    const auto o = Lido(id);
    EXPECT_EQ(o.mesclagemid(), "") << id;
    EXPECT_EQ(o.obs(), "") << id;
  }
  EXPECT_EQ(Lido(a.id()).situacao(), kUsadoEmMesclagem) << "the situation stays";
  EXPECT_EQ(Lido(c.id()).situacao(), "PENDENTE");

  // The merge's delete gave back the goods of its lines, the added document's
  // copies among them; that document is an open sale again and still holds
  // its own, and its delete gives them back once.
  EXPECT_DOUBLE_EQ(estoque_->devolvido[kProdutoDaMescla], 2) << "a and b, used up in the merge";
  apaga.set_id(c.id());
  // The same request was refused while the sale was linked. Now it goes through and returns the
  // sale's own unit: 2 and 1 make 3, one for each sale stored.
  auto livre = s_->PedidoServer->Delete(Ctx(), apaga);
  ASSERT_TRUE(livre.ok()) << livre.status();
  EXPECT_DOUBLE_EQ(estoque_->devolvido[kProdutoDaMescla], 3) << "each document's goods once";
}

}  // namespace
}  // namespace dv::pedido
