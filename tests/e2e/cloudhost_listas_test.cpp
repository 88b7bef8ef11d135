// The lists' own fields on the test host over the suite's PostgreSQL, each
// organisation its own: notes (NF-e, NFC-e, incoming) by recipient, product,
// totals, CFOP and CST of their items; people by linked user and code; and
// receivables and payables by the type of their person.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_entradas.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace listas_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

constexpr char kCnpjEmpresa[] = "12345678000195";
constexpr char kCnpjFornecedor[] = "11222333000181";
constexpr char kCnpjClienteUm[] = "99888777000166";
constexpr char kCnpjClienteDois[] = "11444777000161";

// One item: product code and name, CFOP and the groups of its taxes.
struct Item {
  std::string codigo, nome, cfop, icms, ipi, pis, cofins;
};

// The taxes of an item as the layout's groups: ICMS00 or ICMS40, IPI
// taxed (50) or not, PIS and COFINS by rate (01, 02) or not taxed.
std::string Impostos(const Item& i) {
  const std::string icms =
      i.icms == "00" ? "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>10</vBC>"
                       "<pICMS>18</pICMS><vICMS>1.8</vICMS></ICMS00>"
                     : absl::StrCat("<ICMS40><orig>0</orig><CST>", i.icms, "</CST></ICMS40>");
  const std::string ipi =
      i.ipi == "50" ? "<IPITrib><CST>50</CST><vBC>10</vBC><pIPI>5</pIPI><vIPI>0.5</vIPI></IPITrib>"
                    : absl::StrCat("<IPINT><CST>", i.ipi, "</CST></IPINT>");
  auto contribuicao = [](const std::string& grupo, const std::string& cst) {
    return cst == "01" || cst == "02"
               ? absl::StrCat("<", grupo, "Aliq><CST>", cst, "</CST><vBC>10</vBC><p", grupo,
                              ">1</p", grupo, "><v", grupo, ">0.1</v", grupo, "></", grupo, "Aliq>")
               : absl::StrCat("<", grupo, "NT><CST>", cst, "</CST></", grupo, "NT>");
  };
  return absl::StrCat("<imposto><ICMS>", icms, "</ICMS><IPI><cEnq>999</cEnq>", ipi, "</IPI><PIS>",
                      contribuicao("PIS", i.pis), "</PIS><COFINS>",
                      contribuicao("COFINS", i.cofins), "</COFINS></imposto>");
}

// The note's totals as its ICMSTot group carries them.
struct Totais {
  double nota, icms, ipi, pis, cofins;
};

// An authorised note of the issuer to the recipient, with its items.
std::string Nota(const std::string& emitente, const std::string& destinatario,
                 const std::string& modelo, int numero, const std::vector<Item>& itens,
                 const Totais& t) {
  const std::string k43 =
      absl::StrFormat("352612%s%s001%09d1%08d", emitente, modelo, numero, numero);
  const std::string chave = k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
  std::string det;
  int n = 0;
  for (const Item& i : itens) {
    absl::StrAppend(&det, R"(<det nItem=")", ++n, R"("><prod><cProd>)", i.codigo, "</cProd><xProd>",
                    i.nome, "</xProd><NCM>73181500</NCM><CFOP>", i.cfop,
                    "</CFOP><uCom>UN</uCom><qCom>1</qCom><vUnCom>10</vUnCom><vProd>10</vProd>",
                    "</prod>", Impostos(i), "</det>");
  }
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>)", modelo,
      "</mod><serie>1</serie><nNF>", numero,
      "</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis>"
      "<tpAmb>2</tpAmb></ide><emit><CNPJ>",
      emitente,
      "</CNPJ><xNome>EMITENTE LTDA</xNome><enderEmit><xLgr>RUA A</xLgr><nro>10</nro>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>1</IE></emit>",
      destinatario.empty()
          ? ""
          : absl::StrCat("<dest><CNPJ>", destinatario, "</CNPJ><xNome>CLIENTE ", destinatario,
                         "</xNome><enderDest><xLgr>RUA B</xLgr><UF>SP</UF></enderDest>"
                         "<indIEDest>9</indIEDest></dest>"),
      det, "<total><ICMSTot><vICMS>", t.icms, "</vICMS><vIPI>", t.ipi, "</vIPI><vPIS>", t.pis,
      "</vPIS><vCOFINS>", t.cofins, "</vCOFINS><vNF>", t.nota, "</vNF></ICMSTot></total>",
      "<pag><detPag><tPag>01</tPag><vPag>", t.nota, "</vPag></detPag></pag></infNFe></NFe>",
      R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>");
}

class CloudhostListasTest : public CloudhostNuvemTest {
 protected:
  void Configura(const std::string& org) {
    Reply r = host_->Como(org, "POST", "/api/config",
                          json{{"config",
                                {{"nome", "EMPRESA " + org},
                                 {"cpfCnpj", kCnpjEmpresa},
                                 {"dfe", {{"regimeTributario", "NORMAL"}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The company's note imported with its recipient and products registered;
  // the note's id.
  std::string Importa(const std::string& org, const std::string& servico, const std::string& xml) {
    Reply r = host_->Como(org, "POST", "/api/" + servico + "/importa-xml",
                          json{{"file", file::EncodeBase64(xml)},
                               {"extensao", "xml"},
                               {"importaCliente", true},
                               {"importaProdutos", true}});
    EXPECT_EQ(r.status, 200) << r.body;
    const json notas = Corpo(r).value("nfe", json::array());
    return notas.empty() ? "" : notas[0].value("id", "");
  }
  std::set<std::string> Ids(const std::string& org, const std::string& rota, const json& corpo,
                            const std::string& lista) {
    Reply r = host_->Como(org, "POST", rota, corpo);
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<std::string> ids;
    for (const auto& x : Corpo(r).value(lista, json::array())) ids.insert(x.value("id", ""));
    return ids;
  }
  std::string PessoaDoDocumento(const std::string& org, const std::string& cnpj) {
    const json lista =
        Corpo(host_->Como(org, "POST", "/api/pessoas/list", json{{"cpfCnpjs", {cnpj}}}))
            .value("personList", json::array());
    EXPECT_EQ(lista.size(), 1u) << lista.dump();
    return lista.empty() ? "" : lista[0].value("id", "");
  }
  std::map<std::string, std::string> ProdutosPorNome(const std::string& org) {
    std::map<std::string, std::string> out;
    const json lista = Corpo(host_->Como(org, "POST", "/api/produtos/list", json::object()))
                           .value("produtoList", json::array());
    for (const auto& p : lista) out[p.value("nome", "")] = p.value("id", "");
    return out;
  }
};

// The notes the company issued and the supplier notes it received, each
// kind on its own list, narrowed by each field; the other organisation's
// notes (the same XML) never among them.
TEST_F(CloudhostListasTest, NotesNarrowByRecipientProductTotalsAndItemCodes) {
  // The suppliers' notes are signed under the issuers' test authority.
  host_ = Inicia("listas-notas.log", {}, cloudhost_e2e::ConfiaNosEmitentes(dir_));
  if (HasFatalFailure()) return;
  Configura("orgA");
  Configura("orgB");
  const Item parafuso{"P1", "PARAFUSO", "5102", "00", "50", "01", "01"};
  const Item porca{"P2", "PORCA", "5405", "41", "53", "07", "07"};
  const Item porcaFora{"P2", "PORCA", "6102", "00", "50", "02", "02"};
  const std::string xmlUm =
      Nota(kCnpjEmpresa, kCnpjClienteUm, "55", 1, {parafuso}, {100, 18, 5, 1.65, 7.6});
  const std::string um = Importa("orgA", "nfe", xmlUm);
  const std::string dois = Importa(
      "orgA", "nfe", Nota(kCnpjEmpresa, kCnpjClienteDois, "55", 2, {porca}, {250, 0, 0, 4.1, 19}));
  const std::string tres = Importa(
      "orgA", "nfe",
      Nota(kCnpjEmpresa, kCnpjClienteUm, "55", 3, {parafuso, porcaFora}, {40, 7.2, 2, 0, 0}));
  const std::string cupom =
      Importa("orgA", "nfce", Nota(kCnpjEmpresa, "", "65", 4, {porca}, {10, 0, 0, 0, 0}));
  const std::string deB = Importa("orgB", "nfe", xmlUm);
  ASSERT_FALSE(um.empty() || dois.empty() || tres.empty() || cupom.empty() || deB.empty());
  const std::string clienteUm = PessoaDoDocumento("orgA", kCnpjClienteUm);
  const std::string clienteDois = PessoaDoDocumento("orgA", kCnpjClienteDois);
  const auto produtos = ProdutosPorNome("orgA");
  ASSERT_EQ(produtos.size(), 2u);
  const std::string pParafuso = produtos.at("PARAFUSO"), pPorca = produtos.at("PORCA");
  // The notes name their recipient and products by the registries' ids, as
  // the notes the system issues do (the import registers them and leaves
  // the imported note's text as it came).
  auto super = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  auto liga = [&](const std::string& tabela, const std::string& id, const std::string& pessoa,
                  const std::vector<std::string>& itens) {
    std::string doc = "doc";
    if (!pessoa.empty())
      doc = absl::StrCat("jsonb_set(", doc, ", '{pessoa,id}', to_jsonb($1::text))");
    for (size_t i = 0; i < itens.size(); ++i) {
      doc = absl::StrCat("jsonb_set(", doc, ", '{produtos,", i, ",produtoId}', to_jsonb('",
                         itens[i], "'::text))");
    }
    auto r =
        super->Exec(Context(),
                    absl::StrCat("UPDATE ", tabela, " SET doc = ", doc,
                                 " WHERE tenant_id = 'orgA' AND id = '", id, "'"),
                    pessoa.empty() ? std::vector<dao::Value>() : std::vector<dao::Value>{pessoa});
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_EQ(r->afetadas, 1);
  };
  liga("dfe_nfe", um, clienteUm, {pParafuso});
  liga("dfe_nfe", dois, clienteDois, {pPorca});
  liga("dfe_nfe", tres, clienteUm, {pParafuso, pPorca});
  liga("dfe_nfce", cupom, "", {pPorca});

  struct Caso {
    std::string nome, servico;
    json corpo;
    std::set<std::string> ids;
  } casos[] = {
      {"destinatário", "nfe", {{"pessoaId", clienteUm}}, {um, tres}},
      {"outro destinatário", "nfe", {{"pessoaId", clienteDois}}, {dois}},
      {"destinatário de ninguém", "nfe", {{"pessoaId", "ninguem"}}, {}},
      {"produto", "nfe", {{"produtoId", pPorca}}, {dois, tres}},
      {"produto da NFC-e", "nfce", {{"produtoId", pPorca}}, {cupom}},
      {"produto fora da NFC-e", "nfce", {{"produtoId", pParafuso}}, {}},
      {"total a partir de", "nfe", {{"totalNotaGte", 100}}, {um, dois}},
      {"total entre", "nfe", {{"totalNotaGte", 50}, {"totalNotaLte", 200}}, {um}},
      {"ICMS a partir de", "nfe", {{"totalIcmsGte", 7.2}}, {um, tres}},
      {"IPI até", "nfe", {{"totalIpiLte", 2}}, {dois, tres}},
      {"PIS a partir de", "nfe", {{"totalPisGte", 2}}, {dois}},
      {"COFINS até", "nfe", {{"totalCofinsLte", 7.6}}, {um, tres}},
      {"total acima de todas", "nfe", {{"totalNotaGte", 1000}}, {}},
      {"CFOP", "nfe", {{"cfops", {"5102"}}}, {um, tres}},
      {"CFOPs", "nfe", {{"cfops", {"5405", "6102"}}}, {dois, tres}},
      {"CFOP da NFC-e", "nfce", {{"cfops", {"5405"}}}, {cupom}},
      {"CFOP de ninguém", "nfe", {{"cfops", {"1102"}}}, {}},
      {"CST do ICMS", "nfe", {{"cstsIcms", {"41"}}}, {dois}},
      {"CST do IPI", "nfe", {{"cstsIpi", {"50"}}}, {um, tres}},
      {"CST do PIS", "nfe", {{"cstsPis", {"02"}}}, {tres}},
      {"CST do COFINS", "nfe", {{"cstsCofins", {"07", "02"}}}, {dois, tres}},
      {"CST de ninguém", "nfe", {{"cstsIcms", {"90"}}}, {}},
      {"juntos",
       "nfe",
       {{"pessoaId", clienteUm}, {"produtoId", pPorca}, {"cfops", {"6102"}}},
       {tres}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Ids("orgA", "/api/" + c.servico + "/list", c.corpo, "nfeList"), c.ids);
  }
  // The other organisation's copy of the first note answers its own lists.
  EXPECT_EQ(Ids("orgB", "/api/nfe/list", {{"cfops", {"5102"}}}, "nfeList"),
            std::set<std::string>{deB});
  EXPECT_EQ(Ids("orgB", "/api/nfe/list", {{"pessoaId", clienteUm}}, "nfeList"),
            std::set<std::string>{});
  // A bound that is no number is refused.
  Reply infinito = host_->Como("orgA", "POST", "/api/nfe/list", json{{"totalNotaLte", "Infinity"}});
  EXPECT_EQ(infinito.status, 400) << infinito.body;

  // Supplier notes received by the company.
  auto recebe = [&](int numero, const std::vector<Item>& itens, const Totais& t) {
    Reply r = host_->Como(
        "orgA", "POST", "/api/nfe-entrada/importa-xml-string",
        json{{"xmlString", dfecomponent::testing::AssinaComoEmitente(
                               Nota(kCnpjFornecedor, kCnpjEmpresa, "55", numero, itens, t))}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["nfe"].value("id", "");
  };
  // Their items take the entry CFOPs (5102 in, 1102; 5405, under tax
  // substitution, 1403 with ICMS 60) and the registered products of their
  // codes.
  const std::string compraUm = recebe(11, {parafuso}, {100, 18, 5, 1.65, 7.6});
  const std::string compraDois = recebe(12, {porca}, {250, 0, 0, 4.1, 19});
  ASSERT_FALSE(compraUm.empty() || compraDois.empty());
  struct CasoEntrada {
    std::string nome;
    json corpo;
    std::set<std::string> ids;
  } entradas[] = {
      {"sem campos", json::object(), {compraUm, compraDois}},
      {"CFOP de entrada", {{"cfops", {"1403"}}}, {compraDois}},
      {"CFOP da saída do fornecedor", {{"cfops", {"5405"}}}, {}},
      {"CST do ICMS", {{"cstsIcms", {"00"}}}, {compraUm}},
      {"produto", {{"produtoId", pParafuso}}, {compraUm}},
      {"total até", {{"totalNotaLte", 100}}, {compraUm}},
      {"COFINS a partir de", {{"totalCofinsGte", 20}}, {}},
  };
  for (const CasoEntrada& c : entradas) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Ids("orgA", "/api/nfe-entrada/list", c.corpo, "nfeList"), c.ids);
  }
}

// People by the system user linked to them and by their code.
TEST_F(CloudhostListasTest, PeopleByLinkedUserAndCode) {
  host_ = Inicia("listas-pessoas.log");
  if (HasFatalFailure()) return;
  auto pessoa = [&](const std::string& org, json p) {
    Reply r = host_->Como(org, "POST", "/api/pessoas", json{{"person", std::move(p)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["person"].value("id", "");
  };
  const std::string ana = pessoa("orgA", {{"name", "Ana"}, {"usuarioId", "u1"}, {"codigo", "7"}});
  const std::string bia = pessoa("orgA", {{"name", "Bia"}, {"usuarioId", "u2"}, {"codigo", "70"}});
  const std::string caio = pessoa("orgA", {{"name", "Caio"}});
  const std::string deB =
      pessoa("orgB", {{"name", "Ana de B"}, {"usuarioId", "u1"}, {"codigo", "7"}});
  ASSERT_FALSE(ana.empty() || bia.empty() || caio.empty() || deB.empty());
  struct Caso {
    std::string nome;
    json corpo;
    std::set<std::string> ids;
  } casos[] = {
      {"usuário", {{"usersIds", {"u2"}}}, {bia}},
      {"usuários", {{"usersIds", {"u1", "u2"}}}, {ana, bia}},
      {"usuário de ninguém", {{"usersIds", {"u9"}}}, {}},
      {"código", {{"codigo", "7"}}, {ana}},
      {"código de ninguém", {{"codigo", "700"}}, {}},
      {"sem campos", json::object(), {ana, bia, caio}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Ids("orgA", "/api/pessoas/list", c.corpo, "personList"), c.ids);
  }
  EXPECT_EQ(Ids("orgB", "/api/pessoas/list", {{"usersIds", {"u1"}}}, "personList"),
            std::set<std::string>{deB});
}

// Receivables and payables by the type of their person: only the titles of
// the people of those types, the organisation's own.
TEST_F(CloudhostListasTest, TitlesByTheTypeOfTheirPerson) {
  host_ = Inicia("listas-titulos.log");
  if (HasFatalFailure()) return;
  auto pessoa = [&](const std::string& org, const std::string& nome, const std::string& tipo) {
    Reply r = host_->Como(org, "POST", "/api/pessoas",
                          json{{"person", {{"name", nome}, {"tags", {{{"value", tipo}}}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["person"].value("id", "");
  };
  auto titulo = [&](const std::string& org, const std::string& rota, const std::string& p) {
    Reply r = host_->Como(org, "POST", rota,
                          json{{"contas",
                                {{"descricao", "titulo"},
                                 {"valor", 10},
                                 {"pessoaId", p},
                                 {"vencimento", "2026-12-20T12:00:00Z"}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["contas"].value("id", "");
  };
  const std::string cliente = pessoa("orgA", "Cliente", "customer");
  const std::string fornecedor = pessoa("orgA", "Fornecedor", "vendor");
  const std::string fornecedorB = pessoa("orgB", "Fornecedor B", "vendor");
  for (const std::string rota : {"/api/contas-receber", "/api/contas-pagar"}) {
    SCOPED_TRACE(rota);
    const std::string doCliente = titulo("orgA", rota, cliente);
    const std::string doFornecedor = titulo("orgA", rota, fornecedor);
    const std::string semCadastro = titulo("orgA", rota, "2semcadastro000000000000001");
    const std::string deB = titulo("orgB", rota, fornecedorB);
    ASSERT_FALSE(doCliente.empty() || doFornecedor.empty() || semCadastro.empty() || deB.empty());
    auto porTipo = [](const std::string& valor, const char* lista = "conditions") {
      return json{
          {"filter",
           {{lista, {{{"fieldName", "pessoaTipo"}, {"operator", "IN"}, {"value", valor}}}}}}};
    };
    struct Caso {
      std::string nome, org;
      json corpo;
      std::set<std::string> ids;
    } casos[] = {
        {"clientes", "orgA", porTipo("customer"), {doCliente}},
        {"fornecedores", "orgA", porTipo("'vendor'"), {doFornecedor}},
        {"os dois", "orgA", porTipo("customer,vendor"), {doCliente, doFornecedor}},
        {"como alternativa", "orgA", porTipo("vendor", "orConditions"), {doFornecedor}},
        {"tipo de ninguém", "orgA", porTipo("transporter"), {}},
        {"sem tipo", "orgA", json::object(), {doCliente, doFornecedor, semCadastro}},
        {"fornecedores da outra", "orgB", porTipo("vendor"), {deB}},
    };
    for (const Caso& c : casos) {
      SCOPED_TRACE(c.nome);
      EXPECT_EQ(Ids(c.org, rota + "/list", c.corpo, "contasList"), c.ids);
    }
  }
}

}  // namespace listas_e2e
}  // namespace
}  // namespace dv::testing
