// The realtime notices a test's services publish: hand them Feeds() and read
// what reached its hook.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "realtime/realtime.h"

namespace dv::posto::testing {

class AvisosPublicados {
 public:
  using Aviso = std::pair<std::string, nlohmann::json>;  // channel, event

  std::shared_ptr<realtime::Feeds> Feeds() const { return feeds_; }
  std::vector<Aviso> Todos() const {
    std::lock_guard l(estado_->mu);
    return estado_->avisos;
  }

 private:
  // The hook holds it: a service may outlive this object in a fixture.
  struct Estado {
    std::mutex mu;
    std::vector<Aviso> avisos;
  };
  std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
  std::shared_ptr<realtime::Feeds> feeds_ = std::make_shared<realtime::Feeds>(
      [estado = estado_](std::string_view canal, std::string_view dados) {
        std::lock_guard l(estado->mu);
        estado->avisos.emplace_back(std::string(canal), nlohmann::json::parse(dados));
      });
};

}  // namespace dv::posto::testing
