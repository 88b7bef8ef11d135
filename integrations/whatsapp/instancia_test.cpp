// The instance-server provider against its stand-in on loopback: every
// operation's request and the reading of its answer, the owner follow-up
// before a send, the identity each call carries (the token window on a
// fake clock), the ListAll refusal and TLS toward a server off loopback.
#include "integrations/whatsapp/instancia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "api/grpc/internal_clients.h"
#include "base/log.h"
#include "crypt/pfx/testing/certgen.h"
#include "integrations/google/credenciais.h"
#include "tests/support/instancia_whatsapp.h"

namespace dv::waprov::instancia_teste {
namespace {

using testing::InstanciasDeWhatsApp;

constexpr char kHost[] = "https://erp.loja.test:8443/painel";
constexpr char kAmbiente[] = "erp.loja.test:8443";

// The log lines written while it lives.
class Linhas {
 public:
  Linhas()
      : id_(log::AddHook([this](log::Level, std::string_view m, const log::Fields& f) {
          std::lock_guard<std::mutex> l(mu_);
          linhas_.push_back(log::FormatLine(m, f));
        })) {}
  ~Linhas() { log::RemoveHook(id_); }
  std::vector<std::string> Com(const std::string& trecho) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (const auto& s : linhas_) {
      if (absl::StrContains(s, trecho)) out.push_back(s);
    }
    return out;
  }
  std::string Tudo() const {
    std::lock_guard<std::mutex> l(mu_);
    return absl::StrJoin(linhas_, "\n");
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> linhas_;
  int id_;
};

class ProvedorDeInstancia : public ::testing::Test {
 protected:
  ServidorDeInstancias::Opcoes Opcoes(const std::string& env = "prod") {
    ServidorDeInstancias::Opcoes o;
    o.endereco_remoto = " " + fake_.Endereco() + " ";
    o.host = kHost;
    o.env = env;
    o.tavimore_id = "org-tavimore";
    o.token_interno = models::TokenInterno("segredo-interno-do-teste");
    o.tem_identidade = [] { return false; };
    return o;
  }
  std::shared_ptr<Provider> Provedor(ServidorDeInstancias::Opcoes o) {
    auto p = NewInstanceProvider(std::make_shared<ServidorDeInstancias>(std::move(o)), "inst-1");
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? *p : nullptr;
  }
  InstanciasDeWhatsApp::Chamada Ultima() {
    auto c = fake_.chamadas();
    EXPECT_FALSE(c.empty());
    return c.empty() ? InstanciasDeWhatsApp::Chamada{} : c.back();
  }

  Context ctx_ = Background();
  InstanciasDeWhatsApp fake_;
};

SendOptions Envio() {
  SendOptions o;
  o.Number = "5511987654321";
  o.Delay = 1500;
  o.ReplyID = "m-1";
  o.ReplyFromMe = true;
  o.ReplyText = "antes";
  // Never sent: the server has no such fields.
  o.ReadChat = o.ReadMessages = o.Forward = o.ViewOnce = o.Async = true;
  o.Mentions = "all";
  o.TrackSource = "crm";
  o.TrackID = "t-1";
  o.Queue = SendQueue{15, 45};
  return o;
}

// ---- every operation: the RPC, its exact request and the answer read ---------------

TEST_F(ProvedorDeInstancia, ProvedorDeInstancia) {
  auto p = Provedor(Opcoes());
  ASSERT_NE(p, nullptr);
  using Resultado = std::function<absl::Status(Provider&, const Context&)>;
  struct Caso {
    const char* nome;
    const char* rpc;
    const char* resposta;  // scripted answer; nullptr: the empty one
    Resultado chama;
    const char* pedido;
  };
  const std::vector<Caso> casos = {
      {"Connect", "Connect", R"({"qrCode":"qr-1","pairCode":"PAR-1","status":"connecting"})",
       [](Provider& p, const Context& ctx) {
         auto s = p.Connect(ctx, ConnectRequest{"5511987654321", "Chrome", "Loja"});
         if (!s.ok()) return s.status();
         EXPECT_EQ(s->Instance.ID, "inst-1");
         EXPECT_EQ(s->Instance.Status, "connecting");
         EXPECT_EQ(s->Instance.QRCode, "qr-1");
         EXPECT_EQ(s->Instance.PairCode, "PAR-1");
         EXPECT_FALSE(s->Status.Connected);
         return absl::OkStatus();
       },
       R"({"id":"inst-1","phone":"5511987654321"})"},
      {"Status", "Status",
       R"({"status":"connected","connected":true,"loggedIn":true,"jid":"j@s","phone":"5511","qrCode":"q","pushName":"Loja"})",
       [](Provider& p, const Context& ctx) {
         auto s = p.Status(ctx);
         if (!s.ok()) return s.status();
         EXPECT_EQ(s->Instance.ID, "inst-1");
         EXPECT_EQ(s->Instance.Status, "connected");
         EXPECT_EQ(s->Instance.QRCode, "q");
         EXPECT_EQ(s->Instance.ProfileName, "Loja");
         EXPECT_EQ(s->Instance.Owner, "5511");
         EXPECT_TRUE(s->Status.Connected);
         EXPECT_TRUE(s->Status.LoggedIn);
         EXPECT_EQ(s->Status.JID, "j@s");
         return absl::OkStatus();
       },
       R"({"id":"inst-1"})"},
      {"Disconnect", "Disconnect", R"({"status":"disconnected"})",
       [](Provider& p, const Context& ctx) { return p.Disconnect(ctx); }, R"({"id":"inst-1"})"},
      {"DeleteInstance", "Delete", nullptr,
       [](Provider& p, const Context& ctx) { return p.DeleteInstance(ctx); }, R"({"id":"inst-1"})"},
      {"ClearAsyncQueue", "ClearQueue", R"({"cancelled":3})",
       [](Provider& p, const Context& ctx) {
         auto n = p.ClearAsyncQueue(ctx);
         if (n.ok()) EXPECT_EQ(*n, 3);
         return n.status();
       },
       R"({"id":"inst-1"})"},
      {"SendText", "SendText", R"({"messageId":"w-1","status":"queued"})",
       [](Provider& p, const Context& ctx) {
         SendTextRequest t;
         static_cast<SendOptions&>(t) = Envio();
         t.Text = "Seu pedido saiu";
         t.LinkPreview = true;
         t.LinkPreviewTitle = "título";
         auto r = p.SendText(ctx, t);
         if (!r.ok()) return r.status();
         EXPECT_EQ(r->ID, "w-1");
         EXPECT_EQ(r->MessageID, "");
         EXPECT_TRUE(Queued(&*r));
         return absl::OkStatus();
       },
       R"({"id":"inst-1","number":"5511987654321","text":"Seu pedido saiu","delayMs":1500,"replyId":"m-1","replyFromMe":true,"replyText":"antes","queue":{"delayMinSeconds":15,"delayMaxSeconds":45}})"},
      {"SendMedia without a queue", "SendMedia", R"({"messageId":"w-2","status":"sent"})",
       [](Provider& p, const Context& ctx) {
         SendMediaRequest m;
         m.Number = "5511987654321";
         m.Type = "document";
         m.File = "https://arquivos.exemplo/nota.pdf";
         m.Text = "sua nota";
         m.DocName = "nota.pdf";
         m.Mimetype = "application/pdf";
         m.Thumbnail = "miniatura";
         auto r = p.SendMedia(ctx, m);
         if (r.ok()) EXPECT_EQ(r->ID, "w-2");
         return r.status();
       },
       R"({"id":"inst-1","number":"5511987654321","type":"document","file":"https://arquivos.exemplo/nota.pdf","caption":"sua nota","fileName":"nota.pdf","mimetype":"application/pdf"})"},
      {"DownloadMessage", "DownloadMedia", R"({"data":"AAEC/w==","mimetype":"image/png"})",
       [](Provider& p, const Context& ctx) {
         DownloadMessageRequest d;
         d.ID = "m-7";
         d.ReturnBase64 = false;
         d.ReturnLink = d.Transcribe = true;
         auto r = p.DownloadMessage(ctx, d);
         if (!r.ok()) return r.status();
         EXPECT_EQ(r->Base64, "AAEC/w==");
         EXPECT_EQ(r->Mimetype, "image/png");
         EXPECT_EQ(r->FileURL, "");
         EXPECT_EQ(r->Transcription, "");
         return absl::OkStatus();
       },
       R"({"id":"inst-1","mediaReference":"m-7"})"},
      {"ChatPresence", "ChatPresence", nullptr,
       [](Provider& p, const Context& ctx) {
         return p.ChatPresence(ctx, ChatPresenceRequest{"5511", "composing", 3000, "m-2"});
       },
       R"({"id":"inst-1","number":"5511","presence":"composing"})"},
      {"MarkRead", "MarkRead", nullptr,
       [](Provider& p, const Context& ctx) {
         return p.MarkRead(ctx, MarkReadRequest{"5511", {"a", "b"}});
       },
       R"({"id":"inst-1","number":"5511","messageIds":["a","b"]})"},
      {"ReactMessage", "React", nullptr,
       [](Provider& p, const Context& ctx) {
         return p.ReactMessage(ctx, ReactRequest{"5511", "m-3", "+1"});
       },
       R"({"id":"inst-1","number":"5511","messageId":"m-3","emoji":"+1"})"},
      {"EditMessage", "EditMessage", nullptr,
       [](Provider& p, const Context& ctx) {
         return p.EditMessage(ctx, EditMessageRequest{"5511", "m-4", "novo", "text"});
       },
       R"({"id":"inst-1","number":"5511","messageId":"m-4","text":"novo","mediaType":"text"})"},
      {"DeleteMessage", "RevokeMessage", nullptr,
       [](Provider& p, const Context& ctx) {
         return p.DeleteMessage(ctx, DeleteMessageRequest{"5511", "m-5"});
       },
       R"({"id":"inst-1","number":"5511","messageId":"m-5"})"},
      {"BlockContact", "BlockContact", nullptr,
       [](Provider& p, const Context& ctx) { return p.BlockContact(ctx, "5511", true); },
       R"({"id":"inst-1","number":"5511","block":true})"},
      {"ContactDetails with no picture", "ProfilePicture", nullptr,
       [](Provider& p, const Context& ctx) {
         auto r = p.ContactDetails(ctx, "5511", true);
         if (r.ok()) EXPECT_EQ(*r, (Object{{"image", ""}, {"imageId", ""}}));
         return r.status();
       },
       R"({"id":"inst-1","number":"5511"})"},
      {"ContactDetails", "ProfilePicture",
       R"({"url":"https://pps.exemplo/f.jpg","pictureId":"p-1"})",
       [](Provider& p, const Context& ctx) {
         auto r = p.ContactDetails(ctx, "5511", false);
         if (r.ok()) {
           EXPECT_EQ(*r, (Object{{"image", "https://pps.exemplo/f.jpg"}, {"imageId", "p-1"}}));
         }
         return r.status();
       },
       R"({"id":"inst-1","number":"5511"})"},
      {"CheckNumbers", "CheckNumbers",
       R"({"results":[{"number":"5511","jid":"5511@s","exists":true},{"number":"5522"}]})",
       [](Provider& p, const Context& ctx) {
         auto r = p.CheckNumbers(ctx, {"5511", "5522"});
         if (!r.ok()) return r.status();
         EXPECT_EQ(r->size(), 2u);
         if (r->size() == 2) {
           EXPECT_EQ((*r)[0].Number, "5511");
           EXPECT_EQ((*r)[0].JID, "5511@s");
           EXPECT_TRUE((*r)[0].IsInWhatsApp);
           EXPECT_EQ((*r)[0].Query, "");
           EXPECT_EQ((*r)[1].Number, "5522");
           EXPECT_FALSE((*r)[1].IsInWhatsApp);
         }
         return absl::OkStatus();
       },
       R"({"id":"inst-1","numbers":["5511","5522"]})"},
      {"CheckNumbers with no results", "CheckNumbers", R"({})",
       [](Provider& p, const Context& ctx) {
         auto r = p.CheckNumbers(ctx, {"5533"});
         if (r.ok()) EXPECT_TRUE(r->empty());
         return r.status();
       },
       R"({"id":"inst-1","numbers":["5533"]})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fake_.Responde(c.rpc, c.resposta == nullptr ? "{}" : c.resposta);
    const size_t antes = fake_.chamadas().size();
    EXPECT_TRUE(c.chama(*p, ctx_).ok());
    auto chamadas = fake_.chamadas();
    ASSERT_EQ(chamadas.size(), antes + 1);
    EXPECT_EQ(chamadas.back().metodo, c.rpc);
    EXPECT_EQ(chamadas.back().pedido, c.pedido);
  }

  // What the server does not offer fails as unsupported and sends nothing.
  const size_t antes = fake_.chamadas().size();
  EXPECT_TRUE(dv::Is(p->SetDelaySettings(ctx_, 5, 10), ErrUnsupported));
  EXPECT_TRUE(dv::Is(p->SendTemplate(ctx_, SendTemplateRequest{}).status(), ErrUnsupported));
  EXPECT_TRUE(dv::Is(p->GetPrivacy(ctx_).status(), ErrUnsupported));
  EXPECT_EQ(fake_.chamadas().size(), antes);

  // The server's refusal comes back unchanged.
  fake_.Falha("SendText", 5, "instância inexistente");
  auto recusa = p->SendText(ctx_, SendTextRequest{});
  EXPECT_EQ(recusa.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(recusa.status().message(), "instância inexistente");

  // No server to build a provider over.
  auto sem = NewInstanceProvider(nullptr, "inst-1");
  ASSERT_FALSE(sem.ok());
  EXPECT_TRUE(
      absl::StartsWith(sem.status().message(), "cliente do módulo de WhatsApp indisponível: "))
      << sem.status();
}

TEST_F(ProvedorDeInstancia, StatusDisconnectedReadsTheStoredReason) {
  auto p = Provedor(Opcoes());
  fake_.Responde("Get",
                 R"({"instance":{"id":"inst-1","lastDisconnectReason":"celular sem rede"}})");
  fake_.Responde("Status", R"({"status":"disconnected"})");
  auto s = p->Status(ctx_);
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_EQ(s->Instance.LastDisconnectReason, "celular sem rede");
  EXPECT_EQ(fake_.Metodos(), (std::vector<std::string>{"Status", "Get"}));
  EXPECT_EQ(Ultima().pedido, R"({"id":"inst-1"})");

  // Another case of the word is another state: no reading.
  fake_.Responde("Status", R"({"status":"Disconnected"})");
  ASSERT_TRUE(p->Status(ctx_).ok());
  EXPECT_EQ(fake_.chamadas().size(), 3u);

  // A failed reading fails the status.
  fake_.Responde("Status", R"({"status":"disconnected"})");
  fake_.Falha("Get", 14, "fora do ar");
  auto falha = p->Status(ctx_);
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(falha.status().message(), "fora do ar");
}

// ---- the owner of the instance, before each send outside production ----------------

TEST_F(ProvedorDeInstancia, FollowSenderMovesTheInstanceToThisEnvironment) {
  struct Caso {
    const char* nome;
    std::string env;
    std::string host;
    const char* instancia;  // what Get answers; nullptr: Get fails
    std::vector<std::string> metodos;
    std::string aviso;  // a warning expected, or empty
  };
  const std::vector<Caso> casos = {
      {"another owner with a wake address",
       "homolog",
       kHost,
       R"({"instance":{"ownerEnvironment":"outro.test","ownerWakeUrl":"https://outro.test:9/acorda/inst-1?x=1#f"}})",
       {"Get", "Update", "SendText"},
       ""},
      {"already this environment's",
       "homolog",
       kHost,
       R"({"instance":{"ownerEnvironment":"erp.loja.test:8443","ownerWakeUrl":"https://x/y"}})",
       {"Get", "SendText"},
       ""},
      {"a wake address without a path",
       "homolog",
       kHost,
       R"({"instance":{"ownerEnvironment":"outro \"amb\"","ownerWakeUrl":"https://outro.test"}})",
       {"Get", "SendText"},
       "WhatsApp: a instância inst-1 não tem endereço para acordar o ambiente; o retorno continua "
       "em \"outro \\\"amb\\\"\""},
      {"no wake address",
       "homolog",
       kHost,
       R"({"instance":{}})",
       {"Get", "SendText"},
       "não tem endereço para acordar o ambiente; o retorno continua em \"\""},
      {"an unreadable instance",
       "homolog",
       kHost,
       nullptr,
       {"Get", "SendText"},
       "WhatsApp: não foi possível conferir o ambiente dono da instância inst-1"},
      {"production", "prod", kHost, R"({"instance":{}})", {"SendText"}, ""},
      {"no identity (host without a scheme)",
       "homolog",
       "erp.loja.test",
       R"({"instance":{}})",
       {"SendText"},
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    InstanciasDeWhatsApp fake;
    if (c.instancia == nullptr) {
      fake.Falha("Get", 14, "fora do ar");
    } else {
      fake.Responde("Get", c.instancia);
    }
    fake.Responde("SendText", R"({"messageId":"w-9"})");
    auto o = Opcoes(c.env);
    o.endereco_remoto = fake.Endereco();
    o.host = c.host;
    auto p = Provedor(o);
    Linhas log;
    SendTextRequest t;
    t.Number = "5511";
    t.Text = "oi";
    auto r = p->SendText(ctx_, t);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->ID, "w-9");
    EXPECT_EQ(fake.Metodos(), c.metodos);
    for (const auto& ch : fake.chamadas()) {
      // The follow-up goes out as the system's; the send as the caller's.
      EXPECT_EQ(ch.Meta(kChamadaDoSistema), ch.metodo == "SendText" ? "" : "1") << ch.metodo;
      EXPECT_FALSE(ch.Tem("internaltoken")) << ch.metodo;
    }
    if (c.metodos.size() == 3) {
      EXPECT_EQ(
          fake.chamadas()[1].pedido,
          R"({"id":"inst-1","instance":{"ownerEnvironment":"erp.loja.test:8443","ownerWakeUrl":"https://erp.loja.test:8443/acorda/inst-1"},"updateMask":{"paths":["ownerEnvironment","ownerWakeUrl"]}})");
    }
    if (!c.aviso.empty()) {
      EXPECT_EQ(log.Com(c.aviso).size(), 1u) << log.Tudo();
    }
  }

  // A failed move only logs; the message still goes.
  InstanciasDeWhatsApp fake;
  fake.Responde("Get", R"({"instance":{"ownerWakeUrl":"/acorda"}})");
  fake.Falha("Update", 7, "sem permissão");
  auto o = Opcoes("homolog");
  o.endereco_remoto = fake.Endereco();
  Linhas log;
  ASSERT_TRUE(Provedor(o)->SendMedia(ctx_, SendMediaRequest{}).ok());
  EXPECT_EQ(fake.Metodos(), (std::vector<std::string>{"Get", "Update", "SendMedia"}));
  EXPECT_EQ(
      log.Com("WhatsApp: não foi possível trazer o retorno da instância inst-1 para este ambiente")
          .size(),
      1u)
      << log.Tudo();
}

// ---- what each call carries ------------------------------------------------------------

TEST_F(ProvedorDeInstancia, CallsCarryNoCallerCredentials) {
  Context chamador = ctx_.WithValue<std::string>("tenant", "org-1");
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"authorization", "Bearer do-usuario"},
           {"grpcgateway-authorization", "Bearer do-usuario"},
           {"grpcgateway-cookie", "sessao=abc"},
           {kChamadaDoSistema, "1"},
           {"x-request-id", "req-1"}}) {
    chamador = chamador.AppendOutgoing(k, v);
  }
  auto p = Provedor(Opcoes());
  ASSERT_TRUE(p->Disconnect(chamador).ok());
  auto c = Ultima();
  for (const char* chave :
       {"authorization", "grpcgateway-authorization", "grpcgateway-cookie", kChamadaDoSistema}) {
    EXPECT_FALSE(c.Tem(chave)) << chave;
  }
  EXPECT_EQ(c.Meta("x-request-id"), "req-1");
  EXPECT_EQ(c.Meta("tenant"), "org-1");

  // An internal call is marked, and the process's secret stays home.
  const models::TokenInterno interno("segredo-interno-do-teste");
  ASSERT_TRUE(p->Disconnect(models::SetInternalRequest(chamador, interno)).ok());
  EXPECT_EQ(Ultima().Meta(kChamadaDoSistema), "1");
  EXPECT_FALSE(Ultima().Tem("internaltoken"));

  // A blank remote address is the API server's shared connection, where
  // none of this applies.
  auto o = Opcoes();
  o.endereco_remoto = "  \t";
  grpcutil::ConexaoInterna api;
  api.porta = std::to_string(fake_.porta());
  o.conexao = std::make_shared<grpcutil::ConexaoInterna>(api);
  o.env = "homolog";
  ASSERT_TRUE(Provedor(o)->SendText(chamador, SendTextRequest{}).ok());
  EXPECT_EQ(Ultima().metodo, "SendText");
  EXPECT_EQ(Ultima().Meta("authorization"), "Bearer do-usuario");
  EXPECT_EQ(Ultima().Meta(kChamadaDoSistema), "1");
}

// A source of ID tokens that fails until told otherwise.
class FonteDeTeste : public gcp::FonteDeToken {
 public:
  absl::StatusOr<gcp::Token> Pega() override {
    ++pedidos;
    if (!token.empty()) return gcp::Token{token, absl::InfiniteFuture()};
    return absl::UnavailableError("metadados fora do ar");
  }
  std::atomic<int> pedidos{0};
  std::string token;
};

TEST_F(ProvedorDeInstancia, IdTokenFailureWindowOnAFakeClock) {
  auto fonte = std::make_shared<FonteDeTeste>();
  absl::Time agora = absl::FromUnixSeconds(1800000000);
  int construcoes = 0;
  auto o = Opcoes();
  o.tem_identidade = [] { return true; };
  o.relogio = [&] { return agora; };
  o.fonte_do_token = [&]() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
    if (++construcoes == 1) return absl::InternalError("sem credenciais");
    return fonte;
  };
  auto p = Provedor(o);
  Linhas log;
  const std::string kLinha =
      "WhatsApp: ID token deste ambiente indisponível para o servidor de instâncias";
  auto chama = [&] {
    EXPECT_TRUE(p->Disconnect(ctx_).ok());
    return Ultima();
  };

  // A builder that fails holds nothing: asked again once the window ends.
  EXPECT_FALSE(chama().Tem("authorization"));
  EXPECT_EQ(construcoes, 1);
  agora += absl::Seconds(5);
  EXPECT_FALSE(chama().Tem("authorization"));
  EXPECT_EQ(construcoes, 1);
  agora += absl::Seconds(6);
  EXPECT_FALSE(chama().Tem("authorization"));
  EXPECT_EQ(construcoes, 2);
  EXPECT_EQ(fonte->pedidos, 1);
  // Within 10 s of a failure no token is asked for; two failures 30 s
  // apart make one log line.
  agora += absl::Seconds(9);
  EXPECT_FALSE(chama().Tem("authorization"));
  EXPECT_EQ(fonte->pedidos, 1);
  EXPECT_EQ(log.Com(kLinha).size(), 1u);
  agora += absl::Seconds(30);
  EXPECT_FALSE(chama().Tem("authorization"));
  EXPECT_EQ(fonte->pedidos, 2);
  EXPECT_EQ(log.Com(kLinha).size(), 1u);
  agora += absl::Seconds(31);
  chama();
  EXPECT_EQ(log.Com(kLinha).size(), 2u);
  EXPECT_TRUE(absl::StrContains(log.Com(kLinha).back(), "metadados fora do ar"));

  // Once the source answers, each call shows the token; the log never does.
  fonte->token = "eyJ.id-token-do-ambiente.sig";
  agora += absl::Seconds(11);
  EXPECT_EQ(chama().Meta("authorization"), "Bearer eyJ.id-token-do-ambiente.sig");
  EXPECT_FALSE(absl::StrContains(log.Tudo(), "id-token-do-ambiente"));

  // Off a cloud host: nothing asked, nothing logged, no authorization.
  auto fora = Opcoes();
  int perguntas = 0;
  fora.fonte_do_token = [&]() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
    ++perguntas;
    return fonte;
  };
  Linhas silencio;
  ASSERT_TRUE(Provedor(fora)->Disconnect(ctx_).ok());
  EXPECT_FALSE(Ultima().Tem("authorization"));
  EXPECT_EQ(perguntas, 0);
  EXPECT_TRUE(silencio.Com(kLinha).empty());
}

TEST_F(ProvedorDeInstancia, ListAllOnlyForTheMakersOrganisation) {
  ServidorDeInstancias servidor(Opcoes());
  ::apps::whatsapp::ListAllRequest r;
  r.set_status("connected");
  r.set_environment("outro.test");
  for (const char* org : {"org-1", ""}) {
    auto recusa = servidor.ListAll(ctx_.WithValue<std::string>("tenant", org), r);
    EXPECT_EQ(recusa.status().code(), absl::StatusCode::kPermissionDenied);
    EXPECT_EQ(recusa.status().message(), kSoATavimoreListaTudo);
  }
  EXPECT_TRUE(fake_.chamadas().empty());

  fake_.Responde("ListAll", R"({"instances":[{"orgId":"org-1","liveStatus":"open"}]})");
  auto lista = servidor.ListAll(ctx_.WithValue<std::string>("tenant", "org-tavimore"), r);
  ASSERT_TRUE(lista.ok()) << lista.status();
  ASSERT_EQ(lista->instances_size(), 1);
  EXPECT_EQ(lista->instances(0).org_id(), "org-1");
  EXPECT_EQ(Ultima().pedido, R"({"status":"connected","environment":"erp.loja.test:8443"})");
}

TEST_F(ProvedorDeInstancia, ServerOffLoopbackIsSpokenToOverTls) {
  // Written as no loopback address is ("ipv4:" names the same machine), the
  // target gets TLS: a plaintext server sees no call...
  auto o = Opcoes();
  o.endereco_remoto = "ipv4:" + fake_.Endereco();
  o.raizes_tls = pfx::testing::CertPem(pfx::testing::SharedPki().ca.get());
  EXPECT_FALSE(Provedor(o)->Disconnect(ctx_).ok());
  EXPECT_TRUE(fake_.chamadas().empty());

  // ...and one with a certificate of a trusted authority answers.
  const auto cert = pfx::testing::MakeServerCert(pfx::testing::SharedPki(), "127.0.0.1");
  InstanciasDeWhatsApp tls(pfx::testing::CertPem(cert.cert.get()),
                           pfx::testing::KeyPem(cert.key.get()));
  o.endereco_remoto = "ipv4:" + tls.Endereco();
  ASSERT_TRUE(Provedor(o)->Disconnect(ctx_).ok());
  EXPECT_EQ(tls.Metodos(), (std::vector<std::string>{"Disconnect"}));
}

TEST(InstanciaUrl, BaseUrlAndEnvironmentOfTheHostSetting) {
  struct Caso {
    const char* host;
    const char* base;
    const char* ambiente;
  };
  for (const Caso& c : std::vector<Caso>{
           {"https://erp.loja.test:8443/painel?x=1", "https://erp.loja.test:8443",
            "erp.loja.test:8443"},
           {"  HTTP://Erp.Loja.test/ ", "http://Erp.Loja.test", "Erp.Loja.test"},
           {"https://user:senha@erp.test", "https://erp.test", "erp.test"},
           {"erp.loja.test", "", ""},
           {"localhost:8080", "", ""},
           {"https://", "", ""},
           {"https://erp.test:80a/x", "", ""},
           {"https://erp.test/%zz", "", ""},
           {"", "", ""},
       }) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(SystemBaseURL(c.host), c.base);
    EXPECT_EQ(EnvironmentID(c.host), c.ambiente);
  }
}

}  // namespace
}  // namespace dv::waprov::instancia_teste
