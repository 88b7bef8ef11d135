/*
 * Works out what a list of payments leaves on a sale, then completes each payment so that it can
 * join the document, all on the objects the caller passes in. ValoresDosPagamentos goes first and
 * takes the whole list, since net values, change and discounts depend on the payments together.
 * CompletaPagamento then takes them one by one and adds each paid amount to the document's running
 * total, so it has to be called once per payment.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_registro.h"

#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_parcelas.h"
#include "number/number.h"
#include "str/ids.h"

namespace dv::pedido {

absl::StatusOr<ValoresDoRegistro> ValoresDosPagamentos(::pedido::Pedido* doc,
                                                       Pagamentos* pagamentos,
                                                       const FormasPorId& formas,
                                                       bool comCartaCredito) {
  // Refusals first, so a refused request leaves the document as it was.
  if (absl::Status s = ValidaFormasEncontradas(*pagamentos, formas); !s.ok()) return s;
  if (!comCartaCredito) {
    if (absl::Status s = RecusaCartaCredito(*pagamentos, formas); !s.ok()) return s;
  }

  ::pedido::Pedido antes = *doc;
  // The late charges below write to the document and to the payments while the net values can
  // still refuse, so both are copied here and put back on that path.
  const Pagamentos pagamentosAntes = *pagamentos;
  doc->set_liberacao_necessaria(false);
  AplicaEncargosDoAtraso(doc, pagamentos);

  ValoresDoRegistro out;
  out.restante = ValorRestante(*doc);
  absl::StatusOr<ValoresLiquidos> liquidos = ResolvePaymentNetAmounts(*pagamentos, out.restante);
  if (!liquidos.ok()) {
    *doc = std::move(antes);
    *pagamentos = pagamentosAntes;
    return absl::FailedPreconditionError(liquidos.status().message());
  }
  out.troco = liquidos->troco;
  for (int i = 0; i < pagamentos->size(); ++i) {
    ::pedido::Pagamento& p = (*pagamentos)[i];
    if (p.origin() == ::pedido::Pagamento::PAYMENT_ORIGIN_UNSPECIFIED) {
      p.set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_OFFLINE);
    }
    p.set_valorliquido(liquidos->liquidos[static_cast<size_t>(i)]);
  }
  out.desconto = AplicaDescontosFormaPagamento(doc, pagamentos, formas, out.restante);
  return out;
}

absl::Status CompletaPagamento(::pedido::Pedido* doc, ::pedido::Pagamento* p,
                               const ::PaymentMethod::PaymentMethod& forma,
                               const AutorDoRegistro& autor, const dv::types::Time& agora) {
  p->set_id(str::Uuid());
  p->set_userid(autor.usuarioId);
  p->set_username(autor.usuarioNome);
  p->set_situacao(autor.semLancamentos ? kPagamentoLancado : kPagamentoEfetivado);
  if (absl::Status s = GeraParcelamentoEm(p, forma, agora); !s.ok()) return s;
  CalculaReceberAdquirente(p, forma);
  if (!p->moedatiporecebimento().empty() && p->moedatiporecebimento() != doc->tipomoeda() &&
      p->moedacotacao() > 0) {
    // With 100 paid at a rate of 5 this stores 20.00; the condition above keeps a zero or negative
    // rate out of the division.
    p->set_valortipomoeda(number::RoundFloat(p->valorpago() / p->moedacotacao(), 2));
  }
  InputParsePagamentoItem(p);
  if (!autor.semLancamentos) {
    doc->set_valortotalpago(number::RoundFloat(doc->valortotalpago() + p->valorpago(), 2));
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido
