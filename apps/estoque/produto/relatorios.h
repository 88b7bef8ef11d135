// The product report entry and its pages: one list of the selected
// products, a short text of the filters applied, and either one of the nine
// HTML pages (stock by location, counting sheet, negative stock, idle
// products, replenishment, ABC curve of the stock, price list, composition,
// cost evolution) or, for any other layout name, the products as JSON data
// for the report service's own layout. Every value a page prints is
// HTML-escaped by its template.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/estoque/movimento/movimentoestoque.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "nlohmann/json.hpp"

namespace dv::produto {

class ServicoProduto;

inline constexpr char kNenhumProdutoNoCriterio[] =
    "Nenhum produto encontrado para o critério escolhido.";
inline constexpr int64_t kLimiteDoRelatorio = 100000;
// An idle product has had no movement for this many days or more.
inline constexpr int kDiasParado = 90;

// What every page is built from.
struct EntradaDaPagina {
  ::org::Org org;
  std::string criterio;
  std::vector<::produto::Produto> produtos;  // in list order
  absl::Time agora;
};

// The stock's reference unit cost: the manual cost when set and above 0,
// else the average cost when above 0, else the cost price as it is.
double CustoDeReferencia(const ::produto::Produto& p);
// The non-empty locations, sorted, joined with " / ".
std::string LocalizacaoPrincipal(const ::produto::Produto& p);

struct SaldoPorEstoque {
  std::string Estoque;
  std::string Localizacao;
  double Quantidade = 0;
};
// One balance per stock of the product (stocks with a location only get 0),
// by stock name.
std::vector<SaldoPorEstoque> SaldosDoProduto(const ::produto::Produto& p);

// The data of each page, as its template reads it.
nlohmann::json DadosPosicaoLocalizacao(const EntradaDaPagina& e);
nlohmann::json DadosFolhaContagem(const EntradaDaPagina& e);
nlohmann::json DadosEstoqueNegativo(const EntradaDaPagina& e);
// ultimas: product id -> its latest movement's time.
nlohmann::json DadosProdutosParados(const EntradaDaPagina& e,
                                    const std::map<std::string, absl::Time>& ultimas);
nlohmann::json DadosReposicao(const EntradaDaPagina& e);
nlohmann::json DadosCurvaAbcEstoque(const EntradaDaPagina& e);
nlohmann::json DadosListaPrecos(const EntradaDaPagina& e);
nlohmann::json DadosComposicao(const EntradaDaPagina& e);
nlohmann::json DadosEvolucaoCusto(const EntradaDaPagina& e);

// Whether the layout has a page of its own.
bool TemPagina(std::string_view layout);
// The page of a layout; `ultimas` is read by the idle-products page only.
absl::StatusOr<std::string> PaginaDoRelatorio(std::string_view layout, const EntradaDaPagina& e,
                                              const std::map<std::string, absl::Time>& ultimas);

// The filter text of a selection and the products listed for it.
std::string TextoDoFiltro(const ::produto::ListProdutoRequest& req,
                          const std::vector<::produto::Produto>& produtos,
                          std::string_view catalogo);

// The report operation over the product service's list and latest
// movements.
// The catalogue text of a filter (the default filter's labels and values
// of the module "produto").
using CriteriosDoCatalogo = std::function<std::string(const ::Filter*)>;

class RelatoriosDeProduto {
 public:
  // criterios: none gives no catalogue text.
  RelatoriosDeProduto(std::shared_ptr<const ServicoProduto> produtos, CriteriosDoCatalogo criterios)
      : produtos_(std::move(produtos)), criterios_(std::move(criterios)) {}
  absl::StatusOr<::produto::ReportResponse> Report(const Context& ctx,
                                                   const ::produto::ReportRequest& req) const;

 private:
  std::shared_ptr<const ServicoProduto> produtos_;
  CriteriosDoCatalogo criterios_;
};

}  // namespace dv::produto
