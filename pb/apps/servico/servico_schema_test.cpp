// The service catalogue is read by the sales side and its discount rules: a
// wrong number or JSON name silently loses a price. The compiled schema is
// held to reference tables both ways, and its CRUD server is run on a real
// SQLite file.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/servico/servico_server.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
namespace fs = std::filesystem;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

// A failed conversion is recorded without stopping the test; the caller then compares whatever
// text was written.
std::string Json(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(MessageToJsonString(m, &out).ok());
  return out;
}

TEST(ServicoSchema, MatchesReferenceTablesBothWays) {
  const auto* file = servico::Servico::descriptor()->file();
  EXPECT_EQ(file->name(), "apps/servico/servico.proto");
  EXPECT_EQ(file->package(), "servico");
  const std::vector<std::string> imports = {
      "google/api/annotations.proto",   "plugins/validate/validate.proto",
      "plugins/service/service.proto",  "filter/filter.proto",
      "common/metadata/metadata.proto", "google/protobuf/timestamp.proto",
      "imports/imports.proto",          "apps/report/report.proto"};
  // The imports are compared by position, in the order the schema declares them. The count is
  // asserted first because the loop indexes the expected list with the schema's count and would
  // run past its end if the schema had more.
  ASSERT_EQ(file->dependency_count(), static_cast<int>(imports.size()));
  for (int i = 0; i < file->dependency_count(); ++i)
    EXPECT_EQ(file->dependency(i)->name(), imports[i]);
  EXPECT_EQ(file->service_count(), 1);
  // Each returned difference is reported as its own failure, so a single run lists them all.
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, SchemaData("servico/testdata/servico"), "servico.ServicoService", 25, 1}))
    ADD_FAILURE() << e;
}

TEST(ServicoSchema, JsonForm) {
  EXPECT_EQ(Json(servico::Servico()), "{}");
  servico::ServicoMedia m;
  m.set_media_type(servico::SERVICO_MEDIA_TYPE_VIDEO);
  EXPECT_EQ(Json(m), R"({"mediaType":"SERVICO_MEDIA_TYPE_VIDEO"})");
  // Setting an enum back to its zero value makes it disappear from the JSON, the same as if it had
  // not been set.
  m.set_media_type(servico::SERVICO_MEDIA_TYPE_UNSPECIFIED);
  EXPECT_EQ(Json(m), "{}");
  JsonParseOptions lenient;
  // The text below holds the unknown key "desconhecido", which a strict parse would refuse.
  lenient.ignore_unknown_fields = true;
  servico::Servico s;
  ASSERT_TRUE(JsonStringToMessage(R"({"nome":"CORTE","valorUnitario":35.5,"desconhecido":true,
      "tributacao":{"cnaeCodigo":"9602501"},"ecommerce":{"primaryMedia":{"mediaType":"SERVICO_MEDIA_TYPE_IMAGE"}}})",
                                  &s, lenient)
                  .ok());
  EXPECT_EQ(s.valor_unitario(), 35.5);
  EXPECT_EQ(s.tributacao().cnae_codigo(), "9602501");
  EXPECT_EQ(s.ecommerce().primary_media().media_type(), servico::SERVICO_MEDIA_TYPE_IMAGE);
}

// Gives each test a server over a fresh SQLite file. The server, the store and the database are
// held as pointers so that TearDown can let them go in a fixed order.
class ServicoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_servico_server_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dv::db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dv::dao::sqlitejson::NewSQLDataBase(db_, "servico", servico::Servico::default_instance());
    auto s = dv::servico::NewServicoServer(store_);
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::make_unique<dv::servico::ServicoServer>(*s);
  }
  // Runs even when SetUp stopped at a failed assertion, so db_ may still be null. The server and
  // the store are released before the database is closed, and the directory is removed only after
  // that.
  void TearDown() override {
    server_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  // Creates a record from JSON and returns its id, or an empty string if the server refused it. A
  // failure is recorded but does not stop the test.
  std::string Cria(const std::string& json) {
    servico::CreateServicoRequest r;
    EXPECT_TRUE(JsonStringToMessage(json, r.mutable_servico()).ok());
    auto out = server_->Create(ctx_, r);
    EXPECT_TRUE(out.ok()) << out.status();
    return out.ok() ? out->servico().id() : "";
  }

  fs::path dir_;
  std::shared_ptr<dv::db::Sqlite> db_;
  std::shared_ptr<dv::dao::sqlitejson::SQLDatabase> store_;
  std::unique_ptr<dv::servico::ServicoServer> server_;
  // The organisation is put in the context by hand, since these tests call the server directly and
  // no transport or context hook does it for them.
  dv::Context ctx_ = dv::Context().WithValue(std::string("org"), std::string("1"));
};

TEST_F(ServicoServerTest, CreateUpdateListAndRefusals) {
  // A request that does not carry the record at all is refused, which differs from carrying an
  // empty one.
  auto vazio = server_->Create(ctx_, servico::CreateServicoRequest());
  EXPECT_EQ(vazio.status(), absl::InvalidArgumentError("Requisição sem os dados de Servico"));

  // The JSON gives no id, so the one returned must have been made on creation.
  const std::string id = Cria(R"({"nome":"CORTE","composicao":[{"nome":"A"}]})");
  EXPECT_FALSE(id.empty());
  servico::GetServicoRequest get;
  get.set_id(id);
  auto lido = server_->Get(ctx_, get);
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->servico().fields().version(), 1);
  EXPECT_TRUE(lido->servico().fields().has_createdat());
  EXPECT_FALSE(lido->servico().has_created_at());  // the server writes the audit block only

  servico::UpdateServicoRequest upd;
  upd.set_id(id);
  upd.mutable_servico()->set_nome("CORTE");
  // No update hook is registered yet, and the server refuses the update until there is one.
  EXPECT_EQ(server_->Update(ctx_, upd).status(),
            absl::FailedPreconditionError("Atualização não implementada para este registro"));

  // The hook copies the accepted fields from the request to the stored record. Assigning the
  // composition replaces the whole list, so "A" gives way to "B" instead of standing beside it. It
  // returns a null response, and the reads below expect the changed record to be saved.
  server_->SetOnBeforeUpdate(
      [](const dv::Context&, servico::Servico& stored, servico::UpdateServicoRequest& r)
          -> absl::StatusOr<std::unique_ptr<servico::UpdateServicoResponse>> {
        stored.set_nome(r.servico().nome());
        *stored.mutable_composicao() = r.servico().composicao();
        return std::unique_ptr<servico::UpdateServicoResponse>();
      });
  // A change inside the composition alone keeps the version; a new name raises it.
  upd.mutable_servico()->add_composicao()->set_nome("B");
  ASSERT_TRUE(server_->Update(ctx_, upd).ok());
  EXPECT_EQ(server_->Get(ctx_, get)->servico().fields().version(), 1);
  EXPECT_EQ(server_->Get(ctx_, get)->servico().composicao(0).nome(), "B");
  // The request still carries the composition already stored, so the name is the only difference
  // and the version goes from 1 to 2.
  upd.mutable_servico()->set_nome("CORTE E BARBA");
  ASSERT_TRUE(server_->Update(ctx_, upd).ok());
  EXPECT_EQ(server_->Get(ctx_, get)->servico().fields().version(), 2);

  // These two bring their own ids, which the list and the delete below rely on.
  Cria(R"({"id":"a","nome":"AAA"})");
  Cria(R"({"id":"zz","nome":"ZZZ"})");
  // The expected order puts the record with the generated id last, so that id has to sort below
  // "a".
  auto lista = server_->List(ctx_, servico::ListServicoRequest());
  ASSERT_TRUE(lista.ok()) << lista.status();
  ASSERT_EQ(lista->servico_list_size(), 3);
  EXPECT_EQ(lista->servico_list(0).id(), "zz");  // ordered by id, highest first
  EXPECT_EQ(lista->servico_list(1).id(), "a");
  EXPECT_EQ(lista->servico_list(2).id(), id);
  servico::ListServicoRequest por_ids;
  por_ids.add_ids("a");
  por_ids.add_ids("zz");
  // A limit of 1 must not cut a list asked for by ids: both records are expected.
  por_ids.mutable_filter()->set_limit(1);
  EXPECT_EQ(server_->List(ctx_, por_ids)->servico_list_size(), 2);

  servico::DeleteServicoRequest del;
  del.set_id("a");
  // The hard flag is not set here, yet a deleted record must no longer be found by Get.
  ASSERT_TRUE(server_->Delete(ctx_, del).ok());
  servico::GetServicoRequest ga;
  ga.set_id("a");
  EXPECT_EQ(server_->Get(ctx_, ga).status().code(), absl::StatusCode::kNotFound);
}

}  // namespace
