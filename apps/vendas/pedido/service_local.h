// The terminal's local mode of the sales service: every create gets the
// terminal's own number, a forwarded create records its cash register of
// origin, and every stored closed or cancelled document, and one reopened
// since it closed, is queued for the cloud in the same commit as its write
// (`daoComFila`).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/pedido/cadastro_pessoas.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/travas.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"

namespace dv::pedido {

// The hand-off of local documents to the sync manager.
class LocalSync {
 public:
  virtual ~LocalSync() = default;
  // One queue row for the document; joins the transaction ctx carries.
  virtual absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc,
                                     std::string_view operation) = 0;
  // The same with the document's JSON form already written by the store's
  // encoder (the queue's own form), so it is not encoded twice.
  virtual absl::Status EnqueuePedidoCodificado(const Context& ctx, const ::pedido::Pedido& doc,
                                               std::string_view operation, std::string_view) {
    return EnqueuePedido(ctx, doc, operation);
  }
  // The next terminal-local number, committed before it is returned.
  virtual absl::StatusOr<std::string> NextLocalId(const Context& ctx) = 0;
};

// The store of a local service: every operation goes to the embedded store;
// Create, Update and Save write and hand closed or cancelled documents to
// the sync manager in one transaction — both land or neither does.
class daoComFila : public dao::ForwardingCrud, public dao::Locker {
 public:
  daoComFila(std::shared_ptr<dao::Crud> store, std::shared_ptr<LocalSync> sync)
      : dao::ForwardingCrud(std::move(store)), sync_(std::move(sync)) {}

  absl::Status Create(const Context& ctx, const dao::Message& record) override;
  absl::Status Update(const Context& ctx, const dao::Message& record,
                      const dao::UpdateField& fields) override;
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override;
  // The store's record lock; a lock this request already holds (marked in
  // ctx) is not taken again. "o banco local do pedido não trava registro"
  // for a store without locks.
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override;
  // Queues each document in "FECHADO" or "CANCELADO", or open again since its
  // last closing (the cloud holds it closed), in order; the first failure
  // stops. `codificados`, when given, holds each document's JSON
  // form as the store wrote it.
  absl::Status Enfileira(const Context& ctx, std::string_view operation,
                         const std::vector<const ::pedido::Pedido*>& docs,
                         const std::vector<std::string>* codificados = nullptr);

 private:
  std::shared_ptr<LocalSync> sync_;
};

inline constexpr char kSemPrefixoDeNumeracao[] =
    "dispositivo sem prefixo de numeração: registre o PDV na nuvem antes de vender";
inline constexpr char kOrigemId[] = "pdv-caixa-origem-id";
inline constexpr char kOrigemNome[] = "pdv-caixa-origem-nome";

// The cash register a client terminal forwarded the request from: id and
// name (query-unescaped; a malformed name reads as empty), both empty when
// the metadata is absent.
std::pair<std::string, std::string> CaixaDeOrigem(const Context& ctx);

// The create hook of local numbering, run in front of the service's own:
// outside creates lose any local number and document number they carry, a
// document without one gets the next, and a forwarded create records its
// origin.
absl::Status NumeraCriacaoLocal(LocalSync& sync, const Context& ctx,
                                const models::TokenInterno& token,
                                ::pedido::CreatePedidoRequest& req);

// The terminal's service over store: a daoComFila over it when sync is given,
// one PedidoServer with the local hooks (numbering in front of the create
// hook, the validation pipeline), the catalogue's creation steps, then d's
// parts. d.PedidoServer is the one built here.
absl::StatusOr<std::shared_ptr<Service>> NewServiceLocal(std::shared_ptr<dao::Crud> store,
                                                         std::shared_ptr<LocalSync> sync,
                                                         Dependencias d);

}  // namespace dv::pedido
