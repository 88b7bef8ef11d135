/*
 * Records, makes effective, cancels and deletes the payments of a sale, and closes the sale once
 * it is paid. The operations that post read the document under a lock, check it, then change it in
 * memory and write it in one transaction, inside which the register is posted through the
 * functions of RecebimentoDoCaixa. Receivable titles are undone separately, so AddPayment and
 * EffectuatePayments list what they posted for DesfazTitulos. Events and webhooks go out after the
 * commit. PreparePayments and EffectuatePayments are the two halves of a creation with payments,
 * and ParteDeRecebimento hands everything to the service as callbacks.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "apps/config/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/farmacia.h"
#include "apps/vendas/pedido/garantia.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/pagamentos/clonagem.h"
#include "apps/vendas/pedido/pagamentos/comissao.h"
#include "apps/vendas/pedido/pagamentos/fechamento_venda.h"
#include "apps/vendas/pedido/pagamentos/financeiro.h"
#include "apps/vendas/pedido/pagamentos/formas.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_cancelamento.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_carta.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_registro.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/travas.h"
#include "apps/vendas/pedido/validation.h"
#include "apps/vendas/pedido/webhooks.h"
#include "base/log.h"
#include "dao/crud.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

using ::pedido::Pagamento;
using ::pedido::Pedido;

using types::SetTimestamp;

// In the order of ids (repeats kept), the methods found.
std::vector<::PaymentMethod::PaymentMethod> NaOrdem(const FormasPorId& formas,
                                                    const std::vector<std::string>& ids) {
  std::vector<::PaymentMethod::PaymentMethod> out;
  for (const auto& id : ids) {
    // An id without a method is dropped, so the result may be shorter than ids and its positions
    // need not match them.
    if (auto it = formas.find(id); it != formas.end()) out.push_back(it->second);
  }
  return out;
}

// What the caller left empty comes from the registered method: its name (the
// checks' messages name it). The kind is the method's, whatever the caller
// says: only cash gives change and is credited as cash, so a kind that is not
// the method's is refused. The state is the service's to give: whatever the
// caller sent is dropped.
absl::Status CompletaPelasFormas(Pagamentos* pagamentos, const FormasPorId& formas) {
  for (auto& p : *pagamentos) {
    p.clear_situacao();
    auto it = formas.find(p.formapagamentoid());
    // An unknown method passes here without an error. Both callers run ValoresDosPagamentos
    // afterwards, and that is where it is refused.
    if (it == formas.end()) continue;
    const ::PaymentMethod::PaymentMethod& forma = it->second;
    if (p.formapagamentonome().empty()) p.set_formapagamentonome(forma.nome());
    // A method registered without a kind has nothing to compare with, so the kind the caller sent
    // stays on the payment.
    if (forma.tipo_pagamento().empty()) continue;
    // Both sides go through the same normalisation, so a kind that differs only in what it folds
    // is accepted.
    if (!p.tipopagamento().empty() && str::UpperNoSpaceNoAccent(p.tipopagamento()) !=
                                          str::UpperNoSpaceNoAccent(forma.tipo_pagamento())) {
      return absl::InvalidArgumentError(
          absl::StrFormat("O tipo de pagamento %s não é o da forma %s, que é %s", p.tipopagamento(),
                          forma.nome(), forma.tipo_pagamento()));
    }
    // The registered spelling replaces the caller's. Later code compares kinds exactly, as
    // CancelaPagamentoTravado does with kTipoCartaCredito, so a spelling variant must not be
    // stored.
    p.set_tipopagamento(forma.tipo_pagamento());
  }
  return absl::OkStatus();
}

// Whether the commission share is split off this payment's movement: the
// company separates it, the document has a commission and no live payment's
// method waives it (formas: the methods read for the request, by id).
bool SeparaComissao(const ::config::Config& cfg, const Pedido& doc, const Pagamento* pagamento,
                    const Pagamentos& adicionados, const FormasPorId& formas) {
  // The configuration and the amount are tested first because they need no list of methods; a
  // commission of zero or less is never split.
  if (!cfg.vendas().split_comissao_caixa() || doc.comissaovalor() <= 0) return false;
  const auto ids = IdsParaIsencaoDeComissao(doc, pagamento, adicionados, absl::Now());
  // Several payments often share a method; the set makes each method count once in the list that
  // decides the waiver.
  const std::set<std::string> unicos(ids.begin(), ids.end());
  std::vector<::PaymentMethod::PaymentMethod> lista;
  for (const auto& id : unicos) {
    // A method that was not found is skipped, so it can't waive the commission.
    if (auto it = formas.find(id); it != formas.end()) lista.push_back(it->second);
  }
  return !ComissaoDispensada(lista);
}

// Sends one movement to the register. An unset lancaMovimento means the register is off, and this
// fails with FailedPrecondition rather than letting a payment be stored without its movement.
absl::Status Envia(const RecebimentoDoCaixa& r, const Context& ctx,
                   const ::movimentocaixa::MovimentoCaixa& mov) {
  if (!r.lancaMovimento) return absl::FailedPreconditionError(kCaixaDesligado);
  absl::Status st = r.lancaMovimento(ctx, mov);
  // A movement the register already holds counts as sent, so repeating an operation doesn't fail
  // on it. The condition is tested both on the status itself and through ErrorIs, to catch the two
  // forms in which it can arrive.
  if (absl::IsAlreadyExists(st) || grpcutil::ErrorIs(st, absl::StatusCode::kAlreadyExists))
    return absl::OkStatus();
  return st;
}

// The store's transaction of an operation that posts into the sales
// register. Where the receiving gives the registers' locks (the cloud, where
// other postings commit at once), those of the registers the postings of the
// document's payments land in are taken before the transaction begins and
// held until it has ended: no other posting reads those balances or codes
// without this one's movements.
class TransacaoDoCaixa {
 public:
  // Takes the ids of the operators whose registers have to be locked. They are gathered before the
  // transaction, so they must also cover payments that are not on the document yet; AddPayment
  // passes those separately.
  TransacaoDoCaixa(Service& s, const RecebimentoDoCaixa& r, std::set<std::string> operadores)
      : s_(s), r_(r), operadores_(std::move(operadores)) {}
  absl::Status RunInTransaction(const Context& ctx, const dao::TxFunc& fn) const {
    // Without a travaCaixa function there is nothing to lock and the store's own transaction runs
    // directly on ctx.
    if (!r_.travaCaixa) return s_.PedidoServer->dao().RunInTransaction(ctx, fn);
    auto travas = r_.travaCaixa(ctx, operadores_);
    if (!travas.ok()) return travas.status();
    // An empty list would leave back() below without an element and the postings without a lock,
    // so it is an error.
    if (travas->empty()) return absl::InternalError("o caixa das vendas não travou nenhum caixa");
    // The transaction runs on the context of the last lock taken. The locks belong to the local
    // travas, which is destroyed only after RunInTransaction has returned, and so they outlast the
    // commit or the rollback.
    return s_.PedidoServer->dao().RunInTransaction(travas->back().Ctx(), fn);
  }

 private:
  // Both members are references: the object lives on the stack of one operation and must not
  // outlive the service or the register functions it was given.
  Service& s_;
  const RecebimentoDoCaixa& r_;
  std::set<std::string> operadores_;
};

// Sends a payment's movement and, when the commission is split off, its share as a second
// movement. The caller must already be in a transaction: if the second send fails, the first one
// has gone out and only a rollback takes it back.
absl::Status EnviaComComissao(const RecebimentoDoCaixa& r, const Context& ctx,
                              const ::config::Config& cfg, const Pedido& doc,
                              const Pagamento& pagamento, const Pagamentos& adicionados,
                              const FormasPorId& formas, ::movimentocaixa::MovimentoCaixa mov) {
  std::optional<::movimentocaixa::MovimentoCaixa> parte;
  // The split gets mov by pointer and can change it, so it has to happen before mov is sent.
  // Sending first would post the movement as it was before the share was taken off.
  if (SeparaComissao(cfg, doc, &pagamento, adicionados, formas))
    parte = SplitComissaoCaixa(doc, cfg.vendas(), &mov);
  if (auto st = Envia(r, ctx, mov); !st.ok()) return st;
  if (parte) return Envia(r, ctx, *parte);
  return absl::OkStatus();
}

// The method ids of the document's payments, in order (repeats kept).
std::vector<std::string> IdsDeFormas(const Pedido& doc) { return IdsDasFormas(doc.pagamentos()); }

// A method that does not move the register (or one no longer registered,
// which is taken to move it) decides whether a payment is posted there.
bool MovimentaCaixa(const FormasPorId& formas, const Pagamento& p) {
  auto it = formas.find(p.formapagamentoid());
  return it == formas.end() || !it->second.nao_movimenta_caixa();
}

// The payments of a document cancelled in memory; the register debited for
// the effective ones. Runs inside the caller's transaction.
absl::Status EstornaTodos(Service& s, const RecebimentoDoCaixa& r, const Context& ctx,
                          const ::config::Config& cfg, Pedido& doc, const std::string& motivo) {
  // The methods are read before the payments are touched, so a failed read returns with the
  // document unchanged.
  auto formas = FormasPorIds(s, ctx, IdsDeFormas(doc));
  if (!formas.ok()) return formas.status();
  const user::User u = models::GetUserFromContext(ctx);
  // The call marks the payments on doc and hands back those that need a reversal; the loop then
  // works on these copies.
  const auto debitos =
      CancelaPagamentosDoPedido(&doc, EstornoDePagamento{motivo, u.id(), u.name(), absl::Now()});
  for (const auto& p : debitos) {
    // For each payment the register goes first, then the store-credit letter, then the receivables
    // and the payables. The first failure ends the loop, and the caller's transaction must then be
    // given up, since doc already shows the payments as cancelled.
    if (auto st =
            EstornaCaixa(r, ctx, models::IsSyncRequest(ctx, s.tokenInterno), cfg, doc, p, *formas);
        !st.ok())
      return st;
    // The same function draws on a letter when a payment is posted; with estorno true it gives the
    // amount back.
    if (auto st = UsaCartaCredito(s, ctx, p, /*estorno=*/true); !st.ok()) return st;
    if (auto st = CancelaContasReceber(*s.contasReceberClient, ctx, p); !st.ok()) return st;
    if (auto st = CancelaContasPagar(*s.contasPagarClient, ctx, p); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// A write that failed after titles were posted takes them back; what cannot
// be is logged for the finance staff (the register's movements rolled back
// with the write).
void DesfazTitulos(Service& s, const Context& ctx, const std::vector<Pagamento>& titulos) {
  for (const auto& p : titulos) {
    absl::Status st = CancelaContasReceber(*s.contasReceberClient, ctx, p);
    // Payables are tried only once the receivables are cancelled, so st holds the first failure of
    // this payment. The loop goes on to the next payment either way, so one failure doesn't leave
    // the others untouched.
    if (st.ok()) st = CancelaContasPagar(*s.contasPagarClient, ctx, p);
    if (!st.ok()) {
      log::Error("títulos de um pagamento não gravado ficaram lançados",
                 {log::Err(st), {"pagamentoId", p.id()}});
    }
  }
}

// Stock exit again for a reactivated document.
absl::Status RefazSaidaEstoque(Service& s, const Context& ctx, Pedido& doc,
                               std::string_view texto) {
  auto noFechamento = BaixaEstoqueNoFechamentoCfg(s, ctx);
  if (!noFechamento.ok()) return noFechamento.status();
  if (!*noFechamento) {
    auto v = validation::Validation::NewWithContext(ctx);
    // Two kinds of result come out of this check. The failures it returns mean that a product
    // could not be checked and are only logged; what it adds to v is a real refusal and stops the
    // reactivation below.
    for (const auto& falha : ValidadeVendaProdutosNegativos(s, ctx, v, doc)) {
      log::Warn("estoque dos produtos da venda não conferido", {log::Err(falha)});
    }
    if (!v.Validated()) return v.InvalidArgument();
  }
  if (!BaixaEstoque(doc) || doc.produtos().empty()) return absl::OkStatus();
  // The pointers lead to the document's own lines, so anything AddMovimentoEstoque writes on a
  // line lands in doc and is stored with it.
  std::vector<::pedido::Produto*> linhas;
  for (auto& p : *doc.mutable_produtos()) linhas.push_back(&p);
  return AddMovimentoEstoque(s, ctx, doc, linhas, true, texto);
}

}  // namespace

// Gathers the user ids whose registers TransacaoDoCaixa locks, from the payments of the documents
// and, when mais is not null, from payments still to be added. The set starts with the empty id
// and so is never empty: two payments by u1 and one by u2 give three entries, the empty id, u1 and
// u2.
std::set<std::string> OperadoresDosPagamentos(const std::vector<const Pedido*>& docs,
                                              const Pagamentos* mais) {
  std::set<std::string> out{""};
  for (const Pedido* doc : docs)
    for (const auto& p : doc->pagamentos()) out.insert(p.userid());
  if (mais != nullptr)
    for (const auto& p : *mais) out.insert(p.userid());
  return out;
}

// OutputParse changes the document it is given, so it gets a copy. The callers' document keeps its
// stored form and can still be used or written afterwards.
Pedido SaidaDoPedido(Service& s, const Context& ctx, const Pedido& doc) {
  Pedido copia = doc;
  s.PedidoServer->OutputParse(ctx, copia);
  return copia;
}

// ---- people ----------------------------------------------------------------------

AdaptadorDePessoas PessoasDoCaixa(Service& s, const Context& ctx) {
  AdaptadorDePessoas a;
  // The client pointer and the context are captured by value, so the returned functions don't
  // depend on the reference to the service.
  std::shared_ptr<PersonClient> cliente = s.personClient;
  a.get = [cliente, ctx](const std::string& id) -> absl::StatusOr<::person::GetResponse> {
    ::person::GetRequest r;
    r.set_id(id);
    return cliente->Get(ctx, r);
  };
  // Searches by CPF or CNPJ, the Brazilian taxpayer numbers. One result is asked for, since one
  // match is enough to identify the customer.
  a.porCpfCnpj = [cliente, ctx](const std::string& doc) -> absl::StatusOr<::person::ListResponse> {
    ::person::ListRequest r;
    r.add_cpf_cnpjs(doc);
    r.mutable_filter()->set_limit(1);
    return cliente->List(ctx, r);
  };
  // The terminal's registry is the cloud's copy: what the sale learnt about
  // its customer reaches the cloud with the sale, not through the registry.
  a.update = [](const ::person::Person&) { return absl::OkStatus(); };
  a.create = [](const ::person::Person&) -> absl::StatusOr<::person::Person> {
    // SincronizaPessoa compares the message of a failure with this constant to tell a customer who
    // is not registered from a real error, so the text must stay the same in both places.
    return absl::FailedPreconditionError(kPessoaNaoCadastradaNoCaixa);
  };
  return a;
}

// ---- cash register ----------------------------------------------------------------

absl::Status LancaCaixa(const RecebimentoDoCaixa& r, const Context& ctx, bool sync,
                        const ::config::Config& cfg, const Pedido& doc, const Pagamento& pagamento,
                        const Pagamentos& adicionados, const FormasPorId& formas) {
  // The document is checked before the payment is looked at, so a document the register can't take
  // is refused even when this payment would post nothing.
  if (auto st = ValidaDocumentoDoCaixa(doc); !st.ok()) return st;
  // A payment that is not meant for the register, or whose value is zero, succeeds without a
  // movement. Whether its method moves the register at all is not asked here: AddPayment and
  // EffectuatePayments test MovimentaCaixa before they call.
  if (!DeveLancarCaixa(pagamento) || ValorDoLancamento(pagamento) == 0) return absl::OkStatus();
  auto mov = LancamentoDoPagamento(doc, pagamento, cfg.vendas(), absl::Now(), sync);
  return EnviaComComissao(r, ctx, cfg, doc, pagamento, adicionados, formas, std::move(mov));
}

// Posts the movement that takes a payment back out of the register. Unlike LancaCaixa it tests
// MovimentaCaixa itself, so EstornaTodos and CancelaPagamentoTravado can call it for each payment
// they reverse.
absl::Status EstornaCaixa(const RecebimentoDoCaixa& r, const Context& ctx, bool sync,
                          const ::config::Config& cfg, const Pedido& doc,
                          const Pagamento& pagamento, const FormasPorId& formas) {
  if (auto st = ValidaDocumentoDoCaixa(doc); !st.ok()) return st;
  // What was never posted is never taken back.
  if (!MovimentaCaixa(formas, pagamento) || ValorDoLancamento(pagamento) == 0)
    return absl::OkStatus();
  auto mov = EstornoDoPagamento(doc, pagamento, cfg.vendas(), absl::Now(), sync);
  // No payment is being added during a reversal, so the list of new ones is empty and the waiver
  // of the commission is decided from the document and this payment.
  return EnviaComComissao(r, ctx, cfg, doc, pagamento, Pagamentos(), formas, std::move(mov));
}

// ---- closing -----------------------------------------------------------------------

absl::Status FecharVenda(Service& s, const Context& ctx, Pedido& doc, const ::config::Config& cfg,
                         const FormasPorId* formas) {
  if (auto st = ValidaIdDoFechamento(doc); !st.ok()) return st;
  // A sale that is not ready is not an error: the call returns OK and leaves its state alone.
  // Callers that need to know whether it closed compare situacao before and after, as AddPayment
  // does with fechou.
  if (!ProntoParaFechar(doc)) return absl::OkStatus();
  auto v = validation::Validation::NewWithContext(ctx);
  ValidateFechamento(v, doc);
  if (!v.Validated()) return v.InvalidArgument();
  auto noFechamento = BaixaEstoqueNoFechamentoCfg(s, ctx);
  if (!noFechamento.ok()) {
    // The underlying message is kept but the code becomes Internal, so a configuration that can't
    // be read isn't taken for a refusal of the sale.
    return absl::InternalError(
        absl::StrCat("falha ao ler configuração de vendas: ", noFechamento.status().message()));
  }
  // Stock leaves at this point only when the company is configured for it and this document moves
  // stock. The value is kept because it decides both the check here and the movement near the end.
  const bool saiNoFechamento = *noFechamento && BaixaEstoque(doc);
  std::vector<std::string> ids;
  for (const auto& p : doc.produtos()) {
    // Lines without a product id have nothing to look up in the catalogue and are left out of the
    // query.
    if (!p.produtoid().empty()) ids.push_back(p.produtoid());
  }
  std::map<std::string, ::produto::Produto> produtos;
  if (saiNoFechamento || !ids.empty()) {
    ::produto::ListProdutoRequest req;
    // The same product may be on several lines. With lines for A, B and A the query asks for two
    // ids and sets its limit to 2, so the limit never cuts off a product that was asked for.
    std::set<std::string> unicos(ids.begin(), ids.end());
    for (const auto& id : unicos) req.add_ids(id);
    req.mutable_filter()->set_limit(static_cast<int32_t>(unicos.size()));
    // With no ids the list is empty without a call, because a query with no id filter would not
    // mean "no products". The stock check below still runs then, on an empty map.
    auto lista =
        unicos.empty()
            ? absl::StatusOr<std::vector<::produto::Produto>>(std::vector<::produto::Produto>())
            : GetProducts(s, ctx, req);
    if (!lista.ok()) {
      return absl::InternalError(absl::StrCat(
          "falha ao buscar produtos para validação do fechamento: ", lista.status().message()));
    }
    for (auto& p : *lista) produtos[p.id()] = p;
    if (saiNoFechamento) ValidaEstoqueFechamentoComProdutos(v, &cfg, doc, produtos);
    // Prescriptions are checked only when a line names a catalogue product.
    if (!ids.empty()) ValidaFarmacia(ctx, v, doc, produtos);
    // Stock and prescription findings gather in the same v, so the refusal names them together.
    // This has to come before MarcaFechado, which starts changing the document.
    if (!v.Validated()) return v.InvalidArgument();
  }
  // From here on the document changes. A later failure leaves it half closed in memory, so a
  // caller that gets an error must discard it and not write it.
  MarcaFechado(&doc, absl::Now(), models::IsSyncRequest(ctx, s.tokenInterno));
  AplicaGarantia(doc);
  if (auto st = s.Escrita().AplicaRecompra(ctx, doc); !st.ok()) return st;
  // With this adapter nothing reaches the registry: updates do nothing and creation is refused.
  // The step can only work with customers the registry already holds, and no result of it stops
  // the closing.
  CadastraClienteNoFechamento(&doc, PessoasDoCaixa(s, ctx));
  // Callers post the register and the titles after the closing, from the net values settled here.
  // Cash of 120 on a sale of 100 ends with a net value of 100, so the register is credited without
  // the change.
  if (auto st = CalculaValorLiquidoPagamento(&doc); !st.ok()) return st;
  // The cost snapshot: only the lines still without a unit cost.
  if (const auto semCusto = AplicaCustoNosItens(&doc, produtos); !semCusto.empty()) {
    log::Warn(
        "venda fechada com produtos sem custo cadastrado: o custo desses itens não entra no "
        "resultado",
        {{"pedido", std::to_string(doc.numero())}, {"produtos", absl::StrJoin(semCusto, ", ")}});
  }
  // The whole list of lines goes out in one call, as pointers into the document, so what the
  // movement writes on them is stored with the sale.
  if (saiNoFechamento && !doc.produtos().empty()) {
    std::vector<::pedido::Produto*> linhas;
    for (auto& p : *doc.mutable_produtos()) linhas.push_back(&p);
    if (auto st = AddMovimentoEstoque(s, ctx, doc, linhas, true, "Saída por venda"); !st.ok())
      return st;
  }
  s.Escrita().ConsomeCupom(ctx, doc);
  // formas may be null: AddPayment and EffectuatePayments pass the methods they have read, while
  // the fechaVenda callback has none to pass.
  return LancaContasPagarComissoes(s, ctx, cfg, doc, formas);
}

// ---- webhooks ------------------------------------------------------------------------

namespace {

// The document of a closing or cancelling just committed, once its lock is
// released, after its webhooks were told of evento: a post may take the
// client's whole 15 s, and what another request writes meanwhile (a stage
// change) stays.
Pedido AvisaWebhooks(const Service& s, const Context& detached,
                     std::unique_ptr<DocumentoTravado>& travado, std::string_view evento) {
  // The document is moved out before the lock object that owns it is destroyed. After this call
  // the caller's references to doc and to the locked context are no longer usable, which is why
  // the callers pass the detached context and go on with the returned document.
  Pedido doc = std::move(travado->Doc());
  travado.reset();
  NotifyWebhooks(s, detached, doc, evento);
  return doc;
}

}  // namespace

// ---- recording payments ---------------------------------------------------------------

absl::StatusOr<::pedido::AddPaymentResponse> AddPayment(Service& s, const RecebimentoDoCaixa& r,
                                                        const Context& in,
                                                        const ::pedido::AddPaymentRequest& req) {
  Pagamentos pagamentos = req.payments();
  // This runs before the split between one and several documents, so AddPaymentMultiple is reached
  // only by requests that passed it. Only an internal request may bring payments marked as online.
  if (auto st =
          RecusaPagamentoOnlineDeFora(models::IsInternalRequest(in, s.tokenInterno), pagamentos);
      !st.ok())
    return st;
  // Several parents take another path, which receives the original request and not the copy of the
  // payments made above.
  if (req.parent_ids_size() > 1) return AddPaymentMultiple(s, r, in, req);
  // A single parent may come in either field. parentid wins, and the list is used only when
  // parentid is empty and the list has exactly one entry.
  std::string id = req.parentid();
  if (id.empty() && req.parent_ids_size() == 1) id = req.parent_ids(0);
  if (id.empty()) return absl::InvalidArgumentError("parentId nao informado");

  // From here on a client that goes away stops nothing half-way.
  const Context detached = in.WithoutCancel();
  // The lock is held from this read until travado is destroyed or AvisaWebhooks resets it. ctx and
  // doc below are references into it, so no other holder of the lock can change the sale between
  // the checks and the write.
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, id);
  if (!travado.ok()) return travado.status();
  const Context& ctx = (*travado)->Ctx();
  Pedido& doc = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::InvalidArgumentError("Pedido não encontrado");

  // A repeated online confirmation answers the document as stored.
  for (const auto& p : pagamentos) {
    // Payments without a transaction id are never taken for repeats: sending the same cash payment
    // twice records it twice.
    if (p.transactionid().empty()) continue;
    for (const auto& q : doc.pagamentos()) {
      // The id is looked for in both fields a stored payment may carry it in. This comes before
      // the test of the sale's state on purpose: the first confirmation may have closed the sale,
      // and its repeat must get the document back instead of an error about a sale that is not
      // open. One match answers the whole request, and nothing from it is recorded.
      if (q.transactionid() == p.transactionid() || q.pagamentoonlineid() == p.transactionid()) {
        ::pedido::AddPaymentResponse out;
        *out.mutable_pedido() = SaidaDoPedido(s, ctx, doc);
        return out;
      }
    }
  }
  if (doc.tipo() == "orc")
    return absl::InvalidArgumentError("impossível adicionar pagamentos a um orçamento.");
  if (doc.situacao() != "PENDENTE") {
    return absl::InvalidArgumentError(
        "Não pode adicionar pagamento para pedido que nao esteja em aberto");
  }
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  if (auto st = AutorizaDescontoDoPedido(s, ctx, &*cfg, doc); !st.ok()) return st;

  // When set, the payments are only recorded as LANCADO: the checks on full payment and credit are
  // skipped, nothing counts as paid, and neither the closing nor the register and title postings
  // run. EffectuatePayments does these later.
  const bool semLancamentos = req.skip_financial_postings();
  // Every method the request needs, read once: the stored payments' (the
  // price-table check, the commission waiver of each posting) and the new ones'.
  std::vector<std::string> idsDasFormas = IdsDeFormas(doc);
  for (auto& id : IdsDasFormas(pagamentos)) idsDasFormas.push_back(std::move(id));
  auto formas = FormasPorIds(s, ctx, idsDasFormas);
  if (!formas.ok()) return formas.status();
  // Kinds and names have to be filled in before the values are worked out, since the kind decides
  // which payments may give change and the refusals name the method.
  if (auto st = CompletaPelasFormas(&pagamentos, *formas); !st.ok()) return st;
  // Charges, what is left, net values and discounts; unknown methods and
  // store-credit letters are refused here, before anything is posted.
  auto valores = ValoresDosPagamentos(&doc, &pagamentos, *formas, s.cartasDeCredito->Disponivel());
  if (!valores.ok()) return valores.status();
  // The document in memory already carries charges and discounts at this point. The refusals below
  // simply return: nothing has been written, so the stored sale stays as it was.
  if (!semLancamentos) {
    auto v = validation::Validation::NewWithContext(ctx);
    std::vector<double> liquidos;
    for (const auto& p : pagamentos) liquidos.push_back(p.valorliquido());
    // The net values are compared with what is left after the discounts of the methods: with 100
    // to receive and a discount of 5, the amount passed is 95.
    ValidatePagamentoIntegral(v, doc, liquidos,
                              number::RoundFloat(valores->restante - valores->desconto, 2));
    if (!v.Validated()) return v.InvalidArgument();
  }
  // The price-table check takes the methods that IdsParaTabela picks from the stored and the new
  // payments, so a new payment is judged together with the ones already on the sale.
  if (auto st = ValidaTabelaDasFormas(doc, NaOrdem(*formas, IdsParaTabela(doc, pagamentos)));
      !st.ok())
    return st;
  if (!semLancamentos) {
    const AdaptadorDePessoas pessoas = PessoasDoCaixa(s, ctx);
    // The customer's credit is passed as a function rather than a value, so the people registry is
    // asked only if ValidaCrediario calls it.
    auto st = ValidaCrediario(cfg->vendas().nao_verifica_limite_credito(), doc, pagamentos, *formas,
                              models::IsSyncRequest(ctx, s.tokenInterno),
                              [&]() -> absl::StatusOr<double> {
                                return CreditoDoCliente(pessoas.get(doc.pessoa().id()));
                              });
    if (!st.ok()) return st;
  }

  const user::User u = models::GetUserFromContext(ctx);
  const AutorDoRegistro autor{u.id(), u.name(), semLancamentos};
  const auto agora = types::Time::Now(timezone::BusinessZone());
  // Copies of the completed payments. CompletaPagamento gives each a new id, and that id later
  // tells them apart from the payments the document already had.
  Pagamentos adicionados;
  for (auto& p : pagamentos) {
    // at() finds its entry here because ValoresDosPagamentos has refused any payment whose method
    // is not in the map.
    const auto& forma = formas->at(p.formapagamentoid());
    if (auto st = CompletaPagamento(&doc, &p, forma, autor, agora); !st.ok()) return st;
    auto v = validation::Validation::NewWithContext(ctx);
    // The payment is validated after it is completed, so the check sees the id, state and
    // instalments that will be stored.
    ValidatePedidoPagamento(v, p);
    if (!v.Validated()) return v.InvalidArgument();
    *adicionados.Add() = p;
  }
  // Kept before the transaction, because the closing changes situacao and the difference decides
  // which events and webhooks go out.
  const std::string antes = doc.situacao();
  // Declared outside the transaction's function so that the list survives a rollback and
  // DesfazTitulos can still use it.
  std::vector<Pagamento> titulos;

  // Closing, postings, the write and its queue row: one commit.
  const TransacaoDoCaixa transacao(s, r, OperadoresDosPagamentos({&doc}, &adicionados));
  // The locks were chosen from the stored payments and the new ones in adicionados, which are not
  // on the document until the first step inside.
  absl::Status st = transacao.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    // The new payments join the document before the closing, which works on the document's own
    // list when it settles the net values.
    for (const auto& p : adicionados) *doc.add_pagamentos() = p;
    // valortotalpago already includes the new payments, added by CompletaPagamento. On a sale of
    // 100, payments of 60 and 40 reach the total and close it, and so does 120 in cash; 60 alone
    // leaves it PENDENTE with the payment recorded and posted.
    if (!semLancamentos && doc.valortotalpago() >= doc.valortotal() &&
        doc.situacao() == "PENDENTE") {
      if (auto st = FecharVenda(s, tx, doc, *cfg, &*formas); !st.ok()) return st;
    }
    // A document read open under the lock still held passes unread.
    if (!(*travado)->LivreAoLer()) {
      auto v = validation::Validation::NewWithContext(tx);
      if (auto st = ValidaAlteracaoPedido(s, tx, v, doc, false); !st.ok()) return st;
      if (!v.Validated()) return v.InvalidArgument();
    }
    if (!semLancamentos) {
      // The payments as the closing left them (change taken out of cash):
      // the register first, then the titles.
      for (auto& p : *doc.mutable_pagamentos()) {
        bool novo = false;
        for (const auto& a : adicionados) novo = novo || a.id() == p.id();
        // Payments that were on the sale before this request were handled when they came in;
        // posting them again would credit the register twice.
        if (!novo) continue;
        if (MovimentaCaixa(*formas, p)) {
          if (auto st = LancaCaixa(r, tx, models::IsSyncRequest(tx, s.tokenInterno), *cfg, doc, p,
                                   adicionados, *formas);
              !st.ok())
            return st;
        }
        // Kept as posted (instalments included) even when posting stops half-way.
        const absl::Status lancado = LancaContasReceber(s, tx, &*cfg, doc, p, *formas);
        titulos.push_back(p);
        if (!lancado.ok()) return lancado;
        // The note's balance in the same transaction: a write that fails
        // below leaves the note as it was.
        if (auto st = UsaCartaCredito(s, tx, p, /*estorno=*/false); !st.ok()) return st;
      }
    }
    SetTimestamp(absl::Now(), doc.mutable_updatedat());
    return s.PedidoServer->dao().Update(tx, doc, {});
  });
  if (!st.ok()) {
    // The register's movements and the document went back with the transaction, but the titles
    // need an explicit cancel.
    DesfazTitulos(s, ctx, titulos);
    return st;
  }

  // True only if this request closed the sale, so a payment that leaves it open sends the payment
  // event but not the closing event, the fiscal notes or the webhooks.
  const bool fechou = doc.situacao() == "FECHADO" && antes != "FECHADO";
  if (fechou) {
    PublicaPedido(s, ctx, ::pedido::Events_Name(::pedido::EVENT_PEDIDO_FECHADO), doc);
    s.EmiteNotasAutomaticas(ctx, doc);
  }
  PublicaPedido(s, ctx, ::pedido::Events_Name(::pedido::EVENT_PEDIDO_PAGAMENTO), doc);
  ::pedido::AddPaymentResponse out;
  if (fechou) {
    // After this call doc and ctx belong to a lock that is gone, so this branch works only on the
    // returned copy and the detached context. The events above had to be published before it for
    // the same reason.
    Pedido avisado = AvisaWebhooks(s, detached, *travado, "FECHADO");
    s.PedidoServer->OutputParse(detached, avisado);
    out.mutable_pedido()->Swap(&avisado);
    return out;
  }
  // The answer takes the document: nothing reads it after.
  s.PedidoServer->OutputParse(ctx, doc);
  out.mutable_pedido()->Swap(&doc);
  return out;
}

// ---- cancelling ---------------------------------------------------------------------

absl::StatusOr<::pedido::CancelPedidoResponse> Cancel(Service& s, const RecebimentoDoCaixa& r,
                                                      const Context& in,
                                                      const ::pedido::CancelPedidoRequest& req) {
  // The id and the reason are checked on the request alone, before the lock is taken, so a bad
  // request doesn't hold up the sale.
  if (auto st = ValidaPedidoCancelamento(in, req.id(), req.reason()); !st.ok()) return st;
  const Context detached = in.WithoutCancel();
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, req.id());
  if (!travado.ok()) return travado.status();
  const Context& ctx = (*travado)->Ctx();
  Pedido& doc = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::NotFoundError("Registro não encontrado");
  // The state as read. The transaction rewrites the payments and the situation on doc, while the
  // stock return and MarcaCancelado have to go by what the sale was before.
  const Pedido lido = doc;

  ::pedido::CancelPedidoResponse out;
  // The operation works as a switch: called on a sale already cancelled, it reopens it.
  if (doc.situacao() == "CANCELADO") {
    // Reactivation: back to "PENDENTE" with nothing paid; being open, it is
    // not queued.
    DescancelaEmMemoria(&doc, absl::Now());
    // Nothing is posted to the register on this path, so the store's plain transaction is enough
    // and no register is locked. The stock exit and the document go in together, and a refused
    // exit leaves the sale cancelled.
    absl::Status st =
        s.PedidoServer->dao().RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
          if (auto st = RefazSaidaEstoque(s, tx, doc, "Saída - Reativação"); !st.ok()) return st;
          return s.PedidoServer->dao().Update(tx, doc, {});
        });
    if (!st.ok()) return st;
    *out.mutable_pedido() = SaidaDoPedido(s, ctx, doc);
    return out;
  }
  if (auto st = ValidaSituacaoCancelavel(doc); !st.ok()) return st;
  if (auto st = AutorizaCancelamento(s, ctx, doc); !st.ok()) return st;
  // A sale with an NF-e or NFC-e, the Brazilian electronic invoices, can only be cancelled
  // together with them. Without an integration that can do it, the request is refused before any
  // payment or stock is touched.
  if (!doc.nfeid().empty() || !doc.nfceid().empty()) {
    if (!s.NotasDisponiveis()) return RecusaNotaSemIntegracao(doc);
    if (auto st = s.CancelaNotasDoPedido(ctx, doc, req.reason()); !st.ok()) return st;
  }
  {
    auto v = validation::Validation::NewWithContext(ctx);
    // All payments are checked with one v, so the answer lists the problems of every payment at
    // once, between brackets. An error status, unlike a finding, ends the check immediately.
    for (const auto& p : doc.pagamentos()) {
      if (auto st = ValidateCancelPayment(s, ctx, v, p, true); !st.ok()) return st;
    }
    if (!v.Validated()) {
      return absl::FailedPreconditionError(
          absl::StrCat("[", absl::StrJoin(v.GetErrors(), " "), "]"));
    }
  }
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();

  const TransacaoDoCaixa transacao(s, r, OperadoresDosPagamentos({&doc}));
  // Reversals, stock, state and document form one commit. Doc is changed along the way, so when
  // this fails the function returns without using it any further.
  absl::Status st = transacao.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (auto st = EstornaTodos(s, r, tx, *cfg, doc, req.reason()); !st.ok()) return st;
    // The copy read at the start is asked, since doc has already had its payments cancelled.
    if (BaixaEstoque(lido) && !doc.produtos().empty()) {
      std::vector<::pedido::Produto*> linhas;
      for (auto& p : *doc.mutable_produtos()) {
        // On a closed sale the lines marked comodato are left out of the return to stock; on a
        // sale that was still open they go back with the others.
        if (lido.situacao() == "FECHADO" && p.comodato()) continue;
        linhas.push_back(&p);
      }
      if (!linhas.empty()) {
        // The false here stands where the exits pass true: the lines come back into stock. If
        // every line was left out, the call is skipped.
        if (auto st = AddMovimentoEstoque(s, tx, doc, linhas, false, "Estorno - Cancelamento");
            !st.ok())
          return st;
      }
    }
    const user::User u = models::GetUserFromContext(tx);
    // Marked last, once the reversals have succeeded, and given both the new document and the one
    // that was read.
    MarcaCancelado(&doc,
                   Cancelamento{req.reason(), u.id(), u.name(), absl::Now(),
                                models::IsSyncRequest(tx, s.tokenInterno)},
                   lido);
    SetTimestamp(absl::Now(), doc.mutable_updatedat());
    return s.PedidoServer->dao().Update(tx, doc, {});
  });
  if (!st.ok()) return st;
  // The event and the release of the coupon come before AvisaWebhooks, which moves the document
  // out and drops the lock; doc can't be used after it.
  PublicaPedido(s, ctx, "EVENT_PEDIDO_CANCEL", doc);
  s.Escrita().LiberaCupomNoCancelamento(ctx, doc);
  *out.mutable_pedido() =
      SaidaDoPedido(s, detached, AvisaWebhooks(s, detached, *travado, "CANCELADO"));
  return out;
}

// Takes back all payments of a document that is about to be deleted. It works on the caller's
// document and context, so the caller must hold the lock. It writes the document with its payments
// reversed but doesn't mark it as cancelled or remove it; that is left to the caller.
absl::Status EstornaPagamentosNaExclusao(Service& s, const RecebimentoDoCaixa& r,
                                         const Context& ctx, Pedido& doc) {
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  // The reason stored with each reversal is built from the kind of document, since a deletion
  // brings no reason of its own.
  const std::string motivo = absl::StrFormat(kMotivoExclusao, DescricaoDoTipoDocumento(doc.tipo()));
  const TransacaoDoCaixa transacao(s, r, OperadoresDosPagamentos({&doc}));
  return transacao.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (auto st = EstornaTodos(s, r, tx, *cfg, doc, motivo); !st.ok()) return st;
    SetTimestamp(absl::Now(), doc.mutable_updatedat());
    return s.PedidoServer->dao().Update(tx, doc, {});
  });
}

// ---- taking one payment back -----------------------------------------------------------

namespace {

// The reason recorded when a payment is deleted. DeletePayment hands it straight to
// CancelaPagamentoTravado, so it doesn't pass through MotivoValido as a user's text does.
constexpr char kPagamentoDeletado[] = "Pagamento deletado";

// The receivables a payment produced are keyed by the payment's id or by its
// instalments' ids.
std::vector<std::string> IdsDosTitulos(const Pagamento& p) {
  // A payment p1 with instalments a and b gives p1, a and b; instalments without an id are left
  // out, as they can't match a title.
  std::vector<std::string> ids{p.id()};
  for (const auto& parcela : p.parcelas()) {
    if (!parcela.id().empty()) ids.push_back(parcela.id());
  }
  return ids;
}

// A receivable of the payment gathered into an invoice that is still open
// holds the reversal back: the invoice goes first.
absl::Status ConfereTituloFaturado(Service& s, const Context& ctx, const Pagamento& p) {
  // Works in two reads: first the titles the payment produced, then the invoices those titles
  // point to. Only the second read tells whether an invoice is still alive, because a title keeps
  // just its id.
  const auto ids = IdsDosTitulos(p);
  ::contas::ListContasRequest req;
  req.add_origem(kOrigemPagamentoPedido);
  for (const auto& id : ids) req.add_origem_id(id);
  req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
  auto titulos = s.contasReceberClient->List(ctx, req);
  // NotFound simply means the payment produced no titles. Any other failure stops the reversal,
  // since an open invoice could go unnoticed.
  if (!titulos.ok() && !absl::IsNotFound(titulos.status())) {
    return absl::InternalError(
        absl::StrCat("falha ao consultar os títulos do pagamento: ", titulos.status().message()));
  }
  std::vector<std::string> faturas;
  std::map<std::string, int64_t> tituloDaFatura;
  if (titulos.ok()) {
    for (const auto& t : titulos->contas_list()) {
      // Each invoice is kept once, with the number of the first title found in it: titles 7 and 8
      // in the same invoice leave one entry that names title 7 in the message.
      if (t.fatura_id().empty() || tituloDaFatura.count(t.fatura_id())) continue;
      faturas.push_back(t.fatura_id());
      tituloDaFatura[t.fatura_id()] = t.numero();
    }
  }
  if (faturas.empty()) return absl::OkStatus();
  ::contas::ListContasRequest porId;
  for (const auto& id : faturas) porId.mutable_filter()->add_ids(id);
  porId.mutable_filter()->set_limit(static_cast<int64_t>(faturas.size()));
  auto lidas = s.contasReceberClient->List(ctx, porId);
  // NotFound is a failure here, unlike in the first read: the ids come from titles that name these
  // invoices.
  if (!lidas.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao consultar a fatura do título: ", lidas.status().message()));
  }
  for (const auto& f : lidas->contas_list()) {
    // A cancelled invoice no longer holds its titles. The first invoice in any other state ends
    // the search with the refusal.
    if (f.situacao() == "CANCELADO") continue;
    // The lookup only serves the message; 0 is printed should the invoice not be in the map.
    const auto it = tituloDaFatura.find(f.id());
    return absl::FailedPreconditionError(absl::StrFormat(
        "O título Nº %d desta venda está na fatura Nº %d. Cancele a fatura antes de estornar o "
        "pagamento.",
        it == tituloDaFatura.end() ? 0 : it->second, f.numero()));
  }
  return absl::OkStatus();
}

// Uses a validation of its own and keeps only the yes or no, so CancelPayment can answer with its
// own message.
bool MotivoValido(const Context& ctx, const std::string& motivo) {
  auto v = validation::Validation::NewWithContext(ctx);
  return v.IsFilled("Motivo Cancelamento", motivo, 15, 60);
}

// One payment of the locked document taken back: checks first, then, in one
// commit, the register's debit, the titles, the commissions and the document
// with its queue row. `req.parentid()` names doc.
absl::Status CancelaPagamentoTravado(Service& s, const RecebimentoDoCaixa& r, const Context& ctx,
                                     Pedido& doc, const ::pedido::CancelPaymentRequest& req) {
  if (auto st = AutorizaEstornoPagamento(s, ctx, doc); !st.ok()) return st;
  if (doc.situacao() == "CANCELADO") {
    return absl::FailedPreconditionError(
        "Não pode cancelar pagamento de pedido já cancelado. Todos os pagamentos do pedido ja "
        "foram estornados com o cancelamento do mesmo");
  }
  // Points into the document's own list, so it stays good only while no payment is added or
  // removed before the transaction has used it.
  Pagamento* alvo = nullptr;
  for (auto& p : *doc.mutable_pagamentos()) {
    if (p.id() != req.paymentid()) continue;
    // A payment already cancelled is an error when it alone is being taken back; with cancelorder
    // it is passed over instead.
    if (p.situacao() == kPagamentoCancelado) {
      if (!req.cancelorder()) return absl::FailedPreconditionError("Pagamento já cancelado");
      continue;
    }
    alvo = &p;
    break;
  }
  // With cancelorder this check of the single payment is skipped.
  if (alvo != nullptr && !req.cancelorder()) {
    auto v = validation::Validation::NewWithContext(ctx);
    if (auto st = ValidateCancelPayment(s, ctx, v, *alvo, false); !st.ok()) return st;
    if (!v.Validated()) {
      return absl::FailedPreconditionError(
          absl::StrCat("[", absl::StrJoin(v.GetErrors(), " "), "]"));
    }
  }
  // Only an effective payment matters here: one merely recorded never drew on the letter, so it
  // can be cancelled without the service.
  if (alvo != nullptr && alvo->tipopagamento() == kTipoCartaCredito &&
      alvo->situacao() == kPagamentoEfetivado && !s.cartasDeCredito->Disponivel()) {
    // The letter's use lives with the store-credit service, which this
    // terminal does not reach: nothing is taken back rather than half of it.
    return absl::FailedPreconditionError(
        "o estorno de carta de crédito não está disponível neste caixa");
  }
  if (alvo != nullptr) {
    // Checked before the transaction, so a payment whose title sits in an open invoice is refused
    // while nothing has been reversed yet.
    if (auto st = ConfereTituloFaturado(s, ctx, *alvo); !st.ok()) return st;
  }
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  // The methods of all the payments are read, not just the target's, because whether the
  // commission is split depends on the other live payments too.
  auto formas = FormasPorIds(s, ctx, IdsDeFormas(doc));
  if (!formas.ok()) return formas.status();
  const TransacaoDoCaixa transacao(s, r, OperadoresDosPagamentos({&doc}));
  return transacao.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (alvo != nullptr) {
      const user::User u = models::GetUserFromContext(tx);
      // The payment is changed on the document first and the result says whether it had been
      // effective. That has to be learnt here, since the change overwrites the state it depends
      // on.
      const bool efetivo = CancelaPagamentoEmMemoria(
          &doc, alvo, EstornoDePagamento{req.reason(), u.id(), u.name(), absl::Now()});
      // A recorded payment posted nothing: nothing to take back.
      if (efetivo) {
        if (auto st = EstornaCaixa(r, tx, models::IsSyncRequest(tx, s.tokenInterno), *cfg, doc,
                                   *alvo, *formas);
            !st.ok())
          return st;
        if (auto st = UsaCartaCredito(s, tx, *alvo, /*estorno=*/true); !st.ok()) return st;
        if (auto st = CancelaContasReceber(*s.contasReceberClient, tx, *alvo); !st.ok()) return st;
        if (auto st = CancelaContasPagar(*s.contasPagarClient, tx, *alvo); !st.ok()) return st;
        // The commissions were posted for the sale and not for one payment, so their reversal
        // takes the whole document.
        if (auto st = s.Escrita().EstornaContasPagarComissoes(tx, doc, req.reason()); !st.ok())
          return st;
      }
    }
    SetTimestamp(absl::Now(), doc.mutable_updatedat());
    // The write comes last in the transaction, so the document is stored only if each reversal
    // before it succeeded.
    return s.PedidoServer->dao().Update(tx, doc, {});
  });
}

}  // namespace

absl::StatusOr<::pedido::CancelPaymentResponse> CancelPayment(
    Service& s, const RecebimentoDoCaixa& r, const Context& in,
    const ::pedido::CancelPaymentRequest& req) {
  // Checked before the lock is taken; the fixed message is what the caller sees, whichever rule
  // the reason broke.
  if (!MotivoValido(in, req.reason()))
    return absl::InvalidArgumentError("Motivo Cancelamento nao informado");
  const Context detached = in.WithoutCancel();
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, req.parentid());
  if (!travado.ok()) return travado.status();
  const Context& ctx = (*travado)->Ctx();
  Pedido& doc = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::NotFoundError("Pedido nao encontrado");
  if (auto st = CancelaPagamentoTravado(s, r, ctx, doc, req); !st.ok()) return st;
  // Published only after the reversal has been committed. Contracts announce a change here; other
  // documents publish nothing from this operation.
  if (doc.tipo() == "TIPO_CONTRACT") {
    PublicaPedido(s, ctx, ::pedido::Events_Name(::pedido::EVENT_CONTRACT_UPDATE), doc);
  }
  ::pedido::CancelPaymentResponse out;
  *out.mutable_pedido() = SaidaDoPedido(s, ctx, doc);
  return out;
}

// Removes a payment in the way its state calls for. An effective one is reversed through the same
// path as CancelPayment, because it has postings to undo; one only recorded is taken off the list.
// In any other state that is not cancelled, the document is answered unchanged.
absl::StatusOr<::pedido::DeletePaymentResponse> DeletePayment(
    Service& s, const RecebimentoDoCaixa& r, const Context& in,
    const ::pedido::DeletePaymentRequest& req) {
  if (req.parentid().empty()) return absl::InvalidArgumentError("parentId nao informado");
  if (req.paymentid().empty()) return absl::InvalidArgumentError("paymentId nao informado");
  const Context detached = in.WithoutCancel();
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, req.parentid());
  if (!travado.ok()) return travado.status();
  const Context& ctx = (*travado)->Ctx();
  Pedido& doc = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::InvalidArgumentError("Pedido não encontrado");
  if (doc.situacao() == "FECHADO") {
    return absl::InvalidArgumentError("Não é possível deletar pagamento de pedido já fechado");
  }
  if (doc.situacao() == "CANCELADO") {
    return absl::InvalidArgumentError("Não é possível deletar pagamento de pedido cancelado");
  }
  int posicao = -1;
  // The search stops at the first match, since posicao is no longer negative.
  for (int i = 0; i < doc.pagamentos_size() && posicao < 0; ++i) {
    if (doc.pagamentos(i).id() == req.paymentid()) posicao = i;
  }
  if (posicao < 0) return absl::NotFoundError("Pagamento não encontrado");
  // A copy and not a reference: DeleteSubrange below destroys the element, and
  // ReverteAjustesDoPagamento still needs its values.
  const Pagamento pagamento = doc.pagamentos(posicao);
  if (pagamento.situacao() == kPagamentoCancelado) {
    return absl::InvalidArgumentError("Não é possível deletar pagamento já cancelado");
  }
  if (pagamento.situacao() == kPagamentoEfetivado) {
    ::pedido::CancelPaymentRequest cancela;
    cancela.set_parentid(doc.id());
    cancela.set_paymentid(pagamento.id());
    cancela.set_reason(kPagamentoDeletado);
    // The lock taken above is still held and covers the reversal. Calling CancelPayment instead
    // would take the lock on the same document a second time.
    if (auto st = CancelaPagamentoTravado(s, r, ctx, doc, cancela); !st.ok()) return st;
    if (doc.tipo() == "TIPO_CONTRACT") {
      PublicaPedido(s, ctx, ::pedido::Events_Name(::pedido::EVENT_CONTRACT_UPDATE), doc);
    }
  } else if (pagamento.situacao() == kPagamentoLancado) {
    doc.mutable_pagamentos()->DeleteSubrange(posicao, 1);
    // Runs after the removal, on a document that no longer holds the payment, and undoes the
    // adjustments the payment had brought to it.
    ReverteAjustesDoPagamento(&doc, pagamento);
    SetTimestamp(absl::Now(), doc.mutable_updatedat());
    // A recorded payment has no movement or title to take back, so a single update is enough,
    // without register locks.
    if (auto st = s.PedidoServer->dao().Update(ctx, doc, {}); !st.ok()) return st;
  }
  ::pedido::DeletePaymentResponse out;
  *out.mutable_pedido() = SaidaDoPedido(s, ctx, doc);
  return out;
}

// ---- customer ----------------------------------------------------------------------

absl::StatusOr<::pedido::SincronizaPessoaResponse> SincronizaPessoa(
    Service& s, const Context& in, const ::pedido::SincronizaPessoaRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("ID do pedido nao pode ser vazio");
  // The caller's own context is used here, not a detached one, so a client that goes away can stop
  // this operation. It posts nothing, and its one write is the save at the end.
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), in, req.id());
  if (!travado.ok()) return travado.status();
  const Context& ctx = (*travado)->Ctx();
  Pedido& doc = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::NotFoundError("Pedido nao encontrado");
  const AdaptadorDePessoas pessoas = PessoasDoCaixa(s, ctx);
  // Nobody is registered from the terminal: a customer the registry does not
  // hold stays without an id, and the answer says so below.
  if (auto st = GaranteCadastroPessoa(&doc, pessoas);
      !st.ok() && st.message() != kPessoaNaoCadastradaNoCaixa) {
    return st;
  }
  if (auto st = ValidaClienteSincronizado(doc); !st.ok()) return st;
  // All the people named on the document are read in one query, with a limit equal to the number
  // of ids. A document that names nobody with an id skips the query and is still saved.
  if (const auto ids = CollectPersonIdsForSync(doc); !ids.empty()) {
    ::person::ListRequest lr;
    for (const auto& id : ids) lr.add_ids(id);
    lr.mutable_filter()->set_limit(static_cast<int32_t>(ids.size()));
    auto lista = GetPeople(s, ctx, lr);
    if (!lista.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar cadastro de pessoas: ", lista.status().message()));
    }
    std::map<std::string, ::person::Person> porId;
    // Keyed by id, so ApplyCadastroToPedido can match each person on the document to a record in
    // whatever order the query returned them.
    for (auto& p : *lista) porId[p.id()] = p;
    ApplyCadastroToPedido(&doc, porId);
  }
  // The store as such: no write hook runs, and a closed document gets its
  // queue row in the same commit.
  auto salvo = s.PedidoServer->dao().Save(ctx, false, {&doc});
  if (!salvo.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao salvar pedido sincronizado: ", salvo.status().message()));
  }
  ::pedido::SincronizaPessoaResponse out;
  *out.mutable_pedido() = SaidaDoPedido(s, ctx, doc);
  return out;
}

// ---- creation --------------------------------------------------------------------------

absl::StatusOr<std::vector<Pagamento>> PreparePayments(Service& s, const Context& ctx,
                                                       const Pedido& original,
                                                       std::vector<Pagamento> entrada) {
  if (entrada.empty()) return std::vector<Pagamento>();
  // The charges and discounts worked out below change the document, so they go to a copy. Only the
  // payments are returned, and the document under creation stays as the caller has it.
  Pedido doc = original;
  // A document still being created may have no state yet; it counts as open, or the test below
  // would refuse its payments.
  if (doc.situacao().empty()) doc.set_situacao("PENDENTE");
  if (doc.tipo() == "orc")
    return absl::InvalidArgumentError("impossível adicionar pagamentos a um orçamento.");
  if (doc.situacao() != "PENDENTE") {
    return absl::InvalidArgumentError(
        "Não pode adicionar pagamento para pedido que nao esteja em aberto");
  }
  Pagamentos pagamentos;
  for (auto& p : entrada) *pagamentos.Add() = std::move(p);
  auto formas = FormasPorIds(s, ctx, IdsDasFormas(pagamentos));
  if (!formas.ok()) return formas.status();
  if (auto st = CompletaPelasFormas(&pagamentos, *formas); !st.ok()) return st;
  const auto idsTabela = IdsParaTabela(doc, pagamentos);
  if (auto st = ValidaTabelaDasFormas(doc, NaOrdem(*formas, idsTabela)); !st.ok()) return st;
  auto valores = ValoresDosPagamentos(&doc, &pagamentos, *formas, s.cartasDeCredito->Disponivel());
  if (!valores.ok()) return valores.status();
  const user::User u = models::GetUserFromContext(ctx);
  // The third value is semLancamentos: the payments come out as LANCADO and add nothing to the
  // paid total. They can't be posted yet, as the document isn't stored; EffectuatePayments does
  // that afterwards.
  const AutorDoRegistro autor{u.id(), u.name(), true};
  const auto agora = types::Time::Now(timezone::BusinessZone());
  std::vector<Pagamento> out;
  for (auto& p : pagamentos) {
    if (auto st = CompletaPagamento(&doc, &p, formas->at(p.formapagamentoid()), autor, agora);
        !st.ok())
      return st;
    auto v = validation::Validation::NewWithContext(ctx);
    ValidatePedidoPagamento(v, p);
    if (!v.Validated()) return v.InvalidArgument();
    // The order of the input is kept, and a single payment that fails returns an error for the
    // whole list.
    out.push_back(p);
  }
  return out;
}

// The creation step needs only to know whether it worked, so the document returned by
// EffectuatePayments is dropped.
absl::Status EfetivaPagamentos(Service& s, const RecebimentoDoCaixa& r, const Context& in,
                               const std::string& id) {
  return EffectuatePayments(s, r, in, id).status();
}

// Turns the recorded payments of a stored, open document into effective ones. It recounts what was
// paid, fills in missing net values, runs the checks that recording had skipped, marks the
// payments, and then closes and posts in one transaction. All changes before the transaction are
// in memory only, so a refusal leaves the stored document as it was.
absl::StatusOr<Pedido> EffectuatePayments(Service& s, const RecebimentoDoCaixa& r,
                                          const Context& in, const std::string& id) {
  if (id.empty()) return absl::InvalidArgumentError("parentId nao informado");
  const Context detached = in.WithoutCancel();
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, id);
  if (!travado.ok()) return travado.status();
  const Context& ctx = (*travado)->Ctx();
  Pedido& doc = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::InvalidArgumentError("Pedido nao encontrado");
  if (doc.situacao() != "PENDENTE") return absl::InvalidArgumentError("Pedido nao esta pendente");
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  double pago = 0;
  // Counts a payment by its net value, or by the amount handed over when it has no net value.
  auto conta = [](const Pagamento& p) {
    return p.valorliquido() == 0 ? p.valorpago() : p.valorliquido();
  };
  Pagamentos lancados;
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() == kPagamentoEfetivado) pago += conta(p);
    if (p.situacao() == kPagamentoLancado) *lancados.Add() = p;
  }
  // The total is rebuilt from the effective payments instead of being trusted as stored. With 60
  // effective and 40 recorded it becomes 60 here, and the loop that marks the payments brings it
  // to 100.
  doc.set_valortotalpago(number::RoundFloat(pago, 2));
  // A recorded payment without its net value keeps what recording would have
  // given it of what is left (cash after the rest is filled keeps nothing),
  // never what was handed over.
  bool semLiquido = false;
  // One missing net value is enough to work them out again for the whole list, since each depends
  // on what the others fill.
  for (const auto& p : lancados) semLiquido = semLiquido || p.valorliquido() == 0;
  if (semLiquido) {
    // What is left is the total minus what is already effective: on a sale of 100 with 30
    // effective, 70 remains, so a recorded 80 in cash gets a net value of 70.
    auto liquidos = ResolvePaymentNetAmounts(
        lancados, number::RoundFloat(doc.valortotal() - doc.valortotalpago(), 2));
    if (!liquidos.ok()) return absl::FailedPreconditionError(liquidos.status().message());
    int i = 0;
    // lancados was filled from this same list with the same filter, so index i follows the
    // recorded payments in step; other states are skipped without advancing it.
    for (auto& p : *doc.mutable_pagamentos()) {
      if (p.situacao() != kPagamentoLancado) continue;
      const double liquido = liquidos->liquidos[static_cast<size_t>(i)];
      // A net value set at recording is kept. It is then copied back to lancados, so the credit
      // check below sees the same numbers as the document.
      if (p.valorliquido() == 0) p.set_valorliquido(liquido);
      lancados[i++].set_valorliquido(p.valorliquido());
    }
  }
  auto formas = FormasPorIds(s, ctx, IdsDeFormas(doc));
  if (!formas.ok()) return formas.status();
  // A method gone from the register would make its payment count without
  // ever being posted: refused before anything is.
  if (auto st = ValidaFormasEncontradas(lancados, *formas); !st.ok()) return st;
  const AdaptadorDePessoas pessoas = PessoasDoCaixa(s, ctx);
  // Recording had skipped the credit check, so it is made here, on the recorded payments only, and
  // the customer's credit is again read only if it is needed.
  if (auto st = ValidaCrediario(cfg->vendas().nao_verifica_limite_credito(), doc, lancados, *formas,
                                models::IsSyncRequest(ctx, s.tokenInterno),
                                [&]() -> absl::StatusOr<double> {
                                  return CreditoDoCliente(pessoas.get(doc.pessoa().id()));
                                });
      !st.ok()) {
    return st;
  }
  const user::User u = models::GetUserFromContext(ctx);
  std::vector<std::string> efetivados;
  for (auto& p : *doc.mutable_pagamentos()) {
    if (p.situacao() != kPagamentoLancado) continue;
    p.set_situacao(kPagamentoEfetivado);
    p.set_userupdateid(u.id());
    p.set_userupdatenome(u.name());
    if (p.origin() == Pagamento::PAYMENT_ORIGIN_UNSPECIFIED)
      p.set_origin(Pagamento::PAYMENT_ORIGIN_OFFLINE);
    // The net value is added here, whereas CompletaPagamento adds the amount handed over: cash of
    // 120 with a net value of 100 counts as 100, which still reaches a total of 100.
    doc.set_valortotalpago(number::RoundFloat(doc.valortotalpago() + p.valorliquido(), 2));
    // The ids are remembered because, once marked, these payments can't be told from those that
    // were effective before.
    efetivados.push_back(p.id());
  }
  const std::string antes = doc.situacao();
  std::vector<Pagamento> titulos;
  const TransacaoDoCaixa transacao(s, r, OperadoresDosPagamentos({&doc}));
  absl::Status st = transacao.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    // The same rule as in AddPayment: the sale closes only when the paid total reaches its total,
    // and otherwise the payments are posted on a sale that stays open.
    if (doc.valortotalpago() >= doc.valortotal() && doc.situacao() == "PENDENTE") {
      if (auto st = FecharVenda(s, tx, doc, *cfg, &*formas); !st.ok()) return st;
    }
    for (auto& p : *doc.mutable_pagamentos()) {
      // Payments that were effective before this call have their postings already; only the ones
      // marked above go on.
      if (std::find(efetivados.begin(), efetivados.end(), p.id()) == efetivados.end()) continue;
      if (MovimentaCaixa(*formas, p)) {
        if (auto st = LancaCaixa(r, tx, models::IsSyncRequest(tx, s.tokenInterno), *cfg, doc, p,
                                 Pagamentos(), *formas);
            !st.ok())
          return st;
      }
      // Kept as posted (instalments included) even when posting stops half-way.
      const absl::Status lancado = LancaContasReceber(s, tx, &*cfg, doc, p, *formas);
      // Noted before the result is looked at, so a posting that failed part of the way is undone
      // as well.
      titulos.push_back(p);
      if (!lancado.ok()) return lancado;
      if (auto st = UsaCartaCredito(s, tx, p, /*estorno=*/false); !st.ok()) return st;
    }
    SetTimestamp(absl::Now(), doc.mutable_updatedat());
    // The write is the last step, so any failure above leaves the stored payments as LANCADO and
    // the operation can be run again.
    return s.PedidoServer->dao().Update(tx, doc, {});
  });
  if (!st.ok()) {
    DesfazTitulos(s, ctx, titulos);
    return st;
  }
  const bool fechou = doc.situacao() == "FECHADO" && antes != "FECHADO";
  if (fechou) {
    PublicaPedido(s, ctx, ::pedido::Events_Name(::pedido::EVENT_PEDIDO_FECHADO), doc);
    s.EmiteNotasAutomaticas(ctx, doc);
  }
  PublicaPedido(s, ctx, ::pedido::Events_Name(::pedido::EVENT_PEDIDO_PAGAMENTO), doc);
  // The webhook path ends the lock and empties doc, so it has its own return; the one below still
  // reads doc.
  if (fechou) return SaidaDoPedido(s, detached, AvisaWebhooks(s, detached, *travado, "FECHADO"));
  return SaidaDoPedido(s, ctx, doc);
}

namespace {

// The validated creation with the payments sent along: prepared as
// "LANCADO" before the create, made effective (posted, the sale closed when
// paid) in one commit right after it. Every other step stays the one it wraps.
class PagamentosDaCriacao : public EtapasDaCriacao {
 public:
  // Takes the steps it wraps and only a weak reference to the service, so a creation step kept
  // around doesn't keep the service alive.
  PagamentosDaCriacao(std::shared_ptr<EtapasDaCriacao> base, std::weak_ptr<Service> s,
                      std::shared_ptr<const RecebimentoDoCaixa> r)
      : base_(std::move(base)), s_(std::move(s)), r_(std::move(r)) {}
  absl::Status AdicionaProduto(const Context& ctx, Pedido& doc, ::pedido::Produto linha) override {
    return base_->AdicionaProduto(ctx, doc, std::move(linha));
  }
  absl::Status AdicionaServico(const Context& ctx, Pedido& doc, ::pedido::Servico linha) override {
    return base_->AdicionaServico(ctx, doc, std::move(linha));
  }
  absl::StatusOr<std::vector<Pagamento>> PreparaPagamentos(
      const Context& ctx, const Pedido& doc, std::vector<Pagamento> pagamentos) override {
    // Locking gives a strong reference for the length of the call, so the service can't be
    // destroyed half-way. Once it is gone the step answers Unavailable.
    auto s = s_.lock();
    if (!s) return absl::UnavailableError("serviço de pedido encerrado");
    return PreparePayments(*s, ctx, doc, std::move(pagamentos));
  }
  // The document must already be stored when this runs, because EffectuatePayments reads it again
  // by its id under its own lock.
  absl::Status LancaPagamentos(const Context& ctx, const std::string& pedido_id) override {
    auto s = s_.lock();
    if (!s) return absl::UnavailableError("serviço de pedido encerrado");
    return EfetivaPagamentos(*s, *r_, ctx, pedido_id);
  }
  absl::Status PreencheCliente(const Context& ctx, Pedido& doc) override {
    return base_->PreencheCliente(ctx, doc);
  }
  absl::Status ValidaEstoqueNegativo(const Context& ctx, validation::Validation& v,
                                     const Pedido& doc) override {
    return base_->ValidaEstoqueNegativo(ctx, v, doc);
  }

 private:
  std::shared_ptr<EtapasDaCriacao> base_;
  std::weak_ptr<Service> s_;
  std::shared_ptr<const RecebimentoDoCaixa> r_;
};

}  // namespace

// ---- wiring ------------------------------------------------------------------------------

MontaParte ParteDeRecebimento(RecebimentoDoCaixa r) {
  // The register functions move into one shared object that each callback below holds, so they
  // live as long as the last of them.
  auto rec = std::make_shared<const RecebimentoDoCaixa>(std::move(r));
  return [rec](std::weak_ptr<Service> fraco) {
    Parte p;
    p.envolveCriacao = [fraco, rec](std::shared_ptr<EtapasDaCriacao> base) {
      return std::make_shared<PagamentosDaCriacao>(std::move(base), fraco, rec);
    };
    // Lets other operations close a sale. FecharVenda changes the document but doesn't write it,
    // so whoever calls this has to write it, in the same transaction as the stock movements.
    p.fechaVenda = [fraco](const Context& ctx, Pedido& doc) -> absl::Status {
      auto sv = fraco.lock();
      if (!sv) return absl::UnavailableError("serviço de pedido encerrado");
      auto cfg = Configuracao(*sv, ctx);
      if (!cfg.ok()) return cfg.status();
      return FecharVenda(*sv, ctx, doc, *cfg, nullptr);
    };
    // A customer whose registry record changed: its data onto the document.
    p.aplicaDadosDaPessoa = [](Pedido& doc, const ::person::Person& pessoa) {
      SetPessoaFromPerson(doc.mutable_pessoa(), &pessoa);
    };
    // The caller's document and context pass straight through, so the lock on the document has to
    // be held already.
    p.estornaPagamentosNaExclusao = [fraco, rec](const Context& ctx, Pedido& doc) -> absl::Status {
      auto sv = fraco.lock();
      if (!sv) return absl::UnavailableError("serviço de pedido encerrado");
      return EstornaPagamentosNaExclusao(*sv, *rec, ctx, doc);
    };
    // Registers the operations under svc followed by the method name. The two are joined as they
    // are, so svc must bring its own separator. The first registration that fails ends the list
    // with its status. Only the operations that may post to the register capture rec.
    p.operacoes = [fraco, rec](api::MethodTable& table, const std::string& svc) -> absl::Status {
      if (auto st = RegistraOperacao<::pedido::AddPaymentRequest, ::pedido::AddPaymentResponse>(
              table, svc + "AddPayment", fraco,
              [rec](Service& sv, Context& ctx, const auto& q) {
                return AddPayment(sv, *rec, ctx, q);
              });
          !st.ok()) {
        return st;
      }
      if (auto st =
              RegistraOperacao<::pedido::CancelPaymentRequest, ::pedido::CancelPaymentResponse>(
                  table, svc + "CancelPayment", fraco,
                  [rec](Service& sv, Context& ctx, const auto& q) {
                    return CancelPayment(sv, *rec, ctx, q);
                  });
          !st.ok()) {
        return st;
      }
      if (auto st =
              RegistraOperacao<::pedido::DeletePaymentRequest, ::pedido::DeletePaymentResponse>(
                  table, svc + "DeletePayment", fraco,
                  [rec](Service& sv, Context& ctx, const auto& q) {
                    return DeletePayment(sv, *rec, ctx, q);
                  });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<::pedido::EffectuatePaymentsRequest,
                                     ::pedido::EffectuatePaymentsResponse>(
              table, svc + "EffectuatePayments", fraco,
              [rec](Service& sv, Context& ctx,
                    const auto& q) -> absl::StatusOr<::pedido::EffectuatePaymentsResponse> {
                // EffectuatePayments returns a plain document, because creation uses it too, so it
                // is wrapped in the response here.
                auto doc = EffectuatePayments(sv, *rec, ctx, q.parent_id());
                if (!doc.ok()) return doc.status();
                ::pedido::EffectuatePaymentsResponse out;
                *out.mutable_pedido() = std::move(*doc);
                return out;
              });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<::pedido::GenerateFromOrcamentoRequest,
                                     ::pedido::GenerateFromOrcamentoResponse>(
              table, svc + "GenerateFromOrcamento", fraco,
              [](Service& sv, Context& ctx, const auto& q) {
                return GenerateFromOrcamento(sv, ctx, q);
              });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<::pedido::ClonePedidoRequest, ::pedido::ClonePedidoResponse>(
              table, svc + "Clone", fraco,
              [](Service& sv, Context& ctx, const auto& q) { return Clone(sv, ctx, q); });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<::pedido::RecalcularComissaoRequest,
                                     ::pedido::RecalcularComissaoResponse>(
              table, svc + "RecalcularComissao", fraco,
              [](Service& sv, Context& ctx, const auto& q) {
                return RecalcularComissao(sv, ctx, q);
              });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<::pedido::CancelPedidoRequest, ::pedido::CancelPedidoResponse>(
              table, svc + "Cancel", fraco,
              [rec](Service& sv, Context& ctx, const auto& q) { return Cancel(sv, *rec, ctx, q); });
          !st.ok()) {
        return st;
      }
      return RegistraOperacao<::pedido::SincronizaPessoaRequest,
                              ::pedido::SincronizaPessoaResponse>(
          table, svc + "SincronizaPessoa", fraco,
          [](Service& sv, Context& ctx, const auto& q) { return SincronizaPessoa(sv, ctx, q); });
    };
    return p;
  };
}

}  // namespace dv::pedido
