// Tables and consumption cards on the real program: opening and its
// refusals over the HTTP routes, status and lookups, release, re-occupation
// and transfer, what a table screen receives on its WebSocket, and the loop
// that releases tables forgotten open.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "tests/e2e/terminal_vendas.h"
#include "tests/support/websocket.h"

namespace dv::testing {
namespace {

using namespace std::chrono_literals;
using pdv::testing::JsonOf;
using pdv::testing::Reply;

// Drives the running program as a cash register and a table screen would, and compares what it
// answers, stores and publishes. A test first calls Sobe, which starts the terminal and logs in
// Ana and Bia, and then checks HasFatalFailure, since a failed ASSERT in a helper leaves only that
// helper. Abre, Le and Tela send their requests through Chama with Ana's session, while Bia's go
// straight to the terminal. Proxima takes messages off the screen's socket one at a time, so a
// test must read them in the order its actions cause them.
class MesasNoCaixa : public ::testing::Test {
 protected:
  // The terminal with the company's table settings.
  void Sobe(json mesas, std::map<std::string, std::string> env = {}, std::string prefixo = "P") {
    t_ = std::make_unique<Terminal>(json{{"consumptionControl", std::move(mesas)}},
                                    std::move(prefixo));
    t_->Prepara();
    // Prepara reports trouble through the test's failure flag; without this check the program
    // would be started on a terminal that was not prepared.
    if (HasFatalFailure()) return;
    pdv_ = t_->Inicia("saida.log", env);
    ana_ = t_->Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(ana_.empty()) << pdv_->Output();
    bia_ = t_->Entra(*pdv_, "bia@loja.com");
    ASSERT_FALSE(bia_.empty()) << pdv_->Output();
    // An empty prefix stands for a terminal that has not synced its organization, as in the last
    // test, so there is no synced configuration to wait for.
    if (!t_->prefixo().empty()) {
      ASSERT_TRUE(t_->ConfiguracaoSincronizada(ana_)) << pdv_->Output();
    }
  }
  void TearDown() override {
    // TearDown also runs when Sobe stopped early, and then there may be no process to signal.
    if (pdv_) {
      pdv_->Signal(SIGTERM);
      (void)pdv_->Wait(20s);
    }
  }
  Reply Chama(const std::string& metodo, const std::string& alvo, const json& corpo = nullptr) {
    // Only a null json sends an empty body; json::object() is not null and goes out as "{}".
    return t_->Chama(ana_, metodo, alvo, corpo.is_null() ? "" : corpo.dump());
  }
  // Opens a table; the stored document.
  json Abre(json controle) {
    Reply r = Chama("POST", "/api/mesas", {{"pedido", {{"consumptionControl", controle}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    // A refused opening is recorded without stopping the test, and the caller gets a null json,
    // which the last check of the transfer test relies on.
    return r.status == 200 ? JsonOf(r)["pedido"] : json();
  }
  json Le(const std::string& id) {
    Reply r = Chama("GET", "/api/mesas/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? JsonOf(r)["pedido"] : json();
  }
  // A screen following the company's tables.
  std::unique_ptr<TelaWebSocket> Tela(
      const std::string& alvo = "/api/realtime/connect?topic=mesas") {
    Reply c = Chama("GET", alvo);
    EXPECT_EQ(c.status, 200) << c.body;
    // The channel must be the one of the operator's own company: the transfer test adds org=outra
    // to the query and still expects org1 here.
    EXPECT_EQ(JsonOf(c)["channels"], json::parse(R"({"mesas-update-org1":"mesas"})"));
    auto tela = TelaWebSocket::Abre(t_->http(), "/api/realtime/ws", 20s);
    EXPECT_TRUE(tela.ok()) << tela.status();
    if (!tela.ok()) return nullptr;
    // The token from the connect reply goes out as the first frame, and the empty connect answer
    // must be read here, or Proxima would take it for a table message.
    EXPECT_TRUE((*tela)->Envia(json{{"token", JsonOf(c)["token"]}}.dump()).ok());
    EXPECT_EQ((*tela)->Le().texto, R"({"connect":{}})");
    return *std::move(tela);
  }
  // The next table message, its data as sent (keep-alives skipped).
  static std::string Proxima(TelaWebSocket& tela) {
    // Returns "" when no message comes and "?" plus the text for anything unparsable or from
    // another channel. Neither is valid JSON, so a caller that parses the result fails instead of
    // going on with a wrong message.
    for (;;) {
      auto l = tela.Le();
      if (!l.mensagem) return "";
      if (l.texto == "{}") continue;
      auto j = json::parse(l.texto, nullptr, false);
      if (j.is_discarded() || j["channel"] != "mesas-update-org1") return "?" + l.texto;
      const std::string prefixo = R"({"channel":"mesas-update-org1","pub":{"data":)";
      // Cuts the data out of the raw text instead of dumping the parsed object, so a test can
      // compare the exact field order. The 2 drops the closing braces of "pub" and of the message:
      // an envelope around {"a":1} yields {"a":1}.
      return l.texto.substr(prefixo.size(), l.texto.size() - prefixo.size() - 2);
    }
  }

  // Members are destroyed in reverse order, so the process goes before the terminal that started
  // it.
  std::unique_ptr<Terminal> t_;
  std::unique_ptr<Process> pdv_;
  std::string ana_, bia_;
};

TEST_F(MesasNoCaixa, OpeningStatusAndLookups) {
  Sobe(json::object());
  if (HasFatalFailure()) return;
  json cinco = Abre({{"number", 5}});
  const auto& c = cinco["consumptionControl"];
  // The request gave only a number; the status, the single guest, the label and the opening time
  // were filled in by the program.
  EXPECT_EQ(c["status"], "CONSUMPTION_STATUS_OCCUPIED");
  EXPECT_EQ(c["guestsCount"], 1);
  EXPECT_EQ(c["displayName"], "Mesa 5");
  EXPECT_FALSE(c.value("openedAt", json()).is_null());
  ASSERT_EQ(cinco["events"].size(), 1u);
  EXPECT_EQ(cinco["events"][0]["type"], "PEDIDO_EVENT_TYPE_CREATED");
  EXPECT_EQ(cinco["events"][0]["description"], "Pedido criado para Mesa 5");
  EXPECT_EQ(cinco["events"][0]["id"].get<std::string>().size(), 36u);

  Reply lista = Chama("POST", "/api/mesas/list", json::object());
  ASSERT_EQ(lista.status, 200);
  // Counted before the refused openings and compared after them, to show that a refusal stores
  // nothing.
  const size_t guardadas = JsonOf(lista)["pedidoList"].size();
  Reply denovo =
      Chama("POST", "/api/mesas", {{"pedido", {{"consumptionControl", {{"number", 5}}}}}});
  EXPECT_EQ(denovo.status, 400);
  EXPECT_EQ(JsonOf(denovo)["code"], 3);
  // The two spaces after "setor" are expected: the table was opened without a sector, so an empty
  // name stands between them.
  EXPECT_EQ(JsonOf(denovo)["message"],
            absl::StrCat("Mesa/cartao 5 do setor  ja possui pedido aberto #",
                         cinco["numero"].get<int>()));
  Reply zero = Chama("POST", "/api/mesas", {{"pedido", {{"consumptionControl", {{"number", 0}}}}}});
  EXPECT_EQ(zero.status, 400);
  EXPECT_NE(zero.body.find("Numero da mesa/cartao deve ser maior que zero"), std::string::npos)
      << zero.body;
  EXPECT_EQ(JsonOf(Chama("POST", "/api/mesas/list", json::object()))["pedidoList"].size(),
            guardadas);

  // Tables are the whole floor's: a table Bia holds is taken for Ana too,
  // though the counter's own lists show Ana only her sales.
  Reply daBia = t_->Chama(bia_, "POST", "/api/mesas",
                          json{{"pedido", {{"consumptionControl", {{"number", 50}}}}}}.dump());
  ASSERT_EQ(daBia.status, 200) << daBia.body;
  EXPECT_EQ(
      Chama("POST", "/api/mesas", {{"pedido", {{"consumptionControl", {{"number", 50}}}}}}).status,
      400);

  // Eight waiters open the same table at once: one sale.
  std::atomic<int> abertas{0};
  std::vector<std::thread> garcons;
  for (int i = 0; i < 8; ++i) {
    garcons.emplace_back([&] {
      // The threads only count successes, through an atomic; the total is read after every join,
      // so no opening is still under way.
      Reply r = Chama("POST", "/api/mesas",
                      {{"pedido", {{"consumptionControl", {{"number", 30}, {"sector", "bar"}}}}}});
      if (r.status == 200) ++abertas;
    });
  }
  for (auto& g : garcons) g.join();
  EXPECT_EQ(abertas.load(), 1);

  struct Rotulo {
    json controle;
    std::string esperado;
  };
  // The type picks "Cartao" or "Mesa", and the sector name is appended unless it is exactly
  // "Principal": lower-case "principal" stays in the label. Table 7 can be opened twice here
  // because the sectors differ.
  for (const auto& r : std::vector<Rotulo>{
           {{{"number", 12}, {"type", "consumption_card"}, {"sectorName", "Principal"}},
            "Cartao 12"},
           {{{"number", 7}, {"sector", "v"}, {"sectorName", "Varanda"}}, "Mesa 7 - Varanda"},
           {{{"number", 7}, {"sector", "p"}, {"sectorName", "principal"}}, "Mesa 7 - principal"}}) {
    EXPECT_EQ(Abre(r.controle)["consumptionControl"]["displayName"], r.esperado);
  }

  // Three open in S1, one CLOSING and one RESERVED.
  std::vector<json> s1;
  for (int n : {1, 2, 3}) s1.push_back(Abre({{"number", n}, {"sector", "S1"}}));
  // The first number is an index into s1, not a table number: 1 changes table 2 and 2 changes
  // table 3, while table 1 stays occupied.
  for (auto [i, status] : std::vector<std::pair<int, std::string>>{
           {1, "CONSUMPTION_STATUS_CLOSING"}, {2, "CONSUMPTION_STATUS_RESERVED"}}) {
    // The whole stored document is sent back with one field changed, as the update takes a full
    // "pedido".
    json doc = s1[i];
    doc["consumptionControl"]["status"] = status;
    Reply up = Chama("PUT", "/api/mesas/" + doc["id"].get<std::string>(), {{"pedido", doc}});
    ASSERT_EQ(up.status, 200) << up.body;
  }
  Reply st = Chama("GET", "/api/mesas/status?sector=S1");
  ASSERT_EQ(st.status, 200) << st.body;
  json status = JsonOf(st);
  EXPECT_EQ(status["orders"].size(), 3u);
  // The counts add up to 20 (17 + 1 + 1 + 1), so closing and reserved tables are not counted as
  // free.
  EXPECT_EQ(status["totalFree"], 17);
  EXPECT_EQ(status["totalOccupied"], 1);
  EXPECT_EQ(status["totalReserved"], 1);
  EXPECT_EQ(status["totalClosing"], 1);
  EXPECT_EQ(status.value("totalBlocked", 0), 0);
  EXPECT_EQ(Chama("GET", "/api/mesas").status, 405);
  // The number in the path may carry a base prefix: 0x01 is read as 1 and finds the first table of
  // S1.
  Reply numero = Chama("GET", "/api/mesas/S1/0x01");
  ASSERT_EQ(numero.status, 200) << numero.body;
  EXPECT_EQ(JsonOf(numero)["order"]["id"], s1[0]["id"]);
  // A leading zero means octal, where 8 is not a digit, so "08" is refused instead of being read
  // as 8.
  Reply oito = Chama("GET", "/api/mesas/S1/08");
  EXPECT_EQ(oito.status, 400);
  EXPECT_EQ(JsonOf(oito)["message"],
            "type mismatch, parameter: number, error: parsing \"08\": invalid syntax");

  // A card's tag finds its sale after the release, while it is pending.
  json cartao = Abre({{"number", 40}, {"type", "consumption_card"}, {"nfcUid", "04A1B2"}});
  ASSERT_EQ(Chama("POST", "/api/mesas/release", {{"orderId", cartao["id"]}}).status, 200);
  Reply nfc = Chama("GET", "/api/mesas/nfc/04A1B2");
  ASSERT_EQ(nfc.status, 200) << nfc.body;
  EXPECT_EQ(JsonOf(nfc)["hasOpenOrder"], true);
  EXPECT_EQ(JsonOf(nfc)["order"]["id"], cartao["id"]);
  // Looked up by number, the released card shows no open order, unlike the lookup by tag just
  // above; a missing field counts as false.
  EXPECT_EQ(JsonOf(Chama("GET", "/api/mesas/principal/40")).value("hasOpenOrder", false), false);

  // Outside deletes go to the trash only; an outside create never takes a
  // stored document's id.
  const std::string id = cinco["id"];
  Reply hard = Chama("DELETE", "/api/mesas/" + id + "?hard=true");
  EXPECT_EQ(hard.status, 400);
  EXPECT_EQ(JsonOf(hard)["code"], 9);
  Reply mesmoId = Chama("POST", "/api/mesas",
                        {{"pedido", {{"id", id}, {"consumptionControl", {{"number", 41}}}}}});
  // Either outcome is accepted, a new id or a conflict; what matters is that the stored sale is
  // not replaced, which the final read confirms by finding number 5 and not 41.
  if (mesmoId.status == 200) {
    EXPECT_NE(JsonOf(mesmoId)["pedido"]["id"], id);
  } else {
    EXPECT_EQ(mesmoId.status, 409) << mesmoId.body;
    EXPECT_EQ(JsonOf(mesmoId)["code"], 6);
  }
  EXPECT_EQ(Le(id)["consumptionControl"]["number"], 5);
}

TEST_F(MesasNoCaixa, ReleaseReoccupationTransferAndTheScreens) {
  Sobe(json::object());
  if (HasFatalFailure()) return;
  // The screen connects before the table is opened, so that the "create" message is the first one
  // it gets.
  auto tela = Tela("/api/realtime/connect?topic=mesas&org=outra");
  ASSERT_TRUE(tela);
  json cinco = Abre({{"number", 5}, {"sector", "salao"}});
  const std::string id = cinco["id"];
  EXPECT_EQ(json::parse(Proxima(*tela))["eventType"], "create");

  Reply rel = Chama("POST", "/api/mesas/release", {{"orderId", id}});
  ASSERT_EQ(rel.status, 200) << rel.body;
  EXPECT_EQ(
      JsonOf(rel),
      json::parse(R"({"success":true,"message":"Mesa liberada. O pedido continua pendente."})"));
  const std::string livre = Proxima(*tela);
  auto p = json::parse(livre, nullptr, false);
  ASSERT_FALSE(p.is_discarded()) << livre;
  const int64_t agora = absl::ToUnixSeconds(absl::Now());
  EXPECT_NEAR(p["timestamp"].get<int64_t>(), agora, 60);
  // The time cannot be known beforehand, so it is checked to within 60 seconds and then put into
  // the expected text, which lets the rest be compared character by character, field order
  // included.
  EXPECT_EQ(livre,
            absl::StrCat(R"({"eventType":"free","number":5,"sector":"salao",)",
                         R"("status":"CONSUMPTION_STATUS_FREE","orderId":"","orderNumber":0,)",
                         R"("orderTotal":0,"itemsCount":0,"timestamp":)",
                         p["timestamp"].get<int64_t>(), "}"));
  json liberado = Le(id);
  // A release frees the table but leaves the sale pending; that is why the same order can take the
  // table back below.
  EXPECT_EQ(liberado["situacao"], "PENDENTE");
  EXPECT_EQ(liberado["consumptionControl"]["status"], "CONSUMPTION_STATUS_FREE");
  ASSERT_EQ(liberado["events"].size(), 2u);
  EXPECT_EQ(liberado["events"][1]["description"], "Mesa 5 liberada manualmente (aberta há 0min)");
  // The details are JSON held in a string field, so they need a second parse.
  json detalhes = json::parse(liberado["events"][1]["details"].get<std::string>());
  EXPECT_EQ(detalhes["number"], 5);
  EXPECT_EQ(detalhes["sector"], "salao");
  EXPECT_EQ(detalhes["sectorName"], "");
  // Twenty characters is the length of YYYY-MM-DDTHH:MM:SSZ, a time in whole seconds.
  EXPECT_EQ(detalhes["openedAt"].get<std::string>().size(), 20u);

  // Re-occupation and its refusals.
  Reply volta = Chama("POST", "/api/mesas/reassign", {{"orderId", id}});
  ASSERT_EQ(volta.status, 200) << volta.body;
  EXPECT_EQ(JsonOf(volta)["message"], "Mesa 5 reocupada por este pedido.");
  EXPECT_EQ(json::parse(Proxima(*tela))["eventType"], "update");
  Reply ocupada = Chama("POST", "/api/mesas/reassign", {{"orderId", id}});
  EXPECT_EQ(ocupada.status, 400);
  EXPECT_EQ(JsonOf(ocupada)["code"], 9);
  EXPECT_EQ(JsonOf(ocupada)["message"], "Mesa 5 já está ocupada por este pedido");

  // Transfer: the event is stored with its details as JSON.
  Reply tr = Chama(
      "POST", "/api/mesas/transfer",
      {{"orderId", id}, {"toNumber", 8}, {"toSector", "salao"}, {"reason", "pediu \"janela\""}});
  ASSERT_EQ(tr.status, 200) << tr.body;
  EXPECT_EQ(JsonOf(tr)["message"], "Pedido transferido para mesa 8");
  json movido = Le(id);
  EXPECT_EQ(movido["consumptionControl"]["number"], 8);
  const json& ultimo = movido["events"].back();
  EXPECT_EQ(ultimo["type"], "PEDIDO_EVENT_TYPE_TABLE_TRANSFER");
  EXPECT_EQ(ultimo["description"], "Transferido de Mesa 5 para Mesa 8");
  EXPECT_EQ(json::parse(ultimo["details"].get<std::string>())["reason"], "pediu \"janela\"");
  std::vector<std::string> tipos;
  // The transfer publishes four messages. Their types are sorted because the test does not fix
  // their order, and all four must be read so that the next step starts on its own messages.
  for (int i = 0; i < 4; ++i) tipos.push_back(json::parse(Proxima(*tela))["eventType"]);
  std::sort(tipos.begin(), tipos.end());
  EXPECT_EQ(tipos, (std::vector<std::string>{"free", "transfer_to", "update", "update"}));

  // Closing and cancelling the sale.
  movido["consumptionControl"]["status"] = "CONSUMPTION_STATUS_CLOSING";
  // The document sent is the one read after the transfer, so the update keeps table 8.
  ASSERT_EQ(Chama("PUT", "/api/mesas/" + id, {{"pedido", movido}}).status, 200);
  // A braced list is evaluated from left to right, so these are two successive reads; sorting then
  // accepts either order.
  tipos = {json::parse(Proxima(*tela))["eventType"], json::parse(Proxima(*tela))["eventType"]};
  std::sort(tipos.begin(), tipos.end());
  EXPECT_EQ(tipos, (std::vector<std::string>{"closing", "update"}));
  // Bia cancels a sale that Ana opened: tables are not tied to the operator who opened them.
  Reply cancela = t_->Chama(bia_, "POST", "/api/mesas/cancel",
                            json{{"id", id}, {"reason", "cliente desistiu da mesa"}}.dump());
  ASSERT_EQ(cancela.status, 200) << cancela.body;
  EXPECT_EQ(json::parse(Proxima(*tela))["eventType"], "close");
  // The sale is no longer open: the table is free for another.
  EXPECT_FALSE(Abre({{"number", 8}, {"sector", "salao"}}).is_null());
}

TEST_F(MesasNoCaixa, ForgottenTablesAreReleasedAfterTheCompanysLimit) {
  Sobe({{"autoCloseTableHours", 2}}, {{"PDV_MESAS_INTERVALO", "1"}});
  if (HasFatalFailure()) return;
  // Opened 2 h 1 min and 1 h 59 min ago.
  auto abertaHa = [&](int numero, absl::Duration d) {
    json doc = Abre({{"number", numero}});
    // A table cannot be left open for hours in a test, so its opening time is moved back through
    // an ordinary update, written in UTC.
    doc["consumptionControl"]["openedAt"] =
        absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now() - d, absl::UTCTimeZone());
    Reply up = Chama("PUT", "/api/mesas/" + doc["id"].get<std::string>(), {{"pedido", doc}});
    EXPECT_EQ(up.status, 200) << up.body;
    return doc["id"].get<std::string>();
  };
  // The newer one first: the round that releases the older one sees both.
  const std::string nova = abertaHa(2, absl::Hours(1) + absl::Minutes(59));
  // The extra 20 seconds leave 40 before the age would read "2h 2min", more than the 30 second
  // wait below. The newer table has a minute left before it reaches the 2 hour limit.
  const std::string velha = abertaHa(1, absl::Hours(2) + absl::Minutes(1) + absl::Seconds(20));
  // Answers write every field: an unset one is null.
  auto liberada = [&](const std::string& id) {
    // Each poll goes through Le, so one reply other than 200 fails the test even if a later poll
    // succeeds.
    return !Le(id)["consumptionControl"].value("releasedAt", json()).is_null();
  };
  ASSERT_TRUE(Eventually([&] { return liberada(velha); }, 30s)) << pdv_->Output();
  json doc = Le(velha);
  EXPECT_EQ(doc["events"].back()["description"],
            "Mesa 1 liberada automaticamente (aberta há 2h 1min)");
  EXPECT_EQ(doc["situacao"], "PENDENTE");
  // Checked only after the older table's release, when a round has already had the newer one
  // before it and left it open.
  EXPECT_FALSE(liberada(nova));
}

TEST_F(MesasNoCaixa, AnUnsyncedTerminalPutsTheReleaseOff) {
  Sobe(json::object(), {{"PDV_MESAS_INTERVALO", "1"}}, "");
  if (HasFatalFailure()) return;
  // No table is opened here: the message must come from the release loop itself, which reports the
  // delay even with nothing to release.
  EXPECT_TRUE(pdv_->WaitForOutput(
      "liberação automática de mesas adiada: organização ainda não sincronizada", 30s))
      << pdv_->Output();
}

}  // namespace
}  // namespace dv::testing
