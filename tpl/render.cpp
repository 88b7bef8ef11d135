/*
 * Renders text templates and tidies the result by file type. Both entry points fill a TemplateSet
 * with the shared functions plus the caller's own, parse, execute into a string and pass it
 * through MinifyTemplate. They differ in what reaches the set, a whole folder or one text, and in
 * what a failed execution gives back: RenderTemplate keeps the partial text beside the error,
 * while RenderTemplateString drops it.
 */
#include "tpl/render.h"

#include <cctype>

#include "base/errors.h"
#include "html/minify.h"
#include "xml/minify.h"

namespace dv::tpl {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

FuncMap WithExtra(const FuncMap& extra) {
  FuncMap funcs = SharedFunctions();
  // Works on a copy, so the shared table keeps its entries; an extra function of the same name
  // replaces the shared one for this render.
  for (const auto& [name, fn] : extra) funcs[name] = fn;
  return funcs;
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Goes on after the inserted text, so a replacement is not scanned again. `from` must not be
// empty: it would match at the same place forever.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Whether the "&" at `pos` starts a character or entity reference ("&lt;",
// "&#233;", "&#xE9;").
bool StartsReference(const std::string& s, size_t pos) {
  size_t i = pos + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    size_t start = i;
    // The cast matters for UTF-8 text: a negative char passed to the ctype functions is undefined
    // behaviour.
    while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i]))
                                : std::isdigit(static_cast<unsigned char>(s[i]))))
      ++i;
    return i > start && i < s.size() && s[i] == ';';
  }
  size_t start = i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                          s[i] == '-' || s[i] == '.'))
    ++i;
  // Only the shape is checked, not whether the entity exists: "&foo;" counts, while "& E;" and
  // "&1a;" do not.
  return i > start && std::isalpha(static_cast<unsigned char>(s[start])) && i < s.size() &&
         s[i] == ';';
}

// Every "&" that starts no reference becomes "&amp;"; "&lt;" and the like
// are already escaped text and stay.
void EscapeBareAmpersands(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && !StartsReference(s, i)) {
      out += "&amp;";
    } else {
      out += s[i];
    }
  }
  s = std::move(out);
}

}  // namespace

std::string MinifyTemplate(std::string_view text, std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view ext;
  // A dot before the last separator belongs to a folder: "dir.xml/aviso" has no extension.
  if (dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos)
    ext = name.substr(dot);
  if (ext == ".xml") {
    std::string s(text);
    // One "&amp;" anywhere marks the whole text as already escaped and turns this step off.
    if (s.find('&') != std::string::npos && s.find("&amp;") == std::string::npos)
      EscapeBareAmpersands(s);
    // A text that is not whole XML (a render that stopped midway) keeps its
    // bytes rather than turning into an error text.
    if (auto minified = xml::Minify(s)) s = std::move(*minified);
    ReplaceAll(s, kXmlDeclaration, "");
    return s;
  }
  if (ext == ".html" || ext == ".gohtml") return html::MinifyHtml(text);
  return std::string(text);
}

Rendered RenderTemplate(const file::EmbeddedFS& files, std::string_view path, const Value& data,
                        const FuncMap& extra) {
  std::string normalized(path);
  for (char& c : normalized)
    if (c == '\\') c = '/';
  size_t slash = normalized.rfind('/');
  std::string folder = slash == std::string::npos ? "" : normalized.substr(0, slash);
  TemplateSet set("templates", WithExtra(extra));
  for (const std::string& entry : files.ReadDir(folder)) {
    std::string full = folder.empty() ? entry : folder + "/" + entry;
    // A listed name that has no file behind it is a subfolder.
    const file::EmbeddedFile* f = files.Find(full);
    if (!f) return {"", Errorf("read %s: is a directory", full)};
    if (auto st = set.Parse(entry, f->data); !st.ok()) return {"", st};
  }
  // Looked up only after the folder pass, so a broken sibling is reported ahead of a missing
  // template.
  const file::EmbeddedFile* self = files.Find(normalized);
  if (!self) return {"", Errorf("open %s: file does not exist", normalized)};
  std::string name = BaseName(normalized);
  if (auto st = set.Parse(name, self->data); !st.ok()) return {"", st};
  std::string out;
  absl::Status st = set.Execute(name, data, &out);
  // Text may be present although st is an error, so callers must check the status.
  return {MinifyTemplate(out, name), st};
}

Rendered RenderTemplateString(std::string_view name, std::string_view text, const Value& data,
                              const FuncMap& extra) {
  TemplateSet set("templates", WithExtra(extra));
  if (auto st = set.Parse("templates", text); !st.ok()) return {"", st};
  std::string out;
  if (auto st = set.Execute("templates", data, &out); !st.ok()) return {"", st};
  return {MinifyTemplate(out, name), absl::OkStatus()};
}

}  // namespace dv::tpl
