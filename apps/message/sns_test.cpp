// SES notifications in SNS envelopes: the signed text, the RSA check with
// the signing certificate served by a loopback stand-in (fetched once), the
// refusals that fetch nothing, the subscription confirmation and the SES
// events read from a notification.
#include "apps/message/sns.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_replace.h"
#include "crypt/pfx/testing/certgen.h"
#include "requests/testing/test_server.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
using json = nlohmann::json;
using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

// The address the envelopes carry. It has the form `HostDoSns` accepts, and the fixture swaps it
// for the loopback server just before the GET.
constexpr char kSns[] = "https://sns.us-east-1.amazonaws.com";
constexpr char kTopico[] = "arn:aws:sns:us-east-1:1:ses";
// The envelopes' time, 2026-12-27T10:00:00Z, is the stand-in's now.
const absl::Time kAgora = absl::FromUnixSeconds(1798365600);

// A certificate whose key is not RSA.
std::string CertificadoEc() {
  // The certificate is well formed and self-signed, so the PEM and X.509 steps succeed and only
  // the test for an RSA key can refuse it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> c(X509_new(), X509_free);
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600);
  X509_set_pubkey(c.get(), k.get());
  X509_sign(c.get(), k.get(), EVP_sha256());
  return pfx::testing::CertPem(c.get());
}

// Signs with the key of the leaf certificate that the fixture serves at /cert.pem, so a signature
// made here holds under the key the verifier downloads.
std::string Assina(const std::string& texto, const EVP_MD* md) {
  const EVP_PKEY* chave = pfx::testing::SharedPki().leaf_key.get();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, const_cast<EVP_PKEY*>(chave));
  size_t n = 0;
  // The first call, with no buffer, only asks for the largest size; the second signs and sets `n`
  // to the length written, hence the resize afterwards.
  EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(texto.data()),
                 texto.size());
  std::string sig(n, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                 reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
  sig.resize(n);
  return absl::Base64Escape(sig);
}

// The stand-in of SNS's hosts: the certificates and the confirmation address.
struct Sns {
  // The verifier sees the SNS address in its URL checks and cache key; only the GET is redirected.
  // Each path of the server leads to one outcome: a good certificate, an EC one, a body that is
  // not PEM, an oversized body, a 500, a confirmation, or 404 for the rest.
  Sns()
      : srv([this](const SeenRequest& r) {
          if (r.target == "/cert.pem")
            return Answer{200, {}, pfx::testing::CertPem(pfx::testing::SharedPki().leaf.get())};
          if (r.target == "/ec.pem") return Answer{200, {}, ec};
          if (r.target == "/lixo.pem") return Answer{200, {}, "não é PEM"};
          if (r.target == "/grande") return Answer{200, {}, std::string(100 * 1024, 'x')};
          if (r.target == "/recusa") return Answer{500, {}, ""};
          // Matched by prefix because the target includes the query, as in "/confirmar?Token=tok".
          if (absl::StartsWith(r.target, "/confirmar")) return Answer{200, {}, "<ok/>"};
          return Answer{404, {}, ""};
        }),
        verificador(
            "amazonaws.com",
            [this](const Context& ctx, const std::string& url) {
              // SNS's https address played by the loopback stand-in.
              return GetGuardado(cliente)(ctx, absl::StrReplaceAll(url, {{kSns, srv.Url("")}}));
            },
            [] { return kAgora; }) {}

  // Runs the whole path of a post, with the fixture's own topic unless a test gives another.
  absl::StatusOr<std::vector<ProviderEvent>> Le(const std::string& corpo,
                                                std::string_view topico = kTopico) {
    return verificador.LeSes(Background(), corpo, topico);
  }

  // Counts by prefix: "/confirmar" includes requests with any token, while "/confirmar?Token=tok"
  // picks out one.
  size_t Pedidos(const std::string& alvo) const {
    size_t n = 0;
    for (const auto& r : srv.requests()) n += absl::StartsWith(r.target, alvo);
    return n;
  }

  // Declared before `srv`, whose handler reads it: members are built in this order and destroyed
  // in reverse, so the text exists for as long as the server does.
  std::string ec = CertificadoEc();
  // Guarded, with loopback let through for the stand-in.
  std::shared_ptr<const requests::Client> cliente = requests::NewExternalClient(
      absl::Seconds(15), requests::SystemResolve, [](std::string_view) { return false; });
  TestServer srv;
  // Holds the key cache, so each new `Sns` starts with no keys and must fetch again.
  VerificadorSns verificador;
};

// Builds an envelope without a Signature, which `Assinado` adds. SNS carries the notification as
// text, so an object is dumped into Message while a string goes in as it is. The Timestamp equals
// `kAgora`, giving an age of zero.
json Envelope(const std::string& tipo, const json& notificacao, const std::string& versao = "2") {
  json e = {
      {"Type", tipo},
      {"MessageId", "sns-1"},
      {"TopicArn", kTopico},
      {"Message", notificacao.is_string() ? notificacao.get<std::string>() : notificacao.dump()},
      {"Timestamp", "2026-12-27T10:00:00.000Z"},
      {"SignatureVersion", versao},
      {"SigningCertURL", std::string(kSns) + "/cert.pem"}};
  // These two fields are part of the signed text of both confirmation types.
  if (tipo != "Notification") {
    e["Token"] = "tok";
    e["SubscribeURL"] = std::string(kSns) + "/confirmar?Token=tok";
  }
  return e;
}

// Signs whatever the envelope holds at this moment, so a test that wants a valid signature changes
// fields before the call, and one that wants a mismatch changes them after.
std::string Assinado(json e) {
  auto env = LeEnvelopeSns(e.dump());
  EXPECT_TRUE(env.ok()) << env.status();
  // For an unknown type the text is empty; the signature is then made over nothing, and the
  // verifier refuses the type before looking at it.
  e["Signature"] = Assina(TextoAssinadoSns(*env).first,
                          e["SignatureVersion"] == "1" ? EVP_sha1() : EVP_sha256());
  return e.dump();
}

TEST(AssinaturasDeWebhook, TextoQueOSnsAssina) {
  // The fifth value is a Subject that is present but empty, which must give its name followed by a
  // blank line.
  EnvelopeSns n{"Notification", "id", "", "arn", std::string(), "m", "", "ts", "2", "", ""};
  EXPECT_EQ(TextoAssinadoSns(n).first,
            "Message\nm\nMessageId\nid\nSubject\n\nTimestamp\nts\nTopicArn\narn\nType\n"
            "Notification\n");
  // With the Subject absent, both of its lines disappear instead of leaving a blank one.
  n.Subject.reset();
  EXPECT_EQ(TextoAssinadoSns(n).first,
            "Message\nm\nMessageId\nid\nTimestamp\nts\nTopicArn\narn\nType\nNotification\n");
  EnvelopeSns c{"SubscriptionConfirmation",
                "id",
                "tok",
                "arn",
                std::nullopt,
                "m",
                "https://s",
                "ts",
                "1",
                "",
                ""};
  // A confirmation adds SubscribeURL and Token, each at its place in the order of names.
  EXPECT_EQ(TextoAssinadoSns(c).first,
            "Message\nm\nMessageId\nid\nSubscribeURL\nhttps://s\nTimestamp\nts\nToken\ntok\n"
            "TopicArn\narn\nType\nSubscriptionConfirmation\n");
  c.Type = "Outro";
  EXPECT_FALSE(TextoAssinadoSns(c).second);
  // Null is absent; a number where a text goes is not an envelope.
  auto nulo = LeEnvelopeSns(R"({"Type":"Notification","Subject":null})");
  ASSERT_TRUE(nulo.ok());
  EXPECT_FALSE(nulo->Subject.has_value());
  // One field of the wrong type refuses the envelope, where a null one was accepted above.
  EXPECT_TRUE(absl::StartsWith(LeEnvelopeSns(R"({"Type":1})").status().message(),
                               "payload do SNS inválido: "));
}

TEST(AssinaturasDeWebhook, SnsConfereComOCertificadoDoSns) {
  Sns sns;
  // The mail has no time of its own and the delivery is one second after `kAgora`, so the event's
  // time shows which one was read. The blank before the address shows that the recipient is not
  // trimmed.
  const json entrega = {{"notificationType", "Delivery"},
                        {"mail", {{"messageId", "<ABC@ses>"}, {"destination", {" ana@x.com"}}}},
                        {"delivery", {{"timestamp", "2026-12-27T10:00:01Z"}}}};
  struct Caso {
    std::string nome;
    std::string corpo;
    std::string erro;  // empty: accepted
  };
  // "AAAA" is valid base64, which leaves the version as the reason for the refusal.
  json v3 = Envelope("Notification", entrega, "3");
  v3["Signature"] = "AAAA";
  json base64 = Envelope("Notification", entrega);
  base64["Signature"] = "###";
  // The Message is replaced after signing, so the post passes the earlier checks and fails at the
  // signature itself.
  json adulterado = json::parse(Assinado(Envelope("Notification", entrega)));
  adulterado["Message"] = json{{"notificationType", "Bounce"}}.dump();
  // SigningCertURL is not in the signed text, so the signature is right in each of these cases and
  // only the address can cause the refusal.
  auto cert = [&](const std::string& url) {
    json e = Envelope("Notification", entrega);
    e["SigningCertURL"] = url;
    return Assinado(e);
  };
  auto hora = [&](const std::string& texto) {
    json e = Envelope("Notification", entrega);
    e["Timestamp"] = texto;
    return Assinado(e);
  };
  auto quando_e_topico = [&](absl::Duration desvio, const std::string& topico) {
    json e = Envelope("Notification", entrega);
    // An offset of minus six minutes gives "2026-12-27T09:54:00.000Z". The new time and topic are
    // signed too, so a refusal comes from their own checks and not from the signature.
    e["Timestamp"] = absl::FormatTime("%Y-%m-%dT%H:%M:%E3SZ", kAgora + desvio, absl::UTCTimeZone());
    e["TopicArn"] = topico;
    return Assinado(e);
  };
  const std::vector<Caso> casos = {
      {"sha1", Assinado(Envelope("Notification", entrega, "1")), ""},
      {"sha256", Assinado(Envelope("Notification", entrega, "2")), ""},
      {"versão 3", v3.dump(), "mensagem do SNS sem assinatura"},
      {"base64", base64.dump(), "assinatura da mensagem do SNS em formato inválido"},
      {"adulterado", adulterado.dump(), "assinatura da mensagem do SNS não confere"},
      {"tipo", Assinado(Envelope("Outro", entrega)), "mensagem do SNS de tipo desconhecido"},
      {"esquema", cert("HTTPS://sns.us-east-1.amazonaws.com/cert.pem"),
       "certificado de assinatura fora do SNS"},
      {"rótulo a mais", cert("https://x.sns.us-east-1.amazonaws.com/cert.pem"),
       "certificado de assinatura fora do SNS"},
      {"sem .pem", cert("https://sns.us-east-1.amazonaws.com/cert"),
       "certificado de assinatura fora do SNS"},
      {"outro domínio", cert("https://sns.us-east-1.amazonaws.com.evil.com/cert.pem"),
       "certificado de assinatura fora do SNS"},
      {"usuário na URL", cert("https://sns.us-east-1.amazonaws.com@127.0.0.1/cert.pem"),
       "certificado de assinatura fora do SNS"},
      {"maiúsculas", cert("https://sns.US-east-1.amazonaws.com/cert.pem"),
       "certificado de assinatura fora do SNS"},
      // Signed by SNS, but for a topic someone else made, or out of time.
      {"outro tópico", quando_e_topico(absl::ZeroDuration(), "arn:aws:sns:us-east-1:666:meu"),
       "mensagem do SNS de outro tópico"},
      {"seis minutos", quando_e_topico(-absl::Minutes(6), kTopico),
       "mensagem do SNS fora do prazo de cinco minutos"},
      {"seis minutos à frente", quando_e_topico(absl::Minutes(6), kTopico),
       "mensagem do SNS fora do prazo de cinco minutos"},
      {"quatro minutos", quando_e_topico(-absl::Minutes(4), kTopico), ""},
      {"hora ilegível", hora("ontem"), "mensagem do SNS fora do prazo de cinco minutos"},
  };
  // The cases share one verifier. "sha1" comes first and fetches the certificate; "sha256",
  // "adulterado" and "quatro minutos" then take the key from the cache, and the other refusals end
  // before any fetch. That is what the count of one request after the loop relies on.
  for (const auto& c : casos) {
    auto r = sns.Le(c.corpo);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
      ASSERT_EQ(r->size(), 1u) << c.nome;
      EXPECT_EQ((*r)[0].Type, msg::TRACKING_EVENT_TYPE_DELIVERED);
      EXPECT_EQ((*r)[0].ExternalMessageID, NormalizeExternalMessageID("<ABC@ses>"));
      EXPECT_EQ((*r)[0].Recipient, " ana@x.com");
      EXPECT_EQ((*r)[0].ExternalEventID, "sns-1");
      // 10:00:01, the time in the delivery object.
      EXPECT_EQ((*r)[0].OccurredAt, absl::FromUnixSeconds(1798365601));
    } else {
      EXPECT_EQ(r.status().message(), c.erro) << c.nome;
      EXPECT_TRUE(dv::Is(r.status(), ErrAssinaturaSns)) << c.nome;
    }
  }
  // One fetch for every post signed with the same certificate.
  EXPECT_EQ(sns.srv.requests().size(), 1u);
  // An account without its topic takes nothing; a refused topic or time
  // fetches nothing.
  Sns outra;
  // An empty configured topic refuses even a correctly signed and timely post.
  EXPECT_EQ(outra.Le(Assinado(Envelope("Notification", entrega)), "").status().message(),
            "mensagem do SNS de outro tópico");
  EXPECT_EQ(outra.Le(quando_e_topico(-absl::Hours(24), kTopico)).status().message(),
            "mensagem do SNS fora do prazo de cinco minutos");
  // A fresh fixture has no cached key, so zero requests proves that the topic and time checks
  // precede the download.
  EXPECT_EQ(outra.srv.requests().size(), 0u);
}

TEST(AssinaturasDeWebhook, CertificadoEConfirmacao) {
  Sns sns;
  const json nada = {{"mail", {{"messageId", "m"}}}};
  struct Caso {
    std::string caminho;
    std::string erro;
  };
  // Each path is a new address, so no cached key can answer for it, and each stops at a later
  // step: the HTTP status, the PEM block, the key type.
  for (const auto& c : std::vector<Caso>{
           {"/falta.pem", "erro ao baixar o certificado de assinatura do SNS: status 404"},
           {"/lixo.pem", "certificado de assinatura do SNS em formato inesperado"},
           {"/ec.pem", "certificado de assinatura do SNS sem chave RSA"}}) {
    json e = Envelope("Notification", nada);
    e["SigningCertURL"] = std::string(kSns) + c.caminho;
    auto r = sns.Le(Assinado(e));
    // These are internal errors rather than refusals, as the fault lies with the certificate and
    // not with the post.
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal) << c.caminho;
    EXPECT_EQ(r.status().message(), c.erro);
  }

  // A confirmation is confirmed once signed; a forged one asks nothing.
  auto confirmada = sns.Le(Assinado(Envelope("SubscriptionConfirmation", "")));
  ASSERT_TRUE(confirmada.ok()) << confirmada.status();
  // Success with no events: a confirmation is handled inside `LeSes` and leaves nothing to record.
  EXPECT_TRUE(confirmada->empty());
  EXPECT_EQ(sns.Pedidos("/confirmar?Token=tok"), 1u);
  // SubscribeURL is signed, so changing it afterwards breaks the signature. The count staying at 1
  // shows that the new address was not called.
  json forjada = json::parse(Assinado(Envelope("SubscriptionConfirmation", "")));
  forjada["SubscribeURL"] = std::string(kSns) + "/confirmar?Token=outro";
  EXPECT_EQ(sns.Le(forjada.dump()).status().message(), "assinatura da mensagem do SNS não confere");
  EXPECT_EQ(sns.Pedidos("/confirmar"), 1u);
  // This envelope also carries a SubscribeURL, yet the count stays at 1: leaving a topic is
  // acknowledged without a request.
  auto saida = sns.Le(Assinado(Envelope("UnsubscribeConfirmation", "")));
  ASSERT_TRUE(saida.ok()) << saida.status();
  EXPECT_TRUE(saida->empty());
  EXPECT_EQ(sns.Pedidos("/confirmar"), 1u);

  // Called directly, without an envelope. The first two addresses are refused before any GET, one
  // for its scheme and one for its host; the third reaches the server and gets its 500.
  for (const auto& [url, erro] : std::vector<std::pair<std::string, std::string>>{
           {"http://sns.us-east-1.amazonaws.com/confirmar", "URL de confirmação do SNS inválida"},
           {"https://127.0.0.1/confirmar", "URL de confirmação do SNS inválida"},
           {std::string(kSns) + "/recusa", "SNS recusou a confirmação da inscrição: status 500"}}) {
    EXPECT_EQ(sns.verificador.ConfirmaInscricao(Background(), url).message(), erro) << url;
  }

  // The standard GET: 64 KiB at most; the default guard refuses loopback.
  auto grande = GetGuardado(sns.cliente)(Background(), sns.srv.Url("/grande"));
  ASSERT_TRUE(grande.ok()) << grande.status();
  // The server sends 100 KiB; the body is cut at 64 KiB and the call still succeeds.
  EXPECT_EQ(grande->body.size(), 64u * 1024);
  auto interno = GetGuardado(requests::NewExternalClient(absl::Seconds(15)))(
      Background(), sns.srv.Url("/cert.pem"));
  // This client is built without the override that lets loopback through in the fixture.
  EXPECT_TRUE(dv::Is(interno.status(), requests::ErrInternalNetwork)) << interno.status();
}

TEST(WebhooksDeEntrega, NotificacoesDoSes) {
  struct Caso {
    std::string nome;
    json notificacao;
    msg::TrackingEventType tipo;  // UNSPECIFIED: no event
    std::string detalhe, destinatario;
  };
  // Has no destination, so a recipient can only come from the bounce's own list.
  const json mail = {{"messageId", "ses-1"}, {"timestamp", "2026-12-27T10:00:00Z"}};
  // Takes its argument by value and adds the mail; the "sem id" case does without it to show that
  // no message id means no event.
  auto com = [&](json n) {
    n["mail"] = mail;
    return n;
  };
  // The odd spellings are deliberate inputs: "permanent" in lower case, " 550 " and " Complaint "
  // with blanks around them. The bounce without a diagnostic expects the default reason, and the
  // complaint needs no complaint object.
  const std::vector<Caso> casos = {
      {"permanente sem destino",
       com({{"eventType", "Bounce"},
            {"bounce",
             {{"bounceType", "permanent"},
              {"bouncedRecipients",
               {{{"emailAddress", "b@x.com"}, {"diagnosticCode", " 550 "}}}}}}}),
       msg::TRACKING_EVENT_TYPE_BOUNCED, "550", "b@x.com"},
      {"permanente sem diagnóstico",
       com({{"eventType", "bounce"}, {"bounce", {{"bounceType", "Permanent"}}}}),
       msg::TRACKING_EVENT_TYPE_BOUNCED, kEntregaRecusada, ""},
      {"transitório", com({{"eventType", "Bounce"}, {"bounce", {{"bounceType", "Transient"}}}}),
       msg::TRACKING_EVENT_TYPE_UNSPECIFIED, "", ""},
      {"sem objeto de bounce", com({{"eventType", "Bounce"}}), msg::TRACKING_EVENT_TYPE_UNSPECIFIED,
       "", ""},
      {"queixa", com({{"eventType", " Complaint "}}), msg::TRACKING_EVENT_TYPE_COMPLAINED, kSpam,
       ""},
      {"abertura", com({{"eventType", "Open"}}), msg::TRACKING_EVENT_TYPE_UNSPECIFIED, "", ""},
      {"sem id", {{"eventType", "Delivery"}}, msg::TRACKING_EVENT_TYPE_UNSPECIFIED, "", ""},
  };
  for (const auto& c : casos) {
    // Only Message is filled, because `LeNotificacaoSes` does not check the signature, topic or
    // time.
    EnvelopeSns e;
    e.Message = c.notificacao.dump();
    auto r = LeNotificacaoSes(e);
    ASSERT_TRUE(r.ok()) << c.nome << r.status();
    if (c.tipo == msg::TRACKING_EVENT_TYPE_UNSPECIFIED) {
      EXPECT_TRUE(r->empty()) << c.nome;
      continue;
    }
    ASSERT_EQ(r->size(), 1u) << c.nome;
    EXPECT_EQ((*r)[0].Type, c.tipo) << c.nome;
    EXPECT_EQ((*r)[0].Detail, c.detalhe) << c.nome;
    EXPECT_EQ((*r)[0].Recipient, c.destinatario) << c.nome;
  }
  // Unreadable text is an error, unlike the unsupported events above, which succeed with an empty
  // list.
  EnvelopeSns ruim;
  ruim.Message = "não é json";
  EXPECT_TRUE(
      absl::StartsWith(LeNotificacaoSes(ruim).status().message(), "notificação do SES inválida: "));
  // Calling an empty std::function throws, so this verifier works only for posts that end before
  // any GET, as both of these do.
  VerificadorSns v("amazonaws.com", nullptr);
  EXPECT_EQ(v.LeSes(Background(), "", kTopico).status().message(),
            "payload do webhook do SES vazio");
  // "[]" is valid JSON but not an object, so the envelope reader refuses it.
  EXPECT_EQ(v.LeSes(Background(), "[]", kTopico).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace dv::message
