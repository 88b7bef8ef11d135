// A forecourt store that writes a record and its upload-queue row in one
// transaction: a row that cannot be written takes the write back with it.
// Every other operation is the store's.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "google/protobuf/message.h"

namespace dv::posto {

class GravacaoComFila : public dao::ForwardingCrud, public dao::Locker {
 public:
  // Queues one written record (or leaves it alone), on the transaction ctx
  // carries.
  using Enfileira = std::function<absl::Status(const Context&, const google::protobuf::Message&)>;

  // Unset `enfileira`: the store alone. `so_ao_criar`: saves of stored
  // records are the store's alone.
  GravacaoComFila(std::shared_ptr<dao::Crud> store, Enfileira enfileira, bool so_ao_criar = false)
      : dao::ForwardingCrud(std::move(store)),
        enfileira_(std::move(enfileira)),
        so_ao_criar_(so_ao_criar) {}

  absl::Status Create(const Context& ctx, const google::protobuf::Message& record) override;
  absl::StatusOr<std::vector<const google::protobuf::Message*>> Save(
      const Context& ctx, bool insert,
      const std::vector<const google::protobuf::Message*>& records) override;
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override;

 private:
  Enfileira enfileira_;
  bool so_ao_criar_;
};

// The queue step for records of type R: `fila` when `quando` holds (always
// when unset); unset when `fila` is.
template <typename R>
GravacaoComFila::Enfileira FilaDe(std::function<absl::Status(const Context&, const R&)> fila,
                                  bool (*quando)(const R&) = nullptr) {
  if (!fila) return nullptr;
  return [fila = std::move(fila), quando](const Context& ctx,
                                          const google::protobuf::Message& record) {
    const auto& r = static_cast<const R&>(record);
    return quando == nullptr || quando(r) ? fila(ctx, r) : absl::OkStatus();
  };
}

}  // namespace dv::posto
