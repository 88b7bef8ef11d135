// Stock over HTTP on the cloud test host with --postgres: postings and their
// refusals, the adjustment, the correction, the listing, batches and serial
// numbers untouched by a refused list, two organisations apart, and two
// counters selling the last unit at once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

std::string Criado(const Host& h, const std::string& org, const std::string& rota,
                   const std::string& campo, const json& registro) {
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  const json c = Corpo(r);
  return c.contains(campo) ? c[campo].value("id", "") : "";
}

json Mov(const std::string& produto, const std::string& tipo, double q) {
  return json{{"produtoId", produto}, {"tipo", tipo}, {"quantidade", q}};
}

Reply Posta(const Host& h, const std::string& org, const json& movs) {
  return h.Como(org, "POST", "/api/produtos/add-movimento-estoque", json{{"inputMovimento", movs}});
}

double Saldo(const Host& h, const std::string& org, const std::string& id,
             const std::string& estoque = "PADRAO") {
  Reply r = h.Como(org, "GET", "/api/produtos/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  const json p = Corpo(r)["produto"];
  if (!p.contains("estoques") || !p["estoques"].contains(estoque)) return 0;
  return p["estoques"][estoque].value("quantidade", 0.0);
}

TEST_F(CloudhostNuvemTest, StockPostingAdjustmentCorrectionAndListingOverHttp) {
  host_ = Inicia("estoque.log");
  const Host& h = *host_;
  const std::string p =
      Criado(h, "orgA", "/api/produtos", "produto",
             {{"nome", "Parafuso"},
              {"un", "UN"},
              {"negativeStokRules", "NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT"}});
  ASSERT_FALSE(p.empty());

  // The kind first, before anything is read.
  Reply tipo = Posta(h, "orgA", json::array({Mov(p, "e", 1), Mov(p, "x", 1)}));
  EXPECT_EQ(tipo.status, 400);
  EXPECT_EQ(Corpo(tipo)["message"].get<std::string>().rfind("movimento 2: ", 0), 0u) << tipo.body;

  Reply entrada = Posta(h, "orgA", json::array({Mov(p, "e", 10), Mov(p, "s", 3)}));
  ASSERT_EQ(entrada.status, 200) << entrada.body;
  const json movs = Corpo(entrada)["movimentoList"];
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[1]["quantidade"], -3);
  EXPECT_EQ(movs[1]["qAnterior"], 10);
  EXPECT_EQ(movs[1]["qAtual"], 7);
  EXPECT_EQ(movs[1]["estoqueNome"], "PADRAO");
  EXPECT_EQ(movs[1]["obs"], "Movimento manual de estoque");
  EXPECT_EQ(Saldo(h, "orgA", p), 7);

  Reply negativo = Posta(h, "orgA", json::array({Mov(p, "s", 8)}));
  EXPECT_EQ(negativo.status, 400);
  EXPECT_EQ(Corpo(negativo)["message"],
            "Produto PARAFUSO não permite estoque negativo. Quantidade disponível é 7.000000.")
      << negativo.body;

  // The company's rule where the product has none (orgB's configuration).
  ASSERT_EQ(h.Como("orgB", "POST", "/api/config",
                   json{{"config",
                         {{"nome", "EMPRESA B"}, {"vendas", {{"bloquearEstoqueNegativo", true}}}}}})
                .status,
            200);
  const std::string b = Criado(h, "orgB", "/api/produtos", "produto", {{"nome", "Arruela"}});
  Reply da_empresa = Posta(h, "orgB", json::array({Mov(b, "s", 1)}));
  EXPECT_EQ(Corpo(da_empresa)["message"],
            "Produto ARRUELA não permite estoque negativo. Quantidade disponível é 0.000000.")
      << da_empresa.body;

  // Organisation B neither reads, lists nor moves A's product.
  EXPECT_EQ(h.Como("orgB", "GET", "/api/produtos/" + p).status, 404);
  const json lista_b = Corpo(h.Como("orgB", "POST", "/api/produtos/list", json::object()));
  for (const auto& r : lista_b["produtoList"]) EXPECT_NE(r["id"], p);
  Reply alheio = Posta(h, "orgB", json::array({Mov(p, "s", 1)}));
  EXPECT_EQ(alheio.status, 400);
  EXPECT_EQ(Corpo(alheio)["message"], "Nenhum produto encontrado");
  EXPECT_EQ(Saldo(h, "orgA", p), 7);

  // The adjustment to a count.
  Reply ajuste =
      h.Como("orgA", "POST", "/api/produtos/ajustar-estoque",
             json{{"estoqueId", "PADRAO"},
                  {"ajusteEstoque", json::array({{{"produtoId", p}, {"quantidade", 4}}})}});
  ASSERT_EQ(ajuste.status, 200) << ajuste.body;
  EXPECT_EQ(Corpo(ajuste)["status"], "Estoque ajustado com sucesso");
  EXPECT_EQ(Saldo(h, "orgA", p), 4);

  // The listing: newest first, the adjustment on top.
  Reply lista =
      h.Como("orgA", "POST", "/api/produtos/get-movimento-estoque", json{{"produtoId", p}});
  ASSERT_EQ(lista.status, 200) << lista.body;
  const json registros = Corpo(lista)["movimentoList"];
  ASSERT_EQ(registros.size(), 3u);
  EXPECT_EQ(registros[0]["origem"], "Aju. Estoque");

  // A correction naming a record that does not exist writes nothing.
  json corrigido = registros[0];
  corrigido["obs"] = "corrigido";
  json correcao = {{"produtoOrigemId", p},
                   {"produtoOrigemQuantidade", 1},
                   {"produtoDestinoId", p},
                   {"produtoDestinoQuantidade", 2},
                   {"estoqueOrigemId", "PADRAO"},
                   {"estoqueDestinoId", "LOJA"},
                   {"movimentoList", json::array({corrigido, {{"id", "nao-existe"}}})}};
  Reply falta = h.Como("orgA", "POST", "/api/produtos/correcao-movimentacao", correcao);
  EXPECT_EQ(falta.status, 404);
  EXPECT_EQ(Corpo(falta)["message"], "Movimentação corrigida não encontrada");
  EXPECT_EQ(Saldo(h, "orgA", p), 4);
  correcao["movimentoList"] = json::array({corrigido});
  ASSERT_EQ(h.Como("orgA", "POST", "/api/produtos/correcao-movimentacao", correcao).status, 200);
  EXPECT_EQ(Saldo(h, "orgA", p), 1);
  EXPECT_EQ(Saldo(h, "orgA", p, "LOJA"), 2);

  // The scale file answers, and so does the export (a missing format refused).
  Reply balanca =
      h.Como("orgA", "POST", "/api/produtos/gerar-arquivo-balanca", json{{"formato", "OUTRO"}});
  EXPECT_EQ(Corpo(balanca)["message"],
            "O formato passado como parâmetro não é suportado pelo sistema.")
      << balanca.body;
  Reply exportacao = h.Como("orgA", "POST", "/api/produtos/export", json::object());
  EXPECT_EQ(exportacao.status, 400) << exportacao.body;
  EXPECT_EQ(Corpo(exportacao)["message"],
            "formato de exportação não suportado: EXPORT_FORMAT_UNSPECIFIED");
}

// A sale of the sales documents moves stock through the product record.
TEST_F(CloudhostNuvemTest, ASaleMovesStockThroughTheProductRecord) {
  host_ = Inicia("estoque_venda.log");
  const Host& h = *host_;
  const std::string p = Criado(h, "orgA", "/api/produtos", "produto", {{"nome", "Caderno"}});
  ASSERT_EQ(Posta(h, "orgA", json::array({Mov(p, "e", 5)})).status, 200);
  Reply venda = h.Como("orgA", "POST", "/api/pedidos",
                       json{{"pedido",
                             {{"tipo", "ped"},
                              // An online store's order leaves stock as it is created.
                              {"origin", {{"originType", "ORIGIN_ONLINE_STORE"}}},
                              {"produtos", json::array({{{"produtoId", p},
                                                         {"nome", "Caderno"},
                                                         {"un", "UN"},
                                                         {"quantidade", 2},
                                                         {"valorUnitario", 10}}})}}}});
  ASSERT_EQ(venda.status, 200) << venda.body;
  EXPECT_EQ(Saldo(h, "orgA", p), 3);
}

// A refused list leaves balances, records, batches and serial numbers as
// they were.
TEST_F(CloudhostNuvemTest, ARefusedListChangesNoBatchNorSerialNumber) {
  host_ = Inicia("estoque_lote.log");
  const Host& h = *host_;
  const std::string p = Criado(h, "orgA", "/api/produtos", "produto",
                               {{"nome", "Vacina"}, {"hasBatchControl", true}});
  const std::string s = Criado(h, "orgA", "/api/produtos", "produto",
                               {{"nome", "Celular"}, {"hasSerialControl", true}});
  ASSERT_EQ(Posta(h, "orgA", json::array({Mov(p, "e", 10), Mov(s, "e", 0)})).status, 200);
  const std::string lote = Criado(h, "orgA", "/api/batch-control", "batch",
                                  {{"batchNumber", "L1"},
                                   {"productId", p},
                                   {"stockId", "PADRAO"},
                                   {"quantity", 5},
                                   {"status", "BATCH_STATUS_ACTIVE"}});
  const std::string serie = Criado(h, "orgA", "/api/serial-control", "serial",
                                   {{"serialNumber", "IMEI1"},
                                    {"productId", s},
                                    {"stockId", "PADRAO"},
                                    {"status", "SERIAL_STATUS_AVAILABLE"}});
  json com_lote = Mov(p, "s", 2);
  com_lote["batch"] = {{"id", lote}};
  json com_serie = Mov(s, "s", 1);
  com_serie["serial"] = {{"ids", json::array({serie})}};
  json novo = Mov(s, "e", 1);
  novo["serial"] = {{"serialNumbers", json::array({"IMEI2"})}};

  Reply recusada =
      Posta(h, "orgA", json::array({com_lote, com_serie, novo, Mov("nao-existe", "s", 1)}));
  EXPECT_EQ(recusada.status, 400);
  EXPECT_EQ(Corpo(recusada)["message"], "Produto com ID 'nao-existe' não encontrado.");
  EXPECT_EQ(Corpo(h.Como("orgA", "GET", "/api/batch-control/" + lote))["batch"]["quantity"], "5");
  EXPECT_EQ(Corpo(h.Como("orgA", "GET", "/api/serial-control/" + serie))["serial"]["status"],
            "SERIAL_STATUS_AVAILABLE");
  const json seriais = Corpo(
      h.Como("orgA", "POST", "/api/serial-control/list", json{{"productIds", json::array({s})}}));
  EXPECT_EQ(seriais["serialList"].size(), 1u);
  EXPECT_EQ(Saldo(h, "orgA", p), 10);
  const json registros = Corpo(h.Como("orgA", "POST", "/api/produtos/get-movimento-estoque",
                                      json{{"produtoIds", json::array({p, s})}}));
  EXPECT_EQ(registros["movimentoList"].size(), 2u);

  ASSERT_EQ(Posta(h, "orgA", json::array({com_lote, com_serie, novo})).status, 200);
  EXPECT_EQ(Corpo(h.Como("orgA", "GET", "/api/batch-control/" + lote))["batch"]["quantity"], "3");
  EXPECT_EQ(Corpo(h.Como("orgA", "GET", "/api/serial-control/" + serie))["serial"]["status"],
            "SERIAL_STATUS_SOLD");
}

// Two counters sell the last unit at once, in each of two organisations at
// the same time: in each, one sale and one refusal, balance 0.
TEST_F(CloudhostNuvemTest, TwoConcurrentExitsOfTheLastUnit) {
  host_ = Inicia("estoque_concorrente.log");
  const Host& h = *host_;
  const json produto = {{"nome", "Ultima unidade"},
                        {"negativeStokRules", "NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT"}};
  const std::vector<std::string> orgs = {"orgA", "orgB"};
  std::map<std::string, std::string> ids;
  for (const auto& org : orgs) {
    ids[org] = Criado(h, org, "/api/produtos", "produto", produto);
    ASSERT_FALSE(ids[org].empty());
    ASSERT_EQ(Posta(h, org, json::array({Mov(ids[org], "e", 1)})).status, 200);
  }
  std::map<std::string, std::atomic<int>> vendas, recusas;
  for (const auto& org : orgs) {
    vendas[org] = 0;
    recusas[org] = 0;
  }
  std::vector<std::thread> caixas;
  for (const auto& org : orgs) {
    for (int i = 0; i < 2; ++i) {
      caixas.emplace_back([&, org] {
        Reply r = Posta(h, org, json::array({Mov(ids.at(org), "s", 1)}));
        if (r.status == 200) ++vendas.at(org);
        if (r.status == 400 && r.body.find("não permite estoque negativo") != std::string::npos) {
          ++recusas.at(org);
        }
      });
    }
  }
  for (auto& t : caixas) t.join();
  for (const auto& org : orgs) {
    EXPECT_EQ(vendas.at(org).load(), 1) << org;
    EXPECT_EQ(recusas.at(org).load(), 1) << org;
    EXPECT_EQ(Saldo(h, org, ids.at(org)), 0) << org;
  }
}

}  // namespace
}  // namespace dv::testing
