/*
 * Exercises the pure builders of the emission request on small hand-made documents and checks the
 * message they fill, with no service or storage involved. Linha, Pagamento and Doc make bare
 * lines, payments and documents, to which a test adds the fields its rule depends on. Single
 * builders are called directly, while the final text, the refusals and the purchase data go
 * through MontaEmissao, where the pieces are joined. The duplicata test runs the full circle, from
 * request to issued note and back to instalment values.
 */
#include "apps/vendas/pedido/notas/nfe_emissao.h"

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "google/protobuf/util/time_util.h"

namespace dv::pedido {
namespace {

using google::protobuf::util::TimeUtil;

::pedido::Produto Linha(const std::string& nome, double qtd, double unit, double total = -1) {
  ::pedido::Produto p;
  p.set_nome(nome);
  p.set_produtoid("prod-" + nome);
  p.set_quantidade(qtd);
  p.set_valorunitario(unit);
  // A negative total stands for "not given" and becomes quantity times unit price: 2 at 2.5 gives
  // 5. An explicit 0 is kept as 0.
  p.set_valortotal(total < 0 ? qtd * unit : total);
  p.set_un("UN");
  return p;
}

::pedido::Pagamento Pagamento(const std::string& tipo, double pago, double liquido,
                              const std::string& situacao = "EFETIVADO",
                              const std::string& nome = "") {
  ::pedido::Pagamento p;
  p.set_tipopagamento(tipo);
  // Without a name the kind doubles as the method's name; the payment code test passes both, so
  // that they disagree.
  p.set_formapagamentonome(nome.empty() ? tipo : nome);
  p.set_formapagamentoid("fp-" + tipo);
  // Paid and net differ only when there is change: 20 paid against 5 net means 15 handed back.
  p.set_valorpago(pago);
  p.set_valorliquido(liquido);
  p.set_situacao(situacao);
  return p;
}

::pedido::Pedido Doc(int numero, const std::string& tipo = "ped") {
  ::pedido::Pedido d;
  // The id follows from the number, so a copy that must count as another document needs its id set
  // by hand.
  d.set_id("doc-" + std::to_string(numero));
  d.set_numero(numero);
  d.set_tipo(tipo);
  d.set_situacao("FECHADO");
  return d;
}

// With 40 of 100 billed on the NFS-e, 60 of 100 stays on the note and the factor is 0.6. A zero
// subtotal, or nothing left for the note, falls back to 1, so payments are neither divided by zero
// nor scaled down to nothing.
TEST(FatorProduto, GoodsOnTheNoteScaleThePayments) {
  struct Caso {
    const char* nome;
    double subtotal, produtos, nfse;
    double fator;
  } casos[] = {
      {"linha NFS-e de 40 em 100", 100, 100, 40, 0.6},
      {"nada fora", 100, 100, 0, 1},
      {"subtotal zero", 0, 100, 40, 1},
      {"tudo fora", 100, 100, 100, 1},
  };
  for (const auto& c : casos) {
    auto d = Doc(1);
    d.set_valorsubtotal(c.subtotal);
    d.set_valortotalproduto(c.produtos);
    // With 0 no line is added at all, so that case also covers a document without products.
    if (c.nfse > 0) {
      auto* l = d.add_produtos();
      *l = Linha("SERV", 1, c.nfse);
      // The service code is what marks a line as billed on the NFS-e in these tests.
      l->mutable_servico_nfse()->set_codigo_servico_codigo("1.01");
    }
    EXPECT_DOUBLE_EQ(FatorProduto(d), c.fator) << c.nome;
  }
}

TEST(Pagamentos, FactoredRoundedAndTheLastTakesTheRest) {
  ::config::Config cfg;
  // f = 1/3: two payments of 50 become 16.67 each, the last 16.66.
  auto d = Doc(7);
  // Goods are 100 of 300. The 100 paid therefore becomes 33.33, and rounding both halves to 16.67
  // would give 33.34; the last payment absorbs the cent.
  d.set_valorsubtotal(300);
  d.set_valortotalproduto(300);
  *d.add_produtos() = Linha("A", 1, 100);
  auto* nfse = d.add_produtos();
  *nfse = Linha("S", 1, 200);
  nfse->mutable_servico_nfse()->set_codigo_servico_codigo("1.01");
  *d.add_pagamentos() = Pagamento("DINHEIRO", 50, 50);
  *d.add_pagamentos() = Pagamento("PIX", 50, 50);
  *d.add_pagamentos() = Pagamento("PIX", 99, 99, "CANCELADO");
  EmissaoMontada m;
  ItensPagamentosEDuplicatas(m, {d}, cfg, false, absl::Now());
  // The cancelled payment comes last in the document, so "last" has to mean the last one kept. Its
  // 99 must not enter the total being shared out either, or the 16.66 below would change.
  ASSERT_EQ(m.nota.pagamentos_size(), 2) << "a cancelled payment is not on the note";
  EXPECT_DOUBLE_EQ(m.nota.pagamentos(0).valor(), 16.67);
  EXPECT_DOUBLE_EQ(m.nota.pagamentos(1).valor(), 16.66);
  ASSERT_EQ(m.nota.produtos_size(), 1) << "the NFS-e line is not an item";
  // The purchase order of an item is the document's own number, and the item number is the line's
  // position in the document, counted from 1.
  EXPECT_EQ(m.nota.produtos(0).pedido_compra(), "7");
  EXPECT_EQ(m.nota.produtos(0).pedido_compra_item(), 1);

  // f = 1: nothing adjusted; change goes with the cash payment.
  auto c = Doc(8);
  c.set_valorsubtotal(5);
  c.set_valortotalproduto(5);
  *c.add_produtos() = Linha("B", 2, 2.5);
  *c.add_pagamentos() = Pagamento("DINHEIRO", 20, 5);
  EmissaoMontada n;
  ItensPagamentosEDuplicatas(n, {c}, cfg, false, absl::Now());
  ASSERT_EQ(n.nota.pagamentos_size(), 1);
  // The note carries what was handed over, 20, not the net 5; the 15 of difference goes in the
  // change field.
  EXPECT_DOUBLE_EQ(n.nota.pagamentos(0).valor(), 20);
  EXPECT_DOUBLE_EQ(n.nota.pagamentos(0).valortroco(), 15);
  EXPECT_EQ(n.nota.pagamentos(0).formapagamentocodigo(), "01");
}

// Kind and method name differ on purpose: a card named "VISA" can only get "03" through its kind.
// An unknown kind must leave the code empty rather than guess one.
TEST(Pagamentos, CodeFromThePaymentKindNotTheMethodsName) {
  struct Caso {
    const char* tipo;
    const char* nome;
    const char* codigo;
  } casos[] = {
      {"CARTAO CREDITO", "VISA", "03"},
      {"CARTAO DEBITO", "ELO DEBITO", "04"},
      {"DINHEIRO", "CAIXA", "01"},
      {"PIX", "QR", "17"},
      {"BOLETO", "BANCO", "15"},
      {"CREDIARIO", "CARNE", "05"},
      {"VALE REFEICAO", "VR", "11"},
      // Outside the table: the note service derives the code from the name.
      {"CARTA CREDITO", "CARTA DE CREDITO", ""},
      {"CARTEIRA DIGITAL", "CARTEIRA", ""},
  };
  ::config::Config cfg;
  for (const auto& c : casos) {
    auto d = Doc(1);
    *d.add_produtos() = Linha("A", 1, 10);
    *d.add_pagamentos() = Pagamento(c.tipo, 10, 10, "LANCADO", c.nome);
    EmissaoMontada m;
    ItensPagamentosEDuplicatas(m, {d}, cfg, false, absl::Now());
    // The payment is "LANCADO" here and "EFETIVADO" elsewhere, and both reach the note.
    ASSERT_EQ(m.nota.pagamentos_size(), 1) << c.tipo;
    EXPECT_EQ(m.nota.pagamentos(0).formapagamentocodigo(), c.codigo) << c.tipo;
    EXPECT_EQ(m.nota.pagamentos(0).formapagamentonome(), c.nome);
  }
}

TEST(Duplicatas, OnlyForAnNfeFromBoletoAndCrediario) {
  ::config::Config cfg;
  // A fixed instant of whole seconds keeps the due dates exact, since they are compared as
  // protobuf seconds.
  const absl::Time agora = absl::FromUnixSeconds(1'800'000'000);
  auto semNumero = Doc(0);
  *semNumero.add_produtos() = Linha("A", 1, 100);
  *semNumero.add_pagamentos() = Pagamento("CREDIARIO", 100, 100);
  EmissaoMontada nfe;
  ItensPagamentosEDuplicatas(nfe, {semNumero}, cfg, true, agora);
  ASSERT_EQ(nfe.nota.duplicatas_size(), 1);
  // A payment without instalments makes a single duplicata for its whole value, due 24 hours after
  // the emission time and numbered by the document alone.
  EXPECT_EQ(nfe.nota.duplicatas(0).numero(), "0");
  EXPECT_DOUBLE_EQ(nfe.nota.duplicatas(0).valor(), 100);
  EXPECT_EQ(nfe.nota.duplicatas(0).vencimento().seconds(),
            absl::ToUnixSeconds(agora + absl::Hours(24)));
  EmissaoMontada nfce;
  ItensPagamentosEDuplicatas(nfce, {semNumero}, cfg, false, agora);
  EXPECT_EQ(nfce.nota.duplicatas_size(), 0) << "an NFC-e carries no duplicatas";

  // Instalments: one past due makes none, its payment is still whole.
  auto d = Doc(12);
  *d.add_produtos() = Linha("A", 1, 100);
  auto pg = Pagamento("BOLETO", 100, 100);
  auto* p1 = pg.add_parcelas();
  p1->set_id("parc-1");
  p1->set_parcela("1/2");
  p1->set_valor(50);
  *p1->mutable_vencimento() =
      TimeUtil::SecondsToTimestamp(absl::ToUnixSeconds(agora - absl::Hours(24)));
  auto* p2 = pg.add_parcelas();
  p2->set_id("parc-2");
  p2->set_parcela("2/2");
  p2->set_valor(50);
  *p2->mutable_vencimento() =
      TimeUtil::SecondsToTimestamp(absl::ToUnixSeconds(agora + absl::Hours(24 * 30)));
  *d.add_pagamentos() = pg;
  EmissaoMontada m;
  ItensPagamentosEDuplicatas(m, {d}, cfg, true, agora);
  // The duplicatas add up to 50 while the payment stays at 100: dropping a past instalment does
  // not lower the payment.
  ASSERT_EQ(m.nota.duplicatas_size(), 1);
  EXPECT_EQ(m.nota.duplicatas(0).numero(), "12-2/2");
  EXPECT_DOUBLE_EQ(m.nota.pagamentos(0).valor(), 100);
  // The key is the position among the duplicatas, not among the instalments, so the second
  // instalment sits at 0.
  EXPECT_EQ(m.parcelaDaDuplicata.at(0), "parc-2");

  // The issued note changed the duplicata: the instalment takes the difference.
  ::nfe::Nfe emitida;
  auto* dup = emitida.add_duplicatas();
  // The issued note spells the number with spaces, "12 - 2/2" against "12-2/2" on the request, so
  // the correction cannot depend on the two texts being identical.
  dup->set_numero("12 - 2/2");
  dup->set_valor(49.5);
  auto correcoes = CorrecoesDasParcelas(m, emitida.duplicatas());
  ASSERT_EQ(correcoes.size(), 1u);
  // The map holds the instalment's new value, 49.5, not the difference of -0.5.
  EXPECT_DOUBLE_EQ(correcoes.at("parc-2"), 49.5);
  dup->set_valor(50);
  EXPECT_TRUE(CorrecoesDasParcelas(m, emitida.duplicatas()).empty())
      << "no difference, no correction";
}

TEST(Itens, LoanLinesSerialNamesShippedLinesAndMeterReadings) {
  ::config::Config cfg;
  auto d = Doc(3);
  auto remetida = Linha("REMETIDA", 1, 10);
  // Loan plus skipped stock decrease is what marks a line as shipped in an earlier cycle; the loan
  // flag alone, as on the next line, keeps it on the note.
  remetida.set_comodato(true);
  remetida.set_skip_stock_decrease(true);
  *d.add_produtos() = remetida;
  auto comodato = Linha("BOTIJAO", 1, 100);
  comodato.set_comodato(true);
  // The replacement value differs from the price of 100, so the check below shows which of the two
  // a loan line uses.
  comodato.set_valor_reposicao(500);
  comodato.mutable_serial()->add_serial_numbers("X1");
  *d.add_produtos() = comodato;
  auto longo = Linha(std::string(130, 'N'), 1, 1);
  longo.set_locacao(true);
  longo.set_obs("Obs da linha.");
  longo.mutable_serial()->add_serial_numbers("123");  // " - SN: 123" is 10 bytes
  *d.add_produtos() = longo;
  auto combustivel = Linha("DIESEL", 10, 6);
  // The readings span the 10 units sold; the document flag set below must blank them on the item.
  combustivel.set_postoencerranteinicial(100);
  combustivel.set_postoencerrantefinal(110);
  *d.add_produtos() = combustivel;
  d.set_posto_sem_encerrante_nota(true);
  EmissaoMontada m;
  ItensPagamentosEDuplicatas(m, {d}, cfg, false, absl::Now());
  ASSERT_EQ(m.nota.produtos_size(), 3) << "the shipped line is not on the note";
  const auto& a = m.nota.produtos(0);
  // A loan line gets its own CFOP, while the plain sale line further down leaves it empty.
  EXPECT_EQ(a.cfop(), "5908");
  EXPECT_DOUBLE_EQ(a.valor_unitario(), 500);
  EXPECT_EQ(a.produto_nome(), "BOTIJAO - SN: X1");
  EXPECT_EQ(a.produto_nome_nfe(), "BOTIJAO - SN: X1");
  EXPECT_EQ(a.obs(), "Número de série: X1");
  EXPECT_EQ(a.pedido_compra_item(), 2) << "positions count the skipped line";
  const auto& b = m.nota.produtos(1);
  // The product name is cut, never the serial: 110 bytes of name plus 10 of suffix fill 120.
  EXPECT_EQ(b.produto_nome(), std::string(110, 'N') + " - SN: 123");
  EXPECT_EQ(b.obs(), "Obs da linha. Número de série: 123");
  const auto& c = m.nota.produtos(2);
  EXPECT_EQ(c.cfop(), "");
  EXPECT_EQ(c.posto().encerranteinicial(), 0);
  EXPECT_EQ(c.posto().encerrantefinal(), 0);

  // A cut never splits a character.
  auto acento = Linha(std::string(109, 'A') + "ÇÇ", 1, 1);
  // The room for the name is 110 bytes. The 109 letters leave one, but "Ç" takes two in UTF-8, so
  // the whole character goes and the result is 119 bytes long.
  acento.set_comodato(true);
  acento.mutable_serial()->add_serial_numbers("123");
  auto e = Doc(4);
  *e.add_produtos() = acento;
  EmissaoMontada n;
  ItensPagamentosEDuplicatas(n, {e}, cfg, false, absl::Now());
  EXPECT_EQ(n.nota.produtos(0).produto_nome(), std::string(109, 'A') + " - SN: 123");
}

TEST(ObservacoesDaNfeDoPedido, NotesReferenceFleetSellersAndExtraText) {
  auto d = Doc(57);
  d.set_obs("entregar às 10h.");
  // The note is put in upper case, loses its accent and keeps one full stop instead of gaining a
  // second. At this stage the reference text is still as written.
  EXPECT_EQ(ObservacoesDosPedidos({d}, false),
            "ENTREGAR AS 10H. Referente ao pedido de número 57.");
  // The local number replaces 57 only on a terminal that numbers its own documents, even when the
  // document has one.
  d.set_local_id("P-00057");
  EXPECT_EQ(TextoDeReferencia({d}, true), "Referente ao pedido de número P-00057.");
  EXPECT_EQ(TextoDeReferencia({d}, false), "Referente ao pedido de número 57.");

  auto a = Doc(10), b = Doc(11), os = Doc(5, "os");
  // The two notes differ only in case and full stop, so they are equal once normalised and appear
  // once.
  a.set_obs("mesma nota");
  b.set_obs("Mesma nota.");
  EXPECT_EQ(ObservacoesDosPedidos({a, b, os}, false),
            "MESMA NOTA. Referente aos documentos pedido 10, 11; ordem de servico 5.");

  auto frota = Doc(1);
  frota.set_posto_placa("ABC1D23");
  // A reading of 0 counts as no reading, so the first vehicle shows its plate alone.
  frota.set_posto_km(0);
  auto frota2 = Doc(2);
  frota2.set_posto_placa("XYZ9A87");
  frota2.set_posto_km(12345.5);
  frota2.set_posto_motorista_nome("JOAO");
  EXPECT_EQ(TextoDaFrota({frota, frota2}),
            " Placa ABC1D23; Placa XYZ9A87 Km 12345.5 Motorista JOAO.");

  ::config::Config cfg;
  cfg.mutable_vendas()->set_impressao_info_adicional("volte sempre");
  auto v = Doc(57);
  *v.add_produtos() = Linha("A", 1, 1);
  v.set_obs("Entregar às 10h.");
  v.mutable_vendedor()->set_id("vend-1");
  v.mutable_vendedor()->set_nome("Zé");
  auto m = MontaEmissao({v}, cfg, "nfce", false, absl::Now());
  ASSERT_TRUE(m.ok()) << m.status();
  // In the finished request the entire text is normalised, not only the notes: the accents of
  // "número" and "Zé" go, the two spaces before the seller become one, and a closing full stop is
  // added.
  EXPECT_EQ(m->nota.obs(),
            "ENTREGAR AS 10H. REFERENTE AO PEDIDO DE NUMERO 57. VENDEDOR: ZE VOLTE SEMPRE.");
  EXPECT_EQ(m->nota.finalidade_emissao(), "nor");
  auto v2 = v;
  v2.set_id("doc-58");
  v2.mutable_vendedor()->set_id("vend-2");
  v2.mutable_vendedor()->set_nome("Ana");
  // The first document comes again at the end, yet its seller is named once; names keep first-seen
  // order and original spelling.
  EXPECT_EQ(TextoDosVendedores({v, v2, v}), "  Vendedores: Zé, Ana");
}

TEST(Destinatario, NfceByDocumentAloneUnlessTheAddressIsWhole) {
  auto d = Doc(1);
  auto* p = d.mutable_pessoa();
  p->set_id("pes-1");
  p->set_cpfcnpj("52998224725");
  p->set_nome("MARIA");
  p->set_telefone("11999990000");
  p->set_ie("  isento ");
  ::nfe::NfeEmissao nfce;
  DestinatarioDaNota(nfce, {d}, false);
  EXPECT_EQ(nfce.pessoa().cpfcnpj(), "52998224725");
  EXPECT_EQ(nfce.pessoa().telefone(), "11999990000");
  // The phone goes along with the CPF, but the name waits for a whole address; the NF-e below
  // takes the name regardless.
  EXPECT_EQ(nfce.pessoa().nome(), "") << "an incomplete address: CPF only";
  ::nfe::NfeEmissao nfe;
  DestinatarioDaNota(nfe, {d}, true);
  EXPECT_EQ(nfe.pessoa().nome(), "MARIA");
  // The exemption is recognised despite the lower case and the surrounding spaces.
  EXPECT_TRUE(nfe.pessoa().isentoie());
  // These seven fields together make the address whole. The "x" values show that presence is
  // tested, not content.
  p->set_endcep("x");
  p->set_endbairro("x");
  p->set_endcidade("x");
  p->set_endcidadecodigo("x");
  p->set_endendereco("x");
  p->set_enduf("x");
  p->set_endnumero("x");
  ::nfe::NfeEmissao completa;
  DestinatarioDaNota(completa, {d}, false);
  EXPECT_EQ(completa.pessoa().nome(), "MARIA");
  EXPECT_EQ(completa.pessoa().endcidadecod(), "x");
  ::nfe::NfeEmissao vazia;
  DestinatarioDaNota(vazia, {Doc(2)}, false);
  // The recipient stays unset instead of becoming an empty message.
  EXPECT_FALSE(vazia.has_pessoa());
}

TEST(Natureza, LoanAndRentalGroups) {
  auto comodato = Doc(1);
  auto l = Linha("A", 1, 1);
  l.set_comodato(true);
  *comodato.add_produtos() = l;
  auto locacao = Doc(2);
  auto r = Linha("B", 1, 1);
  r.set_locacao(true);
  *locacao.add_produtos() = r;
  // One document holding both kinds of line gets the combined nature instead of the first line's.
  auto ambos = comodato;
  *ambos.add_produtos() = r;
  auto comum = Doc(3);
  *comum.add_produtos() = Linha("C", 1, 1);
  EXPECT_EQ(NaturezaDoPedido(comodato), kNaturezaComodato);
  EXPECT_EQ(NaturezaDoPedido(locacao), kNaturezaLocacao);
  EXPECT_EQ(NaturezaDoPedido(ambos), kNaturezaComodatoLocacao);
  EXPECT_EQ(NaturezaDoGrupo({comodato, comodato}), kNaturezaComodato);
  // A single ordinary document is enough to leave the group without a nature.
  EXPECT_EQ(NaturezaDoGrupo({comodato, comum}), "");
}

TEST(Montagem, RefusalsPurchaseDataAndCarrier) {
  ::config::Config cfg;
  // Every line shipped earlier: nothing to put on the note.
  auto d = Doc(1);
  auto l = Linha("A", 1, 1);
  l.set_locacao(true);
  l.set_skip_stock_decrease(true);
  *d.add_produtos() = l;
  auto vazio = MontaEmissao({d}, cfg, "nfce", true, absl::Now());
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(vazio.status().message(), kSemMercadoria);

  auto a = Doc(2), b = Doc(3);
  *a.add_produtos() = Linha("A", 1, 1);
  *b.add_produtos() = Linha("B", 1, 1);
  a.mutable_customer_purchase()->set_order_number("OC-1");
  // An empty purchase message counts as no purchase data, which still differs from "OC-1" on the
  // other document.
  b.mutable_customer_purchase();  // all parts empty: none
  auto diferentes = MontaEmissao({a, b}, cfg, "nfe", false, absl::Now());
  EXPECT_EQ(diferentes.status().message(), kComprasDiferentes);
  EXPECT_TRUE(MontaEmissao({a, b}, cfg, "nfce", false, absl::Now()).ok())
      << "an NFC-e has no purchase data";
  b.mutable_customer_purchase()->set_order_number("OC-1");
  auto iguais = MontaEmissao({a, b}, cfg, "nfe", false, absl::Now());
  ASSERT_TRUE(iguais.ok());
  EXPECT_EQ(iguais->nota.compra().pedido(), "OC-1");

  // Carrier group.
  auto t = Doc(4);
  t.mutable_delivery()->set_carrier_person_id("transp-1");
  t.mutable_delivery()->set_freight_mode("emi");
  t.mutable_delivery()->set_vehicle_plate("ABC1234");
  ::nfe::NfeEmissao n;
  // The pointer has three meanings: null when no carrier is named, an error from the registry, or
  // the person found.
  absl::StatusOr<::person::Person> sumiu = absl::NotFoundError("não achei");
  EXPECT_EQ(TransporteDaNota(n, t, &sumiu).code(), absl::StatusCode::kNotFound)
      << "the registry's error unchanged";
  absl::StatusOr<::person::Person> semId = ::person::Person();
  // A person without an id counts as no longer registered, even though the lookup itself
  // succeeded.
  EXPECT_EQ(TransporteDaNota(n, t, &semId).message(), kTransportadorSumiu);
  ::person::Person pessoa;
  pessoa.set_id("transp-1");
  pessoa.set_name("TRANSPORTES LTDA");
  pessoa.set_cpf_cnpj("11222333000181");
  absl::StatusOr<::person::Person> ok = pessoa;
  ::nfe::NfeEmissao g;
  ASSERT_TRUE(TransporteDaNota(g, t, &ok).ok());
  EXPECT_EQ(g.transp_nome(), "TRANSPORTES LTDA");
  EXPECT_EQ(g.transp_mod_frete(), "emi");
  EXPECT_EQ(g.transp_veic_placa(), "ABC1234");
  EXPECT_EQ(g.transp_endereco(), "") << "no address, no address fields";
  ::nfe::NfeEmissao semEntrega;
  ASSERT_TRUE(TransporteDaNota(semEntrega, Doc(5), nullptr).ok());
  EXPECT_EQ(semEntrega.transp_mod_frete(), "");
}

}  // namespace
}  // namespace dv::pedido
