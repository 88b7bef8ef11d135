// A CRUD server as a service of the API server: its five operations, the
// schema's default answer for every other method of the service, and the
// service's REST routes on the gateway.
#pragma once

#include <memory>
#include <string>

#include "apps/app/app.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::crud {

// Registers server's handlers in the table, answers the service's other
// methods UNIMPLEMENTED "method <Name> not implemented" and binds the routes.
absl::Status RegisterService(const std::shared_ptr<CrudServer>& server, api::MethodTable& table,
                             api::Mux& mux);

// An API-server service named name that serves server as above.
std::unique_ptr<app::Services> NewServices(std::string name, std::shared_ptr<CrudServer> server);

}  // namespace dv::crud
