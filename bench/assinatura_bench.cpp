// Signing the lote of a 50-item NFC-e and adding its offline QR code, the
// work of printing one contingency DANFCE after the certificate is loaded.
#include <benchmark/benchmark.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"
#include "crypt/pfx/testing/certgen.h"

namespace {

std::string Lote50() {
  std::string k43 = "3526031234567800019565001000000001912345678";
  std::string chave = k43 + dv::dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
  std::string itens;
  for (int i = 1; i <= 50; ++i) {
    absl::StrAppend(
        &itens, "<det nItem=\"", i, "\"><prod><cProd>", i,
        "</cProd><cEAN>SEM GTIN</cEAN><xProd>PRODUTO ", i,
        " A &amp; B</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom>"
        "<vUnCom>10.0000000000</vUnCom><vProd>10.00</vProd><cEANTrib>SEM "
        "GTIN</cEANTrib><uTrib>UN</uTrib>"
        "<qTrib>1.0000</qTrib><vUnTrib>10.0000000000</vUnTrib><indTot>1</indTot></"
        "prod><imposto><ICMS>"
        "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>");
  }
  return absl::StrCat(
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1</idLote>"
      "<indSinc>1</indSinc><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe",
      chave,
      "\" versao=\"4.00\"><ide><cUF>35</cUF><tpAmb>2</tpAmb>"
      "<dhEmi>2026-03-05T21:10:00-03:00</dhEmi><tpEmis>9</tpEmis></ide>",
      itens, "<total><ICMSTot><vNF>500.00</vNF></ICMSTot></total></infNFe></NFe></enviNFe>");
}

// The test certificate's record; its texts are read at each signature.
dv::dfeutil::Service Assinante() {
  dv::dfeutil::Service s;
  s.CertificadoPem = dv::pfx::testing::CertPem(dv::pfx::testing::SharedPki().leaf.get());
  s.ChavePem = dv::pfx::testing::KeyPem(dv::pfx::testing::SharedPki().leaf_key.get());
  return s;
}

// The key kept by the record, as the program signs.
bool GuardaAChave(dv::dfeutil::Service& s) {
  auto chave = dv::dfeutil::NovaChaveDeAssinatura(s.CertificadoPem, s.ChavePem);
  if (!chave.ok()) return false;
  s.Chave = *chave;
  return true;
}

void AssinaEQrCode50Itens(benchmark::State& state, const dv::dfeutil::Service& s) {
  std::string lote = Lote50();
  for (auto _ : state) {
    auto assinado = s.AssinaXml(lote, "infNFe");
    auto com_qr = dv::dfecomponent::NfceAddQrCodeXml("CSC-BENCH", 1, *assinado);
    benchmark::DoNotOptimize(com_qr);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lote.size()));
}

void BM_AssinaEQrCode50Itens(benchmark::State& state) { AssinaEQrCode50Itens(state, Assinante()); }
BENCHMARK(BM_AssinaEQrCode50Itens)->Unit(benchmark::kMillisecond);

// The same with the key kept by the certificate's record, as the program
// signs: the note signed from its text, without the XML library's tree.
void BM_AssinaEQrCode50ItensChaveGuardada(benchmark::State& state) {
  dv::dfeutil::Service s = Assinante();
  if (!GuardaAChave(s)) {
    state.SkipWithError("chave não lida");
    return;
  }
  AssinaEQrCode50Itens(state, s);
}
BENCHMARK(BM_AssinaEQrCode50ItensChaveGuardada)->Unit(benchmark::kMillisecond);

// Only the signature, the key kept: by the XML library and from the text.
void BM_Assina50Itens(benchmark::State& state) {
  dv::dfeutil::Service s = Assinante();
  if (!GuardaAChave(s)) {
    state.SkipWithError("chave não lida");
    return;
  }
  const bool pela_biblioteca = state.range(0) == 0;
  std::string lote = Lote50();
  for (auto _ : state) {
    auto assinado =
        pela_biblioteca ? s.AssinaXmlPelaBiblioteca(lote, "infNFe") : s.AssinaXml(lote, "infNFe");
    benchmark::DoNotOptimize(assinado);
  }
}
BENCHMARK(BM_Assina50Itens)->ArgName("do_texto")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole print road from the document model: written, signed, QR code.
dv::dfecomponent::NFe Nota50() {
  dv::dfecomponent::NFe n;
  auto& i = n.InfNFe;
  std::string k43 = "3526031234567800019565001000000001912345678";
  i.Ide.ChNFe = k43 + dv::dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
  i.Ide.CUF = 35;
  i.Ide.Mod = "65";
  i.Ide.TpAmb = "2";
  i.Ide.TpEmis = "9";
  i.Ide.DhEmi = dv::types::Time::FromCivil(absl::CivilSecond(2026, 3, 5, 21, 10, 0),
                                           dv::dfecomponent::FusoBRT());
  i.Emit.CNPJ = "12345678000195";
  i.Emit.XNome = "EMPRESA & CIA";
  for (int k = 1; k <= 50; ++k) {
    dv::dfecomponent::Det d;
    d.Prod.CProd = std::to_string(k);
    d.Prod.XProd = absl::StrCat("PRODUTO ", k, " A & B");
    d.Prod.QCom = d.Prod.QTrib = 1;
    d.Prod.VUnCom = d.Prod.VUnTrib = d.Prod.VProd = 10;
    d.Imposto.ICMS.ICMSSN102.Orig = "0";
    d.Imposto.ICMS.ICMSSN102.CSOSN = "102";
    d.Imposto.PIS.PISNT.CST = "49";
    d.Imposto.COFINS.COFINSNT.CST = "49";
    i.Det.push_back(d);
  }
  i.Total.ICMSTot.VNF = 500;
  return n;
}

void BM_EscreveAssinaEQrCode50Itens(benchmark::State& state) {
  dv::dfecomponent::ClienteDfe c;
  c.Service = Assinante();
  c.Csc = "CSC-BENCH";
  c.IdCsc = 1;
  const dv::dfecomponent::NFe nota = Nota50();
  for (auto _ : state) {
    std::vector<dv::dfecomponent::NFe> notas{nota};
    auto xml = dv::dfecomponent::NFeGeraXmlLote(c, "1522", 1, notas);
    benchmark::DoNotOptimize(xml);
  }
}
BENCHMARK(BM_EscreveAssinaEQrCode50Itens)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
