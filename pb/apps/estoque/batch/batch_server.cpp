#include "pb/apps/estoque/batch/batch_server.h"

#include <string>
#include <vector>

#include "filter/builders.h"
#include "grpc/plugins/service/mescla.h"

namespace dv::batch {

absl::StatusOr<BatchServer> NewBatchServer(std::shared_ptr<dao::Crud> dao, crud::Options options) {
  auto s = crud::NewTypedServer<BatchTipos>(kBatchService, std::move(dao), std::move(options));
  if (!s.ok()) return s;
  s->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  s->SetOnBeforeList([](Context&, ::batch::ListBatchRequest& r) {
    filter::Builder b(r.mutable_filter());
    if (!r.product_ids().empty()) {
      b.InStrings("productId", {r.product_ids().begin(), r.product_ids().end()});
    }
    if (!r.stock_ids().empty())
      b.InStrings("stockId", {r.stock_ids().begin(), r.stock_ids().end()});
    if (!r.statuses().empty()) {
      std::vector<std::string> nomes;
      for (int st : r.statuses()) nomes.push_back(::batch::BatchStatus_Name(st));
      b.InStrings("status", nomes);
    }
    if (!r.batch_number().empty()) b.Eq("batchNumber", r.batch_number());
    return absl::OkStatus();
  });
  return s;
}

}  // namespace dv::batch
