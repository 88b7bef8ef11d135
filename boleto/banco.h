// The interface every bank implements, the bank registry, and the rules all
// banks share: the nosso número's width, numeric account fields, document
// kinds of both layouts, instruction lines, the beneficiary's checks, the
// remittance checks (no negative amounts, days or counts; every line exactly
// the layout's width) and the assembly of a remittance around its titles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "boleto/boleto.h"

namespace dv::boleto {

using Linhas = std::vector<std::string>;

class Banco {
 public:
  virtual ~Banco() = default;

  virtual boleto::Info Info() const = 0;
  virtual std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const = 0;
  // Positions 20-44 of the barcode: 25 ASCII digits, or the bank's error
  // ("campo livre inválido: %q" when the bank's rule gives anything else).
  absl::StatusOr<std::string> CampoLivre(const Beneficiario& b, const Titulo& t) const;
  virtual std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const = 0;
  virtual std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const = 0;
  // The lines of a remittance file, without terminators. The beneficiary is
  // checked first; every line is plain ASCII of exactly the layout's width in
  // bytes (TextoCnab: accents removed, tabs and line breaks blanked).
  absl::StatusOr<Linhas> Remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const;
  virtual absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const = 0;

 protected:
  virtual absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const = 0;
  // The bank's file; the beneficiary has passed ValidarBeneficiario.
  virtual absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                         const RemessaParams& p) const = 0;
};

using ConstrutorBanco = std::function<std::unique_ptr<Banco>()>;
// Stores a bank's constructor under its code, replacing an earlier one.
void Registrar(int codigo, ConstrutorBanco construtor);
// The bank of a code; "banco %d não suportado" for a code nobody registered.
absl::StatusOr<std::unique_ptr<Banco>> BancoPorCodigo(int codigo);

// The title's nosso número as TamNossoNumero digits.
absl::StatusOr<std::string> NossoNumero(const Titulo& t, const boleto::Info& info);
// An all-digit, non-zero text as Numero at the width (never cut); anything
// else trimmed and unchanged.
std::string campoNumerico(std::string_view s, int width);
std::string EspecieDoc240(std::string_view s);
std::string EspecieDoc400(std::string_view s);
// Without accents, upper-cased, trimmed, empty lines dropped.
std::vector<std::string> Instrucoes(const Titulo& t);
absl::Status ValidarBeneficiario(const Beneficiario& b);
absl::Status errInstrucao(OcorrenciaRemessa o, Layout l);
// "1" for a CPF (up to 11 digits), "2" for a CNPJ.
std::string TipoInscricao(std::string_view cpf_cnpj);

// "prefixo: mensagem", keeping the code of the inner error and its text
// reachable (CausaOriginal).
absl::Status Envolver(const absl::Status& interno, std::string_view prefixo);
std::string CausaOriginal(const absl::Status& s);

// The width of a layout's records: 400 for CNAB 400, 240 for anything else.
int LarguraDoLayout(Layout l);

// Appends the records of every title: records(t, n) gets the number of the
// title's records already appended; a title's error becomes "título %d: %w",
// a record of another width "título %d: <nome> com %d posições, esperado %d".
// Negative money, days and counts of a title are refused before its records.
using RegistrosDoTitulo =
    std::function<absl::StatusOr<Linhas>(const Titulo& t, int registros_anteriores)>;
absl::Status AnexaTitulos(const std::vector<Titulo>& titulos, int largura, std::string_view nome,
                          Linhas* linhas, int* registros,
                          const RegistrosDoTitulo& registros_do_titulo);
// Every line through SemAcentos when the parameters ask for it.
void finalizaRemessa(const RemessaParams& p, Linhas* linhas);

namespace internal {
// The banks of this library, registered at first use of the registry.
std::unique_ptr<Banco> NovoBancoBrasil();
std::unique_ptr<Banco> NovoBradesco();
std::unique_ptr<Banco> NovoCaixa();
std::unique_ptr<Banco> NovoItau();
std::unique_ptr<Banco> NovoSantander();
std::unique_ptr<Banco> NovoSicoob();
std::unique_ptr<Banco> NovoSicredi();
}  // namespace internal

}  // namespace dv::boleto
