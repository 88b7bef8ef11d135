// A name resolver for tests: it answers only the names it was given and
// fails every other one, so that no lookup leaves the machine. A test plays
// a name that resolves anywhere (off loopback too) without sending a packet.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "requests/client.h"

namespace dv::requests::testing {

class ResolvedorDeTeste {
 public:
  // Name -> addresses as text ("127.0.0.1", "::1", "192.0.2.7"), in order.
  explicit ResolvedorDeTeste(std::map<std::string, std::vector<std::string>> nomes);
  // The resolver to hand to a client; it shares this object's names and
  // counts, and may outlive it.
  Resolver resolver() const;
  // Changes what a name answers from now on.
  void Responde(const std::string& nome, std::vector<std::string> enderecos);
  // How many times the name was asked.
  int Consultas(const std::string& nome) const;

 private:
  struct Estado {
    std::mutex mu;
    std::map<std::string, std::vector<std::string>> nomes;
    std::map<std::string, int> consultas;
  };
  std::shared_ptr<Estado> estado_;
};

}  // namespace dv::requests::testing
