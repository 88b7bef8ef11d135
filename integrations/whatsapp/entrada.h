// When each contact last wrote to a WhatsApp account: the incoming events of
// the bus kept as one Inbound record per account and phone (digits only), and
// the customer-service window the official API allows free text in.
#pragma once

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "base/context.h"
#include "dao/crud.h"
#include "integrations/whatsapp/registros.h"
#include "models/token_interno.h"

namespace dv::waprov {

inline constexpr char kTopicoDeEntrada[] = "integration.whatsapp.inbound";
inline constexpr char kAssinanteDeEntrada[] = "whatsapp-inbound-persist";
// No message of the contact on record.
inline constexpr absl::Time kNuncaEscreveu = absl::InfinitePast();
// Free text goes only this long after the contact's last message.
inline constexpr absl::Duration kJanelaDeAtendimento = absl::Hours(24);

class InboundStore {
 public:
  // store: the Inbound records, in the organisation the context names.
  InboundStore(std::shared_ptr<dao::Crud> store, models::TokenInterno token)
      : store_(std::move(store)), token_(std::move(token)) {}

  // The handler under "whatsapp-inbound-persist", delivered in process.
  absl::Status Subscribe(eventbus::Service& bus);

  // One bus message: a "message" event is kept in its tenant; every event
  // is acknowledged but one that does not decode or has no tenant. Never
  // fails.
  absl::Status Handle(const Context& ctx, const eventbus::Message& m) const;

  // Keeps the event's instant when it is newer than the one on record
  // (updated when found, inserted otherwise); own messages and events
  // without account or phone keep nothing. Failures are logged.
  void Persist(const Context& ctx, const InboundEvent& e) const;

  // The contact's latest message to the account, under any of the phone's
  // ninth-digit forms; kNuncaEscreveu when none or on any failure.
  absl::Time LastInboundAt(const Context& ctx, const std::string& integracao,
                           const std::string& telefone) const;

 private:
  std::shared_ptr<dao::Crud> store_;
  models::TokenInterno token_;
};

}  // namespace dv::waprov
