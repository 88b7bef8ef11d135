// One e-mail as the SMTP client takes it, and the composer that turns it
// into an Internet message (RFC 5322 with MIME parts). Everything that comes
// from outside is checked or cleaned here, once: addresses holding CR, LF,
// "<", ">" or blanks are refused, headers that could smuggle a line are
// dropped, and so are the headers that say who sends, to whom and when
// (those come from the mail's own fields), CR and LF in the subject become
// blanks, non-ASCII header values are RFC 2047 encoded, and every header
// line is folded at blanks so that none passes the 998 octets a line may
// hold (78 where the words allow, 76 in a header holding encoded words).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace dv::mailer {

struct MailAddress {
  std::string Name;  // not written into the message
  std::string Email;
};

// The mail of one send. It owns the temporary folders of its attachments and
// removes them when it goes away, whatever became of the send.
class MailObj {
 public:
  MailObj() = default;
  ~MailObj();
  MailObj(MailObj&& o) noexcept;
  MailObj& operator=(MailObj&& o) noexcept;
  MailObj(const MailObj&) = delete;
  MailObj& operator=(const MailObj&) = delete;

  // Writes the bytes to a new temporary folder under the last path element
  // of `name` and adds the file to the attachments.
  absl::Status AddAttachment(std::string_view bytes, std::string_view name);

  std::string subject;
  std::string sender_name;
  std::string sender_address;
  MailAddress reply_to;  // written as Reply-To, with its name, when it has an address
  std::vector<MailAddress> to, cc, bcc;
  std::vector<std::string> attachments;  // file paths
  std::string body;                      // HTML unless a text/plain Content-Type is given
  // Extra headers. Those of the identity (CabecalhoDeIdentidade) and of the
  // body's structure are never written from here; Content-Type only says
  // whether the body is plain text.
  std::map<std::string, std::string> headers;

 private:
  void RemoveTempFolders();
  std::vector<std::string> temp_folders_;
};

// "endereço de e-mail inválido: %q" (INVALID_ARGUMENT) for an address that
// could break out of an SMTP command or a header line, or that is longer
// than a path may be (254 octets).
absl::Status CheckAddress(std::string_view address);
// Every envelope address of the mail (sender, To, Cc, Bcc).
absl::Status CheckAddresses(const MailObj& mail);

// "content-TYPE" -> "Content-Type".
std::string CanonicalHeaderName(std::string_view name);
// A header that may be written: a name of printable ASCII without ":" and a
// name and value free of CR, LF and NUL.
bool SafeHeader(std::string_view name, std::string_view value);
// Whether a header says who sends, to whom or when, in any letter case and
// with blanks around: From, Sender, Reply-To, To, Cc, Bcc, Date, Message-Id,
// Received, Return-Path and every Resent- field. Those come from a mail's
// own fields and its account, never from the headers a caller gives.
bool CabecalhoDeIdentidade(std::string_view name);
// The value as it goes on a header line: CR, LF and NUL become blanks and a
// non-ASCII value becomes RFC 2047 encoded words (UTF-8, base64), the first
// of at most `primeira_palavra` characters (what is left of the name's
// line), the others of at most 75; a UTF-8 character never splits.
std::string HeaderValue(std::string_view value, size_t primeira_palavra = 75);
// "Name: value" folded at blanks (a CRLF before the blank) so that lines
// keep to 78 characters where the words allow, and every line of a header
// holding encoded words to 76 (its first word on the next line when the
// name's line cannot hold it); no word is split.
std::string FoldedHeader(std::string_view name, std::string_view value);
// An address with its display name as a header (and the SES sender) takes
// it: the address alone without a name; a name of plain words as it is,
// other ASCII in quotes, a non-ASCII name (or a word too long for a line)
// as RFC 2047 encoded words (the first of at most `primeira_palavra`).
std::string EnderecoDeExibicao(std::string_view nome, std::string_view endereco,
                               size_t primeira_palavra = 75);
// "Name <address>", "\"Name\" <address>" or a bare address, read back.
MailAddress LeEnderecoDeExibicao(std::string_view valor);

// The rendered message with CRLF line ends, ready for DATA (not yet
// dot-stuffed). Bcc addresses are never written. Fails when an attachment
// file cannot be read or an address is refused.
absl::StatusOr<std::string> ComposeMessage(const MailObj& mail, absl::Time now);

// The body's quoted-printable form with CRLF line ends, no line past 76
// characters.
std::string QuotedPrintable(std::string_view text);

}  // namespace dv::mailer
