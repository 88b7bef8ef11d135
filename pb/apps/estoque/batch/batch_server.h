// The CRUD server of stock batches: the generic engine on `Batch` and the
// messages of `batch.BatchService`, whose List honours the request's product
// ids, stock ids, statuses and batch number. The cloud's product service
// moves batches through it; the terminal builds none (its batch list is the
// synchronised master data).
#pragma once

#include <memory>

#include "apps/estoque/batch/batch.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::batch {

struct BatchTipos {
  using Entity = ::batch::Batch;
  using CreateRequest = ::batch::CreateBatchRequest;
  using CreateResponse = ::batch::CreateBatchResponse;
  using UpdateRequest = ::batch::UpdateBatchRequest;
  using UpdateResponse = ::batch::UpdateBatchResponse;
  using DeleteRequest = ::batch::DeleteBatchRequest;
  using DeleteResponse = ::batch::DeleteBatchResponse;
  using GetRequest = ::batch::GetBatchRequest;
  using GetResponse = ::batch::GetBatchResponse;
  using ListRequest = ::batch::ListBatchRequest;
  using ListResponse = ::batch::ListBatchResponse;
};
using BatchServer = crud::TypedServer<BatchTipos>;

inline constexpr char kBatchService[] = "batch.BatchService";
inline constexpr char kColecaoBatch[] = "estoque_lote";

absl::StatusOr<BatchServer> NewBatchServer(std::shared_ptr<dao::Crud> dao,
                                           crud::Options options = {});

}  // namespace dv::batch
