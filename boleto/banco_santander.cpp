// Santander (bank code 33): nosso número of 12 digits with a modulo 11 check
// digit (weights 2-9, remainders 0 and 1 give 0), the wallet code of the free
// field taken from the beneficiary's modality, and its own CNAB 240 and
// CNAB 400 frames (the 400 layout keeps the last 7 digits of the nosso número).
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace santander {
namespace {

// Widths and layout versions shared by both directions: the frames below write the name and the
// version numbers from here, and the return readers use TamNossoNumero as a column width and
// TamConta as the length to which an account is padded back.
const Info kInfo{.Codigo = 33,
                 .Digito = "7",
                 .Nome = "BANCO SANTANDER",
                 .TamNossoNumero = 12,
                 .TamAgencia = 4,
                 .TamConta = 11,
                 .TamCarteira = 3,
                 .VersaoLayoutArquivo = 40,
                 .VersaoLayoutLote = 30,
                 .Densidade = "0",
                 .CodParametroMovimento = "",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// Takes the raw weighted sum from Modulo11 and applies this bank's own rule to it. A sum of 24
// leaves 2 and gives 9; a sum of 23 leaves 1 and gives 0. Without the r <= 1 case, remainders 1
// and 0 would print as "10" and "11", two characters in a one-column field. Punctuation is
// stripped first, so a formatted number gives the same digit.
std::string Modulo11Santander(std::string_view digitos) {
  const int r = Modulo11(OnlyNumbers(digitos), 2, 9).soma % 11;
  return std::to_string(r <= 1 ? 0 : 11 - r);
}

// Works on the nosso número as NossoNumero formats it, not on the raw text in the title. The
// result is a plain string, so a failure there shows up as an empty digit; callers that need the
// reason must call NossoNumero themselves, as campoLivre does.
std::string Digito(const Titulo& t) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  return nn.ok() ? Modulo11Santander(*nn) : "";
}

// The numeric value of the occurrence is the index into both arrays, so their order must follow
// the enumerators of OcorrenciaRemessa. A nullptr marks an occurrence the layout does not have:
// value 5 gives "10" in CNAB 240 and an error in CNAB 400.
absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  static constexpr const char* k240[] = {"01", "02", "06", "04",    "05", "10",
                                         "11", "09", "18", nullptr, "47", "31"};
  static constexpr const char* k400[] = {"01",    "02", "06", "04",    "05", nullptr,
                                         nullptr, "09", "18", nullptr, "47", nullptr};
  const bool c400 = l == Layout::kCnab400;
  // The bound is the length of both arrays. An enumerator added past the twelfth gets the error
  // below until the two arrays and this limit grow together.
  if (o >= 0 && o < 12) {
    const char* c = c400 ? k400[o] : k240[o];
    if (c != nullptr) return std::string(c);
  }
  return absl::InvalidArgumentError(absl::StrFormat(
      "ocorrência de remessa %d não existe no layout CNAB %d do Santander", o, c400 ? 400 : 240));
}

using Especies = std::map<std::string, std::string, std::less<>>;

// The map is built on the first call and never freed, so the returned reference stays valid until
// the process ends, whatever the order in which static objects are destroyed.
const Especies& Especies240() {
  static const auto* k = new Especies{{"DM", "02"},  {"DS", "04"}, {"NP", "12"},  {"NR", "13"},
                                      {"RC", "17"},  {"AP", "20"}, {"BCC", "31"}, {"BDP", "32"},
                                      {"BDA", "33"}, {"CH", "97"}, {"ND", "98"}};
  return *k;
}

// Kept apart from the CNAB 240 table because the same code means different things: "02" is DM
// there and NP here, and DM is "01" here.
const Especies& Especies400() {
  static const auto* k = new Especies{{"DM", "01"}, {"NP", "02"}, {"NS", "03"},  {"RC", "05"},
                                      {"DS", "06"}, {"LC", "07"}, {"BDP", "08"}, {"BCC", "19"}};
  return *k;
}

// Accepts either the abbreviation or the code itself. With the CNAB 240 table, " dm " is trimmed
// and upper-cased to "DM" and gives "02", while "02" misses the key lookup and is found by the
// scan over the values. Blank or unknown text is an error, so no record goes out with an empty
// species column.
absl::StatusOr<std::string> Especie(const Especies& tabela, std::string_view especie) {
  const std::string k = Maiusculas(Trim(especie));
  if (auto it = tabela.find(k); it != tabela.end()) return it->second;
  for (const auto& [sigla, codigo] : tabela) {
    if (codigo == k) return codigo;
  }
  return absl::InvalidArgumentError(
      absl::StrCat("espécie de documento ", Citado(k), " inválida para o Santander"));
}

// A blank digit becomes "0", so the one-column field is still filled and the columns after it do
// not shift.
std::string UmCaractere(std::string_view s) { return PadLeft(Trim(s), 1, '0'); }

// Number and check digit stay separate because some callers use them apart: segment P repeats the
// pair for the account, and the CNAB 400 record joins the branch pair itself.
struct AgenciaConta {
  std::string numero, digito;
};

AgenciaConta Agencia(const Beneficiario& b) {
  return {NumeroStr(b.Agencia, 4), UmCaractere(b.AgenciaDigito)};
}

// Segment P has nine columns for the account, fewer than the eleven in kInfo.TamConta, so the
// leading digits are the ones dropped: "00123456789" becomes "123456789". A shorter account is
// filled on the left, so "1234" becomes "000001234".
AgenciaConta Conta(const Beneficiario& b) {
  std::string d = OnlyNumbers(b.Conta);
  if (d.size() > 9) d = d.substr(d.size() - 9);
  return {PadLeft(d, 9, '0'), UmCaractere(b.ContaDigito)};
}

// A missing instruction reads as empty text. The record builders can therefore ask for fixed
// indexes and pad the result without first checking how many instructions the title has.
std::string Instrucao(const Titulo& t, size_t i) {
  return i < t.Instrucoes.size() ? t.Instrucoes[i] : "";
}

// ---- CNAB 240 ----

std::string Convenio15(const Beneficiario& b) { return PadLeft(Trim(b.Convenio), 15, ' '); }

// The pieces add up to 240 columns, so a change in one width has to be offset in another. The date
// lands at column 144 and the file number at column 158, the same places from which LerRetorno240
// reads them in a return file.
std::string HeaderArquivo240(const Beneficiario& b, const RemessaParams& p) {
  return absl::StrCat("03300000", Espacos(8), TipoInscricao(b.CpfCnpj), NumeroStr(b.CpfCnpj, 15),
                      Convenio15(b), Espacos(25), PadRight(b.Nome, 30), PadRight(kInfo.Nome, 30),
                      Espacos(10), "1", DDMMAAAA(p.dataGeracao()), Espacos(6),
                      Numero(p.NumeroRemessa, 6), Numero(kInfo.VersaoLayoutArquivo, 3),
                      Espacos(74));
}

// Second line of the file, also 240 columns wide. It repeats the beneficiary's registration and
// agreement from the file header, but here the file number takes eight columns instead of six.
std::string HeaderLote240(const Beneficiario& b, const RemessaParams& p) {
  return absl::StrCat("03300011R01", Espacos(2), Numero(kInfo.VersaoLayoutLote, 3), " ",
                      TipoInscricao(b.CpfCnpj), NumeroStr(b.CpfCnpj, 15), Espacos(20),
                      Convenio15(b), Espacos(5), PadRight(b.Nome, 30), Espacos(40), Espacos(40),
                      Numero(p.NumeroRemessa, 8), DDMMAAAA(p.dataGeracao()), Espacos(41));
}

// Builds the four columns that segment P needs for protest and write-off: protest code, two digits
// of days, write-off code. With 5 days, protest type 1 and both instruction codes blank the result
// is "1052"; with no protest days it is "0002".
absl::StatusOr<std::string> Protesto240(const Titulo& t) {
  std::string codigo = "0", dias = "00";
  // Without protest days InstrucaoCodigo1 is not looked at and the code stays "0". With them, a
  // value from the accepted list wins over the title's protest type.
  if (t.Protesto.Dias > 0) {
    const std::string i1 = Trim(t.InstrucaoCodigo1);
    if (i1 == "0" || i1 == "1" || i1 == "2" || i1 == "3" || i1 == "9") {
      codigo = i1;
    } else {
      codigo = t.Protesto.Tipo == 1 ? "1" : (t.Protesto.Tipo == 2 ? "2" : "0");
    }
    dias = Numero(t.Protesto.Dias, 2);
  }
  std::string baixa = Trim(t.InstrucaoCodigo2);
  // A blank write-off code falls back to "2". Anything else outside 1 to 3 rejects the title,
  // since the value is copied straight into the record.
  if (baixa.empty()) baixa = "2";
  if (baixa != "1" && baixa != "2" && baixa != "3") {
    return absl::InvalidArgumentError(
        absl::StrCat("código de baixa/devolução ", Citado(baixa), " inválido; use 1, 2 ou 3"));
  }
  return absl::StrCat(codigo, dias, baixa);
}

// Produces the segments of one title, numbered from n. Everything that can fail is resolved before
// the first line is built, so a title yields either its complete set of segments or an error. An
// entry gives three lines (P, Q, S), or four when a fine adds R; other movements give P alone.
absl::StatusOr<Linhas> Segmentos240(const Beneficiario& b, const Titulo& t, int n) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  absl::StatusOr<std::string> especie = Especie(Especies240(), t.EspecieDoc);
  if (!especie.ok()) return especie.status();
  absl::StatusOr<std::string> protesto = Protesto240(t);
  if (!protesto.ok()) return protesto.status();
  // The 17 columns that open each segment: bank, batch and record type, the sequence number in the
  // batch, the segment letter at column 14 and the movement at columns 16 and 17. The letter and
  // movement columns are the ones the return reader looks at too.
  auto inicio = [&](int seq, const char* letra) {
    return absl::StrCat("03300013", Numero(seq, 5), letra, " ", *mov);
  };
  const AgenciaConta ag = Agencia(b), conta = Conta(b);

  // Code, date and amount form one 24-column block. The default "3" with a zeroed date and amount
  // stands when there is no interest, so the block keeps its width. Interest types 2 and 3 are
  // both sent as "2", other non-zero types as "1".
  std::string juros = absl::StrCat("3", Zeros(8), Zeros(15));
  if (t.Juros.Valor > 0 && t.Juros.Tipo != 0) {
    juros = absl::StrCat((t.Juros.Tipo == 2 || t.Juros.Tipo == 3) ? "2" : "1",
                         DDMMAAAA(t.Juros.Data), Centavos(15, t.Juros.Valor));
  }
  // Same 24-column shape as the interest block, but here the code for nothing to grant is "0".
  std::string desconto = absl::StrCat("0", Zeros(8), Zeros(15));
  if (t.Desconto.Valor > 0 && t.Desconto.Tipo != 0) {
    desconto = absl::StrCat(t.Desconto.Tipo == 2 ? "2" : "1", DDMMAAAA(t.Desconto.Data),
                            Centavos(15, t.Desconto.Valor));
  }
  Linhas out;
  // Species "31", which is BCC in Especies240, goes out with a zeroed due date. Near the end, the
  // "0" after the protest block and the two digits of DiasBaixa together make a three-column term:
  // 15 days are written as "015", and zero or negative days as "000".
  out.push_back(absl::StrCat(
      inicio(n, "P"), ag.numero, ag.digito, conta.numero, conta.digito, conta.numero, conta.digito,
      Espacos(2), *nn, Modulo11Santander(*nn), "111", Espacos(2), PadRight(t.NumeroDocumento, 15),
      *especie == "31" ? Zeros(8) : DDMMAAAA(t.Vencimento), Centavos(15, t.Valor), "0000", "0", " ",
      *especie, t.Aceite ? "A" : "N", DDMMAAAA(t.DataDocumento), juros, desconto,
      Centavos(15, t.ValorIOF), Centavos(15, t.ValorAbatimento), PadRight(t.SeuNumero, 25),
      *protesto, "0", t.DiasBaixa > 0 ? Numero(t.DiasBaixa, 2) : "00", "00", Espacos(11)));
  // Payer, guarantor, fine and messages accompany a new entry only. For movements such as "02" or
  // "06" the caller gets a single line, and its segment count grows by one.
  if (*mov != "01") return out;

  const Pagador& pg = t.Pagador;
  const std::string cep = OnlyNumbers(pg.CEP);
  // Defaults for a title without a guarantor: type "0", fifteen zeros and a blank name, the same
  // widths as the real values. A guarantor without any digits in the document also keeps type "0",
  // while the name is still written.
  std::string av_tipo = "0", av_doc = Zeros(15), av_nome = Espacos(40);
  if (t.Avalista) {
    const std::string d = OnlyNumbers(t.Avalista->CpfCnpj);
    if (!d.empty()) av_tipo = TipoInscricao(d);
    av_doc = NumeroStr(d, 15);
    av_nome = PadRight(t.Avalista->Nome, 40);
  }
  // Segment P used n, so the following lines start at n + 1. The counter moves as each line is
  // built, which keeps the numbers consecutive whether or not segment R is present.
  int seq = n + 1;
  // The postal code is split in two: "01310-100" is reduced to "01310100" and written as "01310"
  // and "100". The length test before substr(5, 3) matters, since substr throws when the start
  // lies beyond the end of the string. A five-digit code gets "000" as its suffix.
  out.push_back(absl::StrCat(
      inicio(seq++, "Q"), TipoInscricao(pg.CpfCnpj), NumeroStr(pg.CpfCnpj, 15),
      PadRight(Trim(pg.Nome), 40),
      PadRight(absl::StrCat(pg.Logradouro, " ", pg.Numero, " ", pg.Complemento), 40),
      PadRight(Trim(pg.Bairro), 15), PadLeft(cep.substr(0, 5), 5, '0'),
      PadLeft(cep.size() > 5 ? cep.substr(5, 3) : "", 3, '0'), PadRight(Trim(pg.Cidade), 15),
      PadRight(pg.UF, 2), av_tipo, av_doc, av_nome, Zeros(12), Espacos(19)));
  // The two zeroed blocks in front have the same code, date and amount shape as the discount in
  // segment P. Fine type 2 is sent as "1" and other non-zero types as "2". Instructions 0 and 1
  // belong to this segment.
  if (t.Multa.Valor > 0 && t.Multa.Tipo != 0) {
    out.push_back(absl::StrCat(
        inicio(seq++, "R"), "0", Zeros(8), Zeros(15), "0", Zeros(8), Zeros(15),
        t.Multa.Tipo == 2 ? "1" : "2", DDMMAAAA(t.DataMulta()), Centavos(15, t.Multa.Valor),
        Espacos(10), PadRight(Instrucao(t, 0), 40), PadRight(Instrucao(t, 1), 40), Espacos(61)));
  }
  // Last segment of the title, so seq is not advanced again. It carries instructions 2 to 6 in
  // five 40-column slots; missing ones become blanks, and the line comes to 17 + 1 + 200 + 22 =
  // 240 columns.
  std::string s = absl::StrCat(inicio(seq, "S"), "2");
  for (size_t i = 2; i < 7; ++i) absl::StrAppend(&s, PadRight(Instrucao(t, i), 40));
  absl::StrAppend(&s, Espacos(22));
  out.push_back(std::move(s));
  return out;
}

// Assembles the whole file: two headers, the segments of each title, two trailers. The counter
// starts at zero because the headers are not numbered among the segments, so the first segment
// gets 1. An error from any title abandons the file.
absl::StatusOr<Linhas> Remessa240(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const RemessaParams& p) {
  Linhas linhas = {HeaderArquivo240(b, p), HeaderLote240(b, p)};
  int segmentos = 0;
  if (absl::Status s =
          AnexaTitulos(titulos, 240, "segmento", &linhas, &segmentos,
                       [&b](const Titulo& t, int antes) { return Segmentos240(b, t, antes + 1); });
      !s.ok()) {
    return s;
  }
  // The batch trailer counts the segments plus the batch header and itself; the file trailer
  // counts those plus the file header and itself. A single new entry with a fine has 4 segments,
  // so the two totals are 6 and 8.
  linhas.push_back(absl::StrCat("03300015", Espacos(9), Numero(segmentos + 2, 6), Espacos(217)));
  linhas.push_back(
      absl::StrCat("03399999", Espacos(9), "000001", Numero(segmentos + 4, 6), Espacos(211)));
  // Runs once both trailers are in place, so it works on the complete list of lines.
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- CNAB 400 ----

std::string Convenio20(const Beneficiario& b) { return PadLeft(Trim(b.Convenio), 20, '0'); }

// Reduces the wallet to the single column the CNAB 400 record has for it. Wallets 101 and 005
// depend on who issues the slip: "1" when BancoEmite is set, "5" otherwise. That choice matters
// again in Registros400, which writes the branch for "5" and zeros for the rest.
absl::StatusOr<std::string> Carteira400(const Beneficiario& b, const std::string& carteira) {
  const std::string w = campoNumerico(carteira, 3);
  if (Caracteres(w) == 3) {
    if (w == "101" || w == "005") return b.BancoEmite ? "1" : "5";
    if (w == "102" || w == "004") return std::string("4");
    if (w == "201" || w == "006") return std::string("6");
  }
  // A one-character wallet that matched none of the pairs above is taken as already being the
  // bank's code and is returned unchanged, without a check against a list.
  if (carteira.size() == 1) return carteira;
  return absl::InvalidArgumentError(absl::StrCat(
      "carteira ", Citado(carteira),
      " inválida para o CNAB 400 do Santander; use 101, 102, 201 ou o código de uma posição"));
}

// Both instruction codes already joined into four columns, and the two columns of protest days.
// They are computed together because the days can change the codes, yet they sit far apart in the
// record.
struct Instrucoes400 {
  std::string codigos, dias;
};

// Protest days need instruction "06" beside them, so it is added when neither code has it. With
// both codes blank and 5 days the result is "0600" and "05". Without protest days the codes pass
// through padded and the days are "00".
Instrucoes400 InstrucoesDoTitulo400(const Titulo& t) {
  std::string i1 = Trim(t.InstrucaoCodigo1), i2 = Trim(t.InstrucaoCodigo2), dias = "00";
  if (t.Protesto.Dias > 0) {
    dias = Numero(t.Protesto.Dias, 2);
    // The conditional picks the variable to assign to: the first slot if it is free, otherwise the
    // second, whose previous content is replaced. Codes "02" and "08" with protest days therefore
    // become "0206".
    if (i1 != "06" && i2 != "06") (i1.empty() ? i1 : i2) = "06";
  }
  return {PadLeft(i1, 2, '0') + PadLeft(i2, 2, '0'), dias};
}

// "I", the account's last character and its digit (positions 383-385).
std::string ComplementoConta(const Beneficiario& b) {
  // Campo counts positions from 1, so the length of the account is also the position of its last
  // character. Account "00123456789" with digit "5" gives "I95". LerRetorno400 takes the last
  // account digit and the check digit from these same columns of a return record.
  const std::string conta = campoNumerico(b.Conta, 11);
  return absl::StrCat("I", Campo(conta, Caracteres(conta), 1), UmCaractere(b.ContaDigito));
}

// The last 7 digits; zeros before them are dropped, any other digit refused.
absl::StatusOr<std::string> NossoNumero400(const Titulo& t) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  // The index of the first non-zero digit tells whether the number fits. "000001234567" has it at
  // index 5 and becomes "1234567"; "000012345678" has it at index 4 and is refused. For all zeros
  // the search returns npos, which is larger than 5, so the number passes as seven zeros.
  if (nn->find_first_not_of('0') < 5)
    return absl::InvalidArgumentError("tamanho máximo do nosso número é 7");
  return nn->substr(5);
}

// Builds one 400-column message record with three consecutive instructions starting at index k.
// The caller supplies the sequence number, since a title may have one or two of these records.
std::string Mensagem400(const Beneficiario& b, const Titulo& t, size_t k, int seq) {
  // Accents are removed before padding, so the 50 columns are measured on the text that is
  // actually sent.
  auto linha = [&](size_t i) { return PadRight(SemAcentos(Instrucao(t, i)), 50); };
  return MaiusculasCnab(absl::StrCat("2", Espacos(16), Convenio20(b), Espacos(10), "01", linha(k),
                                     "02", linha(k + 1), "02", linha(k + 2), Espacos(179),
                                     ComplementoConta(b), Espacos(9), Numero(seq, 6)));
}

// Produces the records of one title: the type "1" record and one or two message records. The
// argument c is how many records the file already holds, so the first one here is numbered c + 1.
// As in Segmentos240, all the steps that can fail come before any record is built.
absl::StatusOr<Linhas> Registros400(const Beneficiario& b, const Titulo& t, int c) {
  absl::StatusOr<std::string> nn = NossoNumero400(t);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> carteira = Carteira400(b, t.CarteiraEfetiva(b));
  if (!carteira.ok()) return carteira.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  absl::StatusOr<std::string> especie = Especie(Especies400(), t.EspecieDoc);
  if (!especie.ok()) return especie.status();

  // The default is five zeros, one column for the code and four for the rate, with a zeroed date.
  // These widths must match the filled-in form below, or the rest of the record shifts.
  std::string multa = absl::StrCat("0", "0000"), data_multa = "000000";
  if (t.Multa.Valor > 0 && t.Multa.Tipo != 0) {
    double pct = 0;
    // This layout carries the fine as a percentage. Type 1 is already one; type 2 is an amount and
    // is converted, so a fine of 10.00 on a title of 500.00 gives 2 and the block "40200". The
    // test on t.Valor avoids a division by zero and leaves the rate at 0.
    if (t.Multa.Tipo == 1) pct = t.Multa.Valor;
    if (t.Multa.Tipo == 2 && t.Valor > 0) pct = t.Multa.Valor / t.Valor * 100;
    multa = absl::StrCat("4", Centavos(4, pct));
    data_multa = DDMMAA(t.DataMulta());
  }
  const Data& dd = t.Desconto.Data;
  const AgenciaConta ag = Agencia(b);
  const Instrucoes400 instr = InstrucoesDoTitulo400(t);
  const Pagador& pg = t.Pagador;
  // The record wants two columns for the registration type, while TipoInscricao gives one. "1"
  // becomes "01" and any other answer becomes "02".
  const std::string tipo_pagador = TipoInscricao(pg.CpfCnpj) == "1" ? "01" : "02";
  Linhas out;
  // The widths add up to 400, and upper-casing is applied to the joined record rather than field
  // by field. The discount date is sent only when it is defined and falls in 2000 or later,
  // because DDMMAA drops the century; otherwise six zeros hold its place.
  out.push_back(MaiusculasCnab(absl::StrCat(
      "1", TipoInscricao(b.CpfCnpj) == "1" ? "01" : "02", NumeroStr(b.CpfCnpj, 14),
      padRight(Trim(b.Convenio), 20, '0'), PadRight(t.SeuNumero, 25), *nn, Modulo11Santander(*nn),
      "000000", " ", multa, "00", Zeros(13), Espacos(4), data_multa, *carteira, *mov,
      PadRight(t.NumeroDocumento, 10), DDMMAA(t.Vencimento), Centavos(13, t.Valor), "033",
      *carteira == "5" ? ag.numero + ag.digito : "00000", *especie, "N", DDMMAA(t.DataDocumento),
      instr.codigos, Centavos(13, t.Juros.ValorDia(t.Valor)),
      dd.Definida() && dd.Dia().year() >= 2000 ? DDMMAA(dd) : "000000",
      Centavos(13, t.Desconto.Valor), Centavos(13, t.ValorIOF), Centavos(13, t.ValorAbatimento),
      tipo_pagador, NumeroStr(pg.CpfCnpj, 14), PadRight(pg.Nome, 40),
      PadRight(absl::StrCat(pg.Logradouro, " ", pg.Numero), 40), PadRight(pg.Bairro, 12),
      PadRight(OnlyNumbers(pg.CEP).substr(0, 8), 8), PadRight(pg.Cidade, 15), PadRight(pg.UF, 2),
      Espacos(30), " ", ComplementoConta(b), Espacos(6), instr.dias, " ", Numero(c + 1, 6))));
  // The first message record is written even when the title has no instructions, so each title
  // takes at least two records.
  out.push_back(Mensagem400(b, t, 0, c + 2));
  bool segunda = false;
  // The second message record appears only if one of instructions 3 to 5 still has text after
  // accents and spaces are removed. A title thus takes two or three records, and AnexaTitulos has
  // to continue numbering from the real count.
  for (size_t i = 3; i < 6; ++i) segunda = segunda || !Trim(SemAcentos(Instrucao(t, i))).empty();
  if (segunda) out.push_back(Mensagem400(b, t, 3, c + 3));
  return out;
}

// Builds the file as header, title records and trailer. The header's columns for name, bank and
// date (47, 77 and 95) are the ones LerRetorno400 reads back.
absl::StatusOr<Linhas> Remessa400(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                  const RemessaParams& p) {
  Linhas linhas = {MaiusculasCnab(absl::StrCat("01REMESSA01", PadRight("COBRANCA", 15),
                                               Convenio20(b), PadRight(b.Nome, 30), "033",
                                               PadRight("SANTANDER", 15), DDMMAA(p.dataGeracao()),
                                               Zeros(16), Espacos(275), "000", "000001"))};
  // The header is record "000001", so counting starts at 1 and the first title's record becomes
  // number 2. In CNAB 240 the counter starts at 0 instead.
  int c = 1;
  if (absl::Status s =
          AnexaTitulos(titulos, 400, "registro", &linhas, &c,
                       [&b](const Titulo& t, int antes) { return Registros400(b, t, antes); });
      !s.ok()) {
    return s;
  }
  // The trailer carries the sum of the face values of the whole list, whatever the occurrence of
  // each title. It is added up in floating point and turned into cents once, at the end.
  double total = 0;
  for (const Titulo& t : titulos) total += t.Valor;
  // Counts the trailer itself, so c serves both as the total number of records and as the
  // trailer's own sequence number. One title with two records leaves c at 3, and the trailer is
  // written with 4 in both places.
  ++c;
  linhas.push_back(absl::StrCat("9", Numero(c, 6), Centavos(13, total), Zeros(374), Numero(c, 6)));
  finalizaRemessa(p, &linhas);
  return linhas;
}

// ---- Return files ----

const TabelaOcorrencias kOcorrencias = {
    {"01", {kInstrucaoRejeitada, "01-Título Não Existe"}},
    {"02", {kRegistroConfirmado, "02-Entrada Tít.Confirmada"}},
    {"03", {kRegistroRecusado, "03-Entrada Tít.Rejeitada"}},
    {"04", {kTransferenciaCarteira, "04-Transf. de Carteira/Entrada"}},
    {"05", {kTransferenciaCarteira, "05-Transf. de Carteira/Baixa"}},
    {"06", {kLiquidado, "06-Liquidação"}},
    {"07", {kLiquidado, "07-Liquidação por Conta"}},
    {"08", {kLiquidado, "08-Liquidação por Saldo"}},
    {"09", {kBaixado, "09-Baixa Automática"}},
    {"10", {kBaixado, "10-Tít.Baix.Conf.Instrução"}},
    {"11", {kTituloEmSer, "11-Em Ser"}},
    {"12", {kAbatimentoConcedido, "12-Abatimento Concedido"}},
    {"13", {kAbatimentoCancelado, "13-Abatimento Cancelado"}},
    {"14", {kVencimentoAlterado, "14-Prorrogação de Vencimento"}},
    {"15", {kProtestado, "15-Confirmação de Protesto"}},
    {"16", {kInstrucaoRejeitada, "16-Tít.Já Baixado/Liquidado"}},
    {"19", {kInstrucaoProtestoRecebida, "19-Recebimento da Instrução Protesto"}},
    {"20", {kInstrucaoSustarProtestoRecebida, "20-Recebimento da Instrução Não Protestar"}},
    {"21", {kEncaminhadoACartorio, "21-Tít. Enviado a Cartório"}},
    {"22", {kRetiradoDeCartorio, "22-Tít. Retirado de Cartório"}},
    {"23", {kEncaminhadoACartorio, "23-Remessa a Cartório"}},
    {"27", {kAlteracaoConfirmada, "27-Confirmação alt.de outros dados"}},
    {"28", {kDebitoTarifas, "28-Débito de tarifas e custas"}},
    {"29", {kOcorrenciasDoPagador, "29-Ocorrência do sacado"}},
    {"30", {kAlteracaoRejeitada, "30-Alteração de dados rejeitada"}},
    {"32", {kRegistroRecusado, "32-Código IOF Inválido"}},
    {"38", {kInstrucaoSustarProtestoRecebida, "38-Recebimento da Instrução Não Protestar"}},
    {"61", {kAlteracaoConfirmada, "61-Confirmação de Alteração do Valor Nominal"}},
};

// Codes that exist only in CNAB 240 or mean something else there. LerSegmentoT240 hands this table
// over ahead of the shared one. Codes 17, 24, 25 and 26 are missing from the shared table because
// the two layouts disagree on them: 25 is a title protested and written off here, but a request to
// protest in CNAB 400.
const TabelaOcorrencias kOcorrencias240 = {
    {"17", {kLiquidadoAposBaixa, "17-Liq. Após Baixa/Liq.Tít. não Registrado"}},
    {"24", {kRetiradoDeCartorio, "24-Retirada de Cartório/Manutenção em Carteira"}},
    {"25", {kBaixadoPorProtesto, "25-Protestado e Baixado"}},
    {"26", {kInstrucaoRejeitada, "26-Instrução Rejeitada"}},
    {"51", {kOutra, "51-Título DDA Reconhecido Pelo Sacado"}},
    {"52", {kOutra, "52-Título DDA Não Reconhecido Pelo Sacado"}},
    {"53", {kOutra, "53-Título DDA Recusado Pela CIP"}},
    {"91", {kAlteracaoConfirmada, "91-Confirmação de Alteração do Valor Mínimo/Percentual"}},
    {"92", {kAlteracaoConfirmada, "92-Confirmação de Alteração do Valor Máximo/Percentual"}},
};

// The CNAB 400 counterpart, used by LerTransacao400 ahead of the shared table. A code on which
// both layouts agree belongs in the shared table; one that differs needs an entry in each of the
// specific ones.
const TabelaOcorrencias kOcorrencias400 = {
    {"17", {kLiquidadoEmCartorio, "17-Liquidado em Cartório"}},
    {"24", {kDebitoTarifas, "24-Custas de Cartório"}},
    {"25", {kInstrucaoProtestoRecebida, "25-Protestar Título"}},
    {"26", {kInstrucaoSustarProtestoRecebida, "26-Sustar Protesto"}},
    {"35", {kOutra, "35-Título DDA Reconhecido Pelo Sacado"}},
    {"36", {kOutra, "36-Título DDA Não Reconhecido Pelo Sacado"}},
    {"37", {kOutra, "37-Título DDA Recusado Pela CIP"}},
    {"62", {kAlteracaoConfirmada, "62-Confirmação de Alteração do Valor Mínimo/Percentual"}},
    {"63", {kAlteracaoConfirmada, "63-Confirmação de Alteração do Valor Máximo/Percentual"}},
};

// Reasons for occurrence "03", keyed by the two-digit codes that Motivos240 cuts from segment T.
// They are a separate numbering from the occurrence codes: "17" here is a due date earlier than
// the issue date, while occurrence "17" is a payment.
const TabelaMotivos kRejeicoes240 = {
    {"01", "Codigo do banco invalido"},
    {"02", "Codigo do registro detalhe invalido"},
    {"03", "Codigo do segmento invalido"},
    {"04", "Codigo do movimento nao permitido para carteira"},
    {"05", "Codigo de movimento invalido"},
    {"06", "Tipo/numero de inscricao do beneficiário invalidos"},
    {"07", "Agencia/Conta/DV invalido"},
    {"08", "Nosso numero invalido"},
    {"09", "Nosso numero duplicado"},
    {"10", "Carteira invalida"},
    {"11", "Forma de cadastramento do titulo invalido"},
    {"12", "Tipo de documento invalido"},
    {"13", "Identificacao da emissao do bloqueto invalida"},
    {"14", "Identificacao da distribuicao do bloqueto invalida"},
    {"15", "Caracteristicas da cobranca incompativeis"},
    {"16", "Data de vencimento invalida"},
    {"17", "Data de vencimento anterior a data de emissao"},
    {"18", "Vencimento fora do prazo de operacao"},
    {"19", "Titulo a cargo de Bancos Correspondentes com vencimento inferior XX dias"},
    {"20", "Valor do titulo invalido"},
    {"21", "Especie do titulo invalida"},
    {"22", "Especie nao permitida para a carteira"},
    {"23", "Aceite invalido"},
    {"24", "Data da emissao invalida"},
    {"25", "Data da emissao posterior a data"},
    {"26", "Codigo de juros de mora invalido"},
    {"27", "Valor/Taxa de juros de mora invalido"},
    {"28", "Codigo do desconto invalido"},
    {"29", "Valor do desconto maior ou igual ao valor do titulo"},
    {"30", "Desconto a conceder nao confere"},
    {"31", "Concessao de desconto - ja existe desconto anterior"},
    {"32", "Valor do IOF invalido"},
    {"33", "Valor do abatimento invalido"},
    {"34", "Valor do abatimento maior ou igual ao valor do titulo"},
    {"35", "Abatimento a conceder nao confere"},
    {"36", "Concessao de abatimento - ja existe abatimento anterior"},
    {"37", "Codigo para protesto invalido"},
    {"38", "Prazo para protesto invalido"},
    {"39", "Pedido de protesto nao permitido para o titulo"},
    {"40", "Titulo com ordem de protesto emitida"},
    {"41", "Pedido de cancelamento/sustacao para titulos sem instrucao de protesto"},
    {"42", "Codigo para baixa/devolucao invalido"},
    {"43", "Prazo para baixa/devolucao invalido"},
    {"44", "Codigo da moeda invalido"},
    {"45", "Nome do pagador nao informado"},
    {"46", "Tipo/numero de inscricao do pagador invalidos"},
    {"47", "Endereco do pagador nao informado"},
    {"48", "CEP invalido"},
    {"49", "CEP sem praca de cobranca /nao localizado"},
    {"50", "CEP referente a um Banco Correspondente"},
    {"51", "CEP incompativel com a unidade da federacao"},
    {"52", "Unidade da federacao invalida"},
    {"53", "Tipo/numero de inscricao do sacador/avalista invalidos"},
    {"54", "Sacador/Avalista nao informado"},
    {"55", "Nosso numero no Banco Correspondente nao informado"},
    {"56", "Codigo do Banco Correspondente nao informado"},
    {"57", "Codigo da multa invalido"},
    {"58", "Data da multa invalida"},
    {"59", "Valor/Percentual da multa invalido"},
    {"60", "Movimento para titulo nao cadastrado"},
    {"61", "Alteracao da agencia cobradora/dv invalida"},
    {"62", "Tipo de impressao invalido"},
    {"63", "Entrada para titulo ja cadastrado"},
    {"64", "Numero da linha invalido"},
    {"65", "A espécie de título não permite a instrução"},
    {"72", "Entrada de título Sem Registro"},
    {"90", "Identificador/Quantidade de Parcelas de carnê invalido"},
    {"92", "Data de Desconto Inválida"},
};

// For occurrence "06" the same columns tell how the title was paid rather than why it was refused,
// so these codes overlap with kRejeicoes240 and need their own table.
const TabelaMotivos kLiquidacoes240 = {
    {"01", "01-Por saldo"},
    {"02", "02-Por conta"},
    {"03", "03-No próprio banco"},
    {"04", "04-Compensação eletrônica"},
    {"05", "05-Compensação convencional"},
    {"06", "06-Arquivo magnético"},
    {"07", "07-Após feriado local"},
    {"08", "08-Em cartório"},
    {"09", "09-Pagamento Parcial"},
};

// Keys have three digits and must be written with their leading zeros, because Motivo400
// normalises a code to that form before the lookup. Unlike kRejeicoes240, each text already begins
// with its code. The numbering has gaps, and a code that falls in one is described by
// OutrosMotivos.
const TabelaMotivos kMotivos400 = {
    {"001", "001-NOSSO NUMERO NAO NUMERICO"},
    {"002", "002-VALOR DO ABATIMENTO NAO NUMERICO"},
    {"003", "003-DATA VENCIMENTO NAO NUMERICA"},
    {"004", "004-CONTA COBRANCA NAO NUMERICA"},
    {"005", "005-CODIGO DA CARTEIRA NAO NUMERICO"},
    {"006", "006-CODIGO DA CARTEIRA INVALIDO"},
    {"007", "007-ESPECIE DO DOCUMENTO INVALIDA"},
    {"008", "008-UNIDADE DE VALOR NAO NUMERICA"},
    {"009", "009-UNIDADE DE VALOR INVALIDA"},
    {"010", "010-CODIGO PRIMEIRA INSTRUCAO NAO NUMERICA"},
    {"011", "011-CODIGO SEGUNDA INSTRUCAO NAO NUMERICA"},
    {"012", "012-VALOR DO TITULO EM OUTRA UNIDADE"},
    {"013", "013-VALOR DO TITULO NAO NUMERICO"},
    {"014", "014-VALOR DE MORA NAO NUMERICO"},
    {"015", "015-DATA EMISSAO NÃO NUMERICA"},
    {"016", "016-DATA DE VENCIMENTO INVALIDA"},
    {"017", "017-CODIGO DA AGENCIA COBRADORA NAO NUMERICA"},
    {"018", "018-VALOR DO IOC NAO NUMERICO"},
    {"019", "019-NUMERO DO CEP NAO NUMERICO"},
    {"020", "020-TIPO INSCRICAO NAO NUMERICO"},
    {"021", "021-NUMERO DO CGC OU CPF NAO NUMERICO"},
    {"022", "022-CODIGO OCORRENCIA INVALIDO"},
    {"024", "024-TOTAL PARCELA NAO NUMERICO"},
    {"025", "025-VALOR DESCONTO NAO NUMERICO"},
    {"026", "026-CODIGO BANCO COBRADOR INVALIDO"},
    {"027", "027-NUMERO PARCELAS CARNE NAO NUMERICO"},
    {"028", "028-NUMERO PARCELAS CARNE ZERADO"},
    {"029", "029-VALOR DE MORA INVALIDO"},
    {"030", "030-DT VENC MENOR DE 15 DIAS DA DT PROCES"},
    {"039", "039-PERFIL NAO ACEITA TITULO EM BCO CORRESP"},
    {"041", "041-AGENCIA COBRADORA NAO ENCONTRADA"},
    {"042", "042-CONTA COBRANCA INVALIDA"},
    {"043", "043-NAO BAIXAR,  COMPL. INFORMADO INVALIDO"},
    {"044", "044-NAO PROTESTAR, COMPL. INFORMADO INVALIDO"},
    {"045", "045-QTD DE DIAS DE BAIXA NAO PREENCHIDO"},
    {"046", "046-QTD DE DIAS PROTESTO NAO PREENCHIDO"},
    {"047", "047-TOT PARC. INF. NAO BATE C/ QTD PARC GER"},
    {"048", "048-CARNE COM PARCELAS COM ERRO"},
    {"049", "049-SEU NUMERO NAO CONFERE COM O CARNE"},
    {"051", "051-TITULO NAO ENCONTRADO"},
    {"052", "052-OCOR.  NAO ACATADA, TITULO  LIQUIDADO"},
    {"053", "053-OCOR. NAO ACATADA, TITULO BAIXADO"},
    {"054", "054-TITULO COM ORDEM DE PROTESTO JA EMITIDA"},
    {"055", "055-OCOR. NAO ACATADA, TITULO JA PROTESTADO"},
    {"056", "056-OCOR. NAO ACATADA, TIT. NAO VENCIDO"},
    {"057", "057-CEP DO SACADO INCORRETO"},
    {"058", "058-CGC/CPF INCORRETO"},
    {"059", "059-INSTRUCAO ACEITA SO P/ COBRANCA SIMPLES"},
    {"060", "060-ESPECIE DOCUMENTO NAO PROTESTAVEL"},
    {"061", "061-CEDENTE SEM CARTA DE PROTESTO"},
    {"062", "062-SACADO NAO PROTESTAVEL"},
    {"063", "063-CEP NAO ENCONTRADO NA TABELA DE PRACAS"},
    {"064", "064-TIPO DE COBRANCA NAO PERMITE PROTESTO"},
    {"065", "065-PEDIDO SUSTACAO JA SOLICITADO"},
    {"066", "066-SUSTACAO PROTESTO FORA DE PRAZO"},
    {"067", "067-CLIENTE NAO TRANSMITE REG. DE OCORRENCIA"},
    {"068", "068-TIPO DE VENCIMENTO INVALIDO"},
    {"069", "069-PRODUTO DIFERENTE DE COBRANCA SIMPLES"},
    {"070", "070-DATA PRORROGACAO MENOR QUE DATA VENCTO"},
    {"071", "071-DATA ANTECIPACAO MAIOR QUE DATA VENCTO"},
    {"072", "072-DATA DOCUMENTO SUPERIOR A DATA INSTRUCAO"},
    {"073", "073-ABATIMENTO MAIOR/IGUAL AO VALOR TITULO"},
    {"074", "074-PRIM. DESCONTO MAIOR/IGUAL VALOR TITULO"},
    {"075", "075-SEG. DESCONTO MAIOR/IGUAL VALOR TITULO"},
    {"076", "076-TERC. DESCONTO MAIOR/IGUAL VALOR TITULO"},
    {"077", "077-DESC. POR ANTEC. MAIOR/IGUAL VLR TITULO"},
    {"078", "078-NAO EXISTE ABATIMENTO P/ CANCELAR"},
    {"079", "079-NAO EXISTE PRIM. DESCONTO P/ CANCELAR"},
    {"080", "080-NAO EXISTE SEG. DESCONTO P/ CANCELAR"},
    {"081", "081-NAO EXISTE TERC. DESCONTO P/ CANCELAR"},
    {"082", "082-NAO EXISTE DESC. POR ANTEC. P/ CANCELAR"},
    {"084", "084-JA EXISTE SEGUNDO DESCONTO"},
    {"085", "085-JA EXISTE TERCEIRO DESCONTO"},
    {"086", "086-DATA SEGUNDO DESCONTO INVALIDA"},
    {"087", "087-DATA TERCEIRO DESCONTO INVALIDA"},
    {"089", "089-DATA MULTA MENOR/IGUAL QUE VENCIMENTO"},
    {"090", "090-JA EXISTE DESCONTO POR DIA ANTECIPACAO"},
    {"091", "091-JA EXISTE CONCESSAO DE DESCONTO"},
    {"092", "092-NOSSO NUMERO JA CADASTRADO"},
    {"093", "093-VALOR DO TITULO NAO INFORMADO"},
    {"094", "094-VALOR TIT. EM OUTRA MOEDA NAO INFORMADO"},
    {"095", "095-PERFIL NAO ACEITA VALOR TITULO ZERADO"},
    {"096", "096-ESPECIE DOCTO NAO PERMITE PROTESTO"},
    {"097", "097-ESPECIE DOCTO NAO PERMITE IOC ZERADO"},
    {"098", "098-DATA EMISSAO INVALIDA"},
    {"099", "099-REGISTRO DUPLICADO NO MOVIMENTO DIÁRIO"},
    {"100", "100-DATA EMISSAO MAIOR QUE A DATA VENCIMENTO"},
    {"101", "101-NOME DO SACADO NÃO INFORMADO"},
    {"102", "102-ENDERECO DO SACADO NÃO INFORMADO"},
    {"103", "103-MUNICIPIO DO SACADO NAO INFORMADO"},
    {"104", "104-UNIDADE DA FEDERACAO NAO INFORMADA"},
    {"105", "105-TIPO INSCRICAO NÃO EXISTE"},
    {"106", "106-CGC/CPF NAO INFORMADO"},
    {"107", "107-UNIDADE DA FEDERACAO INCORRETA"},
    {"108", "108-DIGITO CGC/CPF INCORRETO"},
    {"109", "109-VALOR MORA TEM QUE SER ZERO (TIT = ZERO)"},
    {"110", "110-DATA PRIMEIRO DESCONTO INVALIDA"},
    {"111", "111-DATA  DESCONTO NAO NUMERICA"},
    {"112", "112-VALOR DESCONTO NAO INFORMADO"},
    {"113", "113-VALOR DESCONTO INVALIDO"},
    {"114", "114-VALOR ABATIMENTO NAO INFORMADO"},
    {"115", "115-VALOR ABATIMENTO MAIOR VALOR TITULO"},
    {"116", "116-DATA MULTA NAO NUMERICA"},
    {"117", "117-VALOR DESCONTO MAIOR VALOR TITULO"},
    {"118", "118-DATA MULTA NAO INFORMADA"},
    {"119", "119-DATA MULTA MAIOR QUE DATA DE VENCIMENTO"},
    {"120", "120-PERCENTUAL MULTA NAO NUMERICO"},
    {"121", "121-PERCENTUAL MULTA NAO INFORMADO"},
    {"122", "122-VALOR IOF MAIOR QUE VALOR TITULO"},
    {"123", "123-CEP DO SACADO NAO NUMERICO"},
    {"124", "124-CEP SACADO NAO ENCONTRADO"},
    {"126", "126-CODIGO P. BAIXA / DEVOL. INVALIDO"},
    {"127", "127-CODIGO P. BAIXA / DEVOL. NAO NUMERICA"},
    {"128", "128-CODIGO PROTESTO INVALIDO"},
    {"129", "129-ESPEC DE DOCUMENTO NAO NUMERICA"},
    {"130", "130-FORMA DE CADASTRAMENTO NAO NUMERICA"},
    {"131", "131-FORMA DE CADASTRAMENTO INVALIDA"},
    {"132", "132-FORMA CADAST. 2 INVALIDA PARA CARTEIRA 3"},
    {"133", "133-FORMA CADAST. 2 INVALIDA PARA CARTEIRA 4"},
    {"134", "134-CODIGO DO MOV. REMESSA NAO NUMERICO"},
    {"135", "135-CODIGO DO MOV. REMESSA INVALIDO"},
    {"136", "136-CODIGO BCO NA COMPENSACAO NAO NUMERICO"},
    {"138", "138-NUM. LOTE REMESSA(DETALHE) NAO NUMERICO"},
    {"140", "140-COD. SEQUEC.DO REG. DETALHE INVALIDO"},
    {"141", "141-NUM. SEQ. REG. DO LOTE NAO NUMERICO"},
    {"142", "142-NUM.AG.CEDENTE/DIG.NAO NUMERICO"},
    {"144", "144-TIPO DE DOCUMENTO NAO NUMERICO"},
    {"145", "145-TIPO DE DOCUMENTO INVALIDO"},
    {"146", "146-CODIGO P. PROTESTO NAO NUMERICO"},
    {"147", "147-QTDE DE DIAS P. PROTESTO INVALIDO"},
    {"148", "148-QTDE DE DIAS P. PROTESTO NAO NUMERICO"},
    {"149", "149-CODIGO DE MORA INVALIDO"},
    {"150", "150-CODIGO DE MORA NAO NUMERICO"},
    {"151", "151-VL.MORA IGUAL A ZEROS P. COD.MORA 1"},
    {"152", "152-VL. TAXA MORA IGUAL A ZEROS P.COD MORA 2"},
    {"154", "154-VL. MORA NAO NUMERICO P. COD MORA 2"},
    {"155", "155-VL. MORA INVALIDO P. COD.MORA 4"},
    {"156", "156-QTDE DIAS P.BAIXA/DEVOL. NAO NUMERICO"},
    {"157", "157-QTDE DIAS BAIXA/DEV. INVALIDO P. COD. 1"},
    {"158", "158-QTDE DIAS BAIXA/DEV. INVALIDO P.COD. 2"},
    {"160", "160-BAIRRO DO SACADO NAO INFORMADO"},
    {"161", "161-TIPO INSC.CPF/CGC SACADOR/AVAL.NAO NUM."},
    {"162", "162-INDICADOR DE CARNE NAO NUMERICO"},
    {"163", "163-NUM. TOTAL DE PARC.CARNE NAO NUMERICO"},
    {"164", "164-NUMERO DO PLANO NAO NUMERICO"},
    {"165", "165-INDICADOR DE PARCELAS CARNE INVALIDO"},
    {"166", "166-N.SEQ. PARCELA INV.P.INDIC. MAIOR 0"},
    {"167", "167-N. SEQ.PARCELA INV.P.INDIC.DIF.ZEROS"},
    {"168", "168-N.TOT.PARC.INV.P.INDIC. MAIOR ZEROS"},
    {"169", "169-NUM.TOT.PARC.INV.P.INDIC.DIFER.ZEROS"},
    {"170", "170-FORMA DE CADASTRAMENTO 2 INV.P.CART.5"},
    {"199", "199-TIPO INSC.CGC/CPF SACADOR.AVAL.INVAL."},
    {"200", "200-NUM.INSC.(CGC)SACADOR/AVAL.NAO NUMERICO"},
    {"201", "201-ALT. DO CONTR. PARTICIPANTE INVALIDO"},
    {"202", "202-ALT. DO SEU NUMERO INVALIDA"},
    {"218", "218-BCO COMPENSACAO NAO NUMERICO (D3Q)"},
    {"219", "219-BCO COMPENSACAO INVALIDO (D3Q)"},
    {"220", "220-NUM. DO LOTE REMESSA NAO NUMERICO(D3Q)"},
    {"221", "221-NUM. SEQ. REG. NO LOTE (D3Q)"},
    {"222", "222-TIPO INSC.SACADO NAO NUMERICO (D3Q)"},
    {"223", "223-TIPO INSC.SACADO INVALIDO (D3Q)"},
    {"224", "224-NUM.INSC.SACADO NAO NUMERICO (D3Q)"},
    {"225", "225-NUM.INSC.SAC.INV.P.TIPO INSC.0 E 9(D3Q)"},
    {"226", "226-NUM.BCO COMPENSACAO NAO NUMERICO (D3R)"},
    {"228", "228-NUM. LOTE REMESSA NAO NUMERICO (D3R)"},
    {"229", "229-NUM. SEQ. REG. LOTE NAO NUMERICO (D3R)"},
    {"246", "246-COD.BCO COMPENSACAO NAO NUMERICO (D3S)"},
    {"247", "247-COD. BANCO COMPENSACAO INVALIDO (D3S)"},
    {"248", "248-NUM.LOTE REMESSA NAO NUMERICO (D3S)"},
    {"249", "249-NUM.SEQ.DO REG.LOTE NAO NUMERICO (D3S)"},
    {"250", "250-NUM.IDENT.DE IMPRESSAO NAO NUMERICO(D3S)"},
    {"251", "251-NUM.IDENT.DE IMPRESSAO INVALIDO (D3S)"},
    {"252", "252-NUM.LINHA IMPRESSA NAO NUMERICO(D3S)"},
    {"253", "253-COD.MSG. P.REC. SAC. NAO NUMERICO (D3S)"},
    {"254", "254-COD.MSG.P.REC.SACADO INVALIDO(D3S)"},
    {"258", "258-VL.MORA NAO NUMERICO P.COD=4(D3P)"},
    {"259", "259-CAD.TXPERM.SK.INV.P.COD.MORA=4(D3P)"},
    {"260", "260-VL.TIT(REAL).INV.P.COD.MORA = 1(DEP)"},
    {"261", "261-VL.OUTROS INV.P.COD.MORA = 1(D3P)"},
};

// The occurrence decides how a code is read: "01" is an invalid bank code under "03" and a payment
// by balance under "06". The other occurrences that Motivos240 lets through have no table here, so
// ProcuraMotivo is called with a null one.
std::string Motivo240(const std::string& ocorrencia, const std::string& codigo) {
  const TabelaMotivos* tabela = nullptr;
  if (ocorrencia == "03") tabela = &kRejeicoes240;
  if (ocorrencia == "06") tabela = &kLiquidacoes240;
  return ProcuraMotivo(tabela, codigo);
}

// Digits are converted to a number and back to bring the code to three columns, so "7" is looked
// up as "007". Text that is not all digits skips the conversion and goes to OutrosMotivos as it
// came.
std::string Motivo400(const std::string& codigo) {
  if (!SoDigitos(codigo)) return OutrosMotivos(codigo);
  const std::string tres = Numero(Inteiro(codigo), 3);
  if (auto it = kMotivos400.find(tres); it != kMotivos400.end()) return std::string(it->second);
  return OutrosMotivos(tres);
}

// Reads the reason columns of segment T only for the occurrences listed. For the rest the list is
// empty, whatever those columns hold.
std::vector<Motivo> Motivos240(const std::string& linha, const std::string& ocorrencia) {
  std::vector<Motivo> out;
  static constexpr const char* kComMotivos[] = {"03", "06", "09", "17", "26", "30"};
  bool com = false;
  for (const char* c : kComMotivos) com = com || ocorrencia == c;
  if (!com) return out;
  // Five two-digit slots, at columns 209, 211, 213, 215 and 217. Blank and "00" slots are skipped
  // rather than ending the loop, so "0100450000" gives reasons 01 and 45.
  for (int pos = 209; pos <= 217; pos += 2) {
    const std::string m = Campo(linha, pos, 2);
    if (SoDigitos(m) && Inteiro(m) != 0) out.push_back({m, Motivo240(ocorrencia, m)});
  }
  return out;
}

// Fills the part of a title that comes in segment T; the matching segment U completes the same
// object later. The nosso número takes columns 41 to 52 and the wallet is at 54, so column 53 is
// not read.
void LerSegmentoT240(const std::string& l, TituloRetorno& t) {
  t.NossoNumero = CampoTrim(l, 41, kInfo.TamNossoNumero);
  t.Carteira = CampoTrim(l, 54, 1);
  t.NumeroDocumento = CampoTrim(l, 55, 15);
  t.Vencimento = ParseDataDDMMAAAA(Campo(l, 70, 8));
  t.ValorTitulo = ValorCentavos(Campo(l, 78, 15));
  t.SeuNumero = CampoTrim(l, 101, 25);
  t.ValorTarifa = ValorCentavos(Campo(l, 194, 15));
  // The occurrence code has to be stored before the next two steps, since both the description and
  // the meaning of the reason columns depend on it.
  t.CodigoOcorrencia = Campo(l, 16, 2);
  std::tie(t.Ocorrencia, t.DescricaoOcorrencia) =
      ProcuraOcorrencia({&kOcorrencias240, &kOcorrencias}, t.CodigoOcorrencia);
  t.Motivos = Motivos240(l, t.CodigoOcorrencia);
}

// Turns the lines into one Retorno: the beneficiary comes from the file header, and each title
// from a T segment plus the U segments that follow it. ConfereCabecalho runs before linhas[0] is
// used, and its error is returned unchanged.
absl::StatusOr<Retorno> LerRetorno240(const Linhas& linhas) {
  if (absl::Status s = ConfereCabecalho(linhas, 1, kInfo); !s.ok()) return s;
  const std::string& h = linhas[0];
  Retorno r;
  r.Layout = Layout::kCnab240;
  r.Banco = kInfo.Codigo;
  r.DataArquivo = ParseDataDDMMAAAA(Campo(h, 144, 8));
  r.NumeroArquivo = Inteiro(Campo(h, 158, 6));
  r.Beneficiario.Nome = CampoTrim(h, 73, 30);
  // The document field ends at column 32 and is filled on the left. A CPF (type "1") is therefore
  // its last 11 columns, from 22, and a CNPJ its last 14, from 19.
  r.Beneficiario.CpfCnpj =
      OnlyNumbers(Campo(h, 17, 1) == "1" ? Campo(h, 22, 11) : Campo(h, 19, 14));
  r.Beneficiario.Agencia = CampoTrim(h, 33, 4);
  r.Beneficiario.AgenciaDigito = CampoTrim(h, 37, 1);
  // The header has nine account digits, padded here to the eleven of kInfo.TamConta: "123456789"
  // becomes "00123456789".
  r.Beneficiario.Conta = PadLeft(OnlyNumbers(Campo(h, 38, 9)), kInfo.TamConta, '0');
  r.Beneficiario.ContaDigito = CampoTrim(h, 47, 1);
  r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 53, 9);
  // Points to the title opened by the latest T segment. It is taken again after each emplace_back,
  // because growing the list may move its elements and leave an older pointer dangling.
  TituloRetorno* atual = nullptr;
  // Skips the file header and the last line. Writing the bound as i + 1 < size() avoids the
  // wrap-around that size() - 1 would have on an empty list. Lines with a letter other than T or U
  // are ignored.
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    const std::string letra = Campo(l, 14, 1);
    if (letra == "T") {
      r.Titulos.emplace_back();
      atual = &r.Titulos.back();
      LerSegmentoT240(l, *atual);
    } else if (letra == "U" && atual != nullptr) {
      LerSegmentoUPadrao(l, *atual);
    }
  }
  return r;
}

// Reads one type "1" record. The company's own number, the seven-digit nosso número, the wallet
// and the occurrence sit at the same columns where Registros400 writes them. The nosso número is
// kept at seven digits, without the leading zeros of the twelve-digit form.
void LerTransacao400(const std::string& l, TituloRetorno& t) {
  t.SeuNumero = CampoTrim(l, 38, 25);
  t.NossoNumero = CampoTrim(l, 63, 7);
  t.Carteira = CampoTrim(l, 108, 1);
  t.CodigoOcorrencia = Campo(l, 109, 2);
  std::tie(t.Ocorrencia, t.DescricaoOcorrencia) =
      ProcuraOcorrencia({&kOcorrencias400, &kOcorrencias}, t.CodigoOcorrencia);
  t.DataOcorrencia = ParseDataDDMMAA(Campo(l, 111, 6));
  t.NumeroDocumento = CampoTrim(l, 117, 10);
  // Columns 135 and 136 act as a switch: unless they hold a number above zero, the reason columns
  // are not read. When they do, three slots of three characters at 137, 140 and 143 are examined
  // and blank ones skipped.
  if (Inteiro(Campo(l, 135, 2)) > 0) {
    for (int pos = 137; pos <= 143; pos += 3) {
      const std::string m = Campo(l, pos, 3);
      if (!Trim(m).empty()) t.Motivos.push_back({m, Motivo400(m)});
    }
  }
  t.Vencimento = ParseDataDDMMAA(Campo(l, 147, 6));
  t.ValorTitulo = ValorCentavos(Campo(l, 153, 13));
  t.ValorTarifa = ValorCentavos(Campo(l, 176, 13));
  t.ValorOutrasDespesas = ValorCentavos(Campo(l, 189, 13));
  // Interest arrives in two separate fields. They are added as whole cents and divided once, so
  // 150 and 25 give 1.75 with no rounding between the parts.
  t.ValorJuros = static_cast<double>(Inteiro(Campo(l, 202, 13)) + Inteiro(Campo(l, 267, 13))) / 100;
  t.ValorIOF = ValorCentavos(Campo(l, 215, 13));
  t.ValorAbatimento = ValorCentavos(Campo(l, 228, 13));
  t.ValorDesconto = ValorCentavos(Campo(l, 241, 13));
  t.ValorPago = ValorCentavos(Campo(l, 254, 13));
  t.ValorOutrosCreditos = ValorCentavos(Campo(l, 280, 13));
  t.DataCredito = ParseDataDDMMAA(Campo(l, 296, 6));
}

// Reads the beneficiary from the header and from the first record after it, then turns each type
// "1" record into a title.
absl::StatusOr<Retorno> LerRetorno400(const Linhas& linhas) {
  // A usable file has at least a header, one record and a trailer. The check also makes the later
  // access to linhas[0] and linhas[1] valid.
  if (linhas.size() < 3) return absl::InvalidArgumentError("arquivo de retorno vazio");
  const std::string& h = linhas[0];
  const int64_t banco = Inteiro(Campo(h, 77, 3));
  // Two bank codes are accepted in the header, 33 and 353, but the result reports kInfo.Codigo for
  // both, so callers see a single bank.
  if (banco != 33 && banco != 353) {
    return absl::InvalidArgumentError(
        absl::StrFormat("o arquivo não é um retorno do %s", kInfo.Nome));
  }
  Retorno r;
  r.Layout = Layout::kCnab400;
  r.Banco = kInfo.Codigo;
  r.DataArquivo = ParseDataDDMMAA(Campo(h, 95, 6));
  r.NumeroArquivo = Inteiro(Campo(h, 392, 3));
  r.Beneficiario.Nome = CampoTrim(h, 47, 30);
  r.Beneficiario.CodigoBeneficiario = CampoTrim(h, 109, 9);
  const std::string& d = linhas[1];
  // The document ends at column 17. Type "01" is a CPF, found in the last 11 columns from 7;
  // otherwise the full 14 columns from 4 are a CNPJ.
  r.Beneficiario.CpfCnpj = Campo(d, 2, 2) == "01" ? Campo(d, 7, 11) : Campo(d, 4, 14);
  r.Beneficiario.Agencia = CampoTrim(d, 18, 4);
  // The account is split in the record: eight digits at column 22 and the last one at column 384,
  // inside the block that ComplementoConta describes. "12345678" and "9" are joined and padded to
  // "00123456789".
  r.Beneficiario.Conta =
      PadLeft(OnlyNumbers(CampoTrim(d, 22, 8) + Campo(d, 384, 1)), kInfo.TamConta, '0');
  r.Beneficiario.ContaDigito = CampoTrim(d, 385, 1);
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    // Only type "1" records become titles; any other record between the header and the last line
    // is passed over.
    if (Campo(linhas[i], 1, 1) != "1") continue;
    r.Titulos.emplace_back();
    LerTransacao400(linhas[i], r.Titulos.back());
  }
  return r;
}

// Connects the functions above to the Banco interface. It has no fields and its methods are const,
// so one object can serve any number of beneficiaries and titles.
class Santander final : public Banco {
 public:
  // The return type is written as boleto::Info because inside this class the plain name Info
  // refers to the method.
  boleto::Info Info() const override { return kInfo; }

  std::string DigitoNossoNumero(const Beneficiario&, const Titulo& t) const override {
    return Digito(t);
  }

  // Joins number and digit with a space. Both parts come from NossoNumero, so if it fails both are
  // empty and just the space is left; the error itself is not reported here.
  std::string NossoNumeroImpressao(const Beneficiario&, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    return absl::StrCat(nn.ok() ? *nn : "", " ", Digito(t));
  }

  // Uses the beneficiary's fields as stored, without padding or cleaning: branch "1234", digit "5"
  // and code "67890" print as "1234-5/67890".
  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    return absl::StrCat(b.Agencia, "-", b.AgenciaDigito, "/", b.CodigoBeneficiario);
  }

  // The layout is detected from the content of the lines, not passed in by the caller. A detection
  // error is returned as it is, and any detected layout other than CNAB 400 goes to the CNAB 240
  // reader.
  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    return l->layout == Layout::kCnab400 ? LerRetorno400(linhas) : LerRetorno240(linhas);
  }

 protected:
  // Builds the 25 positions of the free field: "9", seven of beneficiary code, twelve of nosso
  // número, its check digit, "0" and three of modality. Here NossoNumero's error is passed on
  // instead of becoming empty text, because a shorter field would spoil the bar code.
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    if (!nn.ok()) return nn.status();
    const std::string codigo = OnlyNumbers(b.CodigoBeneficiario);
    // The length is tested after punctuation is removed, so "123456-7" is accepted. A longer code
    // is refused rather than cut, since dropping digits would identify another beneficiary;
    // shorter ones are filled with zeros on the left.
    if (codigo.size() > 7) {
      return absl::InvalidArgumentError(
          "código do beneficiário no Santander tem no máximo 7 dígitos");
    }
    return absl::StrCat("9", PadLeft(codigo, 7, '0'), *nn, Modulo11Santander(*nn), "0",
                        PadLeft(Trim(b.Modalidade), 3, '0'));
  }

  // CNAB 240 is the default: any layout value other than kCnab400 ends up there.
  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    if (p.Layout == Layout::kCnab400) return Remessa400(b, titulos, p);
    return Remessa240(b, titulos, p);
  }
};

}  // namespace
}  // namespace santander

// The class lives in an unnamed namespace, so code in other files can obtain it only through this
// function. The caller receives ownership and sees it as a plain Banco.
std::unique_ptr<Banco> internal::NovoSantander() {
  return std::make_unique<santander::Santander>();
}

}  // namespace dv::boleto
