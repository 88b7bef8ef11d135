#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

struct FakeEtapas : EtapasDaCriacao {
  absl::Status cliente = absl::OkStatus();
  absl::Status lancamento = absl::OkStatus();
  std::vector<std::string> negativos;
  std::vector<std::string> lancados;
  absl::Status AdicionaProduto(const Context&, ::pedido::Pedido& doc,
                               ::pedido::Produto l) override {
    if (l.nome() == "materia prima")
      return absl::FailedPreconditionError("produto não pode ser vendido");
    auto* n = doc.add_produtos();
    *n = std::move(l);
    CalculaTudo(&doc, n);
    return absl::OkStatus();
  }
  absl::Status AdicionaServico(const Context&, ::pedido::Pedido& doc,
                               ::pedido::Servico l) override {
    *doc.add_servicos() = std::move(l);
    return absl::OkStatus();
  }
  absl::StatusOr<std::vector<::pedido::Pagamento>> PreparaPagamentos(
      const Context&, const ::pedido::Pedido&, std::vector<::pedido::Pagamento> p) override {
    return p;
  }
  absl::Status LancaPagamentos(const Context&, const std::string& id) override {
    lancados.push_back(id);
    return lancamento;
  }
  absl::Status PreencheCliente(const Context&, ::pedido::Pedido&) override { return cliente; }
  absl::Status ValidaEstoqueNegativo(const Context&, validation::Validation& v,
                                     const ::pedido::Pedido&) override {
    for (const auto& m : negativos) v.AddMessage(m);
    return absl::OkStatus();
  }
};

struct MovimentosDeEstoque : ProductClient {
  std::vector<::produto::AddMovimentacaoEstoqueRequest> pedidos;
  absl::Status falha;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest&) override {
    return ::produto::ListProdutoResponse();
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest& r) override {
    pedidos.push_back(r);
    if (!falha.ok()) return falha;
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

// The registry: user u1 is person pes1, a seller at 5%; u2 is a customer;
// u3 an employee; "falha" cannot be read.
struct FakePessoas : PersonClient {
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& r) override {
    ::person::ListResponse out;
    for (const auto& u : r.users_ids()) {
      if (u == "falha") return absl::UnavailableError("cadastro fora");
      auto* p = out.add_person_list();
      if (u == "u1") {
        p->set_id("pes1");
        p->set_name("BIA");
        p->add_tags()->set_value("customer");
        p->add_tags()->set_value("salesman");
        p->mutable_vendedor()->set_comissao(5);
      } else if (u == "u2") {
        p->set_id("pes2");
        p->add_tags()->set_value("customer");
      } else if (u == "u3") {
        p->set_id("pes3");
        p->set_name("CAIO");
        p->set_name2("CAIO LTDA");
        p->add_tags()->set_value("employee");
      } else {
        out.clear_person_list();
      }
    }
    for (const auto& id : r.ids()) {
      if (id == "falha") return absl::UnavailableError("cadastro fora");
      if (id != "pes1") continue;
      auto* p = out.add_person_list();
      p->set_id("pes1");
      p->set_name("BIA");
      p->set_name2("BEATRIZ");
      p->mutable_vendedor()->set_comissao(5);
      p->mutable_vendedor()->set_desconto_maximo(12.5);
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return ::person::GetResponse();
  }
};

struct SequenciaDePedidos : SequencialClient {
  int n = 0;
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string& key) override {
    if (key != "sales_TIPO_PEDIDO") return absl::InvalidArgumentError("chave " + key);
    return ++n;
  }
};

class Criacao : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_vendas_criacao_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store_->option.field_snake_case = true;
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    deps_.PedidoServer = server->shared();
    deps_.productClient = produtos_;
    deps_.sequencialClient = sequencia_;
    Monta();
  }
  void TearDown() override {
    s_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  size_t Guardados() {
    auto r = store_->List(ctx_, ::Filter());
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->size() : 0;
  }
  ::pedido::CreatePedidoRequest Pedido(const std::string& json) {
    ::pedido::CreatePedidoRequest r;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, r.mutable_pedido()).ok()) << json;
    return r;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  // The service built from deps_ (again after a test changes them).
  void Monta() { s_ = Service::New(deps_); }

  Dependencias deps_;
  std::shared_ptr<Service> s_;
  std::shared_ptr<MovimentosDeEstoque> produtos_ = std::make_shared<MovimentosDeEstoque>();
  std::shared_ptr<SequenciaDePedidos> sequencia_ = std::make_shared<SequenciaDePedidos>();
  Context ctx_ = Context().WithValue(std::string("org"), std::string("1"));
};

TEST_F(Criacao, NoCaixaSemAsEtapasDasLinhas) {
  auto sem = s_->CreateValidated(ctx_, ::pedido::CreatePedidoRequest());
  EXPECT_EQ(sem.status(), absl::InvalidArgumentError("Pedido nao informado."));

  struct Caso {
    const char* json;
    const char* mensagem;
  };
  const Caso casos[] = {
      {R"({"produtos":[{"produtoId":"x"}]})",
       "a preparação das linhas de produto ainda não está disponível neste caixa"},
      {R"({"servicos":[{"servicoId":"x"}]})",
       "a inclusão de linhas de serviço ainda não está disponível neste caixa"},
      {R"({"pagamentos":[{"valorPago":10}]})",
       "a preparação dos pagamentos ainda não está disponível neste caixa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    auto r = s_->CreateValidated(ctx_, Pedido(c.json));
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(r.status().message(), c.mensagem);
    EXPECT_EQ(Guardados(), 0u);
  }

  // What the caller says of id, number, situation and totals is not taken.
  auto r = s_->CreateValidated(
      ctx_, Pedido(R"({"id":"meu","numero":99,"situacao":"FECHADO","valorTotal":500,
      "valorTotalProduto":500,"comissaoValor":9,"pessoa":{"id":"c1","nome":"ana"}})"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_NE(r->pedido().id(), "meu");
  EXPECT_EQ(r->pedido().numero(), 1);  // the sequence's, not the caller's 99
  EXPECT_EQ(r->pedido().situacao(), "PENDENTE");
  EXPECT_EQ(r->pedido().valortotal(), 0);
  EXPECT_EQ(r->pedido().comissaovalor(), 0);
  EXPECT_EQ(r->pedido().pessoa().nome(), "ANA");  // the registry cannot be reached: kept as sent
  EXPECT_TRUE(r->pedido().has_createdat());
  EXPECT_EQ(Guardados(), 1u);
  EXPECT_TRUE(produtos_->pedidos.empty());
}

TEST_F(Criacao, VendedorDoUsuario) {
  user::User u;
  u.set_id("u1");
  auto com_usuario = ctx_.WithValue("user", u);
  auto r = s_->CreateValidated(com_usuario, Pedido("{}"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_FALSE(r->pedido().has_vendedor());  // no registry yet: no seller

  deps_.personClient = std::make_shared<FakePessoas>();
  Monta();
  user::User falha;
  falha.set_id("falha");
  r = s_->CreateValidated(ctx_.WithValue("user", falha), Pedido("{}"));
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "falha ao buscar o vendedor do usuário: cadastro fora");
  EXPECT_EQ(Guardados(), 1u);

  r = s_->CreateValidated(com_usuario, Pedido("{}"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().vendedor().id(), "pes1");
  EXPECT_EQ(r->pedido().vendedor().nome(), "BIA");
  EXPECT_EQ(r->pedido().vendedor().comissao(), 5);

  struct Caso {
    const char* usuario;
    const char* pedido;
    const char* vendedor;  // expected JSON of the seller block, empty: none
  };
  const Caso casos[] = {
      {"u2", "{}", ""},  // a customer sells nothing
      {"u3", "{}", R"({"id":"pes3","nome":"CAIO","nome2":"CAIO LTDA"})"},  // an employee does
      {"u9", "{}", ""},  // a user linked to nobody
      {"u1", R"({"vendedor":{"id":"outro","nome":"X"}})",
       R"({"id":"outro","nome":"X"})"},                       // chosen seller stays
      {"u1", R"({"createdAt":"2024-01-10T10:00:00Z"})", ""},  // an old document looks up no seller
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.usuario) + " " + c.pedido);
    user::User u;
    u.set_id(c.usuario);
    ::pedido::Pedido doc;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.pedido, &doc).ok());
    ASSERT_TRUE(DadosDeCriacao(*s_, ctx_.WithValue("user", u), doc).ok());
    ::pedido::Pessoa esperado;
    if (*c.vendedor) {
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.vendedor, &esperado).ok());
    }
    EXPECT_EQ(doc.has_vendedor(), *c.vendedor != '\0');
    EXPECT_EQ(doc.vendedor().SerializeAsString(), esperado.SerializeAsString());
  }
}

TEST_F(Criacao, DadosDoVendedorDoCadastro) {
  deps_.personClient = std::make_shared<FakePessoas>();
  Monta();
  struct Caso {
    const char* nome;
    const char* antes;
    absl::Status esperado;
    const char* depois;
  };
  const Caso casos[] = {
      {"sem vendedor nada muda", "{}", absl::OkStatus(), "{}"},
      {"vendedor sem id perde o limite de desconto",
       R"({"vendedor":{"nome":"X","descontoMaximo":30}})", absl::OkStatus(),
       R"({"vendedor":{"nome":"X"}})"},
      {"vendedor do cadastro",
       R"({"vendedor":{"id":"pes1","nome":"VELHO","comissao":1,"descontoMaximo":30}})",
       absl::OkStatus(),
       R"({"vendedor":{"id":"pes1","nome":"BIA","nome2":"BEATRIZ","comissao":5,"descontoMaximo":12.5}})"},
      {"vendedor que o cadastro não tem mantém nomes e comissão",
       R"({"vendedor":{"id":"zz","nome":"Z","comissao":2,"descontoMaximo":30}})", absl::OkStatus(),
       R"({"vendedor":{"id":"zz","nome":"Z","comissao":2}})"},
      {"cadastro fora", R"({"vendedor":{"id":"falha"}})",
       absl::InternalError("falha ao consultar vendedor: cadastro fora"), nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::pedido::Pedido doc;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.antes, &doc).ok());
    EXPECT_EQ(EnsureDadosVendedor(*s_, ctx_, doc), c.esperado);
    if (c.depois == nullptr) continue;
    ::pedido::Pedido esperado;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.depois, &esperado).ok());
    EXPECT_EQ(doc.SerializeAsString(), esperado.SerializeAsString());
  }
}

// A plain create through the CRUD server: creation time, the seller of the
// logged user and the next number of the kind's sequence; a numbered
// document keeps its number; a failing step stores nothing.
TEST_F(Criacao, CriacaoSimplesNumeradaComVendedor) {
  deps_.personClient = std::make_shared<FakePessoas>();
  Monta();
  user::User u;
  u.set_id("u1");
  auto ctx = ctx_.WithValue("user", u);
  for (int esperado : {1, 2}) {
    auto r = s_->PedidoServer->Create(ctx, Pedido("{}"));
    ASSERT_TRUE(r.ok()) << r.status();
    ::pedido::CreatePedidoResponse out;
    out.CopyFrom(**r);
    EXPECT_EQ(out.pedido().numero(), esperado);
    EXPECT_EQ(out.pedido().vendedor().id(), "pes1");
    EXPECT_TRUE(out.pedido().has_createdat());
    EXPECT_EQ(out.pedido().datahoraregistro().SerializeAsString(),
              out.pedido().createdat().SerializeAsString());
  }
  auto r = s_->PedidoServer->Create(ctx, Pedido(R"({"numero":15})"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(static_cast<const ::pedido::CreatePedidoResponse&>(**r).pedido().numero(), 15);
  EXPECT_EQ(sequencia_->n, 2);
  EXPECT_EQ(Guardados(), 3u);

  r = s_->PedidoServer->Create(ctx, Pedido(R"({"tipo":"aut"})"));
  EXPECT_EQ(r.status(), absl::InvalidArgumentError("Tipo de movimentacao nao suportado"));
  user::User falha;
  falha.set_id("falha");
  r = s_->PedidoServer->Create(ctx_.WithValue("user", falha), Pedido("{}"));
  EXPECT_EQ(r.status(),
            absl::InternalError("falha ao buscar o vendedor do usuário: cadastro fora"));
  // Without numbering on the terminal the sale is refused, never stored unnumbered.
  deps_.sequencialClient = std::make_shared<SemSequencialClient>();
  Monta();
  r = s_->PedidoServer->Create(ctx, Pedido("{}"));
  EXPECT_EQ(r.status(), absl::InternalError(kSemNumeracao));
  EXPECT_EQ(Guardados(), 3u);
}

TEST_F(Criacao, VendaCompletaEDesfeitaAoFalhar) {
  auto etapas = std::make_shared<FakeEtapas>();
  deps_.etapasDaCriacao = etapas;
  Monta();
  const char* venda =
      R"({"pessoa":{"id":"c1"},"produtos":[{"produtoId":"x","quantidade":2,"valorUnitario":10},
      {"produtoId":"y","quantidade":1,"valorUnitario":5.5}],"servicos":[{"id":"s1"}],"pagamentos":[{"valorPago":25.5}]})";

  auto ok = s_->CreateValidated(ctx_, Pedido(venda));
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(ok->pedido().valortotalproduto(), 25.5);
  EXPECT_EQ(ok->pedido().produtos_size(), 2);
  EXPECT_EQ(ok->pedido().servicos_size(), 1);
  ASSERT_EQ(produtos_->pedidos.size(), 1u);
  EXPECT_EQ(ok->pedido().numero(), 1);
  EXPECT_EQ(produtos_->pedidos[0].inputmovimento(0).obs(), "Saída por venda - PEDIDO Nº 1");
  EXPECT_EQ(etapas->lancados, std::vector<std::string>{ok->pedido().id()});
  EXPECT_EQ(Guardados(), 1u);

  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    absl::Status esperado;
    size_t movimentos;  // stock requests made by this call
  };
  const Caso casos[] = {
      {"cliente desconhecido", [&] { etapas->cliente = absl::NotFoundError("x"); },
       absl::NotFoundError("Cliente não encontrado"), 0},
      {"produto recusado pelo catálogo", [&] {},
       absl::FailedPreconditionError("produto não pode ser vendido"), 0},
      {"estoque negativo",
       [&] {
         etapas->negativos = {"Produto X sem estoque", "Produto Y sem estoque"};
       },
       absl::InvalidArgumentError("Produto X sem estoque| Produto Y sem estoque"), 0},
      {"saída de estoque falha", [&] { produtos_->falha = absl::UnavailableError("estoque fora"); },
       absl::UnavailableError("estoque fora"), 1},
      {"lançamento falha: a saída volta",
       [&] { etapas->lancamento = absl::FailedPreconditionError("caixa fechado"); },
       absl::FailedPreconditionError("caixa fechado"), 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    etapas->cliente = absl::OkStatus();
    etapas->lancamento = absl::OkStatus();
    etapas->negativos.clear();
    produtos_->falha = absl::OkStatus();
    produtos_->pedidos.clear();
    c.prepara();
    auto json = std::string(venda);
    if (std::string(c.nome) == "produto recusado pelo catálogo") {
      json.replace(json.find(R"("produtoId":"y")"), 15, R"("nome":"materia prima")");
    }
    auto r = s_->CreateValidated(ctx_, Pedido(json));
    EXPECT_EQ(r.status().code(), c.esperado.code()) << r.status();
    EXPECT_EQ(r.status().message(), c.esperado.message());
    EXPECT_EQ(Guardados(), 1u);  // only the first sale stays
    ASSERT_EQ(produtos_->pedidos.size(), c.movimentos);
    if (c.movimentos == 2) {
      EXPECT_EQ(produtos_->pedidos[1].inputmovimento(0).tipo(), "e");
      // Creations that reached the store took numbers 2 and 3.
      EXPECT_EQ(produtos_->pedidos[1].inputmovimento(0).obs(), "Estorno - Exclusão - PEDIDO Nº 3");
    }
  }
}

// The document's discount sent with the sale stays on it once the lines are
// in: the totals, the lines' shares and what the payments must cover.
TEST_F(Criacao, ODescontoDoDocumentoFicaNaVenda) {
  auto etapas = std::make_shared<FakeEtapas>();
  deps_.etapasDaCriacao = etapas;
  Monta();
  auto r = s_->CreateValidated(ctx_, Pedido(R"({"descontoValor":5.5,"produtos":[
      {"produtoId":"x","quantidade":2,"valorUnitario":10},
      {"produtoId":"y","quantidade":1,"valorUnitario":5}],"pagamentos":[{"valorPago":19.5}]})"));
  ASSERT_TRUE(r.ok()) << r.status();
  const auto& p = r->pedido();
  EXPECT_DOUBLE_EQ(p.valorsubtotal(), 25);
  EXPECT_DOUBLE_EQ(p.descontovalor(), 5.5);
  EXPECT_DOUBLE_EQ(p.valortotal(), 19.5);
  ASSERT_EQ(p.produtos_size(), 2);
  EXPECT_DOUBLE_EQ(p.produtos(0).descontorateado(), 4.4);
  EXPECT_DOUBLE_EQ(p.produtos(1).descontorateado(), 1.1);

  // A negative discount is none.
  auto negativo = s_->CreateValidated(
      ctx_, Pedido(R"({"descontoValor":-3,"produtos":[{"produtoId":"x","quantidade":1,
      "valorUnitario":10}]})"));
  ASSERT_TRUE(negativo.ok()) << negativo.status();
  EXPECT_DOUBLE_EQ(negativo->pedido().descontovalor(), 0);
  EXPECT_DOUBLE_EQ(negativo->pedido().valortotal(), 10);
}

TEST(Copias, LinhasCopiadasESeriais) {
  user::User u;
  u.set_id("u9");
  u.set_name("Caio");
  auto ctx = Context().WithValue("user", u);
  ::pedido::Produto p;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"id":"l1","nome":"GASOLINA","postoEncerranteInicial":10,"postoEncerranteFinal":20,
                      "postoAbastecimentoIds":["a1"],"serial":{"ids":["s"]},"quantidade":3,
                      "composicao":[{"id":"k1","nome":"PARAFUSO","quantidade":4,"obs":"solto","valorTotal":2}]})",
          &p)
          .ok());
  auto c = CopiaProduto(ctx, p);
  EXPECT_NE(c.id(), "l1");
  EXPECT_FALSE(c.id().empty());
  EXPECT_EQ(c.userid(), "u9");
  EXPECT_EQ(c.username(), "Caio");
  EXPECT_TRUE(c.has_createdat());
  EXPECT_EQ(c.nome(), "GASOLINA");
  EXPECT_EQ(c.quantidade(), 3);
  EXPECT_EQ(c.postoencerranteinicial(), 0);
  EXPECT_EQ(c.postoencerrantefinal(), 0);
  EXPECT_TRUE(c.postoabastecimentoids().empty());
  EXPECT_FALSE(c.has_serial());
  ASSERT_EQ(c.composicao_size(), 1);
  EXPECT_NE(c.composicao(0).id(), "k1");
  EXPECT_EQ(c.composicao(0).nome(), "PARAFUSO");
  EXPECT_EQ(c.composicao(0).quantidade(), 4);
  EXPECT_EQ(c.composicao(0).obs(), "");  // only the listed fields go across
  EXPECT_EQ(CopiaProduto(Context(), p).userid(), "");

  ::pedido::Servico s;
  s.set_id("s1");
  s.set_valorunitario(7);
  auto cs = CopiaServico(ctx, s);
  EXPECT_NE(cs.id(), "s1");
  EXPECT_EQ(cs.valorunitario(), 7);
  EXPECT_EQ(cs.userid(), "u9");

  google::protobuf::RepeatedPtrField<::pedido::Produto> orc, novas;
  for (const char* id : {"q1", "q2", "q3"}) orc.Add()->set_id(id);
  for (int i = 0; i < 3; ++i) novas.Add();
  google::protobuf::RepeatedPtrField<::pedido::OrcamentoItemSerial> seriais;
  auto* a = seriais.Add();
  a->set_orcamento_produto_id("q2");
  a->mutable_serial()->add_serial_numbers("velho");
  auto* b = seriais.Add();
  b->set_orcamento_produto_id("q2");
  b->mutable_serial()->add_serial_numbers("N2");
  seriais.Add()->set_orcamento_produto_id("q3");  // no serial: ignored
  AplicaSeriaisConversaoOrcamento(&novas, orc, seriais);
  EXPECT_FALSE(novas.Get(0).has_serial());
  EXPECT_EQ(novas.Get(1).serial().serial_numbers(0), "N2");
  EXPECT_FALSE(novas.Get(2).has_serial());
}

}  // namespace
}  // namespace dv::pedido
