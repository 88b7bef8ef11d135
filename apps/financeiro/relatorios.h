// What the counter prints at the end of a shift and what the report layouts
// read: the movement receipt and report data, the closing reports and the
// shortage voucher, and the general summary of every register of a period.
// Read-only: nothing here writes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/financeiro/fechamento.h"
#include "apps/org/org.pb.h"
#include "apps/report/report.h"
#include "nlohmann/json.hpp"

namespace dv::financeiro {

inline constexpr char kComprovante[] = "movimentoCaixaComprovante";
inline constexpr char kEnvioGeralIndisponivel[] =
    "o envio do fechamento geral não está disponível neste caixa";

// ---- movements -------------------------------------------------------------

// The filter a movement layout offers and the period check reads.
::Filter FiltroRelatorioMovimentos();

// "SANGRIA", "SUPRIMENTO", "PAGAMENTO", "RECEBIMENTO", "ABERTURA DE CAIXA" or
// "MOVIMENTO DE CAIXA".
std::string NaturezaMovimento(const ::movimentocaixa::MovimentoCaixa& m);
// The description without a "PAGAMENTO:" prefix, with " (doc. N)" when it
// does not name its document.
std::string DescricaoItem(const ::movimentocaixa::MovimentoCaixa& m);
// The payment kind, or "kind · form" when the form says more.
std::string Modalidade(const ::movimentocaixa::MovimentoCaixa& m);
// "street, number, district · city/UF".
std::string EnderecoOrg(const org::Org& org);
// The company as reports carry it: name, document, address and phone.
org::Org OrgReduzida(const org::Org& org);

// The 80 mm receipt of the movements (at least one), every value escaped.
absl::StatusOr<std::string> RenderComprovante(
    const org::Org& org, const std::vector<::movimentocaixa::MovimentoCaixa>& movimentos,
    absl::Time agora);

std::string TituloRelatorioMovimentos(std::string_view tipo);
std::string CriterioMovimentos(const ::movimentocaixa::ListMovimentoCaixaRequest& r);

// The receipt's HTML, or the data of a designer layout, in `response.data`.
absl::StatusOr<::movimentocaixa::ReportMovimentoCaixaResponse> ReportMovimentos(
    const MovimentoCaixaService& svc, const Context& ctx,
    const ::movimentocaixa::ReportMovimentoCaixaRequest& req, absl::Time agora);

// The given movements grouped by year and month of their UTC creation, with
// totals per payment kind; for callers that already hold the movements.
absl::StatusOr<std::string> ReportPorAnoMes(
    const Context& ctx, const std::vector<::movimentocaixa::MovimentoCaixa>& movimentos,
    const std::string& filtro);
// One movement (its amount without sign) for a single-record layout.
absl::StatusOr<std::string> ReportRegistro(const MovimentoCaixaService& svc, const Context& ctx,
                                           const std::string& id);
// The basic listing of one register (today when no creation range is given)
// with entries, exits and its latest cash balance.
absl::StatusOr<::report::Response> ReportBasico(
    const MovimentoCaixaService& svc, const Context& ctx,
    const ::movimentocaixa::ListMovimentoCaixaRequest* req, absl::Time agora);

absl::Status RegistraRelatoriosDeMovimentos(api::MethodTable& table,
                                            std::shared_ptr<MovimentoCaixaService> svc);

// ---- closings --------------------------------------------------------------

// The filter a closing layout offers and the period check reads.
::Filter FiltroRelatorioFechamentos();

struct TotaisDoPeriodo {
  double fundo_troco = 0;
  double vendido = 0;
  double suprimentos = 0;
  double sangrias = 0;  // positive
};
TotaisDoPeriodo ResumeMovimentos(const std::vector<::movimentocaixa::MovimentoCaixa>& movimentos);

// The cash line's computed and counted amounts (0 and 0 without one).
std::pair<double, double> DinheiroDaApuracao(const ::fechamentocaixa::FechamentoCaixa& c);
// "SOBRA", "FALTA" or "CONFERIDO" with the amount, never negative.
std::pair<std::string, double> RotuloDiferenca(double diferenca);
// dd/mm/yyyy hh:mm:ss in the shop's zone; empty for no time, the zero time
// or the Unix epoch.
std::string FormataDataHora(const google::protobuf::Timestamp* t);
// One report row of a closing with its period's totals.
nlohmann::ordered_json FechamentoRow(const ::fechamentocaixa::FechamentoCaixa& c,
                                     const TotaisDoPeriodo& t, absl::Time agora);
std::string CriterioFechamentos(const ::fechamentocaixa::ListFechamentoCaixaRequest& r);

absl::StatusOr<::fechamentocaixa::ReportFechamentoCaixaResponse> ReportFechamentos(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::ReportFechamentoCaixaRequest& req, absl::Time agora);

// The A4 voucher the operator signs for a shortage.
absl::StatusOr<::fechamentocaixa::FechamentoCaixaValeDiferencaResponse> ValeDiferenca(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::FechamentoCaixaValeDiferencaRequest& req);

// ---- general summary -------------------------------------------------------

// The summary of the movements and the operators' closings given.
::fechamentocaixa::ResumoGeralResponse ResumeGeral(
    const std::vector<::movimentocaixa::MovimentoCaixa>& movimentos,
    const std::vector<::fechamentocaixa::FechamentoCaixa>& fechamentos);
// "dd/mm/yyyy hh:mm a dd/mm/yyyy hh:mm" in the shop's zone.
std::string PeriodoTexto(const google::protobuf::Timestamp& inicio,
                         const google::protobuf::Timestamp& fim);
// The summary as the notice's plain text.
std::string TextoResumoGeral(const ::fechamentocaixa::ResumoGeralResponse& s);
// A closing as its notice's plain text.
std::string TextoFechamento(const ::fechamentocaixa::FechamentoCaixa& c);

absl::StatusOr<::fechamentocaixa::ResumoGeralResponse> ResumoGeral(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::ResumoGeralRequest& req);
// The general summary sent as its notice ("financeiro.caixa.fechamento_geral")
// where a notification service delivers notices; refused with
// kEnvioGeralIndisponivel where none does (the terminal).
absl::StatusOr<::fechamentocaixa::ResumoGeralResponse> EnviaResumoGeral(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::ResumoGeralRequest& req);
// The general summary's notice.
notification::Input AvisoDoResumoGeral(const ::fechamentocaixa::ResumoGeralResponse& s);
absl::StatusOr<::fechamentocaixa::FormasFechamentoResponse> FormasFechamento(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::FormasFechamentoRequest& req);

// Report, vale-diferenca, resumo-geral, its sending and formas of the
// closing service.
absl::Status RegistraRelatoriosDeFechamentos(api::MethodTable& table,
                                             std::shared_ptr<FechamentoCaixaService> svc);

// ---- built-in layouts ------------------------------------------------------

// One registration call: a module and its layouts.
struct GrupoDeLayouts {
  std::string modulo;
  std::vector<::report::Report> layouts;
};

// The movement module's layouts, reports first, then dashboards, each group
// one call; and the closing module's prints, then its voucher.
std::vector<GrupoDeLayouts> LayoutsDeMovimentos();
std::vector<GrupoDeLayouts> LayoutsDeFechamentos();

// Hands each group to the report service where one runs; the terminal has
// none, so there it only logs.
void AddReports(report::ServicoDeLayouts* servico, std::vector<GrupoDeLayouts> grupos);

// ---- shared by the report files --------------------------------------------
namespace impressao {

// "R$ 1.234,50".
std::string Dinheiro(double v);
// Trimmed and upper-cased.
std::string Maiusculo(std::string_view s);
// The shop's date of a timestamp, dd/mm/yyyy: a period that ends at 23:59
// there ends that day, whatever the UTC date.
std::string DataDaLoja(const google::protobuf::Timestamp& t);
// The shop's date of the instant an RFC 3339 text writes, dd/mm/yyyy; nullopt
// when it is none.
std::optional<std::string> DataRfc3339(const std::string& v);
// A time in the shop's zone.
std::string HoraLocal(absl::Time t, const char* formato = "%d/%m/%Y %H:%M:%S");
// The REST source a layout reads: POST to `url`, the filter under `chave`,
// the data in "response.data".
::datasource::DataSource FonteRelatorio(const std::string& url, const std::string& chave);
// The designer layout of that name (pretty-printed JSON in the subset of
// frontend/print/FORMATO.md); empty when there is none.
std::string LayoutDoDesigner(std::string_view nome);
// A layout record; a designer one without text takes its layout by name.
::report::Report Layout(std::string nome, std::string descricao, ::report::FrameworkType framework,
                        std::string layout);
::condition CondicaoDoFiltro(std::string campo, std::string rotulo, ::FieldType tipo, ::Operator op,
                             std::string lookup = "");

}  // namespace impressao

}  // namespace dv::financeiro
