/*
 * Checks the note-to-document mapping by running GetNfeLote whole, even where a test is named
 * after one step or one tax group. Two fixtures build a small company and a minimal NFC-e in the
 * test environment; each test sets the fields it cares about, maps the note through LoteDaNota and
 * compares the resulting model. The mapping also writes to the note, so several tests read the
 * note back afterwards. Some map the same note again, and then the second run starts from what the
 * first left in it. The tax group tests are tables whose rows carry the input codes and a lambda
 * with the expectations.
 */
#include "apps/dfe/nfe/model.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "google/protobuf/util/time_util.h"

namespace dv::nfe {
namespace {

using google::protobuf::util::TimeUtil;

::config::Config EmpresaDoLote(const std::string& uf = "SP") {
  ::config::Config c;
  c.set_id("cfg");
  // Quotes and an ampersand let the header test prove that the name reaches the model unescaped.
  c.set_nome("Loja \"Boa\" & Cia");
  c.set_cpf_cnpj("11222333000181");
  c.set_end_uf(uf);
  // The city code stays the same whatever `uf` is passed, so a test that asks for another state
  // should check only what depends on the state.
  c.set_end_cidade_codigo("3550308");
  c.mutable_dfe()->set_regime_tributario("SIMPLES");
  return c;
}

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. A malformed literal
// therefore fails the test, with the text in the message, but execution goes on with whatever `t`
// holds.
google::protobuf::Timestamp Ts(const char* rfc) {
  google::protobuf::Timestamp t;
  EXPECT_TRUE(TimeUtil::FromString(rfc, &t)) << rfc;
  return t;
}

::nfe::Nfe NfceDoLote() {
  ::nfe::Nfe n;
  // The tests that need billing, a vehicle or the state-based contingency types switch this to
  // "nfe"; those that leave it alone get the NFC-e rules.
  n.set_tipo("nfce");
  n.set_tipo_ambiente("h");
  // Number 7 and series 1 reappear zero-padded inside the access key and, for the number, as the
  // invoice number of the billing group.
  n.set_numero(7);
  n.set_serie(1);
  *n.mutable_data_hora_emissao() = Ts("2026-03-10T15:00:00Z");
  n.set_finalidade_emissao("nor");
  return n;
}

// Takes the note by non-const reference so that the caller sees what the mapping changed in it.
// The model is new on each call, so nothing in it survives from an earlier mapping; only the note
// carries state over. A failed mapping marks the test as failed and still returns the part already
// built.
model::NFe LoteDaNota(const ::config::Config& c, ::nfe::Nfe& n) {
  model::NFe m;
  EXPECT_TRUE(GetNfeLote(c, n, m).ok());
  return m;
}

TEST(GetNfeLoteTest, HeaderOfAnOfflineNfce) {
  ::nfe::Nfe n = NfceDoLote();
  // Reason and time are both set here, which gives emission type "9" on an NFC-e. The next test
  // shows that the time alone leaves it at "1".
  n.set_contingencia_motivo("EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM");
  *n.mutable_contingencia_data_hora() = Ts("2026-03-10T15:00:00Z");
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  const auto& ide = m.InfNFe.Ide;
  EXPECT_EQ(ide.Mod, "65");
  EXPECT_EQ(ide.TpImp, "4");
  EXPECT_EQ(ide.IdDest, "1");
  EXPECT_EQ(ide.TpEmis, "9");
  EXPECT_EQ(ide.TpAmb, "2");
  EXPECT_EQ(ide.VerProc, "Orvantel DF-e");
  EXPECT_EQ(ide.CUF, 35);
  EXPECT_EQ(ide.CMunFG, "3550308");
  EXPECT_EQ(ide.XJust, "EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM");
  // 15:00 UTC becomes 12:00 at offset -03:00: same instant, local notation.
  EXPECT_EQ(ide.DhEmi.RFC3339(), "2026-03-10T12:00:00-03:00");
  // Text stays plain in the model; the writers escape it once.
  EXPECT_EQ(m.InfNFe.Emit.XNome, "Loja \"Boa\" & Cia");
  EXPECT_EQ(m.InfNFe.Emit.CRT, "1");
  // Has to be an ASSERT: the substr calls below throw when their start lies beyond the end of a
  // shorter key.
  ASSERT_EQ(ide.ChNFe.size(), 44u);
  EXPECT_EQ(ide.ChNFe.substr(0, 2), "35");
  // Year and month of emission, two digits each: March 2026 gives "2603".
  EXPECT_EQ(ide.ChNFe.substr(2, 4), "2603");
  EXPECT_EQ(ide.ChNFe.substr(20, 2), "65");
  // Three digits of series followed by nine of number: 1 becomes "001" and 7 becomes "000000007".
  EXPECT_EQ(ide.ChNFe.substr(22, 12), "001000000007");
  // The emission type is part of the key, so contingency has to be decided before the key is
  // generated.
  EXPECT_EQ(ide.ChNFe.substr(34, 1), "9");
  EXPECT_TRUE(dfeutil::ValidaChaveDeAcesso(ide.ChNFe)) << ide.ChNFe;
  // The last of the 44 digits, at index 43, is the check digit, and the header must repeat the
  // same one.
  EXPECT_EQ(ide.CDV, ide.ChNFe.substr(43));
  // No payment: one "90"; an NFC-e has no billing group.
  ASSERT_EQ(m.InfNFe.Pag.DetPag.size(), 1u);
  EXPECT_EQ(m.InfNFe.Pag.DetPag[0].TPag, "90");
  EXPECT_TRUE(m.InfNFe.Cobr.Fat.NFat.empty());
  EXPECT_TRUE(n.has_pessoa());  // an empty recipient was added
}

TEST(GetNfeLoteTest, ContingencyEmissionTypeOfAnNfeByState) {
  const std::pair<const char*, const char*> casos[] = {
      {"SP", "6"}, {"BA", "7"}, {"XX", "2"}, {"S", "2"}};
  // "XX" and "S" are not states. They cover the fallback to "2", and the one-letter code also
  // checks that a value shorter than two characters still maps without an error.
  for (const auto& [uf, tp] : casos) {
    ::nfe::Nfe n = NfceDoLote();
    n.set_tipo("nfe");
    n.set_contingencia_motivo("SEM INTERNET");
    *n.mutable_contingencia_data_hora() = Ts("2026-03-10T15:00:00Z");
    model::NFe m = LoteDaNota(EmpresaDoLote(uf), n);
    EXPECT_EQ(m.InfNFe.Ide.TpEmis, tp) << uf;
  }
  // A contingency time without a reason keeps "1" but carries dhCont.
  ::nfe::Nfe n = NfceDoLote();
  *n.mutable_contingencia_data_hora() = Ts("2026-03-10T15:00:00Z");
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  EXPECT_EQ(m.InfNFe.Ide.TpEmis, "1");
  EXPECT_FALSE(m.InfNFe.Ide.DhCont.IsZero());
  EXPECT_EQ(m.InfNFe.Ide.XJust, "");
}

TEST(GetNfeLoteTest, RecipientByEnvironmentAndReseller) {
  ::nfe::Nfe n = NfceDoLote();
  n.set_tipo("nfe");
  n.mutable_pessoa()->set_nome("Maria");
  n.mutable_pessoa()->set_cpfcnpj("52998224725");
  n.mutable_pessoa()->set_revenda(true);
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  // In the test environment the fixed text replaces the name "Maria", while the document number is
  // kept.
  EXPECT_EQ(m.InfNFe.Dest.XNome, "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  EXPECT_EQ(m.InfNFe.Dest.CPF, "52998224725");
  // Follows from the reseller flag set above: a reseller is not the final consumer.
  EXPECT_EQ(m.InfNFe.Ide.IndFinal, "0");
  // Drops the reseller flag along with the name, so the next recipient starts from nothing but its
  // document.
  n.clear_pessoa();
  n.mutable_pessoa()->set_cpfcnpj("11222333000181");
  m = LoteDaNota(EmpresaDoLote(), n);
  // The fixed text replaces a name that was given; it is not invented for a recipient without one,
  // even in the test environment.
  EXPECT_EQ(m.InfNFe.Dest.XNome, "");
  // Fourteen digits land in CNPJ, where the eleven digits above went to CPF.
  EXPECT_EQ(m.InfNFe.Dest.CNPJ, "11222333000181");
  n.set_tipo_ambiente("p");
  n.mutable_pessoa()->set_nome("A<B");
  m = LoteDaNota(EmpresaDoLote(), n);
  // In production the name passes through, and "<" stays raw because escaping belongs to the
  // writers.
  EXPECT_EQ(m.InfNFe.Dest.XNome, "A<B");
}

TEST(GetNfeLoteTest, ConfigurationNotLoaded) {
  ::nfe::Nfe n = NfceDoLote();
  model::NFe m;
  absl::Status st = GetNfeLote(::config::Config(), n, m);
  // The exact text is compared, so rewording the message breaks this test. The model is not
  // inspected, since an error may leave it half filled.
  EXPECT_EQ(st.message(), "Config não carregada.");
}

TEST(GetNfeLoteTest, TransportVolumesAndWeightVolume) {
  ::nfe::Nfe n = NfceDoLote();
  n.set_tipo("nfe");
  n.set_transp_mod_frete("des");
  n.set_transp_cpf_cnpj("52998224725");
  n.set_transp_veic_placa("ABC1234");
  // The note has no volumes at this point, so this weight alone makes the mapping add one.
  n.set_transp_peso_bruto(12.5);
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  EXPECT_EQ(m.InfNFe.Transp.ModFrete, "1");
  EXPECT_EQ(m.InfNFe.Transp.Transporta.CPF, "52998224725");
  EXPECT_EQ(m.InfNFe.Transp.VeicTransp.Placa, "ABC1234");
  ASSERT_EQ(n.volumes_size(), 1);
  EXPECT_TRUE(n.volumes(0).geradopelopesodanota());
  ASSERT_EQ(m.InfNFe.Transp.Vol.size(), 1u);
  EXPECT_EQ(m.InfNFe.Transp.Vol[0].PesoB, 12.5);
  // The note still holds the volume generated by the first mapping. The second run must recognise
  // it by its flag and update 12.5 to 20, not append another.
  n.set_transp_peso_bruto(20);
  m = LoteDaNota(EmpresaDoLote(), n);
  ASSERT_EQ(n.volumes_size(), 1);  // the same volume, refreshed
  EXPECT_EQ(n.volumes(0).pesobruto(), 20);

  ::nfe::Nfe sem = NfceDoLote();
  sem.set_transp_mod_frete("sem");
  // A carrier name is set on purpose: with freight "sem" it must be left out of the model, while
  // the volumes still go in.
  sem.set_transp_nome("X");
  auto* v = sem.add_volumes();
  // This note has no weight, so no volume is generated and the count stays at the one added by
  // hand.
  v->set_quantidade(2);
  m = LoteDaNota(EmpresaDoLote(), sem);
  EXPECT_EQ(m.InfNFe.Transp.ModFrete, "9");
  EXPECT_EQ(m.InfNFe.Transp.Transporta.XNome, "");
  EXPECT_EQ(m.InfNFe.Transp.Vol.size(), 1u);
}

TEST(GetNfeLoteTest, InterstateNfeCarrierWithoutVehicle) {
  ::nfe::Nfe n = NfceDoLote();
  n.set_tipo("nfe");
  n.mutable_pessoa()->set_nome("Cliente");
  n.mutable_pessoa()->set_enduf("RJ");
  n.set_transp_mod_frete("emi");
  n.set_transp_cpf_cnpj("11222333000181");
  n.set_transp_nome("Transportes & Cia");
  n.set_transp_veic_placa("ABC1234");
  model::NFe m = LoteDaNota(EmpresaDoLote("SP"), n);
  // Company in SP and recipient in RJ: different states give "2", where the header test, with no
  // recipient state, gives "1".
  EXPECT_EQ(m.InfNFe.Ide.IdDest, "2");
  EXPECT_EQ(m.InfNFe.Transp.ModFrete, "0");
  EXPECT_EQ(m.InfNFe.Transp.Transporta.CNPJ, "11222333000181");
  EXPECT_EQ(m.InfNFe.Transp.Transporta.XNome, "Transportes & Cia");
  // The plate was set above but is dropped on this interstate note; the earlier transport test,
  // with no recipient state, keeps it.
  EXPECT_EQ(m.InfNFe.Transp.VeicTransp.Placa, "");
  EXPECT_EQ(Desc(m.InfNFe.Transp.ModFrete), "Emitente");
  // The model's general XML carries the interstate marker and the carrier.
  const std::string xml = model::GetXml(m);
  EXPECT_NE(xml.find("<idDest>2</idDest>"), std::string::npos);
  // Matching the whole element also catches double escaping, which would produce "&amp;amp;".
  EXPECT_NE(xml.find("<xNome>Transportes &amp; Cia</xNome>"), std::string::npos);
}

TEST(GetNfeLoteTest, PaymentsChangeAndReturnNote) {
  ::nfe::Nfe n = NfceDoLote();
  auto* p1 = n.add_pagamentos();
  p1->set_formapagamentocodigo("01");
  p1->set_valor(50);
  p1->set_valortroco(5);
  auto* p2 = n.add_pagamentos();
  p2->set_formapagamentocodigo("17");
  p2->set_valor(30);
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  ASSERT_EQ(m.InfNFe.Pag.DetPag.size(), 2u);
  EXPECT_EQ(m.InfNFe.Pag.DetPag[0].XPag, "Dinheiro");
  // Code "17" gets a card group too, marked "2", meaning a payment not integrated with the sales
  // system.
  EXPECT_EQ(m.InfNFe.Pag.DetPag[1].Card.TpIntegra, "2");
  EXPECT_EQ(m.InfNFe.Pag.VTroco, 5);
  // Both payments remain in the note. For a return the mapping ignores them and writes the single
  // "90" entry.
  n.set_finalidade_emissao("dev");
  m = LoteDaNota(EmpresaDoLote(), n);
  ASSERT_EQ(m.InfNFe.Pag.DetPag.size(), 1u);
  EXPECT_EQ(m.InfNFe.Pag.DetPag[0].TPag, "90");
}

TEST(GetNfeLoteTest, InstalmentsSortedAndReferencesCut) {
  ::nfe::Nfe n = NfceDoLote();
  n.set_tipo("nfe");
  n.set_total(300);
  // March, January, February: deliberately out of order, so that the sort is visible.
  for (const char* d : {"2026-03-10T12:00:00Z", "2026-01-10T12:00:00Z", "2026-02-10T12:00:00Z"}) {
    auto* dup = n.add_duplicatas();
    *dup->mutable_vencimento() = Ts(d);
    dup->set_valor(100);
  }
  dfeutil::ChaveAcesso a{.CUF = 35,
                         .DhEmi = types::Time(absl::Now()),
                         .CNPJ = "11222333000181",
                         .Mod = "55",
                         .Serie = 1,
                         .NNF = 5,
                         .TpEmis = "1"};
  dfeutil::NFeGeraChaveAcesso(a);
  dfeutil::ChaveAcesso c = a;
  c.NNF = 6;
  // The copy brings along the finished key of number 5; it is emptied so that the key for number 6
  // is generated from a blank field.
  c.ChNFe.clear();
  dfeutil::NFeGeraChaveAcesso(c);
  n.add_referencias()->set_chave(a.ChNFe);
  // An invalid key between two valid ones. The list is cut at this point, so the valid third key
  // is lost as well and one reference remains.
  n.add_referencias()->set_chave("123");
  n.add_referencias()->set_chave(c.ChNFe);
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  ASSERT_EQ(m.InfNFe.Cobr.Dup.size(), 3u);
  // Numbering happens after sorting: "001" belongs to January, though that instalment was added
  // second.
  EXPECT_EQ(m.InfNFe.Cobr.Dup[0].NDup, "001");
  EXPECT_EQ(m.InfNFe.Cobr.Dup[0].DVenc.t.Format("%Y-%m-%d"), "2026-01-10");
  // The sort is done in the note itself, not only in the model.
  EXPECT_EQ(n.duplicatas(0).vencimento().seconds(), Ts("2026-01-10T12:00:00Z").seconds());
  EXPECT_EQ(m.InfNFe.Cobr.Fat.NFat, "7");
  EXPECT_EQ(m.InfNFe.Cobr.Fat.VLiq, 300);
  ASSERT_EQ(m.InfNFe.Ide.NFRef.size(), 1u);
  EXPECT_EQ(m.InfNFe.Ide.NFRef[0].RefNFe, a.ChNFe);
}

::nfe::ItemModel Item(const std::string& cst) {
  ::nfe::ItemModel i;
  i.set_codigo("P1");
  i.set_produto_nome_nfe("Produto");
  i.set_un("UN");
  i.set_quantidade(3);
  i.set_valor_unitario(10);
  // Agrees with 3 units at 10 each; two such items make the product total of 60 checked below.
  i.set_subtotal(30);
  i.mutable_impostos()->mutable_icms()->set_cst(cst);
  i.mutable_impostos()->mutable_icms()->set_origem("0");
  return i;
}

TEST(AddProdutosTest, ProductGroup) {
  ::nfe::Nfe n = NfceDoLote();
  *n.add_produtos() = Item("102");
  auto segundo = Item("102");
  segundo.set_codigo_ean("7891234567895");
  segundo.set_untrib("CX");
  segundo.set_quantidadetrib(1);
  // Half of a rounding check. Rounding after each addition gives 0.004 to 0.00 twice, so the total
  // is 0; rounding the sum once would turn 0.008 into 0.01.
  segundo.set_desconto_valor(0.004);
  n.mutable_produtos(0)->set_desconto_valor(0.004);
  *n.add_produtos() = segundo;
  n.mutable_pessoa()->set_enduf("RJ");
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  ASSERT_EQ(m.InfNFe.Det.size(), 2u);
  const auto& p0 = m.InfNFe.Det[0].Prod;
  const auto& p1 = m.InfNFe.Det[1].Prod;
  EXPECT_EQ(p0.CEAN, "SEM GTIN");
  EXPECT_EQ(p0.CEANTrib, "SEM GTIN");
  // On this test-environment NFC-e the first item's name is replaced by the fixed text; the second
  // keeps its own.
  EXPECT_EQ(p0.XProd, "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  EXPECT_EQ(p1.XProd, "Produto");
  // Without a taxable quantity and unit of its own, the item falls back to its commercial ones, 3
  // and "UN". The second item sets "CX" and keeps it.
  EXPECT_EQ(p0.QTrib, 3);
  EXPECT_EQ(p0.UTrib, "UN");
  EXPECT_EQ(p1.UTrib, "CX");
  // The state of consumption comes from the recipient's address, not from the company's.
  EXPECT_EQ(p0.Comb.UFCons, "RJ");
  EXPECT_EQ(m.InfNFe.Total.ICMSTot.VProd, 60);
  EXPECT_EQ(m.InfNFe.Total.ICMSTot.VDesc, 0);  // rounded after each addition
}

// Each row pairs a note type and an ICMS code with the group that must be filled. Code 60 depends
// on the note type: ICMS60 on an NFC-e, ICMSST on an NF-e. Code 77 has no group, so GetCst finds
// neither origin nor code and returns just the dot.
TEST(AddProdutosTest, IcmsGroupsByCode) {
  using Confere = std::function<void(const model::Det&)>;
  struct Caso {
    const char* tipo;
    const char* cst;
    double stBase;
    double desoneracao;
    Confere confere;
  } casos[] = {
      {"nfce", "60", 0, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMS60.CST, "60");
         EXPECT_TRUE(d.Imposto.ICMS.ICMSST.CST.empty());
       }},
      {"nfe", "60", 0, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMSST.CST, "60");
         EXPECT_TRUE(d.Imposto.ICMS.ICMS60.CST.empty());
       }},
      {"nfce", "40", 0, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMS40.VICMSDeson, 0);
         // Without a relief amount no reason may be given; the next row, with 12.346, expects
         // 12.35 and reason "9".
         EXPECT_TRUE(d.Imposto.ICMS.ICMS40.MotDesICMS.empty());
       }},
      {"nfce", "40", 0, 12.346,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMS40.VICMSDeson, 12.35);
         EXPECT_EQ(d.Imposto.ICMS.ICMS40.MotDesICMS, "9");
       }},
      {"nfce", "103", 0, 0,
       [](const model::Det& d) {
         // Origin "0" and the code, joined by a dot.
         EXPECT_EQ(d.GetCst(), "0.103");
         // Codes 103, 300 and 400 share the ICMSSN102 group, which must still carry the item's own
         // code.
         EXPECT_EQ(d.Imposto.ICMS.ICMSSN102.CSOSN, "103");
       }},
      {"nfce", "300", 0, 0,
       [](const model::Det& d) { EXPECT_EQ(d.Imposto.ICMS.ICMSSN102.CSOSN, "300"); }},
      {"nfce", "400", 0, 0,
       [](const model::Det& d) { EXPECT_EQ(d.Imposto.ICMS.ICMSSN102.CSOSN, "400"); }},
      {"nfce", "203", 5, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMSSN202.CSOSN, "203");
         EXPECT_EQ(d.Imposto.ICMS.ICMSSN202.ModBCST, "4");
         EXPECT_EQ(d.Imposto.ICMS.ICMSSN202.VBCST, 5);
       }},
      {"nfce", "20", 0, 0,
       [](const model::Det& d) {
         // Unlike code 40, code 20 has its reason filled even when the relief is zero.
         EXPECT_EQ(d.Imposto.ICMS.ICMS20.MotDesICMS, "9");
         EXPECT_EQ(d.Imposto.ICMS.ICMS20.ModBC, "3");
       }},
      {"nfce", "61", 0, 0,
       [](const model::Det& d) { EXPECT_EQ(d.Imposto.ICMS.ICMS61.QBCMonoRet, 10.1235); }},
      {"nfce", "02", 0, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMS02.QBCMono, 10.1235);
         EXPECT_EQ(d.Imposto.ICMS.ICMS02.AdRemICMS, 1.47);
         EXPECT_EQ(d.Imposto.ICMS.ICMS02.VICMSMono, 14.88);
       }},
      {"nfce", "15", 0, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMS15.QBCMono, 10.1235);
         EXPECT_EQ(d.Imposto.ICMS.ICMS15.VICMSMono, 14.88);
       }},
      {"nfce", "53", 0, 0,
       [](const model::Det& d) {
         EXPECT_EQ(d.Imposto.ICMS.ICMS53.QBCMono, 10.1235);
         EXPECT_EQ(d.Imposto.ICMS.ICMS53.VICMSMono, 14.88);
       }},
      {"nfce", "77", 0, 0, [](const model::Det& d) { EXPECT_EQ(d.GetCst(), "."); }},
  };
  for (const Caso& c : casos) {
    ::nfe::Nfe n = NfceDoLote();
    n.set_tipo(c.tipo);
    auto item = Item(c.cst);
    // Has five decimals so that rounding to four shows: 10.12346 becomes 10.1235. The single-phase
    // groups take this quantity as their base.
    item.set_quantidade(10.12346);
    auto* ic = item.mutable_impostos()->mutable_icms();
    ic->set_stbasevalor(c.stBase);
    ic->set_desoneracao(c.desoneracao);
    ic->set_aliquota_monofasica(1.47);
    ic->set_valor_monofasico(14.88);
    *n.add_produtos() = item;
    model::NFe m = LoteDaNota(EmpresaDoLote(), n);
    ASSERT_EQ(m.InfNFe.Det.size(), 1u);
    SCOPED_TRACE(std::string(c.tipo) + " " + c.cst);
    c.confere(m.InfNFe.Det[0]);
    if (std::string(c.cst) == "61") {
      // The item's rounded quantity must also reach the note's totals.
      EXPECT_EQ(m.InfNFe.Total.ICMSTot.QBCMonoRet, 10.1235);
    }
    if (std::string(c.cst) == "02") {
      EXPECT_EQ(m.InfNFe.Total.ICMSTot.VICMSMono, 14.88);
    }
  }
}

// The IPI code picks between IPITrib (50) and IPINT (05, 53). The PIS code picks PISAliq (01),
// PISQtde (03), PISNT (07) or PISOutr (49 and empty). COFINS gets the same code as PIS in each
// row, so both must choose matching groups.
TEST(AddProdutosTest, IpiPisCofinsGroups) {
  struct Caso {
    const char* ipi;
    const char* pis;
    double pisSt;
    std::function<void(const model::Imposto&)> confere;
  } casos[] = {
      {"", "49", 0,
       [](const model::Imposto& i) {
         // The framing code is filled even when the item has no IPI code.
         EXPECT_EQ(i.IPI.CEnq, "999");
         EXPECT_EQ(i.PIS.PISOutr.CST, "49");
         EXPECT_EQ(i.COFINS.COFINSOutr.CST, "49");
       }},
      {"05", "", 0,
       [](const model::Imposto& i) {
         EXPECT_EQ(i.IPI.IPINT.CST, "05");
         EXPECT_EQ(i.PIS.PISOutr.CST, "");
         // An empty code still falls into the "other" group, with its base of 100 kept.
         EXPECT_EQ(i.PIS.PISOutr.VBC, 100);
       }},
      {"50", "01", 20,
       [](const model::Imposto& i) {
         EXPECT_EQ(i.IPI.IPITrib.CST, "50");
         EXPECT_EQ(i.PIS.PISAliq.CST, "01");
         // The substitution group is filled from its own base of 20, beside the regular group and
         // its base of 100.
         EXPECT_EQ(i.PISST.VBC, 20);
         EXPECT_EQ(i.COFINS.COFINSAliq.VBC, 100);
       }},
      {"53", "07", 0,
       [](const model::Imposto& i) {
         EXPECT_EQ(i.IPI.IPINT.CST, "53");
         EXPECT_EQ(i.PIS.PISNT.CST, "07");
         EXPECT_EQ(i.COFINS.COFINSNT.CST, "07");
       }},
      {"", "03", 0,
       [](const model::Imposto& i) {
         EXPECT_EQ(i.PIS.PISQtde.CST, "03");
         EXPECT_EQ(i.PIS.PISQtde.VPIS, 1.65);
       }},
  };
  for (const auto& c : casos) {
    ::nfe::Nfe n = NfceDoLote();
    auto item = Item("102");
    auto* imp = item.mutable_impostos();
    imp->mutable_ipi()->set_cst(c.ipi);
    for (auto* p : {imp->mutable_pis()}) {
      p->set_cst(c.pis);
      p->set_base_valor(100);
      p->set_valor(1.65);
      p->set_st_base_valor(c.pisSt);
    }
    imp->mutable_cofins()->set_cst(c.pis);
    imp->mutable_cofins()->set_base_valor(100);
    *n.add_produtos() = item;
    model::NFe m = LoteDaNota(EmpresaDoLote(), n);
    SCOPED_TRACE(std::string(c.ipi) + "/" + c.pis);
    c.confere(m.InfNFe.Det[0].Imposto);
  }
}

TEST(AddProdutosTest, InterstateShareAndReformFlags) {
  ::nfe::Nfe n = NfceDoLote();
  n.set_tipo("nfe");
  n.set_ibs_cbs_habilitado(true);
  // The note-level amount matches the item's 50 below; the mapping also copies it into the note's
  // tax record, which is read back further down.
  n.set_valor_icms_intere_destino(50);
  auto a = Item("00");
  a.mutable_impostos()->mutable_icms()->set_ufdestinterestadualaliquota(12);
  a.mutable_impostos()->mutable_icms()->set_ufdestvalor(50);
  auto* ib = a.mutable_impostos()->mutable_ibscbs();
  ib->set_cst("620");
  ib->mutable_monofasia()->mutable_monofasia_padrao()->set_valor_ibs(3);
  auto b = Item("00");
  b.mutable_impostos()->mutable_ibscbs()->set_cst("000");
  b.mutable_impostos()->mutable_ibscbs()->mutable_ibs_uf()->set_valor(1.005);
  *n.add_produtos() = a;
  *n.add_produtos() = b;
  model::NFe m = LoteDaNota(EmpresaDoLote(), n);
  EXPECT_EQ(m.InfNFe.Det[0].Imposto.ICMSUFDest.VICMSUFDest, 50);
  EXPECT_EQ(m.InfNFe.Total.ICMSTot.VICMSUFDest, 0);  // no FCP total: no interstate totals
  EXPECT_EQ(n.impostos().icms().valoricmsinteredestino(), 50);
  EXPECT_TRUE(m.InfNFe.Det[0].Imposto.IBSCBS.TemMonofasia);
  // The single-phase amount comes from the first item and stays in the total after the second
  // item, which has none.
  EXPECT_EQ(m.InfNFe.Total.IBSCBSTot.GMono.VIBSMono, 3);
  EXPECT_FALSE(m.InfNFe.Total.IBSCBSTot.TemMonofasia);  // the last item's flag
  EXPECT_TRUE(m.InfNFe.Total.IBSCBSTot.TemIbsCbs);
  EXPECT_TRUE(m.InfNFe.Det[1].Imposto.IBSCBS.GIBSCBSMono.LeiauteV150);  // homologation
}

}  // namespace
}  // namespace dv::nfe
