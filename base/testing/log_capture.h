// What the process logs, caught in a file of its own for the life of the
// object, so a test can read the lines its code wrote.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/log.h"

namespace dv::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string_view nome = "log")
      : path_((std::filesystem::temp_directory_path() /
               ("dv_" + std::string(nome) + "_" + std::to_string(::getpid()) + ".log"))
                  .string()) {
    std::filesystem::remove(path_);
    log::SetFile(path_);
  }
  ~LogCapture() {
    log::SetFile("");
    std::filesystem::remove(path_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string Text() const {
    log::Flush();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // How many times the text appears in what was logged.
  size_t Count(std::string_view texto) const {
    const std::string t = Text();
    size_t n = 0;
    for (size_t at = t.find(texto); at != std::string::npos; at = t.find(texto, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
};

}  // namespace dv::testing
