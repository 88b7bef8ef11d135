// The price-table schema against its reference tables both ways, its routes
// as the gateway binds them, the record's JSON form, and its CRUD server over
// a real SQLite file: the version rule, the missing-data text, the update
// without a merge hook and the events.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/eventbus/eventbus.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "pb/apps/vendas/tabelapreco/tabelapreco_server.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/org_context.h"
#include "pb/testing/route_recorder.h"

namespace {

using dv::schematest::Org;
using dv::schematest::SchemaData;
using nlohmann::json;
using ::tabelapreco::TabelaPreco;

// The type, field and route names in the tables are full protobuf names, so a changed package
// breaks the comparison as well as the explicit check below.
TEST(TabelaPrecoSchema, MatchesReferenceTablesBothWays) {
  const auto* file = TabelaPreco::descriptor()->file();
  // This is a path prefix, not a file: the comparison appends _fields.tsv, _enums.tsv,
  // _messages.tsv and _routes.tsv to it.
  const std::string tables = SchemaData("vendas/tabelapreco/testdata/tabelapreco");
  // Each difference becomes its own non-fatal failure, so one run lists them all.
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, tables, "tabelapreco.TabelaPrecoService", 20, 6, 7}))
    ADD_FAILURE() << e;
  EXPECT_EQ(file->name(), "apps/vendas/tabelapreco/tabelapreco.proto");
  EXPECT_EQ(file->package(), "tabelapreco");
  // The exception's numbers 9 and 10 stay free.
  EXPECT_EQ(::tabelapreco::Item::descriptor()->FindFieldByNumber(9), nullptr);
  EXPECT_EQ(::tabelapreco::Item::descriptor()->FindFieldByNumber(10), nullptr);
}

TEST(TabelaPrecoSchema, RoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  // Takes the first service declared in the proto file; another service placed before it would be
  // recorded instead.
  const auto* svc = TabelaPreco::descriptor()->file()->service(0);
  // The method table is filled before the mux binds the service from it. Both steps are asserted,
  // since the cases mean nothing without the bindings.
  ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
  ASSERT_TRUE(mux.RegisterService(table, "tabelapreco.TabelaPrecoService").ok());
  EXPECT_EQ(mux.Routes().size(), 7u);

  // Each case gives verb, URL, body, expected method and the request it should receive as JSON.
  // The expected side shows the conversions: hard=true in the query string arrives as a boolean,
  // T1 in the path becomes id, and canal sent as the number 2 comes back as CANAL_ORCAMENTO.
  const std::vector<dv::schematest::RouteRecorder::Case> cases = {
      {"POST",
       "/api/tabelaprecos",
       R"({"tabelaPreco":{"nome":"Atacado"}})",
       "Create",
       {{"tabelaPreco", {{"nome", "Atacado"}}}}},
      {"PUT", "/api/tabelaprecos", R"({"id":"T"})", "Update", {{"id", "T"}}},
      {"DELETE", "/api/tabelaprecos/T1?hard=true", "", "Delete", {{"id", "T1"}, {"hard", true}}},
      {"GET", "/api/tabelaprecos/T1", "", "Get", {{"id", "T1"}}},
      {"POST", "/api/tabelaprecos/list", R"({"ids":["a"]})", "List", {{"ids", {"a"}}}},
      {"POST",
       "/api/tabelaprecos/resolve",
       R"({"tabelaId":"T","canal":"CANAL_ORCAMENTO","produtos":[{"produtoId":"p","precoAvista":10}]})",
       "ResolvePrecos",
       {{"tabelaId", "T"},
        {"canal", "CANAL_ORCAMENTO"},
        {"produtos", {{{"produtoId", "p"}, {"precoAvista", 10}}}}}},
      {"POST",
       "/api/tabelaprecos/do-cliente",
       R"({"clienteId":"c","canal":2})",
       "GetTabelaDoCliente",
       {{"clienteId", "c"}, {"canal", "CANAL_ORCAMENTO"}}},
  };
  rec.ExpectEach(mux, "tabelapreco.TabelaPrecoService", cases);
}

TEST(TabelaPrecoSchema, JsonFormOfTheTable) {
  TabelaPreco t;
  // The input mixes forms on purpose: an unknown key (chaveNova) is ignored, the snake_case
  // ajuste_percentual is accepted, and a channel may be a name or a number.
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(
                  R"({"nome":"VIP","situacao":"SITUACAO_ATIVO","chaveNova":1,"ajuste_percentual":-5,
                      "canais":["CANAL_PEDIDO",3],"clientes":[{"clienteId":"c1"}]})",
                  &t)
                  .ok());
  EXPECT_EQ(t.nome(), "VIP");
  EXPECT_EQ(t.ajuste_percentual(), -5);
  ASSERT_EQ(t.canais_size(), 2);
  EXPECT_EQ(t.canais(1), ::tabelapreco::CANAL_ORDEM_SERVICO);
  // Output has one form only: camelCase keys and enum names, so the channel read as 3 is written
  // as CANAL_ORDEM_SERVICO. The extra braces around clienteId make an array holding one object.
  EXPECT_EQ(json::parse(dv::schematest::PrintJson(t)),
            json({{"nome", "VIP"},
                  {"situacao", "SITUACAO_ATIVO"},
                  {"ajustePercentual", -5},
                  {"canais", {"CANAL_PEDIDO", "CANAL_ORDEM_SERVICO"}},
                  {"clientes", {{{"clienteId", "c1"}}}}}));
  // An unspecified state writes no key at all.
  t.set_situacao(::tabelapreco::SITUACAO_UNSPECIFIED);
  EXPECT_FALSE(json::parse(dv::schematest::PrintJson(t)).contains("situacao"));
  // Text cut off after the colon must give an error status.
  EXPECT_FALSE(dv::dao::sqlitejson::DecodeJson(R"({"nome":)", &t).ok());
}

// What the bus heard of price tables.
struct Ouvidos {
  // Guards eventos, which the bus handler appends to while the test may read it.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> eventos;  // name, before_data
};

// Gives each test its own database, bus, event list and server, so neither versions nor events
// carry over from one test to the next.
class TabelaPrecoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(banco_.db());
    bus_ = dv::eventbus::NewLocalService();
    // Subscribes before the server exists, so no event it publishes can be missed. The handler
    // holds its own shared pointer to the list, which therefore lives as long as the subscription
    // needs it.
    ASSERT_TRUE(bus_->Subscribe({"EVENT_TABELAPRECO_CREATE", "EVENT_TABELAPRECO_UPDATE",
                                 "EVENT_TABELAPRECO_DELETE"},
                                "tabelapreco_test", true,
                                [o = ouvidos_](const dv::Context&, const dv::eventbus::Message& m) {
                                  // The dash marks an event without before_data, which keeps it
                                  // apart from one whose before_data is empty.
                                  std::string antes = "-";
                                  if (const auto* a = m.Attrs(); a && a->count("before_data"))
                                    antes = a->at("before_data");
                                  std::lock_guard l(o->mu);
                                  o->eventos.emplace_back(m.EventName, antes);
                                  return absl::OkStatus();
                                })
                    .ok());
    dv::crud::Options opcoes;
    opcoes.bus = bus_;
    auto server = dv::tabelapreco::NewTabelaPrecoServer(
        dv::dao::sqlitejson::NewSQLDataBase(banco_.db(), "tabelapreco",
                                            TabelaPreco::default_instance()),
        opcoes);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<dv::tabelapreco::TabelaPrecoServer>(*server);
  }
  // Drops the server before the fixture lets go of the bus. The database is a member and is
  // destroyed only after TearDown, so it outlasts both.
  void TearDown() override {
    server_.reset();
    bus_.reset();
  }
  std::vector<std::pair<std::string, std::string>> Eventos() {
    // Waits for pending deliveries before taking the lock. The other way round would hang, as the
    // handler needs the same mutex to finish.
    bus_->WaitIdle();
    std::lock_guard l(ouvidos_->mu);
    return ouvidos_->eventos;
  }

  dv::dao::testing::BancoTemporario banco_{"tabelapreco"};
  std::shared_ptr<dv::eventbus::Service> bus_;
  std::shared_ptr<Ouvidos> ouvidos_ = std::make_shared<Ouvidos>();
  std::unique_ptr<dv::tabelapreco::TabelaPrecoServer> server_;
};

TEST_F(TabelaPrecoServerTest, UpdateNeedsTheMergeHookAndCreateTheTable) {
  ::tabelapreco::UpdateRequest update;
  update.set_id("nao-existe");
  update.mutable_tabela_preco()->set_nome("X");
  // The id does not exist in this fresh database, yet the answer is about the missing hook: that
  // check comes before any not-found result.
  auto sem_gancho = server_->Update(Org(), update);
  EXPECT_EQ(sem_gancho.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sem_gancho.status().message(), "Atualização não implementada para este registro");

  // The request has no tabela_preco at all, which is refused as an invalid argument instead of
  // storing a blank table.
  auto vazio = server_->Create(Org(), ::tabelapreco::CreateRequest());
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(vazio.status().message(), "Requisição sem os dados de TabelaPreco");

  ::tabelapreco::CreateRequest create;
  create.mutable_tabela_preco()->set_nome("Atacado");
  auto criada = server_->Create(Org(), create);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_EQ(criada->tabela_preco().id().size(), 27u);
  EXPECT_EQ(criada->tabela_preco().fields().version(), 1);
}

TEST_F(TabelaPrecoServerTest, ListsOfCustomersGroupsAndExceptionsKeepTheVersion) {
  // The merge takes everything from the request except the stored fields block, so a client cannot
  // overwrite the version. The null response tells the server to carry on and save.
  server_->SetOnBeforeUpdate(
      [](const dv::Context&, TabelaPreco& stored, ::tabelapreco::UpdateRequest& r)
          -> absl::StatusOr<std::unique_ptr<::tabelapreco::UpdateResponse>> {
        // This has to be a copy, because the next line overwrites stored.
        auto fields = stored.fields();
        stored = r.tabela_preco();
        *stored.mutable_fields() = fields;
        return std::unique_ptr<::tabelapreco::UpdateResponse>();
      });
  ::tabelapreco::CreateRequest create;
  create.mutable_tabela_preco()->set_nome("Varejo");
  auto criada = server_->Create(Org(), create);
  ASSERT_TRUE(criada.ok()) << criada.status();
  const std::string id = criada->tabela_preco().id();

  struct Passo {
    const char* what;
    std::function<void(TabelaPreco&)> change;
    int version;
  };
  // The steps build on each other, and each number is the version expected after that step:
  // customer, group and exception leave it at 1, the channel makes it 2, the adjustment 3, and
  // removing exceptions keeps 3.
  const std::vector<Passo> passos = {
      {"a customer", [](TabelaPreco& t) { t.add_clientes()->set_cliente_id("c1"); }, 1},
      {"a group", [](TabelaPreco& t) { t.add_grupos()->set_grupo_id("g1"); }, 1},
      {"an exception",
       [](TabelaPreco& t) {
         auto* i = t.add_itens();
         i->set_tipo_item(::tabelapreco::TIPO_ITEM_POR_PRODUTO);
         i->set_item_id("p1");
         i->set_preco(9.99);
       },
       1},
      {"a channel", [](TabelaPreco& t) { t.add_canais(::tabelapreco::CANAL_ORCAMENTO); }, 2},
      {"the adjustment", [](TabelaPreco& t) { t.set_ajuste_percentual(7.5); }, 3},
      {"exceptions removed", [](TabelaPreco& t) { t.clear_itens(); }, 3},
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(p.what);
    ::tabelapreco::GetRequest get;
    get.set_id(id);
    // Reads the record afresh, so the change is applied on top of the previous step's result.
    auto cur = server_->Get(Org(), get);
    ASSERT_TRUE(cur.ok()) << cur.status();
    ::tabelapreco::UpdateRequest update;
    update.set_id(id);
    *update.mutable_tabela_preco() = cur->tabela_preco();
    p.change(*update.mutable_tabela_preco());
    ASSERT_TRUE(server_->Update(Org(), update).ok());
    auto depois = server_->Get(Org(), get);
    ASSERT_TRUE(depois.ok());
    EXPECT_EQ(depois->tabela_preco().fields().version(), p.version);
    // Shows that the change was saved even when the version stood still: one exception after the
    // third step, none after the last.
    EXPECT_EQ(depois->tabela_preco().itens_size(), update.tabela_preco().itens_size());
  }

  // Every update is heard, with the table as it was before (the bus
  // delivers in any order).
  std::vector<std::string> antes_das_alteracoes;
  int criacoes = 0;
  for (const auto& [nome, antes] : Eventos()) {
    if (nome == "EVENT_TABELAPRECO_CREATE") {
      ++criacoes;
      EXPECT_EQ(antes, "-");
    } else {
      EXPECT_EQ(nome, "EVENT_TABELAPRECO_UPDATE");
      antes_das_alteracoes.push_back(antes);
    }
  }
  EXPECT_EQ(criacoes, 1);
  // Six steps must give six update events, including those that left the version alone.
  ASSERT_EQ(antes_das_alteracoes.size(), passos.size());
  // No step changes the name, so this check holds whatever order the events arrived in.
  for (const auto& antes : antes_das_alteracoes) EXPECT_EQ(json::parse(antes)["nome"], "Varejo");
}

}  // namespace
