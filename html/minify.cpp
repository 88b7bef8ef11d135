#include "html/minify.h"

#include <algorithm>
#include <optional>
#include <set>

namespace dv::html {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view s) {
  std::string out(s);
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
  if (v.empty()) return false;
  for (char c : v) {
    if (IsSpace(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`')
      return false;
  }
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

}  // namespace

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
      if (space && !out.empty()) out += ' ';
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
    if (space && !out.empty() && !punct && kPunct.find(out.back()) == std::string::npos) out += ' ';
    space = false;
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
  std::string pending_space;  // white space waiting to see its neighbours
  while (i < s.size()) {
    if (s[i] == '<' && s.substr(i, 4) == "<!--") {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return "Erro ao minificar HTML";
      i = end + 3;
      continue;
    }
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '!') {
      size_t end = s.find('>', i);
      if (end == std::string_view::npos) return "Erro ao minificar HTML";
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
      if (!pending_space.empty() && !IsBlock(name) && !prev_block) out += ' ';
      pending_space.clear();
      out += tag->first;
      i = tag->second;
      prev_block = IsBlock(name);
      if (!closing &&
          (name == "script" || name == "style" || name == "pre" || name == "textarea")) {
        // Raw content up to the matching end tag.
        std::string lower = Lower(s.substr(i));
        size_t end = lower.find("</" + name);
        if (end == std::string::npos) return "Erro ao minificar HTML";
        std::string_view body = s.substr(i, end);
        if (name == "style") {
          out += MinifyCss(body);
        } else if (name == "script") {
          size_t b = body.find_first_not_of(" \t\r\n");
          size_t e = body.find_last_not_of(" \t\r\n");
          if (b != std::string_view::npos) out.append(body.substr(b, e - b + 1));
        } else {
          out.append(body);
        }
        i += end;
      }
      continue;
    }
    // Text.
    size_t end = s.find('<', i + (s[i] == '<' ? 1 : 0));
    if (end == std::string_view::npos) end = s.size();
    std::string_view text = s.substr(i, end - i);
    i = end;
    for (size_t k = 0; k < text.size(); ++k) {
      if (IsSpace(text[k])) {
        pending_space = " ";
        continue;
      }
      if (!pending_space.empty()) {
        if (!prev_block) out += ' ';
        pending_space.clear();
      }
      prev_block = false;
      out += text[k];
    }
  }
  return out;
}

}  // namespace dv::html
