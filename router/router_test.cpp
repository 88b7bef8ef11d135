#include "router/router.h"

#include <gtest/gtest.h>

namespace dv::router {
namespace {

TEST(Router, AppendsPatternsPerMethodAndTable) {
  AddPublicRouter("GET", "^/api/public/danfe/.*");
  AddPublicRouter("GET", "^/api/public/xml/.*");
  AddAdminRouter("POST", "^/api/jobs/.*");
  EXPECT_EQ(PublicRoutes("GET"), ",^/api/public/danfe/.*,^/api/public/xml/.*");
  EXPECT_EQ(PublicRoutes("POST"), "");
  EXPECT_EQ(AdminRoutes("POST"), ",^/api/jobs/.*");
  EXPECT_EQ(AdminRoutes("GET"), "");
}

}  // namespace
}  // namespace dv::router
