/*
 * Builds 240-column remittance files and reads 240-column return files. On the way out, a
 * beneficiary's data becomes an Opcoes240, which feeds the file and batch headers; Remessa240 puts
 * the bank's detail segments between them and the two trailers, whose counts depend on the detail
 * lines added. On the way in, the reader checks the header and walks the lines, segment T opening
 * a title and later segments filling that same title. Bank differences arrive as optional
 * callbacks, each with a common fallback. Positions are 1-based, and a field that changes width
 * shifts everything after it in its record.
 */
#include "boleto/cnab240.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

std::string HoraHHMMSS(const Data& d) {
  const absl::CivilSecond c = d.Civil();
  return absl::StrFormat("%02d%02d%02d", c.hour(), c.minute(), c.second());
}

// Stores CodigoOcorrencia first because Classifica and both ways of finding the reasons look it
// up.
void LerSegmentoT(const Leitor240& l, const std::string& linha, TituloRetorno& t) {
  t.CodigoOcorrencia = Campo(linha, 16, 2);
  t.Carteira =
      campoNumerico(CampoTrim(linha, l.posCarteira(), l.Info.TamCarteira), l.Info.TamCarteira);
  t.NossoNumero = CampoTrim(linha, l.posNossoNumero(), l.tamNossoNumero());
  t.NumeroDocumento = CampoTrim(linha, 59, l.tamNumeroDocumento());
  t.Vencimento = ParseDataDDMMAAAA(Campo(linha, 74, 8));
  // Amounts are fifteen digits with two implied decimals: "000000000010000" is 100.00.
  t.ValorTitulo = ValorCentavos(Campo(linha, 82, 15));
  t.SeuNumero = l.SeuNumero ? l.SeuNumero(linha) : CampoTrim(linha, 106, 25);
  t.ValorTarifa = ValorCentavos(Campo(linha, 199, 15));
  Classifica(l.Ocorrencia, t);
  if (l.Motivos) {
    t.Motivos = l.Motivos(linha, t.CodigoOcorrencia);
  } else {
    t.Motivos = MotivosPadrao240(
        linha, t.CodigoOcorrencia,
        [&l](const std::string& o, const std::string& m) { return l.motivo(o, m); });
  }
}

// Completes the title that a segment T opened; a second U for the same title overwrites the values
// of the first. Positions 93-107 are not read.
void LerSegmentoU(const Leitor240& l, const std::string& linha, TituloRetorno& t) {
  t.ValorJuros = ValorCentavos(Campo(linha, 18, 15));
  t.ValorDesconto = ValorCentavos(Campo(linha, 33, 15));
  t.ValorAbatimento = ValorCentavos(Campo(linha, 48, 15));
  t.ValorIOF = ValorCentavos(Campo(linha, 63, 15));
  t.ValorPago = ValorCentavos(Campo(linha, 78, 15));
  t.ValorOutrasDespesas = ValorCentavos(Campo(linha, 108, 15));
  t.ValorOutrosCreditos = ValorCentavos(Campo(linha, 123, 15));
  t.DataOcorrencia =
      l.DataOcorrencia ? l.DataOcorrencia(linha) : ParseDataDDMMAAAA(Campo(linha, 138, 8));
  t.DataCredito = ParseDataDDMMAAAA(Campo(linha, 146, 8));
}

}  // namespace

// CodigoBeneficiario wins when it is not blank: "123" gives "00000000000123". Otherwise the 14
// characters are 12 of account, one of account digit and one of DigitoAgenciaConta, so those
// fields must already have their fixed widths.
std::string Opcoes240::contaOuBeneficiario() const {
  if (!Trim(CodigoBeneficiario).empty()) return PadLeft(Trim(CodigoBeneficiario), 14, '0');
  return Conta + ContaDigito + DigitoAgenciaConta;
}

// Leaves CodigoBeneficiario, the messages and ReservadoLote at their defaults; a caller that needs
// them sets them on the result before building the headers.
Opcoes240 Opcoes240Padrao(const Beneficiario& b, const boleto::Info& info) {
  Opcoes240 o;
  o.TipoInscricao = TipoInscricao(b.CpfCnpj);
  o.NumeroInscricao = OnlyNumbers(b.CpfCnpj);
  o.Convenio = PadLeft(Trim(b.Convenio), 20, '0');
  o.Agencia = NumeroStr(b.Agencia, 5);
  o.AgenciaDigito = PadLeft(Trim(b.AgenciaDigito), 1, '0');
  // Fitted to the bank's account width first, then zero-filled to the 12 columns of the header:
  // "345" ends as "000000000345".
  o.Conta = PadLeft(campoNumerico(b.Conta, info.TamConta), 12, '0');
  const std::string conta_digito = Trim(b.ContaDigito);
  o.ContaDigito = PadLeft(conta_digito, 1, '0');
  std::string dac = b.DigitoAgenciaConta;
  // A two-character account digit carries the agency/account digit at its end. With "12",
  // ContaDigito keeps "1" and DigitoAgenciaConta gets "2"; an explicit DigitoAgenciaConta takes
  // precedence.
  if (Trim(dac).empty() && Caracteres(conta_digito) >= 2)
    dac = conta_digito.substr(conta_digito.size() - 1);
  o.DigitoAgenciaConta = PadLeft(dac, 1, ' ');
  o.NomeEmpresa = b.Nome;
  o.NomeBanco = info.Nome;
  // 20 + 20 + 29 makes the 69 columns that close the file header, 172-240.
  o.ReservadoArquivo = Espacos(20) + PadRight("REMESSA-PRODUCAO", 20) + Espacos(29);
  return o;
}

std::string HeaderArquivo240(const RemessaParams& p, const boleto::Info& info, const Opcoes240& o) {
  // Read once, so that the date and the time in the record describe the same instant.
  const Data g = p.dataGeracao();
  return absl::StrCat(Numero(info.Codigo, 3), "0000", "0", Espacos(9), o.TipoInscricao,
                      PadLeft(o.NumeroInscricao, 14, '0'), o.Convenio, o.Agencia, o.AgenciaDigito,
                      o.contaOuBeneficiario(), PadRight(o.NomeEmpresa, 30),
                      PadRight(o.NomeBanco, 30), Espacos(10), "1", DDMMAAAA(g), HoraHHMMSS(g),
                      Numero(p.NumeroRemessa, 6), Numero(info.VersaoLayoutArquivo, 3),
                      PadLeft(info.Densidade, 5, '0'), PadRight(o.ReservadoArquivo, 69));
}

// The registration number takes 15 columns here against 14 in the file header, so from the
// agreement on each shared field sits one column later: the company name starts at 74, not 73.
std::string HeaderLote240(const RemessaParams& p, const boleto::Info& info, const Opcoes240& o) {
  const Data g = p.dataGeracao();
  return absl::StrCat(Numero(info.Codigo, 3), "0001", "1", "R", "01", PadRight(o.ReservadoLote, 2),
                      Numero(info.VersaoLayoutLote, 3), " ", o.TipoInscricao,
                      PadLeft(o.NumeroInscricao, 15, '0'), o.Convenio, o.Agencia, o.AgenciaDigito,
                      o.contaOuBeneficiario(), PadRight(o.NomeEmpresa, 30),
                      PadRight(o.Mensagem1, 40), PadRight(o.Mensagem2, 40),
                      Numero(p.NumeroRemessa, 8), DDMMAAAA(g), Zeros(8), Espacos(33));
}

// The record count includes the batch's own header and trailer, hence + 2: six segments give
// "000008".
std::string TrailerLote240(int detalhes, int titulos, double total, const boleto::Info& info) {
  return absl::StrCat(Numero(info.Codigo, 3), "0001", "5", Espacos(9), Numero(detalhes + 2, 6),
                      Numero(titulos, 6), Centavos(17, total), Zeros(6), Zeros(17), Zeros(6),
                      Zeros(17), Zeros(6), Zeros(17), Espacos(8), Espacos(117));
}

// Adds four to the detail lines: the two headers and the two trailers. The fixed "000001" is the
// number of batches, so this trailer fits a one-batch file.
std::string TrailerArquivo240(int detalhes, const boleto::Info& info) {
  return absl::StrCat(Numero(info.Codigo, 3), "9999", "9", Espacos(9), "000001",
                      Numero(detalhes + 4, 6), "000000", Espacos(205));
}

// An empty title list still yields a four-line file, and `segmentos` is then not called. The first
// error from a title abandons the whole file.
absl::StatusOr<Linhas> Remessa240(const RemessaParams& p, const std::vector<Titulo>& titulos,
                                  const boleto::Info& info, const Opcoes240& o,
                                  const Segmentos240& segmentos) {
  Linhas linhas{HeaderArquivo240(p, info, o), HeaderLote240(p, info, o)};
  int d = 0;
  // `d` ends up as the number of detail lines, which both trailers need. The callback wants the
  // sequence number of its first segment, so the count of earlier lines gets + 1: two titles of
  // three segments receive 1 and 4.
  absl::Status s =
      AnexaTitulos(titulos, 240, "segmento", &linhas, &d,
                   [&](const Titulo& t, int anteriores) { return segmentos(t, anteriores + 1); });
  if (!s.ok()) return s;
  linhas.push_back(TrailerLote240(d, 0, 0, info));
  linhas.push_back(TrailerArquivo240(d, info));
  // Runs last because it works on the complete list, headers included; accent removal reaches the
  // company name this way.
  finalizaRemessa(p, &linhas);
  return linhas;
}

std::vector<Motivo> MotivosPadrao240(const std::string& linha, const std::string& ocorrencia,
                                     const DescreveMotivo& descreve) {
  std::vector<Motivo> out;
  // Five two-character slots. "0003  0012" yields 03 and 12.
  for (int pos = 214; pos <= 222; pos += 2) {
    const std::string c = CampoTrim(linha, pos, 2);
    if (c.empty() || c == "00") continue;
    out.push_back({c, descreve(ocorrencia, c)});
  }
  return out;
}

// The readers index the first two lines without further checks, so this must succeed before they
// do. Banks compare as numbers: "001" matches code 1.
absl::Status ConfereCabecalho(const Linhas& linhas, int posicao, const boleto::Info& info) {
  if (linhas.size() < 3) return absl::InvalidArgumentError("arquivo de retorno vazio");
  if (Inteiro(Campo(linhas[0], posicao, 3)) != info.Codigo) {
    return absl::InvalidArgumentError(
        absl::StrFormat("o arquivo não é um retorno do %s", info.Nome));
  }
  return absl::OkStatus();
}

void Classifica(const DescreveOcorrencia& ocorrencia, TituloRetorno& t) {
  if (ocorrencia) {
    auto [tipo, descricao] = ocorrencia(t.CodigoOcorrencia);
    t.Ocorrencia = std::move(tipo);
    t.DescricaoOcorrencia = std::move(descricao);
  } else {
    t.Ocorrencia = std::string(kOutra);
    t.DescricaoOcorrencia.clear();
  }
}

std::string Leitor240::motivo(const std::string& ocorrencia, const std::string& codigo) const {
  return Motivo ? Motivo(ocorrencia, codigo) : OutrosMotivos(codigo);
}

absl::StatusOr<Retorno> Leitor240::Ler(const Linhas& linhas) const {
  if (absl::Status s = ConfereCabecalho(linhas, 1, Info); !s.ok()) return s;
  const std::string& h = linhas[0];
  Retorno r;
  r.Layout = Layout::kCnab240;
  r.Banco = Info.Codigo;
  r.DataArquivo = ParseDataDDMMAAAA(Campo(h, 144, 8));
  r.NumeroArquivo = Inteiro(Campo(h, 158, 6));
  r.Beneficiario.Nome = CampoTrim(h, 73, 30);
  r.Beneficiario.CpfCnpj = OnlyNumbers(Campo(h, 19, 14));
  r.Beneficiario.Convenio = CampoTrim(h, 33, 20);
  r.Beneficiario.Agencia = campoNumerico(CampoTrim(h, 53, 5), Info.TamAgencia);
  r.Beneficiario.AgenciaDigito = CampoTrim(h, 58, 1);
  if (CodigoBeneficiarioHeader) {
    r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 59, 14);
  } else {
    r.Beneficiario.Conta = campoNumerico(CampoTrim(h, 59, 12), Info.TamConta);
    r.Beneficiario.ContaDigito = CampoTrim(h, 71, 1);
  }
  // Points into r.Titulos, whose growth can move the elements, so it is taken again after each
  // emplace_back.
  TituloRetorno* atual = nullptr;
  // The last line is left out by position, without looking at its type.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    if (Campo(l, 8, 1) != "3") continue;
    const std::string letra = Campo(l, 14, 1);
    if (letra.empty()) continue;
    if (letra == "T") {
      r.Titulos.emplace_back();
      atual = &r.Titulos.back();
      LerSegmentoT(*this, l, *atual);
    } else if (atual == nullptr) {
      // A segment before the first T has no title to go to; the bank's callback does not see it
      // either.
      continue;
    } else if (letra == "U") {
      LerSegmentoU(*this, l, *atual);
    }
    // Called after the common fields are read, for T and U as well as other letters, so a bank can
    // override what was just stored.
    if (Segmento) Segmento(l, letra[0], *atual);
  }
  return r;
}

absl::StatusOr<LayoutDetectado> DetectarLayout(const Linhas& linhas) {
  if (linhas.empty()) return absl::InvalidArgumentError("arquivo de retorno vazio");
  const std::string& l = linhas[0];
  const int n = Caracteres(l);
  std::string_view aparado = l;
  while (!aparado.empty() && aparado.back() == ' ') aparado.remove_suffix(1);
  const int sem_brancos = Caracteres(aparado);
  const bool oitavo_zero = Campo(l, 8, 1) == "0";
  // Accepts a header whose trailing blanks were lost or added, provided column 8 is "0": 230
  // characters pass. At exactly 240 the width alone decides, and a wrong column 8 gets its own
  // error below.
  if (n == 240 || (sem_brancos >= 201 && sem_brancos <= 240 && oitavo_zero)) {
    if (!oitavo_zero)
      return absl::InvalidArgumentError("não é um arquivo de retorno de cobrança CNAB 240 válido");
    return LayoutDetectado{Layout::kCnab240, static_cast<int>(Inteiro(Campo(l, 1, 3)))};
  }
  if (n < 400 || n > 444) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "não é um arquivo de retorno CNAB 240 ou CNAB 400: linha com %d posições", n));
  }
  if (Campo(l, 1, 9) != "02RETORNO") {
    return absl::InvalidArgumentError("não é um arquivo de retorno de cobrança CNAB 400 válido");
  }
  return LayoutDetectado{Layout::kCnab400, static_cast<int>(Inteiro(Campo(l, 77, 3)))};
}

// A default reader has no DataOcorrencia callback, so the date comes from position 138.
void LerSegmentoUPadrao(const std::string& linha, TituloRetorno& t) {
  LerSegmentoU(Leitor240{}, linha, t);
}

}  // namespace dv::boleto
