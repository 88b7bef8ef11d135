/*
 * Backs the request and response types with plain in-memory work on strings. A request's raw
 * target is split once into path and query, and query parameters are decoded again from the raw
 * query at each lookup, so nothing is cached and a changed query shows at once. Headers stay in
 * ordered lists of pairs searched linearly without regard to case, which keeps repeated headers
 * and their order. The recorder treats a nonzero status as the sign that the header has been
 * written.
 */
#include "api/http.h"

#include <cctype>

namespace dv::api {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined
    // behaviour.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

absl::Status HttpRequest::ReadBody() {
  if (!body_reader) return absl::OkStatus();
  // The reader is taken out before it runs, so a later call finds none and returns OK without
  // reading again.
  auto reader = std::move(body_reader);
  body_reader = nullptr;
  return reader(&body);
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return "";
}

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> HttpRequest::QueryParams() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    // Splitting comes before decoding, so an encoded %26 or %3D stays inside its key or value.
    // "a=1&&b" gives ("a","1") and ("b",""): the empty part is skipped and a missing "=" means an
    // empty value.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key = PercentDecode(part.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? "" : PercentDecode(part.substr(eq + 1), true);
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string HttpRequest::QueryValue(std::string_view key) const {
  for (auto& [k, v] : QueryParams()) {
    if (k == key) return v;
  }
  return "";
}

void HttpRequest::SetTarget(std::string t) {
  target = std::move(t);
  // Only the first "?" separates: "/p?a=b?c" gives path "/p" and query "a=b?c".
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? "" : target.substr(q + 1);
}

void RecordingResponseWriter::SetHeader(std::string_view name, std::string value) {
  DelHeader(name);
  headers_.emplace_back(std::string(name), std::move(value));
}

void RecordingResponseWriter::AddHeader(std::string_view name, std::string value) {
  headers_.emplace_back(std::string(name), std::move(value));
}

std::string RecordingResponseWriter::GetHeader(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return "";
}

void RecordingResponseWriter::DelHeader(std::string_view name) {
  std::erase_if(headers_, [&](const auto& kv) { return EqualsIgnoreCase(kv.first, name); });
}

void RecordingResponseWriter::WriteHeader(int status) {
  // The first status wins; later calls change nothing.
  if (status_ == 0) status_ = status;
}

void RecordingResponseWriter::Write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  body_.append(data);
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escape is decoded only when two hex digits follow: "%41" gives 4 * 16 + 1 = 65, "A".
    // Otherwise the "%" is copied as it is, so "%4G" comes out unchanged.
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (c == '+' && plus_as_space) {
      out.push_back(' ');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
    // two-byte minimum 0x80; ED A0 80 decodes to 0xD800, a surrogate. C3 A9 gives (3 << 6) | 0x29
    // = 0xE9 and passes.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace dv::api
