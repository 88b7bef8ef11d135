// HTML minifying for rendered pages and reports.
#pragma once

#include <string>
#include <string_view>

namespace dv::html {

// The minified HTML, or "Erro ao minificar HTML" when a tag or comment is left
// open. Comments (conditional ones too) go; white space collapses; attribute
// quotes go where HTML allows; the document tags (html, head, body) and
// attributes with default values stay; inline styles are minified, inline
// scripts trimmed; pre and textarea keep their text.
std::string MinifyHtml(std::string_view html);

// CSS: comments removed, white space collapsed, blanks around punctuation
// dropped, the last ";" of a block dropped.
std::string MinifyCss(std::string_view css);

}  // namespace dv::html
