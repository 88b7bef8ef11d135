// The issued notes' emission road on the cloud test host as its end-to-end
// tests set it up: the stand-in authority authorising every note, and a
// company with its settings, certificate and SMTP account.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::cloudhost_e2e {

using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaSimulada;

inline constexpr char kCnpj[] = "12345678000195";  // the generated certificate's
inline constexpr char kSenha[] = "senha do certificado";
inline constexpr char kSegredo[] = "segredo-dos-links-da-emissao";

// The authority authorising every NFC-e it receives, at once.
inline RespostaSimulada Autoriza(const RequisicaoRecebida& r) {
  std::smatch m;
  static const std::regex id(R"(Id="NFe(\d{44})\")");
  const std::string chave = std::regex_search(r.Corpo, m, id) ? m[1].str() : std::string();
  std::string acao = r.Cabecalho("SOAPAction");
  acao = acao.substr(acao.rfind('/') + 1);
  const std::string protocolo = absl::StrCat(
      R"(<protNFe versao="4.00"><infProt><tpAmb>2</tpAmb><verAplic>SP</verAplic><chNFe>)", chave,
      "</chNFe><dhRecbto>2026-12-17T09:15:02-03:00</dhRecbto><nProt>135260000000042</nProt>",
      "<digVal>YWJj</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>",
      "</infProt></protNFe>");
  return {200, dfecomponent::testing::RespostaNfe(
                   acao, absl::StrCat(R"(<retEnviNFe xmlns="http://www.portalfiscal.inf.br/nfe")",
                                      R"( versao="4.00"><tpAmb>2</tpAmb><verAplic>SP</verAplic>)",
                                      "<cStat>104</cStat><xMotivo>Lote processado</xMotivo>",
                                      "<cUF>35</cUF><dhRecbto>2026-12-17T09:15:01-03:00</dhRecbto>",
                                      protocolo, "</retEnviNFe>"))};
}

class CloudhostNotasEmissaoTest : public CloudhostNuvemTest {
 protected:
  // The host against the stand-in authority, the company's settings and
  // certificate, and its SMTP account; env: more settings as their
  // variables, dfe: more of the company's fiscal settings.
  void Prepara(const std::string& log, const SmtpStandIn& smtp,
               dfecomponent::testing::SefazSimulada* sefaz, const pfx::testing::Pki* pki,
               const std::map<std::string, std::string>& env = {},
               const json& maisDfe = json::object()) {
    std::string yaml = absl::StrCat("security:\n  jwt:\n    token: ", kSegredo, "\n");
    if (sefaz != nullptr) {
      const std::string ca = dir_.Write("ac-" + log + ".pem", pfx::testing::CertPem(pki->ca.get()));
      absl::StrAppend(&yaml, "dfe:\n  sefaz:\n    host: \"", sefaz->Host(), "\"\n    ca_files: [\"",
                      ca, "\"]\n");
    }
    const std::string configuracao = dir_.Write("config-" + log + ".yaml", yaml);
    // Only its owner reads a file of secrets.
    std::filesystem::permissions(
        configuracao, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    std::map<std::string, std::string> variaveis = {
        {"CONFIG_FILE", configuracao}, {"HOST", "https://app.exemplo.com.br"}, {"ENV", "prod"}};
    variaveis.insert(env.begin(), env.end());
    host_ = Inicia(log, {}, std::move(variaveis));
    ASSERT_TRUE(host_);
    json dfe = {{"regimeTributario", "SIMPLES"},
                {"nfceConfig",
                 {{"ambientePadrao", "h"},
                  {"seriePadrao", 1},
                  {"csc", "CSC-DE-TESTE-0123456789"},
                  {"token", 1}}},
                {"contador", {{"nome", "Contábil Ltda"}, {"email", "contador@exemplo.com"}}}};
    dfe.update(maisDfe);
    json empresa = {{"nome", "EMPRESA A"},          {"cpfCnpj", kCnpj},
                    {"ie", "110042490114"},         {"endCep", "01001000"},
                    {"endEndereco", "PRACA DA SE"}, {"endNumero", "100"},
                    {"endBairro", "CENTRO"},        {"endCidade", "SAO PAULO"},
                    {"endCidadeCodigo", "3550308"}, {"endUf", "SP"},
                    {"telefone", "1133334444"},     {"dfe", dfe}};
    Reply r = host_->Como("orgA", "POST", "/api/config", json{{"config", empresa}});
    ASSERT_EQ(r.status, 200) << r.body;
    if (pki != nullptr) {
      const std::string pfx = pfx::testing::MakePfx(*pki, kSenha, pfx::testing::PfxForm::kAes);
      empresa["dfe"]["certificado"] = {{"conteudoUpload", file::EncodeBase64(pfx)},
                                       {"senha", kSenha}};
      r = host_->Como("orgA", "POST", "/api/config", json{{"config", empresa}});
      ASSERT_EQ(r.status, 200) << r.body;
    }
    ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtp.port()));
  }
};

}  // namespace dv::testing::cloudhost_e2e
