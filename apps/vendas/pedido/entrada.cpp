/*
 * Cleans and completes incoming sales documents and their product, service and payment lines,
 * editing the messages in place. InputParsePedido handles the document as a whole: it fills
 * defaults, normalizes texts, recalculates totals and then removes sections that turn out empty.
 * The item functions each take one line, and those based on a product or service copy catalogue
 * data into it, mostly where the line has no value of its own. Functions that call another client
 * return a status, and the item functions do nothing when given a null pointer. A single table
 * links the numeric document types to their codes and descriptions.
 */
#include "apps/vendas/pedido/entrada.h"

#include <absl/time/clock.h>
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "apps/customfields/customfields.h"
#include "apps/vendas/pedido/calculos.h"
#include "base/errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "obj/obj.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using google::protobuf::Timestamp;

using types::Agora;

// Absent or at 0001-01-01T00:00:00Z.
bool SemData(bool presente, const Timestamp& ts) {
  constexpr int64_t kInstanteZero = -62135596800;
  // A date that is present but holds the zero instant also counts as missing, so callers replace
  // it with the current time.
  return !presente || (ts.seconds() == kInstanteZero && ts.nanos() == 0);
}

std::string Upper(std::string_view s) { return str::UpperNoSpaceNoAccent(s); }

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // Empty or all-blank text ends here. Going on would call substr with npos as its start, which
  // throws.
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

struct Tipo {
  int valor;
  const char* codigo;
  const char* descricao;
};
// Lookups scan from the top and take the first match, so codes and numbers must stay unique.
// Descriptions may repeat, as PEDIDO does.
constexpr std::array<Tipo, 8> kTipos{{
    {kTipoPedido, "ped", "PEDIDO"},
    {kTipoOrcamento, "orc", "ORCAMENTO"},
    {kTipoOs, "os", "ORDEM DE SERVICO"},
    {kTipoAuthorization, "TIPO_AUTHORIZATION", "AUTORIZACAO"},
    {kTipoCart, "cart", "PEDIDO"},
    {kTipoContractSales, "TIPO_CONTRACTSALES", "PEDIDO"},
    {kTipoContract, "TIPO_CONTRACT", "CONTRATO"},
    {kTipoRentCar, "TIPO_RENT_CAR", "LOCAÇÃO"},
}};

}  // namespace

// Not the exact inverse of TipoDoCodigo: types without a case here become "ped". For instance,
// "cart" reads as kTipoCart, but kTipoCart is written as "ped".
std::string CodigoDoTipo(int tipo) {
  switch (tipo) {
    case kTipoOrcamento:
      return "orc";
    case kTipoOs:
      return "os";
    case kTipoAuthorization:
      return "TIPO_AUTHORIZATION";
    case kTipoContract:
      return "TIPO_CONTRACT";
    default:
      return "ped";
  }
}

// Two extra spellings of the rental type are accepted before the table is searched. Matching is
// exact, including case, and an unknown code gives nullopt so the caller can choose between an
// error and a default.
std::optional<int> TipoDoCodigo(std::string_view codigo) {
  if (codigo == "TIPO_RENTCAR" || codigo == "rentcar") return kTipoRentCar;
  for (const auto& t : kTipos) {
    if (codigo == t.codigo) return t.valor;
  }
  return std::nullopt;
}

// "aut" is understood only here, since TipoDoCodigo does not know it. Any other unknown code is
// described as PEDIDO instead of failing.
std::string GetTipoDescricao(std::string_view codigo) {
  if (codigo == "aut") return "AUTORIZACAO";
  if (auto t = TipoDoCodigo(codigo)) {
    for (const auto& k : kTipos) {
      if (k.valor == *t) return k.descricao;
    }
  }
  return "PEDIDO";
}

// Gives the document its number once: with a positive number already set it returns before the
// sequence is touched, so saving again uses up no number. The type comes from the document's own
// code, not from the service.
absl::Status GeraNumeroPedido(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (doc.numero() > 0) return absl::OkStatus();
  auto tipo = TipoDoCodigo(doc.tipo());
  if (!tipo) return absl::InvalidArgumentError("Tipo de movimentacao nao suportado");
  const auto* valor = ::pedido::TipoMovimentacao_descriptor()->FindValueByNumber(*tipo);
  if (valor == nullptr) return absl::InvalidArgumentError("Tipo de movimentacao nao suportado");
  // Each type counts in its own sequence, keyed by the enum value's name. Renaming an enum value
  // would therefore move that type to a different sequence.
  auto n = s.sequencialClient->GetNext(ctx, "sales_" + valor->name());
  if (!n.ok()) return n.status();
  // Reached only once the sequence has answered, so a failure leaves the document without a number
  // and the call can be repeated.
  doc.set_numero(*n);
  return absl::OkStatus();
}

void ParsePessoa(::pedido::Pessoa* p) {
  if (p == nullptr) return;
  p->set_nome(Upper(p->nome()));
  p->set_nome2(Upper(p->nome2()));
  p->set_telefone(str::OnlyNumbers(p->telefone()));
  p->set_cpfcnpj(str::OnlyCpfCnpj(p->cpfcnpj()));
  p->set_ie(str::OnlyNumbers(p->ie()));
  p->set_email(str::LowerNoSpaceNoAccent(p->email()));
  p->set_endendereco(Upper(p->endendereco()));
  p->set_endcep(str::OnlyNumbers(p->endcep()));
  p->set_endnumero(Upper(p->endnumero()));
  p->set_endbairro(Upper(p->endbairro()));
  p->set_endcidade(Upper(p->endcidade()));
  p->set_endcidadecodigo(Upper(p->endcidadecodigo()));
  p->set_enduf(Upper(p->enduf()));
}

// The has_ checks matter because a mutable_ accessor creates the message it returns, which would
// turn an absent section into an empty one that is present. obs is only trimmed and keeps its case
// and inner spacing.
void NormalizaTextosPedido(::pedido::Pedido& doc) {
  doc.set_obs(Trim(doc.obs()));
  if (doc.has_pessoa()) ParsePessoa(doc.mutable_pessoa());
  if (doc.has_vendedor()) doc.mutable_vendedor()->set_nome(Upper(doc.vendedor().nome()));
  if (doc.has_os()) {
    auto* os = doc.mutable_os();
    os->set_numeroserie(Upper(os->numeroserie()));
    os->set_modelo(Upper(os->modelo()));
    os->set_chassi(Upper(os->chassi()));
    os->set_marcanome(Upper(os->marcanome()));
    os->set_tipoobjetonome(Upper(os->tipoobjetonome()));
    os->set_garantidor_nome(Upper(os->garantidor_nome()));
    os->set_revendedor(Upper(os->revendedor()));
    os->set_nf_entrada_emissor_nome(Upper(os->nf_entrada_emissor_nome()));
    os->set_os_terceiros_emissor_nome(Upper(os->os_terceiros_emissor_nome()));
  }
}

// Removes the service order section when nothing in it counts as content. A purchase date or a
// non-zero invoice value keeps it, and so does any filled single string field outside kNaoContam.
// With only setor_solicitante filled it is removed; with modelo filled it stays.
void DescartaOsVazia(::pedido::Pedido& doc) {
  if (!doc.has_os()) return;
  const auto& os = doc.os();
  if (os.has_data_compra() || os.nf_entrada_valor() != 0) return;
  // Where the order is kept does not make it an order.
  static const std::array<std::string_view, 3> kNaoContam{"unidade", "setor_solicitante",
                                                          "responsavel_local"};
  const auto* d = os.GetDescriptor();
  const auto* r = os.GetReflection();
  // Going through the descriptor means a string field added to the message later counts as content
  // by itself. A field that should not count has to be listed in kNaoContam. Repeated fields and
  // other types are passed over.
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    if (f->type() != google::protobuf::FieldDescriptor::TYPE_STRING || f->is_repeated()) continue;
    bool conta = true;
    for (auto n : kNaoContam) conta = conta && f->name() != n;
    if (conta && !r->GetString(os, f).empty()) return;
  }
  doc.clear_os();
}

// The order of steps matters. Texts are normalized before the emptiness checks, so those judge the
// cleaned values, and a negative discount is raised to zero before the totals are calculated,
// since it would otherwise feed into them.
void InputParsePedido(const Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (!doc.custom_fields().empty())
    *doc.mutable_custom_fields() = customfields::Clean(doc.custom_fields());
  if (doc.tipo().empty()) doc.set_tipo(CodigoDoTipo(s.Type));
  if (doc.situacao().empty()) doc.set_situacao("PENDENTE");
  // Set on each call, whatever the document brought, unlike the defaults around it, which only
  // fill blanks.
  Agora(doc.mutable_updatedat());
  // Only a document without a user takes the one from the context, so a later save by someone else
  // keeps the first user.
  if (doc.userid().empty()) {
    auto u = models::GetUserFromContext(ctx);
    doc.set_userid(u.id());
    doc.set_username(u.name());
  }
  if (doc.tipomoeda().empty()) doc.set_tipomoeda("BRL");
  NormalizaTextosPedido(doc);
  if (doc.descontovalor() < 0) doc.set_descontovalor(0);
  // The lines decide the totals, so the discount rules see the real discount.
  RecalculaTotaisDasLinhas(&doc);
  CalculaTotalPedido(&doc);
  if (doc.has_transactions_online()) doc.mutable_transactions_online()->clear_checkout_url();
  // An applied discount without a promotion id stands for no promotion, so its record is dropped.
  if (doc.has_descontoaplicado() && doc.descontoaplicado().descontoid().empty()) {
    doc.clear_descontoaplicado();
  }
  if (doc.has_vendedor() && doc.vendedor().id().empty() && doc.vendedor().nome().empty()) {
    doc.clear_vendedor();
  }
  if (doc.has_pessoa()) {
    const auto& p = doc.pessoa();
    // One of these five fields is enough to keep the person. An address alone is not.
    if (p.id().empty() && p.nome().empty() && p.cpfcnpj().empty() && p.email().empty() &&
        p.telefone().empty()) {
      doc.clear_pessoa();
    }
  }
  // A null result from PruneEmpty means nothing was left after pruning, so the section itself is
  // cleared too.
  if (doc.has_otica() && obj::PruneEmpty(doc.mutable_otica()) == nullptr) doc.clear_otica();
  if (doc.has_farmacia() && obj::PruneEmpty(doc.mutable_farmacia()) == nullptr)
    doc.clear_farmacia();
  DescartaOsVazia(doc);
  if (doc.has_partnership()) {
    const auto& p = doc.partnership();
    if (p.partnership_id().empty() && p.titular_id().empty() && p.dependent_id().empty() &&
        p.professional_id().empty()) {
      doc.clear_partnership();
    }
  }
}

// Prepares a product line as it was sent, without looking at the catalogue. An existing id and
// real dates are kept; only missing ones are filled in.
void InputParseProdutoItem(::pedido::Produto* linha) {
  if (linha == nullptr) return;
  if (linha->id().empty()) linha->set_id(str::Uuid());
  if (SemData(linha->has_createdat(), linha->createdat())) Agora(linha->mutable_createdat());
  if (SemData(linha->has_updatedat(), linha->updatedat())) Agora(linha->mutable_updatedat());
  linha->set_un(Upper(linha->un()));
  // Checked after normalizing, so a unit that comes out empty also gets the default.
  if (linha->un().empty()) linha->set_un("UN");
  linha->set_nome(Upper(linha->nome()));
  linha->set_valorunitario(number::RoundFloat(linha->valorunitario(), 5));
  linha->set_quantidade(number::RoundFloat(linha->quantidade(), 5));
  linha->set_vendedornome(Upper(linha->vendedornome()));
  linha->set_obs(Upper(linha->obs()));
  // Cleared on every call, so a description sent with the line does not survive.
  linha->clear_descricao();
}

void InputParsePagamentoItem(::pedido::Pagamento* pg) {
  if (pg == nullptr) return;
  if (pg->id().empty()) pg->set_id(str::Uuid());
  if (SemData(pg->has_createdat(), pg->createdat())) Agora(pg->mutable_createdat());
  if (SemData(pg->has_updatedat(), pg->updatedat())) Agora(pg->mutable_updatedat());
  pg->set_formapagamentonome(Upper(pg->formapagamentonome()));
  pg->set_valorpago(number::RoundFloat(pg->valorpago(), 4));
}

// Name, reference, product id, image, therapeutic class and prescription type always follow the
// product. Code, unit, price and similar fields are filled only when blank or zero, so what was
// entered on the line wins.
void InputParseProdutoItemBaseadoProduto(::pedido::Produto* linha,
                                         const ::produto::Produto& produto) {
  if (linha == nullptr) return;
  linha->set_nome(produto.nome());
  if (!linha->variation_product_id().empty()) {
    for (const auto& [chave, v] : produto.variations()) {
      // Runs before the product's own fallbacks so the variation has priority. With no price on
      // the line, a variation at 12 and a product at 10 give 12; a variation at 0 leaves the price
      // open for the product's 10 further down.
      if (v.id() != linha->variation_product_id()) continue;
      if (!v.display_name().empty()) linha->set_nome(produto.nome() + " - " + v.display_name());
      if (linha->valorunitario() == 0) linha->set_valorunitario(v.valor_unitario());
      if (linha->codigo().empty()) linha->set_codigo(v.code());
      break;
    }
  }
  linha->set_referencia(produto.codigoreferencia());
  linha->set_produtoid(produto.id());
  linha->set_imagemurl(produto.primary_media().url());
  linha->set_classe_terapeutica(produto.classe_terapeutica());
  linha->set_tipo_receituario(produto.tipo_receituario());
  if (!produto.servico_nfse().codigo_servico_codigo().empty()) {
    auto* n = linha->mutable_servico_nfse();
    // Emptied first so nothing from an earlier product stays in fields that are not copied below.
    n->Clear();
    n->set_codigo_servico_codigo(produto.servico_nfse().codigo_servico_codigo());
    n->set_codigo_servico_nome(produto.servico_nfse().codigo_servico_nome());
    n->set_cnae_codigo(produto.servico_nfse().cnae_codigo());
    n->set_codigo_nbs(produto.servico_nfse().codigo_nbs());
  } else {
    linha->clear_servico_nfse();
  }
  if (linha->codigo().empty()) linha->set_codigo(produto.codigoproduto());
  if (linha->un().empty()) linha->set_un(produto.un());
  if (linha->codigoanp().empty()) linha->set_codigoanp(produto.codigoanp());
  if (linha->codigoanpdescricao().empty())
    linha->set_codigoanpdescricao(produto.codigoanpdescricao());
  // Zero means no price was given, so it is replaced by the catalogue price.
  if (linha->valorunitario() == 0) linha->set_valorunitario(produto.valorunitario());
  if (linha->recompra_dias() == 0 && produto.recompra_dias() > 0) {
    double dias = produto.recompra_dias();
    // With 30 days per unit, a quantity of 2 gives 60. A quantity of 0.01 gives 0.3, which rounds
    // to 0 and is then raised to 1.
    if (produto.recompra_por_quantidade()) dias *= linha->quantidade();
    // Whole days, halves away from zero; a repurchase is at least a day away.
    linha->set_recompra_dias(std::max<int32_t>(1, static_cast<int32_t>(std::lround(dias))));
  }
  const double empresa = produto.diasgarantiaempresa();
  const double fornecedor = produto.diasgarantia();
  // A period already on the line is kept, and only a missing type is worked out by comparing it
  // with the product's periods. With 90 days from the company and 60 from the supplier, a line
  // with 60 becomes FORNECEDOR. If both are equal the company wins, and with no match the type
  // stays unspecified.
  if (linha->diasgarantia() != 0) {
    if (linha->tipogarantia() == ::pedido::TIPO_GARANTIA_UNSPECIFIED) {
      if (empresa > 0 && linha->diasgarantia() == empresa) {
        linha->set_tipogarantia(::pedido::TIPO_GARANTIA_EMPRESA);
      } else if (fornecedor > 0 && linha->diasgarantia() == fornecedor) {
        linha->set_tipogarantia(::pedido::TIPO_GARANTIA_FORNECEDOR);
      }
    }
  } else if (empresa > 0) {
    // With no period on the line, the company's guarantee goes before the supplier's, even when it
    // is shorter.
    linha->set_diasgarantia(empresa);
    linha->set_tipogarantia(::pedido::TIPO_GARANTIA_EMPRESA);
  } else if (fornecedor > 0) {
    linha->set_diasgarantia(fornecedor);
    linha->set_tipogarantia(::pedido::TIPO_GARANTIA_FORNECEDOR);
  } else {
    linha->set_diasgarantia(0);
    linha->set_tipogarantia(::pedido::TIPO_GARANTIA_UNSPECIFIED);
  }
  // An amount per unit goes before a percentage and sets the percentage to zero, so the two do not
  // both apply. Setting the flag fixes the choice: a later call with another product leaves the
  // commission alone.
  if (!linha->comissao_manual()) {
    if (produto.comissao_valor() > 0) {
      linha->set_comissao_por_unidade(produto.comissao_valor());
      linha->set_comissaopercentual(0);
      linha->set_comissao_manual(true);
    } else if (produto.comissao() > 0) {
      linha->set_comissaopercentual(produto.comissao());
      linha->set_comissao_manual(true);
    }
  }
}

// The service is fetched even when the line already has a code, so a failed lookup is an error in
// that case too. A line without a service id passes without a call.
absl::Status SetDadosServico(const Service& s, const Context& ctx, ::pedido::Servico* linha) {
  if (linha == nullptr || linha->servicoid().empty()) return absl::OkStatus();
  ::servico::GetServicoRequest req;
  req.set_id(linha->servicoid());
  auto r = s.servicoClient->Get(ctx, req);
  if (!r.ok()) return Wrap(r.status(), "erro ao buscar servico");
  if (linha->codigo().empty()) linha->set_codigo(r->servico().codigo());
  return absl::OkStatus();
}

// The technician's commission replaces the line's each time unless it was set by hand, so a change
// of technician also changes the percentage.
absl::Status SetDadosTecnico(const Service& s, const Context& ctx, ::pedido::Servico* linha) {
  if (linha == nullptr || linha->tecnicoid().empty() || linha->comissao_manual())
    return absl::OkStatus();
  ::person::GetRequest req;
  req.set_id(linha->tecnicoid());
  auto r = s.personClient->Get(ctx, req);
  if (!r.ok()) return Wrap(r.status(), "erro ao buscar tecnico");
  linha->set_comissaopercentual(r->person().vendedor().comissao());
  return absl::OkStatus();
}

// busca controls only the service lookup; a technician on the line is looked up either way. An
// error may leave the line partly updated, because the texts are changed before the calls.
absl::Status InputParseServicoItem(const Service& s, const Context& ctx, ::pedido::Servico* linha,
                                   bool busca) {
  if (linha == nullptr) return absl::OkStatus();
  if (linha->id().empty()) linha->set_id(str::Uuid());
  linha->set_serviconome(Upper(linha->serviconome()));
  linha->set_tecniconome(Upper(linha->tecniconome()));
  linha->set_codigo(Upper(linha->codigo()));
  if (!linha->un().empty()) linha->set_un(Upper(linha->un()));
  if (busca) {
    if (auto st = SetDadosServico(s, ctx, linha); !st.ok()) return st;
  }
  if (!linha->tecnicoid().empty()) return SetDadosTecnico(s, ctx, linha);
  // Without a technician, a percentage left from an earlier one must not remain. One set by hand
  // does.
  if (!linha->comissao_manual()) linha->set_comissaopercentual(0);
  return absl::OkStatus();
}

// Id, name and composto always follow the service, while the other values are filled only when the
// line has none.
void InputParseServicoItemBaseadoServico(::pedido::Servico* linha,
                                         const ::servico::Servico& servico) {
  if (linha == nullptr) return;
  linha->set_servicoid(servico.id());
  linha->set_serviconome(servico.nome());
  if (linha->codigo().empty()) linha->set_codigo(servico.codigo());
  if (linha->un().empty()) linha->set_un(servico.un());
  if (linha->valorunitario() == 0) linha->set_valorunitario(servico.valor_unitario());
  if (linha->recompra_dias() == 0)
    linha->set_recompra_dias(static_cast<int32_t>(servico.recompra_dias()));
  if (linha->diasgarantia() == 0) linha->set_diasgarantia(servico.dias_garantia());
  linha->set_composto(servico.composto());
  // Parts are copied only into an empty list, so a composition changed on the line is kept and a
  // second call does not add the same parts twice.
  if (linha->composicao().empty()) {
    for (const auto& c : servico.composicao()) {
      auto* n = linha->add_composicao();
      n->set_id(c.id());
      n->set_item_id(c.item_id());
      n->set_tipo(c.tipo());
      n->set_nome(c.nome());
      n->set_quantidade(c.quantidade());
      n->set_un(c.un());
      n->set_valor_unitario(c.valor_unitario());
      n->set_total(c.total());
      n->set_codigo(c.codigo());
    }
  }
}

}  // namespace dv::pedido
