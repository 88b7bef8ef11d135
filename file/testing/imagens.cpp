/*
 * Encodes small test pictures into strings in memory. PNG, JPEG and WebP share one path: a Pintura
 * gives the colour at each point, Pixels lays the colours out as RGBA rows, and the format's
 * encoder packs them. GIF takes palette indices instead, and CabecalhoWebp writes its bytes by
 * hand so that a size can be claimed without any pixels.
 */
#include "file/testing/imagens.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstring>

#include "file/imagem.h"

namespace dv::file::testing {

// A dark block over a margin of the given colour.
Pintura Bloco(int x0, int y0, int x1, int y1, Rgba margem) {
  // Captured by value, because the returned function outlives these parameters.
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
  // With no buffer the call only reports the size needed in n; the second call then writes into a
  // string of that size.
  png_image_write_to_memory(&img, nullptr, &n, 0, px.data(), 0, nullptr);
  std::string out(n, '\0');
  png_image_write_to_memory(&img, out.data(), &n, 0, px.data(), 0, nullptr);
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

namespace {

// giflib takes any count other than n as a failed write.
int EscreveGif(GifFileType* g, const GifByteType* b, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(b), size_t(n));
  return n;
}

}  // namespace

// Palette: 0 white, 1 dark, 2 and 3 black; `transparente` marks one index.
// The frame may be smaller than the logical screen.
std::string Gif(int w, int h, const std::function<int(int, int)>& indice, int transparente,
                int tela_w, int tela_h) {
  std::string out;
  int erro = 0;
  GifFileType* g = EGifOpen(&out, EscreveGif, &erro);
  // giflib accepts only a power of two as the number of colours, hence the two spare blacks.
  GifColorType cores[4] = {{255, 255, 255}, {20, 30, 40}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* mapa = GifMakeMapObject(4, cores);
  EGifPutScreenDesc(g, tela_w ? tela_w : w, tela_h ? tela_h : h, 8, 0, mapa);
  if (transparente >= 0) {
    // The 1 flags a transparent colour, the zeros are the delay, and the last byte is its index.
    // The block must come before the image it applies to.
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

namespace {

void Le32(std::string& s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(char((v >> (8 * k)) & 0xFF));
}

}  // namespace

// Only a lossless WebP's header: its size, no pixels.
std::string CabecalhoWebp(int w, int h) {
  std::string vp8l = "\x2f";
  // Width and height are stored less one, in 14 bits each: 100 by 50 gives 99 + 49 * 16384 =
  // 802915.
  Le32(vp8l, uint32_t(w - 1) | uint32_t(h - 1) << 14);
  vp8l += std::string(11, '\0');
  std::string chunk = "VP8L";
  Le32(chunk, uint32_t(vp8l.size()));
  chunk += vp8l;
  std::string riff = "RIFF";
  // The RIFF length counts what follows it: 4 for WEBP, 8 for the chunk header and 16 of content,
  // 28 in all.
  Le32(riff, uint32_t(4 + chunk.size()));
  return riff + "WEBP" + chunk;
}

}  // namespace dv::file::testing
