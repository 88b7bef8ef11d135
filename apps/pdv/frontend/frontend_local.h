// The counter screen's web files, served by the API server's HTTP endpoint
// from the front-end folder: files by their path, every other path outside
// "/api/" the application's index.html, never anything outside the folder.
#pragma once

#include <string>

#include "api/http.h"
#include "apps/app/app.h"

namespace dv::pdv {

// PDV_FRONTEND_DIR when set; else "frontend" beside the executable; else
// "frontend" in the working directory.
std::string PastaDoFrontend();

class FrontendLocal : public app::Services {
 public:
  explicit FrontendLocal(std::string pasta) : pasta_(std::move(pasta)) {}
  app::App GetApp() override;

  // The catch-all GET handler (exposed for tests).
  void Serve(api::ResponseWriter& w, api::HttpRequest& r) const;

 private:
  std::string pasta_;
};

// Rooted path with "." and ".." resolved and repeated "/" collapsed; never
// climbs above "/".
std::string CleanPath(std::string_view path);

}  // namespace dv::pdv
