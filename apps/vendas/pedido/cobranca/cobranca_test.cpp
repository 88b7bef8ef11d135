// The charge record of a payment-link attempt and the origin types of the
// document kinds.
#include "apps/vendas/pedido/cobranca/cobranca.h"

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

::pedido::Pedido Documento(const std::string& tipo) {
  ::pedido::Pedido d;
  d.set_id("p1");
  d.set_tipo(tipo);
  d.set_numero(42);
  d.set_valortotal(150);
  d.set_valortotalpago(50);
  auto* p = d.mutable_pessoa();
  p->set_id("c1");
  p->set_nome("Davur de Zadez");
  p->set_cpfcnpj("12345678909");
  p->set_email("davur@cliente.com.br");
  p->set_telefone("85999990000");
  return d;
}

TEST(OrigemDoTipo, MapsTheKindsLowerCasedButNotTrimmed) {
  const std::pair<const char*, ::billing::BillingOriginType> casos[] = {
      {"ped", ::billing::BILLING_ORIGIN_TYPE_PEDIDO},
      {"ORC", ::billing::BILLING_ORIGIN_TYPE_ORCAMENTO},
      {"os", ::billing::BILLING_ORIGIN_TYPE_OS},
      {" os ", ::billing::BILLING_ORIGIN_TYPE_UNSPECIFIED},
      {"TIPO_CONTRACT", ::billing::BILLING_ORIGIN_TYPE_CONTRACT},
      {"contractsales", ::billing::BILLING_ORIGIN_TYPE_CONTRACTSALES},
      {"tipo_authorization", ::billing::BILLING_ORIGIN_TYPE_AUTHORIZATION},
      {"tipo_cart", ::billing::BILLING_ORIGIN_TYPE_CART},
      {"rentcar", ::billing::BILLING_ORIGIN_TYPE_RENT_CAR},
      {"contareceber", ::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER},
      {"tipo_orcamento", ::billing::BILLING_ORIGIN_TYPE_UNSPECIFIED},
      {"ct", ::billing::BILLING_ORIGIN_TYPE_UNSPECIFIED},
  };
  for (const auto& [tipo, origem] : casos) EXPECT_EQ(OrigemDoTipo(tipo), origem) << tipo;
}

TEST(RegistroDaCobranca, RecordsTheAttemptWithTheCustomerAsContact) {
  const absl::Time agora = absl::FromUnixSeconds(1798400000);
  struct Caso {
    const char* nome;
    ::billing::BillingChannel canal;
    Desfecho desfecho;
    double pago;
    std::string email, telefone;
    ::billing::BillingTrigger gatilho;
    bool historico;
  };
  Desfecho enviado;
  enviado.contato = "outro@cliente.com.br";
  Desfecho falhou;
  falhou.status = ::billing::BILLING_STATUS_FAILED;
  falhou.erro = "550 recusado";
  falhou.origem.PlanoId = "pl1";
  falhou.origem.PlanoNome = "Mensal";
  Desfecho whatsapp;
  whatsapp.contato = "5585988887777";
  const Caso casos[] = {
      {"e-mail enviado: o endereço do envio substitui o do cliente",
       ::billing::BILLING_CHANNEL_EMAIL, enviado, 50, "outro@cliente.com.br", "85999990000",
       ::billing::BILLING_TRIGGER_MANUAL, false},
      {"falha de um plano: histórico e gatilho automático", ::billing::BILLING_CHANNEL_EMAIL,
       falhou, 50, "davur@cliente.com.br", "85999990000", ::billing::BILLING_TRIGGER_AUTOMATIC,
       true},
      {"outro canal: o número substitui o telefone; pago além do total vale 0",
       ::billing::BILLING_CHANNEL_WHATSAPP, whatsapp, 500, "davur@cliente.com.br", "5585988887777",
       ::billing::BILLING_TRIGGER_MANUAL, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto doc = Documento("ped");
    doc.set_valortotalpago(c.pago);
    auto b = RegistroDaCobranca("b1", doc, c.canal, "m1", c.desfecho, agora, "h1");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->id(), "b1");
    EXPECT_EQ(b->status(), c.desfecho.status);
    EXPECT_EQ(b->channel(), c.canal);
    EXPECT_DOUBLE_EQ(b->value(), c.pago > 150 ? 0 : 150 - c.pago);
    EXPECT_EQ(b->origin_type(), ::billing::BILLING_ORIGIN_TYPE_PEDIDO);
    EXPECT_EQ(b->origin_id(), "p1");
    EXPECT_EQ(b->origin_number(), "42");
    EXPECT_EQ(b->origin_description(), "ped");
    EXPECT_EQ(b->contact().id(), "c1");
    EXPECT_EQ(b->contact().name(), "Davur de Zadez");
    EXPECT_EQ(b->contact().document_number(), "12345678909");
    EXPECT_EQ(b->contact().email(), c.email);
    EXPECT_EQ(b->contact().phone(), c.telefone);
    EXPECT_EQ(b->trigger(), c.gatilho);
    EXPECT_EQ(b->billing_plan_id(), c.desfecho.origem.PlanoId);
    EXPECT_FALSE(b->has_due_date());
    ASSERT_EQ(b->history_size(), c.historico ? 1 : 0);
    if (c.historico) {
      EXPECT_EQ(b->history(0).id(), "h1");
      EXPECT_EQ(b->history(0).status(), ::billing::BILLING_STATUS_FAILED);
      EXPECT_EQ(b->history(0).description(), "Falha no envio: 550 recusado");
      EXPECT_EQ(types::Instante(b->history(0).date_time()), agora);
    }
  }
}

TEST(RegistroDaCobranca, NoRecordWithoutIdAndTheReceivablesDueDate) {
  auto sem_id = Documento("ped");
  sem_id.clear_id();
  EXPECT_FALSE(
      RegistroDaCobranca("", sem_id, ::billing::BILLING_CHANNEL_EMAIL, "", {}, absl::Now(), "h")
          .has_value());

  // A customer without a name takes the recipient's.
  auto conta = Documento("contareceber");
  conta.mutable_pessoa()->clear_nome();
  const absl::Time vence = absl::FromUnixSeconds(1798900000);
  types::SetTimestamp(vence, conta.mutable_previsaoentrega());
  Desfecho d;
  d.pessoa.emplace();
  d.pessoa->set_name("Cliente do cadastro");
  auto b = RegistroDaCobranca("", conta, ::billing::BILLING_CHANNEL_EMAIL, "", d, absl::Now(), "h");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->origin_type(), ::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER);
  ASSERT_TRUE(b->has_due_date());
  EXPECT_EQ(types::Instante(b->due_date()), vence);
  EXPECT_EQ(b->contact().name(), "Cliente do cadastro");
  // The same date on an order is not its due date.
  auto pedido = Documento("ped");
  types::SetTimestamp(vence, pedido.mutable_previsaoentrega());
  EXPECT_FALSE(VencimentoDoDocumento(pedido).has_value());
}

// Which recorded attempts raise the document's counters, over a real store.
TEST(RegistraEnvio, CountsOnlyRecordedSuccessesOncePerRun) {
  testing::BancoDePedidos banco("cobranca_contadores");
  auto server = NewPedidoServer(banco.store);
  ASSERT_TRUE(server.ok()) << server.status();
  auto servico = Service::New({.PedidoServer = server->shared(), .tokenInterno = testing::Token()});
  std::vector<::billing::Billing> gravados;
  bool recusa = false;
  DependenciasDaCobranca d;
  d.registra = [&](const Context&, const ::billing::Billing& b) {
    if (recusa) return absl::UnavailableError("fora do ar");
    gravados.push_back(b);
    return absl::OkStatus();
  };
  const absl::Time agora = absl::FromUnixSeconds(1798400000);
  d.agora = [agora] { return agora; };
  Cobranca cobranca(d, servico);
  Context ctx = models::SetInternalRequest(testing::Ctx(), testing::Token());

  auto contados = std::make_shared<std::set<std::string>>();
  struct Caso {
    const char* nome;
    std::string tipo;
    ::billing::BillingStatus status;
    bool sem_contador, no_conjunto, recusa;
    int esperado;
  };
  const Caso casos[] = {
      {"enviado", "ped", ::billing::BILLING_STATUS_SENT, false, false, false, 1},
      {"na fila conta como enviado", "ped", ::billing::BILLING_STATUS_PENDING, false, false, false,
       1},
      {"falhou", "ped", ::billing::BILLING_STATUS_FAILED, false, false, false, 0},
      {"sem contador", "ped", ::billing::BILLING_STATUS_SENT, true, false, false, 0},
      {"conta a receber", "contareceber", ::billing::BILLING_STATUS_SENT, false, false, false, 0},
      {"registro recusado", "ped", ::billing::BILLING_STATUS_SENT, false, false, true, 0},
      {"segunda vez na rodada", "ped", ::billing::BILLING_STATUS_SENT, false, true, false, 1},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto doc = Documento(c.tipo);
    doc.set_id(absl::StrCat("p", ++n));
    doc.set_situacao("PENDENTE");
    ASSERT_TRUE(banco.store->Create(ctx, doc).ok());
    Desfecho r;
    r.status = c.status;
    r.origem.SemContador = c.sem_contador;
    r.origem.Contados = contados;
    recusa = c.recusa;
    cobranca.RegistraEnvio(ctx, "b", doc, ::billing::BILLING_CHANNEL_EMAIL, "m", r);
    if (c.no_conjunto)
      cobranca.RegistraEnvio(ctx, "b2", doc, ::billing::BILLING_CHANNEL_EMAIL, "m", r);
    auto lido = banco.store->Get(ctx, doc.id());
    ASSERT_TRUE(lido.ok()) << lido.status();
    const auto& p = static_cast<const ::pedido::Pedido&>(**lido);
    EXPECT_EQ(p.billing().billings_count(), c.esperado);
    if (c.esperado > 0) {
      EXPECT_EQ(types::Instante(p.billing().last_billing_date()), agora);
      EXPECT_EQ(contados->count(doc.id()), 1u);
    }
  }
}

}  // namespace
}  // namespace dv::pedido::cobranca
