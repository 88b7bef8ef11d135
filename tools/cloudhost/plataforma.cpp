#include "tools/cloudhost/plataforma.h"

#include <string>
#include <utility>

#include "api/method_table.h"
#include "apps/audit/tabelas.h"
#include "apps/filter/filter.h"
#include "apps/integrations/hub.h"
#include "apps/oauth2/escopos.h"
#include "apps/org/inicio.h"
#include "apps/report/gerador.h"
#include "apps/scheduler/cloud_tasks.h"
#include "apps/ui/kit.h"
#include "apps/user/inicio.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::cloudhost {

// What the platform's packages build at start, kept for the host's life.
struct PlataformaDoHost {
  organizacao::TabelasDaOrganizacao organizacao;
  usuario::TabelasDoUsuario usuario;
  oauth::TabelaDeEscopos escopos;
  audit::TabelasDaAuditoria auditoria;
  hub::TabelasDoHub integracoes;
  std::shared_ptr<ui::ConjuntoHtml> kit;
};

namespace {

constexpr char kServicoDaTrilha[] = "audit.AuditService";

// The audit records' routes; once the host is up, the list's filter joins
// the saved filters (the filters' line, mounted before, set their service).
class ServicoDaTrilha final : public app::Services {
 public:
  ServicoDaTrilha(std::shared_ptr<crud::CrudServer> server, ::Filter filtro)
      : server_(std::move(server)), filtro_(std::move(filtro)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Auditoria";
    a.Grpc.Server = [server = server_](api::MethodTable& t, api::Mux& mux) -> absl::Status {
      if (auto st = server->Register(t); !st.ok()) return st;
      if (auto st = api::RegisterUnimplemented(t, kServicoDaTrilha); !st.ok()) return st;
      return mux.RegisterService(t, kServicoDaTrilha);
    };
    a.AfterStart = [filtro = filtro_](const std::vector<app::App>&) {
      filterdata::AddDefaultFilters(audit::kModuloDoFiltro, filtro);
    };
    return a;
  }

 private:
  std::shared_ptr<crud::CrudServer> server_;
  ::Filter filtro_;
};

}  // namespace

absl::Status PreparaPlataforma(Ambiente& a) {
  if (a.tempo_real == nullptr || a.agenda == nullptr) {
    return absl::FailedPreconditionError("plataforma sem tempo real ou agendador");
  }
  auto p = std::make_shared<PlataformaDoHost>();
  p->organizacao = organizacao::IniciaOrganizacao(organizacao::HostsDoChatDaConfiguracao(*a.cfg));
  p->usuario = usuario::IniciaUsuario(*a.tempo_real);
  p->escopos = oauth::IniciaEscopos();
  p->auditoria = audit::IniciaAuditoria();
  p->integracoes = hub::IniciaHub(a.cfg);
  p->kit = ui::InstalaKitDeTelas();
  report::IniciaCaminhoDoGerador();
  a.plataforma = std::move(p);
  // Future tasks go to the queue the settings name (none: the scheduler's
  // timers), which posts each back to the dispatch route at its time.
  scheduler::InitFromConfig(*a.agenda, a.cfg);
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<app::Services>> TrilhaDeAuditoria(Ambiente& a) {
  if (a.auditoria == nullptr || a.plataforma == nullptr) {
    return absl::FailedPreconditionError("auditoria não preparada");
  }
  return std::make_unique<ServicoDaTrilha>(a.auditoria, a.plataforma->auditoria.filtro);
}

}  // namespace dv::cloudhost
