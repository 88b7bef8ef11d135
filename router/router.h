// Registries of public and administrative routes: per HTTP method, one text
// of route patterns each preceded by ",". Filled by the services at start.
#pragma once

#include <string>
#include <string_view>

namespace dv::router {

void AddPublicRouter(std::string_view method, std::string_view pattern);
void AddAdminRouter(std::string_view method, std::string_view pattern);
// The registered text of a method (",p1,p2"), empty when none.
std::string PublicRoutes(std::string_view method);
std::string AdminRoutes(std::string_view method);

}  // namespace dv::router
