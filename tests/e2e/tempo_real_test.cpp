// The screens' realtime channel on the real program: the connect routes
// behind the session check, and the WebSocket a screen opens with the token.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "crypt/jwt.h"
#include "gtest/gtest.h"
#include "tests/e2e/terminal_vendas.h"
#include "tests/support/websocket.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace std::chrono_literals;

// A running terminal with Ana logged in.
class TempoRealNoCaixa : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal_.Prepara();
    pdv_ = terminal_.Inicia("saida.log");
    token_ = terminal_.Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(token_.empty());
  }

  pdv::testing::Reply Conecta(const std::string& alvo, bool comSessao = true) {
    return comSessao ? terminal_.Chama(token_, "GET", alvo)
                     : pdv::testing::Http(terminal_.http(), "GET", alvo);
  }

  // The token the connect route gives for one sale's payments.
  std::string TokenDePagamento() {
    auto r = Conecta("/api/realtime/connect?topic=pedido.pagamento&pedidoId=P1");
    EXPECT_EQ(r.status, 200) << r.body;
    return pdv::testing::JsonOf(r)["token"];
  }

  std::unique_ptr<TelaWebSocket> Abre(std::chrono::milliseconds limite = 15s) {
    auto tela = TelaWebSocket::Abre(terminal_.http(), "/api/realtime/ws", limite);
    EXPECT_TRUE(tela.ok()) << tela.status();
    return tela.ok() ? *std::move(tela) : nullptr;
  }

  Terminal terminal_{json::object()};
  std::unique_ptr<Process> pdv_;
  std::string token_;
};

TEST_F(TempoRealNoCaixa, ConnectGivesTheChannelsAddressAndToken) {
  const int64_t antes = absl::ToUnixSeconds(absl::Now());
  auto r = Conecta(
      "/api/realtime/connect?topic=pedido.pagamento&pedidoId=%20P1%20&org=outra&pedidoId=P2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  EXPECT_TRUE(r.body.ends_with("}\n")) << r.body;
  auto corpo = pdv::testing::JsonOf(r);
  EXPECT_EQ(corpo["url"], absl::StrCat("ws://localhost:", terminal_.http(), "/api/realtime/ws"));
  EXPECT_EQ(corpo["channels"], json::parse(R"({"pedido-pagamento-org1-P1":"pedido.pagamento"})"));
  auto claims = crypt::DecodeClaimsUnverified(corpo["token"].get<std::string>());
  ASSERT_TRUE(claims.ok()) << claims.status();
  EXPECT_EQ((*claims)["sub"], "u1");
  EXPECT_EQ((*claims)["subs"], json::parse(R"({"pedido-pagamento-org1-P1":{}})"));
  const int64_t exp = (*claims)["exp"].get<int64_t>();
  EXPECT_GE(exp, antes + 3600);
  EXPECT_LT(exp, absl::ToUnixSeconds(absl::Now()) + 4200);
  auto cabecalho = crypt::Base64UrlDecode(
      corpo["token"].get<std::string>().substr(0, corpo["token"].get<std::string>().find('.')));
  ASSERT_TRUE(cabecalho.ok());
  EXPECT_EQ(json::parse(*cabecalho)["alg"], "HS256");

  struct Caso {
    std::string alvo;
    bool comSessao;
    int status;
    std::string corpo;
  };
  const std::vector<Caso> casos = {
      {"/api/realtime/connect?topic=pedido.pagamento&pedidoId=P1", false, 401,
       R"({"message":"Sessão não informada"})"},
      {"/api/realtime/connect/public?topic=pedido.pagamento", false, 401,
       R"({"message":"Sessão não informada"})"},
      {"/api/realtime/connect", true, 400, "nenhum topico informado\n"},
      {"/api/realtime/connect?topic=cozinha", true, 400, "topico nao registrado: cozinha\n"},
      {"/api/realtime/connect?topic=pedido.pagamento&pedidoId=%20%20", true, 400,
       "topico pedido.pagamento: pedidoId e obrigatorio\n"},
      {"/api/realtime/connect/public?topic=pedido.pagamento&pedidoId=P1", true, 400,
       "topico nao registrado: pedido.pagamento so atende no endpoint autenticado\n"},
  };
  for (const auto& c : casos) {
    auto resposta = Conecta(c.alvo, c.comSessao);
    EXPECT_EQ(resposta.status, c.status) << c.alvo;
    EXPECT_EQ(resposta.body, c.corpo) << c.alvo;
  }
}

TEST_F(TempoRealNoCaixa, SessionTopicAnswersTheOperatorsOwnChannel) {
  // Whatever the query says, the channel is the session's company and user.
  auto r = Conecta("/api/realtime/connect?topic=session&org=outra&user=u9");
  ASSERT_EQ(r.status, 200) << r.body;
  auto corpo = pdv::testing::JsonOf(r);
  EXPECT_EQ(corpo["channels"], json::parse(R"({"session-update-org1-u1":"session"})"));
  auto claims = crypt::DecodeClaimsUnverified(corpo["token"].get<std::string>());
  ASSERT_TRUE(claims.ok()) << claims.status();
  EXPECT_EQ((*claims)["subs"], json::parse(R"({"session-update-org1-u1":{}})"));
  // Private: the public route does not serve it, nor a request without a session.
  EXPECT_EQ(Conecta("/api/realtime/connect/public?topic=session").status, 400);
  EXPECT_EQ(Conecta("/api/realtime/connect?topic=session", false).status, 401);
}

// The notices' topics: the operator's own inbox channel in the company, and
// the export channel of the operator alone.
TEST_F(TempoRealNoCaixa, NoticeAndExportTopicsAnswerTheOperatorsOwnChannels) {
  const struct {
    std::string alvo, canal, topico;
  } aceitos[] = {
      {"/api/realtime/connect?topic=notification&org=outra", "notification-org1-u1",
       "notification"},
      {"/api/realtime/connect?topic=job-export", "export_u1", "job-export"},
      {"/api/realtime/connect?topic=job-export&userId=u1", "export_u1", "job-export"},
  };
  for (const auto& a : aceitos) {
    SCOPED_TRACE(a.alvo);
    auto r = Conecta(a.alvo);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(pdv::testing::JsonOf(r)["channels"], (json{{a.canal, a.topico}}));
  }
  auto alheio = Conecta("/api/realtime/connect?topic=job-export&userId=u9");
  EXPECT_EQ(alheio.status, 403) << alheio.body;
  EXPECT_NE(alheio.body.find("o canal de exportacao e do proprio usuario"), std::string::npos)
      << alheio.body;
  for (const char* topico : {"notification", "job-export"}) {
    EXPECT_EQ(Conecta(absl::StrCat("/api/realtime/connect/public?topic=", topico)).status, 400);
    EXPECT_EQ(Conecta(absl::StrCat("/api/realtime/connect?topic=", topico), false).status, 401);
  }
}

TEST_F(TempoRealNoCaixa, TheSocketTakesOnlyItsOwnTokens) {
  const std::string token = TokenDePagamento();
  const size_t ponto = token.rfind('.');
  const std::string outraAssinatura = absl::StrCat(
      token.substr(0, ponto + 1), token[ponto + 1] == 'A' ? "B" : "A", token.substr(ponto + 2));
  const size_t primeiro = token.find('.');
  const std::string outrasClaims =
      absl::StrCat(token.substr(0, primeiro), ".",
                   crypt::Base64UrlEncode(
                       R"({"sub":"u1","exp":9999999999,"subs":{"pedido-pagamento-org2-P1":{}}})"),
                   token.substr(ponto));
  const std::string semAlgoritmo =
      absl::StrCat(crypt::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})"),
                   token.substr(primeiro, ponto - primeiro), ".");
  struct Caso {
    std::string primeira;
    bool quadro1008;
  };
  const std::vector<Caso> casos = {
      {R"({"token":"abc"})", true},
      {json{{"token", outraAssinatura}}.dump(), true},
      {json{{"token", outrasClaims}}.dump(), true},
      {json{{"token", semAlgoritmo}}.dump(), true},
      {R"({"outro":"x"})", true},
      {"[1,2]", false},
      {"abc", false},
  };
  for (const auto& c : casos) {
    auto tela = Abre();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(tela->Envia(c.primeira).ok());
    auto l = tela->Le();
    EXPECT_FALSE(l.mensagem) << c.primeira << ": " << l.texto;
    EXPECT_FALSE(l.semResposta) << c.primeira;
    EXPECT_EQ(l.quadroDeFechamento, c.quadro1008) << c.primeira << ": " << l.erro;
    if (c.quadro1008) {
      EXPECT_EQ(l.codigo, 1008);
      EXPECT_EQ(l.motivo, "token inválido");
    }
  }
  // The right token is taken, text from the screen is ignored, pings answered.
  auto tela = Abre();
  ASSERT_TRUE(tela);
  ASSERT_TRUE(tela->Envia(json{{"token", token}}.dump()).ok());
  EXPECT_EQ(tela->Le().texto, R"({"connect":{}})");
  ASSERT_TRUE(tela->Envia("a tela fala sozinha").ok());
  ASSERT_TRUE(tela->Ping().ok());
  // A failed handshake answers in HTTP and the terminal goes on serving.
  EXPECT_TRUE(PedidoSemUpgrade(terminal_.http(), "/api/realtime/ws").starts_with("HTTP/1.1 4"));
  EXPECT_EQ(Conecta("/api/realtime/connect?topic=pedido.pagamento&pedidoId=P9").status, 200);

  // After a restart the same token is refused.
  pdv_.reset();
  pdv_ = terminal_.Inicia("saida-2.log");
  ASSERT_FALSE(terminal_.Entra(*pdv_, "ana@loja.com").empty());
  auto depois = Abre();
  ASSERT_TRUE(depois);
  ASSERT_TRUE(depois->Envia(json{{"token", token}}.dump()).ok());
  auto l = depois->Le();
  EXPECT_TRUE(l.quadroDeFechamento) << l.erro;
  EXPECT_EQ(l.codigo, 1008);
}

TEST_F(TempoRealNoCaixa, SilentScreensAreClosedAndIdleOnesKeptAlive) {
  auto calada = Abre(20s);
  auto ociosa = Abre(35s);
  ASSERT_TRUE(calada && ociosa);
  ASSERT_TRUE(ociosa->Envia(json{{"token", TokenDePagamento()}}.dump()).ok());
  EXPECT_EQ(ociosa->Le().texto, R"({"connect":{}})");
  ASSERT_TRUE(ociosa->Ping().ok());
  // Nothing within 10 s: closed without a close frame.
  auto l = calada->Le();
  EXPECT_FALSE(l.mensagem);
  EXPECT_FALSE(l.semResposta) << l.erro;
  EXPECT_FALSE(l.quadroDeFechamento);
  // The idle screen's keep-alive, after 25 s; its ping was answered.
  EXPECT_EQ(ociosa->Le().texto, "{}");
  EXPECT_GE(ociosa->Pongs(), 1);
}

}  // namespace
}  // namespace dv::testing
