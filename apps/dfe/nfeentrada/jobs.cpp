// The work for every active company without a user (the automatic search
// and the manifested import), its notifications, and the instance's
// API-server service with the jobs' plain routes.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/str_format.h"
#include "apps/app/service.h"
#include "apps/dfe/nfe/registro_nuvem.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "base/log.h"
#include "crypt/jwt.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "types/timestamp.h"

namespace dv::nfeentrada {

using ::nfe::Nfe;

namespace {

// Caps the threads one EmLotes call keeps running at once. With 45 organisations the batches hold
// 20, 20 and 5.
constexpr size_t kLote = 20;

// fn for every organisation, kLote at a time, each batch awaited.
void EmLotes(const std::vector<Organizacao>& orgs,
             const std::function<void(const Organizacao&)>& fn) {
  for (size_t i = 0; i < orgs.size(); i += kLote) {
    std::vector<std::thread> tarefas;
    // Each thread borrows fn and one element of orgs by reference, so orgs must not change while a
    // batch runs. std::min shortens the last batch: with 45 entries and i at 40, j stops at 45 and
    // not at 60.
    for (size_t j = i; j < std::min(orgs.size(), i + kLote); ++j)
      tarefas.emplace_back([&fn, &o = orgs[j]] { fn(o); });
    // The join has to come before tarefas goes out of scope, because destroying a joinable
    // std::thread ends the process. An exception that leaves fn would do the same, so fn reports
    // failures by logging.
    for (auto& t : tarefas) t.join();
  }
}

// The work of one company: its organisation alone, whatever company the
// caller was in (a run started from one company's request walks them all).
Context DaOrganizacao(const Context& ctx, const Organizacao& o, const models::TokenInterno& token) {
  // The organisation's own context is the base, and the internal mark and the "org" value are laid
  // over it. The work that follows must receive this context and not the caller's, or it would run
  // for whatever company started the job.
  return models::AddCtxValue(
      models::SetInternalRequest(models::ContextoDaOrganizacaoDaRota(ctx, o.id), token), "org",
      o.id);
}

}  // namespace

// Sends one notice per company and run, however many notes came in. It returns nothing: by now the
// import is over, and a failed notice is only logged.
void ServicoEntrada::NotificaEntradasImportadas(const Context& ctx, const std::string& org,
                                                const std::vector<Nfe>& notas) const {
  if (notas.empty() || !d_.notifica) return;
  // The total covers the whole list and goes into both texts: notes of 100, 50.50 and 49.50 are
  // announced as 3 notes adding up to 200 in BRL.
  double soma = 0;
  for (const auto& n : notas) soma += n.total();
  const std::string total = number::FormatMoney(soma, "BRL", 2);
  AvisoDeEntradas a;
  a.org = org;
  a.rotulo = "Abrir notas de entrada";
  // A single note gets its number, its issuer and a link that carries its id. Several notes share
  // the plain list address, since no single id would fit.
  if (notas.size() == 1) {
    a.titulo = "Nota de entrada baixada da SEFAZ";
    a.corpo =
        absl::StrFormat("NF %d de %s · %s", notas[0].numero(), notas[0].pessoa().nome(), total);
    a.url = "/nfeentrada?id=" + notas[0].id();
  } else {
    a.titulo = absl::StrFormat("%d notas de entrada baixadas da SEFAZ", notas.size());
    a.corpo =
        absl::StrFormat("Somam %s. Confira e faça o aceite para dar entrada no estoque.", total);
    a.url = "/nfeentrada";
  }
  if (auto st = d_.notifica(ctx, a); !st.ok())
    log::Warn("erro ao notificar notas de entrada importadas",
              {log::Err(st), log::Field("org_id", org)});
}

// The returned status speaks for the run as a whole: a missing organisation service, a failed
// listing or an empty list. What goes wrong inside one company is logged there and leaves the
// others running, so OK does not mean that every company imported something.
absl::Status ServicoEntrada::ImportaEntradaTodasEmpresas(const Context& chamador) const {
  const Context ctx = models::SetInternalRequest(chamador, d_.tokenInterno);
  if (!d_.organizacoes)
    return absl::FailedPreconditionError("serviço de organizações não iniciado neste dispositivo");
  auto orgs = d_.organizacoes(ctx);
  if (!orgs.ok()) return orgs.status();
  // An empty list is an error here, whereas ImportaNotasManifestadasTodasEmpresas treats it as
  // nothing to do.
  if (orgs->empty())
    return absl::UnknownError(
        "importação de entradas interrompida: Nenhuma org ativa foi encontrada.");
  // The body runs on several threads at once, so it may only read what it captures. Capturing by
  // reference works because EmLotes joins its threads before it returns. A return inside the body
  // ends this company's turn, not the run.
  EmLotes(*orgs, [&](const Organizacao& o) {
    const Context da_org = DaOrganizacao(ctx, o, d_.tokenInterno);
    const log::Fields campos = {log::Field("org", o.nome), log::Field("org_id", o.id)};
    auto cfg = Config(da_org);
    if (!cfg.ok()) {
      auto c = campos;
      c.push_back(log::Err(cfg.status()));
      log::Error("[importaEntradaTodasEmpresas] - erro ao carregar config", c);
      return;
    }
    const auto& validade = cfg->dfe().certificado().validade();
    // A company is passed over without a log line unless it has an NF-e configuration, has the
    // automatic search switched on and holds an unexpired certificate. The timestamp is checked
    // for validity before it is converted, and a certificate that expires exactly now still
    // passes.
    if (!cfg->dfe().has_nfe_config() || !cfg->dfe().nfe_config().entrada_busca_automatica() ||
        !types::TimestampValido(validade) || types::Instante(validade) < Agora())
      return;
    log::Info(
        "[importaEntradaTodasEmpresas] - Iniciando o processo de importacao de notas de entrada",
        campos);
    auto r = NfeEntradaConsultaNota(da_org, {});
    if (!r.ok()) {
      auto c = campos;
      c.push_back(log::Err(r.status()));
      // A business-rule refusal concerns that company's own situation and is logged as a warning;
      // other failures are logged as errors.
      if (grpcutil::ErrorIsBusinessRule(r.status())) {
        log::Warn("[importaEntradaTodasEmpresas] - importação recusada", c);
      } else {
        log::Error("[importaEntradaTodasEmpresas] - erro ao tentar importar notas", c);
      }
      return;
    }
    if (r->nfelist_size() == 0) return;
    auto c = campos;
    c.push_back(log::Field("nfe_count", std::to_string(r->nfelist_size())));
    log::Info("[importaEntradaTodasEmpresas] - foram importadas notas de forma completa", c);
    NotificaEntradasImportadas(da_org, o.id, {r->nfelist().begin(), r->nfelist().end()});
  });
  log::Info(
      "[importaEntradaTodasEmpresas] - Concluido entrada automatica de notas de entrada para todas "
      "as empresas");
  return absl::OkStatus();
}

// Follows the same pattern as ImportaEntradaTodasEmpresas, but looks at no configuration or
// certificate before calling the import for a company.
absl::Status ServicoEntrada::ImportaNotasManifestadasTodasEmpresas(const Context& chamador) const {
  const Context ctx = models::SetInternalRequest(chamador, d_.tokenInterno);
  if (!d_.organizacoes)
    return absl::FailedPreconditionError("serviço de organizações não iniciado neste dispositivo");
  auto orgs = d_.organizacoes(ctx);
  if (!orgs.ok()) return orgs.status();
  if (orgs->empty()) return absl::OkStatus();
  EmLotes(*orgs, [&](const Organizacao& o) {
    const Context da_org = DaOrganizacao(ctx, o, d_.tokenInterno);
    log::Info(absl::StrFormat(
        "Inciando o processo de importacao de notas manifestadas da empresa %s", o.id));
    // The import hands back a list and a separate status. The status is tested first, because an
    // empty list alone does not tell "nothing was waiting" from "it failed".
    auto [notas, falha] = NfeEntradaImportaNotasManifestadas(da_org);
    if (!falha.ok()) {
      if (grpcutil::ErrorIsBusinessRule(falha)) {
        log::Warn("nota manifestada ainda sem o XML completo",
                  {log::Err(falha), log::Field("org_id", o.id)});
      } else {
        log::Error(absl::StrFormat("erro ao tentar importar notas AGUARDANDO SEFAZ Org: %s", o.id),
                   {log::Err(falha), log::Field("org_id", o.id)});
      }
      return;
    }
    if (notas.empty()) return;
    log::Info(absl::StrFormat("Org %s: foram importadas %d notas que estavam manifestadas", o.id,
                              notas.size()));
    NotificaEntradasImportadas(da_org, o.id, notas);
  });
  log::Info("Concluido importacao Nfe manifestadas todas as empresas");
  return absl::OkStatus();
}

// Each Execute holds its own shared_ptr, so the service lives at least as long as the jobs, even
// if the caller drops its copy.
std::vector<app::Job> GetJobs(std::shared_ptr<const ServicoEntrada> svc) {
  // The entries are filled by index, so a third job needs a larger size here as well as its own
  // block.
  std::vector<app::Job> jobs(2);
  jobs[0].Name = "dfe_nfe_entrada_auto_importacao";
  jobs[0].Description = "Importa NF-e entrada automaticamente";
  jobs[0].Execute = [svc](const Context& ctx) { return svc->ImportaEntradaTodasEmpresas(ctx); };
  jobs[1].Name = "dfe_nfe_entrada_importa_manifestadas";
  jobs[1].Description = "Importa notas manifestadas";
  jobs[1].Execute = [svc](const Context& ctx) {
    return svc->ImportaNotasManifestadasTodasEmpresas(ctx);
  };
  return jobs;
}

namespace {

// Ties the service to the application server: GetApp describes the gRPC methods and the two POST
// routes that start the same runs as GetJobs.
class EntradaServices : public app::Services {
 public:
  EntradaServices(std::shared_ptr<ServicoEntrada> svc, std::string tokenAdmin)
      : svc_(std::move(svc)), tokenAdmin_(std::move(tokenAdmin)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = "Notas de entrada";
    a.CustomData["permissions"] = nfe::PermissoesDaInstancia(::nfe::TIPO_NFE_ENTRADA);
    // The lambda copies the pointer and not this, so the registration does not depend on this
    // object staying alive. The route handlers below do the same.
    a.Grpc.Server = [svc = svc_](api::MethodTable& table, api::Mux& mux) {
      return svc->Register(table, mux);
    };
    // Both runs share one signature, so a member pointer lets a single handler serve both. Another
    // run of that shape only needs another row.
    struct Rota {
      std::string caminho, sucesso;
      absl::Status (ServicoEntrada::*op)(const Context&) const;
    };
    for (const Rota& r : {
             Rota{"/api/dfe/nfe_entrada_auto_importacao",
                  "Processo de importacao automatica de NF-e entrada realizado com sucesso!",
                  &ServicoEntrada::ImportaEntradaTodasEmpresas},
             Rota{"/api/dfe/nfe_entrada_importa_manifestadas",
                  "Processo de importacao de notas manifestadas processaod com sucesso",
                  &ServicoEntrada::ImportaNotasManifestadasTodasEmpresas},
         }) {
      app::Route rota;
      rota.Method = "POST";
      rota.Path = r.caminho;
      // r is captured by value because the rows belong to a temporary list that is gone after the
      // loop, while the handler is called later.
      rota.Handler = [svc = svc_, token = tokenAdmin_, r](
                         api::ResponseWriter& w, api::HttpRequest& req, const api::PathParams&) {
        // These runs walk every company: only the process itself or the
        // holder of the admin token may start them.
        const bool admin = !token.empty() && crypt::ConstantTimeEquals(req.Header("Token"), token);
        // With an empty configured token admin stays false, even for a request whose header is
        // empty too, and only the internal-request check can then let a call through.
        if (!admin && !models::IsInternalRequest(req.ctx, models::TokenInterno(token))) {
          w.SetHeader("Content-Type", "application/json");
          w.WriteHeader(403);
          w.Write(R"({"code":7,"message":"acesso restrito ao administrador"})");
          return;
        }
        // The run happens inside the request, so the answer is written only after the last batch
        // of companies has been joined.
        const absl::Status st = ((*svc).*(r.op))(req.ctx);
        // Success answers with the route's text as a JSON string; failure passes a null JSON value
        // along with the status.
        app::Response(w, st.ok() ? nlohmann::json(r.sucesso) : nlohmann::json(), st);
      };
      a.Routers.push_back(std::move(rota));
    }
    return a;
  }

 private:
  std::shared_ptr<ServicoEntrada> svc_;
  std::string tokenAdmin_;
};

}  // namespace

std::unique_ptr<app::Services> NewServices(std::shared_ptr<ServicoEntrada> svc,
                                           std::string tokenAdmin) {
  return std::make_unique<EntradaServices>(std::move(svc), std::move(tokenAdmin));
}

}  // namespace dv::nfeentrada
