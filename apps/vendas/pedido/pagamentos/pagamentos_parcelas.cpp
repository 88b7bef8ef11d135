/*
 * Splits a payment into instalments and works out the fees and the acquirer's payout, rounding
 * amounts to cents at each step. GeraParcelamentoEm rebuilds the instalments from the method's
 * rules and takes the anticipation amount from GetValorAntecipacao. CalculaReceberAdquirente reads
 * the fees stored on those instalments, so it has to run afterwards. The checkout address is
 * independent of both.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_parcelas.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "number/number.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using number::R2;
double Pct(double x, double p) { return number::Percentage(number::Value(x), number::Value(p), 2); }

using types::SetTimestamp;

}  // namespace

absl::Status GeraParcelamentoEm(::pedido::Pagamento* pagamento,
                                const ::PaymentMethod::PaymentMethod& forma,
                                const dv::types::Time& base) {
  int n = pagamento->numeroparcelas();
  // The corrected count is written back so that it matches the instalments generated.
  if (n <= 0) {
    n = 1;
    pagamento->set_numeroparcelas(1);
  }

  // The due dates are copied out first because clearing the instalments destroys them.
  std::vector<google::protobuf::Timestamp> vencimentosInformados;
  for (const auto& p : pagamento->parcelas()) {
    vencimentosInformados.push_back(p.vencimento());
  }
  const bool comVencimentos = !vencimentosInformados.empty();
  pagamento->clear_parcelas();
  if (comVencimentos && static_cast<int>(vencimentosInformados.size()) != n) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "foram informados %d vencimentos para %d parcelas", vencimentosInformados.size(), n));
  }

  std::vector<int> dias;
  for (const auto& regra : forma.parcelas()) dias.push_back(regra.dias());
  // A method without rules behaves as one rule of 30 days, so it accepts a single instalment and
  // refuses two.
  if (dias.empty()) dias.push_back(30);
  // This also keeps dias[i - 1] in range in the loop below; surplus rules are simply not used.
  if (static_cast<int>(dias.size()) < n) {
    return absl::InvalidArgumentError(absl::StrCat(kErrParcelasAlemDoCadastro, " ", forma.nome()));
  }

  pagamento->set_cartaoredeadquirente(forma.adquirente_nome());
  pagamento->set_cartaoredeadquirentecnpj(forma.adquirente_cnpj());
  if (pagamento->cartaonomecartaoadministradora().empty()) {
    pagamento->set_cartaonomecartaoadministradora(forma.bandeira());
  }
  pagamento->set_moedatiporecebimento(forma.tipo_moeda_baixa());

  // For 100 in 3, q is 33.33 and r is 0.01, so the first instalment is 33.34. For 200 in 3, q is
  // 66.67 and r is -0.01, giving 66.66 first.
  const double q = R2(pagamento->valorliquido() / n);
  const double r = R2(pagamento->valorliquido() - R2(q * n));

  // The rule of the last chosen instalment sets the rate for all of them. The size test matters
  // when the method has no rules and dias holds only the default.
  double taxaAdm = forma.taxa_adm();
  if (forma.parcelas_size() >= n && forma.parcelas(n - 1).taxa() > 0) {
    taxaAdm = forma.parcelas(n - 1).taxa();
  }

  const double qf = R2(forma.taxa_valor_fixo() / n);
  const double rf = R2(forma.taxa_valor_fixo() - R2(qf * n));

  const double antecipacao = GetValorAntecipacao(*pagamento, forma, taxaAdm);
  const double qa = R2(antecipacao / n);
  const double ra = R2(antecipacao - R2(qa * n));

  // A positive quotation is required because it is the divisor below.
  const bool outraMoeda =
      pagamento->moedatiporecebimento() != "BRL" && pagamento->moedacotacao() > 0;
  for (int i = 1; i <= n; ++i) {
    const bool primeira = i == 1;
    ::pedido::Parcelas* parcela = pagamento->add_parcelas();
    parcela->set_id(str::Uuid());
    parcela->set_parcela(absl::StrFormat("%d/%d", i, n));
    parcela->set_valor(primeira ? R2(r + q) : q);

    // The percentage fee is taken in the currency received: 100 at a quotation of 5 is charged on
    // 20.
    double baseDaTaxa = parcela->valor();
    if (outraMoeda) {
      parcela->set_valortipomoeda(R2(parcela->valor() / pagamento->moedacotacao()));
      baseDaTaxa = parcela->valortipomoeda();
    }
    parcela->set_taxaadm(taxaAdm);
    parcela->set_taxaadmvalor(Pct(baseDaTaxa, taxaAdm));
    parcela->set_taxavalorfixo(primeira ? R2(rf + qf) : qf);
    parcela->set_taxaantecipacao(forma.taxa_antecipacao());
    parcela->set_taxaantecipacaovalor(primeira ? R2(qa + ra) : qa);

    if (comVencimentos) {
      *parcela->mutable_vencimento() = vencimentosInformados[i - 1];
    } else {
      // Each rule's days count from base, not from the previous due date.
      SetTimestamp(base.AddDate(0, 0, dias[i - 1]), parcela->mutable_vencimento());
    }
  }
  return absl::OkStatus();
}

absl::Status GeraParcelamento(::pedido::Pagamento* pagamento,
                              const ::PaymentMethod::PaymentMethod& forma) {
  return GeraParcelamentoEm(pagamento, forma, dv::types::Time::Now());
}

// With 200 paid, 2% administration, 1 fixed and 3% anticipation: fees are 5, and 3% of 195 is
// 5.85.
double GetValorAntecipacao(const ::pedido::Pagamento& pagamento,
                           const ::PaymentMethod::PaymentMethod& forma, double taxaAdm) {
  const double pago = pagamento.valorpago();
  const double taxas = R2(Pct(pago, taxaAdm) + forma.taxa_valor_fixo());
  return Pct(R2(pago - taxas), forma.taxa_antecipacao());
}

void CalculaReceberAdquirente(::pedido::Pagamento* pagamento,
                              const ::PaymentMethod::PaymentMethod& forma) {
  pagamento->set_adquirentetaxapercentual(forma.taxa_adm());
  // The totals restart at zero so that a repeated call does not add to the earlier sums.
  pagamento->set_adquirentevalorreceber(0);
  pagamento->set_adquirentetaxavalor(0);
  pagamento->set_adquirentetaxafixavalor(0);
  for (auto& parcela : *pagamento->mutable_parcelas()) {
    // When the method has no rate, the first instalment with one supplies it.
    if (pagamento->adquirentetaxapercentual() == 0 && parcela.taxaadm() > 0) {
      pagamento->set_adquirentetaxapercentual(parcela.taxaadm());
    }
    // The gross must be in the same currency as the fee subtracted from it.
    const double bruto = parcela.valortipomoeda() > 0 && pagamento->moedacotacao() > 0
                             ? parcela.valortipomoeda()
                             : parcela.valor();
    parcela.set_adquirentevalorreceber(
        R2(bruto - parcela.taxaadmvalor() - parcela.taxavalorfixo()));
    pagamento->set_adquirentevalorreceber(
        R2(pagamento->adquirentevalorreceber() + parcela.adquirentevalorreceber()));
    pagamento->set_adquirentetaxavalor(
        R2(pagamento->adquirentetaxavalor() + parcela.taxaadmvalor()));
    pagamento->set_adquirentetaxafixavalor(
        R2(pagamento->adquirentetaxafixavalor() + parcela.taxavalorfixo()));
  }
}

void GeraLinkPagamentoEm(std::string_view frontendBase, std::string_view orgId,
                         ::pedido::Pedido* doc) {
  // A null document is ignored. The id must already be set, since the address ends with it.
  if (doc == nullptr) return;
  doc->mutable_transactions_online()->set_checkout_url(absl::StrFormat(
      "%s/%s/checkout/%s", std::string(frontendBase), std::string(orgId), doc->id()));
}

}  // namespace dv::pedido
