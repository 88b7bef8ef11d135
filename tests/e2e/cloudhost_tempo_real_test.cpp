// The test host's realtime channel over the suite's PostgreSQL, two
// organisations: a screen connects with its session, opens the WebSocket
// with the token it got and receives each new inbox copy of its user as the
// "notification" event; a screen of another organisation receives only its
// own, and neither the connect route nor the socket grants another user's
// channel.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "crypt/jwt.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/websocket.h"

namespace dv::testing::tempo_real_e2e {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;
using namespace std::chrono_literals;

std::vector<std::string> Sessao(const std::string& org, const std::string& usuario,
                                const std::string& perms = "nenhuma") {
  return {"X-Test-User: " + usuario + " Pessoa " + usuario, "X-Test-Org: " + org,
          "X-Test-Perms: " + perms};
}

void CriaGrupo(const cloudhost_e2e::Host& h, const std::string& org,
               const std::vector<std::string>& membros) {
  json usuarios = json::array();
  for (const auto& m : membros) {
    usuarios.push_back({{"id", m}, {"name", "Pessoa " + m}, {"email", m + "@loja.com.br"}});
  }
  Reply r =
      h.Como(org, "POST", "/api/user-groups/create",
             json{{"UserGroup", {{"id", "g" + org}, {"name", "ADMIN"}, {"users", usuarios}}}});
  ASSERT_EQ(r.status, 200) << r.body;
}

Reply Publica(const cloudhost_e2e::Host& h, const std::string& org, const std::string& titulo) {
  return h.Chama("POST", "/api/notifications/publish",
                 json{{"notification",
                       {{"eventType", "loja.aviso.teste"},
                        {"title", titulo},
                        {"body", "Vence hoje"},
                        {"category", "CATEGORY_FINANCIAL"},
                        {"actionUrl", "/financeiro/contas"}}}},
                 Sessao(org, "u0", "notificacao.publica"));
}

// The connect answer of a user's session for the "notification" topic.
json Conecta(const cloudhost_e2e::Host& h, const std::string& org, const std::string& usuario) {
  Reply r =
      h.Chama("GET", "/api/realtime/connect?topic=notification", nullptr, Sessao(org, usuario));
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r);
}

// A screen that sent its token; empty when the socket did not open or took
// the token with something other than the connect greeting.
std::unique_ptr<TelaWebSocket> AbreTela(int porta, const std::string& token) {
  auto tela = TelaWebSocket::Abre(porta, "/api/realtime/ws", 10s);
  EXPECT_TRUE(tela.ok()) << tela.status();
  if (!tela.ok()) return nullptr;
  EXPECT_TRUE((*tela)->Envia(json{{"token", token}}.dump()).ok());
  const auto l = (*tela)->Le();
  EXPECT_EQ(l.texto, R"({"connect":{}})") << l.erro;
  if (l.texto != R"({"connect":{}})") return nullptr;
  return *std::move(tela);
}

// The next message that is not a keep-alive.
TelaWebSocket::Leitura Proxima(TelaWebSocket& tela) {
  for (;;) {
    auto l = tela.Le();
    if (!l.mensagem || l.texto != "{}") return l;
  }
}

// The inbox copy of a user, the one the event must name.
json CopiaUnica(const cloudhost_e2e::Host& h, const std::string& org, const std::string& usuario) {
  Reply r = h.Chama("POST", "/api/notifications/inbox", json::object(), Sessao(org, usuario));
  EXPECT_EQ(r.status, 200) << r.body;
  const json lista = Corpo(r)["inboxList"];
  EXPECT_EQ(lista.size(), 1u) << r.body;
  return lista.empty() ? json() : lista[0];
}

TEST_F(CloudhostNuvemTest, AScreenReceivesItsUsersNoticesAndNoOtherOrganisations) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  CriaGrupo(*host_, "orgA", {"u1", "u2"});
  CriaGrupo(*host_, "orgB", {"u1"});
  if (HasFatalFailure()) return;

  // The same route and answer as the terminal's: the address of this
  // host's socket, a token, and the session's own channel.
  const json a = Conecta(*host_, "orgA", "u1");
  EXPECT_EQ(a["url"], absl::StrCat("ws://localhost:", host_->porta(), "/api/realtime/ws"));
  EXPECT_EQ(a["channels"], json({{"notification-orgA-u1", "notification"}})) << a;
  ASSERT_TRUE(a["token"].is_string()) << a;
  const json b = Conecta(*host_, "orgB", "u1");
  EXPECT_EQ(b["channels"], json({{"notification-orgB-u1", "notification"}})) << b;
  ASSERT_TRUE(b["token"].is_string()) << b;
  // Without a session there is no channel to grant.
  Reply anonimo = host_->Chama("GET", "/api/realtime/connect?topic=notification", nullptr, {});
  EXPECT_EQ(anonimo.status, 401) << anonimo.body;

  auto tela_a = AbreTela(host_->porta(), a["token"]);
  auto tela_b = AbreTela(host_->porta(), b["token"]);
  ASSERT_TRUE(tela_a && tela_b);

  Reply p = Publica(*host_, "orgA", "Conta vencida");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(Corpo(p)["recipientCount"], 2) << p.body;
  const auto l = Proxima(*tela_a);
  ASSERT_TRUE(l.mensagem) << l.erro;
  const json copia = CopiaUnica(*host_, "orgA", "u1");
  const json recebido = json::parse(l.texto, nullptr, false);
  ASSERT_TRUE(recebido.is_object()) << l.texto;
  EXPECT_EQ(recebido["channel"], "notification-orgA-u1") << l.texto;
  const json evento = recebido["pub"]["data"];
  EXPECT_EQ(evento["type"], "notification") << l.texto;
  EXPECT_EQ(evento["inboxId"], copia["id"]) << l.texto;
  EXPECT_EQ(evento["title"], "Conta vencida");
  EXPECT_EQ(evento["body"], "Vence hoje");
  EXPECT_EQ(evento["category"], "CATEGORY_FINANCIAL");
  EXPECT_EQ(evento["actionUrl"], "/financeiro/contas");
  EXPECT_TRUE(evento["createdAt"].is_number_integer()) << l.texto;

  // B's screen got nothing of A's: the first thing it receives is B's own.
  Reply pb = Publica(*host_, "orgB", "Nota rejeitada");
  ASSERT_EQ(pb.status, 200) << pb.body;
  const auto lb = Proxima(*tela_b);
  ASSERT_TRUE(lb.mensagem) << lb.erro;
  const json de_b = json::parse(lb.texto, nullptr, false);
  EXPECT_EQ(de_b["channel"], "notification-orgB-u1") << lb.texto;
  EXPECT_EQ(de_b["pub"]["data"]["title"], "Nota rejeitada") << lb.texto;
  EXPECT_EQ(de_b["pub"]["data"]["inboxId"], CopiaUnica(*host_, "orgB", "u1")["id"]);
}

TEST_F(CloudhostNuvemTest, AnotherUsersChannelIsNeverGranted) {
  host_ = Inicia("host.log");
  if (HasFatalFailure()) return;
  CriaGrupo(*host_, "orgA", {"u1", "u2"});
  if (HasFatalFailure()) return;

  // The route: the channel is the session's whatever the query names, and
  // another user's export channel is refused.
  Reply outro = host_->Chama("GET", "/api/realtime/connect?topic=notification&userId=u2", nullptr,
                             Sessao("orgA", "u1"));
  ASSERT_EQ(outro.status, 200) << outro.body;
  EXPECT_EQ(Corpo(outro)["channels"], json({{"notification-orgA-u1", "notification"}}));
  Reply exportacao = host_->Chama("GET", "/api/realtime/connect?topic=job-export&userId=u2",
                                  nullptr, Sessao("orgA", "u1"));
  EXPECT_EQ(exportacao.status, 403) << exportacao.body;

  // The socket: a token that names u2's channel without the host's
  // signature is closed as invalid.
  const std::string valido = Conecta(*host_, "orgA", "u1")["token"];
  const size_t ponto = valido.find('.'), ultimo = valido.rfind('.');
  const json claims_de_u2 = {{"sub", "u1"},
                             {"exp", absl::ToUnixSeconds(absl::Now()) + 600},
                             {"subs", {{"notification-orgA-u2", json::object()}}}};
  const std::vector<std::pair<std::string, std::string>> forjados = {
      {"claims trocadas",
       absl::StrCat(valido.substr(0, ponto), ".", crypt::Base64UrlEncode(claims_de_u2.dump()),
                    valido.substr(ultimo))},
      {"outra chave", *crypt::SignHS256(claims_de_u2, "chave-que-o-host-nao-usa")},
  };
  for (const auto& [nome, token] : forjados) {
    SCOPED_TRACE(nome);
    auto tela = TelaWebSocket::Abre(host_->porta(), "/api/realtime/ws", 10s);
    ASSERT_TRUE(tela.ok()) << tela.status();
    ASSERT_TRUE((*tela)->Envia(json{{"token", token}}.dump()).ok());
    const auto l = (*tela)->Le();
    EXPECT_FALSE(l.mensagem) << l.texto;
    EXPECT_TRUE(l.quadroDeFechamento) << l.erro;
    EXPECT_EQ(l.codigo, 1008);
    EXPECT_EQ(l.motivo, "token inválido");
  }

  // u1's own screen carries u1's copy only, though u2 got one too.
  auto tela = AbreTela(host_->porta(), valido);
  ASSERT_TRUE(tela);
  Reply p = Publica(*host_, "orgA", "Conta vencida");
  ASSERT_EQ(p.status, 200) << p.body;
  const json u1 = CopiaUnica(*host_, "orgA", "u1");
  const json u2 = CopiaUnica(*host_, "orgA", "u2");
  EXPECT_NE(u1["id"], u2["id"]);
  const auto l = Proxima(*tela);
  ASSERT_TRUE(l.mensagem) << l.erro;
  EXPECT_EQ(json::parse(l.texto)["pub"]["data"]["inboxId"], u1["id"]) << l.texto;
}

}  // namespace
}  // namespace dv::testing::tempo_real_e2e
