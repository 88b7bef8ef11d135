// The e-mail provider senders against loopback stand-ins that record what
// reaches them: the requests each provider receives, the SES signature
// recomputed over the received request, Mailgun's domain choice and
// multipart attachments, and the errors of each road.
#include "apps/message/email_provedores.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/testing/log_capture.h"
#include "mailer/mail.h"
#include "mailer/sigv4.h"
#include "requests/testing/resolvedor.h"
#include "requests/testing/test_server.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;
using json = nlohmann::json;
using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

constexpr char kSegredoAws[] = "segredo-aws-que-nao-sai";

// A stand-in for every provider: one answer for all its calls.
struct Provedor {
  explicit Provedor(Answer a) : srv([a](const SeenRequest&) { return a; }) {}
  explicit Provedor(TestServer::Handler h) : srv(std::move(h)) {}
  TestServer srv;
};

// The channel sender in production with every API at the stand-in.
struct Envio {
  explicit Envio(const TestServer& srv) {
    cfg.SetText("env", "prod");
    const std::string base = srv.Url("/");
    cfg.SetText("apps.message.email.ses_endpoint", base + "ses/%s");
    cfg.SetText("apps.message.email.mailgun_base_url", base);
    cfg.SetText("apps.message.email.resend_base_url", base);
    cfg.SetText("apps.message.email.sendgrid_base_url", base + "v3");
  }
  absl::StatusOr<std::string> Send(msg::Message m, const Integration& conta) {
    OpcoesDeEmail o;
    o.cfg = &cfg;
    EmailChannelSender s(o, NewEmailSenderFactory(o));
    return s.Send(Background(), m, &conta);
  }
  config::ConfigModel cfg;
};

msg::Message Mensagem(const std::string& conteudo) {
  msg::Message m;
  m.set_id("m1");
  m.set_title("Seu pedido");
  m.set_content(conteudo);
  m.set_creator_id("loja@exemplo.com.br");
  m.set_creator_name(" Loja ");
  m.add_participant_ids("ana@cliente.com.br");
  m.add_participant_ids("rui@cliente.com.br");
  m.mutable_ticket_data()->add_cc("bia@cliente.com.br");
  m.mutable_ticket_data()->add_bcc("oculto@cliente.com.br");
  // A caller's Reply-To: on a company account no reply address is sent.
  (*m.mutable_custom_fields())["header:Reply-To"] = "vendas@exemplo.com.br";
  (*m.mutable_custom_fields())["header:X-Pedido"] = "42";
  return m;
}

void Anexa(msg::Message& m, const std::string& nome, const std::string& dados,
           const std::string& tipo) {
  auto* a = m.add_interactions()->add_attachments();
  a->set_name(nome);
  a->set_data(dados);
  a->set_format(tipo);
}

Integration Conta(hub::Provider p, const std::string& client_id, const std::string& secret = "") {
  Integration c;
  c.set_name("Conta");
  c.mutable_provider_info()->set_provider(p);
  c.set_client_id(client_id);
  c.set_secret_id(secret);
  return c;
}

json Json(const SeenRequest& r) { return json::parse(r.body, nullptr, false); }

// The form's fields, each with its values in order.
std::multimap<std::string, std::string> Formulario(const std::string& corpo) {
  std::multimap<std::string, std::string> out;
  for (absl::string_view par : absl::StrSplit(corpo, '&')) {
    std::vector<std::string> kv = absl::StrSplit(par, absl::MaxSplits('=', 1));
    auto des = [](std::string s) {
      std::string o;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
          o.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size()) {
          o.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          o.push_back(s[i]);
        }
      }
      return o;
    };
    out.emplace(des(kv[0]), kv.size() > 1 ? des(kv[1]) : "");
  }
  return out;
}

std::vector<std::string> Valores(const std::multimap<std::string, std::string>& f,
                                 const std::string& k) {
  std::vector<std::string> out;
  for (auto [a, b] = f.equal_range(k); a != b; ++a) out.push_back(a->second);
  return out;
}

TEST(ProvedoresDeEmail, AssinaturaSigV4DeReferencia) {
  // The published "get-vanilla" example of Signature Version 4.
  const mailer::AwsCredencial c{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                "us-east-1", "service"};
  EXPECT_EQ(mailer::AutorizacaoSigV4(
                c, "GET", "/", "",
                {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, ""),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  // The published IAM example: a query and a signed Content-Type.
  EXPECT_EQ(mailer::AutorizacaoSigV4(
                {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "iam"},
                "GET", "/", "Version=2010-05-08&Action=ListUsers",
                {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                 {"Host", "iam.amazonaws.com"},
                 {"X-Amz-Date", "20150830T123600Z"}},
                ""),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
  EXPECT_EQ(mailer::AmzDate(absl::FromUnixSeconds(1440938160)), "20150830T123600Z");
}

// The members the SES API v2 model gives SendEmail's request, each with
// its own members (null: a value, not an object); "!" marks the required.
const json& ModeloDoSendEmailV2() {
  static const json kConteudo = {{"Data!", nullptr}, {"Charset", nullptr}};
  static const json kModelo = {
      {"FromEmailAddress", nullptr},
      {"FromEmailAddressIdentityArn", nullptr},
      {"Destination",
       {{"ToAddresses", nullptr}, {"CcAddresses", nullptr}, {"BccAddresses", nullptr}}},
      {"ReplyToAddresses", nullptr},
      {"FeedbackForwardingEmailAddress", nullptr},
      {"FeedbackForwardingEmailAddressIdentityArn", nullptr},
      {"Content!",
       {{"Simple",
         {{"Subject!", kConteudo},
          {"Body!", {{"Text", kConteudo}, {"Html", kConteudo}}},
          {"Headers", nullptr},
          {"Attachments", nullptr}}},
        {"Raw", {{"Data!", nullptr}}},
        {"Template", nullptr}}},
      {"EmailTags", nullptr},
      {"ConfigurationSetName", nullptr},
      {"EndpointId", nullptr},
      {"TenantName", nullptr},
      {"ListManagementOptions", nullptr}};
  return kModelo;
}

// What the model answers to a request: its missing required and unknown
// members, by path.
std::vector<std::string> ForaDoModelo(const json& pedido, const json& modelo,
                                      const std::string& caminho = "") {
  std::vector<std::string> erros;
  if (!pedido.is_object()) return {caminho + ": não é um objeto"};
  for (auto it = modelo.begin(); it != modelo.end(); ++it) {
    std::string nome = it.key();
    const bool obrigatorio = absl::EndsWith(nome, "!");
    if (obrigatorio) nome.pop_back();
    if (!pedido.contains(nome)) {
      if (obrigatorio) erros.push_back("falta " + caminho + nome);
      continue;
    }
    if (it->is_object()) {
      for (auto& e : ForaDoModelo(pedido[nome], *it, caminho + nome + ".")) erros.push_back(e);
    }
  }
  for (auto it = pedido.begin(); it != pedido.end(); ++it) {
    if (!modelo.contains(it.key()) && !modelo.contains(it.key() + "!")) {
      erros.push_back("desconhecido " + caminho + it.key());
    }
  }
  return erros;
}

TEST(ProvedoresDeEmail, SesRecebeOPedidoDaVersao2Assinado) {
  Provedor p(Answer{200, {{"Content-Type", "application/json"}}, R"({"MessageId":"ses-1"})"});
  Envio e(p.srv);
  msg::Message m = Mensagem("<p>Olá</p>");
  Anexa(m, "boleto.pdf", "%PDF", "application/pdf");
  ::dv::testing::LogCapture log;
  auto id = e.Send(m, Conta(hub::PROVIDER_AWS, "AKIDLOJA", kSegredoAws));
  ASSERT_TRUE(id.ok()) << id.status();
  EXPECT_EQ(*id, "ses-1");
  msg::Message acentos = Mensagem("texto simples");
  acentos.set_creator_name("Padaria São João");
  acentos.clear_custom_fields();
  ASSERT_TRUE(e.Send(acentos, Conta(hub::PROVIDER_AWS, "AKIDLOJA", kSegredoAws)).ok());
  msg::Message vazia = Mensagem("");
  vazia.clear_ticket_data();
  ASSERT_TRUE(e.Send(vazia, Conta(hub::PROVIDER_AWS, "AKIDLOJA", kSegredoAws)).ok());

  auto vistos = p.srv.requests();
  ASSERT_EQ(vistos.size(), 3u);
  for (const SeenRequest& r : vistos) {
    // REST-JSON: the path names the operation, no target header, and the
    // body has only the members the model knows, Content among them.
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/ses/us-east-1/v2/email/outbound-emails");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("X-Amz-Target"), "");
    EXPECT_EQ(ForaDoModelo(Json(r), ModeloDoSendEmailV2()), std::vector<std::string>{}) << r.body;
  }
  EXPECT_EQ(Json(vistos[0]), json::parse(R"({
    "FromEmailAddress": "Loja <loja@exemplo.com.br>",
    "Destination": {"ToAddresses": ["ana@cliente.com.br", "rui@cliente.com.br"],
                    "CcAddresses": ["bia@cliente.com.br"],
                    "BccAddresses": ["oculto@cliente.com.br"]},
    "Content": {"Simple": {"Subject": {"Data": "Seu pedido", "Charset": "UTF-8"},
                           "Body": {"Html": {"Data": "<p>Olá</p>", "Charset": "UTF-8"}}}}})"))
      << vistos[0].body;
  // A name with accents goes as an encoded word; a text body as Text.
  const json segundo = Json(vistos[1]);
  EXPECT_EQ(segundo["FromEmailAddress"],
            "=?UTF-8?B?" + absl::Base64Escape("Padaria São João") + "?= <loja@exemplo.com.br>");
  EXPECT_EQ(segundo["Content"]["Simple"]["Body"],
            json::parse(R"({"Text": {"Data": "texto simples", "Charset": "UTF-8"}})"));
  EXPECT_FALSE(segundo.contains("ReplyToAddresses"));
  EXPECT_EQ(Json(vistos[2])["Destination"],
            json::parse(R"({"ToAddresses": ["ana@cliente.com.br", "rui@cliente.com.br"]})"));

  // Recomputed over what arrived: the signed headers and the body as received.
  const SeenRequest& r = vistos[0];
  const std::string autorizacao = r.Header("Authorization");
  ASSERT_TRUE(absl::StartsWith(autorizacao, "AWS4-HMAC-SHA256 Credential=AKIDLOJA/"))
      << autorizacao;
  EXPECT_TRUE(absl::StrContains(autorizacao, "/us-east-1/ses/aws4_request, "));
  EXPECT_TRUE(absl::StrContains(autorizacao, "SignedHeaders=content-type;host;x-amz-date,"))
      << autorizacao;
  std::map<std::string, std::string> assinados;
  for (const char* h : {"Content-Type", "Host", "X-Amz-Date"}) assinados[h] = r.Header(h);
  EXPECT_EQ(mailer::AutorizacaoSigV4({"AKIDLOJA", kSegredoAws, "us-east-1", "ses"}, r.method,
                                     r.target, "", assinados, r.body),
            autorizacao);
  // A body changed on the way would not match.
  EXPECT_NE(mailer::AutorizacaoSigV4({"AKIDLOJA", kSegredoAws, "us-east-1", "ses"}, r.method,
                                     r.target, "", assinados, r.body + " "),
            autorizacao);
  const std::string texto = log.Text();
  EXPECT_FALSE(absl::StrContains(texto, kSegredoAws));
  EXPECT_FALSE(absl::StrContains(texto, "Signature=")) << texto;
}

TEST(ProvedoresDeEmail, MailgunFormularioEAnexos) {
  Provedor p(Answer{200, {}, R"({"message":"Queued. Thank you.","id":"<mg-1@exemplo>"})"});
  Envio e(p.srv);
  Integration conta = Conta(hub::PROVIDER_MAILGUN, "key-mailgun-secreta");
  (*conta.mutable_connection_field_values())["domain"] = "mg.exemplo.com.br";
  msg::Message m = Mensagem("texto simples");
  (*m.mutable_custom_fields())["header:X-Vazio"] = "  ";
  ::dv::testing::LogCapture log;
  auto id = e.Send(m, conta);
  ASSERT_TRUE(id.ok()) << id.status();
  EXPECT_EQ(*id, "<mg-1@exemplo>");

  Anexa(m, "boleto.pdf", std::string("%PDF\r\n--\0x", 10), "application/pdf");
  Anexa(m, "nota\"\r\nX: y", "<xml/>", "text/xml\r\nX-Mau: 1");
  ASSERT_TRUE(e.Send(m, conta).ok());

  auto vistos = p.srv.requests();
  ASSERT_EQ(vistos.size(), 2u);
  const SeenRequest& form = vistos[0];
  EXPECT_EQ(form.target, "/v3/mg.exemplo.com.br/messages");
  EXPECT_EQ(form.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form.Header("Authorization"), "Basic " + absl::Base64Escape("api:key-mailgun-secreta"));
  auto f = Formulario(form.body);
  EXPECT_EQ(Valores(f, "to"),
            (std::vector<std::string>{"ana@cliente.com.br", "rui@cliente.com.br"}));
  EXPECT_EQ(Valores(f, "cc"), std::vector<std::string>{"bia@cliente.com.br"});
  EXPECT_EQ(Valores(f, "bcc"), std::vector<std::string>{"oculto@cliente.com.br"});
  EXPECT_EQ(Valores(f, "from"), std::vector<std::string>{"Loja <loja@exemplo.com.br>"});
  EXPECT_EQ(Valores(f, "subject"), std::vector<std::string>{"Seu pedido"});
  EXPECT_EQ(Valores(f, "text"), std::vector<std::string>{"texto simples"});
  EXPECT_TRUE(Valores(f, "html").empty());
  EXPECT_EQ(Valores(f, "h:X-Pedido"), std::vector<std::string>{"42"});
  EXPECT_TRUE(Valores(f, "h:Reply-To").empty());
  EXPECT_TRUE(Valores(f, "h:X-Vazio").empty());

  // With attachments: multipart, one "attachment" part per file, the fields
  // as parts, nothing able to end a part header early.
  const SeenRequest& multi = vistos[1];
  const std::string tipo = multi.Header("Content-Type");
  ASSERT_TRUE(absl::StartsWith(tipo, "multipart/form-data; boundary=")) << tipo;
  const std::string fronteira = "--" + tipo.substr(tipo.find('=') + 1);
  std::vector<std::string> partes = absl::StrSplit(multi.body, fronteira);
  ASSERT_GE(partes.size(), 3u);
  EXPECT_EQ(partes.front(), "");
  EXPECT_EQ(partes.back(), "--\r\n");
  std::vector<std::string> anexos, tos;
  for (const auto& parte : partes) {
    if (absl::StrContains(parte, "name=\"attachment\"")) anexos.push_back(parte);
    if (absl::StrContains(parte, "name=\"to\"")) tos.push_back(parte);
  }
  ASSERT_EQ(anexos.size(), 2u);
  EXPECT_EQ(anexos[0],
            "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"boleto.pdf\""
            "\r\nContent-Type: application/pdf\r\n\r\n" +
                std::string("%PDF\r\n--\0x", 10) + "\r\n");
  EXPECT_TRUE(absl::StrContains(anexos[1], "filename=\"nota%22  X: y\"\r\n")) << anexos[1];
  EXPECT_TRUE(absl::StrContains(anexos[1], "Content-Type: application/octet-stream\r\n"))
      << anexos[1];
  EXPECT_EQ(tos.size(), 2u);

  EXPECT_FALSE(absl::StrContains(log.Text(), "key-mailgun-secreta"));
  EXPECT_FALSE(absl::StrContains(log.Text(), absl::Base64Escape("api:key-mailgun-secreta")));
}

TEST(ProvedoresDeEmail, MailgunDominioDaConta) {
  struct Caso {
    std::string items;  // the domain list's answer
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {R"([{"name":"a.com","state":"active"},{"name":"b.com","state":"unverified"},
           {"name":"c.com","state":"ACTIVE"}])",
       "a conta tem mais de um domínio ativo (a.com, c.com) — informe qual usar no domínio de "
       "envio"},
      {R"([{"name":"b.com","state":"unverified"}])",
       "nenhum domínio verificado na conta do Mailgun — conclua a verificação de DNS antes de "
       "enviar"},
      {"[]", "nenhum domínio cadastrado na conta do Mailgun"},
      {R"([{"name":"b.com","state":"unverified"},{"name":"mg.loja.com","state":" Active "}])", ""},
  };
  for (const auto& c : casos) {
    Provedor p([&](const SeenRequest& r) {
      if (r.method == "GET") return Answer{200, {}, R"({"items":)" + c.items + "}"};
      return Answer{200, {}, R"({"id":"mg-2"})"};
    });
    Envio e(p.srv);
    // No candidate qualifies: the API address lacks "v3", the key has no ".".
    Integration conta = Conta(hub::PROVIDER_MAILGUN, "chave");
    conta.mutable_endpoint()->set_auth_url("https://api.mailgun.net/v4/x.com");
    auto id = e.Send(Mensagem("oi"), conta);
    auto vistos = p.srv.requests();
    ASSERT_FALSE(vistos.empty());
    EXPECT_EQ(vistos[0].target, "/v4/domains?limit=200");
    EXPECT_EQ(vistos[0].Header("Authorization"), "Basic " + absl::Base64Escape("api:chave"));
    if (c.esperado.empty()) {
      ASSERT_TRUE(id.ok()) << id.status();
      EXPECT_EQ(*id, "mg-2");
      ASSERT_EQ(vistos.size(), 2u);
      EXPECT_EQ(vistos[1].target, "/v3/mg.loja.com/messages");
    } else {
      EXPECT_EQ(id.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(id.status().message(), "erro ao enviar email: " + c.esperado);
      EXPECT_EQ(vistos.size(), 1u);
    }
  }
  EXPECT_EQ(mailer::mailgun::ListDomains({}, "  ").status().message(),
            "api key do Mailgun não informada");
}

TEST(ProvedoresDeEmail, MailgunDominioPreferidoECandidatos) {
  using mailer::mailgun::ResolveDomain;
  struct Caso {
    std::string preferido;
    std::vector<std::string> candidatos;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {" mg.loja.com ", {"x.com"}, "mg.loja.com"},
      {"sem ponto", {"", "  ", "x.com"}, "x.com"},
      {"", {"https://api.mailgun.net/V3/mg.a.com/messages", "b.com"}, "mg.a.com"},
      {"", {"https://api.mailgun.net/v4/domains", "b.com"}, "b.com"},
      {"", {"http-nao-url.com", "c.com"}, "c.com"},
      {"", {"chave-sem-ponto", "com blank.com", "d.com"}, "d.com"},
      {"", {"chave-sem-ponto"}, ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ResolveDomain(c.preferido, c.candidatos), c.esperado) << c.preferido;
  }
}

TEST(ProvedoresDeEmail, ResendESendGrid) {
  Provedor p([](const SeenRequest& r) {
    if (absl::StrContains(r.target, "/emails")) return Answer{200, {}, R"({"id":"re-1"})"};
    if (absl::StrContains(r.body, "sem-id")) return Answer{202, {}, ""};
    return Answer{202, {{"X-Message-Id", "sg-1"}}, ""};
  });
  Envio e(p.srv);
  msg::Message m = Mensagem("texto");
  ASSERT_EQ(*e.Send(m, Conta(hub::PROVIDER_RESEND, " re_chave ")), "re-1");
  Anexa(m, "", "abc", "text/plain");
  m.set_content("<br>linha");
  ASSERT_TRUE(e.Send(m, Conta(hub::PROVIDER_RESEND, "re_chave")).ok());

  msg::Message s = Mensagem("texto");
  ASSERT_EQ(*e.Send(s, Conta(hub::PROVIDER_SENDGRID, "SG.chave")), "sg-1");
  s.set_title("sem-id");
  s.set_content("");
  Anexa(s, "a.pdf", "%PDF", "application/pdf");
  auto vazio = e.Send(s, Conta(hub::PROVIDER_SENDGRID, "SG.chave"));
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  EXPECT_EQ(*vazio, "");

  auto vistos = p.srv.requests();
  ASSERT_EQ(vistos.size(), 4u);
  EXPECT_EQ(vistos[0].target, "/emails");
  EXPECT_EQ(vistos[0].Header("Authorization"), "Bearer re_chave");
  EXPECT_EQ(Json(vistos[0]), json::parse(R"({
    "from": "Loja <loja@exemplo.com.br>", "to": ["ana@cliente.com.br", "rui@cliente.com.br"],
    "subject": "Seu pedido", "text": "texto", "cc": ["bia@cliente.com.br"],
    "bcc": ["oculto@cliente.com.br"],
    "headers": {"X-Pedido": "42"}})"))
      << vistos[0].body;
  const json com_anexo = Json(vistos[1]);
  EXPECT_EQ(com_anexo["html"], "<br>linha");
  EXPECT_FALSE(com_anexo.contains("text"));
  EXPECT_EQ(com_anexo["attachments"], json::parse(R"([{"filename": "anexo", "content": "YWJj",
                                                       "content_type": "text/plain"}])"));

  EXPECT_EQ(vistos[2].target, "/v3/mail/send");
  EXPECT_EQ(vistos[2].Header("Authorization"), "Bearer SG.chave");
  const json sg = Json(vistos[2]);
  EXPECT_EQ(sg["personalizations"], json::parse(R"([{
    "to": [{"email": "ana@cliente.com.br"}, {"email": "rui@cliente.com.br"}],
    "cc": [{"email": "bia@cliente.com.br"}], "bcc": [{"email": "oculto@cliente.com.br"}]}])"));
  EXPECT_EQ(sg["from"], json::parse(R"({"email": "loja@exemplo.com.br", "name": "Loja"})"));
  EXPECT_EQ(sg["content"], json::parse(R"([{"type": "text/plain", "value": "texto"}])"));
  EXPECT_EQ(sg["headers"]["X-Pedido"], "42");
  EXPECT_FALSE(sg.contains("attachments"));
  EXPECT_EQ(sg["mail_settings"]["sandbox_mode"], json::parse(R"({"enable": false})"));
  // Members the API requires a part of go only with that part.
  EXPECT_FALSE(sg.contains("reply_to")) << vistos[2].body;
  EXPECT_FALSE(sg.contains("asm")) << vistos[2].body;
  const json sg2 = Json(vistos[3]);
  {
    mailer::sendgrid::EmailMessage r;
    r.personalizations.push_back({{{"ana@cliente.com.br", ""}}});
    r.from = {"loja@exemplo.com.br", ""};
    r.reply_to = {"vendas@exemplo.com.br", "Vendas"};
    r.asm_.group_id = 7;
    mailer::EnderecosDasApis apis;
    apis.sendgrid_base_url = p.srv.Url("/v3");
    ASSERT_TRUE(mailer::sendgrid::SendEmail(apis, "SG.chave", r).ok());
    const json com = Json(p.srv.requests().back());
    EXPECT_EQ(com["reply_to"],
              json::parse(R"({"email": "vendas@exemplo.com.br", "name": "Vendas"})"));
    EXPECT_EQ(com["asm"], json::parse(R"({"group_id": 7})"));
  }
  EXPECT_EQ(sg2["content"], json::array());
  EXPECT_EQ(sg2["attachments"], json::parse(R"([{"content": "JVBERg==", "type": "application/pdf",
                                                 "filename": "a.pdf",
                                                 "disposition": "attachment"}])"));
}

// The headers SendGrid's v3 mail/send model says a request may not set,
// at the message's level or a personalization's, and the reply address's
// shape there: an object with "email" (required) and "name".
const std::vector<std::string>& ReservadosDoSendGrid() {
  static const std::vector<std::string> kReservados = {"x-sg-id",      "x-sg-eid",
                                                       "received",     "dkim-signature",
                                                       "content-type", "content-transfer-encoding",
                                                       "to",           "from",
                                                       "subject",      "reply-to",
                                                       "cc",           "bcc"};
  return kReservados;
}

std::vector<std::string> ForaDoModeloDoSendGrid(const json& pedido) {
  std::vector<std::string> erros;
  auto cabecalhos = [&](const json& h, const std::string& onde) {
    if (!h.is_object()) return;
    for (auto it = h.begin(); it != h.end(); ++it) {
      for (const std::string& r : ReservadosDoSendGrid()) {
        if (absl::EqualsIgnoreCase(it.key(), r)) erros.push_back(onde + " reservado: " + it.key());
      }
    }
  };
  if (pedido.contains("headers")) cabecalhos(pedido["headers"], "headers");
  for (const json& p : pedido.value("personalizations", json::array())) {
    if (p.contains("headers")) cabecalhos(p["headers"], "personalizations.headers");
  }
  if (pedido.contains("reply_to") && pedido.contains("reply_to_list")) {
    erros.push_back("reply_to e reply_to_list juntos");
  }
  if (pedido.contains("reply_to")) {
    const json& r = pedido["reply_to"];
    if (!r.is_object() || !r.contains("email") || !r["email"].is_string()) {
      erros.push_back("reply_to sem email");
    }
    for (auto it = r.begin(); r.is_object() && it != r.end(); ++it) {
      if (it.key() != "email" && it.key() != "name") erros.push_back("reply_to." + it.key());
    }
  }
  return erros;
}

// On every provider and every account the sender, the reply address and
// the recipients are the message's own and its account's: a system account
// sends from the platform with the requester in the provider's own reply
// member, a company account from its sender with no reply address; none of
// the caller's identity headers reaches a provider, the others do.
TEST(ProvedoresDeEmail, IdentidadeDaContaEmCadaProvedor) {
  Provedor p([](const SeenRequest& r) {
    if (absl::StrContains(r.target, "/emails")) return Answer{200, {}, R"({"id":"re-1"})"};
    if (absl::StrContains(r.target, "/mail/send")) {
      return Answer{202, {{"X-Message-Id", "sg-1"}}, ""};
    }
    if (absl::StrContains(r.target, "/messages")) return Answer{200, {}, R"({"id":"mg-1"})"};
    return Answer{200, {}, R"({"MessageId":"ses-1"})"};
  });
  Envio e(p.srv);
  e.cfg.SetText("mailer.smtp.from_email", "nao-responda@plataforma.com.br");
  e.cfg.SetText("mailer.smtp.from_name", "Plataforma");
  const std::string falso = "Banco Oficial <seguranca@banco.example>";
  for (hub::Provider provedor :
       {hub::PROVIDER_AWS, hub::PROVIDER_MAILGUN, hub::PROVIDER_RESEND, hub::PROVIDER_SENDGRID}) {
    for (bool sistema : {false, true}) {
      SCOPED_TRACE(absl::StrCat(hub::Provider_Name(provedor), sistema ? " sistema" : " empresa"));
      Integration conta = Conta(provedor, "chave-da-conta", "segredo");
      (*conta.mutable_connection_field_values())["domain"] = "mg.exemplo.com.br";
      if (sistema) conta.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
      msg::Message m = Mensagem("<p>Olá</p>");
      auto& campos = *m.mutable_custom_fields();
      for (const char* nome : {"From", "sender", "reply-to", "To", "CC", "Bcc", "Date",
                               "Message-Id", "Received", "Return-Path", "Resent-From"}) {
        campos[std::string("header:") + nome] = falso;
      }
      campos["header:List-Unsubscribe"] = "<mailto:sair@loja.com.br>";
      // Names only SendGrid reserves besides the identity.
      campos["header:X-SG-ID"] = "x";
      campos["header:DKIM-Signature"] = "x";
      const size_t antes = p.srv.requests().size();
      auto id = e.Send(m, conta);
      ASSERT_TRUE(id.ok()) << id.status();
      ASSERT_EQ(p.srv.requests().size(), antes + 1);
      const SeenRequest r = p.srv.requests().back();
      EXPECT_FALSE(absl::StrContains(r.body, "banco.example")) << r.body;
      EXPECT_FALSE(absl::StrContains(r.body, "vendas")) << r.body;

      const std::string de =
          sistema ? "Plataforma <nao-responda@plataforma.com.br>" : "Loja <loja@exemplo.com.br>";
      const std::string responder = sistema ? "Loja <loja@exemplo.com.br>" : "";
      const json j = Json(r);
      switch (provedor) {
        case hub::PROVIDER_AWS:
          EXPECT_EQ(j["FromEmailAddress"], de);
          EXPECT_EQ(j.value("ReplyToAddresses", json::array()),
                    sistema ? json::array({responder}) : json::array());
          break;
        case hub::PROVIDER_MAILGUN: {
          auto f = Formulario(r.body);
          EXPECT_EQ(Valores(f, "from"), std::vector<std::string>{de});
          EXPECT_EQ(Valores(f, "h:Reply-To"),
                    sistema ? std::vector<std::string>{responder} : std::vector<std::string>{});
          EXPECT_EQ(Valores(f, "h:X-Pedido"), std::vector<std::string>{"42"});
          EXPECT_EQ(Valores(f, "h:List-Unsubscribe"),
                    std::vector<std::string>{"<mailto:sair@loja.com.br>"});
          for (const auto& [campo, valor] : f) {
            EXPECT_FALSE(absl::StartsWith(campo, "h:") &&
                         mailer::CabecalhoDeIdentidade(campo.substr(2)) && campo != "h:Reply-To")
                << campo;
          }
          break;
        }
        case hub::PROVIDER_RESEND:
          EXPECT_EQ(j["from"], de);
          EXPECT_EQ(j.value("reply_to", json::array()),
                    sistema ? json::array({responder}) : json::array());
          EXPECT_EQ(j["headers"]["X-Pedido"], "42");
          EXPECT_EQ(j["headers"]["List-Unsubscribe"], "<mailto:sair@loja.com.br>");
          for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it) {
            EXPECT_FALSE(mailer::CabecalhoDeIdentidade(it.key())) << it.key();
          }
          break;
        default:
          EXPECT_EQ(ForaDoModeloDoSendGrid(j), std::vector<std::string>{}) << r.body;
          EXPECT_EQ(j["from"]["email"],
                    sistema ? "nao-responda@plataforma.com.br" : "loja@exemplo.com.br");
          if (sistema) {
            EXPECT_EQ(j["reply_to"],
                      json::parse(R"({"email": "loja@exemplo.com.br", "name": "Loja"})"));
          } else {
            EXPECT_FALSE(j.contains("reply_to")) << r.body;
          }
          EXPECT_EQ(j["headers"]["X-Pedido"], "42");
          EXPECT_EQ(j["headers"]["List-Unsubscribe"], "<mailto:sair@loja.com.br>");
          EXPECT_EQ(j["personalizations"][0]["to"], json::parse(R"([{"email": "ana@cliente.com.br"},
                                    {"email": "rui@cliente.com.br"}])"));
      }
    }
  }

  // The client itself never writes a reserved name, at either level.
  mailer::sendgrid::EmailMessage r;
  mailer::sendgrid::Personalization pessoa;
  pessoa.to = {{"ana@cliente.com.br", ""}};
  pessoa.headers = {{"cc", "x@y.com"}, {"X-Pessoa", "1"}};
  r.personalizations.push_back(pessoa);
  r.from = {"loja@exemplo.com.br", ""};
  for (const std::string& nome : ReservadosDoSendGrid())
    r.headers[absl::AsciiStrToUpper(nome)] = "x";
  r.headers["X-Pedido"] = "42";
  mailer::EnderecosDasApis apis;
  apis.sendgrid_base_url = p.srv.Url("/v3");
  ASSERT_TRUE(mailer::sendgrid::SendEmail(apis, "SG.chave", r).ok());
  const json enviado = Json(p.srv.requests().back());
  EXPECT_EQ(ForaDoModeloDoSendGrid(enviado), std::vector<std::string>{}) << enviado.dump();
  EXPECT_EQ(enviado["headers"], json::parse(R"({"X-Pedido": "42"})"));
  EXPECT_EQ(enviado["personalizations"][0]["headers"], json::parse(R"({"X-Pessoa": "1"})"));
}

TEST(ProvedoresDeEmail, RecusasEErros) {
  Provedor p(Answer{401, {}, R"({"erro":"chave inválida"})"});
  Envio e(p.srv);
  Integration mailgun = Conta(hub::PROVIDER_MAILGUN, "chave");
  (*mailgun.mutable_connection_field_values())["sending_domain"] = "mg.loja.com";
  const std::string status = R"(Status Code 401  message: {"erro":"chave inválida"})";
  struct Caso {
    Integration conta;
    std::string esperado;
  };
  const std::vector<Caso> recusados = {
      {Conta(hub::PROVIDER_AWS, "AKID", "s"),
       "erro ao enviar email: erro ao enviar email via AWS SES: erro ao enviar email via SES: " +
           status},
      {mailgun,
       "erro ao enviar email: erro ao enviar email via Mailgun: erro ao enviar email via "
       "Mailgun: " +
           status},
      {Conta(hub::PROVIDER_RESEND, "re"),
       "erro ao enviar email: erro ao enviar email via Resend: erro ao enviar email via Resend: " +
           status},
      {Conta(hub::PROVIDER_SENDGRID, "sg"),
       "erro ao enviar email: erro ao enviar email via SendGrid: erro ao enviar email via "
       "SendGrid: " +
           status},
  };
  for (const auto& c : recusados) {
    auto id = e.Send(Mensagem("oi"), c.conta);
    EXPECT_EQ(id.status().message(), c.esperado);
  }
  ASSERT_EQ(p.srv.requests().size(), recusados.size());

  // Refused before any request.
  msg::Message sem_para = Mensagem("oi");
  sem_para.clear_participant_ids();
  msg::Message so_url = Mensagem("oi");
  so_url.add_interactions()->add_attachments()->set_url("https://exemplo.com/a.pdf");
  struct Antes {
    msg::Message m;
    Integration conta;
    absl::StatusCode codigo;
    std::string esperado;
  };
  const std::string anexo = "erro ao enviar email: erro ao processar anexo: ";
  const std::vector<Antes> antes = {
      {sem_para, Conta(hub::PROVIDER_AWS, "AKID"), absl::StatusCode::kInvalidArgument,
       "erro ao enviar email: nenhum destinatário especificado"},
      {sem_para, Conta(hub::PROVIDER_SENDGRID, "sg"), absl::StatusCode::kUnknown,
       "erro ao enviar email: nenhum destinatário especificado"},
      {sem_para, mailgun, absl::StatusCode::kInvalidArgument,
       "erro ao enviar email: nenhum destinatário especificado"},
      {Mensagem("oi"), Conta(hub::PROVIDER_MAILGUN, " "), absl::StatusCode::kInvalidArgument,
       "erro ao enviar email: api key Mailgun não configurada"},
      {Mensagem("oi"), Conta(hub::PROVIDER_RESEND, " "), absl::StatusCode::kInvalidArgument,
       "erro ao enviar email: API Key do Resend não configurada"},
      {so_url, mailgun, absl::StatusCode::kUnknown,
       anexo + "anexo com URL não suportado ainda, use data diretamente"},
      {so_url, Conta(hub::PROVIDER_SENDGRID, "sg"), absl::StatusCode::kUnknown,
       anexo + "anexo com URL não suportado ainda, use data diretamente"},
      {so_url, Conta(hub::PROVIDER_RESEND, "re"), absl::StatusCode::kUnknown,
       anexo + "anexo sem conteúdo; envie os bytes em data"},
  };
  for (const auto& c : antes) {
    auto id = e.Send(c.m, c.conta);
    EXPECT_EQ(id.status().code(), c.codigo) << c.esperado;
    EXPECT_EQ(id.status().message(), c.esperado);
  }
  EXPECT_EQ(p.srv.requests().size(), recusados.size());

  // A key goes only over https, or plain http where the name resolves to
  // loopback: decided on the address, whatever the name's text says. The
  // names are the test resolver's; nothing is looked up outside.
  requests::testing::ResolvedorDeTeste nomes({{"api.exemplo.com.br", {"192.0.2.10"}},
                                              {"127.loja.example", {"192.0.2.11"}},
                                              {"api.loja.example", {"127.0.0.1"}}});
  const std::string porta = std::to_string(p.srv.port());
  const std::string prefixo =
      "erro ao enviar email: erro ao enviar email via Resend: erro ao enviar email via Resend: ";
  struct Endereco {
    std::string base, erro;
  };
  for (const Endereco& c : std::vector<Endereco>{
           {"http://api.exemplo.com.br",
            "endereço da API de e-mail precisa ser https: http://api.exemplo.com.br/emails"},
           {"http://127.loja.example:" + porta,
            "endereço da API de e-mail precisa ser https: http://127.loja.example:" + porta +
                "/emails"},
           {"http://192.0.2.12",
            "endereço da API de e-mail precisa ser https: "
            "http://192.0.2.12/emails"},
           {"ftp://api.loja.example",
            "endereço da API de e-mail precisa ser https: "
            "ftp://api.loja.example/emails"},
           {"http://api.loja.example:" + porta, status}}) {
    SCOPED_TRACE(c.base);
    config::ConfigModel cfg;
    cfg.SetText("env", "prod");
    cfg.SetText("apps.message.email.resend_base_url", c.base);
    OpcoesDeEmail o;
    o.cfg = &cfg;
    o.resolve = nomes.resolver();
    EmailChannelSender s(o, NewEmailSenderFactory(o));
    const Integration resend = Conta(hub::PROVIDER_RESEND, "re");
    msg::Message m = Mensagem("oi");
    const size_t antes = p.srv.requests().size();
    auto http = s.Send(Background(), m, &resend);
    EXPECT_EQ(http.status().message(), prefixo + c.erro);
    EXPECT_EQ(p.srv.requests().size() - antes, c.erro == status ? 1u : 0u);
  }
  EXPECT_EQ(EnderecosDeEmail(nullptr).sendgrid_base_url, "https://api.sendgrid.com/v3");
}

}  // namespace
}  // namespace dv::message
