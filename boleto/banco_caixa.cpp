// Caixa Econômica Federal (bank code 104): a 17-digit nosso número made of a
// two-digit modality (wallet RG or SR, and who prints the slip) and the
// caller's 15 digits; a free field that interleaves the modality with the
// number and ends in the bank's own modulo 11 digit; its own CNAB 240 batch
// records and CNAB 400 records, and its own CNAB 400 return reader.
#include <map>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/cnab400.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace caixa {
namespace {

// TamNossoNumero is 15 because it covers just the caller's part of the number; caixaModalidade
// supplies the two digits in front. TamAgencia and TamConta size the agency and account that the
// return readers fill in, and VersaoLayoutLote is written into the batch header as 030.
const Info kInfo{.Codigo = 104,
                 .Digito = "0",
                 .Nome = "CAIXA ECONOMICA FEDERAL",
                 .TamNossoNumero = 15,
                 .TamAgencia = 5,
                 .TamConta = 10,
                 .TamCarteira = 2,
                 .VersaoLayoutArquivo = 50,
                 .VersaoLayoutLote = 30,
                 .Densidade = "00000",
                 .CodParametroMovimento = "",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// ---- numbering ----

std::string caixaDigito(std::string_view s) { return std::to_string(Modulo11(s, 2, 9).digito); }

// Picks the modality from the wallet and from who prints the slip: RG gives 11 when the bank
// prints and 14 otherwise, SR gives 21 or 24. The wallet is upper-cased first, so "rg" is
// accepted, and another value is an error that stops the number, the bar code and the remittance
// alike.
absl::StatusOr<std::string> caixaModalidade(const Beneficiario& b, const Titulo& t) {
  const std::string carteira = Maiusculas(t.CarteiraEfetiva(b));
  if (carteira == "RG") return std::string(b.BancoEmite ? "11" : "14");
  if (carteira == "SR") return std::string(b.BancoEmite ? "21" : "24");
  return absl::InvalidArgumentError(absl::StrCat(
      "carteira ", Citado(carteira), " inválida: utilize RG (registrada) ou SR (sem registro)"));
}

// Inverse of caixaModalidade, for return files: 14 becomes RG and 21 becomes SR, and who printed
// the slip is dropped. A field that reads as zero gives an empty wallet and no error, while a
// number such as 12 is refused.
absl::StatusOr<std::string> caixaCarteira(std::string_view modalidade) {
  switch (Inteiro(Trim(modalidade))) {
    case 0:
      return std::string();
    case 11:
    case 14:
      return std::string("RG");
    case 21:
    case 24:
      return std::string("SR");
    default:
      return absl::InvalidArgumentError(absl::StrCat("modalidade ", Citado(Trim(modalidade)),
                                                     " inválida para as carteiras RG ou SR"));
  }
}

// Joins the modality and the 15-digit number without a separator, so modality 14 and number
// 123456789012345 give 14123456789012345. campoLivre cuts this string at fixed offsets and relies
// on the modality being the first two characters. The first failure is returned as it is.
absl::StatusOr<std::string> caixaNossoNumero(const Beneficiario& b, const Titulo& t) {
  absl::StatusOr<std::string> modalidade = caixaModalidade(b, t);
  if (!modalidade.ok()) return modalidade;
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn;
  return *modalidade + *nn;
}

// Trims the code, checks it and pads it to the six columns that the records and the free field
// reserve for it: "1234" becomes "001234". Seven digits or a letter are an error. An empty code
// passes the test and comes out as six zeros.
absl::StatusOr<std::string> caixaCodigoBeneficiario(const Beneficiario& b) {
  const std::string codigo = Trim(b.CodigoBeneficiario);
  bool valido = codigo.size() <= 6;
  // The digit test compares characters directly, so a sign, a dot or a hyphen inside the code
  // makes it invalid and is not stripped.
  for (char c : codigo) valido = valido && c >= '0' && c <= '9';
  if (!valido) {
    return absl::InvalidArgumentError(
        absl::StrCat("código do beneficiário ", Citado(codigo), " inválido: até 6 dígitos"));
  }
  return PadLeft(codigo, 6, '0');
}

// Four digits for the usual agencies; a longer one keeps its last four.
std::string caixaAgencia(const Beneficiario& b) {
  // Campo counts columns from 1, so the last four of n characters start at n - 3: for "12345", n
  // is 5 and the cut starts at column 2, giving "2345". The CNAB 400 records depend on this width,
  // since they have four columns for the agency.
  const std::string a = campoNumerico(b.Agencia, 5);
  const int n = Caracteres(a);
  return n >= 5 ? Campo(a, n - 3, 4) : a;
}

// ---- codes both layouts share ----

absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  // Both arrays are indexed by the numeric value of OcorrenciaRemessa, so their order must follow
  // that enum. Value 2, for instance, is sent as "06" in CNAB 240 and as "05" in CNAB 400.
  static constexpr const char* k240[] = {"01", "02", "06", "04", "05", "07",
                                         "08", "09", "11", "10", "47", "31"};
  // A nullptr marks an instruction that has no code in this layout. Values 5 to 9 are such cases:
  // they work in CNAB 240 but end in errInstrucao here.
  static constexpr const char* k400[] = {"01",    "02",    "05",    "03",    "04", nullptr,
                                         nullptr, nullptr, nullptr, nullptr, "13", "09"};
  const bool c400 = l == Layout::kCnab400;
  // The bound 12 is the length of both arrays and protects the indexing below. A new instruction
  // needs an entry in each array and a higher bound here; until then it falls through to the
  // error.
  if (o >= 0 && o < 12) {
    const char* c = c400 ? k400[o] : k240[o];
    if (c != nullptr) return std::string(c);
  }
  return errInstrucao(o, c400 ? Layout::kCnab400 : Layout::kCnab240);
}

// Interest as the records need it: the code already translated for the layout, and the figure to
// write beside it. tem_valor decides whether an interest date is written, so a zero figure leaves
// the date as zeros.
struct JurosCaixa {
  std::string codigo;
  double valor = 0;
  bool tem_valor() const { return valor > 0; }
};

// Translates the title's interest into the layout's code and figure. Type 2 keeps its value
// unchanged under code 3 in CNAB 400 or 2 in CNAB 240; types 1, 3 and 4 are turned into an amount
// per day by ValorDia, which needs the title's value, and go out under code 1 in both layouts.
JurosCaixa caixaJuros(Layout l, const Titulo& t) {
  const bool c400 = l == Layout::kCnab400;
  // The code for no interest differs by layout, 5 in CNAB 400 and 3 in CNAB 240. In CNAB 400 the 3
  // already stands for a type 2 rate, so the two sets must not be mixed.
  const std::string sem_juros = c400 ? "5" : "3";
  // Written as a negated comparison so that zero, negative and NaN values all end up as no
  // interest, whatever the type says.
  if (!(t.Juros.Valor > 0)) return {sem_juros, 0};
  switch (t.Juros.Tipo) {
    case 0:
      return {sem_juros, 0};
    case 2:
      return {c400 ? "3" : "2", t.Juros.Valor};
    case 1:
    case 3:
    case 4:
      return {"1", t.Juros.ValorDia(t.Valor)};
    default:
      // An unlisted type keeps code 1 with a zero figure, so tem_valor is false and the date field
      // stays zeros.
      return {"1", 0};
  }
}

// Two columns shared by both layouts: they follow the literal 112 in segment P and the beneficiary
// code in the CNAB 400 type 1 record. The choice rests on BancoEmite, the same flag that selects
// the modality, so the two fields agree.
std::string tipoBoleto(const Beneficiario& b) { return b.BancoEmite ? "11" : "20"; }

// `quantos` fields of 40 from the instruction lines after the first `pula`.
std::string caixaMensagens(const std::vector<std::string>& instrucoes, int pula, int quantos) {
  std::string out;
  // Indexes past the end of the list yield 40 blanks, so the result keeps its width however few
  // lines the title has. With three instructions, pula 2 and quantos 5, the third line is followed
  // by four blank fields, 200 columns in total.
  for (int i = pula; i < pula + quantos; ++i) {
    out += i < static_cast<int>(instrucoes.size()) ? PadRight(instrucoes[i], 40) : Espacos(40);
  }
  return out;
}

// Code 0 means no discount and is chosen by the value, not by the type. With a positive value,
// type 2 gives "2" and every other type gives "1". Both layouts use the same codes.
std::string codigoDesconto(const Titulo& t) {
  if (!(t.Desconto.Valor > 0)) return "0";
  return t.Desconto.Tipo == 2 ? "2" : "1";
}

// A fine needs both a positive value and a type other than 0. Both layouts ask this one test, so a
// title cannot carry a fine in one and lose it in the other.
bool temMulta(const Titulo& t) { return t.Multa.Valor > 0 && t.Multa.Tipo != 0; }

// Pads to one column, so a blank agency digit becomes "0". Without this the field would vanish and
// shift the columns after it.
std::string PrimeiroOuZero(std::string_view s) { return PadLeft(Trim(s), 1, '0'); }

// ---- CNAB 240 ----

std::string headerLote240(const Beneficiario& b, const RemessaParams& p,
                          const std::string& codigo) {
  // Fields are joined by position alone, so the widths have to add up to 240. The six-digit code
  // appears twice, after the tax number and after the agency; changing the width of a field means
  // adjusting the zeros or blanks beside it.
  return absl::StrCat("10400011R0100", Numero(kInfo.VersaoLayoutLote, 3), " ",
                      TipoInscricao(b.CpfCnpj), NumeroStr(b.CpfCnpj, 15), codigo, "0", Zeros(13),
                      NumeroStr(b.Agencia, 5), PrimeiroOuZero(b.AgenciaDigito), codigo, Zeros(7),
                      "0", PadRight(b.Nome, 30), Espacos(80), Numero(p.NumeroRemessa, 8),
                      DDMMAAAA(p.dataGeracao()), Zeros(8), Espacos(33));
}

std::string trailerLote240(int detalhes, int titulos, double total) {
  // The record count includes the batch header and this trailer, hence the + 2: seven segments are
  // reported as 000009. The next field counts titles, not segments, so it differs from the first.
  return absl::StrCat("10400015", Espacos(9), Numero(detalhes + 2, 6), Numero(titulos, 6),
                      Centavos(17, total), Zeros(46), Espacos(148));
}

std::string trailerArquivo240(int detalhes) {
  // The + 4 covers the file header, the batch header, the batch trailer and this line: seven
  // segments are reported as 000011. The literal 000001 is the number of batches, which holds
  // because remessa240 writes a single one.
  return absl::StrCat("10499999", Espacos(9), "000001", Numero(detalhes + 4, 6), Espacos(211));
}

// Builds the segments P, Q and R of one title, plus S when it has instructions, numbered from k
// upwards. The result therefore has three or four lines, and the caller must count lines, not
// titles, to number the next one.
absl::StatusOr<Linhas> segmentos240(const Beneficiario& b, const Titulo& t, int k,
                                    const std::string& codigo) {
  // The three lookups that can fail run before a segment is built, so a bad wallet, number or
  // instruction returns an error and no partial title.
  absl::StatusOr<std::string> modalidade = caixaModalidade(b, t);
  if (!modalidade.ok()) return modalidade.status();
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  // The 17 columns that open each segment. They repeat the title's movement code, so its segments
  // carry the same instruction; only the sequence number and the letter change.
  auto prefixo = [&](int seq, const char* letra) {
    return absl::StrCat("10400013", Numero(seq, 5), letra, " ", *mov);
  };

  const JurosCaixa juros = caixaJuros(Layout::kCnab240, t);
  // The date is written only when there is an interest figure and the date is set; otherwise eight
  // zeros hold the place. The discount date below follows the same rule.
  const std::string data_juros =
      juros.tem_valor() && t.Juros.Data.Definida() ? DDMMAAAA(t.Juros.Data) : Zeros(8);
  const bool desconto = t.Desconto.Valor > 0;
  const std::string data_desconto =
      desconto && t.Desconto.Data.Definida() ? DDMMAAAA(t.Desconto.Data) : Zeros(8);
  // Protest and write-off are independent switches that drive two code and term pairs at the end
  // of segment P. A protest after 5 days with no write-off gives 1, 05, 2, 000; a write-off after
  // 30 days with no protest gives 3, 00, 1, 030.
  const bool protesto = t.Protesto.Dias > 0;
  const bool baixa = t.DiasBaixa > 0;

  Linhas out;
  // Segment P holds the title itself. The modality lands in columns 41 and 42 and the number in 43
  // to 57, one column to the right of where lerRetorno240 finds them in segment T, so the offsets
  // of the two directions are not interchangeable.
  out.push_back(absl::StrCat(
      prefixo(k, "P"), NumeroStr(b.Agencia, 5), PrimeiroOuZero(b.AgenciaDigito), codigo, "0",
      Zeros(10), *modalidade, *nn, "112", tipoBoleto(b), PadRight(t.NumeroDocumento, 11),
      Espacos(4), DDMMAAAA(t.Vencimento), Centavos(15, t.Valor), Zeros(5), "0",
      PadRight(EspecieDoc240(t.EspecieDoc), 2), t.Aceite ? "A" : "N", DDMMAAAA(t.DataDocumento),
      juros.codigo, data_juros, Centavos(15, juros.valor), codigoDesconto(t), data_desconto,
      desconto ? Centavos(15, t.Desconto.Valor) : Zeros(15), Centavos(15, t.ValorIOF),
      Centavos(15, t.ValorAbatimento), PadRight(t.SeuNumeroEfetivo(), 25), protesto ? "1" : "3",
      protesto ? Numero(t.Protesto.Dias, 2) : "00", (baixa || !protesto) ? "1" : "2",
      baixa ? Numero(t.DiasBaixa, 3) : "000", "09", Zeros(10), " "));

  // Defaults for a title without an Avalista: type 0, fifteen zeros and forty blanks, which keep
  // segment Q at its full width.
  std::string av_tipo = "0", av_doc = Zeros(15), av_nome = Espacos(40);
  if (t.Avalista) {
    av_doc = NumeroStr(t.Avalista->CpfCnpj, 15);
    // The type and the name are filled together, and only for a name that is not blank, so type 0
    // goes with an empty name.
    if (!Trim(t.Avalista->Nome).empty()) {
      av_tipo = TipoInscricao(t.Avalista->CpfCnpj);
      av_nome = PadRight(t.Avalista->Nome, 40);
    }
  }
  const Pagador& pg = t.Pagador;
  // Segment Q describes the payer. Street, number and complement share a single field of 40,
  // joined by blanks, whereas district, postal code, city and state have their own columns.
  out.push_back(
      absl::StrCat(prefixo(k + 1, "Q"), TipoInscricao(pg.CpfCnpj), NumeroStr(pg.CpfCnpj, 15),
                   PadRight(pg.Nome, 40),
                   PadRight(absl::StrCat(pg.Logradouro, " ", pg.Numero, " ", pg.Complemento), 40),
                   PadRight(pg.Bairro, 15), NumeroStr(pg.CEP, 8), PadRight(pg.Cidade, 15),
                   PadRight(pg.UF, 2), av_tipo, av_doc, av_nome, Espacos(31)));

  // Starts as the 24 columns of a title without a fine: code, date and value, all zero. The branch
  // below replaces the three together, so code and value stay consistent.
  std::string multa = absl::StrCat("0", Zeros(8), Zeros(15));
  if (temMulta(t)) {
    // Type 2 is sent as code 1 and the remaining types as code 2. The value goes out as the caller
    // gave it, unlike in CNAB 400, where the fine is converted to an amount.
    multa = absl::StrCat(t.Multa.Tipo == 2 ? "1" : "2", DDMMAAAA(t.DataMulta()),
                         Centavos(15, t.Multa.Valor));
  }
  // Segment R carries the fine, the first two instruction lines and the payer's e-mail. The zero
  // groups before the fine are two unused sets of code, date and value, kept for the column
  // positions.
  out.push_back(absl::StrCat(prefixo(k + 2, "R"), "0", Zeros(8), Zeros(15), "0", Zeros(8),
                             Zeros(15), multa, Espacos(10), caixaMensagens(t.Instrucoes, 0, 2),
                             PadRight(pg.Email, 50), Espacos(11)));

  // Segment S takes instruction lines three to seven; the first two are already in R. It is
  // written as soon as there is one instruction, so with one or two lines its five message fields
  // are blank. Lines after the seventh are not sent.
  if (!t.Instrucoes.empty()) {
    out.push_back(
        absl::StrCat(prefixo(k + 3, "S"), "3", caixaMensagens(t.Instrucoes, 2, 5), Espacos(22)));
  }
  return out;
}

// Assembles the file in order: file header, batch header, segments, batch trailer, file trailer. A
// title that fails ends the whole remittance with its error.
absl::StatusOr<Linhas> remessa240(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const std::string& codigo, const RemessaParams& p) {
  Opcoes240 o = Opcoes240Padrao(b, kInfo);
  // These settings replace the defaults so that the file header identifies the beneficiary by
  // code. The account field is the six-digit code followed by six zeros, twelve columns, and the
  // agreement field is left as zeros.
  o.Convenio = Zeros(20);
  o.Conta = absl::StrCat(codigo, "0", Zeros(5));
  o.ContaDigito = "0";
  o.DigitoAgenciaConta = "0";
  Linhas linhas{HeaderArquivo240(p, kInfo, o), headerLote240(b, p, codigo)};
  // Detail counter that AnexaTitulos updates through the pointer. Both trailers are built from it,
  // so they must come after that call succeeds.
  int d = 0;
  // The callback receives the number of detail lines before the title and starts one above it. If
  // the first title yields three segments, the second begins at 00004, which keeps the numbering
  // continuous within the batch.
  absl::Status s = AnexaTitulos(
      titulos, 240, "segmento", &linhas, &d,
      [&](const Titulo& t, int anteriores) { return segmentos240(b, t, anteriores + 1, codigo); });
  if (!s.ok()) return s;
  double total = 0;
  for (const Titulo& t : titulos) total += t.Valor;
  linhas.push_back(trailerLote240(d, static_cast<int>(titulos.size()), total));
  linhas.push_back(trailerArquivo240(d));
  // Runs last, once the trailers are in place, so that it works on the complete set of lines.
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- CNAB 400 ----

std::string caixaEspecie400(std::string_view especie) {
  // The table is built on the first call and deliberately not freed, which avoids destruction
  // order problems at exit. The key is trimmed and upper-cased before the search, so " dm" finds
  // 01, and a kind that is not listed becomes 00 without an error.
  static const auto* kTabela = new std::map<std::string, std::string, std::less<>>{
      {"DM", "01"}, {"NP", "02"}, {"DS", "03"}, {"NS", "05"}, {"LC", "06"}, {"OU", "09"}};
  auto it = kTabela->find(Maiusculas(Trim(especie)));
  return it == kTabela->end() ? "00" : it->second;
}

// Decides by digit count after punctuation is removed: a CPF has 11 digits and gives 01, a CNPJ
// has 14 and gives 02. An empty number counts as short and gives 01 too.
std::string Inscricao400(std::string_view cpf_cnpj) {
  return OnlyNumbers(cpf_cnpj).size() < 12 ? "01" : "02";
}

std::string header400(const Beneficiario& b, const RemessaParams& p, const std::string& codigo) {
  // The widths add up to 400 and put the bank code at column 77, the date at 95 and the file
  // number at 390, the same columns that lerRetorno400 reads. The agency must be four characters
  // for this to hold.
  return MaiusculasCnab(absl::StrCat("01REMESSA01", PadRight("COBRANCA", 15), caixaAgencia(b),
                                     codigo, " ", Espacos(9), PadRight(b.Nome, 30), "104",
                                     PadRight("C ECON FEDERAL", 15), DDMMAA(p.dataGeracao()),
                                     Espacos(289), Numero(p.NumeroRemessa, 5), "000001"));
}

// Builds the type 1 record of a title and, when it has instructions, a type 2 record after it. n
// is the count of lines already in the file, header included, so the first title gets n = 1 and
// its records are numbered 000002 and 000003.
absl::StatusOr<Linhas> registros400(const Beneficiario& b, const Titulo& t, int n,
                                    const std::string& codigo) {
  absl::StatusOr<std::string> modalidade = caixaModalidade(b, t);
  if (!modalidade.ok()) return modalidade.status();
  // The number is validated even for modality 11, where zeros are sent in its place, so a number
  // that NossoNumero refuses still stops the file.
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  // The bank numbers the registered titles it prints itself.
  const std::string nosso = *modalidade == "11" ? Zeros(15) : *nn;
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();

  const JurosCaixa juros = caixaJuros(Layout::kCnab400, t);
  // Kept as a variable because it is used twice: in the interest date field and as the fallback
  // date of the fine.
  const std::string data_juros =
      juros.tem_valor() && t.Juros.Data.Definida() ? DDMMAA(t.Juros.Data) : Zeros(6);
  std::string data_desconto = Zeros(6);
  if (t.Desconto.Valor > 0) {
    // A discount with no date, or with a year before 2000, is sent with the fixed value 777777.
    // Six zeros are left for titles without a discount, so the two cases remain distinct. The
    // undefined test comes first, so Dia() is read only from a date that is set.
    data_desconto = !t.Desconto.Data.Definida() || t.Desconto.Data.Dia().year() < 2000
                        ? "777777"
                        : DDMMAA(t.Desconto.Data);
  }
  std::string data_multa = Zeros(6);
  double multa = 0;
  if (temMulta(t)) {
    // A fine without its own date takes the interest date. That may itself be six zeros when the
    // title has no interest or no interest date.
    data_multa = t.Multa.Data.Definida() ? DDMMAA(t.Multa.Data) : data_juros;
    // The field holds an amount, so the fine is brought to a percentage and applied to the title's
    // value: 2 percent of 150.00 gives 3.00, written as 0000000300.
    multa = t.Multa.Percentual(t.Valor) * t.Valor / 100;
  }
  // One two-digit term serves both protest and write-off, and protest wins. With protest after 5
  // days and write-off after 30, the field is 05; with only the write-off it is 30; with neither
  // it stays 99. The record's 01 or 02 code looks at protest alone.
  std::string prazo = "99";
  if (t.Protesto.Dias > 0) {
    prazo = Numero(t.Protesto.Dias, 2);
  } else if (t.DiasBaixa > 0) {
    prazo = Numero(t.DiasBaixa, 2);
  }
  const Pagador& pg = t.Pagador;
  const std::string endereco =
      absl::StrCat(Trim(pg.Logradouro), ", ", Trim(pg.Numero), " ", Trim(pg.Complemento));
  // Tax number type, tax number and agency, 20 columns that open both the type 1 and the type 2
  // record, so the two identify the same beneficiary.
  const std::string beneficiario =
      absl::StrCat(Inscricao400(b.CpfCnpj), NumeroStr(b.CpfCnpj, 14), caixaAgencia(b));

  Linhas out;
  // Modality and number fall in columns 57 to 73, where lerRetorno400 also looks for them.
  // Upper-casing is applied to the finished record, so it must not change the length of a field.
  out.push_back(MaiusculasCnab(absl::StrCat(
      "1", beneficiario, codigo, tipoBoleto(b), "00", PadRight(t.SeuNumero, 25), *modalidade, nosso,
      Espacos(3), juros.codigo, data_juros, codigoDesconto(t), Espacos(22), "01", *mov,
      PadRight(t.NumeroDocumento, 10), DDMMAA(t.Vencimento), Centavos(13, t.Valor), "104", "00000",
      caixaEspecie400(t.EspecieDoc), t.Aceite ? "A" : "N", DDMMAA(t.DataDocumento),
      t.Protesto.Dias > 0 ? "01" : "02", "00", Centavos(13, juros.valor), data_desconto,
      Centavos(13, t.Desconto.Valor), Centavos(13, t.ValorIOF), Centavos(13, t.ValorAbatimento),
      Inscricao400(pg.CpfCnpj), NumeroStr(pg.CpfCnpj, 14), PadRight(pg.Nome, 40),
      PadRight(endereco, 40), PadRight(pg.Bairro, 12), NumeroStr(pg.CEP, 8),
      PadRight(Trim(pg.Cidade), 15), PadRight(pg.UF, 2), data_multa, Centavos(10, multa),
      t.Avalista ? PadRight(t.Avalista->Nome, 22) : Espacos(22), "00", prazo, "1",
      Numero(n + 1, 6))));
  // The type 2 record repeats the modality, number and movement code of the type 1 record at the
  // same columns, which ties the messages to their title. It holds six lines of 40; later ones are
  // not sent.
  if (!t.Instrucoes.empty()) {
    out.push_back(MaiusculasCnab(absl::StrCat(
        "2", beneficiario, codigo, " ", Espacos(28), *modalidade, nosso, Espacos(33), "01", *mov,
        Espacos(29), "104", caixaMensagens(t.Instrucoes, 0, 6), Espacos(12), Numero(n + 2, 6))));
  }
  return out;
}

absl::StatusOr<Linhas> remessa400(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const std::string& codigo, const RemessaParams& p) {
  Linhas linhas{header400(b, p, codigo)};
  int n = 0;
  absl::Status s = AnexaTitulos(
      titulos, 400, "registro", &linhas, &n,
      [&](const Titulo& t, int anteriores) { return registros400(b, t, 1 + anteriores, codigo); });
  if (!s.ok()) return s;
  // The size is taken before the trailer is appended, so it counts the header and the title
  // records: one title without instructions gives 2.
  linhas.push_back(TrailerRemessa400(static_cast<int>(linhas.size())));
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- return tables ----

const TabelaOcorrencias kOcorrencias240 = {
    {"01", {kOutra, "01-Solicitação de Impressão de Títulos Confirmada"}},
    {"02", {kRegistroConfirmado, "02-Entrada Confirmada"}},
    {"03", {kRegistroRecusado, "03-Entrada Rejeitada"}},
    {"04", {kTransferenciaCarteira, "04-Transferência de Carteira/Entrada"}},
    {"05", {kTransferenciaCarteira, "05-Transferência de Carteira/Baixa"}},
    {"06", {kLiquidado, "06-Liquidação"}},
    {"07", {kDescontoConcedido, "07-Confirmação do Recebimento da Instrução de Desconto"}},
    {"08", {kDescontoCancelado, "08-Confirmação do Recebimento do Cancelamento do Desconto"}},
    {"09", {kBaixado, "09-Baixa"}},
    {"12", {kAbatimentoConcedido, "12-Confirmação Recebimento Instrução de Abatimento"}},
    {"13",
     {kAbatimentoCancelado, "13-Confirmação Recebimento Instrução de Cancelamento Abatimento"}},
    {"14", {kVencimentoAlterado, "14-Confirmação Recebimento Instrução Alteração de Vencimento"}},
    {"17", {kLiquidadoAposBaixa, ""}},
    {"19", {kInstrucaoProtestoRecebida, "19-Confirmação Recebimento Instrução de Protesto"}},
    {"20",
     {kInstrucaoSustarProtestoRecebida,
      "20-Confirmação Recebimento Instrução de Sustação/Cancelamento de Protesto"}},
    {"23", {kEncaminhadoACartorio, "23-Remessa a Cartório"}},
    {"24", {kRetiradoDeCartorio, "24-Retirada de Cartório"}},
    {"25", {kBaixadoPorProtesto, "25-Protestado e Baixado (Baixa por ter sido protestado)"}},
    {"26", {kInstrucaoRejeitada, "26-Instrução Rejeitada"}},
    {"27", {kAlteracaoConfirmada, "27-Confirmação do Pedido de Alteração de Outros Dados"}},
    {"28", {kDebitoTarifas, "28-Débito de Tarifas/Custas"}},
    {"30", {kAlteracaoRejeitada, "30-Alteração de Dados Rejeitada"}},
    {"35", {kOutra, "35-Confirmação de Inclusão Banco de Sacado"}},
    {"36", {kOutra, "36-Confirmação de Alteração Banco de Sacado"}},
    {"37", {kOutra, "37-Confirmação de Exclusão Banco de Sacado"}},
    {"38", {kOutra, "38-Emissão de Bloquetos de Banco de Sacado"}},
    {"39", {kOutra, "39-Manutenção de Sacado Rejeitada"}},
    {"40", {kRegistroRecusado, "40-Entrada de Título via Banco de Sacado Rejeitada"}},
    {"41", {kOutra, "41-Manutenção de Banco de Sacado Rejeitada"}},
    {"44", {kEstornoPagamento, "44-Estorno de Baixa / Liquidação"}},
    {"45", {kAlteracaoConfirmada, "45-Alteração de Dados"}},
    {"46", {kLiquidado, "46-Liquidação On-line"}},
    {"47", {kEstornoPagamento, "47-Estorno de Liquidação On-line"}},
    {"51", {kOutra, "51-Título DDA Reconhecido pelo Sacado"}},
    {"52", {kOutra, "52-Título DDA Não Reconhecido pelo Sacado"}},
    {"53", {kOutra, "53-Título DDA Recusado pela CIP"}},
    {"61", {kAlteracaoConfirmada, "61-Confirmação de Alteração do Valor Nominal do Título"}},
    {"62", {kAlteracaoConfirmada, "62-Confirmação de Alteração do Valor/Percentual Mínimo/Máximo"}},
};

// The codes overlap with the CNAB 240 table but mean other things: 02 is a confirmed entry there
// and a write-off here, 03 a rejection there and a rebate here. A code must therefore be looked up
// together with its layout.
const TabelaOcorrencias kOcorrencias400 = {
    {"01", {kRegistroConfirmado, "01-Entrada Confirmada"}},
    {"02", {kBaixado, "02-Baixa Manual Confirmada"}},
    {"03", {kAbatimentoConcedido, "03-Abatimento Concedido"}},
    {"04", {kAbatimentoCancelado, "04-Abatimento Cancelado"}},
    {"05", {kVencimentoAlterado, "05-Vencimento Alterado"}},
    {"06", {kAlteracaoConfirmada, "06-Uso da Empresa Alterado"}},
    {"07", {kAlteracaoConfirmada, "07-Prazo de Protesto Alterado"}},
    {"08", {kAlteracaoConfirmada, "08-Prazo de Devolução Alterado"}},
    {"09", {kAlteracaoConfirmada, "09-Alteração Confirmada"}},
    {"10", {kAlteracaoConfirmada, "10-Alteração com Reemissão de Bloqueto Confirmada"}},
    {"11", {kAlteracaoConfirmada, "11-Alteração da Opção de Protesto para Devolução Confirmada"}},
    {"12", {kAlteracaoConfirmada, "12-Alteração da Opção de Devolução para Protesto Confirmada"}},
    {"20", {kTituloEmSer, "20-Em Ser"}},
    {"21", {kLiquidado, "21-Liquidação"}},
    {"22", {kLiquidadoEmCartorio, "22-Liquidação em Cartório"}},
    {"23", {kBaixado, "23-Baixa por Devolução"}},
    {"25", {kBaixadoPorProtesto, "25-Baixa por Protesto"}},
    {"26", {kEncaminhadoACartorio, "26-Título Enviado para Cartório"}},
    {"27", {kInstrucaoSustarProtestoRecebida, "27-Sustação de Protesto"}},
    {"28", {kOutra, "28-Estorno de Protesto"}},
    {"29", {kOutra, "29-Estorno de Sustação de Protesto"}},
    {"30", {kAlteracaoConfirmada, "30-Alteração de Título"}},
    {"31", {kDebitoTarifas, "31-Tarifa sobre Título Vencido"}},
    {"32", {kDebitoTarifas, "32-Outras Tarifas de Alteração"}},
    {"33", {kEstornoPagamento, "33-Estorno de Baixa / Liquidação"}},
    {"34", {kDebitoTarifas, "34-Tarifas Diversas"}},
    {"99", {kRegistroRecusado, "99-Rejeição do Título"}},
};

// Reasons for CNAB 240 occurrences 02, 03, 26 and 30, as tabelaMotivos assigns them. The keys are
// two digits with a leading zero, the form that motivo produces.
const TabelaMotivos kMotivosRejeicao240 = {
    {"01", "01-Código do Banco Inválido"},
    {"02", "02-Código do Registro Inválido"},
    {"03", "03-Código do Segmento Inválido"},
    {"04", "04-Código do Movimento não Permitido p/ Carteira"},
    {"05", "05-Código do Movimento Inválido"},
    {"06", "06-Tipo Número Inscrição Cedente Inválido"},
    {"07", "07-Agencia/Conta/DV Inválidos"},
    {"08", "08-Nosso Número Inválido"},
    {"09", "09-Nosso Número Duplicado"},
    {"10", "10-Carteira Inválida"},
    {"11", "11-Data de Geração Inválida"},
    {"12", "12-Tipo de Documento Inválido"},
    {"13", "13-Identif. Da Emissão do Bloqueto Inválida"},
    {"14", "14-Identif. Da Distribuição do Bloqueto Inválida"},
    {"15", "15-Características Cobrança Incompatíveis"},
    {"16", "16-Data de Vencimento Inválida"},
    {"17", "17-Data de Vencimento Anterior a Data de Emissão"},
    {"18", "18-Vencimento fora do prazo de operação"},
    {"19", "19-Título a Cargo de Bco Correspondentes c/ Vencto Inferior a XX Dias"},
    {"20", "20-Valor do Título Inválido"},
    {"21", "21-Espécie do Título Inválida"},
    {"22", "22-Espécie do Título Não Permitida para a Carteira"},
    {"23", "23-Aceite Inválido"},
    {"24", "24-Data da Emissão Inválida"},
    {"25", "25-Data da Emissão Posterior a Data de Entrada"},
    {"26", "26-Código de Juros de Mora Inválido"},
    {"27", "27-Valor/Taxa de Juros de Mora Inválido"},
    {"28", "28-Código do Desconto Inválido"},
    {"29", "29-Valor do Desconto Maior ou Igual ao Valor do Título"},
    {"30", "30-Desconto a Conceder Não Confere"},
    {"31", "31-Concessão de Desconto - Já Existe Desconto Anterior"},
    {"32", "32-Valor do IOF Inválido"},
    {"33", "33-Valor do Abatimento Inválido"},
    {"34", "34-Valor do Abatimento Maior ou Igual ao Valor do Título"},
    {"35", "35-Valor Abatimento a Conceder Não Confere"},
    {"36", "36-Concessão de Abatimento - Já Existe Abatimento Anterior"},
    {"37", "37-Código para Protesto Inválido"},
    {"38", "38-Prazo para Protesto Inválido"},
    {"39", "39-Pedido de Protesto Não Permitido para o Título"},
    {"40", "40-Título com Ordem de Protesto Emitida"},
    {"41", "41-Pedido Cancelamento/Sustação p/ Títulos sem Instrução Protesto"},
    {"42", "42-Código para Baixa/Devolução Inválido"},
    {"43", "43-Prazo para Baixa/Devolução Inválido"},
    {"44", "44-Código da Moeda Inválido"},
    {"45", "45-Nome do Sacado Não Informado"},
    {"46", "46-Tipo/Número de Inscrição do Sacado Inválidos"},
    {"47", "47-Endereço do Sacado Não Informado"},
    {"48", "48-CEP Inválido"},
    {"49", "49-CEP Sem Praça de Cobrança (Não Localizado)"},
    {"50", "50-CEP Referente a um Banco Correspondente"},
    {"51", "51-CEP incompatível com a Unidade da Federação"},
    {"52", "52-Unidade da Federação Inválida"},
    {"53", "53-Tipo/Número de Inscrição do Sacador/Avalista Inválidos"},
    {"54", "54-Sacador/Avalista Não Informado"},
    {"55", "55-Nosso número no Banco Correspondente Não Informado"},
    {"56", "56-Código do Banco Correspondente Não Informado"},
    {"57", "57-Código da Multa Inválido"},
    {"58", "58-Data da Multa Inválida"},
    {"59", "59-Valor/Percentual da Multa Inválido"},
    {"60",
     "60-Movimento para Título Não Cadastrado. Erro genérico para as situações: \"Cedente não "
     "cadastrado\" ou \"Agência Cedente não cadastrada ou desativada\""},
    {"61", "61-Alteração da Agência Cobradora/DV Inválida"},
    {"62", "62-Tipo de Impressão Inválido"},
    {"63", "63-Entrada para Título já Cadastrado"},
    {"64", "64-Entrada Inválida para Cobrança Caucionada"},
    {"65", "65-CEP do Sacado não encontrado"},
    {"66", "66-Agencia Cobradora não encontrada"},
    {"67", "67-Agencia Cedente não encontrada"},
    {"68", "68-Movimentação inválida para título"},
    {"69", "69-Alteração de dados inválida"},
    {"70", "70-Apelido do cliente não cadastrado"},
    {"71", "71-Erro na composição do arquivo"},
    {"72", "72-Lote de serviço inválido"},
    {"73", "73-Código do Cedente inválido"},
    {"74", "74-Cedente não pertencente a Cobrança Eletrônica"},
    {"75", "75-Nome da Empresa inválido"},
    {"76", "76-Nome do Banco inválido"},
    {"77", "77-Código da Remessa inválido"},
    {"78", "78-Data/Hora Geração do arquivo inválida"},
    {"79", "79-Número Sequencial do arquivo inválido"},
    {"80", "80-Versão do Lay out do arquivo inválido"},
    {"81", "81-Literal REMESSA-TESTE - Válido só p/ fase testes"},
    {"82", "82-Literal REMESSA-TESTE - Obrigatório p/ fase testes"},
    {"83", "83-Tp Número Inscrição Empresa inválido"},
    {"84", "84-Tipo de Operação inválido"},
    {"85", "85-Tipo de serviço inválido"},
    {"86", "86-Forma de lançamento inválido"},
    {"87", "87-Número da remessa inválido"},
    {"88", "88-Número da remessa menor/igual remessa anterior"},
    {"89", "89-Lote de serviço divergente"},
    {"90", "90-Número sequencial do registro inválido"},
    {"91", "91-Erro seq de segmento do registro detalhe"},
    {"92", "92-Cod movto divergente entre grupo de segm"},
    {"93", "93-Qtde registros no lote inválido"},
    {"94", "94-Qtde registros no lote divergente"},
    {"95", "95-Qtde lotes no arquivo inválido"},
    {"96", "96-Qtde lotes no arquivo divergente"},
    {"97", "97-Qtde registros no arquivo inválido"},
    {"98", "98-Qtde registros no arquivo divergente"},
    {"99", "99-Código de DDD inválido"},
};

// For occurrences 06, 09 and 17 the reason field tells through which channel the payment or
// write-off came, so the same digits need another table: 08 is a notary's office here and an
// invalid number among the rejections.
const TabelaMotivos kMotivosCanal240 = {
    {"02", "02-Casa Lotérica"},
    {"03", "03-Agências CAIXA"},
    {"04", "04-Compensação Eletrônica"},
    {"05", "05-Compensação Convencional"},
    {"06", "06-Internet Banking"},
    {"07", "07-Correspondente Bancário"},
    {"08", "08-Em Cartório"},
    {"09", "09-Comandada Banco"},
    {"10", "10-Comandada Cliente via Arquivo"},
    {"11", "11-Comandada Cliente On-line"},
    {"12", "12-Decurso Prazo - Cliente"},
    {"13", "13-Decurso Prazo - Banco"},
    {"14", "14-Protestado"},
};

// Fee reasons of occurrence 28. That code is not in the list of the Motivos callback in
// lerRetorno240, so these texts are reached through segment W.
const TabelaMotivos kMotivosTarifa240 = {
    {"01", "01-Tarifa de Extrato de Posição"},
    {"02", "02-Tarifa de Manutenção de Título Vencido"},
    {"03", "03-Tarifa de Sustação"},
    {"04", "04-Tarifa de Protesto"},
    {"05", "05-Tarifa de Outras Instruções"},
    {"06", "06-Tarifa de Outras Ocorrências"},
    {"07", "07-Tarifa de Envio de Duplicata ao Sacado"},
    {"08", "08-Custas de Protesto"},
    {"09", "09-Custas de Sustação de Protesto"},
    {"10", "10-Custas de Cartório Distribuidor"},
    {"11", "11-Custas de Edital"},
    {"12", "12-Redisponibilização de Arquivo Retorno Eletrônico"},
    {"13", "13-Tarifa Sobre Registro Cobrada na Baixa/Liquidação"},
    {"14", "14-Tarifa Sobre Reapresentação Automática"},
    {"15", "15-Banco de Sacados"},
    {"16", "16-Tarifa Sobre Informações Via Fax"},
    {"17", "17-Entrega Aviso Disp Bloqueto via e-amail ao sacado (s/ emissão Bloqueto)"},
    {"18", "18-Emissão de Bloqueto Pré-impresso CAIXA matricial"},
    {"19", "19-Emissão de Bloqueto Pré-impresso CAIXA A4"},
    {"20", "20-Emissão de Bloqueto Padrão CAIXA"},
    {"21", "21-Emissão de Bloqueto/Carnê"},
    {"31", "31-Emissão de Aviso de Vencido"},
    {"42", "42-Alteração cadastral de dados do título - sem emissão de aviso"},
    {"45", "45-Emissão de 2ª via de Bloqueto Cobrança Registrada"},
};

// Rejection reasons of CNAB 400, consulted for occurrence 99. The texts lack the code prefix that
// the CNAB 240 tables have, so the code has to be taken from the reason itself.
const TabelaMotivos kMotivosRejeicao400 = {
    {"01", "Remessa sem registro tipo 0"},
    {"02", "Identificação inválida da Empresa na CAIXA"},
    {"03", "Número Inválido da Remessa"},
    {"04", "Beneficiário não pertence a Cobrança Eletrônica"},
    {"05", "Código da Remessa Inválido"},
    {"06", "Literal da Remessa Inválido"},
    {"07", "Código de Serviço Inválido"},
    {"08", "Literal de Serviço Inválido"},
    {"09", "Código do Banco Inválido"},
    {"10", "Nome do Banco Inválido"},
    {"11", "Data de gravação Inválida"},
    {"12", "Número de Remessa já Processada"},
    {"13", "Tipo de registro esperado Inválido"},
    {"14", "Tipo de Ocorrência Inválido"},
    {"15", "Literal Remessa Inválida para fase de Testes"},
    {"16",
     "Identificação da empresa no Registro tipo 0 difere da identificação no Registro Tipo 1"},
    {"17", "Identificação na CAIXA inválida (Nosso Número)"},
    {"18", "Código da Carteira inválido"},
    {"19", "Número seqüencial do Registro Inválido"},
    {"20", "Tipo de Inscrição da empresa Inválido"},
    {"21", "Número de Inscrição da empresa Inválido"},
    {"22", "Literal REM.TST válida somente para a fase de Testes"},
    {"23", "Taxa de Comissão de Permanência Inválida"},
    {"24", "Nosso Número inválido para Cobrança Registrada emissão Beneficiário (14)"},
    {"25", "Dígito do Nosso Número não confere"},
    {"26", "Data de vencimento inválida"},
    {"27", "Valor do título inválido"},
    {"28", "Espécie de título Inválida"},
    {"29", "Código de Aceite Inválido"},
    {"30", "Data de emissão do título inválida"},
    {"31", "Instrução de Cobrança 1 Inválida"},
    {"32", "Instrução de Cobrança 2 Inválida"},
    {"33", "Instrução de Cobrança 3 Inválida"},
    {"34", "Valor de Juros Inválido"},
    {"35", "Data do Desconto Inválida"},
    {"36", "Valor do Desconto Inválido"},
    {"37", "Valor do IOF Inválido"},
    {"38", "Valor do Abatimento Inválido"},
    {"39", "Tipo de Inscrição do Pagador Inválido"},
    {"40", "Número de Inscrição do Pagador Inválido"},
    {"41", "Número de Inscrição do Pagador obrigatório"},
    {"42", "Nome do Pagador obrigatório"},
    {"43", "Endereço do Pagador obrigatório"},
    {"44", "CEP do Pagador Inválido"},
    {"45", "Cidade do Pagador obrigatório"},
    {"46", "Estado do Pagador obrigatório"},
    {"47", "Data da multa inválida"},
    {"48", "Valor da multa inválido"},
    {"49", "Prazo de protesto/devolução inválido"},
    {"50", "Prazo do protesto inválido"},
    {"51", "Prazo de devolução inválido"},
    {"52", "Moeda inválida"},
    {"53", "USO DA EMPRESA obrigatório"},
    {"54", "Remessa sem registro tipo 9"},
    {"55", "Solicitacao nao permitida para titulo incluido somente para protesto"},
    {"56", "Identificacao inválida da empresa na CAIXA"},
    {"57", "Identificacao inválida da empresa na CAIXA"},
    {"58", "Identificacao inválida da empresa na CAIXA"},
    {"59", "Identificacao inválida da empresa na CAIXA"},
    {"60", "Identificação da emissão do bloqueto inválida"},
    {"61", "Tipo de entrega inválido"},
    {"62", "Modalidade do titulo inválida"},
    {"63", "Forma de entrega de bloq.inválida para emis. banco"},
    {"64", "Forma de entrega de bloq.inválida para emis.cedente"},
    {"65", "Forma de emissao de bloqueto inválida"},
    {"66", "E-mail inválido"},
    {"67", "Número do DDD do celular do sacado inválido"},
    {"68", "Número do celular do sacado inválido"},
    {"69", "Tipo de mensagem de envio SMS inválido"},
    {"70", "Envio de sms do cedente inválido"},
    {"71", "Reenvio de SMS diferente de SMS ou SMS e postagem inválido"},
};

// Kept for the CNAB 400 reasons of occurrences 31 and 21, which the detail
// record does not place; no reader consults them.
[[maybe_unused]] const TabelaMotivos kMotivosOcorrencia31_400 = {
    {"01", "01-Entrada de Título"},
    {"02", "02-Pedido de Baixa"},
    {"03", "03-Concessão de Abatimento"},
    {"04", "04-Cancelamento de Abatimento"},
    {"05", "05-Alteração de Vencimento"},
    {"06", "06-Alteração do uso da Empresa"},
    {"07", "07-Alteração do Prazo de Protesto"},
    {"08", "08-Alteração do Prazo de Devolução"},
    {"09", "09-Alteração de outros dados"},
    {"10", "10-Alt de dados c/ emissão / emissão de bloqueto"},
    {"11", "11-Alteração da opção de Protesto para Devolução"},
    {"12", "12-Alteração da opção de Devolução para Protesto"},
};

[[maybe_unused]] const TabelaMotivos kMotivosOcorrencia21_400 = {
    {"02", "02-Unidade Lotérica"},          {"03", "03-Agências CAIXA"},
    {"04", "04-Compensação Eletrônica"},    {"06", "06-Internet Banking"},
    {"07", "07-Correspondente CAIXAqui"},   {"08", "08-Em Cartório"},
    {"09", "09-Comandada Banco"},           {"10", "10-Comandada Cliente via Arquivo"},
    {"11", "11-Comandada Cliente On-line"},
};

// Hands ProcuraOcorrencia a list with one table, the one for the layout, which keeps a CNAB 400
// code from being answered with a CNAB 240 meaning.
std::pair<TipoOcorrencia, std::string> ocorrencia(Layout l, const std::string& codigo) {
  return ProcuraOcorrencia({l == Layout::kCnab240 ? &kOcorrencias240 : &kOcorrencias400}, codigo);
}

// The occurrence decides how a reason is read, since the reason digits repeat between tables. In
// CNAB 240, reason 03 is an invalid segment under occurrence 26, a CAIXA agency under 06 and a fee
// under 28. nullptr means that there is no table for the occurrence.
const TabelaMotivos* tabelaMotivos(Layout l, std::string_view o) {
  if (l != Layout::kCnab240) return o == "99" ? &kMotivosRejeicao400 : nullptr;
  if (o == "02" || o == "03" || o == "26" || o == "30") return &kMotivosRejeicao240;
  if (o == "06" || o == "09" || o == "17") return &kMotivosCanal240;
  if (o == "28") return &kMotivosTarifa240;
  return nullptr;
}

// An all-digit reason is looked up with at least two digits ("5" finds 05).
std::string motivo(Layout l, const std::string& o, const std::string& m) {
  std::string codigo = Trim(m);
  // Starts false for an empty reason, so that blanks are not turned into 00. A reason with a
  // letter also skips the conversion and is looked up as trimmed.
  bool digitos = !codigo.empty();
  for (char c : codigo) digitos = digitos && c >= '0' && c <= '9';
  if (digitos) codigo = Numero(Inteiro(codigo), 2);
  return ProcuraMotivo(tabelaMotivos(l, o), codigo);
}

// ---- return files ----

absl::StatusOr<Retorno> lerRetorno240(const Linhas& linhas) {
  // Holds a modality error raised inside the Segmento callback, which returns nothing and so
  // cannot report it. It starts as OK, is captured by reference and has to outlive the call to
  // Ler. If several titles fail, the last error remains.
  absl::Status modalidade_invalida;
  Leitor240 leitor;
  leitor.Info = kInfo;
  // Segment T has the modality in columns 40 and 41 and the number in 42 to 56. Reading 15 columns
  // from 42 leaves the modality out of the title's number.
  leitor.PosNossoNumero = 42;
  leitor.TamNossoNumero = 15;
  leitor.PosCarteira = 40;
  leitor.TamNumeroDocumento = 11;
  leitor.Ocorrencia = [](const std::string& c) { return ocorrencia(Layout::kCnab240, c); };
  leitor.Motivos = [](const std::string& t, const std::string& o) {
    std::vector<Motivo> out;
    // The occurrences listed are those whose reason is read from segment T, and each of them has a
    // table in tabelaMotivos. A new one needs an entry in both places.
    if (o == "02" || o == "03" || o == "06" || o == "09" || o == "17" || o == "26" || o == "30") {
      const std::string c = Campo(t, 214, 2);
      // Zeros mean that no reason was given, so the list stays empty instead of holding a
      // meaningless 00.
      if (Inteiro(c) != 0) out.push_back({c, motivo(Layout::kCnab240, o, c)});
    }
    return out;
  };
  leitor.Segmento = [&modalidade_invalida](const std::string& l, char segmento, TituloRetorno& t) {
    if (segmento == 'T') {
      t.BancoLiquidacao = static_cast<int>(Inteiro(Campo(l, 97, 3)));
      // A zero bank field is taken as the bank itself, so the title ends up with 104.
      if (t.BancoLiquidacao == 0) t.BancoLiquidacao = kInfo.Codigo;
      t.AgenciaLiquidacao = CampoTrim(l, 100, 5);
      absl::StatusOr<std::string> carteira = caixaCarteira(Campo(l, 40, 2));
      t.Carteira = carteira.ok() ? *carteira : "";
      // The title keeps an empty wallet while reading goes on, and the saved error is returned
      // afterwards.
      if (!carteira.ok()) modalidade_invalida = carteira.status();
    } else if (segmento == 'W') {
      // Segment W brings a further reason. It is interpreted by the occurrence in its own columns
      // 16 and 17, and it is added after whatever reasons the title already has.
      const std::string o = Campo(l, 16, 2), m = Campo(l, 29, 2);
      t.Motivos.push_back({m, motivo(Layout::kCnab240, o, m)});
    }
  };
  absl::StatusOr<Retorno> r = leitor.Ler(linhas);
  if (!r.ok()) return r;
  // An invalid modality in one title discards the whole result, even though the rest was read.
  // This check must follow Ler, because the callback sets the status during that call.
  if (!modalidade_invalida.ok()) return modalidade_invalida;
  // Layout version 047 gave the beneficiary code six digits and its digit.
  const std::string& h = linhas[0];
  // The version decides where the code ends. With 1234567 from column 59 on, version 047 gives
  // code 123456 and digit 7, and the others give code 12345 and digit 6. The code is then stored
  // with its digit attached, and the account repeats it without the digit.
  const bool v047 = Campo(h, 164, 3) == "047";
  const std::string codigo = CampoTrim(h, 59, v047 ? 6 : 5);
  const std::string digito = Campo(h, v047 ? 65 : 64, 1);
  r->Beneficiario.Conta = campoNumerico(codigo, kInfo.TamConta);
  r->Beneficiario.ContaDigito = digito;
  r->Beneficiario.CodigoBeneficiario = codigo + digito;
  return r;
}

absl::StatusOr<Retorno> lerRetorno400(const Linhas& linhas) {
  // The header is checked first, with the bank code expected at column 77, where header400 writes
  // 104 as well. The fixed-column reads of linhas[0] come after it.
  if (absl::Status s = ConfereCabecalho(linhas, 77, kInfo); !s.ok()) return s;
  const std::string& h = linhas[0];
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = kInfo.Codigo;
  r.NumeroArquivo = Inteiro(Campo(h, 390, 5));
  r.DataArquivo = ParseDataDDMMAA(Campo(h, 95, 6));
  r.Beneficiario.Nome = CampoTrim(h, 47, 30);
  r.Beneficiario.Agencia = campoNumerico(CampoTrim(h, 27, 4), kInfo.TamAgencia);
  // Takes seven columns, one more than the six of the code that header400 writes, and trims them,
  // so a blank seventh column leaves a six-digit code.
  r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 31, 7);
  // Skips the header and the last line, which is the trailer. Testing i + 1 < size() instead of i
  // < size() - 1 avoids unsigned wraparound when there are no lines.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    // Types 1 and 7 are read as titles and other lines are passed over. The empty test must come
    // first because l[0] is read right after it.
    if (l.empty() || (l[0] != '1' && l[0] != '7')) continue;
    TituloRetorno t;
    absl::StatusOr<std::string> carteira = caixaCarteira(Campo(l, 57, 2));
    if (!carteira.ok()) {
      // Adds the position counted from 1, so index 3 is reported as "linha 4". Unlike
      // lerRetorno240, reading stops at the first bad modality.
      return Envolver(carteira.status(), absl::StrFormat("linha %d", static_cast<int>(i + 1)));
    }
    t.Carteira = *carteira;
    t.SeuNumero = CampoTrim(l, 32, 25);
    // Starts at column 59, right after the two modality digits, so NossoNumero has the caller's 15
    // digits, as in CNAB 240.
    t.NossoNumero = CampoTrim(l, 59, 15);
    t.CodigoOcorrencia = Campo(l, 109, 2);
    // Unpacks the type and the text in one assignment. CodigoOcorrencia has to be set before this
    // line, since it is the lookup key.
    std::tie(t.Ocorrencia, t.DescricaoOcorrencia) =
        ocorrencia(Layout::kCnab400, t.CodigoOcorrencia);
    // Only code 99 has a reason table in this layout, so columns 80 and 81 are read for rejections
    // alone, and zeros are again taken as no reason.
    if (t.CodigoOcorrencia == "99") {
      const std::string m = Campo(l, 80, 2);
      if (Inteiro(m) != 0) t.Motivos.push_back({m, motivo(Layout::kCnab400, "99", m)});
    }
    t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
    t.NumeroDocumento = CampoTrim(l, 117, 10);
    t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
    // Amounts are 13 digits with the last two as cents: 0000000012345 is 123.45.
    t.ValorTitulo = ValorCentavos(Campo(l, 153, 13));
    t.ValorTarifa = ValorCentavos(Campo(l, 176, 13));
    t.ValorIOF = ValorCentavos(Campo(l, 215, 13));
    t.ValorAbatimento = ValorCentavos(Campo(l, 228, 13));
    t.ValorDesconto = ValorCentavos(Campo(l, 241, 13));
    t.ValorPago = ValorCentavos(Campo(l, 254, 13));
    t.ValorJuros = ValorCentavos(Campo(l, 267, 13));
    t.ValorOutrosCreditos = ValorCentavos(Campo(l, 280, 13));
    t.DataCredito = ParseDataDDMMAA(Campo(l, 294, 6));
    r.Titulos.push_back(std::move(t));
  }
  return r;
}

// Holds no data of its own: the methods combine the free functions above with their arguments, so
// one object can serve different beneficiaries.
class Caixa final : public Banco {
 public:
  boleto::Info Info() const override { return kInfo; }

  // The digit is computed over modality and number together, so the same 15 digits get their digit
  // from a different string under RG and SR. An error becomes an empty string, because the return
  // type has no room for a status.
  std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = caixaNossoNumero(b, t);
    return nn.ok() ? caixaDigito(*nn) : "";
  }

  // Produces the printed form, such as 14123456789012345 followed by a hyphen and the digit. As
  // above, an invalid wallet or number yields an empty string; campoLivre returns the actual
  // error.
  std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = caixaNossoNumero(b, t);
    return nn.ok() ? absl::StrCat(*nn, "-", caixaDigito(*nn)) : "";
  }

  // The digit is computed over the padded six digits, but the code is printed as the caller wrote
  // it, trimmed: for "1234" the digit comes from "001234" and the text shows 1234.
  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    absl::StatusOr<std::string> codigo = caixaCodigoBeneficiario(b);
    if (!codigo.ok()) return "";
    return absl::StrCat(caixaAgencia(b), "/", Trim(b.CodigoBeneficiario), "-",
                        caixaDigito(*codigo));
  }

  // The layout is detected from the lines, not passed by the caller. CNAB 400 goes to its own
  // reader, and every other detected layout goes to the CNAB 240 one.
  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    return l->layout == Layout::kCnab400 ? lerRetorno400(linhas) : lerRetorno240(linhas);
  }

 protected:
  // Builds the 25 digits in order: six of code and its digit, then three of number, first modality
  // digit, three of number, second modality digit, nine of number, and the closing digit. With
  // 14123456789012345 the middle part is 123, 1, 456, 4, 789012345.
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> codigo = caixaCodigoBeneficiario(b);
    if (!codigo.ok()) return codigo;
    absl::StatusOr<std::string> nn = caixaNossoNumero(b, t);
    if (!nn.ok()) return nn;
    // The modality's two digits sit between the groups of the number.
    const std::string& n = *nn;
    // The offsets assume the 17 characters of caixaNossoNumero: 0 and 1 are the modality, and 2 to
    // 16 are the number. A change to its width has to be matched here, since substr throws when
    // its start lies past the end.
    const std::string livre =
        absl::StrCat(*codigo, caixaDigito(*codigo), n.substr(2, 3), n.substr(0, 1), n.substr(5, 3),
                     n.substr(1, 1), n.substr(8, 9));
    // This digit covers the 24 before it, including the digit of the beneficiary code, so it must
    // be computed after the others are in place.
    return livre + caixaDigito(livre);
  }

  // The beneficiary code is validated and padded once, before a line is written, and then passed
  // to all the records, so they cannot disagree on it. Layouts other than CNAB 400 produce CNAB
  // 240.
  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    absl::StatusOr<std::string> codigo = caixaCodigoBeneficiario(b);
    if (!codigo.ok()) return codigo.status();
    if (p.Layout == Layout::kCnab400) return remessa400(b, titulos, *codigo, p);
    return remessa240(b, titulos, *codigo, p);
  }
};

}  // namespace
}  // namespace caixa

// The class sits in an unnamed namespace, so other source files cannot name it and receive it
// through this function as a Banco that they own.
std::unique_ptr<Banco> internal::NovoCaixa() { return std::make_unique<caixa::Caixa>(); }

}  // namespace dv::boleto
