// Processed notes read into stored notes: a round trip through the layout
// writer and small hand-written documents for the rules the writer cannot
// produce (denied notes, fallbacks, groups the reader skips).
#include "apps/dfe/nfe/xml_para_nota.h"

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "google/protobuf/util/time_util.h"
#include "gtest/gtest.h"
#include "models/app_context.h"

namespace dv::nfe {
namespace {

using google::protobuf::util::TimeUtil;
namespace dc = dfecomponent;

// The access key spells out the fields set in Nota(): state 35, year and month 2612, issuer CNPJ
// 12345678000195, model 55, series 003, number 000001234, emission type 1, code 00000001 and check
// digit 6. Changing one of those fields means changing this key with it, or the note and its key
// stop agreeing.
const std::string kChave = "35261212345678000195550030000012341000000016";

// Source document of the round trip and of each row in the situation test. Its amounts are
// consistent with each other and mostly distinct, so a value read into the wrong field usually
// fails an assertion instead of passing by coincidence.
dc::NFe Nota() {
  dc::NFe n;
  auto& i = n.InfNFe;
  i.Ide.CUF = 35;
  i.Ide.CNF = "00000001";
  i.Ide.NatOp = "VENDA DE MERCADORIA";
  i.Ide.Mod = "55";
  i.Ide.Serie = 3;
  i.Ide.NNF = 1234;
  i.Ide.ChNFe = kChave;
  i.Ide.DhEmi = types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 30, 0), dc::FusoBRT());
  // Thirty minutes after the emission on purpose: with equal times the exit-time assertion could
  // not tell a value that was read from the fallback to the emission time, which the NFC-e test
  // covers.
  i.Ide.DhSaiEnt = types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 11, 0, 0), dc::FusoBRT());
  i.Ide.TpNF = "1";
  i.Ide.IdDest = "2";
  i.Ide.CMunFG = "3550308";
  i.Ide.TpImp = "1";
  i.Ide.TpEmis = "1";
  i.Ide.CDV = "6";
  i.Ide.TpAmb = "2";
  i.Ide.FinNFe = "4";
  i.Ide.IndFinal = "0";
  i.Ide.ProcEmi = "0";
  i.Ide.VerProc = "1.0";
  dc::NFRef ref;
  ref.RefNFe = "35261112345678000195550010000000101000000107";
  i.Ide.NFRef.push_back(ref);
  i.Emit.CNPJ = "12345678000195";
  i.Emit.XNome = "EMPRESA TESTE";
  // Filled by position, so the order of the address struct's fields matters here; the empty
  // strings hold the place of fields that have no value.
  i.Emit.EnderEmit = {"RUA A", "1",        "",     "CENTRO", "3550308", "SAO PAULO",
                      "SP",    "01001000", "1058", "BRASIL", ""};
  i.Emit.IE = "111111111111";
  i.Emit.CRT = "3";
  i.Dest.CNPJ = "11222333000181";
  // Holds characters that XML must escape, so the name comes back equal only if the writer escapes
  // them and the reader unescapes them.
  i.Dest.XNome = "Cliente & Filhos <Ltda>";
  i.Dest.EnderDest = {
      "RUA B", "20", "", "JARDIM DAS FLORES", "3304557", "RIO DE JANEIRO", "RJ", "20000000",
      "",      "",   ""};
  i.Dest.IndIEDest = "1";
  i.Dest.IE = "12345678";
  // Only the delivery place is filled. The pickup place stays empty, and the test expects the
  // stored note to have no such message at all.
  i.Entrega.CNPJ = "11222333000181";
  i.Entrega.XLgr = "RUA DA ENTREGA";
  i.Entrega.Nro = "5";
  i.Entrega.XCpl = "FUNDOS";
  i.Entrega.XBairro = "PORTO";
  i.Entrega.CMun = "3304557";
  i.Entrega.XMun = "RIO DE JANEIRO";
  i.Entrega.UF = "RJ";
  dc::Det d;
  d.Prod.CProd = "P-1";
  d.Prod.CEAN = "7891234567895";
  d.Prod.XProd = "A & B <X>";
  d.Prod.NCM = "27101259";
  d.Prod.CFOP = "6102";
  d.Prod.UCom = "LT";
  d.Prod.QCom = 40;
  d.Prod.VUnCom = 6.25;
  d.Prod.VProd = 250;
  // Dirty on purpose: the hyphen must be gone from the stored code, which is expected as
  // 7891234567895. The unit below is likewise expected back as LITRO, in capitals and without its
  // accent.
  d.Prod.CEANTrib = "789-1234567895";
  d.Prod.UTrib = "lítro";
  d.Prod.QTrib = 40;
  d.Prod.VUnTrib = 6.25;
  // The discount of the XML is expected in desconto_rateado, while desconto_valor stays at 0. It
  // also explains the tax base used below: 250 - 5 = 245.
  d.Prod.VDesc = 5;
  d.Prod.VFrete = 2.5;
  d.Prod.VOutro = 1;
  d.Prod.IndTot = "1";
  dc::Rastro r;
  r.NLote = "L1";
  r.QLote = 2;
  // Day-only values are built at midnight UTC. For the batch dates the stored instant is compared
  // with this one unchanged, unlike the instalment's due date, which is expected at midnight in
  // the business zone.
  r.DFab.t = types::Time::FromCivil(absl::CivilSecond(2026, 1, 2, 0, 0, 0), absl::UTCTimeZone());
  r.DVal.t = types::Time::FromCivil(absl::CivilSecond(2027, 1, 2, 0, 0, 0), absl::UTCTimeZone());
  d.Prod.Rastro.push_back(r);
  d.Prod.Med = dc::Med{"1234567890123", "", 99.9};
  d.Prod.Comb.CProdANP = "320102001";
  d.Prod.Comb.DescANP = "GASOLINA C COMUM";
  d.Prod.Comb.UFCons = "RJ";
  d.Prod.Comb.PBio = 14;
  auto& icms = d.Imposto.ICMS.ICMS10;
  // Filled by position. The own tax is 245 x 12% = 29.40; the substitution tax is 300 x 20% = 60,
  // less the 29.40 already charged, which gives 30.60. The 40 is the margin the test reads back as
  // mva.
  icms = {"0", "10", "3", 245, 12, 29.4, "4", 40, 10, 300, 20, 30.6};
  d.Imposto.IPI.CEnq = "999";
  d.Imposto.IPI.IPITrib = {"50", 245, 10, 24.5};
  // 245 x 1.65% = 4.0425, kept as 4.04; the COFINS line gives 245 x 7.6% = 18.62.
  d.Imposto.PIS.PISAliq = {"01", 245, 1.65, 4.04};
  d.Imposto.COFINS.COFINSAliq = {"01", 245, 7.6, 18.62};
  d.Imposto.IBSCBS.CST = "000";
  d.Imposto.IBSCBS.CClassTrib = "000001";
  // With a base of 245, the state rate of 0.1% gives 0.245, written as 0.25, and the CBS rate of
  // 0.9% gives 2.205, written as 2.21.
  d.Imposto.IBSCBS.GIBSCBS.VBC = 245;
  d.Imposto.IBSCBS.GIBSCBS.GIBSUF.PIBSUF = 0.1;
  d.Imposto.IBSCBS.GIBSCBS.GIBSUF.VIBSUF = 0.25;
  d.Imposto.IBSCBS.GIBSCBS.VIBS = 0.25;
  d.Imposto.IBSCBS.GIBSCBS.GCBS.PCBS = 0.9;
  d.Imposto.IBSCBS.GIBSCBS.GCBS.VCBS = 2.21;
  i.Det.push_back(d);
  auto& t = i.Total.ICMSTot;
  t.VBC = 245;
  t.VICMS = 29.4;
  t.VBCST = 300;
  t.VST = 30.6;
  t.VProd = 250;
  t.VDesc = 5;
  t.VFrete = 2.5;
  t.VOutro = 1;
  t.VIPI = 24.5;
  t.VPIS = 4.04;
  t.VCOFINS = 18.62;
  // 250 of goods - 5 discount + 2.5 freight + 1 other costs + 24.5 IPI + 30.6 substitution tax =
  // 303.6. PIS, COFINS, IBS and CBS are not added on top.
  t.VNF = 303.6;
  t.VTotTrib = 50;
  i.Total.IBSCBSTot.TemIbsCbs = true;
  i.Total.IBSCBSTot.VBCIBSCBS = 245;
  i.Total.IBSCBSTot.GIBS.GIBSUF.VIBSUF = 0.25;
  i.Total.IBSCBSTot.GIBS.VIBS = 0.25;
  i.Total.IBSCBSTot.GCBS.VCBS = 2.21;
  i.Transp.ModFrete = "0";
  i.Transp.Transporta.CNPJ = "99888777000166";
  i.Transp.Transporta.XNome = "TRANSPORTES";
  i.Transp.Transporta.UF = "SP";
  i.Transp.VeicTransp = {"ABC1D23", "SP", ""};
  // Two volumes with the same kind, so that the test can check that each gets its own id, and with
  // net weights of 10.5 and 4.5, which must add up to the note's 15.
  i.Transp.Vol.push_back({1, "CAIXA", "A", "1", 10.5, 11});
  i.Transp.Vol.push_back({2, "CAIXA", "B", "2", 4.5, 5});
  i.Cobr.Fat = {"1234", 303.6, 0, 303.6};
  dc::Dup dup;
  dup.NDup = "001";
  dup.DVenc.t =
      types::Time::FromCivil(absl::CivilSecond(2027, 1, 16, 0, 0, 0), absl::UTCTimeZone());
  dup.VDup = 303.6;
  i.Cobr.Dup.push_back(dup);
  dc::DetPag p;
  p.TPag = "15";
  p.VPag = 303.6;
  i.Pag.DetPag.push_back(p);
  i.InfAdic.InfCpl = "OBS DA NOTA";
  i.Compra.XPed = "PED-9";
  return n;
}

// Builds the protocol element for a given status code. The number, key and time are the same
// whatever the code is, so a protocol or date that ends up empty in the stored note is the
// reader's choice and not a gap in the input.
std::string Protocolo(int64_t cstat) {
  dc::ProtNFe p;
  p.Versao = "4.00";
  p.InfProt.TpAmb = "2";
  p.InfProt.ChNFe = kChave;
  // One minute and five seconds after the emission, so the authorisation time cannot be confused
  // with the emission time.
  p.InfProt.DhRecbto =
      types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 31, 5), dc::FusoBRT());
  p.InfProt.NProt = "135260000000001";
  p.InfProt.CStat = cstat;
  return dc::GetXml(p);
}

// Parses a processed document. ASSERT_TRUE cannot be used in a function that returns a value, so a
// parse error is recorded with EXPECT_TRUE and an empty document is returned: the test goes on
// without dereferencing the error, and is already marked as failed.
dc::NfeProc Le(const std::string& xml) {
  auto p = dc::CarregaXml(xml);
  EXPECT_TRUE(p.ok()) << p.status();
  return p.ok() ? *p : dc::NfeProc{};
}

// Request context with an organisation and a user; the round trip expects UserId and UserFullName
// back as the note's user_id and user_name.
Context Usuario() {
  models::AppContext app;
  app.OrgId = "1";
  app.UserId = "u1";
  app.UserFullName = "Operador";
  return Context()
      .WithValue(std::string("org"), std::string("1"))
      .WithValue(std::string(models::kAppContextKey), app);
}

// These overloads bring protobuf timestamps and types::Time to whole Unix seconds, so both kinds
// compare as integers and the assertions ignore fractions of a second.
int64_t Segundos(const google::protobuf::Timestamp& ts) { return ts.seconds(); }
int64_t Segundos(const types::Time& t) { return absl::ToUnixSeconds(t.instant()); }

// Path of the data: Nota() becomes XML, is joined with a protocol of code 100, parsed back by Le
// and converted. A failure here can therefore come from the writer, the parser or the conversion.
TEST(NfeProcToNfe, RoundTripFromTheLayoutWriter) {
  const dc::NFe origem = Nota();
  auto texto = dc::NFeMontaNFeProc(dc::NfeXml(origem), Protocolo(100));
  // Stops the test at once, because the next line dereferences the text.
  ASSERT_TRUE(texto.ok());
  const ::nfe::Nfe n = NfeProcToNfe(Usuario(), Le(*texto));

  EXPECT_EQ(n.situacao(), "AUTORIZADA");
  EXPECT_EQ(n.protocolo(), "135260000000001");
  EXPECT_EQ(
      Segundos(n.data_hora_autorizacao()),
      Segundos(types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 31, 5), dc::FusoBRT())));
  EXPECT_EQ(n.tipo(), "nfe");
  EXPECT_EQ(n.numero(), 1234);
  EXPECT_EQ(n.serie(), 3);
  EXPECT_EQ(n.chave(), kChave);
  // The stored XML must equal the text that was parsed, character for character, and not a version
  // written again from the parsed fields.
  EXPECT_EQ(n.xml_autorizacao(), *texto);
  EXPECT_EQ(n.tipo_ambiente(), "h");
  EXPECT_TRUE(n.importada());
  EXPECT_EQ(n.natureza_operacao(), "VENDA DE MERCADORIA");
  EXPECT_EQ(n.forma_emissao(), "nor");
  EXPECT_EQ(Segundos(n.data_hora_emissao()), Segundos(origem.InfNFe.Ide.DhEmi));
  EXPECT_EQ(Segundos(n.data_hora_saida()), Segundos(origem.InfNFe.Ide.DhSaiEnt));
  EXPECT_EQ(n.obs(), "OBS DA NOTA");
  EXPECT_EQ(n.compra().pedido(), "PED-9");
  EXPECT_EQ(n.finalidade_emissao(), "dev");
  EXPECT_EQ(n.tipo_operacao(), "s");
  EXPECT_TRUE(n.emitente().cnpj().empty());  // the issuer only serves the import's check

  EXPECT_EQ(n.pessoa().nome(), "Cliente & Filhos <Ltda>");
  EXPECT_EQ(n.pessoa().cpfcnpj(), "11222333000181");
  EXPECT_EQ(n.pessoa().ie(), "12345678");
  EXPECT_EQ(n.pessoa().endbairro(), "JARDIM DAS FLORES");
  EXPECT_EQ(n.pessoa().endcidadecod(), "3304557");
  EXPECT_EQ(n.local_entrega().complemento(), "FUNDOS");
  EXPECT_EQ(n.local_entrega().cpf_cnpj(), "11222333000181");
  EXPECT_FALSE(n.has_local_retirada());

  ASSERT_EQ(n.produtos_size(), 1);
  const auto& it = n.produtos(0);
  // The XML has no item id, so a non-empty one shows that the conversion made it.
  EXPECT_FALSE(it.id().empty());
  EXPECT_EQ(it.codigo(), "P-1");
  EXPECT_EQ(it.codigo_ean_trib(), "7891234567895");
  EXPECT_EQ(it.un_trib_nfe(), "LITRO");
  // The name in the XML goes to produto_nome_nfe. The plain produto_nome stays empty because it
  // belongs to the catalogue, which the conversion does not consult.
  EXPECT_EQ(it.produto_nome_nfe(), "A & B <X>");
  EXPECT_TRUE(it.produto_nome().empty());
  EXPECT_EQ(it.cfop(), "6102");
  EXPECT_DOUBLE_EQ(it.quantidade(), 40);
  EXPECT_EQ(it.un(), "LT");
  EXPECT_DOUBLE_EQ(it.valor_unitario(), 6.25);
  EXPECT_DOUBLE_EQ(it.total(), 250);
  EXPECT_DOUBLE_EQ(it.desconto_rateado(), 5);
  EXPECT_DOUBLE_EQ(it.desconto_valor(), 0);
  EXPECT_DOUBLE_EQ(it.valor_frete(), 2.5);
  EXPECT_DOUBLE_EQ(it.valor_outras_despesas(), 1);
  const auto& icms = it.impostos().icms();
  EXPECT_EQ(icms.cst(), "10");
  EXPECT_EQ(icms.mod_bc(), "3");
  EXPECT_DOUBLE_EQ(icms.aliquota(), 12);
  EXPECT_DOUBLE_EQ(icms.mva(), 40);
  EXPECT_DOUBLE_EQ(icms.stbasevalor(), 300);
  EXPECT_DOUBLE_EQ(icms.stvalor(), 30.6);
  EXPECT_EQ(it.impostos().ipi().cst(), "50");
  EXPECT_DOUBLE_EQ(it.impostos().ipi().valor(), 24.5);
  EXPECT_EQ(it.impostos().ipi().codigo_enquadramento(), "999");
  EXPECT_DOUBLE_EQ(it.impostos().pis().aliquota(), 1.65);
  EXPECT_DOUBLE_EQ(it.impostos().cofins().valor(), 18.62);
  const auto& ibs = it.impostos().ibscbs();
  EXPECT_EQ(ibs.cst(), "000");
  EXPECT_EQ(ibs.c_class_trib(), "000001");
  EXPECT_DOUBLE_EQ(ibs.base_valor(), 245);
  EXPECT_DOUBLE_EQ(ibs.ibs_uf().aliquota(), 0.1);
  EXPECT_DOUBLE_EQ(ibs.cbs().valor(), 2.21);
  EXPECT_EQ(it.posto().codigoanp(), "320102001");
  EXPECT_DOUBLE_EQ(it.posto().percentualmistbio(), 14);
  ASSERT_EQ(it.rastro_size(), 1);
  EXPECT_EQ(it.rastro(0).lote(), "L1");
  EXPECT_EQ(Segundos(it.rastro(0).validade()),
            Segundos(origem.InfNFe.Det[0].Prod.Rastro[0].DVal.t));
  EXPECT_EQ(it.cprod_anvisa(), "1234567890123");
  EXPECT_DOUBLE_EQ(it.vpmc(), 99.9);

  ASSERT_EQ(n.pagamentos_size(), 1);
  // The single payment code of the XML, 15, fills both the code and the id of the payment form.
  EXPECT_EQ(n.pagamentos(0).formapagamentocodigo(), "15");
  EXPECT_EQ(n.pagamentos(0).formapagamentoid(), "15");
  ASSERT_EQ(n.duplicatas_size(), 1);
  EXPECT_EQ(n.duplicatas(0).numero(), "001");
  // the day as written, at midnight in the business zone
  EXPECT_EQ(
      Segundos(n.duplicatas(0).vencimento()),
      Segundos(types::Time::FromCivil(absl::CivilSecond(2027, 1, 16, 0, 0, 0), dc::FusoBRT())));
  EXPECT_EQ(n.transp_cpf_cnpj(), "99888777000166");
  EXPECT_EQ(n.transp_veic_placa(), "ABC1D23");
  // Summed over the volumes: 10.5 + 4.5 = 15.
  EXPECT_DOUBLE_EQ(n.transp_peso_liquido(), 15);
  ASSERT_EQ(n.volumes_size(), 2);
  EXPECT_NE(n.volumes(0).id(), n.volumes(1).id());
  EXPECT_EQ(n.volumes(1).marca(), "B");
  EXPECT_DOUBLE_EQ(n.subtotal(), 250);
  EXPECT_DOUBLE_EQ(n.total(), 303.6);
  EXPECT_DOUBLE_EQ(n.valor_icms_st_bc(), 300);
  EXPECT_DOUBLE_EQ(n.total_tributos(), 50);
  EXPECT_DOUBLE_EQ(n.totais().ibs_cbs_total().valor_base(), 245);
  EXPECT_DOUBLE_EQ(n.totais().ibs_cbs_total().cbs().valor(), 2.21);
  ASSERT_EQ(n.referencias_size(), 1);
  EXPECT_EQ(n.referencias(0).chave(), "35261112345678000195550010000000101000000107");
  EXPECT_TRUE(n.has_created_at());
  EXPECT_EQ(n.user_id(), "u1");
  EXPECT_EQ(n.user_name(), "Operador");
}

// Each row gives a status code, the expected situation and which of three groups of fields is
// filled. Authorised notes have protocol and authorisation time; denied ones keep the protocol but
// no time; for cancelled ones the number and time go to the cancellation fields and protocolo
// stays empty. Code 204 stands for a code outside the mapped ones and leaves all of them empty.
TEST(NfeProcToNfe, SituationFromTheProtocol) {
  struct Caso {
    int64_t cstat;
    std::string situacao;
    bool protocolo, autorizacao, cancelamento;
  } casos[] = {
      {100, "AUTORIZADA", true, true, false}, {150, "AUTORIZADA", true, true, false},
      {101, "CANCELADA", false, false, true}, {135, "CANCELADA", false, false, true},
      {110, "DENEGADA", true, false, false},  {205, "DENEGADA", true, false, false},
      {301, "DENEGADA", true, false, false},  {302, "DENEGADA", true, false, false},
      {303, "DENEGADA", true, false, false},  {204, "", false, false, false},
  };
  for (const auto& c : casos) {
    auto texto = dc::NFeMontaNFeProc(dc::NfeXml(Nota()), Protocolo(c.cstat));
    // Inside the loop this ends the whole test and not just the row, so later codes are not tried
    // after a failure to build the document.
    ASSERT_TRUE(texto.ok());
    const ::nfe::Nfe n = NfeProcToNfe(Usuario(), Le(*texto));
    EXPECT_EQ(n.situacao(), c.situacao) << c.cstat;
    // The table says whether the field is filled and empty() says the reverse, hence the negation.
    // The code streamed at the end names the failing row.
    EXPECT_EQ(n.protocolo().empty(), !c.protocolo) << c.cstat;
    EXPECT_EQ(n.has_data_hora_autorizacao(), c.autorizacao) << c.cstat;
    EXPECT_EQ(n.protocolo_cancelamento().empty(), !c.cancelamento) << c.cstat;
    EXPECT_EQ(n.has_data_hora_cancelamento(), c.cancelamento) << c.cstat;
  }
}

// A hand-written NFC-e with what the writer never produces.
const char* kNfce =
    R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe35261212345678000195650010000000011000000010" versao="4.00">
<ide><cUF>35</cUF><cNF>00000001</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1</nNF>
<dhEmi>2026-12-17T10:30:00-03:00</dhEmi><tpNF>0</tpNF><tpEmis>9</tpEmis><tpAmb>1</tpAmb><finNFe>9</finNFe>
<gPagAntecipado><refNFe>R1</refNFe><refNFe>R2</refNFe></gPagAntecipado></ide>
<emit><CNPJ>12345678000195</CNPJ></emit>
<dest><CPF>12345678909</CPF><xNome>Ana</xNome><enderDest><xBairro>BAIRRO COM UM NOME BEM COMPRIDO X</xBairro></enderDest></dest>
<det nItem="1"><prod><cProd></cProd><cEAN>7891234567895</cEAN><cEANTrib>SEM GTIN</cEANTrib><CFOP>5405</CFOP></prod>
<imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102><ICMS00><orig>1</orig><CST>00</CST><vBC>10</vBC></ICMS00></ICMS>
<PISST><vBC>10</vBC><pPIS>1.65</pPIS><vPIS>0.17</vPIS></PISST>
<COFINS><COFINSOutr><CST>99</CST><vBC>10</vBC><pCOFINS>7.6</pCOFINS><vAliqProd>0.5</vAliqProd><vCOFINS>5</vCOFINS></COFINSOutr></COFINS>
<IBSCBS><CST>620</CST><cClassTrib>620001</cClassTrib><gIBSCBSMono>
<gMonoPadrao><qBCMono>100</qBCMono><adRemIBS>0.1</adRemIBS><adRemCBS>0.9</adRemCBS><vIBSMono>10</vIBSMono><vCBSMono>90</vCBSMono></gMonoPadrao>
<gMonoRet><qBCMonoRet>50</qBCMonoRet><adRemIBSRet>0.2</adRemIBSRet><adRemCBSRet>0.8</adRemCBSRet><vIBSMonoRet>10</vIBSMonoRet><vCBSMonoRet>40</vCBSMonoRet></gMonoRet>
<vTotIBSMonoItem>20</vTotIBSMonoItem><vTotCBSMonoItem>130</vTotCBSMonoItem></gIBSCBSMono></IBSCBS></imposto></det>
<det nItem="2"><prod><cProd>2</cProd></prod><imposto><ICMS><ICMS02><orig>0</orig><CST>02</CST></ICMS02></ICMS></imposto></det>
<det nItem="3"><prod><cProd>3</cProd></prod><imposto><ICMS><ICMS60><orig>0</orig><CST>60</CST><vBCSTRet>20</vBCSTRet><pST>18</pST><vICMSSubstituto>1.5</vICMSSubstituto><vICMSSTRet>3.6</vICMSSTRet></ICMS60></ICMS>
<IPI><cEnq>999</cEnq><IPINT><CST>53</CST></IPINT></IPI></imposto></det>
<det nItem="4"><prod><cProd>4</cProd></prod><imposto><ICMS><ICMS90><orig>0</orig><CST>90</CST><modBC>3</modBC><vBC>40</vBC><pICMS>7</pICMS></ICMS90></ICMS></imposto></det>
<total><ICMSTot><vNF>10</vNF></ICMSTot></total>
</infNFe><infNFeSupl><qrCode>x</qrCode></infNFeSupl></NFe></nfeProc>)";

// The document has no protocol, which is why situation and key are empty although infNFe carries a
// key in its Id. Each of its four items leaves out or doubles some groups, to pin down what the
// conversion falls back to and which group wins.
TEST(NfeProcToNfe, HandWrittenNfceFallbacksAndSkippedGroups) {
  const ::nfe::Nfe n = NfeProcToNfe(Usuario(), Le(kNfce));
  EXPECT_EQ(n.tipo(), "nfce");
  EXPECT_EQ(n.situacao(), "");
  EXPECT_EQ(n.chave(), "");  // only the protocol's key is taken
  EXPECT_EQ(n.tipo_ambiente(), "p");
  EXPECT_EQ(n.forma_emissao(), "cont");
  // finNFe is 9 in the document and ends up as a normal note, whereas the 4 of the round trip
  // becomes "dev".
  EXPECT_EQ(n.finalidade_emissao(), "nor");
  EXPECT_EQ(n.tipo_operacao(), "e");
  // The document has no dhSaiEnt, so the exit time falls back to the emission time.
  EXPECT_EQ(n.data_hora_saida().seconds(), n.data_hora_emissao().seconds());
  ASSERT_EQ(n.pag_antecipado_refs_size(), 2);
  EXPECT_EQ(n.pag_antecipado_refs(1), "R2");
  EXPECT_FALSE(n.has_compra());
  EXPECT_EQ(n.pessoa().cpfcnpj(), "12345678909");
  EXPECT_EQ(n.pessoa().endbairro(), "BAIRRO COM UM NOME BEM COMPRID");  // first 30 bytes
  // The document does have a qrCode, in infNFeSupl; the conversion leaves it out of the stored
  // note.
  EXPECT_TRUE(n.qrcode().empty());

  ASSERT_EQ(n.produtos_size(), 4);
  const auto& a = n.produtos(0);
  // cProd is present but empty, so the item's code falls back to its cEAN.
  EXPECT_EQ(a.codigo(), "7891234567895");
  EXPECT_EQ(a.codigo_ean_trib(), "");
  EXPECT_EQ(a.impostos().icms().cst(), "00");  // ICMS00 is read before ICMSSN102
  EXPECT_EQ(a.impostos().icms().origem(), "1");
  // The item has no IPI group and, of PIS, only the substitution group. Both taxes still get the
  // code 99, and the amounts of PISST go to the substitution fields, not to the ordinary base and
  // value.
  EXPECT_EQ(a.impostos().ipi().cst(), "99");
  EXPECT_EQ(a.impostos().pis().cst(), "99");
  EXPECT_DOUBLE_EQ(a.impostos().pis().st_base_valor(), 10);
  EXPECT_DOUBLE_EQ(a.impostos().pis().st_valor(), 0.17);
  EXPECT_EQ(a.impostos().cofins().cst(), "99");
  // The group carries both a percentage, 7.6, and an amount per unit, 0.5; the amount per unit
  // wins.
  EXPECT_DOUBLE_EQ(a.impostos().cofins().aliquota(), 0.5);
  const auto& m = a.impostos().ibscbs().monofasia();
  // With both a standard and a retained group present, the retained one decides the profile and
  // the main quantity and rates: 50 and 0.8, not 100 and 0.9. Each group is still kept on its own,
  // with 90 and 40 of CBS, which add up to the item's total of 130.
  EXPECT_EQ(m.perfil_monofasico(), ::tributacao::PERFIL_MONOFASICO_SUBSTITUIDO);
  EXPECT_DOUBLE_EQ(m.quantidade_base_calculo(), 50);
  EXPECT_DOUBLE_EQ(m.aliquota_adrem_cbs(), 0.8);
  EXPECT_DOUBLE_EQ(m.monofasia_padrao().valor_cbs(), 90);
  EXPECT_DOUBLE_EQ(m.monofasia_ret().valor_cbs(), 40);
  EXPECT_DOUBLE_EQ(m.total_cbs(), 130);
  EXPECT_FALSE(a.impostos().ibscbs().has_cbs());

  const auto& b = n.produtos(1);
  // An unread ICMS group still leaves an ICMS message, only with an empty code, so has_icms() does
  // not prove that a tax group was understood.
  EXPECT_TRUE(b.impostos().has_icms());
  EXPECT_EQ(b.impostos().icms().cst(), "");  // ICMS02 is not read
  EXPECT_EQ(b.impostos().cofins().cst(), "99");
  EXPECT_FALSE(b.impostos().has_ibscbs());
  // The fuel message exists although the item has no fuel data, so its presence alone does not
  // mark an item as fuel.
  EXPECT_TRUE(b.has_posto());
  EXPECT_EQ(b.un(), "");

  const auto& c = n.produtos(2);
  EXPECT_EQ(c.impostos().icms().cst(), "60");
  // Reading ICMS60 also sets the flag for substitution tax retained earlier, in addition to the
  // code.
  EXPECT_TRUE(c.impostos().icms().stretido());
  EXPECT_DOUBLE_EQ(c.impostos().icms().stvalor(), 1.5);  // vICMSSubstituto, not vICMSSTRet
  EXPECT_DOUBLE_EQ(c.impostos().icms().staliquota(), 18);
  EXPECT_EQ(c.impostos().ipi().cst(), "53");

  EXPECT_DOUBLE_EQ(n.produtos(3).impostos().icms().base_valor(), 40);
  EXPECT_DOUBLE_EQ(n.total(), 10);
  EXPECT_TRUE(n.has_totais());
}

}  // namespace
}  // namespace dv::nfe
