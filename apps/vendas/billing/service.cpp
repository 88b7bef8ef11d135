#include "apps/vendas/billing/service.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "dao/postgres/pgdatabase.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/plugins/service/mescla.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::billing {

using ::billing::Billing;
using google::protobuf::util::TimeUtil;

namespace {

constexpr char kOrgEIdObrigatorios[] = "orgId e id sao obrigatorios";
constexpr char kRegistroNaoEncontrado[] = "Registro não encontrado";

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

absl::StatusOr<std::shared_ptr<Service>> Liga(Dependencias d, const NaoAqui& nao_aqui) {
  Ligacao l("Cobranças", nao_aqui);
  l.Declara("store", d.store).Declara("org", d.org).Declara("linkDePagamento", d.linkDePagamento);
  if (auto st = l.Confere(); !st.ok()) return st;
  return Service::New(std::move(d));
}

absl::StatusOr<std::shared_ptr<Service>> Service::New(Dependencias d) {
  auto server = NewBillingServer(d.store);
  if (!server.ok()) return server.status();
  if (!d.resumo) {
    if (auto pg = std::dynamic_pointer_cast<dao::postgres::PgDatabase>(d.store))
      d.resumo = ResumoNoPostgres(std::move(pg));
    else
      d.resumo = std::dynamic_pointer_cast<AgregadorDashboard>(d.store);
  }
  std::function<absl::Time()> agora = d.agora;
  if (!agora) agora = [] { return absl::Now(); };
  // The record has no audit block: its own times are filled here. The
  // automatic billing counts a document's past charges by `createdAt`.
  server->SetOnBeforeCreate([agora](const Context&, ::billing::CreateRequest& r)
                                -> absl::StatusOr<std::unique_ptr<::billing::CreateResponse>> {
    Billing* b = r.mutable_billing();
    if (!b->has_created_at()) *b->mutable_created_at() = Carimbo(agora());
    if (!b->has_updated_at()) *b->mutable_updated_at() = b->created_at();
    return std::unique_ptr<::billing::CreateResponse>();
  });
  // A mask changes its paths only; without one the request's charge replaces
  // the stored one, keeping the stored creation time when it brings none.
  server->SetOnBeforeUpdate([agora](const Context&, Billing& stored, ::billing::UpdateRequest& r)
                                -> absl::StatusOr<std::unique_ptr<::billing::UpdateResponse>> {
    if (r.has_update_mask() && r.update_mask().paths_size() > 0) {
      const std::vector<std::string> caminhos(r.update_mask().paths().begin(),
                                              r.update_mask().paths().end());
      if (auto st = crud::MesclaAtualizacao(stored, r.billing(), caminhos); !st.ok()) return st;
      return std::unique_ptr<::billing::UpdateResponse>();
    }
    const google::protobuf::Timestamp criada = stored.created_at();
    const bool tinha = stored.has_created_at();
    stored = r.billing();
    stored.set_id(r.id());
    if (!stored.has_created_at() && tinha) *stored.mutable_created_at() = criada;
    *stored.mutable_updated_at() = Carimbo(agora());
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
  // The path's organisation, whoever calls: a caller's own login reaches
  // nothing of it, and reads nothing of another through it.
  return models::SetInternalRequest(models::ContextoDaOrganizacaoDaRota(ctx, org_id),
                                    d_.tokenInterno);
}

absl::StatusOr<dao::RegistroTravado> Service::CobrancaPublica(const Context& ctx,
                                                              const std::string& org_id,
                                                              const std::string& id) const {
  if (org_id.empty() || id.empty()) return grpcutil::ErrorInvalidArgument(kOrgEIdObrigatorios);
  // Nobody logged in names this organisation: one the store cannot name is
  // answered as a charge that does not exist.
  if (!models::IdDeOrganizacaoValido(org_id))
    return grpcutil::ErrorNotFound(kRegistroNaoEncontrado);
  // From the read to the write no other view or claim of this charge runs.
  auto lida = dao::RegistroTravado::Le(*d_.store, ContextoPublico(ctx, org_id), id);
  if (!lida.ok()) return lida.status();
  const Billing* b = lida->Como<Billing>();
  if (b == nullptr || b->id().empty()) return grpcutil::ErrorNotFound("Cobranca nao encontrada");
  return lida;
}

absl::Status Service::Grava(const dao::RegistroTravado& lida, Billing& b) const {
  *b.mutable_updated_at() = Carimbo(Agora());
  return d_.store->Update(lida.Ctx(), b, {});
}

absl::StatusOr<::billing::GetPublicResponse> Service::GetPublic(
    const Context& ctx, const ::billing::GetPublicRequest& req) const {
  Billing b;
  {
    auto lida = CobrancaPublica(ctx, req.org_id(), req.id());
    if (!lida.ok()) return lida.status();
    b = std::move(*lida->Como<Billing>());
    switch (b.status()) {
      case ::billing::BILLING_STATUS_SENT:
      case ::billing::BILLING_STATUS_DELIVERED:
      case ::billing::BILLING_STATUS_PENDING: {
        b.set_status(::billing::BILLING_STATUS_READ);
        AnotaHistorico(b, ::billing::BILLING_STATUS_READ, Carimbo(Agora()),
                       "Pagina publica acessada pelo destinatario");
        // The page is answered even when the mark cannot be written.
        if (auto st = Grava(*lida, b); !st.ok())
          log::Warn(absl::StrFormat("Falha ao marcar cobranca %s como READ", b.id()),
                    {log::Err(st)});
        break;
      }
      default:
        break;
    }
  }
  // The company and the payment link are read with the lock released.
  const Context publico = ContextoPublico(ctx, req.org_id());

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
  auto lida = CobrancaPublica(ctx, req.org_id(), req.id());
  if (!lida.ok()) return lida.status();
  Billing& b = *lida->Como<Billing>();
  const Context& publico = lida->Ctx();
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
  if (auto st = Grava(*lida, b); !st.ok()) return st;
  out.set_id(b.id());
  out.set_status(b.status());
  *out.mutable_payment_claim() = b.payment_claim();
  return out;
}

absl::StatusOr<::billing::DashboardResponse> Service::Dashboard(
    const Context& ctx, const ::billing::DashboardRequest& req) const {
  if (!req.has_from() || !req.has_to())
    return grpcutil::ErrorInvalidArgument("Informe o período do dashboard");
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (org.empty()) return grpcutil::ErrorInternal("org não encontrada no contexto");
  if (!d_.resumo) return grpcutil::ErrorInternal("o banco das cobranças não resume o dashboard");
  auto linhas = d_.resumo->ResumoDashboard(
      ctx, org, absl::FromUnixNanos(TimeUtil::TimestampToNanoseconds(req.from())),
      absl::FromUnixNanos(TimeUtil::TimestampToNanoseconds(req.to())), req.billing_plan_id());
  if (!linhas.ok())
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao resumir as cobranças do dashboard: ", linhas.status().message()));
  return MontaDashboard(*linhas);
}

}  // namespace dv::billing
