// Fuellings paid at a card terminal: which pending fuelling a card sale paid,
// the cents of its line, and the flow from the card-sale event to the linked
// sales document over a SQLite file, with the clients the cloud gives.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "apps/posto/abastecimento.h"
#include "apps/posto/testing/dubles.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/testing/banco_temporario.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::abastecimento::Abastecimento;
using ::vendacartao::VendaCartao;

// A time on one fixed day in UTC, so results depend neither on the clock nor on the machine's
// zone.
absl::Time Hora(int h, int m) {
  return absl::FromCivil(absl::CivilMinute(2026, 3, 10, h, m), absl::UTCTimeZone());
}

// The defaults give a fuelling that passes the status and block checks and names no attendant;
// each case then changes only what it is about.
Abastecimento Candidato(const std::string& id, absl::Time hora, double total,
                        const std::string& frentista = "", const std::string& bloqueio = "") {
  Abastecimento a;
  a.set_id(id);
  a.set_situacao(::abastecimento::SITUACAO_PENDENTE);
  types::SetTimestamp(hora, a.mutable_data_hora());
  a.set_valor_total(total);
  a.set_frentista_id(frentista);
  a.set_bloqueio(bloqueio);
  return a;
}

// The card-sale service's client: what it was asked to link.
struct VendasNoCartao : vendacartao::VendaCartaoServiceClient {
  // Vincula writes under this lock. The tests read vinculos without it, but only after the bus
  // went idle or a direct call returned.
  std::mutex mu;
  std::vector<::vendacartao::VinculaRequest> vinculos;
  absl::StatusOr<::vendacartao::VinculaResponse> Vincula(
      const Context&, const ::vendacartao::VinculaRequest& r) override {
    std::lock_guard l(mu);
    vinculos.push_back(r);
    return ::vendacartao::VinculaResponse();
  }
};

class AbastecimentoMaquininha : public ::testing::Test {
 protected:
  // Builds the service over the temporary database and stores the one fuelling "ab1". Without
  // com_clientes all the terminal's clients stay unset; without com_vinculo only the one that
  // links the card sale does. The tests of the pure functions don't need it.
  void Monta(bool com_clientes, bool com_vinculo = true) {
    ASSERT_NE(banco_.db(), nullptr);
    store_ = std::make_shared<dao::sqlitejson::SQLDatabase>(banco_.db(), kColecaoAbastecimentos,
                                                            Abastecimento::default_instance());
    reservas_ = std::make_shared<dao::sqlitejson::SQLDatabase>(
        banco_.db(), kColecaoReservas, ::abastecimento::Reserva::default_instance());
    // Set before the service is created, so the index is configured when the first reservation is
    // written.
    reservas_->option.indices = {ChaveDaReserva()};
    DependenciasDeAbastecimentos d;
    d.dao = store_;
    d.reservas = reservas_;
    // Fuelling "ab1" has nozzle 3 and no price level of its own, so the "aprazo" expected on the
    // document can only come from this nozzle.
    d.cadastros.bicos = [](const Context&, const ::bico::ListRequest&) {
      ::bico::ListResponse out;
      auto* b = out.add_bico_list();
      b->set_numero(3);
      b->set_tipo_preco("aprazo");
      return absl::StatusOr<::bico::ListResponse>(out);
    };
    if (com_clientes) {
      auto& m = d.maquininha;
      m.modo = [](const Context&) { return ::config::ABASTECIMENTO_PAGO_NA_MAQUININHA_FATURA; };
      // Searches what criaPedido stored, which lets a second delivery of the same sale find the
      // first document.
      m.pedidosDaReferencia = [this](const Context&, const std::string& ref) {
        std::lock_guard l(mu_);
        std::vector<::pedido::Pedido> out;
        for (const auto& p : pedidos_)
          if (p.external_reference() == ref) out.push_back(p);
        return absl::StatusOr<std::vector<::pedido::Pedido>>(out);
      };
      m.criaPedido = [this](const Context&,
                            const ::pedido::Pedido& p) -> absl::StatusOr<::pedido::Pedido> {
        std::lock_guard l(mu_);
        // Read at each call, so a test can set the refusal after Monta. The default status is OK
        // and lets the document through.
        if (!recusa_.ok()) return recusa_;
        ::pedido::Pedido criado = p;
        // The first document becomes "ped-1" with number 41. The payment also gets an id here, as
        // the link request needs one to send.
        criado.set_id("ped-" + std::to_string(pedidos_.size() + 1));
        criado.set_numero(static_cast<int32_t>(pedidos_.size() + 41));
        criado.mutable_pagamentos(0)->set_id("pg-1");
        pedidos_.push_back(criado);
        return criado;
      };
      m.enviaNfce = [this](const Context&, const std::string&) {
        // The configured mode bills without an NFC-e, so this count has to stay at zero.
        ++nfces_;
        return absl::OkStatus();
      };
      m.formasDePagamento = [](const Context&) {
        std::vector<::PaymentMethod::PaymentMethod> formas(1);
        formas[0].set_id("debito");
        formas[0].set_nome("DEBITO");
        formas[0].set_tipo_pagamento("CARTAO DEBITO");
        formas[0].set_disponivel_venda(true);
        return absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>>(formas);
      };
      if (com_vinculo) m.vendaCartao = cartoes_;
    }
    auto s = ServicoDeAbastecimentos::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
    // Has to come before Publica: the card-sale event reaches the service through this
    // subscription.
    ASSERT_TRUE(servico_->AssinaEventos(*bus_).ok());
    // Made to fit Venda(): same total and attendant, two minutes earlier. The volume and price
    // below give 61.89, one cent short of 61.90, so the document must carry a surcharge.
    Abastecimento a = Candidato("ab1", Hora(13, 58), 61.90, "f1");
    a.set_num_bico(3);
    a.set_produto_id("gasolina");
    a.set_volume(10.333);
    a.set_preco_unitario(5.99);
    a.set_frentista_nome("JOAO");
    ASSERT_TRUE(store_->Create(Org(), a).ok());
  }
  static Context Org() { return testing::Empresa(); }
  // Sends the sale as JSON bytes, the path a real event takes, and waits for the bus so that the
  // caller can check results right away.
  void Publica(const VendaCartao& v) {
    std::string json;
    ASSERT_TRUE(dao::sqlitejson::EncodeJson(v, &json).ok());
    bus_->Publish(Org(), "EVENT_VENDA_CARTAO_RECEBIDA", eventbus::Payload::Bytes(json));
    bus_->WaitIdle();
  }
  Abastecimento Le() {
    auto r = store_->Get(Org(), "ab1");
    EXPECT_TRUE(r.ok() && *r);
    // A failed read has already been reported above; the empty fuelling only keeps the test from
    // dereferencing nothing.
    return r.ok() && *r ? static_cast<const Abastecimento&>(**r) : Abastecimento();
  }
  // An error counts as -1, so it can't pass for the zero reservations that the tests expect.
  int64_t Reservas() { return reservas_->Count(Org(), ::Filter()).value_or(-1); }
  // Leaves the CNPJ, authorization code and instalments unset: the method is then found by type
  // alone, the note has only the NSU, and the instalments fall back to 1.
  static VendaCartao Venda() {
    VendaCartao v;
    v.set_id("vc1");
    v.set_valor_bruto(61.90);
    v.set_tipo_pagamento("CARTAO DEBITO");
    v.set_adquirente_nome("  REDE  ");
    v.set_nsu("777");
    v.set_transacao_id("tx-9");
    v.set_vendedor_id("f1");
    types::SetTimestamp(Hora(14, 0), v.mutable_data_hora());
    return v;
  }

  // Declared first so that it is destroyed after the stores that use its database handle.
  dao::testing::BancoTemporario banco_{"maquininha"};
  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_, reservas_;
  std::shared_ptr<VendasNoCartao> cartoes_ = std::make_shared<VendasNoCartao>();
  std::shared_ptr<ServicoDeAbastecimentos> servico_;
  std::mutex mu_;
  std::vector<::pedido::Pedido> pedidos_;
  // What criaPedido answers when it is not OK.
  absl::Status recusa_;
  int nfces_ = 0;
};

// Every case uses a sale of 100 at 14:00; only the candidates and the seller change.
TEST_F(AbastecimentoMaquininha, WhichPendingFuellingTheCardPaid) {
  struct Caso {
    std::string nome;
    std::vector<Abastecimento> candidatos;
    std::string vendedor;
    std::string escolhido;  // "" for none
  };
  const absl::Time t = Hora(14, 0);
  // The nearest case compares 10 minutes with 5. The tie puts 14:05 first in the list, so 13:55
  // can't win by position alone. The seller's fuelling is an hour away against one minute, which
  // shows that the seller outranks time.
  const std::vector<Caso> casos = {
      {"the nearest in time",
       {Candidato("a", Hora(13, 50), 100), Candidato("b", Hora(14, 5), 100)},
       "",
       "b"},
      {"equally near: the earlier",
       {Candidato("b", Hora(14, 5), 100), Candidato("a", Hora(13, 55), 100)},
       "",
       "a"},
      {"less than half a cent off", {Candidato("a", Hora(14, 0), 100.004)}, "", "a"},
      {"more than half a cent off", {Candidato("a", Hora(14, 0), 100.006)}, "", ""},
      {"the seller's before a nearer one",
       {Candidato("perto", Hora(14, 1), 100), Candidato("dele", Hora(13, 0), 100, "f1")},
       "f1",
       "dele"},
      {"another attendant's never", {Candidato("outro", Hora(14, 0), 100, "f2")}, "f1", ""},
      {"a blocked one never", {Candidato("b", Hora(14, 0), 100, "", "bloqueado")}, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto i = EscolheAbastecimento(c.candidatos, t, c.vendedor, 100);
    // The index is turned back into an id, and no choice becomes "", so one string comparison
    // covers both outcomes.
    EXPECT_EQ(i ? c.candidatos[*i].id() : "", c.escolhido);
  }
}

TEST_F(AbastecimentoMaquininha, TheLineTotalsTheFuelling) {
  struct Caso {
    double volume, preco, total, desconto, acrescimo;
  };
  // One case for each sign of the difference: a cent short gives a surcharge, a cent over (59.90
  // against 59.89) a discount, and an exact total neither.
  for (const Caso& c : {Caso{10.333, 5.99, 61.90, 0, 0.01}, Caso{10, 5.99, 59.89, 0.01, 0},
                        Caso{10, 5.99, 59.90, 0, 0}}) {
    SCOPED_TRACE(c.total);
    const auto [desconto, acrescimo] = AjusteCentavos(c.volume, c.preco, c.total);
    EXPECT_DOUBLE_EQ(desconto, c.desconto);
    EXPECT_DOUBLE_EQ(acrescimo, c.acrescimo);
  }
  VendaCartao v;
  // A blank sale must leave no dangling label or comma.
  EXPECT_EQ(ObsDaMaquininha(v), "Pago na maquininha.");
  v.set_nsu("123");
  v.set_codigo_autorizacao("A9");
  EXPECT_EQ(ObsDaMaquininha(v), "Pago na maquininha, NSU 123, autorização A9.");
}

// Walks through the fallbacks of FormaDaMaquininha with four methods. The Pix one comes first and
// is available, so choosing it would show that the type was ignored.
TEST_F(AbastecimentoMaquininha, ThePaymentMethodOfTheCard) {
  std::vector<::PaymentMethod::PaymentMethod> formas(4);
  formas[0].set_id("pix");
  formas[0].set_tipo_pagamento("PIX");
  formas[0].set_disponivel_venda(true);
  formas[1].set_id("credito-livre");
  formas[1].set_tipo_pagamento("CARTAO CREDITO");
  formas[1].set_disponivel_venda(true);
  formas[2].set_id("credito-visa");
  formas[2].set_tipo_pagamento("CARTAO CREDITO");
  // Masked here and bare in the cases, with the brand padded and in another letter case, so a
  // match needs all three normalised. The method is not marked as available, which must not matter
  // once the acquirer matches.
  formas[2].set_adquirente_cnpj("11.222.333/0001-81");
  formas[2].set_bandeira(" VISA ");
  formas[3].set_id("credito-adquirente");
  formas[3].set_tipo_pagamento("CARTAO CREDITO");
  formas[3].set_adquirente_cnpj("11222333000181");
  struct Caso {
    std::string tipo, cnpj, bandeira, escolhida;
  };
  // In order: acquirer and brand match; the brand is unknown and the acquirer's blank-brand method
  // takes over; the acquirer is unknown and the available method of the type is used; no method
  // has the type.
  for (const Caso& c : {Caso{"CARTAO CREDITO", "11222333000181", "visa", "credito-visa"},
                        Caso{"CARTAO CREDITO", "11222333000181", "MASTER", "credito-adquirente"},
                        Caso{"CARTAO CREDITO", "99999999000199", "VISA", "credito-livre"},
                        Caso{"CARTAO DEBITO", "", "", ""}}) {
    SCOPED_TRACE(c.tipo + " " + c.cnpj + " " + c.bandeira);
    VendaCartao v;
    v.set_tipo_pagamento(c.tipo);
    v.set_adquirente_cnpj(c.cnpj);
    v.set_bandeira(c.bandeira);
    const auto f = FormaDaMaquininha(v, formas);
    EXPECT_EQ(f ? f->id() : "", c.escolhida);
  }
}

// Runs the whole path from the event: the fuelling is reserved, the document created and the card
// sale linked to it. The same event is then sent again.
TEST_F(AbastecimentoMaquininha, ACardSaleBillsItsFuellingOnceAndLinksIt) {
  Monta(true);
  Publica(Venda());
  ASSERT_EQ(pedidos_.size(), 1u);
  const ::pedido::Pedido& doc = pedidos_[0];
  EXPECT_EQ(doc.external_reference(), "vendacartao:vc1");
  EXPECT_EQ(doc.origin().name(), "Maquininha REDE");
  EXPECT_EQ(doc.origin().reference_number(), "777");
  EXPECT_EQ(doc.obs(), "Pago na maquininha, NSU 777.");
  ASSERT_EQ(doc.produtos_size(), 1);
  EXPECT_EQ(doc.produtos(0).postonumbico(), "3");
  EXPECT_EQ(doc.produtos(0).tabelapreco(), "aprazo");
  // 10.333 times 5.99 rounds to 61.89, and the payment is 61.90.
  EXPECT_DOUBLE_EQ(doc.produtos(0).acrescimovalor(), 0.01);
  EXPECT_DOUBLE_EQ(doc.produtos(0).descontovalor(), 0);
  ASSERT_EQ(doc.pagamentos_size(), 1);
  EXPECT_EQ(doc.pagamentos(0).formapagamentoid(), "debito");
  EXPECT_EQ(doc.pagamentos(0).numeroparcelas(), 1);
  EXPECT_DOUBLE_EQ(doc.pagamentos(0).valorpago(), 61.90);
  EXPECT_EQ(doc.pagamentos(0).transactionid(), "tx-9");
  EXPECT_EQ(doc.vendedor().id(), "f1");
  EXPECT_EQ(nfces_, 0) << "billing without the NFC-e setting";
  const Abastecimento a = Le();
  // The fuelling stays reserved under the terminal's user after billing. The document client here
  // is a fake that does not touch fuellings, so this is the state the reservation left.
  EXPECT_EQ(a.situacao(), ::abastecimento::SITUACAO_EM_VENDA);
  EXPECT_EQ(a.reserva_user_id(), "maquininha");
  ASSERT_EQ(cartoes_->vinculos.size(), 1u);
  EXPECT_EQ(cartoes_->vinculos[0].pedido_id(), "ped-1");
  EXPECT_EQ(cartoes_->vinculos[0].pedido_numero(), 41);
  // The payment's id was given by the fake, so this shows that the link uses the document returned
  // by criaPedido and not the one sent.
  EXPECT_EQ(cartoes_->vinculos[0].pagamento_id(), "pg-1");

  // The same card sale again: only linked, no second document.
  Publica(Venda());
  // The second event still has no document id on it, so it passes the first check and is stopped
  // by the reference lookup.
  EXPECT_EQ(pedidos_.size(), 1u);
  EXPECT_EQ(cartoes_->vinculos.size(), 2u);
}

// Calls the service directly so that the returned status can be checked: a refusal must come back
// as OK, with the fuelling pending and its reservation gone.
TEST_F(AbastecimentoMaquininha, ARefusedDocumentGivesTheFuellingBack) {
  Monta(true);
  recusa_ = absl::InvalidArgumentError("estoque insuficiente");
  EXPECT_TRUE(servico_->VendePelaMaquininha(Org(), Venda()).ok());
  const Abastecimento a = Le();
  EXPECT_EQ(a.situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_TRUE(a.reserva_user_id().empty());
  // The reservation record must go as well as the fields on the fuelling.
  EXPECT_EQ(Reservas(), 0);
  EXPECT_TRUE(cartoes_->vinculos.empty());
}

// The service stops at its check for clients, before it reads or reserves a fuelling.
TEST_F(AbastecimentoMaquininha, WithoutTheCloudsClientsNothingHappens) {
  Monta(false);
  Publica(Venda());
  EXPECT_EQ(Le().situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(Reservas(), 0);
  EXPECT_TRUE(pedidos_.empty());
}

// Only the link is optional here: the document is still created, and the missing client ends in
// OK.
TEST_F(AbastecimentoMaquininha, WithoutTheCardSaleClientTheLinkIsSkipped) {
  Monta(true, false);
  EXPECT_TRUE(servico_->VendePelaMaquininha(Org(), Venda()).ok());
  EXPECT_EQ(pedidos_.size(), 1u);
  EXPECT_TRUE(cartoes_->vinculos.empty());
}

}  // namespace
}  // namespace dv::posto
