// The sales documents on the cloud test host over the suite's PostgreSQL,
// wired as the terminal wires them: the lists read their typed fields, keep
// the default kind and show a seller only their own documents (the
// repurchase agenda too); the writes give the automatic promotions, the
// coupons and the optical checks; renamed people, renumbered serials,
// removed notes and online payments published on the host's one bus reach
// the sales;
// the reports, the export and the dashboards answer over the
// organisation's documents. Two organisations apart throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "dao/postgres/pool.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"
#include "tests/support/websocket.h"

namespace dv::testing::cloudhost_e2e::ligacao {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;
using namespace std::chrono_literals;

// A request of a user of org holding perms.
Reply ComoUsuario(const Host& h, const std::string& org, const std::string& usuario,
                  const std::string& perms, const std::string& metodo, const std::string& alvo,
                  const json& corpo = nullptr) {
  // The perms text is a comma-separated list. The user text begins with the id and then gives the
  // name: "u2 Bia Souza" is the user that a person's usuarioId "u2" is linked to.
  return h.Chama(metodo, alvo, corpo,
                 {"X-Test-User: " + usuario, "X-Test-Org: " + org, "X-Test-Perms: " + perms});
}

// The id of what a route created ("" with a test failure when refused).
std::string Cria(const Host& h, const std::string& org, const std::string& rota,
                 const std::string& campo, const json& registro) {
  // The record goes out under the key campo and the answer is read back under the same key, so a
  // wrong campo gives "" even when the route answers 200.
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void. The test
  // goes on after a refusal, so callers must check the id for "" before they build on it.
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  const json c = Corpo(r);
  // The key is checked before the lookup because operator[] on a const json object must not be
  // given a missing key.
  return r.status == 200 && c.contains(campo) ? c[campo].value("id", "") : "";
}

// Returns the sale as the host answered it, computed totals and discounts included. A refused sale
// is a failure plus an empty object, so that a caller's .value("id", "") still works and gives "".
json Venda(const Host& h, const std::string& org, const json& pedido) {
  Reply r = h.Como(org, "POST", "/api/pedidos", json{{"pedido", pedido}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"] : json::object();
}

// The smallest product line, always in the unit UN. Tests that need more add it to the returned
// object: produtoId, recompraDias or serial.
json Linha(const std::string& nome, double quantidade, double preco) {
  return {{"nome", nome}, {"un", "UN"}, {"quantidade", quantidade}, {"valorUnitario", preco}};
}

// The `obs` marks of a list's answer, or its failure.
std::set<std::string> Marcas(const Reply& r) {
  // A failed request becomes a set with one descriptive string. It can't equal an expected set,
  // the empty one included, and the comparison then prints the status and body.
  if (r.status != 200) return {absl::StrCat("status ", r.status, ": ", r.body)};
  std::set<std::string> out;
  // Being a set, the result ignores order and repeats, and a document without obs counts as the
  // mark "".
  for (const json& p : Corpo(r).value("pedidoList", json::array())) out.insert(p.value("obs", ""));
  return out;
}

// A missing, null or non-numeric field reads as 0, so an expected 0 also holds when the field is
// absent.
double Numero(const json& j, const char* chave) {
  return j.is_object() && j.contains(chave) && j[chave].is_number() ? j[chave].get<double>() : 0.0;
}

// The text at j[bloco][chave]; "" when absent.
std::string Texto(const json& j, const char* bloco, const char* chave) {
  // The checks run from the outside in, since each lookup on a const json needs an object that has
  // the key.
  if (!j.is_object() || !j.contains(bloco) || !j[bloco].is_object()) return "";
  const json& b = j[bloco];
  return b.contains(chave) && b[chave].is_string() ? b[chave].get<std::string>() : "";
}

// The Z is literal text in the format, which is right because the time is formatted in UTC.
// Fractions of a second are dropped.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// Documents are told apart by their obs mark: a, b and c in orgA, x in orgB. The list cases run
// first because they compare whole sets; the sales made further down have no obs and would add the
// mark "" to them.
TEST_F(CloudhostNuvemTest, SalesListsReadTheirFieldsAndShowASellerOnlyTheirOwn) {
  host_ = Inicia("vendas-lista.log");
  // A fatal failure inside a called function ends that function but not the test, so it is checked
  // here before host_ is dereferenced.
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Bia sells (her person is linked to her user u2); Ana buys.
  const std::string bia = Cria(h, "orgA", "/api/pessoas", "person",
                               {{"name", "bia vendedora"},
                                {"usuarioId", "u2"},
                                {"tags", json::array({{{"value", "salesman"}}})}});
  const std::string ana =
      Cria(h, "orgA", "/api/pessoas", "person",
           {{"name", "ana souza"}, {"tags", json::array({{{"value", "customer"}}})}});
  // The category itself is not created here; the product just names its id, and the category
  // filter is expected to work from that.
  const std::string categoria = "2categoriagraos00000000000a";
  const std::string arroz = Cria(h, "orgA", "/api/produtos", "produto",
                                 {{"nome", "Arroz"}, {"un", "UN"}, {"categoriaId", categoria}});
  ASSERT_FALSE(bia.empty() || ana.empty() || arroz.empty());
  json linhaDoArroz = Linha("ARROZ", 1, 10);
  // Ties sale a to the product and through it to the category. Without this id the "by a
  // category's products" case would have nothing to find.
  linhaDoArroz["produtoId"] = arroz;
  // Sale a alone in orgA has an origin, a customer and a product, so each filter on one of those
  // must narrow the list to exactly {"a"}.
  Venda(h, "orgA",
        {{"obs", "a"},
         {"tipo", "ped"},
         {"origem", "loja-virtual"},
         {"origemId", "o-1"},
         {"vendedor", {{"id", bia}}},
         {"pessoa", {{"id", ana}, {"nome", "ANA SOUZA"}}},
         {"produtos", json::array({linhaDoArroz})}});
  // The seller is an id for which no person was created. The sale is there to be hidden from Bia.
  Venda(h, "orgA", {{"obs", "b"}, {"tipo", "ped"}, {"vendedor", {{"id", "pv-outro"}}}});
  Venda(h, "orgA", {{"obs", "c"}, {"tipo", "orc"}, {"vendedor", {{"id", bia}}}});
  // Same origin and origin id as sale a, on purpose: a search by origin that crossed organisations
  // would answer both a and x.
  Venda(h, "orgB",
        {{"obs", "x"},
         {"tipo", "ped"},
         {"origem", "loja-virtual"},
         {"origemId", "o-1"},
         {"vendedor", {{"id", "pv-b"}}}});
  // HasFailure also sees the non-fatal EXPECT failures of Venda, which HasFatalFailure would miss.
  // With a document missing, the cases below would fail for the wrong reason.
  if (HasFailure()) return;

  auto cond = [](const std::string& campo, const std::string& valor) {
    // The general filter form, one field with an operator and a value, as opposed to the typed
    // fields that the other cases use.
    return json{{"filter",
                 {{"conditions",
                   json::array({{{"fieldName", campo}, {"operator", "IN"}, {"value", valor}}})}}}};
  };
  // What the terminal's hook answers to the same requests.
  struct Caso {
    const char* nome;
    std::string org;
    json corpo;
    std::set<std::string> marcas;
  } casos[] = {
      {"the default kind leaves the quote out", "orgA", json::object(), {"a", "b"}},
      {"one kind asked for", "orgA", {{"types", {"orc"}}}, {"c"}},
      {"every kind", "orgA", {{"types", {"TIPO_ALL"}}}, {"a", "b", "c"}},
      {"by origin", "orgA", {{"source", "loja-virtual"}}, {"a"}},
      {"by origin id", "orgA", {{"sourceId", "o-1"}}, {"a"}},
      {"by a note nobody has", "orgA", {{"nfceId", "nota-de-ninguem"}}, {}},
      {"by situation: none closed", "orgA", {{"status", {"FECHADO"}}}, {}},
      {"by situation: the pending", "orgA", {{"status", {"PENDENTE"}}}, {"a", "b"}},
      {"by customer", "orgA", {{"personId", ana}}, {"a"}},
      {"by customer's name", "orgA", {{"nome", "ANA"}}, {"a"}},
      {"by a category's products", "orgA", {{"categoryId", categoria}}, {"a"}},
      {"by person type", "orgA", cond("pessoaTipo", "customer"), {"a"}},
      {"the full-text search", "orgA", {{"filter", {{"main", "souza"}}}}, {"a"}},
      {"another organisation's by origin", "orgB", {{"source", "loja-virtual"}}, {"x"}},
      {"another organisation's default", "orgB", json::object(), {"x"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The sales were posted without a situation, and the pending case expects them as PENDENTE. It
    // gives a and b but not c, because the default kind still applies when only the status is
    // asked for.
    EXPECT_EQ(Marcas(h.Como(c.org, "POST", "/api/pedidos/list", c.corpo)), c.marcas);
  }

  // A seller without the right to every seller's documents sees their own;
  // one whose user is linked to nobody sees none.
  const std::string consulta = "vendas.pedido.consulta";
  struct Vendedor {
    const char* nome;
    std::string usuario, perms;
    json corpo;
    std::set<std::string> marcas;
  } vendedores[] = {
      {"Bia sees hers", "u2 Bia Souza", consulta, json::object(), {"a"}},
      {"Bia's quote is hers too", "u2 Bia Souza", consulta, {{"types", {"orc"}}}, {"c"}},
      {"a user without a person sees nothing", "u3 Caio", consulta, json::object(), {}},
      {"every seller's with the right",
       "u3 Caio",
       consulta + ",vendas.pedido.todos_usuarios",
       json::object(),
       {"a", "b"}},
  };
  for (const auto& v : vendedores) {
    SCOPED_TRACE(v.nome);
    // Bia's default list is {"a"}: b is another seller's and c is a quote. For Caio the expected
    // empty set also proves a 200, as a refusal would come back as a status string.
    EXPECT_EQ(
        Marcas(ComoUsuario(h, "orgA", v.usuario, v.perms, "POST", "/api/pedidos/list", v.corpo)),
        v.marcas);
  }

  // A sale made without a seller takes the person linked to its user, and
  // none for a user linked to nobody.
  for (const auto& [usuario, vendedor] :
       std::vector<std::pair<std::string, std::string>>{{"u2 Bia Souza", bia}, {"u3 Caio", ""}}) {
    SCOPED_TRACE(usuario);
    Reply r = ComoUsuario(h, "orgA", usuario, "vendas.pedido.cria", "POST", "/api/pedidos",
                          json{{"pedido", {{"tipo", "ped"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Texto gives "" both for a sale without a seller block and for an empty seller id, so either
    // form passes for Caio.
    EXPECT_EQ(Texto(Corpo(r)["pedido"], "vendedor", "id"), vendedor) << r.body;
  }

  // The repurchase agenda: two closed sales due for a repurchase, Bia's and
  // another seller's.
  std::vector<std::string> vendidas;
  // The order matters below: vendidas[0] is Bia's sale and vendidas[1] the other seller's.
  for (const std::string& vendedor : {bia, std::string("pv-outro")}) {
    json linha = Linha("SHAMPOO", 1, 20);
    linha["recompraDias"] = 10;
    vendidas.push_back(Venda(h, "orgA",
                             {{"tipo", "ped"},
                              {"situacao", "FECHADO"},
                              {"vendedor", {{"id", vendedor}}},
                              {"pessoa", {{"id", ana}, {"nome", "ANA SOUZA"}}},
                              {"produtos", json::array({linha})}})
                           .value("id", ""));
  }
  // Both ids go into the UPDATE's WHERE clause. An empty one would match no row, and the agenda
  // would fail later with a less clear message.
  ASSERT_FALSE(vendidas[0].empty() || vendidas[1].empty());
  // Ten days ahead, the middle of the twenty-day window asked for below, so the time the test
  // takes to run can't push the date out of the window.
  const std::string devida = Rfc3339(absl::Now() + absl::Hours(24 * 10));
  // A connection of the test's own to the same database as the host, used to change the stored
  // documents without going through a route.
  auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  for (const auto& id : vendidas) {
    // The inner jsonb_set writes the document's recompraAte and the outer one the recompraEm of
    // its first line, so both hold the same date. The escaped double quotes make the value a JSON
    // string; a bare date is not valid jsonb.
    auto r = pool->Exec(
        Context(),
        absl::StrCat("UPDATE venda_pedido SET doc = jsonb_set(jsonb_set(doc, '{recompraAte}', '\"",
                     devida, "\"'), '{produtos,0,recompraEm}', '\"", devida, "\"') WHERE id = '",
                     id, "'"));
    ASSERT_TRUE(r.ok()) << r.status();
  }
  const json periodo = {{"from", Rfc3339(absl::Now())},
                        {"to", Rfc3339(absl::Now() + absl::Hours(24 * 20))}};
  // Answers the order ids on the agenda, or one string with the status and body on failure, so a
  // refusal shows up in the comparison.
  auto agenda = [&](const std::string& usuario, const std::string& perms) {
    Reply r = ComoUsuario(h, "orgA", usuario, perms, "POST", "/api/pedidos/recompras", periodo);
    std::set<std::string> out;
    if (r.status != 200) return std::set<std::string>{absl::StrCat(r.status, ": ", r.body)};
    for (const json& l : Corpo(r).value("repurchases", json::array()))
      out.insert(l.value("orderId", ""));
    return out;
  };
  EXPECT_EQ(agenda("u2 Bia Souza", consulta), std::set<std::string>{vendidas[0]});
  EXPECT_EQ(agenda("u3 Caio", consulta + ",vendas.pedido.todos_usuarios"),
            (std::set<std::string>{vendidas[0], vendidas[1]}));
}

// Each case makes a sale, checks its total and discounts, then saves the answered document again
// unchanged to see that the discounts are not given twice.
TEST_F(CloudhostNuvemTest, WritesGiveThePromotionsCouponsAndOpticalChecks) {
  host_ = Inicia("vendas-escrita.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // orgA promotes 10 % on the whole sale; orgB has a coupon only.
  ASSERT_FALSE(
      Cria(h, "orgA", "/api/descontos", "desconto",
           {{"nome", "DEZ POR CENTO"}, {"tipo", "TIPO_PROMOCOES"}, {"descontoPercentual", 10}})
          .empty());
  ASSERT_FALSE(
      Cria(h, "orgB", "/api/descontos", "desconto",
           {{"nome", "CUPOM TRINTA"}, {"descontoPercentual", 30}, {"coupon", {{"code", "TRINTA"}}}})
          .empty());
  // The base of the cases is 3 × 10 = 30. Ten percent off leaves 27; the thirty percent coupon
  // takes 9 and leaves 21.
  const json tres = json::array({Linha("LAPIS", 3, 10)});
  struct Caso {
    const char* nome;
    std::string org;
    json pedido;
    double total;
    std::string promocao;  // the promotion's name, "" for none
    double cupom;          // the coupon's value given
  } casos[] = {
      {"3 × 10 with the 10 % promotion",
       "orgA",
       {{"tipo", "ped"}, {"produtos", tres}},
       27,
       "DEZ POR CENTO",
       0},
      {"a quote gets none", "orgA", {{"tipo", "orc"}, {"produtos", tres}}, 30, "", 0},
      {"another organisation's coupon leaves the sale",
       "orgA",
       {{"tipo", "ped"}, {"produtos", tres}, {"cupomAplicado", {{"codigo", "TRINTA"}}}},
       27,
       "DEZ POR CENTO",
       0},
      {"the valid coupon on the whole sale",
       "orgB",
       {{"tipo", "ped"}, {"produtos", tres}, {"cupomAplicado", {{"codigo", "TRINTA"}}}},
       21,
       "",
       9},
      {"another organisation's promotion never",
       "orgB",
       {{"tipo", "ped"}, {"produtos", tres}},
       30,
       "",
       0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const json v = Venda(h, c.org, c.pedido);
    EXPECT_DOUBLE_EQ(Numero(v, "valorTotal"), c.total) << v.dump();
    EXPECT_EQ(Texto(v, "descontoAplicado", "descontoNome"), c.promocao);
    // A sale without a coupon may lack the block altogether. The null default then reads as 0,
    // which is what those cases expect.
    EXPECT_DOUBLE_EQ(Numero(v.is_object() ? v.value("cupomAplicado", json()) : json(), "valor"),
                     c.cupom);
    // A value of 0 isn't enough: the refused code must be gone too, or the sale would still name a
    // coupon that gave nothing.
    if (c.cupom == 0) EXPECT_EQ(Texto(v, "cupomAplicado", "codigo"), "") << v.dump();
    // Saved again as shown: the same discounts.
    if (!v.contains("id")) continue;
    // The answered document goes back whole, discounts included. The total must stay 27; taking
    // ten percent off the reduced total once more would give 24.30.
    Reply salvo =
        h.Como(c.org, "PUT", "/api/pedidos/" + v["id"].get<std::string>(), json{{"pedido", v}});
    ASSERT_EQ(salvo.status, 200) << salvo.body;
    EXPECT_DOUBLE_EQ(Numero(Corpo(salvo)["pedido"], "valorTotal"), c.total) << salvo.body;
  }

  // The optical checks of an occurrence, as the terminal refuses them.
  auto otica = [](const std::string& responsavel, double custo) {
    return json{
        {"tipo", "ped"},
        {"otica",
         {{"ocorrencias", json::array({{{"responsavel", responsavel}, {"custo", custo}}})}}}};
  };
  // Both fields are wrong at once, so the single refusal must carry both messages and not stop at
  // the first.
  Reply recusada = h.Como("orgA", "POST", "/api/pedidos", json{{"pedido", otica("VIZINHO", -5)}});
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_EQ(Corpo(recusada)["code"], 3) << recusada.body;
  const std::string mensagem = Corpo(recusada).value("message", "");
  EXPECT_TRUE(absl::StrContains(mensagem, "Quem arca com a ocorrência é inválido: VIZINHO."))
      << mensagem;
  EXPECT_TRUE(absl::StrContains(mensagem, "O custo da ocorrência não pode ser negativo."))
      << mensagem;
  // The same block with an accepted party and a positive cost goes through, which shows that the
  // values caused the refusal and not the block itself.
  Reply aceita = h.Como("orgA", "POST", "/api/pedidos", json{{"pedido", otica("LABORATORIO", 5)}});
  EXPECT_EQ(aceita.status, 200) << aceita.body;
}

// The screen's socket after the connect greeting; null when it did not open.
std::unique_ptr<TelaWebSocket> AbreTela(int porta, const std::string& token) {
  auto tela = TelaWebSocket::Abre(porta, "/api/realtime/ws", 10s);
  EXPECT_TRUE(tela.ok()) << tela.status();
  if (!tela.ok()) return nullptr;
  // The token from the connect route is the first message sent. The greeting is compared as exact
  // text, so extra fields in it would fail here.
  EXPECT_TRUE((*tela)->Envia(json{{"token", token}}.dump()).ok());
  const auto l = (*tela)->Le();
  EXPECT_EQ(l.texto, R"({"connect":{}})") << l.erro;
  // The EXPECT above only records the failure, so the null return is what stops the caller, which
  // asserts on the pointer.
  if (l.texto != R"({"connect":{}})") return nullptr;
  // A unique_ptr can't be copied, so the socket is moved out of the result that holds it.
  return *std::move(tela);
}

// Each change is made in orgA and reaches the sale some time after the request has answered, hence
// the waits of up to 20 seconds. Where orgB has a twin record, it is checked after the wait.
TEST_F(CloudhostNuvemTest, OneBusBringsRenamedCustomersAndOnlinePaymentsToTheSales) {
  host_ = Inicia("vendas-barramento.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // The same customer name in both organisations, each a person of its own.
  std::map<std::string, std::string> maria;
  std::map<std::string, std::string> pendente;
  for (const std::string org : {"orgA", "orgB"}) {
    maria[org] = Cria(h, org, "/api/pessoas", "person", {{"name", "maria da silva"}});
    ASSERT_FALSE(maria[org].empty());
    // The sale holds both the customer's id and a copy of the name. The copy is what the rename
    // must reach.
    pendente[org] = Venda(h, org,
                          {{"tipo", "ped"},
                           {"vendedor", {{"id", "pv"}}},
                           {"pessoa", {{"id", maria[org]}, {"nome", "MARIA DA SILVA"}}}})
                        .value("id", "");
  }
  const std::string fechada =
      Venda(h, "orgA",
            {{"tipo", "ped"},
             {"situacao", "FECHADO"},
             {"vendedor", {{"id", "pv"}}},
             {"pessoa", {{"id", maria["orgA"]}, {"nome", "MARIA DA SILVA"}}}})
          .value("id", "");
  ASSERT_FALSE(fechada.empty());
  Reply lida = h.Como("orgA", "GET", "/api/pessoas/" + maria["orgA"]);
  ASSERT_EQ(lida.status, 200) << lida.body;
  json renomeada = Corpo(lida)["person"];
  // Sent in mixed case but expected in the sale as "MARIA SOUZA", so the name is upper-cased on
  // the way.
  renomeada["name"] = "Maria Souza";
  Reply r =
      h.Como("orgA", "PUT", "/api/pessoas", json{{"id", maria["orgA"]}, {"person", renomeada}});
  ASSERT_EQ(r.status, 200) << r.body;
  // On failure this answers the status and body, which match no expected name, so the wait keeps
  // trying and the final message shows what went wrong.
  auto cliente = [&](const std::string& org, const std::string& id) {
    Reply v = h.Como(org, "GET", "/api/pedidos/" + id);
    return v.status == 200 ? Corpo(v)["pedido"]["pessoa"].value("nome", "")
                           : absl::StrCat(v.status, ": ", v.body);
  };
  EXPECT_TRUE(Eventually([&] { return cliente("orgA", pendente["orgA"]) == "MARIA SOUZA"; }, 20s))
      << cliente("orgA", pendente["orgA"]) << host_->processo().Output();
  // A closed sale keeps the name it was sold with; the other organisation's
  // customer is another person.
  EXPECT_EQ(cliente("orgA", fechada), "MARIA DA SILVA");
  EXPECT_EQ(cliente("orgB", pendente["orgB"]), "MARIA DA SILVA");

  // A serial renumbered in the stock registry: the pending sale holding it
  // takes the new number; another organisation's sale of the same number
  // keeps its own.
  std::map<std::string, std::string> serial, comSerial;
  for (const std::string org : {"orgA", "orgB"}) {
    serial[org] = Cria(h, org, "/api/serial-control", "serial",
                       {{"serialNumber", "IMEI1"},
                        {"productId", "p-celular"},
                        {"stockId", "PADRAO"},
                        {"status", "SERIAL_STATUS_AVAILABLE"}});
    json linha = Linha("CELULAR", 1, 900);
    // The ids and the numbers are parallel lists. The id ties the line to the registry's serial,
    // while the number is the copy that must follow the renumbering.
    linha["serial"] = {{"ids", {serial[org]}}, {"serialNumbers", {"IMEI1"}}};
    comSerial[org] =
        Venda(h, org,
              {{"tipo", "ped"}, {"vendedor", {{"id", "pv"}}}, {"produtos", json::array({linha})}})
            .value("id", "");
    ASSERT_FALSE(serial[org].empty() || comSerial[org].empty());
  }
  Reply lido = h.Como("orgA", "GET", "/api/serial-control/" + serial["orgA"]);
  ASSERT_EQ(lido.status, 200) << lido.body;
  json renumerado = Corpo(lido)["serial"];
  renumerado["serialNumber"] = "IMEI2";
  Reply troca = h.Como("orgA", "PUT", "/api/serial-control",
                       json{{"id", serial["orgA"]}, {"serial", renumerado}});
  ASSERT_EQ(troca.status, 200) << troca.body;
  auto numero = [&](const std::string& org) {
    Reply v = h.Como(org, "GET", "/api/pedidos/" + comSerial[org]);
    if (v.status != 200) return absl::StrCat(v.status, ": ", v.body);
    const json linhas = Corpo(v)["pedido"].value("produtos", json::array());
    // A sale without lines gives "" instead of indexing an empty array.
    return linhas.empty() ? std::string()
                          : linhas[0]["serial"]["serialNumbers"][0].get<std::string>();
  };
  EXPECT_TRUE(Eventually([&] { return numero("orgA") == "IMEI2"; }, 20s))
      << numero("orgA") << host_->processo().Output();
  EXPECT_EQ(numero("orgB"), "IMEI1");

  // A note linked to a sale by hand: removed, the sale loses its data; the
  // other organisation cannot link it.
  ASSERT_EQ(h.Como("orgA", "POST", "/api/config",
                   json{{"config", cloudhost_notas::Emitente({{"regimeTributario", "SIMPLES"}})}})
                .status,
            200);
  const json item = cloudhost_notas::ItemSimples();
  Reply nota = h.Como(
      "orgA", "POST", "/api/nfe/create",
      json{{"nfe",
            {{"pessoa", cloudhost_notas::Destinataria()}, {"produtos", json::array({item})}}}});
  ASSERT_EQ(nota.status, 200) << nota.body;
  const std::string notaId = Corpo(nota)["nfe"]["id"];
  const json vinculo = {{"id", pendente["orgA"]}, {"nfeId", notaId}, {"nfeTipo", "nfe"}};
  Reply vinculada =
      h.Como("orgA", "POST", "/api/pedidos/" + pendente["orgA"] + "/vincula-nf-manual", vinculo);
  ASSERT_EQ(vinculada.status, 200) << vinculada.body;
  EXPECT_EQ(Corpo(vinculada)["pedido"].value("nfeId", ""), notaId) << vinculada.body;
  // The sale is orgB's own and only the note is foreign, so the refusal is about the note. This
  // must come before the removal below, or a note that no longer exists would explain it just as
  // well.
  Reply alheia = h.Como("orgB", "POST", "/api/pedidos/" + pendente["orgB"] + "/vincula-nf-manual",
                        json{{"id", pendente["orgB"]}, {"nfeId", notaId}, {"nfeTipo", "nfe"}});
  EXPECT_NE(alheia.status, 200) << alheia.body;
  Reply removida = h.Como("orgA", "DELETE", "/api/nfe/" + notaId);
  ASSERT_EQ(removida.status, 200) << removida.body;
  // A failed read gives a non-empty text, so it can't pass for a sale whose note was unlinked.
  auto notaDaVenda = [&] {
    Reply v = h.Como("orgA", "GET", "/api/pedidos/" + pendente["orgA"]);
    return v.status == 200 ? Corpo(v)["pedido"].value("nfeId", "")
                           : absl::StrCat(v.status, ": ", v.body);
  };
  EXPECT_TRUE(Eventually([&] { return notaDaVenda().empty(); }, 20s))
      << notaDaVenda() << host_->processo().Output();

  // An online payment of a sale: its screen follows the payment topic.
  const std::string forma = Cria(h, "orgA", "/api/payment-method", "paymentMethod",
                                 {{"nome", "PIX ONLINE"}, {"tipoPagamento", "PIX"}});
  // One line of 1 × 100, so the payment of 100 made below covers the sale exactly and can close
  // it.
  const std::string venda = Venda(h, "orgA",
                                  {{"tipo", "ped"},
                                   {"vendedor", {{"id", "pv"}}},
                                   {"produtos", json::array({Linha("CAFE", 1, 100)})}})
                                .value("id", "");
  ASSERT_FALSE(forma.empty() || venda.empty());
  // The id here is two encoded spaces: a blank value must be refused as missing, not turned into a
  // channel name.
  Reply semPedido =
      h.Chama("GET", "/api/realtime/connect?topic=pedido.pagamento&pedidoId=%20%20", nullptr,
              {"X-Test-User: u1 Ana Lima", "X-Test-Org: orgA", "X-Test-Perms: admin"});
  EXPECT_NE(semPedido.status, 200) << semPedido.body;
  EXPECT_TRUE(absl::StrContains(semPedido.body, "pedidoId e obrigatorio")) << semPedido.body;
  Reply conecta =
      h.Chama("GET", "/api/realtime/connect?topic=pedido.pagamento&pedidoId=" + venda, nullptr,
              {"X-Test-User: u1 Ana Lima", "X-Test-Org: orgA", "X-Test-Perms: admin"});
  ASSERT_EQ(conecta.status, 200) << conecta.body;
  // The channel name carries both the organisation and the sale. The answer maps that name to the
  // topic it serves.
  const std::string canal = "pedido-pagamento-orgA-" + venda;
  EXPECT_EQ(Corpo(conecta)["channels"], json({{canal, "pedido.pagamento"}})) << conecta.body;
  // The socket opens before the transaction exists, so the screen is already listening when the
  // notices are published.
  auto tela = AbreTela(h.porta(), Corpo(conecta).value("token", ""));
  ASSERT_TRUE(tela);

  Reply criada = h.ComoPlataforma("orgA", "POST", "/api/transactions",
                                  json{{"transaction",
                                        {{"originId", venda},
                                         {"value", 100},
                                         {"transactionId", "gw-77"},
                                         {"paymentType", "TRANSACTION_TYPE_PIX"},
                                         {"paymentMethodId", forma},
                                         {"paymentMethodName", "PIX ONLINE"}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  // This is the host's own id for the transaction, not the "gw-77" sent with it. The sale's
  // payment and the notices are both expected to carry this one.
  const std::string transacao = Corpo(criada)["transaction"]["id"];
  Reply paga = h.ComoPlataforma(
      "orgA", "POST", "/api/transactions/" + transacao + "/simulate-payment", json::object());
  ASSERT_EQ(paga.status, 200) << paga.body;
  auto lida_venda = [&] { return Corpo(h.Como("orgA", "GET", "/api/pedidos/" + venda))["pedido"]; };
  // Fatal, because the checks below read the payment of a closed sale.
  ASSERT_TRUE(Eventually([&] { return lida_venda().value("situacao", "") == "FECHADO"; }, 20s))
      << lida_venda().dump() << host_->processo().Output();
  const json quitada = lida_venda();
  EXPECT_DOUBLE_EQ(Numero(quitada, "valorTotalPago"), 100);
  // The transaction is both created and authorised, yet the sale must hold a single payment. The
  // size is checked before the first element is read.
  ASSERT_EQ(quitada["pagamentos"].size(), 1u) << quitada.dump();
  EXPECT_EQ(quitada["pagamentos"][0]["pagamentoOnlineId"], transacao);
  // The screen hears of it on the document's channel: the transaction's
  // creation, then its authorisation.
  std::vector<json> avisos;
  const absl::Time limite = absl::Now() + absl::Seconds(20);
  // Reads until a notice says pago. One or two notices are accepted and a third ends the test. The
  // deadline is checked before every read, so keep-alives alone can't hold the loop open.
  while (avisos.empty() || avisos.back().value("pago", false) != true) {
    ASSERT_LT(absl::Now(), limite) << json(avisos).dump() << host_->processo().Output();
    const auto l = tela->Le();
    ASSERT_TRUE(l.mensagem) << l.erro;
    if (l.texto == "{}") continue;  // keep-alive
    const json recebido = json::parse(l.texto, nullptr, false);
    ASSERT_EQ(recebido["channel"], canal) << l.texto;
    avisos.push_back(recebido["pub"]["data"]);
    ASSERT_LE(avisos.size(), 2u) << l.texto;
  }
  for (const json& aviso : avisos) {
    EXPECT_EQ(aviso["pedidoId"], venda) << aviso;
    EXPECT_EQ(aviso["transactionId"], transacao) << aviso;
  }
  // The loop ended on the notice with pago true, so the last one is the authorisation.
  EXPECT_EQ(avisos.back()["transactionStatus"], "TRANSACTION_STATUS_AUTHORIZED");
}

TEST_F(CloudhostNuvemTest, ReportsExportAndDashboardsAnswerOverTheOrganisationsSales) {
  host_ = Inicia("vendas-paineis.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string bia =
      Cria(h, "orgA", "/api/pessoas", "person",
           {{"name", "bia vendedora"}, {"tags", json::array({{{"value", "salesman"}}})}});
  ASSERT_FALSE(bia.empty());
  struct Documento {
    std::string org, situacao;
    double valor;
  } documentos[] = {
      {"orgA", "FECHADO", 100},
      {"orgA", "FECHADO", 50},
      {"orgA", "PENDENTE", 30},
      {"orgB", "FECHADO", 70},
  };
  // Each sale is one line of 1 × valor, so its total equals valor. orgA has 100 + 50 = 150 closed
  // and 30 pending; orgB has 70 closed.
  for (const auto& d : documentos) {
    Venda(h, d.org,
          {{"tipo", "ped"},
           {"situacao", d.situacao},
           {"obs", "venda de teste"},
           {"vendedor", {{"id", d.org == "orgA" ? bia : std::string("pv-b")}}},
           {"produtos", json::array({Linha("CADERNO", 1, d.valor)})}});
  }
  if (HasFailure()) return;

  // The sales dashboard: each organisation's own months.
  auto somaDoPainel = [&](const std::string& org, const char* bloco) {
    Reply r = h.Como(org, "GET", "/api/vendas/dashboard");
    EXPECT_EQ(r.status, 200) << r.body;
    double soma = 0;
    // Adds up all the months in the answer, so the result doesn't depend on the month the test
    // runs in. A month without the block counts as 0.
    for (const json& m : Corpo(r).value("meses", json::array()))
      soma += Numero(m.value(bloco, json::object()), "total");
    return soma;
  };
  EXPECT_DOUBLE_EQ(somaDoPainel("orgA", "faturado"), 150);
  EXPECT_DOUBLE_EQ(somaDoPainel("orgA", "pendente"), 30);
  EXPECT_DOUBLE_EQ(somaDoPainel("orgB", "faturado"), 70);
  // The input checks the terminal answers too.
  for (const auto& [alvo, texto] : std::vector<std::pair<std::string, std::string>>{
           {"/api/vendas/dashboard?mes=2026-3", "mês inválido: use o formato AAAA-MM"},
           {"/api/vendas/dashboard?documento=xyz", "documento inválido: xyz"}}) {
    Reply r = h.Como("orgA", "GET", alvo);
    EXPECT_EQ(r.status, 400) << alvo << ": " << r.body;
    EXPECT_EQ(Corpo(r)["message"], texto) << r.body;
  }

  // The sellers' sums behind their goals.
  const json faixa = {{"sellerIds", {bia}},
                      {"faixas",
                       {{{"chave", "agora"},
                         {"inicio", Rfc3339(absl::Now() - absl::Hours(24))},
                         {"fim", Rfc3339(absl::Now() + absl::Hours(24))}}}}};
  Reply resumo = h.Como("orgA", "POST", "/api/pedidos/resumo-vendedores", faixa);
  ASSERT_EQ(resumo.status, 200) << resumo.body;
  const json totais = Corpo(resumo).value("totais", json::array());
  // One seller in one range gives one total. It counts the two closed sales, 150 in value, and
  // leaves out the pending 30.
  ASSERT_EQ(totais.size(), 1u) << resumo.body;
  EXPECT_EQ(totais[0]["sellerId"], bia);
  EXPECT_DOUBLE_EQ(Numero(totais[0], "valor"), 150);
  EXPECT_EQ(totais[0]["quantidade"], 2);
  // The same body, with orgA's seller id in it, sent by orgB: the answer is an empty list and not
  // an error.
  Reply alheio = h.Como("orgB", "POST", "/api/pedidos/resumo-vendedores", faixa);
  ASSERT_EQ(alheio.status, 200) << alheio.body;
  EXPECT_TRUE(Corpo(alheio).value("totais", json::array()).empty()) << alheio.body;

  // The list report and the export, of the organisation's documents only.
  const json periodo = {{"createdAtGte", Rfc3339(absl::Now() - absl::Hours(24))},
                        {"createdAtLte", Rfc3339(absl::Now() + absl::Hours(24))}};
  for (const auto& [org, n] :
       std::vector<std::pair<std::string, size_t>>{{"orgA", 3}, {"orgB", 1}}) {
    SCOPED_TRACE(org);
    Reply r = h.Como(org, "POST", "/api/pedidos/report",
                     json{{"tipoRelatorio", "VendasResumido"}, {"listRequest", periodo}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The report comes as JSON text inside a string field, so it has to be parsed a second time.
    const json dados = json::parse(Corpo(r)["response"].value("data", ""), nullptr, false);
    EXPECT_EQ(dados["dadosRelatorio"]["titulo"], "Relatório de VENDAS - LISTA BASICA");
    // Here the pending sale counts too: 3 documents for orgA, against the 2 in the sellers' sums.
    EXPECT_EQ(dados["data"].size(), n) << dados.dump();

    Reply csv = h.Como(org, "POST", "/api/pedidos/export",
                       json{{"format", "EXPORT_FORMAT_CSV"}, {"type", "ped"}});
    ASSERT_EQ(csv.status, 200) << csv.body;
    std::string texto;
    ASSERT_TRUE(absl::Base64Unescape(Corpo(csv)["export"].value("fileContent", ""), &texto));
    // The file has one line more than there are documents, each ending in a line break: 4 for orgA
    // and 2 for orgB. A line break inside a field would upset this count; the seeded texts have
    // none.
    EXPECT_EQ(static_cast<size_t>(std::count(texto.begin(), texto.end(), '\n')), n + 1) << texto;
  }
  // The right to consult sales, enough for the lists in the first test, does not cover the export.
  Reply semPermissao = ComoUsuario(h, "orgA", "u2 Bia Souza", "vendas.pedido.consulta", "POST",
                                   "/api/pedidos/export", json{{"format", "EXPORT_FORMAT_CSV"}});
  EXPECT_EQ(semPermissao.status, 403) << semPermissao.body;
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::ligacao
