// Banco do Brasil (bank code 1). The beneficiary's agreement (convênio, 1 to
// 7 digits) shapes the nosso número, its printed form, the free field of the
// barcode and both remittance layouts; the wallet refines the choice for
// six-digit agreements.
#include <map>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/cnab400.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace banco_brasil {
namespace {

// Shared by the headers, the trailers and both return readers, so the bank code and layout
// versions have one source. The name keeps its spaces here; header400 strips them and writes
// BANCODOBRASIL.
const Info kInfo{.Codigo = 1,
                 .Digito = "9",
                 .Nome = "BANCO DO BRASIL",
                 .TamNossoNumero = 10,
                 .TamAgencia = 4,
                 .TamConta = 12,
                 .TamCarteira = 2,
                 .VersaoLayoutArquivo = 30,
                 .VersaoLayoutLote = 20,
                 .Densidade = "00000",
                 .CodParametroMovimento = "",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// Compares text, not numbers: wallet "7" does not match "07", so callers must pass the
// two-character form.
bool Em(std::string_view x, std::initializer_list<std::string_view> lista) {
  for (std::string_view y : lista) {
    if (x == y) return true;
  }
  return false;
}

// Wallets of a six-digit agreement whose return files carry the five-digit
// sequence alone.
bool SequencialDe5(std::string_view carteira) { return Em(carteira, {"12", "15", "17", "18"}); }

// The rightmost n digits of s, zero-filled.
std::string bbDireita(std::string_view s, int n) {
  // Separators go before the cut, so they take no place: "12345-6" with n = 4 becomes "123456" and
  // then "3456".
  std::string d = OnlyNumbers(s);
  if (static_cast<int>(d.size()) > n) d = d.substr(d.size() - n);
  return PadLeft(d, n, '0');
}

// The bank reads its texts in upper case without accents: the accents go
// first, so "São" is "SAO", never "SaO".
std::string bbMaiusculas(std::string_view s) { return MaiusculasCnab(s); }

// Checks and trims the agreement. Leading zeros stay, because the length of the text, not its
// numeric value, later picks the number's width and the layout: "0123456" counts as seven digits.
// More than seven digits would match none of those cases.
absl::StatusOr<std::string> bbConvenio(const Beneficiario& b) {
  const std::string c = Trim(b.Convenio);
  if (c.empty())
    return absl::InvalidArgumentError("o Banco do Brasil exige o convênio do beneficiário");
  if (!SoDigitos(c) || c.size() > 7) {
    return absl::InvalidArgumentError(
        absl::StrCat("convênio ", Citado(c),
                     " inválido: o Banco do Brasil usa convênio numérico de até 7 dígitos"));
  }
  return c;
}

// The barcode and both remittances write the wallet into exactly two columns, so they call this
// after bbNumerar, which asks just for a wallet that is not empty. The printed number does without
// this check because it does not show the wallet.
absl::Status bbCarteiraNumerica(std::string_view w) {
  if (w.size() == 2 && SoDigitos(w)) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "carteira ", Citado(w), " inválida: o Banco do Brasil usa carteira de 2 dígitos"));
}

// The digits the layout gives the title's own number. Agreements of five and
// six digits leave it five whatever the wallet: a longer number would lose
// its first digits and share its barcode with another title. The free
// 17-digit number exists for six-digit agreements on wallets 16 and 18; a
// seven-digit agreement's number may also be given whole, agreement first.
int bbTamNossoNumero(std::string_view w, std::string_view d, std::string_view c) {
  // The 17-digit cases come first, since the length tests below would claim the same agreements.
  // More than ten digits is what marks a long number: agreement 123456 on wallet 18 gets width 17
  // for a 17-digit number, but width 5 for "00012", and an eight-digit number is then refused by
  // bbNumerar.
  if (d.size() > 10 && c.size() == 6 && Em(w, {"16", "18"})) return 17;
  if (d.size() > 10 && c.size() == 7 && Em(w, {"17", "18"})) return 17;
  // Agreement and sequence fill eleven digits together for short agreements, 4 + 7 or 6 + 5, and
  // seventeen for the seven-digit one, 7 + 10. formatado relies on these same sums.
  if (c.size() <= 4) return 7;
  if (c.size() <= 6) return 5;
  return 10;
}

// What bbNumerar produces: the agreement as typed, the wallet, and the number zero-filled to
// tamanho. The methods choose their form from the agreement's length and tamanho together, so
// those two must be changed in step.
struct bbNumeracao {
  std::string convenio;
  std::string carteira;
  std::string nossoNumero;
  int tamanho = 0;

  // Gives the number as the bank knows it, agreement included. Agreement 1234 with number 56 gives
  // 12340000056; 12345 with 6 gives 01234500006; 1234567 with 89 gives 12345670000000089.
  std::string formatado() const {
    // Must stay first: the last return would cut a free 17-digit number of a six-digit agreement
    // down to its final five digits.
    if (tamanho == 17 && convenio.size() == 6) return nossoNumero;
    if (convenio.size() <= 4) return PadLeft(convenio, 4, '0') + PadLeft(nossoNumero, 7, '0');
    // Taking the rightmost ten digits lets both ways of giving the number end alike: a whole
    // 17-digit number loses its leading agreement here and gets it back from convenio, so it is
    // not written twice.
    if (convenio.size() == 7) return convenio + bbDireita(nossoNumero, 10);
    return PadLeft(convenio, 6, '0') + bbDireita(nossoNumero, 5);
  }
  // Remainder of the weighted sum (9 to 2 from the right), 10 written "X".
  std::string digito() const {
    // The sum runs over the agreement as well as the sequence. For 12340000056 the products from
    // the right are 6x9, 5x8, five zeros, 4x2, 3x9, 2x8 and 1x7, in total 152; 152 mod 11 is 9, so
    // the digit is "9". A remainder of 10 becomes a letter so that the digit keeps to one column.
    const int resto = Modulo11(formatado(), 9, 2).resto;
    return resto == 10 ? "X" : std::to_string(resto);
  }
  // True for the two cases in which formatado gives 17 digits. The printed number and the CNAB 240
  // field then leave the check digit out; DigitoNossoNumero does not consult this and still
  // returns one.
  bool semDigito() const { return convenio.size() == 7 || (convenio.size() == 6 && tamanho == 17); }
};

// Single route to the title's number: barcode, printed form, check digit and both remittances
// start here, so they agree on its width and digits. The agreement and the wallet are read first
// because the width depends on both. Whatever does not fit is refused instead of being shortened,
// as a shortened number could belong to another title.
absl::StatusOr<bbNumeracao> bbNumerar(const Beneficiario& b, const Titulo& t) {
  absl::StatusOr<std::string> c = bbConvenio(b);
  if (!c.ok()) return c.status();
  bbNumeracao n;
  n.convenio = *c;
  n.carteira = campoNumerico(t.CarteiraEfetiva(b), 2);
  if (n.carteira.empty())
    return absl::InvalidArgumentError("o Banco do Brasil exige a carteira antes do nosso número");
  // Punctuation is dropped before measuring, so "12-3" has three digits.
  const std::string d = OnlyNumbers(t.NossoNumero);
  n.tamanho = bbTamNossoNumero(n.carteira, d, n.convenio);
  auto longo = [](int tamanho) {
    return absl::InvalidArgumentError(
        absl::StrFormat("tamanho máximo do nosso número é %d", tamanho));
  };
  // For example, agreement 123456 on wallet 17 leaves width 5, and the number "123456" is refused
  // with that maximum in the message.
  if (static_cast<int>(d.size()) > n.tamanho) return longo(n.tamanho);
  // The zero fill gives nossoNumero exactly tamanho digits, which the seven-character prefix
  // comparison below needs. An eleven-digit number on a seven-digit agreement becomes six zeros
  // and eleven digits, so its front no longer matches the usual agreement and it is refused.
  n.nossoNumero = PadLeft(d, n.tamanho, '0');
  // A seven-digit agreement's whole number is the agreement and ten digits:
  // anything else in front would be cut off.
  if (n.convenio.size() == 7 && n.tamanho == 17 && n.nossoNumero.substr(0, 7) != n.convenio)
    return longo(10);
  return n;
}

// Turns the program's occurrence number into the bank's movement code. The same code can differ by
// layout: "31" comes from occurrence 5 in CNAB 400 but from 11 in CNAB 240. The result also steers
// the rows: "01" adds the write-off term or the second CNAB 400 record, and "02" changes the blank
// protest term.
absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  const bool c400 = l == Layout::kCnab400;
  switch (o) {
    case 0:
      return "01";
    case 1:
      return "02";
    case 2:
      return "06";
    case 3:
      return "04";
    case 4:
      return "05";
    case 5:
      return c400 ? "31" : "07";
    case 6:
      return c400 ? "32" : "08";
    case 7:
      return "09";
    case 8:
    case 9:
      return "10";
    case 11:
      // Occurrence 11 has a code in CNAB 240 alone; in CNAB 400 it leaves the switch and ends in
      // errInstrucao like an unknown occurrence.
      if (!c400) return "31";
      break;
    default:
      break;
  }
  return errInstrucao(o, c400 ? Layout::kCnab400 : Layout::kCnab240);
}

// Keeps the column of a missing check digit filled, so that the fields after it do not shift. The
// CNAB 240 rows pass '0' as the filler and the CNAB 400 rows pass a space.
std::string PrimeiroDigito(std::string_view s, char vazio) { return PadLeft(Trim(s), 1, vazio); }

// ---- CNAB 240 ----

absl::StatusOr<Linhas> segmentos240(const Beneficiario& b, const Titulo& t, int n) {
  // Builds the three rows of one title, segments P, Q and R, numbered n, n + 1 and n + 2. The
  // checks that can fail all come before the first row is assembled, so a refused title yields an
  // error and no partial set of rows.
  absl::StatusOr<bbNumeracao> num = bbNumerar(b, t);
  if (!num.ok()) return num.status();
  if (absl::Status s = bbCarteiraNumerica(num->carteira); !s.ok()) return s;
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  const std::string& w = num->carteira;

  // Holds 11 digits plus the check digit, or 17 digits without one; segment P fills the rest of
  // the 20 columns with blanks.
  std::string nosso = num->formatado() + (num->semDigito() ? "" : num->digito());
  // formatado would still write the agreement and a check digit for number zero. When the bank
  // issues the slip on one of these wallets, the whole field goes out as zeros instead. Both
  // conditions are needed: a number given by the beneficiary is kept even if the bank issues the
  // slip.
  if (b.BancoEmite && Inteiro(t.NossoNumero) == 0 && Em(w, {"11", "12", "15", "17", "31", "51"}))
    nosso = Zeros(20);
  // CNAB 240 has one column for the wallet, so the two-digit wallet is reduced to a class: 11, 12,
  // 31 and 51 give "1", and the rest, such as 17, give "7".
  const std::string cod_carteira = Em(w, {"11", "12", "31", "51"}) ? "1" : "7";

  // The defaults stand for a title without interest: code "3" with zeroed date and amount. Type 0
  // keeps them even if a value is present. Types 2 and 3 share code "2"; other types go as "1".
  std::string juros_cod = "3", juros_data = Zeros(8), juros_valor = Zeros(15);
  if (t.Juros.Valor > 0 && t.Juros.Tipo != 0) {
    juros_cod = (t.Juros.Tipo == 2 || t.Juros.Tipo == 3) ? "2" : "1";
    juros_data = DDMMAAAA(t.Juros.Data);
    juros_valor = Centavos(15, t.Juros.Valor);
  }
  // A discount without a date becomes code "3" whatever its type, with the date left as zeros.
  // With a date, type 2 gives "2" and the others "1".
  std::string desc_cod = "0", desc_data = Zeros(8), desc_valor = Zeros(15);
  if (t.Desconto.Valor > 0) {
    desc_valor = Centavos(15, t.Desconto.Valor);
    if (t.Desconto.Data.Definida()) {
      desc_cod = t.Desconto.Tipo == 2 ? "2" : "1";
      desc_data = DDMMAAAA(t.Desconto.Data);
    } else {
      desc_cod = "3";
    }
  }
  // Code "3" with "00" days is the state without protest, and type 3 leads back to it even when
  // days are given. So type 4 with 10 days writes "8" and "10", type 3 with 10 days writes "3" and
  // "00", and zero days writes "3" and "00" for each type.
  std::string prot_cod = "3", prot_dias = "00";
  if (t.Protesto.Dias >= 1) {
    switch (t.Protesto.Tipo) {
      case 2:
        prot_cod = "2";
        break;
      case 3:
        prot_cod = "3";
        break;
      case 4:
        prot_cod = "8";
        break;
      default:
        prot_cod = "1";
        break;
    }
    prot_dias = prot_cod == "3" ? "00" : Numero(t.Protesto.Dias, 2);
  }
  // Only a registration, movement "01", carries a write-off term, with "000" when none is set.
  // Other movements leave the three columns blank.
  std::string baixa = Espacos(3);
  if (*mov == "01") baixa = t.DiasBaixa > 0 ? Numero(t.DiasBaixa, 3) : "000";

  // The first 17 columns shared by the three segments: bank 001, lot 0001, record type 3, the
  // five-digit sequence, the segment letter, a blank and the movement code.
  auto prefixo = [&](int seq, const char* letra) {
    return absl::StrCat("00100013", Numero(seq, 5), letra, " ", *mov);
  };

  // Fields are placed by width alone, and the widths add up to 240, so changing one moves all that
  // follow. The number starts in column 38 and the wallet class is in column 58, the columns the
  // return reader uses for segment T.
  const std::string p = absl::StrCat(
      prefixo(n, "P"), NumeroStr(b.Agencia, 5), PrimeiroDigito(b.AgenciaDigito, '0'),
      PadLeft(campoNumerico(b.Conta, 12), 12, '0'), PrimeiroDigito(b.ContaDigito, '0'), " ",
      PadRight(nosso, 20), cod_carteira, "1", "2", b.BancoEmite ? "11" : "22",
      PadRight(t.NumeroDocumento, 15), DDMMAAAA(t.Vencimento), Centavos(15, t.Valor), "00000 ",
      PadRight(EspecieDoc240(t.EspecieDoc), 2), t.Aceite ? "A" : "N", DDMMAAAA(t.DataDocumento),
      juros_cod, juros_data, juros_valor, desc_cod, desc_data, desc_valor, Centavos(15, t.ValorIOF),
      Centavos(15, t.ValorAbatimento), PadRight(t.SeuNumero, 25), prot_cod, prot_dias, "0", baixa,
      "09", Zeros(10), " ");

  // Without a guarantor the fields hold type "0", a zeroed document and a blank name. Up to 11
  // digits count as a CPF, more as a CNPJ. A guarantor without a document keeps type "0" but still
  // has the name written.
  std::string av_tipo = "0", av_doc = Zeros(15), av_nome = Espacos(40);
  if (t.Avalista) {
    const std::string d = OnlyNumbers(t.Avalista->CpfCnpj);
    if (!d.empty()) av_tipo = d.size() <= 11 ? "1" : "2";
    av_doc = NumeroStr(d, 15);
    av_nome = PadRight(t.Avalista->Nome, 40);
  }
  const Pagador& pg = t.Pagador;
  // The capitals are applied to the finished row, after the fields were padded. This needs a
  // conversion that replaces letters one for one, as a change in length would move the later
  // columns. Street, number and complement share a single 40-column field.
  const std::string q = bbMaiusculas(
      absl::StrCat(prefixo(n + 1, "Q"), TipoInscricao(pg.CpfCnpj), NumeroStr(pg.CpfCnpj, 15),
                   PadRight(pg.Nome, 40),
                   PadRight(absl::StrCat(pg.Logradouro, " ", pg.Numero, " ", pg.Complemento), 40),
                   PadRight(pg.Bairro, 15), NumeroStr(pg.CEP, 8), PadRight(pg.Cidade, 15),
                   PadRight(pg.UF, 2), av_tipo, av_doc, av_nome, "000", Espacos(20), Espacos(8)));

  // The fine's codes do not follow the interest codes above: here type 2 gives "1" and the other
  // types give "2", while interest type 2 gives "2". "0" means no fine.
  std::string multa_cod = "0", multa_data = Zeros(8), multa_valor = Zeros(15);
  if (t.Multa.Valor > 0 && t.Multa.Tipo != 0) {
    multa_cod = t.Multa.Tipo == 2 ? "1" : "2";
    multa_data = DDMMAAAA(t.DataMulta());
    multa_valor = Centavos(15, t.Multa.Valor);
  }
  // Carries the fine and the first instruction text; further entries of Instrucoes are not sent in
  // this layout.
  const std::string r =
      absl::StrCat(prefixo(n + 2, "R"), desc_cod, Zeros(8), Zeros(15), desc_cod, Zeros(8),
                   Zeros(15), multa_cod, multa_data, multa_valor, Espacos(10),
                   PadRight(t.Instrucoes.empty() ? "" : t.Instrucoes[0], 40), Espacos(60), Zeros(8),
                   Zeros(24), Espacos(9));
  return Linhas{p, q, r};
}

absl::StatusOr<Linhas> remessa240(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const RemessaParams& p) {
  // The file and lot headers hold one wallet, taken from the first title, or from the beneficiary
  // when the list is empty. Each title's rows still use the title's own wallet through bbNumerar.
  const std::string carteira =
      campoNumerico(titulos.empty() ? Trim(b.Carteira) : titulos.front().CarteiraEfetiva(b), 2);
  if (absl::Status s = bbCarteiraNumerica(carteira); !s.ok()) return s;
  // The bank's own values replace the defaults before the headers are built, since both headers
  // read them from o.
  Opcoes240 o = Opcoes240Padrao(b, kInfo);
  // Twenty columns: nine for the agreement, "0014", two for the wallet, three for the variation
  // and two blanks. Agreement 1234567, wallet 17 and variation 19 give 001234567, 0014, 17 and
  // 019. The return reader finds the agreement in the same nine-column shape.
  o.Convenio = absl::StrCat(PadLeft(OnlyNumbers(b.Convenio), 9, '0'), "0014", carteira,
                            PadLeft(Trim(b.Modalidade), 3, '0'), "  ");
  o.DigitoAgenciaConta = " ";
  o.ReservadoArquivo = absl::StrCat(Espacos(20), Zeros(20), Espacos(11), "CSP", "000", Espacos(12));
  o.NomeEmpresa = bbMaiusculas(b.Nome);
  Linhas linhas{HeaderArquivo240(p, kInfo, o), HeaderLote240(p, kInfo, o)};
  int d = 0;
  // The callback receives the number of segment rows written so far and adds one, so the numbering
  // runs on across titles: the first has 1 to 3, the second 4 to 6.
  absl::Status s = AnexaTitulos(
      titulos, 240, "segmento", &linhas, &d,
      [&](const Titulo& t, int anteriores) { return segmentos240(b, t, anteriores + 1); });
  if (!s.ok()) return s;
  linhas.push_back(TrailerLote240(d, 0, 0, kInfo));
  // The record count adds four to the segment rows: the two headers and the two trailers. Two
  // titles have 6 segments and make a file of 10 records.
  linhas.push_back(absl::StrCat("001", "9999", "9", Espacos(9), "000001", Numero(d + 4, 6),
                                Espacos(6), Espacos(205)));
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- CNAB 400 ----

const std::map<std::string, std::string, std::less<>> kEspecies400 = {
    {"DM", "01"}, {"NP", "02"}, {"NS", "03"}, {"RC", "05"},
    {"LC", "08"}, {"DS", "12"}, {"ND", "13"}};

// Instruction codes that already name their number of days: 3 to 5, and the multiples of 5 from 10
// to 45. So "05", "10" and "45" qualify, while "06", "12" and "50" do not. instrucoes400 then
// sends no separate term.
bool bbInstrucaoComPrazo(std::string_view c) {
  if (!SoDigitos(c)) return false;
  const int64_t v = Inteiro(c);
  return v == 3 || v == 4 || v == 5 || (v >= 10 && v <= 45 && v % 5 == 0);
}

// Working days after a, up to and including b; holidays not considered.
int bbDiasUteis(const Data& a, const Data& b) {
  // An undefined date gives 0, as does an end that is not after the start. instrucoes400 reads 0
  // as being outside its range of 3 to 5 days.
  if (!a.Definida() || !b.Definida()) return 0;
  int n = 0;
  // Counting begins on the day after a: from a Friday to the next Tuesday the weekend is passed
  // over and the result is 2.
  for (absl::CivilDay d = a.Dia() + 1; d <= b.Dia(); ++d) {
    const absl::Weekday w = absl::GetWeekday(d);
    if (w != absl::Weekday::saturday && w != absl::Weekday::sunday) ++n;
  }
  return n;
}

struct Instrucoes400 {
  // Four digits, the two instruction codes side by side, with "00" for an empty place.
  std::string codigos;
  // Days of protest, not yet brought to two columns. The empty text and two blanks differ:
  // registros400 fills the first to "00" and leaves the second blank.
  std::string prazo;
};

// Merges the title's two instruction codes with its protest settings, which compete for the same
// two places. The codes as given are the starting point, the protest block may add one, and the
// final block can undo that, so the order of the blocks matters.
absl::StatusOr<Instrucoes400> instrucoes400(const Titulo& t, std::string_view mov) {
  // "00" is read as no instruction, so two fields filled with "00" are not taken for a repeated
  // instruction.
  auto le = [](std::string_view s) {
    std::string c = Trim(s);
    return c == "00" ? std::string() : c;
  };
  const std::string i1 = le(t.InstrucaoCodigo1), i2 = le(t.InstrucaoCodigo2);
  if ((!i1.empty() || !i2.empty()) && i1 == i2) {
    return absl::InvalidArgumentError("a instrução 1 não pode ser igual à instrução 2");
  }
  if (i1 == "88" || i2 == "88") {
    return absl::InvalidArgumentError(
        "instrução 88 (negativação) não suportada: falta o órgão negativador");
  }
  auto P = [](std::string_view x) { return PadLeft(x, 2, '0'); };
  Instrucoes400 r{P(i1) + P(i2), ""};
  const Protesto& pr = t.Protesto;
  // No protest to add. For movement "02" the empty text later turns into "00"; other movements get
  // a blank term. Type 4 also passes here, and registros400 puts its days back.
  if (pr.Dias <= 0 || pr.Tipo == 3 || pr.Tipo == 4 || pr.Tipo == 5) {
    r.prazo = mov == "02" ? "" : "  ";
  } else {
    int dias = pr.Dias;
    // Type 2 is measured in working days between the due date and the protest date; the other
    // types use the days as given.
    if (pr.Tipo == 2) dias = bbDiasUteis(t.Vencimento, t.DataProtesto());
    // Three to five days are expressed by the code itself, with a blank term. Five days and no
    // other instruction give "0500". The code takes the first free place, so instruction "12"
    // gives "1205", and a place that already holds the same code is not doubled. Two other
    // instructions stay as they are.
    if (dias >= 3 && dias <= 5) {
      const std::string f = Numero(dias, 2);
      r.prazo = "  ";
      if (i1.empty() || i1 == f) {
        r.codigos = f + (i2 == f ? "00" : P(i2));
      } else if (i2.empty() || i2 == f) {
        r.codigos = P(i1) + f;
      }
    } else {
      // Outside 3 to 5 days the protest goes as code "06" with the days in the term field. An "06"
      // given by the caller is reused and not repeated.
      r.prazo = std::to_string(pr.Dias);
      if (i1 == "06") {
        r.codigos = "06" + P(i2);
      } else if (i1.empty() && (i2.empty() || i2 == "06")) {
        // With no other instruction the place of "06" depends on type and days: type 1 with 10
        // days gives "0006" and term "10", while type 2, or a term of one or two days, gives
        // "0600".
        r.codigos = (pr.Tipo != 2 && pr.Dias >= 6) ? "0006" : "0600";
      } else if (i1.empty()) {
        r.codigos = "06" + P(i2);
      } else if (i2.empty() || i2 == "06") {
        r.codigos = P(i1) + "06";
      }
    }
  }
  // An instruction with its own days overrules the protest. The codes are rebuilt from the
  // caller's two, which drops what the block above added, and the term is blanked. Instruction
  // "10" with 15 days of protest first becomes "1006" and "15", then ends as "1000" and two
  // blanks. This has to run last.
  if (bbInstrucaoComPrazo(i1) || bbInstrucaoComPrazo(i2)) {
    auto Z = [&](const std::string& x) { return x == "06" ? std::string("00") : P(x); };
    r.codigos = Z(i1) + Z(i2);
    r.prazo = "  ";
  }
  return r;
}

// The agreement has two possible places: up to six digits go to columns 41 to 46, while seven
// digits go to columns 130 to 136 and leave zeros in the first place. Return headers hold the
// seven-digit agreement elsewhere, at column 150, so the two offsets must not be merged.
std::string header400(const Beneficiario& b, const RemessaParams& p, const std::string& convenio) {
  const bool sete = convenio.size() == 7;
  return bbMaiusculas(absl::StrCat(
      "01REMESSA01", PadRight("COBRANCA", 15), bbDireita(b.Agencia, 4),
      PrimeiroDigito(b.AgenciaDigito, ' '), bbDireita(b.Conta, 8),
      PrimeiroDigito(b.ContaDigito, ' '), sete ? "000000" : PadLeft(convenio, 6, '0'),
      PadRight(b.Nome, 30), "001", PadRight(absl::StrReplaceAll(kInfo.Nome, {{" ", ""}}), 15),
      DDMMAA(p.dataGeracao()), Numero(p.NumeroRemessa, 7), Espacos(22),
      sete ? convenio : Espacos(7), Espacos(258), "000001"));
}

absl::StatusOr<Linhas> registros400(const Beneficiario& b, const Titulo& t, int s) {
  // Here s is the number of records already in the file, header included. For the first title it
  // is 1, so the detail gets 000002 and the record that may follow gets 000003.
  absl::StatusOr<bbNumeracao> num = bbNumerar(b, t);
  if (!num.ok()) return num.status();
  if (absl::Status e = bbCarteiraNumerica(num->carteira); !e.ok()) return e;
  // Case and outer blanks are ignored, so " dm " finds "01". A kind outside the table is an error
  // instead of being sent under a default code.
  auto especie = kEspecies400.find(absl::AsciiStrToUpper(Trim(t.EspecieDoc)));
  if (especie == kEspecies400.end()) {
    return absl::InvalidArgumentError(absl::StrCat("espécie do documento ", Citado(t.EspecieDoc),
                                                   " não aceita pelo Banco do Brasil no CNAB 400"));
  }
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  absl::StatusOr<Instrucoes400> inst = instrucoes400(t, *mov);
  if (!inst.ok()) return inst.status();

  const std::string& w = num->carteira;
  const bool sete = num->convenio.size() == 7;
  // These wallets send zeros in place of the number: 11, 31 and 51 in each case, and 12, 15 and 17
  // when the bank issues the slip. Unlike CNAB 240, the title's own number is not looked at.
  const bool zerado = Em(w, {"11", "31", "51"}) || (b.BancoEmite && Em(w, {"12", "15", "17"}));
  std::string nosso, digito;
  // A seven-digit agreement has 17 columns and no check digit, so digito stays empty. The others
  // have 11 columns plus one for the digit, which is blank when the number is zeroed.
  if (sete) {
    nosso = zerado ? Zeros(17) : PadLeft(num->formatado(), 17, '0');
  } else if (zerado) {
    nosso = Zeros(11);
    digito = " ";
  } else {
    // Eleven positions: the 17-digit free number has no place here.
    if (Caracteres(num->formatado()) > 11)
      return absl::InvalidArgumentError("tamanho máximo do nosso número é 11");
    nosso = PadLeft(num->formatado(), 11, ' ');
    digito = num->digito();
  }

  // The text is shaped for the 40-column remark field: 25 + 4 + 11 for a name with a CPF, or 21 +
  // 5 + 14 for one with a CNPJ, when the document is given as bare digits.
  std::string avalista;
  if (t.Avalista && !Trim(t.Avalista->CpfCnpj).empty()) {
    const std::string doc = Trim(t.Avalista->CpfCnpj);
    avalista = OnlyNumbers(doc).size() <= 11
                   ? absl::StrCat(Campo(t.Avalista->Nome, 1, 25), " CPF", doc)
                   : absl::StrCat(Campo(t.Avalista->Nome, 1, 21), " CNPJ", doc);
  }
  // The remark field has room for one text, and the title's first instruction takes it ahead of
  // the guarantor.
  const std::string observacao = !t.Instrucoes.empty() ? t.Instrucoes[0] : avalista;

  // Fills "" to "00" and "7" to "07", while two blanks stay blank.
  std::string prazo = PadLeft(inst->prazo, 2, '0');
  // instrucoes400 leaves the term of type 4 empty or blank, so its days are written here.
  if (t.Protesto.Tipo == 4 && t.Protesto.Dias > 0) prazo = Numero(t.Protesto.Dias, 2);
  // Both texts are measured because type 4 takes its days from the title and not from inst: 100
  // days give three characters, which would push the row past its width.
  if (Caracteres(inst->prazo) > 2 || Caracteres(prazo) > 2) {
    return absl::InvalidArgumentError("prazo de protesto máximo é 99 dias");
  }

  // Zeros mean no discount. A discount whose date is missing, or falls before 2000, is written as
  // 777777.
  std::string desconto_data = "000000";
  if (t.Desconto.Valor > 0) {
    desconto_data = t.Desconto.Data.Definida() && t.Desconto.Data.Dia().year() >= 2000
                        ? DDMMAA(t.Desconto.Data)
                        : "777777";
  }

  std::string convenio;
  if (sete) {
    convenio = num->convenio;
  } else {
    // Four digits are filled with zeros and other short lengths with blanks: "1234" becomes
    // "001234" and "12345" becomes " 12345". header400 fills all short agreements with zeros, so
    // the two cannot share one helper.
    convenio = PadLeft(num->convenio, 6, num->convenio.size() == 4 ? '0' : ' ');
  }
  // The two record types differ inside but end at the same column, 106. Agreement, number, digit
  // and zero block take 7 + 17 + 0 + 7 = 31 columns for the seven-digit agreement and 6 + 11 + 1 +
  // 13 = 31 for the others. A change to one of these widths needs a matching change in the zero
  // block.
  const std::string inicio = absl::StrCat(
      sete ? "7" : "1", TipoInscricao(b.CpfCnpj) == "1" ? "01" : "02", NumeroStr(b.CpfCnpj, 14),
      NumeroStr(b.Agencia, 4), PrimeiroDigito(b.AgenciaDigito, ' '), bbDireita(b.Conta, 8),
      PrimeiroDigito(b.ContaDigito, ' '), convenio, PadRight(t.SeuNumero, 25), nosso, digito,
      "0000", Espacos(3), avalista.empty() ? " " : "A", Espacos(3),
      PadLeft(Trim(b.Modalidade), 3, '0'), Zeros(sete ? 7 : 13), Espacos(5));
  const Pagador& pg = t.Pagador;
  // Continues from column 107 to 400, with the sequence in the last six. No code for the kind of
  // interest is sent, so ValorDia first turns the title's interest into an amount per day; CNAB
  // 240 sends code and value instead.
  const std::string detalhe = bbMaiusculas(absl::StrCat(
      inicio, w, *mov, PadRight(t.NumeroDocumento, 10), DDMMAA(t.Vencimento), Centavos(13, t.Valor),
      "001", "0000", " ", especie->second, t.Aceite ? "A" : "N", DDMMAA(t.DataDocumento),
      inst->codigos, Centavos(13, t.Juros.ValorDia(t.Valor)), desconto_data,
      Centavos(13, t.Desconto.Valor), Centavos(13, t.ValorIOF), Centavos(13, t.ValorAbatimento),
      TipoInscricao(pg.CpfCnpj) == "1" ? "01" : "02", NumeroStr(pg.CpfCnpj, 14),
      PadRight(pg.Nome, 37), Espacos(3),
      PadRight(absl::StrCat(Trim(pg.Logradouro), ", ", Trim(pg.Numero), ", ", Trim(pg.Complemento)),
               40),
      PadRight(Trim(pg.Bairro), 12), PadLeft(OnlyNumbers(pg.CEP), 8, ' '),
      PadRight(Trim(pg.Cidade), 15), PadRight(pg.UF, 2), PadRight(observacao, 40), prazo, " ",
      Numero(s + 1, 6)));
  Linhas out{detalhe};
  // A registration has a second record for the fine and the write-off term, present even without a
  // fine, when it carries "9" and a zeroed date. Titles therefore take one or two rows, and
  // numbering must follow the rows written, not the titles.
  if (*mov == "01") {
    const bool multa = t.Multa.Valor > 0 && t.Multa.Tipo != 0;
    const Data data_multa = t.DataMulta();
    out.push_back(absl::StrCat(
        "599", !multa ? "9" : (t.Multa.Tipo == 2 ? "1" : "2"),
        multa && data_multa.Definida() ? DDMMAA(data_multa) : "000000", Centavos(12, t.Multa.Valor),
        t.DiasBaixa > 0 ? Numero(t.DiasBaixa, 3) : Espacos(3), Espacos(369), Numero(s + 2, 6)));
  }
  return out;
}

absl::StatusOr<Linhas> remessa400(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const RemessaParams& p, const std::string& convenio) {
  // The agreement arrives already checked by remessa, so its length can be relied on for choosing
  // the header form.
  Linhas linhas{header400(b, p, convenio)};
  int n = 0;
  // One is added to the rows of earlier titles to account for the header, which is record 1 of the
  // file.
  absl::Status s = AnexaTitulos(
      titulos, 400, "registro", &linhas, &n,
      [&](const Titulo& t, int anteriores) { return registros400(b, t, 1 + anteriores); });
  if (!s.ok()) return s;
  // The trailer is given the number of lines present before it is appended, header included.
  linhas.push_back(TrailerRemessa400(static_cast<int>(linhas.size())));
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- Tables of the return files ----

const TabelaMotivos kMotivosEntrada = {
    {"00", "00-Por meio magnético"},
    {"11", "11-Por via convencional"},
    {"16", "16-Por alteração do código do cedente"},
    {"17", "17-Por alteração da variação"},
    {"18", "18-Por alteração de carteira"},
};

// Keys are text because the bank also uses codes such as "A4". The table is kept apart from the
// CNAB 400 one since equal codes differ: "09" is a duplicate number here and an invalid due date
// there.
const TabelaMotivos kMotivosRejeicao240 = {
    {"01", "01-Codigo do banco invalido"},
    {"02", "02-Codigo do registro detalhe invalido"},
    {"03", "03-Codigo do segmento invalido"},
    {"04", "04-Codigo do movimento nao permitido para carteira"},
    {"05", "05-Codigo de movimento invalido"},
    {"06", "06-Tipo/numero de inscricao do cedente Invalidos"},
    {"07", "07-Agencia/Conta/DV invalido"},
    {"08", "08-Nosso numero invalido"},
    {"09", "09-Nosso numero duplicado"},
    {"10", "10-Carteira invalida"},
    {"11", "11-Forma de cadastramento do titulo invalido"},
    {"12", "12-Tipo de documento invalido"},
    {"13", "13-Identificacao da emissao do bloqueto invalida"},
    {"14", "14-Identificacao da distribuicao do bloqueto invalida"},
    {"15", "15-Caracteristicas da cobranca incompativeis"},
    {"16", "16-Data de vencimento invalida"},
    {"17", "17-Data de vencimento anterior a data de emissao"},
    {"18", "18-Vencimento fora do prazo de operacao"},
    {"19", "19-Titulo a cargo de Bancos Correspondentes com vencimento inferior XX dias"},
    {"20", "20-Valor do titulo invalido"},
    {"21", "21-Especie do titulo invalida"},
    {"22", "22-Especie nao permitida para a carteira"},
    {"23", "23-Aceite invalido"},
    {"24", "24-Data da emissao invalida"},
    {"25", "25-Data da emissao posterior a data"},
    {"26", "26-Codigo de juros de mora invalido"},
    {"27", "27-Valor/Taxa de juros de mora invalido"},
    {"28", "28-Codigo do desconto invalido"},
    {"29", "29-Valor do desconto maior ou igual ao valor do titulo "},
    {"30", "30-Desconto a conceder nao confere"},
    {"31", "31-Concessao de desconto - ja existe desconto anterior"},
    {"32", "32-Valor do IOF invalido"},
    {"33", "33-Valor do abatimento invalido"},
    {"34", "34-Valor do abatimento maior ou igual ao valor do titulo"},
    {"35", "35-Abatimento a conceder nao confere"},
    {"36", "36-Concessao de abatimento - ja existe abatimento anterior"},
    {"37", "37-Codigo para protesto invalido"},
    {"38", "38-Prazo para protesto invalido"},
    {"39", "39-Pedido de protesto nao permitido para o titulo"},
    {"40", "40-Titulo com ordem de protesto emitida"},
    {"41", "41-Pedido de cancelamento/sustacao para titulos sem instrucao de protesto"},
    {"42", "42-Codigo para baixa/devolucao invalido"},
    {"43", "43-Prazo para baixa/devolucao invalido"},
    {"44", "44-Codigo da moeda invalido"},
    {"45", "45-Nome do sacado nao informado"},
    {"46", "46-Tipo/numero de inscricao do sacado invalidos"},
    {"47", "47-Endereco do sacado nao informado"},
    {"48", "48-CEP invalido"},
    {"49", "49-CEP sem praca de cobranca /nao localizado"},
    {"50", "50-CEP referente a um Banco Correspondente"},
    {"51", "51-CEP incompativel com a unidade da federacao"},
    {"52", "52-Unidade da federacao invalida"},
    {"53", "53-Tipo/numero de inscricao do sacador/avalista invalidos"},
    {"54", "54-Sacador/Avalista nao informado"},
    {"55", "55-Nosso numero no Banco Correspondente nao informado"},
    {"56", "56-Codigo do Banco Correspondente nao informado"},
    {"57", "57-Codigo da multa invalido"},
    {"58", "58-Data da multa invalida"},
    {"59", "59-Valor/Percentual da multa invalido"},
    {"60", "60-Movimento para titulo nao cadastrado"},
    {"61", "61-Alteracao da agencia cobradora/dv invalida"},
    {"62", "62-Tipo de impressao invalido"},
    {"63", "63-Entrada para titulo ja cadastrado"},
    {"64", "64-Numero da linha invalido"},
    {"65", "65-Codigo do banco para debito invalido"},
    {"66", "66-Agencia/conta/DV para debito invalido"},
    {"67", "67-Dados para debito incompativel com a identificacao da emissao do bloqueto"},
    {"88", "88-Arquivo em duplicidade"},
    {"99", "99-Contrato inexistente"},
    {"A1", "Rejeição da alteração do número controle do participante"},
    {"A2", "Rejeição da alteração dos dados do Pagador"},
    {"A3", "Rejeição da alteração dos dados do Sacador/avalista"},
    {"A4", "Pagador DDA"},
    {"A5", "Registro Rejeitado  Título já Liquidado"},
    {"A6", "Código do Convenente Inválido ou Encerrado"},
    {"A7", "Título já se encontra na situação Pretendida"},
    {"A8", "Valor do Abatimento inválido para cancelamento"},
    {"A9", "Não autoriza pagamento parcial"},
};

// Serves occurrences "06" and "17" directly, and is merged into the write-off reasons, because
// occurrence "09" can also bring these codes.
const TabelaMotivos kMotivosLiquidacao240 = {
    {"01", "01-Por saldo"},
    {"02", "02-Parcial"},
    {"03", "03-No proprio banco"},
    {"04", "04-Compensacao eletronica"},
    {"05", "05-Compensacao convencional"},
    {"06", "06-Por meio eletronico"},
    {"07", "07-Apos feriado local"},
    {"08", "08-Em cartorio"},
    {"09", "09-Comandada banco"},
    {"10", "10-Comandada cliente arquivo"},
    {"11", "11-Comandada cliente on-line"},
    {"12", "12-Decurso prazo - cliente"},
    {"13", "13-Decurso prazo - banco"},
    {"30", "30-Liquidação no Guichê de Caixa em cheque"},
    {"99", "99-Liquidado por agendamento"},
};

// Holds the write-off reasons common to both layouts. Code "15" is left out on purpose of the
// shared part: its text differs by layout and is added in the merged tables further down.
const TabelaMotivos kMotivosBaixa = {
    {"00", "00-Solicitada pelo cliente"},
    {"14", "14-Protestado"},
    {"18", "18-Por alteração de carteira"},
    {"19", "19-Débito automático"},
    {"31", "31-Liquidado anteriormente"},
    {"32", "32-Habilitado em processo"},
    {"33", "33-Incobrável por nosso intermédio"},
    {"34", "34-Transferido para créditos em liquidação"},
    {"46", "46-Por alteração da variação"},
    {"47", "47-Por alteração da variação"},
    {"51", "51-Acerto"},
    {"90", "90-Baixa automática"},
};

// Used for occurrence "28" of CNAB 240; the CNAB 400 map has no entry for that occurrence.
const TabelaMotivos kMotivosTarifas = {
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
    {"12", "12-Tarifa Sobre Devolução de Título Vencido"},
    {"13", "13-Tarifa Sobre Registro Cobrada na Baixa/Liquidação"},
    {"14", "14-Tarifa Sobre Reapresentação Automática"},
    {"15", "15-Tarifa Sobre Rateio de Crédito"},
    {"16", "16-Tarifa Sobre Informações Via Fax"},
    {"17", "17-Tarifa Sobre Prorrogação de Vencimento"},
    {"18", "18-Tarifa Sobre Alteração de Abatimento/Desconto"},
    {"19", "19-Tarifa Sobre Arquivo mensal (Em Ser)"},
    {"20", "20-Tarifa Sobre Emissão de Bloqueto Pré-Emitido pelo Banco"},
};

// Reasons for occurrence "85", shared by both layouts; occurrence "86" has its own table because
// the same codes mean other things there.
const TabelaMotivos kMotivosNegativacao = {
    {"01", "01-Negativação aceita no BB"},
    {"02", "02-Negativação aceita no agente negativador"},
    {"03", "03-Inclusão cancelada"},
    {"04", "04-Negativação recusada - pagador menor de idade"},
    {"05", "05-Negativação recusada - espécie do boleto não permitida"},
    {"06", "06-Negativação recusada - beneficiário não é PJ"},
    {"07", "07-Negativação recusada - moeda do boleto não é Real"},
    {"08", "08-Negativação recusada - endereço do pagador inválido"},
    {"09", "09-Negativação recusada pelo agente negativado"},
    {"10", "10-Negativação recusada - situação do boleto não permite NGTV"},
    {"11", "11-Negativação recusada - cadastro do benef. desatualizado"},
    {"12", "12-Negativação recusada - boleto inexistente"},
    {"13", "13-Negativação recusada - pagador não identificado"},
    {"14", "14-Recusa de tarifação de negativação"},
    {"15", "15-Negativação recusada - motivos diversos"},
};

const TabelaMotivos kMotivosExclusaoNegativacao = {
    {"01", "01-Exclusão cancelada"},
    {"02", "02-Negativação excluída no agente negativador"},
    {"03", "03-Negativação excluída - devolução pelos correios"},
    {"04", "04-Negativação excluída - data de ocorrência decursada"},
    {"05", "05-Negativação excluída - determinação judicial"},
    {"06", "06-Negativação excluída - contestação do interessado"},
    {"07", "07-Negativação excluída - carta não retornou do correio"},
    {"08", "08-Exclusão negativação recusada - registro inexistente"},
    {"15", "09-Exclusão negativação recusada - motivos diversos"},
};

// Refusal reasons for occurrence "03" of CNAB 400.
const TabelaMotivos kMotivosRejeicao400 = {
    {"01", "01-Identificação inválida"},
    {"02", "02-Variação da carteira inválida"},
    {"03", "03-Valor dos juros por um dia inválido"},
    {"04", "04-Valor do desconto inválido"},
    {"05", "05-Espécie de título inválida para carteira"},
    {"06", "06-Espécie de valor variável inválido"},
    {"07", "07-Prefixo da agência usuária inválido"},
    {"08", "08-Valor do título/apólice inválido"},
    {"09", "09-Data de vencimento inválida"},
    {"10", "10-Fora do prazo"},
    {"11", "11-Inexistência de margem para desconto"},
    {"12", "12-O Banco não tem agência na praça do sacado"},
    {"13", "13-Razões cadastrais"},
    {"14", "14-Sacado interligado com o sacador"},
    {"15", "15-Título sacado contra orgão do Poder Público"},
    {"16", "16-Título preenchido de forma irregular"},
    {"17", "17-Título rasurado"},
    {"18", "18-Endereço do sacado não localizado ou incompleto"},
    {"19", "19-Código do cedente inválido"},
    {"20", "20-Nome/endereco do cliente não informado /ECT/"},
    {"21", "21-Carteira inválida"},
    {"22", "22-Quantidade de valor variável inválida"},
    {"23", "23-Faixa nosso número excedida"},
    {"24", "24-Valor do abatimento inválido"},
    {"25", "25-Novo número do título dado pelo cedente inválido"},
    {"26", "26-Valor do IOF de seguro inválido"},
    {"27", "27-Nome do sacado/cedente inválido ou não informado"},
    {"28", "28-Data do novo vencimento inválida"},
    {"29", "29-Endereco não informado"},
    {"30", "30-Registro de título já liquidado"},
    {"31", "31-Numero do bordero inválido"},
    {"32", "32-Nome da pessoa autorizada inválido"},
    {"33", "33-Nosso número já existente"},
    {"34", "34-Numero da prestação do contrato inválido"},
    {"35", "35-Percentual de desconto inválido"},
    {"36", "36-Dias para fichamento de protesto inválido"},
    {"37", "37-Data de emissão do título inválida"},
    {"38", "38-Data do vencimento anterior a data da emissão do título"},
    {"39", "39-Comando de alteração indevido para a carteira"},
    {"40", "40-Tipo de moeda inválido"},
    {"41", "41-Abatimento não permitido"},
    {"42", "42-CEP do sacado inválido /ECT/"},
    {"43", "43-Codigo de unidade variavel incompativel com a data emissão do título"},
    {"44", "44-Dados para debito ao sacado inválidos"},
    {"45", "45-Carteira"},
    {"46", "46-Convenio encerrado"},
    {"47", "47-Título tem valor diverso do informado"},
    {"48", "48-Motivo de baixa inválido para a carteira"},
    {"49", "49-Abatimento a cancelar não consta do título"},
    {"50", "50-Comando incompativel com a carteira"},
    {"51", "51-Codigo do convenente inválido"},
    {"52", "52-Abatimento igual ou maior que o valor do título"},
    {"53", "53-Título já se encontra situação pretendida"},
    {"54", "54-Título fora do prazo admitido para a conta 1"},
    {"55", "55-Novo vencimento fora dos limites da carteira"},
    {"56", "56-Título não pertence ao convenente"},
    {"57", "57-Variação incompativel com a carteira"},
    {"58", "58-Impossivel a transferencia para a carteira indicada"},
    {"59", "59-Título vencido em transferencia para a carteira 51"},
    {"60", "60-Título com prazo superior a 179 dias em transferencia para carteira 51"},
    {"61", "61-Título já foi fichado para protesto"},
    {"62", "62-Alteração da situação de debito inválida para o codigo de responsabilidade"},
    {"63", "63-DV do nosso número inválido"},
    {"64", "64-Título não passivel de debito/baixa - situação anormal"},
    {"65", "65-Título com ordem de não protestar-não pode ser encaminhado a cartorio"},
    {"66", "66-Número do documento do sacado (CNPJ/CPF) inválido"},
    {"67", "67-Título/carne rejeitado"},
    {"68", "68-Código/Data/Percentual de multa inválido"},
    {"69", "69-Valor/Percentual de Juros Inválido"},
    {"70", "70-Título já se encontra isento de juros"},
    {"71", "71-Código de Juros Inválido"},
    {"72", "72-Prefixo da Ag. cobradora inválido"},
    {"73", "73Numero do controle do participante inválido"},
    {"74", "74Cliente não cadastrado no CIOPE (Desconto/Vendor)"},
    {"75", "75Qtde. de dias do prazo limite p/ recebimento de título vencido inválido"},
    {"76", "76Titulo excluído automaticamente por decurso deprazo CIOPE (Desconto/Vendor)"},
    {"77", "77Titulo vencido transferido para a conta 1  Carteira vinculada"},
    {"80", "80-Nosso número inválido"},
    {"81", "81-Data para concessão do desconto inválida"},
    {"82", "82-CEP do sacado inválido"},
    {"83", "83-Carteira/variação não localizada no cedente"},
    {"84", "84-Título não localizado na existencia"},
    {"99", "99-Outros motivos"},
};

// One table for the several CNAB 400 payment occurrences, "05" to "08" among them, which all point
// to it in kMotivos400.
const TabelaMotivos kMotivosLiquidacao400 = {
    {"01", "01-Liquidação normal"},
    {"02", "02-Liquidação parcial"},
    {"03", "03-Liquidação por saldo"},
    {"04", "04-Liquidação com cheque a compensar"},
    {"05", "05-Liquidação de título sem registro (carteira 7 tipo 4)"},
    {"07", "07-Liquidação na apresentação"},
    {"09", "09-Liquidação em cartório"},
};

// Gives each bank code the program's own event kind and the text to show. Codes cannot be carried
// over to CNAB 400: "05" is a wallet transfer here and a payment there, and "20" is a protest stop
// here and an account debit there.
const TabelaOcorrencias kOcorrencias240 = {
    {"02", {kRegistroConfirmado, "02  Entrada confirmada"}},
    {"03", {kRegistroRecusado, "03  Entrada Rejeitada"}},
    {"04", {kTransferenciaCarteira, "04  Transferência de Carteira/Entrada"}},
    {"05", {kTransferenciaCarteira, "05  Transferência de Carteira/Baixa"}},
    {"06", {kLiquidado, "06  Liquidação"}},
    {"09", {kBaixado, "09  Baixa"}},
    {"11", {kTituloEmSer, "11  Títulos em Carteira (em ser)"}},
    {"12", {kAbatimentoConcedido, "12  Confirmação Recebimento Instrução de Abatimento"}},
    {"13",
     {kAbatimentoCancelado, "13  Confirmação Recebimento Instrução de Cancelamento Abatimento"}},
    {"14", {kVencimentoAlterado, "14  Confirmação Recebimento Instrução Alteração de Vencimento"}},
    {"15", {kBaixado, "15  Franco de Pagamento"}},
    {"17", {kLiquidadoAposBaixa, "17  Liquidação Após Baixa ou Liquidação Título Não Registrado"}},
    {"19", {kInstrucaoProtestoRecebida, "19  Confirmação Recebimento Instrução de Protesto"}},
    {"20",
     {kInstrucaoSustarProtestoRecebida,
      "20  Confirmação Recebimento Instrução de Sustação/Cancelamento de Protesto"}},
    {"23", {kEncaminhadoACartorio, "23  Remessa a Cartório"}},
    {"24", {kRetiradoDeCartorio, "24  Retirada de Cartório e Manutenção em Carteira"}},
    {"25", {kBaixadoPorProtesto, "25  Protestado e Baixado"}},
    {"26", {kInstrucaoRejeitada, "26  Instrução Rejeitada"}},
    {"27", {kAlteracaoConfirmada, "27  Confirmação do Pedido de Alteração de Outros Dados"}},
    {"28", {kDebitoTarifas, "28  Débito de Tarifas/Custas"}},
    {"29", {kOcorrenciasDoPagador, "29  Ocorrências do Sacado"}},
    {"30", {kAlteracaoRejeitada, "30  Alteração de Dados Rejeitada"}},
    {"44", {kChequeDevolvido, "44  Título pago com cheque devolvido"}},
    {"50", {kOutra, "50  Título pago com cheque pendente de compensação"}},
    {"85", {kNegativacao, "85  Inclusão de Negativação"}},
    {"86", {kNegativacao, "86  Exclusão de Negativação"}},
};

// Several bank codes lead to one event kind, as "05" to "08" do for a payment, so callers that
// need the finer difference must look at the code or the text.
const TabelaOcorrencias kOcorrencias400 = {
    {"02", {kRegistroConfirmado, "02-Confirmação de Entrada de Título"}},
    {"03", {kRegistroRecusado, "03-Comando recusado"}},
    {"05", {kLiquidado, "05-Liquidado sem registro"}},
    {"06", {kLiquidado, "06-Liquidação Normal"}},
    {"07", {kLiquidado, "07-Liquidação por Conta"}},
    {"08", {kLiquidado, "08-Liquidação por Saldo"}},
    {"09", {kBaixado, "09-Baixa de Título"}},
    {"10", {kBaixado, "10-Baixa Solicitada"}},
    {"11", {kTituloEmSer, "11-Titulos em Ser"}},
    {"12", {kAbatimentoConcedido, "12-Abatimento Concedido"}},
    {"13", {kAbatimentoCancelado, "13-Abatimento Cancelado"}},
    {"14", {kVencimentoAlterado, "14-Alteração de Vencimento do Titulo"}},
    {"15", {kLiquidadoEmCartorio, "15-Liquidação em Cartório"}},
    {"16", {kAlteracaoConfirmada, "16-Confirmação de alteração de juros de mora"}},
    {"17",
     {kLiquidadoAposBaixa, "17-Liquidação Após Baixa ou Liquidação de Título Não Registrado"}},
    {"19",
     {kInstrucaoProtestoRecebida, "19-Confirmação de recebimento de instruções para protesto"}},
    {"20", {kDebitoAutomatico, "20-Débito em Conta"}},
    {"21", {kAlteracaoConfirmada, "21-Alteração do Nome do Sacado"}},
    {"22", {kAlteracaoConfirmada, "22-Alteração do Endereço do Sacado"}},
    {"23", {kEncaminhadoACartorio, "23-Indicação de encaminhamento a cartório"}},
    {"24", {kInstrucaoSustarProtestoRecebida, "24-Sustar Protesto"}},
    {"25", {kAlteracaoConfirmada, "25-Dispensar Juros"}},
    {"26",
     {kOutra,
      "26-Alteração do número do título dado pelo Cedente (Seu número) - 10 e 15 posições"}},
    {"28", {kOutra, "28-Manutenção de titulo vencido"}},
    {"31", {kDescontoConcedido, "31-Conceder desconto"}},
    {"32", {kDescontoCancelado, "32-Não conceder desconto"}},
    {"33", {kDescontoConcedido, "33-Retificar desconto"}},
    {"34", {kAlteracaoConfirmada, "34-Alterar data para desconto"}},
    {"35", {kAlteracaoConfirmada, "35-Cobrar multa"}},
    {"36", {kAlteracaoConfirmada, "36-Dispensar multa"}},
    {"37", {kAlteracaoConfirmada, "37-Dispensar indexador"}},
    {"38", {kAlteracaoConfirmada, "38-Dispensar prazo limite para recebimento"}},
    {"39", {kAlteracaoConfirmada, "39-Alterar prazo limite para recebimento"}},
    {"41",
     {kAlteracaoConfirmada, "41-Alteração do número do controle do participante (25 posições)"}},
    {"44", {kChequeDevolvido, "44-Título pago com cheque devolvido"}},
    {"46", {kOutra, "46-Título pago com cheque, aguardando compensação"}},
    {"72", {kTransferenciaCarteira, "72-Alteração de tipo de cobrança"}},
    {"85", {kNegativacao, "85  Inclusão de Negativação"}},
    {"86", {kNegativacao, "86  Exclusão de Negativação"}},
    {"96", {kDebitoTarifas, "96-Despesas de Protesto"}},
    {"97", {kDebitoTarifas, "97-Despesas de Sustação de Protesto"}},
    {"98", {kDebitoTarifas, "98-Débito de Custas Antecipadas"}},
};

// Inserting into a map keeps an entry that already exists, so extra wins over the parts and an
// earlier part over a later one. The tables joined below share no code, so their order does not
// matter at present.
TabelaMotivos Juntas(std::initializer_list<const TabelaMotivos*> partes, TabelaMotivos extra) {
  for (const TabelaMotivos* p : partes) extra.insert(p->begin(), p->end());
  return extra;
}

// Built from other tables when the program starts. Objects at namespace scope in one source file
// are initialised from top to bottom, so this must stay below kMotivosLiquidacao240 and
// kMotivosBaixa; placed above them it would read tables not yet built.
const TabelaMotivos kMotivosBaixa240 =
    Juntas({&kMotivosLiquidacao240, &kMotivosBaixa}, {{"15", "15-Título Excluído"}});
const TabelaMotivos kMotivosBaixa400 = Juntas({&kMotivosBaixa}, {{"15", "15-Protestado"}});
const TabelaMotivos kMotivosTransferencia400 = {
    {"00", "00-Transferência de título de cobrança simples para descontada ou vice-versa"},
    {"52", "52-Reembolso de título vendor ou descontado"}};

// Picks the reason table by occurrence, as a reason code has no meaning alone: "08" is an invalid
// number under "03" and a payment at a notary's office under "06". The pointers refer to the
// tables above, without copies.
const std::map<std::string_view, const TabelaMotivos*> kMotivos240 = {
    {"02", &kMotivosEntrada},       {"03", &kMotivosRejeicao240},
    {"06", &kMotivosLiquidacao240}, {"09", &kMotivosBaixa240},
    {"17", &kMotivosLiquidacao240}, {"28", &kMotivosTarifas},
    {"85", &kMotivosNegativacao},   {"86", &kMotivosExclusaoNegativacao}};

const std::map<std::string_view, const TabelaMotivos*> kMotivos400 = {
    {"02", &kMotivosEntrada},       {"03", &kMotivosRejeicao400},
    {"05", &kMotivosLiquidacao400}, {"06", &kMotivosLiquidacao400},
    {"07", &kMotivosLiquidacao400}, {"08", &kMotivosLiquidacao400},
    {"09", &kMotivosBaixa400},      {"10", &kMotivosBaixa400},
    {"85", &kMotivosNegativacao},   {"86", &kMotivosExclusaoNegativacao},
    {"15", &kMotivosLiquidacao400}, {"46", &kMotivosLiquidacao400},
    {"20", &kMotivosBaixa400},      {"72", &kMotivosTransferencia400}};

// Finds the text in two steps, first the table for the layout and occurrence, then the code in it.
// An occurrence without a table is passed on as a null pointer.
std::string motivo(Layout l, const std::string& ocorrencia, const std::string& codigo) {
  const auto& composta = l == Layout::kCnab240 ? kMotivos240 : kMotivos400;
  auto it = composta.find(ocorrencia);
  return ProcuraMotivo(it == composta.end() ? nullptr : it->second, codigo);
}

// The header pads the agreement with zeros, but its real length decides where the number is read:
// "001234567" becomes "1234567". A field of zeros alone gives an empty text.
std::string SemZerosAEsquerda(std::string s) {
  const size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? "" : s.substr(i);
}

// The field starts at column 38 with the agreement, so the sequence begins after it: 38 + 4 = 42,
// 38 + 6 = 44 and 38 + 7 = 45. These are the widths formatado writes.
std::string bbNossoNumeroRetorno240(const std::string& c, const std::string& linha) {
  // A usual six-digit agreement fills 11 digits and a check digit, so 17 characters mark the free
  // number. The test must come before the one for up to six digits, which would return five
  // columns from its middle.
  if (c.size() == 6 && Caracteres(CampoTrim(linha, 38, 20)) == 17) return Campo(linha, 38, 17);
  if (c.size() <= 4) return Campo(linha, 42, 7);
  if (c.size() <= 6) return Campo(linha, 44, 5);
  if (c.size() == 7) return Campo(linha, 45, 10);
  return CampoTrim(linha, 38, 20);
}

absl::StatusOr<Retorno> lerRetorno240(const Linhas& linhas) {
  // Read before the reader has looked at the lines, hence the guard for an empty list. The segment
  // callback needs the agreement while the titles are being read.
  const std::string convenio = SemZerosAEsquerda(linhas.empty() ? "" : CampoTrim(linhas[0], 33, 9));
  Leitor240 leitor;
  leitor.Info = kInfo;
  leitor.Ocorrencia = [](const std::string& c) { return ProcuraOcorrencia({&kOcorrencias240}, c); };
  leitor.Motivos = [](const std::string& linha, const std::string& ocorrencia) {
    std::vector<Motivo> out;
    // Up to five reasons of two columns each, at 214, 216, 218, 220 and 222. Blank pairs are
    // skipped, so a title has just the reasons that were filled in.
    for (int pos = 214; pos <= 222; pos += 2) {
      const std::string c = CampoTrim(linha, pos, 2);
      if (!c.empty()) out.push_back({c, motivo(Layout::kCnab240, ocorrencia, c)});
    }
    return out;
  };
  // Only segment T holds the wallet and the number. The wallet here is the one-digit class, not
  // the two-digit wallet of the remittance settings. The agreement is captured by reference and
  // must outlive the call to Ler.
  leitor.Segmento = [&convenio](const std::string& linha, char letra, TituloRetorno& t) {
    if (letra != 'T') return;
    t.Carteira = Campo(linha, 58, 1);
    t.NossoNumero = bbNossoNumeroRetorno240(convenio, linha);
  };
  absl::StatusOr<Retorno> r = leitor.Ler(linhas);
  if (!r.ok()) return r;
  r->Beneficiario.Convenio = convenio;
  // The document has 14 columns, 19 to 32, and a CPF uses the last 11 of them, from column 22.
  // This removes the leading zeros; for other document types the value set by the reader stays.
  if (Campo(linhas[0], 18, 1) == "1")
    r->Beneficiario.CpfCnpj = OnlyNumbers(Campo(linhas[0], 22, 11));
  return r;
}

absl::StatusOr<Retorno> lerRetorno400(const Linhas& linhas) {
  // The header is checked first because the code below indexes the first line. The bank code is
  // expected at column 77, where header400 also writes it.
  if (absl::Status s = ConfereCabecalho(linhas, 77, kInfo); !s.ok()) return s;
  const std::string& h = linhas[0];
  // The six-column agreement counts unless it is zero, which is how a seven-digit agreement shows
  // itself; that one is then read at column 150.
  const std::string convenio =
      Inteiro(Campo(h, 41, 6)) != 0 ? CampoTrim(h, 41, 6) : CampoTrim(h, 150, 7);
  // A seven-digit agreement makes its field one column wider, so the title's own reference moves
  // from column 38 to 39, and the reason and the number have other places too.
  const bool longo = convenio.size() > 6;
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = 1;
  r.DataArquivo = ParseDataDDMMAA(Campo(h, 95, 6));
  r.NumeroArquivo = Inteiro(Campo(h, 101, 7));
  r.Beneficiario.Nome = CampoTrim(h, 47, 30);
  r.Beneficiario.Agencia = campoNumerico(CampoTrim(h, 27, 4), 4);
  r.Beneficiario.AgenciaDigito = Campo(h, 31, 1);
  r.Beneficiario.Conta = campoNumerico(CampoTrim(h, 32, 8), 12);
  r.Beneficiario.ContaDigito = Campo(h, 40, 1);
  r.Beneficiario.CodigoBeneficiario = convenio;
  r.Beneficiario.Convenio = convenio;
  // Skips the header and the last line. Writing i + 1 < size avoids subtracting from an unsigned
  // size, which would wrap round to a huge value on an empty list.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    const std::string tipo = Campo(l, 1, 1);
    // Type 7 details belong to seven-digit agreements and are ignored under shorter ones, as their
    // columns would be misread. Type 1 is accepted under both, and other records are passed over.
    if (!(tipo == "1" || (tipo == "7" && longo))) continue;
    TituloRetorno t;
    t.SeuNumero = CampoTrim(l, longo ? 39 : 38, 25);
    t.Carteira = CampoTrim(l, 107, 2);
    t.CodigoOcorrencia = Campo(l, 109, 2);
    t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
    t.NumeroDocumento = CampoTrim(l, 117, 10);
    t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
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
    // Runs after the occurrence code is stored in t, since t and the lookup are all it receives.
    Classifica([](const std::string& c) { return ProcuraOcorrencia({&kOcorrencias400}, c); }, t);
    const int64_t oc = Inteiro(t.CodigoOcorrencia);
    // Reasons are taken for occurrences 2 to 10, 85 and 86. For the others these two columns are
    // not read as a reason.
    if ((oc >= 2 && oc <= 10) || oc == 85 || oc == 86) {
      const std::string c = Campo(l, longo ? 87 : 81, 2);
      t.Motivos.push_back({c, motivo(Layout::kCnab400, t.CodigoOcorrencia, c)});
    }
    if (longo) {
      // The 17-digit field starts at column 64 with the agreement, so the title's own ten digits
      // begin at 64 + 7 = 71.
      t.NossoNumero = Campo(l, 71, 10);
    } else if (convenio.size() == 6) {
      // Relies on the wallet read above. The field starts at column 63: for wallets 12, 15, 17 and
      // 18 the six digits of the agreement are skipped and five are returned from column 69; for
      // others the eleven columns come whole, agreement included.
      t.NossoNumero = SequencialDe5(t.Carteira) ? Campo(l, 69, 5) : Campo(l, 63, 11);
    } else {
      t.NossoNumero = Campo(l, 69, 5);
    }
    r.Titulos.push_back(std::move(t));
  }
  return r;
}

// Holds no data of its own: each call works from the beneficiary, the title or the lines passed
// in. The number always comes from bbNumerar, which keeps the slip, the barcode and the remittance
// in agreement.
class BancoBrasil final : public Banco {
 public:
  boleto::Info Info() const override { return kInfo; }

  // A number that cannot be built gives an empty text, as this signature has no way to report why;
  // campoLivre and remessa return the reason.
  std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<bbNumeracao> n = bbNumerar(b, t);
    return n.ok() ? n->digito() : "";
  }

  // Agreement 1234 with number 56 prints 12340000056-9, while a 17-digit number prints without
  // hyphen or digit. Invalid data gives an empty text.
  std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<bbNumeracao> n = bbNumerar(b, t);
    if (!n.ok()) return "";
    return n->semDigito() ? n->formatado() : absl::StrCat(n->formatado(), "-", n->digito());
  }

  // The account passes through a number, which drops its leading zeros: "00012345" prints as
  // 12345.
  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    return absl::StrCat(campoNumerico(b.Agencia, 4), "-", b.AgenciaDigito, "/", Inteiro(b.Conta),
                        "-", b.ContaDigito);
  }

  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    // Whatever is detected as other than CNAB 400 is read as CNAB 240.
    return l->layout == Layout::kCnab400 ? lerRetorno400(linhas) : lerRetorno240(linhas);
  }

 protected:
  // Each form must give exactly 25 digits: 6 + 17 + 2 for the free number, 6 + 17 + 2 for a
  // seven-digit agreement, and 11 + 4 + 8 + 2 for the rest.
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<bbNumeracao> n = bbNumerar(b, t);
    if (!n.ok()) return n.status();
    if (absl::Status s = bbCarteiraNumerica(n->carteira); !s.ok()) return s;
    // Here the wallet is not written; a fixed "21" takes the last two places. The test must come
    // before the general form, in which 17 digits would not fit.
    if (n->tamanho == 17 && n->convenio.size() == 6)
      return absl::StrCat(n->convenio, n->nossoNumero, "21");
    if (n->convenio.size() == 7) return absl::StrCat("000000", n->formatado(), n->carteira);
    // Agency and account are asked for at this point because the two forms above do not contain
    // them. Without the check, missing data could be written as zeros into a barcode that looks
    // complete.
    if (Trim(b.Agencia).empty() || Trim(b.Conta).empty()) {
      return absl::InvalidArgumentError(
          "agência e conta do beneficiário são obrigatórias no código de barras com convênio de "
          "até 6 dígitos");
    }
    return absl::StrCat(n->formatado(), NumeroStr(b.Agencia, 4), Numero(Inteiro(b.Conta), 8),
                        n->carteira);
  }

  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    // Faults in the agreement or the variation concern the whole file, so they are reported before
    // any title is processed. Faults in a title come later from bbNumerar and the row builders.
    absl::StatusOr<std::string> c = bbConvenio(b);
    if (!c.ok()) return c.status();
    // Both layouts pad the variation to three digits, so a blank one would go out as "000" without
    // notice.
    if (Trim(b.Modalidade).empty()) {
      return absl::InvalidArgumentError(
          "modalidade (variação da carteira) do beneficiário é obrigatória");
    }
    if (p.Layout == Layout::kCnab400) return remessa400(b, titulos, p, *c);
    return remessa240(b, titulos, p);
  }
};

}  // namespace
}  // namespace banco_brasil

// The class lives in an unnamed namespace, so other source files obtain it through this function
// and see it only as a Banco.
std::unique_ptr<Banco> internal::NovoBancoBrasil() {
  return std::make_unique<banco_brasil::BancoBrasil>();
}

}  // namespace dv::boleto
