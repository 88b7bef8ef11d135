// Notices on their outside channels, on the test host over the suite's
// PostgreSQL: e-mail and WhatsApp through the message service's recording
// sender as the organisation's and the users' settings leave them, the
// audience rules over HTTP, browser push to an HTTPS stand-in of a push
// service (the body read and the VAPID token checked as a browser would),
// and app push to a stand-in of FCM with a token from the credentials.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/jwt.h"
#include "crypt/pfx/testing/certgen.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/navegador_push.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// What the message service's recording sender posts, by channel.
class GravadorDeCanais {
 public:
  // The handler captures this, so the object has to stay where it was built. A body that is not
  // JSON is stored as a discarded value instead of throwing inside the handler. The answered id
  // comes from the size after the insertion, so the first message gets "rec-1".
  GravadorDeCanais()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          std::lock_guard l(mu_);
          recebidos_.push_back(json::parse(r.body, nullptr, false));
          return requests::testing::Answer{
              200,
              {{"Content-Type", "application/json"}},
              json{{"id", absl::StrCat("rec-", recebidos_.size())}}.dump()};
        }) {}
  std::string Url() const { return servidor_.Url("/envios"); }
  // Returns copies of the inner messages in order of arrival, taken under the lock, so a caller
  // can keep the result while the server goes on recording.
  std::vector<json> Do(const std::string& canal) {
    std::lock_guard l(mu_);
    std::vector<json> out;
    for (const auto& j : recebidos_)
      if (j.value("channel", "") == canal) out.push_back(j["message"]);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<json> recebidos_;
  // Declared last so that it is built after the mutex and the list its handler uses, and destroyed
  // before them.
  requests::testing::TestServer servidor_;
};

Reply ComoMembro(const Host& h, const std::string& usuario, const std::string& metodo,
                 const std::string& alvo, const json& corpo = nullptr,
                 const std::string& perms = "nenhuma") {
  return h.Chama(metodo, alvo, corpo,
                 {"X-Test-User: " + usuario + " Pessoa " + usuario, "X-Test-Org: orgA",
                  "X-Test-Perms: " + perms});
}

// An empty telefone stands for a user without a phone, which the WhatsApp checks rely on.
struct Membro {
  std::string id, nome, email, telefone;
};

// Users are saved one by one before the group that lists them. The phone goes only into the user
// record, since the group entry carries just id, name and e-mail. As with any void helper holding
// an ASSERT, callers must check HasFatalFailure() afterwards.
void CriaEquipe(const Host& h, const std::string& id, const std::string& nome,
                const std::vector<Membro>& membros) {
  json usuarios = json::array();
  for (const auto& m : membros) {
    usuarios.push_back({{"id", m.id}, {"name", m.nome}, {"email", m.email}});
    Reply u =
        h.Como("orgA", "POST", "/api/users",
               json{{"user",
                     {{"id", m.id}, {"name", m.nome}, {"email", m.email}, {"phone", m.telefone}}}});
    ASSERT_EQ(u.status, 200) << u.body;
  }
  Reply r = h.Como("orgA", "POST", "/api/user-groups/create",
                   json{{"UserGroup", {{"id", id}, {"name", nome}, {"users", usuarios}}}});
  ASSERT_EQ(r.status, 200) << r.body;
}

// The reply comes back unchecked, because callers expect different recipient counts from it.
Reply PublicaAviso(const Host& h, const json& notificacao) {
  return h.Como("orgA", "POST", "/api/notifications/publish", json{{"notification", notificacao}},
                "notificacao.publica");
}

// EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
// value. A failed call is therefore reported and the function goes on to read the body.
json CaixaDe(const Host& h, const std::string& usuario) {
  Reply c = ComoMembro(h, usuario, "POST", "/api/notifications/inbox", json::object());
  EXPECT_EQ(c.status, 200) << c.body;
  return Corpo(c)["inboxList"];
}

// The delivery of the user's copy of the event once it has the channel's
// key (the channels record it in the background).
json EntregaNaCaixa(const Host& h, const std::string& usuario, const std::string& evento,
                    const std::string& chave) {
  // Stays null when the wait runs out. The result of Eventually is not looked at: the caller's
  // index into a null value gives null, which differs from "sent" or "skipped", so the test fails
  // at the caller's own line.
  json achada;
  Eventually(
      [&] {
        for (const auto& c : CaixaDe(h, usuario)) {
          if (c.value("eventType", "") == evento && c["delivery"].contains(chave)) {
            achada = c["delivery"];
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30));
  return achada;
}

// The user's copies whose delivery holds the key.
int ComEntrega(const Host& h, const std::string& usuario, const std::string& chave) {
  // Counts over all events and ignores the outcome: "sent" and "failed" both count as one. The
  // number therefore grows by one with each notice whose push has been settled.
  int n = 0;
  for (const auto& c : CaixaDe(h, usuario)) n += c["delivery"].contains(chave) ? 1 : 0;
  return n;
}

TEST_F(CloudhostNuvemTest, NoticesGoByEmailAndWhatsAppAsTheSettingsLeave) {
  GravadorDeCanais gravador;
  // The recorder's address is a start argument, so the recorder has to exist before the host. The
  // base URL ends in a slash, while the action links below come with and without a leading one;
  // both must join with a single slash.
  host_ = Inicia("canais.log", {"--recording-sender", gravador.Url()},
                 {{"MAILER_SMTP_HOST", "smtp.exemplo"},
                  {"MAILER_SMTP_USER", "plataforma"},
                  {"MAILER_SMTP_PASSWORD", "senha"},
                  {"SISTEMA_URL_BASE", "https://app.exemplo.com.br/"}});
  if (HasFatalFailure()) return;
  // Both are in "ADMIN", but u3 has no phone, so a WhatsApp notice to the same group gives two
  // different outcomes.
  CriaEquipe(*host_, "g-admin", "ADMIN",
             {{"u2", "Ana Lima", "u2@loja.com.br", "(11) 98765-4321"},
              {"u3", "Bruno Souza", "u3@loja.com.br", ""}});
  CriaEquipe(*host_, "g-minusc", "admin", {{"u4", "Caio Reis", "u4@loja.com.br", ""}});
  if (HasFatalFailure()) return;
  Reply conta = host_->Como("orgA", "POST", "/api/integrations",
                            json{{"integration",
                                  {{"name", "Loja Centro"},
                                   {"service", "WHATSAPP"},
                                   {"channel", "CHANNEL_WHATSAPP"},
                                   {"status", "INTEGRATION_STATUS_CONNECTED"},
                                   {"secretId", "segredo-da-conta"},
                                   {"providerInfo",
                                    {{"provider", "PROVIDER_WHATSAPP"},
                                     {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}}}});
  ASSERT_EQ(conta.status, 200) << conta.body;

  // An event off by default reaches nobody until the organisation turns it
  // on; then "ADMIN" gets the permission-guarded event, "admin" does not.
  const json recebido = {{"eventType", "financeiro.pagamento.recebido"},
                         {"title", "Pagamento recebido"}};
  Reply desligado = PublicaAviso(*host_, recebido);
  ASSERT_EQ(desligado.status, 200) << desligado.body;
  // The default of -1 keeps a reply without the field from passing as a count of 0.
  EXPECT_EQ(Corpo(desligado).value("recipientCount", -1), 0) << desligado.body;
  Reply liga =
      host_->Como("orgA", "POST", "/api/notifications/settings/org",
                  json{{"events", {{"financeiro.pagamento.recebido", {{"enabled", "TOGGLE_ON"}}}}}},
                  "notificacao.configura");
  ASSERT_EQ(liga.status, 200) << liga.body;
  Reply ligado = PublicaAviso(*host_, recebido);
  // u2 and u3. u4 belongs to the lower-case "admin" group, and its empty inbox below covers both
  // publications so far.
  EXPECT_EQ(Corpo(ligado)["recipientCount"], 2) << ligado.body;
  EXPECT_EQ(CaixaDe(*host_, "u4"), json::array());

  // A user who switched the event off gets no copy; the other gets it with
  // its e-mail, greeted by first name.
  Reply desliga =
      ComoMembro(*host_, "u3", "POST", "/api/notifications/settings/user",
                 json{{"events", {{"financeiro.conta.vencida", {{"enabled", "TOGGLE_OFF"}}}}}});
  ASSERT_EQ(desliga.status, 200) << desliga.body;
  // The title holds angle brackets and the body a line break, so the e-mail shows both the HTML
  // escaping and the conversion of new lines. The link is relative and has no leading slash.
  Reply vencida = PublicaAviso(*host_, {{"eventType", "financeiro.conta.vencida"},
                                        {"title", "Conta <7> vencida"},
                                        {"body", "Vence hoje\nR$ 10,00"},
                                        {"actionUrl", "financeiro/contas/7"}});
  // Only u2 is left: u3 has switched the event off, and u4's group does not receive it.
  EXPECT_EQ(Corpo(vencida)["recipientCount"], 1) << vencida.body;
  // Waiting for the delivery mark comes first, because the e-mail leaves in the background and the
  // recorder could still be empty right after the publication.
  EXPECT_EQ(EntregaNaCaixa(*host_, "u2", "financeiro.conta.vencida", "email")["email"], "sent");
  // An ASSERT, since the next line takes the first element.
  ASSERT_EQ(gravador.Do("CHANNEL_EMAIL").size(), 1u);
  const json email = gravador.Do("CHANNEL_EMAIL")[0];
  EXPECT_EQ(email["participantIds"], json({"u2@loja.com.br"}));
  const std::string html = email["content"];
  EXPECT_TRUE(absl::StrContains(html, "<p style=\"margin:0 0 12px\">Ola, Ana.</p>")) << html;
  EXPECT_TRUE(absl::StrContains(html, "Conta &lt;7&gt; vencida</p>")) << html;
  EXPECT_TRUE(absl::StrContains(html, "Vence hoje<br>R$ 10,00")) << html;
  EXPECT_TRUE(absl::StrContains(html, ">Abrir no sistema</a>")) << html;
  // The link may stand in the page as it is or percent-encoded inside another address; either form
  // is accepted.
  EXPECT_TRUE(absl::StrContains(html, "https://app.exemplo.com.br/financeiro/contas/7") ||
              absl::StrContains(html, "https%3A%2F%2Fapp.exemplo.com.br%2Ffinanceiro%2Fcontas%2F7"))
      << html;

  // WhatsApp to the user's own phone as 55 and digits; without a phone,
  // "skipped".
  Reply aviso = PublicaAviso(*host_, {{"eventType", "loja.aviso.canais"},
                                      {"title", " Estoque baixo "},
                                      {"body", "Arroz 5 kg"},
                                      {"actionUrl", "/estoque/9"},
                                      {"channels", {"CHANNEL_IN_APP", "CHANNEL_WHATSAPP"}}});
  // This event also reaches u4, so all three members are counted, unlike the financial events
  // above.
  EXPECT_EQ(Corpo(aviso)["recipientCount"], 3) << aviso.body;
  EXPECT_EQ(EntregaNaCaixa(*host_, "u2", "loja.aviso.canais", "whatsapp")["whatsapp"], "sent");
  EXPECT_EQ(EntregaNaCaixa(*host_, "u3", "loja.aviso.canais", "whatsapp")["whatsapp"], "skipped");
  EXPECT_EQ(EntregaNaCaixa(*host_, "u4", "loja.aviso.canais", "whatsapp")["whatsapp"], "skipped");
  // Read only after the three deliveries have settled, so the single message is u2's and a send to
  // u3 or u4 would have shown up.
  const auto whatsapps = gravador.Do("CHANNEL_WHATSAPP");
  ASSERT_EQ(whatsapps.size(), 1u);
  // "(11) 98765-4321" loses its punctuation to become 11987654321, and the 55 in front gives
  // 5511987654321.
  EXPECT_EQ(whatsapps[0]["participantIds"], json({"5511987654321"}));
  // The title was published with a space at both ends. It has to be trimmed before the asterisks
  // go round it, as WhatsApp does not show bold when spaces touch them inside.
  EXPECT_EQ(whatsapps[0]["content"],
            "*Estoque baixo*\n\nArroz 5 kg\n\nhttps://app.exemplo.com.br/estoque/9");
}

// ---- push --------------------------------------------------------------------

// The stand-in push service over HTTPS, answering by the endpoint's path.
struct PushSimulado {
  explicit PushSimulado(const pfx::testing::Pki& pki)
      : certificado(pfx::testing::MakeServerCert(pki, "127.0.0.1")),
        servidor({pfx::testing::CertPem(pki.ca.get()),
                  pfx::testing::CertPem(certificado.cert.get()),
                  pfx::testing::KeyPem(certificado.key.get())}) {
    // A push sender identifies itself by the VAPID token in a header and not by a TLS client
    // certificate, so the handshake must not demand one.
    servidor.AceitaSemCertificadoDoCliente();
    servidor.Responde([](const dfecomponent::testing::RequisicaoRecebida& r) {
      dfecomponent::testing::RespostaSimulada s;
      s.ContentType = "text/plain";
      // The end of the path picks the answer: "/wp/gone" gives 410, "/wp/erro" gives 500, and
      // anything else, such as "/wp/ok", gives 201.
      s.Status = absl::EndsWith(r.Alvo, "/gone")   ? 410
                 : absl::EndsWith(r.Alvo, "/erro") ? 500
                                                   : 201;
      return s;
    });
  }
  std::vector<dfecomponent::testing::RequisicaoRecebida> Para(const std::string& caminho) {
    std::vector<dfecomponent::testing::RequisicaoRecebida> out;
    for (auto& r : servidor.Recebidas())
      if (r.Alvo == caminho) out.push_back(std::move(r));
    return out;
  }
  // Has to stay above servidor: members are built in the order of declaration, and the server's
  // constructor reads this certificate and its key.
  pfx::testing::ServerCert certificado;
  dfecomponent::testing::SefazSimulada servidor;
};

TEST_F(CloudhostNuvemTest, PushReachesBrowsersAndAppsAndDropsTheGoneDevices) {
  const auto& pki = pfx::testing::SharedPki();
  PushSimulado push(pki);
  // Written to a file because the host takes its extra authorities as a path in its environment.
  const std::string ca = dir_.Write("push-ca.pem", pfx::testing::CertPem(pki.ca.get()));
  // FCM and the token endpoint of the credentials: one loopback stand-in.
  requests::testing::TestServer google([](const requests::testing::SeenRequest& r) {
    if (r.target == "/token") {
      return requests::testing::Answer{
          200,
          {{"Content-Type", "application/json"}},
          R"({"access_token":"acesso-do-fcm","expires_in":3600,"token_type":"Bearer"})"};
    }
    // A vanished token is still answered with status 200, so the host can tell it from a delivered
    // message only by the error in the body.
    const bool sumiu = absl::StrContains(r.body, "token-sumido");
    return requests::testing::Answer{
        200,
        {{"Content-Type", "application/json"}},
        sumiu ? R"({"error":{"status":"UNREGISTERED"}})" : R"({"name":"projects/p/messages/1"})"};
  });
  const std::string credenciais =
      dir_.Write("credenciais.json", json{{"type", "authorized_user"},
                                          {"client_id", "cliente"},
                                          {"client_secret", "segredo"},
                                          {"refresh_token", "renovacao"},
                                          {"token_uri", google.Url("/token")}}
                                         .dump());
  const Par vapid = NovoPar();
  // A trailing slash is dropped, because a base ending in one could lead to "//v1/projects/..."
  // and the exact comparison of targets further down would find no messages.
  std::string base_fcm = google.Url("");
  if (absl::EndsWith(base_fcm, "/")) base_fcm.pop_back();
  host_ = Inicia("push.log", {},
                 {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"NOTIFICATION_PUSH_ALLOWED_HOSTS", "127.0.0.1"},
                  {"NOTIFICATION_PUSH_CA_FILES", ca},
                  {"NOTIFICATION_VAPID_PUBLIC_KEY", crypt::Base64UrlEncode(vapid.ponto)},
                  {"NOTIFICATION_VAPID_PRIVATE_KEY", crypt::Base64UrlEncode(vapid.escalar)},
                  {"NOTIFICATION_VAPID_SUBJECT", "https://loja.exemplo/contato"},
                  {"NOTIFICATION_FCM_BASE_URL", base_fcm},
                  {"FCM_PROJECT_ID", "projeto-loja"},
                  {"GOOGLE_APPLICATION_CREDENTIALS", credenciais}});
  if (HasFatalFailure()) return;
  // One user per device case: accepted, gone, failing, and u5 with two app tokens. E-mail and
  // phone are empty as the notices name only the inbox and the push channels.
  CriaEquipe(*host_, "g", "ADMIN",
             {{"u2", "Ana", "", ""},
              {"u3", "Bia", "", ""},
              {"u4", "Caio", "", ""},
              {"u5", "Davi", "", ""}});
  if (HasFatalFailure()) return;

  Reply config = ComoMembro(*host_, "u2", "GET", "/api/notifications/push-config");
  ASSERT_EQ(config.status, 200) << config.body;
  EXPECT_EQ(Corpo(config)["vapidPublicKey"], crypt::Base64UrlEncode(vapid.ponto));
  EXPECT_EQ(Corpo(config)["fcmProjectId"], "projeto-loja");

  const Par navegador = NovoPar();
  // Exactly 16 bytes, the length Web Push sets for a subscription's authentication secret.
  const std::string auth = "segredo-auth-16b";
  // Used twice: as the start of the endpoints and as the audience expected in the token.
  const std::string origem = "https://" + push.servidor.Host();
  // A failed ASSERT leaves just the lambda, so the check for fatal failures after the last
  // registration is what stops the test.
  auto registra = [&](const std::string& usuario, const json& dispositivo) {
    Reply r = ComoMembro(*host_, usuario, "POST", "/api/notifications/devices",
                         json{{"device", dispositivo}});
    ASSERT_EQ(r.status, 200) << r.body;
  };
  auto navegador_em = [&](const std::string& caminho) {
    return json{{"kind", "CHANNEL_WEB_PUSH"},
                {"endpoint", origem + caminho},
                {"p256dh", crypt::Base64UrlEncode(navegador.ponto)},
                {"auth", crypt::Base64UrlEncode(auth)}};
  };
  registra("u2", navegador_em("/wp/ok"));
  registra("u3", navegador_em("/wp/gone"));
  registra("u4", navegador_em("/wp/erro"));
  registra("u5", json{{"kind", "CHANNEL_PUSH"}, {"token", "token-do-celular"}});
  // A second device for u5, so that one user has a working token and a vanished one in the same
  // notice.
  registra("u5", json{{"kind", "CHANNEL_PUSH"}, {"token", "token-sumido"}});
  if (HasFatalFailure()) return;

  const json aviso = {{"eventType", "loja.aviso.push"},
                      {"title", "Caixa fechado"},
                      {"body", "Confira o relatorio"},
                      {"actionUrl", "/caixa/3"},
                      {"channels", {"CHANNEL_IN_APP", "CHANNEL_WEB_PUSH", "CHANNEL_PUSH"}}};
  // Has to be called with 1, 2, 3 and so on without gaps, since the copies add up over the test
  // and are compared for equality. Waiting for all four users before returning keeps the rounds
  // apart, so failures are counted one round at a time. From round 2 on u3 has no active device,
  // yet its copy must still get a push entry or the wait runs out.
  auto publica_e_espera = [&](int rodada) {
    Reply p = PublicaAviso(*host_, aviso);
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(Corpo(p)["recipientCount"], 4) << p.body;
    for (const std::string u : {"u2", "u3", "u4", "u5"}) {
      SCOPED_TRACE(u);
      ASSERT_TRUE(Eventually([&] { return ComEntrega(*host_, u, "push") == rodada; },
                             std::chrono::seconds(30)));
    }
  };
  publica_e_espera(1);
  if (HasFatalFailure()) return;
  // After the first round each inbox holds a single copy, so index 0 is certain to be that notice.
  EXPECT_EQ(CaixaDe(*host_, "u2")[0]["delivery"]["push"], "sent");
  EXPECT_EQ(CaixaDe(*host_, "u3")[0]["delivery"]["push"], "failed");
  EXPECT_EQ(CaixaDe(*host_, "u4")[0]["delivery"]["push"], "failed");
  // One of u5's two devices took the message, and that is enough for "sent".
  EXPECT_EQ(CaixaDe(*host_, "u5")[0]["delivery"]["push"], "sent");

  // The browser reads the content; the token is for the push service's
  // origin, signed with the server's key.
  const auto ok = push.Para("/wp/ok");
  ASSERT_EQ(ok.size(), 1u);
  // In seconds, so a day.
  EXPECT_EQ(ok[0].Cabecalho("ttl"), "86400");
  // 32 characters is the longest Topic that Web Push allows.
  EXPECT_EQ(ok[0].Cabecalho("topic").size(), 32u);
  EXPECT_EQ(ok[0].Cabecalho("content-encoding"), "aes128gcm");
  // Opened with the browser's own key pair and secret, which works only if the host encrypted for
  // the keys registered above.
  const json conteudo = json::parse(Decifra(navegador, auth, ok[0].Corpo), nullptr, false);
  // The company's name heads it, the notice's title leads the body.
  EXPECT_EQ(conteudo["title"], "EMPRESA A") << Decifra(navegador, auth, ok[0].Corpo);
  EXPECT_EQ(conteudo["body"], "Caixa fechado\nConfira o relatorio");
  EXPECT_EQ(conteudo["actionUrl"], "/caixa/3");
  // The id is that of u2's own copy, so the browser can refer back to the inbox entry.
  EXPECT_EQ(conteudo["inboxId"], CaixaDe(*host_, "u2")[0]["id"]);
  EXPECT_EQ(conteudo["tag"], "loja.aviso.push");
  const auto [claims, chave] = Vapid(ok[0].Cabecalho("authorization"));
  ASSERT_TRUE(claims.is_object()) << ok[0].Cabecalho("authorization");
  EXPECT_EQ(chave, crypt::Base64UrlEncode(vapid.ponto));
  // Just the origin, without the "/wp/ok" path of the endpoint.
  EXPECT_EQ(claims["aud"], origem);
  EXPECT_EQ(claims["sub"], "https://loja.exemplo/contato");

  // FCM: the token from the credentials, the app's message.
  std::vector<requests::testing::SeenRequest> fcm;
  for (const auto& r : google.requests())
    if (r.target == "/v1/projects/projeto-loja/messages:send") fcm.push_back(r);
  // One message per token of u5. The checks on the first element look only at parts common to
  // both, so the order in which they left does not matter.
  ASSERT_EQ(fcm.size(), 2u);
  EXPECT_EQ(fcm[0].Header("Authorization"), "Bearer acesso-do-fcm");
  const json app = json::parse(fcm[0].body, nullptr, false);
  EXPECT_EQ(app["message"]["notification"],
            json({{"title", "EMPRESA A"}, {"body", "Caixa fechado\nConfira o relatorio"}}));
  EXPECT_EQ(app["message"]["data"]["actionUrl"], "/caixa/3");

  // 410 and "UNREGISTERED" disable at once; 500 four more times leave the
  // device active, the fifth disables it.
  for (int rodada = 2; rodada <= 6; ++rodada) {
    SCOPED_TRACE(rodada);
    publica_e_espera(rodada);
    if (HasFatalFailure()) return;
  }
  // Six rounds make six requests to the working device, one to the gone device and five to the
  // failing one.
  EXPECT_EQ(push.Para("/wp/ok").size(), 6u);
  EXPECT_EQ(push.Para("/wp/gone").size(), 1u);
  EXPECT_EQ(push.Para("/wp/erro").size(), 5u);
  int sumido = 0;
  for (const auto& r : google.requests()) sumido += absl::StrContains(r.body, "token-sumido");
  // One request in six rounds: the vanished token was dropped after its first answer.
  EXPECT_EQ(sumido, 1);

  // A notice of some 4,040 bytes of push content leaves within the 4096
  // octets a push service takes: its body shortened, the rest as it was.
  json longo = aviso;
  longo["eventType"] = "loja.aviso.longo";
  // About 4,040 bytes would fit into 4096 unencrypted, but aes128gcm adds 103: 86 of header (salt
  // 16, record size 4, key length 1, key 65), a delimiter and a 16-byte tag. That leaves 3,993 for
  // the content, so the body has to be cut.
  longo["body"] = std::string(3880, 'r');
  Reply p = PublicaAviso(*host_, longo);
  ASSERT_EQ(p.status, 200) << p.body;
  // The seventh request on this path: six from the rounds and this one.
  ASSERT_TRUE(
      Eventually([&] { return push.Para("/wp/ok").size() == 7u; }, std::chrono::seconds(30)));
  const auto ultimo = push.Para("/wp/ok").back();
  EXPECT_LE(ultimo.Corpo.size(), 4096u);
  const std::string claro = Decifra(navegador, auth, ultimo.Corpo);
  const json encurtado = json::parse(claro, nullptr, false);
  // The cut must be made on the text before it is written as JSON; shortening the finished content
  // would leave it unreadable here.
  ASSERT_TRUE(encurtado.is_object()) << claro;
  EXPECT_EQ(encurtado["title"], "EMPRESA A");
  EXPECT_EQ(encurtado["tag"], "loja.aviso.longo");
  EXPECT_EQ(encurtado["actionUrl"], "/caixa/3");
  const std::string corpo = encurtado["body"];
  // Title and body share this field, and the cut is taken from the end, so the title survives
  // whole and an ellipsis marks the loss.
  EXPECT_TRUE(absl::StartsWith(corpo, "Caixa fechado\nrrrr")) << corpo;
  EXPECT_TRUE(absl::EndsWith(corpo, "\u2026")) << corpo;
  // The service sees the request before the host records the outcome, so the seventh request alone
  // does not mean the copy is already marked.
  EXPECT_TRUE(
      Eventually([&] { return ComEntrega(*host_, "u2", "push") == 7; }, std::chrono::seconds(30)));
  EXPECT_EQ(CaixaDe(*host_, "u2")[0]["delivery"]["push"], "sent");
  // Read at the end, when the three kinds of failure have happened. Each must have left its reason
  // in the log, while the FCM access token must not appear there.
  const std::string log = host_->processo().Output();
  EXPECT_TRUE(absl::StrContains(log, "motivo=\"inscricao expirada no navegador\"")) << log;
  EXPECT_TRUE(absl::StrContains(log, "motivo=\"token nao registrado no FCM\"")) << log;
  EXPECT_TRUE(absl::StrContains(log, "motivo=\"resposta 500 Internal Server Error\"")) << log;
  EXPECT_FALSE(absl::StrContains(log, "acesso-do-fcm")) << log;
}

}  // namespace
}  // namespace dv::testing
