// The CRUD server of follow-up stages: the generic engine on `Acompanhamento`
// with `Save`, used where stages are kept (the defaults of each document type
// are restored through Save and Create). The terminal does not build it: it
// reads stages from its synced registries.
#pragma once

#include <memory>

#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::acompanhamento {

struct AcompanhamentoTipos {
  using Entity = ::acompanhamento::Acompanhamento;
  using CreateRequest = ::acompanhamento::CreateRequest;
  using CreateResponse = ::acompanhamento::CreateResponse;
  using UpdateRequest = ::acompanhamento::UpdateRequest;
  using UpdateResponse = ::acompanhamento::UpdateResponse;
  using DeleteRequest = ::acompanhamento::DeleteRequest;
  using DeleteResponse = ::acompanhamento::DeleteResponse;
  using GetRequest = ::acompanhamento::GetRequest;
  using GetResponse = ::acompanhamento::GetResponse;
  using ListRequest = ::acompanhamento::ListRequest;
  using ListResponse = ::acompanhamento::ListResponse;
};
using AcompanhamentoServer = crud::TypedServer<AcompanhamentoTipos>;

inline constexpr char kAcompanhamentoService[] = "acompanhamento.AcompanhamentoService";

absl::StatusOr<AcompanhamentoServer> NewAcompanhamentoServer(std::shared_ptr<dao::Crud> dao,
                                                             crud::Options options = {});

}  // namespace dv::acompanhamento
