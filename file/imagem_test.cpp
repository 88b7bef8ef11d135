#include "file/imagem.h"

#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <cstring>
#include <functional>

namespace dv::file {
namespace {

using ::testing::StartsWith;

struct Rgba {
  uint8_t r, g, b, a;
};
using Pintura = std::function<Rgba(int x, int y)>;

// A dark block over a margin of the given colour.
Pintura Bloco(int x0, int y0, int x1, int y1, Rgba margem = {255, 255, 255, 255}) {
  return [=](int x, int y) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 ? Rgba{20, 30, 40, 255} : margem;
  };
}

// Straight-alpha pixels row after row.
std::vector<uint8_t> Pixels(int w, int h, const Pintura& p) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = p(x, y);
      px.insert(px.end(), {c.r, c.g, c.b, c.a});
    }
  return px;
}

std::string PngSimples(int w, int h, uint32_t formato, const std::vector<uint8_t>& px) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = formato;
  png_alloc_size_t n = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &n, 0, px.data(), 0, nullptr));
  std::string out(n, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &n, 0, px.data(), 0, nullptr));
  out.resize(n);
  return out;
}

std::string Png(int w, int h, const Pintura& p) {
  return PngSimples(w, h, PNG_FORMAT_RGBA, Pixels(w, h, p));
}

std::string Jpeg(int w, int h, const Pintura& p) {
  Imagem img;
  img.largura = w;
  img.altura = h;
  img.rgba = Pixels(w, h, p);
  return *EncodeJpeg(img, 95);
}

int EscreveGif(GifFileType* g, const GifByteType* b, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(b), size_t(n));
  return n;
}

// Palette: 0 white, 1 dark, 2 and 3 black; `transparente` marks one index.
// The frame may be smaller than the logical screen.
std::string Gif(int w, int h, const std::function<int(int, int)>& indice, int transparente = -1,
                int tela_w = 0, int tela_h = 0) {
  std::string out;
  int erro = 0;
  GifFileType* g = EGifOpen(&out, EscreveGif, &erro);
  GifColorType cores[4] = {{255, 255, 255}, {20, 30, 40}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* mapa = GifMakeMapObject(4, cores);
  EGifPutScreenDesc(g, tela_w ? tela_w : w, tela_h ? tela_h : h, 8, 0, mapa);
  if (transparente >= 0) {
    const GifByteType gce[4] = {1, 0, 0, GifByteType(transparente)};
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> linha(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) linha[size_t(x)] = GifPixelType(indice(x, y));
    EGifPutLine(g, linha.data(), w);
  }
  EGifCloseFile(g, &erro);
  GifFreeMapObject(mapa);
  return out;
}

std::string Webp(int w, int h, const Pintura& p) {
  const auto px = Pixels(w, h, p);
  uint8_t* saida = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &saida);
  std::string out(reinterpret_cast<const char*>(saida), n);
  WebPFree(saida);
  return out;
}

void Le32(std::string& s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(char((v >> (8 * k)) & 0xFF));
}

// Only a lossless WebP's header: its size, no pixels.
std::string CabecalhoWebp(int w, int h) {
  std::string vp8l = "\x2f";
  Le32(vp8l, uint32_t(w - 1) | uint32_t(h - 1) << 14);
  vp8l += std::string(11, '\0');
  std::string chunk = "VP8L";
  Le32(chunk, uint32_t(vp8l.size()));
  chunk += vp8l;
  std::string riff = "RIFF";
  Le32(riff, uint32_t(4 + chunk.size()));
  return riff + "WEBP" + chunk;
}

// A small JPEG whose frame header claims another size.
std::string JpegDeclarando(int w, int h) {
  std::string jpeg = Jpeg(8, 8, Bloco(0, 0, 7, 7));
  const size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h & 0xFF);
  jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w & 0xFF);
  return jpeg;
}

std::pair<int, int> Tamanho(const std::string& bytes) {
  auto img = DecodeImage(bytes);
  EXPECT_TRUE(img.ok()) << img.status();
  return img.ok() ? std::pair{img->largura, img->altura} : std::pair{0, 0};
}

TEST(Imagens, PixelLimitCheckedFromTheHeader) {
  const std::vector<uint8_t> cinza(size_t(5001) * 5000, 0);
  auto limite = DecodeImage(PngSimples(5000, 5000, PNG_FORMAT_GRAY, cinza));
  ASSERT_TRUE(limite.ok()) << limite.status();
  EXPECT_EQ(limite->largura * limite->altura, 25'000'000);
  EXPECT_EQ(limite->formato, "png");
  const std::string mensagem = "imagem de 5001x5000 pixels passa do limite de 25 megapixels";
  struct Case {
    std::string nome, bytes;
  };
  const Case casos[] = {
      {"png", PngSimples(5001, 5000, PNG_FORMAT_GRAY, cinza)},
      {"jpeg", JpegDeclarando(5001, 5000)},
      {"gif", Gif(
                  1, 1, [](int, int) { return 1; }, -1, 5001, 5000)},
      {"webp", CabecalhoWebp(5001, 5000)},
  };
  for (const auto& c : casos)
    EXPECT_EQ(DecodeImage(c.bytes).status().message(), mensagem) << c.nome;
  EXPECT_EQ(DecodeImage(CabecalhoWebp(5000, 5000)).status().message(),
            "imagem WebP inválida: dados ilegíveis");
}

TEST(Imagens, EachFormatDecodesToPremultipliedPixels) {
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
