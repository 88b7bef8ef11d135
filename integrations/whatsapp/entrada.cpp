#include "integrations/whatsapp/entrada.h"

#include <algorithm>

#include "apps/whatsapp/whatsapp_inbound.pb.h"
#include "base/log.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::waprov {
namespace {

using ::apps::whatsapp::Inbound;

// Records one contact may have under the ninth-digit forms of its phone.
constexpr int kFormasDoTelefone = 10;

absl::Time Recebida(const Inbound& i) {
  return i.has_received_at() ? types::Instante(i.received_at()) : absl::UnixEpoch();
}

}  // namespace

absl::Status InboundStore::Subscribe(eventbus::Service& bus) {
  auto st = bus.Subscribe(
      {kTopicoDeEntrada}, kAssinanteDeEntrada, true,
      [this](const Context& ctx, const eventbus::Message& m) { return Handle(ctx, m); });
  if (!st.ok()) {
    log::Error("erro ao registrar consumidor de entrada de WhatsApp", {log::Err(st)});
  }
  return st;
}

absl::Status InboundStore::Handle(const Context& ctx, const eventbus::Message& m) const {
  auto e = ParseInboundEvent(m.Data);
  if (!e.ok()) {
    log::Error("erro ao deserializar evento de entrada de WhatsApp", {log::Err(e.status())});
    return absl::OkStatus();
  }
  if (str::TrimSpace(e->TenantID).empty()) {
    log::Warn("evento de entrada de WhatsApp sem tenant; ignorado");
    return absl::OkStatus();
  }
  if (e->Kind == "message") {
    // The event's tenant, whatever organisation the publisher's context
    // named: the store reads "tenant" before "org".
    Context da_org =
        models::AddCtxValue(ctx, "org", e->TenantID).WithValue<std::string>("tenant", e->TenantID);
    Persist(models::SetInternalRequest(da_org, token_), *e);
  }
  m.Ack();
  return absl::OkStatus();
}

void InboundStore::Persist(const Context& ctx, const InboundEvent& e) const {
  const std::string telefone = str::OnlyNumbers(e.Phone);
  if (store_ == nullptr || e.FromMe || e.IntegrationID.empty() || telefone.empty()) return;
  // Digits only, so that one contact written with or without punctuation
  // has one record.
  const std::string id = e.IntegrationID + ":" + telefone;
  Inbound novo;
  novo.set_id(id);
  novo.set_integration_id(e.IntegrationID);
  novo.set_instance_id(e.InstanceID);
  novo.set_provider(e.Provider);
  novo.set_contact_phone(telefone);
  novo.set_contact_name(e.Name);
  novo.set_direction("inbound");
  types::SetTimestamp(e.Timestamp, novo.mutable_received_at());
  // Read, then update what is there or insert; an insert that loses a race
  // with another event of the contact is read and compared again.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    auto lido = store_->Get(ctx, id);
    if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) {
      log::Error("erro ao ler a última mensagem de WhatsApp recebida do contato",
                 {log::Field("org", models::GetCtxValue(ctx, "org")), log::Err(lido.status())});
      return;
    }
    const bool existe = lido.ok() && *lido != nullptr;
    if (existe && Recebida(static_cast<const Inbound&>(**lido)) >= e.Timestamp) return;
    auto salvo = store_->Save(ctx, !existe, {&novo});
    if (salvo.ok()) return;
    if (!existe && dv::Is(salvo.status(), dao::ErrRecordExists)) continue;
    log::Error("erro ao gravar a última mensagem de WhatsApp recebida do contato",
               {log::Field("org", models::GetCtxValue(ctx, "org")), log::Err(salvo.status())});
    return;
  }
}

absl::Time InboundStore::LastInboundAt(const Context& ctx, const std::string& integracao,
                                       const std::string& telefone) const {
  const std::string digitos = str::OnlyNumbers(telefone);
  if (store_ == nullptr || digitos.empty() || integracao.empty()) return kNuncaEscreveu;
  ::Filter f;
  filter::Builder(&f)
      .Eq("integrationId", integracao)
      .InStrings("contactPhone", str::NinthDigitVariantsBR(digitos))
      .Eq("direction", "inbound")
      .OrderByDesc("receivedAt");
  f.set_limit(kFormasDoTelefone);
  auto lidos = store_->List(ctx, f);
  if (!lidos.ok() || lidos->empty()) return kNuncaEscreveu;
  // The latest of the forms, whatever order the stored times sort in.
  absl::Time ultima = kNuncaEscreveu;
  for (const auto& r : *lidos) {
    if (r != nullptr) ultima = std::max(ultima, Recebida(static_cast<const Inbound&>(*r)));
  }
  return ultima;
}

}  // namespace dv::waprov
