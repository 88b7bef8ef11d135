/*
 * Runs the pump command service over a real SQLite file and checks each step by reading the stored
 * command back. The base fixture builds the terminal's service, whose store also writes a row to
 * the fila table when a command concludes. The derived fixture adds a second service, with nozzles
 * and product records, over the same database, so a price change made in one is polled through the
 * other. Operators send, the agent polls and reports, and the sync records and relays. Clock and
 * agent state are fixture fields read through callbacks, so a test moves time instead of waiting
 * for it.
 */
#include "apps/posto/comando.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "absl/strings/match.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/posto/testing/avisos.h"
#include "apps/posto/testing/dubles.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

namespace fs = std::filesystem;
using ::comando::Comando;

// The service's callbacks capture this fixture, so they read estado_ and agora_ at the moment of
// the call: a test changes a field and the next request sees it, with no rebuild of the service.
class ComandoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name in the path keep test processes running at the same time from
    // sharing a database.
    dir_ = fs::temp_directory_path() /
           ("dv_comando_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same process id would still hold the fila table,
    // and the CREATE TABLE below would fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    // The table has to exist before the first command concludes, because the store's hook inserts
    // into it.
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE fila (id TEXT, situacao TEXT)").ok());
    DependenciasDeComandos d = Dependencias();
    auto s = ServicoDeComandos::NewServiceLocal(d);
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
    // The default is an agent ready for commands; tests that need a refusal switch one of these
    // two flags off.
    estado_.online = true;
    estado_.aceitaComandos = true;
  }
  // Each call wraps a new store around the same db_, clock, state and notices. Two services built
  // from two calls therefore share their data, which the derived fixture relies on.
  DependenciasDeComandos Dependencias() {
    DependenciasDeComandos d;
    d.tempoReal = avisos_.Feeds();
    d.dao = std::make_shared<ComandoComFila>(
        std::make_shared<dao::sqlitejson::SQLDatabase>(db_, kColecaoComandos,
                                                       Comando::default_instance()),
        [this](const Context& ctx, const Comando& c) -> absl::Status {
          // Taking the executor from the context rather than from db_ lets the queue row join the
          // transaction that concludes the command, so neither is kept without the other.
          return db::ExecutorFor(ctx, *db_)
              .Exec("INSERT INTO fila (id, situacao) VALUES (?, ?)",
                    {c.id(), ::comando::Situacao_Name(c.situacao())})
              .status();
        });
    auto grupos = std::make_shared<grupousuario::Service>();
    // u1 alone holds the permission, so u2 serves as the operator who is refused.
    grupos->dao = std::make_shared<testing::GruposDeTeste>(
        std::map<std::string, std::set<std::string>>{{"u1", {kPermissaoComanda}}});
    d.permissoes = grupos;
    d.estado = [this](const Context&) -> absl::StatusOr<EstadoDoAgente> {
      // The lock matters when a poll and a report run on separate threads and both call back into
      // the fixture.
      std::lock_guard l(mu_);
      return estado_;
    };
    d.tokenInterno = token_;
    d.agora = [this] {
      std::lock_guard l(mu_);
      return agora_;
    };
    return d;
  }
  void TearDown() override {
    servico_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Moves the service's clock without sleeping; expiry and scheduled times are measured against
  // it.
  void Passa(absl::Duration d) {
    std::lock_guard l(mu_);
    agora_ += d;
  }
  static Context Empresa() { return testing::Empresa(); }
  // Sets the user both as a plain context value and inside the app context. The name matters too:
  // commands sent by u1 are expected to carry "Ana".
  static Context Operador(const std::string& id) {
    user::User u;
    u.set_id(id);
    u.set_name(id == "u1" ? "Ana" : "Bia");
    models::AppContext app;
    app.OrgId = "org1";
    app.UserId = id;
    app.Source.value = "web";
    app.Ctx = Empresa();
    return Empresa().WithValue<user::User>("user", u).WithValue<models::AppContext>(
        models::kAppContextKey, app);
  }
  // The agent is told apart by the client id of its OAuth connection; no user is put in this
  // context.
  static Context Agente() {
    models::OAuthConnection c;
    c.ClientID = kClientIdDoAgente;
    return models::WithOAuthConnection(Empresa(), c);
  }
  // Carries the same token that was given to the service as tokenInterno, which is what lets the
  // request pass as the sync's.
  Context DaSincronizacao() const { return models::SetSyncRequest(Empresa(), token_); }
  static ::comando::EnviaRequest Autoriza(const std::string& bomba = "B1") {
    ::comando::EnviaRequest r;
    r.set_tipo(::comando::TIPO_AUTORIZA);
    r.set_numero_bomba(bomba);
    return r;
  }
  absl::StatusOr<Comando> Envia(const ::comando::EnviaRequest& r) {
    auto e = servico_->Envia(Operador("u1"), r);
    if (!e.ok()) return e.status();
    return e->comando();
  }
  // Makes one real poll, so it changes state: pending commands become sent and overdue ones
  // expire. A failed poll marks the test as failed and yields an empty list.
  std::vector<std::string> Entregues() {
    auto r = servico_->Pendentes(Agente(), {});
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::string> ids;
    if (r.ok())
      for (const auto& c : r->comandos()) ids.push_back(c.id());
    return ids;
  }
  // Reports to the terminal's service; RelataNaNuvem in the derived fixture does the same against
  // the other one.
  absl::StatusOr<Comando> Relata(const std::string& id, bool executado,
                                 const std::string& erro = "") {
    ::comando::ResultadoRequest r;
    r.set_id(id);
    r.set_executado(executado);
    r.set_erro(erro);
    auto out = servico_->Resultado(Agente(), r);
    if (!out.ok()) return out.status();
    return out->comando();
  }
  // Reads through the store instead of the service, so looking at a command does not deliver or
  // expire it. A missing command fails the test and gives a default one, which avoids a null
  // dereference.
  Comando Lido(const std::string& id) {
    auto r = servico_->servidor()->dao().Get(Empresa(), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    return r.ok() && *r ? static_cast<const Comando&>(**r) : Comando();
  }
  // Ordering by rowid gives the rows in the order they were inserted, so the list reads as the
  // sequence of the command's conclusions.
  std::vector<std::string> Fila(const std::string& id) {
    auto rows = db_->QueryAll("SELECT situacao FROM fila WHERE id = ? ORDER BY rowid", {id});
    std::vector<std::string> out;
    if (rows.ok())
      for (const auto& r : *rows) out.push_back(std::get<std::string>(r[0]));
    return out;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  models::TokenInterno token_{"segredo-interno-de-teste"};
  std::mutex mu_;
  EstadoDoAgente estado_;
  // A fixed start makes time checks exact: a command sent now must expire at precisely this
  // instant plus 60 seconds.
  absl::Time agora_ = absl::FromUnixSeconds(1'800'000'000);
  std::shared_ptr<ServicoDeComandos> servico_;
  testing::AvisosPublicados avisos_;
};

TEST_F(ComandoTest, SendingIsCheckedAndGuarded) {
  auto r = [](::comando::Tipo tipo, const std::string& bomba, int bico, ::comando::Limite limite,
              double valor, int nivel) {
    ::comando::EnviaRequest e;
    e.set_tipo(tipo);
    e.set_numero_bomba(bomba);
    e.set_numero_bico(bico);
    e.set_limite(limite);
    e.set_limite_valor(valor);
    e.set_nivel_preco(nivel);
    return e;
  };
  using namespace ::comando;
  // The exact text is compared, so the order of the checks counts too: the first row lacks both
  // pump and nozzle and must be answered about the nozzle. A pump of one blank counts as missing,
  // and the type forced to 7 is answered like an unspecified one.
  struct Caso {
    EnviaRequest req;
    const char* texto;
  } casos[] = {
      {r(TIPO_PRE_DETERMINA, "", 0, LIMITE_VALOR, 50, 1), "informe o bico da pré-determinação"},
      {r(TIPO_PRE_DETERMINA, "B1", 1, LIMITE_UNSPECIFIED, 50, 1),
       "informe se a pré-determinação é por valor ou por litros"},
      {r(TIPO_PRE_DETERMINA, "B1", 1, LIMITE_LITROS, 0, 1),
       "informe o valor ou os litros da pré-determinação"},
      {r(TIPO_PRE_DETERMINA, "B1", 1, LIMITE_VALOR, 50, 3),
       "informe o nível de preço da pré-determinação: 1 (à vista) ou 2 (a prazo)"},
      {r(TIPO_PRE_DETERMINA, " ", 1, LIMITE_VALOR, 50, 2), "informe a bomba"},
      {r(TIPO_BLOQUEIA, "", 0, LIMITE_UNSPECIFIED, 0, 0), "informe a bomba"},
      {r(TIPO_PRECO, "B1", 1, LIMITE_UNSPECIFIED, 0, 0),
       "a troca de preço é feita pela tela de preços da pista"},
      {r(TIPO_UNSPECIFIED, "B1", 1, LIMITE_UNSPECIFIED, 0, 0), "informe o comando"},
      {r(static_cast<Tipo>(7), "B1", 1, LIMITE_UNSPECIFIED, 0, 0), "informe o comando"},
  };
  for (const auto& c : casos) {
    auto e = Envia(c.req);
    EXPECT_EQ(e.status().code(), absl::StatusCode::kInvalidArgument) << c.texto;
    EXPECT_EQ(e.status().message(), c.texto);
  }
  // A complete request of the same kind, 20 litres at price level 2, is accepted, which shows that
  // the refusals above come from the field each row spoils.
  EXPECT_TRUE(Envia(r(TIPO_PRE_DETERMINA, "B1", 1, LIMITE_LITROS, 20, 2)).ok());

  EXPECT_EQ(servico_->Envia(Agente(), Autoriza()).status().message(),
            "O agente de automação não envia comandos para a bomba");
  // The request itself is valid, so the refusal can come from nothing but the missing permission.
  EXPECT_EQ(servico_->Envia(Operador("u2"), Autoriza()).status().message(),
            "Usuário sem permissão para comandar as bombas");
  estado_.online = false;
  auto fora = Envia(Autoriza());
  // An unreachable agent is a failed precondition, not an invalid argument: the same request may
  // succeed later.
  EXPECT_EQ(fora.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(fora.status().message(),
            "O agente de automação da pista está fora do ar: o comando não chegaria à bomba");
  // Back online first, so that the next refusal is due to the controller alone.
  estado_.online = true;
  estado_.aceitaComandos = false;
  EXPECT_EQ(Envia(Autoriza()).status().message(),
            "O concentrador desta pista não recebe comandos do sistema");
  // The request is empty, yet the answer is not about a missing fuel: the terminal's service
  // refuses price changes before looking at the fields.
  auto preco = servico_->TrocaPreco(Operador("u1"), {});
  EXPECT_EQ(preco.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(preco.status().message(), "A troca de preço é feita no sistema");
}

// Sent, delivered at every poll, finished by the report and queued once; a
// command no poll delivers in time expires.
TEST_F(ComandoTest, ACommandsLife) {
  auto c = Envia(Autoriza());
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->situacao(), ::comando::SITUACAO_PENDENTE);
  EXPECT_EQ(c->user_name(), "Ana");
  // The life of a command is 60 seconds from sending, by the fixture's clock; the later step of 61
  // seconds is just past it.
  EXPECT_EQ(types::Instante(c->expira_em()), agora_ + absl::Seconds(60));
  EXPECT_EQ(Entregues(), std::vector<std::string>{c->id()});
  EXPECT_EQ(Lido(c->id()).situacao(), ::comando::SITUACAO_ENVIADO);
  // A sent command is handed out again until its report comes, so a poll answer lost on the way
  // does not lose the command.
  EXPECT_EQ(Entregues(), std::vector<std::string>{c->id()});
  // Delivery queues nothing; a row appears once the command concludes.
  EXPECT_TRUE(Fila(c->id()).empty());

  auto feito = Relata(c->id(), true);
  ASSERT_TRUE(feito.ok()) << feito.status();
  EXPECT_EQ(feito->situacao(), ::comando::SITUACAO_EXECUTADO);
  // A second, contradicting report succeeds but changes nothing: state, error text and queue stay
  // as the first report left them. An agent that retries therefore gets the stored outcome back.
  auto de_novo = Relata(c->id(), false, "bomba ocupada");
  ASSERT_TRUE(de_novo.ok());
  EXPECT_EQ(de_novo->situacao(), ::comando::SITUACAO_EXECUTADO);
  EXPECT_EQ(de_novo->erro(), "");
  EXPECT_EQ(Fila(c->id()), std::vector<std::string>{"SITUACAO_EXECUTADO"});
  EXPECT_TRUE(Entregues().empty());
  // An empty id is answered as not found, the same as an unknown one.
  for (const char* id : {"nenhum", ""}) {
    auto r = Relata(id, true);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kNotFound) << id;
    EXPECT_EQ(r.status().message(), "Comando não encontrado");
  }

  auto tarde = Envia(Autoriza("B2"));
  ASSERT_TRUE(tarde.ok());
  Passa(absl::Seconds(61));
  // This poll is what expires the command, so it must come before the reads below, which do not
  // expire anything themselves.
  EXPECT_TRUE(Entregues().empty());
  EXPECT_EQ(Lido(tarde->id()).situacao(), ::comando::SITUACAO_EXPIRADO);
  EXPECT_EQ(Fila(tarde->id()), std::vector<std::string>{"SITUACAO_EXPIRADO"});
  // The pump's word still counts after the expiry.
  auto falhou = Relata(tarde->id(), false, "bomba ocupada");
  ASSERT_TRUE(falhou.ok());
  EXPECT_EQ(falhou->situacao(), ::comando::SITUACAO_FALHOU);
  EXPECT_EQ(falhou->erro(), "bomba ocupada");
  // Expiry and the late report are two conclusions, and each queues its own row, so the upload
  // sees them in the order they happened.
  EXPECT_EQ(Fila(tarde->id()), (std::vector<std::string>{"SITUACAO_EXPIRADO", "SITUACAO_FALHOU"}));
  // Polling belongs to the agent; even an operator with the command permission is turned away.
  EXPECT_EQ(servico_->Pendentes(Operador("u1"), {}).status().code(),
            absl::StatusCode::kPermissionDenied);
}

// Relayed price changes scheduled for later never fill the poll's window:
// a command sent after them is still delivered, and expires in time.
TEST_F(ComandoTest, RelayedCommandsAndScheduledPrices) {
  // 55 is more than the 50 commands one poll returns. If the poll picked its 50 oldest open
  // commands and then dropped those not yet due, these would crowd out the newer ones.
  std::vector<Comando> repassados;
  for (int i = 0; i < 55; ++i) {
    Comando p;
    p.set_id("preco-" + std::to_string(i));
    p.set_tipo(::comando::TIPO_PRECO);
    p.set_numero_bico(i + 1);
    // They arrive marked as sent but must be stored as pending, since this terminal's agent has
    // not received them yet.
    p.set_situacao(::comando::SITUACAO_ENVIADO);
    types::SetTimestamp(agora_ - absl::Hours(1), p.mutable_created_at());
    types::SetTimestamp(agora_ + absl::Hours(2), p.mutable_aplicar_em());
    repassados.push_back(p);
  }
  ASSERT_TRUE(servico_->RecebeRepassados(Empresa(), repassados).ok());
  EXPECT_EQ(Lido("preco-0").situacao(), ::comando::SITUACAO_PENDENTE);
  // Known ones are left alone, without a notice.
  const size_t avisos = avisos_.Todos().size();
  // The same id arriving again must not reset the stored command, and the unchanged notice count
  // shows that nothing was announced.
  ASSERT_TRUE(servico_->RecebeRepassados(Empresa(), {repassados[0]}).ok());
  EXPECT_EQ(avisos_.Todos().size(), avisos);

  auto agora = Envia(Autoriza());
  ASSERT_TRUE(agora.ok());
  // The one immediate command comes through although 55 older ones are waiting for their time.
  EXPECT_EQ(Entregues(), std::vector<std::string>{agora->id()});
  auto vence = Envia(Autoriza("B3"));
  ASSERT_TRUE(vence.ok());
  Passa(absl::Seconds(61));
  // After 61 seconds neither command is handed out: the first had been delivered without a report,
  // and the second had never been polled.
  EXPECT_EQ(Entregues(), std::vector<std::string>{});
  EXPECT_EQ(Lido(vence->id()).situacao(), ::comando::SITUACAO_EXPIRADO);
  EXPECT_EQ(Lido("preco-0").situacao(), ::comando::SITUACAO_PENDENTE);

  // Due: delivered at every poll, never expiring.
  Passa(absl::Hours(2));
  // The clock now stands 2 hours and 61 seconds past the start, beyond the 2 hours set in
  // aplicar_em. All 55 are due, and one poll hands out at most 50.
  EXPECT_EQ(Entregues().size(), 50u);
  EXPECT_EQ(Lido("preco-0").situacao(), ::comando::SITUACAO_ENVIADO);
  // With no report in between, the second poll is as full as the first: delivery does not take a
  // command out of the window.
  EXPECT_EQ(Entregues().size(), 50u);
}

// A poll expiring a command while the pump's report arrives: the report is
// never overwritten.
TEST_F(ComandoTest, APollNeverUndoesAReport) {
  // The interleaving is up to the scheduler, so ten rounds give both orders a chance; each round
  // uses its own command.
  for (int rodada = 0; rodada < 10; ++rodada) {
    auto c = Envia(Autoriza("B" + std::to_string(rodada)));
    ASSERT_TRUE(c.ok());
    // Past the expiry, so the poll has a reason to write to the very command being reported.
    Passa(absl::Seconds(61));
    std::thread poll([&] { (void)servico_->Pendentes(Agente(), {}); });
    std::thread relato([&] { (void)Relata(c->id(), true); });
    // Both threads use the command by reference, so they must end before it is read or leaves
    // scope.
    poll.join();
    relato.join();
    // Executed is right in either order: a report after the expiry replaces it, and a poll after
    // the report must leave it alone.
    EXPECT_EQ(Lido(c->id()).situacao(), ::comando::SITUACAO_EXECUTADO) << rodada;
  }
}

TEST_F(ComandoTest, HistoryAndRelayServeTheSyncOnly) {
  EXPECT_EQ(servico_->Registra(Operador("u1"), {}).status().message(),
            "Esta operação é exclusiva da sincronização");
  EXPECT_EQ(servico_->Repassa(Agente(), {}).status().message(),
            "Esta operação é exclusiva da sincronização");
  ::comando::RegistraRequest sem_id;
  EXPECT_EQ(servico_->Registra(DaSincronizacao(), sem_id).status().message(),
            "Comando sem identificador");
  auto c = Envia(Autoriza());
  ASSERT_TRUE(c.ok());
  ::comando::RegistraRequest enviado;
  *enviado.mutable_comando() = *c;
  // The record is complete except that it is still open, so the refusal is about its state and not
  // its id.
  enviado.mutable_comando()->set_situacao(::comando::SITUACAO_ENVIADO);
  EXPECT_EQ(servico_->Registra(DaSincronizacao(), enviado).status().message(),
            "Só o comando concluído entra no histórico");
  ::comando::RegistraRequest feito = enviado;
  feito.mutable_comando()->set_situacao(::comando::SITUACAO_EXECUTADO);
  // The command is already stored here as pending, so recording it must move the existing one
  // forward.
  auto r = servico_->Registra(DaSincronizacao(), feito);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Lido(c->id()).situacao(), ::comando::SITUACAO_EXECUTADO);
  // No command with this id is stored yet, so the same call has to create it.
  feito.mutable_comando()->set_id("da-nuvem");
  ASSERT_TRUE(servico_->Registra(DaSincronizacao(), feito).ok());
  EXPECT_EQ(Lido("da-nuvem").situacao(), ::comando::SITUACAO_EXECUTADO);

  auto aberto = Envia(Autoriza("B2"));
  ASSERT_TRUE(aberto.ok());
  auto repasse = servico_->Repassa(DaSincronizacao(), {});
  ASSERT_TRUE(repasse.ok()) << repasse.status();
  // Three commands are stored by now, two of them executed; the relay returns the open one alone.
  ASSERT_EQ(repasse->comandos_size(), 1);
  EXPECT_EQ(repasse->comandos(0).situacao(), ::comando::SITUACAO_PENDENTE);
}

// The fuels' product records as the cloud's price change reads and writes
// them, failing on request.
class ProdutosDeTeste : public ProdutosDoCombustivel {
 public:
  // Counts internal requests before the planned failure is returned, so reads that fail are
  // counted as well.
  absl::StatusOr<::produto::GetProdutoResponse> Get(
      const Context& ctx, const ::produto::GetProdutoRequest& req) override {
    std::lock_guard l(mu_);
    internas += models::IsInternalRequest(ctx, token) ? 1 : 0;
    if (!leituraFalha.ok()) return leituraFalha;
    auto it = produtos.find(req.id());
    if (it == produtos.end()) return absl::NotFoundError("Produto não encontrado");
    ::produto::GetProdutoResponse out;
    *out.mutable_produto() = it->second;
    return out;
  }
  // A planned failure returns before anything is noted, so the size of mascaras is the number of
  // successful writes.
  absl::StatusOr<::produto::UpdateProdutoResponse> Update(
      const Context&, const ::produto::UpdateProdutoRequest& req) override {
    std::lock_guard l(mu_);
    if (!gravacaoFalha.ok()) return gravacaoFalha;
    mascaras.emplace_back(req.update_mask().paths().begin(), req.update_mask().paths().end());
    // Replaces the whole record and ignores the mask, so a caller sending just the two prices
    // would lose the fuel's name, and the test on nome would notice.
    produtos[req.id()] = req.produto();
    ::produto::UpdateProdutoResponse out;
    *out.mutable_produto() = req.produto();
    return out;
  }
  std::mutex mu_;
  models::TokenInterno token;
  std::map<std::string, ::produto::Produto> produtos;
  std::vector<std::vector<std::string>> mascaras;
  absl::Status leituraFalha, gravacaoFalha;
  int internas = 0;
};

// nuvem_ is built with New and has nozzles and products; servico_ from the base stays the
// terminal's. Entregues, Relata and Lido still go through servico_ and see nuvem_'s commands
// because the database is shared.
class ComandoNaNuvemTest : public ComandoTest {
 protected:
  void SetUp() override {
    // Must run first: the token, the database and Dependencias used below depend on it.
    ComandoTest::SetUp();
    produtos_->token = token_;
    ::produto::Produto gasolina;
    gasolina.set_id("gasolina");
    gasolina.set_nome("GASOLINA COMUM");
    gasolina.set_valorunitario(5.49);
    gasolina.set_precovendaaprazo(5.59);
    produtos_->produtos["gasolina"] = gasolina;
    DependenciasDeComandos d = Dependencias();
    d.bicos = [this](const Context&,
                     const ::bico::ListRequest& r) -> absl::StatusOr<::bico::ListResponse> {
      // Checked on each call, so a change to the page size the service asks for shows up here.
      EXPECT_EQ(r.filter().limit(), 500);
      if (!bicosFalham_.ok()) return bicosFalham_;
      std::string produto;
      for (const auto& c : r.filter().conditions())
        if (c.field_name() == "produtoId") produto = c.value();
      ::bico::ListResponse out;
      // Another fuel, or a query with no produtoId condition, finds no nozzle; this is how the
      // diesel case gets its refusal.
      if (produto != "gasolina") return out;
      for (int n : {1, 2, 5}) {
        auto* b = out.add_bico_list();
        b->set_numero(n);
        // Nozzles 1 and 2 sit on pump B1 and nozzle 5 on B3, so a change spans two pumps and the
        // numbers have a gap.
        b->set_num_bomba(n < 5 ? "B1" : "B3");
        b->set_produto_id("gasolina");
        b->set_produto_nome("GASOLINA COMUM");
      }
      return out;
    };
    d.produtos = produtos_;
    auto s = ServicoDeComandos::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    nuvem_ = *s;
  }
  absl::StatusOr<std::vector<Comando>> Troca(double avista, double aprazo,
                                             std::optional<absl::Time> quando = std::nullopt,
                                             const std::string& produto = "gasolina") {
    ::comando::TrocaPrecoRequest r;
    r.set_produto_id(produto);
    r.set_preco_avista(avista);
    r.set_preco_aprazo(aprazo);
    // Without a time the field stays unset, which the service takes as a change to apply at once.
    if (quando) types::SetTimestamp(*quando, r.mutable_aplicar_em());
    auto out = nuvem_->TrocaPreco(Operador("u1"), r);
    if (!out.ok()) return out.status();
    return std::vector<Comando>(out->comandos().begin(), out->comandos().end());
  }
  absl::StatusOr<Comando> RelataNaNuvem(const std::string& id, bool executado) {
    ::comando::ResultadoRequest r;
    r.set_id(id);
    r.set_executado(executado);
    auto out = nuvem_->Resultado(Agente(), r);
    if (!out.ok()) return out.status();
    return out->comando();
  }
  ::produto::Produto Gasolina() {
    std::lock_guard l(produtos_->mu_);
    return produtos_->produtos["gasolina"];
  }

  std::shared_ptr<ProdutosDeTeste> produtos_ = std::make_shared<ProdutosDeTeste>();
  std::shared_ptr<ServicoDeComandos> nuvem_;
  absl::Status bicosFalham_;
};

// One command per nozzle of the fuel, one group, delivered to the agent and
// never expiring; the terminal's service still refuses the change.
TEST_F(ComandoNaNuvemTest, APriceChangeMakesOneCommandPerNozzle) {
  // Taken before the change, so the later check measures the difference: one notice for each of
  // the three commands.
  const size_t avisos = avisos_.Todos().size();
  // A term price of 0 means none was given; both prices of each command then come out as 5.79.
  auto troca = Troca(5.79, 0);
  ASSERT_TRUE(troca.ok()) << troca.status();
  ASSERT_EQ(troca->size(), 3u);
  std::set<std::string> grupos;
  std::vector<int> bicos;
  for (const auto& c : *troca) {
    EXPECT_EQ(c.tipo(), ::comando::TIPO_PRECO);
    EXPECT_EQ(c.situacao(), ::comando::SITUACAO_PENDENTE);
    EXPECT_EQ(c.preco_avista(), 5.79);
    // No term price: the cash one.
    EXPECT_EQ(c.preco_aprazo(), 5.79);
    EXPECT_EQ(c.produto_id(), "gasolina");
    EXPECT_EQ(c.produto_nome(), "GASOLINA COMUM");
    EXPECT_EQ(c.user_name(), "Ana");
    EXPECT_FALSE(c.has_expira_em());
    EXPECT_FALSE(c.has_aplicar_em());
    grupos.insert(c.grupo_id());
    bicos.push_back(c.numero_bico());
  }
  EXPECT_EQ(grupos.size(), 1u);
  EXPECT_FALSE(grupos.begin()->empty());
  EXPECT_EQ(bicos, (std::vector<int>{1, 2, 5}));
  EXPECT_EQ((*troca)[2].numero_bomba(), "B3");
  EXPECT_EQ(avisos_.Todos().size(), avisos + 3);
  Passa(absl::Hours(3));
  // Three hours is far beyond the 60 seconds of an ordinary command, yet all three are still
  // delivered, through the terminal's service.
  EXPECT_EQ(Entregues().size(), 3u);
  EXPECT_EQ(servico_->TrocaPreco(Operador("u1"), {}).status().message(),
            "A troca de preço é feita no sistema");

  using Caso = std::tuple<const char*, double, double, absl::StatusCode, const char*>;
  // NaN needs its own row because the comparison NaN <= 0 is false, so a check written that way
  // would accept it. For the term price, 0 is allowed and -0.01 is not.
  for (const auto& [produto, avista, aprazo, codigo, texto] : {
           Caso{"", 5.79, 0, absl::StatusCode::kInvalidArgument, "Informe o combustível"},
           Caso{"gasolina", 0, 0, absl::StatusCode::kInvalidArgument, "Informe o preço à vista"},
           Caso{"gasolina", std::nan(""), 0, absl::StatusCode::kInvalidArgument,
                "Informe o preço à vista"},
           Caso{"gasolina", 5.79, -0.01, absl::StatusCode::kInvalidArgument,
                "O preço a prazo não pode ser negativo"},
           Caso{"diesel", 5.79, 0, absl::StatusCode::kFailedPrecondition,
                "Nenhum bico da pista está ligado a este combustível"},
       }) {
    auto r = Troca(avista, aprazo, std::nullopt, produto);
    EXPECT_EQ(r.status().code(), codigo) << texto;
    EXPECT_EQ(r.status().message(), texto);
  }
  // A failing nozzle list is reported as an internal error with the cause appended, not as a fuel
  // without nozzles.
  bicosFalham_ = absl::UnavailableError("cadastro fora");
  auto falha = Troca(5.79, 5.89);
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(), "falha ao consultar os bicos do combustível: cadastro fora");
  bicosFalham_ = absl::OkStatus();
  ::comando::TrocaPrecoRequest r;
  r.set_produto_id("gasolina");
  r.set_preco_avista(5.79);
  EXPECT_EQ(nuvem_->TrocaPreco(Operador("u2"), r).status().message(),
            "Usuário sem permissão para comandar as bombas");
  EXPECT_EQ(nuvem_->TrocaPreco(Agente(), r).status().message(),
            "O agente de automação não envia comandos para a bomba");

  // Offline: only a change for later goes, and it carries its time; one
  // already past is an immediate one.
  estado_.online = false;
  EXPECT_EQ(Troca(5.99, 6.09).status().message(),
            "O agente de automação da pista está fora do ar: o comando não chegaria à bomba");
  // One minute in the past counts as immediate, so it meets the same offline refusal.
  EXPECT_EQ(Troca(5.99, 6.09, agora_ - absl::Minutes(1)).status().code(),
            absl::StatusCode::kFailedPrecondition);
  auto depois = Troca(5.99, 6.09, agora_ + absl::Hours(1));
  ASSERT_TRUE(depois.ok()) << depois.status();
  EXPECT_EQ(types::Instante(depois->front().aplicar_em()), agora_ + absl::Hours(1));
  EXPECT_EQ(depois->front().preco_aprazo(), 6.09);
  // The agent is still offline here, yet the answer names the controller: a scheduled change skips
  // the online check but not this one.
  estado_.aceitaComandos = false;
  EXPECT_EQ(Troca(5.99, 6.09, agora_ + absl::Hours(1)).status().message(),
            "O concentrador desta pista não recebe comandos do sistema");
}

// The pump's report of an executed price command records the fuel's new
// prices (only those two fields), from the agent or through the sync; a fuel
// no longer registered, or a failed write, leaves the command to be
// reported again.
TEST_F(ComandoNaNuvemTest, ItsCompletionRecordsTheProductsNewPrice) {
  auto troca = Troca(5.79, 5.89);
  ASSERT_TRUE(troca.ok()) << troca.status();
  // The three commands take different roles: a is reported as failed, b as executed, and c is kept
  // for the cases where recording the price fails.
  const std::string a = (*troca)[0].id(), b = (*troca)[1].id(), c = (*troca)[2].id();
  // The poll moves them to sent, the state c must still have after each failed attempt below.
  ASSERT_EQ(Entregues().size(), 3u);

  auto falhou = RelataNaNuvem(a, false);
  ASSERT_TRUE(falhou.ok()) << falhou.status();
  // A failed command changed nothing at the pump, so the record keeps its original 5.49.
  EXPECT_EQ(Gasolina().valorunitario(), 5.49);

  auto feito = RelataNaNuvem(b, true);
  ASSERT_TRUE(feito.ok()) << feito.status();
  EXPECT_EQ(feito->situacao(), ::comando::SITUACAO_EXECUTADO);
  EXPECT_EQ(Gasolina().valorunitario(), 5.79);
  EXPECT_EQ(Gasolina().precovendaaprazo(), 5.89);
  EXPECT_EQ(Gasolina().nome(), "GASOLINA COMUM");
  EXPECT_EQ(produtos_->mascaras.back(),
            (std::vector<std::string>{"valorUnitario", "precoVendaAprazo"}));
  // At least one product read carried the internal token rather than just the reporting agent's
  // identity.
  EXPECT_GT(produtos_->internas, 0);

  // A missing or inactive fuel is a failed precondition, an unavailable store becomes an internal
  // error, and a refusal of the price itself passes through with its own code and text.
  struct Caso {
    absl::Status leitura, gravacao;
    absl::StatusCode codigo;
    const char* texto;
  } casos[] = {
      {absl::NotFoundError("Produto não encontrado"), absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition,
       "O combustível do comando não está mais cadastrado: Produto não encontrado"},
      {absl::FailedPreconditionError("produto inativo"), absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition,
       "O combustível do comando não está mais cadastrado: produto inativo"},
      {absl::UnavailableError("banco fora"), absl::OkStatus(), absl::StatusCode::kInternal,
       "falha ao consultar o combustível: banco fora"},
      {absl::OkStatus(), absl::UnavailableError("banco fora"), absl::StatusCode::kInternal,
       "falha ao gravar o preço novo no combustível: banco fora"},
      {absl::OkStatus(), absl::InvalidArgumentError("preço acima do teto"),
       absl::StatusCode::kInvalidArgument, "preço acima do teto"},
  };
  for (const auto& k : casos) {
    produtos_->leituraFalha = k.leitura;
    produtos_->gravacaoFalha = k.gravacao;
    // The same command is reported in each round. Had an earlier round concluded it, the next
    // would have returned the stored outcome instead of this error.
    auto r = RelataNaNuvem(c, true);
    EXPECT_EQ(r.status().code(), k.codigo) << k.texto;
    EXPECT_EQ(r.status().message(), k.texto);
    EXPECT_EQ(Lido(c).situacao(), ::comando::SITUACAO_ENVIADO) << k.texto;
  }
  produtos_->leituraFalha = absl::OkStatus();
  produtos_->gravacaoFalha = absl::OkStatus();

  // Executed at the terminal and uploaded: the sync's record takes it in.
  auto depois = Troca(6.19, 0);
  ASSERT_TRUE(depois.ok());
  ::comando::RegistraRequest reg;
  *reg.mutable_comando() = depois->front();
  // The stored command is still pending; the uploaded copy says executed, and that change is what
  // sets both prices to 6.19.
  reg.mutable_comando()->set_situacao(::comando::SITUACAO_EXECUTADO);
  ASSERT_TRUE(nuvem_->Registra(DaSincronizacao(), reg).ok());
  EXPECT_EQ(Gasolina().valorunitario(), 6.19);
  EXPECT_EQ(Gasolina().precovendaaprazo(), 6.19);
  EXPECT_EQ(Lido(depois->front().id()).situacao(), ::comando::SITUACAO_EXECUTADO);
  // The terminal's service writes no price.
  const size_t gravacoes = produtos_->mascaras.size();
  ASSERT_TRUE(RelataNaNuvem(c, true).ok());
  auto local = (*depois)[1];
  ASSERT_TRUE(Relata(local.id(), true).ok());
  // The one extra write belongs to c, reported to nuvem_; the report made to the terminal's
  // service adds none.
  EXPECT_EQ(produtos_->mascaras.size(), gravacoes + 1);
}

}  // namespace
}  // namespace dv::posto
