// The records of a bank slip (boleto) and of the files that register slips
// with a bank (remittance) and report what happened to them (return). Plain
// values: money in reais (files carry whole cents), rates in percent, dates
// with their zone and an absent state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace dv::boleto {

// A point in time with its zone; default-constructed it is absent.
class Data {
 public:
  Data() = default;
  Data(absl::Time instante, absl::TimeZone zona)
      : instante_(instante), zona_(zona), definida_(true) {}
  // Midnight of the day in the process's local zone.
  static Data MeiaNoiteLocal(absl::CivilDay dia);

  bool Definida() const { return definida_; }
  absl::Time Instante() const { return instante_; }
  absl::TimeZone Zona() const { return zona_; }
  // The civil time in the date's own zone.
  absl::CivilSecond Civil() const { return absl::ToCivilSecond(instante_, zona_); }
  absl::CivilDay Dia() const { return absl::CivilDay(Civil()); }
  // The same clock time n calendar days later (absent stays absent).
  Data MaisDias(int n) const;

 private:
  absl::Time instante_;
  absl::TimeZone zona_;
  bool definida_ = false;
};

// Width of a record: the layout's name.
enum class Layout : int { kCnab240 = 240, kCnab400 = 400 };

using TipoJuros = int;     // 0 none, 1 reais/day, 2 %/month, 3 reais/month, 4 %/day
using TipoMulta = int;     // 0 none, 1 percent, 2 reais
using TipoDesconto = int;  // 0 none, 1 fixed until Data, 2 percent until Data
using TipoProtesto =
    int;  // 0 none, 1 calendar days, 2 working days, 3 do not, 4 negativation, 5 other

// What a remittance asks of the bank for a title.
using OcorrenciaRemessa = int;
std::string TextoOcorrenciaRemessa(OcorrenciaRemessa o);

struct Pagador {
  std::string Nome, CpfCnpj, Logradouro, Numero, Complemento, Bairro, Cidade, UF, CEP, Email;
  bool PessoaJuridica() const;
  // Logradouro, Numero, Complemento and Bairro joined by single blanks.
  std::string EnderecoCompleto() const;
};

struct Avalista {
  std::string Nome, CpfCnpj, Logradouro, Numero, Bairro, Cidade, UF, CEP;
  bool PessoaJuridica() const;
};

struct Beneficiario {
  std::string Nome, CpfCnpj, Agencia, AgenciaDigito, Conta, ContaDigito, DigitoAgenciaConta,
      CodigoBeneficiario, Convenio, Carteira, Modalidade, Logradouro, Numero, Complemento, Bairro,
      Cidade, UF, CEP;
  bool BancoEmite = false;
  bool PessoaJuridica() const;
};

struct Juros {
  TipoJuros Tipo = 0;
  double Valor = 0;
  boleto::Data Data;
  // Interest in reais per day over the face value.
  double ValorDia(double valor_titulo) const;
};

struct Multa {
  TipoMulta Tipo = 0;
  double Valor = 0;
  boleto::Data Data;
  // The fine as a percent of the face value.
  double Percentual(double valor_titulo) const;
};

struct Desconto {
  TipoDesconto Tipo = 0;
  double Valor = 0;
  boleto::Data Data;
};

struct Protesto {
  TipoProtesto Tipo = 0;
  int Dias = 0;
};

struct Titulo {
  std::string NossoNumero, Carteira, NumeroDocumento, SeuNumero;
  Data Vencimento, DataDocumento, DataProcessamento;
  double Valor = 0;
  std::string EspecieDoc;
  bool Aceite = false;
  boleto::Pagador Pagador;
  std::optional<boleto::Avalista> Avalista;
  boleto::Juros Juros;
  boleto::Multa Multa;
  boleto::Desconto Desconto;
  double ValorAbatimento = 0;
  double ValorIOF = 0;
  boleto::Protesto Protesto;
  int DiasBaixa = 0;
  std::vector<std::string> Instrucoes;
  std::string InstrucaoCodigo1, InstrucaoCodigo2, LocalPagamento;
  OcorrenciaRemessa Ocorrencia = 0;
  int Parcela = 0;
  int TotalParcelas = 0;

  std::string CarteiraEfetiva(const Beneficiario& b) const;
  std::string SeuNumeroEfetivo() const;
  Data DataProtesto() const;
  Data DataBaixa() const;
  Data DataJuros() const;
  Data DataMulta() const;
};

struct Info {
  int Codigo = 0;
  std::string Digito, Nome;
  int TamNossoNumero = 0, TamAgencia = 0, TamConta = 0, TamCarteira = 0;
  int VersaoLayoutArquivo = 0, VersaoLayoutLote = 0;
  std::string Densidade, CodParametroMovimento;
  std::vector<Layout> Layouts;
  bool AceitaLayout(Layout l) const;
};

struct RemessaParams {
  boleto::Layout Layout = boleto::Layout::kCnab240;
  int64_t NumeroRemessa = 0;
  Data DataGeracao;
  bool RemoverAcentos = false;
  // DataGeracao, or the current local time when absent.
  Data dataGeracao() const;
};

// The kind of event a return file reports for a title (boleto/retorno.h).
using TipoOcorrencia = std::string;

struct Motivo {
  std::string Codigo, Descricao;
  bool operator==(const Motivo&) const = default;
};

struct TituloRetorno {
  std::string NossoNumero, SeuNumero, NumeroDocumento, Carteira;
  TipoOcorrencia Ocorrencia;
  std::string CodigoOcorrencia, DescricaoOcorrencia;
  std::vector<Motivo> Motivos;
  Data DataOcorrencia, DataCredito, Vencimento;
  double ValorTitulo = 0, ValorPago = 0, ValorJuros = 0, ValorDesconto = 0, ValorAbatimento = 0,
         ValorIOF = 0, ValorTarifa = 0, ValorOutrasDespesas = 0, ValorOutrosCreditos = 0;
  int BancoLiquidacao = 0;
  std::string AgenciaLiquidacao;
};

struct Retorno {
  boleto::Layout Layout = boleto::Layout::kCnab240;
  int Banco = 0;
  Data DataArquivo;
  int64_t NumeroArquivo = 0;
  boleto::Beneficiario Beneficiario;
  std::vector<TituloRetorno> Titulos;
};

}  // namespace dv::boleto
