// The manager's screens over the sales table: month by month totals, tops and
// the customer ABC curve, the warranty figures, the group of companies and the
// quotes, the sellers' sums behind their goals.
//
// Every figure is an aggregation of the cloud's relational table
// `venda_pedido`. Each one is split into a statement (text and bound values,
// in the order the text numbers them) and a pure fold of the grouped rows
// into the answer, so the folds are table-tested over canned rows and the
// statements run against a real PostgreSQL. The terminal keeps partial data
// in its own store and has no such table: after the input checks its
// answers are "only in the cloud" (kPainelSoNaNuvem), never a made-up figure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "dao/crud.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::painel {

inline constexpr char kMesInvalido[] = "mês inválido: use o formato AAAA-MM";
inline constexpr char kDocumentoInvalido[] = "documento inválido: ";
inline constexpr char kSemAcessoAoGrupo[] =
    "você não tem acesso às vendas de nenhuma empresa do grupo";
inline constexpr char kTotalDoGrupo[] = "Total do grupo";
inline constexpr char kSemOrgNoContexto[] = "organizacao nao encontrada no contexto";
inline constexpr char kOrgNaoEncontrada[] = "organização não encontrada no contexto";
inline constexpr char kFalhaResumoVendedor[] = "falha ao somar as vendas do vendedor: ";

// A statement for the cloud's PostgreSQL: text with $1, $2 … and the values
// bound to them, in that order.
struct Consulta {
  std::string sql;
  std::vector<dao::Value> args;
};

// ---- Periods ------------------------------------------------------------------

// Bounds as the statements take them ("2026-03-31 23:59:59-03:00"), both
// included.
struct Intervalo {
  std::string inicio, fim;
};
std::string TextoDoLimite(absl::Time t);
// A year back from today's start to the end of the current month.
Intervalo PeriodoPadrao(absl::Time agora);
// The month YYYY-MM (empty: the current one), from its 1st to one second
// before the next; InvalidArgument kMesInvalido when it does not read.
absl::StatusOr<Intervalo> MesDetalhe(absl::string_view mes, absl::Time agora);

// ---- Document kinds -----------------------------------------------------------

struct TipoDoPainel {
  std::string chave, nome;
  std::vector<std::string> tipos;
};
// pedido, os, contrato, autorizacao, locacao, carrinho, in that order.
const std::vector<TipoDoPainel>& TiposDoPainel();
// The entry of a stored `tipo`, else the "outros" fallback.
const TipoDoPainel& TipoDoDocumento(absl::string_view tipo);
// The SQL condition on the row's `tipo` for a dashboard key (see the table);
// InvalidArgument "documento inválido: <key>" for an unknown key.
absl::StatusOr<std::string> CondicaoTipo(absl::string_view documento);
// A contract (or contract sale) counts only while active or inactive.
std::string CondicaoContrato();

// ---- Month records ------------------------------------------------------------

struct Totais {
  double ordem = 0;  // the tops keep their unrounded sum here
  std::string nome;
  int64_t qtde = 0;
  double total = 0;
  void Soma(int64_t q, double t);
};
struct ResumoOrcamento {
  int64_t total = 0, aprovados = 0;
};
struct ResumoMelhorDia {
  std::string dia;
  int64_t qtde = 0;
  double total = 0;
};
struct ResumoIdade {
  std::string faixa;
  int64_t qtde = 0;
  double total = 0;
};
struct ResumoDocumento {
  std::string documento, nome;
  Totais faturado, pendente, cancelado;
};
struct AnoMes {
  int anoMesOrdem = 0;
  std::string anoMes, mes;
  Totais pendente, faturado, cancelado;
  ResumoOrcamento orcamentos;
  // Absent (null in the JSON) outside the detail month.
  std::optional<std::vector<Totais>> vendedores, clientes, produtos, servicos, formaPagamento;
  double faturadoDesconto = 0, faturadoBruto = 0;
  std::optional<ResumoMelhorDia> melhorDia;
  double lucroBruto = 0, custoTotal = 0;
  int64_t itensSemCusto = 0, itensComCusto = 0;
  std::vector<ResumoDocumento> porDocumento;
  std::optional<std::vector<ResumoIdade>> pendentesPorIdade;
  Totais carrinhos;

  ResumoDocumento& Documento(absl::string_view tipo);
};

// The month records of one dashboard, created on first use; safe to fill from
// concurrent queries (each writes its own fields).
class Meses {
 public:
  AnoMes& Do(const std::string& mes);
  // In month order.
  std::vector<AnoMes> Ordenados() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, AnoMes> meses_;
};

// ---- The ten aggregations -------------------------------------------------------

// What a dashboard query needs: the organisation, its bounds and the
// dashboard condition.
struct Parametros {
  std::string org;
  Intervalo periodo;
  std::string condicao;
};
enum class Agregacao {
  kSituacao,
  kOrcamentos,
  kVendedores,
  kClientes,
  kProdutos,
  kServicos,
  kFormasPagamento,
  kLucroBruto,
  kMelhorDia,
  kPendentesPorIdade,
};
// The aggregations in the order they start, with their names in messages.
struct EntradaDoPainel {
  Agregacao agregacao;
  const char* nome;
  bool detalhe;          // over the detail month, else the default period
  const char* consulta;  // its span: "dashboard/vendas/query/<consulta>"
};
const std::vector<EntradaDoPainel>& AgregacoesDoPainel();

// The status totals: with the cart flag (no document key) carts count only
// when closed, in `carrinhos`.
Consulta SqlDaAgregacao(Agregacao a, const Parametros& p, bool carrinhos, absl::Time agora);
absl::Status DobraAgregacao(Agregacao a, const dao::RawRows& linhas, bool carrinhos, Meses& meses);

// The customer ABC curve of the closed documents.
struct ResumoAbcClasse {
  std::string classe;
  int64_t clientes = 0;
  double total = 0, participacao = 0;
};
Consulta SqlCurvaAbc(const Parametros& p);
// Rows {cliente, total} in any order.
std::vector<ResumoAbcClasse> DobraCurvaAbc(const dao::RawRows& linhas);

nlohmann::ordered_json JsonDosMeses(const std::vector<AnoMes>& meses);
nlohmann::ordered_json JsonDaCurvaAbc(const std::vector<ResumoAbcClasse>& curva);

// ---- Group of companies ---------------------------------------------------------

// The permission a service kind asks for the group's companies.
std::string PermissaoDoGrupo(int tipoDoServico);
// A company's figures of the month, from its dashboard months.
::pedido::ResumoVendasEmpresa ResumoDaEmpresa(const ::org::Org& org,
                                              const std::vector<AnoMes>& meses,
                                              absl::string_view mes);
// Adds a company into the group's total; Finaliza rounds it and sets the
// ticket from the group's sums.
void SomaNoTotal(::pedido::ResumoVendasEmpresa& total, const ::pedido::ResumoVendasEmpresa& e);
void FinalizaTotal(::pedido::ResumoVendasEmpresa& total);

// ---- Quotes -----------------------------------------------------------------------

struct LinhaOrcamentos {
  std::string bloco, chave, rotulo;
  int32_t orcamentos = 0, convertidos = 0, abertos = 0, vencidos = 0, perdidos = 0, vencendo = 0,
          aguardando = 0, enviados = 0, visualizados = 0, respondidos = 0;
  double valor = 0, valorConvertido = 0, valorAberto = 0, valorVencido = 0, valorPerdido = 0,
         valorVencendo = 0, desconto = 0, diasConverter = 0;
};
::pedido::DashboardOrcamentosResponse MontaDashboardOrcamentos(
    const std::vector<LinhaOrcamentos>& linhas);

// What the quotes aggregator of a store is asked.
struct ParametrosOrcamentos {
  std::string org;
  absl::Time de, ate, agora;
  std::string vendedor;  // empty: every seller
  bool porMes = false;   // the period is longer than 92 days
};
using AgregadorDeOrcamentos = std::function<absl::StatusOr<std::vector<LinhaOrcamentos>>(
    const Context&, const ParametrosOrcamentos&)>;
// The person linked to the request's user; empty when none.
using PessoaDoUsuario = std::function<absl::StatusOr<std::string>(const Context&)>;

// The quotes dashboard of a period (no route of this system leads to it);
// without an aggregator, after its checks: internal
// "o banco dos orçamentos não resume o dashboard".
absl::StatusOr<::pedido::DashboardOrcamentosResponse> DashboardOrcamentos(
    const Service& s, const AgregadorDeOrcamentos& agregador, const PessoaDoUsuario& pessoa,
    const Context& ctx, const ::pedido::DashboardOrcamentosRequest& req, absl::Time agora);

// ---- Sales attribution ------------------------------------------------------------

struct ParametrosAtribuicao {
  std::string org;
  absl::Time de, ate;  // ate excluded
  std::string utmSource;
  std::string zona = "America/Sao_Paulo";
};
struct ResultadoAtribuicao {
  struct PorSituacaoDia {
    std::string situacao, dia;
    int64_t qtde = 0;
    double total = 0;
  };
  struct PorPagamento {
    std::string tipo;
    int64_t qtde = 0;
    double total = 0;
  };
  std::vector<PorSituacaoDia> porSituacaoDia;
  std::vector<PorPagamento> porPagamento;
  double custoFechadas = 0;
  std::vector<std::string> fontes;
};
using AgregadorDeAtribuicao =
    std::function<absl::StatusOr<ResultadoAtribuicao>(const Context&, const ParametrosAtribuicao&)>;
::pedido::SalesAttributionResponse MontaSalesAttribution(const ResultadoAtribuicao& r);

// ---- Seller summary -----------------------------------------------------------------

// The five column expressions (seller, status, kind, value, sale date).
struct Campos {
  std::string vendedor, situacao, tipo, valor, dataVenda;
};
// The table's aggregation columns, or the same read from the document; t
// prefixes the table's alias ("p.").
Campos CamposDasColunas(absl::string_view t = "");
Campos CamposDoDocumento(absl::string_view t = "");
// The statement of a request with sellers and ranges, by its base, over the
// aggregation columns or (without them) the stored document.
Consulta SqlResumoVendedores(const ::pedido::ResumoVendasPorVendedorRequest& req,
                             const std::string& org, bool colunas);
// Whether `venda_pedido` has the column data_venda, from the catalogue.
Consulta SqlColunasDeAgregacao();
// Rows {seller_id, chave, valor, qtde} in the statement's order.
::pedido::ResumoVendasPorVendedorResponse DobraResumoVendedores(const dao::RawRows& linhas);

// ---- The operations on the service ---------------------------------------------------

// What the dashboards are given when the service is built.
struct OpcoesDosPaineis {
  // The company groups; none: the group dashboard answers as a company
  // outside any group.
  std::shared_ptr<const grupoempresas::GrupoDeEmpresas> grupo;
  // Runs a statement over the cloud's relational sales table (the store's
  // raw query); none (the terminal): every aggregation answers
  // kPainelSoNaNuvem after its input checks.
  std::function<absl::StatusOr<dao::RawRows>(const Context&, const Consulta&)> vendas;
  // A store's aggregation of sales by period for the attribution; none in
  // this system (the cloud answers an internal error, the terminal 9).
  AgregadorDeAtribuicao atribuicao;
  // Whether the table carries the aggregation columns, asked once (see
  // ResumoVendasPorVendedor); made by ParteDosPaineis when absent.
  struct Colunas {
    std::once_flag conferida;
    bool temColunas = false;
  };
  std::shared_ptr<Colunas> colunas;
  // The clock; none: the real one.
  std::function<absl::Time()> agora;
  // Aggregations of one dashboard running at once (vendas is called from
  // that many threads).
  int concorrencia = 4;
};

absl::StatusOr<google::protobuf::Struct> Dashboard(Service& s, const OpcoesDosPaineis& o,
                                                   const Context& ctx,
                                                   const ::pedido::DashboardVendasRequest& req);
absl::StatusOr<::pedido::WarrantyDashboardResponse> WarrantyDashboard(
    Service& s, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::WarrantyDashboardRequest& req);
absl::StatusOr<::pedido::ResumoVendasPorVendedorResponse> ResumoVendasPorVendedor(
    Service& s, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::ResumoVendasPorVendedorRequest& req);
absl::StatusOr<::pedido::SalesAttributionResponse> SalesAttribution(
    Service& s, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::SalesAttributionRequest& req);
absl::StatusOr<::pedido::DashboardGrupoResponse> DashboardGrupo(
    Service& s, const OpcoesDosPaineis& o, const Context& ctx,
    const ::pedido::DashboardGrupoRequest& req);

// The five operations on the service's table.
MontaParte ParteDosPaineis(OpcoesDosPaineis o);

}  // namespace dv::pedido::painel
