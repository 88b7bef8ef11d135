// Sicredi (bank code 748): a 9-digit nosso número of the document's year, the
// generation byte 2, the beneficiary's five-digit sequence and a modulo 11
// digit over cooperative, post and beneficiary code; CNAB 240 from the common
// frames with segments P, Q and R; its own CNAB 400 header, detail (registered
// or not, by the wallet modality), message, guarantor and trailer records;
// every remittance line in upper case; a CNAB 240 return through the common
// reader and a CNAB 400 reader of its own.
#include <map>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace sicredi {
namespace {

// Identity and field widths handed to the shared helpers. TamNossoNumero is 5 because it covers
// just the sequence the beneficiary numbers; sicrediNossoNumero puts the year and the generation
// byte in front and digito supplies the last digit, which makes the 9 digits seen outside.
// TamAgencia is also the limit sicrediValidar enforces and quotes in its message.
const Info kInfo{.Codigo = 748,
                 .Digito = "X",
                 .Nome = "SICREDI",
                 .TamNossoNumero = 5,
                 .TamAgencia = 4,
                 .TamConta = 5,
                 .TamCarteira = 1,
                 .VersaoLayoutArquivo = 81,
                 .VersaoLayoutLote = 40,
                 .Densidade = "01600",
                 .CodParametroMovimento = "",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// Letters of the alphabets a post may be typed in: ASCII, the Latin
// supplements and extensions, Greek and Cyrillic.
bool TemLetra(std::string_view s) {
  // Walks the text as UTF-8, one code point at a time, and stops at the first letter. A byte-wise
  // test would miss accented, Greek and Cyrillic letters, since their bytes are all 0x80 or above.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
      ++i;
      continue;
    }
    // n is the number of continuation bytes the lead byte announces, 1 to 3. It is 0 for a stray
    // continuation byte or another byte that cannot start a sequence.
    const int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    char32_t cp = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    // The index of the last continuation byte, i + n, must lie inside the string. This test runs
    // before the loop reads s[i + k], so a sequence cut off at the end is never read past the
    // buffer.
    bool valido = n > 0 && i + n < s.size();
    for (int k = 1; valido && k <= n; ++k) {
      const unsigned char x = static_cast<unsigned char>(s[i + k]);
      valido = (x & 0xC0) == 0x80;
      // Each continuation byte adds six bits. For "º", bytes C2 BA, the lead leaves 0x02 and the
      // step gives (0x02 << 6) | 0x3A = 0xBA, which the test below accepts as a letter.
      cp = (cp << 6) | (x & 0x3F);
    }
    // A malformed sequence costs one byte, not n + 1, so a good character starting right after the
    // bad byte is still seen.
    if (!valido) {
      ++i;
      continue;
    }
    i += n + 1;
    // The ordinal signs ª and º and the micro sign µ are letters in Unicode but sit below 0xC0,
    // outside the range tested next.
    if (cp == 0xAA || cp == 0xB5 || cp == 0xBA) return true;
    // 0xD7 and 0xF7 are the multiplication and division signs, which stand in the middle of the
    // Latin-1 letters and must not count as letters.
    if (cp >= 0xC0 && cp <= 0x2AF && cp != 0xD7 && cp != 0xF7) return true;
    if (cp >= 0x370 && cp <= 0x52F) return true;
  }
  return false;
}

// ---- numbering ----

std::string sicrediPosto(const Beneficiario& b) {
  // The post is kept in the agency's check digit field. It is part of the check digit base, the
  // printed agency code and the barcode, so all of them have to take it from here to agree.
  const std::string posto = Trim(b.AgenciaDigito);
  // A post typed with a letter has no numeric form and goes out as "00"; otherwise it is formatted
  // as a two-digit number. Blank posts are refused earlier by sicrediValidar on the barcode and
  // remittance paths.
  return TemLetra(posto) ? "00" : NumeroStr(posto, 2);
}

// The five-digit form shared by the check digit, the barcode and the CNAB 400 header and trailer.
// The limit of five digits is enforced by sicrediValidar, not here.
std::string sicrediCodigoBeneficiario(const Beneficiario& b) {
  return NumeroStr(b.CodigoBeneficiario, 5);
}

// Only the first character reaches the barcode, and a blank modality counts as "1". The character
// is copied as typed, so campoLivre runs sicrediValidar first to be sure it is a digit.
std::string sicrediModalidade(const Beneficiario& b) {
  const std::string m = Trim(b.Modalidade);
  return m.empty() ? "1" : m.substr(0, 1);
}

// Preconditions of the barcode and of both remittance layouts; campoLivre and remessa call it
// before formatting anything. The display methods of the class do not call it.
absl::Status sicrediValidar(const Beneficiario& b) {
  // Digits alone are counted, so punctuation does not use up the limit: "01-65" has four digits
  // and passes.
  if (static_cast<int>(OnlyNumbers(b.Agencia).size()) > kInfo.TamAgencia) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "cooperativa (agência) do beneficiário tem no máximo %d dígitos", kInfo.TamAgencia));
  }
  if (Trim(b.AgenciaDigito).empty()) {
    return absl::InvalidArgumentError(
        "posto da cooperativa (dígito da agência) do beneficiário é obrigatório");
  }
  // Length is judged after dropping everything but digits, so a code typed with separators is
  // fine, while one without a single digit is treated as missing.
  const std::string codigo = OnlyNumbers(b.CodigoBeneficiario);
  if (codigo.empty()) return absl::InvalidArgumentError("código do beneficiário é obrigatório");
  if (codigo.size() >= 6)
    return absl::InvalidArgumentError("código do beneficiário tem no máximo 5 dígitos");
  const std::string m = Trim(b.Modalidade);
  // Just the first character is checked because it is the one sicrediModalidade puts in the
  // barcode. A blank modality is accepted and later defaults to "1".
  if (!m.empty() && (m[0] < '0' || m[0] > '9'))
    return absl::InvalidArgumentError("modalidade da carteira deve ser numérica");
  return absl::OkStatus();
}

// Year of the document, generation byte 2 and the five-digit sequence.
absl::StatusOr<std::string> sicrediNossoNumero(const Titulo& t) {
  // The shared helper works on the beneficiary's own sequence with the widths in kInfo; its error
  // goes back unchanged.
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn;
  // The year is part of the number, so a missing date must stop here. Dia() below is reached only
  // once the date is known to be set.
  if (!t.DataDocumento.Definida()) {
    return absl::InvalidArgumentError(
        "data do documento é obrigatória: o ano compõe o nosso número");
  }
  // Two digits of the year, the byte 2 and the sequence: a document of 2024 with sequence 00001
  // gives "24" + "2" + "00001" = "24200001". The check digit is not included yet.
  return absl::StrCat(Numero(t.DataDocumento.Dia().year() % 100, 2), "2", *nn);
}

// Check digit of a number built by sicrediNossoNumero. It depends on the beneficiary too, so the
// same base gets its digit from the agency, post and code it is issued under.
std::string digito(const Beneficiario& b, std::string_view base) {
  // Order and widths matter, since modulo 11 weighs each digit by its position. Agency 0165, post
  // 02, code 00623 and base 24200001 are joined as "0165020062324200001", 19 digits, and weighted
  // with 2 to 9.
  const std::string s = absl::StrCat(NumeroStr(b.Agencia, 4), sicrediPosto(b),
                                     sicrediCodigoBeneficiario(b), std::string(base));
  return std::to_string(Modulo11(s, 2, 9).digito);
}

// Empty when the bank numbers a slip the beneficiary left unnumbered.
absl::StatusOr<std::string> nossoNumeroCompleto(const Beneficiario& b, const Titulo& t) {
  // An empty result is a success, not an error, and each caller has to handle it: the CNAB 240 and
  // 400 detail records turn it into zeros, the barcode refuses it and the printed form stays
  // blank.
  if (b.BancoEmite && Inteiro(t.NossoNumero) == 0) return std::string();
  absl::StatusOr<std::string> base = sicrediNossoNumero(t);
  if (!base.ok()) return base;
  // The base and its digit make nine characters. NossoNumeroImpressao cuts the result at fixed
  // offsets and campoLivre counts on this width.
  return *base + digito(b, *base);
}

// ---- codes both layouts share ----

absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  // Both tables are indexed by the numeric value of OcorrenciaRemessa, so their order must follow
  // that enum and each needs 12 entries. A nullptr marks an instruction the layout does not offer.
  static constexpr const char* k240[] = {"01", "02", "06", "04", "05",    "07",
                                         "08", "09", "11", "10", nullptr, "31"};
  // The layouts disagree on some instructions: index 8 is "11" in CNAB 240 but "19" here, and
  // index 9 is "10" there but "18" here. Indexes 5 and 6 exist in CNAB 240 alone, and index 10 in
  // neither.
  static constexpr const char* k400[] = {"01",    "02", "06", "04", "05",    nullptr,
                                         nullptr, "09", "19", "18", nullptr, "31"};
  const bool c400 = l == Layout::kCnab400;
  // The range test guards the array access against a value outside the enum's first 12 entries;
  // such a value ends in the same error as a nullptr entry.
  if (o >= 0 && o < 12) {
    const char* c = c400 ? k400[o] : k240[o];
    if (c != nullptr) return std::string(c);
  }
  return errInstrucao(o, c400 ? Layout::kCnab400 : Layout::kCnab240);
}

// Lookup key for the document kind tables, whose own keys are in capitals: " dmi " and "DMI" have
// to find the same row.
std::string Chave(std::string_view especie) { return Maiusculas(Trim(especie)); }

// Document kind code for segment P. Kinds known to one layout only must be looked for in the right
// table: NPR and BP are here, NR and OS are in sicrediEspecie400.
std::string sicrediEspecie240(std::string_view especie) {
  static const std::map<std::string, std::string, std::less<>> kTabela = {
      {"DMI", "03"}, {"DSI", "05"}, {"DR", "06"}, {"LC", "07"}, {"NP", "12"},
      {"NPR", "13"}, {"NS", "16"},  {"RC", "17"}, {"ND", "19"}, {"BP", "32"}};
  auto it = kTabela.find(Chave(especie));
  // A kind missing from the table, or left blank, is sent as "99" and does not stop the
  // remittance.
  return it == kTabela.end() ? "99" : it->second;
}

std::string sicrediEspecie400(std::string_view especie) {
  static const std::map<std::string, std::string, std::less<>> kTabela = {
      {"DMI", "A"}, {"DR", "B"}, {"NP", "C"}, {"NR", "D"},  {"NS", "E"},
      {"RC", "G"},  {"LC", "H"}, {"ND", "I"}, {"DSI", "J"}, {"OS", "K"}};
  auto it = kTabela.find(Chave(especie));
  // An unknown kind falls back to "A", the same letter as DMI, so in CNAB 400 the two cannot be
  // told apart afterwards.
  return it == kTabela.end() ? "A" : it->second;
}

// Rewrites the lines in place. It is applied once to the finished file, so the record builders do
// not need to care about case.
void EmMaiusculas(Linhas* linhas) {
  for (std::string& l : *linhas) l = MaiusculasCnab(l);
}

// ---- CNAB 240 ----

Opcoes240 opcoes240(const Beneficiario& b) {
  // Starts from the common defaults and then replaces what Sicredi fills differently, so the
  // assignments must come after this call or the defaults would win.
  Opcoes240 o = Opcoes240Padrao(b, kInfo);
  o.TipoInscricao = TipoInscricao(b.CpfCnpj);
  o.NumeroInscricao = OnlyNumbers(b.CpfCnpj);
  // The agreement field goes out as 20 blanks. The return side matches this: lerRetorno240 clears
  // Convenio and reads the beneficiary code from that area.
  o.Convenio = Espacos(20);
  o.Agencia = NumeroStr(b.Agencia, 5);
  o.AgenciaDigito = " ";
  o.Conta = NumeroStr(b.Conta, 12);
  // A missing account digit becomes "0", the same choice segment P makes, while a missing agency
  // and account digit on the next line becomes a blank.
  o.ContaDigito = padRight(Trim(b.ContaDigito), 1, '0');
  o.DigitoAgenciaConta = padRight(Trim(b.DigitoAgenciaConta), 1, ' ');
  // Cleared on purpose, like the reserved area and the two messages below, so that no default text
  // reaches the file headers.
  o.CodigoBeneficiario.clear();
  o.NomeEmpresa = b.Nome;
  o.NomeBanco = kInfo.Nome;
  o.ReservadoArquivo.clear();
  o.Mensagem1.clear();
  o.Mensagem2.clear();
  return o;
}

// Builds the P, Q and R records of one title, in that order. n is the sequence number of the P
// record within the lot; Q and R take n + 1 and n + 2. Any error is found before the first record
// is built, so a title gives three lines or none.
absl::StatusOr<Linhas> segmentos240(const Beneficiario& b, const Titulo& t, int n) {
  absl::StatusOr<std::string> nn = nossoNumeroCompleto(b, t);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  // The first 17 columns of each segment: bank 748, lot 0001, record type 3, the sequence in five
  // digits, the segment letter, a blank and the movement code. All three segments of a title carry
  // the same movement.
  auto prefixo = [&](int seq, const char* letra) {
    return absl::StrCat("74800013", Numero(seq, 5), letra, " ", *mov);
  };

  // Code, date and amount form one block of 1 + 8 + 15 = 24 columns. The default is code 3 with
  // zeros, and the replacement below keeps the same widths so the later columns do not move.
  std::string juros = absl::StrCat("3", Zeros(8), Zeros(15));
  // Interest needs both an amount and a type. Types 2 and 3, which sicrediJurosDiario divides by
  // 30, go out as code 2; other nonzero types as code 1.
  if (t.Juros.Valor > 0 && t.Juros.Tipo != 0) {
    juros = absl::StrCat(t.Juros.Tipo == 2 || t.Juros.Tipo == 3 ? "2" : "1", DDMMAAAA(t.Juros.Data),
                         Centavos(15, t.Juros.Valor));
  }
  // Same 24-column shape as the interest block, but here the code for nothing to grant is 0. Type
  // 2 keeps code 2 and other nonzero types become 1.
  std::string desconto = absl::StrCat("0", Zeros(8), Zeros(15));
  if (t.Desconto.Valor > 0 && t.Desconto.Tipo != 0) {
    desconto = absl::StrCat(t.Desconto.Tipo == 2 ? "2" : "1", DDMMAAAA(t.Desconto.Data),
                            Centavos(15, t.Desconto.Valor));
  }
  // One digit of code and two of days. "300" stays in place when there are no days or the type is
  // 3 or 5.
  std::string protesto = "300";
  const int dias = t.Protesto.Dias, tipo = t.Protesto.Tipo;
  if (dias >= 1 && tipo != 3 && tipo != 5) {
    // Type 4 is the negative credit listing, which registros400 also keeps apart from protest.
    // Five days give "105" for protest and "805" for type 4, while type 4 with one or two days
    // does not reach the minimum of three and leaves "300".
    if (tipo != 4) {
      protesto = "1" + Numero(dias, 2);
    } else if (dias > 2) {
      protesto = "8" + Numero(dias, 2);
    }
  }
  // The fine is sent as a percentage of the title's value, however it was given. Segment R has a
  // fixed code 2 in front of this block, so an amount in money must not be put here.
  const double percentual = t.Multa.Percentual(t.Valor);
  const std::string multa = percentual > 0
                                ? absl::StrCat(DDMMAAAA(t.DataMulta()), Centavos(15, percentual))
                                : absl::StrCat(Zeros(8), Zeros(15));

  Linhas out;
  // The requested widths add up to 240. The nosso número fills the 20 columns from 38 with its
  // nine digits followed by zeros, so an unnumbered title gives 20 zeros. "11" or "22" after "111"
  // tells whether the bank or the beneficiary issues and delivers the slip.
  out.push_back(absl::StrCat(prefixo(n, "P"), NumeroStr(b.Agencia, 5), " ", NumeroStr(b.Conta, 12),
                             padRight(Trim(b.ContaDigito), 1, '0'), " ", padRight(*nn, 20, '0'),
                             "111", b.BancoEmite ? "11" : "22", PadRight(t.NumeroDocumento, 15),
                             DDMMAAAA(t.Vencimento), Centavos(15, t.Valor), "00000", " ",
                             sicrediEspecie240(t.EspecieDoc), t.Aceite ? "A" : "N",
                             DDMMAAAA(t.DataDocumento), juros, desconto, Centavos(15, t.ValorIOF),
                             Centavos(15, t.ValorAbatimento), PadRight(t.SeuNumeroEfetivo(), 25),
                             protesto, "1", "000", "09", Zeros(10), " "));

  const Pagador& pg = t.Pagador;
  // Street and number share one 40-column field. The comma is added just when there is a number,
  // so an address without one does not end in a loose separator.
  std::string endereco = Trim(pg.Logradouro);
  if (!Trim(pg.Numero).empty()) absl::StrAppend(&endereco, ", ", Trim(pg.Numero));
  // Defaults for a title without guarantor: type 0 and blanks. The three fields keep their widths
  // of 1, 15 and 40 in either case.
  std::string av_tipo = "0", av_doc = Espacos(15), av_nome = Espacos(40);
  if (t.Avalista) {
    // A guarantor without a document keeps type 0 and a blank document, yet the name is still
    // sent.
    if (!OnlyNumbers(t.Avalista->CpfCnpj).empty()) {
      av_tipo = TipoInscricao(t.Avalista->CpfCnpj);
      av_doc = NumeroStr(t.Avalista->CpfCnpj, 15);
    }
    av_nome = PadRight(t.Avalista->Nome, 40);
  }
  // The payer's document gets the same care as the guarantor's: blanks when it has no digits,
  // where the number format would otherwise write a numeric value into the 15 columns.
  out.push_back(
      absl::StrCat(prefixo(n + 1, "Q"), TipoInscricao(pg.CpfCnpj),
                   OnlyNumbers(pg.CpfCnpj).empty() ? Espacos(15) : NumeroStr(pg.CpfCnpj, 15),
                   PadRight(pg.Nome, 40), PadRight(endereco, 40), PadRight(pg.Bairro, 15),
                   NumeroStr(pg.CEP, 8), PadRight(pg.Cidade, 15), PadLeft(pg.UF, 2, ' '), av_tipo,
                   av_doc, av_nome, "000", Espacos(20), Espacos(8)));

  // Of this record only the fine varies. The second and third discounts, the messages and the
  // debit account are fixed zeros and blanks, and the record is written even for a title without a
  // fine so that each title has three segments.
  out.push_back(absl::StrCat(prefixo(n + 2, "R"), "0", Zeros(8), Zeros(15), "0", Zeros(8),
                             Zeros(15), "2", multa, Espacos(10), Espacos(40), Espacos(40),
                             Espacos(20), Zeros(8), Zeros(3), Zeros(5), "0", Zeros(12), " ", " ",
                             "0", Espacos(9)));
  return out;
}

// ---- CNAB 400 ----

std::string AAAAMMDD(const Data& d) {
  // Year first, as the CNAB 400 header and the registered detail want it: 5 March 2024 gives
  // "20240305". sicrediDataAAAAMMDD reads the same form back.
  const absl::CivilSecond c = d.Civil();
  return absl::StrFormat("%04d%02d%02d", c.year(), c.month(), c.day());
}

// Registered collection unless the modality names another one (3, say).
bool sicrediRegistrada(const Beneficiario& b) {
  // The whole modality is read as a number here, not just its first character. Blank, "1" and "01"
  // are registered, "3" is not, and text that is not all digits counts as registered.
  const std::string m = Trim(b.Modalidade);
  return m.empty() || !SoDigitos(m) || Inteiro(m) == 1;
}

// Decides whether the guarantor gets a record of type 6. Number and district are not required,
// although that record prints them when present.
bool sicrediAvalistaCompleto(const std::optional<Avalista>& a) {
  if (!a) return false;
  // Pointers avoid copying the strings. They refer to fields of the caller's object and are used
  // within this loop alone.
  for (const std::string* campo :
       {&a->Nome, &a->CpfCnpj, &a->Logradouro, &a->CEP, &a->UF, &a->Cidade}) {
    if (Trim(*campo).empty()) return false;
  }
  return true;
}

// CNAB 400 has one field for interest per day. Types 1 and 4 are already daily; types 2 and 3 are
// spread over 30 days, so 3.00 a month becomes 0.10. Any other type gives 0.
double sicrediJurosDiario(const Titulo& t) {
  switch (t.Juros.Tipo) {
    case 1:
    case 4:
      return t.Juros.Valor;
    case 2:
    case 3:
      return t.Juros.Valor / 30;
    default:
      return 0;
  }
}

std::string header400(const Beneficiario& b, const RemessaParams& p) {
  return absl::StrCat("01REMESSA01", PadRight("COBRANCA", 15), sicrediCodigoBeneficiario(b),
                      NumeroStr(b.CpfCnpj, 14), Espacos(31), "748", PadRight(kInfo.Nome, 15),
                      AAAAMMDD(p.dataGeracao()), Espacos(8), Numero(p.NumeroRemessa, 7),
                      Espacos(273), "2.00", "000001");
}

// linhas is the count of lines before the trailer, so its own number is one more: a header and
// three records make linhas 4 and the trailer 000005.
std::string trailer400(const Beneficiario& b, int linhas) {
  return absl::StrCat("91748", sicrediCodigoBeneficiario(b), Espacos(384), Numero(linhas + 1, 6));
}

absl::StatusOr<Linhas> registros400(const Beneficiario& b, const Titulo& t, const RemessaParams& p,
                                    int linhas) {
  // Writes one to three records for a title: the detail, then an optional message, then an
  // optional guarantor. linhas counts the lines already in the file, header included, so the first
  // title gets linhas = 1 and its detail is number 000002.
  absl::StatusOr<std::string> completo = nossoNumeroCompleto(b, t);
  if (!completo.ok()) return completo.status();
  // A title the bank will number has an empty string here and becomes nine zeros. The guarantor
  // record uses *completo instead, where the same case gives blanks.
  const std::string nn = PadLeft(*completo, 9, '0');
  // The same ten columns are repeated in the detail, message and guarantor records, which lets
  // them be matched to one title. The return gives this reference back as SeuNumero.
  const std::string referencia = PadRight(t.SeuNumeroEfetivo(), 10);
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();

  // "B" marks a slip that is one of several instalments. Without a total, both two-column fields
  // stay blank, and a total without a current instalment fills just the second.
  std::string impressao = "A", total = "  ", parcela = "  ";
  if (t.TotalParcelas > 0) {
    impressao = "B";
    total = Numero(t.TotalParcelas, 2);
    if (t.Parcela > 0) parcela = Numero(t.Parcela, 2);
  }
  // This flag is separate from the split by 30 in sicrediJurosDiario: types 2 and 4 are flagged
  // "B", while types 2 and 3 are divided. A change to the meaning of a type has to look at both
  // places.
  const std::string flag_juros = t.Juros.Tipo == 2 || t.Juros.Tipo == 4 ? "B" : "A";
  const std::string flag_desconto = t.Desconto.Tipo == 2 ? "B" : "A";
  // Definida() is tested before Dia(), and a year before 2000 is treated as no date. Both cases
  // leave six zeros.
  const std::string data_desconto =
      t.Desconto.Data.Definida() && t.Desconto.Data.Dia().year() >= 2000 ? DDMMAA(t.Desconto.Data)
                                                                         : Zeros(6);
  std::string protesto = Zeros(4), negativacao = Zeros(4);
  const int dias = t.Protesto.Dias, tipo = t.Protesto.Tipo;
  // Fewer than three days sends no instruction. Type 4 fills negativacao and the rest fill
  // protesto, so at most one of the two is nonzero: five days of protest give "0605" and leave the
  // other "0000".
  if (dias >= 3 && tipo != 3 && tipo != 5) {
    (tipo == 4 ? negativacao : protesto) = "06" + Numero(dias, 2);
  }
  const bool registrada = sicrediRegistrada(b);
  const std::string emite = b.BancoEmite ? "S" : "N";
  const Pagador& pg = t.Pagador;

  // Common start of the detail, columns 1 to 56. The nosso número begins at column 48, the column
  // lerRetorno400 also reads it from.
  std::string detalhe =
      absl::StrCat("1", registrada ? "A" : "C", registrada ? "A" : " ", impressao, Espacos(2),
                   Espacos(10), "A", flag_desconto, flag_juros, Espacos(28), nn);
  // Both branches add exactly 22 columns, 57 to 78, and keep the issuing flag at 72 and the
  // instalments at 75. Everything appended later depends on that equal width.
  if (registrada) {
    absl::StrAppend(&detalhe, Espacos(6), AAAAMMDD(p.dataGeracao()), " ", emite, " ",
                    b.BancoEmite ? "A" : "B", parcela, total);
  } else {
    absl::StrAppend(&detalhe, " B", Espacos(13), emite, Espacos(2), parcela, total);
  }
  // Columns 79 to 274, shared by both kinds. Where unregistered collection has no such field, the
  // conditional puts blanks or zeros of the same width: 4 for protest and for the listing, and 9 +
  // 13 = 22 zeros in place of the rebate.
  absl::StrAppend(&detalhe, Espacos(4), Zeros(10), Centavos(4, t.Multa.Percentual(t.Valor)),
                  Espacos(12), *mov, referencia, DDMMAA(t.Vencimento), Centavos(13, t.Valor),
                  Espacos(9), sicrediEspecie400(t.EspecieDoc),
                  registrada ? (t.Aceite ? "S" : "N") : " ", DDMMAA(t.DataDocumento),
                  registrada ? protesto : Espacos(4), Centavos(13, sicrediJurosDiario(t)),
                  data_desconto, Centavos(13, t.Desconto.Valor),
                  registrada ? negativacao : Espacos(4),
                  registrada ? Zeros(9) + Centavos(13, t.ValorAbatimento) : Zeros(22),
                  TipoInscricao(pg.CpfCnpj), registrada ? "0" : " ", NumeroStr(pg.CpfCnpj, 14),
                  PadRight(pg.Nome, 40));
  // Digits only, so "90000-000" becomes "90000000". A missing or short code is filled up with
  // blanks, not zeros.
  const std::string cep = PadRight(OnlyNumbers(pg.CEP), 8);
  // Again two branches of equal width, columns 275 to 394. The registered one ends in the
  // guarantor's document and name; the other uses that room for the payer's city and state.
  if (registrada) {
    std::string av_doc = Espacos(14), av_nome = Espacos(41);
    if (t.Avalista) {
      if (!OnlyNumbers(t.Avalista->CpfCnpj).empty()) av_doc = NumeroStr(t.Avalista->CpfCnpj, 14);
      av_nome = PadRight(t.Avalista->Nome, 41);
    }
    // With no city and state columns in this form, both are joined to the street, number and
    // district in the one 40-column field. Empty parts still leave their commas.
    absl::StrAppend(
        &detalhe,
        PadRight(absl::StrJoin({pg.Logradouro, pg.Numero, pg.Bairro, pg.Cidade, pg.UF}, ","), 40),
        "00000", "000000", " ", cep, "00000", av_doc, av_nome);
  } else {
    absl::StrAppend(
        &detalhe, PadRight(absl::StrJoin({pg.Logradouro, pg.Numero, pg.Bairro}, ","), 40), "00000",
        "000000", " ", cep, PadRight(pg.Cidade, 25), PadRight(pg.UF, 2), "00000", Espacos(28));
  }
  // The sequence number closes the record at columns 395 to 400.
  absl::StrAppend(&detalhe, Numero(linhas + 1, 6));

  Linhas out{std::move(detalhe)};
  const std::vector<std::string> instrucoes = Instrucoes(t);
  // The message record is left out when there is nothing to say and for occurrence 1, the one
  // codigoRemessa sends as "02".
  if (!instrucoes.empty() && t.Ocorrencia != 1) {
    std::string mensagem = absl::StrCat("2", Espacos(11), nn);
    // The record has room for four texts of 80 columns. Missing ones are filled with blanks to
    // keep the width, and instructions beyond the fourth are not sent.
    for (size_t i = 0; i < 4; ++i) {
      absl::StrAppend(&mensagem, PadRight(i < instrucoes.size() ? instrucoes[i] : "", 80));
    }
    // Takes the number right after the detail, which used linhas + 1.
    absl::StrAppend(&mensagem, referencia, Espacos(43), Numero(linhas + 2, 6));
    out.push_back(std::move(mensagem));
  }
  // An incomplete guarantor gets no record of its own; in registered collection the detail still
  // carries the name and document.
  if (sicrediAvalistaCompleto(t.Avalista)) {
    const Avalista& a = *t.Avalista;
    // The number is worked out from out.size() before this record is added, so it allows for the
    // optional message. With linhas = 1 it is 1 + 1 + 1 = 3 after the detail alone and 4 when a
    // message came between.
    out.push_back(
        absl::StrCat("6", PadLeft(*completo, 15, ' '), referencia, "00000",
                     NumeroStr(a.CpfCnpj, 14), PadRight(a.Nome, 41),
                     PadRight(absl::StrCat(a.Logradouro, ",", a.Numero, ",", a.Bairro, ","), 45),
                     PadRight(a.Cidade, 20), PadRight(OnlyNumbers(a.CEP), 8), PadRight(a.UF, 2),
                     Espacos(233), Numero(linhas + 1 + static_cast<int>(out.size()), 6)));
  }
  return out;
}

absl::StatusOr<Linhas> remessa400(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const RemessaParams& p) {
  // The header has to be in the list first, since the line numbers of the titles and of the
  // trailer count it.
  Linhas linhas{header400(b, p)};
  int registros = 0;
  // Each title is turned into records by registros400. The callback receives the number of records
  // before it, and the 1 added there stands for the header. A failing title ends the whole
  // remittance with its error.
  absl::Status s = AnexaTitulos(
      titulos, 400, "registro", &linhas, &registros,
      [&](const Titulo& t, int anteriores) { return registros400(b, t, p, 1 + anteriores); });
  if (!s.ok()) return s;
  // The size is read before the trailer is added, so it is the count of header and title records
  // that trailer400 expects.
  linhas.push_back(trailer400(b, static_cast<int>(linhas.size())));
  // Runs after the trailer is in place, so it works on the complete list of lines.
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- return tables ----

const TabelaOcorrencias kOcorrencias = {
    {"02", {kRegistroConfirmado, "02-Entrada Confirmada"}},
    {"03", {kRegistroRecusado, "03-Entrada Rejeitada"}},
    {"06", {kLiquidado, "06-Liquidação"}},
    {"09", {kBaixado, "09-Baixa"}},
    {"10", {kBaixado, "10-Baixado Conforme Instruções da Cooperativa de Crédito"}},
    {"12", {kAbatimentoConcedido, "12-Confirmação do Recebimento Instrução de Abatimento"}},
    {"13",
     {kAbatimentoCancelado, "13-Confirmação do Recebimento Instrução de Cancelamento Abatimento"}},
    {"14",
     {kVencimentoAlterado, "14-Confirmação do Recebimento Instrução Alteração de Vencimento"}},
    {"17", {kLiquidadoAposBaixa, "17-Liquidação após Baixa ou Liquidação Título não Registrado"}},
    {"19", {kInstrucaoProtestoRecebida, "19-Confirmação do Recebimento Instrução de Protesto"}},
    {"20",
     {kInstrucaoSustarProtestoRecebida,
      "20-Confirmação do Recebimento Instrução de Sustação/Cancelamento de Protesto"}},
    {"23", {kEncaminhadoACartorio, "23-Entrada de Título em Cartório"}},
    {"28", {kDebitoTarifas, "28-Débito de Tarifas/Custas"}},
    {"30", {kAlteracaoRejeitada, "30-Alteração Rejeitada"}},
    {"78", {kNegativacao, "78-Confirmação de Recebimento de Pedido de Negativação"}},
    {"79", {kNegativacao, "79-Confirmação de Recebimento de Pedido de Exclusão de Negativação"}},
    {"80", {kNegativacao, "80-Confirmação de Entrada de Negativação"}},
    {"81", {kInstrucaoRejeitada, "81-Entrada de Negativação Rejeitada"}},
    {"82", {kNegativacao, "82-Confirmação de Exclusão de Negativação"}},
    {"83", {kInstrucaoRejeitada, "83-Exclusão de Negativação Rejeitada"}},
    {"84", {kNegativacao, "84-Exclusão de Negativação por Outros Motivos"}},
    {"85", {kOutra, "85-Ocorrência Informacional por Outros Motivos"}},
};

// Occurrences of CNAB 240 alone. They cannot join the common table because 07, 24 and 27 mean
// something else in CNAB 400: 07 is a discount granted here but an intention to pay there.
const TabelaOcorrencias kOcorrencias240 = {
    {"07", {kDescontoConcedido, "07-Confirmação do Recebimento da Instrução de Desconto"}},
    {"08", {kDescontoCancelado, "08-Confirmação do Recebimento do Cancelamento do Desconto"}},
    {"24", {kRetiradoDeCartorio, "24-Retirada de Cartório e Manutenção em Carteira"}},
    {"25", {kBaixadoPorProtesto, "25-Protestado e Baixado"}},
    {"26", {kInstrucaoRejeitada, "26-Instrução Rejeitada"}},
    {"27", {kAlteracaoConfirmada, "27-Confirmação do Pedido de Alteração de Outros Dados"}},
    {"36", {kBaixaRejeitada, "36-Baixa Rejeitada"}},
    {"51", {kOutra, "51-Título DDA Reconhecido pelo Pagador"}},
    {"52", {kOutra, "52-Título DDA não Reconhecido pelo Pagador"}},
    {"91", {kOutra, "91-Intenção de Pagamento"}},
};

// Occurrences of CNAB 400 alone. None of the codes here or in the CNAB 240 table repeats one of
// the common table; a new code that does would make the result depend on the search order in
// ocorrencia.
const TabelaOcorrencias kOcorrencias400 = {
    {"07", {kOutra, "07-Intenção de Pagamento"}},
    {"15", {kLiquidadoEmCartorio, "15-Liquidação em Cartório"}},
    {"24", {kRegistroRecusado, "24-Entrada Rejeitada por CEP Irregular"}},
    {"27", {kBaixaRejeitada, "27-Baixa Rejeitada"}},
    {"29", {kOcorrenciasDoPagador, "29-Rejeição do Pagador"}},
    {"32", {kInstrucaoRejeitada, "32-Instrução Rejeitada"}},
    {"33", {kAlteracaoConfirmada, "33-Confirmação de Pedido de Alteração de Outros Dados"}},
    {"34", {kRetiradoDeCartorio, "34-Retirado de Cartório e Manutenção em Carteira"}},
    {"35", {kOcorrenciasDoPagador, "35-Aceite do Pagador"}},
};

// Reasons for occurrences 02, 03, 26 and 30 of CNAB 240. A confirmed entry uses it as well, which
// is why it also holds plain notices such as A4, P1 and P2. Codes with no row get a general text
// from sicrediMotivo240.
const TabelaMotivos kMotivosRejeicao = {
    {"01", "01 - Código do banco inválido"},
    {"02", "02 - Código do registro detalhe inválido"},
    {"03", "03 - Código do segmento inválido"},
    {"04", "04 - Código de movimento não permitido para carteira"},
    {"05", "05 - Código de movimento inválido"},
    {"06", "06 - Tipo/Número de inscrição do cedente inválidos"},
    {"07", "07 - Agência/Conta/DV inválido"},
    {"08", "08 - Nosso número inválido"},
    {"09", "09 - Nosso número duplicado"},
    {"10", "10 - Carteira inválida"},
    {"11", "11 - Forma de cadastramento do título inválido"},
    {"12", "12 - Tipo de documento inválido"},
    {"13", "13 - Identificação da emissão do bloqueto inválida"},
    {"14", "14 - Identificação da distribuição do bloqueto inválida"},
    {"15", "15 - Características da cobrança incompatíveis"},
    {"16", "16 - Data de vencimento inválida"},
    {"17", "17 - Data de vencimento anterior à data de emissão"},
    {"18", "18 - Vencimento fora do prazo de operação"},
    {"19", "19 - Título a cargo de bancos correspondentes com vencimento inferior a XX dias"},
    {"20", "20 - Valor do título inválido"},
    {"21", "21 - Espécie do título inválida"},
    {"22", "22 - Espécie do título não permitida para a carteira"},
    {"23", "23 - Aceite inválido"},
    {"24", "24 - Data da emissão inválida"},
    {"25", "25 - Data da emissão posterior a data de entrada"},
    {"26", "26 - Código de juros de mora inválido"},
    {"27", "27 - Valor/Taxa de juros de mora inválido"},
    {"28", "28 - Código do desconto inválido"},
    {"29", "29 - Valor do desconto maior ou igual ao valor do título"},
    {"30", "30 - Desconto a conceder não confere"},
    {"31", "31 - Concessão de desconto - já existe desconto anterior"},
    {"32", "32 - Valor do IOF inválido"},
    {"33", "33 - Valor do abatimento inválido"},
    {"34", "34 - Valor do abatimento maior ou igual ao valor do título"},
    {"35", "35 - Valor a conceder não confere"},
    {"36", "36 - Concessão de abatimento - já existe abatimento anterior"},
    {"37", "37 - Código para protesto inválido"},
    {"38", "38 - Prazo para protesto/negativação inválido"},
    {"39", "39 - Pedido de protesto não permitido para o título"},
    {"40", "40 - Título com ordem de protesto/pedido de negativação emitido"},
    {"41", "41 - Pedido de cancelamento/sustação para títulos sem instrução de protesto"},
    {"42", "42 - Código para baixa/devolução inválido"},
    {"43", "43 - Prazo para baixa/devolução inválido"},
    {"44", "44 - Código da moeda inválido"},
    {"45", "45 - Nome do sacado não informado"},
    {"46", "46 - Tipo/Número de inscrição do sacado inválidos"},
    {"47", "47 - Endereço do sacado não informado"},
    {"48", "48 - CEP inválido"},
    {"49", "49 - CEP sem praça de cobrança (não localizado)"},
    {"50", "50 - CEP referente a um banco correspondente"},
    {"51", "51 - CEP incompatível com a Unidade da Federação"},
    {"52", "52 - Unidade da Federação inválida"},
    {"53", "53 - Tipo/Número de inscrição do sacador/avalista inválidos"},
    {"54", "54 - Sacador/Avalista não informado"},
    {"55", "55 - Nosso número no banco correspondente não informado"},
    {"56", "56 - Código do banco correspondente não informado"},
    {"57", "57 - Código da multa inválido"},
    {"58", "58 - Data da multa inválida"},
    {"59", "59 - Valor/Percentual da multa inválido"},
    {"60", "60 - Movimento para título não cadastrado"},
    {"61", "61 - Alteração da agência cobradora/DV inválida"},
    {"62", "62 - Tipo de impressão inválido"},
    {"63", "63 - Entrada para título já cadastrado"},
    {"64", "64 - Número da linha inválido"},
    {"79", "79 - Data juros de mora inválido"},
    {"80", "80 - Data do desconto inválida"},
    {"84", "84 - Número autorização inexistente"},
    {"85", "85 - Título com pagamento vinculado"},
    {"86", "86 - Seu Número inválido"},
    {"87", "87 - e-mail/SMS enviado"},
    {"88", "88 - e-mail lido"},
    {"89", "89 - e-mail/SMS devolvido - endereço de e-mail ou número do celular incorreto"},
    {"90", "90 - e-mail devolvido - caixa postal cheia"},
    {"91", "91 - e-mail/número do celular do sacado não informado"},
    {"92", "92 - Sacado optante por Bloqueto Eletrônico - e-mail não enviado"},
    {"93", "93 - Código para emissão de bloqueto não permite envio de e-mail"},
    {"94", "94 - Código da Carteira inválido para envio e-mail"},
    {"95", "95 - Contrato não permite o envio de e-mail"},
    {"96", "96 - Número de contrato inválido"},
    {"97",
     "97 - Rejeição da alteração do prazo limite de recebimento (a data deve ser informada no "
     "campo 28.3.p)"},
    {"98", "98 - Rejeição de dispensa de prazo limite de recebimento"},
    {"99", "99 - Rejeição da alteração do número do título dado pelo cedente"},
    {"A1", "A1 - Rejeição da alteração do número controle do participante"},
    {"A2", "A2 - Rejeição da alteração dos dados do sacado"},
    {"A3", "A3 - Rejeição da alteração dos dados do sacador/avalista"},
    {"A4", "A4 - Sacado DDA"},
    {"A5", "A5 - Registro rejeitado - título já liquidado"},
    {"A6", "A6 - Código do convenente inválido ou encerrado"},
    {"A7", "A7 - Título já se encontra na situação pretendida"},
    {"A8", "A8 - Valor do abatimento inválido para cancelamento"},
    {"P1", "P1 - Confirmado com QR Code"},
    {"P2", "P2 - Confirmado sem QR Code"},
    {"P3", "P3 - Chave inválida"},
    {"P6", "P6 - TXID em duplicidade/inválido"},
};

// Reasons for occurrence 28 of CNAB 240. The numbers overlap with the other tables, 03 being a
// rejection, a fee or a payment at the counter, so the occurrence must be known before a reason
// can be read.
const TabelaMotivos kMotivosTarifa = {
    {"01", "01 - Tarifa de extrato de posição"},
    {"02", "02 - Tarifa de manutenção de título vencido"},
    {"03", "03 - Tarifa de sustação"},
    {"04", "04 - Tarifa de protesto"},
    {"05", "05 - Tarifa de outras instruções"},
    {"06", "06 - Tarifa de outras ocorrências"},
    {"08", "08 - Custas de protesto"},
    {"09", "09 - Custas de sustação de protesto"},
    {"10", "10 - Custas de cartório distribuidor"},
    {"11", "11 - Custas de edital"},
    {"12", "12 - Tarifa sobre devolução de título vencido"},
    {"13", "13 - Tarifa sobre registro cobrada na baixa/liquidação"},
    {"17", "17 - Tarifa sobre prorrogação de vencimento"},
    {"18", "18 - Tarifa sobre alteração de abatimento/desconto"},
    {"19", "19 - Tarifa sobre arquivo mensal (em ser)"},
    {"20", "20 - Tarifa sobre emissão de bloqueto pré-emitido pelo banco"},
    {"S4", "S4 - Tarifa de inclusão negativação"},
    {"S5", "S5 - Tarifa de exclusão negativação"},
};

// Ways a title was paid, for occurrences 06 and 17 of CNAB 240, and the second choice for
// occurrence 09.
const TabelaMotivos kMotivosLiquidacao = {
    {"01", "01 - Por saldo"},
    {"02", "02 - Por conta"},
    {"03", "03 - Liquidação no guichê de caixa em dinheiro"},
    {"04", "04 - Compensação eletrônica"},
    {"05", "05 - Compensação convencional"},
    {"06", "06 - Por meio eletrônico"},
    {"07", "07 - Após feriado local"},
    {"08", "08 - Em cartório"},
    {"30", "30 - Liquidação no guichê de caixa em cheque"},
    {"31", "31 - Liquidação em banco correspondente"},
    {"61", "61 - Liquidação PIX"},
};

// Reasons for occurrence 09 of CNAB 240. Its codes, 09 to 15, do not appear among the payment
// reasons, so looking in both tables cannot give two answers.
const TabelaMotivos kMotivosBaixa = {
    {"09", "09 - Comandada banco"},           {"10", "10 - Comandada cliente arquivo"},
    {"11", "11 - Comandada cliente on-line"}, {"12", "12 - Decurso prazo - cliente"},
    {"13", "13 - Decurso prazo - banco"},     {"14", "14 - Protestado"},
    {"15", "15 - Título excluído"},
};

// In CNAB 400 each occurrence has its own reasons. Row "00" matters here because motivos400
// reports a blank first reason as "00", and this row supplies its text.
const TabelaMotivos kMotivos400_02 = {
    {"00", "00-Ocorrência aceita, entrada confirmada"},
};

// Reasons for a refused entry. Some codes have other words elsewhere, A3 and A4 in the table of
// occurrence 32 for example, so the tables should not be merged.
const TabelaMotivos kMotivos400_03 = {
    {"A1", "A1-Praça do sacado não cadastrada"},
    {"A2", "A2-Tipo de cobrança do título divergente com a praça do sacado"},
    {"A3", "A3-Agência depositária divergente: atualiza o cadastro de praças da agência cedente"},
    {"A4",
     "A4-Beneficiário não cadastrado ou possui CNPJ/CPF inválido (título emitido contendo sacado e "
     "emitente iguais)"},
    {"A6", "A6-Data da instrução/ocorrência inválida"},
    {"B4", "B4-Tipo de moeda inválido"},
    {"B5", "B5-Tipo de desconto/juros inválido"},
    {"B6", "B6-Mensagem padrão não cadastrada"},
    {"B7", "B7-Seu número inválido"},
    {"B8", "B8-Percentual de multa inválido"},
    {"B9", "B9-Valor ou percentual de juros inválido"},
    {"C1", "C1-Data limite para concessão de desconto inválida"},
    {"C2", "C2-Aceite do título inválido"},
    {"C3", "C3-Campo alterado na instrução 31 - alteração de outros dados inválido"},
    {"C4", "C4-Título ainda não foi confirmado pela centralizadora"},
    {"C5", "C5-Título rejeitado pela centralizadora"},
    {"C6", "C6-Título já liquidado"},
    {"C7", "C7-Título já baixado"},
    {"C8", "C8-Existe mesma instrução pendente de confirmação para este título"},
    {"C9", "C9-Instrução prévia de concessão de abatimento não existe ou não confirmada"},
    {"D5", "D5-Quantidade inválida no pedido de bloquetos pré-impressos da cobrança sem registro"},
    {"D7", "D7-Cidade ou Estado do sacado não informado"},
    {"D9", "D9-Registro mensagem para título não cadastrado"},
    {"F6", "F6-Nosso número/Número da parcela fora de sequência - total de parcelas inválido"},
    {"H7", "H7-Espécie de documento necessita cedente ou avalista PJ"},
    {"H9", "H9-Dados do título não conferem com disquete"},
    {"I1", "I1-Sacado e sacador avalista são a mesma pessoa"},
    {"I2", "I2-Aguardar um dia útil após o vencimento para protestar"},
    {"I3", "I3-Data do vencimento rasurada"},
    {"I4", "I4-Vencimento - extenso não confere com número"},
    {"I5", "I5-Falta data de vencimento no título"},
    {"I6", "I6-DM/DMI sem comprovante autenticado ou declaração"},
    {"I7", "I7-Comprovante ilegível para conferência e microfilmagem"},
    {"I8", "I8-Nome solicitado não confere com emitente ou sacado"},
    {"I9", "I9-Confirmar se são 2 emitentes. Se sim, indicar os dados dos 2"},
    {"J1", "J1-Endereço do sacado igual ao do sacador ou do portador"},
    {"J2", "J2-Endereço do apresentante incompleto ou não informado"},
    {"J3", "J3-Rua/número inexistente no endereço"},
    {"J4", "J4-Falta endosso do favorecido para o apresentante"},
    {"J5", "J5-Data da emissão rasurada"},
    {"J6", "J6-Falta assinatura do sacador do título"},
    {"J7", "J7-Nome do apresentante não informado/incompleto/incorreto"},
    {"J8", "J8-Erro de preenchimento do título"},
    {"J9", "J9-Título com direito de regresso vencido"},
    {"K1", "K1-Título apresentado em duplicidade"},
    {"K2", "K2-Título já protestado"},
    {"K3", "K3-Letra de câmbio vencida - falta aceite do sacado"},
    {"K4", "K4-Falta declaração do saldo assinada no título"},
    {"K5", "K5-Contrato de câmbio - falta conta gráfica"},
    {"K6", "K6-Ausência do documento físico"},
    {"K7", "K7-Sacado falecido"},
    {"K8", "K8-Sacado apresentou quitação do título"},
    {"K9", "K9-Título de outra jurisdição territorial"},
    {"L1", "L1-Título com emissão anterior a concordata do sacado"},
    {"L2", "L2-Sacado consta na lista de falência"},
    {"L3", "L3-Apresentante não aceita publicação de edital"},
    {"L4", "L4-Dados do sacado em branco ou inválido"},
    {"L7",
     "L7-Não permitido cadastro de boleto com negativação automática e protesto automático "
     "simultaneamente"},
    {"02", "02-Código do registro detalhe inválido"},
    {"03", "03-Código da ocorrência inválido"},
    {"04", "04-Código da ocorrência não permitida para a carteira"},
    {"05", "05-Código de ocorrência não numérico"},
    {"08", "08-Nosso número inválido"},
    {"09", "09-Nosso número duplicado"},
    {"10", "10-Carteira inválida"},
    {"16", "16-Data de vencimento inválida"},
    {"18", "18-Vencimento fora do prazo de operação"},
    {"20", "20-Valor do título inválido"},
    {"21", "21-Espécie do título inválida"},
    {"22", "22-Espécie não permitida para a carteira"},
    {"24", "24-Data de emissão inválida"},
    {"38", "38-Prazo para protesto inválido"},
    {"44", "44-Agência cedente não prevista"},
    {"45", "45-Nome do sacado inválido"},
    {"46", "46-Tipo/número de inscrição do sacado inválidos"},
    {"47", "47-Endereço do sacado não informado"},
    {"48", "48-CEP inválido"},
    {"49", "49-Número de inscrição do sacador/avalista inválido"},
    {"50", "50-Sacador/avalista não informado"},
    {"63", "63-Entrada para título já cadastrado"},
};

// Reasons for a payment. The table of occurrence 17 repeats A8, C6, C7, H5, H6 and H8 with the
// same texts, so a change to one of them belongs in both.
const TabelaMotivos kMotivos400_06 = {
    {"00", "00-Ocorrência aceita, liquidação normal"},
    {"A8", "A8-Recebimento da liquidação fora da rede Sicredi - via compensação eletrônica"},
    {"C6", "C6-Título já liquidado"},
    {"C7", "C7-Título já baixado"},
    {"H5", "H5-Recebimento de liquidação fora da rede Sicredi - VLB inferior - via compensação"},
    {"H6", "H6-Recebimento de liquidação fora da rede Sicredi - VLB superior - via compensação"},
    {"H8", "H8-Recebimento de liquidação fora da rede Sicredi - contingência via Compe"},
    {"X0", "X0-Pago com cheque"},
    {"X1", "X1-Regularização centralizadora - rede Sicredi"},
    {"X2", "X2-Regularização centralizadora - compensação"},
    {"X3", "X3-Regularização centralizadora - banco correspondente"},
    {"X4", "X4-Regularização centralizadora - VLB inferior - via compensação"},
    {"X5", "X5-Regularização centralizadora - VLB superior - via compensação"},
    {"X6", "X6-Pago com cheque - bloqueado 24 horas"},
    {"X7", "X7-Pago com cheque - bloqueado 48 horas"},
    {"X8", "X8-Pago com cheque - bloqueado 72 horas"},
    {"X9", "X9-Pago com cheque - bloqueado 96 horas"},
    {"XA", "XA-Pago com cheque - bloqueado 120 horas"},
    {"XB", "XB-Pago com cheque - bloqueado 144 horas"},
};

const TabelaMotivos kMotivos400_07 = {
    {"H5", "H5-Recebimento de liquidação fora da rede Sicredi - VLB inferior - via compensação"},
};

const TabelaMotivos kMotivos400_09 = {
    {"00", "00-Ocorrência aceita, baixado automaticamente via arquivo"},
};

// Code 14 is a protested title here, as in the CNAB 240 write-off table; the other rows of that
// table have no match in this layout.
const TabelaMotivos kMotivos400_10 = {
    {"00", "00-Ocorrência aceita, baixado conforme instruções na agência"},
    {"14", "14-Título protestado"},
};

const TabelaMotivos kMotivos400_12 = {
    {"00", "00-Ocorrência aceita, abatimento concedido"},
};

const TabelaMotivos kMotivos400_13 = {
    {"00", "00-Ocorrência aceita, abatimento cancelado"},
};

const TabelaMotivos kMotivos400_14 = {
    {"00", "00-Ocorrência aceita, vencimento alterado"},
};

const TabelaMotivos kMotivos400_15 = {
    {"00", "00-Ocorrência aceita, liquidação em cartório"},
};

const TabelaMotivos kMotivos400_17 = {
    {"00", "00-Ocorrência aceita, liquidação após baixa"},
    {"A8", "A8-Recebimento da liquidação fora da rede Sicredi - via compensação eletrônica"},
    {"C6", "C6-Título já liquidado"},
    {"C7", "C7-Título já baixado"},
    {"H5", "H5-Recebimento de liquidação fora da rede Sicredi - VLB inferior - via compensação"},
    {"H6", "H6-Recebimento de liquidação fora da rede Sicredi - VLB superior - via compensação"},
    {"H8", "H8-Recebimento de liquidação fora da rede Sicredi - contingência via Compe"},
};

const TabelaMotivos kMotivos400_20 = {
    {"00", "00-Ocorrência aceita, sustação de protesto"},
};

// There is no "00" row, so an entry at the notary without a reason gets the general text from
// sicrediMotivo400.
const TabelaMotivos kMotivos400_23 = {
    {"G2", "G2-Título aceito: sem a assinatura do sacado"},
    {"G3", "G3-Título aceito: rasurado ou rasgado"},
    {"G4", "G4-Título aceito: falta título (agência cedente deverá enviá-lo)"},
    {"G6", "G6-Título aceito: sem endosso ou cedente irregular"},
    {"G7", "G7-Título aceito: valor por extenso diferente do valor numérico"},
};

const TabelaMotivos kMotivos400_24 = {
    {"48", "48-CEP irregular"},
};

const TabelaMotivos kMotivos400_27 = {
    {"00", "00-Ocorrência aceita, baixa rejeitada"},
    {"07", "07-Agência/Conta/dígito inválidos"},
    {"08", "08-Nosso número inválido"},
    {"10", "10-Carteira inválida"},
    {"15", "15-Agência/Carteira/Conta/nosso número inválidos"},
    {"40", "40-Título com ordem de protesto emitida"},
    {"60", "60-Movimento para título não cadastrado"},
    {"A1", "A1-Praça do sacado não cadastrada"},
    {"C5", "C5-Título rejeitado pela centralizadora"},
    {"C6", "C6-Título já liquidado"},
    {"C7", "C7-Título já baixado"},
};

// Here the codes are fees: 08 is a notary cost, while in most tables for rejections it is an
// invalid nosso número. The lookup by occurrence keeps them apart.
const TabelaMotivos kMotivos400_28 = {
    {"03", "03-Tarifa de sustação"},
    {"04", "04-Tarifa de protesto"},
    {"08", "08-Tarifa de custas de protesto"},
    {"A9", "A9-Tarifa de manutenção de título vencido"},
    {"B1", "B1-Tarifa de baixa da carteira"},
    {"B2", "B2-Não implementado"},
    {"B3", "B3-Tarifa de registro de entrada do título"},
    {"E1", "E1-Não implementado"},
    {"F5", "F5-Tarifa de entrada na rede Sicredi"},
    {"S4", "S4-Tarifa de inclusão negativação"},
    {"S5", "S5-Tarifa de exclusão negativação"},
};

const TabelaMotivos kMotivos400_29 = {
    {"M2", "M2-Não reconhecimento da dívida pelo sacado"},
};

const TabelaMotivos kMotivos400_30 = {
    {"01", "01-Código do banco inválido"},
    {"05", "05-Código da ocorrência não numérico"},
    {"08", "08-Nosso número inválido"},
    {"15", "15-Agência/Carteira/Conta/nosso número inválidos"},
    {"28", "28-Não implementado"},
    {"29", "29-Valor do desconto maior/igual ao valor do título"},
    {"33", "33-Valor do abatimento inválido"},
    {"34", "34-Valor do abatimento maior/igual ao valor do título"},
    {"38", "38-Prazo para protesto inválido"},
    {"39", "39-Pedido de protesto não permitido para o título"},
    {"40", "40-Título com ordem de protesto emitido"},
    {"60", "60-Movimento para título não cadastrado"},
    {"C5", "C5-Título rejeitado pela centralizadora"},
    {"C6", "C6-Título já liquidado"},
    {"C7", "C7-Título já baixado"},
};

// Reasons for a refused instruction. Codes such as 40 and 60 also stand in the tables of
// occurrences 27 and 30, each with its own wording.
const TabelaMotivos kMotivos400_32 = {
    {"A1", "A1-Praça do sacado não cadastrada"},
    {"A2", "A2-Tipo de cobrança do título divergente com a praça do sacado"},
    {"A3",
     "A3-Cooperativa/agência depositária divergente: atualiza o cadastro de praças da "
     "coop./agência beneficiária"},
    {"A4", "A4-Cedente não cadastrado ou possui CNPJ/CPF inválido"},
    {"A5", "A5-Sacado não cadastrado"},
    {"A6", "A6-Data da instrução/ocorrência inválida"},
    {"B4", "B4-Tipo de moeda inválido"},
    {"B5", "B5-Tipo de desconto/juros inválido"},
    {"B6", "B6-Mensagem padrão não cadastrada"},
    {"B7", "B7-Seu número inválido"},
    {"B8", "B8-Percentual de multa inválido"},
    {"B9", "B9-Valor ou percentual de juros inválido"},
    {"C4", "C4-Título ainda não foi confirmado pela centralizadora"},
    {"C5", "C5-Título rejeitado pela centralizadora"},
    {"C6", "C6-Título já liquidado"},
    {"C7", "C7-Título já baixado"},
    {"C8", "C8-Existe mesma instrução pendente de confirmação para este título"},
    {"C9", "C9-Instrução prévia de concessão de abatimento não existe ou não confirmada"},
    {"D1", "D1-Título dentro do prazo de vencimento (em dia)"},
    {"D2", "D2-Espécie de documento não permite protesto/negativação de título"},
    {"F3", "F3-Instrução inválida, este título está caucionado/descontado"},
    {"F7", "F7-Falta de comprovante de prestação de serviço"},
    {"F8", "F8-Nome do cedente incompleto/incorreto"},
    {"F9", "F9-CNPJ/CPF incompatível com o nome do sacado/sacador avalista"},
    {"G1", "G1-CNPJ/CPF do sacador incompatível com a espécie"},
    {"G4", "G4-Título aceito: falta título (cooperativa/ag. beneficiária deverá enviá-lo)"},
    {"G5", "G5-Praça de pagamento incompatível com o endereço"},
    {"G8", "G8-Linha digitável maior que o valor do título"},
    {"G9", "G9-Tipo de endosso inválido"},
    {"H1", "H1-Nome do sacador incompleto/incorreto"},
    {"I9", "I9-Não previsto no manual"},
    {"J3", "J3-Rua/Número inexistente no endereço"},
    {"J8", "J8-Erro de preenchimento do título"},
    {"K1", "K1-Título apresentado em duplicidade"},
    {"K9", "K9-Título de outra jurisdição territorial"},
    {"L3", "L3-Apresentante não aceita publicação de edital"},
    {"L4", "L4-Dados do sacado em branco ou inválido"},
    {"L6", "L6-Tipo de comando de instrução inválida para beneficiário pessoa física"},
    {"01", "01-Código do banco inválido"},
    {"02", "02-Código do registro detalhe inválido"},
    {"03", "03-Código da ocorrência inválido"},
    {"04", "04-Código de ocorrência não permitida para a carteira"},
    {"05", "05-Código de ocorrência não numérico"},
    {"07", "07-Agência/Conta/dígito inválidos"},
    {"08", "08-Nosso número inválido"},
    {"10", "10-Carteira inválida"},
    {"15", "15-Agência/Carteira/Conta/nosso número inválidos"},
    {"16", "16-Data de vencimento inválida"},
    {"17", "17-Data de vencimento anterior à data de emissão"},
    {"21", "21-Espécie do título inválida"},
    {"22", "22-Espécie não permitida para a carteira"},
    {"24", "24-Data de emissão inválida"},
    {"29", "29-Valor do desconto maior/igual ao valor do título"},
    {"31", "31-Concessão de desconto - existe desconto anterior"},
    {"33", "33-Valor do abatimento inválido"},
    {"34", "34-Valor do abatimento maior/igual ao valor do título"},
    {"36", "36-Concessão de abatimento - existe abatimento anterior"},
    {"38", "38-Prazo para protesto inválido"},
    {"39", "39-Pedido de protesto não permitido para o título"},
    {"40", "40-Título com ordem de protesto emitido"},
    {"41", "41-Pedido cancelamento/sustação sem instrução de protesto"},
    {"45", "45-Nome do sacado inválido"},
    {"46", "46-Tipo/número de inscrição do sacado inválidos"},
    {"47", "47-Endereço do sacado não informado"},
    {"60", "60-Movimento para título não cadastrado"},
};

const TabelaMotivos kMotivos400_33 = {
    {"H4", "H4-Alteração de carteira"},
};

// An unlisted reason for this occurrence, or for 83, gets the text for unidentified reasons,
// although both have a table; see sicrediMotivo400.
const TabelaMotivos kMotivos400_81 = {
    {"S1", "S1-Rejeitado pela empresa de negativação parceira"},
};

const TabelaMotivos kMotivos400_83 = {
    {"S1", "S1-Rejeitado pela empresa de negativação parceira"},
};

const TabelaMotivos kMotivos400_84 = {
    {"N1", "N1-Decurso de prazo"},
    {"N2", "N2-Determinação judicial"},
    {"N3", "N3-Solicitação de empresa conveniada"},
    {"N4", "N4-Devolução de comunicado pelos Correios"},
    {"N5", "N5-Diversos"},
};

const TabelaMotivos kMotivos400_85 = {
    {"N4", "N4-Devolução de comunicado pelos Correios"},
    {"N5", "N5-Diversos"},
};

// Index from occurrence to its CNAB 400 reasons, built at the first call. A table defined above
// has no effect until it is entered here. Occurrences 34, 35, 78, 79, 80 and 82 have none, and 19
// is handled by motivos400.
const std::map<std::string_view, const TabelaMotivos*>& motivosPorOcorrencia400() {
  static const std::map<std::string_view, const TabelaMotivos*> kTabelas = {
      {"02", &kMotivos400_02}, {"03", &kMotivos400_03}, {"06", &kMotivos400_06},
      {"07", &kMotivos400_07}, {"09", &kMotivos400_09}, {"10", &kMotivos400_10},
      {"12", &kMotivos400_12}, {"13", &kMotivos400_13}, {"14", &kMotivos400_14},
      {"15", &kMotivos400_15}, {"17", &kMotivos400_17}, {"20", &kMotivos400_20},
      {"23", &kMotivos400_23}, {"24", &kMotivos400_24}, {"27", &kMotivos400_27},
      {"28", &kMotivos400_28}, {"29", &kMotivos400_29}, {"30", &kMotivos400_30},
      {"32", &kMotivos400_32}, {"33", &kMotivos400_33}, {"81", &kMotivos400_81},
      {"83", &kMotivos400_83}, {"84", &kMotivos400_84}, {"85", &kMotivos400_85}};
  return kTabelas;
}

// Searches the table of the layout and the common one. A layout other than CNAB 400 is treated as
// CNAB 240.
std::pair<TipoOcorrencia, std::string> ocorrencia(Layout l, const std::string& codigo) {
  return ProcuraOcorrencia(
      {l == Layout::kCnab400 ? &kOcorrencias400 : &kOcorrencias240, &kOcorrencias}, codigo);
}

// Returns an empty text both for a missing table and for an unknown code. The callers take empty
// as not found, so no row may have an empty text.
std::string Procura(const TabelaMotivos* tabela, const std::string& codigo) {
  if (tabela == nullptr) return "";
  auto it = tabela->find(codigo);
  return it == tabela->end() ? "" : std::string(it->second);
}

// Chooses the table by the occurrence and falls back to a general text, so the result is never
// empty.
std::string sicrediMotivo240(const std::string& o, const std::string& codigo) {
  std::string texto;
  if (o == "02" || o == "03" || o == "26" || o == "30") {
    texto = Procura(&kMotivosRejeicao, codigo);
  } else if (o == "06" || o == "17") {
    texto = Procura(&kMotivosLiquidacao, codigo);
  } else if (o == "09") {
    texto = Procura(&kMotivosBaixa, codigo);
    // A write-off may also carry a payment reason: 09 with reason 08 is not in kMotivosBaixa and
    // is answered by "08 - Em cartório".
    if (texto.empty()) texto = Procura(&kMotivosLiquidacao, codigo);
  } else if (o == "28") {
    texto = Procura(&kMotivosTarifa, codigo);
  }
  // Also reached by occurrences with no table at all: 12 with reason 00 gives "00 - Outros
  // motivos". The code is kept in the text so an unknown reason can still be looked up.
  return texto.empty() ? absl::StrCat(PadLeft(codigo, 2, '0'), " - Outros motivos") : texto;
}

// Same idea as sicrediMotivo240, but through the index of tables and with two different fallback
// texts.
std::string sicrediMotivo400(const std::string& o, const std::string& codigo) {
  const auto& tabelas = motivosPorOcorrencia400();
  auto it = tabelas.find(o);
  const std::string texto = it == tabelas.end() ? "" : Procura(it->second, codigo);
  if (!texto.empty()) return texto;
  // Occurrences without a table, and 81 and 83 even with one, say "Motivos não identificados"; the
  // rest say "Outros Motivos". So 34 with 00 gives the first text and 03 with an unlisted ZZ gives
  // the second.
  if (it == tabelas.end() || o == "81" || o == "83")
    return absl::StrCat(PadLeft(codigo, 2, '0'), " - Motivos não identificados");
  return absl::StrCat(PadLeft(codigo, 2, '0'), " - Outros Motivos");
}

// An all-digit reason is looked up with two digits at least ("5" finds 05).
std::string motivo(Layout l, const std::string& o, const std::string& m) {
  std::string codigo = Trim(m);
  // Codes with a letter, such as A8, are left alone, and an empty code stays empty and falls
  // through to the general text.
  if (!codigo.empty() && SoDigitos(codigo)) codigo = Numero(Inteiro(codigo), 2);
  return l == Layout::kCnab400 ? sicrediMotivo400(o, codigo) : sicrediMotivo240(o, codigo);
}

// ---- return files ----

Data sicrediDataAAAAMMDD(std::string_view s) {
  // The length test comes before the cuts, because substr throws when its start lies beyond the
  // end. A field of another length gives an undefined date.
  if (Caracteres(s) != 8) return Data();
  // Reorders the parts for the day-first parser: "20240305" becomes "05" + "03" + "2024".
  const std::string d(s);
  return ParseDataDDMMAAAA(absl::StrCat(d.substr(6, 2), d.substr(4, 2), d.substr(0, 4)));
}

// Tells a company's CNPJ from a personal CPF padded with zeros, since both arrive in the same
// 14-column header field.
bool sicrediCnpjValido(std::string_view s) {
  if (s.size() != 14 || !SoDigitos(s)) return false;
  // The first check digit covers 12 digits and the second covers 13, the first check digit
  // included. For 112223330001 the weighted sum is 102, 102 mod 11 is 3 and 11 - 3 = 8, so the
  // 13th digit has to be 8.
  return Modulo11(s.substr(0, 12), 2, 9).digito == s[12] - '0' &&
         Modulo11(s.substr(0, 13), 2, 9).digito == s[13] - '0';
}

// A document that starts with ten zeros counts as not informed. It serves the 14-column field and
// the 11 digits of a CPF alike, and a shorter text is never a match.
bool DezZeros(std::string_view s) { return s.size() >= 10 && s.substr(0, 10) == "0000000000"; }

// campos says how many two-column reasons to read from column 319. With five, the last one ends at
// 328, just before the credit date at 329.
std::vector<Motivo> motivos400(const std::string& linha, const std::string& o, int campos) {
  // A protest instruction is answered by one letter at column 295 and not by reason codes.
  // Anything other than "A", a blank included, is reported as dismissed.
  if (o == "19") {
    const std::string c = Campo(linha, 295, 1);
    return {{c, c == "A" ? "A - Aceito" : "D - Desprezado"}};
  }
  std::vector<Motivo> out;
  for (int k = 0; k < campos; ++k) {
    std::string c = CampoTrim(linha, 319 + 2 * k, 2);
    // Blank and "00" are treated alike. The first position is reported even so, because its "00"
    // row holds the acceptance text; in later positions it means unused. "00A8" followed by blanks
    // gives the two reasons 00 and A8.
    if (c.empty()) c = "00";
    if (k == 0 || c != "00") out.push_back({c, motivo(Layout::kCnab400, o, c)});
  }
  return out;
}

absl::StatusOr<Retorno> lerRetorno400(const Linhas& linhas) {
  // Checks that the file carries Sicredi's code at column 77 before any field is read, and an
  // error stops the reading here.
  if (absl::Status s = ConfereCabecalho(linhas, 77, kInfo); !s.ok()) return s;
  const std::string& h = linhas[0];
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = kInfo.Codigo;
  r.DataArquivo = sicrediDataAAAAMMDD(Campo(h, 95, 8));
  r.NumeroArquivo = Inteiro(Campo(h, 111, 7));
  r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 27, 5);
  const std::string d = CampoTrim(h, 32, 14);
  // Ten leading zeros leave the document empty. If the 14 digits pass as a CNPJ they are kept
  // whole; otherwise the field is taken as a CPF after three padding zeros, and columns 4 to 14
  // hold its 11 digits.
  if (!DezZeros(d)) r.Beneficiario.CpfCnpj = sicrediCnpjValido(d) ? d : Campo(d, 4, 11);
  // The header and the last line are skipped. Writing i + 1 < size() avoids size() - 1, which
  // would wrap around on an empty list because the type is unsigned.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    // Only detail records, type 1, become titles; blank lines and other record types are passed
    // over.
    if (l.empty() || l[0] != '1') continue;
    TituloRetorno t;
    t.Carteira = Campo(l, 14, 1);
    // The wallet at column 14 decides how the rest of the line is read: the width of the nosso
    // número, which fields exist and how many reasons there are.
    const bool simples = t.Carteira == "1" || t.Carteira == "A";
    // For this wallet eight characters are read, the number without its check digit; for the
    // others, nine.
    t.NossoNumero = CampoTrim(l, 48, simples ? 8 : 9);
    // Due date, fee and other expenses are taken for this wallet alone. For the others they keep
    // the defaults of TituloRetorno.
    if (simples) {
      t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
      t.ValorTarifa = ValorCentavos(Campo(l, 176, 13));
      t.ValorOutrasDespesas = ValorCentavos(Campo(l, 189, 13));
    }
    // The line has a single reference, so both fields receive the same text.
    t.SeuNumero = t.NumeroDocumento = CampoTrim(l, 117, 10);
    t.ValorTitulo = ValorCentavos(Campo(l, 153, 13));
    t.ValorAbatimento = ValorCentavos(Campo(l, 228, 13));
    t.ValorDesconto = ValorCentavos(Campo(l, 241, 13));
    t.ValorPago = ValorCentavos(Campo(l, 254, 13));
    t.ValorJuros = ValorCentavos(Campo(l, 267, 13));
    t.ValorOutrosCreditos = ValorCentavos(Campo(l, 280, 13));
    const std::string credito = Campo(l, 329, 8);
    // A credit date of zeros means no credit yet and leaves DataCredito undefined.
    if (Inteiro(credito) != 0) t.DataCredito = sicrediDataAAAAMMDD(credito);
    t.CodigoOcorrencia = Campo(l, 109, 2);
    std::tie(t.Ocorrencia, t.DescricaoOcorrencia) =
        ocorrencia(Layout::kCnab400, t.CodigoOcorrencia);
    t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
    // The occurrence code selects the meaning of the reasons, so it has to be read before this
    // call.
    t.Motivos = motivos400(l, t.CodigoOcorrencia, simples ? 5 : 1);
    r.Titulos.push_back(std::move(t));
  }
  return r;
}

absl::StatusOr<Retorno> lerRetorno240(const Linhas& linhas) {
  // The common reader does the work; this function sets Sicredi's columns, supplies the code
  // lookups and then corrects the beneficiary data taken from the header.
  Leitor240 leitor;
  leitor.Info = kInfo;
  // The number starts at column 38, where segment P also writes it. Eight characters are read, so
  // the check digit in the ninth is left out and NossoNumero has the same form as in the CNAB 400
  // simple wallet.
  leitor.PosNossoNumero = 38;
  leitor.TamNossoNumero = 8;
  leitor.PosCarteira = 58;
  // The common reader is told not to take the beneficiary code from the header, because it is set
  // below from Sicredi's own columns.
  leitor.CodigoBeneficiarioHeader = false;
  leitor.Ocorrencia = [](const std::string& c) { return ocorrencia(Layout::kCnab240, c); };
  leitor.Motivo = [](const std::string& o, const std::string& m) {
    return motivo(Layout::kCnab240, o, m);
  };
  leitor.Motivos = [](const std::string& linha, const std::string& o) {
    std::vector<Motivo> out;
    // Five reasons of two columns, at 214, 216, 218, 220 and 222. Blank ones are dropped, and
    // unlike motivos400 nothing is added when all are blank, so a title may have no reasons.
    for (int pos = 214; pos <= 222; pos += 2) {
      const std::string c = CampoTrim(linha, pos, 2);
      if (!c.empty()) out.push_back({c, motivo(Layout::kCnab240, o, c)});
    }
    return out;
  };
  leitor.Segmento = [](const std::string& linha, char segmento, TituloRetorno& t) {
    // When the credit date in segment U is blank, the occurrence date stands in for it. This
    // relies on DataOcorrencia being filled by the time the reader calls the hook. A date of zeros
    // is not blank and does not trigger it.
    if (segmento == 'U' && Trim(Campo(linha, 146, 2)).empty()) t.DataCredito = t.DataOcorrencia;
  };
  absl::StatusOr<Retorno> r = leitor.Ler(linhas);
  // The header line is used again below, so nothing after this may run unless the reader accepted
  // the file.
  if (!r.ok()) return r;
  const std::string& h = linhas[0];
  Beneficiario& b = r->Beneficiario;
  // What the reader took as the agreement is not one for Sicredi, where the first five columns of
  // that area hold the beneficiary code.
  b.Convenio.clear();
  b.CodigoBeneficiario = CampoTrim(h, 33, 5);
  // Type 1 at column 18 is a person. The document field runs from 19 to 32, so the 11 digits of a
  // CPF are its last ones, from column 22.
  if (Campo(h, 18, 1) == "1") b.CpfCnpj = Campo(h, 22, 11);
  // Has to follow the CPF cut above, so that a field of zeros is cleared for a person as well as
  // for a company.
  if (DezZeros(b.CpfCnpj)) b.CpfCnpj.clear();
  return r;
}

// Joins the functions above to the common Banco interface. It holds no state of its own, and the
// functions read just their arguments and the constant tables, so one object can serve any number
// of beneficiaries.
class Sicredi final : public Banco {
 public:
  boleto::Info Info() const override { return kInfo; }

  // Works from the base number and does not look at BancoEmite, unlike nossoNumeroCompleto. An
  // error, such as a missing document date, comes back as an empty text because the interface has
  // no status here.
  std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> base = sicrediNossoNumero(t);
    return base.ok() ? digito(b, *base) : "";
  }

  std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> c = nossoNumeroCompleto(b, t);
    // Empty covers both an error and a slip the bank will number. Leaving here also protects the
    // cuts below, since substr(2, 6) throws on an empty string.
    if (!c.ok() || c->empty()) return "";
    // Splits the nine characters as 2, 6 and 1: "242000015" is printed as "24/200001-5".
    return absl::StrCat(c->substr(0, 2), "/", c->substr(2, 6), "-", c->substr(8));
  }

  // Agency, post and code separated by points, such as "0165.02.00623". The parts are the same
  // ones digito uses, without the nosso número.
  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    return absl::StrCat(campoNumerico(b.Agencia, 4), ".", sicrediPosto(b), ".",
                        sicrediCodigoBeneficiario(b));
  }

  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    // Detection fails first for a file it does not recognise. Any detected layout other than CNAB
    // 400 goes to the CNAB 240 reader.
    return l->layout == Layout::kCnab400 ? lerRetorno400(linhas) : lerRetorno240(linhas);
  }

 protected:
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    // Needed before the parts are joined: the modality is copied as typed, and an agency or code
    // that is too long has no place in the fixed widths.
    if (absl::Status s = sicrediValidar(b); !s.ok()) return s;
    absl::StatusOr<std::string> nn = nossoNumeroCompleto(b, t);
    if (!nn.ok()) return nn;
    // The bank has not numbered the slip yet, which is valid in a remittance but leaves the
    // barcode without nine of its digits.
    if (nn->empty()) {
      return absl::InvalidArgumentError(
          "nosso número é obrigatório para montar o código de barras");
    }
    // Position 23 tells whether the barcode carries an amount.
    const std::string com_valor = CentavosInt(t.Valor) > 0 ? "1" : "0";
    // The widths are 1 + 1 + 9 + 4 + 2 + 5 + 1 + 1 = 24, and the check digit makes the 25
    // positions of the free field in a boleto barcode.
    const std::string s =
        absl::StrCat(sicrediModalidade(b), "1", *nn, NumeroStr(b.Agencia, 4), sicrediPosto(b),
                     sicrediCodigoBeneficiario(b), com_valor, "0");
    // This digit covers the 24 positions before it and is separate from the one inside the nosso
    // número, so it must be computed last.
    return s + std::to_string(Modulo11(s, 2, 9).digito);
  }

  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    // Beneficiary errors are reported once, before any title is looked at. Both builders below
    // take the beneficiary as already checked.
    if (absl::Status s = sicrediValidar(b); !s.ok()) return s;
    // CNAB 400 has its own file builder, while 240 gives the common one Sicredi's header options
    // and a callback for the segments. A layout other than CNAB 400 takes the second path.
    absl::StatusOr<Linhas> linhas =
        p.Layout == Layout::kCnab400
            ? remessa400(b, titulos, p)
            : Remessa240(p, titulos, kInfo, opcoes240(b), [&](const Titulo& t, int sequencia) {
                return segmentos240(b, t, sequencia);
              });
    // Must come before the lines are touched, since dereferencing a StatusOr that holds an error
    // is not allowed.
    if (!linhas.ok()) return linhas;
    // Every line in upper case, the accents gone first.
    EmMaiusculas(&*linhas);
    return linhas;
  }
};

}  // namespace
}  // namespace sicredi

// The class sits in an unnamed namespace and cannot be named from other source files, so this
// function is how they get one, as an owned Banco.
std::unique_ptr<Banco> internal::NovoSicredi() { return std::make_unique<sicredi::Sicredi>(); }

}  // namespace dv::boleto
