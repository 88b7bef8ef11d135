#include "apps/posto/com_fila.h"

#include <utility>

#include "dao/trava.h"

namespace dv::posto {

absl::Status GravacaoComFila::Create(const Context& ctx, const google::protobuf::Message& record) {
  if (!enfileira_) return store_->Create(ctx, record);
  return store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (auto st = store_->Create(tx, record); !st.ok()) return st;
    return enfileira_(tx, record);
  });
}

absl::StatusOr<std::vector<const google::protobuf::Message*>> GravacaoComFila::Save(
    const Context& ctx, bool insert, const std::vector<const google::protobuf::Message*>& records) {
  if (!enfileira_ || (so_ao_criar_ && !insert)) return store_->Save(ctx, insert, records);
  std::vector<const google::protobuf::Message*> gravados;
  absl::Status st = store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto r = store_->Save(tx, insert, records);
    if (!r.ok()) return r.status();
    for (const auto* g : *r) {
      if (auto e = enfileira_(tx, *g); !e.ok()) return e;
    }
    gravados = std::move(*r);
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return gravados;
}

absl::StatusOr<dao::Unlock> GravacaoComFila::Lock(const Context& ctx, std::string_view key) {
  auto trava = dao::TravaRegistro(*store_, ctx, key);
  if (!trava.ok()) return trava.status();
  return std::move(trava->second);
}

}  // namespace dv::posto
