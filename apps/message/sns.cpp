/*
 * Turns the body of an SES webhook post into delivery events. `LeSes` drives it: it parses the SNS
 * envelope, compares topic and time, checks the signature, then confirms a subscription or hands
 * the envelope to `LeNotificacaoSes`. The local checks come first, so a post they refuse costs no
 * outgoing request. Both outgoing requests use `get_`, after `PartesDaUrlSns` and `HostDoSns` have
 * accepted the address. Calls share the map of keys by certificate URL, guarded by `mu_`. Refusals
 * made by `RecusaSns` carry ErrAssinaturaSns; download and certificate failures are internal
 * errors.
 */
#include "apps/message/sns.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/message/rastreamento.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
using json = nlohmann::json;

constexpr size_t kCertificadoMaximo = 64 * 1024;

// The mark lets a caller tell a refused post from a malformed one, since both have the code
// InvalidArgument.
absl::Status RecusaSns(std::string_view texto) {
  return Mark(absl::InvalidArgumentError(ToAbsl(texto)), ErrAssinaturaSns);
}

struct UrlSns {
  std::string scheme, host, path;
};

// scheme://host[:port]/path of an address we may call; nothing for one
// with user information or a backslash, which could name another host.
std::optional<UrlSns> PartesDaUrlSns(std::string_view texto) {
  const size_t sep = texto.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlSns u;
  u.scheme = std::string(texto.substr(0, sep));
  std::string_view resto = texto.substr(sep + 3);
  const size_t fim = resto.find_first_of("/?#");
  std::string_view autoridade = resto.substr(0, fim);
  if (autoridade.find_first_of("@\\ ") != std::string_view::npos || autoridade.empty())
    return std::nullopt;
  // The last colon starts the port, except in a bracketed IPv6 literal, which is left whole.
  if (const size_t dois = autoridade.rfind(':');
      dois != std::string_view::npos && autoridade.find(']') == std::string_view::npos) {
    autoridade = autoridade.substr(0, dois);
  }
  u.host = std::string(autoridade);
  if (fim != std::string_view::npos) {
    std::string_view caminho = resto.substr(fim);
    u.path = std::string(caminho.substr(0, caminho.find_first_of("?#")));
  }
  return u;
}

std::string CampoSns(const json& j, const char* chave) {
  if (!j.is_object()) return "";
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
// The reference points into `j`, which must outlive it, or to a static empty object, so callers
// can search the result without a null test.
const json& MembroSns(const json& j, const char* chave) {
  static const json kVazio = json::object();
  if (!j.is_object()) return kVazio;
  auto it = j.find(chave);
  return it != j.end() && it->is_object() ? *it : kVazio;
}
// Asked before `n[...]` below, because on a non-const json that operator inserts a null member
// when the key is absent.
bool TemObjetoSns(const json& j, const char* chave) {
  auto it = j.find(chave);
  return it != j.end() && it->is_object();
}

// InfinitePast stands for a missing or unreadable time. Fractions of a second are accepted, as in
// "10:00:00.000Z".
absl::Time TempoSes(const std::string& s) {
  absl::Time t;
  std::string erro;
  if (!absl::ParseTime(absl::RFC3339_full, s, &t, &erro)) return absl::InfinitePast();
  return t;
}

std::string AparadoSns(std::string_view s) {
  return std::string(absl::StripAsciiWhitespace(ToAbsl(s)));
}

}  // namespace

// An absent or null field stays empty and is left to the later checks, but a value of another type
// refuses the whole envelope.
absl::StatusOr<EnvelopeSns> LeEnvelopeSns(std::string_view body) {
  auto invalido = [](std::string_view porque) {
    return absl::InvalidArgumentError(absl::StrCat("payload do SNS inválido: ", ToAbsl(porque)));
  };
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return invalido("JSON malformado");
  if (!j.is_object()) return invalido("o corpo não é um objeto");
  EnvelopeSns e;
  const std::pair<const char*, std::string*> campos[] = {
      {"Type", &e.Type},           {"MessageId", &e.MessageId},
      {"Token", &e.Token},         {"TopicArn", &e.TopicArn},
      {"Message", &e.Message},     {"SubscribeURL", &e.SubscribeURL},
      {"Timestamp", &e.Timestamp}, {"SignatureVersion", &e.SignatureVersion},
      {"Signature", &e.Signature}, {"SigningCertURL", &e.SigningCertURL}};
  for (const auto& [nome, destino] : campos) {
    auto it = j.find(nome);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return invalido(absl::StrCat("o campo ", nome, " não é um texto"));
    *destino = it->get<std::string>();
  }
  if (auto it = j.find("Subject"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return invalido("o campo Subject não é um texto");
    e.Subject = it->get<std::string>();
  }
  return e;
}

// Each field gives its name and its value on separate lines, in byte order of the names and with
// the values untouched: Message "m" and MessageId "id" begin the text as
// "Message\nm\nMessageId\nid\n". A changed order or a missing last newline would make a genuine
// signature fail.
std::pair<std::string, bool> TextoAssinadoSns(const EnvelopeSns& e) {
  std::string out;
  auto linha = [&out](std::string_view nome, std::string_view valor) {
    absl::StrAppend(&out, ToAbsl(nome), "\n", ToAbsl(valor), "\n");
  };
  if (e.Type == "Notification") {
    linha("Message", e.Message);
    linha("MessageId", e.MessageId);
    if (e.Subject.has_value()) linha("Subject", *e.Subject);
    linha("Timestamp", e.Timestamp);
    linha("TopicArn", e.TopicArn);
    linha("Type", e.Type);
    return {out, true};
  }
  if (e.Type == "SubscriptionConfirmation" || e.Type == "UnsubscribeConfirmation") {
    linha("Message", e.Message);
    linha("MessageId", e.MessageId);
    linha("SubscribeURL", e.SubscribeURL);
    linha("Timestamp", e.Timestamp);
    linha("Token", e.Token);
    linha("TopicArn", e.TopicArn);
    linha("Type", e.Type);
    return {out, true};
  }
  return {"", false};
}

GetSns GetGuardado(std::shared_ptr<const requests::Client> cliente) {
  return [cliente = std::move(cliente)](const Context& ctx,
                                        const std::string& url) -> absl::StatusOr<RespostaSns> {
    requests::ClientRequest pedido;
    pedido.url = url;
    std::string corpo;
    // At most the first 64 KiB; the rest is never read.
    pedido.body_sink = [&corpo](std::string_view pedaco) -> absl::Status {
      // `corpo` never passes the limit, so the subtraction cannot wrap: with 60 KiB held, a 10 KiB
      // piece adds 4 KiB and the sink asks to stop.
      corpo.append(pedaco.substr(0, kCertificadoMaximo - corpo.size()));
      if (corpo.size() >= kCertificadoMaximo) return requests::ErrBodyEnough.Err();
      return absl::OkStatus();
    };
    // An HTTP error status still returns a value here; the callers judge it.
    auto r = cliente->Do(ctx, pedido);
    if (!r.ok()) return r.status();
    return RespostaSns{r->status, std::move(corpo)};
  };
}

VerificadorSns::VerificadorSns(std::string service_domain, GetSns get,
                               std::function<absl::Time()> relogio)
    : service_domain_(std::move(service_domain)),
      get_(std::move(get)),
      relogio_(std::move(relogio)) {}

bool VerificadorSns::HostDoSns(std::string_view host) const {
  if (host.substr(0, 4) != "sns.") return false;
  const std::string_view resto = host.substr(4);
  const size_t ponto = resto.find('.');
  if (ponto == 0 || ponto == std::string_view::npos) return false;
  for (char c : resto.substr(0, ponto)) {
    if (!(absl::ascii_islower(static_cast<unsigned char>(c)) ||
          absl::ascii_isdigit(static_cast<unsigned char>(c)) || c == '-')) {
      return false;
    }
  }
  // The remainder must equal the domain, not merely start with it:
  // "sns.us-east-1.amazonaws.com.example.com" leaves "amazonaws.com.example.com" and is refused.
  // An empty domain accepts no host.
  return !service_domain_.empty() && resto.substr(ponto + 1) == service_domain_;
}

absl::StatusOr<std::shared_ptr<EVP_PKEY>> VerificadorSns::ChaveDoCertificado(
    const Context& ctx, const std::string& bruto) {
  const std::string url = AparadoSns(bruto);
  auto u = PartesDaUrlSns(url);
  if (!u || u->scheme != "https" || !HostDoSns(u->host) || !absl::EndsWith(u->path, ".pem")) {
    return RecusaSns("certificado de assinatura fora do SNS");
  }
  {
    // The lock is released before the download, so a slow fetch does not hold up other posts. Two
    // calls may then fetch the same URL; the later store replaces the earlier, and each caller's
    // shared_ptr keeps its key alive.
    std::lock_guard lock(mu_);
    if (auto it = chaves_.find(url); it != chaves_.end()) return it->second;
  }
  auto r = get_(ctx, url);
  if (r.ok() && r->status != 200) r = Errorf("status %d", r->status);
  if (!r.ok()) {
    return absl::InternalError(
        absl::StrCat("erro ao baixar o certificado de assinatura do SNS: ", r.status().message()));
  }
  // The BIO reads from `r->body` without copying it, so the body must outlive the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(r->body.data(), static_cast<int>(r->body.size())), BIO_free);
  char* nome = nullptr;
  char* cabecalho = nullptr;
  unsigned char* dados = nullptr;
  long tamanho = 0;
  if (bio == nullptr || PEM_read_bio(bio.get(), &nome, &cabecalho, &dados, &tamanho) != 1) {
    return absl::InternalError("certificado de assinatura do SNS em formato inesperado");
  }
  // d2i_X509 advances the pointer it is given, so it gets `p`, and `dados` still points at the
  // start for OPENSSL_free.
  const unsigned char* p = dados;
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, tamanho), X509_free);
  // Freed before the null test, so both outcomes release the three buffers.
  OPENSSL_free(nome);
  OPENSSL_free(cabecalho);
  OPENSSL_free(dados);
  if (cert == nullptr) {
    return absl::InternalError(
        "certificado de assinatura do SNS inválido: o bloco não é um certificado X.509");
  }
  std::shared_ptr<EVP_PKEY> chave(X509_get_pubkey(cert.get()), EVP_PKEY_free);
  if (chave == nullptr || EVP_PKEY_base_id(chave.get()) != EVP_PKEY_RSA) {
    return absl::InternalError("certificado de assinatura do SNS sem chave RSA");
  }
  // Stored only after the checks above, so a failed download or parse is tried again on the next
  // post.
  std::lock_guard lock(mu_);
  chaves_[url] = chave;
  return chave;
}

absl::Status VerificadorSns::ConfereAssinatura(const Context& ctx, const EnvelopeSns& e) {
  const auto [texto, assinado] = TextoAssinadoSns(e);
  if (!assinado) return RecusaSns("mensagem do SNS de tipo desconhecido");
  // A missing version reads as "" and is refused like an unknown one.
  const EVP_MD* digest = e.SignatureVersion == "1"   ? EVP_sha1()
                         : e.SignatureVersion == "2" ? EVP_sha256()
                                                     : nullptr;
  if (digest == nullptr) return RecusaSns("mensagem do SNS sem assinatura");
  std::string assinatura;
  if (!absl::Base64Unescape(e.Signature, &assinatura) || assinatura.empty()) {
    return RecusaSns("assinatura da mensagem do SNS em formato inválido");
  }
  auto chave = ChaveDoCertificado(ctx, e.SigningCertURL);
  // Passed on unchanged: a certificate that could not be fetched or read is no verdict on the
  // post, so that error has no mark.
  if (!chave.ok()) return chave.status();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for an error, so only
  // exactly 1 passes.
  const bool confere =
      md != nullptr &&
      EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, chave->get()) == 1 &&
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(assinatura.data()),
                       assinatura.size(), reinterpret_cast<const unsigned char*>(texto.data()),
                       texto.size()) == 1;
  if (!confere) return RecusaSns("assinatura da mensagem do SNS não confere");
  return absl::OkStatus();
}

// The GET itself confirms the subscription, so `LeSes` calls this only after the signature has
// held.
absl::Status VerificadorSns::ConfirmaInscricao(const Context& ctx, const std::string& bruto) {
  const std::string url = AparadoSns(bruto);
  auto u = PartesDaUrlSns(url);
  if (!u || u->scheme != "https" || !HostDoSns(u->host)) {
    return absl::InvalidArgumentError("URL de confirmação do SNS inválida");
  }
  auto r = get_(ctx, url);
  if (!r.ok()) {
    return absl::InternalError(
        absl::StrCat("erro ao confirmar inscrição do SNS: ", r.status().message()));
  }
  if (r->status >= 300) {
    return absl::InternalError(
        absl::StrCat("SNS recusou a confirmação da inscrição: status ", r->status));
  }
  log::Info("mensagens: inscrição do SNS confirmada para eventos do SES");
  return absl::OkStatus();
}

absl::StatusOr<std::vector<ProviderEvent>> VerificadorSns::LeSes(const Context& ctx,
                                                                 std::string_view body,
                                                                 std::string_view topico) {
  if (body.empty()) return absl::InvalidArgumentError("payload do webhook do SES vazio");
  auto e = LeEnvelopeSns(body);
  if (!e.ok()) return e.status();
  // The configured topic is trimmed, the envelope's is compared as sent. A blank setting refuses
  // every post.
  const std::string aparado = AparadoSns(topico);
  if (aparado.empty() || e->TopicArn != aparado) {
    return RecusaSns("mensagem do SNS de outro tópico");
  }
  // Topic and time are tested before the signature, but both belong to the signed text, so the
  // check below covers the values used here.
  const absl::Time quando = TempoSes(e->Timestamp);
  const absl::Duration idade = (relogio_ ? relogio_() : absl::Now()) - quando;
  // A post four minutes old has an `idade` of 4 minutes and passes; one dated six minutes ahead
  // has -6 and is refused. Exactly on the limit passes.
  if (quando == absl::InfinitePast() || idade > kJanelaDoWebhook || idade < -kJanelaDoWebhook) {
    return RecusaSns("mensagem do SNS fora do prazo de cinco minutos");
  }
  if (auto st = ConfereAssinatura(ctx, *e); !st.ok()) return st;
  if (e->Type == "SubscriptionConfirmation") {
    if (auto st = ConfirmaInscricao(ctx, e->SubscribeURL); !st.ok()) return st;
    return std::vector<ProviderEvent>{};
  }
  // Its SubscribeURL is not called, since that would subscribe the topic again.
  if (e->Type == "UnsubscribeConfirmation") return std::vector<ProviderEvent>{};
  return LeNotificacaoSes(*e);
}

// Gives at most one event. An empty list means a readable notification with nothing to record; an
// error means the Message is not a JSON object.
absl::StatusOr<std::vector<ProviderEvent>> LeNotificacaoSes(const EnvelopeSns& envelope) {
  json n = json::parse(envelope.Message, nullptr, false);
  if (n.is_discarded() || !n.is_object()) {
    return absl::InvalidArgumentError(
        n.is_discarded() ? "notificação do SES inválida: JSON malformado"
                         : "notificação do SES inválida: a mensagem não é um objeto");
  }
  const json& mail = MembroSns(n, "mail");
  ProviderEvent ev;
  ev.ExternalMessageID = NormalizeExternalMessageID(CampoSns(mail, "messageId"));
  if (ev.ExternalMessageID.empty()) return std::vector<ProviderEvent>{};
  ev.ExternalEventID = envelope.MessageId;
  if (auto d = mail.find("destination");
      d != mail.end() && d->is_array() && !d->empty() && (*d)[0].is_string()) {
    ev.Recipient = (*d)[0].get<std::string>();
  }
  // The mail's time is the starting value, kept when a delivery or complaint lacks its own object.
  ev.OccurredAt = TempoSes(CampoSns(mail, "timestamp"));
  std::string tipo = AparadoSns(CampoSns(n, "eventType"));
  // SES event publishing uses eventType and its feedback notifications use notificationType; the
  // first wins when both are filled.
  if (tipo.empty()) tipo = AparadoSns(CampoSns(n, "notificationType"));
  tipo = absl::AsciiStrToLower(tipo);
  if (tipo == "bounce") {
    if (!TemObjetoSns(n, "bounce")) return std::vector<ProviderEvent>{};
    const json& b = n["bounce"];
    // A bounce that is not permanent gives no event.
    if (!absl::EqualsIgnoreCase(CampoSns(b, "bounceType"), "Permanent"))
      return std::vector<ProviderEvent>{};
    ev.Type = msg::TRACKING_EVENT_TYPE_BOUNCED;
    ev.OccurredAt = TempoSes(CampoSns(b, "timestamp"));
    // Only the first bounced recipient is read, and its address is used only when mail.destination
    // gave none.
    if (auto r = b.find("bouncedRecipients"); r != b.end() && r->is_array() && !r->empty()) {
      ev.Detail = AparadoSns(CampoSns((*r)[0], "diagnosticCode"));
      if (ev.Recipient.empty()) ev.Recipient = CampoSns((*r)[0], "emailAddress");
    }
    if (ev.Detail.empty()) ev.Detail = FailureReason({});
  } else if (tipo == "delivery") {
    ev.Type = msg::TRACKING_EVENT_TYPE_DELIVERED;
    if (TemObjetoSns(n, "delivery")) ev.OccurredAt = TempoSes(CampoSns(n["delivery"], "timestamp"));
  } else if (tipo == "complaint") {
    ev.Type = msg::TRACKING_EVENT_TYPE_COMPLAINED;
    ev.Detail = kSpam;
    if (TemObjetoSns(n, "complaint"))
      ev.OccurredAt = TempoSes(CampoSns(n["complaint"], "timestamp"));
  } else {
    return std::vector<ProviderEvent>{};
  }
  return std::vector<ProviderEvent>{std::move(ev)};
}

}  // namespace dv::message
