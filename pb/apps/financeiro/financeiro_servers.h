// The CRUD servers of cash registers, cash movements and cash closings: the
// generic engine over `caixa.Caixa` (with its audit block), `movimentocaixa.
// MovimentoCaixa` and `fechamentocaixa.FechamentoCaixa`. All three run each
// write in one store transaction, so a hook's failure (a queue row that cannot
// be written, a balance read that fails) leaves nothing behind.
#pragma once

#include <memory>

#include "apps/financeiro/caixa/caixa.pb.h"
#include "apps/financeiro/fechamentoCaixa/fechamento_caixa.pb.h"
#include "apps/financeiro/movimentocaixa/movimento_caixa.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::financeiro {

// Maps the roles the generic engine works with to the generated register messages. It holds
// aliases only, so it has no state and is resolved at compile time. The leading :: starts the
// lookup at the global namespace, so a namespace of the same name inside dv could not capture it.
struct CaixaTipos {
  using Entity = ::caixa::Caixa;
  using CreateRequest = ::caixa::CreateCaixaRequest;
  using CreateResponse = ::caixa::CreateCaixaResponse;
  using UpdateRequest = ::caixa::UpdateCaixaRequest;
  using UpdateResponse = ::caixa::UpdateCaixaResponse;
  using DeleteRequest = ::caixa::DeleteCaixaRequest;
  using DeleteResponse = ::caixa::DeleteCaixaResponse;
  using GetRequest = ::caixa::GetCaixaRequest;
  using GetResponse = ::caixa::GetCaixaResponse;
  using ListRequest = ::caixa::ListCaixaRequest;
  using ListResponse = ::caixa::ListCaixaResponse;
};
using CaixaServer = crud::TypedServer<CaixaTipos>;

// The aliases must come from the same service that the factory names. That name is a run-time
// string, so the compiler cannot notice these types being paired with another service's name.
struct MovimentoCaixaTipos {
  using Entity = ::movimentocaixa::MovimentoCaixa;
  using CreateRequest = ::movimentocaixa::CreateMovimentoCaixaRequest;
  using CreateResponse = ::movimentocaixa::CreateMovimentoCaixaResponse;
  using UpdateRequest = ::movimentocaixa::UpdateMovimentoCaixaRequest;
  using UpdateResponse = ::movimentocaixa::UpdateMovimentoCaixaResponse;
  using DeleteRequest = ::movimentocaixa::DeleteMovimentoCaixaRequest;
  using DeleteResponse = ::movimentocaixa::DeleteMovimentoCaixaResponse;
  using GetRequest = ::movimentocaixa::GetMovimentoCaixaRequest;
  using GetResponse = ::movimentocaixa::GetMovimentoCaixaResponse;
  using ListRequest = ::movimentocaixa::ListMovimentoCaixaRequest;
  using ListResponse = ::movimentocaixa::ListMovimentoCaixaResponse;
};
using MovimentoCaixaServer = crud::TypedServer<MovimentoCaixaTipos>;

// Covers just create, update, delete, get and list. The schema test counts 14 methods in this
// service, so the others, and messages such as AceitaFechamentoRequest, have no alias here.
struct FechamentoCaixaTipos {
  using Entity = ::fechamentocaixa::FechamentoCaixa;
  using CreateRequest = ::fechamentocaixa::CreateFechamentoCaixaRequest;
  using CreateResponse = ::fechamentocaixa::CreateFechamentoCaixaResponse;
  using UpdateRequest = ::fechamentocaixa::UpdateFechamentoCaixaRequest;
  using UpdateResponse = ::fechamentocaixa::UpdateFechamentoCaixaResponse;
  using DeleteRequest = ::fechamentocaixa::DeleteFechamentoCaixaRequest;
  using DeleteResponse = ::fechamentocaixa::DeleteFechamentoCaixaResponse;
  using GetRequest = ::fechamentocaixa::GetFechamentoCaixaRequest;
  using GetResponse = ::fechamentocaixa::GetFechamentoCaixaResponse;
  using ListRequest = ::fechamentocaixa::ListFechamentoCaixaRequest;
  using ListResponse = ::fechamentocaixa::ListFechamentoCaixaResponse;
};
using FechamentoCaixaServer = crud::TypedServer<FechamentoCaixaTipos>;

// Package, dot, service name, exactly as the schema spells them; the schema test uses the same
// string.
inline constexpr char kCaixaService[] = "caixa.CaixaService";
inline constexpr char kMovimentoCaixaService[] = "movimentocaixa.MovimentoCaixaService";
// The package part is all lower case, although the schema's folder is fechamentoCaixa.
inline constexpr char kFechamentoCaixaService[] = "fechamentocaixa.FechamentoCaixaService";

// Collections of the organisation's document table.
inline constexpr char kColecaoCaixa[] = "financeiro_caixa";
// None of the three factories takes a collection name, so changing one here does not alter how the
// servers are built.
inline constexpr char kColecaoMovimentoCaixa[] = "financeiro_movimentocaixa";
inline constexpr char kColecaoFechamentoCaixa[] = "financeiro_fechamentocaixa";

// The bus may be left out, and writes still run in a transaction. Both pointers are taken by
// value: pass a copy to keep sharing the object, or move it to give it up. Check the result before
// taking the server out of it.
absl::StatusOr<CaixaServer> NewCaixaServer(std::shared_ptr<dao::Crud> dao,
                                           std::shared_ptr<eventbus::Service> bus = nullptr);
absl::StatusOr<MovimentoCaixaServer> NewMovimentoCaixaServer(
    std::shared_ptr<dao::Crud> dao, std::shared_ptr<eventbus::Service> bus = nullptr);
// Copies of one dao pointer can be given to all three factories, which then work on the same store
// object.
absl::StatusOr<FechamentoCaixaServer> NewFechamentoCaixaServer(
    std::shared_ptr<dao::Crud> dao, std::shared_ptr<eventbus::Service> bus = nullptr);

}  // namespace dv::financeiro
