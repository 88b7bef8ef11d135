/*
 * Shrinks XML and SVG text by scanning forward and copying what has to stay, without building a
 * tree. Minify handles one token per round and gives up with nullopt when a token is cut short or
 * badly formed. MinifySvg runs Minify first and then makes a second pass over the tags, which
 * relies on the uniform attribute layout the first pass wrote. MinifyAs picks one of the two by
 * media type, and MinifyXml goes through it with a fixed type, turning failure into a fixed text.
 */
#include "xml/minify.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace dv::xml {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Defined by what ends a name, so colons, hyphens and the bytes of accented letters all count as
// name characters.
bool IsNameChar(char c) { return !IsSpace(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

// Entities in text: apostrophe, double quote and greater-than become plain.
size_t PlainEntity(std::string_view s, size_t i, char* out) {
  struct E {
    std::string_view ref;
    char c;
  };
  // &lt; and &amp; are left out on purpose: written plain, they would start a tag or an entity.
  // Each reference ends in ";", so none is the beginning of another and their order is free.
  static constexpr E kRefs[] = {
      {"&apos;", '\''}, {"&quot;", '"'},  {"&gt;", '>'},   {"&#39;", '\''}, {"&#34;", '"'},
      {"&#62;", '>'},   {"&#x27;", '\''}, {"&#x22;", '"'}, {"&#x3e;", '>'}, {"&#x3E;", '>'}};
  for (const auto& e : kRefs) {
    if (s.substr(i, e.ref.size()) == e.ref) {
      *out = e.c;
      return e.ref.size();
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> Minify(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  // Position in out just after the last start tag's ">", while nothing has
  // been written since; lets an empty element close itself.
  size_t open_end = std::string::npos;
  // At the top of each round i stands at the start of a token. The longer openings "<!--" and
  // "<![CDATA[" must be tested before "<!", which would match them too.
  while (i < s.size()) {
    if (s[i] != '<') {
      // Text up to the next tag.
      size_t end = s.find('<', i);
      if (end == std::string_view::npos) end = s.size();
      std::string_view text = s.substr(i, end - i);
      i = end;
      bool only_space = true;
      for (char c : text) {
        if (!IsSpace(c)) {
          only_space = false;
          break;
        }
      }
      // open_end is left alone here, and for comments below, so "<d>", a line break and "</d>"
      // still become "<d/>".
      if (only_space) continue;
      std::string t;
      for (size_t k = 0; k < text.size();) {
        if (IsSpace(text[k])) {
          bool line = false;
          while (k < text.size() && IsSpace(text[k])) {
            if (text[k] == '\n' || text[k] == '\r') line = true;
            ++k;
          }
          t += line ? '\n' : ' ';
          continue;
        }
        char plain;
        if (text[k] == '&') {
          if (size_t n = PlainEntity(text, k, &plain)) {
            t += plain;
            k += n;
            continue;
          }
        }
        t += text[k++];
      }
      // White space before a closing tag goes.
      if (s.substr(i, 2) == "</" || i >= s.size()) {
        while (!t.empty() && IsSpace(t.back())) t.pop_back();
      }
      out += t;
      open_end = std::string::npos;
      continue;
    }
    if (s.substr(i, 4) == "<!--") {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    if (s.substr(i, 9) == "<![CDATA[") {
      size_t end = s.find("]]>", i + 9);
      if (end == std::string_view::npos) return std::nullopt;
      // Copied untouched, inner white space included. It counts as content even when empty, so the
      // element around it keeps its end tag.
      out.append(s.substr(i, end + 3 - i));
      i = end + 3;
      open_end = std::string::npos;
      continue;
    }
    if (s.substr(i, 2) == "<?") {
      size_t end = s.find("?>", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i, end + 2 - i));
      i = end + 2;
      open_end = std::string::npos;
      continue;
    }
    if (s.substr(i, 2) == "<!") {
      // A ">" inside the square brackets of a document type does not end it: in "<!DOCTYPE a
      // [<!ELEMENT a ANY>]>" the first one is met at depth 1 and passed over.
      int depth = 0;
      size_t k = i + 2;
      for (; k < s.size(); ++k) {
        if (s[k] == '[') ++depth;
        if (s[k] == ']') --depth;
        if (s[k] == '>' && depth <= 0) break;
      }
      if (k >= s.size()) return std::nullopt;
      out.append(s.substr(i, k + 1 - i));
      i = k + 1;
      open_end = std::string::npos;
      continue;
    }
    if (s.substr(i, 2) == "</") {
      size_t k = i + 2;
      size_t name_start = k;
      while (k < s.size() && IsNameChar(s[k])) ++k;
      std::string_view name = s.substr(name_start, k - name_start);
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (name.empty() || k >= s.size() || s[k] != '>') return std::nullopt;
      i = k + 1;
      // Equality means nothing was written since the start tag, so the last character of out is
      // its ">". Putting "/" before it turns "<b>" into "<b/>", and the end tag is not written.
      if (open_end != std::string::npos && open_end == out.size()) {
        out.insert(out.size() - 1, "/");
      } else {
        out += "</";
        out += name;
        out += '>';
      }
      open_end = std::string::npos;
      continue;
    }
    // Start tag.
    size_t k = i + 1;
    size_t name_start = k;
    while (k < s.size() && IsNameChar(s[k])) ++k;
    std::string_view name = s.substr(name_start, k - name_start);
    if (name.empty()) return std::nullopt;
    // The tag is rebuilt with one blank before each attribute and none around "=". MinifySvg finds
    // attribute names by this layout.
    std::string tag = "<" + std::string(name);
    bool self_closing = false;
    while (true) {
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (k >= s.size()) return std::nullopt;
      if (s[k] == '>') {
        ++k;
        break;
      }
      if (s[k] == '/') {
        if (k + 1 < s.size() && s[k + 1] == '>') {
          self_closing = true;
          k += 2;
          break;
        }
        return std::nullopt;
      }
      size_t attr_start = k;
      while (k < s.size() && IsNameChar(s[k])) ++k;
      // A stray "=" or "<" where a name should start lands here.
      if (k == attr_start) return std::nullopt;
      std::string_view attr = s.substr(attr_start, k - attr_start);
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (k >= s.size() || s[k] != '=') return std::nullopt;
      ++k;
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) return std::nullopt;
      char q = s[k];
      // Only the quote that opened the value closes it, so the other kind of quote and a ">" may
      // stand inside.
      size_t vend = s.find(q, k + 1);
      if (vend == std::string_view::npos) return std::nullopt;
      tag += ' ';
      tag += attr;
      tag += '=';
      tag.append(s.substr(k, vend + 1 - k));
      k = vend + 1;
    }
    tag += self_closing ? "/>" : ">";
    out += tag;
    i = k;
    open_end = self_closing ? std::string::npos : out.size();
  }
  return out;
}

// "text/xml" leads to Minify whatever the root element is, so SVG numbers and colours stay as
// written. To tell failure from output, call Minify itself.
std::string MinifyXml(std::string_view xml) {
  auto out = MinifyAs("text/xml", xml);
  return out ? *out : "Erro ao minificar XML";
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Digits straight after one of these characters belong to a word, unless ShortNumbers knows the
// letter as a path command or exponent.
bool IsWordChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#';
}

// A decimal with a fraction: at most 10 significant digits, no trailing
// zeros, no "0" before the point.
std::string ShortNumber(std::string_view lit) {
  std::string s(lit);
  size_t digits = 0;
  bool leading = true;
  for (char c : s) {
    if (c == '.') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  // "3.14159265358979" has 15 digits and becomes "3.141592654". A result in exponent form is
  // refused and the long text kept, as for "12345678901.5".
  if (digits > 10) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", std::strtod(s.c_str(), nullptr));
    if (std::string_view(buf).find_first_of("eE") == std::string_view::npos) s = buf;
  }
  // Rounding can remove the point: "1234567890.2" becomes "1234567890", whose last zero must not
  // be stripped.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
  // ".0" loses its zero and then its point, which leaves nothing, so the zero is put back.
  return s.empty() ? "0" : s;
}

// Numbers in a geometry value ("M10.500 20.0L.50,1"), each shortened; one
// that a following "." would run into stays as written.
std::string ShortNumbers(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    // A number starts at a digit, or at a point followed by a digit, unless it continues a word.
    // Path commands and the exponent letter are let through, so "M10.500 20.0L.50,1" becomes
    // "M10.5 20L.5,1".
    const bool starts =
        (IsDigit(v[i]) || (v[i] == '.' && i + 1 < v.size() && IsDigit(v[i + 1]))) &&
        (out.empty() || !IsWordChar(out.back()) || out.back() == 'e' || out.back() == 'E' ||
         std::string_view("MmLlHhVvCcSsQqTtAaZz").find(out.back()) != std::string_view::npos);
    if (!starts) {
      out += v[i++];
      continue;
    }
    size_t end = i;
    bool dot = false;
    while (end < v.size() && (IsDigit(v[end]) || (v[end] == '.' && !dot))) {
      if (v[end] == '.') dot = true;
      ++end;
    }
    std::string_view lit = v.substr(i, end - i);
    const bool exponent = end < v.size() && (v[end] == 'e' || v[end] == 'E');
    const bool dot_follows = end < v.size() && v[end] == '.';
    // "2.0.5" holds the two numbers 2.0 and .5; shortening the first to 2 would merge them into
    // 2.5. Whole numbers and numbers before an exponent are also copied as they stand.
    out += (!dot || exponent || dot_follows) ? std::string(lit) : ShortNumber(lit);
    i = end;
  }
  return out;
}

// "#aabbcc" as "#abc" when each pair repeats.
std::string ShortColor(std::string_view v) {
  // Case is ignored when comparing a pair and the first digit of each is kept, so "#FfAA00"
  // becomes "#FA0". IsHex runs first, which keeps negative char values away from tolower.
  if (v.size() == 7 && v[0] == '#' && IsHex(v[1]) && IsHex(v[2]) && IsHex(v[3]) && IsHex(v[4]) &&
      IsHex(v[5]) && IsHex(v[6]) && std::tolower(v[1]) == std::tolower(v[2]) &&
      std::tolower(v[3]) == std::tolower(v[4]) && std::tolower(v[5]) == std::tolower(v[6])) {
    return std::string{'#', v[1], v[3], v[5]};
  }
  return std::string(v);
}

// Names match exactly, and only listed ones have their numbers rewritten. version is not listed,
// so version="1.0" does not turn into "1".
bool IsGeometryAttribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {"d",
                                                "points",
                                                "viewBox",
                                                "transform",
                                                "x",
                                                "y",
                                                "x1",
                                                "y1",
                                                "x2",
                                                "y2",
                                                "cx",
                                                "cy",
                                                "r",
                                                "rx",
                                                "ry",
                                                "width",
                                                "height",
                                                "stroke-width",
                                                "opacity",
                                                "fill-opacity",
                                                "stroke-opacity",
                                                "offset",
                                                "font-size",
                                                "dx",
                                                "dy"};
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

bool IsColorAttribute(std::string_view name) {
  return name == "fill" || name == "stroke" || name == "stop-color" || name == "color" ||
         name == "flood-color" || name == "lighting-color";
}

}  // namespace

std::optional<std::string> MinifySvg(std::string_view svg) {
  auto xml = Minify(svg);
  if (!xml) return std::nullopt;
  std::string_view s = *xml;
  // The prolog and the document type say nothing a browser needs.
  while (true) {
    // Minify has already removed white space and comments between these parts, so the next one
    // starts right at the front of s.
    if (s.substr(0, 5) == "<?xml") {
      size_t end = s.find("?>");
      if (end == std::string_view::npos) return std::nullopt;
      s.remove_prefix(end + 2);
    } else if (s.substr(0, 9) == "<!DOCTYPE") {
      size_t end = s.find('>');
      if (end == std::string_view::npos) return std::nullopt;
      s.remove_prefix(end + 1);
    } else {
      break;
    }
  }
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Copied whole, so that a "<" or a quoted "=" in a style sheet or script is not taken for a
    // tag or attribute.
    if (s.substr(i, 9) == "<![CDATA[") {
      size_t end = s.find("]]>", i);
      end = end == std::string_view::npos ? s.size() : end + 3;
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (s[i] != '<') {
      out += s[i++];
      continue;
    }
    // A tag: attribute values are rewritten by their attribute's name.
    size_t end = i;
    // Jumps from an opening quote to its partner, so a ">" inside a value does not end the tag.
    while (end < s.size() && s[end] != '>') {
      if (s[end] == '"' || s[end] == '\'') {
        end = s.find(s[end], end + 1);
        if (end == std::string_view::npos) return std::nullopt;
      }
      ++end;
    }
    std::string_view tag = s.substr(i, std::min(end + 1, s.size()) - i);
    i += tag.size();
    size_t k = 0;
    while (k < tag.size()) {
      if (tag[k] != '=' || k + 1 >= tag.size() || (tag[k + 1] != '"' && tag[k + 1] != '\'')) {
        out += tag[k++];
        continue;
      }
      // Walking back from "=" to the nearest blank gives the name, since Minify put one blank
      // before it. For width="2.50" the name is width and the value becomes 2.5.
      size_t name_end = k;
      size_t name_start = name_end;
      while (name_start > 0 && tag[name_start - 1] != ' ') --name_start;
      std::string_view name = tag.substr(name_start, name_end - name_start);
      const char q = tag[k + 1];
      size_t close = tag.find(q, k + 2);
      std::string_view value = tag.substr(k + 2, close - k - 2);
      std::string rewritten(value);
      if (IsGeometryAttribute(name)) rewritten = ShortNumbers(value);
      if (IsColorAttribute(name)) rewritten = ShortColor(value);
      out += '=';
      out += q;
      out += rewritten;
      out += q;
      k = close + 1;
    }
  }
  return out;
}

// SVG is tested first because its type also ends in "+xml". The type must come bare: with a
// parameter such as "; charset=utf-8" behind it, no ending matches.
std::optional<std::string> MinifyAs(std::string_view media_type, std::string_view text) {
  if (media_type == "image/svg+xml") return MinifySvg(text);
  auto ends = [&](std::string_view tail) {
    // Without the size test the subtraction would wrap for a short type and substr would throw.
    return media_type.size() >= tail.size() &&
           media_type.substr(media_type.size() - tail.size()) == tail;
  };
  if (ends("/xml") || ends("+xml")) return Minify(text);
  return std::nullopt;
}

}  // namespace dv::xml
