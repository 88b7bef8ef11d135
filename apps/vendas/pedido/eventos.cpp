#include "apps/vendas/pedido/eventos.h"

#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "base/strings.h"

namespace dv::pedido {

std::string CanalDePagamento(std::string_view org_id, std::string_view pedido_id) {
  return absl::StrCat("pedido-pagamento-", ToAbsl(org_id), "-", ToAbsl(pedido_id));
}

absl::StatusOr<std::string> CanalDoTopicoDePagamento(const realtime::SubscribeRequest& req) {
  auto it = req.Params.find("pedidoId");
  const std::string_view id =
      it == req.Params.end() ? std::string_view() : ToStd(absl::StripAsciiWhitespace(it->second));
  if (id.empty()) return Error("pedidoId e obrigatorio");
  return CanalDePagamento(req.OrgID, id);
}

void RegistraTopicoDePagamento() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    realtime::RegisterTopic(
        {kTopicoDePagamento, false, CanalDoTopicoDePagamento, realtime::AuthorizeOrg});
  });
}

}  // namespace dv::pedido
