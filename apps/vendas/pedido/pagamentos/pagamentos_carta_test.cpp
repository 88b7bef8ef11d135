/*
 * Checks how a payment becomes a store-credit request and how that request is sent. The first test
 * covers the reading of the typed reference alone, with no service. The second puts a recording
 * client inside a Service and looks at what reached it: the value's sign, whether the call was
 * internal, and which refusals happen before any call.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_carta.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

// The use a payment asks for: the note as the operator typed it, the
// payment's net value.
TEST(CartaDoPagamento, ReferenceAsTheOperatorTypesIt) {
  // An accepted reference fills exactly one of id, codigo and numero. Six digits are a code whose
  // dash is put in the middle wherever it was typed, so "58-7971" gives "587-971"; shorter or
  // longer digits are a number, so "0123" gives 123. Eleven digits do not fit the int32 and are
  // refused, as are zero, blanks and a lone dash.
  struct Caso {
    const char* referencia;
    std::string id, codigo;
    int32_t numero;
    bool achada;
  } casos[] = {
      {"  587-971 ", "", "587-971", 0, true},
      {"587971", "", "587-971", 0, true},
      {"58-7971", "", "587-971", 0, true},
      {"000123", "", "000-123", 0, true},
      {"12", "", "", 12, true},
      {"0123", "", "", 123, true},
      {"1234567", "", "", 1234567, true},
      {"abc-1", "abc-1", "", 0, true},
      {"-", "", "", 0, false},
      {"0", "", "", 0, false},
      {"   ", "", "", 0, false},
      {"12345678901", "", "", 0, false},
  };
  for (const auto& c : casos) {
    ::pedido::Pagamento p;
    p.set_cartacreditoid(c.referencia);
    p.set_valorliquido(-12.5);
    auto r = RegistraUtilizacaoFromPagamento(p);
    ASSERT_EQ(r.ok(), c.achada) << c.referencia << ": " << r.status();
    // A refused row holds no request, so reading it further down would abort the test.
    if (!r.ok()) {
      EXPECT_EQ(r.status().message(), kInformeACarta) << c.referencia;
      continue;
    }
    EXPECT_EQ(r->id(), c.id) << c.referencia;
    EXPECT_EQ(r->codigo(), c.codigo) << c.referencia;
    EXPECT_EQ(r->numero(), c.numero) << c.referencia;
    EXPECT_DOUBLE_EQ(r->valor(), -12.5) << c.referencia;
  }
}

// The note service as a payment reaches it: what it was asked, with whether
// the call was the process's own.
class CartasGravadas : public CartasDeCreditoClient {
 public:
  explicit CartasGravadas(models::TokenInterno token) : token_(std::move(token)) {}
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) override {
    // The call is recorded before `falha` is answered, so refused calls are counted too.
    pedidos.push_back(req);
    internas.push_back(models::IsInternalRequest(ctx, token_));
    if (!falha.ok()) return falha;
    return ::cartacredito::RegistraUtilizacaoResponse();
  }
  std::vector<::cartacredito::RegistraUtilizacaoRequest> pedidos;
  std::vector<bool> internas;
  // OK by default; once set, it answers every later call until it is replaced.
  absl::Status falha;

 private:
  models::TokenInterno token_;
};

TEST(CartaDoPagamento, SpentWhenPostedGivenBackAsTheSystem) {
  const models::TokenInterno token("token-do-processo");
  // The fake and the Service must hold the same token, or the give-back would not be recognised as
  // the process's own call.
  auto cartas = std::make_shared<CartasGravadas>(token);
  Service s(Dependencias{.cartasDeCredito = cartas, .tokenInterno = token});
  ::pedido::Pagamento p;
  p.set_tipopagamento(kTipoCartaCredito);
  p.set_cartacreditoid("587971");
  p.set_valorliquido(30);
  ASSERT_TRUE(UsaCartaCredito(s, Context(), p, /*estorno=*/false).ok());
  ASSERT_TRUE(UsaCartaCredito(s, Context(), p, /*estorno=*/true).ok());
  ASSERT_EQ(cartas->pedidos.size(), 2u);
  EXPECT_EQ(cartas->pedidos[0].codigo(), "587-971");
  EXPECT_DOUBLE_EQ(cartas->pedidos[0].valor(), 30);
  EXPECT_DOUBLE_EQ(cartas->pedidos[1].valor(), -30);
  EXPECT_EQ(cartas->internas, (std::vector<bool>{false, true}));

  // Another kind of payment asks nothing.
  ::pedido::Pagamento dinheiro = p;
  dinheiro.set_tipopagamento("DINHEIRO");
  ASSERT_TRUE(UsaCartaCredito(s, Context(), dinheiro, false).ok());
  // The count is still 2, so the cash payment returned before reaching the client.
  EXPECT_EQ(cartas->pedidos.size(), 2u);

  // Refusals before the note is asked, and the note's not found.
  struct Caso {
    const char* nome;
    std::string referencia;
    double liquido;
    absl::Status falha;
    std::string texto;
  } casos[] = {
      {"no reference", " ", 30, absl::OkStatus(), kInformeACarta},
      {"nothing to take", "587-971", 0, absl::OkStatus(), kCartaSemValor},
      {"an unknown note", "587-971", 30, absl::NotFoundError("Carta de Crédito não encontrada"),
       kCartaNaoEncontrada},
      {"more than its balance", "587-971", 30,
       absl::InvalidArgumentError(
           "Valor solicitado é maior que o saldo disponível na carta de crédito"),
       "Valor solicitado é maior que o saldo disponível na carta de crédito"},
  };
  // The first two rows fail while the request is being built, so their `falha` can stay OK. The
  // other two reach the client: not found changes both code and text, while the balance refusal
  // passes through unchanged.
  for (const auto& c : casos) {
    ::pedido::Pagamento q = p;
    q.set_cartacreditoid(c.referencia);
    q.set_valorliquido(c.liquido);
    cartas->falha = c.falha;
    const absl::Status st = UsaCartaCredito(s, Context(), q, false);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.nome;
    EXPECT_EQ(st.message(), c.texto) << c.nome;
  }

  // Without the note service (the terminal) the payment is refused.
  Service terminal;
  // UsaCartaCredito calls the client without testing it for null, so a default Service has to hold
  // one that answers with this refusal.
  EXPECT_EQ(UsaCartaCredito(terminal, Context(), p, false).message(), kCartaCreditoIndisponivel);
}

}  // namespace
}  // namespace dv::pedido
