#include "apps/config/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "apps/audit/trilha.h"
#include "balanca/toledo.h"
#include "dao/dummy/dummy.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/apps/filemanager/filemanager_client.h"

namespace dv::configuracao {
namespace {

namespace fs = std::filesystem;
using ::config::Config;

class FakeOrg : public OrgClient {
 public:
  ::org::Org org;
  absl::Status falha_update;
  std::vector<::org::Org> atualizadas;
  absl::StatusOr<std::vector<::org::Org>> List(const Context&,
                                               const std::vector<std::string>& ids) override {
    if (ids.size() == 1 && ids[0] == org.id()) return std::vector<::org::Org>{org};
    return std::vector<::org::Org>{};
  }
  absl::Status Update(const Context&, const std::string&, const ::org::Org& o) override {
    if (!falha_update.ok()) return falha_update;
    atualizadas.push_back(o);
    org = o;
    return absl::OkStatus();
  }
};

class ConfigServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_config_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, "config", Config::default_instance());
    org_ = std::make_shared<FakeOrg>();
    org_->org.set_id("org1");
    ctx_ = Context().WithValue(std::string("org"), std::string("org1"));
    svc_ = Novo(true);
  }
  void TearDown() override {
    svc_.reset();
    store_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }
  std::shared_ptr<Service> Novo(bool cria) {
    Opcoes o;
    o.org = org_;
    o.enderecos = [] {
      return Enderecos{"https://api.loja.com.br", "", "https://app.loja.com.br"};
    };
    o.mascara_balanca = balanca::ValidaFormato;
    o.cria_quando_ausente = cria;
    return std::make_shared<Service>(store_, nullptr, o);
  }
  std::vector<std::unique_ptr<Config>> Gravados() {
    auto r = dao::CrudOf<Config>(store_).List(ctx_, ::Filter());
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? std::move(*r) : std::vector<std::unique_ptr<Config>>{};
  }
  absl::StatusOr<Config> Salva(const Config& c) {
    ::config::SetRequest req;
    *req.mutable_config() = c;
    auto r = svc_->Set(ctx_, req);
    if (!r.ok()) return r.status();
    return r->config();
  }
  // A record that passes every general check.
  static Config Valida() {
    Config c;
    c.set_nome("Padaria Boa Vista Ltda");
    c.set_cpf_cnpj("11.222.333/0001-81");
    return c;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<FakeOrg> org_;
  std::shared_ptr<Service> svc_;
  Context ctx_;
};

TEST_F(ConfigServiceTest, ReadingCreatesOneRecordPerOrganisationOrRefusesOnTheTerminal) {
  auto a = svc_->Get(ctx_, {});
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_FALSE(a->config().id().empty());
  auto b = svc_->Get(ctx_, {});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->config().id(), b->config().id());
  EXPECT_EQ(Gravados().size(), 1u);
  // Another service (another process) reading first derives the same id.
  auto c = Novo(true)->Carrega(ctx_);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->id(), a->config().id());

  // Over a store with nothing synced the terminal refuses instead of selling
  // without limits.
  Opcoes so_leitura;
  so_leitura.cria_quando_ausente = false;
  auto terminal =
      std::make_shared<Service>(dao::dummy::NewDummyCrud<Config>(), nullptr, so_leitura);
  auto t = terminal->Get(ctx_, {});
  EXPECT_EQ(t.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(t.status().message()), kNaoSincronizada);
}

// The read the other services are given: the organisation from the context,
// secrets included.
TEST_F(ConfigServiceTest, PackageGet) {
  EXPECT_EQ(svc_->Le(Context()).status().message(), "Org não informado");
  Config gravado = Valida();
  gravado.set_id("c1");
  gravado.mutable_vendas()->mutable_farmacia()->set_sngpc_senha("segredo");
  ASSERT_TRUE(store_->Create(ctx_, gravado).ok());
  auto c = svc_->Le(ctx_);
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->id(), "c1");
  // The services' read hands the secrets to the services that need them;
  // the service's Get blanks the pharmacy password and keeps it stored.
  EXPECT_EQ(c->vendas().farmacia().sngpc_senha(), "segredo");
  auto g = svc_->Get(ctx_, {});
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->config().vendas().farmacia().sngpc_senha(), "");
  EXPECT_EQ(Gravados()[0]->vendas().farmacia().sngpc_senha(), "segredo");
}

// Two services over two stores in one process each read their own.
TEST_F(ConfigServiceTest, EachServiceReadsItsOwnStore) {
  Config gravado = Valida();
  gravado.set_id("c1");
  ASSERT_TRUE(store_->Create(ctx_, gravado).ok());
  Opcoes o;
  o.cria_quando_ausente = false;
  auto outro = std::make_shared<Service>(
      dao::sqlitejson::NewSQLDataBase(db_, "config_outra", Config::default_instance()), nullptr, o);
  EXPECT_EQ(svc_->Le(ctx_)->id(), "c1");
  EXPECT_EQ(std::string(outro->Le(ctx_).status().message()), kNaoSincronizada);
}

// A read inside a transaction joins it: the connection is held there, and a
// read outside it from the same flow would wait for itself.
TEST_F(ConfigServiceTest, PackageGetJoinsTheCallersTransaction) {
  Config gravado = Valida();
  gravado.set_id("c1");
  ASSERT_TRUE(store_->Create(ctx_, gravado).ok());
  absl::Status st = store_->RunInTransaction(ctx_, [this](const Context& tx) -> absl::Status {
    auto c = svc_->Le(tx);
    if (!c.ok()) return c.status();
    return c->id() == "c1" ? absl::OkStatus() : absl::NotFoundError("outra configuração");
  });
  EXPECT_TRUE(st.ok()) << st;
}

TEST_F(ConfigServiceTest, SaveRules) {
  struct Caso {
    const char* nome;
    std::function<void(ConfigServiceTest&)> antes;  // the stored state
    std::function<void(Config&)> pedido;
    std::function<void(const Config& resposta, const Config& gravado)> confere;
  };
  auto grava = [](Config c) {
    return [c](ConfigServiceTest& t) { ASSERT_TRUE(t.store_->Create(t.ctx_, c).ok()); };
  };
  Config existente = Valida();
  existente.set_id("c1");
  existente.mutable_smtp()->set_senha("senha-smtp");
  existente.mutable_dfe()->mutable_nfce_config()->set_csc("CSC12345678");
  existente.mutable_dfe()
      ->mutable_nfe_config()
      ->mutable_entrada_consulta_bloqueada_ate()
      ->set_seconds(1800000000);
  existente.mutable_dfe()->mutable_contador()->set_email("contador@x.com");
  existente.mutable_dfe()->mutable_contador()->mutable_acompanhamento()->set_parceiro_id("p1");
  existente.mutable_vendas()->mutable_integracoes()->mutable_nfe()->set_token("tk");
  existente.mutable_vendas()->set_codificacao_balanca("#CCCCC#VVVvv#");

  const std::vector<Caso> casos = {
      {"first save turns both sale switches on and sets the scale mask", nullptr,
       [](Config& c) {
         c = Valida();
         c.mutable_vendas()->set_vende_servico(false);
         c.mutable_vendas()->set_codificacao_balanca("");
       },
       [](const Config& r, const Config& g) {
         EXPECT_TRUE(g.vendas().vende_produto());
         EXPECT_TRUE(g.vendas().vende_servico());
         EXPECT_EQ(g.vendas().codificacao_balanca(), "#CCCCC#VVVvv#");
         EXPECT_TRUE(g.vendas().integracoes().has_nfe());
         EXPECT_EQ(g.nome(), "PADARIA BOA VISTA LTDA");
         EXPECT_EQ(g.cpf_cnpj(), "11222333000181");
         EXPECT_EQ(r.id(), g.id());
       }},
      {"blank secrets keep the stored ones; no section, no password", grava(existente),
       [](Config& c) {
         c = Valida();
         c.mutable_dfe()->mutable_nfce_config();  // blank CSC
         c.mutable_vendas()->mutable_integracoes()->mutable_nfe();
         c.mutable_vendas()->set_codificacao_balanca("#CCCCC#VVVvv#");
       },
       [](const Config& r, const Config& g) {
         EXPECT_EQ(g.id(), "c1");  // no id: the organisation's record
         EXPECT_EQ(g.dfe().nfce_config().csc(), "CSC12345678");
         EXPECT_EQ(g.vendas().integracoes().nfe().token(), "tk");
         EXPECT_EQ(g.smtp().senha(), "");  // no smtp section in the request
         EXPECT_TRUE(r.dfe().nfce_config().csc_cadastrado());
         EXPECT_FALSE(g.dfe().nfce_config().csc_cadastrado());
         // Stored block date kept over a request without one.
         EXPECT_EQ(g.dfe().nfe_config().entrada_consulta_bloqueada_ate().seconds(), 1800000000);
         // The follow-up is the server's: a client sends none, the stored
         // one stays while the e-mail is the same.
       }},
      {"smtp section with a blank password keeps it; follow-up kept", grava(existente),
       [](Config& c) {
         c = Valida();
         c.set_id("c1");
         c.mutable_smtp()->set_host(" SMTP.Loja.com ");
         c.mutable_dfe()->mutable_contador()->set_email("CONTADOR@x.com");
         c.mutable_dfe()->mutable_contador()->mutable_acompanhamento()->set_parceiro_id("forjado");
         c.mutable_vendas()->set_codificacao_balanca("#CCCCC#VVVvv#");
       },
       [](const Config&, const Config& g) {
         EXPECT_EQ(g.smtp().senha(), "senha-smtp");
         EXPECT_EQ(g.smtp().host(), "smtp.loja.com");
         EXPECT_EQ(g.dfe().contador().acompanhamento().parceiro_id(), "p1");
       }},
      {"an id the organisation does not have is inserted when it has none", nullptr,
       [](Config& c) {
         c = Valida();
         c.set_id("escolhido");
       },
       [](const Config&, const Config& g) { EXPECT_EQ(g.id(), "escolhido"); }},
      {"blank registration inherited from the organisation and mirrored back",
       [](ConfigServiceTest& t) {
         t.org_->org.set_name("Mercado da Org");
         t.org_->org.set_cpfcnpj("11222333000181");
         t.org_->org.set_endcidade("Fortaleza");
       },
       [](Config& c) { c.set_nome2("Fantasia"); },
       [](const Config&, const Config& g) {
         EXPECT_EQ(g.nome(), "MERCADO DA ORG");
         EXPECT_EQ(g.end_cidade(), "FORTALEZA");
         EXPECT_EQ(g.nome2(), "FANTASIA");
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    if (c.antes) c.antes(*this);
    Config pedido;
    c.pedido(pedido);
    auto r = Salva(pedido);
    ASSERT_TRUE(r.ok()) << r.status();
    auto g = Gravados();
    ASSERT_EQ(g.size(), 1u);
    c.confere(*r, *g[0]);
    EXPECT_FALSE(r->has_dfe() && r->dfe().has_nfce_config() &&
                 r->dfe().nfce_config().csc().empty() && r->dfe().nfce_config().csc_cadastrado());
  }
  // The mirror wrote the saved registration into the organisation.
  ASSERT_FALSE(org_->atualizadas.empty());
  EXPECT_EQ(org_->atualizadas.back().name2(), "FANTASIA");
}

TEST_F(ConfigServiceTest, SaveRefusals) {
  Config existente = Valida();
  existente.set_id("c1");
  existente.mutable_dfe();
  struct Caso {
    const char* nome;
    bool com_gravado;
    std::function<void(Config&)> pedido;
    absl::StatusCode code;
    std::vector<std::string> partes;  // the messages, in order (substrings)
  };
  auto base = [](std::function<void(Config&)> f) {
    return [f](Config& c) {
      c = Valida();
      f(c);
    };
  };
  const std::vector<Caso> casos = {
      {"the mask without a check digit (over a stored record: a first save sets its own)",
       true,
       base([](Config& c) { c.mutable_vendas()->set_codificacao_balanca("#CCCCC#VVVvv"); }),
       absl::StatusCode::kInvalidArgument,
       {"Formato leitura cód. Balança inválido: "}},
      {"every general message in one status, in check order",
       false,
       base([](Config& c) {
         c.set_identification("x");
         c.set_telefone("(85) 123-45");  // 7 digits
         c.set_end_cep("60.000-00");     // 7 digits
         c.set_end_uf("XX");
         c.mutable_portal_settings()->set_branding_logo_url("ftp://x.com/logo.png");
         c.mutable_portal_settings()->set_branding_primary_color("#12345");
         c.mutable_portal_settings()->set_google_analytics_id(" g-abc ");
         c.mutable_vendas()->set_orcamento_dias_aviso_validade(31);
         c.mutable_vendas()->mutable_otica()->mutable_prazo_laboratorio_dias_uteis()->insert(
             {"LAB", -1});
       }),
       absl::StatusCode::kInvalidArgument,
       {"Identificacao", "Cep", "UF", "Telefone", "URL da logo do portal inválida",
        "Cor primária do portal inválida", "ID do Google Analytics inválido",
        "Aviso de orçamento vencendo: informe de 0 a 30 dias de antecedência.",
        "Ótica: os prazos e os dias não podem ser negativos."}},
      {"quote reminder below zero",
       false,
       base([](Config& c) { c.mutable_vendas()->set_orcamento_dias_aviso_validade(-1); }),
       absl::StatusCode::kInvalidArgument,
       {"Aviso de orçamento vencendo"}},
      {"fiscal checks over a stored fiscal section",
       true,
       base([](Config& c) {
         c.set_id("c1");
         auto* d = c.mutable_dfe();
         for (int i = 0; i < 11; ++i) d->add_autorizados_xml(i == 0 ? "123" : "11222333000181");
         d->mutable_nfce_config()->set_token(100000);
         d->mutable_cte_config()->set_ambiente_padrao(static_cast<::config::AmbientePadrao>(7));
         d->set_regime_tributario("LUCRO");
       }),
       absl::StatusCode::kInvalidArgument,
       {"Regime tributário precisa ser SIMPLES, NORMAL, REAL ou INDIVIDUAL.\n\t  valor recebido: "
        "LUCRO",
        "Informe no máximo 10 CPF/CNPJ", "CPF/CNPJ autorizado a baixar o XML",
        "Token nas configurações padrão", "valor recebido: 7"}},
      {"an id another than the organisation's record",
       true,
       base([](Config& c) { c.set_id("outro"); }),
       absl::StatusCode::kNotFound,
       {"Registro não encontrado (id outro)"}},
      {"no record", false, nullptr, absl::StatusCode::kInvalidArgument, {"config é obrigatório"}},
      // Without a file manager a logo is refused, never dropped.
      {"logo content is not dropped",
       false,
       base([](Config& c) {
         c.mutable_logomarca()->set_base64("data:image/png;base64,iVBORw0KGgoAAAAA");
       }),
       absl::StatusCode::kUnimplemented,
       {"logomarca"}},
      {"certificate content is checked",
       true,
       base([](Config& c) {
         c.set_id("c1");
         c.mutable_dfe()->mutable_certificado()->set_conteudo_upload("AAAA");
       }),
       absl::StatusCode::kInvalidArgument,
       {"Certificado digital inválido"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    if (c.com_gravado) {
      ASSERT_TRUE(store_->Create(ctx_, existente).ok());
    }
    ::config::SetRequest req;
    if (c.pedido) c.pedido(*req.mutable_config());
    auto r = svc_->Set(ctx_, req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code) << r.status();
    std::vector<std::string> msgs = absl::StrSplit(std::string(r.status().message()), "| ");
    ASSERT_EQ(msgs.size(), c.partes.size()) << r.status().message();
    for (size_t i = 0; i < msgs.size(); ++i)
      EXPECT_NE(msgs[i].find(c.partes[i]), std::string::npos) << msgs[i];
    // Nothing written.
    auto g = Gravados();
    EXPECT_EQ(g.size(), c.com_gravado ? 1u : 0u);
    if (c.com_gravado) {
      EXPECT_EQ(g[0]->SerializeAsString(), existente.SerializeAsString());
    }
  }
}

TEST_F(ConfigServiceTest, NormalisationAndAcceptedValues) {
  Config c = Valida();
  c.set_telefone("(85) 3212-3456");
  c.set_ie("ISENTO");
  c.set_end_cep("60.175-047");
  c.set_identification("Padaria Central");
  c.mutable_vendas()->set_orcamento_dias_aviso_validade(30);
  c.mutable_portal_settings()->set_branding_logo_url("/img/logo.png");
  c.mutable_portal_settings()->set_google_analytics_id("  g-ab12cd34  ");
  c.mutable_dfe()->mutable_nfce_config()->set_token(0);
  auto r = Salva(c);
  ASSERT_TRUE(r.ok()) << r.status();
  auto g = Gravados();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->telefone(), "8532123456");
  EXPECT_EQ(g[0]->ie(), "");
  EXPECT_EQ(g[0]->end_cep(), "60175047");
  EXPECT_EQ(g[0]->identification(), "padaria central");
  EXPECT_EQ(g[0]->portal_settings().google_analytics_id(), "G-AB12CD34");
  EXPECT_EQ(g[0]->portal_settings().branding_app_name(), "PADARIA BOA VISTA LTDA");
  EXPECT_EQ(g[0]->portal_settings().branding_logo_url(), "/img/logo.png");
  EXPECT_EQ(r->portal_settings().branding_logo_url(), "https://app.loja.com.br/img/logo.png");
  EXPECT_EQ(g[0]->dfe().nfce_config().token(), 1);
  EXPECT_EQ(g[0]->dfe().regime_tributario(), "SIMPLES");
  EXPECT_EQ(g[0]->dfe().nfce_config().ambiente_padrao(), "p");
}

TEST_F(ConfigServiceTest, MirrorRefusedByTheOrganisationIsReturnedButSaved) {
  org_->org.set_name("Org");
  org_->falha_update = absl::InvalidArgumentError("nome inválido para a organização");
  auto r = Salva(Valida());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(Gravados().size(), 1u);
  // Any other mirror failure is only logged.
  org_->falha_update = absl::UnavailableError("fora do ar");
  Config c = Valida();
  c.set_nome2("Outra");
  EXPECT_TRUE(Salva(c).ok());
}

}  // namespace
}  // namespace dv::configuracao

namespace dv::configuracao {
namespace {

TEST_F(ConfigServiceTest, ConcurrentFirstReadsMakeOneRecord) {
  std::vector<std::string> ids(4);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < ids.size(); ++i) {
    ts.emplace_back([&, i] {
      auto c = Novo(true)->Carrega(ctx_);
      ids[i] = c.ok() ? c->id() : std::string(c.status().message());
    });
  }
  for (auto& t : ts) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(Gravados().size(), 1u);
}

TEST_F(ConfigServiceTest, CacheIsReadFirstAndDroppedAfterASave) {
  auto cache_db = db::Sqlite::Open((dir_ / "cache.db").string());
  ASSERT_TRUE(cache_db.ok());
  auto cache = dao::sqlitejson::NewSQLDataBase(*cache_db, "config", Config::default_instance());
  Opcoes o;
  o.mascara_balanca = balanca::ValidaFormato;
  Service s(store_, cache, o);
  Config gravado = Valida();
  gravado.set_id("c1");
  ASSERT_TRUE(store_->Create(ctx_, gravado).ok());
  ASSERT_TRUE(s.Get(ctx_, {}).ok());
  auto no_cache = cache->List(ctx_, ::Filter());
  ASSERT_TRUE(no_cache.ok());
  ASSERT_EQ(no_cache->size(), 1u);
  // A save removes the organisation's entry, so the next read sees the store.
  ::config::SetRequest req;
  *req.mutable_config() = Valida();
  req.mutable_config()->set_nome2("Nova Fantasia");
  ASSERT_TRUE(s.Set(ctx_, req).ok());
  no_cache = cache->List(ctx_, ::Filter());
  ASSERT_TRUE(no_cache.ok());
  EXPECT_TRUE(no_cache->empty());
  auto lido = s.Get(ctx_, {});
  ASSERT_TRUE(lido.ok());
  EXPECT_EQ(lido->config().nome2(), "NOVA FANTASIA");
  no_cache = cache->List(ctx_, ::Filter());
  ASSERT_TRUE(no_cache.ok());
  EXPECT_EQ(no_cache->size(), 1u);
}

}  // namespace
}  // namespace dv::configuracao

namespace dv::configuracao {
namespace {

class SemArquivos final : public filemanager::FileServiceClient {
 public:
#define DV_SEM_ARQUIVOS(Op, Req, Resp)                                              \
  absl::StatusOr<::filemanager::Resp> Op(const Context&, const ::filemanager::Req&) \
      const override {                                                              \
    return absl::UnavailableError("sem arquivos");                                  \
  }
  DV_FILEMANAGER_OPERACOES(DV_SEM_ARQUIVOS)
#undef DV_SEM_ARQUIVOS
};

// The one wiring of both editions: every neighbour of the options given or
// left out with its reason, and the scale mask check set by the wiring
// itself, whichever edition calls it.
TEST_F(ConfigServiceTest, TheWiringNamesWhatAnEditionLeftOutAndChecksTheScaleMask) {
  auto completas = [&] {
    Opcoes o;
    o.org = org_;
    o.enderecos = [] { return Enderecos{}; };
    o.token_interno = models::TokenInterno("segredo");
    o.arquivos = std::make_shared<SemArquivos>();
    o.auditoria = std::make_shared<audit::Client>(nullptr);
    o.consulta_cnpj = [](const Context&,
                         const std::string&) -> absl::StatusOr<cpfcnpj::DadosEmpresa> {
      return absl::UnavailableError("sem consulta");
    };
    o.envia_codigo = [](const Context&, const std::string&, const std::string&) {
      return absl::OkStatus();
    };
    o.organizacoes = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
      return std::vector<std::string>();
    };
    o.confere_permissao = [](const Context&, std::string_view) { return absl::OkStatus(); };
    return o;
  };
  struct Caso {
    const char* nome;
    std::function<void(Opcoes&)> tira;
  } casos[] = {
      {"org", [](Opcoes& o) { o.org = nullptr; }},
      {"enderecos", [](Opcoes& o) { o.enderecos = nullptr; }},
      {"arquivos", [](Opcoes& o) { o.arquivos = nullptr; }},
      {"auditoria", [](Opcoes& o) { o.auditoria = nullptr; }},
      {"consulta_cnpj", [](Opcoes& o) { o.consulta_cnpj = nullptr; }},
      {"envia_codigo", [](Opcoes& o) { o.envia_codigo = nullptr; }},
      {"organizacoes", [](Opcoes& o) { o.organizacoes = nullptr; }},
      {"confere_permissao", [](Opcoes& o) { o.confere_permissao = nullptr; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Opcoes o = completas();
    c.tira(o);
    auto s = Liga(store_, nullptr, o, {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(
        s.status().message(),
        std::string("ligação de Configuração da empresa: sem valor e sem motivo de ausência: ") +
            c.nome);
    EXPECT_TRUE(Liga(store_, nullptr, o, {{c.nome, "não há nesta edição"}}).ok());
  }
  auto semLoja = Liga(nullptr, nullptr, completas(), {});
  ASSERT_FALSE(semLoja.ok());
  EXPECT_NE(semLoja.status().message().find("store"), std::string::npos) << semLoja.status();

  // A mask that eats the check digit, or of the wrong length, is refused
  // though no edition handed the check in.
  Opcoes o = completas();
  o.mascara_balanca = nullptr;
  auto s = Liga(store_, nullptr, o, {});
  ASSERT_TRUE(s.ok()) << s.status();
  struct Mascara {
    const char* mascara;
    const char* erro;  // nullptr: saved
  } mascaras[] = {
      {"#CCCCC#VVVvv#", nullptr},
      {"#CCCCC#VVVVVV",
       "Formato leitura cód. Balança inválido: o formato de leitura \"#CCCCC#VVVVVV\" termina em "
       "\"V\" e consome o dígito verificador do código; a última posição deve ser #"},
      {"#CCCCC#VVVvv",
       "Formato leitura cód. Balança inválido: o formato de leitura \"#CCCCC#VVVvv\" tem 12 "
       "posições e o código de balança tem 13"},
  };
  for (const auto& m : mascaras) {
    SCOPED_TRACE(m.mascara);
    Config c = Valida();
    c.mutable_vendas()->set_codificacao_balanca(m.mascara);
    ::config::SetRequest req;
    *req.mutable_config() = c;
    auto r = (*s)->Set(ctx_, req);
    if (m.erro == nullptr) {
      EXPECT_TRUE(r.ok()) << r.status();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_NE(r.status().message().find(m.erro), std::string::npos) << r.status();
    }
  }
}

}  // namespace
}  // namespace dv::configuracao
