/*
 * Loads the program's YAML configuration into a typed, lock-guarded map from dotted path to value.
 * The key table drives both decoding and environment overrides, so a YAML key that isn't in it is
 * ignored. LoadConfig sets the order: read, decode, tighten file permissions, apply overrides,
 * resolve paths, set up the encryption keys, then export `vars` and apply the port variables.
 * Later steps rely on earlier ones, so moving one changes which source wins. Getters answer an
 * empty value for a missing key or another type, so callers check Has when the difference matters.
 */
#include "apps/app/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <variant>

#include "absl/strings/str_format.h"
#include "apps/app/config/duration.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "crypt/keyring.h"
#include "file/atomic.h"
#include "yaml-cpp/yaml.h"

extern char** environ;

namespace dv::config {

// Outside the anonymous namespace: `ConfigModel::Values` holds them, and a
// member of a named class must not have an internal-linkage type.
using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using TextListMap = std::map<std::string, TextList>;
// Records of lists and maps are kept as decoded, in YAML text form.
struct RecordNode {
  // A struct of its own, so that the variant can tell these records from a plain text; Text() on
  // such a key answers an empty string.
  std::string yaml;
};
using Value =
    std::variant<std::string, int64_t, double, bool, TextList, TextMap, TextListMap, RecordNode>;

namespace {

// Decoding, overrides and the search for secrets walk this table in order, so it also fixes the
// order in which errors are listed.
constexpr KeyInfo kKeys[] = {
#include "apps/app/config/config_keys.inc"
};

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Splits at each dot: "db.iam_auth" gives "db" and "iam_auth". An empty path gives one empty part,
// so the result is not empty.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    // For the last part `dot` is npos and the length is huge; substr cuts it at the end of the
    // text.
    parts.emplace_back(path.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// ---- Go-style parsers used by the environment overrides ---------------------

absl::StatusOr<bool> ParseGoBool(const std::string& s) {
  // Narrower than YamlBool: "yes" or "on" works in the file but is refused in an environment
  // variable. Case counts too, so "tRUE" fails.
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (s == t) return true;
  }
  for (const char* f : kFalse) {
    if (s == f) return false;
  }
  return Errorf("strconv.ParseBool: parsing %s: invalid syntax", Quote(s));
}

absl::StatusOr<int64_t> ParseGoInt(const std::string& s) {
  std::string_view digits = s;
  // from_chars accepts a leading minus but not a plus.
  if (!digits.empty() && (digits[0] == '+')) digits.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // "12a" yields 12 but stops before the end, so it is a syntax error. "9223372036854775808" is
  // well formed but one too large, and gets the range error below.
  if (digits.empty() || (digits[0] == '-' && digits.size() == 1) ||
      (ec == std::errc() && ptr != digits.data() + digits.size()) ||
      ec == std::errc::invalid_argument) {
    return Errorf("strconv.ParseInt: parsing %s: invalid syntax", Quote(s));
  }
  if (ec == std::errc::result_out_of_range) {
    return Errorf("strconv.ParseInt: parsing %s: value out of range", Quote(s));
  }
  return v;
}

absl::StatusOr<double> ParseGoFloat(const std::string& s) {
  // Without this, strtod on an empty text would stop at its end and pass as 0.
  if (s.empty()) return Errorf("strconv.ParseFloat: parsing %s: invalid syntax", Quote(s));
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // strtod also reads hexadecimal such as "0x10", which is refused here by its x.
  if (end != s.c_str() + s.size() || s.find_first_of("xX") != std::string::npos) {
    return Errorf("strconv.ParseFloat: parsing %s: invalid syntax", Quote(s));
  }
  // ERANGE is also set for numbers too small to represent. Only overflow is refused: "1e400"
  // fails, while "1e-400" passes as a value near or at zero.
  if (errno == ERANGE && std::isinf(v)) {
    return Errorf("strconv.ParseFloat: parsing %s: value out of range", Quote(s));
  }
  return v;
}

// ---- YAML scalars as a typed decoder reads them ---------------------------

bool PlainScalar(const YAML::Node& n) { return n.Tag() == "?"; }

// nullopt means the text isn't a boolean, which differs from holding false: callers must test for
// presence before they read the value.
std::optional<bool> YamlBool(const std::string& s) {
  static const char* kTrue[] = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                "on",   "On",   "ON",   "y",   "Y"};
  static const char* kFalse[] = {"false", "False", "FALSE", "no", "No", "NO",
                                 "off",   "Off",   "OFF",   "n",  "N"};
  for (const char* t : kTrue) {
    if (s == t) return true;
  }
  for (const char* f : kFalse) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Takes its text by value because it removes the underscores: "1_000" reads as 1000. A leading
// zero alone doesn't mean octal, so "010" is 10 and "0o10" is 8.
std::optional<int64_t> YamlInt(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view v = s;
  if (v[0] == '-' || v[0] == '+') {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  // The length test wants at least one digit after the prefix; a bare "0x" stays in base 10 and
  // fails at the x.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'o' || v[1] == 'O')) {
    base = 8;
    v.remove_prefix(2);
  } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'b' || v[1] == 'B')) {
    base = 2;
    v.remove_prefix(2);
  }
  if (v.empty()) return std::nullopt;
  uint64_t u = 0;
  // Parsing into an unsigned type makes from_chars refuse a second sign, so "--5" is not a number,
  // and leaves room for the magnitude of INT64_MIN.
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), u, base);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  if (neg) {
    // The negative side reaches one further than the positive: "-9223372036854775808" has
    // magnitude 2^63 and is accepted, the next one down is not.
    if (u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Negating while still unsigned avoids the signed overflow that negating 2^63 would cause.
    return static_cast<int64_t>(0 - u);
  }
  if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(u);
}

std::optional<double> YamlFloat(const std::string& s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf") return HUGE_VAL;
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  // Tries the integer forms first, so a float key also takes "1_000" or "0b11", which gives 3.0.
  if (auto i = YamlInt(s)) return static_cast<double>(*i);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Names the type a node appears to have, for error messages. The tests run from narrow to wide:
// YamlFloat accepts integers, so it must come after YamlInt.
std::string YamlTag(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "!!map";
    case YAML::NodeType::Sequence:
      return "!!seq";
    case YAML::NodeType::Scalar: {
      if (!PlainScalar(n)) return "!!str";
      const std::string& s = n.Scalar();
      // Tests whether the text is a boolean at all, so "no" is tagged !!bool as well.
      if (YamlBool(s)) return "!!bool";
      if (YamlInt(s)) return "!!int";
      if (YamlFloat(s)) return "!!float";
      return "!!str";
    }
    default:
      return "!!null";
  }
}

// Lists and maps give an empty text, and Mismatch then leaves the value out of its message.
std::string Describe(const YAML::Node& n) {
  if (n.IsScalar()) return "`" + n.Scalar() + "`";
  return "";
}

std::string GoTypeName(Kind k) {
  switch (k) {
    case Kind::kText:
      return "string";
    case Kind::kInt:
      return "int64";
    case Kind::kFloat:
      return "float64";
    case Kind::kBool:
      return "bool";
    case Kind::kTextList:
      return "[]string";
    case Kind::kTextMap:
      return "map[string]string";
    case Kind::kTextListMap:
      return "map[string][]string";
    case Kind::kRecordList:
      return "[]struct";
    case Kind::kRecordMap:
      return "map[string]struct";
  }
  return "?";
}

// Turns YAML nodes into Values and gathers the mismatches instead of stopping at the first, so one
// start can report them all. A method that answers nullopt has already recorded why.
class Decoder {
 public:
  std::vector<std::string> errors;
  // The key being decoded holds a credential: its value stays out of the
  // messages (they end in the start's fatal log line).
  bool secret = false;

  void Mismatch(const YAML::Node& n, const std::string& into) {
    std::string what = YamlTag(n);
    std::string desc = secret ? "" : Describe(n);
    errors.push_back(absl::StrFormat("line %d: cannot unmarshal %s%s into %s", n.Mark().line + 1,
                                     what, desc.empty() ? "" : " " + desc, into));
  }

  std::optional<Value> Scalar(const YAML::Node& n, Kind k) {
    if (!n.IsScalar()) {
      Mismatch(n, GoTypeName(k));
      return std::nullopt;
    }
    const std::string& s = n.Scalar();
    switch (k) {
      case Kind::kText:
        // A text key takes any scalar as it was written: 8080 stays "8080" and no stays "no", with
        // or without quotes.
        return Value(s);
      case Kind::kBool:
        // Quoting makes a scalar a text, so "true" in quotes is refused for a boolean key; the
        // same goes for the numbers below.
        if (PlainScalar(n)) {
          if (auto b = YamlBool(s)) return Value(*b);
        }
        break;
      case Kind::kInt:
        if (PlainScalar(n)) {
          if (auto i = YamlInt(s)) return Value(*i);
        }
        break;
      case Kind::kFloat:
        if (PlainScalar(n)) {
          if (auto f = YamlFloat(s)) return Value(*f);
        }
        break;
      default:
        break;
    }
    // Reached when the scalar doesn't read as the wanted kind, or when `k` isn't a scalar kind.
    Mismatch(n, GoTypeName(k));
    return std::nullopt;
  }

  // All or nothing: one nested list or map fails the whole list, while a null item becomes an
  // empty text and keeps its position.
  std::optional<TextList> List(const YAML::Node& n) {
    if (!n.IsSequence()) {
      Mismatch(n, "[]string");
      return std::nullopt;
    }
    TextList out;
    for (const auto& item : n) {
      if (item.IsNull()) {
        out.emplace_back();
      } else if (item.IsScalar()) {
        out.push_back(item.Scalar());
      } else {
        Mismatch(item, "string");
        return std::nullopt;
      }
    }
    return out;
  }

  std::optional<Value> Collection(const YAML::Node& n, Kind k) {
    switch (k) {
      case Kind::kTextList: {
        auto l = List(n);
        if (!l) return std::nullopt;
        return Value(std::move(*l));
      }
      case Kind::kTextMap: {
        // A node of the wrong shape breaks out of the switch to the shared Mismatch at the end.
        if (!n.IsMap()) break;
        TextMap m;
        for (const auto& kv : n) {
          if (!kv.second.IsNull() && !kv.second.IsScalar()) {
            Mismatch(kv.second, "string");
            return std::nullopt;
          }
          // A key written without a value stays in the map with an empty text instead of being
          // dropped.
          m[kv.first.Scalar()] = kv.second.IsNull() ? "" : kv.second.Scalar();
        }
        return Value(std::move(m));
      }
      case Kind::kTextListMap: {
        if (!n.IsMap()) break;
        TextListMap m;
        for (const auto& kv : n) {
          if (kv.second.IsNull()) {
            // As with single texts, a name without a value is kept, here with an empty list.
            m[kv.first.Scalar()] = {};
            continue;
          }
          auto l = List(kv.second);
          if (!l) return std::nullopt;
          m[kv.first.Scalar()] = std::move(*l);
        }
        return Value(std::move(m));
      }
      case Kind::kRecordList:
        if (!n.IsSequence()) break;
        // YAML::Node is a handle to a shared tree, so the text form is stored: copies of the model
        // then share nothing. A reader parses it again, as GetBranding does.
        return Value(RecordNode{YAML::Dump(n)});
      case Kind::kRecordMap:
        if (!n.IsMap()) break;
        return Value(RecordNode{YAML::Dump(n)});
      default:
        break;
    }
    Mismatch(n, GoTypeName(k));
    return std::nullopt;
  }
};

}  // namespace

// The map and the lock that guards it. Getters take the lock shared and setters take it
// exclusively. std::less<> lets find() take a string_view without building a string.
struct ConfigModel::Values {
  mutable std::shared_mutex mu;
  std::map<std::string, Value, std::less<>> values;
};

std::span<const KeyInfo> AllKeys() { return kKeys; }

// Scans the table and answers null for an unknown path. The pointer refers to a constant table and
// stays valid for the life of the program.
const KeyInfo* FindKey(std::string_view path) {
  for (const auto& k : kKeys) {
    if (k.path == path) return &k;
  }
  return nullptr;
}

ConfigModel::ConfigModel() : values_(std::make_unique<Values>()) {}
ConfigModel::~ConfigModel() = default;
// The mutex can't be copied, so the new model gets its own and copies the values while holding the
// source's lock.
ConfigModel::ConfigModel(const ConfigModel& o) : values_(std::make_unique<Values>()) {
  std::shared_lock lock(o.values_->mu);
  values_->values = o.values_->values;
}
ConfigModel& ConfigModel::operator=(const ConfigModel& o) {
  // Self-assignment would otherwise copy the whole map for nothing.
  if (this == &o) return *this;
  std::map<std::string, Value, std::less<>> copy;
  {
    // The source's lock is released before this object's own is taken. Holding both could deadlock
    // two threads that assign a = b and b = a at once.
    std::shared_lock lock(o.values_->mu);
    copy = o.values_->values;
  }
  std::unique_lock lock(values_->mu);
  values_->values = std::move(copy);
  return *this;
}

// Each getter returns a copy, so the result stays valid after another thread sets the key. There
// is no conversion between types: Int on a key that holds the text "8080" answers 0.
#define DV_CONFIG_GETTER(Name, Type)                               \
  Type ConfigModel::Name(std::string_view path) const {            \
    std::shared_lock lock(values_->mu);                            \
    auto it = values_->values.find(path);                          \
    if (it == values_->values.end()) return Type{};                \
    if (const auto* v = std::get_if<Type>(&it->second)) return *v; \
    return Type{};                                                 \
  }
DV_CONFIG_GETTER(Text, std::string)
DV_CONFIG_GETTER(Int, int64_t)
DV_CONFIG_GETTER(Float, double)
DV_CONFIG_GETTER(Bool, bool)
DV_CONFIG_GETTER(TextList, std::vector<std::string>)
using StringMap = std::map<std::string, std::string>;
// The alias is needed because the comma in std::map<K, V> would split the macro's argument in two.
DV_CONFIG_GETTER(TextMap, StringMap)
#undef DV_CONFIG_GETTER

bool ConfigModel::Has(std::string_view path) const {
  // True for a stored value of any type, even an empty one.
  std::shared_lock lock(values_->mu);
  return values_->values.find(path) != values_->values.end();
}

// Neither this setter nor those below check the path against the key table or the previous type.
// SetText on a key that held an integer replaces it, and Int then answers 0.
void ConfigModel::SetText(std::string_view path, std::string value) {
  std::unique_lock lock(values_->mu);
  values_->values[std::string(path)] = std::move(value);
}
void ConfigModel::SetInt(std::string_view path, int64_t value) {
  std::unique_lock lock(values_->mu);
  values_->values[std::string(path)] = value;
}
void ConfigModel::SetFloat(std::string_view path, double value) {
  std::unique_lock lock(values_->mu);
  values_->values[std::string(path)] = value;
}
void ConfigModel::SetBool(std::string_view path, bool value) {
  std::unique_lock lock(values_->mu);
  values_->values[std::string(path)] = value;
}

double ConfigModel::GetJwtTokenExpiryHours() const {
  std::string text = Text("security.jwt.token_expiry");
  // A missing or empty setting gives the 12 hour default silently; an unreadable one gives the
  // same value but logs an error.
  if (text.empty()) return 12;
  auto d = ParseGoDuration(text);
  if (!d.ok()) {
    log::Error(absl::StrFormat("token_expiry invalido: %s, usando padrao 12h", text),
               {log::Err(d.status())});
    return 12;
  }
  // The division treats the parsed duration as seconds: 5400 gives 1.5 hours.
  return *d / 3600.0;
}

std::string ConfigModel::GetCustomEnv(std::string_view, std::string_view fallback) const {
  // The terminal keeps no custom settings.
  return std::string(fallback);
}

// Builds the branding in layers: fixed defaults, then the entry for `name` in apps.branding, then,
// for the portal, the first of the given settings. Each later layer replaces just the fields it
// fills in.
AppBranding ConfigModel::GetBranding(
    std::string_view name, std::string_view base_url,
    const std::vector<const PortalBrandingSettings*>& portal) const {
  AppBranding b;
  b.AppName = Text("applicationName");
  b.LogoUrl = "/logo.png";
  b.BaseUrl = std::string(base_url);
  b.PrimaryColor = "#007bff";
  b.SecondaryColor = "#0056b3";
  auto merge = [&b](const AppBranding& o) {
    for (auto [dst, src] : {std::pair{&b.AppName, &o.AppName},
                            {&b.LogoUrl, &o.LogoUrl},
                            {&b.BaseUrl, &o.BaseUrl},
                            {&b.PrimaryColor, &o.PrimaryColor},
                            {&b.SecondaryColor, &o.SecondaryColor},
                            {&b.LoginMessage, &o.LoginMessage}}) {
      // An empty field keeps the earlier layer's value, so a layer can't blank out a field set
      // before it.
      if (!src->empty()) *dst = *src;
    }
  };
  // The text is copied out under the lock and parsed after its release, so that setters don't wait
  // for the YAML parser.
  std::string records;
  {
    std::shared_lock lock(values_->mu);
    auto it = values_->values.find(std::string_view("apps.branding"));
    if (it != values_->values.end()) {
      if (const auto* r = std::get_if<RecordNode>(&it->second)) records = r->yaml;
    }
  }
  if (!records.empty()) {
    try {
      YAML::Node all = YAML::Load(records);
      YAML::Node entry = all[std::string(name)];
      if (entry && entry.IsMap()) {
        auto field = [&entry](const char* k) {
          // A missing field or one that isn't a scalar becomes an empty text, which merge skips.
          YAML::Node v = entry[k];
          return v && v.IsScalar() ? v.Scalar() : std::string();
        };
        merge(AppBranding{field("app_name"), field("logo_url"), field("base_url"),
                          field("primary_color"), field("secondary_color"),
                          field("login_message")});
      }
    } catch (const YAML::Exception&) {
      // Already validated at load; nothing to merge.
    }
  }
  // Applies to this one name and to the first element alone. The empty third field leaves BaseUrl
  // as the earlier layers set it.
  if (name == "portal" && !portal.empty() && portal.front() != nullptr) {
    const auto* p = portal.front();
    merge(AppBranding{p->AppName, p->LogoUrl, "", p->PrimaryColor, p->SecondaryColor,
                      p->LoginMessage});
  }
  return b;
}

namespace {

// Nodes a configuration document may hold, aliases counted where they are
// used; a document past it is refused.
constexpr size_t kMaxYamlNodes = 100000;
constexpr std::string_view kExcessiveAliasing = "yaml: document contains excessive aliasing";

// The YAML reader keeps the first of two equal keys and says nothing, so a
// key written twice would silently lose the later value: refuse it, naming
// both lines.
//
// Aliases are followed where they are used, so a few lines of anchors can
// stand for billions of nodes: the walk has a budget of nodes and refuses a
// document that spends it.
absl::Status RefuseDuplicateKeys(const YAML::Node& node, size_t* budget) {
  // The budget is shared by the whole walk through the pointer, so nested aliases add up: a list
  // of ten aliases repeated six levels deep would need over a million visits and stops after
  // 100000.
  if (*budget == 0) return Error(std::string(kExcessiveAliasing));
  --*budget;
  if (node.IsSequence()) {
    for (const auto& item : node) {
      if (auto st = RefuseDuplicateKeys(item, budget); !st.ok()) return st;
    }
    return absl::OkStatus();
  }
  if (!node.IsMap()) return absl::OkStatus();
  // Made anew for each map, so the same key under two different parents doesn't clash.
  std::map<std::string, int> seen;  // key -> line
  for (const auto& entry : node) {
    // Keys that aren't scalars are not compared, but their values are still walked below.
    if (entry.first.IsScalar()) {
      const int line = entry.first.Mark().line + 1;
      // When the key exists, emplace leaves the map alone and `it` points to the first entry,
      // which gives the earlier line for the message.
      auto [it, fresh] = seen.emplace(entry.first.Scalar(), line);
      if (!fresh) {
        return Errorf("yaml: line %d: mapping key %s already defined at line %d", line,
                      Quote(entry.first.Scalar()), it->second);
      }
    }
    if (auto st = RefuseDuplicateKeys(entry.second, budget); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// Keys whose values are credentials (passwords, tokens, secret and private
// keys).
bool IsSecretKey(std::string_view path) {
  // Looks at the last part of the path alone. Without a dot, rfind gives npos and the + 1 wraps to
  // 0, so the whole path is used.
  std::string last = AsciiLower(path.substr(path.rfind('.') + 1));
  auto ends = [&](std::string_view tail) {
    return last.size() >= tail.size() &&
           last.compare(last.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (last.find("password") != std::string::npos || last.find("secret") != std::string::npos)
    return true;
  if (last == "token" || ends("_token") || ends("authtoken") || last == "previous_tokens" ||
      last == "previous_keys")
    return true;
  // Matches "security.encryption.key" but not "api.grpc.tls.key_file", whose value is the path of
  // a file and not the key itself.
  return ends("key") && last != "public_key";
}

// A configuration file that holds a credential is for the owner only: the
// group and other bits are taken away (with a warning), or, when that is not
// possible, the warning says the file stays open.
void ProtectSecretFile(const std::string& path, const ConfigModel& cfg) {
  struct stat st {};
  // Nothing to do for a file that can't be examined, isn't regular or is already closed to others:
  // mode 0644 & 077 leaves 044 and goes on, 0600 leaves 0 and returns.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
  bool holds_secret = false;
  for (const auto& key : kKeys) {
    if (!IsSecretKey(key.path) || !cfg.Has(key.path)) continue;
    // A key that is present but empty holds no secret. Both getters are asked because each answers
    // empty for the other's type, and some secrets, such as previous_keys, are lists.
    if (!cfg.Text(key.path).empty() || !cfg.TextList(key.path).empty()) {
      holds_secret = true;
      break;
    }
  }
  if (!holds_secret) return;
  // Keeps the owner's bits as they are: 0644 becomes 0600 and 0750 becomes 0700.
  if (::chmod(path.c_str(), st.st_mode & 07700) == 0) {
    log::Warn(
        "o arquivo de configuração guarda segredos e podia ser lido por outros usuários; agora só "
        "o dono o lê",
        {{"arquivo", path}});
  } else {
    log::Warn(
        "o arquivo de configuração guarda segredos e pode ser lido por outros usuários deste "
        "computador; "
        "deixe-o só para o dono (chmod 600)",
        {{"arquivo", path}, log::Err(std::strerror(errno))});
  }
}

}  // namespace

// Parses the text, refuses repeated keys, then looks up each path of the key table and decodes
// what it finds. The result is either a whole model or an error that lists each mismatch; no
// partly filled model gets out.
absl::StatusOr<ConfigModel> DecodeConfig(std::string_view yaml) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  }
  size_t budget = kMaxYamlNodes;
  // Must run before the lookups below, which would see just one of two equal keys.
  if (auto st = RefuseDuplicateKeys(root, &budget); !st.ok()) return st;
  ConfigModel cfg;
  // An empty document is valid and gives a model with no keys set.
  if (!root || root.IsNull()) return cfg;
  Decoder dec;
  if (!root.IsMap()) {
    dec.Mismatch(root, "config.ConfigModel");
    return Errorf("yaml: unmarshal errors:\n  %s", dec.errors.front());
  }
  // Parents already reported as having the wrong shape. With "db: 5", db.password and db.iam_auth
  // both fail at "db", but the error is listed once.
  std::set<std::string> bad_branches;
  for (const auto& key : kKeys) {
    auto parts = SplitPath(key.path);
    YAML::Node node = root;
    std::string walked;
    bool found = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!node.IsMap()) {
        // A null parent, such as a "db:" with nothing under it, counts as not set and isn't an
        // error.
        if (!node.IsNull() && bad_branches.insert(walked).second) dec.Mismatch(node, "struct");
        found = false;
        break;
      }
      YAML::Node next = node[parts[i]];
      if (!next) {
        found = false;
        break;
      }
      // reset points the handle at the child. A plain assignment would write the child's content
      // into the shared tree and corrupt `root` for the keys that follow.
      node.reset(next);
      walked += (walked.empty() ? "" : ".") + parts[i];
    }
    // A key written with a null value is left out, so Has answers false for it.
    if (!found || node.IsNull()) continue;
    // Set just around this key's decoding, so that a mismatch shows neither a secret's value here
    // nor hides the value of an ordinary key later.
    dec.secret = IsSecretKey(key.path);
    std::optional<Value> v =
        IsLeaf(key.kind) ? dec.Scalar(node, key.kind) : dec.Collection(node, key.kind);
    dec.secret = false;
    if (v) cfg.values_->values[std::string(key.path)] = std::move(*v);
  }
  // Checked after the loop, so the message covers all the keys and the user can correct them in
  // one go.
  if (!dec.errors.empty()) {
    std::string msg = "yaml: unmarshal errors:";
    for (const auto& e : dec.errors) msg += "\n  " + e;
    return Error(msg);
  }
  return cfg;
}

// ---- environment overrides --------------------------------------------------

EnvLookup ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    // Keeps an unset variable apart from one set to an empty text; ApplyEnvOverrides treats the
    // two differently.
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

namespace {
class ProcessEnvironmentImpl : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  void Set(const std::string& name, const std::string& value) override {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
};
}  // namespace

Environment& ProcessEnvironment() {
  // Created on first use and shared by all callers; it holds no state of its own.
  static ProcessEnvironmentImpl env;
  return env;
}

// Lowers capitals and puts an underscore before each: "jsonKeyFile" gives "json_key_file".
// Capitals in a row are split one by one, so "gcpURL" gives "gcp_u_r_l". Environment variable
// names depend on this, so a change here renames them.
std::string ToSnakeCase(std::string_view key) {
  auto separator = [](char c) {
    return c == '-' || c == '.' || c == '_' || std::isspace(static_cast<unsigned char>(c));
  };
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (separator(c)) {
      // A run of separators gives one underscore, and leading ones give none.
      if (!out.empty() && out.back() != '_') out.push_back('_');
      continue;
    }
    if (c >= 'A' && c <= 'Z') {
      // No underscore after a separator, which has already written one: "a-B" gives "a_b".
      if (i > 0 && !separator(key[i - 1])) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      continue;
    }
    out.push_back(c);
  }
  size_t b = out.find_first_not_of('_');
  // Nothing is left when the key was empty or made of separators alone.
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

// Gives the variable that overrides a path: "apps.fileManager.gcs.json_key_file" becomes
// APPS_FILE_MANAGER_GCS_JSON_KEY_FILE.
std::string EnvName(std::string_view dotted_path) {
  std::string out;
  for (const auto& part : SplitPath(dotted_path)) {
    if (!out.empty()) out.push_back('_');
    for (char c : ToSnakeCase(part))
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

// Parses before it stores, so a failure leaves the key's earlier value in place. Texts are stored
// as given, while numbers and booleans are trimmed first.
absl::Status AssignValue(ConfigModel& cfg, const KeyInfo& key, const std::string& text) {
  switch (key.kind) {
    case Kind::kText:
      cfg.SetText(key.path, text);
      return absl::OkStatus();
    case Kind::kBool: {
      auto b = ParseGoBool(Trim(text));
      if (!b.ok()) return b.status();
      cfg.SetBool(key.path, *b);
      return absl::OkStatus();
    }
    case Kind::kInt: {
      auto i = ParseGoInt(Trim(text));
      if (!i.ok()) return i.status();
      cfg.SetInt(key.path, *i);
      return absl::OkStatus();
    }
    case Kind::kFloat: {
      auto f = ParseGoFloat(Trim(text));
      if (!f.ok()) return f.status();
      cfg.SetFloat(key.path, *f);
      return absl::OkStatus();
    }
    default:
      // Lists, maps and records have no single-text form and can't be set through this function.
      return Errorf("chave %s não é um valor simples", std::string(key.path));
  }
}

// A bad value is logged and skipped, and the load goes on with what the file said. A variable set
// to an empty text does count: it clears a text key, while for a number or boolean it fails to
// parse and is ignored.
void ApplyEnvOverrides(ConfigModel& cfg, const EnvLookup& lookup) {
  for (const auto& key : kKeys) {
    if (!IsLeaf(key.kind)) continue;
    std::string name = EnvName(key.path);
    auto value = lookup(name);
    if (!value) continue;
    absl::Status st = AssignValue(cfg, key, *value);
    if (!st.ok()) {
      log::Warn(absl::StrFormat("config env override ignorado path=%s env=%s: %s", Quote(key.path),
                                Quote(name), std::string(st.message())));
    }
  }
}

std::string RewriteLocalFrontendHost(std::string_view frontend_host, std::string_view port_text) {
  std::string port = Trim(port_text);
  if (port.empty()) return std::string(frontend_host);
  std::string address = Trim(frontend_host);
  if (address.empty()) return "http://localhost:" + port;
  // scheme://[userinfo@]host[:port][/path][?query][#fragment]
  std::string_view url = frontend_host;
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(frontend_host);
  size_t auth_start = scheme_end + 3;
  // The authority ends at the first of these marks, so a colon or @ in the path or query isn't
  // mistaken for part of the host.
  size_t auth_end = url.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  size_t at = authority.rfind('@');
  // Keeps the @ itself, so that the pieces can simply be joined again at the end.
  std::string_view userinfo = at == std::string_view::npos ? "" : authority.substr(0, at + 1);
  std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = hostport;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::string(frontend_host);
    host = host.substr(1, close - 1);
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
  }
  if (host != "localhost" && host != "127.0.0.1") return std::string(frontend_host);
  return std::string(url.substr(0, auth_start)) + std::string(userinfo) + std::string(host) + ":" +
         port + std::string(url.substr(auth_end));
}

// ---- loading ---------------------------------------------------------------

std::string ResolvePath(std::string_view path, const EnvLookup& lookup) {
  if (path.empty()) return "";
  std::filesystem::path p{std::string(path)};
  if (p.is_absolute()) return std::string(path);
  std::string base = lookup("TAVIMORE_ROOT").value_or("");
  if (base.empty()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // If the working directory can't be read, the path stays relative.
    base = ec ? "" : cwd.string();
  }
  // Resolves dots in the text alone, without looking at the disk: "/srv/app" with "../c.yaml"
  // gives "/srv/c.yaml", whatever symbolic links lie between.
  std::string joined = (std::filesystem::path(base) / p).lexically_normal().string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined.empty() ? "." : joined;
}

// A non-empty CONFIG_SECRET takes precedence and `path` isn't read at all, even if the secret
// can't be fetched.
absl::StatusOr<std::string> Read(const std::string& path, const EnvLookup& lookup,
                                 const SecretReader& secrets) {
  std::string secret = lookup("CONFIG_SECRET").value_or("");
  if (!secret.empty()) {
    // The reader is optional; an empty one falls through to the error below.
    if (secrets) return secrets(secret);
    // The terminal has no secret store to read from.
    return Wrap(Error("cofre de segredos indisponível neste computador"),
                "cliente do Secret Manager");
  }
  return file::ReadFile(path);
}

// Besides returning the model it changes the process: it configures the encryption keys and sets
// the variables listed under `vars`. An error after those steps doesn't undo them.
absl::StatusOr<LoadResult> LoadConfig(Environment& env, const SecretReader& secrets) {
  EnvLookup lookup = env.Lookup();
  std::string config_file = lookup("CONFIG_FILE").value_or("");
  if (config_file.empty()) config_file = "config.yaml";
  std::string path = ResolvePath(config_file, lookup);

  auto content = Read(path, lookup, secrets);
  if (!content.ok()) {
    std::error_code ec;
    // The error code is ignored here: the directory just helps the message, and is empty if it
    // can't be read.
    std::string cwd = std::filesystem::current_path(ec).string();
    return Errorf("error ao carregar arquivo de config caminho atual: %s error: %s", cwd,
                  std::string(content.status().message()));
  }
  auto decoded = DecodeConfig(*content);
  if (!decoded.ok()) return Errorf("error: %s", std::string(decoded.status().message()));
  // Skipped when the text came from a secret store, as no file was read then. It must precede the
  // overrides, or a password given in the environment would count as one held by the file.
  if (lookup("CONFIG_SECRET").value_or("").empty()) ProtectSecretFile(path, *decoded);
  LoadResult result{std::move(*decoded), path};
  ConfigModel& cfg = result.config;

  // Comes before the path, key and password steps below, so they also see values given through the
  // environment.
  ApplyEnvOverrides(cfg, lookup);

  for (const char* key :
       {"api.grpc.tls.cert_file", "api.grpc.tls.key_file", "api.grpc.tls.ca_file",
        "apps.fileManager.gcs.json_key_file", "errors_tracking.gcpErrorReporting.jsonKeyFile",
        "observability.tracers.gcp.jsonKeyFile", "observability.logging.providers.gcp.jsonKeyFile",
        "message_broker.pubsub.jsonKeyFile", "message_broker.cloud_tasks.json_key_file"}) {
    // The Has check keeps unset keys unset: SetText would otherwise create them with an empty
    // text.
    if (cfg.Has(key)) cfg.SetText(key, ResolvePath(cfg.Text(key), lookup));
  }

  absl::Status ring = crypt::ConfigureSecretKeys(cfg.Text("security.encryption.key"),
                                                 cfg.TextList("security.encryption.previous_keys"));
  if (!ring.ok()) return Errorf("security.encryption: %s", std::string(ring.message()));

  // Checked after the overrides, so a password that arrives through the environment is refused as
  // well.
  if (cfg.Bool("db.iam_auth") && !cfg.Text("db.password").empty()) {
    return Error(
        "db.password tem que ficar vazio com db.iam_auth: a senha é o token IAM da conta do "
        "ambiente");
  }

  // Set after ApplyEnvOverrides has run, so an entry here doesn't override a configuration key
  // through its environment name.
  for (const auto& [name, value] : cfg.TextMap("vars")) env.Set(name, value);

  // These short names are applied last and so win over API_GRPC_PORT and API_HTTP_PORT. An empty
  // one is ignored, unlike in ApplyEnvOverrides.
  if (auto v = lookup("GRPC_PORT"); v && !v->empty()) cfg.SetText("api.grpc.port", *v);
  if (auto v = lookup("HTTP_PORT"); v && !v->empty()) cfg.SetText("api.http.port", *v);
  // Needs no test for an empty value, since RewriteLocalFrontendHost returns the host unchanged
  // when the port is blank.
  if (auto v = lookup("VITE_DEV_SERVER_PORT")) {
    std::string rewritten = RewriteLocalFrontendHost(cfg.Text("frontendHost"), *v);
    if (rewritten != cfg.Text("frontendHost")) cfg.SetText("frontendHost", rewritten);
  }

  std::string secret = lookup("CONFIG_SECRET").value_or("");
  // Reports the secret's name as the source, because the file path was not used.
  if (!secret.empty()) result.source = secret;
  return result;
}

ConfigModel LoadAppConfig() {
  auto loaded = LoadConfig(ProcessEnvironment());
  // The lines below read `loaded` without another check, so they rely on Fatal ending the process.
  if (!loaded.ok()) log::Fatal(std::string(loaded.status().message()));
  log::Info(
      absl::StrFormat("Config %s carregada AMBIENTE %s", loaded->source, loaded->config.Env()));
  return std::move(loaded->config);
}

// Any name other than exactly "dev" hides the details, so a misspelled environment errs on the
// side of hiding.
bool HideInternalErrors(const ConfigModel& cfg) { return cfg.Env() != "dev"; }

}  // namespace dv::config
