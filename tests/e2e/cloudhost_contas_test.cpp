// Receivables and payables on the test host, over HTTP: titles created,
// numbered, split into instalments or a fixed recurrence, read with their
// debt and situation as of now, one live title per origin and operation,
// the rules' refusals, updates; on the host's SQLite file and on the suite's
// PostgreSQL under row-level security, where two organisations stay apart
// and parallel creations of one origin store exactly one title; a
// receivable's payment link sent through the sales documents' sender, a
// person's balance over the companies of a group that share the credit
// limit, and the payment methods' and store credits' changes announced once
// on the host's bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace titulos_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kReceber[] = "/api/contas-receber";
constexpr char kPagar[] = "/api/contas-pagar";
constexpr char kPessoa[] = "2pessoa0000000000000000001";
constexpr char kCpf[] = "52998224725";

absl::TimeZone Fortaleza() {
  absl::TimeZone z;
  if (!absl::LoadTimeZone("America/Fortaleza", &z)) z = absl::FixedTimeZone(-3 * 3600);
  return z;
}

// Noon at the shop, `dias` days from today.
std::string Dia(int dias) {
  const absl::CivilDay hoje = absl::ToCivilDay(absl::Now(), Fortaleza()) + dias;
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ",
                          absl::FromCivil(absl::CivilSecond(hoje) + 12 * 3600, Fortaleza()),
                          absl::UTCTimeZone());
}

json Titulo(const std::string& descricao, double valor, const std::string& vencimento) {
  return json{{"descricao", descricao},
              {"valor", valor},
              {"pessoaId", kPessoa},
              {"pessoaNome", "maria da silva"},
              {"pessoaCpfCnpj", "529.982.247-25"},
              {"vencimento", vencimento}};
}

std::vector<json> Lista(const Host& h, const std::string& org, const std::string& base,
                        const json& pedido = json::object()) {
  Reply r = h.Como(org, "POST", base + "/list", pedido);
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<json> out;
  const json corpo = Corpo(r);
  for (const auto& c : corpo["contasList"]) out.push_back(c);
  std::sort(out.begin(), out.end(),
            [](const json& a, const json& b) { return a["numero"] < b["numero"]; });
  return out;
}

class CloudhostContasTest : public CloudhostNuvemTest {
 protected:
  // The host on its SQLite file (PostgreSQL: the fixture's Inicia).
  std::unique_ptr<Host> NoSqlite(const std::string& log) {
    auto h =
        std::make_unique<Host>(dir_,
                               std::vector<std::string>{"--port", "0", "--org", "orgA", "--data",
                                                        dir_.path() + "/dados-" + log},
                               log);
    EXPECT_TRUE(h->Pronto()) << h->processo().Output();
    return h;
  }

  // The worked examples, the shown values, the rules and the updates.
  void TitulosDeUmaOrganizacao(const Host& h) {
    // Three instalments from 31 January of a leap year.
    json aluguel = Titulo("aluguel", 100, "2028-01-31T15:00:00Z");
    aluguel["parcelas"] = 3;
    aluguel["id"] = "id-do-cliente";
    Reply criada = h.Como("orgA", "POST", kReceber, json{{"contas", aluguel}});
    ASSERT_EQ(criada.status, 200) << criada.body;
    EXPECT_NE(Corpo(criada)["contas"]["id"], "id-do-cliente");
    auto titulos = Lista(h, "orgA", kReceber);
    ASSERT_EQ(titulos.size(), 3u);
    const char* dias[] = {"2028-01-31", "2028-03-02", "2028-03-31"};
    const int primeiro = titulos[0]["numero"];
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(titulos[i]["numero"], primeiro + i);
      EXPECT_EQ(titulos[i]["valor"], 100);
      EXPECT_EQ(titulos[i]["parcela"], absl::StrCat(i + 1, "/3"));
      EXPECT_EQ(titulos[i]["descricao"], absl::StrCat("ALUGUEL ", i + 1, "/3"));
      EXPECT_EQ(titulos[i]["vencimento"].get<std::string>().substr(0, 10), dias[i]);
      EXPECT_EQ(titulos[i]["tipo"], "rec");
      EXPECT_EQ(titulos[i]["pessoaCpfCnpj"], kCpf);
    }

    // A fixed recurrence of three months from 10 March, on the payables.
    json fixa = Titulo("aluguel", 100, "2030-03-10T15:00:00Z");
    fixa["periodicidade"] = "PERIODICIDADE_MENSAL";
    fixa["periodicidadeQuantidade"] = 3;
    ASSERT_EQ(h.Como("orgA", "POST", kPagar, json{{"contas", fixa}}).status, 200);
    auto pagas = Lista(h, "orgA", kPagar);
    ASSERT_EQ(pagas.size(), 3u);
    const char* mensais[] = {"2030-03-10", "2030-04-10", "2030-05-10"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pagas[i]["numero"], pagas[0]["numero"].get<int>() + i);
      EXPECT_EQ(pagas[i]["descricao"], absl::StrCat("ALUGUEL ", i + 1, "/3"));
      EXPECT_EQ(pagas[i]["vencimento"].get<std::string>().substr(0, 10), mensais[i]);
    }
    EXPECT_EQ(Lista(h, "orgA", kReceber).size(), 3u) << "each service lists its own kind";

    // What a read shows as of now.
    json atrasada = Titulo("mensalidade", 100, Dia(-10));
    atrasada["jurosMesPercentual"] = 3;
    atrasada["multaPercentual"] = 2;
    atrasada["tipoMoeda"] = "EUR";
    Reply a = h.Como("orgA", "POST", kReceber, json{{"contas", atrasada}});
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id_atrasada = Corpo(a)["contas"]["id"];
    Reply lida = h.Como("orgA", "GET", std::string(kReceber) + "/" + id_atrasada);
    ASSERT_EQ(lida.status, 200) << lida.body;
    const json c = Corpo(lida)["contas"];
    EXPECT_EQ(c["diasAtraso"], 10);
    EXPECT_DOUBLE_EQ(c["valorJuros"].get<double>(), 1.00);
    EXPECT_DOUBLE_EQ(c["valorMulta"].get<double>(), 2.00);
    EXPECT_DOUBLE_EQ(c["divida"].get<double>(), 103.00);
    EXPECT_EQ(c["situacaoDias"], "Atrasada em 10 dias");
    EXPECT_EQ(c["tipoMoeda"], "BRL");
    struct Texto {
      int dias;
      const char* texto;
    } textos[] = {{1, "A vencer em 1 dias"}, {0, "Vencendo HOJE"}};
    for (const auto& t : textos) {
      Reply r = h.Como("orgA", "POST", kPagar, json{{"contas", Titulo("luz", 50, Dia(t.dias))}});
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Corpo(r)["contas"]["situacaoDias"], t.texto);
      EXPECT_DOUBLE_EQ(Corpo(r)["contas"]["divida"].get<double>(), 50.00);
    }

    // One live title per origin and operation; the payables apart.
    json venda = Titulo("venda 10", 80, Dia(30));
    venda["origem"] = "pedido";
    venda["origemId"] = "pedido-10";
    ASSERT_EQ(h.Como("orgA", "POST", kReceber, json{{"contas", venda}}).status, 200);
    Reply repetida = h.Como("orgA", "POST", kReceber, json{{"contas", venda}});
    EXPECT_EQ(repetida.status, 409) << repetida.body;
    EXPECT_EQ(Corpo(repetida)["code"], 6);
    EXPECT_EQ(Corpo(repetida)["message"],
              "ja existe uma conta para a mesma origem e mesma operacao");
    EXPECT_EQ(h.Como("orgA", "POST", kPagar, json{{"contas", venda}}).status, 200);

    // Broken rules: all of them in one refusal, nothing stored.
    json errada = {{"valor", 0.001},
                   {"obs", "abc"},
                   {"parcelas", 2},
                   {"periodicidade", "PERIODICIDADE_MENSAL"}};
    Reply recusada = h.Como("orgA", "POST", kReceber, json{{"contas", errada}});
    EXPECT_EQ(recusada.status, 400) << recusada.body;
    EXPECT_EQ(Corpo(recusada)["code"], 3);
    for (const char* m :
         {"Descrição é obrigatório", "Id da Pessoa é obrigatório", "Observação", "Valor",
          "Data de Vencimento é obrigatório",
          "Não é possível usar Parcelas e Periodicidade ao mesmo tempo",
          "Informe a quantidade de períodos (mínimo 2) ou marque Prazo indeterminado"}) {
      EXPECT_TRUE(absl::StrContains(Corpo(recusada)["message"].get<std::string>(), m))
          << m << ": " << recusada.body;
    }
    // Settled on creation: one payment of what remains, in cash.
    json quitar = Titulo("quitada", 10, Dia(0));
    quitar["situacao"] = "QUITADO";
    Reply q = h.Como("orgA", "POST", kReceber, json{{"contas", quitar}});
    ASSERT_EQ(q.status, 200) << q.body;
    EXPECT_EQ(Corpo(q)["contas"]["situacao"], "QUITADO");
    ASSERT_EQ(Corpo(q)["contas"]["pagamentos"].size(), 1u);
    EXPECT_EQ(Corpo(q)["contas"]["pagamentos"][0]["formaPagamentoNome"], "DINHEIRO");
    EXPECT_EQ(Corpo(q)["contas"]["pagamentos"][0]["caixaId"], "VENDAS");
    EXPECT_EQ(Lista(h, "orgA", kReceber).size(), 6u);

    // An update keeps the number and the kind; a cancellation needs its
    // reason.
    json mudada = c;
    mudada["numero"] = 999;
    mudada["tipo"] = "pag";
    mudada["descricao"] = "mensalidade de março";
    mudada["situacao"] = "PENDENTE";
    const std::string rota = std::string(kReceber) + "/" + id_atrasada;
    Reply u = h.Como("orgA", "PUT", rota, json{{"contas", mudada}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(Corpo(u)["contas"]["descricao"], "MENSALIDADE DE MARCO");
    EXPECT_EQ(Corpo(u)["contas"]["numero"], c["numero"]);
    EXPECT_EQ(Corpo(u)["contas"]["tipo"], "rec");
    mudada["situacao"] = "CANCELADO";
    Reply cancela = h.Como("orgA", "PUT", rota, json{{"contas", mudada}});
    EXPECT_EQ(cancela.status, 400) << cancela.body;
    EXPECT_EQ(Corpo(cancela)["code"], 3);
    EXPECT_EQ(Corpo(cancela)["message"], "Para cancelar contas, é preciso definir o motivo");
    mudada["descricao"] = "";
    Reply invalida = h.Como("orgA", "PUT", rota, json{{"contas", mudada}});
    EXPECT_EQ(invalida.status, 400) << invalida.body;
    EXPECT_EQ(Corpo(h.Como("orgA", "GET", rota))["contas"]["descricao"], "MENSALIDADE DE MARCO");
  }
};

TEST_F(CloudhostContasTest, TitlesOnTheHostsSqliteFile) {
  host_ = NoSqlite("sqlite.log");
  if (HasFatalFailure()) return;
  TitulosDeUmaOrganizacao(*host_);
}

TEST_F(CloudhostContasTest, TitlesOnPostgres) {
  host_ = Inicia("postgres.log");
  if (HasFatalFailure()) return;
  TitulosDeUmaOrganizacao(*host_);
}

// Under row-level security organisation B never lists, reads or finds by
// CPF A's titles, and numbers its own from 1; parallel creations of one
// origin store one title, and parallel creations of others share no number.
TEST_F(CloudhostContasTest, OrganisationsApartAndParallelCreationsOnPostgres) {
  host_ = Inicia("paralelo.log");
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        host_->Como("orgA", "POST", kReceber, json{{"contas", Titulo("a", 10, Dia(5))}}).status,
        200);
  }
  Reply b = host_->Como("orgB", "POST", kReceber, json{{"contas", Titulo("b", 10, Dia(5))}});
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(Corpo(b)["contas"]["numero"], 1);
  const std::string id_b = Corpo(b)["contas"]["id"];
  auto de_a = Lista(*host_, "orgA", kReceber);
  ASSERT_EQ(de_a.size(), 3u);
  EXPECT_EQ(Lista(*host_, "orgB", kReceber).size(), 1u);
  const json por_cpf = {{"filter", {{"main", kCpf}}}};
  EXPECT_EQ(Lista(*host_, "orgB", kReceber, por_cpf).size(), 1u);
  EXPECT_EQ(Lista(*host_, "orgA", kReceber, por_cpf).size(), 3u);
  EXPECT_EQ(
      host_->Como("orgB", "GET", std::string(kReceber) + "/" + de_a[0]["id"].get<std::string>())
          .status,
      404);
  EXPECT_EQ(host_->Como("orgA", "GET", std::string(kReceber) + "/" + id_b).status, 404);

  // Eight creations of one sale at once: one title.
  json venda = Titulo("venda 77", 30, Dia(10));
  venda["origem"] = "pedido";
  venda["origemId"] = "pedido-77";
  std::atomic<int> criadas{0}, repetidas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      Reply r = host_->Como("orgA", "POST", kReceber, json{{"contas", venda}});
      if (r.status == 200) ++criadas;
      if (r.status == 409) ++repetidas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(criadas, 1);
  EXPECT_EQ(repetidas, 7);
  EXPECT_EQ(Lista(*host_, "orgA", kReceber, json{{"origemId", {"pedido-77"}}}).size(), 1u);

  // Parallel creations in both organisations: numbers never shared.
  ts.clear();
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      json t = Titulo("paralela", 10, Dia(3));
      t["parcelas"] = 2;
      EXPECT_EQ(host_->Como(i % 2 ? "orgB" : "orgA", "POST", kReceber, json{{"contas", t}}).status,
                200);
    });
  }
  for (auto& t : ts) t.join();
  for (const std::string org : {"orgA", "orgB"}) {
    std::set<int> numeros;
    auto todos = Lista(*host_, org, kReceber, json{{"filter", {{"limit", 100}}}});
    for (const auto& c : todos) numeros.insert(c["numero"].get<int>());
    EXPECT_EQ(numeros.size(), todos.size()) << org;
    EXPECT_EQ(*numeros.begin(), 1) << org;
    EXPECT_EQ(*numeros.rbegin(), static_cast<int>(todos.size())) << org;
  }
}

// Each kind's routes know their own titles only: a receivable's id on the
// payables' routes (and the other way round) is not found and nothing of it
// changes. The instalments of an operation carry its origin, and cancelling
// by origin reaches every one of its titles, past the first page, in its own
// organisation only.
TEST_F(CloudhostContasTest, TitlesOfOneKindAndWholeOriginsOnPostgres) {
  host_ = Inicia("especies-origens.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  Reply r = h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("aluguel", 100, Dia(5))}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string receber = Corpo(r)["contas"]["id"];
  Reply p = h.Como("orgA", "POST", kPagar, json{{"contas", Titulo("energia", 80, Dia(5))}});
  ASSERT_EQ(p.status, 200) << p.body;
  const std::string pagar = Corpo(p)["contas"]["id"];
  struct Alheio {
    std::string base, id, descricao;
  };
  for (const Alheio& a : {Alheio{kPagar, receber, "ALUGUEL"}, Alheio{kReceber, pagar, "ENERGIA"}}) {
    SCOPED_TRACE(a.base);
    const std::string rota = a.base + "/" + a.id;
    EXPECT_EQ(h.Como("orgA", "GET", rota).status, 404);
    json outro = Titulo("trocada", 1, Dia(1));
    EXPECT_EQ(h.Como("orgA", "PUT", rota, json{{"contas", outro}}).status, 404);
    EXPECT_EQ(h.Como("orgA", "DELETE", rota).status, 404);
    const std::string propria = (a.base == kPagar ? std::string(kReceber) : kPagar) + "/" + a.id;
    Reply lida = h.Como("orgA", "GET", propria);
    ASSERT_EQ(lida.status, 200) << lida.body;
    EXPECT_EQ(Corpo(lida)["contas"]["descricao"], a.descricao);
  }

  // A sale of three instalments, and more titles of the same sale than a
  // page holds; organisation B has one of an origin of the same name.
  json venda = Titulo("venda 9", 30, Dia(10));
  venda["origem"] = "pedido";
  venda["origemId"] = "pedido-9";
  venda["parcelas"] = 3;
  ASSERT_EQ(h.Como("orgA", "POST", kReceber, json{{"contas", venda}}).status, 200);
  const json por_origem = {{"origemId", {"pedido-9"}}, {"filter", {{"limit", 500}}}};
  auto parcelas = Lista(h, "orgA", kReceber, por_origem);
  ASSERT_EQ(parcelas.size(), 3u);
  for (const auto& t : parcelas) {
    EXPECT_EQ(t["origem"], "pedido") << t.dump();
    EXPECT_EQ(t["origemId"], "pedido-9") << t.dump();
  }
  constexpr int kMais = 56;
  std::atomic<int> criadas{0};
  std::vector<std::thread> ts;
  for (int f = 0; f < 4; ++f) {
    ts.emplace_back([&, f] {
      for (int i = f; i < kMais; i += 4) {
        json t = Titulo("venda 9 entrega", 5, Dia(20));
        t["origem"] = "pedido";
        t["origemId"] = "pedido-9";
        t["parcela"] = absl::StrCat("E", i);
        if (h.Como("orgA", "POST", kReceber, json{{"contas", t}}).status == 200) ++criadas;
      }
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(criadas, kMais);
  ASSERT_EQ(h.Como("orgB", "POST", kReceber, json{{"contas", venda}}).status, 200);

  Reply cancelada =
      h.Como("orgA", "POST", std::string(kReceber) + "/cancelar",
             json{{"origemId", "pedido-9"}, {"motivo", "venda cancelada pelo cliente"}});
  ASSERT_EQ(cancelada.status, 200) << cancelada.body;
  auto todas = Lista(h, "orgA", kReceber, por_origem);
  ASSERT_EQ(todas.size(), 3u + kMais);
  int abertas = 0;
  for (const auto& t : todas) abertas += t["situacao"] != "CANCELADO";
  EXPECT_EQ(abertas, 0);
  for (const auto& t : Lista(h, "orgB", kReceber, por_origem)) {
    EXPECT_EQ(t["situacao"], "PENDENTE") << t.dump();
  }
}

// The title jobs walk every organisation on the host's SQLite file too: each
// answers its text, the titles of both organisations that fell due are
// settled and the open-ended recurrence gets its next title.
TEST_F(CloudhostContasTest, TitleJobsWalkEveryOrganisationOnTheSqliteFile) {
  host_ = std::make_unique<Host>(
      dir_,
      std::vector<std::string>{"--port", "0", "--org", "orgA", "--config", config_, "--data",
                               dir_.path() + "/dados-rotinas"},
      "rotinas.log");
  ASSERT_TRUE(host_->Pronto()) << host_->processo().Output();
  const Host& h = *host_;
  Reply b =
      h.Como("orgB", "POST", "/api/orgs",
             json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  std::map<std::string, std::string> devidas, fixas;
  for (const std::string org : {"orgA", "orgB"}) {
    json t = Titulo("mensalidade " + org, 40, Dia(-1));
    t["baixaAutomatica"] = true;
    Reply r = h.Como(org, "POST", kReceber, json{{"contas", t}});
    ASSERT_EQ(r.status, 200) << r.body;
    devidas[org] = Corpo(r)["contas"]["id"];
    json fixa = Titulo("aluguel " + org, 900, Dia(-20));
    fixa["periodicidade"] = "PERIODICIDADE_MENSAL";
    fixa["periodicidadeIndeterminada"] = true;
    Reply f = h.Como(org, "POST", kPagar, json{{"contas", fixa}});
    ASSERT_EQ(f.status, 200) << f.body;
    fixas[org] = Corpo(f)["contas"]["id"];
  }
  struct Rotina {
    std::string rota, texto;
  };
  for (const Rotina& j :
       {Rotina{"/api/financeiro/contas/auto_baixa_contas",
               "Processo de baixa de contas concluido. Confira o log para mais informacoes!"},
        Rotina{"/api/financeiro/contas/aviso_vencimento",
               "Processo de aviso de vencimento iniciado. Confira o log para mais informacoes!"},
        Rotina{"/api/financeiro/contas/gera_periodicidade",
               "Processo de geração de contas periódicas concluído. Confira o log para mais "
               "informações!"}}) {
    Reply r = h.Como("orgA", "POST", j.rota, json::object());
    EXPECT_EQ(r.status, 200) << j.rota << ": " << r.body;
    EXPECT_EQ(Corpo(r), j.texto) << r.body;
  }
  for (const std::string org : {"orgA", "orgB"}) {
    SCOPED_TRACE(org);
    Reply lida = h.Como(org, "GET", std::string(kReceber) + "/" + devidas[org]);
    ASSERT_EQ(lida.status, 200) << lida.body;
    EXPECT_EQ(Corpo(lida)["contas"]["situacao"], "QUITADO") << lida.body;
    EXPECT_EQ(Corpo(lida)["contas"]["baixadoSistema"], true);
    auto seguintes = Lista(h, org, kPagar, json{{"origemId", {fixas[org]}}});
    ASSERT_EQ(seguintes.size(), 1u);
    EXPECT_EQ(seguintes[0]["origem"], "periodicidade");
  }
}

// A person renamed through the people's routes is renamed on every title of
// theirs, of both kinds, in their own organisation only.
TEST_F(CloudhostContasTest, ARenamedPersonRenamesTheirTitlesOnPostgres) {
  host_ = Inicia("pessoa-renomeada.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  Reply criada = h.Como("orgA", "POST", "/api/pessoas",
                        json{{"person", {{"name", "maria da silva"}, {"cpfCnpj", kCpf}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const json pessoa = Corpo(criada)["person"];
  const std::string id = pessoa["id"];
  for (const std::string org : {"orgA", "orgB"}) {
    for (const char* base : {kReceber, kPagar}) {
      json t = Titulo("servico", 10, Dia(3));
      t["pessoaId"] = id;
      ASSERT_EQ(h.Como(org, "POST", base, json{{"contas", t}}).status, 200);
    }
  }
  json renomeada = pessoa;
  renomeada["name"] = "Maria Souza";
  Reply r = h.Como("orgA", "PUT", "/api/pessoas", json{{"id", id}, {"person", renomeada}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto nomes = [&](const std::string& org) {
    std::set<std::string> out;
    for (const char* base : {kReceber, kPagar}) {
      for (const auto& t : Lista(h, org, base)) out.insert(t["pessoaNome"].get<std::string>());
    }
    return out;
  };
  EXPECT_TRUE(Eventually([&] { return nomes("orgA") == std::set<std::string>{"MARIA SOUZA"}; },
                         std::chrono::seconds(20)))
      << *nomes("orgA").begin();
  EXPECT_EQ(nomes("orgB"), std::set<std::string>{"MARIA DA SILVA"});
}

// The bus events the host recorded for the records of ids, as
// "<event> <org>[ antes]", in a stable order.
std::vector<std::string> EventosDe(const Host& h, const std::set<std::string>& ids) {
  Reply r = h.ComoPlataforma("orgA", "GET", "/cloudhost/eventos");
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::string> out;
  for (const auto& e : Corpo(r).value("eventos", json::array())) {
    if (!ids.count(e.value("id", ""))) continue;
    out.push_back(absl::StrCat(e.value("evento", ""), " ", e.value("org", ""),
                               e.value("antes", false) ? " antes" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CloudhostNuvemTest, PaymentLinkCreditLimitAndTheBusEventsOfPaymentMethods) {
  constexpr char kFrontend[] = "https://app.loja.example";
  host_ = Inicia("contas-nuvem.log", {}, {{"FRONTEND_HOST", kFrontend}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  for (const std::string org : {"orgB", "orgC"}) {
    Reply r = h.Como(
        org, "POST", "/api/orgs",
        json{{"org", {{"id", org}, {"name", "EMPRESA " + org}, {"status", "STATUS_ACTIVE"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // A receivable's payment link, by WhatsApp Web through the sales
  // documents' sender: the text with the checkout link comes back to the
  // screen, and the attempt leaves its charge record.
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = h.Como("orgA", "POST", "/api/message/templates/list",
                         json{{"eventType", "vendas.cobranca.link_pagamento"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
  Reply criada =
      h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("mensalidade", 80, Dia(5))}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["contas"]["id"];
  Reply pagar = h.Como("orgA", "POST", kPagar, json{{"contas", Titulo("energia", 30, Dia(5))}});
  ASSERT_EQ(pagar.status, 200) << pagar.body;
  const std::string id_pagar = Corpo(pagar)["contas"]["id"];
  const json envio = {
      {"ids", {id}},
      {"channel", "whatsapp"},
      {"destinatarios", {{{"contaId", id}, {"nome", "Ana"}, {"telefone", "(85) 98765-4321"}}}}};
  Reply enviada = h.Como("orgA", "POST", std::string(kReceber) + "/send-payment-link", envio);
  ASSERT_EQ(enviada.status, 200) << enviada.body << host_->processo().Output();
  const json resposta = Corpo(enviada);
  ASSERT_EQ(resposta.value("contasList", json::array()).size(), 1u) << enviada.body;
  EXPECT_EQ(resposta["contasList"][0]["id"], id);
  const json web = resposta.value("whatsappWeb", json::array());
  ASSERT_EQ(web.size(), 1u) << enviada.body;
  EXPECT_EQ(web[0].value("numero", ""), "5585987654321");
  EXPECT_TRUE(absl::StrContains(web[0].value("mensagem", ""),
                                absl::StrCat(kFrontend, "/orgA/checkout/", id)))
      << web[0];
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = h.Como("orgA", "POST", "/api/billings/list", json::object());
        for (const auto& b : Corpo(r).value("billingList", json::array())) {
          if (b.value("originId", "") == id && b.value("channel", "") == "BILLING_CHANNEL_WHATSAPP")
            return true;
        }
        return false;
      },
      std::chrono::seconds(20)))
      << h.Como("orgA", "POST", "/api/billings/list", json::object()).body;
  // What does not qualify sends nothing: a payable, another company's title.
  for (const auto& [org, conta] :
       std::vector<std::pair<std::string, std::string>>{{"orgA", id_pagar}, {"orgB", id}}) {
    json outro = envio;
    outro["ids"] = {conta};
    Reply r = h.Como(org, "POST", std::string(kReceber) + "/send-payment-link", outro);
    EXPECT_EQ(r.status, 400) << org << ": " << r.body;
    EXPECT_EQ(Corpo(r).value("message", ""),
              "Nenhuma conta pendente com link de pagamento para enviar");
  }

  // A person's balance: the companies of a group that share the credit
  // limit count together, a company outside it alone; only the platform
  // saves a group.
  for (const auto& [org, valor] :
       std::vector<std::pair<std::string, double>>{{"orgA", 100}, {"orgB", 50}, {"orgC", 70}}) {
    json t = Titulo("credito " + org, valor, Dia(5));
    t["pessoaId"] = "2pessoa0000000000000000009";
    ASSERT_EQ(h.Como(org, "POST", kReceber, json{{"contas", t}}).status, 200);
  }
  auto saldo = [&](const std::string& org) {
    Reply r = h.Como(
        org, "GET",
        std::string(kReceber) + "/get-outstanding-balance?pessoaId=2pessoa0000000000000000009");
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r).value("saldo", -1.0);
  };
  json grupo = {{"name", "GRUPO DA FAMILIA"},
                {"orgIds", {"orgA", "orgB"}},
                {"creditLimit", "ORG_GROUP_CREDIT_LIMIT_GROUP"}};
  Reply recusado = h.Como("orgA", "POST", "/api/orgs/group", json{{"group", grupo}});
  EXPECT_EQ(recusado.status, 403) << recusado.body;
  struct Recusa {
    const char* nome;
    json grupo;
  } recusas[] = {
      {"no name", {{"orgIds", {"orgA"}}}},
      {"no company", {{"name", "GRUPO"}}},
      {"a company nobody registered", {{"name", "GRUPO"}, {"orgIds", {"orgA", "orgZ"}}}},
  };
  for (const auto& c : recusas) {
    Reply r = h.ComoPlataforma("orgA", "POST", "/api/orgs/group", json{{"group", c.grupo}});
    EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
  }
  EXPECT_DOUBLE_EQ(saldo("orgA"), 100);
  Reply salvo = h.ComoPlataforma("orgA", "POST", "/api/orgs/group", json{{"group", grupo}});
  ASSERT_EQ(salvo.status, 200) << salvo.body;
  grupo["id"] = Corpo(salvo)["group"]["id"];
  Reply doGrupo = h.Como("orgB", "GET", "/api/orgs/group");
  ASSERT_EQ(doGrupo.status, 200) << doGrupo.body;
  EXPECT_EQ(Corpo(doGrupo)["group"]["name"], "GRUPO DA FAMILIA");
  EXPECT_EQ(Corpo(doGrupo)["orgs"].size(), 2u) << doGrupo.body;
  EXPECT_EQ(h.Como("orgC", "GET", "/api/orgs/group").status, 400);
  for (const auto& [org, esperado] :
       std::vector<std::pair<std::string, double>>{{"orgA", 150}, {"orgB", 150}, {"orgC", 70}}) {
    EXPECT_DOUBLE_EQ(saldo(org), esperado) << org;
  }
  // Each company with its own limit: each alone.
  grupo["creditLimit"] = "ORG_GROUP_CREDIT_LIMIT_PER_COMPANY";
  ASSERT_EQ(h.ComoPlataforma("orgA", "POST", "/api/orgs/group", json{{"group", grupo}}).status,
            200);
  EXPECT_DOUBLE_EQ(saldo("orgA"), 100);
  EXPECT_DOUBLE_EQ(saldo("orgB"), 50);

  // A payment method created, changed and deleted, and a store credit
  // created and then used: each change announced once on the bus, a use
  // not at all.
  std::set<std::string> ids;
  std::string forma_a;
  for (const std::string org : {"orgA", "orgB"}) {
    Reply f = h.Como(org, "POST", "/api/payment-method",
                     json{{"paymentMethod", {{"nome", "PIX " + org}, {"tipoPagamento", "PIX"}}}});
    ASSERT_EQ(f.status, 200) << f.body;
    ids.insert(Corpo(f)["paymentMethod"]["id"].get<std::string>());
    if (org == "orgA") forma_a = Corpo(f)["paymentMethod"]["id"];
  }
  json mudada = {{"nome", "PIX DA LOJA"}, {"tipoPagamento", "PIX"}};
  Reply alterada = h.Como("orgA", "PUT", "/api/payment-method/" + forma_a,
                          json{{"id", forma_a}, {"paymentMethod", mudada}});
  ASSERT_EQ(alterada.status, 200) << alterada.body;
  EXPECT_EQ(Corpo(alterada)["paymentMethod"]["nome"], "PIX DA LOJA");
  ASSERT_EQ(h.Como("orgA", "DELETE", "/api/payment-method/" + forma_a).status, 200);
  Reply carta = h.Como("orgA", "POST", "/api/cartacredito",
                       json{{"cartaCredito", {{"valor", 50}, {"pessoa", {{"nome", "ana"}}}}}});
  ASSERT_EQ(carta.status, 200) << carta.body;
  const json nota = Corpo(carta)["cartaCredito"];
  ids.insert(nota["id"].get<std::string>());
  Reply uso = h.Como("orgA", "POST", "/api/cartacredito/registra-utilizacao",
                     json{{"codigo", nota["codigo"]}, {"valor", 20}});
  ASSERT_EQ(uso.status, 200) << uso.body;
  const std::vector<std::string> esperados = {
      "EVENT_CARTACREDITO_CREATE orgA", "EVENT_PAYMENTMETHOD_CREATE orgA",
      "EVENT_PAYMENTMETHOD_CREATE orgB", "EVENT_PAYMENTMETHOD_DELETE orgA",
      "EVENT_PAYMENTMETHOD_UPDATE orgA antes"};
  EXPECT_TRUE(Eventually([&] { return EventosDe(h, ids) == esperados; }, std::chrono::seconds(20)))
      << absl::StrJoin(EventosDe(h, ids), "\n");
  // Nothing more arrives later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(EventosDe(h, ids), esperados);
  EXPECT_EQ(h.Como("orgA", "GET", "/cloudhost/eventos").status, 403);
}

}  // namespace titulos_e2e
}  // namespace
}  // namespace dv::testing
