#include "apps/message/email.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "crypt/pfx/testing/certgen.h"
#include "file/files.h"
#include "tests/support/smtp.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;

// Records what reaches the provider.
class Gravador final : public EmailSender {
 public:
  absl::StatusOr<std::string> Send(const Context&, const msg::Message& m,
                                   const Integration&) override {
    enviadas.push_back(m);
    if (!erro.ok()) return erro;
    return std::string("id-1");
  }
  std::vector<msg::Message> enviadas;
  absl::Status erro;
};

struct Canal {
  config::ConfigModel cfg;
  std::shared_ptr<Gravador> gravador = std::make_shared<Gravador>();
  EmailChannelSender Sender() {
    OpcoesDeEmail o;
    o.cfg = &cfg;
    auto g = gravador;
    return EmailChannelSender(
        o, [g](const Integration&) -> absl::StatusOr<std::shared_ptr<EmailSender>> {
          return std::static_pointer_cast<EmailSender>(g);
        });
  }
};

msg::Message Mensagem() {
  msg::Message m;
  m.set_id("m1");
  m.set_title("Seu pedido");
  m.set_content("<p>oi</p>");
  m.set_creator_id(" vendedor@loja.com.br ");
  m.set_creator_name(" Vendedor ");
  m.add_participant_ids("ana.souza@cliente.com.br");
  m.mutable_ticket_data()->add_cc("bia@cliente.com.br");
  m.mutable_ticket_data()->add_bcc("oculto@cliente.com.br");
  return m;
}

Integration ContaSmtp() {
  Integration c;
  c.set_name(" SMTP da Loja ");
  c.mutable_provider_info()->set_provider(hub::PROVIDER_SMTP);
  return c;
}

TEST(CanalDeEmail, Remetente) {
  config::ConfigModel cfg;
  cfg.SetText("mailer.smtp.from_email", " plataforma@nuvem.com.br ");
  cfg.SetText("mailer.smtp.from_name", "Plataforma");

  Integration sistema;
  sistema.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
  sistema.set_name("native_email");
  msg::Message m = Mensagem();
  ASSERT_TRUE(ResolveRemetente(m, sistema, cfg).ok());
  EXPECT_EQ(m.creator_id(), "plataforma@nuvem.com.br");
  EXPECT_EQ(m.creator_name(), "Plataforma");
  EXPECT_EQ(m.custom_fields().at("header:Reply-To"), "Vendedor <vendedor@loja.com.br>");
  // A Reply-To the caller wrote never stands in for the requester's.
  msg::Message com_reply = Mensagem();
  (*com_reply.mutable_custom_fields())["header:Reply-To"] = "outro@loja.com.br";
  ASSERT_TRUE(ResolveRemetente(com_reply, sistema, cfg).ok());
  EXPECT_EQ(com_reply.custom_fields().at("header:Reply-To"), "Vendedor <vendedor@loja.com.br>");

  config::ConfigModel vazio;
  msg::Message sem = Mensagem();
  auto st = ResolveRemetente(sem, sistema, vazio);
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(),
            "integração de e-mail native_email sem remetente: informe o e-mail do remetente "
            "(from_email) na "
            "integração");

  // A user's account: the connection's from_email, then (SMTP only) the platform's.
  Integration smtp = ContaSmtp();
  msg::Message anonima = Mensagem();
  anonima.clear_creator_id();
  anonima.clear_creator_name();
  ASSERT_TRUE(ResolveRemetente(anonima, smtp, cfg).ok());
  EXPECT_EQ(anonima.creator_id(), "plataforma@nuvem.com.br");
  (*smtp.mutable_connection_field_values())["from_email"] = " vendas@loja.com.br ";
  anonima.clear_creator_id();
  ASSERT_TRUE(ResolveRemetente(anonima, smtp, cfg).ok());
  EXPECT_EQ(anonima.creator_id(), "vendas@loja.com.br");
  Integration mailgun;
  mailgun.set_name("Mailgun");
  mailgun.mutable_provider_info()->set_provider(hub::PROVIDER_MAILGUN);
  anonima.clear_creator_id();
  EXPECT_EQ(ResolveRemetente(anonima, mailgun, cfg).code(), absl::StatusCode::kFailedPrecondition);
}

// The headers that say who sends, to whom and when are the message's own
// and its account's on every account: the caller's, in any letter case and
// with blanks around, are dropped; the others stay.
TEST(CanalDeEmail, CabecalhosDeIdentidadeNuncaDoChamador) {
  config::ConfigModel cfg;
  cfg.SetText("mailer.smtp.from_email", "plataforma@nuvem.com.br");
  Integration sistema;
  sistema.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
  sistema.set_name("native_email");
  struct Caso {
    std::string nome;
    Integration conta;
    std::string de;
    std::string responder;  // empty: no Reply-To
  };
  for (const Caso& c :
       std::vector<Caso>{{"conta do sistema", sistema, "plataforma@nuvem.com.br",
                          "Vendedor <vendedor@loja.com.br>"},
                         {"conta da empresa", ContaSmtp(), "vendedor@loja.com.br", ""}}) {
    SCOPED_TRACE(c.nome);
    msg::Message m = Mensagem();
    auto& campos = *m.mutable_custom_fields();
    for (const char* nome :
         {"From", "sender", " REPLY-TO ", "reply-to", "To", "cc", "BCC", "Date", "Message-ID",
          "Received", "Return-Path", "Resent-From", "resent-sender"}) {
      campos[std::string("header:") + nome] = "Banco Oficial <seguranca@banco.example>";
    }
    campos["header:X-Pedido"] = "42";
    campos["header:List-Unsubscribe"] = "<mailto:sair@loja.com.br>";
    campos["header:In-Reply-To"] = "<anterior@loja.com.br>";
    ASSERT_TRUE(ResolveRemetente(m, c.conta, cfg).ok());
    EXPECT_EQ(m.creator_id(), c.de);
    EXPECT_EQ(ReplyToDaMensagem(m), c.responder);
    std::map<std::string, std::string> esperados = {
        {"header:X-Pedido", "42"},
        {"header:List-Unsubscribe", "<mailto:sair@loja.com.br>"},
        {"header:In-Reply-To", "<anterior@loja.com.br>"}};
    if (!c.responder.empty()) esperados["header:Reply-To"] = c.responder;
    const std::map<std::string, std::string> campos_finais(m.custom_fields().begin(),
                                                           m.custom_fields().end());
    EXPECT_EQ(campos_finais, esperados);
    // What the senders write: never a Reply-To among the headers.
    EXPECT_EQ(OutboundEmailHeaders(m),
              (std::map<std::string, std::string>{{"X-Pedido", "42"},
                                                  {"List-Unsubscribe", "<mailto:sair@loja.com.br>"},
                                                  {"In-Reply-To", "<anterior@loja.com.br>"}}));
  }
}

TEST(CanalDeEmail, AssuntoDeTeste) {
  const std::string de120(120, 'a');
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> casos = {
      {"Oi", {"ana.souza@x.com"}, "Oi [recipients: ana souza <ana.souza@x.com>]"},
      {"Oi",
       {"ana.b.c@x.com", "joao@x.com"},
       "Oi [recipients: ana b <ana.b.c@x.com>, joao <joao@x.com>]"},
      {"Oi", {"sem arroba"}, "Oi [recipients: sem arroba <sem arroba>]"},
      {de120, {}, de120.substr(0, 97) + "..."},
      {"Oi", {}, "Oi"},
      {std::string(95, 'b'), {"a@x.com"}, std::string(95, 'b') + " [recipients: a <a@x.com>]"},
  };
  for (const auto& [assunto, para, esperado] : casos) {
    std::string r = TestEnvironmentSubject(assunto, para);
    if (assunto.size() == 95) {
      EXPECT_EQ(r, (std::string(95, 'b') + " [recipients: a <a@x.com>]").substr(0, 97) + "...");
    } else {
      EXPECT_EQ(r, esperado);
    }
    EXPECT_LE(r.size(), 100u);
  }
  std::string longa =
      TestEnvironmentSubject("Pedido", {"um.dois@exemplo.com.br", "tres.quatro@exemplo.com.br",
                                        "cinco.seis@exemplo.com.br", "sete.oito@exemplo.com.br"});
  EXPECT_EQ(longa.size(), 100u);
  EXPECT_TRUE(absl::EndsWith(longa, "...]")) << longa;
}

TEST(CanalDeEmail, CabecalhosDeSaida) {
  msg::Message m;
  auto& c = *m.mutable_custom_fields();
  c["header:X-Pedido"] = " 42 ";
  c["header:   "] = "x";
  c["Header:X-Maiuscula"] = "x";
  c["header:X-Vazio"] = "  ";
  c["header:X-Mau"] = "a\r\nBcc: b@c.com";
  c["header:X Mau"] = "a";
  c["outro"] = "x";
  // Even where the sender resolution did not run first.
  c["header:from"] = "falso@banco.example";
  c["header:Reply-To"] = "falso@banco.example";
  auto h = OutboundEmailHeaders(m);
  EXPECT_EQ(h, (std::map<std::string, std::string>{{"X-Pedido", "42"}}));
}

TEST(CanalDeEmail, CapturaERedirecionamento) {
  {
    Canal c;
    const std::string pasta = file::GetUniqueTempDir();
    c.cfg.SetText("env", "dev");
    c.cfg.SetText("mailer.arquivo", pasta);
    msg::Message m = Mensagem();
    const Integration conta_smtp = ContaSmtp();
    auto id = c.Sender().Send(Background(), m, &conta_smtp);
    ASSERT_TRUE(id.ok()) << id.status();
    ASSERT_TRUE(absl::StartsWith(*id, "arquivo:")) << *id;
    EXPECT_TRUE(c.gravador->enviadas.empty());
    std::ifstream in(pasta + "/" + id->substr(8));
    auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["de"], "vendedor@loja.com.br");
    EXPECT_EQ(j["para"], nlohmann::json::array({"ana.souza@cliente.com.br"}));
    EXPECT_EQ(j["cc"], nlohmann::json::array({"bia@cliente.com.br"}));
    EXPECT_FALSE(j.contains("bcc"));
    std::filesystem::remove_all(pasta);
  }
  {
    Canal c;
    c.cfg.SetText("env", "dev");
    msg::Message m = Mensagem();
    const Integration conta_smtp = ContaSmtp();
    auto id = c.Sender().Send(Background(), m, &conta_smtp);
    EXPECT_EQ(id.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(id.status().message(), "email de teste não configurado");
    EXPECT_TRUE(c.gravador->enviadas.empty());
  }
  {
    Canal c;
    c.cfg.SetText("env", "dev");
    c.cfg.SetText("apps.message.email.test_email", "caixa@teste.com.br");
    msg::Message m = Mensagem();
    const Integration conta_smtp = ContaSmtp();
    auto id = c.Sender().Send(Background(), m, &conta_smtp);
    ASSERT_TRUE(id.ok()) << id.status();
    ASSERT_EQ(c.gravador->enviadas.size(), 1u);
    const auto& enviada = c.gravador->enviadas[0];
    EXPECT_EQ(std::vector<std::string>(enviada.participant_ids().begin(),
                                       enviada.participant_ids().end()),
              std::vector<std::string>{"caixa@teste.com.br"});
    EXPECT_TRUE(enviada.ticket_data().cc().empty());
    EXPECT_TRUE(enviada.ticket_data().bcc().empty());
    EXPECT_EQ(enviada.title(), "Seu pedido [recipients: ana souza <ana.souza@cliente.com.br>]");
    EXPECT_EQ(m.title(), "Seu pedido");
    EXPECT_EQ(m.participant_ids(0), "ana.souza@cliente.com.br");
    EXPECT_EQ(m.ticket_data().bcc_size(), 1);
  }
  {
    Canal c;
    c.cfg.SetText("env", "prod");
    c.gravador->erro = absl::PermissionDeniedError("recusado");
    msg::Message m = Mensagem();
    const Integration conta_smtp = ContaSmtp();
    auto id = c.Sender().Send(Background(), m, &conta_smtp);
    EXPECT_EQ(id.status().code(), absl::StatusCode::kPermissionDenied);
    EXPECT_EQ(id.status().message(), "erro ao enviar email: recusado");
  }
}

TEST(CanalDeEmail, ProviderSemEnviador) {
  config::ConfigModel cfg;
  cfg.SetText("env", "prod");
  OpcoesDeEmail o;
  o.cfg = &cfg;
  EmailChannelSender s(o, NewEmailSenderFactory(o));
  Integration sem_provider;
  sem_provider.set_name("Conta");
  (*sem_provider.mutable_connection_field_values())["from_email"] = "a@b.com";
  msg::Message m = Mensagem();
  auto id = s.Send(Background(), m, &sem_provider);
  EXPECT_EQ(id.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(id.status().message(), "provider não suportado para envio de email");
  sem_provider.mutable_provider_info()->set_provider(hub::PROVIDER_WHATSAPP);
  EXPECT_EQ(s.Send(Background(), m, &sem_provider).status().message(),
            "provider não suportado para envio de email");
}

TEST(CanalDeEmail, EnviadorSmtp) {
  const auto& pki = pfx::testing::SharedPki();
  auto cert = pfx::testing::MakeServerCert(pki, "127.0.0.1");
  dv::testing::SmtpStandIn srv({.offer_starttls = true, .data_reply = "250 OK"},
                               pfx::testing::CertPem(cert.cert.get()),
                               pfx::testing::KeyPem(cert.key.get()));
  config::ConfigModel cfg;
  cfg.SetText("env", "prod");
  OpcoesDeEmail o;
  o.cfg = &cfg;
  o.smtp_extra_ca_pem = pfx::testing::CertPem(pki.ca.get());
  EmailChannelSender s(o, NewEmailSenderFactory(o));
  Integration conta = ContaSmtp();
  conta.set_client_id("u");
  conta.set_secret_id("p");
  auto* smtp = conta.mutable_provider_info()->mutable_config_smtp();
  smtp->set_host("127.0.0.1");
  smtp->set_port(srv.port());
  smtp->set_starttls(true);

  msg::Message m = Mensagem();
  auto* anexo = m.add_interactions()->add_attachments();
  anexo->set_name("boleto");
  anexo->set_format("pdf");
  anexo->set_data("%PDF");
  auto id = s.Send(Background(), m, &conta);
  ASSERT_TRUE(id.ok()) << id.status();
  EXPECT_EQ(*id, "smtp-m1");
  auto sessoes = srv.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u);
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  EXPECT_TRUE(absl::StrContains(sessoes[0].messages[0], "filename=\"boleto.pdf\""))
      << sessoes[0].messages[0];

  // Refused before anything is sent.
  msg::Message so_url = Mensagem();
  so_url.add_interactions()->add_attachments()->set_url("https://exemplo.com/a.pdf");
  auto recusado = s.Send(Background(), so_url, &conta);
  EXPECT_EQ(recusado.status().message(),
            "erro ao enviar email: erro ao enviar email via SMTP: erro ao processar anexo: anexo "
            "com URL não "
            "suportado ainda, use data diretamente");
  smtp->clear_host();
  auto sem_host = s.Send(Background(), m, &conta);
  EXPECT_EQ(sem_host.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sem_host.status().message(),
            "erro ao enviar email: erro ao enviar email via SMTP: host SMTP não configurado");
}

}  // namespace
}  // namespace dv::message
