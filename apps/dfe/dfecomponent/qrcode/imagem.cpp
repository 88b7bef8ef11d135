/*
 * Turns a text into a QR code with libqrencode and paints it as an in-memory PNG with libpng,
 * optionally wrapped in base64. The arguments are checked first, then the symbol is encoded, then
 * the pixel rows are appended one by one to a string. Refusals and library failures come back as
 * an error status.
 */
#include "apps/dfe/dfecomponent/qrcode/imagem.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <vector>

#include "absl/strings/escaping.h"
#include "base/errors.h"

namespace dv::dfecomponent {
namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

constexpr int kMargem = 4;

}  // namespace

absl::StatusOr<std::string> QrCodePng(std::string_view texto, int pixels_por_modulo) {
  if (texto.empty()) return Error("texto do QR code vazio");
  if (texto.size() > kMaxQrCodeTexto)
    return Errorf("texto do QR code maior que %d bytes", kMaxQrCodeTexto);
  if (pixels_por_modulo < 1 || pixels_por_modulo > 32)
    return Error("tamanho do módulo do QR code inválido");
  std::string dados(texto);
  // Version 0 lets the library pick the smallest symbol that fits the bytes.
  std::unique_ptr<QRcode, QrFree> qr(
      QRcode_encodeData(static_cast<int>(dados.size()),
                        reinterpret_cast<const unsigned char*>(dados.data()), 0, QR_ECLEVEL_M));
  if (!qr) return Error("erro ao gerar o QR code");
  // The margin counts on both sides: the text "A" gives 21 modules, so 21 + 8 = 29, and at 4
  // pixels each the side is 116.
  const int modulos = qr->width + 2 * kMargem;
  const int lado = modulos * pixels_por_modulo;

  std::string png_bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return Error("erro ao gerar a imagem do QR code");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Error("erro ao gerar a imagem do QR code");
  }
  std::vector<png_byte> linha(lado);
  // libpng reports an error by jumping back here, so the cleanup for the png calls below sits in
  // one place. `linha` is created earlier so that the jump does not skip its destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Error("erro ao gerar a imagem do QR code");
  }
  png_set_write_fn(
      png, &png_bytes,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))
            ->append(reinterpret_cast<const char*>(data), n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, lado, lado, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < modulos; ++y) {
    for (int x = 0; x < modulos; ++x) {
      int qx = x - kMargem, qy = y - kMargem;
      // In the margin the range tests fail first, so those modules are white and `data` is not
      // read outside the symbol. Only bit 0 of a module's byte means dark.
      bool escuro = qx >= 0 && qy >= 0 && qx < qr->width && qy < qr->width &&
                    (qr->data[qy * qr->width + qx] & 1);
      for (int p = 0; p < pixels_por_modulo; ++p)
        linha[x * pixels_por_modulo + p] = escuro ? 0 : 255;
    }
    // One pixel row is written repeatedly to give the modules their height.
    for (int p = 0; p < pixels_por_modulo; ++p) png_write_row(png, linha.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return png_bytes;
}

absl::StatusOr<std::string> QrCodePngBase64(std::string_view texto, int pixels_por_modulo) {
  auto png = QrCodePng(texto, pixels_por_modulo);
  if (!png.ok()) return png.status();
  return absl::Base64Escape(*png);
}

}  // namespace dv::dfecomponent
