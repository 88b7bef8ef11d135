/*
 * Runs the permission check against a store and a cache held in memory, with a clock the tests
 * move by hand. Most behaviour sits in one table of cases: each case gets a new Mundo, may fill
 * its store and cache, and then calls the check and looks at the answers, the read and write
 * counts and the cached maps. The remaining tests cover two services side by side and the setting
 * for the cache's lifetime.
 */
#include "apps/grupousuario/permissao.h"

#include <gtest/gtest.h>

#include <functional>

#include "absl/strings/str_cat.h"
#include "apps/app/config/config.h"

namespace dv::grupousuario {
namespace {

// Both lookups add to leituras, so a count of 0 proves the store was not asked at all. Only
// GetByUserId obeys falha, which is enough because the check asks for the group first and stops on
// its error.
struct FakeDao : Dao {
  std::map<std::string, std::string> grupos;            // user → group name
  std::map<std::string, std::set<std::string>> chaves;  // user → granted keys
  bool falha = false;
  int leituras = 0;
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(
      const Context&, const std::string& u) override {
    ++leituras;
    if (falha) return absl::UnavailableError("banco fora");
    auto it = grupos.find(u);
    if (it == grupos.end()) return std::optional<::user_group::UserGroup>();
    ::user_group::UserGroup g;
    g.set_name(it->second);
    return std::optional<::user_group::UserGroup>(g);
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context&, const std::string& u,
                                                         const std::string& k) override {
    ++leituras;
    ::user_group::Permission p;
    // A key that was not granted leaves the code empty, which the check reads as a refusal, not as
    // an error.
    if (chaves[u].count(k)) p.set_code(k);
    return p;
  }
};

// Keeps its maps for good and ignores the ttl when reading. An answer that expires in these tests
// therefore does so through the time stored under kDesdeDoCache, compared with the test's clock.
struct FakeCache : AnswerCache {
  std::map<std::string, std::map<std::string, std::string>> dados;
  int leituras = 0, escritas = 0;
  std::map<std::string, std::string> Get(const std::string& k) override {
    ++leituras;
    return dados[k];
  }
  void Set(const std::string& k, const std::map<std::string, std::string>& m,
           absl::Duration ttl) override {
    ++escritas;
    // Checked on each write of each case: the time left must be above zero and, as Mundo's service
    // keeps the default lifetime, no longer than that default.
    EXPECT_GT(ttl, absl::ZeroDuration());
    EXPECT_LE(ttl, kValidadeDoCache);
    dados[k] = m;
  }
};

// One case's store, cache, clock and relay policy. The service starts without them; the test
// connects them, and its callbacks read agora and impoe at the time of the call, so a case can
// change either between two checks.
struct Mundo {
  std::shared_ptr<FakeDao> dao = std::make_shared<FakeDao>();
  std::shared_ptr<FakeCache> cache = std::make_shared<FakeCache>();
  bool impoe = true;
  std::vector<std::string> motivos;
  absl::Time agora = absl::FromUnixSeconds(1'700'000'000);
  Service servico;

  // A map cached `ha` ago with these answers.
  void Guarda(const std::string& chave, std::map<std::string, std::string> respostas,
              absl::Duration ha = absl::ZeroDuration()) {
    // A negative `ha` gives a time ahead of the clock, which is how a map from the future is made.
    respostas[kDesdeDoCache] = absl::StrCat(absl::ToUnixSeconds(agora - ha));
    cache->dados[chave] = std::move(respostas);
  }
  // The cached answers, without their time.
  std::map<std::string, std::string> Respostas(const std::string& chave) {
    auto r = cache->dados[chave];
    r.erase(kDesdeDoCache);
    return r;
  }
};

models::AppContext App(const std::string& source, const std::string& user) {
  models::AppContext a;
  a.Source.value = source;
  a.UserId = user;
  // The organisation travels in the context, so the cache keys of these users begin with
  // "ORG1_permission_".
  a.Ctx = Context().WithValue(std::string("org"), std::string("ORG1"));
  return a;
}

models::AppContext Repassado(const std::string& user, bool suporte = false) {
  // Source and user stay empty, which sends HasPermission down the forwarding path; the user is
  // then found in the incoming metadata alone.
  models::AppContext a = App("", "");
  Metadata md;
  md.Set("user-json-bin", "{\"id\":\"" + user + "\"}");
  if (suporte) md.Set("revenda-support", "true");
  a.Ctx = a.Ctx.WithIncoming(md);
  return a;
}

TEST(Permissao, EdgeCases) {
  struct Caso {
    const char* nome;
    std::function<void(Mundo&)> prepara;
    std::function<void(Mundo&)> confere;
  };
  const std::vector<Caso> casos = {
      {"an empty key needs nothing: no cache, no store", nullptr,
       [](Mundo& m) {
         EXPECT_TRUE(CheckPermissao(&m.servico, Context(), "").ok());
         EXPECT_EQ(m.cache->leituras + m.dao->leituras, 0);
       }},
      {"internal source passes every key, also without a group", nullptr,
       [](Mundo& m) {
         EXPECT_TRUE(
             HasPermission(&m.servico, "estoque.produto.altera", App("internal", "semgrupo")));
         EXPECT_EQ(m.dao->leituras, 0);
       }},
      {"no source and no forwarded user passes", nullptr,
       [](Mundo& m) { EXPECT_TRUE(HasPermission(&m.servico, "a.b", App("", ""))); }},
      {"a forwarded user without the key: the relay policy decides and is told why", nullptr,
       [](Mundo& m) {
         m.impoe = true;
         EXPECT_FALSE(HasPermission(&m.servico, "a.b", Repassado("u1")));
         m.impoe = false;
         EXPECT_TRUE(HasPermission(&m.servico, "a.b", Repassado("u1")));
         // The reason is recorded twice because the policy is told in both modes, also when it
         // lets the call pass.
         EXPECT_EQ(m.motivos,
                   (std::vector<std::string>{"sem a permissão a.b", "sem a permissão a.b"}));
       }},
      {"a forwarded support call passes without lookups", nullptr,
       [](Mundo& m) {
         EXPECT_TRUE(HasPermission(&m.servico, "a.b", Repassado("u1", true)));
         EXPECT_EQ(m.dao->leituras + m.cache->leituras, 0);
       }},
      {"group ADMIN passes every key and caches s; Admin does not",
       [](Mundo& m) {
         m.dao->grupos["adm"] = "ADMIN";
         m.dao->grupos["quase"] = "Admin";
       },
       [](Mundo& m) {
         EXPECT_TRUE(HasPermission(&m.servico, "a.b", App("web", "adm")));
         // The second key joins the map the first call wrote; the comparison below would fail if
         // the write dropped "a.b".
         EXPECT_TRUE(HasPermission(&m.servico, "c.d", App("web", "adm")));
         EXPECT_EQ(m.Respostas("ORG1_permission_adm"),
                   (std::map<std::string, std::string>{{"a.b", "s"}, {"c.d", "s"}}));
         EXPECT_FALSE(HasPermission(&m.servico, "a.b", App("web", "quase")));
       }},
      {"no group refuses and caches n", nullptr,
       [](Mundo& m) {
         EXPECT_EQ(
             CheckPermissao(
                 &m.servico,
                 Context().WithValue(std::string(models::kAppContextKey), App("web", "u2")), "a.b")
                 .code(),
             absl::StatusCode::kPermissionDenied);
         EXPECT_EQ(m.cache->dados["ORG1_permission_u2"]["a.b"], "n");
       }},
      {"a cached n outlives a later grant until its time is up, however often its map is "
       "written",
       [](Mundo& m) {
         m.Guarda("ORG1_permission_u3", {{"a.b", "n"}});
       },
       [](Mundo& m) {
         m.dao->grupos["u3"] = "CAIXA";
         m.dao->chaves["u3"].insert("a.b");
         EXPECT_FALSE(HasPermission(&m.servico, "a.b", App("web", "u3")));
         EXPECT_EQ(m.dao->leituras, 0);
         // At 59 s the map still counts. "c.d" is not in it, so the store is asked, and the map is
         // written again with its first time and 1 s left to live.
         m.agora += absl::Seconds(59);
         EXPECT_FALSE(HasPermission(&m.servico, "c.d", App("web", "u3")));
         EXPECT_FALSE(HasPermission(&m.servico, "a.b", App("web", "u3")));
         // At 60 s the whole map is dropped, the "n" of "c.d" with it. That is why only the new
         // "a.b" is left in the comparison below.
         m.agora += absl::Seconds(1);
         EXPECT_TRUE(HasPermission(&m.servico, "a.b", App("web", "u3")));
         EXPECT_EQ(m.Respostas("ORG1_permission_u3"),
                   (std::map<std::string, std::string>{{"a.b", "s"}}));
       }},
      {"a map without its time, or from the future, is asked again",
       [](Mundo& m) {
         m.cache->dados["ORG1_permission_u6"] = {{"a.b", "n"}};
         m.Guarda("ORG1_permission_u7", {{"a.b", "n"}}, -absl::Seconds(5));
         // Both users are in ADMIN, so a refusal could only come from the cached "n" being used.
         for (const char* u : {"u6", "u7"}) m.dao->grupos[u] = "ADMIN";
       },
       [](Mundo& m) {
         EXPECT_TRUE(HasPermission(&m.servico, "a.b", App("web", "u6")));
         EXPECT_TRUE(HasPermission(&m.servico, "a.b", App("web", "u7")));
       }},
      {"another cached text refuses; an empty one asks the store",
       [](Mundo& m) {
         m.Guarda("ORG1_permission_u4", {{"a.b", "sim"}, {"c.d", ""}});
         m.dao->grupos["u4"] = "CAIXA";
         m.dao->chaves["u4"].insert("c.d");
       },
       [](Mundo& m) {
         // "sim" is not "s", so it refuses although it is not "n" either. The empty text of "c.d"
         // counts as no answer, and the store's grant then replaces it.
         EXPECT_FALSE(HasPermission(&m.servico, "a.b", App("web", "u4")));
         EXPECT_TRUE(HasPermission(&m.servico, "c.d", App("web", "u4")));
         EXPECT_EQ(m.cache->dados["ORG1_permission_u4"]["c.d"], "s");
       }},
      {"a failing store refuses and leaves the cache alone", [](Mundo& m) { m.dao->falha = true; },
       [](Mundo& m) {
         EXPECT_FALSE(HasPermission(&m.servico, "a.b", App("web", "u5")));
         // A refusal written here would outlast the failure by up to the cache's lifetime.
         EXPECT_EQ(m.cache->escritas, 0);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Mundo m;
    // A null prepara means the case starts with an empty store and cache; confere must be set in
    // each case.
    if (c.prepara) c.prepara(m);
    m.servico.dao = m.dao;
    m.servico.cache = m.cache;
    // Captures m by reference, so the seconds a case adds to m.agora are seen by its next check.
    m.servico.agora = [&m] { return m.agora; };
    m.servico.recusa_repasse = [&m](const Context&, std::string_view motivo) {
      m.motivos.emplace_back(motivo);
      return m.impoe;
    };
    c.confere(m);
  }
}

// Two permission services in one process (two stores of grants) answer each
// from its own store; a caller given none refuses every key but the empty one.
TEST(Permissao, EachServiceAnswersFromItsOwnStore) {
  Mundo loja, deposito;
  loja.dao->grupos["ana"] = "CAIXA";
  loja.dao->chaves["ana"].insert("caixa.sangria");
  deposito.dao->grupos["ana"] = "ESTOQUE";
  // No cache and no clock are set here: each check goes to the store, and the time comes from
  // absl::Now().
  for (Mundo* m : {&loja, &deposito}) m->servico.dao = m->dao;
  EXPECT_TRUE(HasPermission(&loja.servico, "caixa.sangria", App("web", "ana")));
  // In this store "ana" has a group but no key, so the lookup gets past the group and is refused
  // by the empty code.
  EXPECT_FALSE(HasPermission(&deposito.servico, "caixa.sangria", App("web", "ana")));
  EXPECT_FALSE(HasPermission(nullptr, "caixa.sangria", App("web", "ana")));
  const Context ana = Context().WithValue(std::string(models::kAppContextKey), App("web", "ana"));
  EXPECT_TRUE(CheckPermissao(&loja.servico, ana, "caixa.sangria").ok());
  EXPECT_EQ(CheckPermissao(nullptr, ana, "caixa.sangria").code(),
            absl::StatusCode::kPermissionDenied);
  EXPECT_TRUE(CheckPermissao(nullptr, Context(), "").ok());
}

TEST(Permissao, TheCachesLifetimeIsASettingOfSixtySecondsByDefault) {
  config::ConfigModel cfg;
  EXPECT_EQ(ValidadeDoCache(nullptr), absl::Seconds(60));
  EXPECT_EQ(ValidadeDoCache(&cfg), absl::Seconds(60));
  // A negative setting falls back to the default in the same way as a missing one.
  cfg.SetInt("security.authz.permission_cache_seconds", -3);
  EXPECT_EQ(ValidadeDoCache(&cfg), absl::Seconds(60));
  cfg.SetInt("security.authz.permission_cache_seconds", 5);
  EXPECT_EQ(ValidadeDoCache(&cfg), absl::Seconds(5));
}

}  // namespace
}  // namespace dv::grupousuario
