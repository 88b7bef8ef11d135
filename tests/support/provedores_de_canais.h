// Stand-ins of the SMS provider, the Telegram Bot API and Meta's page
// messaging (Facebook and Instagram) on 127.0.0.1: every request recorded,
// only the expected credential accepted (others get the provider's 401),
// accepted sends answered as the provider does with numbered ids, and any
// method and path answered as the test scripts it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/vendedor_ia.h"

namespace dv::testing {

class ProvedorDeCanal {
 public:
  enum class Tipo { kSms, kTelegram, kFacebook, kInstagram };
  // token: the SMS provider's X-API-TOKEN, the bot token in the path, or
  // the pages' Bearer token.
  ProvedorDeCanal(Tipo tipo, std::string token);

  // "http://127.0.0.1:<port>"
  std::string Base() const;
  std::vector<PedidoAoVendedor> pedidos() const { return vendedor_.pedidos(); }
  // Every later call of this method and target (path with its query) is
  // answered so.
  void Responde(const std::string& metodo, const std::string& alvo, int status,
                const std::string& corpo);

 private:
  RespostaDoVendedor Atende(const PedidoAoVendedor& p);
  RespostaDoVendedor Padrao(const PedidoAoVendedor& p);

  Tipo tipo_;
  std::string token_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> respostas_;
  int proximo_ = 0;
  VendedorIa vendedor_;
};

}  // namespace dv::testing
