/*
 * Checks the stock rules of sales documents and the catalogue lookups against in-memory fakes and
 * a temporary SQLite configuration store. The Estoque fixture builds a service from three
 * replaceable parts: the recording product fake, an optional company configuration and optional
 * creation steps. Empresa and Monta rebuild that service, so a test must call them before the
 * behaviour it wants to see. The EstoqueRegras tests need no database and use plain documents or a
 * service with empty or faked client slots. The tables run each case under a trace with its name,
 * so a failure tells which row broke.
 */
#include "apps/vendas/pedido/estoque.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "apps/app/config/config.h"
#include "apps/config/service.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "str/ids.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

// Product client that records each successful stock request in `pedidos`, in call order, so tests
// can inspect what was sent. While `falha` holds an error, both List and AddMovimentacaoEstoque
// return it.
struct FakeProdutos : ProductClient {
  std::vector<::produto::AddMovimentacaoEstoqueRequest> pedidos;
  absl::Status falha;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    if (!falha.ok()) return falha;
    ::produto::ListProdutoResponse out;
    // Echoes one product per requested id, so the size of the answer equals the number of ids
    // asked for.
    for (const auto& id : r.ids()) out.add_produtolist()->set_id(id);
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest& r) override {
    // The failure is tested before recording, so a refused request leaves no trace in `pedidos`.
    if (!falha.ok()) return falha;
    pedidos.push_back(r);
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return absl::UnimplementedError("não usado aqui");
  }
};

using testing::Doc;

// A sync upload carries the internal token the service was given.
Context Sincronizacao(const Context& ctx) { return models::SetSyncRequest(ctx, testing::Token()); }

// Gives pointers into the document's own lines, which is how the tests see the marks change. They
// hold only while the document lives and no line is added or removed.
std::vector<::pedido::Produto*> Linhas(::pedido::Pedido& d) {
  std::vector<::pedido::Produto*> out;
  for (auto& p : *d.mutable_produtos()) out.push_back(&p);
  return out;
}

// Fixture with a fresh database per test. SetUp leaves the service without a company
// configuration; a test that needs one calls Empresa, which stores it and rebuilds the service.
class Estoque : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory;
    // within one process the path repeats, so leftovers are deleted first.
    dir_ = fs::temp_directory_path() / ("dv_vendas_estoque_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    cfg_ = dao::sqlitejson::NewSQLDataBase(db_, "config", ::config::Config::default_instance());
    // Called without steps, this also empties `etapas_`. A test that repeats SetUp must therefore
    // hand its steps to Monta again.
    Monta();
  }
  void TearDown() override {
    // The holders of the database are released before it is closed, and the directory is deleted
    // last. The null test covers a SetUp that stopped at a failed open.
    configuracao_.reset();
    cfg_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  // The company of org1 moves stock at closing (or per item).
  void Empresa(bool no_fechamento, bool cria = true) {
    ::config::Config c;
    // The id is derived from the organisation in `ctx_`, so it is the same on every call; a second
    // configuration needs a fresh database.
    c.set_id(str::UuidFrom("config:org1"));
    c.mutable_vendas()->set_baixa_estoque_momento(no_fechamento
                                                      ? ::config::BAIXA_ESTOQUE_MOMENTO_FECHAMENTO
                                                      : ::config::BAIXA_ESTOQUE_MOMENTO_ITEM);
    // With `cria` false nothing is stored, and the option below also forbids creating the record
    // on read. Together they make the configuration unreadable.
    if (cria) {
      ASSERT_TRUE(cfg_->Create(ctx_, c).ok());
    }
    configuracao::Opcoes o;
    o.cria_quando_ausente = cria;
    configuracao_ = std::make_shared<configuracao::Service>(cfg_, nullptr, o);
    // The service takes its dependencies when it is built, so it is rebuilt here, keeping the
    // creation steps given earlier.
    Monta(etapas_);
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> cfg_;
  std::shared_ptr<FakeProdutos> produtos_ = std::make_shared<FakeProdutos>();
  std::shared_ptr<configuracao::Service> configuracao_;  // none until Empresa
  std::shared_ptr<EtapasDaCriacao> etapas_;
  // The service over the fake catalogue and the company's configuration, with
  // the given creation steps.
  void Monta(std::shared_ptr<EtapasDaCriacao> etapas = nullptr) {
    // Remembered so that a later Empresa can rebuild the service with the same steps.
    etapas_ = etapas;
    Dependencias d;
    d.productClient = produtos_;
    d.etapasDaCriacao = std::move(etapas);
    d.tokenInterno = testing::Token();
    // The slot is filled only when a configuration exists. The lambda holds its own shared
    // pointer, so resetting `configuracao_` does not detach a service already built; Monta must
    // run again.
    if (configuracao_)
      d.configuracao = [c = configuracao_](const Context& ctx) { return c->Le(ctx); };
    s_ = std::make_unique<Service>(std::move(d));
  }
  std::unique_ptr<Service> s_;
  Context ctx_ = Context().WithValue(std::string("org"), std::string("org1"));
};

// Crosses document kind and situation with the company's moment for moving stock, and checks that
// a document which moves nothing sends no request at all, not an empty one.
TEST_F(Estoque, QuandoODocumentoMoveEstoque) {
  struct Caso {
    const char* nome;
    bool fechamento;
    const char* doc;
    size_t movimentos;  // lines in the one request, 0 for no request
  };
  // Of these three lines only l1 can move: l2 names no product and l3 is flagged to be skipped.
  // That is why the moving cases below expect one movement.
  const char* linhas =
      R"("produtos":[{"id":"l1","produtoId":"x","quantidade":2},{"id":"l2"},{"id":"l3","produtoId":"y","skip_stock_decrease":true}])";
  const Caso casos[] = {
      {"orçamento nunca move", false, R"({"tipo":"orc","situacao":"FECHADO",%s})", 0},
      {"carrinho nunca move", false, R"({"tipo":"cart","situacao":"FECHADO",%s})", 0},
      {"pendente com baixa no fechamento não move", true,
       R"({"tipo":"ped","situacao":"PENDENTE",%s})", 0},
      {"sem situação conta como pendente", true, R"({"tipo":"ped",%s})", 0},
      {"fechado com baixa no fechamento move", true, R"({"tipo":"ped","situacao":"FECHADO",%s})",
       1},
      {"pendente com baixa por item move", false, R"({"tipo":"ped","situacao":"PENDENTE",%s})", 1},
  };
  bool primeira = true;
  for (bool fechamento : {false, true}) {
    // Both configurations share one id, so the second pass starts again from an empty database.
    // The first pass uses what the fixture has just set up.
    if (!primeira) {
      TearDown();
      SetUp();
    }
    primeira = false;
    Empresa(fechamento);
    for (const auto& c : casos) {
      // A case runs only in the pass whose configuration it names, so six rows give six runs over
      // the two passes.
      if (c.fechamento != fechamento) continue;
      SCOPED_TRACE(c.nome);
      // The fake keeps its requests between calls; clearing it makes the count below belong to
      // this case alone.
      produtos_->pedidos.clear();
      std::string json = c.doc;
      // The placeholder is replaced by hand, not by a formatter, and the lines are inserted as
      // they stand.
      json.replace(json.find("%s"), 2, linhas);
      auto d = Doc(json);
      ASSERT_TRUE(AddMovimentoEstoque(*s_, ctx_, d, Linhas(d), true, "Saída por venda").ok());
      ASSERT_EQ(produtos_->pedidos.size(), c.movimentos ? 1u : 0u);
      if (c.movimentos) {
        EXPECT_EQ(static_cast<size_t>(produtos_->pedidos[0].inputmovimento_size()), c.movimentos);
      }
    }
  }
}

// Follows one document through an exit, a repeated exit, a return and a failed exit. The marks
// carry over from step to step, so the order matters.
TEST_F(Estoque, MovimentoCompletoEMarcasDeComodato) {
  auto d = Doc(R"({"tipo":"ped","situacao":"FECHADO","numero":15,"pessoa":{"id":"c1","nome":"ANA"},
    "produtos":[{"id":"l1","produtoId":"x","quantidade":2,"valorUnitario":9.9,"variation_product_id":"v1",
                 "batch":{"id":"b1","batch_number":"L-7"},"serial":{"ids":["s1"],"serial_numbers":["N1"]}},
                {"id":"l2","produtoId":"y","quantidade":1,"comodato":true}]})");
  ASSERT_TRUE(AddMovimentoEstoque(*s_, ctx_, d, Linhas(d), true, "Saída por venda").ok());
  ASSERT_EQ(produtos_->pedidos.size(), 1u);
  // Refers into the fake's vector. The next recorded request may reallocate it, so this reference
  // must not be used after another call.
  const auto& m = produtos_->pedidos[0].inputmovimento(0);
  EXPECT_EQ(m.produtoid(), "x");
  EXPECT_EQ(m.tipo(), "s");
  EXPECT_EQ(m.quantidade(), 2);
  EXPECT_EQ(m.valorunitario(), 9.9);
  EXPECT_EQ(m.origem(), "Pedido");
  EXPECT_EQ(m.origemid(), "l1");
  EXPECT_EQ(m.origemnumero(), "15");
  EXPECT_EQ(m.obs(), "Saída por venda - PEDIDO Nº 15");
  EXPECT_EQ(m.pessoaid(), "c1");
  EXPECT_EQ(m.pessoanome(), "ANA");
  EXPECT_EQ(m.batch().batch_number(), "L-7");
  EXPECT_EQ(m.variation_product_id(), "v1");
  EXPECT_EQ(m.serial().serial_numbers(0), "N1");
  // Outside a sync upload the movement carries no date of its own.
  EXPECT_FALSE(m.has_data_movimento());
  EXPECT_TRUE(produtos_->pedidos[0].inputmovimento(1).comodato());
  EXPECT_FALSE(d.produtos(0).stock_decrease_applied());  // an ordinary line is never marked
  EXPECT_TRUE(d.produtos(1).stock_decrease_applied());

  // A second exit skips the lent line; a return clears its mark.
  ASSERT_TRUE(AddMovimentoEstoque(*s_, ctx_, d, Linhas(d), true, "Saída por venda").ok());
  // The ordinary line l1 goes out again, while l2, marked by the first exit, is left out: one
  // movement instead of two.
  EXPECT_EQ(produtos_->pedidos[1].inputmovimento_size(), 1);
  ASSERT_TRUE(AddMovimentoEstoque(*s_, ctx_, d, Linhas(d), false, "Estorno - Exclusão").ok());
  // A return ignores the mark when choosing lines, so both come back.
  EXPECT_EQ(produtos_->pedidos[2].inputmovimento_size(), 2);
  EXPECT_EQ(produtos_->pedidos[2].inputmovimento(0).tipo(), "e");
  EXPECT_EQ(produtos_->pedidos[2].inputmovimento(0).obs(), "Estorno - Exclusão - PEDIDO Nº 15");
  EXPECT_FALSE(d.produtos(1).stock_decrease_applied());

  // A failed request marks nothing and is returned as is.
  produtos_->falha = absl::UnavailableError("estoque fora");
  // The return above cleared l2's mark, so l2 is part of this request, and the failure must leave
  // it unmarked.
  auto st = AddMovimentoEstoque(*s_, ctx_, d, Linhas(d), true, "Saída por venda");
  EXPECT_EQ(st, absl::UnavailableError("estoque fora"));
  EXPECT_FALSE(d.produtos(1).stock_decrease_applied());
}

// The document closed at 18:00 and was created at 17:00, so the two expected times show which
// field was used: closing first, then creation once closing is cleared.
TEST_F(Estoque, SincronizacaoDataOMovimentoNoFechamento) {
  auto d = Doc(R"({"tipo":"ped","situacao":"FECHADO","dataHoraFechamento":"2026-03-09T18:00:00Z",
    "createdAt":"2026-03-09T17:00:00Z","produtos":[{"id":"l1","produtoId":"x","quantidade":1}]})");
  auto sync = Sincronizacao(ctx_);
  ASSERT_TRUE(AddMovimentoEstoque(*s_, sync, d, Linhas(d), true, "Saída por venda").ok());
  EXPECT_EQ(produtos_->pedidos[0].inputmovimento(0).data_movimento().seconds(),
            absl::ToUnixSeconds(
                absl::FromCivil(absl::CivilSecond(2026, 3, 9, 18, 0, 0), absl::UTCTimeZone())));
  d.clear_datahorafechamento();
  EXPECT_EQ(MomentoDaVenda(sync, testing::Token(), d).instant(),
            absl::FromCivil(absl::CivilSecond(2026, 3, 9, 17, 0, 0), absl::UTCTimeZone()));
  // Taken before the call, so the returned time cannot be earlier. Without the sync context the
  // 17:00 creation time is ignored.
  auto agora = absl::Now();
  EXPECT_GE(MomentoDaVenda(ctx_, testing::Token(), d).instant(), agora);
}

// The document must be pending: a closed one would move its stock without reading the
// configuration, and no error would appear.
TEST_F(Estoque, ConfiguracaoIlegivel) {
  Empresa(true, false);  // no synced record on this terminal
  auto d = Doc(R"({"tipo":"ped","situacao":"PENDENTE","produtos":[{"id":"l1","produtoId":"x"}]})");
  auto st = AddMovimentoEstoque(*s_, ctx_, d, Linhas(d), true, "Saída por venda");
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // rfind with position 0 tests for a prefix, leaving the wording of the cause after it open.
  EXPECT_EQ(st.message().rfind("falha ao ler configuração de vendas: ", 0), 0u) << st;
  EXPECT_TRUE(produtos_->pedidos.empty());
  // No configuration service, or no organisation: stock leaves per item.
  EXPECT_EQ(*BaixaEstoqueNoFechamentoCfg(*s_, Context()), false);
  // Dropping the pointer is not enough, since the built service still shares it. Monta then builds
  // one with the slot empty, and the same organisation now gets false instead of an error.
  configuracao_.reset();
  Monta();
  EXPECT_EQ(*BaixaEstoqueNoFechamentoCfg(*s_, ctx_), false);
}

// Covers the pure rules without a database. Origin and note come from separate mappings, so one
// kind can differ between them: "cart" has the origin "Carrinho" but a note that says "PEDIDO".
TEST(EstoqueRegras, TiposOrigensENotas) {
  struct Caso {
    const char* tipo;
    int numero;
    bool baixa;
    const char* origem;
    const char* nota;
  };
  // Rows with number 0 show the note without its "Nº" part; the two "ped" rows differ in nothing
  // else.
  const Caso casos[] = {
      {"ped", 15, true, "Pedido", "Saída por venda - PEDIDO Nº 15"},
      {"ped", 0, true, "Pedido", "Saída por venda - PEDIDO"},
      {"os", 3, true, "Ordem de Serviço", "Saída por venda - ORDEM DE SERVICO Nº 3"},
      {"orc", 2, false, "Orçamento", "Saída por venda - ORCAMENTO Nº 2"},
      {"cart", 0, false, "Carrinho", "Saída por venda - PEDIDO"},
      {"TIPO_CONTRACT", 9, true, "Contrato", "Saída por venda - CONTRATO Nº 9"},
      {"TIPO_CONTRACTSALES", 1, true, "Venda de Contrato", "Saída por venda - PEDIDO Nº 1"},
      {"rentcar", 4, false, "Pedido", "Saída por venda - LOCAÇÃO Nº 4"},
      {"TIPO_ORCAMENTO", 0, false, "Orçamento", "Saída por venda - PEDIDO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo);
    ::pedido::Pedido d;
    d.set_tipo(c.tipo);
    d.set_numero(c.numero);
    EXPECT_EQ(BaixaEstoque(d), c.baixa);
    EXPECT_EQ(OrigemMovimentoEstoque(&d), c.origem);
    EXPECT_EQ(ObsMovimentoEstoque(d, "Saída por venda"), c.nota);
  }
  EXPECT_EQ(OrigemMovimentoEstoque(nullptr), "Pedido");

  ::pedido::Pedido loja;
  // The same document grows step by step: no line, then a line, then the online-store origin, and
  // finally a kind that never moves stock. Each step changes one condition.
  loja.set_tipo("ped");
  Context ctx;
  EXPECT_FALSE(SaiDoEstoqueNaCriacao(ctx, testing::Token(), loja));  // no product line
  loja.add_produtos();
  // A counter sale has lines but is neither synced nor from the online store, so its stock does
  // not leave at creation.
  EXPECT_FALSE(SaiDoEstoqueNaCriacao(ctx, testing::Token(), loja));
  EXPECT_TRUE(SaiDoEstoqueNaCriacao(Sincronizacao(ctx), testing::Token(), loja));
  loja.mutable_origin()->set_origin_type(::pedido::ORIGIN_ONLINE_STORE);
  EXPECT_TRUE(SaiDoEstoqueNaCriacao(ctx, testing::Token(), loja));
  loja.set_tipo("orc");
  // The kind outweighs both other reasons: this quote is synced and from the online store, yet
  // answers false.
  EXPECT_FALSE(SaiDoEstoqueNaCriacao(Sincronizacao(ctx), testing::Token(), loja));
}

// An empty product slot gives an internal error with a fixed text, while a catalogue that is
// present but asked for no ids gives an empty list and no error.
TEST(EstoqueRegras, CaixaSemCatalogoDeProdutos) {
  Service s;
  ::produto::ListProdutoRequest req;
  auto r = GetProducts(s, Context(), req);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), kSemCatalogoDeProdutos);
  Service com_catalogo({.productClient = std::make_shared<FakeProdutos>()});
  req.add_ids("a");
  auto ok = GetProducts(com_catalogo, Context(), req);
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_TRUE(
      GetProducts(com_catalogo, Context(), ::produto::ListProdutoRequest()).value().empty());
}

// Every lookup through an empty slot fails with our text (internal, but for
// the service catalogue, which the operator is told is not there); people
// answer nobody (the terminal's registry may be absent).
TEST(EstoqueRegras, ConsultasPelosClientesVazios) {
  Service s;
  struct Caso {
    const char* nome;
    std::function<absl::Status()> chama;
    const char* texto;
    // Internal is the default code, so only the service catalogue's row has to name its own.
    absl::StatusCode codigo = absl::StatusCode::kInternal;
  };
  const Caso casos[] = {
      {"serviços", [&] { return GetServices(s, Context(), {}).status(); }, kSemCatalogoDeServicos,
       absl::StatusCode::kFailedPrecondition},
      {"formas de pagamento", [&] { return GetPaymentMethods(s, Context(), {}).status(); },
       kSemFormasDePagamento},
      {"contas a receber", [&] { return GetContasReceber(s, Context(), {}).status(); },
       kSemContasAReceber},
      {"contas a pagar", [&] { return GetContasPagar(s, Context(), {}).status(); },
       kSemContasAPagar},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto st = c.chama();
    EXPECT_EQ(st.code(), c.codigo);
    EXPECT_EQ(st.message(), c.texto);
  }
  // Unlike the lookups in the table, this one succeeds with no client in its slot.
  auto pessoas = GetPeople(s, Context(), {});
  ASSERT_TRUE(pessoas.ok()) << pessoas.status();
  EXPECT_TRUE(pessoas->empty());
}

// Answers as told: the list, an empty answer or a failure, passed on unchanged.
struct FakeCadastros : PersonClient, ServicoClient, PaymentMethodClient {
  // Tested before `vazio` in each List, so an error is returned even when an empty answer is also
  // asked for.
  absl::Status falha;
  bool vazio = false;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& r) override {
    if (!falha.ok()) return falha;
    ::person::ListResponse out;
    if (!vazio) {
      // One entry per requested id lets the tests predict the size of the answer from the request.
      for (const auto& id : r.ids()) out.add_person_list()->set_id(id);
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return ::person::GetResponse();
  }
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context&, const ::servico::ListServicoRequest& r) override {
    if (!falha.ok()) return falha;
    ::servico::ListServicoResponse out;
    if (!vazio) {
      for (const auto& id : r.ids()) out.add_servico_list()->set_id(id);
    }
    return out;
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(const Context&,
                                                    const ::servico::GetServicoRequest&) override {
    return ::servico::GetServicoResponse();
  }
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& r) override {
    if (!falha.ok()) return falha;
    ::PaymentMethod::ListPaymentMethodResponse out;
    if (!vazio) {
      for (const auto& id : r.ids()) out.add_payment_method_list()->set_id(id);
    }
    return out;
  }
};

// Runs the three lookups through a list, an empty answer and a failure, to show that sizes and
// errors arrive unchanged.
TEST(EstoqueRegras, ConsultasPassamAListaOuAFalha) {
  auto f = std::make_shared<FakeCadastros>();
  // One object fills all three slots, so setting a flag on it once changes the answer of every
  // lookup here.
  Service s({.personClient = f, .servicoClient = f, .paymentMethodClient = f});
  ::person::ListRequest pessoas;
  pessoas.add_ids("p1");
  pessoas.add_ids("p2");
  ::servico::ListServicoRequest servicos;
  servicos.add_ids("s1");
  ::PaymentMethod::ListPaymentMethodRequest formas;
  formas.add_ids("f1");
  // Each call repeats the three lookups, so it sees the flags as they stand then. The results come
  // in a fixed order: people, services, payment methods.
  auto conta = [&]() -> std::vector<absl::StatusOr<size_t>> {
    auto tamanho = [](const auto& r) -> absl::StatusOr<size_t> {
      if (!r.ok()) return r.status();
      return r->size();
    };
    return {tamanho(GetPeople(s, Context(), pessoas)), tamanho(GetServices(s, Context(), servicos)),
            tamanho(GetPaymentMethods(s, Context(), formas))};
  };
  auto r = conta();
  EXPECT_EQ(r[0].value(), 2u);
  EXPECT_EQ(r[1].value(), 1u);
  EXPECT_EQ(r[2].value(), 1u);
  f->vazio = true;
  for (const auto& v : conta()) EXPECT_EQ(v.value(), 0u);
  // `vazio` is still true here; the expected error shows that the failure comes first.
  f->falha = absl::NotFoundError("fora");
  for (const auto& v : conta()) EXPECT_EQ(v.status(), absl::NotFoundError("fora"));
}

// The negative-stock rule says every product line lacks stock.
struct EtapasSemEstoque : EtapasAusentes {
  int chamadas = 0;
  absl::Status ValidaEstoqueNegativo(const Context&, validation::Validation& v,
                                     const ::pedido::Pedido& d) override {
    ++chamadas;
    // One message per line goes into the validation while the status stays OK, because a broken
    // rule is told through `v` and not as an error.
    for (const auto& p : d.produtos()) v.AddMessage("Sem estoque de " + p.produtoid());
    return absl::OkStatus();
  }
};

// Uses steps that always find stock missing, so a message appears exactly when the rule was run.
TEST_F(Estoque, EstoqueDoPedidoDoCarrinho) {
  auto etapas = std::make_shared<EtapasSemEstoque>();
  // Stores the steps in the fixture, from where Empresa passes them on to each service it builds.
  Monta(etapas);
  struct Caso {
    const char* nome;
    bool fechamento;
    bool sincronizacao;
    const char* doc;
    int mensagens;
  };
  const Caso casos[] = {
      {"loja online com baixa por item: a regra roda", false, false,
       R"({"tipo":"ped","origin":{"originType":"ORIGIN_ONLINE_STORE"},"produtos":[{"produtoId":"x"}]})",
       1},
      {"baixa no fechamento: nada", true, false,
       R"({"tipo":"ped","origin":{"originType":"ORIGIN_ONLINE_STORE"},"produtos":[{"produtoId":"x"}]})",
       0},
      {"venda do balcão não sai na criação", false, false,
       R"({"tipo":"ped","produtos":[{"produtoId":"x"}]})", 0},
      {"envio da sincronização não confere", false, true,
       R"({"tipo":"ped","produtos":[{"produtoId":"x"}]})", 0},
      {"carrinho não move estoque", false, false,
       R"({"tipo":"cart","origin":{"originType":"ORIGIN_ONLINE_STORE"},"produtos":[{"produtoId":"x"}]})",
       0},
  };
  bool primeira = true;
  for (bool fechamento : {false, true}) {
    if (!primeira) {
      TearDown();
      SetUp();
      // SetUp has just emptied the stored steps, so they are restored before Empresa rebuilds the
      // service.
      Monta(etapas);
    }
    primeira = false;
    Empresa(fechamento);
    for (const auto& c : casos) {
      if (c.fechamento != fechamento) continue;
      SCOPED_TRACE(c.nome);
      // A new validation per case keeps one row's messages out of the next.
      auto v = validation::Validation::NewWithContext(ctx_);
      auto ctx = c.sincronizacao ? Sincronizacao(ctx_) : ctx_;
      ASSERT_TRUE(ValidaEstoqueDoPedidoDoCarrinho(*s_, ctx, v, Doc(c.doc)).ok());
      // Compares only whether there are messages, so `mensagens` counts here as zero or not zero.
      EXPECT_EQ(v.Validated(), c.mensagens == 0);
    }
  }
  // An unreadable configuration is the one failure.
  TearDown();
  SetUp();
  Monta(etapas);
  Empresa(false, /*cria=*/false);  // no synced record on this terminal
  auto v = validation::Validation::NewWithContext(ctx_);
  // The online-store origin is needed here: a counter sale would return OK before the
  // configuration is read.
  auto st = ValidaEstoqueDoPedidoDoCarrinho(
      *s_, ctx_, v,
      Doc(R"({"tipo":"ped","origin":{"originType":"ORIGIN_ONLINE_STORE"},"produtos":[{"produtoId":"x"}]})"));
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
  EXPECT_EQ(st.message().rfind("falha ao ler configuração de vendas: ", 0), 0u) << st;
}

}  // namespace
}  // namespace dv::pedido
