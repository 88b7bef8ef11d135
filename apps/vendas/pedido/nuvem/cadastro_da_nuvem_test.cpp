/*
 * Checks how secrets in a sales document are sealed with the active key and opened again, first
 * through the free functions SelaSegredo and AbreSegredo, then through CadastroDePedidosDaNuvem
 * over an in-memory SQLite store. The keys are process-wide state that the sealing calls read
 * without being handed them, so each test configures them first and the fixture resets them at the
 * end. The second test reads the same rows twice, once from the underlying store and once through
 * the sealing one, to compare what is kept with what is returned.
 */
#include "apps/vendas/pedido/nuvem/cadastro_da_nuvem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apps/vendas/pedido/pedido.pb.h"
#include "crypt/keyring.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::pedido {
namespace {

// Both are 64 hexadecimal digits and they differ, so moving from one to the other changes the
// active key's id.
constexpr char kChaveA[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char kChaveB[] = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

class ChaveiroDoTeste : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT, so the keys one test configured do not carry over into the
  // next.
  void TearDown() override { ASSERT_TRUE(crypt::ConfigureSecretKeys("", {}).ok()); }
};

TEST_F(ChaveiroDoTeste, ASecretOpensOnlyWhereItWasSealed) {
  ASSERT_TRUE(crypt::ConfigureSecretKeys(kChaveA, {}).ok());
  // Kept now because the active key is replaced further down, where the new seal's id must differ
  // from this one.
  const std::string idA = crypt::ActiveSecretKey()->id;
  auto selado = SelaSegredo("tok-123", "orgA", "p1", "campo");
  ASSERT_TRUE(selado.ok()) << selado.status();
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with the prefix.
  EXPECT_EQ(selado->rfind(kPrefixoDoSelo, 0), 0u) << *selado;
  EXPECT_EQ(selado->find("tok-123"), std::string::npos);
  EXPECT_EQ(ChaveDoSelo(*selado), idA);
  EXPECT_EQ(*AbreSegredo(*selado, "orgA", "p1", "campo"), "tok-123");
  // Sealed twice, two texts: the nonce is drawn each time.
  EXPECT_NE(*SelaSegredo("tok-123", "orgA", "p1", "campo"), *selado);
  // Bound to its organisation, document and field.
  struct Caso {
    // Each case changes just one of the three values used when sealing, so a failure points at the
    // binding that was lost.
    const char *org, *doc, *campo;
  } outros[] = {{"orgB", "p1", "campo"}, {"orgA", "p2", "campo"}, {"orgA", "p1", "outro"}};
  for (const auto& c : outros) {
    EXPECT_EQ(AbreSegredo(*selado, c.org, c.doc, c.campo).status().code(),
              absl::StatusCode::kDataLoss)
        << c.org << " " << c.doc << " " << c.campo;
  }
  // A changed byte does not open.
  std::string mexido = *selado;
  // Takes B when the character is already A, so the text is certain to change.
  mexido[mexido.size() - 3] = mexido[mexido.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(AbreSegredo(mexido, "orgA", "p1", "campo").ok());
  EXPECT_EQ(AbreSegredo("dvs1:4773d12e:!!", "orgA", "p1", "campo").status().code(),
            absl::StatusCode::kDataLoss);
  // A value never sealed comes back as it is.
  EXPECT_EQ(*AbreSegredo("em claro", "orgA", "p1", "campo"), "em claro");
  EXPECT_TRUE(ChaveDoSelo("em claro").empty());

  // After a key change the previous key still opens; once gone, nothing does.
  ASSERT_TRUE(crypt::ConfigureSecretKeys(kChaveB, {kChaveA}).ok());
  // The seal made under kChaveA opens through the list of previous keys, while new seals take the
  // first argument's key.
  EXPECT_EQ(*AbreSegredo(*selado, "orgA", "p1", "campo"), "tok-123");
  EXPECT_NE(ChaveDoSelo(*SelaSegredo("tok-123", "orgA", "p1", "campo")), idA);
  ASSERT_TRUE(crypt::ConfigureSecretKeys(kChaveB, {}).ok());
  // kNotFound tells a key that is no longer configured from a wrong binding or damaged text, which
  // give kDataLoss.
  EXPECT_EQ(AbreSegredo(*selado, "orgA", "p1", "campo").status().code(),
            absl::StatusCode::kNotFound);

  // No key, or no organisation: nothing is sealed.
  EXPECT_EQ(SelaSegredo("tok-123", "", "p1", "campo").status().code(),
            absl::StatusCode::kFailedPrecondition);
  ASSERT_TRUE(crypt::ConfigureSecretKeys("", {}).ok());
  EXPECT_EQ(SelaSegredo("tok-123", "orgA", "p1", "campo").status().code(),
            absl::StatusCode::kFailedPrecondition);
}

// The store writes the secrets sealed and reads them opened; what it keeps
// underneath never holds them in clear.
TEST_F(ChaveiroDoTeste, TheStoreSealsOnWriteAndOpensOnRead) {
  ASSERT_TRUE(crypt::ConfigureSecretKeys(kChaveA, {}).ok());
  auto banco = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(banco.ok());
  // The test keeps base so that it can read the stored rows without passing through cadastro.
  auto base =
      dao::sqlitejson::NewSQLDataBase(*banco, "venda_pedido", ::pedido::Pedido::default_instance());
  CadastroDePedidosDaNuvem cadastro(base);
  // Sealing is refused without an organisation, so the context has to carry one.
  const Context ctx = Context().WithValue(std::string("org"), std::string("orgA"));
  ::pedido::Pedido doc;
  doc.set_id("p1");
  doc.mutable_billing()->mutable_auto_charge()->set_card_token("tok-123");
  doc.add_webhooks()->set_secret("gancho-1");
  // This webhook has no secret, to check below that an absent one stays empty instead of being
  // sealed.
  doc.add_webhooks()->set_url("https://loja.example/sem-segredo");
  ASSERT_TRUE(cadastro.Create(ctx, doc).ok());

  auto guardado = base->Get(ctx, "p1");
  ASSERT_TRUE(guardado.ok() && *guardado);
  const auto& cru = static_cast<const ::pedido::Pedido&>(**guardado);
  EXPECT_EQ(ChaveDoSelo(cru.billing().auto_charge().card_token()), crypt::ActiveSecretKey()->id);
  EXPECT_EQ(ChaveDoSelo(cru.webhooks(0).secret()), crypt::ActiveSecretKey()->id);
  EXPECT_TRUE(cru.webhooks(1).secret().empty());
  // The caller's document is left as it came.
  EXPECT_EQ(doc.billing().auto_charge().card_token(), "tok-123");

  auto lido = cadastro.Get(ctx, "p1");
  ASSERT_TRUE(lido.ok() && *lido);
  const auto& aberto = static_cast<const ::pedido::Pedido&>(**lido);
  EXPECT_EQ(aberto.billing().auto_charge().card_token(), "tok-123");
  EXPECT_EQ(aberto.webhooks(0).secret(), "gancho-1");

  // An update written from what was read seals again.
  ::pedido::Pedido mudado = aberto;
  mudado.set_obs("mudou");
  ASSERT_TRUE(cadastro.Update(ctx, mudado, {}).ok());
  auto lista = cadastro.List(ctx, ::Filter());
  ASSERT_TRUE(lista.ok());
  ASSERT_EQ(lista->size(), 1u);
  EXPECT_EQ(static_cast<const ::pedido::Pedido&>(*lista->front()).webhooks(0).secret(), "gancho-1");
  auto denovo = base->Get(ctx, "p1");
  ASSERT_TRUE(denovo.ok() && *denovo);
  // A key id that is not empty shows the token was sealed again, although mudado carried it in
  // clear.
  EXPECT_FALSE(
      ChaveDoSelo(
          static_cast<const ::pedido::Pedido&>(**denovo).billing().auto_charge().card_token())
          .empty());
}

}  // namespace
}  // namespace dv::pedido
