/*
 * Serves the report layouts from one "report" collection, with the built-in ones under the
 * system's tenant and the others under the organisation of the request. What separates the two is
 * the Context passed with each call, not the server that receives it. In Servico, writes go out in
 * the caller's context, Get and List consult both sides, and rendering is handed to the generator.
 * LayoutsNoStore is the other way in: modules register built-in layouts through it, in the
 * system's context.
 */
#include "tools/cloudhost/relatorios.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/vendas/pedido/relacionamento/nuvem/documento_publico.h"
#include "filter/builders.h"
#include "grpc/plugins/service/crud_server.h"
#include "grpc/plugins/service/mescla.h"
#include "grpc/status_errors.h"

namespace dv::cloudhost {
// Apart from the host's other files, which share one compilation.
namespace relatorios_do_host {
namespace {

constexpr char kReportService[] = "report.ReportService";
constexpr int64_t kLimitePadrao = 100;
constexpr int64_t kLimiteMaximo = 500;
constexpr size_t kTextoMaximo = 100;
constexpr int kIdsMaximos = 200;

constexpr char kOrganizacaoReservada[] = "organização reservada aos relatórios do sistema";

// Starts from Background() and not from a request's context, so the caller's values don't travel
// into calls made for the system.
Context ContextoDoSistema() {
  return Background()
      .WithValue<std::string>("org", kTenantDosRelatoriosDoSistema)
      .WithValue<std::string>("tenant", kTenantDosRelatoriosDoSistema);
}

// Turns a CrudServer's untyped answer into its typed response. An error passes through unchanged,
// and a null message becomes an empty Resp, not a failure. CopyFrom needs both sides to be the
// same message type, so Resp must be the response of the method that was called.
template <class Resp>
absl::StatusOr<Resp> Como(absl::StatusOr<crud::MessagePtr> r) {
  if (!r.ok()) return r.status();
  Resp out;
  if (*r) out.CopyFrom(**r);
  return out;
}

class LayoutsNoStore final : public report::ServicoDeLayouts {
 public:
  explicit LayoutsNoStore(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  // Works as create-or-replace, so modules can register the same layouts at each start. The
  // context received is ignored in favour of the system's.
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    const Context ctx = ContextoDoSistema();
    auto criado = Como<::report::CreateReportResponse>(s_->Create(ctx, req));
    // Success and errors other than AlreadyExists leave here; only a layout whose id is already
    // stored goes on to the update.
    if (!absl::IsAlreadyExists(criado.status())) return criado;
    // The program's own layout replaces the one a previous start stored.
    ::report::UpdateReportRequest u;
    // No mask is set on u, so the merge installed by Servidor takes the fields of the report and
    // not a chosen subset.
    u.set_id(req.report().id());
    *u.mutable_report() = req.report();
    auto alterado = Como<::report::UpdateReportResponse>(s_->Update(ctx, u));
    if (!alterado.ok()) return alterado.status();
    ::report::CreateReportResponse out;
    *out.mutable_report() = alterado->report();
    return out;
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

// One const instance is shared by the six handlers. Each public method calls ConfereOrganizacao
// before anything else; a new one must too, or a request carrying the system's tenant as its
// organisation would reach the built-in layouts as if they were its own.
class Servico {
 public:
  Servico(std::shared_ptr<crud::CrudServer> sistema, std::shared_ptr<crud::CrudServer> proprios,
          report::GeradorDeRelatorios gerador)
      : sistema_(std::move(sistema)),
        proprios_(std::move(proprios)),
        gerador_(std::move(gerador)) {}

  // An organisation's own layout, never a built-in one.
  absl::StatusOr<::report::CreateReportResponse> Create(
      Context& ctx, const ::report::CreateReportRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    ::report::CreateReportRequest pedido = r;
    // The caller's id is dropped, so creation can't be aimed at the id of a stored layout.
    pedido.mutable_report()->clear_id();
    pedido.mutable_report()->set_padraosistema(false);
    return Como<::report::CreateReportResponse>(proprios_->Create(ctx, pedido));
  }
  absl::StatusOr<::report::UpdateReportResponse> Update(
      Context& ctx, const ::report::UpdateReportRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    ::report::UpdateReportRequest pedido = r;
    // Forced again as in Create; otherwise an update could ask for the flag that creation had
    // cleared.
    pedido.mutable_report()->set_padraosistema(false);
    return Como<::report::UpdateReportResponse>(proprios_->Update(ctx, pedido));
  }
  absl::StatusOr<::report::DeleteReportResponse> Delete(
      Context& ctx, const ::report::DeleteReportRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    return Como<::report::DeleteReportResponse>(proprios_->Delete(ctx, r));
  }

  // By id, or by name when one is given: the organisation's own first, then
  // the built-in one.
  absl::StatusOr<::report::GetReportResponse> Get(Context& ctx,
                                                  const ::report::GetReportRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    if (r.report_name().size() > kTextoMaximo)
      return grpcutil::ErrorInvalidArgument("nome de relatório longo demais");
    // A name takes precedence: when the request has both a name and an id, the id is not looked
    // at.
    if (!r.report_name().empty()) {
      // Each server is paired with the context it must be called with. The first hit returns, so
      // an organisation's own layout hides a built-in one of the same name.
      for (const auto& [s, c] : {std::pair{proprios_.get(), ctx}, {sistema_.get(), sistema()}}) {
        ::report::ListReportRequest l;
        ::Filter& f = *l.mutable_filter();
        filter::Builder(&f).Eq("nome", r.report_name());
        f.set_limit(1);
        auto achados = Como<::report::ListReportResponse>(s->List(c, l));
        // A failed lookup ends the search; falling through to the built-in layouts would disguise
        // a store error as a missing layout.
        if (!achados.ok()) return achados.status();
        if (!achados->reportlist().empty()) {
          ::report::GetReportResponse out;
          *out.mutable_report() = achados->reportlist(0);
          return out;
        }
      }
      return grpcutil::ErrorNotFound("relatório não encontrado");
    }
    auto proprio = Como<::report::GetReportResponse>(proprios_->Get(ctx, r));
    // Only NotFound moves on to the built-in layout; a layout found, or any other error, is
    // returned as it is.
    if (!absl::IsNotFound(proprio.status())) return proprio;
    return Como<::report::GetReportResponse>(sistema_->Get(sistema(), r));
  }

  // The built-in layouts of the module (or name, kind), then the
  // organisation's own; each part by category priority, priority and name.
  absl::StatusOr<::report::ListReportResponse> List(Context& ctx,
                                                    const ::report::ListReportRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    if (r.modulo().size() > kTextoMaximo || r.nome().size() > kTextoMaximo ||
        r.ids_size() > kIdsMaximos) {
      return grpcutil::ErrorInvalidArgument("consulta de relatórios longa demais");
    }
    const int64_t pedido = r.filter().limit();
    // No limit, zero or a negative one gives 100; 250 stays 250; 2000 is cut to 500. The limit
    // holds for each of the two reads below, so a request for 500 can return up to 1000 layouts.
    const int64_t limite = pedido <= 0 ? kLimitePadrao : std::min(pedido, kLimiteMaximo);
    ::report::ListReportResponse out;
    // The order is the reverse of Get's, with built-in layouts first. Nothing is merged by name,
    // so a built-in layout and an own one of the same name both appear.
    for (const auto& [s, c] : {std::pair{sistema_.get(), sistema()}, {proprios_.get(), ctx}}) {
      auto lidos = Como<::report::ListReportResponse>(s->List(c, Selecao(r, limite)));
      if (!lidos.ok()) return lidos.status();
      auto* lista = lidos->mutable_reportlist();
      // The type is matched here, on the records already read, because Selecao sends the store no
      // condition on it. A part can therefore hold fewer layouts than the limit.
      if (r.tipo() != ::report::UNSPECIFIED) {
        lista->erase(
            std::remove_if(lista->begin(), lista->end(),
                           [&](const ::report::Report& x) { return x.tipo() != r.tipo(); }),
            lista->end());
      }
      // Sorted before being appended, so the built-in part stays ahead whatever the priorities.
      // The tuple compares left to right: category priority 1 with priority 9 comes before
      // category priority 2 with priority 1, and the name only decides when both numbers are
      // equal.
      std::sort(lista->begin(), lista->end(),
                [](const ::report::Report& a, const ::report::Report& b) {
                  return std::make_tuple(a.category_priority(), a.priority(), a.nome()) <
                         std::make_tuple(b.category_priority(), b.priority(), b.nome());
                });
      for (auto& x : *lista) *out.add_reportlist() = std::move(x);
    }
    return out;
  }

  // The layout rendered by the report generator.
  absl::StatusOr<::report::GenerateReportResponse> GenerateReport(
      Context& ctx, const ::report::GenerateReportRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    if (r.report_name().empty() || r.report_name().size() > kTextoMaximo)
      return grpcutil::ErrorInvalidArgument("informe o nome do relatório");
    // Where the generator writes is its own business, never the caller's.
    ::report::GenerateReportRequest pedido = r;
    pedido.clear_output_file();
    // The layout is not looked up here: the generator gets the name along with the caller's
    // context.
    return gerador_(ctx, pedido);
  }

 private:
  static Context sistema() { return ContextoDoSistema(); }

  // No request speaks for the system's tenant: its layouts change only
  // through the registrations at start.
  static absl::Status ConfereOrganizacao(const Context& ctx) {
    if (ctx.Text("org") == kTenantDosRelatoriosDoSistema)
      return absl::PermissionDeniedError(kOrganizacaoReservada);
    return absl::OkStatus();
  }

  // The request's module, name and ids as the store's conditions;
  // nothing else of the caller's filter reaches the store.
  static ::report::ListReportRequest Selecao(const ::report::ListReportRequest& r, int64_t limite) {
    ::report::ListReportRequest l;
    ::Filter& f = *l.mutable_filter();
    f.set_limit(limite);
    // A negative skip counts as zero. Like the limit, it applies to the built-in and the own
    // layouts separately: a skip of 10 passes over ten of each.
    f.set_skip(std::max<int64_t>(r.filter().skip(), 0));
    // Empty fields add no condition. The module must match exactly, while the name only has to
    // contain the text asked for.
    if (!r.modulo().empty()) filter::Builder(&f).Eq("modulo", r.modulo());
    if (!r.nome().empty()) filter::Builder(&f).Contains("nome", r.nome());
    for (const auto& id : r.ids()) f.add_ids(id);
    return l;
  }

  std::shared_ptr<crud::CrudServer> sistema_;
  std::shared_ptr<crud::CrudServer> proprios_;
  report::GeradorDeRelatorios gerador_;
};

// A layout changed takes the request's fields (those of its mask, when it
// has one) onto the stored record.
absl::StatusOr<std::shared_ptr<crud::CrudServer>> Servidor(Ambiente& a) {
  // Each call makes a separate server, but over the same "report" collection; that is how layouts
  // stored through Layouts are found by the servers MontaLinha builds.
  auto s = crud::CrudServer::New(kReportService,
                                 a.store("report", ::report::Report::default_instance()));
  if (!s.ok()) return s.status();
  (*s)->OnBeforeUpdate = crud::MesclaPelaMascara();
  return s;
}

}  // namespace

absl::StatusOr<std::shared_ptr<report::ServicoDeLayouts>> Layouts(Ambiente& a) {
  auto s = Servidor(a);
  if (!s.ok()) return s.status();
  return std::make_shared<LayoutsNoStore>(*std::move(s));
}

absl::StatusOr<std::unique_ptr<app::Services>> MontaLinha(Ambiente& a) {
  auto sistema = Servidor(a);
  if (!sistema.ok()) return sistema.status();
  auto proprios = Servidor(a);
  if (!proprios.ok()) return proprios.status();
  auto servico = std::make_shared<const Servico>(
      *std::move(sistema), *std::move(proprios),
      pedido::GeradorPorHttp(ClienteExterno(*a.cfg, absl::Seconds(60)),
                             a.cfg->Text("report.generator_url")));
  return ServicoRegistrado(
      "Relatórios", [servico](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        const std::string base = absl::StrCat("/", kReportService, "/");
        // The six registrations all run while this list is built, before the loop looks at a
        // status; the first failure in list order is the one returned.
        for (auto st :
             {api::HandleMember(t, base + "Create", servico, &Servico::Create),
              api::HandleMember(t, base + "Update", servico, &Servico::Update),
              api::HandleMember(t, base + "Delete", servico, &Servico::Delete),
              api::HandleMember(t, base + "Get", servico, &Servico::Get),
              api::HandleMember(t, base + "List", servico, &Servico::List),
              api::HandleMember(t, base + "GenerateReport", servico, &Servico::GenerateReport)}) {
          if (!st.ok()) return st;
        }
        // SendByEmail, SetDefaultReport, the AI editor: the schema's answer.
        if (auto st = api::RegisterUnimplemented(t, kReportService); !st.ok()) return st;
        // Comes last, once the table holds the six handlers and the default answers for the
        // remaining methods.
        return mux.RegisterService(t, kReportService);
      });
}

}  // namespace relatorios_do_host

absl::StatusOr<std::shared_ptr<report::ServicoDeLayouts>> LayoutsDoSistema(Ambiente& a) {
  return relatorios_do_host::Layouts(a);
}

absl::StatusOr<std::unique_ptr<app::Services>> Relatorios(Ambiente& a) {
  return relatorios_do_host::MontaLinha(a);
}

}  // namespace dv::cloudhost
