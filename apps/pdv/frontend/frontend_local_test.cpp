// The front-end folder over a real HTTP server: files, the start-page
// fallback, and no path outside the folder.
#include "apps/pdv/frontend/frontend_local.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "api/gateway.h"
#include "api/testdata/http_client.h"
#include "api/webadapter/web_adapter.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

// An output stream doesn't create missing folders, so the parents are made first. The temporary
// stream closes at the end of its statement, so the file is fully written before a request reads
// it.
void Write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

class FrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/frontend-test-XXXXXX";
    base_ = mkdtemp(tmpl);
    root_ = base_ / "frontend";
    Write(root_ / "index.html", "<html>inicio</html>");
    Write(root_ / "assets" / "app.js", "console.log(1)");
    Write(base_ / "config_dorvesta.yaml", "security:\n  jwt:\n    token: segredo\n");
    // The link's own path lies inside the served folder but its target doesn't, a case that
    // cleaning the path text can't catch.
    fs::create_symlink(base_ / "config_dorvesta.yaml", root_ / "atalho.yaml");
    front_ = std::make_unique<FrontendLocal>(root_.string());
    app::App a = front_->GetApp();
    api::MethodTable table;
    ASSERT_TRUE(a.Grpc.Server(table, mux_).ok());
    webadapter::Options opts;
    opts.access_log = false;
    web_ = std::make_unique<webadapter::WebAdapter>(opts);
    // Port 0 lets the system pick a free port, which Get reads back from web_.
    ASSERT_TRUE(
        web_->Start("127.0.0.1:0", webadapter::BuildHandler({}, &mux_, nullptr, nullptr)).ok());
  }
  void TearDown() override {
    // The server stops before its folder is deleted.
    web_->Shutdown();
    fs::remove_all(base_);
  }
  apitest::HttpResult Get(const std::string& target) {
    apitest::HttpClient c(web_->port());
    return c.Do("GET", target);
  }

  // Members are destroyed in reverse order, so web_ goes before the mux_ and front_ its handler
  // was built from.
  fs::path base_, root_;
  std::unique_ptr<FrontendLocal> front_;
  api::Mux mux_;
  std::unique_ptr<webadapter::WebAdapter> web_;
};

TEST_F(FrontendTest, ServesFilesAndStartPage) {
  // Climbing paths are expected to be cleaned before the "/api/" check:
  // "/api/../../config_dorvesta.yaml" becomes "/config_dorvesta.yaml", which is neither an API
  // path nor a file in the folder, so the start page answers, not a 404.
  struct Case {
    std::string target;
    int status;
    std::string body, type;
  } cases[] = {
      {"/", 200, "<html>inicio</html>", "text/html; charset=utf-8"},
      {"/vendas/nova", 200, "<html>inicio</html>", "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/api/desconhecida", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      // Nothing outside the folder, however the path climbs.
      {"/../config_dorvesta.yaml", 200, "<html>inicio</html>", "text/html; charset=utf-8"},
      {"/%2e%2e/config_dorvesta.yaml", 200, "<html>inicio</html>", "text/html; charset=utf-8"},
      {"/assets/%2E%2E/%2E%2E/config_dorvesta.yaml", 200, "<html>inicio</html>",
       "text/html; charset=utf-8"},
      {"/atalho.yaml", 200, "<html>inicio</html>", "text/html; charset=utf-8"},
      {"/api/../../config_dorvesta.yaml", 200, "<html>inicio</html>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Get(c.target);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), c.type);
    EXPECT_EQ(r.body.find("segredo"), std::string::npos);
  }
  auto redirect = Get("/index.html");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("Location"), "./");
}

TEST_F(FrontendTest, RangeAndConditionalRequests) {
  apitest::HttpClient c(web_->port());
  // Both ends of a byte range are inclusive: 0-6 is seven bytes, "console", of the file's
  // fourteen.
  auto part = c.Do("GET", "/assets/app.js", "", {{"Range", "bytes=0-6"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "console");
  auto full = c.Do("GET", "/assets/app.js");
  ASSERT_FALSE(full.Header("Last-Modified").empty());
  auto again =
      c.Do("GET", "/assets/app.js", "", {{"If-Modified-Since", full.Header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
}

TEST_F(FrontendTest, MissingFolderAnswers404) {
  // The folder goes while the server is running, so the start-page fallback has no index.html left
  // to send.
  fs::remove_all(root_);
  EXPECT_EQ(Get("/").status, 404);
  EXPECT_EQ(Get("/vendas").status, 404);
}

TEST(PastaDoFrontendTest, EnvironmentWins) {
  setenv("PDV_FRONTEND_DIR", "/outra/pasta", 1);
  EXPECT_EQ(PastaDoFrontend(), "/outra/pasta");
  // With the variable gone, either remaining choice ends in "frontend", so the check holds
  // wherever the test runs.
  unsetenv("PDV_FRONTEND_DIR");
  EXPECT_EQ(fs::path(PastaDoFrontend()).filename(), "frontend");
}

TEST(CleanPathTest, NeverClimbsAboveRoot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"},         {"//a//b", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../../x", "/x"}, {"/a/", "/a/"},     {"", "/"},
  };
  // In "/a/./b/../c" the "." drops out and ".." removes "b", leaving "/a/c"; a trailing slash is
  // kept.
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace dv::pdv
