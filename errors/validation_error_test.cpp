/*
 * Pins the exact JSON text of errors and the escapes of JsonQuote, with accented letters left as
 * they are.
 */
#include "errors/validation_error.h"

#include <gtest/gtest.h>

namespace dv::errors {
namespace {

TEST(ValidationError, JsonText) {
  ValidationError e{"SEM_ID", "Id não passado para envio da movimentação de caixa"};
  EXPECT_EQ(e.ToJson(),
            R"({"code":"SEM_ID","message":"Id não passado para envio da movimentação de caixa"})");
  EXPECT_EQ(e.Error(), e.ToJson());
  EXPECT_EQ((ValidationError{"X", "a<b"}).ToJson(), R"({"code":"X","message":"a\u003cb"})");
}

TEST(JsonQuote, Escapes) {
  EXPECT_EQ(JsonQuote("a&b>c\"d\\e\nf\x01"), R"("a\u0026b\u003ec\"d\\e\nf\u0001")");
  EXPECT_EQ(JsonQuote("x\xff"), R"("x\ufffd")");
  // The input literal is the character itself in UTF-8, while the raw literal is the six-character
  // escape inside quotes.
  EXPECT_EQ(JsonQuote("\u2028"), R"("\u2028")");
  EXPECT_EQ(JsonQuote("ção"), "\"ção\"");
}

}  // namespace
}  // namespace dv::errors
