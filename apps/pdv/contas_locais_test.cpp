// The terminal's receivable and payable clients: what a sale posts comes back
// as it was, withdrawals and lookups answer empty, nothing else is offered.
#include "apps/pdv/contas_locais.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace dv::pdv {
namespace {

TEST(ContasLocais, CreateEchoesCancelAndListAnswerEmpty) {
  ::contas::CreateContasRequest create;
  auto* c = create.mutable_contas();
  c->set_tipo("rec");
  c->set_valor(99.9);
  c->set_origem("PAGAMENTO PEDIDO");
  c->set_origem_id("pg-1");
  c->add_pagamentos()->set_valor(10);
  ::contas::CancelarRequest cancelar;
  ::contas::ListContasRequest list;
  list.add_origem("PAGAMENTO PEDIDO");

  ContasReceberLocal receber;
  ContasPagarLocal pagar;
  for (contas::ContasReceberServiceClient* r :
       {static_cast<contas::ContasReceberServiceClient*>(&receber)}) {
    auto made = r->Create(Background(), create);
    ASSERT_TRUE(made.ok()) << made.status();
    EXPECT_TRUE(
        google::protobuf::util::MessageDifferencer::Equals(made->contas(), create.contas()));
    auto gone = r->Cancelar(Background(), cancelar);
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(gone->ByteSizeLong(), 0u);
    auto found = r->List(Background(), list);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->contas_list_size(), 0);
    EXPECT_EQ(r->Update(Background(), ::contas::UpdateContasRequest()).status().code(),
              absl::StatusCode::kUnimplemented);
    EXPECT_EQ(r->GeraBoleto(Background(), ::contas::GeraBoletoRequest()).status().code(),
              absl::StatusCode::kUnimplemented);
  }
  auto made = pagar.Create(Background(), create);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(made->contas(), create.contas()));
  EXPECT_TRUE(pagar.Cancelar(Background(), cancelar).ok());
  EXPECT_EQ(pagar.List(Background(), list).status().code(), absl::StatusCode::kUnimplemented);
  // A request without a title answers an empty one.
  auto empty = pagar.Create(Background(), ::contas::CreateContasRequest());
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_contas());
}

}  // namespace
}  // namespace dv::pdv
