/*
 * Converts between the 44-digit barcode and the typed line in both directions, with their check
 * digits. LeLinhaDigitavel strips the text to digits, picks a reader by length and leading 8, and
 * puts a line's digits back in barcode order before LeBoleto or LeArrecadacao checks them and
 * fills the result. Building runs the other way, from MontaCodigoBarras to LinhaDigitavel. No
 * state is kept between calls; the reading time comes in as a parameter.
 */
#include "boleto/digitos.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/banco.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

// Factor 1000 stands for this day. Counting on from it reaches 9999 on 21 February 2025, and the
// next day takes 1000 again.
constexpr absl::CivilDay kBaseFator(2000, 7, 3);
constexpr int kCicloFator = 9000;
constexpr int kJanelaFator = 4500;

bool Digito(char c) { return c >= '0' && c <= '9'; }

absl::Status ErroDigito() { return absl::InvalidArgumentError(kMsgDigitoNaoConfere); }

// Expects exactly 44 digits, which LeLinhaDigitavel has already counted; the fixed offsets rely on
// it.
absl::StatusOr<LeituraBoleto> LeBoleto(const std::string& cb, absl::Time agora,
                                       absl::TimeZone zona) {
  if (cb[3] != '9')
    return absl::InvalidArgumentError(absl::StrFormat("o boleto não é em reais (moeda %c)", cb[3]));
  if (DigitoCodigoBarras(cb.substr(0, 4) + cb.substr(5)) != cb.substr(4, 1)) return ErroDigito();
  LeituraBoleto l;
  l.CodigoBarras = cb;
  l.Banco = static_cast<int>(Inteiro(cb.substr(0, 3)));
  l.Valor = static_cast<double>(Inteiro(cb.substr(9, 10))) / 100;
  const int64_t fator = Inteiro(cb.substr(5, 4));
  // A factor below 1000 leaves Vencimento undefined. Otherwise the date advances by whole cycles
  // until it lies at most 4500 days before the reading day: factor 1000 read on 28 October 2012 is
  // exactly 4500 days old and stays in 2000, while one day later it becomes 22 February 2025.
  if (fator >= 1000) {
    absl::CivilDay venc = kBaseFator + (fator - 1000);
    const absl::CivilDay hoje(absl::ToCivilDay(agora, zona));
    while (hoje - venc > kJanelaFator) venc += kCicloFator;
    l.Vencimento = Data(absl::FromCivil(venc, absl::UTCTimeZone()), absl::UTCTimeZone());
  }
  return l;
}

int DigitoArrecadacao(std::string_view s, bool modulo10) {
  return modulo10 ? Modulo10(s) : Modulo11(s, 2, 9).digito;
}

// An empty linha means only the barcode was given, so the four block checks are skipped.
absl::StatusOr<LeituraBoleto> LeArrecadacao(const std::string& cb, std::string_view linha) {
  const char id = cb[2];
  if (id < '6' || id > '9') {
    return absl::InvalidArgumentError(absl::StrFormat(
        "o código de arrecadação tem identificador de valor %c, que não existe", id));
  }
  const bool m10 = id == '6' || id == '7';
  for (size_t bloco = 0; !linha.empty() && bloco < 4; ++bloco) {
    const std::string_view b = linha.substr(bloco * 12, 12);
    if (DigitoArrecadacao(b.substr(0, 11), m10) != b[11] - '0') return ErroDigito();
  }
  if (DigitoArrecadacao(cb.substr(0, 3) + cb.substr(4), m10) != cb[3] - '0') return ErroDigito();
  LeituraBoleto l;
  l.CodigoBarras = cb;
  l.Arrecadacao = true;
  // Identifiers 7 and 9 leave Valor at 0 because their digits are not read as an amount.
  if (id == '6' || id == '8') l.Valor = static_cast<double>(Inteiro(cb.substr(4, 11))) / 100;
  return l;
}

}  // namespace

int Modulo10(std::string_view s) {
  int soma = 0;
  int peso = 2;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (!Digito(*it)) continue;
    int p = (*it - '0') * peso;
    // Adds the two digits of the product: 8 times 2 is 16 and counts as 7.
    if (p > 9) p = p / 10 + p % 10;
    soma += p;
    peso = peso == 2 ? 1 : 2;
  }
  return soma % 10 == 0 ? 0 : 10 - soma % 10;
}

ResultadoModulo11 Modulo11(std::string_view s, int inicial, int final) {
  ResultadoModulo11 r;
  int peso = inicial;
  const bool sobe = final >= inicial;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (!Digito(*it)) continue;
    r.soma += (*it - '0') * peso;
    if (sobe) {
      peso = peso + 1 > final ? inicial : peso + 1;
    } else {
      peso = peso - 1 < final ? inicial : peso - 1;
    }
  }
  r.resto = r.soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so both become 0.
  r.digito = r.resto <= 1 ? 0 : 11 - r.resto;
  return r;
}

std::string DigitoCodigoBarras(std::string_view sem_digito) {
  const int d = Modulo11(sem_digito, 2, 9).digito;
  return d == 0 ? "1" : std::to_string(d);
}

// Compares the whole message and ignores the status code, so an error with text added around it no
// longer matches.
bool DigitoNaoConfere(const absl::Status& s) { return s.message() == kMsgDigitoNaoConfere; }

absl::StatusOr<LeituraBoleto> LeLinhaDigitavel(std::string_view texto, absl::Time agora,
                                               absl::TimeZone zona) {
  const std::string d = OnlyNumbers(texto);
  if (d.size() == 48 && d[0] == '8') {
    const std::string cb = d.substr(0, 11) + d.substr(12, 11) + d.substr(24, 11) + d.substr(36, 11);
    return LeArrecadacao(cb, d);
  }
  // Has to come before the general 44-digit test below, which would read a bill as a bank slip.
  if (d.size() == 44 && d[0] == '8') return LeArrecadacao(d, "");
  if (d.size() == 47) {
    if (Modulo10(d.substr(0, 9)) != d[9] - '0' || Modulo10(d.substr(10, 10)) != d[20] - '0' ||
        Modulo10(d.substr(21, 10)) != d[31] - '0') {
      return ErroDigito();
    }
    // Index 32 holds the barcode's check digit, followed by factor and amount; the three fields
    // before it hold the free field, less their own check digits at 9, 20 and 31.
    const std::string cb =
        d.substr(0, 4) + d.substr(32, 15) + d.substr(4, 5) + d.substr(10, 10) + d.substr(21, 10);
    return LeBoleto(cb, agora, zona);
  }
  if (d.size() == 44) return LeBoleto(d, agora, zona);
  return absl::InvalidArgumentError(absl::StrFormat(
      "a linha digitável tem %d dígitos; a do boleto tem 47 e a da conta de consumo, 48",
      static_cast<int>(d.size())));
}

std::string FatorVencimento(const Data& vencimento) {
  if (!vencimento.Definida()) return "0000";
  const int64_t dias = vencimento.Dia() - kBaseFator;
  // The second remainder keeps days before the base in range: 2 July 2000 gives -1, then 8999,
  // hence 9999.
  return Numero(1000 + ((dias % kCicloFator) + kCicloFator) % kCicloFator, 4);
}

absl::StatusOr<std::string> MontaCodigoBarras(const Banco& banco, const Beneficiario& b,
                                              const Titulo& t) {
  const int64_t centavos = CentavosInt(t.Valor);
  if (centavos < 0) return absl::InvalidArgumentError("Valor não pode ser negativo");
  if (centavos > 9999999999)
    return absl::InvalidArgumentError("o valor do título não cabe no código de barras");
  absl::StatusOr<std::string> livre = banco.CampoLivre(b, t);
  if (!livre.ok()) return livre.status();
  const std::string inicio = Numero(banco.Info().Codigo, 3) + "9";
  const std::string resto = FatorVencimento(t.Vencimento) + Numero(centavos, 10) + *livre;
  // The check digit covers the digits on both sides of its place, so it is computed last and
  // inserted fifth.
  return inicio + DigitoCodigoBarras(inicio + resto) + resto;
}

absl::StatusOr<std::string> LinhaDigitavel(std::string_view cb) {
  if (cb.size() != 44 || OnlyNumbers(cb).size() != 44) {
    return absl::InvalidArgumentError(absl::StrFormat("código de barras inválido: %s", Citado(cb)));
  }
  const std::string c(cb);
  const std::string campo1 = c.substr(0, 4) + c.substr(19, 5);
  const std::string campo2 = c.substr(24, 10);
  const std::string campo3 = c.substr(34, 10);
  const std::string a = campo1 + std::to_string(Modulo10(campo1));
  const std::string b = campo2 + std::to_string(Modulo10(campo2));
  const std::string d = campo3 + std::to_string(Modulo10(campo3));
  return absl::StrCat(a.substr(0, 5), ".", a.substr(5), " ", b.substr(0, 5), ".", b.substr(5), " ",
                      d.substr(0, 5), ".", d.substr(5), " ", c.substr(4, 1), " ", c.substr(5, 14));
}

}  // namespace dv::boleto
