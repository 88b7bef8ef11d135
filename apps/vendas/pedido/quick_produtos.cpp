/*
 * Turns recent sale documents into two short product lists, one ranked by how often a product was
 * sold and one by how recently. GetQuickProdutos reads the newest documents and has
 * ContaProdutosRapidos reduce them to ids. CompletaProdutosRapidos then loads the products behind
 * both lists in one read, and EnriquecerQuickProdutos builds the answer entries in id order. The
 * limit cuts the ids before the catalogue drops some of them, so a list can come back shorter than
 * the limit.
 */
#include "apps/vendas/pedido/quick_produtos.h"

#include <algorithm>
#include <set>

#include "absl/time/clock.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "dao/crud.h"
#include "grpc/status_errors.h"
#include "types/timestamp.h"

namespace dv::pedido {

// The first sight of an id fixes its place in recentes, so the result depends on docs arriving
// newest first. limite must not be negative, because resize takes an unsigned size.
ProdutosRapidos ContaProdutosRapidos(const std::vector<const ::pedido::Pedido*>& docs,
                                     absl::Time inicio, int limite) {
  ProdutosRapidos out;
  std::set<std::string> vistos;
  std::map<std::string, int> contagem;
  for (const auto* d : docs) {
    // Presence and validity are tested before Instante, so only a valid time is converted. A
    // document created exactly at inicio still counts.
    if (d->tipo() == "orc" || !d->has_createdat() || !types::TimestampValido(d->createdat()) ||
        types::Instante(d->createdat()) < inicio) {
      continue;
    }
    const bool fechado = d->situacao() == "FECHADO";
    for (const auto& l : d->produtos()) {
      if (l.produtoid().empty()) continue;
      if (vistos.insert(l.produtoid()).second) out.recentes.push_back(l.produtoid());
      if (!fechado) continue;
      // The old count is 0 only on the first closed line, so each id enters the list once. Lines
      // are counted, not units: one line of 10 units adds 1, two lines of the same product add 2.
      if (contagem[l.produtoid()]++ == 0) out.maisVendidos.push_back(l.produtoid());
    }
  }
  // Stability leaves ties in first-seen order, the more recent sale first: A=2, B=3, C=2 seen as
  // A, B, C become B, A, C.
  std::stable_sort(
      out.maisVendidos.begin(), out.maisVendidos.end(),
      [&](const std::string& a, const std::string& b) { return contagem[a] > contagem[b]; });
  if (static_cast<int>(out.maisVendidos.size()) > limite) out.maisVendidos.resize(limite);
  if (static_cast<int>(out.recentes.size()) > limite) out.recentes.resize(limite);
  return out;
}

std::vector<::pedido::QuickProduto> EnriquecerQuickProdutos(
    const std::vector<std::string>& ids,
    const std::map<std::string, ::produto::Produto>& produtos) {
  std::vector<::pedido::QuickProduto> out;
  for (const auto& id : ids) {
    auto it = produtos.find(id);
    if (it == produtos.end() || it->second.descricaoadicionalvenda()) continue;
    const auto& p = it->second;
    ::pedido::QuickProduto q;
    q.set_produtoid(p.id());
    q.set_nome(p.nome());
    q.set_codigo(p.codigoproduto());
    q.set_un(p.un());
    q.set_valorunitario(p.valorunitario());
    q.set_categoriaid(p.categoriaid());
    q.set_categorianome(p.categorianome());
    q.set_imagemurl(p.primary_media().url());
    out.push_back(std::move(q));
  }
  return out;
}

absl::StatusOr<::pedido::GetQuickProdutosResponse> GetQuickProdutos(
    Service& s, const Context& ctx, const ::pedido::GetQuickProdutosRequest& req) {
  const int dias = req.dias() > 0 ? req.dias() : 30;
  // An out-of-range limit falls back to 12 and is not clamped: 51 gives 12, not 50.
  const int limite = req.limit() >= 1 && req.limit() <= 50 ? req.limit() : 12;
  const absl::Time inicio =
      absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now())) - absl::Hours(24) * dias;
  ::Filter f;
  auto* ordem = f.add_orderby();
  ordem->set_field_name("createdAt");
  ordem->set_direction(::DESC);
  // This cap applies before quotes and old documents are skipped, so they use up part of it.
  f.set_limit(kDocumentosDosProdutosRapidos);
  auto docs = dao::CrudOf<::pedido::Pedido>(s.PedidoServer->shared_dao()).List(ctx, f);
  if (!docs.ok()) {
    return absl::InternalError("falha ao consultar as vendas do dispositivo: " +
                               grpcutil::ErrorMessage(docs.status()));
  }
  std::vector<const ::pedido::Pedido*> lista;
  // The pointers borrow from docs, which must outlive lista.
  for (const auto& d : *docs) lista.push_back(&*d);
  return CompletaProdutosRapidos(s, ctx, ContaProdutosRapidos(lista, inicio, limite));
}

absl::StatusOr<::pedido::GetQuickProdutosResponse> CompletaProdutosRapidos(
    Service& s, const Context& ctx, const ProdutosRapidos& ids) {
  ::pedido::GetQuickProdutosResponse out;
  std::vector<std::string> todos;
  std::set<std::string> unicos;
  for (const auto* l : {&ids.maisVendidos, &ids.recentes}) {
    for (const auto& id : *l) {
      if (unicos.insert(id).second) todos.push_back(id);
    }
  }
  if (todos.empty()) return out;
  auto produtos = GetProdutoAgrupadoPorIds(s, ctx, todos);
  if (!produtos.ok()) {
    return absl::InternalError("falha ao carregar produtos: " +
                               grpcutil::ErrorMessage(produtos.status()));
  }
  for (auto& q : EnriquecerQuickProdutos(ids.maisVendidos, *produtos))
    *out.add_maisvendidos() = std::move(q);
  for (auto& q : EnriquecerQuickProdutos(ids.recentes, *produtos))
    *out.add_recentes() = std::move(q);
  return out;
}

MontaParte ParteDeProdutosRapidos() {
  return [](std::weak_ptr<Service> servico) {
    Parte p;
    // Only a weak reference is captured, so the registered operation does not keep the service
    // alive.
    p.operacoes = [servico](api::MethodTable& table, const std::string& svc) {
      return RegistraOperacao<::pedido::GetQuickProdutosRequest,
                              ::pedido::GetQuickProdutosResponse>(
          table, svc + "GetQuickProdutos", servico,
          [](Service& s, const Context& ctx, const auto& r) {
            return GetQuickProdutos(s, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
