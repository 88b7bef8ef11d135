// Pull: what changed in the cloud since the last pull (sales documents, NFC-e
// notes, pump commands), paged by a time cursor kept in sync_state.
#include "absl/strings/str_format.h"
#include "apps/sync/device/manager.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/trava.h"
#include "google/protobuf/util/time_util.h"

namespace dv::sync {
namespace {

using google::protobuf::Timestamp;
using google::protobuf::util::TimeUtil;

constexpr char kCursorKey[] = "last_pull_at";
constexpr int kMaxPullLimit = 1000;

bool Valid(const Timestamp& t) {
  return t.seconds() >= TimeUtil::kTimestampMinSeconds &&
         t.seconds() <= TimeUtil::kTimestampMaxSeconds && t.nanos() >= 0 && t.nanos() <= 999999999;
}

absl::Time ToTime(const Timestamp& t) {
  return absl::FromUnixSeconds(t.seconds()) + absl::Nanoseconds(t.nanos());
}

Timestamp FromTime(absl::Time t) {
  Timestamp ts;
  int64_t s = absl::ToUnixSeconds(t);
  ts.set_seconds(s);
  ts.set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(s))));
  return ts;
}

std::string WholeSeconds(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::FromUnixSeconds(absl::ToUnixSeconds(t)),
                          absl::UTCTimeZone());
}

}  // namespace

absl::StatusOr<std::unique_ptr<Manager::Pedido>> Manager::PedidoPorCampo(const Context& ctx,
                                                                         const std::string& field,
                                                                         const std::string& value) {
  ::Filter f;
  auto* c = f.add_conditions();
  c->set_field_name(field);
  c->set_operator_(::EQUALS);
  c->set_value(value);
  f.set_limit(1);
  auto list = pedidos_->List(ctx, f);
  if (!list.ok()) return list.status();
  if (list->empty()) return std::unique_ptr<Pedido>();
  return std::unique_ptr<Pedido>(static_cast<Pedido*>(list->front().release()));
}

namespace {
// Changes the sales document with that id under its record lock, starting
// from the stored copy as it is now: only what change() touches is written.
absl::Status AlteraPedido(dao::Crud& store, const Context& ctx, const std::string& id,
                          const std::function<void(::pedido::Pedido&)>& change) {
  auto lido = dao::RegistroTravado::Le(store, ctx, id);
  if (!lido.ok()) return lido.status();
  auto* p = lido->Como<::pedido::Pedido>();
  if (!p) return absl::OkStatus();
  change(*p);
  return store.Save(lido->Ctx(), false, {p}).status();
}

// The time of a document's last change; none (or out of range) is older
// than any.
absl::Time Alteracao(const ::pedido::Pedido& p) {
  return p.has_updatedat() && Valid(p.updatedat()) ? ToTime(p.updatedat()) : absl::InfinitePast();
}
}  // namespace

absl::Status Manager::MarcaPedido(const Context& ctx, const std::string& local_id,
                                  ::pedido::SyncStatus status) {
  if (!pedidos_) return absl::OkStatus();
  auto found = PedidoPorCampo(ctx, "localId", local_id);
  if (!found.ok()) {
    log::Warn(absl::StrFormat("Erro ao procurar o pedido %s no banco local", local_id),
              {log::Err(found.status())});
    return Wrap(found.status(),
                absl::StrFormat("pedido %s não foi procurado no banco local", local_id));
  }
  if (!*found) return absl::OkStatus();
  auto st = AlteraPedido(*pedidos_, ctx, (*found)->id(), [&](Pedido& p) {
    p.set_sync_status(status);
    if (status == ::pedido::SYNC_STATUS_SYNCED) *p.mutable_last_synced_at() = FromTime(absl::Now());
  });
  if (!st.ok()) {
    log::Warn(absl::StrFormat("Pedido %s: a situação de sincronização não gravou no banco local",
                              local_id),
              {log::Err(st)});
    return Wrap(st, absl::StrFormat("pedido %s: a situação de sincronização não gravou no banco "
                                    "local",
                                    local_id));
  }
  return absl::OkStatus();
}

absl::Status Manager::AplicaPedidoDaNuvem(const Context& ctx, Pedido pedido) {
  auto found = PedidoPorCampo(ctx, "localId", pedido.local_id());
  if (!found.ok()) {
    log::Warn(absl::StrFormat("Erro ao procurar o pedido %s no banco local", pedido.local_id()),
              {log::Err(found.status())});
    return absl::OkStatus();
  }
  const bool insert = !*found;
  if (!insert) pedido.set_id((*found)->id());
  pedido.set_sync_status(::pedido::SYNC_STATUS_SYNCED);
  *pedido.mutable_last_synced_at() = FromTime(absl::Now());
  // From the comparison to the write no local change of the document slips
  // in between. A lock that cannot be taken ends the pull: skipping the
  // document would lose it, as the cursor moves past it.
  auto lido = dao::RegistroTravado::Le(*pedidos_, ctx, pedido.id());
  if (!lido.ok()) {
    return Wrap(lido.status(), absl::StrFormat("pedido %s da nuvem não foi travado no banco local",
                                               pedido.local_id()));
  }
  if (const auto* local = lido->Como<Pedido>(); !insert && local) {
    // A local write the cloud has not received yet (a cancel after the close
    // it holds, say) is newer than the copy pulled: replacing it would undo
    // that write here while its cash postings stay. The local write wins; the
    // cloud's copy after its push comes back in a later pull.
    auto unsent = queue_.HasUnsent(ctx, "pedido", pedido.local_id());
    if (!unsent.ok()) {
      log::Warn(absl::StrFormat("Pedido %s da nuvem não foi conferido com a fila local",
                                pedido.local_id()),
                {log::Err(unsent.status())});
      return absl::OkStatus();
    }
    if (*unsent) return absl::OkStatus();
    // The cloud also hands back what this terminal pushed: a local change
    // made since (one the queue does not carry, as a reopened sale) must not
    // be undone by that older copy.
    if (conflict_.Winner(Alteracao(*local), Alteracao(pedido)) == kVenceLocal)
      return absl::OkStatus();
  }
  if (auto st = pedidos_->Save(lido->Ctx(), insert, {&pedido}).status(); !st.ok()) {
    log::Warn(absl::StrFormat("Pedido %s da nuvem não gravou no banco local", pedido.local_id()),
              {log::Err(st)});
  }
  return absl::OkStatus();
}

absl::Status Manager::AplicaNotaDaNuvem(const Context& ctx, const ::nfe::Nfe& nota) {
  const std::string& id = nota.id();
  if (!notas_ || id.empty()) return absl::OkStatus();
  auto stored = notas_->Get(ctx, id);
  bool nova;
  if (!stored.ok()) {
    if (!Is(stored.status(), dao::ErrRecordNotFound)) {
      log::Warn(absl::StrFormat("NFC-e %s da nuvem não foi conferida no banco local", id),
                {log::Err(stored.status())});
      return absl::OkStatus();
    }
    nova = true;
  } else {
    nova = !*stored || dao::sqlitejson::RecordId(**stored).empty();
  }
  // The sale that issued the note is locked before the note is written: a
  // lock that cannot be taken ends the pull with nothing of the note written,
  // and the next pull brings it again.
  std::unique_ptr<Pedido> venda;
  std::optional<dao::RegistroTravado> travada;
  if (pedidos_) {
    auto achada = PedidoPorCampo(ctx, "nfceId", id);
    if (achada.ok() && *achada) {
      venda = std::move(*achada);
      auto lida = dao::RegistroTravado::Le(*pedidos_, ctx, venda->id());
      if (!lida.ok()) {
        return Wrap(lida.status(),
                    absl::StrFormat("venda %s da NFC-e %s da nuvem não foi travada no banco local",
                                    venda->local_id(), id));
      }
      travada.emplace(std::move(*lida));
    }
  }
  if (auto st = notas_->Save(ctx, nova, {&nota}).status(); !st.ok()) {
    log::Warn(absl::StrFormat("NFC-e %s da nuvem não gravou no banco local", id), {log::Err(st)});
    return absl::OkStatus();
  }
  Pedido* p = travada ? travada->Como<Pedido>() : nullptr;
  if (!p) return absl::OkStatus();
  p->set_nfcesituacao(nota.situacao());
  p->set_nfcechave(nota.chave());
  p->set_nfcenumero(nota.numero());
  p->set_nfceserie(nota.serie());
  p->set_nfce_forma_emissao(nota.forma_emissao());
  p->set_nfceurldanfe(nota.url_danfe());
  if (nota.has_data_hora_emissao() && Valid(nota.data_hora_emissao())) {
    *p->mutable_nfcedatahoraemissao() = nota.data_hora_emissao();
  } else {
    p->clear_nfcedatahoraemissao();
  }
  if (auto st = pedidos_->Save(travada->Ctx(), false, {p}).status(); !st.ok()) {
    log::Warn(absl::StrFormat("Situação da NFC-e %s não gravou na venda %s", id, venda->local_id()),
              {log::Err(st)});
  }
  return absl::OkStatus();
}

absl::Status Manager::ExecutePull(const Context& ctx) {
  GaranteTabela(ctx);
  auto stored = queue_.GetState(ctx, kCursorKey);
  if (!stored.ok()) return Wrap(stored.status(), "erro ao ler a marca do último pull");
  std::optional<Timestamp> cursor;
  if (!stored->empty()) {
    Timestamp t;
    if (!TimeUtil::FromString(*stored, &t)) {
      return Errorf("marca do último pull inválida (%s): data fora do formato RFC 3339", *stored);
    }
    cursor = t;
  }
  int limit = config_.MaxBatchSize;
  int64_t total_pedidos = 0, total_notas = 0;
  std::optional<Timestamp> server_time;
  std::optional<Timestamp> stalled_at;
  for (;;) {
    if (ctx.cancelled()) return Error("sincronização interrompida");
    SyncPullRequest req;
    *req.mutable_device_info() = Device();
    if (cursor) *req.mutable_last_synced_at() = *cursor;
    req.set_limit(limit);
    req.set_comandos(tem_agente_ && recebe_comandos_ && tem_agente_());
    auto page = client_->Pull(ctx, req);
    if (!page.ok()) return page.status();

    if (pedidos_) {
      for (const auto& p : page->pedidos()) {
        if (auto st = AplicaPedidoDaNuvem(ctx, p); !st.ok()) return st;
      }
    }
    for (const auto& n : page->nfes()) {
      if (auto st = AplicaNotaDaNuvem(ctx, n); !st.ok()) return st;
    }
    if (page->comandos_size() > 0 && recebe_comandos_) {
      std::vector<Comando> comandos(page->comandos().begin(), page->comandos().end());
      if (auto st = recebe_comandos_(ctx, comandos); !st.ok()) return st;
    }
    total_pedidos += page->pedidos_size();
    total_notas += page->nfes_size();
    server_time.reset();
    if (page->has_server_timestamp() && Valid(page->server_timestamp()))
      server_time = page->server_timestamp();

    // Next cursor: the earliest last time among the lists that filled the page.
    std::optional<Timestamp> next;
    int n = std::max(page->pedidos_size(), page->nfes_size());
    if (n > 0) {
      std::vector<Timestamp> candidates;
      if (page->pedidos_size() == n) {
        const auto& last = page->pedidos(n - 1);
        if (last.has_updatedat() && Valid(last.updatedat())) candidates.push_back(last.updatedat());
      }
      if (page->nfes_size() == n) {
        const auto& last = page->nfes(n - 1);
        if (last.has_updated_at() && Valid(last.updated_at()))
          candidates.push_back(last.updated_at());
      }
      for (const auto& c : candidates) {
        if (!next || c < *next) next = c;
      }
    }
    if (!page->has_more() || !next) break;
    if (cursor && Valid(*cursor) && !(*next > *cursor)) {
      log::Warn(absl::StrFormat("Pull parado em %s: o lote inteiro tem a mesma data de alteração",
                                TimeUtil::ToString(*next)));
      // A page full of one instant: ask again with a bigger page; at the cap,
      // keep the cursor where it stalled so the rest of that instant is asked
      // for again next time instead of being skipped.
      if (limit < kMaxPullLimit) {
        limit = std::min(limit * 2, kMaxPullLimit);
        continue;
      }
      stalled_at = *cursor;
      break;
    }
    cursor = next;
  }
  std::optional<absl::Time> mark;
  if (stalled_at) {
    mark = ToTime(*stalled_at);
  } else if (server_time) {
    mark = ToTime(*server_time);
  }
  if (mark) {
    if (auto st = queue_.SetState(ctx, kCursorKey, WholeSeconds(*mark)); !st.ok()) {
      return Wrap(st, "erro ao gravar a marca do último pull");
    }
  }
  if (total_pedidos > 0 || total_notas > 0) {
    log::Info(absl::StrFormat("Pull concluído: %d pedidos e %d NFC-e atualizados do lado da nuvem",
                              total_pedidos, total_notas));
  }
  return absl::OkStatus();
}

}  // namespace dv::sync
