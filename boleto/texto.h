// Fixed-width fields of the bank files: padding, zero-filled numbers, cents,
// dates, fields cut out of a line and accents removed. Widths and positions
// count characters (UTF-8 code points; a byte that starts no valid sequence
// counts as one), not bytes. All pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "boleto/boleto.h"

namespace dv::boleto {

// Characters of a text (see above).
int Caracteres(std::string_view s);

// Exactly width characters: fill before a shorter text, the first width of a
// longer one.
std::string PadLeft(std::string_view s, int width, char fill);
std::string padRight(std::string_view s, int width, char fill);
inline std::string PadRight(std::string_view s, int width) { return padRight(s, width, ' '); }

// Decimal, zero-filled on the left (before a minus sign too), never cut.
std::string Numero(int64_t valor, int width);
// The digits of the text, zero-filled and cut to the width.
std::string NumeroStr(std::string_view s, int width);
// The digits of the text as a 64-bit integer; 0 without digits or beyond
// the range. A sign is ignored.
int64_t Inteiro(std::string_view s);
// Whole cents, half to even after a first rounding at four decimals.
int64_t CentavosInt(double valor);
std::string Centavos(int width, double valor);
double ValorCentavos(std::string_view s);
std::string Zeros(int n);
std::string Espacos(int n);

Data ParseDataDDMMAAAA(std::string_view s);
Data ParseDataDDMMAA(std::string_view s);
// "DDMMAAAA" / "DDMMAA" in the date's own zone; zeros when absent.
std::string DDMMAAAA(const Data& d);
std::string DDMMAA(const Data& d);

std::string OnlyNumbers(std::string_view s);
// A non-empty text of ASCII digits only.
bool SoDigitos(std::string_view s);

// Characters position..position+length-1 (1-based) of the line, stopping at
// its end; empty when the position is beyond it or below 1.
std::string Campo(std::string_view linha, int posicao, int tamanho);
std::string CampoTrim(std::string_view linha, int posicao, int tamanho);
std::string Trim(std::string_view s);

// One ASCII byte per character: accents replaced, other non-ASCII and
// control characters (but TAB, LF, CR) become a blank.
std::string SemAcentos(std::string_view s);
// Unicode upper case ("José" -> "JOSÉ").
std::string Maiusculas(std::string_view s);
// A text as the banks read it in a file: SemAcentos, and TAB, CR and LF as
// blanks too, so a field never breaks its line. One byte per character: the
// width in characters is the width in bytes.
std::string TextoCnab(std::string_view s);
// TextoCnab upper-cased: the accents go first, so "São" gives "SAO".
std::string MaiusculasCnab(std::string_view s);
// A text between double quotes, quotes, backslashes and control characters
// escaped: the %q of the messages.
std::string Citado(std::string_view s);

// The lines of a whole file: split on LF, one CR stripped from each, a final
// empty line and an end-of-file mark (0x1A) dropped; a file that is not valid
// UTF-8 is read as ISO-8859-1.
std::vector<std::string> DividirLinhas(std::string_view arquivo);

}  // namespace dv::boleto
