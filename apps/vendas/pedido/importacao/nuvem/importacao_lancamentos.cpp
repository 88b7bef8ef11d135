/*
 * Posts imported sales to stock, cash register and receivables. The caller first checks the needed
 * clients, then collects the payment methods into one FormasPorId map, which the completion and
 * posting steps both read. Closed sales must be completed before they are posted, because
 * completion gives blank payments the effective status that the cash step filters on. The batch
 * step picks the new, uncancelled documents and runs the single-document step on each, sorting its
 * errors into those reported and those that end the run.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao_lancamentos.h"

#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/pagamentos/financeiro.h"
#include "apps/vendas/pedido/pagamentos/formas.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::pedido::importacao {
namespace {

constexpr char kSituacaoFechado[] = "FECHADO";
constexpr char kSituacaoCancelado[] = "CANCELADO";
constexpr char kObsDaSaida[] = "Saída por venda";

// A client is absent when the pointer is null or when it points to the placeholder type Ausente.
// The cast catches the placeholder, which a plain null test would take for a working client.
template <typename Ausente, typename Cliente>
bool Falta(const std::shared_ptr<Cliente>& c) {
  return c == nullptr || dynamic_cast<const Ausente*>(c.get()) != nullptr;
}

}  // namespace

bool PedeLancamentos(const ::pedido::ImportRequest& req) {
  return req.baixa_estoque() || req.lanca_caixa() || req.import_conta();
}

absl::Status ConfereClientesDosLancamentos(const Service& s, const RecebimentoDoCaixa& caixa,
                                           const ::pedido::ImportRequest& req) {
  if (!PedeLancamentos(req)) return absl::OkStatus();
  const auto falta = [](const char* texto) { return absl::FailedPreconditionError(texto); };
  // Required for any posting, even a stock exit alone. The checks stop at the first absence, so a
  // request lacking several clients gets just the first text.
  if (Falta<SemPaymentMethodClient>(s.paymentMethodClient)) return falta(kLancamentoSemFormas);
  if (req.baixa_estoque() && Falta<SemProductClient>(s.productClient))
    return falta(kLancamentoSemEstoque);
  if (req.lanca_caixa() && !caixa.lancaMovimento) return falta(kLancamentoSemCaixa);
  // Titles need both clients: with receivables present and payables absent, the request is still
  // refused.
  if (req.import_conta()) {
    if (Falta<SemContasReceber>(s.contasReceberClient)) return falta(kLancamentoSemContasAReceber);
    if (Falta<SemContasPagar>(s.contasPagarClient)) return falta(kLancamentoSemContasAPagar);
  }
  return absl::OkStatus();
}

absl::StatusOr<FormasPorId> FormasDosPagamentos(Service& s, const Context& ctx,
                                                const std::vector<::pedido::Pedido>& docs) {
  // Repeated ids are kept here: two sales paid with the same method push it twice.
  std::vector<std::string> ids;
  for (const auto& d : docs) {
    for (const auto& p : d.pagamentos()) {
      if (!p.formapagamentoid().empty()) ids.push_back(p.formapagamentoid());
    }
  }
  return FormasPorIds(s, ctx, ids);
}

void FechaVendaImportada(::pedido::Pedido& doc, const FormasPorId& formas) {
  if (doc.situacao() != kSituacaoFechado) return;
  // A closing time that is present but invalid counts as none. Without a creation time to replace
  // it, it is cleared rather than kept.
  if (!doc.has_datahorafechamento() || !date::IsValidTimestamp(&doc.datahorafechamento())) {
    if (doc.has_createdat()) {
      *doc.mutable_datahorafechamento() = doc.createdat();
    } else {
      doc.clear_datahorafechamento();
    }
  }
  for (auto& p : *doc.mutable_pagamentos()) {
    // Only a blank status is filled. A payment that came with another one, such as LANCADO, keeps
    // it and is later skipped by the cash step.
    if (p.situacao().empty()) p.set_situacao(kPagamentoEfetivado);
    if (p.tipopagamento().empty()) {
      auto it = formas.find(p.formapagamentoid());
      if (it != formas.end()) p.set_tipopagamento(it->second.tipo_pagamento());
    }
    // Zero is read as unset: paid 10 with net 0 becomes net 10, while paid 10 with net 9 stays at
    // 9.
    if (p.valorliquido() == 0) p.set_valorliquido(p.valorpago());
  }
}

absl::Status LancaPedidoImportado(Service& s, const RecebimentoDoCaixa& caixa, const Context& ctx,
                                  const ::config::Config* cfg, const ::pedido::ImportRequest& req,
                                  ::pedido::Pedido& doc, bool novo, const FormasPorId& formas) {
  // Re-posting a replaced document would move its stock, its cash and its
  // titles a second time: its payments come from the file with new ids.
  if (!novo) return absl::OkStatus();
  if (MomentoDaVenda(ctx, s.tokenInterno, doc).instant() > absl::Now())
    return absl::InvalidArgumentError(kVendaNoFuturo);
  const bool noCaixa = req.lanca_caixa();
  if (noCaixa) {
    // Goes through all payments before the first posting, so an unknown method on the second
    // payment cannot leave stock already moved. It also guarantees that the formas.at() lookup in
    // the cash loop finds its key.
    for (const auto& p : doc.pagamentos()) {
      if (p.situacao() == kPagamentoEfetivado && !formas.contains(p.formapagamentoid()))
        return absl::InvalidArgumentError(
            absl::StrFormat(kFormaForaDoCaixa, p.formapagamentonome()));
    }
  }
  if (req.baixa_estoque()) {
    // Pointers into the document's own lines, so they hold only while no line is added to or
    // removed from doc.
    std::vector<::pedido::Produto*> linhas;
    for (auto& l : *doc.mutable_produtos()) linhas.push_back(&l);
    if (auto st = AddMovimentoEstoque(s, ctx, doc, linhas, true, kObsDaSaida); !st.ok()) return st;
  }
  if (noCaixa) {
    // LancaCaixa takes the configuration by reference, so a null cfg is replaced by the default
    // instance; the receivables call receives the pointer as it is, null included.
    const ::config::Config& c = cfg != nullptr ? *cfg : ::config::Config::default_instance();
    for (const auto& p : doc.pagamentos()) {
      if (p.situacao() != kPagamentoEfetivado) continue;
      if (formas.at(p.formapagamentoid()).nao_movimenta_caixa()) continue;
      if (auto st = LancaCaixa(caixa, ctx, true, c, doc, p, pedido::Pagamentos(), formas); !st.ok())
        return st;
    }
  }
  if (req.import_conta()) return LancaContasReceberPedidoCompleto(s, ctx, cfg, doc, formas);
  return absl::OkStatus();
}

absl::StatusOr<std::vector<size_t>> LancaVendasImportadas(
    Service& s, const RecebimentoDoCaixa& caixa, const Context& chamada,
    const ::config::Config* cfg, const ::pedido::ImportRequest& req,
    std::vector<::pedido::Pedido>& docs, const std::set<std::string>& novos,
    const FormasPorId& formas, ::imports::ImportResponse& report) {
  const Context ctx = models::SetSyncRequest(chamada, s.tokenInterno);
  std::vector<size_t> lancados;
  for (size_t i = 0; i < docs.size(); ++i) {
    ::pedido::Pedido& doc = docs[i];
    // Replaced and cancelled documents are skipped without a report entry. This filter is why the
    // call below can pass true for novo.
    if (doc.situacao() == kSituacaoCancelado || !novos.contains(doc.id())) continue;
    const absl::Status st = LancaPedidoImportado(s, caixa, ctx, cfg, req, doc, true, formas);
    if (st.ok()) {
      lancados.push_back(i);
      continue;
    }
    // Returning here also discards the positions gathered so far, so the caller gets no partial
    // list.
    if (!grpcutil::ErrorIsBusinessRule(st)) return st;
    // Indexing the map creates the category on the first refusal, so a run without refusals has no
    // such key in the report.
    auto* e = (*report.mutable_erros_by_category())[kCategoriaNaoLancado].add_errors();
    e->set_account(absl::StrFormat("Pedido Nº %d - %s", doc.numero(), doc.pessoa().nome()));
    e->set_reason(absl::StrCat(kMotivoNaoLancado, grpcutil::ErrorMessage(st)));
  }
  return lancados;
}

}  // namespace dv::pedido::importacao
