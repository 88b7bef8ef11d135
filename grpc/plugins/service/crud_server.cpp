/*
 * Runs create, update, delete, get and list for one record type through protobuf reflection,
 * without naming the record's concrete class. New calls Describe, which resolves the messages and
 * field descriptors once, and the operations then rely on those pointers. Create, update and
 * delete work on a copy of the request, run their hooks around the store call and publish an event
 * once the after-hook has succeeded. With the transactional option they run inside a store
 * transaction, and update and delete take the record lock before it opens. Save is a separate
 * batch path with its own transaction and no events.
 */
#include "grpc/plugins/service/crud_server.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/gateway.h"
#include "apps/eventbus/eventbus.h"
#include "apps/observability/observability.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "common/metadata/metadata.pb.h"
#include "dao/trava.h"
#include "filter/filter.pb.h"
#include "google/protobuf/timestamp.pb.h"
#include "google/protobuf/util/field_comparator.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/message_differencer.h"
#include "google/protobuf/util/time_util.h"
#include "plugins/service/service.pb.h"
#include "str/ids.h"

namespace dv::crud {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;
using google::protobuf::util::TimeUtil;

namespace {

// Ends the operation's span on every way out: the server's own tracer when
// its options name one, else the process's (when a tracing set-up installed
// one). Without either it costs a test of two flags.
class Span {
 public:
  Span(const Tracer& tracer, Context& ctx, const std::string& name) {
    if (tracer) {
      end_ = tracer(ctx, name);
    } else if (observability::TracerInstalled()) {
      global_ = observability::Span(ctx, name);
    }
  }
  ~Span() {
    if (end_) end_();
  }
  // A copy would end the same span twice.
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  SpanEnd end_;
  observability::ActiveSpan global_;
};

// Releases a record lock when the operation leaves its read-modify-write.
class HeldLock {
 public:
  HeldLock() = default;
  explicit HeldLock(dao::Unlock u) : unlock_(std::move(u)) {}
  // The source is set to null explicitly, so exactly one of the two objects still runs the unlock.
  HeldLock(HeldLock&& o) noexcept : unlock_(std::exchange(o.unlock_, nullptr)) {}
  HeldLock& operator=(HeldLock&& o) noexcept {
    // The lock held so far is given up first; overwriting unlock_ without this would leave that
    // record locked.
    Release();
    unlock_ = std::exchange(o.unlock_, nullptr);
    return *this;
  }
  ~HeldLock() { Release(); }
  void Release() {
    // unlock_ is emptied before the call, so an explicit Release followed by the destructor
    // unlocks once.
    if (unlock_) std::exchange(unlock_, nullptr)();
  }

 private:
  dao::Unlock unlock_;
};

// The record lock through the one lock helper: a store without record locks,
// or a lock the store cannot take, fails the write. A lock the context
// already marks held (its caller locked the record and goes on through the
// server) is not taken again. *ctx becomes the context that marks it held.
absl::StatusOr<HeldLock> LockRecord(dao::Crud& store, Context* ctx, std::string_view id) {
  auto lock = dao::TravaRegistro(store, *ctx, id);
  // On failure *ctx is left as it was, so the caller does not go on with a context that claims a
  // lock.
  if (!lock.ok()) return lock.status();
  *ctx = std::move(lock->first);
  return HeldLock(std::move(lock->second));
}

// Finds a field by its message type, whatever its name; the first one in declaration order wins.
// Descriptors are unique within a pool, so comparing pointers is enough, and a scalar field has a
// null message_type() that matches no real type.
const FieldDescriptor* SingularOf(const Descriptor* d, const Descriptor* type) {
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (!f->is_repeated() && f->message_type() == type) return f;
  }
  return nullptr;
}

const FieldDescriptor* RepeatedOf(const Descriptor* d, const Descriptor* type) {
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Reflection shows a map as a repeated field of entry messages, so maps are ruled out
    // explicitly.
    if (f->is_repeated() && !f->is_map() && f->message_type() == type) return f;
  }
  return nullptr;
}

// Gives null for a missing field, another type or the wrong cardinality. Reflection getters abort
// the process when used on a field of the wrong type, so Describe settles the question here,
// before an operation reads anything.
const FieldDescriptor* FieldOfType(const Descriptor* d, std::string_view name,
                                   FieldDescriptor::CppType type, bool repeated = false) {
  const FieldDescriptor* f = d ? d->FindFieldByName(std::string(name)) : nullptr;
  if (!f || f->cpp_type() != type || f->is_repeated() != repeated) return nullptr;
  return f;
}

std::string Text(const Message& m, const FieldDescriptor* f) {
  return f ? m.GetReflection()->GetString(m, f) : std::string();
}

// A failed conversion gives the empty string, which Publish takes as having no earlier state to
// send.
std::string JsonOf(const Message& m) {
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(m, &out).ok()) return "";
  return out;
}

google::protobuf::Timestamp Now() { return TimeUtil::GetCurrentTime(); }

// New() without an arena allocates on the heap, so the returned pointer can own the message.
MessagePtr Clone(const Message& m) {
  MessagePtr c(m.New());
  c->CopyFrom(m);
  return c;
}

// The generated factory serves descriptors of the generated pool, which is where Describe finds
// the request and response types. A descriptor from another pool would have no prototype here.
MessagePtr NewOf(const Descriptor* d) {
  return MessagePtr(MessageFactory::generated_factory()->GetPrototype(d)->New());
}

absl::Status InvalidArgument(std::string_view text) {
  return absl::InvalidArgumentError(ToAbsl(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

absl::StatusOr<std::shared_ptr<CrudServer>> CrudServer::New(std::string_view service_full_name,
                                                            std::shared_ptr<dao::Crud> dao,
                                                            Options options) {
  if (!dao) return Error("servidor de cadastro sem acesso aos dados");
  std::shared_ptr<CrudServer> s(new CrudServer());
  s->dao_ = std::move(dao);
  s->options_ = std::move(options);
  // Set before Describe, which builds the names and looks up the fields from the record type. If
  // Describe fails, the half-built server is dropped and the caller gets the error alone.
  s->entity_ = s->dao_->record_type();
  if (auto st = s->Describe(service_full_name); !st.ok()) return st;
  return s;
}

absl::Status CrudServer::Describe(std::string_view service_name) {
  service_ = std::string(service_name);
  const auto* svc = DescriptorPool::generated_pool()->FindServiceByName(service_);
  if (!svc) return Error(absl::StrCat("serviço desconhecido: ", service_));
  if (!entity_) return Error(absl::StrCat("serviço ", service_, " sem o tipo do registro"));
  entity_name_ = entity_->name();
  // Built once: an operation names its span without allocating.
  const std::string span_prefix = absl::StrCat("pb/plugins/service/", entity_name_, "/");
  span_names_ = {absl::StrCat(span_prefix, "Create"), absl::StrCat(span_prefix, "Update"),
                 absl::StrCat(span_prefix, "Delete"), absl::StrCat(span_prefix, "Get"),
                 absl::StrCat(span_prefix, "List")};
  const std::string package = entity_->file()->package();

  // Each operation's messages: the service's method of that name, else the
  // schema's messages by the generator's names (the lighter form's services
  // may not declare every operation).
  auto find = [&](std::string_view name, Op* op) {
    // full_method is filled only when the service declares the operation. For messages found by
    // name it stays empty, and Register then skips the operation, though it can still be called
    // directly.
    if (const auto* m = svc->FindMethodByName(std::string(name))) {
      op->full_method = api::FullMethodName(m);
      op->request = m->input_type();
      op->response = m->output_type();
      return;
    }
    const auto* pool = DescriptorPool::generated_pool();
    auto by_name = [&](std::string_view suffix) -> const Descriptor* {
      std::string prefix = package.empty() ? "" : package + ".";
      // For package sales, record Order and Create, the request is looked up as
      // sales.CreateOrderRequest and then as sales.CreateRequest.
      for (std::string candidate :
           {absl::StrCat(prefix, ToAbsl(name), entity_name_, ToAbsl(suffix)),
            absl::StrCat(prefix, ToAbsl(name), ToAbsl(suffix))}) {
        if (const auto* d = pool->FindMessageTypeByName(candidate)) return d;
      }
      return nullptr;
    };
    op->request = by_name("Request");
    op->response = by_name("Response");
  };
  find("Create", &create_);
  find("Update", &update_);
  find("Delete", &delete_);
  find("Get", &get_);
  find("List", &list_);
  // Has to come before the field look-ups below, because SingularOf and RepeatedOf dereference the
  // descriptor they are given.
  for (Op* op : {&create_, &update_, &delete_, &get_, &list_}) {
    if (!op->request || !op->response)
      return Error(absl::StrCat("serviço ", service_, " sem as mensagens do cadastro"));
  }
  create_.request_entity = SingularOf(create_.request, entity_);
  create_.response_entity = SingularOf(create_.response, entity_);
  update_.request_entity = SingularOf(update_.request, entity_);
  update_.response_entity = SingularOf(update_.response, entity_);
  get_.response_entity = SingularOf(get_.response, entity_);
  list_.response_entity = RepeatedOf(list_.response, entity_);
  update_id_ = FieldOfType(update_.request, "id", FieldDescriptor::CPPTYPE_STRING);
  update_mask_ = FieldOfType(update_.request, "update_mask", FieldDescriptor::CPPTYPE_MESSAGE);
  delete_id_ = FieldOfType(delete_.request, "id", FieldDescriptor::CPPTYPE_STRING);
  delete_hard_ = FieldOfType(delete_.request, "hard", FieldDescriptor::CPPTYPE_BOOL);
  get_id_ = FieldOfType(get_.request, "id", FieldDescriptor::CPPTYPE_STRING);
  list_ids_ = FieldOfType(list_.request, "ids", FieldDescriptor::CPPTYPE_STRING, true);
  list_filter_ = FieldOfType(list_.request, "filter", FieldDescriptor::CPPTYPE_MESSAGE);
  // ListInPlace casts this field to the generated Filter class, so a field of another type cannot
  // be used. It is then ignored, and the list runs on a local filter.
  if (list_filter_ && list_filter_->message_type() != ::Filter::descriptor())
    list_filter_ = nullptr;
  id_ = FieldOfType(entity_, "id", FieldDescriptor::CPPTYPE_STRING);
  // The operations use these descriptors without testing them for null, so a service lacking one
  // is refused here. The mask, the hard flag, the list's ids and filter, and the basic fields are
  // optional and are tested where they are used.
  if (!create_.request_entity || !create_.response_entity || !update_.request_entity ||
      !update_.response_entity || !get_.response_entity || !list_.response_entity || !update_id_ ||
      !delete_id_ || !get_id_ || !id_) {
    return Error(
        absl::StrCat("serviço ", service_, " sem os campos do cadastro de ", entity_name_));
  }
  if (update_mask_) {
    const FieldDescriptor* paths = update_mask_->message_type()->FindFieldByName("paths");
    // UpdateIn reads the paths with GetRepeatedString, which needs a repeated string field. A mask
    // message of another shape is treated as if the request had no mask.
    if (!paths || !paths->is_repeated() || paths->cpp_type() != FieldDescriptor::CPPTYPE_STRING)
      update_mask_ = nullptr;
  }
  // Found through the generated descriptor because UpdateIn casts the sub-message to
  // metadata::BasicFields. A record without such a field has no version and gets no time stamps.
  basic_ = SingularOf(entity_, metadata::BasicFields::descriptor());
  for (int i = 0; i < entity_->field_count(); ++i) {
    const FieldDescriptor* f = entity_->field(i);
    if (f->options().HasExtension(service::field) &&
        f->options().GetExtension(service::field).ignoreversion() == service::YES) {
      ignore_version_.push_back(f);
    }
  }
  // With no names configured, the operation's own method is the one that counts as a call from
  // outside. If the service does not declare it, the set stays empty and the matching check in
  // CreateIn or DeleteIn does not apply.
  if (options_.outside_create.empty() && !create_.full_method.empty()) {
    options_.outside_create.insert(create_.full_method);
  }
  if (options_.outside_delete.empty() && !delete_.full_method.empty()) {
    options_.outside_delete.insert(delete_.full_method);
  }
  return absl::OkStatus();
}

// Keeps only letters and digits of the record's name: Sales_Order with the kind CREATE gives
// EVENT_SALESORDER_CREATE.
std::string CrudServer::EventName(std::string_view kind) const {
  std::string name = "EVENT_";
  for (char c : entity_name_) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name.push_back(static_cast<char>(std::toupper(c)));
  }
  return absl::StrCat(name, "_", ToAbsl(kind));
}

MessagePtr CrudServer::NewResponse(const Op& op) const { return NewOf(op.response); }

void CrudServer::InputParse(const Context& ctx, Message& record) const {
  if (OnInputParse) OnInputParse(ctx, record);
}

void CrudServer::OutputParse(const Context& ctx, Message& record) const {
  if (OnOutputParse) OnOutputParse(ctx, record);
}

absl::Status CrudServer::AfterHookFailure(const absl::Status& err, std::string_view field,
                                          std::string_view operation,
                                          const Message& request) const {
  // These three codes are taken as an answer to the caller and are not logged; the others are. The
  // error is returned unchanged in both cases, and inside InTransaction that makes the transaction
  // fail, so the write is undone with it. Without the transactional option the record stays
  // written although the caller gets an error.
  switch (err.code()) {
    case absl::StatusCode::kInvalidArgument:
    case absl::StatusCode::kNotFound:
    case absl::StatusCode::kFailedPrecondition:
      break;
    default:
      log::Error("error during rollback transaction",
                 {log::Err(err),
                  {std::string(field), std::string(err.message())},
                  {"operation", std::string(operation)},
                  // The request's kind, never its record: documents carry
                  // customer data and secrets (webhook keys).
                  {"req", request.GetDescriptor()->full_name()}});
  }
  return err;
}

void CrudServer::Publish(const Context& ctx, std::string_view kind, const Message& record,
                         const Message* before) const {
  if (options_.light || !options_.bus) return;
  const std::string event = EventName(kind);
  // Checked before the copy and the JSON below, so an event nobody listens to costs little more
  // than its name.
  if (!options_.bus->HasSubscribers(event)) return;
  std::optional<eventbus::Attributes> attrs;
  // The earlier state is turned into JSON right here, unlike the record itself. Only an update
  // passes one; otherwise attrs stays unset.
  if (std::string before_data = before ? JsonOf(*before) : ""; !before_data.empty())
    attrs = eventbus::Attributes{{"before_data", std::move(before_data)}};
  // The record's JSON is written on the delivery pool, not inside the
  // writer's transaction.
  std::shared_ptr<const Message> copy = Clone(record);
  // The payload needs a copy of its own, because after this call CreateIn swaps the record's
  // content into the answer, and UpdateIn may do the same.
  options_.bus->Publish(
      ctx, event,
      eventbus::Payload::Lazy([copy]() -> absl::StatusOr<std::string> { return JsonOf(*copy); }),
      std::move(attrs));
}

// Compares two copies from which the fields that do not count have been cleared, so neither
// argument changes. An update that touches only a list of lines, the basic fields or the update
// time gives false and keeps the version; a changed map entry gives true.
bool CrudServer::VersionChanged(const Message& before, const Message& after) const {
  auto normalise = [&](Message* m) {
    const Reflection* r = m->GetReflection();
    for (int i = 0; i < entity_->field_count(); ++i) {
      const FieldDescriptor* f = entity_->field(i);
      // Lists of records (lines, payments, files ...) never count; maps do.
      bool list_of_records =
          f->is_repeated() && !f->is_map() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
      if (f == basic_ || list_of_records || f->name() == "updatedAt" || f->name() == "updated_at") {
        r->ClearField(m, f);
      }
    }
    for (const FieldDescriptor* f : ignore_version_) r->ClearField(m, f);
  };
  MessagePtr a = Clone(before), b = Clone(after);
  normalise(a.get());
  normalise(b.get());
  google::protobuf::util::DefaultFieldComparator comparator;
  // NaN differs from itself by default, so a record holding one would otherwise get a new version
  // at each update.
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer diff;
  diff.set_field_comparator(&comparator);
  return !diff.Compare(*a, *b);
}

// ---------------------------------------------------------------------------
// Operations

absl::StatusOr<MessagePtr> CrudServer::InTransaction(
    const Context& ctx, const std::function<absl::StatusOr<MessagePtr>(const Context&)>& fn) {
  // The transaction callback can return only a status, so the answer leaves through out, and a
  // failed fn makes the transaction fail. An answer given by a before-hook counts as success: the
  // transaction commits, along with whatever the hook wrote in it.
  if (!options_.transactional) return fn(ctx);
  MessagePtr out;
  auto st = dao_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto r = fn(tx);
    if (!r.ok()) return r.status();
    out = std::move(*r);
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

absl::StatusOr<MessagePtr> CrudServer::Create(const Context& in, const Message& request) {
  return InTransaction(in, [&](const Context& ctx) { return CreateIn(ctx, request); });
}

// OnUpdateReleased runs after UpdateLocked has returned, so the lock is free and the transaction
// committed. It gets the caller's context, without the mark of a held lock. updated.stored stays
// null when the update failed or a before-hook answered for it, and the hook is then not called.
// Passing nullptr when no hook is set spares UpdateIn a copy of the record.
absl::StatusOr<MessagePtr> CrudServer::Update(const Context& in, const Message& request) {
  Updated updated;
  auto out = UpdateLocked(in, request, OnUpdateReleased ? &updated : nullptr);
  if (out.ok() && updated.stored) OnUpdateReleased(in, *updated.before, *updated.stored);
  return out;
}

absl::StatusOr<MessagePtr> CrudServer::UpdateLocked(const Context& in, const Message& request,
                                                    Updated* updated) {
  // Without a transaction UpdateIn takes the lock itself, which is what false tells it.
  if (!options_.transactional) return UpdateIn(in, request, false, updated);
  // The record lock before the transaction (see the header's lock order).
  const std::string id = request.GetReflection()->GetString(request, update_id_);
  // Declared outside the transaction so that it is released only when this function returns, after
  // the commit. Were it released earlier, another writer could read the record as it was before
  // this change and overwrite it.
  HeldLock held;
  Context marked = in;
  // An empty id takes no lock; UpdateIn turns such a request down before it reads the store.
  if (!id.empty()) {
    auto lock = LockRecord(*dao_, &marked, id);
    if (!lock.ok()) return lock.status();
    held = std::move(*lock);
  }
  auto out = InTransaction(
      marked, [&](const Context& ctx) { return UpdateIn(ctx, request, !id.empty(), updated); });
  // Handed over only once committed.
  if (!out.ok() && updated != nullptr) *updated = {};
  return out;
}

absl::StatusOr<MessagePtr> CrudServer::Delete(const Context& in, const Message& request) {
  if (!options_.transactional) return DeleteIn(in, request, false);
  const std::string id = request.GetReflection()->GetString(request, delete_id_);
  // Same scheme as UpdateLocked: the lock outlives the transaction, and the marked context keeps
  // nested operations from taking it again.
  HeldLock held;
  Context marked = in;
  if (!id.empty()) {
    auto lock = LockRecord(*dao_, &marked, id);
    if (!lock.ok()) return lock.status();
    held = std::move(*lock);
  }
  return InTransaction(marked,
                       [&](const Context& ctx) { return DeleteIn(ctx, request, !id.empty()); });
}

absl::StatusOr<MessagePtr> CrudServer::CreateIn(const Context& in, const Message& request) {
  Context ctx = in;
  Span span(options_.tracer, ctx, span_names_.create);
  // The parse step and the hooks change the message they are given, so they work on a copy and the
  // caller's request stays as it was.
  MessagePtr req = Clone(request);
  const Reflection* rr = req->GetReflection();
  // MutableMessage would create an empty record if the field were missing, so its presence is
  // checked first.
  if (!rr->HasField(*req, create_.request_entity)) {
    return InvalidArgument(absl::StrCat("Requisição sem os dados de ", entity_name_));
  }
  Message* record = rr->MutableMessage(req.get(), create_.request_entity);
  const Reflection* r = record->GetReflection();
  InputParse(ctx, *record);

  // Noted after InputParse, so an id set by that hook counts as given, and before the UUID is
  // filled in, after which the two cases could no longer be told apart.
  const bool gave_id = !Text(*record, id_).empty();
  if (!gave_id) r->SetString(record, id_, str::Uuid());
  // Replaces the whole sub-message, so times and version sent by the client are dropped and a new
  // record starts at version 1.
  if (basic_) {
    metadata::BasicFields fields;
    *fields.mutable_createdat() = Now();
    *fields.mutable_updatedat() = Now();
    fields.set_version(1);
    r->MutableMessage(record, basic_)->CopyFrom(fields);
  }
  if (OnSetContext) ctx = OnSetContext(ctx, "create");

  const std::string id = Text(*record, id_);
  bool outside = false;
  for (const auto& name : options_.outside_create) outside = outside || api::Requested(ctx, name);
  // A generated id skips this read. For a given one, a not-found error and a null record both mean
  // that the id is free, while another read error ends the create instead of passing for a free
  // id.
  if (!options_.light && gave_id && outside) {
    auto found = dao_->Get(ctx, id);
    if (!found.ok() && !dv::Is(found.status(), dao::ErrRecordNotFound)) {
      return absl::InternalError(
          absl::StrCat("falha ao conferir o id informado: ", found.status().message()));
    }
    if (found.ok() && *found) {
      return absl::AlreadyExistsError(
          "já existe um registro com o id informado: para mudar o registro, use a alteração");
    }
  }

  if (OnBeforeCreate) {
    auto resp = OnBeforeCreate(ctx, *req);
    if (!resp.ok()) return resp.status();
    // A non-null answer from the hook ends the operation here, with no validation, write,
    // after-hook or event.
    if (*resp) return std::move(*resp);
    // The hook had the request in hand and may have replaced its record, so the earlier pointer
    // could be stale and is fetched again.
    record = rr->MutableMessage(req.get(), create_.request_entity);
  }

  // Validation runs after the hook, so it judges the record that is about to be stored.
  auto v = validation::Validation::NewWithContext(ctx);
  if (OnValidate) {
    if (auto st = OnValidate(ctx, v, *record); !st.ok()) return st;
  }
  if (!v.Validated()) return InvalidArgument(v.Error());

  if (auto st = dao_->Create(ctx, *record); !st.ok()) {
    // The hook is only told of the failure: its own result is dropped, and the caller gets the
    // status chosen below.
    if (OnCreateError) OnCreateError(ctx, *req, st).IgnoreError();
    if (dv::Is(st, dao::ErrRecordExists)) return absl::AlreadyExistsError(st.message());
    if (dv::Is(st, dao::ErrIdTooLong)) return absl::InvalidArgumentError(st.message());
    log::Error("error when try to create record in dao layer",
               {log::Err(st), {"id", Text(*record, id_)}});
    return absl::InternalError(st.message());
  }

  if (OnAfterCreate) {
    if (auto st = OnAfterCreate(ctx, *req, *record); !st.ok()) {
      return AfterHookFailure(st, "errorAfterCreate", "create", *req);
    }
  }
  // The output hook works on the record itself before Publish, so the event carries what that hook
  // leaves in it.
  OutputParse(ctx, *record);
  Publish(ctx, "CREATE", *record);

  // The answer takes the record: nothing reads it after.
  MessagePtr resp = NewResponse(create_);
  Message* answer = resp->GetReflection()->MutableMessage(resp.get(), create_.response_entity);
  answer->GetReflection()->Swap(answer, record);
  return resp;
}

absl::StatusOr<MessagePtr> CrudServer::UpdateIn(const Context& in, const Message& request,
                                                bool locked, Updated* updated) {
  // ctx is a copy because the lock and OnSetContext replace it along the way; the caller's context
  // does not change.
  Context ctx = in;
  Span span(options_.tracer, ctx, span_names_.update);
  MessagePtr req = Clone(request);
  const Reflection* rr = req->GetReflection();
  if (!rr->HasField(*req, update_.request_entity)) {
    return InvalidArgument(absl::StrCat("Requisição sem os dados de ", entity_name_));
  }
  const std::string id = rr->GetString(*req, update_id_);
  if (id.empty()) return InvalidArgument("Informe o id do registro para atualizar");
  // The hook is the one step here that carries incoming values into the stored record. Without it
  // the update would write back what it had just read, so the request is refused.
  if (!OnBeforeUpdate)
    return absl::FailedPreconditionError("Atualização não implementada para este registro");

  Message* incoming = rr->MutableMessage(req.get(), update_.request_entity);
  InputParse(ctx, *incoming);

  dao::UpdateField paths;
  if (update_mask_ && rr->HasField(*req, update_mask_)) {
    const Message& mask = rr->GetMessage(*req, update_mask_);
    const FieldDescriptor* pf = mask.GetDescriptor()->FindFieldByName("paths");
    for (int i = 0; i < mask.GetReflection()->FieldSize(mask, pf); ++i) {
      paths.push_back(mask.GetReflection()->GetRepeatedString(mask, pf, i));
    }
  }
  // This stamps the incoming record, and the time reaches the stored one only if the hook copies
  // it. The stored record gets its own stamp further down when its version rises.
  if (basic_) {
    auto* fields = static_cast<metadata::BasicFields*>(
        incoming->GetReflection()->MutableMessage(incoming, basic_));
    *fields->mutable_updatedat() = Now();
  }
  if (OnSetContext) ctx = OnSetContext(ctx, "update");

  // From the read to the write (and the after-hook's own writes) no other
  // update of this record runs: two concurrent changes both land.
  // Hooks and nested operations on this record run under the lock held here.
  auto lock = locked ? absl::StatusOr<HeldLock>(HeldLock()) : LockRecord(*dao_, &ctx, id);
  // With locked set, the caller holds the lock and this is an empty HeldLock, whose Release does
  // nothing. Otherwise ctx now carries the mark, so store calls and hooks below must use ctx and
  // not in.
  if (!lock.ok()) return lock.status();

  auto read = dao_->Get(ctx, id);
  if (!read.ok()) return read.status();
  MessagePtr stored = std::move(*read);
  // A record that is not the caller's gets the same answer as a missing one, so the reply does not
  // reveal that the id exists. A stored record with an empty id also counts as missing.
  if (!stored || Text(*stored, id_).empty() || (OnOwnsRecord && !OnOwnsRecord(ctx, *stored))) {
    return absl::NotFoundError(absl::StrFormat("Registro não encontrado (id %s)", id));
  }
  // Taken before the hook edits stored in place. The version check, the event's earlier state and
  // OnUpdateReleased depend on this copy.
  MessagePtr before = Clone(*stored);

  auto hooked = OnBeforeUpdate(ctx, *stored, *req);
  if (!hooked.ok()) return hooked.status();
  if (*hooked) return std::move(*hooked);

  auto v = validation::Validation::NewWithContext(ctx);
  if (OnValidate) {
    // Validates the stored record with the changes already applied, not the request, which may
    // hold only part of the fields.
    if (auto st = OnValidate(ctx, v, *stored); !st.ok()) return st;
  }
  if (!v.Validated()) return InvalidArgument(v.Error());

  // The new number is counted from the record as read, so a version the client sent or the hook
  // copied in is overridden: 4 becomes 5, and a record without basic fields starts at 1. If
  // nothing that counts has changed, this block is skipped.
  if (basic_ && VersionChanged(*before, *stored)) {
    const Reflection* r = stored->GetReflection();
    int32_t version = 0;
    if (before->GetReflection()->HasField(*before, basic_)) {
      version = static_cast<const metadata::BasicFields&>(
                    before->GetReflection()->GetMessage(*before, basic_))
                    .version();
    }
    auto* fields = static_cast<metadata::BasicFields*>(r->MutableMessage(stored.get(), basic_));
    fields->set_version(version + 1);
    *fields->mutable_updatedat() = Now();
  }
  // With a mask the basic fields must be named too, or the new version and time would be left out
  // of the write. An empty list stays empty, because adding this one name would turn it into a
  // mask covering nothing else.
  if (!paths.empty() && basic_) paths.push_back(basic_->name());

  if (auto st = dao_->Update(ctx, *stored, paths); !st.ok()) {
    if (OnUpdateError) OnUpdateError(ctx, *req, st).IgnoreError();
    // A missing record and a bad mask path are the caller's to handle and are not logged; other
    // store errors are logged and answered as internal.
    if (dv::Is(st, dao::ErrRecordNotFound)) return absl::NotFoundError("Registro não encontrado");
    if (dv::Is(st, dao::ErrInvalidUpdateField)) return absl::InvalidArgumentError(st.message());
    log::Error("error when try to update record in dao layer", {log::Err(st), {"id", id}});
    return absl::InternalError(st.message());
  }
  if (OnAfterUpdate) {
    if (auto st = OnAfterUpdate(ctx, *req, *stored); !st.ok()) {
      return AfterHookFailure(st, "errorAfterUpdate", "update", *req);
    }
  }
  // The lock covers the after-hook as well and is released ahead of the event and the answer. In a
  // transaction this does nothing, since UpdateLocked holds the lock until after the commit. The
  // early returns above leave the release to the destructor.
  lock->Release();

  // Must stay ahead of the swap below, which empties stored, and of the output hook, so the event
  // carries the record as written.
  Publish(ctx, "UPDATE", *stored, before.get());
  MessagePtr resp = NewResponse(update_);
  Message* answered = resp->GetReflection()->MutableMessage(resp.get(), update_.response_entity);
  // A copy is made only when the record is to be handed to OnUpdateReleased, which needs it whole
  // after the answer has been built.
  if (updated != nullptr) {
    answered->CopyFrom(*stored);
  } else {
    // Nothing reads the record after: the answer takes it.
    answered->GetReflection()->Swap(answered, stored.get());
  }
  OutputParse(ctx, *answered);
  // The record as written, not as answered (the output hook may leave
  // fields out).
  if (updated != nullptr) *updated = {std::move(before), std::move(stored)};
  return resp;
}

absl::StatusOr<MessagePtr> CrudServer::DeleteIn(const Context& in, const Message& request,
                                                bool locked) {
  Context ctx = in;
  Span span(options_.tracer, ctx, span_names_.delete_);
  MessagePtr req = Clone(request);
  const Reflection* rr = req->GetReflection();
  const std::string id = rr->GetString(*req, delete_id_);
  if (id.empty()) return InvalidArgument("Informe o id do registro para excluir");
  if (OnSetContext) ctx = OnSetContext(ctx, "delete");

  // A request type without the flag deletes softly.
  const bool hard = delete_hard_ && rr->GetBool(*req, delete_hard_);
  bool outside = false;
  for (const auto& name : options_.outside_delete) outside = outside || api::Requested(ctx, name);
  // The request is refused rather than turned into a soft delete, so the caller is not misled
  // about what happened. Calls that did not come in through one of the listed methods may still
  // delete for good.
  if (hard && !AllowExternalHardDelete && !options_.light && outside) {
    return absl::FailedPreconditionError(
        "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");
  }
  // Runs before the record is read, so it sees only the request and may be called for an id that
  // does not exist.
  if (OnBeforeDelete) {
    if (auto st = OnBeforeDelete(ctx, *req); !st.ok()) return st;
  }

  // Hooks and nested operations on this record run under the lock held here.
  auto lock = locked ? absl::StatusOr<HeldLock>(HeldLock()) : LockRecord(*dao_, &ctx, id);
  if (!lock.ok()) return lock.status();
  const std::string not_found = absl::StrFormat("Registro não encontrado (id %s)", id);
  auto read = dao_->Get(ctx, id);
  if (!read.ok()) {
    if (dv::Is(read.status(), dao::ErrRecordNotFound)) return absl::NotFoundError(not_found);
    return read.status();
  }
  MessagePtr doc = std::move(*read);
  // As in UpdateIn, a record owned by someone else is reported as not found. doc is read ahead of
  // the delete because the after-hook and the event need its content once the record is gone.
  if (!doc || (OnOwnsRecord && !OnOwnsRecord(ctx, *doc))) return absl::NotFoundError(not_found);

  absl::Status st = hard ? dao_->DeleteHard(ctx, id) : dao_->Delete(ctx, id);
  if (!st.ok()) {
    if (OnDeleteError) OnDeleteError(ctx, *req, st).IgnoreError();
    if (dv::Is(st, dao::ErrRecordNotFound)) return absl::NotFoundError("Registro não encontrado");
    return absl::InternalError(st.message());
  }
  // Created before the after-hook, which receives it and can fill in fields of the answer.
  MessagePtr resp = NewResponse(delete_);
  if (OnAfterDelete) {
    if (auto after = OnAfterDelete(ctx, *req, *resp, *doc); !after.ok()) {
      return AfterHookFailure(after, "errorAfterDelete", "delete", *req);
    }
  }
  lock->Release();
  Publish(ctx, "DELETE", *doc);
  return resp;
}

absl::StatusOr<MessagePtr> CrudServer::Get(const Context& in, const Message& request) {
  Context ctx = in;
  Span span(options_.tracer, ctx, span_names_.get);
  const std::string id = request.GetReflection()->GetString(request, get_id_);
  if (id.empty()) {
    // With a text configured, an empty id is answered like an unknown record instead of as a bad
    // request.
    if (!options_.get_not_found.empty()) return absl::NotFoundError(options_.get_not_found);
    return InvalidArgument("Informe o id do registro para consultar");
  }
  if (OnSetContext) ctx = OnSetContext(ctx, "get");
  auto read = dao_->Get(ctx, id);
  if (!read.ok()) {
    // The error hook sees the failure before it is translated, and its result is dropped.
    if (OnGetError) OnGetError(ctx, request, read.status()).IgnoreError();
    if (dv::Is(read.status(), dao::ErrRecordNotFound))
      return absl::NotFoundError("Registro não encontrado");
    return read.status();
  }
  // A null record and one that OnOwnsRecord rejects get the same answer.
  if (!*read || (OnOwnsRecord && !OnOwnsRecord(ctx, **read))) {
    return absl::NotFoundError(options_.get_not_found.empty() ? "Registro não encontrado"
                                                              : options_.get_not_found);
  }
  OutputParse(ctx, **read);
  MessagePtr resp = NewResponse(get_);
  resp->GetReflection()->MutableMessage(resp.get(), get_.response_entity)->CopyFrom(**read);
  return resp;
}

absl::StatusOr<MessagePtr> CrudServer::List(const Context& in, const Message& request) {
  // ListInPlace writes defaults into the request, so the caller's message is copied first. A
  // caller that owns its request can use ListInPlace directly and save the copy.
  MessagePtr req = Clone(request);
  return ListInPlace(in, *req);
}

absl::StatusOr<MessagePtr> CrudServer::ListInPlace(const Context& in, Message& request) {
  Context ctx = in;
  Span span(options_.tracer, ctx, span_names_.list);
  Message* req = &request;
  const Reflection* rr = req->GetReflection();
  ::Filter empty;
  ::Filter* filter =
      list_filter_ ? static_cast<::Filter*>(rr->MutableMessage(req, list_filter_)) : &empty;
  // Zero cannot be told from unset, so it means the default page of 50, not an unlimited list. Set
  // before the hook, which therefore sees the limit and can change it.
  if (filter->limit() == 0) filter->set_limit(50);
  if (OnSetContext) ctx = OnSetContext(ctx, "list");
  if (OnBeforeList) {
    if (auto st = OnBeforeList(ctx, *req); !st.ok()) return st;
    // The hook may have replaced the filter message, so the pointer is fetched again.
    if (list_filter_) filter = static_cast<::Filter*>(rr->MutableMessage(req, list_filter_));
  }
  // Ids given in the request replace those in the filter; the two lists are not merged.
  if (list_ids_ && rr->FieldSize(*req, list_ids_) > 0) {
    filter->clear_ids();
    for (int i = 0; i < rr->FieldSize(*req, list_ids_); ++i)
      filter->add_ids(rr->GetRepeatedString(*req, list_ids_, i));
  }
  // Asking for 80 ids with the default limit of 50 raises the limit to 80; otherwise 30 of the
  // requested records would be cut off.
  if (filter->limit() < filter->ids_size()) filter->set_limit(filter->ids_size());
  // Without an order, pages could overlap or skip records, so the id in descending order is used
  // unless the store's own order is wanted.
  if (filter->orderby_size() == 0 && !options_.store_order) {
    auto* order = filter->add_orderby();
    order->set_field_name("id");
    order->set_direction(::DESC);
  }
  ::Filter copy = *filter;
  // The store works on a copy, so the request that the later hooks receive keeps its filter.
  auto found = dao_->List(ctx, copy);
  if (!found.ok()) {
    if (OnListError) OnListError(ctx, *req, found.status()).IgnoreError();
    return found.status();
  }
  MessagePtr resp = NewResponse(list_);
  const Reflection* out = resp->GetReflection();
  for (auto& doc : *found) {
    // The store's records become the answer's own: a page is held once, not
    // twice, and nothing is copied.
    if (doc->GetDescriptor() == list_.response_entity->message_type() &&
        doc->GetArena() == nullptr) {
      // The answer takes ownership, hence release(). This call needs a heap message of exactly the
      // field's type, which the condition above establishes.
      out->AddAllocatedMessage(resp.get(), list_.response_entity, doc.release());
    } else {
      out->AddMessage(resp.get(), list_.response_entity)->CopyFrom(*doc);
      // Frees the source at once, so on this path one record at a time exists twice, not the whole
      // page.
      doc.reset();
    }
  }
  // Runs before the output hook, so it sees the records as the store gave them. Its failure does
  // not fail the list.
  if (OnAfterList) OnAfterList(ctx, *req, *resp).IgnoreError();
  for (int i = 0; i < out->FieldSize(*resp, list_.response_entity); ++i) {
    OutputParse(ctx, *out->MutableRepeatedMessage(resp.get(), list_.response_entity, i));
  }
  return resp;
}

absl::StatusOr<std::vector<MessagePtr>> CrudServer::Save(const Context& in,
                                                         std::vector<MessagePtr> records) {
  Context ctx = in;
  if (records.empty()) return Error("list empty to save");
  std::vector<MessagePtr> creates, updates;
  // This loop only sorts and prepares the records; Save itself writes nothing until all have
  // passed, so one invalid record stops the batch. Unlike in CreateIn and UpdateIn, validation
  // comes before the before-hooks, so what a hook changes is not validated again here.
  for (MessagePtr& doc : records) {
    if (!doc || doc->GetDescriptor() != entity_)
      return Error(absl::StrCat("registro que não é de ", entity_name_));
    InputParse(ctx, *doc);
    auto v = validation::Validation::NewWithContext(ctx);
    if (OnValidate) {
      if (auto st = OnValidate(ctx, v, *doc); !st.ok()) return st;
    }
    if (!v.Validated()) return InvalidArgument(v.Error());
    const Reflection* r = doc->GetReflection();
    // The id alone decides the path: a record without one gets a UUID and is created, and one with
    // an id is treated as an update without asking the store whether it exists.
    if (Text(*doc, id_).empty()) {
      r->SetString(doc.get(), id_, str::Uuid());
      if (!OnBeforeCreate) {
        creates.push_back(std::move(doc));
        continue;
      }
      MessagePtr req = NewOf(create_.request);
      Message* held = req->GetReflection()->MutableMessage(req.get(), create_.request_entity);
      // The record is swapped into a create request, since that is what the hook accepts, and
      // swapped back afterwards. held is fetched again in between because the hook may have
      // replaced the message.
      held->GetReflection()->Swap(held, doc.get());
      auto resp = OnBeforeCreate(ctx, *req);
      if (!resp.ok()) return resp.status();
      held = req->GetReflection()->MutableMessage(req.get(), create_.request_entity);
      held->GetReflection()->Swap(held, doc.get());
      // If the hook gives its own answer, the record is left out of both the write and the
      // returned list.
      if (!*resp) creates.push_back(std::move(doc));
      continue;
    }
    if (!OnBeforeUpdate) continue;  // nothing applies a change without the hook
    MessagePtr req = NewOf(update_.request);
    // The hook receives the given record twice, as the stored one and inside the request; the
    // store is not read here. It needs a copy and not a swap, because doc itself is what gets
    // written.
    req->GetReflection()->MutableMessage(req.get(), update_.request_entity)->CopyFrom(*doc);
    auto resp = OnBeforeUpdate(ctx, *doc, *req);
    if (!resp.ok()) return resp.status();
    if (!*resp) updates.push_back(std::move(doc));
  }
  // Comes after the loop, so the hooks and validation above ran with the caller's context, while
  // the transaction and the output hook use the new one.
  if (OnSetContext) ctx = OnSetContext(ctx, "save");

  // Joins the ids for the log, as in "a1,b2".
  auto ids = [this](const std::vector<const Message*>& batch) {
    std::string out;
    for (const Message* m : batch) absl::StrAppend(&out, out.empty() ? "" : ",", Text(*m, id_));
    return out;
  };
  auto pointers = [](const std::vector<MessagePtr>& v) {
    std::vector<const Message*> out;
    for (const auto& m : v) out.push_back(m.get());
    return out;
  };
  // These pointers only borrow from creates and updates, so neither list may change until the
  // transaction is over.
  const std::vector<const Message*> create_batch = pointers(creates),
                                    update_batch = pointers(updates);
  // Both batches or neither: a failing update leaves no created record behind.
  absl::Status st = dao_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (!create_batch.empty()) {
      auto saved = dao_->Save(tx, true, create_batch);
      if (!saved.ok()) {
        absl::Status err = saved.status();
        // The hook gets the transaction's context. The error returned after it ends the
        // transaction, so an update batch that fails also undoes the creates before it.
        if (OnSaveError) OnSaveError(tx, create_batch, err, "create").IgnoreError();
        if (dv::Is(err, dao::ErrRecordExists)) return absl::AlreadyExistsError(err.message());
        log::Error("error when try to create record in dao layer from save method",
                   {log::Err(err), {"list", ids(create_batch)}});
        return absl::InternalError(err.message());
      }
    }
    if (!update_batch.empty()) {
      auto saved = dao_->Save(tx, false, update_batch);
      if (!saved.ok()) {
        absl::Status err = saved.status();
        if (OnSaveError) OnSaveError(tx, update_batch, err, "update").IgnoreError();
        log::Error("error when try to update record in dao layer from save method",
                   {log::Err(err), {"list", ids(update_batch)}});
        return absl::InternalError(err.message());
      }
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;

  std::vector<MessagePtr> out;
  // The result lists the created records first and the updated ones after, not in the order given:
  // an update, a create and another update come back as create, update, update.
  for (auto* batch : {&creates, &updates}) {
    for (MessagePtr& m : *batch) {
      OutputParse(ctx, *m);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Registration

absl::Status CrudServer::Register(api::MethodTable& table, api::Transports transports,
                                  const std::set<std::string>& provided) {
  struct Entry {
    const Op* op;
    absl::StatusOr<MessagePtr> (CrudServer::*fn)(const Context&, const Message&);
  };
  for (const Entry& e : {Entry{&create_, &CrudServer::Create}, Entry{&update_, &CrudServer::Update},
                         Entry{&delete_, &CrudServer::Delete}, Entry{&get_, &CrudServer::Get},
                         Entry{&list_, &CrudServer::List}}) {
    // The service does not declare this operation, so there is no name to register it under.
    if (e.op->full_method.empty()) continue;
    // An empty set means that all operations are registered. Otherwise the part after the last
    // slash is compared, so a full name ending in /Create is matched by Create.
    if (!provided.empty() &&
        !provided.count(e.op->full_method.substr(e.op->full_method.rfind('/') + 1)))
      continue;
    auto fn = e.fn;
    // The handler shares ownership, so the server lives as long as the table keeps the handler.
    // shared_from_this needs a server already held by a shared_ptr, as New returns it.
    std::shared_ptr<CrudServer> self = shared_from_this();
    absl::Status st = table.Register(
        e.op->full_method,
        [self, fn](Context& ctx, const Message& req) { return (self.get()->*fn)(ctx, req); },
        transports);
    // Stops at the first failure; nothing here removes the methods registered before it.
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::crud
