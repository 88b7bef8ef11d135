// The official WhatsApp Cloud API: the account client (messages, token
// check, webhook and phone registration, message templates) and the
// provider of kind 26 over it. Every address goes through the client given
// at construction (guarded: outside addresses only), and no token is ever
// logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/integrations/integrations.pb.h"
#include "base/context.h"
#include "integrations/whatsapp/provider.h"
#include "requests/client.h"

namespace dv::waprov {

using ::integrations::Integration;

inline constexpr char kSemPhoneNumberId[] = "phone_number_id não configurado na integração";
inline constexpr char kSemBusinessAccountId[] = "business_account_id não configurado na integração";
inline constexpr char kSemConfiguracao[] = "configuração WhatsApp não encontrada";
inline constexpr char kTokenDeVerificacaoInvalido[] = "token de verificação inválido";
// JSON answers read, media bytes downloaded, answer bytes shown in errors.
inline constexpr size_t kRespostaMaxima = 4 << 20;
inline constexpr size_t kDownloadMaximo = 64 << 20;

// The sending number's data.
struct PhoneNumberInfo {
  std::string VerifiedName;
  std::string DisplayPhoneNumber;
  std::string PlatformType;
};

struct TemplateButton {
  std::string Type, Text, URL, URLExample;
};

// A template as the account client reads and writes it.
struct MessageTemplate {
  std::string ID, Name, Language, Category, Status;
  std::string Header, HeaderFormat, Body, Footer;
  Texts Buttons;
  std::string RejectedReason;
  Texts BodyExamples;
  std::vector<TemplateButton> ButtonDetails;
};

// A template call that Meta refused: "erro na API WhatsApp (status %d): %s"
// with the whole answer; UserTitle and UserMessage are Meta's own words for
// the user (error_user_title, error_user_msg), when it sent them.
struct GraphError {
  int Status = 0;
  std::string Body;
  std::string UserTitle;
  std::string UserMessage;
};
absl::Status ToStatus(const GraphError& e);
// The GraphError an error carries, through wrapping.
std::optional<GraphError> AsGraphError(const absl::Status& err);

// The first non-empty trimmed value of token_info.access_token,
// access_token, secret_id and client_id; empty for none.
std::string AccessToken(const Integration* conta);
// The account's WhatsApp settings, present or not.
const ::integrations::WhatsAppConfig* WhatsAppSettings(const Integration* conta);

// The component list that creating and editing a template send.
Objects TemplateComponents(const MessageTemplate& t);
// One template as the Graph API lists it.
MessageTemplate FromGraphTemplate(const Object& t);

// One account's client: each call takes the account's record.
class APIProvider {
 public:
  // base_padrao: the Graph API's address for accounts without api_base_url.
  APIProvider(std::shared_ptr<const requests::Client> http, std::string base_padrao);

  // api_base_url when set, else the default address.
  std::string BaseURL(const Integration* conta) const;

  absl::StatusOr<std::string> SendMessage(const Context& ctx, const Integration* conta,
                                          const std::string& to, const std::string& texto) const;
  absl::StatusOr<std::string> SendTemplateMessage(const Context& ctx, const Integration* conta,
                                                  const std::string& to, const std::string& nome,
                                                  const std::string& idioma,
                                                  const Objects& componentes) const;
  absl::Status ValidateToken(const Context& ctx, const Integration* conta) const;
  absl::StatusOr<waprov::PhoneNumberInfo> PhoneNumberInfo(const Context& ctx,
                                                          const Integration* conta) const;
  absl::StatusOr<std::string> OwnerBusinessID(const Context& ctx, const Integration* conta) const;
  absl::Status RegisterPhoneNumber(const Context& ctx, const Integration* conta,
                                   const std::string& pin) const;
  absl::Status RegisterWebhook(const Context& ctx, const Integration* conta,
                               const std::string& callback, const std::string& verify) const;
  std::vector<::integrations::Webhook> ListWebhooks(const Context& ctx,
                                                    const Integration* conta) const;
  absl::Status AddWebhook(const Context& ctx, const Integration* conta,
                          ::integrations::Webhook* webhook) const;
  absl::Status RemoveWebhook(const Context& ctx, const Integration* conta,
                             const std::string& id) const;
  // Meta's verification of a webhook: the challenge when the mode is
  // exactly "subscribe" and the token is the account's webhook_secret. An
  // account without a secret verifies nothing.
  static absl::StatusOr<std::string> VerifyWebhook(const Integration* conta,
                                                   const std::string& modo,
                                                   const std::string& token,
                                                   const std::string& desafio);

  absl::StatusOr<std::vector<MessageTemplate>> ListMessageTemplates(const Context& ctx,
                                                                    const Integration* conta) const;
  absl::StatusOr<MessageTemplate> CreateMessageTemplate(const Context& ctx,
                                                        const Integration* conta,
                                                        MessageTemplate t) const;
  absl::StatusOr<MessageTemplate> EditMessageTemplate(const Context& ctx, const Integration* conta,
                                                      const std::string& id,
                                                      MessageTemplate t) const;
  absl::Status DeleteMessageTemplate(const Context& ctx, const Integration* conta,
                                     const std::string& nome) const;

  const std::shared_ptr<const requests::Client>& http() const { return http_; }

 private:
  absl::StatusOr<std::string> Graph(const Context& ctx, const Integration* conta,
                                    const std::string& metodo, const std::string& caminho,
                                    const std::optional<Object>& corpo) const;
  absl::StatusOr<std::string> Envia(const Context& ctx, const Integration* conta,
                                    const Object& corpo, const char* erro_de_transporte) const;
  absl::Status Formulario(const Context& ctx, const Integration* conta, const std::string& caminho,
                          const std::vector<std::pair<std::string, std::string>>& campos,
                          const char* erro_de_transporte, const char* recusa) const;

  std::shared_ptr<const requests::Client> http_;
  std::string base_padrao_;
};

// The provider of an official account (kind 26): Status, SendText,
// SendMedia, SendTemplate, ListTemplates, ChatPresence, ReactMessage,
// MarkRead, SetWebhook and DownloadMessage; every other operation answers
// ErrUnsupported.
class OfficialProvider final : public Unimplemented {
 public:
  // midia: the client that downloads media sent by link for upload.
  OfficialProvider(Integration conta, std::shared_ptr<const APIProvider> api,
                   std::shared_ptr<const requests::Client> midia);

  absl::StatusOr<InstanceState> Status(const Context& ctx) override;
  absl::StatusOr<SendMessageResponse> SendText(const Context& ctx,
                                               const SendTextRequest& r) override;
  absl::StatusOr<SendMessageResponse> SendMedia(const Context& ctx,
                                                const SendMediaRequest& r) override;
  absl::StatusOr<SendMessageResponse> SendTemplate(const Context& ctx,
                                                   const SendTemplateRequest& r) override;
  absl::StatusOr<std::vector<Template>> ListTemplates(const Context& ctx) override;
  absl::Status ChatPresence(const Context& ctx, const ChatPresenceRequest& r) override;
  absl::Status ReactMessage(const Context& ctx, const ReactRequest& r) override;
  absl::Status MarkRead(const Context& ctx, const MarkReadRequest& r) override;
  absl::Status SetWebhook(const Context& ctx, const SetWebhookRequest& r) override;
  absl::StatusOr<DownloadMessageResponse> DownloadMessage(const Context& ctx,
                                                          const DownloadMessageRequest& r) override;

  const APIProvider& api() const { return *api_; }
  const Integration& conta() const { return conta_; }

 private:
  absl::StatusOr<std::string> Graph(const Context& ctx, const std::string& metodo,
                                    const std::string& url, const std::string& tipo,
                                    std::string corpo) const;
  absl::StatusOr<SendMessageResponse> Mensagem(const Context& ctx, Object corpo) const;
  absl::StatusOr<std::string> Upload(const Context& ctx, const std::string& dados,
                                     const std::string& tipo, const std::string& nome) const;
  std::string Base() const;

  Integration conta_;
  std::shared_ptr<const APIProvider> api_;
  std::shared_ptr<const requests::Client> midia_;
  std::string token_;
};

}  // namespace dv::waprov
