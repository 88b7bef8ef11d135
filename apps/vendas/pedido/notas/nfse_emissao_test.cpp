/*
 * Checks the note builder directly, then the adapter that sends its result. The first tests call
 * MontaNfse and NumeroDaNfse on documents made by Documento and Servico. The fixture tests go
 * through EnviaNota with a fake client that supplies the reply and records what it was given, so
 * they can tell a created note from an issued one and a full note from a bare id.
 */
#include "apps/vendas/pedido/notas/nfse_emissao.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/testing/nfse.h"

namespace dv::pedido {
namespace {

using testing::NfseFalsa;

::pedido::Pedido Documento(int numero, const std::string& obs) {
  ::pedido::Pedido d;
  d.set_id("d" + std::to_string(numero));
  d.set_numero(numero);
  d.set_local_id("L-" + std::to_string(numero));
  d.set_tipo("ped");
  d.set_situacao("FECHADO");
  d.set_obs(obs);
  return d;
}

// Takes the net total and works back to the price: Servico(a, 95, 5) makes a line with unit price
// 100, discount 5 and total 95. It also raises the document's service total, which MontaNfse reads
// instead of summing the service lines.
void Servico(::pedido::Pedido& d, double total, double desconto) {
  auto* s = d.add_servicos();
  s->set_servicoid("srv");
  s->set_serviconome("INSTALACAO");
  s->set_quantidade(1);
  s->set_valorunitario(total + desconto);
  s->set_subtotal(total + desconto);
  s->set_descontovalor(desconto);
  s->set_total(total);
  d.set_valortotalservico(d.valortotalservico() + total);
  d.set_valortotal(d.valortotal() + total);
  d.set_valorsubtotal(d.valorsubtotal() + total);
}

TEST(Nfse, BuiltFromServiceLinesAndProductsBilledAsServices) {
  auto a = Documento(12, "entrega na obra.");
  a.mutable_pessoa()->set_id("c1");
  a.mutable_pessoa()->set_nome("CLIENTE");
  a.mutable_pessoa()->set_cpfcnpj("12345678909");
  a.mutable_pessoa()->set_inscricao_municipal("IM1");
  a.mutable_pessoa()->set_endcidadecodigo("2304400");
  Servico(a, 95, 5);
  auto* p = a.add_produtos();
  p->set_produtoid("prd");
  p->set_nome("MAO DE OBRA");
  p->set_quantidade(2);
  p->set_valorunitario(10);
  p->set_valortotal(20);
  p->mutable_servico_nfse()->set_codigo_servico_codigo("07.02");
  p->mutable_servico_nfse()->set_cnae_codigo("4321500");
  a.add_produtos()->set_valortotal(50);  // goods: not on the NFS-e
  a.mutable_datahorafechamento()->set_seconds(1000);

  std::vector<::pedido::Pedido> um = {a};
  auto nota = MontaNfse(um);
  EXPECT_EQ(nota.obs(), "ENTREGA NA OBRA.");
  EXPECT_EQ(nota.tomador().cpf_cnpj(), "12345678909");
  EXPECT_EQ(nota.tomador().im(), "IM1");
  EXPECT_EQ(nota.tomador().endereco().codigo_municipio(), "2304400");
  // One service line plus the product that carries servico_nfse; the bare product of 50 is left
  // out.
  ASSERT_EQ(nota.servicos_size(), 2);
  EXPECT_EQ(nota.servicos(0).servico_nome(), "INSTALACAO");
  EXPECT_DOUBLE_EQ(nota.servicos(0).desconto_incondicional(), 5);
  EXPECT_EQ(nota.servicos(1).codigo_servico(), "07.02");
  EXPECT_EQ(nota.servicos(1).cnae(), "4321500");
  EXPECT_EQ(nota.servicos(1).servico_id(), "prd");
  EXPECT_DOUBLE_EQ(nota.servicos(1).total(), 20);
  // 95 from the service and 20 from the product.
  EXPECT_DOUBLE_EQ(nota.total(), 115);
  EXPECT_DOUBLE_EQ(nota.desconto_incondicional(), 5);
  EXPECT_EQ(nota.data_competencia().seconds(), 1000);
  // MontaNfse leaves the subtotal unset.
  EXPECT_DOUBLE_EQ(nota.subtotal(), 0);

  // Two documents: their plain numbers in the reference, the latest
  // closing; one without a closing time leaves it to the other.
  auto b = Documento(13, "");
  Servico(b, 30, 0);
  b.mutable_datahorafechamento()->set_seconds(2000);
  auto c = Documento(14, "");
  Servico(c, 10, 0);
  std::vector<::pedido::Pedido> tres = {a, b, c};
  // The first document's 115 plus 30 and 10 give 155, and its two lines plus one from each of the
  // others give four. The third document has no closing time, so 2000 from the second stands.
  nota = MontaNfse(tres);
  EXPECT_NE(nota.obs().find("ENTREGA NA OBRA. "), std::string::npos) << nota.obs();
  EXPECT_NE(nota.obs().find("12"), std::string::npos) << nota.obs();
  EXPECT_NE(nota.obs().find("13"), std::string::npos) << nota.obs();
  EXPECT_EQ(nota.obs().find("L-"), std::string::npos) << nota.obs();
  EXPECT_EQ(nota.data_competencia().seconds(), 2000);
  EXPECT_DOUBLE_EQ(nota.total(), 155);
  EXPECT_EQ(nota.servicos_size(), 4);

  std::vector<::pedido::Pedido> semFechamento = {c};
  EXPECT_FALSE(MontaNfse(semFechamento).has_data_competencia());
}

TEST(Nfse, Numbers) {
  EXPECT_EQ(NumeroDaNfse("123"), 123);
  // A number with a stray letter is refused whole, not cut to 12.
  EXPECT_EQ(NumeroDaNfse("12A"), 0);
  EXPECT_EQ(NumeroDaNfse("-5"), 0);
  EXPECT_EQ(NumeroDaNfse(""), 0);
}

// The test and the adapter share one fake client, so a reply set on nfse_ before Envia is what the
// adapter receives, and the lists on nfse_ show what it sent.
class NfseDoAdaptador : public ::testing::Test {
 protected:
  void SetUp() override {
    integracao_->nfseClient = nfse_;
    doc_ = Documento(21, "");
    Servico(doc_, 100, 0);
  }
  // The documents are taken by value, so whatever the adapter changes in them does not reach doc_
  // and each call starts from the test's own state.
  absl::StatusOr<integracaoNFeRetorno> Envia(std::vector<::pedido::Pedido> docs, bool gerar) {
    return integracao_->EnviaNota(Context(), docs, ::config::Config(), "nfse", gerar);
  }
  std::shared_ptr<NfseFalsa> nfse_ = std::make_shared<NfseFalsa>();
  std::shared_ptr<NfeOrvantel> integracao_ = std::make_shared<NfeOrvantel>();
  ::pedido::Pedido doc_;
};

TEST_F(NfseDoAdaptador, OnlyGeneratingStoresTheNote) {
  nfse_->resposta.set_id("nfse-1");
  nfse_->resposta.set_numero("77");
  nfse_->resposta.set_situacao(::nfse::SITUACAO_DIGITADA);
  auto r = Envia({doc_}, true);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Situacao, "SITUACAO_DIGITADA");
  EXPECT_EQ(r->Numero, 77);
  EXPECT_EQ(r->Id, "nfse-1");
  EXPECT_TRUE(r->Chave.empty());
  ASSERT_EQ(nfse_->criadas.size(), 1u);
  EXPECT_DOUBLE_EQ(nfse_->criadas[0].total(), 100);
  EXPECT_TRUE(nfse_->emitidas.empty());
}

TEST_F(NfseDoAdaptador, IssuingSendsTheBuiltNoteOrTheGeneratedOneById) {
  nfse_->resposta.set_id("nfse-2");
  // Not a decimal number, so the result's Numero is expected to be 0.
  nfse_->resposta.set_numero("S/N");
  nfse_->resposta.set_situacao(::nfse::SITUACAO_AUTORIZADA);
  nfse_->resposta.set_chave_acesso("CHAVE");
  nfse_->resposta.set_codigo_verificacao("CV");
  nfse_->resposta.set_url_pdf("http://127.0.0.1/danfse.pdf");
  auto r = Envia({doc_}, false);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Situacao, "SITUACAO_AUTORIZADA");
  EXPECT_EQ(r->Numero, 0);
  EXPECT_EQ(r->Chave, "CHAVE");
  EXPECT_EQ(r->CodigoVerificacao, "CV");
  EXPECT_EQ(r->UrlDanfe, "http://127.0.0.1/danfse.pdf");
  EXPECT_EQ(r->Serie, 0);
  ASSERT_EQ(nfse_->emitidas.size(), 1u);
  EXPECT_EQ(nfse_->emitidas[0].servicos_size(), 1);

  auto outro = Documento(22, "");
  Servico(outro, 10, 0);
  // Both documents carry the same id and no key, the case in which NfseGeradaDosPedidos returns
  // the id. The note sent then has that id and no service lines.
  doc_.mutable_dfe()->mutable_nfse()->set_id("gerada");
  outro.mutable_dfe()->mutable_nfse()->set_id("gerada");
  ASSERT_TRUE(Envia({doc_, outro}, false).ok());
  // The fake's list grows through the test: index 0 is the built note above, 1 the one sent by id,
  // 2 the one built again.
  EXPECT_EQ(nfse_->emitidas[1].id(), "gerada");
  EXPECT_EQ(nfse_->emitidas[1].servicos_size(), 0);

  // One already authorised (a key), or another note: the built one goes.
  outro.mutable_dfe()->mutable_nfse()->set_chave("CHAVE");
  // The key on the second document alone rules out the shared id, so a note with both service
  // lines and no id is expected.
  ASSERT_TRUE(Envia({doc_, outro}, false).ok());
  EXPECT_TRUE(nfse_->emitidas[2].id().empty());
  EXPECT_EQ(nfse_->emitidas[2].servicos_size(), 2);

  nfse_->falha = absl::UnavailableError("prefeitura fora do ar");
  // The client's error must come back unchanged, code and message.
  EXPECT_EQ(Envia({doc_}, false).status(), nfse_->falha);
}

TEST_F(NfseDoAdaptador, TheTerminalHasNoNfse) {
  auto caixa = NovaIntegracaoDoCaixa(nullptr, nullptr);
  std::vector<::pedido::Pedido> docs = {doc_};
  // The refusal is expected both when asking beforehand and when sending, so a caller that skips
  // PodeEmitir still gets the same error.
  EXPECT_EQ(caixa->PodeEmitir("nfse"), absl::FailedPreconditionError(kNotaSoNaNuvem));
  EXPECT_EQ(caixa->EnviaNota(Context(), docs, ::config::Config(), "nfse", false).status(),
            absl::FailedPreconditionError(kNotaSoNaNuvem));
  EXPECT_TRUE(integracao_->PodeEmitir("nfse").ok());
}

}  // namespace
}  // namespace dv::pedido
