// Closings over a real SQLite file: the tally a new closing gets, the lines a
// caller cannot forge, acceptance that moves the cash and records the decision
// together or not at all, the refusals, and concurrent closings and decisions;
// the movements' summary and dashboard over the same store.
#include "apps/financeiro/fechamento.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/approval/approval.pb.h"
#include "apps/filter/filter.h"
#include "apps/financeiro/permissoes.h"
#include "apps/financeiro/registro.h"
#include "apps/financeiro/relatorios.h"
#include "apps/financeiro/resumo.h"
#include "apps/person/person.pb.h"
#include "apps/report/report.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/atomic.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/financeiro/contas/contas_client.h"
#include "str/ids.h"
#include "tests/support/paths.h"
#include "timezone/timezone.h"

namespace dv::financeiro {
namespace {

namespace fs = std::filesystem;
using ::fechamentocaixa::FechamentoCaixa;
using ::movimentocaixa::MovimentoCaixa;

// Builds a caller from an empty background context, so nothing carries over from one caller to the
// next. The organisation is fixed at "1", which puts all the callers of these tests over the same
// records; just the user's id and name change. A context without it, such as the bare Background()
// used in the summary test, is refused with "org não encontrada no contexto".
Context Como(const std::string& id, const std::string& nome) {
  user::User u;
  u.set_id(id);
  u.set_name(nome);
  return Background()
      .WithValue(std::string("org"), std::string("1"))
      .WithValue<user::User>("user", u);
}

// Real services over one SQLite file per test. SetUp builds them in dependency order: database,
// registers, movements, closings. Tests then steer the outside world through members read at call
// time: negadas_ denies permissions and fila_recusa_ breaks the upload row. They observe the
// effects in fila_ and avisos_. Changing the neighbours themselves needs Religa, because the
// service receives its Vizinhos when it is built.
class FechamentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name are both in the directory name, so test processes running
    // side by side never open the same database file. Tests here rely on exact closing numbers
    // such as 1, which holds only while each starts from an empty store.
    dir_ = fs::temp_directory_path() /
           ("dv_fechamento_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so whatever an interrupted run left under the same name
    // is removed first. Without this, old closings would shift the numbering and old movements
    // would enter the tallies.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    // A fatal assertion in SetUp makes the framework skip the test's body but still run TearDown,
    // so a store that does not open is reported once here instead of as a null pointer in the
    // test.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto caixas = CaixaService::New(
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoCaixa, ::caixa::Caixa::default_instance()));
    ASSERT_TRUE(caixas.ok()) << caixas.status();
    caixas_ = *caixas;
    Vizinhos v;
    // Grants every permission but those in negadas_, whoever the caller is. It captures the
    // fixture and looks the set up at each call, so a test can deny a code for one call and clear
    // it afterwards without building the services again.
    v.tem_permissao = [this](const Context&, std::string_view p) {
      return !negadas_.count(std::string(p));
    };
    // Notices end in avisos_ through the callback, so a test can read exactly what would have been
    // sent, with no notification service behind it.
    v.notificador = std::make_shared<notification::Notificador>(
        nullptr, nullptr, models::TokenInterno(),
        [this](const Context&, const notification::Input& in) {
          // The lock is needed because the concurrency test creates closings from several threads,
          // and the notice is raised on whichever thread made the closing. Tests take the same
          // lock before they read avisos_.
          std::lock_guard lock(avisos_mu_);
          avisos_.push_back(in);
        });
    auto movs = MovimentoCaixaService::New(
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoMovimentoCaixa,
                                        MovimentoCaixa::default_instance()),
        caixas_, std::make_shared<CaixaClienteInterno>(caixas_), v);
    // The closings below are built on this very object, so the cash a test posts through movs_ and
    // the withdrawals an acceptance posts land in one collection and are read back by one listing.
    ASSERT_TRUE(movs.ok()) << movs.status();
    movs_ = *movs;
    auto server = NewFechamentoCaixaServer(dao::sqlitejson::NewSQLDataBase(
        db_, kColecaoFechamentoCaixa, FechamentoCaixa::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    // Stands for the upload queue: a row per decision, written in the
    // decision's transaction; a failing row fails the decision.
    auto enfileira = [this](const Context&, const FechamentoCaixa& c) -> absl::Status {
      // The refusal comes before the push, so a refused decision leaves no trace in fila_. The
      // acceptance test counts on it: after one refused and one good attempt the list holds a
      // single entry.
      if (fila_recusa_) return absl::InternalError("fila recusada");
      // An entry joins the closing's id and its state with a bar, for instance "<id>|ACEITO", so
      // one comparison checks both which closing was queued and that its row was written after the
      // state had changed.
      fila_.push_back(c.id() + "|" + c.situacao());
      return absl::OkStatus();
    };
    // Cleared before the server is copied on the next line, so the copy kept for Religa and the
    // one handed to New below both start without an after-create hook.
    server->generic().OnAfterCreate = nullptr;
    server_ = std::make_unique<FechamentoCaixaServer>(*server);
    vizinhos_ = v;
    enfileira_ = enfileira;
    auto svc = FechamentoCaixaService::New(*server, movs_, v, enfileira);
    ASSERT_TRUE(svc.ok()) << svc.status();
    svc_ = *svc;
    ASSERT_TRUE(caixas_->server().List(Ana(), {}).ok());
  }
  void TearDown() override {
    // Released in the reverse order of construction: the services first, then the database they
    // use, and the directory last. Removing the directory earlier would take the file from under
    // objects that still hold it open.
    svc_.reset();
    server_.reset();
    movs_.reset();
    caixas_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  static Context Ana() { return Como("u1", "Ana"); }

  // The closings' service again over the same store, with the fixture's
  // neighbours as `muda` leaves them (it takes over the server's hooks).
  void Religa(const std::function<void(Vizinhos&)>& muda) {
    // Works on a copy, so the change lives in the new service alone and vizinhos_ keeps the values
    // SetUp gave it. movs_ is not rebuilt and keeps its first neighbours.
    Vizinhos v = vizinhos_;
    muda(v);
    auto svc = FechamentoCaixaService::New(*server_, movs_, v, enfileira_);
    // A fatal assertion in a helper returns from the helper, not from the test that called it.
    // That is why callers check HasFatalFailure() right after Religa; otherwise they would go on
    // with the previous service.
    ASSERT_TRUE(svc.ok()) << svc.status();
    svc_ = *svc;
  }

  // A closing covers the whole seconds before it: takings of the current
  // second wait for the next closing.
  static void ProximoSegundo() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

  // The caller is u1 in each posting, but the movement belongs to the operator named in the
  // record. That lets the tally test post 999 for u2 and check that it stays out of u1's closing.
  // The amount is given positive for a debit too: the operation "d" sets the direction, and the
  // stored value of a debit comes back negative.
  void Lanca(const std::string& usuario, double valor, const std::string& tipo = "DINHEIRO",
             const std::string& op = "c") {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa(kCaixaVendas);
    m->set_operacao(op);
    m->set_valor(valor);
    m->set_tipo_pagamento(tipo);
    m->set_descricao("VENDA");
    m->set_user_id(usuario);
    m->set_user_name(usuario);
    auto out = movs_->server().Create(Ana(), r);
    // In a void helper the failure does not stop the test; a posting that was refused shows here
    // first, and then as a wrong tally further down.
    ASSERT_TRUE(out.ok()) << out.status();
  }

  // Goes through the server's Create, where the service's hooks prepare and check the record,
  // rather than through FechamentoCaixaService::Create. The error status is passed on untouched,
  // so tests can compare its code and its exact message.
  absl::StatusOr<FechamentoCaixa> Fecha(const Context& ctx, FechamentoCaixa c) {
    ::fechamentocaixa::CreateFechamentoCaixaRequest r;
    *r.mutable_fechamentocaixa() = std::move(c);
    auto out = svc_->server().Create(ctx, r);
    if (!out.ok()) return out.status();
    return out->fechamentocaixa();
  }

  // The least a caller may send: operator and register, with no period and no counted lines. The
  // service then sets the period itself, which the tally test sees as periodoautomatico. Kinds
  // that have movements still get a line, with nothing counted, so such a closing shows its whole
  // takings as a shortage.
  static FechamentoCaixa DaAna() {
    FechamentoCaixa c;
    c.set_usuariocaixaid("u1");
    c.set_usuariocaixanome("Ana");
    c.set_caixaid(kCaixaVendas);
    return c;
  }

  std::vector<MovimentoCaixa> Movimentos(const std::string& source) {
    ::movimentocaixa::ListMovimentoCaixaRequest r;
    // Far above the handful of movements a test posts, so the listing is not cut short and a count
    // of the result can be trusted to be the whole count.
    r.mutable_filter()->set_limit(1000);
    auto out = movs_->server().List(Ana(), r);
    // A failed listing is recorded as a failure and the result is then an empty list. Tests that
    // expect no movements therefore cannot pass just because the listing broke.
    EXPECT_TRUE(out.ok()) << out.status();
    std::vector<MovimentoCaixa> v;
    if (out.ok())
      for (const auto& m : out->movimento_caixa_list())
        if (m.source() == source) v.push_back(m);
    return v;
  }

  // Reads the closing back from the store instead of using the decision's response, so the caller
  // compares what was committed. If the read fails, the failure is recorded and an empty closing
  // is returned, which lets the test go on to its next check.
  FechamentoCaixa Le(const std::string& id) {
    ::fechamentocaixa::GetFechamentoCaixaRequest g;
    g.set_id(id);
    auto out = svc_->server().Get(Ana(), g);
    EXPECT_TRUE(out.ok()) << out.status();
    return out.ok() ? out->fechamentocaixa() : FechamentoCaixa{};
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<CaixaService> caixas_;
  std::shared_ptr<MovimentoCaixaService> movs_;
  std::shared_ptr<FechamentoCaixaService> svc_;
  // The server as it was built, kept so that Religa can put another service over the same
  // collection.
  std::unique_ptr<FechamentoCaixaServer> server_;
  Vizinhos vizinhos_;
  FechamentoCaixaService::Enfileira enfileira_;
  // Permission codes refused to all callers; empty means that everything is allowed. A test that
  // fills it clears it again before it goes on to steps that need the permission.
  std::set<std::string> negadas_;
  // Upload rows in the order their decisions wrote them. The rows live in memory, so a rollback of
  // the database would not take an entry back; the refusal case relies on nothing having been
  // pushed.
  std::vector<std::string> fila_;
  bool fila_recusa_ = false;
  std::mutex avisos_mu_;
  std::vector<notification::Input> avisos_;
};

// Finds the first line of a kind by its exact, upper-case text, or gives null. The pointer leads
// into the closing passed in, so it is valid only while that closing lives and its lines are not
// changed.
const ::fechamentocaixa::Apuracao* Linha(const FechamentoCaixa& c, const std::string& tipo) {
  for (const auto& l : c.valores())
    if (l.tipopagamento() == tipo) return &l;
  return nullptr;
}

// A new closing raises its notice, as the closings' module writes it.
TEST_F(FechamentoTest, ANewClosingRaisesItsNotice) {
  Lanca("u1", 100);
  ProximoSegundo();
  auto c = Fecha(Ana(), DaAna());
  ASSERT_TRUE(c.ok()) << c.status();
  // The notice has been stored by the time Create returns, since no wait comes before this check.
  // The lock is held to the end of the test, which is fine as nothing after it raises another
  // notice.
  std::lock_guard lock(avisos_mu_);
  ASSERT_EQ(avisos_.size(), 1u);
  const notification::Input& aviso = avisos_[0];
  EXPECT_EQ(aviso.EventType, "financeiro.caixa.fechamento");
  EXPECT_EQ(aviso.Title, absl::StrFormat("Fechamento de caixa nº %d: Ana", c->numero()));
  // The body is compared with TextoFechamento of the returned closing, so the notice and the text
  // shown elsewhere cannot drift apart. The next check looks for the operator's line, so that two
  // equal but empty texts would not pass.
  EXPECT_EQ(aviso.Body, TextoFechamento(*c));
  EXPECT_NE(aviso.Body.find("Operador: Ana"), std::string::npos) << aviso.Body;
  EXPECT_EQ(aviso.SourceModule, "financeiro.fechamentocaixa");
  EXPECT_EQ(aviso.SourceId, c->id());
  EXPECT_EQ(aviso.ActionUrl, "/fechamentocaixa");
  EXPECT_EQ(aviso.ActionLabel, "Abrir o fechamento");
  // From here on the checks pin what the closings' module leaves unset: organisation, audience,
  // channels and category. A value that appeared in one of them would change who receives the
  // notice or how, so it has to show up here.
  EXPECT_TRUE(aviso.OrgID.empty());
  EXPECT_FALSE(aviso.Audience.has_value());
  EXPECT_TRUE(aviso.Channels.empty());
  EXPECT_EQ(aviso.Category, ::apps::notification::CATEGORY_UNSPECIFIED);
  // The closings' entries, as the terminal registers them.
  const auto entradas = AvisosDosFechamentos();
  // The order counts: the new closing's entry comes first and the general summary's second, and
  // the checks read them by position.
  ASSERT_EQ(entradas.size(), 2u);
  EXPECT_EQ(entradas[0].event_type(), kAvisoFechamento);
  EXPECT_EQ(entradas[0].permission(), "financeiro.fechamentocaixa.todos_usuarios");
  EXPECT_EQ(entradas[1].event_type(), kAvisoFechamentoGeral);
  EXPECT_EQ(entradas[1].name(), "Fechamento geral de caixa");
}

// Takings of two operators and two kinds are closed with a request that lies about nearly
// everything. Cash received is 100 + 50 = 150 and cash paid out is 30, so 120 is tallied; 20 came
// in by PIX. The operator counted 115 in cash, nothing in PIX and 10 in cheques.
TEST_F(FechamentoTest, TallyPerKindAndForgedLinesIgnored) {
  Lanca("u1", 100);
  Lanca("u1", 50);
  Lanca("u1", 30, "DINHEIRO", "d");
  Lanca("u1", 20, "PIX");
  Lanca("u2", 999);  // another operator's takings stay out
  ProximoSegundo();
  FechamentoCaixa c = DaAna();
  auto* l = c.add_valores();
  // Lower case on purpose: the line must still meet the DINHEIRO movements. Were kinds matched by
  // exact case, there would be one line with a count and no tally, and another with a tally and no
  // count.
  l->set_tipopagamento("dinheiro");
  l->set_valorinformado(115);
  // A forged balanced line: its id, tally and difference are dropped.
  l = c.add_valores();
  l->set_id("forjada");
  l->set_tipopagamento("PIX");
  l->set_valorinformado(0);
  l->set_entrada(0);
  l->set_valorapurado(0);
  // A counted kind without movements is all surplus.
  l = c.add_valores();
  l->set_tipopagamento("CHEQUE");
  l->set_valorinformado(10);
  // State and number are the service's to give. The caller asks for an accepted closing with
  // number 77 and gets a pending one with number 1, so nobody can create a closing that is already
  // approved.
  c.set_situacao("ACEITO");
  c.set_numero(77);
  auto got = Fecha(Ana(), c);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->numero(), 1);
  EXPECT_EQ(got->situacao(), "PENDENTE");
  EXPECT_TRUE(got->periodoautomatico());
  // The period is chosen by the service. The check allows equal ends, because takings that all
  // fall in one second make a period one second long.
  EXPECT_LE(got->datahorainicial().seconds(), got->datahorafinal().seconds());
  struct Caso {
    const char* tipo;
    double informado, entrada, saida, apurado, diferenca;
  };
  // Columns are counted, in, out, tallied and difference, where tallied is in minus out and the
  // difference is counted minus tallied: 150 - 30 = 120 and 115 - 120 = -5 for cash, 0 - 20 = -20
  // for PIX, 10 - 0 = 10 for cheques. Outflows appear as positive amounts here.
  for (const Caso& k : std::vector<Caso>{{"DINHEIRO", 115, 150, 30, 120, -5},
                                         {"PIX", 0, 20, 0, 20, -20},
                                         {"CHEQUE", 10, 0, 0, 0, 10}}) {
    SCOPED_TRACE(k.tipo);
    const auto* x = Linha(*got, k.tipo);
    ASSERT_NE(x, nullptr);
    EXPECT_DOUBLE_EQ(x->valorinformado(), k.informado);
    EXPECT_DOUBLE_EQ(x->entrada(), k.entrada);
    EXPECT_DOUBLE_EQ(x->saida(), k.saida);
    EXPECT_DOUBLE_EQ(x->valorapurado(), k.apurado);
    EXPECT_DOUBLE_EQ(x->diferenca(), k.diferenca);
    // The id sent with a new line must not survive, or a caller could choose the ids by which the
    // lines are later edited.
    EXPECT_NE(x->id(), "forjada");
  }
  // The sum over the lines, with signs: -5 - 20 + 10 = -15. A surplus in one kind offsets a
  // shortage in another, so a zero here does not mean that each line balances.
  EXPECT_DOUBLE_EQ(got->diferenca(), -15);

  struct Recusa {
    const char* what;
    Context ctx;
    FechamentoCaixa c;
    absl::StatusCode code;
    std::string texto;
  };
  // Gives a start and no end. A half-given period is refused, not completed by the service, and
  // the message is the one for a start that comes after its end.
  FechamentoCaixa sem_fim = DaAna();
  sem_fim.mutable_datahorainicial()->set_seconds(1000);
  // This operator has never had a movement, which must be told apart from u1 below: u1 has closed
  // before and is told the number of that last closing, while this one is told that there is
  // nothing to close.
  FechamentoCaixa bia;
  bia.set_usuariocaixaid("u3");
  bia.set_usuariocaixanome("Bia");
  // The closing made above is needed for the first case, which closes again with nothing posted
  // since. The messages are compared whole because they are what the operator reads at the till.
  for (const Recusa& r : std::vector<Recusa>{
           {"again at once", Ana(), DaAna(), absl::StatusCode::kFailedPrecondition,
            "caixa já fechado, não existe movimentação depois do último fechamento, número do "
            "último fechamento: 1"},
           {"no movements", Como("u3", "Bia"), bia, absl::StatusCode::kFailedPrecondition,
            "não há movimentos de caixa do usuario Bia para fechamento"},
           {"start without end", Ana(), sem_fim, absl::StatusCode::kInvalidArgument,
            "a data inicial não pode ser maior que a data final"},
       }) {
    SCOPED_TRACE(r.what);
    auto out = Fecha(r.ctx, r.c);
    EXPECT_EQ(out.status().code(), r.code) << out.status();
    EXPECT_EQ(out.status().message(), r.texto);
  }
}

// Closes 350 in cash and 40 by PIX, then tries to accept in ways that must fail before one that
// must work. The withdrawal concerns cash alone, so 350 moves and the PIX takings stay. No count
// was informed, so the closing shows a shortage, which by itself does not stop an acceptance.
TEST_F(FechamentoTest, AcceptanceMovesTheCashAndRecordsTheDecisionTogether) {
  Lanca("u1", 350);
  Lanca("u1", 40, "PIX");
  ProximoSegundo();
  auto c = Fecha(Ana(), DaAna());
  ASSERT_TRUE(c.ok()) << c.status();
  ::fechamentocaixa::AceitaFechamentoRequest q;
  q.set_id(c->id());
  q.set_realizarsangria(true);
  q.set_caixadestinoid("CENTRAL");
  q.set_caixadestinonome("CENTRAL");

  // Refusals before anything is posted.
  auto vendas = q;
  // Written in lower case to show that the destination is compared with the register of origin
  // regardless of case. Otherwise "vendas" would pass as another register and the cash would be
  // taken out and put back in the same place.
  vendas.set_caixadestinoid("vendas");
  auto falta = q;
  // This fixture gives no people and no receivables, so asking for the shortage to be posted is
  // refused. The test with those neighbours, further down, covers the other side.
  falta.set_lanca_falta(true);
  for (const auto& [what, req, code, texto] :
       std::vector<std::tuple<const char*, ::fechamentocaixa::AceitaFechamentoRequest,
                              absl::StatusCode, std::string>>{
           {"same register", vendas, absl::StatusCode::kInvalidArgument,
            "não é possível transferir para o mesmo caixa de origem"},
           {"shortage is the cloud's", falta, absl::StatusCode::kFailedPrecondition,
            kFaltaSoNaNuvem},
           {"no id", {}, absl::StatusCode::kInvalidArgument, "ID do fechamento é obrigatório"},
       }) {
    SCOPED_TRACE(what);
    auto out = svc_->AceitaFechamento(Ana(), req);
    EXPECT_EQ(out.status().code(), code) << out.status();
    EXPECT_EQ(out.status().message(), texto);
  }
  // A queue row that cannot be written undoes the withdrawal too.
  fila_recusa_ = true;
  // The upload row is refused after the postings have been made inside the transaction, so this
  // shows the rollback rather than an early refusal. The next two lines read the store again: the
  // closing is still pending and no withdrawal is left.
  EXPECT_FALSE(svc_->AceitaFechamento(Ana(), q).ok());
  EXPECT_EQ(Le(c->id()).situacao(), "PENDENTE");
  EXPECT_TRUE(Movimentos(kSourceSangriaFechamento).empty());
  fila_recusa_ = false;

  // A different user accepts, to tell two roles apart: the approver recorded on the closing is g1,
  // while the debit further down still belongs to u1, whose takings they are.
  auto ok = svc_->AceitaFechamento(Como("g1", "Gerente"), q);
  ASSERT_TRUE(ok.ok()) << ok.status();
  FechamentoCaixa aceito = Le(c->id());
  EXPECT_EQ(aceito.situacao(), "ACEITO");
  EXPECT_EQ(aceito.aprovadorid(), "g1");
  // One entry after two attempts: the refused one wrote none. A second acceptance of the same
  // closing must not add another either.
  EXPECT_EQ(fila_, std::vector<std::string>{c->id() + "|ACEITO"});
  auto movs = Movimentos(kSourceSangriaFechamento);
  ASSERT_EQ(movs.size(), 2u);
  std::map<std::string, MovimentoCaixa> por_caixa;
  // Indexed by register because the listing's order is of no interest here. The size of 2 asserted
  // above makes sure that neither movement hides another under the same key.
  for (const auto& m : movs) por_caixa[m.caixa()] = m;
  // The debit is stored with a minus sign and its counterpart in CENTRAL with a plus, so the two
  // add up to zero and a total over all the registers does not change.
  EXPECT_DOUBLE_EQ(por_caixa["VENDAS"].valor(), -350);
  EXPECT_EQ(por_caixa["VENDAS"].operacao(), "d");
  EXPECT_EQ(por_caixa["VENDAS"].user_id(), "u1");
  // The period's text is put in upper case before comparing, because the movement's description
  // comes out in upper case as a whole, the "a" between the two dates included.
  EXPECT_EQ(por_caixa["VENDAS"].descricao(),
            "SANGRIA FECHAMENTO DE CAIXA (" +
                absl::AsciiStrToUpper(FechamentoCaixaService::TextoDoPeriodo(aceito)) + ")");
  EXPECT_DOUBLE_EQ(por_caixa["CENTRAL"].valor(), 350);
  EXPECT_EQ(por_caixa["CENTRAL"].descricao().rfind("TRANSFERENCIA FECHAMENTO DE CAIXA (", 0), 0u);

  // The same request again, as from a second click. It is refused by the closing's state, and the
  // count below shows that no cash moved twice.
  auto again = svc_->AceitaFechamento(Ana(), q);
  EXPECT_EQ(again.status().message(), "Fechamento já foi aceito");
  EXPECT_EQ(Movimentos(kSourceSangriaFechamento).size(), 2u);
  // The withdrawal never enters a later tally.
  auto depois = Fecha(Ana(), DaAna());
  EXPECT_EQ(depois.status().message(),
            "caixa já fechado, não existe movimentação depois do último fechamento, número do "
            "último fechamento: 1");
}

// Prepares one closing in each state and then runs a table of refusals against them: number 1
// accepted over 100 in cash, one rejected over 10, and one pending over those same 10. The
// permitted edits come at the end, since they change the records that the table relies on.
TEST_F(FechamentoTest, RefusalsOfUpdatesAndDecisions) {
  Lanca("u1", 100);
  ProximoSegundo();
  auto aceito = Fecha(Ana(), DaAna());
  ASSERT_TRUE(aceito.ok()) << aceito.status();
  ::fechamentocaixa::AceitaFechamentoRequest a;
  a.set_id(aceito->id());
  ASSERT_TRUE(svc_->AceitaFechamento(Ana(), a).ok());
  // New takings are needed here: with nothing posted since the accepted closing, the next one
  // would be refused as already closed.
  Lanca("u1", 10);
  ProximoSegundo();
  auto rejeitado = Fecha(Ana(), DaAna());
  ASSERT_TRUE(rejeitado.ok()) << rejeitado.status();
  ::fechamentocaixa::RejeitaFechamentoRequest rj;
  rj.set_id(rejeitado->id());
  // The reason is stored as it was typed, spaces included. Blank text is refused, as a case below
  // shows, so the trimming serves the check and not the stored value.
  rj.set_motivo("  contagem errada ");
  auto rej = svc_->RejeitaFechamento(Ana(), rj);
  ASSERT_TRUE(rej.ok()) << rej.status();
  EXPECT_EQ(rej->fechamentocaixa().motivorejeicao(), "  contagem errada ");
  // A rejected period may be closed again.
  auto pendente = Fecha(Ana(), DaAna());
  // Covers the takings of the rejected closing again, since a rejection gives its period back. Its
  // single cash line holds a tally of 10, the figure that the tally edit at the end works with.
  ASSERT_TRUE(pendente.ok()) << pendente.status();

  // Sends an update that holds nothing but what the change function sets, with the id taken from
  // the base closing. The refusals therefore come from the stored record's state and from the
  // fields actually sent, not from a full copy of the record that happens to differ somewhere.
  auto altera = [&](const FechamentoCaixa& base, auto muda) {
    ::fechamentocaixa::UpdateFechamentoCaixaRequest u;
    u.set_id(base.id());
    FechamentoCaixa c;
    muda(c, base);
    *u.mutable_fechamentocaixa() = c;
    return svc_->server().Update(Ana(), u).status();
  };
  // Names an existing line by its id and raises its counted amount by 1, the smallest change that
  // makes an accepted closing differ in something it must keep.
  auto novo_valor = [](FechamentoCaixa& c, const FechamentoCaixa& base) {
    auto* l = c.add_valores();
    l->set_id(base.valores(0).id());
    l->set_valorinformado(base.valores(0).valorinformado() + 1);
  };
  auto nova_obs = [](FechamentoCaixa& c, const FechamentoCaixa&) {
    c.set_obs("conferido de novo");
  };
  struct Caso {
    const char* what;
    std::set<std::string> negadas;
    std::function<absl::Status()> faz;
    absl::StatusCode code;
    std::string texto;
    std::string reason = {};  // empty: the error carries no detail to check
  };
  // The table runs against the same three closings, so each case has to leave them as it found
  // them; being a refusal, it does. The case for the note denies altera_aceito, and its error also
  // carries a reason code that a client can act on, while a plain lack of permission answers
  // kPermissionDenied.
  const std::vector<Caso> casos = {
      {"new lines on an accepted closing",
       {},
       [&] { return altera(*aceito, novo_valor); },
       absl::StatusCode::kFailedPrecondition,
       "Fechamento aceito: só a observação pode ser alterada."},
      {"note of an accepted closing",
       {kPermissaoFechamentoAlteraAceito},
       [&] { return altera(*aceito, nova_obs); },
       absl::StatusCode::kFailedPrecondition,
       "Alterar a observação do Fechamento de caixa nº 1, que já foi aceito, exige liberação.",
       "LIBERACAO_NECESSARIA"},
      {"update without permission",
       {kPermissaoFechamentoAltera},
       [&] { return altera(*pendente, nova_obs); },
       absl::StatusCode::kPermissionDenied,
       "usuário não tem permissão para essa operação"},
      {"rejected closing",
       {},
       [&] { return altera(*rejeitado, nova_obs); },
       absl::StatusCode::kInvalidArgument,
       "Fechamento REJEITADO não pode ser alterado."},
      {"reject without reason",
       {},
       [&] {
         ::fechamentocaixa::RejeitaFechamentoRequest r;
         r.set_id(pendente->id());
         // Spaces alone count as no reason at all.
         r.set_motivo("   ");
         return svc_->RejeitaFechamento(Ana(), r).status();
       },
       absl::StatusCode::kInvalidArgument,
       "Informe o motivo da rejeição"},
      {"reject accepted",
       {},
       [&] {
         ::fechamentocaixa::RejeitaFechamentoRequest r;
         r.set_id(aceito->id());
         r.set_motivo("x");
         return svc_->RejeitaFechamento(Ana(), r).status();
       },
       absl::StatusCode::kInvalidArgument,
       "Fechamento já foi aceito e não pode ser rejeitado"},
      {"reject twice",
       {},
       [&] { return svc_->RejeitaFechamento(Ana(), rj).status(); },
       absl::StatusCode::kInvalidArgument,
       "Fechamento já foi rejeitado"},
      {"tally edit without line",
       {},
       [&] { return svc_->UpdateApuracao(Ana(), {}).status(); },
       absl::StatusCode::kInvalidArgument,
       "Apuração não pode ser nula"},
      {"tally edit of accepted",
       {},
       [&] {
         ::fechamentocaixa::UpdateApuracaoRequest r;
         r.set_fechamentocaixaid(aceito->id());
         r.set_id(aceito->valores(0).id());
         // The line id is a real one, so the refusal comes from the closing being accepted and not
         // from a line that was not found.
         r.mutable_apuracao()->set_valorinformado(5);
         return svc_->UpdateApuracao(Ana(), r).status();
       },
       absl::StatusCode::kInvalidArgument,
       "Fechamento aceito não pode ser alterado"},
      {"tally edit of unknown line",
       {},
       [&] {
         ::fechamentocaixa::UpdateApuracaoRequest r;
         r.set_fechamentocaixaid(pendente->id());
         // The counterpart of the case above: the closing may be edited, so what fails is the
         // search for the line.
         r.set_id("nenhuma");
         r.mutable_apuracao()->set_valorinformado(5);
         return svc_->UpdateApuracao(Ana(), r).status();
       },
       absl::StatusCode::kNotFound,
       "Apuração não encontrada"},
      {"delete accepted",
       {},
       [&] {
         ::fechamentocaixa::DeleteFechamentoCaixaRequest d;
         d.set_id(aceito->id());
         return svc_->server().Delete(Ana(), d).status();
       },
       absl::StatusCode::kFailedPrecondition,
       "Não é permitida a Exclusão de Fechamento de Caixa já confirmado (ACEITO)."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    // Denied for this call only, and cleared before the checks, so a failed check cannot leave the
    // next case without a permission it expects to have.
    negadas_ = c.negadas;
    absl::Status st = c.faz();
    negadas_.clear();
    EXPECT_EQ(st.code(), c.code) << st;
    // Validation messages come inside the collector's text.
    EXPECT_NE(st.message().find(c.texto), std::string::npos) << st.message();
    if (!c.reason.empty()) {
      auto d = grpcutil::ErrorDetails(st);
      // Fatal on purpose: the next line reads the first detail, which would not exist if the list
      // were empty.
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].reason(), c.reason);
    }
  }
  // The refused change of the note left nothing behind. Without this line, an update that saved
  // first and refused afterwards would pass the table.
  EXPECT_EQ(Le(aceito->id()).obs(), "");
  // With the permission the note of an accepted closing changes.
  EXPECT_TRUE(altera(*aceito, nova_obs).ok());
  EXPECT_EQ(Le(aceito->id()).obs(), "conferido de novo");

  // The tally edit changes the counted amount only, and the difference with it.
  ::fechamentocaixa::UpdateApuracaoRequest r;
  r.set_fechamentocaixaid(pendente->id());
  r.set_id(pendente->valores(0).id());
  // The request also sends a tallied amount of 7, which would make the line balance. It is
  // ignored: the tally stays at 10, so the line's difference is 7 - 10 = -3, and the closing's
  // total, having just this line, is recomputed to -3 and stored.
  r.mutable_apuracao()->set_valorinformado(7);
  r.mutable_apuracao()->set_valorapurado(7);
  auto ed = svc_->UpdateApuracao(Ana(), r);
  ASSERT_TRUE(ed.ok()) << ed.status();
  EXPECT_DOUBLE_EQ(ed->apuracao().valorapurado(), 10);
  EXPECT_DOUBLE_EQ(ed->apuracao().diferenca(), -3);
  EXPECT_DOUBLE_EQ(Le(pendente->id()).diferenca(), -3);
}

// A movement posted right after a closing, in the same second, belongs to
// the next closing: no second falls between two closings.
TEST_F(FechamentoTest, TakingsAfterAClosingGoToTheNextOne) {
  // Two closings one after the other must meet without a gap and without an overlap.
  Lanca("u1", 100);
  ProximoSegundo();
  auto primeiro = Fecha(Ana(), DaAna());
  ASSERT_TRUE(primeiro.ok()) << primeiro.status();
  // Posted without a pause, so it may share its second with the first closing. If that closing was
  // made at 10:00:05.4 it covers up to second 04; this movement, in second 05 or later, belongs to
  // the next period, which starts at 05.
  Lanca("u1", 7);
  ProximoSegundo();
  auto segundo = Fecha(Ana(), DaAna());
  ASSERT_TRUE(segundo.ok()) << segundo.status();
  // Both ends of a period are included, so the next one starts exactly one second after the last
  // ended. The same second would tally a movement twice; two seconds later would lose one.
  EXPECT_EQ(segundo->datahorainicial().seconds(), primeiro->datahorafinal().seconds() + 1);
  ASSERT_NE(Linha(*segundo, "DINHEIRO"), nullptr);
  // Neither takings leaked across the border: 100 in the first closing and 7 in the second, not
  // 107 in either.
  EXPECT_DOUBLE_EQ(Linha(*primeiro, "DINHEIRO")->valorapurado(), 100);
  EXPECT_DOUBLE_EQ(Linha(*segundo, "DINHEIRO")->valorapurado(), 7);
}

TEST_F(FechamentoTest, QuickClosingCountsKindsWithoutMovements) {
  Lanca("u1", 80);
  ProximoSegundo();
  ::fechamentocaixa::FechamentoCaixaRapidoRequest q;
  // Cash matches the 80 that was posted and so adds nothing to the difference. PIX has no
  // movements at all and still gets a line, whose 25 counted against 0 tallied is all surplus,
  // hence the total of 25.
  q.set_dinheiro(80);
  q.set_pix(25);
  auto out = svc_->FechamentoCaixaRapido(Ana(), q);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->message(), "Fechamento criado com sucesso");
  // The request names no register; the quick closing works on the sales register of the operator
  // who calls it.
  EXPECT_EQ(out->fechamentocaixa().caixaid(), "VENDAS");
  EXPECT_DOUBLE_EQ(out->fechamentocaixa().diferenca(), 25);
}

// Races closings first and acceptances second over a single sale of 60. Threads report through
// atomic counters, and all of them are joined before anything is compared.
TEST_F(FechamentoTest, ConcurrentClosingsAndAcceptances) {
  Lanca("u1", 60);
  ProximoSegundo();
  std::atomic<int> criados{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // Eight closings compete for the same takings. Whichever is handled first takes the period;
      // the others find it closed already and fail, so exactly one may succeed.
      if (Fecha(Ana(), DaAna()).ok()) ++criados;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(criados.load(), 1);
  ::fechamentocaixa::ListFechamentoCaixaRequest lr;
  auto all = svc_->server().List(Ana(), lr);
  ASSERT_TRUE(all.ok());
  // The stored closings are counted too, not just the successful answers: a closing written by an
  // attempt that reported an error would show here.
  ASSERT_EQ(all->fechamentocaixalist_size(), 1);

  ::fechamentocaixa::AceitaFechamentoRequest q;
  q.set_id(all->fechamentocaixalist(0).id());
  // No destination is given, so an acceptance posts one movement, the debit from the sales
  // register. The count of 1 at the end would be 2 if both decisions had gone through.
  q.set_realizarsangria(true);
  std::atomic<int> aceitos{0}, ja{0};
  ts.clear();
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      auto r = svc_->AceitaFechamento(Ana(), q);
      // An outcome that is neither a success nor the "already accepted" message goes into no
      // counter. A lock error or a busy database would therefore make the checks below fail
      // instead of passing as a lost race.
      if (r.ok())
        ++aceitos;
      else if (r.status().message() == "Fechamento já foi aceito")
        ++ja;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(aceitos.load(), 1);
  EXPECT_EQ(ja.load(), 1);
  EXPECT_EQ(Movimentos(kSourceSangriaFechamento).size(), 1u);
}

TEST_F(FechamentoTest, SummaryAndDashboard) {
  // Unlike the fixture's own helper, this one chooses the register, the description and the
  // source, which the summary sorts movements by, and names no operator.
  auto lanca = [&](const std::string& caixa, const std::string& op, double valor,
                   const std::string& tipo, const std::string& descricao,
                   const std::string& source = "") {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa(caixa);
    m->set_operacao(op);
    m->set_valor(valor);
    m->set_tipo_pagamento(tipo);
    m->set_descricao(descricao);
    m->set_source(source);
    auto out = movs_->server().Create(Ana(), r);
    ASSERT_TRUE(out.ok()) << out.status();
  };
  lanca("VENDAS", "c", 100, "DINHEIRO", "ABERTURA DE CAIXA");
  lanca("VENDAS", "c", 50, "DINHEIRO", "PEDIDO 1", kSourcePagamentoPedido);
  lanca("VENDAS", "d", 30, "DINHEIRO", "SANGRIA");
  lanca("VENDAS", "c", 80, "CARTAO CREDITO", "PEDIDO 2", kSourcePagamentoPedido);
  lanca("VENDAS", "c", 15, "PIX", "PEDIDO 3");
  // Gives back the PIX sale above. The two cancel out at 15 - 15 = 0, and a kind with a zero
  // balance is left out of the receivables list.
  lanca("VENDAS", "d", 15, "PIX", "ESTORNO 3");
  ::movimentocaixa::ResumoMovimentoCaixaRequest rq;
  rq.mutable_list()->set_caixa("VENDAS");
  auto r = ResumoMovimentos(*movs_, Ana(), rq);
  ASSERT_TRUE(r.ok()) << r.status();
  // The opening float is kept apart from the other cash entries: 100 opening, 50 in and 30 out
  // give a balance of 100 + 50 - 30 = 120. Card and PIX do not enter these cash figures.
  EXPECT_DOUBLE_EQ(r->abertura_especie(), 100);
  EXPECT_DOUBLE_EQ(r->entradas_especie(), 50);
  EXPECT_DOUBLE_EQ(r->saidas_especie(), 30);
  EXPECT_DOUBLE_EQ(r->saldo_especie(), 120);
  EXPECT_DOUBLE_EQ(r->total_recebiveis(), 80);
  ASSERT_EQ(r->recebiveis_por_tipo_size(), 1);  // PIX cancels out
  EXPECT_EQ(r->recebiveis_por_tipo(0).tipo_pagamento(), "CARTAO CREDITO");
  // Revenue goes by the movement's source, not by its description: 50 + 80 = 130 from the two
  // sales marked as order payments. "PEDIDO 3" reads like a sale but has no source, so neither the
  // revenue nor the count of 2 includes it.
  EXPECT_DOUBLE_EQ(r->faturamento(), 130);
  EXPECT_EQ(r->count_vendas(), 2);
  EXPECT_EQ(r->count_sangria(), 1);
  EXPECT_EQ(ResumoMovimentos(*movs_, Background(), rq).status().message(),
            "org não encontrada no contexto");

  // A transfer shows on both registers, and in the total only when one
  // register is asked for.
  lanca("CENTRAL", "c", 200, "DINHEIRO", "SUPRIMENTO");
  ::movimentocaixa::TransferenciaCaixaRequest t;
  t.set_caixa_origem_id("CENTRAL");
  t.set_caixa_destino_id("PERSONAL");
  t.set_valor(50);
  ASSERT_TRUE(movs_->TransferenciaCaixa(Ana(), t).ok());
  struct Caso {
    const char* caixa;
    double entradas, saidas;
  };
  // For the whole shop the entries are 100 + 50 + 80 + 15 + 200 = 445 and the outflows 30 + 15 =
  // 45; the transfer of 50 is in neither, since it only moved cash between registers. Asked for
  // CENTRAL alone, it counts as an outflow: 200 in and 50 out.
  for (const Caso& c : std::vector<Caso>{{"", 445, 45}, {"CENTRAL", 200, 50}}) {
    SCOPED_TRACE(c.caixa);
    ::movimentocaixa::DashboardMovimentoCaixaRequest d;
    d.set_caixa(c.caixa);
    auto out = DashboardMovimentos(*movs_, {}, Ana(), d, absl::Now());
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_DOUBLE_EQ(out->total().entradas(), c.entradas);
    EXPECT_DOUBLE_EQ(out->total().saidas(), c.saidas);
    ASSERT_GT(out->dias_size(), 0);
    // All the movements are from now, so the last day's running balance must equal the whole
    // period's result: 400 for the shop and 150 for CENTRAL.
    EXPECT_DOUBLE_EQ(out->dias(out->dias_size() - 1).saldo(), c.entradas - c.saidas);
    for (const auto& conta : out->caixas()) {
      if (conta.caixa() == "CENTRAL") {
        // Holds for both requests: even where the shop's total leaves the transfer out, the
        // register's own balance has to show it, or CENTRAL would seem to hold 200.
        EXPECT_DOUBLE_EQ(conta.saldo_final(), 150);
      }
    }
  }
  ::movimentocaixa::DashboardMovimentoCaixaRequest invertido;
  invertido.mutable_data_inicial()->set_seconds(1773144000);  // 2026-03-10
  invertido.mutable_data_final()->set_seconds(1772366400);    // 2026-03-01
  // An inverted period is refused with a message instead of giving an empty dashboard, which would
  // read as a period without movement.
  EXPECT_EQ(DashboardMovimentos(*movs_, {}, Ana(), invertido, absl::Now()).status().message(),
            "A data final é anterior à data inicial");
}

// ---- reports and prints -----------------------------------------------------

class RelatoriosTest : public FechamentoTest {
 protected:
  // The shop as prints use it. It also carries a member's e-mail address, for one purpose: later
  // tests look for "socio@" in the answers and must not find it, which shows that the shop's user
  // list does not travel with a report.
  static org::Org Loja() {
    org::Org o;
    o.set_id("1");
    o.set_name("LOJA DO JOAO");
    o.set_cpfcnpj("12345678000195");
    o.set_endendereco("RUA A");
    o.set_endnumero("10");
    o.set_endcidade("FORTALEZA");
    o.set_enduf("CE");
    o.set_email("loja@exemplo.com");
    (*o.mutable_users())["u1"].set_email("socio@exemplo.com");
    return o;
  }
  // The shop's record goes under the key "Org", apart from the id under "org" that Como sets. Both
  // are needed: the id selects the records and the record fills the heading. The second parameter
  // lets a test give a shop of its own.
  static Context ComLoja(const Context& ctx, const org::Org& o = Loja()) {
    return ctx.WithValue<org::Org>("Org", o);
  }

  // A stored movement of Ana's on the register given.
  MovimentoCaixa Mov(const std::string& descricao, double valor, const std::string& op = "c",
                     const std::function<void(MovimentoCaixa&)>& mais = nullptr,
                     const std::string& caixa = kCaixaVendas) {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa(caixa);
    m->set_operacao(op);
    m->set_valor(valor);
    m->set_tipo_pagamento(kDinheiro);
    m->set_descricao(descricao);
    m->set_user_id("u1");
    m->set_user_name("ANA");
    // Runs last, so a test can override any of the defaults above, such as the kind of payment,
    // and not just add to them.
    if (mais) mais(*m);
    auto out = movs_->server().Create(Ana(), r);
    EXPECT_TRUE(out.ok()) << out.status();
    // Returns the movement as Create answered it and not the one sent, because tests need the id
    // that the store gave it.
    return out.ok() ? out->movimento_caixa() : MovimentoCaixa{};
  }

  // A closing of Ana's stored as it is, over the hour around now.
  FechamentoCaixa Guarda(const std::string& id, int32_t numero, double diferenca,
                         const std::string& situacao = kFechamentoPendente) {
    // Goes past the service: the record is written straight through the store's access object, so
    // the number, the state and the difference stay as given, where a normal Create would replace
    // them. The report tests can then fix the figures that they compare.
    FechamentoCaixa c = DaAna();
    c.set_id(id);
    c.set_numero(numero);
    c.set_situacao(situacao);
    c.set_caixanome(kCaixaVendas);
    c.set_diferenca(diferenca);
    // Two clocks on purpose. The creation date is fixed, because prints are compared with it as
    // text, while the period spans an hour to each side of now, so that movements the test posts
    // during its run fall inside it.
    const int64_t agora = absl::ToUnixSeconds(absl::Now());
    c.mutable_createdat()->set_seconds(1715007600);  // 2024-05-06 12:00 in Fortaleza
    c.mutable_datahorainicial()->set_seconds(agora - 3600);
    c.mutable_datahorafinal()->set_seconds(agora + 3600);
    auto* l = c.add_valores();
    l->set_tipopagamento(kDinheiro);
    l->set_valorapurado(150);
    // Keeps the line consistent with the difference asked for: with -0.5, it counts 149.5 against
    // a tally of 150.
    l->set_valorinformado(150 + diferenca);
    l->set_diferenca(diferenca);
    EXPECT_TRUE(svc_->server().generic().dao().Create(Ana(), c).ok());
    return c;
  }

  absl::StatusOr<std::string> Comprovante(const std::vector<std::string>& ids) {
    ::movimentocaixa::ReportMovimentoCaixaRequest r;
    // Receipts are asked for by movement ids, so no period is needed, unlike the other movement
    // reports.
    r.set_tipo_relatorio(kComprovante);
    for (const auto& id : ids) r.mutable_list_movimento_caixa_request()->add_ids(id);
    auto out = ReportMovimentos(*movs_, ComLoja(Ana()), r, absl::Now());
    if (!out.ok()) return out.status();
    return out->response().data();
  }

  // Drops the fraction of a second, which suits periods that are compared in whole seconds.
  static google::protobuf::Timestamp Em(absl::Time t) {
    google::protobuf::Timestamp ts;
    ts.set_seconds(absl::ToUnixSeconds(t));
    return ts;
  }
};

TEST_F(RelatoriosTest, ReceiptTitledByNatureWithCopiesItemsAndSignature) {
  // Stored as -30, yet the receipt must print R$ 30,00: the title already says which way the money
  // went. The strings that must be absent, "-30" and "R$ -", guard this.
  const MovimentoCaixa sangria = Mov("SANGRIA PARA O BANCO", 30, "d");
  // The source "receivable" makes this a receipt for a customer, printed in two copies and signed
  // by the operator. The withdrawal above has one copy, signed by a "Responsável".
  const MovimentoCaixa recebido = Mov("RECEBIMENTO DA CONTA 7", 45.5, "c", [](MovimentoCaixa& m) {
    m.set_source("receivable");
    m.set_pessoa_nome("MARIA");
  });
  const MovimentoCaixa a = Mov("SUPRIMENTO 1", 10.1);
  const MovimentoCaixa b = Mov("SUPRIMENTO 2", 20.2);
  // With 10.10 and 20.20 this adds up to 30.31, a sum whose cents would show a rounding slip.
  // Several movements on one receipt become a list of items with a total, and the single
  // description line goes away.
  const MovimentoCaixa c = Mov("SUPRIMENTO 3", 0.01);
  struct Caso {
    const char* nome;
    std::vector<std::string> ids;
    std::vector<std::string> tem;
    std::vector<std::string> nao_tem;
  };
  const std::vector<Caso> casos = {
      {"sangria",
       {sangria.id()},
       {"<title>SANGRIA</title>", "R$ 30,00", "Responsável", "* NÃO É DOCUMENTO FISCAL *",
        "Descrição: <span class=negrito>SANGRIA PARA O BANCO</span>", "LOJA DO JOAO",
        "CNPJ/CPF 12.345.678/0001-95", "RUA A, 10 · FORTALEZA/CE", "Operador: ANA"},
       {"-30", "R$ -", "1ª via"}},
      {"recebimento em duas vias",
       {recebido.id()},
       {"RECEBIMENTO", "1ª via: cliente", "2ª via: operador", "Cliente: MARIA", ">Operador</div>",
        "R$ 45,50"},
       {"Responsável"}},
      {"três movimentos",
       {a.id(), b.id(), c.id()},
       {"<span>SUPRIMENTO 1</span><span>R$ 10,10</span>",
        "<span>SUPRIMENTO 2</span><span>R$ 20,20</span>",
        "<span>SUPRIMENTO 3</span><span>R$ 0,01</span>", "R$ 30,31"},
       {"Descrição:"}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    auto html = Comprovante(k.ids);
    ASSERT_TRUE(html.ok()) << html.status();
    for (const auto& t : k.tem) EXPECT_NE(html->find(t), std::string::npos) << t << "\n" << *html;
    // The page is left out of this message, as it is already printed when a required text is
    // missing.
    for (const auto& t : k.nao_tem) EXPECT_EQ(html->find(t), std::string::npos) << t;
  }
  // An unknown id is an error and not a receipt without items, which could be printed and signed.
  auto nenhum = Comprovante({"naoexiste"});
  EXPECT_EQ(nenhum.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(nenhum.status().message(), "Movimentos não encontrados");
}

TEST_F(RelatoriosTest, ReceiptPiecesOfOneMovement) {
  // Builds movements in memory, so these functions are tested on raw text, without anything a
  // Create might normalise first.
  auto mov = [](std::string descricao, std::string source, std::string doc, std::string tipo,
                std::string forma) {
    MovimentoCaixa m;
    m.set_descricao(std::move(descricao));
    m.set_source(std::move(source));
    m.set_doc_number(std::move(doc));
    m.set_tipo_pagamento(std::move(tipo));
    m.set_forma_pagamento_nome(std::move(forma));
    return m;
  };
  struct Caso {
    MovimentoCaixa m;
    const char *natureza, *item, *modalidade;
  };
  // The nature comes from the start of the description, ignoring case and leading spaces, and
  // otherwise from the source. The prefix "pagamento:" is then cut from the item, and the document
  // number is added unless the text holds it already, as "NF N1" does. The payment form follows
  // the kind unless both say the same: "dinheiro" adds nothing to DINHEIRO. An order's payment is
  // money coming in, so its source does not make it a PAGAMENTO.
  const std::vector<Caso> casos = {
      {mov(" pagamento:   Luz de maio", "", "N1", "DINHEIRO", "dinheiro"), "PAGAMENTO",
       "Luz de maio (doc. N1)", "DINHEIRO"},
      {mov("PAGAMENTO: NF N1", "", "N1", "CARTAO CREDITO", "Visa"), "PAGAMENTO", "NF N1",
       "CARTAO CREDITO · Visa"},
      {mov("Conta", "payable", "", "", "Boleto"), "PAGAMENTO", "Conta", "Boleto"},
      {mov("Conta", "receivable", "", "PIX", ""), "RECEBIMENTO", "Conta", "PIX"},
      {mov("sangria", "", "", "", ""), "SANGRIA", "sangria", ""},
      {mov("Suprimento", "", "", "", ""), "SUPRIMENTO", "Suprimento", ""},
      {mov("ABERTURA DE CAIXA", "", "", "", ""), "ABERTURA DE CAIXA", "ABERTURA DE CAIXA", ""},
      {mov("VENDA", "PAGAMENTO PEDIDO", "", "", ""), "MOVIMENTO DE CAIXA", "VENDA", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.m.descricao());
    EXPECT_EQ(NaturezaMovimento(c.m), c.natureza);
    EXPECT_EQ(DescricaoItem(c.m), c.item);
    EXPECT_EQ(Modalidade(c.m), c.modalidade);
  }
  auto org = [](std::string rua, std::string num, std::string bairro, std::string cidade,
                std::string uf) {
    org::Org o;
    o.set_endendereco(std::move(rua));
    o.set_endnumero(std::move(num));
    o.set_endbairro(std::move(bairro));
    o.set_endcidade(std::move(cidade));
    o.set_enduf(std::move(uf));
    return o;
  };
  // Address parts that are empty vanish together with their separators, and the number is trimmed.
  // The state is printed only after a city, so a street with just a state ends at the number.
  EXPECT_EQ(EnderecoOrg(org("RUA A", "10", "", "FORTALEZA", "")), "RUA A, 10 · FORTALEZA");
  EXPECT_EQ(EnderecoOrg(org("RUA A", " 10 ", "CENTRO", "FORTALEZA", "CE")),
            "RUA A, 10, CENTRO · FORTALEZA/CE");
  EXPECT_EQ(EnderecoOrg(org("RUA A", "10", "", "", "CE")), "RUA A, 10");
  EXPECT_EQ(EnderecoOrg(org("", "", "", "FORTALEZA", "CE")), "FORTALEZA/CE");
}

// Names come from the cloud and descriptions from whoever typed them; the
// page opens in the window that holds the session.
TEST_F(RelatoriosTest, EveryBuiltInLayoutEscapesEveryText) {
  const std::string x = "<script>alert(1)</script>";
  org::Org o;
  // The same hostile text goes into each field that may reach a page, so a layout that starts to
  // print one more of these fields is covered without a new case.
  for (auto* f :
       {o.mutable_name(), o.mutable_cpfcnpj(), o.mutable_endendereco(), o.mutable_endnumero(),
        o.mutable_endbairro(), o.mutable_endcidade(), o.mutable_enduf(), o.mutable_endcep(),
        o.mutable_telefone(), o.mutable_email(), o.mutable_logolink()})
    *f = x;
  MovimentoCaixa m;
  for (auto* f :
       {m.mutable_descricao(), m.mutable_pessoa_nome(), m.mutable_plano_conta_nome(),
        m.mutable_centro_custo_nome(), m.mutable_caixa_nome(), m.mutable_user_name(),
        m.mutable_tipo_pagamento(), m.mutable_forma_pagamento_nome(), m.mutable_doc_number()})
    *f = x;
  // Makes it a customer receipt, the layout that prints the person's name; without the source that
  // field might not be drawn at all.
  m.set_source("receivable");
  m.set_valor(1);
  // One movement and several use different parts of the receipt, so both forms are drawn.
  MovimentoCaixa outro = m;
  auto recibo = RenderComprovante(o, {m}, absl::Now());
  auto varios = RenderComprovante(o, {m, outro}, absl::Now());
  // The voucher needs a shortage, hence the -1. The operator's name is changed afterwards and
  // written again, because the helper always stores the ordinary one.
  FechamentoCaixa c = Guarda("f1", 1, -1);
  c.set_usuariocaixanome(x);
  ASSERT_TRUE(svc_->server().generic().dao().Update(Ana(), c, {}).ok());
  ::fechamentocaixa::FechamentoCaixaValeDiferencaRequest v;
  v.set_id("f1");
  auto vale = ValeDiferenca(*svc_, ComLoja(Ana(), o), v);
  for (const auto* r : {&recibo, &varios}) {
    ASSERT_TRUE(r->ok()) << r->status();
    EXPECT_EQ((*r)->find("<script"), std::string::npos) << **r;
    // The escaped form must be present too. Looking only for the absence of "<script" would also
    // be satisfied by a layout that dropped the text.
    EXPECT_NE((*r)->find("&lt;script&gt;"), std::string::npos);
  }
  ASSERT_TRUE(vale.ok()) << vale.status();
  EXPECT_EQ(vale->response().data().find("<script"), std::string::npos) << vale->response().data();
  EXPECT_NE(vale->response().data().find("&lt;script&gt;"), std::string::npos);
}

TEST_F(RelatoriosTest, DesignerDataNeedsAPeriodAndComesOldestFirst) {
  // Posted in the order in which the report must list them, a credit and then a debit.
  const MovimentoCaixa primeiro = Mov("SUPRIMENTO", 10);
  const MovimentoCaixa segundo = Mov("SANGRIA", 5, "d");
  ::movimentocaixa::ReportMovimentoCaixaRequest r;
  r.set_tipo_relatorio("movimentoCaixaPorPlanoConta");
  auto sem = ReportMovimentos(*movs_, ComLoja(Ana()), r, absl::Now());
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sem.status().message(),
            "Informe o período (data inicial e final) para gerar o relatório.");
  // Only one end of the period is no period.
  auto* f = r.mutable_list_movimento_caixa_request()->mutable_filter();
  ::condition* de = f->add_conditions();
  de->set_field_name("createdAt");
  de->set_operator_(::GTE);
  de->set_value(
      absl::FormatTime(absl::RFC3339_sec, absl::Now() - absl::Hours(1), absl::UTCTimeZone()));
  // With a start and no end the period is still open, and an open period could read the whole
  // collection; the refusal is the same as with no period at all.
  EXPECT_EQ(ReportMovimentos(*movs_, ComLoja(Ana()), r, absl::Now()).status().code(),
            absl::StatusCode::kInvalidArgument);
  ::condition* ate = f->add_conditions();
  ate->set_field_name("createdAt");
  ate->set_operator_(::LTE);
  ate->set_value(
      absl::FormatTime(absl::RFC3339_sec, absl::Now() + absl::Hours(1), absl::UTCTimeZone()));
  auto out = ReportMovimentos(*movs_, ComLoja(Ana()), r, absl::Now());
  ASSERT_TRUE(out.ok()) << out.status();
  const auto j = nlohmann::json::parse(out->response().data());
  EXPECT_EQ(j["dadosRelatorio"]["titulo"],
            "Relatório de Movimento de Caixa Agrupado por Plano de Contas");
  EXPECT_EQ(j["dadosRelatorio"]["criterio"].get<std::string>().rfind("Data Movimento de ", 0), 0u);
  // The whole object is compared, so a field added to the shop's heading fails here. The e-mail
  // address set in Loja is deliberately not among the expected ones.
  EXPECT_EQ(j["org"], nlohmann::json::parse(R"({"name":"LOJA DO JOAO","cpfCnpj":"12345678000195",
      "endEndereco":"RUA A","endNumero":"10","endCidade":"FORTALEZA","endUf":"CE"})"));
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0]["id"], primeiro.id());
  EXPECT_EQ(j["data"][1]["id"], segundo.id());
  // Designer data keeps the sign of a debit, since the layouts add the amounts up; the printed
  // receipt is the one that drops it.
  EXPECT_EQ(j["data"][1]["valor"], -5);
  // Times carry the shop's offset and not UTC, so a layout that groups by day puts an evening sale
  // on the right date.
  EXPECT_NE(j["data"][0]["createdAt"].get<std::string>().find("-03:00"), std::string::npos);
  EXPECT_EQ(out->response().data().find("socio@"), std::string::npos);
  // This kind of report has no title of its own and gets the general one.
  EXPECT_EQ(TituloRelatorioMovimentos("fluxoCaixa"), "Relatório de Movimento de Caixa");
}

// Dates are the shop's: a period of May at the shop prints May, though its
// end is already 1 June in UTC, whether it comes as a timestamp or as a
// condition written in UTC.
TEST_F(RelatoriosTest, MovementCriteriaInTheirOrder) {
  ::movimentocaixa::ListMovimentoCaixaRequest r;
  // The second values are the shop's midnight and last second, three hours ahead in UTC. A text
  // made from the UTC date would end the period on 01/06/2024.
  r.mutable_created_at_gte()->set_seconds(1714532400);  // 2024-05-01 00:00 at the shop
  r.mutable_created_at_lte()->set_seconds(1717210799);  // 2024-05-31 23:59:59 at the shop
  r.set_caixa_nome("VENDAS");
  r.set_tipo_pagamento("PIX");
  // The order is fixed by the function, not by the request: register, end, start, kind of payment.
  // The end comes before the start here, while conditions, checked next, keep the order in which
  // the filter lists them.
  EXPECT_EQ(CriterioMovimentos(r),
            "Caixa VENDAS, Data Movimento até 31/05/2024, Data Movimento de 01/05/2024, Tipo de "
            "Pagamento PIX");
  ::movimentocaixa::ListMovimentoCaixaRequest por_condicao;
  for (auto [op, valor] :
       {std::pair(::GTE, "2024-05-01T03:00:00Z"), std::pair(::LTE, "2024-06-01T02:59:59Z")}) {
    ::condition* c = por_condicao.mutable_filter()->add_conditions();
    c->set_field_name("createdAt");
    c->set_operator_(op);
    c->set_value(valor);
  }
  EXPECT_EQ(CriterioMovimentos(por_condicao),
            "Data Movimento de 01/05/2024, Data Movimento até 31/05/2024");
  ::fechamentocaixa::ListFechamentoCaixaRequest fechamentos;
  *fechamentos.mutable_datahorainicialgte() = r.created_at_gte();
  *fechamentos.mutable_datahorafinallte() = r.created_at_lte();
  // The closings' text begins with the start of the period and ends in a comma and a space. The
  // comparison is exact, so a change to that ending shows here.
  EXPECT_EQ(CriterioFechamentos(fechamentos),
            "Data Movimento de 01/05/2024, Data Movimento até 31/05/2024, ");
  ::movimentocaixa::ListMovimentoCaixaRequest so_filtro;
  ::condition* c = so_filtro.mutable_filter()->add_conditions();
  c->set_field_name("situacao");
  c->set_label("Situação");
  c->set_value("ABERTO");
  // With nothing but a generic condition, the text opens with "Critérios:" and uses the
  // condition's label instead of its field name.
  EXPECT_EQ(CriterioMovimentos(so_filtro), "Critérios: Situação: ABERTO");
}

TEST_F(RelatoriosTest, ClosingReportRowsWithThePeriodsTotals) {
  // Four movements, one for each total of the row: opening float, order payment, withdrawal and
  // supply. They fall within the closing's period because Guarda centres it on the present.
  Mov("ABERTURA DE CAIXA", 100);
  Mov("VENDA 1", 50, "c", [](MovimentoCaixa& m) { m.set_source(kSourcePagamentoPedido); });
  Mov("SANGRIA", 30, "d");
  Mov("SUPRIMENTO", 20);
  Guarda("f1", 1, -0.5);
  ::fechamentocaixa::ReportFechamentoCaixaRequest r;
  auto sem = ReportFechamentos(*svc_, ComLoja(Ana()), r, absl::Now());
  EXPECT_EQ(sem.status().message(),
            "Informe o período (data inicial e final) para gerar o relatório.");
  // Naming the closings stands in for a period: with ids given, the same request that was refused
  // above is answered.
  r.mutable_listfechamentocaixarequest()->add_ids("f1");
  auto out = ReportFechamentos(*svc_, ComLoja(Ana()), r, absl::Now());
  ASSERT_TRUE(out.ok()) << out.status();
  const auto j = nlohmann::json::parse(out->response().data());
  ASSERT_EQ(j["data"].size(), 1u);
  const auto& row = j["data"][0];
  EXPECT_EQ(row["numero"], 1);
  EXPECT_EQ(row["createdAt"], "06/05/2024 12:00:00");
  EXPECT_EQ(row["fundoTroco"], 100);
  EXPECT_EQ(row["totalVendido"], 50);
  EXPECT_EQ(row["totalSangrias"], 30);
  EXPECT_EQ(row["totalSuprimentos"], 20);
  // Comes from the closing's stored cash line and is not worked out from the movements, which
  // would give 100 + 50 - 30 + 20 = 140. The report shows what was decided upon, even if the
  // movements say otherwise now.
  EXPECT_EQ(row["dinheiroEsperado"], 150);
  EXPECT_EQ(row["dinheiroInformado"], 149.5);
  // The sign of the difference is turned into a word, and the amount beside it is printed without
  // a sign: -0.5 becomes FALTA and 0.5.
  EXPECT_EQ(row["sobraFalta"], "FALTA");
  EXPECT_EQ(row["sobraFaltaValor"], 0.5);
  EXPECT_EQ(row["valores"][0]["tipoPagamento"], kDinheiro);
  EXPECT_EQ(j["dadosRelatorio"]["titulo"], "");

  ::fechamentocaixa::ReportFechamentoCaixaRequest nenhum;
  nenhum.mutable_listfechamentocaixarequest()->add_ids("naoexiste");
  auto vazio = ReportFechamentos(*svc_, ComLoja(Ana()), nenhum, absl::Now());
  // Ids that match nothing give an error, unlike a report with zero rows that could pass for a
  // quiet period.
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(vazio.status().message(), "Fechamentos não encontrados");
}

TEST_F(RelatoriosTest, ClosingFiguresAndLabels) {
  struct Caso {
    double diferenca;
    const char* rotulo;
    double valor;
  };
  // The difference is rounded to cents before it is judged: 0.004 becomes 0 and counts as
  // balanced, so the residue of floating-point sums does not accuse an operator of a surplus.
  for (const Caso& c : std::vector<Caso>{
           {0.5, "SOBRA", 0.5}, {-5, "FALTA", 5}, {0.004, "CONFERIDO", 0}, {0, "CONFERIDO", 0}}) {
    SCOPED_TRACE(c.diferenca);
    EXPECT_EQ(RotuloDiferenca(c.diferenca), std::make_pair(std::string(c.rotulo), c.valor));
  }
  auto mov = [](const char* d, double v, const char* tipo, const char* source = "") {
    MovimentoCaixa m;
    m.set_descricao(d);
    m.set_valor(v);
    m.set_tipo_pagamento(tipo);
    m.set_source(source);
    return m;
  };
  // The opening float takes cash alone, so the 50 opened in PIX stays out of the 100. Withdrawals
  // are turned positive. A movement may count twice: the supply marked as an order payment enters
  // both the supplies and the amount sold, which is 20 + 0.1 + 0.2.
  const TotaisDoPeriodo t = ResumeMovimentos(
      {mov("abertura", 100, "dinheiro"), mov("ABERTURA", 50, "PIX"),
       mov("SANGRIA X", -30, "DINHEIRO"), mov("SUPRIMENTO", 20, "DINHEIRO", "PAGAMENTO PEDIDO"),
       mov("VENDA", 0.1, "PIX", "PAGAMENTO PEDIDO"), mov("VENDA", 0.2, "PIX", "PAGAMENTO PEDIDO")});
  EXPECT_DOUBLE_EQ(t.fundo_troco, 100);
  EXPECT_DOUBLE_EQ(t.sangrias, 30);
  EXPECT_DOUBLE_EQ(t.suprimentos, 20);
  // Compared exactly, where the neighbours allow the usual tolerance: the total must already be
  // rounded, so that it prints as 20.3.
  EXPECT_EQ(t.vendido, 20.3);
  FechamentoCaixa sem_dinheiro;
  sem_dinheiro.add_valores()->set_tipopagamento("PIX");
  // A closing with no cash line gives zero expected and zero counted, so its row can be built
  // without a special case.
  EXPECT_EQ(DinheiroDaApuracao(sem_dinheiro), std::make_pair(0.0, 0.0));
  const auto row = FechamentoRow(sem_dinheiro, {}, absl::Now());
  EXPECT_EQ(row["sobraFalta"], "CONFERIDO");
  EXPECT_EQ(row["dataHoraInicial"], "");
  // A timestamp of zero is treated like a missing one and prints as empty text; otherwise an unset
  // date would appear as a day in 1970.
  google::protobuf::Timestamp epoca;
  EXPECT_EQ(FormataDataHora(&epoca), "");
  EXPECT_EQ(FormataDataHora(nullptr), "");
}

TEST_F(RelatoriosTest, ShortageVoucherInTheShopsTimeWithTheAmountInWords) {
  // The cents test both forms of the amount: the figures with the sign, and the words, which leave
  // it out.
  Guarda("falta", 1, -10.29);
  Guarda("sobra", 2, 0);
  ::fechamentocaixa::FechamentoCaixaValeDiferencaRequest r;
  r.set_id("falta");
  auto out = ValeDiferenca(*svc_, ComLoja(Ana()), r);
  ASSERT_TRUE(out.ok()) << out.status();
  const std::string& html = out->response().data();
  for (const char* t : {"ADIANTAMENTO SALARIO / VALE", "R$ -10,29", "dez reais e vinte e nove",
                        "06/05/2024 12:00:00", "LOJA DO JOAO", "CNPJ: 12.345.678/0001-95",
                        "DATA DO VALE", "AUTORIZO DESCONTO EM FOLHA"})
    EXPECT_NE(html.find(t), std::string::npos) << t << "\n" << html;
  EXPECT_EQ(html.find("socio@"), std::string::npos);
  r.set_id("sobra");
  auto sobra = ValeDiferenca(*svc_, ComLoja(Ana()), r);
  // A closing that balances has nothing to deduct, so the voucher is refused instead of being
  // printed with a zero amount to sign.
  EXPECT_EQ(sobra.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sobra.status().message(),
            "o vale só pode ser gerado quando há diferença negativa (falta) no caixa");
  r.clear_id();
  // The context here has no shop, which shows that the id is checked before anything that the
  // print needs.
  EXPECT_EQ(ValeDiferenca(*svc_, Ana(), r).status().message(), "ID do fechamento é obrigatório");
}

TEST_F(RelatoriosTest, GeneralSummaryOfThePeriod) {
  // Gives back a function that marks a movement as an order payment. It captures by value because
  // it is used after this call has returned; the pointers it keeps are to string literals, which
  // outlive it.
  auto venda = [](const char* doc, const char* tipo, const char* forma) {
    return [=](MovimentoCaixa& m) {
      m.set_source(kSourcePagamentoPedido);
      m.set_doc_number(doc);
      m.set_tipo_pagamento(tipo);
      m.set_forma_pagamento_nome(forma);
    };
  };
  Mov("ABERTURA", 100);
  // This sale and the next share the document D1: one order paid in two parts. With D2 the summary
  // has three movements but two sales, since it counts documents.
  Mov("VENDA", 30, "c", venda("D1", "CARTAO CREDITO", "Visa"));
  Mov("VENDA", 20, "c", venda("D1", "CARTAO CREDITO", "Visa"));
  Mov("VENDA", 15, "c", venda("D2", "DINHEIRO", "dinheiro"));
  Mov("PAGAMENTO:  Luz", 120, "d", [](MovimentoCaixa& m) { m.set_plano_conta_nome("ENERGIA"); });
  Mov("SANGRIA", 40, "d");
  Mov("SUPRIMENTO", 5, "c", nullptr, "CENTRAL");  // another register: left out
  Guarda("f1", 1, -5);
  // A rejected closing is kept out of the operators' list and of the total difference, so one
  // operator and -5 remain.
  Guarda("f2", 2, 0, kFechamentoRejeitado);

  ::fechamentocaixa::ResumoGeralRequest r;
  *r.mutable_data_hora_inicial() = Em(absl::Now() - absl::Hours(1));
  *r.mutable_data_hora_final() = Em(absl::Now() + absl::Hours(1));
  auto s = ResumoGeral(*svc_, Ana(), r);
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_DOUBLE_EQ(s->troco_abertura(), 100);
  // Sales are 30 + 20 + 15 = 65. With the opening of 100 the entries make 165; the payment of 120
  // and the withdrawal of 40 make 160 going out, which leaves a balance of 5.
  EXPECT_DOUBLE_EQ(s->vendas(), 65);
  EXPECT_EQ(s->quantidade_vendas(), 2);
  EXPECT_DOUBLE_EQ(s->suprimentos(), 0);
  EXPECT_DOUBLE_EQ(s->pagamentos(), 120);
  EXPECT_DOUBLE_EQ(s->sangrias(), 40);
  EXPECT_DOUBLE_EQ(s->total_entradas(), 165);
  EXPECT_DOUBLE_EQ(s->total_saidas(), 160);
  EXPECT_DOUBLE_EQ(s->saldo(), 5);
  ASSERT_EQ(s->formas_pagamento_size(), 2);
  // Grouped by kind and form, with the larger total first here: 50 by card in two movements, then
  // 15 in cash. The form "dinheiro" only repeats the kind, so it is not shown.
  EXPECT_EQ(s->formas_pagamento(0).modalidade(), "CARTAO CREDITO · Visa");
  EXPECT_EQ(s->formas_pagamento(0).quantidade(), 2);
  EXPECT_DOUBLE_EQ(s->formas_pagamento(0).valor(), 50);
  EXPECT_EQ(s->formas_pagamento(1).modalidade(), "DINHEIRO");
  ASSERT_EQ(s->pagamentos_lista_size(), 1);
  // The prefix "PAGAMENTO:" and the spaces after it are cut, because the section's title already
  // says what the list is.
  EXPECT_EQ(s->pagamentos_lista(0).descricao(), "LUZ");
  EXPECT_EQ(s->pagamentos_lista(0).categoria(), "ENERGIA");
  EXPECT_DOUBLE_EQ(s->pagamentos_lista(0).valor(), 120);
  ASSERT_EQ(s->operadores_size(), 1);
  EXPECT_EQ(s->operadores(0).fechamento_id(), "f1");
  EXPECT_DOUBLE_EQ(s->diferenca(), -5);
  // The text is what goes out in the notice, so its fragments are checked with their headings: the
  // withdrawals' heading must be directly followed by its line, and the number in brackets is a
  // count.
  const std::string texto = TextoResumoGeral(*s);
  for (const char* t : {"Vendas (2): R$ 65,00", "CARTAO CREDITO · Visa: R$ 50,00",
                        "SANGRIAS\nDINHEIRO (1): R$ 40,00", "PAGAMENTOS\nLUZ: R$ 120,00",
                        "Ana (nº 1): FALTA R$ 5,00", "Diferença dos fechamentos: FALTA R$ 5,00"})
    EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;

  ::fechamentocaixa::FormasFechamentoRequest fr;
  fr.set_id("f1");
  // The same grouping for one closing, over its own period, which holds the same sales. The single
  // withdrawal group of 40 shows that the payment of 120, though also a cash debit, is not taken
  // for a withdrawal.
  auto formas = FormasFechamento(*svc_, Ana(), fr);
  ASSERT_TRUE(formas.ok()) << formas.status();
  ASSERT_EQ(formas->formas_pagamento_size(), 2);
  EXPECT_EQ(formas->formas_pagamento(0).modalidade(), "CARTAO CREDITO · Visa");
  ASSERT_EQ(formas->sangrias_por_modalidade_size(), 1);
  EXPECT_DOUBLE_EQ(formas->sangrias_por_modalidade(0).valor(), 40);
  fr.clear_id();
  EXPECT_EQ(FormasFechamento(*svc_, Ana(), fr).status().message(),
            "ID do fechamento é obrigatório");
}

TEST_F(RelatoriosTest, GeneralSummaryNeedsAPeriodInOrder) {
  // Both instants are taken once, so the case with equal ends really compares the same second
  // twice.
  const auto agora = Em(absl::Now());
  const auto antes = Em(absl::Now() - absl::Hours(1));
  struct Caso {
    const char* nome;
    const google::protobuf::Timestamp *inicio, *fim;
    const char* erro;
  };
  // A start equal to the end is a valid period of one second, since both ends are included; just
  // an end before the start is refused. An empty text in the last column stands for success.
  const std::vector<Caso> casos = {
      {"sem início", nullptr, &agora, "Informe o início e o fim do período"},
      {"sem fim", &agora, nullptr, "Informe o início e o fim do período"},
      {"fim antes do início", &agora, &antes, "O fim do período não pode ser antes do início"},
      {"um instante", &agora, &agora, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::fechamentocaixa::ResumoGeralRequest r;
    // The field is touched only when there is a value. Calling the mutable accessor alone would
    // already mark the timestamp as present, and the missing case would become a date of zero.
    if (c.inicio) *r.mutable_data_hora_inicial() = *c.inicio;
    if (c.fim) *r.mutable_data_hora_final() = *c.fim;
    auto s = ResumoGeral(*svc_, Ana(), r);
    if (*c.erro) {
      EXPECT_EQ(s.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(s.status().message(), c.erro);
    } else {
      EXPECT_TRUE(s.ok()) << s.status();
    }
  }
  // An empty period still has every fixed line.
  ::fechamentocaixa::ResumoGeralResponse vazio = ResumeGeral({}, {});
  *vazio.mutable_data_hora_inicial() = antes;
  *vazio.mutable_data_hora_final() = agora;
  // Summing up nothing needs no store, and the period is filled in by hand because the text prints
  // it. The fixed lines stay with zeros, so a reader can tell "no sales" from "sales not
  // reported".
  const std::string texto = TextoResumoGeral(vazio);
  EXPECT_EQ(texto.rfind("Período: ", 0), 0u);
  for (const char* t : {"\n\nENTRADAS\nTroco de abertura: R$ 0,00\nVendas (0): R$ 0,00\n",
                        "Total das entradas: R$ 0,00\n\nSAÍDAS\n"})
    EXPECT_NE(texto.find(t), std::string::npos) << texto;
  EXPECT_TRUE(absl::EndsWith(texto, "Diferença dos fechamentos: CONFERIDO R$ 0,00")) << texto;
}

TEST_F(RelatoriosTest, YearMonthGroupingSingleRecordAndBasicListing) {
  // Builds the least a movement needs to be grouped: a moment, an amount and a kind.
  auto mov = [](int64_t segundos, double valor, const char* tipo) {
    MovimentoCaixa m;
    m.mutable_created_at()->set_seconds(segundos);
    m.set_valor(valor);
    m.set_tipo_pagamento(tipo);
    return m;
  };
  // 2024-01-31 23:30 in Fortaleza (February in UTC) counts in the shop's
  // January; 2023 comes after 2024 because its first movement does.
  const std::vector<MovimentoCaixa> movs = {
      mov(1706754600, 10, "PIX"), mov(1707000000, 0.1, "DINHEIRO"),
      mov(1707000001, 0.2, "DINHEIRO"), mov(1690000000, 5, "PIX"), MovimentoCaixa()};
  auto texto = ReportPorAnoMes(ComLoja(Ana()), movs, "Caixa VENDAS");
  ASSERT_TRUE(texto.ok()) << texto.status();
  const auto j = nlohmann::json::parse(*texto);
  EXPECT_EQ(j["relatorio"]["filtro"], "Caixa VENDAS");
  EXPECT_EQ(j["Org"]["name"], "LOJA DO JOAO");
  EXPECT_FALSE(j["Org"].contains("users"));
  // Five movements went in and two years come out. The last one has no date and therefore opens no
  // group of its own.
  ASSERT_EQ(j["anoMes"].size(), 2u);
  const auto& y = j["anoMes"][0];
  EXPECT_EQ(y["ano"], 2024);
  // Years and kinds are rounded differently: the year's total is the plain floating-point sum,
  // while the total of a kind is rounded to cents after adding, which turns 0.1 + 0.2 into exactly
  // 0.3.
  EXPECT_DOUBLE_EQ(y["total"].get<double>(), 10 + 0.1 + 0.2);  // never rounded
  ASSERT_EQ(y["meses"].size(), 2u);
  EXPECT_EQ(y["meses"][0]["mes"], 1);
  EXPECT_EQ(y["meses"][0]["mesDescricao"], "jan");
  EXPECT_EQ(y["meses"][0]["registros"].size(), 1u);
  EXPECT_EQ(y["meses"][1]["mes"], 2);
  EXPECT_EQ(y["meses"][1]["mesDescricao"], "fev");
  EXPECT_EQ(y["meses"][1]["registros"].size(), 2u);
  // A kind's total carries the number of its month inside a month, and 0 when it belongs to the
  // whole year, as checked below. The kinds come in the order of their first movement, so PIX
  // stands before DINHEIRO.
  EXPECT_EQ(y["meses"][1]["tiposPagamento"][0]["mes"], 2);
  EXPECT_EQ(y["tiposPagamento"][1]["nome"], "DINHEIRO");
  EXPECT_EQ(y["tiposPagamento"][1]["total"], 0.3);  // rounded once summed
  EXPECT_EQ(y["tiposPagamento"][1]["mes"], 0);
  EXPECT_EQ(j["anoMes"][1]["ano"], 2023);

  const MovimentoCaixa sangria = Mov("SANGRIA", 30, "d");
  auto um = ReportRegistro(*movs_, ComLoja(Ana()), sangria.id());
  ASSERT_TRUE(um.ok()) << um.status();
  // The withdrawal is stored as -30, and the single-record report shows it as 30, without the
  // sign.
  EXPECT_EQ(nlohmann::json::parse(*um)["Data"]["valor"], 30);
  EXPECT_EQ(ReportRegistro(*movs_, Ana(), "").status().message(), "ID não foi informado");

  // The basic listing takes its request by pointer, so null is an input it answers with an error.
  EXPECT_EQ(ReportBasico(*movs_, Ana(), nullptr, absl::Now()).status().message(),
            "Request não pode ser nulo");
  ::movimentocaixa::ListMovimentoCaixaRequest r;
  EXPECT_EQ(ReportBasico(*movs_, Ana(), &r, absl::Now()).status().message(),
            "O caixa precisa ser informado");
  Mov("SUPRIMENTO", 50);
  ::condition* c = r.mutable_filter()->add_conditions();
  // The register is given as a filter condition and not in the request's own field; either way of
  // naming it has to satisfy the check that refused the empty request above.
  c->set_field_name("caixa");
  c->set_value(kCaixaVendas);
  auto basico = ReportBasico(*movs_, ComLoja(Ana()), &r, absl::Now());
  ASSERT_TRUE(basico.ok()) << basico.status();
  const auto b = nlohmann::json::parse(basico->data());
  // No period was given, so the heading falls back to the current day, worked out in the shop's
  // zone. Near midnight the UTC date would be another one.
  const std::string hoje = absl::FormatTime("%d/%m/%Y", absl::Now(), timezone::BusinessZone());
  EXPECT_TRUE(absl::EndsWith(b["relatorio"]["filtro"].get<std::string>(),
                             "Relatório com dados do dia " + hoje))
      << b["relatorio"]["filtro"];
  EXPECT_EQ(b["empresa"]["razao_social"], "LOJA DO JOAO");
  ASSERT_EQ(b["registros"].size(), 2u);
  const auto& ultimo = b["registros"][1];
  EXPECT_EQ(b["registros"][0]["saldo_atual"], 0);
  // The withdrawal of 30 and the supply of 50 leave 50 - 30 = 20. The current balance appears on
  // the last row, while the first one shows 0.
  EXPECT_EQ(ultimo["saldo_atual"], 20);  // the latest cash movement's balance
  EXPECT_TRUE(ultimo.contains("usuario_caixa__first_name"));

  // A row of the shop's evening is dated on the shop's day, as its period is.
  auto tarde = Mov("VENDA DA NOITE", 7);
  // 23:30 at the shop is already 02:30 of 1 February in UTC. The date is set by writing the stored
  // record directly, since the movement was posted just now.
  tarde.mutable_created_at()->set_seconds(1706754600);  // 31/01/2024 23:30 in Fortaleza
  auto guardadas = dao::sqlitejson::NewSQLDataBase(db_, kColecaoMovimentoCaixa,
                                                   MovimentoCaixa::default_instance());
  ASSERT_TRUE(guardadas->Update(Ana(), tarde, {}).ok());
  ::movimentocaixa::ListMovimentoCaixaRequest noite = r;
  // The whole of 31 January at the shop, written in UTC: it runs from 03:00 on that day to
  // 02:59:59 on the next.
  for (const auto& [op, valor] :
       {std::pair(::GTE, "2024-01-31T03:00:00Z"), std::pair(::LTE, "2024-02-01T02:59:59Z")}) {
    ::condition* d = noite.mutable_filter()->add_conditions();
    d->set_field_name("createdAt");
    d->set_operator_(op);
    d->set_value(valor);
  }
  auto daNoite = ReportBasico(*movs_, ComLoja(Ana()), &noite, absl::Now());
  ASSERT_TRUE(daNoite.ok()) << daNoite.status();
  const auto n = nlohmann::json::parse(daNoite->data());
  EXPECT_TRUE(absl::EndsWith(n["relatorio"]["filtro"].get<std::string>(),
                             "Relatório com dados do dia 31/01/2024"))
      << n["relatorio"]["filtro"];
  ASSERT_EQ(n["registros"].size(), 1u) << n.dump();
  // The heading, the day column and the full time must agree on 31 January. A conversion missed in
  // one of them would put the row outside the day that its own report names.
  EXPECT_EQ(n["registros"][0]["data_referencia"], "31/01/2024");
  EXPECT_EQ(n["registros"][0]["data_hora_movimento"], "31/01/2024 23:30:00");
}

// The filters the layouts offer are what the period check reads: their
// date fields must be the ones a report's period is asked on.
TEST_F(RelatoriosTest, ReportFiltersOfBothModules) {
  // Flattens each condition into one line of text: field, label, type, operator, value, lookup
  // address, the choices offered and whether it is pinned. A mismatch then prints as readable
  // text, and a change of order fails as well.
  auto linhas = [](const ::Filter& f) {
    std::vector<std::string> out;
    for (const auto& c : f.conditions()) {
      std::string valores;
      for (const auto& v : c.values()) absl::StrAppend(&valores, v.value(), "=", v.label(), ";");
      out.push_back(absl::StrCat(c.field_name(), "|", c.label(), "|",
                                 ::FieldType_Name(c.field_type()), "|",
                                 ::Operator_Name(c.operator_()), "|", c.value(), "|",
                                 c.lookup_url(), "|", valores, c.pin() ? "|pin" : ""));
    }
    return out;
  };
  EXPECT_EQ(linhas(FiltroRelatorioMovimentos()),
            (std::vector<std::string>{
                "createdAt|Período|DATE|BETWEEN|today|||pin",
                "competence|Competência|DATE|BETWEEN|||",
                "caixa|Caixa|LOOKUP|EQUALS||financeiro/caixa/caixa/Caixa|",
                "planoContaId|Plano de contas|LOOKUP|IN||financeiro/PlanoConta/PlanoConta|",
                "centroCustoId|Centro de custo|LOOKUP|IN||financeiro/CentroCusto/CentroCusto|",
                "userId|Usuário|LOOKUP|IN||auth/User|",
                "pessoaId|Pessoa|LOOKUP|IN||person/Person|",
                "formaPagamentoId|Forma de Pagamento|LOOKUP|IN||"
                "vendas/formapagamento/FormaPagamento|",
                "tipoPagamento|Tipo de Pagamento|STRING|IN|||",
                "operacao|Operação|STRING|IN|||c=Crédito;d=Débito;",
                "valor|Valor|FLOAT|BETWEEN|||",
                "descricao|Descrição|STRING|CONTAINS|||",
                "docNumber|Nº do documento|STRING|EQUALS|||",
            }));
  EXPECT_EQ(linhas(FiltroRelatorioFechamentos()),
            (std::vector<std::string>{
                "createdAt|Data do fechamento|DATE|BETWEEN|currentmonth|||pin",
                "situacao|Situação|STRING|IN|||PENDENTE=Pendente;ACEITO=Aceito;REJEITADO="
                "Rejeitado;|pin",
                "usuarioCaixaId|Operador do caixa|LOOKUP|EQUALS||auth/User|",
                "caixaId|Caixa|LOOKUP|EQUALS||financeiro/caixa/caixa/Caixa|",
                "numero|Número|INT|BETWEEN|||",
                "dataHoraInicial|Início do período|DATE|BETWEEN|||",
                "dataHoraFinal|Fim do período|DATE|BETWEEN|||",
                "diferenca|Diferença|FLOAT|BETWEEN|||",
                "aprovadorId|Aprovado por|LOOKUP|EQUALS||auth/User|",
                "dataHoraAprovacao|Data da aprovação|DATE|BETWEEN|||",
                "deviceId|Caixa instalado (PDV)|LOOKUP|EQUALS||vendas/pdvterminal/Terminal|",
                "obs|Observação|STRING|CONTAINS|||",
                "motivoRejeicao|Motivo da rejeição|STRING|CONTAINS|||",
            }));
  // A closed range on a closing's period end passes the closing report's check.
  ::Filter f;
  for (auto [op, v] : {std::pair{::GTE, "2024-05-01"}, std::pair{::LTE, "2024-05-31"}}) {
    ::condition* c = f.add_conditions();
    c->set_field_name("dataHoraFinal");
    c->set_operator_(op);
    c->set_value(v);
  }
  // The same two conditions against two filters. The closings' filter offers dataHoraFinal as a
  // date, so the range counts as a period; the movements' filter has no such field, so for it no
  // period was given.
  EXPECT_TRUE(report::ValidaPeriodo({}, f, FiltroRelatorioFechamentos(), {}).ok());
  EXPECT_FALSE(report::ValidaPeriodo({}, f, FiltroRelatorioMovimentos(), {}).ok());
}

// Stands in for the layout service and keeps what it is asked to store, grouped by module.
class LayoutsGravados : public report::ServicoDeLayouts {
 public:
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    // A new group opens when the module differs from the last one. A module that came back after
    // another would therefore open a second group, so the test sees the order of registration and
    // not just its content.
    if (gravados.empty() || gravados.back().first != req.report().modulo())
      gravados.push_back({req.report().modulo(), {}});
    gravados.back().second.push_back(req.report());
    return ::report::CreateReportResponse();
  }
  std::vector<std::pair<std::string, std::vector<::report::Report>>> gravados;
};

TEST_F(RelatoriosTest, BuiltInLayoutsRegisteredByModuleWithStableIds) {
  struct Caso {
    std::vector<GrupoDeLayouts> grupos;
    std::vector<std::pair<std::string, std::vector<std::string>>> esperado;
    std::string url, chave;
    ::Filter filtro;
  };
  // Each case states modules and names in the order of registration, and the request field that
  // carries the filter, which differs between movements and closings.
  const std::vector<Caso> casos = {
      {LayoutsDeMovimentos(),
       {{"mov_caixa_relatorio",
         {"movimentoCaixaBasicoPorUsuario", "fluxoCaixa", "movimentoCaixaPorPlanoConta",
          "movimentoCaixaPorCentroCusto", "movimentoCaixaPorFormaPagamento"}},
        {"mov_caixa_impressao", {"movimentoCaixaBobina"}},
        {"mov_caixa_comprovante", {"movimentoCaixaComprovante"}},
        {"mov_caixa_dashboard", {"movimentoCaixa", "movimentoCaixaPorPessoa"}}},
       "/api/movimento-caixa/report",
       "listMovimentoCaixaRequest",
       FiltroRelatorioMovimentos()},
      {LayoutsDeFechamentos(),
       {{"fechamento_caixa_impressao", {"FechamentoCaixa", "fechamentoCaixaBobina"}},
        {"fechamento_caixa_vale", {"FechamentoCaixaVale"}}},
       "/api/fechamento-caixa/report",
       "listFechamentoCaixaRequest",
       FiltroRelatorioFechamentos()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    LayoutsGravados servico;
    AddReports(&servico, c.grupos);
    ASSERT_EQ(servico.gravados.size(), c.esperado.size());
    for (size_t g = 0; g < c.esperado.size(); ++g) {
      EXPECT_EQ(servico.gravados[g].first, c.esperado[g].first);
      std::vector<std::string> nomes;
      for (const auto& r : servico.gravados[g].second) {
        nomes.push_back(r.nome());
        // The id is derived from the module and the name, so registering again at the next start
        // reaches the same record instead of adding a copy. Renaming a layout or moving it to
        // another module gives it another id.
        EXPECT_EQ(r.id(), str::UuidFrom(c.esperado[g].first + "/" + r.nome()));
        EXPECT_TRUE(r.padraosistema());
        EXPECT_EQ(r.datasource().url(), c.url);
        EXPECT_EQ(r.datasource().name(), "orvantel");
        EXPECT_EQ(r.datasource().rest_config().method(), ::datasource::HTTP_METHOD_POST);
        // The text "${filter}" goes out literally as a placeholder. The filter is nested under the
        // list request's name, because that is where the report's request expects it.
        EXPECT_EQ(r.datasource().rest_config().body(),
                  "{\"" + c.chave + "\":{\"filter\":${filter}}}");
        EXPECT_EQ(r.datasource().rest_config().response_field(), "response.data");
        // Compared as serialised bytes, a short way to say that the layout offers exactly the
        // filter that the period check reads.
        EXPECT_EQ(r.filter().SerializeAsString(), c.filtro.SerializeAsString());
        // Two of the layouts are HTML, and these are the ones that have to escape their values
        // themselves, which is why their templates must contain escapeHtml.
        const bool html =
            r.nome() == "movimentoCaixaComprovante" || r.nome() == "FechamentoCaixaVale";
        EXPECT_EQ(r.framework(),
                  html ? ::report::FRAMEWORK_TYPE_HTML : ::report::FRAMEWORK_TYPE_STIMULSOFT)
            << r.nome();
        if (html) {
          EXPECT_NE(r.template_().find("escapeHtml"), std::string::npos);
        }
      }
      EXPECT_EQ(nomes, c.esperado[g].second);
    }
  }
  LayoutsGravados servico;
  AddReports(&servico, LayoutsDeMovimentos());
  const auto& painel = servico.gravados[3].second[1];
  EXPECT_EQ(painel.tipo(), ::report::DASHBOARD);
  EXPECT_TRUE(painel.autofilter());
  EXPECT_EQ(painel.priority(), 2);
  EXPECT_EQ(painel.categoria(), "Financeiro");
  // Pinned as a literal on purpose. The loop above works the expected id out of the names, so it
  // would follow a rename or a change in the derivation without complaint; this line would not.
  EXPECT_EQ(servico.gravados[0].second[1].id(), "1b1eac04-6de3-5a28-8c9a-bcb923eb3d62");
  EXPECT_EQ(servico.gravados[0].second[1].tipo(), ::report::REPORT);
  EXPECT_TRUE(servico.gravados[0].second[1].analytic());
  EXPECT_FALSE(servico.gravados[1].second[0].analytic());
}

// The designer layouts and their dictionaries: every record carries its
// layout, and every column a layout prints is one its dictionary declares,
// from a source whose path reads the report's data: a misspelt name would
// print empty without a word.
TEST_F(RelatoriosTest, DesignerLayoutsReadOnlyWhatTheirDataHas) {
  std::vector<::report::Report> designer;
  for (const auto& grupos : {LayoutsDeMovimentos(), LayoutsDeFechamentos()})
    for (const auto& g : grupos)
      for (const auto& r : g.layouts)
        if (r.framework() == ::report::FRAMEWORK_TYPE_STIMULSOFT) designer.push_back(r);
  ASSERT_FALSE(designer.empty());
  // Finds references of the form source.column in any text of a layout, where the source's name
  // starts with "root". These are the names that the designer resolves when it prints.
  const std::regex referencia(R"((root[A-Za-z_]*)\.([A-Za-z]+))");
  for (const auto& r : designer) {
    SCOPED_TRACE(r.nome());
    // Parses without exceptions, so a damaged template fails with the layout's name in the trace
    // and does not abort the test.
    const auto j = nlohmann::json::parse(r.template_(), nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j.value("ReportName", ""), r.nome());
    // The ordered parser keeps the keys in file order, so writing the text out again must
    // reproduce it byte for byte. That keeps the files' differences small when someone edits a
    // layout.
    EXPECT_EQ(r.template_(), nlohmann::ordered_json::parse(r.template_()).dump(2) + "\n")
        << "pretty-printed with two spaces";
    // Declared columns by source name, filled completely before any reference is looked at,
    // because a page may use the sources in any order.
    std::map<std::string, std::set<std::string>> colunas;
    for (const auto& [k, fonte] : j["Dictionary"]["DataSources"].items()) {
      const std::string caminho = fonte["NameInSource"];
      EXPECT_EQ(caminho.rfind("root", 0), 0u) << caminho;
      for (const auto& [n, col] : fonte["Columns"].items())
        colunas[fonte["Name"]].insert(col["Name"].get<std::string>());
    }
    // Walks objects and arrays to any depth. It is a std::function and not a plain lambda because
    // it calls itself, and it captures by reference, so it must not outlive this turn of the loop.
    std::function<void(const nlohmann::json&)> visita = [&](const nlohmann::json& n) {
      if (n.is_object()) {
        if (n.contains("DataSourceName")) {
          EXPECT_TRUE(colunas.count(n["DataSourceName"]));
        }
        for (const auto& [k, v] : n.items()) {
          if (v.is_string()) {
            const std::string t = v;
            for (std::sregex_iterator it(t.begin(), t.end(), referencia), fim; it != fim; ++it) {
              const std::string fonte = (*it)[1], coluna = (*it)[2];
              // Stops this visit before the next line, where indexing with an unknown source would
              // quietly create an empty set of columns.
              ASSERT_TRUE(colunas.count(fonte)) << fonte << " em " << t;
              EXPECT_TRUE(colunas[fonte].count(coluna)) << fonte << "." << coluna;
            }
          }
          visita(v);
        }
      } else if (n.is_array()) {
        for (const auto& v : n) visita(v);
      }
    };
    visita(j["Pages"]);
    // Calculated columns hold expressions with references of their own, which the pages do not
    // show. They are visited last, when the columns of all sources are known.
    for (const auto& [k, fonte] : j["Dictionary"]["DataSources"].items())
      for (const auto& [n, col] : fonte["Columns"].items())
        if (col.contains("Expression")) visita(col);
  }
}

// The print renderer's tests (frontend/print) draw the designer layouts over
// the report data in its testdata folder: that data must be what the reports
// answer for these records, so a change to either shows here.
TEST_F(RelatoriosTest, PrintRendererSamplesAreWhatTheReportsAnswer) {
  // Everything here is fixed: zone, dates, ids and the moment of the report. The answer has to
  // equal a stored sample, so one value taken from the clock would break it on the next run.
  const absl::TimeZone loja = absl::FixedTimeZone(-3 * 3600);
  auto em = [&](int mes, int dia, int hora, int minuto) {
    return Em(absl::FromCivil(absl::CivilSecond(2026, mes, dia, hora, minuto, 0), loja));
  };
  struct Movimento {
    const char *id, *caixa, *usuario, *descricao, *op;
    double valor, saldo;
    const char *tipo, *forma, *plano, *centro, *pessoa, *source;
    int mes, dia, hora, minuto;
  };
  // Amounts carry their sign and balances are given as they stand, because the records go straight
  // into the store. In VENDAS the balance follows the cash alone: 100, still 100 after a PIX sale,
  // 60 after a withdrawal of 40, 80 after a supply of 20, and still 80 after a card sale.
  const std::vector<Movimento> movimentos = {
      {"m01", "VENDAS", "ANA", "ABERTURA DE CAIXA", "c", 100, 100, "DINHEIRO", "", "", "", "", "",
       2, 27, 8, 0},
      {"m02", "VENDAS", "ANA", "PEDIDO Nº7", "c", 59.9, 100, "PIX", "Pix Loja", "VENDAS A VISTA",
       "", "MARIA <B>SOUZA</B>", kSourcePagamentoPedido, 2, 27, 10, 30},
      {"m03", "VENDAS", "BIA", "SANGRIA PARA O BANCO", "d", -40, 60, "DINHEIRO", "",
       "TRANSFERENCIAS", "LOJA", "JOAO", "", 3, 2, 9, 15},
      {"m04", "VENDAS", "BIA", "SUPRIMENTO", "c", 20, 80, "DINHEIRO", "", "", "", "", "", 3, 2, 11,
       0},
      {"m05", "CENTRAL", "ANA", "PAGAMENTO: LUZ DE MARCO", "d", -150.25, 0, "DINHEIRO", "",
       "ENERGIA", "ADMINISTRATIVO", "COMPANHIA DE LUZ", "payable", 3, 2, 15, 45},
      {"m06", "VENDAS", "ANA", "PEDIDO Nº8", "c", 1234.5, 80, "CARTAO CREDITO", "Visa",
       "VENDAS A VISTA", "LOJA", "", kSourcePagamentoPedido, 3, 3, 10, 0},
      {"m07", "CENTRAL", "BIA", "RECEBIMENTO DA CONTA 12", "c", 300, 0, "PIX", "Pix Loja",
       "VENDAS A PRAZO", "", "MARIA <B>SOUZA</B>", "receivable", 3, 3, 18, 20},
  };
  for (const auto& v : movimentos) {
    MovimentoCaixa m;
    m.set_id(v.id);
    m.set_caixa(v.caixa);
    m.set_caixa_nome(v.caixa);
    // Compared through a std::string because both sides are character pointers; comparing those
    // would test addresses and not text.
    m.set_user_id(v.usuario == std::string("ANA") ? "u1" : "u2");
    m.set_user_name(v.usuario);
    m.set_descricao(v.descricao);
    m.set_operacao(v.op);
    m.set_valor(v.valor);
    m.set_saldo(v.saldo);
    m.set_tipo_pagamento(v.tipo);
    m.set_forma_pagamento_nome(v.forma);
    m.set_plano_conta_nome(v.plano);
    m.set_centro_custo_nome(v.centro);
    m.set_pessoa_nome(v.pessoa);
    m.set_source(v.source);
    *m.mutable_created_at() = em(v.mes, v.dia, v.hora, v.minuto);
    // A normal Create would stamp its own values on the record; written directly, the id, the date
    // and the balance of the table survive.
    ASSERT_TRUE(movs_->server().generic().dao().Create(Ana(), m).ok());
  }
  auto fechamento = [&](const char* id, int32_t numero, const char* usuario_id, const char* usuario,
                        int dia, int de, int ate) {
    // The month follows from the day: 27 is in February and other days are in March. The closing
    // is dated five minutes after its period ends.
    FechamentoCaixa c;
    c.set_id(id);
    c.set_numero(numero);
    c.set_situacao(kFechamentoPendente);
    c.set_caixaid(kCaixaVendas);
    c.set_caixanome(kCaixaVendas);
    c.set_usuariocaixaid(usuario_id);
    c.set_usuariocaixanome(usuario);
    *c.mutable_createdat() = em(dia == 27 ? 2 : 3, dia, ate, 5);
    *c.mutable_datahorainicial() = em(dia == 27 ? 2 : 3, dia, de, 0);
    *c.mutable_datahorafinal() = em(dia == 27 ? 2 : 3, dia, ate, 0);
    return c;
  };
  auto linha = [](FechamentoCaixa& c, const char* tipo, double informado, double entrada,
                  double saida) {
    auto* l = c.add_valores();
    l->set_tipopagamento(tipo);
    l->set_valorinformado(informado);
    l->set_entrada(entrada);
    l->set_saida(saida);
    // The helper takes outflows with their minus sign, so the tally is a sum: 120 + (-40) = 80.
    // With 80.5 counted the line shows a surplus of 0.5. The closing's total grows with each line
    // added, so it cannot disagree with them.
    l->set_valorapurado(entrada + saida);
    l->set_diferenca(informado - entrada - saida);
    c.set_diferenca(c.diferenca() + l->diferenca());
  };
  FechamentoCaixa ana = fechamento("f1", 1, "u1", "ANA", 27, 7, 12);
  linha(ana, "DINHEIRO", 99.5, 100, 0);
  linha(ana, "PIX", 59.9, 59.9, 0);
  FechamentoCaixa bia = fechamento("f2", 2, "u2", "BIA", 2, 8, 12);
  linha(bia, "DINHEIRO", 80.5, 120, -40);
  for (const auto& c : {ana, bia})
    ASSERT_TRUE(svc_->server().generic().dao().Create(Ana(), c).ok());

  const absl::Time agora = absl::FromCivil(absl::CivilSecond(2026, 3, 3, 19, 0, 0), loja);
  ::movimentocaixa::ReportMovimentoCaixaRequest rm;
  rm.set_tipo_relatorio("movimentoCaixaPorPlanoConta");
  *rm.mutable_list_movimento_caixa_request()->mutable_created_at_gte() = em(2, 1, 0, 0);
  *rm.mutable_list_movimento_caixa_request()->mutable_created_at_lte() = em(3, 31, 20, 59);
  auto dados_movimentos = ReportMovimentos(*movs_, ComLoja(Ana()), rm, agora);
  ASSERT_TRUE(dados_movimentos.ok()) << dados_movimentos.status();
  ::fechamentocaixa::ReportFechamentoCaixaRequest rf;
  rf.mutable_listfechamentocaixarequest()->add_ids("f1");
  rf.mutable_listfechamentocaixarequest()->add_ids("f2");
  auto dados_fechamentos = ReportFechamentos(*svc_, ComLoja(Ana()), rf, agora);
  ASSERT_TRUE(dados_fechamentos.ok()) << dados_fechamentos.status();

  const std::vector<std::pair<std::string, std::string>> amostras = {
      {"caixa_movimentos.json", dados_movimentos->response().data()},
      {"caixa_fechamentos.json", dados_fechamentos->response().data()},
  };
  for (const auto& [arquivo, resposta] : amostras) {
    SCOPED_TRACE(arquivo);
    auto amostra = file::ReadFile(dv::testing::SourceDir() + "/frontend/print/testdata/" + arquivo);
    ASSERT_TRUE(amostra.ok()) << amostra.status();
    const auto j = nlohmann::json::parse(resposta);
    // Compares the parsed content, so spacing and line breaks in the sample do not matter.
    if (nlohmann::json::parse(*amostra) != j) {
      // When they differ, the current answer is written to the temporary directory. If the change
      // was intended, that file can be compared with the sample and take its place.
      const std::string atual = ::testing::TempDir() + arquivo;
      std::ofstream(atual) << j.dump(2) << "\n";
      ADD_FAILURE() << "the report answers otherwise now; its answer is in " << atual;
    }
  }
}

// ---- the cloud's share -------------------------------------------------------

// The people registry as a test sets it: one answer, every request kept.
class PessoasDoTeste : public PessoasClient {
 public:
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    // Kept before answering, so a test can check what was asked, and also that nothing was.
    pedidos.push_back(req);
    return resposta;
  }
  absl::StatusOr<::person::ListResponse> resposta = ::person::ListResponse();
  std::vector<::person::ListRequest> pedidos;
};

// The receivables as a test sets them: every title asked for kept, one
// answer.
class ReceberDoTeste : public contas::ContasReceberServiceClient {
 public:
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    // The title is kept even when the answer is a refusal, so the test clears the list before the
    // attempt that it examines. The other calls of this client answer "unimplemented": an
    // acceptance that began to use one of them would fail.
    pedidas.push_back(req.contas());
    if (!resposta.ok()) return resposta;
    return ::contas::CreateContasResponse();
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::Status resposta = absl::OkStatus();
  std::vector<::contas::Contas> pedidas;
};

::person::ListResponse UmaPessoa(const std::string& id, const std::string& nome) {
  ::person::ListResponse r;
  auto* p = r.add_person_list();
  p->set_id(id);
  p->set_name(nome);
  return r;
}

// Where the people and the receivables are given (the cloud), a shortage
// becomes the operator's receivable in the acceptance's commit: a refusal
// of either posts nothing, the withdrawal included, and the same closing's
// shortage again is the title already posted.
TEST_F(FechamentoTest, ShortagePostedAsTheOperatorsReceivable) {
  auto pessoas = std::make_shared<PessoasDoTeste>();
  auto receber = std::make_shared<ReceberDoTeste>();
  Religa([&](Vizinhos& v) {
    v.pessoas = pessoas;
    v.contas_receber = receber;
  });
  if (HasFatalFailure()) return;
  Lanca("u1", 100);
  ProximoSegundo();
  // Used for three closings: this one and two more that change only the counted amount. Here 87.5
  // counted against 100 tallied is a shortage of 12.5.
  FechamentoCaixa pedido = DaAna();
  pedido.set_caixanome(kCaixaVendas);
  auto* l = pedido.add_valores();
  l->set_tipopagamento(kDinheiro);
  l->set_valorinformado(87.5);
  auto c = Fecha(Ana(), pedido);
  ASSERT_TRUE(c.ok()) << c.status();
  ASSERT_DOUBLE_EQ(c->diferenca(), -12.5);
  ::fechamentocaixa::AceitaFechamentoRequest q;
  q.set_id(c->id());
  q.set_lanca_falta(true);
  // The withdrawal is asked for as well, so each refusal below can show that the cash movement was
  // undone or never made.
  q.set_realizarsangria(true);

  struct Caso {
    const char* what;
    absl::StatusOr<::person::ListResponse> pessoas;
    absl::Status receber;
    absl::StatusCode code;
    std::string texto;
  };
  const std::string sem_pessoa =
      "Ana não tem cadastro de pessoa ligado ao usuário. Ligue o usuário no cadastro da pessoa, "
      "ou aceite sem lançar a falta";
  // Tells three kinds of failure apart. No person, or a "not found" answer, is something the user
  // can mend, so the message says how. A rule of the receivables passes through with its own code
  // and text. An outage of either becomes an internal error that names the step that failed.
  const std::vector<Caso> casos = {
      {"no person linked", ::person::ListResponse(), absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition, sem_pessoa},
      {"people answer not found", absl::NotFoundError("nada"), absl::OkStatus(),
       absl::StatusCode::kFailedPrecondition, sem_pessoa},
      {"people fail", absl::UnavailableError("fora do ar"), absl::OkStatus(),
       absl::StatusCode::kInternal, "falha ao consultar a pessoa do operador: fora do ar"},
      {"a rule of the receivables", UmaPessoa("p1", "ANA"),
       absl::InvalidArgumentError("Descrição obrigatória"), absl::StatusCode::kInvalidArgument,
       "Descrição obrigatória"},
      {"receivables fail", UmaPessoa("p1", "ANA"), absl::UnavailableError("fora do ar"),
       absl::StatusCode::kInternal, "falha ao lançar a falta como conta a receber: fora do ar"},
  };
  // The same closing is tried five times, which works only because each refusal leaves it pending
  // with nothing posted. The two checks at the end of the loop confirm that each time.
  for (const auto& k : casos) {
    SCOPED_TRACE(k.what);
    pessoas->resposta = k.pessoas;
    receber->resposta = k.receber;
    auto out = svc_->AceitaFechamento(Como("g1", "Gerente"), q);
    EXPECT_EQ(out.status().code(), k.code) << out.status();
    EXPECT_EQ(out.status().message(), k.texto);
    EXPECT_EQ(Le(c->id()).situacao(), kFechamentoPendente);
    EXPECT_TRUE(Movimentos(kSourceSangriaFechamento).empty());
  }

  // The refused attempts left their requests in both lists. They are cleared so that the counts of
  // 1 below belong to the acceptance that succeeds.
  pessoas->pedidos.clear();
  receber->pedidas.clear();
  pessoas->resposta = UmaPessoa("p1", "ANA");
  receber->resposta = absl::OkStatus();
  auto aceito = svc_->AceitaFechamento(Como("g1", "Gerente"), q);
  ASSERT_TRUE(aceito.ok()) << aceito.status();
  EXPECT_EQ(Le(c->id()).situacao(), kFechamentoAceito);
  EXPECT_EQ(Movimentos(kSourceSangriaFechamento).size(), 1u);
  ASSERT_EQ(pessoas->pedidos.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(pessoas->pedidos[0].users_ids().begin(),
                                     pessoas->pedidos[0].users_ids().end()),
            std::vector<std::string>{"u1"});
  // One person is enough, so the search by the operator's user id asks for a single record. The
  // operator is searched for, not the manager who accepts.
  EXPECT_EQ(pessoas->pedidos[0].filter().limit(), 1);
  ASSERT_EQ(receber->pedidas.size(), 1u);
  const ::contas::Contas& t = receber->pedidas[0];
  EXPECT_EQ(t.pessoa_id(), "p1");
  EXPECT_EQ(t.pessoa_nome(), "ANA");
  EXPECT_EQ(t.descricao(), absl::StrFormat("FALTA DE CAIXA NO FECHAMENTO Nº %d", c->numero()));
  // The difference is -12.5, and the title is for the positive amount, with the same value as debt
  // since nothing has been paid.
  EXPECT_DOUBLE_EQ(t.valor(), 12.5);
  EXPECT_DOUBLE_EQ(t.divida(), 12.5);
  EXPECT_EQ(t.obs(), "Falta no caixa VENDAS de Ana, período de " +
                         FechamentoCaixaService::TextoDoPeriodo(*c));
  // The closing's id is the origin of the title. This is what lets the receivables recognise a
  // second posting for the same closing.
  EXPECT_EQ(t.origem_id(), c->id());
  EXPECT_EQ(t.origem(), "FECHAMENTO CAIXA");
  EXPECT_TRUE(t.has_vencimento());
  EXPECT_EQ(t.vencimento().seconds(), t.date_competence().seconds());

  // The same shortage answered as posted already; a closing without a
  // shortage asks nobody.
  Lanca("u1", 10);
  ProximoSegundo();
  auto falta = pedido;
  // Takings of 10 with 5 counted: a new shortage, so the receivables are asked again.
  falta.mutable_valores(0)->set_valorinformado(5);
  auto de_novo = Fecha(Ana(), falta);
  ASSERT_TRUE(de_novo.ok()) << de_novo.status();
  // "Already exists" is taken as done and the acceptance goes through. Treating it as an error
  // would leave a closing that could never be accepted once its title exists.
  receber->resposta = absl::AlreadyExistsError("conta já lançada para a origem");
  q.set_id(de_novo->id());
  ASSERT_TRUE(svc_->AceitaFechamento(Ana(), q).ok());
  Lanca("u1", 10);
  ProximoSegundo();
  auto sobra = pedido;
  // 13 counted against 10 is a surplus of 3. The request still asks for the shortage to be posted,
  // but there is none, so the people are not even consulted.
  sobra.mutable_valores(0)->set_valorinformado(13);
  auto com_sobra = Fecha(Ana(), sobra);
  ASSERT_TRUE(com_sobra.ok()) << com_sobra.status();
  pessoas->pedidos.clear();
  q.set_id(com_sobra->id());
  ASSERT_TRUE(svc_->AceitaFechamento(Ana(), q).ok());
  EXPECT_TRUE(pessoas->pedidos.empty());
}

// The general summary is sent as its notice only where a notification
// service delivers notices; elsewhere it is refused once the period holds.
TEST_F(RelatoriosTest, GeneralSummarySentWhereNoticesAreDelivered) {
  // It has no order source, so the summary counts it under other entries and not under sales, in
  // spite of its description.
  Mov("VENDA", 30);
  ::fechamentocaixa::ResumoGeralRequest r;
  *r.mutable_data_hora_inicial() = Em(absl::Now() - absl::Hours(1));
  *r.mutable_data_hora_final() = Em(absl::Now() + absl::Hours(1));
  ::fechamentocaixa::ResumoGeralRequest sem_fim = r;
  sem_fim.clear_data_hora_final();
  // The period is checked first: where sending is unavailable too, a bad period gets the message
  // about the period.
  EXPECT_EQ(EnviaResumoGeral(*svc_, Ana(), sem_fim).status().message(),
            "Informe o início e o fim do período");
  auto recusado = EnviaResumoGeral(*svc_, Ana(), r);
  EXPECT_EQ(recusado.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(recusado.status().message(), kEnvioGeralIndisponivel);
  {
    // The block ends the lock before the next sending. Held any longer, it would meet the
    // fixture's callback, which takes the same non-recursive mutex on this thread.
    std::lock_guard lock(avisos_mu_);
    EXPECT_TRUE(avisos_.empty());
  }

  Religa([](Vizinhos& v) { v.avisos_entregues = true; });
  if (HasFatalFailure()) return;
  auto enviado = EnviaResumoGeral(*svc_, Ana(), r);
  ASSERT_TRUE(enviado.ok()) << enviado.status();
  EXPECT_DOUBLE_EQ(enviado->outras_entradas(), 30);
  std::lock_guard lock(avisos_mu_);
  ASSERT_EQ(avisos_.size(), 1u);
  const notification::Input& aviso = avisos_[0];
  EXPECT_EQ(aviso.EventType, "financeiro.caixa.fechamento_geral");
  EXPECT_EQ(aviso.Title, "Fechamento geral de caixa: " +
                             PeriodoTexto(r.data_hora_inicial(), r.data_hora_final()));
  EXPECT_EQ(aviso.Body, TextoResumoGeral(*enviado));
  EXPECT_EQ(aviso.SourceModule, "financeiro.fechamentocaixa");
  // The source id is built from the two ends of the period in seconds, since a summary has no
  // record of its own. The same period gives the same id each time it is sent.
  EXPECT_EQ(aviso.SourceId, absl::StrFormat("geral:%d:%d", r.data_hora_inicial().seconds(),
                                            r.data_hora_final().seconds()));
  EXPECT_EQ(aviso.ActionUrl, "/fechamento-geral");
  EXPECT_EQ(aviso.ActionLabel, "Abrir o fechamento geral");
}

// An approval in force for the closing lets its note change without the
// permission; the approval-needed error names the record and its label.
TEST_F(FechamentoTest, AnApprovalInForceLetsTheNoteOfAnAcceptedClosingChange) {
  // Approvals live in the same database, reached by an access object of their own. The test writes
  // them there directly, skipping the request and approval steps.
  auto liberacoes =
      dao::sqlitejson::NewSQLDataBase(db_, "approval", ::approval::Approval::default_instance());
  Religa([&](Vizinhos& v) { v.liberacoes = liberacoes; });
  if (HasFatalFailure()) return;
  Lanca("u1", 100);
  ProximoSegundo();
  auto c = Fecha(Ana(), DaAna());
  ASSERT_TRUE(c.ok()) << c.status();
  ::fechamentocaixa::AceitaFechamentoRequest a;
  a.set_id(c->id());
  ASSERT_TRUE(svc_->AceitaFechamento(Ana(), a).ok());
  // Denied for the whole middle of the test, so an approval is the only thing that can let the
  // change through.
  negadas_ = {kPermissaoFechamentoAlteraAceito};
  auto muda_obs = [&] {
    ::fechamentocaixa::UpdateFechamentoCaixaRequest u;
    u.set_id(c->id());
    u.mutable_fechamentocaixa()->set_obs("contado de novo");
    return svc_->server().Update(Ana(), u).status();
  };
  const absl::Status recusada = muda_obs();
  EXPECT_EQ(recusada.code(), absl::StatusCode::kFailedPrecondition) << recusada;
  const auto detalhes = grpcutil::ErrorDetails(recusada);
  // Fatal, because the lines below read the first detail. Its metadata has what a client needs to
  // ask for the approval: the type, the record and a label that a person can recognise.
  ASSERT_EQ(detalhes.size(), 1u);
  EXPECT_EQ(detalhes[0].reason(), "LIBERACAO_NECESSARIA");
  EXPECT_EQ(detalhes[0].metadata().at("type"), "financeiro.fechamentocaixa.obs_aceito");
  EXPECT_EQ(detalhes[0].metadata().at("recordId"), c->id());
  EXPECT_EQ(detalhes[0].metadata().at("recordLabel"), "Fechamento de caixa nº 1");
  // Approved, then expired, then in force.
  ::approval::Approval vencida;
  vencida.set_id(str::Uuid());
  vencida.set_type(kTipoLiberacaoObs);
  vencida.set_record_id(c->id());
  vencida.set_status(::approval::STATUS_APPROVED);
  // One minute in the past: the status still says approved, and the expiry alone must make it
  // useless.
  vencida.mutable_expires_at()->set_seconds(absl::ToUnixSeconds(absl::Now()) - 60);
  ASSERT_TRUE(liberacoes->Create(Ana(), vencida).ok());
  EXPECT_FALSE(muda_obs().ok());
  ::approval::Approval valida = vencida;
  // A new id makes it a second record next to the expired one, so the service has to look past the
  // expired one to find it. Without an expiry date the approval stays in force.
  valida.set_id(str::Uuid());
  valida.clear_expires_at();
  ASSERT_TRUE(liberacoes->Create(Ana(), valida).ok());
  EXPECT_TRUE(muda_obs().ok());
  negadas_.clear();
  // Read back from the store, since a successful status alone does not show that the note was
  // saved.
  EXPECT_EQ(Le(c->id()).obs(), "contado de novo");
}

// What each edition gives the wiring and what it leaves out, with a
// reason for each absence; an edition that leaves a piece unset without
// saying why is refused, naming it.
TEST_F(FechamentoTest, EachEditionGivesTheWiringWhatItDoesNotLeaveOut) {
  // The pieces that both editions must give. Each edition's own pieces are added to them below.
  const std::set<std::string> ambas = {"caixas",       "movimentos",    "fechamentos",
                                       "temPermissao", "proximoNumero", "notificador"};
  auto mais = [&](std::set<std::string> extras) {
    extras.insert(ambas.begin(), ambas.end());
    return extras;
  };
  struct Caso {
    const char* edicao;
    NaoAqui nao_aqui;
    std::set<std::string> dadas;
  } casos[] = {
      {"terminal", CaixaNaoAquiNoTerminal(), mais({"enfileiraMovimento", "enfileiraFechamento"})},
      {"cloud", CaixaNaoAquiNaNuvem(),
       mais({"barramento", "caixaPorUsuario", "avisosEntregues", "pessoas", "contasReceber",
             "liberacoes"})},
  };
  std::set<std::string> declaradas;
  // With no absences declared, the wiring lists each piece it knows about, which gives the names
  // an edition may use.
  for (const auto& i : ItensDaLigacao(EdicaoDoCaixa(), {})) declaradas.insert(i.nome);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.edicao);
    std::set<std::string> dadas;
    // A piece without a reason for its absence is one the edition has to give. The comparison goes
    // both ways: a piece forgotten and one given by surprise both fail.
    for (const auto& i : ItensDaLigacao(EdicaoDoCaixa(), c.nao_aqui))
      if (i.motivo.empty()) dadas.insert(i.nome);
    EXPECT_EQ(dadas, c.dadas);
    for (const auto& [nome, motivo] : c.nao_aqui) {
      // Catches a misspelt name among the absences. It would excuse nothing while looking as
      // though it did.
      EXPECT_TRUE(declaradas.contains(nome)) << nome;
      EXPECT_FALSE(motivo.empty()) << nome;
    }
    // Given nothing, the wiring names each piece the edition must give.
    auto st = Liga(EdicaoDoCaixa(), c.nao_aqui).status();
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    for (const auto& nome : c.dadas)
      EXPECT_NE(st.message().find(nome), std::string::npos) << nome << ": " << st.message();
  }
  // The reason for leaving the people out is the same text that an acceptance shows when it is
  // asked to post a shortage, so users and maintainers read one explanation.
  EXPECT_EQ(CaixaNaoAquiNoTerminal().at("pessoas"), kFaltaSoNaNuvem);
}

// The cloud's registrations: each service's name and catalogue, what runs
// before and after start, and the saved filters they store.
TEST_F(RelatoriosTest, CloudRegistrationsOfRegistersMovementsAndClosings) {
  RegistroDoCaixa r;
  r.caixa.caixas = caixas_;
  r.caixa.movimentos = movs_;
  r.caixa.servico_de_fechamentos = svc_;
  auto layouts = std::make_shared<LayoutsGravados>();
  r.layouts = layouts;
  std::vector<std::string> concedidas;
  // Collects grants as "group|code" and checks that they come without a condition, so the group
  // holds them in full.
  r.concede = [&](const std::string& grupo, const std::string& codigo,
                  const ::user_group::UserGroupPermission& p) {
    EXPECT_FALSE(p.has_condition());
    concedidas.push_back(grupo + "|" + codigo);
  };
  std::vector<approval::Type> tipos;
  r.registraLiberacoes = [&](std::vector<approval::Type> t) { tipos = std::move(t); };
  // The saved filters of the process, over this test's store.
  auto filtros = filterdata::NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
      db_, "filter_data", ::filter::FilterData::default_instance()));
  ASSERT_TRUE(filtros.ok()) << filtros.status();
  auto salvos = std::make_shared<filterdata::SavedFilterService>();
  salvos->memory = std::make_shared<filterdata::FilterDataServer>(*filtros);
  // Filters are stored under this context's organisation, and the end of the test reads them back
  // as the same caller; another organisation would find nothing.
  salvos->contexto = Ana();
  // This is a setting of the whole process, not of the test. It is taken back once the start hooks
  // have run, so that no later test writes into this test's store.
  filterdata::SetService(salvos);

  auto codigos = [](const app::App& a) {
    std::vector<std::string> out;
    // The cast needs the exact type that was stored and throws on any other, so a change of
    // container in the registration ends the test here.
    for (const auto& p :
         std::any_cast<std::vector<::user_group::Permission>>(a.CustomData.at("permissions")))
      out.push_back(p.code() + " " + p.resource());
    return out;
  };
  const app::App caixas = AppDosCaixas(r), movimentos = AppDosMovimentos(r),
                 fechamentos = AppDosFechamentos(r);
  EXPECT_EQ(caixas.Name, "Caixas");
  EXPECT_EQ(movimentos.Name, "MovimentoCaixa");
  EXPECT_EQ(fechamentos.Name, "FechamentoCaixa");
  EXPECT_EQ(codigos(caixas).front(), "financeiro.caixa.cria CaixaService/Create");
  EXPECT_EQ(codigos(movimentos).size(), 10u);
  const std::string f = "/fechamentocaixa.FechamentoCaixaService/";
  EXPECT_EQ(
      codigos(fechamentos),
      (std::vector<std::string>{"financeiro.fechamentocaixa.cria " + f + "Create",
                                "financeiro.fechamentocaixa.altera " + f + "Update",
                                "financeiro.fechamentocaixa.exclui " + f + "Delete",
                                "financeiro.fechamentocaixa.consulta " + f + "List",
                                "financeiro.fechamentocaixa.relatorio " + f + "Report",
                                "financeiro.fechamentocaixa.consulta " + f + "FormasFechamento",
                                "financeiro.fechamentocaixa.todos_usuarios " + f + "List",
                                "financeiro.fechamentocaixa.geral " + f + "ResumoGeral",
                                "financeiro.fechamentocaixa.geral " + f + "EnviaResumoGeral",
                                "financeiro.fechamentocaixa.altera_aceito " + f + "Update"}));
  for (const auto& p : PermissoesDosFechamentos()) {
    EXPECT_EQ(p.groupname(), "Financeiro/FechamentoCaixa") << p.code();
    EXPECT_FALSE(p.name().empty() || p.description().empty()) << p.code();
  }
  EXPECT_EQ(PermissoesDosFechamentos()[6].name(), "Ver todos os fechamentos");

  // Grants belong to the step before the start and layouts to the step after it. Checking here,
  // before any AfterStart has run, shows that the two are not mixed.
  fechamentos.BeforeStart();
  EXPECT_EQ(concedidas,
            (std::vector<std::string>{"OPERADOR DE CAIXA|financeiro.fechamentocaixa.consulta",
                                      "OPERADOR DE CAIXA|financeiro.fechamentocaixa.relatorio"}));
  // Started in registration order, and the list of modules below reflects it: the movements' four
  // modules, then the closings' two. The registers add none.
  caixas.AfterStart({});
  movimentos.AfterStart({});
  fechamentos.AfterStart({});
  filterdata::SetService(nullptr);
  std::vector<std::string> modulos;
  for (const auto& [modulo, gravados] : layouts->gravados) modulos.push_back(modulo);
  EXPECT_EQ(modulos,
            (std::vector<std::string>{"mov_caixa_relatorio", "mov_caixa_impressao",
                                      "mov_caixa_comprovante", "mov_caixa_dashboard",
                                      "fechamento_caixa_impressao", "fechamento_caixa_vale"}));
  ASSERT_EQ(tipos.size(), 1u);
  // The code is the same that the approval-needed error carries as its type, and the permission is
  // the one that makes an approval unnecessary. If either differed, a request made from that error
  // would find no one to answer it.
  EXPECT_EQ(tipos[0].Code, "financeiro.fechamentocaixa.obs_aceito");
  EXPECT_EQ(tipos[0].Name, "Observação de fechamento aceito");
  EXPECT_EQ(tipos[0].PermissionCode, "financeiro.fechamentocaixa.altera_aceito");
  EXPECT_EQ(tipos[0].Validity, absl::ZeroDuration());
  EXPECT_FALSE(tipos[0].Snapshot || tipos[0].OnChange);

  // The two saved filters as stored.
  struct Filtro {
    std::string modulo, rotulo;
    std::vector<std::string> principais, condicoes;
  };
  const std::vector<Filtro> esperados = {
      {"caixa",
       "Consulta por nome",
       {"nome Nome STRING EQUALS"},
       {"nome Nome STRING CONTAINS", "type Tipo STRING IN", "tipoMoeda Moeda STRING IN",
        "bankAccount.bankName Banco STRING CONTAINS",
        "bankAccount.account Conta bancária STRING CONTAINS",
        "monthlyBudget Orçamento mensal FLOAT BETWEEN", "created_at Data de criação DATE BETWEEN"}},
      {"fechamentocaixa",
       "Consulta por operador ou caixa",
       {"usuarioCaixaNome Operador STRING CONTAINS", "caixaNome Caixa STRING CONTAINS"},
       {"createdAt Data do fechamento DATE BETWEEN currentmonth pin",
        "situacao Situação STRING IN pin",
        "usuarioCaixaId Operador do caixa LOOKUP EQUALS auth/User",
        "caixaId Caixa LOOKUP EQUALS financeiro/caixa/caixa/Caixa", "numero Número INT BETWEEN",
        "dataHoraInicial Início do período DATE BETWEEN",
        "dataHoraFinal Fim do período DATE BETWEEN", "diferenca Diferença FLOAT BETWEEN",
        "aprovadorId Aprovado por LOOKUP EQUALS auth/User",
        "dataHoraAprovacao Data da aprovação DATE BETWEEN",
        "deviceId Caixa instalado (PDV) LOOKUP EQUALS vendas/pdvterminal/Terminal",
        "obs Observação STRING CONTAINS", "motivoRejeicao Motivo da rejeição STRING CONTAINS"}},
  };
  // Optional parts are added only when present, so the expected texts stay short. A lookup address
  // or a pin that appears unasked still changes the text and fails.
  auto texto = [](const ::condition& c) {
    std::string t =
        absl::StrCat(c.field_name(), " ", c.label(), " ", ::FieldType_Name(c.field_type()), " ",
                     ::Operator_Name(c.operator_()));
    if (!c.lookup_url().empty()) absl::StrAppend(&t, " ", c.lookup_url());
    if (!c.value().empty()) absl::StrAppend(&t, " ", c.value());
    if (c.pin()) absl::StrAppend(&t, " pin");
    return t;
  };
  for (const auto& e : esperados) {
    SCOPED_TRACE(e.modulo);
    ::filter::GetRequest g;
    // A saved filter is stored under its module's name, so there is one per module and it can be
    // read without searching.
    g.set_id(e.modulo);
    auto lido = filtros->Get(Ana(), g);
    ASSERT_TRUE(lido.ok()) << lido.status();
    const ::filter::FilterData& d = lido->filter_data();
    EXPECT_EQ(d.main_label(), e.rotulo);
    std::vector<std::string> principais, condicoes;
    for (const auto& c : d.main_fields()) principais.push_back(texto(c));
    for (const auto& c : d.conditions()) condicoes.push_back(texto(c));
    EXPECT_EQ(principais, e.principais);
    EXPECT_EQ(condicoes, e.condicoes);
  }
  const ::Filter dos_caixas = FiltroDosCaixas();
  std::vector<std::string> tipos_de_caixa;
  // Position 1 is the register's type. Each choice pairs the stored value with the label that the
  // user sees, and the value has to be the enumeration's name for the filter to match records.
  for (const auto& v : dos_caixas.conditions(1).values())
    tipos_de_caixa.push_back(v.value() + ":" + v.label());
  EXPECT_EQ(
      tipos_de_caixa,
      (std::vector<std::string>{
          "CASH_TYPE_CAIXA:Caixa", "CASH_TYPE_CASH:Carteira",
          "CASH_TYPE_CREDIT_CARD:Cartão de crédito", "CASH_TYPE_DEBIT_CARD:Cartão de débito",
          "CASH_TYPE_BANK_TRANSFER:Conta bancária ou transferência", "CASH_TYPE_OTHER:Outro"}));
  // Position 1 is the closing's state here, with one choice for each of pending, accepted and
  // rejected.
  EXPECT_EQ(FiltroDosFechamentos().conditions(1).values_size(), 3);
}

}  // namespace
}  // namespace dv::financeiro
