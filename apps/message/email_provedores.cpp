#include "apps/message/email_provedores.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "apps/message/rastreamento.h"
#include "base/errors.h"
#include "mailer/mail.h"
#include "str/strings.h"

namespace dv::message::email {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;

constexpr char kSemDestinatario[] = "nenhum destinatário especificado";
constexpr char kCharset[] = "UTF-8";

std::vector<std::string> Cc(const msg::Message& m) {
  return m.has_ticket_data() ? ListaDe(m.ticket_data().cc()) : std::vector<std::string>{};
}
std::vector<std::string> Bcc(const msg::Message& m) {
  return m.has_ticket_data() ? ListaDe(m.ticket_data().bcc()) : std::vector<std::string>{};
}

absl::Status SemDestinatario(const msg::Message& m) {
  if (m.participant_ids().empty()) return absl::InvalidArgumentError(kSemDestinatario);
  return absl::OkStatus();
}

absl::Status AnexoRecusado(const absl::Status& st) { return Wrap(st, "erro ao processar anexo"); }

class EnviadorSes final : public EmailSender {
 public:
  explicit EnviadorSes(mailer::EnderecosDasApis apis) : apis_(std::move(apis)) {}
  absl::StatusOr<std::string> Send(const Context&, const msg::Message& m,
                                   const Integration& conta) override {
    if (auto st = SemDestinatario(m); !st.ok()) return st;
    mailer::ses::EmailMessage r;
    // SES reads the display name as a header phrase: a non-ASCII one goes
    // as encoded words.
    r.FromEmailAddress =
        mailer::EnderecoDeExibicao(str::TrimSpace(m.creator_name()), m.creator_id());
    r.Destination.ToAddresses = ListaDe(m.participant_ids());
    r.Destination.CcAddresses = Cc(m);
    r.Destination.BccAddresses = Bcc(m);
    mailer::ses::Simple& simples = r.Content.Simple;
    simples.Subject = {m.title(), kCharset};
    if (!m.content().empty()) {
      (IsHTML(m.content()) ? simples.Body.Html : simples.Body.Text) =
          mailer::ses::Content{m.content(), kCharset};
    }
    // SES takes no other header; attachments are not sent.
    if (std::string v = ReplyToDaMensagem(m); !v.empty()) r.ReplyToAddresses = {v};
    auto id = mailer::ses::SendEmail(apis_, conta.client_id(), conta.secret_id(), "us-east-1", r);
    if (!id.ok()) return Wrap(id.status(), "erro ao enviar email via AWS SES");
    return id;
  }

 private:
  mailer::EnderecosDasApis apis_;
};

// The first non-blank of the token, the legacy access token and the client id.
std::string MailgunApiKey(const Integration& conta) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const std::string& k :
       {conta.token_info().access_token(), conta.access_token(), conta.client_id()}) {
#pragma GCC diagnostic pop
    if (std::string t = str::TrimSpace(k); !t.empty()) return t;
  }
  return "";
}

std::string MailgunSendingDomain(const Integration& conta) {
  std::vector<std::string> candidatos;
  if (conta.has_endpoint()) {
    candidatos.push_back(conta.endpoint().auth_url());
    candidatos.push_back(conta.endpoint().token_url());
  }
  for (const std::string& c :
       {CampoDaConexao(conta, "domain"), CampoDaConexao(conta, "sending_domain"), conta.secret_id(),
        conta.client_id(), conta.service()}) {
    candidatos.push_back(c);
  }
  return mailer::mailgun::ResolveDomain("", candidatos);
}

class EnviadorMailgun final : public EmailSender {
 public:
  explicit EnviadorMailgun(mailer::EnderecosDasApis apis) : apis_(std::move(apis)) {}
  absl::StatusOr<std::string> Send(const Context&, const msg::Message& m,
                                   const Integration& conta) override {
    const std::string chave = MailgunApiKey(conta);
    if (chave.empty()) return absl::InvalidArgumentError("api key Mailgun não configurada");
    std::string dominio = MailgunSendingDomain(conta);
    if (dominio.empty()) {
      auto da_conta = mailer::mailgun::ResolveAccountDomain(apis_, chave);
      if (!da_conta.ok()) return absl::InvalidArgumentError(da_conta.status().message());
      dominio = *da_conta;
    }
    if (auto st = SemDestinatario(m); !st.ok()) return st;
    mailer::mailgun::EmailMessage r;
    r.from = FormaDeExibicao(str::TrimSpace(m.creator_name()), m.creator_id());
    r.to = ListaDe(m.participant_ids());
    r.cc = Cc(m);
    r.bcc = Bcc(m);
    r.subject = m.title();
    (IsHTML(m.content()) ? r.html : r.text) = m.content();
    r.headers = OutboundEmailHeaders(m);
    // The reply address goes as the header the API documents for it.
    if (std::string v = ReplyToDaMensagem(m); !v.empty()) r.headers["Reply-To"] = v;
    for (const auto* a : Anexos(m)) {
      if (auto st = AnexoComDados(*a); !st.ok()) return AnexoRecusado(st);
      r.attachments.push_back({NomeDoAnexo(*a), a->data(), a->format()});
    }
    auto resposta = mailer::mailgun::SendEmail(apis_, chave, dominio, r);
    if (!resposta.ok()) return Wrap(resposta.status(), "erro ao enviar email via Mailgun");
    return resposta->id;
  }

 private:
  mailer::EnderecosDasApis apis_;
};

class EnviadorResend final : public EmailSender {
 public:
  explicit EnviadorResend(mailer::EnderecosDasApis apis) : apis_(std::move(apis)) {}
  absl::StatusOr<std::string> Send(const Context&, const msg::Message& m,
                                   const Integration& conta) override {
    const std::string chave = str::TrimSpace(conta.client_id());
    if (chave.empty()) return absl::InvalidArgumentError("API Key do Resend não configurada");
    if (auto st = SemDestinatario(m); !st.ok()) return st;
    mailer::resend::EmailMessage r;
    r.from = mailer::resend::FormatAddress(m.creator_name(), m.creator_id());
    r.to = ListaDe(m.participant_ids());
    r.subject = m.title();
    (IsHTML(m.content()) ? r.html : r.text) = m.content();
    r.cc = Cc(m);
    r.bcc = Bcc(m);
    if (std::string v = ReplyToDaMensagem(m); !v.empty()) r.reply_to = {v};
    r.headers = OutboundEmailHeaders(m);
    for (const auto* a : Anexos(m)) {
      if (a->data().empty())
        return AnexoRecusado(absl::UnknownError("anexo sem conteúdo; envie os bytes em data"));
      r.attachments.push_back(mailer::resend::CreateAttachmentFromBytes(
          a->name().empty() ? "anexo" : a->name(), a->data(), a->format()));
    }
    auto id = mailer::resend::SendEmail(apis_, chave, r);
    if (!id.ok()) return Wrap(id.status(), "erro ao enviar email via Resend");
    return id;
  }

 private:
  mailer::EnderecosDasApis apis_;
};

class EnviadorSendGrid final : public EmailSender {
 public:
  explicit EnviadorSendGrid(mailer::EnderecosDasApis apis) : apis_(std::move(apis)) {}
  absl::StatusOr<std::string> Send(const Context&, const msg::Message& m,
                                   const Integration& conta) override {
    if (m.participant_ids().empty()) return Error(kSemDestinatario);
    mailer::sendgrid::EmailMessage r;
    mailer::sendgrid::Personalization p;
    for (const auto& e : m.participant_ids()) p.to.push_back({e, ""});
    for (const auto& e : Cc(m)) p.cc.push_back({e, ""});
    for (const auto& e : Bcc(m)) p.bcc.push_back({e, ""});
    r.personalizations.push_back(std::move(p));
    r.from = {m.creator_id(), m.creator_name()};
    r.subject = m.title();
    if (!m.content().empty()) {
      r.content.push_back({IsHTML(m.content()) ? "text/html" : "text/plain", m.content()});
    }
    // The reply address has its own member; the API refuses it (and the
    // other names it reserves) among the headers.
    if (std::string v = ReplyToDaMensagem(m); !v.empty()) {
      const mailer::MailAddress a = mailer::LeEnderecoDeExibicao(v);
      r.reply_to = {a.Email, a.Name};
    }
    r.headers = OutboundEmailHeaders(m);
    for (const auto* a : Anexos(m)) {
      if (auto st = AnexoComDados(*a); !st.ok()) return AnexoRecusado(st);
      r.attachments.push_back(
          {absl::Base64Escape(a->data()), a->format(), NomeDoAnexo(*a), "attachment", ""});
    }
    auto resposta = mailer::sendgrid::SendEmail(apis_, conta.client_id(), r);
    if (!resposta.ok()) return Wrap(resposta.status(), "erro ao enviar email via SendGrid");
    auto it = resposta->headers.find("X-Message-Id");
    return it == resposta->headers.end() ? "" : it->second;
  }

 private:
  mailer::EnderecosDasApis apis_;
};

}  // namespace

std::vector<std::string> ListaDe(const google::protobuf::RepeatedPtrField<std::string>& r) {
  return {r.begin(), r.end()};
}
std::string CampoDaConexao(const Integration& conta, const std::string& campo) {
  auto it = conta.connection_field_values().find(campo);
  return it == conta.connection_field_values().end() ? "" : str::TrimSpace(it->second);
}

std::vector<const msg::Attachment*> Anexos(const msg::Message& m) {
  std::vector<const msg::Attachment*> out;
  for (const auto& i : m.interactions()) {
    for (const auto& a : i.attachments()) out.push_back(&a);
  }
  return out;
}

absl::Status AnexoComDados(const msg::Attachment& a) {
  if (!a.data().empty()) return absl::OkStatus();
  if (!a.file_id().empty())
    return absl::UnknownError("anexo com file_id não suportado ainda, use data diretamente");
  if (!a.url().empty())
    return absl::UnknownError("anexo com URL não suportado ainda, use data diretamente");
  return absl::UnknownError("anexo sem dados, file_id ou URL");
}

std::string NomeDoAnexo(const msg::Attachment& a) {
  if (!a.name().empty()) return a.name();
  if (!a.file_id().empty()) return a.file_id();
  return "anexo";
}

std::string FormaDeExibicao(const std::string& nome, const std::string& endereco) {
  return nome.empty() ? endereco : absl::StrCat(nome, " <", endereco, ">");
}

std::shared_ptr<EmailSender> NovoEnviadorSes(mailer::EnderecosDasApis apis) {
  return std::make_shared<EnviadorSes>(std::move(apis));
}
std::shared_ptr<EmailSender> NovoEnviadorMailgun(mailer::EnderecosDasApis apis) {
  return std::make_shared<EnviadorMailgun>(std::move(apis));
}
std::shared_ptr<EmailSender> NovoEnviadorResend(mailer::EnderecosDasApis apis) {
  return std::make_shared<EnviadorResend>(std::move(apis));
}
std::shared_ptr<EmailSender> NovoEnviadorSendGrid(mailer::EnderecosDasApis apis) {
  return std::make_shared<EnviadorSendGrid>(std::move(apis));
}

}  // namespace dv::message::email
