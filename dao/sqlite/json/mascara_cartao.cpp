#include "dao/sqlite/json/mascara_cartao.h"

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"

namespace dv::dao::sqlitejson {
namespace {

// The card objects of sales payments and of checkout transactions.
bool EhCartao(std::string_view key) {
  return key == "card" || key == "cardDetails" || key == "card_details" || key == "cardData" ||
         key == "card_data";
}

void MascaraCartoes(nlohmann::ordered_json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (EhCartao(it.key()) && it.value().is_object()) {
        for (auto& [k, v] : it.value().items()) v = "***";
      } else {
        MascaraCartoes(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) MascaraCartoes(e);
  }
}

}  // namespace

std::string MascaraCartao(std::string_view json) {
  auto j = nlohmann::ordered_json::parse(json, nullptr, false);
  if (j.is_discarded()) return absl::StrCat("<", json.size(), " bytes>");
  MascaraCartoes(j);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dv::dao::sqlitejson
