/*
 * Builds 400-column remittance files and reads 400-column return files. Writing puts a bank's
 * detail records between a header and a trailer, with the sequence numbers following the count of
 * lines already in the list. Reading checks the header, takes the beneficiary from the first two
 * lines, then turns each type 1 record into a title and hands type 4 records to the bank's
 * callback along with the latest title. Occurrence and reason texts come from tables plugged into
 * the reader.
 */
#include "boleto/cnab400.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

// True for a non-empty run of zeros. Blanks and mixed codes such as "0A" are not zero, so letters
// never reach the numeric conversion.
bool CodigoZero(const std::string& c) {
  bool digitos = !c.empty();
  for (char x : c) digitos = digitos && x >= '0' && x <= '9';
  return digitos && Inteiro(c) == 0;
}

}  // namespace

// The pieces add up to 400 columns. Upper-casing covers the whole line, so the bank's name and the
// movement parameter are affected too; "josé" goes out as "JOSE".
std::string HeaderRemessa400(const Beneficiario& b, const RemessaParams& p,
                             std::string_view codigo_empresa, const boleto::Info& info) {
  return MaiusculasCnab(
      absl::StrCat("01REMESSA01", PadRight("COBRANCA", 15), PadLeft(codigo_empresa, 20, '0'),
                   PadRight(b.Nome, 30), Numero(info.Codigo, 3), PadRight(info.Nome, 15),
                   DDMMAA(p.dataGeracao()), Espacos(7), PadLeft(info.CodParametroMovimento, 3, ' '),
                   Numero(p.NumeroRemessa, 7), Espacos(277), "000001"));
}

std::string TrailerRemessa400(int linhas_antes) {
  return absl::StrCat("9", Espacos(393), Numero(linhas_antes + 1, 6));
}

absl::StatusOr<Linhas> Remessa400(const Beneficiario& b, const RemessaParams& p,
                                  std::string_view codigo_empresa, const boleto::Info& info,
                                  const std::vector<Titulo>& titulos,
                                  const Registros400& registros) {
  Linhas linhas{HeaderRemessa400(b, p, codigo_empresa, info)};
  int n = 0;
  // The header counts as a line already written: two titles of two records receive 1 and 3. Unlike
  // the 240 callback, this one gets the lines before it, not its own number.
  absl::Status s =
      AnexaTitulos(titulos, 400, "registro", &linhas, &n,
                   [&](const Titulo& t, int anteriores) { return registros(t, 1 + anteriores); });
  if (!s.ok()) return s;
  // The size is taken before the trailer is appended; five lines give it the number "000006".
  linhas.push_back(TrailerRemessa400(static_cast<int>(linhas.size())));
  finalizaRemessa(p, &linhas);
  return linhas;
}

std::string Leitor400::motivo(const std::string& ocorrencia, const std::string& codigo) const {
  return Motivo ? Motivo(ocorrencia, codigo) : OutrosMotivos(codigo);
}

// Except for occurrence 19, the first slot always produces an entry, so the result is never empty;
// the other four count only when they are not zero.
std::vector<boleto::Motivo> Leitor400::motivos(const std::string& linha,
                                               const std::string& ocorrencia) const {
  if (ocorrencia == "19") {
    const std::string c = Campo(linha, 295, 1);
    // Whatever is not "A", a blank included, is described as "D - Desprezado", while the code
    // keeps the character read.
    return {{c, c == "A" ? "A - Aceito" : "D - Desprezado"}};
  }
  // For these occurrences a zero first reason is looked up in the bank's table instead of becoming
  // "Sem Motivo".
  static constexpr std::string_view kSempre[] = {"02", "06", "09", "10", "12",
                                                 "13", "14", "15", "17", "33"};
  bool sempre = false;
  for (std::string_view o : kSempre) sempre = sempre || o == ocorrencia;
  std::vector<boleto::Motivo> out;
  for (int k = 0; k < 5; ++k) {
    std::string c = Campo(linha, 319 + 2 * k, 2);
    // Blank slots join the zero case: kept in the first slot, dropped in the others. Occurrence 03
    // with "0014000000" gives "00" and "14".
    if (Trim(c).empty()) c = "00";
    if (k == 0 && !sempre && CodigoZero(c)) {
      out.push_back({"00", "Sem Motivo"});
    } else if (k == 0 || !CodigoZero(c)) {
      out.push_back({c, motivo(ocorrencia, c)});
    }
  }
  return out;
}

absl::StatusOr<Retorno> Leitor400::Ler(const Linhas& linhas) const {
  if (absl::Status s = ConfereCabecalho(linhas, 77, Info); !s.ok()) return s;
  const std::string& h = linhas[0];
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = Info.Codigo;
  r.NumeroArquivo = Inteiro(Campo(h, 109, 5));
  r.DataArquivo = ParseDataDDMMAA(Campo(h, 95, 6));
  r.Beneficiario.Nome = CampoTrim(h, 47, 30);
  r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 27, 20);
  // Exists because the header check demands three lines. Its type is not tested, so a second line
  // that is no detail still supplies the beneficiary.
  const std::string& d = linhas[1];
  r.Beneficiario.Agencia = campoNumerico(CampoTrim(d, 26, Info.TamAgencia), Info.TamAgencia);
  // The width read and the width stored can differ: tamConta() may be a bank's override, and the
  // account digit is the column right after it.
  r.Beneficiario.Conta = campoNumerico(CampoTrim(d, 30, tamConta()), Info.TamConta);
  r.Beneficiario.ContaDigito = Campo(d, 30 + tamConta(), 1);
  // Type 1 is an 11-digit number, right-aligned in the 14 columns 4-17, so it starts at 7.
  r.Beneficiario.CpfCnpj = Inteiro(Campo(d, 2, 2)) == 1 ? Campo(d, 7, 11) : Campo(d, 4, 14);
  TituloRetorno* atual = nullptr;
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    if (l.empty()) continue;
    if (l[0] == '4') {
      // Belongs to the latest type 1 record; one that comes before any title is dropped.
      if (atual != nullptr && Registro4) Registro4(l, *atual);
      continue;
    }
    if (l[0] != '1') continue;
    r.Titulos.emplace_back();
    atual = &r.Titulos.back();
    TituloRetorno& t = *atual;
    t.SeuNumero = CampoTrim(l, 38, 25);
    t.NumeroDocumento = CampoTrim(l, 117, 10);
    t.CodigoOcorrencia = Campo(l, 109, 2);
    // Must precede the two lookups below, which use the code as their key.
    if (Trim(t.CodigoOcorrencia).empty()) t.CodigoOcorrencia = "00";
    Classifica(Ocorrencia, t);
    t.Motivos = motivos(l, t.CodigoOcorrencia);
    t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
    t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
    t.ValorTitulo = ValorCentavos(Campo(l, 153, 13));
    t.BancoLiquidacao = static_cast<int>(Inteiro(Campo(l, 166, 3)));
    t.AgenciaLiquidacao = CampoTrim(l, 169, 4);
    t.ValorTarifa = ValorCentavos(Campo(l, 176, 13));
    t.ValorOutrasDespesas = ValorCentavos(Campo(l, 189, 13));
    t.ValorIOF = ValorCentavos(Campo(l, 215, 13));
    t.ValorAbatimento = ValorCentavos(Campo(l, 228, 13));
    t.ValorDesconto = ValorCentavos(Campo(l, 241, 13));
    t.ValorPago = ValorCentavos(Campo(l, 254, 13));
    t.ValorJuros = ValorCentavos(Campo(l, 267, 13));
    t.ValorOutrosCreditos = ValorCentavos(Campo(l, 280, 13));
    t.DataCredito = ParseDataDDMMAA(Campo(l, 296, 6));
    t.NossoNumero = CampoTrim(l, posNossoNumero(), tamNossoNumero());
    t.Carteira = campoNumerico(CampoTrim(l, posCarteira(), 3), Info.TamCarteira);
    // Last, so a bank can replace any field read above.
    if (Transacao) Transacao(l, t);
  }
  return r;
}

}  // namespace dv::boleto
