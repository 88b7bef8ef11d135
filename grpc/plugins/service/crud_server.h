// The CRUD engine every stored entity is written through: one generic server
// over descriptors, built per entity with its data-access object and the
// name of the service that declares its Create, Update, Delete, Get and List.
//
// It fills the id and the audit block, runs the owning service's hooks at
// fixed points, validates, maps store failures to status codes with fixed
// Portuguese texts, raises the version only on a real change, publishes one
// event per write ("EVENT_PEDIDO_CREATE" ...) and holds no business rule of
// its own. Everything it needs of an entity comes from the descriptors: the
// five methods and their messages, the entity field of each request and
// response, `id`, `hard`, `update_mask`, `ids`, `filter`, the optional
// `metadata.BasicFields` field and the fields marked ignoreVersion.
//
// Writes that read, change and write one record (Update, Delete) hold the
// store's record lock from the read to the write; a store without record
// locks, or a lock it cannot take, fails the write;
// hooks that write the same record go through the store, never through the
// server again, so they do not take the lock twice. Lock order: a record lock
// before a store transaction — a caller that opens a transaction and then
// updates through the server can wait forever on a lock whose holder waits
// for the connection that transaction holds.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "base/context.h"
#include "dao/crud.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "validation/validation.h"

namespace dv::eventbus {
class Service;
}  // namespace dv::eventbus

namespace dv::crud {

using Message = google::protobuf::Message;
using MessagePtr = std::unique_ptr<Message>;

// Tracing: the span an operation opens ("pb/plugins/service/Pedido/Create")
// and ends on every way out.
using SpanEnd = std::function<void()>;
using Tracer = std::function<SpanEnd(Context& ctx, std::string_view name)>;

struct Options {
  // Full method names whose calls through the HTTP gateway are "the outside
  // Create" / "the outside Delete" (caller-given id checked, hard delete
  // refused). Empty: the service's own Create and Delete.
  std::set<std::string> outside_create = {};
  std::set<std::string> outside_delete = {};
  // The lighter form: no events, no check of a caller-given id, no refusal of
  // outside hard deletes.
  bool light = false;
  // Read views whose owner words their own answers: when set, a Get with an
  // empty id or of an id not found answers NOT_FOUND with this text.
  std::string get_not_found = {};
  // List without an order keeps the store's own (no "id" descending added).
  bool store_order = false;
  // Create, Update and Delete run from the before-hooks to the after-hooks in
  // one store transaction of the request's context (a savepoint when the
  // caller already holds one): a failing hook, check or queue row undoes the
  // write. Events follow the commit; record locks are taken before it begins.
  bool transactional = false;
  // Opens the span of each operation; unset: none (the terminal sets none).
  Tracer tracer = {};
  // The bus its events go to; unset: it publishes none.
  std::shared_ptr<eventbus::Service> bus = {};
};

class CrudServer : public std::enable_shared_from_this<CrudServer> {
 public:
  // Hooks, over messages. An empty hook is skipped. Requests and records are
  // passed mutable: a hook may change them and the server goes on with the
  // change. A hook's returned response, when not null, is answered at once.
  std::function<Context(const Context& ctx, std::string_view operation)> OnSetContext;
  std::function<absl::Status(const Context& ctx, validation::Validation& v, const Message& record)>
      OnValidate;
  std::function<absl::StatusOr<MessagePtr>(const Context& ctx, Message& create_request)>
      OnBeforeCreate;
  std::function<absl::StatusOr<MessagePtr>(const Context& ctx, Message& stored,
                                           Message& update_request)>
      OnBeforeUpdate;
  std::function<absl::Status(const Context& ctx, Message& delete_request)> OnBeforeDelete;
  std::function<absl::Status(const Context& ctx, Message& create_request, Message& stored)>
      OnAfterCreate;
  std::function<absl::Status(const Context& ctx, Message& update_request, Message& stored)>
      OnAfterUpdate;
  // Once an update succeeded and the record lock it took is released (and,
  // when transactional, its transaction committed), with the caller's
  // context, the record as stored before the update and as written: work on
  // the record that must not hold it, such as posts to outside endpoints. A
  // lock or transaction the caller holds itself still holds then. Nothing it
  // does reaches the answer.
  std::function<void(const Context& ctx, const Message& before, const Message& stored)>
      OnUpdateReleased;
  std::function<absl::Status(const Context& ctx, Message& delete_request,
                             const Message& delete_response, const Message& deleted)>
      OnAfterDelete;
  // May replace the context the rest of the List uses.
  std::function<absl::Status(Context& ctx, Message& list_request)> OnBeforeList;
  std::function<absl::Status(const Context& ctx, const Message& list_request,
                             const Message& list_response)>
      OnAfterList;
  // Whether a record read by its id is one this service serves (a service
  // over part of a collection): Get, Update and Delete answer one it is not
  // as not found. Unset: every record is.
  std::function<bool(const Context& ctx, const Message& stored)> OnOwnsRecord;
  std::function<void(const Context& ctx, Message& record)> OnOutputParse;
  std::function<void(const Context& ctx, Message& record)> OnInputParse;
  // Told of a store failure only; what they return is not used.
  std::function<absl::Status(const Context& ctx, const Message& request, const absl::Status& err)>
      OnCreateError;
  std::function<absl::Status(const Context& ctx, const Message& request, const absl::Status& err)>
      OnUpdateError;
  std::function<absl::Status(const Context& ctx, const std::vector<const Message*>& records,
                             const absl::Status& err, std::string_view operation)>
      OnSaveError;
  std::function<absl::Status(const Context& ctx, const Message& request, const absl::Status& err)>
      OnDeleteError;
  std::function<absl::Status(const Context& ctx, const Message& request, const absl::Status& err)>
      OnListError;
  std::function<absl::Status(const Context& ctx, const Message& request, const absl::Status& err)>
      OnGetError;
  bool AllowExternalHardDelete = false;

  // Fails when the service or its messages do not have the shape above.
  static absl::StatusOr<std::shared_ptr<CrudServer>> New(std::string_view service_full_name,
                                                         std::shared_ptr<dao::Crud> dao,
                                                         Options options = {});

  // The five operations; requests must be of the method's request type.
  absl::StatusOr<MessagePtr> Create(const Context& ctx, const Message& request);
  absl::StatusOr<MessagePtr> Update(const Context& ctx, const Message& request);
  absl::StatusOr<MessagePtr> Delete(const Context& ctx, const Message& request);
  absl::StatusOr<MessagePtr> Get(const Context& ctx, const Message& request);
  absl::StatusOr<MessagePtr> List(const Context& ctx, const Message& request);
  // List on the caller's own request: the filter defaults (a filter when
  // absent, limit 0 → 50, the request's ids, limit raised to their number,
  // order "id" descending) and what the hooks change stay in it afterwards.
  absl::StatusOr<MessagePtr> ListInPlace(const Context& ctx, Message& request);

  // Writes many records at once, new (no id) and changed (with an id), in one
  // store transaction. No audit block, version, event or span.
  absl::StatusOr<std::vector<MessagePtr>> Save(const Context& ctx, std::vector<MessagePtr> records);
  // The parse hooks, for callers outside the five operations.
  void InputParse(const Context& ctx, Message& record) const;
  void OutputParse(const Context& ctx, Message& record) const;

  // Puts the five handlers in the table (those the service declares), or
  // only those of provided when it is not empty ("Get", "List" ...).
  absl::Status Register(api::MethodTable& table, api::Transports transports = api::Transports::kAll,
                        const std::set<std::string>& provided = {});

  const std::string& service() const { return service_; }
  const std::string& entity_name() const { return entity_name_; }
  const google::protobuf::Descriptor* entity() const { return entity_; }
  dao::Crud& dao() const { return *dao_; }
  const std::shared_ptr<dao::Crud>& shared_dao() const { return dao_; }

  // "EVENT_" + the entity's name in capitals without separators + "_" + kind.
  std::string EventName(std::string_view kind) const;

 private:
  using FD = google::protobuf::FieldDescriptor;
  struct Op {
    std::string full_method;  // empty when the service does not declare it
    const google::protobuf::Descriptor* request = nullptr;
    const google::protobuf::Descriptor* response = nullptr;
    const FD* request_entity = nullptr;   // the entity field of the request
    const FD* response_entity = nullptr;  // of the response (repeated in List)
  };

  CrudServer() = default;
  absl::StatusOr<MessagePtr> InTransaction(
      const Context& ctx, const std::function<absl::StatusOr<MessagePtr>(const Context&)>& fn);
  absl::StatusOr<MessagePtr> CreateIn(const Context& ctx, const Message& request);
  // The records an update hands OnUpdateReleased once its lock is gone.
  struct Updated {
    MessagePtr before, stored;
  };
  absl::StatusOr<MessagePtr> UpdateLocked(const Context& ctx, const Message& request,
                                          Updated* updated);
  absl::StatusOr<MessagePtr> UpdateIn(const Context& ctx, const Message& request, bool locked,
                                      Updated* updated);
  absl::StatusOr<MessagePtr> DeleteIn(const Context& ctx, const Message& request, bool locked);
  absl::Status Describe(std::string_view service);
  MessagePtr NewResponse(const Op& op) const;
  bool VersionChanged(const Message& before, const Message& after) const;
  absl::Status AfterHookFailure(const absl::Status& err, std::string_view field,
                                std::string_view operation, const Message& request) const;
  // `before`, when given, travels as the event's "before_data".
  void Publish(const Context& ctx, std::string_view kind, const Message& record,
               const Message* before = nullptr) const;

  std::string service_;
  std::string entity_name_;
  struct SpanNames {
    std::string create, update, delete_, get, list;
  } span_names_;
  const google::protobuf::Descriptor* entity_ = nullptr;
  std::shared_ptr<dao::Crud> dao_;
  Options options_;
  Op create_, update_, delete_, get_, list_;
  const FD* id_ = nullptr;     // entity `id`
  const FD* basic_ = nullptr;  // entity BasicFields field, or null
  std::vector<const FD*> ignore_version_;
  const FD* update_id_ = nullptr;
  const FD* update_mask_ = nullptr;
  const FD* delete_id_ = nullptr;
  const FD* delete_hard_ = nullptr;
  const FD* get_id_ = nullptr;
  const FD* list_ids_ = nullptr;
  const FD* list_filter_ = nullptr;
};

}  // namespace dv::crud
