// The engine's built-in functions, the program's seven global functions and
// the limits that replace built-ins in the sets of users' templates.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "errors/validation_error.h"
#include "jet/ast.h"
#include "jet/jet.h"
#include "number/number.h"
#include "re2/re2.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "tpl/exec.h"
#include "tpl/format.h"
#include "types/golayout.h"

namespace dv::jet {
namespace {

using tpl::Args;
using tpl::Value;
using Kind = Value::Kind;

// kMaxRepeat and kMaxInts are used only by LimitaFuncoesDoUsuario; kMaxRandString holds wherever
// randString is registered.
constexpr int64_t kMaxRepeat = 65536;
constexpr int64_t kMaxInts = 10000;
constexpr int64_t kMaxRandString = 65536;
// Layouts are written as the reference moment, 2 January 2006 at 15:04:05, would look: this one
// prints 05/03/2024 14:30:00.
constexpr std::string_view kLayoutPadrao = "02/01/2006 15:04:05";
constexpr std::string_view kZonaPadrao = "America/Sao_Paulo";
constexpr std::string_view kAlfabetoPadrao =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

absl::Status Arity(std::string_view name) {
  return Errorf("unexpected number of arguments in a call to %s", std::string(name));
}

// Any value as text: nothing (a missing value, nil, an absent timestamp)
// is empty.
std::string Texto(const Value& v) {
  // The absent timestamp has to be caught here, because its kind is kTimestamp and not kNil.
  if (!v.IsValid() || v.kind() == Kind::kNil || (v.kind() == Kind::kTimestamp && !v.timestamp()))
    return "";
  return v.Printed();
}

// A whole number from a template number (truncated toward zero, held
// within 64 bits) or an integer of the data.
absl::StatusOr<int64_t> ArgInteiro(const Value& v, std::string_view fn) {
  // Examples: 2.9 gives 2, -2.9 gives -2, and an unsigned value above INT64_MAX gives INT64_MAX.
  // Text is refused, even when it holds digits.
  switch (v.kind()) {
    case Kind::kInt:
      return v.i();
    case Kind::kUint:
      return v.u() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v.u());
    case Kind::kFloat32:
    case Kind::kFloat64: {
      // NaN would pass both range checks below, since comparisons with it are false, and
      // converting it to an integer is undefined.
      if (std::isnan(v.d())) break;
      double t = std::trunc(v.d());
      // The constant is 2^63, the first double above INT64_MAX, which itself has no exact double.
      // The cast below is defined only for values under it.
      if (t >= 9.2233720368547758e18) return INT64_MAX;
      if (t <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<int64_t>(t);
    }
    default:
      break;
  }
  return Errorf("%s: expected a number; got %s", std::string(fn), v.TypeName());
}

// A floating-point number: what every number written in a template is. An
// integer of the data is refused.
absl::StatusOr<double> ArgDecimal(const Value& v, std::string_view fn) {
  // Functions that read numbers through here reject an integer field of the data, while those that
  // use ArgInteiro accept it.
  if (v.kind() == Kind::kFloat64 || v.kind() == Kind::kFloat32) return v.d();
  return Errorf("%s: expected a floating-point number; got %s", std::string(fn), v.TypeName());
}

// A lazily counted run of integers: from, from+1, … (n of them).
class Faixa final : public tpl::ListImpl {
 public:
  // Stores only the start and the count, so a range of a billion numbers takes no more memory than
  // one of three.
  Faixa(int64_t from, size_t n) : from_(from), n_(n) {}
  size_t Size() const override { return n_; }
  Value At(size_t i) const override {
    // Added as unsigned because i may exceed INT64_MAX in a range that starts far below zero, and
    // signed overflow is undefined. From -3, index 5 gives 2.
    return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(from_) + i));
  }
  std::string TypeName() const override { return "[]int64"; }

 private:
  int64_t from_;
  size_t n_;
};

// ---- json ---------------------------------------------------------------------

// Floats the way encoding/json writes them.
std::string JsonFloat(double d, int bits) {
  double a = std::fabs(d);
  char fmt = 'f';
  // The exponent form is for magnitudes below 1e-6 or from 1e21 up; zero stays plain. A 32-bit
  // value is compared as a float, so that a value at the limit is judged in its own precision.
  if (a != 0 && ((bits == 64 && (a < 1e-6 || a >= 1e21)) ||
                 (bits == 32 && (static_cast<float>(a) < 1e-6F || static_cast<float>(a) >= 1e21F))))
    fmt = 'e';
  std::string s = tpl::FormatFloat(d, fmt, -1, bits);
  if (fmt == 'e') {
    size_t n = s.size();
    // Drops the padding zero of a small negative exponent: "1e-07" becomes "1e-7". Exponents such
    // as e-10 and e+21 stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

// Appends to out while it walks the value, so after an error out holds a partial text that the
// caller must discard. The outermost value has depth 0; the limit keeps deep nesting from
// exhausting the stack.
absl::Status WriteJson(const Value& v, std::string* out, int depth) {
  if (depth > kMaxAninhamento) return Error("json: value nested too deep");
  switch (v.kind()) {
    case Kind::kInvalid:
    case Kind::kNil:
      out->append("null");
      return absl::OkStatus();
    case Kind::kBool:
      out->append(v.b() ? "true" : "false");
      return absl::OkStatus();
    case Kind::kInt:
      // An enum is written as its quoted name, other integers as a number.
      if (v.is_enum()) {
        out->append(errors::JsonQuote(v.enum_name()));
      } else {
        absl::StrAppend(out, v.i());
      }
      return absl::OkStatus();
    case Kind::kUint:
      absl::StrAppend(out, v.u());
      return absl::OkStatus();
    case Kind::kFloat32:
    case Kind::kFloat64:
      // JSON has no form for infinities and NaN, so they end the whole conversion with an error.
      if (!std::isfinite(v.d()))
        return Errorf("json: unsupported value: %s", tpl::FormatFloat(v.d(), 'g', -1, 64));
      out->append(JsonFloat(v.d(), v.kind() == Kind::kFloat32 ? 32 : 64));
      return absl::OkStatus();
    case Kind::kString:
      out->append(errors::JsonQuote(v.s()));
      return absl::OkStatus();
    case Kind::kList: {
      out->push_back('[');
      for (size_t i = 0; i < v.list()->Size(); ++i) {
        if (i) out->push_back(',');
        // Elements are asked for one at a time, so a lazy list such as the result of ints or split
        // is never held in full.
        if (auto st = WriteJson(v.list()->At(i), out, depth + 1); !st.ok()) return st;
      }
      out->push_back(']');
      return absl::OkStatus();
    }
    case Kind::kMap: {
      out->push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.map()->Entries()) {
        if (!first) out->push_back(',');
        first = false;
        // JSON keys must be strings, so a key of another kind is turned into text first; a nil key
        // becomes "".
        out->append(errors::JsonQuote(Texto(k)));
        out->push_back(':');
        if (auto st = WriteJson(e, out, depth + 1); !st.ok()) return st;
      }
      out->push_back('}');
      return absl::OkStatus();
    }
    case Kind::kTime:
      out->append(errors::JsonQuote(v.time().RFC3339Nano()));
      return absl::OkStatus();
    case Kind::kTimestamp: {
      const auto* ts = v.timestamp();
      // An absent timestamp is null here, although Texto gives "" for it.
      if (!ts) {
        out->append("null");
        return absl::OkStatus();
      }
      types::Time t(absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos()));
      out->append(errors::JsonQuote(t.RFC3339Nano()));
      return absl::OkStatus();
    }
    case Kind::kObject:
      // An object is written as one quoted string, its printed text, not field by field.
      out->append(errors::JsonQuote(v.Printed()));
      return absl::OkStatus();
    case Kind::kFunc:
      return Error("json: unsupported type: func");
  }
  // Each case above returns. A kind added to Value without a case here would write nothing and
  // still report success.
  return absl::OkStatus();
}

// ---- text -----------------------------------------------------------------------

size_t RuneLength(std::string_view s, size_t i) {
  // Reads the length from the lead byte: "ç" is C3 A7, and C3 >> 5 is 6, so 2. Needs i < s.size().
  // A stray or broken byte counts as 1, so the result is never 0 and loops that step by it always
  // advance.
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which also keeps the loop below
  // within bounds.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// strings.Split, lazily: the parts are cut from the shared text when read
// (8 bytes a part until then). An empty separator cuts every character.
class Partes final : public tpl::ListImpl {
 public:
  // Only the size of sep is kept, so the view needs to live no longer than this call. The text
  // itself is owned by the list.
  Partes(std::string text, std::string_view sep)
      : text_(std::make_shared<const std::string>(std::move(text))), gap_(sep.size()) {
    // The parameter has been moved from by now; the search must run on the stored copy.
    const std::string& s = *text_;
    if (sep.empty()) {
      // Empty text has no characters and so gives no parts here, while with a separator it gives
      // one empty part.
      for (size_t i = 0; i < s.size(); i += RuneLength(s, i)) starts_.push_back(i);
      return;
    }
    // For "a,b,," cut at "," the starts are 0, 2, 4 and 5, and the parts "a", "b", "" and "".
    starts_.push_back(0);
    for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, at + sep.size()))
      starts_.push_back(at + sep.size());
  }
  size_t Size() const override { return starts_.size(); }
  Value At(size_t i) const override {
    // A part ends one separator before the next start, the last one at the end of the text. In the
    // example above part 1 runs from 2 to 4 - 1 = 3. i must be below Size().
    size_t end = i + 1 < starts_.size() ? starts_[i + 1] - gap_ : text_->size();
    return Value::String(text_->substr(starts_[i], end - starts_[i]));
  }
  bool AnyElems() const override { return false; }
  std::string TypeName() const override { return "[]string"; }

 private:
  std::shared_ptr<const std::string> text_;
  size_t gap_;
  std::vector<size_t> starts_;
};

// strings.Replace: the first n matches (all when n < 0); an empty `old`
// matches before every character and at the end. Results longer than
// `max` bytes are refused before they are built.
absl::StatusOr<std::string> Replace(std::string_view s, std::string_view old, std::string_view neu,
                                    int64_t n, size_t max) {
  // Nothing would change, so the text is returned without the size check.
  if (old == neu || n == 0) return std::string(s);
  uint64_t matches = 0;
  if (old.empty()) {
    for (size_t i = 0; i < s.size(); i += RuneLength(s, i)) ++matches;
    // The extra match is the one at the end: "ab" has three empty matches.
    ++matches;
  } else {
    for (size_t at = s.find(old); at != std::string_view::npos; at = s.find(old, at + old.size()))
      ++matches;
  }
  // From here on n is at most the number of matches, so the find in the loop below cannot come
  // back empty-handed.
  if (n < 0 || static_cast<uint64_t>(n) > matches) n = static_cast<int64_t>(matches);
  // 128 bits keep the product from wrapping around to a small number that would pass the limit.
  // The subtraction cannot go below zero, since the matches removed are part of s.
  auto count = static_cast<unsigned __int128>(n);
  unsigned __int128 size = s.size() + count * neu.size() - count * old.size();
  // A max of 0 means no limit.
  if (max > 0 && size > max) return Errorf("replace: o resultado passa do limite de %d bytes", max);
  std::string out;
  out.reserve(static_cast<size_t>(size));
  size_t start = 0;
  for (int64_t k = 0; k < n; ++k) {
    size_t at;
    if (old.empty()) {
      // An empty match first falls at the very start, then after each character. Replacing every
      // empty match in "ab" by "-" copies nothing, "a" and "b" in turn, each followed by "-", and
      // gives "-a-b-".
      at = start;
      if (k > 0 && start < s.size()) at = start + RuneLength(s, start);
    } else {
      at = s.find(old, start);
    }
    out.append(s.substr(start, at - start));
    out.append(neu);
    start = at + old.size();
  }
  out.append(s.substr(start));
  return out;
}

// ---- time -----------------------------------------------------------------------

// Zone names as the time-zone database writes them; anything else (a path)
// is never looked up.
bool ZonaValida(std::string_view name) {
  // Each part between slashes starts with a letter or digit and dots are not allowed, so
  // "../../../etc/localtime" and absolute paths do not match, while "America/Sao_Paulo" does.
  // Compiled once, on first use.
  static const re2::RE2 kZona(R"([A-Za-z][A-Za-z0-9_+\-]*(/[A-Za-z0-9][A-Za-z0-9_+\-]*)*)");
  return name.size() <= 64 && re2::RE2::FullMatch(name, kZona);
}

// Never fails: a malformed name and a well-formed unknown one such as "Mars/Olympus" both give the
// default zone, and UTC is used when even that cannot be loaded.
absl::TimeZone Zona(std::string_view name) {
  if (ZonaValida(name)) {
    if (auto z = timezone::LoadZone(name)) return *z;
  }
  return timezone::LoadZone(kZonaPadrao).value_or(absl::UTCTimeZone());
}

// The moment of a date-time or a timestamp; nullopt for anything else and
// for an absent timestamp.
std::optional<types::Time> Momento(const Value& v) {
  // Text is not parsed, so "2024-03-05" is no moment to the callers.
  if (v.kind() == Kind::kTime) return v.time();
  if (v.kind() == Kind::kTimestamp && v.timestamp()) {
    const auto* ts = v.timestamp();
    return types::Time(absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos()));
  }
  return std::nullopt;
}

// More than printf can write for these values when the format pads: every
// element of a list is padded on its own, so a wide verb over a long list
// is refused before it is built.
size_t PrintfMaximo(std::string_view format, const Args& values) {
  // Largest sum of width and precision over the directives in the format: "%-10.3f" counts 13.
  size_t widest = 0;
  for (size_t i = format.find('%'); i != std::string_view::npos; i = format.find('%', i)) {
    ++i;
    // Flags are skipped first, so in "%05d" the zero is a flag and the width is 5.
    while (i < format.size() && std::string_view("+-# 0").find(format[i]) != std::string_view::npos)
      ++i;
    size_t width = 0, precision = 0;
    // printf has already refused runs of four or more digits, so these sums stay small.
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
      width = width * 10 + static_cast<size_t>(format[i] - '0');
    if (i < format.size() && format[i] == '.') {
      for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
        precision = precision * 10 + static_cast<size_t>(format[i] - '0');
    }
    widest = std::max(widest, width + precision);
  }
  // The caller compares with >, so 0 always passes.
  if (widest == 0) return 0;  // no padding: the values' own text
  size_t units = 0;
  // A list counts one for itself and one for each element. With "%500d" over 1000 numbers the
  // result is 5 + 1001 * (500 + 400) = 900905 bytes.
  for (const Value& v : values) units += v.kind() == Kind::kList ? v.list()->Size() + 1 : 1;
  // A float may take 330 characters before its precision.
  return format.size() + units * (widest + 400);
}

// repeat(text, count): `check` refuses what may not be built, from the
// text's size and the count.
tpl::Func Repeat(std::function<absl::Status(size_t size, int64_t count)> check) {
  // The rule is passed in because the two kinds of set differ: AdicionaBuiltins limits by the
  // set's max_texto, LimitaFuncoesDoUsuario by kMaxRepeat. Whatever is passed must refuse a
  // negative count, which would turn into a huge size in the reserve below.
  return [check](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 2) return Arity("repeat");
    std::string text = Texto(a[0]);
    auto count = ArgInteiro(a[1], "repeat");
    if (!count.ok()) return count.status();
    if (auto st = check(text.size(), *count); !st.ok()) return st;
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(*count));
    // The test for empty text ends the loop at once; a huge count of nothing would otherwise spin
    // for no output.
    for (int64_t k = 0; k < *count && !text.empty(); ++k) out += text;
    return Value::String(std::move(out));
  };
}

// ints(from, to): from, from+1, …, to-1 (none when from is not below to);
// `check` refuses a range.
tpl::Func Ints(std::function<absl::Status(int64_t from, int64_t to)> check) {
  return [check](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 2) return Arity("ints");
    auto from = ArgInteiro(a[0], "ints");
    if (!from.ok()) return from.status();
    auto to = ArgInteiro(a[1], "ints");
    if (!to.ok()) return to.status();
    if (auto st = check(*from, *to); !st.ok()) return st;
    // Subtracted as unsigned because the distance between two 64-bit integers may not fit a signed
    // one. ints(-2, 3) counts 5: -2 to 2.
    uint64_t n = *from < *to ? static_cast<uint64_t>(*to) - static_cast<uint64_t>(*from) : 0;
    return Value::List(std::make_shared<Faixa>(*from, static_cast<size_t>(n)));
  };
}

}  // namespace

void AdicionaBuiltins(Set& set) {
  // replace and repeat keep this pointer and ask for the limits at each call, so the set must
  // outlive these functions and stay at the same address.
  const Set* s = &set;
  // Wraps a text function of one argument. The argument goes through Texto, so a missing value is
  // treated as "" and a number as its printed text.
  auto text1 = [](std::string name, std::string (*fn)(std::string_view)) {
    return [name, fn](const Args& a) -> absl::StatusOr<Value> {
      if (a.size() != 1) return Arity(name);
      return Value::String(fn(Texto(a[0])));
    };
  };
  set.AddFunc("len", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 1) return Arity("len");
    switch (a[0].kind()) {
      case Kind::kString:
        // Counts bytes, not characters: "ção" has length 5.
        return Value::Int(static_cast<int64_t>(a[0].s().size()));
      case Kind::kList:
        return Value::Int(static_cast<int64_t>(a[0].list()->Size()));
      case Kind::kMap:
        return Value::Int(static_cast<int64_t>(a[0].map()->Size()));
      case Kind::kInvalid:
      case Kind::kNil:
        // Unlike the text functions, len does not take a missing value as empty; the render fails.
        return Error("len: a nil value has no length");
      default:
        return Errorf("len: a value of type %s has no length", a[0].TypeName());
    }
  });
  set.AddFunc("lower", text1("lower", str::ToLower));
  set.AddFunc("upper", text1("upper", str::ToUpper));
  set.AddFunc("trimSpace", text1("trimSpace", str::TrimSpace));
  set.AddFunc("hasPrefix", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 2) return Arity("hasPrefix");
    // An empty or missing second argument is a prefix of anything and gives true; the same goes
    // for hasSuffix.
    return Value::Bool(absl::StartsWith(Texto(a[0]), Texto(a[1])));
  });
  set.AddFunc("hasSuffix", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 2) return Arity("hasSuffix");
    return Value::Bool(absl::EndsWith(Texto(a[0]), Texto(a[1])));
  });
  set.AddFunc("replace", [s](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 3 && a.size() != 4) return Arity("replace");
    // Without a fourth argument all matches are replaced; a count of 0 returns the text unchanged.
    int64_t n = -1;
    if (a.size() == 4) {
      auto count = ArgInteiro(a[3], "replace");
      if (!count.ok()) return count.status();
      n = *count;
    }
    auto r = Replace(Texto(a[0]), Texto(a[1]), Texto(a[2]), n, s->limites().max_texto);
    if (!r.ok()) return r.status();
    return Value::String(std::move(*r));
  });
  set.AddFunc("split", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 2) return Arity("split");
    // The separator is a temporary string that dies after this statement, which is enough because
    // Partes reads it only while being built.
    return Value::List(std::make_shared<Partes>(Texto(a[0]), Texto(a[1])));
  });
  set.AddFunc("json", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 1) return Arity("json");
    std::string out;
    // The partial text is dropped on failure. The result is registered without the final `true`
    // that html and url pass below, so it is not marked as text to print as it is.
    if (auto st = WriteJson(a[0], &out, 0); !st.ok()) return st;
    return Value::String(std::move(out));
  });
  // Functions whose text is printed as it is.
  set.AddFunc(
      "html",
      [](const Args& a) -> absl::StatusOr<Value> {
        if (a.size() != 1) return Arity("html");
        // The text is already escaped here; escaping it again on output would turn "&lt;" into
        // "&amp;lt;".
        return Value::String(tpl::HTMLEscape(Texto(a[0])));
      },
      true);
  set.AddFunc(
      "url",
      [](const Args& a) -> absl::StatusOr<Value> {
        if (a.size() != 1) return Arity("url");
        return Value::String(tpl::QueryEscape(Texto(a[0])));
      },
      true);
  // Three names for one behaviour: the text goes out unescaped. The lambda keeps the pointer
  // itself, which stays valid after the loop because it points to a string literal.
  for (const char* name : {"raw", "unsafe", "safeHtml"}) {
    set.AddFunc(
        name,
        [name](const Args& a) -> absl::StatusOr<Value> {
          if (a.size() != 1) return Arity(name);
          return Value::String(Texto(a[0]));
        },
        true);
  }
  set.AddFunc("repeat", Repeat([s](size_t size, int64_t count) -> absl::Status {
                // Must come first, since the cast below would turn a negative count into a huge
                // one.
                if (count < 0) return Error("repeat: negative count");
                size_t max = s->limites().max_texto;
                // Divides instead of multiplying so that nothing can overflow; the test on size
                // also guards the division. With max 10 and a text of 3 bytes, 3 copies pass and 4
                // are refused.
                if (size > 0 && max > 0 && static_cast<uint64_t>(count) > max / size)
                  return Errorf("repeat: o resultado passa do limite de %d bytes", max);
                return absl::OkStatus();
              }));
  // No limit is needed for memory, as Faixa stores no numbers. A reversed or empty range gives an
  // empty list.
  set.AddFunc("ints", Ints([](int64_t, int64_t) { return absl::OkStatus(); }));
}

// Numbers for randString and formatDinheiro are read with ArgDecimal, so an integer of the data is
// an error there. printf keeps a pointer to the set, which must therefore stay in place as long as
// its functions.
void JetTemplateAddGloalfunctions(Set& set) {
  set.AddFunc("randString", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() > 2) return Arity("strRandString");
    int64_t n = 10;
    if (!a.empty()) {
      auto d = ArgDecimal(a[0], "randString");
      if (!d.ok()) return d.status();
      double t = std::trunc(*d);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
      // check comes before the cast, and a fraction is dropped: 3.7 asks for 3 characters.
      if (!(t >= 0 && t <= static_cast<double>(kMaxRandString)))
        return Errorf("randString: o tamanho passa do limite de %d caracteres", kMaxRandString);
      n = static_cast<int64_t>(t);
    }
    std::string alfabeto(kAlfabetoPadrao);
    if (a.size() == 2) alfabeto = Texto(a[1]);
    return Value::String(str::RandString(static_cast<int>(n), alfabeto));
  });
  set.AddFunc("contains", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 2) return Arity("contains");
    return Value::Bool(absl::StrContains(Texto(a[0]), Texto(a[1])));
  });
  set.AddFunc("formatDinheiro", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.empty() || a.size() > 3) return Arity("formatDinheiro");
    auto valor = ArgDecimal(a[0], "formatDinheiro");
    if (!valor.ok()) return valor.status();
    int decimais = 2;
    if (a.size() >= 2) {
      auto d = ArgDecimal(a[1], "formatDinheiro");
      if (!d.ok()) return d.status();
      double t = std::trunc(*d);
      // Held between -1 and 100 before the cast, which is undefined for doubles outside the range
      // of int. NaN falls back to the default of 2, and 2.9 gives 2.
      decimais = std::isnan(t) ? 2 : t < -1 ? -1 : t > 100 ? 100 : static_cast<int>(t);
    }
    std::string moeda = a.size() == 3 ? Texto(a[2]) : "BRL";
    return Value::String(number::FormatMoney(*valor, moeda, decimais));
  });
  set.AddFunc("formatDateTime", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.empty() || a.size() > 3) return Arity("formatDateTime");
    std::string layout = a.size() >= 2 ? Texto(a[1]) : std::string(kLayoutPadrao);
    std::string zona = a.size() == 3 ? Texto(a[2]) : std::string(kZonaPadrao);
    // A value that is no date gives empty text, not an error, so a template can print an optional
    // date without testing it.
    auto t = Momento(a[0]);
    // The zero moment and the empty timestamp (the Unix epoch) are no date.
    if (!t || t->IsZero() || t->RFC3339() == "1970-01-01T00:00:00Z") return Value::String("");
    // Converting to the zone changes only the clock reading, not the moment: 17:30 UTC prints as
    // 14:30 in the default zone.
    return Value::String(types::FormatLayout(t->In(Zona(zona)), layout));
  });
  set.AddFunc("now", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() > 1) return Arity("now");
    std::string layout = a.empty() ? std::string(kLayoutPadrao) : Texto(a[0]);
    // Uses the local zone of the process, not the default zone of formatDateTime, so the two may
    // show different hours for the same moment.
    return Value::String(types::FormatLayout(types::Time::Now(absl::LocalTimeZone()), layout));
  });
  set.AddFunc("daysSince", [](const Args& a) -> absl::StatusOr<Value> {
    if (a.size() != 1) return Arity("daysSince");
    auto t = Momento(a[0]);
    // The empty timestamp is not treated as absent here, unlike in formatDateTime: it counts the
    // days since 1970.
    if (!t || t->IsZero()) return Value::Int(0);
    // Counts full periods of 24 hours, not calendar days: 47 hours give 1 and 49 give 2. A moment
    // in the future comes out negative and is returned as 0.
    double days = std::trunc(absl::ToDoubleHours(absl::Now() - t->instant()) / 24);
    return Value::Int(days > 0 ? static_cast<int64_t>(days) : 0);
  });
  const Set* s = &set;
  set.AddFunc("printf", [s](const Args& a) -> absl::StatusOr<Value> {
    if (a.empty()) return Arity("printf");
    // Finds a number of four or more digits, or a "*", before the letter that ends a directive, so
    // "%d 2024" passes and "%1000d" does not. A "*" takes its width from an argument, which
    // PrintfMaximo does not look at.
    static const re2::RE2 kLargura(R"(%[^a-zA-Z%]*(\d{4,}|\*))");
    std::string format = Texto(a[0]);
    if (re2::RE2::PartialMatch(format, kLargura))
      return Error("printf: largura ou precisão acima de 999 não é aceita");
    Args values(a.begin() + 1, a.end());
    size_t max = s->limites().max_texto;
    // Has to follow the check above, because PrintfMaximo adds up widths on the assumption that
    // they are short. The estimate is skipped when the set has no limit.
    if (max > 0 && PrintfMaximo(format, values) > max)
      return Errorf("printf: o resultado passa do limite de %d bytes", max);
    return Value::String(tpl::Sprintf(format, values));
  });
}

// Registers repeat and ints under the names AdicionaBuiltins uses, with fixed limits that do not
// depend on the set's max_texto.
void LimitaFuncoesDoUsuario(Set& set) {
  set.AddFunc("repeat", Repeat([](size_t size, int64_t count) -> absl::Status {
                // Whole division gives the highest count allowed: 32768 for a text of 2 bytes, and
                // 0 for one longer than kMaxRepeat. Empty text has no upper limit, since Repeat
                // does not loop over it.
                if (count < 0 || (size > 0 && kMaxRepeat / static_cast<int64_t>(size) < count))
                  return Errorf("repeat: o resultado passa do limite de %d caracteres", kMaxRepeat);
                return absl::OkStatus();
              }));
  set.AddFunc("ints", Ints([](int64_t from, int64_t to) -> absl::Status {
                // Stricter than the built-in, which gives an empty list for such a range.
                if (from >= to) return Error("ints: o início precisa ser menor que o fim");
                // The unsigned difference is right even when the signed one would overflow.
                // ints(0, 10000) passes and ints(0, 10001) is refused.
                if (static_cast<uint64_t>(to) - static_cast<uint64_t>(from) >
                    static_cast<uint64_t>(kMaxInts))
                  return Errorf("ints: a faixa passa do limite de %d números", kMaxInts);
                return absl::OkStatus();
              }));
  // The arguments are ignored, so a call with any number of them fails with this same message.
  set.AddFunc("dump", [](const Args&) -> absl::StatusOr<Value> {
    return Error("dump não está disponível");
  });
}

}  // namespace dv::jet
