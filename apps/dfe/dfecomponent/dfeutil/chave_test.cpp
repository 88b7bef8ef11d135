/*
 * Checks the access key code against fixed keys and against itself: keys built from a sample note
 * are compared whole or at known offsets, fixed keys are split back, and validation is tried with
 * one rule broken at a time. NotaDoExemplo supplies the note, and Chave builds most of the
 * validation keys. The bar code test has an external reader, zbarimg, decode the picture, and is
 * skipped where that program is absent.
 */
#include "apps/dfe/dfecomponent/dfeutil/chave.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace dv::dfeutil {
namespace {

TEST(ChaveDeAcesso, DigitoVerificador) {
  struct Caso {
    std::string chave43, dv;
  };
  // The sums are 495, 678 and 644, leaving 0, 7 and 6 modulo 11; the second key has letters in its
  // CNPJ, which count from A = 17.
  for (const Caso& c : std::vector<Caso>{
           {"3525011122233300018165001000000123912345678", "0"},
           {"53261212ABC34501DE3555001000000001100000042", "4"},
           {"5206043300991100250655012000000780026730161", "5"},
       }) {
    EXPECT_EQ(CalculaDigitoVerificadorChaveAcesso(c.chave43), c.dv) << c.chave43;
  }
}

// CNF is given so that the key is predictable: 35, 2501, 11222333000181, 65, 001, 000000123, 9 and
// 12345678, then the digit 0.
ChaveAcesso NotaDoExemplo() {
  ChaveAcesso c;
  c.CUF = 35;
  c.DhEmi = types::Time::FromCivil(absl::CivilSecond(2025, 1, 15, 10, 0, 0),
                                   absl::FixedTimeZone(-3 * 3600));
  c.CNPJ = "11222333000181";
  c.Mod = "65";
  c.Serie = 1;
  c.NNF = 123;
  c.TpEmis = "9";
  c.CNF = "12345678";
  return c;
}

TEST(ChaveDeAcesso, GeradaDaNota) {
  ChaveAcesso c = NotaDoExemplo();
  NFeGeraChaveAcesso(c);
  EXPECT_EQ(c.ChNFe, "35250111222333000181650010000001239123456780");
  EXPECT_EQ(c.CDV, "0");

  // The month is the one of the zone the time carries: 31 Dec 23:00 at -03:00.
  ChaveAcesso virada = NotaDoExemplo();
  virada.DhEmi = types::Time::FromCivil(absl::CivilSecond(2024, 12, 31, 23, 0, 0),
                                        absl::FixedTimeZone(-3 * 3600));
  NFeGeraChaveAcesso(virada);
  // In UTC this instant is already 02:00 on 1 January 2025, which would give 2501.
  EXPECT_EQ(virada.ChNFe.substr(2, 4), "2412");

  ChaveAcesso cpf = NotaDoExemplo();
  cpf.CNPJ = "12345678909";
  NFeGeraChaveAcesso(cpf);
  EXPECT_EQ(cpf.ChNFe.substr(6, 14), "00012345678909");
  EXPECT_EQ(cpf.ChNFe.size(), 44u);

  // Without a code, two keys of one note differ only in the code and digit.
  ChaveAcesso a = NotaDoExemplo(), b = NotaDoExemplo();
  a.CNF.clear();
  b.CNF.clear();
  NFeGeraChaveAcesso(a);
  NFeGeraChaveAcesso(b);
  // These 35 characters end with TpEmis, just before the code. The two codes are not required to
  // differ, since two random draws may coincide.
  EXPECT_EQ(a.ChNFe.substr(0, 35), b.ChNFe.substr(0, 35));
  EXPECT_EQ(a.ChNFe.size(), 44u);
  EXPECT_EQ(a.CNF, a.ChNFe.substr(35, 8));

  // A preset key is kept whole; its code and digit are read from it.
  ChaveAcesso preset = NotaDoExemplo();
  // The preset key holds series 001, so a key rebuilt from the fields would show 007 and fail the
  // comparison.
  preset.Serie = 7;
  preset.CNF.clear();
  preset.ChNFe = "53261212ABC34501DE35550010000000011000000424";
  NFeGeraChaveAcesso(preset);
  EXPECT_EQ(preset.ChNFe, "53261212ABC34501DE35550010000000011000000424");
  EXPECT_EQ(preset.CNF, "00000042");
  EXPECT_EQ(preset.CDV, "4");
}

TEST(ChaveDeAcesso, CodigoNumericoSorteado) {
  std::set<std::string> vistos;
  for (int i = 0; i < 100000; ++i) {
    const std::string c = GeraCodigoNumerico();
    ASSERT_EQ(c.size(), 8u) << c;
    ASSERT_EQ(c.find_first_not_of("0123456789"), std::string::npos) << c;
    ASSERT_LE(std::stoll(c), 99'999'998) << c;
    vistos.insert(c);
  }
  // A seeded or stuck generator would repeat itself.
  EXPECT_GT(vistos.size(), 99000u);
}

TEST(ChaveDeAcesso, TabelaDeUfs) {
  EXPECT_EQ(GetcUF("SP"), 35);
  EXPECT_EQ(GetcUF("sp"), 0);
  EXPECT_EQ(GetcUF("XX"), 0);
  EXPECT_EQ(GetUF(20), "");
  EXPECT_EQ(GetUF(53), "DF");
  EXPECT_EQ(GetUF(11), "RO");
  EXPECT_EQ(GetUF(54), "");
}

TEST(ChaveDeAcesso, Leitura) {
  // Cut as 53, 26, 12, 12ABC34501DE35, 55, 001, 000000001, 1, 00000042 and the digit 4; numbers
  // lose their leading zeros, so the code reads as 42.
  auto info = GetChaveInfo("53261212ABC34501DE35550010000000011000000424");
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_EQ(info->CUF, 53);
  EXPECT_EQ(info->Ano, 26);
  EXPECT_EQ(info->Mes, 12);
  EXPECT_EQ(info->CNPJ, "12ABC34501DE35");
  EXPECT_EQ(info->Mod, "55");
  EXPECT_EQ(info->Serie, 1);
  EXPECT_EQ(info->NNF, 1);
  EXPECT_EQ(info->TpEmis, "1");
  EXPECT_EQ(info->CNF, 42);

  // With model 99 the check digit would be 3, yet this key ends in 0 and is still split:
  // GetChaveInfo checks the pattern, not the digit.
  auto modelo99 = GetChaveInfo("35250111222333000181990010000001239123456780");
  ASSERT_TRUE(modelo99.ok());
  EXPECT_EQ(modelo99->Mod, "");

  // In turn: 45 characters, lower-case letters, an empty text, and a letter where the check digit
  // goes.
  for (std::string ruim : {"352501112223330001816500100000012391234567801",
                           "35250111222abc000181650010000001239123456780", "",
                           "3525011122233300018165001000000123912345678X"}) {
    auto r = GetChaveInfo(ruim);
    ASSERT_FALSE(r.ok()) << ruim;
    EXPECT_EQ(r.status().message(), absl::StrCat("Chave de Acesso inválida: ", ruim, "!"));
  }
}

// A key for a given model, year and month with its right check digit.
std::string Chave(const std::string& uf, const std::string& aamm, const std::string& cnpj,
                  const std::string& mod, const std::string& numero = "000000123") {
  // The digit is computed over the altered fields too, so a refused key fails on the field under
  // test and not on its digit.
  std::string base = absl::StrCat(uf, aamm, cnpj, mod, "001", numero, "9", "12345678");
  return base + CalculaDigitoVerificadorChaveAcesso(base);
}

TEST(ChaveDeAcesso, Validacao) {
  // Taken from the clock, in the same zone ValidaChaveDeAcesso uses, so the case stays one year
  // ahead: in 2030 it gives 31.
  const std::string anoFuturo = absl::StrFormat(
      "%02d",
      static_cast<int>(absl::ToCivilYear(absl::Now(), absl::LocalTimeZone()).year() % 100 + 1));
  struct Caso {
    std::string nome, chave;
    bool valida;
  };
  const std::string boa = "35250111222333000181650010000001239123456780";
  for (const Caso& c : std::vector<Caso>{
           {"exemplo", boa, true},
           {"digito errado", boa.substr(0, 43) + "1", false},
           {"45 caracteres", boa + "0", false},
           {"minuscula", Chave("35", "2501", "11222333abc181", "65"), false},
           {"uf inexistente", Chave("20", "2501", "11222333000181", "65"), false},
           {"ano 05", Chave("35", "0501", "11222333000181", "65"), false},
           {"mes 13", Chave("35", "2513", "11222333000181", "65"), false},
           {"ano futuro", Chave("35", anoFuturo + "01", "11222333000181", "65"), false},
           {"cnpj invalido", Chave("35", "2501", "11222333000182", "65"), false},
           {"cpf", Chave("35", "2501", "00012345678909", "55"), true},
           {"modelo 99", Chave("35", "2501", "11222333000181", "99"), false},
           {"numero zero", Chave("35", "2501", "11222333000181", "65", "000000000"), false},
       }) {
    EXPECT_EQ(ValidaChaveDeAcesso(c.chave), c.valida) << c.nome << " " << c.chave;
  }
}

// Reads back the one-row PNG as gray pixels.
std::vector<unsigned char> LePng(const std::string& bytes, int& largura, int& altura) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()));
  img.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  largura = static_cast<int>(img.width);
  altura = static_cast<int>(img.height);
  return px;
}

TEST(ChaveDeAcesso, CodigoDeBarrasLidoDeVolta) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "zbarimg ausente (zbar-tools)";
  const std::string chave = "35250111222333000181650010000001239123456780";
  auto b64 = NFeGeraCodigoBarra(chave);
  ASSERT_TRUE(b64.ok()) << b64.status();
  std::string png;
  ASSERT_TRUE(absl::Base64Unescape(*b64, &png));
  ASSERT_EQ(png.substr(1, 3), "PNG");
  int w = 0, h = 0;
  auto px = LePng(png, w, h);
  ASSERT_EQ(h, 1);
  // Code 128 packing digits in pairs needs 277 modules here: 11 for the start, 22 times 11 for the
  // pairs, 11 for the check and 13 for the stop.
  ASSERT_GT(w, 100);
  ASSERT_EQ(px.front(), 0) << "the symbol starts with a bar, no quiet zone";

  // Stretched as a print would: 3 pixels per module, 60 rows, a quiet zone.
  const int escala = 3, margem = 30, linhas = 60;
  // A margin of 30 pixels is 10 modules, the quiet zone Code 128 asks for; 277 modules would make
  // rows of 891 pixels.
  const int W = w * escala + 2 * margem;
  std::string pgm = absl::StrCat("P5\n", W, " ", linhas, "\n255\n");
  for (int y = 0; y < linhas; ++y) {
    pgm.append(margem, static_cast<char>(255));
    for (int x = 0; x < w; ++x) pgm.append(escala, static_cast<char>(px[static_cast<size_t>(x)]));
    pgm.append(margem, static_cast<char>(255));
  }
  const std::string arquivo = testing::TempDir() + "codigo_barra.pgm";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zbarimg opens it.
  std::ofstream(arquivo, std::ios::binary) << pgm;
  FILE* p = popen(absl::StrCat("zbarimg --quiet --raw ", arquivo, " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string lido;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) lido += buf;
  pclose(p);
  while (!lido.empty() && (lido.back() == '\n' || lido.back() == '\r')) lido.pop_back();
  EXPECT_EQ(lido, chave);
}

}  // namespace
}  // namespace dv::dfeutil
