// The review-request e-mail: which lines get a link, the links and their
// signed tokens, the refusals before anything is sent, and the e-mail the
// background sending renders with the system's template, over a real SQLite
// store and template service.
#include "apps/vendas/pedido/relacionamento/nuvem/avaliacao_envio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "apps/review/review.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "crypt/jwt.h"
#include "crypt/keyring.h"
#include "file/files.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

constexpr char kSegredoDasAvaliacoes[] = "segredo-das-avaliacoes";
constexpr int64_t kAssinadoEm = 1798794000;  // 2027-01-01T09:00:00Z
constexpr char kEnderecoDaLoja[] = "https://loja.test";

review::GeradorDeToken Tokens(std::string segredo = kSegredoDasAvaliacoes) {
  return review::GeradorDeToken([segredo] { return segredo; }, [] { return std::string(); },
                                [] { return absl::FromUnixSeconds(kAssinadoEm); });
}

// The fields of a token whose signature checks with kSegredoDasAvaliacoes; empty when it
// does not.
std::vector<std::string> CamposVerificados(const std::string& token) {
  std::string b64 = token;
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  bool ok = false;
  const std::string texto = file::DecodeBase64(b64, &ok);
  if (!ok) return {};
  const auto corte = texto.rfind('|');
  if (corte == std::string::npos) return {};
  const std::string payload = texto.substr(0, corte);
  const std::string mac = crypt::HmacSha256(kSegredoDasAvaliacoes, payload);
  if (texto.substr(corte + 1) !=
      crypt::HexLower(reinterpret_cast<const uint8_t*>(mac.data()), mac.size())) {
    return {};
  }
  return absl::StrSplit(payload, '|');
}

TEST(PreparaConvite, OneSignedLinkPerUnreviewedProductLine) {
  const ::pedido::Pedido doc =
      testing::Doc(R"({"id":"p1","pessoa":{"nome":"Ana","email":"ana@x.test"},
    "produtos":[{"nome":"Caneca","produtoId":"c1"},
                {"nome":"Caneca","produtoId":"c1"},
                {"nome":"Livre","produtoId":""},
                {"nome":"Avaliado","produtoId":"a1","reviewDate":"2026-01-02T10:00:00Z"},
                {"nome":"","produtoId":"semnome"}],
    "servicos":[{"servicoNome":"Instalação","servicoId":"s1"}]})");
  auto c = PreparaConvite(doc, "loja-a", kEnderecoDaLoja, Tokens());
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->email, "ana@x.test");
  EXPECT_EQ(c->nome, "Ana");
  // Two lines of one product are two items; a free-text line, a reviewed
  // one and the services are left out; a nameless line goes by its product.
  const std::vector<std::pair<std::string, std::string>> esperados = {
      {"Caneca", "c1"}, {"Caneca", "c1"}, {"semnome", "semnome"}};
  ASSERT_EQ(c->itens.size(), esperados.size());
  for (size_t i = 0; i < esperados.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& item = c->itens[i];
    EXPECT_EQ(item.Nome, esperados[i].first);
    const std::string prefixo = std::string(kEnderecoDaLoja) + "/ui/loja-a/ecommerce/p/" +
                                esperados[i].second + "?review_token=";
    ASSERT_TRUE(absl::StartsWith(item.URL, prefixo)) << item.URL;
    const std::string token = item.URL.substr(prefixo.size());
    EXPECT_EQ(token.find_first_of("+/"), std::string::npos) << token;
    EXPECT_EQ(CamposVerificados(token),
              (std::vector<std::string>{"loja-a", "p1", esperados[i].second, "ana@x.test",
                                        std::to_string(kAssinadoEm)}))
        << token;
  }
}

TEST(PreparaConvite, RefusalsAndEmptyInvitations) {
  struct Caso {
    const char* nome;
    std::string json;
    review::GeradorDeToken tokens;
    absl::StatusCode codigo;
    std::string mensagem;  // the start of the error's text
    size_t itens;
    std::string cliente;
  } casos[] = {
      {"sem e-mail", R"({"id":"p","pessoa":{"nome":"Ana"},"produtos":[{"produtoId":"c1"}]})",
       Tokens(), absl::StatusCode::kFailedPrecondition, kConviteSemEmail, 0, ""},
      {"sem cliente", R"({"id":"p","produtos":[{"produtoId":"c1"}]})", Tokens(),
       absl::StatusCode::kFailedPrecondition, kConviteSemEmail, 0, ""},
      {"tudo avaliado: nenhum link",
       R"({"id":"p","pessoa":{"email":"a@x.test"},
           "produtos":[{"produtoId":"c1","reviewDate":"2026-01-02T10:00:00Z"}]})",
       Tokens(), absl::StatusCode::kOk, "", 0, "Cliente"},
      {"sem chave: nenhum link sai",
       R"({"id":"p","pessoa":{"email":"a@x.test"},"produtos":[{"produtoId":"c1"}]})", Tokens(""),
       absl::StatusCode::kInternal,
       std::string(kConviteFalhaNoLink) + std::string(review::ErrSemSegredo.message()), 0, ""},
      {"sem chave e sem linha a avaliar", R"({"id":"p","pessoa":{"email":"a@x.test"}})", Tokens(""),
       absl::StatusCode::kOk, "", 0, "Cliente"},
      {"separador no e-mail",
       R"({"id":"p","pessoa":{"email":"a|b@x.test"},"produtos":[{"produtoId":"c1"}]})", Tokens(),
       absl::StatusCode::kInternal, kConviteFalhaNoLink, 0, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = PreparaConvite(testing::Doc(c.json), "loja-a", kEnderecoDaLoja, c.tokens);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) {
      EXPECT_TRUE(absl::StartsWith(r.status().message(), c.mensagem)) << r.status();
      continue;
    }
    EXPECT_EQ(r->itens.size(), c.itens);
    EXPECT_EQ(r->nome, c.cliente);
  }
}

class ConviteDeAvaliacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    auto enderecos = std::make_shared<app::EnderecosPublicos>();
    enderecos->AprendeDoHost("loja.test", false);
    s_ = Service::New({.PedidoServer = server->shared(),
                       .enderecos = enderecos,
                       .tokenInterno = testing::Token()});
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    d_.modelos = *std::move(modelos);
    d_.mensagens = mensagens_;
    d_.tokens = std::make_shared<const review::GeradorDeToken>(Tokens());
    d_.remetente.token = testing::Token();
  }
  void Grava(const std::string& json) {
    auto st = store_->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  static Context DaLoja() {
    ::org::Org org;
    org.set_id("1");
    org.set_name("Loja A");
    org.set_identification("loja-a");
    org.set_email("contato@loja-a.test");
    return testing::Ctx().WithValue<::org::Org>("Org", org);
  }
  absl::StatusOr<::pedido::SendReviewEmailResponse> Envia(const std::string& id,
                                                          const ConviteDeAvaliacao& d) {
    ::pedido::SendReviewEmailRequest req;
    req.set_id(id);
    auto r = SendReviewEmail(*s_, d, tarefas_, DaLoja(), req);
    tarefas_.Espera();
    return r;
  }

  testing::BancoDePedidos banco_{"convite_avaliacao"};
  std::shared_ptr<dao::sqlitejson::SQLDatabase>& store_ = banco_.store;
  std::shared_ptr<Service> s_;
  std::shared_ptr<testing::MensagensGravadas> mensagens_ =
      std::make_shared<testing::MensagensGravadas>();
  ConviteDeAvaliacao d_;
  TarefasEmFundo tarefas_;
};

TEST_F(ConviteDeAvaliacaoTest, TheCustomerGetsOneEmailWithEveryLink) {
  Grava(R"({"id":"p1","tipo":"ped","pessoa":{"nome":"Ana Souza","email":"ana@x.test"},
    "produtos":[{"nome":"Caneca","produtoId":"c1"},{"nome":"Prato","produtoId":"c2"},
                {"nome":"Copo","produtoId":"c3"}]})");
  auto r = Envia("p1", d_);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->sent_count(), 3);
  ASSERT_EQ(mensagens_->emails.size(), 1u);
  const EmailDoEnvio& e = mensagens_->emails[0];
  EXPECT_EQ(e.para, "ana@x.test");
  EXPECT_EQ(e.paraNome, "Ana Souza");
  EXPECT_EQ(e.assunto, "Avalie sua compra");
  EXPECT_FALSE(e.cobranca);
  for (const char* nome : {"Ana Souza", "Caneca", "Prato", "Copo", "Loja A", "contato@loja-a.test"})
    EXPECT_NE(e.conteudo.find(nome), std::string::npos) << nome;
  std::vector<std::string> produtos;
  for (const char* produto : {"c1", "c2", "c3"}) {
    const std::string prefixo =
        std::string("https://loja.test/ui/loja-a/ecommerce/p/") + produto + "?review_token=";
    const auto em = e.conteudo.find(prefixo);
    ASSERT_NE(em, std::string::npos) << produto << "\n" << e.conteudo;
    const auto fim = e.conteudo.find('"', em);
    const auto campos =
        CamposVerificados(e.conteudo.substr(em + prefixo.size(), fim - em - prefixo.size()));
    ASSERT_EQ(campos.size(), 5u) << produto;
    EXPECT_EQ(campos[1], "p1");
    produtos.push_back(campos[2]);
  }
  EXPECT_EQ(produtos, (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST_F(ConviteDeAvaliacaoTest, RefusedBeforeAnythingIsSent) {
  Grava(
      R"({"id":"semEmail","tipo":"ped","pessoa":{"nome":"Ana"},"produtos":[{"produtoId":"c1"}]})");
  Grava(R"({"id":"avaliado","tipo":"ped","pessoa":{"email":"a@x.test"},
    "produtos":[{"produtoId":"c1","reviewDate":"2026-01-02T10:00:00Z"}]})");
  Grava(
      R"({"id":"ok","tipo":"ped","pessoa":{"email":"a@x.test"},"produtos":[{"produtoId":"c1"}]})");
  ConviteDeAvaliacao semMensagens = d_, semModelos = d_, semTokens = d_;
  semMensagens.mensagens = nullptr;
  semModelos.modelos = nullptr;
  semTokens.tokens = nullptr;
  ConviteDeAvaliacao mensagensDesligadas = d_;
  mensagensDesligadas.mensagens = std::make_shared<SemMensagens>();
  struct Caso {
    const char* nome;
    std::string id;
    const ConviteDeAvaliacao* d;
    absl::StatusCode codigo;
    std::string mensagem;
  } casos[] = {
      {"sem id", "", &d_, absl::StatusCode::kInvalidArgument, kConviteSemId},
      {"sem id nem mensagens", "", &semMensagens, absl::StatusCode::kInvalidArgument,
       kConviteSemId},
      {"documento que não existe", "nenhum", &d_, absl::StatusCode::kNotFound, kConviteSemPedido},
      {"cliente sem e-mail", "semEmail", &d_, absl::StatusCode::kFailedPrecondition,
       kConviteSemEmail},
      {"tudo avaliado", "avaliado", &d_, absl::StatusCode::kOk, ""},
      {"sem mensagens", "ok", &semMensagens, absl::StatusCode::kFailedPrecondition,
       kMensagensNaoIniciadas},
      {"mensagens desligadas", "ok", &mensagensDesligadas, absl::StatusCode::kFailedPrecondition,
       kMensagensNaoIniciadas},
      {"sem modelos", "ok", &semModelos, absl::StatusCode::kFailedPrecondition,
       msgtemplate::kNaoInicializados},
      {"sem gerador de tokens", "ok", &semTokens, absl::StatusCode::kFailedPrecondition,
       kConviteSemTokens},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = Envia(c.id, *c.d);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) EXPECT_EQ(r.status().message(), c.mensagem);
    if (r.ok()) EXPECT_EQ(r->sent_count(), 0);
  }
  EXPECT_TRUE(mensagens_->emails.empty());
}

TEST_F(ConviteDeAvaliacaoTest, AFailedSendingIsOnlyLogged) {
  Grava(R"({"id":"p1","tipo":"ped","pessoa":{"email":"a@x.test"},
    "produtos":[{"produtoId":"c1"},{"produtoId":"c2"}]})");
  // The messaging service refuses the e-mail it was handed.
  struct Recusa : testing::MensagensGravadas {
    std::atomic<int> tentativas = 0;
    absl::StatusOr<std::string> SendMail(const Context&, const EmailDoEnvio&) override {
      ++tentativas;
      return absl::UnavailableError("servidor de e-mail fora do ar");
    }
  };
  auto recusa = std::make_shared<Recusa>();
  ConviteDeAvaliacao d = d_;
  d.mensagens = recusa;
  auto r = Envia("p1", d);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->sent_count(), 2);
  EXPECT_EQ(recusa->tentativas, 1);
}

TEST_F(ConviteDeAvaliacaoTest, AnOrganisationKnownOnlyByItsIdIsRead) {
  Grava(
      R"({"id":"p1","tipo":"ped","pessoa":{"email":"a@x.test"},"produtos":[{"produtoId":"c1"}]})");
  auto orgs = std::make_shared<branding::Organizacoes>();
  orgs->Get = [](const Context& ctx,
                 const ::org::GetOrgRequest& req) -> absl::StatusOr<::org::GetOrgResponse> {
    EXPECT_TRUE(models::IsInternalRequest(ctx, testing::Token()));
    if (req.id() != "1") return absl::NotFoundError("organização não encontrada");
    ::org::GetOrgResponse r;
    r.mutable_org()->set_id("1");
    r.mutable_org()->set_name("Loja Lida");
    r.mutable_org()->set_identification("loja-lida");
    return r;
  };
  d_.remetente.orgs = orgs;
  ::pedido::SendReviewEmailRequest req;
  req.set_id("p1");
  struct Caso {
    const char* nome;
    Context ctx;
    std::string link;     // the start of the item's link
    std::string empresa;  // in the e-mail
  } casos[] = {
      {"registro completo no contexto: nada a ler", DaLoja(),
       "https://loja.test/ui/loja-a/ecommerce/p/c1?", "Loja A"},
      {"só o id: lido", testing::Ctx(), "https://loja.test/ui/loja-lida/ecommerce/p/c1?",
       "Loja Lida"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    mensagens_->emails.clear();
    auto r = SendReviewEmail(*s_, d_, tarefas_, c.ctx, req);
    tarefas_.Espera();
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_EQ(mensagens_->emails.size(), 1u);
    EXPECT_NE(mensagens_->emails[0].conteudo.find(c.link), std::string::npos);
    EXPECT_NE(mensagens_->emails[0].conteudo.find(c.empresa), std::string::npos);
  }
  // A read that fails leaves the identification empty, and the e-mail still goes.
  Context outra = Context().WithValue(std::string("org"), std::string("2"));
  auto r = OrganizacaoDaRequisicao(outra, d_.remetente);
  EXPECT_EQ(r.id(), "2");
  EXPECT_EQ(r.identification(), "");
}

}  // namespace
}  // namespace dv::pedido
