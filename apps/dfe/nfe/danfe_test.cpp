#include "apps/dfe/nfe/danfe.h"

#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

TEST(DanfePassos, ObsComCompra) {
  ::nfe::Compra c;
  EXPECT_EQ(obsComCompra("Obs.", c), "Obs.");
  c.set_nota_empenho("NE1");
  c.set_pedido("P2");
  EXPECT_EQ(obsComCompra(" Entregar cedo. ", c), "Entregar cedo. NOTA DE EMPENHO: NE1. PEDIDO: P2");
  EXPECT_EQ(obsComCompra("", c), "NOTA DE EMPENHO: NE1. PEDIDO: P2");
  c.set_contrato("C3");
  EXPECT_EQ(obsComCompra("x", c), "x. NOTA DE EMPENHO: NE1. PEDIDO: P2. CONTRATO: C3");
}

TEST(DanfePassos, VolumesAndIssuer) {
  ::nfe::Nfe n;
  for (const char* esp : {"CX", "", "PCT"}) {
    auto* v = n.add_volumes();
    v->set_especie(esp);
    v->set_quantidade(2);
    v->set_pesobruto(1.5);
  }
  agregaVolumesParaDanfe(n);
  EXPECT_EQ(n.transp_especie(), "CX, PCT");
  EXPECT_EQ(n.transp_quantidade(), 6);
  EXPECT_DOUBLE_EQ(n.transp_peso_bruto(), 4.5);
  EXPECT_EQ(n.transp_marca(), "");

  ::config::Config cfg;
  cfg.set_nome("Loja & Cia");
  cfg.set_cpf_cnpj("12345678000195");
  setEmitente(cfg, n);
  EXPECT_EQ(n.emitente().razao_social(), "Loja & Cia");
  EXPECT_EQ(n.emitente().logo_base64(), "");
  cfg.set_nome("Outra");
  setEmitente(cfg, n);
  EXPECT_EQ(n.emitente().razao_social(), "Loja & Cia") << "an issuer already there is kept";
}

TEST(DanfePassos, HtmlEscapesTextAndCarriesTheQrCode) {
  ::nfe::Nfe n;
  n.set_qrcode("https://exemplo/qr?p=1|2|3");
  n.set_forma_emissao("cont");
  n.set_tipo_ambiente("h");
  n.add_produtos()->set_produto_nome("A & B <X>");
  auto h = DanfceHtml(n);
  ASSERT_TRUE(h.ok());
  EXPECT_NE(h->find("A &amp; B &lt;X&gt;"), std::string::npos);
  EXPECT_NE(h->find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(h->find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
  EXPECT_NE(h->find("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
  EXPECT_NE(h->find("Nao identificado"), std::string::npos);
}

}  // namespace
}  // namespace dv::nfe
