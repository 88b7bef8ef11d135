// Card data never reaches the log: a stored document that fails to decode is
// logged with every member of its card objects ("card", "cardDetails",
// "cardData", at any depth) masked.
#pragma once

#include <string>
#include <string_view>

namespace dv::dao::sqlitejson {

// The JSON text with the members of every card object replaced by "***";
// a text that is not JSON becomes "<N bytes>" (it may be card data itself).
std::string MascaraCartao(std::string_view json);

}  // namespace dv::dao::sqlitejson
