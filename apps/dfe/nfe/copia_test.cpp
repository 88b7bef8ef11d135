// The copy of a note and of its items.
#include "apps/dfe/nfe/service.h"
#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

// Fills a note as if it had been authorised and checks three groups in the copy: values carried
// over, values reset to those of a new draft, and child ids that must change.
TEST(CopiaNfe, FreshEditableNoteFromAnother) {
  ::nfe::Nfe o;
  o.set_id("n1");
  o.set_numero(77);
  o.set_serie(2);
  o.set_chave("35261212345678000195550020000000771000000010");
  o.set_situacao("AUTORIZADA");
  o.set_forma_emissao("cont");
  o.set_finalidade_emissao("dev");
  o.set_tipo("nfe");
  o.set_tipo_operacao("s");
  o.set_natureza_operacao("VENDA");
  o.set_transp_nome("TRANSPORTES");
  o.set_valor_frete(10);
  o.mutable_pessoa()->set_nome("Ana");
  // The expected text is upper case without accents. The double space after the first word shrinks
  // to one, and the sentence from VALOR APROXIMADO to IBPT. disappears while the spaces on both
  // sides of it stay, hence two before OBRIGADO.
  o.set_obs("Entrega  às 10h VALOR APROXIMADO DOS TRIBUTOS R$ 1,00 FONTE: IBPT. obrigado");
  auto* i = o.add_produtos();
  i->set_id("i1");
  i->set_produto_id("p1");
  i->set_cfop("5102");
  i->set_quantidade(2);
  i->set_valor_unitario(5);
  i->set_total(10);
  i->set_subtotal(10);
  i->mutable_posto()->set_codigoanp("320102001");
  i->mutable_impostos()->mutable_icms()->set_cst("00");
  i->mutable_impostos()->mutable_ibscbs()->set_cst("000");
  i->mutable_impostos()->mutable_is()->set_cst_is("000");
  auto* v = o.add_volumes();
  v->set_id("v1");
  v->set_marca("M");
  o.add_referencias()->set_chave("R");
  o.add_pagamentos()->set_valor(10);
  // A full snapshot, so the last check catches a change to any field of the source.
  const ::nfe::Nfe antes = o;

  const ::nfe::Nfe c = CopiaNfe(o);
  EXPECT_EQ(c.numero(), 0);
  EXPECT_EQ(c.serie(), 0);
  EXPECT_TRUE(c.chave().empty());
  EXPECT_TRUE(c.id().empty());
  EXPECT_EQ(c.situacao(), "DIGITADA");
  EXPECT_EQ(c.forma_emissao(), "nor");
  EXPECT_EQ(c.finalidade_emissao(), "nor");
  EXPECT_EQ(c.natureza_operacao(), "VENDA");
  EXPECT_EQ(c.transp_nome(), "TRANSPORTES");
  EXPECT_EQ(c.pessoa().nome(), "Ana");
  EXPECT_EQ(c.obs(), "ENTREGA AS 10H  OBRIGADO");
  ASSERT_EQ(c.produtos_size(), 1);
  const auto& ci = c.produtos(0);
  EXPECT_NE(ci.id(), "i1");
  // The CFOP is cleared while the product link, the fuel data and the ICMS group stay.
  EXPECT_TRUE(ci.cfop().empty());
  EXPECT_EQ(ci.produto_id(), "p1");
  EXPECT_EQ(ci.posto().codigoanp(), "320102001");
  EXPECT_EQ(ci.impostos().icms().cst(), "00");
  EXPECT_EQ(ci.impostos().ibscbs().cst(), "000");
  // The whole IS group is dropped, although the neighbouring IBS/CBS group is kept.
  EXPECT_FALSE(ci.impostos().has_is());
  ASSERT_EQ(c.volumes_size(), 1);
  EXPECT_NE(c.volumes(0).id(), "v1");
  EXPECT_EQ(c.volumes(0).marca(), "M");
  // The source volume has no creation time, so this one must have been set by the copy.
  EXPECT_TRUE(c.volumes(0).has_createdat());
  EXPECT_EQ(c.referencias_size(), 1);
  EXPECT_EQ(c.pagamentos_size(), 1);
  EXPECT_EQ(o.SerializeAsString(), antes.SerializeAsString());  // the source is untouched
}

}  // namespace
}  // namespace dv::nfe
