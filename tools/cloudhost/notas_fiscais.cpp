#include "tools/cloudhost/notas_fiscais.h"

#include <utility>
#include <vector>

#include "apps/config/service.h"
#include "apps/dfe/nfe/danfe.h"
#include "apps/dfe/nfe/filtros_nuvem.h"
#include "apps/dfe/nfe/migracao_colunas.h"
#include "apps/dfe/nfe/registro_nuvem.h"
#include "apps/dfe/nfe/relatorio_cliente_nuvem.h"
#include "apps/dfe/nfe/relatorios_nuvem.h"
#include "apps/dfe/nfe/saltos.h"
#include "apps/filter/filter.h"
#include "apps/migrations/coletor.h"
#include "apps/report/plan/plan.h"
#include "base/log.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"
#include "pb/apps/dfe/nfe/nfe_server.h"

namespace dv::cloudhost {
namespace {

// Both instances' registrations in one line of the table.
class Juntos final : public app::Services {
 public:
  Juntos(std::vector<std::unique_ptr<app::Services>> s,
         std::vector<std::shared_ptr<dao::postgres::PgDatabase>> tabelas)
      : s_(std::move(s)), tabelas_(std::move(tabelas)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "NFe";
    std::vector<app::App> apps;
    for (auto& s : s_) apps.push_back(s->GetApp());
    a.Grpc.Server = [apps](api::MethodTable& table, api::Mux& mux) -> absl::Status {
      for (const auto& x : apps)
        if (auto st = x.Grpc.Server(table, mux); !st.ok()) return st;
      return absl::OkStatus();
    };
    a.BeforeStart = [antes = apps.front().BeforeStart, tabelas = tabelas_] {
      antes();
      // The note tables first, then the migrations registered for them, once
      // before serving.
      for (const auto& t : tabelas) {
        if (auto st = t->GaranteTabela(); !st.ok())
          log::Error("falha ao criar a tabela das notas", {log::Err(st)});
      }
      if (tabelas.empty()) return;
      auto m = migrations::Migracoes().Find(nfe::MigracaoColunasAgregacao().id());
      if (!m) return;
      if (auto st = m->funcao(Background()); !st.ok())
        log::Error("falha na migração das notas", {log::Err(st)});
    };
    // The routes are the same for both instances: the first one's serve.
    a.Routers = apps.front().Routers;
    a.CustomData = apps.front().CustomData;
    a.AfterStart = apps.front().AfterStart;
    return a;
  }

 private:
  std::vector<std::unique_ptr<app::Services>> s_;
  std::vector<std::shared_ptr<dao::postgres::PgDatabase>> tabelas_;
};

// The migration's statements over the host's PostgreSQL database.
nfe::BancoDaMigracao BancoDaMigracao(std::shared_ptr<dao::postgres::Banco> b) {
  nfe::BancoDaMigracao m;
  m.executa = [b](std::string_view sql) { return b->pool()->Exec(Context(), sql).status(); };
  m.versao = [b]() -> absl::StatusOr<std::string> {
    auto r = b->pool()->Exec(Context(), "SELECT version()");
    if (!r.ok()) return r.status();
    return r->Primeiro();
  };
  m.criaIndice = [b](std::string_view tabela, const nfe::IndiceAgregacao& i) {
    dao::postgres::IndexSpec indice;
    indice.Nome = i.nome;
    indice.Sufixo = i.sufixo;
    indice.Colunas = i.colunas;
    indice.Where = i.where;
    return dao::postgres::CriaIndicesConcorrente(b.get(), tabela, {indice});
  };
  return m;
}

absl::StatusOr<std::shared_ptr<nfe::Service>> Instancia(Ambiente& a, ::nfe::Tipo tipo,
                                                        const char* servico, const char* colecao) {
  auto store = a.store(colecao, ::nfe::Nfe::default_instance());
  // One note per key in each organisation.
  if (auto* sqlite = dynamic_cast<dao::sqlitejson::SQLDatabase*>(store.get()))
    sqlite->option.indices.push_back({std::string(colecao) + "_chave", {"chave"}, /*unico=*/true});
  auto server = nfe::NewNfeServer(servico, store);
  if (!server.ok()) return server.status();
  nfe::Dependencias deps;
  deps.Config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  deps.Sequencial = SequenciasDoHost(a);
  deps.TokenInterno = a.token_interno;
  auto svc = std::make_shared<nfe::Service>(tipo, *server, nfe::Dao2{store}, deps,
                                            /*terminal=*/false);
  svc->InstalaGanchos();
  return svc;
}

// The voiding records' server over "inutilizacao": its CRUD operations on
// the API, its creations published on the host's bus (Envia needs the
// authority, which the host does not reach).
absl::StatusOr<std::shared_ptr<inutilizacao::InutilizacaoServer>> Inutilizacoes(Ambiente& a) {
  auto server = inutilizacao::NewInutilizacaoServer(
      a.store("inutilizacao", ::inutilizacao::Inutilizacao::default_instance()),
      {.bus = a.barramento});
  if (!server.ok()) return server.status();
  return std::make_shared<inutilizacao::InutilizacaoServer>(*std::move(server));
}

// The incoming notes read as a note list, for the reports over every kind.
absl::StatusOr<std::shared_ptr<nfe::Service>> LeituraDasEntradas(Ambiente& a) {
  auto store = a.store("dfe_entrada", ::nfe::Nfe::default_instance());
  auto server = nfe::NewNfeServer("nfe.NfeEntradaService", store);
  if (!server.ok()) return server.status();
  auto svc = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{store},
                                            nfe::Dependencias{}, /*terminal=*/false);
  svc->InstalaGanchos();
  return svc;
}

// The three note modules' catalogues saved over the stored ones, then the
// presets not stored yet.
void RegistraFiltrosDasNotas() {
  for (const char* modulo : nfe::kModulosDeNotas)
    filterdata::AddDefaultFilters(modulo, nfe::CatalogoDoModulo(modulo));
  for (const char* modulo : nfe::kModulosDeNotas) {
    std::vector<filterdata::DefaultPreset> presets;
    for (auto& p : nfe::PresetsDasNotas(modulo))
      presets.push_back({std::move(p.nome), "", "", std::move(p.condicoes)});
    filterdata::AddDefaultPresets(modulo, presets);
  }
}

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> NotasFiscais(Ambiente& a) {
  auto nfe = Instancia(a, ::nfe::TIPO_NFE, nfe::kNfeService, nfe::kColecaoNfe);
  if (!nfe.ok()) return nfe.status();
  auto nfce = Instancia(a, ::nfe::TIPO_NFCE, nfe::kNfceService, nfe::kColecaoNfce);
  if (!nfce.ok()) return nfce.status();
  (*nfce)->DefineServicoNfe(nfe->get());
  (*nfe)->DefineServicoNfe(nfe->get());
  const nfe::InstanciasDeNotas instancias{*nfe, *nfce};
  auto travas = std::make_shared<nfe::TravasDeChave>();
  auto config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  auto inutilizacoes = Inutilizacoes(a);
  if (!inutilizacoes.ok()) return inutilizacoes.status();
  auto entrada = LeituraDasEntradas(a);
  if (!entrada.ok()) return entrada.status();
  auto verificacoes = std::make_shared<const nfe::Verificacoes>(
      instancias,
      [s = *inutilizacoes](const Context& ctx, const ::inutilizacao::ListInutilizacaoRequest& r) {
        return s->List(ctx, r);
      },
      nfe::PassosDaCorrecao{});
  nfe::DependenciasRelatorios dr;
  dr.instancias = instancias;
  dr.entrada = *entrada;
  dr.config = config;
  dr.verificacoes = verificacoes;
  dr.org = [](const Context& ctx, const ::config::Config& cfg) {
    return nfe::GetReportOrg(ctx, cfg, nullptr);
  };
  auto relatorios = std::make_shared<const nfe::RelatoriosDeNotas>(std::move(dr));
  // The customer report of each kind, its candidates in the store's own form.
  for (const auto& svc : {*nfe, *nfce}) {
    auto store = svc->dao().crud;
    auto pessoas =
        a.postgres ? nfe::PessoasComNotasPostgres(store) : nfe::PessoasComNotasSqlite(store);
    auto relatorio = nfe::RelatorioClienteDeNotas::DoServico(svc, std::move(pessoas));
    if (!relatorio) continue;
    const nfe::ModeloRelatorioNotas m = relatorio->modelo();
    auto periodo = [](const report::plan::Periodo& p) {
      return nfe::PeriodoDoRelatorio{p.inicio, p.fim, p.chave, p.descricao};
    };
    auto st = a.planos->Register(
        m.chave, m.nome, m.descricao, m.evento,
        [r = *relatorio, periodo](const Context& ctx, const report::plan::Periodo& p) {
          return r.Clientes(ctx, periodo(p));
        },
        [r = *relatorio, periodo](const Context& ctx, const ::person::Person& cliente,
                                  const report::plan::Periodo& p) -> absl::StatusOr<std::any> {
          auto d = r.DadosDoCliente(ctx, cliente, periodo(p));
          if (!d.ok()) return d.status();
          if (!d->has_value()) return std::any();
          return std::any(**std::move(d));
        });
    if (!st.ok()) return st;
  }
  std::vector<std::unique_ptr<app::Services>> s;
  for (const auto& svc : {*nfe, *nfce}) {
    nfe::RegistroNuvem r;
    r.instancia = svc;
    r.instancias = instancias;
    r.importacao =
        std::make_shared<nfe::ImportacaoDeNotas>(svc->tipo(), instancias, config, travas);
    r.tokenAdmin = a.cfg->Text("security.admin.token");
    r.tokenInterno = a.token_interno;
    r.barramento = a.barramento;
    r.relatorios = relatorios;
    if (svc == *nfe) r.registraFiltros = RegistraFiltrosDasNotas;
    if (a.postgres)
      r.migracaoColunas = [b = a.postgres] {
        return nfe::MigrationColunasAgregacao(BancoDaMigracao(b));
      };
    r.registraMigracao = [](::Migration m, std::function<absl::Status()> f) {
      migrations::AddMigration(std::move(m), [f](const Context&) { return f(); });
    };
    s.push_back(nfe::NewServicesNuvem(std::move(r)));
  }
  s.push_back(ServicoRegistrado(
      "Inutilizações", [server = *inutilizacoes](api::MethodTable& t, api::Mux& mux) {
        if (auto st = server->shared()->Register(t); !st.ok()) return st;
        if (auto st = api::RegisterUnimplemented(t, inutilizacao::kInutilizacaoService); !st.ok())
          return st;
        return mux.RegisterService(t, inutilizacao::kInutilizacaoService);
      }));
  std::vector<std::shared_ptr<dao::postgres::PgDatabase>> tabelas;
  if (a.postgres) {
    for (const char* t : {nfe::kColecaoNfe, nfe::kColecaoNfce, "dfe_entrada"}) {
      auto pg = std::dynamic_pointer_cast<dao::postgres::PgDatabase>(
          a.store(t, ::nfe::Nfe::default_instance()));
      if (pg) tabelas.push_back(std::move(pg));
    }
  }
  return std::make_unique<Juntos>(std::move(s), std::move(tabelas));
}

}  // namespace dv::cloudhost
