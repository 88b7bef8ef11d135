/*
 * Prepares a billing's documents before it is sent. The ids that may be contract instalments are
 * read again from the service, the stored ones that are active and issue on billing are picked,
 * and their notes are started. Late charges come second and only when the notes step returned OK,
 * so a refusal leaves the caller's documents unchanged.
 */
#include "apps/vendas/pedido/cobranca/cobranca_notas.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/service.h"

namespace dv::pedido::cobranca {
namespace {

constexpr char kTipoContrato[] = "TIPO_CONTRACT";
constexpr int kLimiteDosContratos = 50;

bool EmiteNaCobranca(const ::pedido::Pedido& doc) {
  return doc.tipo() == kTipoContrato &&
         doc.contract().status() == ::pedido::CONTRACT_STATUS_ACTIVE &&
         doc.dfe().emissao_automatica().momento() == ::pedido::MOMENTO_EMISSAO_COBRANCA;
}

}  // namespace

absl::Status EmiteNotasDaCobranca(const Context& ctx, Service& s,
                                  const std::vector<::pedido::Pedido>& docs) {
  ::pedido::ListPedidoRequest lista;
  for (const auto& d : docs) {
    // A document with no kind goes in too, as it may be a contract; the stored copy settles it.
    if (d.tipo() == kTipoContrato || d.tipo().empty()) lista.add_ids(d.id());
  }
  if (lista.ids().empty()) return absl::OkStatus();
  // The limit grows with the request, so the page size cuts no id: 10 ids ask for 50, 80 ids ask
  // for 80.
  lista.mutable_filter()->set_limit(std::max(kLimiteDosContratos, lista.ids_size()));
  // The stored documents decide: the ones given may be stale copies.
  auto r = s.PedidoServer->List(ctx, lista);
  if (!r.ok()) {
    return absl::InternalError(absl::StrCat(
        "falha ao buscar os contratos para emitir as notas da cobrança: ", r.status().message()));
  }
  const auto& lidos = static_cast<const ::pedido::ListPedidoResponse&>(**r).pedidolist();
  std::vector<const ::pedido::Pedido*> emitir;
  for (const auto& d : lidos) {
    if (EmiteNaCobranca(d)) emitir.push_back(&d);
  }
  // Refused before any starts: a billing sent without the notes it promises
  // would charge a customer who never gets them.
  if (!emitir.empty() && !s.NotasDisponiveis()) {
    return absl::FailedPreconditionError(kSemEmissaoDeNotas);
  }
  // The pointers in emitir lead into the response that r holds, so r has to outlive this loop.
  for (const auto* d : emitir) s.EmiteNotasAutomaticas(ctx, *d);
  return absl::OkStatus();
}

absl::Status PreparaDocumentosDaCobranca(const Context& ctx, Service& s,
                                         std::vector<::pedido::Pedido>& docs, absl::Time agora) {
  if (auto st = EmiteNotasDaCobranca(ctx, s, docs); !st.ok()) return st;
  return CobraEncargosDoAtraso(ctx, s.configuracao, docs, agora);
}

}  // namespace dv::pedido::cobranca
