#include "apps/vendas/formapagamento/filters.h"

namespace dv::formapagamento {

std::vector<::Values> TiposPagamentoValues() {
  static const char* const kTipos[][2] = {
      {"DINHEIRO", "DINHEIRO"},
      {"CARTAO CREDITO", "CARTÃO CRÉDITO"},
      {"CARTAO DEBITO", "CARTÃO DÉBITO"},
      {"PIX", "PIX"},
      {"BOLETO", "BOLETO"},
      {"CREDIARIO", "CREDIÁRIO"},
      {"VALE ALIMENTACAO", "VALE ALIMENTAÇÃO"},
      {"VALE COMBUSTIVEL", "VALE COMBUSTÍVEL"},
      {"VALE REFEICAO", "VALE REFEIÇÃO"},
      {"VALE PRESENTE", "VALE PRESENTE"},
      {"DEPOSITO BANCARIO", "DEPÓSITO BANCÁRIO"},
      {"TRANSFERENCIA BANCARIA", "TRANSFERÊNCIA BANCÁRIA"},
      {"CARTEIRA DIGITAL", "CARTEIRA DIGITAL"},
      {"CHEQUE", "CHEQUE"},
      {"CARTA CREDITO", "CARTA CRÉDITO"},
  };
  std::vector<::Values> out;
  for (const auto& t : kTipos) {
    ::Values v;
    v.set_value(t[0]);
    v.set_label(t[1]);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace dv::formapagamento
