/*
 * Checks the status builders and their readers against each other: what a builder stores in a
 * status must come back through ErrorDetails, ErrorMessage and the code. A table covers the
 * ordinary builders, and separate cases cover metadata and the line between status errors and
 * plain ones made by Error.
 */
#include "grpc/status_errors.h"

#include "base/errors.h"
#include "gtest/gtest.h"

namespace dv::grpcutil {
namespace {

// Reduces details to their reason texts, so they can be compared in order with a plain list of
// strings.
std::vector<std::string> ReasonsOf(const absl::Status& st) {
  std::vector<std::string> out;
  for (const auto& d : ErrorDetails(st)) out.push_back(d.reason());
  return out;
}

// Details show up in the message for invalid-argument and unauthorized errors but not for the
// others, so each row states message and reasons separately.
TEST(StatusErrorsTest, BuildersJoinOrKeepTheMessageAndAddOneDetailPerText) {
  struct Case {
    absl::Status got;
    absl::StatusCode code;
    std::string message;
    std::vector<std::string> reasons;
  } cases[] = {
      {ErrorInvalidArgument("M", {"A", "B"}),
       absl::StatusCode::kInvalidArgument,
       "M: A| B",
       {"A", "B"}},
      {ErrorInvalidArgument("", {"X", "Y"}),
       absl::StatusCode::kInvalidArgument,
       "X| Y",
       {"X", "Y"}},
      {ErrorInvalidArgument("só a mensagem"),
       absl::StatusCode::kInvalidArgument,
       "só a mensagem",
       {}},
      {ErrorUnauthorized("M", {"A"}), absl::StatusCode::kUnauthenticated, "M: A", {"A"}},
      {ErrorFailedPrecondition("M", {"A", "B"}),
       absl::StatusCode::kFailedPrecondition,
       "M",
       {"A", "B"}},
      {ErrorNotFound("não achei", {"id"}), absl::StatusCode::kNotFound, "não achei", {"id"}},
      {ErrorInternal("falhou"), absl::StatusCode::kInternal, "falhou", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.code(), c.code);
    EXPECT_EQ(c.got.message(), c.message);
    EXPECT_EQ(ReasonsOf(c.got), c.reasons) << c.message;
    EXPECT_EQ(ErrorMessage(c.got), c.message);
  }
}

TEST(StatusErrorsTest, MetadataDetailCarriesReasonAndMap) {
  // The first argument becomes the status message and the second the reason of its single detail.
  auto st = ErrorFailedPreconditionWithMetadata("LIBERACAO_NECESSARIA", "precisa de aprovação",
                                                {{"type", "desconto"}, {"recordId", "p1"}});
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), "LIBERACAO_NECESSARIA");
  auto details = ErrorDetails(st);
  // ASSERT stops the test here, since indexing details[0] below needs an element.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].reason(), "precisa de aprovação");
  EXPECT_EQ(details[0].domain(), "");
  EXPECT_EQ(details[0].metadata().at("recordId"), "p1");
}

TEST(StatusErrorsTest, ReadersTellStatusErrorsFromPlainOnes) {
  EXPECT_TRUE(ErrorIs(absl::OkStatus(), absl::StatusCode::kOk));
  EXPECT_FALSE(ErrorIs(absl::OkStatus(), absl::StatusCode::kNotFound));
  // A plain error matches not even kUnknown, nor kOk on the next line.
  EXPECT_FALSE(ErrorIs(Error("x"), absl::StatusCode::kUnknown));
  EXPECT_FALSE(ErrorIs(Error("x"), absl::StatusCode::kOk));
  EXPECT_TRUE(ErrorIs(ErrorNotFound("x"), absl::StatusCode::kNotFound));

  EXPECT_TRUE(ErrorIsBusinessRule(ErrorInvalidArgument("x")));
  EXPECT_TRUE(ErrorIsBusinessRule(ErrorFailedPrecondition("x")));
  for (auto st : {ErrorNotFound("x"), ErrorInternal("x"), ErrorUnauthorized("x"), Error("x")}) {
    EXPECT_FALSE(ErrorIsBusinessRule(st)) << st;
  }
  EXPECT_EQ(ErrorMessage(absl::OkStatus()), "");
  EXPECT_EQ(ErrorMessage(Error("texto")), "texto");
  EXPECT_TRUE(ErrorResponse(absl::StatusCode::kOk, Error("x")).ok());
  // Status equality includes payloads, so this also shows that ErrorResponse carries none over
  // from the source.
  EXPECT_EQ(ErrorResponse(absl::StatusCode::kAborted, Error("ocupado")),
            absl::AbortedError("ocupado"));
}

}  // namespace
}  // namespace dv::grpcutil
