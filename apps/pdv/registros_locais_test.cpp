// The forecourt ("Pista do dispositivo") and the forecourt's and stock
// control's registries over a master-data cache and a document table in a
// SQLite file, through the gateway as the screens call them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/time/clock.h"
#include "api/gateway.h"
#include "apps/eventbus/eventbus.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/pdv/pista_local.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "apps/posto/medicao/medicao.pb.h"
#include "apps/posto/tanque/tanque.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/json_util.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V = std::vector<std::string>;

// The HTTP status and the parsed body of one gateway call.
struct Resposta {
  int status = 0;
  json body;
};

// Runs the real registries and the real forecourt on one method table and one mux, over a
// temporary database. Tests store master data with Put, call routes with Serve and compare the
// JSON, or reach the services directly through consultas_ and pista_.
class RegistrosLocaisTest : public ::testing::Test {
 protected:
  // The order follows the dependencies: the cache needs the database, the registries need the
  // cache, and the forecourt needs the registries' clients. A failed ASSERT here keeps the test
  // body from running.
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
    auto c = ConsultasLocais::New(cadastros_, std::make_shared<const app::EnderecosPublicos>());
    ASSERT_TRUE(c.ok()) << c.status();
    consultas_ = std::move(*c);
    DependenciasDaPistaLocal deps;
    // The bus is the sole dependency given, so the forecourt starts without an upload queue,
    // credential issuer, permissions, internal token or sales store.
    deps.barramento = bus_;
    auto p = PistaLocal::New(db_, consultas_->clientes(), std::move(deps));
    ASSERT_TRUE(p.ok()) << p.status();
    pista_ = std::move(*p);
    ASSERT_TRUE(consultas_->GetApp().Grpc.Server(table_, mux_).ok());
    ASSERT_TRUE(pista_->GetApp().Grpc.Server(table_, mux_).ok());
  }
  // Released in the reverse order of SetUp, with the users of the database before the fixture's
  // own handle to it.
  void TearDown() override {
    pista_.reset();
    consultas_.reset();
    cadastros_.reset();
    db_.reset();
  }
  // The document must carry a text "id", which is also its key: a second Put with the same id
  // replaces the first, as the price test relies on. The ASSERT leaves this helper, not the
  // calling test.
  void Put(std::string_view kind, const json& doc) {
    ASSERT_TRUE(
        cadastros_->UpsertEntity(ctx_, kind, doc["id"].get<std::string>(), doc.dump(), false).ok());
  }
  // Calls the mux in process, with no socket. The context brings the organisation, and the content
  // type is sent only with a body.
  Resposta Serve(const std::string& verb, const std::string& target, const std::string& body) {
    api::HttpRequest r;
    r.method = verb;
    r.SetTarget(target);
    r.body = body;
    r.ctx = ctx_;
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    api::RecordingResponseWriter w;
    mux_.ServeHTTP(w, r);
    Resposta out;
    out.status = w.status();
    // Parsing does not throw: a body that is not JSON becomes a discarded value.
    out.body = json::parse(w.body(), nullptr, false);
    return out;
  }
  // The ids of a list answer, in order.
  V Ids(const std::string& target, const std::string& body, const char* list) {
    // A missing list reads as null and yields no ids, so a wrong key shows up as an empty result
    // and not as a crash.
    Resposta r = Serve("POST", target, body);
    EXPECT_EQ(r.status, 200) << r.body;
    V ids;
    for (const auto& item : r.body[list]) ids.push_back(item["id"].get<std::string>());
    return ids;
  }
  // An answer with its status, code and, when given, message.
  struct Caso {
    const char* verb;
    const char* target;
    const char* body;
    // status is the HTTP one and code the gRPC number in the body: 3 invalid argument, 5 not
    // found, 7 permission denied, 9 failed precondition, 13 internal.
    int status, code;
    // An empty text leaves the message unchecked, as for parse errors.
    const char* message;
  };
  void Confere(const std::vector<Caso>& casos) {
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.verb) + " " + c.target);
      Resposta r = Serve(c.verb, c.target, c.body);
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_EQ(r.body["code"], c.code) << r.body;
      if (*c.message) {
        EXPECT_EQ(r.body["message"], c.message);
      }
    }
  }
  // The answer must hold the list, so callers check the status first. An id that is not found
  // gives a null value, which then fails the comparisons on its fields.
  json Item(const Resposta& r, const char* list, const std::string& id) {
    for (const auto& item : r.body[list])
      if (item["id"] == id) return item;
    return json();
  }

  // The forecourt publishes on this same bus, so a test that subscribes here sees its events.
  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  dao::testing::BancoTemporario banco_{"registros"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::unique_ptr<ConsultasLocais> consultas_;
  std::unique_ptr<PistaLocal> pista_;
  api::MethodTable table_;
  api::Mux mux_{{}, [] { return false; }};  // failure texts shown, as in development
  // The same organisation the master-data cache is built for in SetUp.
  Context ctx_ = Background().WithValue(std::string("org"), std::string("org1"));
};

// Each nozzle at the current price of its fuel: only the exact "aprazo" with
// a term price takes it; without a synced product the stored prices stay.
TEST_F(RegistrosLocaisTest, NozzlesPricedFromTheirProducts) {
  Put("produto",
      {{"id", "g1"}, {"nome", "GASOLINA"}, {"valorUnitario", 5.89}, {"precoVendaAprazo", 6.19}});
  // Without a term price the product reads 0 there, which is what sends b3 back to the cash price.
  Put("produto", {{"id", "g2"}, {"nome", "ETANOL"}, {"valorUnitario", 4.5}});
  // Stored prices that match no product price, so a nozzle that kept them is easy to tell from one
  // that was priced.
  const json guardados = {{"preco", 3}, {"precoAvista", 3}, {"precoAprazo", 3.5}};
  // An empty product or price table leaves the key out of the document instead of storing an empty
  // text.
  auto bico = [&](const char* id, int numero, const char* produto, const char* tabela) {
    json b = guardados;
    b["id"] = id;
    b["numero"] = numero;
    if (*produto) b["produtoId"] = produto;
    if (*tabela) b["tipoPreco"] = tabela;
    Put("bico", b);
  };
  // The six nozzles cover the branches of the pricing: term price taken, cash price asked, term
  // price missing, wrong letter case, no product, and a product that is not in the cache.
  bico("b1", 1, "g1", "aprazo");
  bico("b2", 2, "g1", "avista");
  bico("b3", 3, "g2", "aprazo");
  bico("b4", 4, "g1", "APRAZO");
  bico("b5", 5, "", "aprazo");
  bico("b6", 6, "sumido", "aprazo");

  struct Preco {
    const char* id;
    double preco, avista, aprazo;
  };
  // Exact comparison of doubles works because prices are copied from the product, never
  // calculated. Its ASSERT leaves only the lambda.
  auto confere = [&](const std::vector<Preco>& precos) {
    Resposta r = Serve("POST", "/api/bicos/list", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    for (const auto& p : precos) {
      SCOPED_TRACE(p.id);
      json b = Item(r, "bicoList", p.id);
      EXPECT_EQ(b["preco"], p.preco);
      EXPECT_EQ(b["precoAvista"], p.avista);
      EXPECT_EQ(b["precoAprazo"], p.aprazo);
    }
  };
  // b1 takes 6.19 since its table is "aprazo" and the term price is not zero; b4 writes it in
  // capitals and pays 5.89. b3 shows 0 as term price, not the stored 3.5, because a product that
  // is found overwrites both prices. b5 and b6 find no product and keep 3, 3 and 3.5.
  confere({{"b1", 6.19, 5.89, 6.19},
           {"b2", 5.89, 5.89, 6.19},
           {"b3", 4.5, 4.5, 0},
           {"b4", 5.89, 5.89, 6.19},
           {"b5", 3, 3, 3.5},
           {"b6", 3, 3, 3.5}});
  // A new price of the product shows without the nozzle being sent again.
  Put("produto",
      {{"id", "g1"}, {"nome", "GASOLINA"}, {"valorUnitario", 5.99}, {"precoVendaAprazo", 6.29}});
  // The nozzles were not stored again, so the new values prove that the price is set at each read.
  confere({{"b1", 6.29, 5.99, 6.29}, {"b2", 5.99, 5.99, 6.29}});

  struct Lista {
    const char* body;
    V ids;
  };
  // In the second case the ids win: the filter on numero 1 would give b1, yet b2 and b5 come back
  // and the unknown "zz" is passed over. In the third, a search text that matches nothing does not
  // narrow the list.
  for (
      const auto& l : std::vector<Lista>{
          {"{}", {"b1", "b2", "b3", "b4", "b5", "b6"}},
          {R"({"ids":["b5","b2","zz"],"filter":{"conditions":[{"fieldName":"numero","value":"1"}]}})",
           {"b2", "b5"}},
          {R"({"filter":{"main":"nada disso"}})", {"b1", "b2", "b3", "b4", "b5", "b6"}},
          {R"({"filter":{"conditions":[{"fieldName":"produtoId","value":"g1"}]}})",
           {"b1", "b2", "b4"}},
      }) {
    SCOPED_TRACE(l.body);
    V ids = Ids("/api/bicos/list", l.body, "bicoList");
    // The order of the answer is not under test, so both sides are compared sorted.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, l.ids);
  }
}

// The registries the cloud keeps are read here and nowhere changed; the
// attendants reach no screen with their PIN or card secrets.
TEST_F(RegistrosLocaisTest, NozzlesAndAttendantsAreReadOnly) {
  Put("bico", {{"id", "b1"}, {"numero", 1}});
  // Stores the clear PIN and card as well as their hashes, so that the checks below cover the
  // removal of all four.
  Put("frentista", {{"id", "f1"},
                    {"pessoaId", "p1"},
                    {"pessoaNome", "JOAO"},
                    {"ativo", true},
                    {"pin", "1234"},
                    {"cartao", "CARTAO-9"},
                    {"pinHash", "hash-do-pin"},
                    {"cartaoHash", "hash-do-cartao"},
                    {"temPin", true},
                    {"temCartao", true},
                    {"identificadorAutomacao", "AB12"}});
  Resposta lista = Serve("POST", "/api/posto/frentistas/list", "{}");
  ASSERT_EQ(lista.status, 200) << lista.body;
  json f = Item(lista, "frentistaList", "f1");
  EXPECT_EQ(f["pessoaId"], "p1");
  EXPECT_EQ(f["temPin"], true);
  EXPECT_EQ(f["temCartao"], true);
  EXPECT_EQ(f["identificadorAutomacao"], "AB12");
  // Accepts a key that is absent as well as an empty text.
  for (const char* segredo : {"pin", "cartao", "pinHash", "cartaoHash"})
    EXPECT_EQ(f.value(segredo, std::string()), "") << segredo;
  // Also for the terminal's own services.
  ::frentista::ListRequest req;
  // The in-process call goes through the same kind of output rule as the gateway, so a service of
  // the terminal cannot compare a PIN with what it reads here.
  auto interno = consultas_->clientes().Frentista->List(ctx_, req);
  ASSERT_TRUE(interno.ok()) << interno.status();
  const auto& lidos = static_cast<const ::frentista::ListResponse&>(**interno).frentista_list();
  ASSERT_EQ(lidos.size(), 1);
  EXPECT_TRUE(lidos[0].pin_hash().empty() && lidos[0].cartao_hash().empty());

  // The refusals do not depend on the request: the identification answers alike with a credential
  // and with no body. The last case is cut-off JSON, rejected with code 3 although List itself is
  // allowed.
  Confere({
      {"POST", "/api/bicos/create", R"({"bico":{"id":"b9","numero":9}})", 500, 13,
       kCadastroDaNuvem},
      {"PUT", "/api/bicos/update", R"({"id":"b1","bico":{"numero":7}})", 500, 13, kCadastroDaNuvem},
      {"DELETE", "/api/bicos/b1?hard=true", "", 500, 13, kCadastroDaNuvem},
      {"GET", "/api/bicos/b1", "", 500, 13, kCadastroDaNuvem},
      {"POST", "/api/posto/frentistas/create", R"({"frentista":{"pin":"9"}})", 500, 13,
       kCadastroDaNuvem},
      {"GET", "/api/posto/frentistas/f1", "", 500, 13, kCadastroDaNuvem},
      {"POST", "/api/posto/frentistas/identifica", R"({"credencial":"1234"})", 400, 9,
       kIdentificacaoNaBomba},
      {"POST", "/api/posto/frentistas/identifica", "", 400, 9, kIdentificacaoNaBomba},
      {"POST", "/api/bicos/list", "{", 400, 3, ""},
  });
  // Neither the refused creation of b9 nor the refused deletion of b1 left a trace.
  EXPECT_EQ(Ids("/api/bicos/list", "{}", "bicoList"), V{"b1"}) << "nothing stored";
  Resposta b1 = Serve("POST", "/api/bicos/list", "{}");
  // Still 1, not the 7 sent in the refused update.
  EXPECT_EQ(b1.body["bicoList"][0]["numero"], 1);

  // Nozzles and attendants on the gateway only; tanks and vehicles unbound.
  EXPECT_NE(table_.Find("/bico.BicoService/List"), nullptr);
  // A gateway-only method is in the table, as Find shows, but the lookup for gRPC calls does not
  // return it.
  EXPECT_EQ(table_.FindRpc("/bico.BicoService/List"), nullptr);
  EXPECT_EQ(table_.FindRpc("/frentista.FrentistaService/Identifica"), nullptr);
  // The tanks have a registry and the vehicles a client, but neither may appear as a route.
  for (const auto& r : mux_.Routes()) {
    EXPECT_EQ(r.pattern.find("/api/posto/tanques"), std::string::npos) << r.pattern;
    EXPECT_EQ(r.pattern.find("/api/posto/veiculos"), std::string::npos) << r.pattern;
  }
  EXPECT_EQ(VeiculoLocal().List(ctx_, ::veiculo::ListRequest()).status(),
            absl::FailedPreconditionError(kSemVeiculos));
}

// Tanks are read through the client the forecourt uses, since they have no route: first the whole
// list, then a single one by id.
TEST_F(RegistrosLocaisTest, TanksReadInProcess) {
  // The product's key is in snake case here, unlike the camel case of the other documents, and is
  // still read, as the check on produto_id shows.
  Put("tanque", {{"id", "t1"}, {"numero", 1}, {"capacidade", 15000}, {"produto_id", "g1"}});
  // The additional "novo" key must not keep this tank out of the list.
  Put("tanque", {{"id", "t2"}, {"numero", 2}, {"novo", "x"}});
  auto& tanques = *consultas_->clientes().Tanque;
  ::tanque::ListRequest todos;
  todos.mutable_filter()->set_limit(200);
  auto r = tanques.List(ctx_, todos);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(static_cast<const ::tanque::ListResponse&>(**r).tanque_list_size(), 2);
  ::tanque::ListRequest um;
  um.add_ids("t1");
  r = tanques.List(ctx_, um);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto& lista = static_cast<const ::tanque::ListResponse&>(**r).tanque_list();
  ASSERT_EQ(lista.size(), 1);
  EXPECT_EQ(lista[0].produto_id(), "g1");
  EXPECT_EQ(lista[0].capacidade(), 15000);
}

// Whole seconds in UTC: the fraction is cut off, so the text is never later than the time given.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime(absl::RFC3339_sec, t, absl::UTCTimeZone());
}

// A batch's status worked out when it is listed, then filtered on; serial
// numbers filtered as asked.
TEST_F(RegistrosLocaisTest, BatchesAndSerials) {
  const absl::Time agora = absl::Now();
  // Empty and also two days past its date: depletion comes before expiry, so DEPLETED is expected.
  Put("lote", {{"id", "l1"},
               {"productId", "pA"},
               {"quantity", "0"},
               {"expirationDate", Rfc3339(agora - absl::Hours(48))},
               {"status", "BATCH_STATUS_ACTIVE"}});
  // The same date as l1 but with stock left, so it counts as EXPIRED although ACTIVE is stored.
  Put("lote", {{"id", "l2"},
               {"productId", "pA"},
               {"quantity", "5"},
               {"expirationDate", Rfc3339(agora - absl::Hours(48))},
               {"status", "BATCH_STATUS_ACTIVE"}});
  // The date is the present moment cut to the second, already reached when the list is read.
  // ACTIVE is expected all the same: the batch does not expire at that very instant.
  Put("lote", {{"id", "l3"},
               {"productId", "pB"},
               {"stockId", "e1"},
               {"quantity", "5"},
               {"expirationDate", Rfc3339(agora)},
               {"status", "BATCH_STATUS_ACTIVE"}});
  // With stock and no expiry date, the stored BLOCKED has to survive the calculation.
  Put("lote",
      {{"id", "l4"}, {"productId", "pB"}, {"quantity", "2"}, {"status", "BATCH_STATUS_BLOCKED"}});

  Resposta todos = Serve("POST", "/api/batch-control/list", "{}");
  ASSERT_EQ(todos.status, 200) << todos.body;
  struct Status {
    const char* id;
    const char* status;
  };
  // For l1 and l2 the expected status differs from the stored one, which proves that it is worked
  // out during the read.
  for (const auto& s : std::vector<Status>{{"l1", "BATCH_STATUS_DEPLETED"},
                                           {"l2", "BATCH_STATUS_EXPIRED"},
                                           {"l3", "BATCH_STATUS_ACTIVE"},
                                           {"l4", "BATCH_STATUS_BLOCKED"}})
    EXPECT_EQ(Item(todos, "batchList", s.id)["status"], s.status) << s.id;

  Put("serial", {{"id", "s1"},
                 {"productId", "pA"},
                 {"serialNumber", "SN1"},
                 {"status", "SERIAL_STATUS_AVAILABLE"}});
  // The only serial number with a stock, which lets the stockIds case single it out.
  Put("serial", {{"id", "s2"},
                 {"productId", "pA"},
                 {"stockId", "e1"},
                 {"serialNumber", "SN2"},
                 {"status", "SERIAL_STATUS_SOLD"}});
  Put("serial", {{"id", "s3"},
                 {"productId", "pB"},
                 {"serialNumber", "SN3"},
                 {"status", "SERIAL_STATUS_AVAILABLE"}});

  // One list call: the route, the key of the list in the answer, the request, and the ids expected
  // in sorted order.
  struct Lista {
    const char* target;
    const char* list;
    const char* body;
    V ids;
  };
  const char* lotes = "/api/batch-control/list";
  const char* seriais = "/api/serial-control/list";
  // Batches and serial numbers treat status differently. For batches, statuses is applied after
  // the read to the calculated value, and a status condition inside the filter is dropped: asking
  // for BLOCKED that way returns all four. For serial numbers the stored status counts, so the
  // same kind of condition finds s2. Separate lists in a request narrow each other: stock e1 with
  // ids l3 and l4 leaves l3.
  for (const auto& l : std::vector<Lista>{
           {lotes, "batchList", R"({"statuses":["BATCH_STATUS_ACTIVE"]})", {"l3"}},
           {lotes,
            "batchList",
            R"({"statuses":["BATCH_STATUS_EXPIRED","BATCH_STATUS_DEPLETED"]})",
            {"l1", "l2"}},
           {lotes,
            "batchList",
            R"({"filter":{"conditions":[{"fieldName":"status","value":"BATCH_STATUS_BLOCKED"}],
                "orConditions":[{"fieldName":"status","value":"BATCH_STATUS_BLOCKED"}]}})",
            {"l1", "l2", "l3", "l4"}},
           {lotes, "batchList", R"({"productIds":["pB"]})", {"l3", "l4"}},
           {lotes, "batchList", R"({"stockIds":["e1"],"ids":["l3","l4"]})", {"l3"}},
           {lotes, "batchList", R"({"ids":["l2"],"statuses":["BATCH_STATUS_EXPIRED"]})", {"l2"}},
           {seriais, "serialList", "{}", {"s1", "s2", "s3"}},
           {seriais, "serialList", R"({"statuses":["SERIAL_STATUS_AVAILABLE"]})", {"s1", "s3"}},
           {seriais,
            "serialList",
            R"({"filter":{"conditions":[{"fieldName":"status","value":"SERIAL_STATUS_SOLD"}]}})",
            {"s2"}},
           {seriais, "serialList", R"({"serialNumber":"SN3"})", {"s3"}},
           {seriais, "serialList", R"({"productIds":["pA"],"stockIds":["e1"]})", {"s2"}},
           {seriais, "serialList", R"({"ids":["s1","s3"],"productIds":["pB"]})", {"s3"}},
       }) {
    SCOPED_TRACE(std::string(l.target) + " " + l.body);
    V ids = Ids(l.target, l.body, l.list);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, l.ids);
  }
}

// Fuellings, commands and readings answer their reads from the document
// table; their other operations are their services' own.
TEST_F(RegistrosLocaisTest, ForecourtRecordsAnswerReadsOnly) {
  for (const char* rota :
       {"/api/posto/abastecimentos/list", "/api/posto/comandos/list", "/api/posto/medicoes/list"}) {
    SCOPED_TRACE(rota);
    Resposta r = Serve("POST", rota, "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string rotulo = rota;
    // Each route names its list differently; the key is chosen from a part of the route.
    const char* lista = rotulo.find("abastec") != std::string::npos    ? "abastecimentoList"
                        : rotulo.find("comandos") != std::string::npos ? "comandoList"
                                                                       : "medicaoList";
    // Compares the whole body: with nothing stored, the empty list and the empty page token are
    // still written, and no other key appears.
    EXPECT_EQ(r.body, json({{lista, json::array()}, {"nextPageToken", ""}}));
  }
  // A second store over the same database and collection writes the fuelling directly, past the
  // service, which lets the test choose its state freely.
  dao::sqlitejson::SQLDatabase store(db_, kColecaoAbastecimentos,
                                     ::abastecimento::Abastecimento::default_instance());
  ::abastecimento::Abastecimento a;
  a.set_id("ab1");
  // Sold, therefore not pending: the refused reservation further down depends on this.
  a.set_situacao(::abastecimento::SITUACAO_VENDIDO);
  a.set_volume(20.5);
  ASSERT_TRUE(store.Create(ctx_, a).ok());
  Resposta lido = Serve("GET", "/api/posto/abastecimentos/ab1", "");
  ASSERT_EQ(lido.status, 200) << lido.body;
  EXPECT_EQ(lido.body["abastecimento"]["situacao"], "SITUACAO_VENDIDO");
  // 20.5 has an exact binary form, so it survives storage and JSON unchanged.
  EXPECT_EQ(lido.body["abastecimento"]["volume"], 20.5);
  EXPECT_EQ(Ids("/api/posto/abastecimentos/list", "{}", "abastecimentoList"), V{"ab1"});

  // Unknown ids give 404 with code 5. The calls kept for the paired automation agent give 403,
  // since these requests carry no pairing. The reservation of ab1 fails because of its stored
  // state, and the reading is refused by validation for lacking a tank.
  Confere({
      {"GET", "/api/posto/abastecimentos/x", "", 404, 5, "Registro não encontrado"},
      {"GET", "/api/posto/comandos/x", "", 404, 5, "Registro não encontrado"},
      {"GET", "/api/posto/medicoes/x", "", 404, 5, "Registro não encontrado"},
      {"POST", "/api/posto/abastecimentos/list", "{\"ids\":", 400, 3, ""},
      {"POST", "/api/posto/abastecimentos/recebe", "{}", 403, 7,
       "Esta operação é exclusiva do agente de automação pareado"},
      {"POST", "/api/posto/abastecimentos/ab1/reserva", "{}", 400, 9,
       "Abastecimento não está pendente"},
      {"POST", "/api/posto/medicoes/create", R"({"medicao":{"volume":1}})", 400, 3,
       R"({"Identification":"","Validations":[{"Code":"isRequired","Message":"Tanque é obrigatório"}]})"},
      {"DELETE", "/api/posto/medicoes/m1", "", 404, 5, "Registro não encontrado (id m1)"},
      {"POST", "/api/posto/medicoes/recebe", "{}", 403, 7,
       "Esta operação é exclusiva do agente de automação pareado"},
      {"POST", "/api/posto/comandos/envia", "{}", 400, 3, "informe o comando"},
      {"POST", "/api/posto/pista/estado", "{}", 403, 7,
       "Esta operação é exclusiva do agente de automação pareado"},
  });
  // Over gRPC too, except the registries' routes.
  for (const char* m :
       {"/abastecimento.AbastecimentoService/List", "/abastecimento.AbastecimentoService/Registra",
        "/medicao.MedicaoService/Get", "/comando.ComandoService/Repassa",
        "/pista.PistaService/Pareia"})
    EXPECT_NE(table_.FindRpc(m), nullptr) << m;

  // In this order: state, fuellings, readings, nozzles, attendants, commands.
  const V da_pista = {"pista.PistaService",         "abastecimento.AbastecimentoService",
                      "medicao.MedicaoService",     "bico.BicoService",
                      "frentista.FrentistaService", "comando.ComandoService"};
  // The services in the order their routes appear, with neighbouring routes of the same service
  // counted once.
  V ordem;
  for (const auto& r : mux_.Routes()) {
    // Takes the service out of the method's path: in "/bico.BicoService/List" the last slash is at
    // 17, so 16 characters from position 1 give "bico.BicoService".
    std::string svc = r.rpc.substr(1, r.rpc.rfind('/') - 1);
    // Routes of the other registries share this mux and are passed over.
    if (std::find(da_pista.begin(), da_pista.end(), svc) == da_pista.end()) continue;
    // A service whose routes were split by another would be added twice and break the comparison,
    // so this also checks that each one's routes stay together.
    if (ordem.empty() || ordem.back() != svc) ordem.push_back(svc);
  }
  EXPECT_EQ(ordem, da_pista);
}

// Marks a context as a call from outside to the given method. The same operation with the plain
// ctx_ counts as internal, and the tests below rely on the two being treated differently.
Context ChamadaDeFora(const Context& ctx, std::string_view metodo) {
  return ctx.WithValue(std::string(api::kExternalCallKey), true)
      .WithValue(std::string(api::kMethodKey), std::string(metodo));
}

// Readings in the full form (events; the outside Create of a stored id and
// the outside hard delete refused); fuellings and commands in the light one.
TEST_F(RegistrosLocaisTest, ReadingsInTheFullFormFuellingsAndCommandsInTheLight) {
  // Guards the list of events, since the bus may run its handlers on another thread.
  std::mutex mu;
  std::vector<std::string> eventos;
  for (const char* e :
       {"EVENT_MEDICAO_CREATE", "EVENT_COMANDO_CREATE", "EVENT_ABASTECIMENTO_CREATE"}) {
    // Copied into the handler, which runs after this turn of the loop has ended.
    std::string nome = e;
    ASSERT_TRUE(bus_->Subscribe({nome}, "registros_locais_test", true,
                                [nome, &mu, &eventos](const Context&, const eventbus::Message&) {
                                  std::lock_guard l(mu);
                                  eventos.push_back(nome);
                                  return absl::OkStatus();
                                })
                    .ok());
  }
  // The reading below refers to this tank, which has to be among the synced ones.
  Put("tanque", {{"id", "t1"}, {"numero", 1}, {"capacidade", 15000}});
  ::medicao::CreateRequest leitura;
  leitura.mutable_medicao()->set_id("m1");
  leitura.mutable_medicao()->set_tanque_id("t1");
  leitura.mutable_medicao()->set_volume(100);
  // The internal creation succeeds and publishes the one event expected at the end.
  ASSERT_TRUE(pista_->medicoes()->Create(ctx_, leitura).ok());
  // The same reading with the same id, now as an outside call: it must be refused, not written
  // over the first.
  auto de_novo =
      pista_->medicoes()->Create(ChamadaDeFora(ctx_, "/medicao.MedicaoService/Create"), leitura);
  EXPECT_EQ(
      de_novo.status(),
      absl::AlreadyExistsError(
          "já existe um registro com o id informado: para mudar o registro, use a alteração"));
  ::medicao::DeleteRequest apaga;
  apaga.set_id("m1");
  apaga.set_hard(true);
  // Only the code is compared. The reading exists, so the refusal concerns the outside hard
  // deletion and not a missing record.
  EXPECT_EQ(pista_->medicoes()
                ->Delete(ChamadaDeFora(ctx_, "/medicao.MedicaoService/Delete"), apaga)
                .status()
                .code(),
            absl::StatusCode::kFailedPrecondition);

  ::comando::CreateComandoRequest comando;
  comando.mutable_comando()->set_id("c1");
  ASSERT_TRUE(pista_->comandos()->Create(ctx_, comando).ok());
  // A repeated command is refused as well, but with the light form's shorter text instead of the
  // one that points to the update.
  EXPECT_EQ(pista_->comandos()
                ->Create(ChamadaDeFora(ctx_, "/comando.ComandoService/Create"), comando)
                .status(),
            absl::AlreadyExistsError("registro já cadastrado"));
  ::abastecimento::CreateAbastecimentoRequest abastecimento;
  // Created without an id, with its origin, brand, nozzle number, volume and time filled in.
  abastecimento.mutable_abastecimento()->set_origem_id("o1");
  abastecimento.mutable_abastecimento()->set_marca("AUTO");
  abastecimento.mutable_abastecimento()->set_num_bico(1);
  abastecimento.mutable_abastecimento()->set_volume(10);
  abastecimento.mutable_abastecimento()->mutable_data_hora()->set_seconds(1'800'000'000);
  auto criado = pista_->abastecimentos()->Create(ctx_, abastecimento);
  ASSERT_TRUE(criado.ok()) << criado.status();
  // Waits for the deliveries before taking the mutex: with the lock held, a handler would block on
  // it and the bus would never become idle.
  bus_->WaitIdle();
  std::lock_guard l(mu);
  // A single event in total: the refused second creation and the refused deletion published no
  // creation, and neither the command nor the fuelling published theirs, though both were stored.
  EXPECT_EQ(eventos, V{"EVENT_MEDICAO_CREATE"});
}

}  // namespace
}  // namespace dv::pdv
