/*
 * Exercises decoding, the content rule and the border crop on images built by the testing helpers.
 * Where a test walks a table, the failure output names the case. The crop tests decode what
 * TrimImageBorder returns, so sizes and pixels are compared after a round trip through the
 * encoder.
 */
#include "file/imagem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include "file/testing/imagens.h"

namespace dv::file {
namespace {

using ::testing::StartsWith;
using namespace ::dv::file::testing;

// A small JPEG whose frame header claims another size.
std::string JpegDeclarando(int w, int h) {
  // After the two marker bytes come two of length and one of precision, so height sits at offsets
  // 5 and 6 and width at 7 and 8, high byte first: 5001 is 0x1389, stored as 0x13 0x89. The pixel
  // data still describes 8x8.
  std::string jpeg = Jpeg(8, 8, Bloco(0, 0, 7, 7));
  const size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h & 0xFF);
  jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w & 0xFF);
  return jpeg;
}

// On failure the 0x0 result makes the caller's comparison fail too, instead of dereferencing an
// error.
std::pair<int, int> Tamanho(const std::string& bytes) {
  auto img = DecodeImage(bytes);
  EXPECT_TRUE(img.ok()) << img.status();
  return img.ok() ? std::pair{img->largura, img->altura} : std::pair{0, 0};
}

TEST(Imagens, PixelLimitCheckedFromTheHeader) {
  // One buffer serves both sizes: 5000x5000 is exactly the limit, 5001x5000 one column over.
  const std::vector<uint8_t> cinza(size_t(5001) * 5000, 0);
  auto limite = DecodeImage(PngSimples(5000, 5000, PNG_FORMAT_GRAY, cinza));
  ASSERT_TRUE(limite.ok()) << limite.status();
  EXPECT_EQ(limite->largura * limite->altura, 25'000'000);
  EXPECT_EQ(limite->formato, "png");
  const std::string mensagem = "imagem de 5001x5000 pixels passa do limite de 25 megapixels";
  struct Case {
    std::string nome, bytes;
  };
  // Only the PNG really holds that many pixels, so the same message from the others shows that the
  // size came from the header.
  const Case casos[] = {
      {"png", PngSimples(5001, 5000, PNG_FORMAT_GRAY, cinza)},
      {"jpeg", JpegDeclarando(5001, 5000)},
      {"gif", Gif(
                  1, 1, [](int, int) { return 1; }, -1, 5001, 5000)},
      {"webp", CabecalhoWebp(5001, 5000)},
  };
  for (const auto& c : casos)
    EXPECT_EQ(DecodeImage(c.bytes).status().message(), mensagem) << c.nome;
  // Exactly at the limit the size check passes, and the missing pixel data is what fails.
  EXPECT_EQ(DecodeImage(CabecalhoWebp(5000, 5000)).status().message(),
            "imagem WebP inválida: dados ilegíveis");
}

TEST(Imagens, EachFormatDecodesToPremultipliedPixels) {
  // These colours are not premultiplied: white at alpha 128 must come out as 255 × 128 / 255 =
  // 128. GIF has no partial alpha, so its left pixel uses the transparent index instead.
  const Pintura meio = [](int x, int) {
    return x == 0 ? Rgba{255, 255, 255, 128} : Rgba{20, 30, 40, 255};
  };
  struct Case {
    std::string formato, bytes;
  };
  const Case casos[] = {
      {"png", Png(2, 1, meio)},
      {"webp", Webp(2, 1, meio)},
      {"gif", Gif(
                  2, 1, [](int x, int) { return x == 0 ? 3 : 1; }, 3)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.formato);
    auto img = DecodeImage(c.bytes);
    ASSERT_TRUE(img.ok()) << img.status();
    EXPECT_EQ(img->formato, c.formato);
    ASSERT_EQ(img->rgba.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(img->rgba.begin() + 4, img->rgba.end()),
              (std::vector<uint8_t>{20, 30, 40, 255}));
    if (c.formato == "gif") {
      EXPECT_EQ(img->rgba[3], 0);  // the transparent index
    } else {
      EXPECT_EQ(img->rgba[3], 128);
      EXPECT_EQ(img->rgba[0], 128);  // white at half alpha, premultiplied
    }
  }
  auto jpeg = DecodeImage(Jpeg(16, 8, Bloco(0, 0, 7, 7)));
  ASSERT_TRUE(jpeg.ok()) << jpeg.status();
  EXPECT_EQ(jpeg->formato, "jpeg");
  for (const std::string& lixo : {std::string("texto"), std::string("\x89PNG\r\n\x1a\n..."),
                                  std::string("GIF89a"), std::string("\xFF\xD8\xFF")})
    EXPECT_FALSE(DecodeImage(lixo).ok()) << lixo;
}

TEST(Imagens, ContentPixelRule) {
  struct Case {
    Rgba px;
    bool conteudo;
  };
  // At alpha 255 the threshold is 240, so one channel at 240 is enough to print; at alpha 128 it
  // is 128 × 240 / 255 = 120.47, so 120 prints and 121 does not.
  const Case casos[] = {
      {{241, 241, 241, 255}, false}, {{241, 241, 240, 255}, true}, {{0, 0, 0, 15}, false},
      {{0, 0, 0, 16}, true},         {{120, 121, 121, 128}, true}, {{121, 121, 121, 128}, false},
      {{255, 255, 255, 255}, false}, {{0, 0, 0, 0}, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(PixelDeConteudo(c.px.r, c.px.g, c.px.b, c.px.a), c.conteudo)
        << int(c.px.r) << "," << int(c.px.g) << "," << int(c.px.b) << "," << int(c.px.a);
}

TEST(Imagens, TrimCropsTheMarginOrKeepsTheBytes) {
  const Rgba transparente{0, 0, 0, 0};
  struct Case {
    std::string nome, bytes;
    std::string prefixo;  // empty: the same bytes come back
    std::pair<int, int> tamanho;
  };
  // Block corners are inclusive: columns 10 to 19 and rows 5 to 9 give 10x5. Corners at -1 lie
  // outside the image and leave it without content.
  const Case casos[] = {
      {"png with a white margin", Png(40, 30, Bloco(10, 5, 19, 9)), "\x89PNG", {10, 5}},
      {"png with a transparent margin",
       Png(40, 30, Bloco(0, 5, 19, 29, transparente)),
       "\x89PNG",
       {20, 25}},
      {"gif becomes png",
       Gif(40, 30, [](int x, int y) { return x >= 3 && y >= 4 ? 1 : 0; }),
       "\x89PNG",
       {37, 26}},
      {"gif with a transparent margin",
       Gif(
           40, 30, [](int x, int y) { return x == 7 && y == 9 ? 1 : 2; }, 2),
       "\x89PNG",
       {1, 1}},
      {"webp becomes png", Webp(40, 30, Bloco(1, 2, 3, 4)), "\x89PNG", {3, 3}},
      {"jpeg stays jpeg", Jpeg(48, 32, Bloco(8, 8, 23, 15)), "\xFF\xD8", {16, 8}},
      {"all white", Png(20, 20, Bloco(-1, -1, -1, -1)), "", {}},
      {"all transparent", Png(20, 20, Bloco(-1, -1, -1, -1, transparente)), "", {}},
      {"content on every edge",
       Png(20, 20,
           [](int x, int y) {
             return x == 0 || y == 0 || x == 19 || y == 19 ? Rgba{0, 0, 0, 255}
                                                           : Rgba{255, 255, 255, 255};
           }),
       "",
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto got = TrimImageBorder(c.bytes);
    ASSERT_TRUE(got.ok()) << got.status();
    if (c.prefixo.empty()) {
      EXPECT_EQ(*got, c.bytes);
      continue;
    }
    EXPECT_THAT(*got, StartsWith(c.prefixo));
    EXPECT_EQ(Tamanho(*got), c.tamanho);
  }
  EXPECT_FALSE(TrimImageBorder("não é imagem").ok());
}

TEST(Imagens, CroppedPngKeepsTranslucentPixels) {
  // Red 200 at alpha 128 premultiplies to 100. PNG stores straight alpha, so the encoder must
  // divide back first; writing 100 as it is would decode to about 50.
  const Pintura p = [](int x, int y) {
    if (x == 2 && y == 2) return Rgba{200, 0, 0, 128};
    if (x == 3 && y == 2) return Rgba{0, 0, 0, 255};
    return Rgba{255, 255, 255, 0};
  };
  auto got = TrimImageBorder(Png(6, 6, p));
  ASSERT_TRUE(got.ok()) << got.status();
  auto img = DecodeImage(*got);
  ASSERT_TRUE(img.ok()) << img.status();
  EXPECT_EQ(img->rgba, (std::vector<uint8_t>{100, 0, 0, 128, 0, 0, 0, 255}));
}

}  // namespace
}  // namespace dv::file
