// The realtime notices a test's services publish: the process's publish hook
// while the object lives.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "realtime/realtime.h"

namespace dv::posto::testing {

class AvisosPublicados {
 public:
  using Aviso = std::pair<std::string, nlohmann::json>;  // channel, event
  AvisosPublicados() {
    realtime::SetPublishHook([this](std::string_view canal, std::string_view dados) {
      std::lock_guard l(mu_);
      avisos_.emplace_back(std::string(canal), nlohmann::json::parse(dados));
    });
  }
  ~AvisosPublicados() { realtime::SetPublishHook(nullptr); }
  AvisosPublicados(const AvisosPublicados&) = delete;
  AvisosPublicados& operator=(const AvisosPublicados&) = delete;

  std::vector<Aviso> Todos() const {
    std::lock_guard l(mu_);
    return avisos_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Aviso> avisos_;
};

}  // namespace dv::posto::testing
