// Reading the services' JSON answers the way their records are read:
// member names matched without regard to case, a missing or mistyped member
// left at its zero value.
#pragma once

#include <string>
#include <string_view>

#include "absl/strings/match.h"
#include "base/strings.h"
#include "nlohmann/json.hpp"

namespace dv::waprov::json_leitura {

inline const nlohmann::json* Membro(const nlohmann::json& j, std::string_view chave) {
  if (!j.is_object()) return nullptr;
  if (auto it = j.find(std::string(chave)); it != j.end()) return &*it;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (absl::EqualsIgnoreCase(it.key(), ToAbsl(chave))) return &*it;
  }
  return nullptr;
}

inline std::string Texto(const nlohmann::json& j, std::string_view chave) {
  const nlohmann::json* v = Membro(j, chave);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

inline const nlohmann::json& Lista(const nlohmann::json& j, std::string_view chave) {
  static const nlohmann::json kVazia = nlohmann::json::array();
  const nlohmann::json* v = Membro(j, chave);
  return v != nullptr && v->is_array() ? *v : kVazia;
}

inline const nlohmann::json& Objeto(const nlohmann::json& j, std::string_view chave) {
  static const nlohmann::json kVazio = nlohmann::json::object();
  const nlohmann::json* v = Membro(j, chave);
  return v != nullptr && v->is_object() ? *v : kVazio;
}

}  // namespace dv::waprov::json_leitura
