// The issued notes' emission road on the cloud test host over HTTP, on
// PostgreSQL, against a mutual-TLS stand-in of the tax authority and an SMTP
// stand-in: an NFC-e stored, emitted and authorised mails its customer the
// XML link; and the accountant's period ZIP carries the authorised voidings
// recorded through the voiding records' server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "file/files.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_emissao.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::notas_emissao_e2e {
namespace {
using cloudhost_e2e::Reply;

using cloudhost_e2e::CloudhostNotasEmissaoTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::EntradasDoZip;
using cloudhost_e2e::PorDestinatario;
using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaSimulada;
using json = nlohmann::json;

TEST_F(CloudhostNotasEmissaoTest, AnAuthorisedNfceMailsItsCustomerTheXmlLink) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  const auto pki = pfx::testing::MakePki();
  const auto servidor = pfx::testing::MakeServerCert(pki);
  dfecomponent::testing::SefazSimulada sefaz({pfx::testing::CertPem(pki.ca.get()),
                                              pfx::testing::CertPem(servidor.cert.get()),
                                              pfx::testing::KeyPem(servidor.key.get())});
  sefaz.Responde(cloudhost_e2e::Autoriza);
  Prepara("notas-emissao.log", smtp, &sefaz, &pki);
  if (HasFatalFailure()) return;

  const json item = {{"codigo", "7"},
                     {"produtoNome", "AGUA MINERAL"},
                     {"un", "UN"},
                     {"quantidade", 1},
                     {"valorUnitario", 10},
                     {"subtotal", 10},
                     {"total", 10},
                     {"ncm", "22021000"},
                     {"cfop", "5102"},
                     {"impostos",
                      {{"icms", {{"cst", "102"}, {"origem", "0"}}},
                       {"pis", {{"cst", "49"}}},
                       {"cofins", {{"cst", "49"}}}}}};
  const json nota = {
      {"tipo", "nfce"},
      {"tipoAmbiente", "h"},
      {"tipoOperacao", "s"},
      {"formaEmissao", "nor"},
      {"finalidadeEmissao", "nor"},
      {"serie", 1},
      {"naturezaOperacao", "VENDA"},
      {"pessoa",
       {{"nome", "MARIA CONSUMIDORA"},
        {"cpfCnpj", "52998224725"},
        {"email", "cliente@exemplo.com"},
        {"endCep", "01310100"},
        {"endEndereco", "AVENIDA PAULISTA"},
        {"endNumero", "1000"},
        {"endBairro", "BELA VISTA"},
        {"endCidade", "SAO PAULO"},
        {"endCidadeCod", "3550308"},
        {"endUf", "SP"}}},
      {"produtos", {item}},
      {"pagamentos",
       {{{"formaPagamentoCodigo", "01"}, {"formaPagamentoNome", "DINHEIRO"}, {"valor", 10}}}}};
  Reply r = host_->Como("orgA", "POST", "/api/nfce/create", json{{"nfe", nota}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = Corpo(r)["nfe"]["id"];
  ASSERT_FALSE(id.empty()) << r.body;

  r = host_->Como("orgA", "POST", "/api/nfce/emitir", json{{"id", id}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();

  // Stored as authorised, and then the customer's e-mail with the link.
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  auto mensagens = PorDestinatario(sessoes);
  ASSERT_EQ(mensagens.count("cliente@exemplo.com"), 1u) << host_->processo().Output();
  // The body in quoted-printable (soft line breaks joined), the link behind
  // the message service's click tracking.
  const std::string corpo = absl::StrReplaceAll(mensagens["cliente@exemplo.com"], {{"=\r\n", ""}});
  EXPECT_THAT(corpo, ::testing::HasSubstr("app.exemplo.com.br%2Fnfe%2Fdownload%2F"));
  // An NFC-e sends no copy to the accountant.
  EXPECT_EQ(mensagens.count("contador@exemplo.com"), 0u);

  json gravada;
  ASSERT_TRUE(Eventually(
      [&] {
        Reply g = host_->Como("orgA", "GET", "/api/nfce/" + id, nullptr);
        gravada = Corpo(g)["nfe"];
        if (!gravada.is_object() || !gravada.contains("eventos")) return false;
        for (const auto& e : gravada["eventos"])
          if (e.value("codigo", "") == "EMAIL_ENVIADO") return true;
        return false;
      },
      std::chrono::seconds(10)))
      << gravada.dump();
  EXPECT_EQ(gravada["situacao"], "AUTORIZADA");
  EXPECT_THAT(gravada.value("xmlAutorizacao", ""), ::testing::HasSubstr("<protNFe"));
}

TEST_F(CloudhostNotasEmissaoTest, ThePeriodZipCarriesTheAuthorisedVoidings) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  Prepara("notas-inutilizacoes.log", smtp, nullptr, nullptr);
  if (HasFatalFailure()) return;

  struct Inutilizacao {
    std::string situacao, tipo, quando;
    int de, ate;
  } inutilizacoes[] = {
      {"AUTORIZADA", "c", "2026-12-10T12:00:00Z", 3, 4},
      {"AUTORIZADA", "n", "2026-12-11T12:00:00Z", 20, 20},
      {"REJEITADA", "c", "2026-12-12T12:00:00Z", 9, 9},     // not authorised
      {"AUTORIZADA", "c", "2026-11-10T12:00:00Z", 30, 31},  // another month
  };
  for (const auto& i : inutilizacoes) {
    Reply r = host_->Como(
        "orgA", "POST", "/api/inutilizacoes/create",
        json{{"inutilizacao",
              {{"situacao", i.situacao},
               {"numeroInicial", i.de},
               {"numeroFinal", i.ate},
               {"serie", 1},
               {"tipo", i.tipo},
               {"ambiente", "h"},
               {"justificativa", "Numeros pulados"},
               {"protocolo", "135260000000099"},
               {"dataHoraAutorizacao", i.quando},
               {"xmlAutorizacao", absl::StrCat("<procInutNFe>", i.de, "</procInutNFe>")}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // December 2026 in São Paulo time: no note, two voidings.
  Reply r = host_->Como("orgA", "POST", "/api/nfe/envia-xmls-periodo",
                        json{{"email", "contador@exemplo.com"},
                             {"dataInicial", "2026-12-01T03:00:00Z"},
                             {"dataFinal", "2027-01-01T02:59:59Z"}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r).value("qtdeInutilizacao", 0), 2) << r.body;

  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  auto mensagens = PorDestinatario(sessoes);
  ASSERT_EQ(mensagens.count("contador@exemplo.com"), 1u) << host_->processo().Output();
  EXPECT_EQ(EntradasDoZip(mensagens["contador@exemplo.com"]),
            (std::vector<std::string>{"nfce/inutilizacoes/Inutilizacao_3-4-nfce.xml",
                                      "nfe/inutilizacoes/Inutilizacao_20-20-nfe.xml"}));
}

}  // namespace
}  // namespace dv::testing::notas_emissao_e2e
