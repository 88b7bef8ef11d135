#include "apps/message/rastreamento.h"

#include <array>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "date/date.h"
#include "google/protobuf/util/time_util.h"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;

constexpr std::array<std::string_view, 10> kMarcasDeHtml = {
    "<html", "<body", "<div", "<p>", "<br", "<h1", "<h2", "<h3", "<span", "<a href"};

constexpr char kEstiloDoPixel[] = "display:none;width:1px;height:1px;border:0;overflow:hidden";

std::string SemBarraFinal(std::string_view base) {
  absl::string_view b(base.data(), base.size());
  while (absl::ConsumeSuffix(&b, "/")) {
  }
  return std::string(b);
}

bool PulaClique(std::string_view valor) {
  if (!IsPublicHTTPURL(valor)) return true;
  const std::string baixo = absl::AsciiStrToLower(absl::string_view(valor.data(), valor.size()));
  return absl::StrContains(baixo, kCaminhoDeClique) ||
         absl::StrContains(baixo, kCaminhoDeAbertura) || absl::StrContains(baixo, "unsubscribe");
}

std::string Minusculo(std::string_view s) {
  return absl::AsciiStrToLower(absl::string_view(s.data(), s.size()));
}

}  // namespace

bool IsHTML(std::string_view body) {
  for (auto m : kMarcasDeHtml) {
    if (body.find(m) != std::string_view::npos) return true;
  }
  return false;
}

bool IsPublicHTTPURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string esquema = Minusculo(url.substr(0, sep));
  if (esquema != "http" && esquema != "https") return false;
  std::string_view resto = url.substr(sep + 3);
  std::string_view autoridade = resto.substr(0, resto.find_first_of("/?#"));
  if (const size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
    autoridade = autoridade.substr(arroba + 1);
  }
  if (!autoridade.empty() && autoridade.front() == '[') {
    return autoridade.find(']') != std::string_view::npos && autoridade.find(']') > 1;
  }
  return !autoridade.substr(0, autoridade.find(':')).empty();
}

std::string TrackingSignature(std::string_view key, std::string_view message_id,
                              std::string_view value) {
  const std::string mac =
      crypt::HmacSha256(key, absl::StrCat("message/track|", ToAbsl(message_id), "|", ToAbsl(value)));
  return absl::BytesToHexString(absl::string_view(mac).substr(0, 16));
}

std::string Rastreio::OpenURL(std::string_view message_id, std::string_view image) const {
  std::string url = absl::StrCat(SemBarraFinal(base), kCaminhoDeAbertura,
                                 requests::PathEscape(message_id));
  if (!image.empty()) {
    absl::StrAppend(&url, "?src=", requests::QueryEscape(image),
                    "&sig=", TrackingSignature(chave, message_id, image));
  }
  return url;
}

std::string Rastreio::ClickURL(std::string_view message_id, std::string_view target) const {
  return absl::StrCat(SemBarraFinal(base), kCaminhoDeClique, requests::PathEscape(message_id),
                      "?url=", requests::QueryEscape(target),
                      "&sig=", TrackingSignature(chave, message_id, target));
}

std::string Rastreio::Inject(std::string_view html, std::string_view message_id) const {
  if (html.empty() || message_id.empty() || base.empty()) return std::string(html);
  return InjectOpenTracking(RewriteLinks(html, message_id), message_id);
}

std::string Rastreio::RewriteLinks(std::string_view html, std::string_view message_id) const {
  std::string out(html);
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t achado = Minusculo(std::string_view(out).substr(pos)).find("href=\"");
    if (achado == std::string::npos) break;
    const size_t inicio = pos + achado + 6;
    const size_t fim = out.find('"', inicio);
    if (fim == std::string::npos) break;
    const std::string valor = out.substr(inicio, fim - inicio);
    if (PulaClique(valor)) {
      pos = fim + 1;
      continue;
    }
    const std::string novo = ClickURL(message_id, str::UnescapeHTML(valor));
    out.replace(inicio, fim - inicio, novo);
    pos = inicio + novo.size() + 1;
  }
  return out;
}

std::string Rastreio::InjectOpenTracking(std::string_view html,
                                         std::string_view message_id) const {
  if (html.find(kCaminhoDeAbertura) != std::string_view::npos) return std::string(html);
  const std::string baixo = Minusculo(html);
  size_t pos = 0;
  while (true) {
    const size_t img = baixo.find("<img", pos);
    if (img == std::string::npos) break;
    const size_t fecha = baixo.find('>', img);
    if (fecha == std::string::npos) break;
    const size_t src = baixo.substr(img, fecha - img).find("src=\"");
    if (src == std::string::npos) {
      pos = fecha + 1;
      continue;
    }
    const size_t inicio = img + src + 5;
    const size_t fim = baixo.find('"', inicio);
    if (fim == std::string::npos) break;
    const std::string valor(html.substr(inicio, fim - inicio));
    if (!IsPublicHTTPURL(valor)) {
      pos = fim + 1;
      continue;
    }
    std::string out(html);
    out.replace(inicio, fim - inicio, OpenURL(message_id, valor));
    return out;
  }
  return InjectHiddenOpenPixel(html, OpenURL(message_id, ""));
}

std::string InjectHiddenOpenPixel(std::string_view html, std::string_view pixel_url) {
  const std::string tag = absl::StrCat("<img src=\"", ToAbsl(pixel_url),
                                       "\" width=\"1\" height=\"1\" border=\"0\" alt=\"\" style=\"",
                                       kEstiloDoPixel, "\"/>");
  std::string out(html);
  const size_t corpo = Minusculo(html).rfind("</body>");
  if (corpo == std::string::npos) return out + tag;
  out.insert(corpo, tag);
  return out;
}

std::string NormalizeExternalMessageID(std::string_view id) {
  std::string s = str::TrimSpace(id);
  absl::string_view v(s);
  absl::ConsumePrefix(&v, "<");
  absl::ConsumeSuffix(&v, ">");
  return absl::AsciiStrToLower(v);
}

msg::Status StatusForTrackingEvent(msg::TrackingEventType t) {
  switch (t) {
    case msg::TRACKING_EVENT_TYPE_SENT:
      return msg::STATUS_SENT;
    case msg::TRACKING_EVENT_TYPE_DELIVERED:
      return msg::STATUS_DELIVERED;
    case msg::TRACKING_EVENT_TYPE_OPENED:
    case msg::TRACKING_EVENT_TYPE_READ:
      return msg::STATUS_READ;
    case msg::TRACKING_EVENT_TYPE_CLICKED:
      return msg::STATUS_CLICKED;
    case msg::TRACKING_EVENT_TYPE_BOUNCED:
    case msg::TRACKING_EVENT_TYPE_COMPLAINED:
    case msg::TRACKING_EVENT_TYPE_FAILED:
      return msg::STATUS_FAILED;
    default:
      return msg::STATUS_UNSPECIFIED;
  }
}

int TrackingStatusRank(msg::Status s) {
  switch (s) {
    case msg::STATUS_SENT:
      return 1;
    case msg::STATUS_DELIVERED:
      return 2;
    case msg::STATUS_READ:
      return 3;
    case msg::STATUS_CLICKED:
      return 4;
    case msg::STATUS_FAILED:
      return 5;
    default:
      return 0;
  }
}

msg::TrackingEvent NewTrackingEvent(msg::TrackingEventType type, std::string_view source,
                                    absl::Time t) {
  msg::TrackingEvent e;
  e.set_type(type);
  e.set_source(std::string(source));
  if (t == absl::InfinitePast()) t = absl::Now();
  *e.mutable_occurred_at() = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
      absl::ToUnixNanos(t));
  return e;
}

bool HasTrackingEvent(const msg::Message& m, const msg::TrackingEvent& e) {
  for (const auto& g : m.tracking_events()) {
    if (g.type() != e.type()) continue;
    if (!e.external_event_id().empty() && g.external_event_id() == e.external_event_id()) {
      return true;
    }
    if (e.type() != msg::TRACKING_EVENT_TYPE_OPENED &&
        e.type() != msg::TRACKING_EVENT_TYPE_CLICKED) {
      return true;
    }
  }
  return false;
}

bool ApplyTrackingEvent(msg::Message* m, msg::TrackingEvent e) {
  if (m == nullptr || e.type() == msg::TRACKING_EVENT_TYPE_UNSPECIFIED) return false;
  if (!e.has_occurred_at() || !date::IsValidTimestamp(&e.occurred_at())) {
    *e.mutable_occurred_at() = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
        absl::ToUnixNanos(absl::Now()));
  }
  if (HasTrackingEvent(*m, e)) return false;
  const msg::Status novo = StatusForTrackingEvent(e.type());
  *m->add_tracking_events() = std::move(e);
  if (TrackingStatusRank(novo) > TrackingStatusRank(m->status())) m->set_status(novo);
  return true;
}

}  // namespace dv::message
