#include "apps/vendas/billing/service.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::billing {

using ::billing::Billing;
using google::protobuf::util::TimeUtil;

namespace {

constexpr char kOrgEIdObrigatorios[] = "orgId e id sao obrigatorios";

void AnotaHistorico(Billing& b, ::billing::BillingStatus status,
                    const google::protobuf::Timestamp& quando, const std::string& descricao) {
  auto* h = b.add_history();
  h->set_status(status);
  *h->mutable_date_time() = quando;
  h->set_description(descricao);
}

google::protobuf::Timestamp Carimbo(absl::Time t) {
  return TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(t));
}

}  // namespace

absl::StatusOr<std::shared_ptr<Service>> Service::New(Dependencias d) {
  auto server = NewBillingServer(d.store);
  if (!server.ok()) return server.status();
  // The public operations write the charge whole.
  server->SetOnBeforeUpdate([](const Context&, Billing& stored, ::billing::UpdateRequest& r)
                                -> absl::StatusOr<std::unique_ptr<::billing::UpdateResponse>> {
    stored = r.billing();
    stored.set_id(r.id());
    return std::unique_ptr<::billing::UpdateResponse>();
  });
  return std::shared_ptr<Service>(new Service(std::move(d), std::move(*server)));
}

std::string ExtractClientIp(const Context& ctx) {
  for (const char* chave : {"x-forwarded-for", "x-real-ip"}) {
    const std::string valor = ctx.incoming().First(chave);
    if (valor.empty()) continue;
    return std::string(absl::StripAsciiWhitespace(valor.substr(0, valor.find(','))));
  }
  return "";
}

std::string ExtractUserAgent(const Context& ctx) {
  for (const char* chave : {"grpcgateway-user-agent", "user-agent"}) {
    std::string valor = ctx.incoming().First(chave);
    if (!valor.empty()) return valor;
  }
  return "";
}

Context Service::ContextoPublico(const Context& ctx, const std::string& org_id) const {
  return models::SetInternalRequest(models::AddCtxValue(ctx, "org", org_id), d_.tokenInterno);
}

absl::StatusOr<Billing> Service::CobrancaPublica(const Context& ctx, const std::string& org_id,
                                                 const std::string& id, Context& publico) const {
  if (org_id.empty() || id.empty()) return grpcutil::ErrorInvalidArgument(kOrgEIdObrigatorios);
  publico = ContextoPublico(ctx, org_id);
  ::billing::GetRequest get;
  get.set_id(id);
  auto r = server_.Get(publico, get);
  if (!r.ok()) return r.status();
  if (!r->has_billing() || r->billing().id().empty())
    return grpcutil::ErrorNotFound("Cobranca nao encontrada");
  return std::move(*r->mutable_billing());
}

absl::StatusOr<::billing::UpdateResponse> Service::Grava(const Context& publico,
                                                         const Billing& b) const {
  ::billing::UpdateRequest up;
  up.set_id(b.id());
  *up.mutable_billing() = b;
  return server_.Update(publico, up);
}

absl::StatusOr<::billing::GetPublicResponse> Service::GetPublic(
    const Context& ctx, const ::billing::GetPublicRequest& req) const {
  Context publico;
  auto lida = CobrancaPublica(ctx, req.org_id(), req.id(), publico);
  if (!lida.ok()) return lida.status();
  Billing& b = *lida;
  switch (b.status()) {
    case ::billing::BILLING_STATUS_SENT:
    case ::billing::BILLING_STATUS_DELIVERED:
    case ::billing::BILLING_STATUS_PENDING: {
      b.set_status(::billing::BILLING_STATUS_READ);
      AnotaHistorico(b, ::billing::BILLING_STATUS_READ, Carimbo(Agora()),
                     "Pagina publica acessada pelo destinatario");
      // The page is answered even when the mark cannot be written.
      if (auto st = Grava(publico, b); !st.ok())
        log::Warn(absl::StrFormat("Falha ao marcar cobranca %s como READ", b.id()),
                  {log::Err(st.status())});
      break;
    }
    default:
      break;
  }

  ::billing::GetPublicResponse out;
  out.set_id(b.id());
  out.set_number(b.number());
  out.set_value(b.value());
  out.set_status(b.status());
  out.set_channel(b.channel());
  out.set_origin_type(b.origin_type());
  out.set_origin_id(b.origin_id());
  out.set_origin_number(b.origin_number());
  if (b.has_created_at()) *out.mutable_created_at() = b.created_at();
  if (b.has_payment_claim()) *out.mutable_payment_claim() = b.payment_claim();
  if (b.has_contact()) out.set_contact_name(b.contact().name());
  if (d_.org) {
    if (auto org = d_.org(publico, req.org_id()); org.ok()) out.set_org_name(org->name());
  }
  if (!b.origin_id().empty() && d_.linkDePagamento) {
    if (auto link = d_.linkDePagamento(publico, b.origin_id()); link.ok())
      out.set_checkout_url(*link);
  }
  return out;
}

absl::StatusOr<::billing::ClaimPaymentResponse> Service::ClaimPayment(
    const Context& ctx, const ::billing::ClaimPaymentRequest& req) const {
  Context publico;
  auto lida = CobrancaPublica(ctx, req.org_id(), req.id(), publico);
  if (!lida.ok()) return lida.status();
  Billing& b = *lida;
  ::billing::ClaimPaymentResponse out;
  if (b.status() == ::billing::BILLING_STATUS_PAYMENT_CLAIMED) {
    // The first claim stands.
    out.set_id(b.id());
    out.set_status(b.status());
    if (b.has_payment_claim()) *out.mutable_payment_claim() = b.payment_claim();
    return out;
  }
  ::billing::PaymentClaim claim;
  *claim.mutable_claimed_at() = Carimbo(Agora());
  claim.set_ip(ExtractClientIp(publico));
  claim.set_user_agent(ExtractUserAgent(publico));
  b.set_status(::billing::BILLING_STATUS_PAYMENT_CLAIMED);
  *b.mutable_payment_claim() = claim;
  AnotaHistorico(b, ::billing::BILLING_STATUS_PAYMENT_CLAIMED, claim.claimed_at(),
                 "Cliente alegou ter efetuado o pagamento via pagina publica");
  auto gravada = Grava(publico, b);
  if (!gravada.ok()) return gravada.status();
  out.set_id(gravada->billing().id());
  out.set_status(gravada->billing().status());
  if (gravada->billing().has_payment_claim())
    *out.mutable_payment_claim() = gravada->billing().payment_claim();
  return out;
}

absl::StatusOr<::billing::DashboardResponse> Service::Dashboard(
    const Context& ctx, const ::billing::DashboardRequest& req) const {
  if (!req.has_from() || !req.has_to())
    return grpcutil::ErrorInvalidArgument("Informe o período do dashboard");
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (org.empty()) return grpcutil::ErrorInternal("org não encontrada no contexto");
  auto* agregador = dynamic_cast<AgregadorDashboard*>(d_.store.get());
  if (agregador == nullptr)
    return grpcutil::ErrorInternal("o banco das cobranças não resume o dashboard");
  auto linhas = agregador->ResumoDashboard(
      ctx, org, absl::FromUnixNanos(TimeUtil::TimestampToNanoseconds(req.from())),
      absl::FromUnixNanos(TimeUtil::TimestampToNanoseconds(req.to())), req.billing_plan_id());
  if (!linhas.ok())
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao resumir as cobranças do dashboard: ", linhas.status().message()));
  return MontaDashboard(*linhas);
}

}  // namespace dv::billing
