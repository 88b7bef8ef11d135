/*
 * Exercises the realtime channel mostly through real WebSocket connections on loopback. A screen
 * connects, sends a signed token naming its channels, gets {"connect":{}} and from then on
 * receives what is published on them, mixed with keep-alives. CanalNaPorta runs the channel behind
 * a web adapter and makes the tokens and screens, and the cases compare the exact text received.
 * One case enters through the order service's event handler instead of publishing directly, and
 * the last checks tokens with no server at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "api/webadapter/web_adapter.h"
#include "apps/vendas/pedido/eventos.h"
#include "base/log.h"
#include "crypt/jwt.h"
#include "models/context_helpers.h"
#include "realtime/canal.h"
#include "tests/support/websocket.h"

namespace dv::pdv {
namespace {

using dv::testing::TelaWebSocket;
using realtime::PrazosDoTempoReal;
using realtime::TempoReal;
using namespace std::chrono_literals;

constexpr char kNome[] = "Tempo real do caixa";

// The terminal's times with a short one for the deadline a case looks at:
// every other stays as long as the terminal's, so a loaded machine that
// runs a screen late does not meet a deadline the case is not about.
PrazosDoTempoReal KeepAliveCurto() {
  PrazosDoTempoReal p;
  p.keepAlive = 300ms;
  return p;
}

// The channel behind a real front door on loopback.
class CanalNaPorta {
 public:
  explicit CanalNaPorta(PrazosDoTempoReal prazos = {})
      : canal_(TempoReal::Novo("0", kNome, prazos)) {
    webadapter::Options opts;
    opts.access_log = false;
    web_ = std::make_unique<webadapter::WebAdapter>(opts);
    // The handler holds its own reference, so the channel lives as long as the adapter may still
    // call it.
    auto canal = canal_;
    EXPECT_TRUE(web_->Start("127.0.0.1:0", [canal](api::ResponseWriter& w,
                                                   api::HttpRequest& r) { canal->Conecta(w, r); })
                    .ok());
  }
  // Stops the server while both members still exist.
  ~CanalNaPorta() { web_->Shutdown(); }

  TempoReal& canal() { return *canal_; }
  int port() const { return web_->port(); }

  // validade is in seconds from now, and a negative one makes a token that has already expired.
  // canais is the subs claim, an object whose keys are channel names. The secret is this channel's
  // own, so another instance refuses the token.
  std::string Token(const nlohmann::json& canais, int64_t validade = 3600) const {
    nlohmann::json claims = {
        {"sub", "u1"}, {"exp", absl::ToUnixSeconds(absl::Now()) + validade}, {"subs", canais}};
    return *crypt::SignHS256(claims, canal_->Configuracao().token_secret);
  }

  // A screen that sent its token and got {"connect":{}}.
  std::unique_ptr<TelaWebSocket> Tela(const std::vector<std::string>& canais, int buffer = 0) {
    nlohmann::json subs = nlohmann::json::object();
    for (const auto& c : canais) subs[c] = nlohmann::json::object();
    auto tela = TelaWebSocket::Abre(port(), "/api/realtime/ws", 5s, buffer);
    EXPECT_TRUE(tela.ok()) << tela.status();
    if (!tela.ok()) return nullptr;
    EXPECT_TRUE((*tela)->Envia(nlohmann::json{{"token", Token(subs)}}.dump()).ok());
    // Reading the answer here means the token was accepted before the screen is returned, so a
    // case's first read gets a publication or a keep-alive. A failed connection gives nullptr,
    // which the cases assert against.
    auto primeira = (*tela)->Le();
    EXPECT_EQ(primeira.texto, R"({"connect":{}})") << primeira.erro;
    return *std::move(tela);
  }

  // Waits until the channel holds n screens.
  bool Espera(size_t n) {
    // Waits up to 15 s (1500 times 10 ms), which leaves room for the 5 s write deadline of the
    // stalled-screen case.
    for (int i = 0; i < 1500; ++i) {
      if (canal_->Conectadas() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::shared_ptr<TempoReal> canal_;
  std::unique_ptr<webadapter::WebAdapter> web_;
};

// dados goes in as raw JSON, so a string must bring its own quotes: Envelope("c", "1") gives
// {"channel":"c","pub":{"data":1}}. The comparison is textual, so key order and spacing count.
std::string Envelope(const std::string& canal, const std::string& dados) {
  return absl::StrCat(R"({"channel":")", canal, R"(","pub":{"data":)", dados, "}}");
}

// Pulls the next message that is not a keep-alive.
TelaWebSocket::Leitura Proxima(TelaWebSocket& tela) {
  while (true) {
    auto l = tela.Le();
    // A read without a message is returned as well, so a closed socket ends the loop and shows up
    // in the caller's comparison.
    if (!l.mensagem || l.texto != "{}") return l;
  }
}

// Each row opens its own socket and sends one message. A JSON object with a missing or
// unacceptable token is refused with close code 1008, while anything that isn't a JSON object is
// dropped without a close frame.
TEST(TempoRealTest, FirstMessageDecidesTheSocket) {
  CanalNaPorta porta;
  const std::string valido = porta.Token({{"mesas-update-A", nlohmann::json::object()}});
  // Cuts at the first and last dot: "h.p.s" has them at 1 and 3 and gives "h", "p" and "s".
  const auto partes = [](const std::string& t) {
    size_t a = t.find('.'), b = t.rfind('.');
    return std::tuple{t.substr(0, a), t.substr(a + 1, b - a - 1), t.substr(b + 1)};
  };
  auto [cabecalho, corpo, assinatura] = partes(valido);
  // Changes the first character of the signature because the last one carries unused bits in
  // base64url, so changing that could decode to the same bytes.
  const std::string outraAssinatura = absl::StrCat(
      cabecalho, ".", corpo, ".", assinatura[0] == 'A' ? "B" : "A", assinatura.substr(1));
  // The claims are well formed and far from expiring, so only the signature, made for channel A's
  // claims, gives them away.
  const std::string outrasClaims = absl::StrCat(
      cabecalho, ".",
      crypt::Base64UrlEncode(R"({"sub":"u1","exp":9999999999,"subs":{"mesas-update-B":{}}})"), ".",
      assinatura);
  // The closing dot keeps the three-part shape with an empty signature.
  const std::string semAlgoritmo =
      absl::StrCat(crypt::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})"), ".", corpo, ".");
  // Differs from an acceptable token only in the key that signed it.
  const std::string outraChave = *crypt::SignHS256(
      {{"sub", "u1"}, {"exp", absl::ToUnixSeconds(absl::Now()) + 60}, {"subs", {{"c", {}}}}},
      "outra-chave");
  // Signed with the right secret, so the missing exp is the only ground for refusal.
  const std::string semValidade = *crypt::SignHS256({{"sub", "u1"}, {"subs", {{"c", {}}}}},
                                                    porta.canal().Configuracao().token_secret);

  struct Caso {
    std::string nome;
    std::string primeira;
    bool aceito;
    bool quadro1008;  // refused with a close frame; otherwise closed without one
  };
  const std::vector<Caso> casos = {
      {"token válido", nlohmann::json{{"token", valido}, {"outro", 1}}.dump(), true, false},
      {"texto qualquer", R"({"token":"abc"})", false, true},
      {"assinatura trocada", nlohmann::json{{"token", outraAssinatura}}.dump(), false, true},
      {"claims trocadas", nlohmann::json{{"token", outrasClaims}}.dump(), false, true},
      {"alg none", nlohmann::json{{"token", semAlgoritmo}}.dump(), false, true},
      {"outra chave", nlohmann::json{{"token", outraChave}}.dump(), false, true},
      {"sem exp", nlohmann::json{{"token", semValidade}}.dump(), false, true},
      {"vencido",
       nlohmann::json{{"token", porta.Token({{"c", nlohmann::json::object()}}, -10)}}.dump(), false,
       true},
      {"objeto sem token", R"({"outro":"x"})", false, true},
      {"não é objeto", R"(["abc"])", false, false},
      {"não é JSON", "abc", false, false},
  };
  for (const auto& c : casos) {
    auto tela = TelaWebSocket::Abre(porta.port(), "/api/realtime/ws", 5s);
    ASSERT_TRUE(tela.ok()) << c.nome << ": " << tela.status();
    ASSERT_TRUE((*tela)->Envia(c.primeira).ok()) << c.nome;
    auto l = (*tela)->Le();
    if (c.aceito) {
      EXPECT_EQ(l.texto, R"({"connect":{}})") << c.nome;
      continue;
    }
    EXPECT_FALSE(l.mensagem) << c.nome << ": " << l.texto;
    // The missing message must come from a closed socket, not from a read that ran out of time.
    EXPECT_FALSE(l.semResposta) << c.nome;
    EXPECT_EQ(l.quadroDeFechamento, c.quadro1008) << c.nome << ": " << l.erro;
    if (c.quadro1008) {
      EXPECT_EQ(l.codigo, 1008) << c.nome;
      EXPECT_EQ(l.motivo, "token inválido") << c.nome;
    }
  }
  // No socket may remain counted: the refused ones were closed by the channel, and the accepted
  // one went away with its screen at the end of its turn.
  EXPECT_TRUE(porta.Espera(0));

  // Nothing in time: the socket is closed without a frame once the token's
  // deadline passes.
  PrazosDoTempoReal curto;
  // Far below the 5 s the client is opened with, so the channel's deadline is the one that ends
  // the wait.
  curto.token = 400ms;
  CanalNaPorta calada(curto);
  auto tela = TelaWebSocket::Abre(calada.port(), "/api/realtime/ws", 5s);
  ASSERT_TRUE(tela.ok()) << tela.status();
  auto l = (*tela)->Le();
  EXPECT_FALSE(l.mensagem) << l.texto;
  EXPECT_FALSE(l.semResposta);
  EXPECT_FALSE(l.quadroDeFechamento) << l.erro;
  EXPECT_TRUE(calada.Espera(0));
}

TEST(TempoRealTest, ScreensReceiveTheirChannelsInOrder) {
  CanalNaPorta porta(KeepAliveCurto());
  auto a1 = porta.Tela({"mesas-update-A"});
  auto a2 = porta.Tela({"mesas-update-A", "pedido-pagamento-A-P1"});
  auto b = porta.Tela({"mesas-update-B"});
  ASSERT_TRUE(a1 && a2 && b);
  // Each screen is expected to see its channels from the first publication on, so all three must
  // be held before anything is published.
  ASSERT_TRUE(porta.Espera(3));
  // What a screen sends after its token is read and ignored; pings are answered.
  ASSERT_TRUE(a1->Envia("qualquer coisa").ok());
  ASSERT_TRUE(a1->Ping().ok());

  porta.canal().Publica("mesas-update-A", R"({"mesa":1})");
  porta.canal().Publica("mesas-update-A", R"({"mesa":2})");
  porta.canal().Publica("pedido-pagamento-A-P1", R"({"pago":true})");
  porta.canal().Publica("mesas-update-B", R"({"mesa":9})");

  EXPECT_EQ(Proxima(*a1).texto, Envelope("mesas-update-A", R"({"mesa":1})"));
  EXPECT_EQ(Proxima(*a1).texto, Envelope("mesas-update-A", R"({"mesa":2})"));
  // This screen follows two channels and must see them in publication order across both, not just
  // within each one.
  EXPECT_EQ(Proxima(*a2).texto, Envelope("mesas-update-A", R"({"mesa":1})"));
  EXPECT_EQ(Proxima(*a2).texto, Envelope("mesas-update-A", R"({"mesa":2})"));
  EXPECT_EQ(Proxima(*a2).texto, Envelope("pedido-pagamento-A-P1", R"({"pago":true})"));
  // B's first publication is its own: nothing of A's came before it.
  EXPECT_EQ(Proxima(*b).texto, Envelope("mesas-update-B", R"({"mesa":9})"));
  // The pong may come after the publications: keep-alives arrive every 300 ms,
  // so reading on a few times sees it if it was sent.
  for (int i = 0; i < 10 && a1->Pongs() == 0; ++i) {
    auto l = a1->Le();
    if (!l.mensagem) break;
  }
  EXPECT_GE(a1->Pongs(), 1);
}

TEST(TempoRealTest, AnIdleScreenGetsKeepAlives) {
  CanalNaPorta porta(KeepAliveCurto());
  auto tela = porta.Tela({"mesas-update-A"});
  ASSERT_TRUE(tela);
  // Reads with Le because Proxima would skip the very messages this case is about. Two in a row
  // show that the keep-alive repeats.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(tela->Le().texto, "{}");
}

TEST(TempoRealTest, AStalledScreenLosesWhatOverflowsAndIsClosed) {
  const auto log =
      std::filesystem::temp_directory_path() / absl::StrCat("tempo_real_", ::getpid(), ".log");
  // The log is the only place where a discarded publication shows, so it goes to a file that can
  // be searched afterwards.
  log::SetFile(log.string());
  PrazosDoTempoReal prazos;
  prazos.escrita = 5s;
  CanalNaPorta porta(prazos);
  // This screen isn't read again after its handshake, which is what stalls it; the 4096 buffer
  // makes it fill sooner.
  auto parada = porta.Tela({"lotado", "canal"}, 4096);
  auto ativa = porta.Tela({"canal"});
  ASSERT_TRUE(parada && ativa);
  ASSERT_TRUE(porta.Espera(2));
  // Large publications on a channel of the stalled screen alone fill its
  // socket, then its queue: offered at once, far more of them than the
  // socket and the queue together take, whatever the machine's speed.
  const std::string grande = absl::StrCat("\"", std::string(200000, 'x'), "\"");
  // Tied to the queue length, so the overflow still happens if the default fila changes.
  for (size_t i = 0; i < 3 * prazos.fila; ++i) porta.canal().Publica("lotado", grande);
  // Meanwhile the other screen is served.
  porta.canal().Publica("canal", R"({"durante":true})");
  // Le is enough here: keep-alives stay at the default interval, so none is expected before this
  // publication.
  EXPECT_EQ(ativa->Le().texto, Envelope("canal", R"({"durante":true})"));
  // The write deadline closes the stalled one; the other stays.
  EXPECT_TRUE(porta.Espera(1));
  porta.canal().Publica("canal", R"({"depois":true})");
  EXPECT_EQ(ativa->Le().texto, Envelope("canal", R"({"depois":true})"));
  log::SetFile("");
  std::ifstream in(log);
  std::stringstream texto;
  texto << in.rdbuf();
  std::filesystem::remove(log);
  EXPECT_NE(texto.str().find("tempo real do caixa: tela atrasada, aviso descartado"),
            std::string::npos);
  // The warning has to name the channel that lost the publication, not just report a loss.
  EXPECT_NE(texto.str().find("canal=lotado"), std::string::npos) << texto.str().substr(0, 500);
}

// A plain HTTP request to the socket's path must get a 4xx answer, and a proper screen must still
// connect afterwards.
TEST(TempoRealTest, AFailedHandshakeAnswersHttpAndTheChannelGoesOn) {
  CanalNaPorta porta;
  const std::string resposta = dv::testing::PedidoSemUpgrade(porta.port(), "/api/realtime/ws");
  EXPECT_TRUE(resposta.starts_with("HTTP/1.1 4")) << resposta;
  auto tela = porta.Tela({"c"});
  EXPECT_TRUE(tela);
}

// Two threads deliver the same transaction at once. The slow update keeps the first delivery busy
// while the second arrives, so the test shows that the update is shared while the acknowledgement
// and the notice are not.
TEST(TempoRealTest, TwoDeliveriesOfOneTransactionUpdateOnceAndNotifyTwice) {
  CanalNaPorta porta;
  auto tela = porta.Tela({"pedido-pagamento-org1-P1"});
  ASSERT_TRUE(tela);
  std::atomic<int> atualizacoes = 0;
  pedido::Dependencias d;
  // Connects the order service's notices to this channel, so they leave through the real socket.
  d.tempoReal = std::make_shared<realtime::Feeds>(porta.canal().Gancho());
  auto ops = std::make_shared<pedido::OperacoesDeEventos>();
  ops->atualizaDadosTransacaoOnline = [&](pedido::Service&, const Context&,
                                          const pedido::TransacaoOnline&) {
    ++atualizacoes;
    std::this_thread::sleep_for(300ms);  // the second delivery arrives meanwhile
    return absl::OkStatus();
  };
  d.eventos = ops;
  pedido::Service vendas(std::move(d));
  org::Org org;
  org.set_id("org1");
  // The channel name is built from both inputs: org1 comes from this context and P1 from the
  // event's originId. The context is given a pointer to org, which stays valid because the threads
  // are joined before the function ends.
  const Context ctx = models::SetOrgInContext(Background(), &org);
  std::atomic<int> acks = 0;
  auto entrega = [&] {
    eventbus::Message m;
    m.Data = R"({"id":"t1","status":"TRANSACTION_STATUS_AUTHORIZED","originId":"P1"})";
    m.SetAckFunc([&] { ++acks; });
    EXPECT_TRUE(pedido::OnTransactionEvent(vendas, ctx, m).ok());
  };
  std::thread primeira(entrega), segunda(entrega);
  primeira.join();
  segunda.join();
  EXPECT_EQ(atualizacoes.load(), 1);
  EXPECT_EQ(acks.load(), 2);
  const std::string aviso = Envelope(
      "pedido-pagamento-org1-P1",
      R"({"pedidoId":"P1","transactionId":"t1","transactionStatus":"TRANSACTION_STATUS_AUTHORIZED","pago":true})");
  // Both notices have the same text, so it doesn't matter which delivery published first.
  EXPECT_EQ(Proxima(*tela).texto, aviso);
  EXPECT_EQ(Proxima(*tela).texto, aviso);
}

// Both instances get the same port and name, so only the secret made for each can tell their
// tokens apart.
TEST(TempoRealTest, TokensOfAnotherStartAreRefused) {
  auto antes = TempoReal::Novo("8081", kNome);
  auto depois = TempoReal::Novo("8081", kNome);
  EXPECT_EQ(antes->Configuracao().url, "ws://localhost:8081/api/realtime/ws");
  EXPECT_EQ(antes->Configuracao().token_secret.size(), 54u);
  auto token = crypt::SignHS256(
      {{"sub", "u"}, {"exp", absl::ToUnixSeconds(absl::Now()) + 60}, {"subs", {{"c", {}}}}},
      antes->Configuracao().token_secret);
  ASSERT_TRUE(token.ok());
  // The control: the token is good for the instance that signed it, so the refusal below is not
  // caused by its claims.
  EXPECT_TRUE(antes->CanaisDoToken(*token).ok());
  auto recusado = depois->CanaisDoToken(*token);
  ASSERT_FALSE(recusado.ok());
  EXPECT_TRUE(std::string(recusado.status().message()).starts_with("token de tempo real: "));
}

}  // namespace
}  // namespace dv::pdv
