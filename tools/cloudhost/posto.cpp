#include "tools/cloudhost/posto.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "api/http.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/produto/servico.h"
#include "apps/oauth2/oauth2.pb.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/aplicacoes.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/ligacao.h"
#include "apps/posto/medicao/medicao.pb.h"
#include "apps/posto/pista/pista.pb.h"
#include "apps/posto/tanque/tanque.pb.h"
#include "crypt/jwt.h"
#include "filter/builders.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "realtime/realtime.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::cloudhost {

// The forecourt's services, built once for the four lines.
struct PostoDoHost {
  posto::ServicosDoPosto servicos;
  std::shared_ptr<class CredencialDoAgenteNoHost> credenciais;
  std::shared_ptr<crud::CrudServer> bicos, tanques;
};

namespace {

constexpr char kColecaoDosAgentes[] = "oauth2_grant";
constexpr char kColecaoDosBicos[] = "bico";
constexpr char kColecaoDosTanques[] = "tanque";
constexpr char kBicoService[] = "bico.BicoService";
constexpr char kTanqueService[] = "tanque.TanqueService";
constexpr char kNomeDoAgente[] = "Agente de automação";
constexpr char kAgenteDespareado[] = "Agente de automação despareado: pareie de novo";
constexpr int kAgentesPorEmpresa = 100;

}  // namespace

// The agent's credential in the cloud: a grant of the client "trelvo" with
// the scope "posto:write" in the company's records (one agent per company:
// a new pairing revokes the one before), and a token signed with the
// session key naming the grant. The token carries no expiry; revoking the
// grant ends it.
class CredencialDoAgenteNoHost final : public posto::EmissorDeCredencial {
 public:
  CredencialDoAgenteNoHost(std::shared_ptr<dao::Crud> grants, std::string chave)
      : grants_(std::move(grants)), chave_(std::move(chave)) {}

  absl::StatusOr<posto::Credencial> Emite(const Context& ctx, const std::string& org_id,
                                          const std::string& user_id,
                                          const std::string& user_name) override {
    if (chave_.empty()) return absl::FailedPreconditionError("security.jwt.token não configurado");
    const std::string id = str::Uuid();
    const absl::Time agora = absl::Now();
    auto token = crypt::SignHS256({{"agente", posto::kClientIdDoAgente},
                                   {"agenteId", id},
                                   {"orgId", org_id},
                                   {"iat", absl::ToUnixSeconds(agora)}},
                                  chave_);
    if (!token.ok()) return token.status();
    ::oauth2::OAuth2Grant g;
    g.set_id(id);
    g.set_clientid(posto::kClientIdDoAgente);
    g.set_clientname(kNomeDoAgente);
    g.set_userid(user_id);
    g.set_username(user_name);
    g.add_scopes("posto:write");
    g.set_status(::oauth2::GRANT_STATUS_ACTIVE);
    types::SetTimestamp(agora, g.mutable_fields()->mutable_createdat());
    types::SetTimestamp(agora, g.mutable_fields()->mutable_updatedat());
    g.mutable_fields()->set_version(1);
    auto st = grants_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
      if (auto revogados = RevogaTodos(tx); !revogados.ok()) return revogados.status();
      return grants_->Create(tx, g);
    });
    if (!st.ok()) return st;
    return posto::Credencial{*std::move(token), id, id};
  }

  absl::StatusOr<posto::PareamentoDoAgente> Pareamento(const Context& ctx,
                                                       const std::string&) override {
    auto ativos = Ativos(ctx, 1);
    if (!ativos.ok()) return ativos.status();
    posto::PareamentoDoAgente p;
    if (ativos->empty()) return p;
    const auto& g = ativos->front();
    p.Pareado = true;
    p.PareadoPor = g.username();
    if (g.fields().has_createdat()) p.PareadoEm = types::Instante(g.fields().createdat());
    return p;
  }

  absl::StatusOr<int32_t> Revoga(const Context& ctx, const std::string&) override {
    return RevogaTodos(ctx);
  }

  // nullopt when the token is not an agent's (the route's own check then
  // refuses the call); else the agent's context in its company, or the
  // refusal of a grant revoked or unknown.
  std::optional<absl::StatusOr<Context>> Contexto(const Context& ctx, const std::string& token) {
    if (chave_.empty() || token.empty()) return std::nullopt;
    auto claims = crypt::VerifyHS256(token, chave_, absl::Now(), crypt::Validade::kOpcional);
    if (!claims.ok() || !claims->is_object()) return std::nullopt;
    auto texto = [&](const char* k) {
      auto it = claims->find(k);
      return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string agente = texto("agente");
    if (agente.empty()) return std::nullopt;
    const std::string org_id = texto("orgId"), id = texto("agenteId");
    auto despareado = absl::StatusOr<Context>(absl::UnauthenticatedError(kAgenteDespareado));
    if (!models::IdDeOrganizacaoValido(org_id) || id.empty()) return despareado;
    const Context da_org = models::ContextoDaOrganizacaoDaRota(ctx, org_id);
    auto lido = grants_->Get(da_org, id);
    if (!lido.ok() && !Is(lido.status(), dao::ErrRecordNotFound))
      return absl::StatusOr<Context>(lido.status());
    if (!lido.ok() || *lido == nullptr) return despareado;
    const auto& g = static_cast<const ::oauth2::OAuth2Grant&>(**lido);
    if (g.status() != ::oauth2::GRANT_STATUS_ACTIVE || g.clientid() != agente) return despareado;

    const std::string user_id = absl::StrCat("agente:", id);
    user::User u;
    u.set_id(user_id);
    u.set_name(kNomeDoAgente);
    models::AppContext app = models::GetAppContext(da_org);
    app.OrgId = org_id;
    app.OrgNamespace = org_id;
    app.UserId = user_id;
    app.UserFullName = kNomeDoAgente;
    app.Source.value = "web";
    models::OAuthConnection conexao;
    conexao.GrantID = id;
    conexao.ClientID = agente;
    conexao.ClientName = kNomeDoAgente;
    conexao.OrgID = org_id;
    conexao.Scopes = {g.scopes().begin(), g.scopes().end()};
    return absl::StatusOr<Context>(models::WithOAuthConnection(
        da_org.WithValue<user::User>("user", u).WithValue<models::AppContext>(
            models::kAppContextKey, app),
        std::move(conexao)));
  }

 private:
  // The company's active grants of the agent, the newest first.
  absl::StatusOr<std::vector<::oauth2::OAuth2Grant>> Ativos(const Context& ctx, int64_t limite) {
    ::Filter f;
    f.set_limit(limite);
    filter::Builder(&f)
        .Eq("clientId", posto::kClientIdDoAgente)
        .Eq("status", ::oauth2::GrantStatus_Name(::oauth2::GRANT_STATUS_ACTIVE))
        .OrderByDesc("fields.createdAt");
    auto r = grants_->List(ctx, f);
    if (!r.ok()) return r.status();
    std::vector<::oauth2::OAuth2Grant> out;
    for (const auto& m : *r) out.push_back(static_cast<const ::oauth2::OAuth2Grant&>(*m));
    return out;
  }

  absl::StatusOr<int32_t> RevogaTodos(const Context& ctx) {
    auto ativos = Ativos(ctx, kAgentesPorEmpresa);
    if (!ativos.ok()) return ativos.status();
    if (ativos->empty()) return 0;
    std::vector<const google::protobuf::Message*> ptrs;
    for (auto& g : *ativos) {
      g.set_status(::oauth2::GRANT_STATUS_REVOKED);
      types::SetTimestamp(absl::Now(), g.mutable_fields()->mutable_updatedat());
      ptrs.push_back(&g);
    }
    auto salvo = grants_->Save(ctx, false, ptrs);
    if (!salvo.ok()) return salvo.status();
    return static_cast<int32_t>(ativos->size());
  }

  std::shared_ptr<dao::Crud> grants_;
  std::string chave_;
};

namespace {

// The fuels' product records: the host's product service, reached in
// process once its line is built.
class CombustiveisDoHost final : public posto::ProdutosDoCombustivel {
 public:
  explicit CombustiveisDoHost(const std::shared_ptr<produto::ServicoProduto>* produtos)
      : produtos_(produtos) {}
  absl::StatusOr<::produto::GetProdutoResponse> Get(
      const Context& ctx, const ::produto::GetProdutoRequest& req) override {
    if (!*produtos_) return absl::InternalError("serviço de produtos não inicializado");
    return (*produtos_)->server().Get(ctx, req);
  }
  absl::StatusOr<::produto::UpdateProdutoResponse> Update(
      const Context& ctx, const ::produto::UpdateProdutoRequest& req) override {
    if (!*produtos_) return absl::InternalError("serviço de produtos não inicializado");
    return (*produtos_)->server().Update(ctx, req);
  }

 private:
  const std::shared_ptr<produto::ServicoProduto>* produtos_;
};

// A registry the cloud keeps as the schema's CRUD server over its collection.
absl::StatusOr<std::shared_ptr<crud::CrudServer>> Cadastro(Ambiente& a, const char* servico,
                                                           const char* colecao,
                                                           const google::protobuf::Message& p) {
  return crud::CrudServer::New(servico, a.store(colecao, p));
}

// The agent's token on its routes ("token", or "Authorization" after
// "Bearer "); and the pairing without a login, whose company the code names
// rather than a header the caller sets.
api::Middleware DoAgente(std::shared_ptr<CredencialDoAgenteNoHost> credenciais) {
  return [credenciais](api::HttpHandler next) -> api::HttpHandler {
    return [credenciais, next](api::ResponseWriter& w, api::HttpRequest& r) {
      const std::string caminho = api::PercentDecode(r.path);
      if (caminho == posto::kRotaDePareamento) {
        if (models::GetAppContext(r.ctx).UserId.empty())
          r.ctx = r.ctx.WithoutValue("org").WithoutValue("tenant");
        return next(w, r);
      }
      if (!posto::RotaDoAgente(caminho)) return next(w, r);
      std::string token = r.Header("token");
      if (token.empty()) {
        token = r.Header("Authorization");
        if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
      }
      auto agente = credenciais->Contexto(r.ctx, token);
      if (agente && !agente->ok()) return api::WriteError(w, agente->status());
      if (agente) r.ctx = **agente;
      next(w, r);
    };
  };
}

absl::StatusOr<PostoDoHost*> Posto(Ambiente& a) {
  if (a.posto) return a.posto.get();
  auto posto = std::make_shared<PostoDoHost>();
  auto bicos = Cadastro(a, kBicoService, kColecaoDosBicos, ::bico::Bico::default_instance());
  if (!bicos.ok()) return bicos.status();
  auto tanques =
      Cadastro(a, kTanqueService, kColecaoDosTanques, ::tanque::Tanque::default_instance());
  if (!tanques.ok()) return tanques.status();
  posto->credenciais = std::make_shared<CredencialDoAgenteNoHost>(
      a.store(kColecaoDosAgentes, ::oauth2::OAuth2Grant::default_instance()),
      a.cfg->Text("security.jwt.token"));

  posto::DependenciasDoPosto d;
  d.abastecimentos =
      a.store(posto::kColecaoAbastecimentos, ::abastecimento::Abastecimento::default_instance());
  d.reservas = a.store(posto::kColecaoReservas, ::abastecimento::Reserva::default_instance());
  d.pistas = a.store(posto::kColecaoPista, ::pista::Pista::default_instance());
  d.comandos = a.store(posto::kColecaoComandos, ::comando::Comando::default_instance());
  d.medicoes = a.store(posto::kColecaoMedicoes, ::medicao::Medicao::default_instance());
  d.cadastros.bicos = posto::ListaDoCadastro<::bico::ListRequest, ::bico::ListResponse>(*bicos);
  // The attendants' registry keeps their PIN and card, which only the
  // cloud's attendant service hashes and checks: not on this host. Its list
  // answers none, so fuellings are stored without attendant.
  d.cadastros.frentistas =
      [](const Context&,
         const ::frentista::ListRequest&) -> absl::StatusOr<::frentista::ListResponse> {
    return absl::NotFoundError("o cadastro de frentistas não faz parte deste host");
  };
  // Nor the fleet vehicles' service: a batch goes on without vehicles.
  d.cadastros.veiculos =
      [](const Context&, const ::veiculo::ListRequest&) -> absl::StatusOr<::veiculo::ListResponse> {
    return absl::FailedPreconditionError("Veículos de frota não estão disponíveis neste host");
  };
  d.tanques = posto::ListaDoCadastro<::tanque::ListRequest, ::tanque::ListResponse>(*tanques);
  d.produtos = std::make_shared<CombustiveisDoHost>(&a.produtos);
  d.credenciais = posto->credenciais;
  d.permissoes = a.permissoes;
  d.tokenInterno = a.token_interno;
  d.barramento = a.barramento;
  d.tempoReal = a.tempo_real;
  NaoAqui nao_aqui = {
      {"fila", "a nuvem é o destino da fila: nada daqui sobe a outro lugar"},
      {"vendas",
       "a conferência da partida é do terminal, que perde eventos num desligamento; o host "
       "atende cada empresa pelos eventos do seu barramento"},
      {"maquininha",
       "o serviço de vendas no cartão, que publica a venda recebida e a vincula ao pedido, não "
       "faz parte deste sistema"}};
  if (d.tokenInterno.Vazio())
    nao_aqui["tokenInterno"] = "sem security.admin.token: nenhuma chamada é da sincronização";
  auto servicos = posto::Liga(std::move(d), nao_aqui);
  if (!servicos.ok()) return servicos.status();
  posto->servicos = *std::move(servicos);
  posto->bicos = *std::move(bicos);
  posto->tanques = *std::move(tanques);
  a.posto = std::move(posto);
  return a.posto.get();
}

// A service whose App record is built already.
class Aplicacao final : public app::Services {
 public:
  explicit Aplicacao(app::App a) : a_(std::move(a)) {}
  app::App GetApp() override { return a_; }

 private:
  app::App a_;
};

absl::StatusOr<std::unique_ptr<app::Services>> DoPosto(
    Ambiente& a, const std::function<app::App(PostoDoHost&)>& aplicacao) {
  auto p = Posto(a);
  if (!p.ok()) return p.status();
  return std::make_unique<Aplicacao>(aplicacao(**p));
}

absl::StatusOr<std::unique_ptr<app::Services>> CadastroDoPosto(
    Ambiente& a, std::shared_ptr<crud::CrudServer> PostoDoHost::*cadastro, const char* nome,
    const char* servico) {
  auto p = Posto(a);
  if (!p.ok()) return p.status();
  return ServicoRegistrado(
      nome, [s = (*p)->*cadastro, servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = s->Register(t); !st.ok()) return st;
        if (auto st = api::RegisterUnimplemented(t, servico); !st.ok()) return st;
        return mux.RegisterService(t, servico);
      });
}

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> PistaDoPosto(Ambiente& a) {
  return DoPosto(a, [](PostoDoHost& p) {
    app::App app = p.servicos.pista->GetApp();
    app.Middlewares.push_back(DoAgente(p.credenciais));
    return app;
  });
}

absl::StatusOr<std::unique_ptr<app::Services>> AbastecimentosDoPosto(Ambiente& a) {
  return DoPosto(
      a, [bus = a.barramento](PostoDoHost& p) { return p.servicos.abastecimentos->GetApp(bus); });
}

absl::StatusOr<std::unique_ptr<app::Services>> ComandosDoPosto(Ambiente& a) {
  return DoPosto(a, [](PostoDoHost& p) { return p.servicos.comandos->GetApp(); });
}

absl::StatusOr<std::unique_ptr<app::Services>> MedicoesDoPosto(Ambiente& a) {
  return DoPosto(a, [](PostoDoHost& p) { return p.servicos.medicoes->GetApp(); });
}

absl::StatusOr<std::unique_ptr<app::Services>> BicosDoPosto(Ambiente& a) {
  return CadastroDoPosto(a, &PostoDoHost::bicos, "Bicos", kBicoService);
}

absl::StatusOr<std::unique_ptr<app::Services>> TanquesDoPosto(Ambiente& a) {
  return CadastroDoPosto(a, &PostoDoHost::tanques, "Tanques", kTanqueService);
}

bool RotaPublicaDoPosto(std::string_view caminho) {
  return caminho == posto::kRotaDePareamento || posto::RotaDoAgente(caminho);
}

void GuardaDoPosto(grupousuario::OpcoesDaGuarda& o) {
  o.linhas.push_back({"pista.PistaService",
                      {"posto.pista.consulta", "posto.automacao.consulta"},
                      {posto::kPermissaoPareia},
                      ""});
  o.linhas.push_back(
      {"comando.ComandoService", {"posto.comando.consulta"}, {posto::kPermissaoComanda}, ""});
  const std::string kDoAgente =
      "o agente pareado: a sua credencial decide, e o serviço recusa quem não a tem";
  const std::string kDaSincronizacao =
      "a sincronização: a marca da chamada decide, e o serviço recusa quem não a tem";
  for (const char* m :
       {"/abastecimento.AbastecimentoService/Recebe", "/medicao.MedicaoService/Recebe",
        "/comando.ComandoService/Pendentes", "/comando.ComandoService/Resultado"}) {
    o.abertos[m] = kDoAgente;
  }
  o.abertos["/pista.PistaService/RecebeEstado"] =
      "o agente pareado ou a sincronização: a credencial ou a marca da chamada decide";
  o.abertos["/pista.PistaService/Pareia"] =
      "o pareamento: o código de uso único gerado na pista decide a empresa";
  for (const char* m : {"/abastecimento.AbastecimentoService/Registra",
                        "/comando.ComandoService/Registra", "/comando.ComandoService/Repassa"}) {
    o.abertos[m] = kDaSincronizacao;
  }
}

}  // namespace dv::cloudhost
