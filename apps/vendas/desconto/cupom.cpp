// Coupons: the check of a code against a sale being built, and the use and
// release of a coupon by a sales document.
#include "absl/strings/str_cat.h"
#include "apps/vendas/desconto/service.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::desconto {
namespace {

using ::desconto::Desconto;

::desconto::ValidateCouponResponse Recusa(std::string message) {
  ::desconto::ValidateCouponResponse r;
  // valid keeps its protobuf default of false, so a refusal is an OK response that carries a text
  // for the buyer. A request without a code and a failed lookup answer with a Status instead.
  r.set_message(std::move(message));
  return r;
}

// chave must already be digits alone; each stored number is reduced the same way, so punctuation
// does not hide an earlier use. Uses recorded without a number reduce to an empty string and would
// match an empty chave, which is why both callers refuse that first.
int UsosDoComprador(const ::desconto::Coupon& c, const std::string& chave) {
  int n = 0;
  for (const auto& u : c.usage_history()) n += str::OnlyNumbers(u.client_cpf_cnpj()) == chave;
  return n;
}

// The inner status code is dropped and becomes kInternal; its message survives after the prefix.
absl::Status Interno(std::string_view prefixo, const absl::Status& st) {
  return absl::InternalError(absl::StrCat(ToAbsl(prefixo), st.message()));
}

}  // namespace

Context MarcaUsoDeCupom(const Context& ctx) {
  return ctx.WithValue(std::string(kUsoDeCupom), true);
}

// A context without the mark gives a null pointer and counts as an ordinary write.
bool EhUsoDeCupom(const Context& ctx) {
  const bool* v = ctx.Value<bool>(kUsoDeCupom);
  return v != nullptr && *v;
}

// The first check that fails gives the text, so their order decides what the buyer reads. Nothing
// is reserved here: UseCoupon judges the limits again inside its transaction. The request comes by
// value because its criterion is changed further down.
absl::StatusOr<::desconto::ValidateCouponResponse> Service::ValidateCoupon(
    const Context& ctx, ::desconto::ValidateCouponRequest req) const {
  const std::string code = NormalizeCouponCode(req.code());
  if (code.empty()) return absl::InvalidArgumentError("Informe o código do cupom");
  auto achado = FindCupomByCode(ctx, code);
  if (!achado.ok()) return Interno("falha ao buscar cupom: ", achado.status());
  if (!achado->has_value() || (*achado)->situacao() != ::desconto::SITUACAO_ATIVO)
    return Recusa("Cupom inválido");
  const Desconto& d = **achado;
  const absl::Time agora = Agora();
  // Both ends are inclusive. At 10:00:00 a coupon ending at 09:59:59 has expired, while one that
  // starts or ends at exactly 10:00:00 passes.
  if (d.has_validade_a_partir() && types::Instante(d.validade_a_partir()) > agora)
    return Recusa("Este cupom ainda não está válido");
  if (d.has_validade_ate() && types::Instante(d.validade_ate()) < agora)
    return Recusa("Este cupom expirou");
  if (!ValeNoDiaEHorario(d, agora)) return Recusa("Este cupom não é válido para hoje");
  const auto& cp = d.coupon();
  // A limit of 0 means no limit. With a limit of 1, the first recorded use closes the coupon.
  if (cp.usage_limit() > 0 && cp.usage_count() >= cp.usage_limit())
    return Recusa("Este cupom atingiu o limite de usos");
  if (cp.usage_limit_per_customer() > 0) {
    const std::string chave = str::OnlyNumbers(req.cpf_cnpj());
    if (chave.empty()) return Recusa("Informe o CPF/CNPJ do comprador para usar este cupom");
    if (UsosDoComprador(cp, chave) >= cp.usage_limit_per_customer())
      return Recusa("Você já utilizou este cupom o número máximo de vezes");
  }
  ::desconto::Criterio& c = *req.mutable_criterio();
  // Reaching the minimum is enough: a minimum of 100 accepts a sale of 100 and refuses 99.99.
  if (d.valor_venda_maior_que() > 0 && d.valor_venda_maior_que() > c.valor_venda()) {
    return Recusa(absl::StrCat("Este cupom vale para compras a partir de ",
                               number::FormatMoney(d.valor_venda_maior_que(), "BRL", 2)));
  }
  if (!d.grupo_id().empty()) {
    const bool vendedor = d.tipo_grupo() == ::desconto::TIPO_GRUPO_VENDEDOR;
    auto grupo = GrupoDaPessoa(ctx, vendedor ? c.vendedor_id() : c.cliente_id());
    if (!grupo.ok()) return grupo.status();
    if (*grupo != d.grupo_id()) return Recusa("Este cupom não está disponível para esta venda");
  }
  // Unset differs from false: with a customer and no answer yet, the caller is asked to find out
  // and validate again. Without a customer the check falls through to the sale's conditions.
  if (d.somente_primeira_compra() && !c.has_primeira_compra() && !c.cliente_id().empty()) {
    ::desconto::ValidateCouponResponse r;
    r.set_precisa_primeira_compra(true);
    return r;
  }
  if (auto motivo = CondicaoDaVendaRecusada(d, c); !motivo.empty())
    return Recusa(absl::StrCat("Este cupom ", motivo));
  if (!d.cumulativo() && req.tem_desconto_aplicado())
    return Recusa("Este cupom não pode ser usado junto com a promoção já aplicada nesta compra");
  // Lines are joined and categories filled in before the rule is applied, since
  // BuildDescontoElegivel works on the criterion as these two leave it.
  AgregaItens(c);
  ResolveCategorias(ctx, c, {d});
  ::desconto::DescontoElegivel e = BuildDescontoElegivel(d, c);
  if (e.id().empty()) return Recusa("Este cupom não vale para os itens desta compra");
  ::desconto::ValidateCouponResponse r;
  r.set_valid(true);
  *r.mutable_desconto_elegivel() = std::move(e);
  r.set_cupom_id(d.id());
  r.set_cumulativo(d.cumulativo());
  return r;
}

// Must run on a transaction's context, as the read is made for update. The caller gets its own
// copy to change, and a null record or one without an id both mean not found.
absl::StatusOr<Desconto> Service::CupomParaAlterar(const Context& ctx,
                                                   const std::string& id) const {
  auto lido = server_.generic().dao().Get(dao::ForUpdate(ctx), id);
  if (!lido.ok()) return Interno("falha ao buscar cupom: ", lido.status());
  if (*lido == nullptr || static_cast<const Desconto&>(**lido).id().empty())
    return absl::NotFoundError("Cupom não encontrado");
  return static_cast<const Desconto&>(**lido);
}

// The write goes through the server's Update with the coupon-use mark on its context, and the
// returned rule is the one Update answered with.
absl::StatusOr<Desconto> Service::GravaUsoDoCupom(const Context& tx, const Desconto& d) const {
  ::desconto::UpdateRequest up;
  up.set_id(d.id());
  *up.mutable_desconto() = d;
  auto r = server_.Update(MarcaUsoDeCupom(tx), up);
  if (!r.ok()) return r.status();
  return r->desconto();
}

absl::StatusOr<::desconto::UseCouponResponse> Service::UseCoupon(
    const Context& ctx, const ::desconto::UseCouponRequest& req) const {
  const std::string code = NormalizeCouponCode(req.code());
  if (code.empty()) return absl::InvalidArgumentError("Código do cupom é obrigatório");
  if (req.order_id().empty())
    return absl::InvalidArgumentError("Id do pedido é obrigatório para consumir o cupom");
  auto achado = FindCupomByCode(ctx, code);
  if (!achado.ok()) return Interno("falha ao buscar cupom: ", achado.status());
  if (!achado->has_value()) return absl::NotFoundError("Cupom não encontrado");
  // Only the id is kept from this first read. Limits and history are judged on the copy read again
  // inside the transaction, so a use recorded in between is seen.
  const std::string id = (*achado)->id();
  std::string nomeCliente;
  // The name is a convenience for the history: a failed lookup leaves it blank and the use goes
  // on.
  if (!req.client_id().empty() && d_.pessoas) {
    auto p = d_.pessoas->Get(ctx, req.client_id());
    if (p.ok()) nomeCliente = p->name();
  }
  ::desconto::UseCouponResponse resp;
  // Every read and write below runs on the transaction's context: the
  // single-connection store would otherwise wait on itself.
  auto st = d_.store->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto d = CupomParaAlterar(tx, id);
    if (!d.ok()) return d.status();
    for (const auto& u : d->coupon().usage_history()) {
      // A repeated call for one document returns its recorded use and writes nothing. This comes
      // before the limits, so a retry succeeds even when that document took the last use.
      if (u.order_id() != req.order_id()) continue;
      *resp.mutable_desconto() = *d;
      *resp.mutable_usage() = u;
      resp.set_was_exhausted(false);
      return absl::OkStatus();
    }
    auto& cp = *d->mutable_coupon();
    if (cp.usage_limit() > 0 && cp.usage_count() >= cp.usage_limit())
      return absl::FailedPreconditionError("Cupom já foi utilizado o máximo de vezes permitido");
    const std::string chave = str::OnlyNumbers(req.client_cpf_cnpj());
    if (cp.usage_limit_per_customer() > 0) {
      if (chave.empty())
        return absl::FailedPreconditionError("Este cupom exige o CPF/CNPJ do comprador");
      if (UsosDoComprador(cp, chave) >= cp.usage_limit_per_customer())
        return absl::FailedPreconditionError(
            "Este cupom já foi utilizado o máximo de vezes por este cliente");
    }
    const auto user = models::GetUserFromContext(ctx);
    ::desconto::CouponUsage u;
    *u.mutable_used_at() = types::ToTimestamp(Agora());
    u.set_user_id(user.id());
    u.set_user_name(user.name());
    u.set_order_id(req.order_id());
    u.set_order_number(req.order_number());
    u.set_client_id(req.client_id());
    u.set_client_name(nomeCliente);
    u.set_order_value(req.order_value());
    u.set_discount_value(req.discount_value());
    u.set_client_cpf_cnpj(chave);
    *cp.add_usage_history() = u;
    cp.set_usage_count(cp.usage_count() + 1);
    // Taken after the increment: with a limit of 3, the use that moves the count from 2 to 3
    // reports exhaustion.
    const bool esgotou = cp.usage_limit() > 0 && cp.usage_count() >= cp.usage_limit();
    auto gravado = GravaUsoDoCupom(tx, *d);
    if (!gravado.ok()) return Interno("falha ao registrar o uso do cupom: ", gravado.status());
    *resp.mutable_desconto() = std::move(*gravado);
    resp.set_was_exhausted(esgotou);
    *resp.mutable_usage() = std::move(u);
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return resp;
}

absl::StatusOr<::desconto::ReleaseCouponResponse> Service::ReleaseCoupon(
    const Context& ctx, const ::desconto::ReleaseCouponRequest& req) const {
  const std::string code = NormalizeCouponCode(req.code());
  if (code.empty()) return absl::InvalidArgumentError("Código do cupom é obrigatório");
  if (req.order_id().empty())
    return absl::InvalidArgumentError("Id do pedido é obrigatório para liberar o cupom");
  auto achado = FindCupomByCode(ctx, code);
  if (!achado.ok()) return Interno("falha ao buscar cupom: ", achado.status());
  ::desconto::ReleaseCouponResponse resp;
  // An unknown code is no error on release: the response stays empty, without a rule.
  if (!achado->has_value()) return resp;
  const std::string id = (*achado)->id();
  auto st = d_.store->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto d = CupomParaAlterar(tx, id);
    if (!d.ok()) return d.status();
    if (d->has_coupon() && d->coupon().release_on_cancel()) {
      auto& cp = *d->mutable_coupon();
      google::protobuf::RepeatedPtrField<::desconto::CouponUsage> mantidos;
      for (const auto& u : cp.usage_history())
        if (u.order_id() != req.order_id()) *mantidos.Add() = u;
      // A shorter list means the document had a use. The history and the count then change in one
      // write, and the count stops at 0.
      if (mantidos.size() < cp.usage_history_size()) {
        cp.mutable_usage_history()->Swap(&mantidos);
        if (cp.usage_count() > 0) cp.set_usage_count(cp.usage_count() - 1);
        auto gravado = GravaUsoDoCupom(tx, *d);
        if (!gravado.ok()) return Interno("falha ao liberar o uso do cupom: ", gravado.status());
        *resp.mutable_desconto() = std::move(*gravado);
        resp.set_released(true);
        return absl::OkStatus();
      }
    }
    *resp.mutable_desconto() = std::move(*d);
    resp.set_released(false);
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return resp;
}

}  // namespace dv::desconto
