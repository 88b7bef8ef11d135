/*
 * Derives the values that slip records leave implicit: dates, daily interest, fine percentages,
 * and fallbacks for blank fields. Titulo's date methods all build on Data::MaisDias, so a missing
 * due date passes through as an absent date instead of an error. Apart from reading the clock and
 * the local time zone, results depend only on the record's own fields and the arguments.
 */
#include "boleto/boleto.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

// A CPF has 11 digits and a CNPJ 14, so the count alone separates person from company.
bool MaisDeOnzeDigitos(std::string_view doc) { return OnlyNumbers(doc).size() > 11; }

}  // namespace

Data Data::MeiaNoiteLocal(absl::CivilDay dia) {
  const absl::TimeZone local = absl::LocalTimeZone();
  return Data(absl::FromCivil(dia, local), local);
}

Data Data::MaisDias(int n) const {
  if (!definida_) return {};
  const absl::CivilSecond c = Civil();
  // Counting civil days rather than 24-hour spans keeps the clock time across daylight-saving
  // changes; January 31 plus 1 gives February 1.
  const absl::CivilDay dia = absl::CivilDay(c) + n;
  const absl::CivilSecond mesma_hora(dia.year(), dia.month(), dia.day(), c.hour(), c.minute(),
                                     c.second());
  return Data(absl::FromCivil(mesma_hora, zona_), zona_);
}

std::string TextoOcorrenciaRemessa(OcorrenciaRemessa o) {
  // The position is the occurrence code, so entries must keep their order: 0 is "registro", 11 the
  // last.
  static constexpr const char* kTextos[] = {"registro",
                                            "baixa",
                                            "alteração de vencimento",
                                            "concessão de abatimento",
                                            "cancelamento de abatimento",
                                            "concessão de desconto",
                                            "cancelamento de desconto",
                                            "protesto",
                                            "sustação de protesto",
                                            "sustação de protesto com baixa",
                                            "alteração de valor",
                                            "alteração de dados do título"};
  if (o >= 0 && o < static_cast<int>(std::size(kTextos))) return kTextos[o];
  return absl::StrFormat("instrução %d", o);
}

bool Pagador::PessoaJuridica() const { return MaisDeOnzeDigitos(CpfCnpj); }
bool Avalista::PessoaJuridica() const { return MaisDeOnzeDigitos(CpfCnpj); }
bool Beneficiario::PessoaJuridica() const { return MaisDeOnzeDigitos(CpfCnpj); }

std::string Pagador::EnderecoCompleto() const {
  return absl::StrCat(Logradouro, " ", Numero, " ", Complemento, " ", Bairro);
}

double Juros::ValorDia(double t) const {
  switch (Tipo) {
    case 1:
      return Valor;
    case 2:
      // A month counts as 30 days: 3 percent on 1000 reais gives 1 real per day.
      return Valor * t / 100 / 30;
    case 3:
      return Valor / 30;
    case 4:
      return Valor * t / 100;
    default:
      return 0;
  }
}

double Multa::Percentual(double t) const {
  if (Tipo == 1) return Valor;
  // The t > 0 test avoids dividing by zero; 20 reais on 1000 gives 2 percent.
  if (Tipo == 2 && t > 0) return Valor / t * 100;
  return 0;
}

std::string Titulo::CarteiraEfetiva(const Beneficiario& b) const {
  const std::string propria = Trim(Carteira);
  return propria.empty() ? Trim(b.Carteira) : propria;
}

std::string Titulo::SeuNumeroEfetivo() const {
  // Trim only decides whether the field is blank; the chosen value is returned with its spaces.
  return Trim(SeuNumero).empty() ? NumeroDocumento : SeuNumero;
}

Data Titulo::DataProtesto() const {
  return Protesto.Dias > 0 ? Vencimento.MaisDias(Protesto.Dias) : Data();
}
Data Titulo::DataBaixa() const { return DiasBaixa > 0 ? Vencimento.MaisDias(DiasBaixa) : Data(); }
Data Titulo::DataJuros() const {
  // An explicit date wins; otherwise interest starts the day after the due date.
  return Juros.Data.Definida() ? Juros.Data : Vencimento.MaisDias(1);
}
Data Titulo::DataMulta() const {
  return Multa.Data.Definida() ? Multa.Data : Vencimento.MaisDias(1);
}

bool Info::AceitaLayout(Layout l) const {
  for (Layout x : Layouts) {
    if (x == l) return true;
  }
  return false;
}

Data RemessaParams::dataGeracao() const {
  if (DataGeracao.Definida()) return DataGeracao;
  // Each call reads the clock again, so two calls can differ while DataGeracao is absent.
  return Data(absl::Now(), absl::LocalTimeZone());
}

}  // namespace dv::boleto
