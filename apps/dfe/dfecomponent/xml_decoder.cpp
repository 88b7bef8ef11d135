/*
 * Turns the text of one XML element into a scalar, with one LeTexto overload per type so that the
 * header's templates choose the reader by the field's type. All but the string reader trim ASCII
 * whitespace and take an empty text as zero, false or a default time. Numbers and booleans are
 * written out only once valid, so a failed read leaves the field as it was.
 */
#include "apps/dfe/dfecomponent/xml_decoder.h"

#include <charconv>
#include <cmath>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "base/errors.h"

namespace dv::dfecomponent::xmlgeral {
namespace {

std::string Nome(xmlNode* n) { return n != nullptr ? reinterpret_cast<const char*>(n->name) : ""; }

std::string Aparado(xmlNode* n) {
  std::string t = dfeutil::ElementText(n);
  absl::StripAsciiWhitespace(&t);
  return t;
}

absl::Status NaoNumero(xmlNode* n, std::string_view t) {
  return Errorf("XML inválido: o elemento <%s> deveria ser um número e tem \"%s\"", Nome(n),
                std::string(t));
}

}  // namespace

absl::Status LeTexto(xmlNode* n, std::string& out) {
  out = dfeutil::ElementText(n);
  return absl::OkStatus();
}

absl::Status LeTexto(xmlNode* n, int64_t& out) {
  const std::string t = Aparado(n);
  if (t.empty()) {
    out = 0;
    return absl::OkStatus();
  }
  int64_t v = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: "12a" stops at the "a" and is refused, as is "+5", since
  // from_chars takes no plus sign.
  if (ec != std::errc() || fim != t.data() + t.size()) return NaoNumero(n, t);
  out = v;
  return absl::OkStatus();
}

absl::Status LeTexto(xmlNode* n, int& out) {
  int64_t v = 0;
  if (auto st = LeTexto(n, v); !st.ok()) return st;
  // 2147483648 fits the int64_t but not the int, and would change value in the cast.
  if (v < INT32_MIN || v > INT32_MAX) return NaoNumero(n, Aparado(n));
  out = static_cast<int>(v);
  return absl::OkStatus();
}

absl::Status LeTexto(xmlNode* n, double& out) {
  const std::string t = Aparado(n);
  if (t.empty()) {
    out = 0;
    return absl::OkStatus();
  }
  double v = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars accepts "inf" and "nan", hence the isfinite; "1,5" stops at the comma and fails.
  if (ec != std::errc() || fim != t.data() + t.size() || !std::isfinite(v)) return NaoNumero(n, t);
  out = v;
  return absl::OkStatus();
}

absl::Status LeTexto(xmlNode* n, bool& out) {
  const std::string t = Aparado(n);
  if (t.empty() || t == "false" || t == "0") {
    out = false;
  } else if (t == "true" || t == "1") {
    out = true;
  } else {
    return Errorf("XML inválido: o elemento <%s> deveria ser verdadeiro ou falso e tem \"%s\"",
                  Nome(n), t);
  }
  return absl::OkStatus();
}

absl::Status LeTexto(xmlNode* n, types::Time& out) {
  const std::string t = Aparado(n);
  if (t.empty()) {
    out = types::Time();
    return absl::OkStatus();
  }
  if (!out.UnmarshalXML(t).ok()) {
    return Errorf("XML inválido: o elemento <%s> deveria ser uma data e hora e tem \"%s\"", Nome(n),
                  t);
  }
  return absl::OkStatus();
}

absl::Status LeTexto(xmlNode* n, Data& out) { return LeTexto(n, out.t); }

}  // namespace dv::dfecomponent::xmlgeral
