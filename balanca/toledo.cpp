/*
 * Turns a list of products into the text of a scale's item file, and reports the products whose
 * code, price or shelf life would lose digits in it. Numbers become decimal text and go through
 * PadLeftDigits, texts through PadRightAscii, so each field comes out at exactly its width and the
 * next one starts at its fixed position. The writers cut silently and report nothing: NaoCabe has
 * to be asked before GeraArquivo. Nothing is kept between calls. ValidaFormato stands apart and
 * checks the mask used to read scale barcodes.
 */
#include "balanca/toledo.h"

#include <cmath>

#include "absl/strings/ascii.h"
#include "base/quote.h"
#include "str/strings.h"

namespace dv::balanca {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Space to "~", one byte per character, so a byte count is also a count of positions. CR and LF
// fall outside the range: kept in a text field, they would break the line structure of the file.
bool Printable(unsigned char c) { return c >= 32 && c <= 126; }

std::string OnlyDigits(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Digits that a digits field of `width` must hold to keep the value whole.
size_t Significant(std::string_view digits) {
  // "0000042" gives 7 - 5 = 2; text of zeros alone, or no digits, gives 0 and fits any width.
  auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? 0 : digits.size() - first;
}

std::string Trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// The reasons a product does not fit fields of these widths.
std::vector<std::string> Larguras(const Produtos& p, size_t codigo, size_t dias) {
  std::vector<std::string> out;
  if (Significant(OnlyDigits(p.Codigo)) > codigo)
    out.push_back("código com mais de " + std::to_string(codigo) + " dígitos");
  // Negative cents are caught here because the writers keep digits only: the minus sign would
  // vanish and the price would look positive. 9999.99 gives 999999, six digits, the widest that
  // fits.
  const long long cents = Centavos(p.ValorVenda);
  if (!std::isfinite(p.ValorVenda) || cents < 0 || Significant(std::to_string(cents)) > 6)
    out.push_back("preço fora de 0,00 a 9999,99");
  if (p.DiasValidade < 0 || Significant(std::to_string(p.DiasValidade)) > dias)
    out.push_back("validade com mais de " + std::to_string(dias) + " dígitos");
  return out;
}

}  // namespace

std::string PadLeftDigits(std::string_view value, size_t width) {
  std::string digits = OnlyDigits(Trim(value));
  // Keeps the low-order end: "100042" in five positions becomes "00042", the same field as code
  // 42.
  if (digits.size() >= width) return digits.substr(digits.size() - width);
  return std::string(width - digits.size(), '0') + digits;
}

std::string PadRightAscii(std::string_view value, size_t width) {
  std::string out;
  for (unsigned char c : value) {
    // The width counts the characters kept, not those read, so a dropped byte leaves room for a
    // later one. Since out never grows past width, the resize below only adds spaces.
    if (out.size() == width) break;
    if (Printable(c)) out += static_cast<char>(c);
  }
  out.resize(width, ' ');
  return out;
}

std::string NormalizeDescricao(std::string_view value) {
  // Accents go before the filter below: "Pão" becomes "PAO", while filtering first would lose the
  // letter and leave "PO".
  std::string upper = dv::str::ToUpper(dv::str::RemoveAccent(value));
  std::string out;
  for (unsigned char c : upper)
    if (Printable(c)) out += static_cast<char>(c);
  return out;
}

long long Centavos(double valor) {
  // Adding 0.5 before the fraction is dropped rounds a positive price to the nearest cent: 19.999
  // gives 2000.4 and so 2000.
  const double cents = valor * 100 + 0.5;
  // Outside what a digits field can show anyway; keeps the conversion defined.
  if (!std::isfinite(cents) || cents >= 1e18 || cents <= -1e18) return valor > 0 ? -1 : -2;
  return static_cast<long long>(cents);
}

std::string FormatoItensCad::GeraArquivo(const std::vector<Produtos>& produtos) const {
  // The header takes 8 bytes with its CR LF and is written even for an empty list. Each product
  // then adds 7 + 22 + 8 + 4 + 98 = 139 bytes, line ends included.
  std::string out = "MGVIII";
  out += kCrLf;
  for (const auto& p : produtos) {
    out += PadLeftDigits(p.Codigo, 5);
    out += kCrLf;
    out += PadRightAscii(NormalizeDescricao(p.Descricao), 20);
    out += kCrLf;
    out += PadLeftDigits(std::to_string(Centavos(p.ValorVenda)), 6);
    out += kCrLf;
    out += PadLeftDigits(std::to_string(p.DiasValidade), 2);
    out += kCrLf;
    out += PadRightAscii(p.InformacaoExtra, 96);
    out += kCrLf;
  }
  return out;
}

std::vector<std::string> FormatoItensCad::NaoCabe(const Produtos& p) const {
  return Larguras(p, 5, 2);
}

std::string FormatoItensMgvTxt::GeraArquivo(const std::vector<Produtos>& produtos) const {
  // 88 characters, all "0" but positions 85 and 86 of the line (17 and 18 here).
  std::string tail(88, '0');
  // The fields before the tail take 2 + 1 + 6 + 6 + 3 + 50 = 68 characters, so index 16 is
  // position 85 of the line. A change to any of those widths moves both marks.
  tail[16] = '1';
  tail[17] = '1';
  std::string out;
  for (const auto& p : produtos) {
    out += "01";
    out += p.VendaPorUnidade ? "1" : "0";
    out += PadLeftDigits(p.Codigo, 6);
    out += PadLeftDigits(std::to_string(Centavos(p.ValorVenda)), 6);
    out += PadLeftDigits(std::to_string(p.DiasValidade), 3);
    out += PadRightAscii(NormalizeDescricao(p.Descricao), 50);
    out += tail;
    out += kCrLf;
  }
  return out;
}

std::vector<std::string> FormatoItensMgvTxt::NaoCabe(const Produtos& p) const {
  // These widths must match the ones GeraArquivo uses for code and shelf life, or the check would
  // pass values that the writer cuts.
  return Larguras(p, 6, 3);
}

std::unique_ptr<Formato> FormatoPorNome(std::string_view nome) {
  if (nome == "ITENS.CAD") return std::make_unique<FormatoItensCad>();
  if (nome == "ITENSMGV.TXT") return std::make_unique<FormatoItensMgvTxt>();
  return nullptr;
}

absl::Status ValidaFormato(std::string_view mascara) {
  const std::string m = Trim(mascara);
  constexpr size_t kPosicoes = 13;
  // Also keeps m.back() below from being called on empty text.
  if (m.size() != kPosicoes)
    return absl::InvalidArgumentError(
        "o formato de leitura " + dv::Quote(m) + " tem " + std::to_string(m.size()) +
        " posições e o código de balança tem " + std::to_string(kPosicoes));
  const char last = m.back();
  if (last == 'V' || last == 'v' || last == 'P' || last == 'p')
    return absl::InvalidArgumentError("o formato de leitura " + dv::Quote(m) + " termina em " +
                                      dv::Quote(std::string(1, last)) +
                                      " e consome o dígito verificador do código; a última "
                                      "posição deve ser #");
  return absl::OkStatus();
}

}  // namespace dv::balanca
