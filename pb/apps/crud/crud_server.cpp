/*
 * Wraps the generic CRUD engine with two hooks and its own List. The hooks are installed once,
 * when the server is built, and share the clock passed in as `agora`. Requests for List go through
 * Lista, which settles the limit before the engine sees it, while the other four operations go
 * straight to the engine.
 */
#include "pb/apps/crud/crud_server.h"

#include "absl/strings/str_cat.h"
#include "grpc/plugins/service/mescla.h"

namespace dv::cruds {
namespace {

void Carimba(google::protobuf::Timestamp* t, absl::Time agora) {
  // 1500000000 ns becomes 1 second and 500000000 nanos.
  const int64_t ns = absl::ToUnixNanos(agora);
  t->set_seconds(ns / 1000000000);
  t->set_nanos(static_cast<int32_t>(ns % 1000000000));
}

}  // namespace

absl::StatusOr<RegistroServer> NewRegistroServer(std::shared_ptr<dao::Crud> dao,
                                                 crud::Options options,
                                                 std::function<absl::Time()> agora) {
  auto s = crud::NewTypedServer<CrudTipos>(kCrudService, std::move(dao), std::move(options));
  if (!s.ok()) return s.status();
  s->SetOnBeforeCreate([agora](const Context&, ::crud::CreateCrudRequest& r)
                           -> absl::StatusOr<std::unique_ptr<::crud::CreateCrudResponse>> {
    // One reading serves both stamps, so a new record has equal times.
    const absl::Time t = agora();
    Carimba(r.mutable_crud()->mutable_createdat(), t);
    Carimba(r.mutable_crud()->mutable_updatedat(), t);
    return nullptr;
  });
  s->SetOnBeforeUpdate([agora, mescla = crud::MesclaPelaMascara()](
                           const Context& ctx, ::crud::Crud& gravado, ::crud::UpdateCrudRequest& r)
                           -> absl::StatusOr<std::unique_ptr<::crud::UpdateCrudResponse>> {
    // Copied before the merge writes into `gravado`; `tinha` is needed because an unset field
    // reads as a default time.
    const auto criado = gravado.createdat();
    const bool tinha = gravado.has_createdat();
    if (auto st = mescla(ctx, gravado, r); !st.ok()) return st.status();
    if (tinha) *gravado.mutable_createdat() = criado;
    // Stamped last, so an `updatedAt` in the request cannot survive the merge.
    Carimba(gravado.mutable_updatedat(), agora());
    return nullptr;
  });
  return s;
}

absl::StatusOr<::crud::ListCrudResponse> Lista(const RegistroServer& server, const Context& ctx,
                                               ::crud::ListCrudRequest request) {
  // A limit of 0, set or unset, becomes 10000; a limit of 50 stays.
  if (request.filter().limit() == 0) request.mutable_filter()->set_limit(kListaCompleta);
  return server.List(ctx, request);
}

absl::Status Registra(const RegistroServer& server, api::MethodTable& table) {
  // List stays out of the names given here, as its route is handled below.
  if (auto st = server.generic().Register(table, api::Transports::kAll,
                                          {"Create", "Update", "Delete", "Get"});
      !st.ok()) {
    return st;
  }
  return table.Handle<::crud::ListCrudRequest, ::crud::ListCrudResponse>(
      absl::StrCat("/", kCrudService, "/List"),
      [server](Context& ctx, const ::crud::ListCrudRequest& req) {
        return Lista(server, ctx, req);
      });
}

}  // namespace dv::cruds
