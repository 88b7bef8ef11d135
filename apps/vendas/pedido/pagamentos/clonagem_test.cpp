/*
 * Exercises the copying of a sales document and the renewal of a recurring contract. The first
 * test calls the pure rules on messages in memory. The fixture tests store a source in SQLite, run
 * Clone through a local service and read the stored result back. The catalogue, the number
 * sequence and the write steps are fakes shared between fixture and service, so a test can see
 * what a create did to them. Setup order matters: store, queue and fakes must exist before the
 * service that receives them.
 */
#include "apps/vendas/pedido/pagamentos/clonagem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/copia.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

// The one id the fake catalogue answers for. Source lines carry it so that a copy at current
// prices finds a price to take.
constexpr char kProdutoDaCopia[] = "produtocopia00000000000000a";

// Midnight UTC of the day, so due dates can be compared by their seconds alone.
google::protobuf::Timestamp DiaDaCopia(int ano, int mes, int dia) {
  google::protobuf::Timestamp ts;
  types::SetTimestamp(absl::FromCivil(absl::CivilDay(ano, mes, dia), absl::UTCTimeZone()), &ts);
  return ts;
}

::pedido::Produto LinhaDaCopia(double qtd, double preco) {
  ::pedido::Produto l;
  // A fixed id, so a test can tell that the copy gave its line a new one.
  l.set_id("linha-origem");
  l.set_produtoid(kProdutoDaCopia);
  l.set_nome("CANETA");
  l.set_un("UN");
  l.set_quantidade(qtd);
  l.set_valorunitario(preco);
  // Subtotal and total are equal because the line has no discount: 2 at 10 gives 20 in both.
  l.set_valorsubtotal(qtd * preco);
  l.set_valortotal(qtd * preco);
  return l;
}

// The catalogue today: the pen costs 7; every stock movement is noted.
struct CatalogoDaCopia : ProductClient {
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    ::produto::ListProdutoResponse out;
    // An unknown id is left out of the reply and is not an error.
    for (const auto& id : r.ids()) {
      if (id != kProdutoDaCopia) continue;
      auto* p = out.add_produtolist();
      p->set_id(id);
      p->set_nome("Caneta Nova");
      // Differs from the 10 of the stored sale, so the total shows which price a copy used.
      p->set_valorunitario(7);
    }
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest& r) override {
    // The concurrent renewal test reaches this one fake from several threads.
    std::lock_guard l(mu);
    // One string per movement, type then note, which lets a test compare the whole list at once.
    for (const auto& m : r.inputmovimento()) movimentos.push_back(m.tipo() + " " + m.obs());
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    // Succeeds with nothing in it, so the lines keep what they already have.
    return ::produto::GetProductsAdditionalDataResponse();
  }
  std::mutex mu;
  std::vector<std::string> movimentos;
};

struct NumeracaoDaCopia : SequencialClient {
  // Counts up before returning, so the first number is 201, far from the source's 7. Atomic
  // because renewals may run in parallel.
  std::atomic<int32_t> n{200};
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++n; }
};

// Notes whether a create ran with the copy's mark.
struct EtapasDaCopia : EtapasDaEscrita {
  std::atomic<int> marcadas{0};
  absl::Status ValidaOtica(const Context& ctx, validation::Validation&, const ::pedido::Pedido&,
                           const ::pedido::Otica*) override {
    // The mark travels in the context, not in the document. Neither a missing mark nor one with an
    // empty source id raises the count.
    if (const auto* m = CopiaDoContexto(ctx); m != nullptr && !m->origemId.empty()) ++marcadas;
    return absl::OkStatus();
  }
};

TEST(RegrasDaCopia, FullPeriodValueLoansAndContract) {
  // cheio is the contract's full value, novoTotal the total set by a services change (0 for no
  // change) and linhas the copy's product total. The last two are the adjustments expected
  // afterwards.
  struct Caso {
    const char* nome;
    double cheio, novoTotal, linhas;
    double desconto, acrescimo;
  } casos[] = {
      {"lines below the full value", 100, 0, 90, 0, 10},
      {"lines above it", 100, 0, 120, 20, 0},
      {"a services change sets the value", 100, 80, 90, 10, 0},
      {"no full value: adjustments stay", 0, 0, 90, 3, 4},
  };
  for (const auto& c : casos) {
    ::pedido::Pedido origem;
    origem.mutable_contract()->set_full_period_total(c.cheio);
    // The change is left unset when the case has none, since mutable_services_change would create
    // it just by being called.
    if (c.novoTotal > 0)
      origem.mutable_contract()->mutable_services_change()->set_new_total(c.novoTotal);
    ::pedido::Pedido copia;
    copia.set_valortotalproduto(c.linhas);
    // The copy starts with a discount of 3 and a surcharge of 4, which the rule must replace and
    // not add to. Lines of 90 against 100 end with 0 and 10; with a new total of 80 they end with
    // 10 and 0. Without a full value, 3 and 4 survive.
    copia.set_descontovalor(3);
    copia.set_acrescimovalor(4);
    RestauraValorDoPeriodoCheio(&copia, origem);
    EXPECT_DOUBLE_EQ(copia.descontovalor(), c.desconto) << c.nome;
    EXPECT_DOUBLE_EQ(copia.acrescimovalor(), c.acrescimo) << c.nome;
  }

  ::pedido::Pedido origem;
  auto emprestado = LinhaDaCopia(1, 50);
  emprestado.set_comodato(true);
  emprestado.mutable_serial()->add_serial_numbers("SN1");
  auto alugado = LinhaDaCopia(1, 30);
  alugado.set_locacao(true);
  *origem.add_produtos() = emprestado;
  *origem.add_produtos() = alugado;
  *origem.add_produtos() = LinhaDaCopia(2, 5);
  ::pedido::Pedido copia = origem;
  // Serials are removed from the copy first, so the one found on the loan afterwards can only have
  // come from the source.
  for (auto& l : *copia.mutable_produtos()) l.clear_serial();
  NormalizeItensCedidosParaRecorrencia(&copia, origem);
  EXPECT_TRUE(copia.produtos(0).skip_stock_decrease());
  // Besides being skipped, the decrease is marked as already applied, because the goods left stock
  // in an earlier cycle.
  EXPECT_TRUE(copia.produtos(0).stock_decrease_applied());
  EXPECT_DOUBLE_EQ(copia.produtos(0).valortotal(), 0) << "a loan is not charged again";
  ASSERT_EQ(copia.produtos(0).serial().serial_numbers_size(), 1) << "and keeps its serial";
  EXPECT_TRUE(copia.produtos(1).skip_stock_decrease());
  EXPECT_DOUBLE_EQ(copia.produtos(1).valortotal(), 30) << "a rental is charged each cycle";
  // An ordinary sold line leaves stock again in each cycle.
  EXPECT_FALSE(copia.produtos(2).skip_stock_decrease());

  // Due dates: one period on from the instalment's, or from the change's start.
  ::pedido::Pedido contrato;
  auto* c = contrato.mutable_contract();
  c->set_number("01-02-03-04-05");
  c->set_recurrence_type(::pedido::MONTHLY);
  c->set_recurrence_increment(1);
  c->set_renewal_number(4);
  // An inactive status and an existing link are set on purpose: neither may pass to the next
  // cycle.
  c->set_status(::pedido::CONTRACT_STATUS_INACTIVE);
  c->set_recurrence_created_id("outro");
  *c->mutable_due_date() = DiaDaCopia(2026, 1, 10);
  // Five days before the due date, so the expected 10 February can only be counted from the
  // instalment's date and not from today.
  const absl::Time agora = absl::FromCivil(absl::CivilDay(2026, 1, 5), absl::UTCTimeZone());
  auto novo = CloneContract(contrato, agora);
  ASSERT_TRUE(novo.has_value());
  EXPECT_EQ(novo->number(), "01-02-03-04-05");
  EXPECT_EQ(novo->renewal_number(), 5);
  EXPECT_EQ(novo->status(), ::pedido::CONTRACT_STATUS_ACTIVE);
  EXPECT_EQ(novo->recurrence_created_id(), "") << "the link belongs to the source";
  // Due 10 January plus one month is 10 February, which is also the previous due date of the
  // recurrence; the one after that is 10 March.
  EXPECT_EQ(novo->due_date().seconds(), DiaDaCopia(2026, 2, 10).seconds());
  EXPECT_EQ(novo->previous_due_date().seconds(), DiaDaCopia(2026, 2, 10).seconds());
  EXPECT_EQ(novo->recurrence_due_date().seconds(), DiaDaCopia(2026, 3, 10).seconds());
  auto* troca = c->mutable_services_change();
  troca->set_recurrence_type(::pedido::YEARLY);
  troca->set_recurrence_increment(1);
  *troca->mutable_effective_at() = DiaDaCopia(2026, 4, 1);
  novo = CloneContract(contrato, agora);
  EXPECT_EQ(novo->recurrence_type(), ::pedido::YEARLY);
  // With a change in effect, counting starts at its date and uses its period: 1 April 2026, then
  // one year on to 1 April 2027.
  EXPECT_EQ(novo->previous_due_date().seconds(), DiaDaCopia(2026, 4, 1).seconds());
  EXPECT_EQ(novo->recurrence_due_date().seconds(), DiaDaCopia(2027, 4, 1).seconds());
  EXPECT_FALSE(CloneContract(::pedido::Pedido(), agora).has_value());
}

class Clonagem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(banco_.store != nullptr);
    db_ = banco_.db;
    store_ = banco_.store;
    fila_ = std::make_shared<testing::FilaDoTeste>(db_);
    // The queue works on the same database as the store and must be initialized before the service
    // is given it.
    ASSERT_TRUE(fila_->queue.Initialize(testing::Ctx()).ok());
    catalogo_ = std::make_shared<CatalogoDaCopia>();
    etapas_ = std::make_shared<EtapasDaCopia>();
    Dependencias d;
    d.productClient = catalogo_;
    d.sequencialClient = std::make_shared<NumeracaoDaCopia>();
    d.etapasDaEscrita = etapas_;
    d.tokenInterno = testing::Token();
    d.partes.push_back(ParteDeRecebimento(RecebimentoDoCaixa{}));
    // The dependencies are moved into the service, but the fixture keeps its own pointers to the
    // catalogue and the steps to read them later.
    auto s = NewServiceLocal(store_, fila_, std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }
  void TearDown() override { s_.reset(); }
  const Context& Ctx() const { return ctx_; }

  // A stored sale: one pen line, a service line, payments and a note.
  ::pedido::Pedido GuardaOrigem(const std::string& id) {
    ::pedido::Pedido d;
    d.set_id(id);
    d.set_numero(7);
    d.set_local_id("P-00007");
    d.set_tipo("ped");
    d.set_situacao("FECHADO");
    d.set_obs("ENTREGAR NA PORTA");
    d.mutable_pessoa()->set_nome("ANA");
    *d.add_produtos() = LinhaDaCopia(2, 10);
    auto* sv = d.add_servicos();
    sv->set_id("servico-origem");
    sv->set_serviconome("MONTAGEM");
    sv->set_un("UN");
    sv->set_quantidade(1);
    sv->set_valorunitario(15);
    sv->set_subtotal(15);
    sv->set_total(15);
    d.set_valortotalproduto(20);
    d.set_valortotalservico(15);
    // Holds the 3 of charges from the live payment. A copy must drop those 3 but not the cancelled
    // payment's 5, so 7 is expected.
    d.set_acrescimovalor(10);
    auto* pago = d.add_pagamentos();
    pago->set_situacao("EFETIVADO");
    pago->set_encargos_valor(3);
    auto* cancelado = d.add_pagamentos();
    cancelado->set_situacao("CANCELADO");
    cancelado->set_encargos_valor(5);
    // Products 20, services 15 and surcharge 10.
    d.set_valortotalpago(45);
    d.set_nfceid("nota-1");
    d.set_nfcenumero(4);
    d.set_nfcesituacao("AUTORIZADA");
    // Written straight to the store, past the service, so the fakes count nothing for the source
    // and see only the copies.
    EXPECT_TRUE(store_->Create(Ctx(), d).ok());
    return d;
  }
  ::pedido::Pedido Le(const std::string& id) {
    ::pedido::Pedido p;
    auto r = store_->Get(Ctx(), id);
    // A failed read or an unknown id gives an empty document, so the caller's expectations fail
    // without a crash.
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }
  absl::StatusOr<::pedido::ClonePedidoResponse> Copia(const std::string& id, bool precos = false) {
    ::pedido::ClonePedidoRequest r;
    r.set_id(id);
    r.set_use_current_prices(precos);
    return Clone(*s_, Ctx(), r);
  }
  // A monthly contract instalment due 10 Jan 2026, full value 100.
  ::pedido::Pedido GuardaContrato(const std::string& id) {
    auto d = GuardaOrigem(id);
    // Payments, note id and surcharge are taken off the plain sale, leaving lines worth 20 + 15 =
    // 35 to measure against the full value of 100.
    d.clear_pagamentos();
    d.clear_nfceid();
    d.set_acrescimovalor(0);
    auto* c = d.mutable_contract();
    c->set_number("00-00-00-00-07");
    c->set_recurrence_type(::pedido::MONTHLY);
    c->set_recurrence_increment(1);
    c->set_renewal_number(1);
    c->set_full_period_total(100);
    *c->mutable_due_date() = DiaDaCopia(2026, 1, 10);
    *c->mutable_start_date() = DiaDaCopia(2025, 12, 10);
    EXPECT_TRUE(store_->Update(Ctx(), d, {}).ok());
    return d;
  }

  // Members are destroyed in reverse order, so banco_ is declared before what is built on it and
  // the service comes last.
  Context ctx_ = testing::Ctx();
  testing::BancoDePedidos banco_{"clonagem"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<testing::FilaDoTeste> fila_;
  std::shared_ptr<CatalogoDaCopia> catalogo_;
  std::shared_ptr<EtapasDaCopia> etapas_;
  std::shared_ptr<Service> s_;
};

TEST_F(Clonagem, ACopyIsANewOpenDocumentWithoutPaymentsOrNotes) {
  const auto origem = GuardaOrigem("origem000000000000000000000a");
  auto r = Copia(origem.id());
  ASSERT_TRUE(r.ok()) << r.status();
  // Read back from the store, since the reply alone would not prove that the copy was saved.
  const auto c = Le(r->pedido().id());
  EXPECT_NE(c.id(), origem.id());
  EXPECT_EQ(c.situacao(), "PENDENTE");
  EXPECT_NE(c.local_id(), origem.local_id());
  EXPECT_FALSE(c.local_id().empty());
  EXPECT_GT(c.numero(), 200);
  EXPECT_EQ(c.obs(), "ENTREGAR NA PORTA");
  EXPECT_EQ(c.pessoa().nome(), "ANA");
  EXPECT_TRUE(c.pagamentos().empty());
  EXPECT_DOUBLE_EQ(c.valortotalpago(), 0);
  EXPECT_EQ(c.nfceid(), "");
  EXPECT_EQ(c.nfcenumero(), 0);
  ASSERT_EQ(c.produtos_size(), 1);
  EXPECT_NE(c.produtos(0).id(), "linha-origem");
  ASSERT_EQ(c.servicos_size(), 1);
  EXPECT_NE(c.servicos(0).id(), "servico-origem");
  EXPECT_DOUBLE_EQ(c.acrescimovalor(), 7) << "the paid charges are not charged again";
  // Products 20, services 15 and the remaining surcharge 7.
  EXPECT_DOUBLE_EQ(c.valortotal(), 42);
  // One movement for the one product line; the service line moves no stock. This check must come
  // before the second copy below, which goes through the same fakes.
  EXPECT_EQ(catalogo_->movimentos, (std::vector<std::string>{"s Saída - Duplicação - PEDIDO"}));
  EXPECT_EQ(etapas_->marcadas.load(), 1) << "the create ran with the copy's mark";
  EXPECT_EQ(Le(origem.id()).contract().recurrence_created_id(), "") << "a plain copy links nothing";

  // Today's prices: the pen at the catalogue's 7.
  auto atual = Copia(origem.id(), true);
  ASSERT_TRUE(atual.ok()) << atual.status();
  EXPECT_EQ(atual->pedido().produtos(0).nome(), "Caneta Nova");
  EXPECT_DOUBLE_EQ(atual->pedido().produtos(0).valortotal(), 14);
}

TEST_F(Clonagem, ARenewalMovesOnePeriodAndHappensOnce) {
  const auto origem = GuardaContrato("contrato00000000000000000000a");
  auto r = Copia(origem.id());
  ASSERT_TRUE(r.ok()) << r.status();
  const auto c = Le(r->pedido().id());
  EXPECT_EQ(c.origin().name(), "recurrence");
  EXPECT_EQ(c.origin().id(), origem.id());
  EXPECT_EQ(c.contract().renewal_number(), 2);
  EXPECT_EQ(c.contract().status(), ::pedido::CONTRACT_STATUS_ACTIVE);
  EXPECT_EQ(c.contract().due_date().seconds(), DiaDaCopia(2026, 2, 10).seconds());
  // The chain keeps its first start date; only the due dates move on.
  EXPECT_EQ(c.contract().start_date().seconds(), DiaDaCopia(2025, 12, 10).seconds());
  EXPECT_DOUBLE_EQ(c.acrescimovalor(), 65) << "the lines' 35 brought to the full 100";
  EXPECT_DOUBLE_EQ(c.valortotal(), 100);
  const auto marcada = Le(origem.id());
  EXPECT_EQ(marcada.contract().recurrence_created_id(), c.id());
  EXPECT_EQ(marcada.contract().recurrence_created_number(), "00-00-00-00-07");
  EXPECT_EQ(marcada.situacao(), origem.situacao());

  auto segunda = Copia(origem.id());
  EXPECT_EQ(segunda.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(segunda.status().message(),
            "este contrato já possui renovação gerada (00-00-00-00-07)");
  // Keeps the link's id but drops its number: the refusal must then name the next cycle by its
  // document id.
  auto semNumero = marcada;
  semNumero.mutable_contract()->clear_recurrence_created_number();
  ASSERT_TRUE(store_->Update(Ctx(), semNumero, {}).ok());
  EXPECT_EQ(Copia(origem.id()).status().message(),
            absl::StrCat("este contrato já possui renovação gerada (", c.id(), ")"));
}

TEST_F(Clonagem, ConcurrentRenewalsOfOneContractMakeOne) {
  const auto origem = GuardaContrato("contrato00000000000000000000b");
  std::atomic<int> feitas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      if (Copia(origem.id()).ok()) ++feitas;
    });
  }
  // Joined before the count is read and before the variables captured by reference go out of
  // scope.
  for (auto& t : ts) t.join();
  // Whichever renewal gets the record first stores the link; the others then find it and are
  // refused.
  EXPECT_EQ(feitas.load(), 1);
}

TEST_F(Clonagem, ServiceLinesOfTheCycleAndRefusals) {
  auto origem = GuardaContrato("contrato00000000000000000000c");
  auto* soUmCiclo = origem.add_servicos();
  soUmCiclo->set_serviconome("TAXA DE ADESAO");
  soUmCiclo->set_un("UN");
  soUmCiclo->set_quantidade(1);
  soUmCiclo->set_valorunitario(50);
  soUmCiclo->set_total(50);
  soUmCiclo->set_this_cycle_only(true);
  origem.mutable_contract()->set_adjustments_this_cycle_only(true);
  // Zero turns off the top-up to the full value, which would otherwise rewrite the adjustments and
  // hide whether the discount of 5 was dropped.
  origem.mutable_contract()->set_full_period_total(0);
  origem.set_descontovalor(5);
  ASSERT_TRUE(store_->Update(Ctx(), origem, {}).ok());
  auto r = Copia(origem.id());
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->pedido().servicos_size(), 1) << "a line of this cycle only stays behind";
  EXPECT_EQ(r->pedido().servicos(0).serviconome(), "MONTAGEM");
  EXPECT_DOUBLE_EQ(r->pedido().descontovalor(), 0);

  EXPECT_EQ(Copia("").status(),
            absl::InvalidArgumentError("Id do pedido nao passado como parametro"));
  EXPECT_EQ(Copia("nao-existe").status().code(), absl::StatusCode::kNotFound);
}

}  // namespace
}  // namespace dv::pedido
