// The listings' filter forms: each catalogue's length and groups, the search
// box, the stage values of each screen, and the few flags the forms open with.
#include "apps/vendas/pedido/lista/definicoes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "apps/filter/filter.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::pedido::lista {
namespace {

// Returns the first condition with this field name, or null when the catalogue has none. A field
// may stand twice under different labels, so a later record is not reachable through here. The
// pointer leads into the filter's own storage and holds only while that filter lives unchanged.
const ::condition* Campo(const ::Filter& f, std::string_view campo) {
  for (const auto& c : f.conditions())
    if (c.field_name() == campo) return &c;
  return nullptr;
}

// Keeps the order of the form, so the comparisons below fix the sequence of the choices as well as
// their content.
std::vector<std::string> ValoresDe(const ::condition& c) {
  std::vector<std::string> out;
  for (const auto& v : c.values()) out.push_back(v.value());
  return out;
}

// Runs the same checks over all eight catalogues. The counts are exact, so adding or removing a
// condition in a catalogue means changing its number here too.
TEST(Definicoes, CountsLabelsAndNoRepeatedRecord) {
  const std::string kNumero = "Consulta por Número, Nome, Cpf/Cnpj, Nome ou Código do Produto";
  struct Case {
    const char* nome;
    const ::Filter& f;
    int count;
    std::string rotulo;
  };
  for (const auto& c : std::vector<Case>{
           {"pedido", FiltroPedido(), 84, kNumero},
           {"os", FiltroOs(), 87, kNumero},
           {"orcamento", FiltroOrcamento(), 35, kNumero},
           {"contrato", FiltroContrato(), 91, kNumero},
           {"carteirinha", FiltroCarteirinha(), 92,
            "Consulta por número da carteira ou nome do paciente"},
           {"otica", FiltroOtica(), 99, kNumero},
           {"cart", FiltroCarrinho(), 8, "Busca por Número, Nome ou Cpf/Cnpj do cliente"},
           {"relatorio", FiltroRelatorio(), 102, kNumero},
       }) {
    // Names the catalogue in each failure message, since the checks below are the same lines for
    // every case.
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.f.conditions_size(), c.count);
    EXPECT_EQ(c.f.main_label(), c.rotulo);
    // Stops the test here on a mismatch, because the next lines index up to field 4 and would read
    // past the end of a shorter list.
    ASSERT_EQ(c.f.main_fields_size(), 5);
    EXPECT_EQ(c.f.main_fields(0).field_name(), "numero");
    EXPECT_EQ(c.f.main_fields(3).field_name(), "produtos[*].nome");
    EXPECT_EQ(c.f.main_fields(3).operator_(), ::CONTAINS);
    EXPECT_EQ(c.f.main_fields(4).label(), "Código do Produto");
    // A record stands at most once in a catalogue.
    std::set<std::string> vistos;
    for (const auto& cond : c.f.conditions()) {
      // The key joins field name and label: the same field may return under another label, but an
      // equal pair makes insert report false and fails.
      EXPECT_TRUE(vistos.insert(cond.field_name() + "|" + cond.label()).second)
          << cond.field_name();
    }
    EXPECT_TRUE(c.f.or_conditions().empty());
    EXPECT_EQ(c.f.limit(), 0);
  }
  // Groups: the quote catalogue holds no sales condition, the contract ones no warranty.
  EXPECT_EQ(Campo(FiltroOrcamento(), "statusPagamento"), nullptr);
  EXPECT_NE(Campo(FiltroOrcamento(), "lembreteCliente"), nullptr);
  EXPECT_EQ(Campo(FiltroContrato(), "dataFimGarantia"), nullptr);
  EXPECT_EQ(Campo(FiltroCarteirinha(), "recompraEm"), nullptr);
  EXPECT_NE(Campo(FiltroCarteirinha(), "files[*].approvalStatus"), nullptr);
  EXPECT_EQ(FiltroRelatorio().conditions(0).field_name(), "tipo");
  // Index 101 is the last of the 102 report conditions, as 83 is the last of the 84 sales ones
  // below. With index 0 checked too, both ends of the order are fixed.
  EXPECT_EQ(FiltroRelatorio().conditions(101).field_name(), "corteB");
  EXPECT_EQ(FiltroPedido().conditions(0).field_name(), "situacao");
  EXPECT_EQ(FiltroPedido().conditions(83).field_name(), "liberacaoNecessaria");
}

// Feeds BuildReportFilter a small hand-made filter first, where each rule shows in the result, and
// then checks the real report filters built from the catalogue.
TEST(Definicoes, ReportFilters) {
  ::Filter base;
  base.set_main_label("Busca");
  base.set_limit(10);
  // Two "tipo" entries, neither of them first, show both the move to the front and the dropping of
  // the later one. All start as IN, so the EQUALS checked below must come from the builder.
  for (const char* campo : {"situacao", "tipo", "valorTotal", "tipo", "createdAt"}) {
    auto* c = base.add_conditions();
    c->set_field_name(campo);
    c->set_operator_(::IN);
    c->set_label(campo);
  }
  // Gives the second "tipo" its own label, so that the label check below can tell which of the two
  // was kept.
  base.mutable_conditions(3)->set_label("segundo");
  const ::Filter f = BuildReportFilter(base);
  std::vector<std::string> campos;
  // Writes a pinned condition with a trailing star, so one comparison covers order and pins: five
  // conditions go in and four come out, with only "situacao" and "createdAt" starred.
  for (const auto& c : f.conditions()) campos.push_back(c.field_name() + (c.pin() ? "*" : ""));
  EXPECT_EQ(campos, (std::vector<std::string>{"tipo", "situacao*", "valorTotal", "createdAt*"}));
  EXPECT_EQ(f.conditions(0).field_type(), ::SELECT);
  EXPECT_EQ(f.conditions(0).operator_(), ::EQUALS);
  EXPECT_EQ(f.conditions(0).label(), "tipo");
  EXPECT_EQ(f.main_label(), "Busca");
  // The source had a limit of 10; the report filter does not take it over.
  EXPECT_EQ(f.limit(), 0);
  EXPECT_EQ(base.conditions(1).field_type(), ::STRING);  // the source is not changed

  ::Filter semTipo;
  // Without a "tipo" nothing is moved to the front, so the closing date stays at index 0 and is
  // still pinned.
  semTipo.add_conditions()->set_field_name("dataHoraFechamento");
  EXPECT_TRUE(BuildReportFilter(semTipo).conditions(0).pin());

  const ::Filter& rel = FiltroDosRelatorios();
  // The same 102 as the base catalogue, so the build dropped nothing: the base has a single
  // "tipo".
  EXPECT_EQ(rel.conditions_size(), 102);
  EXPECT_EQ(rel.conditions(0).field_name(), "tipo");
  EXPECT_EQ(rel.conditions(0).field_type(), ::SELECT);
  EXPECT_EQ(Campo(rel, "createdAt")->value(), "currentmonth");
  EXPECT_TRUE(Campo(rel, "dataHoraFechamento")->pin());
  // Must hold before index 0 is read in the lines below.
  ASSERT_EQ(FiltroPeriodoRelatorio().conditions_size(), 1);
  EXPECT_EQ(FiltroPeriodoRelatorio().conditions(0).label(), "Período");
  EXPECT_TRUE(FiltroPeriodoRelatorio().conditions(0).pin());
  EXPECT_TRUE(FiltroPeriodoRelatorio().main_label().empty());
}

TEST(Definicoes, StagesOfEachScreen) {
  auto etapas = [](const ::Filter& f) {
    const ::condition* c = Campo(f, "acompanhamento.code");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // condition. A missing field then yields an empty condition, and the size checks report it
    // without following a null pointer.
    EXPECT_NE(c, nullptr);
    return c ? *c : ::condition();
  };
  EXPECT_EQ(ValoresDe(etapas(FiltroPedido())),
            (std::vector<std::string>{"AGUARDANDO_PRODUCAO", "EM_PRODUCAO", "PRONTO_EXPEDICAO",
                                      "EXPEDIDO_PARCIAL", "EXPEDIDO", "ENTREGUE"}));
  EXPECT_EQ(etapas(FiltroOs()).values_size(), 5);
  const ::condition rel = etapas(FiltroRelatorio());
  ASSERT_EQ(rel.values_size(), 9);
  int os = 0;
  // Adds 1 for each label that carries "(OS)"; three of the nine report stages must do so.
  for (const auto& v : rel.values()) os += v.label().find("(OS)") != std::string::npos;
  EXPECT_EQ(os, 3);
  const ::condition otica = etapas(FiltroOtica());
  ASSERT_EQ(otica.values_size(), 10);
  EXPECT_EQ(otica.values(0).value(), "AGUARDANDO_LABORATORIO");
  EXPECT_EQ(otica.values(1).label(), "No laboratório");
  // Index 4 fixes that exactly four stages come before "AGUARDANDO_PRODUCAO" on this screen.
  EXPECT_EQ(otica.values(4).value(), "AGUARDANDO_PRODUCAO");
  EXPECT_EQ(etapas(FiltroOrcamento()).values(0).value(), "AGUARDANDO_ENVIO");
  EXPECT_EQ(FiltroOrcamento().conditions(34).field_name(), "respostaCliente");
}

TEST(Definicoes, FlagsAndValueLists) {
  // Pinned and view-only records, across every catalogue.
  std::map<std::string, std::set<std::string>> fixados, so_visao;
  for (const ::Filter* f :
       {&FiltroPedido(), &FiltroOs(), &FiltroOrcamento(), &FiltroContrato(), &FiltroCarteirinha(),
        &FiltroOtica(), &FiltroCarrinho(), &FiltroRelatorio()}) {
    for (const auto& c : f->conditions()) {
      if (c.pin()) fixados[c.field_name()].insert(c.label());
      if (c.view_only()) so_visao[c.field_name()].insert(c.label());
    }
  }
  EXPECT_EQ(fixados,
            (std::map<std::string, std::set<std::string>>{{"contract.status", {"Status Contrato"}},
                                                          {"files[*].approvalStatus", {"Foto"}},
                                                          {"situacao", {"Situação"}}}));
  EXPECT_EQ(so_visao,
            (std::map<std::string, std::set<std::string>>{{"recurrenceView", {"Recorrências"}}}));
  // Only the cart's situation is pinned, with its preset value and no merge state.
  const ::condition& carrinho = FiltroCarrinho().conditions(0);
  EXPECT_TRUE(carrinho.pin());
  EXPECT_EQ(carrinho.value(), "PENDENTE");
  EXPECT_EQ(ValoresDe(carrinho), (std::vector<std::string>{"PENDENTE", "FECHADO", "CANCELADO"}));
  EXPECT_FALSE(Campo(FiltroPedido(), "situacao")->pin());
  // The merge state closes the sales list, while the cart's three values above do not have it.
  EXPECT_EQ(ValoresDe(*Campo(FiltroPedido(), "situacao")).back(), "USADO EM MESCLAGEM");

  for (const char* campo : {"nfeNumero", "nfceNumero", "dfe.nfse.numero"}) {
    EXPECT_EQ(Campo(FiltroPedido(), campo)->filter_operator(), "OR") << campo;
    EXPECT_EQ(Campo(FiltroPedido(), campo)->operator_(), ::NOT_NULL) << campo;
  }
  // Same NOT_NULL operator as the three fiscal numbers above, but without their "OR" mark.
  EXPECT_EQ(Campo(FiltroPedido(), "devolucaoId")->operator_(), ::NOT_NULL);
  EXPECT_EQ(Campo(FiltroPedido(), "devolucaoId")->filter_operator(), "");

  // Origins: every Origin name but the marketplace.
  std::vector<std::string> origens = ValoresDe(*Campo(FiltroPedido(), "origin.originType"));
  EXPECT_EQ(origens.size(), 6u);
  for (const auto& o : origens) {
    ::pedido::Origin valor;
    // Each value must be a name the Origin enum knows, so a misspelt or renamed origin fails here.
    EXPECT_TRUE(::pedido::Origin_Parse(o, &valor)) << o;
    EXPECT_NE(valor, ::pedido::ORIGIN_MARKETPLACE);
  }
  const ::condition& tipo = *Campo(FiltroPedido(), "pessoaTipo");
  EXPECT_EQ(tipo.lookup_url(), "tag/PESSOA");
  EXPECT_EQ(ValoresDe(tipo), (std::vector<std::string>{"employee", "salesman", "transporter",
                                                       "vendor", "partnership", "customer"}));
  EXPECT_EQ(Campo(FiltroPedido(), "pessoa.endUf")->values_size(), 27);
  // Only asks for a non-empty list, so payment types can be added without touching this test.
  EXPECT_GT(Campo(FiltroPedido(), "pagamentos[*].tipoPagamento")->values_size(), 0);
  EXPECT_EQ(Campo(FiltroPedido(), "categoriaId")->lookup_url(), "estoque/categoria/Categoria");
  EXPECT_EQ(Campo(FiltroOs(), "os.responsavelTecnicoId")->filter_operator(), "OR");
  EXPECT_EQ(Campo(FiltroCarrinho(), "delivery.deliveryMethod")->values_size(), 7);
  // One value per month, matching the range 1 to 12 that ApplyMesReajusteFilter accepts.
  EXPECT_EQ(Campo(FiltroContrato(), "mesReajuste")->values_size(), 12);
}

TEST(Definicoes, DefaultFiltersIsACopyOfTheSalesScreen) {
  ::Filter f = DefaultFilters();
  EXPECT_EQ(f.SerializeAsString(), FiltroPedido().SerializeAsString());
  // Emptying the copy must leave the shared definition at 84 conditions, which shows that the two
  // have no storage in common.
  f.mutable_conditions()->Clear();
  EXPECT_EQ(FiltroPedido().conditions_size(), 84);
}

TEST(Definicoes, AddFiltersStoresTheSevenScreens) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart; the removal below clears what an earlier process
  // with the same id may have left.
  const fs::path dir =
      fs::temp_directory_path() / ("dv_pedido_definicoes_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto db = db::Sqlite::Open((dir / "dorvesta.db").string());
    ASSERT_TRUE(db.ok());
    auto server = filterdata::NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
        *db, "filter_data", ::filter::FilterData::default_instance()));
    ASSERT_TRUE(server.ok());
    auto s = std::make_shared<filterdata::SavedFilterService>();
    s->memory = std::make_shared<filterdata::FilterDataServer>(*server);
    s->contexto = Context().WithValue(std::string("org"), std::string("1"));
    // Installed before AddFilters, since neither it nor CatalogConditions is handed a service.
    filterdata::SetService(s);
    AddFilters();
    // "contrato" and "carteirinha" come out one lower than their definitions, 90 for 91 and 91 for
    // 92; the other five keep their full count.
    for (const auto& [modulo, n] : std::vector<std::pair<const char*, size_t>>{{"pedido", 84},
                                                                               {"os", 87},
                                                                               {"orcamento", 35},
                                                                               {"contrato", 90},
                                                                               {"carteirinha", 91},
                                                                               {"otica", 99},
                                                                               {"cart", 8}}) {
      // The catalogue leaves the view-only "recurrenceView" out.
      EXPECT_EQ(filterdata::CatalogConditions(modulo).size(), n) << modulo;
    }
    EXPECT_FALSE(filterdata::CatalogConditions("pedido").empty());
    // Takes the service away again so that later tests do not run against this database, whose
    // directory is deleted after the block.
    filterdata::SetService(nullptr);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::pedido::lista
