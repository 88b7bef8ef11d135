// The shop the stand-in cloud serves in the end-to-end tests: company "org1"
// ("Loja Um"), its terminal "dev-1" ("Caixa 1", active, note series 1) and
// its operators, with the tests' terminal secret and password.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "absl/status/status.h"
#include "tests/support/comum.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {

inline nlohmann::json CaixaDaLoja(const std::string& prefixo = "A1") {
  return {{"id", "dev-1"},    {"name", "Caixa 1"},         {"secret", kSecret},
          {"orgId", "org1"},  {"sequencePrefix", prefixo}, {"nfceSeries", 1},
          {"state", "active"}};
}

// An operator of the shop; by default one who may sell and nothing more.
inline nlohmann::json OperadorDaLoja(const std::string& id, const std::string& usuario,
                                     const std::string& nome,
                                     nlohmann::json permissoes = {{"vendas.dorvesta", true}}) {
  return {{"id", id},
          {"username", usuario},
          {"password", kPassword},
          {"name", nome},
          {"orgId", "org1"},
          {"orgName", "Loja Um"},
          {"permissions", std::move(permissoes)}};
}

// The shop's terminal, known to the cloud with the numbering prefix.
inline absl::Status CadastraCaixa(fakecloud::testing::FakeCloudProcess& nuvem,
                                  const std::string& prefixo = "A1") {
  return nuvem
      .Control("POST", "terminals", {{"terminals", nlohmann::json::array({CaixaDaLoja(prefixo)})}})
      .status();
}

}  // namespace dv::testing
