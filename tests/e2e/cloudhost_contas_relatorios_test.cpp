// Title reports on the test host over the suite's PostgreSQL: the combined
// route of both kinds the dashboard reads, its kind word from the filter,
// the filter text naming a cost centre as its registry calls it, each
// organisation seeing only its own titles; and the customer statement's send
// type in the message templates, previewed over its sample.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "str/ids.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace contas_relatorios_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// The titles' document of a report answer; null when it found none.
json Documento(const Reply& r) {
  const std::string dados = Corpo(r)["response"].value("data", "");
  return dados.empty() ? json() : json::parse(dados);
}

TEST_F(CloudhostNuvemTest, BothKindsReportTogetherForTheDashboard) {
  host_ = Inicia("contas-relatorios.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const absl::Time vencimento = absl::Now() + absl::Hours(24 * 10);

  Reply centro =
      h.Como("orgA", "POST", "/api/centrocusto", json{{"centroCusto", {{"nome", "LOJA CENTRO"}}}});
  ASSERT_EQ(centro.status, 200) << centro.body;
  const std::string centro_id = Corpo(centro)["centroCusto"]["id"];
  auto titulo = [&](const std::string& rota, const std::string& descricao) {
    json t = {{"descricao", descricao},
              {"valor", 100},
              {"pessoaId", "2pessoa0000000000000000001"},
              {"pessoaNome", "maria da silva"},
              {"centroCustoId", centro_id},
              {"centroCustoNome", "NOME ANTIGO"},
              {"vencimento", Rfc3339(vencimento)}};
    Reply r = h.Como("orgA", "POST", rota, json{{"contas", t}});
    EXPECT_EQ(r.status, 200) << r.body;
  };
  titulo("/api/contas-receber", "mensalidade");
  titulo("/api/contas-pagar", "energia");
  titulo("/api/contas-pagar", "agua");

  // The dashboard's body: its filter closes the period on the due date.
  auto pedido = [&](std::vector<json> extra) {
    json condicoes = json::array({json{{"fieldName", "vencimento"},
                                       {"fieldType", "DATE"},
                                       {"operator", "GTE"},
                                       {"value", Rfc3339(vencimento - absl::Hours(24))}},
                                  json{{"fieldName", "vencimento"},
                                       {"fieldType", "DATE"},
                                       {"operator", "LTE"},
                                       {"value", Rfc3339(vencimento + absl::Hours(24))}}});
    for (auto& c : extra) condicoes.push_back(std::move(c));
    return json{{"tipoRelatorio", "contasSimples"},
                {"listContasRequest", {{"filter", {{"conditions", condicoes}}}}}};
  };
  struct Caso {
    std::string org;
    std::vector<json> extra;
    size_t titulos;
    std::string titulo;
  };
  const json so_receber = {{"fieldName", "tipo"}, {"operator", "EQUALS"}, {"value", "rec"}};
  for (const auto& c :
       std::vector<Caso>{{"orgA", {}, 3, "Relatorio de Contas (Pagar) Lista Simples"},
                         {"orgA", {so_receber}, 1, "Relatorio de Contas (Receber) Lista Simples"},
                         {"orgB", {}, 0, ""}}) {
    Reply r = h.Como(c.org, "POST", "/api/contas/report", pedido(c.extra));
    ASSERT_EQ(r.status, 200) << r.body;
    const json doc = Documento(r);
    if (c.titulos == 0) {
      EXPECT_TRUE(doc.is_null()) << doc.dump();
      continue;
    }
    EXPECT_EQ(doc["data"].size(), c.titulos) << doc.dump();
    EXPECT_EQ(doc["dadosRelatorio"]["titulo"], c.titulo);
  }
  Reply sem_periodo =
      h.Como("orgA", "POST", "/api/contas/report", json{{"tipoRelatorio", "contasSimples"}});
  EXPECT_EQ(sem_periodo.status, 400) << sem_periodo.body;
  EXPECT_NE(
      sem_periodo.body.find("Informe o período (data inicial e final) para gerar o relatório."),
      std::string::npos);
  // The combined service answers reports only.
  EXPECT_EQ(h.Como("orgA", "POST", "/api/contas", json{{"contas", {{"descricao", "x"}}}}).status,
            404);

  // The filter text names the cost centre as its registry calls it, not
  // as the titles stored it.
  json por_centro = pedido({});
  por_centro["listContasRequest"]["centroCustoId"] = centro_id;
  Reply r = h.Como("orgA", "POST", "/api/contas-pagar/report", por_centro);
  ASSERT_EQ(r.status, 200) << r.body;
  const json doc = Documento(r);
  EXPECT_EQ(doc["data"].size(), 2u);
  EXPECT_EQ(
      doc["dadosRelatorio"]["criterio"].get<std::string>().rfind("Centro Custo: LOJA CENTRO", 0),
      0u)
      << doc["dadosRelatorio"];
}

TEST_F(CloudhostNuvemTest, CustomerStatementSendTypePreviewedFromItsSample) {
  host_ = Inicia("contas-extrato.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string chave = "financeiro.relatorio_cliente_contas";
  for (const std::string org : {"orgA", "orgB"}) {
    Reply lista = h.Como(org, "POST", "/api/message/templates/list", json{{"eventType", chave}});
    ASSERT_EQ(lista.status, 200) << lista.body;
    const json modelos = Corpo(lista).value("messageTemplateList", json::array());
    ASSERT_EQ(modelos.size(), 2u) << modelos;
    for (const auto& m : modelos) {
      EXPECT_TRUE(m.value("systemDefault", false)) << m;
      if (m["channel"] == "CHANNEL_EMAIL") {
        EXPECT_EQ(m["subject"], "Suas contas em {{ .Periodo }} · {{ .Empresa }}");
      }
    }
  }
  Reply previa = h.Como("orgA", "POST", "/api/message/templates/preview",
                        json{{"id", str::UuidFrom(chave + "/CHANNEL_WHATSAPP/Padrão do sistema")}});
  ASSERT_EQ(previa.status, 200) << previa.body;
  const std::string texto = Corpo(previa).value("text", "");
  for (const char* esperado :
       {"*Suas contas em setembro de 2026 · EMPRESA EXEMPLO*", "CLIENTE EXEMPLO LTDA",
        "10/09/2026 · MENSALIDADE SETEMBRO · R$ 420,00 (Quitada em 09/09/2026)",
        "Em aberto: 1 (1 vencidas)", "Falta pagar: R$ 350,00"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  }
}

}  // namespace contas_relatorios_e2e
}  // namespace
}  // namespace dv::testing
