// The company's discount ceiling on a rule's write: the worst discount a sale
// could get from the rule, alone or stacked, and who authorised it above.
#include <algorithm>

#include "absl/strings/str_cat.h"
#include "apps/vendas/desconto/service.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "number/number.h"
#include "types/timestamp.h"

namespace dv::desconto {
namespace {

using ::desconto::Desconto;

double Positivo(double a, double b, double c) {
  double menor = 0;
  for (double v : {a, b, c})
    if (v > 0 && (menor == 0 || v < menor)) menor = v;
  return menor;
}

}  // namespace

double PercentualComposto(double a, double b) {
  if (!(b > 0)) return a;
  if (!(a > 0)) return b;
  return number::RoundFloat((1 - (1 - a / 100) * (1 - b / 100)) * 100, 2);
}

double PercentualProprio(const Desconto& d) {
  if (d.desconto_percentual() > 0) return d.desconto_percentual();
  double maior = 0;
  for (const auto& it : d.itens()) maior = std::max(maior, it.desconto_percentual());
  if (maior > 0) return maior;
  if (d.desconto_valor() > 0 && d.valor_venda_maior_que() > 0) {
    return number::CalcPercentage(d.valor_venda_maior_que(), d.desconto_valor(), 2);
  }
  return 0;
}

double FixedItemsPercent(const Desconto& d, const std::map<std::string, double>& precos) {
  double maior = 0;
  for (const auto& it : d.itens()) {
    if (!(it.discount_value() > 0) || it.excecao()) continue;
    auto p = precos.find(ChaveItem(it.tipo_item(), it.item_id()));
    const double preco = p == precos.end() ? 0 : p->second;
    const double pct =
        it.discount_value() >= preco ? 100 : number::CalcPercentage(preco, it.discount_value(), 2);
    maior = std::max(maior, pct);
  }
  return maior;
}

bool DescontoVigente(const Desconto& d, absl::Time now) {
  if (d.situacao() != ::desconto::SITUACAO_ATIVO) return false;
  if (d.has_validade_a_partir() && date::IsValidTimestamp(&d.validade_a_partir()) &&
      types::Instante(d.validade_a_partir()) > now)
    return false;
  if (d.has_validade_ate() && date::IsValidTimestamp(&d.validade_ate()) &&
      types::Instante(d.validade_ate()) < now)
    return false;
  return true;
}

absl::StatusOr<std::map<std::string, double>> Service::LowestPrices(
    const Context& ctx, const std::vector<const Desconto*>& regras) const {
  std::vector<std::string> produtos, servicos;
  for (const Desconto* d : regras) {
    for (const auto& it : d->itens()) {
      if (!(it.discount_value() > 0) || it.excecao()) continue;
      if (it.tipo_item() == ::desconto::TIPO_ITEM_POR_PRODUTO) produtos.push_back(it.item_id());
      if (it.tipo_item() == ::desconto::TIPO_ITEM_POR_SERVICO) servicos.push_back(it.item_id());
    }
  }
  std::map<std::string, double> precos;
  if (!produtos.empty()) {
    if (!d_.produtos) return absl::InternalError(kProdutosIndisponivel);
    auto lista = d_.produtos->ListaPorIds(ctx, produtos);
    if (!lista.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar o preço dos produtos: ", lista.status().message()));
    }
    for (const auto& p : *lista) {
      precos[ChaveItem(::desconto::TIPO_ITEM_POR_PRODUTO, p.id())] =
          Positivo(p.valorunitario(), p.precovendaaprazo(), p.precovendaatacado());
    }
  }
  if (!servicos.empty()) {
    if (!d_.servicos) return absl::InternalError(kServicosIndisponivel);
    auto lista = d_.servicos->ListaPorIds(ctx, servicos);
    if (!lista.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar o preço dos serviços: ", lista.status().message()));
    }
    for (const auto& s : *lista) {
      precos[ChaveItem(::desconto::TIPO_ITEM_POR_SERVICO, s.id())] = s.valor_unitario();
    }
  }
  return precos;
}

absl::StatusOr<double> Service::MelhorContraparte(const Context& ctx, const Desconto& d) const {
  ::desconto::ListRequest req;
  req.mutable_filter()->set_limit(500);
  auto* c = req.mutable_filter()->add_conditions();
  c->set_field_name("situacao");
  c->set_operator_(::EQUALS);
  c->set_value("SITUACAO_ATIVO");
  auto lista = server_.List(ctx, req);
  if (!lista.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar contrapartes de desconto: ", lista.status().message()));
  }
  const absl::Time agora = Agora();
  const bool cupom = EhCupom(d);
  std::vector<const Desconto*> mantidas;
  for (const auto& o : lista->desconto_list()) {
    if (o.id() == d.id() || !DescontoVigente(o, agora)) continue;
    const bool outroCupom = EhCupom(o);
    if (cupom ? outroCupom : !(outroCupom && o.cumulativo())) continue;
    mantidas.push_back(&o);
  }
  auto precos = LowestPrices(ctx, mantidas);
  if (!precos.ok()) return precos.status();
  double maior = 0;
  for (const Desconto* o : mantidas) {
    maior = std::max(maior, std::max(PercentualProprio(*o), FixedItemsPercent(*o, *precos)));
  }
  return maior;
}

absl::StatusOr<double> Service::PiorCasoEfetivo(const Context& ctx, const Desconto& d) const {
  auto precos = LowestPrices(ctx, {&d});
  if (!precos.ok()) return precos.status();
  const double proprio = std::max(PercentualProprio(d), FixedItemsPercent(d, *precos));
  if (!(proprio > 0)) return 0.0;
  if (EhCupom(d) && !d.cumulativo()) return proprio;
  auto outro = MelhorContraparte(ctx, d);
  if (!outro.ok()) return outro.status();
  return PercentualComposto(proprio, *outro);
}

absl::Status Service::ValidateAutorizacaoTeto(const Context& ctx, validation::Validation& v,
                                              Desconto& d) const {
  double teto = 0;
  if (d_.tetoDesconto) {
    auto lido = d_.tetoDesconto(ctx);
    if (lido.ok()) teto = *lido;
  }
  if (!(teto > 0)) {
    LimpaAutorizacao(d);
    return absl::OkStatus();
  }
  auto pior = PiorCasoEfetivo(ctx, d);
  if (!pior.ok()) return pior.status();
  if (!(*pior > teto)) {
    LimpaAutorizacao(d);
    return absl::OkStatus();
  }
  if (!d.id().empty()) {
    ::desconto::GetRequest req;
    req.set_id(d.id());
    auto salvo = server_.Get(ctx, req);
    if (!salvo.ok() && !absl::IsNotFound(salvo.status()) &&
        !grpcutil::ErrorIs(salvo.status(), absl::StatusCode::kNotFound)) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar autorização do desconto: ", salvo.status().message()));
    }
    if (salvo.ok() && salvo->desconto().autorizado_acima_do_teto() &&
        *pior <= salvo->desconto().percentual_efetivo_autorizado() + 0.01) {
      CopiaAutorizacao(salvo->desconto(), d);
      return absl::OkStatus();
    }
  }
  const models::AppContext app = models::GetAppContext(ctx);
  const std::string& fonte = app.Source.value;
  if (!app.UserId.empty() && !fonte.empty() && fonte != "internal" && d_.temPermissao &&
      d_.temPermissao(ctx, kPermissaoLiberaDesconto)) {
    d.set_autorizado_acima_do_teto(true);
    d.set_autorizado_por_user_id(app.UserId);
    d.set_autorizado_por_user_name(app.UserFullName);
    *d.mutable_autorizado_em() = types::ToTimestamp(Agora());
    d.set_percentual_efetivo_autorizado(*pior);
    return absl::OkStatus();
  }
  v.AddMessage("%s",
               {absl::StrCat("O desconto efetivo de ", number::GetFormattedFloat(*pior),
                             "% (pior combinação possível) ultrapassa o limite de ",
                             number::GetFormattedFloat(teto),
                             "% configurado. É preciso autorização de um usuário com permissão "
                             "para liberar desconto")});
  LimpaAutorizacao(d);
  return absl::OkStatus();
}

}  // namespace dv::desconto
