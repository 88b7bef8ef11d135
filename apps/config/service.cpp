#include "apps/config/service.h"

#include "absl/strings/str_cat.h"
#include "balanca/toledo.h"
#include "base/errors.h"
#include "base/log.h"
#include "db/sqlite.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::configuracao {
namespace {

std::string Texto(const absl::Status& st) { return std::string(st.message()); }

// A context that carries only the organisation, as an internal request.
Context ContextoInternoDaOrg(const std::string& org, const models::TokenInterno& token) {
  return models::SetInternalRequest(models::AddCtxValue(Background(), "org", org), token);
}

// The id of an organisation's first record: the same on every process, so
// two first reads at once cannot create two records.
std::string IdDaConfig(const std::string& org) { return str::UuidFrom("config:" + org); }

// A save that leaves a secret blank keeps the stored one, section by section.
void MantemSegredosGravados(::config::Config* c, const ::config::Config& g) {
  if (c->slack_token().empty()) c->set_slack_token(g.slack_token());
  if (c->has_smtp() && c->smtp().senha().empty() && g.has_smtp())
    c->mutable_smtp()->set_senha(g.smtp().senha());
  if (c->dfe().has_nfce_config() && c->dfe().nfce_config().csc().empty() &&
      g.dfe().has_nfce_config())
    c->mutable_dfe()->mutable_nfce_config()->set_csc(g.dfe().nfce_config().csc());
  if (c->dfe().has_nfse_config() && c->dfe().nfse_config().webservice_senha().empty() &&
      g.dfe().has_nfse_config())
    c->mutable_dfe()->mutable_nfse_config()->set_webservice_senha(
        g.dfe().nfse_config().webservice_senha());
  if (c->vendas().integracoes().has_nfe() && c->vendas().integracoes().nfe().token().empty() &&
      g.vendas().integracoes().has_nfe())
    c->mutable_vendas()->mutable_integracoes()->mutable_nfe()->set_token(
        g.vendas().integracoes().nfe().token());
  if (c->vendas().has_farmacia() && c->vendas().farmacia().sngpc_senha().empty() &&
      g.vendas().has_farmacia())
    c->mutable_vendas()->mutable_farmacia()->set_sngpc_senha(g.vendas().farmacia().sngpc_senha());
}

void DefaultsDoPrimeiroSave(::config::Config* c) {
  auto* v = c->mutable_vendas();
  v->set_vende_produto(true);
  v->set_vende_servico(true);
  v->set_codificacao_balanca("#CCCCC#VVVvv#");
  v->mutable_integracoes()->mutable_nfe();
}

bool MesmoEmail(std::string_view a, std::string_view b) {
  return str::LowerNoSpaceNoAccent(a) == str::LowerNoSpaceNoAccent(b);
}

// The accountant's follow-up is the server's: kept while the e-mail stays.
void PreservaAcompanhamento(::config::Config* c, const ::config::Config* g) {
  if (!c->dfe().has_contador()) return;
  auto* contador = c->mutable_dfe()->mutable_contador();
  contador->clear_acompanhamento();
  std::string_view email_gravado =
      g ? std::string_view(g->dfe().contador().email()) : std::string_view();
  if (g && g->dfe().contador().has_acompanhamento() && MesmoEmail(email_gravado, contador->email()))
    *contador->mutable_acompanhamento() = g->dfe().contador().acompanhamento();
}

// A Timestamp protobuf accepts: 0001-01-01 to 9999-12-31, nanos in range.
bool TimestampValido(const google::protobuf::Timestamp& t) {
  return t.seconds() >= -62135596800LL && t.seconds() <= 253402300799LL && t.nanos() >= 0 &&
         t.nanos() <= 999999999;
}

bool ErroDeNegocio(const absl::Status& st) {
  return st.code() == absl::StatusCode::kInvalidArgument ||
         st.code() == absl::StatusCode::kFailedPrecondition;
}

std::unique_ptr<::config::Config> ComoConfig(dao::RecordPtr r) {
  return std::unique_ptr<::config::Config>(static_cast<::config::Config*>(r.release()));
}

}  // namespace

std::string OrgDoContexto(const Context& ctx) {
  std::string t = ctx.Text("tenant");
  return t.empty() ? ctx.Text("org") : t;
}

bool SemCadastro(const ::config::Config* c) {
  return c == nullptr ||
         (str::TrimSpace(c->nome()).empty() && str::TrimSpace(c->cpf_cnpj()).empty());
}

absl::StatusOr<std::shared_ptr<Service>> Liga(std::shared_ptr<dao::Crud> db,
                                              std::shared_ptr<dao::Crud> cache, Opcoes opcoes,
                                              const NaoAqui& nao_aqui) {
  opcoes.mascara_balanca = balanca::ValidaFormato;
  Ligacao l("Configuração da empresa", nao_aqui);
  l.Declara("store", db)
      .Declara("org", opcoes.org)
      .Declara("enderecos", opcoes.enderecos)
      .Declara("arquivos", opcoes.arquivos)
      .Declara("auditoria", opcoes.auditoria)
      .Declara("consulta_cnpj", opcoes.consulta_cnpj)
      .Declara("envia_codigo", opcoes.envia_codigo)
      .Declara("organizacoes", opcoes.organizacoes)
      .Declara("confere_permissao", opcoes.confere_permissao);
  if (auto st = l.Confere(); !st.ok()) return st;
  return std::make_shared<Service>(std::move(db), std::move(cache), std::move(opcoes));
}

Service::Service(std::shared_ptr<dao::Crud> db, std::shared_ptr<dao::Crud> cache, Opcoes opcoes)
    : db_(std::move(db)), cache_(std::move(cache)), opcoes_(std::move(opcoes)) {
  if (!opcoes_.enderecos) opcoes_.enderecos = [] { return Enderecos{}; };
  if (!opcoes_.agora) opcoes_.agora = [] { return absl::Now(); };
}

absl::StatusOr<std::unique_ptr<::config::Config>> Service::PrimeiroDaOrg(const Context& ctx,
                                                                         dao::Crud& store) const {
  auto lista = store.List(ctx, ::Filter());
  if (!lista.ok()) return lista.status();
  if (lista->empty()) return std::unique_ptr<::config::Config>();
  return ComoConfig(std::move(lista->front()));
}

absl::StatusOr<::config::Config> Service::Carrega(const Context& ctx) const {
  const Enderecos e = opcoes_.enderecos();
  std::unique_ptr<::config::Config> c;
  if (cache_) {
    auto r = PrimeiroDaOrg(ctx, *cache_);
    if (r.ok()) c = std::move(*r);
  }
  if (!c) {
    auto r = PrimeiroDaOrg(ctx, *db_);
    if (!r.ok()) {
      log::Error("Erro ao buscar configuração", {log::Err(r.status())});
      return absl::InternalError(Texto(r.status()));
    }
    c = std::move(*r);
    if (c && cache_) {
      if (auto st = cache_->Create(ctx, *c); !st.ok())
        log::Error("Erro ao salvar configuração no cache", {log::Err(st)});
    }
  }
  if (c) {
    if (c->has_logomarca() && !c->logomarca().url().empty())
      c->mutable_logomarca()->set_url(WithPublicHost(c->logomarca().url(), e));
    OutputParse(c.get(), e);
    return std::move(*c);
  }
  if (!opcoes_.cria_quando_ausente)
    return absl::FailedPreconditionError(std::string(kNaoSincronizada));

  ::config::Config novo;
  novo.set_id(IdDaConfig(OrgDoContexto(ctx)));
  if (auto st = db_->Create(ctx, novo); !st.ok()) {
    // Another read created it first: take that one.
    if (Is(st, dao::ErrRecordExists)) {
      auto r = PrimeiroDaOrg(ctx, *db_);
      if (r.ok() && *r) {
        OutputParse(r->get(), e);
        return std::move(**r);
      }
    }
    log::Error("Erro ao criar configuração", {log::Err(st)});
    return absl::InternalError(Texto(st));
  }
  OutputParse(&novo, e);
  return novo;
}

absl::StatusOr<::config::GetResponse> Service::Get(const Context& ctx,
                                                   const ::config::GetRequest&) const {
  if (auto st = ConferePermissao(ctx, kPermissaoVisualiza); !st.ok()) return st;
  auto c = Carrega(ctx);
  if (!c.ok()) return c.status();
  ::config::GetResponse resp;
  *resp.mutable_config() = std::move(*c);
  // The pharmacy-report password is no input-only field: blank it here.
  if (resp.config().vendas().farmacia().sngpc_senha().size())
    resp.mutable_config()->mutable_vendas()->mutable_farmacia()->clear_sngpc_senha();
  return resp;
}

void Service::HerdaCadastroDaOrg(const Context& ctx, ::config::Config* c,
                                 const ::config::Config* gravado) const {
  if (!opcoes_.org || (!SemCadastro(c) && !SemCadastro(gravado))) return;
  const std::string org_id = OrgDoContexto(ctx);
  if (org_id.empty()) return;
  auto orgs = opcoes_.org->List(ContextoInternoDaOrg(org_id, opcoes_.token_interno), {org_id});
  if (!orgs.ok()) {
    log::Error("falha ao buscar a organização para herdar o cadastro da config",
               {log::Err(orgs.status()), {"org", org_id}});
    return;
  }
  if (orgs->empty()) return;
  const ::org::Org& o = orgs->front();
  auto herda = [](std::string* campo, const std::string& valor) {
    if (campo->empty()) *campo = valor;
  };
  herda(c->mutable_nome(), o.name());
  herda(c->mutable_nome2(), o.name2());
  herda(c->mutable_cpf_cnpj(), o.cpfcnpj());
  herda(c->mutable_ie(), o.ie());
  herda(c->mutable_org_codinome(), o.orgcodinome());
  herda(c->mutable_end_cep(), o.endcep());
  herda(c->mutable_end_endereco(), o.endendereco());
  herda(c->mutable_end_numero(), o.endnumero());
  herda(c->mutable_end_bairro(), o.endbairro());
  herda(c->mutable_end_cidade(), o.endcidade());
  herda(c->mutable_end_cidade_codigo(), o.endcidadecodigo());
  herda(c->mutable_end_uf(), o.enduf());
  herda(c->mutable_telefone(), o.telefone());
  herda(c->mutable_email(), o.email());
  herda(c->mutable_ramo_atividade(), o.ramo_atividade());
}

absl::Status Service::AtualizaOrg(const Context& ctx, const ::config::Config& c,
                                  const Enderecos& e) const {
  const std::string org_id = OrgDoContexto(ctx);
  if (org_id.empty()) return absl::InternalError("organização não identificada no contexto");
  Context interno = ContextoInternoDaOrg(org_id, opcoes_.token_interno);
  auto orgs = opcoes_.org->List(interno, {org_id});
  if (!orgs.ok())
    return absl::InternalError(
        absl::StrCat("falha ao buscar a organização: ", Texto(orgs.status())));
  if (orgs->empty())
    return absl::NotFoundError(absl::StrCat("organização ", org_id, " não encontrada"));
  ::org::Org o = orgs->front();
  if (SemCadastro(&c) && (!o.name().empty() || !o.cpfcnpj().empty())) return absl::OkStatus();
  o.set_name(c.nome());
  o.set_name2(c.nome2());
  o.set_cpfcnpj(c.cpf_cnpj());
  o.set_ie(c.ie());
  o.set_orgcodinome(c.org_codinome());
  o.set_endcep(c.end_cep());
  o.set_endendereco(c.end_endereco());
  o.set_endnumero(c.end_numero());
  o.set_endbairro(c.end_bairro());
  o.set_endcidade(c.end_cidade());
  o.set_endcidadecodigo(c.end_cidade_codigo());
  o.set_enduf(c.end_uf());
  o.set_telefone(c.telefone());
  o.set_email(c.email());
  o.set_ramo_atividade(c.ramo_atividade());
  if (c.has_logomarca()) o.set_logolink(StripPublicHost(c.logomarca().url(), e));
  return opcoes_.org->Update(interno, o.id(), o);
}

absl::StatusOr<::config::SetResponse> Service::Set(const Context& ctx,
                                                   const ::config::SetRequest& req) const {
  if (auto st = ConferePermissao(ctx, kPermissaoAltera); !st.ok()) return st;
  // 1
  if (!req.has_config()) return absl::InvalidArgumentError("config é obrigatório");
  ::config::Config c = req.config();
  const Enderecos e = opcoes_.enderecos();

  // 2: a record without id takes the organisation's.
  std::unique_ptr<::config::Config> da_org;
  bool org_lida = false;
  auto le_da_org = [&]() -> absl::Status {
    if (org_lida) return absl::OkStatus();
    auto r = PrimeiroDaOrg(ctx, *db_);
    if (!r.ok()) {
      log::Error("Erro ao buscar configuração existente", {log::Err(r.status())});
      return absl::InternalError(Texto(r.status()));
    }
    da_org = std::move(*r);
    org_lida = true;
    return absl::OkStatus();
  };
  if (c.id().empty()) {
    if (auto st = le_da_org(); !st.ok()) return st;
    if (da_org) c.set_id(da_org->id());
  }

  // 3: new or an update of the stored record.
  bool novo = c.id().empty();
  std::unique_ptr<::config::Config> gravado;
  if (!novo) {
    auto r = db_->Get(ctx, c.id());
    if (!r.ok() && !Is(r.status(), dao::ErrRecordNotFound)) {
      log::Error("Erro ao buscar configuração existente", {log::Err(r.status())});
      return r.status();
    }
    if (r.ok() && *r) gravado = ComoConfig(std::move(*r));
    if (!gravado) {
      // An id naming no stored record: a first save when the organisation
      // has none, else a mistake that must not pass as a success.
      if (auto st = le_da_org(); !st.ok()) return st;
      if (da_org)
        return absl::NotFoundError(absl::StrCat("Registro não encontrado (id ", c.id(), ")"));
      novo = true;
    }
  }

  // 4
  if (gravado) MantemSegredosGravados(&c, *gravado);
  // 5
  if (!gravado || gravado->id().empty()) {
    DefaultsDoPrimeiroSave(&c);
    if (c.id().empty()) c.set_id(IdDaConfig(OrgDoContexto(ctx)));
  }
  // 6
  if (!c.logomarca().base64().empty()) {
    auto nome = SetLogoNomeArquivo(c.logomarca().base64());
    if (!nome.ok()) return nome.status();
    c.mutable_logomarca()->set_nome_arquivo(*nome);
  }
  // 7
  HerdaCadastroDaOrg(ctx, &c, gravado.get());
  // 8
  if (auto st = AutoPreencheDadosEmpresa(ctx, &c); !st.ok()) return st;
  // 9
  InputParse(ctx, &c, e);
  // 10
  if (auto msgs = Validate(ctx, &c, opcoes_.mascara_balanca); !msgs.empty())
    return grpcutil::ErrorInvalidArgument("", msgs);
  // 11
  PreservaAcompanhamento(&c, gravado.get());
  if (c.has_dfe() && gravado && gravado->has_dfe()) {
    if (c.dfe().has_nfe_config() && gravado->dfe().has_nfe_config()) {
      const auto& nfe = c.dfe().nfe_config();
      if (!nfe.has_entrada_consulta_bloqueada_ate() ||
          !TimestampValido(nfe.entrada_consulta_bloqueada_ate())) {
        if (gravado->dfe().nfe_config().has_entrada_consulta_bloqueada_ate())
          *c.mutable_dfe()->mutable_nfe_config()->mutable_entrada_consulta_bloqueada_ate() =
              gravado->dfe().nfe_config().entrada_consulta_bloqueada_ate();
        else
          c.mutable_dfe()->mutable_nfe_config()->clear_entrada_consulta_bloqueada_ate();
      }
    }
    InputParseDfe(&c);
    auto msgs = ValidateDfe(ctx, &c);
    // The certificate is the last check; only its own failures are hard.
    if (auto st = ValidateCertificadoDigital(ctx, &c, &msgs); !st.ok()) return st;
    if (!msgs.empty()) return grpcutil::ErrorInvalidArgument("", msgs);
    if (auto st = UploadCertificado(ctx, &c, gravado.get()); !st.ok()) return st;
  } else if (!c.dfe().certificado().conteudo_upload().empty()) {
    // Not checked nor stored without a fiscal section saved before: the
    // private key never stays in the record.
    log::Warn("certificado digital ignorado: a empresa ainda não tem a seção fiscal gravada");
    c.mutable_dfe()->mutable_certificado()->clear_conteudo_upload();
  }
  // 12
  if (auto st = UploadLogo(ctx, &c); !st.ok()) return st;
  // 13
  if (!c.logomarca().url().empty())
    c.mutable_logomarca()->set_url(StripPublicHost(c.logomarca().url(), e));
  // 14
  if (auto st = ExcluiLogo(ctx, &c); !st.ok())
    return st.code() == absl::StatusCode::kInternal ? st : absl::InternalError(Texto(st));

  // 15
  auto salvos = db_->Save(ctx, novo, {&c});
  if (!salvos.ok()) {
    log::Error("Erro ao salvar configuração", {log::Err(salvos.status())});
    return absl::InternalError(Texto(salvos.status()));
  }
  // 19
  if (salvos->empty() || salvos->front() == nullptr)
    return absl::InternalError("Erro ao salvar configuração");
  ::config::Config salvo;
  salvo.CopyFrom(*salvos->front());
  // 16
  if (gravado && (gravado->dfe().has_contador() || salvo.dfe().has_contador()))
    AuditaContador(ctx, "/config.ConfigService/Set", salvo.id(),
                   gravado->dfe().has_contador() ? &gravado->dfe().contador() : nullptr,
                   salvo.dfe().has_contador() ? &salvo.dfe().contador() : nullptr);

  // 17
  if (!salvo.logomarca().url().empty())
    salvo.mutable_logomarca()->set_url(WithPublicHost(salvo.logomarca().url(), e));
  // 18
  if (cache_) {
    // Removed for good: a cache keeps no trash, and the next read refills it.
    if (auto st = cache_->DeleteHard(ctx, salvo.id()); !st.ok() && !Is(st, dao::ErrRecordNotFound))
      log::Error("Erro ao remover configuração do cache", {log::Err(st)});
  }
  if (opcoes_.org) {
    if (auto st = AtualizaOrg(ctx, salvo, e); !st.ok()) {
      if (ErroDeNegocio(st)) return st;
      log::Error("falha ao espelhar os dados cadastrais na organização", {log::Err(st)});
    }
  }
  OutputParse(&salvo, e);
  ::config::SetResponse resp;
  *resp.mutable_config() = std::move(salvo);
  return resp;
}

absl::StatusOr<::config::Config> Service::Le(const Context& ctx) const {
  const std::string* org = ctx.Value<std::string>("org");
  if (org == nullptr || org->empty()) return Error("Org não informado");
  // Only the organisation goes on, and the caller's open transaction: a read
  // made inside one (a note issued with its sale) must run on it.
  Context base = Background();
  if (auto tx = db::TransactionFromContext(ctx))
    base = db::ContextWithTransaction(base, std::move(tx));
  return Carrega(models::AddCtxValue(base, "org", *org));
}

}  // namespace dv::configuracao
