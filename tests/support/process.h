// Running the real programs from end-to-end tests: spawn with a chosen
// environment and working folder, output to a file, signal, wait with a limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace dv::testing {

// A TCP port nothing listens on at the call, outside the ephemeral range,
// never the same twice in one test process: for a peer that must be refused.
// A program under test is started on port 0 instead and its port read back
// (Process::ListeningPort): another test could take a port chosen here
// before that program binds it.
int FreePort();

class Process {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;
    // Replaces the environment when set; otherwise the test's own plus `env`.
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;  // names removed from the inherited environment
    std::string cwd;
    std::string output_file;  // stdout and stderr together
    // Leads a process group of its own, as a shell's foreground job: what it
    // starts stays in the group, which SignalGroup reaches whole (Ctrl+C).
    bool own_group = false;
  };

  explicit Process(Options options);
  ~Process();  // kills the process (with own_group, its group) if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // The signal to every process of its group (own_group only).
  void SignalGroup(int sig) const;
  // Whether any process of its group is still alive (own_group only).
  bool GroupAlive() const;
  // Exit status, or nullopt when it did not end within the limit. A process
  // ended by a signal reports 128 + signal.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  bool Running();
  // Everything the process wrote so far.
  std::string Output() const;
  // Waits until the output contains text (or the process ends / time runs out).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // The port named by the last "<server> server listening on port N" line
  // ("HTTP" or "GRPC") this process wrote, 0 when there is none yet: a
  // program started on port 0 tells there the port the system gave it (the
  // lines of an earlier process in the same output file never count).
  int ListeningPort(const std::string& server) const;
  // The HTTP port once this process's line is out, 0 when it is not within
  // the limit.
  int WaitForHttpPort(std::chrono::milliseconds limit);

 private:
  Options options_;
  // Where this process's output begins in the output file.
  size_t output_start_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The terminal program of this build run from the folder `dir` with the
// configuration file `config` on the given ports (0: any free one, read back
// with Process::ListeningPort once its HTTP line is out), its output in the file
// `output` of that folder; the restart, root and secret variables of the
// test's own environment are left out.
Process::Options TerminalOptions(const std::string& dir, const std::string& config, int http_port,
                                 int grpc_port, const std::string& output = "saida.log");

// A fresh temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace dv::testing
