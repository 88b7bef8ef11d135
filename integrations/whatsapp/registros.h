// The records the WhatsApp providers take and answer, shared by every kind
// of account, and the JSON record of one incoming WhatsApp event.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "nlohmann/json.hpp"

namespace dv::waprov {

// A JSON object passed through as the service gives it.
using Object = nlohmann::json;
using Objects = std::vector<Object>;
using Texts = std::vector<std::string>;

// ---- sending ----------------------------------------------------------------

// The paced sending of queued batches (seconds between messages).
struct SendQueue {
  int64_t DelayMinSeconds = 0;
  int64_t DelayMaxSeconds = 0;
};

struct SendOptions {
  std::string Number;
  int64_t Delay = 0;
  bool ReadChat = false;
  bool ReadMessages = false;
  std::string ReplyID;  // the message being answered
  bool ReplyFromMe = false;
  std::string ReplyText;
  std::string Mentions;
  bool Forward = false;
  bool ViewOnce = false;
  std::string TrackSource;
  std::string TrackID;
  bool Async = false;
  std::optional<SendQueue> Queue;
};

struct SendTextRequest : SendOptions {
  std::string Text;
  bool LinkPreview = false;
  std::string LinkPreviewTitle;
  std::string LinkPreviewDescription;
  std::string LinkPreviewImage;
  bool LinkPreviewLarge = false;
};

struct SendMediaRequest : SendOptions {
  // "image", "video", "audio", "document", "sticker", "ptt", "ptv",
  // "myaudio" or "videoplay".
  std::string Type;
  std::string File;  // an http(s) address, a data: address or base64 text
  std::string Text;  // the caption
  std::string DocName;
  std::string Thumbnail;
  std::string Mimetype;
};

struct SendMenuRequest : SendOptions {
  std::string Type;
  std::string Text;
  std::string FooterText;
  std::string ListButton;
  int64_t SelectableCount = 0;
  Texts Choices;
  std::string ImageButton;
};

struct CarouselButton {
  std::string ID;
  std::string Text;
  std::string Type;
};

struct CarouselCard {
  std::string Text;
  std::string Image;
  std::string Video;
  std::string Document;
  std::string Filename;
  std::vector<CarouselButton> Buttons;
};

struct SendCarouselRequest : SendOptions {
  std::string Text;
  std::vector<CarouselCard> Carousel;
};

struct SendContactRequest : SendOptions {
  std::string FullName;
  std::string PhoneNumber;
  std::string Organization;
  std::string Email;
  std::string URL;
};

struct SendLocationRequest : SendOptions {
  double Latitude = 0;
  double Longitude = 0;
  std::string Name;
  std::string Address;
};

struct SendLocationButtonRequest : SendOptions {
  std::string Text;
};

struct SendPixButtonRequest : SendOptions {
  std::string PixType;
  std::string PixKey;
  std::string PixName;
};

struct RequestPaymentRequest : SendOptions {
  double Amount = 0;
  std::string Title, Text, Footer, ItemName, InvoiceNumber, PixKey, PixType, PixName, PaymentLink,
      FileURL, FileName, BoletoCode;
};

struct SendStoryRequest {
  std::string Type;
  std::string Text;
  int64_t BackgroundColor = 0;
  int64_t Font = 0;
  std::string File;
  std::string Thumbnail;
  std::string Mimetype;
  Texts Recipients;
  int64_t MaxRecipients = 0;
};

struct SendTemplateRequest {
  std::string Number;
  std::string Name;
  std::string Language;
  Texts Params;  // the body's parameters in order
  // One entry per button position; an empty entry: that button takes none.
  Texts ButtonParams;
};

// The answer of every send.
struct SendMessageResponse {
  std::string ID;
  std::string MessageID;
  std::string Status;
  std::string Raw;  // the undecoded answer
};

// True only for the status "queued" written exactly so.
bool Queued(const SendMessageResponse* r);
// ID, else MessageID; empty for no answer.
std::string ExternalID(const SendMessageResponse* r);

// An approved template as ListTemplates gives it.
struct Template {
  std::string Name;
  std::string Language;
  std::string Status;
  std::string Category;
  int64_t ParamCount = 0;  // the body's parameters
};

// ---- instance and account -------------------------------------------------------

struct ConnectRequest {
  std::string Phone;  // pairing by code when given
  std::string Browser;
  std::string SystemName;
};

struct Instance {
  std::string ID, Name, Status, QRCode, PairCode, ProfileName, ProfilePicURL;
  bool IsBusiness = false;
  std::string Owner;  // the account's own number or id
  std::string LastDisconnect, LastDisconnectReason;
};

struct ConnectionStatus {
  bool Connected = false;
  bool LoggedIn = false;
  std::string JID;
};

struct InstanceState {
  waprov::Instance Instance;
  ConnectionStatus Status;
};

struct PrivacySettings {
  std::string GroupAdd, LastSeen, Status, Profile, ReadReceipts, Online, CallAdd;
};

struct MessagesLimits {
  bool CanSendNewMessages = false;
  std::string ErrorKey, Message, MessagePTBR;
};

struct ProxyConfig {
  std::string Mode;
  std::string ProxyURL;
  std::string ProxyFallback;
  bool ConfirmNoProxy = false;
  bool RotateNow = false;
};

// ---- messages -------------------------------------------------------------------

struct ChatPresenceRequest {
  std::string Number;
  std::string Presence;
  int64_t Delay = 0;
  std::string MessageID;  // the received message a typing indicator refers to
};

struct EditMessageRequest {
  std::string Number, ID, Text, MediaType;
};

struct DeleteMessageRequest {
  std::string Number, ID;
};

struct ReactRequest {
  std::string Number, ID, Emoji;
};

struct MarkReadRequest {
  std::string Number;
  Texts IDs;
};

struct PinMessageRequest {
  std::string ID;
  bool Pin = false;
  int64_t DurationDays = 0;
};

struct DownloadMessageRequest {
  std::string ID;
  bool ReturnBase64 = false;
  bool GenerateMP3 = false;
  bool ReturnLink = false;
  bool Transcribe = false;
  std::string OpenAIAPIKey;
  bool DownloadQuoted = false;
};

struct DownloadMessageResponse {
  std::string FileURL, Base64, Mimetype, Transcription;
  std::string Raw;
};

struct FindMessagesRequest {
  std::string ID, ChatID, TrackSource, TrackID;
  int64_t Limit = 0;
  int64_t Offset = 0;
};

struct FindMessagesResponse {
  Objects Messages;
};

struct HistorySyncRequest {
  std::string Number, Mode, MessageID;
  int64_t Count = 0;
};

struct AsyncQueueStatus {
  std::string Status;
  int64_t Pending = 0;
  int64_t ProcessingNow = 0;
  bool AcceptingNewMessages = false;
  bool SessionReady = false;
  bool Resetting = false;
};

// ---- chats, contacts and labels ---------------------------------------------------

struct FindChatsRequest {
  std::string Operator, Sort;
  int64_t Limit = 0;
  int64_t Offset = 0;
  Object Where = Object::object();
};

struct FindChatsResponse {
  Objects Chats;
};

struct DeleteChatRequest {
  std::string Number;
  bool DeleteChatDB = false;
  bool DeleteMessagesDB = false;
  bool DeleteChatWhatsApp = false;
  bool ClearChatWhatsApp = false;
};

struct ChatLabelsRequest {
  std::string Number;
  Texts LabelIDs;
  std::string AddLabelID, RemoveLabelID;
};

struct EditLeadRequest {
  std::string ID;
  Object Fields = Object::object();
};

struct NumberCheck {
  std::string Number, Query, JID;
  bool IsInWhatsApp = false;
  std::string Raw;
};

struct ListContactsRequest {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string Scope;
};

struct ListContactsResponse {
  Objects Contacts;
};

struct EditLabelRequest {
  std::string LabelID, Name;
  int64_t Color = 0;
  bool Delete = false;
};

// ---- groups -----------------------------------------------------------------

struct GroupInfoRequest {
  std::string GroupJID;
  bool GetInviteLink = false;
  bool GetRequestParticipants = false;
  bool Force = false;
};

struct ListGroupsRequest {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string Search;
  bool Force = false;
  bool NoParticipants = false;
};

// ---- channels (newsletters) ------------------------------------------------------

struct NewsletterRef {
  std::string ID, JID;
};

struct CreateNewsletterRequest {
  std::string Name, Description, Picture;
};

struct SearchNewslettersRequest {
  std::string SearchText;
  int64_t Limit = 0;
  std::string View;
  Texts CountryCodes;
  std::string After;
};

struct UpdateNewsletterRequest : NewsletterRef {
  std::string Name, Description, Picture;
  Texts ReactionCodes;
};

struct NewsletterMessagesRequest : NewsletterRef {
  int64_t Count = 0;
  std::string BeforeID;
};

struct NewsletterUpdatesRequest : NewsletterRef {
  int64_t Count = 0;
  std::string AfterID, Since;
};

struct EditNewsletterMessageRequest : NewsletterRef {
  std::string MessageID, ServerID, Text;
};

struct ReactNewsletterMessageRequest : NewsletterRef {
  std::string ServerID, Reaction, ReactionMessageID;
};

// ---- webhooks, bulk sender, profile and business ------------------------------

struct WebhookConfig {
  std::string ID;
  bool Enabled = false;
  std::string URL;
  Texts Events, ExcludeMessages;
  bool AddURLEvents = false;
  bool AddURLTypesMessages = false;
};

struct SetWebhookRequest : WebhookConfig {
  std::string Action;
};

struct SenderSimpleRequest {
  Texts Numbers;
  std::string Type;
  int64_t DelayMin = 0;
  int64_t DelayMax = 0;
  int64_t ScheduledFor = 0;
  std::string Folder, Info, Text, File, DocName, FooterText, ListButton;
  Texts Choices;
  Object Extra = Object::object();
};

struct SenderAdvancedRequest {
  int64_t DelayMin = 0;
  int64_t DelayMax = 0;
  std::string Info;
  int64_t ScheduledFor = 0;
  Objects Messages;
};

struct SenderFolder {
  std::string ID, Info, Status;
  int64_t ScheduledFor = 0, DelayMin = 0, DelayMax = 0;
  int64_t LogTotal = 0, LogSuccess = 0, LogDelivered = 0, LogRead = 0, LogPlayed = 0, LogFailed = 0;
};

struct ListSenderMessagesRequest {
  std::string FolderID, MessageStatus;
  int64_t Limit = 0;
  int64_t Offset = 0;
};

struct EditQuickReplyRequest {
  std::string ShortCut, Type, ID;
  bool Delete = false;
  std::string Text, File, DocName;
  bool OnWhatsApp = false;
};

struct UpdateBusinessProfileRequest {
  std::string Description, Address, Email;
};

// ---- incoming events ----------------------------------------------------------

// The ad that led a contact to write.
struct AdReferral {
  std::string SourceID, SourceType, SourceURL, Headline, Body, MediaType, MediaURL, ClickID;
};

// One incoming WhatsApp event as the event bus carries it (JSON).
struct InboundEvent {
  std::string TenantID;
  std::string IntegrationID;
  std::string InstanceID;
  std::string Provider;
  std::string Kind;
  std::string MessageID, TargetMessageID, QuotedMessageID;
  bool Forwarded = false;
  bool Gif = false;
  std::string ChatID, Phone, Name;
  bool FromMe = false;
  std::string ContentType, Content, MediaRef, Status;
  absl::Time Timestamp = absl::UnixEpoch();
  std::optional<nlohmann::json> Raw;
  std::string MediaName;
  bool SentByAPI = false;
  std::optional<AdReferral> Referral;
  std::string Reason;
};

// The event's JSON: empty texts and false left out, the time as RFC 3339.
nlohmann::json ToJson(const InboundEvent& e);
// Members matched without regard to case; unknown ones ignored.
absl::StatusOr<InboundEvent> ParseInboundEvent(std::string_view json);

}  // namespace dv::waprov
