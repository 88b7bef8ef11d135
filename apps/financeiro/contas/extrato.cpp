#include "apps/financeiro/contas/extrato.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "date/date.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

// The statement rows at the top of the short (WhatsApp) message.
constexpr size_t kLinhasDoResumo = 10;

std::string DinheiroDoExtrato(double v) { return number::FormatMoney(v, "BRL", 2); }

std::string DataDoExtrato(bool has, const google::protobuf::Timestamp& ts) {
  if (!has || !date::IsValidTimestamp(&ts)) return "";
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()),
                          timezone::BusinessZone());
}

std::string ParcelaDoExtrato(const ::contas::Contas& t) {
  if (t.parcela().empty()) return "";
  // A label that already says "k/n" is shown as it is.
  if (t.parcelas() > 1 && t.parcela().find('/') == std::string::npos) {
    return absl::StrFormat("%s/%d", t.parcela(), t.parcelas());
  }
  return t.parcela();
}

}  // namespace

RelatorioContasData MontaRelatorioContas(const std::string& empresa, const std::string& cliente,
                                         const std::string& periodo,
                                         const std::vector<::contas::Contas>& titulos,
                                         absl::Time agora) {
  RelatorioContasData d;
  d.Empresa = empresa;
  d.ClienteNome = cliente;
  d.Periodo = periodo;
  d.Total = static_cast<int64_t>(titulos.size());
  const absl::TimeZone& zona = timezone::BusinessZone();
  const absl::Time hoje = absl::FromCivil(absl::ToCivilDay(agora, zona), zona);
  double total = 0, pago = 0;
  for (const auto& t : titulos) {
    ContaDoRelatorio r;
    r.Descricao = t.descricao();
    r.Documento = t.num_documento();
    r.Parcela = ParcelaDoExtrato(t);
    r.Vencimento = DataDoExtrato(t.has_vencimento(), t.vencimento());
    r.Valor = DinheiroDoExtrato(t.valor());
    r.Pago = DinheiroDoExtrato(t.total_pago());
    r.Saldo = DinheiroDoExtrato(std::max(0.0, t.valor() - t.total_pago()));
    if (t.situacao() == "QUITADO") {
      ++d.Quitadas;
      r.Situacao = "Quitada";
      const std::string em = DataDoExtrato(t.has_data_hora_quitacao(), t.data_hora_quitacao());
      if (!em.empty()) r.Situacao += " em " + em;
    } else {
      ++d.EmAberto;
      const bool vencida = t.has_vencimento() && date::IsValidTimestamp(&t.vencimento()) &&
                           absl::FromUnixSeconds(t.vencimento().seconds()) < hoje;
      if (vencida) ++d.Vencidas;
      r.Situacao = vencida ? "Vencida" : "Em aberto";
    }
    total += t.valor();
    pago += t.total_pago();
    d.Contas.push_back(std::move(r));
  }
  d.ValorTotal = DinheiroDoExtrato(total);
  d.ValorPago = DinheiroDoExtrato(pago);
  d.Saldo = DinheiroDoExtrato(std::max(0.0, total - pago));
  d.Resumo.assign(d.Contas.begin(), d.Contas.begin() + std::min(kLinhasDoResumo, d.Contas.size()));
  d.Restantes = d.Contas.size() > kLinhasDoResumo
                    ? static_cast<int64_t>(d.Contas.size() - kLinhasDoResumo)
                    : 0;
  return d;
}

RelatorioContasData ExemploRelatorioContas() {
  RelatorioContasData d;
  d.Empresa = "EMPRESA EXEMPLO";
  d.ClienteNome = "CLIENTE EXEMPLO LTDA";
  d.Periodo = "setembro de 2026";
  d.Total = 2;
  d.Quitadas = 1;
  d.EmAberto = 1;
  d.Vencidas = 1;
  d.ValorTotal = "R$ 770,00";
  d.ValorPago = "R$ 420,00";
  d.Saldo = "R$ 350,00";
  d.Contas = {
      {"MENSALIDADE SETEMBRO", "1024", "1/1", "10/09/2026", "R$ 420,00", "R$ 420,00", "R$ 0,00",
       "Quitada em 09/09/2026"},
      {"PEDIDO 1051", "1051", "2/3", "25/09/2026", "R$ 350,00", "R$ 0,00", "R$ 350,00", "Vencida"}};
  d.Resumo = d.Contas;
  d.Restantes = 0;
  return d;
}

}  // namespace dv::contas
