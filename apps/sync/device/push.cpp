// Push: the outgoing queue goes to the cloud in batches, and every row gets
// the cloud's verdict back.
#include <map>
#include <set>

#include "absl/strings/str_format.h"
#include "apps/sync/device/manager.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"

namespace dv::sync {
namespace {

using google::protobuf::RepeatedPtrField;

constexpr char kSemVeredito[] = "a nuvem não respondeu sobre este registro";

using SyncResult = ::dorvesta::sync::SyncResult;

struct Kind {
  const char* type;
  const char* label;
  const char* field;  // the request's list of this kind
  const RepeatedPtrField<SyncResult>& (*results)(const SyncPushResponse&);
};

const google::protobuf::FieldDescriptor* ListOf(const Kind& k) {
  return SyncPushRequest::descriptor()->FindFieldByName(k.field);
}

int ListSize(const SyncPushRequest& req, const Kind& k) {
  return req.GetReflection()->FieldSize(req, ListOf(k));
}

// In the order the verdicts are applied.
const std::vector<Kind>& Kinds() {
  static const auto* kinds = new std::vector<Kind>{
      {"movimentoCaixa", "Movimento de caixa", "movimentos_caixa",
       [](const SyncPushResponse& r) -> const RepeatedPtrField<SyncResult>& {
         return r.movimentos_caixa();
       }},
      {"fechamentoCaixa", "Fechamento de caixa", "fechamentos_caixa",
       [](const SyncPushResponse& r) -> const RepeatedPtrField<SyncResult>& {
         return r.fechamentos_caixa();
       }},
      {"nfe", "NFC-e", "nfes",
       [](const SyncPushResponse& r) -> const RepeatedPtrField<SyncResult>& { return r.nfes(); }},
      {"abastecimento", "Abastecimento", "abastecimentos",
       [](const SyncPushResponse& r) -> const RepeatedPtrField<SyncResult>& {
         return r.abastecimentos();
       }},
      {"medicao", "Medição", "medicoes",
       [](const SyncPushResponse& r) -> const RepeatedPtrField<SyncResult>& {
         return r.medicoes();
       }},
      {"comando", "Comando da bomba", "comandos",
       [](const SyncPushResponse& r) -> const RepeatedPtrField<SyncResult>& {
         return r.comandos();
       }},
  };
  return *kinds;
}

const Kind* KindOf(std::string_view type) {
  for (const auto& k : Kinds()) {
    if (type == k.type) return &k;
  }
  return nullptr;
}

absl::Status FromJson(std::string_view text, google::protobuf::Message* m) {
  auto st = dao::sqlitejson::DecodeJson(text, m);
  if (!st.ok()) return Error(std::string(st.message()));
  return absl::OkStatus();
}

std::string IdOfRecord(const google::protobuf::Message& m) {
  const auto* id = m.GetDescriptor()->FindFieldByName("id");
  if (!id || id->type() != google::protobuf::FieldDescriptor::TYPE_STRING || id->is_repeated())
    return {};
  return m.GetReflection()->GetString(m, id);
}

}  // namespace

absl::StatusOr<int64_t> Manager::ExecutePush(const Context& ctx) {
  GaranteTabela(ctx);
  int64_t synced = 0;
  for (;;) {
    if (ctx.cancelled()) return Error("sincronização interrompida");
    auto batch = PushBatch(ctx);
    if (!batch.ok()) return batch.status();
    synced += batch->synced;
    if (batch->read < static_cast<size_t>(config_.MaxBatchSize) || batch->unanswered) return synced;
  }
}

absl::StatusOr<Manager::BatchResult> Manager::PushBatch(const Context& ctx) {
  // Every row in error goes again, however often its sends failed: only the
  // cloud's verdict rejects a row (an unreadable one is rejected below).
  auto rows = queue_.GetPending(ctx, config_.MaxBatchSize, 0);
  if (!rows.ok()) return Wrap(rows.status(), "erro ao buscar itens pendentes");
  BatchResult result;
  result.read = rows->size();
  if (rows->empty()) return result;

  SyncPushRequest req;
  *req.mutable_device_info() = Device();
  // Rows by the key the verdict comes back with: a record queued several
  // times in a batch goes once, and every row that carried it shares its
  // verdict.
  std::map<std::string, std::vector<const SyncQueueItem*>> pedido_rows;
  std::map<std::string, int> pedido_pos;
  std::map<std::string, std::map<std::string, std::vector<const SyncQueueItem*>>> other_rows;
  std::map<std::string, std::map<std::string, int>> other_pos;
  std::vector<const SyncQueueItem*> sent;
  std::vector<std::pair<const SyncQueueItem*, std::string>> unreadable;

  for (const auto& row : *rows) {
    if (const Kind* kind = KindOf(row.EntityType)) {
      // Each kind's own record type (a note is an nfe.Nfe, a cash movement
      // a movimentocaixa.MovimentoCaixa).
      const auto* list = ListOf(*kind);
      const auto* refl = req.GetReflection();
      std::unique_ptr<google::protobuf::Message> rec(
          google::protobuf::MessageFactory::generated_factory()
              ->GetPrototype(list->message_type())
              ->New());
      if (auto st = FromJson(row.Payload, rec.get()); !st.ok()) {
        unreadable.emplace_back(&row, std::string(st.message()));
        continue;
      }
      std::string id = IdOfRecord(*rec);
      if (id.empty()) id = row.EntityId;
      auto& pos = other_pos[kind->type];
      if (auto it = pos.find(id); it != pos.end()) {
        refl->MutableRepeatedMessage(&req, list, it->second)->CopyFrom(*rec);
      } else {
        pos[id] = refl->FieldSize(req, list);
        refl->AddMessage(&req, list)->CopyFrom(*rec);
      }
      other_rows[kind->type][id].push_back(&row);
    } else {
      Pedido p;
      if (auto st = FromJson(row.Payload, &p); !st.ok()) {
        unreadable.emplace_back(&row, std::string(st.message()));
        continue;
      }
      if (p.local_id().empty()) p.set_local_id(row.EntityId);
      std::string id = p.local_id();
      if (auto it = pedido_pos.find(id); it != pedido_pos.end()) {
        *req.mutable_pedidos(it->second) = std::move(p);
      } else {
        pedido_pos[id] = req.pedidos_size();
        *req.add_pedidos() = std::move(p);
      }
      pedido_rows[id].push_back(&row);
    }
    sent.push_back(&row);
  }

  // Unreadable rows never reach the cloud; at the retry limit they are
  // rejected, so that they show among the rejected rows instead of counting
  // as pending for ever.
  for (const auto& [row, why] : unreadable) {
    std::string msg = "payload inválido: " + why;
    log::Warn(absl::StrFormat("Item %s da fila descartado por payload inválido", row->Id),
              {log::Err(why)});
    absl::Status st = row->RetryCount + 1 < config_.RetryMaxAttempts
                          ? queue_.UpdateStatus(ctx, row->Id, kStatusError, msg)
                          : queue_.Reject(ctx, row->Id, msg);
    if (!st.ok()) log::Warn("Situação do item da fila não gravou", {log::Err(st)});
  }
  if (sent.empty()) return result;

  auto st = db::RunInTransaction(ctx, *db_, [&](const Context& tx) -> absl::Status {
    for (const auto* row : sent) {
      if (auto s = queue_.UpdateStatus(tx, row->Id, kStatusSyncing, ""); !s.ok()) return s;
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return Wrap(st, "erro ao marcar os itens em envio");

  int others = 0;
  for (const auto& k : Kinds()) others += ListSize(req, k);
  log::Info(absl::StrFormat(
      "Enviando para a nuvem: %d pedidos, %d movimentos de caixa, %d fechamentos, %d NFC-e, %d "
      "abastecimentos, %d "
      "medições, %d comandos da bomba",
      req.pedidos_size(), req.movimentos_caixa_size(), req.fechamentos_caixa_size(),
      req.nfes_size(), req.abastecimentos_size(), req.medicoes_size(), req.comandos_size()));

  // Each row's outcome, written in one transaction after the answer.
  struct Outcome {
    const SyncQueueItem* row;
    std::string status;  // synced, rejected, error
    std::string message;
  };
  std::vector<Outcome> outcomes;
  // A failed send is no verdict: the cloud may even have taken the record.
  // The row waits in error for a later cycle, never rejected.
  auto failure = [&](const SyncQueueItem* row, const std::string& why) {
    outcomes.push_back({row, std::string(kStatusError), why});
  };
  auto write_outcomes = [&] {
    auto w = db::RunInTransaction(ctx, *db_, [&](const Context& tx) -> absl::Status {
      for (const auto& o : outcomes) {
        absl::Status s = o.status == kStatusRejected
                             ? queue_.Reject(tx, o.row->Id, o.message)
                             : queue_.UpdateStatus(tx, o.row->Id, o.status, o.message);
        if (!s.ok()) return s;
      }
      // Older rows of a record the cloud now holds in a newer state are
      // never sent.
      return queue_.CloseSuperseded(tx).status();
    });
    if (!w.ok())
      log::Warn("Situação dos itens da fila não gravou; voltam à fila no próximo início",
                {log::Err(w)});
  };

  auto answer = client_->Push(ctx, req);
  if (!answer.ok()) {
    std::string why(answer.status().message());
    for (const auto* row : sent) failure(row, why);
    write_outcomes();
    NotaFalhaDeEnvio();
    return answer.status();
  }
  NotaRespostaDaNuvem();

  std::set<const SyncQueueItem*> decided;
  int64_t synced = 0;
  // A sale's verdict is taken with its own mark in the local document: a
  // document that cannot be locked or written leaves its rows to the next
  // cycle, and ends the push with that error.
  absl::Status unmarked;
  for (const auto& v : answer->results()) {
    auto it = pedido_rows.find(v.local_id());
    if (it == pedido_rows.end()) continue;
    auto rows_of = std::move(it->second);
    pedido_rows.erase(it);
    for (const auto* row : rows_of) decided.insert(row);
    const bool accepted = v.status() == ::pedido::SYNC_STATUS_SYNCED;
    if (v.status() == ::pedido::SYNC_STATUS_CONFLICT) {
      for (const auto* row : rows_of) outcomes.push_back({row, std::string(kStatusSynced), ""});
      log::Warn(absl::StrFormat("Pedido %s ficou com a versão da nuvem (conflito)", v.local_id()));
      continue;
    }
    if (auto st =
            MarcaPedido(ctx, v.local_id(),
                        accepted ? ::pedido::SYNC_STATUS_SYNCED : ::pedido::SYNC_STATUS_ERROR);
        !st.ok()) {
      for (const auto* row : rows_of) failure(row, std::string(st.message()));
      if (unmarked.ok()) unmarked = st;
      continue;
    }
    if (accepted) {
      for (const auto* row : rows_of) outcomes.push_back({row, std::string(kStatusSynced), ""});
      ++synced;
    } else {
      for (const auto* row : rows_of)
        outcomes.push_back({row, std::string(kStatusRejected), v.error_message()});
      log::Warn(
          absl::StrFormat("Pedido %s recusado pela nuvem: %s", v.local_id(), v.error_message()));
    }
  }
  for (const auto& k : Kinds()) {
    auto& by_id = other_rows[k.type];
    for (const auto& v : k.results(*answer)) {
      auto it = by_id.find(v.local_id());
      if (it == by_id.end()) continue;
      auto rows_of = std::move(it->second);
      by_id.erase(it);
      if (v.status() == ::pedido::SYNC_STATUS_SYNCED) {
        for (const auto* row : rows_of) outcomes.push_back({row, std::string(kStatusSynced), ""});
        ++synced;
      } else {
        for (const auto* row : rows_of)
          outcomes.push_back({row, std::string(kStatusRejected), v.error_message()});
        log::Warn(absl::StrFormat("%s %s recusado pela nuvem: %s", k.label, v.local_id(),
                                  v.error_message()));
      }
      for (const auto* row : rows_of) decided.insert(row);
    }
  }
  // Rows the answer said nothing about go back to the queue (and count as a
  // failed send), instead of waiting in syncing for the next start-up.
  for (const auto* row : sent) {
    if (!decided.count(row)) {
      failure(row, kSemVeredito);
      result.unanswered = true;
    }
  }
  write_outcomes();

  int records = req.pedidos_size() + others;
  {
    std::unique_lock l(mu_);
    stats_.SyncedItems += synced;
    stats_.ErrorItems = records - synced;
  }
  log::Info(absl::StrFormat("Push concluído: %d sincronizados, %d em conflito", synced,
                            answer->conflict_count()));
  if (!unmarked.ok()) return unmarked;
  result.synced = synced;
  return result;
}

}  // namespace dv::sync
