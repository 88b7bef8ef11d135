// A product's media (images and videos): an upload kept by the file manager
// or a link to an outside address, normalised the same way whatever adds it.
// Pure: the operations that store them are the product service's.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apps/estoque/produto/produto.pb.h"

namespace dv::produto {

inline constexpr char kMidiaInvalida[] = "Não foi detectada nenhuma mídia válida";

// The lower-case extension with its dot: the given one when not blank, else
// the url's (before any "?" or "#", after the last "/" or "\").
std::string ExtractMediaExtension(std::string_view url, std::string_view extensao);
// An upload (a file id, or an address of the file manager) rather than a
// link; an absent medium is neither.
bool IsInternalMedia(const ::produto::ProductMedia* m);
// Trimmed texts, the extension, and a kind from it when none is given.
void NormalizeProductMedia(::produto::ProductMedia& m);
// A medium with an id needs an address; one without is left as it is.
absl::Status AtualizaMedia(::produto::ProductMedia& m);

}  // namespace dv::produto
