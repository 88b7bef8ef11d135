#pragma once

// The sync manager's hand-off over the real queue tables, for tests of the
// local sales service.

#include <memory>
#include <string>
#include <string_view>

#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/service_local.h"

namespace dv::pedido::testing {

struct FilaDoTeste : LocalSync {
  explicit FilaDoTeste(std::shared_ptr<db::Sqlite> db) : queue(std::move(db)) {}
  sync::Queue queue;
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view op) override {
    return queue.Enqueue(ctx, "pedido", doc.local_id(), op, doc.id());
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    return queue.NextSequence(ctx, "pedido", "P");
  }
};

}  // namespace dv::pedido::testing
