// The QR code image printed on the HTML DANFCE: a PNG (8-bit grey, a few
// pixels per module, the standard four-module quiet zone).
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace dv::dfecomponent {

// Texts longer than this are refused before encoding.
inline constexpr size_t kMaxQrCodeTexto = 2048;

// PNG bytes of the QR code of `texto` (error correction M, byte mode).
absl::StatusOr<std::string> QrCodePng(std::string_view texto, int pixels_por_modulo = 4);

// The same as standard base64, ready for a data URI.
absl::StatusOr<std::string> QrCodePngBase64(std::string_view texto, int pixels_por_modulo = 4);

}  // namespace dv::dfecomponent
