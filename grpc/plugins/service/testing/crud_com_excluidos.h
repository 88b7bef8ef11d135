// A RecordingCrud that also keeps deleted records (SoftDeleteCrud): the
// deleted ones are those the test puts in, listed by the "id" equality
// conditions of the filter; Restore notes the ids it was asked for.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grpc/plugins/service/testing/recording_crud.h"

namespace dv::crud::testing {

// Has its own `mu_`, separate from the base's private one, and the two are never held together.
// The base's `Clear` leaves the deleted records, filters, restored ids and failures kept here
// untouched.
class CrudComExcluidos : public RecordingCrud, public dao::SoftDeleteCrud {
 public:
  using RecordingCrud::RecordingCrud;

  struct Excluido {
    std::shared_ptr<const dao::Message> record;
    absl::Time deleted_at;
    std::string deleted_by;
  };

  // Keeps a private copy, so later changes to `record` by the test don't show. The store behind is
  // not touched, and the same id put in twice is listed twice.
  void Exclui(const dao::Message& record, absl::Time quando, std::string quem) {
    std::shared_ptr<dao::Message> copia(record.New());
    copia->CopyFrom(record);
    std::lock_guard l(mu_);
    excluidos_.push_back({std::move(copia), quando, std::move(quem)});
  }
  // When set, List and ListDeleted fail with it.
  void FalhaLista(absl::Status st) {
    std::lock_guard l(mu_);
    falha_list_ = std::move(st);
  }
  // Affects `ListDeleted` alone, as `FalhaLista` affects `List` alone. Either failure stays until
  // an OK status is set.
  void FalhaExcluidos(absl::Status st) {
    std::lock_guard l(mu_);
    falha_excluidos_ = std::move(st);
  }
  std::vector<::Filter> FiltrosDosExcluidos() {
    std::lock_guard l(mu_);
    return filtros_;
  }
  std::vector<std::string> Restaurados() {
    std::lock_guard l(mu_);
    return restaurados_;
  }

  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override {
    {
      // Scoped so the lock is gone before the base call. A call failed here never reaches the
      // base, so its filter is missing from `ListFilters`.
      std::lock_guard l(mu_);
      if (!falha_list_.ok()) return falha_list_;
    }
    return RecordingCrud::List(ctx, f);
  }

  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListDeleted(const Context&,
                                                               const ::Filter& f) override {
    std::lock_guard l(mu_);
    // Noted before the failure check, so filters of failed calls are recorded too.
    filtros_.push_back(f);
    if (!falha_excluidos_.ok()) return falha_excluidos_;
    std::vector<dao::RecordWithMeta> out;
    for (const auto& e : excluidos_) {
      if (!PassaNoId(*e.record, f)) continue;
      // Each caller gets its own mutable copy; the kept record is shared as const.
      dao::RecordPtr copia(e.record->New());
      copia->CopyFrom(*e.record);
      out.push_back({"", std::move(copia), e.deleted_at, e.deleted_by});
    }
    return out;
  }

  absl::Status Restore(const Context&, std::string_view id) override {
    std::lock_guard l(mu_);
    // Only notes the id, known or not: the record stays in `excluidos_` and `ListDeleted` goes on
    // returning it.
    restaurados_.emplace_back(id);
    return absl::OkStatus();
  }

 private:
  // Conditions on other fields or with other operators are ignored. Every `id` equality must hold:
  // with `id = 7` record 7 passes and 8 does not, and with both `id = 7` and `id = 8` none passes.
  // A type without an `id` field compares as the empty string.
  static bool PassaNoId(const dao::Message& m, const ::Filter& f) {
    const auto* campo = m.GetDescriptor()->FindFieldByName("id");
    const std::string id = campo ? m.GetReflection()->GetString(m, campo) : "";
    for (const auto& c : f.conditions()) {
      if (c.field_name() == "id" && c.operator_() == ::EQUALS && c.value() != id) return false;
    }
    return true;
  }

  std::mutex mu_;
  std::vector<Excluido> excluidos_;
  std::vector<::Filter> filtros_;
  std::vector<std::string> restaurados_;
  absl::Status falha_list_;
  absl::Status falha_excluidos_;
};

}  // namespace dv::crud::testing
