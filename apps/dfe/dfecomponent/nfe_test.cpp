/*
 * Checks the note model's derived values and its general XML text through fixed examples. Most
 * tests build a small record by hand, call one function and compare the result exactly, often from
 * a table of cases whose rows are streamed into the failure message. The later ones cover rules
 * that depend on the issue date, the merging of separated tax groups into unified ones, and the
 * order, escaping and omission of elements in the text from GetXml. The tests share no state, so
 * their order does not matter.
 */
#include "apps/dfe/dfecomponent/nfe.h"

#include <gtest/gtest.h>

#include "absl/time/civil_time.h"
#include "apps/dfe/dfecomponent/xml_geral.h"

namespace dv::dfecomponent {
namespace {

TEST(DecimalGeralTest, ShortestTextWithExponentOutsideTheUsualRange) {
  const std::pair<double, const char*> casos[] = {
      {1500000, "1.5e+06"},
      {0.00001, "1e-05"},
      {12.5, "12.5"},
      {100, "100"},
      {0, "0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {999999, "999999"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789, "1.23456789e+08"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
  };
  for (const auto& [v, esperado] : casos) EXPECT_EQ(DecimalGeral(v), esperado) << v;
}

// The rows "55" and "" show that the whole code is compared: a text that merely begins with 5, or
// an unset field, does not count.
TEST(NFeTest, SomenteIbsCbsOnlyForCreditAndDebitNotes) {
  const std::pair<const char*, bool> casos[] = {
      {"5", true}, {"6", true}, {"1", false}, {"", false}, {"55", false}};
  for (const auto& [fin, esperado] : casos) {
    NFe n;
    n.InfNFe.Ide.FinNFe = fin;
    EXPECT_EQ(n.SomenteIbsCbs(), esperado) << fin;
  }
}

TEST(DetTest, IcmsGettersTakeTheFirstPositiveValueOfTheirGroups) {
  Det so40;
  so40.Imposto.ICMS.ICMS40.Orig = "0";
  so40.Imposto.ICMS.ICMS40.CST = "40";
  // A group that is filled in but carries no amounts gives 0 from the three amount getters, while
  // GetCst still finds its origin and code and joins them with a dot.
  EXPECT_EQ(so40.GetIcmsBc(), 0);
  EXPECT_EQ(so40.GetIcmsValor(), 0);
  EXPECT_EQ(so40.GetIcmsAliquota(), 0);
  EXPECT_EQ(so40.GetCst(), "0.40");

  Det sn500;
  sn500.Imposto.ICMS.ICMSSN500.VBCSTRet = 12.5;
  EXPECT_EQ(sn500.GetIcmsBc(), 12.5);

  Det dois;
  dois.Imposto.ICMS.ICMS20.VBC = 50;
  dois.Imposto.ICMS.ICMS90.VBC = 70;
  dois.Imposto.ICMS.ICMS90.VICMS = 8.4;
  dois.Imposto.ICMS.ICMS90.PICMS = 12;
  // Each getter searches on its own. The base comes from ICMS20 (50), which is found before the 70
  // of ICMS90, yet value and rate come from ICMS90 because those fields are zero in ICMS20. The
  // three results may therefore belong to different groups.
  EXPECT_EQ(dois.GetIcmsBc(), 50);
  EXPECT_EQ(dois.GetIcmsValor(), 8.4);
  EXPECT_EQ(dois.GetIcmsAliquota(), 12);

  Det sn;
  sn.Imposto.ICMS.ICMSSN102.Orig = "2";
  sn.Imposto.ICMS.ICMSSN102.CSOSN = "102";
  // Groups that hold a CSOSN instead of a CST go through the same getter, with the same origin,
  // dot and code form.
  EXPECT_EQ(sn.GetCst(), "2.102");
  Det monofasico;  // groups outside the list are not searched
  monofasico.Imposto.ICMS.ICMS02.Orig = "0";
  monofasico.Imposto.ICMS.ICMS02.CST = "02";
  // With no searched group filled, the origin and the code are both empty and just the separator
  // is left, so callers cannot test this result for emptiness.
  EXPECT_EQ(monofasico.GetCst(), ".");
}

TEST(DescTest, CodesAndTheirDescriptions) {
  EXPECT_EQ(Desc(ModFrete("0")), "Emitente");
  EXPECT_EQ(Desc(ModFrete("1")), "Destinatário");
  EXPECT_EQ(Desc(ModFrete("2")), "Tereceiros");
  EXPECT_EQ(Desc(ModFrete("9")), "Sem Frete");
  EXPECT_EQ(Desc(TPag("01")), "Dinheiro");
  EXPECT_EQ(Desc(TPag("12")), "Vale Presete");
  EXPECT_EQ(Desc(TPag("17")), "Pix");
  EXPECT_EQ(Desc(TPag("99")), "Outros");
  EXPECT_EQ(Desc(TPag("90")), "Sem Pagamento");
}

// The rows pin how the inputs outrank each other. The exempt flag gives "2" for TO but "9" for SP,
// and the word "isento" gives "2" even with the flag off. A usable registration gives "1" and
// comes back as bare digits, 12.345.678-9 as 123456789. State "ex" in lower case, or a document
// that is neither CNPJ nor CPF, gives "9" and drops the registration that was passed in.
TEST(IndIEDestTest, Table) {
  const char* cnpj = "11.222.333/0001-81";
  const char* cpf = "529.982.247-25";
  struct Caso {
    const char* doc;
    const char* ie;
    const char* uf;
    bool isento;
    const char* ind;
    const char* ie_limpa;
  } casos[] = {
      {cnpj, "", "TO", true, "2", ""},
      {cnpj, "", "SP", true, "9", ""},
      {cnpj, "", "SP", false, "9", ""},
      {cnpj, "12.345.678-9", "SP", false, "1", "123456789"},
      {cnpj, "isento", "", false, "2", ""},
      {cpf, "", "SP", false, "9", ""},
      {cpf, "123-4", "MG", false, "1", "1234"},
      {cnpj, "123", "ex", false, "9", ""},
      {"123", "456", "SP", false, "9", ""},
  };
  for (const Caso& c : casos) {
    IndicadorIE r = IndIEDestFromDocumento(c.doc, c.ie, c.uf, c.isento);
    EXPECT_EQ(r.indicador, c.ind) << c.doc << " " << c.ie << " " << c.uf;
    EXPECT_EQ(r.ie, c.ie_limpa) << c.doc << " " << c.ie << " " << c.uf;
  }
}

// The year is taken after moving the instant to UTC-3, not from the time's own zone. 2027-01-01
// 02:00 UTC is still 2026-12-31 23:00 there, so both flags hold; 2027-01-02 00:00 UTC is already
// 2027 there and cbs turns off. ibs stays on through 2028 and is off in 2029.
TEST(MonoAdValoremTest, YearSeenAtUtcMinusThree) {
  auto em = [](absl::CivilSecond c, absl::TimeZone z) {
    return types::Time(absl::FromCivil(c, z), z);
  };
  const absl::TimeZone utc = absl::UTCTimeZone();
  struct Caso {
    types::Time t;
    bool ibs, cbs;
  } casos[] = {
      {em(absl::CivilSecond(2026, 12, 31, 23, 30, 0), FusoBRT()), true, true},
      {em(absl::CivilSecond(2027, 1, 1, 2, 0, 0), utc), true, true},
      {em(absl::CivilSecond(2027, 1, 2, 0, 0, 0), utc), true, false},
      {em(absl::CivilSecond(2028, 12, 31, 12, 0, 0), utc), true, false},
      {em(absl::CivilSecond(2029, 6, 1, 0, 0, 0), utc), false, false},
  };
  for (const Caso& c : casos) {
    MonoAdValoremFlags f = MonoAdValorem(c.t);
    EXPECT_EQ(f.ibs, c.ibs) << c.t.RFC3339();
    EXPECT_EQ(f.cbs, c.cbs) << c.t.RFC3339();
  }
  // Formatting in the Brazilian zone checks the instant and the offset together, since %Ez prints
  // the offset with its colon.
  EXPECT_EQ(absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", InicioLeiauteMonoV150(), FusoBRT()),
            "2026-11-03T00:00:00-03:00");
}

TEST(NormalizaMonoV150Test, SeparatedGroupsAddUpIntoTheUnifiedOnes) {
  IBSCBSMono vazio;
  vazio.GMonoPadrao.QBCMono = 7;
  vazio.GMonoRet.VIBSMonoRet = 3;
  NormalizaMonoV150(vazio);
  EXPECT_EQ(vazio.GMonoPadrao.QBCMono, 7);  // zero sources keep the old values
  EXPECT_EQ(vazio.GMonoRet.VIBSMonoRet, 3);

  IBSCBSMono m;
  // Each unified field is fed from a per-value group and a percentage group. The fields left out
  // of these initialisers stay zero, so the expected numbers below can be traced to the sources
  // set here.
  m.GIBSMonoAdRem.GMonoPadrao = {.QBCMono = 10, .AdRemIBS = 0.5, .VIBSMono = 5};
  m.GCBSMonoAdRem.GMonoPadrao = {.QBCMono = 12, .AdRemCBS = 0.25, .VCBSMono = 3};
  m.GIBSMonoAdValorem.GMonoPadrao.VIBSMono = 1;
  m.GCBSMonoAdValorem.GMonoPadrao.VCBSMono = 2;
  m.GIBSMonoAdRem.GMonoReten = {.QBCMonoReten = 4, .AdRemIBSReten = 0.1, .VIBSMonoReten = 0.4};
  m.GCBSMonoAdValorem.GMonoReten.VCBSMonoReten = 0.6;
  m.GIBSMonoAdValorem.GMonoRet.VIBSMonoRet = 1.5;
  m.GCBSMonoAdRem.GMonoRet.VCBSMonoRet = 2.5;
  NormalizaMonoV150(m);
  // The quantity is not summed: sources of 10 and 12 give 12, not 22. The tax amounts are, as 5 +
  // 1 = 6 for IBS and 3 + 2 = 5 for CBS.
  EXPECT_EQ(m.GMonoPadrao.QBCMono, 12);
  EXPECT_EQ(m.GMonoPadrao.AdRemIBS, 0.5);
  EXPECT_EQ(m.GMonoPadrao.AdRemCBS, 0.25);
  EXPECT_EQ(m.GMonoPadrao.VIBSMono, 6);
  EXPECT_EQ(m.GMonoPadrao.VCBSMono, 5);
  EXPECT_EQ(m.GMonoReten.QBCMonoReten, 4);
  EXPECT_EQ(m.GMonoReten.AdRemIBSReten, 0.1);
  EXPECT_EQ(m.GMonoReten.VIBSMonoReten, 0.4);
  EXPECT_EQ(m.GMonoReten.VCBSMonoReten, 0.6);
  EXPECT_EQ(m.GMonoRet.VIBSMonoRet, 1.5);
  EXPECT_EQ(m.GMonoRet.VCBSMonoRet, 2.5);
}

TEST(GetXmlTest, FieldsInOrderUnderTheirXmlNames) {
  // A bare string gets an element named after its type, and its content is escaped.
  EXPECT_EQ(GetXml(std::string("a<b")), "<string>a&lt;b</string>");

  NFe n;
  n.InfNFe.Id = "NFe1\"2";
  n.InfNFe.Ide.CUF = 35;
  n.InfNFe.Ide.Mod = "65";
  n.InfNFe.Ide.DhEmi =
      types::Time(absl::FromCivil(absl::CivilSecond(2026, 3, 1, 10, 0, 0), FusoBRT()), FusoBRT());
  n.InfNFe.Emit.XNome = "Loja & Cia";
  Det d;
  d.Prod.QCom = 1500000;
  Rastro r;
  r.NLote = "L1";
  r.QLote = 2;
  r.DFab.t =
      types::Time(absl::FromCivil(absl::CivilSecond(2026, 1, 2, 0, 0, 0), absl::UTCTimeZone()));
  d.Prod.Rastro.push_back(r);
  n.InfNFe.Det.push_back(d);
  n.InfNFe.Det.push_back(Det{});
  n.InfNFe.Det[1].Prod.Med.emplace().CProdANVISA = "123";
  const std::string xml = GetXml(n);

  // rfind with position 0 matches at the start or not at all, so this is a prefix test. It also
  // shows that a quote inside an attribute is written as &#34;.
  EXPECT_EQ(xml.rfind("<NFe><infNFe Id=\"NFe1&#34;2\"><ide><versao></versao><cUF>35</cUF>", 0), 0u)
      << xml;
  // Unset fields are still written: the number as 0, the key as an empty element under its own
  // name, and the unset time as year 1 in UTC.
  EXPECT_NE(
      xml.find("<mod>65</mod><serie>0</serie><ChNFe></ChNFe><nNF>0</nNF>"
               "<dhEmi>2026-03-01T10:00:00-03:00</dhEmi><dhSaiEnt>0001-01-01T00:00:00Z</dhSaiEnt>"),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<emit><CNPJ></CNPJ><xNome>Loja &amp; Cia</xNome>"), std::string::npos)
      << xml;  // no CPF
  EXPECT_NE(xml.find("<qCom>1.5e+06</qCom>"), std::string::npos);
  EXPECT_NE(xml.find("<rastro><nLote>L1</nLote><qLote>2</qLote><dFab>2026-01-02</dFab>"),
            std::string::npos)
      << xml;
  // The optional medicine group appears only where set.
  EXPECT_EQ(xml.find("<med>"), xml.rfind("<med>"));
  // The find and rfind comparison above would also hold with no such group at all, as both would
  // give npos. This line proves that the group is there.
  EXPECT_NE(xml.find("<med><cProdANVISA>123</cProdANVISA>"), std::string::npos);
  // Two items, flags without XML name under their own names, no working values of the DANFE.
  EXPECT_NE(xml.find("</det><det>"), std::string::npos);
  EXPECT_NE(xml.find("<TemIbsCbs>false</TemIbsCbs>"), std::string::npos);
  EXPECT_EQ(xml.find("CodigoBarra128c"), std::string::npos);
  EXPECT_EQ(xml.find("LeiauteV150"), std::string::npos);
  EXPECT_NE(xml.find("<enderDest><xLgr></xLgr><nro></nro><xCpl></xCpl>"), std::string::npos);
  EXPECT_NE(xml.find("<retirada><CNPJ></CNPJ><CPF></CPF><xLgr>"), std::string::npos) << xml;
  EXPECT_TRUE(xml.ends_with("<urlChave></urlChave></infNFeSupl></NFe>")) << xml;
}

}  // namespace
}  // namespace dv::dfecomponent
