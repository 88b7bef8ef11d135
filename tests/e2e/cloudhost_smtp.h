// The note sends' e-mail on the cloud test host: an organisation's SMTP
// account pointed at the stand-in, and the stand-in's messages by recipient.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::cloudhost_e2e {

// The connected SMTP account of org, sending from loja@exemplo.com.br.
inline Reply ContaSmtpDaLoja(const Host& h, const std::string& org, const SmtpStandIn& smtp) {
  return h.Como(org, "POST", "/api/integrations",
                json{{"integration",
                      {{"name", "SMTP da loja"},
                       {"service", "SMTP"},
                       {"channel", "CHANNEL_EMAIL"},
                       {"status", "INTEGRATION_STATUS_CONNECTED"},
                       {"connectionFieldValues", {{"from_email", "loja@exemplo.com.br"}}},
                       {"providerInfo",
                        {{"provider", "PROVIDER_SMTP"},
                         {"category", "PROVIDER_CATEGORY_COMMUNICATION"},
                         {"configSmtp", {{"host", "127.0.0.1"}, {"port", smtp.port()}}}}}}}});
}

// The recipient of each session's accepted message, with the message.
inline std::map<std::string, std::string> PorDestinatario(const std::vector<SmtpSession>& sessoes) {
  std::map<std::string, std::string> out;
  for (const auto& s : sessoes) {
    std::string para;
    for (const auto& c : s.commands)
      if (absl::StartsWith(c, "RCPT TO:<")) para = c.substr(9, c.find('>') - 9);
    if (!s.messages.empty()) out[para] = s.messages[0];
  }
  return out;
}

}  // namespace dv::testing::cloudhost_e2e
