// The sending account of a send: the account a request names, the
// organisation's own account of the channel, the platform's accounts of type
// system, or the platform's native e-mail and WhatsApp accounts, which are
// built from the configuration each time they are needed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/message/message.pb.h"
#include "base/context.h"

namespace dv::message {

using ::integrations::Integration;

inline constexpr char kNativeEmail[] = "native_email";
inline constexpr char kSystemSmtp[] = "system_smtp";
inline constexpr char kNativeWhatsApp[] = "native_whatsapp";

inline constexpr char kNativoNaoConfigurado[] = "envio nativo da plataforma nao esta configurado";
inline constexpr char kWhatsAppNativoNaoConfigurado[] =
    "envio nativo de WhatsApp da plataforma não está configurado (whatsapp.phone_number_id e "
    "whatsapp.access_token)";
inline constexpr char kIntegracaoInativa[] = "integração selecionada não está ativa";
inline constexpr char kNenhumWhatsApp[] =
    "nenhuma conta de WhatsApp conectada; conecte uma no hub de integrações";
// A chosen account the hub no longer has, with its id.
inline constexpr char kContaDesconectada[] =
    "a conta de envio %s não existe mais (foi desconectada); escolha outra conta";

// The two calls of the integrations service the send road makes.
class IntegrationServiceClient {
 public:
  virtual ~IntegrationServiceClient() = default;
  virtual absl::StatusOr<::integrations::GetResponse> Get(const Context& ctx,
                                                          const ::integrations::GetRequest& r) = 0;
  virtual absl::StatusOr<::integrations::ListResponse> List(
      const Context& ctx, const ::integrations::ListRequest& r) = 0;
};

// The request's organisation: the context value "org", else the incoming
// metadata "org" trimmed of a call the process made itself; empty without one.
std::string OrgIdInContext(const Context& ctx);

// Trimmed "native_email" or "system_smtp".
bool IsNativeEmailIntegrationID(std::string_view id);
// A native e-mail account, or exactly "native_whatsapp".
bool IsNativeIntegration(const Integration* conta);

// The native accounts from mailer.*, whatsapp.* and SMTP_SECURITY (read
// on each build).
class ContasNativas {
 public:
  ContasNativas(const config::ConfigModel* cfg, config::EnvLookup env)
      : cfg_(cfg), env_(std::move(env)) {}

  // The cloud e-mail service's SMTP host of a region (mailer.oci.host_pattern,
  // one "%s"); empty for a blank region or pattern.
  std::string OCIEmailHost(std::string_view region) const;
  std::optional<Integration> BuildOCI() const;
  Integration BuildSmtp() const;
  // The cloud e-mail service when its three settings are there, else the
  // own SMTP server.
  Integration BuildEmail() const;
  Integration BuildWhatsApp() const;
  // Connected accounts only; otherwise plain errors with the texts above.
  absl::StatusOr<Integration> ConfiguredEmail() const;
  absl::StatusOr<Integration> ConfiguredWhatsApp() const;

 private:
  std::string Texto(std::string_view chave) const;
  const config::ConfigModel* cfg_;
  config::EnvLookup env_;
};

// "name", else "service", else "id", trimmed; empty without an account.
std::string IntegrationDisplayName(const Integration* conta);
// The account's id and display name onto the message.
void ApplyIntegrationMetadata(::apps::message::Message* m, const Integration* conta);
// The provider's value name without "PROVIDER_", lower case; "unspecified".
std::string SendSource(const Integration* conta);

bool IsActive(const Integration& conta);

// The choice among accounts of the channel: connected and active ones; for
// e-mail an AWS account with the scope "email" or "ses" first.
absl::StatusOr<Integration> SelectIntegrationForChannel(::apps::message::Channel canal,
                                                        const std::vector<Integration>& contas);

class Contas {
 public:
  Contas(std::shared_ptr<IntegrationServiceClient> hub, ContasNativas nativas)
      : hub_(std::move(hub)), nativas_(std::move(nativas)) {}

  absl::StatusOr<std::vector<Integration>> GetIntegrationsByChannel(
      const Context& ctx, ::apps::message::Channel canal) const;
  absl::StatusOr<std::vector<Integration>> ListOrgIntegrationsForChannel(
      const Context& ctx, ::apps::message::Channel canal) const;
  absl::StatusOr<std::optional<Integration>> GetOrgIntegrationForChannel(
      const Context& ctx, ::apps::message::Channel canal) const;
  absl::StatusOr<Integration> ResolveWhatsAppIntegration(const Context& ctx) const;
  // The account of a batch.
  absl::StatusOr<Integration> ResolveIntegrationForSend(
      const Context& ctx, ::apps::message::Channel canal,
      const std::vector<::apps::message::Message>& mensagens) const;
  // The account a send request names.
  absl::StatusOr<Integration> Requested(const Context& ctx, ::apps::message::Channel canal,
                                        const std::string& id) const;

  // The hub's answer for an id, as it comes.
  absl::StatusOr<::integrations::GetResponse> Get(const Context& ctx, const std::string& id) const;

  const ContasNativas& nativas() const { return nativas_; }

 private:
  std::shared_ptr<IntegrationServiceClient> hub_;
  ContasNativas nativas_;
};

}  // namespace dv::message
