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

// SVG: as XML, then the prolog and document type dropped, decimals in
// geometry attributes (d, points, viewBox, transform, coordinates, sizes,
// opacities) shortened to 10 significant digits without trailing zeros or a
// leading "0", and #rrggbb colours of fill, stroke and the other colour
// attributes written #rgb when the pairs repeat. nullopt on malformed input.
std::optional<std::string> MinifySvg(std::string_view svg);

// By media type: "image/svg+xml" to the SVG minifier, any other type ending
// in "/xml" or "+xml" to the XML one; nullopt for other types or malformed
// input.
std::optional<std::string> MinifyAs(std::string_view media_type, std::string_view text);

}  // namespace dv::xml
