/*
 * Shrinks HTML, CSS and JavaScript text by scanning it from left to right and writing the kept
 * parts to a new string. MinifyHtml reads tags with ReadTag, collapses white space according to
 * the elements around it, and hands style and script bodies to MinifyCss and MinifyJs, which can
 * also be called alone. White space and optional end tags are held until the next token shows
 * whether they are needed, so the order of settling and writing matters. HTML that breaks off
 * inside a comment, tag or raw element gives a fixed error text instead of a page.
 */
#include "html/minify.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

namespace dv::html {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  // Works byte by byte, so the result has the length of the input and an index found in it fits
  // the original too; MinifyHtml relies on this to find end tags. The cast is needed because
  // tolower is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Elements around which white space never shows.
bool IsBlock(const std::string& name) {
  static const std::set<std::string> kBlock = {
      "html",     "head",    "body",       "title",  "meta",       "link",   "script",   "style",
      "noscript", "div",     "p",          "table",  "thead",      "tbody",  "tfoot",    "tr",
      "td",       "th",      "ul",         "ol",     "li",         "dl",     "dt",       "dd",
      "h1",       "h2",      "h3",         "h4",     "h5",         "h6",     "section",  "header",
      "footer",   "nav",     "article",    "aside",  "main",       "form",   "fieldset", "hr",
      "br",       "pre",     "blockquote", "figure", "figcaption", "option", "select",   "colgroup",
      "col",      "caption", "address",    "base",   "template",   "svg"};
  return kBlock.count(name) > 0;
}

bool UnquotedSafe(std::string_view v) {
  // An empty value keeps its quotes: without them a parser would take the next attribute's name as
  // the value.
  if (v.empty()) return false;
  for (char c : v) {
    if (IsSpace(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`')
      return false;
  }
  // With a slash at the end of the last attribute, the written tag would end in "/>" and
  // MinifyHtml would take the element for self-closed.
  return v.back() != '/';
}

// Reads a tag at s[i] == '<'; fills name and returns the written form and
// the index after it.
std::optional<std::pair<std::string, size_t>> ReadTag(std::string_view s, size_t i,
                                                      std::string* name, bool* closing) {
  size_t k = i + 1;
  *closing = k < s.size() && s[k] == '/';
  if (*closing) ++k;
  size_t ns = k;
  while (k < s.size() && !IsSpace(s[k]) && s[k] != '>' && s[k] != '/') ++k;
  *name = Lower(s.substr(ns, k - ns));
  std::string out = *closing ? "</" : "<";
  out.append(s.substr(ns, k - ns));
  while (true) {
    while (k < s.size() && IsSpace(s[k])) ++k;
    if (k >= s.size()) return std::nullopt;
    if (s[k] == '>') {
      out += '>';
      return std::make_pair(out, k + 1);
    }
    if (s[k] == '/' && k + 1 < s.size() && s[k + 1] == '>') {
      out += "/>";
      return std::make_pair(out, k + 2);
    }
    if (s[k] == '/') {
      ++k;
      continue;
    }
    size_t as = k;
    while (k < s.size() && !IsSpace(s[k]) && s[k] != '>' && s[k] != '=' &&
           !(s[k] == '/' && k + 1 < s.size() && s[k + 1] == '>'))
      ++k;
    // Each attribute gets exactly one space before it and none around its equals sign, the form
    // AttributeOf searches for.
    out += ' ';
    out.append(s.substr(as, k - as));
    size_t save = k;
    while (k < s.size() && IsSpace(s[k])) ++k;
    if (k < s.size() && s[k] == '=') {
      ++k;
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (k >= s.size()) return std::nullopt;
      std::string_view value;
      char q = s[k];
      if (q == '"' || q == '\'') {
        size_t end = s.find(q, k + 1);
        if (end == std::string_view::npos) return std::nullopt;
        value = s.substr(k + 1, end - k - 1);
        k = end + 1;
        out += '=';
        // class="btn" becomes class=btn, while class="a b" keeps its quotes. The original quote
        // character is reused, as the value cannot contain it.
        if (UnquotedSafe(value)) {
          out.append(value);
        } else {
          out += q;
          out.append(value);
          out += q;
        }
      } else {
        size_t vs = k;
        while (k < s.size() && !IsSpace(s[k]) && s[k] != '>') ++k;
        out += '=';
        out.append(s.substr(vs, k - vs));
      }
    } else {
      k = save;
    }
  }
}

// Elements without content or end tag.
bool IsVoid(const std::string& name) {
  static const std::set<std::string> kVoid = {"area",  "base",   "br",    "col",  "embed",
                                              "hr",    "img",    "input", "link", "meta",
                                              "param", "source", "track", "wbr"};
  return kVoid.count(name) > 0;
}

// Whether the end tag of `name` may be left out when the next thing is the
// start tag `next` (empty: the end of the parent, whose name is `parent`).
bool EndTagOptional(const std::string& name, const std::string& next, const std::string& parent) {
  static const std::set<std::string> kAfterP = {
      "address",    "article", "aside",  "blockquote", "details", "div",  "dl",   "fieldset",
      "figcaption", "figure",  "footer", "form",       "h1",      "h2",   "h3",   "h4",
      "h5",         "h6",      "header", "hgroup",     "hr",      "main", "menu", "nav",
      "ol",         "p",       "pre",    "section",    "table",   "ul"};
  // Callers pass "#text" or "!" as next for things that are not tags; neither equals an element
  // name, so the end tag is then kept.
  const bool parent_ends = next.empty();
  auto any = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (next == n) return true;
    }
    return false;
  };
  if (name == "li") return parent_ends || next == "li";
  // Unlike dd, dt does not look at parent_ends: a dt at the end of its parent keeps its end tag.
  if (name == "dt") return any({"dt", "dd"});
  if (name == "dd") return parent_ends || any({"dt", "dd"});
  if (name == "p") {
    if (parent_ends) {
      static const std::set<std::string> kKeepInside = {"a",   "audio",    "del",  "ins",
                                                        "map", "noscript", "video"};
      // At the end of the document, with no parent open, p keeps its end tag. Inside a div it can
      // go; inside an a element it stays.
      return !parent.empty() && kKeepInside.count(parent) == 0;
    }
    return kAfterP.count(next) > 0;
  }
  if (name == "rt" || name == "rp") return parent_ends || any({"rt", "rp"});
  if (name == "optgroup") return parent_ends || next == "optgroup";
  if (name == "option") return parent_ends || any({"option", "optgroup"});
  if (name == "thead") return any({"tbody", "tfoot"});
  if (name == "tbody") return parent_ends || any({"tbody", "tfoot"});
  if (name == "tfoot") return parent_ends;
  if (name == "tr") return parent_ends || next == "tr";
  if (name == "td" || name == "th") return parent_ends || any({"td", "th"});
  return false;
}

// The value of attribute `attr` in a written tag, lower-cased ("" when absent).
std::string AttributeOf(const std::string& tag, const std::string& attr) {
  // Lower-casing makes the search and the returned value independent of case, so
  // TYPE=Text/JavaScript gives text/javascript. attr itself must be given in lower case.
  std::string lower = Lower(tag);
  size_t at = 0;
  while ((at = lower.find(" " + attr + "=", at)) != std::string::npos) {
    size_t v = at + attr.size() + 2;
    if (v < lower.size() && (lower[v] == '"' || lower[v] == '\'')) {
      size_t end = lower.find(lower[v], v + 1);
      return lower.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
    }
    size_t end = lower.find_first_of(" >", v);
    std::string value = lower.substr(v, end == std::string::npos ? std::string::npos : end - v);
    if (!value.empty() && value.back() == '/') value.pop_back();
    return value;
  }
  return "";
}

// ---- JavaScript ---------------------------------------------------------------

bool IsIdentChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up belong to UTF-8 sequences; counting them as name characters keeps the space
  // between a keyword and an accented name.
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// A decimal literal with a fraction, shortened: at most 10 significant
// digits, no trailing zeros, no leading "0" before the point. Integers,
// exponents and other bases stay as written.
std::string ShortenNumber(std::string_view lit) {
  if (lit.find('.') == std::string_view::npos) return std::string(lit);
  for (char c : lit) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return std::string(lit);
  }
  std::string s(lit);
  size_t digits = 0;
  bool leading = true;
  for (char c : s) {
    if (c == '.') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  if (digits > 10) {
    char buf[64];
    // 3.14159265358979 has 15 significant digits and becomes 3.141592654, so the value itself is
    // rounded.
    std::snprintf(buf, sizeof buf, "%.10g", std::strtod(s.c_str(), nullptr));
    s = buf;
    if (s.find_first_of("eE") != std::string::npos) return s;
    // Rounding can remove the fraction: 1234567890.12 becomes 1234567890. Returning here stops the
    // loop below from stripping the integer's own final zero.
    if (s.find('.') == std::string::npos) return s;
  }
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
  if (s.empty()) s = "0";
  return s;
}

// Whether a "/" after this much output starts a regular expression.
bool RegexMayStart(const std::string& out) {
  // A guess from the last written character: after an operator, an opening bracket or nothing, a
  // value is expected, so the slash opens a regular expression; after an ordinary name, ) or ] it
  // divides.
  size_t k = out.size();
  while (k > 0 && (out[k - 1] == ' ' || out[k - 1] == '\n')) --k;
  if (k == 0) return true;
  char p = out[k - 1];
  if (std::string_view("(,=:[!&|?{};+-*%<>~^").find(p) != std::string_view::npos) return true;
  if (!IsIdentChar(p)) return false;
  size_t b = k;
  while (b > 0 && IsIdentChar(out[b - 1])) --b;
  // These words look like names but expect a value next, so the slash in "return /x/" opens a
  // regular expression while the one in "a / b" divides.
  static const std::set<std::string, std::less<>> kWords = {
      "return", "typeof", "case", "do",    "else",  "in",   "of",
      "new",    "delete", "void", "throw", "yield", "await"};
  return kWords.count(std::string_view(out).substr(b, k - b)) > 0;
}

// End (one past) of a quoted string or template starting at s[i].
size_t QuotedEnd(std::string_view s, size_t i) {
  const char q = s[i];
  size_t k = i + 1;
  int depth = 0;  // inside ${ } of a template
  while (k < s.size()) {
    char c = s[k];
    if (c == '\\') {
      // The escaped character is skipped unseen, so an escaped quote does not end the string. k
      // may pass the end, in which case s.size() is returned.
      k += 2;
      continue;
    }
    if (q == '`') {
      if (depth == 0 && c == '$' && k + 1 < s.size() && s[k + 1] == '{') {
        depth = 1;
        k += 2;
        continue;
      }
      // Inside ${ } a backtick does not end the template; braces are counted so that an object
      // literal there does not close it early.
      if (depth > 0) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        ++k;
        continue;
      }
    }
    if (c == q) return k + 1;
    if (q != '`' && c == '\n') return k;  // broken string: stop at the line end
    ++k;
  }
  return s.size();
}

// Inside a character class a slash is literal, so /[/]/g ends after the g and not at the slash in
// the brackets. A line break stops the scan.
size_t RegexEnd(std::string_view s, size_t i) {
  size_t k = i + 1;
  bool in_class = false;
  while (k < s.size() && s[k] != '\n') {
    char c = s[k];
    if (c == '\\') {
      k += 2;
      continue;
    }
    if (c == '[') in_class = true;
    if (c == ']') in_class = false;
    if (c == '/' && !in_class) {
      ++k;
      while (k < s.size() && IsIdentChar(s[k])) ++k;  // flags
      return k;
    }
    ++k;
  }
  return k;
}

}  // namespace

std::string MinifyJs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false, newline = false;
  // Space is written only once the next character is known, and on one line only where joining
  // would change the tokens: "a + b" becomes "a+b", but "a + +b" becomes "a+ +b" and "var x" keeps
  // its space.
  auto flush_space = [&](char next) {
    if (!space) return;
    space = false;
    const bool nl = newline;
    newline = false;
    if (out.empty()) return;
    const char p = out.back();
    // A line break may end a statement: keep it unless the neighbours show
    // the statement goes on.
    if (nl && std::string_view("{[(,;:=").find(p) == std::string_view::npos &&
        std::string_view("}]),;.:?").find(next) == std::string_view::npos) {
      out += '\n';
      return;
    }
    if ((IsIdentChar(p) && IsIdentChar(next)) || (p == '+' && next == '+') ||
        (p == '-' && next == '-') || (p == '/' && (next == '/' || next == '*'))) {
      out += ' ';
    }
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      size_t end = s.find('\n', i);
      // Stops at the line break, not after it, so the break is still counted as a possible
      // statement end.
      i = end == std::string_view::npos ? s.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      std::string_view body = s.substr(i, end == std::string_view::npos ? s.npos : end - i);
      // A block comment spanning lines counts as a line break, as the language prescribes;
      // otherwise it counts as a space.
      if (body.find('\n') != std::string_view::npos) newline = true;
      space = true;
      i = end == std::string_view::npos ? s.size() : end + 2;
      continue;
    }
    if (IsSpace(c)) {
      space = true;
      if (c == '\n' || c == '\r') newline = true;
      ++i;
      continue;
    }
    flush_space(c);
    if (c == '"' || c == '\'' || c == '`') {
      size_t end = QuotedEnd(s, i);
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && RegexMayStart(out)) {
      size_t end = RegexEnd(s, i);
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // A digit right after a name character continues a name such as x10, so it is copied
      // unchanged.
      const bool after_name = !out.empty() && IsIdentChar(out.back());
      size_t end = i;
      while (end < s.size() && (IsIdentChar(s[end]) || s[end] == '.')) {
        if ((s[end] == 'e' || s[end] == 'E') && end + 1 < s.size() &&
            (s[end + 1] == '+' || s[end + 1] == '-'))
          ++end;
        ++end;
      }
      std::string_view lit = s.substr(i, end - i);
      const bool member_follows = end < s.size() && s[end] == '.';
      out += after_name || member_follows ? std::string(lit) : ShortenNumber(lit);
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

namespace {}  // namespace

std::string MinifyCss(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  bool space = false;
  for (size_t i = 0; i < css.size(); ++i) {
    char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 1;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t end = css.find(c, i + 1);
      if (end == std::string_view::npos) end = css.size() - 1;
      static const std::string kBefore = "{}:;,>";
      if (space && !out.empty() && kBefore.find(out.back()) == std::string::npos) out += ' ';
      space = false;
      out.append(css.substr(i, end - i + 1));
      i = end;
      continue;
    }
    if (IsSpace(c)) {
      space = true;
      continue;
    }
    static const std::string kPunct = "{}:;,>";
    bool punct = kPunct.find(c) != std::string::npos;
    // "margin : 0 auto" becomes "margin:0 auto". Plus and minus are not in kPunct, so calc(1px +
    // 2px) keeps the spaces it needs.
    if (space && !out.empty() && !punct && kPunct.find(out.back()) == std::string::npos) out += ' ';
    space = false;
    // The last semicolon in a block separates nothing: a{color:red;} becomes a{color:red}.
    if (c == '}' && !out.empty() && out.back() == ';') out.pop_back();
    out += c;
  }
  return out;
}

std::string MinifyHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool prev_block = true;  // the previous token was a block-level tag (or nothing)
  size_t i = 0;
  std::string pending_space;      // white space waiting to see its neighbours
  std::vector<std::string> open;  // elements open around the current point
  // An end tag that may be left out, held until the next token shows whether
  // HTML lets it go.
  std::string held_name, held_tag;
  // The parent is read from the stack at the moment of settling, so this must run before an end
  // tag changes the stack: when a div closes right after a p, open.back() must still be the div.
  auto settle_held = [&](const std::string& next_start) {
    if (held_name.empty()) return;
    const std::string parent = open.empty() ? std::string() : open.back();
    if (!EndTagOptional(held_name, next_start, parent)) out += held_tag;
    held_name.clear();
    held_tag.clear();
  };
  // Inner elements still open above the match are dropped with it, as their end tags were left
  // out. A stray end tag matches nothing and leaves the stack as it is.
  auto close = [&](const std::string& name) {
    for (size_t k = open.size(); k > 0; --k) {
      if (open[k - 1] == name) {
        open.resize(k - 1);
        return;
      }
    }
  };
  while (i < s.size()) {
    if (s[i] == '<' && s.substr(i, 4) == "<!--") {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return "Erro ao minificar HTML";
      // pending_space survives a removed comment, so words with spaces and a comment between them
      // come out one space apart.
      i = end + 3;
      continue;
    }
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '!') {
      size_t end = s.find('>', i);
      if (end == std::string_view::npos) return "Erro ao minificar HTML";
      settle_held("!");
      out.append(s.substr(i, end + 1 - i));
      i = end + 1;
      pending_space.clear();
      continue;
    }
    if (s[i] == '<' && i + 1 < s.size() &&
        (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/')) {
      std::string name;
      bool closing = false;
      auto tag = ReadTag(s, i, &name, &closing);
      if (!tag) return "Erro ao minificar HTML";
      // A start tag decides a held end tag by its name; an end tag closes
      // the parent, which lets any held end tag go.
      settle_held(closing ? std::string() : name);
      // White space is kept only between inline neighbours: a b element, a space and an i element
      // keep one space, but next to a block tag it goes.
      if (!pending_space.empty() && !IsBlock(name) && !prev_block) out += ' ';
      pending_space.clear();
      i = tag->second;
      prev_block = IsBlock(name);
      if (closing) {
        close(name);
        static const std::set<std::string> kOmittable = {
            "li",     "dt",    "dd",    "p",     "rt", "rp", "optgroup",
            "option", "thead", "tbody", "tfoot", "tr", "td", "th"};
        if (kOmittable.count(name) > 0) {
          // A list of two items loses both li end tags this way: the first is dropped at the next
          // li, the second at the closing ul.
          held_name = name;
          held_tag = tag->first;
        } else {
          out += tag->first;
        }
        continue;
      }
      out += tag->first;
      const bool self_closed = tag->first.size() >= 2 && tag->first[tag->first.size() - 2] == '/';
      if (!IsVoid(name) && !self_closed) {
        // An open element whose end tag was left out ends where a sibling
        // starts: <li> inside <li> is a new item, not a child.
        if (!open.empty() && open.back() == name &&
            (name == "li" || name == "p" || name == "option" || name == "tr" || name == "td" ||
             name == "th" || name == "dt" || name == "dd")) {
          open.pop_back();
        }
        open.push_back(name);
      }
      if (name == "script" || name == "style" || name == "pre" || name == "textarea") {
        // Raw content up to the matching end tag.
        std::string lower = Lower(s.substr(i));
        // Everything up to the end tag is taken as raw text, so a "<" in a script is not read as a
        // tag. end counts from i, because lower is a copy of the rest only.
        size_t end = lower.find("</" + name);
        if (end == std::string::npos) return "Erro ao minificar HTML";
        std::string_view body = s.substr(i, end);
        if (name == "style") {
          out += MinifyCss(body);
        } else if (name == "script") {
          const std::string type = AttributeOf(tag->first, "type");
          // An absent type means JavaScript. Other types, module among them, are copied as they
          // stand.
          if (type.empty() || type == "text/javascript" || type == "application/javascript") {
            out += MinifyJs(body);
          } else {
            out.append(body);  // data or a template: not ours to change
          }
        } else {
          out.append(body);
        }
        // Lands on the end tag itself, which the next round of the main loop handles like any
        // other.
        i += end;
      }
      continue;
    }
    // Text.
    size_t end = s.find('<', i + (s[i] == '<' ? 1 : 0));
    // A "<" that starts no tag is text; the search above begins one past it, so the loop moves
    // forward.
    if (end == std::string_view::npos) end = s.size();
    std::string_view text = s.substr(i, end - i);
    i = end;
    for (size_t k = 0; k < text.size(); ++k) {
      if (IsSpace(text[k])) {
        // A run of white space becomes one space, written only if text or a tag follows; at the
        // end of the document it is dropped.
        pending_space = " ";
        continue;
      }
      // Settled before the space is written, so the space lands after a kept end tag, not inside
      // the element.
      settle_held("#text");
      if (!pending_space.empty()) {
        if (!prev_block) out += ' ';
        pending_space.clear();
      }
      prev_block = false;
      out += text[k];
    }
  }
  // The end of the document ends every open element.
  settle_held(std::string());
  return out;
}

}  // namespace dv::html
