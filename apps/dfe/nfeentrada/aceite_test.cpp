// Acceptance, undo, rejection and deletion of incoming notes over note,
// payable and movement stores in one SQLite file: what each decision posts,
// and that a failure at any write leaves nothing of the call.
#include "apps/dfe/nfeentrada/aceite.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfeentrada/catalogo_teste.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/dfe/nfeentrada/produtos_sincronia.h"
#include "apps/estoque/movimento/movimentoestoque.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/status_errors.h"
#include "gtest/gtest.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "str/ids.h"

namespace dv::nfeentrada {
// Named, not anonymous: the test program builds its files together.
namespace aceite_teste {

namespace fs = std::filesystem;
using ::nfe::ItemModel;
using ::nfe::Nfe;

Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

ItemModel Item(std::string id, std::string produto, double q, double fator = 0) {
  ItemModel i;
  i.set_id(std::move(id));
  i.set_produto_id(std::move(produto));
  i.set_produto_nome_nfe("ITEM " + i.id());
  i.set_quantidade(q);
  i.set_conversaofator(fator);
  i.set_valor_unitario(2.5);
  i.set_cfop("1102");
  return i;
}

TEST(NfeEntradaAceite, MovimentosDaNota) {
  Nfe nota;
  nota.set_id("N");
  nota.set_tipo("nfeentrada");
  nota.set_chave("35261211222333000181550010000001231000001230");
  nota.mutable_pessoa()->set_id("F");
  nota.mutable_pessoa()->set_nome("FORNECEDOR");
  *nota.add_produtos() = Item("1", "P1", 2, 12);
  *nota.add_produtos() = Item("2", "P2", 1.5, 0.3333);
  *nota.add_produtos() = Item("3", "P3", 2);
  auto var = Item("4", "PAI", 1);
  var.set_variation_product_id("FILHO");
  var.mutable_batch()->set_id("L1");
  var.mutable_batch()->set_batch_number("LOTE-1");
  *nota.add_produtos() = var;
  auto semLote = Item("5", "P5", 1);
  semLote.mutable_batch()->set_batch_number("SEM ID");
  *nota.add_produtos() = semLote;
  *nota.add_produtos() = Item("6", "", 1);
  auto pula = Item("7", "P7", 1);
  pula.set_skip_stock_decrease(true);
  *nota.add_produtos() = pula;
  auto consumo = Item("8", "P8", 1);
  consumo.set_natureza_operacao(std::string(kNaturezaUsoConsumo));
  *nota.add_produtos() = consumo;

  auto movs = GeraMovimentacaoEstoque(nota, true);
  struct Esperado {
    std::string origem, produto, variacao, lote;
    double quantidade;
  } esperados[] = {
      {"1", "P1", "", "", 24},        {"2", "P2", "", "", 0.5}, {"3", "P3", "", "", 2},
      {"4", "PAI", "FILHO", "L1", 1}, {"5", "P5", "", "", 1},
  };
  ASSERT_EQ(movs.size(), std::size(esperados));
  for (size_t i = 0; i < movs.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& m = movs[i];
    EXPECT_EQ(m.origemid(), esperados[i].origem);
    EXPECT_EQ(m.produtoid(), esperados[i].produto);
    EXPECT_EQ(m.variation_product_id(), esperados[i].variacao);
    EXPECT_EQ(m.batch().id(), esperados[i].lote);
    EXPECT_DOUBLE_EQ(m.quantidade(), esperados[i].quantidade);
    EXPECT_EQ(m.tipo(), "e");
    EXPECT_DOUBLE_EQ(m.valorunitario(), 2.5);
    EXPECT_EQ(m.origem(), "NF de Entrada");
    EXPECT_EQ(m.origemnumero(), nota.chave());
    EXPECT_EQ(m.obs(), "Movimentação de estoque da NF-e de entrada");
    EXPECT_EQ(m.pessoaid(), "F");
    EXPECT_EQ(m.pessoanome(), "FORNECEDOR");
  }
  EXPECT_EQ(movs[3].batch().batch_number(), "LOTE-1");
  EXPECT_EQ(GeraMovimentacaoEstoque(nota, false).front().tipo(), "s");

  nota.set_natureza_operacao(std::string(kNaturezaAtivoImobilizado));
  EXPECT_TRUE(GeraMovimentacaoEstoque(nota, true).empty());
  nota.set_tipo("nfe");
  nota.clear_natureza_operacao();
  EXPECT_EQ(GeraMovimentacaoEstoque(nota, true).front().origem(), "NF");
}

TEST(NfeEntradaAceite, ChaveECodigoDoFornecedor) {
  struct Caso {
    std::string variacao, produto, ean, codigo, nome, nomeNfe, chave;
  } casos[] = {
      {"V", "P", "789", "C", "N", "NF", "V"},
      {"", "P", "789", "C", "N", "NF", "P"},
      {"", "", " 789 ", "C", "N", "NF", "789"},
      {"", "", "SEM GTIN", "cód-1", "N", "NF", "COD-1"},
      {"", "", "", "CFOP5102", "pão", "NF", "PAO"},
      {"", "", "", "", "", "descrição", "DESCRICAO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.chave);
    ItemModel i;
    i.set_variation_product_id(c.variacao);
    i.set_produto_id(c.produto);
    i.set_codigo_ean(c.ean);
    i.set_codigo(c.codigo);
    i.set_produto_nome(c.nome);
    i.set_produto_nome_nfe(c.nomeNfe);
    EXPECT_EQ(ChaveCadastroItem(i), c.chave);
  }
  EXPECT_EQ(CodigoItemFornecedor("cfop1102"), "");
  EXPECT_EQ(CodigoItemFornecedor(" cfop5102 "), "");
  EXPECT_EQ(CodigoItemFornecedor("CFOP51021"), "CFOP51021");
  EXPECT_EQ(CodigoItemFornecedor("abc-1"), "abc-1");
}

TEST(NfeEntradaAceite, SincronizaProdutosDosItens) {
  Nfe nota;
  nota.set_tipo("nfeentrada");
  nota.set_numero(123);
  nota.mutable_pessoa()->set_nome("FORNECEDOR");
  auto novo = Item("1", "", 2.5, 12);
  novo.set_codigo_ean("7891234567895");
  novo.set_codigo("abc-1");
  novo.set_produto_nome_nfe("café moído");
  novo.set_un("CX");
  novo.set_conversao_un("UN");
  novo.set_ncm("09012100");
  novo.set_categoria_id("CAT");
  novo.set_categoria_nome("BEBIDAS");
  novo.set_custo(3.1);
  novo.set_custounitario(2.9);
  novo.set_vendaprecoavista(5.5);
  *nota.add_produtos() = novo;
  auto variacao = Item("2", "PAI", 1);
  variacao.set_variation_product_id("FILHO");
  variacao.set_ncm("22030000");
  variacao.set_codigo_cest("0302100");
  variacao.set_codigo("CFOP5102");
  variacao.set_codigo_ean("SEM GTIN");
  variacao.set_entrada_vinculado_por(std::string(kDesvinculadoPeloUsuario));
  *nota.add_produtos() = variacao;

  std::vector<::produto::ImportProdutoRequest> pedidos;
  int sucesso = 2;
  ImportaProdutos importa = [&](const Context&, const ::produto::ImportProdutoRequest& r) {
    pedidos.push_back(r);
    ::produto::ImportProdutoResponse out;
    out.set_success(r.validate_only() ? 0 : sucesso);
    return absl::StatusOr<::produto::ImportProdutoResponse>(out);
  };
  auto r = SincronizaProdutos(Org(), importa, {&nota});
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_TRUE(pedidos[0].validate_only());
  EXPECT_FALSE(pedidos[1].validate_only());
  for (const auto& p : pedidos) EXPECT_TRUE(p.update_if_exists() && p.codigo_produto_externo());
  ASSERT_EQ(r->size(), 3u);  // the new product, the variation and its parent
  const auto& p = (*r)[0];
  EXPECT_EQ(p.id(), "");
  EXPECT_EQ(p.type(), "ENTRADA_NFE");
  EXPECT_EQ(p.description(), "Cadastrado pela NF-e de entrada nº 123 de FORNECEDOR");
  EXPECT_EQ(p.nome(), "CAFE MOIDO");
  EXPECT_EQ(p.categoriaid(), "CAT");
  EXPECT_EQ(p.codigobarra(), "7891234567895");
  EXPECT_EQ(p.codigoreferencia(), "ABC-1");
  EXPECT_EQ(p.un(), "UN");
  EXPECT_TRUE(p.isfracionavel());
  EXPECT_EQ(p.ncm(), "09012100");
  EXPECT_DOUBLE_EQ(p.precocusto(), 3.1);
  EXPECT_DOUBLE_EQ(p.customedio(), 3.1);
  EXPECT_DOUBLE_EQ(p.precoultimacompra(), 2.9);
  EXPECT_DOUBLE_EQ(p.valorunitario(), 5.5);
  const auto& filho = (*r)[1];
  EXPECT_EQ(filho.id(), "FILHO");
  EXPECT_EQ(filho.codigobarra(), "");  // the user unlinked it
  EXPECT_EQ(filho.codigoreferencia(), "");
  const auto& pai = (*r)[2];
  EXPECT_EQ(pai.id(), "PAI");
  EXPECT_EQ(pai.ncm(), "22030000");
  EXPECT_EQ(pai.cest(), "0302100");
  EXPECT_EQ(nota.produtos(0).produto_nome_nfe(), "CAFE MOIDO");
  EXPECT_EQ(nota.produtos(0).codigo(), "ABC-1");

  sucesso = 0;
  r = SincronizaProdutos(Org(), importa, {&nota});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  ImportaProdutos recusa = [](const Context&, const ::produto::ImportProdutoRequest&) {
    ::produto::ImportProdutoResponse out;
    auto* e = (*out.mutable_erros_by_category())["Inválido"].add_errors();
    e->set_product("CAFE MOIDO");
    e->set_reason("nome curto");
    e->add_details("a");
    e->add_details("b");
    return absl::StatusOr<::produto::ImportProdutoResponse>(out);
  };
  auto recusado = SincronizaProdutos(Org(), recusa, {&nota});
  ASSERT_FALSE(recusado.ok());
  EXPECT_EQ(recusado.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(grpcutil::ErrorMessage(recusado.status()),
            "Os produtos abaixo não passaram na validação do cadastro: [Inválido] CAFE MOIDO: "
            "nome curto| a; b");
}

// The note store with a write that fails on demand.
class NotasFalhaveis final : public dao::ForwardingCrud, public dao::Locker {
 public:
  using ForwardingCrud::ForwardingCrud;
  absl::Status Update(const Context& ctx, const dao::Message& r,
                      const dao::UpdateField& f) override {
    if (falha) return absl::InternalError("falha injetada na nota");
    return ForwardingCrud::Update(ctx, r, f);
  }
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    return dynamic_cast<dao::Locker&>(*store()).Lock(ctx, key);
  }
  std::atomic<bool> falha{false};
};

enum class Falha { kNenhuma, kContas, kEstoque, kNota };

class NfeEntradaAceiteNaLoja : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            absl::StrFormat("dv-aceite-%d-%s.db", ::getpid(),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove(path_);
    auto db = db::Sqlite::Open(path_.string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    notas_ = std::make_shared<NotasFalhaveis>(
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoEntrada, Nfe::default_instance()));
    contas_ = dao::sqlitejson::NewSQLDataBase(db_, "financeiro_conta",
                                              ::contas::Contas::default_instance());
    movimentos_ = dao::sqlitejson::NewSQLDataBase(
        db_, "movimento_estoque", ::movimentoestoque::MovimentoEstoque::default_instance());
    auto server = nfe::NewNfeServer(kNfeEntradaService, notas_);
    ASSERT_TRUE(server.ok()) << server.status();
    // The catalogue the acceptance links, prices and checks against.
    for (const char* id : {"P1", "P2", "P3"}) catalogo_.produtos.push_back(teste::Produto(id, id));
    nfe::Dependencias deps;
    deps.Cadastros = catalogo_.Clientes();
    auto notas = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{notas_},
                                                deps, /*terminal=*/false);
    notas->InstalaGanchos();
    DependenciasEntrada d;
    d.config = [](const Context&) {
      ::config::Config c;
      c.set_cpf_cnpj("12345678000195");
      c.mutable_vendas()->set_margem_lucro_padrao(20);
      return absl::StatusOr<::config::Config>(c);
    };
    d.clientes.criaContaPagar = [this](const Context& ctx,
                                       const ContaPagar& c) -> absl::StatusOr<std::string> {
      if (falha_ == Falha::kContas && ++criadas_ == 2)
        return absl::InternalError("falha nas contas");
      ::contas::Contas conta;
      conta.set_id(str::Uuid());
      conta.set_tipo("pag");
      conta.set_pessoa_id(c.pessoaId);
      conta.set_descricao(c.descricao);
      conta.set_valor(c.valor);
      *conta.mutable_vencimento() = c.vencimento;
      if (auto st = contas_->Create(ctx, conta); !st.ok()) return st;
      return conta.id();
    };
    d.clientes.excluiContaPagar = [this](const Context& ctx, std::string_view id) {
      if (falha_ == Falha::kContas) return absl::InternalError("falha nas contas");
      return contas_->DeleteHard(ctx, id);
    };
    d.clientes.movimentaEstoque = [this](const Context& ctx,
                                         const ::produto::AddMovimentacaoEstoqueRequest& r) {
      for (const auto& m : r.inputmovimento()) {
        ::movimentoestoque::MovimentoEstoque mov;
        mov.set_id(str::Uuid());
        mov.set_produtoid(m.produtoid());
        mov.set_tipo(m.tipo());
        mov.set_quantidade(m.quantidade());
        if (auto st = movimentos_->Create(ctx, mov); !st.ok()) return st;
      }
      if (falha_ == Falha::kEstoque) return absl::InternalError("falha no estoque");
      return absl::OkStatus();
    };
    // The catalogue takes every product and links none (linking is not
    // this fixture's business).
    d.importaProdutos = [this](const Context&, const ::produto::ImportProdutoRequest& r) {
      std::lock_guard l(mu_);
      if (!r.validate_only()) importados_.push_back(r);
      ::produto::ImportProdutoResponse out;
      out.set_success(1);
      return absl::StatusOr<::produto::ImportProdutoResponse>(out);
    };
    d.permissao = [this](const Context&, std::string_view chave) {
      return permitido_ && chave == kPermissaoDesfazAceite
                 ? absl::OkStatus()
                 : absl::PermissionDeniedError("sem permissão");
    };
    d.publica = [this](const Context&, std::string_view evento, const Nfe& n,
                       std::string_view acao) {
      std::lock_guard l(mu_);
      eventos_.push_back(std::string(evento) + " " + std::string(acao) + " " + n.situacao());
    };
    svc_ = std::make_shared<ServicoEntrada>(notas, std::move(d));
  }
  void TearDown() override {
    svc_.reset();
    notas_.reset();
    contas_.reset();
    movimentos_.reset();
    db_.reset();
    fs::remove(path_);
  }

  // A pending note number 123 with two stock items, one for use and
  // consumption and three instalments.
  Nfe Pendente() {
    Nfe n;
    n.set_id(str::Uuid());
    n.set_tipo("nfeentrada");
    n.set_numero(123);
    n.set_situacao(std::string(kPendente));
    n.set_chave("35261211222333000181550010000001231000001230");
    n.mutable_pessoa()->set_id("F");
    n.mutable_pessoa()->set_nome("FORNECEDOR");
    *n.add_produtos() = Item("1", "P1", 2, 12);
    *n.add_produtos() = Item("2", "P2", 3);
    auto consumo = Item("3", "P3", 1);
    consumo.set_natureza_operacao(std::string(kNaturezaUsoConsumo));
    consumo.set_cfop("1556");
    *n.add_produtos() = consumo;
    for (const char* numero : {"001", "002", "003"}) {
      auto* d = n.add_duplicatas();
      d->set_numero(numero);
      d->set_valor(10);
      d->mutable_vencimento()->set_seconds(1798761600);
    }
    EXPECT_TRUE(notas_->Create(Org(), n).ok());
    return n;
  }
  Nfe Lida(const std::string& id) {
    auto r = notas_->Get(Org(), id);
    EXPECT_TRUE(r.ok() && *r != nullptr);
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }
  template <class T>
  std::vector<T> Todos(dao::Crud& store) {
    auto r = store.List(Org(), ::Filter());
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<T> out;
    if (r.ok())
      for (const auto& m : *r) out.push_back(static_cast<const T&>(*m));
    return out;
  }
  std::vector<::contas::Contas> Contas() { return Todos<::contas::Contas>(*contas_); }
  std::vector<::movimentoestoque::MovimentoEstoque> Movimentos() {
    return Todos<::movimentoestoque::MovimentoEstoque>(*movimentos_);
  }
  absl::StatusOr<::nfe::NfeEntradaAceitarResponse> Aceita(const std::string& id) {
    ::nfe::NfeEntradaAceitarRequest r;
    r.set_id(id);
    return Aceita(std::move(r));
  }
  absl::StatusOr<::nfe::NfeEntradaAceitarResponse> Aceita(::nfe::NfeEntradaAceitarRequest r) {
    r.set_natureza_operacao("compra para comercialização");
    return svc_->NfeEntradaAceitar(Org(), r);
  }
  absl::StatusOr<::nfe::NfeEntradaDesfazAceiteResponse> Desfaz(const std::string& id) {
    ::nfe::NfeEntradaDesfazAceiteRequest r;
    r.set_id(id);
    return svc_->NfeEntradaDesfazAceite(Org(), r);
  }
  absl::StatusOr<::nfe::NfeEntradaRejeitarResponse> Rejeita(const std::string& id,
                                                            std::string motivo = "Sem pedido") {
    ::nfe::NfeEntradaRejeitarRequest r;
    r.set_id(id);
    r.set_motivo(std::move(motivo));
    return svc_->NfeEntradaRejeitar(Org(), r);
  }
  void Falhando(Falha f) {
    falha_ = f;
    criadas_ = 0;
    notas_->falha = f == Falha::kNota;
  }

  fs::path path_;
  teste::CatalogoEmMemoria catalogo_;
  std::vector<::produto::ImportProdutoRequest> importados_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<NotasFalhaveis> notas_;
  std::shared_ptr<dao::Crud> contas_, movimentos_;
  std::shared_ptr<ServicoEntrada> svc_;
  std::atomic<Falha> falha_{Falha::kNenhuma};
  std::atomic<int> criadas_{0};
  bool permitido_ = true;
  std::mutex mu_;
  std::vector<std::string> eventos_;
};

TEST_F(NfeEntradaAceiteNaLoja, AceitaDesfazEAceitaDeNovo) {
  const Nfe n = Pendente();
  auto aceita = Aceita(n.id());
  ASSERT_TRUE(aceita.ok()) << aceita.status();
  svc_->AguardaTarefas();
  Nfe gravada = Lida(n.id());
  EXPECT_EQ(gravada.situacao(), kAceita);
  EXPECT_EQ(gravada.natureza_operacao(), "COMPRA PARA COMERCIALIZACAO");
  EXPECT_TRUE(gravada.has_entrada_data_hora_aceite_rejeicao());
  EXPECT_EQ(gravada.produtos(2).produto_id(), "");  // use and consumption: no link kept
  auto contas = Contas();
  ASSERT_EQ(contas.size(), 3u);
  std::set<std::string> descricoes, ids;
  for (const auto& c : contas) {
    descricoes.insert(c.descricao());
    ids.insert(c.id());
    EXPECT_DOUBLE_EQ(c.valor(), 10);
    EXPECT_EQ(c.pessoa_id(), "F");
  }
  EXPECT_EQ(descricoes,
            (std::set<std::string>{"COMPRA NF 123 DUPLICATA 001", "COMPRA NF 123 DUPLICATA 002",
                                   "COMPRA NF 123 DUPLICATA 003"}));
  std::set<std::string> naNota;
  for (const auto& d : gravada.duplicatas()) naNota.insert(d.contapagarid());
  EXPECT_EQ(naNota, ids);
  auto movs = Movimentos();
  ASSERT_EQ(movs.size(), 2u);
  double total = 0;
  for (const auto& m : movs) total += m.quantidade();
  EXPECT_DOUBLE_EQ(total, 24 + 3);

  auto desfeita = Desfaz(n.id());
  ASSERT_TRUE(desfeita.ok()) << desfeita.status();
  gravada = Lida(n.id());
  EXPECT_EQ(gravada.situacao(), kPendente);
  EXPECT_FALSE(gravada.has_entrada_data_hora_aceite_rejeicao());
  for (const auto& d : gravada.duplicatas()) EXPECT_EQ(d.contapagarid(), "");
  EXPECT_TRUE(Contas().empty());
  movs = Movimentos();
  ASSERT_EQ(movs.size(), 4u);
  double saldo = 0;
  for (const auto& m : movs) saldo += m.tipo() == "e" ? m.quantidade() : -m.quantidade();
  EXPECT_DOUBLE_EQ(saldo, 0);

  ASSERT_TRUE(Aceita(n.id()).ok());
  EXPECT_EQ(Contas().size(), 3u);
  EXPECT_EQ(eventos_, (std::vector<std::string>{"EVENT_NFE_UPDATE aceite_entrada ACEITA",
                                                "EVENT_NFE_UPDATE desfaz_aceite_entrada PENDENTE",
                                                "EVENT_NFE_UPDATE aceite_entrada ACEITA"}));
}

// A failure at the payables, the movements or the note's write leaves no
// payable, no movement and the note pending; the next try makes one set.
TEST_F(NfeEntradaAceiteNaLoja, FalhaEmCadaPassoNaoDeixaNada) {
  for (Falha f : {Falha::kContas, Falha::kEstoque, Falha::kNota}) {
    SCOPED_TRACE(static_cast<int>(f));
    const Nfe n = Pendente();
    const size_t base = Movimentos().size();
    Falhando(f);
    EXPECT_FALSE(Aceita(n.id()).ok());
    const Nfe recusada = Lida(n.id());
    EXPECT_EQ(recusada.situacao(), kPendente);
    for (const auto& d : recusada.duplicatas()) EXPECT_EQ(d.contapagarid(), "");
    EXPECT_TRUE(Contas().empty());
    EXPECT_EQ(Movimentos().size(), base);
    EXPECT_TRUE(eventos_.empty());

    Falhando(Falha::kNenhuma);
    ASSERT_TRUE(Aceita(n.id()).ok());
    EXPECT_EQ(Contas().size(), 3u);
    EXPECT_EQ(Movimentos().size(), base + 2);

    // And an undo that fails changes nothing.
    const auto antes = Lida(n.id());
    Falhando(f);
    EXPECT_FALSE(Desfaz(n.id()).ok());
    const auto depois = Lida(n.id());
    EXPECT_EQ(depois.situacao(), kAceita);
    EXPECT_EQ(depois.duplicatas(0).contapagarid(), antes.duplicatas(0).contapagarid());
    EXPECT_EQ(Contas().size(), 3u);
    EXPECT_EQ(Movimentos().size(), base + 2);

    Falhando(Falha::kNenhuma);
    ASSERT_TRUE(Desfaz(n.id()).ok());
    EXPECT_TRUE(Contas().empty());
    EXPECT_EQ(Movimentos().size(), base + 4);
    eventos_.clear();
  }
}

TEST_F(NfeEntradaAceiteNaLoja, OitoAceitesAoMesmoTempoFazemUmConjunto) {
  const Nfe n = Pendente();
  std::atomic<int> aceitas{0}, jaAceita{0};
  std::vector<std::thread> fios;
  for (int i = 0; i < 8; ++i) {
    fios.emplace_back([&] {
      auto r = Aceita(n.id());
      if (r.ok())
        ++aceitas;
      else if (r.status().message() == "Essa nota já está aceita")
        ++jaAceita;
    });
  }
  for (auto& f : fios) f.join();
  EXPECT_EQ(aceitas, 1);
  EXPECT_EQ(jaAceita, 7);
  EXPECT_EQ(Contas().size(), 3u);
  EXPECT_EQ(Movimentos().size(), 2u);
}

TEST_F(NfeEntradaAceiteNaLoja, RecusasDasDecisoes) {
  const Nfe pendente = Pendente();
  Nfe outra;
  outra.set_id("OUTRA");
  outra.set_tipo("nfe");
  ASSERT_TRUE(notas_->Create(Org(), outra).ok());
  Nfe cancelada = Pendente();
  cancelada.set_situacao(std::string(kCancelada));
  ASSERT_TRUE(notas_->Update(Org(), cancelada, {}).ok());
  Nfe rejeitada = Pendente();
  ASSERT_TRUE(Rejeita(rejeitada.id()).ok());
  Nfe aceita = Pendente();
  ASSERT_TRUE(Aceita(aceita.id()).ok());

  using C = absl::StatusCode;
  struct Caso {
    std::string nome;
    std::function<absl::Status()> chamada;
    C codigo;
    std::string mensagem;
  } casos[] = {
      {"aceite sem id", [&] { return Aceita("").status(); }, C::kInvalidArgument,
       "id nao passado por parametro"},
      {"aceite sem nota", [&] { return Aceita("NADA").status(); }, C::kNotFound,
       "Nota de entrada não encontrada"},
      {"aceite de outro tipo", [&] { return Aceita("OUTRA").status(); }, C::kNotFound,
       "Nota de entrada não encontrada"},
      {"aceite repetido", [&] { return Aceita(aceita.id()).status(); }, C::kInvalidArgument,
       "Essa nota já está aceita"},
      {"aceite de cancelada", [&] { return Aceita(cancelada.id()).status(); },
       C::kFailedPrecondition, "Essa nota foi cancelada ou denegada e não pode ser aceita"},
      {"desfaz sem nota", [&] { return Desfaz("NADA").status(); }, C::kNotFound,
       "Nota de entrada não encontrada"},
      {"desfaz de pendente", [&] { return Desfaz(pendente.id()).status(); }, C::kFailedPrecondition,
       "Só é possível desfazer o aceite de nota ACEITA. A situação atual dessa nota é PENDENTE"},
      {"rejeita sem nota", [&] { return Rejeita("NADA").status(); }, C::kNotFound,
       "Nota de entrada não encontrada"},
      {"rejeita aceita", [&] { return Rejeita(aceita.id()).status(); }, C::kFailedPrecondition,
       "Desfaça o aceite antes de rejeitar a nota"},
      {"rejeita rejeitada", [&] { return Rejeita(rejeitada.id()).status(); }, C::kInvalidArgument,
       "Essa nota já está rejeitada"},
      {"motivo de 1 byte", [&] { return Rejeita(pendente.id(), "x").status(); },
       C::kInvalidArgument, ""},
      {"motivo de 61 bytes",
       [&] { return Rejeita(pendente.id(), std::string(59, 'a') + "é").status(); },
       C::kInvalidArgument, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const absl::Status st = c.chamada();
    EXPECT_EQ(st.code(), c.codigo) << st;
    if (!c.mensagem.empty()) EXPECT_EQ(grpcutil::ErrorMessage(st), c.mensagem);
  }
  EXPECT_EQ(Lida(aceita.id()).situacao(), kAceita);
  EXPECT_EQ(Contas().size(), 3u);

  // The permission comes before the note is read.
  permitido_ = false;
  for (const std::string& id : {aceita.id(), std::string("NADA")}) {
    EXPECT_EQ(Desfaz(id).status().code(), C::kPermissionDenied);
  }
  EXPECT_EQ(Lida(aceita.id()).situacao(), kAceita);

  auto r = Rejeita(pendente.id(), std::string(60, 'a'));
  ASSERT_TRUE(r.ok()) << r.status();
  const Nfe gravada = Lida(pendente.id());
  EXPECT_EQ(gravada.situacao(), kRejeitada);
  EXPECT_EQ(gravada.entrada_motivo_rejeicao(), std::string(60, 'a'));
  EXPECT_TRUE(gravada.has_entrada_data_hora_aceite_rejeicao());
}

TEST_F(NfeEntradaAceiteNaLoja, ItensQueFicamSemProduto) {
  Nfe n = Pendente();
  n.mutable_produtos(0)->clear_produto_id();
  n.mutable_produtos(0)->set_codigo("C1");
  n.mutable_produtos(1)->clear_produto_id();
  ASSERT_TRUE(notas_->Update(Org(), n, {}).ok());
  // Neither linked nor marked for registration: refused before anything.
  auto r = Aceita(n.id());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StartsWith(grpcutil::ErrorMessage(r.status()),
                               "Erro ao validar nota de entrada: Existem produtos não vinculados."))
      << r.status();
  EXPECT_TRUE(importados_.empty());
  // Marked, but the catalogue registers nothing they could link to.
  n.mutable_produtos(0)->set_entrada_cadastra_produto(true);
  n.mutable_produtos(1)->set_entrada_cadastra_produto(true);
  ASSERT_TRUE(notas_->Update(Org(), n, {}).ok());
  r = Aceita(n.id());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(grpcutil::ErrorMessage(r.status()),
            "ITEM 1 (código C1) ficou sem produto do estoque vinculado.| ITEM 2 ficou sem produto "
            "do estoque vinculado.| Vincule cada item a um produto do estoque, pela busca do item "
            "ou pelo Vincular com IA, e confirme o aceite de novo.");
  EXPECT_EQ(Lida(n.id()).situacao(), kPendente);
  EXPECT_TRUE(Contas().empty());
}

TEST_F(NfeEntradaAceiteNaLoja, ExclusaoDaNotaAceita) {
  const Nfe n = Pendente();
  ASSERT_TRUE(Aceita(n.id()).ok());
  ::nfe::DeleteNfeRequest del;
  del.set_id(n.id());
  Falhando(Falha::kEstoque);
  EXPECT_FALSE(svc_->Exclui(Org(), del).ok());
  EXPECT_EQ(Lida(n.id()).situacao(), kAceita);
  EXPECT_EQ(Contas().size(), 3u);
  EXPECT_EQ(Movimentos().size(), 2u);

  Falhando(Falha::kNenhuma);
  ASSERT_TRUE(svc_->Exclui(Org(), del).ok());
  auto lida = notas_->Get(Org(), n.id());
  ASSERT_TRUE(lida.ok());
  EXPECT_EQ(*lida, nullptr);
  EXPECT_TRUE(Contas().empty());
  EXPECT_EQ(Movimentos().size(), 4u);
}

// The item steps run at acceptance with the service's own catalogue: an
// item left open at import links by GTIN, prices come from the margins,
// an inactive product refuses or comes back, and a link to a product gone
// from the catalogue is refused.
TEST_F(NfeEntradaAceiteNaLoja, ItensVinculadosEPrecificadosNoAceite) {
  constexpr char kGtin[] = "7891000100103";
  auto aberta = [&] {
    Nfe n = Pendente();
    auto& aberto = *n.mutable_produtos(0);
    aberto.clear_produto_id();
    aberto.set_codigo_ean(kGtin);
    aberto.set_custo(2.5);
    n.mutable_produtos(1)->set_custo(2.5);
    EXPECT_TRUE(notas_->Update(Org(), n, {}).ok());
    return n;
  };
  auto pedido = [](const Nfe& n, bool reativa) {
    ::nfe::NfeEntradaAceitarRequest r;
    r.set_id(n.id());
    r.set_cadastra_nao_vinculados(true);
    r.set_entrada_aplica_calculo_venda_custo(true);
    r.set_reativa_produtos_inativos(reativa);
    return r;
  };
  auto gtin = teste::Produto("G1", "PARAFUSO GTIN", kGtin);
  gtin.set_valorunitario(4.2);
  catalogo_.produtos.push_back(gtin);
  catalogo_.produtos[1].set_margemlucro(40);  // P2

  const Nfe n = aberta();
  auto r = Aceita(pedido(n, false));
  ASSERT_TRUE(r.ok()) << r.status();
  const Nfe gravada = Lida(n.id());
  const auto& ligado = gravada.produtos(0);
  EXPECT_EQ(ligado.produto_id(), "G1");
  EXPECT_TRUE(absl::StartsWith(ligado.entrada_vinculado_por(), "Cadastrado por esta nota · "))
      << ligado.entrada_vinculado_por();
  EXPECT_DOUBLE_EQ(ligado.vendaprecoavistaanterior(), 4.2);
  // Priced before the link: the company's 20 %.
  EXPECT_DOUBLE_EQ(ligado.vendaprecoavista(), 3.0);
  EXPECT_DOUBLE_EQ(ligado.vendaprecoaprazo(), 3.6);
  // Already linked: the product's 40 %, and its reason untouched.
  const auto& p2 = gravada.produtos(1);
  EXPECT_DOUBLE_EQ(p2.vendaprecoavista(), 3.5);
  EXPECT_DOUBLE_EQ(p2.vendaprecoaprazo(), 4.9);
  EXPECT_EQ(p2.entrada_vinculado_por(), "");
  // Both stock items went to the catalogue, linked or not; not the other.
  ASSERT_EQ(importados_.size(), 1u);
  EXPECT_EQ(importados_[0].produtos_size(), 2);
  std::map<std::string, double> entradas;
  for (const auto& m : Movimentos()) entradas[m.produtoid()] += m.quantidade();
  EXPECT_EQ(entradas, (std::map<std::string, double>{{"G1", 24}, {"P2", 3}}));
  ASSERT_TRUE(Desfaz(n.id()).ok());

  // The GTIN's product inactive: refused, unless reactivation is asked.
  svc_->AguardaTarefas();  // the code completion also writes to the catalogue
  catalogo_.produtos.back().set_situacao("INATIVO");
  const Nfe inativa = aberta();
  const size_t movimentos = Movimentos().size();
  const size_t atualizacoes = catalogo_.atualizacoes.size();
  r = Aceita(pedido(inativa, false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(grpcutil::ErrorMessage(r.status()),
            "PRODUTO_INATIVO: PARAFUSO GTIN está inativo no estoque.");
  EXPECT_EQ(Lida(inativa.id()).situacao(), kPendente);
  EXPECT_TRUE(Contas().empty());
  EXPECT_EQ(catalogo_.atualizacoes.size(), atualizacoes);
  r = Aceita(pedido(inativa, true));
  ASSERT_TRUE(r.ok()) << r.status();
  svc_->AguardaTarefas();
  EXPECT_EQ(Lida(inativa.id()).produtos(0).produto_id(), "G1");
  ASSERT_GT(catalogo_.atualizacoes.size(), atualizacoes);
  const auto& reativacao = catalogo_.atualizacoes[atualizacoes];
  EXPECT_EQ(reativacao.id(), "G1");
  EXPECT_EQ(reativacao.produto().situacao(), "ATIVO");
  EXPECT_EQ(catalogo_.produtos.back().situacao(), "ATIVO");
  EXPECT_EQ(Movimentos().size(), movimentos + 2);
  ASSERT_TRUE(Desfaz(inativa.id()).ok());

  // A link to a product the catalogue no longer has.
  catalogo_.produtos.erase(catalogo_.produtos.begin() + 1);  // P2
  const Nfe orfa = aberta();
  r = Aceita(pedido(orfa, false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(grpcutil::ErrorMessage(r.status()),
            "Erro ao validar nota de entrada: O item ITEM 2 está vinculado a um produto que não "
            "existe mais no estoque. Refaça o vínculo ou limpe o campo para o sistema cadastrar o "
            "produto.");
  EXPECT_EQ(Lida(orfa.id()).situacao(), kPendente);
}

}  // namespace aceite_teste
}  // namespace dv::nfeentrada
