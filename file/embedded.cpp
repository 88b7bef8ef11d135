/*
 * Answers path lookups over a flat list of embedded files by scanning it; folders exist only as
 * prefixes of file paths, so an empty folder cannot appear.
 */
#include "file/embedded.h"

#include <algorithm>

namespace dv::file {

const EmbeddedFile* EmbeddedFS::Find(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

bool EmbeddedFS::IsDir(std::string_view path) const {
  if (path.empty() || path == ".") return true;
  for (const auto& f : files_) {
    // The slash check keeps "assets/im" from matching "assets/img/bin.dat".
    if (f.path.size() > path.size() && f.path.substr(0, path.size()) == path &&
        f.path[path.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> EmbeddedFS::ReadDir(std::string_view dir) const {
  std::vector<std::string> names;
  std::string prefix = (dir.empty() || dir == ".") ? "" : std::string(dir) + "/";
  for (const auto& f : files_) {
    if (f.path.size() <= prefix.size() || f.path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = f.path.substr(prefix.size());
    // Without a slash, find gives npos and the whole name is kept; below "assets", "img/bin.dat"
    // gives "img".
    names.emplace_back(rest.substr(0, rest.find('/')));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace dv::file
