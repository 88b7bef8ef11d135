#include "api/serve_content.h"

#include <map>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace dv::api {

std::string ContentTypeByExtension(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"}};
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext = AsciiLower(name.substr(dot));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string HttpDate(absl::Time t) {
  return absl::FormatTime("%a, %d %b %Y %H:%M:%S GMT", t, absl::UTCTimeZone());
}

namespace {
bool ParseHttpDate(const std::string& s, absl::Time* t) {
  std::string err;
  return absl::ParseTime("%a, %d %b %Y %H:%M:%S GMT", s, absl::UTCTimeZone(), t, &err);
}
}  // namespace

void ServeContent(ResponseWriter& w, const HttpRequest& r, std::string_view name,
                  absl::Time modified, std::string_view content) {
  if (w.GetHeader("Content-Type").empty())
    w.SetHeader("Content-Type", ContentTypeByExtension(name));
  bool has_time = modified != absl::InfinitePast() && modified != absl::UnixEpoch();
  if (has_time) {
    absl::Time secs = absl::FromUnixSeconds(absl::ToUnixSeconds(modified));
    w.SetHeader("Last-Modified", HttpDate(secs));
    std::string ims = r.Header("If-Modified-Since");
    absl::Time since;
    if ((r.method == "GET" || r.method == "HEAD") && !ims.empty() && ParseHttpDate(ims, &since) &&
        secs <= since) {
      w.DelHeader("Content-Type");
      w.WriteHeader(304);
      return;
    }
  }
  w.SetHeader("Accept-Ranges", "bytes");
  std::string range = r.Header("Range");
  size_t size = content.size();
  if (!range.empty() && range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
    std::string byte_range = range.substr(6);
    size_t dash = byte_range.find('-');
    uint64_t start = 0, end = size ? size - 1 : 0;
    bool ok = dash != std::string::npos;
    if (ok) {
      std::string a = byte_range.substr(0, dash), b = byte_range.substr(dash + 1);
      if (a.empty()) {
        uint64_t suffix;
        ok = absl::SimpleAtoi(b, &suffix) && suffix > 0;
        if (ok) start = suffix >= size ? 0 : size - suffix;
      } else {
        ok = absl::SimpleAtoi(a, &start) && (b.empty() || absl::SimpleAtoi(b, &end));
        if (ok && end >= size) end = size ? size - 1 : 0;
      }
    }
    if (ok && (start >= size || start > end)) {
      w.SetHeader("Content-Range", absl::StrCat("bytes */", size));
      w.WriteHeader(416);
      return;
    }
    if (ok) {
      w.SetHeader("Content-Range", absl::StrCat("bytes ", start, "-", end, "/", size));
      w.WriteHeader(206);
      w.Write(content.substr(start, end - start + 1));
      return;
    }
  }
  w.WriteHeader(200);
  w.Write(content);
}

}  // namespace dv::api
