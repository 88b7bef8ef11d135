/*
 * Derives a title's amounts, status and due-date text from its value, fees and payments, and
 * converts between absl::Time and protobuf timestamps. The paid total comes first:
 * CalculaBaixaConta and the debt functions read total_pago, not the payment list, so
 * RecontaTotalPago has to run before them when it is unset. Midnight UTC of year one stands for
 * "no instant" throughout.
 */
#include "apps/financeiro/contas/valores.h"

#include "absl/strings/str_format.h"
#include "apps/financeiro/contas/encargos/encargos.h"
#include "date/date.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::contas {
namespace {

using number::R2;

constexpr int64_t kSegundosDoAnoUm = -62135596800;  // 0001-01-01T00:00:00Z

const absl::TimeZone& ZonaDoTexto() {
  static const absl::TimeZone zona =
      timezone::LoadZone(date::kSaoPaulo).value_or(timezone::BusinessZone());
  return zona;
}

}  // namespace

// Floor keeps nanos non-negative, as Timestamp requires, even before 1970: 0.25 s before the epoch
// becomes seconds -1 and nanos 750000000, where truncation would give 0 and -250000000.
google::protobuf::Timestamp ParaTimestamp(absl::Time t) {
  google::protobuf::Timestamp ts;
  const absl::Duration d = t - absl::UnixEpoch();
  ts.set_seconds(absl::ToInt64Seconds(absl::Floor(d, absl::Seconds(1))));
  ts.set_nanos(
      static_cast<int32_t>(absl::ToInt64Nanoseconds(d - absl::Floor(d, absl::Seconds(1)))));
  return ts;
}

google::protobuf::Timestamp InstanteZero() {
  google::protobuf::Timestamp ts;
  ts.set_seconds(kSegundosDoAnoUm);
  return ts;
}

// Only the exact year-one value counts as absent; a present but default Timestamp is 1970 and
// counts as an instant.
bool TemInstante(bool has, const google::protobuf::Timestamp& ts) {
  return has && !(ts.seconds() == kSegundosDoAnoUm && ts.nanos() == 0);
}

absl::Time Instante(bool has, const google::protobuf::Timestamp& ts) {
  if (!has) return absl::FromUnixSeconds(kSegundosDoAnoUm);
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

double Taxa(const ::contas::Contas& t) {
  return R2(number::Percentage(t.taxa_adm(), t.valor(), 2) + t.taxa_valor_fixo());
}

// What is owed is net of fees: valor 1000, Taxa 28 and total_pago 400 leave 572.
double ValorRestante(const ::contas::Contas& t) {
  if (t.total_pago() > t.valor()) return 0;
  return R2((t.valor() - Taxa(t)) - t.total_pago());
}

// A positive total is kept as it is, so a payment added later is not counted unless the total is
// zeroed first.
void RecontaTotalPago(::contas::Contas& t) {
  if (t.total_pago() > 0) return;
  double soma = 0;
  for (const auto& p : t.pagamentos()) soma += p.valor();
  t.set_total_pago(soma);
}

// Takes the latest dated payment, whatever the list order. With none dated, the result is the
// year-one value that TemInstante reads as absent.
google::protobuf::Timestamp DataHoraQuitacao(const ::contas::Contas& t) {
  google::protobuf::Timestamp ultima = InstanteZero();
  bool achou = false;
  for (const auto& p : t.pagamentos()) {
    if (!p.has_data_hora()) continue;
    const auto& d = p.data_hora();
    if (!achou || d.seconds() > ultima.seconds() ||
        (d.seconds() == ultima.seconds() && d.nanos() > ultima.nanos())) {
      ultima = d;
      achou = true;
    }
  }
  return ultima;
}

// Settles against the net value: with valor 1000 and Taxa 28, a total of 972 is enough. A
// cancelled title stays cancelled whatever was paid.
void CalculaBaixaConta(::contas::Contas& t) {
  if (t.situacao() == kCancelado) return;
  const double liquido = t.valor() - Taxa(t);
  if (R2(t.total_pago()) >= R2(liquido)) {
    t.set_situacao(kQuitado);
    // A valid settlement date already present is kept, so recalculating does not move it.
    if (!t.has_data_hora_quitacao() || !date::IsValidTimestamp(&t.data_hora_quitacao())) {
      *t.mutable_data_hora_quitacao() = DataHoraQuitacao(t);
    }
    return;
  }
  // A settled title whose total fell short again reopens, and its date must go because
  // ValidateFields refuses one on a pending title.
  t.set_situacao(kPendente);
  t.clear_data_hora_quitacao();
}

double DividaDeCadastro(const ::contas::Contas& t) {
  return t.situacao() == kPendente ? ValorRestante(t) : 0;
}

// Overwrites the title's debt and charges, so pass a copy to keep the stored values, as
// BaixaPorTransacao does. The base is derived afresh, not read from divida, so repeated calls do
// not pile charges onto it: 572 with 5.20 of interest and 11.44 of fine gives 588.64.
void CalculaDividaAtualizada(::contas::Contas& t, absl::Time agora) {
  const double divida = DividaDeCadastro(t);
  const encargos::Encargos e =
      encargos::Calculate(&t, types::Time(agora, timezone::BusinessZone()), false, divida);
  t.set_dias_atraso(static_cast<int32_t>(e.dias));
  t.set_valor_juros(e.juros);
  t.set_valor_multa(e.multa);
  t.set_divida(R2(R2(e.juros + e.multa) + divida));
}

// Days are counted towards the due date: due on the 15th, the 10th gives 5 to go, and the 18th
// gives -3, shown as 3 days late.
void CalculaSituacaoDias(::contas::Contas& t, absl::Time agora) {
  const absl::TimeZone& zona = ZonaDoTexto();
  const types::Time vencimento(Instante(t.has_vencimento(), t.vencimento()), zona);
  if (t.situacao() == kQuitado) {
    std::string texto = "Quitada";
    if (TemInstante(t.has_data_hora_quitacao(), t.data_hora_quitacao())) {
      const types::Time quitacao(Instante(true, t.data_hora_quitacao()), zona);
      const int64_t d = date::GetDaysBetweenDates(quitacao, vencimento);
      if (d > 0) {
        texto = absl::StrFormat("Quitada %d dias antes", d);
      } else if (d < 0) {
        texto = absl::StrFormat("Quitada %d dias de atraso", -d);
      } else {
        texto = "Quitada no vencimento";
      }
    }
    t.set_situacao_dias(texto);
    return;
  }
  if (t.situacao() == kCancelado) {
    t.clear_situacao_dias();
    return;
  }
  const int64_t d = date::GetDaysBetweenDates(types::Time(agora, zona), vencimento);
  if (d > 0) {
    t.set_situacao_dias(absl::StrFormat("A vencer em %d dias", d));
  } else if (d == 0) {
    t.set_situacao_dias("Vencendo HOJE");
  } else {
    t.set_situacao_dias(absl::StrFormat("Atrasada em %d dias", -d));
  }
}

}  // namespace dv::contas
