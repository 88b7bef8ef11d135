// Two organisations on one test host, on its SQLite file and on PostgreSQL
// under row-level security, and strangers without a login: no header a
// caller sends names another organisation, a public route reads only the
// organisation of its path, a flood of anonymous requests on one charge
// leaves another organisation's list answering, saved filters belong to
// whoever saved them, a revoked permission lasts no longer than the cache's
// setting, and records of different kinds never collide on one id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "apps/app/cache/redis.h"
#include "file/files.h"
#include "str/ids.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"
#include "tests/support/http.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::AjustesDoRetorno;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using cloudhost_e2e::ProvedorDeEmail;
using pdv::testing::Reply;
using Clock = std::chrono::steady_clock;

enum class Banco { kSqlite, kPostgres };

const char* Nome(Banco b) { return b == Banco::kSqlite ? "SQLite" : "PostgreSQL"; }

// A user of org with the given permissions ("nenhuma": none).
Reply Usuario(const Host& h, const std::string& org, const std::string& usuario,
              const std::string& metodo, const std::string& alvo, const json& corpo = nullptr,
              const std::string& perms = "nenhuma", std::vector<std::string> mais = {}) {
  std::vector<std::string> cabecalhos = {"X-Test-User: " + usuario + " Pessoa " + usuario,
                                         "X-Test-Org: " + org, "X-Test-Perms: " + perms};
  cabecalhos.insert(cabecalhos.end(), mais.begin(), mais.end());
  return h.Chama(metodo, alvo, corpo, cabecalhos);
}

// Nobody logged in.
Reply Anonimo(const Host& h, const std::string& metodo, const std::string& alvo,
              std::vector<std::string> cabecalhos = {}) {
  return h.Chama(metodo, alvo, nullptr, cabecalhos);
}

// A charge sent to a customer of org; its id.
std::string Cobranca(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", "/api/billings",
                   json{{"billing",
                         {{"status", "BILLING_STATUS_SENT"},
                          {"number", 7},
                          {"value", 49.9},
                          {"contact", {{"name", "Cliente de " + org}}}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["billing"].value("id", "");
}

std::string SituacaoDaCobranca(const Host& h, const std::string& org, const std::string& id) {
  Reply r = h.Como(org, "GET", "/api/billings/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["billing"].value("status", "");
}

void CriaGrupo(const Host& h, const std::string& org, const std::vector<std::string>& membros) {
  json usuarios = json::array();
  for (const auto& m : membros) usuarios.push_back({{"id", m}, {"name", "Pessoa " + m}});
  Reply r =
      h.Como(org, "POST", "/api/user-groups/create",
             json{{"UserGroup", {{"id", "g" + org}, {"name", "ADMIN"}, {"users", usuarios}}}});
  ASSERT_EQ(r.status, 200) << r.body;
}

json Caixa(const Host& h, const std::string& org, const std::string& usuario) {
  Reply r = Usuario(h, org, usuario, "POST", "/api/notifications/inbox", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r).value("inboxList", json::array());
}

constexpr char kCnpjA[] = "12345678000195";
constexpr char kCnpjB[] = "11222333000181";

class CloudhostIsolamentoTest : public CloudhostNuvemTest {
 protected:
  // The host on its SQLite file or on the fixture's PostgreSQL; orgA's
  // company record seeded from the fixture's file either way.
  std::unique_ptr<Host> NoBanco(Banco b, const std::string& log, std::vector<std::string> mais = {},
                                std::map<std::string, std::string> env = {}) {
    if (b == Banco::kPostgres) return Inicia(log, std::move(mais), std::move(env));
    std::vector<std::string> args = {"--port",   "0",     "--org",  "orgA",
                                     "--config", config_, "--data", dir_.path() + "/dados-" + log};
    args.insert(args.end(), mais.begin(), mais.end());
    auto h = std::make_unique<Host>(dir_, std::move(args), log, std::move(env));
    EXPECT_TRUE(h->Pronto()) << h->processo().Output();
    return h;
  }
};

// Headers a caller sends, in every form, never move a request to another
// organisation: a notice published by a user of A with B named reaches A's
// members only, and a public page asked with A named reads only its path's.
TEST_F(CloudhostIsolamentoTest, NoHeaderOfACallerNamesAnotherOrganisation) {
  const std::string b64 = absl::Base64Escape(R"({"id":"orgB","name":"EMPRESA B"})");
  const std::vector<std::vector<std::string>> forjados = {
      {},
      {"Org: orgB"},
      {R"(Org: {"id":"orgB"})"},
      {"Grpc-Metadata-Org: orgB"},
      {"Tenant: orgB"},
      {"Grpc-Metadata-Tenant: orgB"},
      {"Grpc-Metadata-Org-Json-Bin: " + b64},
  };
  for (Banco b : {Banco::kSqlite, Banco::kPostgres}) {
    SCOPED_TRACE(Nome(b));
    auto h = NoBanco(b, absl::StrCat("cabecalhos-", Nome(b), ".log"));
    if (HasFatalFailure()) return;
    CriaGrupo(*h, "orgA", {"u1", "u2"});
    CriaGrupo(*h, "orgB", {"u1", "u9"});
    if (HasFatalFailure()) return;
    for (const auto& cabecalhos : forjados) {
      SCOPED_TRACE(cabecalhos.empty() ? "sem cabeçalho" : cabecalhos[0]);
      Reply p = Usuario(
          *h, "orgA", "u1", "POST", "/api/notifications/publish",
          json{{"notification", {{"eventType", "loja.aviso.teste"}, {"title", "Aviso de A"}}}},
          "notificacao.publica", cabecalhos);
      ASSERT_EQ(p.status, 200) << p.body;
      EXPECT_EQ(Corpo(p)["recipientCount"], 2) << p.body;
    }
    EXPECT_EQ(Caixa(*h, "orgA", "u2").size(), forjados.size());
    EXPECT_EQ(Caixa(*h, "orgB", "u1"), json::array());
    EXPECT_EQ(Caixa(*h, "orgB", "u9"), json::array());

    const std::string deA = Cobranca(*h, "orgA");
    for (const char* forjado : {"Org: orgA", "Grpc-Metadata-Org: orgA", "Tenant: orgA"}) {
      SCOPED_TRACE(forjado);
      Reply r = Anonimo(*h, "GET", "/api/public/cobrancas/orgB/" + deA, {forjado});
      EXPECT_EQ(r.status, 404) << r.body;
      EXPECT_EQ(Corpo(r)["code"], 5) << r.body;
    }
    EXPECT_EQ(SituacaoDaCobranca(*h, "orgA", deA), "BILLING_STATUS_SENT");
  }
}

// The public charge page, a sale's tracking and receipt pages and a note's
// XML and DANFE by key read the organisation their path names, whoever asks
// (nobody, a user of A, a user of B): A's records under B's path are not
// there, and a path that can name no organisation is answered as a record
// that does not exist.
TEST_F(CloudhostIsolamentoTest, PublicRoutesReadOnlyTheOrganisationOfTheirPath) {
  constexpr char kPdf[] = "%PDF-1.4 danfe de teste";
  cloudhost_notas::GeradorDeRelatorios gerador(kPdf);
  const std::string longa(28, 'o');
  for (Banco b : {Banco::kSqlite, Banco::kPostgres}) {
    SCOPED_TRACE(Nome(b));
    auto h =
        NoBanco(b, absl::StrCat("publicas-", Nome(b), ".log"), {},
                {{"REPORT_GENERATOR_URL", gerador.Url()}, {"REQUESTS_PERMITE_LOOPBACK", "true"}});
    if (HasFatalFailure()) return;
    const std::string deA = Cobranca(*h, "orgA");
    const std::string deB = Cobranca(*h, "orgB");
    Reply venda = h->Como("orgA", "POST", "/api/pedidos", json{{"pedido", {{"tipo", "ped"}}}});
    ASSERT_EQ(venda.status, 200) << venda.body;
    const std::string vendaDeA = Corpo(venda)["pedido"]["id"];
    for (const auto& [org, cnpj, numero] :
         {std::tuple<std::string, std::string, int>{"orgA", kCnpjA, 7}, {"orgB", kCnpjB, 8}}) {
      Reply c = h->Como(org, "POST", "/api/config",
                        json{{"config",
                              {{"nome", "EMPRESA " + org},
                               {"cpfCnpj", cnpj},
                               {"dfe", {{"regimeTributario", "NORMAL"}}}}}});
      ASSERT_EQ(c.status, 200) << c.body;
      Reply i =
          h->Como(org, "POST", "/api/nfce/importa-xml",
                  json{{"file", file::EncodeBase64(cloudhost_notas::Nota(cnpj, "65", numero))},
                       {"extensao", "xml"}});
      ASSERT_EQ(i.status, 200) << i.body;
    }
    const std::string chaveA = cloudhost_notas::Chave(kCnpjA, "65", 7);
    const std::string semNota = cloudhost_notas::Chave(kCnpjA, "65", 99);
    const int naoEncontrada = Anonimo(*h, "GET", "/api/orgA/nfe/xml?chave=" + semNota).status;
    EXPECT_EQ(naoEncontrada, 422);

    using Chamada = std::function<Reply(const std::string& metodo, const std::string& alvo)>;
    const std::vector<std::pair<const char*, Chamada>> quem = {
        {"ninguém", [&](auto& m, auto& a) { return Anonimo(*h, m, a); }},
        {"um usuário de A", [&](auto& m, auto& a) { return Usuario(*h, "orgA", "u1", m, a); }},
        {"um usuário de B", [&](auto& m, auto& a) { return Usuario(*h, "orgB", "u1", m, a); }},
    };
    for (const auto& [nome, chama] : quem) {
      SCOPED_TRACE(nome);
      for (const std::string& alvo :
           {"/api/public/cobrancas/orgB/" + deA, "/api/public/cobrancas/orgA/" + deB,
            "/api/public/cobrancas/" + longa + "/" + deA}) {
        Reply r = chama("GET", alvo);
        EXPECT_EQ(r.status, 404) << alvo << " " << r.body;
        EXPECT_EQ(Corpo(r)["code"], 5) << alvo << " " << r.body;
        Reply alega = chama("POST", alvo + "/claim-payment");
        EXPECT_EQ(alega.status, 404) << alvo << " " << alega.body;
      }
      Reply propria = chama("GET", "/api/public/cobrancas/orgA/" + deA);
      ASSERT_EQ(propria.status, 200) << propria.body;
      EXPECT_EQ(Corpo(propria)["id"], deA);
      for (const char* pagina : {"/acompanhamento", "/confirm-receipt"}) {
        for (const std::string& org : {std::string("orgB"), longa}) {
          Reply r = chama("GET", "/api/public/pedidos/" + org + "/" + vendaDeA + pagina);
          EXPECT_EQ(r.status, 404) << org << pagina << " " << r.body;
        }
        Reply daVenda = chama("GET", "/api/public/pedidos/orgA/" + vendaDeA + pagina);
        EXPECT_EQ(daVenda.status, 200) << pagina << " " << daVenda.body;
      }

      for (const std::string& alvo :
           {"/api/orgB/nfe/xml?chave=" + chaveA, "/api/" + longa + "/nfe/xml?chave=" + chaveA,
            "/api/orgB/nfe/danfe?chave=" + chaveA}) {
        Reply r = chama("GET", alvo);
        EXPECT_EQ(r.status, naoEncontrada) << alvo << " " << r.body;
      }
      Reply xml = chama("GET", "/api/orgA/nfe/xml?chave=" + chaveA);
      ASSERT_EQ(xml.status, 200) << xml.body;
      EXPECT_NE(xml.body.find("<nNF>7</nNF>"), std::string::npos) << xml.body;
      Reply danfe = chama("GET", "/api/orgA/nfe/danfe?chave=" + chaveA);
      EXPECT_EQ(danfe.status, 200) << danfe.body;
      EXPECT_EQ(danfe.body, kPdf);
    }
    EXPECT_EQ(SituacaoDaCobranca(*h, "orgA", deA), "BILLING_STATUS_READ");
    EXPECT_EQ(SituacaoDaCobranca(*h, "orgB", deB), "BILLING_STATUS_SENT");
  }
}

// Two hundred anonymous requests at once on one charge, from four
// addresses, hold no connection another organisation needs: B's list keeps
// answering while they wait their turn on the charge's lock, every one of
// them is answered, and the host goes on. Past its share of the public
// limit an address is answered 429, while another address and the logged-in
// routes of the same address still pass.
TEST_F(CloudhostIsolamentoTest, AFloodOnOneChargeLeavesAnotherOrganisationAnswering) {
  host_ = Inicia("enxurrada.log", {},
                 {{"SECURITY_PUBLIC_RATE_LIMIT_BURST", "60"},
                  {"SECURITY_PUBLIC_RATE_LIMIT_REQUESTS_PER_SECOND", "0.001"}});
  if (HasFatalFailure()) return;
  const std::string deA = Cobranca(*host_, "orgA");
  Cobranca(*host_, "orgB");
  const std::string pagina = "/api/public/cobrancas/orgA/" + deA;

  // B's list, and how long it took.
  auto listaDeB = [&] {
    const auto inicio = Clock::now();
    Reply r = host_->Como("orgB", "POST", "/api/billings/list", json::object());
    return std::make_pair(r, Clock::now() - inicio);
  };
  auto [antes, usual] = listaDeB();
  ASSERT_EQ(antes.status, 200) << antes.body;
  ASSERT_EQ(Corpo(antes)["billingList"].size(), 1u) << antes.body;
  // Generous: a starved list waits for a connection that never comes.
  const auto limite = std::max<Clock::duration>(std::chrono::seconds(10), usual * 20);

  constexpr int kPedidos = 200;
  std::vector<int> respostas(kPedidos, 0);
  std::atomic<int> feitas{0};
  std::vector<std::thread> enxurrada;
  for (int i = 0; i < kPedidos; ++i) {
    enxurrada.emplace_back([&, i] {
      respostas[i] =
          HttpRequestFrom(absl::StrCat("127.0.0.", 2 + i % 4), host_->porta(), "GET", pagina)
              .status;
      ++feitas;
    });
  }
  int listas = 0;
  while (feitas.load() < kPedidos || listas < 3) {
    auto [r, levou] = listaDeB();
    ++listas;
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(levou, limite) << "a lista de B levou "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(levou).count()
                             << " ms";
    if (r.status != 200) break;
  }
  for (auto& t : enxurrada) t.join();
  for (int i = 0; i < kPedidos; ++i) EXPECT_EQ(respostas[i], 200) << "pedido " << i;
  EXPECT_EQ(SituacaoDaCobranca(*host_, "orgA", deA), "BILLING_STATUS_READ");
  EXPECT_EQ(listaDeB().first.status, 200);

  // 127.0.0.2 has spent 50 of its 60.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(HttpRequestFrom("127.0.0.2", host_->porta(), "GET", pagina).status, 200) << i;
  }
  HttpResult limitado = HttpRequestFrom("127.0.0.2", host_->porta(), "GET", pagina);
  EXPECT_EQ(limitado.status, 429) << limitado.body;
  EXPECT_EQ(json::parse(limitado.body, nullptr, false)["code"], 8) << limitado.body;
  EXPECT_EQ(HttpRequestFrom("127.0.0.6", host_->porta(), "GET", pagina).status, 200);
  EXPECT_EQ(HttpRequestFrom("127.0.0.2", host_->porta(), "GET", "/api/billings/" + deA,
                            {"X-Test-User: u1 Ana", "X-Test-Org: orgA", "X-Test-Perms: admin"})
                .status,
            200);
}

// A private filter is its owner's alone: others of the organisation, its
// administrators included, and a user of the same id in another
// organisation neither read, change nor delete it. A shared one is read by
// everyone of the organisation and changed or deleted by its owner or an
// administrator. The owner changes his filters (the masked fields, or all).
TEST_F(CloudhostIsolamentoTest, SavedFiltersBelongToWhoeverSavedThem) {
  for (Banco b : {Banco::kSqlite, Banco::kPostgres}) {
    SCOPED_TRACE(Nome(b));
    auto h = NoBanco(b, absl::StrCat("filtros-", Nome(b), ".log"));
    if (HasFatalFailure()) return;
    auto salva = [&](const std::string& nome, bool compartilhado) {
      Reply r = Usuario(
          *h, "orgA", "u1", "POST", "/api/filters",
          json{{"filterData", {{"name", nome}, {"module", "pedido"}, {"shared", compartilhado}}}});
      EXPECT_EQ(r.status, 200) << r.body;
      return Corpo(r)["filterData"].value("id", "");
    };
    const std::string privado = salva("Meus pedidos", false);
    const std::string comum = salva("Pedidos da loja", true);
    auto altera = [&](const std::string& org, const std::string& usuario, const std::string& perms,
                      const std::string& id, const std::string& nome) {
      return Usuario(*h, org, usuario, "PUT", "/api/filters",
                     json{{"id", id},
                          {"filterData", {{"name", nome}, {"module", "pedido"}}},
                          {"updateMask", {{"paths", {"name"}}}}},
                     perms);
    };
    struct Caso {
      const char* quem;
      std::string org, usuario, perms, id;
      int le, muda;  // HTTP status of a read, and of a change or delete
    };
    const std::vector<Caso> casos = {
        {"another user, private", "orgA", "u2", "nenhuma", privado, 404, 404},
        {"an administrator, private", "orgA", "u3", "admin", privado, 404, 404},
        {"the same id elsewhere, private", "orgB", "u1", "admin", privado, 404, 404},
        {"another user, shared", "orgA", "u2", "nenhuma", comum, 200, 403},
        {"the same id elsewhere, shared", "orgB", "u1", "admin", comum, 404, 404},
    };
    for (const auto& c : casos) {
      SCOPED_TRACE(c.quem);
      Reply le = Usuario(*h, c.org, c.usuario, "GET", "/api/filters/" + c.id, nullptr, c.perms);
      EXPECT_EQ(le.status, c.le) << le.body;
      Reply muda = altera(c.org, c.usuario, c.perms, c.id, "Tomado");
      EXPECT_EQ(muda.status, c.muda) << muda.body;
      Reply apaga =
          Usuario(*h, c.org, c.usuario, "DELETE", "/api/filters/" + c.id, nullptr, c.perms);
      EXPECT_EQ(apaga.status, c.muda) << apaga.body;
    }
    // Both still there, unchanged, for their owner.
    for (const auto& [id, nome] :
         {std::pair{privado, "Meus pedidos"}, {comum, "Pedidos da loja"}}) {
      Reply r = Usuario(*h, "orgA", "u1", "GET", "/api/filters/" + id);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Corpo(r)["filterData"]["name"], nome);
    }
    Reply lista =
        Usuario(*h, "orgA", "u2", "POST", "/api/filters/list", json{{"module", "pedido"}});
    ASSERT_EQ(lista.status, 200) << lista.body;
    // The body held by a name: a range-for keeps only the outermost
    // temporary of its range alive.
    const json lidos = Corpo(lista);
    bool viuOComum = false;
    for (const auto& f : lidos.value("filterDataList", json::array())) {
      EXPECT_NE(f["id"], privado) << f;
      viuOComum = viuOComum || f["id"] == comum;
    }
    EXPECT_TRUE(viuOComum) << lista.body;

    // An administrator changes the shared one; its owner stays.
    Reply doAdmin = altera("orgA", "u3", "admin", comum, "Pedidos de todos");
    ASSERT_EQ(doAdmin.status, 200) << doAdmin.body;
    EXPECT_EQ(Corpo(doAdmin)["filterData"]["name"], "Pedidos de todos");
    EXPECT_EQ(Corpo(doAdmin)["filterData"]["userId"], "u1");
    EXPECT_EQ(Corpo(doAdmin)["filterData"]["shared"], true);
    // The owner changes his private one by the mask, and then whole.
    Reply mascara = altera("orgA", "u1", "nenhuma", privado, "Só os meus");
    ASSERT_EQ(mascara.status, 200) << mascara.body;
    EXPECT_EQ(Corpo(mascara)["filterData"]["name"], "Só os meus");
    EXPECT_EQ(Corpo(mascara)["filterData"]["module"], "pedido");
    Reply todo =
        Usuario(*h, "orgA", "u1", "PUT", "/api/filters",
                json{{"id", privado}, {"filterData", {{"name", "Vendas"}, {"module", "venda"}}}});
    ASSERT_EQ(todo.status, 200) << todo.body;
    EXPECT_EQ(Corpo(todo)["filterData"]["module"], "venda");
    EXPECT_EQ(Corpo(todo)["filterData"]["userId"], "u1");
    // And deletes it; the administrator deletes the shared one.
    EXPECT_EQ(Usuario(*h, "orgA", "u1", "DELETE", "/api/filters/" + privado).status, 200);
    EXPECT_EQ(Usuario(*h, "orgA", "u1", "GET", "/api/filters/" + privado).status, 404);
    EXPECT_EQ(Usuario(*h, "orgA", "u3", "DELETE", "/api/filters/" + comum, nullptr, "admin").status,
              200);
    EXPECT_EQ(Usuario(*h, "orgA", "u1", "GET", "/api/filters/" + comum).status, 404);
  }
}

// The permission answers kept in the shared cache live the setting's time:
// a revoked permission stops working within it, and an organisation's
// answers never stand for the same user id in another.
TEST_F(CloudhostIsolamentoTest, ARevokedPermissionLastsNoLongerThanTheCachesSetting) {
  std::string addr;
  DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
  const auto servidor = cloudhost_e2e::LeRedisDoTeste(addr);
  ASSERT_TRUE(servidor) << addr;
  app::ClienteRedis redis(servidor->opcoes);
  const std::string env = absl::StrCat("isolamento-", ::getpid());
  constexpr int kValidade = 2;
  host_ = Inicia("permissoes.log", {},
                 {{"CACHE_REDIS_ENABLED", "true"},
                  {"CACHE_REDIS_HOST", servidor->host},
                  {"CACHE_REDIS_PORT", servidor->porta},
                  {"ENV", env},
                  {"SECURITY_AUTHZ_PERMISSION_CACHE_SECONDS", absl::StrCat(kValidade)}});
  if (HasFatalFailure()) return;
  CriaGrupo(*host_, "orgA", {"u7"});
  CriaGrupo(*host_, "orgB", {"u7"});
  if (HasFatalFailure()) return;
  auto publica = [&](const std::string& org, const std::string& perms) {
    return Usuario(*host_, org, "u7", "POST", "/api/notifications/publish",
                   json{{"notification", {{"eventType", "loja.aviso.teste"}, {"title", "Aviso"}}}},
                   perms);
  };

  const auto concedida = Clock::now();
  Reply com = publica("orgA", "notificacao.publica");
  ASSERT_EQ(com.status, 200) << com.body;
  auto guardada = redis.Comando({"GET", absl::StrCat("cloudhost_", env, "_orgA_permission_u7")});
  ASSERT_TRUE(guardada.ok()) << guardada.status();
  EXPECT_EQ(json::parse(guardada->texto, nullptr, false).value("notificacao.publica", ""), "s")
      << guardada->texto;

  // The same user id in B is asked of B's groups at once.
  Reply emB = publica("orgB", "nenhuma");
  EXPECT_EQ(Corpo(emB)["code"], 7) << emB.body;
  // Revoked in A: refused within the setting (and the time to ask again).
  ASSERT_TRUE(Eventually([&] { return Corpo(publica("orgA", "nenhuma"))["code"] == 7; },
                         std::chrono::seconds(kValidade + 10)));
  EXPECT_LT(Clock::now() - concedida, std::chrono::seconds(kValidade + 10));
}

// Records of different kinds under one id stay apart on both stores: the
// company's template settings (kept under the company's id, beside the
// company's own record) take its choices, and a message's index entry
// (under the message's id) lets its opens be recorded, each on its own
// organisation's message.
TEST_F(CloudhostIsolamentoTest, EachKindOfRecordKeepsItsOwnIds) {
  const std::string tipo = "loja.aviso.teste";
  const std::string tipos = dir_.Write(
      "tipos.json", json::array({{{"key", tipo},
                                  {"name", "Aviso"},
                                  {"category", "Vendas"},
                                  {"categoryPriority", 1},
                                  {"variables", json::array()},
                                  {"templates", json::array({{{"channel", "CHANNEL_EMAIL"},
                                                              {"subject", "Aviso"},
                                                              {"content", "<p>Aviso</p>"}}})},
                                  {"sample", json::object()}}})
                        .dump());
  const std::string sistema = str::UuidFrom(tipo + "/CHANNEL_EMAIL/Padrão do sistema");
  for (Banco b : {Banco::kSqlite, Banco::kPostgres}) {
    SCOPED_TRACE(Nome(b));
    ProvedorDeEmail provedor;
    auto h =
        NoBanco(b, absl::StrCat("chaves-", Nome(b), ".log"),
                {"--send-types", tipos, "--recording-sender", provedor.Url()}, AjustesDoRetorno());
    if (HasFatalFailure()) return;
    for (const std::string org : {"orgA", "orgB"}) {
      SCOPED_TRACE(org);
      Reply padrao =
          h->Como(org, "POST", "/api/message/templates/set-default", json{{"id", sistema}});
      EXPECT_EQ(padrao.status, 200) << padrao.body;
      Reply conta = h->Como(org, "POST", "/api/integrations",
                            json{{"integration", {{"name", "SMTP " + org}, {"service", "SMTP"}}}});
      ASSERT_EQ(conta.status, 200) << conta.body;
      Reply integra = h->Como(org, "POST", "/api/message/templates/set-integration",
                              json{{"eventType", tipo},
                                   {"channel", "CHANNEL_EMAIL"},
                                   {"integrationId", Corpo(conta)["integration"]["id"]}});
      EXPECT_EQ(integra.status, 200) << integra.body;
    }

    auto envia = [&](const std::string& org) {
      Reply r = h->Como(org, "POST", "/api/messages/send/mail",
                        json{{"to", {"cliente@exemplo.com"}},
                             {"subject", "Seu pedido"},
                             {"content", "<p>Obrigado</p>"}});
      EXPECT_EQ(r.status, 200) << r.body;
      return Corpo(r)["messages"][0].value("id", "");
    };
    auto aberturas = [&](const std::string& org, const std::string& id) {
      Reply r = h->Como(org, "GET", "/api/messages/" + id);
      EXPECT_EQ(r.status, 200) << r.body;
      int n = 0;
      for (const auto& e : Corpo(r)["message"].value("trackingEvents", json::array())) {
        n += e["type"] == "TRACKING_EVENT_TYPE_OPENED";
      }
      return n;
    };
    const std::string deA = envia("orgA");
    const std::string deB = envia("orgB");
    ASSERT_FALSE(deA.empty() || deB.empty());
    EXPECT_EQ(Anonimo(*h, "GET", "/api/message/track/open/" + deA).status, 200);
    EXPECT_EQ(aberturas("orgA", deA), 1);
    EXPECT_EQ(aberturas("orgB", deB), 0);
    EXPECT_EQ(Anonimo(*h, "GET", "/api/message/track/open/" + deB).status, 200);
    EXPECT_EQ(aberturas("orgB", deB), 1);
    EXPECT_EQ(aberturas("orgA", deA), 1);
  }
}

}  // namespace
}  // namespace dv::testing
