#pragma once

// A messaging service for the sales tests: it keeps what it was asked to
// send and answers "msg-email-N" / "msg-zap-N", or the failure set for the
// channel.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/vendas/pedido/envio.h"

namespace dv::pedido::testing {

struct MensagensGravadas : MensagensClient {
  std::vector<EmailDoEnvio> emails;
  std::vector<WhatsAppDoEnvio> whatsapps;
  absl::Status falha_do_email, falha_do_whatsapp;
  absl::StatusOr<std::string> SendMail(const Context&, const EmailDoEnvio& e) override {
    if (!falha_do_email.ok()) return falha_do_email;
    emails.push_back(e);
    return "msg-email-" + std::to_string(emails.size());
  }
  absl::StatusOr<std::string> SendWhatsApp(const Context&, const WhatsAppDoEnvio& w) override {
    if (!falha_do_whatsapp.ok()) return falha_do_whatsapp;
    whatsapps.push_back(w);
    return "msg-zap-" + std::to_string(whatsapps.size());
  }
};

}  // namespace dv::pedido::testing
