// The note send's message templates on the cloud test host over HTTP, on
// PostgreSQL, with an SMTP stand-in: the system's e-mail until the company
// writes its own template of "dfe.nfe.envio", which then shapes the e-mail;
// the logged-in user's direct XML link; and the link page's DANFE from the
// report generator stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "file/files.h"
#include "str/ids.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"
#include "tests/support/smtp.h"

namespace dv::testing::notas_modelos_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using json = nlohmann::json;
using ::testing::HasSubstr;

constexpr char kCnpj[] = "12345678000195";
constexpr char kSegredo[] = "segredo-dos-links-e2e";
constexpr char kSite[] = "https://app.exemplo.com.br";
constexpr char kApi[] = "https://api.exemplo.com.br/api";
constexpr char kModelos[] = "/api/message/templates";

std::string Chave(int numero) { return cloudhost_notas::Chave(kCnpj, "55", numero); }

std::string Nota(int numero) { return cloudhost_notas::Nota(kCnpj, "55", numero); }

// A header's value, its "=?UTF-8?B?…?=" words decoded.
std::string Cabecalho(const std::string& mensagem, const std::string& nome) {
  const std::string chave = "\r\n" + nome + ": ";
  size_t ini = mensagem.find(chave);
  if (ini == std::string::npos) return "";
  ini += chave.size();
  std::string valor;
  // Folded lines continue with a blank.
  for (size_t fim = mensagem.find("\r\n", ini);; fim = mensagem.find("\r\n", ini)) {
    valor += mensagem.substr(ini, fim - ini);
    if (fim == std::string::npos || fim + 2 >= mensagem.size() ||
        (mensagem[fim + 2] != ' ' && mensagem[fim + 2] != '\t'))
      break;
    ini = fim + 3;
  }
  std::string out;
  for (size_t p = 0; p < valor.size();) {
    const size_t w = valor.find("=?UTF-8?B?", p);
    if (w == std::string::npos) {
      out += valor.substr(p);
      break;
    }
    out += valor.substr(p, w - p);
    const size_t fim = valor.find("?=", w + 10);
    std::string texto;
    absl::Base64Unescape(valor.substr(w + 10, fim - w - 10), &texto);
    out += texto;
    p = fim + 2;
    while (p < valor.size() && valor[p] == ' ' && valor.compare(p + 1, 10, "=?UTF-8?B?") == 0) ++p;
  }
  return out;
}

// The message's body, quoted-printable decoded.
std::string Conteudo(const std::string& mensagem) {
  const size_t ini = mensagem.find("\r\n\r\n", mensagem.find("quoted-printable"));
  if (ini == std::string::npos) return "";
  const std::string qp = mensagem.substr(ini + 4);
  std::string out;
  for (size_t i = 0; i < qp.size(); ++i) {
    if (qp[i] != '=') {
      out.push_back(qp[i]);
      continue;
    }
    if (qp.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
      continue;
    }
    int byte = 0;
    if (i + 2 < qp.size() && absl::SimpleHexAtoi(qp.substr(i + 1, 2), &byte)) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    }
  }
  return out;
}

// The token of a public link "<site>/nfe/download/<token>?tipo=nfe".
std::string Token(const std::string& link) {
  const std::string prefixo = absl::StrCat(kSite, "/nfe/download/");
  EXPECT_TRUE(absl::StartsWith(link, prefixo) && absl::EndsWith(link, "?tipo=nfe")) << link;
  if (link.size() < prefixo.size() + 9) return "?";
  return link.substr(prefixo.size(), link.size() - prefixo.size() - 9);
}

class CloudhostNotasModelosTest : public CloudhostNuvemTest {
 protected:
  void Prepara(std::map<std::string, std::string> env, int smtpPorta) {
    env.insert(
        {{"SECURITY_JWT_TOKEN", kSegredo}, {"HOST", kSite}, {"API_HOST", kApi}, {"ENV", "prod"}});
    host_ = Inicia("notas-modelos.log", {}, env);
    ASSERT_TRUE(host_);
    Reply r = host_->Como("orgA", "POST", "/api/config",
                          json{{"config",
                                {{"nome", "EMPRESA A"},
                                 {"cpfCnpj", kCnpj},
                                 {"dfe", {{"regimeTributario", "NORMAL"}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    if (smtpPorta > 0) {
      ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtpPorta));
    }
    r = host_->Como("orgA", "POST", "/api/nfe/importa-xml",
                    json{{"file", file::EncodeBase64(Nota(7))}, {"extensao", "xml"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json importadas = Corpo(r)["nfe"];
    ASSERT_EQ(importadas.size(), 1u) << r.body;
    id_ = importadas[0]["id"];
  }
  // The note's send type, registered once the host is up.
  json ModelosDoEnvio() const {
    Reply r = host_->Como("orgA", "POST", absl::StrCat(kModelos, "/list"),
                          json{{"eventType", "dfe.nfe.envio"}});
    if (r.status != 200) return json::array();
    return Corpo(r).value("messageTemplateList", json::array());
  }
  std::string id_;
};

TEST_F(CloudhostNotasModelosTest, TheCompanysTemplateShapesTheEmail) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  Prepara({}, smtp.port());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return ModelosDoEnvio().size() == 2; }, std::chrono::seconds(20)))
      << ModelosDoEnvio();

  // The editor previews the system's e-mail over the sample.
  Reply previa =
      host_->Como("orgA", "POST", absl::StrCat(kModelos, "/preview"),
                  json{{"id", str::UuidFrom("dfe.nfe.envio/CHANNEL_EMAIL/Padrão do sistema")}});
  ASSERT_EQ(previa.status, 200) << previa.body;
  EXPECT_EQ(Corpo(previa)["subject"],
            "Segue o link para download da NF número 1024 em formato PDF e XML.");
  EXPECT_THAT(Corpo(previa).value("html", ""), HasSubstr("Davur de Zadez"));

  auto envia = [&]() -> std::string {
    Reply r = host_->Como("orgA", "POST", "/api/nfe/envia-xml",
                          json{{"ids", {id_}}, {"email", "cliente@exemplo.com"}});
    EXPECT_EQ(r.status, 200) << r.body << host_->processo().Output();
    return Corpo(r).value("publicDownloadLink", "");
  };
  const std::string link1 = envia();
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u) << host_->processo().Output();
  ASSERT_FALSE(sessoes[0].messages.empty());
  EXPECT_EQ(Cabecalho(sessoes[0].messages[0], "Subject"),
            "Segue o link para download da NF número 7 em formato PDF e XML.");
  const std::string sistema = Conteudo(sessoes[0].messages[0]);
  EXPECT_THAT(sistema, HasSubstr("Sua nota fiscal está disponível"));
  // The link goes through the click tracking: its token is in the address.
  EXPECT_THAT(sistema, HasSubstr(Token(link1)));
  EXPECT_THAT(sistema, HasSubstr(Chave(7)));

  // The company writes its own: the next send uses it.
  Reply criado = host_->Como("orgA", "POST", kModelos,
                             json{{"messageTemplate",
                                   {{"eventType", "dfe.nfe.envio"},
                                    {"channel", "CHANNEL_EMAIL"},
                                    {"name", "Da loja"},
                                    {"subject", "Notas {{ .Numeros }} da loja"},
                                    {"content",
                                     "<p>Baixe a nota {{ .Numeros }} de {{ .Remetente.Name }}: "
                                     "<a href=\"{{ .DownloadLink }}\">aqui</a></p>"}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string link2 = envia();
  sessoes = smtp.WaitForSessions(2, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 2u) << host_->processo().Output();
  EXPECT_EQ(Cabecalho(sessoes[1].messages[0], "Subject"), "Notas 7 da loja");
  const std::string daEmpresa = Conteudo(sessoes[1].messages[0]);
  EXPECT_THAT(daEmpresa, HasSubstr("<p>Baixe a nota 7 de "));
  EXPECT_THAT(daEmpresa, HasSubstr(Token(link2)));
  EXPECT_THAT(daEmpresa, HasSubstr("\">aqui</a></p>"));
  EXPECT_THAT(daEmpresa, ::testing::Not(HasSubstr("Sua nota fiscal está disponível")));

  // Asking for the system's template by its id still sends it.
  Reply r = host_->Como(
      "orgA", "POST", "/api/nfe/envia-xml",
      json{{"ids", {id_}},
           {"email", "cliente@exemplo.com"},
           {"messageTemplateId", str::UuidFrom("dfe.nfe.envio/CHANNEL_EMAIL/Padrão do sistema")}});
  ASSERT_EQ(r.status, 200) << r.body;
  sessoes = smtp.WaitForSessions(3, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 3u);
  EXPECT_EQ(Cabecalho(sessoes[2].messages[0], "Subject"),
            "Segue o link para download da NF número 7 em formato PDF e XML.");
}

// The logged-in user's XML link opens on the API's address, where the
// note's XML route serves it.
TEST_F(CloudhostNotasModelosTest, DirectXmlLinkOfANote) {
  Prepara({}, 0);
  if (HasFatalFailure()) return;
  Reply r = host_->Como("orgA", "GET", "/api/nfe/download-link-xml/" + id_);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string url = Corpo(r).value("url", "");
  EXPECT_EQ(url, absl::StrCat(kApi, "/orgA/nfe/xml?chave=", Chave(7)));
  Reply xml = host_->Como("orgA", "GET", url.substr(std::string(kApi).size() - 4));
  ASSERT_EQ(xml.status, 200) << xml.body;
  EXPECT_THAT(xml.body, HasSubstr("<nNF>7</nNF>"));

  Reply nenhuma = host_->Como("orgA", "GET", "/api/nfe/download-link-xml/nenhuma");
  EXPECT_EQ(nenhuma.status / 100, 4) << nenhuma.body;
  // Another company's user does not reach the note.
  Reply outra = host_->Como("orgB", "GET", "/api/nfe/download-link-xml/" + id_);
  EXPECT_EQ(outra.status / 100, 4) << outra.body;
}

// The link page's PDF is the note's DANFE from the report generator.
TEST_F(CloudhostNotasModelosTest, LinkPageServesTheDanfe) {
  constexpr char kPdf[] = "%PDF-1.4 danfe do link";
  cloudhost_notas::GeradorDeRelatorios gerador(kPdf);
  Prepara({{"REPORT_GENERATOR_URL", gerador.Url()}, {"REQUESTS_PERMITE_LOOPBACK", "true"}}, 0);
  if (HasFatalFailure()) return;

  // A send without an address answers the link alone.
  Reply r = host_->Como("orgA", "POST", "/api/nfe/envia-xml", json{{"ids", {id_}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string token = Token(Corpo(r).value("publicDownloadLink", ""));

  Reply pdf = host_->Chama(
      "GET", absl::StrCat("/api/public/nfe/link/", token, "?id=", id_, "&tipo=2"), nullptr, {});
  ASSERT_EQ(pdf.status, 200) << pdf.body << host_->processo().Output();
  const json arquivo = Corpo(pdf)["arquivo"];
  EXPECT_EQ(arquivo["nome"], Chave(7) + "-nfe.pdf");
  EXPECT_EQ(arquivo["contentType"], "application/pdf");
  std::string bytes;
  ASSERT_TRUE(absl::Base64Unescape(arquivo.value("conteudo", ""), &bytes));
  EXPECT_EQ(bytes, kPdf);
  const auto pedidos = gerador.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(cloudhost_notas::GeradorDeRelatorios::Relatorio(pedidos[0]), "danfeNfe")
      << pedidos[0].dump();
  EXPECT_NE(pedidos[0].dump().find(Chave(7)), std::string::npos);
}

}  // namespace
}  // namespace dv::testing::notas_modelos_e2e
