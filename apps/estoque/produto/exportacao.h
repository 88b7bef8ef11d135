// The catalogue out as one file: a CSV of the import's own columns (so an
// exported file imports back into another company) or a JSON array of
// plain records, Base64-encoded with its name and content type.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/estoque/produto/balanca.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::produto {

class ServicoProduto;

// The list of an export asks for this many products at most.
inline constexpr int64_t kLimiteDaExportacao = 100000;

// A text column: between double quotes (inner quotes doubled) when it holds
// ";", a line break or a double quote; otherwise as it is.
std::string EscapeCsvDoProduto(std::string_view texto);
// The header line and one line per product, each ended by "\n"; every text
// column escaped.
std::string CsvDosProdutos(const std::vector<::produto::Produto>& produtos);
// The products as one JSON array of plain records (two blanks per level),
// without their audit block.
absl::StatusOr<std::string> JsonDosProdutos(const std::vector<::produto::Produto>& produtos);

class ExportacaoDeProdutos {
 public:
  // `agora` gives the time of the file's name and of `exported_at` (both in
  // the business zone).
  ExportacaoDeProdutos(std::shared_ptr<const ServicoProduto> servico, ChecaPermissao permissao,
                       std::function<absl::Time()> agora = absl::Now);

  absl::StatusOr<::produto::ExportProductsResponse> Export(
      const Context& ctx, const ::produto::ExportProductsRequest& req) const;

 private:
  std::shared_ptr<const ServicoProduto> servico_;
  ChecaPermissao permissao_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::produto
