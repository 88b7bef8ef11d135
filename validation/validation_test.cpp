/*
 * Checks the validation collector through what a caller sees: the answer of a check, the recorded
 * texts, and the status or JSON built from them. Where a whole list is compared, one message too
 * many fails a test just as a missing one does. GetErrors and InvalidArgument empty the collector
 * while Error and Validate leave it as it was, and the tests order their calls by that.
 */
#include "validation/validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "grpc/status_errors.h"

namespace dv::validation {
namespace {

using ::testing::ElementsAre;

Validation New() { return Validation::NewWithContext(dv::Context()); }

TEST(Collector, RequiredAndGetErrorsEmpties) {
  auto v = New();
  EXPECT_TRUE(v.Validated());
  EXPECT_FALSE(v.IsFilled("Nome", "", 3, 60));
  EXPECT_FALSE(v.Validated());
  EXPECT_THAT(v.GetErrors(), ElementsAre("Nome é obrigatório"));
  // The first GetErrors emptied the collector, so this one finds nothing and Validated turns true
  // again without any reset.
  EXPECT_TRUE(v.GetErrors().empty());
  EXPECT_TRUE(v.Validated());
}

TEST(Collector, TwoMissingFieldsFailOnceWithBoth) {
  auto v = New();
  v.IsFilled("Razao Social", "", 3, 120);
  v.IsFilled("Cidade", "", 2, 60);
  absl::Status st = v.InvalidArgument();
  ASSERT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), "Razao Social é obrigatório| Cidade é obrigatório");
  auto details = dv::grpcutil::ErrorDetails(st);
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].reason(), "Razao Social é obrigatório");
  EXPECT_EQ(details[1].reason(), "Cidade é obrigatório");
  EXPECT_TRUE(v.Validated());
  // InvalidArgument has already emptied the collector, so a second call answers OK; a caller has
  // to keep the first status.
  EXPECT_TRUE(v.InvalidArgument().ok());

  v.IsFilled("A", "", 1, 2);
  EXPECT_EQ(v.InvalidArgument("ERROR_VALIDATION").message(), "ERROR_VALIDATION: A é obrigatório");
}

TEST(Collector, LengthMessages) {
  auto v = New();
  EXPECT_FALSE(v.IsByteLength("Razao Social", "AB", 3, 120));
  // An empty text passes the length check despite the minimum of 3: a missing value is reported by
  // IsFilled or IsFilledChars instead.
  EXPECT_TRUE(v.IsByteLength("Razao Social", "", 3, 120));
  EXPECT_FALSE(v.IsByteLength("Nome", "Ação", 1, 5));  // 6 bytes
  EXPECT_TRUE(v.IsCharLength("Nome", "Ação", 1, 5));   // 4 characters
  EXPECT_FALSE(v.IsFilledChars("Apelido", "", 1, 5));
  EXPECT_THAT(v.GetErrors(),
              ElementsAre("Razao Social (AB) precisa ter entre 3 e 120 caracteres, ele possui 2",
                          "Nome (Ação) precisa ter entre 1 e 5 caracteres, ele possui 6",
                          "Apelido é obrigatório"));
  // These two answer true even when they record: "abc" has 3 bytes against a minimum of 6, and
  // only the list shows it. A caller has to look at Validated() here, not at the result.
  EXPECT_TRUE(v.IsByteLtLength("Senha", "abc", 6));
  EXPECT_TRUE(v.IsByteGLtLength("Obs", "abcdef", 3));
  EXPECT_TRUE(v.IsByteGLtLength("Obs", "", 3));
  EXPECT_THAT(v.GetErrors(),
              ElementsAre("Campo Senha precisa ter no mínimo 6 caracteres, valor atual 3",
                          "Campo Obs precisa ter no máximo 3 caracteres, ele possui 6"));
}

TEST(Collector, RangesAndComparisons) {
  auto v = New();
  EXPECT_FALSE(v.InRangeFloat64("Desconto", 150, 0, 100));
  // The limits may come in either order: 50 lies between 100 and 0 just as between 0 and 100.
  EXPECT_TRUE(v.InRangeFloat64("Desconto", 50, 100, 0));
  // No ordered comparison with NaN holds, so it has to come out as a failure, and the text prints
  // it as NaN.
  EXPECT_FALSE(v.InRangeFloat64("Desconto", std::nan(""), 0, 100));
  EXPECT_FALSE(v.InRangeInt("Parcelas", 13, 12, 1));
  EXPECT_FALSE(v.InRangeFloat32("Peso", 2.5f, 0, 1.5f));
  // The limit itself passes, 1 against 1, although the message speaks of greater than.
  EXPECT_TRUE(v.IsGTInt("Quantidade", 1, 1));
  EXPECT_FALSE(v.IsGTInt("Quantidade", 0, 1));
  EXPECT_TRUE(v.IsGTFloat64("Valor", 1, 1));
  EXPECT_FALSE(v.EqualsFloat("Total", 10, 9.5));
  EXPECT_FALSE(v.IsGTFloat64("Valor", std::nan(""), 1));
  auto errs = v.GetErrors();
  ASSERT_EQ(errs.size(), 7u);
  EXPECT_EQ(errs[0], "Desconto precisa ser entre 0.000000 e 100.000000, valor atual 150.000000");
  EXPECT_EQ(errs[1], "Desconto precisa ser entre 0.000000 e 100.000000, valor atual NaN");
  EXPECT_EQ(errs[2], "Parcelas precisa ser entre 12 e 1, valor atual 13");  // limits as given
  EXPECT_EQ(errs[3], "Peso precisa ser entre 0 e 1.5, valor atual 2.5");
  EXPECT_EQ(errs[4], "Campo Quantidade precisa ser maior que \"1\"");
  EXPECT_EQ(errs[5], "Total precisa ser igual a 10, valor atual é 9.5");
  EXPECT_EQ(errs[6].rfind("Campo Valor precisa ser maior que", 0), 0u) << errs[6];
}

TEST(Collector, Options) {
  auto v = New();
  EXPECT_FALSE(v.IsIn("Tipo", "X", {"A", "B"}));
  // A name that already reads as a full sentence comes back alone as the message, without options
  // or received value.
  EXPECT_FALSE(v.IsIn("Tipo precisa ser A ou B", "X", {"A", "B"}));
  EXPECT_TRUE(v.IsIn("Tipo", "A", {"A", "B"}));
  EXPECT_FALSE(v.In("Parcelas", Any(1.0), {Any(1), Any(2)}));  // same value, other type
  EXPECT_TRUE(v.In("Parcelas", Any(2), {Any(1), Any(2)}));
  // Text options are joined by "," and Any options by ", ". The double 1.0 prints as 1, so the
  // last text does not show that the type made the difference.
  EXPECT_THAT(
      v.GetErrors(),
      ElementsAre("Tipo precisa ser uma das seguintes opções : A,B, valor recebido foi 'X'",
                  "Tipo precisa ser A ou B",
                  "Parcelas precisa ser uma das seguintes opções : 1, 2, valor recebido foi '1'"));
}

TEST(Collector, DocumentsAndFormats) {
  auto v = New();
  EXPECT_TRUE(v.IsValidEmailFormat("Email", "a@b"));
  EXPECT_TRUE(v.IsValidEmailFormat("Email", "a b@c"));           // records, still true
  EXPECT_FALSE(v.IsCreditCardNumber("Cartao", "411111111111"));  // wrong length: nothing recorded
  EXPECT_TRUE(v.IsCreditCardNumber("Cartao", "4111111111111111"));
  EXPECT_FALSE(v.IsCreditCardNumber("Cartao", "4111111111111112"));
  EXPECT_FALSE(v.IsStateBR("UF", "sp"));
  EXPECT_TRUE(v.IsStateBR("UF", "SP"));
  EXPECT_TRUE(v.IsCpfCnpjValid("Documento", "529.982.247-25"));
  EXPECT_TRUE(v.IsCpfCnpjValid("Documento", "12.ABC.345/01DE-35"));
  EXPECT_FALSE(v.IsCpfValid("CPF", "123"));
  EXPECT_FALSE(v.IsOnlyNumber("Cep", "60.000-000"));
  EXPECT_FALSE(v.IsUrl("Site", "abc"));
  EXPECT_FALSE(v.IsObjectIdAndFilled("Id", ""));
  // The length of 24 fits an ObjectID but z is no hexadecimal digit, so this fails on content,
  // while the empty text above fails as missing.
  EXPECT_FALSE(v.IsObjectIdAndFilled("Id", "zzzzzzzzzzzzzzzzzzzzzzzz"));
  EXPECT_FALSE(v.IsUUID("Chave", "x"));
  EXPECT_FALSE(v.IsFilledTime("Data", dv::types::Time()));
  EXPECT_THAT(
      v.GetErrors(),
      ElementsAre("Campo Email \"a b@c\" não é um email válido",
                  "Campo Cartao não é válido com o valor \"4111111111111112\"",
                  "Campo UF não é válido com o valor \"sp\"",
                  "Campo CPF não é válido com o valor \"123\"", "Campo Cep só pode conter números",
                  "Campo Site não é uma URL válida com o valor \"abc\"", "Id é obrigatório",
                  "Id não é um ObjectID válido", "Campo Chave não é válido com o valor \"x\"",
                  "Data é obrigatório"));
}

TEST(Collector, ErrorJsonAndValidate) {
  auto v = New();
  EXPECT_EQ(v.Error(), "");
  EXPECT_TRUE(v.Validate().ok());
  v.IsFilled("Nome", "", 1, 2);
  v.AddMessage("Pedido %s com %d itens <limite>", {Any("P1"), Any(3)});
  std::string want =
      R"({"Identification":"","Validations":[{"Code":"isRequired","Message":"Nome é obrigatório"},)"
      R"({"Code":"customMessage","Message":"Pedido P1 com 3 itens \u003climite\u003e"}]})";
  EXPECT_EQ(v.Error(), want);
  // The repeated call proves that Error does not empty the collector; the two texts left at the
  // end prove the same for Validate.
  EXPECT_EQ(v.Error(), want);
  absl::Status st = v.Validate();
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message(), want);
  EXPECT_EQ(v.GetErrors().size(), 2u);
}

TEST(Collector, MessagesAndFirstMessage) {
  auto v = New();
  v.AddMessage("valor %f e %v", {Any(1.5), Any(2.25)});
  v.AddFirstMessage("primeiro");
  // %q puts the text in double quotes and escapes the quote, the backslash and the line feed
  // inside it.
  v.AddMessage("item %q", {Any("TUBO 1/2\" PVC\\\n")});
  EXPECT_THAT(v.GetErrors(),
              ElementsAre("primeiro", "valor 1.500000 e 2.25", "item \"TUBO 1/2\\\" PVC\\\\\\n\""));
  EXPECT_TRUE(v.IsInt("-12"));
  EXPECT_FALSE(v.IsInt("1.2"));
  EXPECT_TRUE(v.IsDateTime("05/03/2024 10:00"));
}

TEST(Collector, MessageFilesLoaded) {
  LoadMessages();
  // RawText gives the entry with its placeholders unfilled, so this checks the loaded table and
  // not the collector's formatting.
  EXPECT_EQ(dv::i18n::RawText(dv::i18n::kEnUS, "isRequired"), "%s is required");
  EXPECT_EQ(dv::i18n::RawText(dv::i18n::kEnUS, "isIn"), "");
  EXPECT_EQ(dv::i18n::RawText(dv::i18n::kPtBR, "isIn"),
            "Campo {{ .Name }} precisa ser um desses valores: \"{{ .Value }}\"");
}

}  // namespace
}  // namespace dv::validation
