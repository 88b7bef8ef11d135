// Stand-ins the sales benchmarks share: the sync manager's hand-off over the
// real queue tables, the terminal's sales numbering in memory and a
// catalogue that holds every product asked for.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/service_local.h"
#include "dao/sqlite/json/doc_codec.h"

namespace dv::bench {

// The document's JSON into the queue, as the program's sync manager does.
struct Fila : dv::pedido::LocalSync {
  explicit Fila(std::shared_ptr<db::Sqlite> db) : queue(std::move(db)) {}
  sync::Queue queue;
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view op) override {
    std::string payload;
    (void)dao::sqlitejson::EncodeJson(doc, &payload);
    return queue.Enqueue(ctx, "pedido", doc.local_id(), op, payload);
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    return queue.NextSequence(ctx, "pedido", "P");
  }
};

struct Numeracao : dv::pedido::SequencialClient {
  std::atomic<int32_t> n{0};
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++n; }
};

// Every product asked for, at 10.50.
struct Catalogo : dv::pedido::ProductClient {
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    ::produto::ListProdutoResponse out;
    for (const auto& id : r.ids()) {
      auto* p = out.add_produtolist();
      p->set_id(id);
      p->set_nome("CAFE TORRADO 500G");
      p->set_un("UN");
      p->set_valorunitario(10.5);
    }
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

}  // namespace dv::bench
