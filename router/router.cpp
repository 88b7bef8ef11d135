#include "router/router.h"

#include <map>
#include <mutex>

namespace dv::router {
namespace {

struct Table {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> routes;

  void Add(std::string_view method, std::string_view pattern) {
    std::lock_guard lock(mu);
    auto& s = routes[std::string(method)];
    s += ",";
    s += pattern;
  }
  std::string Get(std::string_view method) {
    std::lock_guard lock(mu);
    auto it = routes.find(method);
    return it == routes.end() ? "" : it->second;
  }
};

Table& Public() {
  static auto* t = new Table();
  return *t;
}
Table& Admin() {
  static auto* t = new Table();
  return *t;
}

}  // namespace

void AddPublicRouter(std::string_view method, std::string_view pattern) {
  Public().Add(method, pattern);
}
void AddAdminRouter(std::string_view method, std::string_view pattern) {
  Admin().Add(method, pattern);
}
std::string PublicRoutes(std::string_view method) { return Public().Get(method); }
std::string AdminRoutes(std::string_view method) { return Admin().Get(method); }

}  // namespace dv::router
