#include "mailer/provedores.h"

#include <openssl/rand.h>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/errors.h"
#include "base/strings.h"
#include "mailer/sigv4.h"
#include "nlohmann/json.hpp"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::mailer {
namespace {

using json = nlohmann::json;
using Cabecalhos = std::map<std::string, std::string>;

struct Endereco {
  std::string scheme, authority, host, path, query;
};

// scheme://authority/path?query, enough to check and sign our own settings.
Endereco Partes(std::string_view url) {
  Endereco e;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return e;
  e.scheme = absl::AsciiStrToLower(ToAbsl(url.substr(0, sep)));
  std::string_view resto = url.substr(sep + 3);
  size_t fim = resto.find_first_of("/?#");
  e.authority = std::string(resto.substr(0, fim));
  resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim);
  if (size_t h = resto.find('#'); h != std::string_view::npos) resto = resto.substr(0, h);
  size_t q = resto.find('?');
  e.path = std::string(resto.substr(0, q));
  if (q != std::string_view::npos) e.query = std::string(resto.substr(q + 1));
  std::string_view host = e.authority;
  if (size_t arroba = host.rfind('@'); arroba != std::string_view::npos)
    host = host.substr(arroba + 1);
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (size_t dois = host.rfind(':'); dois != std::string_view::npos) {
    host = host.substr(0, dois);
  }
  e.host = absl::AsciiStrToLower(ToAbsl(host));
  return e;
}

absl::Status PrecisaDeHttps(const std::string& url) {
  return absl::FailedPreconditionError(
      absl::StrCat("endereço da API de e-mail precisa ser https: ", url));
}

// An API address we may send a key to: https, or http that the call holds
// to loopback (decided on the resolved address, see Chama).
absl::Status EnderecoAceito(const std::string& url) {
  Endereco e = Partes(url);
  if ((e.scheme == "https" || e.scheme == "http") && !e.host.empty()) return absl::OkStatus();
  return PrecisaDeHttps(url);
}

std::string SemBarraFinal(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// One call; the answer's JSON, when there is one, into *answer.
requests::Result Chama(const EnderecosDasApis& apis, std::string_view method,
                       const std::string& url, const Cabecalhos& headers,
                       const requests::Body& body, json* answer) {
  if (auto st = EnderecoAceito(url); !st.ok()) return {std::nullopt, st};
  requests::Model model;
  model.Timeout = apis.timeout;
  model.resolve = apis.resolve;
  // The key never travels in clear off this machine.
  model.ClearTextLoopbackOnly = true;
  requests::Output out = nullptr;
  if (answer != nullptr) out = requests::IntoJson(answer);
  requests::Result r = model.Request(method, url, headers, body, out);
  if (Is(r.status, requests::ErrClearTextOffLoopback)) return {std::nullopt, PrecisaDeHttps(url)};
  return r;
}

std::string Texto(const json& j, const char* chave) {
  if (!j.is_object()) return "";
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

template <typename T>
void SeNaoVazio(json& j, const char* chave, const T& v) {
  if (!v.empty()) j[chave] = v;
}
void SeNaoZero(json& j, const char* chave, int64_t v) {
  if (v != 0) j[chave] = v;
}

// The JSON as it goes: a text cut inside a character (a shortened subject)
// goes with the replacement character instead of failing the send.
std::string Escreve(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string BasicApi(const std::string& key) {
  return "Basic " + absl::Base64Escape(absl::StrCat("api:", key));
}

}  // namespace

// --- SES -----------------------------------------------------------------

namespace ses {
namespace {

json Conteudo(const Content& c) {
  json j = {{"Data", c.Data}};
  SeNaoVazio(j, "Charset", c.Charset);
  return j;
}

json ParaJson(const EmailMessage& m) {
  json destino = json::object();
  SeNaoVazio(destino, "ToAddresses", m.Destination.ToAddresses);
  SeNaoVazio(destino, "CcAddresses", m.Destination.CcAddresses);
  SeNaoVazio(destino, "BccAddresses", m.Destination.BccAddresses);
  const Body& b = m.Content.Simple.Body;
  json corpo = json::object();
  if (b.Text) corpo["Text"] = Conteudo(*b.Text);
  if (b.Html) corpo["Html"] = Conteudo(*b.Html);
  // A message needs a body: an empty text one when none was given.
  if (corpo.empty()) corpo["Text"] = Conteudo({});
  json j = {{"FromEmailAddress", m.FromEmailAddress},
            {"Destination", destino},
            {"Content",
             {{"Simple", {{"Subject", Conteudo(m.Content.Simple.Subject)}, {"Body", corpo}}}}}};
  SeNaoVazio(j, "ReplyToAddresses", m.ReplyToAddresses);
  if (!m.EmailTags.empty()) {
    json tags = json::array();
    for (const auto& t : m.EmailTags) tags.push_back({{"Name", t.Name}, {"Value", t.Value}});
    j["EmailTags"] = tags;
  }
  return j;
}

bool RegiaoValida(std::string_view r) {
  if (r.empty()) return false;
  for (char c : r) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

}  // namespace

absl::StatusOr<std::string> SendEmail(const EnderecosDasApis& apis,
                                      const std::string& access_key_id,
                                      const std::string& secret_access_key,
                                      const std::string& region, const EmailMessage& m) {
  auto falha = [](const absl::Status& st) { return Wrap(st, "erro ao enviar email via SES"); };
  if (!RegiaoValida(region)) return falha(Errorf("região inválida: %s", region));
  if (absl::StrContains(apis.ses_endpoint, '%') && !absl::StrContains(apis.ses_endpoint, "%s")) {
    return falha(Errorf("endereço do SES inválido: %s", apis.ses_endpoint));
  }
  std::string base = apis.ses_endpoint;
  if (size_t p = base.find("%s"); p != std::string::npos) base.replace(p, 2, region);
  const std::string url = SemBarraFinal(base) + "/v2/email/outbound-emails";
  const Endereco e = Partes(url);

  const std::string corpo = Escreve(ParaJson(m));
  // The v2 API is REST-JSON: the path names the operation, no target header.
  Cabecalhos h = {{"Content-Type", "application/json"},
                  {"X-Amz-Date", AmzDate(absl::Now())},
                  {"Host", e.authority}};
  // What is signed is exactly what goes: the JSON is written once here.
  h["Authorization"] = AutorizacaoSigV4({access_key_id, secret_access_key, region, "ses"}, "POST",
                                        e.path, e.query, h, corpo);
  json resposta;
  auto r = Chama(apis, "POST", url, h, requests::RawBody{corpo}, &resposta);
  if (!r.status.ok()) return falha(r.status);
  return Texto(resposta, "MessageId");
}

}  // namespace ses

// --- Mailgun -------------------------------------------------------------

namespace mailgun {
namespace {

requests::FormValues Formulario(const EmailMessage& m) {
  requests::FormValues f;
  f["from"] = {m.from};
  f["subject"] = {m.subject};
  for (const auto& a : m.to) f["to"].push_back(a);
  for (const auto& a : m.cc) f["cc"].push_back(a);
  for (const auto& a : m.bcc) f["bcc"].push_back(a);
  if (!m.text.empty()) f["text"] = {m.text};
  if (!m.html.empty()) f["html"] = {m.html};
  for (const auto& t : m.tags) f["o:tag"].push_back(t);
  if (!m.campaign.empty()) f["o:campaign"] = {m.campaign};
  if (!m.delivery_time.empty()) f["o:deliverytime"] = {m.delivery_time};
  if (m.test_mode) f["o:testmode"] = {"yes"};
  for (const auto& [nome, valor] : m.headers) {
    std::string n = str::TrimSpace(nome), v = str::TrimSpace(valor);
    if (!n.empty() && !v.empty()) f["h:" + n].push_back(v);
  }
  return f;
}

// A name or file name inside a quoted part header: quotes and line breaks
// cannot end it early.
std::string Aspas(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r' || c == '\n' || c == '\0') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string TipoDoAnexo(const std::string& t) {
  bool ok = !t.empty();
  for (unsigned char c : t) ok = ok && c > ' ' && c < 0x7f;
  return ok ? t : "application/octet-stream";
}

std::string Fronteira() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(absl::ToUnixNanos(absl::Now()) >> 3);
  }
  return "dorvesta-" +
         absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// The form with one "attachment" part per file.
std::string Multipart(const requests::FormValues& f, const std::vector<EmailAttachment>& anexos,
                      const std::string& fronteira) {
  std::string out;
  for (const auto& [nome, valores] : f) {
    for (const auto& v : valores) {
      absl::StrAppend(&out, "--", fronteira, "\r\nContent-Disposition: form-data; name=\"",
                      Aspas(nome), "\"\r\n\r\n", v, "\r\n");
    }
  }
  for (const auto& a : anexos) {
    absl::StrAppend(&out, "--", fronteira,
                    "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"",
                    Aspas(a.filename), "\"\r\nContent-Type: ", TipoDoAnexo(a.type), "\r\n\r\n",
                    a.content, "\r\n");
  }
  absl::StrAppend(&out, "--", fronteira, "--\r\n");
  return out;
}

bool Contem(const requests::FormValues& f, const std::vector<EmailAttachment>& anexos,
            const std::string& fronteira) {
  for (const auto& [nome, valores] : f) {
    for (const auto& v : valores) {
      if (absl::StrContains(v, fronteira)) return true;
    }
  }
  for (const auto& a : anexos) {
    if (absl::StrContains(a.content, fronteira) || absl::StrContains(a.filename, fronteira))
      return true;
  }
  return false;
}

}  // namespace

bool Domain::IsUsable() const { return absl::EqualsIgnoreCase(str::TrimSpace(state), "active"); }

absl::StatusOr<EmailResponse> SendEmail(const EnderecosDasApis& apis, const std::string& api_key,
                                        const std::string& domain, const EmailMessage& m) {
  const std::string url = absl::StrCat(SemBarraFinal(apis.mailgun_base_url), "/v3/",
                                       requests::PathEscape(domain), "/messages");
  const requests::FormValues form = Formulario(m);
  Cabecalhos h = {{"Authorization", BasicApi(api_key)}};
  requests::Body corpo;
  if (m.attachments.empty()) {
    h["Content-Type"] = "application/x-www-form-urlencoded";
    corpo = form;
  } else {
    std::string fronteira = Fronteira();
    while (Contem(form, m.attachments, fronteira)) fronteira = Fronteira();
    h["Content-Type"] = "multipart/form-data; boundary=" + fronteira;
    corpo = requests::RawBody{Multipart(form, m.attachments, fronteira)};
  }
  json resposta;
  auto r = Chama(apis, "POST", url, h, corpo, &resposta);
  if (!r.status.ok()) return Wrap(r.status, "erro ao enviar email via Mailgun");
  return EmailResponse{Texto(resposta, "message"), Texto(resposta, "id")};
}

absl::StatusOr<std::vector<Domain>> ListDomains(const EnderecosDasApis& apis,
                                                const std::string& api_key) {
  const std::string key = str::TrimSpace(api_key);
  if (key.empty()) return Error(kSemChave);
  json resposta;
  auto r = Chama(apis, "GET", SemBarraFinal(apis.mailgun_base_url) + "/v4/domains?limit=200",
                 {{"Authorization", BasicApi(key)}}, std::monostate{}, &resposta);
  if (!r.status.ok()) return r.status;
  std::vector<Domain> out;
  if (resposta.is_object() && resposta.contains("items") && resposta["items"].is_array()) {
    for (const auto& d : resposta["items"]) out.push_back({Texto(d, "name"), Texto(d, "state")});
  }
  return out;
}

absl::StatusOr<std::string> ResolveAccountDomain(const EnderecosDasApis& apis,
                                                 const std::string& api_key) {
  auto dominios = ListDomains(apis, api_key);
  if (!dominios.ok()) return dominios.status();
  std::vector<std::string> ativos;
  for (const auto& d : *dominios) {
    if (d.IsUsable()) ativos.push_back(d.name);
  }
  if (ativos.size() == 1) return ativos[0];
  if (ativos.size() > 1) {
    return Error(absl::StrCat("a conta tem mais de um domínio ativo (", absl::StrJoin(ativos, ", "),
                              ") — informe qual usar no domínio de envio"));
  }
  return Error(dominios->empty() ? kSemDominio : kSemDominioAtivo);
}

bool IsMailgunSendingDomain(std::string_view text) {
  return !text.empty() && text.find('.') != std::string_view::npos &&
         text.find(' ') == std::string_view::npos;
}

std::string ResolveDomain(std::string_view preferred, const std::vector<std::string>& candidates) {
  if (std::string p = str::TrimSpace(preferred); IsMailgunSendingDomain(p)) return p;
  for (const auto& bruto : candidates) {
    const std::string c = str::TrimSpace(bruto);
    if (c.empty()) continue;
    if (absl::StartsWith(absl::AsciiStrToLower(c), "http")) {
      // An API address: the domain is the segment after "v3".
      std::string caminho =
          c.find("://") == std::string::npos ? c.substr(0, c.find_first_of("?#")) : Partes(c).path;
      std::vector<std::string> segmentos =
          absl::StrSplit(std::string(absl::StripAsciiWhitespace(caminho)), '/');
      while (!segmentos.empty() && segmentos.front().empty()) segmentos.erase(segmentos.begin());
      while (!segmentos.empty() && segmentos.back().empty()) segmentos.pop_back();
      for (size_t i = 0; i + 1 < segmentos.size(); ++i) {
        if (!absl::EqualsIgnoreCase(segmentos[i], "v3")) continue;
        if (std::string d = str::TrimSpace(segmentos[i + 1]); IsMailgunSendingDomain(d)) return d;
      }
      continue;
    }
    if (IsMailgunSendingDomain(c)) return c;
  }
  return "";
}

}  // namespace mailgun

// --- Resend --------------------------------------------------------------

namespace resend {

std::string FormatAddress(std::string_view name, std::string_view address) {
  std::string n = str::TrimSpace(name), a = str::TrimSpace(address);
  return n.empty() ? a : absl::StrFormat("%s <%s>", n, a);
}

EmailAttachment CreateAttachmentFromBytes(std::string filename, std::string_view bytes,
                                          std::string content_type) {
  return {std::move(filename), absl::Base64Escape(ToAbsl(bytes)), std::move(content_type)};
}

absl::StatusOr<std::string> SendEmail(const EnderecosDasApis& apis, const std::string& api_key,
                                      const EmailMessage& m) {
  json j = {{"from", m.from}, {"to", m.to}, {"subject", m.subject}};
  SeNaoVazio(j, "html", m.html);
  SeNaoVazio(j, "text", m.text);
  SeNaoVazio(j, "cc", m.cc);
  SeNaoVazio(j, "bcc", m.bcc);
  SeNaoVazio(j, "reply_to", m.reply_to);
  if (!m.attachments.empty()) {
    json anexos = json::array();
    for (const auto& a : m.attachments) {
      json x = {{"filename", a.filename}, {"content", a.content}};
      SeNaoVazio(x, "content_type", a.content_type);
      anexos.push_back(x);
    }
    j["attachments"] = anexos;
  }
  SeNaoVazio(j, "headers", m.headers);
  json resposta;
  auto r = Chama(apis, "POST", SemBarraFinal(apis.resend_base_url) + "/emails",
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key}},
                 requests::RawBody{Escreve(j)}, &resposta);
  if (!r.status.ok()) return Wrap(r.status, "erro ao enviar email via Resend");
  return Texto(resposta, "id");
}

}  // namespace resend

// --- SendGrid ------------------------------------------------------------

namespace sendgrid {
namespace {

json Endereco(const EmailAddress& a) {
  json j = {{"email", a.email}};
  SeNaoVazio(j, "name", a.name);
  return j;
}

json Enderecos(const std::vector<EmailAddress>& v) {
  json j = json::array();
  for (const auto& a : v) j.push_back(Endereco(a));
  return j;
}

// The headers the API takes: none it reserves.
std::map<std::string, std::string> Permitidos(const std::map<std::string, std::string>& h) {
  std::map<std::string, std::string> out;
  for (const auto& [nome, valor] : h) {
    if (!CabecalhoReservado(nome)) out[nome] = valor;
  }
  return out;
}

json ParaJson(const EmailMessage& m) {
  json ps = json::array();
  for (const auto& p : m.personalizations) {
    json x = {{"to", Enderecos(p.to)}};
    if (!p.cc.empty()) x["cc"] = Enderecos(p.cc);
    if (!p.bcc.empty()) x["bcc"] = Enderecos(p.bcc);
    SeNaoVazio(x, "subject", p.subject);
    SeNaoVazio(x, "headers", Permitidos(p.headers));
    SeNaoVazio(x, "substitutions", p.substitutions);
    SeNaoVazio(x, "dynamic_template_data", p.dynamic_template_data);
    SeNaoVazio(x, "custom_args", p.custom_args);
    SeNaoZero(x, "send_at", p.send_at);
    ps.push_back(x);
  }
  json conteudo = json::array();
  for (const auto& c : m.content) conteudo.push_back({{"type", c.type}, {"value", c.value}});
  json j = {{"personalizations", ps},
            {"from", Endereco(m.from)},
            {"subject", m.subject},
            {"content", conteudo}};
  // A reply address and an unsubscribe group go only when there is one:
  // the API refuses either without its required member.
  if (!m.reply_to.email.empty()) j["reply_to"] = Endereco(m.reply_to);
  if (!m.attachments.empty()) {
    json anexos = json::array();
    for (const auto& a : m.attachments) {
      json x = {{"content", a.content}, {"filename", a.filename}};
      SeNaoVazio(x, "type", a.type);
      SeNaoVazio(x, "disposition", a.disposition);
      SeNaoVazio(x, "content_id", a.content_id);
      anexos.push_back(x);
    }
    j["attachments"] = anexos;
  }
  SeNaoVazio(j, "template_id", m.template_id);
  SeNaoVazio(j, "sections", m.sections);
  SeNaoVazio(j, "headers", Permitidos(m.headers));
  SeNaoVazio(j, "categories", m.categories);
  SeNaoVazio(j, "custom_args", m.custom_args);
  SeNaoZero(j, "send_at", m.send_at);
  SeNaoVazio(j, "batch_id", m.batch_id);
  if (m.asm_.group_id != 0) {
    json grupo = {{"group_id", m.asm_.group_id}};
    SeNaoVazio(grupo, "groups_to_display", m.asm_.groups_to_display);
    j["asm"] = grupo;
  }

  const TrackingSettings& t = m.tracking_settings;
  json open = {{"enable", t.open_tracking.enable}};
  SeNaoVazio(open, "substitution_tag", t.open_tracking.substitution_tag);
  json sub = {{"enable", t.subscription_tracking.enable}};
  SeNaoVazio(sub, "text", t.subscription_tracking.text);
  SeNaoVazio(sub, "html", t.subscription_tracking.html);
  json ga = {{"enable", t.ganalytics.enable}};
  SeNaoVazio(ga, "utm_source", t.ganalytics.utm_source);
  SeNaoVazio(ga, "utm_medium", t.ganalytics.utm_medium);
  SeNaoVazio(ga, "utm_term", t.ganalytics.utm_term);
  SeNaoVazio(ga, "utm_content", t.ganalytics.utm_content);
  SeNaoVazio(ga, "utm_campaign", t.ganalytics.utm_campaign);
  json click = {{"enable", t.click_tracking.enable}};
  if (t.click_tracking.enable_text) click["enable_text"] = true;
  j["tracking_settings"] = {{"click_tracking", click},
                            {"open_tracking", open},
                            {"subscription_tracking", sub},
                            {"ganalytics", ga}};

  const MailSettings& s = m.mail_settings;
  json bcc = {{"enable", s.bcc.enable}};
  SeNaoVazio(bcc, "email", s.bcc.email);
  json rodape = {{"enable", s.footer.enable}};
  SeNaoVazio(rodape, "text", s.footer.text);
  SeNaoVazio(rodape, "html", s.footer.html);
  json spam = {{"enable", s.spam_check.enable}};
  SeNaoZero(spam, "threshold", s.spam_check.threshold);
  SeNaoVazio(spam, "post_to_url", s.spam_check.post_to_url);
  j["mail_settings"] = {{"bcc", bcc},
                        {"bypass_list_management", {{"enable", s.bypass_list_management.enable}}},
                        {"footer", rodape},
                        {"sandbox_mode", {{"enable", s.sandbox_mode.enable}}},
                        {"spam_check", spam}};
  return j;
}

}  // namespace

bool CabecalhoReservado(std::string_view name) {
  static constexpr std::string_view kReservados[] = {"x-sg-id",      "x-sg-eid",
                                                     "received",     "dkim-signature",
                                                     "content-type", "content-transfer-encoding",
                                                     "to",           "from",
                                                     "subject",      "reply-to",
                                                     "cc",           "bcc"};
  const std::string minusculo = absl::AsciiStrToLower(str::TrimSpace(name));
  for (std::string_view r : kReservados) {
    if (minusculo == r) return true;
  }
  return false;
}

absl::StatusOr<EmailResponse> SendEmail(const EnderecosDasApis& apis, const std::string& api_key,
                                        const EmailMessage& m) {
  auto r = Chama(apis, "POST", SemBarraFinal(apis.sendgrid_base_url) + "/mail/send",
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key}},
                 requests::RawBody{Escreve(ParaJson(m))}, nullptr);
  if (!r.status.ok()) return Wrap(r.status, "erro ao enviar email via SendGrid");
  EmailResponse out;
  out.status_code = r.response->status;
  out.body = r.response->body;
  if (std::string id = r.response->Header("X-Message-Id"); !id.empty())
    out.headers["X-Message-Id"] = id;
  return out;
}

}  // namespace sendgrid

}  // namespace dv::mailer
