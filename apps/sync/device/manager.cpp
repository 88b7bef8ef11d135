/*
 * Keeps a terminal and the cloud in step from background threads. Start prepares the queue and
 * spawns three loops: one runs cycles and prunes the queue, one refreshes master data, one probes
 * the cloud and starts a cycle when it comes back. Local records enter through the Enqueue methods
 * and leave in a cycle, which pushes, relays the latest Pista and then pulls. mu_ guards state,
 * statistics and the send backoff, while flows_mu_ guards the threads and the stop flag. Stop
 * cancels the shared root context and joins every thread.
 */
#include "apps/sync/device/manager.h"

#include <algorithm>
#include <chrono>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/util/message_differencer.h"

namespace dv::sync {

std::string_view SyncStateText(SyncState s) {
  switch (s) {
    case SyncState::kOffline:
      return "offline";
    case SyncState::kOnline:
      return "online";
    case SyncState::kSyncing:
      return "syncing";
    case SyncState::kError:
      return "error";
  }
  return "unknown";
}

const std::vector<std::string>& TiposDeCadastro() {
  // Built once on first use and deliberately not destroyed, so the returned reference stays valid
  // even while the process shuts down.
  static const auto* kTipos = new std::vector<std::string>{
      "produto", "formaPagamento", "desconto",  "config",         "tributacao",
      "pessoa",  "impressora",     "org",       "categoria",      "ncm",
      "bico",    "tanque",         "frentista", "acompanhamento", "tag",
      "lote",    "serial",         "terminal"};
  return *kTipos;
}

ConflictResolver::Choice ConflictResolver::Resolve(const std::string& local,
                                                   const std::string& cloud, absl::Time local_time,
                                                   absl::Time cloud_time) const {
  std::string_view winner = Winner(local_time, cloud_time);
  return {winner == kVenceLocal ? local : cloud, std::string(winner)};
}

// The two fixed strategies ignore the times. Any other value, an unknown one included, compares
// them, and the cloud wins a tie: with both sides at 10:00:05 the test local > cloud is false.
std::string_view ConflictResolver::Winner(absl::Time local_time, absl::Time cloud_time) const {
  if (strategy_ == "cloud_wins") return kVenceNuvem;
  if (strategy_ == "local_wins") return kVenceLocal;
  auto fmt = [](absl::Time t) {
    return absl::FormatTime(absl::RFC3339_full, t, absl::UTCTimeZone());
  };
  if (local_time > cloud_time) {
    log::Debug(
        absl::StrFormat("Conflito resolvido por last_write_wins: local venceu (local=%s, cloud=%s)",
                        fmt(local_time), fmt(cloud_time)));
    return kVenceLocal;
  }
  log::Debug(
      absl::StrFormat("Conflito resolvido por last_write_wins: cloud venceu (local=%s, cloud=%s)",
                      fmt(local_time), fmt(cloud_time)));
  return kVenceNuvem;
}

Manager::Manager(std::shared_ptr<db::Sqlite> db, std::shared_ptr<dao::Crud> pedidos,
                 std::shared_ptr<CloudClient> client, SyncConfig config, DeviceConfig device_config)
    : db_(std::move(db)),
      client_(std::move(client)),
      pedidos_(std::move(pedidos)),
      config_(std::move(config)),
      device_config_(std::move(device_config)),
      queue_(db_),
      conflict_(config_.ConflictResolution.empty() ? "last_write_wins"
                                                   : config_.ConflictResolution) {
  // The identity sent with requests is assembled once here from the configuration.
  device_.set_device_id(device_config_.DeviceId);
  device_.set_device_name(device_config_.DeviceName);
  device_.set_app_type(device_config_.AppType);
  device_.set_app_version(device_config_.AppVersion);
  // No transport is passed, so the probe makes its own short-timeout client until SetTransport
  // replaces it.
  connectivity_ = std::make_shared<Connectivity>(device_config_.CloudURL, config_.HealthCheckURL);
  master_data_ = std::make_unique<MasterDataSync>(db_, device_config_.OrgId);
  // Every background thread gets this context, which lets Stop end their calls with a single
  // Cancel.
  auto [ctx, cancel] = Background().WithCancel();
  root_ctx_ = ctx;
  root_cancel_ = cancel;
}

std::unique_ptr<Manager> NewManager(std::shared_ptr<db::Sqlite> db,
                                    std::shared_ptr<dao::Crud> pedidos,
                                    std::shared_ptr<CloudClient> client, SyncConfig config,
                                    DeviceConfig device_config) {
  return std::make_unique<Manager>(std::move(db), std::move(pedidos), std::move(client),
                                   std::move(config), std::move(device_config));
}

Manager::~Manager() { Stop(); }

void Manager::SetTransport(std::shared_ptr<HttpTransport> transport) {
  // The cloud client may be absent, but the probe is always there. After this call both use the
  // same transport.
  if (client_) client_->SetTransport(transport);
  connectivity_->SetTransport(std::move(transport));
}

// ---- lifecycle --------------------------------------------------------------------

absl::Status Manager::Start(const Context& ctx) {
  // A disabled sync is no error: the caller gets OK, and neither the queue tables nor any thread
  // is created.
  if (!config_.Enabled) {
    log::Info("Sincronização desabilitada na configuração");
    return absl::OkStatus();
  }
  // The queue must be ready before the loops start, since they push from it and prune it. A
  // failure here leaves nothing running.
  if (auto st = queue_.Initialize(ctx); !st.ok())
    return Wrap(st, "erro ao inicializar fila de sincronização");
  log::Info("Iniciando gerenciador de sincronização Dorvesta");
  {
    std::lock_guard l(flows_mu_);
    // A manager that was stopped first stays stopped, as stopped_ is not reset here.
    if (stopped_) return absl::OkStatus();
    started_ = true;
  }
  Spawn([this](const Context&) { SyncLoop(); });
  Spawn([this](const Context&) { MasterDataLoop(); });
  Spawn([this](const Context&) { ConnectivityLoop(); });
  return absl::OkStatus();
}

// The flag is set and the list taken under flows_mu_, but the joins happen outside it because the
// loops need that lock in Wait and Spawn; joining while holding it would deadlock. It must not be
// called from one of the manager's own threads, which would then join itself.
void Manager::Stop() {
  std::list<Flow> flows;
  bool was_started;
  {
    std::lock_guard l(flows_mu_);
    if (stopped_) return;
    stopped_ = true;
    was_started = started_;
    flows.swap(flows_);
  }
  // Calls to the cloud in flight see the cancellation and end at once.
  root_cancel_->Cancel();
  stop_cv_.notify_all();
  for (auto& f : flows) {
    if (f.thread.joinable()) f.thread.join();
  }
  if (was_started) log::Info("Gerenciador de sincronização parado");
}

void Manager::Spawn(std::function<void(const Context&)> fn) {
  std::lock_guard l(flows_mu_);
  // Checked under the same lock Stop uses to take the list, so no thread can be added after Stop
  // has collected them.
  if (stopped_) return;
  for (auto it = flows_.begin(); it != flows_.end();) {
    // Finished threads are joined here, which keeps one-off jobs from piling up in the list. Their
    // flag is the last thing they set, so the join hardly waits.
    if (it->done->load()) {
      it->thread.join();
      it = flows_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  Context ctx = root_ctx_;
  flows_.push_back(Flow{std::thread([fn = std::move(fn), ctx, done] {
                          fn(ctx);
                          done->store(true);
                        }),
                        done});
}

bool Manager::Wait(absl::Duration d) {
  std::unique_lock l(flows_mu_);
  // Gives true when the full time has passed and false when a stop was asked for, so loops can use
  // it as their condition. The predicate also absorbs spurious wake-ups and a stop set before the
  // wait began.
  return !stop_cv_.wait_for(l, absl::ToChronoMilliseconds(d), [&] { return stopped_; });
}

void Manager::SyncLoop() {
  // An explicit SyncInterval takes precedence, and the whole-seconds setting is the fallback.
  absl::Duration period = config_.SyncInterval > absl::ZeroDuration()
                              ? config_.SyncInterval
                              : absl::Seconds(config_.IntervalSeconds);
  while (Wait(period)) {
    // The backoff holds back only these periodic cycles; RunCycle does not ask for it, so a manual
    // sync or a reconnection calls it regardless. Pruning below is local work and goes on while
    // offline.
    if (connectivity_->IsOnline() && !EnvioEmEspera()) RunCycle(root_ctx_);
    PodaSeForHora();
  }
}

// ---- pruning ------------------------------------------------------------------------

namespace {
// Rows per statement, statements per pass: a pass holds the connection for
// milliseconds at a time, and a year of rows goes within the hour.
constexpr int kLoteDaPoda = 500;
// Together with the batch size this caps a pass at 500 × 20 = 10,000 rows.
constexpr int kLotesPorPoda = 20;
// Pages given back per statement (4 KB each).
constexpr int kPaginasPorVez = 2048;
}  // namespace

void Manager::PodaSeForHora() {
  if (absl::Now() < proxima_poda_) return;
  auto removed = PodaFila(root_ctx_);
  const absl::Duration interval =
      config_.PruneInterval > absl::ZeroDuration() ? config_.PruneInterval : absl::Hours(1);
  // A pass that stopped at its cap goes on at the next tick.
  const bool more = removed.ok() && *removed >= int64_t{kLoteDaPoda} * kLotesPorPoda;
  proxima_poda_ = more ? absl::InfinitePast() : absl::Now() + interval;
}

absl::StatusOr<int64_t> Manager::PodaFila(const Context& ctx) {
  // An explicit Retention wins over RetentionDays: 7 days give 168 hours. A negative day count is
  // raised to zero, otherwise the cutoff would lie in the future.
  const absl::Duration retention = config_.Retention > absl::ZeroDuration()
                                       ? config_.Retention
                                       : absl::Hours(24) * std::max(config_.RetentionDays, 0);
  const absl::Time before = absl::Now() - retention;
  int64_t removed = 0;
  absl::Status failed;
  for (int i = 0; i < kLotesPorPoda && !ctx.cancelled(); ++i) {
    auto n = queue_.RemoveSynced(ctx, before, kLoteDaPoda);
    if (!n.ok()) {
      failed = n.status();
      break;
    }
    removed += *n;
    // A short batch means nothing older is left. With 1,200 rows due, the batches remove 500, 500
    // and 200, and the third ends the loop.
    if (*n < kLoteDaPoda) break;
  }
  // The pages freed, a statement at a time; what a pass leaves (or an
  // earlier one) goes with the next.
  int64_t free_pages = -1;
  // Runs even when the removal above failed, because pages freed by earlier passes may still be
  // waiting.
  for (int i = 0; i < kLotesPorPoda && !ctx.cancelled(); ++i) {
    auto left = queue_.ReleaseFreePages(ctx, kPaginasPorVez);
    if (!left.ok()) {
      log::Warn("Espaço livre do banco não foi devolvido; a próxima poda tenta de novo",
                {log::Err(left.status())});
      break;
    }
    // A file without incremental auto-vacuum keeps its free pages.
    if (*left == 0 || (free_pages >= 0 && *left >= free_pages)) break;
    free_pages = *left;
  }
  if (removed > 0) {
    log::Info(
        absl::StrFormat("Fila de sincronização: %d itens já sincronizados removidos", removed),
        {{"itens", removed}, {"retencao", absl::FormatDuration(retention)}});
  }
  if (!failed.ok()) {
    log::Warn("Fila de sincronização não foi podada; a próxima passada tenta de novo",
              {log::Err(failed)});
    // An error is returned only if nothing was removed. After partial success the caller gets the
    // count, so the rows already gone are not hidden by the failure.
    if (removed == 0) return failed;
  }
  return removed;
}

// ---- wait after failed sends -------------------------------------------------------

void Manager::NotaFalhaDeEnvio() {
  // Exact durations in the configuration take precedence over the settings in whole seconds, for
  // the first wait and for the ceiling alike.
  const absl::Duration first = config_.RetryBackoff > absl::ZeroDuration()
                                   ? config_.RetryBackoff
                                   : absl::Seconds(config_.RetryIntervalSeconds);
  const absl::Duration ceiling = config_.RetryBackoffMax > absl::ZeroDuration()
                                     ? config_.RetryBackoffMax
                                     : absl::Seconds(config_.RetryBackoffMaxSeconds);
  int failures;
  absl::Duration wait;
  {
    std::unique_lock l(mu_);
    failures = ++envios_falhos_;
    // The wait doubles with each failure up to the ceiling. With a first wait of 30 s and a
    // ceiling of 300 s the series is 30, 60, 120, 240, 300 and then stays at 300. A zero wait
    // marks a fresh series.
    wait = espera_do_envio_ <= absl::ZeroDuration() ? first : espera_do_envio_ * 2;
    wait = std::min(wait, ceiling);
    espera_do_envio_ = wait;
    proximo_envio_ = absl::Now() + wait;
  }
  log::Debug(absl::StrFormat("Envio à nuvem falhou %d vez(es) seguida(s); próximo envio em %s",
                             failures, absl::FormatDuration(wait)));
}

// Any answer ends the series of failures. The next send time goes back to the infinite past, so
// EnvioEmEspera stops holding cycles back and the next failure starts again from the first wait.
void Manager::NotaRespostaDaNuvem() {
  int failures;
  {
    std::unique_lock l(mu_);
    failures = envios_falhos_;
    envios_falhos_ = 0;
    espera_do_envio_ = absl::ZeroDuration();
    proximo_envio_ = absl::InfinitePast();
  }
  if (failures > 0)
    log::Debug(absl::StrFormat("A nuvem respondeu depois de %d envio(s) falho(s)", failures));
}

bool Manager::EnvioEmEspera() {
  absl::Duration left;
  {
    std::shared_lock l(mu_);
    // Without a failure on record proximo_envio_ is the infinite past, the difference is negative
    // infinity and nothing is held back.
    left = proximo_envio_ - absl::Now();
  }
  if (left <= absl::ZeroDuration()) return false;
  log::Debug(
      absl::StrFormat("Sincronização adiada: a nuvem falhou no último envio; nova tentativa "
                      "em %s",
                      absl::FormatDuration(absl::Trunc(left, absl::Milliseconds(1)))));
  return true;
}

absl::Duration Manager::EsperaDoEnvio() const {
  std::shared_lock l(mu_);
  return espera_do_envio_;
}

// Asked again before every wait, so the loop uses the pending wait while a full load is
// outstanding and returns to the normal interval once it is done. If the check itself fails, the
// normal interval applies.
absl::Duration Manager::MasterDataWait() {
  auto pending = CargaCompletaPendente(CtxDaOrg(root_ctx_));
  if (!pending.ok()) {
    log::Error("Erro ao conferir a carga de cadastros pendente", {log::Err(pending.status())});
  } else if (*pending) {
    return config_.PendingMasterDataWait;
  }
  return config_.MasterDataInterval > absl::ZeroDuration()
             ? config_.MasterDataInterval
             : absl::Minutes(config_.MasterDataIntervalMin);
}

void Manager::MasterDataLoop() {
  // The verdict is offline until some probe succeeds, so this early pass runs only if one has
  // already done so. Otherwise the first refresh comes after a wait.
  if (connectivity_->IsOnline()) ExecuteMasterDataSync(root_ctx_);
  while (Wait(MasterDataWait())) {
    if (connectivity_->IsOnline()) ExecuteMasterDataSync(root_ctx_);
  }
}

void Manager::ConnectivityLoop() {
  while (Wait(config_.ProbeInterval)) {
    // Read from the shared verdict, not from a copy kept by the loop. When SyncNow has already
    // recorded that the cloud is back, no transition is seen here and no second cycle is started.
    bool before = connectivity_->IsOnline();
    bool after = connectivity_->Check(root_ctx_);
    // A probe cut short by Stop counts as offline. Returning here keeps that from showing up as a
    // lost connection.
    if (root_ctx_.cancelled()) return;
    {
      std::unique_lock l(mu_);
      stats_.IsOnline = after;
    }
    if (!before && after) {
      log::Info("Conexão com a nuvem restabelecida. Iniciando sincronização completa...");
      SetState(SyncState::kOnline);
      // The cycle gets its own thread so that probing goes on while a long sync runs.
      Spawn([this](const Context& ctx) { RunCycle(ctx); });
    } else if (before && !after) {
      log::Warn("Conexão com a nuvem perdida. Operando em modo offline...");
      SetState(SyncState::kOffline);
    }
  }
}

// ---- state ------------------------------------------------------------------------

void Manager::SetState(SyncState s) {
  // Both copies of the state change under one lock, so GetState and GetStats agree.
  SyncState previous;
  {
    std::unique_lock l(mu_);
    previous = state_;
    state_ = s;
    stats_.State = s;
  }
  // Setting the same state again is silent, so the callback sees only changes. It runs on the
  // thread that made the change, after mu_ is released, and may therefore call GetState or
  // GetStats.
  if (previous == s) return;
  log::Info(absl::StrFormat("Estado de sincronização alterado: %s -> %s", SyncStateText(previous),
                            SyncStateText(s)));
  if (on_state_change_) on_state_change_(s);
}

SyncState Manager::GetState() const {
  std::shared_lock l(mu_);
  return state_;
}

SyncStats Manager::GetStats() const {
  std::shared_lock l(mu_);
  return stats_;
}

bool Manager::EstaOnline() const { return connectivity_->IsOnline(); }

namespace {
// A context that also ends when the manager stops.
class Linked {
 public:
  // The child context already follows its parent. The callback on the root token adds the
  // manager's stop as a second way to end it, and the captured token keeps the cancellation target
  // alive.
  Linked(const Context& ctx, const std::shared_ptr<CancelToken>& root) : root_(root) {
    auto [c, tok] = ctx.WithCancel();
    ctx_ = c;
    id_ = root_->OnCancel([tok = tok] { tok->Cancel(); });
  }
  // Without this, each manual sync would leave a callback on the root token for as long as the
  // manager lives.
  ~Linked() { root_->RemoveCallback(id_); }
  const Context& ctx() const { return ctx_; }

 private:
  std::shared_ptr<CancelToken> root_;
  Context ctx_;
  uint64_t id_;
};
}  // namespace

// Blocks the caller until the sync is over. It probes first instead of relying on the stored
// verdict, which may be as old as the last probe, and gives up without an error if the cloud does
// not answer.
void Manager::SyncNow(const Context& ctx) {
  Linked linked(ctx, root_cancel_);
  if (!connectivity_->Check(linked.ctx())) {
    log::Warn("Sincronização manual pedida sem conexão com a nuvem");
    return;
  }
  ExecuteMasterDataSync(linked.ctx());
  RunCycle(linked.ctx());
}

void Manager::SyncNowEmSegundoPlano() {
  // The job gets the root context, so it does not depend on the caller's lifetime. After Stop,
  // Spawn drops it.
  Spawn([this](const Context& ctx) { SyncNow(ctx); });
}

// ---- cycle ------------------------------------------------------------------------

void Manager::RunCycle(const Context& ctx) {
  // An overlapping cycle is dropped, not queued. The periodic loop, a reconnection and a manual
  // sync can all arrive at once, and only the first one runs.
  std::unique_lock cycle(cycle_mu_, std::try_to_lock);
  if (!cycle.owns_lock()) return;
  // Both checks come before the state changes, so a terminal that does not pass them never shows
  // as syncing.
  if (!AmbienteConfere(ctx)) return;
  if (!Registrado()) return;
  Context octx = CtxDaOrg(ctx);
  SetState(SyncState::kSyncing);
  auto pushed = ExecutePush(octx);
  if (!pushed.ok()) {
    log::Error(absl::StrFormat("Erro no push de sincronização: %s", pushed.status().message()));
    SetState(SyncState::kError);
    return;
  }
  if (*pushed > 0) ExecuteMasterDataSync(octx);
  // This step reports no result: a failed relay is logged and the pull still runs.
  RepassaPista(octx);
  if (auto st = ExecutePull(octx); !st.ok()) {
    log::Error(absl::StrFormat("Erro no pull de sincronização: %s", st.message()));
    SetState(SyncState::kError);
    return;
  }
  {
    std::unique_lock l(mu_);
    // Set only after both push and pull succeeded, so a failed cycle leaves the time of the last
    // good one.
    stats_.LastSyncAt = absl::Now();
  }
  SetState(SyncState::kOnline);
}

void Manager::GaranteTabela(const Context& octx) {
  auto table = dao::sqlitejson::TableFromContext(octx);
  if (!table.ok()) return;
  // Held while the script runs, so two callers cannot create the same table at once. The set
  // remembers finished tables and spares later calls the database work.
  std::lock_guard l(tables_mu_);
  if (ready_tables_.count(*table)) return;
  // The lookups of a sale by its local number or its note use the indexes
  // the sales store makes in the background from start-up: made here, on a
  // full file after an update, they held the connection for seconds.
  if (auto st = db_->ExecScript(dao::sqlitejson::DocTableDDL(*table)); !st.ok()) {
    log::Warn("Tabela da organização não foi criada para a sincronização", {log::Err(st)});
    // The table is not marked as ready after a failure, so the next call tries again.
    return;
  }
  ready_tables_.insert(*table);
}

// ---- queue ------------------------------------------------------------------------

namespace {
// The store's writer: the library's JSON form (the same values, keys in field
// number order) at a fraction of its cost, inside the caller's commit.
absl::StatusOr<std::string> ToJson(const google::protobuf::Message& m) {
  std::string out;
  if (auto st = dao::sqlitejson::EncodeJson(m, &out); !st.ok()) return st;
  return out;
}

// The record's `id`: a member of a JSON object, or the field of a record.
std::string IdOf(const google::protobuf::Message& m) {
  const auto* r = dynamic_cast<const google::protobuf::Struct*>(&m);
  if (!r) {
    // Typed records are read through reflection, so one function serves every record type. A
    // missing, repeated or non-string id field gives an empty id instead of a failed reflection
    // call.
    const auto* id = m.GetDescriptor()->FindFieldByName("id");
    if (!id || id->type() != google::protobuf::FieldDescriptor::TYPE_STRING || id->is_repeated())
      return {};
    return m.GetReflection()->GetString(m, id);
  }
  auto it = r->fields().find("id");
  if (it == r->fields().end()) return {};
  if (it->second.has_string_value()) return it->second.string_value();
  // Numbers in a Struct are doubles. Printing without decimals turns 42.0 into "42", not
  // "42.000000".
  if (it->second.has_number_value()) return absl::StrFormat("%.0f", it->second.number_value());
  return {};
}
}  // namespace

absl::Status Manager::EnqueuePedido(const Context& ctx, const Pedido& pedido,
                                    std::string_view operation) {
  // The local id is the sale's key in the queue and is what PedidoAtual later uses to find the
  // stored sale, so an empty one is refused.
  if (pedido.local_id().empty())
    return Error("pedido sem identificador local não pode ser sincronizado");
  auto payload = ToJson(pedido);
  if (!payload.ok()) return Wrap(payload.status(), "erro ao serializar o pedido para a fila");
  return queue_.Enqueue(ctx, "pedido", pedido.local_id(), operation, *payload);
}

// Takes JSON the caller already has and saves a second encoding. The text is not compared with the
// sale, so the caller must pass the JSON of this same record.
absl::Status Manager::EnqueuePedido(const Context& ctx, const Pedido& pedido,
                                    std::string_view operation, std::string_view json) {
  if (pedido.local_id().empty())
    return Error("pedido sem identificador local não pode ser sincronizado");
  return queue_.Enqueue(ctx, "pedido", pedido.local_id(), operation, json);
}

// The id comes from the record itself and is passed on even when empty. The last argument only
// completes the error text, as in "erro ao serializar a NFC-e para a fila".
absl::Status Manager::EnqueueRecord(const Context& ctx, std::string_view type,
                                    std::string_view operation, const google::protobuf::Message& r,
                                    std::string_view what) {
  auto payload = ToJson(r);
  if (!payload.ok())
    return Wrap(payload.status(), absl::StrFormat("erro ao serializar %s para a fila", what));
  return queue_.Enqueue(ctx, type, IdOf(r), operation, *payload);
}

absl::Status Manager::EnqueueNfe(const Context& ctx, const google::protobuf::Message& r,
                                 std::string_view json) {
  // Ready-made JSON goes to the queue unchanged and the record then supplies only the id. Empty
  // text means the record still has to be encoded.
  if (json.empty()) return EnqueueRecord(ctx, "nfe", "create", r, "a NFC-e");
  return queue_.Enqueue(ctx, "nfe", IdOf(r), "create", json);
}
absl::Status Manager::EnqueueMovimentoCaixa(const Context& ctx,
                                            const ::movimentocaixa::MovimentoCaixa& r) {
  return EnqueueRecord(ctx, "movimentoCaixa", "create", r, "o movimento de caixa");
}
absl::Status Manager::EnqueueFechamentoCaixa(const Context& ctx,
                                             const ::fechamentocaixa::FechamentoCaixa& r) {
  // A closing is queued as an upsert, unlike the other records here, which go as create.
  return EnqueueRecord(ctx, "fechamentoCaixa", "upsert", r, "o fechamento de caixa");
}
absl::Status Manager::EnqueueAbastecimento(const Context& ctx,
                                           const ::abastecimento::Abastecimento& r) {
  return EnqueueRecord(ctx, "abastecimento", "create", r, "o abastecimento");
}
absl::Status Manager::EnqueueMedicao(const Context& ctx, const ::medicao::Medicao& r) {
  return EnqueueRecord(ctx, "medicao", "create", r, "a medição");
}
absl::Status Manager::EnqueueComando(const Context& ctx, const Comando& r) {
  return EnqueueRecord(ctx, "comando", "create", r, "o comando da bomba");
}

absl::StatusOr<std::string> Manager::NextLocalId(const Context& ctx) {
  std::string prefix;
  {
    std::shared_lock l(mu_);
    // Copied so that mu_ is free again before the queue goes to the database.
    prefix = device_config_.SequencePrefix;
  }
  // Checked before the sequence is touched, so an unregistered terminal uses up no number.
  if (prefix.empty()) {
    return Error("dispositivo sem prefixo de numeração: registre o PDV na nuvem antes de vender");
  }
  return queue_.NextSequence(ctx, "pedido", prefix);
}

absl::StatusOr<int64_t> Manager::GetPendingCount(const Context& ctx) {
  return queue_.GetPendingCount(ctx);
}

absl::StatusOr<std::vector<SyncQueueItem>> Manager::Recusados(const Context& ctx) {
  return queue_.ListRejected(ctx);
}
absl::StatusOr<int64_t> Manager::ContaRecusados(const Context& ctx) {
  return queue_.CountRejected(ctx);
}
absl::StatusOr<int64_t> Manager::ContaEmEnvio(const Context& ctx) {
  return queue_.CountSending(ctx);
}

absl::StatusOr<absl::Time> Manager::PendenteDesde(const Context& ctx) {
  return queue_.OldestPendingAt(ctx);
}

absl::StatusOr<std::optional<std::string>> Manager::PedidoAtual(const Context& ctx,
                                                                const SyncQueueItem& row) {
  // Throughout this method an empty optional means that the queued copy should go out as it
  // stands, while a string is the newer JSON to replace it.
  if (row.EntityType != "pedido" || !pedidos_) return std::nullopt;
  Pedido enviado;
  // An unreadable copy goes as it is, to be refused again with its reason.
  if (!dao::sqlitejson::DecodeJson(row.Payload, &enviado).ok()) return std::nullopt;
  auto guardado = PedidoPorCampo(ctx, "localId", row.EntityId);
  if (!guardado.ok()) {
    // A failed read is passed on as an error and not treated as unchanged, since the stored sale
    // may well be newer than the queued copy.
    return Wrap(guardado.status(),
                absl::StrFormat("pedido %s não foi lido para o reenvio", row.EntityId));
  }
  if (!*guardado) return std::nullopt;
  const Pedido& agora = **guardado;
  // Only closed and cancelled sales go to the cloud.
  if (agora.situacao() != "FECHADO" && agora.situacao() != "CANCELADO") return std::nullopt;
  Pedido comparado = agora;
  // The sync bookkeeping fields are cleared on both sides before comparing. A sale that differs
  // only in its sync status or time counts as unchanged.
  for (Pedido* p : {&enviado, &comparado}) {
    p->clear_sync_status();
    p->clear_last_synced_at();
  }
  if (google::protobuf::util::MessageDifferencer::Equals(enviado, comparado)) return std::nullopt;
  // Encodes the stored sale and not the comparison copy, whose sync fields were cleared above.
  auto json = ToJson(agora);
  if (!json.ok()) return Wrap(json.status(), "erro ao serializar o pedido para a fila");
  return std::optional<std::string>(*std::move(json));
}

absl::Status Manager::ReenviaRecusado(const Context& ctx, std::string_view id) {
  // Handed to the queue as a callback that can replace the row's payload, and called with the
  // context Resend supplies for the read.
  auto atual = [this](const Context& tx, const SyncQueueItem& row) { return PedidoAtual(tx, row); };
  if (auto st = queue_.Resend(CtxDaOrg(ctx), id, atual); !st.ok()) return st;
  // Reached only when the row was accepted for resending. The sync runs in the background, so the
  // caller does not wait for the network.
  SyncNowEmSegundoPlano();
  return absl::OkStatus();
}

void Manager::RepassaEstadoDaPista(const ::pista::Pista& pista) {
  std::unique_lock l(mu_);
  // There is a single slot: a newer state overwrites one not yet sent, so the cloud gets the
  // latest and not every step in between.
  pista_a_repassar_ = pista;
}

void Manager::RepassaPista(const Context& ctx) {
  std::optional<::pista::Pista> pista;
  {
    std::unique_lock l(mu_);
    // Swapping empties the slot under the lock, and the push below runs without it. A state set
    // during the push stays for the next cycle, while one whose push fails is not put back.
    pista.swap(pista_a_repassar_);
  }
  if (!pista) return;
  SyncPushRequest req;
  *req.mutable_device_info() = Device();
  *req.mutable_pista() = *pista;
  auto r = client_->Push(ctx, req);
  if (!r.ok())
    log::Warn("Estado da pista não repassado à nuvem; vai o próximo", {log::Err(r.status())});
}

}  // namespace dv::sync
