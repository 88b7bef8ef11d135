// Typed view of a Crud for one generated record type.
#pragma once

#include <memory>
#include <utility>

#include "base/log.h"
#include "dao/crud.h"

namespace dv::dao {

// Forwards to an untyped Crud so that callers deal in T while the wrapped object does the work.
// The record type is compared once, on construction, and the unchecked downcast in Cast rests on
// that comparison.
template <typename T>
class CrudOf {
 public:
  // Descriptors are compared by address, so a type of equal name from another descriptor pool
  // counts as different. A null crud skips the check, and then shared() is the one public method
  // that may be called: the others dereference crud_.
  explicit CrudOf(std::shared_ptr<Crud> crud) : crud_(std::move(crud)) {
    if (crud_ && crud_->record_type() != T::descriptor()) {
      log::Fatal(
          "store de tipo diferente do registro",
          {{"store", crud_->record_type()->full_name()}, {"record", T::descriptor()->full_name()}});
    }
  }

  Crud& base() const { return *crud_; }
  const std::shared_ptr<Crud>& shared() const { return crud_; }

  absl::StatusOr<std::unique_ptr<T>> Get(const Context& ctx, std::string_view id) const {
    auto r = crud_->Get(ctx, id);
    if (!r.ok()) return r.status();
    return Cast(std::move(*r));
  }
  absl::StatusOr<std::vector<std::unique_ptr<T>>> List(const Context& ctx,
                                                       const ::Filter& f) const {
    auto r = crud_->List(ctx, f);
    if (!r.ok()) return r.status();
    std::vector<std::unique_ptr<T>> out;
    out.reserve(r->size());
    // Ownership moves record by record into the typed vector; order and count stay as crud_
    // returned them.
    for (auto& rec : *r) out.push_back(Cast(std::move(rec)));
    return out;
  }
  absl::Status Create(const Context& ctx, const T& record) const {
    return crud_->Create(ctx, record);
  }
  absl::Status Update(const Context& ctx, const T& record, const UpdateField& fields = {}) const {
    return crud_->Update(ctx, record, fields);
  }
  absl::Status Save(const Context& ctx, bool insert, const std::vector<const T*>& records) const {
    // A vector of const T* does not convert to a vector of const Message*, so the pointers are
    // copied. The records are not, and must stay alive during the call.
    std::vector<const Message*> msgs(records.begin(), records.end());
    // Passes on the status and drops the value that a successful Save carries.
    return crud_->Save(ctx, insert, msgs).status();
  }
  absl::Status Delete(const Context& ctx, std::string_view id) const {
    return crud_->Delete(ctx, id);
  }
  absl::Status DeleteHard(const Context& ctx, std::string_view id) const {
    return crud_->DeleteHard(ctx, id);
  }
  absl::StatusOr<int64_t> DeleteWhere(const Context& ctx, const ::Filter& f) const {
    return crud_->DeleteWhere(ctx, f);
  }
  absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) const {
    return crud_->Count(ctx, f);
  }
  absl::StatusOr<std::vector<FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                  std::string_view field,
                                                  std::string_view label_field = {}) const {
    return crud_->CountBy(ctx, f, field, label_field);
  }
  absl::StatusOr<std::vector<SumRow>> SumBy(const Context& ctx, const ::Filter& f,
                                            std::string_view value_field,
                                            const std::vector<std::string>& group_fields) const {
    return crud_->SumBy(ctx, f, value_field, group_fields);
  }
  absl::Status RunInTransaction(const Context& ctx, const TxFunc& fn) const {
    return crud_->RunInTransaction(ctx, fn);
  }

 private:
  // Takes ownership out of p with no runtime type check: a record that is not a T would be
  // undefined behaviour here. A null p gives a null result.
  static std::unique_ptr<T> Cast(RecordPtr p) {
    return std::unique_ptr<T>(static_cast<T*>(p.release()));
  }
  std::shared_ptr<Crud> crud_;
};

}  // namespace dv::dao
