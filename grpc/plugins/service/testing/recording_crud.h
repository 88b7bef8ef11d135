// A store that forwards to a real one and records what the CRUD server asked
// of it (update paths, list filters), and can be told to fail a save batch.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dao/crud.h"

namespace dv::crud::testing {

// Sits between the server and `inner_`: `List`, `Save` and `Update` note the call and then forward
// it, the other operations forward with no record. `mu_` guards only the notes and is released
// before `inner_` is called, so the recorder does not serialise the store's work. Tests read the
// notes through getters that return copies.
class RecordingCrud : public dao::Crud, public dao::Locker {
 public:
  explicit RecordingCrud(std::shared_ptr<dao::Crud> inner) : inner_(std::move(inner)) {}

  // Recorded calls.
  std::vector<dao::UpdateField> UpdatePaths() {
    std::lock_guard l(mu_);
    return update_paths_;
  }
  std::vector<::Filter> ListFilters() {
    std::lock_guard l(mu_);
    return list_filters_;
  }
  // The number of Save batches, inserts and rewrites alike.
  int Saves() {
    std::lock_guard l(mu_);
    return saves_;
  }
  // Resets the notes only; an armed `fail_update_batch` stays armed.
  void Clear() {
    std::lock_guard l(mu_);
    update_paths_.clear();
    list_filters_.clear();
    saves_ = 0;
  }
  // The next whole-document save batch fails (after writing its first record).
  std::atomic<bool> fail_update_batch{false};

  const google::protobuf::Descriptor* record_type() const override { return inner_->record_type(); }
  absl::Status CommitTransactionContext(const Context& ctx) override {
    return inner_->CommitTransactionContext(ctx);
  }
  // Filters given here, or to `CountBy`, `SumBy` and `DeleteWhere`, are not added to
  // `list_filters_`.
  absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) override {
    return inner_->Count(ctx, f);
  }
  absl::StatusOr<std::vector<dao::FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                       std::string_view field,
                                                       std::string_view label) override {
    return inner_->CountBy(ctx, f, field, label);
  }
  absl::Status Create(const Context& ctx, const dao::Message& r) override {
    return inner_->Create(ctx, r);
  }
  absl::Status Delete(const Context& ctx, std::string_view id) override {
    return inner_->Delete(ctx, id);
  }
  absl::Status DeleteHard(const Context& ctx, std::string_view id) override {
    return inner_->DeleteHard(ctx, id);
  }
  absl::StatusOr<int64_t> DeleteWhere(const Context& ctx, const ::Filter& f) override {
    return inner_->DeleteWhere(ctx, f);
  }
  absl::StatusOr<dao::RecordPtr> Get(const Context& ctx, std::string_view id) override {
    return inner_->Get(ctx, id);
  }
  std::shared_ptr<void> GetTransactionFromContext(const Context& ctx) override {
    return inner_->GetTransactionFromContext(ctx);
  }
  bool HasTransaction(const Context& ctx) override { return inner_->HasTransaction(ctx); }
  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override {
    {
      std::lock_guard l(mu_);
      // Recorded before forwarding, so a listing that the inner store fails is still seen.
      list_filters_.push_back(f);
    }
    return inner_->List(ctx, f);
  }
  absl::Status Raw(const Context& ctx, std::string_view s, dao::RawRows* dest, bool query,
                   const std::vector<dao::Value>& args) override {
    return inner_->Raw(ctx, s, dest, query, args);
  }
  absl::Status RollbackTransactionContext(const Context& ctx) override {
    return inner_->RollbackTransactionContext(ctx);
  }
  absl::Status RunInTransaction(const Context& ctx, const dao::TxFunc& fn) override {
    return inner_->RunInTransaction(ctx, fn);
  }
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override {
    {
      std::lock_guard l(mu_);
      // Counts batches, not records, and counts the one made to fail as well. `Create` and
      // `Update` don't add to it.
      ++saves_;
    }
    // The order of the test matters: an insert short-circuits and leaves the flag armed.
    // `exchange` disarms it in the same step, so only one batch fails even with concurrent saves.
    // Armed, then saving {a, b, c} as a rewrite: a is written, b and c are not, and the next batch
    // goes through whole.
    if (!insert && fail_update_batch.exchange(false)) {
      if (!records.empty()) {
        // If this first write fails by itself, its own error is returned in place of the simulated
        // one. An empty batch writes nothing and still fails.
        if (auto st = inner_->Save(ctx, false, {records.front()}); !st.ok()) return st.status();
      }
      return absl::InternalError("disco cheio");
    }
    return inner_->Save(ctx, insert, records);
  }
  absl::StatusOr<std::vector<dao::SumRow>> SumBy(const Context& ctx, const ::Filter& f,
                                                 std::string_view value,
                                                 const std::vector<std::string>& groups) override {
    return inner_->SumBy(ctx, f, value, groups);
  }
  absl::Status Update(const Context& ctx, const dao::Message& r,
                      const dao::UpdateField& fields) override {
    {
      std::lock_guard l(mu_);
      // Kept even when the inner update then fails, so the list shows what was asked, not what was
      // stored.
      update_paths_.push_back(fields);
    }
    return inner_->Update(ctx, r, fields);
  }
  absl::StatusOr<Context> WithTransaction(const Context& ctx) override {
    return inner_->WithTransaction(ctx);
  }
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    // Locking is optional in the inner store. Without it the caller gets an unlock that does
    // nothing, so the call succeeds but excludes nobody.
    auto* l = dynamic_cast<dao::Locker*>(inner_.get());
    if (!l) return dao::Unlock([] {});
    return l->Lock(ctx, key);
  }

 private:
  std::shared_ptr<dao::Crud> inner_;
  // Guards the three notes below; `fail_update_batch` is atomic and stays outside it.
  std::mutex mu_;
  std::vector<dao::UpdateField> update_paths_;
  std::vector<::Filter> list_filters_;
  int saves_ = 0;
};

}  // namespace dv::crud::testing
