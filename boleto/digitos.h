// Check digits (modulo 10, modulo 11 with chosen weights), the 44-digit
// barcode and the typed line of bank slips (47 digits) and utility bills
// (48 digits): read one back, or build a bank slip's from its free field.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "boleto/boleto.h"

namespace dv::boleto {

class Banco;

int Modulo10(std::string_view s);

struct ResultadoModulo11 {
  int soma = 0;
  int resto = 0;
  int digito = 0;
};
ResultadoModulo11 Modulo11(std::string_view s, int peso_inicial, int peso_final);

// The check digit of a barcode given without its fifth digit: never "0".
std::string DigitoCodigoBarras(std::string_view sem_digito);

// The one error of every check digit of a line or barcode.
inline constexpr char kMsgDigitoNaoConfere[] =
    "o dígito verificador da linha digitável não confere";
bool DigitoNaoConfere(const absl::Status& s);

struct LeituraBoleto {
  std::string CodigoBarras;
  bool Arrecadacao = false;
  int Banco = 0;
  double Valor = 0;
  Data Vencimento;
};

// Reads a typed line or barcode; the reading time gives the day against
// which the due-date factor resolves.
absl::StatusOr<LeituraBoleto> LeLinhaDigitavel(std::string_view texto, absl::Time agora,
                                               absl::TimeZone zona = absl::LocalTimeZone());

// The due-date factor of a day: 1000 plus its days since 3 July 2000 in the
// 9000-day cycle; "0000" without a due date.
std::string FatorVencimento(const Data& vencimento);

// The 44-digit barcode of a title: bank code, "9", check digit, due-date
// factor, 10 digits of cents and the bank's free field.
absl::StatusOr<std::string> MontaCodigoBarras(const Banco& banco, const Beneficiario& b,
                                              const Titulo& t);
// A barcode's typed line, "AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D FFFFVVVVVVVVVV".
absl::StatusOr<std::string> LinhaDigitavel(std::string_view codigo_barras);

}  // namespace dv::boleto
