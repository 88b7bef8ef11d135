#pragma once

#include <string>
#include <utility>

namespace dv::models {

// The secret that marks the process's own internal and sync calls, made at
// start-up and handed to whoever marks or recognises them. An empty one marks
// calls that nothing recognises as internal.
class TokenInterno {
 public:
  TokenInterno() = default;
  explicit TokenInterno(std::string segredo) : segredo_(std::move(segredo)) {}
  const std::string& Segredo() const { return segredo_; }
  bool Vazio() const { return segredo_.empty(); }

 private:
  std::string segredo_;
};

}  // namespace dv::models
