// Charges seen from outside: the customer's public page (which marks a sent
// charge read), the customer's claim of payment, and the dashboard of a
// period summed up by the charges' store. Cloud-only: nothing on the terminal
// builds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/billing/billing.pb.h"
#include "base/context.h"
#include "base/ligacao.h"
#include "dao/trava.h"
#include "models/token_interno.h"
#include "pb/apps/vendas/billing/billing_server.h"

namespace dv::dao::postgres {
class PgDatabase;
}

namespace dv::billing {

// One line of the store's summary of a period.
struct LinhaDashboard {
  std::string Bloco;  // "total", "canal", "status", "plano", "origem", "cliente" or "dia"
  std::string Chave;
  std::string Rotulo;
  int32_t Envios = 0;
  int32_t Documentos = 0;
  int32_t Clientes = 0;
  double Valor = 0;
  int32_t Falhas = 0;
  int32_t Lidas = 0;
  int32_t Alegou = 0;
  int32_t Automaticas = 0;
};

// What sums a period of charges up: a store that can do it itself, or the
// statement over the PostgreSQL store's table (ResumoNoPostgres).
class AgregadorDashboard {
 public:
  virtual ~AgregadorDashboard() = default;
  virtual absl::StatusOr<std::vector<LinhaDashboard>> ResumoDashboard(
      const Context& ctx, const std::string& org_id, absl::Time de, absl::Time ate,
      const std::string& billing_plan_id) = 0;
};

struct Dependencias {
  // The charges' store; the CRUD server is built over it.
  std::shared_ptr<dao::Crud> store;
  // The company's record. Unset or failing: the page shows no company name.
  std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)> org;
  // The online-payment address of a sales document ("" when it has none).
  // Unset or failing: the page shows no payment link.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& pedido_id)>
      linkDePagamento;
  // Marks the public page's reads as the process's own.
  models::TokenInterno tokenInterno;
  // Now. Unset: the system clock.
  std::function<absl::Time()> agora;
  // The period's summary of the dashboard. Unset: the PostgreSQL store's
  // (ResumoNoPostgres), or the store itself when it offers one; none (the
  // SQLite store) answers that the store does not sum the dashboard up.
  std::shared_ptr<AgregadorDashboard> resumo;
};

class Service {
 public:
  static absl::StatusOr<std::shared_ptr<Service>> New(Dependencias d);

  absl::StatusOr<::billing::GetPublicResponse> GetPublic(
      const Context& ctx, const ::billing::GetPublicRequest& req) const;
  absl::StatusOr<::billing::ClaimPaymentResponse> ClaimPayment(
      const Context& ctx, const ::billing::ClaimPaymentRequest& req) const;
  absl::StatusOr<::billing::DashboardResponse> Dashboard(
      const Context& ctx, const ::billing::DashboardRequest& req) const;

  const BillingServer& server() const { return server_; }

 private:
  Service(Dependencias d, BillingServer server) : d_(std::move(d)), server_(std::move(server)) {}
  // The charge a public page names, read under its record lock in the
  // page's own context: change it and write it back through Grava before
  // the lock goes.
  absl::StatusOr<dao::RegistroTravado> CobrancaPublica(const Context& ctx,
                                                       const std::string& org_id,
                                                       const std::string& id) const;
  // Writes the charge whole through the lock's context (the store, not the
  // server, which would wait for the lock held here).
  absl::Status Grava(const dao::RegistroTravado& lida, ::billing::Billing& b) const;
  Context ContextoPublico(const Context& ctx, const std::string& org_id) const;
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }

  Dependencias d_;
  BillingServer server_;
};

// The service as the cloud builds it: the store, the company's record and
// the payment link of a document given, or left out by the calling
// deployment in `nao_aqui` with its reason; anything else fails with the
// names (the program must not start). Not declared: `tokenInterno`, a
// setting, `agora`, the clock of the tests, and `resumo`, which defaults to
// the store's own.
absl::StatusOr<std::shared_ptr<Service>> Liga(Dependencias d, const NaoAqui& nao_aqui);

// The summary of a period by one statement over the table of a PostgreSQL
// store of charges: the charges whose `createdAt` falls in the period, days
// in São Paulo's time.
std::shared_ptr<AgregadorDashboard> ResumoNoPostgres(
    std::shared_ptr<dao::postgres::PgDatabase> store);

// The dashboard from the store's lines: totals, the five groups (most
// sendings first, then by label) and the days in order.
::billing::DashboardResponse MontaDashboard(const std::vector<LinhaDashboard>& linhas);
// The client's address: the first of "x-forwarded-for" and "x-real-ip" that
// has a value, up to its first comma, trimmed.
std::string ExtractClientIp(const Context& ctx);
// "grpcgateway-user-agent", else "user-agent".
std::string ExtractUserAgent(const Context& ctx);

}  // namespace dv::billing
