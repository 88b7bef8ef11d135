// CNAB 400 frames that banks share: the remittance header and trailer, a
// remittance around a bank's detail records, and the generic return reader
// with a bank's tables plugged in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "boleto/banco.h"
#include "boleto/boleto.h"
#include "boleto/cnab240.h"

namespace dv::boleto {

std::string HeaderRemessa400(const Beneficiario& b, const RemessaParams& p,
                             std::string_view codigo_empresa, const boleto::Info& info);
// "9", blanks and the trailer's sequence number (n + 1).
std::string TrailerRemessa400(int linhas_antes);

// A title's records, given the number of lines already in the file.
using Registros400 = std::function<absl::StatusOr<Linhas>(const Titulo& t, int linhas_no_arquivo)>;
absl::StatusOr<Linhas> Remessa400(const Beneficiario& b, const RemessaParams& p,
                                  std::string_view codigo_empresa, const boleto::Info& info,
                                  const std::vector<Titulo>& titulos,
                                  const Registros400& registros);

struct Leitor400 {
  boleto::Info Info;
  int PosNossoNumero = 0;
  int TamNossoNumero = 0;
  int PosCarteira = 0;
  int TamConta = 0;
  DescreveOcorrencia Ocorrencia;
  DescreveMotivo Motivo;
  std::function<void(const std::string& linha, TituloRetorno& titulo)> Transacao;
  std::function<void(const std::string& linha, TituloRetorno& titulo)> Registro4;

  int posNossoNumero() const { return PosNossoNumero >= 1 ? PosNossoNumero : 71; }
  int tamNossoNumero() const { return TamNossoNumero >= 1 ? TamNossoNumero : Info.TamNossoNumero; }
  int posCarteira() const { return PosCarteira >= 1 ? PosCarteira : 22; }
  int tamConta() const { return TamConta >= 1 ? TamConta : Info.TamConta; }
  std::string motivo(const std::string& ocorrencia, const std::string& codigo) const;
  std::vector<boleto::Motivo> motivos(const std::string& linha,
                                      const std::string& ocorrencia) const;

  absl::StatusOr<Retorno> Ler(const Linhas& linhas) const;
};

}  // namespace dv::boleto
