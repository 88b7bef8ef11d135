// The gateway provider (numbers connected by QR code) against its stand-in
// on loopback: every operation's method, path and exact body, the answer
// readers, the transport's errors and the registry's kind-86 slot.
#include "integrations/whatsapp/gateway.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "requests/client.h"
#include "tests/support/gateway_whatsapp.h"
#include "validation/checks.h"

namespace dv::waprov::gateway_teste {
namespace {

using json = nlohmann::json;
using testing::GatewayDoWhatsApp;
using testing::PedidoAoVendedor;

bool Loopback(std::string_view ip) {
  return (ip.size() == 4 && static_cast<unsigned char>(ip[0]) == 127) ||
         (ip.size() == 16 && ip.substr(0, 15) == std::string(15, '\0') && ip[15] == 1);
}

// Guarded as the host makes it, with loopback let through for the stand-in.
std::shared_ptr<requests::Client> Cliente(size_t maximo = kRespostaMaximaDoGateway) {
  requests::ClientOptions o =
      requests::NewExternalClient(
          absl::Seconds(10), requests::SystemResolve,
          [](std::string_view ip) { return !Loopback(ip) && validation::IsInternalIP(ip); })
          ->options();
  o.max_body = maximo;
  return std::make_shared<requests::Client>(o);
}

class Gateway : public ::testing::Test {
 protected:
  UazapiProvider Provider(const std::string& servidor = "") {
    return UazapiProvider(Cliente(), servidor.empty() ? gw_.Base() : servidor, "", " tok-1 \n");
  }
  PedidoAoVendedor Ultimo() {
    auto p = gw_.pedidos();
    EXPECT_FALSE(p.empty());
    return p.empty() ? PedidoAoVendedor{} : p.back();
  }
  Context ctx_ = Background();
  GatewayDoWhatsApp gw_;
};

NewsletterRef Canal() { return {"c-1", "123@newsletter"}; }

// ---- every operation: method, target and the exact body -------------------------

TEST_F(Gateway, UazapiOperacoes) {
  using Chamada = std::function<absl::Status(UazapiProvider&, const Context&)>;
  struct Caso {
    const char* nome;
    Chamada chama;
    const char* metodo;
    const char* alvo;
    const char* corpo;  // nullptr: no body
  };
  SendTextRequest texto;
  texto.Number = "5511999990000";
  texto.Text = "Olá";
  texto.ReplyID = "m-9";
  texto.ReplyFromMe = true;
  texto.ReplyText = "antes";
  texto.Queue = SendQueue{15, 45};
  texto.LinkPreview = true;
  SendMediaRequest midia;
  midia.Type = "image";
  midia.File = "https://x/y.png";
  SendCarouselRequest carrossel;
  carrossel.Number = "1";
  carrossel.Text = "t";
  carrossel.Carousel = {{"c", "i", "", "", "", {{"", "b", "REPLY"}}}};
  SendStoryRequest story;
  story.Type = "text";
  story.Text = "oi";
  story.BackgroundColor = 3;
  RequestPaymentRequest pagamento;
  pagamento.Number = "1";
  pagamento.Amount = 12.5;
  pagamento.PixKey = "chave";
  FindChatsRequest chats;
  chats.Limit = 10;
  chats.Sort = "name";
  chats.Where = {{"limit", 3}, {"wa_isGroup", true}};
  EditLeadRequest lead;
  lead.ID = "l-1";
  lead.Fields = {{"lead_name", "Ana"}};
  SenderSimpleRequest simples;
  simples.Numbers = {"1"};
  simples.Type = "text";
  simples.DelayMin = 1;
  simples.DelayMax = 2;
  simples.Text = "x";
  simples.Extra = {{"type", "image"}, {"file", "f"}};
  SetWebhookRequest webhook;
  webhook.Action = "add";
  webhook.URL = "https://h/w";
  webhook.Events = {"messages"};
  ChatPresenceRequest presenca{"1", "composing", 0, "m-1"};
  EditMessageRequest edita{"1", "m-1", "novo", "image"};
  PinMessageRequest fixa{"m-1", false, 0};
  GroupInfoRequest grupo;
  grupo.GroupJID = "g@g.us";
  NewsletterRef so_jid{"", "123@newsletter"};
  EditNewsletterMessageRequest edita_canal;
  static_cast<NewsletterRef&>(edita_canal) = Canal();
  edita_canal.ServerID = "7";
  edita_canal.Text = "t";

  const Caso casos[] = {
      {"Connect",
       [](auto& p, auto& c) {
         return p.Connect(c, {"5511", "", ""}).status();
       },
       "POST", "/instance/connect", R"({"phone":"5511"})"},
      {"Status", [](auto& p, auto& c) { return p.Status(c).status(); }, "GET", "/instance/status",
       nullptr},
      {"Disconnect", [](auto& p, auto& c) { return p.Disconnect(c); }, "POST",
       "/instance/disconnect", nullptr},
      {"DeleteInstance", [](auto& p, auto& c) { return p.DeleteInstance(c); }, "DELETE",
       "/instance", nullptr},
      {"ResetInstance", [](auto& p, auto& c) { return p.ResetInstance(c); }, "POST",
       "/instance/reset", nullptr},
      {"UpdateInstanceName", [](auto& p, auto& c) { return p.UpdateInstanceName(c, "Loja"); },
       "POST", "/instance/updateInstanceName", R"({"name":"Loja"})"},
      {"SetGlobalPresence", [](auto& p, auto& c) { return p.SetGlobalPresence(c, "available"); },
       "POST", "/instance/presence", R"({"presence":"available"})"},
      {"GetPrivacy", [](auto& p, auto& c) { return p.GetPrivacy(c).status(); }, "GET",
       "/instance/privacy", nullptr},
      {"SetPrivacy",
       [](auto& p, auto& c) {
         PrivacySettings s;
         s.LastSeen = "none";
         s.CallAdd = "all";
         return p.SetPrivacy(c, s);
       },
       "POST", "/instance/privacy", R"({"last":"none","calladd":"all"})"},
      {"MessageLimits", [](auto& p, auto& c) { return p.MessageLimits(c).status(); }, "GET",
       "/instance/wa_messages_limits", nullptr},
      {"SetDelaySettings (zeros still written)",
       [](auto& p, auto& c) { return p.SetDelaySettings(c, 0, 0); }, "POST",
       "/instance/updateDelaySettings", R"({"msg_delay_min":0,"msg_delay_max":0})"},
      {"GetProxy", [](auto& p, auto& c) { return p.GetProxy(c).status(); }, "GET",
       "/instance/proxy", nullptr},
      {"SetProxy",
       [](auto& p, auto& c) {
         return p.SetProxy(c, {"", "", "", false, true});
       },
       "POST", "/instance/proxy", R"({"mode":"","rotate_now":true})"},
      {"SendText (reply by id only, no pacing)",
       [&](auto& p, auto& c) { return p.SendText(c, texto).status(); }, "POST", "/send/text",
       R"({"number":"5511999990000","replyid":"m-9","text":"Olá","linkPreview":true})"},
      {"SendText (empty number still sent)",
       [](auto& p, auto& c) { return p.SendText(c, {}).status(); }, "POST", "/send/text",
       R"({"number":"","text":""})"},
      {"SendMedia", [&](auto& p, auto& c) { return p.SendMedia(c, midia).status(); }, "POST",
       "/send/media", R"({"number":"","type":"image","file":"https://x/y.png"})"},
      {"SendMenu",
       [](auto& p, auto& c) {
         SendMenuRequest m;
         m.Type = "list";
         m.Text = "t";
         m.Choices = {"a", "b"};
         return p.SendMenu(c, m).status();
       },
       "POST", "/send/menu", R"({"number":"","type":"list","text":"t","choices":["a","b"]})"},
      {"SendCarousel", [&](auto& p, auto& c) { return p.SendCarousel(c, carrossel).status(); },
       "POST", "/send/carousel",
       R"({"number":"1","text":"t","carousel":[{"text":"c","image":"i","buttons":[{"text":"b","type":"REPLY"}]}]})"},
      {"SendContact",
       [](auto& p, auto& c) {
         SendContactRequest s;
         s.FullName = "Ana";
         s.PhoneNumber = "55";
         return p.SendContact(c, s).status();
       },
       "POST", "/send/contact", R"({"number":"","fullName":"Ana","phoneNumber":"55"})"},
      {"SendLocation",
       [](auto& p, auto& c) {
         SendLocationRequest s;
         s.Latitude = -23.5;
         return p.SendLocation(c, s).status();
       },
       "POST", "/send/location", R"({"number":"","latitude":-23.5,"longitude":0.0})"},
      {"SendLocationButton", [](auto& p, auto& c) { return p.SendLocationButton(c, {}).status(); },
       "POST", "/send/location-button", R"({"number":"","text":""})"},
      {"SendPixButton", [](auto& p, auto& c) { return p.SendPixButton(c, {}).status(); }, "POST",
       "/send/pix-button", R"({"number":"","pixType":"","pixKey":""})"},
      {"RequestPayment", [&](auto& p, auto& c) { return p.RequestPayment(c, pagamento).status(); },
       "POST", "/send/request-payment", R"({"number":"1","amount":12.5,"pixKey":"chave"})"},
      {"SendStory (no send options)",
       [&](auto& p, auto& c) { return p.SendStory(c, story).status(); }, "POST", "/send/status",
       R"({"type":"text","text":"oi","background_color":3})"},
      {"ChatPresence (message id never sent)",
       [&](auto& p, auto& c) { return p.ChatPresence(c, presenca); }, "POST", "/message/presence",
       R"({"number":"1","presence":"composing"})"},
      {"EditMessage (only id and text)", [&](auto& p, auto& c) { return p.EditMessage(c, edita); },
       "POST", "/message/edit", R"({"id":"m-1","text":"novo"})"},
      {"DeleteMessage",
       [](auto& p, auto& c) {
         return p.DeleteMessage(c, {"1", "m-2"});
       },
       "POST", "/message/delete", R"({"id":"m-2"})"},
      {"ReactMessage",
       [](auto& p, auto& c) {
         return p.ReactMessage(c, {"1", "m-1", "👍"});
       },
       "POST", "/message/react", R"({"number":"1","id":"m-1","text":"👍"})"},
      {"MarkRead (no ids: null)",
       [](auto& p, auto& c) {
         return p.MarkRead(c, {"1", {}});
       },
       "POST", "/message/markread", R"({"id":null})"},
      {"PinMessage (0 days left out, pin false kept)",
       [&](auto& p, auto& c) { return p.PinMessage(c, fixa); }, "POST", "/message/pin",
       R"({"id":"m-1","pin":false})"},
      {"DownloadMessage",
       [](auto& p, auto& c) {
         DownloadMessageRequest d;
         d.ID = "m-1";
         d.ReturnLink = true;
         return p.DownloadMessage(c, d).status();
       },
       "POST", "/message/download", R"({"id":"m-1","return_link":true})"},
      {"FindMessages",
       [](auto& p, auto& c) {
         FindMessagesRequest f;
         f.ChatID = "1@s";
         f.Limit = 5;
         return p.FindMessages(c, f).status();
       },
       "POST", "/message/find", R"({"chatid":"1@s","limit":5})"},
      {"HistorySync",
       [](auto& p, auto& c) {
         return p.HistorySync(c, {"1", "", "", 0});
       },
       "POST", "/message/history-sync", R"({"number":"1"})"},
      {"AsyncQueueStatus", [](auto& p, auto& c) { return p.AsyncQueueStatus(c).status(); }, "GET",
       "/message/async", nullptr},
      {"FindChats (Where over the keys)",
       [&](auto& p, auto& c) { return p.FindChats(c, chats).status(); }, "POST", "/chat/find",
       R"({"sort":"name","limit":3,"wa_isGroup":true})"},
      {"ArchiveChat", [](auto& p, auto& c) { return p.ArchiveChat(c, "1", false); }, "POST",
       "/chat/archive", R"({"number":"1","archive":false})"},
      {"PinChat", [](auto& p, auto& c) { return p.PinChat(c, "1", true); }, "POST", "/chat/pin",
       R"({"number":"1","pin":true})"},
      {"MuteChat", [](auto& p, auto& c) { return p.MuteChat(c, "1", 8); }, "POST", "/chat/mute",
       R"({"number":"1","muteEndTime":8})"},
      {"ReadChat", [](auto& p, auto& c) { return p.ReadChat(c, "1", true); }, "POST", "/chat/read",
       R"({"number":"1","read":true})"},
      {"DeleteChat",
       [](auto& p, auto& c) {
         return p.DeleteChat(c, {"1", true, false, false, false});
       },
       "POST", "/chat/delete", R"({"number":"1","deleteChatDB":true})"},
      {"SetChatEphemeral", [](auto& p, auto& c) { return p.SetChatEphemeral(c, "1", 0); }, "POST",
       "/chat/ephemeral", R"({"number":"1","duration":0})"},
      {"ChatNotes", [](auto& p, auto& c) { return p.ChatNotes(c, "1").status(); }, "POST",
       "/chat/notes", R"({"number":"1"})"},
      {"EditChatNotes", [](auto& p, auto& c) { return p.EditChatNotes(c, "1", "n"); }, "POST",
       "/chat/notes/edit", R"({"number":"1","notes":"n"})"},
      {"BlockContact", [](auto& p, auto& c) { return p.BlockContact(c, "1", true); }, "POST",
       "/chat/block", R"({"number":"1","block":true})"},
      {"SetChatLabels",
       [](auto& p, auto& c) {
         return p.SetChatLabels(c, {"1", {"a"}, "", ""});
       },
       "POST", "/chat/labels", R"({"number":"1","labelids":["a"]})"},
      {"EditLead (fields over the id)", [&](auto& p, auto& c) { return p.EditLead(c, lead); },
       "POST", "/chat/editLead", R"({"id":"l-1","lead_name":"Ana"})"},
      {"SetLeadFieldsMap (the map itself)",
       [](auto& p, auto& c) {
         return p.SetLeadFieldsMap(c, {{"lead_field01", "CPF"}});
       },
       "POST", "/instance/updateFieldsMap", R"({"lead_field01":"CPF"})"},
      {"CheckNumbers", [](auto& p, auto& c) { return p.CheckNumbers(c, {"55"}).status(); }, "POST",
       "/chat/check", R"({"numbers":["55"]})"},
      {"Blocklist", [](auto& p, auto& c) { return p.Blocklist(c).status(); }, "GET",
       "/chat/blocklist", nullptr},
      {"ContactDetails", [](auto& p, auto& c) { return p.ContactDetails(c, "1", false).status(); },
       "POST", "/chat/details", R"({"number":"1","preview":false})"},
      {"ListContacts",
       [](auto& p, auto& c) {
         return p.ListContacts(c, {10, 0, "all"}).status();
       },
       "POST", "/contacts/list", R"({"limit":10,"contactScope":"all"})"},
      {"AddContact", [](auto& p, auto& c) { return p.AddContact(c, "1", "Ana"); }, "POST",
       "/contact/add", R"({"number":"1","name":"Ana"})"},
      {"RemoveContact", [](auto& p, auto& c) { return p.RemoveContact(c, "1"); }, "POST",
       "/contact/remove", R"({"number":"1"})"},
      {"CreateGroup (no participants: null)",
       [](auto& p, auto& c) { return p.CreateGroup(c, "G", {}).status(); }, "POST", "/group/create",
       R"({"name":"G","participants":null})"},
      {"GroupInfo (groupjid alone)",
       [&](auto& p, auto& c) { return p.GroupInfo(c, grupo).status(); }, "POST", "/group/info",
       R"({"groupjid":"g@g.us"})"},
      {"ListGroups", [](auto& p, auto& c) { return p.ListGroups(c, {}).status(); }, "POST",
       "/group/list", "{}"},
      {"UpdateGroupParticipants",
       [](auto& p, auto& c) { return p.UpdateGroupParticipants(c, "g", "add", {"1"}); }, "POST",
       "/group/updateParticipants", R"({"groupjid":"g","action":"add","participants":["1"]})"},
      {"UpdateGroupName", [](auto& p, auto& c) { return p.UpdateGroupName(c, "g", "n"); }, "POST",
       "/group/updateName", R"({"groupjid":"g","name":"n"})"},
      {"UpdateGroupDescription",
       [](auto& p, auto& c) { return p.UpdateGroupDescription(c, "g", "d"); }, "POST",
       "/group/updateDescription", R"({"groupjid":"g","description":"d"})"},
      {"UpdateGroupImage", [](auto& p, auto& c) { return p.UpdateGroupImage(c, "g", "i"); }, "POST",
       "/group/updateImage", R"({"groupjid":"g","image":"i"})"},
      {"SetGroupAnnounce", [](auto& p, auto& c) { return p.SetGroupAnnounce(c, "g", true); },
       "POST", "/group/updateAnnounce", R"({"groupjid":"g","announce":true})"},
      {"SetGroupLocked", [](auto& p, auto& c) { return p.SetGroupLocked(c, "g", false); }, "POST",
       "/group/updateLocked", R"({"groupjid":"g","locked":false})"},
      {"SetGroupJoinApproval (false written)",
       [](auto& p, auto& c) { return p.SetGroupJoinApproval(c, "g", false); }, "POST",
       "/group/updateJoinApproval", R"({"groupjid":"g","IsJoinApprovalRequired":false})"},
      {"SetGroupMemberAddMode",
       [](auto& p, auto& c) { return p.SetGroupMemberAddMode(c, "g", "admin_add"); }, "POST",
       "/group/updateMemberAddMode", R"({"groupjid":"g","MemberAddMode":"admin_add"})"},
      {"SetGroupEphemeral", [](auto& p, auto& c) { return p.SetGroupEphemeral(c, "g", 7); }, "POST",
       "/group/ephemeral", R"({"groupjid":"g","duration":7})"},
      {"LeaveGroup", [](auto& p, auto& c) { return p.LeaveGroup(c, "g"); }, "POST", "/group/leave",
       R"({"groupjid":"g"})"},
      {"JoinGroup", [](auto& p, auto& c) { return p.JoinGroup(c, "abc").status(); }, "POST",
       "/group/join", R"({"invitecode":"abc"})"},
      {"GroupInviteInfo", [](auto& p, auto& c) { return p.GroupInviteInfo(c, "abc").status(); },
       "POST", "/group/inviteInfo", R"({"invitecode":"abc"})"},
      {"ResetGroupInviteCode", [](auto& p, auto& c) { return p.ResetGroupInviteCode(c, "g"); },
       "POST", "/group/resetInviteCode", R"({"groupjid":"g"})"},
      {"CreateCommunity", [](auto& p, auto& c) { return p.CreateCommunity(c, "C").status(); },
       "POST", "/community/create", R"({"name":"C"})"},
      {"EditCommunityGroups",
       [](auto& p, auto& c) { return p.EditCommunityGroups(c, "k", "add", {}); }, "POST",
       "/community/editgroups", R"({"community":"k","action":"add","groupjids":null})"},
      {"ListLabels", [](auto& p, auto& c) { return p.ListLabels(c).status(); }, "GET", "/labels",
       nullptr},
      {"EditLabel",
       [](auto& p, auto& c) {
         return p.EditLabel(c, {"3", "", 0, true});
       },
       "POST", "/label/edit", R"({"labelid":"3","delete":true})"},
      {"RefreshLabels (false written)", [](auto& p, auto& c) { return p.RefreshLabels(c, false); },
       "POST", "/labels/refresh", R"({"force":false})"},
      {"CreateNewsletter",
       [](auto& p, auto& c) {
         return p.CreateNewsletter(c, {"N", "", ""}).status();
       },
       "POST", "/newsletter/create", R"({"name":"N"})"},
      {"DeleteNewsletter (jid alone)",
       [&](auto& p, auto& c) { return p.DeleteNewsletter(c, so_jid); }, "POST",
       "/newsletter/delete", R"({"jid":"123@newsletter"})"},
      {"ListNewsletters", [](auto& p, auto& c) { return p.ListNewsletters(c).status(); }, "GET",
       "/newsletter/list", nullptr},
      {"NewsletterInfo", [](auto& p, auto& c) { return p.NewsletterInfo(c, Canal()).status(); },
       "POST", "/newsletter/info", R"({"id":"c-1","jid":"123@newsletter"})"},
      {"NewsletterByInvite", [](auto& p, auto& c) { return p.NewsletterByInvite(c, "k").status(); },
       "POST", "/newsletter/link", R"({"key":"k"})"},
      {"SearchNewsletters",
       [](auto& p, auto& c) {
         SearchNewslettersRequest s;
         s.SearchText = "pão";
         s.CountryCodes = {"BR"};
         return p.SearchNewsletters(c, s).status();
       },
       "POST", "/newsletter/search", R"({"searchText":"pão","countryCodes":["BR"]})"},
      {"FollowNewsletter false: unfollow",
       [](auto& p, auto& c) { return p.FollowNewsletter(c, Canal(), false); }, "POST",
       "/newsletter/unfollow", R"({"id":"c-1","jid":"123@newsletter"})"},
      {"FollowNewsletter true: follow",
       [](auto& p, auto& c) { return p.FollowNewsletter(c, Canal(), true); }, "POST",
       "/newsletter/follow", R"({"id":"c-1","jid":"123@newsletter"})"},
      {"MuteNewsletter false: unmute",
       [](auto& p, auto& c) { return p.MuteNewsletter(c, Canal(), false); }, "POST",
       "/newsletter/unmute", R"({"id":"c-1","jid":"123@newsletter"})"},
      {"SubscribeNewsletterUpdates",
       [](auto& p, auto& c) { return p.SubscribeNewsletterUpdates(c, Canal()); }, "POST",
       "/newsletter/subscribe", R"({"id":"c-1","jid":"123@newsletter"})"},
      {"NewsletterMessages",
       [](auto& p, auto& c) {
         NewsletterMessagesRequest m;
         static_cast<NewsletterRef&>(m) = Canal();
         m.Count = 20;
         return p.NewsletterMessages(c, m).status();
       },
       "POST", "/newsletter/messages", R"({"id":"c-1","jid":"123@newsletter","count":20})"},
      {"NewsletterUpdates", [](auto& p, auto& c) { return p.NewsletterUpdates(c, {}).status(); },
       "POST", "/newsletter/updates", "{}"},
      {"EditNewsletterMessage",
       [&](auto& p, auto& c) { return p.EditNewsletterMessage(c, edita_canal); }, "POST",
       "/newsletter/messages/edit",
       R"({"id":"c-1","jid":"123@newsletter","serverid":"7","text":"t"})"},
      {"DeleteNewsletterMessage (both keys written)",
       [&](auto& p, auto& c) { return p.DeleteNewsletterMessage(c, so_jid, "7"); }, "POST",
       "/newsletter/messages/delete", R"({"id":"","jid":"123@newsletter","serverid":"7"})"},
      {"ReactNewsletterMessage",
       [](auto& p, auto& c) {
         ReactNewsletterMessageRequest r;
         r.ServerID = "7";
         return p.ReactNewsletterMessage(c, r);
       },
       "POST", "/newsletter/reaction", R"({"serverid":"7"})"},
      {"MarkNewsletterViewed",
       [](auto& p, auto& c) {
         return p.MarkNewsletterViewed(c, Canal(), {"7", "8"});
       },
       "POST", "/newsletter/viewed",
       R"({"id":"c-1","jid":"123@newsletter","serverids":["7","8"]})"},
      {"NewsletterAdmin",
       [](auto& p, auto& c) { return p.NewsletterAdmin(c, Canal(), "invite", "55"); }, "POST",
       "/newsletter/admin/invite", R"({"id":"c-1","jid":"123@newsletter","phone":"55"})"},
      {"TransferNewsletterOwner",
       [](auto& p, auto& c) { return p.TransferNewsletterOwner(c, Canal(), "55", true); }, "POST",
       "/newsletter/owner/transfer",
       R"({"id":"c-1","jid":"123@newsletter","phone":"55","quitAdmin":true})"},
      {"GetWebhooks", [](auto& p, auto& c) { return p.GetWebhooks(c).status(); }, "GET", "/webhook",
       nullptr},
      {"SetWebhook (action first)", [&](auto& p, auto& c) { return p.SetWebhook(c, webhook); },
       "POST", "/webhook",
       R"({"action":"add","enabled":false,"url":"https://h/w","events":["messages"]})"},
      {"WebhookErrors", [](auto& p, auto& c) { return p.WebhookErrors(c).status(); }, "GET",
       "/webhook/errors", nullptr},
      {"SenderSimple (Extra over the keys)",
       [&](auto& p, auto& c) { return p.SenderSimple(c, simples).status(); }, "POST",
       "/sender/simple",
       R"({"numbers":["1"],"type":"image","delayMin":1,"delayMax":2,"text":"x","file":"f"})"},
      {"SenderAdvanced (no messages: null)",
       [](auto& p, auto& c) { return p.SenderAdvanced(c, {}).status(); }, "POST",
       "/sender/advanced", R"({"delayMin":0,"delayMax":0,"messages":null})"},
      {"SenderEdit", [](auto& p, auto& c) { return p.SenderEdit(c, "f-1", "stop"); }, "POST",
       "/sender/edit", R"({"folder_id":"f-1","action":"stop"})"},
      {"ListSenderFolders (query escaped)",
       [](auto& p, auto& c) { return p.ListSenderFolders(c, "em curso&x").status(); }, "GET",
       "/sender/listfolders?status=em+curso%26x", nullptr},
      {"ListSenderFolders (no status)",
       [](auto& p, auto& c) { return p.ListSenderFolders(c, "").status(); }, "GET",
       "/sender/listfolders", nullptr},
      {"ListSenderMessages",
       [](auto& p, auto& c) {
         return p.ListSenderMessages(c, {"f-1", "", 0, 0}).status();
       },
       "POST", "/sender/listmessages", R"({"folder_id":"f-1"})"},
      {"SenderClearDone", [](auto& p, auto& c) { return p.SenderClearDone(c, 24); }, "POST",
       "/sender/cleardone", R"({"hours":24})"},
      {"SenderClearAll", [](auto& p, auto& c) { return p.SenderClearAll(c); }, "DELETE",
       "/sender/clearall", nullptr},
      {"SetProfileName", [](auto& p, auto& c) { return p.SetProfileName(c, "Loja"); }, "POST",
       "/profile/name", R"({"name":"Loja"})"},
      {"SetProfileImage", [](auto& p, auto& c) { return p.SetProfileImage(c, "i"); }, "POST",
       "/profile/image", R"({"image":"i"})"},
      {"ListQuickReplies", [](auto& p, auto& c) { return p.ListQuickReplies(c).status(); }, "GET",
       "/quickreply/showall", nullptr},
      {"EditQuickReply",
       [](auto& p, auto& c) {
         EditQuickReplyRequest q;
         q.ShortCut = "oi";
         q.Type = "text";
         q.Text = "Olá!";
         return p.EditQuickReply(c, q);
       },
       "POST", "/quickreply/edit", R"({"shortCut":"oi","type":"text","text":"Olá!"})"},
      {"MakeCall", [](auto& p, auto& c) { return p.MakeCall(c, "1", 0); }, "POST", "/call/make",
       R"({"number":"1","call_duration":0})"},
      {"RejectCall", [](auto& p, auto& c) { return p.RejectCall(c, "1", "k"); }, "POST",
       "/call/reject", R"({"number":"1","id":"k"})"},
      {"GetBusinessProfile", [](auto& p, auto& c) { return p.GetBusinessProfile(c, "j").status(); },
       "POST", "/business/get/profile", R"({"jid":"j"})"},
      {"UpdateBusinessProfile",
       [](auto& p, auto& c) {
         return p.UpdateBusinessProfile(c, {"", "Rua 1", ""});
       },
       "POST", "/business/update/profile", R"({"address":"Rua 1"})"},
      {"BusinessCategories", [](auto& p, auto& c) { return p.BusinessCategories(c).status(); },
       "GET", "/business/get/categories", nullptr},
      {"CatalogList", [](auto& p, auto& c) { return p.CatalogList(c, "j", "").status(); }, "POST",
       "/business/catalog/list", R"({"jid":"j","after":""})"},
      {"CatalogItem", [](auto& p, auto& c) { return p.CatalogItem(c, "j", "i").status(); }, "POST",
       "/business/catalog/info", R"({"jid":"j","id":"i"})"},
      {"SetCatalogItemVisibility false: hide",
       [](auto& p, auto& c) { return p.SetCatalogItemVisibility(c, "i", false); }, "POST",
       "/business/catalog/hide", R"({"id":"i"})"},
      {"SetCatalogItemVisibility true: show",
       [](auto& p, auto& c) { return p.SetCatalogItemVisibility(c, "i", true); }, "POST",
       "/business/catalog/show", R"({"id":"i"})"},
      {"DeleteCatalogItem", [](auto& p, auto& c) { return p.DeleteCatalogItem(c, "i"); }, "POST",
       "/business/catalog/delete", R"({"id":"i"})"},
  };
  gw_.Responde("GET", "/sender/listfolders", 200, "[]");
  gw_.Responde("GET", "/sender/listfolders?status=em+curso%26x", 200, "[]");
  gw_.Responde("POST", "/chat/check", 200, "[]");
  UazapiProvider p = Provider();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const size_t antes = gw_.pedidos().size();
    const absl::Status st = c.chama(p, ctx_);
    ASSERT_TRUE(st.ok()) << st;
    auto pedidos = gw_.pedidos();
    ASSERT_EQ(pedidos.size(), antes + 1);
    const PedidoAoVendedor& r = pedidos.back();
    EXPECT_EQ(r.method, c.metodo);
    EXPECT_EQ(r.target, c.alvo);
    EXPECT_EQ(r.Header("Token"), "tok-1");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    if (c.corpo == nullptr) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.Header("Content-Type"), "");
    } else {
      EXPECT_EQ(r.body, c.corpo);
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
  }
}

// ---- the transport ------------------------------------------------------------------

TEST_F(Gateway, TheServerAddressIsTrimmedAndTheDefaultFillsAnEmptyOne) {
  UazapiProvider aparado(Cliente(), "  " + gw_.Base() + "//  ", "http://10.9.9.9", "t");
  ASSERT_TRUE(aparado.Status(ctx_).ok());
  EXPECT_EQ(Ultimo().target, "/instance/status");
  EXPECT_EQ(aparado.http().servidor(), gw_.Base());

  UazapiProvider padrao(Cliente(), " \t", gw_.Base() + "/", "t");
  EXPECT_EQ(padrao.http().servidor(), gw_.Base());
  const size_t antes = gw_.pedidos().size();
  ASSERT_TRUE(padrao.Disconnect(ctx_).ok());
  EXPECT_EQ(gw_.pedidos().size(), antes + 1);
}

TEST_F(Gateway, NoServerAnywhereIsAClearRefusal) {
  UazapiProvider p(Cliente(), " / ", "", "t");
  auto r = p.SendText(ctx_, {});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(), kSemServidorDoGateway);
}

TEST_F(Gateway, InternalAddressesAreRefusedBeforeAnyConnection) {
  for (const char* servidor : {"http://10.0.0.7:9", "http://192.168.1.1", "http://169.254.169.254",
                               "http://0.0.0.1", "http://[::ffff:10.0.0.1]"}) {
    SCOPED_TRACE(servidor);
    UazapiProvider p(Cliente(), servidor, "", "t");
    auto r = p.SendText(ctx_, {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(dv::Is(r.status(), requests::ErrInternalNetwork)) << r.status();
    EXPECT_TRUE(absl::StartsWith(r.status().message(), "uazapi POST /send/text: ")) << r.status();
  }
  EXPECT_TRUE(gw_.pedidos().empty());
}

TEST_F(Gateway, AnswersAndRefusals) {
  UazapiProvider p = Provider();
  // 200 with nothing: a zero state.
  gw_.Responde("GET", "/instance/status", 200, "");
  auto vazio = p.Status(ctx_);
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  EXPECT_FALSE(vazio->Status.Connected);
  EXPECT_EQ(vazio->Instance.ID, "");
  // Members matched without regard to case.
  gw_.Responde("GET", "/instance/status", 200,
               R"({"INSTANCE":{"id":"i-1","Status":"disconnected","lastDisconnectReason":"x"},)"
               R"("status":{"connected":true,"LoggedIn":true,"jid":"55@s"}})");
  auto estado = p.Status(ctx_);
  ASSERT_TRUE(estado.ok()) << estado.status();
  EXPECT_EQ(estado->Instance.ID, "i-1");
  EXPECT_EQ(estado->Instance.Status, "disconnected");
  EXPECT_EQ(estado->Instance.LastDisconnectReason, "x");
  EXPECT_TRUE(estado->Status.Connected);
  EXPECT_TRUE(estado->Status.LoggedIn);
  EXPECT_EQ(estado->Status.JID, "55@s");
  // Not JSON: an invalid answer.
  gw_.Responde("GET", "/instance/status", 200, "<html>");
  auto invalido = p.Status(ctx_);
  ASSERT_FALSE(invalido.ok());
  EXPECT_TRUE(absl::StartsWith(invalido.status().message(),
                               "uazapi GET /instance/status: resposta inválida: "))
      << invalido.status();
  // 501, whatever the body: unsupported, recognisable.
  gw_.Responde("POST", "/send/text", 501, R"({"error":"ok"})");
  auto nao = p.SendText(ctx_, {});
  EXPECT_TRUE(dv::Is(nao.status(), ErrUnsupported));
  EXPECT_EQ(nao.status().message(),
            "uazapi POST /send/text: operação não suportada por este provider de WhatsApp");
  // Any other status: its code and at most 300 bytes of the body.
  const std::string longo(1000, 'x');
  gw_.Responde("POST", "/send/text", 404, longo);
  auto recusa = p.SendText(ctx_, {});
  EXPECT_EQ(recusa.status().message(),
            "uazapi POST /send/text: status 404: " + std::string(300, 'x') + "...");
  gw_.Responde("POST", "/send/text", 400, std::string(300, 'y'));
  EXPECT_EQ(p.SendText(ctx_, {}).status().message(),
            "uazapi POST /send/text: status 400: " + std::string(300, 'y'));
  // A send that does not answer an object keeps the text and no ids.
  gw_.Responde("POST", "/send/text", 200, "enviado");
  auto cru = p.SendText(ctx_, {});
  ASSERT_TRUE(cru.ok()) << cru.status();
  EXPECT_EQ(cru->Raw, "enviado");
  EXPECT_EQ(ExternalID(&*cru), "");
  gw_.Responde("POST", "/send/media", 200, R"({"messageid":"w-2","status":"queued"})");
  auto fila = p.SendMedia(ctx_, {});
  ASSERT_TRUE(fila.ok()) << fila.status();
  EXPECT_EQ(ExternalID(&*fila), "w-2");
  EXPECT_TRUE(Queued(&*fila));
}

TEST_F(Gateway, AnswersPastTheLimitAreRefusedNotTrusted) {
  UazapiProvider p(Cliente(64), gw_.Base(), "", "t");
  gw_.Responde("GET", "/instance/status", 200,
               R"({"instance":{"id":")" + std::string(200, 'a') + R"("}})");
  auto r = p.Status(ctx_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(dv::Is(r.status(), requests::ErrBodyTooLarge)) << r.status();
}

TEST_F(Gateway, ABodyThatCannotBeWrittenIsRefusedWithoutARequest) {
  UazapiProvider p = Provider();
  const std::string invalido = "\xff\xfe";
  SendTextRequest texto;
  texto.Text = invalido;
  auto r = p.SendText(ctx_, texto);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(
      absl::StartsWith(r.status().message(), "uazapi POST /send/text: erro ao serializar corpo: "))
      << r.status();
  FindChatsRequest chats;
  chats.Where = {{"name", {invalido}}};
  EXPECT_TRUE(
      absl::StrContains(p.FindChats(ctx_, chats).status().message(), "erro ao serializar corpo"));
  EXPECT_TRUE(absl::StrContains(p.CreateGroup(ctx_, "g", {invalido}).status().message(),
                                "erro ao serializar corpo"));
  EXPECT_TRUE(gw_.pedidos().empty());
}

TEST_F(Gateway, TemplatesAreTheOfficialAccountsOnly) {
  UazapiProvider p = Provider();
  EXPECT_TRUE(dv::Is(p.SendTemplate(ctx_, {}).status(), ErrUnsupported));
  EXPECT_TRUE(dv::Is(p.ListTemplates(ctx_).status(), ErrUnsupported));
  EXPECT_TRUE(gw_.pedidos().empty());
}

// ---- answer readers ---------------------------------------------------------------

TEST(ParseListPayload, ArrayObjectAndErrors) {
  struct Caso {
    const char* nome;
    const char* bruto;
    size_t tamanho;
    const char* erro;  // nullptr: success
  } casos[] = {
      {"bare array", R"([{"a":1},{"b":2}])", 2, nullptr},
      {"under the key", R"({"groups":[{"a":1},{"b":2}],"total":2})", 2, nullptr},
      {"null", "null", 0, nullptr},
      {"object without the key", R"({"total":0})", 0, nullptr},
      {"member not a list of objects", R"({"groups":"x"})", 0,
       "resposta de lista inválida em \"groups\": "},
      {"list of texts under the key", R"({"groups":["a"]})", 0,
       "resposta de lista inválida em \"groups\": "},
      {"empty answer", "", 0, "resposta de lista inválida: "},
      {"text", R"("x")", 0, "resposta de lista inválida: "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = ParseListPayload(c.bruto, "groups");
    if (c.erro == nullptr) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->size(), c.tamanho);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(absl::StartsWith(r.status().message(), c.erro)) << r.status();
    }
  }
}

TEST_F(Gateway, ReadersOfWrappedAndRawAnswers) {
  UazapiProvider p = Provider();
  gw_.Responde("POST", "/group/list", 200, R"([{"jid":"g1"}])");
  auto grupos = p.ListGroups(ctx_, {});
  ASSERT_TRUE(grupos.ok()) << grupos.status();
  ASSERT_EQ(grupos->size(), 1u);
  EXPECT_EQ((*grupos)[0]["jid"], "g1");

  for (const char* bloqueados : {R"(["1","2"])", R"({"blocklist":["1","2"]})"}) {
    gw_.Responde("GET", "/chat/blocklist", 200, bloqueados);
    auto b = p.Blocklist(ctx_);
    ASSERT_TRUE(b.ok()) << b.status();
    EXPECT_EQ(*b, (Texts{"1", "2"}));
  }
  gw_.Responde("GET", "/chat/blocklist", 200, "");
  EXPECT_TRUE(absl::StartsWith(p.Blocklist(ctx_).status().message(),
                               "uazapi /chat/blocklist: resposta inválida: "));

  gw_.Responde("POST", "/chat/check", 200, R"({"number":"1"})");
  EXPECT_TRUE(absl::StartsWith(p.CheckNumbers(ctx_, {"1"}).status().message(),
                               "uazapi /chat/check: resposta inválida: "));
  const std::string checados = R"([{"query":"1","isInWhatsapp":true},{"query":"2"}])";
  gw_.Responde("POST", "/chat/check", 200, checados);
  auto n = p.CheckNumbers(ctx_, {"1", "2"});
  ASSERT_TRUE(n.ok()) << n.status();
  ASSERT_EQ(n->size(), 2u);
  EXPECT_TRUE((*n)[0].IsInWhatsApp);
  EXPECT_FALSE((*n)[1].IsInWhatsApp);
  EXPECT_EQ((*n)[1].Raw, checados);

  gw_.Responde("POST", "/chat/notes", 200, R"({"other":1})");
  EXPECT_EQ(*p.ChatNotes(ctx_, "1"), "");
  gw_.Responde("POST", "/group/join", 200, "");
  EXPECT_TRUE(p.JoinGroup(ctx_, "c")->empty());

  gw_.Responde("GET", "/webhook", 200, R"({"url":"","enabled":false})");
  EXPECT_TRUE(p.GetWebhooks(ctx_)->empty());
  gw_.Responde("GET", "/webhook", 200, R"({"url":"https://h","enabled":true})");
  ASSERT_EQ(p.GetWebhooks(ctx_)->size(), 1u);
  gw_.Responde("GET", "/webhook", 200, R"([{"url":"a"},{"url":"b"}])");
  EXPECT_EQ(p.GetWebhooks(ctx_)->size(), 2u);
  gw_.Responde("GET", "/webhook", 200, "");
  EXPECT_TRUE(absl::StartsWith(p.GetWebhooks(ctx_).status().message(),
                               "uazapi /webhook: resposta inválida: "));

  gw_.Responde("POST", "/sender/simple", 200, R"({"folder_id":"f-9","count":3,"status":"ok"})");
  auto campanha = p.SenderSimple(ctx_, {});
  ASSERT_TRUE(campanha.ok()) << campanha.status();
  EXPECT_EQ(campanha->ID, "f-9");
  EXPECT_EQ(campanha->LogTotal, 3);
  EXPECT_EQ(campanha->Status, "ok");

  gw_.Responde("GET", "/sender/listfolders?status=x", 200, R"({"folders":[]})");
  EXPECT_TRUE(absl::StartsWith(p.ListSenderFolders(ctx_, "x").status().message(),
                               "uazapi GET /sender/listfolders?status=x: resposta inválida: "));
  gw_.Responde("GET", "/sender/listfolders", 200, R"([{"id":"f","log_sucess":4}])");
  auto pastas = p.ListSenderFolders(ctx_, "");
  ASSERT_TRUE(pastas.ok()) << pastas.status();
  ASSERT_EQ(pastas->size(), 1u);
  EXPECT_EQ((*pastas)[0].LogSuccess, 4);

  gw_.Responde("POST", "/message/download", 200, R"({"fileURL":"https://f","mimetype":"a/b"})");
  auto baixado = p.DownloadMessage(ctx_, {});
  ASSERT_TRUE(baixado.ok());
  EXPECT_EQ(baixado->FileURL, "https://f");
  EXPECT_EQ(baixado->Raw, R"({"fileURL":"https://f","mimetype":"a/b"})");
}

TEST_F(Gateway, ClearingTheQueueReadsThenDeletes) {
  UazapiProvider p = Provider();
  gw_.Responde("GET", "/message/async", 200, R"({"queue":{"pending":4,"status":"running"}})");
  auto n = p.ClearAsyncQueue(ctx_);
  ASSERT_TRUE(n.ok()) << n.status();
  EXPECT_EQ(*n, 4);
  auto pedidos = gw_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].method + " " + pedidos[0].target, "GET /message/async");
  EXPECT_EQ(pedidos[1].method + " " + pedidos[1].target, "DELETE /message/async");

  gw_.Responde("GET", "/message/async", 500, "falhou");
  EXPECT_FALSE(p.ClearAsyncQueue(ctx_).ok());
  EXPECT_EQ(gw_.pedidos().size(), 3u);  // the status read, no clear
}

TEST_F(Gateway, ChannelUpdatesInOrderStoppingAtTheFirstRefusal) {
  UazapiProvider p = Provider();
  UpdateNewsletterRequest r;
  r.JID = "123@newsletter";
  r.Description = "d";
  r.ReactionCodes = {"👍"};
  ASSERT_TRUE(p.UpdateNewsletter(ctx_, r).ok());
  auto pedidos = gw_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].target, "/newsletter/description");
  EXPECT_EQ(pedidos[0].body, R"({"id":"","jid":"123@newsletter","description":"d"})");
  EXPECT_EQ(pedidos[1].target, "/newsletter/settings");
  EXPECT_EQ(pedidos[1].body, R"({"id":"","jid":"123@newsletter","reactionCodes":["👍"]})");

  ASSERT_TRUE(p.UpdateNewsletter(ctx_, {}).ok());
  EXPECT_EQ(gw_.pedidos().size(), 2u);

  gw_.Responde("POST", "/newsletter/name", 403, "não");
  r.Name = "N";
  r.Picture = "p";
  auto st = p.UpdateNewsletter(ctx_, r);
  EXPECT_EQ(st.message(), "uazapi POST /newsletter/name: status 403: não");
  EXPECT_EQ(gw_.pedidos().size(), 3u);

  for (const char* acao : {"promote", "INVITE", ""}) {
    SCOPED_TRACE(acao);
    EXPECT_EQ(p.NewsletterAdmin(ctx_, Canal(), acao, "55").message(),
              std::string("ação de admin de canal inválida: \"") + acao + "\"");
  }
  EXPECT_EQ(gw_.pedidos().size(), 3u);
}

// ---- the registry's slot ------------------------------------------------------------

TEST_F(Gateway, TheRegistryBuildsTheGatewayForKind86) {
  Fabricas f;
  f.gateway = FabricaDoGateway(Cliente(), gw_.Base());
  ::integrations::Integration conta;
  conta.set_service("uazapi");
  (*conta.mutable_connection_field_values())["instance_token"] = "  tok-9 ";
  auto p = ProviderFor(f, &conta);
  ASSERT_TRUE(p.ok()) << p.status();
  ASSERT_TRUE((*p)->Disconnect(ctx_).ok());
  EXPECT_EQ(Ultimo().Header("Token"), "tok-9");

  (*conta.mutable_connection_field_values())["server_url"] = "http://10.1.2.3/";
  auto interno = ProviderFor(f, &conta);
  ASSERT_TRUE(interno.ok());
  EXPECT_TRUE(dv::Is((*interno)->Disconnect(ctx_), requests::ErrInternalNetwork));
  EXPECT_EQ(gw_.pedidos().size(), 1u);
}

}  // namespace
}  // namespace dv::waprov::gateway_teste
