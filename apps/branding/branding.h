// Who a customer message comes from: the sending company (Sender, read from
// its organisation record) and the system it was sent through (Mail, the
// organisation's brand or the platform's), with the fixed texts templates
// place around a body. No state; nothing here fails.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"

#include "apps/app/config/config.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::orgservice {
class OrgServiceClient;
}

namespace dv::branding {

// The two calls of the organisation service branding makes.
struct Organizacoes {
  std::function<absl::StatusOr<::org::GetOrgResponse>(const Context&, const ::org::GetOrgRequest&)>
      Get;
  std::function<absl::StatusOr<::org::GetOrgBrandingResponse>(const Context&,
                                                              const ::org::GetOrgBrandingRequest&)>
      GetOrgBranding;
};
// Both over the service's client.
Organizacoes DoCliente(std::shared_ptr<orgservice::OrgServiceClient> cliente);

// The platform's public site when branding.site_url is not set.
inline constexpr char kSitePadrao[] = "https://www.dorvesta.com.br";

// The system's brand in outgoing messages.
struct Mail {
  std::string AppName;
  std::string SiteURL;
  std::string SiteLabel;  // SiteURL without its scheme

  // AppName, and " - " with SiteLabel when there is one.
  std::string SystemLabel() const;
};

// The sending company.
struct Sender {
  std::string Name;
  std::string CpfCnpj;  // masked
  std::string Telefone;
  std::string Email;
  std::string Endereco;  // one line

  // "Name (CNPJ 12.345.678/0001-95)"; Name alone without a document; empty
  // without a name.
  std::string Label() const;
  // CpfCnpj, the phone masked, Email, Endereco.
  std::array<std::string, 4> Dados() const;
  // "Olá *Cliente*, aqui é a *Name*." (the recipient "Cliente" when blank).
  std::string WhatsAppIntro(std::string_view recipient) const;
  std::string WhatsAppSignature(const Mail& mail) const;
  // The HTML signature paragraph; nothing in it is escaped.
  std::string EmailSignature(const Mail& mail) const;
};

// The address without a leading "https://", then without a leading "http://".
std::string HostOf(std::string_view url);

// The platform's brand: applicationName and branding.site_url (kSitePadrao
// when unset).
Mail DefaultMail(const config::ConfigModel& cfg);

// The organisation's brand through the organisation service; DefaultMail
// without a client or when the call fails or answers nothing.
Mail ResolveMail(const Context& ctx, const config::ConfigModel& cfg,
                 const Organizacoes* orgs, const std::string& org_id);

Sender SenderFromOrg(const ::org::Org* org);
inline Sender SenderFromOrg(const ::org::Org& org) { return SenderFromOrg(&org); }

// The request organisation's Sender. A record without a name is read again
// through the client (as an internal call marked with token); warnings are
// logged for a failed read and for a company without a name.
Sender ResolveSender(const Context& ctx, const Organizacoes* orgs,
                     const models::TokenInterno& token);

}  // namespace dv::branding
