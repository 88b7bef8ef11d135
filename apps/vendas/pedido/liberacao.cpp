/*
 * Decides whether a discount, a price change, a cancellation or a payment reversal may go ahead,
 * or first needs another user's approval. The checks share one path: within the limit or with the
 * permission it passes; otherwise a granted approval is looked up, and failing that an error asks
 * for one. Sales may instead be judged as a whole order, in which case saving lets the excess
 * through and AutorizaDescontoDoPedido checks it later. Marking, listing and authorizing all use
 * the same pending calculation and the same LiberacaoCobre, so they agree. TiposLiberacao
 * registers the snapshots and the callback that writes decisions back to the order.
 */
#include "apps/vendas/pedido/liberacao.h"

#include <cctype>
#include <cmath>
#include <map>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/config/service.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/tabelas.h"
#include "dao/typed.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"

namespace dv::pedido {
namespace {

using number::R2;
double Pct(double base, double parte) { return number::CalcPercentage(base, parte, 2); }
std::string Br(double v) { return number::GetFormattedFloat(v); }

bool EhVendas(const Service& s) { return s.Type == kTipoPedido; }

// Every payment cancelled or failed (a document without payments too).
bool SemPagamentoAtivo(const ::pedido::Pedido& doc) {
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() != "CANCELADO" && p.situacao() != "FALHA") return false;
  }
  return true;
}

bool PeloPedido(const ::config::Config* cfg) {
  return cfg != nullptr && cfg->vendas().desconto_liberacao_pelo_pedido();
}

absl::Status ErroConfiguracao(const absl::Status& st) {
  return grpcutil::ErrorInternal(
      absl::StrCat("falha ao consultar a configuração de vendas: ", st.message()));
}

// The salesperson's own limit replaces the company's whenever it is above 0, even if it is lower:
// 5 against 10 gives 5. A result of 0 means that there is no limit.
double LimiteDoDocumento(const ::config::Config* cfg, const ::pedido::Pedido& doc) {
  if (doc.has_vendedor() && doc.vendedor().desconto_maximo() > 0)
    return doc.vendedor().desconto_maximo();
  return cfg ? cfg->vendas().desconto_maximo() : 0;
}

// Returns a pointer into the struct, or null when the key is missing, so the struct must outlive
// the result.
const google::protobuf::Value* Campo(const google::protobuf::Struct& s, const std::string& k) {
  auto it = s.fields().find(k);
  return it == s.fields().end() ? nullptr : &it->second;
}
// A missing key or one of another kind reads as 0. For an approval's scope this means that what is
// not written there was not granted.
double Numero(const google::protobuf::Struct& s, const std::string& k) {
  const auto* v = Campo(s, k);
  return v && v->has_number_value() ? v->number_value() : 0;
}
std::string Texto(const google::protobuf::Struct& s, const std::string& k) {
  const auto* v = Campo(s, k);
  return v && v->has_string_value() ? v->string_value() : std::string();
}
bool Booleano(const google::protobuf::Struct& s, const std::string& k) {
  const auto* v = Campo(s, k);
  return v && v->has_bool_value() && v->bool_value();
}

// Products and services may share an id; the prefix keeps them apart, as in "false:5" and
// "true:5".
std::string ChaveDoItem(bool servico, const std::string& id) {
  return absl::StrCat(servico ? "true" : "false", ":", id);
}

// Money is compared as whole cents because 19.99 * 100 falls just under 1999 in a double; rounding
// to the nearest integer gives 1999.
int64_t Centavos(double v) { return static_cast<int64_t>(std::llround(R2(v) * 100)); }

}  // namespace

// ---- discounts --------------------------------------------------------------

double DescontoCadastradoNoPedido(const ::pedido::Pedido& doc) {
  // Counts the coupon and the registered discount only when they have no item list. One with items
  // was spread over the lines and is taken off there by DescontoManualDoItem; counting it here too
  // would subtract it twice.
  double total = 0;
  if (doc.has_cupomaplicado() && doc.cupomaplicado().valor() > 0 &&
      doc.cupomaplicado().itens().empty()) {
    total += doc.cupomaplicado().valor();
  }
  if (doc.has_descontoaplicado() && doc.descontoaplicado().valor() > 0 &&
      doc.descontoaplicado().itens().empty()) {
    total += doc.descontoaplicado().valor();
  }
  return total;
}

// What someone typed by hand: the document's discount less the registered ones, and not below
// zero. A discount of 30 that includes a 20 coupon leaves 10 to be judged. A null document has
// none.
double DescontoManualDoPedido(const ::pedido::Pedido* doc) {
  if (doc == nullptr) return 0;
  double d = R2(doc->descontovalor() - DescontoCadastradoNoPedido(*doc));
  return d < 0 ? 0 : d;
}

// Same idea for one line: 12 of discount with 5 from a coupon leaves 7. The id and the kind must
// both match, so a service's share is not taken from a product with the same id.
double DescontoManualDoItem(const ::pedido::Pedido& doc, const std::string& linha_id, bool servico,
                            double desconto_da_linha) {
  double d = desconto_da_linha;
  auto tira = [&](const google::protobuf::RepeatedPtrField<::pedido::DescontoItemAplicado>& itens) {
    for (const auto& it : itens) {
      if (it.itemid() == linha_id && it.servico() == servico) d = R2(d - it.valor());
    }
  };
  if (doc.has_cupomaplicado()) tira(doc.cupomaplicado().itens());
  if (doc.has_descontoaplicado()) tira(doc.descontoaplicado().itens());
  return d < 0 ? 0 : d;
}

// True when the person making the request could release the discount alone. Internal requests and
// requests without a user have no such person, so for them the answer is no and the limit stays in
// force.
bool PodeLiberarDesconto(const Service& s, const Context& ctx) {
  if (models::IsInternalRequest(ctx, s.tokenInterno)) return false;
  models::AppContext app = models::GetAppContext(ctx);
  if (app.UserId.empty() || app.Source.value == "internal") return false;
  // The terminal's operator sessions carry no source; their own group
  // permissions decide, as for a session of the web screens.
  if (app.Source.value.empty()) app.Source.value = "web";
  return grupousuario::HasPermission(s.permissoes.get(), kPermissaoDescontoLibera, app);
}

// Returns 0, which the validation reads as no limit, for whoever may release discounts.
double DescontoMaximoPermitido(const Service& s, const Context& ctx, const ::config::Config* cfg,
                               const ::pedido::Pedido& doc) {
  if (PodeLiberarDesconto(s, ctx)) return 0;
  return LimiteDoDocumento(cfg, doc);
}

// Compares percentages, not money: 30 off a base of 200 is 15%, which passes a limit of 15 and
// fails one of 10. A limit or a discount of 0 ends the check at once. The approval is looked up
// only after the limit is exceeded.
absl::Status ValidateDescontoMaximo(const Service& s, const Context& ctx,
                                    const ::pedido::Pedido& doc, double limite, double desconto,
                                    double base) {
  if (desconto <= 0 || limite <= 0) return absl::OkStatus();
  const double percentual = Pct(base, desconto);
  if (percentual <= limite) return absl::OkStatus();
  auto concedida = approval::Concedida(s.liberacoes, ctx, kLiberacaoDesconto, doc.id());
  if (!concedida.ok()) return concedida.status();
  if (concedida->has_value()) {
    const auto& a = **concedida;
    // The approval must state a number for the percentage and cover the current one: granted 15, a
    // discount of 12 passes and 18 asks again. An approval without that field does not count as
    // unlimited.
    if (a.has_scope() && Campo(a.scope(), "percentual") &&
        Campo(a.scope(), "percentual")->has_number_value() &&
        percentual <= approval::ValorConcedido(&a, "percentual")) {
      return absl::OkStatus();
    }
  }
  return approval::ErrorLiberacaoNecessaria(
      ctx,
      absl::StrFormat("O desconto de %s%% ultrapassa o limite de %s%%. É preciso a liberação de um "
                      "usuário autorizado.",
                      Br(percentual), Br(limite)),
      kLiberacaoDesconto, doc.id(), {{"percentual", percentual}, {"limite", limite}},
      RotuloDocumento(&doc));
}

// Checks the document's manual discount when saving. A refusal is not final for a document already
// saved: if the manual amount did not grow, the save passes, so editing an old order does not fail
// because of a limit lowered since. With 50 saved, 50 or 40 passes and 60 keeps the refusal.
absl::Status ValidateDescontoDoDocumento(Service& s, const Context& ctx,
                                         const ::config::Config* cfg, const ::pedido::Pedido& doc) {
  if (models::IsSyncRequest(ctx, s.tokenInterno)) return absl::OkStatus();
  const double manual = DescontoManualDoPedido(&doc);
  absl::Status st = ValidateDescontoMaximo(s, ctx, doc, DescontoMaximoNaGravacao(s, ctx, cfg, doc),
                                           manual, doc.valorsubtotal());
  // A new document has no earlier discount to compare with, so the first result stands.
  if (st.ok() || doc.id().empty() || !s.PedidoServer) return st;
  auto gravado = s.PedidoServer->dao().Get(ctx, doc.id());
  if (!gravado.ok()) {
    return grpcutil::ErrorInternal(absl::StrCat(
        "falha ao consultar o desconto gravado do documento: ", gravado.status().message()));
  }
  // Amounts are compared here, not percentages, and both sides leave out registered discounts, so
  // a coupon added since does not look like an increase.
  if (*gravado) {
    const auto* antes = static_cast<const ::pedido::Pedido*>(gravado->get());
    if (manual <= DescontoManualDoPedido(antes)) return absl::OkStatus();
  }
  return st;
}

// Signed percentage from the list price to the price charged: 100 to 90 gives -10 and 100 to 115
// gives 15. Without a list price there is nothing to compare and the result is 0.
double VariacaoDoPreco(const ::pedido::Produto& linha) {
  if (linha.valorunitariooriginal() > 0 && linha.valorunitariooriginal() != linha.valorunitario()) {
    return R2((linha.valorunitario() - linha.valorunitariooriginal()) /
              linha.valorunitariooriginal() * 100);
  }
  return 0;
}

// Reports in two ways, and callers have to look at both: when approval is not an option the
// message goes into the validation and the status is OK; otherwise the status itself carries the
// request for approval.
absl::Status ValidaVariacaoPrecoUnitario(Service& s, const Context& ctx, validation::Validation& v,
                                         const ::config::Config* cfg, const ::pedido::Pedido& doc,
                                         const ::pedido::Produto& linha) {
  if (cfg == nullptr || !cfg->has_vendas()) return absl::OkStatus();
  const auto& vendas = cfg->vendas();
  const double variacao = VariacaoDoPreco(linha);
  const bool acima = variacao > 0;
  const double limite =
      acima ? vendas.limite_variacao_preco_max() : vendas.limite_variacao_preco_min();
  // Both limits are stored as positive sizes, and the sign only chooses which one applies. A
  // variation of -12 fails a minimum limit of 10, and a limit of 0 switches that side off.
  if (!(limite > 0 && std::fabs(variacao) > limite)) return absl::OkStatus();
  const std::string msg = absl::StrFormat(
      "A variação de preço do produto %s na venda em relação ao preço de tabela não pode "
      "ultrapassar o valor %s em "
      "%s%%. A variação informada foi de %s%%.",
      linha.nome(), acima ? "máximo" : "mínimo", Br(limite), Br(std::fabs(variacao)));
  const bool exige =
      acima ? vendas.variacao_preco_max_exige_liberacao() : vendas.variacao_preco_exige_liberacao();
  if (!exige) {
    // The text goes in as an argument because it contains percent signs and a product name, which
    // would be read as format marks if it were the format itself.
    v.AddMessage("%s", {msg});
    return absl::OkStatus();
  }
  // The order will be judged as a whole later, so asking for approval line by line here would ask
  // twice.
  if (LiberaPeloPedidoNaGravacao(s, cfg, doc)) return absl::OkStatus();
  return AutorizaVariacaoPreco(s, ctx, doc, msg, variacao, limite);
}

// ---- approvals ----------------------------------------------------------------

std::string RotuloDocumento(const ::pedido::Pedido* doc) {
  std::string rotulo = "Documento";
  if (doc == nullptr) return rotulo;
  if (doc->tipo() == "ped")
    rotulo = "Pedido";
  else if (doc->tipo() == "orc")
    rotulo = "Orçamento";
  else if (doc->tipo() == "os")
    rotulo = "Ordem de serviço";
  else if (doc->tipo() == "TIPO_CONTRACT")
    rotulo = "Contrato";
  // A document not yet numbered is named by its type alone; with number 12 a sales order reads
  // "Pedido nº 12".
  if (doc->numero() != 0) return absl::StrFormat("%s nº %d", rotulo, doc->numero());
  return rotulo;
}

// Saving defers to the whole-order check only for sales, with the option on, and while no payment
// is active. Once a payment is active, each save applies the limits itself again.
bool LiberaPeloPedidoNaGravacao(const Service& s, const ::config::Config* cfg,
                                const ::pedido::Pedido& doc) {
  return EhVendas(s) && PeloPedido(cfg) && SemPagamentoAtivo(doc);
}

// The limit that applies while saving; 0 switches the check off because the whole order will be
// checked instead.
double DescontoMaximoNaGravacao(const Service& s, const Context& ctx, const ::config::Config* cfg,
                                const ::pedido::Pedido& doc) {
  if (LiberaPeloPedidoNaGravacao(s, cfg, doc)) return 0;
  return DescontoMaximoPermitido(s, ctx, cfg, doc);
}

// Common path for operations guarded by a permission. The permission is enough; without it, an
// approval helps only if the configuration lets it stand in. The approval has no scope to compare,
// so one granted for this kind and this document is enough.
absl::Status AutorizaOperacao(const Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                              std::string_view tipo, std::string_view permissao,
                              bool liberacao_substitui, std::string_view mensagem) {
  if (models::IsInternalRequest(ctx, s.tokenInterno)) return absl::OkStatus();
  if (grupousuario::CheckPermissao(s.permissoes.get(), ctx, permissao).ok())
    return absl::OkStatus();
  // Plain refusal: with no approval accepted in place of the permission, the user is not invited
  // to request one.
  if (!liberacao_substitui) return absl::PermissionDeniedError(std::string(mensagem));
  auto concedida = approval::Concedida(s.liberacoes, ctx, tipo, doc.id());
  if (!concedida.ok()) return concedida.status();
  if (concedida->has_value()) return absl::OkStatus();
  return approval::ErrorLiberacaoNecessaria(ctx, mensagem, tipo, doc.id(), nlohmann::json::object(),
                                            RotuloDocumento(&doc));
}

// Only a closed sale is guarded; any other status or document type can be cancelled as far as this
// check goes.
absl::Status AutorizaCancelamento(const Service& s, const Context& ctx,
                                  const ::pedido::Pedido& doc) {
  if (!EhVendas(s) || doc.situacao() != "FECHADO") return absl::OkStatus();
  auto cfg = LeConfiguracao(s, ctx);
  if (!cfg.ok()) return ErroConfiguracao(cfg.status());
  // Without a configuration an approval cannot replace the permission.
  const bool substitui =
      cfg->has_value() && (*cfg)->vendas().cancelamento_venda_fechada_exige_liberacao();
  return AutorizaOperacao(
      s, ctx, doc, kLiberacaoCancelamento, "vendas.pedido.cancela", substitui,
      absl::StrFormat("Cancelar %s, que já está fechado, exige a permissão de cancelamento.",
                      RotuloDocumento(&doc)));
}

// Unlike the cancellation, this applies whatever the type or status of the document. The
// permission is passed in, so each caller names the one it works under.
absl::Status AutorizaEstornoPagamento(const Service& s, const Context& ctx,
                                      const ::pedido::Pedido& doc,
                                      std::string_view permissao_cancela_pagamento) {
  auto cfg = LeConfiguracao(s, ctx);
  if (!cfg.ok()) return ErroConfiguracao(cfg.status());
  const bool substitui = cfg->has_value() && (*cfg)->vendas().estorno_pagamento_exige_liberacao();
  return AutorizaOperacao(
      s, ctx, doc, kLiberacaoEstornoPagamento, permissao_cancela_pagamento, substitui,
      absl::StrFormat("Estornar um pagamento de %s exige a permissão de cancelar pagamento.",
                      RotuloDocumento(&doc)));
}

// Rises and cuts are separate kinds of approval, so permission to sell 10% dearer does not allow
// selling 10% cheaper.
absl::Status AutorizaVariacaoPreco(const Service& s, const Context& ctx,
                                   const ::pedido::Pedido& doc, std::string_view mensagem,
                                   double variacao, double limite) {
  if (PodeLiberarDesconto(s, ctx)) return absl::OkStatus();
  const char* tipo = variacao > 0 ? kLiberacaoVariacaoMax : kLiberacaoVariacaoMin;
  auto concedida = approval::Concedida(s.liberacoes, ctx, tipo, doc.id());
  if (!concedida.ok()) return concedida.status();
  const double absoluta = std::fabs(variacao);
  const double concedido =
      concedida->has_value() ? approval::ValorConcedido(&**concedida, "percentual") : 0;
  // The granted figure has no sign, since the kind already gives the direction: 12 granted covers
  // -12 and -8 but not -15.
  if (concedido >= absoluta && concedida->has_value()) return absl::OkStatus();
  return approval::ErrorLiberacaoNecessaria(
      ctx, std::string(mensagem) + " É preciso a liberação de um usuário autorizado.", tipo,
      doc.id(), {{"percentual", absoluta}, {"limite", limite}}, RotuloDocumento(&doc));
}

// Lists the lines with a discount typed by hand, with each percentage taken over that line's
// subtotal, and returns the document's own manual percentage beside them. Limits are not applied
// here: a 1% discount is listed too. Products on loan are left out.
std::pair<std::vector<DescontoManual>, double> DescontosManuais(const ::pedido::Pedido& doc) {
  std::vector<DescontoManual> itens;
  for (const auto& p : doc.produtos()) {
    if (p.comodato()) continue;
    const double d = DescontoManualDoItem(doc, p.id(), false, p.descontovalor());
    if (d > 0)
      itens.push_back(
          {p.id(), false, Pct(p.valorsubtotal(), d), 0, p.produtoid(), p.quantidade(), d});
  }
  for (const auto& sv : doc.servicos()) {
    const double d = DescontoManualDoItem(doc, sv.id(), true, sv.descontovalor());
    if (d > 0)
      itens.push_back(
          {sv.id(), true, Pct(sv.subtotal(), d), 0, sv.servicoid(), sv.quantidade(), d});
  }
  const double manual = DescontoManualDoPedido(&doc);
  return {std::move(itens), manual > 0 ? Pct(doc.valorsubtotal(), manual) : 0};
}

// Adds to the manual discounts the products whose price left the allowed range and need approval
// for it. A line with both problems stays one entry, so one approval entry has to answer for both.
std::pair<std::vector<DescontoManual>, double> PendenciasDoPedido(const ::config::Config* cfg,
                                                                  const ::pedido::Pedido& doc) {
  auto [itens, documento] = DescontosManuais(doc);
  // Keeps positions rather than pointers because the loop below appends to the vector, which may
  // move its elements. Services are skipped: only products have a price variation here.
  std::map<std::string, size_t> porLinha;
  for (size_t i = 0; i < itens.size(); ++i) {
    if (!itens[i].servico) porLinha[itens[i].id] = i;
  }
  const ::config::Vendas vendas = cfg ? cfg->vendas() : ::config::Vendas();
  for (const auto& p : doc.produtos()) {
    if (p.comodato() || p.composto()) continue;
    const double variacao = VariacaoDoPreco(p);
    const bool acima = variacao > 0;
    const double limite =
        acima ? vendas.limite_variacao_preco_max() : vendas.limite_variacao_preco_min();
    const bool exige = acima ? vendas.variacao_preco_max_exige_liberacao()
                             : vendas.variacao_preco_exige_liberacao();
    // Variations within the range, or over it where no approval is required, stay out; the second
    // kind is handled by the validation message when saving.
    if (!(limite > 0 && std::fabs(variacao) > limite && exige)) continue;
    if (auto it = porLinha.find(p.id()); it != porLinha.end()) {
      itens[it->second].variacao = variacao;
    } else {
      // No manual discount on this line, so its percentage and amount are 0 and only the variation
      // is judged.
      itens.push_back({p.id(), false, 0, variacao, p.produtoid(), p.quantidade(), 0});
    }
  }
  return {std::move(itens), documento};
}

// Sums up what the order needs approval for. An empty text means nothing is pending, and callers
// rely on that test. Both reasons can apply at once and are then joined by " e ".
PendenciaLiberacao PendenciaDoPedido(const ::config::Config* cfg, const ::pedido::Pedido& doc) {
  PendenciaLiberacao p;
  p.limite = LimiteDoDocumento(cfg, doc);
  std::tie(p.itens, p.documento) = PendenciasDoPedido(cfg, doc);
  bool acima = p.limite > 0 && p.documento > p.limite;
  bool fora = false;
  for (const auto& it : p.itens) {
    if (p.limite > 0 && it.percentual > p.limite) acima = true;
    // Only variations already over their limit are recorded, so any value other than 0 is enough.
    if (it.variacao != 0) fora = true;
  }
  std::vector<std::string> motivos;
  if (acima) motivos.push_back(absl::StrFormat("desconto acima do limite de %s%%", Br(p.limite)));
  if (fora) motivos.push_back("preço fora da variação permitida");
  if (!motivos.empty())
    p.texto = absl::StrFormat("%s tem %s", RotuloDocumento(&doc), absl::StrJoin(motivos, " e "));
  return p;
}

// Writes down what the approver is being shown, so that it can be compared with the order later.
// LiberacaoCobre reads these keys back by name; one renamed here would read there as 0 or empty
// and cover nothing. The overall percentage is the highest among the document and its lines.
nlohmann::json EscopoDescontoDoPedido(const ::config::Config* cfg, const ::pedido::Pedido& doc,
                                      double limite) {
  auto [itens, documento] = PendenciasDoPedido(cfg, doc);
  double maior = documento;
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& it : itens) {
    maior = std::max(maior, it.percentual);
    nlohmann::json o = {
        {"id", it.id},           {"servico", it.servico},       {"percentual", it.percentual},
        {"produto", it.produto}, {"quantidade", it.quantidade}, {"valor", it.valor}};
    if (it.variacao != 0) o["variacao"] = it.variacao;
    lista.push_back(std::move(o));
  }
  return {{"limite", limite},
          {"percentual", maior},
          {"documento", documento},
          {"itens", std::move(lista)}};
}

// Tells whether an approval still fits the order as it is now. Reductions remain covered, while
// anything beyond what was granted needs a new approval. Lines within the limit are not compared
// at all, and entries for lines since removed do no harm.
bool LiberacaoCobre(const ::approval::Approval* a, const std::vector<DescontoManual>& itens,
                    double documento, double limite) {
  if (a == nullptr) return false;
  // The map below holds pointers into this struct, so it must live until the end of the function.
  const google::protobuf::Struct escopo = a->scope();
  // With a limit of 10 and 12 granted on the document, 11 or 12 passes and 13 does not. A document
  // discount within the limit needs no entry.
  if (limite > 0 && documento > limite && Numero(escopo, "documento") < documento) return false;
  std::map<std::string, const google::protobuf::Struct*> concedidos;
  if (const auto* lista = Campo(escopo, "itens"); lista && lista->has_list_value()) {
    for (const auto& v : lista->list_value().values()) {
      if (!v.has_struct_value()) continue;
      concedidos[ChaveDoItem(Booleano(v.struct_value(), "servico"),
                             Texto(v.struct_value(), "id"))] = &v.struct_value();
    }
  }
  for (const auto& p : itens) {
    auto it = concedidos.find(ChaveDoItem(p.servico, p.id));
    const google::protobuf::Struct* c = it == concedidos.end() ? nullptr : it->second;
    const bool acima = limite > 0 && p.percentual > limite;
    const bool precisa = acima || p.variacao != 0;
    // The percentage alone would let the line grow under the same approval. The product must be
    // the same and neither quantity nor discount amount may be higher: 10% granted on 2 units does
    // not cover 3.
    if (precisa && c != nullptr) {
      if (Texto(*c, "produto") != p.produto || p.quantidade > Numero(*c, "quantidade") ||
          Centavos(p.valor) > Centavos(Numero(*c, "valor"))) {
        return false;
      }
    }
    // A line over the limit must have its own entry; the document's percentage does not cover it.
    if (acima && (c == nullptr || p.percentual > Numero(*c, "percentual"))) return false;
    if (p.variacao != 0) {
      if (c == nullptr) return false;
      const double concedida = Numero(*c, "variacao");
      // The product of the two is positive only when they point the same way. Granted -10, a -8
      // passes, -12 is too large and +5 gives -50 and fails; an entry without a variation reads as
      // 0 and fails as well.
      if (p.variacao * concedida <= 0 || std::fabs(p.variacao) > std::fabs(concedida)) return false;
    }
  }
  return true;
}

// The check that saving defers to. Internal and synchronization requests, and users who may
// release discounts themselves, pass without the order being examined; the approval is looked up
// only when something is pending.
absl::Status AutorizaDescontoDoPedido(const Service& s, const Context& ctx,
                                      const ::config::Config* cfg, const ::pedido::Pedido& doc) {
  if (!EhVendas(s) || !PeloPedido(cfg) || models::IsInternalRequest(ctx, s.tokenInterno) ||
      models::IsSyncRequest(ctx, s.tokenInterno)) {
    return absl::OkStatus();
  }
  if (PodeLiberarDesconto(s, ctx)) return absl::OkStatus();
  PendenciaLiberacao p = PendenciaDoPedido(cfg, doc);
  if (p.texto.empty()) return absl::OkStatus();
  auto concedida = approval::Concedida(s.liberacoes, ctx, kLiberacaoDescontoPedido, doc.id());
  if (!concedida.ok()) return concedida.status();
  if (concedida->has_value() && LiberacaoCobre(&**concedida, p.itens, p.documento, p.limite)) {
    return absl::OkStatus();
  }
  // The scope sent here is empty; for this kind of approval it comes from
  // SnapshotDescontoDoPedido, which computes it from the saved order.
  return approval::ErrorLiberacaoNecessaria(
      ctx, p.texto + ". É preciso a liberação de um usuário autorizado.", kLiberacaoDescontoPedido,
      doc.id(), nlohmann::json::object(), RotuloDocumento(&doc));
}

// Recomputes the flags in the given document without saving it. It does not consider who is
// asking: the flag describes the order, so it is set even for a user who could release the
// discount.
absl::Status MarcaLiberacaoNecessaria(const Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  // Cleared before any early return, so an order that gained a payment or left the scheme does not
  // carry an old mark.
  doc.set_liberacao_recusada(false);
  doc.set_liberacao_necessaria(false);
  if (!EhVendas(s) || !SemPagamentoAtivo(doc)) return absl::OkStatus();
  auto cfg = LeConfiguracao(s, ctx);
  if (!cfg.ok()) return ErroConfiguracao(cfg.status());
  const ::config::Config* c = cfg->has_value() ? &**cfg : nullptr;
  if (!PeloPedido(c)) return absl::OkStatus();
  PendenciaLiberacao p = PendenciaDoPedido(c, doc);
  if (p.texto.empty()) return absl::OkStatus();
  // Without an id there can be no approval to look up, so whatever is pending needs one.
  if (doc.id().empty()) {
    doc.set_liberacao_necessaria(true);
    return absl::OkStatus();
  }
  auto concedida = approval::Concedida(s.liberacoes, ctx, kLiberacaoDescontoPedido, doc.id());
  if (!concedida.ok()) return concedida.status();
  const ::approval::Approval* a = concedida->has_value() ? &**concedida : nullptr;
  doc.set_liberacao_necessaria(!LiberacaoCobre(a, p.itens, p.documento, p.limite));
  return absl::OkStatus();
}

// The flag in the document only says that it is worth looking; the approvals decide. If no request
// is really pending, a leftover flag does not block the action.
absl::Status ExigeSemLiberacaoPendente(const Service& s, const Context& ctx,
                                       const ::pedido::Pedido& doc, std::string_view acao) {
  if (!doc.liberacao_pendente() || models::IsInternalRequest(ctx, s.tokenInterno))
    return absl::OkStatus();
  auto pendente = approval::Pendente(s.liberacoes, ctx, kLiberacaoDescontoPedido, doc.id());
  if (!pendente.ok()) return pendente.status();
  if (!pendente->has_value()) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrFormat(
      "%s está aguardando a liberação do desconto: %s só depois da decisão de quem libera.",
      RotuloDocumento(&doc), acao));
}

absl::StatusOr<::pedido::ListPendingApprovalResponse> ListPendingApproval(
    Service& s, const Context& ctx, const ::pedido::ListPendingApprovalRequest& req) {
  ::pedido::ListPendingApprovalResponse out;
  // Nothing asked, nothing returned, before the configuration or the orders are read.
  if (req.ids().empty()) return out;
  auto cfg = LeConfiguracao(s, ctx);
  if (!cfg.ok()) return ErroConfiguracao(cfg.status());
  const ::config::Config* c = cfg->has_value() ? &**cfg : nullptr;
  // Where orders are not approved as a whole, no id is pending; that is an empty answer and not an
  // error.
  if (!EhVendas(s) || !PeloPedido(c) || !s.PedidoServer) return out;
  ::Filter f;
  for (const auto& id : req.ids()) f.add_ids(id);
  // The limit equals the number of ids asked for, so that none is cut off by a page size.
  f.set_limit(req.ids_size());
  auto docs = dao::CrudOf<::pedido::Pedido>(s.PedidoServer->shared_dao()).List(ctx, f);
  if (!docs.ok())
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar os pedidos: ", docs.status().message()));
  // The orders are judged first and their ids collected, so that the approvals are fetched in one
  // call instead of one per order.
  std::vector<std::pair<std::string, PendenciaLiberacao>> pendentes;
  std::vector<std::string> ids;
  for (const auto& d : *docs) {
    if (d->tipo() != "ped" || !SemPagamentoAtivo(*d)) continue;
    PendenciaLiberacao p = PendenciaDoPedido(c, *d);
    if (p.texto.empty()) continue;
    ids.push_back(d->id());
    pendentes.emplace_back(d->id(), std::move(p));
  }
  auto concedidas = approval::Concedidas(s.liberacoes, ctx, kLiberacaoDescontoPedido, ids);
  if (!concedidas.ok()) return concedidas.status();
  for (const auto& [id, p] : pendentes) {
    auto it = concedidas->find(id);
    const ::approval::Approval* a = it == concedidas->end() ? nullptr : &it->second;
    // An order without an approval passes null, which covers nothing, so its id is returned.
    if (!LiberacaoCobre(a, p.itens, p.documento, p.limite)) out.add_ids(id);
  }
  return out;
}

// Copies the state of an approval into the order's flags. Pending sets pending and needed;
// rejected sets rejected and needed; approved clears all three. In any other state only needed
// stays set, so the order asks for approval again.
absl::Status MarcaLiberacao(Service& s, const Context& ctx, const ::approval::Approval& a) {
  if (!s.PedidoServer) return absl::OkStatus();
  auto lido = s.PedidoServer->dao().Get(ctx, a.record_id());
  if (!lido.ok() || !*lido) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao marcar no pedido a situação da liberação: ",
                     lido.ok() ? "registro não encontrado" : lido.status().message()));
  }
  auto* doc = static_cast<::pedido::Pedido*>(lido->get());
  doc->set_liberacao_pendente(a.status() == ::approval::STATUS_PENDING);
  doc->set_liberacao_recusada(a.status() == ::approval::STATUS_REJECTED);
  doc->set_liberacao_necessaria(a.status() != ::approval::STATUS_APPROVED);
  // The update names its fields, so a flag added above must be listed here as well to be written.
  auto st = s.PedidoServer->dao().Update(
      ctx, *doc, {"liberacaoPendente", "liberacaoRecusada", "liberacaoNecessaria"});
  if (!st.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao marcar no pedido a situação da liberação: ", st.message()));
  }
  return absl::OkStatus();
}

// ---- snapshots ------------------------------------------------------------------

std::string EscapaConsulta(std::string_view s) {
  // Escapes a value for a query string: "a b/c" becomes "a+b%2Fc". It works byte by byte, so an
  // accented letter in UTF-8 becomes two escapes, such as %C3%A7 for ç.
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters: a negative char would be undefined in isalnum and would index before the
  // start of the hex table.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns a copy of the saved document. No store, no record and a record without an id all give
// NotFound, while a failed read gives Internal; SnapshotDocumento depends on that difference.
absl::StatusOr<::pedido::Pedido> DocumentoDaLiberacao(Service& s, const Context& ctx,
                                                      const std::string& id) {
  if (!s.PedidoServer) return absl::NotFoundError("Documento da liberação não encontrado");
  auto lido = s.PedidoServer->dao().Get(ctx, id);
  if (!lido.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar o documento da liberação: ", lido.status().message()));
  }
  if (!*lido) return absl::NotFoundError("Documento da liberação não encontrado");
  const auto& doc = static_cast<const ::pedido::Pedido&>(**lido);
  if (doc.id().empty()) return absl::NotFoundError("Documento da liberação não encontrado");
  return doc;
}

// The summary the approver reads, in this order. Empty texts and zero discounts are skipped, but
// the items' value and the order's total are always there.
std::vector<::approval::ApprovalField> CamposDaLiberacao(const ::pedido::Pedido& doc) {
  std::vector<::approval::ApprovalField> out;
  auto add = [&](std::string rotulo, std::string valor) {
    ::approval::ApprovalField f;
    f.set_label(std::move(rotulo));
    f.set_value(std::move(valor));
    out.push_back(std::move(f));
  };
  auto dinheiro = [](double v) { return number::FormatMoney(v, "BRL", 2); };
  if (!doc.pessoa().nome().empty()) add("Cliente", doc.pessoa().nome());
  if (!doc.vendedor().nome().empty()) add("Vendedor", doc.vendedor().nome());
  // A price table other than the two named ones is shown as "à vista"; an empty one is not shown.
  if (!doc.tabelapreco().empty()) {
    add("Tabela de preço", doc.tabelapreco() == "aprazo"    ? "a prazo"
                           : doc.tabelapreco() == "atacado" ? "atacado"
                                                            : "à vista");
  }
  add("Valor dos itens", dinheiro(doc.valorsubtotal()));
  // Added up in cents so that many small discounts do not gather rounding error. These are the
  // full line discounts, coupons included, while the table of items shows only the manual part.
  int64_t centavos = 0;
  for (const auto& p : doc.produtos()) centavos += Centavos(p.descontovalor());
  for (const auto& sv : doc.servicos()) centavos += Centavos(sv.descontovalor());
  if (centavos > 0) add("Desconto nos itens", dinheiro(static_cast<double>(centavos) / 100));
  if (doc.descontovalor() > 0) add("Desconto no total", dinheiro(doc.descontovalor()));
  add("Valor do pedido", dinheiro(doc.valortotal()));
  if (!doc.situacao().empty()) add("Situação", doc.situacao());
  if (!doc.obs().empty()) add("Observação", doc.obs());
  return out;
}

::approval::ApprovalTable ItensDaLiberacao(const ::pedido::Pedido& doc) {
  ::approval::ApprovalTable t;
  // Nine columns. Each row below adds its cells by position, so a column added or moved here must
  // change in both the product and the service rows.
  for (auto [rotulo, numerica] :
       std::vector<std::pair<const char*, bool>>{{"Cód.", false},
                                                 {"Descrição", false},
                                                 {"Un.", false},
                                                 {"Qtde.", true},
                                                 {"Preço de tabela", true},
                                                 {"Preço praticado", true},
                                                 {"Desconto", true},
                                                 {"% desc.", true},
                                                 {"Variação do preço", true}}) {
    auto* c = t.add_columns();
    c->set_label(rotulo);
    c->set_numeric(numerica);
  }
  auto dinheiro = [](double v) { return number::FormatMoney(v, "BRL", 2); };
  for (const auto& p : doc.produtos()) {
    const double desconto = DescontoManualDoItem(doc, p.id(), false, p.descontovalor());
    auto* r = t.add_rows();
    for (std::string cel :
         {p.codigo(), p.nome(), p.un(), Br(p.quantidade()),
          dinheiro(p.valorunitariooriginal() > 0 ? p.valorunitariooriginal() : p.valorunitario()),
          dinheiro(p.valorunitario()), dinheiro(desconto),
          Br(Pct(p.valorsubtotal(), desconto)) + "%", Br(VariacaoDoPreco(p)) + "%"}) {
      r->add_cells(std::move(cel));
    }
  }
  for (const auto& sv : doc.servicos()) {
    const double desconto = DescontoManualDoItem(doc, sv.id(), true, sv.descontovalor());
    auto* r = t.add_rows();
    // Services have no list price, so the price charged fills both price columns, and the last
    // cell stays blank to keep nine cells in the row.
    for (std::string cel :
         {sv.codigo(), sv.serviconome(), sv.un(), Br(sv.quantidade()), dinheiro(sv.valorunitario()),
          dinheiro(sv.valorunitario()), dinheiro(desconto), Br(Pct(sv.subtotal(), desconto)) + "%",
          std::string()}) {
      r->add_cells(std::move(cel));
    }
  }
  return t;
}

// Builds what the approver sees. The caller needs the permission that opens this type of document,
// so the approval screen does not show an order the user could not open. A type without a route
// gets only its label.
absl::StatusOr<approval::Snapshot> MontaSnapshot(const Service& s, const Context& ctx,
                                                 const ::pedido::Pedido& doc) {
  approval::Snapshot snap;
  snap.Label = RotuloDocumento(&doc);
  auto it = rotaPorTipo.find(doc.tipo());
  if (it == rotaPorTipo.end()) return snap;
  if (auto st = grupousuario::CheckPermissao(s.permissoes.get(), ctx, it->second.permissao);
      !st.ok())
    return st;
  snap.Route = it->second.rota + "?id=" + EscapaConsulta(doc.id());
  snap.Fields = CamposDaLiberacao(doc);
  snap.Table = ItensDaLiberacao(doc);
  return snap;
}

// A missing document gives an empty snapshot, so an approval can still be shown after its document
// is gone; other failures are passed on.
absl::StatusOr<approval::Snapshot> SnapshotDocumento(Service& s, const Context& ctx,
                                                     const std::string& id) {
  auto doc = DocumentoDaLiberacao(s, ctx, id);
  if (absl::IsNotFound(doc.status())) return approval::Snapshot();
  if (!doc.ok()) return doc.status();
  return MontaSnapshot(s, ctx, *doc);
}

// Here a missing document is an error, because the approval is worth only what its scope says. The
// scope is computed from the saved order and the limit in force at this moment, without
// considering who is asking.
absl::StatusOr<approval::Snapshot> SnapshotDescontoDoPedido(Service& s, const Context& ctx,
                                                            const std::string& id) {
  auto doc = DocumentoDaLiberacao(s, ctx, id);
  if (!doc.ok()) return doc.status();
  auto snap = MontaSnapshot(s, ctx, *doc);
  if (!snap.ok()) return snap.status();
  auto cfg = LeConfiguracao(s, ctx);
  if (!cfg.ok()) return ErroConfiguracao(cfg.status());
  const ::config::Config* c = cfg->has_value() ? &**cfg : nullptr;
  snap->Scope = EscopoDescontoDoPedido(c, *doc, LimiteDoDocumento(c, *doc));
  return snap;
}

std::vector<approval::Type> TiposLiberacao(const std::shared_ptr<Service>& s) {
  // The callbacks hold the service weakly, so registering them does not keep it alive. If it is
  // gone, the general snapshot is empty, the order's snapshot is NotFound and a change of state is
  // ignored.
  std::weak_ptr<Service> w = s;
  auto documento = [w](const Context& ctx,
                       const std::string& id) -> absl::StatusOr<approval::Snapshot> {
    auto sv = w.lock();
    if (!sv) return approval::Snapshot();
    return SnapshotDocumento(*sv, ctx, id);
  };
  auto desconto = [w](const Context& ctx,
                      const std::string& id) -> absl::StatusOr<approval::Snapshot> {
    auto sv = w.lock();
    if (!sv) return absl::NotFoundError("Documento da liberação não encontrado");
    return SnapshotDescontoDoPedido(*sv, ctx, id);
  };
  auto aoMudar = [w](const Context& ctx, const ::approval::Approval& a) -> absl::Status {
    auto sv = w.lock();
    return sv ? MarcaLiberacao(*sv, ctx, a) : absl::OkStatus();
  };
  // Only the whole-order approval has a duration, 168 hours or seven days, and only it has the
  // callback that updates the order's flags. The other kinds share the snapshot without a scope.
  return {
      {kLiberacaoDesconto, "Desconto acima do limite", kPermissaoDescontoLibera,
       absl::ZeroDuration(), documento, nullptr},
      {kLiberacaoDescontoPedido, "Desconto ou preço do pedido fora do limite",
       kPermissaoDescontoLibera, absl::Hours(168), desconto, aoMudar},
      {kLiberacaoCancelamento, "Cancelamento de venda fechada", "vendas.pedido.cancela",
       absl::ZeroDuration(), documento, nullptr},
      {kLiberacaoEstornoPagamento, "Estorno de pagamento", "vendas.pedido.cancela_pagamento",
       absl::ZeroDuration(), documento, nullptr},
      {kLiberacaoVariacaoMin, "Preço abaixo da variação mínima", kPermissaoDescontoLibera,
       absl::ZeroDuration(), documento, nullptr},
      {kLiberacaoVariacaoMax, "Preço acima da variação máxima", kPermissaoDescontoLibera,
       absl::ZeroDuration(), documento, nullptr},
  };
}

}  // namespace dv::pedido
