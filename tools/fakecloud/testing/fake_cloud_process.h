// Starts the stand-in cloud as a child process on a free loopback port, for
// tests. The child ends with this object (and with the test process: it
// watches its standard input).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/status/statusor.h"

namespace dv::fakecloud::testing {

// Path of the built stand-in program.
std::string FakeCloudBinary();

struct Reply {
  int status = 0;
  std::string body;
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class FakeCloudProcess {
 public:
  static absl::StatusOr<std::unique_ptr<FakeCloudProcess>> Start();
  ~FakeCloudProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // One plain HTTP call to the cloud.
  absl::StatusOr<Reply> Send(const std::string& method, const std::string& path,
                             const std::string& body = "",
                             const std::map<std::string, std::string>& headers = {}) const;

  // A call to the control path "/__fake/<op>" that must answer 200.
  absl::StatusOr<nlohmann::json> Control(
      const std::string& method, const std::string& op,
      const nlohmann::json& body = nlohmann::json::object()) const;
  // The sync and login requests received so far (method, path, query,
  // headers with lower-case names, body).
  nlohmann::json Requests() const;
  // The requests received on one route.
  nlohmann::json RequestsTo(const std::string& path) const;

 private:
  FakeCloudProcess(pid_t pid, int stdin_fd, int port)
      : pid_(pid), stdin_fd_(stdin_fd), port_(port) {}

  pid_t pid_;
  int stdin_fd_;
  int port_;
};

}  // namespace dv::fakecloud::testing
