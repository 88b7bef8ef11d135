// The sales reports served at the counter: POST /api/pedidos/report lists the
// documents of a filter and answers the designer layouts' data (each document
// with its product lines, the customer ABC curve) or a finished HTML page.
//
// Memory stays bounded whatever the shop sold: the ids are listed first (and
// counted against the limit before any page is built), then the documents
// are read back in pages and folded into the answer one page at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/saida.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::tipo_movimentacao {

// The upper-case description of a stored kind code, as the report titles and
// the cash postings print it ("PEDIDO" for anything unknown).
std::string Descricao(std::string_view codigo);

}  // namespace dv::pedido::tipo_movimentacao

namespace dv::pedido::relatorio {

inline constexpr char kNenhumPedido[] = "nenhum pedido encontrado para relatorio";
inline constexpr char kRelatorioGrande[] =
    "O relatório passa de %s registros. Reduza o período ou combine outro filtro para gerar em "
    "partes.";
inline constexpr char kPainelSoNaNuvem[] = "Painel de vendas disponível só na nuvem";
inline constexpr char kPeriodoInvalido[] =
    "Período inválido: a data final é anterior à data inicial";

// The customer ABC curve's cut-offs, in percent of revenue.
struct Cortes {
  double a = 80;
  double b = 95;
};

// Takes the "corteA"/"corteB" conditions out of the filter and reads them
// ("70,5" reads 70.5); values that do not read, are out of range or out of
// order fall back to 80 and 95.
Cortes LoadCutoffsFromFilter(::Filter* filter);
void SanitizeCutoffs(Cortes& c);

// The list variant's title of a report name ("VendasResumido": "LISTA BASICA"),
// empty for names without one.
std::string TituloDaLista(std::string_view nome);
// "Relatório de <descricao>" with the report type's wording.
std::string TituloDoRelatorio(std::string_view descricao, ::pedido::ReportType tipo);

// What the first listed document says of the customer and seller named in
// the criteria.
struct NomesDoPrimeiro {
  std::string cliente;
  std::string vendedor;
};

// The criteria line of a report request, dates in the shop's zone; falls back
// to the labelled filter's conditions.
std::string CriterioDoRelatorio(const ::pedido::ListPedidoRequest& req,
                                const NomesDoPrimeiro& primeiro, const ::Filter& rotulado);

// The JSON forms the designer layouts read: the document by its schema field
// names, "produtos" as the report lines, "pessoaTipo" always.
absl::StatusOr<nlohmann::ordered_json> JsonDoProductReport(const ProductReport& p);
absl::StatusOr<nlohmann::ordered_json> JsonDoOrderReport(const OrderReport& r);

// One row of the customer ABC curve.
struct LinhaAbcCliente {
  std::string personId, personName, personCpfCnpj;
  double totalAmount = 0;
  int64_t orderCount = 0;
  double individualPercentage = 0, accumulatedPercentage = 0;
  std::string classification;
};

// The customer ABC curve, folded one document at a time.
class CurvaAbcClientes {
 public:
  void Adiciona(const ::pedido::Pedido& doc);
  std::vector<LinhaAbcCliente> Linhas(const Cortes& c) const;

 private:
  std::map<std::string, LinhaAbcCliente> porChave_;
  double total_ = 0;
};
nlohmann::ordered_json JsonDaCurva(const std::vector<LinhaAbcCliente>& linhas);

// The billing report's period: a year back to the end of today, narrowed by
// the filter's "createdAt" bounds; InvalidArgument kPeriodoInvalido when it
// ends before it starts.
struct Periodo {
  absl::Time inicio, fim;
};
absl::StatusOr<Periodo> PeriodoDoFaturamento(const ::Filter& filter, absl::Time agora);
// The filter's "createdAt" bounds (after or from, before or until), each
// widened to its whole day; a bound the filter does not give is left as it
// was.
void LimitesDeCriacao(const ::Filter& filter, std::optional<absl::Time>& inicio,
                      std::optional<absl::Time>& fim);

// Wipes the parts of a document no report shows (online transactions, optical
// and pharmacy blocks, cashback, discounts applied, observation).
void LimpaParaRelatorio(::pedido::Pedido& doc);

// Keeps, for a product report, only the lines of the given products and no
// service line.
void RecortaItens(::pedido::Pedido& doc, const std::vector<std::string>& produtos);

// What the report operation needs beyond the service; each absent piece
// leaves its part out.
struct OpcoesDosRelatorios {
  // The company logo at an address, in base64; none: not downloaded.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& url)> logo;
  // The products of categories (the category cut of product reports); none:
  // the reports keep every line.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&,
                                                         const std::vector<std::string>&)>
      produtosDasCategorias;
  // Documents read per page.
  size_t porPagina = 1000;
  // The clock; none: the real one.
  std::function<absl::Time()> agora;
};

// Runs the list request page after page in its own order, each document
// without its lines and payments (enough for ids, sort keys, names and every
// column of the export's CSV), and stops after `maximo` documents.
absl::Status PercorreListados(Service& s, const Context& ctx, ::pedido::ListPedidoRequest req,
                              size_t maximo, size_t porPagina,
                              const std::function<void(const ::pedido::Pedido&)>& cada);
// Reads the documents of ids back whole, porPagina at a time, each page in
// the order of ids (a document gone since is skipped).
absl::Status LePorIds(Service& s, const Context& ctx, const std::vector<std::string>& ids,
                      size_t porPagina,
                      const std::function<absl::Status(std::vector<::pedido::Pedido>&)>& pagina);

absl::StatusOr<::pedido::ReportResponse> Relatorio(Service& s, const OpcoesDosRelatorios& o,
                                                   const Context& ctx,
                                                   const ::pedido::ReportRequest& req);

// `Report` and `Export` on the service's table.
MontaParte ParteDeRelatorios(OpcoesDosRelatorios o);

}  // namespace dv::pedido::relatorio
