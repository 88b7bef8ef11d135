// The incoming notes on the cloud test host, over HTTP: the XML import on
// the host's SQLite file and on PostgreSQL with two organisations under
// row-level security, and the import by key and the distribution against
// a mutual-TLS stand-in of the national services, with the company's
// certificate uploaded through the configuration service. The suppliers'
// certificates come from the issuers' test authority, which the host's
// settings trust for the incoming notes.
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_entradas.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"

namespace dv::testing::nfe_entrada_e2e {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::ConfiaNosEmitentes;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::kTokenAdmin;
using cloudhost_e2e::Reply;
using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaSimulada;
using json = nlohmann::json;

constexpr char kCnpjEmpresa[] = "12345678000195";  // the generated certificate's
constexpr char kCnpjFornecedor[] = "11222333000181";
constexpr char kSenha[] = "senha do certificado";

std::string Chave(int numero) {
  const std::string k43 =
      absl::StrFormat("352612%s55001%09d1%08d", kCnpjFornecedor, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// A supplier's note of 10 screws for 25.00, authorised, before its issuer
// signs it.
std::string NotaSemAssinatura(const std::string& chave, const std::string& destinatario) {
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave,
      R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie>)",
      "<nNF>123</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide>",
      "<emit><CNPJ>", kCnpjFornecedor, "</CNPJ><xNome>FORNECEDOR LTDA</xNome><enderEmit>",
      "<xLgr>RUA A</xLgr><nro>10</nro><xMun>SAO "
      "PAULO</xMun><UF>PR</UF></enderEmit><IE>1</IE></emit>",
      "<dest><CNPJ>", destinatario, "</CNPJ><xNome>LOJA</xNome><enderDest><xLgr>RUA B</xLgr>",
      "<UF>SP</UF></enderDest></dest>", "<entrega><CNPJ>", destinatario,
      "</CNPJ><xLgr>LOJA DO CLIENTE</xLgr><UF>SP</UF></entrega>",
      R"(<det nItem="1"><prod><cProd>P1</cProd><xProd>PARAFUSO</xProd><NCM>73181500</NCM>)",
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>10</qCom><vUnCom>2.5</vUnCom><vProd>25</vProd></prod>",
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vNF>25</vNF></ICMSTot></total></infNFe></NFe>",
      R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
      "</chNFe><nProt>135260000000042</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>");
}

// The same, signed by the supplier: the protocol carries its digest.
std::string NotaDeCompra(const std::string& chave, const std::string& destinatario) {
  return dfecomponent::testing::AssinaComoEmitente(NotaSemAssinatura(chave, destinatario));
}

// The same, re-signed with a certificate anyone can make naming the
// supplier, the protocol's digest set to the new signature.
std::string NotaForjada(const std::string& chave, const std::string& destinatario) {
  static const auto* forjado = new pfx::testing::Pki(
      pfx::testing::Issue(dfecomponent::testing::PerfilDoEmitente(kCnpjFornecedor)));
  return dfecomponent::testing::AssinaCom(NotaSemAssinatura(chave, destinatario), *forjado);
}

// The signed note with 100 screws for 250.00 written over it.
std::string Editada(const std::string& assinada) {
  return absl::StrReplaceAll(assinada, {{"<qCom>10</qCom>", "<qCom>100</qCom>"},
                                        {"<vProd>25</vProd>", "<vProd>250</vProd>"},
                                        {"<vNF>25</vNF>", "<vNF>250</vNF>"}});
}

std::string Campo(const std::string& corpo, const std::string& tag) {
  std::smatch m;
  const std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
  return std::regex_search(corpo, m, re) ? m[1].str() : std::string();
}

// The stand-in authority on loopback, with a server certificate of the
// test authority that signs the company's.
std::unique_ptr<dfecomponent::testing::SefazSimulada> NovaSefaz(const pfx::testing::Pki& pki) {
  const auto servidor = pfx::testing::MakeServerCert(pki);
  return std::make_unique<dfecomponent::testing::SefazSimulada>(
      dfecomponent::testing::SefazSimulada::Certificados{pfx::testing::CertPem(pki.ca.get()),
                                                         pfx::testing::CertPem(servidor.cert.get()),
                                                         pfx::testing::KeyPem(servidor.key.get())});
}

// Every event registered (135).
RespostaSimulada EventoRegistrado(const RequisicaoRecebida& r) {
  return RespostaSimulada{200, dfecomponent::testing::RetornoEvento(135, Campo(r.Corpo, "chNFe"),
                                                                    Campo(r.Corpo, "tpEvento"))};
}

// The distribution's answer to a key: its full note.
RespostaSimulada NotaDistribuida(const std::string& xml) {
  return RespostaSimulada{
      200, dfecomponent::testing::RetornoDistribuicao(
               138, 0, 0, dfecomponent::testing::DocZip(1, "procNFe_v4.00.xsd", xml))};
}

class CloudhostNfeEntradaTest : public CloudhostNuvemTest {
 protected:
  std::unique_ptr<Host> NoSqlite(const std::string& log) {
    auto h =
        std::make_unique<Host>(dir_,
                               std::vector<std::string>{"--port", "0", "--org", "orgA", "--data",
                                                        dir_.path() + "/dados-" + log},
                               log, ConfiaNosEmitentes(dir_));
    EXPECT_TRUE(h->Pronto()) << h->processo().Output();
    return h;
  }

  // The company's record: its CNPJ and NF-e settings.
  void Configura(const Host& h, const std::string& org, const std::string& cnpj,
                 const json& certificado = nullptr) {
    json dfe = {{"regimeTributario", "NORMAL"},
                {"nfeConfig", {{"ambientePadrao", "h"}, {"entradaBuscaAutomatica", true}}}};
    if (!certificado.is_null()) dfe["certificado"] = certificado;
    Reply r =
        h.Como(org, "POST", "/api/config",
               json{{"config", {{"nome", "EMPRESA " + org}, {"cpfCnpj", cnpj}, {"dfe", dfe}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // The host in production against the stand-in, with orgA's certificate.
  // The suppliers' authority is among the authority's roots, which the
  // incoming notes trust when their own setting is empty.
  void IniciaComSefaz(const std::string& log, dfecomponent::testing::SefazSimulada& sefaz,
                      const pfx::testing::Pki& pki) {
    const std::string ca = dir_.Write("ac-" + log + ".pem", pfx::testing::CertPem(pki.ca.get()));
    const std::string configuracao = dir_.Write(
        "config-" + log + ".yaml",
        absl::StrCat(
            "env: prod\nsecurity:\n  jwt:\n    token: chave-do-teste-de-entradas-0123456789\n",
            "dfe:\n  sefaz:\n    host: \"", sefaz.Host(), "\"\n    ca_files: [\"", ca, "\", \"",
            cloudhost_e2e::PemDosEmitentes(dir_), "\"]\n"));
    // Only its owner reads a file of secrets.
    std::filesystem::permissions(
        configuracao, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    host_ = Inicia(log, {}, {{"CONFIG_FILE", configuracao}});
    const std::string pfx = pfx::testing::MakePfx(pki, kSenha, pfx::testing::PfxForm::kAes);
    // The fiscal section first, then the certificate into it.
    Configura(*host_, "orgA", kCnpjEmpresa);
    Configura(*host_, "orgA", kCnpjEmpresa,
              json{{"conteudoUpload", file::EncodeBase64(pfx)}, {"senha", kSenha}});
  }

  Reply Importa(const Host& h, const std::string& org, const std::string& xml) {
    return h.Como(org, "POST", "/api/nfe-entrada/importa-xml-string", json{{"xmlString", xml}});
  }

  json Lista(const Host& h, const std::string& org) {
    Reply r = h.Como(org, "POST", "/api/nfe-entrada/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["nfeList"];
  }

  // An import, again, and several at once: one pending note per key.
  void ImportaUmaNotaPorChave(const Host& h) {
    Configura(h, "orgA", kCnpjEmpresa);
    const std::string chave = Chave(1);
    const std::string xml = NotaDeCompra(chave, kCnpjEmpresa);
    Reply r = Importa(h, "orgA", xml);
    ASSERT_EQ(r.status, 200) << r.body;
    const json nota = Corpo(r)["nfe"];
    EXPECT_EQ(nota["situacao"], "PENDENTE");
    EXPECT_EQ(nota["chave"], chave);
    EXPECT_EQ(nota["pessoa"]["nome"], "FORNECEDOR LTDA");
    EXPECT_EQ(nota["localRetirada"]["endereco"], "LOJA DO CLIENTE");
    EXPECT_EQ(nota.value("naturezaOperacao", ""), "");
    EXPECT_EQ(nota["xmlAutorizacao"], xml);
    EXPECT_EQ(nota["produtos"][0]["cfop"], "2102");
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] { EXPECT_EQ(Importa(h, "orgA", xml).status, 200); });
    for (auto& t : ts) t.join();
    const json lista = Lista(h, "orgA");
    ASSERT_EQ(lista.size(), 1u) << lista.dump();
    EXPECT_EQ(lista[0]["id"], nota["id"]);

    // A note issued to another company is refused.
    Reply outra = Importa(h, "orgA", NotaDeCompra(Chave(2), "99888777000166"));
    EXPECT_EQ(outra.status, 400) << outra.body;
    EXPECT_EQ(Corpo(outra)["code"], 3);
    EXPECT_EQ(Corpo(outra)["message"], dfeutil::MensagemSefazNFe(575, ""));
  }
};

TEST_F(CloudhostNfeEntradaTest, XmlImportOnTheHostsSqliteFile) {
  host_ = NoSqlite("entrada-sqlite.log");
  ImportaUmaNotaPorChave(*host_);
}

TEST_F(CloudhostNfeEntradaTest, XmlImportOnPostgresKeepsOrganisationsApart) {
  host_ = Inicia("entrada-postgres.log", {}, ConfiaNosEmitentes(dir_));
  ImportaUmaNotaPorChave(*host_);
  const std::string id = Lista(*host_, "orgA")[0]["id"];
  // Organisation B never lists, reads or imports over A's notes.
  Configura(*host_, "orgB", "11444777000161");
  EXPECT_TRUE(Lista(*host_, "orgB").empty());
  EXPECT_EQ(host_->Como("orgB", "GET", "/api/nfe-entrada/" + id).status, 404);
  Reply b = Importa(*host_, "orgB", NotaDeCompra(Chave(1), "11444777000161"));
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(Corpo(b)["nfe"]["id"], id) << "the same key is B's own note";
  ASSERT_EQ(Lista(*host_, "orgA").size(), 1u);
  EXPECT_EQ(Lista(*host_, "orgA")[0]["situacao"], "PENDENTE");
}

// A note is worth its supplier's signature, made with a certificate of a
// trusted authority valid when the note was issued, and the authority's
// protocol: edited after signing, without its protocol, with another
// digest, signed with another company's certificate, with one anyone can
// make, one of an unknown authority, one expired at the emission or an
// authority's own, it is refused and nothing is stored; the genuine one
// imports.
TEST_F(CloudhostNfeEntradaTest, ImportChecksTheSuppliersSignatureAndTheProtocol) {
  host_ = Inicia("entrada-assinatura.log", {}, ConfiaNosEmitentes(dir_));
  Configura(*host_, "orgA", kCnpjEmpresa);
  const std::string chave = Chave(30);
  const std::string crua = NotaSemAssinatura(chave, kCnpjEmpresa);
  const std::string genuina = NotaDeCompra(chave, kCnpjEmpresa);
  const std::string semProtocolo =
      crua.substr(0, crua.find("<protNFe")) + crua.substr(crua.find("</protNFe>") + 10);
  const auto& ac = dfecomponent::testing::AutoridadeDosEmitentes();
  const auto perfil = dfecomponent::testing::PerfilDoEmitente(kCnpjFornecedor);
  pfx::testing::Profile outraAc;
  outraAc.common_name = "AC DE OUTRA PESSOA";
  outraAc.ca = true;
  outraAc.not_before = perfil.not_before;
  outraAc.not_after = perfil.not_after;
  const auto deOutraAc = pfx::testing::Issue(outraAc);
  auto vencido = perfil;
  vencido.not_before = 1577880000;  // 2020-01-01 12:00
  vencido.not_after = 1767225599;   // 2025-12-31, before the note's 2026-12-16
  auto deAutoridade = perfil;
  deAutoridade.ca = true;
  deAutoridade.key_usage = "critical,keyCertSign,cRLSign,digitalSignature,nonRepudiation";
  const auto assinadaCom = [&](const pfx::testing::Profile& p, const pfx::testing::Pki* emissora) {
    const auto pki = emissora != nullptr
                         ? pfx::testing::Issue(p, emissora->leaf.get(), emissora->leaf_key.get())
                         : pfx::testing::Issue(p);
    return dfecomponent::testing::AssinaCom(crua, pki);
  };
  struct Caso {
    std::string nome, xml, mensagem;
  } casos[] = {
      {"quantity x10 after signing", Editada(genuina),
       "A assinatura digital da NF-e não confere: o XML foi alterado depois de assinado pelo "
       "emitente."},
      {"no protocol", dfecomponent::testing::AssinaComoEmitente(semProtocolo),
       "O XML não é de uma NF-e autorizada: falta o protocolo de autorização da SEFAZ (protNFe). "
       "Importe o XML da nota autorizada (nfeProc)."},
      {"digVal of another text", absl::StrReplaceAll(genuina, {{"<digVal>", "<digVal>AAAA"}}),
       "O protocolo de autorização não confere com a NF-e: o resumo digital (digVal) do protocolo "
       "é diferente do que o emitente assinou, o XML foi alterado depois de autorizado."},
      {"another company's certificate",
       dfecomponent::testing::AssinaCom(
           crua, dfecomponent::testing::CertificadoDoEmitente("99888777000166")),
       "A NF-e foi assinada com o certificado digital de 99.888.777/0001-66, que não é o emitente "
       "da nota (11.222.333/0001-81)."},
      {"a certificate anyone can make, naming the supplier", assinadaCom(perfil, nullptr),
       "O certificado digital que assinou a NF-e não foi emitido por uma autoridade certificadora "
       "confiável (ICP-Brasil): ele diz ter sido emitido por \"EMITENTE DE TESTE:11222333000181\", "
       "e não há como saber se é mesmo do emitente."},
      {"a certificate of an unknown authority", assinadaCom(perfil, &deOutraAc),
       "O certificado digital que assinou a NF-e não foi emitido por uma autoridade certificadora "
       "confiável (ICP-Brasil): ele diz ter sido emitido por \"AC DE OUTRA PESSOA\", e não há como "
       "saber se é mesmo do emitente."},
      {"a certificate expired at the emission", assinadaCom(vencido, &ac),
       "O certificado digital que assinou a NF-e não era válido na data de emissão da nota "
       "(16/12/2026): ele vale de 01/01/2020 a 31/12/2025."},
      {"an authority's certificate", assinadaCom(deAutoridade, &ac),
       "O certificado digital que assinou a NF-e é de uma autoridade certificadora, não de um "
       "emitente: a NF-e deve ser assinada com o certificado de assinatura (A1 ou A3) do "
       "emitente."},
  };
  for (const auto& c : casos) {
    Reply r = Importa(*host_, "orgA", c.xml);
    EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3) << c.nome;
    EXPECT_EQ(Corpo(r)["message"], c.mensagem) << c.nome;
  }
  EXPECT_TRUE(Lista(*host_, "orgA").empty());
  Reply ok = Importa(*host_, "orgA", genuina);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Corpo(ok)["nfe"]["situacao"], "PENDENTE");
  EXPECT_EQ(Corpo(ok)["nfe"]["total"], 25);
}

// The note file's route (the screens' upload): a supplier's XML is stored
// and answered; a text that is no note, cut short, with a document type or
// in a layout of long ago is the caller's error.
TEST_F(CloudhostNfeEntradaTest, TheXmlFileRouteImportsTheNoteAndRefusesWhatIsNone) {
  host_ = NoSqlite("entrada-arquivo.log");
  Configura(*host_, "orgA", kCnpjEmpresa);
  const std::string chave = Chave(40);
  const std::string xml = NotaDeCompra(chave, kCnpjEmpresa);
  auto envia = [&](const std::string& texto) {
    return host_->Como("orgA", "POST", "/api/nfe-entrada/importa-xml",
                       json{{"file", file::EncodeBase64(texto)}, {"extensao", "xml"}});
  };
  Reply r = envia(xml);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Corpo(r)["nfe"].size(), 1u) << r.body;
  EXPECT_EQ(Corpo(r)["nfe"][0]["chave"], chave);
  EXPECT_EQ(Corpo(r)["nfe"][0]["situacao"], "PENDENTE");
  const json lista = Lista(*host_, "orgA");
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["id"], Corpo(r)["nfe"][0]["id"]);

  const std::string antiga = absl::StrCat(
      R"(<nfeProc versao="1.10" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      Chave(41), R"(" versao="1.10"><ide><dEmi>2008-03-10</dEmi></ide></infNFe></NFe></nfeProc>)");
  struct Caso {
    std::string nome, texto;
  } casos[] = {
      {"not XML", "isto não é um XML"},
      {"cut short", xml.substr(0, xml.size() / 2)},
      {"document type", R"(<?xml version="1.0"?><!DOCTYPE nfeProc [<!ENTITY x "y">]>)" + xml},
      {"old layout", antiga},
  };
  for (const auto& c : casos) {
    for (const auto& rota : {std::string("importa-xml"), std::string("importa-xml-string")}) {
      Reply recusa = rota == "importa-xml" ? envia(c.texto) : Importa(*host_, "orgA", c.texto);
      EXPECT_EQ(recusa.status, 400) << c.nome << " " << rota << ": " << recusa.body;
      EXPECT_EQ(Corpo(recusa)["code"], 3) << c.nome << " " << rota;
    }
  }
  EXPECT_EQ(Lista(*host_, "orgA").size(), 1u);
}

// The jobs' plain routes run over every company: the admin token only.
TEST_F(CloudhostNfeEntradaTest, JobRoutesNeedTheAdminToken) {
  host_ = Inicia("entrada-jobs.log");
  Reply usuario = host_->Como("orgA", "POST", "/api/dfe/nfe_entrada_importa_manifestadas");
  EXPECT_EQ(usuario.status, 403) << usuario.body;
  Reply admin = host_->Chama(
      "POST", "/api/dfe/nfe_entrada_importa_manifestadas", nullptr,
      {"X-Test-User: u1 Ana", "X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
  EXPECT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(admin.body, "\"Processo de importacao de notas manifestadas processaod com sucesso\"");
}

// The incoming notes answer what the issued ones do: the DANFE of the
// supplier's XML as a PDF of the report generator and as the layout with its
// data, the user's direct link to the XML, a send of up to five notes by
// e-mail whose public link opens them (on the NF-e route: the incoming notes
// have none of their own), and the note reports. orgB reaches none of orgA's.
TEST_F(CloudhostNfeEntradaTest, IncomingNotesPrintLinkSendAndReport) {
  constexpr char kPdf[] = "%PDF-1.4 danfe da entrada";
  cloudhost_notas::GeradorDeRelatorios gerador(kPdf);
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  host_ = Inicia("entrada-impressao.log", {},
                 ConfiaNosEmitentes(dir_, {{"REPORT_GENERATOR_URL", gerador.Url()},
                                           {"REQUESTS_PERMITE_LOOPBACK", "true"},
                                           {"SECURITY_JWT_TOKEN", "segredo-dos-links-das-entradas"},
                                           {"HOST", "https://app.exemplo.com.br"},
                                           {"ENV", "prod"},
                                           {"API_HOST", "https://api.exemplo.com.br/api"}}));
  if (HasFatalFailure()) return;
  Host& h = *host_;
  Configura(h, "orgA", kCnpjEmpresa);
  Configura(h, "orgB", kCnpjEmpresa);
  ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(h, smtp.port()));
  std::vector<std::string> ids;
  std::string chave, xml;
  for (int n = 30; n < 36; ++n) {
    chave = Chave(n);
    xml = NotaDeCompra(chave, kCnpjEmpresa);
    Reply r = Importa(h, "orgA", xml);
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(Corpo(r)["nfe"]["id"]);
  }
  const std::string id = ids.back();

  // The DANFE: the generator's PDF of the supplier's note, and report mode.
  Reply pdf = h.Como("orgA", "POST", "/api/nfe-entrada/danfe",
                     json{{"ids", {id}}, {"danfeTipo", "DANFE_TIPO_PDF"}});
  ASSERT_EQ(pdf.status, 200) << pdf.body << h.processo().Output();
  const json entrada = Corpo(pdf)["danfeResponseList"][0];
  EXPECT_EQ(file::DecodeBase64(entrada.value("danfeData", "")), kPdf);
  EXPECT_EQ(entrada.value("filename", "").rfind(chave, 0), 0u) << pdf.body;
  ASSERT_FALSE(gerador.Pedidos().empty());
  const json pedido = gerador.Pedidos().back();
  EXPECT_EQ(cloudhost_notas::GeradorDeRelatorios::Relatorio(pedido), "danfeNfe");
  EXPECT_TRUE(absl::StrContains(pedido.value("data", ""), "FORNECEDOR LTDA")) << pedido.dump();
  Reply relatorio = h.Como("orgA", "POST", "/api/nfe-entrada/danfe",
                           json{{"ids", {id}}, {"danfeTipo", "DANFE_TIPO_REPORT"}});
  ASSERT_EQ(relatorio.status, 200) << relatorio.body;
  const json modo = Corpo(relatorio)["danfeResponseList"][0];
  EXPECT_TRUE(absl::StrContains(modo.value("danfeTemplate", ""), "DANFENFe"));
  EXPECT_TRUE(absl::StrContains(modo.value("danfeData", ""), chave));
  EXPECT_EQ(h.Como("orgB", "POST", "/api/nfe-entrada/danfe",
                   json{{"ids", {id}}, {"danfeTipo", "DANFE_TIPO_PDF"}})
                .status,
            400);

  // The direct link to the XML, served by key on the public route.
  Reply link = h.Como("orgA", "GET", "/api/nfe-entrada/download-link-xml/" + id);
  ASSERT_EQ(link.status, 200) << link.body;
  EXPECT_EQ(Corpo(link).value("url", ""),
            "https://api.exemplo.com.br/api/orgA/nfe/xml?chave=" + chave);
  Reply baixado = h.Chama("GET", "/api/orgA/nfe/xml?chave=" + chave, nullptr, {});
  ASSERT_EQ(baixado.status, 200) << baixado.body;
  EXPECT_EQ(baixado.body, xml);
  EXPECT_NE(h.Como("orgB", "GET", "/api/nfe-entrada/download-link-xml/" + id).status, 200);

  // Up to five notes by e-mail, each send recorded on its note.
  Reply seis = h.Como("orgA", "POST", "/api/nfe-entrada/envia-xml",
                      json{{"ids", ids}, {"email", "compras@exemplo.com"}});
  EXPECT_EQ(seis.status, 400) << seis.body;
  EXPECT_EQ(Corpo(seis).value("message", ""), "Somente é possível enviar até 5 notas por vez.");
  const std::vector<std::string> cinco(ids.begin() + 1, ids.end());
  Reply enviado = h.Como("orgA", "POST", "/api/nfe-entrada/envia-xml",
                         json{{"ids", cinco}, {"email", "compras@exemplo.com"}});
  ASSERT_EQ(enviado.status, 200) << enviado.body << h.processo().Output();
  auto mensagens =
      cloudhost_e2e::PorDestinatario(smtp.WaitForSessions(1, std::chrono::seconds(10)));
  ASSERT_EQ(mensagens.count("compras@exemplo.com"), 1u) << h.processo().Output();
  const std::string publico = Corpo(enviado).value("publicDownloadLink", "");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(publico, m, std::regex(R"(/nfe/download/([^?]+)\?tipo=nfeentrada)")))
      << publico;
  Reply pagina = h.Chama(
      "GET",
      "/api/public/nfe/link/" + m[1].str() + "?id=" + id + "&tipo=TIPO_ARQUIVO_LINK_DOWNLOAD_XML",
      nullptr, {});
  ASSERT_EQ(pagina.status, 200) << pagina.body;
  EXPECT_EQ(Corpo(pagina)["notas"].size(), 5u) << pagina.body;
  EXPECT_EQ(file::DecodeBase64(Corpo(pagina)["arquivo"].value("conteudo", "")), xml);
  EXPECT_EQ(h.Chama("GET", "/api/public/nfce/link/" + m[1].str(), nullptr, {}).status, 400)
      << "an incoming note's link is not an NFC-e's";
  const json lida = Corpo(h.Como("orgA", "GET", "/api/nfe-entrada/" + id))["nfe"];
  ASSERT_TRUE(lida.contains("eventos")) << lida.dump();
  EXPECT_EQ(lida["eventos"][0].value("codigo", ""), "EMAIL_ENVIADO");

  // The note reports over the incoming notes.
  const auto Relatorio = [&h](const std::string& org) {
    return h.Como(org, "POST", "/api/nfe-entrada/report",
                  json{{"tipoRelatorio", "NfeListaSimples"},
                       {"listRequest",
                        {{"tipos", {"TIPO_NFE_ENTRADA"}},
                         {"dataHoraEmissaoGte", "2026-12-01T00:00:00Z"},
                         {"dataHoraEmissaoLte", "2026-12-31T23:59:59Z"}}}});
  };
  Reply lista = Relatorio("orgA");
  ASSERT_EQ(lista.status, 200) << lista.body;
  const json dados = json::parse(Corpo(lista)["response"].value("data", "null"), nullptr, false);
  ASSERT_TRUE(dados.is_object()) << lista.body;
  EXPECT_EQ(dados["Dados"].size(), 6u);
  Reply deB = Relatorio("orgB");
  EXPECT_EQ(deB.status, 404) << deB.body;
}

// A file the incoming notes' own setting names that holds no certificate
// stops the host at its start, naming the file: a typo never turns into
// every supplier's note refused later.
TEST_F(CloudhostNfeEntradaTest, AnUnreadableAuthoritiesFileStopsTheStart) {
  const std::string ruins[] = {dir_.path() + "/nao-existe.pem",
                               dir_.Write("sem-certificados.pem", "nenhum certificado aqui\n")};
  for (const std::string& ruim : ruins) {
    SCOPED_TRACE(ruim);
    const std::string configuracao = dir_.Write(
        "config-ruim.yaml", absl::StrCat("dfe:\n  entrada:\n    ca_files: [\"", ruim, "\"]\n"));
    Host h(dir_, {"--port", "0", "--org", "orgA", "--data", dir_.path() + "/dados-ruim"},
           "entrada-ruim.log", {{"CONFIG_FILE", configuracao}});
    const auto fim = h.processo().Wait(std::chrono::seconds(60));
    ASSERT_TRUE(fim.has_value()) << h.processo().Output();
    EXPECT_NE(*fim, 0);
    EXPECT_TRUE(absl::StrContains(h.processo().Output(), "dfe.entrada.ca_files"))
        << h.processo().Output();
    EXPECT_TRUE(absl::StrContains(h.processo().Output(), ruim)) << h.processo().Output();
  }
}

// By key and by NSU against the stand-in: the ciência signed with the
// company's certificate before the download, the cursor stored.
TEST_F(CloudhostNfeEntradaTest, ByKeyAndByNsuAgainstTheAuthority) {
  const auto pki = pfx::testing::MakePki();
  auto sefazDoTeste = NovaSefaz(pki);
  auto& sefaz = *sefazDoTeste;
  const std::string chave = Chave(10);
  const std::string editada = Chave(11);
  const std::string forjada = Chave(12);
  sefaz.Responde(
      dfecomponent::testing::PorServico(EventoRegistrado, [&](const RequisicaoRecebida& r) {
        if (const std::string pedida = Campo(r.Corpo, "chNFe"); !pedida.empty()) {
          // One key's note was edited after its issuer signed it, another's
          // re-signed with a certificate of no trusted authority.
          if (pedida == forjada) return NotaDistribuida(NotaForjada(pedida, kCnpjEmpresa));
          const std::string nota = NotaDeCompra(pedida, kCnpjEmpresa);
          return NotaDistribuida(pedida == editada ? Editada(nota) : nota);
        }
        return RespostaSimulada{
            200, dfecomponent::testing::RetornoDistribuicao(
                     138, 42, 42,
                     dfecomponent::testing::DocZip(42, "procNFe_v4.00.xsd",
                                                   NotaForjada(Chave(13), kCnpjEmpresa)))};
      }));
  IniciaComSefaz("entrada-sefaz.log", sefaz, pki);

  // Blanks and dots in the typed key.
  Reply r = host_->Como(
      "orgA", "POST", "/api/nfe-entrada/importa-pela-chave",
      json{{"chave", chave.substr(0, 4) + " " + chave.substr(4, 20) + "." + chave.substr(24)}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r)["nfe"]["situacao"], "PENDENTE");
  const auto pedidos = sefaz.Recebidas();
  ASSERT_GE(pedidos.size(), 2u);
  EXPECT_TRUE(absl::StrContains(pedidos[0].Alvo, "RecepcaoEvento")) << "the ciência first";
  EXPECT_EQ(Campo(pedidos[0].Corpo, "tpEvento"), "210210");
  EXPECT_EQ(Campo(pedidos[0].Corpo, "cOrgao"), "91");
  EXPECT_TRUE(absl::StrContains(pedidos[0].Corpo, "<Signature"));
  EXPECT_TRUE(absl::StrContains(pedidos[0].CertificadoCliente, kCnpjEmpresa));
  EXPECT_TRUE(absl::StrContains(pedidos[1].Alvo, "NFeDistribuicaoDFe"));
  const json eventos = Corpo(host_->Como(
      "orgA", "GET", "/api/nfe-entrada/" + Corpo(r)["nfe"]["id"].get<std::string>()))["nfe"];
  EXPECT_EQ(eventos["situacao"], "PENDENTE");

  // A downloaded note is checked as an uploaded one: the edited one is
  // refused and stored nowhere.
  Reply recusada =
      host_->Como("orgA", "POST", "/api/nfe-entrada/importa-pela-chave", json{{"chave", editada}});
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_EQ(Corpo(recusada)["code"], 3);
  EXPECT_EQ(Corpo(recusada)["message"],
            "A assinatura digital da NF-e não confere: o XML foi alterado depois de assinado pelo "
            "emitente.");
  ASSERT_EQ(Lista(*host_, "orgA").size(), 1u);
  Reply semCadeia =
      host_->Como("orgA", "POST", "/api/nfe-entrada/importa-pela-chave", json{{"chave", forjada}});
  EXPECT_EQ(semCadeia.status, 400) << semCadeia.body;
  EXPECT_TRUE(absl::StrContains(Corpo(semCadeia).value("message", ""),
                                "não foi emitido por uma autoridade certificadora confiável"))
      << semCadeia.body;
  ASSERT_EQ(Lista(*host_, "orgA").size(), 1u);

  // The distribution passes over the note no trusted authority vouches
  // for, stores nothing of it and moves the stored cursor.
  Reply d = host_->Como("orgA", "POST", "/api/nfe-entrada/consulta-nota", json::object());
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_TRUE(Corpo(d).value("nfeList", json::array()).empty()) << d.body;
  const json cfg = Corpo(host_->Como("orgA", "GET", "/api/config"));
  EXPECT_EQ(cfg["config"]["dfe"]["nfeConfig"]["entradaNsu"], 42) << cfg.dump();
  EXPECT_EQ(Lista(*host_, "orgA").size(), 1u);
}

// A host whose settings name no authority for the incoming notes imports
// none, and says it is the settings.
TEST_F(CloudhostNfeEntradaTest, WithoutTrustedAuthoritiesNoNoteImports) {
  host_ = Inicia("entrada-sem-autoridades.log");
  Configura(*host_, "orgA", kCnpjEmpresa);
  Reply r = Importa(*host_, "orgA", NotaDeCompra(Chave(50), kCnpjEmpresa));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Corpo(r)["code"], 9) << r.body;
  EXPECT_TRUE(absl::StrContains(Corpo(r).value("message", ""), "dfe.entrada.ca_files")) << r.body;
  EXPECT_TRUE(Lista(*host_, "orgA").empty());
}

// Twenty summaries from the distribution, manifested, then downloaded by
// key at once: every import loads the company's certificate at the same
// time, and every note arrives.
TEST_F(CloudhostNfeEntradaTest, ManifestedNotesDownloadedAtOnceAllArrive) {
  const auto pki = pfx::testing::MakePki();
  auto sefazDoTeste = NovaSefaz(pki);
  auto& sefaz = *sefazDoTeste;
  constexpr int kNotas = 20;
  std::string resumos;
  for (int i = 0; i < kNotas; ++i) {
    resumos += dfecomponent::testing::DocZip(
        i + 1, "resNFe_v1.01.xsd",
        dfecomponent::testing::ResumoNfe(Chave(100 + i), kCnpjFornecedor, "FORNECEDOR LTDA", 25));
  }
  sefaz.Responde(
      dfecomponent::testing::PorServico(EventoRegistrado, [&](const RequisicaoRecebida& r) {
        if (const std::string pedida = Campo(r.Corpo, "chNFe"); !pedida.empty()) {
          return NotaDistribuida(NotaDeCompra(pedida, kCnpjEmpresa));
        }
        return RespostaSimulada{
            200, dfecomponent::testing::RetornoDistribuicao(138, kNotas, kNotas, resumos)};
      }));
  IniciaComSefaz("entrada-manifestadas.log", sefaz, pki);
  Reply r = host_->Como("orgA", "POST", "/api/nfe-entrada/consulta-nota", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["nfeList"].size(), static_cast<size_t>(kNotas)) << host_->processo().Output();
  const json lista = Lista(*host_, "orgA");
  ASSERT_EQ(lista.size(), static_cast<size_t>(kNotas));
  for (const auto& n : lista) EXPECT_EQ(n["situacao"], "PENDENTE") << n.dump();
}

// The authority blocking the distribution, and the situation query of one note.
TEST_F(CloudhostNfeEntradaTest, DistributionBlockAndTheSituationQuery) {
  const auto pki = pfx::testing::MakePki();
  auto sefazDoTeste = NovaSefaz(pki);
  auto& sefaz = *sefazDoTeste;
  sefaz.Responde(dfecomponent::testing::PorServico(nullptr, [&](const RequisicaoRecebida& r) {
    const std::string chave = Campo(r.Corpo, "chNFe");
    if (!chave.empty()) {
      return RespostaSimulada{
          200, dfecomponent::testing::RetornoDistribuicao(
                   138, 0, 0,
                   dfecomponent::testing::DocZip(1, "resEvento_v1.01.xsd",
                                                 dfecomponent::testing::ResumoEvento(
                                                     chave, "110111", "P-1", "Cancelamento")))};
    }
    return RespostaSimulada{
        200, dfecomponent::testing::RetornoDistribuicao(656, 0, 0, "", "Consumo Indevido")};
  }));
  IniciaComSefaz("entrada-bloqueio.log", sefaz, pki);
  auto distribuicoes = [&] {
    size_t n = 0;
    for (const auto& r : sefaz.Recebidas()) n += Campo(r.Corpo, "ultNSU").empty() ? 0 : 1;
    return n;
  };

  // 656: blocked for one hour, and nothing more is asked.
  Reply bloqueada = host_->Como("orgA", "POST", "/api/nfe-entrada/consulta-nota", json::object());
  EXPECT_EQ(bloqueada.status, 400) << bloqueada.body;
  EXPECT_EQ(Corpo(bloqueada)["message"], dfeutil::MensagemSefazNFe(656, "Consumo Indevido"));
  Reply depois = host_->Como("orgA", "POST", "/api/nfe-entrada/consulta-nota", json::object());
  EXPECT_EQ(depois.status, 400) << depois.body;
  EXPECT_TRUE(absl::StartsWith(Corpo(depois)["message"].get<std::string>(),
                               "O SEFAZ bloqueou essa consulta por 1h"));
  EXPECT_EQ(distribuicoes(), 1u);

  // The supplier's cancellation, applied and recorded once; unforced
  // queries within 30 minutes ask nothing.
  Reply importada = Importa(*host_, "orgA", NotaDeCompra(Chave(20), kCnpjEmpresa));
  ASSERT_EQ(importada.status, 200) << importada.body;
  const std::string id = Corpo(importada)["nfe"]["id"];
  struct Caso {
    bool forcar, consultado;
  } casos[] = {{false, true}, {false, false}, {true, true}};
  size_t pedidos = sefaz.Recebidas().size();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.forcar);
    Reply r = host_->Como("orgA", "POST", "/api/nfe-entrada/consulta-situacao",
                          json{{"id", id}, {"forcar", c.forcar}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json corpo = Corpo(r);
    EXPECT_EQ(corpo.value("consultado", false), c.consultado);
    EXPECT_EQ(sefaz.Recebidas().size(), pedidos + (c.consultado ? 1 : 0));
    pedidos = sefaz.Recebidas().size();
    EXPECT_EQ(corpo["nfe"]["situacao"], "CANCELADA");
    EXPECT_EQ(corpo["nfe"]["eventos"].size(), 1u);
  }
}

}  // namespace
}  // namespace dv::testing::nfe_entrada_e2e
