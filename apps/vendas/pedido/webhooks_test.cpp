/*
 * Checks the parts of the webhook code that need neither network nor storage: which events a
 * webhook takes, the exact bytes of a notice, and the signature over a body.
 */
#include "apps/vendas/pedido/webhooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv::pedido {
namespace {

::pedido::PedidoWebhook WebhookPara(std::string url, std::vector<std::string> eventos) {
  ::pedido::PedidoWebhook w;
  w.set_url(std::move(url));
  for (auto& e : eventos) w.add_events(std::move(e));
  return w;
}

// Each row differs from its neighbours in one point of the rule: empty list, letter case, spaces,
// another event, or no usable address. The last row lists the very event asked for, so it shows
// that the address is tested before the list.
TEST(Webhooks, WhichWebhooksTakeAnEvent) {
  struct Caso {
    const char* nome;
    ::pedido::PedidoWebhook w;
    const char* evento;
    bool recebe;
  };
  const std::vector<Caso> casos = {
      {"sem eventos recebe o fechamento", WebhookPara("https://a.example/h", {}), "FECHADO", true},
      {"sem eventos recebe o cancelamento", WebhookPara("https://a.example/h", {}), "CANCELADO",
       true},
      {"só cancelamento, outra caixa", WebhookPara("https://a.example/h", {"  cancelado "}),
       "CANCELADO", true},
      {"só cancelamento não recebe o fechamento", WebhookPara("https://a.example/h", {"CANCELADO"}),
       "FECHADO", false},
      {"minúsculas com espaços", WebhookPara("https://a.example/h", {" fechado"}), "FECHADO", true},
      {"endereço em branco nunca recebe", WebhookPara("   ", {}), "FECHADO", false},
      {"endereço vazio nunca recebe", WebhookPara("", {"FECHADO"}), "FECHADO", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(WebhookHandlesEvent(c.w, c.evento), c.recebe) << c.nome;
  }
}

// Compares whole strings rather than parsed JSON, because the signature covers the bytes: a moved
// key or an added space has to fail here.
TEST(Webhooks, TheNoticeIsCompactInItsKeyOrderWithHtmlCharactersEscaped) {
  NotificacaoDeWebhook n{"FECHADO", "p-1", 57, "FECHADO", "org1", "", "2026-03-01T10:00:00Z"};
  EXPECT_EQ(CorpoDoWebhook(n),
            R"({"event":"FECHADO","pedidoId":"p-1","pedidoNumero":57,"situacao":"FECHADO",)"
            R"("orgId":"org1","occurredAt":"2026-03-01T10:00:00Z"})");
  // An empty orgId stays in the notice as "", while externalReference appears only when it has
  // text.
  n.orgId = "";
  n.externalReference = "<a&b> \"ç\"";
  EXPECT_EQ(CorpoDoWebhook(n),
            R"({"event":"FECHADO","pedidoId":"p-1","pedidoNumero":57,"situacao":"FECHADO",)"
            R"("orgId":"","externalReference":"\u003ca\u0026b\u003e \"ç\"",)"
            R"("occurredAt":"2026-03-01T10:00:00Z"})");
}

TEST(Webhooks, TheSignatureIsTheHexHmacOfTheBody) {
  // RFC 4231, test case 2.
  EXPECT_EQ(AssinaWebhook("Jefe", "what do ya want for nothing?"),
            "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace dv::pedido
