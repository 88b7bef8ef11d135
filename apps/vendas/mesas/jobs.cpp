// Moving a table's sale: transfer, release, re-occupation, and the automatic
// release of tables forgotten open.
#include <map>
#include <nlohmann/json.hpp>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/vendas/mesas/events.h"
#include "apps/vendas/mesas/internos.h"
#include "apps/vendas/mesas/service.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::mesas {
namespace {

inline constexpr char kPedidoNaoEncontrado[] = "Pedido não encontrado";
inline constexpr char kSemMesa[] = "Pedido não está vinculado a uma mesa/cartão";

// Event details as JSON text, keys in the order written; text that is not
// UTF-8 is replaced rather than refused.
std::string Detalhes(const nlohmann::ordered_json& j) {
  // The -1 writes one compact line and false leaves accented letters as UTF-8. The library's
  // default handler would throw on an invalid byte.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Abertura(const google::protobuf::Timestamp& ts) {
  if (!types::TimestampValido(ts)) return "";
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", types::Instante(ts), absl::UTCTimeZone());
}

// The limit is inclusive: with corte at 10:00, a table opened at 10:00 is overdue and one opened
// at 10:01 is not. A table without a valid opening time is not overdue, so the automatic release
// leaves it open.
bool Vencida(const ::pedido::Pedido& doc, absl::Time corte) {
  if (!doc.has_consumption_control()) return false;
  const auto& aberta = doc.consumption_control().opened_at();
  return doc.consumption_control().has_opened_at() && types::TimestampValido(aberta) &&
         types::Instante(aberta) <= corte;
}

}  // namespace

absl::StatusOr<::pedido::Pedido> Service::LeDocumento(const Context& ctx, const std::string& id) {
  ::pedido::GetPedidoRequest req;
  req.set_id(id);
  auto r = Get(ctx, req);
  if (!r.ok()) return r.status();
  if (!r->has_pedido()) return absl::NotFoundError(kPedidoNaoEncontrado);
  return std::move(*r->mutable_pedido());
}

absl::StatusOr<::mesas::TransferResponse> Service::Transfer(const Context& ctx,
                                                            const ::mesas::TransferRequest& r) {
  // Held until the end so that no other Create, Update, Transfer or Reassign can take the
  // destination between the check below and the write.
  std::lock_guard trava(mesas_);
  auto lido = LeDocumento(ctx, r.order_id());
  if (!lido.ok()) return lido.status();
  ::pedido::Pedido& doc = *lido;
  if (!doc.has_consumption_control())
    return absl::InvalidArgumentError("Pedido nao possui controle de mesa/cartao");
  // The order itself is excluded, so a move that only changes the sector is not refused because of
  // its own table. With an empty to_sector the check looks at the number in all sectors, since
  // MesaAberta then adds no sector condition.
  if (auto st = ConfereMesaLivre(ctx, r.to_number(), r.to_sector(), r.order_id()); !st.ok())
    return st;
  auto* c = doc.mutable_consumption_control();
  // Copied before the setters overwrite them: the event and the notice that frees the old table
  // both need the origin.
  const int32_t de_numero = c->number();
  const std::string de_setor = c->sector();
  c->set_number(r.to_number());
  c->set_sector(r.to_sector());
  if (!r.to_sector().empty()) c->set_sector_name(r.to_sector());
  c->set_display_name(FormatDisplayName(*c));
  nlohmann::ordered_json detalhes;
  detalhes["from_number"] = de_numero;
  detalhes["from_sector"] = de_setor;
  detalhes["to_number"] = r.to_number();
  detalhes["to_sector"] = r.to_sector();
  detalhes["reason"] = r.reason();
  const absl::Time agora = deps_.agora();
  // The event is added to the local copy and reaches the store inside the update request, where
  // AoAtualizar copies over the events whose id is not stored yet.
  AddEvent(doc, ::pedido::PEDIDO_EVENT_TYPE_TABLE_TRANSFER,
           absl::StrFormat("Transferido de Mesa %d para Mesa %d", de_numero, r.to_number()),
           Detalhes(detalhes), agora);
  ::pedido::UpdatePedidoRequest u;
  u.set_id(doc.id());
  *u.mutable_pedido() = doc;
  // Goes straight to the instance's server because this service's Update takes mesas_, already
  // held here. Without the mark on the context AoAtualizar would store the new table but drop the
  // event.
  auto salvo =
      pedido::PedidoServer(vendas_->PedidoServer).Update(internos::ComMarcaDeTransferencia(ctx), u);
  if (!salvo.ok()) return salvo.status();
  // Sent after the save, so a move that failed is not announced. One order touches two tables
  // here: the old number becomes free and the new one shows the order.
  BroadcastMesaFree(deps_.vendas.tempoReal.get(), ctx, de_numero, de_setor, agora);
  BroadcastMesaUpdate(deps_.vendas.tempoReal.get(), ctx, "transfer_to", doc, agora);
  ::mesas::TransferResponse out;
  out.set_success(true);
  out.set_message(absl::StrFormat("Pedido transferido para mesa %d", r.to_number()));
  *out.mutable_order() = std::move(doc);
  return out;
}

// Checks the order through the normal read and leaves the change to LiberaMesa. A table already
// released is answered with success too, as LiberaMesa then returns OK without writing.
absl::StatusOr<::mesas::ReleaseResponse> Service::Release(const Context& ctx,
                                                          const ::mesas::ReleaseRequest& r) {
  auto doc = LeDocumento(ctx, r.order_id());
  if (!doc.ok()) return doc.status();
  if (!doc->has_consumption_control() || doc->consumption_control().number() == 0)
    return absl::FailedPreconditionError(kSemMesa);
  if (auto st = LiberaMesa(ctx, doc->id(), false); !st.ok()) return st;
  ::mesas::ReleaseResponse out;
  out.set_success(true);
  out.set_message("Mesa liberada. O pedido continua pendente.");
  return out;
}

// Undoes a release while the sale is pending and no other sale took the table. mesas_ covers both
// the free check and the write in ReocupaMesa, which does not check occupancy itself.
absl::StatusOr<::mesas::ReassignResponse> Service::Reassign(const Context& ctx,
                                                            const ::mesas::ReassignRequest& r) {
  std::lock_guard trava(mesas_);
  auto lido = LeDocumento(ctx, r.order_id());
  if (!lido.ok()) return lido.status();
  ::pedido::Pedido& doc = *lido;
  if (!doc.has_consumption_control() || doc.consumption_control().number() == 0)
    return absl::FailedPreconditionError(kSemMesa);
  const auto& c = doc.consumption_control();
  if (!internos::Liberada(c)) {
    return absl::FailedPreconditionError(
        absl::StrFormat("%s já está ocupada por este pedido", FormatDisplayName(c)));
  }
  if (doc.situacao() != "PENDENTE")
    return absl::FailedPreconditionError("Só é possível reocupar a mesa de um pedido pendente");
  if (auto st = ConfereMesaLivre(ctx, c.number(), c.sector(), doc.id()); !st.ok()) return st;
  // Must be a copy: c refers into doc, which ReocupaMesa overwrites with the document it stored.
  const std::string nome = c.display_name().empty() ? FormatDisplayName(c) : c.display_name();
  if (auto st = ReocupaMesa(ctx, doc.id(), &doc); !st.ok()) return st;
  ::mesas::ReassignResponse out;
  out.set_success(true);
  out.set_message(absl::StrFormat("%s reocupada por este pedido.", nome));
  *out.mutable_order() = std::move(doc);
  return out;
}

// Frees the table and leaves situacao alone, so the sale stays pending. aindaVale, when given, is
// asked about the freshly read document and may call the release off; an empty function means no
// further condition.
absl::Status Service::LiberaMesa(const Context& ctx, const std::string& id, bool automatico,
                                 const std::function<bool(const ::pedido::Pedido&)>& aindaVale) {
  // The stored document read again under its lock: lines or payments added
  // since the caller read it stay.
  auto travado = pedido::DocumentoTravado::LeExistente(*dao_, ctx, id, kPedidoNaoEncontrado);
  if (!travado.ok()) return travado.status();
  ::pedido::Pedido& doc = (*travado)->Doc();
  // A repeated release ends here, without a second event, write or notice.
  if (!doc.has_consumption_control() || internos::Liberada(doc.consumption_control()))
    return absl::OkStatus();
  if (aindaVale && !aindaVale(doc)) return absl::OkStatus();
  auto* c = doc.mutable_consumption_control();
  const std::string nome =
      c->display_name().empty() ? absl::StrFormat("Mesa %d", c->number()) : c->display_name();
  nlohmann::ordered_json detalhes;
  detalhes["number"] = c->number();
  detalhes["sector"] = c->sector();
  detalhes["sectorName"] = c->sector_name();
  detalhes["openedAt"] = Abertura(c->opened_at());
  const absl::Time agora = deps_.agora();
  // The text reads like "Mesa 5 liberada manualmente (aberta há 2h 5min)". The same agora serves
  // the elapsed time, the event and released_at, so the three agree.
  AddEvent(doc, ::pedido::PEDIDO_EVENT_TYPE_TABLE_RELEASED,
           absl::StrFormat("%s liberada %s (aberta há %s)", nome,
                           automatico ? "automaticamente" : "manualmente",
                           FormatElapsedTime(c->opened_at(), agora)),
           Detalhes(detalhes), agora);
  *c->mutable_released_at() = types::ToTimestamp(agora);
  c->set_status(::pedido::CONSUMPTION_STATUS_FREE);
  c->set_closing_requested(false);
  // Straight to the plain store: no hook, version, sales event or queue row.
  if (auto st = dao_->Update((*travado)->Ctx(), doc, {}); !st.ok()) return st;
  // The plain write runs no OnAfterUpdate hook, so the notice has to be sent here, once the store
  // has accepted the change.
  BroadcastMesaFree(deps_.vendas.tempoReal.get(), ctx, c->number(), c->sector(), agora);
  return absl::OkStatus();
}

// Counterpart of LiberaMesa on the same plain store path. The caller must hold mesas_ and have
// found the table free; saida may be null, and is left untouched when the table is not released.
absl::Status Service::ReocupaMesa(const Context& ctx, const std::string& id,
                                  ::pedido::Pedido* saida) {
  auto travado = pedido::DocumentoTravado::LeExistente(*dao_, ctx, id, kPedidoNaoEncontrado);
  if (!travado.ok()) return travado.status();
  ::pedido::Pedido& doc = (*travado)->Doc();
  if (!doc.has_consumption_control() || !internos::Liberada(doc.consumption_control()))
    return absl::OkStatus();
  auto* c = doc.mutable_consumption_control();
  const std::string nome = c->display_name().empty() ? FormatDisplayName(*c) : c->display_name();
  const absl::Time agora = deps_.agora();
  AddEvent(doc, ::pedido::PEDIDO_EVENT_TYPE_TABLE_REASSIGNED,
           absl::StrFormat("%s reocupada (liberação desfeita)", nome), "", agora);
  // Clearing the mark makes the number count as taken again. The opening restarts at agora because
  // the old one could already be past the limit: a table opened 30 hours ago under a 24 hour limit
  // would be released by the next automatic run.
  c->clear_released_at();
  c->set_status(::pedido::CONSUMPTION_STATUS_OCCUPIED);
  *c->mutable_opened_at() = types::ToTimestamp(agora);
  if (auto st = dao_->Update((*travado)->Ctx(), doc, {}); !st.ok()) return st;
  BroadcastMesaUpdate(deps_.vendas.tempoReal.get(), ctx, "update", doc, agora);
  if (saida != nullptr) {
    *saida = doc;
    vendas_->PedidoServer->OutputParse(ctx, *saida);
  }
  return absl::OkStatus();
}

// ---- automatic release ------------------------------------------------------------

absl::StatusOr<absl::Time> Service::Corte(const Context& ctx) {
  if (!deps_.configuracao) return absl::FailedPreconditionError("configuração não disponível");
  auto cfg = deps_.configuracao(ctx);
  if (!cfg.ok()) return cfg.status();
  int horas = cfg->vendas().consumption_control().auto_close_table_hours();
  // Zero, which is also the unset value, and negative limits fall back to 24 hours. With a limit
  // of 6 and agora at 20:00 the cutoff is 14:00.
  if (horas <= 0) horas = 24;
  return deps_.agora() - absl::Hours(horas);
}

// Works through the list one document at a time; a failed release is logged and the rest go on, so
// the result is OK even then.
absl::Status Service::AutoLiberaDocumentos(const Context& ctx, absl::Time corte,
                                           const std::vector<::pedido::Pedido>& docs) {
  // Decided again on the document as stored when its lock is taken: one
  // re-occupied or closed since the list stays as it is.
  auto aindaVale = [corte](const ::pedido::Pedido& d) {
    return d.situacao() == "PENDENTE" && Vencida(d, corte);
  };
  for (const auto& d : docs) {
    // A first test on the listed copy spares taking the lock for tables still within the limit.
    if (!Vencida(d, corte)) continue;
    if (auto st = LiberaMesa(ctx, d.id(), true, aindaVale); !st.ok())
      log::Error("Erro ao liberar mesa automaticamente", {log::Err(st), {"pedido", d.id()}});
  }
  return absl::OkStatus();
}

absl::Status Service::AutoLiberaMesas(const Context& ctx) {
  auto corte = Corte(ctx);
  if (!corte.ok()) return corte.status();
  ::Filter f;
  filter::Builder(&f).NotNull("consumptionControl.number");
  internos::MesaAberta(&f, "");
  auto lidos = dao_->List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  std::vector<::pedido::Pedido> docs;
  docs.reserve(lidos->size());
  for (const auto& m : *lidos) docs.push_back(static_cast<const ::pedido::Pedido&>(*m));
  return AutoLiberaDocumentos(ctx, *corte, docs);
}

absl::Status Service::AutoLiberaMesasDeTodas(const Context& ctx) {
  auto* meta = dynamic_cast<dao::MetadataCrud*>(dao_.get());
  if (meta == nullptr) return absl::FailedPreconditionError(kSemMetadata);
  ::Filter f;
  filter::Builder(&f).NotNull("consumptionControl.number");
  internos::MesaAberta(&f, "");
  auto lidos = meta->ListWithMeta(
      models::TodasAsOrganizacoes(models::SetInternalRequest(ctx, deps_.vendas.tokenInterno)), f);
  if (!lidos.ok()) return lidos.status();
  // Keeps the cutoff of each organization already seen, so ten tables of one organization cost one
  // configuration read. A failed read is not kept: its row is skipped and the organization's next
  // row tries again.
  std::map<std::string, absl::Time> cortes;
  for (const auto& r : *lidos) {
    if (!r.record || r.tenant_id.empty()) continue;
    // Built from Background() and not from ctx, which keeps the all-organizations scope of the
    // list out of the configuration read and the release.
    const Context empresa = models::SetInternalRequest(
        models::AddCtxValue(Background(), "org", r.tenant_id), deps_.vendas.tokenInterno);
    auto it = cortes.find(r.tenant_id);
    if (it == cortes.end()) {
      auto corte = Corte(empresa);
      if (!corte.ok()) {
        log::Error("Erro ao ler a configuração para auto-liberar mesas",
                   {log::Err(corte.status()), {"org", r.tenant_id}});
        continue;
      }
      it = cortes.emplace(r.tenant_id, *corte).first;
    }
    const auto& doc = static_cast<const ::pedido::Pedido&>(*r.record);
    if (auto st = AutoLiberaDocumentos(empresa, it->second, {doc}); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// The job holds a weak pointer, so whoever keeps the job does not keep the service alive;
// weak_from_this needs the service to be owned by a shared_ptr already.
std::vector<app::Job> Service::GetJobs() {
  app::Job job;
  job.Name = kJobAutoLibera;
  job.Description =
      "Libera mesas/cartões abertos há mais que o limite configurado, mantendo o pedido pendente";
  std::weak_ptr<Service> fraco = weak_from_this();
  job.Execute = [fraco](const Context& ctx) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de mesas encerrado");
    return s->AutoLiberaMesasDeTodas(ctx);
  };
  return {std::move(job)};
}

}  // namespace dv::mesas
