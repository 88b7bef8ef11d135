// Sales from imported NFC-e against an in-memory sales service, and the
// registries and incoming-note ZIP of the import.
#include "apps/dfe/nfe/vendas_nfce.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "absl/strings/match.h"
#include "apps/dfe/nfe/importacao.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/files.h"
#include "file/zip.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"

namespace dv::nfe::vendas_teste {
namespace {

using ::nfe::Nfe;

// The context passed to the service calls, naming organisation "1"; key and value are spelled as
// std::string so that neither argument is a bare character pointer.
Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

::nfe::ItemModel Item(std::string nome, std::string ean, double total) {
  ::nfe::ItemModel i;
  i.set_produto_nome_nfe(std::move(nome));
  i.set_codigo_ean(std::move(ean));
  i.set_codigo("C1");
  i.set_un("UN");
  // Quantity 1 makes the unit price and the line total the same number, so a test chooses just the
  // total.
  i.set_quantidade(1);
  i.set_valor_unitario(total);
  i.set_total(total);
  return i;
}

// An authorised NFC-e with one CAFE line worth the whole total. These defaults make it eligible
// for a sale; tests change the kind or the situation to get a note that GeraVendas passes over.
Nfe Nota(std::string id, double total, std::vector<std::pair<std::string, double>> pagamentos) {
  Nfe n;
  n.set_id(id);
  // The id closes the access key, so notes with different ids also have different keys, which
  // matters where imports are locked by key.
  n.set_chave("3526121122233300018165001000000" + id);
  n.set_tipo("nfce");
  n.set_situacao("AUTORIZADA");
  n.set_numero(42);
  // A fixed instant, which DocumentAndLines expects back as the closing time of the sale.
  n.mutable_data_hora_emissao()->set_seconds(1797000000);
  *n.add_produtos() = Item("CAFE", "SEM GTIN", total);
  // An empty list leaves the note without payments, enough for the test that just looks products
  // up.
  for (const auto& [codigo, valor] : pagamentos) {
    auto* p = n.add_pagamentos();
    p->set_formapagamentocodigo(codigo);
    p->set_valor(valor);
  }
  return n;
}

// The methods keyed by the payment code of the note. With just 01 and 03 registered, a payment
// coded 99, 19 or 90 finds no method and reaches the refusal that names its description.
FormasPorTPag Formas() {
  FormasPorTPag f;
  for (const auto& [codigo, nome, tipo] :
       {std::tuple{"01", "Dinheiro", "DINHEIRO"}, std::tuple{"03", "Crédito", "CARTAO CREDITO"}}) {
    ::PaymentMethod::PaymentMethod m;
    m.set_id(std::string("fp") + codigo);
    m.set_nome(nome);
    m.set_tipo_pagamento(tipo);
    f[codigo] = m;
  }
  return f;
}

// Finds product p1 for whatever item it is given, so the tests of totals and payments do not
// depend on the product look-up.
const AchaProduto kTodos = [](const ::nfe::ItemModel&) { return std::string("p1"); };

// The sales service in memory: sales by origin, each stage counted.
struct VendasEmMemoria {
  // Guards the sales, the counters and the recorded searches, which several import threads reach
  // at once. Each handler takes it for its own call and releases it on return, so look-up and
  // create are separate steps that another import can come between.
  std::mutex mu;
  std::vector<::pedido::Pedido> vendas;
  // criadas counts stored sales, since a refused creation returns before it; the other three count
  // calls, even those that match no sale.
  int listas = 0, criadas = 0, efetivadas = 0, vinculadas = 0;
  // A default absl::Status is OK, so creation is accepted until a test puts an error here.
  absl::Status recusaCriacao;
  // A list that reads no origin fields answers every sale.
  bool ignoraOrigem = false;
  // The sales' unique key: a second sale of one origin is refused as the
  // store refuses it.
  bool chaveUnica = false;
  // Stored by another writer just after the next look-up has answered.
  std::optional<::pedido::Pedido> gravadaDepoisDaBusca;
  // What the shop has registered, set by the test before the import runs; buscas keeps the product
  // requests received, in order.
  std::vector<::PaymentMethod::PaymentMethod> formas;
  std::vector<::produto::Produto> produtos;
  std::vector<::produto::ListProdutoRequest> buscas;

  // The handlers capture this object by pointer, so it must outlive the clients and the
  // VendasDeNfce built from them, and must stay at the same address.
  ClientesDaVenda Clientes() {
    ClientesDaVenda c;
    c.listaVendas = [this](const Context&, const ::pedido::ListPedidoRequest& r)
        -> absl::StatusOr<::pedido::ListPedidoResponse> {
      std::lock_guard l(mu);
      ++listas;
      ::pedido::ListPedidoResponse out;
      for (const auto& v : vendas) {
        // With ignoraOrigem set the filter is skipped and the answer also holds sales of other
        // notes, so the importer has to compare the origin itself.
        if (ignoraOrigem || (v.origem() == r.source() && v.origemid() == r.source_id()))
          *out.add_pedidolist() = v;
      }
      // Stored after the answer has been filled, so this look-up misses the sale and the next one
      // sees it. Moving out of an optional leaves it engaged; without the reset a later look-up
      // would store a second, moved-from sale.
      if (gravadaDepoisDaBusca) {
        vendas.push_back(*std::move(gravadaDepoisDaBusca));
        gravadaDepoisDaBusca.reset();
      }
      return out;
    };
    c.criaVenda = [this](const Context&, const ::pedido::CreatePedidoRequest& r)
        -> absl::StatusOr<::pedido::CreatePedidoResponse> {
      // Returned before the lock and the counter, so a refused creation stores nothing and leaves
      // criadas as it was.
      if (!recusaCriacao.ok()) return recusaCriacao;
      // Leaves room for a second import between its look-up and this create.
      std::this_thread::yield();
      // One hold of the lock covers both the key check and the insertion, so with chaveUnica two
      // creations of the same origin cannot both pass.
      std::lock_guard l(mu);
      for (const auto& v : vendas) {
        if (chaveUnica && v.origem() == r.pedido().origem() &&
            v.origemid() == r.pedido().origemid())
          return absl::AlreadyExistsError("registro já cadastrado");
      }
      ++criadas;
      ::pedido::Pedido v = r.pedido();
      // Numbered from the current size: v1 for the first sale, v2 for the second. Sales are not
      // removed here, so the ids do not repeat.
      v.set_id("v" + std::to_string(vendas.size() + 1));
      vendas.push_back(v);
      ::pedido::CreatePedidoResponse out;
      *out.mutable_pedido() = v;
      return out;
    };
    c.efetivaPagamentos = [this](const Context&, const ::pedido::EffectuatePaymentsRequest& r)
        -> absl::StatusOr<::pedido::EffectuatePaymentsResponse> {
      std::lock_guard l(mu);
      // Counted before the search, so a call for an unknown id shows in the count although its
      // response carries no sale.
      ++efetivadas;
      ::pedido::EffectuatePaymentsResponse out;
      for (auto& v : vendas) {
        if (v.id() != r.parent_id()) continue;
        // The stored sale changes, not just the answer: a later look-up returns it as FECHADO, and
        // the importer then has no reason to effectuate it again.
        v.set_situacao("FECHADO");
        *out.mutable_pedido() = v;
      }
      return out;
    };
    c.vinculaNota = [this](const Context&, const ::pedido::VinculoNfManualRequest& r)
        -> absl::StatusOr<::pedido::VinculoNfManualResponse> {
      std::lock_guard l(mu);
      ++vinculadas;
      ::pedido::VinculoNfManualResponse out;
      for (auto& v : vendas) {
        if (v.id() != r.id()) continue;
        // This field is what marks the link as done; the resume test clears it to imitate a run
        // that stopped before this stage.
        v.set_nfceid(r.nfeid());
        *out.mutable_pedido() = v;
      }
      return out;
    };
    c.listaFormas = [this](const Context&, const ::PaymentMethod::ListPaymentMethodRequest& r)
        -> absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> {
      // Checked inside the handler, so any import that asks for methods without limiting them to
      // those available for sale fails its test.
      EXPECT_TRUE(r.disponivel_venda());
      ::PaymentMethod::ListPaymentMethodResponse out;
      for (const auto& f : formas) *out.add_payment_method_list() = f;
      return out;
    };
    c.listaProdutos = [this](const Context&, const ::produto::ListProdutoRequest& r)
        -> absl::StatusOr<::produto::ListProdutoResponse> {
      std::lock_guard l(mu);
      // Recorded before the answer is built, so a test can see how the items were grouped into
      // requests even when nothing matches.
      buscas.push_back(r);
      ::produto::ListProdutoResponse out;
      for (const auto& p : produtos) {
        // One flag for both criteria, so a product that matches by barcode and by name is added
        // once. Names are compared exactly: "CAFE ESPECIAL" is found only if the request carries
        // the name already normalised.
        bool casa = false;
        for (const auto& e : r.eancodes()) casa = casa || e == p.codigobarra();
        for (const auto& n : r.names()) casa = casa || n == p.nome();
        if (casa) *out.add_produtolist() = p;
      }
      return out;
    };
    return c;
  }
};

// A note store with record locks, which the key locks take.
std::shared_ptr<dao::Crud> NotasComTravas() {
  // An in-memory database exists just for its connection, so nothing is left on disk or shared
  // between calls; value() aborts the test if it cannot be opened.
  return dao::sqlitejson::NewSQLDataBase(db::Sqlite::Open(":memory:").value(), kColecaoNfce,
                                         Nfe::default_instance());
}

::produto::Produto Produto(std::string id, std::string nome, std::string ean) {
  ::produto::Produto p;
  p.set_id(std::move(id));
  p.set_nome(std::move(nome));
  p.set_codigobarra(std::move(ean));
  return p;
}

// The shop the imported notes sell in: cash as its payment method, one product.
void ComDinheiroECafe(VendasEmMemoria& mem) {
  ::PaymentMethod::PaymentMethod dinheiro;
  // The id fp1 is what the finished sale must carry as its payment method, found through the type
  // DINHEIRO and not through the note's code.
  dinheiro.set_id("fp1");
  dinheiro.set_nome("Dinheiro");
  dinheiro.set_tipo_pagamento("DINHEIRO");
  mem.formas = {dinheiro};
  // Without a barcode this product can be matched by its name alone, which is how the "SEM GTIN"
  // line of Nota reaches it.
  mem.produtos = {Produto("p1", "CAFE", "")};
}

// The payments of the note against its total: cash gives the change, any
// other excess or a shortfall refuses the sale; codes without a method name
// the code's description.
TEST(VendasDeNfceImportadas, PaymentsAgainstTheTotal) {
  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, double>> pagamentos;
    std::string erro;  // empty: built
    // Net amount expected for the first payment. With card 40.00 and cash 5.00 the payments add to
    // 45.00, so 2.70 is change: the cash nets 2.30 and the card, listed first, keeps 40.00.
    double liquidoDoPrimeiro = 0;
  } casos[] = {
      {"cash above the total gives change", {{"01", 50.00}}, "", 42.30},
      {"card exactly the total", {{"03", 42.30}}, "", 42.30},
      {"card above the total", {{"03", 50.00}}, "passam do total da nota sem troco em dinheiro"},
      {"excess above the cash payment",
       {{"01", 5.00}, {"03", 45.00}},
       "passam do total da nota sem troco em dinheiro"},
      {"cash and card, change from cash", {{"03", 40.00}, {"01", 5.00}}, "", 40.00},
      {"a cent short",
       {{"01", 42.29}},
       "Os pagamentos da NFC-e nº 42 não cobrem o total dos itens"},
      {"others have no method",
       {{"99", 42.30}},
       "Nenhuma forma de pagamento disponível na venda é do tipo Outros, usado na NFC-e nº 42. "
       "Cadastre uma em Formas de Pagamento"},
      {"cashback has no method", {{"19", 42.30}}, "do tipo CashBack Carteira Digital"},
      {"code outside the table", {{"90", 42.30}}, "do tipo Sem Pagamento"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto v = MontaVenda(Nota("n1", 42.30, c.pagamentos), Formas(), kTodos);
    // The text is matched as a part of the message, so a case may quote just the words that set it
    // apart; a refused note has no sale to inspect, hence the continue.
    if (!c.erro.empty()) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_TRUE(absl::StrContains(v.status().message(), c.erro)) << v.status();
      continue;
    }
    ASSERT_TRUE(v.ok()) << v.status();
    EXPECT_DOUBLE_EQ(v->valortotal(), 42.30);
    ASSERT_EQ(v->pagamentos_size(), static_cast<int>(c.pagamentos.size()));
    // The paid amount stays as tendered while the net one loses the change: cash of 50.00 for
    // 42.30 is stored as paid 50.00 and net 42.30, with 7.70 given back.
    EXPECT_DOUBLE_EQ(v->pagamentos(0).valorpago(), c.pagamentos[0].second);
    // Summed in floating point, where 40.00 and 2.30 need not add to exactly 42.30, so the
    // comparison below allows a tiny tolerance.
    double liquido = 0;
    for (const auto& p : v->pagamentos()) liquido += p.valorliquido();
    EXPECT_NEAR(liquido, 42.30, 1e-9) << "the net payments are the total";
    EXPECT_DOUBLE_EQ(v->pagamentos(0).valorliquido(), c.liquidoDoPrimeiro);
    EXPECT_EQ(v->pagamentos(0).situacao(), "LANCADO");
    EXPECT_EQ(v->pagamentos(0).numeroparcelas(), 1);
  }
}

// The document's header and lines: origin, situation, dates, customer only
// when named, surcharge and discount in the line's total.
TEST(VendasDeNfceImportadas, DocumentAndLines) {
  // The payment is 9.50 and not 10.00 because the line ends at 10.00 + 1.00 + 0.50 - 2.00 = 9.50;
  // paying any less would be refused as not covering the items.
  Nfe n = Nota("n1", 10.00, {{"01", 9.50}});
  auto* i = n.mutable_produtos(0);
  i->set_valor_outras_despesas(1.00);
  i->set_valor_frete(0.50);
  i->set_desconto_rateado(2.00);
  auto v = MontaVenda(n, Formas(), kTodos);
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_EQ(v->origem(), "NFCE");
  EXPECT_EQ(v->origemid(), "n1");
  EXPECT_EQ(v->situacao(), "PENDENTE");
  EXPECT_EQ(v->datahorafechamento().seconds(), 1797000000);
  EXPECT_FALSE(v->has_pessoa()) << "a note without recipient has no customer";
  ASSERT_EQ(v->produtos_size(), 1);
  EXPECT_EQ(v->produtos(0).produtoid(), "p1");
  // Other expenses and freight are joined in one surcharge, 1.00 + 0.50; the discount of 2.00 is
  // not netted from it and shows in the line's total.
  EXPECT_DOUBLE_EQ(v->produtos(0).acrescimovalor(), 1.50);
  EXPECT_DOUBLE_EQ(v->produtos(0).valortotal(), 9.50);
  EXPECT_DOUBLE_EQ(v->valortotalproduto(), 9.50);
  EXPECT_DOUBLE_EQ(v->valorsubtotal(), 9.50);

  // The same note with a recipient added, so the customer is the one thing that differs from the
  // sale above.
  n.mutable_pessoa()->set_cpfcnpj("12345678909");
  n.mutable_pessoa()->set_nome("ANA");
  v = MontaVenda(n, Formas(), kTodos);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->pessoa().cpfcnpj(), "12345678909");

  // An empty id is how a finder says that no product matches; MontaVenda turns it into a refusal
  // naming the item and the note.
  auto sem = MontaVenda(n, Formas(), [](const ::nfe::ItemModel&) { return std::string(); });
  EXPECT_EQ(sem.status().message(), "O produto CAFE da NFC-e nº 42 não foi encontrado no cadastro");
}

// Items find their product by barcode first, by normalised name when the
// item has no GTIN; of two products with one barcode the first wins.
TEST(VendasDeNfceImportadas, ProductsByBarcodeThenName) {
  VendasEmMemoria mem;
  // pe and pe2 share a barcode to test precedence; pn has none, so it can be reached by name
  // alone.
  mem.produtos = {Produto("pe", "OUTRO NOME", "7891234567895"),
                  Produto("pe2", "SEGUNDO", "7891234567895"), Produto("pn", "CAFE ESPECIAL", "")};
  // The test calls just the product look-up, so the synchronisation and lock functions are left
  // null.
  VendasDeNfce vendas(mem.Clientes(), nullptr, nullptr, {});
  // Nota already adds a CAFE line at index 0, so the three items added next are indexes 1 to 3.
  Nfe n = Nota("n1", 10, {});
  *n.add_produtos() = Item("qualquer", "7891234567895", 5);
  *n.add_produtos() = Item("Café  especial", "SEM GTIN", 5);
  *n.add_produtos() = Item("DESCONHECIDO", "", 5);
  auto acha = vendas.ProdutosDosItens(Org(), {n});
  ASSERT_TRUE(acha.ok()) << acha.status();
  // The item is called "qualquer" and the product "OUTRO NOME": the barcode settles the match
  // whatever the names say.
  EXPECT_EQ((*acha)(n.produtos(1)), "pe");
  EXPECT_EQ((*acha)(n.produtos(2)), "pn");
  // An unknown item gives an empty id and not an error here; the refusal comes later, when the
  // sale is built.
  EXPECT_EQ((*acha)(n.produtos(3)), "");
  // Two requests serve the whole note, one by barcode and one by name, instead of one for each
  // item. In both the limit is twice the number of keys asked: 1 barcode gives 2, 4 names give 8.
  ASSERT_EQ(mem.buscas.size(), 2u);
  EXPECT_EQ(mem.buscas[0].eancodes_size(), 1);
  EXPECT_EQ(mem.buscas[0].filter().limit(), 2);
  EXPECT_TRUE(mem.buscas[0].ignoresituacaopadrao());
  EXPECT_EQ(mem.buscas[1].names_size(), 4);
  EXPECT_EQ(mem.buscas[1].filter().limit(), 8);
}

// One note makes one sale, effectuated and linked once, however often or
// however many at once it is imported; a stage left undone is resumed.
TEST(VendasDeNfceImportadas, OneSalePerNoteAgainAndAtOnce) {
  VendasEmMemoria mem;
  ComDinheiroECafe(mem);
  // Counts the notes handed to the synchronisation function, which takes the same mutex as the
  // sales because the import threads call it too.
  int sincronizadas = 0;
  // One set of locks and one store serve all the threads; the lock function holds both by shared
  // pointer, so they live as long as the service that uses it.
  auto travas = std::make_shared<TravasDeChave>();
  auto notas = NotasComTravas();
  VendasDeNfce vendas(
      mem.Clientes(),
      [&](const Context&, const std::vector<Nfe*>& notas) {
        std::lock_guard l(mem.mu);
        sincronizadas += static_cast<int>(notas.size());
        return absl::OkStatus();
      },
      [travas, notas](const Context& ctx, std::string_view chave,
                      const std::function<absl::Status()>& f) {
        return travas->Sob(ctx, notas.get(), chave, f);
      },
      models::TokenInterno("t"));
  // Paid with 50.00 for 42.30, so the stored sale also shows that the change was taken off on the
  // full path.
  Nfe paga = Nota("n1", 42.30, {{"01", 50.00}});
  Nfe cancelada = Nota("n2", 10, {{"01", 10}});
  cancelada.set_situacao("CANCELADA");
  Nfe nfe = Nota("n3", 10, {{"01", 10}});
  nfe.set_tipo("nfe");
  // Even where the list answers sales of other notes, each note keeps its own.
  mem.ignoraOrigem = true;

  ASSERT_TRUE(vendas.GeraVendas(Org(), {cancelada, nfe}).ok());
  // Neither counter can be negative, so a sum of zero proves that both are zero.
  EXPECT_EQ(mem.listas + sincronizadas, 0) << "nothing to sell, nothing called";

  // The first call sells n1 and skips the two notes beside it; the second repeats n1 and must find
  // the sale already there.
  ASSERT_TRUE(vendas.GeraVendas(Org(), {paga, cancelada, nfe}).ok());
  ASSERT_TRUE(vendas.GeraVendas(Org(), {paga}).ok());
  // Six imports of n4, each with its own copy of the note. The first to hold the key's lock
  // creates the sale and the others find it; without the lock, several could look up before any of
  // them created.
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&] {
      EXPECT_TRUE(vendas.GeraVendas(Org(), {Nota("n4", 10, {{"01", 10}})}).ok());
    });
  // Joined before the checks, which read the sales and counters without the mutex.
  for (auto& t : ts) t.join();

  // One sale for n1 and one for n4, so each stage ran twice although eight calls carried those
  // notes.
  ASSERT_EQ(mem.vendas.size(), 2u);
  EXPECT_EQ(mem.criadas, 2);
  EXPECT_EQ(mem.efetivadas, 2);
  EXPECT_EQ(mem.vinculadas, 2);
  const auto& v = mem.vendas[0];
  EXPECT_EQ(v.origemid(), "n1");
  EXPECT_EQ(v.nfceid(), "n1");
  EXPECT_EQ(v.situacao(), "FECHADO");
  EXPECT_DOUBLE_EQ(v.pagamentos(0).valorliquido(), 42.30);
  EXPECT_EQ(v.pagamentos(0).formapagamentoid(), "fp1");

  // A sale stored but not linked (a run stopped there) is only linked.
  mem.vendas[0].clear_nfceid();
  // The sale is found, already FECHADO but without its link, so just the linking count moves, from
  // 2 to 3.
  ASSERT_TRUE(vendas.GeraVendas(Org(), {paga}).ok());
  EXPECT_EQ(mem.criadas, 2);
  EXPECT_EQ(mem.efetivadas, 2);
  EXPECT_EQ(mem.vinculadas, 3);
}

// A writer that held no lock stored the note's sale between this import's
// look-up and its create: the sales' key refuses the second sale, and the
// import completes the first as if it had found it. Any other outcome of
// the key's refusal is the sales service's failure, worded for the note.
TEST(VendasDeNfceImportadas, TheSaleTheKeyKeepsIsTheOneCompleted) {
  struct Caso {
    std::string nome;
    std::string situacaoDaPrimeira;  // empty: none stored after the look-up
    // The calls this import must still make for itself, not the state of the sale, which ends
    // closed and linked in both successful cases.
    int efetivadas, vinculadas;
    std::string erro;
  } casos[] = {
      {"completed by the other writer", "FECHADO", 0, 0, ""},
      {"left pending by the other writer", "PENDENTE", 1, 1, ""},
      {"refused with no sale to find", "", 0, 0,
       "falha ao gerar a venda da NFC-e nº 42: registro já cadastrado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    VendasEmMemoria mem;
    ComDinheiroECafe(mem);
    mem.chaveUnica = true;
    const Nfe nota = Nota("n1", 10, {{"01", 10}});
    ::pedido::Pedido primeira;
    // An id that the in-memory service would not generate, so the check at the end tells the other
    // writer's sale from one made by this import.
    primeira.set_id("v-outro");
    primeira.set_origem("NFCE");
    primeira.set_origemid("n1");
    primeira.set_situacao(c.situacaoDaPrimeira);
    // A closed sale is also linked and leaves nothing to do, 0 and 0; a pending one lacks both
    // stages, 1 and 1.
    if (c.situacaoDaPrimeira == "FECHADO") primeira.set_nfceid("n1");
    if (c.situacaoDaPrimeira.empty()) {
      // The key refuses a sale that the look-up never finds.
      mem.recusaCriacao = absl::AlreadyExistsError("registro já cadastrado");
    } else {
      // Appears right after the first look-up, so the creation meets the unique key and a second
      // look-up can find the sale.
      mem.gravadaDepoisDaBusca = primeira;
    }
    // The lock function is null, so the import runs with no key lock and the unique key is the one
    // barrier to a second sale.
    VendasDeNfce vendas(mem.Clientes(),
                        [](const Context&, const std::vector<Nfe*>&) { return absl::OkStatus(); },
                        nullptr, {});
    const absl::Status st = vendas.GeraVendas(Org(), {nota});
    if (!c.erro.empty()) {
      // With no sale to fall back on, the already-exists code is not passed on: the caller gets an
      // internal error carrying the service's text.
      EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
      EXPECT_EQ(st.message(), c.erro);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st;
    ASSERT_EQ(mem.vendas.size(), 1u);
    EXPECT_EQ(mem.vendas[0].id(), "v-outro");
    EXPECT_EQ(mem.vendas[0].situacao(), "FECHADO");
    EXPECT_EQ(mem.vendas[0].nfceid(), "n1");
    // Zero even on success, since the one stored sale was placed by the other writer and the
    // creation was refused before being counted.
    EXPECT_EQ(mem.criadas, 0);
    EXPECT_EQ(mem.efetivadas, c.efetivadas);
    EXPECT_EQ(mem.vinculadas, c.vinculadas);
  }
}

// The sales service's refusals worded for the note; a missing neighbour is
// a failed precondition before any call.
TEST(VendasDeNfceImportadas, FailuresOfTheSalesService) {
  struct Caso {
    std::string nome;
    absl::Status erro;
    absl::StatusCode codigo;
    std::string texto;
  } casos[] = {
      {"permission", absl::PermissionDeniedError("sem acesso"), absl::StatusCode::kPermissionDenied,
       "sem acesso"},
      {"business rule", grpcutil::ErrorFailedPrecondition("caixa fechado"),
       absl::StatusCode::kInvalidArgument, "A venda da NFC-e nº 42 não foi gerada: caixa fechado"},
      {"other", absl::UnavailableError("fora"), absl::StatusCode::kInternal,
       "falha ao gerar a venda da NFC-e nº 42: fora"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    VendasEmMemoria mem;
    ComDinheiroECafe(mem);
    // The same stage fails in each case, so the differences come from the kind of error: a
    // permission error passes with its own code and text, a business rule becomes an invalid
    // argument, and the rest become internal errors.
    mem.recusaCriacao = c.erro;
    VendasDeNfce vendas(mem.Clientes(),
                        [](const Context&, const std::vector<Nfe*>&) { return absl::OkStatus(); },
                        nullptr, {});
    const absl::Status st = vendas.GeraVendas(Org(), {Nota("n1", 10, {{"01", 10}})});
    EXPECT_EQ(st.code(), c.codigo);
    EXPECT_EQ(st.message(), c.texto);
  }

  VendasEmMemoria mem;
  // A copy of the clients with one function emptied; mem still stands behind the others, so a
  // sales look-up made before the check would show in listas.
  ClientesDaVenda semFormas = mem.Clientes();
  semFormas.listaFormas = nullptr;
  VendasDeNfce vendas(semFormas,
                      [](const Context&, const std::vector<Nfe*>&) { return absl::OkStatus(); },
                      nullptr, {});
  const absl::Status st = vendas.GeraVendas(Org(), {Nota("n1", 10, {{"01", 10}})});
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), "serviço de formas de pagamento não iniciado");
  EXPECT_EQ(mem.listas, 0);
  // The clients are complete here and it is the synchronisation function that is null; Disponivel
  // reports it without a note having to be imported.
  VendasDeNfce semProdutos(mem.Clientes(), nullptr, nullptr, {});
  EXPECT_EQ(semProdutos.Disponivel().code(), absl::StatusCode::kFailedPrecondition);
}

// The recipients as registry people: one per CPF/CNPJ (an empty one too),
// tagged by the note's kind, the first address and the contact rule.
TEST(ImportacaoXmlNotas, PeopleOfTheRecipients) {
  // Four notes give three people: the first two share a CPF, the third has no recipient and the
  // fourth is a supplier.
  std::vector<Nfe> notas(4);
  notas[0].set_tipo("nfce");
  notas[0].mutable_pessoa()->set_cpfcnpj("12345678909");
  notas[0].mutable_pessoa()->set_nome("ANA");
  notas[0].mutable_pessoa()->set_endcidade("CAMPINAS");
  notas[0].mutable_pessoa()->set_email("ana@exemplo.com");
  // The same person with another city and e-mail and, for the first time, an IE, to see which
  // fields a repeated recipient may change.
  notas[1] = notas[0];
  notas[1].mutable_pessoa()->set_endcidade("SANTOS");
  notas[1].mutable_pessoa()->set_email("outro@exemplo.com");
  notas[1].mutable_pessoa()->set_ie("123");
  notas[2].set_tipo("nfce");  // no recipient
  notas[3].set_tipo("nfeentrada");
  notas[3].mutable_pessoa()->set_cpfcnpj("11222333000181");
  notas[3].mutable_pessoa()->set_telefone("1133334444");
  const auto pessoas = PessoasDasNotas(notas);
  ASSERT_EQ(pessoas.size(), 3u);
  // People come in the order in which their document first appears, which the indexes below rely
  // on.
  const auto& ana = pessoas[0];
  EXPECT_EQ(ana.cpf_cnpj(), "12345678909");
  ASSERT_EQ(ana.address_size(), 1);
  EXPECT_EQ(ana.address(0).city(), "CAMPINAS") << "the first address stays";
  ASSERT_EQ(ana.contacts_size(), 1) << "a second e-mail does not add a contact";
  // The first note had no IE, so the later one fills it; an empty field is completed while the
  // address already taken stays.
  EXPECT_EQ(ana.ident(), "123");
  ASSERT_EQ(ana.tags_size(), 1);
  EXPECT_EQ(ana.tags(0).value(), "customer");
  EXPECT_EQ(pessoas[1].cpf_cnpj(), "");
  // The tag follows the kind of the note: nfeentrada gives a vendor, nfce a customer.
  EXPECT_EQ(pessoas[2].tags(0).value(), "vendor");
  EXPECT_EQ(pessoas[2].contacts(0).phone(), "1133334444");
}

// An incoming-note ZIP counts what the incoming import took and refused.
TEST(ImportacaoXmlNotas, IncomingNoteZipCountsImportedAndRefused) {
  struct Caso {
    std::string nome;
    std::vector<std::string> entradas;
    absl::StatusCode codigo;
    // Compared as a prefix, so the message may go on after the counts; detalhes, when given, must
    // match in full.
    std::string texto;
    std::vector<std::string> detalhes;
  } casos[] = {
      {"one of each",
       {"<infNFe>ok</infNFe>", "<infNFe>recusa</infNFe>", "texto"},
       absl::StatusCode::kInvalidArgument,
       "1 nota(s) importada(s) e 1 recusada(s)",
       {"nota de outro destinatário"}},
      {"all taken", {"<infNFe>ok</infNFe>", "<infNFe>ok2</infNFe>"}, absl::StatusCode::kOk, "", {}},
      {"no note inside",
       {"texto"},
       absl::StatusCode::kInvalidArgument,
       "O arquivo ZIP não tem nenhum XML de NF-e.",
       {}},
      {"a failure that is not a refusal",
       {"<infNFe>falha</infNFe>", "<infNFe>ok</infNFe>"},
       absl::StatusCode::kUnavailable,
       "banco fora",
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The ZIP is built in memory with entries 0.xml, 1.xml and so on. Even the plain text gets the
    // .xml ending, so it is its content that keeps it out of both counts.
    file::ZipFile z;
    for (size_t i = 0; i < c.entradas.size(); ++i)
      ASSERT_TRUE(z.AddFile(std::to_string(i) + ".xml", c.entradas[i]).ok());
    auto zip = z.Close();
    ASSERT_TRUE(zip.ok());
    CadastrosDaImportacao cad;
    // The content picks the outcome: "recusa" is a refusal with a detail, counted while the import
    // goes on; "falha" is a plain error that becomes the result of the whole ZIP; the rest are
    // taken.
    cad.importaEntrada = [](const Context&, std::string_view xml) -> absl::StatusOr<Nfe> {
      if (xml.find("recusa") != std::string_view::npos)
        return grpcutil::ErrorInvalidArgument("nota de outro destinatário");
      if (xml.find("falha") != std::string_view::npos) return absl::UnavailableError("banco fora");
      return Nfe();
    };
    // Just the incoming-note function is supplied, so this path has to work without the other
    // collaborators.
    ImportacaoDeNotas imp(::nfe::TIPO_NFE_ENTRADA, {}, nullptr, nullptr, cad);
    // The import receives the ZIP as Base64 text, not as raw bytes.
    const absl::Status st = imp.ImportaZipEntrada(Org(), file::EncodeBase64(*zip));
    EXPECT_EQ(st.code(), c.codigo);
    if (c.codigo != absl::StatusCode::kOk) {
      EXPECT_TRUE(absl::StartsWith(st.message(), c.texto)) << st;
    }
    std::vector<std::string> detalhes;
    // The refusal reasons travel as error details beside the counted message, so the user can be
    // told why a note was left out.
    for (const auto& d : grpcutil::ErrorDetails(st)) detalhes.push_back(d.reason());
    if (!c.detalhes.empty()) EXPECT_EQ(detalhes, c.detalhes);
  }
}

}  // namespace
}  // namespace dv::nfe::vendas_teste
