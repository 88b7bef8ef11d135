/*
 * Builds the payment-kind values and the default filter of the payment-method list, and answers
 * which gateways charge a stored card token. The filter comes from a constant table whose row
 * order becomes the order of the conditions; the first row is then reached by index, pinned and
 * filled with the payment kinds. Every call returns a message or vector of its own, so a caller
 * may change the result without touching the tables.
 */
#include "apps/vendas/formapagamento/filters.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "base/strings.h"

namespace dv::formapagamento {

// Each pair holds the plain value first and the accented label second; filters_test.cpp checks the
// exact texts and their order, so a new kind changes that test too.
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

::Filter DefaultFilters() {
  struct Linha {
    const char* campo;
    const char* rotulo;
    ::FieldType tipo;
    ::Operator op;
    // The defaults let a row stop after its operator. The empty lookup text matters: it goes to a
    // protobuf string setter, which must not get a null pointer.
    std::vector<std::pair<const char*, const char*>> valores = {};
    const char* lookup = "";
  };
  static const std::vector<Linha> kLinhas = {
      {"tipoPagamento", "Tipo de Pagamento", ::STRING, ::EQUALS},
      {"disponivelCheckout", "Disponível no checkout", ::BOOLEAN, ::EQUALS},
      {"disponivelVenda", "Disponível na venda", ::BOOLEAN, ::EQUALS},
      {"lancarContasReceber", "Lança em contas a receber", ::BOOLEAN, ::EQUALS},
      {"caixaId", "Caixa", ::LOOKUP, ::IN, {}, "financeiro/caixa/caixa/Caixa"},
      {"adquirenteId", "Adquirente", ::LOOKUP, ::IN, {}, "person/Person"},
      {"integration.gateway",
       "Gateway",
       ::STRING,
       ::IN,
       {{"ASAAS", "Asaas"},
        {"PAGHIPER", "PagHiper"},
        {"PAGARME", "Pagar.me"},
        {"CIELO", "Cielo"},
        {"STRIPE", "Stripe"},
        {"MERCADOPAGO", "Mercado Pago"},
        {"BRAZILPAYS", "BrazilPays"},
        {"GERENCIANET", "Gerencianet"},
        {"SICREDI", "Sicredi"},
        {"SICOOB", "Sicoob"},
        {"INTER", "Banco Inter"},
        {"C6BANK", "C6 Bank"},
        {"REDE", "Rede"},
        {"INFINITEPAY", "InfinitePay"}}},
      {"bandeira", "Bandeira", ::STRING, ::CONTAINS},
      {"tabelaPreco",
       "Tabela de preço",
       ::STRING,
       ::IN,
       {{"avista", "À vista"}, {"aprazo", "A prazo"}}},
      {"naoMovimentaCaixa", "Não movimenta caixa", ::BOOLEAN, ::EQUALS},
      {"naoGeraComissao", "Não gera comissão", ::BOOLEAN, ::EQUALS},
      {"naoEmiteNfce", "Não emite NFC-e", ::BOOLEAN, ::EQUALS},
      {"naoEmiteNfseAutomatica", "Não emite NFS-e automática", ::BOOLEAN, ::EQUALS},
      {"usarCarteiraCashback", "Usa saldo de cashback", ::BOOLEAN, ::EQUALS},
      {"taxaAdm", "Taxa administrativa", ::FLOAT, ::BETWEEN},
      {"descontoPercentual", "Desconto (%)", ::FLOAT, ::BETWEEN},
  };
  ::Filter f;
  f.set_main_label("Consulta por nome");
  auto* principal = f.add_main_fields();
  principal->set_field_name("nome");
  principal->set_label("Nome");
  principal->set_field_type(::STRING);
  principal->set_operator_(::EQUALS);
  auto* ordem = f.add_orderby();
  ordem->set_field_name("createdAt");
  ordem->set_direction(::DESC);
  for (const auto& l : kLinhas) {
    auto* c = f.add_conditions();
    c->set_field_name(l.campo);
    c->set_label(l.rotulo);
    c->set_field_type(l.tipo);
    c->set_operator_(l.op);
    c->set_lookup_url(l.lookup);
    for (const auto& [valor, rotulo] : l.valores) {
      auto* v = c->add_values();
      v->set_value(valor);
      v->set_label(rotulo);
    }
  }
  // Index 0 is the tipoPagamento row; a row put above it in the table would get the pin and the
  // payment kinds instead.
  auto* tipo = f.mutable_conditions(0);
  tipo->set_pin(true);
  // Only the label is set, so this choice carries an empty value; it comes first, which makes 16
  // values with the 15 kinds.
  auto* todos = tipo->add_values();
  todos->set_label("Todos");
  for (auto& v : TiposPagamentoValues()) *tipo->add_values() = std::move(v);
  return f;
}

bool GatewaySupportsCardToken(std::string_view gateway) {
  std::string g = absl::AsciiStrToUpper(absl::StripAsciiWhitespace(ToAbsl(gateway)));
  // Runs after trimming and upper-casing, so " gateway_cielo " also loses the 8 characters of its
  // prefix. One prefix goes: GATEWAY_GATEWAY_CIELO becomes GATEWAY_CIELO, which matches no name
  // below.
  if (absl::StartsWith(g, "GATEWAY_")) g.erase(0, 8);
  return g == "ASAAS" || g == "CIELO" || g == "PAGARME";
}

}  // namespace dv::formapagamento
