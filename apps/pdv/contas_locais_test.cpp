// The terminal's receivable and payable clients: what a sale posts comes back
// as it was, withdrawals and lookups answer empty, nothing else is offered.
#include "apps/pdv/contas_locais.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "apps/pdv/consultas_locais.h"
#include "apps/pdv/vendas_locais.h"

namespace dv::pdv {
namespace {

TEST(ContasLocais, CreateEchoesCancelAndListAnswerEmpty) {
  ::contas::CreateContasRequest create;
  // The record mixes text, a number and a nested repeated payment, so the comparison below would
  // notice an echo that dropped the inner message.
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
  // Calls go through the service interface, as a sale makes them, so the overrides are what is
  // tested.
  for (contas::ContasReceberServiceClient* r :
       {static_cast<contas::ContasReceberServiceClient*>(&receber)}) {
    auto made = r->Create(Background(), create);
    ASSERT_TRUE(made.ok()) << made.status();
    // Compares the messages field by field, including the nested payment. 99.9 needs no tolerance
    // because the double is copied, not computed.
    EXPECT_TRUE(
        google::protobuf::util::MessageDifferencer::Equals(made->contas(), create.contas()));
    auto gone = r->Cancelar(Background(), cancelar);
    ASSERT_TRUE(gone.ok());
    // A serialized size of zero means no field at all was set in the answer.
    EXPECT_EQ(gone->ByteSizeLong(), 0u);
    auto found = r->List(Background(), list);
    ASSERT_TRUE(found.ok());
    // The list asks for the same origin that was just created, so finding nothing also shows that
    // Create stored nothing.
    EXPECT_EQ(found->contas_list_size(), 0);
    // Only the status code is checked, so the wording of the message can change freely.
    EXPECT_EQ(r->Update(Background(), ::contas::UpdateContasRequest()).status().code(),
              absl::StatusCode::kUnimplemented);
    EXPECT_EQ(r->GeraBoleto(Background(), ::contas::GeraBoletoRequest()).status().code(),
              absl::StatusCode::kUnimplemented);
  }
  auto made = pagar.Create(Background(), create);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(made->contas(), create.contas()));
  EXPECT_TRUE(pagar.Cancelar(Background(), cancelar).ok());
  auto pagaveis = pagar.List(Background(), list);
  ASSERT_TRUE(pagaveis.ok()) << pagaveis.status();
  EXPECT_EQ(pagaveis->contas_list_size(), 0);
  // A request without a title answers an empty one.
  auto empty = pagar.Create(Background(), ::contas::CreateContasRequest());
  ASSERT_TRUE(empty.ok());
  // The absent record must stay absent, not come back as an empty message marked present.
  EXPECT_FALSE(empty->has_contas());
}

// The sale's finance clients come with the terminal's local clients.
TEST(ContasLocais, AreSlotsOfTheLocalClients) {
  ClientesLocais clientes;
  // The cast gives null both for an empty slot and for a client of another type, and ASSERT stops
  // the test before the wiring is checked.
  ASSERT_NE(dynamic_cast<ContasReceberLocal*>(clientes.ContasReceber.get()), nullptr);
  ASSERT_NE(dynamic_cast<ContasPagarLocal*>(clientes.ContasPagar.get()), nullptr);
  pedido::Dependencias d;
  PreencheClientesDasVendas(d, clientes, nullptr);
  // Equality here is between pointers: the sale must receive the very same client object, not
  // another of its type.
  EXPECT_EQ(d.contasReceberClient, clientes.ContasReceber);
  EXPECT_EQ(d.contasPagarClient, clientes.ContasPagar);
}

}  // namespace
}  // namespace dv::pdv
