// The titles' filter panel, as the saved-filter service stores it, and the
// start hooks of the service's registration that put it there.
#include "apps/financeiro/contas/filtro_padrao.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/layouts.h"
#include "apps/financeiro/contas/registro.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::contas {
namespace {

// "value=label;…" of a condition's choices.
std::string Escolhas(const ::condition& c) {
  // Choices keep the order of the condition, so a reordered list fails as surely as a renamed one.
  // Two choices give "pag=Contas a Pagar;rec=Contas a Receber", and a condition with none gives an
  // empty string, the last column of the table for fields such as "valor".
  std::vector<std::string> partes;
  for (const auto& v : c.values()) partes.push_back(absl::StrCat(v.value(), "=", v.label()));
  return absl::StrJoin(partes, ";");
}

// One line per condition lets a preset be compared as a list of strings, with a readable
// difference on failure: field, label, type name, operator name and value, as in
// "vencimento|Vencimento|DATE|BETWEEN|today".
std::string Pedido(const ::condition& c) {
  return absl::StrCat(c.field_name(), "|", c.label(), "|", ::FieldType_Name(c.field_type()), "|",
                      ::Operator_Name(c.operator_()), "|", c.value());
}

// Row i of the table is matched with condition i of the filter, so position counts as much as
// content. A field added to the panel needs its row at the same place here, or the rows after it
// fail too.
TEST(FiltroDasContas, TheConditionsInOrderWithTheirChoices) {
  const std::string kPessoa = "person/Person";
  const std::string kUsuario = "auth/User";
  const std::string kForma = "vendas/formapagamento/FormaPagamento";
  struct Linha {
    const char* campo;
    const char* rotulo;
    ::FieldType tipo;
    ::Operator op;
    // Expected lookup_url. It isn't tied to LOOKUP fields: "pessoaTipo" is a STRING with both a
    // lookup and fixed choices.
    std::string busca;
    // Expected choices in the form Escolhas writes, compared as one string.
    std::string escolhas;
  } linhas[] = {
      {"tipo", "Tipo", ::SELECT, ::EQUALS, "", "pag=Contas a Pagar;rec=Contas a Receber"},
      {"situacao", "Situação", ::MULTI_SELECT, ::IN, "",
       "PENDENTE=PENDENTE;QUITADO=QUITADO;CANCELADO=CANCELADO"},
      {"vencimento", "Vencimento", ::DATE, ::BETWEEN, "", ""},
      {"createdAt", "Data de Criação", ::DATE, ::BETWEEN, "", ""},
      {"dataHoraQuitacao", "Data de Quitação", ::DATE, ::BETWEEN, "", ""},
      {"cancelamentoDataHora", "Data de Cancelamento", ::DATE, ::BETWEEN, "", ""},
      {"previsaoPagamento", "Previsão de Pagamento", ::DATE, ::BETWEEN, "", ""},
      {"dateCompetence", "Competência", ::DATE, ::BETWEEN, "", ""},
      {"pagamentos[*].dataHora", "Data do Pagamento", ::DATE, ::BETWEEN, "", ""},
      {"importadoEm", "Data de Importação", ::DATE, ::BETWEEN, "", ""},
      {"valor", "Valor", ::FLOAT, ::BETWEEN, "", ""},
      {"totalPago", "Total Pago", ::FLOAT, ::BETWEEN, "", ""},
      {"descricao", "Descrição", ::STRING, ::CONTAINS, "", ""},
      {"tipoMoeda", "Moeda", ::MULTI_SELECT, ::IN, "", "BRL=BRL;USD=USD"},
      {"numero", "Número do Lançamento", ::INT, ::BETWEEN, "", ""},
      {"numDocumento", "Número do Documento", ::STRING, ::CONTAINS, "", ""},
      {"pessoaId", "Pessoa", ::LOOKUP, ::EQUALS, kPessoa, ""},
      {"pessoaTipo", "Tipo de pessoa", ::STRING, ::IN, "tag/PESSOA",
       "employee=Funcionário;salesman=Vendedor;transporter=Transportador;vendor=Fornecedor;"
       "partnership=Convênio;customer=Cliente"},
      {"pessoaCpfCnpj", "CPF/CNPJ da Pessoa", ::STRING, ::CONTAINS, "", ""},
      {"pessoaReferenciaId", "Pessoa de Referência", ::LOOKUP, ::EQUALS, kPessoa, ""},
      {"planoContaId", "Plano de Conta", ::LOOKUP, ::EQUALS, "financeiro/PlanoConta/PlanoConta",
       ""},
      {"centroCustoId", "Centro de Custo", ::LOOKUP, ::EQUALS, "financeiro/CentroCusto/CentroCusto",
       ""},
      {"userId", "Usuário que lançou", ::LOOKUP, ::IN, kUsuario, ""},
      {"pagamentos[*].userId", "Usuário da baixa", ::LOOKUP, ::IN, kUsuario, ""},
      {"pagamentos[*].formaPagamentoId", "Forma de Pagamento da baixa", ::LOOKUP, ::IN, kForma, ""},
      {"pagamentos[*].tipoPagamento", "Tipo de Pagamento da baixa", ::STRING, ::IN, "",
       "DINHEIRO=DINHEIRO;CARTAO CREDITO=CARTÃO CRÉDITO;CARTAO DEBITO=CARTÃO DÉBITO;PIX=PIX;"
       "BOLETO=BOLETO;CREDIARIO=CREDIÁRIO;VALE ALIMENTACAO=VALE ALIMENTAÇÃO;"
       "VALE COMBUSTIVEL=VALE COMBUSTÍVEL;VALE REFEICAO=VALE REFEIÇÃO;VALE PRESENTE=VALE PRESENTE;"
       "DEPOSITO BANCARIO=DEPÓSITO BANCÁRIO;TRANSFERENCIA BANCARIA=TRANSFERÊNCIA BANCÁRIA;"
       "CARTEIRA DIGITAL=CARTEIRA DIGITAL;CHEQUE=CHEQUE;CARTA CREDITO=CARTA CRÉDITO"},
      {"pagamentos[*].caixaId", "Caixa da baixa", ::LOOKUP, ::IN, "financeiro/caixa/caixa/Caixa",
       ""},
      {"origem", "Origem", ::STRING, ::CONTAINS, "", ""},
      {"obs", "Observação", ::STRING, ::CONTAINS, "", ""},
      {"chequeNumero", "Número do Cheque", ::STRING, ::CONTAINS, "", ""},
      {"chequeNomeTitular", "Titular do Cheque", ::STRING, ::CONTAINS, "", ""},
      {"boletoUrl", "Boleto gerado", ::BOOLEAN, ::NOT_NULL, "", ""},
      {"faturaId", "Agrupada em fatura", ::BOOLEAN, ::NOT_NULL, "", ""},
      {"baixaAutomatica", "Baixa Automática", ::BOOLEAN, ::EQUALS, "", ""},
      {"baixadoSistema", "Baixada pelo sistema", ::BOOLEAN, ::EQUALS, "", ""},
      {"periodicidade", "Periodicidade", ::SELECT, ::EQUALS, "",
       "PERIODICIDADE_SEMANAL=Semanal;PERIODICIDADE_QUINZENAL=Quinzenal;"
       "PERIODICIDADE_MENSAL=Mensal;PERIODICIDADE_BIMESTRAL=Bimestral;"
       "PERIODICIDADE_TRIMESTRAL=Trimestral;PERIODICIDADE_SEMESTRAL=Semestral;"
       "PERIODICIDADE_ANUAL=Anual"},
      {"formaPagamentoPadrao.formaPagamentoId", "Forma de Pagamento Padrão", ::LOOKUP, ::EQUALS,
       kForma, ""},
  };
  const ::Filter f = FiltroPadrao();
  EXPECT_EQ(f.main_label(), "Consulta por pessoa, CPF/CNPJ ou número");
  // No main field and a limit of 0 are what an untouched message holds, so these two lines fail as
  // soon as the default filter sets either.
  EXPECT_EQ(f.main_fields_size(), 0);
  EXPECT_EQ(f.limit(), 0);
  // Fatal on purpose: orderby(0) below must not be read from an empty list.
  ASSERT_EQ(f.orderby_size(), 1);
  EXPECT_EQ(f.orderby(0).field_name(), "vencimento");
  EXPECT_EQ(f.orderby(0).direction(), ::ASC);
  // The sizes have to agree before the loop, which uses one index for both lists; with a condition
  // missing, f.conditions(i) would run past the end.
  ASSERT_EQ(static_cast<size_t>(f.conditions_size()), std::size(linhas));
  for (size_t i = 0; i < std::size(linhas); ++i) {
    const Linha& l = linhas[i];
    const ::condition& c = f.conditions(static_cast<int>(i));
    // The trace counts from 1 and names the field, so a failure in the third row shows "3
    // vencimento".
    SCOPED_TRACE(absl::StrCat(i + 1, " ", l.campo));
    EXPECT_EQ(c.field_name(), l.campo);
    EXPECT_EQ(c.label(), l.rotulo);
    // Comparing the enum names instead of their numbers makes a failure print words such as
    // MULTI_SELECT and IN.
    EXPECT_EQ(::FieldType_Name(c.field_type()), ::FieldType_Name(l.tipo));
    EXPECT_EQ(::Operator_Name(c.operator_()), ::Operator_Name(l.op));
    EXPECT_EQ(c.lookup_url(), l.busca);
    EXPECT_EQ(Escolhas(c), l.escolhas);
    // Nothing is chosen beforehand, pinned or hidden.
    EXPECT_EQ(c.value(), "");
    EXPECT_FALSE(c.pin());
    EXPECT_FALSE(c.view_only());
  }

  // Each call answers a copy: what one caller changes, the next never sees.
  ::Filter mexido = FiltroPadrao();
  // Condition 0 is "tipo", and "rec" is one of its choices, so this is the kind of change a caller
  // filling in the panel would make.
  mexido.mutable_conditions(0)->set_value("rec");
  mexido.clear_main_label();
  // Both checks call FiltroPadrao again after the change. If it handed out shared state, the value
  // "rec" and the cleared label would show up here.
  EXPECT_EQ(FiltroPadrao().conditions(0).value(), "");
  EXPECT_EQ(FiltroPadrao().main_label(), f.main_label());
}

// The presets type "situacao" as STRING, while the panel's own field is MULTI_SELECT; both use IN.
// Periods are expected as words such as "overdue" or "thisweek" in the value, not as dates fixed
// when the preset is built.
TEST(FiltroDasContas, ThePresetsAskForTheirSituationAndPeriod) {
  struct Preset {
    const char* nome;
    std::vector<std::string> condicoes;
  } esperados[] = {
      {"Em aberto", {"situacao|Situação|STRING|IN|PENDENTE"}},
      {"Atrasadas",
       {"situacao|Situação|STRING|IN|PENDENTE", "vencimento|Vencimento|DATE|BETWEEN|overdue"}},
      {"Vencendo hoje",
       {"situacao|Situação|STRING|IN|PENDENTE", "vencimento|Vencimento|DATE|BETWEEN|today"}},
      {"Vencendo esta semana",
       {"situacao|Situação|STRING|IN|PENDENTE", "vencimento|Vencimento|DATE|BETWEEN|thisweek"}},
      {"Quitadas no mês",
       {"situacao|Situação|STRING|IN|QUITADO",
        "dataHoraQuitacao|Data de Quitação|DATE|BETWEEN|currentmonth"}},
  };
  const auto presets = PresetsDasContas();
  // Fatal, because the loop below indexes the expected table by the position of the preset.
  ASSERT_EQ(presets.size(), std::size(esperados));
  for (size_t i = 0; i < presets.size(); ++i) {
    SCOPED_TRACE(esperados[i].nome);
    EXPECT_EQ(presets[i].Name, esperados[i].nome);
    EXPECT_EQ(presets[i].Description, "");
    EXPECT_EQ(presets[i].Main, "");
    std::vector<std::string> condicoes;
    // The whole list is gathered before comparing, so a missing, extra or swapped condition fails
    // as well as a changed one.
    for (const auto& c : presets[i].Conditions) condicoes.push_back(Pedido(c));
    EXPECT_EQ(condicoes, esperados[i].condicoes);
  }
}

// A saved-filter service over a SQLite file of its own, set for the test's
// length.
class FiltrosSalvos : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char modelo[] = "/tmp/dv_contas_filtros_XXXXXX";
    ASSERT_NE(::mkdtemp(modelo), nullptr);
    pasta_ = modelo;
    auto db = db::Sqlite::Open(pasta_ + "/filtros.db");
    ASSERT_TRUE(db.ok()) << db.status();
    // The server works on the real SQLite storage, so the tests see what was written and can be
    // read back, not just what was passed in.
    auto server = filterdata::NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
        *db, "filter_data", ::filter::FilterData::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    servico_ = std::make_shared<filterdata::SavedFilterService>();
    servico_->memory = std::make_shared<filterdata::FilterDataServer>(*server);
    // Le, DoModulo and Grava use this same context, so they read and write under the one
    // organisation given here.
    servico_->contexto = Context().WithValue(std::string("org"), std::string("sistema"));
    // AddFilters takes no arguments and finds its service through this process-wide setting, so it
    // has to be in place before a test calls it.
    filterdata::SetService(servico_);
  }
  void TearDown() override {
    // The global setting is cleared first, so that a later test can't pick up a service whose
    // folder is gone. The fixture then drops its own reference, and the files are removed last.
    filterdata::SetService(nullptr);
    servico_.reset();
    std::filesystem::remove_all(pasta_);
  }

  ::filter::FilterData Le(const std::string& id) {
    ::filter::GetRequest r;
    r.set_id(id);
    auto got = servico_->memory->Get(servico_->contexto, r);
    EXPECT_TRUE(got.ok()) << id << ": " << got.status();
    // A failed read is recorded above and answered with an empty message, so the test goes on to
    // its comparisons instead of reading a value that isn't there.
    return got.ok() ? got->filter_data() : ::filter::FilterData();
  }
  std::map<std::string, ::filter::FilterData> DoModulo() {
    ::filter::ListRequest r;
    // A hundred leaves ample room for the six records the tests expect: one default filter and
    // five presets.
    r.mutable_filter()->set_limit(100);
    auto got = servico_->memory->List(servico_->contexto, r);
    EXPECT_TRUE(got.ok()) << got.status();
    std::map<std::string, ::filter::FilterData> out;
    if (!got.ok()) return out;
    for (const auto& d : got->filter_data_list()) {
      // The request doesn't name a module, so the selection is made here. Keying by id also sorts
      // the result, which the list of ids in the first test relies on.
      if (d.module() == kModuloDoFiltro) out[d.id()] = d;
    }
    return out;
  }
  void Grava(const ::filter::FilterData& d) {
    ASSERT_TRUE(servico_->memory->generic().dao().Save(servico_->contexto, false, {&d}).ok());
  }

  std::string pasta_;
  std::shared_ptr<filterdata::SavedFilterService> servico_;
};

// Two registrations with edits in between show both storage rules at once: the default filter is
// overwritten and the preset is kept, with no duplicate of either.
TEST_F(FiltrosSalvos, RegisteredTwiceTheModuleKeepsOneFilterAndFivePresets) {
  AddFilters();
  // The screens' own changes between two starts: the default filter is the
  // system's and comes back; a preset stays as it was left.
  ::filter::FilterData padrao = Le("contas");
  padrao.set_main_label("alterado");
  // Removes 36 conditions starting at index 1, so of the 37 only "tipo" is left. The range depends
  // on the panel's size and has to follow it when fields are added or removed.
  padrao.mutable_conditions()->DeleteSubrange(1, 36);
  Grava(padrao);
  ::filter::FilterData aberto = Le("contas-preset-em-aberto");
  aberto.set_description("mantida");
  Grava(aberto);
  AddFilters();

  const auto registros = DoModulo();
  std::vector<std::string> ids;
  for (const auto& [id, d] : registros) ids.push_back(id);
  // The order is the map's, by id, not that of the presets. An id is "contas-preset-" and the name
  // in lower case with hyphens for spaces; accents stay, so "Quitadas no mês" ends in
  // "quitadas-no-mês".
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "contas", "contas-preset-atrasadas", "contas-preset-em-aberto",
                     "contas-preset-quitadas-no-mês", "contas-preset-vencendo-esta-semana",
                     "contas-preset-vencendo-hoje"}));
  // Read again, since the local copy still holds the altered label and the single condition.
  padrao = Le("contas");
  EXPECT_TRUE(padrao.padrao_sistema());
  EXPECT_FALSE(padrao.preset());
  EXPECT_EQ(padrao.main_label(), "Consulta por pessoa, CPF/CNPJ ou número");
  EXPECT_EQ(padrao.conditions_size(), FiltroPadrao().conditions_size());
  EXPECT_EQ(Le("contas-preset-em-aberto").description(), "mantida");

  const ::filter::FilterData quitadas = Le("contas-preset-quitadas-no-mês");
  EXPECT_EQ(quitadas.name(), "Quitadas no mês");
  EXPECT_TRUE(quitadas.preset());
  EXPECT_TRUE(quitadas.padrao_sistema());
  // Fatal, as the next check reads the second condition.
  ASSERT_EQ(quitadas.conditions_size(), 2);
  EXPECT_EQ(Pedido(quitadas.conditions(1)),
            "dataHoraQuitacao|Data de Quitação|DATE|BETWEEN|currentmonth");
}

// What the report service is handed.
class LayoutsRecebidos : public report::ServicoDeLayouts {
 public:
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    // One entry per call, repeats included, so the test can check both the order and the number of
    // reports. The empty response counts as success and lets the caller continue.
    modulos.push_back(req.report().modulo());
    return ::report::CreateReportResponse();
  }
  std::vector<std::string> modulos;
};

// Follows the start in its real order: build the app, run BeforeStart, then AfterStart. After each
// step it checks what has happened and what hasn't yet.
TEST_F(FiltrosSalvos, TheStartHooksRunWithTheInstanceOfTheProcessWork) {
  auto layouts = std::make_shared<LayoutsRecebidos>();
  auto bus = eventbus::NewLocalService();
  RegistroDasContas r;
  // Neither kind's service is needed by the hooks under test, so both providers answer null.
  r.pagar = [] { return nullptr; };
  r.receber = [] { return nullptr; };
  r.barramento = bus;
  r.layouts = layouts;

  // The kinds' own instances leave the process's work alone.
  app::App daEspecie = GetApp(r);
  EXPECT_FALSE(daEspecie.BeforeStart);
  EXPECT_FALSE(daEspecie.AfterStart);

  // This flag is the one difference between the two GetApp calls, so it alone decides whether the
  // hooks exist.
  r.rotasDasRotinas = true;
  app::App a = GetApp(r);
  // Both must be set before they are called further down, hence the fatal checks.
  ASSERT_TRUE(a.BeforeStart);
  ASSERT_TRUE(a.AfterStart);
  for (const char* evento : {"EVENT_PERSON_UPDATE", "EVENT_TRANSACTION_SYNC"}) {
    // Building the app must not subscribe to anything; that is left to BeforeStart.
    EXPECT_FALSE(bus->HasSubscribers(evento)) << evento;
  }
  a.BeforeStart();
  for (const char* evento : {"EVENT_PERSON_UPDATE", "EVENT_TRANSACTION_SYNC"}) {
    EXPECT_TRUE(bus->HasSubscribers(evento)) << evento;
  }
  // The filters wait for AfterStart, so the store is still empty after the first hook.
  EXPECT_TRUE(DoModulo().empty());

  a.AfterStart({a});
  std::vector<std::string> esperados;
  for (const auto& grupos : {RelatoriosDasContas(), PaineisDasContas()}) {
    // The module is repeated once per report of its group: a group with three reports adds it
    // three times. Reports come before dashboards, in the order the layouts must have been
    // received.
    for (const auto& g : grupos) esperados.insert(esperados.end(), g.relatorios.size(), g.modulo);
  }
  EXPECT_EQ(layouts->modulos, esperados);
  // One default filter and the five presets, six records in all.
  EXPECT_EQ(DoModulo().size(), 1 + PresetsDasContas().size());
  EXPECT_EQ(Le("contas").conditions_size(), FiltroPadrao().conditions_size());
}

}  // namespace
}  // namespace dv::contas
