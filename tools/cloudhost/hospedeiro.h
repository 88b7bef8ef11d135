// The test host's services: one registration table with a line per
// cloud-only service, each built at construction over the host's stores
// (SQLite or PostgreSQL), the test identity in front of every route, and the
// listing of what is mounted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/server.h"
#include "apps/app/app.h"
#include "apps/app/config/config.h"
#include "apps/report/plan/plan.h"
#include "base/tarefas.h"
#include "dao/crud.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"
#include "pb/apps/org/org_server.h"
#include "requests/client.h"

namespace google::protobuf {
class Message;
}

namespace dv::requests {
class Client;
}
namespace dv::configuracao {
class Service;
}
namespace dv::financeiro {
class MovimentoCaixaService;
}  // namespace dv::financeiro
namespace dv::produto {
class ServicoProduto;
}
namespace dv::grupousuario {
struct Service;
class PermissoesPadrao;
}  // namespace dv::grupousuario
namespace dv::approval {
class Catalogo;
}
namespace dv::scheduler {
class Scheduler;
}
namespace dv::message {
class Service;
}
namespace dv::msgtemplate {
class Catalogo;
class Service;
}  // namespace dv::msgtemplate
namespace dv::pedido::lembretes {
class Lembretes;
}
namespace dv::pedido::regras {
class RegrasDaEtapa;
}
namespace dv::aiexec {
class Executor;
}
namespace dv::eventbus {
class Service;
}  // namespace dv::eventbus
namespace dv::cartacredito {
class ServicoCartaCredito;
}  // namespace dv::cartacredito
namespace dv::notification {
class Catalogo;
class Notificador;
}  // namespace dv::notification
namespace dv::contas {
class ServicoContas;
}  // namespace dv::contas
namespace dv::realtime {
class Feeds;
class TempoReal;
}  // namespace dv::realtime
namespace dv::trash {
class Registro;
}  // namespace dv::trash

namespace dv::dao::postgres {
class Banco;
}  // namespace dv::dao::postgres
namespace dv::sequencial {
class SequencialServiceClient;
}  // namespace dv::sequencial

namespace dv::cloudhost {

struct WhatsAppDoHost;
class EmpresasDaSessao;
struct AvisosDoHost;
struct PlataformaDoHost;
struct PostoDoHost;
struct CaixasNoHost;

// A collection's store ("desconto", "config", …), of the host's database.
using FabricaDeStore = std::function<std::shared_ptr<dao::Crud>(
    const std::string& colecao, const google::protobuf::Message& prototipo)>;

// What every line is built with.
struct Ambiente {
  FabricaDeStore store;
  // The process's background tasks (sends answered before they are made),
  // joined when the host goes, before its services and stores.
  std::shared_ptr<TarefasEmFundo> tarefas = std::make_shared<TarefasEmFundo>();
  const config::ConfigModel* cfg = nullptr;
  std::shared_ptr<const grupousuario::Service> permissoes;
  models::TokenInterno token_interno;
  // The company configuration, which other services read.
  std::shared_ptr<configuracao::Service> configuracao;
  // The task scheduler: lines register their tasks' handlers; the queue's
  // callbacks reach it through the dispatch route.
  std::shared_ptr<scheduler::Scheduler> agenda;
  // Servers other services also reach in process (the configuration's
  // organisation mirror, its accountant's audit trail, its files).
  std::shared_ptr<orgservice::OrgServer> orgs;
  // The signed-in company with its group, as its requests carry it (grupos.h).
  std::shared_ptr<EmpresasDaSessao> empresasDaSessao;
  std::shared_ptr<crud::CrudServer> auditoria;
  std::shared_ptr<crud::CrudServer> arquivos;
  // The customer reports that report plans can send: each service registers
  // its own when its line is built.
  std::shared_ptr<report::plan::Catalogo> planos = std::make_shared<report::plan::Catalogo>();
  // The sending accounts (integrations hub), the message service that sends
  // through them, and where its recording sender posts (empty: none).
  std::shared_ptr<crud::CrudServer> integracoes;
  std::shared_ptr<message::Service> mensagens;
  std::string enviador_gravador;
  // The product record, once its line is built (the sales documents' client
  // reaches it in process).
  std::shared_ptr<produto::ServicoProduto> produtos;
  // The cash movements, once their line is built (payments of titles post
  // through them).
  std::shared_ptr<financeiro::MovimentoCaixaService> movimentos;
  // The registers, movements and closings as the registers' line wired them
  // (caixa.h), for the lines of the movements and the closings.
  std::shared_ptr<CaixasNoHost> caixas;
  // The send types of customer messages (--send-types), which the message
  // templates list and render.
  std::shared_ptr<msgtemplate::Catalogo> catalogo;
  // The company's templates over that catalogue, built by the first line
  // that needs them (ServicoDeModelos).
  std::shared_ptr<msgtemplate::Service> modelos;
  // The quote reminders, once the sales line is built (the quotes' API
  // serves them).
  std::shared_ptr<pedido::lembretes::Lembretes> lembretes;
  // The AI calls, once the AI line is built (the product helpers and the
  // sales documents' reading call it).
  std::shared_ptr<aiexec::Executor> ia;
  // The WhatsApp sender's and routes' shared parts (see whatsapp.h).
  std::shared_ptr<WhatsAppDoHost> whatsapp;
  // The host's own gRPC port once it serves (0 before), for the clients
  // that reach its services over the network; set by Servicos.
  std::function<int()> porta_grpc;
  // The host's one event bus, built before the lines: every line publishes
  // and listens on it (the titles, the movements, people, notes, serials,
  // online payments, the sales and their stage rules, WhatsApp's inbound
  // messages, the scheduler's tasks without a handler).
  std::shared_ptr<eventbus::Service> barramento;
  // The store-credit notes, once their line is built (receivables paid with
  // a note spend it through them).
  std::shared_ptr<cartacredito::ServicoCartaCredito> cartas;
  // The notification service (see notificacoes.h), built before the lines,
  // and the notifier the modules announce through.
  std::shared_ptr<AvisosDoHost> avisos;
  std::shared_ptr<const notification::Notificador> notificador;
  // The event catalogue of that service, where the lines register the
  // kinds of notice they raise.
  std::shared_ptr<notification::Catalogo> catalogo_de_avisos;
  // The receivables, once their line is built: the payables' line
  // subscribes the titles' event handlers with both.
  std::shared_ptr<contas::ServicoContas> contasReceber;
  // The screens' WebSocket channel on the host's HTTP port and the realtime
  // feeds whose publications it delivers, built before the lines.
  std::shared_ptr<realtime::TempoReal> canal_das_telas;
  std::shared_ptr<realtime::Feeds> tempo_real;
  // The PostgreSQL database of the stores (none on SQLite): what the
  // migrations run on.
  std::shared_ptr<dao::postgres::Banco> postgres;
  // The payables, once their line is built (the jobs run over both kinds).
  std::shared_ptr<contas::ServicoContas> contasPagar;
  // The charges' CRUD server (the payment-link sends write their records).
  std::shared_ptr<crud::CrudServer> cobrancas;
  // The billing plans' CRUD server, once its line is built (the automatic
  // billing lists every company's plans from its store).
  std::shared_ptr<crud::CrudServer> planosDeCobranca;
  // The automatic billing's fixed instant (RFC 3339); empty: the system
  // clock.
  std::string relogio_cobranca;
  // The stage rules' fixed instant (RFC 3339); empty: the system clock.
  std::string relogio_regras;
  // The stage rules, once the sales line is built: held here, as the
  // sales service's handlers reach them only while they live.
  std::shared_ptr<pedido::regras::RegrasDaEtapa> regrasDaEtapa;
  // The jobs the lines offer, which the job runner's line serves by name.
  std::shared_ptr<std::vector<app::Job>> jobs = std::make_shared<std::vector<app::Job>>();
  // The inactivity rules' CRUD server and their notices' store, once their
  // line is built (the sales line's daily run lists every company's rules
  // and records the notices).
  std::shared_ptr<crud::CrudServer> regrasDeInatividade;
  std::shared_ptr<dao::Crud> avisosDeInatividade;
  // What the platform's packages build at start (see plataforma.h).
  std::shared_ptr<PlataformaDoHost> plataforma;
  // The forecourt's services, built by the first of its lines (posto.h).
  std::shared_ptr<PostoDoHost> posto;
  // The trash's modules, built before the lines: each service registers its
  // own there as it is built, and the trash line serves them.
  std::shared_ptr<trash::Registro> lixeira;
  // --remote-subscriber: the test's recorder on the remote bus (see
  // barramento.h); empty: none.
  std::string assinante_remoto;
  // The user groups' default grants and the approval types the services
  // register as they start (both in the host's listing).
  std::shared_ptr<grupousuario::PermissoesPadrao> permissoesPadrao;
  std::shared_ptr<approval::Catalogo> tiposDeLiberacao;
};

// One line of the table: a cloud-only service and the full names of the
// gRPC services it answers.
struct Linha {
  std::string nome;
  std::vector<std::string> servicos;
  std::function<absl::StatusOr<std::unique_ptr<app::Services>>(Ambiente&)> monta;
};

// The guarded outgoing client of the host's services: outside addresses
// only, and loopback too where requests.permite_loopback is true.
std::shared_ptr<const requests::Client> ClienteExterno(const config::ConfigModel& cfg,
                                                       absl::Duration tempo);

// The company's logo from the address the company set, in base64, for the
// prints and reports: outside addresses only (loopback where
// requests.permite_loopback allows it), 5 s, 2 MiB, once per print.
std::function<absl::StatusOr<std::string>(const Context&, const std::string&)> BaixaLogo(
    const config::ConfigModel& cfg);

// An organisation id as a path may carry one into the store.
bool OrganizacaoValida(std::string_view s);

// A background context of one organisation ("org" and "tenant"), for the
// host's own calls on behalf of a route that names it.
Context ContextoDaOrganizacao(const std::string& org);

// The error answer of the host's own routes, as the gateway writes one:
// {"code","message","details"}.
void RespondeErroJson(api::ResponseWriter& w, int http, absl::StatusCode codigo,
                      std::string_view texto);

// A service mounted by its registration function (for lines in files of
// their own).
std::unique_ptr<app::Services> ServicoRegistrado(std::string nome, app::RegisterFunc registra);

// Every cloud-only service the host mounts, in mounting order.
std::vector<Linha> TabelaDeRegistro();

// The numbering sequences of the host's organisations, in its store.
std::shared_ptr<sequencial::SequencialServiceClient> SequenciasDoHost(Ambiente& a);

// Routes anonymous requests reach ("/api/public/…", a note's XML and DANFE
// by key under "/api/<org>/nfe/"); every other route needs X-Test-User or
// the internal token. Each is rate-limited per address.
bool RotaPublica(std::string_view caminho);

// The guarded outgoing client of the host's services: outside addresses
// only, loopback too where requests.permite_loopback is true.
std::shared_ptr<const requests::Client> ClienteExternoDoHost(const config::ConfigModel& cfg,
                                                             absl::Duration tempo);

struct Opcoes {
  std::string org;  // the organisation of requests without X-Test-Org
  const config::ConfigModel* cfg = nullptr;
  FabricaDeStore store;
  std::shared_ptr<dao::postgres::Banco> postgres;  // none on SQLite
  // The company record the organisation starts with (none: as stored).
  std::optional<std::string> config_json;
  // --recording-sender: every channel's sender posts there.
  std::string enviador_gravador;
  // --billing-clock: the automatic billing's fixed instant (RFC 3339);
  // empty: the system clock.
  std::string relogio_cobranca;
  // --rules-clock: the stage rules' fixed instant; empty: the system clock.
  std::string relogio_regras;
  // --send-types: the JSON list of send types registered at start.
  std::optional<std::string> tipos_de_envio;
  // The HTTP port the host serves on, in the WebSocket address handed out.
  std::string porta_http = "0";
  // --remote-subscriber NAME=EVENT[,EVENT…]: a recorder subscribed for
  // remote delivery (GET /cloudhost/barramento lists what it got).
  std::string assinante_remoto;
};

class Hospedeiro {
 public:
  // Builds every line of the table; the first failure is returned.
  static absl::StatusOr<std::unique_ptr<Hospedeiro>> Novo(Opcoes opcoes);

  // The services for the API server: the identity, the lines' services and
  // the listing "GET /cloudhost/servicos" (the table's lines and the
  // services the method table of `servidor` holds).
  std::vector<app::Services*> Servicos(const api::ApiServer* servidor);

 private:
  explicit Hospedeiro(Opcoes opcoes) : opcoes_(std::move(opcoes)) {}

 public:
  ~Hospedeiro() { ambiente_.tarefas->Espera(); }

 private:
  Opcoes opcoes_;
  Ambiente ambiente_;
  std::vector<Linha> tabela_;
  std::vector<std::unique_ptr<app::Services>> montados_;
  std::vector<std::unique_ptr<app::Services>> proprios_;
};

}  // namespace dv::cloudhost
