/*
 * Runs the readings service against a real SQLite file, a tank registry held in a vector and a
 * clock that does not move. Batches enter through Recebe as the agent, typed readings through the
 * CRUD server as the company; both end in a store whose create also inserts into a small queue
 * table. The tests then compare stored readings with queued rows, which shows whether a reading
 * and its queue row were kept or dropped together. SetUp has to finish before the helpers that
 * reach the service or database are called.
 */
#include "apps/posto/medicao.h"

#include <unistd.h>

#include <filesystem>

#include "absl/strings/match.h"
#include "apps/posto/pista.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

namespace fs = std::filesystem;
using ::medicao::Medicao;

class MedicaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep tests running in parallel in separate directories; the
    // removal below clears what an earlier run with the same pair left behind.
    dir_ = fs::temp_directory_path() /
           ("dv_medicao_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE fila (payload TEXT NOT NULL)").ok());
    auto store = std::make_shared<dao::sqlitejson::SQLDatabase>(db_, kColecaoMedicoes,
                                                                Medicao::default_instance());
    auto comFila = std::make_shared<MedicaoComFila>(
        store, [this](const Context& ctx, const Medicao& m) -> absl::Status {
          // ExecutorFor picks the transaction ctx carries, so a rolled-back batch takes its queue
          // rows with it. Writing straight to db_ would lose that tie, and the refused-batch
          // test's count of zero depends on it.
          return db::ExecutorFor(ctx, *db_)
              .Exec("INSERT INTO fila (payload) VALUES (?)", {m.id()})
              .status();
        });
    auto s = ServicoDeMedicoes::NewServiceLocal(
        comFila,
        [this](const Context&,
               const ::tanque::ListRequest& r) -> absl::StatusOr<::tanque::ListResponse> {
          ::tanque::ListResponse out;
          // The vector is read at call time, which is why SetUp can add the tanks after the
          // service is built. An empty id list returns the whole registry; a filled one returns
          // the matching tanks, and an unknown id gives an empty list rather than an error.
          for (const auto& t : tanques_) {
            if (r.ids().empty() ||
                std::find(r.ids().begin(), r.ids().end(), t.id()) != r.ids().end())
              *out.add_tanque_list() = t;
          }
          return out;
        },
        {}, [this] { return agora_; });
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
    tanques_.push_back(Tanque("t1", 1, 10000));
    // Capacity 0 stands for a tank with no limit: t2 later takes 99999 L, while t1 refuses
    // anything above 10000.
    tanques_.push_back(Tanque("t2", 2, 0));
  }
  void TearDown() override {
    // The service holds the store, which holds the database, so both are released before the files
    // under them are deleted.
    servico_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  static ::tanque::Tanque Tanque(const std::string& id, int numero, double capacidade) {
    ::tanque::Tanque t;
    t.set_id(id);
    t.set_numero(numero);
    t.set_capacidade(capacidade);
    t.set_produto_id("diesel-" + id);
    t.set_produto_nome("DIESEL S10");
    return t;
  }
  static Context Empresa() {
    org::Org org;
    org.set_id("org1");
    user::User u;
    u.set_id("u1");
    u.set_name("Ana");
    return Background()
        .WithValue<org::Org>("Org", org)
        .WithValue<std::string>("org", "org1")
        .WithValue<std::string>("tenant", "org1")
        .WithValue<user::User>("user", u);
  }
  // The same company and user plus the agent's OAuth client id, the one thing EhAgente looks at.
  // Empresa() alone is therefore refused by Recebe.
  static Context Agente() {
    models::OAuthConnection c;
    c.ClientID = kClientIdDoAgente;
    return models::WithOAuthConnection(Empresa(), c);
  }
  static ::medicao::LeituraTanque Leitura(int tanque, double volume) {
    ::medicao::LeituraTanque l;
    l.set_tanque_numero(tanque);
    l.set_volume(volume);
    l.set_temperatura(-2.5);
    types::SetTimestamp(absl::FromUnixSeconds(1'800'000'000), l.mutable_data_hora());
    return l;
  }
  absl::StatusOr<::medicao::RecebeResponse> Recebe(
      const std::vector<::medicao::LeituraTanque>& leituras, const Context& ctx = Agente()) {
    ::medicao::RecebeRequest req;
    for (const auto& l : leituras) *req.add_leituras() = l;
    return servico_->Recebe(ctx, req);
  }
  // Lists as the company, through the service. A failed list records a test failure and yields an
  // empty vector, so a test expecting no readings cannot pass by mistake.
  std::vector<Medicao> Guardadas() {
    auto r = servico_->servidor()->List(Empresa(), ::medicao::ListRequest());
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return {};
    const auto& l = static_cast<const ::medicao::ListResponse&>(**r).medicao_list();
    return {l.begin(), l.end()};
  }
  // -1 on a failed query matches none of the expected counts, so the error surfaces as a mismatch.
  int64_t Fila() {
    auto rows = db_->QueryAll("SELECT count(*) FROM fila");
    return rows.ok() ? std::get<int64_t>((*rows)[0][0]) : -1;
  }
  absl::StatusOr<Medicao> Cria(Medicao m) {
    ::medicao::CreateRequest req;
    *req.mutable_medicao() = std::move(m);
    auto r = servico_->servidor()->Create(Empresa(), req);
    if (!r.ok()) return r.status();
    return static_cast<const ::medicao::CreateResponse&>(**r).medicao();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::vector<::tanque::Tanque> tanques_;
  // 500 seconds after the time Leitura() stamps, so a test can tell a gauge's own time from one
  // filled in by the service.
  absl::Time agora_ = absl::FromUnixSeconds(1'800'000'500);
  std::shared_ptr<ServicoDeMedicoes> servico_;
};

TEST_F(MedicaoTest, GaugeBatchesStoreKnownTanksAndNameTheRest) {
  // Tank 9 is not registered and appears twice; the answer repeats its number for both readings
  // instead of merging them, and the reading of tank 1 is stored all the same.
  auto r = Recebe({Leitura(1, 500), Leitura(9, 10), Leitura(9, 20)});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(std::vector<int>(r->tanques_sem_cadastro().begin(), r->tanques_sem_cadastro().end()),
            (std::vector<int>{9, 9}));
  auto g = Guardadas();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].tanque_id(), "t1");
  EXPECT_EQ(g[0].tanque_numero(), 1);
  EXPECT_EQ(g[0].produto_id(), "diesel-t1");
  EXPECT_EQ(g[0].origem(), ::medicao::ORIGEM_AUTOMATICA);
  EXPECT_EQ(g[0].temperatura(), -2.5);
  EXPECT_EQ(g[0].data_hora().seconds(), 1'800'000'000);
  EXPECT_EQ(Fila(), 1);

  // Empty: no tank is looked up, even without a registry.
  auto semTanques =
      ServicoDeMedicoes::NewServiceLocal(std::make_shared<dao::sqlitejson::SQLDatabase>(
                                             db_, kColecaoMedicoes, Medicao::default_instance()),
                                         {});
  ASSERT_TRUE(semTanques.ok());
  auto vazio = (*semTanques)->Recebe(Agente(), ::medicao::RecebeRequest());
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  EXPECT_EQ(vazio->tanques_sem_cadastro_size(), 0);
  ::medicao::RecebeRequest um;
  *um.add_leituras() = Leitura(1, 1);
  EXPECT_EQ((*semTanques)->Recebe(Agente(), um).status().message(),
            "medicao: client de tanques indisponível");
  EXPECT_EQ(Recebe({Leitura(1, 1)}, Empresa()).status().code(),
            absl::StatusCode::kPermissionDenied);
}

// One refused reading stores none of its batch: the agent's retry of the
// batch stores each reading once.
TEST_F(MedicaoTest, ARefusedReadingStoresNoneOfTheBatch) {
  // The refused reading comes last, after a valid one, so storing readings one by one would leave
  // the first behind. 10000.5 L is half a litre over t1's capacity.
  auto r = Recebe({Leitura(1, 100), Leitura(9, 1), Leitura(1, 10000.5)});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StartsWith(r.status().message(), "leitura do tanque 1 recusada: "))
      << r.status();
  EXPECT_TRUE(absl::StrContains(
      r.status().message(),
      "Volume medido (10000.500 L) maior que a capacidade do tanque 1 (10000.000 L)"))
      << r.status();
  EXPECT_TRUE(Guardadas().empty());
  EXPECT_EQ(Fila(), 0);

  // Exactly the capacity passes; a tank without one takes any volume.
  auto ok = Recebe({Leitura(1, 100), Leitura(1, 10000), Leitura(2, 99999)});
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(Guardadas().size(), 3u);
  EXPECT_EQ(Fila(), 3);
  ::medicao::LeituraTanque negativo = Leitura(2, 1);
  negativo.set_nivel(-1);
  EXPECT_TRUE(
      absl::StrContains(Recebe({negativo}).status().message(), "Nível não pode ser negativo"));
}

TEST_F(MedicaoTest, TypedReadingsTakeTheirTanksFields) {
  Medicao m;
  m.set_tanque_id("t1");
  // Number 7 and product "outro" contradict tank t1: the service has to replace them with the
  // tank's own 1 and diesel-t1.
  m.set_tanque_numero(7);
  m.set_produto_id("outro");
  m.set_volume(800);
  m.set_obs("  conferida  ");
  auto criada = Cria(m);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_EQ(criada->tanque_numero(), 1);
  EXPECT_EQ(criada->produto_id(), "diesel-t1");
  EXPECT_EQ(criada->produto_nome(), "DIESEL S10");
  EXPECT_EQ(criada->origem(), ::medicao::ORIGEM_MANUAL);
  EXPECT_EQ(criada->obs(), "conferida");
  EXPECT_EQ(criada->data_hora().seconds(), absl::ToUnixSeconds(agora_));
  EXPECT_EQ(criada->user_name(), "Ana");

  struct Caso {
    const char* nome;
    std::string tanque;
    double volume, agua, nivel;
    const char* texto;
  } casos[] = {
      {"sem tanque", "", 1, 0, 0, "Tanque"},
      {"tanque desconhecido", "t9", 1, 0, 0, "Tanque não encontrado"},
      {"volume negativo", "t1", -1, 0, 0, "Volume não pode ser negativo"},
      {"água negativa", "t1", 1, -1, 0, "Volume de água não pode ser negativo"},
      {"nível negativo", "t1", 1, 0, -1, "Nível não pode ser negativo"},
      {"acima da capacidade", "t1", 10001, 0, 0,
       "Volume medido (10001.000 L) maior que a capacidade do tanque 1 (10000.000 L)"},
  };
  // None of these creates may store anything: the single stored reading and single queue row
  // checked further down cover all six refusals.
  for (const auto& c : casos) {
    Medicao x;
    x.set_tanque_id(c.tanque);
    x.set_volume(c.volume);
    x.set_agua(c.agua);
    x.set_nivel(c.nivel);
    auto r = Cria(x);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument) << c.nome;
    EXPECT_TRUE(absl::StrContains(r.status().message(), c.texto)) << c.nome << ": " << r.status();
  }

  // An update is checked again and keeps the stored origin and user; the
  // reading stays queued once.
  ::medicao::UpdateRequest up;
  up.set_id(criada->id());
  *up.mutable_medicao() = *criada;
  up.mutable_medicao()->set_volume(10001);
  // The same message is sent twice: 10001 L is refused, then 900 L is accepted with the altered
  // origin still in it. The stored reading keeps ORIGEM_MANUAL and Ana, so neither field can be
  // changed through an update.
  up.mutable_medicao()->set_origem(::medicao::ORIGEM_AUTOMATICA);
  EXPECT_EQ(servico_->servidor()->Update(Empresa(), up).status().code(),
            absl::StatusCode::kInvalidArgument);
  up.mutable_medicao()->set_volume(900);
  up.mutable_medicao()->set_user_name("Outro");
  auto alterada = servico_->servidor()->Update(Empresa(), up);
  ASSERT_TRUE(alterada.ok()) << alterada.status();
  auto g = Guardadas();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].volume(), 900);
  EXPECT_EQ(g[0].origem(), ::medicao::ORIGEM_MANUAL);
  EXPECT_EQ(g[0].user_name(), "Ana");
  EXPECT_EQ(Fila(), 1);

  // A search text becomes a product condition.
  ::medicao::ListRequest busca;
  // The one stored product name is DIESEL S10, so GASOL finds nothing and DIESEL finds the reading
  // by matching part of the name.
  busca.mutable_filter()->set_main("GASOL");
  auto achadas = servico_->servidor()->List(Empresa(), busca);
  ASSERT_TRUE(achadas.ok()) << achadas.status();
  EXPECT_EQ(static_cast<const ::medicao::ListResponse&>(**achadas).medicao_list_size(), 0);
  busca.mutable_filter()->set_main("DIESEL");
  achadas = servico_->servidor()->List(Empresa(), busca);
  ASSERT_TRUE(achadas.ok()) << achadas.status();
  EXPECT_EQ(static_cast<const ::medicao::ListResponse&>(**achadas).medicao_list_size(), 1);
}

}  // namespace
}  // namespace dv::posto
