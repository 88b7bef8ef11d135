// What a service hands to the API server: one App record with its name,
// start hooks, registration function, interceptors, middlewares and plain
// routes. Services take part only through GetApp.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"

namespace dv::app {

struct App;

// Registration function: registers the service's RPC methods in the method
// table (served over gRPC and in process) and binds its REST routes on the
// gateway multiplexer (usually mux.RegisterService(table, "pkg.Service")).
using RegisterFunc = std::function<absl::Status(api::MethodTable& server, api::Mux& mux)>;

// Streaming calls are not served by the method table; kept for the record's shape.
using StreamInterceptor = std::function<void()>;

struct GrpcRecord {
  RegisterFunc Server;
  std::vector<api::UnaryInterceptor> Interceptors;       // after the internal interceptor
  std::vector<api::UnaryInterceptor> EntryInterceptors;  // before it
  std::vector<StreamInterceptor> EntryStreamInterceptors;
};

// No service of the terminal contributes GraphQL fields; a record that names
// any is refused at start.
struct GraphQLRecord {
  std::map<std::string, std::any> Mutation;
  std::map<std::string, std::any> Queries;
};

struct Route {
  std::string Method;  // "GET" or several joined by commas ("GET,POST")
  std::string Path;    // ":id" segments are path parameters
  api::RouteHandler Handler;
  bool Public = false;
};

struct App {
  std::string Name;
  std::function<void()> BeforeStart;
  std::function<void(const std::vector<App>&)> AfterStart;
  GraphQLRecord GraphQL;
  GrpcRecord Grpc;
  std::vector<api::Middleware> Middlewares;
  std::vector<api::GatewayMiddleware> GatewayMiddlewares;
  std::vector<Route> Routers;
  std::map<std::string, std::any> CustomData;
};

class Services {
 public:
  virtual ~Services() = default;
  virtual App GetApp() = 0;
};

struct Job {
  std::string Name;
  std::string Description;
  std::function<absl::Status(const Context&)> Execute;
  std::function<absl::Status(const Context&, const std::string&)> ExecuteWithData;
};

}  // namespace dv::app
