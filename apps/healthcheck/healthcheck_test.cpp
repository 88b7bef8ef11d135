// Health records over their CRUD server and a cache, both real SQLite stores:
// the texts, the guard, lookup by key with the background refill, and Set,
// whose writes the next read sees.
#include "apps/healthcheck/healthcheck.h"

#include <gtest/gtest.h>

#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "models/context_helpers.h"

namespace {

using dv::Context;
using ::healthcheck::HealthCheck;

// The service and Interna() both take this one token, which lets the guard recognise calls made
// with it as internal.
const dv::models::TokenInterno kToken("token-interno");

// GoogleTest builds a new fixture object and runs SetUp for each test, so the service and the
// server are not carried over from one test to the next. Tests write through servico_ or straight
// through server_; cache_ is kept as a member so that a test can look into the cache without going
// through the service.
class RegistrosDeSaude : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is a store of its own (as the cloud's is).
    cache_ = dv::dao::sqlitejson::NewSQLDataBase(bancoDoCache_.db(), "healthcheck",
                                                 HealthCheck::default_instance());
    // The server's store sits on banco_ and the cache's on bancoDoCache_, though both are given
    // the name "healthcheck". A record found in cache_ was therefore put there, and is not the
    // server's own row seen a second time.
    auto server = dv::healthcheck::NewHealthCheckServer(dv::dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "healthcheck", HealthCheck::default_instance()));
    // A fatal failure leaves SetUp before *server is read below, and GoogleTest then skips the
    // test body, so no test runs with a null server_ or servico_.
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<dv::healthcheck::HealthCheckServer>(*server);
    servico_ = std::make_unique<dv::healthcheck::Service>(*server_, cache_, kToken, "plataforma");
  }

  // "loja" is not the platform's name, so Empresa() may read but its writes are refused. Interna()
  // adds the token to the same organisation, so what it writes is what Empresa() reads back.
  static Context Empresa() { return Context().WithValue(std::string("org"), std::string("loja")); }
  static Context Interna() { return dv::models::SetInternalRequest(Empresa(), kToken); }
  // There is no token here: this context passes the guard by its organisation alone, which must
  // equal the name given to the service in SetUp.
  static Context Plataforma() {
    return Context().WithValue(std::string("org"), std::string("plataforma"));
  }
  ::healthcheck::SetRequest SetReq(const std::string& key, ::healthcheck::Status s,
                                   const std::string& descricao = "") {
    ::healthcheck::SetRequest r;
    r.set_key(key);
    r.set_status(s);
    r.set_description(descricao);
    return r;
  }

  // Members are destroyed in reverse order: the service, the server, the cache pointer, then the
  // databases. Keep the databases first, since the stores are built over their db().
  dv::dao::testing::BancoTemporario banco_{"healthcheck"};
  dv::dao::testing::BancoTemporario bancoDoCache_{"healthcheck_cache"};
  std::shared_ptr<dv::dao::Crud> cache_;
  std::unique_ptr<dv::healthcheck::HealthCheckServer> server_;
  std::unique_ptr<dv::healthcheck::Service> servico_;
};

TEST_F(RegistrosDeSaude, TextsAndTheGuard) {
  ::healthcheck::GetRequest vazio, ausente, porId;
  ausente.set_key("SEFAZ_65_XX_1");
  porId.set_id("nao-existe");
  ::healthcheck::CreateRequest cria;
  cria.mutable_health_check()->set_key("k");
  ::healthcheck::UpdateRequest altera;
  altera.set_id("k");
  altera.mutable_health_check()->set_status(::healthcheck::STATUS_OFF);
  struct Caso {
    const char* nome;
    absl::Status st;
    absl::StatusCode codigo;
    std::string texto;
  };
  // The calls run while this list is being filled, row by row, and the loop below only compares
  // what they returned. The two rows with an empty key differ only in the caller: the company gets
  // kPermissionDenied, the internal call gets as far as kInvalidArgument, which fixes the order of
  // the two checks.
  const std::vector<Caso> casos = {
      {"get without id or key", servico_->Get(Empresa(), vazio).status(),
       absl::StatusCode::kInvalidArgument, "ID ou Key é obrigatório"},
      {"get of a missing key", servico_->Get(Empresa(), ausente).status(),
       absl::StatusCode::kNotFound, "HealthCheck não encontrado"},
      {"get by id: the server's own failure", servico_->Get(Empresa(), porId).status(),
       absl::StatusCode::kNotFound, "Registro não encontrado"},
      {"the guard before the key check",
       servico_->Set(Empresa(), SetReq("", ::healthcheck::STATUS_ON)).status(),
       absl::StatusCode::kPermissionDenied, dv::healthcheck::kSomentePlataforma},
      {"no key", servico_->Set(Interna(), SetReq("", ::healthcheck::STATUS_ON)).status(),
       absl::StatusCode::kInvalidArgument, "Key é obrigatória"},
      {"create by a company", servico_->Create(Empresa(), cria).status(),
       absl::StatusCode::kPermissionDenied, dv::healthcheck::kSomentePlataforma},
      {"update by a company", servico_->Update(Empresa(), altera).status(),
       absl::StatusCode::kPermissionDenied, dv::healthcheck::kSomentePlataforma},
      // A store that cannot take the organisation's table refuses both.
      {"update and then creation fail",
       servico_
           ->Set(dv::models::SetInternalRequest(
                     Context().WithValue(std::string("org"), std::string("sem tabela")), kToken),
                 SetReq("k", ::healthcheck::STATUS_ON))
           .status(),
       absl::StatusCode::kInternal, "Erro ao criar healthcheck"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.st.code(), c.codigo) << c.st;
    EXPECT_EQ(c.st.message(), c.texto);
  }
  // The platform's own organisation and internal calls may write.
  EXPECT_TRUE(servico_->Set(Plataforma(), SetReq("A", ::healthcheck::STATUS_ON)).ok());
  // "A" was let in by organisation name and "B" by token; either one is enough.
  EXPECT_TRUE(servico_->Set(Interna(), SetReq("B", ::healthcheck::STATUS_ON)).ok());
}

// Each service keeps the platform organisation it was built with: two in one
// process, over the same records, each lets only its own write.
TEST_F(RegistrosDeSaude, EachServiceKeepsItsOwnPlatformOrganisation) {
  // This service shares the records through *server_ but has no cache, so its Set must work with a
  // null one.
  dv::healthcheck::Service outra(*server_, nullptr, kToken, "outra-plataforma");
  const Context daOutra = Context().WithValue(std::string("org"), std::string("outra-plataforma"));
  EXPECT_TRUE(servico_->SomentePlataforma(Plataforma()).ok());
  EXPECT_EQ(servico_->SomentePlataforma(daOutra).code(), absl::StatusCode::kPermissionDenied);
  EXPECT_TRUE(outra.SomentePlataforma(daOutra).ok());
  EXPECT_EQ(outra.SomentePlataforma(Plataforma()).code(), absl::StatusCode::kPermissionDenied);
  EXPECT_TRUE(outra.Set(daOutra, SetReq("C", ::healthcheck::STATUS_ON)).ok());
  // "C" exists by now, written by outra, so the refusal also holds when Set would change a record
  // and not create one.
  EXPECT_EQ(servico_->Set(daOutra, SetReq("C", ::healthcheck::STATUS_OFF)).status().code(),
            absl::StatusCode::kPermissionDenied);
  // Without a platform organisation only internal calls write.
  dv::healthcheck::Service semPlataforma(*server_, nullptr, kToken, "");
  // A context that carries no organisation must not count as a match for a service that has no
  // platform organisation.
  EXPECT_EQ(semPlataforma.SomentePlataforma(Context()).code(), absl::StatusCode::kPermissionDenied);
  EXPECT_TRUE(semPlataforma.SomentePlataforma(Interna()).ok());
}

TEST_F(RegistrosDeSaude, KeyLookupThroughTheListThenTheCacheFilled) {
  ::healthcheck::CreateRequest cria;
  HealthCheck& h = *cria.mutable_health_check();
  // Id and key differ, so a lookup that confused the two would not find this record.
  h.set_id("x1");
  h.set_key("SEFAZ_65_CE_1");
  h.set_status(::healthcheck::STATUS_OFF);
  // Creating on the server goes round servico_, so the copy found in the cache further down comes
  // from the refill that Get starts.
  ASSERT_TRUE(server_->Create(Interna(), cria).ok());
  cria.mutable_health_check()->set_id("x2");
  cria.mutable_health_check()->set_key("SEFAZ_65_PI_1");
  ASSERT_TRUE(server_->Create(Interna(), cria).ok());

  ::healthcheck::GetRequest porChave;
  porChave.set_key("SEFAZ_65_CE_1");
  auto lido = servico_->Get(Empresa(), porChave);
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->health_check().id(), "x1");
  EXPECT_EQ(lido->health_check().status(), ::healthcheck::STATUS_OFF);
  // The refill runs in the background; without this wait the cache could be read before the record
  // arrives.
  servico_->EsperaRecargas();
  auto noCache = cache_->Get(Empresa(), "x1");
  ASSERT_TRUE(noCache.ok() && *noCache) << "filled in the background";

  // With both, the id alone is used.
  ::healthcheck::GetRequest ambos;
  // The id belongs to x2 and the key to x1, so the key that comes back tells which of the two was
  // used.
  ambos.set_id("x2");
  ambos.set_key("SEFAZ_65_CE_1");
  EXPECT_EQ(servico_->Get(Empresa(), ambos)->health_check().key(), "SEFAZ_65_PI_1");
}

TEST_F(RegistrosDeSaude, SetCreatesByKeyAndTheNextReadSeesEachWrite) {
  ::healthcheck::GetRequest porChave;
  porChave.set_key("SEFAZ_65_CE_2");
  // No record has this key yet, so Set creates one: the key also becomes the id, and an empty
  // description is replaced by "HealthCheck - " and the key.
  auto criado = servico_->Set(Interna(), SetReq("SEFAZ_65_CE_2", ::healthcheck::STATUS_ON));
  ASSERT_TRUE(criado.ok()) << criado.status();
  EXPECT_EQ(criado->health_check().id(), "SEFAZ_65_CE_2");
  EXPECT_EQ(criado->health_check().key(), "SEFAZ_65_CE_2");
  EXPECT_EQ(criado->health_check().description(), "HealthCheck - SEFAZ_65_CE_2");
  // This read may start a refill holding ON, the value that must not survive the next Set.
  EXPECT_EQ(servico_->Get(Empresa(), porChave)->health_check().status(), ::healthcheck::STATUS_ON);

  // The state read once is not kept: a later Set is what the next read gives.
  auto desligado =
      servico_->Set(Interna(), SetReq("SEFAZ_65_CE_2", ::healthcheck::STATUS_OFF, "x"));
  ASSERT_TRUE(desligado.ok()) << desligado.status();
  EXPECT_EQ(desligado->health_check().description(), "HealthCheck - SEFAZ_65_CE_2")
      << "the description is written only on creation";
  // Any refill begun by the earlier read is finished here, so the two reads below meet a settled
  // cache and not one that may still change.
  servico_->EsperaRecargas();
  EXPECT_EQ(servico_->Get(Empresa(), porChave)->health_check().status(), ::healthcheck::STATUS_OFF);
  ::healthcheck::GetRequest porId;
  porId.set_id("SEFAZ_65_CE_2");
  EXPECT_EQ(servico_->Get(Empresa(), porId)->health_check().status(), ::healthcheck::STATUS_OFF);

  // A description given on creation is kept.
  EXPECT_EQ(servico_->Set(Interna(), SetReq("SEFAZ_55_SP_1", ::healthcheck::STATUS_ON, "NF-e SP"))
                ->health_check()
                .description(),
            "NF-e SP");
}

}  // namespace
