// The CRUD server of credit letters: the generic engine on `CartaCredito`,
// which has no audit block (no stamps, no version). Cloud-only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "apps/financeiro/cartacredito/carta_credito.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::cartacredito {

struct CartaCreditoTipos {
  using Entity = ::cartacredito::CartaCredito;
  using CreateRequest = ::cartacredito::CreateCartaCreditoRequest;
  using CreateResponse = ::cartacredito::CreateCartaCreditoResponse;
  using UpdateRequest = ::cartacredito::UpdateCartaCreditoRequest;
  using UpdateResponse = ::cartacredito::UpdateCartaCreditoResponse;
  using DeleteRequest = ::cartacredito::DeleteCartaCreditoRequest;
  using DeleteResponse = ::cartacredito::DeleteCartaCreditoResponse;
  using GetRequest = ::cartacredito::GetCartaCreditoRequest;
  using GetResponse = ::cartacredito::GetCartaCreditoResponse;
  using ListRequest = ::cartacredito::ListCartaCreditoRequest;
  using ListResponse = ::cartacredito::ListCartaCreditoResponse;
};
using CartaCreditoServer = crud::TypedServer<CartaCreditoTipos>;

inline constexpr char kCartaCreditoService[] = "cartacredito.CartaCreditoService";

absl::StatusOr<CartaCreditoServer> NewCartaCreditoServer(std::shared_ptr<dao::Crud> dao,
                                                         crud::Options options = {});

// The use request that what a payment's `cartaCreditoId` holds names: six
// digits (hyphens aside) are the printed code "587-971"; other digits a
// positive 32-bit number; any other text the letter's id (trimmed). Nothing
// but blanks, zero or an out-of-range number names no letter.
std::optional<::cartacredito::RegistraUtilizacaoRequest> ReferenciaDaCarta(std::string_view typed);

}  // namespace dv::cartacredito
