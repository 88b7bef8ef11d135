/*
 * Checks the route table, the sizing of the shared limiters and the guard built on them. Settings
 * are written into a local ConfigModel before the limiter under test is first used, because that
 * use fixes its size. Where time matters, the limiters read a local variable as their clock, so
 * the tests move time by adding to it and never sleep.
 */
#include "apps/auth/limites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/app/config/config.h"
#include "apps/auth/guarda.h"
#include "nlohmann/json.hpp"

namespace dv::auth {
namespace {

TEST(LimitesDasRotas, ExportRoutesAreLimitedToTenPerMinute) {
  const auto& rotas = LimitesDasRotas();
  ASSERT_EQ(rotas.size(), 1u);
  EXPECT_EQ(rotas[0].verbo, "POST");
  EXPECT_EQ(rotas[0].porMinuto, 10);
  struct Caso {
    std::string caminho;
    bool casa;
  };
  // The pattern needs at least one character between "/api/" and "/export", so "/api/export" and
  // "/api//export" both fail, while "vendas/pedido" matches because .+ also crosses slashes.
  const std::vector<Caso> casos = {
      {"/api/pedidos/export", true},    {"/api/vendas/pedido/export", true},
      {"/api/export", false},           {"/api//export", false},
      {"/api/pedidos/export/", false},  {"/api/pedidos/exportar", false},
      {"/x/api/pedidos/export", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    // regex_search accepts a match anywhere in the text, so it is the pattern's own ^ and $ that
    // reject the "/x" prefix and the trailing slash.
    EXPECT_EQ(std::regex_search(c.caminho, rotas[0].padrao), c.casa);
  }
}

TEST(LimitesDasRotas, SharedLimitersAreSizedFromTheSettingsOnFirstUse) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, double>> ajustes;
    double publico_rps;
    int publico_burst;
    double autenticado_rps;
    int autenticado_burst;
    double reduzido_rps;
    int reduzido_burst;
  };
  // The second case also leaves some settings out, so unset, zero and negative values are all seen
  // to end in the same defaults.
  const std::vector<Caso> casos = {
      {"defaults", {}, 30, 300, 10, 200, 3, 100},
      {"zero and negative take the defaults",
       {{"security.public_rate_limit.requests_per_second", 0},
        {"security.public_rate_limit.burst", -1},
        {"security.authenticated_rate_limit.requests_per_second", -5}},
       30,
       300,
       10,
       200,
       3,
       100},
      {"settings",
       {{"security.public_rate_limit.requests_per_second", 2.5},
        {"security.public_rate_limit.burst", 7},
        {"security.authenticated_rate_limit.requests_per_second", 4},
        {"security.authenticated_rate_limit.burst", 8},
        {"security.authenticated_rate_limit.reduced.requests_per_second", 0.5},
        {"security.authenticated_rate_limit.reduced.burst", 9}},
       2.5,
       7,
       4,
       8,
       0.5,
       9},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    config::ConfigModel cfg;
    for (const auto& [k, v] : c.ajustes) {
      // The table holds every value as a double; the declared kind of the key picks the setter.
      // The result of FindKey is dereferenced directly, so a key added to the table must be one it
      // knows.
      if (config::FindKey(k)->kind == config::Kind::kInt) {
        cfg.SetInt(k, static_cast<int64_t>(v));
      } else {
        cfg.SetFloat(k, v);
      }
    }
    // A new set for each case, since a limiter already built would keep the sizes of the case
    // before.
    LimitesDaApi l(&cfg);
    EXPECT_EQ(l.Publico().rps(), c.publico_rps);
    EXPECT_EQ(l.Publico().burst(), c.publico_burst);
    EXPECT_EQ(l.Publico().idle_for(), absl::Seconds(60));
    EXPECT_EQ(l.Autenticado().rps(), c.autenticado_rps);
    EXPECT_EQ(l.Autenticado().burst(), c.autenticado_burst);
    EXPECT_EQ(l.Autenticado().idle_for(), absl::Seconds(300));
    EXPECT_EQ(l.AutenticadoReduzido().rps(), c.reduzido_rps);
    EXPECT_EQ(l.AutenticadoReduzido().burst(), c.reduzido_burst);
    EXPECT_EQ(l.AutenticadoReduzido().idle_for(), absl::Seconds(300));
  }
}

TEST(LimitesDasRotas, LimitersKeepTheSettingsTheyWereBuiltWith) {
  config::ConfigModel cfg;
  cfg.SetInt("security.public_rate_limit.burst", 5);
  LimitesDaApi l(&cfg);
  // Built now, with 5 ...
  EXPECT_EQ(l.Publico().burst(), 5);
  cfg.SetInt("security.public_rate_limit.burst", 50);
  cfg.SetInt("security.authenticated_rate_limit.burst", 11);
  // ... and kept; the one not built yet reads the setting as it is now.
  EXPECT_EQ(l.Publico().burst(), 5);
  // The same address twice shows that the second call returned the first limiter and did not build
  // an equal one.
  EXPECT_EQ(&l.Publico(), &l.Publico());
  EXPECT_EQ(l.Autenticado().burst(), 11);
  // Without a configuration record every limiter has its defaults.
  LimitesDaApi sem(nullptr);
  EXPECT_EQ(sem.Publico().burst(), 300);
  EXPECT_EQ(sem.Autenticado().burst(), 200);
  EXPECT_EQ(sem.AutenticadoReduzido().burst(), 100);
}

TEST(LimitesDasRotas, FixedLimitersAllowOnePerMinute) {
  absl::Time agora = absl::FromUnixSeconds(1'700'000'000);
  // The clock captures agora by reference: adding to the variable moves the limiters' time, and it
  // must outlive l.
  LimitesDaApi l(nullptr, [&] { return agora; });
  for (ratelimit::Limiter* f : {&l.FixoA(), &l.FixoB()}) {
    EXPECT_EQ(f->burst(), 1);
    EXPECT_EQ(f->idle_for(), absl::Seconds(60));
  }
  EXPECT_TRUE(l.FixoA().Allow("ip"));
  EXPECT_FALSE(l.FixoA().Allow("ip"));
  EXPECT_TRUE(l.FixoB().Allow("ip"));  // the two never share a bucket
  agora += absl::Seconds(59);
  // At 1/60 of a token per second, 59 seconds give back 59/60, still short of one. The second
  // added below completes the token, which also shows that the refused calls cost nothing.
  EXPECT_FALSE(l.FixoA().Allow("ip"));
  agora += absl::Seconds(1);
  EXPECT_TRUE(l.FixoA().Allow("ip"));
}

// A public route spends its address's tokens: past the burst it answers 429
// code 8 before the handler runs, other addresses and the routes that are not
// public pass, and the bucket refills with time.
TEST(GuardaDasRotasPublicas, EachAddressSpendsItsOwnTokensOnPublicRoutesOnly) {
  config::ConfigModel cfg;
  cfg.SetInt("security.public_rate_limit.burst", 2);
  cfg.SetFloat("security.public_rate_limit.requests_per_second", 1);
  absl::Time agora = absl::FromUnixSeconds(1'700'000'000);
  auto limites = std::make_shared<LimitesDaApi>(&cfg, [&] { return agora; });
  int atendidas = 0;
  // The middleware is applied at once to a handler that counts its calls, so rota is the guarded
  // route and atendidas tells how many requests got through.
  api::HttpHandler rota = GuardaDasRotasPublicas(
      limites, [](const api::HttpRequest& r) { return r.path.rfind("/api/public/", 0) == 0; },
      [](const api::HttpRequest& r) { return r.remote_address; })(
      [&](api::ResponseWriter& w, api::HttpRequest&) {
        ++atendidas;
        w.WriteHeader(200);
      });
  auto chama = [&](const std::string& de, const std::string& caminho) {
    api::HttpRequest r;
    r.path = caminho;
    r.remote_address = de;
    api::RecordingResponseWriter w;
    rota(w, r);
    // Parsing with exceptions off turns a body that is not JSON, such as the empty one of a 200,
    // into a discarded value instead of a throw.
    return std::make_pair(w.status(), nlohmann::json::parse(w.body(), nullptr, false));
  };
  struct Caso {
    const char* de;
    const char* caminho;
    int status;
  };
  const std::vector<Caso> casos = {
      {"10.0.0.1", "/api/public/x", 200}, {"10.0.0.1", "/api/public/x", 200},
      {"10.0.0.1", "/api/public/x", 429}, {"10.0.0.1", "/api/pedidos", 200},
      {"10.0.0.2", "/api/public/x", 200},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.de) + c.caminho);
    auto [status, corpo] = chama(c.de, c.caminho);
    EXPECT_EQ(status, c.status);
    if (status == 429) {
      EXPECT_EQ(corpo["code"], 8);
      EXPECT_EQ(corpo["message"], kMuitasRequisicoes);
    }
  }
  // Five requests were sent and one refused, so a count of 4 proves that the 429 never reached the
  // handler.
  EXPECT_EQ(atendidas, 4);
  // One second at one token per second gives back a single token: the first call spends it and the
  // next is refused.
  agora += absl::Seconds(1);
  EXPECT_EQ(chama("10.0.0.1", "/api/public/x").first, 200);
  EXPECT_EQ(chama("10.0.0.1", "/api/public/x").first, 429);
}

}  // namespace
}  // namespace dv::auth
