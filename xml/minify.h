// XML minifying for the documents the templates write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dv::xml {

// The minified XML, or "Erro ao minificar XML" when it cannot be read.
// Comments and white space between elements go; a white-space run inside a
// text becomes one line feed (when it holds a line break) or one blank; white
// space before a closing tag goes; &apos;, &quot; and &gt; in text become
// plain characters (&lt; and &amp; stay); an element without content is
// written self-closed.
std::string MinifyXml(std::string_view xml);

// The same, with nullopt on malformed input.
std::optional<std::string> Minify(std::string_view xml);

}  // namespace dv::xml
