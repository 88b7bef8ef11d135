/*
 * Assembles a copy of a sales document and, when the source is a recurring contract, stores it as
 * the contract's next cycle. `Clone` locks and reads the source, refuses one that already has a
 * renewal, and has `GetClone` build the copy, at the stored prices or at those of the catalogue.
 * One transaction then takes out stock, creates the copy and, for a renewal, writes its id back to
 * the source; the event and the images come after it. `BuildClone` stops at the assembled
 * document. Order matters in `GetClone`: line totals first, then the discount or surcharge that
 * restores the full period's value, then the document total.
 */
#include "apps/vendas/pedido/pagamentos/clonagem.h"

#include <memory>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/copia.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/escrita.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/otica.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/servico.h"
#include "apps/vendas/pedido/travas.h"
#include "apps/vendas/pedido/validation.h"
#include "base/log.h"
#include "date/date.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

using ::pedido::Contract;
using ::pedido::Pedido;

// Presence is asked for separately because an unset protobuf timestamp reads as second zero, 1
// January 1970, and not as missing.
bool TimestampUsavel(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts);
}

google::protobuf::Timestamp ComoTimestamp(absl::Time t) {
  google::protobuf::Timestamp ts;
  types::SetTimestamp(t, &ts);
  return ts;
}

absl::Time ComoInstante(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

void CopiaFiscalECobranca(const Pedido& origem, Pedido& c) {
  const auto& dfe = origem.dfe();
  // Tested before `mutable_dfe`, which would create the block and make an empty one look present.
  // Only the automatic-issue settings go over; nothing else of the source's block does.
  if (dfe.nfse().nfse_auto_emite() || dfe.nfe().nfe_auto_emite() || dfe.has_emissao_automatica()) {
    auto* d = c.mutable_dfe();
    if (dfe.has_emissao_automatica()) *d->mutable_emissao_automatica() = dfe.emissao_automatica();
    if (dfe.nfse().nfse_auto_emite()) d->mutable_nfse()->set_nfse_auto_emite(true);
    if (dfe.nfe().nfe_auto_emite()) d->mutable_nfe()->set_nfe_auto_emite(true);
  }
  const auto& billing = origem.billing();
  if (billing.ignore_billing_plan()) c.mutable_billing()->set_ignore_billing_plan(true);
  const auto& cartao = billing.auto_charge();
  // The card goes over only when charging is enabled and there is a token; otherwise the copy has
  // no `auto_charge` at all. Fields are copied by name, so a new one must be added here to reach
  // the copy.
  if (cartao.enabled() && !cartao.card_token().empty()) {
    auto* a = c.mutable_billing()->mutable_auto_charge();
    a->set_enabled(true);
    a->set_gateway(cartao.gateway());
    a->set_payment_method_id(cartao.payment_method_id());
    a->set_card_token(cartao.card_token());
    a->set_card_last4(cartao.card_last4());
    a->set_card_brand(cartao.card_brand());
    a->set_installments(cartao.installments());
  }
}

// The line at the catalogue's price of today.
absl::Status PrecoAtualDoProduto(Service& s, const Context& ctx, ::pedido::Produto& l) {
  // A line without a catalogue id has nothing to look up and keeps its copied price.
  if (l.produtoid().empty()) return absl::OkStatus();
  ::produto::ListProdutoRequest req;
  req.add_ids(l.produtoid());
  auto lista = GetProducts(s, ctx, req);
  if (!lista.ok())
    return absl::InternalError(absl::StrCat("falha ao buscar produto no cadastro: ",
                                            grpcutil::ErrorMessage(lista.status())));
  if (lista->empty())
    return absl::NotFoundError(
        absl::StrFormat("produto '%s' não encontrado no cadastro", l.nome()));
  const auto& p = lista->front();
  l.set_nome(p.nome());
  // The old price is cleared before the call below, so it cannot remain as today's price. The
  // totals come last because they read the unit price.
  l.set_valorunitario(0);
  InputParseProdutoItemBaseadoProduto(&l, p);
  l.set_valorsubtotal(number::R2(l.quantidade() * l.valorunitario()));
  // Discount and surcharge are amounts, used as they stand on the line: 3 at 10.00 with 2.00 off
  // and 1.00 added gives a subtotal of 30.00 and a total of 29.00.
  l.set_valortotal(number::R2(l.valorsubtotal() - l.descontovalor() + l.acrescimovalor()));
  return absl::OkStatus();
}

absl::Status PrecoAtualDoServico(Service& s, const Context& ctx, ::pedido::Servico& l) {
  // Either key is enough for the lookup; a line with neither keeps its copied price.
  if (l.servicoid().empty() && l.codigo().empty()) return absl::OkStatus();
  auto lista = LookupServicoCadastrado(s, ctx, l.servicoid(), l.codigo());
  if (!lista.ok())
    return absl::InternalError(absl::StrCat("falha ao buscar serviço no cadastro: ",
                                            grpcutil::ErrorMessage(lista.status())));
  // Exactly one match is required: two services for the same keys are refused like none, so a
  // price is never picked from an ambiguous result.
  if (lista->size() != 1)
    return absl::NotFoundError(
        absl::StrFormat("serviço '%s' não encontrado no cadastro", l.serviconome()));
  const auto& sv = lista->front();
  l.set_servicoid(sv.id());
  l.set_serviconome(sv.nome());
  l.set_valorunitario(sv.valor_unitario());
  // Code and unit are filled only when empty, while id, name and price are overwritten with the
  // catalogue's.
  if (l.codigo().empty()) l.set_codigo(sv.codigo());
  if (l.un().empty()) l.set_un(sv.un());
  l.set_subtotal(number::R2(l.valorunitario() * l.quantidade()));
  l.set_total(number::R2(l.subtotal() - l.descontovalor() + l.acrescimovalor()));
  return absl::OkStatus();
}

absl::Status PreencheStartDateDaCadeia(Service& s, const Context& ctx, Pedido& copia,
                                       const Pedido& origem) {
  // `CloneContract` already carried over the source's start date, so the chain is searched only
  // when the source had none. The search is given the source, whose creation date is the last
  // resort; the copy has none yet.
  if (!copia.has_contract() || copia.contract().has_start_date()) return absl::OkStatus();
  auto inicio = StartDateDaCadeia(s, ctx, origem);
  if (!inicio.ok()) return inicio.status();
  *copia.mutable_contract()->mutable_start_date() = *inicio;
  return absl::OkStatus();
}

// The stored source, read under its lock.
absl::StatusOr<Pedido> LeOrigem(Service& s, const Context& ctx, const std::string& id) {
  auto lido = s.PedidoServer->dao().Get(ctx, id);
  // A missing record falls through to the message with the id below; other read errors go back
  // unchanged.
  if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) return lido.status();
  if (!lido.ok() || *lido == nullptr)
    return absl::NotFoundError(absl::StrFormat("Registro não encontrado (id %s)", id));
  Pedido doc;
  // A private copy: `Clone` later writes the renewal link into it without touching the object the
  // read returned.
  doc.CopyFrom(**lido);
  if (doc.id().empty())
    return absl::InvalidArgumentError(absl::StrFormat("Pedido nao encontrado com o ID %s", id));
  return doc;
}

}  // namespace

// Chooses between the two paths of `Clone`. A contract without a recurrence type is duplicated
// like an ordinary document: no check for an earlier renewal, no link on the source, no images.
bool EhRenovacao(const Pedido& doc) {
  return doc.has_contract() &&
         doc.contract().recurrence_type() != ::pedido::RECURRENCE_TYPE_UNSPECIFIED;
}

// Fields are copied by name, so what belongs to the old cycle stays behind: the scheduled change,
// the full-period total and the link to the created renewal. With that link copied, `Clone` would
// refuse to renew the copy. `agora` is used only when no next due date can be worked out.
std::optional<Contract> CloneContract(const Pedido& origem, absl::Time agora) {
  if (!origem.has_contract()) return std::nullopt;
  const Contract& o = origem.contract();
  Contract c;
  c.set_number(o.number());
  c.set_type(o.type());
  c.set_recurrence_type(o.recurrence_type());
  c.set_recurrence_increment(o.recurrence_increment());
  c.set_courtesy(o.courtesy());
  c.set_grace_period_days(o.grace_period_days());
  c.set_auto_renew_disabled(o.auto_renew_disabled());
  c.set_juros_mes_percentual(o.juros_mes_percentual());
  c.set_multa_percentual(o.multa_percentual());
  if (o.has_start_date()) *c.mutable_start_date() = o.start_date();
  c.set_status(::pedido::CONTRACT_STATUS_ACTIVE);
  // An unset number reads as 0, so the first copy gets 1, and a source at 2 gives 3.
  c.set_renewal_number(o.renewal_number() + 1);
  if (o.has_readjustment()) *c.mutable_readjustment() = o.readjustment();
  const auto& troca = o.services_change();
  // A scheduled change that names its own recurrence sets the new period. One without a type falls
  // to the branch below and keeps the source's recurrence.
  if (o.has_services_change() && troca.recurrence_type() != ::pedido::RECURRENCE_TYPE_UNSPECIFIED) {
    // Set before the dates, which are computed from the copy's own recurrence: effective on 10
    // March with a period of one month gives a previous due date of 10 March and the next on 10
    // April.
    c.set_recurrence_type(troca.recurrence_type());
    c.set_recurrence_increment(troca.recurrence_increment());
    if (troca.has_effective_at()) {
      *c.mutable_previous_due_date() = troca.effective_at();
      *c.mutable_recurrence_due_date() = ComoTimestamp(AvancaPeriodo(
          ComoInstante(troca.effective_at()), c.recurrence_type(), c.recurrence_increment(), 1));
    }
    // Comes after both dates, since it works on the copy's contract; with no answer the due date
    // stays unset.
    if (auto v = VencimentoPadrao(&c)) *c.mutable_due_date() = *v;
  } else if (o.recurrence_type() != ::pedido::RECURRENCE_TYPE_UNSPECIFIED) {
    auto parcela = VencimentoDaParcela(&o);
    // The fallback for two cases: the source has no usable due date, or adding one period to it
    // gives a date outside the valid range.
    absl::Time vence = agora;
    if (parcela.has_value() && date::IsValidTimestamp(&*parcela)) {
      const absl::Time proximo =
          AvancaPeriodo(ComoInstante(*parcela), o.recurrence_type(), o.recurrence_increment(), 1);
      const auto ts = ComoTimestamp(proximo);
      if (date::IsValidTimestamp(&ts)) vence = proximo;
    }
    *c.mutable_due_date() = ComoTimestamp(vence);
    // Needs the due date just stored in the copy.
    AplicaCoberturaDoVencimento(&c);
  }
  return c;
}

// Brings the copy to the price of a whole period when the source recorded one, replacing whatever
// discount and surcharge the copy had. It reads the copy's product and service totals, so the
// lines must already be summed.
void RestauraValorDoPeriodoCheio(Pedido* copia, const Pedido& origem) {
  if (!origem.has_contract()) return;
  const Contract& o = origem.contract();
  double cheio = o.full_period_total();
  // Without a recorded full-period total the copy keeps its own discount and surcharge, even if a
  // change is scheduled.
  if (cheio <= 0) return;
  if (o.has_services_change()) cheio = o.services_change().new_total();
  const double linhas = number::R2(copia->valortotalproduto() + copia->valortotalservico());
  copia->set_descontovalor(0);
  copia->set_acrescimovalor(0);
  // Lines of 100.00 against a period of 80.00 give a discount of 20.00; against 120.00, a
  // surcharge of 20.00. When equal, both stay zero.
  if (cheio < linhas) copia->set_descontovalor(number::R2(linhas - cheio));
  if (cheio > linhas) copia->set_acrescimovalor(number::R2(cheio - linhas));
}

void NormalizeItensCedidosParaRecorrencia(Pedido* copia, const Pedido& origem) {
  for (int i = 0; i < copia->produtos_size(); ++i) {
    auto* l = copia->mutable_produtos(i);
    if (!l->comodato() && !l->locacao()) continue;
    // `Clone` calls this before the stock step, so the lines arrive there already flagged.
    l->set_stock_decrease_applied(true);
    l->set_skip_stock_decrease(true);
    // `comodato` lines are zeroed; `locacao` lines keep their price.
    if (l->comodato()) {
      l->set_valorunitario(0);
      l->set_valorsubtotal(0);
      l->set_descontovalor(0);
      l->set_acrescimovalor(0);
      l->set_valortotal(0);
    }
    // Lines are paired by position. This holds because `GetClone` adds one product per source
    // product, in the same order; skipping one there would give serials to the wrong lines.
    if (i < origem.produtos_size() && origem.produtos(i).has_serial())
      *l->mutable_serial() = origem.produtos(i).serial();
  }
}

// Takes the first date available: the contract's own start, the start or creation of the oldest
// document in the chain, then the creation of `doc` itself.
absl::StatusOr<google::protobuf::Timestamp> StartDateDaCadeia(Service& s, const Context& ctx,
                                                              const Pedido& doc) {
  const Contract& c = doc.contract();
  if (TimestampUsavel(c.has_start_date(), c.start_date())) return c.start_date();
  // Both keys are needed: with one empty, the filter could not tie the search to this contract and
  // this customer.
  if (!c.number().empty() && !doc.pessoa().id().empty()) {
    // The list's own kind applies: the chain is the service's documents of
    // this contract and customer, oldest first.
    ::pedido::ListPedidoRequest req;
    auto* f = req.mutable_filter();
    filter::Builder(f)
        .Eq("contract.number", c.number())
        .Eq("pessoa.id", doc.pessoa().id())
        .OrderByAsc("createdAt");
    f->set_limit(1);
    auto r = s.PedidoServer->List(models::SetInternalRequest(ctx, s.tokenInterno), req);
    // A failed search is an error and not a reason to fall back, which could store a wrong start
    // date for the contract.
    if (!r.ok())
      return absl::InternalError(absl::StrCat("falha ao buscar data de início do contrato: ",
                                              grpcutil::ErrorMessage(r.status())));
    const auto& lista = static_cast<const ::pedido::ListPedidoResponse&>(**r).pedidolist();
    if (!lista.empty()) {
      const auto& primeiro = lista.Get(0);
      const auto& pc = primeiro.contract();
      if (TimestampUsavel(pc.has_start_date(), pc.start_date())) return pc.start_date();
      if (TimestampUsavel(primeiro.has_createdat(), primeiro.createdat()))
        return primeiro.createdat();
    }
  }
  // Reached when the contract number or customer is missing, the list is empty, or the oldest
  // document has no usable date.
  return doc.createdat();
}

absl::StatusOr<Pedido> GetClone(Service& s, const Context& ctx, const ::config::Config& cfg,
                                const Pedido& origem, bool precosAtuais) {
  // When stock is lowered at closing, this early check is skipped. Otherwise the first failure
  // returned ends the copy as Internal, while violations collected in `v` end it as
  // InvalidArgument.
  if (cfg.vendas().baixa_estoque_momento() != ::config::BAIXA_ESTOQUE_MOMENTO_FECHAMENTO) {
    auto v = validation::Validation::NewWithContext(ctx);
    for (const auto& falha : ValidadeVendaProdutosNegativos(s, ctx, v, origem)) {
      return absl::InternalError(falha);
    }
    if (!v.Validated()) return v.InvalidArgument();
  }
  Pedido c;
  // The copy starts empty and receives chosen fields, so the source's id and payments do not come
  // along. A new document field reaches copies only if added here.
  c.set_tipo(origem.tipo());
  c.set_tipomoeda(origem.tipomoeda());
  c.set_tipomoedacotacao(origem.tipomoedacotacao());
  c.set_tabelapreco(origem.tabelapreco());
  c.set_descontovalor(origem.descontovalor());
  c.set_obs(origem.obs());
  c.set_consiguinacao(origem.consiguinacao());
  *c.mutable_tags() = origem.tags();
  if (origem.has_pessoa()) *c.mutable_pessoa() = origem.pessoa();
  if (origem.has_vendedor()) *c.mutable_vendedor() = origem.vendedor();
  if (origem.has_os()) *c.mutable_os() = origem.os();
  if (origem.has_partnership()) *c.mutable_partnership() = origem.partnership();
  if (auto otica = OticaParaCopia(ctx, origem.has_otica() ? &origem.otica() : nullptr))
    *c.mutable_otica() = std::move(*otica);
  c.set_situacao("PENDENTE");
  types::Agora(c.mutable_datahoraregistro());
  // What `SomaEncargosPagos` reports for the source is taken off: a surcharge of 15.00 with 5.00
  // of it leaves 10.00 on the copy.
  c.set_acrescimovalor(number::R2(origem.acrescimovalor() - SomaEncargosPagos(origem)));
  CopiaFiscalECobranca(origem, c);
  if (auto contrato = CloneContract(origem, absl::Now())) *c.mutable_contract() = *contrato;
  if (auto st = PreencheStartDateDaCadeia(s, ctx, c, origem); !st.ok()) return st;

  for (const auto& l : origem.produtos()) {
    ::pedido::Produto copia = CopiaProduto(ctx, l);
    // `comodato` and `locacao` lines keep their copied price even when today's prices are asked
    // for.
    if (precosAtuais && !copia.comodato() && !copia.locacao()) {
      if (auto st = PrecoAtualDoProduto(s, ctx, copia); !st.ok()) return st;
    }
    // Added after any repricing, so the sum follows the price the line ends up with.
    c.set_valortotalproduto(number::R2(c.valortotalproduto() + copia.valortotal()));
    *c.add_produtos() = std::move(copia);
  }
  const bool troca = origem.contract().has_services_change();
  // A scheduled change replaces the whole service list; products still come from the source.
  const auto& servicos = troca ? origem.contract().services_change().servicos() : origem.servicos();
  for (const auto& l : servicos) {
    // Dropped from every copy, renewal or not, and before pricing and validation.
    if (l.this_cycle_only()) continue;
    ::pedido::Servico copia = CopiaServico(ctx, l);
    if (precosAtuais) {
      if (auto st = PrecoAtualDoServico(s, ctx, copia); !st.ok()) return st;
    }
    // A new validator for each service, while `c` holds the lines accepted so far, so a later
    // service is checked against the earlier ones.
    auto v = validation::Validation::NewWithContext(ctx);
    if (auto st = ValidateServico(s, ctx, v, &cfg, c, copia); !st.ok()) return st;
    if (!v.Validated()) return v.InvalidArgument();
    c.set_valortotalservico(number::R2(c.valortotalservico() + copia.total()));
    *c.add_servicos() = std::move(copia);
  }
  // Must precede the call below, which may set a new discount or surcharge to reach the full
  // period's value.
  if (origem.contract().adjustments_this_cycle_only()) {
    c.set_descontovalor(0);
    c.set_acrescimovalor(0);
  }
  RestauraValorDoPeriodoCheio(&c, origem);
  CalculaTotalPedido(&c);
  return c;
}

absl::StatusOr<Pedido> BuildClone(Service& s, const Context& ctx, const Pedido& origem) {
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  return GetClone(s, ctx, *cfg, origem, false);
}

absl::StatusOr<::pedido::ClonePedidoResponse> Clone(Service& s, const Context& in,
                                                    const ::pedido::ClonePedidoRequest& req) {
  if (req.id().empty())
    return absl::InvalidArgumentError("Id do pedido nao passado como parametro");
  auto& dao = s.PedidoServer->dao();
  // The source stays locked until its link to the renewal is stored: two
  // renewals of one contract never both pass the check below.
  Context ctx = in;
  DocumentosTravados trava;
  if (auto st = trava.Trava(dao, ctx, {req.id()}); !st.ok()) return st;
  auto lida = LeOrigem(s, ctx, req.id());
  if (!lida.ok()) return lida.status();
  Pedido& origem = *lida;
  const bool renovacao = EhRenovacao(origem);
  if (renovacao) {
    const auto& c = origem.contract();
    // One renewal per source: the stored id is the mark, and the message shows the renewal's
    // number or, without one, its id.
    if (!c.recurrence_created_id().empty()) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "este contrato já possui renovação gerada (%s)", c.recurrence_created_number().empty()
                                                               ? c.recurrence_created_id()
                                                               : c.recurrence_created_number()));
    }
    if (auto st = RenovaUmCicloAFrente(origem, absl::Now()); !st.ok()) return st;
  }
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  auto montada = GetClone(s, ctx, *cfg, origem, req.use_current_prices());
  if (!montada.ok()) return montada.status();
  Pedido& copia = *montada;
  if (renovacao) {
    // Runs after `GetClone`, whose line order it relies on, and before the stock step.
    NormalizeItensCedidosParaRecorrencia(&copia, origem);
    auto* o = copia.mutable_origin();
    o->set_name("recurrence");
    o->set_id(origem.id());
    const double proporcional = origem.contract().services_change().proportional();
    if (proporcional != 0) CobraProporcionalDaAlteracao(&copia, proporcional);
  }

  // Stock out, the copy and the source's link: one commit.
  Pedido criado;
  absl::Status st = dao.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    // Pointers into the copy's own lines. The request is filled from the copy only after the stock
    // step, so whatever that step leaves on the lines is stored with them.
    std::vector<::pedido::Produto*> linhas;
    for (auto& l : *copia.mutable_produtos()) linhas.push_back(&l);
    if (auto saida = AddMovimentoEstoque(s, tx, copia, linhas, true, "Saída - Duplicação");
        !saida.ok())
      return saida;
    ::pedido::CreatePedidoRequest cria;
    *cria.mutable_pedido() = copia;
    auto r = s.PedidoServer->Create(ComMarcaDeCopia(tx, origem.id()), cria);
    if (!r.ok()) return r.status();
    // The link below needs the id of the stored document, which the assembled copy does not have.
    criado = static_cast<const ::pedido::CreatePedidoResponse&>(**r).pedido();
    if (!renovacao) return absl::OkStatus();
    auto* c = origem.mutable_contract();
    c->set_recurrence_created_id(criado.id());
    if (criado.has_contract()) c->set_recurrence_created_number(criado.contract().number());
    types::Agora(origem.mutable_updatedat());
    if (auto marcado = dao.Update(tx, origem, {}); !marcado.ok())
      return absl::InternalError(absl::StrCat(
          "renovação criada, mas falha ao marcar contrato origem: ", marcado.message()));
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  // Published only after the transaction succeeded, so no event announces a copy that was not
  // stored.
  Publica(s, ctx, "EVENT_PEDIDO_CLONE", criado,
          eventbus::Attributes{{"audit_action", "clone"}, {"source_id", origem.id()}});
  if (renovacao) {
    // No file manager on this terminal: the new cycle goes without the
    // images, and says so in the log.
    if (auto imagens = s.CopiaImagensParaRecorrencia(ctx, origem, criado); !imagens.ok()) {
      // The renewal is already stored here, so a failure is logged and the caller still gets the
      // new document.
      log::Warn("renovação gerada sem as imagens do ciclo anterior",
                {log::Err(imagens), log::Field("pedidoId", criado.id()),
                 log::Field("origemId", origem.id())});
    }
  }
  ::pedido::ClonePedidoResponse out;
  *out.mutable_pedido() = std::move(criado);
  return out;
}

}  // namespace dv::pedido
