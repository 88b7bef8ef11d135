/*
 * Holds message texts per language in one process-wide table and fills their placeholders. The
 * file and folder loaders take the language from the file name and hand the content to LoadToml,
 * which flattens nested tables into dotted keys and merges them under an exclusive lock.
 * GetMessage works on a copy that RawText takes under a shared lock, so filling a text holds no
 * lock. A later load of the same key replaces the earlier text.
 */
#include "i18n/i18n.h"

#include <toml++/toml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "base/log.h"

namespace dv::i18n {
namespace {

using LangMap = std::map<std::string, std::string, std::less<>>;

// std::less<> at both levels lets RawText search with a string_view without building a string
// first.
struct Table {
  std::shared_mutex mu;  // written at start-up only; the lock keeps tests honest
  std::map<std::string, LangMap, std::less<>> langs;
};

Table& Global() {
  // Allocated once and not freed, so the table stays usable while other static objects are
  // destroyed at exit.
  static auto* t = new Table();
  return *t;
}

// fmt's %v of a real: shortest digits, %e form when the exponent is < -4 or
// >= 21.
std::string FloatText(double d, bool single) {
  // NaN and infinity must leave here: to_chars writes them without an exponent, and the stoi below
  // would throw.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The scientific form comes first just to learn the exponent. A float is narrowed back before
  // printing, otherwise 1.1f would show the extra digits it gains as a double.
  std::to_chars_result r =
      single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d),
                             std::chars_format::scientific)
             : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // 150 gives "1.5e+02", so the exponent is 2 and the fixed form "150" is used. 0.00001 gives -5
  // and keeps the exponent form "1e-05".
  int exp = std::stoi(sci.substr(sci.find('e') + 1));
  if (exp < -4 || exp >= 21) {
    // Go writes at least two exponent digits: 1e+21, 1e-05.
    size_t e = sci.find('e');
    std::string mant = sci.substr(0, e);
    char sign = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    char eb[12];  // room for any int, though exponents stay within 3 digits
    std::snprintf(eb, sizeof eb, "%02d", a);
    return mant + "e" + sign + eb;
  }
  // With exponents from -4 to 20 the fixed form stays well below the 64 bytes of buf.
  r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::fixed)
             : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Arrays are written in brackets with blanks between the elements, so [1, 2] becomes "[1 2]",
// nested ones by recursion. A table inside an array matches no branch and adds empty text.
std::string NodeText(const toml::node& n) {
  if (auto s = n.as_string()) return s->get();
  if (auto i = n.as_integer()) return std::to_string(i->get());
  if (auto f = n.as_floating_point()) return FloatText(f->get(), false);
  if (auto b = n.as_boolean()) return b->get() ? "true" : "false";
  std::ostringstream os;
  if (auto a = n.as_array()) {
    os << "[";
    bool first = true;
    for (const auto& e : *a) {
      if (!first) os << " ";
      os << NodeText(e);
      first = false;
    }
    os << "]";
    return os.str();
  }
  if (auto d = n.as_date())
    os << *d;
  else if (auto t = n.as_time())
    os << *t;
  else if (auto dt = n.as_date_time())
    os << *dt;
  return os.str();
}

// Joins the path with dots: INSERT under [audit.operation] is stored as "audit.operation.INSERT".
// Values that are not text are stored in their printed form.
void RecursiveMapImpl(const std::string& prefix, const toml::table& tbl, LangMap& out) {
  for (const auto& [k, v] : tbl) {
    std::string key = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
    if (auto sub = v.as_table()) {
      RecursiveMapImpl(key, *sub, out);
    } else {
      out[key] = NodeText(v);
    }
  }
}

// The folder part must go before language detection: "content/pt.toml" would otherwise count as
// English because of the "en" in "content".
std::string FileName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string ValueText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<no value>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FloatText(d, false); }
    // Without this overload a float would be promoted to double and printed with its widened
    // digits.
    std::string operator()(float f) const { return FloatText(f, true); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const dv::types::Time& t) const {
      return t.Format("%Y-%m-%d %H:%M:%E*S %z %Z");
    }
  };
  return std::visit(Visitor{}, v);
}

std::string DetectLanguage(std::string_view file_name) {
  std::string s;
  // The cast matters for bytes above 127, since tolower is undefined for negative values other
  // than EOF.
  for (char c : file_name) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() >= 5 && s.compare(s.size() - 5, 5, ".toml") == 0) s.resize(s.size() - 5);
  std::string squeezed;
  for (char c : s) {
    if (c != '-' && c != '_') squeezed += c;
  }
  // The match may sit anywhere in the name, even inside a word: "pt-generico.toml" becomes
  // "ptgenerico" and gives en-US.
  return squeezed.find("en") != std::string::npos ? std::string(kEnUS) : std::string(kPtBR);
}

bool LoadToml(std::string_view language, std::string_view toml_text, std::string* error) {
  toml::table doc;
  try {
    // Parsing happens before the lock is taken, so a text with a syntax error leaves the table as
    // it was.
    doc = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    if (error) *error = std::string(e.description());
    return false;
  }
  Table& t = Global();
  std::unique_lock lock(t.mu);
  LangMap& lang = t.langs[std::string(language)];
  // Numbers and booleans are skipped at the top level but stored inside a table: "top = 5" is
  // lost, while "limite = 10" under [audit] becomes "10".
  for (const auto& [k, v] : doc) {
    std::string key(k.str());
    if (auto s = v.as_string()) {
      lang[key] = s->get();
    } else if (auto sub = v.as_table()) {
      RecursiveMapImpl(key, *sub, lang);
    }
    // other top-level values are not stored
  }
  return true;
}

// Files are merged in the order of the vector, so for a key repeated within one language the last
// file wins.
void AddLanguagesByFiles(const std::vector<File>& tree) {
  for (const File& f : tree) {
    std::string err;
    if (!LoadToml(DetectLanguage(FileName(f.path)), f.content, &err)) {
      dv::log::Fatal(std::string("Erro ao carregar as traduções do arquivo ") + f.path,
                     {dv::log::Err(err), {"path", f.path}});
    }
  }
}

// The walk order is unspecified, so two files of one language should not define the same key
// differently.
void AddLanguagesByDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) dv::log::Fatal("Erro ao percorrer o filesystem embedido: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) {
      dv::log::Info("Erro ao acessar o caminho " + it->path().string() + ": " + ec.message());
      dv::log::Fatal("Erro ao percorrer o filesystem embedido: " + ec.message());
    }
    if (it->is_directory()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // An unreadable file is logged and passed over, unlike one that fails to parse.
    if (!in) {
      dv::log::Info("Erro ao ler o arquivo " + it->path().string() + ": não foi possível abrir");
      continue;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string content = ss.str();
    std::string err;
    std::string path = it->path().string();
    if (!LoadToml(DetectLanguage(it->path().filename().string()), content, &err)) {
      dv::log::Fatal("Erro ao carregar as traduções do arquivo " + path,
                     {dv::log::Err(err), {"path", path}});
    }
  }
}

// The text is copied while the lock is held, so a later load cannot change it under the caller. A
// stored empty text looks the same as a missing one.
std::string RawText(std::string_view language, std::string_view key) {
  Table& t = Global();
  std::shared_lock lock(t.mu);
  auto l = t.langs.find(language);
  if (l == t.langs.end()) return "";
  auto k = l->second.find(key);
  return k == l->second.end() ? "" : k->second;
}

std::string GetMessage(std::string_view language, std::string_view key, const Data& data) {
  std::string text = RawText(language, key);
  if (text.empty()) return "";
  // Pass 1: parse into literal and field pieces; pass 2: fill.
  struct Piece {
    bool field;
    std::string text;
  };
  std::vector<Piece> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string::npos) {
      pieces.push_back({false, text.substr(pos)});
      break;
    }
    // For "{{ .Name }} x", open is 0 and close is 9; the inner " .Name " is trimmed, "Name" is
    // kept, and scanning goes on at 11.
    size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) {
      dv::log::Error("erro while parse template", {{"key", std::string(key)}});
      return "";
    }
    pieces.push_back({false, text.substr(pos, open - pos)});
    std::string inner = text.substr(open + 2, close - open - 2);
    size_t b = inner.find_first_not_of(" \t");
    size_t e = inner.find_last_not_of(" \t");
    inner = b == std::string::npos ? "" : inner.substr(b, e - b + 1);
    // Accepts a dot and a name without blanks, nothing else of a template language. "{{ . }}" is
    // too short and fails.
    if (inner.size() < 2 || inner[0] != '.' || inner.find_first_of(" \t") != std::string::npos) {
      dv::log::Error("erro while parse template", {{"key", std::string(key)}});
      return "";
    }
    pieces.push_back({true, inner.substr(1)});
    pos = close + 2;
  }
  std::string out;
  for (const Piece& p : pieces) {
    if (!p.field) {
      out += p.text;
      continue;
    }
    auto it = data.find(p.text);
    // A missing field discards the whole message, while a field present with an empty Value prints
    // "<no value>".
    if (it == data.end()) {
      dv::log::Error("erro while execute template", {{"key", std::string(key)}, {"field", p.text}});
      return "";
    }
    out += ValueText(it->second);
  }
  return out;
}

}  // namespace dv::i18n
