// The tables service over a real SQLite store and queue, with its clock in
// the test's hand: openings and their refusals, the table queries, updates,
// transfer, release, re-occupation, the automatic release and what the table
// screens receive.
#include "apps/vendas/mesas/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/eventbus/eventbus.h"
#include "apps/vendas/mesas/events.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "realtime/realtime.h"
#include "types/timestamp.h"

namespace dv::mesas {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::pedido::Pedido;

// The sequence the sales instance draws sale numbers from: 1, 2, 3 and so on, whatever key is
// asked for. The counter is atomic because a test opens tables from eight threads at once.
struct NumeracaoDasMesas : pedido::SequencialClient {
  std::atomic<int32_t> n{0};
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++n; }
};

// What the realtime feeds of the test's service published for company "1".
// The hook holds it: a delivery still running on the bus's thread when the
// test ends must not reach a destroyed object.
struct Recebidos {
  // Guards avisos, which is written from the bus's thread as well as from the thread of a direct
  // broadcast and read by the test's own.
  std::mutex mu;
  // Kept as ordered_json so that the keys stay in the order they were sent and a message can be
  // compared as text.
  std::vector<nlohmann::ordered_json> avisos;
};

// Builds feeds whose publishing hook records instead of sending. Only the channel "mesas-update-1"
// is kept, so a message meant for another company leaves no trace here, and a test proves the
// separation by finding nothing. The lambda owns a share of recebidos, so it stays valid after the
// fixture is gone.
std::shared_ptr<realtime::Feeds> FeedsQueGuardam(std::shared_ptr<Recebidos> recebidos) {
  return std::make_shared<realtime::Feeds>(
      [recebidos = std::move(recebidos)](std::string_view canal, std::string_view dados) {
        std::lock_guard l(recebidos->mu);
        if (canal == "mesas-update-1")
          recebidos->avisos.push_back(nlohmann::ordered_json::parse(dados));
      });
}

// What the screens of company "1" received from this object's start, in
// order, keys as sent.
class Telas {
 public:
  Telas(std::shared_ptr<eventbus::Service> bus, std::shared_ptr<Recebidos> recebidos)
      : bus_(std::move(bus)), estado_(std::move(recebidos)) {
    // Both members are already set when the body runs, so Toma can drain what earlier openings
    // published. Where this object is created therefore matters: after the preparation, before the
    // change to be observed.
    Toma();  // what the bus still held belongs to earlier changes
  }
  // Deliveries caused during the test finish before the observer goes, so they are not left
  // running behind it.
  ~Telas() { bus_->WaitIdle(); }
  // Returns what arrived since the last call and leaves the list empty. The wait must come before
  // the lock: a delivery needs the same mutex to record its message, so waiting for the bus while
  // holding it would never end.
  std::vector<nlohmann::ordered_json> Toma() {
    bus_->WaitIdle();
    std::lock_guard l(estado_->mu);
    return std::exchange(estado_->avisos, {});
  }
  // Only the event types, in order of arrival. It drains the list as Toma does, so the bodies of
  // those messages can no longer be read afterwards.
  std::vector<std::string> Tipos() {
    std::vector<std::string> out;
    for (const auto& e : Toma()) out.push_back(e["eventType"]);
    return out;
  }

 private:
  std::shared_ptr<eventbus::Service> bus_;
  std::shared_ptr<Recebidos> estado_;
};

// Gives each test a new database directory, a service built over it and a bus that delivers within
// the process. Tests act through mesas_ and check through store_, which shows what was really
// written and not only what was answered.
class MesasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal clears what an
    // interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("dv_mesas_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, pedido::kColecaoPedido, Pedido::default_instance());
    store_->option.field_snake_case = true;
    // The queue sits on the same database as the store, as the service requires of its sales
    // instance, and is initialized before the service is built over it.
    fila_ = std::make_shared<pedido::testing::FilaDoTeste>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    Dependencias d;
    d.vendas.sequencialClient = std::make_shared<NumeracaoDasMesas>();
    d.vendas.tokenInterno = pedido::testing::Token();
    // Screens are reached by two ways, the bus and the direct feeds. Both end in the same
    // Recebidos, which is why some tests below must allow for either order of arrival.
    d.vendas.barramento = bus_;
    d.vendas.tempoReal = feeds_;
    // Reads the fixture's members at each call, so a test changes the limit, the number of tables
    // or the availability of the configuration between two calls without building the service
    // again.
    d.configuracao = [this](const Context&) -> absl::StatusOr<::config::Config> {
      if (!config_ok_) return absl::UnavailableError("configuração ilegível");
      return config_;
    };
    // The service asks for the time through this function, so hours pass by moving agora_ and no
    // test has to sleep.
    d.agora = [this] { return agora_; };
    auto s = Service::NewServiceLocal(store_, fila_, std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    mesas_ = *s;
  }
  // Runs even when an assertion stopped SetUp, hence the check of db_. The order matters:
  // deliveries finish first, then the service goes before the store it uses, and the database is
  // closed before its files are removed.
  void TearDown() override {
    bus_->WaitIdle();
    mesas_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }

  // The context of company "1". The company is put in twice, as the plain text "org" and as the
  // Org object, because code reads it in either form: the job test's configuration, for one, uses
  // the text.
  static Context Ctx() {
    org::Org o;
    o.set_id("1");
    return models::SetOrgInContext(Context().WithValue(std::string("org"), std::string("1")), &o);
  }
  // A pending sale as a client would send it, with just number and sector. Status, guests, label
  // and opening time stay unset so that the opening hook has to fill them.
  static Pedido Mesa(int32_t numero, std::string setor = "", std::string nome_setor = "") {
    Pedido p;
    p.set_situacao("PENDENTE");
    auto* c = p.mutable_consumption_control();
    c->set_number(numero);
    c->set_sector(std::move(setor));
    c->set_sector_name(std::move(nome_setor));
    return p;
  }
  // Opens through the service, so the table check and the hooks run, and returns the document as
  // answered, with its id and number. A refusal comes back as the status.
  absl::StatusOr<Pedido> Abre(Pedido p) {
    ::pedido::CreatePedidoRequest r;
    *r.mutable_pedido() = std::move(p);
    auto out = mesas_->Create(Ctx(), r);
    if (!out.ok()) return out.status();
    return out->pedido();
  }
  // Reads past the service, straight from the store. A document that is not there marks the test
  // as failed and yields an empty sale, so the comparisons that follow fail too instead of
  // following a null pointer.
  Pedido Guardado(const std::string& id) {
    auto r = store_->Get(Ctx(), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    return r.ok() && *r ? static_cast<const Pedido&>(**r) : Pedido();
  }
  // The number of stored sales of company "1", or -1 when the count fails, a value no expected
  // total matches.
  int64_t Guardados() {
    auto n = store_->Count(Ctx(), ::Filter());
    return n.ok() ? *n : -1;
  }
  // Writes straight to the store (what another service or the past did).
  void Grava(const Pedido& p) { ASSERT_TRUE(store_->Update(Ctx(), p, {}).ok()); }
  // Moves the service's clock forward. Moves add up within a test, so ages are measured from the
  // clock at the opening and not from the fixture's start.
  void Avanca(absl::Duration d) { agora_ += d; }

  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  std::shared_ptr<Recebidos> recebidos_ = std::make_shared<Recebidos>();
  // Built from recebidos_, so it must stay declared after it: members are initialized in the order
  // of declaration.
  std::shared_ptr<realtime::Feeds> feeds_ = FeedsQueGuardam(recebidos_);
  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<pedido::testing::FilaDoTeste> fila_;
  std::shared_ptr<Service> mesas_;
  ::config::Config config_;
  bool config_ok_ = true;
  // A fixed start, because the release test expects this very instant as text,
  // "2024-05-01T12:30:00Z", in the event's details.
  absl::Time agora_ =
      absl::FromCivil(absl::CivilSecond(2024, 5, 1, 12, 30, 0), absl::UTCTimeZone());
};

TEST(MesasTextos, LabelsAndElapsedTimes) {
  struct Rotulo {
    std::string tipo;
    int32_t numero;
    std::string setor;
    std::string esperado;
  };
  // The sector is left out of the label when its name is empty or, as in the first row,
  // "Principal". Lower-case "principal" in the third row is kept, so the spelling counts.
  for (const auto& c : std::vector<Rotulo>{{kCartao, 12, "Principal", "Cartao 12"},
                                           {"", 7, "Varanda", "Mesa 7 - Varanda"},
                                           {"table", 7, "principal", "Mesa 7 - principal"},
                                           {"", 5, "", "Mesa 5"}}) {
    ::pedido::ConsumptionControl cc;
    cc.set_type(c.tipo);
    cc.set_number(c.numero);
    cc.set_sector_name(c.setor);
    EXPECT_EQ(FormatDisplayName(cc), c.esperado);
  }
  const absl::Time agora = absl::FromUnixSeconds(1714566600);
  struct Tempo {
    absl::Duration aberta;
    std::string esperado;
  };
  // Seconds are cut, not rounded: 59 s gives "0min". Hours do not turn into days: 24 h and 1 s
  // gives "24h 0min". Below one hour the hour part is dropped.
  for (const auto& c : std::vector<Tempo>{{absl::Hours(2) + absl::Minutes(5), "2h 5min"},
                                          {absl::Minutes(45), "45min"},
                                          {absl::Seconds(59), "0min"},
                                          {absl::Hours(24) + absl::Seconds(1), "24h 0min"}}) {
    EXPECT_EQ(FormatElapsedTime(types::ToTimestamp(agora - c.aberta), agora), c.esperado);
  }
  google::protobuf::Timestamp invalido;
  // Earlier than the year 1, where the range of a protobuf Timestamp begins, so the start is
  // invalid and the text is empty instead of an enormous age.
  invalido.set_seconds(-70000000000);
  EXPECT_EQ(FormatElapsedTime(invalido, agora), "");
}

// Walks one table number through openings in several sectors. The cases share one store, so each
// opening that succeeds changes what the next case meets.
TEST_F(MesasTest, OpeningATableTakesItAndRefusesASecondSale) {
  Telas telas(bus_, recebidos_);
  auto a = Abre(Mesa(5));
  ASSERT_TRUE(a.ok()) << a.status();
  const auto& c = a->consumption_control();
  // Mesa sent none of the values checked here; they are the opening hook's defaults: occupied, one
  // guest, the label built from the number and the service's clock as opening time.
  EXPECT_EQ(c.status(), ::pedido::CONSUMPTION_STATUS_OCCUPIED);
  EXPECT_EQ(c.guests_count(), 1);
  EXPECT_EQ(c.display_name(), "Mesa 5");
  EXPECT_EQ(types::Instante(c.opened_at()), agora_);
  ASSERT_EQ(a->events_size(), 1);
  EXPECT_EQ(a->events(0).type(), ::pedido::PEDIDO_EVENT_TYPE_CREATED);
  EXPECT_EQ(a->events(0).description(), "Pedido criado para Mesa 5");
  // The length of a UUID in text form, 32 hexadecimal digits and 4 hyphens. The id is random, so
  // only its shape can be checked.
  EXPECT_EQ(a->events(0).id().size(), 36u);
  EXPECT_EQ(a->events(0).details(), "");
  EXPECT_EQ(telas.Tipos(), std::vector<std::string>{"create"});

  const int64_t antes = Guardados();
  struct Caso {
    Pedido doc;
    std::string erro;  // empty: opens
  };
  // The two spaces after "setor" are the empty sector's place in the message. The number at the
  // end is that of the sale holding the table, so the waiter can find it.
  const std::string ocupada =
      absl::StrFormat("Mesa/cartao 5 do setor  ja possui pedido aberto #%d", a->numero());
  // A label and a guest count sent by the client must survive the opening; the lookup of table 8
  // further down checks that the defaults did not replace them.
  Pedido nomeada = Mesa(8, "A");
  nomeada.mutable_consumption_control()->set_display_name("Janela");
  nomeada.mutable_consumption_control()->set_guests_count(4);
  // A named sector is checked against itself only, while an empty one is checked against every
  // sector. So table 5 opens in "A" and in "B" beside the one without a sector, but a further
  // opening without a sector is refused.
  const std::vector<Caso> casos = {
      {Mesa(5), ocupada},
      {Mesa(5, "A"), ""},  // the open one has no sector: another sector's table is free
      {Mesa(5, "B"), ""},
      {Mesa(5), "Mesa/cartao 5 do setor  ja possui pedido aberto #"},  // the newest one
      {Mesa(0), "Numero da mesa/cartao deve ser maior que zero"},
      {Mesa(-2), "Numero da mesa/cartao deve ser maior que zero"},
      {nomeada, ""},
  };
  int abertas = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.doc.ShortDebugString());
    auto r = Abre(c.doc);
    if (c.erro.empty()) {
      EXPECT_TRUE(r.ok()) << r.status();
      ++abertas;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    // A search and not an equality, because the fourth case gives only the start of the message,
    // up to the "#".
    EXPECT_NE(r.status().message().find(c.erro), std::string::npos) << r.status();
  }
  // With one sale stored before the loop and three of the seven cases opening, four must be
  // stored. A refused opening that had still written its document would show here.
  EXPECT_EQ(Guardados(), antes + abertas);
  // With table 5 open in sector A, table 5 without a sector is taken.
  auto semSetor = Abre(Mesa(5));
  EXPECT_FALSE(semSetor.ok());
  auto janela = mesas_->GetByNumber(Ctx(), [] {
    ::mesas::GetByNumberRequest r;
    r.set_number(8);
    return r;
  }());
  ASSERT_TRUE(janela.ok());
  EXPECT_EQ(janela->order().consumption_control().display_name(), "Janela");
  EXPECT_EQ(janela->order().consumption_control().guests_count(), 4);
  EXPECT_EQ(janela->order().events(0).description(), "Pedido criado para Janela");
  // A sale without a table part is an ordinary sale.
  Pedido venda;
  // No consumption control is set, so the opening has no table to check and the missing number is
  // not refused.
  venda.set_situacao("PENDENTE");
  EXPECT_TRUE(Abre(venda).ok());
}

// Checks that looking for an open sale and writing the new one happen under one lock. If the
// tables lock were released between the two, several threads could find table 9 free and each
// store a sale for it.
TEST_F(MesasTest, ConcurrentOpeningsOfOneTableLetOneThrough) {
  std::atomic<int> abertas{0}, recusadas{0};
  std::vector<std::thread> garcons;
  for (int i = 0; i < 8; ++i) {
    garcons.emplace_back([&] {
      auto r = Abre(Mesa(9, "salao"));
      (r.ok() ? abertas : recusadas)++;
    });
  }
  // Joining first makes the counters final; each thread adds to exactly one of them, so they sum
  // to eight.
  for (auto& t : garcons) t.join();
  EXPECT_EQ(abertas.load(), 1);
  EXPECT_EQ(recusadas.load(), 7);
  EXPECT_EQ(Guardados(), 1);
}

TEST_F(MesasTest, StatusAndLookups) {
  std::vector<Pedido> abertas;
  for (auto [n, setor, status] :
       std::vector<std::tuple<int, std::string, ::pedido::ConsumptionStatus>>{
           {1, "S1", ::pedido::CONSUMPTION_STATUS_OCCUPIED},
           {2, "S1", ::pedido::CONSUMPTION_STATUS_CLOSING},
           {3, "S1", ::pedido::CONSUMPTION_STATUS_RESERVED},
           {4, "S2", ::pedido::CONSUMPTION_STATUS_OCCUPIED}}) {
    auto a = Abre(Mesa(n, setor));
    ASSERT_TRUE(a.ok()) << a.status();
    // Written straight to the store, so that the statuses are exactly those of the table above,
    // with no hook or broadcast in between.
    a->mutable_consumption_control()->set_status(status);
    Grava(*a);
    abertas.push_back(*a);
  }
  ::mesas::GetStatusRequest s1;
  s1.set_sector("S1");
  s1.set_status(::pedido::CONSUMPTION_STATUS_FREE);  // not used
  auto st = mesas_->GetStatus(Ctx(), s1);
  ASSERT_TRUE(st.ok()) << st.status();
  EXPECT_EQ(st->orders_size(), 3);
  // With no quantity configured the house counts 20 tables, and the three open sales of sector S1
  // leave 17. The requested status FREE narrows nothing: the three sales are still listed.
  EXPECT_EQ(st->total_free(), 17);
  EXPECT_EQ(st->total_occupied(), 1);
  EXPECT_EQ(st->total_reserved(), 1);
  EXPECT_EQ(st->total_closing(), 1);
  EXPECT_EQ(st->total_blocked(), 0);
  config_.mutable_vendas()->mutable_consumption_control()->set_quantity(3);
  auto todas = mesas_->GetStatus(Ctx(), ::mesas::GetStatusRequest());
  ASSERT_TRUE(todas.ok());
  // Without a sector the four open sales are counted against a quantity of 3, which gives 3 - 4 =
  // -1. The difference is reported as it is, so a reader of this total must expect negative
  // values.
  EXPECT_EQ(todas->total_free(), -1);
  // Stays off until the end of the test. The status call passes the configuration's error on,
  // while the openings, lookups, release and list that follow still succeed without a readable
  // configuration.
  config_ok_ = false;
  EXPECT_EQ(mesas_->GetStatus(Ctx(), s1).status().code(), absl::StatusCode::kUnavailable);

  // The newest of two sectors without a sector (ids order the documents);
  // number 0 finds nothing.
  Pedido nova = Mesa(4, "S3");
  // An id made of "z" sorts after the generated ones, which makes this sale the newest for
  // certain, whatever ids the earlier openings received.
  nova.set_id(std::string(27, 'z'));
  auto outra = Abre(nova);
  ASSERT_TRUE(outra.ok());
  auto por = [&](int32_t n, std::string setor) {
    ::mesas::GetByNumberRequest r;
    r.set_number(n);
    r.set_sector(std::move(setor));
    return mesas_->GetByNumber(Ctx(), r);
  };
  EXPECT_EQ(por(4, "")->order().id(), outra->id());
  EXPECT_EQ(por(4, "S2")->order().id(), abertas[3].id());
  EXPECT_FALSE(por(0, "")->has_open_order());
  EXPECT_FALSE(por(0, "")->has_order());

  // A card's tag: found after its release while the sale is pending; an
  // empty tag matches nothing, not even a table without a tag.
  Pedido cartao = abertas[0];
  cartao.mutable_consumption_control()->set_nfc_uid("04A1B2");
  Grava(cartao);
  ::mesas::ReleaseRequest rel;
  rel.set_order_id(cartao.id());
  // From here the two lookups differ for the same sale. The tag still finds it, because it is
  // pending; the number does not, because a released table no longer counts as in use.
  ASSERT_TRUE(mesas_->Release(Ctx(), rel).ok());
  ::mesas::GetByNfcUidRequest tag;
  tag.set_nfc_uid("04A1B2");
  auto achado = mesas_->GetByNfcUid(Ctx(), tag);
  ASSERT_TRUE(achado.ok());
  EXPECT_TRUE(achado->has_open_order());
  EXPECT_EQ(achado->order().id(), cartao.id());
  EXPECT_FALSE(por(1, "S1")->has_open_order());
  EXPECT_FALSE(mesas_->GetByNfcUid(Ctx(), ::mesas::GetByNfcUidRequest())->has_open_order());
  // Lists through the service see only table documents.
  Pedido venda;
  venda.set_situacao("PENDENTE");
  ASSERT_TRUE(Abre(venda).ok());
  auto lista = mesas_->List(Ctx(), ::pedido::ListPedidoRequest());
  ASSERT_TRUE(lista.ok());
  // The four openings and the second table 4 in S3 make five. The released table 1 still counts,
  // since it keeps its table part; the ordinary sale just opened does not.
  EXPECT_EQ(lista->pedidolist_size(), 5);
}

// An update is checked like an opening whenever it would make the sale hold a table it does not
// hold now, by a new number or by a removed release time.
TEST_F(MesasTest, UpdatesTakeTheTablePartWholeAndCheckAMove) {
  auto cinco = Abre(Mesa(5, "salao"));
  auto seis = Abre(Mesa(6, "salao"));
  ASSERT_TRUE(cinco.ok() && seis.ok());
  // Sends the whole document back, as a client does after editing its copy, so the table part sent
  // replaces the stored one.
  auto atualiza = [&](const Pedido& doc) {
    ::pedido::UpdatePedidoRequest r;
    r.set_id(doc.id());
    *r.mutable_pedido() = doc;
    return mesas_->Update(Ctx(), r);
  };
  // The client's table part, every field of it.
  Pedido fechando = *cinco;
  auto* c = fechando.mutable_consumption_control();
  c->set_status(::pedido::CONSUMPTION_STATUS_CLOSING);
  c->set_nfc_uid("tag-5");
  c->set_closing_requested(true);
  // The elapsed time is stored as the client sent it. The clock has not moved here, so a computed
  // value would read differently.
  c->set_elapsed_time("10min");
  ASSERT_TRUE(atualiza(fechando).ok());
  auto g = Guardado(cinco->id());
  EXPECT_EQ(g.consumption_control().nfc_uid(), "tag-5");
  EXPECT_TRUE(g.consumption_control().closing_requested());
  EXPECT_EQ(g.consumption_control().elapsed_time(), "10min");
  EXPECT_EQ(g.consumption_control().status(), ::pedido::CONSUMPTION_STATUS_CLOSING);

  // Onto an occupied table: refused, nothing written.
  Pedido tomada = g;
  tomada.mutable_consumption_control()->set_number(6);
  auto r = atualiza(tomada);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.status().message(),
      absl::StrFormat("Mesa/cartao 6 do setor salao ja possui pedido aberto #%d", seis->numero()));
  // The store is read again because the refusal must come before the write; an error after it
  // would leave two sales on table 6.
  EXPECT_EQ(Guardado(cinco->id()).consumption_control().number(), 5);
  // Taking a released table back while another sale holds it: refused.
  ::mesas::ReleaseRequest rel;
  rel.set_order_id(cinco->id());
  ASSERT_TRUE(mesas_->Release(Ctx(), rel).ok());
  auto outra = Abre(Mesa(5, "salao"));
  ASSERT_TRUE(outra.ok()) << outra.status();
  Pedido volta = Guardado(cinco->id());
  // Number and sector stay the same; clearing the release time alone makes the sale hold table 5
  // again, and that is enough to meet the sale now open there.
  volta.mutable_consumption_control()->clear_released_at();
  EXPECT_FALSE(atualiza(volta).ok());
  EXPECT_TRUE(Guardado(cinco->id()).consumption_control().has_released_at());
  // A move to a free table, and number 0 refused by the validation.
  Pedido livre = Guardado(seis->id());
  livre.mutable_consumption_control()->set_number(7);
  EXPECT_TRUE(atualiza(livre).ok());
  livre.mutable_consumption_control()->set_number(0);
  auto zero = atualiza(livre);
  ASSERT_FALSE(zero.ok());
  EXPECT_NE(zero.status().message().find("Numero da mesa/cartao deve ser maior que zero"),
            std::string::npos);
  // An ordinary update cannot write events.
  Pedido comEvento = Guardado(seis->id());
  AddEvent(comEvento, ::pedido::PEDIDO_EVENT_TYPE_CREATED, "falso", "", agora_);
  ASSERT_TRUE(atualiza(comEvento).ok());
  // The one event is that of the opening. Neither the false event sent by the client nor the
  // earlier move to table 7 added one: a move leaves an event only when made through Transfer.
  EXPECT_EQ(Guardado(seis->id()).events_size(), 1);
}

TEST_F(MesasTest, TransferMovesTheSaleAndKeepsItsEvent) {
  auto a = Abre(Mesa(5, "salao", "Salão"));
  auto b = Abre(Mesa(8, "salao"));
  ASSERT_TRUE(a.ok() && b.ok());
  // Created after both openings, so their "create" messages are drained and the refused transfer
  // can be shown to send nothing.
  Telas telas(bus_, recebidos_);
  auto transfere = [&](const std::string& id, int32_t para, std::string setor,
                       std::string motivo = "") {
    ::mesas::TransferRequest r;
    r.set_order_id(id);
    // The origin comes from the stored sale, so the event below names table 5 whatever the client
    // claims here.
    r.set_from_number(99);  // not used
    r.set_to_number(para);
    r.set_to_sector(std::move(setor));
    r.set_reason(std::move(motivo));
    return mesas_->Transfer(Ctx(), r);
  };
  auto tomada = transfere(a->id(), 8, "salao");
  ASSERT_FALSE(tomada.ok());
  EXPECT_EQ(tomada.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(telas.Toma().empty());

  auto r = transfere(a->id(), 9, "varanda", "cliente pediu \"janela\"");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->message(), "Pedido transferido para mesa 9");
  auto g = Guardado(a->id());
  EXPECT_EQ(g.consumption_control().number(), 9);
  EXPECT_EQ(g.consumption_control().sector(), "varanda");
  // The request carries no sector name, so the new sector also serves as the name and the label is
  // built again from it; the old "Salão" would otherwise stay on the screens.
  EXPECT_EQ(g.consumption_control().display_name(), "Mesa 9 - varanda");
  ASSERT_EQ(g.events_size(), 2);
  EXPECT_EQ(g.events(1).type(), ::pedido::PEDIDO_EVENT_TYPE_TABLE_TRANSFER);
  EXPECT_EQ(g.events(1).description(), "Transferido de Mesa 5 para Mesa 9");
  // Compared as text, which fixes the order of the keys and the escaping of the quotes in the
  // reason.
  EXPECT_EQ(g.events(1).details(),
            R"({"from_number":5,"from_sector":"salao","to_number":9,"to_sector":"varanda",)"
            R"("reason":"cliente pediu \"janela\""})");
  auto eventos = telas.Toma();
  std::vector<std::string> diretos;
  for (const auto& e : eventos) diretos.push_back(e["eventType"]);
  // The bus's own message may come before or after the direct ones.
  std::erase(diretos, std::string("update"));
  // The old table is freed before the new one is announced. Both messages are direct, so their
  // order is fixed once the bus's own is taken out.
  EXPECT_EQ(diretos, (std::vector<std::string>{"free", "transfer_to"}));
  for (const auto& e : eventos) {
    if (e["eventType"] == "free") {
      // "free" must carry the place that was left. By then the document already holds number 9, so
      // the old number and sector have to be kept from before the change.
      EXPECT_EQ(e["number"], 5);
      EXPECT_EQ(e["sector"], "salao");
    }
  }
  // Table 5 is free again; an empty target sector empties the sector and
  // keeps its name; number 0 is refused by the validation, nothing stored.
  EXPECT_TRUE(Abre(Mesa(5, "salao")).ok());
  ASSERT_TRUE(transfere(a->id(), 10, "").ok());
  g = Guardado(a->id());
  EXPECT_EQ(g.consumption_control().sector(), "");
  EXPECT_EQ(g.consumption_control().sector_name(), "varanda");
  auto zero = transfere(a->id(), 0, "");
  ASSERT_FALSE(zero.ok());
  EXPECT_NE(zero.status().message().find("Numero da mesa/cartao deve ser maior que zero"),
            std::string::npos);
  // One event from the opening and one for each of the two transfers that succeeded; the refused
  // number 0 added none.
  EXPECT_EQ(Guardado(a->id()).events_size(), 3);
  Pedido venda;
  venda.set_situacao("PENDENTE");
  auto semMesa = Abre(venda);
  ASSERT_TRUE(semMesa.ok());
  EXPECT_EQ(transfere(semMesa->id(), 3, "").status().message(),
            "Pedido nao possui controle de mesa/cartao");
}

TEST_F(MesasTest, ReleaseAndReoccupation) {
  auto a = Abre(Mesa(5, "salao"));
  ASSERT_TRUE(a.ok());
  // Gives the release an age to report: the description below reads "2h 5min", from the opening
  // time to the moved clock.
  Avanca(absl::Hours(2) + absl::Minutes(5));
  // A line added by the counter since the table was opened stays.
  Pedido comLinha = Guardado(a->id());
  // Stored behind the service's back. The release reads the document again under its lock and
  // writes only the table part and the events; writing back an older copy would lose this line.
  comLinha.add_produtos()->set_nome("CAFE");
  comLinha.set_valortotal(7.5);
  Grava(comLinha);
  Telas telas(bus_, recebidos_);
  ::mesas::ReleaseRequest rel;
  rel.set_order_id(a->id());
  auto r = mesas_->Release(Ctx(), rel);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->message(), "Mesa liberada. O pedido continua pendente.");
  auto g = Guardado(a->id());
  EXPECT_EQ(g.situacao(), "PENDENTE");
  EXPECT_EQ(g.produtos_size(), 1);
  EXPECT_EQ(g.consumption_control().status(), ::pedido::CONSUMPTION_STATUS_FREE);
  EXPECT_EQ(types::Instante(g.consumption_control().released_at()), agora_);
  ASSERT_EQ(g.events_size(), 2);
  EXPECT_EQ(g.events(1).type(), ::pedido::PEDIDO_EVENT_TYPE_TABLE_RELEASED);
  EXPECT_EQ(g.events(1).description(), "Mesa 5 liberada manualmente (aberta há 2h 5min)");
  // Parsed on both sides, so the order of the keys does not matter here; the next check covers the
  // one key whose place does. The opening time is the clock before the two hours were added.
  EXPECT_EQ(json::parse(g.events(1).details()),
            json::parse(R"({"number":5,"sector":"salao","sectorName":"",)"
                        R"("openedAt":"2024-05-01T12:30:00Z"})"));
  // Eleven characters reach just past the value 5, which pins "number" as the first key.
  EXPECT_EQ(g.events(1).details().substr(0, 11), R"({"number":5)");
  auto recebidos = telas.Toma();
  ASSERT_EQ(recebidos.size(), 1u);
  // The time of sending is left out so that the rest can be compared as text, key order included.
  // A freed table carries no sale, hence the empty order id and the zeros, although the sale
  // itself is still pending.
  recebidos[0].erase("timestamp");
  EXPECT_EQ(recebidos[0].dump(),
            R"({"eventType":"free","number":5,"sector":"salao","status":"CONSUMPTION_STATUS_FREE",)"
            R"("orderId":"","orderNumber":0,"orderTotal":0,"itemsCount":0})");
  // Again: success, no second event.
  ASSERT_TRUE(mesas_->Release(Ctx(), rel).ok());
  // Releasing twice is harmless to a client that repeats its request: the second call finds the
  // release time set and writes no event.
  EXPECT_EQ(Guardado(a->id()).events_size(), 2);

  // Re-occupation: refused while another sale holds the table, then taken.
  ::mesas::ReassignRequest re;
  re.set_order_id(a->id());
  auto outra = Abre(Mesa(5, "salao"));
  ASSERT_TRUE(outra.ok());
  auto recusa = mesas_->Reassign(Ctx(), re);
  ASSERT_FALSE(recusa.ok());
  EXPECT_EQ(recusa.status().code(), absl::StatusCode::kInvalidArgument);
  ::mesas::ReleaseRequest relOutra;
  relOutra.set_order_id(outra->id());
  ASSERT_TRUE(mesas_->Release(Ctx(), relOutra).ok());
  // Separates the re-occupation from the release, so the opening time checked below can only be
  // the moment of the re-occupation. The table's age starts again there and does not include the
  // earlier stay.
  Avanca(absl::Minutes(1));
  auto volta = mesas_->Reassign(Ctx(), re);
  ASSERT_TRUE(volta.ok()) << volta.status();
  EXPECT_EQ(volta->message(), "Mesa 5 reocupada por este pedido.");
  EXPECT_EQ(volta->order().produtos_size(), 1);
  g = Guardado(a->id());
  EXPECT_FALSE(g.consumption_control().has_released_at());
  EXPECT_EQ(g.consumption_control().status(), ::pedido::CONSUMPTION_STATUS_OCCUPIED);
  EXPECT_EQ(types::Instante(g.consumption_control().opened_at()), agora_);
  EXPECT_EQ(g.events(g.events_size() - 1).description(), "Mesa 5 reocupada (liberação desfeita)");

  struct Caso {
    std::string id;
    absl::StatusCode codigo;
    std::string mensagem;
  };
  // This sale is both released and closed, and the answer must name the closing: only a pending
  // sale may take its table back.
  Pedido fechada = Guardado(outra->id());
  fechada.set_situacao("FECHADO");
  Grava(fechada);
  Pedido venda;
  venda.set_situacao("PENDENTE");
  auto semMesa = Abre(venda);
  ASSERT_TRUE(semMesa.ok());
  // One row for each reason to refuse. The first sale holds its table since the re-occupation
  // above, so a second one is an error, unlike a second release, which succeeds.
  for (const auto& c : std::vector<Caso>{
           {a->id(), absl::StatusCode::kFailedPrecondition,
            "Mesa 5 já está ocupada por este pedido"},
           {outra->id(), absl::StatusCode::kFailedPrecondition,
            "Só é possível reocupar a mesa de um pedido pendente"},
           {semMesa->id(), absl::StatusCode::kFailedPrecondition,
            "Pedido não está vinculado a uma mesa/cartão"},
           {"nao-existe", absl::StatusCode::kNotFound, "Registro não encontrado"},
       }) {
    ::mesas::ReassignRequest q;
    q.set_order_id(c.id);
    auto got = mesas_->Reassign(Ctx(), q);
    ASSERT_FALSE(got.ok()) << c.id;
    EXPECT_EQ(got.status().code(), c.codigo) << c.id;
    EXPECT_EQ(got.status().message(), c.mensagem) << c.id;
  }
  ::mesas::ReleaseRequest semVinculo;
  semVinculo.set_order_id(semMesa->id());
  EXPECT_EQ(mesas_->Release(Ctx(), semVinculo).status().message(),
            "Pedido não está vinculado a uma mesa/cartão");
}

// The cut-off is the clock less the limit, and a table opened at or before it is released. With a
// limit of 2 hours, 2h 0min is released and 1h 59min stays.
TEST_F(MesasTest, AutomaticReleaseFollowsTheCompanysLimit) {
  struct Caso {
    int horas;              // configured
    absl::Duration aberta;  // how long ago the table was opened
    bool liberada;
  };
  // Zero and negative limits both fall back to 24 hours, so a configuration left empty does not
  // release tables at once.
  const std::vector<Caso> casos = {
      {0, absl::Hours(24) + absl::Seconds(1), true},
      {0, absl::Hours(23) + absl::Minutes(59), false},
      {-3, absl::Hours(24), true},  // exactly the cut-off
      {2, absl::Hours(2), true},
      {2, absl::Hours(2) + absl::Minutes(1), true},
      {2, absl::Hours(1) + absl::Minutes(59), false},
  };
  int numero = 1;
  for (const auto& c : casos) {
    SCOPED_TRACE(absl::StrCat(c.horas, "h, aberta há ", absl::FormatDuration(c.aberta)));
    config_.mutable_vendas()->mutable_consumption_control()->set_auto_close_table_hours(c.horas);
    auto a = Abre(Mesa(numero++));
    ASSERT_TRUE(a.ok()) << a.status();
    // Moving the clock after the opening makes the table exactly this old when the release runs.
    Avanca(c.aberta);
    ASSERT_TRUE(mesas_->AutoLiberaMesas(Ctx()).ok());
    auto g = Guardado(a->id());
    EXPECT_EQ(g.consumption_control().has_released_at(), c.liberada);
    EXPECT_EQ(g.situacao(), "PENDENTE");
    if (c.liberada) {
      EXPECT_EQ(g.consumption_control().status(), ::pedido::CONSUMPTION_STATUS_FREE);
      // Event 0 is the opening and event 1 the release. The wording "automaticamente" tells it
      // from a release made by a person, which says "manualmente".
      EXPECT_NE(g.events(1).description().find("liberada automaticamente (aberta há "),
                std::string::npos);
    }
    // Released or not, the next case starts with no open table.
    Pedido fora = Guardado(a->id());
    fora.set_situacao("FECHADO");
    Grava(fora);
  }
  // A table without a valid opening is never released; one already released
  // or no longer pending is not listed; the configuration must be readable.
  auto semAbertura = Abre(Mesa(40));
  ASSERT_TRUE(semAbertura.ok());
  Pedido sem = Guardado(semAbertura->id());
  // Without an opening time the age cannot be known, so the table stays taken even 100 hours
  // later, far beyond the 2 hours left configured by the last case.
  sem.mutable_consumption_control()->clear_opened_at();
  Grava(sem);
  Avanca(absl::Hours(100));
  ASSERT_TRUE(mesas_->AutoLiberaMesas(Ctx()).ok());
  EXPECT_FALSE(Guardado(semAbertura->id()).consumption_control().has_released_at());
  config_ok_ = false;
  EXPECT_FALSE(mesas_->AutoLiberaMesas(Ctx()).ok());
  // The job form needs a store that lists every company's documents.
  auto jobs = mesas_->GetJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Name, kJobAutoLibera);
  auto job = jobs[0].Execute(Ctx());
  // The configuration is still unreadable at this point, yet the code is FailedPrecondition and
  // not Unavailable: what is refused is the store, which cannot list documents with their company.
  EXPECT_EQ(job.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(job.message(), kSemMetadata);
}

TEST_F(MesasTest, ScreensHearEveryChangeOfATable) {
  Telas telas(bus_, recebidos_);
  auto a = Abre(Mesa(5, "salao"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(telas.Tipos(), std::vector<std::string>{"create"});
  ::pedido::UpdatePedidoRequest up;
  up.set_id(a->id());
  *up.mutable_pedido() = *a;
  up.mutable_pedido()->mutable_consumption_control()->set_status(
      ::pedido::CONSUMPTION_STATUS_CLOSING);
  ASSERT_TRUE(mesas_->Update(Ctx(), up).ok());
  auto tipos = telas.Tipos();
  // One message comes by the bus and the other directly, in no fixed order, so they are sorted
  // before the comparison.
  std::sort(tipos.begin(), tipos.end());
  EXPECT_EQ(tipos, (std::vector<std::string>{"closing", "update"}));
  ::pedido::CancelPedidoRequest cancela;
  cancela.set_id(a->id());
  // A named variable because Encaminha takes the context by non-const reference, which a temporary
  // cannot bind to.
  Context ctx = Ctx();
  auto cancelado = mesas_->Encaminha(ctx, "Cancel", cancela);
  // The cancellation may be refused by the sales instance's own rules. Either branch drains the
  // messages, so the checks below start from an empty list.
  if (cancelado.ok()) {
    EXPECT_EQ(telas.Tipos(), std::vector<std::string>{"close"});
  } else {
    telas.Toma();
  }
  // The bus message of a document without a table says nothing; one of
  // another company goes to that company's channel only.
  Pedido venda;
  venda.set_situacao("PENDENTE");
  ASSERT_TRUE(Abre(venda).ok());
  EXPECT_TRUE(telas.Toma().empty());
  eventbus::Message m;
  m.EventName = "EVENT_PEDIDO_UPDATE";
  m.Data = R"({"id":"x","consumptionControl":{"number":3}})";
  org::Org outra;
  outra.set_id("2");
  // Called directly, without the bus, under company "2". The recorder keeps only company "1"'s
  // channel, so an empty list shows that the message did not cross over.
  ASSERT_TRUE(AoEventoDePedido(*feeds_, models::SetOrgInContext(Context(), &outra), m).ok());
  EXPECT_TRUE(telas.Toma().empty());
  m.Data = "nao e json";
  // Data that is not JSON is dropped with an OK status, and no message reaches the screens.
  EXPECT_TRUE(AoEventoDePedido(*feeds_, Ctx(), m).ok());
  EXPECT_TRUE(telas.Toma().empty());
  struct Tipo {
    std::string evento;
    ::pedido::ConsumptionStatus status;
    std::string esperado;
  };
  // The event's name decides first, and the status only matters for a plain update. So a creation
  // with status CLOSING stays "create" and a product change stays "product_update", while the same
  // status turns an update into "closing".
  for (const auto& c : std::vector<Tipo>{
           {"EVENT_PEDIDO_CREATE", ::pedido::CONSUMPTION_STATUS_CLOSING, "create"},
           {"EVENT_PEDIDO_FECHADO", ::pedido::CONSUMPTION_STATUS_OCCUPIED, "close"},
           {"EVENT_PEDIDO_DELETE", ::pedido::CONSUMPTION_STATUS_OCCUPIED, "close"},
           {"EVENT_PEDIDO_CANCEL", ::pedido::CONSUMPTION_STATUS_OCCUPIED, "close"},
           {"EVENT_PEDIDO_UPDATEPRODUCT", ::pedido::CONSUMPTION_STATUS_CLOSING, "product_update"},
           {"EVENT_PEDIDO_UPDATE", ::pedido::CONSUMPTION_STATUS_CLOSING, "closing"},
           {"EVENT_PEDIDO_UPDATE", ::pedido::CONSUMPTION_STATUS_FREE, "update"},
       }) {
    Pedido d = Mesa(1);
    d.mutable_consumption_control()->set_status(c.status);
    EXPECT_EQ(DetermineEventType(c.evento, d), c.esperado) << c.evento;
  }
}

// A store that lists every company's documents with their company, as the
// cloud's does (the terminal's cannot).
class StoreComEmpresas : public dao::ForwardingCrud, public dao::Locker, public dao::MetadataCrud {
 public:
  // The forwarding base is constructed before the member, so it takes its copy of the pointer
  // before the move empties the parameter.
  explicit StoreComEmpresas(std::shared_ptr<dao::sqlitejson::SQLDatabase> base)
      : dao::ForwardingCrud(base), base_(std::move(base)) {}
  // Uses the base store's own locks, so a document locked through this store is also locked for a
  // service working directly on the base.
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    return base_->Lock(ctx, key);
  }
  absl::StatusOr<dao::RecordWithMeta> GetWithMeta(const Context&, std::string_view) override {
    return absl::UnimplementedError("não usado");
  }
  absl::StatusOr<dao::RecordWithMeta> FindOneWithMeta(const Context&, const ::Filter&) override {
    return absl::UnimplementedError("não usado");
  }
  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListWithMeta(const Context&,
                                                                const ::Filter& f) override {
    std::vector<dao::RecordWithMeta> out;
    // Lists company after company under a context made anew, so the caller's own company has no
    // influence. An error in one of them discards the whole result rather than passing a partial
    // list as complete.
    for (const char* org : {"1", "2"}) {
      auto docs = base_->List(models::AddCtxValue(Context(), "org", org), f);
      if (!docs.ok()) return docs.status();
      for (auto& d : *docs) out.push_back({org, std::move(d), std::nullopt, ""});
    }
    return out;
  }

 private:
  std::shared_ptr<dao::sqlitejson::SQLDatabase> base_;
};

// Two services share one database here: the fixture's opens the table, and the one built below,
// over the store that lists with companies, runs the job.
TEST_F(MesasTest, TheJobFormWalksEveryCompany) {
  Dependencias d;
  d.vendas.sequencialClient = std::make_shared<NumeracaoDasMesas>();
  // The second company's configuration cannot be read: its tables wait.
  d.configuracao = [](const Context& ctx) -> absl::StatusOr<::config::Config> {
    // Reads the company from the context received, so the test also depends on the job asking for
    // the configuration under the document's company and not under that of its caller.
    if (ctx.Text("org") == "2") return absl::UnavailableError("configuração ilegível");
    return ::config::Config();
  };
  d.agora = [this] { return agora_; };
  auto todas =
      Service::NewServiceLocal(std::make_shared<StoreComEmpresas>(store_), fila_, std::move(d));
  ASSERT_TRUE(todas.ok()) << todas.status();
  auto umaDe = Abre(Mesa(1));
  ASSERT_TRUE(umaDe.ok());
  // Written straight to the store under company "2", so no hook runs and the opening time has to
  // be set by hand. Without it the table would stay taken for that reason and the last check would
  // prove nothing.
  Pedido outra = Mesa(1);
  outra.set_id("doc-da-empresa-2");
  *outra.mutable_consumption_control()->mutable_opened_at() = types::ToTimestamp(agora_);
  const Context empresa2 = models::AddCtxValue(Context(), "org", "2");
  ASSERT_TRUE(store_->Create(empresa2, outra).ok());
  // One hour past the 24 that an empty configuration gives, so both tables are old enough and only
  // the unreadable configuration can hold one back.
  Avanca(absl::Hours(25));
  auto jobs = (*todas)->GetJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Description,
            "Libera mesas/cartões abertos há mais que o limite configurado, mantendo o pedido "
            "pendente");
  // Run under company "1", the job still visits both. It answers OK although company "2" failed,
  // so one company's error does not turn the whole run into a failure.
  ASSERT_TRUE(jobs[0].Execute(Ctx()).ok());
  EXPECT_TRUE(Guardado(umaDe->id()).consumption_control().has_released_at());
  auto daOutra = store_->Get(empresa2, "doc-da-empresa-2");
  ASSERT_TRUE(daOutra.ok() && *daOutra);
  EXPECT_FALSE(static_cast<const Pedido&>(**daOutra).consumption_control().has_released_at());
}

}  // namespace
}  // namespace dv::mesas
