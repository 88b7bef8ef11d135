/*
 * Exercises the posting, cancelling and adjusting of the titles behind a sale's payments, against
 * in-memory clients. The fixture puts three fakes into a Service and prepares a pending document
 * with one registered customer; a typical test then builds a payment method, a payment with its
 * instalments, posts it and reads what the fakes recorded. The fakes are shared by pointer with
 * the Service, so a failure scripted or a person added later is seen by the next call. SetUp
 * replaces the fakes and clears the document and settings, so whatever a case needs must be
 * prepared after it.
 */
#include "apps/vendas/pedido/pagamentos/financeiro.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_parcelas.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

// What each title service was asked, in order; they keep nothing.
struct ReceberDosTitulos : contas::ContasReceberServiceClient {
  std::vector<::contas::Contas> criadas;
  std::vector<::contas::CancelarRequest> canceladas;
  std::vector<::contas::UpdateContasRequest> alteradas;
  std::vector<::contas::Contas> guardadas;              // what List answers
  std::map<std::string, absl::Status> falhaAoCancelar;  // origem_id -> answer
  std::map<int, absl::Status> falhaAoCriar;             // call index -> answer
  // Counts every Create call, refused ones too, so it can run ahead of criadas.size(). It is the
  // index looked up in falhaAoCriar.
  int criacoes = 0;
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    // The counter moves on whether or not the call fails, so an entry at index 0 hits the first
    // call alone. A scripted failure returns before the push, which keeps criadas to accepted
    // titles.
    if (auto it = falhaAoCriar.find(criacoes++); it != falhaAoCriar.end()) return it->second;
    criadas.push_back(req.contas());
    ::contas::CreateContasResponse out;
    *out.mutable_contas() = req.contas();
    return out;
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest& req) override {
    alteradas.push_back(req);
    return ::contas::UpdateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context&, const ::contas::CancelarRequest& req) override {
    // Recorded before the failure lookup, unlike Create, so canceladas holds the attempts, refused
    // ones included.
    canceladas.push_back(req);
    if (auto it = falhaAoCancelar.find(req.origem_id()); it != falhaAoCancelar.end())
      return it->second;
    return ::contas::CancelarResponse();
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    ::contas::ListContasResponse out;
    // The request is ignored and every stored title comes back, so picking the ones to change is
    // left to the code under test.
    for (const auto& c : guardadas) *out.add_contas_list() = c;
    return out;
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return ::contas::GeraBoletoResponse();
  }
};

// Payables side: Create is accepted and recorded, while Cancelar answers NotFound every time. A
// cancellation through it can succeed only if the caller takes NotFound as nothing left to cancel.
struct PagarDosTitulos : contas::ContasPagarServiceClient {
  std::vector<::contas::Contas> criadas;
  std::vector<::contas::CancelarRequest> canceladas;
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    criadas.push_back(req.contas());
    return ::contas::CreateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context&, const ::contas::CancelarRequest& req) override {
    canceladas.push_back(req);
    return absl::NotFoundError("nenhuma");
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return ::contas::ListContasResponse();
  }
};

// The synced registry: people by id and by CPF/CNPJ.
struct RegistroDePessoas : PersonClient {
  std::vector<::person::Person> pessoas;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    ::person::ListResponse out;
    for (const auto& p : pessoas) {
      // Documents are compared as exact text, and a document repeated in the request returns the
      // person once per repeat.
      for (const auto& doc : req.cpf_cnpjs()) {
        if (p.cpf_cnpj() == doc) *out.add_person_list() = p;
      }
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&,
                                            const ::person::GetRequest& req) override {
    for (const auto& p : pessoas) {
      if (p.id() != req.id()) continue;
      ::person::GetResponse out;
      *out.mutable_person() = p;
      return out;
    }
    // The customer check hands this status on unchanged, and a test compares it, message included.
    return absl::NotFoundError("pessoa não encontrada");
  }
};

// The same text goes on the payment method and on the registered acquirer, because the fake
// registry does no reformatting before it compares.
constexpr char kAdquirenteCnpj[] = "11222333000181";

::PaymentMethod::PaymentMethod FormaDoTipo(const std::string& id, const std::string& tipo) {
  ::PaymentMethod::PaymentMethod f;
  f.set_id(id);
  f.set_nome("FORMA " + tipo);
  f.set_tipo_pagamento(tipo);
  // With this flag off a payment posts no title, so the default here must be on for the other
  // tests to see any.
  f.set_lancar_contas_receber(true);
  // Three terms cover the payments of one to three instalments that the tests generate.
  for (int dias : {30, 60, 90}) f.add_parcelas()->set_dias(dias);
  return f;
}

::person::Person Pessoa(const std::string& id, const std::string& doc, double credito) {
  ::person::Person p;
  p.set_id(id);
  p.set_name("NOME " + id);
  p.set_cpf_cnpj(doc);
  // Whole amounts such as 500 survive the cast to float exactly, which the limit test at 500.00
  // against 500.01 depends on.
  p.mutable_cliente()->set_credito_disponivel(static_cast<float>(credito));
  return p;
}

class Titulos : public ::testing::Test {
 protected:
  // Also the fresh start of each case of a table.
  void SetUp() override {
    receber_ = std::make_shared<ReceberDosTitulos>();
    pagar_ = std::make_shared<PagarDosTitulos>();
    registro_ = std::make_shared<RegistroDePessoas>();
    cfg_.Clear();
    doc_.Clear();
    Dependencias d;
    d.contasReceberClient = receber_;
    d.contasPagarClient = pagar_;
    d.personClient = registro_;
    // The sync test reads this token back from the Service to mark its context as a sync request.
    d.tokenInterno = models::TokenInterno("segredo");
    // The Service is rebuilt along with the fakes, otherwise it would go on calling those of the
    // previous case. Moving d leaves the fixture's own shared pointers intact.
    s_ = std::make_unique<Service>(std::move(d));
    registro_->pessoas = {Pessoa("c1", "12345678909", 500)};
    doc_.set_id("doc");
    doc_.set_numero(12);
    doc_.set_tipomoeda("BRL");
    doc_.set_situacao("PENDENTE");
    doc_.mutable_pessoa()->set_id("c1");
    doc_.mutable_pessoa()->set_nome("NOME c1");
    doc_.mutable_pessoa()->set_cpfcnpj("12345678909");
  }

  ::pedido::Pagamento Pagamento(const ::PaymentMethod::PaymentMethod& forma, double valor,
                                int parcelas) {
    ::pedido::Pagamento p;
    p.set_id("pag");
    p.set_situacao(kPagamentoEfetivado);
    p.set_formapagamentoid(forma.id());
    p.set_formapagamentonome(forma.nome());
    p.set_tipopagamento(forma.tipo_pagamento());
    p.set_valorpago(valor);
    p.set_valorliquido(valor);
    p.set_numeroparcelas(parcelas);
    // Needs the amount and the instalment count set above. The instalment ids it leaves in p are
    // what the tests match against origem_id. EXPECT is used because ASSERT works only in
    // functions that return void.
    EXPECT_TRUE(GeraParcelamento(&p, forma).ok());
    return p;
  }

  // Takes p by reference because posting also writes to it: avista, acquirer and brand are read
  // back afterwards. The map holds this one method, so the payment must carry the same method id.
  absl::Status Lanca(::pedido::Pagamento& p, const ::PaymentMethod::PaymentMethod& forma,
                     const Context& ctx = Context()) {
    return LancaContasReceber(*s_, ctx, &cfg_, doc_, p, {{forma.id(), forma}});
  }

  std::shared_ptr<ReceberDosTitulos> receber_;
  std::shared_ptr<PagarDosTitulos> pagar_;
  std::shared_ptr<RegistroDePessoas> registro_;
  std::unique_ptr<Service> s_;
  ::config::Config cfg_;
  ::pedido::Pedido doc_;
};

TEST_F(Titulos, BankSlipInInstalmentsGivesOneReceivablePerInstalmentAndTheFeePayable) {
  auto forma = FormaDoTipo("boleto", "BOLETO");
  forma.set_taxa_adm(2);
  auto p = Pagamento(forma, 300, 3);
  ASSERT_TRUE(Lanca(p, forma).ok());

  ASSERT_EQ(receber_->criadas.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& c = receber_->criadas[static_cast<size_t>(i)];
    EXPECT_EQ(c.tipo(), "rec");
    EXPECT_EQ(c.descricao(), "PEDIDO Nº 12 (BOLETO) PARC " + std::to_string(i + 1) + "/3");
    EXPECT_EQ(c.parcela(), std::to_string(i + 1));
    EXPECT_EQ(c.origem(), "PAGAMENTO PEDIDO");
    // The title is tied to the instalment, not to the payment; cancelling later sends these same
    // ids.
    EXPECT_EQ(c.origem_id(), p.parcelas(i).id());
    EXPECT_DOUBLE_EQ(c.valor(), 100);
    EXPECT_EQ(c.vencimento().seconds(), p.parcelas(i).vencimento().seconds());
    EXPECT_EQ(c.pessoa_id(), "c1");
    EXPECT_EQ(c.pessoa_referencia_id(), "c1");
    EXPECT_EQ(c.obs(), "GERADO PELO SISTEMA");
    EXPECT_EQ(c.plano_conta_nome(), "VENDAS/FORMA BOLETO");
    EXPECT_EQ(c.num_documento(), "12");
    EXPECT_EQ(c.forma_pagamento_padrao().forma_pagamento_id(), "boleto");
    // A bank slip title keeps the gross 100 and lists no fee, since the fee becomes a payable.
    // Card titles do the reverse.
    EXPECT_TRUE(c.taxas().empty());
    EXPECT_FALSE(c.baixa_automatica());
    // An open sale leaves the situation unset; an imported closed one gets QUITADO.
    EXPECT_TRUE(c.situacao().empty());
  }
  ASSERT_EQ(pagar_->criadas.size(), 1u);
  const auto& taxa = pagar_->criadas[0];
  EXPECT_EQ(taxa.descricao(), "TAXA ADM");
  EXPECT_EQ(taxa.tipo(), "pag");
  // 2% of the whole 300, charged once, rather than 2 on each instalment.
  EXPECT_DOUBLE_EQ(taxa.valor(), 6);
  EXPECT_TRUE(taxa.baixa_automatica());
  // The fee is tied to the payment's own id, the one CancelaContasPagar sends, and falls due with
  // the first instalment.
  EXPECT_EQ(taxa.origem_id(), "pag");
  EXPECT_EQ(taxa.vencimento().seconds(), p.parcelas(0).vencimento().seconds());
  EXPECT_FALSE(p.avista());
}

TEST_F(Titulos, ATitleAlreadyThereCountsAndAnotherFailureStopsAtOnce) {
  const auto forma = FormaDoTipo("boleto", "BOLETO");
  auto p = Pagamento(forma, 300, 3);
  // A title that already exists counts as posted, so the run goes on: three calls, of which two
  // are newly recorded.
  receber_->falhaAoCriar[0] = absl::AlreadyExistsError("já lançado");
  ASSERT_TRUE(Lanca(p, forma).ok());
  EXPECT_EQ(receber_->criadas.size(), 2u);

  SetUp();
  p = Pagamento(forma, 300, 3);
  // Index 1 is the second instalment. The first title stays recorded and the third is not asked
  // for, hence a single entry.
  receber_->falhaAoCriar[1] = absl::UnavailableError("financeiro fora do ar");
  EXPECT_EQ(Lanca(p, forma).code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(receber_->criadas.size(), 1u);
  EXPECT_TRUE(pagar_->criadas.empty());
}

// A whole document: each payment in order, the first failure ending it.
TEST_F(Titulos, WholeDocumentPostsPaymentsInOrderUntilTheFirstFailure) {
  const auto forma = FormaDoTipo("boleto", "BOLETO");
  const FormasPorId formas = {{forma.id(), forma}};
  // Builds pag1 in effect, pag2 only recorded, and pag3 as a copy of pag1. The copy needs new
  // payment and instalment ids, or its title could not be told from that of pag1.
  auto comTresPagamentos = [&] {
    doc_.clear_pagamentos();
    for (const char* id : {"pag1", "pag2"}) {
      auto p = Pagamento(forma, 100, 1);
      p.set_id(id);
      p.mutable_parcelas(0)->set_id(std::string(id) + "-parc");
      *doc_.add_pagamentos() = p;
    }
    doc_.mutable_pagamentos(1)->set_situacao("LANCADO");
    *doc_.add_pagamentos() = doc_.pagamentos(0);
    doc_.mutable_pagamentos(2)->set_id("pag3");
    doc_.mutable_pagamentos(2)->mutable_parcelas(0)->set_id("pag3-parc");
  };
  comTresPagamentos();
  ASSERT_TRUE(LancaContasReceberPedidoCompleto(*s_, Context(), &cfg_, doc_, formas).ok());
  // pag2 is passed over without ending the run, so pag3 behind it still gets its title.
  ASSERT_EQ(receber_->criadas.size(), 2u) << "a payment only recorded posts nothing";
  EXPECT_EQ(receber_->criadas[0].origem_id(), "pag1-parc");
  EXPECT_EQ(receber_->criadas[1].origem_id(), "pag3-parc");

  SetUp();
  comTresPagamentos();
  receber_->falhaAoCriar[0] = absl::UnavailableError("financeiro fora do ar");
  EXPECT_EQ(LancaContasReceberPedidoCompleto(*s_, Context(), &cfg_, doc_, formas).code(),
            absl::StatusCode::kUnavailable);
  // Calls are counted here instead of recorded titles, because a refused attempt would not show in
  // criadas.
  EXPECT_EQ(receber_->criacoes, 1) << "the payments after the failure are not posted";
}

TEST_F(Titulos, CustomerChecksRefuseBeforeAnyTitle) {
  const auto forma = FormaDoTipo("crediario", "CREDIARIO");
  struct Caso {
    const char* nome;
    // Runs after SetUp and before the payment is built, so it may change the document and the
    // settings freely.
    std::function<void(::pedido::Pedido&, ::config::Config&)> prepara;
    double valor;
    absl::Status esperado;
  };
  // The customer has 500 of credit and the limit is inclusive: 500.00 passes and 500.01 is
  // refused. The 900 case passes because the company setting turns the limit check off.
  const std::vector<Caso> casos = {
      {"crédito exato", [](auto&, auto&) {}, 500, absl::OkStatus()},
      {"um centavo além do crédito", [](auto&, auto&) {}, 500.01,
       absl::InvalidArgumentError("O crédito disponível do cliente(R$ 500,00) é menor que o valor "
                                  "(R$ 500,01)a ser utilizado na forma de pagamento 'FORMA "
                                  "CREDIARIO'")},
      {"empresa dispensa o limite",
       [](auto&, auto& cfg) { cfg.mutable_vendas()->set_nao_verifica_limite_credito(true); }, 900,
       absl::OkStatus()},
      {"sem cliente", [](auto& doc, auto&) { doc.clear_pessoa(); }, 10,
       absl::InvalidArgumentError(
           "Para usar a forma de pagamento 'FORMA CREDIARIO', informe o cliente da venda.")},
      {"cliente fora do cadastro", [](auto& doc, auto&) { doc.mutable_pessoa()->set_id("x"); }, 10,
       absl::NotFoundError("pessoa não encontrada")},
  };
  for (const auto& c : casos) {
    SetUp();
    c.prepara(doc_, cfg_);
    auto p = Pagamento(forma, c.valor, 1);
    // Status equality covers the message as well as the code, so a change of wording or of money
    // format fails here.
    EXPECT_EQ(Lanca(p, forma), c.esperado) << c.nome;
    // A refused payment must leave no title behind.
    EXPECT_EQ(receber_->criadas.size(), c.esperado.ok() ? 1u : 0u) << c.nome;
  }
}

TEST_F(Titulos, UploadOfACustomerTheRegistryLacksPostsToTheSaleData) {
  const auto forma = FormaDoTipo("crediario", "CREDIARIO");
  doc_.mutable_pessoa()->set_id("desconhecido");
  doc_.mutable_pessoa()->set_nome("CLIENTE DA VENDA");
  auto p = Pagamento(forma, 900, 1);
  // The same kind of unknown customer is refused with NotFound in an ordinary request. Under a
  // sync context the title is posted with the id and name written on the document, and an amount
  // of 900 does not stop it.
  const Context sync = models::SetSyncRequest(Context(), s_->tokenInterno);
  ASSERT_TRUE(Lanca(p, forma, sync).ok());
  ASSERT_EQ(receber_->criadas.size(), 1u);
  EXPECT_EQ(receber_->criadas[0].pessoa_id(), "desconhecido");
  EXPECT_EQ(receber_->criadas[0].pessoa_nome(), "CLIENTE DA VENDA");
}

TEST_F(Titulos, CardReceivablesGoToTheAcquirerLessItsFee) {
  auto credito = FormaDoTipo("cartao", "CARTAO CREDITO");
  credito.set_adquirente_cnpj(kAdquirenteCnpj);
  credito.set_adquirente_nome("ADQUIRENTE");
  credito.set_bandeira("BANDEIRA");
  credito.set_taxa_adm(3);
  // The acquirer has no credit of its own, and that does not hold the card posting back.
  auto adquirente = Pessoa("a1", kAdquirenteCnpj, 0);
  adquirente.add_tags()->set_value("vendor");
  registro_->pessoas.push_back(adquirente);

  // Paid out per instalment: three titles, each less its own fee.
  auto p = Pagamento(credito, 300, 3);
  ASSERT_TRUE(Lanca(p, credito).ok());
  ASSERT_EQ(receber_->criadas.size(), 3u);
  for (const auto& c : receber_->criadas) {
    EXPECT_EQ(c.pessoa_id(), "a1");
    // 3% of each 100 is 3, listed in taxas and taken off the title, which leaves 97.
    EXPECT_DOUBLE_EQ(c.valor(), 97);
    ASSERT_EQ(c.taxas_size(), 1);
    EXPECT_DOUBLE_EQ(c.taxas(0).valor(), 3);
    EXPECT_DOUBLE_EQ(c.taxas(0).percentual(), 3);
    EXPECT_TRUE(c.baixa_automatica());
  }
  // The fee has already come off the titles, so a payable for it would count it twice.
  EXPECT_TRUE(pagar_->criadas.empty());
  EXPECT_FALSE(p.avista());

  // Paid out whole after 30 days: one title for the whole payment.
  SetUp();
  // The method is a local and keeps its 3% across SetUp, while the registry is emptied and needs
  // the acquirer again. The fixed 1.5 below is charged on top of the 3%.
  credito.set_adquirente_dias_recebimento_total(30);
  credito.set_taxa_valor_fixo(1.5);
  registro_->pessoas.push_back(adquirente);
  p = Pagamento(credito, 300, 3);
  // The clock is read on both sides of the call, because the due date counts from a moment inside
  // it.
  const absl::Time antes = absl::Now();
  ASSERT_TRUE(Lanca(p, credito).ok());
  const absl::Time depois = absl::Now();
  ASSERT_EQ(receber_->criadas.size(), 1u);
  const auto& unica = receber_->criadas[0];
  EXPECT_EQ(unica.descricao(), "PEDIDO Nº 12 (CARTAO CREDITO) PARC 1/1");
  // 3% of 300 is 9, plus the fixed 1.5 gives a fee of 10.50 and a title of 289.50.
  EXPECT_DOUBLE_EQ(unica.valor(), 300 - 9 - 1.5);
  ASSERT_EQ(unica.taxas_size(), 1);
  EXPECT_DOUBLE_EQ(unica.taxas(0).valor(), 10.5);
  // The single title hangs on the first instalment. Cancelling instalment by instalment still
  // reaches it, as the ids that match no title are tolerated.
  EXPECT_EQ(unica.origem_id(), p.parcelas(0).id());
  const absl::Time vence = absl::FromUnixSeconds(unica.vencimento().seconds());
  // The due date is compared in whole seconds, so it can fall up to a second short of the exact
  // instant.
  EXPECT_GE(vence, antes + absl::Hours(24 * 30) - absl::Seconds(1));
  EXPECT_LE(vence, depois + absl::Hours(24 * 30) + absl::Hours(2));
  EXPECT_TRUE(pagar_->criadas.empty());
  // Only the title is merged; the payment keeps its three instalments.
  EXPECT_EQ(p.parcelas_size(), 3);
}

TEST_F(Titulos, PaymentGetsAvistaAcquirerAndBrandWithoutTitles) {
  struct Caso {
    const char* nome;
    ::PaymentMethod::PaymentMethod forma;
    int parcelas;
    bool avista;
    std::string adquirente;
  };
  // The ids c1 and c2 belong to payment methods here; the customer c1 is a separate record.
  auto semAdquirente = FormaDoTipo("c1", "CARTAO DEBITO");
  semAdquirente.set_bandeira("BANDEIRA");
  auto adquirenteFora = FormaDoTipo("c2", "CARTAO CREDITO");
  adquirenteFora.set_adquirente_cnpj(kAdquirenteCnpj);
  adquirenteFora.set_adquirente_nome("ADQUIRENTE");
  adquirenteFora.set_bandeira("BANDEIRA");
  // No case posts a title, yet the payment must still be filled in. In these cases avista follows
  // the instalment count: true for one, false for three.
  const std::vector<Caso> casos = {
      {"cartão sem adquirente, à vista", semAdquirente, 1, true, ""},
      {"cartão sem adquirente, parcelado", semAdquirente, 3, false, ""},
      // The terminal's registry cannot register the acquirer: no title.
      {"adquirente fora do cadastro", adquirenteFora, 1, true, kAdquirenteCnpj},
      {"dinheiro", FormaDoTipo("d", "DINHEIRO"), 1, true, ""},
  };
  for (const auto& c : casos) {
    SetUp();
    auto p = Pagamento(c.forma, 100, c.parcelas);
    // Cleared so that the values checked below can come only from the posting itself.
    p.clear_cartaoredeadquirentecnpj();
    p.clear_cartaonomecartaoadministradora();
    ASSERT_TRUE(Lanca(p, c.forma).ok()) << c.nome;
    EXPECT_EQ(p.avista(), c.avista) << c.nome;
    EXPECT_EQ(p.cartaoredeadquirentecnpj(), c.adquirente) << c.nome;
    // The cash method has no brand set, so there is nothing to compare.
    if (c.forma.tipo_pagamento() != "DINHEIRO") {
      EXPECT_EQ(p.cartaonomecartaoadministradora(), "BANDEIRA") << c.nome;
    }
    EXPECT_TRUE(receber_->criadas.empty()) << c.nome;
    EXPECT_TRUE(pagar_->criadas.empty()) << c.nome;
  }
}

TEST_F(Titulos, NothingPostedForRecordedPaymentsOrMethodsThatPostNone) {
  auto forma = FormaDoTipo("boleto", "BOLETO");
  auto p = Pagamento(forma, 100, 1);
  // Three situations that succeed and post nothing follow: a payment only recorded, a method with
  // posting switched off, and a method absent from the map.
  p.set_situacao(kPagamentoLancado);
  EXPECT_TRUE(Lanca(p, forma).ok());
  p.set_situacao(kPagamentoEfetivado);
  forma.set_lancar_contas_receber(false);
  EXPECT_TRUE(Lanca(p, forma).ok());
  EXPECT_TRUE(LancaContasReceber(*s_, Context(), &cfg_, doc_, p, {}).ok());
  EXPECT_TRUE(receber_->criadas.empty());
  // The map is empty as in the call above, which succeeded, so the null settings alone cause the
  // refusal. They are checked even when there would be nothing to post.
  EXPECT_EQ(LancaContasReceber(*s_, Context(), nullptr, doc_, p, {}).code(),
            absl::StatusCode::kInvalidArgument);
}

TEST_F(Titulos, ImportedClosedDocumentPostsSettledTitlesWithLateChargeRates) {
  auto forma = FormaDoTipo("boleto", "BOLETO");
  // The late charge rates belong to the method's integration and are copied to each title.
  forma.mutable_integration()->set_id("banco");
  forma.mutable_integration()->set_juros_mes_percentual(2);
  forma.mutable_integration()->set_multa_percentual(1);
  // A configured income account replaces the name otherwise made from the method, such as
  // VENDAS/FORMA BOLETO.
  cfg_.mutable_vendas()->set_plano_conta_entrada_id("pc");
  cfg_.mutable_vendas()->set_plano_conta_entrada_nome("RECEITAS");
  // The titles come out settled for a document that is closed and carries both import and closing
  // times, so all three are set before posting.
  doc_.set_situacao("FECHADO");
  types::SetTimestamp(absl::Now(), doc_.mutable_importadoem());
  types::SetTimestamp(absl::Now(), doc_.mutable_datahorafechamento());
  auto p = Pagamento(forma, 300, 3);
  ASSERT_TRUE(Lanca(p, forma).ok());
  ASSERT_EQ(receber_->criadas.size(), 3u);
  for (const auto& c : receber_->criadas) {
    EXPECT_EQ(c.situacao(), "QUITADO");
    EXPECT_DOUBLE_EQ(c.total_pago(), 300);
    EXPECT_DOUBLE_EQ(c.juros_mes_percentual(), 2);
    EXPECT_DOUBLE_EQ(c.multa_percentual(), 1);
    EXPECT_EQ(c.plano_conta_id(), "pc");
    EXPECT_EQ(c.plano_conta_nome(), "RECEITAS");
  }
}

TEST_F(Titulos, CancellingGoesThroughEveryInstalmentAndStopsAtARealFailure) {
  auto forma = FormaDoTipo("boleto", "BOLETO");
  auto p = Pagamento(forma, 300, 3);
  p.set_motivocancelamento("DIGITADO ERRADO NO CAIXA");
  // The title of the middle instalment is already gone. That counts as cancelled, and the third is
  // still asked for.
  receber_->falhaAoCancelar[p.parcelas(1).id()] = absl::NotFoundError("já não existe");
  ASSERT_TRUE(CancelaContasReceber(*receber_, Context(), p).ok());
  ASSERT_EQ(receber_->canceladas.size(), 3u);
  EXPECT_EQ(receber_->canceladas[2].origem_id(), p.parcelas(2).id());
  EXPECT_EQ(receber_->canceladas[0].motivo(), "DIGITADO ERRADO NO CAIXA");
  EXPECT_EQ(receber_->canceladas[0].origem(), "PAGAMENTO PEDIDO");
  // The payables fake answers NotFound, so success here shows that a payment with no fee posted
  // can be cancelled too.
  ASSERT_TRUE(CancelaContasPagar(*pagar_, Context(), p).ok());
  EXPECT_EQ(pagar_->canceladas.at(0).origem_id(), "pag");

  receber_->canceladas.clear();
  receber_->falhaAoCancelar[p.parcelas(0).id()] = absl::UnavailableError("fora do ar");
  EXPECT_EQ(CancelaContasReceber(*receber_, Context(), p).code(), absl::StatusCode::kUnavailable);
  // Attempts are recorded even when refused, so one entry means the run stopped at the first
  // instalment.
  EXPECT_EQ(receber_->canceladas.size(), 1u);

  // Without instalments the payment's own id names its title.
  p.clear_parcelas();
  // The scripted failures stay in place, but they are keyed by instalment ids and do not touch the
  // call made for the payment's id.
  receber_->canceladas.clear();
  ASSERT_TRUE(CancelaContasReceber(*receber_, Context(), p).ok());
  EXPECT_EQ(receber_->canceladas.at(0).origem_id(), "pag");
}

TEST_F(Titulos, NoteDuplicatasChangeOnlyPendingReceivables) {
  auto conta = [](const std::string& id, const std::string& origem, const std::string& situacao,
                  double valor) {
    ::contas::Contas c;
    c.set_id(id);
    c.set_origem_id(origem);
    c.set_situacao(situacao);
    c.set_valor(valor);
    return c;
  };
  // r1 is pending at 100 while the note says 99.5, so it changes. r2 differs as well but is
  // settled, and r3 is pending but already at 50.
  receber_->guardadas = {conta("r1", "p1", "PENDENTE", 100), conta("r2", "p2", "QUITADO", 100),
                         conta("r3", "p3", "PENDENTE", 50)};
  ASSERT_TRUE(
      AcertaContasDaNota(*receber_, Context(), {{"p1", 99.5}, {"p2", 99.5}, {"p3", 50}}).ok());
  ASSERT_EQ(receber_->alteradas.size(), 1u);
  EXPECT_EQ(receber_->alteradas[0].id(), "r1");
  EXPECT_DOUBLE_EQ(receber_->alteradas[0].contas().valor(), 99.5);
  // With no duplicatas given, the stored titles are left alone and the count stays at one.
  EXPECT_TRUE(AcertaContasDaNota(*receber_, Context(), {}).ok());
  EXPECT_EQ(receber_->alteradas.size(), 1u);
}

}  // namespace
}  // namespace dv::pedido
