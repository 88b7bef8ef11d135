#include "apps/vendas/pedido/avaliacao.h"

#include "apps/vendas/pedido/travas.h"
#include "dao/crud.h"
#include "types/timestamp.h"

namespace dv::pedido {

::pedido::Produto* LinhaAAvaliar(::pedido::Pedido& doc, const std::string& produtoId) {
  for (auto& linha : *doc.mutable_produtos()) {
    if (linha.produtoid() == produtoId && !linha.has_review_date()) return &linha;
  }
  return nullptr;
}

absl::Status SetReviewDateOnOrderItem(Service& s, const Context& ctx, const std::string& pedidoId,
                                      const std::string& produtoId) {
  if (!s.PedidoServer) return absl::OkStatus();  // a service of rules alone stores nothing
  // Two reviews of one product at once stamp two lines, never one twice.
  auto t = DocumentoTravado::Le(s.PedidoServer->dao(), ctx.WithoutCancel(), pedidoId);
  if (!t.ok()) return t.status();
  if (!(*t)->Achado()) return absl::OkStatus();
  ::pedido::Produto* linha = LinhaAAvaliar((*t)->Doc(), produtoId);
  if (linha == nullptr) return absl::OkStatus();
  types::SetTimestamp(types::Time::Now().instant(), linha->mutable_review_date());
  return s.PedidoServer->dao().Update((*t)->Ctx(), (*t)->Doc(), {"produtos"});
}

}  // namespace dv::pedido
