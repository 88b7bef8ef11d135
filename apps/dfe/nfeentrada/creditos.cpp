// The acquisition credits of the incoming notes a debit note references,
// and the credit reversal they give the debit note's items.
#include "apps/dfe/nfeentrada/entrada.h"
#include "filter/builders.h"
#include "number/number.h"

namespace dv::nfeentrada {

namespace {

// The non-empty keys the note references, in order.
std::vector<std::string> ChavesReferenciadas(const ::nfe::Nfe& nota) {
  // Repeated keys are kept, so the size can exceed the number of distinct notes.
  std::vector<std::string> chaves;
  for (const auto& r : nota.referencias())
    if (!r.chave().empty()) chaves.push_back(r.chave());
  return chaves;
}

}  // namespace

// Returns one entry per product id, gathered over all the referenced notes found. A failed list is
// returned as an error, while referenced notes that the list does not bring are simply absent from
// the result.
absl::StatusOr<std::map<std::string, CreditoAquisicao>> CreditosDasNotasReferenciadas(
    const Context& ctx, const nfe::Service* entrada, const ::nfe::Nfe& nota) {
  const std::vector<std::string> chaves = ChavesReferenciadas(nota);
  std::map<std::string, CreditoAquisicao> out;
  // Tested before the service, so a note without references succeeds even when there is no
  // incoming service.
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
      // Items skipped here never reach the map, so they cannot make a product ambiguous. Requiring
      // a positive quantity also keeps the later division valid.
      if (item.produto_id().empty() || !item.has_impostos() || !item.impostos().has_ibscbs() ||
          item.quantidade() <= 0)
        continue;
      const auto& g = item.impostos().ibscbs();
      auto [it, novo] = out.try_emplace(item.produto_id());
      // A second usable item of the same product, in the same note or in another, leaves no way to
      // tell which acquisition is being reversed. With 10 units in one note and 5 in another, the
      // entry stays but is marked, and AplicaEstornoCredito then ignores it.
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

// Reverses the credit in proportion to the quantity: 10 units acquired with IBS of 5.00 and 4
// units in the debit note give 0.4 and a reversal of 2.00. The item is left as it is when the
// credit is null, ambiguous or without quantity, or when the item has no IBS/CBS group.
void AplicaEstornoCredito(::nfe::ItemModel& item, const CreditoAquisicao* credito) {
  if (credito == nullptr || credito->Ambiguo || credito->Quantidade <= 0) return;
  if (!item.has_impostos() || !item.impostos().has_ibscbs()) return;
  auto* g = item.mutable_impostos()->mutable_ibscbs();
  // A positive value already present in either tax is kept, and neither is recalculated.
  if (g->has_estorno_credito() &&
      (g->estorno_credito().valor_ibs() > 0 || g->estorno_credito().valor_cbs() > 0))
    return;
  const double proporcao = item.quantidade() / credito->Quantidade;
  const double ibs = number::RoundFloat(proporcao * credito->ValorIbs, 2);
  const double cbs = number::RoundFloat(proporcao * credito->ValorCbs, 2);
  // Returning before mutable_estorno_credito matters, since that call would create an empty
  // reversal group in the item.
  if (ibs <= 0 && cbs <= 0) return;
  g->mutable_estorno_credito()->set_valor_ibs(ibs);
  g->mutable_estorno_credito()->set_valor_cbs(cbs);
}

// Installs a step that reads the credits once per note and returns a function to apply to each
// item. That function owns the map, so it stays valid after the step returns; it is null when
// there are no credits, and the caller must test for that.
void LigaCreditos(nfe::Service& notas, std::shared_ptr<const nfe::Service> entrada) {
  notas.passos().CreditosDasNotasReferenciadas =
      [entrada = std::weak_ptr<const nfe::Service>(entrada)](
          const Context& ctx,
          const ::nfe::Nfe& nota) -> absl::StatusOr<std::function<void(::nfe::ItemModel&)>> {
    // Held weakly: the incoming notes' service may be the note service itself,
    // which would then keep itself alive.
    const auto viva = entrada.lock();
    // The locked pointer keeps the service alive during the query. If the service is already gone,
    // null is passed and a note with references gets the internal error.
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

// Asks the instances in order, each one only for the keys not found so far, and the first to have
// a key wins. Null instances are skipped, an error from one ends the search, and keys found
// nowhere are missing from the result.
absl::StatusOr<std::map<std::string, nfe::NotaOrigem>> OrigensReferenciadas(
    const Context& ctx, const std::vector<const nfe::Service*>& instancias,
    const ::nfe::Nfe& nota) {
  std::vector<std::string> faltam = ChavesReferenciadas(nota);
  std::map<std::string, nfe::NotaOrigem> out;
  for (const nfe::Service* svc : instancias) {
    if (faltam.empty()) break;
    if (svc == nullptr) continue;
    ::nfe::ListNfeRequest req;
    filter::Builder(req.mutable_filter()).InStrings("chave", faltam);
    // One note is expected per key, so the number of missing keys is enough as limit.
    req.mutable_filter()->set_limit(static_cast<int64_t>(faltam.size()));
    auto lista = svc->server().List(ctx, req);
    if (!lista.ok()) return lista.status();
    for (const auto& n : lista->nfelist()) {
      if (n.chave().empty() || out.count(n.chave())) continue;
      nfe::NotaOrigem& o = out[n.chave()];
      // Counts all items, including those without a product or with a repeated one, so it can
      // exceed the size of NItemPorProduto.
      o.TotalItens = n.produtos_size();
      for (int k = 0; k < n.produtos_size(); ++k) {
        const std::string& produto = n.produtos(k).produto_id();
        if (produto.empty()) continue;
        // A product in more than one item names none of them.
        auto [it, novo] = o.NItemPorProduto.try_emplace(produto, k + 1);
        // Positions start at 1, which leaves 0 free as the mark for a repeated product. Items A,
        // B, A give A = 0 and B = 2.
        if (!novo) it->second = 0;
      }
    }
    std::erase_if(faltam, [&](const std::string& c) { return out.count(c) > 0; });
  }
  return out;
}

// The shared pointers in vivas hold the services until the search returns, since onde has only raw
// pointers. An expired instance becomes null and is skipped, without an error.
void LigaOrigens(nfe::Service& notas, std::vector<std::weak_ptr<const nfe::Service>> instancias) {
  notas.passos().OrigensReferenciadas = [instancias = std::move(instancias)](
                                            const Context& ctx, const ::nfe::Nfe& nota) {
    std::vector<std::shared_ptr<const nfe::Service>> vivas;
    std::vector<const nfe::Service*> onde;
    for (const auto& w : instancias) {
      vivas.push_back(w.lock());
      onde.push_back(vivas.back().get());
    }
    return OrigensReferenciadas(ctx, onde, nota);
  };
}

}  // namespace dv::nfeentrada
