#include "base/errors.h"

#include "gtest/gtest.h"

namespace dv {
namespace {

constexpr Sentinel kRecusado("terminal-recusado", "terminal recusado na nuvem");
constexpr Sentinel kOutro("outro", "outro erro");

TEST(ErrorsTest, WrapKeepsCodeAndPrefixesTheStep) {
  absl::Status inner = absl::InvalidArgumentError("Informe usuário e senha");
  absl::Status outer = Wrap(Wrap(inner, "erro no login"), "erro ao preparar o login local");
  EXPECT_EQ(outer.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(outer.message(),
            "erro ao preparar o login local: erro no login: Informe usuário e senha");
  EXPECT_TRUE(Wrap(absl::OkStatus(), "x").ok());
  EXPECT_EQ(Wrapf(inner, "passo %d", 2).message(), "passo 2: Informe usuário e senha");
}

TEST(ErrorsTest, SentinelsAreRecognisedThroughWrapping) {
  absl::Status err = Wrapf(kRecusado.Err(), "registro em %s", "https://nuvem");
  EXPECT_TRUE(Is(err, kRecusado));
  EXPECT_FALSE(Is(err, kOutro));
  EXPECT_FALSE(Is(absl::OkStatus(), kRecusado));
  EXPECT_FALSE(Is(Error("terminal recusado na nuvem"), kRecusado));  // same text is not enough
  EXPECT_EQ(kRecusado.Err("403").message(), "terminal recusado na nuvem: 403");
}

TEST(ErrorsTest, PlainErrorsAreUnknownAndMarked) {
  absl::Status plain = Errorf("falhou %s", "x");
  EXPECT_EQ(plain.code(), absl::StatusCode::kUnknown);
  EXPECT_TRUE(IsPlain(plain));
  EXPECT_TRUE(IsPlain(Wrap(plain, "passo")));
  EXPECT_FALSE(IsPlain(absl::UnknownError("x")));
}

TEST(ErrorsTest, RpcErrorTextUsesTheGoCodeNames) {
  EXPECT_EQ(RpcErrorText(absl::InvalidArgumentError("a")),
            "rpc error: code = InvalidArgument desc = a");
  EXPECT_EQ(RpcErrorText(absl::UnauthenticatedError("b")),
            "rpc error: code = Unauthenticated desc = b");
  EXPECT_EQ(RpcErrorText(absl::CancelledError("c")), "rpc error: code = Canceled desc = c");
}

}  // namespace
}  // namespace dv
