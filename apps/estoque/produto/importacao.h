// The catalogue in from a list, a CSV or a JSON file: new products inserted
// (codes after the highest numeric code stored, an opening stock entry for
// those that bring a quantity), stored ones reported as duplicates, merged
// or overwritten as the request asks, and an answer with counts, errors by
// group and an HTML report whose every value is escaped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/balanca.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::produto {

class ServicoProduto;

inline constexpr char kPermissaoImportacao[] = "estoque.produto.importacao";
inline constexpr char kGrupoDuplicado[] = "Duplicado";
inline constexpr char kGrupoInvalido[] = "Inválido";
inline constexpr char kGrupoCategoria[] = "Categoria";
inline constexpr char kOrigemImportacao[] = "importacao";

// The extension of a file name: from the last "." of its last path element
// ("/" and "\" both separate), the dot included; empty without one.
std::string ExtensaoDoArquivo(std::string_view nome);
// The Base64 text of a file without a data-URL head ("…base64,").
std::string SemCabecalhoDataUrl(std::string_view texto);

// The next free product code: the highest code made only of digits among
// the stored products (removed ones too) plus one; "1" when there is none.
std::string ProximoCodigoLivre(const std::vector<std::string>& codigos);

struct DependenciasDaImportacao {
  std::shared_ptr<const ServicoProduto> servico;
  ChecaPermissao permissao;
  // Reads the products of a file: (extension ".csv" or ".json", the file's
  // Base64 text) → products in file order, or the reader's failure.
  std::function<absl::StatusOr<std::vector<::produto::Produto>>(std::string_view extensao,
                                                                std::string arquivo)>
      leitor;
  // The copy of stored products into the other companies of the group;
  // none: nothing to copy.
  std::function<absl::Status(const Context&, const std::vector<const ::produto::Produto*>&)>
      sincroniza;
};

class ImportacaoDeProdutos {
 public:
  explicit ImportacaoDeProdutos(DependenciasDaImportacao d);

  absl::StatusOr<::produto::ImportProdutoResponse> Import(
      const Context& ctx, const ::produto::ImportProdutoRequest& req) const;
  // The import proper, once the products are read.
  absl::StatusOr<::produto::ImportProdutoResponse> ImportaProdutos(
      const Context& ctx, const ::produto::ImportProdutoRequest& req,
      std::vector<::produto::Produto> produtos) const;

 private:
  // The stored codes' next free one (see ProximoCodigoLivre).
  absl::StatusOr<std::string> CodigoDoSistema(const Context& ctx) const;

  DependenciasDaImportacao d_;
};

// The report page of an import's answer (every value HTML-escaped).
absl::StatusOr<std::string> RelatorioDaImportacao(const ::produto::ImportProdutoResponse& r);

}  // namespace dv::produto
