// The health records' CRUD server over a real SQLite store (recorded): what
// the generic steps do to the record, the version rule, the paths the store
// is given, the texts, the events and the list's defaults.
#include "pb/apps/healthcheck/healthcheck_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/gateway.h"
#include "apps/eventbus/eventbus.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "pb/testing/org_context.h"

namespace {

using dv::schematest::Org;
using ::healthcheck::HealthCheck;

// Each test gets its own database file, store recorder, bus and server. A call goes through
// server_ to store_, which keeps the arguments it was given and hands them on to SQLite. The
// events the server publishes come back through bus_ into eventos_.
class HealthCheckServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same recorder is given to the server in SetUp and queried by the tests, so they can
    // check the paths and filters the server asked for as well as the rows that result.
    store_ = std::make_shared<dv::crud::testing::RecordingCrud>(dv::dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "healthcheck", HealthCheck::default_instance()));
    // The subscription comes before the server exists, so no event of a test can be missed. A
    // failed ASSERT here ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(bus_->Subscribe({"EVENT_HEALTHCHECK_CREATE", "EVENT_HEALTHCHECK_UPDATE"}, "teste",
                                true,
                                [this](const dv::Context&, const dv::eventbus::Message& m) {
                                  // Runs on the bus's delivery threads, so eventos_ is only
                                  // touched under mu_.
                                  std::lock_guard l(mu_);
                                  eventos_.push_back(m);
                                  return absl::OkStatus();
                                })
                    .ok());
    dv::crud::Options o;
    o.bus = bus_;
    auto s = dv::healthcheck::NewHealthCheckServer(store_, o);
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::make_unique<dv::healthcheck::HealthCheckServer>(*s);
  }
  // By name: the bus delivers on several threads, in no fixed order.
  std::vector<dv::eventbus::Message> Eventos() {
    // Wait before locking: the handler needs mu_ to finish a delivery, so waiting for an idle bus
    // with the lock held could hang.
    bus_->WaitIdle();
    std::lock_guard l(mu_);
    auto eventos = eventos_;
    // CREATE sorts ahead of UPDATE, which lets tests index into the result. The sort is stable, so
    // events with the same name keep their arrival order.
    std::stable_sort(eventos.begin(), eventos.end(),
                     [](const auto& a, const auto& b) { return a.EventName < b.EventName; });
    return eventos;
  }
  // Stores a record whose key equals its id. A failed create marks the test as failed but does not
  // stop it, and the caller gets an empty record.
  HealthCheck Cria(const std::string& id, ::healthcheck::Status s) {
    ::healthcheck::CreateRequest r;
    r.mutable_health_check()->set_id(id);
    r.mutable_health_check()->set_key(id);
    r.mutable_health_check()->set_status(s);
    auto c = server_->Create(Org(), r);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? c->health_check() : HealthCheck();
  }

  // Members are destroyed in reverse order, so the database declared first outlives the store and
  // the server that use it.
  dv::dao::testing::BancoTemporario banco_{"healthcheck_server"};
  // Before the bus: its delivery threads finish into them while it stops.
  std::mutex mu_;
  std::vector<dv::eventbus::Message> eventos_;
  std::shared_ptr<dv::crud::testing::RecordingCrud> store_;
  std::shared_ptr<dv::eventbus::Service> bus_ = dv::eventbus::NewLocalService();
  std::unique_ptr<dv::healthcheck::HealthCheckServer> server_;
};

TEST_F(HealthCheckServer, CreateStampsTheAuditBlockAndChecksOutsideIds) {
  ::healthcheck::CreateRequest r;
  r.mutable_health_check()->set_key("SEFAZ_65_CE_1");
  // A version sent by the caller is not kept: 7 goes in and the created record comes out with 1.
  r.mutable_health_check()->mutable_fields()->set_version(7);
  auto c = server_->Create(Org(), r);
  ASSERT_TRUE(c.ok()) << c.status();
  // The request had no id, so the server made one of 27 characters.
  EXPECT_EQ(c->health_check().id().size(), 27u);
  EXPECT_EQ(c->health_check().fields().version(), 1);
  EXPECT_GT(c->health_check().fields().createdat().seconds(), 0);
  EXPECT_GT(c->health_check().fields().updatedat().seconds(), 0);
  EXPECT_FALSE(c->health_check().has_created_at()) << "the record's own stamps stay unset";
  ASSERT_EQ(Eventos().size(), 1u);
  EXPECT_EQ(Eventos()[0].EventName, "EVENT_HEALTHCHECK_CREATE");

  ::healthcheck::CreateRequest mesmo;
  mesmo.mutable_health_check()->set_id(c->health_check().id());
  // Marks the call as coming through the gateway and names its method. The same taken id gets a
  // longer, advising text with this context than it does in process.
  const dv::Context deFora = Org()
                                 .WithValue(std::string(dv::api::kExternalCallKey), true)
                                 .WithValue(std::string(dv::api::kMethodKey),
                                            std::string("/healthcheck.HealthCheckService/Create"));
  struct Caso {
    const char* nome;
    absl::Status st;
    absl::StatusCode codigo;
    const char* texto;
  };
  // The calls run here, in the order listed, while the table is built. The loop below only
  // compares the statuses they left.
  const std::vector<Caso> casos = {
      {"no record", server_->Create(Org(), ::healthcheck::CreateRequest()).status(),
       absl::StatusCode::kInvalidArgument, "Requisição sem os dados de HealthCheck"},
      {"a taken id from outside", server_->Create(deFora, mesmo).status(),
       absl::StatusCode::kAlreadyExists,
       "já existe um registro com o id informado: para mudar o registro, use a alteração"},
      {"a taken id in process", server_->Create(Org(), mesmo).status(),
       absl::StatusCode::kAlreadyExists, "registro já cadastrado"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(k.st.code(), k.codigo) << k.st;
    EXPECT_EQ(k.st.message(), k.texto);
  }

  // A failing after-hook keeps the record and publishes nothing.
  server_->SetOnAfterCreate([](const dv::Context&, ::healthcheck::CreateRequest&, HealthCheck&) {
    return absl::NotFoundError("depois");
  });
  ::healthcheck::CreateRequest outro;
  outro.mutable_health_check()->set_id("fica");
  // The caller gets the hook's own error although the record was already written.
  EXPECT_EQ(server_->Create(Org(), outro).status().code(), absl::StatusCode::kNotFound);
  // Asks the store directly, so the answer does not depend on the server whose hook just failed.
  auto ficou = store_->Get(Org(), "fica");
  EXPECT_TRUE(ficou.ok() && *ficou);
  // Still only the event of the first create: the three refused creates above published nothing
  // either.
  EXPECT_EQ(Eventos().size(), 1u);
}

TEST_F(HealthCheckServer, UpdateNeedsItsHookAndRaisesTheVersionOnAChange) {
  Cria("k", ::healthcheck::STATUS_ON);
  ::healthcheck::UpdateRequest r;
  // No such record exists, yet the answer is about the missing hook: the hook is checked before
  // the record is looked up.
  r.set_id("nenhum");
  r.mutable_health_check()->set_status(::healthcheck::STATUS_OFF);
  auto semHook = server_->Update(Org(), r);
  EXPECT_EQ(semHook.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(semHook.status().message(), "Atualização não implementada para este registro");

  // Captured by reference, so one hook serves both kinds of update: first a real change of status,
  // then a change of updated_at alone.
  bool soHora = false;
  // The hook edits the stored record in place. Returning a null response lets the engine go on,
  // write the record and build the answer itself.
  server_->SetOnBeforeUpdate(
      [&](const dv::Context&, HealthCheck& stored, ::healthcheck::UpdateRequest& req)
          -> absl::StatusOr<std::unique_ptr<::healthcheck::UpdateResponse>> {
        if (soHora) {
          stored.mutable_updated_at()->set_seconds(42);
        } else {
          stored.set_status(req.health_check().status());
        }
        return nullptr;
      });
  r.set_id("abc");
  auto ausente = server_->Update(Org(), r);
  EXPECT_EQ(ausente.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(ausente.status().message(), "Registro não encontrado (id abc)");

  // Drops what was recorded so far, so that UpdatePaths below holds just the next two updates.
  store_->Clear();
  r.set_id("k");
  auto mudou = server_->Update(Org(), r);
  ASSERT_TRUE(mudou.ok()) << mudou.status();
  EXPECT_EQ(mudou->health_check().status(), ::healthcheck::STATUS_OFF);
  // The create left version 1 and the status goes from ON to OFF, so this update makes it 2.
  EXPECT_EQ(mudou->health_check().fields().version(), 2);
  soHora = true;
  r.mutable_update_mask()->add_paths("status");
  auto igual = server_->Update(Org(), r);
  ASSERT_TRUE(igual.ok()) << igual.status();
  EXPECT_EQ(igual->health_check().fields().version(), 2) << "only updated_at changed";
  // Without a mask the store gets an empty path list. With the mask "status" the engine adds
  // "fields", the block that holds the version, even though the version did not move.
  EXPECT_EQ(store_->UpdatePaths(), (std::vector<dv::dao::UpdateField>{{}, {"status", "fields"}}));
  const auto eventos = Eventos();
  // One create and two updates. Sorted by name the create is at index 0, so the loop starts at 1.
  // The update that left the version alone is announced too.
  ASSERT_EQ(eventos.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(eventos[i].EventName, "EVENT_HEALTHCHECK_UPDATE");
    ASSERT_NE(eventos[i].Attrs(), nullptr);
    EXPECT_EQ(eventos[i].Attrs()->count("before_data"), 1u);
  }
}

TEST_F(HealthCheckServer, GetAndListDefaults) {
  for (const char* id : {"a", "b", "c"}) Cria(id, ::healthcheck::STATUS_ON);
  ::healthcheck::GetRequest sem, desconhecido;
  desconhecido.set_id("z");
  EXPECT_EQ(server_->Get(Org(), sem).status().message(), "Informe o id do registro para consultar");
  EXPECT_EQ(server_->Get(Org(), sem).status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(server_->Get(Org(), desconhecido).status().message(), "Registro não encontrado");
  EXPECT_EQ(server_->Get(Org(), desconhecido).status().code(), absl::StatusCode::kNotFound);

  store_->Clear();
  auto todos = server_->List(Org(), ::healthcheck::ListRequest());
  ASSERT_TRUE(todos.ok()) << todos.status();
  ASSERT_EQ(todos->health_check_list_size(), 3);
  // The records were created as a, b, c; the default order is by id, descending, so c comes first.
  EXPECT_EQ(todos->health_check_list(0).id(), "c");
  ::healthcheck::ListRequest tres;
  for (const char* id : {"a", "b", "c"}) tres.add_ids(id);
  // Three ids with a limit of 2: the server raises the limit to the number of ids, so all three
  // come back and the store sees a limit of 3.
  tres.mutable_filter()->set_limit(2);
  EXPECT_EQ(server_->List(Org(), tres)->health_check_list_size(), 3);
  const auto filtros = store_->ListFilters();
  ASSERT_EQ(filtros.size(), 2u);
  EXPECT_EQ(filtros[0].limit(), 50);
  ASSERT_EQ(filtros[0].orderby_size(), 1);
  EXPECT_EQ(filtros[0].orderby(0).field_name(), "id");
  EXPECT_EQ(filtros[0].orderby(0).direction(), ::DESC);
  EXPECT_EQ(filtros[1].limit(), 3);
  EXPECT_EQ(filtros[1].ids_size(), 3);

  // A failing list hook: nothing read.
  server_->SetOnBeforeList(
      [](dv::Context&, ::healthcheck::ListRequest&) { return absl::UnavailableError("não"); });
  // Emptied again, so an empty filter list afterwards proves that the store was not asked.
  store_->Clear();
  EXPECT_EQ(server_->List(Org(), tres).status().code(), absl::StatusCode::kUnavailable);
  EXPECT_TRUE(store_->ListFilters().empty());
}

}  // namespace
