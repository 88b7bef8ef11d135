// The validation collector: gathers every validation message of one request,
// so the request fails once with all of its problems.
//
//   auto v = dv::validation::Validation::NewWithContext(ctx);
//   v.IsFilled("Razao Social", cfg.razao_social(), 3, 120);
//   v.IsCnpjValid("CNPJ", cfg.cnpj());
//   if (!v.Validated()) return v.InvalidArgument();
//
// Messages are Brazilian Portuguese texts from the translation table, each
// with its code ("isRequired", "isByteLength", … "customMessage").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "base/context.h"
#include "i18n/i18n.h"
#include "types/time.h"
#include "validation/any.h"
#include "validation/checks.h"

namespace dv::validation {

struct ErrorModel {
  std::string Code;
  std::string Message;
};

struct ErrorsModel {
  std::string Identification;
  std::vector<ErrorModel> Validations;
};

class Validation {
 public:
  // A new, empty collector in pt-BR.
  static Validation NewWithContext(const dv::Context& ctx);

  // True when nothing has been recorded.
  bool Validated() const { return errors_.empty(); }
  // Texts of every recorded message (empty texts skipped); empties the collector.
  std::vector<std::string> GetErrors();
  // Empty when nothing is recorded; else the JSON of each entry joined by ",".
  std::string Error() const;
  // OK when no non-empty message is recorded; else an error whose text is Error().
  absl::Status Validate() const;
  // Invalid argument with the recorded texts joined by "| " (after "code: "
  // when a code is given), each text also an error-info detail. Empties the
  // collector. OK when nothing was recorded.
  absl::Status InvalidArgument(std::string_view code = "");

  // Free message, code "customMessage"; format with %s %d %f %v.
  void AddMessage(std::string_view format, const std::vector<Any>& args = {});
  // Like AddMessage, placed before every other message.
  void AddFirstMessage(std::string_view format, const std::vector<Any>& args = {});

  bool IsFilled(std::string_view name, std::string_view text, int min, int max);
  bool IsByteLength(std::string_view name, std::string_view text, int min, int max);
  bool IsCharLength(std::string_view name, std::string_view text, int min, int max);
  bool IsFilledChars(std::string_view name, std::string_view text, int min, int max);
  bool IsFilledTime(std::string_view name, const dv::types::Time& t);
  bool IsByteLtLength(std::string_view name, std::string_view text, int min);
  bool IsByteGLtLength(std::string_view name, std::string_view text, int max);
  bool IsValidId(std::string_view name, std::string_view text);
  bool IsObjectId(std::string_view name, std::string_view text);
  bool IsObjectIdAndFilled(std::string_view name, std::string_view text);
  bool IsOnlyNumber(std::string_view name, std::string_view text);
  bool IsValidEmailFormat(std::string_view name, std::string_view text);
  bool IsCelularValid(std::string_view name, std::string_view text);
  // CPF on the whole text first, then CNPJ.
  bool IsCpfCnpjValid(std::string_view name, std::string_view text);
  bool IsCpfValid(std::string_view name, std::string_view text);
  bool IsCnpjValid(std::string_view name, std::string_view text);
  bool IsStateBR(std::string_view name, std::string_view text);
  bool IsUrl(std::string_view name, std::string_view text);
  bool IsUUID(std::string_view name, std::string_view text);
  // 13 to 19 bytes and a valid checksum: true like every other check (a
  // valid number passes). A wrong length answers false and records nothing;
  // only a bad checksum records "isNotValid".
  bool IsCreditCardNumber(std::string_view name, std::string_view text);
  bool IsBetween(std::string_view name, const Any& value, const Any& left, const Any& right);
  bool InRangeInt(std::string_view name, int64_t value, int64_t left, int64_t right);
  bool InRangeFloat32(std::string_view name, float value, float left, float right);
  bool InRangeFloat64(std::string_view name, double value, double left, double right);
  bool EqualsFloat(std::string_view name, double expected, double actual);
  bool IsGTInt(std::string_view name, int64_t value, int64_t limit);
  bool IsGTFloat64(std::string_view name, double value, double limit);
  bool IsGTTime(std::string_view name, const dv::types::Time& t, const dv::types::Time& limit);
  bool IsIn(std::string_view name, std::string_view text, const std::vector<std::string>& options);
  bool In(std::string_view name, const Any& value, const std::vector<Any>& options);
  // No name, nothing recorded.
  bool IsInt(std::string_view text) const;
  bool IsDateTime(std::string_view text) const;

  const std::string& language() const { return language_; }

 private:
  explicit Validation(std::string language) : language_(std::move(language)) {}
  void Record(std::string_view code, const dv::i18n::Data& data);
  bool LengthCheck(std::string_view name, std::string_view text, int min, int max, int64_t count);
  void Append(std::string code, std::string message, bool first = false);
  dv::i18n::Data NewData(std::string_view name) const;

  std::map<std::string, ErrorsModel> errors_;
  std::string language_;
};

// The collector's message files, loaded once into the translation table.
void LoadMessages();

}  // namespace dv::validation
