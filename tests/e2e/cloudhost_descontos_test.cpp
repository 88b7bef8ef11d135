// The discount service on the test host of the cloud-only services: the
// real API server and gateway over a SQLite file, the rules' write hooks and
// messages, the ceiling authorisation and the promotion choice over HTTP;
// beside it the price tables and the follow-up stages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pdv/testing/rotas.h"
#include "tests/support/comum.h"
#include "tests/support/process.h"
#include "tools/cloudhost/testing/cloudhost_bin.h"

namespace dv::testing {
namespace {

using json = nlohmann::json;
using pdv::testing::Reply;

inline constexpr char kCodigosDosDescontos[] =
    "vendas.desconto.cria,vendas.desconto.altera,vendas.desconto.exclui,vendas.desconto.consulta";

class CloudhostDescontosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string config = dir_.Write(
        "config.json", json{{"id", "cfg1"}, {"vendas", {{"descontoMaximo", 20}}}}.dump());
    Process::Options o;
    o.program = cloudhost::testing::CloudhostBinary();
    o.args = {"--port", "0", "--data", dir_.path() + "/dados", "--org", "org1", "--config", config};
    o.output_file = dir_.path() + "/saida.log";
    host_ = std::make_unique<Process>(o);
    ASSERT_TRUE(Eventually(
        [&] {
          const std::string saida = host_->Output();
          const auto fim = saida.find('\n');
          return fim != std::string::npos && (porta_ = std::atoi(saida.substr(0, fim).c_str())) > 0;
        },
        std::chrono::seconds(30)))
        << host_->Output();
    ASSERT_TRUE(Eventually(
        [&] {
          return Chama("GET", "/api/config", nullptr, "u1 Ana Lima",
                       "config.configuracao.visualiza")
                     .status == 200;
        },
        std::chrono::seconds(30)))
        << host_->Output();
  }
  void TearDown() override {
    if (host_) {
      host_->Signal(SIGTERM);
      (void)host_->Wait(std::chrono::seconds(20));
    }
  }
  // A user of the company holding the discounts' own codes unless told
  // otherwise. The rule engine's methods (the best discount of a sale, the
  // coupons) are named by no code of the discounts' catalogue: only the
  // company's administrator calls them from outside.
  Reply Chama(const std::string& metodo, const std::string& alvo, const json& corpo = nullptr,
              const std::string& usuario = "u1 Ana Lima",
              const std::string& permissoes = kCodigosDosDescontos) {
    std::vector<std::string> h = {"X-Test-User: " + usuario};
    if (!permissoes.empty()) h.push_back("X-Test-Perms: " + permissoes);
    return pdv::testing::Http(porta_, metodo, alvo, corpo.is_null() ? "" : corpo.dump(), h);
  }
  static json Corpo(const Reply& r) { return json::parse(r.body, nullptr, false); }
  static std::string Mensagem(const Reply& r) {
    json j = Corpo(r);
    return j.is_object() && j["message"].is_string() ? j["message"].get<std::string>() : "";
  }

  TempDir dir_;
  std::unique_ptr<Process> host_;
  int porta_ = 0;
};

TEST_F(CloudhostDescontosTest, RulesOverHttp) {
  // A new rule, normalised.
  Reply criada =
      Chama("POST", "/api/descontos",
            {{"desconto", {{"nome", "Promoção de  Verão"}, {"descontoPercentual", 10}}}});
  ASSERT_EQ(criada.status, 200) << criada.body << host_->Output();
  json verao = Corpo(criada)["desconto"];
  EXPECT_EQ(verao["nome"], "PROMOCAO DE VERAO");
  EXPECT_EQ(verao["tipo"], "TIPO_PROMOCOES");
  EXPECT_EQ(verao["situacao"], "SITUACAO_ATIVO");
  for (const char* dia :
       {"diaSemanaSegunda", "diaSemanaTerca", "diaSemanaQuarta", "diaSemanaQuinta",
        "diaSemanaSexta", "diaSemanaSabado", "diaSemanaDomingo"})
    EXPECT_EQ(verao[dia], true) << dia;
  EXPECT_EQ(verao["fields"]["version"], 1);
  EXPECT_EQ(verao["situacaoCaption"], "ATIVO");

  // The validation texts, each a 400 with code 3.
  struct Caso {
    json desconto;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {{{"nome", "AB"}, {"descontoPercentual", 10}}, "Nome"},
      {{{"nome", "AMBOS"}, {"descontoPercentual", 10}, {"descontoValor", 5}},
       "Informe o desconto em percentual OU em valor fixo, não os dois"},
      {{{"nome", "FIXO"}, {"descontoValor", 50}, {"valorVendaMaiorQue", 50}},
       "Desconto em valor fixo exige 'Valor venda maior que' (aba Condições) acima de R$"},
      {{{"nome", "VAZIA"}},
       "Se não especificar itens, informe o desconto em percentual ou em valor fixo"},
      {{{"nome", "TETO"},
        {"descontoValor", 5},
        {"valorVendaMaiorQue", 100},
        {"descontoMaximoValor", 2}},
       "O teto de desconto por venda só se aplica a desconto em percentual"},
      {{{"nome", "DATAS"},
        {"descontoPercentual", 10},
        {"validadeAPartir", "2026-02-01T00:00:00Z"},
        {"validadeAte", "2026-01-01T00:00:00Z"}},
       "Validade 'A partir' não pode ser maior que 'validade até'."},
      {{{"nome", "CUPOM"},
        {"tipo", "TIPO_PROMOCOES"},
        {"descontoPercentual", 10},
        {"coupon", {{"code", "X10"}}}},
       "Código de cupom só pode ser informado em cadastro do tipo 'Desconto'"},
      {{{"nome", "ITENS"},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
           {"itemId", "p1"},
           {"itemNome", "CANETA"},
           {"descontoPercentual", 5}},
          {{"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
           {"itemId", "p1"},
           {"itemNome", "CANETA"},
           {"descontoPercentual", 6}}}}},
       "O item 'CANETA' está já cadastrado na lista(duplicado)"},
      {{{"nome", "CATEGORIA"},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_CATEGORIA_PRODUTO"},
           {"categoriaId", "c1"},
           {"categoriaNome", "ESCRITA"},
           {"discountValue", 2}}}}},
       "Desconto em valor (R$) só pode ser informado em produto ou serviço; na categoria "
       "'ESCRITA', use o percentual"},
      {{{"nome", "GRUPO"},
        {"descontoPercentual", 10},
        {"grupoId", "curto"},
        {"grupoNome", "VIP"},
        {"tipoGrupo", "TIPO_GRUPO_CLIENTE"}},
       "GrupoID"},
      {{{"nome", "MINIMO"}, {"descontoPercentual", 10}, {"valorVendaMaiorQue", -1}},
       "Valor venda maior que"},
      {{{"nome", "ACIMA"}, {"descontoPercentual", 100.5}}, "Percentual desconto"},
      {{{"nome", "NEGATIVO"}, {"descontoValor", -1}}, "Valor de desconto"},
      {{{"nome", "TETO NEGATIVO"}, {"descontoPercentual", 10}, {"descontoMaximoValor", -1}},
       "Teto de desconto por venda"},
      {{{"nome", "CANAL"}, {"descontoPercentual", 10}, {"canais", {"CANAL_VENDA_UNSPECIFIED"}}},
       "Canal de venda"},
      {{{"nome", "CODIGO"}, {"descontoPercentual", 10}, {"coupon", {{"code", "a b"}}}},
       "Código do Cupom"},
      {{{"nome", "LIMITE"},
        {"descontoPercentual", 10},
        {"coupon", {{"code", "LIM10"}, {"usageLimit", -1}}}},
       "O limite de uso do cupom não pode ser negativo"},
      {{{"nome", "LIMITE CLIENTE"},
        {"descontoPercentual", 10},
        {"coupon", {{"code", "LIM10"}, {"usageLimitPerCustomer", -1}}}},
       "O limite de uso por cliente não pode ser negativo"},
      {{{"nome", "LIMITES"},
        {"descontoPercentual", 10},
        {"coupon", {{"code", "LIM10"}, {"usageLimit", 2}, {"usageLimitPerCustomer", 3}}}},
       "O limite por cliente não pode ser maior que o limite total de uso do cupom"},
      {{{"nome", "SEM TIPO"}, {"descontoPercentual", 10}, {"itens", {{{"itemId", "p1"}}}}},
       "Tipo de Ítem"},
      {{{"nome", "SEM CATEGORIA"},
        {"descontoPercentual", 10},
        {"itens", {{{"tipoItem", "TIPO_ITEM_POR_CATEGORIA_SERVICO"}}}}},
       "Se o tipo de item for Por categoria(produto ou servico), é preciso especificar a "
       "categoria"},
      {{{"nome", "SEM ITEM"},
        {"descontoPercentual", 10},
        {"itens", {{{"tipoItem", "TIPO_ITEM_POR_SERVICO"}}}}},
       "Se o tipo de item for Por produto ou serviço, é preciso especificar o ítem"},
      {{{"nome", "ZERADO"},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"}, {"itemId", "p1"}, {"itemNome", "CANETA"}}}}},
       "Desconto zerado no ítem 'CANETA' só é permitido caso seja especificado o desconto geral, "
       "digite um desconto geral ou o desconto do ítem"},
      {{{"nome", "ITEM NEGATIVO"},
        {"descontoPercentual", 10},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"}, {"itemId", "p1"}, {"discountValue", -1}}}}},
       "Desconto em valor do item"},
      {{{"nome", "ITEM AMBOS"},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
           {"itemId", "p1"},
           {"itemNome", "CANETA"},
           {"discountValue", 1},
           {"descontoPercentual", 5}}}}},
       "Informe o desconto do ítem 'CANETA' em percentual OU em valor, não os dois"},
      {{{"nome", "ITEM E GERAL"},
        {"descontoValor", 5},
        {"valorVendaMaiorQue", 100},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
           {"itemId", "p1"},
           {"itemNome", "CANETA"},
           {"discountValue", 1}}}}},
       "O ítem 'CANETA' tem desconto em valor (R$) próprio, que não combina com o desconto geral "
       "em valor fixo"},
      {{{"nome", "QUANTIDADE"},
        {"descontoPercentual", 10},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"}, {"itemId", "p1"}, {"quantidadeMaiorQue", -1}}}}},
       "Quantidade a partir"},
      {{{"nome", "NOME CURTO"},
        {"descontoPercentual", 10},
        {"itens", {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"}, {"itemId", "p1"}, {"itemNome", "AB"}}}}},
       "Produto"},
      {{{"nome", "CATEGORIA CURTA"},
        {"descontoPercentual", 10},
        {"itens",
         {{{"tipoItem", "TIPO_ITEM_POR_CATEGORIA_PRODUTO"},
           {"categoriaId", "c1"},
           {"categoriaNome", "AB"}}}}},
       "Categoria"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Reply r = Chama("POST", "/api/descontos", {{"desconto", c.desconto}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
    EXPECT_NE(Mensagem(r).find(c.texto), std::string::npos) << r.body;
  }

  // The ceiling of 20 %: a cumulative coupon of 10 % makes a 15 % promotion
  // worth 23,5 % at worst.
  Reply cupom = Chama("POST", "/api/descontos",
                      {{"desconto",
                        {{"nome", "MAIS DEZ"},
                         {"descontoPercentual", 10},
                         {"cumulativo", true},
                         {"coupon", {{"code", "mais 10"}}}}}});
  ASSERT_EQ(cupom.status, 200) << cupom.body;
  EXPECT_EQ(Corpo(cupom)["desconto"]["coupon"]["code"], "MAIS10");
  EXPECT_EQ(Corpo(cupom)["desconto"]["tipo"], "TIPO_DESCONTO");
  Reply repetido =
      Chama("POST", "/api/descontos",
            {{"desconto",
              {{"nome", "OUTRO"}, {"descontoPercentual", 5}, {"coupon", {{"code", "MAIS10"}}}}}});
  EXPECT_EQ(repetido.status, 400) << repetido.body;
  EXPECT_NE(Mensagem(repetido).find("Já existe um cupom com o código 'MAIS10'"), std::string::npos)
      << repetido.body;
  const json quinze = {{"desconto", {{"nome", "QUINZE"}, {"descontoPercentual", 15}}}};
  Reply recusada = Chama("POST", "/api/descontos", quinze);
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_EQ(Corpo(recusada)["code"], 3);
  EXPECT_NE(Mensagem(recusada).find(
                "O desconto efetivo de 23,5% (pior combinação possível) ultrapassa o limite de "
                "20% configurado. É preciso autorização de um usuário com permissão para liberar "
                "desconto"),
            std::string::npos)
      << recusada.body;
  Reply autorizada = Chama("POST", "/api/descontos", quinze, "u2 Bia Souza",
                           "vendas.desconto.cria, vendas.pedido.desconto_libera");
  ASSERT_EQ(autorizada.status, 200) << autorizada.body;
  json q = Corpo(autorizada)["desconto"];
  EXPECT_EQ(q["autorizadoAcimaDoTeto"], true);
  EXPECT_EQ(q["autorizadoPorUserId"], "u2");
  EXPECT_EQ(q["autorizadoPorUserName"], "Bia Souza");
  EXPECT_EQ(q["percentualEfetivoAutorizado"], 23.5);

  // The trash, never a hard delete from outside.
  Reply dura = Chama("DELETE", "/api/descontos/" + q["id"].get<std::string>() + "?hard=true");
  EXPECT_EQ(dura.status, 400) << dura.body;
  EXPECT_EQ(Corpo(dura)["code"], 9);
  EXPECT_EQ(Corpo(dura)["message"],
            "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");

  // The choice: the greater value among equal priorities, then the priority.
  const json venda = {{"criterio",
                       {{"valorVenda", 100},
                        {"canal", "CANAL_VENDA_LOJA_FISICA"},
                        {"itens",
                         {{{"id", "p1"},
                           {"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
                           {"quantidade", 1},
                           {"valor", 100}}}}}}};
  Reply escolha = Chama("POST", "/api/descontos/get-desconto", venda, "u1 Ana Lima", "admin");
  ASSERT_EQ(escolha.status, 200) << escolha.body;
  EXPECT_EQ(Corpo(escolha)["descontoElegivel"]["id"], q["id"]) << escolha.body;
  Reply prioridade = Chama(
      "POST", "/api/descontos",
      {{"desconto", {{"nome", "PRIORITARIA"}, {"descontoPercentual", 5}, {"prioridade", 1}}}});
  ASSERT_EQ(prioridade.status, 200) << prioridade.body;
  escolha = Chama("POST", "/api/descontos/get-desconto", venda, "u1 Ana Lima", "admin");
  ASSERT_EQ(escolha.status, 200) << escolha.body;
  EXPECT_EQ(Corpo(escolha)["descontoElegivel"]["id"], Corpo(prioridade)["desconto"]["id"]);
  EXPECT_EQ(Corpo(escolha)["descontoElegivel"]["percentualDesconto"], 5);
}

TEST_F(CloudhostDescontosTest, CouponsOverHttp) {
  Reply criado =
      Chama("POST", "/api/descontos",
            {{"desconto",
              {{"nome", "CUPOM VIP"},
               {"descontoPercentual", 10},
               {"valorVendaMaiorQue", 100},
               {"coupon", {{"code", "vip 10"}, {"usageLimit", 2}, {"releaseOnCancel", true}}}}}});
  ASSERT_EQ(criado.status, 200) << criado.body << host_->Output();
  json regra = Corpo(criado)["desconto"];
  EXPECT_EQ(regra["coupon"]["code"], "VIP10");
  auto valida = [&](const std::string& code, double valor) {
    return Chama("POST", "/api/descontos/validate-coupon",
                 {{"code", code},
                  {"criterio",
                   {{"valorVenda", valor},
                    {"canal", "CANAL_VENDA_LOJA_FISICA"},
                    {"itens",
                     {{{"id", "p1"},
                       {"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
                       {"quantidade", 1},
                       {"valor", valor}}}}}}},
                 "u1 Ana Lima", "admin");
  };
  Reply aceito = valida("víp 10", 100);
  ASSERT_EQ(aceito.status, 200) << aceito.body;
  EXPECT_EQ(Corpo(aceito)["valid"], true) << aceito.body;
  EXPECT_EQ(Corpo(aceito)["cupomId"], regra["id"]);
  Reply pouco = valida("VIP10", 99.99);
  ASSERT_EQ(pouco.status, 200) << pouco.body;
  EXPECT_EQ(Corpo(pouco)["valid"], false) << pouco.body;
  EXPECT_EQ(Corpo(pouco)["message"], "Este cupom vale para compras a partir de R$ 100,00");
  EXPECT_EQ(Mensagem(valida("NADA", 100)), "Cupom inválido");

  // The same order twice: one use.
  const json uso = {{"code", "VIP10"}, {"orderId", "o1"}, {"orderValue", 100}};
  for (int vez = 0; vez < 2; ++vez) {
    Reply usado = Chama("POST", "/api/descontos/use-coupon", uso, "u1 Ana Lima", "admin");
    ASSERT_EQ(usado.status, 200) << usado.body;
    EXPECT_EQ(Corpo(usado)["desconto"]["coupon"]["usageCount"], 1) << usado.body;
    EXPECT_EQ(Corpo(usado)["desconto"]["coupon"]["usageHistory"].size(), 1u);
    EXPECT_EQ(Corpo(usado)["usage"]["orderId"], "o1");
  }
  // An edit from a form loaded before the use keeps the usage.
  regra["nome"] = "CUPOM VIP NOVO";
  Reply editado = Chama("PUT", "/api/descontos", {{"id", regra["id"]}, {"desconto", regra}});
  ASSERT_EQ(editado.status, 200) << editado.body;
  EXPECT_EQ(Corpo(editado)["desconto"]["coupon"]["usageCount"], 1) << editado.body;
  EXPECT_EQ(Corpo(editado)["desconto"]["coupon"]["usageHistory"].size(), 1u);

  Reply solto = Chama("POST", "/api/descontos/release-coupon",
                      {{"code", "VIP10"}, {"orderId", "o1"}}, "u1 Ana Lima", "admin");
  ASSERT_EQ(solto.status, 200) << solto.body;
  EXPECT_EQ(Corpo(solto)["released"], true);
  EXPECT_EQ(Corpo(solto)["desconto"]["coupon"].value("usageCount", 0), 0);

  for (const char* pedido : {"o2", "o3"}) {
    Reply usado = Chama("POST", "/api/descontos/use-coupon",
                        {{"code", "VIP10"}, {"orderId", pedido}}, "u1 Ana Lima", "admin");
    ASSERT_EQ(usado.status, 200) << usado.body;
  }
  EXPECT_EQ(Mensagem(valida("VIP10", 100)), "Este cupom atingiu o limite de usos");
  Reply esgotado = Chama("POST", "/api/descontos/use-coupon",
                         {{"code", "VIP10"}, {"orderId", "o4"}}, "u1 Ana Lima", "admin");
  EXPECT_EQ(esgotado.status, 400) << esgotado.body;
  EXPECT_EQ(Mensagem(esgotado), "Cupom já foi utilizado o máximo de vezes permitido");
}

// The price tables mounted beside the discounts: stored through their CRUD
// routes, resolved and chosen over HTTP.
TEST_F(CloudhostDescontosTest, PriceTablesOverHttp) {
  auto guarda = [&](json tabela) {
    if (!tabela.contains("situacao")) tabela["situacao"] = "SITUACAO_ATIVO";
    if (!tabela.contains("nome")) tabela["nome"] = "TABELA " + tabela["id"].get<std::string>();
    Reply r = Chama("POST", "/api/tabelaprecos", {{"tabelaPreco", tabela}});
    EXPECT_EQ(r.status, 200) << r.body << host_->Output();
  };
  const json produto = {{"produtoId", "p1"}, {"precoAvista", 10}, {"precoCusto", 8}};
  auto resolve = [&](const std::string& id, const std::string& canal = "CANAL_UNSPECIFIED") {
    return Chama("POST", "/api/tabelaprecos/resolve",
                 {{"tabelaId", id}, {"canal", canal}, {"produtos", {produto}}});
  };

  // 10,00 plus 10 % in each rounding mode.
  const std::vector<std::pair<std::string, double>> modos = {{"ARREDONDAMENTO_NENHUM", 11},
                                                             {"ARREDONDAMENTO_CENTAVO_90", 11.9},
                                                             {"ARREDONDAMENTO_CENTAVO_99", 11.99},
                                                             {"ARREDONDAMENTO_ACIMA_010", 11},
                                                             {"ARREDONDAMENTO_INTEIRO", 11}};
  for (const auto& [modo, preco] : modos) {
    SCOPED_TRACE(modo);
    guarda({{"id", modo}, {"ajustePercentual", 10}, {"arredondamento", modo}});
    Reply r = resolve(modo);
    ASSERT_EQ(r.status, 200) << r.body;
    const json p = Corpo(r)["precos"][0];
    EXPECT_EQ(p["produtoId"], "p1");
    EXPECT_EQ(p["preco"], preco);
    EXPECT_EQ(p["precoBase"], 10);
  }

  // Six tables in a chain resolve; a seventh on top, and a cycle, do not.
  for (int i = 0; i < 5; ++i)
    guarda({{"id", "S" + std::to_string(i)},
            {"base", "BASE_TABELA"},
            {"tabelaBaseId", "S" + std::to_string(i + 1)}});
  guarda({{"id", "S5"}, {"ajustePercentual", 10}});
  Reply seis = resolve("S0");
  ASSERT_EQ(seis.status, 200) << seis.body;
  EXPECT_EQ(Corpo(seis)["precos"][0]["preco"], 11);
  EXPECT_EQ(Corpo(seis)["precos"][0]["margem"], 37.5);
  guarda({{"id", "S6"}, {"base", "BASE_TABELA"}, {"tabelaBaseId", "S0"}});
  guarda({{"id", "A"}, {"base", "BASE_TABELA"}, {"tabelaBaseId", "B"}});
  guarda({{"id", "B"}, {"base", "BASE_TABELA"}, {"tabelaBaseId", "A"}});
  guarda({{"id", "INATIVA"}, {"situacao", "SITUACAO_INATIVO"}});
  guarda({{"id", "FILHA"}, {"base", "BASE_TABELA"}, {"tabelaBaseId", "INATIVA"}});
  guarda({{"id", "ORC"}, {"canais", {"CANAL_ORCAMENTO"}}});
  struct Recusa {
    std::string tabela, canal;
    int status;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"S6", "CANAL_UNSPECIFIED", 400,
       "A tabela de preço TABELA S4 parte de outras tabelas em mais de 5 níveis"},
      {"A", "CANAL_UNSPECIFIED", 400,
       "A tabela de preço TABELA B parte de outras tabelas em mais de 5 níveis"},
      {"FILHA", "CANAL_UNSPECIFIED", 400, "A tabela de preço TABELA INATIVA está inativa"},
      {"ORC", "CANAL_PEDIDO", 400, "A tabela de preço TABELA ORC não vale neste tipo de documento"},
      {"sumiu", "CANAL_UNSPECIFIED", 404, "Tabela de preço não encontrada"},
      {"", "CANAL_UNSPECIFIED", 400, "Informe a tabela de preço"},
  };
  for (const auto& c : recusas) {
    SCOPED_TRACE(c.tabela);
    Reply r = resolve(c.tabela, c.canal);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Mensagem(r), c.mensagem) << r.body;
  }
  EXPECT_EQ(resolve("ORC", "CANAL_ORCAMENTO").status, 200);

  // The customer's own table: priority first, then the newest.
  guarda({{"id", "ANTIGA"},
          {"prioridade", 2},
          {"clientes", {{{"clienteId", "c1"}}}},
          {"createdAt", "2026-01-01T10:00:00Z"}});
  guarda({{"id", "NOVA"},
          {"prioridade", 2},
          {"clientes", {{{"clienteId", "c1"}}}},
          {"createdAt", "2026-01-02T10:00:00Z"}});
  guarda({{"id", "BAIXA"},
          {"prioridade", 1},
          {"clientes", {{{"clienteId", "c1"}}}},
          {"createdAt", "2026-01-03T10:00:00Z"}});
  guarda({{"id", "MANUAL"},
          {"prioridade", 9},
          {"aplicacao", "APLICACAO_MANUAL"},
          {"clientes", {{{"clienteId", "c1"}}}},
          {"createdAt", "2026-01-04T10:00:00Z"}});
  Reply doCliente = Chama("POST", "/api/tabelaprecos/do-cliente", {{"clienteId", "c1"}});
  ASSERT_EQ(doCliente.status, 200) << doCliente.body;
  EXPECT_EQ(Corpo(doCliente)["tabelaId"], "NOVA") << doCliente.body;
  EXPECT_EQ(Corpo(doCliente)["tabelaNome"], "TABELA NOVA");
  Reply ninguem = Chama("POST", "/api/tabelaprecos/do-cliente", json::object());
  ASSERT_EQ(ninguem.status, 200) << ninguem.body;
  EXPECT_EQ(Corpo(ninguem).value("tabelaId", ""), "");

  // The CRUD routes answer too.
  EXPECT_EQ(Corpo(Chama("GET", "/api/tabelaprecos/NOVA"))["tabelaPreco"]["prioridade"], 2);
  Reply lista = Chama("POST", "/api/tabelaprecos/list", {{"ids", {"A", "B"}}});
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_EQ(Corpo(lista)["tabelaPrecoList"].size(), 2u);
}

// The follow-up stages mounted beside the discounts: the defaults made once.
TEST_F(CloudhostDescontosTest, DefaultStagesResetOverHttp) {
  Reply primeira = Chama("POST", "/api/acompanhamentos/reset-defaults", json::object());
  ASSERT_EQ(primeira.status, 200) << primeira.body << host_->Output();
  const json lista = Corpo(primeira)["acompanhamentoList"];
  ASSERT_EQ(lista.size(), 15u) << primeira.body;
  EXPECT_EQ(lista[0]["type"], "ORDER");
  EXPECT_EQ(lista[0]["code"], "EM_SEPARACAO");
  EXPECT_EQ(lista[5]["type"], "SERVICE_ORDER");
  EXPECT_EQ(lista[14]["code"], "RECUSADO");
  Reply segunda = Chama("POST", "/api/acompanhamentos/reset-defaults", json::object());
  ASSERT_EQ(segunda.status, 200) << segunda.body;
  const json vazia = Corpo(segunda)["acompanhamentoList"];
  EXPECT_TRUE(vazia.is_null() || vazia.empty()) << segunda.body;
}

}  // namespace
}  // namespace dv::testing
