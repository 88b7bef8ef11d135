#include "tools/cloudhost/contas.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/config/config.pb.h"
#include "apps/config/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/avisos.h"
#include "apps/financeiro/contas/exportacao.h"
#include "apps/financeiro/contas/service.h"
#include "apps/message/servico.h"
#include "apps/notification/catalogo.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_server.h"
#include "realtime/realtime.h"

namespace dv::cloudhost {
namespace {

constexpr char kTransactionService[] = "checkout.TransactionService";
constexpr int kMaximoDeOrganizacoes = 1000;

// The gateway's side of an online payment, for the tests: the transaction
// the checkout stored becomes authorised and its confirmation is published.
class PagamentosSimulados {
 public:
  PagamentosSimulados(std::shared_ptr<dao::Crud> store, std::shared_ptr<eventbus::Service> bus)
      : store_(std::move(store)), bus_(std::move(bus)) {}

  absl::StatusOr<::checkout::SimulatePaymentResponse> SimulatePayment(
      const Context& ctx, const ::checkout::SimulatePaymentRequest& req) const {
    if (req.id().empty()) return absl::InvalidArgumentError("Informe a transação");
    auto lida = store_->Get(ctx, req.id());
    if (!lida.ok()) return lida.status();
    if (*lida == nullptr) return absl::NotFoundError("Transação não encontrada");
    auto t = std::make_shared<::checkout::Transaction>(
        static_cast<const ::checkout::Transaction&>(**lida));
    t->set_status(::checkout::TRANSACTION_STATUS_AUTHORIZED);
    t->mutable_confirmation_date_time()->set_seconds(absl::ToUnixSeconds(absl::Now()));
    if (auto st = store_->Save(ctx, false, {t.get()}); !st.ok()) return st.status();
    if (bus_) {
      bus_->Publish(ctx.WithoutCancel(), "EVENT_TRANSACTION_SYNC", eventbus::Payload::Proto(t));
    }
    ::checkout::SimulatePaymentResponse out;
    *out.mutable_transaction() = *t;
    return out;
  }

 private:
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<eventbus::Service> bus_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> TransacoesOnline(Ambiente& a) {
  auto store = a.store("transaction", ::checkout::Transaction::default_instance());
  // Its records' events on the host's bus, as the checkout's own: an
  // authorised payment settles its receivable.
  auto server = crud::CrudServer::New(kTransactionService, store, {.bus = a.barramento});
  if (!server.ok()) return server.status();
  auto pagamentos = std::make_shared<const PagamentosSimulados>(store, a.barramento);
  return ServicoRegistrado(
      "Transações online",
      [server = *std::move(server), pagamentos](api::MethodTable& t,
                                                api::Mux& mux) -> absl::Status {
        if (auto st = server->Register(t); !st.ok()) return st;
        if (auto st =
                api::HandleMember(t, absl::StrCat("/", kTransactionService, "/SimulatePayment"),
                                  pagamentos, &PagamentosSimulados::SimulatePayment);
            !st.ok()) {
          return st;
        }
        if (auto st = api::RegisterUnimplemented(t, kTransactionService); !st.ok()) return st;
        return mux.RegisterService(t, kTransactionService);
      });
}

std::function<absl::Status(const Context&)> AvisoDeVencimentoDoHost(const Ambiente& a) {
  contas::DependenciasDoAviso d;
  d.pagar = a.contasPagar;
  d.receber = a.contasReceber;
  d.tokenInterno = a.token_interno;
  // Every organisation's record: an internal read naming none.
  d.organizacoesAtivas = [orgs = a.orgs, token = a.token_interno](
                             const Context&) -> absl::StatusOr<std::vector<std::string>> {
    if (orgs == nullptr) return std::vector<std::string>();
    ::org::ListOrgRequest req;
    req.mutable_filter()->set_limit(kMaximoDeOrganizacoes);
    auto r = orgservice::ListOrgs(
        *orgs, models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token)), &req);
    if (!r.ok()) return r.status();
    std::vector<std::string> ids;
    for (const auto& o : r->orglist()) {
      if (o.status() == ::org::STATUS_ACTIVE) ids.push_back(o.id());
    }
    return ids;
  };
  d.configuracoes = [cfg = a.configuracao, token = a.token_interno](
                        const Context& ctx, const std::vector<std::string>& orgs)
      -> absl::StatusOr<std::map<std::string, ::config::Config>> {
    std::map<std::string, ::config::Config> out;
    if (cfg == nullptr) return out;
    for (const std::string& org : orgs) {
      auto c = cfg->Le(contas::InternoDaEmpresa(ctx, org, token));
      if (absl::IsNotFound(c.status())) continue;
      if (!c.ok()) return c.status();
      out.emplace(org, *std::move(c));
    }
    return out;
  };
  d.email = [m = a.mensagens](const Context& ctx, const ::apps::message::SendMailRequest& r) {
    if (m == nullptr) return absl::FailedPreconditionError("serviço de mensagens não montado");
    return m->SendMail(ctx, r).status();
  };
  d.notifica = [n = a.notificador](const Context& ctx, notification::Input in) {
    if (n != nullptr) n->Notify(ctx, std::move(in));
  };
  return [d = std::move(d)](const Context& ctx) { return contas::AvisoContasVencendo(ctx, d); };
}

contas::OpcoesDaExportacao ExportacaoDoHost(const Ambiente& a) {
  contas::OpcoesDaExportacao o;
  o.tokenInterno = a.token_interno;
  // The files hold the host's own titles, each kind's instance looked up
  // when an export runs.
  o.gera = contas::GeradorDaExportacao(
      [&a] { return std::shared_ptr<const contas::ServicoContas>(a.contasPagar); },
      [&a] { return std::shared_ptr<const contas::ServicoContas>(a.contasReceber); });
  if (a.tempo_real) {
    o.tempoReal = [feeds = a.tempo_real](const std::string& canal, const nlohmann::json& evento) {
      feeds->Publish(canal, evento);
    };
  }
  return o;
}

}  // namespace dv::cloudhost
