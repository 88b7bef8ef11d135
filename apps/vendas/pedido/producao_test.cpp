/*
 * Checks printer routing on plain values, then runs the production operations through a fixture
 * whose documents live in a test store and whose catalogues are in-memory clients. The fixture
 * keeps shared pointers to those clients, so a test fills them after the service is built and the
 * service sees the change. Documents are written and read back directly from the store, which
 * shows what an operation really saved and not just what it answered. The last tests cover quick
 * products and serial number replacement with the same helpers.
 */
#include "apps/vendas/pedido/producao.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/vendas/pedido/quick_produtos.h"
#include "apps/vendas/pedido/serial_numero.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/travas.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using testing::Ctx;

// A catalogue of products kept in memory; lists by ids.
struct CatalogoEmMemoria : ProductClient {
  std::map<std::string, ::produto::Produto> produtos;
  // Counts the List calls, so that a test can tell one catalogue read from two.
  std::atomic<int> listas{0};
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& req) override {
    ++listas;
    ::produto::ListProdutoResponse r;
    for (const auto& id : req.ids()) {
      // An unknown id is left out of the answer without an error, which is how a line whose
      // product is gone from the catalogue is simulated.
      if (auto it = produtos.find(id); it != produtos.end()) *r.add_produtolist() = it->second;
    }
    return r;
  }
  // This method and the next are here because the interface asks for them; they answer an empty
  // success.
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

// Returns the whole list, inactive printers included, so the filtering is left to EnviarProducao.
struct ImpressorasEmMemoria : ImpressorasClient {
  std::vector<::impressora::Impressora> lista;
  absl::StatusOr<std::vector<::impressora::Impressora>> List(const Context&) override {
    return lista;
  }
};

// Answers only the categories asked for, in the order of its own list; unknown ids are silently
// missing.
struct CategoriasEmMemoria : CategoriasClient {
  std::vector<::Categoria> lista;
  absl::StatusOr<std::vector<::Categoria>> List(const Context&,
                                                const std::vector<std::string>& ids) override {
    std::vector<::Categoria> out;
    for (const auto& c : lista) {
      if (std::find(ids.begin(), ids.end(), c.id()) != ids.end()) out.push_back(c);
    }
    return out;
  }
};

// Builds a message from its JSON form. A text that does not parse, which includes an unknown field
// name, is reported as a failure together with the text.
template <class T>
T De(const std::string& json) {
  T m;
  auto st = google::protobuf::util::JsonStringToMessage(json, &m);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(st.ok()) << st.ToString() << " em " << json;
  return m;
}

// GoogleTest builds a new fixture for each test, so the catalogues start empty and the service is
// new every time.
class Producao : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    // A fatal failure here keeps the test body from running with a null service.
    ASSERT_TRUE(server.ok()) << server.status();
    catalogo_ = std::make_shared<CatalogoEmMemoria>();
    // The catalogue must exist before this line, as the service receives the pointer here and the
    // tests later fill the same object.
    s_ = Service::New({.PedidoServer = server->shared(), .productClient = catalogo_});
    impressoras_ = std::make_shared<ImpressorasEmMemoria>();
    categorias_ = std::make_shared<CategoriasEmMemoria>();
    clientes_ = {impressoras_, categorias_};
  }

  void Grava(const std::string& json) {
    auto st = banco_.store->Create(Ctx(), testing::Doc(json));
    // A failed ASSERT leaves only this helper; the test goes on and is still reported as failed.
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = banco_.store->Get(Ctx(), id);
    ::pedido::Pedido d;
    // A failed read or an absent document both give an empty message.
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  void Produto(const std::string& json) {
    auto p = De<::produto::Produto>(json);
    catalogo_->produtos[p.id()] = p;
  }
  absl::StatusOr<::pedido::EnviarProducaoResponse> Envia(const std::string& json) {
    return EnviarProducao(*s_, clientes_, Ctx(), De<::pedido::EnviarProducaoRequest>(json));
  }
  // printer id → item ids of its job.
  static std::map<std::string, std::string> Jobs(const ::pedido::EnviarProducaoResponse& r) {
    std::map<std::string, std::string> out;
    for (const auto& j : r.jobs()) {
      // Item ids are joined in ticket order with a comma after each, so a job with l1 and l5 reads
      // "l1,l5,". One comparison then checks the printer, the lines and their order.
      for (const auto& i : j.itens()) out[j.impressora().id()] += i.itemid() + ",";
    }
    return out;
  }

  // Declared first and therefore destroyed last, after the service that was built on its store.
  testing::BancoDePedidos banco_{"vendas_producao"};
  std::shared_ptr<CatalogoEmMemoria> catalogo_;
  std::shared_ptr<ImpressorasEmMemoria> impressoras_;
  std::shared_ptr<CategoriasEmMemoria> categorias_;
  ClientesDaProducao clientes_;
  std::shared_ptr<Service> s_;
};

::impressora::Impressora Impressora(const std::string& id, const std::string& grupo,
                                    const std::string& setor = "", bool ativo = true) {
  ::impressora::Impressora i;
  i.set_id(id);
  i.set_nome("Impressora " + id);
  i.set_grupo(grupo);
  // An empty sector makes the printer serve its group as the fallback for any sector.
  i.set_setorid(setor);
  i.set_ativo(ativo);
  return i;
}

TEST(ProducaoRotas, PrinterRouting) {
  // Stands for the list after inactive printers are removed. The id "inativa" used below is
  // therefore simply absent, which is how ResolveImpressora meets an inactive printer.
  const std::vector<::impressora::Impressora> ativas = {
      Impressora("cozinha-s1", "cozinha", "S1"), Impressora("cozinha", "cozinha"),
      Impressora("bar", "bar"), Impressora("so-s1", "doces", "S1")};
  ::Categoria categoria;
  // This category leads to a printer through its group, while the next one has no group and leads
  // there only through its printer id.
  categoria.set_grupoproducao("bar");
  categoria.set_impressoraid("bar");
  ::Categoria soImpressora;
  soImpressora.set_impressoraid("cozinha");
  struct Caso {
    std::string produto;
    // Null means that the product has no known category.
    const ::Categoria* categoria;
    std::string setor;
    std::string esperado;  // empty: none
  };
  // In the second case "inativa" is not found, so the group decides: "COZINHA" matches "cozinha"
  // whatever the case, and S1 selects cozinha-s1. With S2 that printer is passed over and the
  // sectorless cozinha is returned.
  const std::vector<Caso> casos = {
      {R"({"impressoraId":"bar","grupoProducao":"cozinha"})", nullptr, "S1", "bar"},
      // An inactive own printer: the group, then the category's printer.
      {R"({"impressoraId":"inativa","grupoProducao":"COZINHA"})", nullptr, "S1", "cozinha-s1"},
      {R"({"impressoraId":"inativa","grupoProducao":"cozinha"})", nullptr, "S2", "cozinha"},
      {R"({"impressoraId":"inativa","grupoProducao":"cozinha"})", nullptr, "", "cozinha"},
      {R"({"impressoraId":"inativa"})", &soImpressora, "", "cozinha"},
      {R"({})", &categoria, "", "bar"},
      // A group bound only to a sector serves only that sector.
      {R"({"grupoProducao":"doces"})", nullptr, "S1", "so-s1"},
      {R"({"grupoProducao":"doces"})", nullptr, "", ""},
      {R"({})", nullptr, "", ""},
  };
  for (const auto& c : casos) {
    // Adds the product and the sector to a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.produto + " setor " + c.setor);
    const auto* i =
        ResolveImpressora(De<::produto::Produto>(c.produto), c.categoria, c.setor, ativas);
    // A null result is turned into the empty string, which is how the table writes "none".
    EXPECT_EQ(i ? i->id() : "", c.esperado);
  }
  EXPECT_EQ(ConsumptionDisplay(testing::Doc(R"({"consumptionControl":{"number":12}})")), "12");
  EXPECT_EQ(ConsumptionDisplay(
                testing::Doc(R"({"consumptionControl":{"number":12,"displayName":"Mesa 12"}})")),
            "Mesa 12");
  // A document without consumption control shows nothing, not the default number 0.
  EXPECT_EQ(ConsumptionDisplay(::pedido::Pedido()), "");
}

TEST_F(Producao, SendOncePerPrinterThenConfirmAndDeliver) {
  impressoras_->lista = {Impressora("cozinha", "cozinha"), Impressora("bar", "bar"),
                         Impressora("parada", "bar", "", false)};
  // The product suco names no group of its own, so it reaches the bar only through this category.
  categorias_->lista = {De<::Categoria>(R"({"id":"c-bebida","grupoProducao":"bar"})")};
  Produto(R"({"id":"prato","grupoProducao":"cozinha"})");
  Produto(R"({"id":"suco","categoriaId":"c-bebida"})");
  Produto(R"({"id":"agua","naoImprimirProducao":true,"grupoProducao":"bar"})");
  // The lines cover the outcomes of a send: l1 and l5 share a printer, l2 is routed by its
  // category, l3 is excluded by its product and l4 has a product the catalogue does not know.
  Grava(R"({"id":"m1","consumptionControl":{"number":7,"sector":"S1"},"produtos":[)"
        R"({"id":"l1","produtoId":"prato","nome":"PF","quantidade":2,"un":"UN","obs":"sem sal"},)"
        R"({"id":"l2","produtoId":"suco","nome":"Suco","quantidade":1,"un":"UN"},)"
        R"({"id":"l3","produtoId":"agua","nome":"Água","quantidade":1,"un":"UN"},)"
        R"({"id":"l4","produtoId":"sumiu","nome":"?","quantidade":1,"un":"UN"},)"
        R"({"id":"l5","produtoId":"prato","nome":"PF","quantidade":1,"un":"UN"}]})");

  auto r = Envia(R"({"pedidoId":"m1"})");
  ASSERT_TRUE(r.ok()) << r.status();
  // Five lines give two jobs. Both dishes go to one kitchen ticket in document order, and l3 and
  // l4 appear in none.
  EXPECT_EQ(Jobs(*r), (std::map<std::string, std::string>{{"bar", "l2,"}, {"cozinha", "l1,l5,"}}));
  for (const auto& j : r->jobs()) {
    EXPECT_EQ(j.mesacartao(), "7");
    EXPECT_EQ(j.setor(), "S1");
    // The ticket carries the current time, so only the length of the format can be compared.
    EXPECT_EQ(j.datahora().size(), std::string("16/12/2025 13:05").size()) << j.datahora();
    if (j.impressora().id() == "cozinha") {
      EXPECT_EQ(j.impressora().nome(), "Impressora cozinha");
      EXPECT_EQ(j.itens(0).obs(), "sem sal");
      EXPECT_EQ(j.itens(0).quantidade(), 2);
    }
  }
  ::pedido::Pedido doc = Le("m1");
  EXPECT_TRUE(doc.produtos(0).producao().enviado());
  EXPECT_EQ(doc.produtos(0).producao().impressoraid(), "cozinha");
  EXPECT_TRUE(doc.produtos(0).producao().has_datahoraenvio());
  EXPECT_FALSE(doc.produtos(2).has_producao()) << "excluded from production";
  EXPECT_FALSE(doc.produtos(3).has_producao()) << "not in the catalogue";

  // A second send finds nothing to do and stores nothing.
  const int versao = doc.fields().version();
  // Lines l3 and l4 are still unsent, so this call does read the catalogues. Neither gets a
  // printer, no job is created and the function returns before saving.
  auto de_novo = Envia(R"({"pedidoId":"m1"})");
  ASSERT_TRUE(de_novo.ok());
  EXPECT_EQ(de_novo->jobs_size(), 0);
  EXPECT_EQ(Le("m1").fields().version(), versao);

  // Print results: a line never sent is left alone; a failure keeps an
  // earlier print time.
  ASSERT_TRUE(ConfirmarImpressaoProducao(
                  *s_, Ctx(),
                  De<::pedido::ConfirmarImpressaoProducaoRequest>(
                      R"({"pedidoId":"m1","itens":[{"itemId":"l1","impresso":true},)"
                      R"({"itemId":"l3","impresso":true},{"itemId":"l2","erro":"x"},)"
                      R"({"itemId":"l2","impresso":true}]})"))
                  .ok());
  doc = Le("m1");
  EXPECT_TRUE(doc.produtos(0).producao().impresso());
  EXPECT_TRUE(doc.produtos(0).producao().has_datahoraimpressao());
  // The request first reports an error for l2 and then a print; only the second entry is applied.
  EXPECT_TRUE(doc.produtos(1).producao().impresso()) << "the later item of an id wins";
  EXPECT_FALSE(doc.produtos(2).has_producao());
  // A copy and not a reference, because doc is replaced by the next read.
  const auto impressoEm = doc.produtos(0).producao().datahoraimpressao();
  ASSERT_TRUE(ConfirmarImpressaoProducao(*s_, Ctx(),
                                         De<::pedido::ConfirmarImpressaoProducaoRequest>(
                                             R"({"pedidoId":"m1","itens":[{"itemId":"l1",)"
                                             R"("erro":"sem papel"}]})"))
                  .ok());
  doc = Le("m1");
  // The failed report withdraws the printed flag and stores its text, while the time of the
  // earlier print stays.
  EXPECT_FALSE(doc.produtos(0).producao().impresso());
  EXPECT_EQ(doc.produtos(0).producao().erroimpressao(), "sem papel");
  EXPECT_EQ(doc.produtos(0).producao().datahoraimpressao().seconds(), impressoEm.seconds());

  // Reprinting the listed line resets its print result.
  auto reimpressa = Envia(R"({"pedidoId":"m1","reimprimir":true,"itemIds":["l1"]})");
  ASSERT_TRUE(reimpressa.ok());
  // Only l1 is printed again although l2 and l5 were sent too, because the item list still limits
  // a reprint.
  EXPECT_EQ(Jobs(*reimpressa), (std::map<std::string, std::string>{{"cozinha", "l1,"}}));
  doc = Le("m1");
  EXPECT_EQ(doc.produtos(0).producao().erroimpressao(), "");
  EXPECT_FALSE(doc.produtos(0).producao().has_datahoraimpressao());

  // Delivery is set and cleared, a line without production state included.
  auto entrega = [&](const std::string& json) {
    return MarcarItemEntregue(*s_, Ctx(), De<::pedido::MarcarItemEntregueRequest>(json));
  };
  ASSERT_TRUE(entrega(R"({"pedidoId":"m1","itemIds":["l1","l3"],"entregue":true})").ok());
  doc = Le("m1");
  EXPECT_TRUE(doc.produtos(0).producao().entregue());
  // Line l3 never had a ticket, so its production state is created by the delivery itself.
  EXPECT_TRUE(doc.produtos(2).producao().has_datahoraentrega());
  EXPECT_TRUE(doc.produtos(0).producao().enviado()) << "delivery leaves the print state";
  // The request leaves out entregue, which then has its default of false and so undoes the
  // delivery.
  ASSERT_TRUE(entrega(R"({"pedidoId":"m1","itemIds":["l1"]})").ok());
  doc = Le("m1");
  EXPECT_FALSE(doc.produtos(0).producao().entregue());
  EXPECT_FALSE(doc.produtos(0).producao().has_datahoraentrega());
}

TEST_F(Producao, Refusals) {
  struct Caso {
    absl::Status st;
    absl::StatusCode code;
    std::string texto;
  };
  auto envia = Envia("{}").status();
  auto confirma = ConfirmarImpressaoProducao(*s_, Ctx(), {}).status();
  auto entrega = MarcarItemEntregue(*s_, Ctx(), {}).status();
  // The document "x" does not exist, but the missing item list is refused before any read, so the
  // answer is not "not found".
  auto semItens =
      MarcarItemEntregue(*s_, Ctx(), De<::pedido::MarcarItemEntregueRequest>(R"({"pedidoId":"x"})"))
          .status();
  // This request is well formed and fails only at the locked read.
  auto ausente = Envia(R"({"pedidoId":"nao-existe"})").status();
  const std::vector<Caso> casos = {
      {envia, absl::StatusCode::kInvalidArgument, "pedidoId é obrigatório"},
      {confirma, absl::StatusCode::kInvalidArgument, "pedidoId é obrigatório"},
      {entrega, absl::StatusCode::kInvalidArgument, "pedidoId é obrigatório"},
      {semItens, absl::StatusCode::kInvalidArgument, "itemIds é obrigatório"},
      {ausente, absl::StatusCode::kNotFound, "Registro não encontrado"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.st.code(), c.code) << c.st;
    // Compares the whole text, so a change of wording in an operation also has to be made here.
    EXPECT_EQ(c.st.message(), c.texto);
  }
  // Catalogue failures name their step.
  Grava(R"({"id":"m1","produtos":[{"id":"l1","produtoId":"p"}]})");
  // The product exists and has no category, so the send gets past the products, skips the category
  // read and reaches the printers.
  Produto(R"({"id":"p","grupoProducao":"cozinha"})");
  auto semImpressoras =
      EnviarProducao(*s_, {std::make_shared<SemImpressorasClient>(), categorias_}, Ctx(),
                     De<::pedido::EnviarProducaoRequest>(R"({"pedidoId":"m1"})"));
  EXPECT_EQ(semImpressoras.status().code(), absl::StatusCode::kInternal);
  // The client's own message follows the prefix of the step that failed.
  EXPECT_EQ(semImpressoras.status().message(),
            std::string("falha ao carregar impressoras: ") + kSemImpressoras);
}

// Lines added while tickets are marked are all kept: every writer holds the
// document's lock from its read to its write.
TEST_F(Producao, ConcurrentLineAddsAndMarksLoseNoLine) {
  impressoras_->lista = {Impressora("cozinha", "cozinha")};
  Produto(R"({"id":"prato","grupoProducao":"cozinha"})");
  Grava(R"({"id":"m1","produtos":[{"id":"l0","produtoId":"prato"}]})");
  constexpr int kLinhas = 40;
  std::thread adiciona([&] {
    for (int i = 1; i <= kLinhas; ++i) {
      // A new lock is taken in each round and given up when t goes out of scope at its end, which
      // lets the other thread in between two additions.
      auto t = DocumentoTravado::LeExistente(*banco_.store, Ctx(), "m1", "sumiu");
      ASSERT_TRUE(t.ok()) << t.status();
      auto* l = (*t)->Doc().add_produtos();
      l->set_id("l" + std::to_string(i));
      l->set_produtoid("prato");
      // Writes the same produtos list that the operations write, so a writer working from an old
      // copy would erase the lines added since.
      ASSERT_TRUE(banco_.store->Update((*t)->Ctx(), (*t)->Doc(), {"produtos"}).ok());
    }
  });
  std::thread marca([&] {
    for (int i = 0; i < kLinhas; ++i) {
      ASSERT_TRUE(Envia(R"({"pedidoId":"m1"})").ok());
      // Line l0 matches in every round, so this call writes each time, even when the send before
      // it found nothing new.
      ASSERT_TRUE(MarcarItemEntregue(*s_, Ctx(),
                                     De<::pedido::MarcarItemEntregueRequest>(
                                         R"({"pedidoId":"m1","itemIds":["l0"],"entregue":true})"))
                      .ok());
    }
  });
  adiciona.join();
  marca.join();
  // The line stored at the start plus the 40 added ones make 41.
  EXPECT_EQ(Le("m1").produtos_size(), kLinhas + 1);
}

TEST(ProdutosRapidos, CountsAndOrder) {
  // A fixed instant, so the ages below do not depend on when the test runs.
  const absl::Time agora = absl::FromUnixSeconds(1700000000);
  auto doc = [&](const std::string& tipo, const std::string& situacao, int horasAtras,
                 std::vector<std::string> produtos) {
    ::pedido::Pedido d;
    d.set_tipo(tipo);
    d.set_situacao(situacao);
    // A negative age leaves the creation date unset.
    if (horasAtras >= 0)
      types::SetTimestamp(agora - absl::Hours(horasAtras), d.mutable_createdat());
    for (const auto& p : produtos) d.add_produtos()->set_produtoid(p);
    return d;
  };
  // Newest first, as the store lists them.
  std::vector<::pedido::Pedido> docs = {
      doc("ped", "PENDENTE", 1, {"aberto"}),
      doc("ped", "FECHADO", 2, {"b", "", "a"}),
      doc("orc", "FECHADO", 3, {"orcado"}),
      doc("ped", "FECHADO", 4, {"a", "a"}),
      doc("ped", "FECHADO", 5, {"b"}),
      doc("ped", "FECHADO", -1, {"sem-data"}),
      doc("ped", "FECHADO", 24 * 40, {"antigo"}),
  };
  std::vector<const ::pedido::Pedido*> lista;
  for (const auto& d : docs) lista.push_back(&d);
  // The period starts 30 days before agora, so the sale of 40 days ago falls outside it; 12 is the
  // length limit of each list.
  auto r = ContaProdutosRapidos(lista, agora - absl::Hours(24 * 30), 12);
  // a: 3 sales, b: 2; the open sale only among the recent.
  EXPECT_EQ(r.maisVendidos, (std::vector<std::string>{"a", "b"}));
  // Ordered by first appearance from the newest document on, each product once. The orc document,
  // the empty product id, the undated sale and the old one add nothing.
  EXPECT_EQ(r.recentes, (std::vector<std::string>{"aberto", "b", "a"}));
  // Ties: the one sold most recently first; the lists are cut to the limit.
  docs = {doc("ped", "FECHADO", 1, {"y"}), doc("ped", "FECHADO", 2, {"x"}),
          doc("ped", "FECHADO", 3, {"z", "z"})};
  // Has to be rebuilt, because the assignment to docs replaced the documents the old pointers
  // referred to.
  lista = {&docs[0], &docs[1], &docs[2]};
  r = ContaProdutosRapidos(lista, agora - absl::Hours(24), 2);
  // Here z has 2 lines and comes first although it is the oldest. Products x and y have 1 each, y
  // is newer, and the limit of 2 cuts x.
  EXPECT_EQ(r.maisVendidos, (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(r.recentes, (std::vector<std::string>{"y", "x"}));

  std::map<std::string, ::produto::Produto> catalogo;
  catalogo["a"] = De<::produto::Produto>(
      R"({"id":"a","nome":"A","codigoProduto":"01","un":"UN","valorUnitario":2.5,"categoriaId":"c",)"
      R"("categoriaNome":"C","primaryMedia":{"url":"http://img/a.png"}})");
  catalogo["b"] = De<::produto::Produto>(R"({"id":"b","descricaoAdicionalVenda":true})");
  auto q = EnriquecerQuickProdutos({"b", "sumiu", "a"}, catalogo);
  // Only a remains: "sumiu" is not in the catalogue, and b, which is, has descricaoAdicionalVenda
  // set.
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].produtoid(), "a");
  EXPECT_EQ(q[0].codigo(), "01");
  EXPECT_EQ(q[0].valorunitario(), 2.5);
  EXPECT_EQ(q[0].categorianome(), "C");
  EXPECT_EQ(q[0].imagemurl(), "http://img/a.png");
}

TEST_F(Producao, QuickProductsFromTheStore) {
  Produto(R"({"id":"a","nome":"A"})");
  Produto(R"({"id":"b","nome":"B"})");
  Grava(R"({"id":"d1","tipo":"ped","situacao":"FECHADO","createdAt":"2020-01-01T00:00:00Z",)"
        R"("produtos":[{"produtoId":"a"}]})");
  // Built in code because its creation date must be the current moment, while the fixed date of d1
  // can stand in the JSON.
  auto st = banco_.store->Create(Ctx(), [] {
    ::pedido::Pedido d = testing::Doc(
        R"({"id":"d2","tipo":"ped","situacao":"FECHADO","produtos":[{"produtoId":"b"}]})");
    types::Agora(d.mutable_createdat());
    return d;
  }());
  ASSERT_TRUE(st.ok()) << st;
  ::pedido::GetQuickProdutosRequest req;
  req.set_limit(51);
  auto r = GetQuickProdutos(*s_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->maisvendidos_size(), 1) << "the old sale is out of the default period";
  EXPECT_EQ(r->maisvendidos(0).produtoid(), "b");
  EXPECT_EQ(r->recentes(0).nome(), "B");
  // The product b is in both lists, and the count shows that the catalogue was still asked only
  // once.
  EXPECT_EQ(catalogo_->listas, 1) << "one catalogue read for both lists";
}

TEST_F(Producao, SerialNumbersOfPendingDocuments) {
  // Table of the replacement on documents in memory.
  std::vector<::pedido::Pedido> docs = {
      testing::Doc(
          R"({"id":"a","produtos":[{"serial":{"ids":["s1","s2"],"serialNumbers":["1","2"]}}]})"),
      testing::Doc(R"({"id":"b","produtos":[{"serial":{"ids":["s1"],"serialNumbers":["novo"]}}]})"),
      testing::Doc(
          R"({"id":"c","produtos":[{"serial":{"ids":["s2","s1"],"serialNumbers":["2"]}}]})"),
      testing::Doc(
          R"({"id":"d","produtos":[{},{"serial":{"ids":["s1","s1"],"serialNumbers":["1","1"]}}]})"),
  };
  std::vector<::pedido::Pedido*> ptrs;
  for (auto& d : docs) ptrs.push_back(&d);
  // In a, s1 is at position 0 and its number changes. Document b already holds "novo", and in c
  // the id is at position 1 where there is no number, so neither is reported. In d both positions
  // change, yet the document is listed once.
  auto mudados = TrocaNumeroSerial(ptrs, "s1", "novo");
  std::string ids;
  for (const auto* d : mudados) ids += d->id();
  EXPECT_EQ(ids, "ad");
  EXPECT_EQ(docs[0].produtos(0).serial().serial_numbers(0), "novo");
  // The number of the other id, s2, must not move.
  EXPECT_EQ(docs[0].produtos(0).serial().serial_numbers(1), "2");
  EXPECT_EQ(docs[2].produtos(0).serial().serial_numbers_size(), 1) << "short lists stay short";
  EXPECT_EQ(docs[3].produtos(1).serial().serial_numbers(1), "novo");

  // Through the store: only pending documents change.
  Grava(
      R"({"id":"p1","situacao":"PENDENTE","produtos":[{"serial":{"ids":["s1"],"serialNumbers":["1"]}}]})");
  Grava(
      R"({"id":"f1","situacao":"FECHADO","produtos":[{"serial":{"ids":["s1"],"serialNumbers":["1"]}}]})");
  Grava(
      R"({"id":"c1","situacao":"CANCELADO","produtos":[{"serial":{"ids":["s1"],"serialNumbers":["1"]}}]})");
  Grava(
      R"({"id":"o1","situacao":"PENDENTE","produtos":[{"serial":{"ids":["s10"],"serialNumbers":["1"]}}]})");
  // Of the four documents only p1 qualifies: f1 is closed, c1 is cancelled, and o1 is pending but
  // holds s10, an id that merely begins with s1.
  auto st = AtualizaNumeroSerialPedidosPendentes(*s_, Ctx(), "s1", "99");
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(Le("p1").produtos(0).serial().serial_numbers(0), "99");
  EXPECT_EQ(Le("f1").produtos(0).serial().serial_numbers(0), "1");
  EXPECT_EQ(Le("c1").produtos(0).serial().serial_numbers(0), "1");
  EXPECT_EQ(Le("o1").produtos(0).serial().serial_numbers(0), "1");
}

}  // namespace
}  // namespace dv::pedido
