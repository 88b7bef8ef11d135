/*
 * Mounts the inactivity rules' CRUD server together with a listing of the notices kept in a second
 * store. RegrasDeInatividade hooks normalisation and validation into the server, leaves the server
 * and the notice store in the shared Ambiente, and registers everything under one gRPC service
 * name.
 */
#include "tools/cloudhost/inativos.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "apps/filter/filter.h"
#include "apps/vendas/inactivityrule/inactivityrule.pb.h"
#include "apps/vendas/inactivityrule/regras.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"

namespace dv::cloudhost {
namespace {

using ::inactivityrule::InactivityNotice;
using ::inactivityrule::InactivityRule;

// The most notices one page lists.
constexpr int64_t kPaginaDeAvisos = 1000;

// The notices of the caller's company, newest first, those of one rule when
// it is named.
class ListaDeAvisos {
 public:
  explicit ListaDeAvisos(std::shared_ptr<dao::Crud> avisos) : avisos_(std::move(avisos)) {}

  absl::StatusOr<::inactivityrule::ListInactivityNoticeResponse> ListNotices(
      Context& ctx, const ::inactivityrule::ListInactivityNoticeRequest& req) const {
    ::Filter f = req.filter();
    // Zero, negative and oversized limits all become the full page: 0, -5 and 5000 give 1000,
    // while 200 stays 200.
    if (f.limit() <= 0 || f.limit() > kPaginaDeAvisos) f.set_limit(kPaginaDeAvisos);
    // Added to the conditions the caller's filter already carries, not in their place.
    if (!req.rule_id().empty()) filter::Builder(&f).Eq("ruleId", req.rule_id());
    // An order sent by the caller is kept whole. In the default one, `id` settles the order of
    // notices with the same `createdAt`, which would otherwise be free to change between pages.
    if (f.orderby_size() == 0) filter::Builder(&f).OrderByDesc("createdAt").OrderByDesc("id");
    auto lidos = avisos_->List(ctx, f);
    if (!lidos.ok()) {
      // The store's own status code is dropped and only its message goes on, so every read failure
      // reaches the caller as an internal error.
      return grpcutil::ErrorInternal(absl::StrCat(
          "falha ao listar os avisos de cliente sem comprar: ", lidos.status().message()));
    }
    ::inactivityrule::ListInactivityNoticeResponse out;
    // The unchecked cast holds because the store was made with InactivityNotice as its prototype.
    for (const auto& m : *lidos) *out.add_notices() = static_cast<const InactivityNotice&>(*m);
    return out;
  }

 private:
  std::shared_ptr<dao::Crud> avisos_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> RegrasDeInatividade(Ambiente& a) {
  auto server = crud::CrudServer::New(
      kInactivityRuleService, a.store("inactivity_rule", InactivityRule::default_instance()));
  if (!server.ok()) return server.status();
  (*server)->OnInputParse = [](const Context& ctx, crud::Message& m) {
    inactivityrule::InputParse(ctx, &static_cast<InactivityRule&>(m));
  };
  (*server)->OnValidate = [](const Context&, validation::Validation& v,
                             const crud::Message& m) -> absl::Status {
    // Problems found in the rule are left in `v`; the OK returned below does not mean that the
    // rule passed.
    inactivityrule::OnValidate(
        v, static_cast<const InactivityRule&>(m),
        [](std::string_view catalogo) { return filterdata::CatalogConditions(catalogo); });
    return absl::OkStatus();
  };
  // Must come before `server` is moved into the lambda below, which would leave a null pointer
  // here.
  a.regrasDeInatividade = *server;
  a.avisosDeInatividade = a.store("inactivity_notice", InactivityNotice::default_instance());
  auto avisos = std::make_shared<const ListaDeAvisos>(a.avisosDeInatividade);
  return ServicoRegistrado(
      "Regras de cliente sem comprar",
      [server = *std::move(server), avisos](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = server->Register(t); !st.ok()) return st;
        if (auto st =
                api::HandleMember(t, absl::StrCat("/", kInactivityRuleService, "/ListNotices"),
                                  avisos, &ListaDeAvisos::ListNotices);
            !st.ok()) {
          return st;
        }
        // Comes after the CRUD methods and ListNotices, so that it covers what they leave
        // unanswered; the routes follow once the table is filled.
        if (auto st = api::RegisterUnimplemented(t, kInactivityRuleService); !st.ok()) return st;
        return mux.RegisterService(t, kInactivityRuleService);
      });
}

}  // namespace dv::cloudhost
