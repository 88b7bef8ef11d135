/*
 * Builds the typed batch server on the generic CRUD engine, then installs its hooks before handing
 * it out: updates go through the mask merge, and lists gain the request's filters.
 */
#include "pb/apps/estoque/batch/batch_server.h"

#include "filter/builders.h"
#include "grpc/plugins/service/mescla.h"
#include "pb/apps/estoque/filtros_de_estoque.h"

namespace dv::batch {

absl::StatusOr<BatchServer> NewBatchServer(std::shared_ptr<dao::Crud> dao, crud::Options options) {
  auto s = crud::NewTypedServer<BatchTipos>(kBatchService, std::move(dao), std::move(options));
  if (!s.ok()) return s;
  s->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  s->SetOnBeforeList([](Context&, ::batch::ListBatchRequest& r) {
    filter::Builder b =
        estoque::FiltrosDeEstoque(r, [](int st) { return ::batch::BatchStatus_Name(st); });
    // An empty batch number adds no condition; it does not search for batches without a number.
    if (!r.batch_number().empty()) b.Eq("batchNumber", r.batch_number());
    return absl::OkStatus();
  });
  return s;
}

}  // namespace dv::batch
