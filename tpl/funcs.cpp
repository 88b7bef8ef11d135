// The functions shared by every template.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/errors.h"
#include "crypt/keyring.h"
#include "date/date.h"
#include "file/files.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "tpl/format.h"
#include "tpl/render.h"
#include "types/golayout.h"
#include "validation/checks.h"

namespace dv::tpl {
namespace {

// The value is settled first and then handed over by kind, so the number code still sees whether
// it got a bool, an integer, a float or text. Absent and nil values both become the empty
// number::Value. Kinds with no case of their own go in as their printed text.
number::Value ToNumber(const Value& raw) {
  Value v = raw.Settled();
  switch (v.kind()) {
    case Value::Kind::kInvalid:
    case Value::Kind::kNil:
      return number::Value();
    case Value::Kind::kBool:
      return number::Value(v.b());
    case Value::Kind::kInt:
      return number::Value(v.i());
    case Value::Kind::kUint:
      return number::Value(v.u());
    // d() is cast back to float so that the number is built from a float argument and not from a
    // double, which would lose the 32-bit origin.
    case Value::Kind::kFloat32:
      return number::Value(static_cast<float>(v.d()));
    case Value::Kind::kFloat64:
      return number::Value(v.d());
    case Value::Kind::kString:
      return number::Value(v.s());
    default:
      return number::Value(v.Printed());
  }
}

// The result is a bare double, so functions that read operands this way have no channel for
// reporting one that is not a number.
double Float(const Value& v) { return number::ToFloat64(ToNumber(v), 64); }

// The count must match exactly. Each function in Build calls this before touching its arguments,
// because the bodies index a[0] and a[1] with no check of their own. Calling inc with nothing
// gives "wrong number of args for inc: want 1 got 0".
absl::Status Arity(const Args& args, size_t n, std::string_view name) {
  if (args.size() != n) {
    return Errorf("wrong number of args for %s: want %d got %d", std::string(name),
                  static_cast<int>(n), static_cast<int>(args.size()));
  }
  return absl::OkStatus();
}

// Money of a value: absent is 0, text is read with a point, integers and
// floats as they are; anything else is not a money value.
std::string Dinheiro(const Value& raw, int64_t decimals, std::string_view currency) {
  Value v = raw.Settled();
  double x = 0;
  switch (v.kind()) {
    case Value::Kind::kInvalid:
    case Value::Kind::kNil:
      break;
    case Value::Kind::kString: {
      const std::string& s = v.s();
      char* end = nullptr;
      errno = 0;
      // strtod is skipped for empty text, which leaves end null; the test below therefore has to
      // ask s.empty() before it reads *end.
      x = s.empty() ? 0 : std::strtod(s.c_str(), &end);
      // Text counts only when strtod consumes all of it: "10.5" passes, while "1.234,5" stops at
      // the comma and is refused. Leading blanks need their own test because strtod skips them
      // silently. The cast to unsigned char matters for bytes above 127, since isspace is
      // undefined for negative values.
      if (s.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(s[0]))) {
        // The message is returned as the result text, not as a status, so the page goes on
        // rendering with the words in place of the amount.
        return "Invalid value";
      }
      break;
    }
    case Value::Kind::kInt:
      x = static_cast<double>(v.i());
      break;
    case Value::Kind::kFloat32:
    case Value::Kind::kFloat64:
      x = v.d();
      break;
    default:
      return "Invalid type";
  }
  return number::FormatMoney(x, currency, static_cast<int>(decimals));
}

// Only a time value passes; date text is refused here, unlike in FormataData. An absent value gets
// its own message because it has no type to name.
absl::StatusOr<types::Time> ArgTime(const Value& v) {
  if (v.kind() == Value::Kind::kTime) return v.time();
  if (!v.IsValid()) return Error("invalid value; expected time.Time");
  return Errorf("wrong type for value; expected time.Time; got %s", v.Settled().TypeName());
}

// An absent argument is a success holding a null pointer, not an error, so callers must be ready
// for null; TimestampText is. The pointer is handed on as the value gives it, without copying the
// message.
absl::StatusOr<const google::protobuf::Timestamp*> ArgTimestamp(const Value& v) {
  if (v.kind() == Value::Kind::kTimestamp) return v.timestamp();
  if (!v.IsValid()) return nullptr;
  return Errorf("wrong type for value; expected *timestamppb.Timestamp; got %s",
                v.Settled().TypeName());
}

// Gives empty text for whatever cannot be shown as a date: a null pointer, seconds or nanos out of
// range, or a failed conversion. Templates then print nothing there and carry on.
std::string TimestampText(const google::protobuf::Timestamp* ts, std::string_view layout) {
  if (!ts) return "";
  // The range of seconds is half open: the lower bound itself passes and the upper one is refused.
  // Nanos may run from 0 to 999999999.
  if (ts->seconds() < -62135596800 || ts->seconds() >= 253402300800 || ts->nanos() < 0 ||
      ts->nanos() > 999999999) {
    return "";
  }
  // The layout is applied to São Paulo time, so the printed day can differ from the UTC day. 12:00
  // UTC on 2024-03-05 prints as 09:00.
  auto t = date::TimestampToTime(ts, date::kSaoPaulo);
  if (!t.ok()) return "";
  return types::FormatLayout(*t, layout);
}

// Each entry follows the same order: check the count, convert the arguments, then compute. The
// first failing step returns its status and ends the call. The name given to Arity is repeated by
// hand from the map key, so renaming a function means changing both.
FuncMap Build() {
  FuncMap f;
  f["inc"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "inc"); !st.ok()) return st;
    auto i = ArgInt(a[0]);
    if (!i.ok()) return i.status();
    return Value::Int(*i + 1);
  };
  // The amount goes to Dinheiro as the raw value, so a bad amount turns into text in the page,
  // while a decimals argument that is not an integer is a real error.
  f["formatDinheiro"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 2, "formatDinheiro"); !st.ok()) return st;
    auto d = ArgInt(a[1]);
    if (!d.ok()) return d.status();
    return Value::String(Dinheiro(a[0], *d, "BRL"));
  };
  f["isLast"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 2, "isLast"); !st.ok()) return st;
    auto i = ArgInt(a[0]);
    if (!i.ok()) return i.status();
    int64_t len;
    switch (a[1].kind()) {
      case Value::Kind::kList:
        len = static_cast<int64_t>(a[1].list()->Size());
        break;
      case Value::Kind::kMap:
        len = static_cast<int64_t>(a[1].map()->Size());
        break;
      // Text is measured in bytes, so an accented letter in UTF-8 counts as more than one.
      case Value::Kind::kString:
        len = static_cast<int64_t>(a[1].s().size());
        break;
      default:
        return Errorf("reflect: call of reflect.Value.Len on %s Value",
                      a[1].IsValid() ? a[1].Settled().TypeName() : "zero");
    }
    // The index counts from zero: with three elements, index 2 is the last because 2 + 1 == 3. For
    // an empty collection no index from 0 up matches.
    return Value::Bool(*i + 1 == len);
  };
  // Builds a two-operand function. name and op are captured by copy because the returned lambda
  // lives on in the map after Build has ended; op can be a plain pointer since the operators below
  // capture nothing.
  auto arith = [](std::string name, double (*op)(double, double)) {
    return [name, op](const Args& a) -> absl::StatusOr<Value> {
      if (auto st = Arity(a, 2, name); !st.ok()) return st;
      // Both operands pass through Float and the result is a Float64 even for two integers.
      return Value::Float64(op(Float(a[0]), Float(a[1])));
    };
  };
  f["sum"] = arith("sum", [](double x, double y) { return x + y; });
  f["sub"] = arith("sub", [](double x, double y) { return x - y; });
  f["multi"] = arith("multi", [](double x, double y) { return x * y; });
  // Dividing by zero yields 0, so a template prints 0 and not an infinity or an error.
  f["div"] = arith("div", [](double x, double y) { return y == 0 ? 0.0 : x / y; });
  // Here the amount is read by Float, not by Dinheiro, so the "Invalid value" and "Invalid type"
  // texts of formatDinheiro do not come out of this one.
  f["formatDinheiroSemPrefixo"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 2, "formatDinheiroSemPrefixo"); !st.ok()) return st;
    auto d = ArgInt(a[1]);
    if (!d.ok()) return d.status();
    return Value::String(number::FormatMoney(Float(a[0]), "BRL_NOPREFIX", static_cast<int>(*d)));
  };
  f["formatNumero"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 2, "formatNumero"); !st.ok()) return st;
    auto blank = ArgBool(a[1]);
    if (!blank.ok()) return blank.status();
    double x = Float(a[0]);
    // The flag matters only for zero: 0 with true prints nothing, 0 with false prints "0". The
    // test runs on the converted number, not on the raw argument.
    if (x == 0 && *blank) return Value::String("");
    return Value::String(number::GetFormattedFloat(x));
  };
  // Builds a one-argument function around a fixed mask, copying both strings into the lambda for
  // the same lifetime reason as arith. The argument must convert to text.
  auto masked = [](std::string name, std::string mask) {
    return [name, mask](const Args& a) -> absl::StatusOr<Value> {
      if (auto st = Arity(a, 1, name); !st.ok()) return st;
      auto s = ArgString(a[0]);
      if (!s.ok()) return s.status();
      return Value::String(str::Format(*s, mask));
    };
  };
  f["formatTelefone"] = masked("formatTelefone", "(##) #####-####");
  f["formatCep"] = masked("formatCep", "#####-###");
  f["formatCpfCnpj"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "formatCpfCnpj"); !st.ok()) return st;
    auto s = ArgString(a[0]);
    if (!s.ok()) return s.status();
    // Whatever IsCpf refuses gets the longer mask, including an 11-digit text that is merely not a
    // valid CPF. Format leaves such a text as it was, so "52998224724" comes back bare.
    return Value::String(
        str::Format(*s, validation::IsCpf(*s) ? "###.###.###-##" : "##.###.###/####-##"));
  };
  f["formatDataHoraPadrao"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "formatDataHoraPadrao"); !st.ok()) return st;
    auto t = ArgTime(a[0]);
    if (!t.ok()) return t.status();
    if (t->IsZero()) return Value::String("");
    return Value::String(types::FormatLayout(*t, "02/01/2006 15:04:05"));
  };
  f["formatData"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "formatData"); !st.ok()) return st;
    return Value::String(FormataData(a[0], "02/01/2006"));
  };
  f["formatDataHora"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 2, "formatDataHora"); !st.ok()) return st;
    auto t = ArgTime(a[0]);
    if (!t.ok()) return t.status();
    // The layout is converted before the zero test, so a wrong layout argument is an error even
    // when the time is empty.
    auto layout = ArgString(a[1]);
    if (!layout.ok()) return layout.status();
    if (t->IsZero()) return Value::String("");
    return Value::String(types::FormatLayout(*t, *layout));
  };
  f["formatDataTimestamp"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "formatDataTimestamp"); !st.ok()) return st;
    auto ts = ArgTimestamp(a[0]);
    if (!ts.ok()) return ts.status();
    return Value::String(TimestampText(*ts, "02/01/2006"));
  };
  f["formatDataHoraTimestamp"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "formatDataHoraTimestamp"); !st.ok()) return st;
    auto ts = ArgTimestamp(a[0]);
    if (!ts.ok()) return ts.status();
    return Value::String(TimestampText(*ts, "02/01/2006 15:04:05"));
  };
  f["generateId"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 0, "generateId"); !st.ok()) return st;
    return Value::String(str::Uuid());
  };
  f["dataUri"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "dataUri"); !st.ok()) return st;
    auto s = ArgString(a[0]);
    if (!s.ok()) return s.status();
    return Value::String(file::Base64ToDataUri(*s));
  };
  f["toFloat64"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 2, "toFloat64"); !st.ok()) return st;
    auto bits = ArgInt(a[1]);
    if (!bits.ok()) return bits.status();
    return Value::Float64(number::ToFloat64(ToNumber(a[0]), static_cast<int>(*bits)));
  };
  f["toInt"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "toInt"); !st.ok()) return st;
    return Value::Int(number::ToInt(ToNumber(a[0])));
  };
  f["html"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "html"); !st.ok()) return st;
    auto s = ArgString(a[0]);
    if (!s.ok()) return s.status();
    return Value::String(*s);
  };
  f["escapeHtml"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "escapeHtml"); !st.ok()) return st;
    // An absent value is caught before printing so that it gives empty text and not the printed
    // form of a missing value. Other kinds are accepted too: 1.5 comes out as "1.5".
    if (!a[0].IsValid()) return Value::String("");
    return Value::String(HTMLEscape(a[0].Settled().Printed()));
  };
  f["Static"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "Static"); !st.ok()) return st;
    auto s = ArgString(a[0]);
    if (!s.ok()) return s.status();
    auto p = Static(*s);
    if (!p.ok()) return p.status();
    return Value::String(*p);
  };
  // Counts just maps with AnyKeys, lists with AnyElems and text, the last in bytes. Everything
  // else gives 0 and no error, so a list of typed elements, such as a record's vector of strings,
  // reports 0 whatever its size.
  f["length"] = [](const Args& a) -> absl::StatusOr<Value> {
    if (auto st = Arity(a, 1, "length"); !st.ok()) return st;
    const Value& v = a[0];
    if (v.kind() == Value::Kind::kMap && v.map()->AnyKeys())
      return Value::Int(static_cast<int64_t>(v.map()->Size()));
    if (v.kind() == Value::Kind::kList && v.list()->AnyElems())
      return Value::Int(static_cast<int64_t>(v.list()->Size()));
    if (v.kind() == Value::Kind::kString) return Value::Int(static_cast<int64_t>(v.s().size()));
    return Value::Int(0);
  };
  return f;
}

}  // namespace

const FuncMap& SharedFunctions() {
  // Built once, on the first call; the language makes that initialisation happen once even with
  // several threads. The map is never deleted, so references to it stay good while other static
  // objects are being destroyed.
  static const FuncMap* f = new FuncMap(Build());
  return *f;
}

// Takes more kinds than ArgTime and has no error path: what it cannot read as a date is returned
// as text, so "amanhã" stays "amanhã" and 7 prints as "7".
std::string FormataData(const Value& raw, std::string_view layout) {
  Value v = raw.Settled();
  switch (v.kind()) {
    case Value::Kind::kInvalid:
      return "";
    case Value::Kind::kTime:
      if (v.time().IsZero()) return "";
      return types::FormatLayout(v.time(), layout);
    case Value::Kind::kTimestamp:
      return TimestampText(v.timestamp(), layout);
    case Value::Kind::kString: {
      const std::string& s = v.s();
      if (s.empty()) return "";
      // The full timestamp form is tried before the bare date. The text's own offset is kept:
      // 23:30 at -03:00 on March 5 prints as March 5, although it is already March 6 in UTC.
      if (auto t = types::ParseRFC3339(s)) return types::FormatLayout(*t, layout);
      // A bare date carries no zone, so it is taken as midnight UTC to make a time from it.
      if (auto p = types::ParseForm(s, "%Y-%m-%d")) {
        return types::FormatLayout(types::Time(types::ToInstant(*p, absl::UTCTimeZone())), layout);
      }
      return s;
    }
    default:
      return v.Printed();
  }
}

// Returns the path with the first 8 characters of the file's hash before the extension, so the
// name changes when the content does. With a hash starting 1a2b3c4d, css/app.css gives
// css/app-1a2b3c4d.css. Only the name is computed; no file is written under it.
absl::StatusOr<std::string> Static(std::string_view path) {
  // Local: relative, not empty, never climbing above the working folder.
  bool local = !path.empty() && path.front() != '/' && path.find('\0') == std::string_view::npos;
  if (local) {
    int depth = 0;
    size_t start = 0;
    // The bound is inclusive because a path ending in a slash leaves start equal to the size, and
    // that last empty part is still a valid substr.
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string_view part = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      // Depth is tested at each step, not just at the end: a/../../b.css goes 1, 0, -1 and is
      // refused, although its final count would be back at 0. Empty parts and "." leave the depth
      // unchanged.
      if (part == "..") {
        if (--depth < 0) {
          local = false;
          break;
        }
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  if (!local) return Errorf("arquivo fora da pasta do sistema: %s", std::string(path));
  // Normalising before hashing makes ./app.css and app.css give the same result.
  std::filesystem::path p = std::filesystem::path(std::string(path)).lexically_normal();
  auto hash = crypt::FileHash(p.string());
  if (!hash.ok()) return hash.status();
  std::string name = p.filename().string();
  // The last dot decides, so app.min.css keeps "app.min" as its base. Without a dot the hash goes
  // at the very end of the name.
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::filesystem::path out = p.parent_path() / (base + "-" + hash->substr(0, 8) + ext);
  return out.lexically_normal().string();
}

}  // namespace dv::tpl
