#include "tools/cloudhost/hospedeiro.h"

#include <openssl/crypto.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "api/member_handler.h"
#include "api/webadapter/web_adapter.h"
#include "apps/ai/aigateway/aigateway.pb.h"
#include "apps/app/cache/cache.h"
#include "apps/approval/approval.h"
#include "apps/audit/audit.pb.h"
#include "apps/audit/trilha.h"
#include "apps/auth/guarda.h"
#include "apps/config/config.pb.h"
#include "apps/config/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/filter/filter.h"
#include "apps/financeiro/caixa.h"
#include "apps/financeiro/centrocusto/centro_custo.pb.h"
#include "apps/financeiro/contas/carta_credito.h"
#include "apps/financeiro/contas/extrato.h"
#include "apps/financeiro/contas/registro.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/planocontas/plano_contas.pb.h"
#include "apps/financeiro/recibo/recibo.pb.h"
#include "apps/financeiro/vendacartao/venda_cartao.pb.h"
#include "apps/grupousuario/guarda_do_catalogo.h"
#include "apps/grupousuario/permissao.h"
#include "apps/grupousuario/permissoes_padrao.h"
#include "apps/healthcheck/healthcheck.h"
#include "apps/jobs/jobs.pb.h"
#include "apps/message/catalogo_envios.h"
#include "apps/message/modelos.h"
#include "apps/message/servico.h"
#include "apps/person/service/service.h"
#include "apps/person/tipos.h"
#include "apps/scheduler/cloud_tasks.h"
#include "apps/scheduler/scheduler.h"
#include "apps/servico/service.h"
#include "apps/trash/trash.h"
#include "apps/user/user.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "apps/vendas/acompanhamento/etapas.h"
#include "apps/vendas/billing/service.h"
#include "apps/vendas/billingplan/billingplan.pb.h"
#include "apps/vendas/desconto/service.h"
#include "apps/vendas/formapagamento/service.h"
#include "apps/vendas/ordemservico/cadastros.h"
#include "apps/vendas/tabelapreco/service.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cpfcnpj/consulta.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/trava.h"
#include "file/files.h"
#include "grpc/plugins/service/mescla.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "pb/apps/crud/crud_server.h"
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"
#include "pb/apps/financeiro/contas/contas_server.h"
#include "pb/apps/healthcheck/healthcheck_server.h"
#include "pb/apps/importmapping/importmapping_server.h"
#include "pb/apps/notification/notification_server.h"
#include "pb/apps/org/org_server.h"
#include "pb/apps/person/person_server.h"
#include "pb/apps/sequencial/sequencial_client.h"
#include "pb/apps/vendas/billing/billing_server.h"
#include "pb/apps/vendas/desconto/desconto_server.h"
#include "pb/apps/vendas/formapagamento/formapagamento_server.h"
#include "realtime/canal.h"
#include "realtime/gateway.h"
#include "requests/client.h"
#include "str/ids.h"
#include "tools/cloudhost/barramento.h"
#include "tools/cloudhost/caixa.h"
#include "tools/cloudhost/clientes.h"
#include "tools/cloudhost/cobrancas.h"
#include "tools/cloudhost/configuracao.h"
#include "tools/cloudhost/contas.h"
#include "tools/cloudhost/descontos.h"
#include "tools/cloudhost/documentos.h"
#include "tools/cloudhost/entregas.h"
#include "tools/cloudhost/estoque.h"
#include "tools/cloudhost/filtros.h"
#include "tools/cloudhost/grupos.h"
#include "tools/cloudhost/ia.h"
#include "tools/cloudhost/inativos.h"
#include "tools/cloudhost/mensagens.h"
#include "tools/cloudhost/modelos.h"
#include "tools/cloudhost/nfe_entrada.h"
#include "tools/cloudhost/notas_fiscais.h"
#include "tools/cloudhost/notificacoes.h"
#include "tools/cloudhost/permissoes.h"
#include "tools/cloudhost/plataforma.h"
#include "tools/cloudhost/posto.h"
#include "tools/cloudhost/produtos.h"
#include "tools/cloudhost/produtos_arquivos.h"
#include "tools/cloudhost/relatorios.h"
#include "tools/cloudhost/vendas.h"
#include "tools/cloudhost/whatsapp.h"
#include "validation/checks.h"

namespace dv::cloudhost {

bool OrganizacaoValida(std::string_view s) {
  if (s.empty() || s.size() > 27) return false;
  for (char c : s) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

Context ContextoDaOrganizacao(const std::string& org) {
  return Background().WithValue<std::string>("org", org).WithValue<std::string>("tenant", org);
}

void RespondeErroJson(api::ResponseWriter& w, int http, absl::StatusCode codigo,
                      std::string_view texto) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(http);
  w.Write(nlohmann::json{
      {"code", static_cast<int>(codigo)}, {"message", texto}, {"details", nlohmann::json::array()}}
              .dump());
}

namespace {

using json = nlohmann::json;

constexpr char kPermissoesDoTeste[] = "dv.cloudhost.permissoes";
constexpr char kServicoDeArquivos[] = "filemanager.FileService";
constexpr char kServicoDeAuditoria[] = "audit.AuditService";
constexpr char kServicoDePlanosDeCobranca[] = "billingplan.BillingPlanService";
constexpr char kServicoDeJobs[] = "jobs.JobRunnerService";
// The organisations an accountant's list walks at most.
constexpr int kMaximoDeOrganizacoes = 1000;
constexpr std::string_view kNaoAutenticado = "usuário não autenticado";

// The granted keys of the request (X-Test-Perms).
bool Concedida(const Context& ctx, std::string_view chave) {
  const auto* lista = ctx.Value<std::string>(kPermissoesDoTeste);
  if (lista == nullptr) return false;
  for (absl::string_view p : absl::StrSplit(*lista, ',')) {
    if (absl::StripAsciiWhitespace(p) == ToAbsl(chave)) return true;
  }
  return false;
}

// The user groups as the cloud's check reads them, from the request's
// headers: "admin" puts the user in the organisation's ADMIN group, every
// other key is a permission of the user's group.
class PermissoesDoTeste final : public grupousuario::Dao {
 public:
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(
      const Context& ctx, const std::string& user_id) override {
    if (user_id.empty()) return std::optional<::user_group::UserGroup>();
    ::user_group::UserGroup g;
    g.set_name(Concedida(ctx, "admin") ? "ADMIN" : "TESTE");
    return std::optional<::user_group::UserGroup>(std::move(g));
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context& ctx, const std::string&,
                                                         const std::string& key) override {
    ::user_group::Permission p;
    if (Concedida(ctx, key)) p.set_code(key);
    return p;
  }
};

// The permission answers in the framework's shared cache, while it is on
// (cache.redis.enabled): one JSON object per organisation and user.
class RespostasNoRedis final : public grupousuario::AnswerCache {
 public:
  explicit RespostasNoRedis(std::shared_ptr<app::CacheRedis> cache) : cache_(std::move(cache)) {}
  std::map<std::string, std::string> Get(const std::string& key) override {
    json guardado;
    cache_->RedisGet(key, &guardado);
    std::map<std::string, std::string> out;
    if (!guardado.is_object()) return out;
    for (const auto& [k, v] : guardado.items()) {
      if (v.is_string()) out[k] = v.get<std::string>();
    }
    return out;
  }
  void Set(const std::string& key, const std::map<std::string, std::string>& answers,
           absl::Duration ttl) override {
    cache_->RedisSet(key, json(answers), ttl);
  }

 private:
  std::shared_ptr<app::CacheRedis> cache_;
};

bool MesmoSegredo(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The request's identity from the test headers, in front of every route;
// nothing is answered before the start hooks have run (send types, filters
// and templates registered at start are in place for the first request).
class Identidade final : public app::Services {
 public:
  // empresas: the signed-in company's record with its group (none: the
  // request carries the company's id alone).
  Identidade(std::string org, std::string token_admin, models::TokenInterno interno,
             std::shared_ptr<auth::LimitesDaApi> limites, const api::ApiServer* servidor,
             std::shared_ptr<EmpresasDaSessao> empresas)
      : org_(std::move(org)),
        token_admin_(std::move(token_admin)),
        interno_(std::move(interno)),
        limites_(std::move(limites)),
        servidor_(servidor),
        empresas_(std::move(empresas)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = "Identidade de teste";
    // Before anything else: what anyone may call is limited per address.
    a.Middlewares.push_back(auth::GuardaDasRotasPublicas(
        limites_, [](const api::HttpRequest& r) { return RotaPublica(r.path); },
        [](const api::HttpRequest& r) { return webadapter::PeerKey(r.remote_address); }));
    a.Middlewares.push_back([this](api::HttpHandler next) -> api::HttpHandler {
      return [this, next](api::ResponseWriter& w, api::HttpRequest& r) {
        EsperaOsGanchos();
        std::string org = r.Header("X-Test-Org");
        if (org.empty()) org = org_;
        if (!OrganizacaoValida(org)) {
          return RespondeErroJson(w, 400, absl::StatusCode::kInvalidArgument,
                                  "X-Test-Org inválido");
        }
        const bool interna = !token_admin_.empty() && r.HasHeader("Token") &&
                             MesmoSegredo(r.Header("Token"), token_admin_);
        const std::string quem = r.Header("X-Test-User");
        if (!interna && quem.empty() && !RotaPublica(r.path)) {
          return RespondeErroJson(w, 401, absl::StatusCode::kUnauthenticated, kNaoAutenticado);
        }
        // As the cloud's session carries the signed-in company's record: its
        // group read from the host's own records, never from the request.
        ::org::Org empresa;
        empresa.set_id(org);
        if (empresas_ != nullptr && (interna || !quem.empty())) {
          auto lida = empresas_->Le(org);
          if (!lida.ok()) {
            return RespondeErroJson(w, 500, absl::StatusCode::kInternal,
                                    std::string(lida.status().message()));
          }
          empresa = *std::move(lida);
        }
        models::AppContext app;
        app.OrgId = org;
        app.OrgNamespace = org;
        app.Source.value = interna ? "internal" : "web";
        if (!quem.empty()) {
          const auto espaco = quem.find(' ');
          app.UserId = quem.substr(0, espaco);
          if (espaco != std::string::npos) app.UserFullName = quem.substr(espaco + 1);
        }
        ::user::User u;
        u.set_id(app.UserId);
        u.set_name(app.UserFullName);
        Context base = Background()
                           .WithValue<std::string>("org", org)
                           .WithValue<std::string>("tenant", org)
                           .WithValue<std::string>(kPermissoesDoTeste, r.Header("X-Test-Perms"));
        app.Ctx = models::SetOrgInContext(base, &empresa);
        Context ctx = models::SetOrgInContext(
            r.ctx.WithValue<models::AppContext>(models::kAppContextKey, app)
                .WithValue<std::string>("org", org)
                .WithValue<std::string>("tenant", org)
                .WithValue<::user::User>("user", u)
                .WithValue<std::string>(kPermissoesDoTeste, r.Header("X-Test-Perms")),
            &empresa);
        if (interna) ctx = models::SetInternalRequest(ctx, interno_);
        r.ctx = std::move(ctx);
        next(w, r);
      };
    });
    return a;
  }

 private:
  // A hook that never ends does not hold the host's requests for good.
  void EsperaOsGanchos() const {
    if (servidor_ == nullptr) return;
    const absl::Time limite = absl::Now() + absl::Seconds(60);
    while (!servidor_->after_start_done() && absl::Now() < limite)
      absl::SleepFor(absl::Milliseconds(5));
  }

  std::string org_;
  std::string token_admin_;
  models::TokenInterno interno_;
  std::shared_ptr<auth::LimitesDaApi> limites_;
  const api::ApiServer* servidor_;
  std::shared_ptr<EmpresasDaSessao> empresas_;
};

// A service mounted by its registration function, holding what it needs.
class Registrado final : public app::Services {
 public:
  // catalogo: the permission records its registration publishes (none: no
  // catalogue).
  Registrado(std::string nome, app::RegisterFunc registra,
             std::optional<std::vector<::user_group::Permission>> catalogo = std::nullopt)
      : nome_(std::move(nome)), registra_(std::move(registra)), catalogo_(std::move(catalogo)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = nome_;
    a.Grpc.Server = registra_;
    if (catalogo_) a.CustomData[grupousuario::kChaveDoCatalogo] = *catalogo_;
    return a;
  }

 private:
  std::string nome_;
  app::RegisterFunc registra_;
  std::optional<std::vector<::user_group::Permission>> catalogo_;
};

// A service whose App record is built already, under the host's name for it.
class AppPronto final : public app::Services {
 public:
  AppPronto(app::App a, std::string nome) : a_(std::move(a)) { a_.Name = std::move(nome); }
  app::App GetApp() override { return a_; }

 private:
  app::App a_;
};

// A service that gives its own module, holding itself.
template <typename S>
class Modulo final : public app::Services {
 public:
  explicit Modulo(std::shared_ptr<S> s) : s_(std::move(s)) {}
  app::App GetApp() override { return s_->GetApp(s_); }

 private:
  std::shared_ptr<S> s_;
};

template <typename S>
std::unique_ptr<app::Services> ModuloDe(std::shared_ptr<S> s) {
  return std::make_unique<Modulo<S>>(std::move(s));
}

// Registers what `registra` adds, the schema's default answer for the rest
// and the service's routes.
absl::Status FechaServico(api::MethodTable& t, api::Mux& mux, std::string_view servico) {
  if (auto st = api::RegisterUnimplemented(t, servico); !st.ok()) return st;
  return mux.RegisterService(t, std::string(servico));
}

// A CRUD server alone: the five operations its schema declares, the
// schema's default answer for the rest, and the routes.
std::unique_ptr<app::Services> ServidorCrud(std::string nome, std::string servico,
                                            std::shared_ptr<crud::CrudServer> server) {
  return std::make_unique<Registrado>(
      std::move(nome),
      [server = std::move(server), servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = server->Register(t); !st.ok()) return st;
        return FechaServico(t, mux, servico);
      });
}

// The same for a typed server.
template <typename Tipos>
std::unique_ptr<app::Services> Crud(std::string nome, std::string servico,
                                    crud::TypedServer<Tipos> server) {
  return ServidorCrud(std::move(nome), std::move(servico), server.shared());
}

// A schema's own CRUD server over a collection of its own, for the
// services whose code is the generic server alone (their other methods
// answer as the schema's default).
using AjusteDoCrud = std::function<void(crud::CrudServer&)>;

absl::StatusOr<std::unique_ptr<app::Services>> CrudDoEsquema(
    Ambiente& a, std::string nome, std::string servico, const std::string& colecao,
    const google::protobuf::Message& prototipo, const AjusteDoCrud& ajuste) {
  auto server = crud::CrudServer::New(servico, a.store(colecao, prototipo));
  if (!server.ok()) return server.status();
  if (ajuste) ajuste(**server);
  return ServidorCrud(std::move(nome), std::move(servico), *std::move(server));
}

// A service its schema declares and nothing serves: each binding answers 501
// code 12 naming its method, so that the routes are seen from outside; the
// body-less ones still read their query fields first.
Linha LinhaDeclarada(std::string nome, std::string servico) {
  return {nome, {servico}, [=](Ambiente&) -> absl::StatusOr<std::unique_ptr<app::Services>> {
            return std::make_unique<Registrado>(nome,
                                                [servico](api::MethodTable& t, api::Mux& mux) {
                                                  return FechaServico(t, mux, servico);
                                                });
          }};
}

// A line for CrudDoEsquema.
Linha LinhaDoEsquema(std::string nome, std::string servico, std::string colecao,
                     const google::protobuf::Message& prototipo, AjusteDoCrud ajuste = nullptr) {
  return {nome, {servico}, [=, p = &prototipo](Ambiente& a) {
            return CrudDoEsquema(a, nome, servico, colecao, *p, ajuste);
          }};
}

// Users as records only: their secrets (passwords, codes, session tokens)
// belong to the login routes, which the host does not serve, so a write
// keeps none and no answer shows one.
void SemSegredosDeUsuario(crud::CrudServer& s) {
  auto limpa = [](const Context&, crud::Message& m) {
    auto& u = static_cast<::user::User&>(m);
    u.clear_password();
    u.clear_confirmation_code();
    u.clear_temp_password();
    u.clear_session_token();
    u.clear_reset_token();
    u.clear_access_code_hash();
    u.clear_session_tokens();
  };
  s.OnInputParse = limpa;
  s.OnOutputParse = limpa;
}

absl::StatusOr<std::unique_ptr<app::Services>> Organizacoes(Ambiente& a) {
  // The records, and the company groups (grupos.h).
  return std::make_unique<Registrado>(
      "Organizações",
      [&a, server = a.orgs->shared()](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = server->Register(t); !st.ok()) return st;
        if (auto st = RegistraGrupos(a, t); !st.ok()) return st;
        return FechaServico(t, mux, orgservice::kOrgService);
      });
}

// The queue's callbacks: the task it posts back runs by its handler. Only an
// internal call reaches it (the queue sends the admin token).
class Despacho final : public app::Services {
 public:
  Despacho(std::shared_ptr<scheduler::Scheduler> agenda, models::TokenInterno token)
      : agenda_(std::move(agenda)), token_(std::move(token)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Agendador";
    app::Route r;
    r.Method = "POST";
    r.Path = scheduler::kRotaDeDespacho;
    r.Handler = [this](api::ResponseWriter& w, api::HttpRequest& req, const api::PathParams&) {
      if (!models::IsInternalRequest(req.ctx, token_)) {
        return api::WriteError(
            w, absl::PermissionDeniedError("despacho de tarefas restrito às chamadas internas"));
      }
      if (auto st = req.ReadBody(); !st.ok()) return api::WriteError(w, st);
      auto tarefa = scheduler::TaskFromJson(req.body);
      if (!tarefa.ok()) return api::WriteError(w, tarefa.status());
      if (auto st = agenda_->Dispatch(req.ctx, *tarefa); !st.ok()) return api::WriteError(w, st);
      w.SetHeader("Content-Type", "application/json");
      w.Write("{}");
    };
    a.Routers.push_back(std::move(r));
    return a;
  }

 private:
  std::shared_ptr<scheduler::Scheduler> agenda_;
  models::TokenInterno token_;
};

absl::StatusOr<std::unique_ptr<app::Services>> Mapeamentos(Ambiente& a) {
  auto s = importmapping::NewImportServer(
      a.store("import_mapping", ::import_mapping::Import::default_instance()));
  if (!s.ok()) return s.status();
  return Crud("Mapeamentos de importação", importmapping::kImportService, *std::move(s));
}

void MesclaNaAlteracao(crud::CrudServer& s) { s.OnBeforeUpdate = crud::MesclaPelaMascara(); }

absl::StatusOr<std::unique_ptr<app::Services>> RegistroGenerico(Ambiente& a) {
  auto s = cruds::NewRegistroServer(a.store("crud", ::crud::Crud::default_instance()));
  if (!s.ok()) return s.status();
  return std::make_unique<Registrado>(
      "Registro genérico",
      [server = *std::move(s)](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = cruds::Registra(server, t); !st.ok()) return st;
        return FechaServico(t, mux, cruds::kCrudService);
      });
}

absl::StatusOr<std::unique_ptr<app::Services>> Agendador(Ambiente& a) {
  return std::make_unique<Despacho>(a.agenda, a.token_interno);
}

absl::StatusOr<std::unique_ptr<app::Services>> Configuracao(Ambiente& a) {
  auto s = a.configuracao;
  return std::make_unique<Registrado>(
      "Configuração da empresa", [s](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        const std::string base = "/config.ConfigService/";
        using S = configuracao::Service;
        for (auto st :
             {api::HandleMember(t, base + "Get", s, &S::Get),
              api::HandleMember(t, base + "Set", s, &S::Set),
              api::HandleMember(t, base + "List", s, &S::List),
              api::HandleMember(t, base + "ListContadores", s, &S::ListContadores),
              api::HandleMember(t, base + "AtualizaContador", s, &S::AtualizaContador),
              api::HandleMember(t, base + "RequestCertificateDownload", s,
                                &S::RequestCertificateDownload),
              api::HandleMember(t, base + "DownloadCertificate", s, &S::DownloadCertificate)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, "config.ConfigService");
      });
}

absl::StatusOr<std::unique_ptr<app::Services>> Descontos(Ambiente& a) {
  auto s = desconto::Liga(DependenciasDosDescontos(a), DescontosNaoAquiNoHost());
  if (!s.ok()) return s.status();
  return ModuloDe(*s);
}

absl::StatusOr<std::unique_ptr<app::Services>> Acompanhamentos(Ambiente& a) {
  auto s = acompanhamento::Service::New(
      a.store("acompanhamento", ::acompanhamento::Acompanhamento::default_instance()));
  if (!s.ok()) return s.status();
  return ModuloDe(*s);
}

absl::StatusOr<std::unique_ptr<app::Services>> TabelasDePreco(Ambiente& a) {
  // Price tables read their customers' groups from the host's own people.
  auto pessoas = a.store("pessoa", ::person::Person::default_instance());
  auto tabelas = tabelapreco::NewTabelaPrecoServer(
      a.store("tabelapreco", ::tabelapreco::TabelaPreco::default_instance()));
  if (!tabelas.ok()) return tabelas.status();
  auto s = tabelapreco::Service::New(
      *tabelas,
      [pessoas](const Context& ctx,
                const ::person::GetRequest& r) -> absl::StatusOr<::person::GetResponse> {
        auto lida = pessoas->Get(ctx, r.id());
        if (!lida.ok()) return lida.status();
        if (*lida == nullptr) return grpcutil::ErrorNotFound("Pessoa não encontrada");
        ::person::GetResponse out;
        out.mutable_person()->CopyFrom(**lida);
        return out;
      });
  return ModuloDe(std::move(s));
}

// The numbering sequences of the host's organisations, in their store: a
// block handed out under the sequence's record lock, read and raised in one
// transaction, so parallel callers never share a number.
class SequenciaDoHost final : public sequencial::SequencialServiceClient {
 public:
  explicit SequenciaDoHost(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}

  absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context& ctx, const ::sequencial::GetNextRequest& req) override {
    if (req.id().empty()) return grpcutil::ErrorInvalidArgument("informe o id da sequência");
    if (req.quantity() < 1 || req.quantity() > kMaiorBloco) {
      return grpcutil::ErrorInvalidArgument("quantidade de números inválida");
    }
    int32_t ultimo = 0;
    auto st = Grava(ctx, req.id(), [&](::sequencial::Sequencial& s, bool) -> absl::Status {
      if (s.current_sequence() > std::numeric_limits<int32_t>::max() - req.quantity()) {
        return grpcutil::ErrorFailedPrecondition("sequência esgotada");
      }
      ultimo = s.current_sequence() + req.quantity();
      s.set_current_sequence(ultimo);
      return absl::OkStatus();
    });
    if (!st.ok()) return st;
    ::sequencial::GetNextResponse out;
    out.set_number(ultimo);
    return out;
  }
  // Raising a sequence (the import of issued notes): the new current
  // number under the same lock.
  absl::StatusOr<::sequencial::UpdateResponse> Update(
      const Context& ctx, const ::sequencial::UpdateRequest& req) override {
    auto st = Grava(ctx, req.id(), [&](::sequencial::Sequencial& s, bool) {
      s.set_current_sequence(req.sequencial().current_sequence());
      return absl::OkStatus();
    });
    if (!st.ok()) return st;
    return ::sequencial::UpdateResponse();
  }
  // A sequence made from the notes stored: one already made stays.
  absl::StatusOr<::sequencial::CreateResponse> Create(
      const Context& ctx, const ::sequencial::CreateRequest& req) override {
    auto st = Grava(ctx, req.sequencial().id(), [&](::sequencial::Sequencial& s, bool nova) {
      if (nova) s.CopyFrom(req.sequencial());
      return absl::OkStatus();
    });
    if (!st.ok()) return st;
    return ::sequencial::CreateResponse();
  }
  absl::StatusOr<::sequencial::GetResponse> Get(const Context& ctx,
                                                const ::sequencial::GetRequest& req) override {
    auto lido = store_->Get(ctx, req.id());
    if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) return lido.status();
    if (!lido.ok() || *lido == nullptr) return absl::NotFoundError("sequência não encontrada");
    ::sequencial::GetResponse out;
    out.mutable_sequencial()->CopyFrom(**lido);
    return out;
  }
  // The rest is not used by the host's services.
  absl::StatusOr<::sequencial::DeleteResponse> Delete(const Context&,
                                                      const ::sequencial::DeleteRequest&) override {
    return Nada();
  }
  absl::StatusOr<::sequencial::ListResponse> List(const Context&,
                                                  const ::sequencial::ListRequest&) override {
    return Nada();
  }

 private:
  static constexpr int32_t kMaiorBloco = 1000;
  // Reads the sequence (new: none stored) and writes what `muda` leaves,
  // under the sequence's lock, in one transaction; muda's error writes nothing.
  absl::Status Grava(
      const Context& ctx, const std::string& id,
      const std::function<absl::Status(::sequencial::Sequencial&, bool nova)>& muda) {
    if (id.empty()) return grpcutil::ErrorInvalidArgument("informe o id da sequência");
    const auto* org = ctx.Value<std::string>("org");
    auto trava = dao::Trava::Toma(*store_, ctx, absl::StrCat(org ? *org : "", "|", id));
    if (!trava.ok()) return trava.status();
    return store_->RunInTransaction(trava->Ctx(), [&](const Context& tx) -> absl::Status {
      auto lido = store_->Get(tx, id);
      if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) return lido.status();
      const bool nova = !lido.ok() || *lido == nullptr;
      ::sequencial::Sequencial s;
      if (!nova) s.CopyFrom(**lido);
      if (auto st = muda(s, nova); !st.ok()) return st;
      s.set_id(id);
      auto salvo = store_->Save(tx, nova, {&s});
      return salvo.ok() ? absl::OkStatus() : salvo.status();
    });
  }
  static absl::Status Nada() {
    return absl::UnimplementedError("a numeração do host de teste só entrega números");
  }
  std::shared_ptr<dao::Crud> store_;
};

// The chart of accounts as the titles reach it: the records the
// /api/plano-contas routes serve, in process.
class PlanoDeContasDoHost final : public contas::PlanoContaClient {
 public:
  explicit PlanoDeContasDoHost(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::planocontas::ListPlanoContaResponse> List(
      const Context& ctx, const ::planocontas::ListPlanoContaRequest& req) override {
    return Como<::planocontas::ListPlanoContaResponse>(s_->List(ctx, req));
  }
  absl::StatusOr<::planocontas::CreatePlanoContaResponse> Create(
      const Context& ctx, const ::planocontas::CreatePlanoContaRequest& req) override {
    return Como<::planocontas::CreatePlanoContaResponse>(s_->Create(ctx, req));
  }
  absl::Status Update(const Context& ctx,
                      const ::planocontas::UpdatePlanoContaRequest& req) override {
    return s_->Update(ctx, req).status();
  }

 private:
  template <typename R>
  static absl::StatusOr<R> Como(absl::StatusOr<crud::MessagePtr> r) {
    if (!r.ok()) return r.status();
    R out;
    if (*r) out.CopyFrom(**r);
    return out;
  }
  std::shared_ptr<crud::CrudServer> s_;
};

// The cost centres as the title import reaches them, in process.
class CentrosDeCustoDoHost final : public contas::CentroCustoClient {
 public:
  explicit CentrosDeCustoDoHost(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::centrocusto::ListCentroCustoResponse> List(
      const Context& ctx, const ::centrocusto::ListCentroCustoRequest& req) override {
    return Como<::centrocusto::ListCentroCustoResponse>(s_->List(ctx, req));
  }
  absl::StatusOr<::centrocusto::CreateCentroCustoResponse> Create(
      const Context& ctx, const ::centrocusto::CreateCentroCustoRequest& req) override {
    return Como<::centrocusto::CreateCentroCustoResponse>(s_->Create(ctx, req));
  }
  absl::Status Update(const Context& ctx,
                      const ::centrocusto::UpdateCentroCustoRequest& req) override {
    return s_->Update(ctx, req).status();
  }

 private:
  template <typename R>
  static absl::StatusOr<R> Como(absl::StatusOr<crud::MessagePtr> r) {
    if (!r.ok()) return r.status();
    R out;
    if (*r) out.CopyFrom(**r);
    return out;
  }
  std::shared_ptr<crud::CrudServer> s_;
};

// The generic registry as the title import reaches it: a list answers every
// match, as the registry's own route does.
class RegistroGenericoDoHost final : public contas::RegistroGenericoClient {
 public:
  explicit RegistroGenericoDoHost(cruds::RegistroServer s) : s_(std::move(s)) {}
  absl::StatusOr<::crud::ListCrudResponse> List(const Context& ctx,
                                                const ::crud::ListCrudRequest& req) override {
    return cruds::Lista(s_, ctx, req);
  }
  absl::StatusOr<::crud::CreateCrudResponse> Create(const Context& ctx,
                                                    const ::crud::CreateCrudRequest& req) override {
    return s_.Create(ctx, req);
  }

 private:
  cruds::RegistroServer s_;
};

// The people registry as the title import reaches it: the people service
// with its own import (and its permission).
class PessoasDaImportacaoDoHost final : public contas::PessoasDaImportacaoClient {
 public:
  explicit PessoasDaImportacaoDoHost(std::shared_ptr<const person::Service> s) : s_(std::move(s)) {}
  absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                              const ::person::ListRequest& req) override {
    return s_->server().List(ctx, req);
  }
  absl::Status Import(const Context& ctx, const ::person::ImportRequest& req) override {
    return s_->Import(ctx, req).status();
  }

 private:
  std::shared_ptr<const person::Service> s_;
};

absl::StatusOr<std::unique_ptr<app::Services>> FormasDePagamento(Ambiente& a) {
  auto store = a.store("paymentmethod", ::PaymentMethod::PaymentMethod::default_instance());
  // Each server announces the writes it makes on the host's bus, once each.
  auto s = formapagamento::NewPaymentMethodServer(store, {.bus = a.barramento});
  if (!s.ok()) return s.status();
  // A change through the routes takes the fields its mask names (all,
  // without one) onto the stored method.
  MesclaNaAlteracao(s->generic());
  // The import and the copy go through a server of their own over the same
  // store: the service sets its whole-record update there.
  auto doServico = formapagamento::NewPaymentMethodServer(store, {.bus = a.barramento});
  if (!doServico.ok()) return doServico.status();
  auto servico = std::make_shared<const formapagamento::Service>(
      *std::move(doServico), [p = a.permissoes](const Context& ctx, std::string_view chave) {
        return grupousuario::CheckPermissao(p.get(), ctx, chave);
      });
  return std::make_unique<Registrado>(
      "Formas de pagamento",
      [crud = s->shared(), servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = crud->Register(t); !st.ok()) return st;
        const std::string base = absl::StrCat("/", formapagamento::kPaymentMethodService, "/");
        using S = formapagamento::Service;
        for (auto st : {api::HandleMember(t, base + "Import", servico, &S::Import),
                        api::HandleMember(t, base + "Clone", servico, &S::Clone)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, formapagamento::kPaymentMethodService);
      });
}

// Payments of titles post into the host's cash movements (through the
// movement server, with its hooks) and read the host's payment methods.
class CaixaDoHost final : public contas::CaixaContasClient {
 public:
  explicit CaixaDoHost(const Ambiente* a) : a_(a) {}
  absl::Status Create(const Context& ctx,
                      const ::movimentocaixa::CreateMovimentoCaixaRequest& req) override {
    if (!a_->movimentos) return absl::FailedPreconditionError("movimentos de caixa não montados");
    auto r = a_->movimentos->Create(ctx, req);
    return r.ok() ? absl::OkStatus() : r.status();
  }
  absl::Status BatchUpdate(const Context& ctx,
                           const ::movimentocaixa::BatchUpdateRequest& req) override {
    if (!a_->movimentos) return absl::FailedPreconditionError("movimentos de caixa não montados");
    auto r = a_->movimentos->BatchUpdate(ctx, req);
    return r.ok() ? absl::OkStatus() : r.status();
  }

 private:
  const Ambiente* a_;
};

// Receivables paid with a note spend it through the host's note service.
class CartasDoHost final : public contas::CartaCreditoClient {
 public:
  explicit CartasDoHost(const Ambiente* a) : a_(a) {}
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) override {
    if (!a_->cartas) return absl::FailedPreconditionError(contas::kCartaCreditoIndisponivel);
    return a_->cartas->RegistraUtilizacao(ctx, req);
  }

 private:
  const Ambiente* a_;
};

class FormasDoHost final : public contas::FormaPagamentoClient {
 public:
  explicit FormasDoHost(formapagamento::PaymentMethodServer s) : s_(std::move(s)) {}
  absl::StatusOr<::PaymentMethod::PaymentMethod> Get(const Context& ctx,
                                                     const std::string& id) override {
    ::PaymentMethod::GetPaymentMethodRequest req;
    req.set_id(id);
    auto r = s_.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->payment_method();
  }
  absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> List(
      const Context& ctx, const std::vector<std::string>& ids) override {
    ::PaymentMethod::ListPaymentMethodRequest req;
    for (const auto& id : ids) req.add_ids(id);
    req.set_page_size(200);
    req.mutable_filter()->set_limit(200);
    auto r = s_.List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<::PaymentMethod::PaymentMethod>(r->payment_method_list().begin(),
                                                       r->payment_method_list().end());
  }
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> Busca(
      const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    return s_.List(ctx, req);
  }
  absl::StatusOr<::PaymentMethod::PaymentMethod> Create(
      const Context& ctx, const ::PaymentMethod::CreatePaymentMethodRequest& req) override {
    auto r = s_.Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->payment_method();
  }
  absl::Status Update(const Context& ctx,
                      const ::PaymentMethod::UpdatePaymentMethodRequest& req) override {
    return s_.Update(ctx, req).status();
  }

 private:
  formapagamento::PaymentMethodServer s_;
};

bool Loopback(std::string_view ip);

}  // namespace

std::function<absl::StatusOr<std::string>(const Context&, const std::string&)> BaixaLogo(
    const config::ConfigModel& cfg) {
  requests::ClientOptions o = file::DownloadClientOptions();
  o.timeout = absl::Seconds(5);
  o.connect_timeout = absl::Seconds(5);
  o.max_body = size_t{2} << 20;
  const bool loopback = cfg.Bool("requests.permite_loopback");
  o.is_internal = [loopback](std::string_view ip) {
    if (loopback && Loopback(ip)) return false;
    return validation::IsInternalIP(ip);
  };
  auto cliente = std::make_shared<requests::Client>(std::move(o));
  return [cliente](const Context&, const std::string& url) {
    return file::FileUrlToBase64(url, *cliente);
  };
}

namespace {

// Every organisation's id, from the host's organisations (none without
// them), for the work that walks them all.
std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> IdsDasOrganizacoes(
    const Ambiente& a) {
  return [orgs = a.orgs,
          token = a.token_interno](const Context&) -> absl::StatusOr<std::vector<std::string>> {
    if (orgs == nullptr) return std::vector<std::string>();
    ::org::ListOrgRequest req;
    req.mutable_filter()->set_limit(kMaximoDeOrganizacoes);
    auto r = orgservice::ListOrgs(
        *orgs, models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token)), &req);
    if (!r.ok()) return r.status();
    std::vector<std::string> ids;
    for (const auto& org : r->orglist()) ids.push_back(org.id());
    return ids;
  };
}

// Titles of both kinds in one collection, each instance limited to its own
// kind; numbered by the host's sequences, named chart-of-accounts items
// found or made in the host's chart, people types read from its people.
absl::StatusOr<std::unique_ptr<app::Services>> Contas(Ambiente& a, ::contas::Tipo tipo,
                                                      std::string nome) {
  contas::Dependencias d;
  d.store = a.store(contas::kColecaoContas, ::contas::Contas::default_instance());
  d.tipo = tipo;
  d.sequencial = std::make_shared<SequenciaDoHost>(
      a.store("sequencial", ::sequencial::Sequencial::default_instance()));
  auto plano =
      crud::CrudServer::New("planocontas.PlanoContaService",
                            a.store("planocontas", ::planocontas::PlanoConta::default_instance()));
  if (!plano.ok()) return plano.status();
  // The title import renames items by their whole record.
  MesclaNaAlteracao(**plano);
  d.planoContas = std::make_shared<PlanoDeContasDoHost>(*plano);
  auto pessoas = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
  if (!pessoas.ok()) return pessoas.status();
  // Its lists read the request's people fields (types, CPF/CNPJ, names) as
  // the people service's do: a person-type filter names the people of those
  // types, not the first page of the registry.
  person::InstalaFiltrosDaLista(*pessoas);
  d.pessoa = [p = *pessoas](const Context& ctx,
                            const std::string& id) -> absl::StatusOr<::person::Person> {
    ::person::GetRequest req;
    req.set_id(id);
    auto r = p.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->person();
  };
  // The checkout stand-in registers every slip: a link of its own and a due
  // date three days on.
  d.boleto = [](const Context&, const ::checkout::CheckoutBoletoRequest& req)
      -> absl::StatusOr<::checkout::CheckoutBoletoResponse> {
    if (req.person_data().id().empty()) return absl::InvalidArgumentError("boleto sem pagador");
    ::checkout::CheckoutBoletoResponse out;
    out.set_url(absl::StrCat("https://boletos.exemplo.com.br/", req.origin_id()));
    out.mutable_due_date()->set_seconds(absl::ToUnixSeconds(absl::Now() + absl::Hours(72)));
    return out;
  };
  // The AI readings link the persons they read through the host's people.
  d.pessoas = [p = *pessoas](const Context& ctx, const ::person::ListRequest& r) {
    return p.List(ctx, r);
  };
  d.tiposDePessoa = [p = *std::move(pessoas)](const Context& ctx, ::Filter* f,
                                              const std::string& campo) {
    return person::ApplyFilter(
        ctx, [p](const Context& c, const ::person::ListRequest& r) { return p.List(c, r); }, f,
        campo);
  };
  d.tokenInterno = a.token_interno;
  d.frontend = a.cfg->Text("frontendHost");
  d.caixa = std::make_shared<CaixaDoHost>(&a);
  d.barramento = a.barramento;
  d.cartaCredito = std::make_shared<CartasDoHost>(&a);
  // Proofs go to the host's file-manager records.
  d.arquivos = ClienteDeArquivos(a.arquivos);
  d.logo = BaixaLogo(*a.cfg);
  d.organizacoes = IdsDasOrganizacoes(a);
  auto formas = formapagamento::NewPaymentMethodServer(
      a.store("paymentmethod", ::PaymentMethod::PaymentMethod::default_instance()),
      {.bus = a.barramento});
  if (!formas.ok()) return formas.status();
  d.formasPagamento = std::make_shared<FormasDoHost>(*std::move(formas));
  d.caixaPorUsuario = CaixaPorUsuarioDoHost(a);
  // The names of a report's filter text, from the host's chart of
  // accounts and cost centres (the people's through d.pessoa).
  auto centros =
      crud::CrudServer::New("centrocusto.CentroCustoService",
                            a.store("centrocusto", ::centrocusto::CentroCusto::default_instance()));
  if (!centros.ok()) return centros.status();
  MesclaNaAlteracao(**centros);
  d.centrosCusto = std::make_shared<CentrosDeCustoDoHost>(*centros);
  // The persons the title import names, registered through the people
  // service's own import (a server of its own, so that the service's hooks
  // leave the titles' person reads as they are).
  auto pessoasDaImportacao = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
  if (!pessoasDaImportacao.ok()) return pessoasDaImportacao.status();
  person::DependenciasDaNuvem nuvem;
  nuvem.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  d.pessoasImportacao =
      std::make_shared<PessoasDaImportacaoDoHost>(std::make_shared<const person::Service>(
          *std::move(pessoasDaImportacao), nullptr, std::move(nuvem)));
  // The import's custom-field values, found or made in the host's generic
  // registry.
  auto registro = cruds::NewRegistroServer(a.store("crud", ::crud::Crud::default_instance()));
  if (!registro.ok()) return registro.status();
  d.registro = std::make_shared<RegistroGenericoDoHost>(*std::move(registro));
  d.nomeDoCentroDeCusto = [c = *std::move(centros)](
                              const Context& ctx,
                              const std::string& id) -> absl::StatusOr<std::string> {
    ::centrocusto::GetCentroCustoRequest req;
    req.set_id(id);
    auto r = c->Get(ctx, req);
    if (!r.ok()) return r.status();
    ::centrocusto::GetCentroCustoResponse out;
    if (*r) out.CopyFrom(**r);
    return out.centrocusto().nome();
  };
  d.nomeDoPlanoDeContas = [p = *plano](const Context& ctx,
                                       const std::string& id) -> absl::StatusOr<std::string> {
    ::planocontas::GetPlanoContaRequest req;
    req.set_id(id);
    auto r = p->Get(ctx, req);
    if (!r.ok()) return r.status();
    ::planocontas::GetPlanoContaResponse out;
    if (*r) out.CopyFrom(**r);
    return out.planoconta().nome();
  };
  // The receivables' customer statement: its send type in the host's
  // message templates, the statement in its report plans.
  if (tipo == ::contas::TIPO_RECEBER) {
    if (auto st = contas::RegistraRelatorioCliente(a.catalogo.get(), *a.planos, d.store);
        !st.ok()) {
      return st;
    }
  }
  d.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  // A person's balance over the companies that share the credit limit.
  d.orgsLimiteCredito = OrgsLimiteCreditoDoHost(a);
  // Payment links go out through the sales documents' sender.
  auto metodos = std::make_shared<MetodosDoHost>();
  d.enviaCobranca = EnvioDeCobrancaDoHost(metodos);
  // The AI proposals, over the AI line mounted after this one.
  d.ia = [&a](const Context& ctx, const contas::PerguntaIa& p,
              const std::function<absl::Status(const std::string&)>& decodifica) -> absl::Status {
    const produto::JsonDaIa ia = JsonDaIaDoHost(a.ia);
    if (!ia) return grpcutil::ErrorFailedPrecondition(contas::kIaNaoConfigurada);
    return ia(ctx, {p.funcao, p.integracao, p.sistema, p.mensagem, p.anexoTipo, p.anexo},
              decodifica);
  };
  auto s = contas::ServicoContas::New(std::move(d));
  if (!s.ok()) return s.status();
  std::shared_ptr<contas::ServicoContas> servico = *std::move(s);
  if (tipo == ::contas::TIPO_RECEBER) a.contasReceber = servico;
  if (tipo == ::contas::TIPO_PAGAR) a.contasPagar = servico;
  // The kinds' methods by the service's own registration; the job routes,
  // the event handlers and the after-start registrations go with the
  // combined line, the last of the three.
  contas::RegistroDasContas r;
  r.servico = servico;
  r.pagar = [&a] { return std::shared_ptr<const contas::ServicoContas>(a.contasPagar); };
  r.receber = [&a] { return std::shared_ptr<const contas::ServicoContas>(a.contasReceber); };
  r.administrador = [](const Context& ctx) { return Concedida(ctx, "admin"); };
  r.tokenInterno = a.token_interno;
  r.rotasDasRotinas = tipo == ::contas::TIPO_UNSPECIFIED;
  r.barramento = a.barramento;
  if (r.rotasDasRotinas) {
    if (auto st = RotinasDasContasNoHost(a, r); !st.ok()) return st;
  }
  return std::make_unique<AppPronto>(NotaATabela(contas::GetApp(r), std::move(metodos)),
                                     std::move(nome));
}

// Store-credit notes numbered by the host's sequences; their uses are the
// service's own route.
absl::StatusOr<std::unique_ptr<app::Services>> CartasDeCredito(Ambiente& a) {
  cartacredito::DependenciasDaCarta d;
  d.store =
      a.store(cartacredito::kColecaoCartaCredito, ::cartacredito::CartaCredito::default_instance());
  d.sequencial = std::make_shared<SequenciaDoHost>(
      a.store("sequencial", ::sequencial::Sequencial::default_instance()));
  d.tokenInterno = a.token_interno;
  d.logo = BaixaLogo(*a.cfg);
  d.barramento = a.barramento;
  auto s = cartacredito::ServicoCartaCredito::New(std::move(d));
  if (!s.ok()) return s.status();
  a.cartas = *s;
  return std::make_unique<Registrado>(
      "Cartas de crédito", [servico = *s](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = servico->server().generic().Register(t); !st.ok()) return st;
        using S = cartacredito::ServicoCartaCredito;
        const std::string base = absl::StrCat("/", cartacredito::kCartaCreditoService, "/");
        for (auto st :
             {api::HandleMember(t, base + "RegistraUtilizacao", servico, &S::RegistraUtilizacao),
              api::HandleMember(t, base + "Print", servico, &S::Print)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, cartacredito::kCartaCreditoService);
      });
}

// Health records through their service: reads by id or key for anyone, and
// only the platform (internal calls, its own organisation) changes them.
absl::StatusOr<std::unique_ptr<app::Services>> Saude(Ambiente& a) {
  auto s = healthcheck::NewHealthCheckServer(
      a.store("healthcheck", ::healthcheck::HealthCheck::default_instance()));
  if (!s.ok()) return s.status();
  auto servico = std::make_shared<healthcheck::Service>(*s, nullptr, a.token_interno,
                                                        a.cfg->Text("apps.app.tavimore_id"));
  return std::make_unique<Registrado>(
      "Verificação de saúde",
      [crud = s->shared(), servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = crud->Register(t); !st.ok()) return st;
        const std::string base = absl::StrCat("/", healthcheck::kHealthCheckService, "/");
        using S = healthcheck::Service;
        for (auto st : {api::HandleMember(t, base + "Get", servico, &S::Get),
                        api::HandleMember(t, base + "Set", servico, &S::Set),
                        api::HandleMember(t, base + "Create", servico, &S::Create),
                        api::HandleMember(t, base + "Update", servico, &S::Update)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, healthcheck::kHealthCheckService);
      });
}

absl::StatusOr<std::unique_ptr<app::Services>> Cobrancas(Ambiente& a) {
  auto s = billing::Liga(DependenciasDasCobrancas(a), CobrancasNaoAquiNoHost());
  if (!s.ok()) return s.status();
  std::shared_ptr<billing::Service> servico = *std::move(s);
  a.cobrancas = servico->server().shared();
  return std::make_unique<Registrado>(
      "Cobranças", [servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = servico->server().generic().Register(t); !st.ok()) return st;
        const std::string base = absl::StrCat("/", billing::kBillingService, "/");
        using S = billing::Service;
        for (auto st : {api::HandleMember(t, base + "GetPublic", servico, &S::GetPublic),
                        api::HandleMember(t, base + "ClaimPayment", servico, &S::ClaimPayment),
                        api::HandleMember(t, base + "Dashboard", servico, &S::Dashboard)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, billing::kBillingService);
      });
}

// The companies' billing plans, whose store the automatic billing of the
// sales line lists across every company.
absl::StatusOr<std::unique_ptr<app::Services>> PlanosDeCobranca(Ambiente& a) {
  auto s = crud::CrudServer::New(
      kServicoDePlanosDeCobranca,
      a.store("billing_plan", ::billingplan::BillingPlan::default_instance()));
  if (!s.ok()) return s.status();
  a.planosDeCobranca = *std::move(s);
  return ServidorCrud("Planos de cobrança", kServicoDePlanosDeCobranca, a.planosDeCobranca);
}

// The job runner over the jobs the lines mounted before it offer: their list,
// and one run by name. A job walks every company: only the process's own
// calls (the admin token) reach it.
class ExecutorDeJobs {
 public:
  ExecutorDeJobs(std::shared_ptr<const std::vector<app::Job>> jobs, models::TokenInterno token)
      : jobs_(std::move(jobs)), token_(std::move(token)) {}

  absl::StatusOr<::jobs::ListJobsResponse> List(Context& ctx,
                                                const ::jobs::ListJobsRequest&) const {
    if (auto st = Confere(ctx); !st.ok()) return st;
    ::jobs::ListJobsResponse out;
    for (const auto& j : *jobs_) {
      auto* job = out.add_job_list();
      job->set_name(j.Name);
      job->set_description(j.Description);
      job->set_accepts_data(static_cast<bool>(j.ExecuteWithData));
    }
    return out;
  }

  absl::StatusOr<::jobs::RunJobResponse> Run(Context& ctx, const ::jobs::RunJobRequest& req) const {
    if (auto st = Confere(ctx); !st.ok()) return st;
    const auto it = std::find_if(jobs_->begin(), jobs_->end(),
                                 [&](const app::Job& j) { return j.Name == req.name(); });
    if (it == jobs_->end()) {
      return grpcutil::ErrorNotFound(absl::StrCat("job não encontrado: ", req.name()));
    }
    ::jobs::RunJobResponse out;
    out.set_name(it->Name);
    const absl::Time inicio = absl::Now();
    out.mutable_started_at()->set_seconds(absl::ToUnixSeconds(inicio));
    absl::Status st = absl::OkStatus();
    if (!req.data().empty() && it->ExecuteWithData) {
      st = it->ExecuteWithData(ctx, req.data());
    } else if (it->Execute) {
      st = it->Execute(ctx);
    } else {
      st = absl::FailedPreconditionError(absl::StrCat("o job ", it->Name, " pede dados"));
    }
    out.set_duration_ms(absl::ToInt64Milliseconds(absl::Now() - inicio));
    out.set_ok(st.ok());
    if (!st.ok()) out.set_error(std::string(st.message()));
    return out;
  }

 private:
  absl::Status Confere(const Context& ctx) const {
    if (models::IsInternalRequest(ctx, token_)) return absl::OkStatus();
    return absl::PermissionDeniedError(
        "o executor de jobs só atende às chamadas internas do sistema");
  }

  std::shared_ptr<const std::vector<app::Job>> jobs_;
  models::TokenInterno token_;
};

absl::StatusOr<std::unique_ptr<app::Services>> Jobs(Ambiente& a) {
  auto executor = std::make_shared<const ExecutorDeJobs>(a.jobs, a.token_interno);
  return std::make_unique<Registrado>(
      "Executor de jobs", [executor](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        const std::string base = absl::StrCat("/", kServicoDeJobs, "/");
        for (auto st : {api::HandleMember(t, base + "List", executor, &ExecutorDeJobs::List),
                        api::HandleMember(t, base + "Run", executor, &ExecutorDeJobs::Run)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, kServicoDeJobs);
      });
}

// People with the cloud's methods: import, export, contact verification and
// the reports, each behind its permission. A contact's code goes through the
// message service. No partnership service either:
// the partnership services report says so.
absl::StatusOr<std::unique_ptr<app::Services>> Pessoas(Ambiente& a) {
  // Its changes go out on the host's bus, as the cloud's do: a renamed
  // person renames their titles.
  auto server = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()), {.bus = a.barramento});
  if (!server.ok()) return server.status();
  person::DependenciasDaNuvem nuvem;
  nuvem.mensagens = [enviador = EnviadorDePessoas(a.mensagens)](const Context&)
      -> absl::StatusOr<std::shared_ptr<person::EnviadorDeMensagens>> { return enviador; };
  nuvem.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  // The hooks the service installs hold it: it lives as long as its routes.
  auto servico =
      std::make_shared<const person::Service>(*std::move(server), nullptr, std::move(nuvem));
  return std::make_unique<Registrado>(
      "Pessoas", [servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = servico->server().generic().Register(t); !st.ok()) return st;
        const std::string base = absl::StrCat("/", person::kPersonService, "/");
        using S = person::Service;
        for (auto st : {api::HandleMember(t, base + "Import", servico, &S::Import),
                        api::HandleMember(t, base + "Export", servico, &S::Export),
                        api::HandleMember(t, base + "Report", servico, &S::Report),
                        api::HandleMember(t, base + "SendContactVerification", servico,
                                          &S::SendContactVerification),
                        api::HandleMember(t, base + "ConfirmContactVerification", servico,
                                          &S::ConfirmContactVerification),
                        api::HandleMember(t, base + "VouchContact", servico, &S::VouchContact),
                        api::HandleMember(t, base + "BatchUpdate", servico, &S::BatchUpdate)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, person::kPersonService);
      });
}

// The service catalogue: a service saved in a company of a group is copied
// into the other members by the group's rule.
absl::StatusOr<std::unique_ptr<app::Services>> CatalogoDeServicos(Ambiente& a) {
  servico::Dependencias d;
  d.store = a.store(servico::kColecaoServico, ::servico::Servico::default_instance());
  d.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  d.grupo = GrupoDeEmpresasDoHost(a);
  auto s = servico::Service::New(std::move(d));
  if (!s.ok()) return s.status();
  return ModuloDe(*s);
}

// The trash routes over the registry: a module's deleted records listed,
// one restored. The stores of the modules keep what is deleted (PostgreSQL).
class Lixeira {
 public:
  static constexpr int64_t kLimitePadrao = 50;
  static constexpr int64_t kLimiteMaximo = 200;
  static constexpr size_t kBuscaMaxima = 200;

  explicit Lixeira(std::shared_ptr<const trash::Registro> registro)
      : registro_(std::move(registro)) {}

  absl::StatusOr<::trash::ListTrashResponse> List(Context& ctx,
                                                  const ::trash::ListTrashRequest& r) const {
    auto entrada = Entrada(r.module());
    if (!entrada.ok()) return entrada.status();
    if (r.search().size() > kBuscaMaxima) {
      return grpcutil::ErrorInvalidArgument("texto de busca da lixeira longo demais");
    }
    if (r.limit() < 0) return grpcutil::ErrorInvalidArgument("limite da lixeira inválido");
    ::Filter f;
    f.set_main(r.search());
    f.set_limit(r.limit() == 0 ? kLimitePadrao : std::min(r.limit(), kLimiteMaximo));
    auto itens = entrada->list(ctx, f);
    if (!itens.ok()) return itens.status();
    ::trash::ListTrashResponse out;
    for (auto& i : *itens) *out.add_items() = std::move(i);
    return out;
  }

  absl::StatusOr<::trash::RestoreTrashResponse> Restore(
      Context& ctx, const ::trash::RestoreTrashRequest& r) const {
    auto entrada = Entrada(r.module());
    if (!entrada.ok()) return entrada.status();
    if (r.id().empty()) return grpcutil::ErrorInvalidArgument("informe o id do registro");
    if (auto st = entrada->restore(ctx, r.id()); !st.ok()) {
      if (dv::Is(st, dao::ErrRecordNotFound)) {
        return grpcutil::ErrorNotFound("Registro não encontrado na lixeira");
      }
      return st;
    }
    return ::trash::RestoreTrashResponse();
  }

 private:
  absl::StatusOr<trash::Entrada> Entrada(const std::string& modulo) const {
    if (modulo.empty()) return grpcutil::ErrorInvalidArgument("informe o módulo da lixeira");
    auto e = registro_->Find(modulo);
    if (!e) return grpcutil::ErrorNotFound("módulo da lixeira não encontrado");
    return *std::move(e);
  }

  std::shared_ptr<const trash::Registro> registro_;
};

// The modules whose deleted records the trash lists: those the mounted
// services registered, one module each.
absl::StatusOr<std::unique_ptr<app::Services>> Lixeiras(Ambiente& a) {
  auto lixeira = std::make_shared<const Lixeira>(a.lixeira);
  return std::make_unique<Registrado>(
      "Lixeira", [lixeira](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        for (auto st :
             {api::HandleMember(t, "/trash.TrashService/List", lixeira, &Lixeira::List),
              api::HandleMember(t, "/trash.TrashService/Restore", lixeira, &Lixeira::Restore)}) {
          if (!st.ok()) return st;
        }
        return FechaServico(t, mux, "trash.TrashService");
      });
}

bool Loopback(std::string_view ip) {
  static const std::string kV6(15, '\0');
  return (ip.size() == 4 && static_cast<unsigned char>(ip[0]) == 127) ||
         (ip.size() == 16 && ip.substr(0, 15) == kV6 && ip[15] == 1);
}

// The catalogues the lines publish as the server takes their registrations,
// and the guard made of them once every line has registered its methods.
class CatalogosDoHost {
 public:
  void Acrescenta(grupousuario::Catalogo c) {
    absl::MutexLock l(&mu_);
    catalogos_.push_back(std::move(c));
  }
  std::vector<grupousuario::Catalogo> Todos() const {
    absl::MutexLock l(&mu_);
    return catalogos_;
  }
  void Define(std::shared_ptr<const grupousuario::GuardaDoCatalogo> g) {
    absl::MutexLock l(&mu_);
    guarda_ = std::move(g);
  }
  std::shared_ptr<const grupousuario::GuardaDoCatalogo> Guarda() const {
    absl::MutexLock l(&mu_);
    return guarda_;
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<grupousuario::Catalogo> catalogos_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<const grupousuario::GuardaDoCatalogo> guarda_ ABSL_GUARDED_BY(mu_);
};

// A line as the server mounts it: its registration as the line gives it,
// with the catalogue it publishes handed to the host's guard under the
// line's name.
class Catalogado final : public app::Services {
 public:
  Catalogado(std::string linha, app::Services* s, std::shared_ptr<CatalogosDoHost> catalogos)
      : linha_(std::move(linha)), s_(s), catalogos_(std::move(catalogos)) {}
  app::App GetApp() override {
    app::App a = s_->GetApp();
    if (auto c = grupousuario::CatalogoDoApp(a)) {
      c->origem = linha_;
      catalogos_->Acrescenta(*std::move(c));
    }
    return a;
  }

 private:
  std::string linha_;
  app::Services* s_;
  std::shared_ptr<CatalogosDoHost> catalogos_;
};

// Served last: every method of the table, whichever line registered it,
// goes behind the catalogues' check of the calls asked for from outside.
class GuardaDePermissoes final : public app::Services {
 public:
  GuardaDePermissoes(std::shared_ptr<CatalogosDoHost> catalogos,
                     std::shared_ptr<const grupousuario::Service> permissoes)
      : catalogos_(std::move(catalogos)), permissoes_(std::move(permissoes)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Guarda de permissões";
    a.Grpc.Server = [catalogos = catalogos_, permissoes = permissoes_](
                        api::MethodTable& t, api::Mux& mux) -> absl::Status {
      grupousuario::OpcoesDaGuarda opcoes = OpcoesDaGuardaDoHost();
      // The public pages' methods answer anyone, by their own token.
      for (const auto& r : mux.Routes()) {
        if (!r.rpc.empty() && RotaPublica(r.pattern)) {
          opcoes.abertos.emplace(r.rpc, absl::StrCat("rota pública ", r.pattern,
                                                     ": o token da rota ou a organização do "
                                                     "caminho decide"));
        }
      }
      std::vector<grupousuario::Catalogo> todos = catalogos->Todos();
      todos.push_back(ConsultaDasOrdensDeServico());
      auto guarda = std::make_shared<const grupousuario::GuardaDoCatalogo>(todos, t, permissoes,
                                                                           std::move(opcoes));
      catalogos->Define(guarda);
      return grupousuario::ProtegeTabela(std::move(guarda), t);
    };
    return a;
  }

 private:
  std::shared_ptr<CatalogosDoHost> catalogos_;
  std::shared_ptr<const grupousuario::Service> permissoes_;
};

// What the guard read: each record with the methods it names, the guarded
// services and, for each method of theirs, how it was decided ("regra"),
// the codes any one of which lets a user call it, and why anyone
// ("aberto"), only the platform ("plataforma") or only the administrator
// and the platform ("administrador") may.
json PermissoesLidas(const grupousuario::GuardaDoCatalogo* g, const api::MethodTable& t) {
  json out = {
      {"registros", json::array()}, {"guardados", json::array()}, {"metodos", json::object()}};
  if (g == nullptr) return out;
  for (const auto& r : g->Registros()) {
    out["registros"].push_back({{"linha", r.origem},
                                {"codigo", r.codigo},
                                {"recurso", r.recurso},
                                {"metodos", r.metodos}});
  }
  for (const auto& s : g->Guardados()) {
    out["guardados"].push_back(s);
    for (const auto* m : t.MethodsOf(s)) {
      const std::string& nome = m->info.full_method;
      const grupousuario::Decisao* d = g->DecisaoDe(nome);
      if (d == nullptr) continue;
      json leitura = {{"regra", grupousuario::NomeDaRegra(d->regra)},
                      {"codigos", d->codigos},
                      {"aberto", d->regra == grupousuario::Regra::kAberto},
                      {"plataforma", d->regra == grupousuario::Regra::kPlataforma},
                      {"administrador", d->regra == grupousuario::Regra::kAdministrador}};
      if (!d->motivo.empty()) leitura["motivo"] = d->motivo;
      out["metodos"][nome] = std::move(leitura);
    }
  }
  return out;
}

// What the services registered at start in the host's registries: the
// approval types (code, name, permission, validity in hours) and the user
// groups' default grants (group → codes).
json RegistrosDoInicio(const Ambiente& a) {
  json tipos = json::array();
  if (a.tiposDeLiberacao != nullptr) {
    for (const approval::Type* t : a.tiposDeLiberacao->Tipos()) {
      tipos.push_back({{"codigo", t->Code},
                       {"nome", t->Name},
                       {"permissao", t->PermissionCode},
                       {"validadeHoras", absl::ToInt64Hours(t->Validity)}});
    }
  }
  json grupos = json::object();
  if (a.permissoesPadrao != nullptr) {
    for (const auto& [grupo, concedidas] : a.permissoesPadrao->Todos()) {
      json codigos = json::array();
      for (const auto& [codigo, p] : concedidas) codigos.push_back(codigo);
      grupos[grupo] = std::move(codigos);
    }
  }
  return json{{"tiposDeLiberacao", std::move(tipos)}, {"permissoesPadrao", std::move(grupos)}};
}

// The listing of the table, of what the method table holds, of the
// gateway's routes, of the permissions the guard read and of the registries
// filled at start.
class Listagem final : public app::Services {
 public:
  Listagem(const std::vector<Linha>* tabela, const api::ApiServer* servidor,
           std::shared_ptr<const CatalogosDoHost> catalogos, const Ambiente* ambiente)
      : tabela_(tabela),
        servidor_(servidor),
        catalogos_(std::move(catalogos)),
        ambiente_(ambiente) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Serviços montados";
    app::Route r;
    r.Method = "GET";
    r.Path = "/cloudhost/servicos";
    r.Handler = [this](api::ResponseWriter& w, api::HttpRequest&, const api::PathParams&) {
      json linhas = json::array();
      for (const auto& l : *tabela_) linhas.push_back({{"nome", l.nome}, {"servicos", l.servicos}});
      json montados = json::array();
      json rotas = json::array();
      if (servidor_ != nullptr) {
        for (const auto& s : servidor_->table().ServiceNames()) montados.push_back(s);
        if (const api::Mux* mux = servidor_->mux()) {
          for (const auto& rota : mux->Routes()) {
            rotas.push_back({{"verbo", rota.method}, {"caminho", rota.pattern}, {"rpc", rota.rpc}});
          }
        }
      }
      const auto guarda = catalogos_->Guarda();
      json permissoes = servidor_ != nullptr ? PermissoesLidas(guarda.get(), servidor_->table())
                                             : PermissoesLidas(nullptr, api::MethodTable());
      w.SetHeader("Content-Type", "application/json");
      w.Write(json{{"tabela", linhas},
                   {"montados", montados},
                   {"rotas", rotas},
                   {"permissoes", std::move(permissoes)},
                   {"registros", RegistrosDoInicio(*ambiente_)}}
                  .dump());
    };
    a.Routers.push_back(std::move(r));
    return a;
  }

 private:
  const std::vector<Linha>* tabela_;
  const api::ApiServer* servidor_;
  std::shared_ptr<const CatalogosDoHost> catalogos_;
  const Ambiente* ambiente_;
};

}  // namespace

std::shared_ptr<sequencial::SequencialServiceClient> SequenciasDoHost(Ambiente& a) {
  return std::make_shared<SequenciaDoHost>(
      a.store("sequencial", ::sequencial::Sequencial::default_instance()));
}

// The guarded outgoing client of the host's services: outside addresses
// only, and loopback too where requests.permite_loopback is true (tests
// play the outside services there).
std::shared_ptr<const requests::Client> ClienteExterno(const config::ConfigModel& cfg,
                                                       absl::Duration tempo) {
  const bool loopback = cfg.Bool("requests.permite_loopback");
  return requests::NewExternalClient(tempo, requests::SystemResolve,
                                     [loopback](std::string_view ip) {
                                       if (loopback && Loopback(ip)) return false;
                                       return validation::IsInternalIP(ip);
                                     });
}

bool RotaPublica(std::string_view caminho) {
  // The socket's token is its credential, as on the terminal.
  if (caminho == realtime::kRotaDoSocket || caminho == "/api/realtime/connect/public") return true;
  if (RotaPublicaDoPosto(caminho)) return true;
  // A push's Google-signed token is its credential.
  if (caminho == eventbus::kRotaDoPush) return true;
  if (absl::StartsWith(ToAbsl(caminho), "/api/public/") ||
      absl::StartsWith(ToAbsl(caminho), kRotaDeRastreio) ||
      absl::StartsWith(ToAbsl(caminho), kRotaDeWebhooks)) {
    return true;
  }
  // A note's XML and DANFE by its key, under the organisation of the path
  // ("/api/<org>/nfe/xml"), as the links sent to customers give them.
  const std::vector<absl::string_view> partes = absl::StrSplit(ToAbsl(caminho), '/');
  return partes.size() == 5 && partes[0].empty() && partes[1] == "api" && !partes[2].empty() &&
         partes[3] == "nfe" && (partes[4] == "xml" || partes[4] == "danfe");
}

std::shared_ptr<const requests::Client> ClienteExternoDoHost(const config::ConfigModel& cfg,
                                                             absl::Duration tempo) {
  return ClienteExterno(cfg, tempo);
}

std::unique_ptr<app::Services> ServicoRegistrado(std::string nome, app::RegisterFunc registra) {
  return std::make_unique<Registrado>(std::move(nome), std::move(registra));
}

std::vector<Linha> TabelaDeRegistro() {
  return {
      // The remote bus's push receiver (and the tests' recorder on it).
      {"Barramento remoto", {}, BarramentoRemoto},
      {"Configuração da empresa", {"config.ConfigService"}, Configuracao},
      {"Descontos", {desconto::kDescontoService}, Descontos},
      {"Etapas de acompanhamento", {"acompanhamento.AcompanhamentoService"}, Acompanhamentos},
      {"Tabelas de preço", {"tabelapreco.TabelaPrecoService"}, TabelasDePreco},
      {"Catálogo de serviços", {servico::kServicoService}, CatalogoDeServicos},
      {"Caixas", {"caixa.CaixaService"}, Caixas},
      {"Movimentos de caixa", {"movimentocaixa.MovimentoCaixaService"}, MovimentosDeCaixa},
      {"Fechamentos de caixa", {"fechamentocaixa.FechamentoCaixaService"}, FechamentosDeCaixa},
      {"Formas de pagamento", {formapagamento::kPaymentMethodService}, FormasDePagamento},
      {"Contas a receber",
       {contas::kContasReceberService},
       [](Ambiente& a) { return Contas(a, ::contas::TIPO_RECEBER, "Contas a receber"); }},
      {"Contas a pagar",
       {contas::kContasPagarService},
       [](Ambiente& a) { return Contas(a, ::contas::TIPO_PAGAR, "Contas a pagar"); }},
      {"Contas a pagar e receber",
       {contas::kContasService},
       [](Ambiente& a) {
         return Contas(a, ::contas::TIPO_UNSPECIFIED, "Contas a pagar e receber");
       }},
      {"Cartas de crédito", {cartacredito::kCartaCreditoService}, CartasDeCredito},
      LinhaDoEsquema("Recibos", "recibo.ReciboService", "recibo",
                     ::recibo::Recibo::default_instance()),
      LinhaDoEsquema("Centros de custo", "centrocusto.CentroCustoService", "centrocusto",
                     ::centrocusto::CentroCusto::default_instance()),
      LinhaDoEsquema("Plano de contas", "planocontas.PlanoContaService", "planocontas",
                     ::planocontas::PlanoConta::default_instance()),
      LinhaDoEsquema("Vendas no cartão", "vendacartao.VendaCartaoService", "vendacartao",
                     ::vendacartao::VendaCartao::default_instance()),
      {"Transações online", {"checkout.TransactionService"}, TransacoesOnline},
      {"Cobranças", {billing::kBillingService}, Cobrancas},
      {"Planos de cobrança", {kServicoDePlanosDeCobranca}, PlanosDeCobranca},
      {"Verificação de saúde", {healthcheck::kHealthCheckService}, Saude},
      // People and organisations.
      {"Pessoas", {person::kPersonService}, Pessoas},
      {"Organizações", {orgservice::kOrgService}, Organizacoes},
      LinhaDoEsquema("Usuários", "user.UserService", "user", ::user::User::default_instance(),
                     SemSegredosDeUsuario),
      LinhaDoEsquema("Grupos de usuários", "user_group.UserGroupService", "usergroup",
                     ::user_group::UserGroup::default_instance()),
      // Platform.
      {"Filtros salvos", {filterdata::kFilterDataService}, FiltrosSalvos},
      {"Arquivos",
       {kServicoDeArquivos},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         return ServidorCrud("Arquivos", kServicoDeArquivos, a.arquivos);
       }},
      {"Auditoria", {kServicoDeAuditoria}, TrilhaDeAuditoria},
      {"Mapeamentos de importação", {importmapping::kImportService}, Mapeamentos},
      {"Registro genérico", {cruds::kCrudService}, RegistroGenerico},
      {"Lixeira", {"trash.TrashService"}, Lixeiras},
      {"Agendador", {}, Agendador},
      // The inactivity rules and their notices, which the sales line's daily
      // run reads and writes.
      {"Regras de cliente sem comprar", {kInactivityRuleService}, RegrasDeInatividade},
      // Sales documents and the report plans that send their customer report.
      {"Vendas/Pedidos", {kPedidoService}, Pedidos},
      {"Planos de relatório", {kReportPlanService}, PlanosDeRelatorio},
      // Contracts and their readjustment batches, declared only; quotes and
      // service orders, listed as sales documents of their kind (of the
      // quotes, the reminder is served too).
      LinhaDeclarada("Contratos", "contract.ContractService"),
      {"Orçamentos", {"quotes.QuotesService"}, Orcamentos},
      {"Ordens de serviço", {kOrdemServicoService}, OrdensDeServico},
      LinhaDeclarada("Lotes de reajuste", "readjustmentbatch.ReadjustmentBatchService"),
      // The registries of service orders.
      {"Marcas de ordem de serviço",
       {marca::kMarcaService},
       [](Ambiente& a) {
         return ordemservico::NewCadastroDeMarca(
             a.store(ordemservico::kColecaoMarca, ::marca::Marca::default_instance()));
       }},
      {"Tipos de objeto de ordem de serviço",
       {tipoobjeto::kTipoObjetoService},
       [](Ambiente& a) {
         return ordemservico::NewCadastroDeTipoObjeto(a.store(
             ordemservico::kColecaoTipoObjeto, ::tipoObjeto::TipoObjeto::default_instance()));
       }},
      // Contracts of services not built here: declared routes, no server.
      LinhaDeclarada("Agenda", "agenda.event.EventService"),
      LinhaDeclarada("Avaliações", "review.ReviewService"),
      LinhaDeclarada("Profissionais de convênio",
                     "partnershipprofessional.PartnershipProfessionalService"),
      LinhaDeclarada("Criativos de marketing", "marketing_creative.CreativeService"),
      LinhaDeclarada("Domínios", "domain.DomainService"),
      LinhaDeclarada("Onboarding", "onboarding.OnboardingService"),
      LinhaDeclarada("Acesso de suporte", "acessosuporte.SupportAccessService"),
      LinhaDeclarada("Termos", "terms.TermService"),
      // Messages and the sending accounts they go through.
      {"Integrações",
       {kServicoDeIntegracoes},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         return ServidorCrud("Integrações", kServicoDeIntegracoes, a.integracoes);
       }},
      {"Mensagens",
       {message::kMessageService},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         return std::make_unique<Registrado>("Mensagens", RegistroDeMensagens(a.mensagens));
       }},
      {"Entregas e rastreio de mensagens", {}, EntregasERastreio},
      {"Modelos de mensagem",
       {msgtemplate::kMessageTemplateService},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         auto r = RegistroDeModelos(a);
         if (!r.ok()) return r.status();
         return std::make_unique<Registrado>("Modelos de mensagem", *std::move(r));
       }},
      // Notifications: the records and the catalogue; the WhatsApp-instance
      // service is declared only.
      {"Notificações", {notificationsrv::kNotificationService}, NotificacoesDoHost},
      {"Tempo real",
       {},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         return std::make_unique<realtime::Gateway>(a.tempo_real, a.canal_das_telas->Configuracao(),
                                                    [] { return false; });
       }},
      {"Tempo real do host",
       {},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         return a.canal_das_telas->Servico();
       }},
      LinhaDoEsquema("Gateway de IA", "ai.aigateway.AiGatewayService", "ai_function_config",
                     ::ai::aigateway::AiGateway::default_instance(), MesclaNaAlteracao),
      LinhaDeclarada("Instâncias de WhatsApp", "apps.whatsapp.InstanceService"),
      // Products and stock: the product service and the batch and
      // serial-number servers its postings move.
      {"Produtos",
       {produto::kProdutoService},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         auto s = ServicoDeProdutos(a);
         if (!s.ok()) return s.status();
         return ModuloDe(*std::move(s));
       }},
      {"Lotes",
       {batch::kBatchService},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         auto s = batch::NewBatchServer(
             a.store(batch::kColecaoBatch, ::batch::Batch::default_instance()));
         if (!s.ok()) return s.status();
         return Crud("Lotes", batch::kBatchService, *std::move(s));
       }},
      {"Números de série",
       {serial::kSerialService},
       [](Ambiente& a) -> absl::StatusOr<std::unique_ptr<app::Services>> {
         // Its changes on the host's bus: a renumbered serial reaches the
         // pending sales that hold it.
         auto s = serial::NewSerialServer(
             a.store(serial::kColecaoSerial, ::serial::Serial::default_instance()),
             {.bus = a.barramento});
         if (!s.ok()) return s.status();
         return Crud("Números de série", serial::kSerialService, *std::move(s));
       }},
      // The catalogue around the products (its tax rules come with the NCM
      // table below).
      {"Categorias", {"CategoriaService"}, Categorias},
      {"Fabricantes", {"fabricante.FabricanteService"}, Fabricantes},
      // The cloud's AI: the gateway's company test and function models, and
      // the integrations catalogue, over the routes the lines above declare.
      {"Inteligência artificial", {}, InteligenciaArtificial},
      // The NCM table and the tax rules, and the product reports, public
      // lookup and AI helpers over the product line and the AI above.
      {"NCMs", {"NcmService"}, Ncms},
      {"Tributações", {"tributacao.TributacaoService"}, Tributacoes},
      {"Relatórios, consulta pública e IA de produtos", {}, AjudantesDeProdutos},
      // WhatsApp: Meta's webhook of each account (after the delivery
      // webhooks, whose route it narrows), the connection test and the
      // official accounts' templates.
      {"WhatsApp", {}, WhatsApp},
      // Incoming notes, with the configuration, organisations, notifications
      // and AI above as neighbours.
      {"Notas de entrada", {"nfe.NfeEntradaService"}, NotasDeEntrada},
      // The layouts the modules register at start and their rendering.
      {"Relatórios", {"report.ReportService"}, Relatorios},
      // The issued notes (NF-e and NFC-e) with their import by key and
      // their emission.
      {"Notas fiscais",
       {"nfe.NfeService", "nfe.NfceService", "inutilizacao.InutilizacaoService"},
       NotasFiscais},
      // The product import and export over the product line.
      {"Importação e exportação de produtos", {}, ArquivosDeProdutos},
      // The forecourt's four applications, over the product line above, and
      // the nozzle and tank registries they read.
      {"Posto/Pista", {"pista.PistaService"}, PistaDoPosto},
      {"Posto/Abastecimento", {"abastecimento.AbastecimentoService"}, AbastecimentosDoPosto},
      {"Posto/Comando", {"comando.ComandoService"}, ComandosDoPosto},
      {"Posto/Medicao", {"medicao.MedicaoService"}, MedicoesDoPosto},
      {"Bicos", {"bico.BicoService"}, BicosDoPosto},
      {"Tanques", {"tanque.TanqueService"}, TanquesDoPosto},
      // The job runner, over the jobs the lines above offer.
      {"Executor de jobs", {kServicoDeJobs}, Jobs},
      // What the bus carried of the events the tests watch.
      {"Eventos observados", {}, EventosObservados},
  };
}

absl::StatusOr<std::unique_ptr<Hospedeiro>> Hospedeiro::Novo(Opcoes opcoes) {
  std::unique_ptr<Hospedeiro> h(new Hospedeiro(std::move(opcoes)));
  const config::ConfigModel& cfg = *h->opcoes_.cfg;
  Ambiente& a = h->ambiente_;
  a.store = h->opcoes_.store;
  a.postgres = h->opcoes_.postgres;
  a.cfg = h->opcoes_.cfg;
  a.token_interno = models::TokenInterno(cfg.Text("security.admin.token"));
  // The host's one event bus, before any line: every service publishes and
  // listens there, as the cloud's do, and a task without a handler of its
  // own is published on it.
  a.barramento = NovoBarramento(cfg);
  a.assinante_remoto = h->opcoes_.assinante_remoto;
  a.agenda = std::make_shared<scheduler::Scheduler>(a.barramento);
  a.lixeira = std::make_shared<trash::Registro>();
  auto permissoes = std::make_shared<grupousuario::Service>();
  permissoes->dao = std::make_shared<PermissoesDoTeste>();
  permissoes->token_interno = a.token_interno;
  permissoes->validade = grupousuario::ValidadeDoCache(&cfg);
  if (auto c = app::ConfiguracaoDoCache::De(cfg); c.enabled) {
    permissoes->cache = std::make_shared<RespostasNoRedis>(
        std::make_shared<app::CacheRedis>(std::move(c), "cloudhost", cfg.Text("env")));
  }
  a.permissoes = permissoes;
  a.permissoesPadrao = std::make_shared<grupousuario::PermissoesPadrao>();
  a.tiposDeLiberacao = std::make_shared<approval::Catalogo>();

  auto orgs = orgservice::NewOrgServer(a.store("org", ::org::Org::default_instance()));
  if (!orgs.ok()) return orgs.status();
  a.orgs = std::make_shared<orgservice::OrgServer>(*std::move(orgs));
  auto auditoria = crud::CrudServer::New(kServicoDeAuditoria,
                                         a.store("audit", ::audit::Audit::default_instance()));
  if (!auditoria.ok()) return auditoria.status();
  a.auditoria = *std::move(auditoria);
  auto arquivos = crud::CrudServer::New(
      kServicoDeArquivos, a.store("filemanager", ::filemanager::File::default_instance()));
  if (!arquivos.ok()) return arquivos.status();
  a.arquivos = *std::move(arquivos);
  PreparaArquivos(*a.arquivos);
  PreparaOrgs(*a.orgs);
  a.empresasDaSessao = NovasEmpresasDaSessao(a);
  auto integracoes = NovoServidorDeIntegracoes(a);
  if (!integracoes.ok()) return integracoes.status();
  a.integracoes = *std::move(integracoes);
  a.enviador_gravador = h->opcoes_.enviador_gravador;
  a.relogio_cobranca = h->opcoes_.relogio_cobranca;
  a.relogio_regras = h->opcoes_.relogio_regras;
  auto mensagens = NovoServicoDeMensagens(a);
  if (!mensagens.ok()) return mensagens.status();
  a.mensagens = *std::move(mensagens);
  a.canal_das_telas = realtime::TempoReal::Novo(h->opcoes_.porta_http, "Tempo real do host");
  a.tempo_real = std::make_shared<realtime::Feeds>(a.canal_das_telas->Gancho());
  if (auto st = PreparaAvisos(a); !st.ok()) return st;
  if (auto st = PreparaPlataforma(a); !st.ok()) return st;
  a.catalogo = std::make_shared<msgtemplate::Catalogo>(
      [](const ::Filter& f) { filterdata::AddDefaultFilters(msgtemplate::kModuloDoFiltro, f); });
  if (h->opcoes_.tipos_de_envio) {
    if (auto st = RegistraTiposDeEnvio(*a.catalogo, *h->opcoes_.tipos_de_envio); !st.ok()) {
      return st;
    }
  }

  configuracao::Opcoes o;
  o.org = ClienteDeOrgs(*a.orgs);
  o.auditoria = std::make_shared<audit::Client>(ClienteDeAuditoria(a.auditoria));
  o.arquivos = ClienteDeArquivos(a.arquivos);
  o.organizacoes = IdsDasOrganizacoes(a);
  o.enderecos = [e = configuracao::Enderecos{cfg.Text("host"), cfg.Text("apiHost"),
                                             cfg.Text("frontendHost")}] { return e; };
  o.token_interno = a.token_interno;
  o.confere_permissao = [permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(permissoes.get(), ctx, chave);
  };
  auto cnpj = std::make_shared<cpfcnpj::ApiCnpjWs>(cpfcnpj::BaseDaConsulta(cfg),
                                                   ClienteExterno(cfg, cpfcnpj::kTempoLimite));
  o.consulta_cnpj = [cnpj](const Context& ctx, const std::string& c) {
    return cnpj->Consulta(ctx, c);
  };
  auto store_config = a.store("config", ::config::Config::default_instance());
  auto servicoDeConfiguracao =
      configuracao::Liga(store_config, nullptr, std::move(o), ConfiguracaoNaoAquiNoHost());
  if (!servicoDeConfiguracao.ok()) return servicoDeConfiguracao.status();
  a.configuracao = *std::move(servicoDeConfiguracao);

  // The organisation's company record from the file, over what is stored.
  if (h->opcoes_.config_json) {
    ::config::Config c;
    if (auto st = dao::sqlitejson::DecodeJson(*h->opcoes_.config_json, &c); !st.ok()) return st;
    const Context da_org = Background()
                               .WithValue<std::string>("org", h->opcoes_.org)
                               .WithValue<std::string>("tenant", h->opcoes_.org);
    auto gravados = store_config->List(da_org, ::Filter());
    if (!gravados.ok()) return gravados.status();
    const bool novo = gravados->empty();
    if (!novo) c.set_id(static_cast<const ::config::Config&>(*gravados->front()).id());
    if (c.id().empty()) c.set_id(str::Uuid());
    auto salvo = store_config->Save(da_org, novo, {&c});
    if (!salvo.ok()) return salvo.status();
    // The organisation's own record, which the configuration mirrors.
    auto org = a.orgs->generic().dao().Get(da_org, h->opcoes_.org);
    if (!org.ok()) return org.status();
    if (*org == nullptr) {
      ::org::Org registro;
      registro.set_id(h->opcoes_.org);
      registro.set_name(c.nome());
      registro.set_status(::org::STATUS_ACTIVE);
      if (auto st = a.orgs->generic().dao().Save(da_org, true, {&registro}); !st.ok()) {
        return st.status();
      }
    }
  }

  h->tabela_ = TabelaDeRegistro();
  for (const auto& l : h->tabela_) {
    auto s = l.monta(a);
    if (!s.ok()) return Wrapf(s.status(), "falha ao montar %s", l.nome);
    h->montados_.push_back(*std::move(s));
  }
  return h;
}

std::vector<app::Services*> Hospedeiro::Servicos(const api::ApiServer* servidor) {
  ambiente_.porta_grpc = [servidor] {
    return servidor != nullptr && servidor->serving() ? servidor->grpc_port() : 0;
  };
  proprios_.clear();
  auto catalogos = std::make_shared<CatalogosDoHost>();
  proprios_.push_back(std::make_unique<Identidade>(
      opcoes_.org, opcoes_.cfg->Text("security.admin.token"), ambiente_.token_interno,
      std::make_shared<auth::LimitesDaApi>(opcoes_.cfg), servidor, ambiente_.empresasDaSessao));
  std::vector<app::Services*> out = {proprios_.back().get()};
  // Every line through the catalogues' guard: no line is mounted without it.
  for (size_t i = 0; i < montados_.size(); ++i) {
    proprios_.push_back(
        std::make_unique<Catalogado>(tabela_[i].nome, montados_[i].get(), catalogos));
    out.push_back(proprios_.back().get());
  }
  proprios_.push_back(std::make_unique<Listagem>(&tabela_, servidor, catalogos, &ambiente_));
  out.push_back(proprios_.back().get());
  proprios_.push_back(std::make_unique<GuardaDePermissoes>(catalogos, ambiente_.permissoes));
  out.push_back(proprios_.back().get());
  return out;
}

}  // namespace dv::cloudhost
