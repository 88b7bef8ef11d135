// Contract instalments: moving a date by recurrence periods, an instalment's
// due date and the period it covers, the refusal to renew ahead of time, the
// pro-rata of a services change, and late charges; the scheduled emission's
// dates. Pure rules over the document's `contract` block, except the status
// run the cloud's store carries, which this store answers it lacks (the
// scheduled emission itself is the notes' room's).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/financeiro/contas/encargos/encargos.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "google/protobuf/timestamp.pb.h"

namespace dv::pedido {

inline constexpr char kSemAjusteDeStatusDosContratos[] =
    "DAO do pedido sem suporte ao ajuste de status dos contratos";
inline constexpr char kSemMetadata[] = "DAO do pedido sem suporte a metadata";

// t moved n periods (n may be negative) on the UTC calendar; a month day the
// target month lacks rolls into the next month (31 Jan + 1 month = 3 Mar).
// An increment of 0 or less counts as 1; unknown types move by months.
absl::Time AvancaPeriodo(absl::Time t, ::pedido::RecurrenceType tipo, int32_t incremento, int n);

// "ct", "contract" or "tipo_contract", in any case.
bool TipoContrato(const ::pedido::Pedido& doc);

// The instalment's default due date: a post-paid one's end of period, else
// its start; none without a usable date.
std::optional<google::protobuf::Timestamp> VencimentoPadrao(const ::pedido::Contract* c);
// `dueDate` when valid, else the default.
std::optional<google::protobuf::Timestamp> VencimentoDaParcela(const ::pedido::Contract* c);
// A contract instalment's due date; another document's contract `dueDate`,
// else its `recurrenceDueDate`.
std::optional<google::protobuf::Timestamp> VencimentoDoContrato(const ::pedido::Pedido& doc);

// The period covered, from `dueDate` (absent: 1970-01-01).
void AplicaCoberturaDoVencimento(::pedido::Contract* c);

// FailedPrecondition when the instalment's coverage starts after tomorrow
// (business zone): the next one is generated once this one has begun.
absl::Status RenovaUmCicloAFrente(const ::pedido::Pedido& doc, absl::Time agora);

double TotalDoCiclo(const ::pedido::Pedido& doc);

// The pro-rata of a services change on the next instalment: a surcharge
// when positive, a discount when negative; the totals recomputed always.
void CobraProporcionalDaAlteracao(::pedido::Pedido* doc, double valor);

struct PercentuaisDeEncargos {
  double jurosMes = 0;
  double multa = 0;
  friend bool operator==(const PercentuaisDeEncargos&, const PercentuaisDeEncargos&) = default;
};

// Each the first above 0 of the contract's, the company's contract
// settings', the payment method's integration's.
PercentuaisDeEncargos PercentuaisDoContrato(const ::config::Config& cfg,
                                            const ::pedido::Pedido& doc,
                                            const ::PaymentMethod::PaymentMethod* forma);
// The rates a receivable gets: only bank slips with an integration carry any.
PercentuaisDeEncargos EncargosDaConta(const ::config::Config& cfg, const ::pedido::Pedido& doc,
                                      const ::PaymentMethod::PaymentMethod& forma);
// Days late, interest and fine of an open contract instalment at `agora`.
encargos::Encargos EncargosDoAtraso(const ::config::Config& cfg, const ::pedido::Pedido& doc,
                                    const ::PaymentMethod::PaymentMethod* forma, absl::Time agora);

// The late charges of the contract instalments among docs, as a service line
// on each (in memory); the configuration read once, at the first contract.
absl::Status CobraEncargosDoAtraso(
    const Context& ctx,
    const std::function<absl::StatusOr<::config::Config>(const Context&)>& configuracao,
    std::vector<::pedido::Pedido>& docs, absl::Time agora);

struct AjusteStatusContratosParams {
  absl::Time Hoje;
  int64_t DiasPadrao = 0;
  std::map<std::string, int64_t> DiasPorOrg;
  int64_t DiasAviso = 0;
  std::string MotivoModelo;
  std::string Org;
};

struct AjusteStatusContratos {
  std::string TenantID;
  int64_t Dias = 0;
  int64_t Inativados = 0;
  int64_t Reativados = 0;
  int64_t AInativar = 0;
};

// The bulk status adjustment belongs to the cloud's store: this one answers
// FailedPrecondition `kSemAjusteDeStatusDosContratos`.
absl::StatusOr<std::vector<AjusteStatusContratos>> AjustaStatusDosContratos(
    const Context& ctx, const AjusteStatusContratosParams& params);

// A contract instalment that asks for its notes before payment.
bool EmiteAntesDoPagamento(const ::pedido::Pedido& doc);
// The day (business zone, midnight) the scheduled run issues the notes.
std::optional<absl::Time> DataDaEmissao(const ::pedido::Pedido& doc);

}  // namespace dv::pedido
