/*
 * Builds, splits and checks the 44-character access key around one fixed layout: UF at 0-1, year
 * and month 2-5, CNPJ 6-19, model 20-21, series 22-24, number 25-33, TpEmis 34, CNF 35-42 and
 * check digit 43. NFeGeraChaveAcesso joins the fields in that order and GetChaveInfo cuts them at
 * the same offsets, so the two must change together. ValidaChaveDeAcesso adds the digit and value
 * checks to that split, while NFeGeraCodigoBarra draws the text it is given without checking it as
 * a key.
 */
#include "apps/dfe/dfecomponent/dfeutil/chave.h"

#include <openssl/rand.h>
#include <png.h>
#include <zint.h>

#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "re2/re2.h"
#include "validation/checks.h"

namespace dv::dfeutil {
namespace {

struct UfCodigo {
  const char* uf;
  int codigo;
};

// GetcUF and GetUF search this table in opposite directions, so both the letters and the codes
// must stay unique.
constexpr std::array<UfCodigo, 27> kUfs{{
    {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
    {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
    {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
    {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
}};

const RE2& PadraoChave() {
  // Six digits, twelve digits or capital letters, then 26 digits make 44 characters; only the
  // first 12 of the CNPJ's 14 places may hold letters. Compiled once, on the first call.
  static const RE2 re("^[0-9]{6}[A-Z0-9]{12}[0-9]{26}$");
  return re;
}

bool ModeloConhecido(std::string_view mod) {
  return mod == "55" || mod == "57" || mod == "58" || mod == "65" || mod == "67";
}

template <typename T>
bool LeNumero(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string PadLeft(std::string_view s, size_t width, char fill) {
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), fill) + std::string(s);
}

// A PNG of one row of gray pixels, written in memory.
absl::StatusOr<std::string> PngDeUmaLinha(const std::vector<unsigned char>& linha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return absl::InternalError("falha ao criar a imagem PNG");
  png_infop info = png_create_info_struct(png);
  std::string out;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return absl::InternalError("falha ao criar a imagem PNG");
  }
  // libpng reports an error by jumping back here with a nonzero value, so this must come before
  // the writing calls below and has to free both structures itself.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return absl::InternalError("falha ao gerar a imagem PNG do código de barras");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))
            ->append(reinterpret_cast<const char*>(data), n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(linha.size()), 1, 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_row(png, const_cast<png_bytep>(linha.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

int GetcUF(std::string_view uf) {
  for (const auto& u : kUfs) {
    if (uf == u.uf) return u.codigo;
  }
  return 0;
}

std::string GetUF(int codigo) {
  for (const auto& u : kUfs) {
    if (codigo == u.codigo) return u.uf;
  }
  return "";
}

std::string CalculaDigitoVerificadorChaveAcesso(std::string_view chave43) {
  // Weights run 4, 3, 2, then 9 down to 2 five times, so the 43rd character gets 2. A letter
  // counts as its distance from '0', which makes A 17. For
  // 3525011122233300018165001000000123912345678 the sum is 495, a multiple of 11, and the digit is
  // 0; a sum of 644 leaves 6 and gives 11 - 6 = 5.
  int peso = 4;
  int64_t soma = 0;
  for (char c : chave43) {
    soma += static_cast<int64_t>(c - '0') * peso;
    peso = peso == 2 ? 9 : peso - 1;
  }
  int64_t r = soma % 11;
  // Characters below '0' can make the sum negative, and C++ keeps that sign in the remainder.
  if (r < 0) r += 11;
  int64_t dv = (r == 0 || r == 1) ? 0 : 11 - r;
  return std::to_string(dv);
}

std::string GeraCodigoNumerico() {
  // 99 999 999 values (0..99 999 998); draws at or above the largest
  // multiple of that below 2^32 are thrown away, so the modulo is unbiased.
  constexpr uint64_t kFaixa = 99'999'999;
  // 42 whole ranges fit below 2^32, so the limit is 4 199 999 958 and about 2% of the draws are
  // repeated.
  constexpr uint64_t kLimite = (uint64_t{1} << 32) / kFaixa * kFaixa;
  for (;;) {
    unsigned char b[4];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("gerador aleatório indisponível");
    uint64_t v = (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
    if (v >= kLimite) continue;
    return absl::StrFormat("%08d", v % kFaixa);
  }
}

void NFeGeraChaveAcesso(ChaveAcesso& chave) {
  if (!chave.ChNFe.empty()) {
    // A preset key shorter than 44 characters is left alone, and so are CNF and CDV.
    if (chave.ChNFe.size() >= 44) {
      chave.CNF = chave.ChNFe.substr(35, 8);
      chave.CDV = chave.ChNFe.substr(43, 1);
    }
    return;
  }
  if (chave.CNF.empty()) chave.CNF = GeraCodigoNumerico();
  const absl::CivilSecond civil = chave.DhEmi.Civil();
  // CUF, Mod, TpEmis and a preset CNF go in as they are, so the caller must give them 2, 2, 1 and
  // 8 characters for the key to reach 44.
  std::string base =
      absl::StrCat(chave.CUF, absl::StrFormat("%02d%02d", civil.year() % 100, civil.month()),
                   PadLeft(chave.CNPJ, 14, '0'), chave.Mod, absl::StrFormat("%03d", chave.Serie),
                   absl::StrFormat("%09d", chave.NNF), chave.TpEmis, chave.CNF);
  chave.CDV = CalculaDigitoVerificadorChaveAcesso(base);
  chave.ChNFe = base + chave.CDV;
}

absl::StatusOr<ChaveInfo> GetChaveInfo(std::string_view chave) {
  const auto invalida = [&] {
    return absl::InvalidArgumentError(
        absl::StrCat("Chave de Acesso inválida: ", std::string(chave), "!"));
  };
  if (!RE2::FullMatch(chave, PadraoChave())) return invalida();
  ChaveInfo info;
  if (!LeNumero(chave.substr(0, 2), info.CUF) || !LeNumero(chave.substr(2, 2), info.Ano) ||
      !LeNumero(chave.substr(4, 2), info.Mes) || !LeNumero(chave.substr(22, 3), info.Serie) ||
      !LeNumero(chave.substr(25, 9), info.NNF) || !LeNumero(chave.substr(35, 8), info.CNF)) {
    return invalida();
  }
  info.CNPJ = std::string(chave.substr(6, 14));
  std::string_view mod = chave.substr(20, 2);
  // An unknown model leaves Mod empty and the split still succeeds; ValidaChaveDeAcesso then
  // refuses the key.
  if (ModeloConhecido(mod)) info.Mod = std::string(mod);
  info.TpEmis = std::string(chave.substr(34, 1));
  return info;
}

bool ValidaChaveDeAcesso(std::string_view chave) {
  if (!RE2::FullMatch(chave, PadraoChave())) return false;
  if (chave.substr(43, 1) != CalculaDigitoVerificadorChaveAcesso(chave.substr(0, 43))) return false;
  auto info = GetChaveInfo(chave);
  if (!info.ok()) return false;
  if (GetUF(info->CUF).empty()) return false;
  const int anoAtual =
      static_cast<int>(absl::ToCivilYear(absl::Now(), absl::LocalTimeZone()).year());
  // Ano has two digits: 06 is the first year accepted, and the upper bound is the current year in
  // the machine's time zone.
  if (info->Ano <= 5 || 2000 + info->Ano > anoAtual || info->Mes < 1 || info->Mes > 12)
    return false;
  if (!dv::validation::IsCpfCnpjValid(info->CNPJ)) return false;
  if (!ModeloConhecido(info->Mod)) return false;
  return info->NNF > 0;
}

absl::StatusOr<std::string> NFeGeraCodigoBarra(std::string_view chave) {
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> sym(ZBarcode_Create(), ZBarcode_Delete);
  if (!sym) return absl::InternalError("falha ao criar o código de barras");
  sym->symbology = BARCODE_CODE128;
  const int rc = ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(chave.data()),
                                 static_cast<int>(chave.size()));
  // zint's warnings rank below ZINT_ERROR and still yield a symbol, so only real errors end here.
  if (rc >= ZINT_ERROR)
    return absl::InvalidArgumentError(absl::StrCat("código de barras: ", sym->errtxt));
  // One pixel per module: the symbol's single row of modules, black on white.
  std::vector<unsigned char> linha(static_cast<size_t>(sym->width));
  for (int x = 0; x < sym->width; ++x) {
    // Modules are packed eight to a byte, lowest bit first: module 10 is bit 2 of byte 1.
    const bool barra = (sym->encoded_data[0][x >> 3] >> (x & 7)) & 1;
    linha[static_cast<size_t>(x)] = barra ? 0 : 255;
  }
  auto png = PngDeUmaLinha(linha);
  if (!png.ok()) return png.status();
  return absl::Base64Escape(*png);
}

}  // namespace dv::dfeutil
