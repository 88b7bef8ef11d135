/*
 * Publishes changes of tables to the live feed, on one channel per company. Events arrive by two
 * paths: direct calls to the Broadcast functions, and bus messages that AoEventoDePedido decodes
 * into a sales document. Both build their JSON through Evento, so the screens get the same keys
 * either way. The publishing side takes the company from the Context and the subscribing side from
 * its request; CanalDeMesas turns both into the channel name, and they meet only if the ids agree.
 */
#include "apps/vendas/mesas/events.h"

#include <google/protobuf/util/json_util.h>

#include <cmath>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "models/context_helpers.h"
#include "realtime/realtime.h"
#include "types/timestamp.h"

namespace dv::mesas {
namespace {

// Money as the screens read it: a whole amount as an integer (0, 30), any
// other as the shortest decimal that reads back the same.
nlohmann::ordered_json Numero(double v) {
  // 30.0 goes out as 30, while 12.5 stays a double. The limit of 9e15 lies below 2^53, where a
  // double still holds every whole number exactly, and keeps the cast within int64_t; infinities
  // and NaN are never cast.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

nlohmann::ordered_json Evento(std::string_view tipo, int32_t numero, const std::string& setor,
                              ::pedido::ConsumptionStatus status, const std::string& pedido_id,
                              int32_t pedido_numero, double total, int itens, absl::Time agora) {
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys sent.
  nlohmann::ordered_json e;
  e["eventType"] = std::string(tipo);
  e["number"] = numero;
  e["sector"] = setor;
  e["status"] = ::pedido::ConsumptionStatus_Name(status);
  e["orderId"] = pedido_id;
  e["orderNumber"] = pedido_numero;
  e["orderTotal"] = Numero(total);
  e["itemsCount"] = itens;
  e["timestamp"] = absl::ToUnixSeconds(agora);
  return e;
}

std::string OrgDe(const Context& ctx) { return models::GetOrgFromContext(ctx).id(); }

// Gives a subscriber its channel. It must go through CanalDeMesas as the publishers do, or the
// screen would listen where nothing is sent.
absl::StatusOr<std::string> CanalDoTopico(const realtime::SubscribeRequest& req) {
  return CanalDeMesas(req.OrgID);
}

// Built on the first call and shared afterwards. DetermineEventType compares the same names: one
// added here without a branch there is announced as "update" or "closing".
const std::vector<std::string>& EventosSeguidos() {
  static const std::vector<std::string> eventos = {
      "EVENT_PEDIDO_CREATE",        "EVENT_PEDIDO_UPDATE",
      "EVENT_PEDIDO_DELETE",        "EVENT_PEDIDO_ADDPRODUCT",
      "EVENT_PEDIDO_UPDATEPRODUCT", "EVENT_PEDIDO_DELETEPRODUCT",
      "EVENT_PEDIDO_CANCEL",        ::pedido::Events_Name(::pedido::EVENT_PEDIDO_FECHADO)};
  return eventos;
}

}  // namespace

std::string CanalDeMesas(std::string_view org_id) {
  return absl::StrCat("mesas-update-", ToAbsl(org_id));
}

void RegistraTopicoDeMesas(realtime::Feeds& feeds) {
  feeds.RegisterTopicOnce({kTopicoMesas, false, CanalDoTopico, realtime::AuthorizeOrg});
}

// The handler owns a share of feeds, so the object it publishes on lives at least as long as the
// handler itself.
void AssinaEventosDePedido(eventbus::Service& bus, std::shared_ptr<realtime::Feeds> feeds) {
  // A bus that cannot take the subscription leaves only the direct
  // announcements; selling goes on.
  bus.Subscribe(EventosSeguidos(), kAssinanteTempoReal, true,
                [feeds = std::move(feeds)](const Context& ctx, const eventbus::Message& m) {
                  return AoEventoDePedido(*feeds, ctx, m);
                })
      .IgnoreError();
}

nlohmann::ordered_json MesaUpdateEvent(std::string_view tipo, const ::pedido::Pedido& doc,
                                       absl::Time agora) {
  const auto& c = doc.consumption_control();
  return Evento(tipo, c.number(), c.sector(), c.status(), doc.id(), doc.numero(), doc.valortotal(),
                doc.produtos_size(), agora);
}

void BroadcastMesaUpdate(realtime::Feeds* feeds, const Context& ctx, std::string_view tipo,
                         const ::pedido::Pedido& doc, absl::Time agora) {
  // The null test comes first, so feeds can be used without further checks below.
  if (!feeds || !doc.has_consumption_control()) return;
  const auto& c = doc.consumption_control();
  // Only a valid release date silences the event; an unset or out-of-range one does not.
  if (c.has_released_at() && types::TimestampValido(c.released_at())) return;
  const std::string org = OrgDe(ctx);
  feeds->Publish(CanalDeMesas(org), MesaUpdateEvent(tipo, doc, agora));
  log::Debug("Broadcast manual de mesa enviado",
             {{"org", org}, {"mesa", c.number()}, {"eventType", std::string(tipo)}});
}

void BroadcastMesaFree(realtime::Feeds* feeds, const Context& ctx, int32_t numero,
                       const std::string& setor, absl::Time agora) {
  if (!feeds) return;
  const std::string org = OrgDe(ctx);
  // There is no document behind a free table, so the order id is blank and order number, total and
  // item count are 0, yet every key is still sent.
  feeds->Publish(CanalDeMesas(org), Evento("free", numero, setor, ::pedido::CONSUMPTION_STATUS_FREE,
                                           "", 0, 0, 0, agora));
  log::Debug("Broadcast de mesa livre enviado",
             {{"org", org}, {"mesa", numero}, {"event", "free"}});
}

// The event name decides first. The document's status matters only for names that match no branch,
// such as EVENT_PEDIDO_UPDATE, which gives "closing" on a table being closed and "update"
// otherwise.
std::string DetermineEventType(std::string_view evento, const ::pedido::Pedido& doc) {
  if (evento == "EVENT_PEDIDO_CREATE") return "create";
  if (evento == "EVENT_PEDIDO_CANCEL" || evento == "EVENT_PEDIDO_DELETE" ||
      evento == ::pedido::Events_Name(::pedido::EVENT_PEDIDO_FECHADO)) {
    return "close";
  }
  if (evento == "EVENT_PEDIDO_ADDPRODUCT" || evento == "EVENT_PEDIDO_UPDATEPRODUCT" ||
      evento == "EVENT_PEDIDO_DELETEPRODUCT") {
    return "product_update";
  }
  return doc.consumption_control().status() == ::pedido::CONSUMPTION_STATUS_CLOSING ? "closing"
                                                                                    : "update";
}

absl::Status AoEventoDePedido(realtime::Feeds& feeds, const Context& ctx,
                              const eventbus::Message& m) {
  ::pedido::Pedido doc;
  // The same payload would fail to decode on every delivery, so it is logged and acknowledged
  // instead of being left pending.
  if (auto st = dao::sqlitejson::DecodeJson(m.Data, &doc); !st.ok()) {
    log::Error("Erro ao deserializar pedido para o tempo real de mesas",
               {log::Err(std::string(st.message()))});
    m.Ack();
    return absl::OkStatus();
  }
  // Number 0 is what an unset proto3 field reads as, so such a sale belongs to no table. The
  // release date is not consulted here, unlike in BroadcastMesaUpdate.
  if (!doc.has_consumption_control() || doc.consumption_control().number() == 0) {
    m.Ack();
    return absl::OkStatus();
  }
  const std::string tipo = DetermineEventType(m.EventName, doc);
  const std::string org = OrgDe(ctx);
  feeds.Publish(CanalDeMesas(org), MesaUpdateEvent(tipo, doc, absl::Now()));
  const auto& c = doc.consumption_control();
  log::Debug("Evento de tempo real de mesa enviado",
             {{"org", org},
              {"mesa", c.number()},
              {"sector", c.sector()},
              {"eventType", tipo},
              {"status", ::pedido::ConsumptionStatus_Name(c.status())}});
  // As on the two early exits, the message is acknowledged before OK is returned; a new exit must
  // do the same.
  m.Ack();
  return absl::OkStatus();
}

}  // namespace dv::mesas
