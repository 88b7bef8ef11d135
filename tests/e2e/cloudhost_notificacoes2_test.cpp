// Notices reaching people on the test host over the suite's PostgreSQL, two
// organisations: a publication becomes one inbox copy per member of the
// organisation's user groups, a large audience leaves the request and still
// reaches everyone, copies of one organisation are never seen from another,
// and the caller is checked on publication, reading, archiving and the
// organisation's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// A user of org other than the host's default one.
Reply ComoUsuario(const cloudhost_e2e::Host& h, const std::string& org, const std::string& usuario,
                  const std::string& metodo, const std::string& alvo, const json& corpo = nullptr,
                  const std::string& perms = "nenhuma") {
  // The caller's identity travels in the headers of each request, so one host serves any number of
  // users: for "u1" the user header reads "u1 Pessoa u1". Permissions default to "nenhuma", so a
  // call that needs one has to name it.
  return h.Chama(metodo, alvo, corpo,
                 {"X-Test-User: " + usuario + " Pessoa " + usuario, "X-Test-Org: " + org,
                  "X-Test-Perms: " + perms});
}

// An ASSERT here returns from this helper alone, not from the test, so callers follow it with
// HasFatalFailure(). The group is named "ADMIN" whatever its id; only the organisation and the
// members vary.
void CriaGrupo(const cloudhost_e2e::Host& h, const std::string& org, const std::string& id,
               const std::vector<std::string>& membros) {
  json usuarios = json::array();
  for (const auto& m : membros) {
    usuarios.push_back({{"id", m}, {"name", "Pessoa " + m}, {"email", m + "@loja.com.br"}});
  }
  Reply r = h.Como(org, "POST", "/api/user-groups/create",
                   json{{"UserGroup", {{"id", id}, {"name", "ADMIN"}, {"users", usuarios}}}});
  ASSERT_EQ(r.status, 200) << r.body;
}

// No audience and no channels are given, so the server decides both from the caller's organisation
// and the event type.
json Publicacao(const std::string& titulo) {
  return json{{"notification",
               {{"eventType", "loja.aviso.teste"}, {"title", titulo}, {"body", "Vence hoje"}}}};
}

TEST_F(CloudhostNuvemTest, NoticesReachEveryMemberOfTheirOrganisationOnly) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  CriaGrupo(*host_, "orgA", "ga", {"u1", "u2", "u3"});
  // "u1" sits in both organisations on purpose: the later look at its orgB inbox can then only
  // pass if copies are kept by organisation and not by user alone.
  CriaGrupo(*host_, "orgB", "gb", {"u1", "u9"});
  if (HasFatalFailure()) return;

  // Publishing needs its permission; the caller's organisation is the
  // audience.
  Reply recusada = host_->Como("orgA", "POST", "/api/notifications/publish",
                               Publicacao("Conta vencida"), "nenhuma");
  // The refusal is read from the code in the body; the HTTP status is not checked here.
  EXPECT_EQ(Corpo(recusada)["code"], 7) << recusada.body;
  Reply p = host_->Como("orgA", "POST", "/api/notifications/publish", Publicacao("Conta vencida"),
                        "notificacao.publica");
  ASSERT_EQ(p.status, 200) << p.body;
  // u1, u2 and u3. Counting orgB's group as well would add u9 and give 4 distinct people.
  EXPECT_EQ(Corpo(p)["recipientCount"], 3) << p.body;
  // Not queued means the copies exist when the reply arrives, so the inboxes below are read
  // without waiting.
  EXPECT_EQ(Corpo(p)["queued"], false) << p.body;

  std::string copia_de_u2;
  for (const std::string u : {"u1", "u2", "u3"}) {
    SCOPED_TRACE(u);
    Reply caixa =
        ComoUsuario(*host_, "orgA", u, "POST", "/api/notifications/inbox", json::object());
    ASSERT_EQ(caixa.status, 200) << caixa.body;
    const json lista = Corpo(caixa)["inboxList"];
    // Exactly one copy also shows that the refused publication, which had the same title, left
    // nothing behind. It must be an ASSERT because lista[0] on an empty constant array is
    // undefined.
    ASSERT_EQ(lista.size(), 1u) << caixa.body;
    EXPECT_EQ(lista[0]["title"], "Conta vencida");
    // The whole object is compared, so an entry for any other channel would fail here too.
    EXPECT_EQ(lista[0]["delivery"], json({{"inApp", "sent"}}));
    EXPECT_EQ(Corpo(caixa)["unreadCount"], 1);
    if (u == "u2") copia_de_u2 = lista[0]["id"];
  }
  // The same user in the other organisation has nothing.
  Reply em_b =
      ComoUsuario(*host_, "orgB", "u1", "POST", "/api/notifications/inbox", json::object());
  ASSERT_EQ(em_b.status, 200) << em_b.body;
  EXPECT_EQ(Corpo(em_b)["inboxList"], json::array()) << em_b.body;

  // Read and archive touch only the caller's copies.
  for (const char* rota : {"/api/notifications/read", "/api/notifications/archive"}) {
    SCOPED_TRACE(rota);
    // Two near misses: u1 shares the copy's organisation but not its user, and orgB's u2 shares
    // the user id but not the organisation. A foreign id is no error; it answers 200 with a count
    // of 0.
    for (const auto& [org, usuario] : {std::pair<std::string, std::string>{"orgA", "u1"},
                                       std::pair<std::string, std::string>{"orgB", "u2"}}) {
      Reply r = ComoUsuario(*host_, org, usuario, "POST", rota, json{{"ids", {copia_de_u2}}});
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Corpo(r)["count"], 0) << r.body;
    }
  }
  Reply u2 = ComoUsuario(*host_, "orgA", "u2", "GET", "/api/notifications/unread-count");
  // Still unread after four foreign attempts. The owner's own call next counts 1 with the same id,
  // which proves the zeros above did not come from a bad id.
  EXPECT_EQ(Corpo(u2)["count"], 1) << u2.body;
  Reply lida = ComoUsuario(*host_, "orgA", "u2", "POST", "/api/notifications/read",
                           json{{"ids", {copia_de_u2}}});
  EXPECT_EQ(Corpo(lida)["count"], 1) << lida.body;

  // The organisation's settings need their permission.
  const json ajuste = {{"events", {{"vendas.pedido.fechado", {{"enabled", "TOGGLE_ON"}}}}}};
  Reply sem = host_->Como("orgA", "POST", "/api/notifications/settings/org", ajuste, "nenhuma");
  EXPECT_EQ(Corpo(sem)["code"], 7) << sem.body;
  Reply com = host_->Como("orgA", "POST", "/api/notifications/settings/org", ajuste,
                          "notificacao.configura");
  ASSERT_EQ(com.status, 200) << com.body;
  EXPECT_EQ(Corpo(com)["setting"]["ownerId"], "orgA") << com.body;
  Reply ajustes = host_->Como("orgB", "GET", "/api/notifications/settings", nullptr, "nenhuma");
  // orgA has just saved its setting, so a null here shows it does not appear in orgB. Reading
  // needs no permission.
  EXPECT_TRUE(Corpo(ajustes)["orgSetting"].is_null()) << ajustes.body;
}

TEST_F(CloudhostNuvemTest, ALargeAudienceIsQueuedAndStillReachesEveryone) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  std::vector<std::string> membros = {"u1"};
  // m0 to m199 plus u1 make 201 members, enough for the publication to be queued.
  for (int i = 0; i < 200; ++i) membros.push_back(absl::StrCat("m", i));
  CriaGrupo(*host_, "orgA", "todos", membros);
  if (HasFatalFailure()) return;
  Reply p = host_->Como("orgA", "POST", "/api/notifications/publish", Publicacao("Comunicado"),
                        "notificacao.publica");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(Corpo(p)["recipientCount"], 201) << p.body;
  EXPECT_EQ(Corpo(p)["queued"], true) << p.body;
  // A sample of the audience: the first member, the first generated one and the last one, which a
  // job stopping early would miss.
  for (const std::string u : {"u1", "m0", "m199"}) {
    SCOPED_TRACE(u);
    // The copies are written after the reply, hence the polling. A reply without a count reads as
    // 0 and is tried again, and the comparison with 1 rejects a lasting duplicate.
    EXPECT_TRUE(Eventually(
        [&] {
          Reply c = ComoUsuario(*host_, "orgA", u, "GET", "/api/notifications/unread-count");
          return Corpo(c).value("count", 0) == 1;
        },
        std::chrono::seconds(30)));
  }
}

}  // namespace
}  // namespace dv::testing
