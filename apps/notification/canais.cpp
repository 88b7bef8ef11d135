/*
 * Turns a notice into what each outside channel sends: e-mail HTML, WhatsApp text and the JSON of
 * a push. EmailBody and WhatsAppBody both resolve the action link through AbsoluteURL and leave it
 * out when that gives nothing. NewPushPayload gathers the push fields, and JsonAte shortens them
 * until Json fits a byte limit. The endpoint functions work on the address text alone, and the
 * environment is reached through a function passed in, so nothing here keeps state.
 */
#include "apps/notification/canais.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "tpl/exec.h"

namespace dv::notification {
namespace {

namespace pb = ::apps::notification;

// The five characters HTML escapes ("&#39;" and "&#34;" for the quotes).
std::string Html(std::string_view s) { return tpl::HTMLEscape(s); }

// "  Ana Maria" gives "Ana". A name made only of blanks comes back unchanged.
std::string PrimeiroNome(std::string_view nome) {
  constexpr std::string_view kBrancos = " \t\n\r\v\f";
  const size_t inicio = nome.find_first_not_of(kBrancos);
  if (inicio == std::string_view::npos) return std::string(nome);
  const size_t fim = nome.find_first_of(kBrancos, inicio);
  // As a length, npos means up to the end, which is the case of a single-word name.
  return std::string(nome.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio));
}

std::string Minusculas(std::string_view s) { return absl::AsciiStrToLower(ToAbsl(s)); }

// Code points of UTF-8 text (continuation bytes not counted).
size_t CodePoints(std::string_view s) {
  // "ção" has 5 bytes but counts 3: ç and ã take two bytes each, and the second byte of each is
  // skipped.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first n code points of s.
std::string_view Prefixo(std::string_view s, size_t n) {
  size_t vistos = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls where character n+1 starts, so the last one kept has all its bytes: "ção"
      // with n = 1 gives the two bytes of "ç".
      if (vistos == n) return s.substr(0, i);
      ++vistos;
    }
  }
  return s;
}

// The authority of an absolute address after its "scheme://".
std::string_view Autoridade(std::string_view resto) {
  const size_t fim = resto.find_first_of("/?#");
  return fim == std::string_view::npos ? resto : resto.substr(0, fim);
}

}  // namespace

LeAmbiente AmbienteDoProcesso() {
  return [](std::string_view nome) {
    // getenv needs a null-terminated string, which a string_view does not promise, hence the copy.
    const char* v = std::getenv(std::string(nome).c_str());
    return v == nullptr ? std::string() : std::string(v);
  };
}

std::string AppBaseURL(const LeAmbiente& ambiente) {
  std::string base = ambiente ? ambiente(kVariavelUrlBase) : std::string();
  if (absl::EndsWith(base, "/")) base.pop_back();
  return base;
}

std::string AbsoluteURL(std::string_view endereco, const LeAmbiente& ambiente) {
  if (endereco.empty()) return "";
  if (endereco.starts_with("http://") || endereco.starts_with("https://")) {
    return std::string(endereco);
  }
  const std::string base = AppBaseURL(ambiente);
  // Without a base a path cannot become absolute; the empty result makes the message builders drop
  // the link.
  if (base.empty()) return "";
  // Joins with exactly one slash when the path has at most one: "pedidos/5" and "/pedidos/5" both
  // end up as the base followed by "/pedidos/5".
  return absl::StrCat(base, endereco.starts_with("/") ? "" : "/", ToAbsl(endereco));
}

std::string EmailBody(const pb::Notification& n, std::string_view nome,
                      const LeAmbiente& ambiente) {
  std::string out =
      "<div style=\"font-family:Arial,Helvetica,sans-serif;font-size:14px;color:#1f2937;"
      "line-height:1.6\">";
  if (!nome.empty()) {
    absl::StrAppend(&out, "<p style=\"margin:0 0 12px\">Ola, ", Html(PrimeiroNome(nome)), ".</p>");
  }
  absl::StrAppend(&out, "<p style=\"margin:0 0 8px;font-size:16px;font-weight:600\">",
                  Html(n.title()), "</p>");
  if (!n.body().empty()) {
    // Line breaks are replaced after the escaping; the other way round the br tags themselves
    // would be escaped and shown as text.
    absl::StrAppend(&out, "<p style=\"margin:0 0 16px\">",
                    absl::StrReplaceAll(Html(n.body()), {{"\n", "<br>"}}), "</p>");
  }
  if (const std::string link = AbsoluteURL(n.action_url(), ambiente); !link.empty()) {
    absl::StrAppend(&out, "<p style=\"margin:0 0 16px\"><a href=\"", Html(link),
                    "\" style=\"display:inline-block;padding:10px 18px;background:#2563eb;"
                    "color:#ffffff;text-decoration:none;border-radius:6px\">",
                    n.action_label().empty() ? "Abrir no sistema" : Html(n.action_label()),
                    "</a></p>");
  }
  absl::StrAppend(&out,
                  "<p style=\"margin:24px 0 0;font-size:12px;color:#6b7280\">Voce recebeu este "
                  "aviso porque ele esta ligado nas suas preferencias de notificacao. Para "
                  "deixar de receber, ajuste em Configuracoes &gt; Notificacoes.</p></div>");
  return out;
}

std::string WhatsAppBody(const pb::Notification& n, const LeAmbiente& ambiente) {
  // The asterisks make the title bold in WhatsApp. It is trimmed first because a blank next to an
  // asterisk would stop the formatting.
  std::string out = absl::StrCat("*", absl::StripAsciiWhitespace(n.title()), "*");
  if (const auto corpo = absl::StripAsciiWhitespace(n.body()); !corpo.empty()) {
    absl::StrAppend(&out, "\n\n", corpo);
  }
  if (const std::string link = AbsoluteURL(n.action_url(), ambiente); !link.empty()) {
    absl::StrAppend(&out, "\n\n", link);
  }
  return out;
}

PushPayload NewPushPayload(const pb::Notification& n, const pb::NotificationInbox* copia,
                           const std::optional<PushOptions>& opcoes, std::string_view empresa) {
  PushPayload p;
  p.title = n.title();
  p.body = n.body();
  p.action_url = n.action_url();
  // Without an inbox copy the id stays empty and Json omits the key.
  if (copia != nullptr) p.inbox_id = copia->id();
  p.category = pb::Category_Name(n.category());
  p.tag = n.event_type();
  if (!empresa.empty()) {
    std::string nome(empresa);
    // The limit counts the ellipsis: a name of 31 characters becomes its first 29 plus "…", 30 in
    // all.
    if (CodePoints(nome) > kNomeDaEmpresaNoPush) {
      nome = absl::StrCat(ToAbsl(Prefixo(nome, kNomeDaEmpresaNoPush - 1)), "\u2026");
    }
    p.title = std::move(nome);
    // The company name has taken the title, so the notice's title becomes the first line of the
    // body. The trim removes the line break left by an empty body.
    p.body = std::string(absl::StripAsciiWhitespace(absl::StrCat(n.title(), "\n", n.body())));
  }
  if (opcoes) {
    // An empty tag in the options keeps the event type set above as the tag.
    if (!opcoes->Tag.empty()) p.tag = opcoes->Tag;
    for (const auto& a : opcoes->Actions) p.actions.push_back({a.Action, a.Title, a.Url});
    p.data = opcoes->Data;
    p.require_interaction = opcoes->RequireInteraction;
    p.urgent = opcoes->Urgent;
    if (opcoes->ExpiresAt) p.expires_at_ms = absl::ToUnixMillis(*opcoes->ExpiresAt);
  }
  return p;
}

std::string PushPayload::Json() const {
  // ordered_json keeps insertion order, where the plain json type would sort the keys. Title and
  // body are written even when empty; the other keys only when set.
  nlohmann::ordered_json j;
  j["title"] = title;
  j["body"] = body;
  if (!action_url.empty()) j["actionUrl"] = action_url;
  if (!inbox_id.empty()) j["inboxId"] = inbox_id;
  if (!category.empty()) j["category"] = category;
  if (!tag.empty()) j["tag"] = tag;
  if (!actions.empty()) {
    auto lista = nlohmann::ordered_json::array();
    for (const auto& a : actions) {
      nlohmann::ordered_json x = {{"action", a.action}, {"title", a.title}};
      if (!a.url.empty()) x["url"] = a.url;
      lista.push_back(std::move(x));
    }
    j["actions"] = std::move(lista);
  }
  if (!data.empty()) j["data"] = data;
  if (require_interaction) j["requireInteraction"] = true;
  if (urgent) j["urgent"] = true;
  if (expires_at_ms) j["expiresAt"] = *expires_at_ms;
  // Text from the stores may hold broken UTF-8: replaced, never thrown.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> PushPayload::JsonAte(size_t maximo) const {
  PushPayload curto = *this;
  // Both rounds work on the same copy: if the body had to be emptied, it stays empty while the
  // title is cut.
  for (std::string PushPayload::*campo : {&PushPayload::body, &PushPayload::title}) {
    if (std::string inteiro = curto.Json(); inteiro.size() <= maximo) return inteiro;
    // Kept aside because each attempt in `com` overwrites the field.
    const std::string original = curto.*campo;
    auto com = [&](size_t k) {
      curto.*campo = k == 0 ? std::string() : absl::StrCat(ToAbsl(Prefixo(original, k)), "\u2026");
      return curto.Json();
    };
    // The most characters that fit (the JSON grows with each one).
    size_t cabe = 0, nao_cabe = CodePoints(original);
    // Even the empty field is too long, so it stays empty and the loop moves on to the title.
    if (com(0).size() > maximo) continue;
    // Binary search in which `cabe` fits and `nao_cabe` does not. With 10 characters of which 6
    // fit, it tries 5, 7 and 6, then stops with 6 and 7.
    while (nao_cabe - cabe > 1) {
      const size_t meio = cabe + (nao_cabe - cabe) / 2;
      (com(meio).size() <= maximo ? cabe : nao_cabe) = meio;
    }
    // Built again, since the last attempt may have left another length in the field.
    return com(cabe);
  }
  return std::nullopt;
}

std::string PushTopic(std::string_view tag) {
  if (tag.empty()) return "";
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(tag.data()), tag.size(), d);
  // The 32-byte digest gives 43 characters, cut to 32, the longest topic Web Push accepts.
  return crypt::Base64UrlEncode(std::string_view(reinterpret_cast<char*>(d), sizeof d))
      .substr(0, 32);
}

bool WebPushEndpointAllowed(std::string_view endpoint, const ServicosDePush& servicos) {
  if (!endpoint.starts_with("https://")) return false;
  std::string_view autoridade = Autoridade(endpoint.substr(8));
  // What stands before the last "@" is user information, not the host.
  if (const size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
    autoridade.remove_prefix(arroba + 1);
  }
  std::string_view host = autoridade;
  // An IPv6 address has colons of its own, so the brackets must be handled before a colon is read
  // as the start of the port.
  if (host.starts_with("[")) {
    const size_t fim = host.find(']');
    if (fim == std::string_view::npos) return false;
    host = host.substr(1, fim - 1);
  } else if (const size_t dois = host.find(':'); dois != std::string_view::npos) {
    host = host.substr(0, dois);
  }
  if (host.empty()) return false;
  const std::string h = Minusculas(host);
  for (const auto& permitido : servicos.hosts) {
    if (h == Minusculas(permitido)) return true;
  }
  // An empty suffix would match any host, so it is tested first. The default begins with a dot and
  // so matches names below that domain, not the domain itself.
  return !servicos.sufixo.empty() && h.ends_with(Minusculas(servicos.sufixo));
}

// Keeps the port and the letter case, unlike the comparison above, and drops user information.
// Text without "://" gives "".
std::string OrigemDoEndpoint(std::string_view endpoint) {
  const size_t esquema = endpoint.find("://");
  if (esquema == std::string_view::npos) return "";
  std::string_view autoridade = Autoridade(endpoint.substr(esquema + 3));
  if (const size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
    autoridade.remove_prefix(arroba + 1);
  }
  return absl::StrCat(ToAbsl(endpoint.substr(0, esquema + 3)), ToAbsl(autoridade));
}

}  // namespace dv::notification
