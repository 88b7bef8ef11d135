/*
 * Builds the OAuth2 scope tables from one list of resources and their path segments, by inverting
 * the list into a segment-to-resource map and deriving the scopes from that map.
 */
#include "apps/oauth2/escopos.h"

#include <algorithm>
#include <utility>

namespace dv::oauth {

TabelaDeEscopos IniciaEscopos() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> recursos = {
      {"person", {"pessoas", "grupopessoas", "enderecos"}},
      {"product",
       {"produtos", "categorias", "fabricantes", "estoques", "inventario", "ajuste-estoque",
        "stock-movement", "correcao-movimento", "batch-control", "serial-control", "variations",
        "sugestao-compras", "production"}},
      {"sales",
       {"pedidos", "ordem-servico", "quotes", "servicos", "descontos", "shipments", "devolucao",
        "payment-method", "sales", "authorized-sales"}},
      {"financial",
       {"contas", "contas-pagar", "contas-receber", "caixas", "movimento-caixa", "fechamento-caixa",
        "recibo", "centrocusto", "plano-contas", "financial", "financial-controls",
        "transactions"}},
      {"fiscal",
       {"nfe", "nfce", "nfe-entrada", "nfse", "mdfe", "cte", "cces", "dfe", "inutilizacoes",
        "tributacoes", "ncms", "cfops", "cnaes", "anp", "spedfiscal"}},
      {"crm", {"crm"}},
      {"marketing", {"marketing"}},
      {"posto", {"posto", "bicos", "bombas"}},
      {"social", {"social-posts"}},
      {"report", {"filters", "reports", "report-views", "report-subscriptions"}},
      {"bi", {"bi"}},
      {"import", {"import"}},
      {"trash", {"trash"}},
      {"org", {"customfields"}},
  };
  TabelaDeEscopos t;
  // These are segments, not resources: the segment "org" is reserved, yet "customfields" maps to
  // the resource "org", so "org:read" is still among the scopes.
  t.reservados = {"users", "orgs", "org", "config"};
  for (const auto& [recurso, segmentos] : recursos) {
    // emplace keeps the first entry, so a segment listed under two resources would stay with the
    // earlier one.
    for (const auto& s : segmentos) t.recurso_do_segmento.emplace(s, recurso);
  }
  // The set removes repeats and sorts: the three segments of "person" yield "person:read" once.
  // The 14 resources give 28 scopes, starting with "bi:read"; a resource without segments would
  // give none.
  std::set<std::string> escopos;
  for (const auto& [segmento, recurso] : t.recurso_do_segmento) {
    escopos.insert(recurso + ":read");
    escopos.insert(recurso + ":write");
  }
  t.escopos.assign(escopos.begin(), escopos.end());
  return t;
}

}  // namespace dv::oauth
