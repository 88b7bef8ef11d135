#include "apps/vendas/formapagamento/filters.h"

#include <gtest/gtest.h>

namespace dv::formapagamento {
namespace {

TEST(TiposPagamentoValues, FifteenKindsInOrderWithTheirLabels) {
  const auto v = TiposPagamentoValues();
  std::string got;
  for (const auto& x : v) got += x.value() + "=" + x.label() + ";";
  EXPECT_EQ(
      got,
      "DINHEIRO=DINHEIRO;CARTAO CREDITO=CARTÃO CRÉDITO;CARTAO DEBITO=CARTÃO "
      "DÉBITO;PIX=PIX;BOLETO=BOLETO;"
      "CREDIARIO=CREDIÁRIO;VALE ALIMENTACAO=VALE ALIMENTAÇÃO;VALE COMBUSTIVEL=VALE COMBUSTÍVEL;"
      "VALE REFEICAO=VALE REFEIÇÃO;VALE PRESENTE=VALE PRESENTE;DEPOSITO BANCARIO=DEPÓSITO BANCÁRIO;"
      "TRANSFERENCIA BANCARIA=TRANSFERÊNCIA BANCÁRIA;CARTEIRA DIGITAL=CARTEIRA "
      "DIGITAL;CHEQUE=CHEQUE;"
      "CARTA CREDITO=CARTA CRÉDITO;");
}

}  // namespace
}  // namespace dv::formapagamento
