/*
 * Renumbers the documents of one kind and then moves the kind's sequence to match. Renumber first
 * runs its refusals, from availability and permission to documents whose number is already fixed,
 * and changes nothing until they have passed. The store then assigns the numbers, and
 * PosicionaSequencial sets the sequence to the last one given.
 */
#include "apps/vendas/pedido/renumeracao.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/tabelas.h"
#include "filter/builders.h"
#include "models/context_helpers.h"

namespace dv::pedido {

absl::StatusOr<::pedido::RenumberResponse> Renumber(Service& s, const Context& ctx,
                                                    const ::pedido::RenumberRequest& req) {
  if (s.PermissaoRenumera.empty()) return absl::FailedPreconditionError(kRenumeracaoIndisponivel);
  // The cast yields null when the store does not also implement DaoDePedidos, so a missing server
  // and an unsuitable store share one refusal. The pointer is borrowed from the server.
  auto* dao = s.PedidoServer ? dynamic_cast<DaoDePedidos*>(&s.PedidoServer->dao()) : nullptr;
  if (dao == nullptr) return absl::FailedPreconditionError(kRenumeracaoSemDaoDaNuvem);
  if (!TemPermissao(s, ctx, s.PermissaoRenumera)) {
    return absl::PermissionDeniedError(std::string(grupousuario::kSemPermissao));
  }
  if (req.start_number() <= 0) {
    return absl::InvalidArgumentError("Informe o número inicial, a partir de 1.");
  }
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty()) return absl::InternalError("renumeração sem organização no contexto");

  // A document with a payment, closed or with a note keeps its number: it
  // is printed in the cash entries and in the notes.
  const std::string tipo = Codigo(codigoPorTipo, s.Type);
  ::Filter fixos;
  // Matches documents of this kind that meet at least one of the five conditions.
  filter::Builder(&fixos)
      .Eq("tipo", tipo)
      .Or({
          filter::GetCondition("pagamentos[*]", std::string(), ::NOT_NULL),
          filter::Eq("situacao", std::string("FECHADO")),
          filter::GetCondition("nfeId", std::string(), ::NOT_NULL),
          filter::GetCondition("nfceId", std::string(), ::NOT_NULL),
          filter::GetCondition("dfe.nfse.id", std::string(), ::NOT_NULL),
      });
  auto n = s.PedidoServer->dao().Count(ctx, fixos);
  if (!n.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao conferir os documentos: ", n.status().message()));
  }
  // One such document blocks the whole kind; the others are not renumbered around it.
  if (*n > 0) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "Não é possível renumerar: %d documento(s) já têm pagamento, nota fiscal ou foram "
        "fechados, e o número deles está nos lançamentos e nas notas.",
        *n));
  }
  auto r = dao->Renumera(ctx, org_id, tipo, req.start_number());
  if (!r.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao renumerar os documentos: ", r.status().message()));
  }
  ::pedido::RenumberResponse out;
  out.set_renumbered(r->quantidade);
  // Starting at 5 with three documents gives 7. With none, ultimo means nothing, so 4 is used and
  // the next document can still take 5.
  out.set_last_number(r->quantidade > 0 ? r->ultimo : req.start_number() - 1);
  // The sequence is named after the enum value, not the stored code in tipo.
  const std::string sequencia = absl::StrCat(
      "sales_", ::pedido::TipoMovimentacao_Name(static_cast<::pedido::TipoMovimentacao>(s.Type)));
  // The documents already have their new numbers here and are not rolled back, so the message asks
  // for another run.
  if (auto st = PosicionaSequencial(s, ctx, sequencia, out.last_number()); !st.ok()) {
    return absl::InternalError(absl::StrCat(
        "documentos renumerados, mas a numeração dos próximos não foi ajustada; renumere de novo: ",
        st.message()));
  }
  return out;
}

absl::Status PosicionaSequencial(Service& s, const Context& ctx, const std::string& nome,
                                 int32_t valor) {
  ::sequencial::Sequencial seq;
  seq.set_id(nome);
  seq.set_current_sequence(valor);
  // Only NotFound leads to Create; another error is returned unchanged.
  absl::Status st = s.sequencialClient->Update(ctx, seq);
  if (absl::IsNotFound(st)) return s.sequencialClient->Create(ctx, seq);
  return st;
}

}  // namespace dv::pedido
