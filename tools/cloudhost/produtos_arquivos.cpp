/*
 * Builds the service that answers Import and Export of the product line, both over the product
 * service already held in a.produtos. The import gets a reader chosen by file extension, and both
 * share one permission check. The two objects are built before registration, and the callback
 * shares their ownership, so they live as long as it does.
 */
#include "tools/cloudhost/produtos_arquivos.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "apps/estoque/produto/exportacao.h"
#include "apps/estoque/produto/importacao.h"
#include "apps/estoque/produto/leitores.h"
#include "apps/estoque/produto/servico.h"
#include "apps/grupousuario/permissao.h"

namespace dv::cloudhost {

absl::StatusOr<std::unique_ptr<app::Services>> ArquivosDeProdutos(Ambiente& a) {
  if (!a.produtos) return absl::FailedPreconditionError("a linha de produtos vem antes");
  // The captured copy of a.permissoes keeps the permission service alive after this function
  // returns, since the check runs later, during requests.
  produto::ChecaPermissao permissao = [p = a.permissoes](const Context& ctx,
                                                         std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  produto::DependenciasDaImportacao d;
  d.servico = a.produtos;
  d.permissao = permissao;
  d.leitor = [](std::string_view extensao,
                std::string arquivo) -> absl::StatusOr<std::vector<::produto::Produto>> {
    // Only the exact text ".csv", dot included, picks the CSV reader; any other extension, ".json"
    // among them, falls through to the JSON reader.
    if (extensao == ".csv") return produto::LeitorCsv(std::move(arquivo))->GetProducts();
    return produto::LeitorJson(std::move(arquivo))->GetProducts();
  };
  // The host serves no company groups: nothing to copy.
  auto importacao = std::make_shared<const produto::ImportacaoDeProdutos>(std::move(d));
  auto exportacao = std::make_shared<const produto::ExportacaoDeProdutos>(a.produtos, permissao);
  return ServicoRegistrado(
      "Importação e exportação de produtos",
      [importacao, exportacao](api::MethodTable& t, api::Mux&) -> absl::Status {
        const std::string base = absl::StrCat("/", produto::kProdutoService, "/");
        if (auto st = api::HandleMember(t, base + "Import", importacao,
                                        &produto::ImportacaoDeProdutos::Import);
            !st.ok())
          return st;
        return api::HandleMember(t, base + "Export", exportacao,
                                 &produto::ExportacaoDeProdutos::Export);
      });
}

}  // namespace dv::cloudhost
