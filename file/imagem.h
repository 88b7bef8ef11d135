// Images from outside (JPEG, PNG, GIF, WebP) decoded within a pixel limit
// checked from the header, before any pixel is decoded; the crop of a logo's
// near-white or transparent border, so that it prints tight on a receipt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace dv::file {

inline constexpr int64_t kImagemMaxPixels = 25'000'000;

// 8-bit RGBA with premultiplied alpha, row after row.
struct Imagem {
  int largura = 0, altura = 0;
  std::vector<uint8_t> rgba;
  std::string formato;  // "jpeg", "png", "gif" or "webp"
};

absl::StatusOr<Imagem> DecodeImage(std::string_view bytes);

// Whether a premultiplied pixel prints: alpha of 16 or more and one of red,
// green and blue at most alpha × 240 / 255.
bool PixelDeConteudo(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// The image cropped to its content: JPEG stays JPEG (quality 90), any other
// format becomes PNG. An image with no content, or whose content touches
// every edge, comes back as the same bytes.
absl::StatusOr<std::string> TrimImageBorder(std::string_view bytes);

// Encoders of a premultiplied image.
absl::StatusOr<std::string> EncodePng(const Imagem& img);
absl::StatusOr<std::string> EncodeJpeg(const Imagem& img, int qualidade);

}  // namespace dv::file
