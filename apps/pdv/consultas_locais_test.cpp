#include "apps/pdv/consultas_locais.h"

#include <gtest/gtest.h>

#include "apps/estoque/produto/produto.pb.h"

namespace {

TEST(ConsultasLocais, GatewayOnlyRoutesAnsweringUnimplemented) {
  dv::api::MethodTable table;
  dv::api::Mux mux;
  auto app = dv::pdv::ConsultasLocais().GetApp();
  ASSERT_TRUE(app.Grpc.Server(table, mux).ok());

  // 24 product operations, 6 batch and 6 serial ones, each with its route.
  EXPECT_EQ(table.MethodsOf("produto.ProdutoService").size(), 24u);
  EXPECT_EQ(table.MethodsOf("batch.BatchService").size(), 6u);
  EXPECT_EQ(table.MethodsOf("serial.SerialService").size(), 6u);
  EXPECT_EQ(mux.Routes().size(), 36u);

  const std::string list = "/produto.ProdutoService/List";
  ASSERT_NE(table.Find(list), nullptr);
  EXPECT_EQ(table.FindRpc(list), nullptr);
  auto internal = table.CallInternal(dv::Background(), list, ::produto::ListProdutoRequest());
  EXPECT_EQ(internal.status().code(), absl::StatusCode::kUnimplemented);
  auto gateway = table.Invoke(dv::Background(), *table.Find(list), ::produto::ListProdutoRequest());
  EXPECT_EQ(gateway.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(gateway.status().message(),
            "operação /produto.ProdutoService/List ainda não disponível neste dispositivo");
}

}  // namespace
