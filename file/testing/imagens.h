// Pictures made at test time in each format the image reader takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dv::file::testing {

struct Rgba {
  uint8_t r, g, b, a;
};
// The straight-alpha colour of each pixel.
using Pintura = std::function<Rgba(int x, int y)>;

// A dark block (both corners included) over a margin of the given colour.
Pintura Bloco(int x0, int y0, int x1, int y1, Rgba margem = {255, 255, 255, 255});
// Straight-alpha pixels row after row.
std::vector<uint8_t> Pixels(int w, int h, const Pintura& p);

std::string Png(int w, int h, const Pintura& p);
// A PNG of the simplified API's format (PNG_FORMAT_GRAY, ...) over raw pixels.
std::string PngSimples(int w, int h, uint32_t formato, const std::vector<uint8_t>& px);
std::string Jpeg(int w, int h, const Pintura& p);
std::string Webp(int w, int h, const Pintura& p);
// Palette: 0 white, 1 dark, 2 and 3 black; `transparente` marks one index.
// The frame may be smaller than the logical screen (tela_w × tela_h).
std::string Gif(int w, int h, const std::function<int(int, int)>& indice, int transparente = -1,
                int tela_w = 0, int tela_h = 0);
// Only a lossless WebP's header: its size, no pixels.
std::string CabecalhoWebp(int w, int h);

}  // namespace dv::file::testing
