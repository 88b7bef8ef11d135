// The sales follow-up on the cloud test host over the suite's PostgreSQL:
// the receipt confirmed by a user and on the public page without a login
// (the first confirmation staying, each organisation reading its own
// documents only).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e::seguimento {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;

// Creates an order as the given organisation and returns its id. A status other than 200 marks the
// test as failed but doesn't stop it, since gtest's ASSERT macros can't be used in a function that
// returns a value. The caller gets "" and must check for it before building a path from the id.
std::string Documento(const Host& h, const json& pedido, const std::string& org = "orgA") {
  Reply r = h.Como(org, "POST", "/api/pedidos", json{{"pedido", pedido}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"]["id"].get<std::string>() : "";
}

// The organisation is part of the path because these calls send no identity header that could
// supply it.
std::string Publico(const std::string& org, const std::string& id) {
  return "/api/public/pedidos/" + org + "/" + id + "/confirm-receipt";
}

TEST_F(CloudhostNuvemTest, ReceiptConfirmedOnceByAUserOrOnThePublicPage) {
  host_ = Inicia("seguimento_recebimento.log");
  ASSERT_TRUE(host_);
  const std::string doUsuario = Documento(*host_, {{"pessoa", {{"nome", "Davur"}}}});
  ASSERT_FALSE(doUsuario.empty());

  Reply r = host_->Como("orgA", "POST", "/api/pedidos/" + doUsuario + "/confirm-receipt", json{});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  // A copy, so it stays comparable after r is overwritten by the later replies.
  const json primeira = Corpo(r)["pedido"]["confirmationReceipt"];
  EXPECT_EQ(primeira.value("userName", ""), "Ana Lima") << r.body;
  EXPECT_EQ(primeira.value("userId", ""), "u1");
  // Fatal on purpose: primeira is const, and reading a missing key of a const json with [] is
  // undefined, which the dateTime comparison below would do.
  ASSERT_TRUE(primeira.contains("dateTime")) << r.body;
  // Later confirmations, by either route, keep the first.
  r = host_->Como("orgA", "POST", "/api/pedidos/" + doUsuario + "/confirm-receipt", json{});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["pedido"]["confirmationReceipt"]["dateTime"], primeira["dateTime"]);
  r = host_->Chama("POST", Publico("orgA", doUsuario), json{{"confirmerName", "Outro"}}, {});
  ASSERT_EQ(r.status, 200) << r.body;
  // The public route answers with the receipt at the top level, while the logged-in route nests it
  // under "pedido".
  EXPECT_EQ(Corpo(r)["confirmationReceipt"]["userName"], "Ana Lima");

  // The public summary, without any identity header, carries who confirmed.
  r = host_->Chama("GET", Publico("orgA", doUsuario), nullptr, {});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["id"], doUsuario);
  EXPECT_EQ(Corpo(r)["pessoaNome"], "DAVUR");  // names are stored in capitals
  EXPECT_EQ(Corpo(r)["confirmationReceipt"]["userId"], "u1");

  // The public confirmation records the name given, else the customer's,
  // else "CLIENTE".
  struct Caso {
    json pedido;
    json corpo;
    // The name expected in the receipt: "  Zilda Souza " loses its outer blanks but keeps its
    // case, an empty body falls back to the stored "DAVUR", and a blank name on an order without a
    // customer leaves "CLIENTE".
    std::string nome;
  } casos[] = {
      {{{"pessoa", {{"nome", "Davur"}}}}, {{"confirmerName", "  Zilda Souza "}}, "Zilda Souza"},
      {{{"pessoa", {{"nome", "Davur"}}}}, json::object(), "DAVUR"},
      {json::object(), {{"confirmerName", "   "}}, "CLIENTE"},
  };
  // Each case needs an order of its own, because a second confirmation of the same order would
  // keep the first name.
  for (const auto& c : casos) {
    const std::string id = Documento(*host_, c.pedido);
    ASSERT_FALSE(id.empty());
    r = host_->Chama("POST", Publico("orgA", id), c.corpo, {});
    ASSERT_EQ(r.status, 200) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["confirmationReceipt"]["userName"], c.nome);
    // Reads the order back as a logged-in user, to show that the receipt was stored and not just
    // echoed in the reply.
    const json lido = Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + id))["pedido"];
    EXPECT_EQ(lido["confirmationReceipt"]["userName"], c.nome) << lido;
    // No user is logged in on the public route, so the id must be absent or empty.
    EXPECT_EQ(lido["confirmationReceipt"].value("userId", ""), "") << lido;
  }
}

TEST_F(CloudhostNuvemTest, PublicReceiptOfAnotherOrganisationIsNotFound) {
  host_ = Inicia("seguimento_recebimento_orgs.log");
  ASSERT_TRUE(host_);
  const std::string daA = Documento(*host_, {{"pessoa", {{"nome", "Davur"}}}});
  ASSERT_FALSE(daA.empty());
  for (const std::string& metodo : {"GET", "POST"}) {
    // A real id under the wrong organisation and an unknown id under the right one must get the
    // same answer, so the reply doesn't reveal that the order exists elsewhere.
    for (const auto& [org, id] : {std::pair<std::string, std::string>{"orgB", daA},
                                  std::pair<std::string, std::string>{"orgA", "nenhum"}}) {
      Reply r =
          host_->Chama(metodo, Publico(org, id), metodo == "GET" ? json() : json::object(), {});
      EXPECT_EQ(r.status, 404) << metodo << " " << org << ": " << r.body;
      EXPECT_EQ(Corpo(r)["code"], 5) << r.body;
      EXPECT_EQ(Corpo(r)["message"], "Documento nao encontrado") << r.body;
    }
  }
  // The owner's view shows that the refused POST through orgB left no confirmation behind; a
  // missing dateTime and a null one both pass.
  const json lido = Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + daA))["pedido"];
  EXPECT_TRUE(lido["confirmationReceipt"].value("dateTime", json()).is_null()) << lido;
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::seguimento
