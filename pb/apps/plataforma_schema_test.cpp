// Health records, custom-field definitions, the trash, the job runner and
// the migrations travel between the
// cloud's services and screens by their JSON names and routes: each compiled
// schema is held to its reference tables, both ways, and the JSON forms the
// services rely on are pinned.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/crud/crud.pb.h"
#include "apps/customfields/customfields.pb.h"
#include "apps/healthcheck/healthcheck.pb.h"
#include "apps/importmapping/importmapping.pb.h"
#include "apps/jobs/jobs.pb.h"
#include "apps/migrations/migrations.pb.h"
#include "apps/trash/trash.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

// The comparison returns a list of differences, and each one becomes a non-fatal failure, so a
// single run shows the mismatches of all five schemas instead of stopping at the first.
TEST(PlataformaSchema, MatchReferenceTablesBothWays) {
  // The numbers after the service name are the counts of messages, enums and methods, in that
  // order: healthcheck is entered with 22 messages, 1 enum and 10 methods. A schema change that
  // adds or removes one of these has to change the number here along with the tables.
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {::healthcheck::HealthCheck::descriptor()->file(),
       SchemaData("healthcheck/testdata/healthcheck"), "healthcheck.HealthCheckService", 22, 1, 10},
      {::customfields::CustomField::descriptor()->file(),
       SchemaData("customfields/testdata/customfields"), "customfields.CustomFieldService", 14, 1,
       6},
      {::trash::TrashItem::descriptor()->file(), SchemaData("trash/testdata/trash"),
       "trash.TrashService", 5, 0, 2},
      {::import_mapping::Import::descriptor()->file(),
       SchemaData("importmapping/testdata/importmapping"), "import_mapping.ImportService", 11, 0,
       5},
      {::crud::Crud::descriptor()->file(), SchemaData("crud/testdata/crud"), "crud.CrudService", 11,
       0, 5},
  };
  // The trace puts the service name on each failure, since the difference text is raised from one
  // shared line.
  for (const auto& s : schemas) {
    SCOPED_TRACE(s.service);
    for (const auto& e : dv::schematest::CompareSchemaTables(s)) ADD_FAILURE() << e;
  }
  EXPECT_EQ(::healthcheck::HealthCheck::descriptor()->file()->package(), "healthcheck");
  EXPECT_EQ(::customfields::CustomField::descriptor()->file()->package(), "customfields");
  EXPECT_EQ(::trash::TrashItem::descriptor()->file()->package(), "trash");
  // The field-type enumeration is the package's own, not nested in the record.
  EXPECT_EQ(::customfields::CustomField_FieldType_descriptor()->containing_type(), nullptr);
}

// Each case builds a message, prints it with the default options and compares the exact text, so
// key order, spacing and left-out fields are all part of what is held fixed.
TEST(PlataformaSchema, JsonForms) {
  struct Caso {
    const char* nome;
    // A factory rather than a ready message: the vector is filled by copying from an initializer
    // list, and a unique_ptr member could not be copied. The base-class return type lets records
    // of different types share one table.
    std::function<std::unique_ptr<google::protobuf::Message>()> faz;
    const char* json;
  };
  const std::vector<Caso> casos = {
      {"status by name",
       [] {
         auto h = std::make_unique<::healthcheck::HealthCheck>();
         h->set_key("SEFAZ_65_CE_1");
         h->set_status(::healthcheck::STATUS_OFF);
         return h;
       },
       R"({"key":"SEFAZ_65_CE_1","status":"STATUS_OFF"})"},
      {"a definition without required nor active writes neither",
       [] {
         auto c = std::make_unique<::customfields::CustomField>();
         c->set_name("cor");
         // The generated accessors are the lower-cased field names, while the JSON key keeps the
         // capitals of the declaration: set_fieldtype writes "fieldType" and set_entitytype writes
         // "entityType".
         c->set_fieldtype(::customfields::CUSTOM_FIELD_FIELD_TYPE_TEXT);
         c->set_entitytype("pedido");
         return c;
       },
       R"({"name":"cor","fieldType":"CUSTOM_FIELD_FIELD_TYPE_TEXT","entityType":"pedido"})"},
      {"limit as a string, deletedAt in RFC 3339",
       [] {
         auto r = std::make_unique<::trash::ListTrashResponse>();
         auto* i = r->add_items();
         i->set_id("a");
         // Only whole seconds are set, so the text has no fraction: 1700000000 seconds after the
         // epoch is written as 2023-11-14T22:13:20Z.
         i->mutable_deleted_at()->set_seconds(1700000000);
         return r;
       },
       R"({"items":[{"id":"a","deletedAt":"2023-11-14T22:13:20Z"}]})"},
      {"int64 limit",
       [] {
         auto r = std::make_unique<::trash::ListTrashRequest>();
         r->set_module("financeiro.caixa");
         // The JSON mapping of protobuf writes 64-bit integers as strings, because many JSON
         // readers hold numbers as doubles and lose digits above 2^53. The 20 set here therefore
         // comes out as "20" in quotes.
         r->set_limit(20);
         return r;
       },
       R"({"module":"financeiro.caixa","limit":"20"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string out;
    // The message returned by the factory is a temporary that lives until the end of this full
    // expression, which covers the printing. A failed print ends the test, while a text mismatch
    // lets the other cases run.
    ASSERT_TRUE(MessageToJsonString(*c.faz(), &out).ok());
    EXPECT_EQ(out, c.json);
  }

  // Unknown keys are dropped when reading the stored form.
  JsonParseOptions opts;
  // Without this option the parser reports an error on the first key that the schema does not
  // have, such as "extra" or "outro" below.
  opts.ignore_unknown_fields = true;
  ::healthcheck::HealthCheck h;
  ASSERT_TRUE(JsonStringToMessage(R"({"key":"k","status":"STATUS_ON","extra":1})", &h, opts).ok());
  EXPECT_EQ(h.status(), ::healthcheck::STATUS_ON);
  ::customfields::CustomField c;
  ASSERT_TRUE(JsonStringToMessage(R"({"name":"cor","outro":"x"})", &c, opts).ok());
  EXPECT_EQ(c.name(), "cor");
  // A record whose status was never set reads as the zero value of the enum, so code that reads it
  // cannot take a missing status for on or off.
  EXPECT_EQ(::healthcheck::HealthCheck().status(), ::healthcheck::STATUS_UNSPECIFIED);
}

// Same check as for the other platform schemas, with the extra condition that the migration names
// stay free of a package prefix, because the full service name is part of the method names that
// the routes test expects.
TEST(JobsEMigracoesSchema, MatchesReferenceTablesBothWays) {
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {::jobs::Job::descriptor()->file(), SchemaData("jobs/testdata/jobs"), "jobs.JobRunnerService",
       5, 0, 2},
      {::Migration::descriptor()->file(), SchemaData("migrations/testdata/migrations"),
       "MigrationService", 13, 0, 4},
  };
  for (const auto& s : schemas) {
    SCOPED_TRACE(s.service);
    for (const auto& e : dv::schematest::CompareSchemaTables(s)) ADD_FAILURE() << e;
  }
  EXPECT_EQ(::jobs::Job::descriptor()->file()->package(), "jobs");
  // No package: the records and the service stand in the root namespace.
  EXPECT_EQ(::Migration::descriptor()->full_name(), "Migration");
  // The lookup in a file takes the simple service name and gives null when there is none, hence
  // the fatal check before the pointer is used.
  const auto* svc = ::Migration::descriptor()->file()->FindServiceByName("MigrationService");
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->full_name(), "MigrationService");
}

TEST(JobsEMigracoesSchema, JsonForms) {
  struct Caso {
    const char* nome;
    std::function<std::unique_ptr<google::protobuf::Message>()> faz;
    const char* json;
  };
  const std::vector<Caso> casos = {
      {"duration as a string, start time in RFC 3339",
       [] {
         auto r = std::make_unique<::jobs::RunJobResponse>();
         r->set_name("reprocessa");
         r->set_ok(true);
         // Another 64-bit field, so 1500 milliseconds are written as the string "1500" and not as
         // a bare number.
         r->set_duration_ms(1500);
         r->mutable_started_at()->set_seconds(1700000000);
         return r;
       },
       R"({"name":"reprocessa","ok":true,"durationMs":"1500","startedAt":"2023-11-14T22:13:20Z"})"},
      {"a migration that never ran has neither time nor log",
       [] {
         // The time is a message field and has presence: left unset it is not written at all,
         // which keeps a migration that never ran distinct from one with a time at the epoch. The
         // log is a plain string and is left out because it is empty.
         auto m = std::make_unique<::Migration>();
         m->set_id("nfe_006_colunas_agregacao");
         m->set_description("materializa colunas");
         return m;
       },
       R"({"id":"nfe_006_colunas_agregacao","description":"materializa colunas"})"},
      {"a run's time and log",
       [] {
         auto m = std::make_unique<::Migration>();
         m->set_id("x");
         m->set_execution_log("10:00:00 ok");
         m->mutable_execution_at()->set_seconds(1700000000);
         return m;
       },
       R"({"id":"x","executionLog":"10:00:00 ok","executionAt":"2023-11-14T22:13:20Z"})"},
      {"the delete answer is an empty object",
       [] { return std::make_unique<::DeleteMigrationResponse>(); }, "{}"},
      {"list names stay as declared",
       [] {
         // The accessor add_migrationlist is lower-cased by the generator, but the key must come
         // out as "migrationList".
         auto r = std::make_unique<::ListMigrationResponse>();
         r->add_migrationlist()->set_id("a");
         return r;
       },
       R"({"migrationList":[{"id":"a"}]})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string out;
    ASSERT_TRUE(MessageToJsonString(*c.faz(), &out).ok());
    EXPECT_EQ(out, c.json);
  }
  // The declared length of a name is not enforced by the generated code.
  ::Migration m;
  // The default options are enough here as the key is known. The two-letter name is accepted and
  // kept, so a length limit has to be applied by whoever receives the record.
  ASSERT_TRUE(JsonStringToMessage(R"({"name":"ab"})", &m).ok());
  EXPECT_EQ(m.name(), "ab");
}

// The four migration routes and the two job-runner routes build as gateway
// patterns and reach their methods, Delete's hard from the query only; with
// nothing registered behind them each answers unimplemented.
TEST(JobsEMigracoesSchema, RoutesBuildAndReachTheirMethods) {
  dv::api::MethodTable table;
  dv::api::Mux mux;
  // One entry per handler call: the full method name, a space and the request in short text form.
  // The handlers keep a reference to this vector, so it must exist for as long as requests are
  // served.
  std::vector<std::string> vistos;
  for (const char* servico : {"MigrationService", "jobs.JobRunnerService"}) {
    const auto* svc =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(servico);
    ASSERT_NE(svc, nullptr) << servico;
    for (int i = 0; i < svc->method_count(); ++i) {
      // The name is local to the loop body, so the handler below captures it by value; a reference
      // would dangle once the iteration ends.
      const std::string nome = dv::api::FullMethodName(svc->method(i));
      ASSERT_TRUE(table
                      .Register(nome,
                                [nome, &vistos](dv::Context&, const dv::api::Message& m)
                                    -> absl::StatusOr<dv::api::MessagePtr> {
                                  // The space is added even when the request prints as nothing,
                                  // which is why the expected text for the job list call ends in a
                                  // blank.
                                  vistos.push_back(nome + " " + m.ShortDebugString());
                                  // The error becomes HTTP 501 at the gateway. The call is
                                  // recorded first, so the test can tell that the route reached
                                  // its method and that the 501 did not come from elsewhere.
                                  return absl::UnimplementedError("sem servidor");
                                })
                      .ok());
    }
    ASSERT_TRUE(mux.RegisterService(table, servico).ok()) << servico;
  }
  struct Caso {
    const char* metodo;
    const char* alvo;
    const char* corpo;
    const char* chamada;
  };
  // In the DELETE case the query also carries id=outro, yet the method must receive "a_001_b": the
  // id bound from the path wins, while hard=true is taken from the query.
  const std::vector<Caso> casos = {
      {"POST", "/api/migrations/run", R"({"id":"a_001_b"})",
       "/MigrationService/Run id: \"a_001_b\""},
      {"POST", "/api/migrations/list", R"({"nome":"x"})", "/MigrationService/List nome: \"x\""},
      {"GET", "/api/migrations/a_001_b", "", "/MigrationService/Get id: \"a_001_b\""},
      {"DELETE", "/api/migrations/a_001_b?hard=true&id=outro", "",
       "/MigrationService/Delete id: \"a_001_b\" hard: true"},
      {"POST", "/api/job-runner/list", "{}", "/jobs.JobRunnerService/List "},
      {"POST", "/api/job-runner/run", R"({"name":"j","data":"d"})",
       "/jobs.JobRunnerService/Run name: \"j\" data: \"d\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    // Emptied before each request so that the size check below counts only the calls of the
    // current case.
    vistos.clear();
    dv::api::HttpRequest r;
    r.method = c.metodo;
    r.SetTarget(c.alvo);
    r.body = c.corpo;
    r.headers = {{"Host", "localhost"}};
    r.remote_address = "127.0.0.1";
    dv::api::RecordingResponseWriter w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), 501) << w.body();
    // Fatal, because the next line reads the first element and would go out of bounds if no
    // handler had run.
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0], c.chamada);
  }
}

}  // namespace
