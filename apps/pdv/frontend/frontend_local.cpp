/*
 * Serves the till's web page from a folder on disk. Serve decodes the request path, normalises it
 * with CleanPath, and lets Resolve decide which file or folder inside the root it names. Outside
 * "/api/", whatever is not a file gets the root index page, so the page's own routes survive a
 * reload; under "/api/" a missing name stays a 404. Files are read again on each request, so a
 * replaced one is served without a restart.
 */
#include "apps/pdv/frontend/frontend_local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "api/serve_content.h"
#include "base/log.h"

namespace dv::pdv {

namespace fs = std::filesystem;

std::string PastaDoFrontend() {
  // An empty variable counts as unset. Otherwise the folder sits beside the executable, and only
  // if that cannot be found is it taken relative to the working directory.
  const char* env = std::getenv("PDV_FRONTEND_DIR");
  if (env && *env) return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "frontend";
  return (exe.parent_path() / "frontend").string();
}

// Resolves the path as text, without touching the disk. For example "/a/./b//../c/" keeps a, drops
// ".", adds b, skips the empty segment, removes b at "..", adds c and gives "/a/c/". A ".." with
// nothing before it is dropped, so the result never climbs above "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The "<=" allows one last, empty segment after a trailing slash; the missing next slash then
  // ends the loop.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string_view seg =
        path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (auto p : parts) {
    out.push_back('/');
    out.append(p);
  }
  if (out.empty()) out = "/";
  // A trailing slash of the request is kept (directories).
  if (out != "/" && !path.empty() && path.back() == '/') out.push_back('/');
  return out;
}

namespace {

bool ReadFile(const fs::path& p, std::string* out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

absl::Time ModTime(const fs::path& p) {
  struct stat st {};
  // A file that cannot be examined gets the infinite past instead of an error.
  if (::stat(p.c_str(), &st) != 0) return absl::InfinitePast();
  return absl::FromUnixSeconds(st.st_mtim.tv_sec) + absl::Nanoseconds(st.st_mtim.tv_nsec);
}

void NotFound(api::ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

// The file inside root that the cleaned path names, following symlinks only
// while they stay inside root.
enum class Kind { kMissing, kFile, kDir };
Kind Resolve(const fs::path& root, const std::string& clean, fs::path* out) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return Kind::kMissing;
  // relative_path removes the leading slash; joining an absolute path would discard root
  // altogether.
  fs::path target = fs::weakly_canonical(root / fs::path(clean).relative_path(), ec);
  if (ec) return Kind::kMissing;
  fs::path real = fs::canonical(target, ec);
  if (ec) return Kind::kMissing;
  auto rel = real.lexically_relative(real_root);
  // Both sides are real paths by now, so a link leading outside shows itself as a relative path
  // starting with "..". The root itself gives "." and is accepted.
  if (rel.empty() || *rel.begin() == "..") return Kind::kMissing;
  *out = real;
  if (fs::is_directory(real, ec)) return Kind::kDir;
  if (fs::is_regular_file(real, ec)) return Kind::kFile;
  return Kind::kMissing;
}

void ServeFile(api::ResponseWriter& w, const api::HttpRequest& r, const fs::path& file) {
  std::string content;
  if (!ReadFile(file, &content)) return NotFound(w);
  api::ServeContent(w, r, file.filename().string(), ModTime(file), content);
}

}  // namespace

void FrontendLocal::Serve(api::ResponseWriter& w, api::HttpRequest& r) const {
  // Decoding comes before cleaning, so an encoded ".." is collapsed like a plain one.
  std::string decoded = api::PercentDecode(r.path);
  if (decoded.find('\0') != std::string::npos) return NotFound(w);
  std::string clean = CleanPath(decoded);
  // "/api" without a further slash does not match and receives the index page.
  bool under_api = clean.rfind("/api/", 0) == 0;
  fs::path found;
  Kind kind = Resolve(pasta_, clean, &found);
  if ((kind == Kind::kMissing || kind == Kind::kDir) && !under_api) {
    fs::path index;
    if (Resolve(pasta_, "/index.html", &index) != Kind::kFile) return NotFound(w);
    return ServeFile(w, r, index);
  }
  // The file server: "/index.html" itself redirects to the folder.
  if (clean.size() >= 11 && clean.compare(clean.size() - 11, 11, "/index.html") == 0) {
    // The target is relative: "/x/index.html" leads to "/x/". This does not loop, because a folder
    // request is answered with the page directly.
    w.SetHeader("Location", "./");
    w.WriteHeader(301);
    return;
  }
  if (kind == Kind::kFile) return ServeFile(w, r, found);
  // Only folders under "/api/" get this far; the others were answered with the root page above.
  if (kind == Kind::kDir) {
    fs::path index;
    if (Resolve(pasta_, (fs::path(clean) / "index.html").string(), &index) == Kind::kFile) {
      return ServeFile(w, r, index);
    }
  }
  NotFound(w);
}

app::App FrontendLocal::GetApp() {
  app::App a;
  a.Name = "Tela do PDV";
  // The handler keeps a pointer to this object, which must therefore live as long as the mux can
  // call it.
  a.Grpc.Server = [this](api::MethodTable&, api::Mux& mux) {
    return mux.Handle("GET", "/**",
                      [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
                        Serve(w, r);
                      });
  };
  return a;
}

}  // namespace dv::pdv
