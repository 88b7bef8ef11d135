/*
 * Decides whether the fields of a title agree with one another and whether a new payment fits what
 * the title still owes, writing its messages into a validation collector. ValidaConta works on a
 * private copy whose debt is derived first, because the status rules read it, then runs the field
 * rules and the numeric limits on one collector. ValidateAddPagamento takes another path: it
 * prices the remaining balance with charges at the payment's date and compares the payment with
 * that total. Both paths leave the title passed in unchanged.
 */
#include "apps/financeiro/contas/validacao.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/financeiro/contas/encargos/encargos.h"
#include "apps/financeiro/contas/valores.h"
#include "date/date.h"
#include "filter/dates.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

using number::R2;

// The text goes in as an argument of "%s", not as the format itself, so a percent sign inside it,
// for example from a stored situacao, is not taken for a conversion.
void Mensagem(validation::Validation& v, const std::string& texto) {
  v.AddMessage("%s", {validation::Any(texto)});
}

// Ties debt, paid total and settlement date to the status. The debt must already be derived:
// ValidaConta sets it to ValorRestante for a pending title and to 0 otherwise, so a pending title
// of 1000 with 1000 paid and no fees arrives with 0, under the 0.01 minimum.
void ValidaSituacao(validation::Validation& v, const ::contas::Contas& t) {
  const std::string& s = t.situacao();
  if (s == kPendente) {
    v.IsGTFloat64(absl::StrFormat("Dívida nao pode ser zero se a situação é '%s'", kPendente),
                  t.divida(), 0.01);
  } else if (s == kCancelado) {
    if (t.total_pago() > 0) {
      Mensagem(v, absl::StrFormat("Uma conta não pode ser cancelada se já houve pagamento para a "
                                  "mesma(total pago é %s)",
                                  number::FormatMoney(t.total_pago(), "BRL", 2)));
    }
    v.IsFilled("Para cancelar uma conta, é preciso digitar o motivo", t.motivo_cancelamento(), 15,
               120);
  } else if (s == kQuitado) {
    if (t.divida() != 0 || std::isnan(t.divida())) {
      Mensagem(v, absl::StrFormat("Dívida precisa ser zero se situação é '%s'", kQuitado));
    }
    // A year-one instant counts as missing, just like an unset field.
    if (!TemInstante(t.has_data_hora_quitacao(), t.data_hora_quitacao())) {
      v.IsFilled("Data/Hora quitacao", "", 0, 0);
    }
  } else {
    v.IsIn("Situação", s, {kPendente, kQuitado, kCancelado});
  }
}

// Accepts three shapes: no periodicity at all, a periodicity with 2 to 120 periods, or an
// open-ended one whose quantity is at most 1. With the open-ended flag set, a quantity of 1 passes
// and 2 is refused.
void ValidaPeriodicidade(validation::Validation& v, const ::contas::Contas& t) {
  if (t.periodicidade() != ::contas::PERIODICIDADE_UNSPECIFIED) {
    if (t.parcelas() > 1)
      Mensagem(v, "Não é possível usar Parcelas e Periodicidade ao mesmo tempo");
    if (!t.periodicidade_indeterminada()) {
      if (t.periodicidade_quantidade() < 2) {
        Mensagem(v, "Informe a quantidade de períodos (mínimo 2) ou marque Prazo indeterminado");
      } else if (t.periodicidade_quantidade() > 120) {
        Mensagem(v, "Quantidade de períodos não pode ser maior que 120");
      }
    } else if (t.periodicidade_quantidade() > 1) {
      Mensagem(v, "Prazo indeterminado não aceita quantidade de períodos");
    }
    return;
  }
  // Reached only without a periodicity, when a quantity or the open-ended flag has nothing to
  // apply to.
  if (t.periodicidade_indeterminada() || t.periodicidade_quantidade() > 0) {
    Mensagem(v, "Informe a Periodicidade para conta fixa/recorrente");
  }
}

void ValidaPagamento(validation::Validation& v, const ::contas::Pagamento& p) {
  v.IsFilled("Id do pagamento", p.id(), 26, 37);
  // The system id has 6 characters and would miss the minimum of 26, so it is exempt from the
  // length rule.
  if (p.user_id() != kUsuarioDoSistema) v.IsFilled("UserID", p.user_id(), 26, 37);
  v.IsByteLength("UserName", p.user_name(), 2, 120);
  v.IsFilled("FormaPagamentoId", p.forma_pagamento_id(), 1, 37);
  v.IsFilled("FormaPagamentoNome", p.forma_pagamento_nome(), 3, 50);
  v.IsGTFloat64(absl::StrFormat("Valor do pagamento: %s", p.forma_pagamento_nome()), p.valor(),
                0.01);
  v.IsByteLength("Id da transacao", p.identificacao_transacao(), 1, 30);
}

}  // namespace

void ValidateFields(validation::Validation& v, const ::contas::Contas& t) {
  v.IsByteLength("Observação", t.obs(), 5, 250);
  v.IsFilled("Descrição", t.descricao(), 1, 120);
  v.IsByteLength("Nº Documento", t.num_documento(), 1, 30);
  v.IsFilled("Id da Pessoa", t.pessoa_id(), 26, 37);
  v.IsByteLength("Nome da Pessoa", t.pessoa_nome(), 2, 120);
  v.IsGTFloat64("Valor", t.valor(), 0.01);
  // Cancelled titles are held to this too. CalculaBaixaConta returns early for them without
  // clearing the date, so a cancellation must not leave one behind.
  if (TemInstante(t.has_data_hora_quitacao(), t.data_hora_quitacao()) && t.situacao() != kQuitado) {
    Mensagem(v,
             "Data de Quitação não pode ser preenchido se ainda a conta possui dívida a quitar.");
  }
  ValidaSituacao(v, t);
  v.IsGTFloat64("Total pago", t.total_pago(), 0);
  // One ceiling serves both daily amounts, interest and fine: a title of 1000 gives 1000 * 2 / 100
  // = 20, so 25 a day is refused for either.
  const double teto = R2(t.valor() * 2 / 100);
  v.InRangeFloat64("Juros dia valor não pode ser maior que 2% do valor da conta",
                   t.juros_dia_valor(), 0, teto);
  v.InRangeFloat64("Juros dia percentual", t.juros_dia_percentual(), 0, 2);
  v.InRangeInt("Juros dias após vencimento", t.juros_dias_apos_vencimento(), 0, 365);
  v.InRangeFloat64("Multa diária", t.multa_dia_valor(), 0, teto);
  v.InRangeFloat64("multa percentual", t.multa_dia_percentual(), 0, 2);
  v.InRangeFloat64("Juros ao mês", t.juros_mes_percentual(), 0, 100);
  v.InRangeFloat64("Multa", t.multa_percentual(), 0, 100);
  v.InRangeInt("Dias para pagar após o vencimento", t.dias_pagamento_apos_vencimento(), 0, 365);
  v.IsGTInt("Multa dias após vencimento", t.multa_dias_apos_vencimento(), 0);
  if (!TemInstante(t.has_vencimento(), t.vencimento())) {
    Mensagem(v, "Data de Vencimento é obrigatório");
  }
  ValidaPeriodicidade(v, t);
  for (const auto& p : t.pagamentos()) ValidaPagamento(v, p);
}

void ValidaLimites(validation::Validation& v, const ::contas::Contas& t) {
  const std::pair<const char*, double> valores[] = {{"Valor", t.valor()},
                                                    {"Taxa administrativa", t.taxa_adm()},
                                                    {"Taxa fixa", t.taxa_valor_fixo()},
                                                    {"Cotação da moeda", t.cotacao_moeda()}};
  // Ordered comparisons with NaN are false, so a range test can let it through; isfinite catches
  // it and the infinities. The two fees matter as much as the value, since Taxa carries them into
  // the debt.
  for (const auto& [nome, x] : valores) {
    if (!std::isfinite(x)) Mensagem(v, absl::StrFormat("%s precisa ser um número", nome));
  }
  if (t.parcelas() > kMaximoDeParcelas) {
    Mensagem(v, absl::StrFormat("Parcelas não pode ser maior que %d", kMaximoDeParcelas));
  }
}

// The ceiling is the remaining balance plus interest and fine at the payment's date. With 600
// remaining and 12.50 of charges the total is 612.50: a payment of 612.50 passes and 612.51 is
// refused. A title that is not pending gets its message, and the amount and date rules still run.
std::vector<std::string> ValidateAddPagamento(validation::Validation& v,
                                              const ::contas::Contas& armazenada,
                                              const ::contas::Pagamento& p, absl::Time agora) {
  if (armazenada.situacao() != kPendente) {
    Mensagem(v, absl::StrFormat("Só pode ser adicionado pagamento se a conta estiver pendente,\n"
                                "\t\t\tessa conta está '%s'",
                                armazenada.situacao()));
  }
  // A payment with no date, or with an invalid timestamp, is priced at agora and skips the
  // future-date rule below.
  const bool datado = p.has_data_hora() && date::IsValidTimestamp(&p.data_hora());
  const absl::Time referencia = datado ? Instante(true, p.data_hora()) : agora;
  v.IsGTFloat64("Valor do pagamento", p.valor(), 0.01);
  const double restante = ValorRestante(armazenada);
  const encargos::Encargos e = encargos::Calculate(
      &armazenada, types::Time(referencia, timezone::BusinessZone()), false, restante);
  const double encargos = R2(e.juros + e.multa);
  const double total = R2(encargos + restante);
  // Both sides are rounded so that binary noise does not refuse an exact payment: 0.1 + 0.2 is
  // slightly more than 0.3 in a double.
  if (total < R2(p.valor())) {
    if (encargos > 0) {
      Mensagem(v,
               absl::StrFormat("A soma dos pagamentos não pode ser maior que a divida total: R$ "
                               "%.2f, sendo R$ %.2f de juros e multa até %s",
                               total, encargos,
                               absl::FormatTime("%d/%m/%Y", referencia, timezone::BusinessZone())));
    } else {
      Mensagem(v, "A soma dos pagamentos não pode ser maior que a divida total");
    }
  }
  if (datado) {
    // The limit is the end of the day in the business zone, not agora: at 10:00 a payment dated
    // 23:00 today passes, and one dated tomorrow is refused.
    const absl::Time fim_de_hoje = filter::dates::EndOfDay({agora, timezone::BusinessZone()});
    if (referencia > fim_de_hoje)
      Mensagem(v, "Data do Pagamento não pode ser maior que a data atual");
  }
  return v.GetErrors();
}

absl::Status ValidaConta(const Context& ctx, const ::contas::Contas& t) {
  ::contas::Contas c = t;
  // Replaces whatever debt the caller sent, so the status rules judge the derived one. It relies
  // on situacao and total_pago being current; payments not yet summed into total_pago do not lower
  // it.
  c.set_divida(DividaDeCadastro(c));
  auto v = validation::Validation::NewWithContext(ctx);
  ValidateFields(v, c);
  ValidaLimites(v, c);
  if (!v.Validated()) return absl::InvalidArgumentError(v.Error());
  return absl::OkStatus();
}

}  // namespace dv::contas
