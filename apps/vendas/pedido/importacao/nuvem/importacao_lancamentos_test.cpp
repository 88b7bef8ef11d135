/*
 * Exercises the postings by running whole imports against client doubles that record what they are
 * sent, with the documents kept in a real store. The fixture wires the doubles, the store and the
 * cash callbacks into a service; each test then imports JSON sales and compares the recorded
 * postings, the report and the stored documents. A parameterised fixture adds a stored cash
 * register, on SQLite and on PostgreSQL, to show that a failure takes documents and cash entries
 * back together. The remaining tests cover the method lookup, the refusal for absent clients and
 * the completion of closed sales.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao_lancamentos.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/testing/servidor.h"
#include "google/protobuf/struct.pb.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "tests/support/servico_de_teste.h"
#include "types/timestamp.h"

namespace dv::pedido::importacao {
namespace {

// Stock exits asked for, in order; a failure answered when set.
struct Estoque : ProductClient {
  std::vector<::produto::AddMovimentacaoEstoqueRequest> saidas;
  absl::Status falha;  // answered from the call numbered falhaDepois on
  // With the default of zero, setting falha alone makes the very first exit fail.
  size_t falhaDepois = 0;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest&) override {
    return ::produto::ListProdutoResponse();
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest& req) override {
    // Counts the exits already accepted. A refused call is not recorded, so the count stops
    // growing and each later call fails too until the test changes the fields.
    if (!falha.ok() && saidas.size() >= falhaDepois) return falha;
    saidas.push_back(req);
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

// The company's methods, listed by the ids asked; the listings counted.
struct FormasDosLancamentos : PaymentMethodClient {
  std::vector<::PaymentMethod::PaymentMethod> cadastradas;
  int listagens = 0;
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    ++listagens;
    ::PaymentMethod::ListPaymentMethodResponse out;
    // An id that is not registered adds nothing to the answer, which is how a test gets an unknown
    // method. An id repeated in the request would add its method once per repetition.
    for (const auto& f : cadastradas) {
      for (const auto& id : req.ids())
        if (f.id() == id) *out.add_payment_method_list() = f;
    }
    return out;
  }
};

// Titles created, kept only as asked.
struct Titulos : contas::ContasReceberServiceClient {
  std::vector<::contas::Contas> criadas;
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    // Recorded and echoed as sent, with no id or status added, so the tests see exactly what the
    // posting code built.
    criadas.push_back(req.contas());
    ::contas::CreateContasResponse out;
    *out.mutable_contas() = req.contas();
    return out;
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return ::contas::UpdateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return ::contas::CancelarResponse();
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return ::contas::ListContasResponse();
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return ::contas::GeraBoletoResponse();
  }
};

// Present because an import that asks for titles is refused without a payables client, even when
// the sales post receivables only.
struct Pagar : contas::ContasPagarServiceClient {
  std::vector<::contas::Contas> criadas;
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    criadas.push_back(req.contas());
    return ::contas::CreateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return ::contas::CancelarResponse();
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return ::contas::ListContasResponse();
  }
};

// Ids as the registries give them.
constexpr char kDinheiro[] = "2forma00000000000000000din";
// Registered by the fixture as a method that creates titles and stays out of the cash register,
// the opposite of kDinheiro on both counts.
constexpr char kBoleto[] = "2forma00000000000000000bol";
// Left out of the fixture's registry on purpose: a sale naming it stands for a payment whose
// method is unknown.
constexpr char kPix[] = "2forma00000000000000000pix";

std::string Rfc3339(absl::Time t) {
  // Written in UTC with the fraction of a second dropped, so a time read back can be up to one
  // second earlier than the one passed in.
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

::PaymentMethod::PaymentMethod Forma(const std::string& id, const std::string& tipo, bool titulos,
                                     bool foraDoCaixa) {
  ::PaymentMethod::PaymentMethod f;
  f.set_id(id);
  f.set_nome(id);
  f.set_tipo_pagamento(tipo);
  f.set_lancar_contas_receber(titulos);
  f.set_nao_movimenta_caixa(foraDoCaixa);
  // Three terms, as many as the instalments the BOLETO sales in these tests ask for.
  for (int dias : {30, 60, 90}) f.add_parcelas()->set_dias(dias);
  return f;
}

// An imported sale of one product line and one payment (no method id when
// forma is empty), closed at fechamento (unset when empty).
std::string Venda(int numero, const std::string& situacao, const std::string& fechamento,
                  const std::string& forma, const std::string& nomeDaForma, double valor,
                  int parcelas = 1) {
  // Three days back, so a sale with no closing time that falls back to its creation is still dated
  // in the past and is not refused as a future sale.
  const std::string criado = Rfc3339(absl::Now() - absl::Hours(72));
  std::string pagamento =
      absl::StrCat(R"({"formaPagamentoNome":")", nomeDaForma, R"(","valorPago":)", valor,
                   R"(,"numeroParcelas":)", parcelas);
  // Without this key the payment carries a method name only, and the import has to link it by that
  // name.
  if (!forma.empty()) absl::StrAppend(&pagamento, R"(,"formaPagamentoId":")", forma, R"(")");
  absl::StrAppend(&pagamento, "}");
  // The line price, the payment and the total all use valor, so the sale adds up. The number is
  // repeated in the customer's name and in the product id, which keeps each sale recognisable:
  // sale 12 appears in the report as "Pedido Nº 12 - CLIENTE 12".
  std::string doc =
      absl::StrCat(R"({"numero":)", numero, R"(,"situacao":")", situacao, R"(","createdAt":")",
                   criado, R"(","pessoa":{"id":"2pessoa0000000000000000001","nome":"CLIENTE )",
                   numero, R"("},"valorTotal":)", valor, R"(,"produtos":[{"produtoId":")",
                   absl::StrFormat("2produto%018d", numero),
                   R"(","nome":"CAMISA","quantidade":1,"valorUnitario":)", valor,
                   R"(}],"pagamentos":[)", pagamento, "]");
  // Leaving the key out, rather than sending an empty string, is what makes the closing time unset
  // in the parsed document.
  if (!fechamento.empty()) absl::StrAppend(&doc, R"(,"dataHoraFechamento":")", fechamento, R"(")");
  return doc + "}";
}

// The registries the import links documents to, empty: these sales name
// nobody and nothing registered.
struct PessoasVazias final : PersonClient {
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest&) override {
    return ::person::ListResponse();
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return ::person::GetResponse();
  }
};
struct ServicosVazios final : ServicoClient {
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context&, const ::servico::ListServicoRequest&) override {
    return ::servico::ListServicoResponse();
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(const Context&,
                                                    const ::servico::GetServicoRequest&) override {
    return ::servico::GetServicoResponse();
  }
};
struct OsVazia final : CadastrosDaOsClient {
  absl::StatusOr<std::vector<NomeEId>> TiposDeObjeto(const Context&) override {
    return std::vector<NomeEId>{};
  }
  absl::StatusOr<std::vector<NomeEId>> Marcas(const Context&) override {
    return std::vector<NomeEId>{};
  }
};

// Holds the doubles and the lists they fill. GoogleTest builds a new fixture object for each test,
// so the records start empty there, but they add up over several imports inside one test; a test
// that imports twice must compare against earlier counts.
class LancamentosDaImportacao : public ::testing::Test {
 protected:
  // Without a second store the cash callback only records, and no register lock is set up.
  void SetUp() override { Monta(banco_.store); }

  // The service over the documents' store; the cash movements also written
  // to `registro` (when given) in the posting's context.
  void Monta(std::shared_ptr<dao::Crud> store, std::shared_ptr<dao::Crud> registro = nullptr) {
    store_ = std::move(store);
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    // The two methods split the postings: DINHEIRO goes to the register and creates no title,
    // BOLETO creates titles and leaves the register alone. A sale paid with either one therefore
    // shows which route it took.
    formas_->cadastradas = {Forma(kDinheiro, "DINHEIRO", false, false),
                            Forma(kBoleto, "BOLETO", true, true)};
    caixa_.lancaMovimento = [this, registro](const Context& ctx,
                                             const ::movimentocaixa::MovimentoCaixa& m) {
      // Recorded before any write to the store, and not undone by a rollback, so this list tells
      // what was sent and the store tells what was kept.
      movimentos_.push_back(m);
      if (registro == nullptr) return absl::OkStatus();
      // Notes whether the register's lock is held at the moment of the movement. The key must be
      // the same one travaCaixa takes below, or the check would look at another lock.
      sobTrava_.push_back(dao::Travado(ctx, *registro, "caixa|VENDAS"));
      google::protobuf::Struct r;
      (*r.mutable_fields())["id"].set_string_value(m.source_id());
      // Writing with the posting's own context puts the movement in the import's transaction; with
      // another context it would outlive a rolled back import.
      return registro->Create(ctx, r);
    };
    if (registro != nullptr) {
      // The lock is moved out to the caller, so the import decides how long it is held, not this
      // callback.
      caixa_.travaCaixa =
          [registro](const Context& ctx,
                     const std::set<std::string>&) -> absl::StatusOr<std::vector<dao::Trava>> {
        auto t = dao::Trava::Toma(*registro, ctx, "caixa|VENDAS");
        if (!t.ok()) return t.status();
        std::vector<dao::Trava> out;
        out.push_back(*std::move(t));
        return out;
      };
    }
    // Built last, because Servico hands over server_, which is set above.
    servico_ = Servico();
  }

  // Each flag leaves its clients unset in the dependencies. semTitulos drops receivables and
  // payables together; the check looks at receivables first, so that is the text a test gets.
  std::shared_ptr<Service> Servico(bool semEstoque = false, bool semTitulos = false) {
    Dependencias d;
    d.PedidoServer = server_;
    if (!semEstoque) d.productClient = estoque_;
    d.paymentMethodClient = formas_;
    d.personClient = std::make_shared<PessoasVazias>();
    d.servicoClient = std::make_shared<ServicosVazios>();
    d.cadastrosDaOsClient = std::make_shared<OsVazia>();
    if (!semTitulos) {
      d.contasReceberClient = receber_;
      d.contasPagarClient = pagar_;
    }
    d.tokenInterno = testing::Token();
    return Service::New(std::move(d));
  }

  // Asks for all three postings each time, so the absence of any one client is enough to refuse
  // the import. atualiza decides whether documents already stored are replaced.
  absl::StatusOr<::imports::ImportResponse> Importa(const std::vector<std::string>& vendas,
                                                    bool atualiza = false) {
    ::pedido::ImportRequest req;
    req.set_import_pedido(true);
    req.set_baixa_estoque(true);
    req.set_lanca_caixa(true);
    req.set_import_conta(true);
    req.set_update_if_exists(atualiza);
    for (const auto& v : vendas) *req.add_orders() = testing::Doc(v);
    // caixa_ is passed on each call, so a test may change its callbacks between imports. A change
    // of clients needs servico_ rebuilt instead.
    auto r = ImportaPedidos(*servico_, Ctx(), req, caixa_);
    if (!r.ok()) return r.status();
    return r->report();
  }

  // Uses the same token the service receives as tokenInterno.
  Context Ctx() const { return models::SetInternalRequest(testing::Ctx(), testing::Token()); }

  // The stored documents by number.
  std::map<int, ::pedido::Pedido> Gravados() {
    // Keyed by sale number: two stored documents with one number would count as one in the size.
    std::map<int, ::pedido::Pedido> out;
    auto lidos = store_->List(Ctx(), ::Filter());
    EXPECT_TRUE(lidos.ok()) << lidos.status();
    if (!lidos.ok()) return out;
    for (const auto& r : *lidos) {
      // The cast relies on the store yielding Pedido messages, so store_ must be one opened for
      // that type.
      const auto& d = static_cast<const ::pedido::Pedido&>(*r);
      out[d.numero()] = d;
    }
    return out;
  }

  // Declared first so that it is destroyed last, after the store, server and service members that
  // were built over it.
  testing::BancoDePedidos banco_{"importacao_lancamentos"};
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<Estoque> estoque_ = std::make_shared<Estoque>();
  std::shared_ptr<FormasDosLancamentos> formas_ = std::make_shared<FormasDosLancamentos>();
  std::shared_ptr<Titulos> receber_ = std::make_shared<Titulos>();
  std::shared_ptr<Pagar> pagar_ = std::make_shared<Pagar>();
  std::vector<::movimentocaixa::MovimentoCaixa> movimentos_;
  std::vector<bool> sobTrava_;  // per movement: the register's lock held
  RecebimentoDoCaixa caixa_;
  std::shared_ptr<Service> servico_;
};

// One import of seven sales, where 10, 11 and 16 post, 12, 13 and 14 are refused by a rule, and 15
// is skipped.
TEST_F(LancamentosDaImportacao, NewSalesPostAsAtTheCounterAndRulesReportTheRest) {
  const std::string ontem = Rfc3339(absl::Now() - absl::Hours(24));
  const std::string amanha = Rfc3339(absl::Now() + absl::Hours(24));
  // Each sale covers one route: 10 plain cash, 11 a slip in three instalments, 12 closed tomorrow,
  // 13 a method that is not registered, 14 a payment with no method that can be linked, 15
  // cancelled, 16 closed with no closing time. The refused ones sit between posted ones, so 16
  // also shows that the run goes on after a refusal.
  auto r = Importa({
      Venda(10, "FECHADO", ontem, kDinheiro, "DINHEIRO", 50),
      Venda(11, "FECHADO", ontem, kBoleto, "BOLETO", 300, 3),
      Venda(12, "FECHADO", amanha, kDinheiro, "DINHEIRO", 20),
      Venda(13, "FECHADO", ontem, kPix, "PIX LOJA", 30),
      Venda(14, "FECHADO", ontem, "", "SEM FORMA", 30),
      Venda(15, "CANCELADO", ontem, kDinheiro, "DINHEIRO", 40),
      Venda(16, "FECHADO", "", kDinheiro, "DINHEIRO", 60),
  });
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->success(), 7) << "a document not posted is still imported";
  EXPECT_EQ(formas_->listagens, 2)
      << "one listing links the methods by name, one gives the postings theirs by id";

  // Stock, cash and titles of the posted ones only.
  std::multiset<std::string> comEstoque, noCaixa;
  // Multisets keep repetitions, so a sale posted twice would break the comparisons below instead
  // of being hidden.
  for (const auto& s : estoque_->saidas) {
    for (const auto& m : s.inputmovimento()) {
      EXPECT_EQ(m.tipo(), "s");
      comEstoque.insert(m.origemnumero());
    }
  }
  for (const auto& m : movimentos_) noCaixa.insert(m.doc_number());
  EXPECT_EQ(comEstoque, (std::multiset<std::string>{"10", "11", "16"}));
  EXPECT_EQ(noCaixa, (std::multiset<std::string>{"10", "16"}))
      << "the slip's method does not move the register";
  // All three come from sale 11, one per instalment; DINHEIRO is registered as creating no titles,
  // so 10 and 16 add none.
  ASSERT_EQ(receber_->criadas.size(), 3u);
  for (const auto& c : receber_->criadas) {
    EXPECT_TRUE(absl::StartsWith(c.descricao(), "PEDIDO Nº 11 (BOLETO) PARC ")) << c.descricao();
    EXPECT_EQ(c.situacao(), "QUITADO") << "an imported closed sale is settled";
    EXPECT_EQ(c.total_pago(), 300);
  }

  // The whole map is compared, so sale 15 must be absent: a cancelled sale is passed over, not
  // refused. Reading the category with at() also makes the test fail if nothing was reported.
  const auto& naoLancados = r->erros_by_category().at(kCategoriaNaoLancado).errors();
  std::map<std::string, std::string> motivos;
  for (const auto& e : naoLancados) motivos[e.account()] = e.reason();
  const std::string prefixo = kMotivoNaoLancado;
  EXPECT_EQ(motivos, (std::map<std::string, std::string>{
                         {"Pedido Nº 12 - CLIENTE 12", prefixo + "a data da venda está no futuro"},
                         {"Pedido Nº 13 - CLIENTE 13",
                          prefixo + "a forma de pagamento PIX LOJA não está cadastrada e o "
                                    "pagamento não entrou no caixa"},
                         {"Pedido Nº 14 - CLIENTE 14",
                          prefixo + "a forma de pagamento SEM FORMA não está cadastrada e o "
                                    "pagamento não entrou no caixa"},
                     }));

  // Written again after the postings: the slip's instalments, the closing
  // time of a sale that had none, the completed payments.
  auto gravados = Gravados();
  // All seven are stored, refused and cancelled ones included.
  ASSERT_EQ(gravados.size(), 7u);
  EXPECT_EQ(gravados[11].pagamentos(0).parcelas_size(), 3);
  EXPECT_EQ(gravados[16].datahorafechamento().seconds(), gravados[16].createdat().seconds());
  for (int n : {10, 11, 16}) {
    EXPECT_EQ(gravados[n].pagamentos(0).situacao(), "EFETIVADO") << n;
    EXPECT_EQ(gravados[n].pagamentos(0).valorliquido(), gravados[n].pagamentos(0).valorpago()) << n;
  }
  // The sale's JSON has no payment type; this one was filled in from the registered method.
  EXPECT_EQ(gravados[10].pagamentos(0).tipopagamento(), "DINHEIRO");
  EXPECT_EQ(gravados[15].pagamentos(0).situacao(), "") << "a cancelled sale is left as it came";
}

TEST_F(LancamentosDaImportacao, ReplacedDocumentsPostNothingAgain) {
  const std::string ontem = Rfc3339(absl::Now() - absl::Hours(24));
  const std::vector<std::string> vendas = {Venda(20, "FECHADO", ontem, kBoleto, "BOLETO", 90, 3),
                                           Venda(21, "FECHADO", ontem, kDinheiro, "DINHEIRO", 10)};
  ASSERT_TRUE(Importa(vendas).ok());
  // Taken after the first import, as the base for the second: the doubles keep adding, so an
  // unchanged count means nothing was posted again.
  const size_t saidas = estoque_->saidas.size(), titulos = receber_->criadas.size(),
               caixa = movimentos_.size();
  // Sale 20 gives the three titles and sale 21 the single cash movement, since the slip stays out
  // of the register and cash creates no title.
  EXPECT_EQ(titulos, 3u);
  EXPECT_EQ(caixa, 1u);

  // The same sales again, now allowed to replace what is stored. They are no longer new to the
  // import, so the posting step passes over them.
  auto r = Importa(vendas, true);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->erros_by_category().at("Atualizado").errors_size(), 2);
  EXPECT_FALSE(r->erros_by_category().contains(kCategoriaNaoLancado));
  EXPECT_EQ(estoque_->saidas.size(), saidas);
  EXPECT_EQ(receber_->criadas.size(), titulos);
  EXPECT_EQ(movimentos_.size(), caixa);
  // Still two, so the second import replaced the documents instead of adding copies.
  EXPECT_EQ(Gravados().size(), 2u);
}

// The documents, the cash movement of the sale posted first and nothing of
// the one whose stock exit failed outside the rules: one transaction, on
// both stores.
class LancamentosNoBanco : public LancamentosDaImportacao,
                           public ::testing::WithParamInterface<std::string> {
 protected:
  // Takes the place of the base SetUp instead of calling it, so that Monta runs once and already
  // with the register's store.
  void SetUp() override {
    if (GetParam() == "sqlite") {
      // Opened on the same database handle as the documents. Both stores have to share it for one
      // transaction to cover the sale and its cash movement.
      movimentosGravados_ = dao::sqlitejson::NewSQLDataBase(
          banco_.db, "movimento_caixa", google::protobuf::Struct::default_instance());
      Monta(banco_.store, movimentosGravados_);
      return;
    }
    std::string dsn;
    DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
    srv_ = std::make_unique<dao::postgres::testing::Servidor>(dsn);
    // One Banco serves both stores below, for the same reason as on SQLite: documents and
    // movements must be able to join a single transaction.
    auto banco = std::make_shared<dao::postgres::Banco>(
        dao::postgres::Pool::Novo(srv_->Dsn(srv_->NovoBanco())));
    movimentosGravados_ = dao::postgres::NewPgDatabase(
        banco, "movimento_caixa", google::protobuf::Struct::default_instance());
    Monta(dao::postgres::NewPgDatabase(banco, "venda_pedido", ::pedido::Pedido::default_instance()),
          movimentosGravados_);
  }

  // Counts the rows really kept, unlike movimentos_, which also holds entries later rolled back. A
  // failed read marks the test as failed and answers zero.
  size_t MovimentosGravados() {
    auto lidos = movimentosGravados_->List(Ctx(), ::Filter());
    EXPECT_TRUE(lidos.ok()) << lidos.status();
    return lidos.ok() ? lidos->size() : 0;
  }

  std::unique_ptr<dao::postgres::testing::Servidor> srv_;
  std::shared_ptr<dao::Crud> movimentosGravados_;
};

TEST_P(LancamentosNoBanco, AFailureOutsideTheRulesUndoesTheWholeImport) {
  const std::string ontem = Rfc3339(absl::Now() - absl::Hours(24));
  // Posted in full, and kept when the whole import goes through.
  ASSERT_TRUE(Importa({Venda(30, "FECHADO", ontem, kDinheiro, "DINHEIRO", 10)}).ok());
  EXPECT_EQ(MovimentosGravados(), 1u);

  // The second sale's stock exit fails after the first sale's cash entry.
  auto primeiroEstoque = estoque_->saidas.size();
  // Relative to the exits already recorded. With one exit from sale 30 the limit is 2: sale 31's
  // exit finds one recorded and passes, sale 32's finds two and fails.
  estoque_->falhaDepois = primeiroEstoque + 1;
  estoque_->falha = absl::UnavailableError("estoque fora do ar");
  auto r = Importa({Venda(31, "FECHADO", ontem, kDinheiro, "DINHEIRO", 10),
                    Venda(32, "FECHADO", ontem, kDinheiro, "DINHEIRO", 20)});
  ASSERT_FALSE(r.ok());
  // The client answered Unavailable. The import turns a failure outside the business rules into
  // Internal and puts its own text before the cause.
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(),
            "falha ao lançar estoque, caixa e contas dos pedidos importados: estoque fora do ar");
  // Sales 30 and 31. Each sale is posted in full before the next one starts, and stock comes
  // before cash, so 32 stopped before reaching the register.
  EXPECT_EQ(movimentos_.size(), 2u) << "the first sale's entry was sent";
  EXPECT_EQ(MovimentosGravados(), 1u) << "and taken back with the import";
  auto gravados = Gravados();
  // Sale 31 is gone as well, although its own postings succeeded: the import is kept whole or not
  // at all.
  EXPECT_EQ(gravados.size(), 1u) << "the documents go with the postings";
  EXPECT_TRUE(gravados.contains(30));
  // The register was locked through each import's postings, and is free now.
  EXPECT_EQ(sobTrava_, std::vector<bool>(2, true));
  EXPECT_TRUE(dao::Trava::Toma(*movimentosGravados_, Ctx(), "caixa|VENDAS").ok());
}

INSTANTIATE_TEST_SUITE_P(Bancos, LancamentosNoBanco, ::testing::Values("sqlite", "postgres"));

// Calls the lookup directly, first with a payment that has a name but no id, then with ids that
// repeat across documents.
TEST_F(LancamentosDaImportacao, MethodsListedOnceAndOnlyWhenNamed) {
  std::vector<::pedido::Pedido> docs = {
      testing::Doc(R"({"pagamentos":[{"formaPagamentoNome":"DINHEIRO"}]})")};
  auto formas = FormasDosPagamentos(*servico_, Ctx(), docs);
  ASSERT_TRUE(formas.ok()) << formas.status();
  EXPECT_TRUE(formas->empty());
  EXPECT_EQ(formas_->listagens, 0);

  docs.push_back(testing::Doc(absl::StrCat(R"({"pagamentos":[{"formaPagamentoId":")", kDinheiro,
                                           R"("},{"formaPagamentoId":")", kPix, R"("}]})")));
  // The copy makes four payments with two distinct ids. They must still cost one listing, and
  // DINHEIRO alone comes back because kPix is not registered.
  docs.push_back(docs.back());
  formas = FormasDosPagamentos(*servico_, Ctx(), docs);
  ASSERT_TRUE(formas.ok()) << formas.status();
  EXPECT_EQ(formas_->listagens, 1);
  ASSERT_EQ(formas->size(), 1u) << "an id the registry lacks is absent";
  EXPECT_EQ(formas->begin()->first, kDinheiro);
}

// Runs an import with one dependency taken away at a time and expects a refusal that leaves no
// trace.
TEST_F(LancamentosDaImportacao, MissingClientsRefuseBeforeAnything) {
  struct Caso {
    const char* nome;
    bool semEstoque, semTitulos, semCaixa;
    const char* texto;
  };
  const Caso casos[] = {
      // The product registry is checked first: it also gives lines their units.
      {"estoque", true, false, false, kSemCatalogoDeProdutos},
      {"contas", false, true, false, kLancamentoSemContasAReceber},
      {"caixa", false, false, true, kLancamentoSemCaixa},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new service for each case, so the clients removed in one case are back in the next.
    servico_ = Servico(c.semEstoque, c.semTitulos);
    // This change is not undone by the next turn, so the cash case has to stay last. Placed before
    // the titles case, it would make that one fail with the cash text, since cash is checked
    // first.
    if (c.semCaixa) caixa_.lancaMovimento = nullptr;
    auto r = Importa({Venda(40, "FECHADO", "", kDinheiro, "DINHEIRO", 10)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(r.status().message(), c.texto);
    EXPECT_TRUE(Gravados().empty());
    // The methods were not even listed, which shows that the refusal comes before the import reads
    // the registry.
    EXPECT_EQ(formas_->listagens, 0);
  }
}

TEST(FechaVendaImportada, CompletesOnlyClosedSales) {
  // Holds DINHEIRO alone, so the id "X" used below stands for a method that cannot be found.
  const FormasPorId formas = {{kDinheiro, Forma(kDinheiro, "DINHEIRO", false, false)}};
  struct Caso {
    const char* nome;
    std::string doc, esperado;
  };
  // The first case fills everything: closing time from the creation, net 10 from paid 10, status
  // and type. The second shows what is kept: its closing time, net 9, status LANCADO and type PIX;
  // "X" gets no type, and the payment without a status becomes EFETIVADO. The third has neither
  // date, so none is invented. The last is not closed and must come out unchanged.
  const Caso casos[] = {
      {"fechada sem fechamento",
       R"({"situacao":"FECHADO","createdAt":"2024-05-01T10:00:00Z",
           "pagamentos":[{"formaPagamentoId":"2forma00000000000000000din","valorPago":10}]})",
       R"({"situacao":"FECHADO","createdAt":"2024-05-01T10:00:00Z",
           "dataHoraFechamento":"2024-05-01T10:00:00Z",
           "pagamentos":[{"formaPagamentoId":"2forma00000000000000000din","valorPago":10,"valorLiquido":10,
                          "situacao":"EFETIVADO","tipoPagamento":"DINHEIRO"}]})"},
      {"fechamento e tipo mantidos, forma desconhecida",
       R"({"situacao":"FECHADO","dataHoraFechamento":"2024-05-02T10:00:00Z",
           "pagamentos":[{"formaPagamentoId":"X","valorPago":10,"valorLiquido":9,
                          "situacao":"LANCADO"},{"tipoPagamento":"PIX"}]})",
       R"({"situacao":"FECHADO","dataHoraFechamento":"2024-05-02T10:00:00Z",
           "pagamentos":[{"formaPagamentoId":"X","valorPago":10,"valorLiquido":9,
                          "situacao":"LANCADO"},{"tipoPagamento":"PIX","situacao":"EFETIVADO"}]})"},
      {"fechada sem datas", R"({"situacao":"FECHADO"})", R"({"situacao":"FECHADO"})"},
      {"pendente", R"({"situacao":"PENDENTE","pagamentos":[{"valorPago":10}]})",
       R"({"situacao":"PENDENTE","pagamentos":[{"valorPago":10}]})"},
  };
  for (const Caso& c : casos) {
    ::pedido::Pedido doc = testing::Doc(c.doc);
    FechaVendaImportada(doc, formas);
    // Both sides go through the same parser and printer, so differences in spacing or key order in
    // the literals do not matter.
    EXPECT_EQ(testing::Json(doc), testing::Json(testing::Doc(c.esperado))) << c.nome;
  }
}

}  // namespace
}  // namespace dv::pedido::importacao
