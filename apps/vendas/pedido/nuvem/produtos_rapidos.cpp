/*
 * Answers the one-tap product request from the sales rows. A request passes through its checks and
 * defaults, then the cache, and only on a miss through the two statements, whose ids
 * CompletaProdutosRapidos turns into the answer that is cached. Both statements share one FROM and
 * WHERE text and the same two bound values, so they differ just in situation filter and order.
 */
#include "apps/vendas/pedido/nuvem/produtos_rapidos.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/app/cache/cache.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/quick_produtos.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

// The rows both statements read: the organisation's live documents since the
// first day, quotes left out, one row per product line with a product.
constexpr char kLinhasDoPeriodo[] =
    "FROM venda_pedido p, jsonb_array_elements(COALESCE(p.doc->'produtos', '[]'::jsonb)) AS item "
    "WHERE p.tenant_id = $1 AND p.deleted_at IS NULL AND p.created_at >= $2::date "
    "AND COALESCE(p.doc->>'tipo', '') <> 'orc' AND COALESCE(item->>'produtoId', '') <> ''";

// Keeps the ids in row order, which is the ranking. A row whose produto_id is null or not text is
// skipped; a failed query becomes an internal error with falha before its message.
absl::StatusOr<std::vector<std::string>> Ids(dao::Crud& pedidos, const Context& ctx,
                                             const std::string& sql, const std::string& org,
                                             const std::string& desde, const char* falha) {
  dao::RawRows linhas;
  if (auto st = pedidos.Raw(ctx, sql, &linhas, true, {org, desde}); !st.ok()) {
    return absl::InternalError(absl::StrCat(falha, grpcutil::ErrorMessage(st)));
  }
  std::vector<std::string> ids;
  for (const auto& l : linhas) {
    const dao::Value* v = l.Get("produto_id");
    if (v != nullptr && std::holds_alternative<std::string>(*v))
      ids.push_back(std::get<std::string>(*v));
  }
  return ids;
}

}  // namespace

// Ranks by number of lines, not by quantity: a product on three lines of 1 unit comes before one
// on two lines of 10. Only closed documents count.
std::string SqlProdutosMaisVendidos(int limite) {
  return absl::StrCat("SELECT item->>'produtoId' AS produto_id ", kLinhasDoPeriodo,
                      " AND p.doc->>'situacao' = 'FECHADO' GROUP BY item->>'produtoId' "
                      "ORDER BY COUNT(*) DESC LIMIT ",
                      limite);
}

// No situation filter here, so pending documents count too. A product on documents of the 3rd and
// the 20th is placed by the 20th.
std::string SqlProdutosRecentes(int limite) {
  return absl::StrCat("SELECT item->>'produtoId' AS produto_id ", kLinhasDoPeriodo,
                      " GROUP BY item->>'produtoId' ORDER BY MAX(p.created_at) DESC LIMIT ",
                      limite);
}

// Takes the values after the defaults, so a request with dias 0 and one with 30 share a key such
// as quick_produtos_o1_30_12.
std::string ChaveDosProdutosRapidos(const std::string& org, int dias, int limite) {
  return absl::StrFormat("quick_produtos_%s_%d_%d", org, dias, limite);
}

absl::StatusOr<::pedido::GetQuickProdutosResponse> GetQuickProdutosDaNuvem(
    Service& s, const DependenciasDosProdutosRapidos& d, const Context& ctx,
    const ::pedido::GetQuickProdutosRequest& req) {
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (org.empty()) return absl::InternalError(kContextoSemOrg);
  const int dias = req.dias() > 0 ? req.dias() : 30;
  if (dias > kPeriodoMaximoDosProdutosRapidos) {
    return absl::InvalidArgumentError(
        absl::StrFormat("O período máximo é de %d dias", kPeriodoMaximoDosProdutosRapidos));
  }
  // Unlike the period, a length out of range is replaced rather than refused: 0 and 51 both give
  // 12, while 50 stays.
  const int limite = req.limit() >= 1 && req.limit() <= 50 ? req.limit() : 12;
  const std::string chave = ChaveDosProdutosRapidos(org, dias, limite);
  if (d.cache != nullptr) {
    ::pedido::GetQuickProdutosResponse guardado;
    // A miss is recognised by both lists being empty, so an empty answer is computed again on each
    // call.
    d.cache->RedisGet(chave, &guardado);
    if (guardado.maisvendidos_size() > 0 || guardado.recentes_size() > 0) return guardado;
  }
  // Checked after the cache, so a stored answer is served even without the sales table.
  if (d.pedidos == nullptr) return absl::FailedPreconditionError(kSemTabelaDasVendas);
  // The first day as the business calendar counts it, without a time.
  const absl::Time agora = d.agora ? d.agora() : absl::Now();
  const std::string desde =
      absl::FormatTime("%Y-%m-%d", agora - absl::Hours(24) * dias, timezone::BusinessZone());
  ProdutosRapidos ids;
  auto mais = Ids(*d.pedidos, ctx, SqlProdutosMaisVendidos(limite), org, desde,
                  "falha ao consultar mais vendidos: ");
  if (!mais.ok()) return mais.status();
  ids.maisVendidos = *std::move(mais);
  auto recentes = Ids(*d.pedidos, ctx, SqlProdutosRecentes(limite), org, desde,
                      "falha ao consultar últimos lançados: ");
  if (!recentes.ok()) return recentes.status();
  ids.recentes = *std::move(recentes);
  auto out = CompletaProdutosRapidos(s, ctx, ids);
  if (!out.ok()) return out.status();
  // Reached only when both queries and the completion succeeded; an error is never kept for the
  // next callers.
  if (d.cache != nullptr) d.cache->RedisSet(chave, *out, kValidadeDosProdutosRapidos);
  return out;
}

MontaParte ParteDosProdutosRapidosDaNuvem(DependenciasDosProdutosRapidos d) {
  // Held by shared pointer, so copies of the handler share one set of dependencies.
  return [d = std::make_shared<const DependenciasDosProdutosRapidos>(std::move(d))](
             std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [servico, d](api::MethodTable& table, const std::string& svc) {
      return RegistraOperacao<::pedido::GetQuickProdutosRequest,
                              ::pedido::GetQuickProdutosResponse>(
          table, svc + "GetQuickProdutos", servico,
          [d](Service& s, const Context& ctx, const auto& r) {
            return GetQuickProdutosDaNuvem(s, *d, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
