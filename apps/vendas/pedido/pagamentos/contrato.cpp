/*
 * Works out the dates and charges of contract instalments from the document's contract block.
 * Period moves rest on one calendar function, which the default due date, the covered period and
 * the early-renewal check share. Late charges take the due date and the rates chosen among
 * contract, company and payment method, and hand them with the open balance to the receivables'
 * calculator. The date of a scheduled emission starts from the same due date. Date fields may be
 * stored but invalid, and some functions return them as they are, so a caller that computes with
 * the result has to check it.
 */
#include "apps/vendas/pedido/pagamentos/contrato.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/calculos.h"
#include "date/date.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "types/time.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using number::RoundFloat;
using ::pedido::Contract;
using ::pedido::Pedido;

using types::Instante;

// Rounds the seconds down rather than towards zero, so the nanos stay between 0 and 999,999,999
// even before 1970, as a protobuf Timestamp requires. Half a second before the epoch becomes -1
// second and 500,000,000 nanos.
google::protobuf::Timestamp Carimbo(absl::Time t) {
  google::protobuf::Timestamp ts;
  const absl::Duration desde = t - absl::UnixEpoch();
  const int64_t segundos = absl::ToInt64Seconds(absl::Floor(desde, absl::Seconds(1)));
  ts.set_seconds(segundos);
  ts.set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(desde - absl::Seconds(segundos))));
  return ts;
}

// Presence is asked separately because an unset message field reads as a default Timestamp, which
// is 1970-01-01 and not an absence.
bool Valido(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts);
}

// Handed on as stored, valid or not: the callers decide.
std::optional<google::protobuf::Timestamp> Presente(bool presente,
                                                    const google::protobuf::Timestamp& ts) {
  if (!presente) return std::nullopt;
  return ts;
}

bool PosPago(const Contract& c) { return c.type() == ::pedido::CONTRACT_TYPE_POST_PAID; }

// Shifts a stored date by n of the contract's own periods, where -1 goes from the end of a period
// to its start.
google::protobuf::Timestamp Move(const Contract& c, const google::protobuf::Timestamp& ts, int n) {
  return Carimbo(AvancaPeriodo(Instante(ts), c.recurrence_type(), c.recurrence_increment(), n));
}

// The order of the list is the order of precedence. Zero and negatives count as not filled in, so
// {0, 2, 1} gives 2, and a 0 at one level cannot switch off a rate set at a later one.
double PrimeiroPositivo(std::initializer_list<double> valores) {
  for (double v : valores) {
    if (v > 0) return v;
  }
  return 0;
}

}  // namespace

absl::Time AvancaPeriodo(absl::Time t, ::pedido::RecurrenceType tipo, int32_t incremento, int n) {
  // Widened to 64 bits before multiplying, so a large increment times n does not overflow an int.
  const int64_t k = static_cast<int64_t>(n) * (incremento <= 0 ? 1 : incremento);
  const absl::TimeZone utc = absl::UTCTimeZone();
  const absl::CivilSecond c = absl::ToCivilSecond(t, utc);
  // Civil seconds hold no fraction, so it is set aside here and added back at the end; otherwise a
  // moved date would lose its sub-second part.
  const absl::Duration fracao = t - absl::FromCivil(c, utc);
  absl::CivilSecond out;
  switch (tipo) {
    case ::pedido::DAILY:
      // Adding a fixed 86,400 seconds per day is exact because the arithmetic is in UTC, where no
      // day is shortened or lengthened by daylight saving.
      out = c + k * 86400;
      break;
    case ::pedido::WEEKLY:
      out = c + k * 7 * 86400;
      break;
    case ::pedido::YEARLY:
      // Civil fields normalise: a day the target month lacks rolls over.
      out = absl::CivilSecond(c.year() + k, c.month(), c.day(), c.hour(), c.minute(), c.second());
      break;
    default:
      // A month outside 1 to 12 carries into the year: November plus 3 is month 14, February of
      // the next year. Because short months roll over, moving forward and back need not return to
      // the start: 31 January 2026 goes to 3 March, and back to 3 February.
      out = absl::CivilSecond(c.year(), c.month() + k, c.day(), c.hour(), c.minute(), c.second());
      break;
  }
  return absl::FromCivil(out, utc) + fracao;
}

// The whole type must match, so "TIPO_CONTRACTSALES" is not a contract instalment here.
bool TipoContrato(const Pedido& doc) {
  const std::string tipo = absl::AsciiStrToLower(doc.tipo());
  return tipo == "ct" || tipo == "contract" || tipo == "tipo_contract";
}

// A post-paid contract returns its period end as stored, even if invalid. Otherwise the period
// start is used, and when that is unusable it is derived from the end: with a monthly recurrence
// ending on 10 April, the result is 10 March.
std::optional<google::protobuf::Timestamp> VencimentoPadrao(const Contract* c) {
  if (c == nullptr) return std::nullopt;
  if (PosPago(*c)) return Presente(c->has_recurrence_due_date(), c->recurrence_due_date());
  if (Valido(c->has_previous_due_date(), c->previous_due_date())) return c->previous_due_date();
  if (Valido(c->has_recurrence_due_date(), c->recurrence_due_date())) {
    return Move(*c, c->recurrence_due_date(), -1);
  }
  return std::nullopt;
}

std::optional<google::protobuf::Timestamp> VencimentoDaParcela(const Contract* c) {
  if (c == nullptr) return std::nullopt;
  if (Valido(c->has_due_date(), c->due_date())) return c->due_date();
  return VencimentoPadrao(c);
}

std::optional<google::protobuf::Timestamp> VencimentoDoContrato(const Pedido& doc) {
  if (!doc.has_contract()) return std::nullopt;
  // The payment type, post-paid or not, matters for contract instalments alone; for other
  // documents the fallback is simply the stored end of the recurrence, which may be invalid.
  if (TipoContrato(doc)) return VencimentoDaParcela(&doc.contract());
  const Contract& c = doc.contract();
  if (Valido(c.has_due_date(), c.due_date())) return c.due_date();
  return Presente(c.has_recurrence_due_date(), c.recurrence_due_date());
}

// Overwrites both ends of the period and leaves the due date alone. With a monthly due date of 10
// March, a post-paid instalment covers 10 February to 10 March, and any other covers 10 March to
// 10 April.
void AplicaCoberturaDoVencimento(Contract* c) {
  if (c == nullptr) return;
  const google::protobuf::Timestamp vence = c->due_date();
  if (PosPago(*c)) {
    *c->mutable_previous_due_date() = Move(*c, vence, -1);
    *c->mutable_recurrence_due_date() = vence;
  } else {
    *c->mutable_previous_due_date() = vence;
    *c->mutable_recurrence_due_date() = Move(*c, vence, 1);
  }
}

absl::Status RenovaUmCicloAFrente(const Pedido& doc, absl::Time agora) {
  const Contract& c = doc.contract();
  // Without a usable end of period there is nothing to compare, so the renewal is let through.
  if (!Valido(c.has_recurrence_due_date(), c.recurrence_due_date())) return absl::OkStatus();
  const google::protobuf::Timestamp inicio =
      Valido(c.has_previous_due_date(), c.previous_due_date())
          ? c.previous_due_date()
          : Move(c, c.recurrence_due_date(), -1);
  const absl::TimeZone& zona = timezone::BusinessZone();
  const types::Time comeco(Instante(inicio), zona);
  // Today and the start are both taken in the business zone, so the count follows the shop's
  // calendar. Coverage that starts tomorrow passes, as does one already begun; one that starts in
  // two days is refused.
  if (date::GetDaysBetweenDates(types::Time(agora, zona), comeco) <= 1) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrFormat(
      "A parcela #%d cobre a partir de %s e ainda não começou: a renovação dela fica para depois "
      "dessa data. Para trocar o plano, use Opções > Alterar serviços na parcela paga.",
      doc.numero(), absl::FormatTime("%d/%m/%Y", Instante(inicio), zona)));
}

double TotalDoCiclo(const Pedido& doc) {
  return RoundFloat(doc.valortotalproduto() + doc.valortotalservico() - doc.descontovalor() +
                        doc.acrescimovalor(),
                    2);
}

// Positive and negative changes add to separate fields and do not offset each other. On a cycle of
// 100, a change of 20 followed by one of -5 leaves the surcharge 20 higher and the discount 5
// higher.
void CobraProporcionalDaAlteracao(Pedido* doc, double valor) {
  if (doc == nullptr) return;
  if (valor != 0) {
    // The regular cycle's total has to be saved before the pro-rata enters the surcharge or
    // discount, since it is computed from those fields. A total already above 0 is kept, so a
    // second change does not replace it with a figure that includes the first.
    if (doc->has_contract() && doc->contract().full_period_total() <= 0) {
      doc->mutable_contract()->set_full_period_total(TotalDoCiclo(*doc));
    }
    if (valor > 0) {
      doc->set_acrescimovalor(RoundFloat(doc->acrescimovalor() + valor, 2));
    } else {
      doc->set_descontovalor(RoundFloat(doc->descontovalor() + std::fabs(valor), 2));
    }
  }
  CalculaTotalPedido(doc);
}

PercentuaisDeEncargos PercentuaisDoContrato(const ::config::Config& cfg, const Pedido& doc,
                                            const ::PaymentMethod::PaymentMethod* forma) {
  const auto& ajustes = cfg.vendas().contract_settings();
  const double jurosForma = forma != nullptr ? forma->integration().juros_mes_percentual() : 0;
  const double multaForma = forma != nullptr ? forma->integration().multa_percentual() : 0;
  // Interest and fine are chosen independently: a contract with 1% interest and no fine, in a
  // company whose fine is 2%, gets 1 and 2. A null payment method just contributes 0 to both.
  return PercentuaisDeEncargos{
      PrimeiroPositivo(
          {doc.contract().juros_mes_percentual(), ajustes.juros_mes_percentual(), jurosForma}),
      PrimeiroPositivo({doc.contract().multa_percentual(), ajustes.multa_percentual(), multaForma}),
  };
}

PercentuaisDeEncargos EncargosDaConta(const ::config::Config& cfg, const Pedido& doc,
                                      const ::PaymentMethod::PaymentMethod& forma) {
  if (forma.tipo_pagamento() != "BOLETO" || !forma.has_integration() ||
      forma.integration().id().empty()) {
    return {};
  }
  if (TipoContrato(doc)) return PercentuaisDoContrato(cfg, doc, &forma);
  // Outside contracts the method's own rates are used as they are, with no fallback to the
  // company's settings.
  return PercentuaisDeEncargos{forma.integration().juros_mes_percentual(),
                               forma.integration().multa_percentual()};
}

encargos::Encargos EncargosDoAtraso(const ::config::Config& cfg, const Pedido& doc,
                                    const ::PaymentMethod::PaymentMethod* forma, absl::Time agora) {
  if (!TipoContrato(doc) || doc.situacao() != "PENDENTE") return {};
  const PercentuaisDeEncargos p = PercentuaisDoContrato(cfg, doc, forma);
  const auto vencimento = VencimentoDoContrato(doc);
  // Charges apply to what is still owed: a total of 150 with 50 paid gives 100.
  const double aberto = RoundFloat(doc.valortotal() - doc.valortotalpago(), 2);
  ::contas::Contas titulo;
  if (vencimento.has_value()) *titulo.mutable_vencimento() = *vencimento;
  titulo.set_juros_mes_percentual(p.jurosMes);
  titulo.set_multa_percentual(p.multa);
  // Without a payment method, the count of days late does not start from a business day.
  const bool doDiaUtil = forma != nullptr && forma->integration().delay_from_business_day();
  return encargos::Calculate(&titulo, types::Time(agora, timezone::BusinessZone()), doDiaUtil,
                             aberto);
}

absl::Status CobraEncargosDoAtraso(
    const Context& ctx,
    const std::function<absl::StatusOr<::config::Config>(const Context&)>& configuracao,
    std::vector<Pedido>& docs, absl::Time agora) {
  std::optional<::config::Config> cfg;
  for (auto& doc : docs) {
    if (!TipoContrato(doc)) continue;
    // Read on reaching the first contract, so a list without contracts needs no configuration and
    // accepts an empty function. A failed read returns before any document has been changed, as an
    // internal error whatever the original code.
    if (!cfg.has_value()) {
      absl::StatusOr<::config::Config> lida =
          configuracao ? configuracao(ctx)
                       : absl::StatusOr<::config::Config>(
                             absl::FailedPreconditionError("configuração indisponível"));
      if (!lida.ok()) {
        return absl::InternalError(absl::StrCat(
            "falha ao buscar a configuração dos encargos do contrato: ", lida.status().message()));
      }
      cfg = *std::move(lida);
    }
    // No payment method is passed, so these rates come from the contract or the company's
    // settings.
    const encargos::Encargos e = EncargosDoAtraso(*cfg, doc, nullptr, agora);
    encargos::NaCobranca(&doc, e.dias, e.juros, e.multa);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<AjusteStatusContratos>> AjustaStatusDosContratos(
    const Context&, const AjusteStatusContratosParams&) {
  return absl::FailedPreconditionError(kSemAjusteDeStatusDosContratos);
}

// Compares the type exactly as stored, so "ct" does not qualify. The presence check matters
// because an unset block would read as a default moment. A true answer does not promise a date:
// the function below gives none for moments other than its two.
bool EmiteAntesDoPagamento(const Pedido& doc) {
  return doc.tipo() == "TIPO_CONTRACT" && doc.dfe().has_emissao_automatica() &&
         doc.dfe().emissao_automatica().momento() != ::pedido::MOMENTO_EMISSAO_PAGAMENTO;
}

std::optional<absl::Time> DataDaEmissao(const Pedido& doc) {
  const auto vencimento = VencimentoDaParcela(doc.has_contract() ? &doc.contract() : nullptr);
  // Checked again because a post-paid contract's default date can arrive here invalid.
  if (!vencimento.has_value() || !date::IsValidTimestamp(&*vencimento)) return std::nullopt;
  const absl::TimeZone& zona = timezone::BusinessZone();
  const absl::CivilDay dia = absl::ToCivilDay(Instante(*vencimento), zona);
  const auto& emissao = doc.dfe().emissao_automatica();
  switch (emissao.momento()) {
    case ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO:
      // Subtracts calendar days, so a due date of 10 March with 5 days gives 5 March at midnight,
      // across month ends too.
      return absl::FromCivil(dia - emissao.dias_antes(), zona);
    case ::pedido::MOMENTO_EMISSAO_DIA_DO_MES: {
      const absl::CivilMonth mes(dia);
      const int ultimo = (absl::CivilDay(mes + 1) - 1).day();
      // The day falls in the due date's month and is held between 1 and that month's last day: 0
      // becomes 1, and 31 in February 2026 becomes 28. It may come after the due date: day 20 for
      // an instalment due on the 10th.
      const int d = std::min(emissao.dia_do_mes() <= 0 ? 1 : emissao.dia_do_mes(), ultimo);
      return absl::FromCivil(absl::CivilDay(mes.year(), mes.month(), d), zona);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace dv::pedido
