// The acquisition credits of the incoming notes a debit note references,
// and the credit reversal they give the debit note's items.
#include "apps/dfe/nfeentrada/entrada.h"
#include "filter/builders.h"
#include "number/number.h"

namespace dv::nfeentrada {

absl::StatusOr<std::map<std::string, CreditoAquisicao>> CreditosDasNotasReferenciadas(
    const Context& ctx, const nfe::Service* entrada, const ::nfe::Nfe& nota) {
  std::vector<std::string> chaves;
  for (const auto& r : nota.referencias())
    if (!r.chave().empty()) chaves.push_back(r.chave());
  std::map<std::string, CreditoAquisicao> out;
  if (chaves.empty()) return out;
  if (entrada == nullptr) return absl::InternalError(std::string(kEntradaNaoInicializada));
  ::nfe::ListNfeRequest req;
  filter::Builder(req.mutable_filter()).InStrings("chave", chaves);
  // The list's own default limit applies.
  req.mutable_filter()->clear_limit();
  auto lista = entrada->server().List(ctx, req);
  if (!lista.ok()) return lista.status();
  for (const auto& n : lista->nfelist()) {
    for (const auto& item : n.produtos()) {
      if (item.produto_id().empty() || !item.has_impostos() || !item.impostos().has_ibscbs() ||
          item.quantidade() <= 0)
        continue;
      const auto& g = item.impostos().ibscbs();
      auto [it, novo] = out.try_emplace(item.produto_id());
      if (!novo) {
        it->second.Ambiguo = true;
        continue;
      }
      it->second.Quantidade = item.quantidade();
      it->second.ValorIbs = g.valor_ibs();
      it->second.ValorCbs = g.has_cbs() ? g.cbs().valor() : 0;
    }
  }
  return out;
}

void AplicaEstornoCredito(::nfe::ItemModel& item, const CreditoAquisicao* credito) {
  if (credito == nullptr || credito->Ambiguo || credito->Quantidade <= 0) return;
  if (!item.has_impostos() || !item.impostos().has_ibscbs()) return;
  auto* g = item.mutable_impostos()->mutable_ibscbs();
  if (g->has_estorno_credito() &&
      (g->estorno_credito().valor_ibs() > 0 || g->estorno_credito().valor_cbs() > 0))
    return;
  const double proporcao = item.quantidade() / credito->Quantidade;
  const double ibs = number::RoundFloat(proporcao * credito->ValorIbs, 2);
  const double cbs = number::RoundFloat(proporcao * credito->ValorCbs, 2);
  if (ibs <= 0 && cbs <= 0) return;
  g->mutable_estorno_credito()->set_valor_ibs(ibs);
  g->mutable_estorno_credito()->set_valor_cbs(cbs);
}

void LigaCreditos(nfe::Service& notas, std::shared_ptr<const nfe::Service> entrada) {
  notas.passos().CreditosDasNotasReferenciadas =
      [entrada = std::weak_ptr<const nfe::Service>(entrada)](
          const Context& ctx,
          const ::nfe::Nfe& nota) -> absl::StatusOr<std::function<void(::nfe::ItemModel&)>> {
    // Held weakly: the incoming notes' service may be the note service itself,
    // which would then keep itself alive.
    const auto viva = entrada.lock();
    auto creditos = CreditosDasNotasReferenciadas(ctx, viva.get(), nota);
    if (!creditos.ok()) return creditos.status();
    if (creditos->empty()) return std::function<void(::nfe::ItemModel&)>(nullptr);
    return std::function<void(::nfe::ItemModel&)>(
        [c = *std::move(creditos)](::nfe::ItemModel& item) {
          auto it = c.find(item.produto_id());
          AplicaEstornoCredito(item, it == c.end() ? nullptr : &it->second);
        });
  };
}

}  // namespace dv::nfeentrada
