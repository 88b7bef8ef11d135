// The titles' filter panel on the test host over the suite's PostgreSQL: the
// saved-filter service answers the default filter of module "contas" with
// its conditions and its five presets to every organisation, once however
// often the host starts, and each organisation's saved filters stay its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "filter/dates.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace contas_filtros_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// The records /api/filters/list answers the organisation for the module.
json Lista(const Host& h, const std::string& org, const std::string& modulo) {
  Reply r = h.Como(org, "POST", "/api/filters/list", json{{"module", modulo}});
  EXPECT_EQ(r.status, 200) << r.body;
  const json corpo = Corpo(r);
  return corpo.is_object() ? corpo.value("filterDataList", json::array()) : json::array();
}

std::vector<std::string> Ids(const json& lista) {
  std::vector<std::string> ids;
  for (const auto& d : lista) ids.push_back(d.value("id", ""));
  return ids;
}

// The system's records of "contas", as the panel is registered after start.
const std::vector<std::string>& IdsDoSistema() {
  static const std::vector<std::string> ids = {"contas",
                                               "contas-preset-em-aberto",
                                               "contas-preset-atrasadas",
                                               "contas-preset-vencendo-hoje",
                                               "contas-preset-vencendo-esta-semana",
                                               "contas-preset-quitadas-no-mês"};
  return ids;
}

// Waits for the after-start registration, then the module's records of the
// organisation.
json Registrados(const Host& h, const std::string& org) {
  json lista;
  EXPECT_TRUE(Eventually(
      [&] {
        lista = Lista(h, org, "contas");
        return lista.size() >= IdsDoSistema().size();
      },
      std::chrono::seconds(30)))
      << lista.dump();
  return lista;
}

void ConfereDoSistema(const json& lista) {
  ASSERT_GE(lista.size(), IdsDoSistema().size()) << lista.dump();
  const std::vector<std::string> ids = Ids(lista);
  // The default filter first, then the presets (the store keeps their
  // times to the second: among themselves, first made, then by id).
  EXPECT_EQ(ids[0], "contas");
  const std::set<std::string> vistos(ids.begin(), ids.begin() + IdsDoSistema().size());
  EXPECT_EQ(vistos, std::set<std::string>(IdsDoSistema().begin(), IdsDoSistema().end()));

  const json& padrao = lista[0];
  EXPECT_EQ(padrao.value("mainLabel", ""), "Consulta por pessoa, CPF/CNPJ ou número");
  EXPECT_TRUE(padrao.value("padraoSistema", false));
  EXPECT_FALSE(padrao.value("preset", false));
  const json condicoes = padrao.value("conditions", json::array());
  ASSERT_EQ(condicoes.size(), 37u) << padrao.dump();
  EXPECT_EQ(condicoes.front().value("fieldName", ""), "tipo");
  EXPECT_EQ(condicoes[17].value("fieldName", ""), "pessoaTipo");
  EXPECT_EQ(condicoes[17].value("lookupUrl", ""), "tag/PESSOA");
  EXPECT_EQ(condicoes[25].value("values", json::array()).size(), 15u);
  EXPECT_EQ(condicoes.back().value("fieldName", ""), "formaPagamentoPadrao.formaPagamentoId");

  for (size_t i = 1; i < IdsDoSistema().size(); ++i) {
    const json& p = lista[i];
    SCOPED_TRACE(p.value("id", ""));
    EXPECT_TRUE(p.value("preset", false));
    EXPECT_TRUE(p.value("padraoSistema", false));
    EXPECT_EQ(p.value("module", ""), "contas");
    const json c = p.value("conditions", json::array());
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].value("fieldName", ""), "situacao");
    if (p.value("id", "") == "contas-preset-quitadas-no-mês") {
      EXPECT_EQ(p.value("name", ""), "Quitadas no mês");
      ASSERT_EQ(c.size(), 2u);
      EXPECT_EQ(c[0].value("value", ""), "QUITADO");
      EXPECT_EQ(c[1].value("fieldName", ""), "dataHoraQuitacao");
      EXPECT_EQ(c[1].value("value", ""), "currentmonth");
    }
  }
}

TEST_F(CloudhostNuvemTest, TitlesFilterPanelForEveryOrganisationAndSavedFiltersApart) {
  host_ = Inicia("contas-filtros.log");
  if (HasFatalFailure()) return;
  const json deA = Registrados(*host_, "orgA");
  ConfereDoSistema(deA);
  EXPECT_EQ(deA.size(), IdsDoSistema().size());

  // Each organisation saves a filter of its own; one asks to be the
  // system's default and gets a record of its own all the same.
  auto salva = [&](const std::string& org, const json& registro) {
    Reply r = host_->Como(org, "POST", "/api/filters", json{{"filterData", registro}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["filterData"].value("id", "");
  };
  const std::string deAId = salva(
      "orgA",
      {{"id", "contas"},
       {"name", "Vencidas da loja A"},
       {"module", "contas"},
       {"padraoSistema", true},
       {"conditions", {{{"fieldName", "situacao"}, {"operator", "IN"}, {"value", "PENDENTE"}}}}});
  const std::string deBId = salva("orgB", {{"name", "Pagas da loja B"}, {"module", "contas"}});
  ASSERT_FALSE(deAId.empty());
  ASSERT_FALSE(deBId.empty());
  EXPECT_NE(deAId, "contas");

  struct Caso {
    const char* org;
    std::string propria, alheia;
  } casos[] = {{"orgA", deAId, deBId}, {"orgB", deBId, deAId}};
  auto confere = [&](const Host& h) {
    for (const auto& c : casos) {
      SCOPED_TRACE(c.org);
      const json lista = Registrados(h, c.org);
      ConfereDoSistema(lista);
      const std::vector<std::string> ids = Ids(lista);
      EXPECT_EQ(ids.size(), IdsDoSistema().size() + 1) << lista.dump();
      EXPECT_EQ(std::count(ids.begin(), ids.end(), c.propria), 1);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), c.alheia), 0);
      EXPECT_FALSE(lista.back().value("padraoSistema", false));
      EXPECT_EQ(h.Como(c.org, "GET", "/api/filters/" + c.propria).status, 200);
      EXPECT_NE(h.Como(c.org, "GET", "/api/filters/" + c.alheia).status, 200);
      // The system's records are read by every organisation, changed by none.
      Reply padrao = h.Como(c.org, "GET", "/api/filters/contas");
      ASSERT_EQ(padrao.status, 200) << padrao.body;
      EXPECT_TRUE(Corpo(padrao)["filterData"].value("padraoSistema", false));
      EXPECT_NE(h.Como(c.org, "DELETE", "/api/filters/contas-preset-em-aberto").status, 200);
    }
  };
  confere(*host_);

  // Started again over the same database: the panel is registered anew and
  // kept once.
  host_.reset();
  host_ = Inicia("contas-filtros-2.log");
  if (HasFatalFailure()) return;
  confere(*host_);
}

// Each preset applied to the titles' list, as the panel sends its
// conditions, filters by its period as of today at the shop: the overdue,
// today's, this week's and this month's titles, the organisation's own.
TEST_F(CloudhostNuvemTest, TitlesPresetsFilterByTheirPeriodOnPostgres) {
  host_ = Inicia("contas-presets.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const json registros = Registrados(h, "orgA");
  const absl::TimeZone zona = filter::dates::BusinessZone();
  const absl::CivilDay hoje = absl::ToCivilDay(absl::Now(), zona);
  // Receivables due from ten days ago to forty days on, at noon at the shop.
  std::map<std::string, absl::CivilDay> vencimentos;
  for (int d : {-10, -1, 0, 1, 2, 3, 4, 5, 6, 7, 12, 25, 40}) {
    const absl::CivilDay dia = hoje + d;
    const std::string texto = absl::FormatTime(
        "%Y-%m-%dT%H:%M:%SZ", absl::FromCivil(absl::CivilSecond(dia) + 12 * 3600, zona),
        absl::UTCTimeZone());
    json t = {{"descricao", absl::StrCat("dia ", d)},
              {"valor", 10},
              {"pessoaId", "2pessoa0000000000000000001"},
              {"vencimento", texto}};
    Reply r = h.Como("orgA", "POST", "/api/contas-receber", json{{"contas", t}});
    ASSERT_EQ(r.status, 200) << r.body;
    vencimentos[Corpo(r)["contas"]["id"]] = dia;
    ASSERT_EQ(h.Como("orgB", "POST", "/api/contas-receber", json{{"contas", t}}).status, 200);
  }
  int aplicados = 0;
  for (const auto& preset : registros) {
    if (!preset.value("preset", false) || preset.value("id", "") == "contas-preset-quitadas-no-mês")
      continue;
    SCOPED_TRACE(preset.value("id", ""));
    std::string periodo;
    for (const auto& c : preset["conditions"]) {
      if (c.value("fieldName", "") == "vencimento") periodo = c.value("value", "");
    }
    std::set<std::string> esperados;
    const auto p = filter::dates::PeriodoRelativo(periodo, absl::Now());
    for (const auto& [id, dia] : vencimentos) {
      if (!p || ((!p->primeiro || dia >= *p->primeiro) && dia <= p->ultimo)) esperados.insert(id);
    }
    Reply r = h.Como("orgA", "POST", "/api/contas-receber/list",
                     json{{"filter", {{"conditions", preset["conditions"]}, {"limit", 100}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::set<std::string> listados;
    const json lista = Corpo(r).value("contasList", json::array());
    for (const auto& t : lista) listados.insert(t["id"].get<std::string>());
    EXPECT_EQ(listados, esperados) << periodo;
    if (!periodo.empty()) EXPECT_LT(listados.size(), vencimentos.size()) << periodo;
    ++aplicados;
  }
  EXPECT_EQ(aplicados, 4);
}

}  // namespace contas_filtros_e2e
}  // namespace
}  // namespace dv::testing
