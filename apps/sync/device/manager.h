// The sync manager: the one object that keeps the terminal's SQLite file and
// the cloud in step. It owns the outgoing queue, the connectivity probe and
// the master-data cache, and runs three loops: the sync cycle (terminal check,
// push, pull), the master-data load and the connectivity probe.
//
// Lifetime: NewManager, setters, Start once, any operation from any thread,
// Stop (idempotent; cancels calls in flight and joins every flow the manager
// started) before the database closes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/notification/notification.pb.h"
#include "apps/sync/device/cloud_client.h"
#include "apps/sync/device/connectivity.h"
#include "apps/sync/device/master_data.h"
#include "apps/sync/device/queue.h"
#include "apps/user/user.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "base/errors.h"
#include "dao/crud.h"
#include "db/sqlite.h"
#include "google/protobuf/struct.pb.h"

namespace nfe {
class Nfe;
}  // namespace nfe

namespace dv::sync {

// The notice kind of a new computer waiting to be authorised as a terminal,
// raised in the cloud; the terminal registers it in its catalogue at start.
inline constexpr char kAvisoTerminalAguardando[] = "vendas.dorvesta.terminal.aguardando";
::apps::notification::EventCatalogItem AvisoDeTerminalAguardando();

enum class SyncState { kOffline = 0, kOnline = 1, kSyncing = 2, kError = 3 };
std::string_view SyncStateText(SyncState s);

struct SyncStats {
  int64_t PendingItems = 0;
  int64_t SyncedItems = 0;
  int64_t ErrorItems = 0;
  absl::Time LastSyncAt = absl::UnixEpoch();
  absl::Time LastMasterSync = absl::UnixEpoch();
  bool IsOnline = false;
  SyncState State = SyncState::kOffline;
  std::string CargaTipo;
  int64_t CargaRecebidos = 0;
  std::string CargaErro;
};

struct SyncConfig {
  bool Enabled = true;
  int IntervalSeconds = 30;
  int MasterDataIntervalMin = 5;
  int MaxBatchSize = 100;
  // Passes after which a row whose payload cannot be read is rejected. A
  // failed send never rejects a row: only the cloud's verdict does.
  int RetryMaxAttempts = 3;
  // After a failed send the sync loop leaves the queue alone for this long,
  // twice as long after each further failure, at most RetryBackoffMaxSeconds;
  // an answer of the cloud resets it. Manual and reconnection cycles go at once.
  int RetryIntervalSeconds = 60;
  int RetryBackoffMaxSeconds = 300;
  // Rows the cloud took (synced) leave the queue once they are this many
  // days old, a small batch at a time from the sync loop; rows still to send,
  // in error or rejected never do. 0: at the next pass.
  int RetentionDays = 30;
  std::string ConflictResolution = "last_write_wins";
  std::string HealthCheckURL = std::string(kHealthEndpoint);
  // Not settings of the program: the fixed periods, shortened only by tests.
  absl::Duration ProbeInterval = absl::Seconds(10);
  absl::Duration PendingMasterDataWait = absl::Seconds(30);
  // Zero: the sync loop ticks every IntervalSeconds.
  absl::Duration SyncInterval = absl::ZeroDuration();
  absl::Duration MasterDataInterval = absl::ZeroDuration();
  // Zero: RetryIntervalSeconds and RetryBackoffMaxSeconds.
  absl::Duration RetryBackoff = absl::ZeroDuration();
  absl::Duration RetryBackoffMax = absl::ZeroDuration();
  // Zero: RetentionDays.
  absl::Duration Retention = absl::ZeroDuration();
  // How often the sync loop prunes the queue; zero: hourly.
  absl::Duration PruneInterval = absl::ZeroDuration();
};

struct DeviceConfig {
  std::string DeviceId;
  std::string DeviceName;
  std::string CloudURL;
  std::string OrgId;
  std::string TenantId;
  std::string SequencePrefix;
  std::string Environment;
  ::pedido::AppType AppType = ::pedido::APP_TYPE_DESKTOP_WINDOWS;
  std::string AppVersion;
};

inline constexpr Sentinel ErrSemConexao{"sync/sem-conexao", "sem conexão com o sistema"};

// Master-data types in the order of a load; each is also its collection.
const std::vector<std::string>& TiposDeCadastro();

inline constexpr std::string_view kVenceLocal = "local";
inline constexpr std::string_view kVenceNuvem = "cloud";

// Chooses between a local and a cloud version of a document.
class ConflictResolver {
 public:
  explicit ConflictResolver(std::string strategy) : strategy_(std::move(strategy)) {}
  struct Choice {
    std::string document;
    std::string winner;  // "local" or "cloud"
  };
  Choice Resolve(const std::string& local, const std::string& cloud, absl::Time local_time,
                 absl::Time cloud_time) const;
  // The winner alone (kVenceLocal or kVenceNuvem), for versions last changed
  // at those times.
  std::string_view Winner(absl::Time local_time, absl::Time cloud_time) const;
  const std::string& strategy() const { return strategy_; }

 private:
  std::string strategy_;
};

class Manager {
 public:
  using Pedido = ::pedido::Pedido;
  using Comando = ::comando::Comando;

  Manager(std::shared_ptr<db::Sqlite> db, std::shared_ptr<dao::Crud> pedidos,
          std::shared_ptr<CloudClient> client, SyncConfig config, DeviceConfig device_config);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  absl::Status Start(const Context& ctx);
  // Ends the loops, cancels every cloud call in flight and waits for every
  // flow the manager started. Safe to call more than once.
  void Stop();

  SyncState GetState() const;
  SyncStats GetStats() const;
  bool EstaOnline() const;
  // Probes the cloud; when it answers, loads master data and runs a cycle,
  // in the caller's thread.
  void SyncNow(const Context& ctx);
  // SyncNow in a flow of the manager's own (joined by Stop).
  void SyncNowEmSegundoPlano();
  void OnStateChange(std::function<void(SyncState)> fn) { on_state_change_ = std::move(fn); }
  MasterDataSync& MasterData() { return *master_data_; }
  // The manager's cloud probe (its last verdict is EstaOnline).
  const std::shared_ptr<Connectivity>& Conectividade() const { return connectivity_; }
  Queue& queue() { return queue_; }
  void SetTransport(std::shared_ptr<HttpTransport> transport);

  // ---- callbacks (set before Start) ----
  void AoCarregarCadastros(std::function<void(const Context&)> fn) {
    ao_carregar_cadastros_ = std::move(fn);
  }
  void OnDeactivated(std::function<void(const Context&)> fn) { on_deactivated_ = std::move(fn); }
  void AoConferirSerie(std::function<void(const Context&, int32_t, int32_t)> fn) {
    ao_conferir_serie_ = std::move(fn);
  }
  void AoMudarIdentificacao(std::function<void(const std::string&, const std::string&)> fn) {
    ao_mudar_identificacao_ = std::move(fn);
  }
  void ConfereSessoes(
      std::function<absl::StatusOr<std::vector<::user::SessaoDoTerminal>>(const Context&)> abertas,
      std::function<void(const Context&, const std::vector<::user::SessaoConferida>&)> conferidas) {
    sessoes_abertas_ = std::move(abertas);
    ao_conferir_sessoes_ = std::move(conferidas);
  }
  void RecebeComandosDaNuvem(
      std::function<bool()> tem_agente,
      std::function<absl::Status(const Context&, const std::vector<Comando>&)> recebe) {
    tem_agente_ = std::move(tem_agente);
    recebe_comandos_ = std::move(recebe);
  }
  // The NFC-e store; unset, pulled notes are not stored.
  void UsaNotas(std::shared_ptr<dao::Crud> notas) { notas_ = std::move(notas); }

  // ---- queue (each joins the transaction ctx carries) ----
  absl::Status EnqueuePedido(const Context& ctx, const Pedido& pedido, std::string_view operation);
  // With the sale's JSON form already written by the store's encoder
  // (dao::sqlitejson::EncodeJson, the queue's own form).
  absl::Status EnqueuePedido(const Context& ctx, const Pedido& pedido, std::string_view operation,
                             std::string_view json);
  // The note as its JSON form (a record, or a JSON object of one); `json`,
  // when given, that form already written by the store's encoder.
  absl::Status EnqueueNfe(const Context& ctx, const google::protobuf::Message& nfe,
                          std::string_view json = {});
  absl::Status EnqueueMovimentoCaixa(const Context& ctx, const ::movimentocaixa::MovimentoCaixa& r);
  absl::Status EnqueueFechamentoCaixa(const Context& ctx,
                                      const ::fechamentocaixa::FechamentoCaixa& r);
  absl::Status EnqueueAbastecimento(const Context& ctx, const ::abastecimento::Abastecimento& r);
  absl::Status EnqueueMedicao(const Context& ctx, const ::medicao::Medicao& r);
  absl::Status EnqueueComando(const Context& ctx, const Comando& r);
  absl::StatusOr<std::string> NextLocalId(const Context& ctx);
  absl::StatusOr<int64_t> GetPendingCount(const Context& ctx);
  // Rows out in a send at this moment, not yet taken by the cloud.
  absl::StatusOr<int64_t> ContaEmEnvio(const Context& ctx);
  // When the oldest row still to send was queued (the Unix epoch when none).
  absl::StatusOr<absl::Time> PendenteDesde(const Context& ctx);
  void RepassaEstadoDaPista(const ::pista::Pista& pista);

  // ---- rejected rows ----
  absl::StatusOr<std::vector<SyncQueueItem>> Recusados(const Context& ctx);
  absl::StatusOr<int64_t> ContaRecusados(const Context& ctx);
  // Sends a rejected row again, or the newest state of its record when a
  // newer row exists or (a sale whose newer rows were pruned) its document
  // as stored now: never a stale copy. Then starts a manual sync.
  absl::Status ReenviaRecusado(const Context& ctx, std::string_view id);

  // ---- pruning ----
  // Removes the synced rows past the retention, in small batches (each its
  // own statement, so sales go on between them), and gives the file's freed
  // pages back. The number of rows removed.
  absl::StatusOr<int64_t> PodaFila(const Context& ctx);

  // ---- terminal ----
  void SetDevice(const std::string& device_id, const std::string& prefix,
                 const std::string& org_id);
  void SetEnvironment(const std::string& environment);
  absl::StatusOr<bool> Desativado(const Context& ctx);
  absl::StatusOr<bool> SessaoUnica(const Context& ctx);
  absl::StatusOr<int32_t> DefineSerieNfce(const Context& ctx, int32_t series);

  // ---- master data ----
  absl::StatusOr<bool> CargaCompletaPendente(const Context& ctx);
  absl::Status RecarregaCadastros(const Context& ctx);
  absl::StatusOr<std::vector<::dorvesta::sync::MasterDataEntity>> CarregaCadastro(
      const Context& ctx, const std::string& type);

  // ---- steps, public for tests ----
  void RunCycle(const Context& ctx);
  absl::StatusOr<int64_t> ExecutePush(const Context& ctx);
  absl::Status ExecutePull(const Context& ctx);
  void ExecuteMasterDataSync(const Context& ctx);
  bool AmbienteConfere(const Context& ctx);
  bool Registrado() const;
  Context CtxDaOrg(const Context& ctx) const;
  DeviceInfo Device() const;
  // The wait the sync loop keeps after the failed sends in a row so far; zero
  // once the cloud answers.
  absl::Duration EsperaDoEnvio() const;

 private:
  void NotaFalhaDeEnvio();
  void NotaRespostaDaNuvem();
  // Whether the sync loop should leave this tick alone (a failed send's wait
  // still runs).
  bool EnvioEmEspera();
  void SetState(SyncState s);
  // One batch: synced count, rows read, error.
  struct BatchResult {
    int64_t synced = 0;
    size_t read = 0;
    // Some rows got no verdict: the next batch waits for the next cycle, so
    // that each cycle counts as one attempt.
    bool unanswered = false;
  };
  absl::StatusOr<BatchResult> PushBatch(const Context& ctx);
  void RepassaPista(const Context& ctx);
  absl::Status EnqueueRecord(const Context& ctx, std::string_view type, std::string_view operation,
                             const google::protobuf::Message& r, std::string_view what);
  // Writes the cloud's verdict into the local sale under its record lock; a
  // lookup, lock or write that fails is returned (the verdict is not taken).
  absl::Status MarcaPedido(const Context& ctx, const std::string& local_id,
                           ::pedido::SyncStatus status);
  // The sale of a rejected row as stored now, when it is in a state the queue
  // carries and differs from the row's copy (the sync marks aside); nullopt
  // otherwise.
  absl::StatusOr<std::optional<std::string>> PedidoAtual(const Context& ctx,
                                                         const SyncQueueItem& row);
  // Prunes when the pruning's hour has come (the sync loop, every tick).
  void PodaSeForHora();
  // A failure to store one document or note is logged and skipped; the
  // error returned (a record lock not taken) ends the pull.
  absl::Status AplicaPedidoDaNuvem(const Context& ctx, Pedido pedido);
  absl::Status AplicaNotaDaNuvem(const Context& ctx, const ::nfe::Nfe& nota);
  absl::StatusOr<std::unique_ptr<Pedido>> PedidoPorCampo(const Context& ctx,
                                                         const std::string& field,
                                                         const std::string& value);
  absl::StatusOr<int64_t> CarregaCadastros(const Context& ctx);
  void AplicaIdentificacao(const std::string& name, const std::string& prefix);
  void SetFlag(const Context& ctx, std::string_view key, bool on, std::string_view failure);
  // The organisation's table, which every verdict and pulled record reads,
  // made once per organisation.
  void GaranteTabela(const Context& octx);

  // Flows of control: the loops and the ones started on demand.
  void Spawn(std::function<void(const Context&)> fn);
  // Waits d or until Stop; false when stopped.
  bool Wait(absl::Duration d);
  void SyncLoop();
  void MasterDataLoop();
  void ConnectivityLoop();
  absl::Duration MasterDataWait();

  std::mutex cycle_mu_;
  // Moves before and after each change of the NFC-e series this terminal
  // asks for: a device check whose request went out before the change
  // answers the old series, and that answer is not applied.
  std::atomic<uint64_t> mudancas_de_serie_{0};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<CloudClient> client_;
  std::shared_ptr<dao::Crud> pedidos_;
  std::shared_ptr<dao::Crud> notas_;
  DeviceInfo device_;
  const SyncConfig config_;
  DeviceConfig device_config_;
  Queue queue_;
  std::shared_ptr<Connectivity> connectivity_;
  std::unique_ptr<MasterDataSync> master_data_;
  ConflictResolver conflict_;
  SyncState state_ = SyncState::kOffline;
  std::optional<::pista::Pista> pista_a_repassar_;
  std::function<bool()> tem_agente_;
  std::function<absl::Status(const Context&, const std::vector<Comando>&)> recebe_comandos_;
  SyncStats stats_;
  // Failed sends in a row, and when the sync loop may push again.
  int envios_falhos_ = 0;
  absl::Duration espera_do_envio_ = absl::ZeroDuration();
  absl::Time proximo_envio_ = absl::InfinitePast();
  // Touched only by the sync loop.
  absl::Time proxima_poda_ = absl::InfinitePast();
  mutable std::shared_mutex mu_;
  std::mutex carga_mu_;
  // Held by the deactivation's wipe and by the hook after each load: a load
  // under way when the cloud deactivates the terminal writes nothing back.
  std::mutex desativacao_mu_;
  std::mutex tables_mu_;
  std::set<std::string> ready_tables_;

  std::function<void(SyncState)> on_state_change_;
  std::function<void(const Context&)> ao_carregar_cadastros_;
  std::function<void(const Context&)> on_deactivated_;
  std::function<void(const Context&, int32_t, int32_t)> ao_conferir_serie_;
  std::function<void(const std::string&, const std::string&)> ao_mudar_identificacao_;
  std::function<absl::StatusOr<std::vector<::user::SessaoDoTerminal>>(const Context&)>
      sessoes_abertas_;
  std::function<void(const Context&, const std::vector<::user::SessaoConferida>&)>
      ao_conferir_sessoes_;

  // Stop machinery.
  std::mutex flows_mu_;
  std::condition_variable stop_cv_;
  bool started_ = false;
  bool stopped_ = false;
  Context root_ctx_;
  std::shared_ptr<CancelToken> root_cancel_;
  struct Flow {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Flow> flows_;
};

// Builds the manager as the start-up does (the NewManager of the design).
std::unique_ptr<Manager> NewManager(std::shared_ptr<db::Sqlite> db,
                                    std::shared_ptr<dao::Crud> pedidos,
                                    std::shared_ptr<CloudClient> client, SyncConfig config,
                                    DeviceConfig device_config);

}  // namespace dv::sync
