// The issued notes on the cloud test host over HTTP, on PostgreSQL: the
// import of the company's XML (one file, a ZIP, again, several at once)
// stored once per key in the instance of the note's kind, the refusals that
// store nothing, the XML served by key and the triggers over every
// organisation behind the admin token.
#include <random>
#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::notas_fiscais_e2e {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::kTokenAdmin;
using json = nlohmann::json;

constexpr char kCnpjEmpresa[] = "12345678000195";
constexpr char kCnpjOutra[] = "11222333000181";

std::string Chave(const std::string& cnpj, const std::string& modelo, int numero) {
  const std::string k43 = absl::StrFormat("352612%s%s001%09d1%08d", cnpj, modelo, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// A processed note of the issuer; cStat 0 leaves the protocol out.
std::string Nota(const std::string& emitente, const std::string& modelo, int numero,
                 int cstat = 100) {
  const std::string chave = Chave(emitente, modelo, numero);
  std::string xml = absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>)", modelo,
      "</mod><serie>1</serie><nNF>", numero,
      "</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis>"
      "<tpAmb>2</tpAmb></ide>",
      "<emit><CNPJ>", emitente,
      "</CNPJ><xNome>EMPRESA A</xNome><enderEmit><xLgr>RUA A</xLgr><nro>10</nro>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>1</IE></emit>",
      R"(<det nItem="1"><prod><cProd>P1</cProd><xProd>PARAFUSO</xProd><NCM>73181500</NCM>)",
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>10</qCom><vUnCom>2.5</vUnCom><vProd>25</vProd></prod>",
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vNF>25</vNF></ICMSTot></total>",
      "<pag><detPag><tPag>01</tPag><vPag>25</vPag></detPag></pag></infNFe></NFe>");
  if (cstat != 0) {
    absl::StrAppend(&xml, R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
                    "</chNFe><nProt>135260000000042</nProt><cStat>", cstat,
                    "</cStat></infProt></protNFe>");
  }
  return xml + "</nfeProc>";
}

// Bytes that do not compress.
std::string Aleatorio(size_t n) {
  std::mt19937 gerador(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gerador() & 0xff);
  return out;
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entradas) {
  file::ZipFile z;
  for (const auto& [nome, texto] : entradas) EXPECT_TRUE(z.AddFile(nome, texto).ok());
  auto bytes = z.Close();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

class CloudhostNotasFiscaisTest : public CloudhostNuvemTest {
 protected:
  void Configura(const std::string& org, const std::string& cnpj) {
    Reply r = host_->Como(org, "POST", "/api/config",
                          json{{"config",
                                {{"nome", "EMPRESA " + org},
                                 {"cpfCnpj", cnpj},
                                 {"dfe", {{"regimeTributario", "NORMAL"}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Reply Importa(const std::string& servico, const std::string& bytes, const std::string& ext,
                const std::string& org = "orgA") const {
    return host_->Como(org, "POST", "/api/" + servico + "/importa-xml",
                       json{{"file", file::EncodeBase64(bytes)}, {"extensao", ext}});
  }
  json Lista(const std::string& servico, const std::string& org = "orgA") const {
    Reply r = host_->Como(org, "POST", "/api/" + servico + "/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    json l = Corpo(r)["nfeList"];
    return l.is_null() ? json::array() : l;
  }
  // The ids by key of a service's notes.
  std::map<std::string, std::string> IdsPorChave(const std::string& servico) const {
    std::map<std::string, std::string> out;
    for (const auto& n : Lista(servico)) out[n["chave"]] = n["id"];
    return out;
  }
};

TEST_F(CloudhostNotasFiscaisTest, ZipImportStoresEachNoteOncePerKeyInItsKind) {
  host_ = Inicia("notas-zip.log");
  Configura("orgA", kCnpjEmpresa);
  const std::string nfe = Nota(kCnpjEmpresa, "55", 7);
  const std::string nfce = Nota(kCnpjEmpresa, "65", 9);
  const std::string zip = Zip({{"a.xml", nfe},
                               {"b.xml", nfce},
                               {"a-de-novo.xml", nfe},
                               {"outra.xml", Nota(kCnpjOutra, "55", 3)},
                               {"sem-protocolo.xml", Nota(kCnpjEmpresa, "55", 4, 0)},
                               {"denegada-110.xml", Nota(kCnpjEmpresa, "55", 5, 110)},
                               {"leia-me.txt", "nada de nota aqui"},
                               {"foto.bin", Aleatorio(size_t{7} << 20)}});
  // Past the 8 MiB of other JSON bodies once in base64.
  ASSERT_GT(file::EncodeBase64(zip).size(), size_t{8} << 20);
  Reply r = Importa("nfe", zip, "zip");
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  ASSERT_EQ(Corpo(r)["nfe"].size(), 2u) << r.body;

  // The NFC-e sent to the NF-e service is the NFC-e instance's.
  auto nfes = IdsPorChave("nfe");
  auto nfces = IdsPorChave("nfce");
  ASSERT_EQ(nfes.size(), 1u);
  ASSERT_EQ(nfces.size(), 1u);
  EXPECT_EQ(nfes.count(Chave(kCnpjEmpresa, "55", 7)), 1u);
  EXPECT_EQ(nfces.count(Chave(kCnpjEmpresa, "65", 9)), 1u);
  const json gravada = Lista("nfce")[0];
  EXPECT_EQ(gravada["tipo"], "nfce");
  EXPECT_EQ(gravada["situacao"], "AUTORIZADA");
  EXPECT_EQ(gravada["importada"], true);

  // Again, and four at once from either service: the same notes, the same
  // ids. At once without the filler: one address's bodies together stay
  // within its share of the server.
  ASSERT_EQ(Importa("nfce", zip, ".zip").status, 200);
  const std::string pequeno = Zip({{"a.xml", nfe}, {"b.xml", nfce}, {"a-de-novo.xml", nfe}});
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      Reply again = Importa(i % 2 ? "nfe" : "nfce", pequeno, "zip");
      EXPECT_EQ(again.status, 200) << again.body;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(IdsPorChave("nfe"), nfes);
  EXPECT_EQ(IdsPorChave("nfce"), nfces);

  // The XML served by key.
  Reply xml = host_->Como("orgA", "GET", "/api/orgA/nfe/xml?chave=" + Chave(kCnpjEmpresa, "55", 7));
  ASSERT_EQ(xml.status, 200) << xml.body;
  EXPECT_NE(xml.body.find("<nNF>7</nNF>"), std::string::npos) << xml.body;
  Reply semNota =
      host_->Como("orgA", "GET", "/api/orgA/nfe/xml?chave=" + Chave(kCnpjEmpresa, "55", 8));
  EXPECT_EQ(semNota.status, 422) << semNota.body;

  // Organisation B sees none of A's notes and keeps the key as its own.
  Configura("orgB", kCnpjEmpresa);
  EXPECT_TRUE(Lista("nfe", "orgB").empty());
  Reply b = Importa("nfe", nfe, "xml", "orgB");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(Corpo(b)["nfe"][0]["id"], nfes.begin()->second);
  EXPECT_EQ(IdsPorChave("nfe"), nfes);
}

TEST_F(CloudhostNotasFiscaisTest, RefusedFilesStoreNothing) {
  host_ = Inicia("notas-recusas.log");
  Configura("orgA", kCnpjEmpresa);
  const std::string nfe = Nota(kCnpjEmpresa, "55", 7);
  struct Caso {
    std::string nome, servico, bytes, ext, mensagem;
    json corpo = nullptr;
  } casos[] = {
      {"upper-case extension", "nfe", nfe, "XML",
       "Arquivo parece não ser um arquivo XML ou ZIP valido."},
      {"another issuer", "nfe", Nota(kCnpjOutra, "55", 1), "xml",
       "O XML não foi emitido pelo CNPJ desta empresa 12345678000195"},
      {"no protocol", "nfe", Nota(kCnpjEmpresa, "55", 2, 0), "xml",
       "Nao e possível importar Nfe que não tenha sido AUTORIZADA, CANCELADA OU DENEGADA"},
      {"denied 110", "nfce", Nota(kCnpjEmpresa, "65", 3, 110), "xml",
       "Nao e possível importar Nfe que não tenha sido AUTORIZADA, CANCELADA OU DENEGADA"},
      {"not a zip", "nfe", "isto não é um zip", "zip",
       "Arquivo parece não ser um arquivo ZIP valido: "},
      {"sales on the NF-e service", "nfe", nfe, "xml",
       "A geração das vendas pela importação está disponível só para NFC-e",
       json{{"file", file::EncodeBase64(nfe)}, {"extensao", "xml"}, {"geraPedidos", true}}},
  };
  for (const auto& c : casos) {
    Reply r = c.corpo.is_null()
                  ? Importa(c.servico, c.bytes, c.ext)
                  : host_->Como("orgA", "POST", "/api/" + c.servico + "/importa-xml", c.corpo);
    EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << c.nome;
    EXPECT_NE(Corpo(r).value("message", "").find(c.mensagem), std::string::npos)
        << c.nome << ": " << r.body;
  }
  // "rar" is accepted and imports nothing.
  Reply rar = Importa("nfe", "Rar!", "rar");
  EXPECT_EQ(rar.status, 200) << rar.body;
  EXPECT_TRUE(Lista("nfe").empty());
  EXPECT_TRUE(Lista("nfce").empty());
}

// The triggers run over every organisation: the admin token or the
// process's own call only.
TEST_F(CloudhostNotasFiscaisTest, TriggersNeedTheAdminToken) {
  host_ = Inicia("notas-gatilhos.log");
  for (const char* rota :
       {"/api/dfe/envio_xml_contabilidade", "/api/dfe/autoriza_contingencia",
        "/api/dfe/envia_relatorio_inconsistencia", "/api/dfe/envia_relatorio_saltos_numeracao",
        "/api/dfe/corrige_saltos_numeracao"}) {
    Reply usuario = host_->Como("orgA", "POST", rota);
    EXPECT_EQ(usuario.status, 403) << rota << ": " << usuario.body;
    Reply outro = host_->Chama("POST", rota, nullptr,
                               {"X-Test-User: u1 Ana", "X-Test-Org: orgA", "Token: outro"});
    EXPECT_EQ(outro.status, 403) << rota << ": " << outro.body;
    Reply admin = host_->Chama(
        "POST", rota, nullptr,
        {"X-Test-User: u1 Ana", "X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
    EXPECT_NE(admin.status, 403) << rota << ": " << admin.body;
  }
}

// On PostgreSQL the note tables carry the dashboard's generated columns and
// their index from the first start; a second start changes nothing.
TEST_F(CloudhostNotasFiscaisTest, AggregationColumnsOnEveryNoteTable) {
  auto conta = [&](const std::string& sql) {
    auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
    auto r = pool->Exec(Context(), sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.status();
    return r.ok() ? r->Primeiro() : std::string();
  };
  for (int inicio = 0; inicio < 2; ++inicio) {
    SCOPED_TRACE(inicio);
    host_.reset();
    host_ = Inicia(absl::StrCat("notas-migracao-", inicio, ".log"));
    if (inicio == 0) {
      Configura("orgA", kCnpjEmpresa);
      ASSERT_EQ(Importa("nfce", Nota(kCnpjEmpresa, "65", 9), "xml").status, 200);
    }
    for (const char* t : {"dfe_nfe", "dfe_nfce", "dfe_entrada"}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(conta(absl::StrCat("SELECT count(*) FROM information_schema.columns WHERE ",
                                   "table_name = '", t, "' AND is_generated = 'ALWAYS'")),
                "7");
      EXPECT_EQ(conta(absl::StrCat("SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_", t,
                                   "_agregacao'")),
                "1");
    }
    EXPECT_EQ(conta("SELECT situacao || ' ' || total FROM dfe_nfce"), "AUTORIZADA 25");
    ASSERT_EQ(Lista("nfce").size(), 1u);
  }
}

}  // namespace
}  // namespace dv::testing::notas_fiscais_e2e
