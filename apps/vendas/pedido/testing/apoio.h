#pragma once

// Helpers shared by the sales service's tests.

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>

#include "apps/app/config/config.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "models/context_helpers.h"

namespace dv::pedido::testing {

// The document a JSON text describes; a text that does not parse fails the test.
inline ::pedido::Pedido Doc(const std::string& json) {
  ::pedido::Pedido d;
  auto st = google::protobuf::util::JsonStringToMessage(json, &d);
  EXPECT_TRUE(st.ok()) << st.ToString() << " em " << json;
  return d;
}

// The document as JSON.
inline std::string Json(const ::pedido::Pedido& d) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(d, &out);
  return out;
}

// A request of the organisation "1".
inline Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

// The internal token the tests' services are given; their internal and sync
// calls carry it.
inline const models::TokenInterno& Token() {
  static const models::TokenInterno token("segredo-interno-dos-testes");
  return token;
}

}  // namespace dv::pedido::testing
