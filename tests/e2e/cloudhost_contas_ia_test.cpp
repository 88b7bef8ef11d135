// The AI proposals of the titles on the cloud test host with --postgres,
// over the AI vendor stand-in: a chart-of-accounts suggestion whose code is
// not the company's is dropped and one that is comes back with the item's
// id; a bill read into an unsaved title; a spreadsheet read by the AI's
// mapping of its first rows, and one over the row cap refused; the input
// refusals before any AI call; each route refused without its permission.
// Nothing is stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::contas_ia {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kPagar[] = "/api/contas-pagar";
// Both AI keys in one comma-separated list, the default of Sugere and Le below, so a refusal in
// those calls comes from the input and not from a permission. The end of the test sends one key at
// a time.
constexpr char kPermissoes[] =
    "financeiro.contas_pagar.ai.plano_conta,financeiro.contas_pagar.ai.le_documento";

// The steps share one host and one vendedor. The handler in place decides what the AI answers
// until the next one replaces it, and pedidos() keeps growing, so back() is read right after the
// call it checks and the refusals compare its size with a count taken just before.
TEST_F(CloudhostNuvemTest, TitulosPropostosPelaIa) {
  VendedorIa vendedor;
  // The vendedor has to exist before the host starts, since its URL goes in through the
  // environment. The shared tenant named here is the organisation that registers the gateway
  // functions next.
  host_ = Inicia("contas-ia.log", {},
                 {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"APPS_AI_OPENAI_API_URL", vendedor.Url()},
                  {"APPS_APP_SHARED_TENANT_ID", "plataforma"}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Registered under the shared tenant, while the calls that need them come from orgA with an
  // integration of its own.
  for (const char* funcao : {"financial.suggest_chart_of_account", "ai.document.read"}) {
    Reply g = h.Como("plataforma", "POST", "/api/ai/gateway",
                     json{{"aiGateway",
                           {{"functionId", funcao},
                            {"displayName", funcao},
                            {"primaryModel", "gpt-4.1"},
                            {"functionType", "text"},
                            {"integrationId", "nenhuma"}}}});
    ASSERT_EQ(g.status, 200) << g.body;
  }
  // The base_url leads orgA's AI calls to the vendedor. The id answered here goes into the body of
  // the requests made by Sugere and Le.
  Reply i = h.Como("orgA", "POST", "/api/integrations",
                   json{{"integration",
                         {{"name", "IA da empresa"},
                          {"service", "openai"},
                          {"clientId", "sk-empresa"},
                          {"status", "INTEGRATION_STATUS_CONNECTED"},
                          {"activationStatus", "INTEGRATION_ACTIVATION_STATUS_ACTIVE"},
                          {"connectionFieldValues", {{"base_url", vendedor.Url("/v1")}}}}}});
  ASSERT_EQ(i.status, 200) << i.body;
  const std::string integracao = Corpo(i)["integration"].value("id", "");

  // The one account this test adds to orgA's chart; its id is what the second case below must
  // bring back.
  Reply plano =
      h.Como("orgA", "POST", "/api/plano-contas",
             json{{"planoConta", {{"codigo", "5.1"}, {"nome", "ENERGIA"}, {"tipo", "D"}}}});
  ASSERT_EQ(plano.status, 200) << plano.body;
  const std::string planoId = Corpo(plano)["planoConta"].value("id", "");
  // Created without a planoContaId, which makes it the title to suggest for. It is also the single
  // title the list at the end may show.
  Reply titulo = h.Como("orgA", "POST", kPagar,
                        json{{"contas",
                              {{"descricao", "conta de luz"},
                               {"valor", 80},
                               {"pessoaId", "2pessoa0000000000000000001"},
                               {"pessoaNome", "ENERGIA SA"},
                               {"vencimento", "2030-01-10T12:00:00Z"}}}});
  ASSERT_EQ(titulo.status, 200) << titulo.body;
  const std::string tituloId = Corpo(titulo)["contas"].value("id", "");

  const auto Sugere = [&](const std::string& perms = kPermissoes) {
    return h.Como("orgA", "POST", absl::StrCat(kPagar, "/ai/plano-conta"),
                  json{{"aiIntegrationId", integracao}}, perms);
  };
  // 9.9.9 is not in the chart, so the expected id is empty; " 5.1 " must match account 5.1 despite
  // the spaces around it.
  struct Caso {
    std::string codigo, planoId;
  } casos[] = {{"9.9.9", ""}, {" 5.1 ", planoId}};
  for (const Caso& c : casos) {
    // The case is captured by copy, so the handler owns the code it answers. The ref c1 is what
    // ties the answer to the single title sent.
    vendedor.handler([c](const PedidoAoVendedor&) {
      return ChatDeUmTexto(
          json{{"itens", {{{"ref", "c1"}, {"codigo", c.codigo}, {"confianca", "alta"}}}}}.dump());
    });
    Reply r = Sugere();
    ASSERT_EQ(r.status, 200) << r.body;
    const json s = Corpo(r)["sugestoes"];
    ASSERT_EQ(s.size(), 1u) << r.body;
    // The title comes back in both cases. With a dropped code its account and its confidence are
    // both empty, although the AI said "alta".
    EXPECT_EQ(s[0].value("contaId", ""), tituloId);
    EXPECT_EQ(s[0].value("planoContaId", ""), c.planoId) << c.codigo;
    EXPECT_EQ(s[0].value("confianca", ""), c.planoId.empty() ? "" : "alta");
    EXPECT_EQ(s[0].value("descricao", ""), "CONTA DE LUZ");
  }
  // The AI can only choose among codes it is shown, so the request must carry the chart as "code |
  // name".
  EXPECT_NE(vendedor.pedidos().back().body.find("5.1 | ENERGIA"), std::string::npos)
      << vendedor.pedidos().back().body.substr(0, 2000);
  // Read back from the host, because the suggestion's own reply could not show whether the title
  // was changed.
  Reply lido = h.Como("orgA", "GET", absl::StrCat(kPagar, "/", tituloId));
  ASSERT_EQ(lido.status, 200) << lido.body;
  EXPECT_EQ(Corpo(lido)["contas"].value("planoContaId", ""), "") << "a proposal only";

  // The body is taken by value and given the integration id here, so even the empty object of the
  // last refusal arrives with that field and is refused for its lack of a document.
  const auto Le = [&](json corpo, const std::string& perms = kPermissoes) {
    corpo["aiIntegrationId"] = integracao;
    return h.Como("orgA", "POST", absl::StrCat(kPagar, "/ai/le-documento"), corpo, perms);
  };
  const size_t antes = vendedor.pedidos().size();
  // 5242881 bytes is 5 * 1024 * 1024 + 1, one byte over the limit on the decoded image. As base64
  // it is 6990508 characters, below the 8100000 sent further down, so it gets the 400 with its
  // message and not the 413.
  struct Recusa {
    json corpo;
    std::string mensagem;
  } recusas[] = {
      {{{"imagem", absl::Base64Escape(std::string(5242881, 'x'))}, {"mimeType", "image/jpeg"}},
       "A imagem passa de 5 MB. Envie uma foto menor."},
      {{{"imagem", absl::Base64Escape("%PDF-1.4")}, {"mimeType", "application/pdf"}},
       "Envie uma imagem (JPEG, PNG ou WebP)."},
      {json::object(), "Envie a imagem, o texto ou a planilha do documento."},
  };
  for (const Recusa& c : recusas) {
    Reply r = Le(c.corpo);
    EXPECT_EQ(r.status, 400) << r.body.substr(0, 500);
    EXPECT_EQ(Corpo(r)["message"], c.mensagem);
  }
  // A body beyond a 5 MiB photo as base64 and its room (below the default
  // limit of the other routes) is refused unread.
  Reply grande = Le({{"texto", std::string(8100000, 'a')}});
  EXPECT_EQ(grande.status, 413) << grande.body.substr(0, 200);
  EXPECT_EQ(vendedor.pedidos().size(), antes) << "refused before any AI call";

  // The amount comes as text with a decimal comma and the date without a time: "80,5" must be read
  // as 80.5 and 2030-01-10 as midnight at -03:00.
  vendedor.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(json{
        {"beneficiario", "Energia SA"},
        {"pagador", "EMPRESA A"},
        {"descricao", "Energia elétrica dez/2029"},
        {"valor", "80,5"},
        {"vencimento", "2030-01-10"},
        {"numero_documento",
         "123"}}.dump());
  });
  Reply r = Le({{"texto", "conta de energia de dezembro"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json contas = Corpo(r)["contas"];
  ASSERT_EQ(contas.size(), 1u) << r.body;
  EXPECT_EQ(contas[0].value("pessoaNome", ""), "ENERGIA SA");
  EXPECT_EQ(contas[0].value("descricao", ""), "Energia elétrica dez/2029");
  EXPECT_EQ(contas[0].value("valor", 0.0), 80.5);
  EXPECT_EQ(contas[0].value("numDocumento", ""), "123");
  EXPECT_EQ(contas[0].value("vencimento", ""), "2030-01-10T00:00:00-03:00");
  // The title stored earlier already names ENERGIA SA, but a name on a title does not count as a
  // registered person.
  EXPECT_EQ(Corpo(r)["avisos"],
            json::array({"Fornecedor ENERGIA SA não está cadastrado: a importação cadastra."}));
  // The body is raw JSON, so the line break of the prompt is looked for as a backslash and an n.
  EXPECT_NE(vendedor.pedidos().back().body.find("Texto do documento:\\nconta de energia"),
            std::string::npos);
  // A spreadsheet over the row cap is refused before any AI call; another
  // is mapped from its first 15 rows and every row read here.
  std::string cheia = "Fornecedor;Valor\n";
  // The header counts as a line: 5000 rows and the header make the 5001 of the message.
  for (int i = 0; i < 5000; ++i) absl::StrAppend(&cheia, "F;", i, "\n");
  // Counted anew, since the text read above did reach the AI.
  const size_t antesDaPlanilha = vendedor.pedidos().size();
  Reply recusada = Le({{"planilha", absl::Base64Escape(cheia)}, {"nomeArquivo", "contas.csv"}});
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_EQ(Corpo(recusada)["message"],
            "A planilha tem 5001 linhas. Divida em arquivos de até 5000 linhas.");
  EXPECT_EQ(vendedor.pedidos().size(), antesDaPlanilha);
  std::string planilha = "Fornecedor;Vencimento;Valor;Situação\n";
  // Due dates run against the file's order: row 1 is due on 20/01 and paid, row 20 on 1/01 and
  // open with 20,50. A result left in file order would fail the checks below.
  for (int i = 1; i <= 20; ++i) {
    absl::StrAppend(&planilha, "Fornecedor ", i, ";", 21 - i, "/01/2030;", i, ",50;",
                    i % 2 == 1 ? "Pago" : "Aberto", "\n");
  }
  // The AI gives only the zero-based header row and columns and the words that mean paid; the
  // values come from the file. "pago" must match the cell "Pago" whatever the case.
  vendedor.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(json{
        {"linha_titulos", 0},
        {"colunas", {{"pessoa", 0}, {"vencimento", 1}, {"valor", 2}, {"situacao", 3}}},
        {"situacao_paga",
         {"pago"}}}.dump());
  });
  Reply lidaPlanilha =
      Le({{"planilha", absl::Base64Escape(planilha)}, {"nomeArquivo", "contas.csv"}});
  ASSERT_EQ(lidaPlanilha.status, 200) << lidaPlanilha.body;
  const std::string amostra = vendedor.pedidos().back().body;
  // The header is row 0, so the 15 sample rows end at index 14, which is Fornecedor 14, due on 21
  // - 14 = 7 January.
  EXPECT_NE(amostra.find("14 [0] Fornecedor 14 [1] 7/01/2030"), std::string::npos)
      << amostra.substr(0, 3000);
  EXPECT_EQ(amostra.find("Fornecedor 15"), std::string::npos) << "the first 15 rows only";
  const json daPlanilha = Corpo(lidaPlanilha)["contas"];
  ASSERT_EQ(daPlanilha.size(), 20u) << lidaPlanilha.body;
  EXPECT_EQ(daPlanilha[0].value("pessoaNome", ""), "FORNECEDOR 20") << "earliest due date first";
  EXPECT_EQ(daPlanilha[0].value("valor", 0.0), 20.5);
  EXPECT_EQ(daPlanilha[0].value("situacao", ""), "PENDENTE");
  EXPECT_EQ(daPlanilha[0].value("vencimento", ""), "2030-01-01T00:00:00-03:00");
  // The last one is Fornecedor 1, an odd row and so paid. The sheet has no payment date, so its
  // due date of 20 January is used.
  EXPECT_EQ(daPlanilha[19].value("situacao", ""), "QUITADO");
  EXPECT_EQ(daPlanilha[19].value("dataHoraQuitacao", ""), "2030-01-20T00:00:00-03:00");
  // The 10 paid are the odd rows. Names follow the sorted result, five written out and the other
  // 15 counted.
  EXPECT_EQ(
      Corpo(lidaPlanilha)["avisos"],
      json::array(
          {"10 contas pagas sem a data do pagamento: entram com o vencimento como data do "
           "pagamento.",
           "10 contas pagas sem a forma de pagamento: entram com o pagamento em dinheiro.",
           "Entraram como pendentes as contas com a situação Aberto.",
           "20 pessoas não estão cadastradas e a importação cadastra: FORNECEDOR 20, FORNECEDOR "
           "19, FORNECEDOR 18, FORNECEDOR 17, FORNECEDOR 16, mais 15."}));
  Reply lista = h.Como("orgA", "POST", absl::StrCat(kPagar, "/list"), json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_EQ(Corpo(lista)["contasList"].size(), 1u) << "nothing read is stored";

  // Each route wants its own key (another user: the answers are cached per
  // user).
  const size_t chamadas = vendedor.pedidos().size();
  // Sends its own headers through Chama to act as user u2. Each call below carries the key of the
  // other route, so a key accepted for both would show.
  const auto Sem = [&](const std::string& rota, const json& corpo, const std::string& chave) {
    return h.Chama("POST", absl::StrCat(kPagar, rota), corpo,
                   {"X-Test-User: u2 Bia Souza", "X-Test-Org: orgA", "X-Test-Perms: " + chave});
  };
  Reply semPlano =
      Sem("/ai/plano-conta", json::object(), "financeiro.contas_pagar.ai.le_documento");
  EXPECT_EQ(semPlano.status, 403) << semPlano.body;
  Reply semLeitura =
      Sem("/ai/le-documento", json{{"texto", "x"}}, "financeiro.contas_pagar.ai.plano_conta");
  EXPECT_EQ(semLeitura.status, 403) << semLeitura.body;
  // Both refusals must come before any AI call, so the count stays as it was.
  EXPECT_EQ(vendedor.pedidos().size(), chamadas);
}

}  // namespace
}  // namespace dv::testing::contas_ia
