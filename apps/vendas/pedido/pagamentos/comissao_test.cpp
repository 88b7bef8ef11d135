/*
 * Drives the commission entry points of the header against in-memory clients and compares the
 * payables asked for with exact amounts, people and texts. The due-date rule is checked on its
 * own, as a table of sales and expected instants. The other tests share a fixture: a document
 * built by its helpers goes through the launch, which looks up people and payment methods in the
 * fakes and leaves its requests in the recording payables client, where the test reads them. That
 * recording grows with each launch, so a test that launches again and counts from zero must clear
 * it first.
 */
#include "apps/vendas/pedido/pagamentos/comissao.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

// What the payables service was asked, in order; it keeps nothing.
struct PagarGravado : contas::ContasPagarServiceClient {
  // Requests pile up here in call order, and the assertions index into them, so the order in which
  // payables are created is part of what is tested.
  std::vector<::contas::Contas> criadas;
  std::vector<::contas::CancelarRequest> canceladas;
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    // Recorded before answering and echoed back unchanged, so a caller sees a successful creation,
    // though without any id the request did not carry.
    criadas.push_back(req.contas());
    ::contas::CreateContasResponse out;
    *out.mutable_contas() = req.contas();
    return out;
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context&, const ::contas::CancelarRequest& req) override {
    canceladas.push_back(req);
    // Answering with an error is deliberate: the cancellation tests can then show that a failed
    // answer does not become a failure of the caller.
    return absl::NotFoundError("nada a cancelar");
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return ::contas::ListContasResponse();
  }
};

// People registry backed by a map. An id missing from the map is left out of the answer instead of
// failing the call, which is how the tests get an unknown technician.
struct Cadastro : PersonClient {
  std::map<std::string, std::string> nomes;  // id -> name
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    ::person::ListResponse out;
    for (const auto& id : req.ids()) {
      auto it = nomes.find(id);
      if (it == nomes.end()) continue;
      auto* p = out.add_person_list();
      p->set_id(id);
      p->set_name(it->second);
      p->set_cpf_cnpj("000" + id);
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::NotFoundError("não usado");
  }
};

// Answers each requested id with a method of that id, so no payment method is ever unknown here;
// "cortesia" is the one that waives commission.
struct FormasDoTeste : PaymentMethodClient {
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    ::PaymentMethod::ListPaymentMethodResponse out;
    for (const auto& id : req.ids()) {
      auto* f = out.add_payment_method_list();
      f->set_id(id);
      f->set_nao_gera_comissao(id == "cortesia");
    }
    return out;
  }
};

// An instant given in the business zone's wall clock. The default of 10:00 keeps the sale well
// away from midnight, so a case that depends on the hour has to say so.
absl::Time Em(int ano, int mes, int dia, int hora = 10) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, 0, 0), timezone::BusinessZone());
}

TEST(VencimentoComissao, DayOfMonthOrDaysAfterTheSale) {
  struct Caso {
    const char* nome;
    absl::Time venda;
    const char* tipo;
    int valor;
    absl::Time vence;
  };
  // The last second of a day in the business zone, the instant at which the commission is expected
  // to fall due.
  const auto fim = [](int a, int m, int d) {
    return absl::FromCivil(absl::CivilSecond(a, m, d, 23, 59, 59), timezone::BusinessZone());
  };
  // The day rule looks at the sale's month first and moves on only when that day is already past.
  // A sale on 31 January with rule 30 has missed the 30th, so it goes to February, where 30 is cut
  // down to the 28th. A sale on the due day itself stays on that day. Under any other rule, 25
  // March plus 10 days gives 4 April.
  const std::vector<Caso> casos = {
      {"dia 5, venda no dia 10", Em(2026, 3, 10), "d", 5, fim(2026, 4, 5)},
      {"dia 5, venda no dia 5", Em(2026, 3, 5), "d", 5, fim(2026, 3, 5)},
      {"dia 31 em fevereiro", Em(2026, 2, 3), "d", 31, fim(2026, 2, 28)},
      {"dia 31 passado, mês seguinte curto", Em(2026, 1, 31, 23), "d", 30, fim(2026, 2, 28)},
      {"dezembro vira o ano", Em(2026, 12, 20), "d", 1, fim(2027, 1, 1)},
      {"sem regra, valor 0", Em(2026, 3, 10), "", 0, fim(2026, 3, 10)},
      {"dias corridos", Em(2026, 3, 25), "x", 10, fim(2026, 4, 4)},
      // 01:00 UTC of the 11th is still the 10th at the counter.
      {"dia da venda no fuso da loja",
       absl::FromCivil(absl::CivilSecond(2026, 3, 11, 1, 0, 0), absl::UTCTimeZone()), "", 0,
       fim(2026, 3, 10)},
  };
  for (const auto& c : casos) {
    auto v = VencimentoComissao(c.venda, c.tipo, c.valor);
    ASSERT_TRUE(v.ok()) << c.nome << ": " << v.status();
    EXPECT_EQ(*v, c.vence) << c.nome;
  }
  // Just outside both ends of 1 to 31, plus a negative. The message is compared in full because it
  // tells the user which setting to correct.
  for (int invalido : {0, 32, -1}) {
    EXPECT_EQ(VencimentoComissao(Em(2026, 3, 10), "d", invalido).status(),
              absl::FailedPreconditionError("dia de vencimento da comissão inválido (" +
                                            std::to_string(invalido) +
                                            "): informe de 1 a 31 nas configurações de vendas"));
  }
}

// GoogleTest builds a new fixture for each test, so changes made to the configuration or the
// registry in one test do not reach another.
class Comissoes : public ::testing::Test {
 protected:
  void SetUp() override {
    Dependencias d;
    // The service shares ownership of these two fakes with the fixture, which keeps its own
    // pointers to read what was recorded and to fill in the registry.
    d.contasPagarClient = pagar_;
    d.personClient = pessoas_;
    d.paymentMethodClient = std::make_shared<FormasDoTeste>();
    s_ = std::make_unique<Service>(std::move(d));
    pessoas_->nomes = {
        {"s1", "VENDEDOR"}, {"t1", "TECNICO UM"}, {"t2", "TECNICO DOIS"}, {"p1", "PROFISSIONAL"}};
    // Both kinds of commission are switched on and no due-date rule is set, so unless a test sets
    // one, payables take the empty rule with 0 days and fall due on the day of the sale.
    cfg_.mutable_vendas()->set_gera_comissao_produto(true);
    cfg_.mutable_vendas()->set_gera_comissao_servico(true);
    cfg_.mutable_vendas()->set_comissao_plano_conta_nome("COMISSOES");
  }

  // A closed document whose id derives from its number (40 gives "doc40"), so assertions can tell
  // the origin id from the document number.
  static ::pedido::Pedido Fechado(const std::string& tipo, int numero) {
    ::pedido::Pedido doc;
    doc.set_id("doc" + std::to_string(numero));
    doc.set_tipo(tipo);
    doc.set_numero(numero);
    doc.set_situacao("FECHADO");
    doc.set_tipomoeda("BRL");
    return doc;
  }
  // Adds a service line and raises the document's commission total by the same amount, keeping the
  // two in step. Product lines have no such helper, so tests using them set the total by hand.
  static void Servico(::pedido::Pedido& doc, const std::string& tecnico, double comissao) {
    auto* l = doc.add_servicos();
    l->set_tecnicoid(tecnico);
    l->set_comissaovalor(comissao);
    doc.set_comissaovalor(doc.comissaovalor() + comissao);
  }

  absl::Status Lanca(const ::pedido::Pedido& doc) {
    // The null last argument makes the launch read the payment methods itself, through the fake
    // client, instead of receiving them already read.
    return LancaContasPagarComissoes(*s_, Context(), cfg_, doc, nullptr);
  }

  std::shared_ptr<PagarGravado> pagar_ = std::make_shared<PagarGravado>();
  std::shared_ptr<Cadastro> pessoas_ = std::make_shared<Cadastro>();
  std::unique_ptr<Service> s_;
  ::config::Config cfg_;
};

TEST_F(Comissoes, TheSellerGetsTheProductLinesCommission) {
  auto doc = Fechado("ped", 40);
  doc.mutable_vendedor()->set_id("s1");
  doc.add_produtos()->set_comissaovalor(12.35);
  doc.add_produtos()->set_comissaovalor(7.50);
  // Equals the two lines, 12.35 + 7.50. The payable's amount is later compared exactly, without a
  // tolerance, so it has to arrive as the double closest to 19.85.
  doc.set_comissaovalor(19.85);
  ASSERT_TRUE(Lanca(doc).ok());
  ASSERT_EQ(pagar_->criadas.size(), 1u);
  const auto& c = pagar_->criadas[0];
  EXPECT_EQ(c.tipo(), "pag");
  EXPECT_EQ(c.valor(), 19.85);
  EXPECT_EQ(c.pessoa_id(), "s1");
  EXPECT_EQ(c.pessoa_nome(), "VENDEDOR");
  EXPECT_EQ(c.descricao(), "COMISSAO DE PEDIDO Nº 40");
  EXPECT_EQ(c.obs(), "GERADO PELO SISTEMA, REFERENTE A COMISSAO DE PEDIDO Nº 40.");
  EXPECT_EQ(c.origem(), "PEDIDO");
  EXPECT_EQ(c.origem_id(), "doc40");
  EXPECT_EQ(c.num_documento(), "40");
  EXPECT_EQ(c.plano_conta_nome(), "COMISSOES");
  EXPECT_EQ(c.tipo_moeda(), "BRL");

  // Nothing while the sale is open, nor without commission.
  pagar_->criadas.clear();
  // The same document that has just produced a payable now produces none, which leaves its status
  // as the sole cause.
  doc.set_situacao("PENDENTE");
  ASSERT_TRUE(Lanca(doc).ok());
  auto semComissao = Fechado("ped", 41);
  ASSERT_TRUE(Lanca(semComissao).ok());
  EXPECT_TRUE(pagar_->criadas.empty());
}

TEST_F(Comissoes, TechniciansAreGroupedAndUnknownOnesSkipped) {
  auto doc = Fechado("os", 7);
  Servico(doc, "t1", 10);
  Servico(doc, "t2", 3);
  Servico(doc, "t1", 5.55);
  // This technician is not in the registry: the line's 8 yields no payable, and the launch still
  // succeeds for the others.
  Servico(doc, "ninguem", 8);
  ASSERT_TRUE(Lanca(doc).ok());
  ASSERT_EQ(pagar_->criadas.size(), 2u);
  EXPECT_EQ(pagar_->criadas[0].pessoa_id(), "t1");
  // The two lines of t1 are not adjacent and still become one payable: 10 + 5.55 = 15.55.
  EXPECT_EQ(pagar_->criadas[0].valor(), 15.55);
  EXPECT_EQ(pagar_->criadas[0].descricao(), "COMISSAO DE ORDEM DE SERVICO Nº 7");
  EXPECT_EQ(pagar_->criadas[1].pessoa_id(), "t2");
  EXPECT_EQ(pagar_->criadas[1].valor(), 3);
}

TEST_F(Comissoes, AuthorizationsOweThePartnerAndTheSeller) {
  struct Caso {
    const char* nome;
    std::string profissional;
    double total;
    std::vector<std::pair<std::string, double>> devidos;
    std::vector<std::string> descricoes;
  };
  // The service line's 30 is the partner's pass-through and the seller earns 10% of what remains:
  // (100 - 30) * 10% = 7. When both are the same person, a single payable carries 30 + 7 = 37
  // under a joint description. With a total of 20 nothing remains after the 30, so the seller gets
  // no payable while the partner is still owed in full.
  const std::vector<Caso> casos = {
      {"profissional e vendedor",
       "p1",
       100,
       {{"p1", 30}, {"s1", 7}},
       {"REPASSE DE AUTORIZACAO Nº 15", "COMISSAO DE AUTORIZACAO Nº 15"}},
      {"o vendedor é o profissional",
       "s1",
       100,
       {{"s1", 37}},
       {"REPASSE E COMISSAO DE AUTORIZACAO Nº 15"}},
      {"repasse acima do total", "p1", 20, {{"p1", 30}}, {"REPASSE DE AUTORIZACAO Nº 15"}},
  };
  for (const auto& c : casos) {
    pagar_->criadas.clear();
    auto doc = Fechado("TIPO_AUTHORIZATION", 15);
    doc.set_valortotal(c.total);
    doc.mutable_vendedor()->set_id("s1");
    doc.mutable_vendedor()->set_comissao(10);
    doc.mutable_partnership()->set_professional_id(c.profissional);
    // The blank technician keeps this commission from being owed to a technician; in an
    // authorization it is the partner's part.
    Servico(doc, "", 30);
    ASSERT_TRUE(Lanca(doc).ok()) << c.nome;
    ASSERT_EQ(pagar_->criadas.size(), c.devidos.size()) << c.nome;
    for (size_t i = 0; i < c.devidos.size(); ++i) {
      EXPECT_EQ(pagar_->criadas[i].pessoa_id(), c.devidos[i].first) << c.nome;
      EXPECT_EQ(pagar_->criadas[i].valor(), c.devidos[i].second) << c.nome;
      EXPECT_EQ(pagar_->criadas[i].descricao(), c.descricoes[i]) << c.nome;
    }
  }
}

TEST_F(Comissoes, WaivedByAMethodOrAContractRecurrenceOrStoppedByABadDay) {
  auto dispensada = Fechado("ped", 3);
  dispensada.mutable_vendedor()->set_id("s1");
  dispensada.add_produtos()->set_comissaovalor(5);
  dispensada.set_comissaovalor(5);
  auto* pg = dispensada.add_pagamentos();
  pg->set_formapagamentoid("cortesia");
  pg->set_situacao("EFETIVADO");
  ASSERT_TRUE(Lanca(dispensada).ok());
  EXPECT_TRUE(pagar_->criadas.empty());
  // A cancelled payment by that method waives nothing.
  pg->set_situacao("CANCELADO");
  pg->mutable_datahoracancelamento()->set_seconds(1);
  ASSERT_TRUE(Lanca(dispensada).ok());
  EXPECT_EQ(pagar_->criadas.size(), 1u);

  pagar_->criadas.clear();
  auto contrato = Fechado("TIPO_CONTRACT", 9);
  contrato.set_valortotal(200);
  contrato.mutable_vendedor()->set_id("s1");
  contrato.mutable_vendedor()->set_comissao(5);
  // A contract instalment born of a recurrence owes the seller nothing, while the technician's
  // commission on the service line stands. Once the origin name is cleared, the seller's 5% of 200
  // = 10 comes back, ahead of the technician's.
  contrato.mutable_origin()->set_name("recurrence");
  Servico(contrato, "t1", 4);
  ASSERT_TRUE(Lanca(contrato).ok());
  ASSERT_EQ(pagar_->criadas.size(), 1u);
  EXPECT_EQ(pagar_->criadas[0].pessoa_id(), "t1");
  contrato.mutable_origin()->clear_name();
  pagar_->criadas.clear();
  ASSERT_TRUE(Lanca(contrato).ok());
  ASSERT_EQ(pagar_->criadas.size(), 2u);
  EXPECT_EQ(pagar_->criadas[0].pessoa_id(), "s1");
  EXPECT_EQ(pagar_->criadas[0].valor(), 10);
  EXPECT_EQ(pagar_->criadas[0].descricao(), "COMISSAO DE CONTRATO Nº 9");

  pagar_->criadas.clear();
  cfg_.mutable_vendas()->set_comissao_produto_tipo_vencimento("d");
  cfg_.mutable_vendas()->set_comissao_produto_vencimento_valor(32);
  // The cancelled payment is removed as well, so no payment method plays a part and the refusal
  // comes from the due day alone.
  dispensada.clear_pagamentos();
  EXPECT_EQ(Lanca(dispensada),
            absl::FailedPreconditionError("dia de vencimento da comissão inválido (32): informe "
                                          "de 1 a 31 nas configurações de vendas"));
  // The invalid day is found before anything is created, so a refused closing leaves no payable
  // behind.
  EXPECT_TRUE(pagar_->criadas.empty());
}

TEST_F(Comissoes, CancellingAsksOnceByTheDocumentsKindAndIgnoresTheAnswer) {
  auto doc = Fechado("TIPO_CONTRACTSALES", 5);
  EstornaContasPagarComissoes(*pagar_, Context(), doc, "Recalculo");
  auto etapas = EtapasComComissoes(pagar_);
  // The second request goes through the write hooks, with no base steps given. The fake answers
  // NotFound, yet the step must report success.
  EXPECT_TRUE(etapas->EstornaContasPagarComissoes(Context(), Fechado("ped", 6), "motivo").ok());
  ASSERT_EQ(pagar_->canceladas.size(), 2u);
  EXPECT_EQ(pagar_->canceladas[0].origem(), "CONTRATO");
  EXPECT_EQ(pagar_->canceladas[0].origem_id(), "doc5");
  EXPECT_EQ(pagar_->canceladas[0].motivo(), "Recalculo");
  EXPECT_EQ(pagar_->canceladas[1].origem(), "PEDIDO");
}

}  // namespace
}  // namespace dv::pedido
