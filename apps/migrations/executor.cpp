/*
 * Looks up a migration in the registry, runs its function while the collector captures what it
 * writes, and keeps the outcome as one stored record per id. Run drives this: find, claim the
 * collector, execute, close the capture, then hand the record to Grava, which updates or creates
 * it through the CRUD server. New wires that server with its hooks, so it comes before Register,
 * which puts the methods on the table and the mux. The collector's single capture is also what
 * keeps two runs apart.
 */
#include "apps/migrations/executor.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "filter/builders.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"

namespace dv::migrations {

absl::StatusOr<std::shared_ptr<MigrationService>> MigrationService::New(
    Registro& registro, Coletor& coletor, std::shared_ptr<dao::Crud> store, crud::Options options,
    Relogio agora) {
  // An empty clock means the real one; a caller may pass its own to fix the recorded start time.
  if (!agora) agora = [] { return absl::Now(); };
  // The constructor is private, so make_shared cannot reach it. The object must live in a
  // shared_ptr because Register calls shared_from_this.
  std::shared_ptr<MigrationService> s(new MigrationService(registro, coletor, std::move(agora)));
  // The CRUD server takes `store` by move on the next line; this copy is what Grava later uses for
  // its hard delete.
  std::shared_ptr<dao::Crud> store_copia = store;
  auto server = crud::CrudServer::New("MigrationService", std::move(store), std::move(options));
  if (!server.ok()) return server.status();
  s->crud_ = std::move(*server);
  // A run's record replaces the stored one, whose audit block stays.
  s->crud_->OnBeforeUpdate = [](const Context&, crud::Message& stored,
                                crud::Message& request) -> absl::StatusOr<crud::MessagePtr> {
    auto* gravada = dynamic_cast<::Migration*>(&stored);
    auto* pedido = dynamic_cast<::UpdateMigrationRequest*>(&request);
    if (gravada == nullptr || pedido == nullptr) {
      return absl::InternalError("registro de migração de outro tipo");
    }
    ::Migration nova = pedido->migration();
    *nova.mutable_fields() = gravada->fields();
    *gravada = std::move(nova);
    return crud::MessagePtr();
  };
  // `nome` looks for the text in the migrations' names.
  s->crud_->OnBeforeList = [](Context&, crud::Message& request) -> absl::Status {
    auto* lista = dynamic_cast<::ListMigrationRequest*>(&request);
    // The condition is added to whatever filter the request already carries; an empty `nome`
    // leaves that filter as it came.
    if (lista != nullptr && !lista->nome().empty()) {
      *lista->mutable_filter()->add_conditions() = filter::Contains("name", lista->nome());
    }
    return absl::OkStatus();
  };
  s->store_ = store_copia;
  return s;
}

absl::StatusOr<::Migration> MigrationService::Grava(const Context& ctx,
                                                    const ::Migration& migracao) {
  ::GetMigrationRequest get;
  get.set_id(migracao.id());
  auto lida = crud_->Get(ctx, get);
  if (lida.ok()) {
    ::UpdateMigrationRequest u;
    u.set_id(migracao.id());
    *u.mutable_migration() = migracao;
    auto r = crud_->Update(ctx, u);
    if (!r.ok()) return r.status();
    return static_cast<const ::UpdateMigrationResponse&>(**r).migration();
  }
  // Only a not-found leads to a create. Any other read error ends here, so a failing store is not
  // mistaken for a missing record.
  if (!absl::IsNotFound(lida.status())) return lida.status();
  ::CreateMigrationRequest c;
  *c.mutable_migration() = migracao;
  auto r = crud_->Create(ctx, c);
  if (absl::IsAlreadyExists(r.status())) {
    // The record of an earlier run went to the trash: this run's takes its place.
    if (auto st = store_->DeleteHard(ctx, migracao.id()); !st.ok()) return st;
    r = crud_->Create(ctx, c);
  }
  if (!r.ok()) return r.status();
  return static_cast<const ::CreateMigrationResponse&>(**r).migration();
}

absl::StatusOr<::MigrationResponse> MigrationService::Run(const Context& ctx,
                                                          const ::MigrationRequest& request) {
  auto entrada = registro_.Find(request.id());
  if (!entrada) {
    return grpcutil::ErrorNotFound(absl::StrCat("migração ", request.id(), " não registrada"));
  }
  // Claimed after the lookup, so an unknown id leaves no capture open. From here on the code must
  // reach Termina, or later runs would be refused.
  if (!coletor_.Inicia()) {
    return grpcutil::ErrorFailedPrecondition("outra migração está em execução");
  }
  const absl::Time inicio = agora_();
  absl::Status resultado;
  try {
    // An entry registered without a function counts as a success and still gets its record.
    resultado = entrada->funcao ? entrada->funcao(ctx) : absl::OkStatus();
  } catch (const std::exception& e) {
    resultado = absl::InternalError(e.what());
  }
  // Written before Termina closes the capture; afterwards the line would miss the stored log.
  if (!resultado.ok()) coletor_.Escreve(absl::StrCat("erro: ", resultado.message()));
  std::vector<std::string> linhas = coletor_.Termina();

  ::Migration m = entrada->migracao;
  m.set_id(request.id());
  *m.mutable_execution_at() =
      google::protobuf::util::TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(inicio));
  m.set_execution_log(absl::StrJoin(linhas, "\n"));
  // Stored before the migration's own failure is answered. When both fail, the caller gets the
  // storing error.
  auto gravada = Grava(ctx, m);
  if (!gravada.ok()) {
    return Wrap(gravada.status(),
                absl::StrCat("erro ao gravar a execução da migração ", request.id()));
  }
  if (!resultado.ok()) {
    return Wrap(resultado, absl::StrCat("erro ao executar a migração ", request.id()));
  }
  ::MigrationResponse resp;
  *resp.mutable_migration() = std::move(*gravada);
  return resp;
}

absl::Status MigrationService::Register(api::MethodTable& table, api::Mux& mux) {
  if (auto st = crud_->Register(table); !st.ok()) return st;
  auto st = table.Handle<::MigrationRequest, ::MigrationResponse>(
      "/MigrationService/Run",
      [self = shared_from_this()](Context& ctx, const ::MigrationRequest& r) {
        return self->Run(ctx, r);
      });
  if (!st.ok()) return st;
  if (auto st2 = api::RegisterUnimplemented(table, "MigrationService"); !st2.ok()) return st2;
  return mux.RegisterService(table, "MigrationService");
}

namespace {

class ServicoDeMigracoes : public app::Services {
 public:
  explicit ServicoDeMigracoes(std::shared_ptr<MigrationService> s) : s_(std::move(s)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Migrações";
    // Captures a copy of the pointer, not `this`, so the App can outlive this wrapper.
    a.Grpc.Server = [s = s_](api::MethodTable& table, api::Mux& mux) {
      return s->Register(table, mux);
    };
    return a;
  }

 private:
  std::shared_ptr<MigrationService> s_;
};

}  // namespace

std::unique_ptr<app::Services> MigrationService::NewServices(
    std::shared_ptr<MigrationService> service) {
  return std::make_unique<ServicoDeMigracoes>(std::move(service));
}

}  // namespace dv::migrations
