/*
 * Turns the selected products into scale items and encodes the file only when all of them fit the
 * layout. The checks run from cheap to costly: permission, layout name, product list, then the fit
 * of each item. A single misfit stops the whole file, but the loop still goes through the
 * remaining products so that one refusal reports them together.
 */
#include "apps/estoque/produto/balanca.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_join.h"
#include "apps/estoque/produto/regras.h"
#include "balanca/toledo.h"
#include "grpc/status_errors.h"

namespace dv::produto {
namespace {

constexpr int64_t kLimite = 100000;
// Products named in the refusal; the rest are counted.
constexpr size_t kNomeados = 20;

dv::balanca::Produtos Item(const ::produto::Produto& p, int dias_padrao) {
  dv::balanca::Produtos item;
  item.Codigo = p.codigoproduto();
  item.ValorVenda = p.valorunitario();
  // The product's own shelf life wins when positive; otherwise the request's default applies, so 0
  // with a default of 30 gives 30.
  item.DiasValidade = p.diasvalidade() > 0 ? p.diasvalidade() : dias_padrao;
  item.Descricao = p.nome();
  item.VendaPorUnidade = !UnidadeFracionavel(p.un());
  return item;
}

}  // namespace

absl::StatusOr<::produto::GerarArquivoBalancaResponse> GerarArquivoBalanca(
    const dv::Context& ctx, const ::produto::GerarArquivoBalancaRequest& req,
    const ListaProdutos& listar, const ChecaPermissao& permissao) {
  if (auto st = permissao(ctx, kPermissaoExportacao); !st.ok()) return st;
  auto formato = dv::balanca::FormatoPorNome(req.formato());
  if (!formato)
    return dv::grpcutil::ErrorInvalidArgument(
        "O formato passado como parâmetro não é suportado pelo sistema.");

  ::produto::ListProdutoRequest lista;
  if (req.has_filter()) *lista.mutable_filter() = req.filter();
  // Replaces any limit in the caller's filter, and creates the filter when the request has none.
  lista.mutable_filter()->set_limit(kLimite);
  auto listed = listar(ctx, lista);
  if (!listed.ok()) return listed.status();
  if (listed->produtolist().empty())
    return dv::grpcutil::ErrorFailedPrecondition(
        "Nenhum produto encontrado com o filtro informado. Revise o filtro para gerar o arquivo "
        "da balança.");

  std::vector<dv::balanca::Produtos> itens;
  std::vector<std::string> fora;
  size_t quantos_fora = 0;
  for (const auto& p : listed->produtolist()) {
    // The item goes in before the check, so what is checked is the very item that would be
    // written; misfits never reach the file because the refusal below returns first.
    itens.push_back(Item(p, req.dias_validade()));
    auto motivos = formato->NaoCabe(itens.back());
    if (motivos.empty()) continue;
    // The count advances for every misfit but only the first 20 are named: 23 of them give 20
    // names and "e mais 3".
    if (++quantos_fora <= kNomeados)
      fora.push_back(p.nome() + " (código " + p.codigoproduto() + ": " +
                     absl::StrJoin(motivos, ", ") + ")");
  }
  if (quantos_fora > 0) {
    std::string lista_fora = absl::StrJoin(fora, "; ");
    if (quantos_fora > kNomeados)
      lista_fora += "; e mais " + std::to_string(quantos_fora - kNomeados);
    return dv::grpcutil::ErrorFailedPrecondition(
        "Produtos que não cabem no formato " + req.formato() +
        " da balança e seriam gravados errados: " + lista_fora +
        ". Corrija o cadastro ou retire-os do filtro.");
  }

  ::produto::GerarArquivoBalancaResponse resp;
  resp.set_conteudoarquivo(absl::Base64Escape(formato->GeraArquivo(itens)));
  resp.set_quantidadeprodutos(static_cast<int32_t>(itens.size()));
  return resp;
}

}  // namespace dv::produto
