// The promotion a sale qualifies for and the best promotion of each product.
#include <map>

#include "absl/strings/str_cat.h"
#include "apps/vendas/desconto/service.h"
#include "base/log.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "types/timestamp.h"

namespace dv::desconto {
namespace {

using ::desconto::Criterio;
using ::desconto::CriterioItem;
using ::desconto::Desconto;
using ::desconto::DescontoElegivel;

struct Grupos {
  std::string cliente, vendedor;
  bool Atende(const Desconto& p) const {
    if (p.grupo_id().empty()) return true;
    if (p.tipo_grupo() == ::desconto::TIPO_GRUPO_VENDEDOR) return p.grupo_id() == vendedor;
    return p.grupo_id() == cliente;
  }
};

// The item rules of a promotion by item id and by category key; later
// entries of one key replace earlier ones.
struct RegrasItens {
  std::map<std::string, const ::desconto::Item*> porItem, porCategoria;
  bool positiva = false;

  explicit RegrasItens(const Desconto& p) {
    for (const auto& it : p.itens()) {
      if (it.tipo_item() == ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO ||
          it.tipo_item() == ::desconto::TIPO_ITEM_POR_CATEGORIA_SERVICO) {
        porCategoria[ChaveItem(it.tipo_item(), it.categoria_id())] = &it;
      } else {
        porItem[it.item_id()] = &it;
      }
      positiva = positiva || !it.excecao();
    }
  }

  const ::desconto::Item* Regra(const CriterioItem& linha) const {
    if (auto it = porItem.find(linha.id());
        it != porItem.end() && it->second->tipo_item() == linha.tipo_item())
      return it->second;
    if (linha.categoria_id().empty()) return nullptr;
    const auto tipo = linha.tipo_item() == ::desconto::TIPO_ITEM_POR_SERVICO
                          ? ::desconto::TIPO_ITEM_POR_CATEGORIA_SERVICO
                          : ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO;
    auto it = porCategoria.find(ChaveItem(tipo, linha.categoria_id()));
    return it == porCategoria.end() ? nullptr : it->second;
  }
};

// Whether the line qualifies, and its percentage.
std::optional<double> PercentualDoItem(const RegrasItens& regras, const Desconto& p,
                                       const CriterioItem& linha) {
  const ::desconto::Item* r = regras.Regra(linha);
  if (r == nullptr) {
    if (regras.positiva) return std::nullopt;
    return p.desconto_percentual();
  }
  if (r->excecao()) return std::nullopt;
  if (linha.quantidade() < r->quantidade_maior_que()) return std::nullopt;
  if (r->desconto_percentual() > 0) return r->desconto_percentual();
  if (r->discount_value() > 0) return 0.0;
  return p.desconto_percentual();
}

bool VigenteHoje(const Desconto& p, absl::Time agora) {
  if (p.situacao() != ::desconto::SITUACAO_ATIVO) return false;
  if (p.has_validade_a_partir() && types::Instante(p.validade_a_partir()) > agora) return false;
  if (p.has_validade_ate() && types::Instante(p.validade_ate()) < agora) return false;
  return ValeNoDiaEHorario(p, agora);
}

bool ValeParaVenda(const Desconto& p, const Criterio& c, absl::Time agora) {
  if (!VigenteHoje(p, agora)) return false;
  if (p.valor_venda_maior_que() > 0 && c.valor_venda() < p.valor_venda_maior_que()) return false;
  return CondicaoDaVendaRecusada(p, c).empty();
}

int Minutos(absl::Time t, absl::TimeZone z) {
  const auto cs = absl::ToCivilMinute(t, z);
  return cs.hour() * 60 + cs.minute();
}

bool DentroDoHorario(const google::protobuf::Timestamp* inicio,
                     const google::protobuf::Timestamp* fim, absl::Time agora, absl::TimeZone z) {
  if (inicio == nullptr && fim == nullptr) return true;
  const int ini = inicio ? Minutos(types::Instante(*inicio), z) : 0;
  const int end = fim ? Minutos(types::Instante(*fim), z) : 1440;
  const int now = Minutos(agora, z);
  if (end < ini) return now >= ini || now < end;
  return now >= ini && now < end;
}

}  // namespace

absl::TimeZone ZonaSaoPaulo() {
  static const absl::TimeZone zona = [] {
    absl::TimeZone z;
    if (absl::LoadTimeZone("America/Sao_Paulo", &z)) return z;
    return absl::FixedTimeZone(-3 * 60 * 60);
  }();
  return zona;
}

bool ValeNoDiaEHorario(const Desconto& p, absl::Time agora) {
  struct Dia {
    bool ativo;
    const google::protobuf::Timestamp* inicio;
    const google::protobuf::Timestamp* fim;
  };
  auto ts = [](bool tem, const google::protobuf::Timestamp& t) { return tem ? &t : nullptr; };
  // Sunday first, as absl's weekday order is not.
  const Dia dias[7] = {
      {p.dia_semana_domingo(),
       ts(p.has_dia_semana_domingo_horario_inicial(), p.dia_semana_domingo_horario_inicial()),
       ts(p.has_dia_semana_domingo_horario_final(), p.dia_semana_domingo_horario_final())},
      {p.dia_semana_segunda(),
       ts(p.has_dia_semana_segunda_horario_inicial(), p.dia_semana_segunda_horario_inicial()),
       ts(p.has_dia_semana_segunda_horario_final(), p.dia_semana_segunda_horario_final())},
      {p.dia_semana_terca(),
       ts(p.has_dia_semana_terca_horario_inicial(), p.dia_semana_terca_horario_inicial()),
       ts(p.has_dia_semana_terca_horario_final(), p.dia_semana_terca_horario_final())},
      {p.dia_semana_quarta(),
       ts(p.has_dia_semana_quarta_horario_inicial(), p.dia_semana_quarta_horario_inicial()),
       ts(p.has_dia_semana_quarta_horario_final(), p.dia_semana_quarta_horario_final())},
      {p.dia_semana_quinta(),
       ts(p.has_dia_semana_quinta_horario_inicial(), p.dia_semana_quinta_horario_inicial()),
       ts(p.has_dia_semana_quinta_horario_final(), p.dia_semana_quinta_horario_final())},
      {p.dia_semana_sexta(),
       ts(p.has_dia_semana_sexta_horario_inicial(), p.dia_semana_sexta_horario_inicial()),
       ts(p.has_dia_semana_sexta_horario_final(), p.dia_semana_sexta_horario_final())},
      {p.dia_semana_sabado(),
       ts(p.has_dia_semana_sabado_horario_inicial(), p.dia_semana_sabado_horario_inicial()),
       ts(p.has_dia_semana_sabado_horario_final(), p.dia_semana_sabado_horario_final())},
  };
  const absl::TimeZone z = ZonaSaoPaulo();
  const absl::CivilDay dia = absl::ToCivilDay(agora, z);
  int hoje = 0;
  switch (absl::GetWeekday(dia)) {
    case absl::Weekday::sunday:
      hoje = 0;
      break;
    case absl::Weekday::monday:
      hoje = 1;
      break;
    case absl::Weekday::tuesday:
      hoje = 2;
      break;
    case absl::Weekday::wednesday:
      hoje = 3;
      break;
    case absl::Weekday::thursday:
      hoje = 4;
      break;
    case absl::Weekday::friday:
      hoje = 5;
      break;
    case absl::Weekday::saturday:
      hoje = 6;
      break;
  }
  bool algum = false;
  for (const auto& d : dias) algum = algum || d.ativo;
  if (algum && !dias[hoje].ativo) return false;
  return DentroDoHorario(dias[hoje].inicio, dias[hoje].fim, agora, z);
}

void AgregaItens(Criterio& c) {
  std::map<std::string, int> primeira;
  google::protobuf::RepeatedPtrField<CriterioItem> out;
  for (const auto& it : c.itens()) {
    const std::string chave = ChaveItem(it.tipo_item(), it.id());
    auto [pos, nova] = primeira.emplace(chave, out.size());
    if (nova) {
      *out.Add() = it;
      continue;
    }
    auto* p = out.Mutable(pos->second);
    p->set_quantidade(p->quantidade() + it.quantidade());
    p->set_valor(p->valor() + it.valor());
  }
  c.mutable_itens()->Swap(&out);
}

std::string CondicaoDaVendaRecusada(const Desconto& p, const Criterio& c) {
  if (!p.canais().empty()) {
    bool achou = false;
    for (int canal : p.canais()) achou = achou || canal == c.canal();
    if (!achou) return "não vale neste canal de venda";
  }
  if (!p.tabelas_preco().empty()) {
    bool achou = false;
    for (const auto& t : p.tabelas_preco()) achou = achou || t == c.tabela_preco();
    if (!achou) return "não vale para a tabela de preço desta venda";
  }
  if (p.somente_primeira_compra() && !(c.has_primeira_compra() && c.primeira_compra())) {
    return "vale só na primeira compra do cliente";
  }
  return "";
}

double ValorDoDesconto(const DescontoElegivel& e, const Criterio& c) {
  std::map<std::string, std::pair<double, double>> porChave;  // valor, quantidade
  double total = 0;
  for (const auto& it : c.itens()) {
    auto& v = porChave[ChaveItem(it.tipo_item(), it.id())];
    v.first += it.valor();
    v.second += it.quantidade();
    total += it.valor();
  }
  double valor = 0, base = 0;
  if (e.todos_os_itens()) {
    base = c.itens().empty() ? c.valor_venda() : total;
    valor = e.percentual_desconto() * base / 100;
  } else {
    for (const auto& it : e.itens()) {
      const auto v = porChave[ChaveItem(it.tipo_item(), it.item_id())];
      const double m = v.first;
      if (it.discount_value() > 0) {
        valor += std::min(it.discount_value() * v.second, m);
      } else {
        valor += it.percentual_desconto() * m / 100;
      }
      base += m;
    }
  }
  if (e.valor_desconto() > 0) return std::min(e.valor_desconto(), base);
  return valor;
}

DescontoElegivel BuildDescontoElegivel(const Desconto& p, const Criterio& c) {
  DescontoElegivel e;
  e.set_id(p.id());
  e.set_nome(p.nome());
  if (p.itens().empty()) {
    e.set_todos_os_itens(true);
    e.set_percentual_desconto(p.desconto_percentual());
  } else {
    const RegrasItens regras(p);
    for (const auto& linha : c.itens()) {
      auto pct = PercentualDoItem(regras, p, linha);
      if (!pct) continue;
      auto* it = e.add_itens();
      it->set_item_id(linha.id());
      it->set_tipo_item(linha.tipo_item());
      it->set_percentual_desconto(*pct);
      const ::desconto::Item* r = regras.Regra(linha);
      it->set_discount_value(r ? r->discount_value() : 0);
    }
    if (e.itens().empty()) return DescontoElegivel();
  }
  e.set_valor_desconto(p.desconto_valor());
  if (p.desconto_maximo_valor() > 0 && e.valor_desconto() == 0 &&
      ValorDoDesconto(e, c) > p.desconto_maximo_valor()) {
    e.set_valor_desconto(p.desconto_maximo_valor());
  }
  return e;
}

absl::StatusOr<std::string> Service::GrupoDaPessoa(const Context& ctx,
                                                   const std::string& id) const {
  if (id.empty()) return std::string();
  if (!d_.pessoas) return absl::InternalError(kPessoasIndisponivel);
  auto p = d_.pessoas->Get(ctx, id);
  if (!p.ok()) {
    if (absl::IsNotFound(p.status()) || grpcutil::ErrorIs(p.status(), absl::StatusCode::kNotFound))
      return std::string();
    return absl::InternalError(
        absl::StrCat("falha ao buscar o grupo da pessoa: ", p.status().message()));
  }
  return p->grupo_id();
}

void Service::ResolveCategorias(const Context& ctx, Criterio& c,
                                const std::vector<Desconto>& promocoes) const {
  bool precisa = false;
  for (const auto& p : promocoes)
    for (const auto& it : p.itens())
      precisa = precisa || it.tipo_item() == ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO ||
                it.tipo_item() == ::desconto::TIPO_ITEM_POR_CATEGORIA_SERVICO;
  if (!precisa) return;
  auto semCategoria = [&c](::desconto::TipoItem tipo) {
    std::vector<std::string> ids;
    for (const auto& it : c.itens())
      if (it.tipo_item() == tipo && it.categoria_id().empty() && !it.id().empty())
        ids.push_back(it.id());
    return ids;
  };
  if (auto ids = semCategoria(::desconto::TIPO_ITEM_POR_PRODUTO); !ids.empty() && d_.produtos) {
    auto r = d_.produtos->GetProductsAdditionalData(ctx, ids);
    if (!r.ok()) {
      log::Error("categoria dos produtos não obtida; promoções por categoria não serão avaliadas",
                 {log::Err(r.status())});
    } else {
      for (auto& it : *c.mutable_itens()) {
        if (it.tipo_item() != ::desconto::TIPO_ITEM_POR_PRODUTO || !it.categoria_id().empty())
          continue;
        auto achado = r->additional_data().find(it.id());
        if (achado != r->additional_data().end()) it.set_categoria_id(achado->second.category_id());
      }
    }
  }
  if (auto ids = semCategoria(::desconto::TIPO_ITEM_POR_SERVICO); !ids.empty() && d_.servicos) {
    auto r = d_.servicos->ListaPorIds(ctx, ids);
    if (!r.ok()) {
      log::Error(
          "categoria dos serviços não obtida; promoções por categoria de serviço não serão "
          "avaliadas",
          {log::Err(r.status())});
    } else {
      for (auto& it : *c.mutable_itens()) {
        if (it.tipo_item() != ::desconto::TIPO_ITEM_POR_SERVICO || !it.categoria_id().empty())
          continue;
        for (const auto& s : *r)
          if (s.id() == it.id()) it.set_categoria_id(s.categoria_id());
      }
    }
  }
}

absl::StatusOr<::desconto::GetDescontoResponse> Service::GetDesconto(
    const Context& ctx, ::desconto::GetDescontoRequest req) const {
  ::desconto::GetDescontoResponse resp;
  resp.mutable_desconto_elegivel();
  if (!req.has_criterio()) return resp;
  Criterio& c = *req.mutable_criterio();
  AgregaItens(c);
  auto promocoes = PromocoesAtivas(ctx);
  if (!promocoes.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar as promoções: ", promocoes.status().message()));
  }
  if (promocoes->empty()) return resp;
  if (!c.has_primeira_compra() && !c.cliente_id().empty()) {
    for (const auto& p : *promocoes) {
      if (!p.somente_primeira_compra()) continue;
      resp.set_precisa_primeira_compra(true);
      return resp;
    }
  }
  Grupos grupos;
  bool porGrupo = false;
  for (const auto& p : *promocoes) porGrupo = porGrupo || !p.grupo_id().empty();
  if (porGrupo) {
    auto cliente = GrupoDaPessoa(ctx, c.cliente_id());
    if (!cliente.ok()) return cliente.status();
    auto vendedor = GrupoDaPessoa(ctx, c.vendedor_id());
    if (!vendedor.ok()) return vendedor.status();
    grupos = {*cliente, *vendedor};
  }
  ResolveCategorias(ctx, c, *promocoes);
  const absl::Time agora = Agora();
  std::optional<DescontoElegivel> melhor;
  int32_t melhorPrioridade = 0;
  double melhorValor = 0;
  for (const auto& p : *promocoes) {
    if (!grupos.Atende(p) || !ValeParaVenda(p, c, agora)) continue;
    DescontoElegivel e = BuildDescontoElegivel(p, c);
    if (e.id().empty()) continue;
    const double valor = ValorDoDesconto(e, c);
    if (!melhor || p.prioridade() > melhorPrioridade ||
        (p.prioridade() == melhorPrioridade && valor > melhorValor)) {
      melhor = std::move(e);
      melhorPrioridade = p.prioridade();
      melhorValor = valor;
    }
  }
  if (melhor) *resp.mutable_desconto_elegivel() = std::move(*melhor);
  return resp;
}

absl::StatusOr<::desconto::GetDescontosProdutosResponse> Service::GetDescontosProdutos(
    const Context& ctx, const ::desconto::GetDescontosProdutosRequest& req) const {
  ::desconto::GetDescontosProdutosResponse resp;
  if (req.produtos().empty()) return resp;
  auto promocoes = PromocoesAtivas(ctx);
  if (!promocoes.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar as promoções vigentes: ", promocoes.status().message()));
  }
  Grupos grupos;
  bool porGrupo = false;
  for (const auto& p : *promocoes) porGrupo = porGrupo || !p.grupo_id().empty();
  if (porGrupo) {
    auto cliente = GrupoDaPessoa(ctx, req.cliente_id());
    if (!cliente.ok()) return cliente.status();
    grupos.cliente = *cliente;
  }
  const absl::Time agora = Agora();
  std::vector<const Desconto*> validas;
  for (const auto& p : *promocoes) {
    if (!VigenteHoje(p, agora) || !grupos.Atende(p) || p.valor_venda_maior_que() > 0 ||
        !p.tabelas_preco().empty() || p.somente_primeira_compra() || p.desconto_valor() != 0)
      continue;
    if (!p.canais().empty()) {
      bool achou = false;
      for (int canal : p.canais()) achou = achou || canal == req.canal();
      if (!achou) continue;
    }
    validas.push_back(&p);
  }
  if (validas.empty()) return resp;
  for (const auto& prod : req.produtos()) {
    CriterioItem linha;
    linha.set_id(prod.produto_id());
    linha.set_tipo_item(prod.tipo_item() == ::desconto::TIPO_ITEM_UNSPECIFIED
                            ? ::desconto::TIPO_ITEM_POR_PRODUTO
                            : prod.tipo_item());
    linha.set_categoria_id(prod.categoria_id());
    const Desconto* melhor = nullptr;
    double melhorPct = 0;
    for (const Desconto* p : validas) {
      double pct = p->desconto_percentual();
      if (!p->itens().empty()) pct = PercentualDoItem(RegrasItens(*p), *p, linha).value_or(0);
      if (pct <= 0) continue;
      if (!melhor || p->prioridade() > melhor->prioridade() ||
          (p->prioridade() == melhor->prioridade() && pct > melhorPct)) {
        melhor = p;
        melhorPct = pct;
      }
    }
    if (!melhor) continue;
    auto* d = resp.add_descontos();
    d->set_produto_id(prod.produto_id());
    d->set_percentual_desconto(melhorPct);
    d->set_desconto_id(melhor->id());
    d->set_desconto_nome(melhor->nome());
  }
  return resp;
}

}  // namespace dv::desconto
