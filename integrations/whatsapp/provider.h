// One way to drive a company's WhatsApp account, whatever carries it: the
// provider interface (every operation any account type offers), the base
// that answers ErrUnsupported for each, and ProviderFor, which picks the
// provider of an integration record of the hub.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/integrations/integrations.pb.h"
#include "base/context.h"
#include "base/errors.h"
#include "integrations/whatsapp/registros.h"

namespace dv::requests {
class Client;
}

namespace dv::waprov {

// What an account type does not offer; recognised with dv::Is through any
// wrapping.
inline constexpr Sentinel ErrUnsupported{"waprov.unsupported",
                                         "operação não suportada por este provider de WhatsApp"};

inline constexpr char kIntegracaoNaoInformada[] = "integração WhatsApp não informada";
inline constexpr char kSemTokenDaInstancia[] =
    "a conexão de WhatsApp não tem o token da instância; reconecte a conta no hub de integrações";
inline constexpr char kSemInstancia[] =
    "a conexão de WhatsApp não tem instância provisionada; reconecte a conta no hub de "
    "integrações";
inline constexpr char kModuloNaoCarregado[] = "módulo de WhatsApp não carregado neste processo";

// Every operation, in the interface's order, family by family:
// R(name, result, arguments after the context) for those with a result,
// S(name, arguments after the context) for those with none.
#define DV_WHATSAPP_OPERACOES(R, S)                                                          \
  /* instance and account */                                                                 \
  R(Connect, ::dv::waprov::InstanceState, const ConnectRequest&)                             \
  R(Status, ::dv::waprov::InstanceState)                                                     \
  S(Disconnect)                                                                              \
  S(DeleteInstance)                                                                          \
  S(ResetInstance)                                                                           \
  S(UpdateInstanceName, const std::string&)                                                  \
  S(SetGlobalPresence, const std::string&)                                                   \
  R(GetPrivacy, ::dv::waprov::PrivacySettings)                                               \
  S(SetPrivacy, const PrivacySettings&)                                                      \
  R(MessageLimits, ::dv::waprov::MessagesLimits)                                             \
  S(SetDelaySettings, int64_t, int64_t)                                                      \
  R(GetProxy, ::dv::waprov::ProxyConfig)                                                     \
  S(SetProxy, const ProxyConfig&)                                                            \
  /* sending */                                                                              \
  R(SendText, ::dv::waprov::SendMessageResponse, const SendTextRequest&)                     \
  R(SendMedia, ::dv::waprov::SendMessageResponse, const SendMediaRequest&)                   \
  R(SendMenu, ::dv::waprov::SendMessageResponse, const SendMenuRequest&)                     \
  R(SendCarousel, ::dv::waprov::SendMessageResponse, const SendCarouselRequest&)             \
  R(SendContact, ::dv::waprov::SendMessageResponse, const SendContactRequest&)               \
  R(SendLocation, ::dv::waprov::SendMessageResponse, const SendLocationRequest&)             \
  R(SendLocationButton, ::dv::waprov::SendMessageResponse, const SendLocationButtonRequest&) \
  R(SendPixButton, ::dv::waprov::SendMessageResponse, const SendPixButtonRequest&)           \
  R(RequestPayment, ::dv::waprov::SendMessageResponse, const RequestPaymentRequest&)         \
  R(SendStory, ::dv::waprov::SendMessageResponse, const SendStoryRequest&)                   \
  R(SendTemplate, ::dv::waprov::SendMessageResponse, const SendTemplateRequest&)             \
  R(ListTemplates, std::vector<::dv::waprov::Template>)                                      \
  /* messages */                                                                             \
  S(ChatPresence, const ChatPresenceRequest&)                                                \
  S(EditMessage, const EditMessageRequest&)                                                  \
  S(DeleteMessage, const DeleteMessageRequest&)                                              \
  S(ReactMessage, const ReactRequest&)                                                       \
  S(MarkRead, const MarkReadRequest&)                                                        \
  S(PinMessage, const PinMessageRequest&)                                                    \
  R(DownloadMessage, ::dv::waprov::DownloadMessageResponse, const DownloadMessageRequest&)   \
  R(FindMessages, ::dv::waprov::FindMessagesResponse, const FindMessagesRequest&)            \
  S(HistorySync, const HistorySyncRequest&)                                                  \
  R(AsyncQueueStatus, ::dv::waprov::AsyncQueueStatus)                                        \
  R(ClearAsyncQueue, int64_t)                                                                \
  /* chats */                                                                                \
  R(FindChats, ::dv::waprov::FindChatsResponse, const FindChatsRequest&)                     \
  S(ArchiveChat, const std::string&, bool)                                                   \
  S(PinChat, const std::string&, bool)                                                       \
  S(MuteChat, const std::string&, int64_t)                                                   \
  S(ReadChat, const std::string&, bool)                                                      \
  S(DeleteChat, const DeleteChatRequest&)                                                    \
  S(SetChatEphemeral, const std::string&, int64_t)                                           \
  R(ChatNotes, std::string, const std::string&)                                              \
  S(EditChatNotes, const std::string&, const std::string&)                                   \
  S(BlockContact, const std::string&, bool)                                                  \
  R(Blocklist, ::dv::waprov::Texts)                                                          \
  S(SetChatLabels, const ChatLabelsRequest&)                                                 \
  S(EditLead, const EditLeadRequest&)                                                        \
  S(SetLeadFieldsMap, const std::map<std::string, std::string>&)                             \
  /* contacts */                                                                             \
  R(CheckNumbers, std::vector<::dv::waprov::NumberCheck>, const Texts&)                      \
  R(ContactDetails, ::dv::waprov::Object, const std::string&, bool)                          \
  R(ListContacts, ::dv::waprov::ListContactsResponse, const ListContactsRequest&)            \
  S(AddContact, const std::string&, const std::string&)                                      \
  S(RemoveContact, const std::string&)                                                       \
  /* groups and communities */                                                               \
  R(CreateGroup, ::dv::waprov::Object, const std::string&, const Texts&)                     \
  R(GroupInfo, ::dv::waprov::Object, const GroupInfoRequest&)                                \
  R(ListGroups, ::dv::waprov::Objects, const ListGroupsRequest&)                             \
  S(UpdateGroupParticipants, const std::string&, const std::string&, const Texts&)           \
  S(UpdateGroupName, const std::string&, const std::string&)                                 \
  S(UpdateGroupDescription, const std::string&, const std::string&)                          \
  S(UpdateGroupImage, const std::string&, const std::string&)                                \
  S(SetGroupAnnounce, const std::string&, bool)                                              \
  S(SetGroupLocked, const std::string&, bool)                                                \
  S(SetGroupJoinApproval, const std::string&, bool)                                          \
  S(SetGroupMemberAddMode, const std::string&, const std::string&)                           \
  S(SetGroupEphemeral, const std::string&, int64_t)                                          \
  S(LeaveGroup, const std::string&)                                                          \
  R(JoinGroup, ::dv::waprov::Object, const std::string&)                                     \
  R(GroupInviteInfo, ::dv::waprov::Object, const std::string&)                               \
  S(ResetGroupInviteCode, const std::string&)                                                \
  R(CreateCommunity, ::dv::waprov::Object, const std::string&)                               \
  S(EditCommunityGroups, const std::string&, const std::string&, const Texts&)               \
  /* labels */                                                                               \
  R(ListLabels, ::dv::waprov::Objects)                                                       \
  S(EditLabel, const EditLabelRequest&)                                                      \
  S(RefreshLabels, bool)                                                                     \
  /* channels */                                                                             \
  R(CreateNewsletter, ::dv::waprov::Object, const CreateNewsletterRequest&)                  \
  S(DeleteNewsletter, const NewsletterRef&)                                                  \
  R(ListNewsletters, ::dv::waprov::Objects)                                                  \
  R(NewsletterInfo, ::dv::waprov::Object, const NewsletterRef&)                              \
  R(NewsletterByInvite, ::dv::waprov::Object, const std::string&)                            \
  R(SearchNewsletters, ::dv::waprov::Objects, const SearchNewslettersRequest&)               \
  S(FollowNewsletter, const NewsletterRef&, bool)                                            \
  S(MuteNewsletter, const NewsletterRef&, bool)                                              \
  S(SubscribeNewsletterUpdates, const NewsletterRef&)                                        \
  S(UpdateNewsletter, const UpdateNewsletterRequest&)                                        \
  R(NewsletterMessages, ::dv::waprov::Objects, const NewsletterMessagesRequest&)             \
  R(NewsletterUpdates, ::dv::waprov::Objects, const NewsletterUpdatesRequest&)               \
  S(EditNewsletterMessage, const EditNewsletterMessageRequest&)                              \
  S(DeleteNewsletterMessage, const NewsletterRef&, const std::string&)                       \
  S(ReactNewsletterMessage, const ReactNewsletterMessageRequest&)                            \
  S(MarkNewsletterViewed, const NewsletterRef&, const Texts&)                                \
  S(NewsletterAdmin, const NewsletterRef&, const std::string&, const std::string&)           \
  S(TransferNewsletterOwner, const NewsletterRef&, const std::string&, bool)                 \
  /* webhooks */                                                                             \
  R(GetWebhooks, std::vector<::dv::waprov::WebhookConfig>)                                   \
  S(SetWebhook, const SetWebhookRequest&)                                                    \
  R(WebhookErrors, ::dv::waprov::Objects)                                                    \
  /* bulk sender */                                                                          \
  R(SenderSimple, ::dv::waprov::SenderFolder, const SenderSimpleRequest&)                    \
  R(SenderAdvanced, ::dv::waprov::SenderFolder, const SenderAdvancedRequest&)                \
  S(SenderEdit, const std::string&, const std::string&)                                      \
  R(ListSenderFolders, std::vector<::dv::waprov::SenderFolder>, const std::string&)          \
  R(ListSenderMessages, ::dv::waprov::Objects, const ListSenderMessagesRequest&)             \
  S(SenderClearDone, int64_t)                                                                \
  S(SenderClearAll)                                                                          \
  /* profile, quick replies and calls */                                                     \
  S(SetProfileName, const std::string&)                                                      \
  S(SetProfileImage, const std::string&)                                                     \
  R(ListQuickReplies, ::dv::waprov::Objects)                                                 \
  S(EditQuickReply, const EditQuickReplyRequest&)                                            \
  S(MakeCall, const std::string&, int64_t)                                                   \
  S(RejectCall, const std::string&, const std::string&)                                      \
  /* business profile and catalogue */                                                       \
  R(GetBusinessProfile, ::dv::waprov::Object, const std::string&)                            \
  S(UpdateBusinessProfile, const UpdateBusinessProfileRequest&)                              \
  R(BusinessCategories, ::dv::waprov::Objects)                                               \
  R(CatalogList, ::dv::waprov::Objects, const std::string&, const std::string&)              \
  R(CatalogItem, ::dv::waprov::Object, const std::string&, const std::string&)               \
  S(SetCatalogItemVisibility, const std::string&, bool)                                      \
  S(DeleteCatalogItem, const std::string&)

// Every operation takes the request context first and reports failure in
// its status. Implementations hold only read-only state after construction,
// so one may serve concurrent calls.
class Provider {
 public:
  virtual ~Provider() = default;
#define DV_WA_R(Op, Res, ...) \
  virtual absl::StatusOr<Res> Op(const Context& ctx __VA_OPT__(, ) __VA_ARGS__) = 0;
#define DV_WA_S(Op, ...) virtual absl::Status Op(const Context& ctx __VA_OPT__(, ) __VA_ARGS__) = 0;
  DV_WHATSAPP_OPERACOES(DV_WA_R, DV_WA_S)
#undef DV_WA_R
#undef DV_WA_S
};

// Every operation answers ErrUnsupported; providers derive from it and
// override what their backend offers.
class Unimplemented : public Provider {
 public:
#define DV_WA_R(Op, Res, ...) \
  absl::StatusOr<Res> Op(const Context& ctx __VA_OPT__(, ) __VA_ARGS__) override;
#define DV_WA_S(Op, ...) absl::Status Op(const Context& ctx __VA_OPT__(, ) __VA_ARGS__) override;
  DV_WHATSAPP_OPERACOES(DV_WA_R, DV_WA_S)
#undef DV_WA_R
#undef DV_WA_S
};

// The provider kind of a record: the enum of provider_info when set (even
// one that names no WhatsApp provider), else from the trimmed, lower-cased
// service ("whatsapp" 26, "uazapi" 86, "brelmont" 92), else 0.
int ResolveProviderKind(const ::integrations::Integration* conta);

// What ProviderFor builds with. The gateway and instance-server factories
// belong to their modules, which install them at start; unset, a record of
// their kind answers INTERNAL "módulo de WhatsApp não carregado neste
// processo".
struct Fabricas {
  // The HTTP client of the official provider (guarded: only outside
  // addresses) and the Graph API's default base address.
  std::shared_ptr<const requests::Client> graph;
  std::string graph_base_url;
  // The client of media downloads by link (guarded too).
  std::shared_ptr<const requests::Client> midia;
  // Kind 86: (server address, trimmed instance token).
  std::function<absl::StatusOr<std::shared_ptr<Provider>>(const std::string& servidor,
                                                          const std::string& token)>
      gateway;
  // Kind 92: the trimmed instance id.
  std::function<absl::StatusOr<std::shared_ptr<Provider>>(const std::string& instancia)> instancia;
};

// The Graph API's address when apps.whatsapp.graph_base_url is not set.
inline constexpr char kGraphPadrao[] = "https://graph.facebook.com/v22.0";
// Each exchange with the Graph API, reading included.
inline constexpr absl::Duration kTempoDoGraph = absl::Seconds(30);

// The provider of one account; status errors: INVALID_ARGUMENT for no
// record, FAILED_PRECONDITION for a kind that is no WhatsApp account or a
// missing token or instance, INTERNAL for a module not loaded.
absl::StatusOr<std::shared_ptr<Provider>> ProviderFor(const Fabricas& f,
                                                      const ::integrations::Integration* conta);

}  // namespace dv::waprov
