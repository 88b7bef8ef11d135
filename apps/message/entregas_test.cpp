#include "apps/message/entregas.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/strings.h"
#include "crypt/jwt.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
using json = nlohmann::json;

Cabecalhos De(std::map<std::string, std::string> h) {
  return [h = std::move(h)](std::string_view nome) {
    for (const auto& [k, v] : h) {
      if (absl::EqualsIgnoreCase(k, ToAbsl(nome))) return v;
    }
    return std::string();
  };
}

struct Caso {
  std::string nome;
  LeitorDeWebhook le;
  std::string corpo;
  std::vector<std::pair<msg::TrackingEventType, std::string>> eventos;  // type, id
  std::string detalhe;                                                  // of the first event
};

TEST(WebhooksDeEntrega, ProviderEventsByTheirTable) {
  auto mailgun = [](const std::string& ev, const std::string& sev, json st = json::object()) {
    return json{{"event-data",
                 {{"event", ev},
                  {"severity", sev},
                  {"reason", "  "},
                  {"delivery-status", st},
                  {"message", {{"headers", {{"message-id", " <ABC@Mail.Exemplo> "}}}}}}}}
        .dump();
  };
  auto resend = [](const std::string& tipo, json data = json::object()) {
    data["email_id"] = "RE-1";
    return json{{"type", tipo}, {"data", data}}.dump();
  };
  const auto kBounce = msg::TRACKING_EVENT_TYPE_BOUNCED;
  const std::vector<Caso> casos = {
      {"mailgun entregue",
       LeMailgun,
       mailgun(" Delivered ", ""),
       {{msg::TRACKING_EVENT_TYPE_DELIVERED, "abc@mail.exemplo"}},
       ""},
      {"mailgun temporária", LeMailgun, mailgun("failed", " TEMPORARY "), {}, ""},
      {"mailgun permanente",
       LeMailgun,
       mailgun("rejected", "permanent", {{"message", " "}, {"description", " caixa cheia "}}),
       {{kBounce, "abc@mail.exemplo"}},
       "caixa cheia"},
      {"mailgun sem motivo",
       LeMailgun,
       mailgun("failed", ""),
       {{kBounce, "abc@mail.exemplo"}},
       kEntregaRecusada},
      {"mailgun spam",
       LeMailgun,
       mailgun("complained", ""),
       {{msg::TRACKING_EVENT_TYPE_COMPLAINED, "abc@mail.exemplo"}},
       kSpam},
      {"mailgun aberta", LeMailgun, mailgun("opened", ""), {}, ""},
      {"mailgun sem id", LeMailgun, R"({"event-data":{"event":"delivered"}})", {}, ""},
      {"sendgrid em ordem",
       LeSendgrid,
       json::array({{{"event", "processed"}, {"sg_message_id", "a1.f"}},
                    {{"event", "delivered"}, {"sg_message_id", " A1.filter0001.1 "}},
                    {{"event", "bounce"}, {"sg_message_id", ".B2"}, {"response", "550"}},
                    {{"event", "dropped"}}})
           .dump(),
       {{msg::TRACKING_EVENT_TYPE_DELIVERED, "a1"}, {kBounce, ".b2"}},
       ""},
      {"resend transitória",
       LeResend,
       resend("email.bounced", {{"bounce", {{"type", "Transient"}}}}),
       {},
       ""},
      {"resend permanente",
       LeResend,
       resend("email.bounced", {{"bounce", {{"type", "Permanent"}, {"message", "sem caixa"}}}}),
       {{kBounce, "re-1"}},
       "sem caixa"},
      {"resend falhou",
       LeResend,
       resend("email.failed", {{"failed", {{"reason", "cota"}}}}),
       {{msg::TRACKING_EVENT_TYPE_FAILED, "re-1"}},
       "cota"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto lidos = c.le(c.corpo, De({{"svix-id", " msg_9 "}}));
    ASSERT_TRUE(lidos.ok()) << lidos.status();
    ASSERT_EQ(lidos->size(), c.eventos.size());
    for (size_t i = 0; i < c.eventos.size(); ++i) {
      EXPECT_EQ((*lidos)[i].Type, c.eventos[i].first);
      EXPECT_EQ((*lidos)[i].ExternalMessageID, c.eventos[i].second);
    }
    if (!c.eventos.empty() && !c.detalhe.empty()) EXPECT_EQ((*lidos)[0].Detail, c.detalhe);
  }
  // The Resend event id is its svix-id header, trimmed.
  auto r = LeResend(resend("email.delivered"), De({{"svix-id", " msg_9 "}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].ExternalEventID, "msg_9");
  // Mailgun's seconds keep their fraction; a time past year 9999 is none.
  for (const auto& [ts, quando] : std::vector<std::pair<std::string, absl::Time>>{
           {"1767225600.5", absl::FromUnixMillis(1767225600500)},
           {"1e300", absl::InfinitePast()},
           {"-3", absl::InfinitePast()}}) {
    auto lido = LeMailgun(absl::StrCat(R"({"event-data":{"event":"delivered","timestamp":)", ts,
                                       R"(,"message":{"headers":{"message-id":"x"}}}})"),
                          De({}));
    ASSERT_TRUE(lido.ok()) << lido.status();
    ASSERT_EQ(lido->size(), 1u);
    EXPECT_EQ((*lido)[0].OccurredAt, quando) << ts;
  }
  // Empty and unreadable bodies.
  EXPECT_EQ(LeMailgun("", De({})).status().message(), "payload do webhook do Mailgun vazio");
  EXPECT_EQ(LeSendgrid("{}", De({})).status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(
      absl::StartsWith(LeResend("[", De({})).status().message(), "payload do Resend inválido: "));
}

TEST(AssinaturasDeWebhook, MailgunAndSvix) {
  const absl::Time agora = absl::FromUnixSeconds(1767225600);
  // A post signed at agora - idade; sig empty: the right signature.
  auto corpo = [&](absl::Duration idade, const std::string& token, std::string sig = "",
                   std::string ts = "") {
    if (ts.empty()) ts = absl::StrCat(absl::ToUnixSeconds(agora - idade));
    if (sig.empty()) {
      sig = absl::AsciiStrToUpper(absl::BytesToHexString(crypt::HmacSha256("k", ts + token)));
    }
    return json{{"signature", {{"timestamp", ts}, {"token", token}, {"signature", sig}}}}.dump();
  };
  struct CasoMailgun {
    std::string nome, corpo;
    bool ok;
  };
  for (const CasoMailgun& c : std::vector<CasoMailgun>{
           {"fresca, em maiúsculas", corpo(absl::ZeroDuration(), "tok"), true},
           {"299 s", corpo(absl::Seconds(299), "tok"), true},
           {"299 s à frente", corpo(absl::Seconds(-299), "tok"), true},
           {"301 s", corpo(absl::Seconds(301), "tok"), false},
           {"301 s à frente", corpo(absl::Seconds(-301), "tok"), false},
           {"um dia", corpo(absl::Hours(24), "tok"), false},
           {"outra assinatura", corpo(absl::ZeroDuration(), "tok", std::string(64, 'a')), false},
           {"sem token", corpo(absl::ZeroDuration(), ""), false},
           {"hora que não é número", corpo(absl::ZeroDuration(), "tok", "", "agora"), false},
           {"não é json", "nao é json", false}}) {
    EXPECT_EQ(AssinaturaMailgunConfere("k", c.corpo, De({}), agora), c.ok) << c.nome;
  }
  EXPECT_EQ(TokenMailgun(corpo(absl::ZeroDuration(), "tok-1")), "tok-1");
  EXPECT_EQ(TokenMailgun("[]"), "");

  const std::string chave = "chave-svix";
  const std::string b64 = absl::Base64Escape(chave);
  auto svix = [&](absl::Duration idade, std::string entradas) {
    const std::string ts = absl::StrCat(absl::ToUnixSeconds(agora - idade));
    const std::string sig =
        absl::Base64Escape(crypt::HmacSha256(chave, absl::StrCat("m1.", ts, ".corpo")));
    return De({{"svix-id", "m1"},
               {"svix-timestamp", ts},
               {"svix-signature", absl::StrReplaceAll(entradas, {{"SIG", sig}})}});
  };
  for (const auto& [secret, idade, entradas, ok] :
       std::vector<std::tuple<std::string, absl::Duration, std::string, bool>>{
           {"whsec_" + b64, absl::Seconds(299), "v1,SIG", true},
           {b64, absl::Seconds(-299), "v2,xx v1,SIG", true},
           {"whsec_" + b64, absl::Seconds(301), "v1,SIG", false},
           {"whsec_" + b64, absl::Seconds(-301), "v1,SIG", false},
           {"whsec_" + b64, absl::Seconds(0), "v2,SIG", false},
           {"whsec_@@@", absl::Seconds(0), "v1,SIG", false}}) {
    EXPECT_EQ(AssinaturaResendConfere(secret, "corpo", svix(idade, entradas), agora), ok)
        << secret << " " << idade << " " << entradas;
  }
  EXPECT_FALSE(AssinaturaSendgridConfere("não é base64", "x", De({})));
  EXPECT_EQ(ProvedoresDeWebhook().size(), 3u);
}

TEST(AssinaturasDeWebhook, TokenTomadoUmaVezPelaValidade) {
  absl::Time agora = absl::FromUnixSeconds(1767225600);
  auto tokens = TokensNaMemoria([&] { return agora; });
  // Each key once; another account's same token is its own key.
  EXPECT_EQ(*tokens->Toma("mailgun:a:1:tok", kValidadeDoToken), true);
  EXPECT_EQ(*tokens->Toma("mailgun:a:1:tok", kValidadeDoToken), false);
  EXPECT_EQ(*tokens->Toma("mailgun:a:2:tok", kValidadeDoToken), true);
  // Given back: taken again.
  tokens->Devolve("mailgun:a:2:tok");
  EXPECT_EQ(*tokens->Toma("mailgun:a:2:tok", kValidadeDoToken), true);
  // Kept for as long as its post could be fresh, then let go.
  agora += kValidadeDoToken - absl::Seconds(1);
  EXPECT_EQ(*tokens->Toma("mailgun:a:1:tok", kValidadeDoToken), false);
  agora += absl::Seconds(1);
  EXPECT_EQ(*tokens->Toma("mailgun:a:1:tok", kValidadeDoToken), true);
  EXPECT_GE(kValidadeDoToken, 2 * kJanelaDoWebhook);
}

// Mailgun's signing key is the whole account's: two integrations (of one
// organisation or of two) that hold it share its tokens, and the store
// keeps only the key's SHA-256.
TEST(AssinaturasDeWebhook, TokenMailgunUmaVezPorChaveDeAssinatura) {
  const std::string segredo = "key-assinatura-da-conta-mailgun";
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(segredo.data()), segredo.size(), d);
  const std::string chave = ChaveDoTokenMailgun(segredo, "tok-1");
  EXPECT_EQ(chave, "message:webhook:mailgun:" +
                       absl::BytesToHexString(
                           absl::string_view(reinterpret_cast<const char*>(d), sizeof d)) +
                       ":tok-1");
  EXPECT_FALSE(absl::StrContains(chave, segredo));

  auto tokens = TokensNaMemoria();
  struct Caso {
    std::string nome, segredo, token;
    bool toma;
  };
  for (const Caso& c :
       std::vector<Caso>{{"primeira vez", segredo, "tok-1", true},
                         {"outra conta, mesma chave", segredo, "tok-1", false},
                         {"mesma chave, outro token", segredo, "tok-2", true},
                         {"outra chave, mesmo token", "key-de-outra-conta-mailgun", "tok-1", true},
                         {"outra chave, de novo", "key-de-outra-conta-mailgun", "tok-1", false}}) {
    EXPECT_EQ(*tokens->Toma(ChaveDoTokenMailgun(c.segredo, c.token), kValidadeDoToken), c.toma)
        << c.nome;
  }
}

}  // namespace
}  // namespace dv::message
