// The terminal's HTTP and gRPC ports under a hostile LAN client: the real
// program on loopback, an attacker on 127.0.0.2, the counter screen on
// 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/auth/v1/auth.grpc.pb.h"
#include "gtest/gtest.h"
#include "tests/support/http.h"
#include "tests/support/process.h"

namespace dv::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kConfig[] =
    "env: dev\n"
    "pdv:\n  cloud_url: http://127.0.0.1:9\n"
    "security:\n  jwt:\n    token: gere-uma-chave-nova-e-secreta\n";

// A figure of /proc/<pid>/status ("Threads", "VmRSS", "VmHWM"; kB for sizes).
long ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// A socket from `from` to 127.0.0.1:port; -1 when it cannot be made. The
// local ports come from 20000-29999, below the system's ephemeral range, so
// thousands of them never take a port another test (or program) was given.
int ConnectFrom(const char* from, int port, bool blocking) {
  static std::atomic<int> next{20000 + static_cast<int>(::getpid() % 5000)};
  int fd = -1;
  for (int tries = 0; tries < 50 && fd < 0; ++tries) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_port = htons(static_cast<uint16_t>(20000 + next.fetch_add(1) % 10000));
    inet_pton(AF_INET, from, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return -1;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server answers on a socket until it closes it (or time runs out).
std::string ReadAnswer(int fd, milliseconds limit) {
  std::string out;
  auto until = Clock::now() + limit;
  char buf[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class FrontDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The attack needs more descriptors than the usual soft limit.
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);

    dir_.Write("config_dorvesta.yaml", kConfig);
    Process::Options opts =
        TerminalOptions(dir_.path(), dir_.path() + "/config_dorvesta.yaml", 0, 0);
    program_ = std::make_unique<Process>(opts);
    http_port_ = program_->WaitForHttpPort(seconds(30));
    ASSERT_NE(http_port_, 0) << program_->Output();
    grpc_port_ = program_->ListeningPort("GRPC");
    ASSERT_EQ(WaitForHttp(Url("/"), seconds(10)).status, 200) << program_->Output();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }

  // The counter screen's request: a fresh connection from 127.0.0.1. A starved
  // request would wait until an attacker's slot frees, that is, for the
  // attacker's whole header time (10 s); half of it leaves room for a loaded
  // machine without letting starvation pass.
  void ExpectScreenAnswered(const std::string& when) {
    auto started = Clock::now();
    HttpResult r = HttpGet(Url("/"));
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    EXPECT_EQ(r.status, 200) << when << ": " << r.error;
    EXPECT_LT(took, seconds(5)) << when;
  }

  TempDir dir_;
  int grpc_port_ = 0, http_port_ = 0;
  std::unique_ptr<Process> program_;
};

TEST_F(FrontDoorTest, IdleSocketsAndSlowDripFromOneHostNeverStarveTheScreen) {
  const pid_t pid = program_->pid();
  ExpectScreenAnswered("before the attack");
  const long idle_threads = ProcStatus(pid, "Threads");
  const long idle_rss = ProcStatus(pid, "VmRSS");

  std::atomic<bool> stop{false};
  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    int fd = ConnectFrom("127.0.0.2", http_port_, /*blocking=*/false);
    if (fd >= 0) idle.push_back(fd);
  }
  ASSERT_GT(idle.size(), 1500u);

  // One header line per second on every drip socket, reopening the ones the
  // server drops, so the attack lasts as long as the test wants.
  std::thread drip([&] {
    std::vector<int> socks(600, -1);
    while (!stop) {
      for (int& fd : socks) {
        if (fd < 0) {
          fd = ConnectFrom("127.0.0.2", http_port_, /*blocking=*/false);
          if (fd >= 0) (void)!::send(fd, "GET / HTTP/1.1\r\nHost: localhost\r\n", 34, MSG_NOSIGNAL);
          continue;
        }
        if (::send(fd, "X-Gota: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
          ::close(fd);
          fd = -1;
        }
      }
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
    for (int fd : socks) {
      if (fd >= 0) ::close(fd);
    }
  });

  // Longer than the header time, so dropped drip sockets come back.
  auto until = Clock::now() + seconds(25);
  int asked = 0;
  while (Clock::now() < until) {
    ExpectScreenAnswered("during the attack, request " + std::to_string(++asked));
    std::this_thread::sleep_for(milliseconds(250));
  }
  stop = true;
  drip.join();
  for (int fd : idle) ::close(fd);

  ExpectScreenAnswered("after the attack");
  // Connections of the attacker end; their threads and memory go back.
  long threads = 0, rss = 0;
  auto settle = Clock::now() + seconds(30);
  do {
    std::this_thread::sleep_for(milliseconds(500));
    threads = ProcStatus(pid, "Threads");
    rss = ProcStatus(pid, "VmRSS");
  } while (Clock::now() < settle && (threads > idle_threads + 4 || rss > idle_rss + 32 * 1024));
  EXPECT_LE(threads, idle_threads + 4);
  EXPECT_LE(rss, idle_rss + 32 * 1024) << "kB";
}

TEST_F(FrontDoorTest, LargeBodiesAreRefusedBeforeTheyAreRead) {
  const pid_t pid = program_->pid();
  const long peak_before = ProcStatus(pid, "VmHWM");
  struct Case {
    std::string name, path, extra_headers, expected_status;
  } cases[] = {
      // A protected route without a session: refused from the headers,
      // whatever size the body turns out to have.
      {"protected route, body of unknown size", "/api/pdv/nfce-serie",
       "Transfer-Encoding: chunked\r\n", "HTTP/1.1 401"},
      // A declared size over the limit of a JSON body: refused at once.
      {"protected route, 100 MB body", "/api/pdv/nfce-serie", "Content-Length: 100000000\r\n",
       "HTTP/1.1 413"},
      {"login with a 100 MB body", "/api/users/login", "Content-Length: 100000000\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    int fd = ConnectFrom("127.0.0.1", http_port_, /*blocking=*/true);
    ASSERT_GE(fd, 0);
    std::string head = "POST " + c.path +
                       " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
                       c.extra_headers + "\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    // Some of the body goes out; the server answers without waiting for the rest.
    std::string chunk = "100000\r\n" + std::string(1 << 20, 'a');
    (void)!::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::string answer = ReadAnswer(fd, seconds(5));
    EXPECT_EQ(answer.substr(0, 12), c.expected_status) << c.name << ": " << answer;
    ::close(fd);
  }
  EXPECT_LE(ProcStatus(pid, "VmHWM"), peak_before + 4 * 1024) << "kB";

  // A username far longer than any real one: 400 before any work on it.
  std::string user(100000, 'a');
  HttpResult r = HttpRequest("POST", Url("/api/users/login"),
                             "{\"username\":\"" + user + "\",\"password\":\"x\"}",
                             {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 400) << r.body;

  // The same over gRPC.
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_port_),
                                     grpc::InsecureChannelCredentials());
  auto stub = AuthService::NewStub(channel);
  struct GrpcCase {
    std::string name;
    size_t username_size;
    grpc::StatusCode expected;
  } grpc_cases[] = {
      {"100 MB username", 100000000, grpc::StatusCode::RESOURCE_EXHAUSTED},
      {"100 KB username", 100000, grpc::StatusCode::INVALID_ARGUMENT},
  };
  for (const auto& c : grpc_cases) {
    grpc::ClientContext ctx;
    // Generous: sending 100 MB through loopback is slow on a loaded machine,
    // and the refusal, not the time, is what is checked.
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(120));
    LoginRequest req;
    req.set_username(std::string(c.username_size, 'u'));
    req.set_password("x");
    LoginResponse resp;
    grpc::Status st = stub->Login(&ctx, req, &resp);
    EXPECT_EQ(st.error_code(), c.expected) << c.name << ": " << st.error_message();
  }
}

}  // namespace
}  // namespace dv::testing
