// Reviews of what a sale sold: a product line is stamped with the moment its
// customer reviewed it, once, so that later invitations leave it out.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The first product line of the product without a review date; null when
// every such line has one.
::pedido::Produto* LinhaAAvaliar(::pedido::Pedido& doc, const std::string& produtoId);

// Stamps now on that line of the document, under the document's lock and
// read again, writing only the lines. A document the store lacks, or no
// line left to stamp, is success with nothing written.
absl::Status SetReviewDateOnOrderItem(Service& s, const Context& ctx, const std::string& pedidoId,
                                      const std::string& produtoId);

}  // namespace dv::pedido
