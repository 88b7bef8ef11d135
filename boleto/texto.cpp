/*
 * Converts between values and the fixed-width text of bank files. Sequencia decodes one UTF-8
 * character, and the measuring, cutting, accent and quoting functions walk the text through it, so
 * they agree on what a character is. Number and date readers first reduce the text to its digits,
 * and bad input gives zero or an undefined date instead of an exception. DividirLinhas converts a
 * whole file to UTF-8 before splitting it, and Campo then cuts fields from a line by character
 * position.
 */
#include "boleto/texto.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "absl/strings/str_format.h"
#include "file/files.h"
#include "str/strings.h"

namespace dv::boleto {
namespace {

// Byte length of the UTF-8 sequence at s[i], or 0 when none starts there.
int Sequencia(std::string_view s, size_t i, uint32_t* cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  int n;
  uint32_t v;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // The leads C0 and C1 are excluded above because they could only encode values below 0x80 in a
    // longer form, so two-byte results need no range check later.
    n = 2, v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, v = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, v = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; testing this first keeps the loop below
  // within bounds.
  if (i + n > s.size()) return 0;
  for (int k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for C3 83, 0x03 shifted by six is 0xC0, and 0x03 more
    // gives 0xC3, the letter Ã.
    v = (v << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond the last Unicode code point.
  if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
      (n == 4 && (v < 0x10000 || v > 0x10FFFF))) {
    return 0;
  }
  *cp = v;
  return n;
}

// Bytes of the character at s[i]: an invalid byte counts as one character.
size_t Largura(std::string_view s, size_t i) {
  uint32_t cp;
  const int n = Sequencia(s, i, &cp);
  // Never zero, so loops that advance by this width always end.
  return n == 0 ? 1 : static_cast<size_t>(n);
}

// Byte offset of the character n (0-based), or s.size() past the end.
size_t Deslocamento(std::string_view s, int n) {
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) i += Largura(s, i);
  return i;
}

bool DataValida(int64_t ano, int mes, int dia) {
  if (mes < 1 || mes > 12 || dia < 1) return false;
  // CivilDay normalises instead of failing: 30 February 2024 becomes 1 March. Only a real date
  // comes back with the same three parts.
  const absl::CivilDay d(ano, mes, dia);
  return d.year() == ano && d.month() == mes && d.day() == dia;
}

Data LeData(std::string_view s, int digitos) {
  // Covers texts with no digits and zero-filled fields, both of which mean no date.
  if (Inteiro(s) == 0) return {};
  const std::string d = OnlyNumbers(s);
  // Counted after separators are dropped, so "31/01/2024" passes as eight digits.
  if (static_cast<int>(d.size()) != digitos) return {};
  const int dia = std::stoi(d.substr(0, 2));
  const int mes = std::stoi(d.substr(2, 2));
  int64_t ano = std::stoi(d.substr(4));
  // Two-digit years 69 to 99 fall in the 1900s, and 00 to 68 in the 2000s.
  if (digitos == 6) ano += ano >= 69 ? 1900 : 2000;
  if (!DataValida(ano, mes, dia)) return {};
  return Data::MeiaNoiteLocal(absl::CivilDay(ano, mes, dia));
}

}  // namespace

int Caracteres(std::string_view s) {
  int n = 0;
  for (size_t i = 0; i < s.size(); i += Largura(s, i)) ++n;
  return n;
}

std::string PadLeft(std::string_view s, int width, char fill) {
  const int n = Caracteres(s);
  if (n < width) return std::string(width - n, fill) + std::string(s);
  if (width <= 0) return "";
  return std::string(s.substr(0, Deslocamento(s, width)));
}

std::string padRight(std::string_view s, int width, char fill) {
  const int n = Caracteres(s);
  if (n < width) return std::string(s) + std::string(width - n, fill);
  if (width <= 0) return "";
  return std::string(s.substr(0, Deslocamento(s, width)));
}

std::string Numero(int64_t valor, int width) {
  std::string s = std::to_string(valor);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// An overlong number keeps its leading digits: "12.345-6" at width 4 gives "1234".
std::string NumeroStr(std::string_view s, int width) { return PadLeft(OnlyNumbers(s), width, '0'); }

int64_t Inteiro(std::string_view s) {
  const std::string d = OnlyNumbers(s);
  if (d.empty()) return 0;
  int64_t v = 0;
  for (char c : d) {
    const int k = c - '0';
    // Tests before multiplying, because signed overflow is undefined. The bound is v * 10 + k <=
    // max, solved for v.
    if (v > (std::numeric_limits<int64_t>::max() - k) / 10) return 0;
    v = v * 10 + k;
  }
  return v;
}

int64_t CentavosInt(double valor) {
  // Beyond what a field holds the value saturates: it then overflows its
  // field, and the record's measure refuses it.
  constexpr double kLimite = 9e14;
  // NaN compares false with both limits, so it would otherwise reach llround.
  if (std::isnan(valor)) return 0;
  if (valor > kLimite) return std::numeric_limits<int64_t>::max();
  if (valor < -kLimite) return std::numeric_limits<int64_t>::min();
  // The limit above also keeps this product within int64_t: 9e14 times 10000 is 9e18. Rounding at
  // four decimals repairs binary error first: 2.675 is stored slightly low but becomes 26750.
  const int64_t decimilesimos = std::llround(valor * 10000);
  int64_t cents = decimilesimos / 100;
  const int64_t resto = decimilesimos % 100;
  const bool impar = (cents % 2) != 0;
  // 26750 splits into 267 and 50; 267 is odd, so the tie goes up to 268, while 1450 stays at 14.
  // Division truncates toward zero, so a negative value has a negative remainder and uses the next
  // line.
  if (resto > 50 || (resto == 50 && impar)) ++cents;
  if (resto < -50 || (resto == -50 && impar)) --cents;
  return cents;
}

std::string Centavos(int width, double valor) { return Numero(CentavosInt(valor), width); }

double ValorCentavos(std::string_view s) { return static_cast<double>(Inteiro(s)) / 100; }

// A negative count would convert to a huge unsigned size, so it is clamped to zero.
std::string Zeros(int n) { return std::string(n > 0 ? n : 0, '0'); }
std::string Espacos(int n) { return std::string(n > 0 ? n : 0, ' '); }

Data ParseDataDDMMAAAA(std::string_view s) { return LeData(s, 8); }
Data ParseDataDDMMAA(std::string_view s) { return LeData(s, 6); }

std::string DDMMAAAA(const Data& d) {
  if (!d.Definida()) return "00000000";
  const absl::CivilDay c = d.Dia();
  return absl::StrFormat("%02d%02d%04d", c.day(), c.month(), c.year());
}

std::string DDMMAA(const Data& d) {
  if (!d.Definida()) return "000000";
  const absl::CivilDay c = d.Dia();
  // The remainder of a negative year is negative; adding 100 brings it back to 0..99.
  return absl::StrFormat("%02d%02d%02d", c.day(), c.month(),
                         static_cast<int>(((c.year() % 100) + 100) % 100));
}

std::string OnlyNumbers(std::string_view s) { return str::OnlyNumbers(s); }

bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Campo(std::string_view linha, int posicao, int tamanho) {
  if (posicao < 1 || tamanho < 1) return "";
  const size_t inicio = Deslocamento(linha, posicao - 1);
  if (inicio >= linha.size()) return "";
  const std::string_view resto = linha.substr(inicio);
  // The length is measured from the field's start, in characters: positions 2 to 4 of "São Paulo"
  // are "ão ", four bytes.
  return std::string(resto.substr(0, Deslocamento(resto, tamanho)));
}

std::string CampoTrim(std::string_view linha, int posicao, int tamanho) {
  return Trim(Campo(linha, posicao, tamanho));
}

std::string Trim(std::string_view s) { return str::TrimSpace(s); }

// Ø and ø map to the digit 0. In the table, "\0" and the "0" after it must stay in separate
// literals: joined, they would read as one octal escape and shift every later entry.
std::string SemAcentos(std::string_view s) {
  // Latin-1 192..255; '\0' marks the code points that are not in the table.
  static constexpr char kTabela[] =
      "AAAAAAACEEEEIIII"  // 192-207
      "DNOOOOO\0"
      "0UUUUY\0"
      "B"                 // 208-223 (215 ×, 222 Þ out)
      "aaaaaaaceeeeiiii"  // 224-239
      "onooooo\0"
      "0uuuuy\0"
      "y";  // 240-255 (247 ÷, 254 þ out)
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const int n = Sequencia(s, i, &cp);
    if (n == 0) {
      out += ' ';
      ++i;
      continue;
    }
    i += n;
    if (cp >= 192 && cp <= 255 && kTabela[cp - 192] != '\0') {
      out += kTabela[cp - 192];
    } else if (cp > 127) {
      out += ' ';
    } else if ((cp >= 32 && cp <= 126) || cp == 9 || cp == 10 || cp == 13) {
      out += static_cast<char>(cp);
    } else {
      // Reached by DEL and by control characters other than TAB, LF and CR.
      out += ' ';
    }
  }
  return out;
}

std::string Maiusculas(std::string_view s) { return str::ToUpper(s); }

std::string TextoCnab(std::string_view s) {
  std::string out = SemAcentos(s);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string MaiusculasCnab(std::string_view s) {
  std::string out = TextoCnab(s);
  for (char& c : out) {
    // Plain ASCII arithmetic is enough, since TextoCnab has left no other letters.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Citado(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const int n = Sequencia(s, i, &cp);
    if (n == 0) {
      // An invalid byte is shown in hexadecimal, so the message itself stays valid UTF-8.
      out += absl::StrFormat("\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 32 || cp == 127) {
      out += absl::StrFormat("\\x%02x", cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

std::vector<std::string> DividirLinhas(std::string_view arquivo) {
  const std::string texto = file::DecodeISO88591(arquivo);
  std::vector<std::string> linhas;
  size_t inicio = 0;
  // The <= lets a text ending in LF yield one more, empty line, which the last step removes. With
  // <, that step would instead drop a real blank line at the end of the file.
  while (inicio <= texto.size()) {
    size_t fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(std::move(linha));
    inicio = fim + 1;
  }
  // The end-of-file mark, alone on the last line or closing it, then the empty
  // line a final terminator leaves.
  if (!linhas.empty() && !linhas.back().empty() && linhas.back().back() == '\x1a')
    linhas.back().pop_back();
  // Drops one line at most: "a\n\n" still gives "a" and an empty line.
  if (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
  return linhas;
}

}  // namespace dv::boleto
