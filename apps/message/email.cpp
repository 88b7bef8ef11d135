#include "apps/message/email.h"

#include <cstring>
#include <filesystem>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "apps/message/email_provedores.h"
#include "base/errors.h"
#include "mailer/arquivo.h"
#include "mailer/mail.h"
#include "mailer/smtp.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;
using email::AnexoComDados;
using email::Anexos;
using email::CampoDaConexao;
using email::FormaDeExibicao;
using email::ListaDe;
using email::NomeDoAnexo;

constexpr size_t kAssuntoMaximo = 100;

absl::Status SemRemetente(const Integration& conta) {
  return absl::FailedPreconditionError(
      absl::StrCat("integração de e-mail ", str::TrimSpace(conta.name()),
                   " sem remetente: informe o e-mail do remetente (from_email) na integração"));
}

std::string Corta(std::string s) {
  if (s.size() <= kAssuntoMaximo) return s;
  return s.substr(0, kAssuntoMaximo - 3) + "...";
}

// A name without an extension takes the format as one.
std::string NomeComExtensao(const msg::Attachment& a) {
  std::string nome = NomeDoAnexo(a);
  size_t barra = nome.find_last_of("/\\");
  std::string_view ultimo = barra == std::string::npos ? std::string_view(nome)
                                                       : std::string_view(nome).substr(barra + 1);
  if (ultimo.find('.') == std::string_view::npos && !a.format().empty()) nome += "." + a.format();
  return nome;
}

class SmtpEmailSender final : public EmailSender {
 public:
  explicit SmtpEmailSender(OpcoesDeEmail o) : o_(std::move(o)) {}

  absl::StatusOr<std::string> Send(const Context&, const msg::Message& m,
                                   const Integration& conta) override {
    auto id = Envia(m, conta);
    if (!id.ok()) return Wrap(id.status(), "erro ao enviar email via SMTP");
    return id;
  }

 private:
  absl::StatusOr<std::string> Envia(const msg::Message& m, const Integration& conta) {
    const auto& smtp = conta.provider_info().config_smtp();
    if (str::TrimSpace(smtp.host()).empty())
      return absl::InvalidArgumentError("host SMTP não configurado");
    mailer::SmtpSettings s =
        mailer::NewMailerSmtp(conta.client_id(), conta.secret_id(),
                              smtp.port() != 0 ? std::to_string(smtp.port()) : "587", smtp.host(),
                              smtp.tls()        ? mailer::kModoTls
                              : smtp.starttls() ? mailer::kModoStartTls
                                                : mailer::kModoPlain);
    s.extra_ca_pem = o_.smtp_extra_ca_pem;

    mailer::MailObj mail;
    mail.sender_address = m.creator_id();
    if (mail.sender_address.empty()) mail.sender_address = CampoDaConexao(conta, "from_email");
    if (mail.sender_address.empty()) mail.sender_address = Cfg("mailer.smtp.from_email");
    mail.sender_name = m.creator_name();
    if (mail.sender_name.empty()) mail.sender_name = CampoDaConexao(conta, "from_name");
    if (mail.sender_name.empty()) mail.sender_name = Cfg("mailer.smtp.from_name");
    for (const auto& e : m.participant_ids()) mail.to.push_back({"", e});
    if (m.has_ticket_data()) {
      for (const auto& e : m.ticket_data().cc()) mail.cc.push_back({"", e});
      for (const auto& e : m.ticket_data().bcc()) mail.bcc.push_back({"", e});
    }
    mail.subject = m.title();
    mail.body = m.content();
    mail.reply_to = mailer::LeEnderecoDeExibicao(ReplyToDaMensagem(m));
    mail.headers = OutboundEmailHeaders(m);
    // The mail removes the attachments' temporary folders when it goes,
    // sent or not.
    for (const auto* a : Anexos(m)) {
      if (auto st = AnexoComDados(*a); !st.ok()) return Wrap(st, "erro ao processar anexo");
      if (auto st = mail.AddAttachment(a->data(), NomeComExtensao(*a)); !st.ok()) {
        return Wrap(st, "erro ao adicionar anexo");
      }
    }
    auto id = mailer::SendAndReturnMessageID(s, mail);
    if (!id.ok()) return id.status();
    if (id->empty()) return absl::StrCat("smtp-", m.id());
    return id;
  }

  std::string Cfg(std::string_view chave) const {
    return o_.cfg == nullptr ? "" : str::TrimSpace(o_.cfg->Text(chave));
  }

  OpcoesDeEmail o_;
};

}  // namespace

mailer::EnderecosDasApis EnderecosDeEmail(const config::ConfigModel* cfg) {
  mailer::EnderecosDasApis e;
  if (cfg == nullptr) return e;
  for (auto [chave, campo] : {std::pair{"apps.message.email.ses_endpoint", &e.ses_endpoint},
                              {"apps.message.email.mailgun_base_url", &e.mailgun_base_url},
                              {"apps.message.email.resend_base_url", &e.resend_base_url},
                              {"apps.message.email.sendgrid_base_url", &e.sendgrid_base_url}}) {
    if (std::string v = str::TrimSpace(cfg->Text(chave)); !v.empty()) *campo = v;
  }
  return e;
}

EmailSenderFactory NewEmailSenderFactory(OpcoesDeEmail o) {
  mailer::EnderecosDasApis apis = EnderecosDeEmail(o.cfg);
  apis.resolve = o.resolve;
  std::map<int, std::shared_ptr<EmailSender>> senders = {
      {hub::PROVIDER_SMTP, std::make_shared<SmtpEmailSender>(o)},
      {hub::PROVIDER_AWS, email::NovoEnviadorSes(apis)},
      {hub::PROVIDER_MAILGUN, email::NovoEnviadorMailgun(apis)},
      {hub::PROVIDER_RESEND, email::NovoEnviadorResend(apis)},
      {hub::PROVIDER_SENDGRID, email::NovoEnviadorSendGrid(apis)}};
  return [senders = std::move(senders)](
             const Integration& conta) -> absl::StatusOr<std::shared_ptr<EmailSender>> {
    if (!conta.has_provider_info()) return absl::InvalidArgumentError(kProviderNaoSuportado);
    auto it = senders.find(conta.provider_info().provider());
    if (it == senders.end()) return absl::InvalidArgumentError(kProviderNaoSuportado);
    return it->second;
  };
}

absl::Status ResolveRemetente(msg::Message& m, const Integration& conta,
                              const config::ConfigModel& cfg) {
  std::string endereco = str::TrimSpace(m.creator_id());
  std::string nome = str::TrimSpace(m.creator_name());
  // Who sends, to whom and when come from the message's own fields and its
  // account: a caller's header naming any of them (in any letter case)
  // goes, so that nothing downstream can take it for the account's.
  auto& campos = *m.mutable_custom_fields();
  for (auto it = campos.begin(); it != campos.end();) {
    const std::string_view chave = it->first;
    if (absl::StartsWith(ToAbsl(chave), kPrefixoDeCabecalho) &&
        mailer::CabecalhoDeIdentidade(chave.substr(std::strlen(kPrefixoDeCabecalho)))) {
      it = campos.erase(it);
    } else {
      ++it;
    }
  }
  if (conta.integration_type() == hub::INTEGRATION_TYPE_SYSTEM) {
    // The platform's address sends; replies go to the requester.
    if (!endereco.empty()) campos[kReplyTo] = FormaDeExibicao(nome, endereco);
    m.set_creator_id(str::TrimSpace(cfg.Text("mailer.smtp.from_email")));
    m.set_creator_name(str::TrimSpace(cfg.Text("mailer.smtp.from_name")));
    if (m.creator_id().empty()) return SemRemetente(conta);
    return absl::OkStatus();
  }
  if (endereco.empty()) endereco = CampoDaConexao(conta, "from_email");
  if (nome.empty()) nome = CampoDaConexao(conta, "from_name");
  if (conta.has_provider_info() && conta.provider_info().provider() == hub::PROVIDER_SMTP) {
    if (endereco.empty()) endereco = str::TrimSpace(cfg.Text("mailer.smtp.from_email"));
    if (nome.empty()) nome = str::TrimSpace(cfg.Text("mailer.smtp.from_name"));
  }
  if (endereco.empty()) return SemRemetente(conta);
  m.set_creator_id(endereco);
  m.set_creator_name(nome);
  return absl::OkStatus();
}

std::string TestEnvironmentSubject(const std::string& subject,
                                   const std::vector<std::string>& recipients) {
  std::vector<std::string> entradas;
  for (const auto& endereco : recipients) {
    std::string local = endereco.substr(0, endereco.find('@'));
    std::vector<std::string> pedacos = absl::StrSplit(local, '.');
    if (pedacos.size() < 2) pedacos = absl::StrSplit(local, ' ');
    std::string nome = pedacos.size() >= 2 ? absl::StrCat(pedacos[0], " ", pedacos[1]) : local;
    entradas.push_back(absl::StrCat(nome, " <", endereco, ">"));
  }
  std::string lista = absl::StrJoin(entradas, ", ");
  if (lista.empty()) return Corta(subject);
  const std::string prefixo = absl::StrCat(subject, " [recipients: ");
  const long espaco = 99 - static_cast<long>(prefixo.size());
  if (static_cast<long>(lista.size()) > espaco && espaco > 3)
    lista = lista.substr(0, espaco - 3) + "...";
  return Corta(absl::StrCat(prefixo, lista, "]"));
}

std::map<std::string, std::string> OutboundEmailHeaders(const msg::Message& m) {
  std::map<std::string, std::string> out;
  for (const auto& [chave, valor] : m.custom_fields()) {
    if (!absl::StartsWith(chave, kPrefixoDeCabecalho)) continue;
    std::string nome = str::TrimSpace(std::string_view(chave).substr(7));
    std::string v = str::TrimSpace(valor);
    if (nome.empty() || v.empty() || !mailer::SafeHeader(nome, v)) continue;
    if (mailer::CabecalhoDeIdentidade(nome)) continue;
    out[nome] = v;
  }
  return out;
}

std::string ReplyToDaMensagem(const msg::Message& m) {
  auto it = m.custom_fields().find(kReplyTo);
  if (it == m.custom_fields().end()) return "";
  std::string v = str::TrimSpace(it->second);
  return mailer::SafeHeader("Reply-To", v) ? v : "";
}

EmailChannelSender::EmailChannelSender(OpcoesDeEmail o, EmailSenderFactory factory)
    : o_(std::move(o)), factory_(std::move(factory)) {}

absl::StatusOr<std::string> EmailChannelSender::Send(const Context& ctx, msg::Message& m,
                                                     const Integration* conta) {
  if (conta == nullptr) return absl::InvalidArgumentError(kProviderNaoSuportado);
  const config::ConfigModel& cfg = *o_.cfg;
  if (auto st = ResolveRemetente(m, *conta, cfg); !st.ok()) return st;

  if (std::string pasta = mailer::PastaDeArquivo(&cfg); !pasta.empty()) {
    std::vector<std::string> cc;
    if (m.has_ticket_data()) cc = ListaDe(m.ticket_data().cc());
    auto caminho = mailer::GravaEmArquivo(pasta, m.creator_id(), ListaDe(m.participant_ids()), cc,
                                          m.title(), m.content());
    if (!caminho.ok()) return caminho.status();
    return absl::StrCat(kPrefixoArquivo, std::filesystem::path(*caminho).filename().string());
  }

  const msg::Message* enviar = &m;
  msg::Message copia;
  if (!cfg.IsProdEnvironment()) {
    const std::string teste = str::TrimSpace(cfg.Text("apps.message.email.test_email"));
    if (teste.empty()) return absl::InvalidArgumentError(kSemEmailDeTeste);
    copia = m;
    copia.set_title(TestEnvironmentSubject(m.title(), ListaDe(m.participant_ids())));
    copia.clear_participant_ids();
    copia.add_participant_ids(teste);
    if (copia.has_ticket_data()) {
      copia.mutable_ticket_data()->clear_cc();
      copia.mutable_ticket_data()->clear_bcc();
    }
    enviar = &copia;
  }

  auto sender = factory_(*conta);
  if (!sender.ok()) return sender.status();
  auto id = (*sender)->Send(ctx, *enviar, *conta);
  if (!id.ok()) return Wrap(id.status(), "erro ao enviar email");
  return id;
}

}  // namespace dv::message
