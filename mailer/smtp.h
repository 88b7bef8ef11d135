// The system's own SMTP client: one connection per send, TLS from the first
// byte or upgraded by STARTTLS, the server's certificate checked against the
// host. A password never crosses the network in the clear: a connection
// that is not encrypted is upgraded when the server offers STARTTLS, and
// otherwise authenticates only to a loopback host.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "mailer/mail.h"

namespace dv::mailer {

inline constexpr char kModoTls[] = "TLS";
inline constexpr char kModoStartTls[] = "StartTLS";
inline constexpr char kModoPlain[] = "plain";

struct SmtpSettings {
  std::string user;  // empty: no authentication
  std::string password;
  std::string port;
  std::string host;  // also the name expected in the certificate
  std::string mode;  // "TLS", "StartTLS" or "plain", exactly; other texts act as "plain"

  absl::Duration connect_timeout = absl::Seconds(15);
  absl::Duration dialogue_timeout = absl::Seconds(60);
  // Trusted besides OpenSSL's default verify paths (tests: the stand-in's CA).
  std::string extra_ca_pem;
  // A loopback peer may take the password over a plain connection (a relay
  // on this machine); false treats it as any other host (tests).
  bool loopback_is_local = true;
};

SmtpSettings NewMailerSmtp(std::string user, std::string password, std::string port,
                           std::string host, std::string mode);

// Composes the mail, carries it through the whole dialogue and returns the
// id the server names in its reply to the data (may be empty).
absl::StatusOr<std::string> SendAndReturnMessageID(const SmtpSettings& s, const MailObj& mail);

// The last word of the data reply without angle brackets; "" for "ok".
std::string ExtractSMTPMessageID(std::string_view reply);

// "o servidor SMTP %s não oferece conexão segura; a senha não vai em texto
// aberto" (FAILED_PRECONDITION).
absl::Status SemConexaoSegura(std::string_view host);

}  // namespace dv::mailer
