/*
 * Speaks the WhatsApp gateway's JSON over HTTP on behalf of the Provider interface. An operation
 * turns its request into a body, through per-record field tables (Wire) or a short list of keys
 * (Chaves), and passes it to Chama, which adds the token and calls UazapiHTTP::Do, where the
 * request is sent and the HTTP status becomes an absl::Status. The raw answer is then read back by
 * the same tables (Registro), kept as a map (Mapa), taken as a list (Lista) or parsed by the
 * operation itself. The client, server address and token are set at construction and shared by the
 * calls.
 */
#include "integrations/whatsapp/gateway.h"

#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/quote.h"
#include "grpc/status_errors.h"
#include "integrations/whatsapp/json.h"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::waprov {

namespace uazapi {

using json = nlohmann::json;
using json_leitura::Membro;

// ---- records as data: one table of (key, field, opt) per record ---------------

constexpr bool kOpt = true;

// One row of a record's table. The type of the member pointer, held in the variant, decides how
// Escreve writes the field and how Le reads it. A pointer to a base's member converts to one of T,
// so a derived record can list inherited fields.
template <class T>
struct Campo {
  const char* chave;
  // A member of a new type needs an alternative here, a Vazio overload and a branch of its own in
  // Le, whose last branch takes whatever is left to be Objects.
  std::variant<std::string T::*, int64_t T::*, bool T::*, double T::*, Texts T::*, Objects T::*>
      membro;
  // When true, Escreve leaves the key out if the value is empty. Le ignores it: a missing key is
  // accepted for any field.
  bool opt = false;
};

// The rows are written and read in the order of the vector.
template <class T>
using Campos = std::vector<Campo<T>>;

template <class V>
json Valor(const V& v) {
  return json(v);
}

// What "empty" means for an optional field, one overload per member type. Zero, false and ""
// cannot be told from a field nobody set: a Delay of 0 sends no "delay" at all. A field whose zero
// matters must go without kOpt.
bool Vazio(const std::string& v) { return v.empty(); }
bool Vazio(int64_t v) { return v == 0; }
bool Vazio(bool v) { return !v; }
bool Vazio(double v) { return v == 0; }
// Covers Texts and Objects alike: a list is empty by its length, whatever its elements hold, so a
// list with one "" is still written.
template <class E>
bool Vazio(const std::vector<E>& v) {
  return v.empty();
}

// A free-form value in written order, copied member by member (text is
// checked only when the body is written, where a bad one is reported).
CorpoJson Ordenado(const json& j) {
  // The copy is rebuilt type by type because the source and the body are different JSON types. It
  // recurses into objects and arrays, so its depth is that of the value.
  switch (j.type()) {
    case json::value_t::object: {
      CorpoJson o = CorpoJson::object();
      // The source's iterator gives the order here, and nlohmann::json walks an object's keys
      // sorted: a value with "b" and then "a" is copied as "a", "b".
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = Ordenado(it.value());
      return o;
    }
    case json::value_t::array: {
      CorpoJson a = CorpoJson::array();
      for (const json& e : j) a.push_back(Ordenado(e));
      return a;
    }
    case json::value_t::string:
      return j.get<std::string>();
    case json::value_t::boolean:
      return j.get<bool>();
    case json::value_t::number_integer:
      return j.get<int64_t>();
    // Kept apart from the signed case so that a number above the int64 range, such as
    // 18446744073709551615, is not turned into a negative one.
    case json::value_t::number_unsigned:
      return j.get<uint64_t>();
    case json::value_t::number_float:
      return j.get<double>();
    // Null lands here, and so does any type with no case above, such as binary; the copy then
    // holds null.
    default:
      return nullptr;
  }
}
// The overload for text, which lets the loop in Nulavel serve Texts and Objects with the same
// call.
CorpoJson Ordenado(const std::string& s) { return s; }

// A list that is not there travels as null, never as [].
template <class E>
CorpoJson Nulavel(const std::vector<E>& v) {
  // Covers a list that was never filled and one that was emptied, which look the same here. An
  // element is not looked at: a list with one empty text gives [""].
  if (v.empty()) return nullptr;
  CorpoJson a = CorpoJson::array();
  for (const auto& e : v) a.push_back(Ordenado(e));
  return a;
}

// Adds a record's fields to an object that already exists, so a caller can put more keys in it
// afterwards. std::visit compiles the lambda once per pointer type in Campo, and the if constexpr
// inside picks the form for that type.
template <class T>
void Escreve(CorpoJson& j, const T& r, const Campos<T>& cs) {
  for (const auto& c : cs) {
    std::visit(
        [&](auto m) {
          const auto& v = r.*m;
          // This leaves the lambda and not the loop: the next row is still written.
          if (c.opt && Vazio(v)) return;
          using V = std::decay_t<decltype(v)>;
          // An optional empty list has already returned above, so Nulavel meets an empty one only
          // for a required field. With no numbers and no choices, SenderSimpleRequest writes
          // "numbers": null and no "choices" key.
          if constexpr (std::is_same_v<V, Texts> || std::is_same_v<V, Objects>) {
            j[c.chave] = Nulavel(v);
          } else {
            j[c.chave] = v;
          }
        },
        c.membro);
  }
}

// A JSON number as int64, tolerant of a value that came as a float: 3.9 gives 3 and -3.9 gives -3,
// cut towards zero. Anything that is not a number, the text "5" included, gives 0.
int64_t Inteiro(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Converting a double beyond the int64 range (about 9.22e18 either way) is undefined behaviour
    // in C++, so the limits stay just inside it. A value such as 1e300 fails the test and reads as
    // 0.
    if (d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
  }
  return 0;
}

// The tolerant reader of answers. A missing key, or in most types a value of the wrong kind,
// leaves the field as it was and reports nothing, so a caller that has to tell "absent" from
// "empty" must look at the JSON itself.
template <class T>
void Le(const json& j, T* r, const Campos<T>& cs) {
  for (const auto& c : cs) {
    const json* v = Membro(j, c.chave);
    // The key is not there: the field keeps the value it had before the call.
    if (v == nullptr) continue;
    std::visit(
        [&](auto m) {
          auto& alvo = r->*m;
          using V = std::decay_t<decltype(alvo)>;
          if constexpr (std::is_same_v<V, std::string>) {
            if (v->is_string()) alvo = v->get<std::string>();
          } else if constexpr (std::is_same_v<V, int64_t>) {
            // Unlike the other types, an integer field is overwritten even when the value is of
            // the wrong kind: "7" written as text leaves 0, not the earlier value.
            alvo = Inteiro(*v);
          } else if constexpr (std::is_same_v<V, bool>) {
            if (v->is_boolean()) alvo = v->get<bool>();
          } else if constexpr (std::is_same_v<V, double>) {
            // is_number also accepts whole numbers, so a latitude sent as 10 is read as 10.0.
            if (v->is_number()) alvo = v->get<double>();
          } else if constexpr (std::is_same_v<V, Texts>) {
            // As elsewhere in this lambda, the return ends the work on this one field and the loop
            // goes on.
            if (!v->is_array()) return;
            alvo.clear();
            // An element that is not text becomes "" and is not dropped, so positions and length
            // stay those of the answer: ["a", 1, "b"] gives "a", "", "b".
            for (const auto& e : *v) alvo.push_back(e.is_string() ? e.get<std::string>() : "");
          } else {
            if (!v->is_array()) return;
            // The elements are copied as they are, with no check that they are objects.
            // ArrayDeObjetos is the reader that does check.
            alvo.assign(v->begin(), v->end());
          }
        },
        c.membro);
  }
}

// The common head of the send records, in its field order.
template <class T>
Campos<T> ComOpcoes(std::initializer_list<Campo<T>> resto) {
  // The rows that the send records share come first and the record's own follow. T must derive
  // from SendOptions for these pointers to convert. "number" is the one row without kOpt, so it is
  // written even when empty, while the others appear when they are set.
  Campos<T> cs = {
      {"number", &SendOptions::Number},
      {"delay", &SendOptions::Delay, kOpt},
      {"readchat", &SendOptions::ReadChat, kOpt},
      {"readmessages", &SendOptions::ReadMessages, kOpt},
      {"replyid", &SendOptions::ReplyID, kOpt},
      {"mentions", &SendOptions::Mentions, kOpt},
      {"forward", &SendOptions::Forward, kOpt},
      {"viewOnce", &SendOptions::ViewOnce, kOpt},
      {"track_source", &SendOptions::TrackSource, kOpt},
      {"track_id", &SendOptions::TrackID, kOpt},
      {"async", &SendOptions::Async, kOpt},
  };
  cs.insert(cs.end(), resto);
  return cs;
}

// The same for records that derive from NewsletterRef. Both keys are optional here, so a channel
// known by its JID alone is sent without "id"; bodies built by DoCanal carry the two in any case.
template <class T>
Campos<T> ComCanal(std::initializer_list<Campo<T>> resto) {
  Campos<T> cs = {{"id", &NewsletterRef::ID, kOpt}, {"jid", &NewsletterRef::JID, kOpt}};
  cs.insert(cs.end(), resto);
  return cs;
}

// Declared without a general body on purpose of use: each record supplies its own specialisation
// through DV_TABELA, and one that has none fails at link time instead of travelling as an empty
// object.
template <class T>
const Campos<T>& Tabela();

// The table is the variadic part because the preprocessor would split a braced list at its commas.
// It is a function-local static: built once, on first use, with the language's guarantee for
// concurrent first calls, and the reference stays good until the program ends.
#define DV_TABELA(T, ...)                    \
  template <>                                \
  const Campos<T>& Tabela<T>() {             \
    static const Campos<T> cs = __VA_ARGS__; \
    return cs;                               \
  }

// In each row the key is the name in the JSON, which need not match the member:
// ReactRequest::Emoji travels as "text", PrivacySettings::LastSeen as "last" and
// PinMessageRequest::DurationDays as "duration". Renaming a member is therefore harmless, while
// changing a key changes the protocol. Parts that are records or free-form maps, such as a
// carousel's cards or the Where of a chat search, have no row and are added by the code further
// down.
DV_TABELA(ConnectRequest, {{"phone", &ConnectRequest::Phone, kOpt},
                           {"browser", &ConnectRequest::Browser, kOpt},
                           {"systemName", &ConnectRequest::SystemName, kOpt}})
DV_TABELA(Instance, {{"id", &Instance::ID, kOpt},
                     {"name", &Instance::Name, kOpt},
                     {"status", &Instance::Status, kOpt},
                     {"qrcode", &Instance::QRCode, kOpt},
                     {"paircode", &Instance::PairCode, kOpt},
                     {"profileName", &Instance::ProfileName, kOpt},
                     {"profilePicUrl", &Instance::ProfilePicURL, kOpt},
                     {"isBusiness", &Instance::IsBusiness, kOpt},
                     {"owner", &Instance::Owner, kOpt},
                     {"lastDisconnect", &Instance::LastDisconnect, kOpt},
                     {"lastDisconnectReason", &Instance::LastDisconnectReason, kOpt}})
DV_TABELA(ConnectionStatus, {{"connected", &ConnectionStatus::Connected},
                             {"loggedIn", &ConnectionStatus::LoggedIn},
                             {"jid", &ConnectionStatus::JID, kOpt}})
DV_TABELA(PrivacySettings, {{"groupadd", &PrivacySettings::GroupAdd, kOpt},
                            {"last", &PrivacySettings::LastSeen, kOpt},
                            {"status", &PrivacySettings::Status, kOpt},
                            {"profile", &PrivacySettings::Profile, kOpt},
                            {"readreceipts", &PrivacySettings::ReadReceipts, kOpt},
                            {"online", &PrivacySettings::Online, kOpt},
                            {"calladd", &PrivacySettings::CallAdd, kOpt}})
DV_TABELA(MessagesLimits, {{"can_send_new_messages", &MessagesLimits::CanSendNewMessages},
                           {"error_key", &MessagesLimits::ErrorKey, kOpt},
                           {"message", &MessagesLimits::Message, kOpt},
                           {"message_ptbr", &MessagesLimits::MessagePTBR, kOpt}})
DV_TABELA(ProxyConfig, {{"mode", &ProxyConfig::Mode},
                        {"proxy_url", &ProxyConfig::ProxyURL, kOpt},
                        {"proxy_fallback", &ProxyConfig::ProxyFallback, kOpt},
                        {"confirm_no_proxy", &ProxyConfig::ConfirmNoProxy, kOpt},
                        {"rotate_now", &ProxyConfig::RotateNow, kOpt}})
DV_TABELA(SendTextRequest,
          ComOpcoes<SendTextRequest>(
              {{"text", &SendTextRequest::Text},
               {"linkPreview", &SendTextRequest::LinkPreview, kOpt},
               {"linkPreviewTitle", &SendTextRequest::LinkPreviewTitle, kOpt},
               {"linkPreviewDescription", &SendTextRequest::LinkPreviewDescription, kOpt},
               {"linkPreviewImage", &SendTextRequest::LinkPreviewImage, kOpt},
               {"linkPreviewLarge", &SendTextRequest::LinkPreviewLarge, kOpt}}))
DV_TABELA(SendMediaRequest,
          ComOpcoes<SendMediaRequest>({{"type", &SendMediaRequest::Type},
                                       {"file", &SendMediaRequest::File},
                                       {"text", &SendMediaRequest::Text, kOpt},
                                       {"docName", &SendMediaRequest::DocName, kOpt},
                                       {"thumbnail", &SendMediaRequest::Thumbnail, kOpt},
                                       {"mimetype", &SendMediaRequest::Mimetype, kOpt}}))
DV_TABELA(SendMenuRequest,
          ComOpcoes<SendMenuRequest>({{"type", &SendMenuRequest::Type},
                                      {"text", &SendMenuRequest::Text},
                                      {"footerText", &SendMenuRequest::FooterText, kOpt},
                                      {"listButton", &SendMenuRequest::ListButton, kOpt},
                                      {"selectableCount", &SendMenuRequest::SelectableCount, kOpt},
                                      {"choices", &SendMenuRequest::Choices, kOpt},
                                      {"imageButton", &SendMenuRequest::ImageButton, kOpt}}))
DV_TABELA(SendCarouselRequest,
          ComOpcoes<SendCarouselRequest>({{"text", &SendCarouselRequest::Text}}))
DV_TABELA(CarouselCard, {{"text", &CarouselCard::Text, kOpt},
                         {"image", &CarouselCard::Image, kOpt},
                         {"video", &CarouselCard::Video, kOpt},
                         {"document", &CarouselCard::Document, kOpt},
                         {"filename", &CarouselCard::Filename, kOpt}})
DV_TABELA(CarouselButton, {{"id", &CarouselButton::ID, kOpt},
                           {"text", &CarouselButton::Text},
                           {"type", &CarouselButton::Type}})
DV_TABELA(SendContactRequest,
          ComOpcoes<SendContactRequest>({{"fullName", &SendContactRequest::FullName},
                                         {"phoneNumber", &SendContactRequest::PhoneNumber},
                                         {"organization", &SendContactRequest::Organization, kOpt},
                                         {"email", &SendContactRequest::Email, kOpt},
                                         {"url", &SendContactRequest::URL, kOpt}}))
DV_TABELA(SendLocationRequest,
          ComOpcoes<SendLocationRequest>({{"latitude", &SendLocationRequest::Latitude},
                                          {"longitude", &SendLocationRequest::Longitude},
                                          {"name", &SendLocationRequest::Name, kOpt},
                                          {"address", &SendLocationRequest::Address, kOpt}}))
DV_TABELA(SendLocationButtonRequest,
          ComOpcoes<SendLocationButtonRequest>({{"text", &SendLocationButtonRequest::Text}}))
DV_TABELA(SendPixButtonRequest,
          ComOpcoes<SendPixButtonRequest>({{"pixType", &SendPixButtonRequest::PixType},
                                           {"pixKey", &SendPixButtonRequest::PixKey},
                                           {"pixName", &SendPixButtonRequest::PixName, kOpt}}))
DV_TABELA(RequestPaymentRequest,
          ComOpcoes<RequestPaymentRequest>(
              {{"amount", &RequestPaymentRequest::Amount},
               {"title", &RequestPaymentRequest::Title, kOpt},
               {"text", &RequestPaymentRequest::Text, kOpt},
               {"footer", &RequestPaymentRequest::Footer, kOpt},
               {"itemName", &RequestPaymentRequest::ItemName, kOpt},
               {"invoiceNumber", &RequestPaymentRequest::InvoiceNumber, kOpt},
               {"pixKey", &RequestPaymentRequest::PixKey, kOpt},
               {"pixType", &RequestPaymentRequest::PixType, kOpt},
               {"pixName", &RequestPaymentRequest::PixName, kOpt},
               {"paymentLink", &RequestPaymentRequest::PaymentLink, kOpt},
               {"fileUrl", &RequestPaymentRequest::FileURL, kOpt},
               {"fileName", &RequestPaymentRequest::FileName, kOpt},
               {"boletoCode", &RequestPaymentRequest::BoletoCode, kOpt}}))
DV_TABELA(SendStoryRequest, {{"type", &SendStoryRequest::Type},
                             {"text", &SendStoryRequest::Text, kOpt},
                             {"background_color", &SendStoryRequest::BackgroundColor, kOpt},
                             {"font", &SendStoryRequest::Font, kOpt},
                             {"file", &SendStoryRequest::File, kOpt},
                             {"thumbnail", &SendStoryRequest::Thumbnail, kOpt},
                             {"mimetype", &SendStoryRequest::Mimetype, kOpt},
                             {"recipients", &SendStoryRequest::Recipients, kOpt},
                             {"max_recipients", &SendStoryRequest::MaxRecipients, kOpt}})
DV_TABELA(SendMessageResponse, {{"id", &SendMessageResponse::ID, kOpt},
                                {"messageid", &SendMessageResponse::MessageID, kOpt},
                                {"status", &SendMessageResponse::Status, kOpt}})
DV_TABELA(ChatPresenceRequest, {{"number", &ChatPresenceRequest::Number},
                                {"presence", &ChatPresenceRequest::Presence},
                                {"delay", &ChatPresenceRequest::Delay, kOpt}})
DV_TABELA(ReactRequest, {{"number", &ReactRequest::Number},
                         {"id", &ReactRequest::ID},
                         {"text", &ReactRequest::Emoji}})
DV_TABELA(PinMessageRequest, {{"id", &PinMessageRequest::ID},
                              {"pin", &PinMessageRequest::Pin},
                              {"duration", &PinMessageRequest::DurationDays, kOpt}})
DV_TABELA(DownloadMessageRequest,
          {{"id", &DownloadMessageRequest::ID},
           {"return_base64", &DownloadMessageRequest::ReturnBase64, kOpt},
           {"generate_mp3", &DownloadMessageRequest::GenerateMP3, kOpt},
           {"return_link", &DownloadMessageRequest::ReturnLink, kOpt},
           {"transcribe", &DownloadMessageRequest::Transcribe, kOpt},
           {"openai_apikey", &DownloadMessageRequest::OpenAIAPIKey, kOpt},
           {"download_quoted", &DownloadMessageRequest::DownloadQuoted, kOpt}})
DV_TABELA(DownloadMessageResponse,
          {{"fileURL", &DownloadMessageResponse::FileURL, kOpt},
           {"base64", &DownloadMessageResponse::Base64, kOpt},
           {"mimetype", &DownloadMessageResponse::Mimetype, kOpt},
           {"transcription", &DownloadMessageResponse::Transcription, kOpt}})
DV_TABELA(FindMessagesRequest, {{"id", &FindMessagesRequest::ID, kOpt},
                                {"chatid", &FindMessagesRequest::ChatID, kOpt},
                                {"track_source", &FindMessagesRequest::TrackSource, kOpt},
                                {"track_id", &FindMessagesRequest::TrackID, kOpt},
                                {"limit", &FindMessagesRequest::Limit, kOpt},
                                {"offset", &FindMessagesRequest::Offset, kOpt}})
DV_TABELA(FindMessagesResponse, {{"messages", &FindMessagesResponse::Messages}})
DV_TABELA(HistorySyncRequest, {{"number", &HistorySyncRequest::Number},
                               {"mode", &HistorySyncRequest::Mode, kOpt},
                               {"messageid", &HistorySyncRequest::MessageID, kOpt},
                               {"count", &HistorySyncRequest::Count, kOpt}})
DV_TABELA(AsyncQueueStatus, {{"status", &AsyncQueueStatus::Status, kOpt},
                             {"pending", &AsyncQueueStatus::Pending},
                             {"processingNow", &AsyncQueueStatus::ProcessingNow},
                             {"acceptingNewMessages", &AsyncQueueStatus::AcceptingNewMessages},
                             {"sessionReady", &AsyncQueueStatus::SessionReady},
                             {"resetting", &AsyncQueueStatus::Resetting}})
DV_TABELA(FindChatsRequest, {{"operator", &FindChatsRequest::Operator, kOpt},
                             {"sort", &FindChatsRequest::Sort, kOpt},
                             {"limit", &FindChatsRequest::Limit, kOpt},
                             {"offset", &FindChatsRequest::Offset, kOpt}})
DV_TABELA(FindChatsResponse, {{"chats", &FindChatsResponse::Chats}})
DV_TABELA(DeleteChatRequest, {{"number", &DeleteChatRequest::Number},
                              {"deleteChatDB", &DeleteChatRequest::DeleteChatDB, kOpt},
                              {"deleteMessagesDB", &DeleteChatRequest::DeleteMessagesDB, kOpt},
                              {"deleteChatWhatsApp", &DeleteChatRequest::DeleteChatWhatsApp, kOpt},
                              {"clearChatWhatsApp", &DeleteChatRequest::ClearChatWhatsApp, kOpt}})
DV_TABELA(ChatLabelsRequest, {{"number", &ChatLabelsRequest::Number},
                              {"labelids", &ChatLabelsRequest::LabelIDs, kOpt},
                              {"add_labelid", &ChatLabelsRequest::AddLabelID, kOpt},
                              {"remove_labelid", &ChatLabelsRequest::RemoveLabelID, kOpt}})
DV_TABELA(NumberCheck, {{"number", &NumberCheck::Number, kOpt},
                        {"query", &NumberCheck::Query, kOpt},
                        {"jid", &NumberCheck::JID, kOpt},
                        {"isInWhatsapp", &NumberCheck::IsInWhatsApp}})
DV_TABELA(ListContactsRequest, {{"limit", &ListContactsRequest::Limit, kOpt},
                                {"offset", &ListContactsRequest::Offset, kOpt},
                                {"contactScope", &ListContactsRequest::Scope, kOpt}})
DV_TABELA(ListContactsResponse, {{"contacts", &ListContactsResponse::Contacts}})
DV_TABELA(EditLabelRequest, {{"labelid", &EditLabelRequest::LabelID},
                             {"name", &EditLabelRequest::Name, kOpt},
                             {"color", &EditLabelRequest::Color, kOpt},
                             {"delete", &EditLabelRequest::Delete, kOpt}})
DV_TABELA(GroupInfoRequest,
          {{"groupjid", &GroupInfoRequest::GroupJID},
           {"getInviteLink", &GroupInfoRequest::GetInviteLink, kOpt},
           {"getRequestsParticipants", &GroupInfoRequest::GetRequestParticipants, kOpt},
           {"force", &GroupInfoRequest::Force, kOpt}})
DV_TABELA(ListGroupsRequest, {{"limit", &ListGroupsRequest::Limit, kOpt},
                              {"offset", &ListGroupsRequest::Offset, kOpt},
                              {"search", &ListGroupsRequest::Search, kOpt},
                              {"force", &ListGroupsRequest::Force, kOpt},
                              {"noParticipants", &ListGroupsRequest::NoParticipants, kOpt}})
DV_TABELA(NewsletterRef, ComCanal<NewsletterRef>({}))
DV_TABELA(CreateNewsletterRequest, {{"name", &CreateNewsletterRequest::Name},
                                    {"description", &CreateNewsletterRequest::Description, kOpt},
                                    {"picture", &CreateNewsletterRequest::Picture, kOpt}})
DV_TABELA(SearchNewslettersRequest,
          {{"searchText", &SearchNewslettersRequest::SearchText, kOpt},
           {"limit", &SearchNewslettersRequest::Limit, kOpt},
           {"view", &SearchNewslettersRequest::View, kOpt},
           {"countryCodes", &SearchNewslettersRequest::CountryCodes, kOpt},
           {"after", &SearchNewslettersRequest::After, kOpt}})
DV_TABELA(NewsletterMessagesRequest,
          ComCanal<NewsletterMessagesRequest>({{"count", &NewsletterMessagesRequest::Count, kOpt},
                                               {"beforeid", &NewsletterMessagesRequest::BeforeID,
                                                kOpt}}))
DV_TABELA(NewsletterUpdatesRequest,
          ComCanal<NewsletterUpdatesRequest>({{"count", &NewsletterUpdatesRequest::Count, kOpt},
                                              {"afterid", &NewsletterUpdatesRequest::AfterID, kOpt},
                                              {"since", &NewsletterUpdatesRequest::Since, kOpt}}))
DV_TABELA(EditNewsletterMessageRequest,
          ComCanal<EditNewsletterMessageRequest>(
              {{"messageid", &EditNewsletterMessageRequest::MessageID, kOpt},
               {"serverid", &EditNewsletterMessageRequest::ServerID, kOpt},
               {"text", &EditNewsletterMessageRequest::Text}}))
DV_TABELA(ReactNewsletterMessageRequest,
          ComCanal<ReactNewsletterMessageRequest>(
              {{"serverid", &ReactNewsletterMessageRequest::ServerID},
               {"reaction", &ReactNewsletterMessageRequest::Reaction, kOpt},
               {"reactionmessageid", &ReactNewsletterMessageRequest::ReactionMessageID, kOpt}}))
DV_TABELA(WebhookConfig, {{"id", &WebhookConfig::ID, kOpt},
                          {"enabled", &WebhookConfig::Enabled},
                          {"url", &WebhookConfig::URL},
                          {"events", &WebhookConfig::Events, kOpt},
                          {"excludeMessages", &WebhookConfig::ExcludeMessages, kOpt},
                          {"addUrlEvents", &WebhookConfig::AddURLEvents, kOpt},
                          {"addUrlTypesMessages", &WebhookConfig::AddURLTypesMessages, kOpt}})
DV_TABELA(SetWebhookRequest, {{"action", &SetWebhookRequest::Action, kOpt},
                              {"id", &WebhookConfig::ID, kOpt},
                              {"enabled", &WebhookConfig::Enabled},
                              {"url", &WebhookConfig::URL},
                              {"events", &WebhookConfig::Events, kOpt},
                              {"excludeMessages", &WebhookConfig::ExcludeMessages, kOpt},
                              {"addUrlEvents", &WebhookConfig::AddURLEvents, kOpt},
                              {"addUrlTypesMessages", &WebhookConfig::AddURLTypesMessages, kOpt}})
DV_TABELA(SenderSimpleRequest, {{"numbers", &SenderSimpleRequest::Numbers},
                                {"type", &SenderSimpleRequest::Type},
                                {"delayMin", &SenderSimpleRequest::DelayMin},
                                {"delayMax", &SenderSimpleRequest::DelayMax},
                                {"scheduled_for", &SenderSimpleRequest::ScheduledFor, kOpt},
                                {"folder", &SenderSimpleRequest::Folder, kOpt},
                                {"info", &SenderSimpleRequest::Info, kOpt},
                                {"text", &SenderSimpleRequest::Text, kOpt},
                                {"file", &SenderSimpleRequest::File, kOpt},
                                {"docName", &SenderSimpleRequest::DocName, kOpt},
                                {"footerText", &SenderSimpleRequest::FooterText, kOpt},
                                {"listButton", &SenderSimpleRequest::ListButton, kOpt},
                                {"choices", &SenderSimpleRequest::Choices, kOpt}})
DV_TABELA(SenderAdvancedRequest, {{"delayMin", &SenderAdvancedRequest::DelayMin},
                                  {"delayMax", &SenderAdvancedRequest::DelayMax},
                                  {"info", &SenderAdvancedRequest::Info, kOpt},
                                  {"scheduled_for", &SenderAdvancedRequest::ScheduledFor, kOpt},
                                  {"messages", &SenderAdvancedRequest::Messages}})
DV_TABELA(SenderFolder, {{"id", &SenderFolder::ID},
                         {"info", &SenderFolder::Info, kOpt},
                         {"status", &SenderFolder::Status, kOpt},
                         {"scheduled_for", &SenderFolder::ScheduledFor, kOpt},
                         {"delayMin", &SenderFolder::DelayMin, kOpt},
                         {"delayMax", &SenderFolder::DelayMax, kOpt},
                         {"log_total", &SenderFolder::LogTotal, kOpt},
                         {"log_sucess", &SenderFolder::LogSuccess, kOpt},
                         {"log_delivered", &SenderFolder::LogDelivered, kOpt},
                         {"log_read", &SenderFolder::LogRead, kOpt},
                         {"log_played", &SenderFolder::LogPlayed, kOpt},
                         {"log_failed", &SenderFolder::LogFailed, kOpt}})
DV_TABELA(ListSenderMessagesRequest,
          {{"folder_id", &ListSenderMessagesRequest::FolderID},
           {"messageStatus", &ListSenderMessagesRequest::MessageStatus, kOpt},
           {"limit", &ListSenderMessagesRequest::Limit, kOpt},
           {"offset", &ListSenderMessagesRequest::Offset, kOpt}})
DV_TABELA(EditQuickReplyRequest, {{"shortCut", &EditQuickReplyRequest::ShortCut},
                                  {"type", &EditQuickReplyRequest::Type},
                                  {"id", &EditQuickReplyRequest::ID, kOpt},
                                  {"delete", &EditQuickReplyRequest::Delete, kOpt},
                                  {"text", &EditQuickReplyRequest::Text, kOpt},
                                  {"file", &EditQuickReplyRequest::File, kOpt},
                                  {"docName", &EditQuickReplyRequest::DocName, kOpt},
                                  {"onWhatsApp", &EditQuickReplyRequest::OnWhatsApp, kOpt}})
DV_TABELA(UpdateBusinessProfileRequest,
          {{"description", &UpdateBusinessProfileRequest::Description, kOpt},
           {"address", &UpdateBusinessProfileRequest::Address, kOpt},
           {"email", &UpdateBusinessProfileRequest::Email, kOpt}})
#undef DV_TABELA

template <class T>
CorpoJson EscreveTudo(const T& r) {
  // Starts from an object and not from null, so a record whose fields are all optional and empty
  // is sent as {}: that is the body of a ConnectRequest with nothing filled in.
  CorpoJson j = CorpoJson::object();
  Escreve(j, r, Tabela<T>());
  return j;
}

// The counterpart of EscreveTudo. What the answer does not bring keeps the value that T's default
// construction gives it, so the result is complete even for {}.
template <class T>
T LeTudo(const json& j) {
  T r;
  Le(j, &r, Tabela<T>());
  return r;
}

// The readers of answers into records with nested parts.
template <class T>
T LeRegistro(const json& j) {
  // The general case, for a flat record. Registro reads through LeRegistro, so an answer with
  // nested parts needs just a specialisation such as the one below.
  return LeTudo<T>(j);
}
// The state comes as two sibling objects, "instance" and "status", each read by its own table.
// Either may be missing: with "instance" alone, Status keeps its defaults. Keys beside the two are
// ignored.
template <>
InstanceState LeRegistro<InstanceState>(const json& j) {
  InstanceState e;
  if (const json* i = Membro(j, "instance"); i != nullptr) e.Instance = LeTudo<Instance>(*i);
  if (const json* s = Membro(j, "status"); s != nullptr) e.Status = LeTudo<ConnectionStatus>(*s);
  return e;
}

// The label that starts this file's request errors, for example "uazapi POST /send/text". It
// carries the method and path but neither the server nor the token.
std::string Pedido(std::string_view metodo, std::string_view caminho) {
  return absl::StrCat("uazapi ", ToAbsl(metodo), " ", ToAbsl(caminho));
}

// Paths are appended with their own leading "/", so the address must not end in one: " host// "
// becomes "host". An address made of slashes or blanks becomes empty, which the constructor and Do
// treat as not configured.
std::string SemBarras(std::string_view s) {
  std::string t = str::TrimSpace(s);
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

}  // namespace uazapi

using namespace uazapi;  // NOLINT: the file's own helpers

// Defines Wire for a record whose table says everything about its body. A record with nested parts
// gets a Wire written by hand instead, as SendCarouselRequest does next.
#define DV_WA_CORPO(T) \
  CorpoJson Wire(const T& r) { return EscreveTudo(r); }
// Whatever type this list names must have its DV_TABELA above, since EscreveTudo asks for that
// table.
DV_WHATSAPP_CORPOS(DV_WA_CORPO)
#undef DV_WA_CORPO

CorpoJson Wire(const SendCarouselRequest& r) {
  // The table gives the common send options and the text. Cards and their buttons are lists of
  // records, a type that Campo has no alternative for, so they are built here from their own
  // tables.
  CorpoJson j = EscreveTudo(r);
  if (r.Carousel.empty()) {
    // No cards travel as null under a key that is still there, the rule that Nulavel applies to
    // required lists.
    j["carousel"] = nullptr;
    return j;
  }
  CorpoJson cards = CorpoJson::array();
  for (const CarouselCard& c : r.Carousel) {
    CorpoJson card = EscreveTudo(c);
    // A card without buttons has no "buttons" key, unlike the carousel itself, which is written as
    // null when empty.
    if (!c.Buttons.empty()) {
      CorpoJson botoes = CorpoJson::array();
      for (const CarouselButton& b : c.Buttons) botoes.push_back(EscreveTudo(b));
      card["buttons"] = std::move(botoes);
    }
    cards.push_back(std::move(card));
  }
  j["carousel"] = std::move(cards);
  return j;
}

// Puts the free-form keys of extra at the top level of a copy of valor. They are written last, so
// they win over a key of the same name: {"limit": 10} with an extra of {"limit": 5, "x": 1} gives
// {"limit": 5, "x": 1}.
CorpoJson FlattenMap(const CorpoJson& valor, const Object& extra) {
  // Anything but an object is replaced by an empty one, since keys cannot be set on a list or a
  // text.
  CorpoJson j = valor.is_object() ? valor : CorpoJson::object();
  // An extra that was never filled is null and not an object, and adds nothing.
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = Ordenado(it.value());
  }
  return j;
}

namespace uazapi {

// An array whose every element is an object (null: empty).
absl::StatusOr<Objects> ArrayDeObjetos(const json& j) {
  if (j.is_null()) return Objects{};
  if (!j.is_array()) return Error("o valor não é uma lista");
  Objects lista;
  for (const json& e : j) {
    // One element of another kind refuses the whole list, so a caller never receives part of it as
    // if it were complete.
    if (!e.is_object() && !e.is_null()) return Error("um elemento da lista não é um objeto");
    // A null element is kept as {} so that the count stays that of the answer: [null, {"a": 1}]
    // gives two objects.
    lista.push_back(e.is_null() ? json::object() : e);
  }
  return lista;
}

// Parses with exceptions turned off (the last argument), so bad text comes back as a discarded
// value and becomes a Status. An empty text is not JSON either: a caller that accepts an empty
// body has to test for it first.
absl::StatusOr<json> Decodifica(std::string_view bruto) {
  json j = json::parse(bruto, nullptr, false);
  if (j.is_discarded()) return Error("o corpo não é JSON válido");
  return j;
}

}  // namespace uazapi

// Takes the forms a list answer may have: a bare array, null, or an object with the array under
// chave. With chave "groups", [{"a": 1}] and {"groups": [{"a": 1}]} give the same result, and null
// gives an empty list.
absl::StatusOr<Objects> ParseListPayload(std::string_view bruto, std::string_view chave) {
  auto j = Decodifica(bruto);
  if (j.ok() && (j->is_array() || j->is_null())) {
    auto lista = ArrayDeObjetos(*j);
    // A bare array with an element that is not an object does not return here; it goes on to the
    // error below.
    if (lista.ok()) return lista;
  }
  if (!j.ok() || !j->is_object()) {
    // Text that did not parse keeps the parser step's own message; a value of an unsuitable form
    // gets the general one. Both carry the same prefix.
    return Wrap(j.ok() ? Error("a resposta não é uma lista nem um objeto") : j.status(),
                "resposta de lista inválida");
  }
  auto it = j->find(std::string(chave));
  // An object without the key means that there is nothing to list, not a failure. The key with
  // null under it ends the same way, through ArrayDeObjetos.
  if (it == j->end()) return Objects{};
  auto lista = ArrayDeObjetos(*it);
  if (!lista.ok()) {
    // The key is named here because the object itself was fine and it is the value under the key
    // that was not a list of objects.
    return Wrapf(lista.status(), "resposta de lista inválida em %s", Quote(chave));
  }
  return lista;
}

// ---- transport -----------------------------------------------------------------

UazapiHTTP::UazapiHTTP(std::shared_ptr<const requests::Client> cliente, std::string_view servidor,
                       std::string_view padrao)
    : cliente_(std::move(cliente)), servidor_(SemBarras(servidor)) {
  // The default is taken when the given address is blank after trimming. If it is blank too,
  // construction still succeeds and Do refuses each call.
  if (servidor_.empty()) servidor_ = SemBarras(padrao);
}

// Sends one request and sorts its outcome: transport failure, unsupported, success or refusal. A
// null corpo means no body, and a null resposta that the caller does not want the answer. On any
// failure *resposta is left untouched.
absl::Status UazapiHTTP::Do(const Context& ctx, std::string_view metodo, const std::string& caminho,
                            const requests::Headers& cabecalhos, const CorpoJson* corpo,
                            std::string* resposta) const {
  // Tested first, so that a missing address is reported as a configuration problem and not as a
  // failed connection to a bare path.
  if (servidor_.empty()) return grpcutil::ErrorFailedPrecondition(kSemServidorDoGateway);
  requests::ClientRequest pedido;
  pedido.method = std::string(metodo);
  pedido.url = servidor_ + caminho;
  pedido.headers.emplace_back("Accept", "application/json");
  if (corpo != nullptr) {
    try {
      // dump throws when a string is not valid UTF-8, and this is the first place where copied
      // text is checked. The catch turns it into a Status, so a bad name or message fails its own
      // call and no exception leaves the method.
      pedido.body = corpo->dump();
    } catch (const nlohmann::json::exception& e) {
      return Errorf("%s: erro ao serializar corpo: %s", Pedido(metodo, caminho), e.what());
    }
    pedido.headers.emplace_back("Content-Type", "application/json");
  } else {
    // No body, no type: the HTTP library would otherwise call a bare POST a
    // form.
    pedido.headers.emplace_back("Content-Type", "");
  }
  // Added after the fixed headers and appended to them, not replacing them: a caller that passed
  // its own Accept would send two.
  for (const auto& [nome, valor] : cabecalhos) {
    pedido.headers.emplace_back(requests::CanonicalHeaderKey(nome), valor);
  }
  if (cliente_ == nullptr) return Error("cliente HTTP do gateway de WhatsApp não configurado");
  auto r = cliente_->Do(ctx, pedido);
  // No HTTP answer came at all. The cause is kept and the request's label put before it.
  if (!r.ok()) return Wrap(r.status(), Pedido(metodo, caminho));
  // Tested ahead of the ranges below so that an operation the server does not implement comes back
  // as ErrUnsupported and can be told from a refusal.
  if (r->status == 501) return Wrap(ErrUnsupported.Err(), Pedido(metodo, caminho));
  if (r->status >= 200 && r->status <= 299) {
    // An empty body leaves *resposta alone. The operations pass a fresh empty string, so for them
    // it reads as "".
    if (resposta != nullptr && !r->body.empty()) *resposta = std::move(r->body);
    return absl::OkStatus();
  }
  std::string trecho = r->body;
  // At most kTrechoDaRecusa bytes of the server's text go into the error, with "..." to show the
  // cut; a body of exactly that size goes whole. Without the limit, a long error page would fill
  // the message and any log that prints it.
  if (trecho.size() > kTrechoDaRecusa) trecho = trecho.substr(0, kTrechoDaRecusa) + "...";
  // Any status outside 200 to 299 other than 501 ends here, so a redirect or 404 that the client
  // hands back is a failure as well.
  return Errorf("%s: status %d: %s", Pedido(metodo, caminho), r->status, trecho);
}

// ---- the provider ----------------------------------------------------------------

UazapiProvider::UazapiProvider(std::shared_ptr<const requests::Client> cliente,
                               std::string_view servidor, std::string_view padrao,
                               std::string_view token)
    : http_(std::move(cliente), servidor, padrao), token_(str::TrimSpace(token)) {}

// The step between the operations and the transport. It adds the "token" header, which is what
// tells the gateway whose account the call is for: the paths carry no instance name. An operation
// that bypassed it would go out unidentified.
absl::Status UazapiProvider::Chama(const Context& ctx, std::string_view metodo,
                                   const std::string& caminho, const CorpoJson* corpo,
                                   std::string* resposta) const {
  return http_.Do(ctx, metodo, caminho, {{"token", token_}}, corpo, resposta);
}

namespace uazapi {

// The answer of an operation decoded into its record or map; empty: zero.
absl::StatusOr<json> Objeto(std::string_view metodo, const std::string& caminho,
                            const std::string& bruto) {
  // A success without a body reads as {}, so the record made from it has its defaults and a map is
  // empty. A body that says null is another matter: it is not an object and fails below.
  if (bruto.empty()) return json::object();
  auto j = Decodifica(bruto);
  // A wrong type is put into the same StatusOr as a parse failure, so that one Wrap gives both the
  // request's label.
  if (j.ok() && !j->is_object()) j = Error("a resposta não é um objeto JSON");
  if (!j.ok())
    return Wrap(j.status(), absl::StrCat(Pedido(metodo, caminho), ": resposta inválida"));
  return j;
}

}  // namespace uazapi

// Call, decode and read into Res, for answers that are one object. Errors of Chama pass unchanged
// because Do has already put the method and path in them, and those of Objeto likewise.
template <class Res>
absl::StatusOr<Res> UazapiProvider::Registro(const Context& ctx, std::string_view metodo,
                                             const std::string& caminho,
                                             const CorpoJson* corpo) const {
  std::string bruto;
  if (auto st = Chama(ctx, metodo, caminho, corpo, &bruto); !st.ok()) return st;
  auto j = Objeto(metodo, caminho, bruto);
  if (!j.ok()) return j.status();
  return LeRegistro<Res>(*j);
}

// Like Registro but the object is returned whole, for answers whose fields are not modelled by a
// record, or where the caller wants one key out of it.
absl::StatusOr<Object> UazapiProvider::Mapa(const Context& ctx, std::string_view metodo,
                                            const std::string& caminho,
                                            const CorpoJson* corpo) const {
  std::string bruto;
  if (auto st = Chama(ctx, metodo, caminho, corpo, &bruto); !st.ok()) return st;
  return Objeto(metodo, caminho, bruto);
}

// Hands the raw text straight to ParseListPayload and not to Objeto, because a list answer need
// not be an object. An empty body is therefore an error here, while Registro and Mapa accept it.
absl::StatusOr<Objects> UazapiProvider::Lista(const Context& ctx, std::string_view metodo,
                                              const std::string& caminho, const CorpoJson* corpo,
                                              std::string_view chave) const {
  std::string bruto;
  if (auto st = Chama(ctx, metodo, caminho, corpo, &bruto); !st.ok()) return st;
  return ParseListPayload(bruto, chave);
}

// Sends a message body and reads the identifiers in the answer. Once the HTTP status says success,
// the result is a success too: an answer that is not a JSON object gives a record without ids, not
// an error that would invite the caller to send the message again.
absl::StatusOr<SendMessageResponse> UazapiProvider::Envia(const Context& ctx,
                                                          const std::string& caminho,
                                                          const CorpoJson& corpo) const {
  std::string bruto;
  if (auto st = Chama(ctx, "POST", caminho, &corpo, &bruto); !st.ok()) return st;
  const json j = json::parse(bruto, nullptr, false);
  SendMessageResponse r = j.is_object() ? LeTudo<SendMessageResponse>(j) : SendMessageResponse{};
  // The text is kept whatever it was, so the caller can still look at an answer the table could
  // not read. Moving it is fine at this point: j holds its own copies.
  r.Raw = std::move(bruto);
  return r;
}

// The answer to creating a campaign names its fields otherwise than SenderFolder's table, which
// expects "id" and "log_total", so they are picked by hand. {"folder_id": "f1", "count": 120}
// gives ID "f1" and LogTotal 120.
absl::StatusOr<SenderFolder> UazapiProvider::Campanha(const Context& ctx,
                                                      const std::string& caminho,
                                                      const CorpoJson& corpo) const {
  auto j = Mapa(ctx, "POST", caminho, &corpo);
  if (!j.ok()) return j.status();
  SenderFolder f;
  f.ID = json_leitura::Texto(*j, "folder_id");
  f.Status = json_leitura::Texto(*j, "status");
  // Without "count" the total keeps its default; with a value that is not a number, Inteiro makes
  // it 0.
  if (const json* n = Membro(*j, "count"); n != nullptr) f.LogTotal = Inteiro(*n);
  return f;
}

// ---- the operations: each its method, path, body and reader ------------------------

namespace uazapi {

// A body of keys, each always written.
CorpoJson Chaves(std::initializer_list<std::pair<const char*, CorpoJson>> membros) {
  // No optional keys here: false, 0 and "" are written as they are. That matters where the zero
  // value is the command, as in ArchiveChat with false, whose body has "archive": false. A key
  // given twice keeps the later value.
  CorpoJson j = CorpoJson::object();
  for (const auto& [k, v] : membros) j[k] = v;
  return j;
}

// A channel's two keys, always written, ahead of the others.
CorpoJson DoCanal(const NewsletterRef& c,
                  std::initializer_list<std::pair<const char*, CorpoJson>> membros) {
  // Differs from Wire of a NewsletterRef, which drops an empty id or jid: here a channel known by
  // its JID alone still sends "id": "".
  CorpoJson j = Chaves({{"id", c.ID}, {"jid", c.JID}});
  for (const auto& [k, v] : membros) j[k] = v;
  return j;
}

// The closed list of actions that NewsletterAdmin may append to its path. A new action has to be
// added here before it can be called.
bool AcaoDeAdmin(const std::string& a) {
  return a == "invite" || a == "accept" || a == "remove" || a == "revoke";
}

}  // namespace uazapi

using R = UazapiProvider;

// instance and account
absl::StatusOr<InstanceState> R::Connect(const Context& ctx, const ConnectRequest& r) {
  // The body needs a name because the call takes its address; it lives until Registro returns,
  // which is as long as Do uses it.
  const CorpoJson c = Wire(r);
  return Registro<InstanceState>(ctx, "POST", "/instance/connect", &c);
}
absl::StatusOr<InstanceState> R::Status(const Context& ctx) {
  // A null body pointer is a request without a body, which is not the same as a body holding {}.
  return Registro<InstanceState>(ctx, "GET", "/instance/status", nullptr);
}
absl::Status R::Disconnect(const Context& ctx) {
  // The first nullptr says no body and the second that the answer is dropped: success is judged by
  // the HTTP status alone. The same pair appears in the other bare commands below.
  return Chama(ctx, "POST", "/instance/disconnect", nullptr, nullptr);
}
absl::Status R::DeleteInstance(const Context& ctx) {
  // Nothing in the path says which instance goes: it is the one the provider's token belongs to.
  return Chama(ctx, "DELETE", "/instance", nullptr, nullptr);
}
absl::Status R::ResetInstance(const Context& ctx) {
  return Chama(ctx, "POST", "/instance/reset", nullptr, nullptr);
}
absl::Status R::UpdateInstanceName(const Context& ctx, const std::string& nome) {
  const CorpoJson c = Chaves({{"name", nome}});
  return Chama(ctx, "POST", "/instance/updateInstanceName", &c, nullptr);
}
absl::Status R::SetGlobalPresence(const Context& ctx, const std::string& p) {
  // Goes out under the single key "presence", with the text as given; the accepted values are for
  // the gateway to judge.
  const CorpoJson c = Chaves({{"presence", p}});
  return Chama(ctx, "POST", "/instance/presence", &c, nullptr);
}
absl::StatusOr<PrivacySettings> R::GetPrivacy(const Context& ctx) {
  return Registro<PrivacySettings>(ctx, "GET", "/instance/privacy", nullptr);
}
absl::Status R::SetPrivacy(const Context& ctx, const PrivacySettings& p) {
  // The fields of PrivacySettings are optional in its table, so only the ones filled in are sent:
  // with just GroupAdd set, the body has "groupadd" and nothing else.
  const CorpoJson c = Wire(p);
  return Chama(ctx, "POST", "/instance/privacy", &c, nullptr);
}
absl::StatusOr<MessagesLimits> R::MessageLimits(const Context& ctx) {
  return Registro<MessagesLimits>(ctx, "GET", "/instance/wa_messages_limits", nullptr);
}
absl::Status R::SetDelaySettings(const Context& ctx, int64_t minimo, int64_t maximo) {
  // The two limits go together in one body and a 0 is written too, so a call states both values
  // and cannot change one while leaving the other out.
  const CorpoJson c = Chaves({{"msg_delay_min", minimo}, {"msg_delay_max", maximo}});
  return Chama(ctx, "POST", "/instance/updateDelaySettings", &c, nullptr);
}
absl::StatusOr<ProxyConfig> R::GetProxy(const Context& ctx) {
  return Registro<ProxyConfig>(ctx, "GET", "/instance/proxy", nullptr);
}
absl::Status R::SetProxy(const Context& ctx, const ProxyConfig& p) {
  // "mode" is written in any case. The two flags, "confirm_no_proxy" and "rotate_now", appear only
  // when true, so a false one is simply not there.
  const CorpoJson c = Wire(p);
  return Chama(ctx, "POST", "/instance/proxy", &c, nullptr);
}

// sending (templates are the official account's: the base refuses them)
#define DV_WA_ENVIO(Op, Req, caminho)                                           \
  absl::StatusOr<SendMessageResponse> R::Op(const Context& ctx, const Req& r) { \
    return Envia(ctx, caminho, Wire(r));                                        \
  }
// Wire is chosen by the request's type, so SendCarousel gets the version written by hand and the
// others the one made from their tables. All of them end in Envia, with its tolerance for
// unreadable answers. SendStory posts to "/send/status", which has nothing to do with the
// instance's Status.
DV_WA_ENVIO(SendText, SendTextRequest, "/send/text")
DV_WA_ENVIO(SendMedia, SendMediaRequest, "/send/media")
DV_WA_ENVIO(SendMenu, SendMenuRequest, "/send/menu")
DV_WA_ENVIO(SendCarousel, SendCarouselRequest, "/send/carousel")
DV_WA_ENVIO(SendContact, SendContactRequest, "/send/contact")
DV_WA_ENVIO(SendLocation, SendLocationRequest, "/send/location")
DV_WA_ENVIO(SendLocationButton, SendLocationButtonRequest, "/send/location-button")
DV_WA_ENVIO(SendPixButton, SendPixButtonRequest, "/send/pix-button")
DV_WA_ENVIO(RequestPayment, RequestPaymentRequest, "/send/request-payment")
DV_WA_ENVIO(SendStory, SendStoryRequest, "/send/status")
#undef DV_WA_ENVIO
absl::StatusOr<SendMessageResponse> R::SendTemplate(const Context& ctx,
                                                    const SendTemplateRequest& r) {
  // The call is qualified with the base's name. Unqualified, it would be this same override again
  // and recurse without end.
  return Unimplemented::SendTemplate(ctx, r);
}
absl::StatusOr<std::vector<Template>> R::ListTemplates(const Context& ctx) {
  return Unimplemented::ListTemplates(ctx);
}

// The operations that send one record whole and read nothing back.
#define DV_WA_REGISTRO(Op, Req, caminho)                 \
  absl::Status R::Op(const Context& ctx, const Req& r) { \
    const CorpoJson c = Wire(r);                         \
    return Chama(ctx, "POST", caminho, &c, nullptr);     \
  }
// The answer's body is dropped, so an error that the gateway reported inside a 2xx answer would
// not be seen here. Which keys go out depends on the record's table: DeleteChat with no flag set
// sends just "number".
DV_WA_REGISTRO(ChatPresence, ChatPresenceRequest, "/message/presence")
DV_WA_REGISTRO(ReactMessage, ReactRequest, "/message/react")
DV_WA_REGISTRO(PinMessage, PinMessageRequest, "/message/pin")
DV_WA_REGISTRO(HistorySync, HistorySyncRequest, "/message/history-sync")
DV_WA_REGISTRO(DeleteChat, DeleteChatRequest, "/chat/delete")
DV_WA_REGISTRO(SetChatLabels, ChatLabelsRequest, "/chat/labels")
DV_WA_REGISTRO(EditLabel, EditLabelRequest, "/label/edit")
DV_WA_REGISTRO(DeleteNewsletter, NewsletterRef, "/newsletter/delete")
DV_WA_REGISTRO(SubscribeNewsletterUpdates, NewsletterRef, "/newsletter/subscribe")
DV_WA_REGISTRO(EditNewsletterMessage, EditNewsletterMessageRequest, "/newsletter/messages/edit")
DV_WA_REGISTRO(ReactNewsletterMessage, ReactNewsletterMessageRequest, "/newsletter/reaction")
DV_WA_REGISTRO(SetWebhook, SetWebhookRequest, "/webhook")
DV_WA_REGISTRO(EditQuickReply, EditQuickReplyRequest, "/quickreply/edit")
DV_WA_REGISTRO(UpdateBusinessProfile, UpdateBusinessProfileRequest, "/business/update/profile")
#undef DV_WA_REGISTRO

// The operations that send a body of keys and read nothing back.
#define DV_WA_CHAVES(Op, caminho, params, ...)                       \
  absl::Status R::Op(const Context& ctx, DV_WA_DESEMBRULHA params) { \
    const CorpoJson corpo = Chaves(__VA_ARGS__);                     \
    return Chama(ctx, "POST", caminho, &corpo, nullptr);             \
  }
#define DV_WA_DESEMBRULHA(...) __VA_ARGS__
DV_WA_CHAVES(ArchiveChat, "/chat/archive", (const std::string& n, bool v),
             {{"number", n}, {"archive", v}})
DV_WA_CHAVES(PinChat, "/chat/pin", (const std::string& n, bool v), {{"number", n}, {"pin", v}})
DV_WA_CHAVES(MuteChat, "/chat/mute", (const std::string& n, int64_t v),
             {{"number", n}, {"muteEndTime", v}})
DV_WA_CHAVES(ReadChat, "/chat/read", (const std::string& n, bool v), {{"number", n}, {"read", v}})
DV_WA_CHAVES(SetChatEphemeral, "/chat/ephemeral", (const std::string& n, int64_t v),
             {{"number", n}, {"duration", v}})
DV_WA_CHAVES(EditChatNotes, "/chat/notes/edit", (const std::string& n, const std::string& v),
             {{"number", n}, {"notes", v}})
DV_WA_CHAVES(BlockContact, "/chat/block", (const std::string& n, bool v),
             {{"number", n}, {"block", v}})
DV_WA_CHAVES(AddContact, "/contact/add", (const std::string& n, const std::string& v),
             {{"number", n}, {"name", v}})
DV_WA_CHAVES(RemoveContact, "/contact/remove", (const std::string& n), {{"number", n}})
DV_WA_CHAVES(UpdateGroupParticipants, "/group/updateParticipants",
             (const std::string& g, const std::string& a, const Texts& p),
             {{"groupjid", g}, {"action", a}, {"participants", Nulavel(p)}})
DV_WA_CHAVES(UpdateGroupName, "/group/updateName", (const std::string& g, const std::string& v),
             {{"groupjid", g}, {"name", v}})
DV_WA_CHAVES(UpdateGroupDescription, "/group/updateDescription",
             (const std::string& g, const std::string& v), {{"groupjid", g}, {"description", v}})
DV_WA_CHAVES(UpdateGroupImage, "/group/updateImage", (const std::string& g, const std::string& v),
             {{"groupjid", g}, {"image", v}})
DV_WA_CHAVES(SetGroupAnnounce, "/group/updateAnnounce", (const std::string& g, bool v),
             {{"groupjid", g}, {"announce", v}})
DV_WA_CHAVES(SetGroupLocked, "/group/updateLocked", (const std::string& g, bool v),
             {{"groupjid", g}, {"locked", v}})
DV_WA_CHAVES(SetGroupJoinApproval, "/group/updateJoinApproval", (const std::string& g, bool v),
             {{"groupjid", g}, {"IsJoinApprovalRequired", v}})
DV_WA_CHAVES(SetGroupMemberAddMode, "/group/updateMemberAddMode",
             (const std::string& g, const std::string& v), {{"groupjid", g}, {"MemberAddMode", v}})
DV_WA_CHAVES(SetGroupEphemeral, "/group/ephemeral", (const std::string& g, int64_t v),
             {{"groupjid", g}, {"duration", v}})
DV_WA_CHAVES(LeaveGroup, "/group/leave", (const std::string& g), {{"groupjid", g}})
DV_WA_CHAVES(ResetGroupInviteCode, "/group/resetInviteCode", (const std::string& g),
             {{"groupjid", g}})
DV_WA_CHAVES(EditCommunityGroups, "/community/editgroups",
             (const std::string& c, const std::string& a, const Texts& g),
             {{"community", c}, {"action", a}, {"groupjids", Nulavel(g)}})
DV_WA_CHAVES(RefreshLabels, "/labels/refresh", (bool f), {{"force", f}})
DV_WA_CHAVES(DeleteNewsletterMessage, "/newsletter/messages/delete",
             (const NewsletterRef& r, const std::string& s),
             {{"id", r.ID}, {"jid", r.JID}, {"serverid", s}})
DV_WA_CHAVES(MarkNewsletterViewed, "/newsletter/viewed", (const NewsletterRef& r, const Texts& s),
             {{"id", r.ID}, {"jid", r.JID}, {"serverids", Nulavel(s)}})
DV_WA_CHAVES(TransferNewsletterOwner, "/newsletter/owner/transfer",
             (const NewsletterRef& r, const std::string& f, bool sai),
             {{"id", r.ID}, {"jid", r.JID}, {"phone", f}, {"quitAdmin", sai}})
DV_WA_CHAVES(SenderEdit, "/sender/edit", (const std::string& f, const std::string& a),
             {{"folder_id", f}, {"action", a}})
DV_WA_CHAVES(SenderClearDone, "/sender/cleardone", (int64_t h), {{"hours", h}})
DV_WA_CHAVES(SetProfileName, "/profile/name", (const std::string& v), {{"name", v}})
DV_WA_CHAVES(SetProfileImage, "/profile/image", (const std::string& v), {{"image", v}})
DV_WA_CHAVES(MakeCall, "/call/make", (const std::string& n, int64_t d),
             {{"number", n}, {"call_duration", d}})
DV_WA_CHAVES(RejectCall, "/call/reject", (const std::string& n, const std::string& id),
             {{"number", n}, {"id", id}})
DV_WA_CHAVES(DeleteCatalogItem, "/business/catalog/delete", (const std::string& id), {{"id", id}})
DV_WA_CHAVES(EditMessage, "/message/edit", (const EditMessageRequest& r),
             {{"id", r.ID}, {"text", r.Text}})
DV_WA_CHAVES(DeleteMessage, "/message/delete", (const DeleteMessageRequest& r), {{"id", r.ID}})
DV_WA_CHAVES(MarkRead, "/message/markread", (const MarkReadRequest& r), {{"id", Nulavel(r.IDs)}})
#undef DV_WA_CHAVES

// The operations whose answer is one object kept as a map.
#define DV_WA_MAPA(Op, caminho, params, ...)                                   \
  absl::StatusOr<Object> R::Op(const Context& ctx, DV_WA_DESEMBRULHA params) { \
    const CorpoJson corpo = __VA_ARGS__;                                       \
    return Mapa(ctx, "POST", caminho, &corpo);                                 \
  }
DV_WA_MAPA(ContactDetails, "/chat/details", (const std::string& n, bool p),
           Chaves({{"number", n}, {"preview", p}}))
DV_WA_MAPA(CreateGroup, "/group/create", (const std::string& n, const Texts& p),
           Chaves({{"name", n}, {"participants", Nulavel(p)}}))
DV_WA_MAPA(GroupInfo, "/group/info", (const GroupInfoRequest& r), Wire(r))
DV_WA_MAPA(JoinGroup, "/group/join", (const std::string& c), Chaves({{"invitecode", c}}))
DV_WA_MAPA(GroupInviteInfo, "/group/inviteInfo", (const std::string& c),
           Chaves({{"invitecode", c}}))
DV_WA_MAPA(CreateCommunity, "/community/create", (const std::string& n), Chaves({{"name", n}}))
DV_WA_MAPA(CreateNewsletter, "/newsletter/create", (const CreateNewsletterRequest& r), Wire(r))
DV_WA_MAPA(NewsletterInfo, "/newsletter/info", (const NewsletterRef& r), Wire(r))
DV_WA_MAPA(NewsletterByInvite, "/newsletter/link", (const std::string& k), Chaves({{"key", k}}))
DV_WA_MAPA(GetBusinessProfile, "/business/get/profile", (const std::string& j),
           Chaves({{"jid", j}}))
DV_WA_MAPA(CatalogItem, "/business/catalog/info", (const std::string& j, const std::string& id),
           Chaves({{"jid", j}, {"id", id}}))
#undef DV_WA_MAPA

// The operations whose answer is a list of objects under a key.
#define DV_WA_LISTA(Op, metodo, caminho, chave, params, ...)                   \
  absl::StatusOr<Objects> R::Op(const Context& ctx DV_WA_DESEMBRULHA params) { \
    const CorpoJson c = __VA_ARGS__;                                           \
    return Lista(ctx, metodo, caminho, c.is_null() ? nullptr : &c, chave);     \
  }
DV_WA_LISTA(ListGroups, "POST", "/group/list", "groups", (, const ListGroupsRequest& r), Wire(r))
DV_WA_LISTA(ListLabels, "GET", "/labels", "labels", (), nullptr)
DV_WA_LISTA(ListNewsletters, "GET", "/newsletter/list", "newsletters", (), nullptr)
DV_WA_LISTA(SearchNewsletters, "POST", "/newsletter/search", "newsletters",
            (, const SearchNewslettersRequest& r), Wire(r))
DV_WA_LISTA(NewsletterMessages, "POST", "/newsletter/messages", "messages",
            (, const NewsletterMessagesRequest& r), Wire(r))
DV_WA_LISTA(NewsletterUpdates, "POST", "/newsletter/updates", "messages",
            (, const NewsletterUpdatesRequest& r), Wire(r))
DV_WA_LISTA(WebhookErrors, "GET", "/webhook/errors", "errors", (), nullptr)
DV_WA_LISTA(ListSenderMessages, "POST", "/sender/listmessages", "messages",
            (, const ListSenderMessagesRequest& r), Wire(r))
DV_WA_LISTA(ListQuickReplies, "GET", "/quickreply/showall", "quickreplies", (), nullptr)
DV_WA_LISTA(BusinessCategories, "GET", "/business/get/categories", "categories", (), nullptr)
DV_WA_LISTA(CatalogList, "POST", "/business/catalog/list", "products",
            (, const std::string& j, const std::string& depois),
            Chaves({{"jid", j}, {"after", depois}}))
#undef DV_WA_LISTA
#undef DV_WA_DESEMBRULHA

// The operations with a rule of their own.
absl::StatusOr<DownloadMessageResponse> R::DownloadMessage(const Context& ctx,
                                                           const DownloadMessageRequest& r) {
  // The options of the request choose the form of the result, as a link, base64 or a
  // transcription, and flags that are false are not sent.
  const CorpoJson c = Wire(r);
  std::string bruto;
  if (auto st = Chama(ctx, "POST", "/message/download", &c, &bruto); !st.ok()) return st;
  // As in Envia, an answer that is not a JSON object is no error: the fields stay at their
  // defaults and Raw has the text.
  const json j = json::parse(bruto, nullptr, false);
  DownloadMessageResponse d =
      j.is_object() ? LeTudo<DownloadMessageResponse>(j) : DownloadMessageResponse{};
  d.Raw = std::move(bruto);
  return d;
}
absl::StatusOr<FindMessagesResponse> R::FindMessages(const Context& ctx,
                                                     const FindMessagesRequest& r) {
  // Goes through Registro, so an object without "messages" gives an empty list, while a body that
  // is a bare array is an error.
  const CorpoJson c = Wire(r);
  return Registro<FindMessagesResponse>(ctx, "POST", "/message/find", &c);
}
absl::StatusOr<AsyncQueueStatus> R::AsyncQueueStatus(const Context& ctx) {
  // The figures sit one level down, under "queue", so the object is fetched as a map first and the
  // inner part is then read by its table.
  auto j = Mapa(ctx, "GET", "/message/async", nullptr);
  if (!j.ok()) return j.status();
  const json* fila = Membro(*j, "queue");
  // An answer without "queue" counts as an idle queue with default figures. The type needs its
  // waprov:: here: inside the class, the plain name means this method.
  return fila == nullptr ? waprov::AsyncQueueStatus{} : LeTudo<waprov::AsyncQueueStatus>(*fila);
}
// Returns how many messages were pending just before the deletion, because the DELETE's own answer
// is not read. The status must therefore be asked first; asked afterwards, it would describe the
// emptied queue. The two are separate requests, so messages that enter or leave the queue in
// between are not counted.
absl::StatusOr<int64_t> R::ClearAsyncQueue(const Context& ctx) {
  auto antes = AsyncQueueStatus(ctx);
  // If the count cannot be read nothing is deleted, and the queue is as it was.
  if (!antes.ok()) return antes.status();
  if (auto st = Chama(ctx, "DELETE", "/message/async", nullptr, nullptr); !st.ok()) return st;
  return antes->Pending;
}
absl::StatusOr<FindChatsResponse> R::FindChats(const Context& ctx, const FindChatsRequest& r) {
  // The search conditions in Where are not nested: they go beside "limit", "sort" and the others,
  // and replace one of these if they use its name.
  const CorpoJson c = FlattenMap(Wire(r), r.Where);
  return Registro<FindChatsResponse>(ctx, "POST", "/chat/find", &c);
}
absl::StatusOr<std::string> R::ChatNotes(const Context& ctx, const std::string& n) {
  // The notes are one text under "notes" in the answer, so the object is read as a map and that
  // key taken from it.
  const CorpoJson c = Chaves({{"number", n}});
  auto j = Mapa(ctx, "POST", "/chat/notes", &c);
  if (!j.ok()) return j.status();
  return json_leitura::Texto(*j, "notes");
}
// Accepts null, a bare list of texts, or an object with the list under "blocklist".
// ParseListPayload cannot serve here, since it expects the elements to be objects.
absl::StatusOr<Texts> R::Blocklist(const Context& ctx) {
  std::string bruto;
  if (auto st = Chama(ctx, "GET", "/chat/blocklist", nullptr, &bruto); !st.ok()) return st;
  // Tells two outcomes apart: an empty list is a valid answer with nobody blocked, nullopt means
  // that the value has the wrong form and another one should be tried.
  auto textos = [](const json& a) -> std::optional<Texts> {
    if (a.is_null()) return Texts{};
    if (!a.is_array()) return std::nullopt;
    Texts t;
    for (const json& e : a) {
      // A single element that is not text refuses the list. Le would put "" in its place, and here
      // that would be a blocked contact without a number.
      if (!e.is_string()) return std::nullopt;
      t.push_back(e.get<std::string>());
    }
    return t;
  };
  const json j = json::parse(bruto, nullptr, false);
  if (!j.is_discarded()) {
    if (auto t = textos(j)) return *t;
    if (j.is_object()) {
      auto it = j.find("blocklist");
      // An object without the key has nobody blocked, just as in ParseListPayload.
      if (it == j.end()) return Texts{};
      if (auto t = textos(*it)) return *t;
    }
  }
  // Reached by text that does not parse, by a number or text at the top level, and by a list, bare
  // or under the key, with an element that is not text.
  return Error("uazapi /chat/blocklist: resposta inválida: a resposta não é uma lista de textos");
}
absl::Status R::EditLead(const Context& ctx, const EditLeadRequest& r) {
  // The lead's fields are free-form and stand beside "id" at the top level, not under a key of
  // their own: an id with {"name": "x"} gives a body of two keys.
  const CorpoJson c = FlattenMap(Chaves({{"id", r.ID}}), r.Fields);
  return Chama(ctx, "POST", "/chat/editLead", &c, nullptr);
}
absl::Status R::SetLeadFieldsMap(const Context& ctx, const std::map<std::string, std::string>& m) {
  // An empty map is sent as a body holding null and not as {}. The pointer is not null, so Do
  // still writes a body and gives it the JSON content type.
  const CorpoJson c = m.empty() ? CorpoJson(nullptr) : CorpoJson(m);
  return Chama(ctx, "POST", "/instance/updateFieldsMap", &c, nullptr);
}
absl::StatusOr<std::vector<NumberCheck>> R::CheckNumbers(const Context& ctx, const Texts& ns) {
  // With no numbers the body is {"numbers": null}; the call is still made and the gateway decides.
  const CorpoJson c = Chaves({{"numbers", Nulavel(ns)}});
  std::string bruto;
  if (auto st = Chama(ctx, "POST", "/chat/check", &c, &bruto); !st.ok()) return st;
  const json j = json::parse(bruto, nullptr, false);
  // The first arm names the StatusOr type because both arms of the conditional must have the same
  // one. Both failures then meet in the single Wrap below.
  auto lista = j.is_discarded() ? absl::StatusOr<Objects>(Error("o corpo não é JSON válido"))
                                : ArrayDeObjetos(j);
  if (!lista.ok()) return Wrap(lista.status(), "uazapi /chat/check: resposta inválida");
  std::vector<NumberCheck> out;
  for (const json& e : *lista) {
    // A null element has become {} in ArrayDeObjetos and gives a check with default fields, so the
    // result has as many entries as the answer. They come in the answer's order, which need not be
    // that of the numbers asked: match them by Query or Number.
    NumberCheck n = LeTudo<NumberCheck>(e);
    // Copied and not moved: every entry carries the text of the whole answer, so a move would
    // leave the second one without it.
    n.Raw = bruto;
    out.push_back(std::move(n));
  }
  return out;
}
absl::StatusOr<ListContactsResponse> R::ListContacts(const Context& ctx,
                                                     const ListContactsRequest& r) {
  // The limit and offset are left out when 0, which leaves the page size to the gateway.
  const CorpoJson c = Wire(r);
  return Registro<ListContactsResponse>(ctx, "POST", "/contacts/list", &c);
}
absl::Status R::FollowNewsletter(const Context& ctx, const NewsletterRef& r, bool segue) {
  // The wish is in the path and not in the body, which names the channel and is the same for
  // following and unfollowing.
  const CorpoJson c = Wire(r);
  return Chama(ctx, "POST", segue ? "/newsletter/follow" : "/newsletter/unfollow", &c, nullptr);
}
absl::Status R::MuteNewsletter(const Context& ctx, const NewsletterRef& r, bool silencia) {
  const CorpoJson c = Wire(r);
  return Chama(ctx, "POST", silencia ? "/newsletter/mute" : "/newsletter/unmute", &c, nullptr);
}
// The gateway takes each property of a channel at its own path, so one update may be up to four
// requests. An empty field means "leave as it is", and so this method cannot blank a name or
// description.
absl::Status R::UpdateNewsletter(const Context& ctx, const UpdateNewsletterRequest& r) {
  struct Passo {
    bool vai;
    const char* caminho;
    const char* chave;
    CorpoJson valor;
  };
  // The steps run in this order. With Name and Picture filled in there are two posts,
  // "/newsletter/name" and "/newsletter/picture"; the other two rows are skipped.
  const Passo passos[] = {
      {!r.Name.empty(), "/newsletter/name", "name", r.Name},
      {!r.Description.empty(), "/newsletter/description", "description", r.Description},
      {!r.Picture.empty(), "/newsletter/picture", "picture", r.Picture},
      {!r.ReactionCodes.empty(), "/newsletter/settings", "reactionCodes", Nulavel(r.ReactionCodes)},
  };
  for (const Passo& p : passos) {
    if (!p.vai) continue;
    const CorpoJson c = DoCanal(r, {{p.chave, p.valor}});
    // The first failure ends the update and the steps already done stay done: if the picture is
    // refused, the new name is in place. Calling again repeats the steps from the start.
    if (auto st = Chama(ctx, "POST", p.caminho, &c, nullptr); !st.ok()) return st;
  }
  // Also the result when no field was filled in, and then no request has been made.
  return absl::OkStatus();
}
absl::Status R::NewsletterAdmin(const Context& ctx, const NewsletterRef& r, const std::string& acao,
                                const std::string& fone) {
  // The action becomes the last part of the path, so it is checked before anything is sent:
  // "invite" posts to "/newsletter/admin/invite", and any text outside the list is refused here
  // with its value quoted.
  if (!AcaoDeAdmin(acao)) return Errorf("ação de admin de canal inválida: %s", Quote(acao));
  const CorpoJson c = DoCanal(r, {{"phone", fone}});
  return Chama(ctx, "POST", "/newsletter/admin/" + acao, &c, nullptr);
}
// Takes a list, null or a single object. A list is returned as it came, while a single object
// counts only if it has a URL.
absl::StatusOr<std::vector<WebhookConfig>> R::GetWebhooks(const Context& ctx) {
  std::string bruto;
  if (auto st = Chama(ctx, "GET", "/webhook", nullptr, &bruto); !st.ok()) return st;
  const json j = json::parse(bruto, nullptr, false);
  std::vector<WebhookConfig> out;
  if (!j.is_discarded() && (j.is_null() || j.is_array())) {
    bool todos = true;
    for (const json& e : j) todos = todos && e.is_object();
    if (todos) {
      for (const json& e : j) out.push_back(LeTudo<WebhookConfig>(e));
      return out;
    }
  }
  // A list with an element that is not an object also ends here, since it did not return above and
  // is not an object itself.
  if (j.is_discarded() || !j.is_object()) {
    return Error("uazapi /webhook: resposta inválida: a resposta não é um webhook");
  }
  WebhookConfig w = LeTudo<WebhookConfig>(j);
  // A lone object without "url" means that no webhook is set: {} gives an empty result and not one
  // blank entry.
  if (!w.URL.empty()) out.push_back(std::move(w));
  return out;
}
absl::StatusOr<SenderFolder> R::SenderSimple(const Context& ctx, const SenderSimpleRequest& r) {
  // Extra carries keys that the record does not model, placed at the top level and after the
  // record's own, so a key in both takes the value from Extra.
  return Campanha(ctx, "/sender/simple", FlattenMap(Wire(r), r.Extra));
}
absl::StatusOr<SenderFolder> R::SenderAdvanced(const Context& ctx, const SenderAdvancedRequest& r) {
  // There is no Extra here; the messages are free-form objects already. Their row is not optional,
  // so an empty list goes out as "messages": null.
  return Campanha(ctx, "/sender/advanced", Wire(r));
}
absl::StatusOr<std::vector<SenderFolder>> R::ListSenderFolders(const Context& ctx,
                                                               const std::string& status) {
  std::string caminho = "/sender/listfolders";
  // The filter goes in the query because a GET here has no body. It is escaped so that a "&" or a
  // space in it stays part of the value and does not start another parameter.
  if (!status.empty()) caminho += "?status=" + requests::QueryEscape(status);
  std::string bruto;
  if (auto st = Chama(ctx, "GET", caminho, nullptr, &bruto); !st.ok()) return st;
  std::vector<SenderFolder> out;
  // An empty body means no folders. The test has to come before the parse, which would refuse an
  // empty text.
  if (bruto.empty()) return out;
  const json j = json::parse(bruto, nullptr, false);
  // null is accepted beside the list, and the loop below then adds nothing. The error's label is
  // built from caminho, so it shows the filter that was used.
  if (j.is_discarded() || !(j.is_array() || j.is_null())) {
    return Errorf("%s: resposta inválida: a resposta não é uma lista", Pedido("GET", caminho));
  }
  for (const json& e : j) out.push_back(LeTudo<SenderFolder>(e));
  return out;
}
absl::Status R::SenderClearAll(const Context& ctx) {
  return Chama(ctx, "DELETE", "/sender/clearall", nullptr, nullptr);
}
absl::Status R::SetCatalogItemVisibility(const Context& ctx, const std::string& id, bool mostra) {
  // The item is the whole body; showing and hiding differ by path, as with following a channel.
  const CorpoJson c = Chaves({{"id", id}});
  return Chama(ctx, "POST", mostra ? "/business/catalog/show" : "/business/catalog/hide", &c,
               nullptr);
}

// Makes the function that builds a provider for a given server and token. Building sends nothing
// and does not check the address, so the result is OK even for a blank server without a default;
// the first operation then reports it.
std::function<absl::StatusOr<std::shared_ptr<Provider>>(const std::string&, const std::string&)>
FabricaDoGateway(std::shared_ptr<const requests::Client> cliente, std::string padrao) {
  // The function owns the default address and a share of the client, so it may outlive the scope
  // that made it.
  return [cliente = std::move(cliente), padrao = std::move(padrao)](
             const std::string& servidor,
             const std::string& token) -> absl::StatusOr<std::shared_ptr<Provider>> {
    // The client is copied, not moved, because the function can be called many times: the
    // providers share one client and differ by server and token. A blank servidor falls back to
    // padrao in UazapiHTTP's constructor.
    return std::make_shared<UazapiProvider>(cliente, servidor, padrao, token);
  };
}

}  // namespace dv::waprov
