#pragma once

// A messaging service for the sales tests: it keeps what it was asked to
// send and answers "msg-email-N" / "msg-zap-N", or the failure set for the
// channel. Its WhatsApp accounts are those in contas (the first is the
// default); an id it lacks is refused.

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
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
  absl::StatusOr<ContaDeWhatsApp> ContaWhatsAppDoEnvio(const Context&,
                                                       const std::string& id) override {
    contas_pedidas.push_back(id);
    for (const auto& c : contas) {
      if (id.empty() || c.id == id) return c;
    }
    if (id.empty()) return absl::FailedPreconditionError("nenhuma conta de WhatsApp conectada");
    return absl::FailedPreconditionError(absl::StrCat("a conta de envio ", id, " não existe mais"));
  }
  std::vector<ContaDeWhatsApp> contas = {{"wa-texto", false}};
  std::vector<std::string> contas_pedidas;
};

}  // namespace dv::pedido::testing
