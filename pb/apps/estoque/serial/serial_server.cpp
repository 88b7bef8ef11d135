#include "pb/apps/estoque/serial/serial_server.h"

#include <string>
#include <vector>

#include "filter/builders.h"
#include "grpc/plugins/service/mescla.h"
#include "str/strings.h"

namespace dv::serial {

absl::StatusOr<SerialServer> NewSerialServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options) {
  auto s = crud::NewTypedServer<SerialTipos>(kSerialService, std::move(dao), std::move(options));
  if (!s.ok()) return s;
  s->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  s->SetOnBeforeList([](Context&, ::serial::ListSerialRequest& r) {
    filter::Builder b(r.mutable_filter());
    if (!r.product_ids().empty()) {
      b.InStrings("productId", {r.product_ids().begin(), r.product_ids().end()});
    }
    if (!r.stock_ids().empty())
      b.InStrings("stockId", {r.stock_ids().begin(), r.stock_ids().end()});
    if (!r.statuses().empty()) {
      std::vector<std::string> nomes;
      for (int st : r.statuses()) nomes.push_back(::serial::SerialStatus_Name(st));
      b.InStrings("status", nomes);
    }
    // Numbers are stored normalised: the one asked for is read the same way.
    if (!r.serial_number().empty()) {
      b.Eq("serialNumber", str::UpperNoSpaceNoAccent(r.serial_number()));
    }
    return absl::OkStatus();
  });
  return s;
}

}  // namespace dv::serial
