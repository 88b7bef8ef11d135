// The message, notification, WhatsApp-instance, inbound-message and AI
// gateway schemas are contracts of services this system declares or builds
// later: each compiled file is held to its reference tables both ways, and
// the stored JSON forms are pinned where they are easy to break (statuses
// past the declared values, the one-of block, names under both spellings,
// enum names a stored list no longer knows).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "apps/ai/aigateway/aigateway.pb.h"
#include "apps/message/message.pb.h"
#include "apps/message/template/message_template.pb.h"
#include "apps/notification/notification.pb.h"
#include "apps/notification/topicos.h"
#include "apps/whatsapp/whatsapp.pb.h"
#include "apps/whatsapp/whatsapp_inbound.pb.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/testing/descriptor_table.h"

namespace esquemas_de_mensagens {
namespace {

using dv::dao::sqlitejson::DecodeJson;
using dv::dao::sqlitejson::EncodeJson;
using dv::schematest::SchemaData;
namespace msg = ::apps::message;
namespace notif = ::apps::notification;

// Gives the stored JSON form of a record. A failed encoding is reported but does not stop the
// test, so the text returned may then be incomplete.
std::string Escrito(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(EncodeJson(m, &out).ok());
  return out;
}

// Compares each compiled schema with its reference tables, then checks by hand what the tables
// cannot express: the streaming method, the registered file names and enums that share names or
// numbers.
TEST(EsquemasDeMensagens, MatchReferenceTablesBothWays) {
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {msg::Message::descriptor()->file(), SchemaData("message/testdata/message"),
       "apps.message.MessageService", 38, 8, 16},
      {::apps::message::template_::MessageTemplate::descriptor()->file(),
       SchemaData("message/template/testdata/message_template"),
       "apps.message.template.MessageTemplateService", 31, 0, 13},
      {notif::Notification::descriptor()->file(), SchemaData("notification/testdata/notification"),
       "apps.notification.NotificationService", 47, 5, 20},
      {::apps::whatsapp::Instance::descriptor()->file(), SchemaData("whatsapp/testdata/whatsapp"),
       "apps.whatsapp.InstanceService", 48, 0, 22},
      {::apps::whatsapp::Inbound::descriptor()->file(),
       SchemaData("whatsapp/testdata/whatsapp_inbound"), "", 1, 0},
      {::ai::aigateway::AiGateway::descriptor()->file(),
       SchemaData("ai/aigateway/testdata/aigateway"), "ai.aigateway.AiGatewayService", 19, 1, 8},
  };
  // The instance server's event stream is its one method that is not unary.
  const std::string kFluxo =
      "apps.whatsapp.InstanceService.Events: streams, table methods are unary";
  // Each difference is added as a failure without stopping, so one run lists them all, and the
  // trace tells which schema they belong to.
  for (const auto& s : schemas) {
    SCOPED_TRACE(s.file->name());
    for (const auto& e : dv::schematest::CompareSchemaTables(s))
      if (e != kFluxo) ADD_FAILURE() << e;
  }
  // The loop above skips this method's difference, so its shape is checked here on the descriptor:
  // it streams in both directions.
  const auto* eventos = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(
      "apps.whatsapp.InstanceService.Events");
  ASSERT_NE(eventos, nullptr);
  EXPECT_TRUE(eventos->client_streaming());
  EXPECT_TRUE(eventos->server_streaming());
  EXPECT_EQ(::apps::whatsapp::Inbound::descriptor()->file()->name(),
            "apps/whatsapp/whatsapp_inbound.proto");
  EXPECT_EQ(::ai::aigateway::AiGateway::descriptor()->file()->name(),
            "apps/ai/aigateway/aigateway.proto");
  // The homonyms of the two packages are different enums.
  EXPECT_EQ(msg::CHANNEL_EMAIL, 4);
  // The same name has number 4 in one package and 2 in the other, so a value must not be cast from
  // one enum to the other.
  EXPECT_EQ(notif::CHANNEL_EMAIL, 2);
  // Here the names differ and the numbers agree.
  EXPECT_EQ(msg::PRIORITY_MEDIUM, notif::PRIORITY_NORMAL);
}

TEST(EsquemasDeMensagens, MessageStatusPastTheListKeepsItsNumber) {
  EXPECT_EQ(msg::Status_Name(msg::STATUS_FAILED), "STATUS_FAILED");
  // Confirms that 13 has no name, which is what the rest of this test relies on.
  EXPECT_EQ(msg::Status_descriptor()->FindValueByNumber(13), nullptr);
  msg::Message m;
  // The cast is how a number without a name gets into the field. It is kept as it is, and not
  // turned into the zero value.
  m.set_status(static_cast<msg::Status>(13));
  EXPECT_EQ(m.ShortDebugString(), "status: 13");
  // With no name to write, the JSON form falls back to the bare number, which reads back as the
  // same 13.
  EXPECT_EQ(Escrito(m), R"({"status":13})");
  msg::Message lido;
  ASSERT_TRUE(DecodeJson(R"({"status":13})", &lido).ok());
  EXPECT_EQ(lido.status(), 13);
  // The same field also reads from a name, so both forms can occur in stored records.
  ASSERT_TRUE(DecodeJson(R"({"status":"STATUS_FAILED"})", &lido).ok());
  EXPECT_EQ(lido.status(), msg::STATUS_FAILED);
}

TEST(EsquemasDeMensagens, MessageJsonForms) {
  // One member of the type-specific block at a time.
  msg::Message m;
  m.mutable_ticket_data()->add_cc("copia@loja.com");
  // Setting the deal block clears the ticket block set just before, since a one-of holds a single
  // member.
  m.mutable_deal_data()->set_amount(150.5);
  EXPECT_FALSE(m.has_ticket_data());
  EXPECT_EQ(m.type_specific_data_case(), msg::Message::kDealData);
  // Reading a member that is not set gives an empty default and does not switch the one-of back.
  EXPECT_TRUE(m.ticket_data().cc().empty());
  EXPECT_EQ(Escrito(m), R"({"dealData":{"amount":150.5}})");

  // The title rule is declared, not enforced by the record.
  for (const std::string& titulo : {std::string("ab"), std::string(201, 'x')}) {
    // Titles of 2 and 201 characters both pass through writing and reading unchanged, so the rule
    // has to be applied elsewhere.
    msg::Message t;
    t.set_title(titulo);
    msg::Message back;
    ASSERT_TRUE(DecodeJson(Escrito(t), &back).ok());
    EXPECT_EQ(back.title(), titulo);
  }

  // 64-bit sizes as text, bytes as base64, empty parts left out.
  msg::Attachment a;
  a.set_name("nota.pdf");
  a.set_data("abc");
  a.set_size(2048);
  // The three bytes of "abc" become "YWJj", and 2048 is quoted because a JSON number may lose
  // precision for large 64-bit values.
  EXPECT_EQ(Escrito(a), R"({"name":"nota.pdf","data":"YWJj","size":"2048"})");
  msg::Interaction vazia;
  // The mutable call makes the sub-message present though empty. The writer still leaves it out,
  // so its presence does not survive storage.
  vazia.mutable_channel_metadata();
  EXPECT_EQ(Escrito(vazia), "{}");

  // Either spelling of a name reads.
  for (const char* texto :
       {R"({"creatorId":"vendas@loja.com"})", R"({"creator_id":"vendas@loja.com"})"}) {
    SCOPED_TRACE(texto);
    msg::Message lido;
    ASSERT_TRUE(DecodeJson(texto, &lido).ok());
    EXPECT_EQ(lido.creator_id(), "vendas@loja.com");
  }
}

TEST(EsquemasDeMensagens, StoredNotificationsReadLeniently) {
  struct Caso {
    google::protobuf::Message* registro;
    const char* texto;
    const char* relido;
  };
  // The rows below reuse these records. The second row on n expects no "title" although the first
  // one set it, so decoding must replace the old content and not merge into it.
  notif::Notification n;
  notif::NotificationInbox inbox;
  notif::NotificationSetting setting;
  ::ai::aigateway::AiGateway gateway;
  // Each row has the record to fill, the stored text and the text expected when it is written
  // again. Field order and spelling come from the writer: "event_type" after "read" goes in,
  // "eventType" before "read" comes out.
  const Caso casos[] = {
      // A channel name the enum lacks drops that element only.
      {&n, R"({"title":"t","channels":["CHANNEL_EMAIL","CHANNEL_FAX","CHANNEL_PUSH"]})",
       R"({"title":"t","channels":["CHANNEL_EMAIL","CHANNEL_PUSH"]})"},
      // An unknown name leaves the field unset; an unknown key is dropped.
      {&n, R"({"scope":"SCOPE_GALAXIA","eventType":"e","antigo":{"x":1}})", R"({"eventType":"e"})"},
      // An undeclared number stays a number.
      {&n, R"({"category":42})", R"({"category":42})"},
      {&inbox, R"({"delivery":{"inApp":"sent"}})", R"({"delivery":{"inApp":"sent"}})"},
      {&inbox, R"({"read":true,"event_type":"fiscal.nfe.rejeitada"})",
       R"({"eventType":"fiscal.nfe.rejeitada","read":true})"},
      {&setting, R"({"events":{"a":{"enabled":"TOGGLE_OFF","channels":["X","CHANNEL_EMAIL"]}}})",
       R"({"events":{"a":{"enabled":"TOGGLE_OFF","channels":["CHANNEL_EMAIL"]}}})"},
      {&gateway, R"({"functionId":"dfe.explain_rejection","status":"GATEWAY_STATUS_ACTIVE","x":1})",
       R"({"functionId":"dfe.explain_rejection","status":"GATEWAY_STATUS_ACTIVE"})"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.texto);
    ASSERT_TRUE(DecodeJson(k.texto, k.registro).ok());
    // Comparing the whole text written again also shows what was dropped, which checks on single
    // fields could miss.
    EXPECT_EQ(Escrito(*k.registro), k.relido);
  }
  // Zero values write nothing; the device's key keeps its own spelling.
  notif::Notification zero;
  zero.set_scope(notif::SCOPE_UNSPECIFIED);
  zero.set_category(notif::CATEGORY_UNSPECIFIED);
  EXPECT_EQ(Escrito(zero), "{}");
  notif::NotificationDevice d;
  d.set_p256dh("BNc");
  d.set_kind(notif::CHANNEL_WEB_PUSH);
  // "kind" is written first although p256dh was set first: the order of the setters does not
  // matter.
  EXPECT_EQ(Escrito(d), R"({"kind":"CHANNEL_WEB_PUSH","p256dh":"BNc"})");
  EXPECT_EQ(notif::NotificationDevice::descriptor()->FindFieldByName("p256dh")->json_name(),
            "p256dh");
}

// One field under both of its names is refused and logged with the text,
// but a device's text (its push keys) never reaches the log.
TEST(EsquemasDeMensagens, OneFieldUnderBothNamesIsRefused) {
  // One captured log line. tem_dados tells a line without a "data" field from one whose data is
  // empty, which the string alone could not.
  struct Linha {
    std::string mensagem, erro, dados;
    bool tem_dados = false;
  };
  std::mutex mu;
  std::vector<Linha> linhas;
  // The hook refers to mu and linhas, which are locals of this test, so it has to be removed
  // before they go out of scope.
  const int gancho =
      dv::log::AddHook([&](dv::log::Level, std::string_view m, const dv::log::Fields& fields) {
        Linha l{std::string(m), {}, {}, false};
        for (const auto& f : fields) {
          if (f.key == "error") l.erro = f.value;
          if (f.key == "data") l.dados = f.value, l.tem_dados = true;
        }
        // The line is put together first and the lock is held just to append it.
        std::lock_guard<std::mutex> lock(mu);
        linhas.push_back(std::move(l));
      });
  notif::Notification n;
  notif::NotificationDevice d;
  msg::Message m;
  const std::string kNotificacao = R"({"eventType":"a","event_type":"b"})";
  const std::string kDevice = R"({"userId":"u1","user_id":"u2","auth":"segredo-do-navegador"})";
  EXPECT_FALSE(DecodeJson(kNotificacao, &n).ok());
  EXPECT_FALSE(DecodeJson(kDevice, &d).ok());
  // Both spellings hold the same value here and it is still refused: the duplicate counts, not a
  // conflict between values.
  EXPECT_FALSE(DecodeJson(R"({"creatorId":"a","creator_id":"a"})", &m).ok());
  // Flush comes first so that pending lines still reach the hook, then the hook is removed. The
  // lock is taken only afterwards, because the hook needs it to finish.
  dv::log::Flush();
  dv::log::RemoveHook(gancho);
  std::lock_guard<std::mutex> lock(mu);
  std::vector<Linha> falhas;
  // The hook sees other log lines too, so only those of failed decoding are kept.
  for (const auto& l : linhas)
    if (l.mensagem == "Erro ao deserializar JSON") falhas.push_back(l);
  ASSERT_EQ(falhas.size(), 3u);
  // The lines are in the order of the three calls: notification, device, message. The first
  // carries the refused text unchanged.
  EXPECT_EQ(falhas[0].dados, kNotificacao);
  EXPECT_FALSE(falhas[0].erro.empty());
  // For the device the field is missing altogether, not merely blank, while the error itself is
  // still logged.
  EXPECT_FALSE(falhas[1].tem_dados);
  EXPECT_FALSE(falhas[1].erro.empty());
  EXPECT_TRUE(falhas[2].tem_dados);
}

TEST(EsquemasDeMensagens, RealtimeEventOfAnInboxCopy) {
  notif::NotificationInbox copia;
  copia.set_id("i1");
  copia.set_title("Nota rejeitada");
  copia.set_category(notif::CATEGORY_FISCAL);
  copia.set_priority(notif::PRIORITY_HIGH);
  copia.set_event_type("fiscal.nfe.rejeitada");
  // The source id is not part of the event, so it appears in none of the texts below.
  copia.set_source_id("nao vai");
  // Parts that are not set, here the body, the action link and the creation time, are left out and
  // not sent empty. Enums travel by name.
  EXPECT_EQ(dv::notification::EventoDaCopia(copia).dump(),
            R"({"type":"notification","inboxId":"i1","title":"Nota rejeitada",)"
            R"("category":"CATEGORY_FISCAL","priority":"PRIORITY_HIGH",)"
            R"("eventType":"fiscal.nfe.rejeitada"})");
  copia.mutable_created_at()->set_seconds(1767225600);
  // The 0.9 seconds are cut off, not rounded: createdAt stays 1767225600.
  copia.mutable_created_at()->set_nanos(900000000);
  copia.set_action_url("/nfce/12");
  copia.set_body("Rejeição 539");
  EXPECT_EQ(dv::notification::EventoDaCopia(copia).dump(),
            R"({"type":"notification","inboxId":"i1","title":"Nota rejeitada",)"
            R"("body":"Rejeição 539","category":"CATEGORY_FISCAL","priority":"PRIORITY_HIGH",)"
            R"("eventType":"fiscal.nfe.rejeitada","actionUrl":"/nfce/12","createdAt":1767225600})");
  // Even an empty copy gives an event with its type, so a receiver can tell what it is.
  EXPECT_EQ(dv::notification::EventoDaCopia(notif::NotificationInbox()).dump(),
            R"({"type":"notification"})");
}

TEST(EsquemasDeMensagens, MessageTemplateJsonForm) {
  namespace tpl = ::apps::message::template_;
  tpl::MessageTemplate t;
  t.set_id("t1");
  EXPECT_EQ(Escrito(t), R"({"id":"t1"})");
  t.set_channel(msg::CHANNEL_EMAIL);
  t.set_event_type("pedido.link");
  tpl::WhatsAppOfficial* w = t.mutable_whatsapp_official();
  w->set_name("link_do_pedido");
  // The approved version is a nested record with a name of its own, which must not be mixed up
  // with the current name beside it.
  w->mutable_approved()->set_name("link_antigo");
  const std::string escrito = Escrito(t);
  // Looks for pieces of the text, so the order of the top-level fields is not pinned here.
  EXPECT_NE(escrito.find(R"("channel":"CHANNEL_EMAIL")"), std::string::npos) << escrito;
  EXPECT_NE(
      escrito.find(
          R"("whatsappOfficial":{"name":"link_do_pedido","approved":{"name":"link_antigo"}})"),
      std::string::npos)
      << escrito;
  tpl::MessageTemplate lido;
  // Reading the text back shows that the nested name and the enum survive the round trip.
  ASSERT_TRUE(DecodeJson(escrito, &lido).ok());
  EXPECT_EQ(lido.whatsapp_official().approved().name(), "link_antigo");
  EXPECT_EQ(lido.channel(), msg::CHANNEL_EMAIL);
}

}  // namespace
}  // namespace esquemas_de_mensagens
