// The e-mail channel sender: the sender address, capture or the test
// mailbox outside production, then one send through the account's provider
// (its own SMTP server or a provider API).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/message/servico.h"
#include "mailer/provedores.h"
#include "requests/client.h"

namespace dv::message {

inline constexpr char kProviderNaoSuportado[] = "provider não suportado para envio de email";
inline constexpr char kSemEmailDeTeste[] = "email de teste não configurado";
inline constexpr char kPrefixoArquivo[] = "arquivo:";
// The custom fields of the outbound headers, and the one of the reply
// address that the sender resolution writes.
inline constexpr char kPrefixoDeCabecalho[] = "header:";
inline constexpr char kReplyTo[] = "header:Reply-To";

// One provider's send: the provider's id of the sent e-mail.
class EmailSender {
 public:
  virtual ~EmailSender() = default;
  virtual absl::StatusOr<std::string> Send(const Context& ctx, const ::apps::message::Message& m,
                                           const Integration& conta) = 0;
};

struct OpcoesDeEmail {
  const config::ConfigModel* cfg = nullptr;  // outlives the sender
  // Trusted besides the system's CAs by the SMTP client (tests).
  std::string smtp_extra_ca_pem;
  // How the provider APIs' names are resolved (an http:// address goes only
  // where its name resolves to loopback); empty: the system's resolver.
  requests::Resolver resolve;
};

using EmailSenderFactory =
    std::function<absl::StatusOr<std::shared_ptr<EmailSender>>(const Integration& conta)>;

// The provider APIs' base addresses: the apps.message.email.* settings over
// the providers' public addresses.
mailer::EnderecosDasApis EnderecosDeEmail(const config::ConfigModel* cfg);

// The provider senders by the account's provider.
EmailSenderFactory NewEmailSenderFactory(OpcoesDeEmail o);

// The entry of CHANNEL_EMAIL in the channel-sender table.
class EmailChannelSender final : public ChannelSender {
 public:
  EmailChannelSender(OpcoesDeEmail o, EmailSenderFactory factory);
  absl::StatusOr<std::string> Send(const Context& ctx, ::apps::message::Message& m,
                                   const Integration* conta) override;

 private:
  OpcoesDeEmail o_;
  EmailSenderFactory factory_;
};

// The sender address and name onto the message (a system account sends
// from the platform's address with Reply-To the requester). Every
// "header:" field that names who sends, to whom or when
// (mailer::CabecalhoDeIdentidade) is dropped first: on a system account
// Reply-To is then always the requester's (none without one), on any other
// account there is none.
absl::Status ResolveRemetente(::apps::message::Message& m, const Integration& conta,
                              const config::ConfigModel& cfg);
std::string TestEnvironmentSubject(const std::string& subject,
                                   const std::vector<std::string>& recipients);
// "header:<name>" custom fields as headers; only those that may be
// written, and none of the identity (the reply address included: see
// ReplyToDaMensagem).
std::map<std::string, std::string> OutboundEmailHeaders(const ::apps::message::Message& m);
// The reply address that the sender resolution set ("header:Reply-To"),
// trimmed; empty when there is none.
std::string ReplyToDaMensagem(const ::apps::message::Message& m);

}  // namespace dv::message
