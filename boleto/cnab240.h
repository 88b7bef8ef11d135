// CNAB 240 frames that banks share: the beneficiary options of the two
// headers, file and batch headers and trailers, a one-batch remittance around
// a bank's detail segments, the generic return reader with a bank's tables
// plugged in, and the layout detection of return files.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "boleto/banco.h"
#include "boleto/boleto.h"

namespace dv::boleto {

struct Opcoes240 {
  std::string TipoInscricao, NumeroInscricao, Convenio, Agencia, AgenciaDigito, Conta, ContaDigito,
      DigitoAgenciaConta, CodigoBeneficiario, NomeEmpresa, NomeBanco, ReservadoArquivo, Mensagem1,
      Mensagem2;
  // Positions 12-13 of the batch header: blanks, or the zeros a bank asks for.
  std::string ReservadoLote = "  ";
  // The 14 characters of positions 59-72 (file header) / 60-73 (batch).
  std::string contaOuBeneficiario() const;
};

Opcoes240 Opcoes240Padrao(const Beneficiario& b, const boleto::Info& info);
std::string HeaderArquivo240(const RemessaParams& p, const boleto::Info& info, const Opcoes240& o);
std::string HeaderLote240(const RemessaParams& p, const boleto::Info& info, const Opcoes240& o);
std::string TrailerLote240(int detalhes, int titulos, double total, const boleto::Info& info);
std::string TrailerArquivo240(int detalhes, const boleto::Info& info);

// A title's segments, given the sequence number of its first one.
using Segmentos240 = std::function<absl::StatusOr<Linhas>(const Titulo& t, int sequencia)>;
absl::StatusOr<Linhas> Remessa240(const RemessaParams& p, const std::vector<Titulo>& titulos,
                                  const boleto::Info& info, const Opcoes240& o,
                                  const Segmentos240& segmentos);

using DescreveOcorrencia =
    std::function<std::pair<TipoOcorrencia, std::string>(const std::string& codigo)>;
using DescreveMotivo =
    std::function<std::string(const std::string& ocorrencia, const std::string& motivo)>;

// The reasons at 214-223 of segment T; blanks and "00" skipped.
std::vector<Motivo> MotivosPadrao240(const std::string& linha, const std::string& ocorrencia,
                                     const DescreveMotivo& descreve);

// The checks every return reader starts with: three lines at least, and the
// bank code of the header (at `posicao`, three characters) the reader's.
absl::Status ConfereCabecalho(const Linhas& linhas, int posicao, const boleto::Info& info);
// The title's kind and description from the reader's table ("OUTRA" and an
// empty text without one).
void Classifica(const DescreveOcorrencia& ocorrencia, TituloRetorno& t);

struct Leitor240 {
  boleto::Info Info;
  int PosNossoNumero = 0;
  int TamNossoNumero = 0;
  int PosCarteira = 0;
  int TamNumeroDocumento = 0;
  bool CodigoBeneficiarioHeader = false;
  DescreveOcorrencia Ocorrencia;
  DescreveMotivo Motivo;
  std::function<Data(const std::string& segmento_u)> DataOcorrencia;
  std::function<std::string(const std::string& segmento_t)> SeuNumero;
  std::function<std::vector<boleto::Motivo>(const std::string& segmento_t,
                                            const std::string& ocorrencia)>
      Motivos;
  std::function<void(const std::string& linha, char segmento, TituloRetorno& titulo)> Segmento;

  int posNossoNumero() const { return PosNossoNumero >= 1 ? PosNossoNumero : 46; }
  int tamNossoNumero() const { return TamNossoNumero >= 1 ? TamNossoNumero : Info.TamNossoNumero; }
  int posCarteira() const { return PosCarteira >= 1 ? PosCarteira : 39; }
  int tamNumeroDocumento() const { return TamNumeroDocumento >= 1 ? TamNumeroDocumento : 15; }
  std::string motivo(const std::string& ocorrencia, const std::string& codigo) const;

  absl::StatusOr<Retorno> Ler(const Linhas& linhas) const;
};

struct LayoutDetectado {
  Layout layout;
  int banco;
};
absl::StatusOr<LayoutDetectado> DetectarLayout(const Linhas& linhas);

// Segment U read at the common positions, for banks with a reader of their own.
void LerSegmentoUPadrao(const std::string& linha, TituloRetorno& t);

}  // namespace dv::boleto
