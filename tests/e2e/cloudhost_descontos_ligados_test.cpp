// The discount rules on the test host over the suite's PostgreSQL, with the
// neighbours the host serves: a group rule reads the customer's group from
// the organisation's people, a category rule the category of the
// organisation's products and services, and the company's ceiling weighs a
// fixed amount against the organisation's own prices. Two organisations
// apart: neither reads the other's people, catalogue or ceiling.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_descontos_ligados {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

constexpr char kGrupoVip[] = "01HGRUPOVIP000000000000000";
constexpr char kOutroGrupo[] = "01HGRUPOOUTRO0000000000000";

// A record created through its route; its id.
std::string Cria(const Host& h, const std::string& org, const std::string& rota,
                 const std::string& campo, const json& registro) {
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  const json j = Corpo(r);
  return j.is_object() && j.contains(campo) ? j[campo].value("id", "") : "";
}

// The promotion a sale of one line of that kind and id gets, for a customer.
std::string Escolhida(const Host& h, const std::string& org, const std::string& cliente,
                      const std::string& tipoItem, const std::string& item) {
  json criterio = {
      {"valorVenda", 100},
      {"primeiraCompra", false},
      {"canal", "CANAL_VENDA_LOJA_FISICA"},
      {"itens", {{{"id", item}, {"tipoItem", tipoItem}, {"quantidade", 1}, {"valor", 100}}}}};
  if (!cliente.empty()) criterio["clienteId"] = cliente;
  Reply r = h.Como(org, "POST", "/api/descontos/get-desconto", json{{"criterio", criterio}});
  EXPECT_EQ(r.status, 200) << r.body;
  const json j = Corpo(r);
  if (!j.is_object() || !j.contains("descontoElegivel")) return "?";
  return j["descontoElegivel"].value("nome", "");
}

TEST_F(CloudhostNuvemTest, GroupAndCategoryRulesReadTheirOrganisationsPeopleAndCatalogue) {
  host_ = Inicia("descontos-vizinhos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  struct DaOrg {
    std::string vip, outro, bebidas, montagem, produto, servico;
  };
  std::map<std::string, DaOrg> orgs;
  for (const std::string org : {"orgA", "orgB"}) {
    DaOrg& o = orgs[org];
    o.vip =
        Cria(h, org, "/api/pessoas", "person",
             {{"name", "ANA VIP"}, {"grupoId", kGrupoVip}, {"tags", {{{"value", "customer"}}}}});
    o.outro = Cria(
        h, org, "/api/pessoas", "person",
        {{"name", "BIA OUTRA"}, {"grupoId", kOutroGrupo}, {"tags", {{{"value", "customer"}}}}});
    o.bebidas = Cria(h, org, "/api/categorias", "categoria", {{"nome", "BEBIDAS"}});
    o.montagem = Cria(h, org, "/api/categorias", "categoria", {{"nome", "MONTAGEM"}});
    o.produto = Cria(h, org, "/api/produtos", "produto",
                     {{"nome", "REFRIGERANTE"}, {"valorUnitario", 10}, {"categoriaId", o.bebidas}});
    o.servico = Cria(
        h, org, "/api/servicos", "servico",
        {{"nome", "INSTALACAO"}, {"un", "UN"}, {"valorUnitario", 50}, {"categoriaId", o.montagem}});
    // A plain promotion, and three that beat it when they apply.
    Cria(h, org, "/api/descontos", "desconto", {{"nome", "GERAL"}, {"descontoPercentual", 5}});
    Cria(h, org, "/api/descontos", "desconto",
         {{"nome", "CLIENTE VIP"},
          {"descontoPercentual", 10},
          {"prioridade", 1},
          {"grupoId", kGrupoVip},
          {"grupoNome", "VIP"},
          {"tipoGrupo", "TIPO_GRUPO_CLIENTE"}});
    Cria(h, org, "/api/descontos", "desconto",
         {{"nome", "BEBIDAS"},
          {"prioridade", 2},
          {"itens",
           {{{"tipoItem", "TIPO_ITEM_POR_CATEGORIA_PRODUTO"},
             {"categoriaId", o.bebidas},
             {"categoriaNome", "BEBIDAS"},
             {"descontoPercentual", 15}}}}});
    Cria(h, org, "/api/descontos", "desconto",
         {{"nome", "MONTAGEM"},
          {"prioridade", 2},
          {"itens",
           {{{"tipoItem", "TIPO_ITEM_POR_CATEGORIA_SERVICO"},
             {"categoriaId", o.montagem},
             {"categoriaNome", "MONTAGEM"},
             {"descontoPercentual", 20}}}}});
  }
  ASSERT_FALSE(HasFailure()) << host_->processo().Output();
  const DaOrg& a = orgs["orgA"];
  const DaOrg& b = orgs["orgB"];

  struct Caso {
    const char* nome;
    std::string org, cliente, tipoItem, item;
    const char* promocao;
  } casos[] = {
      {"customer of the group", "orgA", a.vip, "TIPO_ITEM_POR_PRODUTO", "avulso", "CLIENTE VIP"},
      {"customer of another group", "orgA", a.outro, "TIPO_ITEM_POR_PRODUTO", "avulso", "GERAL"},
      {"customer nobody registered", "orgA", "nao-cadastrada", "TIPO_ITEM_POR_PRODUTO", "avulso",
       "GERAL"},
      {"no customer", "orgA", "", "TIPO_ITEM_POR_PRODUTO", "avulso", "GERAL"},
      {"the other organisation's customer", "orgA", b.vip, "TIPO_ITEM_POR_PRODUTO", "avulso",
       "GERAL"},
      {"its own customer there", "orgB", b.vip, "TIPO_ITEM_POR_PRODUTO", "avulso", "CLIENTE VIP"},
      {"product of the category", "orgA", "", "TIPO_ITEM_POR_PRODUTO", a.produto, "BEBIDAS"},
      {"the other organisation's product", "orgA", "", "TIPO_ITEM_POR_PRODUTO", b.produto, "GERAL"},
      {"service of the category", "orgA", a.outro, "TIPO_ITEM_POR_SERVICO", a.servico, "MONTAGEM"},
      {"the other organisation's service", "orgB", "", "TIPO_ITEM_POR_SERVICO", a.servico, "GERAL"},
      {"its own service there", "orgB", "", "TIPO_ITEM_POR_SERVICO", b.servico, "MONTAGEM"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Escolhida(h, c.org, c.cliente, c.tipoItem, c.item), c.promocao);
  }
}

// The company's ceiling of 20 % against a fixed amount off one item: the
// item's lowest price in its organisation's catalogue makes the worst case;
// above the ceiling only a user with the release permission saves the rule,
// and the rule records who did. orgB has no ceiling.
TEST_F(CloudhostNuvemTest, TheCeilingWeighsAFixedAmountAgainstTheOrganisationsPrices) {
  host_ = Inicia("descontos-teto.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  ASSERT_EQ(h.Como("orgA", "POST", "/api/config",
                   json{{"config", {{"nome", "EMPRESA A"}, {"vendas", {{"descontoMaximo", 20}}}}}})
                .status,
            200);
  ASSERT_EQ(h.Como("orgB", "POST", "/api/config", json{{"config", {{"nome", "EMPRESA B"}}}}).status,
            200);
  const std::string caro =
      Cria(h, "orgA", "/api/produtos", "produto",
           {{"nome", "CAFETEIRA"}, {"valorUnitario", 80}, {"precoVendaAprazo", 100}});
  const std::string deLuxo =
      Cria(h, "orgA", "/api/produtos", "produto", {{"nome", "FORNO"}, {"valorUnitario", 200}});
  const std::string barato = Cria(h, "orgA", "/api/servicos", "servico",
                                  {{"nome", "LIMPEZA"}, {"un", "UN"}, {"valorUnitario", 25}});
  const std::string deB =
      Cria(h, "orgB", "/api/produtos", "produto",
           {{"nome", "CAFETEIRA"}, {"valorUnitario", 80}, {"precoVendaAprazo", 100}});
  ASSERT_FALSE(HasFailure()) << host_->processo().Output();
  auto regra = [](const std::string& nome, const std::string& tipoItem, const std::string& item) {
    return json{{"desconto",
                 {{"nome", nome},
                  {"itens", {{{"tipoItem", tipoItem}, {"itemId", item}, {"discountValue", 30}}}}}}};
  };
  // The rule's own key, with and without the release of discounts.
  const std::string kCria = "vendas.desconto.cria";
  const std::string kLibera = "vendas.desconto.cria,vendas.pedido.desconto_libera";
  auto acima = [](const std::string& pior) {
    return "O desconto efetivo de " + pior +
           "% (pior combinação possível) ultrapassa o limite de 20% configurado. É preciso "
           "autorização de um usuário com permissão para liberar desconto";
  };
  struct Caso {
    const char* nome;
    std::string org, tipoItem, item, permissoes;
    std::string recusa;  // empty: saved
    double autorizado;   // the authorised worst case (0: no authorisation)
  } casos[] = {
      {"30 off a product at 80", "orgA", "TIPO_ITEM_POR_PRODUTO", caro, kCria, acima("37,5"), 0},
      {"the same, by a user who may release", "orgA", "TIPO_ITEM_POR_PRODUTO", caro, kLibera, "",
       37.5},
      {"30 off a product at 200", "orgA", "TIPO_ITEM_POR_PRODUTO", deLuxo, kCria, "", 0},
      {"30 off a service at 25", "orgA", "TIPO_ITEM_POR_SERVICO", barato, kCria, acima("100"), 0},
      {"a product the catalogue does not hold", "orgA", "TIPO_ITEM_POR_PRODUTO", "nao-existe",
       kCria, acima("100"), 0},
      {"the other organisation's product", "orgA", "TIPO_ITEM_POR_PRODUTO", deB, kCria,
       acima("100"), 0},
      {"no ceiling in orgB", "orgB", "TIPO_ITEM_POR_PRODUTO", deB, kCria, "", 0},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply r = h.Como(c.org, "POST", "/api/descontos",
                     regra("REGRA " + std::to_string(++n), c.tipoItem, c.item), c.permissoes);
    if (!c.recusa.empty()) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
      EXPECT_NE(Corpo(r).value("message", "").find(c.recusa), std::string::npos) << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body;
    const json d = Corpo(r)["desconto"];
    EXPECT_EQ(d.value("autorizadoAcimaDoTeto", false), c.autorizado > 0) << d;
    EXPECT_EQ(d.value("percentualEfetivoAutorizado", 0.0), c.autorizado) << d;
    if (c.autorizado > 0) EXPECT_EQ(d["autorizadoPorUserId"], "u1") << d;
  }
}

// The trash of the rules: each organisation lists its own deleted coupons by
// the start of their name; a restored coupon loses its deletion mark and
// counts again; one whose code another rule took meanwhile stays in the
// trash, in its organisation only. The active promotions of an
// organisation come from the shared cache (300 seconds) until a rule
// changes, the other organisation's from its own.
TEST_F(CloudhostNuvemTest, DiscountTrashAndThePromotionsCache) {
  std::string addr;
  DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
  const auto servidor = cloudhost_e2e::LeRedisDoTeste(addr);
  ASSERT_TRUE(servidor) << addr;
  app::ClienteRedis redis(servidor->opcoes);
  const std::string env = absl::StrCat("descontos-", ::getpid());
  host_ = Inicia("descontos-lixeira.log", {},
                 {{"CACHE_REDIS_ENABLED", "true"},
                  {"CACHE_REDIS_HOST", servidor->host},
                  {"CACHE_REDIS_PORT", servidor->porta},
                  {"ENV", env}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  std::map<std::string, std::string> cupons;
  for (const std::string org : {"orgA", "orgB"}) {
    cupons[org] = Cria(
        h, org, "/api/descontos", "desconto",
        {{"nome", "natal feliz"}, {"descontoPercentual", 10}, {"coupon", {{"code", "natal 10"}}}});
    ASSERT_EQ(h.Como(org, "DELETE", "/api/descontos/" + cupons[org]).status, 200);
  }
  ASSERT_FALSE(HasFailure());
  auto naLixeira = [&](const std::string& org, const std::string& busca) {
    Reply r = h.Como(org, "POST", "/api/trash/list",
                     json{{"module", "vendas.desconto"}, {"search", busca}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    for (const auto& i : Corpo(r).value("items", json::array())) ids.push_back(i.value("id", ""));
    return ids;
  };
  for (const std::string org : {"orgA", "orgB"}) {
    EXPECT_EQ(naLixeira(org, "natal"), std::vector<std::string>{cupons[org]}) << org;
    EXPECT_TRUE(naLixeira(org, "feliz").empty()) << org;
  }
  auto restaura = [&](const std::string& org) {
    return h.Como(org, "POST", "/api/trash/restore",
                  json{{"module", "vendas.desconto"}, {"id", cupons[org]}});
  };
  // orgA restores its coupon: readable again, without the mark.
  Reply restaurado = restaura("orgA");
  ASSERT_EQ(restaurado.status, 200) << restaurado.body;
  Reply lido = h.Como("orgA", "GET", "/api/descontos/" + cupons["orgA"]);
  ASSERT_EQ(lido.status, 200) << lido.body;
  const json campos = Corpo(lido)["desconto"].value("fields", json::object());
  EXPECT_TRUE(!campos.contains("deletedAt") || campos["deletedAt"].is_null()) << lido.body;
  // Deleted again, its code taken by a new rule: the restore is refused.
  ASSERT_EQ(h.Como("orgA", "DELETE", "/api/descontos/" + cupons["orgA"]).status, 200);
  Cria(h, "orgA", "/api/descontos", "desconto",
       {{"nome", "natal novo"}, {"descontoPercentual", 15}, {"coupon", {{"code", "NATAL10"}}}});
  Reply recusado = restaura("orgA");
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_NE(recusado.body.find("Já existe um cupom com o código 'NATAL10'"), std::string::npos)
      << recusado.body;
  EXPECT_EQ(naLixeira("orgA", ""), std::vector<std::string>{cupons["orgA"]});
  // orgB's code is its own: its coupon comes back.
  EXPECT_EQ(restaura("orgB").status, 200);
  EXPECT_TRUE(naLixeira("orgB", "").empty());

  // The promotions: read from the store once, then from the cache.
  for (const std::string org : {"orgA", "orgB"}) {
    Cria(h, org, "/api/descontos", "desconto", {{"nome", "geral"}, {"descontoPercentual", 5}});
  }
  EXPECT_EQ(Escolhida(h, "orgA", "", "TIPO_ITEM_POR_PRODUTO", "avulso"), "GERAL");
  const std::string chave = absl::StrCat("cloudhost_", env, "_vendas_desconto:promocoes:orgA");
  auto guardada = redis.Comando({"GET", chave});
  ASSERT_TRUE(guardada.ok()) << guardada.status();
  json promocoes = json::parse(guardada->texto, nullptr, false);
  ASSERT_TRUE(promocoes.value("Carregado", false)) << guardada->texto;
  ASSERT_EQ(promocoes["Promocoes"].size(), 1u) << guardada->texto;
  EXPECT_EQ(promocoes["Promocoes"][0].value("nome", ""), "GERAL");
  auto ttl = redis.Comando({"TTL", chave});
  ASSERT_TRUE(ttl.ok()) << ttl.status();
  EXPECT_GT(ttl->inteiro, 0);
  EXPECT_LE(ttl->inteiro, 300);
  // What the cache holds is what a sale gets, in its organisation only.
  promocoes["Promocoes"][0]["nome"] = "DO CACHE";
  ASSERT_TRUE(redis.Comando({"SET", chave, promocoes.dump(), "EX", "300"}).ok());
  EXPECT_EQ(Escolhida(h, "orgA", "", "TIPO_ITEM_POR_PRODUTO", "avulso"), "DO CACHE");
  EXPECT_EQ(Escolhida(h, "orgB", "", "TIPO_ITEM_POR_PRODUTO", "avulso"), "GERAL");
  // A rule changed: the promotions are read again.
  Cria(h, "orgA", "/api/descontos", "desconto",
       {{"nome", "semana"}, {"descontoPercentual", 20}, {"prioridade", 1}});
  EXPECT_EQ(Escolhida(h, "orgA", "", "TIPO_ITEM_POR_PRODUTO", "avulso"), "SEMANA");
  guardada = redis.Comando({"GET", chave});
  ASSERT_TRUE(guardada.ok()) << guardada.status();
  EXPECT_EQ(json::parse(guardada->texto, nullptr, false)["Promocoes"].size(), 2u)
      << guardada->texto;
}

}  // namespace
}  // namespace dv::testing::cloudhost_descontos_ligados
