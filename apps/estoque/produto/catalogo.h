// How a product record enters and leaves the catalogue: the input parser
// (codes, names and units made comparable whatever the source, computed
// fields never taken from input), the output parser (stock list, totals,
// catalogue photo) and the validation that gathers every message of a
// record at once. Pure: nothing here reads a store.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::produto {

// The stock of a movement or location that names none.
inline constexpr char kEstoquePadrao[] = "PADRAO";

// The shared catalogue of product photos, found by barcode. Without one no
// product ever shows a catalogue photo.
struct FotosDoCatalogo {
  // Joined to the photo code and ".jpg" without separators.
  std::string base;
  std::set<std::string> codigos;
};

// The photo code of a barcode: no trailing extension, lower case, without
// blanks, "-" and "_".
std::string NormalizaCodigoFotoCatalogo(std::string_view codigo);
// The photo's address, or empty.
std::string UrlFotoCatalogo(const FotosDoCatalogo* fotos, std::string_view codigoBarra);
bool EhUrlFotoCatalogo(std::string_view url);

// Each code normalised, empty ones dropped; order and repeats kept.
std::vector<std::string> NormalizeCodes(
    const google::protobuf::RepeatedPtrField<std::string>& codes);
// `codes` and the single `codigoReferencia` kept in step.
void SyncLegacyReferenceCodes(::produto::Produto& p);

// The accent-free text of the first of `chaves` present in the stored JSON
// document (`doc` of the PostgreSQL store), empty when none is: an SQL
// expression for searches. The keys are the code's own, never outside input.
std::string DocSemAcento(const std::vector<std::string_view>& chaves);

void InputParse(const Context& ctx, ::produto::Produto& p);
// A record read through the output parser, ready to be stored again without
// the input parser: without what reading derives (the stock list, the
// catalogue photo).
void SemDerivadosDaLeitura(::produto::Produto& p);
void OutputParse(const FotosDoCatalogo* fotos, ::produto::Produto& p);

// Adds a message for every rule the record breaks; expects a parsed record.
void ValidateFields(validation::Validation& v, const ::produto::Produto& p);

}  // namespace dv::produto
