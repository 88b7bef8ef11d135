// What the cloud edition registers around the sales-document service: the
// event subscriptions, the jobs, the migrations of the cloud table, the
// public and scheduled routes, the sellers' default grants and the
// permission catalogue. The terminal mounts none of it: its service is
// served through `NewServices` alone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/eventbus/eventbus.h"
#include "apps/grupousuario/permissoes_padrao.h"
#include "apps/migrations/coletor.h"
#include "apps/vendas/pedido/lista/definicoes.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "filter/filter.pb.h"

namespace dv::pedido {

inline constexpr char kNomeNaNuvem[] = "Vendas/Pedidos";
inline constexpr char kTarefaRegraDaEtapa[] = "pedido-regra-da-etapa";
inline constexpr char kGrupoVendedores[] = "VENDEDORES";

// ---- event subscriptions ----

using TarefaAgendada = std::function<absl::Status(const Context&, std::string_view payload)>;
// The task scheduler's registry of handlers by task name.
using RegistraTarefa = std::function<void(const std::string& nome, TarefaAgendada tarefa)>;

// The handlers of eventos.h on bus under their subscriber names, and the
// scheduled stage rule under "pedido-regra-da-etapa". The handlers act for s
// while it lives; a delivery after it is gone changes nothing.
void SubscribeEvents(std::weak_ptr<Service> s, eventbus::Service& bus,
                     const RegistraTarefa& registraTarefa);

// ---- migrations of the cloud table of sales documents ----

inline constexpr char kMigracaoColunasAgregacao[] = "pedido_013_colunas_agregacao";
inline constexpr char kMigracaoIndiceFaturamento[] = "pedido_018_indice_faturamento";
inline constexpr char kMigracaoCifraSegredos[] = "pedido_023_cifra_segredos";

struct IndiceDaNuvem {
  std::string nome;
  std::string curto;  // per-partition name suffix
  std::string colunas;
  std::string predicado;
};

// A connection to the cloud database, as the migrations use it.
class ConexaoDaNuvem {
 public:
  virtual ~ConexaoDaNuvem() = default;
  virtual absl::Status Executa(const std::string& sql) = 0;
  // "SELECT version()".
  virtual absl::StatusOr<std::string> Versao() = 0;
  // Built without blocking writers, one index per partition.
  virtual absl::Status CriaIndiceConcorrente(const std::string& tabela,
                                             const IndiceDaNuvem& indice) = 0;
};
using AbreConexaoDaNuvem = std::function<absl::StatusOr<std::shared_ptr<ConexaoDaNuvem>>()>;

std::string SqlFuncaoDataDoDocumento();
// One ALTER TABLE adding the eleven generated columns.
std::string SqlColunasDeAgregacao();
const IndiceDaNuvem& IndiceDeAgregacao();
const IndiceDaNuvem& IndiceDeFaturamento();

absl::Status CriaColunasAgregacaoPedido(ConexaoDaNuvem& c);
absl::Status MigrationColunasAgregacaoPedido(const AbreConexaoDaNuvem& abre);
absl::Status MigrationIndiceFaturamentoPedido(const AbreConexaoDaNuvem& abre);

// A cloud store that rewrites the encrypted fields of the matched records
// with the active key.
class ResselaSegredos {
 public:
  virtual ~ResselaSegredos() = default;
  struct Contagem {
    int64_t lidos = 0;
    int64_t regravados = 0;
    int64_t semOrganizacao = 0;
  };
  virtual absl::StatusOr<Contagem> Reseal(const Context& ctx, const ::Filter& f) = 0;
};
// The filter's one Where entry: documents with a card token or webhooks.
inline constexpr char kComSegredos[] =
    "(coalesce(doc->'billing'->'autoCharge'->>'cardToken', '') <> '' OR "
    "jsonb_typeof(doc->'webhooks') = 'array')";
// s may be null: the service has not been recorded.
absl::Status MigrationCifraSegredos(const std::shared_ptr<Service>& s);

// ---- registration ----

inline constexpr char kCobrancaAutomaticaRestrita[] =
    "a cobrança automática só é iniciada pelas chamadas internas do sistema";

// The bodies of the jobs, owned by billing and customer relationship.
struct RotinasDaNuvem {
  std::function<absl::Status()> cobrancaAutomatica;
  std::function<absl::Status(const Context&)> avisaOrcamentosVencendo;
  std::function<absl::Status(const Context&)> avisaRecompras;
  std::function<absl::Status(const Context&)> avisaClientesSemComprar;
};

// The catalogues the after-start step fills, in this order.
struct RegistrosAposIniciar {
  std::function<void()> relatorios = nullptr;
  std::function<void()> dashboards = nullptr;
  // The list screens' filter panels and presets of every kind of document
  // (sales, service orders, quotes, contracts, cards, optics, carts): the
  // package's own, whoever mounts the registration.
  std::function<void()> filtros = lista::AddFilters;
  std::function<void()> tiposDeLiberacao = nullptr;
  std::function<void()> modelosDeMensagem = nullptr;
  std::function<void()> relatorioDeClientes = nullptr;
};

struct DependenciasDaNuvem {
  // The package's service; none until it is built (no jobs then).
  std::shared_ptr<Service> servico = nullptr;
  std::shared_ptr<eventbus::Service> bus = nullptr;
  RegistraTarefa registraTarefa = nullptr;
  // Where the cloud's migrations are declared (the process's registry,
  // migrations::Migracoes()); none: they are declared nowhere.
  migrations::Registro* migracoes = nullptr;
  // The user groups' default grants; none: the sellers' are given nowhere.
  std::shared_ptr<grupousuario::PermissoesPadrao> permissoesPadrao = nullptr;
  AbreConexaoDaNuvem conexao = nullptr;
  RotinasDaNuvem rotinas = {};
  // POST /api/pedidos/send-automatic-billing.
  api::RouteHandler cobrancaAutomatica = nullptr;
  RegistrosAposIniciar aposIniciar = {};
};

std::vector<app::Job> GetJobs(const std::shared_ptr<Service>& s, const RotinasDaNuvem& r);

class RegistroNaNuvem : public app::Services {
 public:
  explicit RegistroNaNuvem(DependenciasDaNuvem d) : d_(std::move(d)) {}
  app::App GetApp() override;
  std::vector<app::Job> GetJobs() const { return pedido::GetJobs(d_.servico, d_.rotinas); }

 private:
  DependenciasDaNuvem d_;
};

}  // namespace dv::pedido
