// The issued notes sent out from the cloud test host over HTTP, on
// PostgreSQL, with an SMTP stand-in: the customer's e-mail with its 7-day
// public link, the link's page and XML for anyone holding it (and nothing
// for an expired, forged or other-kind link), the send events on the notes,
// and the period's ZIP e-mailed to the accountant with the month recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "crypt/jwt.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"
#include "tests/support/smtp.h"

namespace dv::testing::notas_envio_e2e {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::PorDestinatario;
using cloudhost_e2e::Reply;
using json = nlohmann::json;

constexpr char kCnpj[] = "12345678000195";
constexpr char kSegredo[] = "segredo-dos-links-e2e";
constexpr char kSite[] = "https://app.exemplo.com.br";

std::string Chave(const std::string& modelo, int numero) {
  return cloudhost_notas::Chave(kCnpj, modelo, numero);
}

std::string Nota(const std::string& modelo, int numero) {
  return cloudhost_notas::Nota(kCnpj, modelo, numero);
}

class CloudhostNotasEnvioTest : public CloudhostNuvemTest {
 protected:
  void Prepara(const SmtpStandIn& smtp) {
    host_ = Inicia("notas-envio.log", {},
                   {{"SECURITY_JWT_TOKEN", kSegredo}, {"HOST", kSite}, {"ENV", "prod"}});
    ASSERT_TRUE(host_);
    Reply r = host_->Como(
        "orgA", "POST", "/api/config",
        json{{"config",
              {{"nome", "EMPRESA A"},
               {"cpfCnpj", kCnpj},
               {"dfe",
                {{"regimeTributario", "NORMAL"},
                 {"contador", {{"nome", "Contábil Ltda"}, {"email", "contador@exemplo.com"}}}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtp.port()));
    file::ZipFile z;
    for (int n = 7; n <= 12; ++n)
      ASSERT_TRUE(z.AddFile(absl::StrCat(n, ".xml"), Nota("55", n)).ok());
    auto bytes = z.Close();
    ASSERT_TRUE(bytes.ok());
    r = host_->Como("orgA", "POST", "/api/nfe/importa-xml",
                    json{{"file", file::EncodeBase64(*bytes)}, {"extensao", "zip"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json importadas = Corpo(r);
    for (const auto& n : importadas["nfe"]) ids_[n["numero"].get<int>()] = n["id"];
    ASSERT_EQ(ids_.size(), 6u) << r.body;
    // The send's message templates register once the host is up.
    ASSERT_TRUE(Eventually(
        [&] {
          Reply m = host_->Como("orgA", "POST", "/api/message/templates/list",
                                json{{"eventType", "dfe.nfe.envio"}});
          return m.status == 200 && !Corpo(m).value("messageTemplateList", json::array()).empty();
        },
        std::chrono::seconds(20)));
  }
  Reply Publico(const std::string& alvo) const { return host_->Chama("GET", alvo, nullptr, {}); }
  std::map<int, std::string> ids_;
};

TEST_F(CloudhostNotasEnvioTest, CustomerLinkByEmailAndItsPublicPage) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  Prepara(smtp);
  if (HasFatalFailure()) return;

  Reply r = host_->Como("orgA", "POST", "/api/nfe/envia-xml",
                        json{{"ids", {ids_[7], ids_[8]}}, {"email", "cliente@exemplo.com"}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  const std::string link = Corpo(r)["publicDownloadLink"];
  const std::string prefixo = absl::StrCat(kSite, "/nfe/download/");
  ASSERT_TRUE(absl::StartsWith(link, prefixo)) << link;
  ASSERT_TRUE(absl::EndsWith(link, "?tipo=nfe")) << link;
  const std::string token = link.substr(prefixo.size(), link.size() - prefixo.size() - 9);

  // HS256 under the configured secret, for the two notes, for 7 days.
  auto claims = crypt::VerifyHS256(token, kSegredo, absl::Now());
  ASSERT_TRUE(claims.ok()) << claims.status();
  EXPECT_EQ((*claims)["aud"], "nfe/link-download");
  EXPECT_EQ((*claims)["orgId"], "orgA");
  std::set<std::string> nasNotas((*claims)["nfeIds"].begin(), (*claims)["nfeIds"].end());
  EXPECT_EQ(nasNotas, (std::set<std::string>{ids_[7], ids_[8]}));
  EXPECT_EQ((*claims)["exp"].get<int64_t>() - (*claims)["iat"].get<int64_t>(), 7 * 24 * 3600);

  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  auto mensagens = PorDestinatario(sessoes);
  ASSERT_EQ(mensagens.count("cliente@exemplo.com"), 1u) << host_->processo().Output();

  // The send is recorded on each note.
  for (int n : {7, 8}) {
    Reply nota = host_->Como("orgA", "GET", "/api/nfe/" + ids_[n]);
    ASSERT_EQ(nota.status, 200) << nota.body;
    const json eventos = Corpo(nota)["nfe"]["eventos"];
    ASSERT_EQ(eventos.size(), 1u) << nota.body;
    EXPECT_EQ(eventos[0]["codigo"], "EMAIL_ENVIADO");
    EXPECT_EQ(eventos[0]["descricao"], "E-mail enviado para cliente@exemplo.com");
  }

  // Anyone holding the link sees its notes and downloads each XML.
  Reply pagina = Publico("/api/public/nfe/link/" + token);
  ASSERT_EQ(pagina.status, 200) << pagina.body;
  EXPECT_EQ(Corpo(pagina)["notas"].size(), 2u) << pagina.body;
  Reply xml = Publico(absl::StrCat("/api/public/nfe/link/", token, "?id=", ids_[7], "&tipo=1"));
  ASSERT_EQ(xml.status, 200) << xml.body;
  std::string conteudo;
  ASSERT_TRUE(
      absl::Base64Unescape(Corpo(xml)["arquivo"]["conteudo"].get<std::string>(), &conteudo));
  EXPECT_THAT(conteudo, ::testing::HasSubstr(Chave("55", 7)));
  EXPECT_EQ(Corpo(xml)["arquivo"]["nome"], Chave("55", 7) + ".xml");

  const int64_t agora = absl::ToUnixSeconds(absl::Now());
  json vencido = *claims;
  vencido["iat"] = agora - 8 * 24 * 3600;
  vencido["exp"] = agora - 24 * 3600;
  json outraAudiencia = *claims;
  outraAudiencia["aud"] = "pedido/link-publico";
  struct Caso {
    std::string nome, alvo;
    int status, code;
    std::string mensagem;
  } casos[] = {
      {"expired", "/api/public/nfe/link/" + *crypt::SignHS256(vencido, kSegredo), 400, 9,
       "Este link venceu. Peça um novo envio à empresa."},
      {"forged", "/api/public/nfe/link/" + *crypt::SignHS256(*claims, "outra-chave"), 400, 3,
       "Link inválido. Peça um novo envio à empresa."},
      {"other audience", "/api/public/nfe/link/" + *crypt::SignHS256(outraAudiencia, kSegredo), 400,
       3, "Link inválido. Peça um novo envio à empresa."},
      {"other kind", "/api/public/nfce/link/" + token, 400, 3,
       "Link inválido. Peça um novo envio à empresa."},
      {"note outside the link", absl::StrCat("/api/public/nfe/link/", token, "?id=", ids_[9]), 404,
       5, "Nota não encontrada neste link."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply e = Publico(c.alvo);
    EXPECT_EQ(e.status, c.status) << e.body;
    EXPECT_EQ(Corpo(e)["code"], c.code) << e.body;
    EXPECT_EQ(Corpo(e)["message"], c.mensagem) << e.body;
  }

  // Six notes are refused and send nothing.
  std::vector<std::string> seis;
  for (const auto& [numero, id] : ids_) seis.push_back(id);
  Reply recusa = host_->Como("orgA", "POST", "/api/nfe/envia-xml",
                             json{{"ids", seis}, {"email", "cliente@exemplo.com"}});
  EXPECT_EQ(recusa.status, 400) << recusa.body;
  EXPECT_EQ(Corpo(recusa)["code"], 9) << recusa.body;
  EXPECT_EQ(Corpo(recusa)["message"], "Somente é possível enviar até 5 notas por vez.");
  EXPECT_EQ(smtp.WaitForSessions(2, std::chrono::milliseconds(300)).size(), 1u);
}

TEST_F(CloudhostNotasEnvioTest, PeriodZipToTheAccountantRecordsTheMonth) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  Prepara(smtp);
  if (HasFatalFailure()) return;

  // December 2026 in São Paulo time.
  Reply r = host_->Como("orgA", "POST", "/api/nfce/envia-xmls-periodo",
                        json{{"email", "contador@exemplo.com"},
                             {"dataInicial", "2026-12-01T03:00:00Z"},
                             {"dataFinal", "2027-01-01T02:59:59Z"}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r)["qtdeNfe"], 6) << r.body;

  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  auto mensagens = PorDestinatario(sessoes);
  ASSERT_EQ(mensagens.count("contador@exemplo.com"), 1u) << host_->processo().Output();
  EXPECT_THAT(mensagens["contador@exemplo.com"], ::testing::HasSubstr(".zip"));

  auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  std::string competencia;
  ASSERT_TRUE(Eventually(
      [&] {
        auto q = pool->Exec(Context(),
                            "SELECT doc->>'competencia' || ' ' || (doc->>'qtdeNfe') FROM "
                            "dfe_envio_contabil WHERE tenant_id = 'orgA'");
        competencia = q.ok() ? q->Primeiro() : "";
        return !competencia.empty();
      },
      std::chrono::seconds(10)))
      << host_->processo().Output();
  EXPECT_EQ(competencia, "2026-12 6");

  // Nothing in the period: refused, nothing sent.
  r = host_->Como("orgA", "POST", "/api/nfe/envia-xmls-periodo",
                  json{{"email", "contador@exemplo.com"},
                       {"dataInicial", "2026-11-01T03:00:00Z"},
                       {"dataFinal", "2026-12-01T02:59:59Z"}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Corpo(r)["message"], "Não há arquivos a serem enviados no período escolhido.");
}

}  // namespace
}  // namespace dv::testing::notas_envio_e2e
