// Signing the lote of a 50-item NFC-e and adding its offline QR code, the
// work of printing one contingency DANFCE after the certificate is loaded.
#include <benchmark/benchmark.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"
#include "crypt/pfx/testing/certgen.h"

namespace {

std::string Lote50() {
  std::string k43 = "3526031234567800019565001000000001912345678";
  std::string chave = k43 + dv::dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
  std::string itens;
  for (int i = 1; i <= 50; ++i) {
    absl::StrAppend(&itens, "<det nItem=\"", i, "\"><prod><cProd>", i, "</cProd><cEAN>SEM GTIN</cEAN><xProd>PRODUTO ",
                    i, " A &amp; B</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom>"
                    "<vUnCom>10.0000000000</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib>"
                    "<qTrib>1.0000</qTrib><vUnTrib>10.0000000000</vUnTrib><indTot>1</indTot></prod><imposto><ICMS>"
                    "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>");
  }
  return absl::StrCat("<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1</idLote>"
                      "<indSinc>1</indSinc><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe",
                      chave, "\" versao=\"4.00\"><ide><cUF>35</cUF><tpAmb>2</tpAmb>"
                      "<dhEmi>2026-03-05T21:10:00-03:00</dhEmi><tpEmis>9</tpEmis></ide>",
                      itens, "<total><ICMSTot><vNF>500.00</vNF></ICMSTot></total></infNFe></NFe></enviNFe>");
}

void BM_AssinaEQrCode50Itens(benchmark::State& state) {
  dv::dfeutil::Service s;
  s.CertificadoPem = dv::pfx::testing::CertPem(dv::pfx::testing::SharedPki().leaf.get());
  s.ChavePem = dv::pfx::testing::KeyPem(dv::pfx::testing::SharedPki().leaf_key.get());
  std::string lote = Lote50();
  for (auto _ : state) {
    auto assinado = s.AssinaXml(lote, "infNFe");
    auto com_qr = dv::dfecomponent::NfceAddQrCodeXml("CSC-BENCH", 1, *assinado);
    benchmark::DoNotOptimize(com_qr);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lote.size()));
}
BENCHMARK(BM_AssinaEQrCode50Itens)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
