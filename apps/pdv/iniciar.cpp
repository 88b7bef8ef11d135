#include "apps/pdv/iniciar.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "api/grpc/rpc_server.h"
#include "api/internal_errors.h"
#include "api/server.h"
#include "api/webadapter/web_adapter.h"
#include "apps/app/config/config.h"
#include "apps/app/origins.h"
#include "apps/app/service.h"
#include "apps/config/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/grupousuario/permissao.h"
#include "apps/oauth2/escopos.h"
#include "apps/observability/observability.h"
#include "apps/org/inicio.h"
#include "apps/pdv/atualizacao.h"
#include "apps/pdv/avisos.h"
#include "apps/pdv/caixa_local.h"
#include "apps/pdv/certificado_local.h"
#include "apps/pdv/cliente_do_principal.h"
#include "apps/pdv/configuracao_local.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/pdv/controle_de_consumo.h"
#include "apps/pdv/credencial_agente.h"
#include "apps/pdv/descontos_locais.h"
#include "apps/pdv/frontend/frontend_local.h"
#include "apps/pdv/instancia.h"
#include "apps/pdv/montagem_login.h"
#include "apps/pdv/montagem_sync.h"
#include "apps/pdv/nfce_local.h"
#include "apps/pdv/notas_das_vendas.h"
#include "apps/pdv/painel_sync.h"
#include "apps/pdv/permissoes_locais.h"
#include "apps/pdv/pista_local.h"
#include "apps/pdv/registro.h"
#include "apps/pdv/sequencial_local.h"
#include "apps/pdv/vendas_locais.h"
#include "apps/report/gerador.h"
#include "apps/scheduler/cloud_tasks.h"
#include "apps/trash/trash.h"
#include "apps/ui/kit.h"
#include "apps/user/inicio.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/importacao/importacao_local.h"
#include "apps/vendas/pedido/ligacao/ligacao.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/producao.h"
#include "apps/vendas/pedido/quick_produtos.h"
#include "apps/vendas/pedido/relatorios/impressao.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/service_local.h"
#include "base/errors.h"
#include "base/log.h"
#include "crypt/keyring.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/atomic.h"
#include "grpc/plugins/service/crud_app.h"
#include "models/token_interno.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "realtime/canal.h"
#include "realtime/gateway.h"
#include "requests/client.h"
#include "timezone/timezone.h"

namespace dv::pdv {

namespace {

absl::StatusOr<std::string> RandomHex32() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Error("gerador aleatório indisponível");
  return crypt::HexLower(bytes, sizeof bytes);
}

// Sets the process's local zone to the business zone (UTC when missing), so
// every local-time conversion of the process agrees with it.
void AjustaFusoHorario() {
  const char* zone = timezone::LoadZone(timezone::kBusinessZoneName) ? "America/Fortaleza" : "UTC";
  ::setenv("TZ", zone, 1);
  ::tzset();
}

std::string CaminhoDoBanco(const config::ConfigModel& cfg) {
  std::string path = cfg.Text("db.sqlite_path");
  return path.empty() ? "./data/dorvesta.db" : path;
}

}  // namespace

absl::Duration IntervaloDoAmbiente(const char* variavel, absl::Duration padrao) {
  const char* texto = std::getenv(variavel);
  int segundos = 0;
  if (texto != nullptr && absl::SimpleAtoi(texto, &segundos) && segundos >= 1)
    return absl::Seconds(segundos);
  return padrao;
}

std::string PortaGrpc(const config::ConfigModel& cfg) {
  std::string p = cfg.Text("api.grpc.port");
  return p.empty() ? "50052" : p;
}

std::string PortaHttp(const config::ConfigModel& cfg) {
  std::string p = cfg.Text("api.http.port");
  return p.empty() ? "8081" : p;
}

absl::Status ConfereConfiguracao(const config::ConfigModel& cfg) {
  const std::string cloud = cfg.Text("pdv.cloud_url");
  if (cloud.empty()) {
    return Error(
        "pdv.cloud_url não configurado: sem o endereço da nuvem o PDV não sincroniza nem "
        "autentica");
  }
  if (cfg.Env() == "prod" && cloud.rfind("https://", 0) != 0) {
    return Errorf("pdv.cloud_url precisa começar com https:// (configurado: %s)", cloud);
  }
  if (cfg.Text("security.jwt.token").empty()) {
    return Error(
        "security.jwt.token não configurado: é o segredo que assina a sessão deste dispositivo");
  }
  const size_t kMinimo = 32;
  if (cfg.Text("security.jwt.token").size() < kMinimo &&
      cfg.Text("security.jwt.token") != kSegredoDeExemplo) {
    log::Warn("security.jwt.token curto: use pelo menos 32 caracteres aleatórios");
  }
  return absl::OkStatus();
}

absl::Status EnsureSessionSecret(config::ConfigModel& cfg) {
  if (cfg.Text("security.jwt.token") != kSegredoDeExemplo) return absl::OkStatus();
  std::string config_file = config::ProcessEnv()("CONFIG_FILE").value_or("");
  if (config_file.empty()) config_file = "config.yaml";
  const std::string path = config::ResolvePath(config_file);

  auto text = file::ReadFile(path);
  if (!text.ok()) {
    return Wrap(
        text.status(),
        "security.jwt.token é o valor de exemplo e a configuração não pôde ser lida para trocá-lo");
  }
  auto secret = RandomHex32();
  if (!secret.ok()) return Wrap(secret.status(), "erro ao gerar o segredo da sessão");

  std::string updated = *text;
  size_t at = updated.find(kSegredoDeExemplo);
  if (at == std::string::npos) {
    return Errorf(
        "security.jwt.token é o valor de exemplo, mas ele não está em %s para ser trocado", path);
  }
  updated.replace(at, std::string_view(kSegredoDeExemplo).size(), *secret);
  // The secret signs every session: the file is replaced whole (never torn
  // by a power cut) and readable by the owner only.
  absl::Status st = file::WriteFileAtomic(path, updated, 0600);
  if (!st.ok()) return Wrapf(st, "erro ao gravar o segredo da sessão em %s", path);
  cfg.SetText("security.jwt.token", *secret);
  return absl::OkStatus();
}

absl::Status EnsureInternalToken(config::ConfigModel& cfg) {
  if (!cfg.Text("security.admin.token").empty()) return absl::OkStatus();
  auto token = RandomHex32();
  if (!token.ok()) return Wrap(token.status(), "erro ao gerar o segredo das chamadas internas");
  cfg.SetText("security.admin.token", *token);
  return absl::OkStatus();
}

absl::StatusOr<std::string> PastaDeDados(const config::ConfigModel& cfg) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(CaminhoDoBanco(cfg)).parent_path();
  std::string pasta = dir.empty() ? "." : dir.string();
  // Folders are created one by one from the first missing one, each for
  // the owner only. A folder that already existed keeps its mode: it may be
  // the working folder or one the owner set up on purpose.
  std::vector<fs::path> faltando;
  std::error_code ec;
  for (fs::path p = fs::absolute(pasta, ec); !p.empty() && !fs::exists(p, ec);
       p = p.parent_path()) {
    faltando.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = faltando.rbegin(); it != faltando.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // another copy made it just now
      return Wrap(Error(std::strerror(errno)), "erro ao criar a pasta de dados");
    }
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Wrap(Error(ec.message()), "erro ao criar a pasta de dados");
  }
  if (!fs::is_directory(pasta, ec)) {
    return Wrap(Errorf("%s existe e não é uma pasta", pasta), "erro ao criar a pasta de dados");
  }
  if (faltando.empty()) {
    struct stat st {};
    if (::stat(pasta.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      log::Warn(
          "a pasta de dados pode ser aberta por outros usuários deste computador; ela guarda o "
          "banco, "
          "os segredos e o certificado: deixe-a só para o dono (chmod 700)",
          {{"pasta", pasta}});
    }
  }
  return pasta;
}

namespace {

// Everything Iniciar builds, owned for the life of the process. The stop
// function closes the database; the servers end with the process.
struct Terminal {
  std::string pasta_de_dados;
  std::shared_ptr<db::Sqlite> banco;

  // Identity and local login.
  std::shared_ptr<DeviceState> estado;
  std::shared_ptr<sync::CloudClient> nuvem;
  std::shared_ptr<sync::Connectivity> conectividade;
  std::unique_ptr<sync::Manager> gerente;

  // The event bus of the process, handed to every service that publishes or
  // listens.
  std::shared_ptr<eventbus::Service> barramento;
  // The task scheduler: timers in memory only (the terminal has no queue).
  std::shared_ptr<scheduler::Scheduler> agendador;
  // The trash registry, filled while the services are built; no service of
  // the terminal reads it.
  std::shared_ptr<trash::Registro> lixeira;
  // The sales documents' CRUD server (the sales service sets its hooks).
  std::shared_ptr<crud::CrudServer> pedidos;
  // The local numbering (pdv_sequencial) the services that number documents use.
  std::shared_ptr<SequencialLocal> sequencial;
  // The sales service over it: input and output parsing of every document.
  std::shared_ptr<pedido::Service> vendas;
  // The in-process NFC-e client the sales services are given.
  std::shared_ptr<NfceLocal> nfce;
  // The realtime topics and the road of their publications (the screens'
  // own channel), handed to every service that registers or publishes.
  std::shared_ptr<realtime::Feeds> tempoReal;
  // Tables and cards, whose release loop stops before the database closes
  // (the API server's list owns it).
  ControleDeConsumo* consumo = nullptr;

  // The organisation, user and OAuth2 start-up tables, built before anything
  // serves; of them only the realtime topic "session" is live here.
  organizacao::TabelasDaOrganizacao tabelasDaOrganizacao;
  usuario::TabelasDoUsuario tabelasDoUsuario;
  oauth::TabelaDeEscopos escopos;
  std::shared_ptr<ui::ConjuntoHtml> kit;

  // The API server's services, in the order they are served.
  std::vector<std::unique_ptr<app::Services>> servicos;
  std::unique_ptr<webadapter::WebAdapter> web;
  std::unique_ptr<api::ApiServer> servidor;

  // The loop reads the local login, which goes with the services.
  ~Terminal() {
    if (consumo) consumo->Para();
  }

  // Services keep their own references to the database: closing it here
  // ends it for all of them, with the WAL moved into the file, so the file
  // alone holds every committed write once the program is gone.
  void Para() {
    if (consumo) consumo->Para();
    // No task fires into services that are going away.
    if (agendador) agendador->Stop();
    // Every flow of the manager ends before the database closes.
    if (gerente) gerente->Stop();
    if (banco) {
      if (auto st = banco->Close(); !st.ok())
        log::Error("erro ao fechar o banco local", {log::Err(st)});
    }
    banco.reset();
  }
};

// The web server of the terminal, and the HTTP port every service is given.
// Asked for port 0 (as tests start it, so no other program can take the port
// between its choice and the bind), it binds here and answers the port it
// got: the realtime address, the own-screen origin and the port lines name
// the real one.
absl::StatusOr<std::string> PreparaPortaHttp(
    Terminal& t, std::shared_ptr<const app::EnderecosPublicos> enderecos,
    const config::ConfigModel& cfg) {
  webadapter::Options opcoes;
  opcoes.cors_origin = [enderecos,
                        politica = app::PoliticaDaConfiguracao(cfg)](std::string_view origin) {
    return app::OrigemCORS(origin, *enderecos, politica);
  };
  t.web = std::make_unique<webadapter::WebAdapter>(std::move(opcoes));
  const std::string porta = PortaHttp(cfg);
  if (porta != "0") return porta;
  if (auto st = t.web->Bind("0"); !st.ok()) return Wrap(st, "erro ao abrir a porta HTTP");
  return std::to_string(t.web->port());
}

// Serves the API on its own thread; a server that cannot start ends the
// process (the ports are the terminal's, nothing else can serve).
// ocultaErros: internal failure texts are hidden (outside "dev"); aoOuvir,
// when set, is told the ports bound once both listen.
void IniciaServidor(Terminal& t, const models::TokenInterno& token, std::string portaGrpc,
                    std::string portaHttp, bool ocultaErros,
                    std::function<void(int grpc, int http)> aoOuvir = nullptr) {
  grpcutil::TransportOptions transporte;
  transporte.token_interno = token;
  t.servidor = std::make_unique<api::ApiServer>(grpcutil::NewGrpcTransport(transporte),
                                                [ocultaErros] { return ocultaErros; });
  if (aoOuvir) t.servidor->SetOnListening(std::move(aoOuvir));
  std::vector<app::Services*> servicos;
  for (auto& s : t.servicos) servicos.push_back(s.get());
  // The server lives as long as the process; its thread is never joined.
  std::thread([&t, servicos = std::move(servicos), portaGrpc = std::move(portaGrpc),
               portaHttp = std::move(portaHttp)] {
    absl::Status st = t.servidor->Server(portaGrpc, portaHttp, t.web.get(), servicos);
    if (!st.ok()) log::Fatal("erro ao iniciar o servidor do PDV", {log::Err(st)});
  }).detach();
}

absl::StatusOr<std::shared_ptr<db::Sqlite>> AbreBancoLocal(const config::ConfigModel& cfg) {
  db::Sqlite::Options opcoes;
  // The sync queue's pruned rows give their pages back to the disk.
  opcoes.incremental_vacuum = true;
  auto banco = db::Sqlite::Open(CaminhoDoBanco(cfg), opcoes);
  if (!banco.ok()) return Wrap(banco.status(), "erro ao abrir o banco local");
  return *banco;
}

// Closed and cancelled sales go to the sync manager's queue, in the
// transaction of their write; local numbers come from its counter.
class FilaDePedidos : public pedido::LocalSync {
 public:
  explicit FilaDePedidos(sync::Manager* gerente) : gerente_(gerente) {}
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view op) override {
    return gerente_->EnqueuePedido(ctx, doc, op);
  }
  absl::Status EnqueuePedidoCodificado(const Context& ctx, const ::pedido::Pedido& doc,
                                       std::string_view op, std::string_view json) override {
    return gerente_->EnqueuePedido(ctx, doc, op, json);
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    return gerente_->NextLocalId(ctx);
  }

 private:
  sync::Manager* gerente_;
};

// The sales documents' store, collection "venda_pedido", with the indexes
// of the counter's lists, made in the background from start-up (after an
// update, making them on a full file takes minutes).
std::shared_ptr<dao::sqlitejson::SQLDatabase> StoreDePedidos(
    const std::shared_ptr<db::Sqlite>& banco, const Context& org) {
  auto store = dao::sqlitejson::NewSQLDataBase(banco, pedido::kColecaoPedido,
                                               ::pedido::Pedido::default_instance());
  store->option.field_snake_case = true;
  store->option.indices = pedido::lista::IndicesDaLista();
  store->option.valores = pedido::lista::ValoresDaLista();
  store->option.textos = pedido::lista::TextosDaLista();
  store->PreparaIndicesAoFundo(org);
  return store;
}

// The sales documents: the local service, whose store queues closed and
// cancelled documents in the same commit, with every dependency it has
// (deps) given at once.
absl::StatusOr<std::shared_ptr<pedido::Service>> MontaPedidos(
    const std::shared_ptr<dao::sqlitejson::SQLDatabase>& store, sync::Manager* gerente,
    pedido::Dependencias deps) {
  auto vendas =
      pedido::NewServiceLocal(store, std::make_shared<FilaDePedidos>(gerente), std::move(deps));
  if (!vendas.ok()) return Wrap(vendas.status(), "erro ao preparar os pedidos");
  return *vendas;
}

// The updater, its first check under way when it can run.
std::unique_ptr<Atualizador> MontaAtualizador(const std::string& pasta_de_dados,
                                              std::shared_ptr<const TelaPropria> tela,
                                              std::function<void()> encerra,
                                              const config::ConfigModel& cfg) {
  Atualizador::Opcoes opcoes;
  opcoes.tela = std::move(tela);
  opcoes.encerra = std::move(encerra);
  opcoes.base_url = cfg.Text("pdv.update_url");
  opcoes.pasta = (std::filesystem::path(pasta_de_dados) / "atualizacao").string();
  opcoes.chave = UpdateKeyText(cfg.Env());
  opcoes.versao_atual = kVersao;
  auto atualizador = std::make_unique<Atualizador>(std::move(opcoes));
  atualizador->Start();
  return atualizador;
}

// A terminal that names a main terminal opens no database and runs no sync:
// it serves its window, its own routes and the updater, and forwards the
// rest to the main terminal.
absl::StatusOr<Iniciado> IniciarComoCliente(std::shared_ptr<Terminal> terminal,
                                            std::shared_ptr<const TelaPropria> tela,
                                            const std::string& portaHttp,
                                            const std::string& portaGrpc,
                                            const models::TokenInterno& tokenInterno,
                                            const config::ConfigModel& cfg,
                                            const CicloDoPrograma& ciclo) {
  DependenciasDoCliente deps;
  deps.estado = terminal->estado;
  deps.tela = tela;
  deps.reinicia = ciclo.reinicia;
  deps.nome_configurado = cfg.Text("pdv.device_name");
  deps.cloud_url = cfg.Text("pdv.cloud_url");
  auto cliente = ClienteDoPrincipal::Novo(std::move(deps));
  if (!cliente.ok()) return cliente.status();
  (*cliente)->IniciaConferencia(PeriodoDaConferenciaDoCliente());
  auto atualizador = MontaAtualizador(terminal->pasta_de_dados, tela, ciclo.encerra, cfg);
  terminal->servicos.push_back(std::make_unique<FrontendLocal>(PastaDoFrontend()));
  terminal->servicos.push_back(std::move(*cliente));
  terminal->servicos.push_back(std::move(atualizador));
  IniciaServidor(*terminal, tokenInterno, portaGrpc, portaHttp, config::HideInternalErrors(cfg));
  log::Info(absl::StrFormat("PDV %s iniciado como cliente do caixa principal %s — HTTP %s", kVersao,
                            terminal->estado->Campos().CaixaPrincipal, portaHttp));
  // Nothing of its own to stop: the server and the check end with the process.
  return Iniciado{"http://localhost:" + portaHttp, [terminal] {}};
}

}  // namespace

absl::StatusOr<Iniciado> Iniciar(const Context& ctx, config::ConfigModel& cfg,
                                 const CicloDoPrograma& ciclo) {
  AjustaFusoHorario();
  // The system's instruments and the count of security events in the log
  // (nothing is exported: they stay in the process).
  observability::Inicia();
  if (auto st = ConfereConfiguracao(cfg); !st.ok()) return st;
  auto pasta = PastaDeDados(cfg);
  if (!pasta.ok()) return pasta.status();
  // One copy per data folder, settled before anything is written: a copy
  // that loses the race leaves the instance secret, the configuration and
  // the database to the one that won.
  if (auto st = TravaPastaDeDados(*pasta); !st.ok()) return st;
  if (auto st = EnsureSessionSecret(cfg); !st.ok()) return st;
  if (auto st = EnsureInternalToken(cfg); !st.ok()) return st;
  // Handed to every service that marks or recognises the terminal's own calls.
  const models::TokenInterno tokenInterno(cfg.Text("security.admin.token"));

  auto terminal = std::make_shared<Terminal>();
  terminal->pasta_de_dados = *pasta;
  terminal->barramento = eventbus::NewLocalService();
  terminal->agendador = std::make_shared<scheduler::Scheduler>(terminal->barramento);
  scheduler::InitFromConfig(*terminal->agendador, &cfg);

  // The public addresses: the configured ones, the empty ones learnt from the
  // first local request.
  auto enderecos = std::make_shared<app::EnderecosPublicos>(cfg);
  auto portaHttp = PreparaPortaHttp(*terminal, enderecos, cfg);
  if (!portaHttp.ok()) return portaHttp.status();
  const std::string portaGrpc = PortaGrpc(cfg);
  // The own-screen rule of the panel's, the authorisation's and the update's
  // routes, over the port bound now.
  auto tela = std::make_shared<const TelaPropria>(TelaPropria{cfg.Env(), *portaHttp, enderecos});

  // Instance secret and device registry.
  auto estado = PreparaDispositivo(*pasta);
  if (!estado.ok()) return estado.status();
  terminal->estado = *estado;
  if (auto st =
          CheckRegisteredCloud(terminal->estado->Campos().CloudURL, cfg.Text("pdv.cloud_url"));
      !st.ok()) {
    return st;
  }
  if (!terminal->estado->Campos().CaixaPrincipal.empty()) {
    return IniciarComoCliente(terminal, tela, *portaHttp, portaGrpc, tokenInterno, cfg, ciclo);
  }

  auto banco = AbreBancoLocal(cfg);
  if (!banco.ok()) return banco.status();
  terminal->banco = *banco;

  // The cloud client and the sync manager, then the local login over the
  // registry, which logs in through the same client.
  CompletaOrgDoDispositivo(*terminal->estado, cfg.Text("pdv.org_id"));
  auto nuvem = std::make_shared<sync::CloudClient>(cfg.Text("pdv.cloud_url"));
  nuvem->SetTerminal(terminal->estado->OrgId(), terminal->estado->Segredo());
  terminal->gerente = MontaSincronizacao(terminal->banco, terminal->estado, nuvem, cfg);
  auto login =
      MontaLoginDoTerminal(terminal->banco, terminal->estado, cfg, terminal->gerente.get(), nuvem);
  if (!login.ok()) return login.status();
  terminal->nuvem = login->nuvem;
  terminal->conectividade = login->conectividade;
  // Registration after a cloud login, and the pending authorization that
  // holds every login back until the organisation decides.
  sync::Manager* gerente = terminal->gerente.get();
  const RegistroNaNuvem registro{cfg.Text("pdv.device_name"), cfg.Text("pdv.cloud_url")};
  login->login->aoEntrarNaNuvem =
      NovoAoEntrarNaNuvem(terminal->nuvem, terminal->estado, registro,
                          [gerente](const DeviceFields& f, const std::string& org_id) {
                            gerente->SetDevice(f.DeviceId, f.SequencePrefix, org_id);
                            gerente->SetEnvironment(f.Environment);
                            gerente->SyncNowEmSegundoPlano();
                          });
  auto autorizacao = std::make_shared<TerminalAuthorization>(terminal->nuvem, terminal->estado,
                                                             tela, registro.nomeConfigurado);
  login->login->pendingAuthorization = [autorizacao](const Context& c) {
    return autorizacao->BlockLogin(c);
  };
  // The company configuration over the synced master data, in place before
  // the manager's hooks read it. The cache is the manager's (it outlives the
  // API server: the manager is only stopped), so reads follow the
  // organisation the manager knows.
  std::shared_ptr<sync::MasterDataSync> cadastros(std::shared_ptr<void>(),
                                                  &terminal->gerente->MasterData());
  auto servicoDeConfiguracao = MontaConfiguracao(cadastros, enderecos);
  if (!servicoDeConfiguracao.ok()) return servicoDeConfiguracao.status();
  LeConfiguracao configuracao = [servico = *std::move(servicoDeConfiguracao)](const Context& c) {
    return servico->Le(c);
  };
  // The company certificate in the data folder: refreshed after each load,
  // looked up when a DANFCE is signed, removed on deactivation.
  auto certificado = std::make_shared<CertificadoLocal>(
      terminal->pasta_de_dados,
      [gerente](const Context& c, const std::string& tipo) {
        return gerente->CarregaCadastro(c, tipo);
      },
      configuracao);
  LigaSincronizacao(*terminal->gerente, *login->login, terminal->banco, terminal->estado,
                    certificado, configuracao);
  if (auto st = terminal->gerente->Start(ctx); !st.ok())
    return Wrap(st, "erro ao iniciar a sincronização");

  // Group permissions from the stored logins, for the sales, cash and list checks.
  std::shared_ptr<const grupousuario::Service> permissoes = PermissoesDoTerminal(
      terminal->banco, tokenInterno, app::PoliticaDaConfiguracao(cfg).recusaRepassados);

  // The screens' realtime channel, the publish hook of the program's feeds
  // before anything serves; its address and key are what the connect routes
  // hand out.
  auto canalDasTelas = realtime::TempoReal::Novo(*portaHttp, "Tempo real do caixa");
  terminal->tempoReal = std::make_shared<realtime::Feeds>(canalDasTelas->Gancho());
  pedido::RegistraTopicoDePagamento(*terminal->tempoReal);
  RegistraTopicosDeAvisos(*terminal->tempoReal);
  // The notices' catalogue, filled before any service raises one.
  const auto avisos = NotificadorDoTerminal(CatalogoDoTerminal(), tokenInterno);
  terminal->tabelasDaOrganizacao =
      organizacao::IniciaOrganizacao(organizacao::HostsDoChatDaConfiguracao(cfg));
  terminal->tabelasDoUsuario = usuario::IniciaUsuario(*terminal->tempoReal);
  terminal->escopos = oauth::IniciaEscopos();
  // The management screens' kit, which no screen of the terminal renders,
  // and where the outside report generator's script would be.
  terminal->kit = ui::InstalaKitDeTelas();
  report::IniciaCaminhoDoGerador();

  // Services of the API server, in the order they are served.
  terminal->servicos.push_back(std::make_unique<FrontendLocal>(PastaDoFrontend()));
  terminal->servicos.push_back(app::NewService(enderecos));
  AuthLocal* auth = login->login.get();
  terminal->servicos.push_back(std::move(login->login));
  // "Cadastros do dispositivo": the registries synced from the cloud.
  auto consultas = ConsultasLocais::New(cadastros, enderecos);
  if (!consultas.ok()) return Wrap(consultas.status(), "erro ao preparar os cadastros locais");
  auto sequencial = NovoSequencialLocal(Background(), terminal->banco);
  if (!sequencial.ok()) return sequencial.status();
  terminal->sequencial = *sequencial;
  // The counter's NFC-e: numbered from the note's series, queued for the cloud.
  NfceDoTerminal nfceDeps;
  nfceDeps.configuracao = configuracao;
  nfceDeps.sequencial = terminal->sequencial;
  nfceDeps.cadastros = &(*consultas)->clientes();
  nfceDeps.serie = SerieDaNota(terminal->estado, terminal->banco, configuracao);
  nfceDeps.fila = FilaDeNotasDoGerente(gerente);
  nfceDeps.certificado = [certificado](const Context& c, std::string_view nome) {
    return certificado->Carrega(c, nome);
  };
  // The technical contact of the signed notes, from this program's settings.
  nfceDeps.responsavelTecnico = [responsavel = nfe::ResponsavelTecnicoDasConfiguracoes(cfg)] {
    return responsavel;
  };
  nfceDeps.ambientePrograma = [ambiente = cfg.Env()] { return ambiente; };
  // Learnt from the first request when the settings leave it empty.
  nfceDeps.apiHost = [enderecos] { return enderecos->Texto("apiHost"); };
  // Items from the products' tax rules, NCM and categories in the synced master data.
  nfceDeps.cache = cadastros;
  nfceDeps.tokenInterno = tokenInterno;
  auto nfce = MontaNfceDoTerminal(terminal->banco, nfceDeps);
  if (!nfce.ok()) return nfce.status();
  terminal->nfce = nfce->cliente;
  auto caixa =
      NovoCaixaLocal(terminal->banco, FilaDoGerente(terminal->gerente.get()),
                     VizinhosDoTerminal(terminal->sequencial, permissoes, tokenInterno, avisos));
  if (!caixa.ok()) return Wrap(caixa.status(), "erro ao preparar o caixa");
  terminal->lixeira = std::make_shared<trash::Registro>();
  if (auto st = caixa->caixas->RegistraNaLixeira(*terminal->lixeira); !st.ok())
    return Wrap(st, "erro ao preparar o caixa");
  // Before registration there is no organisation, so no register to check.
  if (terminal->gerente->Registrado())
    AvisaSaldosNaoFinitos(terminal->gerente->CtxDaOrg(ctx), *caixa->movimentos);

  // The sales documents' store, and the automatic promotions from the synced
  // rules asked in process at every write of an open sale (a customer's
  // first purchase from the stored sales).
  auto pedidos = StoreDePedidos(terminal->banco, terminal->gerente->CtxDaOrg(ctx));
  auto descontos = NovoDescontoLocal(cadastros, (*consultas)->clientes());
  if (!descontos.ok()) return Wrap(descontos.status(), "erro ao preparar os descontos");
  // The sales service, wired as in every edition from what the terminal has:
  // the device's registries and counters, the synced follow-up stages, the
  // NFC-e for its notes, and this register for its payments, posted in the
  // commit of the sale's write. What the terminal leaves out, and why, is
  // NaoAquiNoTerminal.
  pedido::EdicaoDasVendas vendas;
  vendas.dialeto = pedido::lista::Dialeto::kCaixa;
  vendas.configuracao = configuracao;
  vendas.permissoes = permissoes;
  vendas.tokenInterno = tokenInterno;
  vendas.barramento = terminal->barramento;
  vendas.tempoReal = terminal->tempoReal;
  vendas.enderecos = enderecos;
  // The program's one client for the sales' webhooks: outside addresses only.
  vendas.webhooks = requests::NewExternalClient(absl::Seconds(15));
  PreencheClientesDasVendas(vendas, (*consultas)->clientes(), terminal->sequencial);
  vendas.etapas = EtapasDoCadastro((*consultas)->clientes().Acompanhamento);
  vendas.descontos = DescontoLocal(*descontos);
  vendas.pedidos = pedidos;
  vendas.recebimento.lancaMovimento =
      [movimentos = caixa->movimentos_do_fechamento](
          const Context& ctx, const ::movimentocaixa::MovimentoCaixa& m) -> absl::Status {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    *r.mutable_movimento_caixa() = m;
    return movimentos->Create(ctx, r).status();
  };
  vendas.notas = NotasDasVendas(terminal->nfce, enderecos);
  // Prints with the terminal's local number; the company logo fetched once
  // per address and never while offline (the reports use the same).
  auto logos =
      std::make_shared<pedido::LogosDaImpressao>([conectividade = terminal->conectividade] {
        return conectividade && conectividade->IsOnline();
      });
  vendas.impressao.terminalNumbering = true;
  vendas.impressao.logo = [logos](const Context& c, const std::string& url) {
    return logos->Base64(c, url);
  };
  // The manager's dashboards aggregate the cloud's sales table: here they
  // check their input and answer that they live in the cloud. No
  // organisation service for company groups on the terminal.
  vendas.grupoDeEmpresas = std::make_shared<grupoempresas::GrupoDeEmpresas>(nullptr, permissoes);
  // Production tickets routed by the synced printers and categories; the
  // sale screen's one-tap products from this terminal's own sales.
  vendas.partes.producao =
      pedido::ParteDeProducao({ImpressorasDoCadastro((*consultas)->clientes().Impressora),
                               CategoriasDoCadastro((*consultas)->clientes().Categoria)});
  vendas.partes.produtosRapidos = pedido::ParteDeProdutosRapidos();
  // Imports and the AI reading of an order run in the cloud: here the file or
  // picture is checked with the same refusals, then refused as not started.
  vendas.partes.importacao = pedido::ParteDeImportacaoLocal();
  auto vendasDeps = pedido::LigaVendas(std::move(vendas), pedido::NaoAquiNoTerminal());
  if (!vendasDeps.ok()) return Wrap(vendasDeps.status(), "erro ao preparar as vendas");
  // Tables and cards: a sales instance of their own over the same store and
  // queue, with the same clients and parts; their release loop runs with the
  // local login's company context.
  mesas::Dependencias mesasDeps;
  mesasDeps.vendas = *vendasDeps;
  mesasDeps.configuracao = configuracao;
  auto mesas = mesas::Service::NewServiceLocal(
      pedidos, std::make_shared<FilaDePedidos>(terminal->gerente.get()), std::move(mesasDeps));
  if (!mesas.ok()) return Wrap(mesas.status(), "erro ao preparar as mesas");
  auto consumo = std::make_unique<ControleDeConsumo>(
      *mesas, [auth](const Context& c) { return auth->ContextoDaEmpresa(c); },
      PeriodoDaLiberacaoDeMesas());
  terminal->consumo = consumo.get();
  auto servico = MontaPedidos(pedidos, terminal->gerente.get(), *std::move(vendasDeps));
  if (!servico.ok()) return servico.status();
  terminal->vendas = *servico;
  terminal->pedidos = terminal->vendas->PedidoServer;

  terminal->servicos.push_back(pedido::NewServices("Vendas/Pedidos (Dorvesta)", terminal->vendas));
  // The forecourt: its records in the document table, its registries synced,
  // its agent admitted by its own credential on its five routes.
  auto credencial = std::make_shared<CredencialDoAgente>(
      terminal->estado, [segredo = cfg.Text("security.jwt.token")] { return segredo; },
      [auth](const Context& c) { return auth->ContextoDaEmpresa(c); });
  auth->agente = [credencial](const Context& c, const std::string& token, const std::string& path) {
    return credencial->Contexto(c, token, path);
  };
  DependenciasDaPistaLocal pistaDeps;
  pistaDeps.credencial = credencial;
  pistaDeps.fila = gerente;
  pistaDeps.permissoes = permissoes;
  pistaDeps.tokenInterno = tokenInterno;
  pistaDeps.barramento = terminal->barramento;
  pistaDeps.tempoReal = terminal->tempoReal;
  pistaDeps.pedidos = pedidos;
  auto pista = PistaLocal::New(terminal->banco, (*consultas)->clientes(), std::move(pistaDeps));
  if (!pista.ok()) return Wrap(pista.status(), "erro ao preparar a pista");
  // Commands relayed by the cloud are asked for only while an agent is
  // paired, and stored pending for it.
  gerente->RecebeComandosDaNuvem(
      [estado = terminal->estado] { return estado->Agente().has_value(); },
      [comandos = (*pista)->servicoDeComandos()](const Context& c,
                                                 const std::vector<::comando::Comando>& relayed) {
        return comandos->RecebeRepassados(c, relayed);
      });
  // Sales closed or cancelled while their events were lost to a crash.
  if (auto st =
          (*pista)->servicoDeAbastecimentos().ReconciliaNaPartida(terminal->gerente->CtxDaOrg(ctx));
      !st.ok())
    log::Error("abastecimentos em venda não conferidos na partida", {log::Err(st)});
  terminal->servicos.push_back(std::move(nfce->app));
  terminal->servicos.push_back(std::move(*consultas));
  terminal->servicos.push_back(NovoServicoDeCaixa(*caixa));
  terminal->servicos.push_back(std::move(*pista));
  terminal->servicos.push_back(std::move(consumo));
  terminal->servicos.push_back(std::make_unique<realtime::Gateway>(
      terminal->tempoReal, canalDasTelas->Configuracao(),
      [oculta = config::HideInternalErrors(cfg)] { return oculta; }));
  terminal->servicos.push_back(canalDasTelas->Servico());
  terminal->servicos.push_back(std::make_unique<PainelSync>(gerente, terminal->estado, autorizacao,
                                                            tela, ciclo.reinicia, registro));
  terminal->servicos.push_back(
      MontaAtualizador(terminal->pasta_de_dados, tela, ciclo.encerra, cfg));
  terminal->consumo->Inicia();
  auto iniciado = [pasta = terminal->pasta_de_dados](const std::string& grpc,
                                                     const std::string& http) {
    log::Info(absl::StrFormat("PDV %s iniciado — gRPC %s, HTTP %s, dados em %s", kVersao, grpc,
                              http, pasta));
  };
  // Asked for any free gRPC port, the line waits for the one the system gave
  // (the HTTP one is bound already).
  std::function<void(int, int)> aoOuvir;
  if (portaGrpc == "0") {
    aoOuvir = [iniciado, http = *portaHttp](int grpc, int) {
      iniciado(std::to_string(grpc), http);
    };
  }
  IniciaServidor(*terminal, tokenInterno, portaGrpc, *portaHttp, config::HideInternalErrors(cfg),
                 aoOuvir);
  if (!aoOuvir) iniciado(portaGrpc, *portaHttp);
  return Iniciado{"http://localhost:" + *portaHttp, [terminal] { terminal->Para(); }};
}

}  // namespace dv::pdv
