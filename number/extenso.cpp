// Amounts of money in Brazilian Portuguese words, for receipts, promissory
// notes and the cash-shortage voucher.
#include <cmath>
#include <string>
#include <vector>

#include "number/number.h"

namespace dv::number {
namespace {

// Indexed by the number itself, 0 to 19. Entry 0 is empty so that a group ending in 00 adds no
// word.
const char* const kUnits[] = {"",       "um",        "dois",      "três",    "quatro",
                              "cinco",  "seis",      "sete",      "oito",    "nove",
                              "dez",    "onze",      "doze",      "treze",   "quatorze",
                              "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
// Entries 0 and 1 are never read, since numbers below 20 come whole from kUnits.
const char* const kTens[] = {"",          "",         "vinte",   "trinta",  "quarenta",
                             "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
// Entry 1 is the form used before other words, as in "cento e um"; GetCent picks "cem" for an
// exact 100.
const char* const kHundreds[] = {
    "",           "cento",      "duzentos",   "trezentos",  "quatrocentos",
    "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The singular is chosen by the group's words, not its number: "um" gives " milhão", anything else
// " milhões". "mil" has no plural.
std::string ScaleWord(int scale, const std::string& text) {
  bool one = text == "um";
  switch (scale) {
    case 1:
      return " mil";
    case 2:
      return one ? " milhão" : " milhões";
    case 3:
      return one ? " bilhão" : " bilhões";
    case 4:
      return one ? " trilhão" : " trilhões";
    default:
      return "";
  }
}

// Words of one group of up to three digits at a scale (0 units … 4 trillions).
std::string GetCent(std::string group, int scale) {
  while (group.size() < 3) group = "0" + group;
  // An empty group loses its scale word too, so 1.000.001 says nothing about thousands.
  if (group == "000") return "";
  if (group == "100" && scale == 0) return "cem";
  int h = group[0] - '0', t = group[1] - '0', u = group[2] - '0';
  std::string text;
  if (h != 0) {
    if (t == 0 && u == 0) {
      text = h == 1 ? "cem" : kHundreds[h];
      return text + ScaleWord(scale, text);
    }
    // Some nonzero digit follows here, so the joining "e" is due: 123 becomes "cento e " plus
    // "vinte e três".
    text = std::string(kHundreds[h]) + " e ";
  }
  int tu = t * 10 + u;
  if (tu >= 20) {
    text += kTens[t];
    if (u != 0) text += std::string(" e ") + kUnits[u];
  } else {
    text += kUnits[tu];
  }
  return text + ScaleWord(scale, text);
}

// Whole amount from the reais digits (with thousands dots) and the cents digits.
std::string Get(std::string reais, const std::string& cents) {
  std::string r;
  for (char c : reais) {
    if (c != '.') r += c;
  }
  // Rejecting signs and empty text here keeps the integer conversions below from throwing.
  if (!AllDigits(r) || !AllDigits(cents)) return "";
  long long cents_value = std::stoll(cents);
  std::string cents_words = cents_value == 0   ? "zero centavos"
                            : cents_value == 1 ? "um centavo"
                                               : GetCent(cents, 0) + " centavos";
  size_t nz = r.find_first_not_of('0');
  std::string digits = nz == std::string::npos ? "0" : r.substr(nz);
  if (digits == "0") return "zero reais e " + cents_words;
  if (digits == "1") return "um real e " + cents_words;

  std::vector<std::string> groups;  // left to right
  // The leftmost group may be short: "1234567" has 7 % 3 = 1, giving "1", "234" and "567".
  size_t first = digits.size() % 3;
  if (first) groups.push_back(digits.substr(0, first));
  for (size_t i = first; i < digits.size(); i += 3) groups.push_back(digits.substr(i, 3));
  const int n = static_cast<int>(groups.size());
  std::vector<std::string> words(n);
  for (int i = 0; i < n; ++i) {
    int scale = n - 1 - i;
    words[i] = scale == 0 ? GetCent(groups[i], 0) + " reais" : GetCent(groups[i], scale);
  }
  // A leading thousand is spoken without "um": 1.000 is "mil reais".
  if (words[0] == "um mil") words[0] = "mil";
  int f = std::stoi(groups[n - 1]);

  std::string out = words[0];
  if (n > 1) {
    for (int i = 1; i < n - 1; ++i) out += " " + words[i];
    bool last_zero = groups[n - 1] == "000";
    // A round amount of a million or more takes "de", as in "um milhão de reais".
    if (n >= 3 && last_zero) {
      out += " de";
    } else if ((f >= 1 && f <= 99) || (f >= 100 && f <= 900 && f % 100 == 0)) {
      out += " e";
    }
    out += " " + words[n - 1];
  }
  return out + " e " + cents_words;
}

}  // namespace

std::string GetValorMonetarioPorExtenso(double amount) {
  double a = std::fabs(amount);
  // The bound stays below the largest int64, so the cast on the next line cannot overflow.
  if (!std::isfinite(a) || a >= 9.2e18) return "";
  std::string reais = AddThousandToInt(static_cast<int64_t>(std::trunc(a)));
  std::string cents = GetDecimalPart(a);
  while (cents.size() < 2) cents += '0';
  // Cents are cut, not rounded: 0.999 gives "99". A lone digit was padded first, so 0.5 gives
  // "50".
  cents = cents.substr(0, 2);
  std::string words = Get(reais, cents);
  // Collapse white space and trim.
  std::string out;
  // A space is held back until another word character arrives, which merges the gaps left by empty
  // groups and drops leading and trailing ones.
  bool space = false;
  for (char c : words) {
    if (c == ' ' || c == '\t' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  // Whole amounts end without cents, so "zero reais e zero centavos" becomes "zero reais".
  const std::string kZeroCents = " e zero centavos";
  if (out.size() >= kZeroCents.size() &&
      out.compare(out.size() - kZeroCents.size(), kZeroCents.size(), kZeroCents) == 0) {
    out.resize(out.size() - kZeroCents.size());
  }
  return out;
}

}  // namespace dv::number
