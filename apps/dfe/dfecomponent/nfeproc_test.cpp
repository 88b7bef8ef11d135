// The general decoder and the processed-note files, read back from what the
// layout writer produces and from small hand-written documents.
#include "apps/dfe/dfecomponent/nfeproc.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/dfecomponent/xml_decoder.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "crypt/pfx/testing/certgen.h"
#include "gtest/gtest.h"

namespace dv::dfecomponent {
namespace {

// Split by the key layout this is 35, 2612, 12345678000195, 65, 001, 000000001, 1, 00000001 and 0:
// state, year and month, issuer, model, series, number, emission type, random number and check
// digit. The hand-written document below carries it in its Id.
const std::string kChave = "35261212345678000195650010000000011000000010";

// An NF-e using most groups the reader maps.
NFe NotaCompleta() {
  NFe n;
  auto& i = n.InfNFe;
  i.Ide.CUF = 35;
  i.Ide.CNF = "00000001";
  i.Ide.NatOp = "VENDA";
  i.Ide.Mod = "55";
  i.Ide.Serie = 3;
  i.Ide.NNF = 1234;
  // The key repeats fields set around it: state 35, 2612 from DhEmi, the issuer's CNPJ, model 55,
  // series 003, number 000001234, emission type 1, random number 00000001 and check digit 6.
  // Changing one of those fields means changing this text too, and the one in Protocolo.
  i.Ide.ChNFe = "35261212345678000195550030000012341000000016";
  i.Ide.DhEmi = types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 30, 0), FusoBRT());
  i.Ide.DhSaiEnt = types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 11, 0, 0), FusoBRT());
  i.Ide.TpNF = "1";
  i.Ide.IdDest = "1";
  i.Ide.CMunFG = "3550308";
  i.Ide.TpImp = "1";
  i.Ide.TpEmis = "1";
  i.Ide.CDV = "6";
  i.Ide.TpAmb = "2";
  i.Ide.FinNFe = "1";
  i.Ide.IndFinal = "1";
  i.Ide.IndPres = "1";
  i.Ide.ProcEmi = "0";
  i.Ide.VerProc = "1.0";
  NFRef ref;
  ref.RefNFe = "35261112345678000195550010000000101000000107";
  i.Ide.NFRef.push_back(ref);
  i.Emit.CNPJ = "12345678000195";
  i.Emit.XNome = "EMPRESA TESTE";
  // The address is filled by position, so the values must follow the order in which the struct
  // declares its members; a member inserted there would shift them without a compile error.
  i.Emit.EnderEmit = {"RUA A", "1",        "",     "CENTRO", "3550308", "SAO PAULO",
                      "SP",    "01001000", "1058", "BRASIL", ""};
  i.Emit.IE = "111111111111";
  i.Emit.CRT = "3";
  i.Dest.CNPJ = "11222333000181";
  i.Dest.XNome = "Cliente & Filhos <Ltda>";
  i.Dest.EnderDest = {"RUA B",   "20",
                      "SALA 1",  "JARDIM DAS FLORES",
                      "3304557", "RIO DE JANEIRO",
                      "RJ",      "20000000",
                      "1058",    "BRASIL",
                      ""};
  i.Dest.IndIEDest = "1";
  i.Dest.IE = "12345678";
  Det d;
  d.Prod.CProd = "P-1";
  d.Prod.CEAN = "7891234567895";
  d.Prod.XProd = "A & B <X>";
  d.Prod.NCM = "27101259";
  d.Prod.CFOP = "5656";
  d.Prod.UCom = "LT";
  d.Prod.QCom = 40;
  d.Prod.VUnCom = 6.25;
  // The amounts agree with each other: 40 x 6.25 = 250.
  d.Prod.VProd = 250;
  d.Prod.CEANTrib = "7891234567895";
  d.Prod.UTrib = "lt";
  d.Prod.QTrib = 40;
  d.Prod.VUnTrib = 6.25;
  d.Prod.VDesc = 5;
  d.Prod.VFrete = 2.5;
  d.Prod.IndTot = "1";
  Rastro r;
  r.NLote = "L1";
  r.QLote = 2;
  r.DFab.t = types::Time::FromCivil(absl::CivilSecond(2026, 1, 2, 0, 0, 0), absl::UTCTimeZone());
  r.DVal.t = types::Time::FromCivil(absl::CivilSecond(2027, 1, 2, 0, 0, 0), absl::UTCTimeZone());
  d.Prod.Rastro.push_back(r);
  d.Prod.Comb.CProdANP = "320102001";
  d.Prod.Comb.DescANP = "GASOLINA C COMUM";
  d.Prod.Comb.UFCons = "SP";
  d.Prod.Comb.PBio = 0;
  d.Imposto.ICMS.ICMS00.Orig = "0";
  d.Imposto.ICMS.ICMS00.CST = "00";
  d.Imposto.ICMS.ICMS00.ModBC = "3";
  // The base of 245 is the product value less the discount, 250 - 5. The taxes follow from it: 18%
  // gives 44.1, IPI at 10% gives 24.5, PIS at 1.65% gives 4.0425, kept as 4.04, and COFINS at 7.6%
  // gives 18.62. The totals further down repeat these numbers for the single item.
  d.Imposto.ICMS.ICMS00.VBC = 245;
  d.Imposto.ICMS.ICMS00.PICMS = 18;
  d.Imposto.ICMS.ICMS00.VICMS = 44.1;
  d.Imposto.IPI.CEnq = "999";
  d.Imposto.IPI.IPITrib.CST = "50";
  d.Imposto.IPI.IPITrib.VBC = 245;
  d.Imposto.IPI.IPITrib.PIPI = 10;
  d.Imposto.IPI.IPITrib.VIPI = 24.5;
  d.Imposto.PIS.PISAliq.CST = "01";
  d.Imposto.PIS.PISAliq.VBC = 245;
  d.Imposto.PIS.PISAliq.PPIS = 1.65;
  d.Imposto.PIS.PISAliq.VPIS = 4.04;
  d.Imposto.COFINS.COFINSAliq.CST = "01";
  d.Imposto.COFINS.COFINSAliq.VBC = 245;
  d.Imposto.COFINS.COFINSAliq.PCOFINS = 7.6;
  d.Imposto.COFINS.COFINSAliq.VCOFINS = 18.62;
  i.Det.push_back(d);
  i.Total.ICMSTot.VBC = 245;
  i.Total.ICMSTot.VICMS = 44.1;
  i.Total.ICMSTot.VProd = 250;
  i.Total.ICMSTot.VDesc = 5;
  i.Total.ICMSTot.VFrete = 2.5;
  i.Total.ICMSTot.VIPI = 24.5;
  i.Total.ICMSTot.VPIS = 4.04;
  i.Total.ICMSTot.VCOFINS = 18.62;
  // 250 of products - 5 of discount + 2.5 of freight + 24.5 of IPI = 272. The invoice, its one
  // instalment and the payment use the same figure.
  i.Total.ICMSTot.VNF = 272;
  i.Transp.ModFrete = "0";
  i.Transp.Transporta.CNPJ = "99888777000166";
  i.Transp.Transporta.XNome = "TRANSPORTES";
  i.Transp.Transporta.UF = "SP";
  // By position: quantity, kind, mark, number, net weight, gross weight.
  i.Transp.Vol.push_back({1, "CAIXA", "A", "1", 10.5, 11});
  i.Transp.Vol.push_back({2, "CAIXA", "B", "2", 4.5, 5});
  i.Cobr.Fat.NFat = "1234";
  i.Cobr.Fat.VOrig = 272;
  i.Cobr.Fat.VLiq = 272;
  Dup dup;
  dup.NDup = "001";
  dup.DVenc.t =
      types::Time::FromCivil(absl::CivilSecond(2027, 1, 16, 0, 0, 0), absl::UTCTimeZone());
  dup.VDup = 272;
  i.Cobr.Dup.push_back(dup);
  DetPag p;
  p.TPag = "15";
  p.VPag = 272;
  i.Pag.DetPag.push_back(p);
  i.InfAdic.InfCpl = "OBS DA NOTA";
  i.Compra.XPed = "PED-9";
  return n;
}

// Gives the protocol as text from the general encoder, with the status code chosen by the caller.
// Its key is the one NotaCompleta uses, so the two can be joined into one document.
std::string Protocolo(int64_t cstat) {
  ProtNFe p;
  p.Versao = "4.00";
  p.InfProt.TpAmb = "2";
  p.InfProt.ChNFe = "35261212345678000195550030000012341000000016";
  p.InfProt.DhRecbto =
      types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 31, 5), FusoBRT());
  p.InfProt.NProt = "135260000000001";
  p.InfProt.CStat = cstat;
  p.InfProt.XMotivo = "Autorizado o uso da NF-e";
  return GetXml(p);
}

TEST(DecodeXml, RoundTripFromTheLayoutWriter) {
  const NFe original = NotaCompleta();
  // The note goes through the layout writer and the protocol through the general encoder, so the
  // one reader is tested against the output of both.
  auto proc_xml = NFeMontaNFeProc(NfeXml(original), Protocolo(100));
  ASSERT_TRUE(proc_xml.ok()) << proc_xml.status();
  auto lido = CarregaXml(*proc_xml);
  ASSERT_TRUE(lido.ok()) << lido.status();
  const auto& i = lido->NFe.InfNFe;
  // The original never sets its Id, so this value was made from the key by the writer. CarregaXml
  // then strips the "NFe" prefix again to fill ChNFe.
  EXPECT_EQ(i.Id, "NFe" + original.InfNFe.Ide.ChNFe);
  EXPECT_EQ(i.Ide.ChNFe, original.InfNFe.Ide.ChNFe);
  EXPECT_EQ(i.Ide.CUF, 35);
  EXPECT_EQ(i.Ide.Mod, "55");
  EXPECT_EQ(i.Ide.Serie, 3);
  EXPECT_EQ(i.Ide.NNF, 1234);
  EXPECT_EQ(i.Ide.DhEmi, original.InfNFe.Ide.DhEmi);
  // The offset of -03:00 must survive the reading as well, not just the instant.
  EXPECT_EQ(i.Ide.DhEmi.OffsetSeconds(), -3 * 3600);
  EXPECT_EQ(i.Ide.DhSaiEnt, original.InfNFe.Ide.DhSaiEnt);
  ASSERT_EQ(i.Ide.NFRef.size(), 1u);
  EXPECT_EQ(i.Ide.NFRef[0].RefNFe, original.InfNFe.Ide.NFRef[0].RefNFe);
  EXPECT_EQ(i.Emit.EnderEmit.XMun, "SAO PAULO");
  EXPECT_EQ(i.Dest.XNome, "Cliente & Filhos <Ltda>");  // escaped on the way out, plain text again
  EXPECT_EQ(i.Dest.EnderDest.XBairro, "JARDIM DAS FLORES");
  ASSERT_EQ(i.Det.size(), 1u);
  const auto& d = i.Det[0];
  EXPECT_EQ(d.Prod.XProd, "A & B <X>");
  EXPECT_DOUBLE_EQ(d.Prod.QCom, 40);
  EXPECT_DOUBLE_EQ(d.Prod.VUnCom, 6.25);
  EXPECT_DOUBLE_EQ(d.Prod.VDesc, 5);
  ASSERT_EQ(d.Prod.Rastro.size(), 1u);
  EXPECT_EQ(d.Prod.Rastro[0].DVal.t, original.InfNFe.Det[0].Prod.Rastro[0].DVal.t);
  EXPECT_EQ(d.Prod.Comb.CProdANP, "320102001");
  EXPECT_EQ(d.Imposto.ICMS.ICMS00.CST, "00");
  EXPECT_DOUBLE_EQ(d.Imposto.ICMS.ICMS00.VICMS, 44.1);
  // A tax group that the text does not contain stays at its defaults, which is how the ICMS
  // getters can tell the groups apart.
  EXPECT_TRUE(d.Imposto.ICMS.ICMSSN102.CSOSN.empty());
  EXPECT_EQ(d.Imposto.IPI.IPITrib.CST, "50");
  EXPECT_DOUBLE_EQ(d.Imposto.COFINS.COFINSAliq.PCOFINS, 7.6);
  EXPECT_DOUBLE_EQ(i.Total.ICMSTot.VNF, 272);
  ASSERT_EQ(i.Transp.Vol.size(), 2u);
  EXPECT_DOUBLE_EQ(i.Transp.Vol[1].PesoL, 4.5);
  ASSERT_EQ(i.Cobr.Dup.size(), 1u);
  EXPECT_EQ(i.Cobr.Dup[0].NDup, "001");
  EXPECT_EQ(i.Pag.DetPag[0].TPag, "15");
  EXPECT_EQ(i.InfAdic.InfCpl, "OBS DA NOTA");
  EXPECT_EQ(i.Compra.XPed, "PED-9");
  EXPECT_EQ(lido->ProtNFe.InfProt.CStat, 100);
  EXPECT_EQ(lido->ProtNFe.InfProt.NProt, "135260000000001");
  EXPECT_EQ(lido->Versao, "4.00");
  // The text is neither of the two download answers, so the whole input is kept, not an extract.
  EXPECT_EQ(lido->NFe.Xml, *proc_xml);
}

TEST(DecodeXml, SignedLoteReadsWithItsQrCode) {
  NFe n = NotaCompleta();
  n.InfNFe.Ide.Mod = "65";
  n.InfNFe.Ide.TpEmis = "9";
  // Model and emission type were changed just above, so the key from NotaCompleta no longer fits
  // the note and a new one is needed before the lote is written. The fields are given by position;
  // the last two, key and check digit, are empty because NFeGeraChaveAcesso fills them.
  dfeutil::ChaveAcesso k{
      35, n.InfNFe.Ide.DhEmi, "12345678000195", "65", 3, 1234, "9", "00000001", "", ""};
  dfeutil::NFeGeraChaveAcesso(k);
  n.InfNFe.Ide.ChNFe = k.ChNFe;
  ClienteDfe c;
  // The lote is really signed, with the test certificate and its matching private key; the two
  // must come from the same pair.
  c.Service.CertificadoPem = pfx::testing::CertPem(pfx::testing::SharedPki().leaf.get());
  c.Service.ChavePem = pfx::testing::KeyPem(pfx::testing::SharedPki().leaf_key.get());
  c.Service.TpAmb = "2";
  c.Csc = "CSC-TESTE";
  c.IdCsc = 1;
  std::vector<NFe> notas{n};
  auto lote = NFeGeraXmlLote(c, "1522", 1, notas);
  ASSERT_TRUE(lote.ok()) << lote.status();
  auto proc = NfeMontaProc(*lote, "linha 1\nlinha 2", "https://logo");
  ASSERT_TRUE(proc.ok()) << proc.status();
  // After the key, the QR text carries values that can be traced to the note: 17 is the day of
  // DhEmi and 272.00 is VNF with two decimals.
  EXPECT_TRUE(absl::StrContains(proc->NFe.InfNFeSupl.QrCode, "?p=" + k.ChNFe + "|2|2|17|272.00|"));
  EXPECT_DOUBLE_EQ(proc->NFe.InfNFe.Total.ICMSTot.VProd, 250);
  EXPECT_DOUBLE_EQ(proc->NFe.InfNFe.Total.ICMSTot.VDesc, 5);
  // The line feed is replaced, not kept beside the tag, and no break is added after the last line.
  EXPECT_EQ(proc->ComprovanteTef, "linha 1<br>linha 2");
  EXPECT_EQ(proc->NFe.InfNFe.Emit.LogoUrl, "https://logo");
  EXPECT_EQ(proc->NFe.InfNFe.Ide.ChNFe, k.ChNFe);  // rebuilt from the fields, check digit included
  EXPECT_FALSE(proc->NFe.InfNFe.Ide.CodigoBarra128c.empty());

  // the processed note holds that NFe element unchanged, then the protocol
  auto joined = NFeMontaNFeProc(*lote, "<protNFe/>");
  ASSERT_TRUE(joined.ok());
  // The 6 is the length of the closing tag "</NFe>". Searching for "<NFe" does not stop at
  // "<enviNFe", where the bracket is not directly before NFe. With one note in the lote, the first
  // match here is also the last one, which NFeMontaNFeProc looks for.
  const std::string nfe =
      lote->substr(lote->find("<NFe"), lote->rfind("</NFe>") + 6 - lote->find("<NFe"));
  EXPECT_EQ(*joined, R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe">)" + nfe +
                         "<protNFe/></nfeProc>");
}

TEST(DecodeXml, HandWrittenDocuments) {
  // prefixes and namespaces are ignored, unknown elements skipped, numbers trimmed
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<n:nfeProc xmlns:n="http://www.portalfiscal.inf.br/nfe" versao="4.00">
  <n:NFe><n:infNFe Id=" NFe35261212345678000195650010000000011000000010 " versao="4.00">
    <n:ide><n:cUF>35</n:cUF><n:cNF>99999999</n:cNF><n:mod>65</n:mod><n:serie> 1 </n:serie><n:nNF>1</n:nNF>
      <n:dhEmi>2026-03-03T09:00:00-03:00</n:dhEmi><n:tpEmis>1</n:tpEmis><n:desconhecido>x</n:desconhecido></n:ide>
    <n:emit><n:CNPJ>12345678000195</n:CNPJ></n:emit>
    <n:det nItem="1"><n:prod><n:cProd></n:cProd><n:vProd></n:vProd></n:prod></n:det>
    <n:det nItem="2"><n:prod><n:cProd>2</n:cProd><n:vProd>1e2</n:vProd></n:prod></n:det>
  </n:infNFe></n:NFe>
  <protNFe><infProt><cStat>100</cStat></infProt></protNFe>
</n:nfeProc>)";
  // The spaces around the Id must be trimmed before its 44 characters can be recognised. The key
  // says 2612 while dhEmi is in March 2026, so a key rebuilt from the fields would differ from
  // kChave and fail below.
  auto p = CarregaXml(xml);
  ASSERT_TRUE(p.ok()) << p.status();
  const auto& i = p->NFe.InfNFe;
  EXPECT_EQ(i.Ide.Serie, 1);
  EXPECT_EQ(i.Ide.ChNFe, kChave);
  EXPECT_EQ(i.Ide.CNF, "00000001");  // a key in the Id wins over ide/cNF
  EXPECT_EQ(i.Ide.CDV, "0");
  ASSERT_EQ(i.Det.size(), 2u);
  // An empty numeric element reads as 0 and is not an error, whereas text that is not a number is
  // refused, as the cases below show. Exponent notation is accepted, so 1e2 gives 100.
  EXPECT_DOUBLE_EQ(i.Det[0].Prod.VProd, 0);
  EXPECT_DOUBLE_EQ(i.Det[1].Prod.VProd, 100);
  EXPECT_EQ(p->ProtNFe.InfProt.CStat, 100);

  // Each bad document must fail with a message that says where. A wrong value names its element
  // (the status code here has a letter O between its digits), while a document that cannot be
  // parsed gives the general text. Declaring an entity, internal or external, is enough to be
  // refused; it is not expanded. An empty input counts as invalid XML too.
  struct Caso {
    std::string nome, xml, erro;
  } ruins[] = {
      {"number", "<nfeProc><protNFe><infProt><cStat>1O0</cStat></infProt></protNFe></nfeProc>",
       "o elemento <cStat> deveria ser um número"},
      {"time", "<nfeProc><NFe><infNFe><ide><dhEmi>ontem</dhEmi></ide></infNFe></NFe></nfeProc>",
       "o elemento <dhEmi> deveria ser uma data e hora"},
      {"doctype", "<!DOCTYPE nfeProc [<!ENTITY x \"y\">]><nfeProc>&x;</nfeProc>", "XML inválido"},
      {"external entity",
       "<!DOCTYPE nfeProc [<!ENTITY x SYSTEM "
       "\"file:///etc/passwd\">]><nfeProc><NFe><infNFe><ide><natOp>&x;</natOp>"
       "</ide></infNFe></NFe></nfeProc>",
       "XML inválido"},
      {"truncated", "<nfeProc><NFe>", "XML inválido"},
      {"empty", "", "XML inválido"},
  };
  for (const auto& c : ruins) {
    auto r = CarregaXml(c.xml);
    ASSERT_FALSE(r.ok()) << c.nome;
    EXPECT_TRUE(absl::StrContains(r.status().message(), c.erro)) << c.nome << ": " << r.status();
  }
  // "<enviNFe>" does not contain the text "<NFe", so a lote without a note is refused instead of
  // producing an nfeProc with no note in it.
  EXPECT_FALSE(NFeMontaNFeProc("<enviNFe></enviNFe>", "<protNFe/>").ok());
}

TEST(CarregaXml, DownloadAnswers) {
  const std::string nota0 =
      R"(<nfeProc><NFe><infNFe><ide><nNF>0</nNF></ide></infNFe></NFe></nfeProc>)";
  const std::string nota7 =
      R"(<nfeProc><NFe><infNFe><ide><nNF>7</nNF><natOp>SETE</natOp></ide></infNFe></NFe></nfeProc>)";
  // The first entry has number 0 and is passed over, so the model comes from the second one,
  // recognised here by its natOp.
  auto a = CarregaXml("<retArquivoXML><proc>" + nota0 + "</proc><proc>" + nota7 +
                      "</proc></retArquivoXML>");
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_EQ(a->NFe.InfNFe.Ide.NatOp, "SETE");
  EXPECT_EQ(a->NFe.Xml, nota0);  // the first nfeProc of the text is what is kept

  // The processed note directly under the root has number 0, so the one inside NFeLog must be
  // chosen.
  auto b = CarregaXml("<retConsNFeLog versao=\"1.00\"><cStat>138</cStat>" + nota0 + "<NFeLog>" +
                      nota7 + "</NFeLog></retConsNFeLog>");
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(b->NFe.InfNFe.Ide.NNF, 7);
}

TEST(DecodeXml, ZeroTimesOfTheWriterReadBack) {
  NFe n = NotaCompleta();
  n.InfNFe.Ide.DhSaiEnt = types::Time();
  const std::string xml = NfeXml(n);
  // The layout writer gives an unset time the offset -03:00, where the general encoder writes it
  // as UTC with a Z.
  EXPECT_NE(xml.find("<dhSaiEnt>0001-01-01T00:00:00-03:00</dhSaiEnt>"), std::string::npos);
  NFe lido;
  ASSERT_TRUE(DecodeXml(xml, lido).ok());
  // Compares the wall clock instead of the instant: midnight at -03:00 is three hours later than
  // the same midnight in UTC.
  EXPECT_EQ(lido.InfNFe.Ide.DhSaiEnt.Civil(), absl::CivilSecond(1, 1, 1, 0, 0, 0));
}

TEST(DecodeXml, ReadsBackEverythingTheGeneralEncoderWrites) {
  // The general form writes every field, groups not in use included, so
  // encoding what was decoded must give the same text again.
  NFe n = NotaCompleta();
  // Two values that the general encoder writes with an exponent, one large and one small, so the
  // decoder must take both forms.
  n.InfNFe.Det[0].Prod.VUnTrib = 1500000;  // general decimal form "1.5e+06"
  n.InfNFe.Det[0].Prod.QTrib = 0.00001;
  n.InfNFe.Det[0].Imposto.IBSCBS.TemIbsCbs = true;
  n.InfNFeSupl.QrCode = "https://qr?p=1|2|3";
  n.InfNFe.AutXML.push_back({"11222333000181", ""});
  n.InfNFe.Det[0].Prod.Rastro.push_back(Rastro{});  // zero dates
  const std::string uma = GetXml(n);
  EXPECT_NE(uma.find("1.5e+06"), std::string::npos);
  NFe lido;
  // The second decoding runs just when the check fails, to put its status into the message.
  ASSERT_TRUE(DecodeXml(uma, lido).ok()) << DecodeXml(uma, lido);
  // Comparing the texts covers the fields the encoder writes without listing them one by one.
  // Values that it does not write would go unnoticed here.
  EXPECT_EQ(GetXml(lido), uma);
  EXPECT_EQ(lido.InfNFe.Det[0].Prod.Rastro[0].DFab.t, n.InfNFe.Det[0].Prod.Rastro[0].DFab.t);
  // An optional group absent from the text must stay absent: if decoding created an empty one, the
  // encoder would write it the next time.
  EXPECT_TRUE(lido.InfNFe.Det[0].Prod.Med.has_value() == n.InfNFe.Det[0].Prod.Med.has_value());

  ProtNFe p;
  p.Versao = "4.00";
  // The Id is an attribute, so this part shows that attributes survive the round trip as well as
  // elements.
  p.InfProt.Id = "ID141";
  p.InfProt.CStat = 100;
  ProtNFe q;
  ASSERT_TRUE(DecodeXml(GetXml(p), q).ok());
  EXPECT_EQ(GetXml(q), GetXml(p));
  EXPECT_EQ(q.InfProt.Id, "ID141");
}

// The note is new, so the sums start from zero. Quantities give 1 + 2 + 3 = 6 and net weights 1 +
// 0.5 + 0 = 1.5. The third volume has no kind and leaves no gap: the kinds join to "EF" while the
// marks give "ABC".
TEST(GeraDadosDanfe, SumsAndJoinsVolumes) {
  NFe n;
  n.InfNFe.Transp.Vol = {
      {1, "E", "A", "1", 1, 2}, {2, "F", "B", "2", 0.5, 1}, {3, "", "C", "3", 0, 0}};
  GeraDadosDanfe(n);
  const Vol& d = n.InfNFe.Transp.DadosDanfe;
  EXPECT_EQ(d.QVol, 6);
  EXPECT_EQ(d.Marca, "ABC");
  EXPECT_EQ(d.NVol, "123");
  EXPECT_EQ(d.Esp, "EF");
  EXPECT_DOUBLE_EQ(d.PesoL, 1.5);
  EXPECT_DOUBLE_EQ(d.PesoB, 3);
}

}  // namespace
}  // namespace dv::dfecomponent
