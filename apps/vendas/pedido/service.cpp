#include "apps/vendas/pedido/service.h"

#include <mutex>

#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/saida.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

std::mutex& Trava() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Service>& Registrado() {
  static std::shared_ptr<Service> s;
  return s;
}

}  // namespace

std::shared_ptr<Service> NewServiceLocal(std::shared_ptr<crud::CrudServer> pedidos) {
  auto s = std::make_shared<Service>();
  s->Type = kTipoPedido;
  s->PedidoServer = std::move(pedidos);
  {
    std::lock_guard lock(Trava());
    if (Registrado() == nullptr) Registrado() = s;
  }
  if (s->PedidoServer) {
    crud::TypedServer<PedidoTipos> typed(s->PedidoServer);
    // The hook keeps its service alive: both live as long as the server.
    typed.SetOnInputParse(
        [s](const Context& ctx, ::pedido::Pedido& p) { InputParsePedido(*s, ctx, p); });
    typed.SetOnOutputParse([](const Context& ctx, ::pedido::Pedido& p) { OutputParser(ctx, p); });
    typed.SetOnBeforeCreate([s](const Context& ctx, ::pedido::CreatePedidoRequest& req)
                                -> absl::StatusOr<std::unique_ptr<::pedido::CreatePedidoResponse>> {
      if (auto st = s->OnBeforeCreate(ctx, req); !st.ok()) return st;
      return nullptr;
    });
  }
  return s;
}

std::shared_ptr<Service> ServicoRegistrado() {
  std::lock_guard lock(Trava());
  return Registrado();
}

void EsqueceServicoRegistrado() {
  std::lock_guard lock(Trava());
  Registrado().reset();
}

}  // namespace dv::pedido
