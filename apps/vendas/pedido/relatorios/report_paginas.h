// The HTML management pages of the sales reports. Each page is folded one
// document at a time (the report reads its documents in pages), then finished
// into its page data and rendered with its embedded template; every value is
// escaped on the page. Builders hold no state between reports and never read
// the store: they are table-tested over documents made in the test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/org/org.pb.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "tpl/value.h"

namespace dv::pedido::paginas {

// The top of every page.
struct DadosCabecalho {
  std::string Criterio, Titulo;
};
struct Cabecalho {
  DadosCabecalho DadosRelatorio;
  org::Org Org;
  std::string LogoSrc;
  std::string GeradoEm;
};
// The model's criteria with the page's own title; "generated at" in zona.
Cabecalho MontaCabecalho(const report::RelatorioModel& m, std::string titulo, absl::Time agora,
                         const absl::TimeZone& zona);

// The competence date: registration, else creation, when valid.
std::optional<absl::Time> CompetenciaDoPedido(const ::pedido::Pedido& doc);
// The zone the competence is read in.
const absl::TimeZone& ZonaDaCompetencia();

// A page folded document by document.
class Pagina {
 public:
  virtual ~Pagina() = default;
  virtual void Adiciona(const ::pedido::Pedido& doc) = 0;
  virtual absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                               absl::Time agora) const = 0;
};

// The page of a report name, or null when the name has no page here; agora
// is the report's clock.
std::unique_ptr<Pagina> PaginaDoRelatorio(std::string_view nome, absl::Time agora);

// Renders page data with one of the embedded page templates (and the shared
// blocks of _comum.html).
absl::StatusOr<std::string> RenderizaPagina(const std::string& arquivo, const tpl::Value& dados);
// The page template a report registers: the shared blocks and the page's
// own text ("" for an unknown file).
std::string ModeloDaPagina(const std::string& arquivo);

// ---- Product ABC curve -------------------------------------------------------
struct AbcProdutoLinha {
  std::string Codigo, Nome;
  double Quantidade = 0, Faturamento = 0, Custo = 0, Lucro = 0, MargemPercentual = 0,
         IndividualPercentual = 0, AcumuladoPercentual = 0;
  std::string Classificacao;
  bool SemCusto = false;
};
struct AbcProdutosDados : Cabecalho {
  std::vector<AbcProdutoLinha> Produtos, MenosLucrativos;
  double Faturamento = 0, Lucro = 0;
  int64_t ItensSemCusto = 0;
  double CorteA = 80, CorteB = 95;
};
class CurvaAbcProdutos : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  AbcProdutosDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  std::map<std::string, AbcProdutoLinha> produtos_;
  int64_t semCusto_ = 0;
};

// ---- Sales by weekday ----------------------------------------------------------
struct DiaSemanaLinha {
  std::string Dia;
  int64_t Pedidos = 0;
  double Faturamento = 0, TicketMedio = 0, Percentual = 0;
  int64_t BarPct = 0, Datas = 0;
  double MediaPorDia = 0;
};
struct DiaSemanaDados : Cabecalho {
  std::vector<DiaSemanaLinha> Dias;
  double Faturamento = 0;
  int64_t Pedidos = 0;
  std::string MelhorDia;
};
class PorDiaSemana : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  DiaSemanaDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  int64_t pedidos_[7] = {};
  double faturamento_[7] = {};
  std::set<std::string> datas_[7];
};

// ---- January-to-December comparison ------------------------------------------
struct ComparativoAnoLinha {
  int32_t Ano = 0;
  std::vector<double> Meses = std::vector<double>(12, 0.0);
  double Total = 0;
};
struct ComparativoMesVariacao {
  std::string Mes;
  double Variacao = 0;
  bool TemBase = false;
};
struct ComparativoAnualDados : Cabecalho {
  std::vector<std::string> NomesMeses;
  std::vector<ComparativoAnoLinha> Anos;
  std::vector<ComparativoMesVariacao> Variacoes;
};
class ComparativoAnual : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  ComparativoAnualDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  std::map<int32_t, ComparativoAnoLinha> anos_;
};

// ---- Documents by month ----------------------------------------------------------
struct PorMesTotal {
  int64_t Qtde = 0;
  double Subtotal = 0, Desconto = 0, Total = 0;
};
struct PorMesPedido {
  int32_t Numero = 0;
  std::string Data, Cliente, Vendedor, Situacao;
  double Subtotal = 0, Desconto = 0, Total = 0;
  absl::Time competencia;
};
struct PorMesGrupo {
  std::string AnoMes;
  std::vector<PorMesPedido> Pedidos;
  PorMesTotal Total;
  int64_t BarPct = 0;
  absl::Time inicio;
};
struct PorMesDados : Cabecalho {
  std::vector<PorMesGrupo> Meses;
  PorMesTotal Total;
};
class PorMes : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  PorMesDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  std::map<std::string, PorMesGrupo> meses_;
};

// ---- Sales by region -------------------------------------------------------------
struct RegiaoResumo {
  int64_t Estados = 0, Cidades = 0, Bairros = 0, Clientes = 0, Documentos = 0;
  std::string ValorTotal, TicketMedio, LiderUf, LiderPct;
  int64_t SemEnderecoQtd = 0;
};
struct RegiaoTile {
  std::string Uf;
  int64_t Linha = 0, Coluna = 0, Qtde = 0;
  std::string Valor;
  int64_t Nivel = 0;
};
struct RegiaoLinha {
  std::string Titulo, Detalhe;
  int64_t Qtde = 0;
  std::string Valor;
  int64_t Pct = 0;
  std::string PctLabel;
};
struct RegiaoEstado {
  std::string Uf, Nome, Regiao;
  int64_t Cidades = 0, Clientes = 0, Qtde = 0;
  std::string Valor;
  int64_t Pct = 0;
  std::string PctLabel;
};
struct RegiaoSemUf {
  int64_t Qtde = 0;
  double Valor = 0;
};
struct RegiaoDados : Cabecalho {
  RegiaoResumo Resumo;
  std::vector<RegiaoTile> Mapa;
  std::vector<RegiaoLinha> Regioes, Cidades, Bairros;
  std::vector<RegiaoEstado> Estados;
  RegiaoSemUf SemUf;
};
// One state, region, city or neighbourhood being summed.
struct RegiaoAcc {
  std::string titulo, detalhe;
  int64_t qtde = 0;
  double valor = 0;
  std::set<std::string> cidades, clientes;
  void Soma(const std::string& cidade, const std::string& cliente, double v);
};
// Words joined by single spaces, upper case.
std::string ChaveRegiao(std::string_view texto);
// "1,2 mi", "3,4 mil", else the number as the pages print it.
std::string ValorCurto(double x);
class PorRegiao : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  RegiaoDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  std::map<std::string, RegiaoAcc> estados_, regioes_, cidades_, bairros_;
  std::set<std::string> clientes_;
  int64_t documentos_ = 0;
  double total_ = 0;
  RegiaoSemUf semUf_;
};

// ---- Batch traceability ----------------------------------------------------------
struct LoteLinha {
  std::string Date;
  int32_t OrderNumber = 0;
  std::string Customer, Document, Invoice;
  double Quantity = 0;
};
struct LoteRastreado {
  std::string Product, Code, Lot, Manufactured, Expires;
  std::vector<LoteLinha> Rows;
  int64_t Customers = 0;
  double Quantity = 0;
  std::set<std::string> clientes;
};
struct LotesDados : Cabecalho {
  std::vector<LoteRastreado> Lots;
  int64_t Customers = 0, Sales = 0;
  double Quantity = 0;
};
// For "RastreabilidadeLotes" only: each document keeps the product lines of
// the batches the filter asks for (case ignored).
void KeepOnlyFilteredLots(std::string_view nome, const ::Filter& filtro, ::pedido::Pedido& doc);
// "NF-e 10, NFC-e 5".
std::string NotaDaVenda(const ::pedido::Pedido& doc);
class RastreabilidadeLotes : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  LotesDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  std::map<std::string, LoteRastreado> lotes_;
  std::set<std::string> clientes_, vendas_;
  double quantidade_ = 0;
};

// ---- Quote conversion --------------------------------------------------------------
struct ConversaoLinha {
  std::string Vendedor;
  int64_t Qtde = 0;
  double Valor = 0;
  int64_t ConvertidosQtd = 0;
  double ConvertidosVal = 0;
  int64_t AbertosQtd = 0;
  double AbertosVal = 0;
  int64_t VencidosQtd = 0;
  double VencidosVal = 0;
  int64_t PerdidosQtd = 0;
  double PerdidosVal = 0;
  int64_t NaoConvertidasQtd = 0;
  double NaoConvertidasVal = 0;
  double TaxaQtd = 0, TaxaValor = 0;
  int64_t BarPct = 0;
};
struct ConversaoMotivo {
  std::string Motivo;
  int64_t Qtde = 0;
  double Valor = 0;
};
struct ConversaoDados : Cabecalho {
  std::vector<ConversaoLinha> Vendedores;
  ConversaoLinha Total;
  std::vector<ConversaoMotivo> Motivos;
};
void CalculaTaxaConversao(ConversaoLinha& l);
// The reason a quote was lost: its cancel reason (the customer's last answer
// belongs to the follow-up, not served here yet).
std::string MotivoDaPerda(const ::pedido::Pedido& doc);
class OrcamentoConversao : public Pagina {
 public:
  // agora decides which open quotes have expired.
  explicit OrcamentoConversao(absl::Time agora) : agora_(agora) {}
  void Adiciona(const ::pedido::Pedido& doc) override;
  ConversaoDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  absl::Time agora_;
  std::map<std::string, ConversaoLinha> vendedores_;
  std::map<std::string, ConversaoMotivo> motivos_;
};

// ---- Repurchase reminders ------------------------------------------------------------
struct RecompraLinha {
  std::string LembreteEm;
  bool Atrasado = false;
  std::string Cliente, Telefone, Item;
  bool Servico = false;
  std::string CompradoEm;
  int32_t Numero = 0, Dias = 0;
  double Quantidade = 0, Valor = 0;
};
struct RecompraDados : Cabecalho {
  std::vector<RecompraLinha> Itens;
  int64_t Clientes = 0, ProximosDias = 0, Atrasados = 0;
  double Valor = 0;
  int64_t JanelaDias = 7;
};
// The dated lines of the documents whose reminder is still pending (no
// treatment in the document's repurchase record), by reminder date.
class Recompra : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  RecompraDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  struct Pendente {
    absl::Time em;
    std::string cliente;  // id, else name: who counts once
    RecompraLinha linha;
  };
  std::vector<Pendente> pendentes_;
};

// ---- Pass-through per professional ---------------------------------------------------
struct RepasseLinha {
  std::string Profissional;
  int64_t Documentos = 0;
  double Servicos = 0, Valor = 0, Repasse = 0, Lucro = 0, Margem = 0;
  std::set<std::string> documentos;
};
struct RepasseDados : Cabecalho {
  std::vector<RepasseLinha> Profissionais;
  RepasseLinha Total;
};
void FechaLinhaDeRepasse(RepasseLinha& l);
class RepassePorProfissional : public Pagina {
 public:
  void Adiciona(const ::pedido::Pedido& doc) override;
  RepasseDados Dados(const report::RelatorioModel& m, absl::Time agora) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  std::map<std::string, RepasseLinha> linhas_;
  std::set<std::string> documentos_;
};

// ---- Billing (the sales dashboard's period aggregates) --------------------------------
struct TotaisDoMes {
  int64_t qtde = 0;
  double total = 0;
};
struct MelhorDiaDoMes {
  std::string dia;  // yyyy-mm-dd
  int64_t qtde = 0;
  double total = 0;
};
struct MesAgregado {
  std::string anoMes;
  TotaisDoMes faturado;
  double faturadoDesconto = 0, faturadoBruto = 0;
  std::optional<MelhorDiaDoMes> melhorDia;
};
struct ClasseAbcAgregada {
  std::string classe;
  int64_t clientes = 0;
  double total = 0, participacao = 0;
};
struct TopoAgregado {
  std::string nome;
  int64_t qtde = 0;
  double total = 0;
};
struct Agregados {
  std::vector<MesAgregado> meses;
  std::vector<ClasseAbcAgregada> curvaAbc;
  std::vector<TopoAgregado> vendedores, clientes;
};
struct FaturamentoKpi {
  std::string Label, Valor, Nota;
};
struct FaturamentoMes {
  std::string AnoMes, Qtde, Bruto, Desconto, Liquido, Ticket, Crescimento, CrescClass;
  int64_t BarPct = 0;
};
struct FaturamentoTopo {
  std::string Nome, Qtde, Total, Participacao;
};
struct FaturamentoAbc {
  std::string Classe, Clientes, Total, Participacao;
};
struct FaturamentoDados {
  std::string Periodo, GeradoEm;
  std::vector<FaturamentoKpi> Kpis;
  std::vector<FaturamentoMes> Meses;
  std::vector<FaturamentoTopo> TopVendedores, TopClientes;
  std::vector<FaturamentoAbc> CurvaAbc;
  std::vector<std::string> Insights;
};
// "2025-03-09" → "09/03/2025"; anything else unchanged.
std::string FormatDiaBr(std::string_view texto);
FaturamentoDados MontaFaturamento(const Agregados& a, absl::Time inicio, absl::Time fim,
                                  absl::Time agora);
absl::StatusOr<std::string> PaginaDeFaturamento(const FaturamentoDados& d);

}  // namespace dv::pedido::paginas
