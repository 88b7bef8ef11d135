// The table screens' live feed: one `MesaUpdateEvent` per change of a table
// on the company's channel "mesas-update-<org>", sent by the tables service
// after its own changes and by the bus subscriber "mesas-realtime" for the
// sales-document events of any service.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "realtime/realtime.h"

namespace dv::mesas {

inline constexpr char kTopicoMesas[] = "mesas";
inline constexpr char kAssinanteTempoReal[] = "mesas-realtime";

std::string CanalDeMesas(std::string_view org_id);

// Registers the topic "mesas" on feeds (once: later calls do nothing).
void RegistraTopicoDeMesas(realtime::Feeds& feeds);
// Subscribes the bus handler, publishing on feeds, to the sales-document
// events of the bus.
void AssinaEventosDePedido(eventbus::Service& bus, std::shared_ptr<realtime::Feeds> feeds);

// The event's keys, always all of them, in this order: eventType, number,
// sector, status, orderId, orderNumber, orderTotal, itemsCount, timestamp.
nlohmann::ordered_json MesaUpdateEvent(std::string_view tipo, const ::pedido::Pedido& doc,
                                       absl::Time agora);

// A change made by the tables service; a document without a table part or
// already released is not announced. No feeds: nothing is published.
void BroadcastMesaUpdate(realtime::Feeds* feeds, const Context& ctx, std::string_view tipo,
                         const ::pedido::Pedido& doc, absl::Time agora);
// A table that became free.
void BroadcastMesaFree(realtime::Feeds* feeds, const Context& ctx, int32_t numero,
                       const std::string& setor, absl::Time agora);

// "create", "close", "product_update", else "closing" for a closing table
// and "update".
std::string DetermineEventType(std::string_view evento, const ::pedido::Pedido& doc);

// The bus handler: a sales document with a table number becomes one event
// of its company; nothing is ever reported back to the bus.
absl::Status AoEventoDePedido(realtime::Feeds& feeds, const Context& ctx,
                              const eventbus::Message& m);

}  // namespace dv::mesas
