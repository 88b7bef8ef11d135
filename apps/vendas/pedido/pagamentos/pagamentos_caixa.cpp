/*
 * Builds the cash movements of a sale's payments: the entry, its reversal, and the optional split
 * that sets the commission share apart. Nothing here stores anything or keeps state; the caller
 * passes in the document, payment, settings and time and receives the result. Entry and reversal
 * start from the same common data and then add their own description, operation and date. The
 * split comes last, as it derives from a finished movement's value, source id and description. The
 * remaining functions decide whether a payment counts and whether its method waives the
 * commission.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "number/number.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using types::TimestampValido;

using types::Instante;

using types::SetTimestamp;

std::string RotuloDaComissao(const ::pedido::Pedido& doc) {
  return doc.tipo() == "TIPO_AUTHORIZATION" ? "REPASSE" : "COMISSAO";
}

void ContaDaComissao(const ::config::Vendas& vendas, ::movimentocaixa::MovimentoCaixa* mov) {
  // With no commission account configured, the movement keeps the account it already has.
  if (vendas.comissao_plano_conta_id().empty()) return;
  mov->set_plano_conta_id(vendas.comissao_plano_conta_id());
  mov->set_plano_conta_nome(vendas.comissao_plano_conta_nome());
}

}  // namespace

// Accepts short codes as well as TIPO_ names; an unknown or empty type reads as PEDIDO.
std::string DescricaoDoTipoDocumento(std::string_view tipo) {
  if (tipo == "os") return "ORDEM DE SERVICO";
  if (tipo == "aut" || tipo == "TIPO_AUTHORIZATION") return "AUTORIZACAO";
  if (tipo == "orc") return "ORCAMENTO";
  if (tipo == "TIPO_CONTRACT" || tipo == "TIPO_CONTRACTSALES") return "CONTRATO";
  return "PEDIDO";
}

absl::Status ValidaDocumentoDoCaixa(const ::pedido::Pedido& doc) {
  if (doc.id().empty()) {
    return absl::InvalidArgumentError("SEM_ID: Id nao passado para envio da movimentacao de caixa");
  }
  return absl::OkStatus();
}

bool DeveLancarCaixa(const ::pedido::Pagamento& p) { return p.situacao() == kPagamentoEfetivado; }
// Asks for a payment still in effect, so it has to be evaluated before the payment is marked as
// cancelled.
bool DeveEstornarCaixa(const ::pedido::Pagamento& p) { return p.situacao() == kPagamentoEfetivado; }

double ValorDoLancamento(const ::pedido::Pagamento& p) {
  // Never what was handed over: a payment that settled nothing (a cash
  // payment after the rest was filled, or on a sale of total 0) kept nothing,
  // and all it was handed back as change.
  if (!(p.valorliquido() > 0)) return 0;
  // A positive valortipomoeda wins over the net value: 20 with a net of 100 gives 20, while 0
  // gives 100.
  if (p.valortipomoeda() > 0) return p.valortipomoeda();
  return p.valorliquido();
}

::movimentocaixa::MovimentoCaixa GetDadosLancamentoCaixa(const ::pedido::Pedido& doc,
                                                         const ::pedido::Pagamento& p,
                                                         const ::config::Vendas& vendas,
                                                         absl::Time agora) {
  ::movimentocaixa::MovimentoCaixa mov;
  SetTimestamp(agora, mov.mutable_created_at());
  SetTimestamp(agora, mov.mutable_updated_at());
  mov.set_user_id(p.userid());
  mov.set_user_name(p.username());
  if (doc.has_pessoa() && !doc.pessoa().id().empty()) {
    mov.set_pessoa_id(doc.pessoa().id());
    mov.set_pessoa_nome(doc.pessoa().nome());
  }
  if (!vendas.plano_conta_entrada_id().empty()) {
    mov.set_plano_conta_id(vendas.plano_conta_entrada_id());
    mov.set_plano_conta_nome(vendas.plano_conta_entrada_nome());
  } else {
    // Without a configured income account the movement gets only a name, taken from the document's
    // type, and no account id.
    mov.set_plano_conta_nome(DescricaoDoTipoDocumento(doc.tipo()));
  }
  if (!vendas.centro_custo_id().empty()) {
    mov.set_centro_custo_id(vendas.centro_custo_id());
    mov.set_centro_custo_nome(vendas.centro_custo_nome());
  }
  mov.set_forma_pagamento_id(p.formapagamentoid());
  mov.set_forma_pagamento_nome(p.formapagamentonome());
  mov.set_tipo_pagamento(p.tipopagamento());
  mov.set_caixa_nome(kCaixaVendas);
  mov.set_caixa(kCaixaVendas);
  mov.set_tipo_moeda(p.moedatiporecebimento());
  mov.set_valor(ValorDoLancamento(p));
  mov.set_source(kSourcePagamentoPedido);
  // Links the movement to its payment; the split adds a suffix to this id to keep the two parts
  // distinct.
  mov.set_source_id(p.id());
  mov.set_doc_number(absl::StrCat(doc.numero()));
  return mov;
}

::movimentocaixa::MovimentoCaixa LancamentoDoPagamento(const ::pedido::Pedido& doc,
                                                       const ::pedido::Pagamento& p,
                                                       const ::config::Vendas& vendas,
                                                       absl::Time agora, bool sincronizacao) {
  ::movimentocaixa::MovimentoCaixa mov = GetDadosLancamentoCaixa(doc, p, vendas, agora);
  mov.set_descricao(absl::StrFormat("%s Nº%d", DescricaoDoTipoDocumento(doc.tipo()), doc.numero()));
  mov.set_operacao("c");
  // A synced payment keeps the time it was made, while updated_at stays at the time of posting. If
  // createdat is missing or invalid, both stay at agora.
  if (sincronizacao && p.has_createdat() && TimestampValido(p.createdat())) {
    *mov.mutable_created_at() = p.createdat();
  }
  return mov;
}

::movimentocaixa::MovimentoCaixa EstornoDoPagamento(const ::pedido::Pedido& doc,
                                                    const ::pedido::Pagamento& p,
                                                    const ::config::Vendas& vendas,
                                                    absl::Time agora, bool sincronizacao) {
  ::movimentocaixa::MovimentoCaixa mov = GetDadosLancamentoCaixa(doc, p, vendas, agora);
  std::string descricao =
      absl::StrFormat("ESTORNO %s Nº%d", DescricaoDoTipoDocumento(doc.tipo()), doc.numero());
  if (!p.motivocancelamento().empty()) {
    descricao = absl::StrCat(descricao, " - ", p.motivocancelamento());
  }
  mov.set_descricao(descricao);
  // The value is positive here as in the entry; the operation alone gives the direction.
  mov.set_operacao("d");
  // When syncing, the reversal takes the document's cancellation time, or stays at agora if there
  // is no valid one.
  if (sincronizacao && doc.has_cancelamentodatahora() &&
      TimestampValido(doc.cancelamentodatahora())) {
    *mov.mutable_created_at() = doc.cancelamentodatahora();
  }
  return mov;
}

// Lowers *mov and returns the commission as a second movement, or returns nothing. An empty result
// covers two cases: there was nothing to split, or the whole of *mov became commission and was
// relabelled in place. So *mov must be saved after this call, not before.
std::optional<::movimentocaixa::MovimentoCaixa> SplitComissaoCaixa(
    const ::pedido::Pedido& doc, const ::config::Vendas& vendas,
    ::movimentocaixa::MovimentoCaixa* mov) {
  if (mov == nullptr || !vendas.split_comissao_caixa() || doc.comissaovalor() <= 0) {
    return std::nullopt;
  }
  // Keeps the division below from meeting a zero total.
  if (doc.valortotal() <= 0 || mov->valor() <= 0) return std::nullopt;
  // The payment bears commission in proportion to its part of the sale: 50 paid on a total of 200
  // with a commission of 30 gives 50 * 30 / 200 = 7.50, leaving 42.50.
  const double parte = number::RoundFloat(mov->valor() * doc.comissaovalor() / doc.valortotal(), 2);
  if (parte <= 0) return std::nullopt;
  const std::string rotulo = RotuloDaComissao(doc);
  if (parte < mov->valor()) {
    // The remainder comes from subtracting the rounded share, so both parts add up to the original
    // amount.
    mov->set_valor(number::RoundFloat(mov->valor() - parte, 2));
    ::movimentocaixa::MovimentoCaixa comissao = *mov;
    comissao.set_valor(parte);
    comissao.set_source_id(absl::StrCat(mov->source_id(), kSufixoComissao));
    comissao.set_descricao(absl::StrCat(mov->descricao(), " - ", rotulo));
    ContaDaComissao(vendas, &comissao);
    return comissao;
  }
  // Reached when the share is the whole movement or more. The value is left alone: a commission of
  // 250 on a total of 200 would give 62.50 for a payment of 50, but the movement stays at 50.
  mov->set_descricao(absl::StrCat(mov->descricao(), " - ", rotulo));
  ContaDaComissao(vendas, mov);
  return std::nullopt;
}

// Tells whether the payment had no effect at the given instant. One cancelled at 10:00 still
// counts at 09:00 but not at 10:00 itself. Without a valid cancellation time it is taken as never
// having counted.
bool PagamentoSemEfeitoEm(const ::pedido::Pagamento& p, absl::Time instante) {
  if (p.situacao() == "FALHA") return true;
  if (p.situacao() != kPagamentoCancelado) return false;
  if (!p.has_datahoracancelamento() || !TimestampValido(p.datahoracancelamento())) return true;
  return !(Instante(p.datahoracancelamento()) > instante);
}

std::vector<std::string> IdsParaIsencaoDeComissao(const ::pedido::Pedido& doc,
                                                  const ::pedido::Pagamento* pagamento,
                                                  const Pagamentos& adicionados, absl::Time agora) {
  // Payments are judged at the moment the given payment was created, so one cancelled later still
  // counts for it. With no payment, or no valid creation time, the current time is used.
  absl::Time referencia = agora;
  if (pagamento != nullptr && pagamento->has_createdat() &&
      TimestampValido(pagamento->createdat())) {
    referencia = Instante(pagamento->createdat());
  }
  std::vector<std::string> ids;
  auto junta = [&](const ::pedido::Pagamento& p) {
    if (!p.formapagamentoid().empty() && !PagamentoSemEfeitoEm(p, referencia)) {
      ids.push_back(p.formapagamentoid());
    }
  };
  // The document's payments come first, then the added ones; a method used twice appears twice.
  for (const auto& p : doc.pagamentos()) junta(p);
  for (const auto& p : adicionados) junta(p);
  return ids;
}

// One waiving method among several is enough, and an empty list waives nothing.
bool ComissaoDispensada(const std::vector<::PaymentMethod::PaymentMethod>& formas) {
  for (const auto& f : formas) {
    if (f.nao_gera_comissao()) return true;
  }
  return false;
}

}  // namespace dv::pedido
