// The CRUD server of serial numbers: the generic engine on `Serial` and the
// messages of `serial.SerialService`, whose List honours the request's
// product ids, stock ids, statuses and serial number. The cloud's product
// service moves serial numbers through it; the terminal builds none.
#pragma once

#include <memory>

#include "apps/estoque/serial/serial.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::serial {

struct SerialTipos {
  using Entity = ::serial::Serial;
  using CreateRequest = ::serial::CreateSerialRequest;
  using CreateResponse = ::serial::CreateSerialResponse;
  using UpdateRequest = ::serial::UpdateSerialRequest;
  using UpdateResponse = ::serial::UpdateSerialResponse;
  using DeleteRequest = ::serial::DeleteSerialRequest;
  using DeleteResponse = ::serial::DeleteSerialResponse;
  using GetRequest = ::serial::GetSerialRequest;
  using GetResponse = ::serial::GetSerialResponse;
  using ListRequest = ::serial::ListSerialRequest;
  using ListResponse = ::serial::ListSerialResponse;
};
using SerialServer = crud::TypedServer<SerialTipos>;

inline constexpr char kSerialService[] = "serial.SerialService";
inline constexpr char kColecaoSerial[] = "estoque_serial";

absl::StatusOr<SerialServer> NewSerialServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options = {});

}  // namespace dv::serial
