// HTML minifying for rendered pages and reports.
#pragma once

#include <string>
#include <string_view>

namespace dv::html {

// The minified HTML, or "Erro ao minificar HTML" when a tag or comment is left
// open. Comments (conditional ones too) go; white space collapses; attribute
// quotes and end tags go where HTML allows (the end tags of p, li, dt, dd,
// option, optgroup, rt, rp and the table parts); the document tags (html,
// head, body) and attributes with default values stay; inline styles and
// scripts (no type, or a JavaScript one) are minified; pre and textarea keep
// their text.
std::string MinifyHtml(std::string_view html);

// JavaScript: comments removed, white space dropped where no token needs it
// (a line break stays where it may end a statement), decimal fractions
// shortened to 10 significant digits without trailing zeros; strings,
// templates and regular expressions kept as written.
std::string MinifyJs(std::string_view js);

// CSS: comments removed, white space collapsed, blanks around punctuation
// dropped, the last ";" of a block dropped.
std::string MinifyCss(std::string_view css);

}  // namespace dv::html
