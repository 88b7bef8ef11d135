// The relationship room's part of the sales service, on both editions: the
// operations it serves on the service's table (a document's stage and its
// public tracking, the repurchase agenda, the receipt confirmation) and the
// terminal's refusals of what only the cloud serves (the public document
// page and its answer, the review invitation, the public confirmation).
// The cloud's parts that serve those replace the refusals, so this part goes
// in front of them:
//
//   d.partes.push_back(pedido::ParteDoRelacionamento());
//   d.partes.push_back(pedido::ParteDoDocumentoPublico(publico));  // cloud
#pragma once

#include <string>

#include "absl/status/status.h"
#include "api/method_table.h"
#include "apps/vendas/pedido/service.h"

namespace dv::pedido {

// The review-request e-mail needs the messaging service, which only the
// cloud edition runs: the terminal refuses it with kMensagensNaoIniciadas.
absl::Status RegistraConviteDeAvaliacaoNoTerminal(api::MethodTable& table, const std::string& svc);

MontaParte ParteDoRelacionamento();

}  // namespace dv::pedido
