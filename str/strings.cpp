#include "str/strings.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_map>

#include "base/strings.h"

namespace dv::str {
namespace {

using Runes = std::vector<int32_t>;

// Invalid bytes decode to U+FFFD, one per byte.
Runes Decode(std::string_view s) {
  Runes out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n < 1) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    p += n;
    left -= n;
  }
  return out;
}

void AppendRune(std::string& out, int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), n);
}

std::string Encode(const Runes& r) {
  std::string out;
  out.reserve(r.size());
  for (int32_t cp : r) AppendRune(out, cp);
  return out;
}

bool IsSpaceRune(int32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
  }
  if (c < 0x100) return false;
  auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool IsLetterOrDigit(int32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Normalize(std::string_view s, bool decompose) {
  std::string in(s);
  utf8proc_uint8_t* out = decompose
                              ? utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(in.c_str()))
                              : utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(in.c_str()));
  if (!out) return in;  // invalid UTF-8 stays as it is
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

const std::unordered_map<std::string, std::string>& Entities() {
  static const auto* m = new std::unordered_map<std::string, std::string>{
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", "\u00a0"},
      {"iexcl", "¡"},
      {"cent", "¢"},
      {"pound", "£"},
      {"curren", "¤"},
      {"yen", "¥"},
      {"brvbar", "¦"},
      {"sect", "§"},
      {"uml", "¨"},
      {"copy", "©"},
      {"ordf", "ª"},
      {"laquo", "«"},
      {"not", "¬"},
      {"shy", "\u00ad"},
      {"reg", "®"},
      {"macr", "¯"},
      {"deg", "°"},
      {"plusmn", "±"},
      {"sup2", "²"},
      {"sup3", "³"},
      {"acute", "´"},
      {"micro", "µ"},
      {"para", "¶"},
      {"middot", "·"},
      {"cedil", "¸"},
      {"sup1", "¹"},
      {"ordm", "º"},
      {"raquo", "»"},
      {"frac14", "¼"},
      {"frac12", "½"},
      {"frac34", "¾"},
      {"iquest", "¿"},
      {"Agrave", "À"},
      {"Aacute", "Á"},
      {"Acirc", "Â"},
      {"Atilde", "Ã"},
      {"Auml", "Ä"},
      {"Aring", "Å"},
      {"AElig", "Æ"},
      {"Ccedil", "Ç"},
      {"Egrave", "È"},
      {"Eacute", "É"},
      {"Ecirc", "Ê"},
      {"Euml", "Ë"},
      {"Igrave", "Ì"},
      {"Iacute", "Í"},
      {"Icirc", "Î"},
      {"Iuml", "Ï"},
      {"ETH", "Ð"},
      {"Ntilde", "Ñ"},
      {"Ograve", "Ò"},
      {"Oacute", "Ó"},
      {"Ocirc", "Ô"},
      {"Otilde", "Õ"},
      {"Ouml", "Ö"},
      {"times", "×"},
      {"Oslash", "Ø"},
      {"Ugrave", "Ù"},
      {"Uacute", "Ú"},
      {"Ucirc", "Û"},
      {"Uuml", "Ü"},
      {"Yacute", "Ý"},
      {"THORN", "Þ"},
      {"szlig", "ß"},
      {"agrave", "à"},
      {"aacute", "á"},
      {"acirc", "â"},
      {"atilde", "ã"},
      {"auml", "ä"},
      {"aring", "å"},
      {"aelig", "æ"},
      {"ccedil", "ç"},
      {"egrave", "è"},
      {"eacute", "é"},
      {"ecirc", "ê"},
      {"euml", "ë"},
      {"igrave", "ì"},
      {"iacute", "í"},
      {"icirc", "î"},
      {"iuml", "ï"},
      {"eth", "ð"},
      {"ntilde", "ñ"},
      {"ograve", "ò"},
      {"oacute", "ó"},
      {"ocirc", "ô"},
      {"otilde", "õ"},
      {"ouml", "ö"},
      {"divide", "÷"},
      {"oslash", "ø"},
      {"ugrave", "ù"},
      {"uacute", "ú"},
      {"ucirc", "û"},
      {"uuml", "ü"},
      {"yacute", "ý"},
      {"thorn", "þ"},
      {"yuml", "ÿ"},
      // Beyond Latin-1 (these need the ";").
      {"OElig;", "Œ"},
      {"oelig;", "œ"},
      {"Scaron;", "Š"},
      {"scaron;", "š"},
      {"Yuml;", "Ÿ"},
      {"fnof;", "ƒ"},
      {"circ;", "ˆ"},
      {"tilde;", "˜"},
      {"ensp;", "\u2002"},
      {"emsp;", "\u2003"},
      {"thinsp;", "\u2009"},
      {"zwnj;", "\u200c"},
      {"zwj;", "\u200d"},
      {"lrm;", "\u200e"},
      {"rlm;", "\u200f"},
      {"ndash;", "–"},
      {"mdash;", "—"},
      {"lsquo;", "‘"},
      {"rsquo;", "’"},
      {"sbquo;", "‚"},
      {"ldquo;", "“"},
      {"rdquo;", "”"},
      {"bdquo;", "„"},
      {"dagger;", "†"},
      {"Dagger;", "‡"},
      {"bull;", "•"},
      {"hellip;", "…"},
      {"permil;", "‰"},
      {"lsaquo;", "‹"},
      {"rsaquo;", "›"},
      {"euro;", "€"},
      {"trade;", "™"},
      {"larr;", "←"},
      {"rarr;", "→"},
      {"uarr;", "↑"},
      {"darr;", "↓"},
      {"minus;", "−"},
      {"le;", "≤"},
      {"ge;", "≥"},
      {"ne;", "≠"},
      {"infin;", "∞"},
      {"check;", "✓"},
      // Punctuation names that hide links.
      {"colon;", ":"},
      {"sol;", "/"},
      {"bsol;", "\\"},
      {"commat;", "@"},
      {"period;", "."},
      {"quest;", "?"},
      {"num;", "#"},
      {"excl;", "!"},
      {"lpar;", "("},
      {"rpar;", ")"},
      {"comma;", ","},
      {"semi;", ";"},
      {"equals;", "="},
      {"plus;", "+"},
      {"percnt;", "%"},
      {"dollar;", "$"},
      {"ast;", "*"},
      {"lowbar;", "_"},
      {"hyphen;", "‐"},
      {"dash;", "‐"},
      {"lsqb;", "["},
      {"rsqb;", "]"},
      {"lcub;", "{"},
      {"rcub;", "}"},
      {"verbar;", "|"},
      {"grave;", "`"},
      {"Hat;", "^"},
      {"Tab;", "\t"},
      {"NewLine;", "\n"},
      {"nbsp;", "\u00a0"},
  };
  return *m;
}

// Code points that browsers read from the Windows-1252 range of numeric references.
int32_t Windows1252(int32_t c) {
  static const int32_t kTable[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return kTable[c - 0x80];
}

std::string Digits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (IsAsciiDigit(c)) out += c;
  }
  return out;
}

std::string RepeatTo(std::string_view pad, size_t times) {
  std::string out;
  out.reserve(pad.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(pad);
  return out;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0, begin = s.size(), end = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n < 1) {
      cp = 0xFFFD;
      n = 1;
    }
    if (!IsSpaceRune(cp)) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  if (begin == s.size()) return "";
  return std::string(s.substr(begin, end - begin));
}

std::string ToUpper(std::string_view s) {
  Runes r = Decode(s);
  for (auto& c : r) c = utf8proc_toupper(c);
  return Encode(r);
}

std::string ToLower(std::string_view s) {
  Runes r = Decode(s);
  for (auto& c : r) c = utf8proc_tolower(c);
  return Encode(r);
}

size_t CharCount(std::string_view s) { return Decode(s).size(); }

std::string KebabSlug(std::string_view s) {
  std::string out;
  for (int32_t c : Decode(ToLower(RemoveAccent(TrimSpace(s))))) {
    if (IsLetterOrDigit(c)) {
      AppendRune(out, c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string FirstChars(std::string_view s, size_t n) {
  Runes r = Decode(s);
  if (r.size() <= n) return std::string(s);
  std::string out;
  for (size_t i = 0; i < n; ++i) AppendRune(out, r[i]);
  return out;
}

std::string RemoveExtraSpaces(std::string_view s) {
  Runes r = Decode(s);
  std::string out;
  bool pending = false;
  for (int32_t c : r) {
    if (IsSpaceRune(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    AppendRune(out, c);
  }
  return out;
}

std::string RemoveAccent(std::string_view s) {
  Runes r = Decode(Normalize(s, true));
  Runes kept;
  kept.reserve(r.size());
  for (int32_t c : r) {
    if (c >= 0x300 && utf8proc_category(c) == UTF8PROC_CATEGORY_MN) continue;
    kept.push_back(c);
  }
  return Normalize(Encode(kept), false);
}

std::string NoSpaceNoAccent(std::string_view s) { return RemoveAccent(RemoveExtraSpaces(s)); }

namespace {

// Plain ASCII without NUL: no case outside A-Z, nothing to decompose or
// compose, every space a single byte.
bool AsciiSemNulo(std::string_view s) {
  for (unsigned char c : s) {
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string UpperNoSpaceNoAccent(std::string_view s) {
  if (AsciiSemNulo(s)) {
    // The same steps byte by byte: product names and codes are mostly
    // ASCII, and the general path decodes and normalises every rune.
    std::string t;
    t.reserve(s.size());
    bool pending = false;
    for (char c : s) {
      if (IsSpaceRune(c)) {
        pending = !t.empty();
        continue;
      }
      if (pending) t += ' ';
      pending = false;
      t += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    std::erase_if(t, [](char c) { return c == '\'' || c == '"'; });
    return t;
  }
  std::string t = NoSpaceNoAccent(ToUpper(s));
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c != '\'' && c != '"') out += c;
  }
  return out;
}

std::string LowerNoSpaceNoAccent(std::string_view s) {
  return RemoveAccent(ToLower(RemoveExtraSpaces(s)));
}

std::string ReplaceSpecialCharacters(const Parts& parts) {
  if (parts.empty()) return "";
  std::string text = RemoveAccent(parts[0]);
  std::string repl = parts.size() > 1 ? std::string(parts[1]) : "";
  std::string extra;
  for (size_t i = 2; i < parts.size(); ++i) extra.append(parts[i]);
  RE2 re("[^a-zA-Z0-9" + extra + "]");
  if (!re.ok()) return text;
  std::string escaped;
  for (char c : repl) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  RE2::GlobalReplace(&text, re, escaped);
  return text;
}

std::string OnlyNumbers(std::string_view s) { return Digits(s); }

std::string OnlyCpfCnpj(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (IsAsciiDigit(c) || (c >= 'A' && c <= 'Z')) {
      out += c;
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

bool IsOnlyNumbers(std::string_view s) { return !s.empty() && Digits(s).size() == s.size(); }

std::string Format(std::string_view value, std::string_view mask) {
  size_t slots = 0;
  for (char c : mask) {
    if (c == '#' || c == '*') ++slots;
  }
  if (slots != value.size()) return std::string(value);
  std::string out;
  size_t pos = 0;
  for (char c : mask) {
    if (c == '#') {
      out += value[pos++];
    } else if (c == '*') {
      out += '*';
      ++pos;
    } else {
      out += c;
    }
  }
  return out;
}

std::string StrPad(std::string_view s, int length, std::string_view pad, std::string_view side) {
  if (length <= 0 || static_cast<int>(s.size()) >= length) return std::string(s);
  if (pad.empty()) return std::string(s);
  const size_t len = static_cast<size_t>(length);
  const size_t p = pad.size();
  if (side == "RIGHT") {
    std::string r = std::string(s) + RepeatTo(pad, (len + p - 1) / p);
    return r.substr(0, len);
  }
  if (side == "LEFT") {
    std::string r = RepeatTo(pad, (len + p - 1) / p) + std::string(s);
    return r.substr(r.size() - len);
  }
  if (side == "BOTH") {
    double e = (static_cast<double>(len) - static_cast<double>(s.size())) / 2.0;
    size_t fl = static_cast<size_t>(std::floor(e));
    size_t ce = static_cast<size_t>(std::ceil(e));
    std::string rep = RepeatTo(pad, static_cast<size_t>(std::ceil(e / static_cast<double>(p))));
    return rep.substr(0, fl) + std::string(s) + rep.substr(0, ce);
  }
  return "";
}

std::string GetStringBetween(std::string_view s, std::string_view start, std::string_view end,
                             bool keep) {
  size_t a = s.find(start);
  if (a == std::string_view::npos) return "";
  size_t b = s.find(end, a);
  if (b == std::string_view::npos || b == a) return "";
  if (keep) return std::string(s.substr(a, b + end.size() - a));
  size_t from = a + start.size();
  if (b < from) return "";  // end marker inside the start marker
  return std::string(s.substr(from, b - from));
}

std::string CutString(std::string_view s, std::string_view start, std::string_view end, int count) {
  std::string block = GetStringBetween(s, start, end, true);
  std::string out(s);
  if (block.empty()) return out;
  int removed = 0;
  size_t pos = 0;
  while ((count < 0 || removed < count) && (pos = out.find(block, pos)) != std::string::npos) {
    out.erase(pos, block.size());
    ++removed;
  }
  return out;
}

std::vector<std::string> PalavrasDeBusca(std::string_view s, int max) {
  static const std::set<std::string> kStop = {"DE",   "DA", "DO", "DAS", "DOS", "COM",
                                              "PARA", "EM", "NA", "NO",  "UM",  "UMA"};
  std::vector<std::string> out;
  if (max == 0) return out;
  Runes r = Decode(UpperNoSpaceNoAccent(s));
  std::set<std::string> taken;
  std::string word;
  auto flush = [&]() {
    if (word.size() >= 2 && !kStop.count(word) && taken.insert(word).second) out.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i <= r.size(); ++i) {
    if (i < r.size() && IsLetterOrDigit(r[i])) {
      AppendRune(word, r[i]);
      continue;
    }
    flush();
    if (max > 0 && static_cast<int>(out.size()) >= max) break;
  }
  return out;
}

std::string QuoteList(std::string_view sep, const Parts& parts) {
  std::string s = sep.empty() ? "," : std::string(sep);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += s;
    out += '\'';
    for (char c : TrimSpace(parts[i])) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  }
  return out;
}

std::string JoinNonEmpty(std::string_view sep, const Parts& parts) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    std::string t = TrimSpace(p);
    if (t.empty()) continue;
    if (!first) out.append(sep);
    out += t;
    first = false;
  }
  return out;
}

namespace {

// Latin letters without a decomposition, as ASCII.
const char* Transliterate(int32_t c) {
  switch (c) {
    case 0xDF:
      return "ss";
    case 0xC6:
      return "AE";
    case 0xE6:
      return "ae";
    case 0xD8:
      return "O";
    case 0xF8:
      return "o";
    case 0xD0:
      return "D";
    case 0xF0:
      return "d";
    case 0xDE:
      return "TH";
    case 0xFE:
      return "th";
    case 0x110:
      return "D";
    case 0x111:
      return "d";
    case 0x126:
      return "H";
    case 0x127:
      return "h";
    case 0x131:
      return "i";
    case 0x141:
      return "L";
    case 0x142:
      return "l";
    case 0x152:
      return "OE";
    case 0x153:
      return "oe";
    case 0x166:
      return "T";
    case 0x167:
      return "t";
    case 0x18F:
      return "E";
    case 0x259:
      return "e";
    case 0xAA:
      return "a";
    case 0xBA:
      return "o";
    case 0x2018:
    case 0x201A:
    case 0x201B:
      return "'";
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return "\"";
    case 0x2026:
      return "...";
    case 0x20AC:
      return "EUR";
    case 0xA3:
      return "PS";
    case 0xA5:
      return "Y=";
    case 0xA9:
      return "(c)";
    case 0xAE:
      return "(r)";
    case 0x2122:
      return "(tm)";
    case 0xB0:
      return "deg";
    case 0xBD:
      return " 1/2";
    case 0xBC:
      return " 1/4";
    case 0xBE:
      return " 3/4";
    case 0xD7:
      return "x";
  }
  return nullptr;
}

}  // namespace

std::string MakeSlug(std::string_view base, const Parts& parts) {
  std::string s(base);
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  for (auto p : parts) {
    std::string t = TrimSpace(p);
    if (!t.empty()) s += "-" + t;
  }
  s = TrimSpace(s);
  // Substitutions, then transliteration to ASCII.
  std::string ascii;
  for (int32_t c : Decode(s)) {
    if (c == '"' || c == '\'' || c == 0x2019) continue;
    if (c >= 0x2012 && c <= 0x2015) {
      ascii += '-';
      continue;
    }
    if (c == '&') {
      ascii += "and";
      continue;
    }
    if (c == '@') {
      ascii += "at";
      continue;
    }
    if (c < 0x80) {
      ascii += static_cast<char>(c);
      continue;
    }
    if (const char* t = Transliterate(c)) {
      ascii += t;
      continue;
    }
    std::string one;
    AppendRune(one, c);
    for (int32_t d : Decode(Normalize(one, true))) {
      if (d < 0x80) {
        ascii += static_cast<char>(d);
      } else if (const char* t2 = Transliterate(d)) {
        ascii += t2;
      }
    }
  }
  std::string out;
  for (char c : ascii) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    bool ok = IsAsciiAlnum(l) || l == '-' || l == '_';
    char w = ok ? l : '-';
    if (w == '-' && !out.empty() && out.back() == '-') continue;
    out += w;
  }
  size_t b = out.find_first_not_of("-_");
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of("-_");
  return out.substr(b, e - b + 1);
}

std::string AddNinthDigitBR(std::string_view phone) {
  std::string d = Digits(phone);
  if (d.size() == 10 && d[0] != '0' && d[2] >= '6' && d[2] <= '9')
    return d.substr(0, 2) + "9" + d.substr(2);
  if (d.size() == 12 && d.compare(0, 2, "55") == 0 && d[4] >= '6' && d[4] <= '9') {
    return d.substr(0, 4) + "9" + d.substr(4);
  }
  return d;
}

std::string RemoveNinthDigitBR(std::string_view phone) {
  std::string d = Digits(phone);
  if (d.size() == 13 && d.compare(0, 2, "55") == 0 && d[4] == '9')
    return d.substr(0, 4) + d.substr(5);
  return "";
}

std::vector<std::string> NinthDigitVariantsBR(std::string_view phone) {
  std::string d = Digits(phone);
  std::vector<std::string> out{d};
  std::string add = AddNinthDigitBR(phone);
  if (add != d) out.push_back(add);
  std::string rem = RemoveNinthDigitBR(phone);
  if (!rem.empty()) out.push_back(rem);
  return out;
}

std::string NormalizePhoneBR(std::string_view phone) {
  std::string d = Digits(phone);
  if (d.size() > 11 && d.compare(0, 2, "55") == 0) d = d.substr(2);
  size_t nz = d.find_first_not_of('0');
  d = nz == std::string::npos ? "" : d.substr(nz);
  if (d.size() > 11) d = d.substr(d.size() - 11);
  return d;
}

std::string FormatPhoneBR(std::string_view phone) {
  std::string d = NormalizePhoneBR(phone);
  if (d.size() == 10) return Format(d, "(##) ####-####");
  if (d.size() == 11) return Format(d, "(##) #####-####");
  return TrimSpace(phone);
}

std::string WhatsAppPhoneBR(std::string_view phone) {
  std::string d = Digits(phone);
  if (d.empty()) return "";
  if (d.size() <= 11 && d.compare(0, 2, "55") != 0) d = "55" + d;
  return AddNinthDigitBR(d);
}

std::string FormatCpfCnpj(std::string_view doc) {
  std::string d = Digits(doc);
  if (d.size() == 11) return Format(d, "###.###.###-##");
  if (d.size() == 14) return Format(d, "##.###.###/####-##");
  return TrimSpace(doc);
}

std::string CpfCnpjLabel(std::string_view doc) {
  size_t n = Digits(doc).size();
  if (n == 11) return "CPF " + FormatCpfCnpj(doc);
  if (n == 14) return "CNPJ " + FormatCpfCnpj(doc);
  return "";
}

std::string UnescapeHTML(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  const auto& table = Entities();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c != '&' || i + 1 >= s.size()) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      size_t start = j;
      int64_t v = 0;
      while (j < s.size() &&
             (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : IsAsciiDigit(s[j]))) {
        int d = IsAsciiDigit(s[j]) ? s[j] - '0'
                                   : (std::tolower(static_cast<unsigned char>(s[j])) - 'a' + 10);
        if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + d;
        ++j;
      }
      if (j == start) {
        out += c;
        ++i;
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      int32_t cp = static_cast<int32_t>(v);
      if (v >= 0x80 && v <= 0x9F) {
        cp = Windows1252(cp);
      } else if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
        cp = 0xFFFD;
      }
      AppendRune(out, cp);
      i = j;
      continue;
    }
    size_t start = j;
    while (j < s.size() && IsAsciiAlnum(s[j])) ++j;
    std::string name(s.substr(start, j - start));
    if (!name.empty() && j < s.size() && s[j] == ';') {
      auto it = table.find(name + ";");
      if (it == table.end()) it = table.find(name);
      if (it != table.end()) {
        out += it->second;
        i = j + 1;
        continue;
      }
    }
    // Legacy names without ";": the longest known prefix.
    bool done = false;
    for (size_t len = name.size(); len > 1; --len) {
      auto it = table.find(name.substr(0, len));
      if (it != table.end()) {
        out += it->second;
        i = start + len;
        done = true;
        break;
      }
    }
    if (!done) {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string StripHTML(std::string_view html) {
  if (html.empty()) return "";
  static const RE2 kBlocks("(?is)<(script|style|noscript)[^>]*>.*?</(script|style|noscript)>");
  static const RE2 kBreaks("(?i)<\\s*(br|/p|/div|/li|/h[1-6]|/tr)\\s*/?>");
  static const RE2 kTags("<[^>]+>");
  static const RE2 kBlanks("[ \\t]{2,}");
  static const RE2 kLines("\\n{3,}");
  std::string s(html);
  RE2::GlobalReplace(&s, kBlocks, "");
  RE2::GlobalReplace(&s, kBreaks, "\n");
  RE2::GlobalReplace(&s, kTags, " ");
  s = UnescapeHTML(s);
  std::string nb;
  nb.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      nb += ' ';
      ++i;
    } else {
      nb += s[i];
    }
  }
  RE2::GlobalReplace(&nb, kBlanks, " ");
  std::string joined;
  size_t pos = 0;
  while (true) {
    size_t nl = nb.find('\n', pos);
    std::string_view line =
        std::string_view(nb).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    joined += TrimSpace(line);
    if (nl == std::string::npos) break;
    joined += '\n';
    pos = nl + 1;
  }
  RE2::GlobalReplace(&joined, kLines, "\n\n");
  return TrimSpace(joined);
}

}  // namespace dv::str
