// Custom-field values ("campos personalizados") of the records that carry
// them, sales documents and people: a map from a definition's name to a text
// value. Clean normalises the map of an incoming record; ValidateValues
// checks it against the company's definitions of the record's entity type.
//
// The definitions live with the custom-field service of the cloud edition.
// Where it is not built (the terminal), records whose map keeps values after
// Clean are refused with an internal error, and records without values pass.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "base/context.h"
#include "dao/crud.h"
#include "google/protobuf/map.h"
#include "validation/validation.h"

namespace dv::customfields {

using Valores = google::protobuf::Map<std::string, std::string>;

// The longest value accepted, in Unicode code points.
inline constexpr int kTamanhoMaximo = 1000;
inline constexpr char kServicoNaoIniciado[] = "campos personalizados: serviço não iniciado";

// Names and values trimmed; pairs left with an empty name or value dropped.
Valores Clean(const Valores& valores);

// The company's definitions, read from the custom-field service's store.
// Deleted definitions are read through the store's SoftDeleteCrud, when it
// is one.
class Definicoes {
 public:
  explicit Definicoes(std::shared_ptr<dao::Crud> store);

  // Adds one message to v per value that breaks its definition's rule, in
  // ascending name order, then one per name that is no definition (deleted
  // ones pass). Fails, with nothing added, only when a query fails.
  absl::Status ValidateValues(const Context& ctx, validation::Validation& v,
                              std::string_view entidade, const Valores& valores) const;

 private:
  std::shared_ptr<dao::Crud> store_;
};

// ValidateValues of definicoes; without definitions (null), values present
// fail with internal kServicoNaoIniciado.
absl::Status ValidateValues(const Definicoes* definicoes, const Context& ctx,
                            validation::Validation& v, std::string_view entidade,
                            const Valores& valores);

}  // namespace dv::customfields
