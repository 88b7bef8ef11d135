// Sicoob (bank code 756): nosso número of 7 digits with a modulo 11 check
// digit weighted 3-1-9-7 from the left over agency, client code and number;
// wallets 1, 3 and 9 (9 has its own free-field shape); CNAB 240 with segments
// P, Q, R and S for every title and a batch trailer with count and total;
// CNAB 400 with one record per title.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/cnab400.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace sicoob {
namespace {

// One Info shared by everything here: NossoNumero takes the width of 7 from it, Carteira the width
// of 1, and the CNAB 240 headers, trailers and the return reader receive it whole. Changing a
// width moves columns in the files and in the free field, not just the printed text.
const Info kInfo{.Codigo = 756,
                 .Digito = "0",
                 .Nome = "SICOOB",
                 .TamNossoNumero = 7,
                 .TamAgencia = 4,
                 .TamConta = 12,
                 .TamCarteira = 1,
                 .VersaoLayoutArquivo = 81,
                 .VersaoLayoutLote = 40,
                 .Densidade = "",
                 .CodParametroMovimento = "",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// Worked example: agency 3069, client code 0000012345 and number 0000123 give a sum of 215. 215 %
// 11 is 6, so the digit is 11 - 6 = 5.
std::string Modulo11Sicoob(std::string_view digitos) {
  static constexpr int kPesos[] = {3, 1, 9, 7};
  int soma = 0;
  size_t i = 0;
  for (char c : digitos) {
    // A non-digit is skipped without advancing i, so punctuation does not shift the weights of the
    // digits after it.
    if (c < '0' || c > '9') continue;
    soma += (c - '0') * kPesos[i++ % 4];
  }
  const int r = soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit in one column, so both become 0.
  return std::to_string(r <= 1 ? 0 : 11 - r);
}

// Validar, segment P, the free field and the printed number all take the wallet from here, so they
// agree on the same one-column form.
std::string Carteira(const Beneficiario& b, const Titulo& t) {
  return campoNumerico(t.CarteiraEfetiva(b), kInfo.TamCarteira);
}

// Runs first in Segmentos240, Registro400 and campoLivre, so those can lay out fixed columns
// without checking these fields again. DigitoNossoNumero and NossoNumeroImpressao do not call it
// and may see data that it would refuse.
absl::Status Validar(const Beneficiario& b, const Titulo& t) {
  const std::string c = Carteira(b, t);
  if (c != "1" && c != "3" && c != "9") {
    return absl::InvalidArgumentError(
        absl::StrCat("carteira ", Citado(t.CarteiraEfetiva(b)), " inválida: utilize 1, 3 ou 9"));
  }
  // The limit applies to the digits left after OnlyNumbers, so separators in the code do not
  // count. Nine is the width of the wallet 9 free field and of the CNAB 400 header; the other
  // wallets have a tighter limit in campoLivre.
  const size_t codigo = OnlyNumbers(b.CodigoBeneficiario).size();
  if (codigo < 1 || codigo > 9) {
    return absl::InvalidArgumentError(
        "código do beneficiário é obrigatório e tem no máximo 9 dígitos");
  }
  // One digit is accepted as well as two, because the writers format the value with NumeroStr at
  // width 2.
  const size_t modalidade = OnlyNumbers(b.Modalidade).size();
  if (modalidade < 1 || modalidade > 2)
    return absl::InvalidArgumentError("modalidade da carteira é obrigatória e tem 2 dígitos");
  return absl::OkStatus();
}

// The three parts must keep their widths of 4, 10 and 7, because the weight of a digit depends on
// its position: the first digit of the number is the 15th of the string and gets weight 9. An
// invalid number yields an empty string instead of an error, so callers that must report the
// failure call NossoNumero themselves first.
std::string Digito(const Beneficiario& b, const Titulo& t) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return "";
  return Modulo11Sicoob(NumeroStr(b.Agencia, 4) + NumeroStr(b.CodigoBeneficiario, 10) + *nn);
}

// A title with no installment set counts as installment 1. The remittances ask for two columns and
// the free field for three.
std::string Parcela(const Titulo& t, int largura) {
  return Numero(t.Parcela < 1 ? 1 : t.Parcela, largura);
}

// Gives a check digit exactly its own column even when it is empty. The filler is chosen per
// field: some layouts want '0' there and others a blank.
std::string PrimeiroOu(std::string_view s, char vazio) { return PadLeft(Trim(s), 1, vazio); }

// Both layouts write this value in two places, so a change here alters two columns of each title.
std::string Emissao(const Beneficiario& b) { return b.BancoEmite ? "1" : "2"; }

// Both tables are indexed by the numeric value of OcorrenciaRemessa, so their order must follow
// that enumeration. A nullptr marks an instruction the layout lacks and ends in errInstrucao.
// Value 5, for example, is "07" in CNAB 240 but an error in CNAB 400.
absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  static constexpr const char* k240[] = {"01", "02", "06", "04", "05",    "07",
                                         "08", "09", "11", "10", nullptr, "31"};
  static constexpr const char* k400[] = {"01",    "02", "06",    "04", "05",    nullptr,
                                         nullptr, "09", nullptr, "10", nullptr, "31"};
  const bool c400 = l == Layout::kCnab400;
  // Keeps the index inside the twelve entries; an enumerator added later without a table entry
  // becomes an error rather than an out-of-bounds read.
  if (o >= 0 && o < 12) {
    const char* c = c400 ? k400[o] : k240[o];
    if (c != nullptr) return std::string(c);
  }
  return errInstrucao(o, c400 ? Layout::kCnab400 : Layout::kCnab240);
}

// ---- CNAB 240 ----

std::string Especie240(std::string_view especie) {
  // BDP is caught before the shared species table, ignoring case and surrounding blanks; every
  // other species goes through EspecieDoc240.
  return Maiusculas(Trim(especie)) == "BDP" ? "32" : EspecieDoc240(especie);
}

// Builds 24 columns: code, date and a 15-digit value. Type 2 goes out as code 2 with its rate
// unchanged, so 2.5 becomes 250 padded with zeros; every other non-zero type is turned into an
// amount per day and goes out as code 1. Without interest the code is 0 and the rest zeros.
std::string Juros240(const Titulo& t) {
  if (t.Juros.Valor <= 0 || t.Juros.Tipo == 0) return absl::StrCat("0", Zeros(8), Zeros(15));
  const bool mensal = t.Juros.Tipo == 2;
  return absl::StrCat(mensal ? "2" : "1", DDMMAAAA(t.DataJuros()),
                      Centavos(15, mensal ? t.Juros.Valor : t.Juros.ValorDia(t.Valor)));
}

// Has the same 24-column shape as the interest block, and both returns must keep it, since segment
// P is joined by concatenation and a shorter block would shift every later field.
std::string Desconto240(const Titulo& t) {
  const std::string codigo = t.Desconto.Tipo == 1 ? "1" : (t.Desconto.Tipo == 2 ? "2" : "0");
  if (t.Desconto.Valor <= 0) return absl::StrCat(codigo, Zeros(8), Zeros(15));
  return absl::StrCat(codigo, DDMMAAAA(t.Desconto.Data), Centavos(15, t.Desconto.Valor));
}

// Three columns: a code and two digits of days. Types 1 and 2 keep their number while type 4
// becomes code 8, so type 4 with 15 days gives "815". Any other type, or no days, gives code 3
// with zero days.
std::string Protesto240(const Titulo& t) {
  const int tipo = t.Protesto.Tipo;
  if (t.Protesto.Dias > 0 && (tipo == 1 || tipo == 2 || tipo == 4))
    return absl::StrCat(tipo == 1 ? "1" : (tipo == 2 ? "2" : "8"), Numero(t.Protesto.Dias, 2));
  return "300";
}

// Returns four lines numbered n to n + 3, where n is the position of segment P in the batch. All
// checks come before the first line is built, so a title yields either its whole set or an error.
absl::StatusOr<Linhas> Segmentos240(const Beneficiario& b, const Titulo& t, int n) {
  if (absl::Status s = Validar(b, t); !s.ok()) return s;
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  // The 17 columns common to the four segments: bank 756, batch 0001, record type 3, sequence,
  // letter, a blank and the movement code. The batch number can be fixed because Remessa240Sicoob
  // writes a single batch.
  auto prefixo = [&](int seq, const char* letra) {
    return absl::StrCat("75600013", Numero(seq, 5), letra, " ", *mov);
  };
  // A zero number goes out as ten zeros with no check digit added. Otherwise the digit follows the
  // number: 0000123 with digit 5 becomes 0000001235.
  const std::string campo_nn = Inteiro(*nn) == 0 ? Zeros(10) : PadLeft(*nn + Digito(b, t), 10, '0');
  const std::string emissao = Emissao(b);
  Linhas out;
  // The parts add up to 240 columns and nothing but their order sets the offsets. The number field
  // starts at column 38 with two padding zeros, which is why LerRetorno reads the number from
  // column 40 and the wallet from column 58.
  out.push_back(absl::StrCat(
      prefixo(n, "P"), "0", NumeroStr(b.Agencia, 4), PrimeiroOu(b.AgenciaDigito, '0'),
      NumeroStr(b.Conta, 12), PrimeiroOu(b.ContaDigito, '0'), " ", campo_nn, Parcela(t, 2),
      NumeroStr(b.Modalidade, 2), "4", Espacos(5), Carteira(b, t), "0", " ", emissao, emissao,
      PadRight(t.NumeroDocumento, 15), DDMMAAAA(t.Vencimento), Centavos(15, t.Valor), "00000", " ",
      PadRight(Especie240(t.EspecieDoc), 2), t.Aceite ? "A" : "N", DDMMAAAA(t.DataDocumento),
      Juros240(t), Desconto240(t), Centavos(15, t.ValorIOF), Centavos(15, t.ValorAbatimento),
      PadRight(t.SeuNumeroEfetivo(), 25), Protesto240(t), "0", Espacos(3), "09", Zeros(10), " "));

  const Pagador& pg = t.Pagador;
  // These defaults fill the guarantor's columns when the title has none, so segment Q keeps its
  // length.
  std::string av_tipo = "0", av_doc = Zeros(15), av_nome = Espacos(30);
  if (t.Avalista) {
    const std::string d = OnlyNumbers(t.Avalista->CpfCnpj);
    // With no digits in the document the type stays "0", yet the name is still written.
    if (!d.empty()) av_tipo = TipoInscricao(d);
    av_doc = NumeroStr(d, 15);
    av_nome = PadRight(t.Avalista->Nome, 30);
  }
  // Street, number and complement share one 40-column field. The guarantor's name takes 30 columns
  // and the ten blanks after it complete the space before the final block.
  out.push_back(
      absl::StrCat(prefixo(n + 1, "Q"), TipoInscricao(pg.CpfCnpj), NumeroStr(pg.CpfCnpj, 15),
                   PadRight(pg.Nome, 40),
                   PadRight(absl::StrCat(pg.Logradouro, " ", pg.Numero, " ", pg.Complemento), 40),
                   PadRight(pg.Bairro, 15), NumeroStr(pg.CEP, 8), PadRight(pg.Cidade, 15),
                   PadRight(pg.UF, 2), av_tipo, av_doc, av_nome, Espacos(10), "000", Espacos(28)));

  // Another block of code, date and value in 24 columns, all zeros unless a fine is set. The codes
  // do not match the type numbers: type 2 is written as "1" and any other non-zero type as "2", so
  // Multa.Tipo cannot be copied straight into the field.
  std::string multa = absl::StrCat("0", Zeros(8), Zeros(15));
  if (t.Multa.Valor > 0 && t.Multa.Tipo != 0) {
    multa = absl::StrCat(t.Multa.Tipo == 2 ? "1" : "2", DDMMAAAA(t.DataMulta()),
                         Centavos(15, t.Multa.Valor));
  }
  // The two zeroed blocks of 24 columns before the fine must stay, since they put it at column 66.
  out.push_back(absl::StrCat(prefixo(n + 2, "R"), "0", Zeros(8), Zeros(15), "0", Zeros(8),
                             Zeros(15), multa, Espacos(10), Espacos(80), Espacos(20), Zeros(8),
                             "000", "00000", " ", Zeros(12), " ", " ", "0", Espacos(9)));

  // The instructions are joined with nothing between them, so any space wanted between two of them
  // must be in the texts.
  std::string mensagem;
  for (const std::string& l : t.Instrucoes) absl::StrAppend(&mensagem, l);
  // A line break left inside the text would split the record in two when the file is written.
  mensagem = absl::StrReplaceAll(mensagem, {{"\r", ""}, {"\n", ""}});
  std::string s = absl::StrCat(prefixo(n + 3, "S"), "3");
  // Cuts the message into five fields of 40, starting at positions 1, 41, 81, 121 and 161, because
  // Campo counts from 1. Text beyond 200 is not sent. With the 17 prefix columns, the "3" and the
  // 22 blanks the line reaches 240.
  for (int i = 0; i < 5; ++i) absl::StrAppend(&s, PadRight(Campo(mensagem, 1 + 40 * i, 40), 40));
  absl::StrAppend(&s, Espacos(22));
  out.push_back(std::move(s));
  return out;
}

absl::StatusOr<Linhas> Remessa240Sicoob(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                        const RemessaParams& p) {
  // The same options feed both headers, with the agreement and the agency/account digit filled in
  // only for the file header.
  Opcoes240 o = Opcoes240Padrao(b, kInfo);
  o.Convenio = PadRight(Trim(b.Convenio), 20);
  o.DigitoAgenciaConta = PrimeiroOu(b.DigitoAgenciaConta, '0');
  o.ReservadoArquivo = "";
  // The copy is taken before these two fields are blanked, so the batch header loses them while
  // the file header keeps them.
  Opcoes240 lote = o;
  lote.Convenio = Espacos(20);
  lote.DigitoAgenciaConta = " ";
  Linhas linhas{HeaderArquivo240(p, kInfo, o), HeaderLote240(p, kInfo, lote)};
  // Starts at 0 because the sequence covers only detail lines, not the two headers. The first
  // title's segments are numbered 1 to 4 and the second's 5 to 8; the trailers need the final
  // count.
  int d = 0;
  if (absl::Status s =
          AnexaTitulos(titulos, 240, "segmento", &linhas, &d,
                       [&b](const Titulo& t, int antes) { return Segmentos240(b, t, antes + 1); });
      !s.ok()) {
    return s;
  }
  // Any title that fails has already ended the function, so the sum and the title count given to
  // the batch trailer describe exactly the titles written.
  double total = 0;
  for (const Titulo& t : titulos) total += t.Valor;
  linhas.push_back(TrailerLote240(d, static_cast<int>(titulos.size()), total, kInfo));
  linhas.push_back(TrailerArquivo240(d, kInfo));
  // Comes last, as in the CNAB 400 writer, once headers, details and trailers are all in the list.
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- CNAB 400 ----

// A rate in percent with four decimals: 1 % is 010000.
std::string Taxa(double percentual) { return Centavos(6, percentual * 100); }

// CNAB 400 has a single rate field, so each interest type is reduced to percent per month: type 1
// is an amount per day, 2 a monthly rate, 3 an amount per month and 4 a daily rate. On a title of
// 1000.00, 0.50 a day gives 0.50 * 30 / 1000 * 100 = 1.5, which Taxa writes as 015000. Types 1 and
// 3 divide by the title's value, so a title without a positive value gives 0.
double JurosMensal(const Titulo& t) {
  const double v = t.Juros.Valor;
  switch (t.Juros.Tipo) {
    case 1:
      return t.Valor > 0 ? v * 30 / t.Valor * 100 : 0;
    case 2:
      return v;
    case 3:
      return t.Valor > 0 ? v / t.Valor * 100 : 0;
    case 4:
      return v * 30;
    default:
      return 0;
  }
}

// The columns add up to 400, counting Ç as one. LerRetorno400 expects the client code, name, bank,
// date and file number at these same positions in the bank's header: 32, 47, 77, 95 and 101. The
// closing "000001" makes the header record 1, so titles start at 2.
std::string Header400(const Beneficiario& b, const RemessaParams& p) {
  return MaiusculasCnab(
      absl::StrCat("01REMESSA01", "COBRANÇA", Espacos(7), NumeroStr(b.Agencia, 4),
                   PrimeiroOu(b.AgenciaDigito, ' '), NumeroStr(b.CodigoBeneficiario, 9), Espacos(6),
                   PadLeft(b.Nome, 30, ' '), "756BANCOOBCED", Espacos(5), DDMMAA(p.dataGeracao()),
                   Numero(p.NumeroRemessa, 7), Espacos(287), "000001"));
}

// Checks in the same order as Segmentos240, then returns a list holding one record, the form
// AnexaTitulos also receives from the CNAB 240 writer. count is the number of lines already in the
// file, header included, so the record's own sequence is count + 1.
absl::StatusOr<Linhas> Registro400(const Beneficiario& b, const Titulo& t, int count) {
  if (absl::Status s = Validar(b, t); !s.ok()) return s;
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  std::string conta = OnlyNumbers(b.Conta);
  // The field has 8 columns against 12 in CNAB 240. Cutting from the left drops the leading zeros
  // of a padded account: 000000123456 becomes 00123456.
  if (conta.size() > 8) conta = conta.substr(conta.size() - 8);
  std::string mensagem;
  // Each instruction is trimmed here, unlike in segment S, and all of them share one 40-column
  // field.
  for (const std::string& l : t.Instrucoes) absl::StrAppend(&mensagem, Trim(l));
  const Pagador& pg = t.Pagador;
  // The title's own number falls back to the document number when blank, so the return file still
  // carries something to match the title by.
  const std::string seu = Trim(t.SeuNumero).empty() ? Trim(t.NumeroDocumento) : Trim(t.SeuNumero);
  // Fixed columns again, 400 in total. The number and its digit are padded to 12 from column 63,
  // so 0000123 with digit 5 puts the seven digits at columns 67 to 73, where LerRetorno400 reads
  // them.
  return Linhas{MaiusculasCnab(absl::StrCat(
      "1", TipoInscricao(b.CpfCnpj) == "1" ? "01" : "02", PadLeft(OnlyNumbers(b.CpfCnpj), 14, ' '),
      NumeroStr(b.Agencia, 4), PrimeiroOu(b.AgenciaDigito, '0'), PadLeft(conta, 8, '0'),
      PrimeiroOu(b.ContaDigito, ' '), "000000", PadRight(seu, 25),
      PadLeft(*nn + Digito(b, t), 12, '0'), Parcela(t, 2), "00", Espacos(3), " ", Espacos(3), "000",
      "0", "00000", "0", "000000", Espacos(4), Emissao(b), NumeroStr(b.Modalidade, 2), *mov,
      PadRight(Trim(t.NumeroDocumento), 10), DDMMAA(t.Vencimento), Centavos(13, t.Valor), "756",
      NumeroStr(b.Agencia, 4), PrimeiroOu(b.AgenciaDigito, ' '),
      PadRight(EspecieDoc400(t.EspecieDoc), 2), t.Aceite ? "1" : "0", DDMMAA(t.DataDocumento),
      PadLeft(Trim(t.InstrucaoCodigo1), 2, '0'), PadLeft(Trim(t.InstrucaoCodigo2), 2, '0'),
      Taxa(JurosMensal(t)), Taxa(t.Multa.Percentual(t.Valor)), Emissao(b),
      t.Desconto.Data.Definida() ? DDMMAA(t.Desconto.Data) : "000000",
      t.Desconto.Valor != 0 ? Centavos(13, t.Desconto.Valor) : Zeros(13), "9", Zeros(12), Zeros(13),
      TipoInscricao(pg.CpfCnpj) == "1" ? "01" : "02", NumeroStr(pg.CpfCnpj, 14),
      PadRight(pg.Nome, 40), PadRight(absl::StrCat(pg.Logradouro, " ", pg.Numero), 37),
      PadRight(pg.Bairro, 15), PadRight(OnlyNumbers(pg.CEP).substr(0, 8), 8),
      PadRight(pg.Cidade, 15), PadRight(pg.UF, 2), PadRight(mensagem, 40),
      Numero(t.Protesto.Dias, 2), " ", Numero(count + 1, 6)))};
}

absl::StatusOr<Linhas> Remessa400Sicoob(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                        const RemessaParams& p) {
  Linhas linhas{Header400(b, p)};
  // Starts at 1 because the header is already record 1. The first title therefore becomes record
  // 000002, and the trailer receives the count once all titles are in.
  int k = 1;
  if (absl::Status s =
          AnexaTitulos(titulos, 400, "registro", &linhas, &k,
                       [&b](const Titulo& t, int antes) { return Registro400(b, t, antes); });
      !s.ok()) {
    return s;
  }
  linhas.push_back(TrailerRemessa400(k));
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- Return files ----

const TabelaOcorrencias kOcorrencias = {
    {"02", {kRegistroConfirmado, "02-CONFIRMAÇÃO ENTRADA TÍTULO"}},
    {"03", {kRegistroRecusado, "03-COMANDO RECUSADO"}},
    {"04", {kTransferenciaCarteira, "04-TRANSFERÊNCIA DE CARTEIRA - ENTRADA"}},
    {"05", {kTransferenciaCarteira, "05-LIQUIDAÇÃO SEM REGISTRO"}},
    {"06", {kLiquidado, "06-LIQUIDAÇÃO NORMAL"}},
    {"07", {kDescontoConcedido, "07-CONFIRMAÇÃO INSTRUÇÃO DE DESCONTO"}},
    {"08", {kDescontoCancelado, "08-CONFIRMAÇÃO CANCELAMENTO DE DESCONTO"}},
    {"09", {kBaixado, "09-BAIXA DE TÍTULO"}},
    {"10", {kBaixado, "10-BAIXA SOLICITADA"}},
    {"11", {kTituloEmSer, "11-TÍTULOS EM SER"}},
    {"12", {kAbatimentoConcedido, "12-ABATIMENTO CONCEDIDO"}},
    {"13", {kAbatimentoCancelado, "13-ABATIMENTO CANCELADO"}},
    {"14", {kVencimentoAlterado, "14-ALTERAÇÃO DE VENCIMENTO"}},
    {"15", {kLiquidadoEmCartorio, "15-LIQUIDAÇÃO EM CARTÓRIO"}},
    {"17", {kLiquidadoAposBaixa, "17-LIQUIDAÇÃO APÓS BAIXA OU TÍTULO NÃO REGISTRADO"}},
    {"19", {kInstrucaoProtestoRecebida, "19-CONFIRMAÇÃO INSTRUÇÃO PROTESTO"}},
    {"20", {kInstrucaoSustarProtestoRecebida, "20-DÉBITO EM CONTA"}},
    {"21", {kInstrucaoProtestoRecebida, "21-ALTERAÇÃO DE NOME DO SACADO"}},
    {"22", {kOutra, "22-ALTERAÇÃO DE ENDEREÇO SACADO"}},
    {"23", {kEncaminhadoACartorio, "23-ENCAMINHADO A PROTESTO"}},
    {"24", {kInstrucaoSustarProtestoRecebida, "24-SUSTAR PROTESTO"}},
    {"25", {kBaixadoPorProtesto, "25-BAIXADO E PROTESTADO"}},
    {"26", {kInstrucaoRejeitada, "26-INSTRUÇÃO REJEITADA"}},
    {"27", {kAlteracaoConfirmada, "27-CONFIRMAÇÃO ALTERAÇÃO DADOS"}},
    {"28", {kDebitoTarifas, "28-DÉBITO DE TARIFAS/CUSTAS"}},
    {"30", {kAlteracaoRejeitada, "30-ALTERAÇÃO DADOS REJEITADA"}},
    {"40", {kAlteracaoConfirmada, "40-CONFIRMAÇÃO ALTERAÇÃO DO NÚMERO DO TÍTULO"}},
    {"42", {kAlteracaoConfirmada, "42-CONFIRMAÇÃO ALTERAÇÃO DOS DADOS DO PAGADOR"}},
    {"43", {kAlteracaoConfirmada, "43-CONFIRMAÇÃO ALTERAÇÃO DOS DADOS DO SACADOR/AVALISTA"}},
    {"48", {kTransferenciaCarteira, "48-CONFIRMAÇÃO INSTRUÇÃO TRANSFERÊNCIA DE CARTEIRA"}},
    {"51",
     {kDebitoTarifas, "51-TARIFA MENSAL REFERENTE A ENTRADAS BANCOS CORRESPONDENTES NA CARTEIRA"}},
    {"52", {kDebitoTarifas, "52-TARIFA MENSAL BAIXAS NA CARTEIRA"}},
    {"53", {kDebitoTarifas, "53-TARIFA MENSAL BAIXAS EM BANCOS CORRESPONDENTES NA CARTEIRA"}},
    {"96", {kOutra, "96-DESPESAS DE PROTESTO"}},
    {"97", {kOutra, "97-DESPESAS DE SUSTAÇÃO DE PROTESTO"}},
    {"98", {kProtestado, "98-DESPESAS DE CUSTAS ANTECIPADAS"}},
    {"99", {kRegistroRecusado, "99-REGISTRO RECUSADO"}},
};

// Read by motivo for occurrences 02, 03, 26, 30 and 99. Some keys have letters, such as A1 and B5,
// so reason codes must stay text and cannot be parsed as numbers.
const TabelaMotivos kRejeicoes = {
    {"00", "Outros Motivos"},
    {"01", "Código do Banco Inválido"},
    {"02", "Código do Registro Detalhe Inválido"},
    {"03", "Código do Segmento Inválido"},
    {"04", "Código de Movimento Não Permitido para Carteira"},
    {"05", "Código de Movimento Inválido"},
    {"06", "Tipo/Número de Inscrição do Beneficiário Inválidos"},
    {"07", "Agência/Conta/DV Inválido"},
    {"08", "Nosso Número Inválido"},
    {"09", "Nosso Número Duplicado"},
    {"10", "Carteira Inválida"},
    {"11", "Forma de Cadastramento do Título Inválido"},
    {"12", "Tipo de Documento Inválido"},
    {"13", "Identificação da Emissão do Boleto de Pagamento Inválida"},
    {"14", "Identificação da Distribuição do Boleto de Pagamento Inválida"},
    {"15", "Características da Cobrança Incompatíveis"},
    {"16", "Data de Vencimento Inválida"},
    {"17", "Data de Vencimento Anterior a Data de Emissão"},
    {"18", "Vencimento Fora do Prazo de Operação"},
    {"19", "Título a Cargo de Bancos Correspondentes com Vencimento Inferior a XX Dias"},
    {"20", "Valor do Título Inválido"},
    {"21", "Espécie do Título Inválida"},
    {"22", "Espécie do Título Não Permitida para a Carteira"},
    {"23", "Aceite Inválido"},
    {"24", "Data da Emissão Inválida"},
    {"25", "Data da Emissão Posterior a Data de Entrada"},
    {"26", "Código de Juros de Mora Inválido"},
    {"27", "Valor/Taxa de Juros de Mora Inválido"},
    {"28", "Código do Desconto Inválido"},
    {"29", "Valor do Desconto Maior ou Igual ao Valor do Título"},
    {"30", "Desconto a Conceder Não Confere"},
    {"31", "Concessão de Desconto - Já Existe Desconto Anterior"},
    {"32", "Valor do IOF Inválido"},
    {"33", "Valor do Abatimento Inválido"},
    {"34", "Valor do Abatimento Maior ou Igual ao Valor do Título"},
    {"35", "Valor a Conceder Não Confere"},
    {"36", "Concessão de Abatimento - Já Existe Abatimento Anterior"},
    {"37", "Código para Protesto Inválido"},
    {"38", "Prazo para Protesto Inválido"},
    {"39", "Pedido de Protesto Não Permitido para o Título"},
    {"40", "Título com Ordem de Protesto Emitida"},
    {"41", "Pedido de Cancelamento/Sustação para Títulos sem Instrução de Protesto"},
    {"42", "Código para Baixa/Devolução Inválido"},
    {"43", "Prazo para Baixa/Devolução Inválido"},
    {"44", "Código da Moeda Inválido"},
    {"45", "Nome do Pagador Não Informado"},
    {"46", "Tipo/Número de Inscrição do Pagador Inválidos"},
    {"47", "Endereço do Pagador Não Informado"},
    {"48", "CEP Inválido"},
    {"49", "CEP Sem Praça de Cobrança (Não Localizado)"},
    {"50", "CEP Referente a um Banco Correspondente"},
    {"51", "CEP incompatível com a Unidade da Federação"},
    {"52", "Unidade da Federação Inválida"},
    {"53", "Tipo/Número de Inscrição do Sacador/Avalista Inválidos"},
    {"54", "Sacador/Avalista Não Informado"},
    {"55", "Nosso número no Banco Correspondente Não Informado"},
    {"56", "Código do Banco Correspondente Não Informado"},
    {"57", "Código da Multa Inválido"},
    {"58", "Data da Multa Inválida"},
    {"59", "Valor/Percentual da Multa Inválido"},
    {"60", "Movimento para Título Não Cadastrado"},
    {"61", "Alteração da Agência Cobradora/DV Inválida"},
    {"62", "Tipo de Impressão Inválido"},
    {"63", "Entrada para Título já Cadastrado"},
    {"64", "Número da Linha Inválido"},
    {"65", "Código do Banco para Débito Inválido"},
    {"66", "Agência/Conta/DV para Débito Inválido"},
    {"67", "Dados para Débito incompatível com a Identificação da Emissão do Boleto de Pagamento"},
    {"68", "Débito Automático Agendado"},
    {"69", "Débito Não Agendado - Erro nos Dados da Remessa"},
    {"70", "Débito Não Agendado - Pagador Não Consta do Cadastro de Autorizante"},
    {"71", "Débito Não Agendado - Beneficiário Não Autorizado pelo Pagador"},
    {"72", "Débito Não Agendado - Beneficiário Não Participa da Modalidade Débito Automático"},
    {"73", "Débito Não Agendado - Código de Moeda Diferente de Real (R$)"},
    {"74", "Débito Não Agendado - Data Vencimento Inválida"},
    {"75", "Débito Não Agendado, Conforme seu Pedido, Título Não Registrado"},
    {"76", "Débito Não Agendado, Tipo/Num. Inscrição do Debitado, Inválido"},
    {"77", "Transferência para Desconto Não Permitida para a Carteira do Título"},
    {"78", "Data Inferior ou Igual ao Vencimento para Débito Automático"},
    {"79", "Data Juros de Mora Inválido"},
    {"80", "Data do Desconto Inválida"},
    {"81", "Tentativas de Débito Esgotadas - Baixado"},
    {"82", "Tentativas de Débito Esgotadas - Pendente"},
    {"83", "Limite Excedido"},
    {"84", "Número Autorização Inexistente"},
    {"85", "Título com Pagamento Vinculado"},
    {"86", "Seu Número Inválido"},
    {"87", "e-mail/SMS enviado"},
    {"88", "e-mail Lido"},
    {"89", "e-mail/SMS devolvido - endereço de e-mail ou número do celular incorreto"},
    {"90", "e-mail devolvido - caixa postal cheia"},
    {"91", "e-mail/número do celular do Pagador não informado"},
    {"92", "Pagador optante por Boleto de Pagamento Eletrônico - e-mail não enviado"},
    {"93", "Código para emissão de Boleto de Pagamento não permite envio de e-mail"},
    {"94", "Código da Carteira inválido para envio e-mail."},
    {"95", "Contrato não permite o envio de e-mail"},
    {"96", "Número de contrato inválido"},
    {"97",
     "Rejeição da alteração do prazo limite de recebimento (a data deve ser informada no campo "
     "28.3.p)"},
    {"98", "Rejeição de dispensa de prazo limite de recebimento"},
    {"99", "Rejeição da alteração do número do título dado pelo Beneficiário"},
    {"A1", "Rejeição da alteração do número controle do participante"},
    {"A2", "Rejeição da alteração dos dados do Pagador"},
    {"A3", "Rejeição da alteração dos dados do Sacador/avalista"},
    {"A4", "Pagador DDA"},
    {"A5", "Registro Rejeitado - Título já Liquidado"},
    {"A6", "Código do Convenente Inválido ou Encerrado"},
    {"A7", "Título já se encontra na situação Pretendida"},
    {"A8", "Valor do Abatimento inválido para cancelamento"},
    {"A9", "Não autoriza pagamento parcial"},
    {"B1", "Autoriza recebimento parcial"},
    {"B2", "Valor Nominal do Título Conflitante"},
    {"B3", "Tipo de Pagamento Inválido"},
    {"B4", "Valor Máximo/Percentual Inválido"},
    {"B5", "Valor Mínimo/Percentual Inválido"},
};

// Read by motivo for occurrence 28 only.
const TabelaMotivos kTarifas = {
    {"01", "Tarifa de Extrato de Posição"},
    {"02", "Tarifa de Manutenção de Título Vencido"},
    {"03", "Tarifa de Sustação"},
    {"04", "Tarifa de Protesto"},
    {"05", "Tarifa de Outras Instruções"},
    {"06", "Tarifa de Outras Ocorrências"},
    {"07", "Tarifa de Envio de Duplicata ao Pagador"},
    {"08", "Custas de Protesto"},
    {"09", "Custas de Sustação de Protesto"},
    {"10", "Custas de Cartório Distribuidor"},
    {"11", "Custas de Edital"},
    {"12", "Tarifa Sobre Devolução de Título Vencido"},
    {"13", "Tarifa Sobre Registro Cobrada na Baixa/Liquidação"},
    {"14", "Tarifa Sobre Reapresentação Automática"},
    {"15", "Tarifa Sobre Rateio de Crédito"},
    {"16", "Tarifa Sobre Informações Via Fax"},
    {"17", "Tarifa Sobre Prorrogação de Vencimento"},
    {"18", "Tarifa Sobre Alteração de Abatimento/Desconto"},
    {"19", "Tarifa Sobre Arquivo mensal (Em Ser)"},
    {"20", "Tarifa Sobre Emissão de Boleto de Pagamento Pré-Emitido pelo Banco"},
};

// Read by motivo for occurrences 06, 09, 17 and 25. The keys jump from 15 to 30, so the table
// cannot be indexed by position.
const TabelaMotivos kLiquidacoes = {
    {"01", "Por Saldo"},
    {"02", "Por Conta"},
    {"03", "Liquidação no Guichê de Caixa em Dinheiro"},
    {"04", "Compensação Eletrônica"},
    {"05", "Compensação Convencional"},
    {"06", "Por Meio Eletrônico"},
    {"07", "Após Feriado Local"},
    {"08", "Em Cartório"},
    {"09", "Comandada Banco"},
    {"10", "Comandada Cliente Arquivo"},
    {"11", "Comandada Cliente On-line"},
    {"12", "Decurso Prazo - Cliente"},
    {"13", "Decurso Prazo - Banco"},
    {"14", "Protestado"},
    {"15", "Título Excluído"},
    {"30", "Liquidação no Guichê de Caixa em Cheque"},
    {"31", "Liquidação em banco correspondente"},
    {"32", "Liquidação Terminal de Auto-Atendimento"},
    {"33", "Liquidação na Internet (Home banking)"},
    {"34", "Liquidado Office Banking"},
    {"35", "Liquidado Correspondente em Dinheiro"},
    {"36", "Liquidado Correspondente em Cheque"},
    {"37", "Liquidado por meio de Central de Atendimento (Telefone)"},
};

// The occurrence o picks the table, because the same reason code means different things in each.
// Code 08 is an invalid number after occurrence 03, protest costs after 28 and a payment at the
// notary's office after 06. The groups do not overlap, so the order of the tests does not matter.
// An occurrence outside them leaves tabela null, and ProcuraMotivo is called with that.
std::string motivo(const std::string& o, const std::string& m) {
  const TabelaMotivos* tabela = nullptr;
  if (o == "02" || o == "03" || o == "26" || o == "30" || o == "99") tabela = &kRejeicoes;
  if (o == "06" || o == "09" || o == "17" || o == "25") tabela = &kLiquidacoes;
  if (o == "28") tabela = &kTarifas;
  return ProcuraMotivo(tabela, m);
}

// Binds this bank's table to the one-argument form that Leitor240 takes as a hook; LerRetorno400
// uses it too, so both layouts classify occurrences alike.
std::pair<TipoOcorrencia, std::string> ocorrencia(const std::string& c) {
  return ProcuraOcorrencia({&kOcorrencias}, c);
}

// The reasons of a W segment follow those of segment T.
void SegmentoW(const std::string& linha, char letra, TituloRetorno& t) {
  // Other segment letters are ignored, and a blank reason at columns 29 and 30 adds no entry.
  if (letra != 'W' || CampoTrim(linha, 29, 2).empty()) return;
  const std::string codigo = Campo(linha, 29, 2);
  // The occurrence that selects the reason table is taken from the W line itself, at columns 16
  // and 17, not from the title.
  t.Motivos.push_back({codigo, motivo(Campo(linha, 16, 2), codigo)});
}

// Completes the beneficiary after Leitor240 has read the file: the tax number comes from the batch
// header and the account from the file header.
void Beneficiario240(Retorno& r, const std::string& header, const std::string& lote) {
  Beneficiario& b = r.Beneficiario;
  // The document sits right-aligned in 15 columns from 19. Type 1 is a CPF, whose 11 digits are
  // columns 23 to 33; a CNPJ has 14 digits, so one leading zero is dropped from a full field.
  if (Campo(lote, 18, 1) == "1") {
    b.CpfCnpj = OnlyNumbers(Campo(lote, 23, 11));
  } else {
    b.CpfCnpj = OnlyNumbers(Campo(lote, 19, 15));
    if (b.CpfCnpj.size() == 15) b.CpfCnpj = b.CpfCnpj.substr(1);
  }
  const std::string conta = CampoTrim(header, 59, 12);
  // Uses the ContaDigito already in r, so it must run after leitor.Ler. The leading zeros stay
  // here and are removed only from Conta: account 000000012345 with digit 6 gives code
  // 0000000123456 and account 12345.
  b.CodigoBeneficiario = conta + b.ContaDigito;
  const size_t zeros = conta.find_first_not_of('0');
  // An account made only of zeros, or a blank one, has no first significant digit and becomes
  // empty; substr with npos would throw.
  b.Conta = zeros == std::string::npos ? "" : conta.substr(zeros);
}

absl::StatusOr<Retorno> LerRetorno400(const Linhas& linhas) {
  // A header, one record and a trailer are the least accepted, which also makes linhas[1] valid
  // further down.
  if (linhas.size() < 3) return absl::InvalidArgumentError("arquivo de retorno vazio");
  const std::string& h = linhas[0];
  // Both the return marker and bank 756 must match, so a CNAB 400 return of another bank is
  // refused instead of being read with these columns.
  if (Campo(h, 1, 9) != "02RETORNO" || Campo(h, 77, 3) != "756") {
    return absl::InvalidArgumentError(
        absl::StrFormat("o arquivo não é um retorno do %s", kInfo.Nome));
  }
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = kInfo.Codigo;
  r.DataArquivo = ParseDataDDMMAA(Campo(h, 95, 6));
  r.NumeroArquivo = Inteiro(Campo(h, 101, 7));
  r.Beneficiario.Nome = CampoTrim(h, 47, 30);
  r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 32, 9);
  // Tax number, agency and account are taken from the first line after the header and stand for
  // the whole file.
  const std::string& d = linhas[1];
  r.Beneficiario.CpfCnpj = CampoTrim(d, 4, 14);
  r.Beneficiario.Agencia = CampoTrim(d, 18, 4);
  r.Beneficiario.AgenciaDigito = CampoTrim(d, 22, 1);
  r.Beneficiario.Conta = CampoTrim(d, 23, 8);
  r.Beneficiario.ContaDigito = CampoTrim(d, 31, 1);
  // The bound i + 1 < size leaves out the last line, the trailer; lines between that do not start
  // with "1" are skipped.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    if (Campo(l, 1, 1) != "1") continue;
    // The reference points into r.Titulos and is valid because nothing else is appended during the
    // same pass.
    TituloRetorno& t = r.Titulos.emplace_back();
    t.NossoNumero = Campo(l, 67, 7);
    t.SeuNumero = CampoTrim(l, 38, 25);
    t.Carteira = Campo(l, 107, 2);
    t.CodigoOcorrencia = Campo(l, 109, 2);
    // Sets the occurrence type and its description together from the returned pair.
    std::tie(t.Ocorrencia, t.DescricaoOcorrencia) = ocorrencia(t.CodigoOcorrencia);
    t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
    t.NumeroDocumento = CampoTrim(l, 117, 10);
    t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
    // Amounts have no decimal point, only whole cents: 0000000012345 is 123.45.
    t.ValorTitulo = ValorCentavos(Campo(l, 153, 13));
    t.DataCredito = ParseDataDDMMAA(Campo(l, 176, 6));
    t.ValorTarifa = ValorCentavos(Campo(l, 182, 7));
    t.ValorOutrasDespesas = ValorCentavos(Campo(l, 189, 13));
    t.ValorIOF = ValorCentavos(Campo(l, 215, 13));
    t.ValorAbatimento = ValorCentavos(Campo(l, 228, 13));
    t.ValorDesconto = ValorCentavos(Campo(l, 241, 13));
    t.ValorPago = ValorCentavos(Campo(l, 254, 13));
    t.ValorJuros = ValorCentavos(Campo(l, 267, 13));
    t.ValorOutrosCreditos = ValorCentavos(Campo(l, 280, 13));
  }
  return r;
}

// Holds no state: each method works from its arguments and kInfo. The overrides are thin, leaving
// layout work to the free functions above, except for the free field, which is built here.
class Sicoob final : public Banco {
 public:
  // The qualified boleto::Info is needed because the method has the same name as the type and
  // hides it inside the class.
  boleto::Info Info() const override { return kInfo; }

  std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const override {
    return Digito(b, t);
  }

  // Wallet 9 prints the number with nine digits, others with seven: 000000123-5 against 0000123-5.
  // The padding affects only the text; the check digit is still computed from seven digits. An
  // invalid number leaves just "-".
  std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    std::string numero = nn.ok() ? *nn : "";
    if (nn.ok() && Carteira(b, t) == "9") numero = PadLeft(numero, 9, '0');
    return absl::StrCat(numero, "-", Digito(b, t));
  }

  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    std::string out = absl::StrCat(campoNumerico(b.Agencia, 4), "/");
    const std::string codigo = Trim(b.CodigoBeneficiario);
    // The last character of the code is shown as its digit, so agency 3069 and code 12345 give
    // 3069/1234-5. The test matters because size() - 1 would wrap around on an empty code.
    if (!codigo.empty()) {
      absl::StrAppend(&out, codigo.substr(0, codigo.size() - 1), "-",
                      codigo.substr(codigo.size() - 1));
    }
    return out;
  }

  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    // CNAB 400 has its own reader here; any other detected layout goes to the shared Leitor240,
    // which gets this bank's columns and lookups below.
    if (l->layout == Layout::kCnab400) return LerRetorno400(linhas);
    Leitor240 leitor;
    leitor.Info = kInfo;
    // Same columns as in the outgoing segment P: the number after the two padding zeros of its
    // field, and the wallet at 58.
    leitor.PosNossoNumero = 40;
    leitor.PosCarteira = 58;
    leitor.Ocorrencia = ocorrencia;
    leitor.Motivo = motivo;
    // Lets W segments add their reasons to the title being read.
    leitor.Segmento = SegmentoW;
    absl::StatusOr<Retorno> r = leitor.Ler(linhas);
    if (!r.ok()) return r;
    Beneficiario240(*r, linhas[0], linhas[1]);
    return r;
  }

 protected:
  // Both shapes have 25 digits: wallet, agency and a tail of 20. Wallet 1, agency 3069, modality
  // 01, code 12345, number 0000123 with digit 5 and installment 1 give 1 3069 01 0012345 00001235
  // 001. With wallet 9 the same data give 9 3069 000012345 000001235 01, where no installment
  // appears.
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    if (absl::Status s = Validar(b, t); !s.ok()) return s;
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    if (!nn.ok()) return nn.status();
    const std::string codigo = OnlyNumbers(b.CodigoBeneficiario);
    const std::string modalidade = NumeroStr(b.Modalidade, 2);
    const std::string completo = *nn + Digito(b, t);
    const std::string carteira = Carteira(b, t);
    std::string cauda;
    if (carteira == "9") {
      cauda = absl::StrCat(PadLeft(codigo, 9, '0'), PadLeft(completo, 9, '0'), modalidade);
    } else {
      // Validar allows nine digits, but only seven fit in this shape; a longer code would push the
      // free field past 25 digits.
      if (codigo.size() > 7) {
        return absl::InvalidArgumentError(
            "código do beneficiário com mais de 7 dígitos exige a carteira 9");
      }
      cauda = absl::StrCat(modalidade, PadLeft(codigo, 7, '0'), completo, Parcela(t, 3));
    }
    return absl::StrCat(carteira, NumeroStr(b.Agencia, 4), cauda);
  }

  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    // Checked before any title, so a file without titles is refused too; the per-title check in
    // Validar would not run for it.
    if (OnlyNumbers(b.CodigoBeneficiario).empty())
      return absl::InvalidArgumentError("código do beneficiário é obrigatório");
    if (p.Layout == Layout::kCnab400) return Remessa400Sicoob(b, titulos, p);
    return Remessa240Sicoob(b, titulos, p);
  }
};

}  // namespace
}  // namespace sicoob

// The class lives in an unnamed namespace, so other code can reach it only through this function,
// which hands ownership to the caller as a Banco.
std::unique_ptr<Banco> internal::NovoSicoob() { return std::make_unique<sicoob::Sicoob>(); }

}  // namespace dv::boleto
