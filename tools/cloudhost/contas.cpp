#include "tools/cloudhost/contas.h"

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "api/gateway.h"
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
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_server.h"
#include "realtime/realtime.h"
#include "tools/cloudhost/relatorios.h"

namespace dv::cloudhost {
namespace {

constexpr char kTransactionService[] = "checkout.TransactionService";
constexpr int kMaximoDeOrganizacoesDasContas = 1000;
constexpr char kEnvioDasVendas[] = "/pedido.PedidoService/SendPaymentLink";
constexpr char kVendasNaoMontadas[] =
    "o envio de cobrança pelos documentos de venda não está montado no host";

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
    req.mutable_filter()->set_limit(kMaximoDeOrganizacoesDasContas);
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

app::App NotaATabela(app::App a, std::shared_ptr<MetodosDoHost> t) {
  a.Grpc.Server = [registra = std::move(a.Grpc.Server), t = std::move(t)](
                      api::MethodTable& tabela, api::Mux& mux) -> absl::Status {
    t->Define(&tabela);
    return registra ? registra(tabela, mux) : absl::OkStatus();
  };
  return a;
}

decltype(contas::Dependencias::enviaCobranca) EnvioDeCobrancaDoHost(
    std::shared_ptr<const MetodosDoHost> t) {
  return [t = std::move(t)](const Context& ctx, const std::vector<::pedido::Pedido>& documentos,
                            const ::contas::SendPaymentLinkRequest& req)
             -> absl::StatusOr<std::vector<::contas::WhatsappWebEnvio>> {
    const api::MethodTable* tabela = t->Get();
    const api::MethodTable::Method* m = tabela == nullptr ? nullptr : tabela->Find(kEnvioDasVendas);
    if (m == nullptr) return absl::FailedPreconditionError(kVendasNaoMontadas);
    ::pedido::SendPaymentLinkRequest envio;
    for (const auto& d : documentos) *envio.add_pedidos() = d;
    envio.set_email(req.email());
    envio.set_channel(req.channel());
    envio.set_email_integration_id(req.email_integration_id());
    envio.set_whatsapp_integration_id(req.whatsapp_integration_id());
    envio.set_whatsapp_template_name(req.whatsapp_template_name());
    envio.set_whatsapp_template_language(req.whatsapp_template_language());
    envio.set_message_template_id(req.message_template_id());
    // The sales' own handler, in the caller's context: no hop, and the
    // caller's organisation, user and permissions.
    Context chamada = ctx;
    auto r = m->handler(chamada, envio);
    if (!r.ok()) return r.status();
    const auto* resposta = dynamic_cast<const ::pedido::SendPaymentLinkResponse*>(r->get());
    if (resposta == nullptr) return absl::InternalError("resposta inesperada do envio de cobrança");
    std::vector<::contas::WhatsappWebEnvio> out;
    for (const auto& w : resposta->whatsapp_web()) {
      ::contas::WhatsappWebEnvio e;
      e.set_numero(w.numero());
      e.set_mensagem(w.mensagem());
      out.push_back(std::move(e));
    }
    return out;
  };
}

absl::Status RotinasDasContasNoHost(Ambiente& a, contas::RegistroDasContas& r) {
  r.avisoVencimento = AvisoDeVencimentoDoHost(a);
  r.exportacao = ExportacaoDoHost(a);
  // The reports, prints and dashboard are registered after start, where
  // every organisation reads them.
  auto layouts = LayoutsDoSistema(a);
  if (!layouts.ok()) return layouts.status();
  r.layouts = *std::move(layouts);
  for (auto& job : contas::GetJobs(a.contasPagar, a.contasReceber, r.avisoVencimento)) {
    a.jobs->push_back(std::move(job));
  }
  return absl::OkStatus();
}

namespace {

constexpr char kRotaDosEventos[] = "/cloudhost/eventos";
constexpr size_t kEventosGuardados = 1000;

// The latest events of the watched names.
class Eventos {
 public:
  void Acrescenta(nlohmann::json e) {
    absl::MutexLock l(&mu_);
    eventos_.push_back(std::move(e));
    if (eventos_.size() > kEventosGuardados) eventos_.pop_front();
  }
  nlohmann::json Todos() const {
    absl::MutexLock l(&mu_);
    return nlohmann::json(std::vector<nlohmann::json>(eventos_.begin(), eventos_.end()));
  }

 private:
  mutable absl::Mutex mu_;
  std::deque<nlohmann::json> eventos_ ABSL_GUARDED_BY(mu_);
};

// GET /cloudhost/eventos: what the bus carried, for the platform's calls.
class EventosDosTestes final : public app::Services {
 public:
  EventosDosTestes(std::shared_ptr<const Eventos> eventos, models::TokenInterno token)
      : eventos_(std::move(eventos)), token_(std::move(token)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Eventos observados";
    app::Route r;
    r.Method = "GET";
    r.Path = kRotaDosEventos;
    r.Handler = [eventos = eventos_, token = token_](api::ResponseWriter& w, api::HttpRequest& req,
                                                     const api::PathParams&) {
      if (!models::IsInternalRequest(req.ctx, token)) {
        api::WriteError(w, absl::PermissionDeniedError(
                               "os eventos do barramento são só das chamadas da plataforma"));
        return;
      }
      w.SetHeader("Content-Type", "application/json");
      w.Write(nlohmann::json{{"eventos", eventos->Todos()}}.dump());
    };
    a.Routers.push_back(std::move(r));
    return a;
  }

 private:
  std::shared_ptr<const Eventos> eventos_;
  models::TokenInterno token_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> EventosObservados(Ambiente& a) {
  auto eventos = std::make_shared<Eventos>();
  if (a.barramento != nullptr) {
    for (const char* nome :
         {"EVENT_PAYMENTMETHOD_CREATE", "EVENT_PAYMENTMETHOD_UPDATE", "EVENT_PAYMENTMETHOD_DELETE",
          "EVENT_CARTACREDITO_CREATE", "EVENT_CARTACREDITO_UPDATE", "EVENT_CARTACREDITO_DELETE"}) {
      auto st = a.barramento->Subscribe(
          nome, "cloudhost.eventos",
          [eventos](const Context& ctx, const eventbus::Message& m) -> absl::Status {
            const nlohmann::json registro = nlohmann::json::parse(m.Data, nullptr, false);
            eventos->Acrescenta(
                {{"evento", m.EventName},
                 {"org", ctx.Text("org")},
                 {"id", registro.is_object() ? registro.value("id", "") : ""},
                 {"antes", m.Attrs() != nullptr && m.Attrs()->count("before_data") > 0}});
            return absl::OkStatus();
          });
      if (!st.ok()) return st;
    }
  }
  return std::make_unique<EventosDosTestes>(std::move(eventos), a.token_interno);
}

}  // namespace dv::cloudhost
