// The canonical form (C14N 1.0, without comments) of one element of a fiscal
// document, read straight from the text the writers produce: plain elements,
// attributes, text and the five entities, one default namespace. The signer
// digests it without building a tree; anything else in the document
// (comments, CDATA, a DTD, instructions, prefixes, namespaces inside the
// element, odd characters or malformed text) is left to the XML library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dv::dfeutil {

struct ElementoCanonico {
  size_t inicio = 0;  // the element's start tag in the text
  size_t fim = 0;     // just past its end tag
  std::string id;     // its Id attribute, letters, digits, '_', '-' and '.'
  std::string canonico;
};

// The first element named `tag` in document order, canonicalised as a
// same-document reference to its Id with the enveloped transform sees it
// (the signature stands outside it or is left out), declaring the default
// namespace it inherits; without its own, the one of the document's family
// (MDF-e, CT-e or else NF-e), as the signer gives it. Nothing when the text
// is outside what this reads, the element has no plain Id or is empty.
std::optional<ElementoCanonico> CanonicoDoTexto(std::string_view xml, std::string_view tag);

// The default namespace of the document's family: MDF-e or CT-e when the
// text names theirs, else NF-e.
std::string_view NamespaceDaFamilia(std::string_view xml);

// The text of the child found by following `caminho` ("ide/tpAmb") from an
// element's own text as CanonicoDoTexto found it, entities decoded; empty
// when there is none.
std::string TextoNoCaminho(std::string_view elemento, std::string_view caminho);

}  // namespace dv::dfeutil
