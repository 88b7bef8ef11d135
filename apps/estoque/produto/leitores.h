// The product import's readers: the request's own list, a CSV file of the
// fixed column set and a JSON array of products (with the keys it drops,
// its reference codes and its column aliases). Each gives the products in
// file order, or one error the import turns into an invalid argument.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "nlohmann/json.hpp"

namespace dv::produto {

inline constexpr char kCsvIlegivel[] =
    "erro ao fazer parse do csv para estrutura do do modelo de Produto";
inline constexpr char kCsvSemLinhas[] =
    "arquivo incompatível com o arquivo csv do modelo de produto";

class LeitorDeProdutos {
 public:
  virtual ~LeitorDeProdutos() = default;
  virtual absl::StatusOr<std::vector<::produto::Produto>> GetProducts() const = 0;
};

// The list of the request, as it came.
std::unique_ptr<LeitorDeProdutos> LeitorDaLista(std::vector<::produto::Produto> produtos);
// `arquivo`: the request's Base64 text of the file.
std::unique_ptr<LeitorDeProdutos> LeitorCsv(std::string arquivo);
std::unique_ptr<LeitorDeProdutos> LeitorJson(std::string arquivo);

// The text split at "," and each part through the catalogue's code
// normalisation (empty parts dropped).
std::vector<std::string> SplitReferenceCodes(std::string_view texto);

// The changes a JSON object goes through before it is read as a product:
// dropped keys, reference codes, column aliases, nulls and the package
// quantity.
void NormalizeMapForProto(nlohmann::json& objeto);

}  // namespace dv::produto
