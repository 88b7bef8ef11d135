#include "apps/posto/abastecimento.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/match.h"
#include "apps/posto/pista.h"
#include "apps/posto/testing/avisos.h"
#include "apps/posto/testing/dubles.h"
#include "db/sqlite.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "gtest/gtest.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

namespace fs = std::filesystem;
using ::abastecimento::Abastecimento;
using json = nlohmann::json;

// Every test gets its own database and service. The callbacks given to the service capture `this`
// and read the members below, so changing a member in a test takes effect on the service's next
// call, without building it again.
class AbastecimentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run at the same time in separate directories. The
    // directory is wiped before use because a run that stopped before TearDown may have left a
    // database under the same name.
    dir_ = fs::temp_directory_path() /
           ("dv_abastecimento_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    // The queue table lives in the same database as the fuellings, which is what lets a record and
    // its queue row commit or roll back together.
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE fila (payload TEXT NOT NULL)").ok());
    auto store = std::make_shared<dao::sqlitejson::SQLDatabase>(db_, kColecaoAbastecimentos,
                                                                Abastecimento::default_instance());
    // Without this index two overlapping creations of one origin could both be stored: a look-up
    // before the write cannot see a record that another thread has not committed yet.
    store->option.indices = {ChaveDaOrigem()};
    // The failing wrapper sits beneath the queueing store, so an injected failure strikes the
    // record's own write or lock, while `filaFalha_` strikes the queue row. The two halves of the
    // transaction can thus be failed separately.
    falhante_ = std::make_shared<testing::StoreQueFalha>(store);
    auto comFila = std::make_shared<AbastecimentoComFila>(
        falhante_, [this](const Context& ctx, const Abastecimento& a) -> absl::Status {
          if (filaFalha_) return absl::InternalError("fila cheia");
          // ExecutorFor is given ctx so that the insert joins the transaction ctx carries; run
          // directly on `db_` it could outlive a rolled-back record. The row holds just the
          // origin, which is enough for the tests to count how often a fuelling was queued.
          return db::ExecutorFor(ctx, *db_)
              .Exec("INSERT INTO fila (payload) VALUES (?)", {a.origem_id()})
              .status();
        });
    auto reservas = std::make_shared<dao::sqlitejson::SQLDatabase>(
        db_, kColecaoReservas, ::abastecimento::Reserva::default_instance());
    // One reservation record per fuelling is enforced here by the database as well, so a leftover
    // record would block a new reservation unless the service removes it first.
    reservas->option.indices = {ChaveDaReserva()};
    reservas_ = reservas;
    CadastrosDaPista c;
    c.bicos = [this](const Context&,
                     const ::bico::ListRequest& r) -> absl::StatusOr<::bico::ListResponse> {
      // Counted before the failure below is returned, so the counter tells how often the registry
      // was asked, not how often it answered.
      ++consultasBicos_;
      EXPECT_EQ(r.filter().limit(), 500);
      // `bicosFalham_` is OK by default; a test assigns an error to make the whole nozzle registry
      // unreadable.
      if (!bicosFalham_.ok()) return bicosFalham_;
      ::bico::ListResponse out;
      auto* b1 = out.add_bico_list();
      b1->set_numero(1);
      b1->set_produto_id("gasolina");
      b1->set_produto_nome("GASOLINA COMUM");
      b1->set_num_bomba("B1");
      b1->set_num_tanque("T1");
      out.add_bico_list()->set_numero(2);  // without a product
      return out;
    };
    c.frentistas =
        [this](const Context&,
               const ::frentista::ListRequest& r) -> absl::StatusOr<::frentista::ListResponse> {
      ++consultasFrentistas_;
      bool soAtivos = false;
      std::string pessoa;
      for (const auto& c : r.filter().conditions()) {
        if (c.field_name() == "ativo") soAtivos = c.value() == "true";
        if (c.field_name() == "pessoaId") pessoa = c.value();
      }
      EXPECT_TRUE(soAtivos);
      ::frentista::ListResponse out;
      // The look-up by person answers pessoa-1 alone. An empty list, as for pessoa-2, is what the
      // service turns into "Frentista não encontrado ou inativo".
      if (!pessoa.empty()) {
        // pessoa-2 is inactive.
        if (pessoa == "pessoa-1") {
          auto* f = out.add_frentista_list();
          f->set_pessoa_id("pessoa-1");
          f->set_pessoa_nome("JOAO");
          f->set_ativo(true);
        }
        return out;
      }
      auto* f1 = out.add_frentista_list();
      f1->set_pessoa_id("pessoa-1");
      f1->set_pessoa_nome("JOAO");
      // Stored with a leading space and in lower case on purpose: a pump code sent as " fr1 " must
      // still match it, which needs both sides trimmed and upper-cased before they are compared.
      f1->set_identificador_automacao(" fr1");
      f1->set_ativo(true);
      // FR2 is handed out only to a query that forgot to ask for active attendants. Such a query
      // would already have failed the expectation above.
      if (!soAtivos) {
        auto* f2 = out.add_frentista_list();
        f2->set_pessoa_id("pessoa-2");
        f2->set_identificador_automacao("FR2");
      }
      return out;
    };
    c.veiculos = [this](const Context&,
                        const ::veiculo::ListRequest&) -> absl::StatusOr<::veiculo::ListResponse> {
      ++consultasVeiculos_;
      // A terminal without fleet vehicles answers like this. The error must not fail the batch:
      // the fuelling is stored with its tag and with no vehicle fields.
      return absl::FailedPreconditionError("Veículos de frota não estão disponíveis");
    };
    DependenciasDeAbastecimentos d;
    d.tempoReal = avisos_.Feeds();
    d.dao = comFila;
    d.reservas = reservas_;
    d.cadastros = std::move(c);
    // u1 may reserve and calibrate, u2 may only reserve, and any other id, such as u3, has no
    // permission at all. The refusal cases depend on this split.
    auto grupos = std::make_shared<grupousuario::Service>();
    grupos->dao =
        std::make_shared<testing::GruposDeTeste>(std::map<std::string, std::set<std::string>>{
            {"u1", {kPermissaoReserva, kPermissaoAfericao}}, {"u2", {kPermissaoReserva}}});
    d.permissoes = grupos;
    // Reads the fixture's clock under its mutex, since the service may ask for the time from
    // several threads; `Passa` moves it, so tests of the abandonment limit need no real waiting.
    d.agora = [this] {
      std::lock_guard l(relogio_);
      return agora_;
    };
    // Counts the pauses between failed tries instead of sleeping, which keeps the retry tests fast
    // and makes the number of tries observable.
    d.espera = [this](int) { ++esperas_; };
    d.tokenInterno = token_;
    // A document missing from `vendas_` gives NotFound, the answer by which the service recognises
    // a deleted sale and releases its fuellings. Any other error would not mean that.
    d.vendas.pedido = [this](const Context&,
                             const std::string& id) -> absl::StatusOr<::pedido::Pedido> {
      std::lock_guard l(relogio_);
      auto it = vendas_.find(id);
      if (it == vendas_.end()) return absl::NotFoundError("pedido não encontrado");
      return it->second;
    };
    // The cut-off time is ignored and every document in the map is returned, so the start-up test
    // does not depend on when its documents changed.
    d.vendas.comAbastecimentos =
        [this](const Context&, absl::Time) -> absl::StatusOr<std::vector<::pedido::Pedido>> {
      std::lock_guard l(relogio_);
      std::vector<::pedido::Pedido> out;
      for (const auto& [id, p] : vendas_) out.push_back(p);
      return out;
    };
    auto s = ServicoDeAbastecimentos::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  // The service goes first because it holds the stores, and the stores hold the database. The
  // fixture's database handle is dropped before the directory is removed, so the files are not
  // deleted under a connection the fixture still keeps.
  void TearDown() override {
    servico_.reset();
    falhante_.reset();
    reservas_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // The OAuth client id is what marks the caller as the paired agent; a context with the
  // organisation but without this connection is refused by `Recebe`. The organisation is set both
  // as an object and as plain strings.
  Context Agente() const {
    org::Org org;
    org.set_id("org1");
    models::OAuthConnection c;
    c.ClientID = kClientIdDoAgente;
    return models::WithOAuthConnection(Background()
                                           .WithValue<org::Org>("Org", org)
                                           .WithValue<std::string>("org", "org1")
                                           .WithValue<std::string>("tenant", "org1"),
                                       c);
  }
  // Derives consistent figures from the volume: 20 litres give a total of 110 and a closing meter
  // of 1020. Time and price are fixed, so two calls with the same arguments describe the same
  // fuelling and count as a replay, not as a conflict.
  static Abastecimento Novo(const std::string& origem, int bico, double volume) {
    Abastecimento a;
    a.set_origem_id(origem);
    a.set_num_bico(bico);
    a.set_volume(volume);
    a.set_preco_unitario(5.5);
    a.set_valor_total(volume * 5.5);
    a.set_encerrante_inicial(1000);
    a.set_encerrante_final(1000 + volume);
    types::SetTimestamp(absl::FromUnixSeconds(1'800'000'000), a.mutable_data_hora());
    return a;
  }
  // `marca` is the brand of the whole batch. It fills in only for fuellings that carry none of
  // their own, so an empty one makes a fuelling without a brand invalid.
  absl::StatusOr<::abastecimento::RecebeResponse> Recebe(const std::vector<Abastecimento>& lote,
                                                         const std::string& marca = "AUTO") {
    ::abastecimento::RecebeRequest req;
    req.set_marca(marca);
    for (const auto& a : lote) *req.add_abastecimentos() = a;
    return servico_->Recebe(Agente(), req);
  }
  // Keyed by origin, so two records of the same origin would collapse into one entry. A test that
  // must rule out duplicates has to count rows in the database instead.
  std::map<std::string, Abastecimento> Guardados() {
    auto r = servico_->List(Agente(), {});
    EXPECT_TRUE(r.ok()) << r.status();
    std::map<std::string, Abastecimento> out;
    if (r.ok())
      for (const auto& a : r->abastecimento_list()) out[a.origem_id()] = a;
    return out;
  }
  std::vector<std::string> Fila() {
    // Ordered by rowid to give the rows in the order they were queued; SQL promises no order
    // without it.
    auto rows = db_->QueryAll("SELECT payload FROM fila ORDER BY rowid");
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(std::get<std::string>(r[0]));
    return out;
  }
  size_t Avisos() { return avisos_.Todos().size(); }

  void Passa(absl::Duration d) {
    std::lock_guard l(relogio_);
    agora_ += d;
  }
  // Builds a register's operator, with the user present both as a context value and inside the
  // AppContext. The name matters as well as the id: it is stored with the reservation and quoted
  // in the refusal shown to the next register ("no caixa de Ana").
  Context Operador(const std::string& id) const {
    user::User u;
    u.set_id(id);
    u.set_name(id == "u1" ? "Ana" : id == "u2" ? "Bia" : "Caio");
    models::AppContext app;
    app.OrgId = "org1";
    app.UserId = id;
    app.Source.value = "web";
    app.Ctx = Empresa();
    return Empresa().WithValue<user::User>("user", u).WithValue<models::AppContext>(
        models::kAppContextKey, app);
  }
  static Context Empresa() { return testing::Empresa(); }
  // Received pending from the agent; its id.
  std::string Pendente(const std::string& origem, int bico = 1) {
    // Goes through the real reception, so the result depends on the nozzle: nozzle 1 gives a
    // fuelling that can be sold, nozzle 2 one that is pending but blocked, because it is
    // registered without a product.
    auto r = Recebe({Novo(origem, bico, 10)});
    EXPECT_TRUE(r.ok()) << r.status();
    return Guardados()[origem].id();
  }
  // Reads the stored record directly through the server's store. On a failed read it records a
  // test failure and returns an empty message, so the caller's comparisons go on without
  // dereferencing a null pointer. The cast holds because the store was built with Abastecimento as
  // its message type.
  Abastecimento Lido(const std::string& id) {
    auto r = servico_->servidor()->dao().Get(Empresa(), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    return r.ok() && *r ? static_cast<const Abastecimento&>(**r) : Abastecimento();
  }
  // Counts the records in the reservation store itself, since the fuelling's own fields could look
  // right while a stale record was left behind.
  size_t ReservasDe(const std::string& id) {
    ::Filter f;
    filter::Builder(&f).Eq("abastecimentoId", id);
    auto r = reservas_->List(Empresa(), f);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->size() : 0;
  }
  absl::StatusOr<::abastecimento::ReservaResponse> Reserva(const std::string& user,
                                                           const std::string& id,
                                                           const std::string& frentista = "") {
    ::abastecimento::ReservaRequest req;
    req.set_id(id);
    req.set_frentista_id(frentista);
    return servico_->Reserva(Operador(user), req);
  }
  absl::StatusOr<::abastecimento::AfericaoResponse> Afericao(const std::string& user,
                                                             const std::string& id) {
    ::abastecimento::AfericaoRequest req;
    req.set_id(id);
    return servico_->Afericao(Operador(user), req);
  }
  // A sales document naming the fuellings on one line.
  static ::pedido::Pedido Venda(const std::string& id, const std::string& situacao,
                                const std::vector<std::string>& abastecimentos) {
    ::pedido::Pedido p;
    p.set_id(id);
    p.set_numero(42);
    p.set_situacao(situacao);
    p.set_username("Ana");
    // An empty list produces a document with no line at all, which stands for a sale whose
    // fuelling lines were removed. Reconciling it must release whatever is still linked to that
    // document's id.
    if (!abastecimentos.empty()) {
      auto* linha = p.add_produtos();
      for (const auto& a : abastecimentos) linha->add_postoabastecimentoids(a);
    }
    return p;
  }
  // Calls the reconciliation directly, so its status reaches the test. Through the bus the same
  // work is retried and its outcome shows only in the stored data.
  absl::Status Reconcilia(const ::pedido::Pedido& p) {
    return servico_->ReconciliaPedido(Empresa(), p);
  }
  size_t NaFila(const std::string& origem) {
    auto f = Fila();
    return static_cast<size_t>(std::count(f.begin(), f.end(), origem));
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  // Three ways to fail the fuellings' store: `falhar` makes writes fail until it is cleared,
  // `falhas` fails a set number of them, and `travaFalha` refuses the record lock.
  std::shared_ptr<testing::StoreQueFalha> falhante_;
  std::shared_ptr<dao::Crud> reservas_;
  // Guards both `agora_` and `vendas_` inside the callbacks, despite being named for the clock
  // alone.
  std::mutex relogio_;
  // The same instant as the time `Novo` gives its fuellings, so a fuelling is of age zero until
  // `Passa` is called.
  absl::Time agora_ = absl::FromUnixSeconds(1'800'000'000);
  std::map<std::string, ::pedido::Pedido> vendas_;
  // Atomic, like the other counters and switches, because callbacks may run on the bus's threads
  // or on those a test starts.
  std::atomic<int> esperas_{0};
  std::shared_ptr<ServicoDeAbastecimentos> servico_;
  std::atomic<bool> filaFalha_{false};
  absl::Status bicosFalham_;
  std::atomic<int> consultasBicos_{0}, consultasFrentistas_{0}, consultasVeiculos_{0};
  testing::AvisosPublicados avisos_;
  // The service is built with this token and the sync contexts are made from it, so a call is
  // recognised as the sync's only when both sides hold the same one.
  models::TokenInterno token_{"segredo-interno-de-teste"};
};

// One batch mixes six fuellings so that each takes another path: fully completed, unregistered
// nozzle, nozzle without product, calibration, invalid, and inactive attendant. One refusal must
// not stop the others from being stored.
TEST_F(AbastecimentoTest, BatchCompletedFromTheRegistries) {
  Abastecimento completo = Novo("o1", 1, 20);
  completo.set_frentista_codigo(" fr1 ");
  // An attendant id sent by the agent is not believed: the id is taken from the registry by way of
  // the code, and this value must be replaced by pessoa-1. The plate below is discarded in the
  // same way.
  completo.set_frentista_id("forjado");
  completo.set_veiculo_tag(" abc1 ");
  completo.set_posto_placa("FORJADA");
  completo.set_produto_id("enviado");
  Abastecimento semBico = Novo("o2", 9, 10);
  semBico.set_produto_id("diesel");
  semBico.set_produto_nome("DIESEL S10");
  Abastecimento semProduto = Novo("o3", 2, 10);
  Abastecimento afericao = Novo("o4", 1, 20);
  afericao.set_tipo(::abastecimento::TIPO_AFERICAO);
  Abastecimento zerado = Novo("o5", 1, 0);
  Abastecimento inativo = Novo("o6", 1, 5);
  inativo.set_frentista_codigo("fr2");
  inativo.set_marca("OUTRA");

  auto r = Recebe({completo, semBico, semProduto, afericao, zerado, inativo});
  ASSERT_TRUE(r.ok()) << r.status();
  // The accepted origins come back in the order they were sent, with the refused o5 left out.
  // Blocked fuellings (o2 and o3) count as accepted: a block stops the sale, not the reception.
  EXPECT_EQ(std::vector<std::string>(r->aceitos().begin(), r->aceitos().end()),
            (std::vector<std::string>{"o1", "o2", "o3", "o4", "o6"}));
  ASSERT_EQ(r->recusas_size(), 1);
  EXPECT_EQ(r->recusas(0).origem_id(), "o5");
  EXPECT_TRUE(absl::StrContains(r->recusas(0).motivo(),
                                "Volume do abastecimento precisa ser maior que zero"))
      << r->recusas(0).motivo();
  // One query per registry for the whole batch, not one per fuelling: six nozzle numbers and two
  // attendant codes cost a single call each. The failing vehicle registry is also asked just once.
  EXPECT_EQ(consultasBicos_, 1);
  EXPECT_EQ(consultasFrentistas_, 1);
  EXPECT_EQ(consultasVeiculos_, 1);

  auto g = Guardados();
  ASSERT_EQ(g.size(), 5u);
  const Abastecimento& a1 = g["o1"];
  EXPECT_EQ(a1.situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(a1.tipo(), ::abastecimento::TIPO_NORMAL);
  EXPECT_EQ(a1.produto_id(), "gasolina");
  EXPECT_EQ(a1.num_bomba(), "B1");
  EXPECT_EQ(a1.marca(), "AUTO");
  EXPECT_EQ(a1.frentista_codigo(), "FR1");
  EXPECT_EQ(a1.frentista_id(), "pessoa-1");
  EXPECT_EQ(a1.frentista_nome(), "JOAO");
  // The terminal keeps no vehicles: the tag stays, the vehicle fields go.
  EXPECT_EQ(a1.veiculo_tag(), "ABC1");
  EXPECT_TRUE(a1.posto_placa().empty());
  EXPECT_TRUE(a1.bloqueio().empty());
  EXPECT_EQ(a1.user_id(), "SYSTEM");
  EXPECT_EQ(g["o2"].bloqueio(), "Bico 9 não está cadastrado");
  // For an unregistered nozzle the product sent by the agent is kept, as nothing better is known;
  // for a registered one the registry's product wins, which is why o1 lost its "enviado".
  EXPECT_EQ(g["o2"].produto_id(), "diesel");
  EXPECT_EQ(g["o3"].bloqueio(), "Bico 2 está cadastrado sem produto");
  EXPECT_TRUE(g["o3"].produto_id().empty());
  EXPECT_EQ(g["o4"].situacao(), ::abastecimento::SITUACAO_AFERICAO);
  EXPECT_EQ(g["o6"].marca(), "OUTRA");
  EXPECT_EQ(g["o6"].frentista_codigo(), "FR2");
  // The code of an inactive attendant is kept on the record, but it identifies nobody.
  EXPECT_TRUE(g["o6"].frentista_id().empty());

  // What the register's view asks for: the pending ones, oldest first.
  ::abastecimento::ListAbastecimentoRequest pendentes;
  pendentes.mutable_filter()->set_limit(500);
  filter::Builder(pendentes.mutable_filter())
      .InStrings("situacao", {"SITUACAO_PENDENTE", "SITUACAO_EM_VENDA"})
      .OrderByAsc("dataHora");
  auto lista = servico_->List(Agente(), pendentes);
  ASSERT_TRUE(lista.ok()) << lista.status();
  // Four of the five stored: o1, o2, o3 and o6. The calibration o4 is neither pending nor in a
  // sale, while the blocked ones stay visible to the register.
  EXPECT_EQ(lista->abastecimento_list_size(), 4);

  // Only the calibration is queued, once; each stored one announced.
  EXPECT_EQ(Fila(), std::vector<std::string>{"o4"});
  EXPECT_EQ(Avisos(), 5u);
  const auto primeiro = avisos_.Todos().front();
  EXPECT_EQ(primeiro.first, "posto-pista-org1");
  EXPECT_EQ(primeiro.second["tipo"], "abastecimento");
  EXPECT_EQ(primeiro.second["dados"]["origemId"], "o1");
  EXPECT_EQ(primeiro.second["dados"]["situacao"], "SITUACAO_PENDENTE");
}

// A repeat counts as the same fuelling only when nozzle, volume and closing meter agree within a
// small tolerance. An agreeing repeat is accepted without a new record or notice; a differing one
// is refused.
TEST_F(AbastecimentoTest, ReplaysAndTheSameOriginWithOtherData) {
  ASSERT_TRUE(Recebe({Novo("o1", 1, 20), Novo("o2", 1, 10)}).ok());
  const size_t avisos = Avisos();
  auto replay = Recebe({Novo("o1", 1, 20), Novo("o2", 1, 10)});
  ASSERT_TRUE(replay.ok()) << replay.status();
  EXPECT_EQ(replay->aceitos_size(), 2);
  EXPECT_EQ(Avisos(), avisos);

  struct Caso {
    const char* nome;
    int bico;
    double volume, encerrante;
    bool aceito;
  };
  const Caso casos[] = {
      {"0.0004 l apart", 1, 20.0004, 1020, true},
      {"0.001 l apart", 1, 20.001, 1020, false},
      {"another closing meter", 1, 20, 1020.001, false},
      {"another nozzle", 2, 20, 1020, false},
  };
  for (const auto& c : casos) {
    Abastecimento a = Novo("o1", c.bico, c.volume);
    // `Novo` derives the closing meter from the volume, so it is set again here; otherwise the
    // volume cases would change two values at once and not show which one caused the refusal.
    a.set_encerrante_final(c.encerrante);
    auto r = Recebe({a});
    ASSERT_TRUE(r.ok()) << c.nome;
    if (c.aceito) {
      EXPECT_EQ(r->aceitos_size(), 1) << c.nome;
    } else {
      ASSERT_EQ(r->recusas_size(), 1) << c.nome;
      EXPECT_EQ(r->recusas(0).motivo(), kJaRecebidoComOutrosDados) << c.nome;
    }
  }
  EXPECT_EQ(Guardados().size(), 2u);
  // The accepted 20.0004 did not overwrite the first record: an agreeing repeat is acknowledged,
  // never merged.
  EXPECT_EQ(Guardados()["o1"].volume(), 20);
}

// Overlapping posts of one batch: the origin's key settles them, each
// fuelling stored once and every answer accepting it.
TEST_F(AbastecimentoTest, OverlappingPostsStoreEachOriginOnce) {
  std::vector<Abastecimento> lote;
  for (int i = 0; i < 8; ++i) lote.push_back(Novo("o" + std::to_string(i), 1, 10 + i));
  // One calibration in the batch makes the queue part of the race: four posts must still leave a
  // single queue row.
  lote[3].set_tipo(::abastecimento::TIPO_AFERICAO);
  std::vector<std::thread> ts;
  std::atomic<int> completos{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      auto r = Recebe(lote);
      EXPECT_TRUE(r.ok()) << r.status();
      // A thread that loses the race for an origin must find the winner's record and accept it as
      // a replay. An answer with fewer than eight accepted origins would make the agent think some
      // were not received.
      if (r.ok() && r->aceitos_size() == 8) ++completos;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(completos, 4);
  // Counts the raw rows, because `Guardados` would hide a duplicate. Equal totals and distinct
  // origins prove that none was stored twice.
  auto linhas = db_->QueryAll(
      "SELECT count(*), count(DISTINCT json_extract(doc, '$.origemId')) FROM org_org1 WHERE "
      "collection = 'posto_abastecimento'");
  ASSERT_TRUE(linhas.ok());
  EXPECT_EQ(std::get<int64_t>((*linhas)[0][0]), 8);
  EXPECT_EQ(std::get<int64_t>((*linhas)[0][1]), 8);
  EXPECT_EQ(Fila(), std::vector<std::string>{"o3"});
}

// Record and queue row are one write: a row that cannot be queued leaves no
// calibration behind, and the agent's retry stores and queues it once.
TEST_F(AbastecimentoTest, AFailingQueueStoresNothing) {
  Abastecimento afericao = Novo("cal", 1, 20);
  afericao.set_tipo(::abastecimento::TIPO_AFERICAO);
  filaFalha_ = true;
  // The order matters: p1 comes before the calibration, so its transaction has already committed
  // when the calibration's fails. The call returns an error for the batch as a whole, yet p1 stays
  // stored.
  auto r = Recebe({Novo("p1", 1, 10), afericao});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(Guardados().count("cal"), 0u);
  // The pending one before it is stored and never queued.
  EXPECT_EQ(Guardados().count("p1"), 1u);
  EXPECT_TRUE(Fila().empty());
  filaFalha_ = false;
  // Sending the whole batch again is the way to recover: p1 now counts as a replay and is accepted
  // without a second record, and the calibration is stored for the first time.
  auto de_novo = Recebe({Novo("p1", 1, 10), afericao});
  ASSERT_TRUE(de_novo.ok()) << de_novo.status();
  EXPECT_EQ(de_novo->aceitos_size(), 2);
  EXPECT_EQ(Fila(), std::vector<std::string>{"cal"});
  EXPECT_EQ(Guardados()["cal"].situacao(), ::abastecimento::SITUACAO_AFERICAO);
}

TEST_F(AbastecimentoTest, GuardsEmptyBatchesAndRegistryFailures) {
  org::Org org;
  org.set_id("org1");
  // The caller is checked before the batch is looked at, so even an empty request without the
  // agent's connection is refused.
  auto operador = servico_->Recebe(Background().WithValue<org::Org>("Org", org), {});
  EXPECT_EQ(operador.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(operador.status().message(), kSoDoAgente);

  auto vazio = Recebe({});
  ASSERT_TRUE(vazio.ok());
  EXPECT_EQ(vazio->aceitos_size() + vazio->recusas_size(), 0);
  EXPECT_EQ(consultasBicos_, 0);

  // No attendant code, no tag: no look-up of either; no brand anywhere.
  auto sem_marca = Recebe({Novo("m1", 1, 10)}, "");
  ASSERT_TRUE(sem_marca.ok());
  ASSERT_EQ(sem_marca->recusas_size(), 1);
  EXPECT_TRUE(absl::StrContains(sem_marca->recusas(0).motivo(), "Marca da automação"))
      << sem_marca->recusas(0).motivo();
  EXPECT_EQ(consultasFrentistas_, 0);
  EXPECT_EQ(consultasVeiculos_, 0);

  bicosFalham_ = absl::UnavailableError("cadastro ilegível");
  auto falha = Recebe({Novo("x1", 1, 10)});
  // A registry that cannot be read fails the whole call as Internal, whatever code the registry
  // gave. Nothing is stored, because a fuelling completed from a missing answer would be blocked
  // as if its nozzle were unregistered.
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(), "falha ao consultar o cadastro de bicos: cadastro ilegível");
  EXPECT_EQ(Guardados().count("x1"), 0u);

  // Fuellings change only through the service's own writes.
  bicosFalham_ = absl::OkStatus();
  ASSERT_TRUE(Recebe({Novo("y1", 1, 10)}).ok());
  const std::string id = Guardados()["y1"].id();
  ::abastecimento::UpdateAbastecimentoRequest up;
  up.set_id(id);
  *up.mutable_abastecimento() = Guardados()["y1"];
  up.mutable_abastecimento()->set_volume(1);
  // The generated server's Update and Delete are refused even to the agent, since a change made
  // there would bypass the record lock and the reservation records.
  auto alterado = servico_->servidor()->Update(Agente(), up);
  EXPECT_EQ(alterado.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(alterado.status().message(), "Abastecimento não pode ser alterado");
  ::abastecimento::DeleteAbastecimentoRequest del;
  del.set_id(id);
  auto excluido = servico_->servidor()->Delete(Agente(), del);
  EXPECT_EQ(excluido.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(Guardados()["y1"].volume(), 10);
}

// Follows one fuelling from pending to reserved, through a takeover by another register, and on to
// being named by a sale. The age of a reservation counts only while no document is linked.
TEST_F(AbastecimentoTest, ReservationTakesAPendingFuellingForOneRegister) {
  const std::string id = Pendente("r1");
  auto r = Reserva("u1", id);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->abastecimento().situacao(), ::abastecimento::SITUACAO_EM_VENDA);
  EXPECT_EQ(r->abastecimento().reserva_user_id(), "u1");
  EXPECT_EQ(r->abastecimento().reserva_user_name(), "Ana");
  EXPECT_TRUE(r->abastecimento().has_reserva_em());
  EXPECT_EQ(r->abastecimento().pedido_id(), "");
  EXPECT_EQ(Lido(id).situacao(), ::abastecimento::SITUACAO_EM_VENDA);
  EXPECT_EQ(ReservasDe(id), 1u);

  auto outro = Reserva("u2", id);
  EXPECT_EQ(outro.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(outro.status().message(), "Abastecimento já está em venda no caixa de Ana");
  // Two minutes exactly is not abandoned; past them another register takes it.
  Passa(absl::Seconds(120));
  // The limit is a strict comparison: at 120 seconds the reservation still holds, at 121 it counts
  // as abandoned.
  EXPECT_EQ(Reserva("u2", id).status().code(), absl::StatusCode::kFailedPrecondition);
  Passa(absl::Seconds(1));
  auto tomada = Reserva("u2", id);
  ASSERT_TRUE(tomada.ok()) << tomada.status();
  EXPECT_EQ(tomada->abastecimento().reserva_user_name(), "Bia");
  // The takeover replaces the first register's record instead of adding one; the unique key would
  // refuse a second record for the same fuelling.
  EXPECT_EQ(ReservasDe(id), 1u);

  // Once a sale names it, no age lets another register take it.
  ASSERT_TRUE(Reconcilia(Venda("p1", "PENDENTE", {id})).ok());
  Passa(absl::Hours(5));
  EXPECT_EQ(Reserva("u1", id).status().message(), "Abastecimento já está em venda no caixa de Bia");
  EXPECT_EQ(Lido(id).pedido_id(), "p1");
}

TEST_F(AbastecimentoTest, ReservationRefusals) {
  const std::string pendente = Pendente("f1");
  const std::string bloqueado = Pendente("f2", 2);  // nozzle without a product
  const std::string afericao = Pendente("f3");
  // Turned into a calibration beforehand, so that reserving it meets a fuelling that exists but is
  // no longer pending.
  ASSERT_TRUE(Afericao("u1", afericao).ok());
  struct Caso {
    const char* nome;
    std::string user, id, frentista;
    absl::StatusCode code;
    std::string message;
  } casos[] = {
      {"sem permissão", "u3", pendente, "", absl::StatusCode::kPermissionDenied,
       "Usuário sem permissão para levar abastecimento para a venda"},
      {"desconhecido", "u1", "nenhum", "", absl::StatusCode::kNotFound,
       "Abastecimento não encontrado"},
      {"bloqueado", "u1", bloqueado, "", absl::StatusCode::kFailedPrecondition,
       "Bico 2 está cadastrado sem produto"},
      {"aferição", "u1", afericao, "", absl::StatusCode::kFailedPrecondition,
       "Abastecimento não está pendente"},
      {"frentista inativo", "u1", pendente, "pessoa-2", absl::StatusCode::kInvalidArgument,
       "Frentista não encontrado ou inativo"},
  };
  for (const auto& c : casos) {
    auto r = Reserva(c.user, c.id, c.frentista);
    EXPECT_EQ(r.status().code(), c.code) << c.nome << ": " << r.status();
    EXPECT_EQ(r.status().message(), c.message) << c.nome;
  }
  // No refusal left a trace: the fuelling used for the permission and attendant cases is still
  // pending and holds no reservation record.
  EXPECT_EQ(Lido(pendente).situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(ReservasDe(pendente), 0u);

  // The register's attendant only where reception found none.
  auto com = Reserva("u1", pendente, "pessoa-1");
  ASSERT_TRUE(com.ok()) << com.status();
  EXPECT_EQ(com->abastecimento().frentista_id(), "pessoa-1");
  EXPECT_EQ(com->abastecimento().frentista_nome(), "JOAO");
  Abastecimento daBomba = Novo("f4", 1, 10);
  daBomba.set_frentista_codigo("FR1");
  ASSERT_TRUE(Recebe({daBomba}).ok());
  // pessoa-2 is inactive and would be refused on a fuelling without an attendant. Here the call
  // succeeds because the pump had already identified pessoa-1, so the register's choice is
  // ignored.
  auto mantem = Reserva("u1", Guardados()["f4"].id(), "pessoa-2");
  ASSERT_TRUE(mantem.ok()) << mantem.status();
  EXPECT_EQ(mantem->abastecimento().frentista_id(), "pessoa-1");
}

// Registers racing for one fuelling: one wins, with one reservation record.
TEST_F(AbastecimentoTest, SimultaneousReservationsLeaveOneWinner) {
  for (int rodada = 0; rodada < 5; ++rodada) {
    const std::string id = Pendente("c" + std::to_string(rodada));
    absl::StatusOr<::abastecimento::ReservaResponse> a, b;
    std::thread ta([&] { a = Reserva("u1", id); });
    std::thread tb([&] { b = Reserva("u2", id); });
    ta.join();
    tb.join();
    // Compares the two outcomes as booleans: exactly one must be true. Both succeeding would sell
    // one fuelling twice, and both failing would leave it with nobody.
    ASSERT_NE(a.ok(), b.ok()) << a.status() << " / " << b.status();
    const auto& perdedor = a.ok() ? b.status() : a.status();
    // The loser must get the ordinary "already in a sale" kind of refusal, not a storage error
    // from the unique key.
    EXPECT_EQ(perdedor.code(), absl::StatusCode::kFailedPrecondition) << perdedor;
    EXPECT_EQ(Lido(id).reserva_user_id(), a.ok() ? "u1" : "u2");
    EXPECT_EQ(ReservasDe(id), 1u);
  }
}

// A reservation record a failed save left behind, or one that outlived its
// fuelling's sale, does not keep the fuelling from the registers.
TEST_F(AbastecimentoTest, FailedSaveAndStaleReservationRecords) {
  const std::string id = Pendente("s1");
  // The reservation takes two writes, its record and the fuelling. With the second one failing,
  // the count of zero below shows that no record is left to block the next register.
  falhante_->falhar = true;
  auto falha = Reserva("u1", id);
  falhante_->falhar = false;
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(), "falha ao gravar a reserva: disco cheio");
  EXPECT_EQ(ReservasDe(id), 0u);
  EXPECT_EQ(Lido(id).situacao(), ::abastecimento::SITUACAO_PENDENTE);

  ::abastecimento::Reserva velha;
  velha.set_id("velha");
  velha.set_abastecimento_id(id);
  // Planted directly in the store while the fuelling is still pending. The record lost its meaning
  // but would still trip the unique key, so the next reservation has to clear it before it writes
  // its own.
  ASSERT_TRUE(reservas_->Create(Empresa(), velha).ok());
  auto r = Reserva("u2", id);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(ReservasDe(id), 1u);
  EXPECT_TRUE(servico_->LiberaReserva(Empresa(), "sem-reservas").ok());
}

// Calibration needs a permission of its own and a pending fuelling, but unlike a reservation it
// accepts a blocked one: a nozzle without a product can still be tested.
TEST_F(AbastecimentoTest, CalibrationOfAPendingFuellingIsQueuedOnce) {
  const std::string id = Pendente("a1");
  const std::string bloqueado = Pendente("a2", 2);
  auto semPermissao = Afericao("u2", id);
  EXPECT_EQ(semPermissao.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(semPermissao.status().message(),
            "Usuário sem permissão para registrar aferição de bico");
  auto r = Afericao("u1", id);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->abastecimento().situacao(), ::abastecimento::SITUACAO_AFERICAO);
  EXPECT_EQ(r->abastecimento().tipo(), ::abastecimento::TIPO_AFERICAO);
  auto de_novo = Afericao("u1", id);
  EXPECT_EQ(de_novo.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(de_novo.status().message(), "Só abastecimento pendente pode virar aferição");
  EXPECT_EQ(Afericao("u1", "nenhum").status().code(), absl::StatusCode::kNotFound);
  EXPECT_TRUE(Afericao("u1", bloqueado).ok());
  EXPECT_EQ(NaFila("a1"), 1u);
  EXPECT_EQ(NaFila("a2"), 1u);
  // A sale closing on it afterwards leaves the calibration alone.
  ASSERT_TRUE(Reconcilia(Venda("p1", "FECHADO", {id})).ok());
  EXPECT_EQ(Lido(id).situacao(), ::abastecimento::SITUACAO_AFERICAO);
  EXPECT_EQ(NaFila("a1"), 1u);
}

// A calibration and a closing sale racing for one fuelling: exactly one of
// them wins, and the fuelling is queued once.
TEST_F(AbastecimentoTest, CalibrationRacingASaleQueuesOne) {
  for (int rodada = 0; rodada < 8; ++rodada) {
    const std::string origem = "x" + std::to_string(rodada);
    const std::string id = Pendente(origem);
    absl::Status venda;
    absl::StatusOr<::abastecimento::AfericaoResponse> afericao;
    std::thread tv([&] { venda = Reconcilia(Venda("p" + origem, "FECHADO", {id})); });
    std::thread ta([&] { afericao = Afericao("u1", id); });
    tv.join();
    ta.join();
    // The sale's reconciliation reports success even when it lost the race. A fuelling that is
    // already a calibration is passed over, not treated as an error.
    ASSERT_TRUE(venda.ok()) << venda;
    const auto fim = Lido(id).situacao();
    // The answer given to the calibration decides which end state is right. A successful answer
    // with a sold fuelling would mean that both sides had acted on the same pending record.
    EXPECT_EQ(fim, afericao.ok() ? ::abastecimento::SITUACAO_AFERICAO
                                 : ::abastecimento::SITUACAO_VENDIDO);
    // Both end states are queued, so the count is one whichever side wins; two would mean that
    // both decisions were written.
    EXPECT_EQ(NaFila(origem), 1u) << origem;
  }
}

// A fuelling is decided on only under its record lock: a lock the store
// cannot take, or a store without locks, fails the reservation, the
// calibration and the sale that closes with it, with that error, and nothing
// is written or queued.
TEST_F(AbastecimentoTest, NoDecisionWithoutTheRecordLock) {
  const std::string a = Pendente("v1");
  const std::string b = Pendente("v2");
  // One fuelling is in a sale and the other pending, so the closing document below needs the lock
  // in both starting states.
  ASSERT_TRUE(Reserva("u1", a).ok());
  const Abastecimento antesA = Lido(a), antesB = Lido(b);
  const size_t avisos = Avisos();

  falhante_->travaFalha = true;
  const std::string falha = "falha ao ler o abastecimento: trava indisponível";
  EXPECT_EQ(Reserva("u1", b).status().message(), falha);
  EXPECT_EQ(Afericao("u1", b).status().message(), falha);
  // The reconciliation returns the store's own message, while the reservation and the calibration
  // put "falha ao ler o abastecimento" in front of it.
  EXPECT_EQ(Reconcilia(Venda("p1", "FECHADO", {a, b})).message(), "trava indisponível");
  falhante_->travaFalha = false;

  // A second service over the same records, through a store that offers no record locks. It has no
  // queue and no registries, as it must fail before it needs either.
  auto semTrava = ServicoDeAbastecimentos::New(
      std::make_shared<AbastecimentoComFila>(
          std::make_shared<testing::StoreSemTrava>(falhante_->store()), nullptr),
      CadastrosDaPista{});
  ASSERT_TRUE(semTrava.ok()) << semTrava.status();
  EXPECT_EQ((*semTrava)->ReconciliaPedido(Empresa(), Venda("p1", "FECHADO", {a, b})).message(),
            "o banco local não trava registro");

  // Compares the whole serialised record, so a write that changed only a minor field would show as
  // well.
  EXPECT_EQ(Lido(a).SerializeAsString(), antesA.SerializeAsString());
  EXPECT_EQ(Lido(b).SerializeAsString(), antesB.SerializeAsString());
  EXPECT_EQ(ReservasDe(b), 0u);
  EXPECT_EQ(NaFila("v1") + NaFila("v2"), 0u);
  EXPECT_EQ(Avisos(), avisos);
}

// The life of a fuelling under the documents that name it.
TEST_F(AbastecimentoTest, SalesDocumentsLinkSellAndRelease) {
  // The two fuellings differ in where their attendant comes from: `a` gets one from the register
  // when it is reserved, `b` from the pump's code. Releasing them must undo the first and keep the
  // second.
  const std::string a = Pendente("v1");
  Abastecimento comCodigo = Novo("v2", 1, 10);
  comCodigo.set_frentista_codigo("FR1");
  ASSERT_TRUE(Recebe({comCodigo}).ok());
  const std::string b = Guardados()["v2"].id();
  ASSERT_TRUE(Reserva("u1", a, "pessoa-1").ok());
  ASSERT_TRUE(Reserva("u1", b).ok());

  const size_t antes = Avisos();
  ASSERT_TRUE(Reconcilia(Venda("p1", "PENDENTE", {a, b})).ok());
  EXPECT_EQ(Lido(a).pedido_id(), "p1");
  EXPECT_EQ(Lido(a).pedido_numero(), 42);
  EXPECT_EQ(Lido(a).situacao(), ::abastecimento::SITUACAO_EM_VENDA);
  // One notice for each fuelling that changed, two in all. The number then serves as a write
  // detector: the repeated event below must not raise it.
  EXPECT_EQ(Avisos(), antes + 2);
  // The same event again saves nothing.
  const auto gravadoEm = Lido(a).updated_at();
  Passa(absl::Seconds(5));
  ASSERT_TRUE(Reconcilia(Venda("p1", "PENDENTE", {a, b})).ok());
  EXPECT_EQ(Avisos(), antes + 2);
  EXPECT_EQ(Lido(a).updated_at().seconds(), gravadoEm.seconds());

  // The line of `a` removed: back to the forecourt without its register's
  // attendant; `b` keeps the one the pump identified.
  ASSERT_TRUE(Reconcilia(Venda("p1", "PENDENTE", {b})).ok());
  Abastecimento livre = Lido(a);
  EXPECT_EQ(livre.situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(livre.pedido_id(), "");
  EXPECT_EQ(livre.reserva_user_id(), "");
  EXPECT_FALSE(livre.has_reserva_em());
  EXPECT_EQ(livre.frentista_id(), "");
  EXPECT_EQ(ReservasDe(a), 0u);

  // Document p2 takes `b` from p1; p1's later event leaves it with p2.
  ASSERT_TRUE(Reconcilia(Venda("p2", "PENDENTE", {b})).ok());
  EXPECT_EQ(Lido(b).pedido_id(), "p2");
  // p1 now names nothing, so it would release what is linked to it. `b` is linked to p2 by then
  // and is left alone, which matters because events of different documents may arrive in any
  // order.
  ASSERT_TRUE(Reconcilia(Venda("p1", "PENDENTE", {})).ok());
  EXPECT_EQ(Lido(b).pedido_id(), "p2");
  EXPECT_EQ(Lido(b).situacao(), ::abastecimento::SITUACAO_EM_VENDA);

  // Cancelled: released, attendant from the pump kept.
  ASSERT_TRUE(Reconcilia(Venda("p2", "CANCELADO", {b})).ok());
  EXPECT_EQ(Lido(b).situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(Lido(b).frentista_id(), "pessoa-1");

  // Closing sells what it names (queued once) and releases what it no longer does.
  ASSERT_TRUE(Reconcilia(Venda("p3", "PENDENTE", {a, b})).ok());
  // The closing document names only `a`, so the same call sells one fuelling and releases the
  // other. Only the sold one reaches the queue.
  ASSERT_TRUE(Reconcilia(Venda("p3", "FECHADO", {a})).ok());
  EXPECT_EQ(Lido(a).situacao(), ::abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(Lido(a).pedido_id(), "p3");
  EXPECT_EQ(Lido(b).situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(NaFila("v1"), 1u);
  EXPECT_EQ(NaFila("v2"), 0u);
  // A late line event, a cancel of the closed sale or its deletion never
  // bring a sold fuelling back.
  ASSERT_TRUE(Reconcilia(Venda("p3", "PENDENTE", {a})).ok());
  ASSERT_TRUE(Reconcilia(Venda("p3", "CANCELADO", {a})).ok());
  ASSERT_TRUE(Reconcilia(Venda("p3", "FECHADO", {})).ok());
  EXPECT_EQ(Lido(a).situacao(), ::abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(NaFila("v1"), 1u);

  // A document naming nothing and holding nothing saves nothing.
  const size_t avisos = Avisos();
  // An id with no stored fuelling is skipped without an error. As an error it would make the event
  // handler retry something that can never succeed.
  ASSERT_TRUE(Reconcilia(Venda("p9", "FECHADO", {"nenhum"})).ok());
  EXPECT_EQ(Avisos(), avisos);
}

// The events as the bus delivers them after the sales' commits: unreadable
// data is acknowledged and dropped; a deleted document releases; a failed
// reconciliation is tried again.
TEST_F(AbastecimentoTest, SalesEventsFromTheBus) {
  auto bus = eventbus::NewLocalService();
  ASSERT_TRUE(servico_->AssinaEventos(*bus).ok());
  // Waits until the bus is idle, since handlers run after the publication; without the wait the
  // checks that follow could read the record too early.
  auto publica = [&](const std::string& evento, const std::string& dados) {
    bus->Publish(Empresa(), evento, eventbus::Payload::Bytes(dados));
    bus->WaitIdle();
  };
  auto json = [](const ::pedido::Pedido& p) {
    std::string out;
    EXPECT_TRUE(google::protobuf::util::MessageToJsonString(p, &out).ok());
    return out;
  };
  const std::string a = Pendente("e1");
  const std::string b = Pendente("e2");
  publica("EVENT_PEDIDO_ADDPRODUCT", json(Venda("p1", "PENDENTE", {a, b})));
  EXPECT_EQ(Lido(a).pedido_id(), "p1");
  publica("EVENT_PEDIDO_UPDATEPRODUCT", "{não é um pedido");
  EXPECT_EQ(Lido(a).pedido_id(), "p1");
  // The payload is still an open sale naming both fuellings. What releases them is the event's
  // name, so the handler must not judge a deletion by the document's content.
  publica("EVENT_PEDIDO_DELETE", json(Venda("p1", "PENDENTE", {a, b})));
  EXPECT_EQ(Lido(a).situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(Lido(b).situacao(), ::abastecimento::SITUACAO_PENDENTE);

  publica("EVENT_PEDIDO_ADDPRODUCT", json(Venda("p2", "PENDENTE", {a})));
  // Two writes fail and the third succeeds, so the sale goes through after two pauses and the
  // fuelling is queued once, not once per try.
  falhante_->falhas = 2;
  publica("EVENT_PEDIDO_FECHADO", json(Venda("p2", "FECHADO", {a})));
  EXPECT_EQ(Lido(a).situacao(), ::abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(esperas_, 2);
  EXPECT_EQ(NaFila("e1"), 1u);

  publica("EVENT_PEDIDO_ADDPRODUCT", json(Venda("p3", "PENDENTE", {b})));
  // Three failures use up the tries. The count goes from 2 to 4 because there is no pause after
  // the last one, and the fuelling stays in the sale until something reconciles it again, as the
  // start-up pass does.
  falhante_->falhas = 3;
  publica("EVENT_PEDIDO_FECHADO", json(Venda("p3", "FECHADO", {b})));
  EXPECT_EQ(Lido(b).situacao(), ::abastecimento::SITUACAO_EM_VENDA);
  EXPECT_EQ(esperas_, 4);
  falhante_->falhas = 0;
}

// At start-up the stored documents settle what lost events left behind.
TEST_F(AbastecimentoTest, StartUpSettlesFuellingsAgainstStoredSales) {
  const std::string fechada = Pendente("i1");
  const std::string apagada = Pendente("i2");
  const std::string solta = Pendente("i3");
  const std::string aberta = Pendente("i4");
  // Links three fuellings to open documents. The documents then change only in `vendas_`, without
  // an event, as if the process had stopped in between; px is never put there and so counts as
  // deleted.
  ASSERT_TRUE(Reconcilia(Venda("pf", "PENDENTE", {fechada})).ok());
  ASSERT_TRUE(Reconcilia(Venda("px", "PENDENTE", {apagada})).ok());
  ASSERT_TRUE(Reconcilia(Venda("pa", "PENDENTE", {aberta})).ok());
  ASSERT_TRUE(Reserva("u1", solta).ok());
  vendas_["pf"] = Venda("pf", "FECHADO", {fechada});
  vendas_["pa"] = Venda("pa", "PENDENTE", {aberta});
  // Closed while the line's event never reached the reserved fuelling.
  vendas_["ps"] = Venda("ps", "FECHADO", {solta});

  // Settles from both ends: fuellings linked to a document are checked against it, and documents
  // that name fuellings are applied to them. The second way is the only one that can reach
  // `solta`, which has no document id.
  ASSERT_TRUE(servico_->ReconciliaNaPartida(Empresa()).ok());
  EXPECT_EQ(Lido(fechada).situacao(), ::abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(Lido(apagada).situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(Lido(solta).situacao(), ::abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(Lido(solta).pedido_id(), "ps");
  EXPECT_EQ(Lido(aberta).situacao(), ::abastecimento::SITUACAO_EM_VENDA);
  EXPECT_EQ(NaFila("i1") + NaFila("i3"), 2u);
  // Again: nothing more to do, nothing queued twice.
  ASSERT_TRUE(servico_->ReconciliaNaPartida(Empresa()).ok());
  EXPECT_EQ(NaFila("i1") + NaFila("i3"), 2u);
}

// A fuelling uploaded through the sync is stored as it came, once: a repeat,
// even one racing it, answers the stored record; any other caller is refused.
TEST_F(AbastecimentoTest, RegistrationServesTheSyncOnce) {
  auto registra = [this](const Context& ctx, const Abastecimento& a) {
    ::abastecimento::RegistraRequest req;
    *req.mutable_abastecimento() = a;
    return servico_->Registra(ctx, req);
  };
  // Made with the token the service was built with, and on the company's context rather than the
  // agent's.
  const Context sync = models::SetSyncRequest(Empresa(), token_);
  // Nozzle 9 is not registered, so completing this fuelling from the registry would block it. The
  // empty `bloqueio` checked later shows that no completion took place.
  Abastecimento vendido = Novo("s1", 9, 12);
  vendido.set_id("abastecimento-s1");
  vendido.set_situacao(::abastecimento::SITUACAO_VENDIDO);
  vendido.set_tipo(::abastecimento::TIPO_OFFLINE);
  vendido.set_produto_nome("GASOLINA DA BOMBA");
  vendido.set_marca("AUTO");

  // A caller that names the sync without the process's token is no sync.
  Context forjado = models::SetInternalRequest(Empresa(), token_);
  Metadata md = forjado.incoming();
  // Carries the sync's metadata key with a wrong value: naming the key must not be enough, the
  // value has to match the token.
  md.Set("syncrequest", "segredo-errado");
  struct Caso {
    const char* quem;
    Context ctx;
  } casos[] = {{"operador", Operador("u1")},
               {"agente", Agente()},
               {"chamada interna", models::SetInternalRequest(Empresa(), token_)},
               {"marca forjada", forjado.WithIncoming(std::move(md))},
               {"outro token", models::SetSyncRequest(Empresa(), models::TokenInterno("outro"))}};
  for (const auto& c : casos) {
    auto r = registra(c.ctx, vendido);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kPermissionDenied) << c.quem;
    EXPECT_EQ(r.status().message(), "Esta operação é exclusiva da sincronização") << c.quem;
  }
  // All five refused callers left nothing stored, so the check comes before the write.
  EXPECT_TRUE(Guardados().empty());
  Abastecimento sem_id = vendido;
  sem_id.clear_id();
  auto r = registra(sync, sem_id);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(r.status().message(), "Abastecimento sem identificador");

  // Stored as uploaded: its state and kind, no registry completion, no notice.
  const size_t avisos = Avisos();
  auto gravado = registra(sync, vendido);
  ASSERT_TRUE(gravado.ok()) << gravado.status();
  EXPECT_EQ(gravado->abastecimento().id(), "abastecimento-s1");
  auto lido = Lido("abastecimento-s1");
  EXPECT_EQ(lido.situacao(), ::abastecimento::SITUACAO_VENDIDO);
  EXPECT_EQ(lido.tipo(), ::abastecimento::TIPO_OFFLINE);
  EXPECT_EQ(lido.produto_nome(), "GASOLINA DA BOMBA");
  EXPECT_EQ(lido.bloqueio(), "");
  EXPECT_EQ(consultasBicos_, 0);
  // Queued because it arrives already sold. Registration passes through the same queueing store as
  // the service's other writes.
  EXPECT_EQ(NaFila("s1"), 1u);

  // A repeat with other data answers the stored one unchanged.
  Abastecimento outro = vendido;
  outro.set_volume(99);
  auto repetido = registra(sync, outro);
  ASSERT_TRUE(repetido.ok()) << repetido.status();
  // The volume stays 12, not 99: the id decides that it is a repeat, and the stored record wins.
  // Unlike a batch from the agent, differing data is not reported as a conflict.
  EXPECT_EQ(repetido->abastecimento().volume(), 12);
  EXPECT_EQ(Lido("abastecimento-s1").volume(), 12);
  EXPECT_EQ(NaFila("s1"), 1u);

  // Repeats racing each other store one and all answer it.
  Abastecimento corrido = Novo("s2", 1, 8);
  corrido.set_id("abastecimento-s2");
  corrido.set_marca("AUTO");
  corrido.set_situacao(::abastecimento::SITUACAO_VENDIDO);
  std::vector<std::thread> threads;
  std::atomic<int> certos{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = registra(sync, corrido);
      // A thread that loses the race must answer with the winner's record instead of passing on
      // the unique key's refusal, so that the sync sees a success whichever call stored it.
      if (r.ok() && r->abastecimento().id() == "abastecimento-s2") ++certos;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(certos, 8);
  EXPECT_EQ(Guardados().size(), 2u);
  EXPECT_EQ(NaFila("s2"), 1u);
  EXPECT_EQ(Avisos(), avisos);

  // The same origin under another id came by another road.
  Abastecimento outra_via = vendido;
  outra_via.set_id("abastecimento-outro");
  auto via = registra(sync, outra_via);
  // The id is new but the origin is taken, so this is no repeat. Answering the stored record here
  // would hand the caller a fuelling under a different id from the one it sent.
  EXPECT_EQ(via.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(via.status().message(), "Abastecimento de origem s1 já registrado por outro caminho");
  // An invalid upload is refused by the validation, nothing stored.
  Abastecimento invalido = Novo("s3", 1, 0);
  invalido.set_id("abastecimento-s3");
  invalido.set_marca("AUTO");
  auto recusado = registra(sync, invalido);
  // An invalid fuelling fails the call itself, as there is only one in the request; in a batch the
  // same message would come back as a refusal beside the accepted ones.
  EXPECT_EQ(recusado.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(recusado.status().message(),
                                "Volume do abastecimento precisa ser maior que zero"));
  EXPECT_EQ(Guardados().size(), 2u);
}

}  // namespace
}  // namespace dv::posto
