// The review-request e-mail on the cloud test host over the suite's
// PostgreSQL: POST /api/pedidos/{id}/send-review-email answers how many
// links it prepared and mails the customer, through the company's SMTP
// account (a loopback stand-in), "Avalie sua compra" with one link per
// product line to review, each opening the product in the company's shop
// with a token signed by REVIEW_TOKEN_SECRET; its refusals send nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "api/http.h"
#include "crypt/jwt.h"
#include "crypt/keyring.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::cloudhost_e2e::avaliacao {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;

constexpr char kSite[] = "https://app.loja.example";
constexpr char kSegredo[] = "segredo-das-avaliacoes-e2e";
// Catalogue products (ids as the store makes them).
constexpr char kCaneca[] = "0196f5a0-0000-7000-8000-000000000001";
constexpr char kPrato[] = "0196f5a0-0000-7000-8000-000000000002";
constexpr char kCopo[] = "0196f5a0-0000-7000-8000-000000000003";

// The fields of a review token whose signature checks with kSegredo; empty
// when it does not.
std::vector<std::string> CamposVerificados(const std::string& token) {
  std::string b64 = token;
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  bool ok = false;
  const std::string texto = file::DecodeBase64(b64, &ok);
  const auto corte = texto.rfind('|');
  if (!ok || corte == std::string::npos) return {};
  const std::string payload = texto.substr(0, corte);
  const std::string mac = crypt::HmacSha256(kSegredo, payload);
  if (texto.substr(corte + 1) !=
      crypt::HexLower(reinterpret_cast<const uint8_t*>(mac.data()), mac.size())) {
    return {};
  }
  return absl::StrSplit(payload, '|');
}

// The addresses the mail's buttons open, in order: the messaging service
// sends each through its click tracking, which names it in "url".
std::vector<std::string> Destinos(const std::string& corpo) {
  std::vector<std::string> out;
  const std::string href = "href=\"";
  for (size_t em = corpo.find(href); em != std::string::npos; em = corpo.find(href, em + 1)) {
    const size_t ini = em + href.size();
    std::string alvo = corpo.substr(ini, corpo.find('"', ini) - ini);
    if (!absl::StrContains(alvo, "/api/message/track/click/")) continue;
    const size_t url = alvo.find("?url=");
    alvo = alvo.substr(url + 5, alvo.find('&', url) - url - 5);
    out.push_back(api::PercentDecode(alvo));
  }
  return out;
}

class CloudhostAvaliacaoTest : public CloudhostNuvemTest {
 protected:
  // orgB, the shop "loja-b", with its SMTP account and the send types ready.
  void Prepara(const SmtpStandIn& smtp) {
    host_ = Inicia("vendas_avaliacao.log", {},
                   {{"ENV", "prod"}, {"HOST", kSite}, {"REVIEW_TOKEN_SECRET", kSegredo}});
    ASSERT_TRUE(host_);
    Reply r = host_->Como("orgB", "POST", "/api/orgs",
                          json{{"org",
                                {{"id", "orgB"},
                                 {"name", "EMPRESA B"},
                                 {"identification", "loja-b"},
                                 {"email", "contato@loja-b.example"},
                                 {"status", "STATUS_ACTIVE"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_NO_FATAL_FAILURE(ContaSmtpDaLoja(*host_, smtp.port(), "orgB"));
    ASSERT_NO_FATAL_FAILURE(EsperaOsModelos(*host_, "vendas.pedido.avaliacao"));
  }
  std::string Venda(const json& pedido) {
    Reply r = host_->Como("orgB", "POST", "/api/pedidos", json{{"pedido", pedido}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Corpo(r)["pedido"]["id"].get<std::string>() : "";
  }
  Reply Convida(const std::string& id) {
    return host_->Como("orgB", "POST", "/api/pedidos/" + id + "/send-review-email", json::object());
  }
};

json Linha(const std::string& nome, const std::string& produto) {
  return {{"nome", nome},
          {"produtoId", produto},
          {"un", "UN"},
          {"quantidade", 1},
          {"valorUnitario", 10}};
}

TEST_F(CloudhostAvaliacaoTest, TheCustomerGetsOneSignedLinkPerProductLine) {
  SmtpStandIn smtp({});
  Prepara(smtp);
  if (HasFatalFailure()) return;
  json sem_produto = Linha("Embalagem para presente", "");
  const std::string id =
      Venda({{"tipo", "ped"},
             {"pessoa", {{"nome", "Davur de Zadez"}, {"email", "davur@cliente.example"}}},
             {"produtos", json::array({Linha("Caneca", kCaneca), Linha("Prato", kPrato),
                                       sem_produto, Linha("Copo", kCopo)})}});
  ASSERT_FALSE(id.empty());

  Reply r = Convida(id);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r)["sentCount"], 3) << r.body;

  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u) << host_->processo().Output();
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  const std::string& mensagem = sessoes[0].messages[0];
  EXPECT_EQ(Decodifica(Cabecalho(mensagem, "Subject")), "Avalie sua compra");
  EXPECT_TRUE(absl::StrContains(Cabecalho(mensagem, "To"), "davur@cliente.example"))
      << Cabecalho(mensagem, "To");
  const std::string corpo = QuotedPrintable(mensagem.substr(mensagem.find("\r\n\r\n")));
  for (const char* texto : {"DAVUR DE ZADEZ", "Caneca", "Prato", "Copo", "contato@loja-b.example"})
    EXPECT_TRUE(absl::StrContains(corpo, texto)) << texto << "\n" << corpo;

  const std::string prefixo = absl::StrCat(kSite, "/ui/loja-b/ecommerce/p/");
  const std::vector<std::string> links = Destinos(corpo);
  ASSERT_EQ(links.size(), 3u) << corpo;
  const std::vector<std::string> produtos = {kCaneca, kPrato, kCopo};
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i]);
    const std::string deste = absl::StrCat(prefixo, produtos[i], "?review_token=");
    ASSERT_TRUE(absl::StartsWith(links[i], deste));
    const auto campos = CamposVerificados(links[i].substr(deste.size()));
    ASSERT_EQ(campos.size(), 5u);
    EXPECT_EQ(campos[0], "loja-b");
    EXPECT_EQ(campos[1], id);
    EXPECT_EQ(campos[2], produtos[i]);
    EXPECT_EQ(campos[3], "davur@cliente.example");
  }
}

TEST_F(CloudhostAvaliacaoTest, RefusalsSendNothing) {
  SmtpStandIn smtp({});
  Prepara(smtp);
  if (HasFatalFailure()) return;
  const std::string sem_email = Venda({{"tipo", "ped"},
                                       {"pessoa", {{"nome", "Davur"}}},
                                       {"produtos", json::array({Linha("Caneca", kCaneca)})}});
  const std::string so_livres =
      Venda({{"tipo", "ped"},
             {"pessoa", {{"nome", "Davur"}, {"email", "davur@cliente.example"}}},
             {"produtos", json::array({Linha("Embalagem", "")})}});
  const std::string de_outra = [&] {
    Reply r = host_->Como("orgA", "POST", "/api/pedidos",
                          json{{"pedido",
                                {{"tipo", "ped"},
                                 {"pessoa", {{"email", "davur@cliente.example"}}},
                                 {"produtos", json::array({Linha("Caneca", kCaneca)})}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["pedido"].value("id", "");
  }();
  ASSERT_FALSE(sem_email.empty() || so_livres.empty() || de_outra.empty());
  struct Caso {
    const char* nome;
    std::string id;
    int status, code;
    std::string mensagem;
  } casos[] = {
      {"sem e-mail do cliente", sem_email, 400, 9, "Pedido não possui email do cliente"},
      {"documento de outra empresa", de_outra, 404, 5, "Pedido não encontrado"},
      {"documento que não existe", "nenhum", 404, 5, "Pedido não encontrado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply r = Convida(c.id);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Corpo(r)["code"], c.code) << r.body;
    EXPECT_EQ(Corpo(r)["message"], c.mensagem) << r.body;
  }
  // Nothing to review: answered, nothing sent.
  Reply r = Convida(so_livres);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r).value("sentCount", 0), 0) << r.body;
  // The one mail the stand-in gets is the invitation sent after them all.
  const std::string depois =
      Venda({{"tipo", "ped"},
             {"pessoa", {{"nome", "Zilda"}, {"email", "zilda@cliente.example"}}},
             {"produtos", json::array({Linha("Copo", kCopo)})}});
  r = Convida(depois);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["sentCount"], 1) << r.body;
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u) << host_->processo().Output();
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  EXPECT_TRUE(absl::StrContains(Cabecalho(sessoes[0].messages[0], "To"), "zilda@cliente.example"));
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::avaliacao
