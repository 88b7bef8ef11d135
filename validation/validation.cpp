#include "validation/validation.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "base/errors.h"
#include "errors/validation_error.h"
#include "grpc/status_errors.h"
#include "str/strings.h"

namespace dv::validation {
namespace internal {
std::vector<dv::i18n::File> MessageFiles();
}  // namespace internal

namespace {

std::string Fixed6(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", d);
  return buf;
}

constexpr std::string_view kCustom = "customMessage";

}  // namespace

void LoadMessages() {
  static std::once_flag once;
  std::call_once(once, [] { dv::i18n::AddLanguagesByFiles(internal::MessageFiles()); });
}

// Every message of this system is pt-BR; the context's "lang" is not used to
// switch, since the table has no filled English texts.
Validation Validation::NewWithContext(const dv::Context& /*ctx*/) {
  LoadMessages();
  return Validation(std::string(dv::i18n::kPtBR));
}

dv::i18n::Data Validation::NewData(std::string_view name) const {
  return dv::i18n::Data{{"Name", std::string(name)},        {"Value", std::monostate{}},
                        {"CurrentValue", std::monostate{}}, {"Value1", std::monostate{}},
                        {"Value2", std::monostate{}},       {"Count", int64_t{0}}};
}

void Validation::Append(std::string code, std::string message, bool first) {
  auto& entry = errors_[""];
  ErrorModel m{std::move(code), std::move(message)};
  if (first) {
    entry.Validations.insert(entry.Validations.begin(), std::move(m));
  } else {
    entry.Validations.push_back(std::move(m));
  }
}

void Validation::Record(std::string_view code, const dv::i18n::Data& data) {
  Append(std::string(code), dv::i18n::GetMessage(language_, code, data));
}

std::vector<std::string> Validation::GetErrors() {
  std::vector<std::string> out;
  for (const auto& [id, entry] : errors_) {
    for (const auto& m : entry.Validations) {
      if (!m.Message.empty()) out.push_back(m.Message);
    }
  }
  errors_.clear();
  return out;
}

std::string Validation::Error() const {
  std::string out;
  for (const auto& [id, entry] : errors_) {
    out +=
        "{\"Identification\":" + dv::errors::JsonQuote(entry.Identification) + ",\"Validations\":[";
    for (size_t i = 0; i < entry.Validations.size(); ++i) {
      if (i) out += ",";
      out += "{\"Code\":" + dv::errors::JsonQuote(entry.Validations[i].Code) +
             ",\"Message\":" + dv::errors::JsonQuote(entry.Validations[i].Message) + "}";
    }
    out += "]},";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

absl::Status Validation::Validate() const {
  for (const auto& [id, entry] : errors_) {
    for (const auto& m : entry.Validations) {
      if (!m.Message.empty()) return dv::Error(Error());
    }
  }
  return absl::OkStatus();
}

absl::Status Validation::InvalidArgument(std::string_view code) {
  if (Validated()) return absl::OkStatus();
  return dv::grpcutil::ErrorInvalidArgument(code, GetErrors());
}

void Validation::AddMessage(std::string_view format, const std::vector<Any>& args) {
  Append(std::string(kCustom), Sprintf(format, args));
}

void Validation::AddFirstMessage(std::string_view format, const std::vector<Any>& args) {
  Append(std::string(kCustom), Sprintf(format, args), true);
}

bool Validation::IsFilled(std::string_view name, std::string_view text, int min, int max) {
  if (text.empty()) {
    Record("isRequired", NewData(name));
    return false;
  }
  return IsByteLength(name, text, min, max);
}

bool Validation::LengthCheck(std::string_view name, std::string_view text, int min, int max,
                             int64_t n) {
  if (text.empty() || (n >= min && n <= max)) return true;
  auto d = NewData(name);
  d["CurrentValue"] = std::string(text);
  d["Value1"] = int64_t{min};
  d["Value2"] = int64_t{max};
  d["Count"] = n;
  Record("isByteLength", d);
  return false;
}

bool Validation::IsByteLength(std::string_view name, std::string_view text, int min, int max) {
  return LengthCheck(name, text, min, max, static_cast<int64_t>(text.size()));
}

bool Validation::IsCharLength(std::string_view name, std::string_view text, int min, int max) {
  return LengthCheck(name, text, min, max, static_cast<int64_t>(dv::str::CharCount(text)));
}

bool Validation::IsFilledChars(std::string_view name, std::string_view text, int min, int max) {
  if (text.empty()) {
    Record("isRequired", NewData(name));
    return false;
  }
  return IsCharLength(name, text, min, max);
}

bool Validation::IsFilledTime(std::string_view name, const dv::types::Time& t) {
  if (!t.IsZero()) return true;
  Record("isRequired", NewData(name));
  return false;
}

bool Validation::IsByteLtLength(std::string_view name, std::string_view text, int min) {
  int64_t n = static_cast<int64_t>(text.size());
  if (!text.empty() && n < min) {
    auto d = NewData(name);
    d["Value1"] = int64_t{min};
    d["CurrentValue"] = n;
    Record("isByteMinLength", d);
  }
  return true;
}

bool Validation::IsByteGLtLength(std::string_view name, std::string_view text, int max) {
  int64_t n = static_cast<int64_t>(text.size());
  if (!text.empty() && n > max) {
    auto d = NewData(name);
    d["Value"] = int64_t{max};
    d["Value1"] = int64_t{max};
    d["CurrentValue"] = n;
    Record("isByteMaxLength", d);
  }
  return true;
}

bool Validation::IsValidId(std::string_view name, std::string_view text) {
  return IsFilled(name, text, 26, 37);
}

bool Validation::IsObjectId(std::string_view name, std::string_view text) {
  if (IsObjectIdText(text)) return true;
  Record("isObjectId", NewData(name));
  return false;
}

bool Validation::IsObjectIdAndFilled(std::string_view name, std::string_view text) {
  if (!IsFilled(name, text, 24, 24)) return false;
  return IsObjectId(name, text);
}

bool Validation::IsOnlyNumber(std::string_view name, std::string_view text) {
  if (IsNumeric(text)) return true;
  Record("isOnlyNumber", NewData(name));
  return false;
}

bool Validation::IsValidEmailFormat(std::string_view name, std::string_view text) {
  if (!IsEmailFormat(text)) {
    auto d = NewData(name);
    d["Value"] = std::string(text);
    Record("isEmailValid", d);
  }
  return true;
}

#define DV_NOT_VALID_CHECK(Method, Test)                                  \
  bool Validation::Method(std::string_view name, std::string_view text) { \
    if (Test) return true;                                                \
    auto d = NewData(name);                                               \
    d["Value"] = std::string(text);                                       \
    Record("isNotValid", d);                                              \
    return false;                                                         \
  }

DV_NOT_VALID_CHECK(IsCelularValid, ::dv::validation::IsCelularValid(text))
DV_NOT_VALID_CHECK(IsCpfCnpjValid, IsCpf(text) || ::dv::validation::IsCnpjValid(text))
DV_NOT_VALID_CHECK(IsCpfValid, IsCpf(text))
DV_NOT_VALID_CHECK(IsCnpjValid, ::dv::validation::IsCnpjValid(text))
DV_NOT_VALID_CHECK(IsStateBR, States().count(text) > 0)
DV_NOT_VALID_CHECK(IsUUID, IsUUIDText(text))
#undef DV_NOT_VALID_CHECK

bool Validation::IsUrl(std::string_view name, std::string_view text) {
  if (IsURL(text)) return true;
  auto d = NewData(name);
  d["Value"] = std::string(text);
  d["CurrentValue"] = std::string(text);
  Record("isNotUrlValid", d);
  return false;
}

bool Validation::IsCreditCardNumber(std::string_view name, std::string_view text) {
  if (text.size() < 13 || text.size() > 19) return false;
  if (IsCreditCard(text)) return true;
  auto d = NewData(name);
  d["Value"] = std::string(text);
  Record("isNotValid", d);
  return false;
}

bool Validation::IsBetween(std::string_view name, const Any& value, const Any& left,
                           const Any& right) {
  if (::dv::validation::IsBetween(value, left, right)) return true;
  auto d = NewData(name);
  d["CurrentValue"] = ToI18nValue(value);
  d["Value1"] = ToI18nValue(left);
  d["Value2"] = ToI18nValue(right);
  Record("isBetween", d);
  return false;
}

bool Validation::InRangeInt(std::string_view name, int64_t value, int64_t left, int64_t right) {
  if (std::min(left, right) <= value && value <= std::max(left, right)) return true;
  auto d = NewData(name);
  d["CurrentValue"] = value;
  d["Value1"] = left;
  d["Value2"] = right;
  Record("inRangeInt", d);
  return false;
}

bool Validation::InRangeFloat32(std::string_view name, float value, float left, float right) {
  if (!std::isnan(value) && std::min(left, right) <= value && value <= std::max(left, right))
    return true;
  auto d = NewData(name);
  d["CurrentValue"] = value;
  d["Value1"] = left;
  d["Value2"] = right;
  Record("inRangeFloat", d);
  return false;
}

bool Validation::InRangeFloat64(std::string_view name, double value, double left, double right) {
  if (!std::isnan(value) && std::min(left, right) <= value && value <= std::max(left, right))
    return true;
  auto d = NewData(name);
  d["CurrentValue"] = Fixed6(value);
  d["Value1"] = Fixed6(left);
  d["Value2"] = Fixed6(right);
  Record("inRangeFloat", d);
  return false;
}

bool Validation::EqualsFloat(std::string_view name, double expected, double actual) {
  if (expected == actual) return true;
  auto d = NewData(name);
  d["Value"] = expected;
  d["CurrentValue"] = actual;
  Record("equalsFloat", d);
  return false;
}

bool Validation::IsGTInt(std::string_view name, int64_t value, int64_t limit) {
  if (value >= limit) return true;
  auto d = NewData(name);
  d["Value"] = limit;
  Record("isGreaterThan", d);
  return false;
}

bool Validation::IsGTFloat64(std::string_view name, double value, double limit) {
  // NaN is no amount at all: it never passes.
  if (!std::isnan(value) && !(value < limit)) return true;
  auto d = NewData(name);
  d["Value"] = limit;
  Record("isGreaterThan", d);
  return false;
}

bool Validation::IsGTTime(std::string_view name, const dv::types::Time& t,
                          const dv::types::Time& limit) {
  if (!(t < limit)) return true;
  auto d = NewData(name);
  d["Value"] = limit;
  Record("isGreaterThan", d);
  return false;
}

bool Validation::IsIn(std::string_view name, std::string_view text,
                      const std::vector<std::string>& options) {
  for (const auto& o : options) {
    if (o == text) return true;
  }
  std::string msg;
  if (name.find("precisa ser") != std::string_view::npos) {
    msg = std::string(name);
  } else {
    std::string joined;
    for (size_t i = 0; i < options.size(); ++i) {
      if (i) joined += ",";
      joined += options[i];
    }
    msg = std::string(name) + " precisa ser uma das seguintes opções : " + joined +
          ", valor recebido foi '" + std::string(text) + "'";
  }
  Append("isIn", msg);
  return false;
}

bool Validation::In(std::string_view name, const Any& value, const std::vector<Any>& options) {
  for (const auto& o : options) {
    if (o == value) return true;
  }
  std::string msg;
  if (name.find("precisa ser") != std::string_view::npos) {
    msg = std::string(name);
  } else {
    std::string joined;
    for (size_t i = 0; i < options.size(); ++i) {
      if (i) joined += ", ";
      joined += options[i].Text();
    }
    msg = std::string(name) + " precisa ser uma das seguintes opções : " + joined +
          ", valor recebido foi '" + value.Text() + "'";
  }
  Append("isIn", msg);
  return false;
}

bool Validation::IsInt(std::string_view text) const { return IsIntText(text); }
bool Validation::IsDateTime(std::string_view text) const { return IsDateTimeText(text); }

}  // namespace dv::validation
