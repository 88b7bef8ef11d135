// A store that keeps nothing: writes succeed without effect, reads come back
// empty, aggregates and raw statements are refused. Local adapters that
// answer only some operations themselves build on it.
#pragma once

#include "dao/crud.h"

namespace dv::dao::dummy {

class DummyCrud : public Crud {
 public:
  explicit DummyCrud(const google::protobuf::Descriptor* type) : type_(type) {}

  const google::protobuf::Descriptor* record_type() const override { return type_; }
  absl::Status CommitTransactionContext(const Context&) override { return absl::OkStatus(); }
  absl::StatusOr<int64_t> Count(const Context&, const ::Filter&) override {
    return ErrAggregationUnsupported.Err();
  }
  absl::StatusOr<std::vector<FacetCount>> CountBy(const Context&, const ::Filter&, std::string_view,
                                                  std::string_view) override {
    return ErrAggregationUnsupported.Err();
  }
  absl::Status Create(const Context&, const Message&) override { return absl::OkStatus(); }
  absl::Status Delete(const Context&, std::string_view) override { return absl::OkStatus(); }
  absl::Status DeleteHard(const Context&, std::string_view) override { return absl::OkStatus(); }
  absl::StatusOr<int64_t> DeleteWhere(const Context&, const ::Filter&) override { return 0; }
  absl::StatusOr<RecordPtr> Get(const Context&, std::string_view) override { return RecordPtr(); }
  std::shared_ptr<void> GetTransactionFromContext(const Context&) override { return nullptr; }
  bool HasTransaction(const Context&) override { return false; }
  absl::StatusOr<Records> List(const Context&, const ::Filter&) override { return Records(); }
  absl::Status Raw(const Context&, std::string_view, RawRows*, bool,
                   const std::vector<Value>&) override {
    return Error("operação Raw não suportada para implementação em memória");
  }
  absl::Status RollbackTransactionContext(const Context&) override { return absl::OkStatus(); }
  absl::Status RunInTransaction(const Context& ctx, const TxFunc& fn) override { return fn(ctx); }
  absl::StatusOr<std::vector<const Message*>> Save(
      const Context&, bool, const std::vector<const Message*>& records) override {
    return records;
  }
  absl::StatusOr<std::vector<SumRow>> SumBy(const Context&, const ::Filter&, std::string_view,
                                            const std::vector<std::string>&) override {
    return ErrAggregationUnsupported.Err();
  }
  absl::Status Update(const Context&, const Message&, const UpdateField&) override {
    return absl::OkStatus();
  }
  absl::StatusOr<Context> WithTransaction(const Context& ctx) override { return ctx; }

 private:
  const google::protobuf::Descriptor* type_;
};

template <typename T>
std::shared_ptr<DummyCrud> NewDummyCrud() {
  return std::make_shared<DummyCrud>(T::descriptor());
}

}  // namespace dv::dao::dummy
