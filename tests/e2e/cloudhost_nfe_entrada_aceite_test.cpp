// Acceptance, undo, rejection and deletion of an incoming note on the cloud
// test host over PostgreSQL: the payables and the stock entry come once, a failure
// raised by the database at the payables, the movements or the note's write
// leaves none of them, and concurrent acceptances make one set.
#include <atomic>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "crypt/pfx/testing/certgen.h"
#include "dao/postgres/pool.h"
#include "tests/e2e/cloudhost_entradas.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::nfe_entrada_aceite_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;

constexpr char kEmpresa[] = "12345678000195";
constexpr char kFornecedor[] = "11222333000181";

std::string ChaveDaCompra(int numero = 77) {
  const std::string k43 = absl::StrFormat("352612%s55001%09d1%08d", kFornecedor, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// A purchase of 10 screws in three instalments (number 123, no GTIN), or of
// another product by its GTIN.
struct ItemDaCompra {
  std::string numero = "123", nome = "PARAFUSO", gtin = "SEM GTIN";
};
std::string CompraSemAssinatura(const std::string& chave, const ItemDaCompra& i = {}) {
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave,
      R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie>)",
      "<nNF>", i.numero,
      "</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide>",
      "<emit><CNPJ>", kFornecedor, "</CNPJ><xNome>FORNECEDOR LTDA</xNome><enderEmit>",
      "<xLgr>RUA A</xLgr><nro>10</nro><xMun>SAO "
      "PAULO</xMun><UF>SP</UF></enderEmit><IE>110042490114</IE>",
      "</emit><dest><CNPJ>", kEmpresa, "</CNPJ><xNome>LOJA</xNome><enderDest><xLgr>RUA B</xLgr>",
      "<UF>SP</UF></enderDest></dest>", R"(<det nItem="1"><prod><cProd>P1</cProd><cEAN>)", i.gtin,
      "</cEAN><xProd>", i.nome,
      "</xProd><NCM>73181500</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>10</qCom>",
      "<vUnCom>2.5</vUnCom><vProd>25</vProd><cEANTrib>", i.gtin, "</cEANTrib></prod>",
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vNF>25</vNF></ICMSTot></total><cobr>",
      "<dup><nDup>001</nDup><dVenc>2027-01-15</dVenc><vDup>10.00</vDup></dup>",
      "<dup><nDup>002</nDup><dVenc>2027-02-15</dVenc><vDup>10.00</vDup></dup>",
      "<dup><nDup>003</nDup><dVenc>2027-03-15</dVenc><vDup>5.00</vDup></dup></cobr>",
      "</infNFe></NFe>", R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>");
}
std::string Compra(const std::string& chave, const ItemDaCompra& i = {}) {
  return dfecomponent::testing::AssinaComoEmitente(CompraSemAssinatura(chave, i));
}

// The purchase with its totals inflated: 20 screws for 365.00, the first
// instalment 350.00.
std::string Inflada(const std::string& chave) {
  return absl::StrReplaceAll(
      CompraSemAssinatura(chave),
      {{"<qCom>10</qCom>", "<qCom>20</qCom>"},
       {"<vUnCom>2.5</vUnCom><vProd>25</vProd>", "<vUnCom>18.25</vUnCom><vProd>365</vProd>"},
       {"<vNF>25</vNF>", "<vNF>365</vNF>"},
       {"<dVenc>2027-01-15</dVenc><vDup>10.00</vDup>",
        "<dVenc>2027-01-15</dVenc><vDup>350.00</vDup>"}});
}

// A purchase of several items without GTIN, by supplier code, description
// and quantity, at 1.00 each and without instalments.
struct ItemSemGtin {
  std::string codigo, nome;
  int quantidade;
};
std::string CompraSemGtin(const std::string& chave, const std::vector<ItemSemGtin>& itens) {
  std::string det;
  int total = 0;
  for (size_t i = 0; i < itens.size(); ++i) {
    const auto& it = itens[i];
    total += it.quantidade;
    absl::StrAppendFormat(
        &det,
        "<det nItem=\"%d\"><prod><cProd>%s</cProd><cEAN>SEM GTIN</cEAN><xProd>%s</xProd>"
        "<NCM>85444900</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>%d</qCom><vUnCom>1</vUnCom>"
        "<vProd>%d.00</vProd><cEANTrib>SEM GTIN</cEANTrib></prod><imposto><ICMS><ICMS00>"
        "<orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
        i + 1, it.codigo, it.nome, it.quantidade, it.quantidade);
  }
  return dfecomponent::testing::AssinaComoEmitente(absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave,
      R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie>)",
      "<nNF>200</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide>",
      "<emit><CNPJ>", kFornecedor, "</CNPJ><xNome>FORNECEDOR LTDA</xNome><enderEmit>",
      "<xLgr>RUA A</xLgr><nro>10</nro><xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit>",
      "<IE>110042490114</IE></emit><dest><CNPJ>", kEmpresa,
      "</CNPJ><xNome>LOJA</xNome><enderDest><xLgr>RUA B</xLgr><UF>SP</UF></enderDest></dest>", det,
      absl::StrFormat("<total><ICMSTot><vNF>%d.00</vNF></ICMSTot></total>", total),
      "</infNFe></NFe>", R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000043</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>"));
}

// The note as read back, without the empty times the store writes as year
// zero (which the update would refuse).
void SemDatasVazias(json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      if (it->is_string() && it->get<std::string>().rfind("0000-", 0) == 0) {
        it = j.erase(it);
        continue;
      }
      SemDatasVazias(*it);
      ++it;
    }
  } else if (j.is_array()) {
    for (auto& e : j) SemDatasVazias(e);
  }
}

class CloudhostNfeEntradaAceiteTest : public CloudhostNuvemTest {
 protected:
  void SetUp() override {
    CloudhostNuvemTest::SetUp();
    if (IsSkipped()) return;
    host_ = Inicia("entrada-aceite.log", {}, cloudhost_e2e::ConfiaNosEmitentes(dir_));
    banco_do_host_ = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
    Reply cfg =
        A("POST", "/api/config",
          json{{"config",
                {{"nome", "EMPRESA A"},
                 {"cpfCnpj", kEmpresa},
                 {"dfe",
                  {{"regimeTributario", "NORMAL"}, {"nfeConfig", {{"ambientePadrao", "h"}}}}}}}});
    ASSERT_EQ(cfg.status, 200) << cfg.body;
    Reply p = A("POST", "/api/produtos", json{{"produto", {{"nome", "Parafuso"}, {"un", "UN"}}}});
    ASSERT_EQ(p.status, 200) << p.body;
    produto_ = Corpo(p)["produto"]["id"];
    // A payable and a movement of another product first, so that their
    // tables exist for the failures below.
    Reply outro =
        A("POST", "/api/produtos", json{{"produto", {{"nome", "Arruela"}, {"un", "UN"}}}});
    ASSERT_EQ(outro.status, 200) << outro.body;
    Reply mov = A(
        "POST", "/api/produtos/add-movimento-estoque",
        json{{"inputMovimento",
              {{{"produtoId", Corpo(outro)["produto"]["id"]}, {"tipo", "e"}, {"quantidade", 1}}}}});
    ASSERT_EQ(mov.status, 200) << mov.body;
    Reply conta = A("POST", "/api/contas-pagar",
                    json{{"contas",
                          {{"descricao", "Aluguel"},
                           {"pessoaId", "2pessoa0000000000000000001"},
                           {"pessoaNome", "maria da silva"},
                           {"valor", 100},
                           {"vencimento", "2027-01-10T12:00:00Z"}}}});
    ASSERT_EQ(conta.status, 200) << conta.body;
    const std::string id_conta = Corpo(conta)["contas"]["id"];
    ASSERT_EQ(A("DELETE", "/api/contas-pagar/" + id_conta).status, 200);
    Reply imp = A("POST", "/api/nfe-entrada/importa-xml-string",
                  json{{"xmlString", Compra(ChaveDaCompra())}});
    ASSERT_EQ(imp.status, 200) << imp.body;
    json nota = Corpo(imp)["nfe"];
    id_ = nota["id"];
    ASSERT_EQ(nota["duplicatas"].size(), 3u) << nota.dump();
    VinculaAoParafuso(nota);
  }

  // The note's item linked by hand: linking itself is not what these tests
  // are about.
  void VinculaAoParafuso(const json& nota) const {
    json item = nota["produtos"][0];
    item["produtoId"] = produto_;
    item["produtoNome"] = "PARAFUSO";
    SemDatasVazias(item);
    Reply up = A("PUT", "/api/nfe-entrada/produtos/" + item["id"].get<std::string>(),
                 json{{"nfeId", nota["id"]}, {"produto", item}});
    ASSERT_EQ(up.status, 200) << up.body;
  }
  json Notas(const std::string& org = "orgA") const {
    Reply r = host_->Como(org, "POST", "/api/nfe-entrada/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    const json c = Corpo(r);
    return c.contains("nfeList") ? c["nfeList"] : json::array();
  }

  Reply A(const std::string& metodo, const std::string& alvo, const json& corpo = nullptr) const {
    return host_->Como("orgA", metodo, alvo, corpo);
  }
  Reply Aceita() const {
    return A("POST", "/api/nfe-entrada/aceitar",
             json{{"id", id_}, {"naturezaOperacao", "COMPRA PARA COMERCIALIZACAO"}});
  }
  json Nota() const { return Corpo(A("GET", "/api/nfe-entrada/" + id_))["nfe"]; }
  json Contas() const {
    Reply r = A("POST", "/api/contas-pagar/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    const json c = Corpo(r);
    return c.contains("contasList") ? c["contasList"] : json::array();
  }
  double Estoque() const { return EstoqueDe(produto_); }
  double EstoqueDe(const std::string& id) const {
    const json p = Corpo(A("GET", "/api/produtos/" + id))["produto"];
    if (!p.contains("estoques") || !p["estoques"].contains("PADRAO")) return 0;
    return p["estoques"]["PADRAO"].value("quantidade", 0.0);
  }
  // Imports a purchase; its note's id.
  std::string Importa(const std::string& xml) const {
    Reply imp = A("POST", "/api/nfe-entrada/importa-xml-string", json{{"xmlString", xml}});
    EXPECT_EQ(imp.status, 200) << imp.body;
    return Corpo(imp)["nfe"].value("id", "");
  }
  Reply AceitaCadastrando(const std::string& id, bool reativa = false) const {
    return A("POST", "/api/nfe-entrada/aceitar",
             json{{"id", id},
                  {"naturezaOperacao", "COMPRA PARA COMERCIALIZACAO"},
                  {"cadastraNaoVinculados", true},
                  {"reativaProdutosInativos", reativa}});
  }
  // The database refuses every write of `op` on `tabela` until Solta.
  void Recusa(const std::string& tabela, const std::string& op) {
    Sql("CREATE OR REPLACE FUNCTION dv_falha_injetada() RETURNS trigger AS $$ BEGIN RAISE "
        "EXCEPTION 'falha injetada'; END $$ LANGUAGE plpgsql");
    Sql(absl::StrCat("CREATE TRIGGER dv_falha BEFORE ", op, " ON ", tabela,
                     " FOR EACH ROW EXECUTE FUNCTION dv_falha_injetada()"));
    recusada_ = tabela;
  }
  void Solta() { Sql(absl::StrCat("DROP TRIGGER IF EXISTS dv_falha ON ", recusada_)); }
  void Sql(const std::string& sql) {
    auto r = banco_do_host_->Exec(Context(), sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.status();
  }

  std::shared_ptr<dao::postgres::Pool> banco_do_host_;
  std::string produto_, id_, recusada_;
};

TEST_F(CloudhostNfeEntradaAceiteTest, AFailedWriteLeavesNothingAndEightClicksMakeOneSet) {
  struct Caso {
    std::string tabela, op;
  } casos[] = {
      {"financeiro_conta", "INSERT"}, {"estoque_movimento", "INSERT"}, {"dfe_entrada", "UPDATE"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tabela);
    Recusa(c.tabela, c.op);
    Reply r = Aceita();
    EXPECT_NE(r.status, 200) << r.body;
    Solta();
    EXPECT_EQ(Nota()["situacao"], "PENDENTE");
    EXPECT_TRUE(Contas().empty()) << Contas().dump();
    EXPECT_EQ(Estoque(), 0);
  }

  std::atomic<int> aceitas{0};
  std::vector<std::thread> cliques;
  for (int i = 0; i < 8; ++i)
    cliques.emplace_back([&] {
      Reply r = Aceita();
      if (r.status == 200) {
        ++aceitas;
      } else {
        EXPECT_EQ(Corpo(r)["message"], "Essa nota já está aceita") << r.body;
      }
    });
  for (auto& t : cliques) t.join();
  EXPECT_EQ(aceitas, 1);
  json nota = Nota();
  EXPECT_EQ(nota["situacao"], "ACEITA");
  const json contas = Contas();
  ASSERT_EQ(contas.size(), 3u) << contas.dump();
  std::set<std::string> descricoes, ids;
  for (const auto& c : contas) {
    descricoes.insert(c["descricao"]);
    ids.insert(c["id"]);
  }
  EXPECT_EQ(descricoes,
            (std::set<std::string>{"COMPRA NF 123 DUPLICATA 001", "COMPRA NF 123 DUPLICATA 002",
                                   "COMPRA NF 123 DUPLICATA 003"}));
  std::set<std::string> naNota;
  for (const auto& d : nota["duplicatas"]) naNota.insert(d.value("contaPagarId", ""));
  EXPECT_EQ(naNota, ids);
  EXPECT_EQ(Estoque(), 10);

  // An undo refused by the database changes nothing.
  Recusa("dfe_entrada", "UPDATE");
  EXPECT_NE(A("POST", "/api/nfe-entrada/desfaz-aceite", json{{"id", id_}}).status, 200);
  Solta();
  EXPECT_EQ(Nota()["situacao"], "ACEITA");
  EXPECT_EQ(Contas().size(), 3u);
  EXPECT_EQ(Estoque(), 10);

  // Rejecting an accepted note asks for the undo first.
  Reply rejeita =
      A("POST", "/api/nfe-entrada/rejeitar", json{{"id", id_}, {"motivo", "Sem pedido"}});
  EXPECT_EQ(rejeita.status, 400) << rejeita.body;
  EXPECT_EQ(Corpo(rejeita)["code"], 9);
  EXPECT_EQ(Corpo(rejeita)["message"], "Desfaça o aceite antes de rejeitar a nota");

  Reply desfaz = A("POST", "/api/nfe-entrada/desfaz-aceite", json{{"id", id_}});
  ASSERT_EQ(desfaz.status, 200) << desfaz.body;
  EXPECT_EQ(Corpo(desfaz)["nfe"]["situacao"], "PENDENTE");
  EXPECT_TRUE(Contas().empty());
  EXPECT_EQ(Estoque(), 0);
}

// A supplier's note with inflated totals, re-signed with a certificate
// anyone can make naming the supplier and a protocol whose digest the forger
// set, stores nothing in either organisation: no note, no stock, no
// payable. The same note signed with the supplier's certificate of the
// trusted authority imports, and its acceptance brings stock and payables.
TEST_F(CloudhostNfeEntradaAceiteTest, AForgedCertificateStoresNothing) {
  const std::string chave = ChaveDaCompra(78);
  const auto forjado = pfx::testing::Issue(dfecomponent::testing::PerfilDoEmitente(kFornecedor));
  const std::string forjada = dfecomponent::testing::AssinaCom(Inflada(chave), forjado);
  Reply b = host_->Como("orgB", "POST", "/api/config",
                        json{{"config",
                              {{"nome", "EMPRESA B"},
                               {"cpfCnpj", kEmpresa},
                               {"dfe", {{"regimeTributario", "NORMAL"}}}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  for (const std::string org : {"orgA", "orgB"}) {
    SCOPED_TRACE(org);
    Reply r = host_->Como(org, "POST", "/api/nfe-entrada/importa-xml-string",
                          json{{"xmlString", forjada}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
    EXPECT_EQ(Corpo(r)["message"],
              "O certificado digital que assinou a NF-e não foi emitido por uma autoridade "
              "certificadora confiável (ICP-Brasil): ele diz ter sido emitido por \"EMITENTE DE "
              "TESTE:11222333000181\", e não há como saber se é mesmo do emitente.");
  }
  ASSERT_EQ(Notas().size(), 1u) << "only the purchase imported before";
  EXPECT_EQ(Notas()[0]["id"], id_);
  EXPECT_TRUE(Notas("orgB").empty());
  EXPECT_TRUE(Contas().empty()) << Contas().dump();
  EXPECT_EQ(Estoque(), 0);

  Reply genuina = A("POST", "/api/nfe-entrada/importa-xml-string",
                    json{{"xmlString", dfecomponent::testing::AssinaComoEmitente(Inflada(chave))}});
  ASSERT_EQ(genuina.status, 200) << genuina.body;
  const json nota = Corpo(genuina)["nfe"];
  EXPECT_EQ(nota["situacao"], "PENDENTE");
  EXPECT_EQ(nota["total"], 365);
  EXPECT_EQ(nota["produtos"][0]["quantidade"], 20);
  EXPECT_TRUE(Notas("orgB").empty()) << "orgA's note is orgA's";
  VinculaAoParafuso(nota);
  Reply aceita = A("POST", "/api/nfe-entrada/aceitar",
                   json{{"id", nota["id"]}, {"naturezaOperacao", "COMPRA PARA COMERCIALIZACAO"}});
  ASSERT_EQ(aceita.status, 200) << aceita.body;
  EXPECT_EQ(Estoque(), 20);
  double pagar = 0;
  for (const auto& c : Contas()) pagar += c.value("valor", 0.0);
  EXPECT_DOUBLE_EQ(pagar, 365);
}

TEST_F(CloudhostNfeEntradaAceiteTest, RejectionDeletionAndMissingNotes) {
  struct Caso {
    std::string rota;
    json corpo;
    int status, codigo;
    std::string mensagem;
  } casos[] = {
      {"/api/nfe-entrada/aceitar", json{{"id", "nao-existe"}}, 404, 5,
       "Nota de entrada não encontrada"},
      {"/api/nfe-entrada/desfaz-aceite", json{{"id", "nao-existe"}}, 404, 5,
       "Nota de entrada não encontrada"},
      {"/api/nfe-entrada/rejeitar", json{{"id", "nao-existe"}, {"motivo", "Sem pedido"}}, 404, 5,
       "Nota de entrada não encontrada"},
      {"/api/nfe-entrada/aceitar", json::object(), 400, 3, "id nao passado por parametro"},
      {"/api/nfe-entrada/rejeitar", json{{"id", id_}, {"motivo", "x"}}, 400, 3, ""},
      {"/api/nfe-entrada/rejeitar", json{{"id", id_}, {"motivo", std::string(61, 'a')}}, 400, 3,
       ""},
      {"/api/nfe-entrada/desfaz-aceite", json{{"id", id_}}, 400, 9,
       "Só é possível desfazer o aceite de nota ACEITA. A situação atual dessa nota é PENDENTE"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota + " " + c.corpo.dump());
    Reply r = A("POST", c.rota, c.corpo);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Corpo(r)["code"], c.codigo) << r.body;
    if (!c.mensagem.empty()) {
      EXPECT_EQ(Corpo(r)["message"], c.mensagem);
    }
  }
  Reply r =
      A("POST", "/api/nfe-entrada/rejeitar", json{{"id", id_}, {"motivo", std::string(60, 'a')}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Nota()["situacao"], "REJEITADA");
  EXPECT_EQ(Nota()["entradaMotivoRejeicao"], std::string(60, 'a'));
  Reply de_novo =
      A("POST", "/api/nfe-entrada/rejeitar", json{{"id", id_}, {"motivo", "Sem pedido"}});
  EXPECT_EQ(de_novo.status, 400) << de_novo.body;
  EXPECT_EQ(Corpo(de_novo)["message"], "Essa nota já está rejeitada");
  // A rejected note can still be accepted.
  EXPECT_EQ(Aceita().status, 200);
  EXPECT_EQ(Contas().size(), 3u);
  EXPECT_EQ(Estoque(), 10);

  // Deleting an accepted note takes its payables and stock with it, or
  // keeps the note when the reversal fails.
  Recusa("estoque_movimento", "INSERT");
  EXPECT_NE(A("DELETE", "/api/nfe-entrada/" + id_).status, 200);
  Solta();
  EXPECT_EQ(Nota()["situacao"], "ACEITA");
  EXPECT_EQ(Contas().size(), 3u);
  Reply excluida = A("DELETE", "/api/nfe-entrada/" + id_);
  ASSERT_EQ(excluida.status, 200) << excluida.body;
  EXPECT_EQ(A("GET", "/api/nfe-entrada/" + id_).status, 404);
  EXPECT_TRUE(Contas().empty());
  EXPECT_EQ(Estoque(), 0);
}

// An item that found no product at import links at acceptance to the
// product registered since with its GTIN, and its stock comes in there.
TEST_F(CloudhostNfeEntradaAceiteTest, AnItemLeftOpenAtImportIsLinkedAndStockedAtAcceptance) {
  constexpr char kGtin[] = "7891000100103";
  Reply imp = A(
      "POST", "/api/nfe-entrada/importa-xml-string",
      json{{"xmlString", Compra(ChaveDaCompra(78),
                                {.numero = "124", .nome = "PORCA SEXTAVADA M8", .gtin = kGtin})}});
  ASSERT_EQ(imp.status, 200) << imp.body;
  const std::string nota_id = Corpo(imp)["nfe"]["id"];
  ASSERT_EQ(Corpo(imp)["nfe"]["produtos"][0].value("produtoId", ""), "") << imp.body;

  Reply p = A("POST", "/api/produtos",
              json{{"produto", {{"nome", "Porca M8"}, {"un", "UN"}, {"codigoBarra", kGtin}}}});
  ASSERT_EQ(p.status, 200) << p.body;
  const std::string porca = Corpo(p)["produto"]["id"];

  Reply r = A("POST", "/api/nfe-entrada/aceitar",
              json{{"id", nota_id},
                   {"naturezaOperacao", "COMPRA PARA COMERCIALIZACAO"},
                   {"cadastraNaoVinculados", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json nota = Corpo(A("GET", "/api/nfe-entrada/" + nota_id))["nfe"];
  EXPECT_EQ(nota["situacao"], "ACEITA");
  const json item = nota["produtos"][0];
  EXPECT_EQ(item.value("produtoId", ""), porca) << item.dump();
  EXPECT_EQ(item.value("entradaVinculadoPor", "").rfind("Cadastrado por esta nota · ", 0), 0u)
      << item.dump();
  const json produto = Corpo(A("GET", "/api/produtos/" + porca))["produto"];
  EXPECT_EQ(produto["estoques"]["PADRAO"].value("quantidade", 0.0), 10) << produto.dump();
  EXPECT_EQ(produto.value("codigoBarra", ""), kGtin);
  // The registration at acceptance found the product by its GTIN: no copy.
  const json lista = Corpo(A("POST", "/api/produtos/list", json::object()));
  int com_gtin = 0;
  for (const auto& pr : lista.value("produtoList", json::array()))
    com_gtin += pr.value("codigoBarra", "") == kGtin;
  EXPECT_EQ(com_gtin, 1) << lista.dump();
  EXPECT_EQ(Contas().size(), 3u);
}

// Two supplier products of one description and distinct codes become two
// products, each with its own stock: the items link by the supplier's code
// they were registered under, not by the shared name.
TEST_F(CloudhostNfeEntradaAceiteTest, DistinctSupplierCodesOfOneDescriptionStayTwoProducts) {
  const std::string id = Importa(CompraSemGtin(
      ChaveDaCompra(90), {{"880945", "CABO FLEX 2,5MM", 2}, {"880930", "CABO FLEX 2,5MM", 3}}));
  Reply r = AceitaCadastrando(id);
  ASSERT_EQ(r.status, 200) << r.body;
  const json itens = Corpo(A("GET", "/api/nfe-entrada/" + id))["nfe"]["produtos"];
  ASSERT_EQ(itens.size(), 2u);
  const std::string a = itens[0].value("produtoId", ""), b = itens[1].value("produtoId", "");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b) << itens.dump();
  EXPECT_EQ(itens[0]["entradaVinculadoPor"],
            "Cadastrado por esta nota · Vinculado pelo código do fornecedor '880945'");
  EXPECT_EQ(EstoqueDe(a), 2);
  EXPECT_EQ(EstoqueDe(b), 3);
  EXPECT_EQ(Corpo(A("GET", "/api/produtos/" + b))["produto"]["codigoReferencia"], "880930");
}

// A description that names an inactive product links to nothing at import;
// acceptance refuses it by that product, or reactivates it when asked, and
// the stock goes in only then.
TEST_F(CloudhostNfeEntradaAceiteTest, AnInactiveProductOfTheSameNameRefusesTheAcceptance) {
  Reply p = A("POST", "/api/produtos",
              json{{"produto",
                    {{"nome", "PORCA M10"},
                     {"codigoProduto", "PM10"},
                     {"un", "UN"},
                     {"situacao", "INATIVO"}}}});
  ASSERT_EQ(p.status, 200) << p.body;
  const json inativo = Corpo(p)["produto"];
  const std::string id = Importa(CompraSemGtin(ChaveDaCompra(91), {{"555", "PORCA M10", 100}}));
  EXPECT_EQ(Corpo(A("GET", "/api/nfe-entrada/" + id))["nfe"]["produtos"][0].value("produtoId", ""),
            "");
  Reply recusa = AceitaCadastrando(id);
  EXPECT_EQ(recusa.status, 400) << recusa.body;
  EXPECT_EQ(Corpo(recusa)["code"], 9);
  EXPECT_EQ(Corpo(recusa)["message"],
            "PRODUTO_INATIVO: PORCA M10 (código PM10) está inativo no estoque.");
  EXPECT_EQ(Corpo(A("GET", "/api/nfe-entrada/" + id))["nfe"]["situacao"], "PENDENTE");
  EXPECT_EQ(EstoqueDe(inativo["id"]), 0);

  Reply reativa = AceitaCadastrando(id, /*reativa=*/true);
  ASSERT_EQ(reativa.status, 200) << reativa.body;
  EXPECT_EQ(
      Corpo(A("GET", "/api/produtos/" + inativo["id"].get<std::string>()))["produto"]["situacao"],
      "ATIVO");
  EXPECT_EQ(EstoqueDe(inativo["id"]), 100);
}

// After the acceptance the linked product takes the supplier's code and
// GTIN where it had none (in the background: the answer does not wait).
TEST_F(CloudhostNfeEntradaAceiteTest, AcceptanceCompletesTheLinkedProductsCodes) {
  constexpr char kGtin[] = "7891000100110";
  const std::string id =
      Importa(Compra(ChaveDaCompra(92), {.numero = "125", .nome = "ARRUELA LISA", .gtin = kGtin}));
  Reply p = A("POST", "/api/produtos", json{{"produto", {{"nome", "Arruela lisa"}, {"un", "UN"}}}});
  ASSERT_EQ(p.status, 200) << p.body;
  const std::string arruela = Corpo(p)["produto"]["id"];
  const std::string nome = Corpo(p)["produto"]["nome"];
  json item = Corpo(A("GET", "/api/nfe-entrada/" + id))["nfe"]["produtos"][0];
  item["produtoId"] = arruela;
  item["produtoNome"] = "ARRUELA LISA";
  SemDatasVazias(item);
  ASSERT_EQ(A("PUT", "/api/nfe-entrada/produtos/" + item["id"].get<std::string>(),
              json{{"nfeId", id}, {"produto", item}})
                .status,
            200);
  Reply r = A("POST", "/api/nfe-entrada/aceitar",
              json{{"id", id}, {"naturezaOperacao", "COMPRA PARA COMERCIALIZACAO"}});
  ASSERT_EQ(r.status, 200) << r.body;
  json produto;
  EXPECT_TRUE(Eventually(
      [&] {
        produto = Corpo(A("GET", "/api/produtos/" + arruela))["produto"];
        return produto.value("codigoBarra", "") == kGtin;
      },
      std::chrono::seconds(20)))
      << produto.dump() << host_->processo().Output();
  EXPECT_EQ(produto.value("codigoProduto", ""), "P1");
  EXPECT_EQ(produto.value("nome", ""), nome) << "the rest as the product had it";
}

// The note's own fields change through its update: the header and the
// transport as sent, while the items, instalments, situation, total and
// the supplier's key stay as imported.
TEST_F(CloudhostNfeEntradaAceiteTest, TheUpdateChangesTheNotesOwnFieldsOnly) {
  json nota = Nota();
  SemDatasVazias(nota);
  const json antes = nota;
  nota["obs"] = "CONFERIDA NO RECEBIMENTO";
  nota["transpNome"] = "TRANSPORTES RAPIDOS";
  nota["chave"] = ChaveDaCompra(99);
  nota["situacao"] = "ACEITA";
  nota["produtos"] = json::array();
  Reply r = A("PUT", "/api/nfe-entrada/update", json{{"id", id_}, {"nfe", nota}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json depois = Nota();
  EXPECT_EQ(depois["obs"], "CONFERIDA NO RECEBIMENTO");
  EXPECT_EQ(depois["transpNome"], "TRANSPORTES RAPIDOS");
  EXPECT_EQ(depois["chave"], antes["chave"]);
  EXPECT_EQ(depois["situacao"], "PENDENTE");
  EXPECT_EQ(depois["produtos"].size(), antes["produtos"].size());
  EXPECT_EQ(depois["duplicatas"].size(), 3u);
  EXPECT_EQ(depois["total"], antes["total"]);
  EXPECT_EQ(depois["pessoa"]["cpfCnpj"], kFornecedor);

  Reply semId = A("PUT", "/api/nfe-entrada/update", json{{"nfe", nota}});
  EXPECT_EQ(semId.status, 400) << semId.body;
  EXPECT_EQ(Corpo(semId)["message"], "Informe o id do registro para atualizar");
}

}  // namespace
}  // namespace dv::testing::nfe_entrada_aceite_e2e
