#include "dao/sqlite/json/mascara_cartao.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dv::dao::sqlitejson {
namespace {

TEST(MascaraCartao, CardMembersNeverReachTheLog) {
  struct Caso {
    const char* entrada;
    const char* quer;
  };
  for (
      const Caso& c : std::vector<Caso>{
          {R"({"nome":"CARTAO","card":{"cardNumber":"4111111111111111","cardCvv":"123","cardName":"X"}})",
           R"({"nome":"CARTAO","card":{"cardNumber":"***","cardCvv":"***","cardName":"***"}})"},
          {R"([{"x":{"card":{"cardToken":"tok"}}}])", R"([{"x":{"card":{"cardToken":"***"}}}])"},
          {R"({"card":"texto","nome":1})", R"({"card":"texto","nome":1})"},
      }) {
    EXPECT_EQ(nlohmann::json::parse(MascaraCartao(c.entrada)), nlohmann::json::parse(c.quer))
        << c.entrada;
  }
  EXPECT_EQ(MascaraCartao(R"({"card":{"cardNumber":"4111111111111111")"), "<40 bytes>");
}

}  // namespace
}  // namespace dv::dao::sqlitejson
