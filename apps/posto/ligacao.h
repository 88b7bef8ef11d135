// The forecourt's four services as an edition builds them: the terminal and
// the cloud call the same function with their own stores and clients, so
// neither leaves a store, hook or client out without saying why.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "apps/grupousuario/permissao.h"
#include "apps/posto/abastecimento.h"
#include "apps/posto/comando.h"
#include "apps/posto/medicao.h"
#include "apps/posto/pista.h"
#include "base/ligacao.h"
#include "dao/crud.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"
#include "realtime/realtime.h"

namespace dv::posto {

struct DependenciasDoPosto {
  // The edition's stores of the five collections: fuellings (one per origin,
  // ChaveDaOrigem), their reservations (one per fuelling, ChaveDaReserva),
  // the companies' forecourt states (as stored: kept under their own key
  // here), pump commands and tank readings.
  std::shared_ptr<dao::Crud> abastecimentos;
  std::shared_ptr<dao::Crud> reservas;
  std::shared_ptr<dao::Crud> pistas;
  std::shared_ptr<dao::Crud> comandos;
  std::shared_ptr<dao::Crud> medicoes;
  // The upload queue ("fila"): the sold and calibrated fuellings, the
  // concluded commands and the created readings, each row in its record's
  // commit.
  FilaDeAbastecimentos filaDeAbastecimentos;
  FilaDeComandos filaDeComandos;
  FilaDeMedicoes filaDeMedicoes;
  // The registries: nozzles (also the price change's), attendants, fleet
  // vehicles and tanks.
  CadastrosDaPista cadastros;
  ListaDeTanques tanques;
  // The fuels' product records: set, the command service makes price changes
  // and records the new prices; unset, it refuses them.
  std::shared_ptr<ProdutosDoCombustivel> produtos;
  std::shared_ptr<EmissorDeCredencial> credenciais;
  std::shared_ptr<const grupousuario::Service> permissoes;
  models::TokenInterno tokenInterno;
  // Where the readings' events go.
  std::shared_ptr<eventbus::Service> barramento;
  // The stored sales documents, for the fuellings a crash left in a sale.
  VendasDaPista vendas;
  // The card-terminal sales' clients.
  MaquininhaDaPista maquininha;
  // Where the forecourt's notices go (its topic is registered there).
  std::shared_ptr<realtime::Feeds> tempoReal;
  // Unset: the system's clock (not declared: the tests' clock).
  std::function<absl::Time()> agora;
};

struct ServicosDoPosto {
  std::shared_ptr<ServicoDeAbastecimentos> abastecimentos;
  std::shared_ptr<ServicoDaPista> pista;
  std::shared_ptr<ServicoDeComandos> comandos;
  std::shared_ptr<ServicoDeMedicoes> medicoes;
};

// A registry's list through its CRUD server, as the forecourt's clients
// take it (the nozzles, attendants and tanks of either edition).
template <typename Req, typename Resp>
std::function<absl::StatusOr<Resp>(const Context&, const Req&)> ListaDoCadastro(
    std::shared_ptr<crud::CrudServer> s) {
  return [s = std::move(s)](const Context& ctx, const Req& req) -> absl::StatusOr<Resp> {
    auto r = s->List(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const Resp&>(**r);
  };
}

// Builds the four services over `d`: every dependency declared above is
// given, or left out by the calling edition in `nao_aqui` with its reason;
// otherwise the names are answered and nothing is built.
absl::StatusOr<ServicosDoPosto> Liga(DependenciasDoPosto d, const NaoAqui& nao_aqui);

}  // namespace dv::posto
