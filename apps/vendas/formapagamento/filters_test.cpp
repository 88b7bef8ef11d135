/*
 * Checks the constant tables and the gateway test of filters.cpp without any store or server. The
 * value and condition lists are joined into one text each, so a missing, extra, renamed or moved
 * entry fails a single comparison. Further checks look at chosen conditions by index, so these
 * numbers must follow when a row is added or moved in the table.
 */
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

TEST(DefaultFilters, SixteenConditionsTheKindPinnedWithTodos) {
  const ::Filter f = DefaultFilters();
  EXPECT_EQ(f.main_label(), "Consulta por nome");
  ASSERT_EQ(f.main_fields_size(), 1);
  EXPECT_EQ(f.main_fields(0).field_name(), "nome");
  ASSERT_EQ(f.orderby_size(), 1);
  EXPECT_EQ(f.orderby(0).field_name(), "createdAt");
  EXPECT_EQ(f.orderby(0).direction(), ::DESC);
  std::string campos;
  for (const auto& c : f.conditions()) campos += c.field_name() + "|" + c.label() + ";";
  EXPECT_EQ(campos,
            "tipoPagamento|Tipo de Pagamento;disponivelCheckout|Disponível no checkout;"
            "disponivelVenda|Disponível na venda;lancarContasReceber|Lança em contas a receber;"
            "caixaId|Caixa;adquirenteId|Adquirente;integration.gateway|Gateway;bandeira|Bandeira;"
            "tabelaPreco|Tabela de preço;naoMovimentaCaixa|Não movimenta caixa;"
            "naoGeraComissao|Não gera comissão;naoEmiteNfce|Não emite NFC-e;"
            "naoEmiteNfseAutomatica|Não emite NFS-e automática;"
            "usarCarteiraCashback|Usa saldo de cashback;taxaAdm|Taxa administrativa;"
            "descontoPercentual|Desconto (%);");
  const auto& tipo = f.conditions(0);
  EXPECT_TRUE(tipo.pin());
  ASSERT_EQ(tipo.values_size(), 16);
  EXPECT_EQ(tipo.values(0).value(), "");
  EXPECT_EQ(tipo.values(0).label(), "Todos");
  EXPECT_EQ(tipo.values(15).value(), "CARTA CREDITO");
  // Condition 6 is integration.gateway, counted from 0 in the joined text above; 4 is caixaId and
  // 14 is taxaAdm.
  const auto& gateway = f.conditions(6);
  ASSERT_EQ(gateway.values_size(), 14);
  EXPECT_EQ(gateway.values(2).value(), "PAGARME");
  EXPECT_EQ(gateway.values(2).label(), "Pagar.me");
  EXPECT_EQ(gateway.values(13).label(), "InfinitePay");
  EXPECT_EQ(f.conditions(4).lookup_url(), "financeiro/caixa/caixa/Caixa");
  EXPECT_EQ(f.conditions(4).operator_(), ::IN);
  EXPECT_EQ(f.conditions(14).field_type(), ::FLOAT);
  // Starts at 1 because condition 0 is the pinned one; the index is printed on failure.
  for (int i = 1; i < f.conditions_size(); ++i) EXPECT_FALSE(f.conditions(i).pin()) << i;
}

TEST(GatewaySupportsCardToken, OnlyTheTokenGateways) {
  struct Caso {
    const char* gateway;
    bool aceita;
  };
  // The cases cover the prefix, blanks and letter case. GATEWAY_ alone shrinks to an empty text
  // and is refused like the empty name, and the doubled prefix is refused because one is removed.
  for (const Caso& c : std::vector<Caso>{{"GATEWAY_PAGARME", true},
                                         {" asaas ", true},
                                         {"Cielo", true},
                                         {"GATEWAY_GATEWAY_CIELO", false},
                                         {"GATEWAY_STRIPE", false},
                                         {"GATEWAY_", false},
                                         {"", false}}) {
    EXPECT_EQ(GatewaySupportsCardToken(c.gateway), c.aceita) << c.gateway;
  }
}

}  // namespace
}  // namespace dv::formapagamento
