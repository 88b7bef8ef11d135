// Cash-register movements of a sale's payments, built in memory: the credit of
// an effective payment on the VENDAS register, the debit that reverses it, and
// the commission share split into a movement of its own. The wiring sends them
// through the terminal's cash-movement client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/financeiro/movimentocaixa/movimento_caixa.pb.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"

namespace dv::pedido {

inline constexpr char kSourcePagamentoPedido[] = "PAGAMENTO PEDIDO";
inline constexpr char kCaixaVendas[] = "VENDAS";
inline constexpr char kSufixoComissao[] = ":comissao";

// "PEDIDO", "ORCAMENTO", "ORDEM DE SERVICO", "AUTORIZACAO", "CONTRATO" by the
// document's kind code.
std::string DescricaoDoTipoDocumento(std::string_view tipo);

// InvalidArgument "SEM_ID: Id nao passado para envio da movimentacao de caixa"
// for a document without id.
absl::Status ValidaDocumentoDoCaixa(const ::pedido::Pedido& doc);

// Only effective payments are credited, and only effective ones are debited
// back: a recorded ("LANCADO") payment was never credited.
bool DeveLancarCaixa(const ::pedido::Pagamento& pagamento);
bool DeveEstornarCaixa(const ::pedido::Pagamento& pagamento);

// What the register receives: what the payment kept (its net value: paid
// less change), in the receiving currency when there is one; 0 when it kept
// nothing, and then nothing is posted.
double ValorDoLancamento(const ::pedido::Pagamento& pagamento);

// The movement of a payment without description and operation.
::movimentocaixa::MovimentoCaixa GetDadosLancamentoCaixa(const ::pedido::Pedido& doc,
                                                         const ::pedido::Pagamento& pagamento,
                                                         const ::config::Vendas& vendas,
                                                         absl::Time agora);

// The credit "<kind> Nº<number>"; on a sync upload dated at the payment's creation.
::movimentocaixa::MovimentoCaixa LancamentoDoPagamento(const ::pedido::Pedido& doc,
                                                       const ::pedido::Pagamento& pagamento,
                                                       const ::config::Vendas& vendas,
                                                       absl::Time agora, bool sincronizacao);
// The debit "ESTORNO <kind> Nº<number>[ - <reason>]"; on a sync upload dated
// at the document's cancellation.
::movimentocaixa::MovimentoCaixa EstornoDoPagamento(const ::pedido::Pedido& doc,
                                                    const ::pedido::Pagamento& pagamento,
                                                    const ::config::Vendas& vendas,
                                                    absl::Time agora, bool sincronizacao);

// When the company separates commission money: the share of `mov` that is the
// document's commission, as a movement of its own (and `mov` lowered), or, when
// the share covers it all, `mov` relabelled. The caller has already run the
// commission-exemption test.
std::optional<::movimentocaixa::MovimentoCaixa> SplitComissaoCaixa(
    const ::pedido::Pedido& doc, const ::config::Vendas& vendas,
    ::movimentocaixa::MovimentoCaixa* mov);

// A failed payment, or one cancelled at or before `instante` (or without a
// usable cancel time), had no effect then.
bool PagamentoSemEfeitoEm(const ::pedido::Pagamento& pagamento, absl::Time instante);

// Method ids whose `nao_gera_comissao` waives the commission: the document's
// payments and those being added that were in effect when `pagamento` (or now)
// was created.
std::vector<std::string> IdsParaIsencaoDeComissao(const ::pedido::Pedido& doc,
                                                  const ::pedido::Pagamento* pagamento,
                                                  const Pagamentos& adicionados, absl::Time agora);
bool ComissaoDispensada(const std::vector<::PaymentMethod::PaymentMethod>& formas);

}  // namespace dv::pedido
