// A stand-in SMTP server on 127.0.0.1 for the mailer's tests: it answers
// each command as scripted, speaks TLS from the first byte or after
// STARTTLS with the certificate it is given, and records the dialogue and
// every accepted message (dot-stuffing undone).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dv::testing {

struct SmtpScript {
  bool implicit_tls = false;    // TLS from the first byte
  bool offer_starttls = false;  // STARTTLS in the EHLO answer
  int ehlo_code = 250;          // anything else: "502"-like refusal
  int starttls_code = 220;
  int auth_code = 235;
  std::set<std::string> refused_rcpt;    // answered 550
  std::set<std::string> forwarded_rcpt;  // answered 251 (taken, forwarded elsewhere)
  // Strict as RFC 5321 asks: a data line past 998 octets (its CRLF not
  // counted) fails the data with "500 5.5.2 Line too long"; 0: no limit.
  size_t max_line = 998;
  std::string data_reply = "250 2.0.0 Ok: queued as ABC123";
  std::string quit_reply = "221 2.0.0 Bye";
  bool drop_after_data = false;  // hang up instead of answering QUIT
};

struct SmtpSession {
  std::vector<std::string> commands;  // every line the client sent (not the data)
  std::vector<std::string> messages;  // accepted DATA, CRLF line ends
  bool ended_in_tls = false;
};

// A quoted-printable body (RFC 2045) back to its bytes: soft breaks
// joined, "=XX" decoded, CRLF kept.
std::string DecodificaQuotedPrintable(std::string_view qp);

class SmtpStandIn {
 public:
  // cert_pem and key_pem serve TLS; without them STARTTLS and implicit TLS fail.
  SmtpStandIn(SmtpScript script, std::string cert_pem = "", std::string key_pem = "");
  ~SmtpStandIn();
  SmtpStandIn(const SmtpStandIn&) = delete;
  SmtpStandIn& operator=(const SmtpStandIn&) = delete;

  int port() const { return port_; }
  // Waits up to limit for n finished sessions; returns them all.
  std::vector<SmtpSession> WaitForSessions(size_t n, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace dv::testing
