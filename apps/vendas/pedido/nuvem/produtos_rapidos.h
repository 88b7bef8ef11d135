// The sale screen's one-tap products in the cloud: the best sellers and the
// products sold most recently since a number of days ago, two queries over
// the organisation's rows of the sales table (a line of a product counts
// once, quotes never), completed from the product catalogue and kept in the
// shared cache for five minutes per organisation, period and length.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::app {
class CacheRedis;
}

namespace dv::pedido {

inline constexpr int kPeriodoMaximoDosProdutosRapidos = 365;
inline constexpr char kContextoSemOrg[] = "contexto sem org";
inline constexpr char kSemTabelaDasVendas[] =
    "os produtos rápidos da nuvem precisam da tabela de vendas do PostgreSQL";
inline constexpr absl::Duration kValidadeDosProdutosRapidos = absl::Minutes(5);

struct DependenciasDosProdutosRapidos {
  // The sales documents' store on PostgreSQL (the queries' table).
  std::shared_ptr<dao::Crud> pedidos = nullptr;
  // The shared cache; none: every call is computed.
  std::shared_ptr<app::CacheRedis> cache = nullptr;
  // Now; unset: the system clock.
  std::function<absl::Time()> agora = nullptr;
};

// The two statements, each with the organisation ($1) and the first day
// ($2, "YYYY-MM-DD") bound and the length written in.
std::string SqlProdutosMaisVendidos(int limite);
std::string SqlProdutosRecentes(int limite);

// The cache key of one answer.
std::string ChaveDosProdutosRapidos(const std::string& org, int dias, int limite);

// The cloud's answer: dias 30 when not positive and at most 365 ("O período
// máximo é de %d dias"), limit 12 unless from 1 to 50.
absl::StatusOr<::pedido::GetQuickProdutosResponse> GetQuickProdutosDaNuvem(
    Service& s, const DependenciasDosProdutosRapidos& d, const Context& ctx,
    const ::pedido::GetQuickProdutosRequest& req);

// The part that serves it on the service's table.
MontaParte ParteDosProdutosRapidosDaNuvem(DependenciasDosProdutosRapidos d);

}  // namespace dv::pedido
