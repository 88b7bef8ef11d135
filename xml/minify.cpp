#include "xml/minify.h"

namespace dv::xml {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameChar(char c) { return !IsSpace(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

// Entities in text: apostrophe, double quote and greater-than become plain.
size_t PlainEntity(std::string_view s, size_t i, char* out) {
  struct E {
    std::string_view ref;
    char c;
  };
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
      if (k == attr_start) return std::nullopt;
      std::string_view attr = s.substr(attr_start, k - attr_start);
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (k >= s.size() || s[k] != '=') return std::nullopt;
      ++k;
      while (k < s.size() && IsSpace(s[k])) ++k;
      if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) return std::nullopt;
      char q = s[k];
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

std::string MinifyXml(std::string_view xml) {
  auto out = Minify(xml);
  return out ? *out : "Erro ao minificar XML";
}

}  // namespace dv::xml
