#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dv::testing {

// Ports come from just below the kernel's ephemeral range (32768 up), so no
// client connection of a parallel test is holding one. Each process starts
// at its own point of the range and never hands out the same port twice.
int FreePort() {
  constexpr int kFirst = 30000, kCount = 2768;
  static std::atomic<int> next{static_cast<int>((::getpid() * 7919u + ::time(nullptr)) % kCount)};
  for (int tries = 0; tries < kCount; ++tries) {
    const int port = kFirst + next.fetch_add(1) % kCount;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Without SO_REUSEADDR the bind also fails while an old connection on the
    // port lingers in TIME_WAIT.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

Process::Process(Options options) : options_(std::move(options)) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& name : options_.unset) env.erase(name);
  for (const auto& [k, v] : options_.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::error_code size_error;
  if (!options_.output_file.empty()) {
    const auto size = std::filesystem::file_size(options_.output_file, size_error);
    if (!size_error) output_start_ = static_cast<size_t>(size);
  }

  pid_ = ::fork();
  // Set on both sides, so the group exists before either goes on.
  if (pid_ > 0 && options_.own_group) ::setpgid(pid_, pid_);
  if (pid_ == 0) {
    if (options_.own_group) ::setpgid(0, 0);
    if (!options_.output_file.empty()) {
      int fd = ::open(options_.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    if (!options_.cwd.empty() && ::chdir(options_.cwd.c_str()) != 0) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv{options_.program.data()};
    for (auto& a : options_.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(options_.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (pid_ > 0 && options_.own_group) ::kill(-pid_, SIGKILL);
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
}

void Process::Signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void Process::SignalGroup(int sig) const {
  if (pid_ > 0 && options_.own_group) ::kill(-pid_, sig);
}

bool Process::GroupAlive() const { return pid_ > 0 && options_.own_group && ::kill(-pid_, 0) == 0; }

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Process::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

std::string Process::Output() const {
  std::ifstream in(options_.output_file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    if (!Running()) return Output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dv-e2e-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p) << content;
  return p;
}

int Process::ListeningPort(const std::string& server) const {
  const std::string all = Output();
  const std::string output = all.size() > output_start_ ? all.substr(output_start_) : "";
  const std::string line = server + " server listening on port ";
  const size_t at = output.rfind(line);
  if (at == std::string::npos) return 0;
  int port = 0;
  size_t i = at + line.size();
  for (; i < output.size() && port < 65536; ++i) {
    if (output[i] < '0' || output[i] > '9') break;
    port = port * 10 + (output[i] - '0');
  }
  // A line still being written names no port yet.
  if (i >= output.size()) return 0;
  return port < 65536 ? port : 0;
}

int Process::WaitForHttpPort(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (int port = ListeningPort("HTTP"); port != 0) return port;
    if (!Running()) return ListeningPort("HTTP");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ListeningPort("HTTP");
}

Process::Options TerminalOptions(const std::string& dir, const std::string& config, int http_port,
                                 int grpc_port, const std::string& output) {
  Process::Options opts;
  opts.program = BinaryDir() + "/backend/dorvesta";
  opts.env = {{"CONFIG_FILE", config},
              {"GRPC_PORT", std::to_string(grpc_port)},
              {"HTTP_PORT", std::to_string(http_port)}};
  opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
  opts.cwd = dir;
  opts.output_file = dir + "/" + output;
  return opts;
}

}  // namespace dv::testing
