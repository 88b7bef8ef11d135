// The provider senders of the e-mail channel behind the SMTP one (SES,
// Mailgun, Resend, SendGrid) and the attachment and address rules the
// senders share. Internal to the e-mail channel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/message/email.h"
#include "mailer/provedores.h"

namespace dv::message::email {

// The repeated texts as a list.
std::vector<std::string> ListaDe(const google::protobuf::RepeatedPtrField<std::string>& r);
// The trimmed connection field of the account; empty when absent.
std::string CampoDaConexao(const Integration& conta, const std::string& campo);
// The attachments of every interaction, in order.
std::vector<const ::apps::message::Attachment*> Anexos(const ::apps::message::Message& m);
// Why an attachment cannot go (only its bytes are sent); OK with data.
absl::Status AnexoComDados(const ::apps::message::Attachment& a);
// The name, else the file id, else "anexo".
std::string NomeDoAnexo(const ::apps::message::Attachment& a);
// "Name <address>", or the address when the name is empty.
std::string FormaDeExibicao(const std::string& nome, const std::string& endereco);

std::shared_ptr<EmailSender> NovoEnviadorSes(mailer::EnderecosDasApis apis);
std::shared_ptr<EmailSender> NovoEnviadorMailgun(mailer::EnderecosDasApis apis);
std::shared_ptr<EmailSender> NovoEnviadorResend(mailer::EnderecosDasApis apis);
std::shared_ptr<EmailSender> NovoEnviadorSendGrid(mailer::EnderecosDasApis apis);

}  // namespace dv::message::email
