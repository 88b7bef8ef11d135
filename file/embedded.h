// A folder built into the program: every file of it as bytes, under its path
// relative to the folder's parent ("templates/nfe/Nfe.xml"), in lexical
// order. The CMake function dv_embed_folder (cmake/DvEmbed.cmake) generates
// the accessor that returns one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dv::file {

struct EmbeddedFile {
  std::string_view path;  // relative, "/"-separated, no leading "/"
  std::string_view data;  // binary-safe
};

class EmbeddedFS {
 public:
  constexpr EmbeddedFS() = default;
  constexpr explicit EmbeddedFS(std::span<const EmbeddedFile> files) : files_(files) {}

  std::span<const EmbeddedFile> files() const { return files_; }
  // The file at exactly this path, or nullptr.
  const EmbeddedFile* Find(std::string_view path) const;
  // Whether some file lies below this folder path.
  bool IsDir(std::string_view path) const;
  // Entries of a folder ("" is the root): names of files and subfolders
  // directly in it, sorted, each once.
  std::vector<std::string> ReadDir(std::string_view dir) const;

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace dv::file
