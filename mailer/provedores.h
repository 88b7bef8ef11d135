// Thin clients of the four e-mail provider APIs (Amazon SES v2, Mailgun,
// Resend, SendGrid): each takes a request record already filled by the
// e-mail sender, makes one HTTPS request through requests::Model and returns
// the provider's id of the accepted e-mail. They keep no state; the base
// addresses are settings. Keys and secrets travel only in headers the
// request log masks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "requests/client.h"

namespace dv::mailer {

// Where the APIs answer. An http:// address is taken only where its name
// resolves to loopback (tests), decided at the connection and pinned for
// it; any other must be https, and its certificate is verified.
struct EnderecosDasApis {
  std::string ses_endpoint = "https://email.%s.amazonaws.com";  // "%s": the region
  std::string mailgun_base_url = "https://api.mailgun.net";
  std::string resend_base_url = "https://api.resend.com";
  std::string sendgrid_base_url = "https://api.sendgrid.com/v3";
  absl::Duration timeout = absl::Seconds(30);
  // How names are resolved; empty: the system's resolver.
  requests::Resolver resolve;
};

namespace ses {

// The SES API v2 SendEmail request (REST-JSON): a simple message that SES
// assembles from its subject and bodies.
struct Content {
  std::string Data;
  std::string Charset;
};
struct Body {
  std::optional<Content> Text;
  std::optional<Content> Html;
};
struct Simple {
  Content Subject;
  ses::Body Body;
};
struct EmailContent {
  ses::Simple Simple;
};
struct Destination {
  std::vector<std::string> ToAddresses, CcAddresses, BccAddresses;
};
struct Tag {
  std::string Name, Value;
};
struct EmailMessage {
  // "Name <address>" with a non-ASCII name as RFC 2047 encoded words.
  std::string FromEmailAddress;
  ses::Destination Destination;
  std::vector<std::string> ReplyToAddresses;
  EmailContent Content;
  std::vector<Tag> EmailTags;
};

// The accepted e-mail's MessageId; the request signed with Signature V4.
absl::StatusOr<std::string> SendEmail(const EnderecosDasApis& apis,
                                      const std::string& access_key_id,
                                      const std::string& secret_access_key,
                                      const std::string& region, const EmailMessage& m);

}  // namespace ses

namespace mailgun {

struct EmailAttachment {
  std::string filename;
  std::string content;  // bytes
  std::string type;
};
struct EmailMessage {
  std::string from;
  std::vector<std::string> to, cc, bcc;
  std::string subject, text, html;
  std::vector<EmailAttachment> attachments;  // sent as multipart/form-data parts
  std::vector<std::string> tags;
  std::string campaign;
  std::string delivery_time;
  bool test_mode = false;
  std::map<std::string, std::string> headers;
};
struct EmailResponse {
  std::string message, id;
};
struct Domain {
  std::string name, state;
  // Active, in any letter case, blanks around ignored.
  bool IsUsable() const;
};

inline constexpr char kSemChave[] = "api key do Mailgun não informada";
inline constexpr char kSemDominio[] = "nenhum domínio cadastrado na conta do Mailgun";
inline constexpr char kSemDominioAtivo[] =
    "nenhum domínio verificado na conta do Mailgun — conclua a verificação de DNS antes de enviar";

absl::StatusOr<EmailResponse> SendEmail(const EnderecosDasApis& apis, const std::string& api_key,
                                        const std::string& domain, const EmailMessage& m);
// The first 200 domains of the account.
absl::StatusOr<std::vector<Domain>> ListDomains(const EnderecosDasApis& apis,
                                                const std::string& api_key);
// The account's one usable domain.
absl::StatusOr<std::string> ResolveAccountDomain(const EnderecosDasApis& apis,
                                                 const std::string& api_key);
// The preferred domain, else the first candidate that can send (an API
// address gives the segment after its "v3"); empty when none.
std::string ResolveDomain(std::string_view preferred, const std::vector<std::string>& candidates);
bool IsMailgunSendingDomain(std::string_view text);

}  // namespace mailgun

namespace resend {

struct EmailAttachment {
  std::string filename;
  std::string content;  // Base64
  std::string content_type;
};
struct EmailMessage {
  std::string from;
  std::vector<std::string> to;
  std::string subject, html, text;
  std::vector<std::string> cc, bcc, reply_to;
  std::vector<EmailAttachment> attachments;
  std::map<std::string, std::string> headers;
};

absl::StatusOr<std::string> SendEmail(const EnderecosDasApis& apis, const std::string& api_key,
                                      const EmailMessage& m);
// "Name <address>", or the address when the name is blank.
std::string FormatAddress(std::string_view name, std::string_view address);
// File name, standard Base64 of the bytes (padded), content type.
EmailAttachment CreateAttachmentFromBytes(std::string filename, std::string_view bytes,
                                          std::string content_type);

}  // namespace resend

namespace sendgrid {

struct EmailAddress {
  std::string email, name;
};
struct Personalization {
  std::vector<EmailAddress> to, cc, bcc;
  std::string subject;
  std::map<std::string, std::string> headers, substitutions, dynamic_template_data, custom_args;
  int64_t send_at = 0;
};
struct EmailContent {
  std::string type, value;
};
struct EmailAttachment {
  std::string content;  // Base64
  std::string type, filename, disposition, content_id;
};
struct Asm {
  int64_t group_id = 0;
  std::vector<int64_t> groups_to_display;
};
struct Switch {
  bool enable = false;
};
struct ClickTracking {
  bool enable = false, enable_text = false;
};
struct OpenTracking {
  bool enable = false;
  std::string substitution_tag;
};
struct SubscriptionTracking {
  bool enable = false;
  std::string text, html;
};
struct Ganalytics {
  bool enable = false;
  std::string utm_source, utm_medium, utm_term, utm_content, utm_campaign;
};
struct TrackingSettings {
  ClickTracking click_tracking;
  OpenTracking open_tracking;
  SubscriptionTracking subscription_tracking;
  Ganalytics ganalytics;
};
struct BccSetting {
  bool enable = false;
  std::string email;
};
struct Footer {
  bool enable = false;
  std::string text, html;
};
struct SpamCheck {
  bool enable = false;
  int64_t threshold = 0;
  std::string post_to_url;
};
struct MailSettings {
  BccSetting bcc;
  Switch bypass_list_management;
  Footer footer;
  Switch sandbox_mode;
  SpamCheck spam_check;
};
struct EmailMessage {
  std::vector<Personalization> personalizations;
  EmailAddress from;
  EmailAddress reply_to;
  std::string subject;
  std::vector<EmailContent> content;
  std::vector<EmailAttachment> attachments;
  std::string template_id;
  std::map<std::string, std::string> sections, headers, custom_args;
  std::vector<std::string> categories;
  int64_t send_at = 0;
  std::string batch_id;
  sendgrid::Asm asm_;  // "asm"
  TrackingSettings tracking_settings;
  MailSettings mail_settings;
};
struct EmailResponse {
  int status_code = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // "X-Message-Id" when the answer named one
};

// Whether the API reserves the header name (any letter case): "x-sg-id",
// "x-sg-eid", "received", "dkim-signature", "Content-Type",
// "Content-Transfer-Encoding", "To", "From", "Subject", "Reply-To", "CC",
// "BCC". The request never carries one among its headers (it would be
// refused): the message's own members say those.
bool CabecalhoReservado(std::string_view name);

absl::StatusOr<EmailResponse> SendEmail(const EnderecosDasApis& apis, const std::string& api_key,
                                        const EmailMessage& m);

}  // namespace sendgrid

}  // namespace dv::mailer
