// Typed view of a CRUD server for one entity: the five operations, Save and
// the parse calls over the generated types, and setters that install typed
// hooks (each wraps the generic hook over messages).
//
//   struct PedidoTipos { using Entity = pedido::Pedido; using CreateRequest = ...; };
//   crud::TypedServer<PedidoTipos> s(server);
//   s.SetOnInputParse([](const Context& ctx, pedido::Pedido& p) { ... });
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "grpc/plugins/service/crud_server.h"

namespace dv::crud {

// Types must name Entity, CreateRequest, CreateResponse, UpdateRequest,
// UpdateResponse, DeleteRequest, DeleteResponse, GetRequest, GetResponse,
// ListRequest and ListResponse.
template <typename Types>
class TypedServer {
 public:
  using Entity = typename Types::Entity;
  using CreateRequest = typename Types::CreateRequest;
  using CreateResponse = typename Types::CreateResponse;
  using UpdateRequest = typename Types::UpdateRequest;
  using UpdateResponse = typename Types::UpdateResponse;
  using DeleteRequest = typename Types::DeleteRequest;
  using DeleteResponse = typename Types::DeleteResponse;
  using GetRequest = typename Types::GetRequest;
  using GetResponse = typename Types::GetResponse;
  using ListRequest = typename Types::ListRequest;
  using ListResponse = typename Types::ListResponse;

  // server must not be null, since the calls and setters below dereference it. Copies of this
  // object share the one server, so a hook set through one copy takes effect for all of them.
  explicit TypedServer(std::shared_ptr<CrudServer> server) : s_(std::move(server)) {}

  CrudServer& generic() const { return *s_; }
  const std::shared_ptr<CrudServer>& shared() const { return s_; }

  // The operations hand the typed request over as a Message and let As turn the untyped answer
  // into the response type. An error status comes back unchanged, and a success with no message
  // becomes an empty response.
  absl::StatusOr<CreateResponse> Create(const Context& ctx, const CreateRequest& r) const {
    return As<CreateResponse>(s_->Create(ctx, r));
  }
  absl::StatusOr<UpdateResponse> Update(const Context& ctx, const UpdateRequest& r) const {
    return As<UpdateResponse>(s_->Update(ctx, r));
  }
  absl::StatusOr<DeleteResponse> Delete(const Context& ctx, const DeleteRequest& r) const {
    return As<DeleteResponse>(s_->Delete(ctx, r));
  }
  absl::StatusOr<GetResponse> Get(const Context& ctx, const GetRequest& r) const {
    return As<GetResponse>(s_->Get(ctx, r));
  }
  absl::StatusOr<ListResponse> List(const Context& ctx, const ListRequest& r) const {
    return As<ListResponse>(s_->List(ctx, r));
  }
  // List writing its filter defaults back into the caller's request.
  absl::StatusOr<ListResponse> ListInPlace(const Context& ctx, ListRequest& r) const {
    return As<ListResponse>(s_->ListInPlace(ctx, r));
  }
  // Takes records by value, so a caller can move the vector in. The result holds what the generic
  // Save returned, in the order it returned them.
  absl::StatusOr<std::vector<Entity>> Save(const Context& ctx, std::vector<Entity> records) const {
    std::vector<MessagePtr> in;
    in.reserve(records.size());
    // Each entity is moved into its own heap message because the generic Save takes owning
    // pointers to the base type. After this loop records holds only moved-from entities and must
    // not be read.
    for (Entity& e : records) in.push_back(std::make_unique<Entity>(std::move(e)));
    auto saved = s_->Save(ctx, std::move(in));
    if (!saved.ok()) return saved.status();
    std::vector<Entity> out;
    out.reserve(saved->size());
    // saved owns these messages and is dropped on return, so their contents can be moved out. The
    // cast has no type check: the server must answer with messages of type Entity.
    for (MessagePtr& m : *saved) out.push_back(std::move(static_cast<Entity&>(*m)));
    return out;
  }
  void InputParse(const Context& ctx, Entity& e) const { s_->InputParse(ctx, e); }
  void OutputParse(const Context& ctx, Entity& e) const { s_->OutputParse(ctx, e); }

  // ---- typed hooks (an empty function clears the hook) ----
  void SetOnSetContext(std::function<Context(const Context&, std::string_view)> fn) const {
    // Nothing in this signature depends on the entity, so the function is stored directly, while
    // the other hook setters go through Install.
    s_->OnSetContext = std::move(fn);
  }
  void SetOnValidate(
      std::function<absl::Status(const Context&, validation::Validation&, const Entity&)> fn)
      const {
    // The setters are const because they change the shared server, not this wrapper. A hook is
    // replaced, not chained, and no lock is taken here, so set hooks before other threads use the
    // server.
    Install(s_->OnValidate, std::move(fn),
            [](auto& f, const Context& c, validation::Validation& v, const Message& m) {
              // The generic hook receives a Message, so the adapter restores the entity type.
              // static_cast relies on the server being built for the same entity as Types; with
              // another one the behaviour is undefined.
              return f(c, v, static_cast<const Entity&>(m));
            });
  }
  void SetOnBeforeCreate(
      std::function<absl::StatusOr<std::unique_ptr<CreateResponse>>(const Context&, CreateRequest&)>
          fn) const {
    Install(s_->OnBeforeCreate, std::move(fn),
            [](auto& f, const Context& c, Message& r) -> absl::StatusOr<MessagePtr> {
              // The request is passed as mutable, so changes the hook makes land in the message
              // the server handed over, not in a copy.
              auto out = f(c, static_cast<CreateRequest&>(r));
              if (!out.ok()) return out.status();
              // The typed pointer becomes a base pointer and ownership passes along. A hook that
              // returns an OK null pointer thus yields an OK null MessagePtr, which stays distinct
              // from an error.
              return MessagePtr(std::move(*out));
            });
  }
  void SetOnBeforeUpdate(std::function<absl::StatusOr<std::unique_ptr<UpdateResponse>>(
                             const Context&, Entity&, UpdateRequest&)>
                             fn) const {
    Install(
        s_->OnBeforeUpdate, std::move(fn),
        [](auto& f, const Context& c, Message& stored, Message& r) -> absl::StatusOr<MessagePtr> {
          // The stored record comes first and the request second. Both are Message& in the generic
          // hook, so the compiler would not notice if they were swapped here.
          auto out = f(c, static_cast<Entity&>(stored), static_cast<UpdateRequest&>(r));
          if (!out.ok()) return out.status();
          return MessagePtr(std::move(*out));
        });
  }
  void SetOnBeforeDelete(std::function<absl::Status(const Context&, DeleteRequest&)> fn) const {
    Install(s_->OnBeforeDelete, std::move(fn), [](auto& f, const Context& c, Message& r) {
      return f(c, static_cast<DeleteRequest&>(r));
    });
  }
  void SetOnAfterCreate(
      std::function<absl::Status(const Context&, CreateRequest&, Entity&)> fn) const {
    Install(s_->OnAfterCreate, std::move(fn),
            [](auto& f, const Context& c, Message& r, Message& e) {
              return f(c, static_cast<CreateRequest&>(r), static_cast<Entity&>(e));
            });
  }
  void SetOnAfterUpdate(
      std::function<absl::Status(const Context&, UpdateRequest&, Entity&)> fn) const {
    Install(s_->OnAfterUpdate, std::move(fn),
            [](auto& f, const Context& c, Message& r, Message& e) {
              return f(c, static_cast<UpdateRequest&>(r), static_cast<Entity&>(e));
            });
  }
  void SetOnUpdateReleased(
      std::function<void(const Context&, const Entity& before, const Entity& stored)> fn) const {
    Install(s_->OnUpdateReleased, std::move(fn),
            [](auto& f, const Context& c, const Message& antes, const Message& e) {
              f(c, static_cast<const Entity&>(antes), static_cast<const Entity&>(e));
            });
  }
  void SetOnAfterDelete(std::function<absl::Status(const Context&, DeleteRequest&,
                                                   const DeleteResponse&, const Entity&)>
                            fn) const {
    Install(s_->OnAfterDelete, std::move(fn),
            [](auto& f, const Context& c, Message& r, const Message& resp, const Message& e) {
              return f(c, static_cast<DeleteRequest&>(r), static_cast<const DeleteResponse&>(resp),
                       static_cast<const Entity&>(e));
            });
  }
  void SetOnBeforeList(std::function<absl::Status(Context&, ListRequest&)> fn) const {
    // Context is mutable in this hook, unlike in the other setters' signatures, so the function
    // can change the context it is given as well as the request.
    Install(s_->OnBeforeList, std::move(fn),
            [](auto& f, Context& c, Message& r) { return f(c, static_cast<ListRequest&>(r)); });
  }
  void SetOnAfterList(
      std::function<absl::Status(const Context&, const ListRequest&, const ListResponse&)> fn)
      const {
    Install(s_->OnAfterList, std::move(fn),
            [](auto& f, const Context& c, const Message& r, const Message& resp) {
              return f(c, static_cast<const ListRequest&>(r),
                       static_cast<const ListResponse&>(resp));
            });
  }
  void SetOnOwnsRecord(std::function<bool(const Context&, const Entity&)> fn) const {
    Install(s_->OnOwnsRecord, std::move(fn), [](auto& f, const Context& c, const Message& e) {
      return f(c, static_cast<const Entity&>(e));
    });
  }
  void SetOnOutputParse(std::function<void(const Context&, Entity&)> fn) const {
    Install(s_->OnOutputParse, std::move(fn),
            [](auto& f, const Context& c, Message& e) { f(c, static_cast<Entity&>(e)); });
  }
  void SetOnInputParse(std::function<void(const Context&, Entity&)> fn) const {
    Install(s_->OnInputParse, std::move(fn),
            [](auto& f, const Context& c, Message& e) { f(c, static_cast<Entity&>(e)); });
  }
  void SetOnSaveError(std::function<absl::Status(const Context&, const std::vector<const Entity*>&,
                                                 const absl::Status&, std::string_view)>
                          fn) const {
    Install(s_->OnSaveError, std::move(fn),
            [](auto& f, const Context& c, const std::vector<const Message*>& list,
               const absl::Status& err, std::string_view op) {
              // A vector of Message pointers cannot be viewed as one of Entity pointers, so a
              // typed list is built on each call, in the same order. The vector dies when the hook
              // returns, so the hook must not keep a reference to it.
              std::vector<const Entity*> typed;
              for (const Message* m : list) typed.push_back(static_cast<const Entity*>(m));
              return f(c, typed, err, op);
            });
  }
  // The error hooks for create, update, delete, list and get have one generic signature, so a
  // single adapter serves them and differs only in Req. Req must match the operation dest belongs
  // to: a CreateRequest adapter on OnUpdateError would compile and then cast to the wrong type.
  template <typename Req>
  static void ErrorHook(
      std::function<absl::Status(const Context&, const Message&, const absl::Status&)>& dest,
      std::function<absl::Status(const Context&, const Req&, const absl::Status&)> fn) {
    Install(dest, std::move(fn),
            [](auto& f, const Context& c, const Message& r, const absl::Status& err) {
              return f(c, static_cast<const Req&>(r), err);
            });
  }
  void SetOnCreateError(
      std::function<absl::Status(const Context&, const CreateRequest&, const absl::Status&)> fn)
      const {
    ErrorHook<CreateRequest>(s_->OnCreateError, std::move(fn));
  }
  void SetOnUpdateError(
      std::function<absl::Status(const Context&, const UpdateRequest&, const absl::Status&)> fn)
      const {
    ErrorHook<UpdateRequest>(s_->OnUpdateError, std::move(fn));
  }
  void SetOnDeleteError(
      std::function<absl::Status(const Context&, const DeleteRequest&, const absl::Status&)> fn)
      const {
    ErrorHook<DeleteRequest>(s_->OnDeleteError, std::move(fn));
  }
  void SetOnListError(
      std::function<absl::Status(const Context&, const ListRequest&, const absl::Status&)> fn)
      const {
    ErrorHook<ListRequest>(s_->OnListError, std::move(fn));
  }
  void SetOnGetError(
      std::function<absl::Status(const Context&, const GetRequest&, const absl::Status&)> fn)
      const {
    ErrorHook<GetRequest>(s_->OnGetError, std::move(fn));
  }
  void SetAllowExternalHardDelete(bool allow) const { s_->AllowExternalHardDelete = allow; }

 private:
  template <typename R>
  static absl::StatusOr<R> As(absl::StatusOr<MessagePtr> r) {
    if (!r.ok()) return r.status();
    R out;
    // A null message on success is allowed and leaves out at its default value. Comparing
    // descriptors comes before the downcast, since static_cast itself checks nothing.
    if (*r && (*r)->GetDescriptor() == R::descriptor()) {
      // r belongs to this function and dies on return, so its contents can be swapped out rather
      // than deep-copied.
      out.Swap(static_cast<R*>(r->get()));
    } else if (*r) {
      out.CopyFrom(**r);
    }
    return out;
  }
  // Installs the generic hook that calls the typed one (an empty typed hook
  // clears it).
  template <typename Dest, typename F, typename Adapter>
  static void Install(Dest& dest, F fn, Adapter adapt) {
    // An empty typed function must leave the hook itself empty. Wrapped in a lambda it would make
    // dest look set, and calling it would throw std::bad_function_call.
    if (!fn) {
      dest = nullptr;
      return;
    }
    // The lambda owns the function, because the setter's argument is gone once the setter returns.
    // mutable lets the adapters take it as a non-const f.
    dest = [fn = std::move(fn), adapt](auto&&... args) mutable {
      return adapt(fn, std::forward<decltype(args)>(args)...);
    };
  }

  std::shared_ptr<CrudServer> s_;
};

// The typed server of `service` over dao (see CrudServer::New).
template <typename Types>
absl::StatusOr<TypedServer<Types>> NewTypedServer(std::string_view service,
                                                  std::shared_ptr<dao::Crud> dao,
                                                  Options options = {}) {
  // dao must serve the entity named by Types; nothing here ties the two together, and the casts in
  // the hooks depend on it.
  auto s = CrudServer::New(service, std::move(dao), std::move(options));
  if (!s.ok()) return s.status();
  return TypedServer<Types>(*s);
}

}  // namespace dv::crud
