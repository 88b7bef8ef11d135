// What the end-to-end tests share: the password of the stand-in cloud's
// operators and the device secret written into each terminal's folder (every
// test has its own cloud and folder), waiting for a condition, reading a file.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace dv::testing {

inline constexpr char kPassword[] = "Senha-Secreta-9f3c";
inline constexpr char kSecret[] = "segredo-do-caixa-1";

// Asks `pred` until it holds or `limit` passes; its last answer.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pred();
}

// The whole file, "" when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace dv::testing
