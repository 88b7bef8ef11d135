// A stand-in of the outside WhatsApp HTTP gateway (numbers connected by QR
// code) on 127.0.0.1: every request recorded with its headers and body,
// each method and path answered as the test scripts it (200 "{}" until
// then).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/vendedor_ia.h"

namespace dv::testing {

class GatewayDoWhatsApp {
 public:
  GatewayDoWhatsApp();

  // "http://127.0.0.1:<port>"
  std::string Base() const;
  std::vector<PedidoAoVendedor> pedidos() const { return vendedor_.pedidos(); }
  // Every later call of this method and target (path with its query) is
  // answered so.
  void Responde(const std::string& metodo, const std::string& alvo, int status,
                const std::string& corpo);

 private:
  RespostaDoVendedor Atende(const PedidoAoVendedor& p);

  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> respostas_;
  VendedorIa vendedor_;
};

}  // namespace dv::testing
