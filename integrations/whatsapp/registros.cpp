#include "integrations/whatsapp/registros.h"

#include "absl/strings/ascii.h"
#include "absl/time/time.h"
#include "base/errors.h"
#include "integrations/whatsapp/json.h"

namespace dv::waprov {

bool Queued(const SendMessageResponse* r) { return r != nullptr && r->Status == "queued"; }

std::string ExternalID(const SendMessageResponse* r) {
  if (r == nullptr) return "";
  return r->ID.empty() ? r->MessageID : r->ID;
}

namespace {

using json = nlohmann::json;

void Texto(json& j, const char* chave, const std::string& v) {
  if (!v.empty()) j[chave] = v;
}
void Sim(json& j, const char* chave, bool v) {
  if (v) j[chave] = true;
}

using json_leitura::Membro;

std::string LeTexto(const json& j, std::string_view chave) { return json_leitura::Texto(j, chave); }
bool LeSim(const json& j, std::string_view chave) {
  const json* v = Membro(j, chave);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

}  // namespace

nlohmann::json ToJson(const InboundEvent& e) {
  json j = json::object();
  j["tenantId"] = e.TenantID;
  j["integrationId"] = e.IntegrationID;
  Texto(j, "instanceId", e.InstanceID);
  j["provider"] = e.Provider;
  j["kind"] = e.Kind;
  Texto(j, "messageId", e.MessageID);
  Texto(j, "targetMessageId", e.TargetMessageID);
  Texto(j, "quotedMessageId", e.QuotedMessageID);
  Sim(j, "forwarded", e.Forwarded);
  Sim(j, "gif", e.Gif);
  Texto(j, "chatId", e.ChatID);
  Texto(j, "phone", e.Phone);
  Texto(j, "name", e.Name);
  Sim(j, "fromMe", e.FromMe);
  Texto(j, "contentType", e.ContentType);
  Texto(j, "content", e.Content);
  Texto(j, "mediaRef", e.MediaRef);
  Texto(j, "status", e.Status);
  j["timestamp"] = absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*SZ", e.Timestamp, absl::UTCTimeZone());
  if (e.Raw && !e.Raw->is_null()) j["raw"] = *e.Raw;
  Texto(j, "mediaName", e.MediaName);
  Sim(j, "sentByApi", e.SentByAPI);
  if (e.Referral) {
    json r = json::object();
    Texto(r, "sourceId", e.Referral->SourceID);
    Texto(r, "sourceType", e.Referral->SourceType);
    Texto(r, "sourceUrl", e.Referral->SourceURL);
    Texto(r, "headline", e.Referral->Headline);
    Texto(r, "body", e.Referral->Body);
    Texto(r, "mediaType", e.Referral->MediaType);
    Texto(r, "mediaUrl", e.Referral->MediaURL);
    Texto(r, "clickId", e.Referral->ClickID);
    j["referral"] = std::move(r);
  }
  Texto(j, "reason", e.Reason);
  return j;
}

absl::StatusOr<InboundEvent> ParseInboundEvent(std::string_view texto) {
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return Error("evento de entrada de WhatsApp não é um objeto JSON");
  InboundEvent e;
  e.TenantID = LeTexto(j, "tenantId");
  e.IntegrationID = LeTexto(j, "integrationId");
  e.InstanceID = LeTexto(j, "instanceId");
  e.Provider = LeTexto(j, "provider");
  e.Kind = LeTexto(j, "kind");
  e.MessageID = LeTexto(j, "messageId");
  e.TargetMessageID = LeTexto(j, "targetMessageId");
  e.QuotedMessageID = LeTexto(j, "quotedMessageId");
  e.Forwarded = LeSim(j, "forwarded");
  e.Gif = LeSim(j, "gif");
  e.ChatID = LeTexto(j, "chatId");
  e.Phone = LeTexto(j, "phone");
  e.Name = LeTexto(j, "name");
  e.FromMe = LeSim(j, "fromMe");
  e.ContentType = LeTexto(j, "contentType");
  e.Content = LeTexto(j, "content");
  e.MediaRef = LeTexto(j, "mediaRef");
  e.Status = LeTexto(j, "status");
  if (const json* t = Membro(j, "timestamp"); t != nullptr && !t->is_null()) {
    std::string erro;
    if (!t->is_string() ||
        !absl::ParseTime(absl::RFC3339_full, t->get<std::string>(), &e.Timestamp, &erro)) {
      return Error("evento de entrada de WhatsApp com timestamp inválido");
    }
  }
  if (const json* r = Membro(j, "raw"); r != nullptr) e.Raw = *r;
  e.MediaName = LeTexto(j, "mediaName");
  e.SentByAPI = LeSim(j, "sentByApi");
  if (const json* r = Membro(j, "referral"); r != nullptr && r->is_object()) {
    AdReferral a;
    a.SourceID = LeTexto(*r, "sourceId");
    a.SourceType = LeTexto(*r, "sourceType");
    a.SourceURL = LeTexto(*r, "sourceUrl");
    a.Headline = LeTexto(*r, "headline");
    a.Body = LeTexto(*r, "body");
    a.MediaType = LeTexto(*r, "mediaType");
    a.MediaURL = LeTexto(*r, "mediaUrl");
    a.ClickID = LeTexto(*r, "clickId");
    e.Referral = std::move(a);
  }
  e.Reason = LeTexto(j, "reason");
  return e;
}

}  // namespace dv::waprov
