// One set of payments for several open documents: every document checked
// and the whole balance covered before anything is recorded, then each
// document paid off in the order of the ids through the single-document
// road (its own lock, commit, closing and events).
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/pagamentos/formas.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "base/errors.h"
#include "grpc/status_errors.h"
#include "number/number.h"

namespace dv::pedido {
namespace {

using number::RoundFloat;
using ::pedido::Pagamento;
using ::pedido::Pedido;

// Documents that passed every rule, copied out of the list result. saldos has an entry for each
// document in docs, which RepartePorDocumento relies on, and total is the sum of those balances in
// cents.
struct DocumentosAReceber {
  std::vector<Pedido> docs;  // in the order of the ids
  std::map<std::string, double> saldos;
  double total = 0;
};

// Takes off only the paid sum; recorded payments are not looked at here. Rounding drops binary
// leftovers, so a settled document compares as exactly 0.
double Saldo(const Pedido& doc) { return RoundFloat(doc.valortotal() - doc.valortotalpago(), 2); }

// The first rule that keeps a document from being received, or "".
std::string ProblemaDoDocumento(const Pedido& doc) {
  if (doc.tipo() == "orc")
    return absl::StrFormat("Nº %d é um orçamento e não recebe pagamento", doc.numero());
  if (doc.situacao() != "PENDENTE") {
    return absl::StrFormat("Nº %d não está PENDENTE (situação atual: %s)", doc.numero(),
                           doc.situacao());
  }
  if (!doc.mesclagemid().empty())
    return absl::StrFormat("Nº %d foi usado em mesclagem", doc.numero());
  for (const auto& p : doc.pagamentos()) {
    // Saldo does not take a recorded payment off, so letting the document through would charge
    // that amount a second time. Effective payments are no obstacle: a partly paid document can be
    // received.
    if (p.situacao() == kPagamentoLancado) {
      return absl::StrFormat("Nº %d possui pagamentos lançados pendentes de efetivação",
                             doc.numero());
    }
  }
  // A balance of 0 would also get no share in RepartePorDocumento, and its AddPayment call would
  // go out without payments.
  if (Saldo(doc) <= 0) return absl::StrFormat("Nº %d não possui saldo a receber", doc.numero());
  return "";
}

// Collects the problems of all the documents and refuses them together, so the caller sees the
// full list at once. One bad document refuses the whole request.
absl::StatusOr<DocumentosAReceber> CarregaDocumentos(
    Service& s, const Context& ctx,
    const google::protobuf::RepeatedPtrField<std::string>& pedidos) {
  std::vector<std::string> ids;
  std::set<std::string> vistos;
  for (const auto& id : pedidos) {
    // Skips empty ids and repeats, keeping the first position: a, b, a becomes a, b. A repeated id
    // would otherwise add its balance to the total twice.
    if (!id.empty() && vistos.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) return absl::InvalidArgumentError("Nenhum pedido informado para o recebimento");
  ::Filter f;
  for (const auto& id : ids) f.add_ids(id);
  f.set_limit(static_cast<int64_t>(ids.size()));
  auto lidos = s.PedidoServer->dao().List(ctx, f);
  if (!lidos.ok())
    return absl::InternalError(absl::StrCat("falha ao buscar pedidos: ", lidos.status().message()));
  // These pointers refer to records owned by lidos, which must outlive the map; the accepted
  // documents are copied into out.
  std::map<std::string, const Pedido*> porId;
  for (const auto& r : *lidos) {
    const auto* doc = static_cast<const Pedido*>(r.get());
    porId[doc->id()] = doc;
  }
  DocumentosAReceber out;
  std::vector<std::string> problemas;
  // Follows the requested ids and not the list result, which fixes the order of payment and
  // exposes ids that were not found.
  for (const auto& id : ids) {
    auto it = porId.find(id);
    std::string problema = it == porId.end() ? absl::StrFormat("Pedido %s não encontrado", id)
                                             : ProblemaDoDocumento(*it->second);
    if (!problema.empty()) {
      problemas.push_back(std::move(problema));
      continue;
    }
    out.docs.push_back(*it->second);
    out.saldos[id] = Saldo(*it->second);
    out.total = RoundFloat(out.total + out.saldos[id], 2);
  }
  if (!problemas.empty()) return grpcutil::ErrorInvalidArgument("", problemas);
  return out;
}

// The methods of the payments and of what the documents already hold, by
// id; one list call.
absl::StatusOr<FormasPorId> FormasEnvolvidas(Service& s, const Context& ctx,
                                             const DocumentosAReceber& a,
                                             const Pagamentos& pagamentos) {
  // The methods of stored payments are needed too, for the price table check in
  // AddPaymentMultiple.
  std::vector<std::string> ids = IdsDasFormas(pagamentos);
  for (const auto& doc : a.docs) {
    for (auto& id : IdsDasFormas(doc.pagamentos())) ids.push_back(std::move(id));
  }
  auto formas = FormasPorIds(s, ctx, ids);
  if (!formas.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar formas de pagamento: ", formas.status().message()));
  }
  return formas;
}

// Net value of each payment against the whole balance, and the change; the
// payments get their methods' kinds.
absl::StatusOr<ValoresLiquidos> LiquidosDosPagamentos(Pagamentos& pagamentos,
                                                      const FormasPorId& formas, double total) {
  // Must run before the loop, where formas.at throws on an id that is not in the map.
  if (auto st = ValidaFormasEncontradas(pagamentos, formas); !st.ok()) return st;
  double pago = 0;
  for (auto& p : pagamentos) {
    // The registered method's kind replaces the one in the request, because the kind decides which
    // payments may give change.
    p.set_tipopagamento(formas.at(p.formapagamentoid()).tipo_pagamento());
    pago = RoundFloat(pago + p.valorpago(), 2);
  }
  // Paying more is allowed at this point; ResolvePaymentNetAmounts then accepts the excess only if
  // cash can return it.
  if (total > pago) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "O total dos pagamentos (R$ %.2f) deve quitar o saldo total dos pedidos selecionados "
        "(R$ %.2f) — o recebimento múltiplo não permite pagamento parcial",
        pago, total));
  }
  auto valores = ResolvePaymentNetAmounts(pagamentos, total);
  if (!valores.ok()) return absl::InvalidArgumentError(valores.status().message());
  return valores;
}

// Each document paid off in order from the payments in order; a payment may
// be split over several documents.
std::map<std::string, Pagamentos> RepartePorDocumento(const DocumentosAReceber& a,
                                                      const Pagamentos& pagamentos,
                                                      const std::vector<double>& liquidos) {
  // What is left of each payment's net value, reduced as documents take their parts. The change is
  // already out, so the parts add up to the balances.
  std::vector<double> sobra = liquidos;
  std::map<std::string, Pagamentos> out;
  for (const auto& doc : a.docs) {
    double falta = a.saldos.at(doc.id());
    for (int i = 0; i < pagamentos.size() && falta > 0; ++i) {
      if (sobra[i] <= 0) continue;
      // With balances 60 and 40, a card of 70 and cash with net value 30, the first document takes
      // 60 of the card and the second takes the other 10 plus the 30 in cash.
      const double parte = std::min(falta, sobra[i]);
      Pagamento copia = pagamentos[i];
      // The copy is a new payment of its own: parts of one payment must not share an id, and
      // instalments made for the whole amount would not fit a part.
      copia.clear_id();
      copia.set_valorpago(parte);
      copia.set_valorliquido(0);
      copia.clear_parcelas();
      copia.clear_situacao();
      *out[doc.id()].Add() = std::move(copia);
      // Without rounding, 0.3 - 0.1 is 0.19999999999999998, and a payment of 0.2 would keep a tiny
      // remainder that becomes a stray part of the next document.
      falta = RoundFloat(falta - parte, 2);
      sobra[i] = RoundFloat(sobra[i] - parte, 2);
    }
  }
  return out;
}

}  // namespace

absl::StatusOr<::pedido::AddPaymentResponse> AddPaymentMultiple(
    Service& s, const RecebimentoDoCaixa& r, const Context& in,
    const ::pedido::AddPaymentRequest& req) {
  if (req.payments().empty())
    return absl::InvalidArgumentError("Nenhum pagamento informado para o recebimento");
  if (req.skip_financial_postings()) {
    return absl::InvalidArgumentError(
        "Recebimento de vários pedidos não suporta pagamentos sem lançamentos financeiros");
  }
  // A caller that goes away halfway must not stop the run between two documents, when some are
  // already paid and others not.
  const Context ctx = in.WithoutCancel();
  auto documentos = CarregaDocumentos(s, ctx, req.parent_ids());
  if (!documentos.ok()) return documentos.status();
  Pagamentos pagamentos = req.payments();
  for (const auto& p : pagamentos) {
    if (p.formapagamentoid().empty())
      return absl::InvalidArgumentError("Informe a forma de pagamento de todos os pagamentos");
    // Written as a negation so that NaN is refused as well.
    if (!(p.valorpago() > 0))
      return absl::InvalidArgumentError("Pagamento com valor zerado ou negativo");
  }
  auto formas = FormasEnvolvidas(s, ctx, *documentos, pagamentos);
  if (!formas.ok()) return formas.status();
  auto valores = LiquidosDosPagamentos(pagamentos, *formas, documentos->total);
  if (!valores.ok()) return valores.status();
  auto partes = RepartePorDocumento(*documentos, pagamentos, valores->liquidos);
  // Checks the price tables of all the documents before the first AddPayment, since a refusal
  // found later would come after other documents were paid.
  for (const auto& doc : documentos->docs) {
    std::vector<::PaymentMethod::PaymentMethod> tabela;
    for (const auto& id : IdsParaTabela(doc, partes[doc.id()])) {
      if (auto it = formas->find(id); it != formas->end()) tabela.push_back(it->second);
    }
    if (auto st = ValidaTabelaDasFormas(doc, tabela); !st.ok()) return st;
  }
  ::pedido::AddPaymentResponse out;
  // Starts as the cash handed over beyond the whole balance. The documents receive only net parts,
  // so their own calls know nothing of this change.
  double troco = valores->troco;
  for (size_t i = 0; i < documentos->docs.size(); ++i) {
    const Pedido& doc = documentos->docs[i];
    ::pedido::AddPaymentRequest um;
    um.set_parentid(doc.id());
    *um.mutable_payments() = partes[doc.id()];
    auto recebido = AddPayment(s, r, ctx, um);
    if (!recebido.ok()) {
      // On the first document nothing has been received yet, so the status goes back as it is.
      // Later failures do not undo the earlier documents, and the message says so.
      if (i == 0) return recebido.status();
      return absl::FailedPreconditionError(absl::StrFormat(
          "Falha ao receber o pedido Nº %d: %s. Os pedidos anteriores da seleção já foram "
          "recebidos — confira antes de tentar novamente.",
          doc.numero(), RpcErrorText(recebido.status())));
    }
    // A cash discount makes the documents cheaper while the cash handed
    // over stays the same: it goes back as change.
    const auto& gravados = recebido->pedido().pagamentos();
    const int novos = um.payments_size();
    // The new payments are taken to be the last ones stored: with 3 stored and 2 new, k runs over
    // 1 and 2. The k >= 0 test skips the loop if fewer are stored than were sent.
    for (int k = gravados.size() - novos; k >= 0 && k < gravados.size(); ++k) {
      // Only cash needs this. For a card the discount lowers the amount charged, while cash of 100
      // with a discount of 5 has already been handed over and 5 goes back.
      if (gravados[k].tipopagamento() == kTipoDinheiro)
        troco = RoundFloat(troco + gravados[k].descontovalor(), 2);
    }
    *out.add_pedidos() = recebido->pedido();
  }
  out.set_troco(troco);
  return out;
}

}  // namespace dv::pedido
