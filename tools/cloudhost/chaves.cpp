#include "tools/cloudhost/chaves.h"

#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/travas_chave.h"
#include "apps/dfe/nfe/vendas_nfce.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/posto/abastecimento.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/errors.h"
#include "base/log.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::cloudhost {
namespace {

struct ColecaoComChaves {
  std::string_view colecao;
  const google::protobuf::Message& prototipo;
  std::vector<dao::ChaveUnica> chaves;
};

const std::vector<ColecaoComChaves>& Colecoes() {
  static const auto* colecoes = new std::vector<ColecaoComChaves>{
      {nfe::kColecaoNfe, ::nfe::Nfe::default_instance(), {nfe::ChaveDeAcesso()}},
      {nfe::kColecaoNfce, ::nfe::Nfe::default_instance(), {nfe::ChaveDeAcesso()}},
      {nfeentrada::kColecaoEntrada, ::nfe::Nfe::default_instance(), {nfe::ChaveDeAcesso()}},
      {pedido::kColecaoPedido, ::pedido::Pedido::default_instance(), {nfe::ChaveDaVendaDaNfce()}},
      {posto::kColecaoAbastecimentos,
       ::abastecimento::Abastecimento::default_instance(),
       {posto::ChaveUnicaDaOrigem()}},
      {posto::kColecaoReservas,
       ::abastecimento::Reserva::default_instance(),
       {posto::ChaveUnicaDaReserva()}},
  };
  return *colecoes;
}

}  // namespace

std::vector<dao::ChaveUnica> ChavesDaColecao(std::string_view colecao) {
  for (const auto& c : Colecoes())
    if (c.colecao == colecao) return c.chaves;
  return {};
}

FabricaDeStore ComChavesUnicas(FabricaDeStore fabrica) {
  return [fabrica = std::move(fabrica)](
             const std::string& colecao,
             const google::protobuf::Message& prototipo) -> std::shared_ptr<dao::Crud> {
    auto store = fabrica(colecao, prototipo);
    if (!store) return store;
    for (auto& chave : ChavesDaColecao(colecao)) {
      auto declarada = dao::DeclaraChaveUnica(*store, std::move(chave));
      if (!declarada.ok()) {
        log::Error("chave única não declarada",
                   {log::Err(declarada.status()), log::Field("colecao", colecao)});
      }
    }
    return store;
  };
}

absl::Status PreparaChavesUnicas(const FabricaDeStore& fabrica) {
  for (const auto& c : Colecoes()) {
    auto store = fabrica(std::string(c.colecao), c.prototipo);
    auto* chaves = dynamic_cast<dao::ChavesUnicas*>(store.get());
    if (chaves == nullptr) continue;
    absl::Status st = chaves->PreparaChavesUnicas();
    if (Is(st, dao::ErrChaveUnicaRepetida)) {
      log::Error(std::string(st.message()), {log::Field("colecao", c.colecao)});
    } else if (!st.ok()) {
      return Wrapf(st, "falha ao preparar as chaves únicas de %s", c.colecao);
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::cloudhost
