// The issued notes on the cloud test host over HTTP, on PostgreSQL: the
// import of the company's XML (one file, a ZIP, again, several at once)
// stored once per key in the instance of the note's kind, the refusals that
// store nothing, the XML served by key and the triggers over every
// organisation behind the admin token.
#include <random>
#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "crypt/pfx/testing/certgen.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_entradas.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"

namespace dv::testing::notas_fiscais_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::kTokenAdmin;
using json = nlohmann::json;

constexpr char kCnpjEmpresa[] = "12345678000195";
constexpr char kCnpjOutra[] = "11222333000181";

using cloudhost_notas::Chave;
using cloudhost_notas::Nota;

// The note with the payments (tPag, vPag) in place of its one cash payment
// of 25.00, and a recipient when `destinatario` is given.
std::string Com(std::string xml, const std::vector<std::pair<std::string, std::string>>& pagamentos,
                const std::string& destinatario = "") {
  std::string pag = "<pag>";
  for (const auto& [tpag, vpag] : pagamentos)
    absl::StrAppend(&pag, "<detPag><tPag>", tpag, "</tPag><vPag>", vpag, "</vPag></detPag>");
  pag += "</pag>";
  const std::string antes = "<pag><detPag><tPag>01</tPag><vPag>25</vPag></detPag></pag>";
  xml.replace(xml.find(antes), antes.size(), pag);
  if (!destinatario.empty()) {
    xml.replace(xml.find("</emit>"), 7,
                absl::StrCat("</emit><dest><CNPJ>", destinatario,
                             "</CNPJ><xNome>EMPRESA A</xNome><enderDest><UF>SP</UF></enderDest>"
                             "<indIEDest>9</indIEDest></dest>"));
  }
  return xml;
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

// An authorised NFC-e imported with its sales becomes one closed sale, paid
// in cash above its total with the change taken from the cash payment and
// linked to the note; again, or at once, no second sale.
TEST_F(CloudhostNotasFiscaisTest, AnImportedNfceBecomesOneClosedSale) {
  host_ = Inicia("notas-vendas.log");
  Configura("orgA", kCnpjEmpresa);
  // A method that moves no register: the sale alone (the register's
  // posting is the next test's).
  Reply forma = host_->Como("orgA", "POST", "/api/payment-method",
                            json{{"paymentMethod",
                                  {{"nome", "Dinheiro"},
                                   {"tipoPagamento", "DINHEIRO"},
                                   {"disponivelVenda", true},
                                   {"naoMovimentaCaixa", true}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  const std::string nfce = Com(Nota(kCnpjEmpresa, "65", 21), {{"01", "30.00"}});
  auto importa = [&](const std::string& bytes, const std::string& ext) {
    return host_->Como(
        "orgA", "POST", "/api/nfce/importa-xml",
        json{{"file", file::EncodeBase64(bytes)}, {"extensao", ext}, {"geraPedidos", true}});
  };
  auto vendas = [&] {
    Reply r = host_->Como("orgA", "POST", "/api/pedidos/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    json l = Corpo(r)["pedidoList"];
    return l.is_null() ? json::array() : l;
  };
  Reply r = importa(nfce, "xml");
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const std::string nota = Corpo(r)["nfe"][0]["id"];
  json lista = vendas();
  ASSERT_EQ(lista.size(), 1u) << lista.dump();
  const json venda = lista[0];
  EXPECT_EQ(venda["origem"], "NFCE");
  EXPECT_EQ(venda["origemId"], nota);
  EXPECT_EQ(venda["nfceId"], nota);
  EXPECT_NE(venda.value("situacao", ""), "PENDENTE") << venda.dump();
  EXPECT_DOUBLE_EQ(venda["valorTotal"].get<double>(), 25.0);
  ASSERT_EQ(venda["pagamentos"].size(), 1u);
  EXPECT_DOUBLE_EQ(venda["pagamentos"][0]["valorPago"].get<double>(), 30.0);
  EXPECT_DOUBLE_EQ(venda["pagamentos"][0]["valorLiquido"].get<double>(), 25.0);
  EXPECT_EQ(venda["pagamentos"][0]["formaPagamentoId"], Corpo(forma)["paymentMethod"]["id"]);
  ASSERT_EQ(venda["produtos"].size(), 1u);
  EXPECT_FALSE(venda["produtos"][0].value("produtoId", "").empty()) << venda.dump();

  // Again, in a ZIP, and four at once: the same sale.
  ASSERT_EQ(importa(nfce, "xml").status, 200);
  ASSERT_EQ(importa(Zip({{"a.xml", nfce}}), "zip").status, 200);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      Reply again = i % 2 ? importa(nfce, "xml") : importa(Zip({{"a.xml", nfce}}), "zip");
      EXPECT_EQ(again.status, 200) << again.body;
    });
  }
  for (auto& t : ts) t.join();
  lista = vendas();
  ASSERT_EQ(lista.size(), 1u) << lista.dump();
  EXPECT_EQ(lista[0]["id"], venda["id"]);

  // A new note at once from several imports: one sale too.
  const std::string outra = Com(Nota(kCnpjEmpresa, "65", 22), {{"01", "25.00"}});
  ts.clear();
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      Reply again = importa(outra, "xml");
      EXPECT_EQ(again.status, 200) << again.body;
    });
  }
  for (auto& t : ts) t.join();
  lista = vendas();
  EXPECT_EQ(lista.size(), 2u) << lista.dump();
}

// An imported NFC-e paid in cash becomes a closed sale whose payment is
// posted into the sales register, the change left out; importing it again
// posts nothing more.
TEST_F(CloudhostNotasFiscaisTest, AnImportedCashNfcePostsItsPaymentIntoTheSalesRegister) {
  host_ = Inicia("notas-vendas-caixa.log");
  Configura("orgA", kCnpjEmpresa);
  Reply forma = host_->Como(
      "orgA", "POST", "/api/payment-method",
      json{{"paymentMethod",
            {{"nome", "Dinheiro"}, {"tipoPagamento", "DINHEIRO"}, {"disponivelVenda", true}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  const std::string nfce = Com(Nota(kCnpjEmpresa, "65", 31), {{"01", "30.00"}});
  auto importa = [&] {
    return host_->Como(
        "orgA", "POST", "/api/nfce/importa-xml",
        json{{"file", file::EncodeBase64(nfce)}, {"extensao", "xml"}, {"geraPedidos", true}});
  };
  auto movimentos = [&] {
    Reply r = host_->Como("orgA", "POST", "/api/movimento-caixa/list",
                          json{{"filter", {{"limit", 100}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    json l = Corpo(r)["movimentoCaixaList"];
    return l.is_null() ? json::array() : l;
  };
  Reply r = importa();
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  Reply lista = host_->Como("orgA", "POST", "/api/pedidos/list", json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  const json vendas = Corpo(lista)["pedidoList"];
  ASSERT_EQ(vendas.size(), 1u) << lista.body;
  const json venda = vendas[0];
  EXPECT_EQ(venda["situacao"], "FECHADO") << venda.dump();
  ASSERT_EQ(venda["pagamentos"].size(), 1u);
  EXPECT_EQ(venda["pagamentos"][0]["situacao"], "EFETIVADO");

  json movs = movimentos();
  ASSERT_EQ(movs.size(), 1u) << movs.dump();
  const json m = movs[0];
  EXPECT_EQ(m["source"], "PAGAMENTO PEDIDO");
  EXPECT_EQ(m["sourceId"], venda["pagamentos"][0]["id"]);
  EXPECT_EQ(m["caixa"], "VENDAS");
  EXPECT_EQ(m["operacao"], "c");
  EXPECT_DOUBLE_EQ(m.value("valor", 0.0), 25.0);
  EXPECT_EQ(m["formaPagamentoId"], Corpo(forma)["paymentMethod"]["id"]);

  ASSERT_EQ(importa().status, 200);
  EXPECT_EQ(movimentos().size(), 1u);
}

// With the registries asked for, the recipient becomes a customer and the
// items' products are registered.
TEST_F(CloudhostNotasFiscaisTest, RecipientsAndProductsGoToTheirRegistries) {
  host_ = Inicia("notas-cadastros.log");
  Configura("orgA", kCnpjEmpresa);
  const std::string nfe = Com(Nota(kCnpjEmpresa, "55", 61), {{"01", "25"}}, "99888777000166");
  Reply r = host_->Como("orgA", "POST", "/api/nfe/importa-xml",
                        json{{"file", file::EncodeBase64(nfe)},
                             {"extensao", "xml"},
                             {"importaCliente", true},
                             {"importaProdutos", true}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  Reply pessoas = host_->Como("orgA", "POST", "/api/pessoas/list", json::object());
  ASSERT_EQ(pessoas.status, 200) << pessoas.body;
  const json lista = Corpo(pessoas)["personList"];
  ASSERT_EQ(lista.size(), 1u) << pessoas.body;
  EXPECT_EQ(lista[0]["cpfCnpj"], "99888777000166");
  EXPECT_NE(lista[0].dump().find("customer"), std::string::npos) << lista[0].dump();
  Reply produtos = host_->Como("orgA", "POST", "/api/produtos/list", json::object());
  ASSERT_EQ(produtos.status, 200) << produtos.body;
  ASSERT_EQ(Corpo(produtos)["produtoList"].size(), 1u) << produtos.body;
  EXPECT_EQ(Corpo(produtos)["produtoList"][0]["nome"], "PARAFUSO");
}

// The payments that cannot make a sale refuse the import with the note's
// number; the sales already made stay.
TEST_F(CloudhostNotasFiscaisTest, PaymentsThatMakeNoSale) {
  host_ = Inicia("notas-vendas-recusas.log");
  Configura("orgA", kCnpjEmpresa);
  ASSERT_EQ(host_
                ->Como("orgA", "POST", "/api/payment-method",
                       json{{"paymentMethod",
                             {{"nome", "Dinheiro"},
                              {"tipoPagamento", "DINHEIRO"},
                              {"disponivelVenda", true}}}})
                .status,
            200);
  struct Caso {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> pagamentos;
    std::string mensagem;
  } casos[] = {
      {"card without method",
       {{"03", "25.00"}},
       "Nenhuma forma de pagamento disponível na venda é do tipo Cartão Crédito, usado na NFC-e "
       "nº 31. Cadastre uma em Formas de Pagamento"},
      {"below the total",
       {{"01", "24.99"}},
       "Os pagamentos da NFC-e nº 31 não cobrem o total dos itens"},
      {"others", {{"99", "25.00"}}, "do tipo Outros, usado na NFC-e nº 31"},
  };
  for (const auto& c : casos) {
    Reply r = host_->Como(
        "orgA", "POST", "/api/nfce/importa-xml",
        json{{"file", file::EncodeBase64(Com(Nota(kCnpjEmpresa, "65", 31), c.pagamentos))},
             {"extensao", "xml"},
             {"geraPedidos", true}});
    EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << c.nome;
    EXPECT_NE(Corpo(r).value("message", "").find(c.mensagem), std::string::npos)
        << c.nome << ": " << r.body;
  }
  Reply r = host_->Como("orgA", "POST", "/api/pedidos/list", json::object());
  EXPECT_TRUE(Corpo(r)["pedidoList"].empty()) << r.body;
}

// The incoming instance's ZIP: each supplier note imported, the refused
// ones counted with their reasons; the imported one's XML served by key.
TEST_F(CloudhostNotasFiscaisTest, IncomingNoteZipCountsImportedAndRefused) {
  host_ = Inicia("notas-entrada-zip.log", {}, cloudhost_e2e::ConfiaNosEmitentes(dir_));
  Configura("orgA", kCnpjEmpresa);
  // Suppliers' notes come signed and authorised.
  const std::string paraEmpresa = dfecomponent::testing::AssinaComoEmitente(
      Com(Nota(kCnpjOutra, "55", 41), {{"01", "25"}}, kCnpjEmpresa));
  const std::string paraOutra = dfecomponent::testing::AssinaComoEmitente(
      Com(Nota(kCnpjOutra, "55", 42), {{"01", "25"}}, "99888777000166"));
  // Signed with a certificate no trusted authority issued.
  const std::string forjada = dfecomponent::testing::AssinaCom(
      Com(Nota(kCnpjOutra, "55", 43), {{"01", "25"}}, kCnpjEmpresa),
      pfx::testing::Issue(dfecomponent::testing::PerfilDoEmitente(kCnpjOutra)));
  Reply r = Importa(
      "nfe-entrada",
      Zip({{"a.xml", paraEmpresa}, {"b.xml", paraOutra}, {"c.txt", "texto"}, {"d.xml", forjada}}),
      "zip");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Corpo(r)["code"], 3);
  EXPECT_NE(Corpo(r).value("message", "").find("1 nota(s) importada(s) e 2 recusada(s)"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("não foi emitido por uma autoridade certificadora confiável"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(Lista("nfe-entrada").size(), 1u);
  // The XML of an NF-e key is served from the incoming notes when no issued
  // note has it.
  Reply xml = host_->Como("orgA", "GET", "/api/orgA/nfe/xml?chave=" + Chave(kCnpjOutra, "55", 41));
  ASSERT_EQ(xml.status, 200) << xml.body;
  EXPECT_NE(xml.body.find("<nNF>41</nNF>"), std::string::npos) << xml.body;
  EXPECT_EQ(
      host_->Como("orgA", "GET", "/api/orgA/nfe/xml?chave=" + Chave(kCnpjOutra, "55", 42)).status,
      422);
  Reply vazio = Importa("nfe-entrada", Zip({{"c.txt", "texto"}}), "zip");
  EXPECT_EQ(vazio.status, 400);
  EXPECT_EQ(Corpo(vazio)["message"], "O arquivo ZIP não tem nenhum XML de NF-e.");
}

// The DANFE of a stored note is the report generator's PDF of the note's
// print data under the layout of its kind.
TEST_F(CloudhostNotasFiscaisTest, DanfeOfAStoredNoteFromTheReportGenerator) {
  constexpr char kPdf[] = "%PDF-1.4 danfe de teste";
  cloudhost_notas::GeradorDeRelatorios gerador(kPdf);
  host_ = Inicia("notas-danfe.log", {},
                 {{"REPORT_GENERATOR_URL", gerador.Url()}, {"REQUESTS_PERMITE_LOOPBACK", "true"}});
  Configura("orgA", kCnpjEmpresa);
  const std::string chave = Chave(kCnpjEmpresa, "65", 51);
  ASSERT_EQ(Importa("nfce", Nota(kCnpjEmpresa, "65", 51), "xml").status, 200);
  Reply pdf = host_->Como("orgA", "GET", "/api/orgA/nfe/danfe?chave=" + chave);
  ASSERT_EQ(pdf.status, 200) << pdf.body << host_->processo().Output();
  EXPECT_EQ(pdf.body, kPdf);
  {
    const auto pedidos = gerador.Pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(cloudhost_notas::GeradorDeRelatorios::Relatorio(pedidos[0]), "danfeNfce")
        << pedidos[0].dump();
    EXPECT_NE(pedidos[0].dump().find(chave), std::string::npos);
  }
  struct Caso {
    std::string nome, chave;
  } casos[] = {{"no note", Chave(kCnpjEmpresa, "65", 52)}, {"not a key", "123"}, {"no key", ""}};
  for (const auto& c : casos) {
    Reply r = host_->Como("orgA", "GET", "/api/orgA/nfe/danfe?chave=" + c.chave);
    EXPECT_EQ(r.status, 422) << c.nome << ": " << r.body;
  }
}

// The Danfe operation of each issued kind: the report generator's file
// under the layout of the note's kind (PDF, or the HTML asked for), or the
// layout with the note's data for the screen to draw; another company's
// note is none of the caller's.
TEST_F(CloudhostNotasFiscaisTest, DanfeOperationOfEachKind) {
  constexpr char kPdf[] = "%PDF-1.4 danfe das notas";
  cloudhost_notas::GeradorDeRelatorios gerador(kPdf);
  host_ = Inicia("notas-danfe-rpc.log", {},
                 {{"REPORT_GENERATOR_URL", gerador.Url()}, {"REQUESTS_PERMITE_LOOPBACK", "true"}});
  Configura("orgA", kCnpjEmpresa);
  Configura("orgB", kCnpjEmpresa);
  ASSERT_EQ(Importa("nfe", Nota(kCnpjEmpresa, "55", 61), "xml").status, 200);
  ASSERT_EQ(Importa("nfce", Nota(kCnpjEmpresa, "65", 62), "xml").status, 200);
  struct Caso {
    std::string servico, modelo, layout, tipo, bandas;
    int numero;
  } casos[] = {{"nfe", "55", "danfeNfe", "nfe", "DANFENFe", 61},
               {"nfce", "65", "danfeNfce", "nfce", "DANFENFCe", 62}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.servico);
    const std::string chave = Chave(kCnpjEmpresa, c.modelo, c.numero);
    const std::string id = IdsPorChave(c.servico)[chave];
    ASSERT_FALSE(id.empty());
    for (const char* modo : {"DANFE_TIPO_PDF", "DANFE_TIPO_HTML"}) {
      const size_t antes = gerador.Pedidos().size();
      Reply r = host_->Como("orgA", "POST", "/api/" + c.servico + "/danfe",
                            json{{"ids", {id}}, {"danfeTipo", modo}});
      ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
      const json e = Corpo(r)["danfeResponseList"][0];
      EXPECT_EQ(file::DecodeBase64(e.value("danfeData", "")), kPdf);
      EXPECT_EQ(e.value("chave", ""), chave);
      EXPECT_EQ(e.value("filename", ""),
                absl::StrCat(chave, "-", c.tipo,
                             std::string(modo) == "DANFE_TIPO_PDF" ? ".pdf" : ".html"));
      const auto pedidos = gerador.Pedidos();
      ASSERT_EQ(pedidos.size(), antes + 1);
      EXPECT_EQ(cloudhost_notas::GeradorDeRelatorios::Relatorio(pedidos.back()), c.layout);
      EXPECT_EQ(pedidos.back().value("outputFile", ""), e.value("filename", ""));
    }
    Reply tela = host_->Como("orgA", "POST", "/api/" + c.servico + "/danfe",
                             json{{"ids", {id}}, {"danfeTipo", "DANFE_TIPO_REPORT"}});
    ASSERT_EQ(tela.status, 200) << tela.body;
    const json e = Corpo(tela)["danfeResponseList"][0];
    EXPECT_TRUE(absl::StrContains(e.value("danfeTemplate", ""), c.bandas));
    EXPECT_TRUE(absl::StrContains(e.value("danfeData", ""), chave));
    Reply alheia = host_->Como("orgB", "POST", "/api/" + c.servico + "/danfe",
                               json{{"ids", {id}}, {"danfeTipo", "DANFE_TIPO_PDF"}});
    EXPECT_EQ(alheia.status, 400) << alheia.body;
    EXPECT_EQ(Corpo(alheia).value("message", ""), "Nenhuma nota fiscal encontrada");
  }
}

// The triggers run over every organisation: the admin token or the
// process's own call only.
// A note created through the API is a typed note: its situation and
// protocol are the services' to set (an authorised note comes from the
// authority or from its XML), whatever the body says.
TEST_F(CloudhostNotasFiscaisTest, ACreatedNoteIsTypedWhateverTheBodySays) {
  host_ = Inicia("notas-criada.log");
  Reply cfg = host_->Como(
      "orgA", "POST", "/api/config",
      json{{"config", cloudhost_notas::Emitente(
                          {{"regimeTributario", "SIMPLES"}, {"nfceConfig", {{"seriePadrao", 1}}}},
                          "EMPRESA A", kCnpjEmpresa)}});
  ASSERT_EQ(cfg.status, 200) << cfg.body;
  for (const char* situacao : {"AUTORIZADA", "PENDENTE", "CANCELADA"}) {
    Reply r = host_->Como("orgA", "POST", "/api/nfce/create",
                          json{{"nfe",
                                {{"tipo", "nfce"},
                                 {"situacao", situacao},
                                 {"formaEmissao", "cont"},
                                 {"protocolo", "135260000000042"},
                                 {"serie", 1}}}});
    ASSERT_EQ(r.status, 200) << situacao << ": " << r.body;
    const json lida =
        Corpo(host_->Como("orgA", "GET", "/api/nfce/" + Corpo(r)["nfe"]["id"].get<std::string>()));
    EXPECT_EQ(lida["nfe"]["situacao"], "DIGITADA") << situacao;
    EXPECT_EQ(lida["nfe"].value("protocolo", ""), "") << situacao;
    EXPECT_EQ(lida["nfe"]["formaEmissao"], "cont") << situacao;
  }
}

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
