#include "apps/message/entregas.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/algorithm/container.h"
#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "apps/message/rastreamento.h"
#include "base/strings.h"
#include "crypt/jwt.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
using json = nlohmann::json;

std::string Texto(const json& j, std::string_view chave) {
  if (!j.is_object()) return "";
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
const json& Objeto(const json& j, std::string_view chave) {
  static const json kVazio = json::object();
  if (!j.is_object()) return kVazio;
  auto it = j.find(chave);
  return it != j.end() && it->is_object() ? *it : kVazio;
}
std::string Limpo(std::string_view s) { return std::string(absl::StripAsciiWhitespace(ToAbsl(s))); }
std::string Evento(std::string_view s) { return absl::AsciiStrToLower(Limpo(s)); }

bool MesmoTexto(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

absl::Time TempoRfc3339(std::string_view s) {
  absl::Time t;
  std::string erro;
  if (!absl::ParseTime(absl::RFC3339_full, std::string(s), &t, &erro)) return absl::InfinitePast();
  return t;
}

absl::Status Invalido(std::string_view provedor, std::string_view erro) {
  return absl::InvalidArgumentError(
      absl::StrCat("payload do ", ToAbsl(provedor), " inválido: ", ToAbsl(erro)));
}

// A body read as JSON, or the reader's refusal.
absl::StatusOr<json> Json(std::string_view body, std::string_view provedor) {
  if (body.empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("payload do webhook do ", ToAbsl(provedor), " vazio"));
  }
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return Invalido(provedor, "JSON malformado");
  return j;
}

}  // namespace

std::string FailureReason(std::initializer_list<std::string_view> textos) {
  for (std::string_view t : textos) {
    std::string limpo = Limpo(t);
    if (!limpo.empty()) return limpo;
  }
  return kEntregaRecusada;
}

absl::StatusOr<std::vector<ProviderEvent>> LeMailgun(std::string_view body, const Cabecalhos&) {
  auto j = Json(body, "Mailgun");
  if (!j.ok()) return j.status();
  if (!j->is_object()) return Invalido("Mailgun", "o corpo não é um objeto");
  const json& d = Objeto(*j, "event-data");
  ProviderEvent e;
  e.ExternalMessageID =
      NormalizeExternalMessageID(Texto(Objeto(Objeto(d, "message"), "headers"), "message-id"));
  if (e.ExternalMessageID.empty()) return std::vector<ProviderEvent>{};
  e.Recipient = Limpo(Texto(d, "recipient"));
  e.ExternalEventID = Limpo(Texto(d, "id"));
  if (auto ts = d.find("timestamp"); ts != d.end() && ts->is_number()) {
    const double s = ts->get<double>();
    // Seconds with a fraction; past year 9999 is no time at all.
    if (std::isfinite(s) && s > 0 && s < 253402300800.0)
      e.OccurredAt = absl::UnixEpoch() + absl::Seconds(s);
  }
  const std::string ev = Evento(Texto(d, "event"));
  if (ev == "delivered") {
    e.Type = msg::TRACKING_EVENT_TYPE_DELIVERED;
  } else if (ev == "failed" || ev == "rejected") {
    if (Evento(Texto(d, "severity")) == "temporary") return std::vector<ProviderEvent>{};
    const json& st = Objeto(d, "delivery-status");
    e.Type = msg::TRACKING_EVENT_TYPE_BOUNCED;
    e.Detail = FailureReason({Texto(st, "message"), Texto(st, "description"), Texto(d, "reason")});
  } else if (ev == "complained") {
    e.Type = msg::TRACKING_EVENT_TYPE_COMPLAINED;
    e.Detail = kSpam;
  } else {
    return std::vector<ProviderEvent>{};
  }
  return std::vector<ProviderEvent>{std::move(e)};
}

absl::StatusOr<std::vector<ProviderEvent>> LeSendgrid(std::string_view body, const Cabecalhos&) {
  auto j = Json(body, "SendGrid");
  if (!j.ok()) return j.status();
  if (!j->is_array()) return Invalido("SendGrid", "o corpo não é uma lista");
  std::vector<ProviderEvent> out;
  for (const json& el : *j) {
    if (!el.is_object()) return Invalido("SendGrid", "elemento que não é um objeto");
    std::string id = Limpo(Texto(el, "sg_message_id"));
    if (const size_t ponto = id.find('.'); ponto != std::string::npos && ponto > 0) {
      id.resize(ponto);
    }
    ProviderEvent e;
    e.ExternalMessageID = NormalizeExternalMessageID(id);
    if (e.ExternalMessageID.empty()) continue;
    e.Recipient = Limpo(Texto(el, "email"));
    e.ExternalEventID = Limpo(Texto(el, "sg_event_id"));
    if (auto ts = el.find("timestamp"); ts != el.end() && ts->is_number_integer()) {
      const int64_t s = ts->get<int64_t>();
      if (s > 0 && s < 253402300799) e.OccurredAt = absl::FromUnixSeconds(s);
    }
    const std::string ev = Evento(Texto(el, "event"));
    if (ev == "delivered") {
      e.Type = msg::TRACKING_EVENT_TYPE_DELIVERED;
    } else if (ev == "bounce" || ev == "blocked" || ev == "dropped") {
      e.Type = msg::TRACKING_EVENT_TYPE_BOUNCED;
      e.Detail = FailureReason({Texto(el, "reason"), Texto(el, "response")});
    } else if (ev == "spamreport") {
      e.Type = msg::TRACKING_EVENT_TYPE_COMPLAINED;
      e.Detail = kSpam;
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

absl::StatusOr<std::vector<ProviderEvent>> LeResend(std::string_view body, const Cabecalhos& h) {
  auto j = Json(body, "Resend");
  if (!j.ok()) return j.status();
  if (!j->is_object()) return Invalido("Resend", "o corpo não é um objeto");
  const json& d = Objeto(*j, "data");
  ProviderEvent e;
  e.ExternalMessageID = NormalizeExternalMessageID(Texto(d, "email_id"));
  if (e.ExternalMessageID.empty()) return std::vector<ProviderEvent>{};
  e.ExternalEventID = Limpo(h("svix-id"));
  e.OccurredAt = TempoRfc3339(Texto(*j, "created_at"));
  if (auto to = d.find("to");
      to != d.end() && to->is_array() && !to->empty() && (*to)[0].is_string()) {
    e.Recipient = Limpo((*to)[0].get<std::string>());
  }
  const std::string ev = Evento(Texto(*j, "type"));
  if (ev == "email.delivered") {
    e.Type = msg::TRACKING_EVENT_TYPE_DELIVERED;
  } else if (ev == "email.bounced") {
    const json& b = Objeto(d, "bounce");
    if (Evento(Texto(b, "type")) == "transient") return std::vector<ProviderEvent>{};
    e.Type = msg::TRACKING_EVENT_TYPE_BOUNCED;
    e.Detail = FailureReason({Texto(b, "message")});
  } else if (ev == "email.failed") {
    e.Type = msg::TRACKING_EVENT_TYPE_FAILED;
    e.Detail = FailureReason({Texto(Objeto(d, "failed"), "reason")});
  } else if (ev == "email.complained") {
    e.Type = msg::TRACKING_EVENT_TYPE_COMPLAINED;
    e.Detail = kSpam;
  } else {
    return std::vector<ProviderEvent>{};
  }
  return std::vector<ProviderEvent>{std::move(e)};
}

namespace {

// Seconds since 1970 as decimal digits, within the window around agora.
bool Fresco(const std::string& ts, absl::Time agora) {
  int64_t segundos = 0;
  if (ts.empty() || !absl::c_all_of(ts, absl::ascii_isdigit) || !absl::SimpleAtoi(ts, &segundos)) {
    return false;
  }
  const absl::Duration desvio = agora - absl::FromUnixSeconds(segundos);
  return desvio <= kJanelaDoWebhook && desvio >= -kJanelaDoWebhook;
}

class MemoriaDeTokens final : public TokensDeWebhook {
 public:
  explicit MemoriaDeTokens(std::function<absl::Time()> relogio) : relogio_(std::move(relogio)) {}

  absl::StatusOr<bool> Toma(std::string_view chave, absl::Duration validade) override {
    const absl::Time agora = relogio_ ? relogio_() : absl::Now();
    std::lock_guard lock(mu_);
    // The oldest go first; no token outlives its time.
    while (!ordem_.empty() && ordem_.begin()->first <= agora) {
      auto it = ate_.find(ordem_.begin()->second);
      if (it != ate_.end() && it->second == ordem_.begin()->first) ate_.erase(it);
      ordem_.erase(ordem_.begin());
    }
    auto [it, novo] = ate_.try_emplace(std::string(chave), agora + validade);
    if (!novo) return false;
    ordem_.emplace(it->second, it->first);
    return true;
  }

  void Devolve(std::string_view chave) override {
    std::lock_guard lock(mu_);
    if (auto it = ate_.find(chave); it != ate_.end()) ate_.erase(it);
  }

 private:
  std::function<absl::Time()> relogio_;
  std::mutex mu_;
  std::map<std::string, absl::Time, std::less<>> ate_;
  std::multimap<absl::Time, std::string> ordem_;
};

}  // namespace

std::shared_ptr<TokensDeWebhook> TokensNaMemoria(std::function<absl::Time()> relogio) {
  return std::make_shared<MemoriaDeTokens>(std::move(relogio));
}

std::string TokenMailgun(std::string_view body) {
  json j = json::parse(body, nullptr, false);
  return Texto(Objeto(j, "signature"), "token");
}

std::string ChaveDoTokenMailgun(std::string_view segredo, std::string_view token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(segredo.data()), segredo.size(), d);
  return absl::StrCat(
      "message:webhook:mailgun:",
      absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(d), sizeof d)), ":",
      ToAbsl(token));
}

bool AssinaturaMailgunConfere(std::string_view secret, std::string_view body, const Cabecalhos&,
                              absl::Time agora) {
  json j = json::parse(body, nullptr, false);
  const json& s = Objeto(j, "signature");
  const std::string token = Texto(s, "token");
  if (token.empty() || !Fresco(Texto(s, "timestamp"), agora)) return false;
  const std::string esperada =
      absl::BytesToHexString(crypt::HmacSha256(secret, absl::StrCat(Texto(s, "timestamp"), token)));
  return MesmoTexto(esperada, absl::AsciiStrToLower(Texto(s, "signature")));
}

bool AssinaturaSendgridConfere(std::string_view secret, std::string_view body,
                               const Cabecalhos& h) {
  std::string der, assinatura;
  if (!absl::Base64Unescape(Limpo(secret), &der) || der.empty()) return false;
  if (!absl::Base64Unescape(Limpo(h("X-Twilio-Email-Event-Webhook-Signature")), &assinatura) ||
      assinatura.empty()) {
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  if (chave == nullptr || EVP_PKEY_base_id(chave.get()) != EVP_PKEY_EC) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const std::string assinado =
      absl::StrCat(h("X-Twilio-Email-Event-Webhook-Timestamp"), ToAbsl(body));
  if (md == nullptr ||
      EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, chave.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(
             md.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
             reinterpret_cast<const unsigned char*>(assinado.data()), assinado.size()) == 1;
}

bool AssinaturaResendConfere(std::string_view secret, std::string_view body, const Cabecalhos& h,
                             absl::Time agora) {
  if (secret.size() >= 6 && secret[5] == '_') secret.remove_prefix(6);
  std::string chave;
  if (!absl::Base64Unescape(ToAbsl(secret), &chave)) return false;
  const std::string id = h("svix-id");
  const std::string ts = h("svix-timestamp");
  if (!Fresco(ts, agora)) return false;
  const std::string esperada =
      absl::Base64Escape(crypt::HmacSha256(chave, absl::StrCat(id, ".", ts, ".", ToAbsl(body))));
  bool confere = false;
  for (absl::string_view entrada : absl::StrSplit(h("svix-signature"), ' ', absl::SkipEmpty())) {
    if (!absl::StartsWith(entrada, "v1,")) continue;
    if (MesmoTexto(ToStd(entrada.substr(3)), esperada)) confere = true;
  }
  return confere;
}

const std::map<std::string, Provedor, std::less<>>& ProvedoresDeWebhook() {
  static const std::map<std::string, Provedor, std::less<>> kTabela{
      {"mailgun",
       {LeMailgun, [](std::string_view s, std::string_view b,
                      const Cabecalhos& h) { return AssinaturaMailgunConfere(s, b, h); }}},
      {"sendgrid", {LeSendgrid, AssinaturaSendgridConfere}},
      {"resend",
       {LeResend, [](std::string_view s, std::string_view b,
                     const Cabecalhos& h) { return AssinaturaResendConfere(s, b, h); }}},
  };
  return kTabela;
}

}  // namespace dv::message
