/*
 * Runs the fake cloud as a child process and talks to it over loopback HTTP. Start wires two pipes
 * to the child: one brings back its first output line, the port, and the other stays open as its
 * standard input while the object lives. Send opens a new connection for each call and turns
 * exceptions into statuses; Control builds on Send, and the request lists build on Control.
 */
#include "tools/fakecloud/testing/fake_cloud_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/errors.h"

extern char** environ;

namespace dv::fakecloud::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

absl::StatusOr<std::unique_ptr<FakeCloudProcess>> FakeCloudProcess::Start() {
  int out[2], in[2];
  // Close-on-exec keeps the pipe ends out of the child, except for the two copies made by dup2
  // below. If the child held the write end of its own input, it would never see that input end.
  if (pipe2(out, O_CLOEXEC) != 0) return Error("pipe falhou");
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return Error("pipe falhou");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string bin = FakeCloudBinary();
  std::vector<std::string> args = {bin, "--port", "0", "--exit-on-eof"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; with out[1] still open, a child that dies early would give
  // no end of file to the read below.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return Errorf("não foi possível iniciar %s", bin);
  }

  // The first line is the port.
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // The line may come in pieces, so reads go on until a newline. Each wait lasts up to 10 seconds;
  // silence, end of file or an error ends the loop.
  while (line.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, 10000) <= 0) break;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int port = 0;
  if (!absl::SimpleAtoi(line.substr(0, line.find('\n')), &port) || port <= 0) {
    close(in[1]);
    // The child is stopped and reaped here because no object exists yet to do it.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return Errorf("a nuvem de teste não informou a porta (saída: %s)", line);
  }
  return std::unique_ptr<FakeCloudProcess>(new FakeCloudProcess(pid, in[1], port));
}

FakeCloudProcess::~FakeCloudProcess() {
  close(stdin_fd_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string FakeCloudProcess::url() const { return absl::StrCat("http://127.0.0.1:", port_); }

absl::StatusOr<Reply> FakeCloudProcess::Send(
    const std::string& method, const std::string& path, const std::string& body,
    const std::map<std::string, std::string>& headers) const {
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)));
    http::request<http::string_body> req{http::string_to_verb(method), path, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    // set replaces a field of the same name, so caller headers win over the defaults above.
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(size_t{64} << 20);
    http::read(socket, buffer, parser);
    beast::error_code ec;
    // The reply is already read, so a failed shutdown goes to ec instead of throwing it away.
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return Reply{static_cast<int>(parser.get().result_int()), parser.get().body()};
  } catch (const std::exception& e) {
    return Errorf("chamada à nuvem de teste falhou: %s", e.what());
  }
}

absl::StatusOr<nlohmann::json> FakeCloudProcess::Control(const std::string& method,
                                                         const std::string& op,
                                                         const nlohmann::json& body) const {
  auto reply = Send(method, "/__fake/" + op, method == "GET" ? "" : body.dump());
  if (!reply.ok()) return reply.status();
  if (reply->status != 200)
    return Errorf("controle %s %s: %d %s", method, op, reply->status, reply->body);
  return reply->Json();
}

nlohmann::json FakeCloudProcess::Requests() const {
  auto r = Control("GET", "requests");
  // A failed call looks the same as no requests at all: an empty array.
  return r.ok() ? (*r)["requests"] : nlohmann::json::array();
}

nlohmann::json FakeCloudProcess::RequestsTo(const std::string& path) const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : Requests()) {
    if (r["path"] == path) out.push_back(r);
  }
  return out;
}

}  // namespace dv::fakecloud::testing
