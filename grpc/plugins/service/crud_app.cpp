/*
 * Wraps a CRUD server as a service of the API server, whose app carries a callback that fills the
 * method table and then binds the REST routes.
 */
#include "grpc/plugins/service/crud_app.h"

#include <utility>

namespace dv::crud {

absl::Status RegisterService(const std::shared_ptr<CrudServer>& server, api::MethodTable& table,
                             api::Mux& mux) {
  // The real handlers go in first, leaving the default answer to the methods still without one;
  // the first failing step ends the registration.
  if (auto st = server->Register(table); !st.ok()) return st;
  if (auto st = api::RegisterUnimplemented(table, server->service()); !st.ok()) return st;
  return mux.RegisterService(table, server->service());
}

namespace {

class CrudServices : public app::Services {
 public:
  CrudServices(std::string name, std::shared_ptr<CrudServer> server)
      : name_(std::move(name)), server_(std::move(server)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = name_;
    // The callback holds its own reference, so the server stays alive even if the app outlives
    // this object.
    a.Grpc.Server = [server = server_](api::MethodTable& table, api::Mux& mux) {
      return RegisterService(server, table, mux);
    };
    return a;
  }

 private:
  std::string name_;
  std::shared_ptr<CrudServer> server_;
};

}  // namespace

std::unique_ptr<app::Services> NewServices(std::string name, std::shared_ptr<CrudServer> server) {
  return std::make_unique<CrudServices>(std::move(name), std::move(server));
}

}  // namespace dv::crud
