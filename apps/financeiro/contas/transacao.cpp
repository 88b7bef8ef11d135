// Online payments of receivables: an authorised transaction of the checkout
// settles its title with one payment, identified by the gateway's id so the
// same transaction delivered again (or twice at once) is recorded once.
#include <algorithm>
#include <utility>

#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/valores.h"
#include "dao/trava.h"
#include "models/context_helpers.h"

namespace dv::contas {

using ::contas::Contas;

std::string IdentificacaoTransacao(const ::checkout::Transaction& t) {
  return t.transaction_id().empty() ? t.id() : t.transaction_id();
}

absl::Time DataHoraTransacao(const ::checkout::Transaction& t, absl::Time agora) {
  if (TemInstante(t.has_confirmation_date_time(), t.confirmation_date_time())) {
    return Instante(true, t.confirmation_date_time());
  }
  return agora;
}

absl::Status ServicoContas::BaixaPorTransacao(const Context& ctx,
                                              const ::checkout::Transaction* transacao) const {
  if (transacao == nullptr || transacao->origin_id().empty() ||
      transacao->status() != ::checkout::TRANSACTION_STATUS_AUTHORIZED) {
    return absl::OkStatus();
  }
  // Only the receivables settle online.
  if (tipo_ != kTipoReceber) return absl::OkStatus();
  const Context interno = models::SetInternalRequest(ctx, d_.tokenInterno);
  // The check of the identification and the payment share the title's lock:
  // two deliveries at once record one payment.
  auto trava = dao::Trava::Toma(*d_.store, interno, transacao->origin_id());
  if (!trava.ok()) return trava.status();
  auto lida = LeTravada(trava->Ctx(), transacao->origin_id());
  if (absl::IsNotFound(lida.status())) return absl::OkStatus();
  if (!lida.ok()) return lida.status();
  Contas& t = *lida;
  if (t.id().empty() || t.situacao() != kPendente) return absl::OkStatus();
  const std::string identificacao = IdentificacaoTransacao(*transacao);
  for (const auto& p : t.pagamentos()) {
    if (p.identificacao_transacao() == identificacao) return absl::OkStatus();
  }
  // The debt as of now (the stored title keeps none).
  const absl::Time agora = Agora();
  Contas atual = t;
  CalculaDividaAtualizada(atual, agora);
  ::contas::Pagamento p;
  *p.mutable_data_hora() = ParaTimestamp(DataHoraTransacao(*transacao, agora));
  p.set_forma_pagamento_id(transacao->payment_method_id());
  p.set_forma_pagamento_nome(transacao->payment_method_name());
  p.set_valor(std::min(transacao->value(), atual.divida()));
  p.set_identificacao_transacao(identificacao);
  auto r = AdicionaTravado(trava->Ctx(), std::move(p), t.id(), std::nullopt);
  return r.ok() ? absl::OkStatus() : r.status();
}

}  // namespace dv::contas
