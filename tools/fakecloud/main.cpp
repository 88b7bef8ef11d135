// fakecloud: the stand-in cloud as a program. Serves on loopback only.
//
//   fakecloud --port 0            prints the chosen port on the first line
//   fakecloud --exit-on-eof       ends when its standard input closes (so a
//                                 test that dies takes its cloud with it)
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "tools/fakecloud/fake_cloud.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxBody = size_t{64} << 20;

void Serve(tcp::socket socket, dv::fakecloud::FakeCloud& cloud) {
  beast::error_code ec;
  // Lives as long as the connection: a read may take in bytes of the next request, and they must
  // still be there for the next turn.
  beast::flat_buffer buffer;
  bool first = true;
  while (true) {
    // A parser handles one message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    auto& req = parser.get();

    dv::fakecloud::Request in;
    in.method = std::string(req.method_string());
    std::string target(req.target());
    auto q = target.find('?');
    // Without a "?" q is npos and substr takes the whole target; "/a?b=1" gives "/a" and "b=1".
    in.path = target.substr(0, q);
    if (q != std::string::npos) in.query = target.substr(q + 1);
    for (const auto& field : req) {
      in.headers[absl::AsciiStrToLower(std::string(field.name_string()))] =
          std::string(field.value());
    }
    in.body = std::move(req.body());
    in.reused_connection = !first;
    first = false;

    dv::fakecloud::Response out = cloud.Handle(in);
    // The wait comes after Handle has returned, so a delayed answer holds up this connection and
    // not the others.
    if (out.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(out.delay_ms));
    if (out.close) break;

    http::response<http::string_body> res;
    res.version(req.version());
    res.result(static_cast<unsigned>(out.status));
    res.set(http::field::content_type, out.content_type);
    for (const auto& [name, value] : out.headers) res.set(name, value);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(out.body);
    // Sets the length header from the body, so it must come after the body is assigned.
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "fakecloud: %s\nuso: fakecloud [--host 127.0.0.1|::1] [--port N] [--exit-on-eof] "
               "[--jwt-secret S]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  bool exit_on_eof = false;
  dv::fakecloud::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value, so the loop does not read it as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("falta o valor de uma opção");
      return argv[++i];
    };
    if (arg == "--host") {
      host = value();
    } else if (arg == "--port") {
      if (!absl::SimpleAtoi(value(), &port) || port < 0 || port > 65535) Usage("porta inválida");
    } else if (arg == "--exit-on-eof") {
      exit_on_eof = true;
    } else if (arg == "--jwt-secret") {
      options.jwt_secret = value();
    } else {
      Usage("opção desconhecida");
    }
  }

  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) Usage("endereço inválido");
  // Never reachable from outside this machine.
  if (!address.is_loopback()) Usage("só endereços de loopback (127.0.0.1 ou ::1)");

  // A client that gave up must not take the server down with it.
  signal(SIGPIPE, SIG_IGN);

  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  // Has to be set before bind to let a restarted server reuse a fixed port.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "fakecloud: não foi possível ouvir em %s:%d: %s\n", host.c_str(), port,
                 ec.message().c_str());
    return 1;
  }
  // With --port 0 the system picks the port, so it is read from the socket. It is printed after
  // listen, when clients can already connect, and flushed because output to a pipe is buffered.
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  if (exit_on_eof) {
    std::thread([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      // Ends the process at once, without running destructors while connection threads may still
      // be using the cloud.
      std::_Exit(0);
    }).detach();
  }

  dv::fakecloud::FakeCloud cloud(options);
  while (true) {
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread(Serve, std::move(socket), std::ref(cloud)).detach();
  }
}
