// The import mappings' and the generic registry's servers over a real SQLite
// store (recorded): the record as created, the update merge and the paths the
// store is given, the events on a test bus, the delete rules, and the
// registry's stamps and its List that answers every match.
#include "pb/apps/importmapping/importmapping_server.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "api/gateway.h"
#include "apps/eventbus/eventbus.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "filter/builders.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "pb/apps/crud/crud_server.h"
#include "pb/testing/org_context.h"

namespace {

using ::dv::schematest::Org;
using google::protobuf::util::MessageDifferencer;
using ::import_mapping::Import;

// Runs the import server over a recorded SQLite store and collects its events from a local bus.
// Tests write through server_, then check the answer, the paths seen by store_ and the messages
// gathered in eventos_.
class ImportServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<dv::crud::testing::RecordingCrud>(
        dv::dao::sqlitejson::NewSQLDataBase(banco_.db(), "import", Import::default_instance()));
    // Subscribed before the server is built, so the first create is already seen. All three event
    // names go to the same handler.
    ASSERT_TRUE(
        bus_->Subscribe({"EVENT_IMPORT_CREATE", "EVENT_IMPORT_UPDATE", "EVENT_IMPORT_DELETE"},
                        "teste", true,
                        [this](const dv::Context&, const dv::eventbus::Message& m) {
                          // Deliveries arrive on the bus's threads while the test thread may be
                          // reading.
                          std::lock_guard l(mu_);
                          eventos_.push_back(m);
                          return absl::OkStatus();
                        })
            .ok());
    dv::crud::Options o;
    o.bus = bus_;
    auto s = dv::importmapping::NewImportServer(store_, o);
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::make_unique<dv::importmapping::ImportServer>(*s);
  }
  // Events are returned in arrival order, which is not fixed across threads, so tests with several
  // events count them or look them up by name.
  std::vector<dv::eventbus::Message> Eventos() {
    // The wait must come before the lock, because a pending delivery needs mu_ to complete.
    bus_->WaitIdle();
    std::lock_guard l(mu_);
    return eventos_;
  }
  // Creates a mapping with every field but the id filled in, two columns among them, so later
  // tests can tell which fields an update kept and which it cleared.
  Import Cria() {
    ::import_mapping::CreateImportRequest r;
    Import* m = r.mutable_import();
    m->set_name("Clientes da planilha");
    m->set_entity_type("person");
    m->set_target_structure("Person");
    (*m->mutable_field_mapping())["Nome"] = "name";
    (*m->mutable_field_mapping())["CPF"] = "cpfCnpj";
    m->set_active(true);
    m->set_description("planilha do ERP antigo");
    auto c = server_->Create(Org(), r);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? c->import() : Import();
  }
  // Reads the record back through the server, to compare what was stored with what an update or
  // create answered.
  Import Lida(const std::string& id) {
    ::import_mapping::GetImportRequest g;
    g.set_id(id);
    auto r = server_->Get(Org(), g);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->import() : Import();
  }

  dv::dao::testing::BancoTemporario banco_{"importmapping_server"};
  // The mutex and the list stand ahead of bus_, so they are destroyed after it and a late delivery
  // still finds them alive.
  std::mutex mu_;
  std::vector<dv::eventbus::Message> eventos_;
  std::shared_ptr<dv::crud::testing::RecordingCrud> store_;
  std::shared_ptr<dv::eventbus::Service> bus_ = dv::eventbus::NewLocalService();
  std::unique_ptr<dv::importmapping::ImportServer> server_;
};

TEST_F(ImportServerTest, ACreatedMappingHoldsWhatWasSentAndItsNewId) {
  const Import criado = Cria();
  EXPECT_EQ(criado.id().size(), 27u);
  // With the id removed, the answer must equal the message sent, field for field. A stamp, version
  // or default added by the server would make the comparison fail.
  Import esperado = criado;
  esperado.clear_id();
  Import enviado;
  enviado.set_name("Clientes da planilha");
  enviado.set_entity_type("person");
  enviado.set_target_structure("Person");
  (*enviado.mutable_field_mapping())["Nome"] = "name";
  (*enviado.mutable_field_mapping())["CPF"] = "cpfCnpj";
  enviado.set_active(true);
  enviado.set_description("planilha do ERP antigo");
  EXPECT_TRUE(MessageDifferencer::Equals(esperado, enviado)) << criado.DebugString();
  // The stored record must match the create's answer as well, id included.
  EXPECT_TRUE(MessageDifferencer::Equals(Lida(criado.id()), criado));
  const auto eventos = Eventos();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].EventName, "EVENT_IMPORT_CREATE");
}

TEST_F(ImportServerTest, UpdateMergesTheMaskedPathsOrTakesTheWholeRecord) {
  const Import criado = Cria();
  // Forgets earlier calls, so UpdatePaths shows the masked update alone.
  store_->Clear();
  ::import_mapping::UpdateImportRequest r;
  r.set_id(criado.id());
  r.mutable_import()->set_name("Fornecedores");
  r.mutable_update_mask()->add_paths("name");
  auto mascarada = server_->Update(Org(), r);
  ASSERT_TRUE(mascarada.ok()) << mascarada.status();
  // The store is given just the masked path. Nothing is added to it, since this entity has no
  // audit block to write along.
  EXPECT_EQ(store_->UpdatePaths(), (std::vector<dv::dao::UpdateField>{{"name"}}));
  Import lida = Lida(criado.id());
  EXPECT_EQ(lida.name(), "Fornecedores");
  EXPECT_EQ(lida.description(), "planilha do ERP antigo") << "not masked: kept";
  EXPECT_EQ(lida.field_mapping_size(), 2);

  // The same values again: still written and announced.
  auto igual = server_->Update(Org(), r);
  ASSERT_TRUE(igual.ok()) << igual.status();

  // A path the record lacks changes nothing.
  ::import_mapping::UpdateImportRequest ruim = r;
  // The mask now holds "name" and the unknown path. One bad path refuses the whole update, so the
  // valid "name" is not applied either.
  ruim.mutable_update_mask()->add_paths("naoExiste");
  ruim.mutable_import()->set_name("Nunca");
  EXPECT_EQ(server_->Update(Org(), ruim).status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(Lida(criado.id()).name(), "Fornecedores");

  // Without a mask the request's record is the record, its id kept.
  ::import_mapping::UpdateImportRequest todo;
  todo.set_id(criado.id());
  // The record in this request carries only a name; the id is given on the request itself.
  todo.mutable_import()->set_name("Só o nome");
  ASSERT_TRUE(server_->Update(Org(), todo).ok());
  lida = Lida(criado.id());
  EXPECT_EQ(lida.id(), criado.id());
  EXPECT_EQ(lida.name(), "Só o nome");
  // Fields the request left empty are cleared, not kept: the description and both mapped columns
  // are gone.
  EXPECT_TRUE(lida.description().empty());
  EXPECT_EQ(lida.field_mapping_size(), 0);

  std::vector<std::string> nomes;
  for (const auto& e : Eventos()) nomes.push_back(e.EventName);
  // The masked update, its repetition and the whole-record update make three. The refused one
  // announced nothing.
  EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "EVENT_IMPORT_UPDATE"), 3);
  for (const auto& e : Eventos()) {
    if (e.EventName != "EVENT_IMPORT_UPDATE") continue;
    // Attrs() can be null, so this stops the test before the pointer is used.
    ASSERT_NE(e.Attrs(), nullptr);
    EXPECT_EQ(e.Attrs()->count("before_data"), 1u);
  }
}

TEST_F(ImportServerTest, DeleteRulesAndTheMappingAsItWas) {
  const Import criado = Cria();
  // Presents the call as an outside one to the Delete method. Only this context makes the hard
  // delete refusable; the same request passes in process at the end.
  const dv::Context deFora = Org()
                                 .WithValue(std::string(dv::api::kExternalCallKey), true)
                                 .WithValue(std::string(dv::api::kMethodKey),
                                            std::string("/import_mapping.ImportService/Delete"));
  ::import_mapping::DeleteImportRequest hard;
  hard.set_id(criado.id());
  hard.set_hard(true);
  bool antes = false;
  // The hook stays installed for the later deletes. It captures a local by reference, so it may
  // only run while this test does.
  server_->SetOnBeforeDelete([&](const dv::Context&, ::import_mapping::DeleteImportRequest&) {
    antes = true;
    return absl::OkStatus();
  });
  auto recusada = server_->Delete(deFora, hard);
  EXPECT_EQ(recusada.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(recusada.status().message(),
            "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");
  EXPECT_FALSE(antes) << "refused before the hook";

  ::import_mapping::DeleteImportRequest ausente;
  // The hook lets this one through, and the missing record is then reported with its id in the
  // text.
  ausente.set_id("nenhum");
  auto nao_achou = server_->Delete(Org(), ausente);
  EXPECT_EQ(nao_achou.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(nao_achou.status().message(), "Registro não encontrado (id nenhum)");

  ::import_mapping::DeleteImportRequest macia;
  // The hard flag is left unset, so this is a soft delete.
  macia.set_id(criado.id());
  auto excluida = server_->Delete(Org(), macia);
  ASSERT_TRUE(excluida.ok()) << excluida.status();
  // The delete succeeded, yet its answer carries no id; a caller has to remember which one it
  // sent.
  EXPECT_TRUE(excluida->id().empty());
  ::import_mapping::GetImportRequest g;
  g.set_id(criado.id());
  // A softly deleted record is no longer found by Get.
  EXPECT_EQ(server_->Get(Org(), g).status().code(), absl::StatusCode::kNotFound);
  // Holds a copy, because the list being walked is a temporary that ends with the loop.
  std::optional<dv::eventbus::Message> evento;
  for (const auto& e : Eventos()) {
    if (e.EventName == "EVENT_IMPORT_DELETE") evento = e;
  }
  ASSERT_TRUE(evento.has_value());
  // The event's data holds the record's content from before the delete, recognised here by its
  // description.
  EXPECT_NE(evento->Data.find("planilha do ERP antigo"), std::string::npos) << evento->Data;

  // In process a hard delete removes it for good.
  const Import outro = Cria();
  hard.set_id(outro.id());
  EXPECT_TRUE(server_->Delete(Org(), hard).ok());
}

TEST(RegistroGenerico, StampsMergesAndListsEveryMatch) {
  dv::dao::testing::BancoTemporario banco{"registro_generico"};
  auto store =
      dv::dao::sqlitejson::NewSQLDataBase(banco.db(), "crud", ::crud::Crud::default_instance());
  absl::Time agora = absl::FromUnixSeconds(1700000000);
  // The server reads its time from this lambda, which refers to agora, so moving the variable
  // moves the server's clock. The exact stamps below depend on that.
  auto s = dv::cruds::NewRegistroServer(store, {}, [&] { return agora; });
  ASSERT_TRUE(s.ok()) << s.status();

  ::crud::CreateCrudRequest c;
  c.mutable_crud()->set_type("cor");
  c.mutable_crud()->set_name("a");  // shorter than the declared 3: taken
  auto criado = s->Create(Org(), c);
  ASSERT_TRUE(criado.ok()) << criado.status();
  EXPECT_EQ(criado->crud().createdat().seconds(), 1700000000);
  EXPECT_EQ(criado->crud().updatedat().seconds(), 1700000000);

  // One hour is 3600 seconds, so the update must stamp 1700003600 while the creation time stays at
  // 1700000000.
  agora += absl::Hours(1);
  ::crud::UpdateCrudRequest u;
  u.set_id(criado->crud().id());
  u.mutable_crud()->set_type("cor");
  u.mutable_crud()->set_name("azul");
  auto mudado = s->Update(Org(), u);
  ASSERT_TRUE(mudado.ok()) << mudado.status();
  EXPECT_EQ(mudado->crud().name(), "azul");
  EXPECT_EQ(mudado->crud().createdat().seconds(), 1700000000) << "the creation stays";
  EXPECT_EQ(mudado->crud().updatedat().seconds(), 1700003600);

  // More matches than a default page, and a name twice within its type.
  for (int i = 0; i < 60; ++i) {
    // Odd turns are "verde" and even turns "vermelho", 30 of each, all of type "cor".
    c.mutable_crud()->set_name(i % 2 ? "verde" : "vermelho");
    ASSERT_TRUE(s->Create(Org(), c).ok());
  }
  // A "verde" of another type, which the filter on type must leave out.
  c.mutable_crud()->set_type("tamanho");
  c.mutable_crud()->set_name("verde");
  ASSERT_TRUE(s->Create(Org(), c).ok());
  ::crud::ListCrudRequest l;
  // The names carry a blank before or after and still match, so the blanks do not count.
  dv::filter::Builder(l.mutable_filter()).Eq("type", "cor").InStrings("name", {" verde", "azul "});
  auto lista = dv::cruds::Lista(*s, Org(), l);
  ASSERT_TRUE(lista.ok()) << lista.status();
  // 30 records named "verde" plus the one renamed to "azul" make 31. The 30 "vermelho" and the
  // "tamanho" record fall outside the filter.
  EXPECT_EQ(lista->crudlist_size(), 31);
  for (const auto& e : lista->crudlist()) EXPECT_EQ(e.type(), "cor");
  l.mutable_filter()->set_limit(5);
  EXPECT_EQ(dv::cruds::Lista(*s, Org(), l)->crudlist_size(), 5) << "a limit given is kept";
}

}  // namespace
