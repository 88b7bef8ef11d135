// The issued notes on the test host over the suite's PostgreSQL, with the
// registries the host serves: an item added to an NFC-e takes its product's
// NCM and tax rule from the organisation's catalogue, and answers what the
// counter answers to the same request over the same records (the terminal's
// NFC-e tests pin those answers); a recipient typed with a registered
// CPF/CNPJ joins that person, and the list by person type finds the notes of
// the people of those types; a debit note reversing the acquisition credit
// of an incoming note takes the credit's share of its item, and the debit
// and credit notes name the item of the note they reference, wherever that
// note lives (incoming, NF-e). Two organisations apart: each reads its own
// catalogue, people and notes.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "dao/postgres/pool.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"

namespace dv::testing::cloudhost_notas_cadastros {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// A company in SP under the normal regime without a default tax rule, NFC-e
// in homologation, series 1 (the counter's test company).
json Empresa(const std::string& nome) {
  return cloudhost_notas::Emitente({{"regimeTributario", "NORMAL"},
                                    {"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}}},
                                   nome);
}

// One complete rule: no CFOP, ICMS 00 at 18 %.
json RegraNormal() {
  return {{"nome", "VENDA NORMAL"},
          {"icmsCstNormal", "00"},
          {"icmsAliquota", 18},
          {"icmsOrigem", "0"},
          {"icmsModalidadeCalculo", "3"},
          {"pisCst", "01"},
          {"cofinsCst", "01"},
          {"ipiCst", "99"},
          {"ibsCbsCst", "000"},
          {"ibsCbsClassificacaoTributaria", "000001"}};
}

json Ncm(bool revogado) {
  json n = {{"codigo", "10063021"}, {"descricao", "ARROZ"}};
  if (revogado) {
    n["status"] = "DESCONTINUADO";
    n["substitutos"] = {{{"codigo", "10063011"}, {"descricao", "Cereais > Arroz > Parboilizado"}},
                        {{"codigo", "10063019"}, {"descricao", "Cereais > Arroz > Outros"}}};
  }
  return n;
}

std::string Cria(const Host& h, const std::string& org, const std::string& rota,
                 const std::string& campo, const json& registro) {
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  const json j = Corpo(r);
  return j.is_object() && j.contains(campo) ? j[campo].value("id", "") : "";
}

std::string NovaNfce(const Host& h, const std::string& org, const json& nota) {
  return Cria(h, org, "/api/nfce/create", "nfe", nota);
}

TEST_F(CloudhostNuvemTest, AnNfceItemTakesItsProductsNcmAndTaxRuleFromTheOrganisation) {
  host_ = Inicia("notas-itens.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // orgA: the rule, an NCM in force, the product with its rule and one
  // without. orgB: the same product over a revoked NCM.
  std::map<std::string, std::string> regra, comRegra;
  std::string semRegra;
  for (const std::string org : {"orgA", "orgB"}) {
    Reply config = h.Como(org, "POST", "/api/config", json{{"config", Empresa("EMPRESA " + org)}});
    ASSERT_EQ(config.status, 200) << config.body;
    regra[org] = Cria(h, org, "/api/tributacoes/create", "tributacao", RegraNormal());
    Cria(h, org, "/api/ncms", "ncm", Ncm(org == "orgB"));
    comRegra[org] = Cria(h, org, "/api/produtos", "produto",
                         {{"nome", "ARROZ TIPO 1"},
                          {"ncm", "10063021"},
                          {"un", "UN"},
                          {"codigoProduto", "123"},
                          {"tributacaoId", regra[org]}});
  }
  semRegra = Cria(h, "orgA", "/api/produtos", "produto",
                  {{"nome", "ARROZ TIPO 1"}, {"ncm", "10063021"}, {"un", "UN"}});
  ASSERT_FALSE(HasFailure()) << host_->processo().Output();

  struct Caso {
    const char* nome;
    std::string org, produto;
    int status, codigo;
    std::string mensagem;
  } casos[] = {
      {"the product with its rule", "orgA", comRegra["orgA"], 200, 0, ""},
      {"a revoked NCM", "orgB", comRegra["orgB"], 400, 9,
       "NCM 10063021 (produto 'ARROZ TIPO 1') foi revogado pela Receita. Use no lugar um destes: "
       "| 10063011 — Parboilizado | 10063019 — Outros | Atualize o cadastro com um NCM vigente "
       "antes de emitir."},
      {"a product without a rule", "orgA", semRegra, 400, 3,
       "Tributação nao encontrada para o produto 'ARROZ TIPO 1'"},
      // orgA's product is none of orgB's: the item brings no NCM nor taxes
      // and the note's item checks refuse it (the answer begins with the
      // first of them).
      {"the other organisation's product", "orgB", comRegra["orgA"], 400, 3,
       "Ncm no item ARROZ TIPO 1 é obrigatório|"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string id = NovaNfce(h, c.org, {{"obs", "balcao"}});
    ASSERT_FALSE(id.empty());
    Reply r = h.Como(c.org, "POST", "/api/nfce/produtos",
                     json{{"nfeId", id},
                          {"produto",
                           {{"produtoId", c.produto},
                            {"produtoNome", "ARROZ TIPO 1"},
                            {"quantidade", 2},
                            {"valorUnitario", 10}}}});
    ASSERT_EQ(r.status, c.status) << r.body;
    Reply lida = h.Como(c.org, "GET", "/api/nfce/" + id);
    ASSERT_EQ(lida.status, 200) << lida.body;
    const json nota = Corpo(lida)["nfe"];
    if (c.status != 200) {
      EXPECT_EQ(Corpo(r)["code"], c.codigo) << r.body;
      const std::string mensagem = Corpo(r).value("message", "");
      if (c.mensagem.back() == '|') {
        EXPECT_EQ(mensagem.rfind(c.mensagem, 0), 0u) << r.body;
      } else {
        EXPECT_EQ(mensagem, c.mensagem) << r.body;
      }
      EXPECT_TRUE(nota.value("produtos", json::array()).empty()) << nota;
      continue;
    }
    const json item = Corpo(r)["produto"];
    EXPECT_EQ(item["ncm"], "10063021") << item;
    EXPECT_EQ(item["cfop"], "5102") << item;
    EXPECT_EQ(item["tributacaoId"], regra[c.org]) << item;
    EXPECT_EQ(item["impostos"]["icms"]["baseValor"], 20) << item;
    EXPECT_EQ(item["impostos"]["icms"]["valor"], 3.6) << item;
    EXPECT_EQ(nota["total"], 20);
    EXPECT_EQ(nota["valorIcms"], 3.6);
  }
}

TEST_F(CloudhostNuvemTest, NotesJoinTheirRecipientsAndListByTheirPersonType) {
  host_ = Inicia("notas-tipo-pessoa.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  for (const std::string org : {"orgA", "orgB"}) {
    Reply config = h.Como(org, "POST", "/api/config", json{{"config", Empresa("EMPRESA " + org)}});
    ASSERT_EQ(config.status, 200) << config.body;
  }
  const std::string cliente = Cria(
      h, "orgA", "/api/pessoas", "person",
      {{"name", "MARIA CLIENTE"}, {"cpfCnpj", "52998224725"}, {"tags", {{{"value", "customer"}}}}});
  const std::string fornecedor = Cria(
      h, "orgA", "/api/pessoas", "person",
      {{"name", "JOAO FORNECEDOR"}, {"cpfCnpj", "11144477735"}, {"tags", {{{"value", "vendor"}}}}});
  auto destinatario = [](const std::string& nome, const std::string& documento) {
    return json{{"nome", nome},
                {"cpfCnpj", documento},
                {"endCep", "01001000"},
                {"endEndereco", "RUA DIREITA"},
                {"endNumero", "10"},
                {"endBairro", "CENTRO"},
                {"endCidade", "SAO PAULO"},
                {"endCidadeCod", "3550308"},
                {"endUf", "SP"}};
  };
  const std::string daCliente =
      NovaNfce(h, "orgA", {{"pessoa", destinatario("maria", "52998224725")}});
  const std::string doFornecedor =
      NovaNfce(h, "orgA", {{"pessoa", destinatario("joao", "11144477735")}});
  const std::string avulsa = NovaNfce(h, "orgA", {{"obs", "sem destinatario"}});
  // orgB registered nobody: its note of the same document joins no one.
  const std::string deB = NovaNfce(h, "orgB", {{"pessoa", destinatario("maria", "52998224725")}});
  ASSERT_FALSE(HasFailure()) << host_->processo().Output();

  struct Juncao {
    std::string org, nota, pessoa;
  } juncoes[] = {
      {"orgA", daCliente, cliente}, {"orgA", doFornecedor, fornecedor}, {"orgB", deB, ""}};
  for (const auto& j : juncoes) {
    SCOPED_TRACE(j.nota);
    Reply r = h.Como(j.org, "GET", "/api/nfce/" + j.nota);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Corpo(r)["nfe"]["pessoa"].value("id", ""), j.pessoa) << r.body;
  }

  struct Caso {
    const char* tipos;
    std::string org;
    std::set<std::string> notas;
  } casos[] = {
      {"customer", "orgA", {daCliente}},
      {"vendor", "orgA", {doFornecedor}},
      {"customer,'vendor'", "orgA", {daCliente, doFornecedor}},
      {"employee", "orgA", {}},
      {"customer", "orgB", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.org) + " " + c.tipos);
    Reply r =
        h.Como(c.org, "POST", "/api/nfce/list",
               json{{"filter",
                     {{"conditions",
                       {{{"fieldName", "pessoaTipo"}, {"operator", "IN"}, {"value", c.tipos}}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::set<std::string> achadas;
    for (const auto& n : Corpo(r).value("nfeList", json::array()))
      achadas.insert(n.value("id", ""));
    EXPECT_EQ(achadas, c.notas) << r.body;
  }
  // Without the condition every note of the organisation is listed.
  Reply todas = h.Como("orgA", "POST", "/api/nfce/list", json::object());
  ASSERT_EQ(todas.status, 200) << todas.body;
  EXPECT_EQ(Corpo(todas).value("nfeList", json::array()).size(), 3u) << avulsa;
}

// A debit note of credit reversal ("07") over an incoming note takes, for
// the item of a product the incoming note bought, the share of its IBS and
// CBS credit the quantity gives; it and a credit note ("06") over an issued
// NF-e name the referenced item that holds the product. In the other
// organisation the same keys reference nothing.
TEST_F(CloudhostNuvemTest, DebitAndCreditNotesReadTheNotesTheyReference) {
  host_ = Inicia("notas-referenciadas.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  std::map<std::string, std::string> p, q;
  for (const std::string org : {"orgA", "orgB"}) {
    json empresa = Empresa("EMPRESA " + org);
    empresa["dfe"]["nfeConfig"] = {{"ambientePadrao", "h"}, {"seriePadrao", 1}};
    empresa["dfe"]["destacaIbsCbs"] = true;
    Reply config = h.Como(org, "POST", "/api/config", json{{"config", empresa}});
    ASSERT_EQ(config.status, 200) << config.body;
    const std::string regra = Cria(h, org, "/api/tributacoes/create", "tributacao", RegraNormal());
    Cria(h, org, "/api/ncms", "ncm", Ncm(false));
    for (auto [ids, nome] : {std::pair{&p, "ARROZ TIPO 1"}, std::pair{&q, "FEIJAO CARIOCA"}}) {
      (*ids)[org] =
          Cria(h, org, "/api/produtos", "produto",
               {{"nome", nome}, {"ncm", "10063021"}, {"un", "UN"}, {"tributacaoId", regra}});
    }
  }
  ASSERT_FALSE(HasFailure()) << host_->processo().Output();

  // orgA's incoming note bought 10 of P with IBS 5,00 and CBS 9,00 of
  // credit; its issued NF-e sold Q then P.
  const std::string fornecedor = "33444555000172";
  const std::string entrada = cloudhost_notas::Chave(fornecedor, "55", 41);
  const std::string emitida = cloudhost_notas::Chave("11222333000181", "55", 42);
  auto item = [](const std::string& produto, double quantidade, json impostos) {
    return json{{"produtoId", produto},
                {"produtoNome", "ITEM"},
                {"quantidade", quantidade},
                {"valorUnitario", 10},
                {"impostos", std::move(impostos)}};
  };
  auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  auto grava = [&](const std::string& tabela, const std::string& id, const json& doc) {
    auto st = pool->Exec(Context(),
                         absl::StrCat("INSERT INTO ", tabela, " (id, tenant_id, doc) VALUES ('", id,
                                      "', 'orgA', '", doc.dump(), "'::jsonb)"));
    ASSERT_TRUE(st.ok()) << st.status();
  };
  grava("dfe_entrada", "entrada-41",
        {{"id", "entrada-41"},
         {"tipo", "nfeentrada"},
         {"chave", entrada},
         {"situacao", "AUTORIZADA"},
         {"produtos",
          {item(p["orgA"], 10, {{"ibsCbs", {{"valorIbs", 5}, {"cbs", {{"valor", 9}}}}}})}}});
  grava("dfe_nfe", "emitida-42",
        {{"id", "emitida-42"},
         {"tipo", "nfe"},
         {"chave", emitida},
         {"situacao", "AUTORIZADA"},
         {"produtos", {item(q["orgA"], 1, json::object()), item(p["orgA"], 3, json::object())}}});
  ASSERT_FALSE(HasFailure());

  auto nota = [](const std::string& finalidade, const std::string& campo, const std::string& tipo,
                 const std::string& chave) {
    return json{{"tipo", "nfe"},
                {"tipoAmbiente", "h"},
                {"tipoOperacao", "s"},
                {"serie", 1},
                {"naturezaOperacao", "AJUSTE"},
                {"finalidadeEmissao", finalidade},
                {campo, tipo},
                {"pessoa", cloudhost_notas::Destinataria()},
                {"referencias", {{{"chave", chave}}}}};
  };
  struct Caso {
    const char* nome;
    std::string org;
    json nota;
    int referenciaNItem;
    double ibs, cbs;
  } casos[] = {
      {"debit over the incoming note", "orgA", nota("deb", "tipoNotaDebito", "07", entrada), 1,
       2.00, 3.60},
      {"credit over the issued NF-e", "orgA", nota("cred", "tipoNotaCredito", "06", emitida), 2, 0,
       0},
      {"debit in the other organisation", "orgB", nota("deb", "tipoNotaDebito", "07", entrada), 0,
       0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string id = Cria(h, c.org, "/api/nfe/create", "nfe", c.nota);
    ASSERT_FALSE(id.empty());
    Reply r = h.Como(c.org, "POST", "/api/nfe/produtos",
                     json{{"nfeId", id},
                          {"produto",
                           {{"produtoId", p[c.org]},
                            {"produtoNome", "ARROZ TIPO 1"},
                            {"quantidade", 4},
                            {"valorUnitario", 10}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json lida = Corpo(h.Como(c.org, "GET", "/api/nfe/" + id));
    ASSERT_TRUE(lida.contains("nfe")) << lida;
    const json itens = lida["nfe"].value("produtos", json::array());
    ASSERT_EQ(itens.size(), 1u) << lida;
    const json& i = itens[0];
    EXPECT_EQ(i.value("referenciaNItem", 0), c.referenciaNItem) << i;
    const auto estorno = [&i](const char* valor) {
      const json::json_pointer ptr(std::string("/impostos/ibsCbs/estornoCredito/") + valor);
      return i.contains(ptr) && i[ptr].is_number() ? i[ptr].get<double>() : 0.0;
    };
    EXPECT_DOUBLE_EQ(estorno("valorIbs"), c.ibs) << i;
    EXPECT_DOUBLE_EQ(estorno("valorCbs"), c.cbs) << i;
  }
}

}  // namespace
}  // namespace dv::testing::cloudhost_notas_cadastros
