/*
 * Checks the QR image by reading it back: texts are encoded to PNG, decoded with the external
 * zbarimg program and compared with the original, and the base64 form must unescape to the same
 * bytes. A second table pins the exact messages of three refusals.
 */
#include "apps/dfe/dfecomponent/qrcode/imagem.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "absl/strings/escaping.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"
#include "gtest/gtest.h"

namespace dv::dfecomponent {
namespace {

namespace fs = std::filesystem;

// zbarimg's raw output of one image, without the trailing line feed.
std::string Decodifica(const std::string& png) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's image.
  fs::path p = fs::temp_directory_path() / ("dv-qr-" + std::to_string(::getpid()) + ".png");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zbarimg opens it.
  std::ofstream(p, std::ios::binary) << png;
  std::string cmd = "zbarimg --quiet --raw -Sbinary " + p.string() + " 2>/dev/null";
  std::string out;
  // If the command cannot be started, `out` stays empty and the caller's comparison fails.
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  fs::remove(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QrCodePng, DecodesToExactlyTheText) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg ausente";
  const std::string offline = NfceGetQrCodeUrl("2", "SP").qrCodeUrl +
                              "?p=35260312345678000195650010000000019123456780|2|2|05|19.90|"
                              "7135567a5451676e6d6f3350466c4a7a4a4839724a4f38416d513d|1|"
                              "0a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b";
  for (const std::string& texto :
       {offline, std::string("https://exemplo.invalid/?p=1|2|3"), std::string("A")}) {
    SCOPED_TRACE(texto);
    auto png = QrCodePng(texto);
    ASSERT_TRUE(png.ok()) << png.status();
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(Decodifica(*png), texto);
    auto b64 = QrCodePngBase64(texto);
    ASSERT_TRUE(b64.ok());
    std::string volta;
    ASSERT_TRUE(absl::Base64Unescape(*b64, &volta));
    EXPECT_EQ(volta, *png);
  }
}

TEST(QrCodePng, Refusals) {
  struct Case {
    std::string name, texto;
    int pixels;
    std::string want;
  };
  // One character past the limit makes 2049 bytes, the shortest text refused for its length.
  const Case cases[] = {
      {"vazio", "", 4, "texto do QR code vazio"},
      {"grande demais", std::string(kMaxQrCodeTexto + 1, 'x'), 4,
       "texto do QR code maior que 2048 bytes"},
      {"módulo zero", "x", 0, "tamanho do módulo do QR code inválido"},
  };
  for (const Case& c : cases) {
    auto got = QrCodePng(c.texto, c.pixels);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), c.want);
  }
}

}  // namespace
}  // namespace dv::dfecomponent
