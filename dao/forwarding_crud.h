// A store that passes every operation to another one. Decorators (a store
// that queues what it writes, one that refuses writes) derive from it and
// override only what they change.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dao/crud.h"

namespace dv::dao {

class ForwardingCrud : public Crud {
 public:
  explicit ForwardingCrud(std::shared_ptr<Crud> store) : store_(std::move(store)) {}

  const std::shared_ptr<Crud>& store() const { return store_; }

  const google::protobuf::Descriptor* record_type() const override { return store_->record_type(); }
  absl::Status CommitTransactionContext(const Context& ctx) override {
    return store_->CommitTransactionContext(ctx);
  }
  absl::StatusOr<int64_t> Count(const Context& ctx, const ::Filter& f) override {
    return store_->Count(ctx, f);
  }
  absl::StatusOr<std::vector<FacetCount>> CountBy(const Context& ctx, const ::Filter& f,
                                                  std::string_view field,
                                                  std::string_view label_field) override {
    return store_->CountBy(ctx, f, field, label_field);
  }
  absl::Status Create(const Context& ctx, const Message& record) override {
    return store_->Create(ctx, record);
  }
  absl::Status Delete(const Context& ctx, std::string_view id) override {
    return store_->Delete(ctx, id);
  }
  absl::Status DeleteHard(const Context& ctx, std::string_view id) override {
    return store_->DeleteHard(ctx, id);
  }
  absl::StatusOr<int64_t> DeleteWhere(const Context& ctx, const ::Filter& f) override {
    return store_->DeleteWhere(ctx, f);
  }
  absl::StatusOr<RecordPtr> Get(const Context& ctx, std::string_view id) override {
    return store_->Get(ctx, id);
  }
  std::shared_ptr<void> GetTransactionFromContext(const Context& ctx) override {
    return store_->GetTransactionFromContext(ctx);
  }
  bool HasTransaction(const Context& ctx) override { return store_->HasTransaction(ctx); }
  absl::StatusOr<Records> List(const Context& ctx, const ::Filter& f) override {
    return store_->List(ctx, f);
  }
  absl::Status Raw(const Context& ctx, std::string_view statement, RawRows* dest, bool query,
                   const std::vector<Value>& args) override {
    return store_->Raw(ctx, statement, dest, query, args);
  }
  absl::Status RollbackTransactionContext(const Context& ctx) override {
    return store_->RollbackTransactionContext(ctx);
  }
  absl::Status RunInTransaction(const Context& ctx, const TxFunc& fn) override {
    return store_->RunInTransaction(ctx, fn);
  }
  absl::StatusOr<std::vector<const Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const Message*>& records) override {
    return store_->Save(ctx, insert, records);
  }
  absl::StatusOr<std::vector<SumRow>> SumBy(const Context& ctx, const ::Filter& f,
                                            std::string_view value_field,
                                            const std::vector<std::string>& group_fields) override {
    return store_->SumBy(ctx, f, value_field, group_fields);
  }
  absl::Status Update(const Context& ctx, const Message& record,
                      const UpdateField& fields) override {
    return store_->Update(ctx, record, fields);
  }
  absl::StatusOr<Context> WithTransaction(const Context& ctx) override {
    return store_->WithTransaction(ctx);
  }

 protected:
  std::shared_ptr<Crud> store_;
};

}  // namespace dv::dao
