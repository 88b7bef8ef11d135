// A customer's order sent as a photo, a sheet or a pasted text, read by the
// AI into an unsaved document for the user to check: the customer linked to
// the people registry and each item to a product or catalogue service where
// one fits, with warnings for everything the reading could not settle.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/assistente.h"
#include "apps/vendas/pedido/importacao/importacao_entrada.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kFuncaoLeituraDeDocumento[] = "ai.document.read";

// The user message of a reading (the sheet's rows replace the text; an
// image replaces both), or the refusal of its input.
absl::StatusOr<produto::PedidoAIa> MensagemDocumentoIa(const ::pedido::LeDocumentoIaRequest& r);

// The instruction for a service of document kind `tipo` ("ped", "orc", "os"…).
std::string InstrucaoDocumentoIa(std::string_view tipo);

// The whole reading; `ia` empty: the system's AI is not configured (the
// input is still checked first).
absl::StatusOr<::pedido::LeDocumentoIaResponse> LeDocumentoIa(
    Service& s, const produto::JsonDaIa& ia, const Context& ctx,
    const ::pedido::LeDocumentoIaRequest& r);

// The reading as a part of the service: its "LeDocumentoIa" operation.
MontaParte ParteDeLeituraIa(produto::JsonDaIa ia);

}  // namespace dv::pedido
