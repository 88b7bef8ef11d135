/*
 * Builds the serial-number server on the generic engine, then sets two hooks on it:
 * MesclaPelaMascara before an update, and one that turns List's own fields into filter conditions.
 */
#include "pb/apps/estoque/serial/serial_server.h"

#include "filter/builders.h"
#include "grpc/plugins/service/mescla.h"
#include "pb/apps/estoque/filtros_de_estoque.h"
#include "str/strings.h"

namespace dv::serial {

absl::StatusOr<SerialServer> NewSerialServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options) {
  auto s = crud::NewTypedServer<SerialTipos>(kSerialService, std::move(dao), std::move(options));
  // An engine error goes back as it is; the hooks below need a server to sit on.
  if (!s.ok()) return s;
  s->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  // Works on the request in place: the builder writes into r's own filter, so nothing has to be
  // handed back but the status.
  s->SetOnBeforeList([](Context&, ::serial::ListSerialRequest& r) {
    filter::Builder b =
        estoque::FiltrosDeEstoque(r, [](int st) { return ::serial::SerialStatus_Name(st); });
    if (!r.serial_number().empty()) {
      b.Eq("serialNumber", str::UpperNoSpaceNoAccent(r.serial_number()));
    }
    return absl::OkStatus();
  });
  return s;
}

}  // namespace dv::serial
