// Closings over a real SQLite file: the tally a new closing gets, the lines a
// caller cannot forge, acceptance that moves the cash and records the decision
// together or not at all, the refusals, and concurrent closings and decisions;
// the movements' summary and dashboard over the same store.
#include "apps/financeiro/fechamento.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "apps/financeiro/resumo.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::financeiro {
namespace {

namespace fs = std::filesystem;
using ::fechamentocaixa::FechamentoCaixa;
using ::movimentocaixa::MovimentoCaixa;

Context Como(const std::string& id, const std::string& nome) {
  user::User u;
  u.set_id(id);
  u.set_name(nome);
  return Background()
      .WithValue(std::string("org"), std::string("1"))
      .WithValue<user::User>("user", u);
}

class FechamentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_fechamento_" + std::to_string(::getpid()) + "_" +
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
    Vizinhos v;
    v.tem_permissao = [this](const Context&, std::string_view p) {
      return !negadas_.count(std::string(p));
    };
    auto movs = MovimentoCaixaService::New(
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoMovimentoCaixa,
                                        MovimentoCaixa::default_instance()),
        caixas_, std::make_shared<CaixaClienteInterno>(caixas_), v);
    ASSERT_TRUE(movs.ok()) << movs.status();
    movs_ = *movs;
    auto server = NewFechamentoCaixaServer(dao::sqlitejson::NewSQLDataBase(
        db_, kColecaoFechamentoCaixa, FechamentoCaixa::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    // Stands for the upload queue: a row per decision, written in the
    // decision's transaction; a failing row fails the decision.
    auto enfileira = [this](const Context&, const FechamentoCaixa& c) -> absl::Status {
      if (fila_recusa_) return absl::InternalError("fila recusada");
      fila_.push_back(c.id() + "|" + c.situacao());
      return absl::OkStatus();
    };
    server->generic().OnAfterCreate = nullptr;
    auto svc = FechamentoCaixaService::New(*server, movs_, v, enfileira);
    ASSERT_TRUE(svc.ok()) << svc.status();
    svc_ = *svc;
    ASSERT_TRUE(caixas_->server().List(Ana(), {}).ok());
  }
  void TearDown() override {
    svc_.reset();
    movs_.reset();
    caixas_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  static Context Ana() { return Como("u1", "Ana"); }

  // A closing covers the whole seconds before it: takings of the current
  // second wait for the next closing.
  static void ProximoSegundo() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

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
    ASSERT_TRUE(out.ok()) << out.status();
  }

  absl::StatusOr<FechamentoCaixa> Fecha(const Context& ctx, FechamentoCaixa c) {
    ::fechamentocaixa::CreateFechamentoCaixaRequest r;
    *r.mutable_fechamentocaixa() = std::move(c);
    auto out = svc_->server().Create(ctx, r);
    if (!out.ok()) return out.status();
    return out->fechamentocaixa();
  }

  static FechamentoCaixa DaAna() {
    FechamentoCaixa c;
    c.set_usuariocaixaid("u1");
    c.set_usuariocaixanome("Ana");
    c.set_caixaid(kCaixaVendas);
    return c;
  }

  std::vector<MovimentoCaixa> Movimentos(const std::string& source) {
    ::movimentocaixa::ListMovimentoCaixaRequest r;
    r.mutable_filter()->set_limit(1000);
    auto out = movs_->server().List(Ana(), r);
    EXPECT_TRUE(out.ok()) << out.status();
    std::vector<MovimentoCaixa> v;
    if (out.ok())
      for (const auto& m : out->movimento_caixa_list())
        if (m.source() == source) v.push_back(m);
    return v;
  }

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
  std::set<std::string> negadas_;
  std::vector<std::string> fila_;
  bool fila_recusa_ = false;
};

const ::fechamentocaixa::Apuracao* Linha(const FechamentoCaixa& c, const std::string& tipo) {
  for (const auto& l : c.valores())
    if (l.tipopagamento() == tipo) return &l;
  return nullptr;
}

TEST_F(FechamentoTest, TallyPerKindAndForgedLinesIgnored) {
  Lanca("u1", 100);
  Lanca("u1", 50);
  Lanca("u1", 30, "DINHEIRO", "d");
  Lanca("u1", 20, "PIX");
  Lanca("u2", 999);  // another operator's takings stay out
  ProximoSegundo();
  FechamentoCaixa c = DaAna();
  auto* l = c.add_valores();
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
  c.set_situacao("ACEITO");
  c.set_numero(77);
  auto got = Fecha(Ana(), c);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->numero(), 1);
  EXPECT_EQ(got->situacao(), "PENDENTE");
  EXPECT_TRUE(got->periodoautomatico());
  EXPECT_LE(got->datahorainicial().seconds(), got->datahorafinal().seconds());
  struct Caso {
    const char* tipo;
    double informado, entrada, saida, apurado, diferenca;
  };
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
    EXPECT_NE(x->id(), "forjada");
  }
  EXPECT_DOUBLE_EQ(got->diferenca(), -15);

  struct Recusa {
    const char* what;
    Context ctx;
    FechamentoCaixa c;
    absl::StatusCode code;
    std::string texto;
  };
  FechamentoCaixa sem_fim = DaAna();
  sem_fim.mutable_datahorainicial()->set_seconds(1000);
  FechamentoCaixa bia;
  bia.set_usuariocaixaid("u3");
  bia.set_usuariocaixanome("Bia");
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
  vendas.set_caixadestinoid("vendas");
  auto falta = q;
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
  EXPECT_FALSE(svc_->AceitaFechamento(Ana(), q).ok());
  EXPECT_EQ(Le(c->id()).situacao(), "PENDENTE");
  EXPECT_TRUE(Movimentos(kSourceSangriaFechamento).empty());
  fila_recusa_ = false;

  auto ok = svc_->AceitaFechamento(Como("g1", "Gerente"), q);
  ASSERT_TRUE(ok.ok()) << ok.status();
  FechamentoCaixa aceito = Le(c->id());
  EXPECT_EQ(aceito.situacao(), "ACEITO");
  EXPECT_EQ(aceito.aprovadorid(), "g1");
  EXPECT_EQ(fila_, std::vector<std::string>{c->id() + "|ACEITO"});
  auto movs = Movimentos(kSourceSangriaFechamento);
  ASSERT_EQ(movs.size(), 2u);
  std::map<std::string, MovimentoCaixa> por_caixa;
  for (const auto& m : movs) por_caixa[m.caixa()] = m;
  EXPECT_DOUBLE_EQ(por_caixa["VENDAS"].valor(), -350);
  EXPECT_EQ(por_caixa["VENDAS"].operacao(), "d");
  EXPECT_EQ(por_caixa["VENDAS"].user_id(), "u1");
  EXPECT_EQ(por_caixa["VENDAS"].descricao(),
            "SANGRIA FECHAMENTO DE CAIXA (" +
                absl::AsciiStrToUpper(FechamentoCaixaService::TextoDoPeriodo(aceito)) + ")");
  EXPECT_DOUBLE_EQ(por_caixa["CENTRAL"].valor(), 350);
  EXPECT_EQ(por_caixa["CENTRAL"].descricao().rfind("TRANSFERENCIA FECHAMENTO DE CAIXA (", 0), 0u);

  auto again = svc_->AceitaFechamento(Ana(), q);
  EXPECT_EQ(again.status().message(), "Fechamento já foi aceito");
  EXPECT_EQ(Movimentos(kSourceSangriaFechamento).size(), 2u);
  // The withdrawal never enters a later tally.
  auto depois = Fecha(Ana(), DaAna());
  EXPECT_EQ(depois.status().message(),
            "caixa já fechado, não existe movimentação depois do último fechamento, número do "
            "último fechamento: 1");
}

TEST_F(FechamentoTest, RefusalsOfUpdatesAndDecisions) {
  Lanca("u1", 100);
  ProximoSegundo();
  auto aceito = Fecha(Ana(), DaAna());
  ASSERT_TRUE(aceito.ok()) << aceito.status();
  ::fechamentocaixa::AceitaFechamentoRequest a;
  a.set_id(aceito->id());
  ASSERT_TRUE(svc_->AceitaFechamento(Ana(), a).ok());
  Lanca("u1", 10);
  ProximoSegundo();
  auto rejeitado = Fecha(Ana(), DaAna());
  ASSERT_TRUE(rejeitado.ok()) << rejeitado.status();
  ::fechamentocaixa::RejeitaFechamentoRequest rj;
  rj.set_id(rejeitado->id());
  rj.set_motivo("  contagem errada ");
  auto rej = svc_->RejeitaFechamento(Ana(), rj);
  ASSERT_TRUE(rej.ok()) << rej.status();
  EXPECT_EQ(rej->fechamentocaixa().motivorejeicao(), "  contagem errada ");
  // A rejected period may be closed again.
  auto pendente = Fecha(Ana(), DaAna());
  ASSERT_TRUE(pendente.ok()) << pendente.status();

  auto altera = [&](const FechamentoCaixa& base, auto muda) {
    ::fechamentocaixa::UpdateFechamentoCaixaRequest u;
    u.set_id(base.id());
    FechamentoCaixa c;
    muda(c, base);
    *u.mutable_fechamentocaixa() = c;
    return svc_->server().Update(Ana(), u).status();
  };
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
    negadas_ = c.negadas;
    absl::Status st = c.faz();
    negadas_.clear();
    EXPECT_EQ(st.code(), c.code) << st;
    // Validation messages come inside the collector's text.
    EXPECT_NE(st.message().find(c.texto), std::string::npos) << st.message();
    if (!c.reason.empty()) {
      auto d = grpcutil::ErrorDetails(st);
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].reason(), c.reason);
    }
  }
  EXPECT_EQ(Le(aceito->id()).obs(), "");
  // With the permission the note of an accepted closing changes.
  EXPECT_TRUE(altera(*aceito, nova_obs).ok());
  EXPECT_EQ(Le(aceito->id()).obs(), "conferido de novo");

  // The tally edit changes the counted amount only, and the difference with it.
  ::fechamentocaixa::UpdateApuracaoRequest r;
  r.set_fechamentocaixaid(pendente->id());
  r.set_id(pendente->valores(0).id());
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
  Lanca("u1", 100);
  ProximoSegundo();
  auto primeiro = Fecha(Ana(), DaAna());
  ASSERT_TRUE(primeiro.ok()) << primeiro.status();
  Lanca("u1", 7);
  ProximoSegundo();
  auto segundo = Fecha(Ana(), DaAna());
  ASSERT_TRUE(segundo.ok()) << segundo.status();
  EXPECT_EQ(segundo->datahorainicial().seconds(), primeiro->datahorafinal().seconds() + 1);
  ASSERT_NE(Linha(*segundo, "DINHEIRO"), nullptr);
  EXPECT_DOUBLE_EQ(Linha(*primeiro, "DINHEIRO")->valorapurado(), 100);
  EXPECT_DOUBLE_EQ(Linha(*segundo, "DINHEIRO")->valorapurado(), 7);
}

TEST_F(FechamentoTest, QuickClosingCountsKindsWithoutMovements) {
  Lanca("u1", 80);
  ProximoSegundo();
  ::fechamentocaixa::FechamentoCaixaRapidoRequest q;
  q.set_dinheiro(80);
  q.set_pix(25);
  auto out = svc_->FechamentoCaixaRapido(Ana(), q);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->message(), "Fechamento criado com sucesso");
  EXPECT_EQ(out->fechamentocaixa().caixaid(), "VENDAS");
  EXPECT_DOUBLE_EQ(out->fechamentocaixa().diferenca(), 25);
}

TEST_F(FechamentoTest, ConcurrentClosingsAndAcceptances) {
  Lanca("u1", 60);
  ProximoSegundo();
  std::atomic<int> criados{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (Fecha(Ana(), DaAna()).ok()) ++criados;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(criados.load(), 1);
  ::fechamentocaixa::ListFechamentoCaixaRequest lr;
  auto all = svc_->server().List(Ana(), lr);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->fechamentocaixalist_size(), 1);

  ::fechamentocaixa::AceitaFechamentoRequest q;
  q.set_id(all->fechamentocaixalist(0).id());
  q.set_realizarsangria(true);
  std::atomic<int> aceitos{0}, ja{0};
  ts.clear();
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      auto r = svc_->AceitaFechamento(Ana(), q);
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
  lanca("VENDAS", "d", 15, "PIX", "ESTORNO 3");
  ::movimentocaixa::ResumoMovimentoCaixaRequest rq;
  rq.mutable_list()->set_caixa("VENDAS");
  auto r = ResumoMovimentos(*movs_, Ana(), rq);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_DOUBLE_EQ(r->abertura_especie(), 100);
  EXPECT_DOUBLE_EQ(r->entradas_especie(), 50);
  EXPECT_DOUBLE_EQ(r->saidas_especie(), 30);
  EXPECT_DOUBLE_EQ(r->saldo_especie(), 120);
  EXPECT_DOUBLE_EQ(r->total_recebiveis(), 80);
  ASSERT_EQ(r->recebiveis_por_tipo_size(), 1);  // PIX cancels out
  EXPECT_EQ(r->recebiveis_por_tipo(0).tipo_pagamento(), "CARTAO CREDITO");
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
  for (const Caso& c : std::vector<Caso>{{"", 445, 45}, {"CENTRAL", 200, 50}}) {
    SCOPED_TRACE(c.caixa);
    ::movimentocaixa::DashboardMovimentoCaixaRequest d;
    d.set_caixa(c.caixa);
    auto out = DashboardMovimentos(*movs_, {}, Ana(), d, absl::Now());
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_DOUBLE_EQ(out->total().entradas(), c.entradas);
    EXPECT_DOUBLE_EQ(out->total().saidas(), c.saidas);
    ASSERT_GT(out->dias_size(), 0);
    EXPECT_DOUBLE_EQ(out->dias(out->dias_size() - 1).saldo(), c.entradas - c.saidas);
    for (const auto& conta : out->caixas()) {
      if (conta.caixa() == "CENTRAL") {
        EXPECT_DOUBLE_EQ(conta.saldo_final(), 150);
      }
    }
  }
  ::movimentocaixa::DashboardMovimentoCaixaRequest invertido;
  invertido.mutable_data_inicial()->set_seconds(1773144000);  // 2026-03-10
  invertido.mutable_data_final()->set_seconds(1772366400);    // 2026-03-01
  EXPECT_EQ(DashboardMovimentos(*movs_, {}, Ana(), invertido, absl::Now()).status().message(),
            "A data final é anterior à data inicial");
}

}  // namespace
}  // namespace dv::financeiro
