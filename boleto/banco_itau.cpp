// Itaú (bank code 341): an 8-digit nosso número whose DAC covers agency and
// account except for a few wallets; a free field of wallet, number, DAC,
// agency and account (six wallets carry the document number and the client
// code instead); an account digit checked against agency and account; CNAB 240
// from the common frames with the bank's account form, zeros at 12-13 of the
// batch header, names in upper case and a batch trailer that counts lines and
// totals; its own CNAB 400 header, detail, fine and drawer/e-mail records; a
// CNAB 240 return through the common reader and a CNAB 400 reader of its own.
#include <map>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/cnab400.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace itau {
namespace {

// One description serves the whole bank: NossoNumero, the remittance frames, the header check and
// the common return reader all receive it, so a changed width or layout version reaches every one
// of them. The widths 4 and 5 in itauConta, 3 in itauCarteira and the fixed columns of the records
// are written out separately and have to move together with it.
const Info kInfo{.Codigo = 341,
                 .Digito = "7",
                 .Nome = "BANCO ITAU SA",
                 .TamNossoNumero = 8,
                 .TamAgencia = 4,
                 .TamConta = 5,
                 .TamCarteira = 3,
                 .VersaoLayoutArquivo = 40,
                 .VersaoLayoutLote = 30,
                 .Densidade = "0",
                 .CodParametroMovimento = "",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// Wallets whose DAC leaves agency and account out.
bool carteiraDacSimples(std::string_view carteira) {
  // The comparison is by full text, so the wallet has to arrive as three digits. A wallet that
  // isn't listed, such as 109, gets the DAC that covers agency and account; adding or removing an
  // entry therefore changes the digit printed, put in the barcode and sent in segment P for that
  // wallet.
  static constexpr std::string_view kCarteiras[] = {"104", "105", "112", "113", "116", "117",
                                                    "119", "126", "131", "134", "135", "136",
                                                    "145", "147", "150", "166", "168", "212"};
  for (std::string_view c : kCarteiras) {
    if (c == carteira) return true;
  }
  return false;
}

// Wallets whose free field carries the document number and the client code
// in place of agency and account.
bool carteiraComCodigoCliente(std::string_view carteira) {
  // campoLivre asks this to choose between the two shapes of the free field. Wallets 107 and 196
  // also stand in carteiraSemRegistro: a barcode can still be built for them, while registros400
  // refuses them.
  static constexpr std::string_view kCarteiras[] = {"107", "122", "142", "143", "196", "198"};
  for (std::string_view c : kCarteiras) {
    if (c == carteira) return true;
  }
  return false;
}

// Unregistered collection, which the bank no longer takes in CNAB 400.
bool carteiraSemRegistro(std::string_view carteira) {
  // registros400 consults this list, and segmentos240 does not, so the refusal applies to CNAB 400
  // remittances. The match is on three digits, which is why the caller passes the wallet already
  // padded by itauCarteira.
  static constexpr std::string_view kCarteiras[] = {"102", "103", "107", "172", "173", "196"};
  for (std::string_view c : kCarteiras) {
    if (c == carteira) return true;
  }
  return false;
}

// ---- numbering ----

struct Conta {
  // Values here are ready for the records: agency padded to 4 digits, account to 5, and a digit of
  // one character that matched the modulo 10. The record builders join them without padding or
  // checking again, so a Conta filled in by other means than itauConta has to keep the same widths
  // or the columns after it shift.
  std::string agencia, conta, digito;
};

// Both campoLivre and remessa go through here first, so a wrong account stops the barcode and the
// files alike. It reduces agency and account to digits, checks their lengths, pads them and
// compares the digit given with the one calculated.
absl::StatusOr<Conta> itauConta(const Beneficiario& b) {
  const std::string agencia = OnlyNumbers(b.Agencia), conta = OnlyNumbers(b.Conta);
  const std::string digito = Trim(b.ContaDigito);
  // Emptiness is tested before padding because PadLeft would turn a missing agency into "0000",
  // and the digit would then be checked against a number nobody supplied. The upper limit matters
  // as well: a longer value would not fit the four columns the records keep for it.
  if (agencia.empty() || agencia.size() > 4)
    return absl::InvalidArgumentError(
        "agência do beneficiário deve ser numérica com até 4 dígitos");
  if (conta.empty() || conta.size() > 5)
    return absl::InvalidArgumentError("conta do beneficiário deve ser numérica com até 5 dígitos");
  // A single byte of 0x80 or above is part of a multi-byte character, so it is refused here with a
  // fixed message and does not reach the one below that quotes the digit. An ASCII letter such as
  // "X" passes this test and fails the comparison, since the expected value is a decimal digit.
  if (digito.size() != 1 || static_cast<unsigned char>(digito[0]) >= 0x80)
    return absl::InvalidArgumentError("dígito da agência/conta do beneficiário é obrigatório");
  // Padding comes before the calculation so that the digit is taken over the same nine digits that
  // go to the records. Agency 1234 and account 5678 become "123405678"; with weights 2 and 1 from
  // the right and the digits of each product added, the sum is 36 and the digit is 4.
  Conta c{PadLeft(agencia, 4, '0'), PadLeft(conta, 5, '0'), digito};
  // The bank's digit is modulo 10 over agency and account: another one puts
  // a barcode and records on an account that is not the beneficiary's.
  const int esperado = Modulo10(c.agencia + c.conta);
  if (digito != std::to_string(esperado)) {
    // The message names the padded agency and account and the digit expected, which lets the user
    // see whether the digit or one of the numbers was mistyped.
    return absl::InvalidArgumentError(
        absl::StrFormat("dígito da agência/conta do beneficiário %s não confere com agência %s e "
                        "conta %s (esperado %d)",
                        Citado(digito), c.agencia, c.conta, esperado));
  }
  return c;
}

// The validated form of the wallet, used wherever an error can be returned. Padding matters beyond
// the column width: "9" becomes "009", and the wallet lists above compare three-character texts.
absl::StatusOr<std::string> itauCarteira(const Beneficiario& b, const Titulo& t) {
  const std::string c = Trim(t.CarteiraEfetiva(b));
  if (c.empty() || c.size() > 3 || !SoDigitos(c)) {
    return absl::InvalidArgumentError(
        absl::StrCat("carteira ", Citado(c), " inválida: deve ser numérica com até 3 dígitos"));
  }
  return PadLeft(c, 3, '0');
}

// There is no status to return, so a nosso número that NossoNumero refuses gives an empty digit.
// campoLivre and segmentos240 call NossoNumero themselves beforehand and return its error, which
// keeps the empty digit out of the barcode and the records. Printing has no such check and shows
// the digit as blank.
std::string digitoNossoNumero(const Beneficiario& b, const Titulo& t) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return "";
  const std::string carteira = campoNumerico(t.CarteiraEfetiva(b), 3);
  // The order of the parts matters, because each position has its own weight. For agency 1234,
  // account 5678 and number 00000001, wallet 109 takes the 20 digits "12340567810900000001", whose
  // sum is 49 and digit 1. Wallet 104 takes the 11 digits "10400000001", whose sum is 12 and digit
  // 8. Agency and account are padded here since the beneficiary comes in raw.
  const std::string base =
      carteiraDacSimples(carteira)
          ? carteira + *nn
          : absl::StrCat(NumeroStr(b.Agencia, 4), NumeroStr(b.Conta, 5), carteira, *nn);
  return std::to_string(Modulo10(base));
}

// Wallet, nosso número, document number (7), client code (5), the modulo 10
// digit of those 23 digits and a zero.
absl::StatusOr<std::string> campoLivreComCodigoCliente(const Beneficiario& b, const Titulo& t,
                                                       const std::string& carteira,
                                                       const std::string& nn) {
  // A document number without digits is accepted and becomes seven zeros, while one with more than
  // seven digits is an error: cutting it would put another document's number in the barcode.
  const std::string documento = OnlyNumbers(t.NumeroDocumento);
  if (documento.size() > 7) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "número do documento tem no máximo 7 dígitos no código de barras da carteira %s",
        carteira));
  }
  // Unlike the document number, the client code is mandatory for these wallets. Without the test
  // for empty, padding would write client 00000 and the barcode would identify nobody.
  const std::string cliente = OnlyNumbers(b.CodigoBeneficiario);
  if (cliente.empty() || cliente.size() > 5) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "a carteira %s exige o código do cliente (código do beneficiário) com até 5 dígitos",
        carteira));
  }
  // The widths are 3 + 8 + 7 + 5 = 23, and the digit and the zero bring the field to 25. Wallet
  // 107, number 00000001, document 123 and client 45 give "10700000001000012300045"; its sum is
  // 22, so the digit is 8 and the field ends in "80".
  const std::string base =
      absl::StrCat(carteira, nn, PadLeft(documento, 7, '0'), PadLeft(cliente, 5, '0'));
  return absl::StrCat(base, Modulo10(base), "0");
}

// ---- codes both layouts share ----

absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  // Both tables are indexed by the numeric value of OcorrenciaRemessa, so reordering that enum
  // without reordering them sends the bank another instruction. A null marks an operation the
  // layout has no code for: indexes 7 and 11 have codes, "09" and "31", in CNAB 400 alone, while
  // indexes 8 and 9 share "18" in both.
  static constexpr const char* k240[] = {"01",    "02",    "06", "04", "05",    nullptr,
                                         nullptr, nullptr, "18", "18", nullptr, nullptr};
  static constexpr const char* k400[] = {"01",    "02", "06", "04", "05",    nullptr,
                                         nullptr, "09", "18", "18", nullptr, "31"};
  const bool c400 = l == Layout::kCnab400;
  // The range test protects the array access from an enum value beyond the twelve entries. A value
  // out of range and a null entry end the same way, in the error built by errInstrucao for the
  // layout concerned.
  if (o >= 0 && o < 12) {
    const char* c = c400 ? k400[o] : k240[o];
    if (c != nullptr) return std::string(c);
  }
  return errInstrucao(o, c400 ? Layout::kCnab400 : Layout::kCnab240);
}

std::string itauEspecie(std::string_view especie) {
  // Lookup is by trimmed, upper-case text, so " ctr" finds "06". Some kinds share a code: CTR and
  // CT give 06, CSG and CS give 07, CPS and PS give 17. An empty or unknown kind is sent as 99 and
  // raises no error, so a mistyped kind goes out without notice.
  static const std::map<std::string, std::string, std::less<>> kTabela = {
      {"DM", "01"}, {"NP", "02"},  {"NS", "03"},  {"ME", "04"}, {"RC", "05"}, {"CTR", "06"},
      {"CT", "06"}, {"CSG", "07"}, {"CS", "07"},  {"DS", "08"}, {"LC", "09"}, {"ND", "13"},
      {"DD", "15"}, {"EC", "16"},  {"CPS", "17"}, {"PS", "17"}, {"BDP", "18"}};
  auto it = kTabela.find(Maiusculas(Trim(especie)));
  return it == kTabela.end() ? "99" : it->second;
}

// One character of code and two of days. CNAB 240 writes both at the end of segment P, while the
// CNAB 400 detail takes just the days and expresses the kind of protest through the instruction
// codes of itauInstrucoes400.
struct ProtestoItau {
  std::string codigo, dias;
};

absl::StatusOr<ProtestoItau> itauProtesto(const Titulo& t) {
  // The index is the title's Tipo, from 0 to 5, and the value is the bank's code, so the two
  // differ from 4 on: Tipo 4 is sent as 7 and Tipo 5 as 8. A Tipo outside the table becomes "0".
  static constexpr const char* kCodigos[] = {"0", "1", "2", "3", "7", "8"};
  const int tipo = t.Protesto.Tipo;
  ProtestoItau p{tipo >= 0 && tipo <= 5 ? kCodigos[tipo] : "0", "00"};
  // Codes 3 and 8 carry no term, so their days stay "00" whatever the title says. Tipo 4 with 15
  // days gives "7" and "15"; Tipo 3 with 15 days gives "3" and "00". The 99-day limit comes from
  // the two columns and is tested just when the days are going to be written.
  if (p.codigo != "3" && p.codigo != "8" && t.Protesto.Dias >= 1) {
    if (t.Protesto.Dias > 99)
      return absl::InvalidArgumentError("prazo de protesto máximo é 99 dias");
    p.dias = Numero(t.Protesto.Dias, 2);
  }
  return p;
}

// The defaults describe a title without a guarantor: type 0 and empty document and name, which the
// callers then pad to the width of each column.
struct AvalistaItau {
  std::string tipo = "0", documento, nome;
};

AvalistaItau itauAvalista(const Titulo& t) {
  if (!t.Avalista) return {};
  AvalistaItau a;
  a.documento = OnlyNumbers(t.Avalista->CpfCnpj);
  a.nome = t.Avalista->Nome;
  // The type follows the document alone: up to 11 digits is "1", more is "2". A guarantor with a
  // name and no document keeps type "0" but doesn't lose the name, which still reaches segment Q
  // and the CNAB 400 message area.
  if (!a.documento.empty()) a.tipo = a.documento.size() <= 11 ? "1" : "2";
  return a;
}

// Zero stands for no interest, and both layouts test the result with "> 0" before writing a date.
// The condition is written as a negated comparison so that a NaN value, for which every ordered
// comparison is false, also counts as no interest.
double jurosDia(const Titulo& t) {
  if (t.Juros.Tipo == 0 || !(t.Juros.Valor > 0)) return 0;
  return t.Juros.ValorDia(t.Valor);
}

// The result is an amount in money for either kind: Tipo 1 already holds one, and Tipo 2 holds a
// percentage, so 5 on a title of 1000.00 gives 50.00. Other types give zero, on which the callers
// write zeros in both the date and the value.
double desconto(const Titulo& t) {
  if (t.Desconto.Tipo == 1) return t.Desconto.Valor;
  if (t.Desconto.Tipo == 2) return t.Valor * t.Desconto.Valor / 100;
  return 0;
}

// This decides whether a title gets a fine record at all: segment R in CNAB 240, record type 2 in
// CNAB 400. Both a type and a positive value are needed.
bool temMulta(const Titulo& t) { return t.Multa.Tipo != 0 && t.Multa.Valor > 0; }

// The bank's numbering is not the title's: Tipo 2 goes out as "1" and the others as "2". Tipo 0
// would also give "2", so the callers test temMulta first.
std::string codigoMulta(const Titulo& t) { return t.Multa.Tipo == 2 ? "1" : "2"; }

std::string enderecoPagador(const Pagador& p) {
  return absl::StrCat(p.Logradouro, " ", p.Numero, " ", p.Complemento);
}

// ---- CNAB 240 ----

absl::StatusOr<Linhas> segmentos240(const Beneficiario& b, const Conta& c, const Titulo& t, int n) {
  // Every value that can be refused is worked out before the first record is built, so a title
  // with an error contributes no records at all. A valid title yields P and Q, plus R when it has
  // a fine to register; n is the sequence number of P, and the others take n + 1 and n + 2.
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> carteira = itauCarteira(b, t);
  if (!carteira.ok()) return carteira.status();
  absl::StatusOr<ProtestoItau> protesto = itauProtesto(t);
  if (!protesto.ok()) return protesto.status();
  // The defaults say that no write-off term is given. From 1 to 99 days the code turns to "1" and
  // the days fill two columns, so 7 days is "1" and "07"; zero or a negative number leaves the
  // defaults, and 100 or more would not fit.
  std::string baixa = "0", dias_baixa = "00";
  if (t.DiasBaixa > 99) return absl::InvalidArgumentError("prazo de baixa máximo é 99 dias");
  if (t.DiasBaixa >= 1) baixa = "1", dias_baixa = Numero(t.DiasBaixa, 2);
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  // The first 17 columns shared by the three segments: bank 341, batch 0001, record type 3, five
  // digits of sequence, the segment letter, a blank and the movement code. Sequence 3 of segment Q
  // with movement 01 gives "3410001300003Q 01". The lambda refers to mov, so it is usable after
  // mov has been checked.
  auto prefixo = [&](int seq, const char* letra) {
    return absl::StrCat("34100013", Numero(seq, 5), letra, " ", *mov);
  };

  const double juros = jurosDia(t);
  const double desc = desconto(t);
  Linhas out;
  // The pieces add up to 240 columns, and a change in one width moves every field after it. The
  // account takes 18 to 37, the wallet 38 to 40, the nosso número 41 to 48 and its DAC 49;
  // lerRetorno240 looks for wallet and number in these same columns. Dates of interest and
  // discount are zeros when their amounts are, so no date stands without a value.
  out.push_back(absl::StrCat(
      prefixo(n, "P"), "0", c.agencia, " ", Zeros(7), c.conta, " ", c.digito, *carteira, *nn,
      digitoNossoNumero(b, t), Espacos(8), Zeros(5), PadRight(t.NumeroDocumento, 10), Espacos(5),
      DDMMAAAA(t.Vencimento), Centavos(15, t.Valor), Zeros(5), "0", itauEspecie(t.EspecieDoc),
      t.Aceite ? "A" : "N", DDMMAAAA(t.DataDocumento), "0",
      juros > 0 ? DDMMAAAA(t.DataJuros()) : Zeros(8), juros > 0 ? Centavos(15, juros) : Zeros(15),
      "0", desc > 0 ? DDMMAAAA(t.Desconto.Data) : Zeros(8),
      desc > 0 ? Centavos(15, desc) : Zeros(15), Centavos(15, t.ValorIOF),
      Centavos(15, t.ValorAbatimento), PadRight(t.SeuNumero, 25), protesto->codigo, protesto->dias,
      baixa, dias_baixa, Zeros(13), " "));

  const Pagador& pg = t.Pagador;
  // The guarantor's columns are written for every title. Without one, itauAvalista supplies type 0
  // and empty texts that padding extends to 15 and 30 columns, so segment Q keeps its 240 columns
  // either way. Names take 30 columns followed by 10 blanks.
  const AvalistaItau av = itauAvalista(t);
  // The bank reads the payer's and the guarantor's data in upper case.
  out.push_back(MaiusculasCnab(
      absl::StrCat(prefixo(n + 1, "Q"), TipoInscricao(pg.CpfCnpj), NumeroStr(pg.CpfCnpj, 15),
                   PadRight(pg.Nome, 30), Espacos(10), PadRight(enderecoPagador(pg), 40),
                   PadRight(pg.Bairro, 15), NumeroStr(pg.CEP, 8), PadRight(pg.Cidade, 15),
                   PadRight(pg.UF, 2), av.tipo, NumeroStr(av.documento, 15), PadRight(av.nome, 30),
                   Espacos(10), "000", Espacos(28))));

  // The fine goes along when the movement is an entry, "01"; other instructions on a title with a
  // fine send P and Q alone. A title therefore yields two or three records, which is why
  // remessa240 counts lines and doesn't multiply titles.
  if (temMulta(t) && *mov == "01") {
    out.push_back(absl::StrCat(prefixo(n + 2, "R"), "0", Zeros(8), Zeros(15), "0", Zeros(8),
                               Zeros(15), codigoMulta(t), DDMMAAAA(t.DataMulta()),
                               Centavos(15, t.Multa.Valor), Espacos(10), Espacos(40), Espacos(60),
                               Zeros(8), Zeros(8), " ", Zeros(12), Espacos(2), "0", Espacos(9)));
  }
  return out;
}

absl::StatusOr<Linhas> remessa240(const Beneficiario& b, const Conta& c,
                                  const std::vector<Titulo>& titulos, const RemessaParams& p) {
  // The common frame starts from its defaults and the assignments below replace what this bank
  // writes in another way. They have to be in place before Remessa240 runs, since it builds the
  // headers from them.
  Opcoes240 o = Opcoes240Padrao(b, kInfo);
  o.Convenio = Espacos(20);
  // Agency and account take the form segment P uses: the agency with a leading zero, the account
  // with seven more, blanks where their separate digits would stand, and the one digit after both.
  // Agency 1234 with account 5678-4 becomes "01234", " ", "000000005678", " " and "4".
  o.Agencia = "0" + c.agencia;
  o.AgenciaDigito = " ";
  o.Conta = Zeros(7) + c.conta;
  o.ContaDigito = " ";
  o.DigitoAgenciaConta = c.digito;
  // 54 blanks, three zeros and 12 blanks make 69 characters; the total has to stay the same if the
  // zeros move, or the header's length changes.
  o.ReservadoArquivo = absl::StrCat(Espacos(54), "000", Espacos(12));
  o.ReservadoLote = "00";
  o.NomeEmpresa = MaiusculasCnab(b.Nome);
  absl::StatusOr<Linhas> linhas =
      Remessa240(p, titulos, kInfo, o,
                 [&](const Titulo& t, int sequencia) { return segmentos240(b, c, t, sequencia); });
  // This return has to precede the trailer below: reading the lines of a failed StatusOr aborts
  // the program.
  if (!linhas.ok()) return linhas;
  // The bank wants the batch's records and its titles' total in the trailer.
  double total = 0;
  // The sum is taken over the titles and not over the records, so it covers each title once,
  // whatever the number of its segments.
  for (const Titulo& t : titulos) total += t.Valor;
  // Four lines are not details: the file header, the batch header, the batch trailer and the file
  // trailer. Two titles, one of them with a fine, give 2 + 3 = 5 details in 9 lines. The batch
  // trailer is the last but one, index 7 here, and it is replaced as a whole; a frame with more
  // lines around the batch would need both numbers changed.
  const int detalhes = static_cast<int>(linhas->size()) - 4;
  (*linhas)[linhas->size() - 2] =
      TrailerLote240(detalhes, static_cast<int>(titulos.size()), total, kInfo);
  return linhas;
}

// ---- CNAB 400 ----

struct Inscricao {
  // The type has two digits, as the CNAB 400 detail wants it, and the number holds plain digits
  // without padding; registros400 extends it to 14 columns.
  std::string tipo, numero;
};

// Positions 2-17 of the detail: a drawer with a document stands there in
// place of the beneficiary.
absl::StatusOr<Inscricao> itauInscricaoEmpresa400(const Beneficiario& b, const Titulo& t) {
  // Types 03 and 04 tell the bank that the document is the drawer's, a CPF or a CNPJ. The length
  // has to be exactly 11 or 14, since the type is derived from it and any other length is an
  // error. A drawer whose document has no digits is passed over, and the beneficiary's document is
  // used.
  if (t.Avalista) {
    const std::string doc = OnlyNumbers(t.Avalista->CpfCnpj);
    if (!doc.empty()) {
      if (doc.size() == 11) return Inscricao{"03", doc};
      if (doc.size() == 14) return Inscricao{"04", doc};
      return absl::InvalidArgumentError(
          absl::StrCat("CPF/CNPJ do avalista inválido: ", Citado(t.Avalista->CpfCnpj)));
    }
  }
  const std::string doc = OnlyNumbers(b.CpfCnpj);
  // For the beneficiary the type depends on the length alone: fewer than 12 digits is "01" and the
  // rest "02". No length is refused here, unlike the drawer's document.
  return Inscricao{doc.size() < 12 ? "01" : "02", doc};
}

std::pair<std::string, std::string> itauInstrucoes400(const Titulo& t) {
  // A missing code becomes "00" through the padding, and "00" is what the test below takes as no
  // instruction. A code given as "9" is sent as "09".
  std::string primeira = PadLeft(Trim(t.InstrucaoCodigo1), 2, '0');
  const std::string segunda = PadLeft(Trim(t.InstrucaoCodigo2), 2, '0');
  // Days of protest fill the first instruction just when the title names none, so an explicit code
  // wins over them. With no codes, Tipo 1 and 5 days the pair is "81" and "00", and the 5 days
  // themselves go near the end of the detail, from itauProtesto.
  if (primeira == "00" && t.Protesto.Dias > 0) {
    primeira = t.Protesto.Tipo == 2 ? "82" : t.Protesto.Tipo == 4 ? "66" : "81";
  }
  return {primeira, segunda};
}

std::string itauMensagem400(const Titulo& t, const std::string& i1, const std::string& i2,
                            const std::string& data_juros) {
  // Each of the three forms below has 40 columns, the space the detail keeps between the payer's
  // state and the days of protest. The last two count on a data_juros of exactly six characters,
  // so the caller passes zeros and not an empty text when there is no interest.
  const std::string mensagem = absl::StrJoin(Instrucoes(t), " ");
  // Code 94 is tested before 93, so a title with both gets the message without the interest date.
  // In these two cases the title's instructions take the place of the guarantor's name.
  if (i1 == "94" || i2 == "94") return absl::StrCat(PadRight(mensagem, 30), Espacos(10));
  if (i1 == "93" || i2 == "93") return absl::StrCat(PadRight(mensagem, 30), Espacos(4), data_juros);
  // Without 93 or 94 the instructions' text is not sent, and the space holds the guarantor's name,
  // blank when there is none.
  return absl::StrCat(PadRight(itauAvalista(t).nome, 30), Espacos(4), data_juros);
}

std::string header400(const Beneficiario& b, const Conta& c, const RemessaParams& p) {
  // The line has 400 columns, and lerRetorno400 reads a return header in the same places: agency
  // at 27, account at 33, its digit at 38, the name at 47, the bank at 77 and the date at 95. The
  // 294 blanks lead up to the line number, fixed at 000001 because the header is the first line.
  return MaiusculasCnab(absl::StrCat("01REMESSA01", PadRight("COBRANCA", 15), c.agencia, "00",
                                     c.conta, c.digito, Espacos(8), PadRight(b.Nome, 30), "341",
                                     PadRight(kInfo.Nome, 15), DDMMAA(p.dataGeracao()),
                                     Espacos(294), "000001"));
}

absl::StatusOr<Linhas> registros400(const Beneficiario& b, const Conta& c, const Titulo& t, int k) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> carteira = itauCarteira(b, t);
  if (!carteira.ok()) return carteira.status();
  // The test comes after itauCarteira because the list holds three-digit texts. The error names
  // the wallet, so the user can tell which one to change.
  if (carteiraSemRegistro(*carteira)) {
    return absl::InvalidArgumentError(
        absl::StrCat("carteira ", *carteira, " é de cobrança sem registro, que não é mais aceita"));
  }
  absl::StatusOr<Inscricao> inscricao = itauInscricaoEmpresa400(b, t);
  if (!inscricao.ok()) return inscricao.status();
  // Just the days are used in the detail, but the call also enforces the 99-day limit for this
  // layout.
  absl::StatusOr<ProtestoItau> protesto = itauProtesto(t);
  if (!protesto.ok()) return protesto.status();
  const auto [i1, i2] = itauInstrucoes400(t);
  const double juros = jurosDia(t);
  const Data data_juros = t.DataJuros();
  // Six zeros stand in when there is no interest or when its date is undefined; the message area
  // needs a text of that width in either case.
  const std::string texto_juros =
      juros > 0 && data_juros.Definida() ? DDMMAA(data_juros) : Zeros(6);
  const double desc = desconto(t);
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();

  const Pagador& pg = t.Pagador;
  Linhas out;
  // The pieces add up to 400 columns, counting the 40 that itauMensagem400 returns. The account
  // takes 18 to 29, the title's own number 38 to 62, the nosso número 63 to 70, the wallet 84 to
  // 86 and the line number 395 to 400. No DAC is sent in this record. The whole line is put in
  // upper case, SeuNumero included.
  out.push_back(MaiusculasCnab(absl::StrCat(
      "1", inscricao->tipo, NumeroStr(inscricao->numero, 14), c.agencia, "00", c.conta, c.digito,
      Espacos(4), "0000", PadRight(t.SeuNumero, 25), *nn, Zeros(13), *carteira, Espacos(21), "I",
      *mov, PadRight(t.NumeroDocumento, 10), DDMMAA(t.Vencimento), Centavos(13, t.Valor), "341",
      Zeros(5), itauEspecie(t.EspecieDoc), t.Aceite ? "A" : "N", DDMMAA(t.DataDocumento), i1, i2,
      Centavos(13, juros), desc > 0 ? DDMMAA(t.Desconto.Data) : Zeros(6),
      desc > 0 ? Centavos(13, desc) : Zeros(13), Centavos(13, t.ValorIOF),
      Centavos(13, t.ValorAbatimento), OnlyNumbers(pg.CpfCnpj).size() < 12 ? "01" : "02",
      NumeroStr(pg.CpfCnpj, 14), PadRight(pg.Nome, 30), Espacos(10),
      PadRight(enderecoPagador(pg), 40), PadRight(pg.Bairro, 12), NumeroStr(pg.CEP, 8),
      PadRight(pg.Cidade, 15), PadRight(pg.UF, 2), itauMensagem400(t, i1, i2, texto_juros),
      protesto->dias, " ", Numero(k + 1, 6))));
  // The fine's record follows its detail at once and has no condition on the movement, unlike
  // segment R. Adding out.size() to the line number works because each record is numbered before
  // it is appended: the size is 1 here, giving k + 2.
  if (temMulta(t)) {
    out.push_back(absl::StrCat("2", codigoMulta(t), DDMMAAAA(t.DataMulta()),
                               Centavos(13, t.Multa.Valor), Espacos(371),
                               Numero(k + 1 + static_cast<int>(out.size()), 6)));
  }
  const AvalistaItau av = itauAvalista(t);
  // One record carries both the payer's e-mail and the drawer's data, so either of them is enough
  // to write it. Its number depends on whether a fine record came before: k + 2 without one, k + 3
  // with it.
  if (!pg.Email.empty() || !av.documento.empty()) {
    // An empty Avalista takes the place of a missing one, so that a record written for the e-mail
    // alone still has the address columns, blank or zero, together with type "0".
    const Avalista a = t.Avalista.value_or(Avalista{});
    out.push_back(MaiusculasCnab(absl::StrCat(
        "5", PadRight(pg.Email, 120), "0", av.tipo, NumeroStr(av.documento, 14),
        PadRight(absl::StrCat(a.Logradouro, " ", a.Numero), 40), PadRight(a.Bairro, 12),
        NumeroStr(a.CEP, 8), PadRight(a.Cidade, 15), PadRight(a.UF, 2), Espacos(180),
        Numero(k + 1 + static_cast<int>(out.size()), 6))));
  }
  return out;
}

absl::StatusOr<Linhas> remessa400(const Beneficiario& b, const Conta& c,
                                  const std::vector<Titulo>& titulos, const RemessaParams& p) {
  // The lambda passes on the verified account and gives each title its line position; registros400
  // may return several lines for one call.
  absl::StatusOr<Linhas> linhas = Remessa400(
      b, p, "", kInfo, titulos, [&](const Titulo& t, int k) { return registros400(b, c, t, k); });
  if (!linhas.ok()) return linhas;
  // The frame's first line is replaced by the bank's own header after the file has been built
  // successfully. Since this header comes in afterwards, the option to remove accents has to be
  // applied to it here.
  std::string header = header400(b, c, p);
  if (p.RemoverAcentos) header = SemAcentos(header);
  (*linhas)[0] = std::move(header);
  return linhas;
}

// ---- return tables ----

const TabelaOcorrencias kOcorrencias = {
    {"02", {kRegistroConfirmado, "02-Entrada Confirmada"}},
    {"03", {kRegistroRecusado, "03-Entrada Rejeitada"}},
    {"04",
     {kAlteracaoConfirmada,
      "04-Alteração de Dados - Nova Entrada ou Alteração/Exclusão de Dados Acatada"}},
    {"05", {kBaixado, "05-Alteração de Dados - Baixa"}},
    {"06", {kLiquidado, "06-Liquidação Normal"}},
    {"07", {kOutra, "07-Liquidação Parcial - Cobrança Inteligente"}},
    {"08", {kLiquidadoEmCartorio, "08-Liquidação em Cartório"}},
    {"09", {kBaixado, "09-Baixa Simples"}},
    {"10", {kBaixado, "10-Baixa por ter sido Liquidado"}},
    {"11", {kTituloEmSer, "11-Em Ser"}},
    {"12", {kAbatimentoConcedido, "12-Abatimento Concedido"}},
    {"13", {kAbatimentoCancelado, "13-Abatimento Cancelado"}},
    {"14", {kVencimentoAlterado, "14-Vencimento Alterado"}},
    {"15", {kBaixaRejeitada, "15-Baixas Rejeitadas"}},
    {"16", {kInstrucaoRejeitada, "16-Instruções Rejeitadas"}},
    {"17", {kAlteracaoRejeitada, "17-Alteração/Exclusão de Dados Rejeitados"}},
    {"18", {kOutra, "18-Cobrança Contratual - Instruções/Alterações Rejeitadas/Pendentes"}},
    {"19", {kInstrucaoProtestoRecebida, "19-Confirma Recebimento de Instrução de Protesto"}},
    {"20",
     {kInstrucaoSustarProtestoRecebida,
      "20-Confirma Recebimento de Instrução de Sustação de Protesto/Tarifa"}},
    {"21",
     {kInstrucaoSustarProtestoRecebida, "21-Confirma Recebimento de Instrução de não Protestar"}},
    {"23", {kEncaminhadoACartorio, "23-Título Enviado A Cartório/Tarifa"}},
    {"24", {kInstrucaoRejeitada, "24-Instrução de Protesto Rejeitada / Sustada / Pendente"}},
    {"25", {kOcorrenciasDoPagador, "25-Alegações do Pagador"}},
    {"26", {kDebitoTarifas, "26-Tarifa de Aviso de Cobrança"}},
    {"27", {kDebitoTarifas, "27-Tarifa de Extrato Posição"}},
    {"28", {kDebitoTarifas, "28-Tarifa de Relação das Liquidações"}},
    {"29", {kDebitoTarifas, "29-Tarifa de Manutenção de Títulos Vencidos"}},
    {"30", {kDebitoTarifas, "30-Débito Mensal de Tarifas"}},
    {"32", {kBaixadoPorProtesto, "32-Baixa por ter sido Protestado"}},
    {"33", {kDebitoTarifas, "33-Custas de Protesto"}},
    {"34", {kDebitoTarifas, "34-Custas de Sustação"}},
    {"35", {kDebitoTarifas, "35-Custas de Cartório Distribuidor"}},
    {"36", {kDebitoTarifas, "36-Custas de Edital"}},
    {"37", {kDebitoTarifas, "37-Tarifa de Emissão de Boleto/Tarifa de Envio de Duplicata"}},
    {"38", {kDebitoTarifas, "38-Tarifa de Instrução"}},
    {"39", {kDebitoTarifas, "39-Tarifa de Ocorrências"}},
    {"40",
     {kDebitoTarifas, "40-Tarifa Mensal de Emissão de Boleto/Tarifa Mensal de Envio De Duplicata"}},
    {"41", {kDebitoTarifas, "41-Débito Mensal de Tarifas - Extrato de Posição"}},
    {"42", {kDebitoTarifas, "42-Débito Mensal de Tarifas - Outras Instruções"}},
    {"43", {kDebitoTarifas, "43-Débito Mensal de Tarifas - Manutenção de Títulos Vencidos"}},
    {"44", {kDebitoTarifas, "44-Débito Mensal de Tarifas - Outras Ocorrências"}},
    {"45", {kDebitoTarifas, "45-Débito Mensal de Tarifas - Protesto"}},
    {"46", {kDebitoTarifas, "46-Débito Mensal de Tarifas - Sustação de Protesto"}},
    {"47", {kBaixado, "47-Baixa com Transferência para Desconto"}},
    {"48", {kDebitoTarifas, "48-Custas de Sustação Judicial"}},
    {"49", {kOutra, "49-Alteração de dados extras"}},
    {"51",
     {kDebitoTarifas, "51-Tarifa Mensal Referente a Entradas Bancos Correspondentes na Carteira"}},
    {"52", {kDebitoTarifas, "52-Tarifa Mensal Baixas na Carteira"}},
    {"53", {kDebitoTarifas, "53-Tarifa Mensal Baixas em Bancos Correspondentes na Carteira"}},
    {"54", {kDebitoTarifas, "54-Tarifa Mensal de Liquidações na Carteira"}},
    {"55",
     {kDebitoTarifas, "55-Tarifa Mensal de Liquidações em Bancos Correspondentes na Carteira"}},
    {"56", {kDebitoTarifas, "56-Custas de Irregularidade"}},
    {"57", {kOutra, "57-Instrução Cancelada"}},
    {"60", {kRegistroRecusado, "60-Entrada Rejeitada Carnê"}},
    {"61", {kDebitoTarifas, "61-Tarifa Emissão Aviso de Movimentação de Títulos"}},
    {"62", {kDebitoTarifas, "62-Débito Mensal de Tarifa - Aviso de Movimentação de Títulos"}},
    {"63", {kSustadoJudicialmente, "63-Título Sustado Judicialmente"}},
    {"74", {kInstrucaoRejeitada, "74-Instrução de Negativação Expressa Rejeitada"}},
    {"75",
     {kNegativacao,
      "75-Confirmação de Recebimento de Instrução de Entrada em Negativação Expressa"}},
    {"77",
     {kNegativacao,
      "77-Confirmação de Recebimento de Instrução de Exclusão de Entrada em Negativação Expressa"}},
    {"78",
     {kNegativacao,
      "78-Confirmação de Recebimento de Instrução de Cancelamento de Negativação Expressa"}},
    {"79", {kNegativacao, "79-Negativação Expressa Informacional"}},
    {"80", {kNegativacao, "80-Confirmação de Entrada em Negativação Expressa – Tarifa"}},
    {"82", {kNegativacao, "82-Confirmação do Cancelamento de Negativação Expressa – Tarifa"}},
    {"83",
     {kNegativacao,
      "83-Confirmação de Exclusão de Entrada em Negativação Expressa Por Liquidação – Tarifa"}},
    {"85", {kDebitoTarifas, "85-Tarifa Por Boleto (Até 03 Envios) Cobrança Ativa Eletrônica"}},
    {"86", {kDebitoTarifas, "86-Tarifa Email Cobrança Ativa Eletrônica"}},
    {"87", {kDebitoTarifas, "87-Tarifa SMS Cobrança Ativa Eletrônica"}},
    {"88",
     {kDebitoTarifas, "88-Tarifa Mensal Por Boleto (Até 03 Envios) Cobrança Ativa Eletrônica"}},
    {"89", {kDebitoTarifas, "89-Tarifa Mensal Email Cobrança Ativa Eletrônica"}},
    {"90", {kDebitoTarifas, "90-Tarifa Mensal SMS Cobrança Ativa Eletrônica"}},
    {"91", {kDebitoTarifas, "91-Tarifa Mensal de Exclusão de Entrada de Negativação Expressa"}},
    {"92", {kDebitoTarifas, "92-Tarifa Mensal de Cancelamento de Negativação Expressa"}},
    {"93", {kDebitoTarifas, "93-Tarifa Mensal de Exclusão de Negativação Expressa Por Liquidação"}},
};

// lerRetorno400 lists this table ahead of kOcorrencias, and the order matters because 07, 74 and
// 75 are in both. Code 07 is a partial settlement here and kOutra there; 74 is kNegativacao here
// and a rejected instruction there; 75 is the same in both.
const TabelaOcorrencias kOcorrencias400 = {
    {"07", {kLiquidadoParcialmente, "07-Liquidação Parcial – Cobrança Inteligente"}},
    {"59", {kBaixado, "59-Baixa Por Crédito em C/C Através do Sispag"}},
    {"64", {kRegistroConfirmado, "64-Entrada Confirmada com Rateio de Crédito"}},
    {"65", {kOutra, "65-Pagamento com Cheque – Aguardando Compensação"}},
    {"69", {kChequeDevolvido, "69-Cheque Devolvido"}},
    {"71", {kOutra, "71-Entrada Registrada Aguardando Avaliação"}},
    {"72", {kOutra, "72-Baixa Por Crédito em C/C Através do Sispag Sem Título Correspondente"}},
    {"73",
     {kRegistroConfirmado,
      "73-Confirmação de Entrada na Cobrança Simples – Entrada não Aceita na Cobrança Contratual"}},
    {"74", {kNegativacao, "74-Instrução de Negativação Expressa Rejeitada"}},
    {"75",
     {kNegativacao,
      "75-Confirmação de Recebimento de Instrução de Entrada em Negativação Expressa"}},
    {"76", {kOutra, "76-Cheque Compensado"}},
};

// Keys need the exact form motivo builds: the number written with at least two digits. A key such
// as "1" would not be found, because a reason of 1 is looked up as "01".
const TabelaMotivos kMotivos02 = {
    {"01", "CEP SEM ATENDIMENTO DE PROTESTO NO MOMENTO"},
    {"02",
     "ESTADO COM DETERMINAÇÃO LEGAL QUE IMPEDE A INSCRIÇÃO DE INADIMPLENTES NOS CADASTROS DE "
     "PROTEÇÃO AO CRÉDITO NO PRAZO SOLICITADO – PRAZO SUPERIOR AO SOLICITADO"},
    {"03", "BOLETO NÃO LIQUIDADO NO DESCONTO DE DUPLICATAS E TRANSFERIDO PARA COBRANÇA SIMPLES"},
};

// Occurrences 03 and 60 share this table, so a text changed here changes for both. Long texts are
// split into adjacent literals that the compiler joins as they stand; the blank at each break has
// to stay inside the quotes or two words run together.
const TabelaMotivos kMotivos03e60 = {
    {"03", "AG. COBRADORA -NÃO FOI POSSÍVEL ATRIBUIR A AGÊNCIA PELO CEP OU CEP INVÁLIDO"},
    {"04", "ESTADO -SIGLA DO ESTADO INVÁLIDA"},
    {"05", "DATA VENCIMENTO -PRAZO DA OPERAÇÃO MENOR QUE PRAZO MÍNIMO OU MAIOR QUE O MÁXIMO"},
    {"07", "VALOR DO TÍTULO -VALOR DO TÍTULO MAIOR QUE 10.000.000,00"},
    {"08", "NOME DO SACADO -NÃO INFORMADO OU DESLOCADO"},
    {"09", "AGENCIA/CONTA -AGÊNCIA ENCERRADA"},
    {"10", "LOGRADOURO -NÃO INFORMADO OU DESLOCADO"},
    {"11", "CEP -CEP NÃO NUMÉRICO"},
    {"12", "SACADOR / AVALISTA -NOME NÃO INFORMADO OU DESLOCADO (BANCOS CORRESPONDENTES)"},
    {"13", "ESTADO/CEP -CEP INCOMPATÍVEL COM A SIGLA DO ESTADO"},
    {"14", "NOSSO NÚMERO -NOSSO NÚMERO JÁ REGISTRADO NO CADASTRO DO BANCO OU FORA DA FAIXA"},
    {"15", "NOSSO NÚMERO -NOSSO NÚMERO EM DUPLICIDADE NO MESMO MOVIMENTO"},
    {"18", "DATA DE ENTRADA -DATA DE ENTRADA INVÁLIDA PARA OPERAR COM ESTA CARTEIRA"},
    {"19", "OCORRÊNCIA -OCORRÊNCIA INVÁLIDA"},
    {"21",
     "AG. COBRADORA - CARTEIRA NÃO ACEITA DEPOSITÁRIA CORRESPONDENTE/ESTADO DA AGÊNCIA DIFERENTE "
     "DO ESTADO DO SACADO/AG. COBRADORA NÃO CONSTA NO CADASTRO OU ENCERRANDO"},
    {"22", "CARTEIRA -CARTEIRA NÃO PERMITIDA (NECESSÁRIO CADASTRAR FAIXA LIVRE)"},
    {"26", "AGÊNCIA/CONTA -AGÊNCIA/CONTA NÃO LIBERADA PARA OPERAR COM COBRANÇA"},
    {"27", "CNPJ INAPTO -CNPJ DO CEDENTE INAPTO"},
    {"29", "CÓDIGO EMPRESA -CATEGORIA DA CONTA INVÁLIDA"},
    {"30", "ENTRADA BLOQUEADA -ENTRADAS BLOQUEADAS, CONTA SUSPENSA EM COBRANÇA"},
    {"31", "AGÊNCIA/CONTA -CONTA NÃO TEM PERMISSÃO PARA PROTESTAR (CONTATE SEU GERENTE)"},
    {"35", "VALOR DO IOF -IOF MAIOR QUE 5%"},
    {"36", "QTDADE DE MOEDA -QUANTIDADE DE MOEDA INCOMPATÍVEL COM VALOR DO TÍTULO"},
    {"37", "CNPJ/CPF DO SACADO -NÃO NUMÉRICO OU IGUAL A ZEROS"},
    {"42", "NOSSO NÚMERO -NOSSO NÚMERO FORA DE FAIXA"},
    {"52", "AG. COBRADORA -EMPRESA NÃO ACEITA BANCO CORRESPONDENTE"},
    {"53", "AG. COBRADORA -EMPRESA NÃO ACEITA BANCO CORRESPONDENTE - COBRANÇA MENSAGEM"},
    {"54", "DATA DE VENCTO -BANCO CORRESPONDENTE - TÍTULO COM VENCIMENTO INFERIOR A 15 DIAS"},
    {"55", "DEP/BCO CORRESP -CEP NÃO PERTENCE À DEPOSITÁRIA INFORMADA"},
    {"56", "DT VENCTO/BCO CORRESP -VENCTO SUPERIOR A 180 DIAS DA DATA DE ENTRADA"},
    {"57", "DATA DE VENCTO -CEP SÓ DEPOSITÁRIA BCO DO BRASIL COM VENCTO INFERIOR A 8 DIAS"},
    {"60", "ABATIMENTO -VALOR DO ABATIMENTO INVÁLIDO"},
    {"61", "JUROS DE MORA -JUROS DE MORA MAIOR QUE O PERMITIDO"},
    {"62", "DESCONTO -VALOR DO DESCONTO MAIOR QUE VALOR DO TÍTULO"},
    {"63", "DESCONTO DE ANTECIPAÇÃO -VALOR DA IMPORTÂNCIA POR DIA DE DESCONTO (IDD) NÃO PERMITIDO"},
    {"64", "DATA DE EMISSÃO -DATA DE EMISSÃO DO TÍTULO INVÁLIDA"},
    {"65", "TAXA FINANCTO -TAXA INVÁLIDA (VENDOR)"},
    {"66", "DATA DE VENCTO -INVALIDA/FORA DE PRAZO DE OPERAÇÃO (MÍNIMO OU MÁXIMO)"},
    {"67", "VALOR/QTIDADE -VALOR DO TÍTULO/QUANTIDADE DE MOEDA INVÁLIDO"},
    {"68", "CARTEIRA -CARTEIRA INVÁLIDA"},
    {"69", "CARTEIRA -CARTEIRA INVÁLIDA PARA TÍTULOS COM RATEIO DE CRÉDITO"},
    {"70", "AGÊNCIA/CONTA -CEDENTE NÃO CADASTRADO PARA FAZER RATEIO DE CRÉDITO"},
    {"78", "AGÊNCIA/CONTA -DUPLICIDADE DE AGÊNCIA/CONTA BENEFICIÁRIA DO RATEIO DE CRÉDITO"},
    {"80",
     "AGÊNCIA/CONTA -QUANTIDADE DE CONTAS BENEFICIÁRIAS DO RATEIO MAIOR DO QUE O PERMITIDO (MÁXIMO "
     "DE 30 CONTAS POR TÍTULO)"},
    {"81", "AGÊNCIA/CONTA -CONTA PARA RATEIO DE CRÉDITO INVÁLIDA / NÃO PERTENCE AO ITAÚ"},
    {"82",
     "DESCONTO/ABATI-MENTO -DESCONTO/ABATIMENTO NÃO PERMITIDO PARA TÍTULOS COM RATEIO DE CRÉDITO"},
    {"83", "VALOR DO TÍTULO -VALOR DO TÍTULO MENOR QUE A SOMA DOS VALORES ESTIPULADOS PARA RATEIO"},
    {"84",
     "AGÊNCIA/CONTA -AGÊNCIA/CONTA BENEFICIÁRIA DO RATEIO É A CENTRALIZADORA DE CRÉDITO DO "
     "CEDENTE"},
    {"85",
     "AGÊNCIA/CONTA -AGÊNCIA/CONTA DO CEDENTE É CONTRATUAL / RATEIO DE CRÉDITO NÃO PERMITIDO"},
    {"86",
     "TIPO DE VALOR -CÓDIGO DO TIPO DE VALOR INVÁLIDO / NÃO PREVISTO PARA TÍTULOS COM RATEIO DE "
     "CRÉDITO"},
    {"87",
     "AGÊNCIA/CONTA -REGISTRO TIPO 4 SEM INFORMAÇÃO DE AGÊNCIAS/CONTAS BENEFICIÁRIAS DO RATEIO"},
    {"90", "NRO DA LINHA -COBRANÇA MENSAGEM - NÚMERO DA LINHA DA MENSAGEM INVÁLIDO"},
    {"91", "DAC -DAC AGÊNCIA / CONTA CORRENTE INVÁLIDO"},
    {"92", "DAC -DAC AGÊNCIA/CONTA/CARTEIRA/NOSSO NÚMERO INVÁLIDO"},
    {"93", "ESTADO -SIGLA ESTADO INVÁLIDA"},
    {"94", "ESTADO -SIGLA ESTADA INCOMPATÍVEL COM CEP DO SACADO"},
    {"95", "CEP -CEP DO SACADO NÃO NUMÉRICO OU INVÁLIDO"},
    {"96", "ENDEREÇO -ENDEREÇO / NOME / CIDADE SACADO INVÁLIDO"},
    {"97",
     "SEM MENSAGEM -COBRANÇA MENSAGEM SEM MENSAGEM (SÓ DE CAMPOS FIXOS), PORÉM COM REGISTRO DO "
     "TIPO 7 OU 8"},
    {"98",
     "FLASH INVÁLIDO -REGISTRO MENSAGEM SEM FLASH CADASTRADO OU FLASH INFORMADO DIFERENTE DO "
     "CADASTRADO"},
    {"99",
     "FLASH INVÁLIDO -CONTA DE COBRANÇA COM FLASH CADASTRADO E SEM REGISTRO DE MENSAGEM "
     "CORRESPONDENTE"},
};

// The same number means different things from one occurrence to another: 05 is a title already
// written off here and an invalid due date in kMotivos17. That is why a reason can't be looked up
// without its occurrence.
const TabelaMotivos kMotivos15 = {
    {"01", "CARTEIRA/Nº NÚMERO NÃO NUMÉRICO"},
    {"04", "NOSSO NÚMERO EM DUPLICIDADE NUM MESMO MOVIMENTO"},
    {"05", "SOLICITAÇÃO DE BAIXA PARA TÍTULO JÁ BAIXADO OU LIQUIDADO"},
    {"06", "SOLICITAÇÃO DE BAIXA PARA TÍTULO NÃO REGISTRADO NO SISTEMA"},
    {"07", "COBRANÇA PRAZO CURTO - SOLICITAÇÃO DE BAIXA P/ TÍTULO NÃO REGISTRADO NO SISTEMA"},
    {"08", "SOLICITAÇÃO DE BAIXA PARA TÍTULO EM FLOATING"},
    {"10", "VALOR DO TITULO FAZ PARTE DE GARANTIA DE EMPRESTIMO"},
    {"11", "PAGO ATRAVÉS DO SISPAG POR CRÉDITO EM C/C E NÃO BAIXADO"},
};

// Reasons 23 and 26 carry the same text, so the code, and not the description, is what tells them
// apart.
const TabelaMotivos kMotivos16 = {
    {"01", "INSTRUÇÃO/OCORRÊNCIA NÃO EXISTENTE"},
    {"03", "CONTA NÃO TEM PERMISSÃO PARA PROTESTAR (CONTATE SEU GERENTE)"},
    {"06", "NOSSO NÚMERO IGUAL A ZEROS"},
    {"09", "CGC/CPF DO SACADOR/AVALISTA INVÁLIDO"},
    {"10", "VALOR DO ABATIMENTO IGUAL OU MAIOR QUE O VALOR DO TÍTULO"},
    {"11", "SEGUNDA INSTRUÇÃO/OCORRÊNCIA NÃO EXISTENTE"},
    {"14", "REGISTRO EM DUPLICIDADE"},
    {"15", "CNPJ/CPF INFORMADO SEM NOME DO SACADOR/AVALISTA"},
    {"19", "VALOR DO ABATIMENTO MAIOR QUE 90% DO VALOR DO TÍTULO"},
    {"20", "EXISTE SUSTACAO DE PROTESTO PENDENTE PARA O TITULO"},
    {"21", "TÍTULO NÃO REGISTRADO NO SISTEMA"},
    {"22", "TÍTULO BAIXADO OU LIQUIDADO"},
    {"23", "INSTRUÇÃO NÃO ACEITA POR TER SIDO EMITIDO ÚLTIMO AVISO AO SACADO"},
    {"24", "INSTRUÇÃO INCOMPATÍVEL - EXISTE INSTRUÇÃO DE PROTESTO PARA O TÍTULO"},
    {"25", "INSTRUÇÃO INCOMPATÍVEL - NÃO EXISTE INSTRUÇÃO DE PROTESTO PARA O TÍTULO"},
    {"26", "INSTRUÇÃO NÃO ACEITA POR TER SIDO EMITIDO ÚLTIMO AVISO AO SACADO"},
    {"27", "INSTRUÇÃO NÃO ACEITA POR NÃO TER SIDO EMITIDA A ORDEM DE PROTESTO AO CARTÓRIO"},
    {"28", "JÁ EXISTE UMA MESMA INSTRUÇÃO CADASTRADA ANTERIORMENTE PARA O TÍTULO"},
    {"29",
     "VALOR LÍQUIDO + VALOR DO ABATIMENTO DIFERENTE DO VALOR DO TÍTULO REGISTRADO, OU VALOR DO "
     "ABATIMENTO MAIOR QUE 90% DO VALOR DO TÍTULO"},
    {"30", "EXISTE UMA INSTRUÇÃO DE NÃO PROTESTAR ATIVA PARA O TÍTULO"},
    {"31", "EXISTE UMA OCORRÊNCIA DO SACADO QUE BLOQUEIA A INSTRUÇÃO"},
    {"32", "DEPOSITÁRIA DO TÍTULO = 9999 OU CARTEIRA NÃO ACEITA PROTESTO"},
    {"33", "ALTERAÇÃO DE VENCIMENTO IGUAL À REGISTRADA NO SISTEMA OU QUE TORNA O TÍTULO VENCIDO"},
    {"34", "INSTRUÇÃO DE EMISSÃO DE AVISO DE COBRANÇA PARA TÍTULO VENCIDO ANTES DO VENCIMENTO"},
    {"35", "SOLICITAÇÃO DE CANCELAMENTO DE INSTRUÇÃO INEXISTENTE"},
    {"36", "TÍTULO SOFRENDO ALTERAÇÃO DE CONTROLE (AGÊNCIA/CONTA/CARTEIRA/NOSSO NÚMERO)"},
    {"37", "INSTRUÇÃO NÃO PERMITIDA PARA A CARTEIRA"},
    {"38", "INSTRUÇÃO NÃO PERMITIDA PARA TÍTULO COM RATEIO DE CRÉDITO"},
    {"40", "INSTRUÇÃO INCOMPATÍVEL – NÃO EXISTE INSTRUÇÃO DE NEGATIVAÇÃO EXPRESSA PARA O TÍTULO"},
    {"41", "INSTRUÇÃO NÃO PERMITIDA – TÍTULO COM ENTRADA EM NEGATIVAÇÃO EXPRESSA"},
    {"42", "INSTRUÇÃO NÃO PERMITIDA – TÍTULO COM NEGATIVAÇÃO EXPRESSA CONCLUÍDA"},
    {"43", "PRAZO INVÁLIDO PARA NEGATIVAÇÃO EXPRESSA – MÍNIMO: 02 DIAS CORRIDOS APÓS O VENCIMENTO"},
    {"45", "INSTRUÇÃO INCOMPATÍVEL PARA O MESMO TÍTULO NESTA DATA"},
    {"47", "INSTRUÇÃO NÃO PERMITIDA – ESPÉCIE INVÁLIDA"},
    {"48", "DADOS DO PAGADOR INVÁLIDOS ( CPF / CNPJ / NOME )"},
    {"49", "DADOS DO ENDEREÇO DO PAGADOR INVÁLIDOS"},
    {"50", "DATA DE EMISSÃO DO TÍTULO INVÁLIDA"},
    {"51", "INSTRUÇÃO NÃO PERMITIDA – TÍTULO COM NEGATIVAÇÃO EXPRESSA AGENDADA"},
};

// Reasons for refused changes of data, occurrence 17. Gaps in the numbering are harmless: motivo
// answers a code that isn't here with OutrosMotivos and its number.
const TabelaMotivos kMotivos17 = {
    {"02", "AGÊNCIA COBRADORA INVÁLIDA OU COM O MESMO CONTEÚDO"},
    {"04", "SIGLA DO ESTADO INVÁLIDA"},
    {"05", "DATA DE VENCIMENTO INVÁLIDA OU COM O MESMO CONTEÚDO"},
    {"06", "VALOR DO TÍTULO COM OUTRA ALTERAÇÃO SIMULTÂNEA"},
    {"08", "NOME DO SACADO COM O MESMO CONTEÚDO"},
    {"09", "AGÊNCIA/CONTA INCORRETA"},
    {"11", "CEP INVÁLIDO"},
    {"12", "NÚMERO INSCRIÇÃO INVÁLIDO DO SACADOR AVALISTA"},
    {"13", "SEU NÚMERO COM O MESMO CONTEÚDO"},
    {"16", "ABATIMENTO/ALTERAÇÃO DO VALOR DO TÍTULO OU SOLICITAÇÃO DE BAIXA BLOQUEADA"},
    {"20", "ESPÉCIE INVÁLIDA"},
    {"21", "AGÊNCIA COBRADORA NÃO CONSTA NO CADASTRO DE DEPOSITÁRIA OU EM ENCERRAMENTO"},
    {"23", "DATA DE EMISSÃO DO TÍTULO INVÁLIDA OU COM MESMO CONTEÚDO"},
    {"41", "CAMPO ACEITE INVÁLIDO OU COM MESMO CONTEÚDO"},
    {"42", "ALTERAÇÃO INVÁLIDA PARA TÍTULO VENCIDO"},
    {"43", "ALTERAÇÃO BLOQUEADA – VENCIMENTO JÁ ALTERADO"},
    {"53", "INSTRUÇÃO COM O MESMO CONTEÚDO"},
    {"54", "DATA VENCIMENTO PARA BANCOS CORRESPONDENTES INFERIOR AO ACEITO PELO BANCO"},
    {"55", "ALTERAÇÕES IGUAIS PARA O MESMO CONTROLE (AGÊNCIA/CONTA/CARTEIRA/NOSSO NÚMERO)"},
    {"56", "CGC/CPF INVÁLIDO NÃO NUMÉRICO OU ZERADO"},
    {"57", "PRAZO DE VENCIMENTO INFERIOR A 15 DIAS"},
    {"60", "VALOR DE IOF - ALTERAÇÃO NÃO PERMITIDA PARA CARTEIRAS DE N.S. - MOEDA VARIÁVEL"},
    {"61", "TÍTULO JÁ BAIXADO OU LIQUIDADO OU NÃO EXISTE TÍTULO CORRESPONDENTE NO SISTEMA"},
    {"66", "ALTERAÇÃO NÃO PERMITIDA PARA CARTEIRAS DE NOTAS DE SEGUROS - MOEDA VARIÁVEL"},
    {"67", "NOME INVÁLIDO DO SACADOR AVALISTA"},
    {"72", "ENDEREÇO INVÁLIDO – SACADOR AVALISTA"},
    {"73", "BAIRRO INVÁLIDO – SACADOR AVALISTA"},
    {"74", "CIDADE INVÁLIDA – SACADOR AVALISTA"},
    {"75", "SIGLA ESTADO INVÁLIDO – SACADOR AVALISTA"},
    {"76", "CEP INVÁLIDO – SACADOR AVALISTA"},
    {"81", "ALTERAÇÃO BLOQUEADA - TÍTULO COM PROTESTO"},
    {"87", "ALTERAÇÃO BLOQUEADA – TÍTULO COM RATEIO DE CRÉDITO"},
};

// Texts here cover refusals as well as a pending instruction, code 42, so a reason found for
// occurrence 18 does not by itself mean the instruction was turned down.
const TabelaMotivos kMotivos18 = {
    {"16", "ABATIMENTO/ALTERAÇÃO DO VALOR DO TÍTULO OU SOLICITAÇÃO DE BAIXA BLOQUEADOS"},
    {"40", "NÃO APROVADA DEVIDO AO IMPACTO NA ELEGIBILIDADE DE GARANTIAS"},
    {"41", "AUTOMATICAMENTE REJEITADA"},
    {"42", "CONFIRMA RECEBIMENTO DE INSTRUÇÃO – PENDENTE DE ANÁLISE"},
};

// These reasons have four digits, which motivos400 takes from a field of its own. The key still
// passes through a number in motivo, so "1610" stays as it is, but a key starting with zero would
// lose that zero and not be found.
const TabelaMotivos kMotivos24 = {
    {"1610", "DOCUMENTAÇÃO SOLICITADA AO CEDENTE"},
    {"3103", "INSUFICIENCIA DE DADOS NO MODELO 4006"},
    {"3111", "SUSTAÇÃO SOLICITADA AG. CEDENTE"},
    {"3129", "TITULO NAO ENVIADO A CARTORIO"},
    {"3137", "AGUARDAR UM DIA UTIL APOS O VENCTO PARA PROTESTAR"},
    {"3145", "DM/DMI SEM COMPROVANTE AUTENTICADO OU DECLARACAO"},
    {"3152", "FALTA CONTRATO DE SERV(AG.CED:ENVIAR)"},
    {"3160", "NOME DO PAGADOR INCOMPLETO/INCORRETO"},
    {"3178", "NOME DO BENEFICIÁRIO INCOMPLETO/INCORRETO"},
    {"3186", "NOME DO SACADOR INCOMPLETO/INCORRETO"},
    {"3194", "TIT ACEITO: IDENTIF ASSINANTE DO CHEQ"},
    {"3202", "TIT ACEITO: RASURADO OU RASGADO"},
    {"3210", "TIT ACEITO: FALTA TIT.(AG.CED:ENVIAR)"},
    {"3228", "ATOS DA CORREGEDORIA ESTADUAL"},
    {"3236", "NAO FOI POSSIVEL EFETUAR O PROTESTO"},
    {"3244", "PROTESTO SUSTADO / CEDENTE NÃO ENTREGOU A DOCUMENTAÇÃO"},
    {"3251", "DOCUMENTACAO IRREGULAR"},
    {"3269", "DATA DE EMISSÃO DO TÍTULO INVÁLIDA/IRREGULAR"},
    {"3277", "ESPECIE INVALIDA PARA PROTESTO"},
    {"3285", "PRAÇA NÃO ATENDIDA PELA REDE BANCÁRIA"},
    {"3293", "CENTRALIZADORA DE PROTESTO NAO RECEBEU A DOCUMENTACAO"},
    {"3301", "CGC/CPF DO SACADO INVÁLIDO/INCORRETO"},
    {"3319", "SACADOR/AVALISTA E PESSOA FÍSICA"},
    {"3327", "CEP DO SACADO INCORRETO"},
    {"3335", "DEPOSITÁRIA INCOMPATÍVEL COM CEP DO SACADO"},
    {"3343", "CGC/CPF SACADOR INVALIDO/INCORRETO"},
    {"3350", "ENDEREÇO DO SACADO INSUFICIENTE"},
    {"3368", "PRAÇA PAGTO INCOMPATÍVEL COM ENDEREÇO"},
    {"3376", "FALTA NÚMERO/ESPÉCIE DO TÍTULO"},
    {"3384", "TÍTULO ACEITO S/ ASSINATURA DO SACADOR"},
    {"3392", "TÍTULO ACEITO S/ ENDOSSO CEDENTE OU IRREGULAR"},
    {"3400", "TÍTULO SEM LOCAL OU DATA DE EMISSÃO"},
    {"3418", "TÍTULO ACEITO COM VALOR EXTENSO DIFERENTE DO NUMÉRICO"},
    {"3426", "TÍTULO ACEITO DEFINIR ESPÉCIE DA DUPLICATA"},
    {"3434", "DATA EMISSÃO POSTERIOR AO VENCIMENTO"},
    {"3442", "TÍTULO ACEITO DOCUMENTO NÃO PROSTESTÁVEL"},
    {"3459", "TÍTULO ACEITO EXTENSO VENCIMENTO IRREGULAR"},
    {"3467", "TÍTULO ACEITO FALTA NOME FAVORECIDO"},
    {"3475", "TÍTULO ACEITO FALTA PRAÇA DE PAGAMENTO"},
    {"3483", "TÍTULO ACEITO FALTA CPF ASSINANTE CHEQUE"},
    {"3491", "FALTA NÚMERO DO TÍTULO (SEU NÚMERO)"},
    {"3509", "CARTÓRIO DA PRAÇA COM ATIVIDADE SUSPENSA"},
    {"3517", "DATA APRESENTACAO MENOR QUE A DATA VENCIMENTO"},
    {"3525", "FALTA COMPROVANTE DA PRESTACAO DE SERVICO"},
    {"3533", "CNPJ/CPF PAGADOR INCOMPATIVEL C/ TIPO DE DOCUMENTO"},
    {"3541", "CNPJ/CPF SACADOR INCOMPATIVEL C/ ESPECIE"},
    {"3558", "TIT ACEITO: S/ ASSINATURA DO PAGADOR"},
    {"3566", "FALTA DATA DE EMISSAO DO TITULO"},
    {"3574", "SALDO MAIOR QUE O VALOR DO TITULO"},
    {"3582", "TIPO DE ENDOSSO INVALIDO"},
    {"3590", "DEVOLVIDO POR ORDEM JUDICIAL"},
    {"3608", "DADOS DO TITULO NAO CONFEREM COM DISQUETE"},
    {"3616", "PAGADOR E SACADOR AVALISTA SÃO A MESMA PESSOA"},
    {"3624", "COMPROVANTE ILEGIVEL PARA CONFERENCIA E MICROFILMAGEM"},
    {"3632", "CONFIRMAR SE SAO DOIS EMITENTES"},
    {"3640", "ENDERECO DO PAGADOR IGUAL AO DO SACADOR OU DO PORTADOR"},
    {"3657", "ENDERECO DO BENEFICIÁRIO INCOMPLETO OU NAO INFORMADO"},
    {"3665", "ENDERECO DO EMITENTE NO CHEQUE IGUAL AO DO BANCO PAGADOR"},
    {"3673", "FALTA MOTIVO DA DEVOLUCAO NO CHEQUE OU ILEGIVEL"},
    {"3681", "TITULO COM DIREITO DE REGRESSO VENCIDO"},
    {"3699", "TITULO APRESENTADO EM DUPLICIDADE"},
    {"3707", "LC EMITIDA MANUALMENTE (TITULO DO BANCO/CA)"},
    {"3715", "NAO PROTESTAR LC (TITULO DO BANCO/CA)"},
    {"3723", "ELIMINAR O PROTESTO DA LC (TITULO DO BANCO/CA)"},
    {"3731", "TITULO JA PROTESTADO"},
    {"3749", "TITULO - FALTA TRADUCAO POR TRADUTOR PUBLICO"},
    {"3756", "FALTA DECLARACAO DE SALDO ASSINADA NO TITULO"},
    {"3764", "CONTRATO DE CAMBIO - FALTA CONTA GRAFICA"},
    {"3772", "PAGADOR FALECIDO"},
    {"3780", "ESPECIE DE TITULO QUE O BANCO NAO PROTESTA"},
    {"3798", "AUSENCIA DO DOCUMENTO FISICO"},
    {"3806", "ORDEM DE PROTESTO SUSTADA, MOTIVO"},
    {"3814", "PAGADOR APRESENTOU QUITAÇÃO DO TÍTULO"},
    {"3822", "PAGADOR IRÁ NEGOCIAR COM BENEFICIÁRIO"},
    {"3830", "CPF INCOMPATÍVEL COM A ESPÉCIE DO TÍTULO"},
    {"3848", "TÍTULO DE OUTRA JURISDIÇÃO TERRITORIAL"},
    {"3855", "TÍTULO COM EMISSÃO ANTERIOR A CONCORDATA DO PAGADOR"},
    {"3863", "PAGADOR CONSTA NA LISTA DE FALÊNCIA"},
    {"3871", "APRESENTANTE NÃO ACEITA PUBLICAÇÃO DE EDITAL"},
    {"3889", "CARTÓRIO COM PROBLEMAS OPERACIONAIS"},
    {"3897", "ENVIO DE TITULOS PARA PROTESTO TEMPORARIAMENTE PARALISADO"},
    {"3905", "BENEFICIÁRIO COM CONTA EM COBRANCA SUSPENSA"},
    {"3913", "CEP DO PAGADOR É UMA CAIXA POSTAL"},
    {"3921", "ESPÉCIE NÃO PROTESTÁVEL NO ESTADO"},
    {"3939", "FALTA ENDEREÇO OU DOCUMENTO DO SACADOR AVALISTA"},
    {"3947", "CORRIGIR A ESPECIE DO TITULO"},
    {"3954", "ERRO DE PREENCHIMENTO DO TITULO"},
    {"3962", "VALOR DIVERGENTE ENTRE TITULO E COMPROVANTE"},
    {"3970", "CONDOMINIO NAO PODE SER PROTESTADO P/ FINS FALIMENTARES"},
    {"3988", "VEDADA INTIMACAO POR EDITAL PARA PROTESTO FALIMENTAR"},
};

// Some texts end where a date or an amount would follow, as in 1313, 1461 and 1503. motivos400
// reads the four-digit code and nothing after it, so these descriptions are delivered open-ended.
const TabelaMotivos kMotivos25 = {
    {"1313", "SOLICITA A PRORROGAÇÃO DO VENCIMENTO PARA"},
    {"1321", "SOLICITA A DISPENSA DOS JUROS DE MORA"},
    {"1339", "NÃO RECEBEU A MERCADORIA"},
    {"1347", "A MERCADORIA CHEGOU ATRASADA"},
    {"1354", "A MERCADORIA CHEGOU AVARIADA"},
    {"1362", "A MERCADORIA CHEGOU INCOMPLETA"},
    {"1370", "A MERCADORIA NÃO CONFERE COM O PEDIDO"},
    {"1388", "A MERCADORIA ESTÁ À DISPOSIÇÃO"},
    {"1396", "DEVOLVEU A MERCADORIA"},
    {"1404", "NÃO RECEBEU A FATURA"},
    {"1412", "A FATURA ESTÁ EM DESACORDO COM A NOTA FISCAL"},
    {"1420", "O PEDIDO DE COMPRA FOI CANCELADO"},
    {"1438", "A DUPLICATA FOI CANCELADA"},
    {"1446", "QUE NADA DEVE OU COMPROU"},
    {"1453", "QUE MANTÉM ENTENDIMENTOS COM O SACADOR"},
    {"1461", "QUE PAGARÁ O TÍTULO EM:"},
    {"1479", "QUE PAGOU O TÍTULO DIRETAMENTE AO CEDENTE EM:"},
    {"1487", "QUE PAGARÁ O TÍTULO DIRETAMENTE AO CEDENTE EM:"},
    {"1495", "QUE O VENCIMENTO CORRETO É:"},
    {"1503", "QUE TEM DESCONTO OU ABATIMENTO DE:"},
    {"1719", "SACADO NÃO FOI LOCALIZADO; CONFIRMAR ENDEREÇO"},
    {"1727", "SACADO ESTÁ EM REGIME DE CONCORDATA"},
    {"1735", "SACADO ESTÁ EM REGIME DE FALÊNCIA"},
    {"1750", "SACADO SE RECUSA A PAGAR JUROS BANCÁRIOS"},
    {"1768", "SACADO SE RECUSA A PAGAR COMISSÃO DE PERMANÊNCIA"},
    {"1776", "NÃO FOI POSSÍVEL A ENTREGA DO BLOQUETO AO SACADO"},
    {"1784", "BLOQUETO NÃO ENTREGUE, MUDOU-SE/DESCONHECIDO"},
    {"1792", "BLOQUETO NÃO ENTREGUE, CEP ERRADO/INCOMPLETO"},
    {"1800", "BLOQUETO NÃO ENTREGUE, NÚMERO NÃO EXISTE/ENDEREÇO INCOMPLETO"},
    {"1818", "BLOQUETO NÃO RETIRADO PELO SACADO. REENVIADO PELO CORREIO"},
    {"1826", "ENDEREÇO DE E-MAIL INVÁLIDO. BLOQUETO ENVIADO PELO CORREIO"},
    {"1834", "BOLETO DDA, DIVIDA RECONHECIDA PELO PAGADOR"},
    {"1842", "BOLETO DDA, DIVIDA NÃO RECONHECIDA PELO PAGADOR"},
};

// The codes name the instruction that was cancelled, and like those of 24 and 25 they are four
// digits long and come one to a title.
const TabelaMotivos kMotivos57 = {
    {"1156", "NÃO PROTESTAR"},
    {"2261", "DISPENSAR JUROS/COMISSÃO DE PERMANÊNCIA"},
};

// Reasons for returned cheques, each text ending with whether the cheque may be presented again.
// tabelaMotivos gives this table for CNAB 400 alone.
const TabelaMotivos kMotivos69 = {
    {"11", "CHEQUE SEM FUNDOS - PRIMEIRA APRESENTAÇÃO - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"12", "CHEQUE SEM FUNDOS - SEGUNDA APRESENTAÇÃO - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"13", "CONTA ENCERRADA - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"14", "PRÁTICA ESPÚRIA - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"20",
     "FOLHA DE CHEQUE CANCELADA POR SOLICITAÇÃO DO CORRENTISTA - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"21",
     "CONTRA-ORDEM (OU REVOGAÇÃO) OU OPOSIÇÃO (OU SUSTAÇÃO) AO PAGAMENTO PELO EMITENTE OU PELO "
     "PORTADOR - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"22", "DIVERGÊNCIA OU INSUFICIÊNCIA DE ASSINATURA - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"23",
     "CHEQUES EMITIDOS POR ENTIDADES E ÓRGÃOS DA ADMINISTRAÇÃO PÚBLICA FEDERAL DIRETA E INDIRETA, "
     "EM DESACORDO COM OS REQUISITOS CONSTANTES DO ARTIGO 74, § 2º, DO DECRETO-LEI Nº 200, DE "
     "25.02.1967. - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"24",
     "BLOQUEIO JUDICIAL OU DETERMINAÇÃO DO BANCO CENTRAL DO BRASIL - PASSÍVEL DE REAPRESENTAÇÃO: "
     "SIM"},
    {"25", "CANCELAMENTO DE TALONÁRIO PELO BANCO SACADO - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"28",
     "CONTRA-ORDEM (OU REVOGAÇÃO) OU OPOSIÇÃO (OU SUSTAÇÃO) AO PAGAMENTO OCASIONADA POR FURTO OU "
     "ROUBO - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"29",
     "CHEQUE BLOQUEADO POR FALTA DE CONFIRMAÇÃO DO RECEBIMENTO DO TALONÁRIO PELO CORRENTISTA - "
     "PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"30", "FURTO OU ROUBO DE MALOTES - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"31",
     "ERRO FORMAL (SEM DATA DE EMISSÃO, COM O MÊS GRAFADO NUMERICAMENTE, AUSÊNCIA DE ASSINATURA, "
     "NÃO-REGISTRO DO VALOR POR EXTENSO) - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"32",
     "AUSÊNCIA OU IRREGULARIDADE NA APLICAÇÃO DO CARIMBO DE COMPENSAÇÃO - PASSÍVEL DE "
     "REAPRESENTAÇÃO: SIM"},
    {"33", "DIVERGÊNCIA DE ENDOSSO - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"34",
     "CHEQUE APRESENTADO POR ESTABELECIMENTO BANCÁRIO QUE NÃO O INDICADO NO CRUZAMENTO EM PRETO, "
     "SEM O ENDOSSO-MANDATO - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"35",
     "CHEQUE FRAUDADO, EMITIDO SEM PRÉVIO CONTROLE OU RESPONSABILIDADE DO ESTABELECIMENTO BANCÁRIO "
     "(\"CHEQUE UNIVERSAL\"), OU AINDA COM ADULTERAÇÃO DA PRAÇA SACADA - PASSÍVEL DE "
     "REAPRESENTAÇÃO: NÃO"},
    {"36", "CHEQUE EMITIDO COM MAIS DE UM ENDOSSO - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"40", "MOEDA INVÁLIDA - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"41", "CHEQUE APRESENTADO A BANCO QUE NÃO O SACADO - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"42",
     "CHEQUE NÃO-COMPENSÁVEL NA SESSÃO OU SISTEMA DE COMPENSAÇÃO EM QUE FOI APRESENTADO - PASSÍVEL "
     "DE REAPRESENTAÇÃO: SIM"},
    {"43",
     "CHEQUE, DEVOLVIDO ANTERIORMENTE PELOS MOTIVOS 21, 22, 23, 24, 31 OU 34, NÃO-PASSÍVEL DE "
     "REAPRESENTAÇÃO EM VIRTUDE DE PERSISTIR O MOTIVO DA DEVOLUÇÃO - PASSÍVEL DE REAPRESENTAÇÃO: "
     "NÃO"},
    {"44", "CHEQUE PRESCRITO - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"45",
     "CHEQUE EMITIDO POR ENTIDADE OBRIGADA A REALIZAR MOVIMENTAÇÃO E UTILIZAÇÃO DE RECURSOS "
     "FINANCEIROS DO TESOURO NACIONAL MEDIANTE ORDEM BANCÁRIA - PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
    {"48",
     "CHEQUE DE VALOR SUPERIOR AO ESTABELECIDO, EMITIDO SEM A IDENTIFICAÇÃO DO BENEFICIÁRIO, "
     "DEVENDO SER DEVOLVIDO A QUALQUER TEMPO - PASSÍVEL DE REAPRESENTAÇÃO: SIM"},
    {"49",
     "REMESSA NULA, CARACTERIZADA PELA REAPRESENTAÇÃO DE CHEQUE DEVOLVIDO PELOS MOTIVOS 12, 13, "
     "14, 20, 25, 28, 30, 35, 43, 44 E 45, PODENDO A SUA DEVOLUÇÃO OCORRER A QUALQUER TEMPO - "
     "PASSÍVEL DE REAPRESENTAÇÃO: NÃO"},
};

// Four-digit reasons of occurrences 74 (CNAB 240) and 79, which no record
// these readers know places: the returns give two-character reasons there,
// so the readers never consult these tables.
[[maybe_unused]] const TabelaMotivos kMotivos74 = {
    {"6007", "INCLUSÃO BLOQUEADA FACE A DETERMINAÇÃO JUDICIAL"},
    {"6015", "INCONSISTÊNCIAS NAS INFORMAÇÕES DE ENDEREÇO"},
    {"6023", "TÍTULO JÁ DECURSADO"},
    {"6031", "INCLUSÃO CONDICIONADA A APRESENTAÇÃO DE DOCUMENTO DE DÍVIDA"},
    {"6163", "EXCLUSÃO NÃO PERMITIDA, REGISTRO SUSPENSO"},
    {"6171", "EXCLUSÃO PARA REGISTRO INEXISTENTE"},
    {"6379", "REJEIÇÃO POR DADO(S) INCONSISTENTE(S)"},
};

[[maybe_unused]] const TabelaMotivos kMotivos79 = {
    {"6049", "INFORMAÇÃO DOS CORREIOS – MUDOU-SE"},
    {"6056",
     "INFORMAÇÃO DOS CORREIOS – DEVOLVIDO POR INFORMAÇÃO PRESTADA PELO SINDICO OU PORTEIRO"},
    {"6064", "INFORMAÇÃO DOS CORREIOS – DEVOLVIDO POR INCONSISTÊNCIA NO ENDEREÇO"},
    {"6072", "INFORMAÇÃO DOS CORREIOS – DESCONHECIDO"},
    {"6080", "INFORMAÇÃO DOS CORREIOS – RECUSADO"},
    {"6098", "INFORMAÇÃO DOS CORREIOS – AUSENTE"},
    {"6106", "INFORMAÇÃO DOS CORREIOS – NÃO PROCURADO"},
    {"6114", "INFORMAÇÃO DOS CORREIOS – FALECIDO"},
    {"6122", "INFORMAÇÃO DOS CORREIOS – NÃO ESPECIFICADO"},
    {"6130", "INFORMAÇÃO DOS CORREIOS – CAIXA POSTAL INEXISTENTE"},
    {"6148", "INFORMAÇÃO DOS CORREIOS – DEVOLUÇÃO DO COMUNICADO DO CORREIO"},
    {"6155", "INFORMAÇÃO DOS CORREIOS – OUTROS MOTIVOS"},
    {"6478", "AR - ENTREGUE COM SUCESSO"},
    {"6486", "INCLUSAO PARA REGISTRO JA EXISTENTE/RECUSADO"},
    {"6494", "AR - CARTA EXTRAVIADA E NÃO ENTREGUE"},
    {"6502", "AR - CARTA ROUBADA E NÃO ENTREGUE"},
    {"6510", "AR - AUSENTE - ENCAMINHADO PARA ENTREGA INTERNA"},
    {"6528", "AR INUTILIZADO - NÃO RETIRADO NOS CORREIOS APÓS 3 TENTATIVAS"},
    {"6536", "AR - ENDERECO INCORRETO"},
    {"6544", "AR - NAO PROCURADO – DEVOLVIDO AO REMETENTE"},
    {"6551", "AR - NÃO ENTREGUE POR FALTA DE APRESENTAR DOCUMENTO COM FOTO"},
    {"6569", "AR - MUDOU-SE"},
    {"6577", "AR - DESCONHECIDO"},
    {"6585", "AR - RECUSADO"},
    {"6593", "AR - ENDERECO INSUFICIENTE"},
    {"6601", "AR - NAO EXISTE O NUMERO INDICADO"},
    {"6618", "AR – AUSENTE"},
    {"6627", "AR - CARTA NAO PROCURADA NA UNIDADE DOS CORREIOS"},
    {"6635", "AR – FALECIDO"},
    {"6643", "AR - DEVIDO A DEVOLUCAO DO COMUNICADO DO CORREIO"},
};

// Code 94 is kept apart from kOcorrencias so that just the CNAB 240 reader knows it; in a CNAB 400
// return it counts as an unlisted occurrence.
const TabelaOcorrencias kOcorrencias240 = {
    {"94", {kNegativacao, "94-Confirma Recebimento de Instrução de não Negativar"}},
};

// Reason tables by occurrence; the numbers are keyed with at least two digits.
const TabelaMotivos* tabelaMotivos(Layout l, std::string_view o) {
  // The keys are views of literals and the values are addresses of tables that live as long as the
  // program, so nothing here can dangle. A new reason table takes effect when it is entered in
  // this map under its occurrence.
  static const std::map<std::string_view, const TabelaMotivos*> kPorOcorrencia = {
      {"02", &kMotivos02}, {"03", &kMotivos03e60}, {"15", &kMotivos15}, {"16", &kMotivos16},
      {"17", &kMotivos17}, {"18", &kMotivos18},    {"24", &kMotivos24}, {"25", &kMotivos25},
      {"57", &kMotivos57}, {"60", &kMotivos03e60}, {"69", &kMotivos69}};
  // Occurrence 69 is a returned cheque in the CNAB 400 table alone, so a 69 in a CNAB 240 file
  // gets no table and its reasons are named by number.
  if (o == "69" && l != Layout::kCnab400) return nullptr;
  auto it = kPorOcorrencia.find(o);
  return it == kPorOcorrencia.end() ? nullptr : it->second;
}

// Reasons are looked up by their value: "5" finds 05, and an unknown one is
// named by its value with at least two digits.
std::string motivo(Layout l, std::string_view o, std::string_view m) {
  // Passing through a number removes differences in padding: "5" and "05" both become "05", and
  // "1610" stays "1610" because two is a minimum width.
  const std::string codigo = Numero(Inteiro(m), 2);
  const TabelaMotivos* tabela = tabelaMotivos(l, o);
  // A missing table and a missing code end alike, in the generic text with the number, so an
  // unexpected reason never makes the reading fail. For occurrence 02, reason "7" is named as 07.
  if (tabela != nullptr) {
    if (auto it = tabela->find(codigo); it != tabela->end()) return std::string(it->second);
  }
  return OutrosMotivos(codigo);
}

// ---- return files ----

std::vector<Motivo> motivos400(const std::string& linha, const std::string& o) {
  std::vector<Motivo> out;
  // These three occurrences carry one four-digit reason at 302 to 305, and the two-digit fields
  // are not looked at for them. Their tables have four-digit keys, so this list and those tables
  // have to agree.
  if (o == "24" || o == "25" || o == "57") {
    const std::string c = Campo(linha, 302, 4);
    if (Inteiro(c) != 0) out.push_back({c, motivo(Layout::kCnab400, o, c)});
    return out;
  }
  // The other occurrences have up to four reasons of two digits, at 378, 380, 382 and 384.
  // "03140000" there gives 03 and 14, in the file's order, and the zero pairs are dropped. The
  // entry keeps the code as it stands in the file, while the description is looked up by value.
  for (int pos = 378; pos <= 384; pos += 2) {
    const std::string c = Campo(linha, pos, 2);
    if (Inteiro(c) != 0) out.push_back({c, motivo(Layout::kCnab400, o, c)});
  }
  return out;
}

absl::StatusOr<Retorno> lerRetorno400(const Linhas& linhas) {
  // The header is checked before any field is read, so a file of another bank doesn't have its
  // columns taken for this bank's. 77 is where the bank code stands, as in header400.
  if (absl::Status s = ConfereCabecalho(linhas, 77, kInfo); !s.ok()) return s;
  const std::string& h = linhas[0];
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = kInfo.Codigo;
  r.NumeroArquivo = Inteiro(Campo(h, 109, 5));
  r.DataArquivo = ParseDataDDMMAA(Campo(h, 95, 6));
  r.Beneficiario.Nome = CampoTrim(h, 47, 30);
  r.Beneficiario.Agencia = CampoTrim(h, 27, 4);
  r.Beneficiario.Conta = CampoTrim(h, 33, 5);
  r.Beneficiario.ContaDigito = Campo(h, 38, 1);
  const std::string& d = linhas[1];
  // The beneficiary's document isn't in the header, so it is taken from the line after it. The
  // field at 4 to 17 has 14 columns, and a CPF, type 01, is right-aligned in it: the 11 digits
  // start at column 7, after three zeros.
  r.Beneficiario.CpfCnpj = Inteiro(Campo(d, 2, 2)) == 1 ? Campo(d, 7, 11) : Campo(d, 4, 14);
  // The first line is the header and the last the trailer, so neither is visited. The bound is
  // written as i + 1 < size because size() is unsigned and subtracting from it could wrap around.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    // Lines of other record types, and empty ones, are passed over, so a title comes from a type 1
    // line and from nothing else. The empty test has to come first, as it guards the access to the
    // first character.
    if (l.empty() || l[0] != '1') continue;
    TituloRetorno t;
    t.SeuNumero = CampoTrim(l, 38, 25);
    t.NossoNumero = Campo(l, 63, 8);
    // The return has the wallet at 83 to 85, one column before its place in the remittance detail,
    // while SeuNumero and the nosso número stand where registros400 wrote them. The two record
    // layouts can't share their positions.
    t.Carteira = campoNumerico(CampoTrim(l, 83, 3), kInfo.TamCarteira);
    t.CodigoOcorrencia = Campo(l, 109, 2);
    // A blank code becomes "00", which none of the occurrence tables lists, so the title is still
    // returned and described as an unlisted occurrence.
    if (Trim(t.CodigoOcorrencia).empty()) t.CodigoOcorrencia = "00";
    // The pair returned fills the kind and its description together, so the two can't come from
    // different tables.
    std::tie(t.Ocorrencia, t.DescricaoOcorrencia) =
        ProcuraOcorrencia({&kOcorrencias400, &kOcorrencias}, t.CodigoOcorrencia);
    // This has to follow the adjustment of the code above, since the occurrence decides both where
    // the reasons are read and which table explains them.
    t.Motivos = motivos400(l, t.CodigoOcorrencia);
    t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
    t.NumeroDocumento = CampoTrim(l, 117, 10);
    t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
    // Amounts in this record are 13 digits in cents, so "0000000123456" is 1234.56.
    t.ValorTitulo = ValorCentavos(Campo(l, 153, 13));
    t.BancoLiquidacao = static_cast<int>(Inteiro(Campo(l, 166, 3)));
    t.AgenciaLiquidacao = CampoTrim(l, 169, 4);
    t.ValorTarifa = ValorCentavos(Campo(l, 176, 13));
    // From here to ValorOutrosCreditos the six amounts are contiguous, 13 columns each: 215, 228,
    // 241, 254, 267 and 280, ending at 292. A wrong start in one of them would mix the digits of
    // two amounts.
    t.ValorIOF = ValorCentavos(Campo(l, 215, 13));
    t.ValorAbatimento = ValorCentavos(Campo(l, 228, 13));
    t.ValorDesconto = ValorCentavos(Campo(l, 241, 13));
    t.ValorPago = ValorCentavos(Campo(l, 254, 13));
    t.ValorJuros = ValorCentavos(Campo(l, 267, 13));
    t.ValorOutrosCreditos = ValorCentavos(Campo(l, 280, 13));
    t.DataCredito = ParseDataDDMMAA(Campo(l, 296, 6));
    r.Titulos.push_back(std::move(t));
  }
  return r;
}

absl::StatusOr<Retorno> lerRetorno240(const Linhas& linhas) {
  // The common reader does the work and this function tells it what is particular to the bank: the
  // columns of wallet and number, the width of the document number and the two lookups.
  Leitor240 leitor;
  leitor.Info = kInfo;
  leitor.PosNossoNumero = 41;
  leitor.PosCarteira = 38;
  leitor.TamNumeroDocumento = 10;
  // remessa240 sends the Convenio of the headers as blanks and identifies the beneficiary by
  // agency and account; accordingly the reader is told not to expect a beneficiary code in the
  // header.
  leitor.CodigoBeneficiarioHeader = false;
  // The lambda captures nothing, because the tables are at namespace scope, so it can be kept by
  // the reader without a lifetime concern. Its own table goes first, followed by the common one.
  leitor.Ocorrencia = [](const std::string& c) {
    return ProcuraOcorrencia({&kOcorrencias240, &kOcorrencias}, c);
  };
  // The layout is bound here because the reader passes just the occurrence and the reason, and
  // tabelaMotivos needs it to leave out occurrence 69.
  leitor.Motivo = [](const std::string& o, const std::string& m) {
    return motivo(Layout::kCnab240, o, m);
  };
  return leitor.Ler(linhas);
}

// The class adds no data of its own; its methods pass their arguments to the functions above,
// which work on what they receive and on constant tables. Printing methods return plain text and
// can't report an error, while the barcode, remittance and return methods carry a status.
class Itau final : public Banco {
 public:
  // The return type is qualified because inside the class the plain name Info means this method
  // and not the type.
  boleto::Info Info() const override { return kInfo; }

  std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const override {
    return digitoNossoNumero(b, t);
  }

  std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    // Printing goes on with whatever is valid. Wallet 109 with number 00000001, agency 1234 and
    // account 5678 prints "109/00000001-1"; when the number is refused, both it and its digit are
    // empty and the result is "109/-".
    return absl::StrCat(campoNumerico(t.CarteiraEfetiva(b), 3), "/", nn.ok() ? *nn : "", "-",
                        digitoNossoNumero(b, t));
  }

  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    // The digit is printed as the beneficiary gives it, without the comparison itauConta makes, so
    // this text can show a digit that campoLivre and remessa would refuse. Agency 1234 and account
    // 5678-4 print as "1234/05678-4".
    return absl::StrCat(campoNumerico(b.Agencia, 4), "/", campoNumerico(b.Conta, 5), "-",
                        b.ContaDigito);
  }

  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    // The layout is recognised from the lines and not chosen by the caller; whatever is recognised
    // as other than CNAB 400 goes to the CNAB 240 reader.
    return l->layout == Layout::kCnab400 ? lerRetorno400(linhas) : lerRetorno240(linhas);
  }

 protected:
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    if (!nn.ok()) return nn;
    absl::StatusOr<std::string> carteira = itauCarteira(b, t);
    if (!carteira.ok()) return carteira;
    // The account is checked for every wallet, including those whose free field doesn't contain
    // it, so an invalid account prevents those barcodes as well. It also comes before the DAC is
    // calculated from the same agency and account.
    absl::StatusOr<Conta> c = itauConta(b);
    if (!c.ok()) return c.status();
    if (carteiraComCodigoCliente(*carteira))
      return campoLivreComCodigoCliente(b, t, *carteira, *nn);
    // The widths are 3 + 8 + 1 + 4 + 5 + 1 + 3 = 25, the same total as the form with the client
    // code. Wallet 109, number 00000001, agency 1234 and account 5678-4 give
    // "1090000000111234056784000", where the 1 after the number is its DAC.
    return absl::StrCat(*carteira, *nn, digitoNossoNumero(b, t), c->agencia, c->conta, c->digito,
                        "000");
  }

  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    // The account is checked once for the whole file and then handed by reference to the builders,
    // so a wrong digit is reported before any title is looked at.
    absl::StatusOr<Conta> c = itauConta(b);
    if (!c.ok()) return c.status();
    if (p.Layout == Layout::kCnab400) return remessa400(b, *c, titulos, p);
    return remessa240(b, *c, titulos, p);
  }
};

}  // namespace
}  // namespace itau

// Itau lives in an unnamed namespace, so it can't be named from another source file; this function
// hands it out as a Banco, and ownership passes to the caller.
std::unique_ptr<Banco> internal::NovoItau() { return std::make_unique<itau::Itau>(); }

}  // namespace dv::boleto
