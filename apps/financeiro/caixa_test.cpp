// Registers and movements over a real SQLite file: names and budgets, the
// running balance, one posting per origin, transfers that move money without
// creating or losing any, and concurrent posts on one register; the reversals
// of an account also on the cloud's PostgreSQL (DV_TEST_PG_DSN).
#include "apps/financeiro/caixa.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>

#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"

namespace dv::financeiro {
namespace {

namespace fs = std::filesystem;
using ::movimentocaixa::MovimentoCaixa;

Context Org() { return Background().WithValue(std::string("org"), std::string("1")); }

class CaixaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_caixa_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto caixas = CaixaService::New(
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoCaixa, ::caixa::Caixa::default_instance()));
    ASSERT_TRUE(caixas.ok()) << caixas.status();
    caixas_ = *caixas;
    auto movs = MovimentoCaixaService::New(
        LojaDeMovimentos(), caixas_, std::make_shared<CaixaClienteInterno>(caixas_), vizinhos_);
    ASSERT_TRUE(movs.ok()) << movs.status();
    movs_ = *movs;
    // The defaults come with the first list.
    ASSERT_TRUE(caixas_->server().List(Org(), {}).ok());
  }
  // The movement service again, with other neighbours.
  void Refaz(Vizinhos v) {
    auto movs = MovimentoCaixaService::New(
        LojaDeMovimentos(), caixas_, std::make_shared<CaixaClienteInterno>(caixas_), std::move(v));
    ASSERT_TRUE(movs.ok()) << movs.status();
    movs_ = *movs;
  }
  // The movement store as the terminal builds it (with its indexes), behind
  // a recorder of the filters the service lists with.
  std::shared_ptr<dao::Crud> LojaDeMovimentos() {
    loja_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoMovimentoCaixa,
                                            MovimentoCaixa::default_instance());
    loja_->option.indices = IndicesDosMovimentos();
    gravador_ = std::make_shared<crud::testing::RecordingCrud>(loja_);
    return gravador_;
  }

  void TearDown() override {
    movs_.reset();
    caixas_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  absl::StatusOr<MovimentoCaixa> Lanca(const std::string& caixa, const std::string& op,
                                       double valor, const std::string& tipo,
                                       const std::string& source, const std::string& source_id,
                                       const Context& ctx) {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa(caixa);
    m->set_operacao(op);
    m->set_valor(valor);
    m->set_tipo_pagamento(tipo);
    m->set_descricao("SUPRIMENTO");
    m->set_source(source);
    m->set_source_id(source_id);
    // The way in of the routes: under the lock of the register it lands in.
    auto out = movs_->Create(ctx, r);
    if (!out.ok()) return out.status();
    return out->movimento_caixa();
  }

  absl::StatusOr<MovimentoCaixa> Lanca(const std::string& caixa, const std::string& op,
                                       double valor, const std::string& tipo = "DINHEIRO",
                                       const std::string& source = "",
                                       const std::string& source_id = "") {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa(caixa);
    m->set_operacao(op);
    m->set_valor(valor);
    m->set_tipo_pagamento(tipo);
    m->set_descricao("SUPRIMENTO");
    m->set_source(source);
    m->set_source_id(source_id);
    auto out = movs_->server().Create(Org(), r);
    if (!out.ok()) return out.status();
    return out->movimento_caixa();
  }

  std::vector<MovimentoCaixa> Todos() {
    ::Filter f;
    f.set_limit(100000);
    auto found = movs_->server().generic().dao().List(Org(), f);
    EXPECT_TRUE(found.ok());
    std::vector<MovimentoCaixa> out;
    for (auto& m : *found) out.push_back(static_cast<const MovimentoCaixa&>(*m));
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.code() < b.code(); });
    return out;
  }

  Vizinhos vizinhos_;
  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> loja_;
  std::shared_ptr<crud::testing::RecordingCrud> gravador_;
  std::shared_ptr<CaixaService> caixas_;
  std::shared_ptr<MovimentoCaixaService> movs_;
};

TEST(CaixaRegras, NomesCartoesEOrcamentos) {
  struct Caso {
    const char* nome;
    const char* cartao;
    const char* quer_nome;
    const char* quer_cartao;
  };
  for (const Caso& c : std::vector<Caso>{{"  caixa   do balcão ", "", "CAIXA DO BALCAO", ""},
                                         {"", "1234 5678-9012 3456", "CAIXA", "3456"},
                                         {"x", "12a3", "X", "12a3"}}) {
    ::caixa::Caixa cx;
    cx.set_nome(c.nome);
    cx.mutable_card()->set_card_number(c.cartao);
    cx.mutable_card()->set_card_cvv("123");
    CaixaService::InputParse(cx);
    EXPECT_EQ(cx.nome(), c.quer_nome);
    EXPECT_EQ(cx.card().card_number(), c.quer_cartao);
    EXPECT_TRUE(cx.card().card_cvv().empty());
    EXPECT_EQ(cx.tipo_moeda(), "BRL");
  }
  ::caixa::Caixa cx;
  cx.set_nome("CAIXA");
  cx.set_monthly_budget(-1);
  for (const char* m : {"2026-13", "", "2026-01", "2026-01"}) {
    auto* o = cx.add_monthly_budgets();
    o->set_month(m);
    o->set_budget(1);
  }
  auto v = validation::Validation::NewWithContext(Background());
  CaixaService::Validate(v, cx);
  EXPECT_EQ(v.GetErrors(), (std::vector<std::string>{
                               "Orçamento mensal padrão não pode ser negativo",
                               "Mês '2026-13' inválido — use o formato AAAA-MM",
                               "Mês da substituição de orçamento é obrigatório",
                               "Mês '2026-01' está duplicado nas substituições de orçamento"}));
  EXPECT_EQ(CortaUtf8("ÇÇÇ", 3), "Ç");  // never half a character
  EXPECT_EQ(CortaUtf8("abc", 3), "abc");
}

TEST_F(CaixaTest, DefaultRegistersOnce) {
  auto list = caixas_->server().List(Org(), {});
  ASSERT_TRUE(list.ok());
  std::map<std::string, std::string> got;
  for (const auto& c : list->caixalist()) got[c.id()] = c.nome();
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"VENDAS", "VENDAS"}, {"CENTRAL", "CENTRAL"}, {"PERSONAL", "PESSOAL"}}));
}

// Updates change only what they may: a register keeps its logo and author,
// a movement its amount, kind, balance and origin.
// The registers join the trash under their module; the terminal's store
// keeps no deleted records, which the entry tells when it is listed.
TEST_F(CaixaTest, RegistersJoinTheTrash) {
  trash::Registro lixeira;
  ASSERT_TRUE(caixas_->RegistraNaLixeira(lixeira).ok());
  EXPECT_EQ(lixeira.Modules(), std::vector<std::string>{"financeiro.caixa"});
  EXPECT_EQ(lixeira.Find("financeiro.caixa")->list(Org(), ::Filter()).status().message(),
            "o DAO do módulo financeiro.caixa não guarda os excluídos para restaurar");
}

TEST_F(CaixaTest, UpdatesChangeOnlyWhatTheyMay) {
  ::caixa::CreateCaixaRequest cr;
  cr.mutable_caixa()->set_id("gaveta");
  cr.mutable_caixa()->set_nome("gaveta");
  cr.mutable_caixa()->set_logo("logo-1");
  cr.mutable_caixa()->set_user_id("u1");
  ASSERT_TRUE(caixas_->server().Create(Org(), cr).ok());
  ::caixa::UpdateCaixaRequest ur;
  ur.set_id("gaveta");
  ur.mutable_caixa()->set_nome("gaveta nova");
  ur.mutable_caixa()->set_logo("logo-2");
  ur.mutable_caixa()->set_user_id("u2");
  auto up = caixas_->server().Update(Org(), ur);
  ASSERT_TRUE(up.ok()) << up.status();
  EXPECT_EQ(up->caixa().nome(), "GAVETA NOVA");
  EXPECT_EQ(up->caixa().logo(), "logo-1");
  EXPECT_EQ(up->caixa().user_id(), "u1");
  // The operator's register that exists comes back as stored, whatever name.
  auto own = caixas_->GetOrCreateCaixaUsuario(Org(), "gaveta", "outro");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->nome(), "GAVETA NOVA");
  EXPECT_EQ(caixas_->GetOrCreateCaixaUsuario(Org(), "", "x").status().message(),
            "caixa por usuário: userId vazio");

  auto m = Lanca("CENTRAL", "c", 10);
  ASSERT_TRUE(m.ok());
  ::movimentocaixa::UpdateMovimentoCaixaRequest mr;
  mr.set_id(m->id());
  *mr.mutable_movimento_caixa() = *m;
  mr.mutable_movimento_caixa()->set_valor(999);
  mr.mutable_movimento_caixa()->set_tipo_pagamento("PIX");
  mr.mutable_movimento_caixa()->set_obs("conferido");
  mr.mutable_movimento_caixa()->set_caixa("gaveta");
  auto mu = movs_->server().Update(Org(), mr);
  ASSERT_TRUE(mu.ok()) << mu.status();
  EXPECT_EQ(mu->movimento_caixa().valor(), 10);
  EXPECT_EQ(mu->movimento_caixa().tipo_pagamento(), "DINHEIRO");
  EXPECT_EQ(mu->movimento_caixa().saldo(), 10);
  EXPECT_EQ(mu->movimento_caixa().obs(), "conferido");
  EXPECT_EQ(mu->movimento_caixa().caixa_nome(), "GAVETA NOVA");
}

// The cloud's register-update handler, run in process: the new name reaches
// the movements that name the register, as register or wallet, and no other.
TEST_F(CaixaTest, RegisterRenameReachesItsMovements) {
  ::movimentocaixa::CreateMovimentoCaixaRequest r;
  auto* m = r.mutable_movimento_caixa();
  m->set_caixa("CENTRAL");
  m->set_wallet_id("PERSONAL");
  m->set_valor(5);
  m->set_descricao("SUPRIMENTO");
  ASSERT_TRUE(movs_->server().Create(Org(), r).ok());
  ASSERT_TRUE(Lanca("VENDAS", "c", 1).ok());
  ::caixa::UpdateCaixaRequest ur;
  ur.set_id("PERSONAL");
  ur.mutable_caixa()->set_nome("carteira da loja");
  auto up = caixas_->server().Update(Org(), ur);
  ASSERT_TRUE(up.ok()) << up.status();
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(up->caixa(), &json).ok());
  ASSERT_TRUE(movs_->AoAlterarCaixa(Org(), json).ok());
  std::map<std::string, std::string> carteiras;
  for (const auto& x : Todos()) carteiras[x.caixa()] = x.wallet_nome();
  EXPECT_EQ(carteiras,
            (std::map<std::string, std::string>{{"CENTRAL", "CARTEIRA DA LOJA"}, {"VENDAS", ""}}));
  EXPECT_FALSE(movs_->AoAlterarCaixa(Org(), "{quebrado").ok());
  EXPECT_TRUE(movs_->AoAlterarCaixa(Org(), "{}").ok());
}

TEST_F(CaixaTest, RunningBalanceToTheCent) {
  struct Passo {
    const char* caixa;
    const char* op;
    double valor;
    const char* tipo;
    double quer_valor;
    double quer_saldo;
  };
  const std::vector<Passo> passos = {
      {"CENTRAL", "c", 50, "DINHEIRO", 50, 50},
      {"CENTRAL", "c", 100, "dinheiro", 100, 150},  // lower-case cash is cash
      {"CENTRAL", "d", 30, "CARTAO CREDITO", -30, 120},
      {"CENTRAL", "x", -5, "PIX", 5, 125},  // any other direction is a credit
      {"VENDAS", "c", 10, "PIX", 10, 0},    // VENDAS counts cash only
      {"VENDAS", "c", 0.1, "DINHEIRO", 0.1, 0.1},
      {"VENDAS", "c", 0.2, "DINHEIRO", 0.2, 0.3},  // stored rounded, not 0.30000000000000004
      {"VENDAS", "d", 0.3, "DINHEIRO", -0.3, 0},
      {"VENDAS", "d", 5, "DINHEIRO", -5, -5},  // withdrawals may go negative
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(std::string(p.caixa) + " " + p.op + " " + std::to_string(p.valor));
    auto m = Lanca(p.caixa, p.op, p.valor, p.tipo);
    ASSERT_TRUE(m.ok()) << m.status();
    EXPECT_EQ(m->valor(), p.quer_valor);
    EXPECT_EQ(m->saldo(), p.quer_saldo);
    EXPECT_FALSE(m->caixa_nome().empty());
  }
  ::movimentocaixa::GetSaldoMovimentoCaixaRequest r;  // no date: now
  r.set_caixa_id("CENTRAL");
  auto saldo = movs_->GetSaldo(Org(), r);
  ASSERT_TRUE(saldo.ok());
  EXPECT_EQ(saldo->saldo(), 125);
  r.mutable_data()->set_seconds(0);  // the epoch's day: before every movement
  EXPECT_EQ(movs_->GetSaldo(Org(), r)->saldo(), 0);
}

TEST_F(CaixaTest, RefusalsWriteNothing) {
  struct Caso {
    const char* what;
    double valor;
    absl::StatusCode code;
    const char* texto;
  };
  for (const Caso& c : std::vector<Caso>{
           {"zero", 0, absl::StatusCode::kInvalidArgument, "Valor do lançamento não pode ser zero"},
           {"rounds to zero", 0.004, absl::StatusCode::kInvalidArgument,
            "Valor do lançamento não pode ser zero"},
           // In process, past the input parsers' bound: still no NaN in a balance.
           {"NaN", std::nan(""), absl::StatusCode::kInvalidArgument,
            "Valor do lançamento precisa ser um número"},
           {"infinity", HUGE_VAL, absl::StatusCode::kInvalidArgument,
            "Valor do lançamento precisa ser um número"}}) {
    SCOPED_TRACE(c.what);
    auto m = Lanca("CENTRAL", "c", c.valor);
    EXPECT_EQ(m.status().code(), c.code);
    EXPECT_NE(m.status().message().find(c.texto), std::string::npos) << m.status();
  }
  EXPECT_TRUE(Todos().empty());
}

TEST_F(CaixaTest, OnePostingPerOriginAndDirection) {
  struct Passo {
    const char* op;
    bool aceito;
  };
  for (const auto& p :
       std::vector<Passo>{{"c", true}, {"c", false}, {"d", true}, {"d", false}, {"c", true}}) {
    auto m = Lanca("VENDAS", p.op, 10, "DINHEIRO", "PAGAMENTO PEDIDO", "pag-1");
    EXPECT_EQ(m.ok(), p.aceito) << p.op << " " << m.status();
    if (!p.aceito) {
      EXPECT_EQ(m.status().code(), absl::StatusCode::kAlreadyExists);
      EXPECT_NE(m.status().message().find("MovimentoCaixa duplicado"), std::string::npos);
    }
  }
  EXPECT_EQ(Todos().size(), 3u);
}

// Every read a new movement makes (origin check, latest balance, code) and
// the balance of a day go through one of the movement indexes: a scan of the
// collection would make each sale slower with every movement stored.
TEST_F(CaixaTest, WritePathReadsUseTheMovementIndexes) {
  Vizinhos sem_sequencia;  // the code then comes from the latest movement
  sem_sequencia.tem_permissao = [](const Context&, std::string_view) { return true; };
  Refaz(sem_sequencia);
  ASSERT_TRUE(Lanca("VENDAS", "c", 10, "DINHEIRO", "PAGAMENTO PEDIDO", "pag-1").ok());
  ASSERT_TRUE(Lanca("VENDAS", "c", 10, "PIX", "PAGAMENTO PEDIDO", "pag-2").ok());
  ASSERT_TRUE(Lanca("CENTRAL", "c", 80, "DINHEIRO", "", "sem-origem").ok());
  ASSERT_TRUE(Lanca("CENTRAL", "d", 5, "CARTAO").ok());
  ::movimentocaixa::GetSaldoMovimentoCaixaRequest saldo;
  saldo.set_caixa_id("VENDAS");
  saldo.set_usuario_caixa_id("u1");
  ASSERT_TRUE(movs_->GetSaldo(Org(), saldo).ok());
  saldo.set_caixa_id("CENTRAL");
  saldo.clear_usuario_caixa_id();
  ASSERT_TRUE(movs_->GetSaldo(Org(), saldo).ok());
  ::movimentocaixa::TransferenciaCaixaRequest t;
  t.set_caixa_origem_id("CENTRAL");
  t.set_caixa_destino_id("PERSONAL");
  t.set_valor(1);
  ASSERT_TRUE(movs_->TransferenciaCaixa(Org(), t).ok());

  const std::vector<::Filter> filtros = gravador_->ListFilters();
  ASSERT_GE(filtros.size(), 12u);
  ASSERT_TRUE(loja_->PreparaIndices(Org()).ok());
  for (const ::Filter& f : filtros) {
    auto plano = loja_->ListPlan(Org(), f);
    ASSERT_TRUE(plano.ok()) << plano.status();
    SCOPED_TRACE(f.DebugString());
    EXPECT_NE(plano->find("USING INDEX idx_org_1_movimento_caixa_"), std::string::npos) << *plano;
    EXPECT_EQ(plano->find("SCAN "), std::string::npos) << *plano;
  }
}

TEST_F(CaixaTest, TransfersMoveMoneyWithoutCreatingAny) {
  ASSERT_TRUE(Lanca("CENTRAL", "c", 80).ok());
  struct Caso {
    const char* what;
    const char* origem;
    const char* destino;
    std::vector<std::pair<const char*, double>> itens;
    const char* erro;  // empty: accepted
  };
  const std::vector<Caso> casos = {
      {"same register",
       "CENTRAL",
       "CENTRAL",
       {{"DINHEIRO", 1}},
       "O caixa de origem e o de destino não podem ser o mesmo"},
      {"zero",
       "CENTRAL",
       "PERSONAL",
       {{"DINHEIRO", 0}},
       "Informe um valor maior que zero para a transferência"},
      {"more cash than held",
       "CENTRAL",
       "PERSONAL",
       {{"DINHEIRO", 100}},
       "O caixa de origem não possue saldo suficiente"},
      {"unknown register",
       "CENTRAL",
       "NADA",
       {{"DINHEIRO", 1}},
       "Caixa de origem ou de destino não encontrado"},
      {"second item fails validation",
       "CENTRAL",
       "PERSONAL",
       {{"DINHEIRO", 10}, {"X", 10}},
       "Tipo Pagamento"},
      {"pix is not checked against a balance", "PERSONAL", "CENTRAL", {{"PIX", 100}}, ""},
      {"50 cash and 30 pix", "CENTRAL", "PERSONAL", {{"DINHEIRO", 50}, {"PIX", 30}}, ""},
  };
  size_t esperados = 1;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    ::movimentocaixa::TransferenciaCaixaRequest r;
    r.set_caixa_origem_id(c.origem);
    r.set_caixa_destino_id(c.destino);
    for (const auto& [tipo, valor] : c.itens) {
      auto* i = r.add_itens();
      i->set_tipo_pagamento(tipo);
      i->set_valor(valor);
    }
    auto out = movs_->TransferenciaCaixa(Org(), r);
    if (std::string(c.erro).empty()) {
      ASSERT_TRUE(out.ok()) << out.status();
      esperados += 2 * c.itens.size();
      EXPECT_FALSE(out->id().empty());
    } else {
      EXPECT_FALSE(out.ok());
      EXPECT_NE(out.status().message().find(c.erro), std::string::npos) << out.status();
    }
    EXPECT_EQ(Todos().size(), esperados);
  }
  // The last transfer: d, c, d, c with two source ids, sums that cancel.
  auto all = Todos();
  std::vector<MovimentoCaixa> last(all.end() - 4, all.end());
  EXPECT_EQ(last[0].operacao() + last[1].operacao() + last[2].operacao() + last[3].operacao(),
            "dcdc");
  EXPECT_EQ(last[0].source_id(), last[1].source_id());
  EXPECT_NE(last[0].source_id(), last[2].source_id());
  EXPECT_EQ(last[0].valor() + last[1].valor(), 0);
  // Both count every kind: CENTRAL 80 + 100 PIX in, PERSONAL 100 PIX out.
  EXPECT_EQ(last[0].saldo(), 130);
  EXPECT_EQ(last[1].saldo(), -50);
  EXPECT_EQ(last[2].saldo(), 100);
  EXPECT_EQ(last[3].saldo(), -20);
}

TEST_F(CaixaTest, BatchUpdate) {
  ASSERT_TRUE(Lanca("CENTRAL", "c", 10, "DINHEIRO", "x", "o1").ok());
  ::movimentocaixa::BatchUpdateRequest r;
  auto none = movs_->BatchUpdate(Org(), r);
  EXPECT_EQ(none.status().message(), "lista de IDs de origem não pode estar vazia");
  r.add_origem_ids("o1");
  r.set_plano_conta_id("pc");
  auto out = movs_->BatchUpdate(Org(), r);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->message(), "Atualizados 1 movimentos de caixa");
  EXPECT_EQ(Todos()[0].plano_conta_id(), "pc");
  EXPECT_EQ(Todos()[0].valor(), 10);
}

TEST_F(CaixaTest, AFailingAfterCreateLeavesNothing) {
  movs_->server().SetOnAfterCreate([](const Context&, auto&, MovimentoCaixa&) {
    return absl::InternalError("fila indisponível");
  });
  EXPECT_FALSE(Lanca("CENTRAL", "c", 10).ok());
  EXPECT_TRUE(Todos().empty());
}

// Eight threads mixing credits, debits, transfers and repeated origins on
// the same registers: every chain stays unbroken and no money appears.
TEST_F(CaixaTest, ConcurrentPostsKeepEveryChain) {
  ASSERT_TRUE(Lanca("CENTRAL", "c", 100).ok());
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([this, t] {
      for (int i = 0; i < 15; ++i) {
        switch ((t + i) % 4) {
          case 0:
            (void)Lanca("CENTRAL", "c", 1.1);
            break;
          case 1:
            (void)Lanca("CENTRAL", "d", 0.7);
            break;
          case 2: {
            ::movimentocaixa::TransferenciaCaixaRequest r;
            r.set_caixa_origem_id("CENTRAL");
            r.set_caixa_destino_id("PERSONAL");
            r.set_valor(3.3);
            (void)movs_->TransferenciaCaixa(Org(), r);
            break;
          }
          default:
            (void)Lanca("CENTRAL", "c", 2, "DINHEIRO", "origem",
                        "repetida-" + std::to_string(i % 3));
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  auto all = Todos();
  std::set<int> codes;
  std::map<std::string, double> saldo;
  std::map<std::string, int> origens;
  for (const auto& m : all) {
    EXPECT_TRUE(codes.insert(m.code()).second) << "code repeated: " << m.code();
    const double esperado = number::RoundFloat(saldo[m.caixa()] + m.valor(), 2);
    EXPECT_EQ(m.saldo(), esperado) << m.caixa() << " code " << m.code();
    const bool saida_de_transferencia = m.operacao() == "d" && m.source().rfind("Transfer", 0) == 0;
    if (saida_de_transferencia) {
      EXPECT_GE(m.saldo(), 0) << "a transfer took more cash than its origin held, code "
                              << m.code();
    }
    saldo[m.caixa()] = m.saldo();
    if (m.source() == "origem") ++origens[m.source_id()];
  }
  for (const auto& [id, n] : origens) EXPECT_EQ(n, 1) << id;
}

// A session's context: the user and the application context the
// permission check reads.
Context Sessao(const std::string& id, const std::string& nome) {
  ::user::User u;
  u.set_id(id);
  u.set_name(nome);
  models::AppContext ac;
  ac.UserId = id;
  return Org().WithValue<::user::User>("user", u).WithValue<models::AppContext>(
      models::kAppContextKey, ac);
}

// Without "todos_usuarios" an operator lists only his own movements, but the
// origin check and the balance still see everyone's: his VENDAS movement
// chains to the register's latest balance, not to his own last one.
TEST_F(CaixaTest, RestrictionNarrowsListAnswersOnly) {
  Refaz(Vizinhos{.tem_permissao = [](const Context&, std::string_view) { return false; }});
  ASSERT_TRUE(Lanca("VENDAS", "c", 10, "DINHEIRO", "", "", Sessao("u1", "Ana")).ok());
  ASSERT_TRUE(Lanca("VENDAS", "c", 5, "DINHEIRO", "x", "origem-1", Sessao("u2", "Bia")).ok());
  auto m = Lanca("VENDAS", "c", 1, "DINHEIRO", "", "", Sessao("u1", "Ana"));
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(m->saldo(), 16);
  auto dup = Lanca("VENDAS", "c", 5, "DINHEIRO", "x", "origem-1", Sessao("u1", "Ana"));
  EXPECT_EQ(dup.status().code(), absl::StatusCode::kAlreadyExists);
  auto list = movs_->server().List(Sessao("u1", "Ana"), {});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->movimento_caixa_list_size(), 2);
  for (const auto& x : list->movimento_caixa_list()) EXPECT_EQ(x.user_id(), "u1");
}

// A database from before amounts were bounded: the movements whose amount or
// balance is not a number are found, oldest first, for the start-up report.
TEST_F(CaixaTest, MovementsWithNonFiniteAmountsAreFound) {
  ASSERT_TRUE(Lanca("VENDAS", "c", 10).ok());
  auto& dao = movs_->server().generic().dao();
  for (const auto& [id, valor, saldo] :
       std::vector<std::tuple<std::string, double, double>>{{"m-nan", std::nan(""), std::nan("")},
                                                            {"m-inf", 5, HUGE_VAL},
                                                            {"m-menos", -HUGE_VAL, 1}}) {
    MovimentoCaixa m;
    m.set_id(id);
    m.set_caixa("VENDAS");
    m.set_code(static_cast<int32_t>(Todos().size() + 1));
    m.set_valor(valor);
    m.set_saldo(saldo);
    *m.mutable_created_at() = *Todos().back().mutable_created_at();
    ASSERT_TRUE(dao.Create(Org(), m).ok());
  }
  ASSERT_TRUE(Lanca("VENDAS", "c", 1).ok());
  auto achados = movs_->MovimentosNaoFinitos(Org());
  ASSERT_TRUE(achados.ok()) << achados.status();
  std::vector<std::string> ids;
  for (const auto& m : *achados) ids.push_back(m.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"m-nan", "m-inf", "m-menos"}));
}

// A movement service whose permission check was never wired holds nobody to
// have the key: it narrows lists as a refusing check does.
TEST_F(CaixaTest, AnUnwiredPermissionCheckRefuses) {
  Refaz(Vizinhos{});
  ASSERT_TRUE(Lanca("CENTRAL", "c", 10, "DINHEIRO", "", "", Sessao("u1", "Ana")).ok());
  ASSERT_TRUE(Lanca("CENTRAL", "c", 5, "DINHEIRO", "", "", Sessao("u2", "Bia")).ok());
  auto list = movs_->server().List(Sessao("u2", "Bia"), {});
  ASSERT_TRUE(list.ok()) << list.status();
  ASSERT_EQ(list->movimento_caixa_list_size(), 1);
  EXPECT_EQ(list->movimento_caixa_list(0).user_id(), "u2");
}

// One register per operator: VENDAS movements go to the operator's own
// register, whose long name is cut for the movement on a character boundary;
// receivables and the system stay on VENDAS.
TEST_F(CaixaTest, OperatorRegisterWithALongName) {
  Refaz(Vizinhos{.caixa_por_usuario = [](const Context&) -> absl::StatusOr<bool> { return true; }});
  const std::string nome = "MARIA DA CONCEIÇÃO " + std::string(40, 'A');
  struct Caso {
    const char* what;
    Context ctx;
    const char* source;
    const char* quer_caixa;
    double quer_saldo;
  };
  for (const Caso& c :
       std::vector<Caso>{{"operator", Sessao("u9", nome), "", "u9", 3},
                         {"receivable", Sessao("u9", nome), "receivable", "VENDAS", 3},
                         {"system", Org(), "", "VENDAS", 6}}) {
    SCOPED_TRACE(c.what);
    auto m = Lanca("VENDAS", "c", 3, "DINHEIRO", c.source, "", c.ctx);
    ASSERT_TRUE(m.ok()) << m.status();
    EXPECT_EQ(m->caixa(), c.quer_caixa);
    EXPECT_LE(m->caixa_nome().size(), kMaxCaixaNome);
    EXPECT_EQ(m->saldo(), c.quer_saldo);
  }
  auto cx = caixas_->server().Get(Org(), [] {
    ::caixa::GetCaixaRequest r;
    r.set_id("u9");
    return r;
  }());
  ASSERT_TRUE(cx.ok());
  EXPECT_EQ(cx->caixa().nome(), nome);
}

// Where a posting lands is decided once, before its lock: a lock of
// destinations reads the setting, and the create under it routes by that
// reading even when the setting has turned meanwhile. A routed posting made
// without its register's lock (a writer that locked the register it names)
// is refused before anything is stored.
TEST_F(CaixaTest, ARoutedPostingLandsWhereItWasLocked) {
  std::atomic<bool> ligado{true};
  Refaz(Vizinhos{.caixa_por_usuario = [&ligado](const Context&) -> absl::StatusOr<bool> {
    return ligado.load();
  }});
  const Context ana = Sessao("u9", "ANA");
  struct Caso {
    const char* what;
    const char* caixa;
    const char* usuario;
    const char* source;
    bool por_usuario;
    const char* quer;
  };
  for (const Caso& c : std::vector<Caso>{{"caller", "VENDAS", "", "", true, "u9"},
                                         {"its own user", "VENDAS", "u3", "", true, "u3"},
                                         {"setting off", "VENDAS", "", "", false, "VENDAS"},
                                         {"title", "VENDAS", "", "payable", true, "VENDAS"},
                                         {"system", "VENDAS", "SYSTEM", "", true, "VENDAS"},
                                         {"other register", "CENTRAL", "", "", true, "CENTRAL"}}) {
    SCOPED_TRACE(c.what);
    MovimentoCaixa m;
    m.set_caixa(c.caixa);
    m.set_user_id(c.usuario);
    m.set_source(c.source);
    EXPECT_EQ(MovimentoCaixaService::CaixaDeDestino(ana, m, c.por_usuario), c.quer);
  }

  ::movimentocaixa::CreateMovimentoCaixaRequest r;
  r.mutable_movimento_caixa()->set_caixa("VENDAS");
  r.mutable_movimento_caixa()->set_valor(10);
  r.mutable_movimento_caixa()->set_descricao("SUPRIMENTO");
  {
    auto so_vendas = movs_->TravaCaixas(ana, {"VENDAS"});
    ASSERT_TRUE(so_vendas.ok()) << so_vendas.status();
    auto recusado = movs_->server().Create(so_vendas->Ctx(), r);
    EXPECT_EQ(recusado.status().code(), absl::StatusCode::kInternal) << recusado.status();
    EXPECT_NE(recusado.status().message().find("não travou esse caixa"), std::string::npos)
        << recusado.status();
  }
  EXPECT_TRUE(Todos().empty());
  {
    auto travas = movs_->TravaDestinos(ana, {r.movimento_caixa()});
    ASSERT_TRUE(travas.ok()) << travas.status();
    ligado = false;
    auto sob_a_trava = movs_->server().Create(travas->Ctx(), r);
    ASSERT_TRUE(sob_a_trava.ok()) << sob_a_trava.status();
    EXPECT_EQ(sob_a_trava->movimento_caixa().caixa(), "u9");
  }
  auto depois = movs_->Create(ana, r);
  ASSERT_TRUE(depois.ok()) << depois.status();
  EXPECT_EQ(depois->movimento_caixa().caixa(), "VENDAS");

  // A transfer out of VENDAS is paid from the register its debit lands in:
  // hers holds 10 while VENDAS holds 60, and into her own it goes nowhere.
  ligado = true;
  ASSERT_TRUE(Lanca("VENDAS", "c", 50).ok());
  auto transfere = [&](const char* destino, double valor) {
    ::movimentocaixa::TransferenciaCaixaRequest t;
    t.set_caixa_origem_id("VENDAS");
    t.set_caixa_destino_id(destino);
    t.set_valor(valor);
    return movs_->TransferenciaCaixa(ana, t).status();
  };
  EXPECT_EQ(transfere("CENTRAL", 15).message(), "O caixa de origem não possue saldo suficiente");
  EXPECT_EQ(transfere("u9", 4).message(), "O caixa de origem e o de destino não podem ser o mesmo");
  ASSERT_TRUE(transfere("CENTRAL", 4).ok());
  std::map<std::string, double> saldo;
  for (const auto& m : Todos()) saldo[m.caixa()] = m.saldo();
  EXPECT_EQ(saldo, (std::map<std::string, double>{{"u9", 6}, {"VENDAS", 60}, {"CENTRAL", 4}}));
}

}  // namespace
}  // namespace dv::financeiro

namespace dv::financeiro {
namespace {

// The reversal of what a cancelled or deleted account took into a register,
// subscribed on the bus as the cloud does.
class EstornoContasCaixa : public CaixaTest {};

// Only a deleted account's postings that still stand are reversed: a
// cancellation and a payment's removal reversed theirs before publishing,
// and a posting already reversed, a payment that posted nothing and the same
// event again write nothing.
TEST_F(EstornoContasCaixa, EachStandingPostingIsReversedOnce) {
  const nlohmann::json receber = {
      {"id", "k1"},
      {"tipo", "rec"},
      {"numDocumento", "77"},
      {"parcela", "2/3"},
      {"pessoaId", "p1"},
      {"pessoaNome", "ANA"},
      {"planoContaId", "pc"},
      {"planoContaNome", "MENSALIDADES"},
      {"pagamentos",
       {{{"id", "pg1"},
         {"caixaId", "CENTRAL"},
         {"caixaNome", "CENTRAL"},
         {"valor", 40},
         {"tipoPagamento", "PIX"}},
        {{"id", "pg2"}, {"valor", 10}},
        {{"id", "pg4"}, {"caixaId", "CENTRAL"}, {"caixaNome", "CENTRAL"}, {"valor", 5}},
        {{"id", "pg5"}, {"caixaId", "CENTRAL"}, {"caixaNome", "CENTRAL"}, {"valor", 7}}}}};
  const nlohmann::json pagar = {
      {"id", "k2"},
      {"tipo", "pag"},
      {"numDocumento", "5"},
      {"pagamentos",
       {{{"id", "pg3"}, {"caixaId", "CENTRAL"}, {"caixaNome", "CENTRAL"}, {"valor", 30}}}}};
  ASSERT_TRUE(Lanca("CENTRAL", "c", 100).ok());
  // The payments' own postings: pg4's was reversed already, pg5 never posted.
  ASSERT_TRUE(Lanca("CENTRAL", "c", 40, "PIX", "receivable", "pg1").ok());
  ASSERT_TRUE(Lanca("CENTRAL", "c", 5, "DINHEIRO", "receivable", "pg4").ok());
  ASSERT_TRUE(Lanca("CENTRAL", "d", 5, "DINHEIRO", "receivable", "pg4").ok());
  ASSERT_TRUE(Lanca("CENTRAL", "d", 30, "DINHEIRO", "payable", "pg3").ok());

  auto bus = eventbus::NewLocalService();
  ASSERT_TRUE(movs_->AssinaEventos(*bus).ok());
  auto do_pagamento = [&](const std::string& id) {
    ::Filter f;
    filter::Builder(&f).Eq("sourceId", id).OrderByAsc("code");
    auto achados = gravador_->List(Org(), f);
    EXPECT_TRUE(achados.ok()) << achados.status();
    std::vector<MovimentoCaixa> out;
    if (achados.ok())
      for (const auto& r : *achados) out.push_back(static_cast<const MovimentoCaixa&>(*r));
    return out;
  };
  struct Caso {
    std::string evento;
    nlohmann::json conta;
    // The movements of each payment afterwards.
    std::map<std::string, size_t> movimentos;
  };
  const std::vector<Caso> casos = {
      {"EVENT_CONTAS_CANCELAR", receber, {{"pg1", 1}, {"pg4", 2}, {"pg5", 0}}},
      {"EVENT_CONTAS_DELETEPAGAMENTO", receber, {{"pg1", 1}, {"pg4", 2}, {"pg5", 0}}},
      {"EVENT_CONTAS_DELETE", receber, {{"pg1", 2}, {"pg4", 2}, {"pg5", 0}}},
      {"EVENT_CONTAS_DELETE", pagar, {{"pg3", 2}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.evento + " " + c.conta["id"].get<std::string>());
    for (int vez = 0; vez < 2; ++vez) {
      bus->Publish(Org(), c.evento, eventbus::Payload::Bytes(c.conta.dump()),
                   eventbus::Attributes{{"reason", "cliente desistiu"}});
      bus->WaitIdle();
      for (const auto& [pagamento, n] : c.movimentos)
        EXPECT_EQ(do_pagamento(pagamento).size(), n) << pagamento << ", vez " << vez;
    }
  }
  const auto pg1 = do_pagamento("pg1");
  ASSERT_EQ(pg1.size(), 2u);
  const MovimentoCaixa& estorno = pg1[1];
  EXPECT_EQ(estorno.descricao(), "RECEB. CONTA RECEBER Nº 77 PARC. 2/3 (ESTORNO)");
  EXPECT_EQ(estorno.operacao(), "d");
  EXPECT_DOUBLE_EQ(estorno.valor(), -40);
  EXPECT_EQ(estorno.source(), "receivable");
  EXPECT_EQ(estorno.caixa(), "CENTRAL");
  EXPECT_EQ(estorno.tipo_pagamento(), "PIX");
  EXPECT_EQ(estorno.reverse_reason(), "cliente desistiu");
  EXPECT_EQ(estorno.pessoa_id(), "p1");
  EXPECT_EQ(estorno.plano_conta_nome(), "MENSALIDADES");
  const auto pg3 = do_pagamento("pg3");
  ASSERT_EQ(pg3.size(), 2u);
  EXPECT_EQ(pg3[1].descricao(), "PAG. CONTA PAGAR Nº 5 (ESTORNO)");
  EXPECT_EQ(pg3[1].operacao(), "c");
  EXPECT_EQ(pg3[1].source(), "payable");
  // Every posting and its reversal net to nothing: the supply is left.
  auto saldo = movs_->UltimoSaldo(Org(), "CENTRAL", false);
  ASSERT_TRUE(saldo.ok()) << saldo.status();
  EXPECT_DOUBLE_EQ(*saldo, 100);

  EXPECT_FALSE(movs_->AoEstornarConta(Org(), "{", "").ok());
}

// Three payments of one account, two of them into CENTRAL (which holds 100)
// and one into PESSOAL, reversed in one batch: each reversal starts from the
// balance the one before it left on its register and the codes follow on.
void ReversoesDeUmaContaEncadeiam(const MovimentoCaixaService& movs) {
  auto lanca = [&](const std::string& caixa, double valor, const std::string& source_id) {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    auto* m = r.mutable_movimento_caixa();
    m->set_caixa(caixa);
    m->set_operacao("c");
    m->set_valor(valor);
    m->set_descricao("RECEB. CONTA RECEBER Nº 31");
    if (!source_id.empty()) {
      m->set_source("receivable");
      m->set_source_id(source_id);
    }
    auto criado = movs.Create(Org(), r);
    ASSERT_TRUE(criado.ok()) << criado.status();
  };
  lanca("CENTRAL", 100, "");
  lanca("CENTRAL", 40, "pg1");
  lanca("PERSONAL", 10, "pg2");
  lanca("CENTRAL", 25.5, "pg3");
  if (::testing::Test::HasFatalFailure()) return;
  const nlohmann::json conta = {
      {"id", "k9"},
      {"tipo", "rec"},
      {"numDocumento", "31"},
      {"pagamentos",
       {{{"id", "pg1"}, {"caixaId", "CENTRAL"}, {"caixaNome", "CENTRAL"}, {"valor", 40}},
        {{"id", "pg2"}, {"caixaId", "PERSONAL"}, {"caixaNome", "PESSOAL"}, {"valor", 10}},
        {{"id", "pg3"}, {"caixaId", "CENTRAL"}, {"caixaNome", "CENTRAL"}, {"valor", 25.5}}}}};
  ASSERT_TRUE(movs.AoEstornarConta(Org(), conta.dump(), "cliente desistiu").ok());

  auto todos = [&] {
    ::Filter f;
    f.set_limit(100);
    filter::Builder(&f).OrderByAsc("code");
    auto r = movs.server().generic().dao().List(Org(), f);
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::tuple<std::string, int32_t, double>> out;
    if (r.ok()) {
      for (const auto& rec : *r) {
        const auto& mv = static_cast<const MovimentoCaixa&>(*rec);
        out.emplace_back(mv.caixa(), mv.code(), mv.saldo());
      }
    }
    return out;
  };
  const std::vector<std::tuple<std::string, int32_t, double>> esperados = {
      {"CENTRAL", 1, 100},   {"CENTRAL", 2, 140}, {"PERSONAL", 3, 10}, {"CENTRAL", 4, 165.5},
      {"CENTRAL", 5, 125.5}, {"PERSONAL", 6, 0},  {"CENTRAL", 7, 100}};
  EXPECT_EQ(todos(), esperados);
  auto saldo = movs.UltimoSaldo(Org(), "CENTRAL", false);
  ASSERT_TRUE(saldo.ok()) << saldo.status();
  EXPECT_DOUBLE_EQ(*saldo, 100);

  // The same event again finds every posting reversed and writes nothing.
  EXPECT_TRUE(movs.AoEstornarConta(Org(), conta.dump(), "").ok());
  EXPECT_EQ(todos(), esperados);
}

TEST_F(EstornoContasCaixa, ReversalsIntoOneRegisterChainTheirBalances) {
  ReversoesDeUmaContaEncadeiam(*movs_);
}

// The cloud runs the same batch on its PostgreSQL store.
class EstornoContasCaixaNoPostgres : public dao::postgres::testing::ComBancoNovo {
 protected:
  // The registers (with their defaults) and the movements on the test's
  // database.
  void Monta() {
    auto banco =
        std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv_->Dsn(nome_)));
    auto caixas = CaixaService::New(
        dao::postgres::NewPgDatabase(banco, kColecaoCaixa, ::caixa::Caixa::default_instance()));
    ASSERT_TRUE(caixas.ok()) << caixas.status();
    ASSERT_TRUE((*caixas)->server().List(Org(), {}).ok());
    auto movs =
        MovimentoCaixaService::New(dao::postgres::NewPgDatabase(banco, kColecaoMovimentoCaixa,
                                                                MovimentoCaixa::default_instance()),
                                   *caixas, std::make_shared<CaixaClienteInterno>(*caixas));
    ASSERT_TRUE(movs.ok()) << movs.status();
    caixas_ = *caixas;
    movs_ = *movs;
  }
  std::shared_ptr<CaixaService> caixas_;
  std::shared_ptr<MovimentoCaixaService> movs_;
};

TEST_F(EstornoContasCaixaNoPostgres, ReversalsIntoOneRegisterChainTheirBalances) {
  if (Encerrado()) return;
  Monta();
  if (HasFatalFailure()) return;
  ReversoesDeUmaContaEncadeiam(*movs_);
}

// On PostgreSQL two transactions run at once: postings into one register,
// from many threads, each read the code and previous balance under the
// register's lock, so the codes are unique and every balance follows the one
// before it in code order.
TEST_F(EstornoContasCaixaNoPostgres, ConcurrentPostingsIntoOneRegisterChain) {
  if (Encerrado()) return;
  Monta();
  if (HasFatalFailure()) return;
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        ::movimentocaixa::CreateMovimentoCaixaRequest r;
        auto* m = r.mutable_movimento_caixa();
        m->set_caixa("CENTRAL");
        m->set_operacao((t + i) % 3 == 0 ? "d" : "c");
        m->set_valor(1.25 + t);
        m->set_descricao("SUPRIMENTO");
        if (!movs_->Create(Org(), r).ok()) ++falhas;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(falhas, 0);
  ::Filter f;
  f.set_limit(1000);
  filter::Builder(&f).OrderByAsc("code");
  auto todos = movs_->server().generic().dao().List(Org(), f);
  ASSERT_TRUE(todos.ok()) << todos.status();
  ASSERT_EQ(todos->size(), 30u);
  std::set<int32_t> codigos;
  double saldo = 0;
  for (const auto& rec : *todos) {
    const auto& m = static_cast<const MovimentoCaixa&>(*rec);
    EXPECT_TRUE(codigos.insert(m.code()).second) << "code repeated: " << m.code();
    saldo = number::RoundFloat(saldo + m.valor(), 2);
    EXPECT_DOUBLE_EQ(m.saldo(), saldo) << "code " << m.code();
  }
}

}  // namespace
}  // namespace dv::financeiro
