/*
 * Recomputes the discounts of an open sale whenever its write steps run, and reports a coupon's
 * use or release to the discount service. The document itself holds the state: descontoaplicado
 * and cupomaplicado record what was given and to which lines, so the next write can subtract
 * exactly that. The order matters: coupon off, promotion off, totals, promotion on, totals, coupon
 * on, because the coupon is judged against the sale with the promotion already in it. Changes to
 * discounts show in the document's totals once CalculaTotalPedido has run.
 */
#include "apps/vendas/pedido/pagamentos/descontos_automaticos.h"

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using ::desconto::Criterio;

using number::R2;

// Any other type, TIPO_CONTRACT for one, is left by the automatic step with the discounts it has.
bool TemDescontoAutomatico(const std::string& tipo) {
  return tipo == "ped" || tipo == "os" || tipo == "cart";
}

// Takes a recorded discount (promotion or coupon) off the document, from
// the whole sale or from its lines; its record stays.
template <typename Aplicado>
void TiraDescontoAplicado(::pedido::Pedido& doc, Aplicado* ap) {
  // No parts means the value went into the document's own discount. The floor matters when that
  // discount was lowered in the meantime: 30 recorded against 20 left gives 0, not -10.
  if (ap->itens().empty()) {
    doc.set_descontovalor(std::max(0.0, R2(doc.descontovalor() - ap->valor())));
  }
  // The parts name document lines by id, so a line deleted since the last write is simply not
  // found.
  for (const auto& parte : ap->itens()) {
    AjustaDescontoDaLinha(doc, parte.itemid(), parte.servico(), -parte.valor());
  }
  // A zero value makes a second removal do nothing, as both callers test for it. The discount's id
  // stays in the record and later tells whether the same promotion came back.
  ap->set_valor(0);
  ap->clear_itens();
}

// The test comes first because mutable_descontoaplicado would create a record on a sale that has
// none.
void RemovePromocaoDaVenda(::pedido::Pedido& doc) {
  if (!doc.has_descontoaplicado() || doc.descontoaplicado().valor() == 0) return;
  TiraDescontoAplicado(doc, doc.mutable_descontoaplicado());
}

// Writes the record that the next removal relies on: the value, plus the parts when the discount
// went to lines. Empty parts stand for a discount on the whole sale.
void AddDescontosAplicados(const Context& ctx, ::pedido::Pedido& doc,
                           const ::desconto::DescontoElegivel& promocao,
                           std::vector<::pedido::DescontoItemAplicado> partes, double total) {
  if (promocao.id().empty()) return;
  auto* ap = doc.mutable_descontoaplicado();
  // While the same promotion is given again write after write, the record keeps its id, its user
  // and its creation time; only updatedat moves. This works because the removal leaves descontoid
  // in place.
  if (ap->descontoid() != promocao.id()) {
    const auto app = models::GetAppContext(ctx);
    ap->set_id(str::Uuid());
    ap->set_userid(app.UserId);
    ap->set_username(app.UserFullName);
    *ap->mutable_createdat() = types::ToTimestamp(absl::Now());
  }
  ap->set_descontoid(promocao.id());
  ap->set_descontonome(promocao.nome());
  ap->set_valor(total);
  ap->clear_itens();
  for (auto& p : partes) *ap->add_itens() = std::move(p);
  *ap->mutable_updatedat() = types::ToTimestamp(absl::Now());
}

// Decorates base: each override runs the base's step first and then its own, so a failure in the
// base's discount step ends the work before this class touches the document.
class DescontosNaEscrita final : public EtapasRepassadas {
 public:
  DescontosNaEscrita(DependenciasDosDescontos d, std::shared_ptr<EtapasDaEscrita> base)
      : EtapasRepassadas(std::move(base)), d_(std::move(d)) {}

  void ConsomeCupom(const Context& c, const ::pedido::Pedido& doc) override {
    base().ConsomeCupom(c, doc);
    // The qualified name is needed: inside the class, the unqualified one finds this method, which
    // hides the free function.
    pedido::ConsomeCupom(c, d_.descontos.get(), doc);
  }
  void LiberaCupomNoCancelamento(const Context& c, const ::pedido::Pedido& doc) override {
    base().LiberaCupomNoCancelamento(c, doc);
    pedido::LiberaCupomNoCancelamento(c, d_.descontos.get(), doc);
  }

  // Takes the old discounts off, asks for a promotion on the bare sale, gives it, then lets the
  // coupon have its turn. When the service fails midway the old discounts are already off the
  // document in memory, and the error status is what tells the caller.
  absl::Status AplicaDescontoAutomatico(const Context& ctx, ::pedido::Pedido& doc) override {
    if (auto st = base().AplicaDescontoAutomatico(ctx, doc); !st.ok()) return st;
    // These exits come before any change, so a document that is not open, has linked documents, is
    // of another type or arrives by sync keeps its discounts as they are.
    if (doc.situacao() != "PENDENTE" || !doc.pedidosvinculados().empty() ||
        !TemDescontoAutomatico(doc.tipo()) || models::IsSyncRequest(ctx, d_.tokenInterno)) {
      return absl::OkStatus();
    }
    if (d_.removeCupomDaVenda) d_.removeCupomDaVenda(doc);
    // Read here because the branch without a promotion replaces the record before it asks.
    const bool tinhaPromocao =
        doc.has_descontoaplicado() && !doc.descontoaplicado().descontoid().empty();
    RemovePromocaoDaVenda(doc);
    // Without this the criteria would carry a subtotal still computed with the old discounts.
    CalculaTotalPedido(&doc);
    Criterio criterio = CriterioDaVenda(doc, doc.valorsubtotal());
    auto promocao = PromocaoDaVenda(ctx, criterio);
    if (!promocao.ok()) return promocao.status();
    if (!promocao->id().empty()) {
      std::vector<::pedido::DescontoItemAplicado> partes;
      double total = 0;
      if (promocao->todos_os_itens()) {
        // Passing the base twice makes a fixed value apply in full, up to the base: with a base of
        // 80, a fixed 100 gives 80 and 10% gives 8.
        const double base = BaseSemPrecoPromocional(doc);
        total = DescontoDe(base, base, promocao->percentual_desconto(), promocao->valor_desconto());
        // A manual document discount typed before gives way to the promotion.
        doc.set_descontovalor(R2(SomaDescontoFormaPagamento(doc) + total));
      } else {
        // Passing false measures each line by its subtotal; the coupon passes true and uses the
        // line's total.
        partes =
            ConcedeNasLinhas(doc, promocao->itens(), false, promocao->valor_desconto(), &total);
      }
      AddDescontosAplicados(ctx, doc, *promocao, std::move(partes), total);
    } else {
      // The document takes ownership of the new object. The record stays present but has no id and
      // no value, which the next write reads as no promotion.
      doc.set_allocated_descontoaplicado(new ::pedido::DescontoAplicadosModel());
      // Only a promotion that leaves resets an empty sale's discount: a
      // manual discount of a sale that never had one is the operator's.
      if (tinhaPromocao && doc.produtos().empty() && doc.servicos().empty()) {
        doc.set_descontovalor(SomaDescontoFormaPagamento(doc));
      }
    }
    // The coupon step reads the subtotal and the discounts of the sale, so the totals must include
    // the promotion by now.
    CalculaTotalPedido(&doc);
    // The criteria go along by reference, so a first purchase already looked up for the promotion
    // reaches the coupon too.
    if (d_.aplicaCupom) return d_.aplicaCupom(ctx, doc, criterio);
    return absl::OkStatus();
  }

 private:
  // Asks once without knowing about the first purchase, and reads the store only if the service
  // says it needs that answer. There are at most two calls, and what was learned stays in the
  // caller's criteria.
  absl::StatusOr<::desconto::DescontoElegivel> PromocaoDaVenda(const Context& ctx,
                                                               Criterio& criterio) const {
    // An answer with an empty id is how the caller recognises that there is no promotion.
    if (!d_.descontos) return ::desconto::DescontoElegivel();
    ::desconto::GetDescontoRequest req;
    *req.mutable_criterio() = criterio;
    auto r = d_.descontos->GetDesconto(ctx, req);
    if (r.ok() && r->precisa_primeira_compra()) {
      if (!d_.pedidos) {
        // Without a store to ask, the customer is treated as one who has bought before.
        criterio.set_primeira_compra(false);
      } else if (auto st = InformaPrimeiraCompra(ctx, *d_.pedidos, criterio); !st.ok()) {
        return st;
      }
      *req.mutable_criterio() = criterio;
      // The request holds its own copy of the criteria, so it was refreshed before this second
      // call.
      r = d_.descontos->GetDesconto(ctx, req);
    }
    if (!r.ok()) return r.status();
    return r->desconto_elegivel();
  }

  DependenciasDosDescontos d_;
};

}  // namespace

// Fills in what the caller left out, so the steps object has a base and both coupon functions.
std::shared_ptr<EtapasDaEscrita> EtapasComDescontos(DependenciasDosDescontos d,
                                                    std::shared_ptr<EtapasDaEscrita> base) {
  if (base == nullptr) base = std::make_shared<EtapasDaEscrita>();
  if (!d.removeCupomDaVenda) d.removeCupomDaVenda = RemoveCupomDaVenda;
  if (!d.aplicaCupom) {
    // The lambda captures its own shared pointers, which keep the client and the store alive with
    // it and stay valid after d is moved below.
    d.aplicaCupom = [descontos = d.descontos, pedidos = d.pedidos](
                        const Context& ctx, ::pedido::Pedido& doc, Criterio& c) {
      return AplicaCupom(ctx, descontos.get(), pedidos.get(), doc, c);
    };
  }
  return std::make_shared<DescontosNaEscrita>(std::move(d), std::move(base));
}

void RemoveCupomDaVenda(::pedido::Pedido& doc) {
  // A code typed but not yet granted has value zero, so there is nothing to take off.
  if (!doc.has_cupomaplicado() || doc.cupomaplicado().valor() == 0) return;
  TiraDescontoAplicado(doc, doc.mutable_cupomaplicado());
}

// Overwrites what an earlier grant left but not the code, which the response does not supply here.
// Totals are not recomputed; AplicaCupom does that afterwards.
void ConcedeCupom(::pedido::Pedido& doc, const ::desconto::ValidateCouponResponse& r) {
  auto* cp = doc.mutable_cupomaplicado();
  cp->set_cupomid(r.cupom_id());
  cp->set_cumulativo(r.cumulativo());
  *cp->mutable_aplicadoem() = types::ToTimestamp(absl::Now());
  cp->set_valor(0);
  cp->clear_itens();
  const auto& e = r.desconto_elegivel();
  if (e.todos_os_itens()) {
    // The base is the whole subtotal, promotional-price lines included, unlike the promotion's
    // base.
    const double valor = DescontoDe(doc.valorsubtotal(), doc.valorsubtotal(),
                                    e.percentual_desconto(), e.valor_desconto());
    cp->set_valor(valor);
    // Adds to the discount already there where the promotion replaces it: a promotion of 10 plus a
    // coupon of 5% on 200 makes 20.
    doc.set_descontovalor(R2(doc.descontovalor() + valor));
    return;
  }
  double total = 0;
  // Passing true takes each line's total, already less its discount: a line of 100 with 10 off
  // gives a 10% coupon 9, not 10.
  auto partes = ConcedeNasLinhas(doc, e.itens(), true, e.valor_desconto(), &total);
  // The lines moved: the pointer is taken again.
  cp = doc.mutable_cupomaplicado();
  cp->set_valor(total);
  for (auto& p : partes) *cp->add_itens() = std::move(p);
}

// There are three outcomes: an accepted coupon is given and the totals redone, a refused one is
// dropped with an OK status, and a technical failure is returned so that the write does not lose
// the coupon over it.
absl::Status AplicaCupom(const Context& ctx, const DescontoClient* descontos, dao::Crud* pedidos,
                         ::pedido::Pedido& doc, Criterio& criterio) {
  if (!doc.has_cupomaplicado() || doc.cupomaplicado().codigo().empty() ||
      doc.situacao() != "PENDENTE") {
    return absl::OkStatus();
  }
  // Built anew for each call, since the criteria may gain the first purchase between the two.
  auto pedido = [&] {
    ::desconto::ValidateCouponRequest req;
    req.set_code(doc.cupomaplicado().codigo());
    *req.mutable_criterio() = criterio;
    // The criteria may date from before the promotion, so the sale's value is taken again from the
    // document.
    req.mutable_criterio()->set_valor_venda(doc.valorsubtotal());
    req.set_cpf_cnpj(doc.pessoa().cpfcnpj());
    // Looks at the document and at every line. In the write step the coupon's own discount is
    // already off, so it does not count against itself.
    bool temDesconto = doc.descontovalor() > 0;
    for (const auto& p : doc.produtos()) temDesconto = temDesconto || p.descontovalor() > 0;
    for (const auto& s : doc.servicos()) temDesconto = temDesconto || s.descontovalor() > 0;
    req.set_tem_desconto_aplicado(temDesconto);
    return req;
  };
  // Stands as the answer when there is no client, and then goes through the same business-rule
  // test as an error from the service.
  absl::StatusOr<::desconto::ValidateCouponResponse> r =
      absl::FailedPreconditionError("serviço de descontos indisponível para validar o cupom");
  if (descontos != nullptr) r = descontos->ValidateCoupon(ctx, pedido());
  // An OK answer can only have come from a client, so the pointer is not null for the second call.
  if (r.ok() && r->precisa_primeira_compra()) {
    if (pedidos == nullptr) {
      criterio.set_primeira_compra(false);
    } else if (auto st = InformaPrimeiraCompra(ctx, *pedidos, criterio); !st.ok()) {
      return st;
    }
    r = descontos->ValidateCoupon(ctx, pedido());
  }
  if (!r.ok() && !grpcutil::ErrorIsBusinessRule(r.status())) return r.status();
  if (r.ok() && r->valid()) {
    ConcedeCupom(doc, *r);
    CalculaTotalPedido(&doc);
    return absl::OkStatus();
  }
  // A refusal can arrive as a response that is not valid or as a business-rule error; the reason
  // is taken from whichever it was.
  const std::string motivo = r.ok() ? r->message() : std::string(r.status().message());
  log::Info(absl::StrCat("cupom saiu da venda: ", motivo),
            {{"pedidoId", doc.id()}, {"cupom", doc.cupomaplicado().codigo()}});
  // Cleared after the log line, which still reads the code. With the record gone, closing the sale
  // has no coupon to consume.
  doc.clear_cupomaplicado();
  return absl::OkStatus();
}

namespace {

// Splits the log level by cause: a business rule is a warning with the refusal text, anything else
// an error with the failure text.
void RegistraFalhaDoCupom(const absl::Status& st, const ::pedido::Pedido& doc,
                          std::string_view recusa, std::string_view falha) {
  const log::Fields campos = {
      {"pedidoId", doc.id()}, {"cupom", doc.cupomaplicado().codigo()}, log::Err(st)};
  if (grpcutil::ErrorIsBusinessRule(st)) {
    log::Warn(recusa, campos);
  } else {
    log::Error(falha, campos);
  }
}

}  // namespace

void ConsomeCupom(const Context& ctx, const DescontoClient* descontos,
                  const ::pedido::Pedido& doc) {
  // A coupon that gave no discount is not consumed. Written as a negated comparison, the test also
  // turns away a value that is not a number.
  if (!doc.has_cupomaplicado() || doc.cupomaplicado().codigo().empty() ||
      !(doc.cupomaplicado().valor() > 0)) {
    return;
  }
  // This status survives only when there is no client, so that case is logged like any other
  // failure.
  absl::Status st = absl::InternalError("serviço de descontos indisponível para consumir o cupom");
  if (descontos != nullptr) {
    ::desconto::UseCouponRequest req;
    req.set_code(doc.cupomaplicado().codigo());
    req.set_order_id(doc.id());
    req.set_client_id(doc.pessoa().id());
    req.set_client_cpf_cnpj(doc.pessoa().cpfcnpj());
    // A document without a positive number is sent without one and is identified by its id alone.
    if (doc.numero() > 0) req.set_order_number(std::to_string(doc.numero()));
    req.set_order_value(doc.valortotal());
    req.set_discount_value(doc.cupomaplicado().valor());
    st = descontos->UseCoupon(ctx, req).status();
  }
  if (st.ok()) return;
  RegistraFalhaDoCupom(st, doc, "cupom não pôde ser consumido no fechamento da venda",
                       "falha ao consumir o cupom no fechamento da venda");
}

void LiberaCupomNoCancelamento(const Context& ctx, const DescontoClient* descontos,
                               const ::pedido::Pedido& doc) {
  // There is no test on the value here, so a coupon that gave nothing is released as well. A
  // missing client returns quietly, whereas the consuming side logs it.
  if (descontos == nullptr || !doc.has_cupomaplicado() || doc.cupomaplicado().codigo().empty())
    return;
  ::desconto::ReleaseCouponRequest req;
  req.set_code(doc.cupomaplicado().codigo());
  req.set_order_id(doc.id());
  auto st = descontos->ReleaseCoupon(ctx, req).status();
  if (st.ok()) return;
  RegistraFalhaDoCupom(st, doc, "cupom não pôde ser liberado no cancelamento da venda",
                       "falha ao liberar o cupom no cancelamento da venda");
}

// Lines at a promotional price are left out of the items, but valorVenda is sent as given, and the
// write step passes the whole subtotal with those lines in it.
Criterio CriterioDaVenda(const ::pedido::Pedido& doc, double valorVenda) {
  Criterio c;
  c.set_tipo(::desconto::TIPO_DESCONTO);
  c.set_cliente_id(doc.pessoa().id());
  c.set_vendedor_id(doc.vendedor().id());
  c.set_valor_venda(valorVenda);
  // A cart counts as online by its type alone; another document needs an origin that says so.
  const bool online =
      doc.tipo() == "cart" ||
      (doc.has_origin() && doc.origin().origin_type() == ::pedido::ORIGIN_ONLINE_STORE);
  c.set_canal(online ? ::desconto::CANAL_VENDA_LOJA_VIRTUAL : ::desconto::CANAL_VENDA_LOJA_FISICA);
  c.set_tabela_preco(doc.tabelapreco().empty() ? "avista" : doc.tabelapreco());
  for (const auto& p : doc.produtos()) {
    if (p.precopromocionalaplicado()) continue;
    auto* it = c.add_itens();
    it->set_id(p.produtoid());
    it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
    it->set_quantidade(p.quantidade());
    it->set_valor(p.valorsubtotal());
  }
  for (const auto& s : doc.servicos()) {
    if (s.preco_promocional_aplicado()) continue;
    auto* it = c.add_itens();
    it->set_id(s.servicoid());
    it->set_tipo_item(::desconto::TIPO_ITEM_POR_SERVICO);
    it->set_quantidade(s.quantidade());
    it->set_valor(s.subtotal());
  }
  return c;
}

// Looks for closed documents of the customer. The sale being written is still open when either
// caller gets here, so it does not count as its own earlier purchase.
absl::Status InformaPrimeiraCompra(const Context& ctx, dao::Crud& pedidos, Criterio& c) {
  ::Filter f;
  // One document is enough to answer the question, so no more are read.
  f.set_limit(1);
  for (auto [campo, valor] : {std::pair<const char*, std::string>{"pessoa.id", c.cliente_id()},
                              {"situacao", "FECHADO"}}) {
    auto* cond = f.add_conditions();
    cond->set_field_name(campo);
    cond->set_operator_(::EQUALS);
    cond->set_value(valor);
  }
  auto lidos = pedidos.List(ctx, f);
  if (!lidos.ok()) {
    // The store's own code is replaced by an internal error, and its message is kept.
    return absl::InternalError(
        absl::StrCat("falha ao buscar as compras do cliente: ", lidos.status().message()));
  }
  c.set_primeira_compra(lidos->empty());
  return absl::OkStatus();
}

// A fixed value above zero wins over the percentage and is split by weight: 30 over lines of 60
// and 40 gives 18 and 12. A fixed 150 over the same lines is capped at 100 and gives 60 and 40.
double DescontoDe(double base, double totalBase, double percentual, double fixo) {
  if (fixo <= 0) return number::Percentage(percentual, base, 2);
  // Guards the division below when the lines are worth nothing.
  if (totalBase <= 0) return 0;
  return R2(base / totalBase * std::min(totalBase, fixo));
}

// The same product or service may stand on several lines, and each one is returned under its line
// id, not the item's. The results are copies, so they keep their values while the lines are
// changed later.
std::vector<LinhaVenda> LinhasDoItem(const ::pedido::Pedido& doc, std::string_view itemId,
                                     bool servico, bool baseTotal) {
  std::vector<LinhaVenda> out;
  if (servico) {
    for (const auto& s : doc.servicos()) {
      if (s.servicoid() != itemId) continue;
      out.push_back({s.id(), true, baseTotal ? s.total() : s.subtotal(), s.quantidade()});
    }
    return out;
  }
  for (const auto& p : doc.produtos()) {
    if (p.produtoid() != itemId) continue;
    out.push_back({p.id(), false, baseTotal ? p.valortotal() : p.valorsubtotal(), p.quantidade()});
  }
  return out;
}

std::vector<::pedido::DescontoItemAplicado> ConcedeNasLinhas(
    ::pedido::Pedido& doc,
    const google::protobuf::RepeatedPtrField<::desconto::DescontoElegivelItem>& itens, bool cupom,
    double fixo, double* soma) {
  struct Coberta {
    LinhaVenda linha;
    double percentual, unitDiscount;
  };
  // Two passes are needed: a fixed value can be shared out only once the bases of all covered
  // lines are summed, and those bases must be read before any discount changes a line.
  std::vector<Coberta> cobertas;
  double totalBase = 0;
  for (const auto& item : itens) {
    const bool servico = item.tipo_item() == ::desconto::TIPO_ITEM_POR_SERVICO;
    for (auto& l : LinhasDoItem(doc, item.item_id(), servico, cupom)) {
      // Added before the move in the next statement.
      totalBase += l.valor;
      cobertas.push_back({std::move(l), item.percentual_desconto(), item.discount_value()});
    }
  }
  std::vector<::pedido::DescontoItemAplicado> partes;
  double total = 0;
  for (const auto& c : cobertas) {
    double desconto = DescontoDe(c.linha.valor, totalBase, c.percentual, fixo);
    // The order of precedence is fixed value, then discount per unit, then percentage. Three units
    // at 2.50 give 7.50, and never more than the line's base.
    if (fixo <= 0 && c.unitDiscount > 0) {
      desconto = std::min(R2(c.linha.quantity * c.unitDiscount), c.linha.valor);
    }
    if (!(desconto > 0)) continue;
    // The same amount goes into the line and into its part, so that taking the part off later
    // restores the line.
    AjustaDescontoDaLinha(doc, c.linha.id, c.linha.servico, desconto);
    total = R2(total + desconto);
    ::pedido::DescontoItemAplicado parte;
    parte.set_itemid(c.linha.id);
    parte.set_servico(c.linha.servico);
    parte.set_valor(desconto);
    partes.push_back(std::move(parte));
  }
  if (soma) *soma = total;
  return partes;
}

// Changes every line with the id and does nothing when there is none. The discount stops at zero:
// 5 with a delta of -8 becomes 0. The recalculation here is of the line, and callers redo the
// document's totals afterwards.
void AjustaDescontoDaLinha(::pedido::Pedido& doc, std::string_view id, bool servico, double delta) {
  if (servico) {
    for (auto& s : *doc.mutable_servicos()) {
      if (s.id() != id) continue;
      // A service is recalculated on both sides of the change, with a different last argument each
      // time; a product only after it.
      CalculaServico(&doc, &s, false);
      s.set_descontovalor(std::max(0.0, R2(s.descontovalor() + delta)));
      CalculaServico(&doc, &s, true);
    }
    return;
  }
  for (auto& p : *doc.mutable_produtos()) {
    if (p.id() != id) continue;
    p.set_descontovalor(std::max(0.0, R2(p.descontovalor() + delta)));
    CalculaProduto(&doc, &p);
  }
}

// A subtotal of 300 with one promotional line totalling 80 leaves 220. A negative result is
// returned as 0, so a percentage of it cannot turn into a surcharge.
double BaseSemPrecoPromocional(const ::pedido::Pedido& doc) {
  double base = doc.valorsubtotal();
  for (const auto& p : doc.produtos())
    if (p.precopromocionalaplicado()) base -= p.valortotal();
  for (const auto& s : doc.servicos())
    if (s.preco_promocional_aplicado()) base -= s.total();
  return base < 0 ? 0 : R2(base);
}

}  // namespace dv::pedido
