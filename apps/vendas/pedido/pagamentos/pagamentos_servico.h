// Receiving a sale on the terminal: recording payments (`AddPayment`), the
// closing of a paid sale (`FecharVenda`), cancelling and reactivating
// (`Cancel`), the payments taken back before a delete, and the customer
// brought in step with the people registry (`SincronizaPessoa`).
//
// Every operation that changes a document's money runs under the document's
// record lock and writes in one transaction: the cash movements, the closed
// or cancelled document and its queue row commit together or not at all, and
// events go out only after the commit. Refusals come before anything is
// posted.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/financeiro/movimentocaixa/movimento_caixa.pb.h"
#include "apps/vendas/pedido/pagamentos/cliente_dados.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "dao/trava.h"

namespace dv::pedido {

inline constexpr char kCaixaDesligado[] = "o caixa não está ligado às vendas neste terminal";
inline constexpr char kPessoaNaoCadastradaNoCaixa[] =
    "o cadastro de pessoas do caixa não cadastra pessoas";
inline constexpr char kMotivoExclusao[] = "CANCELADO DEVIDO EXCLUSAO DE %s NO SISTEMA";

// Stores one cash movement on the terminal's register; an AlreadyExists
// answer (the same source, source id and operation) counts as done.
using LancaMovimentoCaixa =
    std::function<absl::Status(const Context&, const ::movimentocaixa::MovimentoCaixa&)>;

// What the terminal hands the receiving of a sale.
struct RecebimentoDoCaixa {
  // Unset: every payment that would move the register is refused.
  LancaMovimentoCaixa lancaMovimento;
  // The locks of the registers a sale's postings land in, held until the
  // caller's transaction has ended, for a caller that posts inside one where
  // other postings run at once (the cloud's payments and import: taken after
  // the document's lock, before the transaction). `operadores`: the users
  // whose payments it may post or take back ("" for the caller): the sales
  // register is locked, and each operator's own where the company keeps one
  // register per operator. Never empty; the last lock's context carries them
  // all. Unset: each posting locks by itself, or nothing else writes
  // meanwhile (the terminal).
  std::function<absl::StatusOr<std::vector<dao::Trava>>(const Context&,
                                                        const std::set<std::string>& operadores)>
      travaCaixa;
};

// Who made the payments of docs (and of `mais`), with "" for the caller: the
// users the postings of an operation on them are made by.
std::set<std::string> OperadoresDosPagamentos(const std::vector<const ::pedido::Pedido*>& docs,
                                              const Pagamentos* mais = nullptr);

// The people registry as the receiving sees it, over the service's people
// client, in ctx (reads join its transaction): by id and by CPF/CNPJ; an update stores nothing;
// nobody is created ("o cadastro de pessoas do caixa não cadastra pessoas").
AdaptadorDePessoas PessoasDoCaixa(Service& s, const Context& ctx);

// The credit of one effective payment (and its commission share) on VENDAS;
// `formas`: the methods the request read, by id (the stored payments' and the
// new ones'), which decide the commission waiver.
// `sync`: the call is the sync loop's upload.
absl::Status LancaCaixa(const RecebimentoDoCaixa& r, const Context& ctx, bool sync,
                        const ::config::Config& cfg, const ::pedido::Pedido& doc,
                        const ::pedido::Pagamento& pagamento, const Pagamentos& adicionados,
                        const FormasPorId& formas);
// The debit that takes an effective payment's credit back; nothing for a
// method that does not move the register (`formas` by id, as above).
absl::Status EstornaCaixa(const RecebimentoDoCaixa& r, const Context& ctx, bool sync,
                          const ::config::Config& cfg, const ::pedido::Pedido& doc,
                          const ::pedido::Pagamento& pagamento, const FormasPorId& formas);
// Closes a pending sale that is paid in full, in memory: checks, customer
// registration (its failures only logged), net amounts, cost snapshot and,
// when the company's stock leaves at closing, the stock exit. A document not
// ready is left alone. The caller stores it. `formas`: the methods of every
// payment of the document, as the request read them; null to read them here.
absl::Status FecharVenda(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                         const ::config::Config& cfg, const FormasPorId* formas);

absl::StatusOr<::pedido::AddPaymentResponse> AddPayment(Service& s, const RecebimentoDoCaixa& r,
                                                        const Context& ctx,
                                                        const ::pedido::AddPaymentRequest& req);
// Cancels a pending or closed document (its effective payments debited back,
// its stock returned, one write with its queue row) or reactivates a
// cancelled one.
absl::StatusOr<::pedido::CancelPedidoResponse> Cancel(Service& s, const RecebimentoDoCaixa& r,
                                                      const Context& ctx,
                                                      const ::pedido::CancelPedidoRequest& req);
absl::StatusOr<::pedido::SincronizaPessoaResponse> SincronizaPessoa(
    Service& s, const Context& ctx, const ::pedido::SincronizaPessoaRequest& req);

// The delete hook's share: every live payment of doc cancelled in memory with
// the deletion reason, the register debited for the effective ones and the
// document written once, all in the transaction ctx carries.
absl::Status EstornaPagamentosNaExclusao(Service& s, const RecebimentoDoCaixa& r,
                                         const Context& ctx, ::pedido::Pedido& doc);

// The payments sent with a new document, ready to be stored as "LANCADO".
absl::StatusOr<std::vector<::pedido::Pagamento>> PreparePayments(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc,
    std::vector<::pedido::Pagamento> pagamentos);

// Makes the document's recorded ("LANCADO") payments effective: posted and,
// when they cover the total, the sale closed, in one commit; answers the
// document. `EfetivaPagamentos` is the validated creation's step after the
// create.
absl::StatusOr<::pedido::Pedido> EffectuatePayments(Service& s, const RecebimentoDoCaixa& r,
                                                    const Context& ctx, const std::string& id);
absl::Status EfetivaPagamentos(Service& s, const RecebimentoDoCaixa& r, const Context& ctx,
                               const std::string& id);

// One payment taken back under the document's lock: its register credit
// debited, its titles and the commissions cancelled, the document back to
// "PENDENTE" and written with its queue row, in one commit. A payment only
// recorded posted nothing and takes nothing back.
absl::StatusOr<::pedido::CancelPaymentResponse> CancelPayment(
    Service& s, const RecebimentoDoCaixa& r, const Context& ctx,
    const ::pedido::CancelPaymentRequest& req);
// A recorded payment removed; an effective one cancelled with the reason
// "Pagamento deletado". Open documents only.
absl::StatusOr<::pedido::DeletePaymentResponse> DeletePayment(
    Service& s, const RecebimentoDoCaixa& r, const Context& ctx,
    const ::pedido::DeletePaymentRequest& req);

// Several open documents settled with one set of payments, in the order of
// their ids, each through the single-document road and its own commit.
absl::StatusOr<::pedido::AddPaymentResponse> AddPaymentMultiple(
    Service& s, const RecebimentoDoCaixa& r, const Context& ctx,
    const ::pedido::AddPaymentRequest& req);

// A new open document (a sale by default) from a quote, numbered and out of
// stock; the quote marked "GEROU VENDA" and linked to it (at most ten), both
// in one commit.
absl::StatusOr<::pedido::GenerateFromOrcamentoResponse> GenerateFromOrcamento(
    Service& s, const Context& ctx, const ::pedido::GenerateFromOrcamentoRequest& req);

// The answer's copy of a stored document (the output hook run on it).
::pedido::Pedido SaidaDoPedido(Service& s, const Context& ctx, const ::pedido::Pedido& doc);

// Receiving a sale as a part of the service (`Dependencias::partes`): the
// update hook's closing, the delete hook's payments, the validated creation's
// payments, and the AddPayment, Cancel and SincronizaPessoa routes.
MontaParte ParteDeRecebimento(RecebimentoDoCaixa r);

}  // namespace dv::pedido
