/*
 * Answers yes or no to whether a text or value has a given shape: tax numbers, barcodes, phones,
 * addresses, links, dates and plain numbers. The checks keep no state between calls beyond
 * constant tables and compiled patterns built on first use. Many first reduce the text to its
 * significant characters, then test length and alphabet, and only then do the check-digit
 * arithmetic, which relies on both.
 */
#include "validation/checks.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "str/strings.h"
#include "types/time.h"

namespace dv::validation {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtod over the whole text, as a strict number reader.
bool ReadFloat(std::string_view s, double* out) {
  // strtod would skip leading blanks by itself, so they have to be refused beforehand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())) ||
      std::isspace(static_cast<unsigned char>(s.back()))) {
    return false;
  }
  std::string t(s);
  // Hexadecimal floats are not numbers here.
  if (t.find_first_of("xX") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // The end pointer must reach the full length, which refuses trailing characters and also a zero
  // byte inside the text.
  if (end != t.c_str() + t.size()) return false;
  // ERANGE is reported for overflow and underflow alike; only overflow is refused, so a number too
  // small to represent still reads as a value near zero.
  if (errno == ERANGE && std::isinf(v)) return false;
  *out = v;
  return true;
}

bool LimitAsDouble(const Any& a, double* out) {
  switch (a.kind()) {
    case Any::Kind::kInt:
    case Any::Kind::kInt32:
    case Any::Kind::kInt64:
      *out = static_cast<double>(a.i());
      return true;
    case Any::Kind::kFloat32:
    case Any::Kind::kFloat64:
      *out = a.d();
      return true;
    case Any::Kind::kString:
      return ReadFloat(a.s(), out);
    default:
      return false;
  }
}

// GS1 check digit: data digits weighted 3,1,3,… from the rightmost leftwards.
bool Gs1Valid(std::string_view d) {
  // Needs a non-empty text of digits. For 12345670 the sum from the right is 7*3 + 6 + 5*3 + 4 +
  // 3*3 + 2 + 1*3 = 60; 10 - 0 is 10, and the outer remainder turns that into check digit 0.
  int sum = 0;
  int weight = 3;
  for (int i = static_cast<int>(d.size()) - 2; i >= 0; --i) {
    sum += (d[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  int check = (10 - sum % 10) % 10;
  return check == d.back() - '0';
}

// Weighs the first n characters from right to left with 2 to 9, then starts again at 2. Letters
// count by their character code less 48, so A is 17. A sum of 102 leaves remainder 3 and gives
// digit 8; remainders 0 and 1 would give 11 and 10, which are no digits, so they become 0.
int CnpjDigit(std::string_view s, size_t n) {
  int sum = 0;
  int weight = 2;
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
    sum += (s[i] - 48) * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

bool IsV4Mapped(const unsigned char* b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

// Expects four bytes in network order. Masking with 0xf0 keeps the upper half of a byte, so 16
// covers 172.16 to 172.31 and 224 covers 224 to 239.
bool InternalV4(const unsigned char* b) {
  return b[0] == 0 ||                             // 0.0.0.0/8 ("this network")
         b[0] == 127 ||                           // loopback
         b[0] == 10 ||                            // private
         (b[0] == 172 && (b[1] & 0xf0) == 16) ||  // private 172.16/12
         (b[0] == 192 && b[1] == 168) ||          // private
         (b[0] == 169 && b[1] == 254) ||          // link-local
         (b[0] & 0xf0) == 224;  // multicast (224/4, link-local 224.0.0/24 included)
}

}  // namespace

bool IsCnpjValid(std::string_view text) {
  std::string s = dv::str::OnlyCpfCnpj(text);
  if (s.size() != 14) return false;
  // The first twelve places may hold capital letters, but the two check digits must be numeric.
  for (size_t i = 0; i < 12; ++i) {
    if (!IsDigit(s[i]) && !(s[i] >= 'A' && s[i] <= 'Z')) return false;
  }
  if (!IsDigit(s[12]) || !IsDigit(s[13])) return false;
  // One character repeated throughout is refused explicitly, since fourteen zeros would satisfy
  // the arithmetic: both sums are 0 and both digits come out as 0.
  if (s.find_first_not_of(s[0]) == std::string::npos) return false;
  int d1 = CnpjDigit(s, 12);
  if (s[12] - '0' != d1) return false;
  // The second digit is computed over thirteen characters, the first check digit included, so that
  // one has to be verified before.
  int d2 = CnpjDigit(s, 13);
  return s[13] - '0' == d2;
}

bool IsCpf(std::string_view t) {
  // ^\d{3}\.?\d{3}\.?\d{3}-?\d{2}$
  std::string digits;
  size_t i = 0;
  auto take = [&](int n) {
    for (int k = 0; k < n; ++k) {
      if (i >= t.size() || !IsDigit(t[i])) return false;
      digits += t[i++];
    }
    return true;
  };
  // Separators are optional one by one: a missing one is simply not consumed, and a wrong
  // character makes the next take fail.
  auto opt = [&](char c) {
    if (i < t.size() && t[i] == c) ++i;
  };
  if (!take(3)) return false;
  opt('.');
  if (!take(3)) return false;
  opt('.');
  if (!take(3)) return false;
  opt('-');
  if (!take(2) || i != t.size()) return false;
  // Repeated digits pass the sums below: eleven ones give 54 and 65, both with remainder 10 and so
  // check digit 1.
  if (digits.find_first_not_of(digits[0]) == std::string::npos) return false;
  // The first pass weighs nine digits from 10 down to 2; the second weighs ten, including the
  // check digit just verified, from 11 down to 2.
  for (int n : {9, 10}) {
    int sum = 0;
    for (int k = 0; k < n; ++k) sum += (digits[k] - '0') * (n + 1 - k);
    int r = sum % 11;
    int d = r < 2 ? 0 : 11 - r;
    if (digits[n] - '0' != d) return false;
  }
  return true;
}

bool IsCpfCnpjValid(std::string_view text) {
  if (IsCnpjValid(text)) return true;
  if (text.size() > 11) return IsCpf(text.substr(text.size() - 11));
  return IsCpf(text);
}

// Two numbers are related when their first eight characters agree. Validating both first
// guarantees fourteen characters to cut from.
bool IsCnpjRelated(std::string_view a, std::string_view b) {
  if (!IsCnpjValid(a) || !IsCnpjValid(b)) return false;
  return dv::str::OnlyCpfCnpj(a).substr(0, 8) == dv::str::OnlyCpfCnpj(b).substr(0, 8);
}

bool IsValidEan(std::string_view text) {
  if (!IsNumeric(text)) return false;
  // IsNumeric accepts an empty text, so length 0 does arrive here and passes: a missing code
  // counts as valid.
  switch (text.size()) {
    case 0:
      return true;
    case 8:
    case 13:
    case 14:
      return Gs1Valid(text);
    case 12:
      return IsValidEan12(text);
    default:
      return false;
  }
}

bool IsValidEan12(std::string_view text) {
  if (text.size() != 12) return false;
  int sum = 0;
  for (int i = 0; i < 11; ++i) {
    if (!IsDigit(text[i])) return false;
    // Counting from the left, even indexes weigh 3. For 123456789012 that is 26 * 3 + 20 = 98, so
    // the check digit is 2.
    sum += (text[i] - '0') * (i % 2 == 0 ? 3 : 1);
  }
  int check = (10 - sum % 10) % 10;
  int last = IsDigit(text[11]) ? text[11] - '0' : 0;
  return check == last;
}

bool IsBetween(const Any& v, const Any& l, const Any& r) {
  using K = Any::Kind;
  // With matching kinds the limits may come in either order and are inclusive: 5 lies between 10
  // and 1.
  if (v.kind() == l.kind() && v.kind() == r.kind()) {
    if (v.kind() == K::kInt) {
      return std::min(l.i(), r.i()) <= v.i() && v.i() <= std::max(l.i(), r.i());
    }
    if (v.kind() == K::kFloat32 || v.kind() == K::kFloat64) {
      return std::min(l.d(), r.d()) <= v.d() && v.d() <= std::max(l.d(), r.d());
    }
  }
  // A text value is compared as a number, and each limit may be a number or a numeric text: "7.5"
  // lies between 1 and "10". Anything unreadable makes the answer false.
  if (v.kind() == K::kString) {
    double x, lo, hi;
    if (!ReadFloat(v.s(), &x) || !LimitAsDouble(l, &lo) || !LimitAsDouble(r, &hi)) return false;
    return lo <= x && x <= hi;
  }
  return false;
}

bool IsCelularValid(std::string_view text) {
  std::string d = dv::str::OnlyNumbers(text);
  // The prefix 55 is dropped only from thirteen digits, because an eleven-digit number may itself
  // begin with area code 55.
  if (d.size() == 13 && d.compare(0, 2, "55") == 0) d = d.substr(2);
  if (d.size() != 11) return false;
  int area = (d[0] - '0') * 10 + (d[1] - '0');
  return area >= 11 && d[2] == '9';
}

// Takes raw address bytes, four or sixteen of them, in the form ParseIP returns, not the printed
// text.
bool IsInternalIP(std::string_view raw) {
  const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
  if (raw.size() == 4) return InternalV4(b);
  if (raw.size() != 16) return false;
  // An IPv4 address written in its IPv6-mapped form reaches the same host.
  if (IsV4Mapped(b)) return InternalV4(b + 12);
  static const unsigned char kZero[16] = {};
  bool unspecified = std::memcmp(b, kZero, 16) == 0;
  bool loopback = std::memcmp(b, kZero, 15) == 0 && b[15] == 1;
  // Masking the lowest bit accepts both 0xfc and 0xfd as first byte, the whole fc00::/7 range; the
  // next line covers fe80::/10 by the top two bits of the second byte.
  bool private_ula = (b[0] & 0xfe) == 0xfc;
  bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  bool multicast = b[0] == 0xff;
  return unspecified || loopback || private_ula || link_local || multicast;
}

std::optional<std::string> ParseIP(std::string_view text) {
  // inet_pton needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string t(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, t.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, t.c_str(), buf) == 1)
    return std::string(reinterpret_cast<char*>(buf), 16);
  return std::nullopt;
}

// Finds a web link with text before an "@" in its host part, where that text can pass for the real
// destination. HTML entities are decoded first, or an encoded "@" would go unnoticed. Slash, "?"
// and "#" are excluded before the "@", so one that appears later in a path does not count. Returns
// the link found, or an empty text.
std::string DeceptiveLink(std::string_view text) {
  static const RE2 kLink("(?i)(https?:/{1,2}[^\\s\"'<>/?#\\\\]+@[^\\s\"'<>]*)");
  std::string decoded = dv::str::UnescapeHTML(text);
  std::string match;
  if (RE2::PartialMatch(decoded, kLink, &match)) return match;
  return "";
}

const std::map<std::string, std::string, std::less<>>& States() {
  // Allocated once and never freed, so the returned reference stays valid even while the program
  // shuts down.
  static const auto* m = new std::map<std::string, std::string, std::less<>>{
      {"RO", "Rondônia"},
      {"AC", "Acre"},
      {"AM", "Amazonas"},
      {"RR", "Roraima"},
      {"PA", "Pará"},
      {"AP", "Amapá"},
      {"TO", "Tocantins"},
      {"MA", "Maranhão"},
      {"MT", "Mato Grosso"},
      {"PI", "Piauí"},
      {"CE", "Ceará"},
      {"RN", "Rio Grande do Norte"},
      {"PB", "Paraíba"},
      {"PE", "Pernambuco"},
      {"AL", "Alagoas"},
      {"SE", "Sergipe"},
      {"BA", "Bahia"},
      {"GO", "Goiás"},
      {"MG", "Minas Gerais"},
      {"ES", "Espírito Santo"},
      {"RJ", "Rio de Janeiro"},
      {"SP", "São Paulo"},
      {"PR", "Paraná"},
      {"SC", "Santa Catarina"},
      {"RS", "Rio Grande do Sul"},
      {"MS", "Mato Grosso do Sul"},
      {"DF", "Distrito Federal"},
  };
  return *m;
}

// An empty text passes, so callers that need at least one digit must check the length themselves.
bool IsNumeric(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsObjectIdText(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsEmailFormat(std::string_view text) {
  // Each domain label has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a
  // hyphen. A domain of a single label, without a dot, is accepted.
  static const RE2 kEmail(
      "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
      "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$");
  return RE2::FullMatch(std::string(text), kEmail);
}

bool IsURL(std::string_view text) {
  if (text.empty() || text.size() > 2082 || text.size() < 4 || text.front() == '.') return false;
  std::string u(text);
  // A colon without a scheme, as in a host with a port, gets a scheme so that the split below
  // finds the host. Only this copy changes; the final pattern runs on the original text.
  if (u.find(':') != std::string::npos && u.find("://") == std::string::npos) u = "http://" + u;
  // A light URL reading: control characters and blanks never parse.
  for (unsigned char c : u) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  }
  std::string host, path;
  size_t scheme = u.find("://");
  if (scheme != std::string::npos) {
    std::string rest = u.substr(scheme + 3);
    size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    path = end == std::string::npos ? "" : rest.substr(end);
    // The last "@" ends the user part, so the host is whatever follows it.
    size_t at = authority.rfind('@');
    host = at == std::string::npos ? authority : authority.substr(at + 1);
    // A bracketed IPv6 host contains colons of its own, so the port is cut only from other hosts.
    if (!host.empty() && host.front() != '[') {
      size_t colon = host.rfind(':');
      if (colon != std::string::npos) host = host.substr(0, colon);
    }
  } else {
    path = u;
  }
  if (!host.empty() && host.front() == '.') return false;
  // Without a scheme the whole text landed in path, and it needs a dot to count as a URL: a bare
  // word is refused.
  if (host.empty() && path.find('.') == std::string::npos) return false;
  // A host of digits and dots is an IPv4 address or nothing.
  static const RE2 kDotted("[0-9.]+");
  static const RE2 kIPv4(
      "([1-9]\\d?|1\\d\\d|2[01]\\d|22[0-3])(\\.(\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])){2}\\.([0-9]"
      "\\d?|1\\d\\d|2[0-4]\\d|25[0-4])\\.?");
  if (!host.empty() && RE2::FullMatch(host, kDotted) && !RE2::FullMatch(host, kIPv4)) return false;
  static const RE2 kUrl(
      "^((ftp|tcp|udp|wss?|https?)://)?"
      "(\\S+(:\\S*)?@)?"
      "("
      "(([1-9]\\d?|1\\d\\d|2[01]\\d|22[0-3])(\\.(\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])){2}\\.([0-9]"
      "\\d?|1\\d\\d|2[0-4]\\d|25[0-4]))"
      "|(\\[[0-9a-fA-F:.]+\\])"
      "|([\\p{L}\\p{N}]([\\p{L}\\p{N}_-]*[\\p{L}\\p{N}])?(\\.[\\p{L}\\p{N}]([\\p{L}\\p{N}_-]*[\\p{"
      "L}\\p{N}])?)*)"
      ")\\.?"
      "(:\\d{1,5})?"
      "([/?#]\\S*)?$");
  return RE2::FullMatch(std::string(text), kUrl);
}

bool IsUUIDText(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) {
      // Hexadecimal letters must be lower case.
      return false;
    }
  }
  return true;
}

bool IsCreditCard(std::string_view t) {
  if (t.size() < 13 || t.size() > 19) return false;
  int sum = 0;
  bool twice = false;
  for (int i = static_cast<int>(t.size()) - 1; i >= 0; --i) {
    int d = IsDigit(t[i]) ? t[i] - '0' : 0;
    if (twice) {
      d *= 2;
      // Taking off 9 equals adding the two digits of the doubled value: 8 doubles to 16, and 16 -
      // 9 = 7 = 1 + 6. Doubling starts at the second digit from the right.
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool IsIntText(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return false;
  for (size_t k = i; k < t.size(); ++k) {
    if (!IsDigit(t[k])) return false;
  }
  std::string s(t);
  // strtoll does not clear errno on success, so an old ERANGE would be mistaken for overflow. Only
  // the range is left to test here, as sign and digits were checked above.
  errno = 0;
  std::strtoll(s.c_str(), nullptr, 10);
  return errno != ERANGE;
}

bool IsDateTimeText(std::string_view t) {
  static const char* const kForms[] = {
      "%d/%m/%Y",
      "%d/%m/%Y %H:%M",
      "%d/%m/%Y %H:%M:%S",
      "%Y/%m/%d",
      "%Y/%m/%d %H:%M",
      "%Y/%m/%d %H:%M:%S",
      "%Y%m%d%k%M%S",
      "%Y%m%d",
      "%Y%m",
      "%n/%e",
      "%Y-%m-%d",
      "%Y-%m-%dT%H:%M:%S%Z",
      "%Y-%m-%dT%H:%M:%S%z",
      "%Y-%m-%dT%H:%M:%S%h",
      "%Y-%m-%dT%H:%M:%S",
      "%Y-%m-%dT%H:%M:%s%3",
      "%Y%m%dT%k%M%S%z",
      "%Y%m%dT%k%M%S",
      "%Y-%m",
      "%Y-%m-%d %H:%M:%S",
      "%Y-%m-%d %H:%M:%S%o",
      "%d:%m:%y %H:%M",
  };
  // One matching form is enough, and their order does not affect the answer. ParseForm must
  // consume the whole text, so a date form does not accept a date followed by a time.
  for (const char* f : kForms) {
    if (dv::types::ParseForm(t, f)) return true;
  }
  return false;
}

}  // namespace dv::validation
