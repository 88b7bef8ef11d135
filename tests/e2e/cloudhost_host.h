// The cloud test host as its end-to-end tests start it: one running host
// over a database of the suite's PostgreSQL made for the test, and the
// calls a user of one organisation makes. Each area's test file adds its
// cases to the one fixture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "apps/app/cache/redis.h"
#include "apps/pdv/testing/rotas.h"
#include "dao/postgres/testing/servidor.h"
#include "tests/support/comum.h"
#include "tests/support/process.h"
#include "tests/support/servico_de_teste.h"
#include "tools/cloudhost/testing/cloudhost_bin.h"

namespace dv::testing::cloudhost_e2e {

using json = nlohmann::json;
using pdv::testing::Reply;
namespace pg = dao::postgres;

inline constexpr char kTokenAdmin[] = "token-interno-do-host-de-teste";

// One running host; its port from the first line of its output.
class Host {
 public:
  // env: settings as their variables (SECURITY_JWT_TOKEN, …) on top of
  // the admin token.
  Host(const TempDir& dir, std::vector<std::string> args, const std::string& log,
       std::map<std::string, std::string> env = {}) {
    Process::Options o;
    o.program = cloudhost::testing::CloudhostBinary();
    o.args = std::move(args);
    o.env = std::move(env);
    o.env["SECURITY_ADMIN_TOKEN"] = kTokenAdmin;
    o.unset = {"CONFIG_FILE"};
    o.output_file = dir.path() + "/" + log;
    p_ = std::make_unique<Process>(o);
  }
  ~Host() { Para(); }
  // Ready once the port answers and the start hooks have run (the host
  // writes its port lines after them): templates and filters registered at
  // start are then in place.
  bool Pronto() {
    return Eventually(
        [&] {
          const std::string saida = p_->Output();
          const auto fim = saida.find('\n');
          return fim != std::string::npos &&
                 (porta_ = std::atoi(saida.substr(0, fim).c_str())) > 0 &&
                 saida.find("HTTP server listening on port") != std::string::npos &&
                 Chama("GET", "/cloudhost/servicos", nullptr, {"X-Test-User: u0 Teste"}).status ==
                     200;
        },
        std::chrono::seconds(60));
  }
  void Para() {
    if (p_ && p_->Running()) {
      p_->Signal(SIGTERM);
      (void)p_->Wait(std::chrono::seconds(20));
    }
  }
  Reply Chama(const std::string& metodo, const std::string& alvo, const json& corpo,
              const std::vector<std::string>& cabecalhos) const {
    return pdv::testing::Http(porta_, metodo, alvo, corpo.is_null() ? "" : corpo.dump(),
                              cabecalhos);
  }
  // A user of org holding perms.
  Reply Como(const std::string& org, const std::string& metodo, const std::string& alvo,
             const json& corpo = nullptr, const std::string& perms = "admin") const {
    return Chama(metodo, alvo, corpo,
                 {"X-Test-User: u1 Ana Lima", "X-Test-Org: " + org, "X-Test-Perms: " + perms});
  }
  // The platform itself (an internal call, the admin token) in org.
  Reply ComoPlataforma(const std::string& org, const std::string& metodo, const std::string& alvo,
                       const json& corpo = nullptr) const {
    return Chama(metodo, alvo, corpo, {"X-Test-Org: " + org, std::string("Token: ") + kTokenAdmin});
  }
  Process& processo() { return *p_; }
  int porta() const { return porta_; }

 private:
  std::unique_ptr<Process> p_;
  int porta_ = 0;
};

inline json Corpo(const Reply& r) { return json::parse(r.body, nullptr, false); }

inline constexpr char kSemPermissao[] = "usuário não tem permissão para essa operação";

// Refused by the permission guard: 403 with its text.
inline bool PelaGuarda(const Reply& r) {
  if (r.status != 403) return false;
  const json corpo = Corpo(r);
  return corpo.is_object() && corpo.value("message", "") == kSemPermissao;
}

// The host's own listing (GET /cloudhost/servicos): its lines, the method
// table, the gateway's routes and what the permission guard read.
inline json Listagem(const Host& h) {
  Reply r = h.Chama("GET", "/cloudhost/servicos", nullptr, {"X-Test-User: u0 Teste"});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r);
}

// A route's address with every path variable filled ("/api/x/{id}" →
// "/api/x/1").
inline std::string CaminhoDaRota(const std::string& padrao) {
  std::string out;
  for (size_t i = 0; i < padrao.size(); ++i) {
    if (padrao[i] != '{') {
      out += padrao[i];
      continue;
    }
    const size_t fim = padrao.find('}', i);
    if (fim == std::string::npos) break;
    out += "1";
    i = fim;
  }
  return absl::StrReplaceAll(out, {{"**", "x"}, {"*", "x"}});
}

// The suite's Redis from its "host:port" (DV_TEST_REDIS_ADDR): the options of
// a client of it, and the host and port the host's settings name; none when
// the address does not read so.
struct RedisDoTeste {
  app::OpcoesDoRedis opcoes;
  std::string host, porta;
};
inline std::optional<RedisDoTeste> LeRedisDoTeste(const std::string& addr) {
  const std::vector<std::string> partes = absl::StrSplit(addr, ':');
  RedisDoTeste r;
  if (partes.size() != 2 || !absl::SimpleAtoi(partes[1], &r.opcoes.port)) return std::nullopt;
  r.opcoes.host = r.host = partes[0];
  r.porta = partes[1];
  return r;
}

// A company's connected, active OpenAI-compatible AI integration whose
// vendor answers at base_url (the AI stand-in's "/v1"), as POST
// /api/integrations takes it.
inline json IntegracaoDeIa(const std::string& base_url) {
  return {{"integration",
           {{"name", "IA da empresa"},
            {"service", "openai"},
            {"clientId", "sk-empresa"},
            {"status", "INTEGRATION_STATUS_CONNECTED"},
            {"activationStatus", "INTEGRATION_ACTIVATION_STATUS_ACTIVE"},
            {"connectionFieldValues", {{"base_url", base_url}}}}}};
}

class CloudhostNuvemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dsn;
    DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
    srv_ = std::make_unique<pg::testing::Servidor>(dsn);
    banco_ = srv_->NovoBanco();
    // The host makes its database itself: the fixture only names one that
    // is dropped after the test.
    srv_->Exec(absl::StrCat("DROP DATABASE ", banco_));
    config_ = dir_.Write("config.json", json{{"nome", "EMPRESA A"}}.dump());
  }
  void TearDown() override {
    host_.reset();
    if (!srv_) return;
    // The role the host made owns its database: both go.
    for (const std::string& sql :
         {absl::StrCat("DROP DATABASE IF EXISTS ", banco_, " WITH (FORCE)"),
          absl::StrCat("DROP ROLE IF EXISTS ", banco_, "_app")}) {
      (void)srv_->admin()->Exec(Context(), sql);
    }
  }
  std::unique_ptr<Host> Inicia(const std::string& log, std::vector<std::string> mais = {},
                               std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"--port",   "0",     "--org",      "orgA",
                                     "--config", config_, "--postgres", srv_->Dsn(banco_)};
    args.insert(args.end(), mais.begin(), mais.end());
    auto h = std::make_unique<Host>(dir_, std::move(args), log, std::move(env));
    EXPECT_TRUE(h->Pronto()) << h->processo().Output();
    return h;
  }

  TempDir dir_;
  std::unique_ptr<pg::testing::Servidor> srv_;
  std::string banco_;
  std::string config_;
  std::unique_ptr<Host> host_;
};

}  // namespace dv::testing::cloudhost_e2e
