#include "tools/cloudhost/notas_fiscais.h"

#include <utility>
#include <vector>

#include "apps/config/service.h"
#include "apps/dfe/nfe/envio_contabil.pb.h"
#include "apps/dfe/nfe/migracao_colunas.h"
#include "apps/dfe/nfe/registro_nuvem.h"
#include "apps/message/servico.h"
#include "apps/migrations/coletor.h"
#include "base/log.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/apps/org/org_server.h"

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

// The public download link, the customer send and the period's files: the
// organisations for the link's company, the message service for the
// e-mails, the note stores and the accountant's months.
void EnvioDeNotas(Ambiente& a, nfe::RegistroNuvem& r,
                  const std::shared_ptr<nfe::EntregasEmFundo>& fundo) {
  r.link.segredo = a.cfg->Text("security.jwt.token");
  r.link.tokenInterno = a.token_interno;
  if (a.orgs != nullptr) {
    r.link.organizacao = [orgs = a.orgs](const Context& ctx,
                                         const std::string& id) -> absl::StatusOr<::org::Org> {
      ::org::GetOrgRequest req;
      req.set_id(id);
      ::org::Org daEmpresa;
      daEmpresa.set_id(id);
      auto o = orgs->Get(models::SetOrgInContext(ctx, &daEmpresa), req);
      if (!o.ok()) return o.status();
      if (o->org().id().empty()) return absl::NotFoundError("organização não encontrada");
      return o->org();
    };
  }
  r.envio.segredo = r.link.segredo;
  r.envio.host = a.cfg->Text("host");
  r.envio.tokenInterno = a.token_interno;
  if (a.mensagens != nullptr) {
    r.envio.email = [m = a.mensagens](const Context& ctx,
                                      const ::apps::message::SendMailRequest& req) {
      return m->SendMail(ctx, req).status();
    };
  }
  // The period's files: the three note stores; no voiding server is mounted
  // here yet, so a period holds no voidings.
  auto lista = [](std::shared_ptr<dao::Crud> store) -> nfe::ListaDeNotas {
    return
        [store](const Context& ctx, const ::Filter& f) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
          auto r = store->List(ctx, f);
          if (!r.ok()) return r.status();
          std::vector<::nfe::Nfe> out;
          for (const auto& n : *r) out.push_back(static_cast<const ::nfe::Nfe&>(*n));
          return out;
        };
  };
  r.periodo.nfe = lista(r.instancias.nfe->dao().crud);
  r.periodo.nfce = lista(r.instancias.nfce->dao().crud);
  r.periodo.entradas = lista(a.store("dfe_entrada", ::nfe::Nfe::default_instance()));
  r.periodo.config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  r.periodo.email = r.envio.email;
  r.periodo.envios =
      a.store(std::string(nfe::kColecaoEnvioContabil), ::nfe::EnvioContabil::default_instance());
  r.periodo.nomeDaAplicacao = a.cfg->Text("applicationName");
  r.periodo.tokenInterno = a.token_interno;
  r.periodo.fundo = fundo;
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
  auto fundo = std::make_shared<nfe::EntregasEmFundo>();
  auto config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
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
    EnvioDeNotas(a, r, fundo);
    if (a.postgres)
      r.migracaoColunas = [b = a.postgres] {
        return nfe::MigrationColunasAgregacao(BancoDaMigracao(b));
      };
    r.registraMigracao = [](::Migration m, std::function<absl::Status()> f) {
      migrations::AddMigration(std::move(m), [f](const Context&) { return f(); });
    };
    s.push_back(nfe::NewServicesNuvem(std::move(r)));
  }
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
