/*
 * Runs the discount rules of sales: it wraps a generic CRUD server with hooks that normalise,
 * validate and caption each rule, and adds the lookup, coupon and cashback operations around it.
 * Service::New builds the server, installs the hooks and then registers the rules with the trash,
 * so the hooks are in place before the service is handed out. Promotions in force are read through
 * a cache kept per organisation, and writes to rules drop that entry unless they only record a
 * coupon's use. Deletion stamps the document with a deletion date that a restore from the trash
 * clears again. GetApp publishes the routes, permissions and default search filter, holding the
 * service only weakly.
 */
#include "apps/vendas/desconto/service.h"

#include <nlohmann/json.hpp>
#include <set>

#include "absl/strings/str_cat.h"
#include "apps/filter/filter.h"
#include "apps/trash/trash.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/log.h"
#include "base/strings.h"
#include "date/date.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::desconto {
namespace {

using ::desconto::Desconto;

// Takes the getter and the presence check as member pointers so one test serves each date field.
// Presence is tested first because an unset message field reads as a default timestamp, which must
// not be taken for a date somebody entered.
bool Valido(const Desconto& d, const google::protobuf::Timestamp& (Desconto::*campo)() const,
            bool (Desconto::*tem)() const) {
  return (d.*tem)() && date::IsValidTimestamp(&(d.*campo)());
}

// Tells which pair of fields identifies an item: categories use categoria_id and categoria_nome,
// products and services use item_id and item_nome.
bool EhCategoria(::desconto::TipoItem t) {
  return t == ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO ||
         t == ::desconto::TIPO_ITEM_POR_CATEGORIA_SERVICO;
}

// A rule with no weekday marked is taken to hold on all seven. One marked day is enough to leave
// the choice alone: with only Monday set, the other six stay false.
void DiasTodos(Desconto& d) {
  if (d.dia_semana_segunda() || d.dia_semana_terca() || d.dia_semana_quarta() ||
      d.dia_semana_quinta() || d.dia_semana_sexta() || d.dia_semana_sabado() ||
      d.dia_semana_domingo())
    return;
  d.set_dia_semana_segunda(true);
  d.set_dia_semana_terca(true);
  d.set_dia_semana_quarta(true);
  d.set_dia_semana_quinta(true);
  d.set_dia_semana_sexta(true);
  d.set_dia_semana_sabado(true);
  d.set_dia_semana_domingo(true);
}

std::string Msg(std::string_view texto) { return std::string(texto); }

// An operation of the service as a route; the service may be gone by the
// time a request arrives.
template <typename Resp, typename ReqArg>
absl::Status Registra(api::MethodTable& table, const std::string& nome,
                      std::weak_ptr<Service> fraco,
                      absl::StatusOr<Resp> (Service::*op)(const Context&, ReqArg) const) {
  using Req = std::remove_cvref_t<ReqArg>;
  return table.Handle<Req, Resp>(
      nome, [fraco = std::move(fraco), op](Context& ctx, const Req& req) -> absl::StatusOr<Resp> {
        // The lock yields a shared pointer that lives until the operation returns, so the service
        // cannot be destroyed in the middle of a request.
        auto s = fraco.lock();
        if (!s) return absl::UnavailableError("serviço de descontos encerrado");
        return ((*s).*op)(ctx, req);
      });
}

}  // namespace

// A coupon block with an empty code does not make a rule a coupon. Such a rule is treated as a
// promotion by PromocoesAtivas and skips the coupon checks in Validate.
bool EhCupom(const Desconto& d) { return d.has_coupon() && !d.coupon().code().empty(); }

void LimpaAutorizacao(Desconto& d) {
  d.set_autorizado_acima_do_teto(false);
  d.clear_autorizado_por_user_id();
  d.clear_autorizado_por_user_name();
  d.clear_autorizado_em();
  d.set_percentual_efetivo_autorizado(0);
}

// Overwrites the whole authorisation of the target, including blanks, so nothing of its previous
// one survives.
void CopiaAutorizacao(const Desconto& de, Desconto& para) {
  para.set_autorizado_acima_do_teto(de.autorizado_acima_do_teto());
  para.set_autorizado_por_user_id(de.autorizado_por_user_id());
  para.set_autorizado_por_user_name(de.autorizado_por_user_name());
  // An absent date has to stay absent: copying the default message would make has_autorizado_em
  // true on the target with a date of zero.
  if (de.has_autorizado_em()) {
    *para.mutable_autorizado_em() = de.autorizado_em();
  } else {
    para.clear_autorizado_em();
  }
  para.set_percentual_efetivo_autorizado(de.percentual_efetivo_autorizado());
}

// The type prefix keeps ids of different kinds apart: id 7 gives TIPO_ITEM_POR_PRODUTO:7 for a
// product and TIPO_ITEM_POR_SERVICO:7 for a service.
std::string ChaveItem(::desconto::TipoItem tipo, std::string_view id) {
  return absl::StrCat(::desconto::TipoItem_Name(tipo), ":", ToAbsl(id));
}

// Gives the one form in which codes are stored and compared. The loop removes spaces still present
// after the helper, inner ones included, so PROMO 10 becomes PROMO10.
std::string NormalizeCouponCode(std::string_view code) {
  std::string s = str::UpperNoSpaceNoAccent(code);
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// Names each dependency to the binding and stops at its error before a service exists, so a failed
// check leaves nothing half built.
absl::StatusOr<std::shared_ptr<Service>> Liga(Dependencias d, const NaoAqui& nao_aqui) {
  Ligacao l("Descontos", nao_aqui);
  l.Declara("store", d.store)
      .Declara("pessoas", d.pessoas)
      .Declara("produtos", d.produtos)
      .Declara("servicos", d.servicos)
      .Declara("tetoDesconto", d.tetoDesconto)
      .Declara("temPermissao", d.temPermissao)
      .Declara("cashback", d.cashback)
      .Declara("barramento", d.barramento)
      .Declara("lixeira", d.lixeira)
      .Declara("cachePromocoes", d.cachePromocoes);
  if (auto st = l.Confere(); !st.ok()) return st;
  return Service::New(std::move(d));
}

// The order matters: the server is made from d.store before d is moved into the service, and the
// hooks are installed once the service is on the heap, since they capture its address. A failure
// in the trash registration discards the whole service.
absl::StatusOr<std::shared_ptr<Service>> Service::New(Dependencias d) {
  crud::Options opts;
  opts.bus = d.barramento;
  auto server = NewDescontoServer(d.store, std::move(opts));
  if (!server.ok()) return server.status();
  std::shared_ptr<Service> s(new Service(std::move(d), std::move(*server)));
  s->InstalaGanchos();
  if (auto st = s->RegistraNaLixeira(); !st.ok()) return st;
  return s;
}

absl::Status Service::RegistraNaLixeira() {
  // The trash is optional here: without one the service is still created, and deleted rules have
  // no restore path through it.
  if (d_.lixeira == nullptr) return absl::OkStatus();
  const Service* self = this;
  trash::Resource<Desconto> r;
  r.Module = kModuloLixeira;
  r.Dao = server_.generic().shared_dao();
  // The list's own search: the name starting with the text.
  r.Filter = [self](const Context& ctx, ::Filter& f) -> absl::StatusOr<Context> {
    ::desconto::ListRequest req;
    *req.mutable_filter() = std::move(f);
    // The list hook takes a mutable context, so it works on a copy, and that copy is returned to
    // carry along whatever the hook put in it.
    Context c = ctx;
    const absl::Status st = self->server_.generic().OnBeforeList
                                ? self->server_.generic().OnBeforeList(c, req)
                                : absl::OkStatus();
    // The filter was moved into the request, so it is moved back before the status is looked at;
    // otherwise the caller would be left with an emptied filter when the hook fails.
    f = std::move(*req.mutable_filter());
    if (!st.ok()) return st;
    return c;
  };
  // A coupon comes back only if no rule took its code meanwhile.
  r.Validate = [self](const Context& ctx, validation::Validation& v, const Desconto& d) {
    return self->ValidaCodigoUnico(ctx, v, d);
  };
  r.BeforeRestore = [self](const Context& ctx, const Desconto& d) {
    return self->DesmarcaExclusaoNoDocumento(ctx, d);
  };
  return d_.lixeira->Register(std::move(r));
}

// Undoes the deletion stamp set by the before-delete hook. It works on a copy because the rule
// arrives const, and names only fields and updatedAt in the update, leaving the rest of the
// document out of the write.
absl::Status Service::DesmarcaExclusaoNoDocumento(const Context& ctx, const Desconto& d) const {
  Desconto restaurado = d;
  restaurado.mutable_fields()->clear_deletedat();
  *restaurado.mutable_updated_at() = types::ToTimestamp(Agora());
  if (auto st = server_.generic().dao().Update(ctx, restaurado, {"fields", "updatedAt"});
      !st.ok()) {
    return st;
  }
  // A restored promotion may be in force again, so the cached list has to be read anew; this
  // happens only after the update succeeded.
  EsquecePromocoes(ctx);
  return absl::OkStatus();
}

// Drops the organisation's cached promotions so the next PromocoesAtivas reads the store. Without
// an org there is nothing to drop, because PromocoesAtivas does not cache in that case. Coupon use
// is skipped because coupons are left out of the cached list, and dropping it at each such sale
// would cost a reread for nothing.
void Service::EsquecePromocoes(const Context& ctx) const {
  const std::string org = ctx.Text("org");
  // A coupon's use changes no promotion.
  if (d_.cachePromocoes == nullptr || org.empty() || EhUsoDeCupom(ctx)) return;
  d_.cachePromocoes->Apaga(absl::StrCat(kChavePromocoes, org));
}

void Service::InstalaGanchos() {
  // The hooks hold the service by a plain pointer: the service owns the
  // server they live in.
  const Service* self = this;
  // Stamps the deletion date on the document before the delete goes on. When the rule is missing
  // or cannot be read, the hook stamps nothing and reports OK, so it does not itself block the
  // delete.
  server_.SetOnBeforeDelete([self](const Context& ctx, ::desconto::DeleteRequest& req) {
    auto lido = self->server_.generic().dao().Get(ctx, req.id());
    if (!lido.ok() || *lido == nullptr) return absl::OkStatus();
    auto& d = static_cast<Desconto&>(**lido);
    const auto agora = types::ToTimestamp(self->Agora());
    *d.mutable_fields()->mutable_deletedat() = agora;
    *d.mutable_updated_at() = agora;
    return self->server_.generic().dao().Update(ctx, d, {"fields", "updatedAt"});
  });
  // Here s is the stored rule and the request carries the new one. The hook merges them into novo
  // and puts it in place of s; the null response on success means it supplies no answer of its
  // own.
  server_.SetOnBeforeUpdate([self](const Context& ctx, Desconto& s, ::desconto::UpdateRequest& req)
                                -> absl::StatusOr<std::unique_ptr<::desconto::UpdateResponse>> {
    // An update without a rule leaves the stored one untouched, with no new update date.
    if (!req.has_desconto()) return std::unique_ptr<::desconto::UpdateResponse>();
    const Desconto& r = req.desconto();
    // The stored identity and audit stay; everything the rule says comes whole.
    Desconto novo = r;
    *novo.mutable_created_at() = s.created_at();
    novo.set_user_id(s.user_id());
    novo.set_user_name(s.user_name());
    novo.set_id(s.id());
    // The stored fields block wins even when it is absent, so a request cannot plant or remove the
    // deletion date through an edit.
    if (s.has_fields()) {
      *novo.mutable_fields() = s.fields();
    } else {
      novo.clear_fields();
    }
    novo.set_situacao_caption(s.situacao_caption());
    if (EhUsoDeCupom(ctx)) {
      // A use or release changes the usage only: the authorisation stays
      // the one stored.
      CopiaAutorizacao(s, novo);
    } else if (novo.has_coupon()) {
      // An edit never touches the coupon's usage: only its use and release do.
      auto& cp = *novo.mutable_coupon();
      // When the stored rule had no coupon, s.coupon() is the default message, so a coupon added
      // by an edit starts with a count of 0 and an empty history whatever the request says.
      cp.set_usage_count(s.coupon().usage_count());
      *cp.mutable_usage_history() = s.coupon().usage_history();
    }
    *novo.mutable_updated_at() = types::ToTimestamp(self->Agora());
    s = std::move(novo);
    return std::unique_ptr<::desconto::UpdateResponse>();
  });
  server_.SetOnBeforeList([](Context&, ::desconto::ListRequest& req) {
    // Turns the free text into a condition on nome that is added to those already in the filter.
    // The trash search goes through this same hook, so a change here alters both lists.
    if (req.has_filter() && !req.filter().main().empty()) {
      auto* c = req.mutable_filter()->add_conditions();
      c->set_field_name("nome");
      c->set_operator_(::STARTS);
      c->set_value(req.filter().main());
    }
    return absl::OkStatus();
  });
  // A rule written: the promotions the sales read are read again.
  server_.SetOnAfterCreate([self](const Context& ctx, ::desconto::CreateRequest&, Desconto&) {
    self->EsquecePromocoes(ctx);
    return absl::OkStatus();
  });
  server_.SetOnAfterUpdate([self](const Context& ctx, ::desconto::UpdateRequest&, Desconto&) {
    self->EsquecePromocoes(ctx);
    return absl::OkStatus();
  });
  server_.SetOnAfterDelete([self](const Context& ctx, ::desconto::DeleteRequest&,
                                  const ::desconto::DeleteResponse&, const Desconto&) {
    self->EsquecePromocoes(ctx);
    return absl::OkStatus();
  });
  server_.SetOnInputParse([self](const Context& ctx, Desconto& d) { self->InputParse(ctx, d); });
  server_.SetOnOutputParse([self](const Context& ctx, Desconto& d) { self->OutputParse(ctx, d); });
  server_.generic().OnValidate = [self](const Context& ctx, validation::Validation& v,
                                        const crud::Message& m) -> absl::Status {
    // The ceiling check fills the rule's authorisation: the record the
    // server writes is the one validated.
    auto& d = const_cast<Desconto&>(static_cast<const Desconto&>(m));
    // The checks run from the cheapest to the widest: the rule's own content, then the code
    // against the other coupons, then the ceiling. Refusals gather in v, while an error status
    // means that a check could not be carried out.
    if (auto st = self->Validate(ctx, v, d); !st.ok()) return st;
    if (auto st = self->ValidaCodigoUnico(ctx, v, d); !st.ok()) return st;
    // A rule already refused is refused for what it says: a catalogue that
    // cannot price its items must not hide that behind an internal error.
    if (!v.Validated()) return absl::OkStatus();
    // A coupon's use records what was granted: counterparts changed since
    // must not undo a sale's discount.
    if (EhUsoDeCupom(ctx)) return absl::OkStatus();
    return self->ValidateAutorizacaoTeto(ctx, v, d);
  };
}

// Fills defaults and puts text in its stored form. Values already present and valid are kept, so
// running it again on the same rule does not change its ids, authors or creation dates.
void Service::InputParse(const Context& ctx, Desconto& d) const {
  if (d.situacao() == ::desconto::SITUACAO_UNSPECIFIED) d.set_situacao(::desconto::SITUACAO_ATIVO);
  // A missing type is derived from the coupon: a rule with a code becomes TIPO_DESCONTO, one
  // without becomes TIPO_PROMOCOES. A type that was sent is kept, and Validate refuses a code on
  // any type but TIPO_DESCONTO.
  if (d.tipo() == ::desconto::TIPO_UNSPECIFIED) {
    d.set_tipo(EhCupom(d) ? ::desconto::TIPO_DESCONTO : ::desconto::TIPO_PROMOCOES);
  }
  // Read once, so the rule and its items filled in the same call share exactly the same instant.
  const auto agora = types::ToTimestamp(Agora());
  if (!d.has_created_at() || !date::IsValidTimestamp(&d.created_at()))
    *d.mutable_created_at() = agora;
  if (!d.has_updated_at() || !date::IsValidTimestamp(&d.updated_at()))
    *d.mutable_updated_at() = agora;
  const auto user = models::GetUserFromContext(ctx);
  if (d.user_id().empty()) d.set_user_id(user.id());
  if (d.user_name().empty()) d.set_user_name(user.name());
  d.set_nome(str::UpperNoSpaceNoAccent(d.nome()));
  d.set_grupo_nome(str::UpperNoSpaceNoAccent(d.grupo_nome()));
  // FindCupomByCode compares codes exactly, so uniqueness depends on each code being stored in
  // this form.
  if (d.has_coupon()) d.mutable_coupon()->set_code(NormalizeCouponCode(d.coupon().code()));
  // An authorisation arriving with the rule is dropped, so a caller cannot declare its own
  // discount as authorised above the ceiling.
  LimpaAutorizacao(d);
  DiasTodos(d);
  for (auto& it : *d.mutable_itens()) {
    if (it.id().empty()) it.set_id(str::Uuid());
    if (!it.has_created_at() || !date::IsValidTimestamp(&it.created_at()))
      *it.mutable_created_at() = agora;
    if (!it.has_updated_at() || !date::IsValidTimestamp(&it.updated_at()))
      *it.mutable_updated_at() = agora;
    if (it.user_id().empty()) it.set_user_id(user.id());
    if (it.user_name().empty()) it.set_user_name(user.name());
    it.set_item_nome(str::UpperNoSpaceNoAccent(it.item_nome()));
    it.set_categoria_nome(str::UpperNoSpaceNoAccent(it.categoria_nome()));
    // An exception takes an item out of the rule, so any discount or minimum quantity sent with it
    // is zeroed. Validate accepts the zero because its check on items without discount skips
    // exceptions.
    if (it.excecao()) {
      it.set_desconto_percentual(0);
      it.set_discount_value(0);
      it.set_quantidade_maior_que(0);
    }
  }
}

// Derives the caption on output from the state, the clock and the usage. The first match wins: an
// inactive rule that has also expired shows INATIVO, and an expired coupon with no uses left shows
// EXPIRADO.
void Service::OutputParse(const Context&, Desconto& d) const {
  std::string caption = "ATIVO";
  if (d.situacao() != ::desconto::SITUACAO_ATIVO) {
    caption = "INATIVO";
  } else if (Valido(d, &Desconto::validade_ate, &Desconto::has_validade_ate) &&
             types::Instante(d.validade_ate()) < Agora()) {
    caption = "EXPIRADO";
  } else if (d.has_coupon() && d.coupon().usage_limit() > 0 &&
             d.coupon().usage_count() >= d.coupon().usage_limit()) {
    caption = "ESGOTADO";
  }
  d.set_situacao_caption(caption);
}

// Collects every problem in v instead of stopping at the first, so the user sees them together.
// The returned status is OK in all cases; callers must look at v to know whether the rule was
// refused.
absl::Status Service::Validate(const Context&, validation::Validation& v, const Desconto& d) const {
  v.IsFilled("Nome", d.nome(), 3, 120);
  // The check goes by the enum's name, so both the unspecified value and a number outside the
  // enum, whose name is empty, fail to match the list.
  v.IsIn("Situacao", ::desconto::Situacao_Name(d.situacao()),
         {"SITUACAO_ATIVO", "SITUACAO_INATIVO"});
  // The customer or seller group is optional, but once an id is given its name and type become
  // mandatory.
  if (!d.grupo_id().empty()) {
    v.IsFilled("GrupoID", d.grupo_id(), 26, 37);
    v.IsFilled("Nome do Grupo", d.grupo_nome(), 2, 120);
    v.IsIn("Tipo de Grupo", ::desconto::TipoGrupo_Name(d.tipo_grupo()),
           {"TIPO_GRUPO_VENDEDOR", "TIPO_GRUPO_CLIENTE"});
  }
  v.IsGTFloat64("Valor venda maior que", d.valor_venda_maior_que(), 0);
  // The order is checked only when both dates are present and valid. Equal instants are accepted.
  if (Valido(d, &Desconto::validade_a_partir, &Desconto::has_validade_a_partir) &&
      Valido(d, &Desconto::validade_ate, &Desconto::has_validade_ate) &&
      types::Instante(d.validade_a_partir()) > types::Instante(d.validade_ate())) {
    v.AddMessage("%s", {Msg("Validade 'A partir' não pode ser maior que 'validade até'.")});
  }
  v.InRangeFloat64("Percentual desconto", d.desconto_percentual(), 0, 100);
  v.IsGTFloat64("Valor de desconto", d.desconto_valor(), 0);
  if (d.desconto_percentual() > 0 && d.desconto_valor() > 0) {
    v.AddMessage("%s", {Msg("Informe o desconto em percentual OU em valor fixo, não os dois")});
  }
  // A fixed discount must stay below the minimum sale: 50 off with a minimum of 50 is refused,
  // with a minimum of 50.01 it passes. With no minimum set, the value is 0 and any fixed discount
  // is refused.
  if (d.desconto_valor() > 0 && !(d.desconto_valor() < d.valor_venda_maior_que())) {
    v.AddMessage("%s", {absl::StrCat("Desconto em valor fixo exige 'Valor venda maior que' (aba "
                                     "Condições) acima de ",
                                     number::FormatMoney(d.desconto_valor(), "BRL", 2),
                                     ", senão a venda pode ficar sem valor a pagar")});
  }
  // Exceptions give no discount, so a list made up only of them counts as empty and still needs a
  // general percentage or value.
  bool positivo = false;
  for (const auto& it : d.itens()) positivo = positivo || !it.excecao();
  if (!positivo && d.desconto_percentual() == 0 && d.desconto_valor() == 0) {
    v.AddMessage(
        "%s", {Msg("Se não especificar itens, informe o desconto em percentual ou em valor fixo")});
  }
  v.IsGTFloat64("Teto de desconto por venda", d.desconto_maximo_valor(), 0);
  if (d.desconto_maximo_valor() > 0 && d.desconto_valor() > 0) {
    v.AddMessage("%s", {Msg("O teto de desconto por venda só se aplica a desconto em percentual")});
  }
  for (int c : d.canais()) {
    v.IsIn("Canal de venda", ::desconto::CanalVenda_Name(static_cast<::desconto::CanalVenda>(c)),
           {"CANAL_VENDA_LOJA_FISICA", "CANAL_VENDA_LOJA_VIRTUAL"});
  }
  if (EhCupom(d)) {
    const auto& cp = d.coupon();
    v.IsFilled("Código do Cupom", cp.code(), 3, 40);
    if (d.tipo() != ::desconto::TIPO_DESCONTO) {
      v.AddMessage("%s", {Msg("Código de cupom só pode ser informado em cadastro do tipo "
                              "'Desconto'; promoção é aplicada automaticamente e não usa código")});
    }
    if (cp.usage_limit() < 0)
      v.AddMessage("%s", {Msg("O limite de uso do cupom não pode ser negativo")});
    if (cp.usage_limit_per_customer() < 0)
      v.AddMessage("%s", {Msg("O limite de uso por cliente não pode ser negativo")});
    // Applies only when there is a total limit, as 0 means unlimited. A total of 10 with 20 per
    // customer is refused; 10 and 10 is accepted.
    if (cp.usage_limit() > 0 && cp.usage_limit() < cp.usage_limit_per_customer()) {
      v.AddMessage("%s", {Msg("O limite por cliente não pode ser maior que o limite total de uso "
                              "do cupom")});
    }
  }
  std::set<std::string> vistos;
  for (const auto& it : d.itens()) {
    const bool categoria = EhCategoria(it.tipo_item());
    const std::string nome = categoria ? it.categoria_nome() : it.item_nome();
    // The exception flag is not part of the key, so listing one product both as a discount and as
    // an exception counts as a duplicate.
    const std::string chave = absl::StrCat(::desconto::TipoItem_Name(it.tipo_item()), ":",
                                           categoria ? it.categoria_id() : it.item_id());
    v.IsIn("Tipo de Ítem", ::desconto::TipoItem_Name(it.tipo_item()),
           {"TIPO_ITEM_POR_SERVICO", "TIPO_ITEM_POR_PRODUTO", "TIPO_ITEM_POR_CATEGORIA_PRODUTO",
            "TIPO_ITEM_POR_CATEGORIA_SERVICO"});
    if (categoria && it.categoria_id().empty()) {
      v.AddMessage("%s", {Msg("Se o tipo de item for Por categoria(produto ou servico), é preciso "
                              "especificar a categoria")});
    }
    if ((it.tipo_item() == ::desconto::TIPO_ITEM_POR_SERVICO ||
         it.tipo_item() == ::desconto::TIPO_ITEM_POR_PRODUTO) &&
        it.item_id().empty()) {
      v.AddMessage("%s", {Msg("Se o tipo de item for Por produto ou serviço, é preciso "
                              "especificar o ítem")});
    }
    // An item may carry no discount of its own when the rule has a general one. With 10 percent on
    // the rule a zeroed item passes; with both at zero it is refused.
    if (!it.excecao() && it.desconto_percentual() == 0 && it.discount_value() == 0 &&
        d.desconto_percentual() == 0 && d.desconto_valor() == 0) {
      v.AddMessage("%s", {absl::StrCat("Desconto zerado no ítem '", nome,
                                       "' só é permitido caso seja especificado o desconto geral, "
                                       "digite um desconto geral ou o desconto do ítem")});
    }
    v.IsGTFloat64("Desconto em valor do item", it.discount_value(), 0);
    if (it.discount_value() > 0 && it.desconto_percentual() > 0) {
      v.AddMessage("%s", {absl::StrCat("Informe o desconto do ítem '", nome,
                                       "' em percentual OU em valor, não os dois")});
    }
    if (it.discount_value() > 0 && categoria) {
      v.AddMessage("%s", {absl::StrCat("Desconto em valor (R$) só pode ser informado em produto ou "
                                       "serviço; na categoria '",
                                       nome, "', use o percentual")});
    }
    if (it.discount_value() > 0 && d.desconto_valor() > 0) {
      v.AddMessage("%s", {absl::StrCat("O ítem '", nome,
                                       "' tem desconto em valor (R$) próprio, que não combina com "
                                       "o desconto geral em valor fixo")});
    }
    v.IsGTFloat64("Quantidade a partir", it.quantidade_maior_que(), 0);
    v.IsByteLength("Produto", it.item_nome(), 3, 60);
    v.IsByteLength("Categoria", it.categoria_nome(), 3, 60);
    // The insert reports false for a key already seen, so each repeat adds a message: three equal
    // items give two.
    if (!vistos.insert(chave).second) {
      v.AddMessage("%s",
                   {absl::StrCat("O item '", nome, "' está já cadastrado na lista(duplicado)")});
    }
  }
  return absl::OkStatus();
}

// Expects the code as NormalizeCouponCode leaves it. Returns an empty optional when no rule has
// the code, which callers must tell apart from an error in the search.
absl::StatusOr<std::optional<Desconto>> Service::FindCupomByCode(const Context& ctx,
                                                                 const std::string& code) const {
  ::desconto::ListRequest req;
  auto* c = req.mutable_filter()->add_conditions();
  c->set_field_name("coupon.code");
  c->set_operator_(::EQUALS);
  c->set_value(code);
  auto r = server_.List(ctx, req);
  if (!r.ok()) return r.status();
  for (const auto& d : r->desconto_list()) {
    // The code is compared again here, so the answer does not rest solely on how the filter
    // matches.
    if (d.has_coupon() && d.coupon().code() == code) return d;
  }
  return std::optional<Desconto>();
}

// Refuses a code held by another rule; used on saving and on restoring from the trash. A failed
// search becomes an error, since treating it as not found would let a duplicate through.
absl::Status Service::ValidaCodigoUnico(const Context& ctx, validation::Validation& v,
                                        const Desconto& d) const {
  if (!d.has_coupon() || d.coupon().code().empty()) return absl::OkStatus();
  auto achado = FindCupomByCode(ctx, d.coupon().code());
  if (!achado.ok()) {
    return absl::InternalError(absl::StrCat("falha ao verificar duplicidade do código do cupom: ",
                                            achado.status().message()));
  }
  // Comparing ids lets a rule be saved again with its own code, as the search then finds the rule
  // itself.
  if (achado->has_value() && (*achado)->id() != d.id()) {
    v.AddMessage("%s", {absl::StrCat("Já existe um cupom com o código '", d.coupon().code(), "'")});
  }
  return absl::OkStatus();
}

namespace {

// The cached value: {"Carregado": true, "Promocoes": [rules in their JSON
// form]}; nothing when it is not one (a value stored as not loaded, or one
// that no longer reads, counts as absent).
std::optional<std::vector<Desconto>> PromocoesDoCache(const std::string& texto) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so falls out at the next test.
  const nlohmann::json guardado = nlohmann::json::parse(texto, nullptr, false);
  if (!guardado.is_object() || !guardado.value("Carregado", false)) return std::nullopt;
  const auto lista = guardado.find("Promocoes");
  if (lista == guardado.end() || !lista->is_array()) return std::nullopt;
  google::protobuf::util::JsonParseOptions opcoes;
  opcoes.ignore_unknown_fields = true;
  std::vector<Desconto> out;
  for (const auto& p : *lista) {
    Desconto d;
    // One unreadable rule discards the whole list: a partial one would silently leave promotions
    // out of sales, while an absent one just sends PromocoesAtivas to the store.
    if (!google::protobuf::util::JsonStringToMessage(p.dump(), &d, opcoes).ok()) {
      return std::nullopt;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::string> PromocoesParaOCache(const std::vector<Desconto>& promocoes) {
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& d : promocoes) {
    std::string texto;
    if (!google::protobuf::util::MessageToJsonString(d, &texto).ok()) return std::nullopt;
    // Parsing the text back nests each rule as a JSON object rather than a quoted string, the
    // shape PromocoesDoCache needs when it dumps each element for protobuf to read.
    lista.push_back(nlohmann::json::parse(texto, nullptr, false));
  }
  return nlohmann::json{{"Carregado", true}, {"Promocoes", std::move(lista)}}.dump();
}

}  // namespace

// Returns the rules marked active that are not coupons, from the cache when it holds a readable
// list and otherwise from the store. Validity dates, weekdays and channels are not looked at here,
// so an active rule past its end date is still in the result.
absl::StatusOr<std::vector<Desconto>> Service::PromocoesAtivas(const Context& ctx) const {
  const std::string org = ctx.Text("org");
  const std::string chave = absl::StrCat(kChavePromocoes, org);
  // The organisation is part of the key, so without one the cache is bypassed; otherwise all such
  // requests would share a single entry.
  const bool comCache = d_.cachePromocoes != nullptr && !org.empty();
  if (comCache) {
    if (auto texto = d_.cachePromocoes->Le(chave)) {
      if (auto guardadas = PromocoesDoCache(*texto)) return *std::move(guardadas);
    }
  }
  ::Filter f;
  // The limit applies to what the store returns, coupons included, since those are removed only
  // afterwards.
  f.set_limit(10000);
  auto* c = f.add_conditions();
  c->set_field_name("situacao");
  c->set_operator_(::EQUALS);
  c->set_value("SITUACAO_ATIVO");
  auto lidos = server_.generic().dao().List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  std::vector<Desconto> out;
  for (auto& r : *lidos) {
    auto& d = static_cast<Desconto&>(*r);
    if (EhCupom(d)) continue;
    out.push_back(std::move(d));
  }
  if (comCache) {
    // Caching is a side step: if a rule cannot be turned into JSON, nothing is stored and the list
    // just read is still returned.
    if (auto texto = PromocoesParaOCache(out)) {
      d_.cachePromocoes->Grava(chave, *texto, kValidadePromocoes);
    }
  }
  return out;
}

// Common path of registering and cancelling: the transaction is built the same way and cancela
// only chooses which call carries it. The person is checked first, before any client is created.
absl::Status Service::EnviaCashback(const Context& ctx, const CashbackInput& in,
                                    bool cancela) const {
  if (in.PessoaId.empty()) {
    return absl::InvalidArgumentError("Pessoa não passada como parametro para gerar cashback");
  }
  // Starting from an error lets a missing factory fall into the same branch below as a factory
  // that failed or gave a null client.
  absl::StatusOr<std::unique_ptr<contacashback::CashbackServiceClient>> cliente =
      absl::UnavailableError("sem conexão");
  if (d_.cashback) cliente = d_.cashback();
  if (!cliente.ok() || *cliente == nullptr) {
    return absl::InternalError("Erro ao criar cliente de cashback");
  }
  ::contacashback::CashbackTransaction t;
  t.set_person_id(in.PessoaId);
  t.set_origin(in.Origem);
  t.set_origin_id(in.OrigemId);
  // Keeps the low 32 bits and reads them as signed, so a number of 2147483648 would be sent as
  // -2147483648.
  t.set_origin_number(static_cast<int32_t>(static_cast<uint32_t>(in.OrigemNumero)));
  t.set_description(in.Descricao);
  t.set_value(in.Valor);
  if (cancela) {
    ::contacashback::CancelCashbackRequest req;
    *req.mutable_cashback_transaction() = std::move(t);
    return (*cliente)->CancelCashback(ctx, req).status();
  }
  ::contacashback::RegisterCashbackRequest req;
  *req.mutable_cashback_transaction() = std::move(t);
  return (*cliente)->RegisterCashback(ctx, req).status();
}

absl::Status Service::RegisterCashbackOnPerson(const Context& ctx, const CashbackInput& in) const {
  return EnviaCashback(ctx, in, false);
}

absl::Status Service::CancelaCashback(const Context& ctx, const CashbackInput& in) const {
  return EnviaCashback(ctx, in, true);
}

::Filter FiltroPadrao() {
  ::Filter f;
  // Builds the search screen's default filter: a main search on the name plus one condition per
  // row of the table below, each without a chosen value.
  f.set_main_label("Consulta por Nome");
  auto* principal = f.add_main_fields();
  principal->set_field_name("nome");
  principal->set_label("Nome");
  principal->set_field_type(::STRING);
  principal->set_operator_(::EQUALS);
  struct Opcao {
    const char* valor;
    const char* rotulo;
  };
  struct Condicao {
    const char* campo;
    const char* rotulo;
    ::FieldType tipo;
    ::Operator op;
    // The defaults let a row stop early: options matter only to fields with a fixed list of
    // choices, and the lookup path only to the LOOKUP rows.
    std::vector<Opcao> opcoes = {};
    const char* lookup = "";
  };
  // Field names are paths in the JSON form of the rule, such as coupon.code, and itens[*] reaches
  // into every element of the list. A renamed field in the message has to be renamed here too.
  const std::vector<Condicao> condicoes = {
      {"situacao",
       "Situação",
       ::STRING,
       ::IN,
       {{"SITUACAO_ATIVO", "Ativo"}, {"SITUACAO_INATIVO", "Inativo"}}},
      {"tipo",
       "Tipo",
       ::STRING,
       ::IN,
       {{"TIPO_DESCONTO", "Desconto"}, {"TIPO_PROMOCOES", "Promoção"}}},
      {"tipoGrupo",
       "Tipo de Grupo",
       ::STRING,
       ::IN,
       {{"TIPO_GRUPO_CLIENTE", "Cliente"}, {"TIPO_GRUPO_VENDEDOR", "Vendedor"}}},
      {"coupon.code", "Código do Cupom", ::STRING, ::STARTS},
      {"validadeAPartir", "Validade (A partir)", ::DATE, ::GTE},
      {"validadeAte", "Validade (Até)", ::DATE, ::LTE},
      {"descontoPercentual", "Desconto (%)", ::FLOAT, ::BETWEEN},
      {"valorVendaMaiorQue", "Valor Venda Maior Que", ::FLOAT, ::BETWEEN},
      {"createdAt", "Data de Criação", ::DATE, ::BETWEEN},
      {"grupoId", "Grupo", ::LOOKUP, ::IN, {}, "grupopessoas/GrupoPessoa"},
      {"itens[*].categoriaId",
       "Categoria do item",
       ::LOOKUP,
       ::IN,
       {},
       "estoque/categoria/Categoria"},
      {"itens[*].itemNome", "Produto ou serviço", ::STRING, ::CONTAINS},
      {"canais",
       "Canal de venda",
       ::STRING,
       ::IN,
       {{"CANAL_VENDA_LOJA_FISICA", "Loja física"}, {"CANAL_VENDA_LOJA_VIRTUAL", "Loja virtual"}}},
      {"tabelasPreco",
       "Tabela de preço",
       ::STRING,
       ::IN,
       {{"avista", "À vista"}, {"aprazo", "A prazo"}, {"atacado", "Atacado"}}},
      {"descontoValor", "Desconto (R$)", ::FLOAT, ::BETWEEN},
      {"cumulativo", "Cumulativo", ::BOOLEAN, ::EQUALS},
      {"somentePrimeiraCompra", "Somente na primeira compra", ::BOOLEAN, ::EQUALS},
      {"autorizadoAcimaDoTeto", "Autorizado acima do teto", ::BOOLEAN, ::EQUALS},
      {"prioridade", "Prioridade", ::INT, ::EQUALS},
  };
  for (const auto& c : condicoes) {
    auto* cond = f.add_conditions();
    cond->set_field_name(c.campo);
    cond->set_label(c.rotulo);
    cond->set_field_type(c.tipo);
    cond->set_operator_(c.op);
    cond->set_lookup_url(c.lookup);
    // Each option pairs the stored enum name or key with the label shown to the user; rows without
    // options add no values.
    for (const auto& o : c.opcoes) {
      auto* v = cond->add_values();
      v->set_value(o.valor);
      v->set_label(o.rotulo);
    }
  }
  return f;
}

// Describes the module to the application. The caller passes the shared pointer that owns the
// service, and only a weak one is kept in the callbacks, so the application does not prolong the
// service's life.
app::App Service::GetApp(std::shared_ptr<Service> self) const {
  struct Permissao {
    const char* code;
    const char* name;
    const char* description;
    const char* rpc;
  };
  static const Permissao kPermissoes[] = {
      {"vendas.desconto.cria", "Criar", "Cria os descontos", "Create"},
      {"vendas.desconto.altera", "Alterar", "Altera os descontos", "Update"},
      {"vendas.desconto.exclui", "Excluir", "Exclui os descontos", "Delete"},
      {"vendas.desconto.consulta", "Consultar", "Consulta os descontos", "List"},
  };
  std::vector<::user_group::Permission> permissoes;
  for (const auto& p : kPermissoes) {
    ::user_group::Permission perm;
    perm.set_code(p.code);
    perm.set_name(p.name);
    perm.set_description(p.description);
    perm.set_groupname("Vendas/Desconto");
    // The resource is the route of the method the permission covers, so the last column of the
    // table must match the RPC name exactly: Create gives the service name followed by /Create.
    perm.set_resource(absl::StrCat("/", kDescontoService, "/", p.rpc));
    permissoes.push_back(std::move(perm));
  }
  app::App a;
  a.Name = "Vendas/Descontos e Promoções";
  a.BeforeStart = [] { filterdata::AddDefaultFilters("desconto", FiltroPadrao()); };
  a.CustomData["permissions"] = std::move(permissoes);
  std::weak_ptr<Service> fraco = self;
  // Registers the generic CRUD routes first, then the service's own operations, then the
  // unimplemented remainder, and hands the table to the mux last, when it is complete.
  a.Grpc.Server = [fraco](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de descontos encerrado");
    if (auto st = s->server_.generic().Register(table); !st.ok()) return st;
    const std::string base = absl::StrCat("/", kDescontoService, "/");
    // The braced list is evaluated in full before the loop starts, so all five registrations are
    // attempted and the first failure in order is the one returned.
    for (auto st :
         {Registra(table, base + "GetDesconto", fraco, &Service::GetDesconto),
          Registra(table, base + "GetDescontosProdutos", fraco, &Service::GetDescontosProdutos),
          Registra(table, base + "ValidateCoupon", fraco, &Service::ValidateCoupon),
          Registra(table, base + "UseCoupon", fraco, &Service::UseCoupon),
          Registra(table, base + "ReleaseCoupon", fraco, &Service::ReleaseCoupon)}) {
      if (!st.ok()) return st;
    }
    if (auto st2 = api::RegisterUnimplemented(table, kDescontoService); !st2.ok()) return st2;
    return mux.RegisterService(table, kDescontoService);
  };
  return a;
}

}  // namespace dv::desconto
