/*
 * Exercises the forecourt service end to end: starting a pairing, trading the code for a
 * credential, posting states, reading the register's view and unpairing, and then the wiring that
 * builds the services. A fixture puts the real service over a real SQLite collection, wrapped in a
 * store that fails on demand, with a scripted issuer and a clock that only the tests move.
 * Operator, agent, terminal and sync contexts decide what a call may do, and the results are read
 * back through the service, the issuer's counters and the published notices. Extra services built
 * over other stores share the same issuer, clock and notices, so a code started through one can be
 * used through another.
 */
#include "apps/posto/pista.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/posto/ligacao.h"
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
using testing::GruposDeTeste;
using testing::StoreQueFalha;
using json = nlohmann::json;

// A fixed whole second, so expiry instants, the stored update time and the notice's Unix timestamp
// can be compared for equality.
const absl::Time kInicio = absl::FromUnixSeconds(1'800'000'000);

// The issuer as the service sees it: what it was asked, and failures on demand.
class EmissorDeTeste : public EmissorDeCredencial {
 public:
  // A failure on demand returns before anything is counted or marked as paired, so emitidas counts
  // only credentials really handed out. The first success gives the id "agente-1", used as both
  // refresh token and grant id, with "token-agente-1" as the access token.
  absl::StatusOr<Credencial> Emite(const Context&, const std::string& org_id,
                                   const std::string& user_id,
                                   const std::string& user_name) override {
    std::lock_guard l(mu);
    if (!falhaAoEmitir.ok()) return falhaAoEmitir;
    ++emitidas;
    pareado = true;
    // Records who the service named as the pairing's author, as "org1/u1/Ana", since the
    // credential itself does not show it.
    pedidoPor = absl::StrCat(org_id, "/", user_id, "/", user_name);
    const std::string id = absl::StrCat("agente-", emitidas);
    return Credencial{"token-" + id, id, id};
  }
  absl::StatusOr<PareamentoDoAgente> Pareamento(const Context&, const std::string&) override {
    std::lock_guard l(mu);
    PareamentoDoAgente p;
    p.Pareado = pareado;
    if (pareado) {
      p.PareadoPor = "Ana";
      p.PareadoEm = kInicio;
    }
    return p;
  }
  // Counts each call, even with nothing to revoke, while the returned number drops to 0 once the
  // pairing is gone. Two calls after one pairing give 1 and then 0, with revogacoes at 2.
  absl::StatusOr<int32_t> Revoga(const Context&, const std::string&) override {
    std::lock_guard l(mu);
    ++revogacoes;
    const int32_t n = pareado ? 1 : 0;
    pareado = false;
    return n;
  }

  // Guards the fields below while several pairing threads call in. The tests read them without it,
  // which holds only once those threads are joined.
  std::mutex mu;
  absl::Status falhaAoEmitir;
  int emitidas = 0, revogacoes = 0;
  bool pareado = false;
  std::string pedidoPor;
};

// Gives each test its own database, with company org1 as the setting for almost every call. User
// u1 may pair the agent and u2 may not.
class PistaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. The directory is emptied first
    // because a process id can come round again after a run that did not reach its teardown.
    dir_ = fs::temp_directory_path() /
           ("dv_pista_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    colecao_ = std::make_shared<dao::sqlitejson::SQLDatabase>(db_, kColecaoPista,
                                                              ::pista::Pista::default_instance());
    // Failures are switched on in this wrapper, while colecao_ stays reachable underneath for a
    // store that has to be built without it.
    base_ = std::make_shared<StoreQueFalha>(colecao_);
    servico_ = Servico(base_);
  }
  // The service over that store of the collection.
  std::unique_ptr<ServicoDaPista> Servico(std::shared_ptr<dao::Crud> base) {
    // The store is passed in bare and wrapped here, so the tests see the key prefix being added
    // and removed. The lambdas capture the fixture, so a service must not be used after the
    // fixture is gone.
    DependenciasDaPista d;
    d.tempoReal = avisos_.Feeds();
    d.dao = std::make_shared<PistaComIdProprio>(std::move(base));
    d.abastecimentos = [this](const Context&, const ::abastecimento::ListAbastecimentoRequest& r)
        -> absl::StatusOr<::abastecimento::ListAbastecimentoResponse> {
      // Keeps the latest request, overwritten on each call, so a test can check the filter the
      // service built. The answer is one fixed fuelling whatever the filter asks.
      listaPedida_ = r;
      ::abastecimento::ListAbastecimentoResponse out;
      out.add_abastecimento_list()->set_id("ab1");
      return out;
    };
    d.credenciais = emissor_;
    auto grupos = std::make_shared<grupousuario::Service>();
    // Only u1 is listed, so any other operator id stands for a user without the pairing
    // permission.
    grupos->dao = std::make_shared<GruposDeTeste>(
        std::map<std::string, std::set<std::string>>{{"u1", {kPermissaoPareia}}});
    d.permissoes = grupos;
    d.tokenInterno = token_;
    d.agora = [this] {
      // Service threads read the clock while the test owns it, so both sides take the same mutex.
      std::lock_guard l(relogio_);
      return agora_;
    };
    return std::make_unique<ServicoDaPista>(std::move(d));
  }
  void TearDown() override {
    // Releases from the outside in, service first and database last, so the fixture no longer
    // holds the files when the directory is removed.
    servico_.reset();
    base_.reset();
    colecao_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Moves the service's clock without sleeping. Codes and states already stored keep the instants
  // they were given, which is how they age.
  void Passa(absl::Duration d) {
    std::lock_guard l(relogio_);
    agora_ += d;
  }
  // The company as a signed-in request carries it, both as a record and as a plain id under two
  // keys. The record's name is what ends up as the code's company name. No user is set, so this
  // context alone is neither an operator nor the agent.
  Context DaEmpresa() const {
    org::Org org;
    org.set_id("org1");
    org.set_name("Posto Um");
    return Background()
        .WithValue<org::Org>("Org", org)
        .WithValue<std::string>("org", "org1")
        .WithValue<std::string>("tenant", "org1");
  }
  // The user is placed both under its own key and inside the application context, and the two must
  // name the same person. Any id but u1 is called "Bia".
  Context Operador(const std::string& id) const {
    user::User u;
    u.set_id(id);
    u.set_name(id == "u1" ? "Ana" : "Bia");
    models::AppContext app;
    app.OrgId = "org1";
    app.UserId = id;
    app.Source.value = "web";
    app.Ctx = DaEmpresa();
    return DaEmpresa().WithValue<user::User>("user", u).WithValue<models::AppContext>(
        models::kAppContextKey, app);
  }
  // What makes the caller the agent is the OAuth client id. No user is involved.
  Context Agente() const {
    models::OAuthConnection c;
    c.ClientID = kClientIdDoAgente;
    c.GrantID = "agente-1";
    return models::WithOAuthConnection(DaEmpresa(), c);
  }
  // The pairing route: no session, the terminal's company and the host called.
  Context DaRotaDePareamento() const {
    Metadata md;
    md.Append("x-forwarded-host", "127.0.0.1:8081");
    return DaEmpresa().WithIncoming(std::move(md));
  }
  std::string Inicia() {
    auto r = servico_->IniciaPareamento(Operador("u1"), {});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed start therefore yields an empty code, which later steps
    // refuse.
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->codigo() : "";
  }
  // Sends the code exactly as given, so normalising it is left to the service.
  absl::StatusOr<::pista::PareiaResponse> Pareia(const std::string& codigo) {
    ::pista::PareiaRequest req;
    req.set_codigo(codigo);
    req.set_nome_maquina("PC-PISTA");
    req.set_versao_agente("1.0");
    return servico_->Pareia(DaRotaDePareamento(), req);
  }
  absl::Status Posta(const Context& ctx, const ::pista::Pista& p) {
    ::pista::RecebeEstadoRequest req;
    *req.mutable_pista() = p;
    return servico_->RecebeEstado(ctx, req).status();
  }
  ::pista::Pista Estado(int bicos) {
    ::pista::Pista p;
    p.set_marca("Automacao X");
    p.set_aceita_comandos(true);
    // Nozzles are numbered from 1, and 0 leaves the list empty, which is used to show that a post
    // clears what was there before.
    for (int i = 1; i <= bicos; ++i) p.add_bicos()->set_numero(i);
    return p;
  }
  ::pista::Pista Guardada() {
    // Reads as u1 on purpose: the view strips the code fields for anyone who may not pair, so
    // another reader would make a stored code look absent.
    auto r = servico_->Get(Operador("u1"), {});
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->pista() : ::pista::Pista();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> colecao_;
  std::shared_ptr<StoreQueFalha> base_;
  std::shared_ptr<EmissorDeTeste> emissor_ = std::make_shared<EmissorDeTeste>();
  // The same token goes to the service and into the sync contexts. Without that match a relayed
  // write would not be recognised.
  models::TokenInterno token_{"segredo-interno-de-teste"};
  std::unique_ptr<ServicoDaPista> servico_;
  std::mutex relogio_;
  absl::Time agora_ = kInicio;
  testing::AvisosPublicados avisos_;
  ::abastecimento::ListAbastecimentoRequest listaPedida_;
};

TEST_F(PistaTest, PairingTradesTheCodeForTheCredentialOnce) {
  auto inicio = servico_->IniciaPareamento(Operador("u1"), {});
  ASSERT_TRUE(inicio.ok()) << inicio.status();
  // The pattern leaves out I, O, 0 and 1, which are easily confused when someone reads the code
  // aloud or copies it by hand.
  EXPECT_TRUE(std::regex_match(inicio->codigo(), std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}")))
      << inicio->codigo();
  EXPECT_EQ(types::Instante(inicio->expira_em()), kInicio + absl::Seconds(600));
  const ::pista::Pista guardada = Guardada();
  EXPECT_EQ(guardada.codigo_pareamento(), inicio->codigo());
  EXPECT_EQ(guardada.codigo_usuario_nome(), "Ana");
  EXPECT_EQ(guardada.codigo_org_nome(), "Posto Um");

  // Typed in lower case with a blank for the hyphen.
  std::string digitado = absl::AsciiStrToLower(inicio->codigo());
  // Index 4 is the hyphen, so "abcd-ef23" becomes "abcd ef23", which must normalise back to the
  // stored form.
  digitado[4] = ' ';
  auto par = Pareia(digitado);
  ASSERT_TRUE(par.ok()) << par.status();
  EXPECT_EQ(par->api_url(), "https://127.0.0.1:8081");
  EXPECT_EQ(par->org_id(), "org1");
  EXPECT_EQ(par->org_nome(), "Posto Um");
  EXPECT_EQ(par->client_id(), "trelvo");
  EXPECT_EQ(par->access_token(), "token-agente-1");
  EXPECT_EQ(par->refresh_token(), "agente-1");
  EXPECT_EQ(par->grant_id(), "agente-1");
  // The credential is issued in the name of the operator who started the pairing, taken from the
  // record, as the pairing route has no session.
  EXPECT_EQ(emissor_->pedidoPor, "org1/u1/Ana");
  EXPECT_TRUE(Guardada().codigo_pareamento().empty());

  // A used code is refused like an unknown one, and the issuer is not asked again, so the count
  // stays at 1.
  auto de_novo = Pareia(inicio->codigo());
  EXPECT_EQ(de_novo.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(de_novo.status().message(), kCodigoRecusado);
  EXPECT_EQ(emissor_->emitidas, 1);

  // Over gRPC without a forwarded host the address is empty.
  auto outro = Pareia(Inicia());
  ASSERT_TRUE(outro.ok());
  ::pista::PareiaRequest req;
  req.set_codigo(Inicia());
  auto sem_host = servico_->Pareia(DaEmpresa(), req);
  ASSERT_TRUE(sem_host.ok()) << sem_host.status();
  EXPECT_EQ(sem_host->api_url(), "");
}

TEST_F(PistaTest, CodesTypedAndRefused) {
  // Separators are dropped before counting, so only the number of kept characters matters.
  // "ABCDEF2" keeps seven and "ABCDEF234" nine, and both give an empty result. In the last row the
  // accented letter is not A-Z, which leaves the seven of "BCDEF23".
  const std::pair<const char*, const char*> normais[] = {
      {"abcd ef23", "ABCD-EF23"},
      {"  ABCD-EF23  ", "ABCD-EF23"},
      {"ab.cd_ef:23", "ABCD-EF23"},
      {"ABCDEF2", ""},
      {"ABCDEF234", ""},
      {"ABC-123", ""},
      {"", ""},
      {"ÁBCD-EF23", ""},
  };
  for (const auto& [digitado, esperado] : normais) {
    EXPECT_EQ(NormalizaCodigo(digitado), esperado) << digitado;
  }
  // A code of the wrong length is an invalid argument, asking the user to type it again. A
  // well-formed code that matches nothing is a failed precondition, asking for a new one.
  for (const char* curto : {"ABC-123", "abcdef2", "ABCDEF234"}) {
    auto r = Pareia(curto);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument) << curto;
    EXPECT_EQ(r.status().message(), kInformeOCodigo) << curto;
  }
  // Generated codes never hold 0, 1, I or O: a zero typed for an O matches nothing.
  const std::string codigo = Inicia();
  std::string trocado = codigo;
  // Turns each 2 into 0 and every other symbol into 1, so "ABCD-EF23" would become "1111-1101".
  // That still has eight valid characters, so it passes normalisation and is refused only by the
  // comparison.
  for (char& c : trocado) {
    if (c != '-') c = c == '2' ? '0' : '1';
  }
  EXPECT_EQ(Pareia(trocado).status().code(), absl::StatusCode::kFailedPrecondition);
  // A wrong attempt does not use up the stored code.
  EXPECT_TRUE(Pareia(codigo).ok());
  EXPECT_EQ(NormalizaIdentificador("  ab12 "), "AB12");
  // The no-break space and the accented letters need Unicode trimming and upper-casing. ASCII-only
  // handling would leave both as they were.
  EXPECT_EQ(NormalizaIdentificador("\u00a0ação\t"), "AÇÃO");
}

// Follows one company's code through expiry, replacement, state posts and a failed issue. Each
// step relies on what the one before left stored, so their order matters.
TEST_F(PistaTest, CodeLifecycle) {
  // Accepted at the very instant of its expiry, refused a moment later and
  // cleared, then refused as unknown.
  std::string codigo = Inicia();
  Passa(absl::Seconds(600));
  auto no_limite = Pareia(codigo);
  EXPECT_TRUE(no_limite.ok()) << no_limite.status();

  codigo = Inicia();
  // The second code was started after the clock had moved, so its 600 seconds run from that later
  // instant. One nanosecond past them is enough for refusal.
  Passa(absl::Seconds(600) + absl::Nanoseconds(1));
  EXPECT_EQ(Pareia(codigo).status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(Guardada().codigo_pareamento().empty());
  EXPECT_EQ(Pareia(codigo).status().code(), absl::StatusCode::kFailedPrecondition);

  // After two starts only the second pairs.
  const std::string primeiro = Inicia();
  // A company's record has room for a single code, so a new start overwrites the earlier one.
  const std::string segundo = Inicia();
  EXPECT_EQ(Pareia(primeiro).status().code(), absl::StatusCode::kFailedPrecondition);

  // A state post between the start and the pairing keeps the code, even one
  // that carries code fields of its own.
  ::pista::Pista com_codigo = Estado(1);
  // The service has to keep the stored code fields and ignore the posted ones, or the agent's
  // regular posts would wipe or replace a code the operator is still typing in.
  com_codigo.set_codigo_pareamento("ZZZZ-ZZZZ");
  com_codigo.set_codigo_usuario_nome("intruso");
  ASSERT_TRUE(Posta(Agente(), com_codigo).ok());
  EXPECT_EQ(Guardada().codigo_pareamento(), segundo);
  EXPECT_EQ(Guardada().codigo_usuario_nome(), "Ana");

  // An issue that fails keeps the code.
  emissor_->falhaAoEmitir = absl::UnavailableError("chave indisponível");
  auto falhou = Pareia(segundo);
  // The issuer's own status code is not passed on: the answer is internal, with the cause's text
  // appended. The code survives because it is cleared only after the issue succeeds, so the
  // operator can try again with it.
  EXPECT_EQ(falhou.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falhou.status().message(),
            "falha ao emitir a credencial do agente: chave indisponível");
  EXPECT_EQ(Guardada().codigo_pareamento(), segundo);
  emissor_->falhaAoEmitir = absl::OkStatus();
  EXPECT_TRUE(Pareia(segundo).ok());
}

// The code's clearing fails after the credential was issued: the credential
// is revoked before the error is answered, so the still-stored code cannot
// leave a paired agent behind a failed call.
TEST_F(PistaTest, FailedSaveAfterTheIssueRevokesTheCredential) {
  const std::string codigo = Inicia();
  // Switched on only after the start, which writes to the same store and would fail as well.
  base_->falhar = true;
  auto r = Pareia(codigo);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "falha ao gravar o estado da pista: disco cheio");
  EXPECT_EQ(emissor_->emitidas, 1);
  EXPECT_EQ(emissor_->revogacoes, 1);
  EXPECT_FALSE(emissor_->pareado);
  base_->falhar = false;
  // The code is still there once the store recovers, matching the write that never happened.
  EXPECT_EQ(Guardada().codigo_pareamento(), codigo);
}

// The record's read, change and write are one step per company: two pairings
// with one code issue one credential, and a start racing state posts keeps
// its code.
TEST_F(PistaTest, ConcurrentWritersOfOneCompany) {
  for (int rodada = 0; rodada < 10; ++rodada) {
    const std::string codigo = Inicia();
    std::atomic<int> aceitos{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
      // The threads borrow the code and the counter by reference, so all must be joined before the
      // round ends.
      ts.emplace_back([&] {
        if (Pareia(codigo).ok()) ++aceitos;
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(aceitos.load(), 1) << "rodada " << rodada;
  }
  // Ten rounds with one winner among four threads each. A second credential issued to a losing
  // thread would show here even if its call had failed.
  EXPECT_EQ(emissor_->emitidas, 10);

  for (int rodada = 0; rodada < 10; ++rodada) {
    std::string codigo;
    std::thread postagens([&] {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(Posta(Agente(), Estado(2)).ok());
    });
    // The code is written by this thread and read only after the join, which makes the plain
    // string enough.
    std::thread inicio([&] { codigo = Inicia(); });
    postagens.join();
    inicio.join();
    // Without the lock, a post that read the record before the start could write it back
    // afterwards with the old code fields, losing the new code.
    EXPECT_EQ(Guardada().codigo_pareamento(), codigo) << "rodada " << rodada;
  }
}

// Every change of the company's record is made under its record lock: a lock
// the store cannot take, or a store without locks, fails the pairing's start,
// the pairing and the posted state with that error, and nothing is written.
TEST_F(PistaTest, NoChangeWithoutTheRecordLock) {
  // Started before any lock fails, so there is a real record to compare with afterwards.
  const std::string codigo = Inicia();
  const ::pista::Pista antes = Guardada();
  struct Caso {
    std::string nome;
    std::unique_ptr<ServicoDaPista> servico;
    std::string erro;
  };
  std::vector<Caso> casos;
  casos.push_back(
      {"trava que falha", Servico(base_), "falha ao ler o estado da pista: trava indisponível"});
  // Built directly on the collection, so the failing wrapper plays no part and the error comes
  // from the store having no lock to offer.
  casos.push_back({"banco sem trava", Servico(std::make_shared<testing::StoreSemTrava>(colecao_)),
                   "falha ao ler o estado da pista: o banco local não trava registro"});
  for (auto& c : casos) {
    base_->travaFalha = true;
    // Counted beforehand because the refused post must not be announced either.
    const size_t avisos = avisos_.Todos().size();
    auto inicio = c.servico->IniciaPareamento(Operador("u1"), {});
    EXPECT_EQ(inicio.status().message(), c.erro) << c.nome;
    ::pista::PareiaRequest req;
    req.set_codigo(codigo);
    auto pareia = c.servico->Pareia(DaRotaDePareamento(), req);
    EXPECT_EQ(pareia.status().message(), c.erro) << c.nome;
    ::pista::RecebeEstadoRequest estado;
    *estado.mutable_pista() = Estado(3);
    // The sync context gets past the agent check, so the call reaches the lock and fails there
    // rather than for lack of permission.
    auto postado = c.servico->RecebeEstado(models::SetSyncRequest(DaEmpresa(), token_), estado);
    EXPECT_EQ(postado.status().message(), c.erro) << c.nome;
    base_->travaFalha = false;
    EXPECT_EQ(emissor_->emitidas, 0) << c.nome;
    EXPECT_EQ(avisos_.Todos().size(), avisos) << c.nome;
    const ::pista::Pista depois = Guardada();
    EXPECT_EQ(depois.codigo_pareamento(), codigo) << c.nome;
    // Comparing the serialised record catches a change in any field, not just in the code.
    EXPECT_EQ(depois.SerializeAsString(), antes.SerializeAsString()) << c.nome;
  }
}

// Covers who may post, how the state is stored and announced, and what each reader sees. The clock
// stays at its start until the view is checked, so every post here bears the same instant.
TEST_F(PistaTest, StatePostsAndTheRegistersView) {
  // Only the agent posts; a relayed sync write may.
  absl::Status operador = Posta(Operador("u1"), Estado(1));
  EXPECT_EQ(operador.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(operador.message(), kSoDoAgente);
  auto vazio = servico_->RecebeEstado(Agente(), {});
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(vazio.status().message(), "Estado da pista não informado");
  EXPECT_TRUE(Posta(models::SetSyncRequest(DaEmpresa(), token_), Estado(1)).ok());

  // Stored under its own key; a record of another collection with the
  // company's id does not collide with it.
  auto outra = std::make_shared<dao::sqlitejson::SQLDatabase>(db_, "posto_comando",
                                                              ::pista::Pista::default_instance());
  ::pista::Pista intrusa;
  // Collections of one company share a table, so a row with the bare id "org1" already exists
  // there. The forecourt's "pista:org1" keeps the two apart.
  intrusa.set_id("org1");
  intrusa.set_marca("outra");
  ASSERT_TRUE(outra->Create(DaEmpresa(), intrusa).ok());
  const std::string codigo = Inicia();
  ASSERT_TRUE(Posta(Agente(), Estado(3)).ok());
  auto linhas =
      db_->QueryAll("SELECT id FROM org_org1 WHERE collection = 'posto_pista' ORDER BY id");
  ASSERT_TRUE(linhas.ok()) << linhas.status();
  ASSERT_EQ(linhas->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*linhas)[0][0]), "pista:org1");
  ::pista::Pista guardada = Guardada();
  // The prefix exists only in storage, and readers get the plain company id back.
  EXPECT_EQ(guardada.id(), "org1");
  EXPECT_EQ(guardada.marca(), "Automacao X");
  EXPECT_EQ(guardada.bicos_size(), 3);
  // The instant comes from the service's clock, as the posted state carried none.
  EXPECT_EQ(types::Instante(guardada.atualizado_em()), kInicio);

  // The notice never carries the code.
  const auto avisos = avisos_.Todos();
  ASSERT_FALSE(avisos.empty());
  // The last notice belongs to the post with three nozzles. A code was pending at that moment, so
  // the missing fields show that they were removed, not that there was nothing to send.
  const auto& [canal, aviso] = avisos.back();
  EXPECT_EQ(canal, "posto-pista-org1");
  EXPECT_EQ(aviso["tipo"], "estado");
  EXPECT_EQ(aviso["timestamp"], absl::ToUnixSeconds(kInicio));
  EXPECT_EQ(aviso["dados"]["id"], "org1");
  EXPECT_EQ(aviso["dados"]["bicos"].size(), 3u);
  for (const char* campo : {"codigoPareamento", "codigoExpiraEm", "codigoUsuarioId",
                            "codigoUsuarioNome", "codigoOrgNome"}) {
    EXPECT_FALSE(aviso["dados"].contains(campo)) << campo;
  }

  // A post replaces the agent's fields whole.
  ASSERT_TRUE(Posta(Agente(), Estado(0)).ok());
  EXPECT_EQ(Guardada().bicos_size(), 0);

  // The view: the code only for who may pair; connected for 90 seconds.
  Passa(absl::Seconds(89));
  // At 89 seconds after the last post the agent still counts as connected, and at exactly 90 it no
  // longer does, because the state must be younger than the window.
  auto com = servico_->Get(Operador("u1"), {});
  ASSERT_TRUE(com.ok()) << com.status();
  EXPECT_TRUE(com->conectado());
  EXPECT_EQ(com->pista().codigo_pareamento(), codigo);
  EXPECT_TRUE(com->pista().has_codigo_expira_em());
  // Without the permission the code fields come back unset, while the rest of the state stays
  // visible.
  auto sem = servico_->Get(Operador("u2"), {});
  ASSERT_TRUE(sem.ok()) << sem.status();
  EXPECT_TRUE(sem->pista().codigo_pareamento().empty());
  EXPECT_FALSE(sem->pista().has_codigo_expira_em());
  EXPECT_TRUE(sem->pista().codigo_org_nome().empty());
  EXPECT_EQ(sem->pista().marca(), "Automacao X");
  Passa(absl::Seconds(1));
  EXPECT_FALSE(servico_->Get(Operador("u1"), {})->conectado());
  auto estado = servico_->Estado(Operador("u1"));
  ASSERT_TRUE(estado.ok());
  EXPECT_FALSE(estado->online);
  // The last posted willingness to take commands is reported even when the agent is offline, so a
  // caller that needs a live agent has to look at both fields.
  EXPECT_TRUE(estado->aceitaComandos);

  // The fuellings waiting to be sold, oldest first.
  ASSERT_EQ(com->pendentes_size(), 1);
  EXPECT_EQ(com->pendentes(0).id(), "ab1");
  const ::Filter& f = listaPedida_.filter();
  EXPECT_EQ(f.limit(), 500);
  ASSERT_EQ(f.conditions_size(), 1);
  EXPECT_EQ(f.conditions(0).field_name(), "situacao");
  EXPECT_EQ(f.conditions(0).operator_(), ::IN);
  // The value is a ready-made list with each enum name in quotes. Fuellings already in a sale are
  // included along with the waiting ones.
  EXPECT_EQ(f.conditions(0).value(), "'SITUACAO_PENDENTE','SITUACAO_EM_VENDA'");
  ASSERT_EQ(f.orderby_size(), 1);
  EXPECT_EQ(f.orderby(0).field_name(), "dataHora");
  EXPECT_EQ(f.orderby(0).direction(), ::ASC);
}

TEST_F(PistaTest, CompanyWithoutStateAndTheUnpairing) {
  auto vista = servico_->Get(Operador("u1"), {});
  ASSERT_TRUE(vista.ok()) << vista.status();
  // No stored state is an ordinary answer, not an error, and the waiting fuellings are still
  // listed because they do not depend on the agent.
  EXPECT_FALSE(vista->has_pista());
  EXPECT_FALSE(vista->conectado());
  EXPECT_FALSE(vista->pareado());
  EXPECT_EQ(vista->pendentes_size(), 1);
  auto estado = servico_->Estado(Operador("u1"));
  ASSERT_TRUE(estado.ok());
  EXPECT_FALSE(estado->online);
  EXPECT_FALSE(estado->aceitaComandos);

  auto inicia = servico_->IniciaPareamento(Operador("u2"), {});
  EXPECT_EQ(inicia.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(inicia.status().message(), kSemPermissaoParear);
  auto despareia = servico_->Despareia(Operador("u2"), {});
  EXPECT_EQ(despareia.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(despareia.status().message(), kSemPermissaoDesparear);

  ASSERT_TRUE(Pareia(Inicia()).ok());
  // Seeing whether an agent is paired, and by whom, does not need the pairing permission.
  vista = servico_->Get(Operador("u2"), {});
  ASSERT_TRUE(vista.ok());
  EXPECT_TRUE(vista->pareado());
  EXPECT_EQ(vista->pareado_por(), "Ana");
  EXPECT_EQ(servico_->Despareia(Operador("u1"), {})->revogados(), 1);
  // Unpairing with nothing paired succeeds and reports 0, so repeating it does no harm.
  EXPECT_EQ(servico_->Despareia(Operador("u1"), {})->revogados(), 0);

  // A random source that fails is the start's internal error.
  auto falha = GeraCodigo([](unsigned char*, size_t) { return absl::UnavailableError("sem"); });
  EXPECT_FALSE(falha.ok());
  std::set<char> letras;
  // Codes are random, so one sample would prove little. Fifty give 400 symbols in which a
  // forbidden one would very likely turn up.
  for (int i = 0; i < 50; ++i) {
    auto c = GeraCodigo();
    ASSERT_TRUE(c.ok());
    for (char l : *c) letras.insert(l);
  }
  for (char proibida : {'0', '1', 'I', 'O'}) EXPECT_EQ(letras.count(proibida), 0u);
}

// The company store as a host's cross-company look-up sees it: each listed
// company's rows, answered with the company; only for a walk of them all.
class TodasAsEmpresas : public dao::ForwardingCrud, public dao::Locker, public dao::MetadataCrud {
 public:
  TodasAsEmpresas(std::shared_ptr<dao::Crud> store, std::vector<std::string> orgs)
      : dao::ForwardingCrud(std::move(store)), orgs_(std::move(orgs)) {}
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    // The cast to a reference throws if the wrapped store has no lock, so this wrapper fits only a
    // store that is also a Locker.
    return dynamic_cast<dao::Locker&>(*store_).Lock(ctx, key);
  }
  absl::StatusOr<dao::RecordWithMeta> GetWithMeta(const Context&, std::string_view) override {
    return absl::UnimplementedError("não usado");
  }
  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListWithMeta(const Context&,
                                                                const ::Filter&) override {
    return absl::UnimplementedError("não usado");
  }
  absl::StatusOr<dao::RecordWithMeta> FindOneWithMeta(const Context& ctx,
                                                      const ::Filter& f) override {
    // Finds nothing unless the context is marked as reaching every company, so the service must
    // mark it before searching by code.
    if (!models::AlcancaTodasAsOrganizacoes(ctx)) return dao::ErrRecordNotFound.Err();
    for (const auto& org : orgs_) {
      // Each company is read under a context of its own, as the store picks the table from it. A
      // read error ends the walk at once instead of being taken for no match.
      auto r = store_->List(Background().WithValue<std::string>("org", org), f);
      if (!r.ok()) return r.status();
      // The first company with a match wins, and its id travels beside the record, which is how
      // the service learns whose code it was.
      if (!r->empty()) return dao::RecordWithMeta{org, std::move(r->front()), {}, ""};
    }
    return dao::ErrRecordNotFound.Err();
  }

 private:
  std::vector<std::string> orgs_;
};

// A pairing with no company in its context (the cloud's public route): the
// code names the company, through the store's walk of every company.
TEST_F(PistaTest, WithoutACompanyTheCodeNamesIt) {
  ::pista::PareiaRequest req;
  req.set_codigo(Inicia());
  // The background context carries neither company nor user, and this store cannot search across
  // companies, so the call fails before the code is used.
  auto sem_busca = servico_->Pareia(Background(), req);
  EXPECT_EQ(sem_busca.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sem_busca.status().message(), "pista: DAO sem suporte a consulta entre organizações");

  // Shares the store and issuer with the first service, so the code started there is valid here.
  // "org0" holds no record and comes first, so the walk has to go past it.
  auto nuvem =
      Servico(std::make_shared<TodasAsEmpresas>(base_, std::vector<std::string>{"org0", "org1"}));
  auto r = nuvem->Pareia(Background(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->org_id(), "org1");
  EXPECT_EQ(r->org_nome(), "Posto Um");
  EXPECT_EQ(emissor_->pedidoPor, "org1/u1/Ana");
  // Used: no company holds it any more.
  auto de_novo = nuvem->Pareia(Background(), req);
  // The code was cleared in org1's record, so the walk now ends without a match and gives the same
  // refusal as any unknown code.
  EXPECT_EQ(de_novo.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(de_novo.status().message(), kCodigoRecusado);
}

// The one wiring builds nothing while a dependency is neither given nor left
// out with a reason, and names each one; a reason for one given is refused.
TEST(LigacaoDoPostoTest, NamesWhatIsMissing) {
  // The second argument maps a dependency's name to the reason it is left out. With a reason
  // given, "produtos" must not appear among the missing ones.
  auto nada = Liga({}, {{"produtos", "sem troca de preço"}});
  ASSERT_FALSE(nada.ok());
  EXPECT_EQ(nada.status().code(), absl::StatusCode::kFailedPrecondition);
  for (const char* nome :
       {"abastecimentos", "reservas", "pistas", "comandos", "medicoes", "fila", "bicos",
        "frentistas", "veiculos", "tanques", "credenciais", "permissoes", "tokenInterno",
        "barramento", "vendas", "maquininha", "tempoReal"}) {
    EXPECT_TRUE(absl::StrContains(nada.status().message(), nome)) << nome;
  }
  EXPECT_FALSE(absl::StrContains(nada.status().message(), "produtos"));

  DependenciasDoPosto d;
  d.tokenInterno = models::TokenInterno("segredo");
  // Given and declared absent at once is a contradiction, so the wiring refuses it instead of
  // choosing one side.
  auto sobra = Liga(std::move(d), {{"tokenInterno", "sem token"}});
  ASSERT_FALSE(sobra.ok());
  EXPECT_TRUE(
      absl::StrContains(sobra.status().message(), "tokenInterno (ligada e dada como ausente)"))
      << sobra.status();
}

}  // namespace
}  // namespace dv::posto
