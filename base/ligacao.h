// What a service declares it is built with, and whether an edition gave it
// each piece. A service assembled in two places (the terminal, the cloud)
// drifts when one of them leaves a client or hook out and nothing fails, so
// each service's wiring function names every dependency it declares and
// refuses to build while one is neither set nor left out on purpose, with
// the reason, by the edition that calls it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace dv {

// What one edition leaves out of a service on purpose: the dependency's
// name, as the wiring function declares it, and why it is not here.
using NaoAqui = std::map<std::string, std::string, std::less<>>;

class Ligacao {
 public:
  Ligacao(std::string servico, NaoAqui nao_aqui)
      : servico_(std::move(servico)), nao_aqui_(std::move(nao_aqui)) {}

  // A dependency the service declares: a client, store or hook (whatever
  // tests true when set).
  template <typename T>
  Ligacao& Declara(std::string_view nome, const T& valor) {
    return Marca(nome, static_cast<bool>(valor));
  }
  Ligacao& Marca(std::string_view nome, bool ligada);

  // OK when every declared dependency is set or left out with a reason, and
  // what is left out names only dependencies declared and unset; otherwise
  // the error names each one (a wiring fault: the program must not start).
  absl::Status Confere() const;

  struct Item {
    std::string nome;
    bool ligada = false;
    std::string motivo;  // why it is not here, when it is not
  };
  // Every declared dependency in declaration order.
  std::vector<Item> Itens() const;

 private:
  std::string servico_;
  NaoAqui nao_aqui_;
  std::vector<std::pair<std::string, bool>> declaradas_;
};

}  // namespace dv
