// The CRUD server of numbering sequences: the generic engine on `Sequencial`
// (no audit block: nothing is filled) and the messages of
// `sequencial.SequencialService`. `GetNext` is not its business.
#pragma once

#include <memory>

#include "apps/sequencial/sequencial.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::sequencial {

struct SequencialTipos {
  using Entity = ::sequencial::Sequencial;
  using CreateRequest = ::sequencial::CreateRequest;
  using CreateResponse = ::sequencial::CreateResponse;
  using UpdateRequest = ::sequencial::UpdateRequest;
  using UpdateResponse = ::sequencial::UpdateResponse;
  using DeleteRequest = ::sequencial::DeleteRequest;
  using DeleteResponse = ::sequencial::DeleteResponse;
  using GetRequest = ::sequencial::GetRequest;
  using GetResponse = ::sequencial::GetResponse;
  using ListRequest = ::sequencial::ListRequest;
  using ListResponse = ::sequencial::ListResponse;
};
using SequencialServer = crud::TypedServer<SequencialTipos>;

inline constexpr char kSequencialService[] = "sequencial.SequencialService";

absl::StatusOr<SequencialServer> NewSequencialServer(std::shared_ptr<dao::Crud> dao,
                                                     crud::Options options = {});

}  // namespace dv::sequencial
