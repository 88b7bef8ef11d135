// Bradesco (bank code 237): nosso número of 11 digits with a modulo 11 check
// digit over wallet and number ("P" for remainder 1), CNAB 240 segments in
// the common frame and CNAB 400 records of types 1, 2 and 7.
#include <cmath>
#include <map>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "boleto/banco.h"
#include "boleto/cnab240.h"
#include "boleto/cnab400.h"
#include "boleto/digitos.h"
#include "boleto/retorno.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace bradesco {
namespace {

// TamNossoNumero sets the width NossoNumero pads to. The widths of agency, wallet and account are
// also written as literals in Carteira, campoLivre and the records, so a change here has to be
// carried there.
const Info kInfo{.Codigo = 237,
                 .Digito = "2",
                 .Nome = "BRADESCO",
                 .TamNossoNumero = 11,
                 .TamAgencia = 4,
                 .TamConta = 7,
                 .TamCarteira = 2,
                 .VersaoLayoutArquivo = 84,
                 .VersaoLayoutLote = 42,
                 .Densidade = "06250",
                 .CodParametroMovimento = "MX",
                 .Layouts = {Layout::kCnab240, Layout::kCnab400}};

// Two digits, because the check digit and the free field are built on this text: wallet "9" has to
// become "09". A wallet that is not a number comes back trimmed, and Banco::CampoLivre refuses it.
std::string Carteira(const Beneficiario& b, const Titulo& t) {
  return campoNumerico(t.CarteiraEfetiva(b), 2);
}

// Check digit over the wallet followed by the 11 digit number. It is 11 minus the remainder: 3
// gives "8" and 10 gives "1". Remainders 1 and 0 would give 10 and 11, which do not fit one
// position, so they have their own results.
std::string Digito(const Beneficiario& b, const Titulo& t) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  // A text result cannot carry the error, so a number that is too long gives an empty digit.
  // segmentos240 and nossoNumeroRemessa have refused such a title before they call this.
  if (!nn.ok()) return "";
  const int resto = Modulo11(Carteira(b, t) + *nn, 2, 7).resto;
  if (resto == 1) return "P";
  if (resto == 0) return "0";
  return std::to_string(11 - resto);
}

// Keeps a one-position field filled when the digit is blank. The callers pass '0', except the type
// 7 record, which passes a space.
std::string PrimeiroDigito(std::string_view s, char vazio) { return PadLeft(Trim(s), 1, vazio); }

// The occurrence is the index into one table per layout, so the order of the entries must follow
// the values of OcorrenciaRemessa. Value 8 is "11" in CNAB 240 and "19" in CNAB 400. A null entry
// marks an instruction the layout does not take: value 10 is refused in CNAB 240 and is "20" in
// CNAB 400.
absl::StatusOr<std::string> codigoRemessa(Layout l, OcorrenciaRemessa o) {
  static constexpr const char* k240[] = {"01", "02", "06", "04", "05",    "07",
                                         "08", "09", "11", "10", nullptr, "31"};
  static constexpr const char* k400[] = {"01",    "02", "06", "04", "05", nullptr,
                                         nullptr, "09", "19", "18", "20", "31"};
  const bool c400 = l == Layout::kCnab400;
  // Guards the array reads; a new occurrence needs an entry in both tables and a higher bound.
  if (o >= 0 && o < 12) {
    const char* c = c400 ? k400[o] : k240[o];
    if (c != nullptr) return std::string(c);
  }
  return errInstrucao(o, c400 ? Layout::kCnab400 : Layout::kCnab240);
}

// ---- CNAB 240 ----

absl::StatusOr<Linhas> segmentos240(const Beneficiario& b, const Titulo& t, int n) {
  // Builds segments P and Q and, for a title with a fine, R. n is the sequence number of the P
  // segment itself, while registros400 receives a count and adds one. The conversions that can
  // fail run first, so no partly built title is returned.
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab240, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  // The first 17 positions of a segment: seq 1, letter P and movement "01" give "2370001300001P
  // 01".
  auto prefixo = [&](int seq, const char* letra) {
    return absl::StrCat("23700013", Numero(seq, 5), letra, " ", *mov);
  };
  const std::string emissao = b.BancoEmite ? "1" : "2";
  const std::string digito = Digito(b, t);

  // The block is 24 positions wide in both forms: one for the code, eight for the date, fifteen
  // for the amount. A title without interest keeps code "3" with zeros, so the fields after it do
  // not shift.
  std::string juros = absl::StrCat("3", Zeros(8), Zeros(15));
  if (t.Juros.Valor > 0 && t.Juros.Tipo != 0) {
    juros = absl::StrCat((t.Juros.Tipo == 2 || t.Juros.Tipo == 3) ? "2" : "1",
                         DDMMAAAA(t.Juros.Data), Centavos(15, t.Juros.Valor));
  }
  // Same 24 positions as the interest, but the code for none is "0".
  std::string desconto = absl::StrCat("0", Zeros(8), Zeros(15));
  if (t.Desconto.Valor > 0 && t.Desconto.Tipo != 0) {
    desconto = absl::StrCat(t.Desconto.Tipo == 2 ? "2" : "1", DDMMAAAA(t.Desconto.Data),
                            Centavos(15, t.Desconto.Valor));
  }
  // Code and two digits of days: type 1 with 5 days gives "105", no protest gives "300". Numero
  // does not cut, so 100 days would make the segment one position too long and the file would be
  // refused.
  std::string protesto = "300";
  if (t.Protesto.Dias >= 1) {
    protesto = absl::StrCat(t.Protesto.Tipo == 1 ? "1" : (t.Protesto.Tipo == 2 ? "2" : "3"),
                            Numero(t.Protesto.Dias, 2));
  }
  // Four positions: 30 days give "1030", and no limit gives "2000".
  const std::string baixa = t.DiasBaixa > 0 ? absl::StrCat("1", Numero(t.DiasBaixa, 3)) : "2000";

  Linhas out;
  // The widths must add up to 240, so a field that grows has to take the room from another. The
  // account is brought to 7 digits and then to 12: 12345 is written 000000012345.
  out.push_back(absl::StrCat(
      prefixo(n, "P"), NumeroStr(b.Agencia, 5), PrimeiroDigito(b.AgenciaDigito, '0'),
      PadLeft(campoNumerico(b.Conta, 7), 12, '0'), PrimeiroDigito(b.ContaDigito, '0'), " ",
      PadLeft(Carteira(b, t), 3, '0'), "00000", *nn, digito.empty() ? "0" : digito, "111", emissao,
      emissao, PadRight(t.NumeroDocumento, 15), DDMMAAAA(t.Vencimento), Centavos(15, t.Valor),
      "00000", "0", PadRight(EspecieDoc240(t.EspecieDoc), 2), t.Aceite ? "A" : "N",
      DDMMAAAA(t.DataDocumento), juros, desconto, Centavos(15, t.ValorIOF),
      Centavos(15, t.ValorAbatimento), PadRight(t.SeuNumeroEfetivo(), 25), protesto, baixa, "09",
      Zeros(10), " "));

  // Without a guarantor the block still fills its 56 positions: type "0", fifteen zeros and forty
  // blanks.
  std::string av_tipo = "0", av_doc = Zeros(15), av_nome = Espacos(40);
  if (t.Avalista) {
    const std::string d = OnlyNumbers(t.Avalista->CpfCnpj);
    // TipoInscricao would answer "1" for an empty document; here the type stays "0" and the name
    // is written all the same.
    if (!d.empty()) av_tipo = d.size() < 12 ? "1" : "2";
    av_doc = NumeroStr(d, 15);
    av_nome = PadRight(t.Avalista->Nome, 40);
  }
  const Pagador& pg = t.Pagador;
  out.push_back(absl::StrCat(prefixo(n + 1, "Q"), TipoInscricao(pg.CpfCnpj),
                             NumeroStr(pg.CpfCnpj, 15), PadRight(pg.Nome, 40),
                             PadRight(pg.EnderecoCompleto(), 40), PadRight(pg.Bairro, 15),
                             NumeroStr(pg.CEP, 8), PadRight(pg.Cidade, 15), PadRight(pg.UF, 2),
                             av_tipo, av_doc, av_nome, "000", Espacos(20), Espacos(8)));

  // Optional, so a title takes two or three sequence numbers, and the next one has to continue
  // from the number of lines returned. Type 2 becomes code "1" here and the other types "2".
  if (t.Multa.Valor > 0 && t.Multa.Tipo != 0) {
    out.push_back(absl::StrCat(prefixo(n + 2, "R"), "0", Zeros(8), Zeros(15), "0", Zeros(8),
                               Zeros(15), t.Multa.Tipo == 2 ? "1" : "2", DDMMAAAA(t.DataMulta()),
                               Centavos(15, t.Multa.Valor), Espacos(10), Espacos(28), Zeros(8),
                               Espacos(4), Espacos(40), Espacos(20), Zeros(8), "000", "00000", " ",
                               Zeros(12), " ", " ", "3", Espacos(9)));
  }
  return out;
}

// ---- CNAB 400 ----

struct NossoNumeroRemessa {
  std::string numero;
  std::string digito;
};

// Decides number and digit together, so that the records of types 1, 2 and 7 carry the same pair.
absl::StatusOr<NossoNumeroRemessa> nossoNumeroRemessa(const Beneficiario& b, const Titulo& t) {
  absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
  if (!nn.ok()) return nn.status();
  // The bank issues the boleto and no number was given, so zeros are sent. The test is on the
  // value: "000" counts as none.
  if (b.BancoEmite && Inteiro(*nn) == 0) return NossoNumeroRemessa{Zeros(11), "0"};
  // An empty text gets this far when BancoEmite is false. Here the text decides, not the value: an
  // empty one has digit "0", while a typed "0" goes on to Digito.
  if (Trim(t.NossoNumero).empty()) return NossoNumeroRemessa{*nn, "0"};
  return NossoNumeroRemessa{*nn, Digito(b, t)};
}

// Fills the four positions of the two instruction codes. The first match wins: protest days,
// movement "31", days to write-off, and last the two codes as given. Five protest days without a
// first code give "0605"; codes "9" and "15" alone give "0915".
std::string instrucoesProtesto(const Titulo& t, std::string_view mov) {
  std::string i1 = PadLeft(Trim(t.InstrucaoCodigo1), 2, '0');
  const std::string i2 = PadLeft(Trim(t.InstrucaoCodigo2), 2, '0');
  if (t.Protesto.Dias > 0) {
    // A blank code was padded to "00" above, so it gets the default; a code set by the caller
    // stays in front of the days.
    if (i1 == "00") i1 = "06";
    return i1 + Numero(t.Protesto.Dias, 2);
  }
  if (mov == "31") return "9999";
  if (t.DiasBaixa > 0) return i2 + Numero(t.DiasBaixa, 2);
  return i1 + i2;
}

int64_t Arredonda(double v) { return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5); }

// Gives one to three records: type 1 for the title, type 2 when there is a second instruction,
// type 7 for a guarantor with a name. count is the number of records before this title, so the
// first one here ends in count + 1. The widths of each record add up to 400.
absl::StatusOr<Linhas> registros400(const Beneficiario& b, const Titulo& t, int count) {
  absl::StatusOr<NossoNumeroRemessa> nn = nossoNumeroRemessa(b, t);
  if (!nn.ok()) return nn.status();
  absl::StatusOr<std::string> mov = codigoRemessa(Layout::kCnab400, t.Ocorrencia);
  if (!mov.ok()) return mov.status();
  // Converted once, since the three record types repeat wallet, agency and account. The wallet
  // takes three positions here, so Carteira with its two digits would not fit.
  const std::string carteira = Numero(Inteiro(t.CarteiraEfetiva(b)), 3);
  const std::string agencia = Numero(Inteiro(b.Agencia), 5);
  const std::string conta = Numero(Inteiro(b.Conta), 7);
  const std::vector<std::string> instrucoes = Instrucoes(t);

  std::string mensagem;
  // The field has 60 positions: 15 of document, 2 blanks and 43 of name. A guarantor with a
  // document takes it; otherwise the first instruction goes here.
  if (t.Avalista && !OnlyNumbers(t.Avalista->CpfCnpj).empty()) {
    mensagem =
        absl::StrCat(NumeroStr(t.Avalista->CpfCnpj, 15), "  ", PadRight(t.Avalista->Nome, 43));
  } else if (!instrucoes.empty()) {
    mensagem = instrucoes[0];
  }
  // Chooses the flag in front of the fine's percentage, which is written in hundredths over four
  // digits: 2 percent becomes 200 and then "0200".
  const bool multa = t.Multa.Valor > 0 && t.Multa.Tipo != 0;
  // The record has a two-digit year, so a discount date before 2000 is sent as zeros, the same as
  // no date. Definida is asked first, so Dia is not read for an undefined date.
  const Data& dd = t.Desconto.Data;
  const Pagador& pg = t.Pagador;
  Linhas out;
  // The record is upper-cased as a whole, names and kinds included. A short zip code is filled
  // with blanks here and with zeros in type 7.
  out.push_back(MaiusculasCnab(absl::StrCat(
      "1", Zeros(19), "0", carteira, agencia, conta, PrimeiroDigito(b.ContaDigito, '0'),
      PadRight(t.SeuNumero, 25), "000", multa ? "2" : "0",
      Numero(Arredonda(t.Multa.Percentual(t.Valor) * 100), 4), nn->numero, nn->digito, Zeros(10),
      b.BancoEmite ? "1" : "2", " ", Espacos(10), " ", "2", Espacos(2), *mov,
      PadRight(t.NumeroDocumento, 10), DDMMAA(t.Vencimento), Centavos(13, t.Valor), Zeros(8),
      PadRight(EspecieDoc400(t.EspecieDoc), 2), "N", DDMMAA(t.DataDocumento),
      instrucoesProtesto(t, *mov), Centavos(13, t.Juros.ValorDia(t.Valor)),
      dd.Definida() && dd.Dia().year() >= 2000 ? DDMMAA(dd) : "000000",
      Centavos(13, t.Desconto.Valor), Centavos(13, t.ValorIOF), Centavos(13, t.ValorAbatimento),
      TipoInscricao(pg.CpfCnpj) == "1" ? "01" : "02", NumeroStr(pg.CpfCnpj, 14),
      PadRight(pg.Nome, 40), PadRight(pg.EnderecoCompleto(), 40), Espacos(12),
      padRight(OnlyNumbers(pg.CEP), 8, ' '), PadRight(mensagem, 60), Numero(count + 1, 6))));

  // The first instruction belongs to type 1, so a single one needs no further record. This record
  // holds four lines of 80 positions, the second to the fifth instruction; a sixth is not written.
  if (instrucoes.size() >= 2) {
    // The bound check turns missing lines into 80 blanks instead of reading past the vector.
    auto linha = [&](size_t i) { return PadRight(i < instrucoes.size() ? instrucoes[i] : "", 80); };
    out.push_back(MaiusculasCnab(absl::StrCat("2", linha(1), linha(2), linha(3), linha(4), Zeros(6),
                                              Zeros(13), Zeros(6), Zeros(13), Espacos(7), carteira,
                                              agencia, conta, PrimeiroDigito(b.ContaDigito, '0'),
                                              nn->numero, nn->digito, Numero(count + 2, 6))));
  }
  // Depends on the guarantor's name, while the message field above depends on the document, so a
  // title can have one without the other.
  if (t.Avalista && !Trim(t.Avalista->Nome).empty()) {
    const Avalista& av = *t.Avalista;
    // The number comes from out.size() because type 2 may be absent: with count 1 this record is
    // number 3 after type 1 alone and 4 after type 2. Trim removes the spaces that an empty street
    // or district leaves at the ends of the joined address.
    out.push_back(MaiusculasCnab(absl::StrCat(
        "7", PadRight(Trim(absl::StrCat(av.Logradouro, " ", av.Numero, " ", av.Bairro)), 45),
        padRight(OnlyNumbers(av.CEP), 8, '0'), PadRight(av.Cidade, 20), PadRight(av.UF, 2),
        Espacos(290), carteira, agencia, conta, PrimeiroDigito(b.ContaDigito, ' '), nn->numero,
        nn->digito.empty() ? " " : nn->digito,
        Numero(count + static_cast<int>(out.size()) + 1, 6))));
  }
  return out;
}

// ---- Tables of the return files ----

const TabelaOcorrencias kOcorrenciasComuns = {
    {"02", {kRegistroConfirmado, "02-Entrada Confirmada"}},
    {"03", {kRegistroRecusado, "03-Entrada Rejeitada"}},
    {"06", {kLiquidado, "06-Liquidação Normal"}},
    {"09", {kBaixado, "09-Baixado Automaticamente via Arquivo"}},
    {"11", {kTituloEmSer, "11-Em Ser - Arquivo de Títulos Pendentes"}},
    {"12", {kAbatimentoConcedido, "12-Abatimento Concedido"}},
    {"13", {kAbatimentoCancelado, "13-Abatimento Cancelado"}},
    {"14", {kVencimentoAlterado, "14-Vencimento Alterado"}},
    {"17", {kLiquidadoAposBaixa, "17-Liquidação após baixa ou Título não registrado"}},
    {"19", {kInstrucaoProtestoRecebida, "19-Confirmação Recebimento Instrução de Protesto"}},
    {"20",
     {kInstrucaoSustarProtestoRecebida,
      "20-Confirmação Recebimento Instrução Sustação de Protesto"}},
    {"23", {kEncaminhadoACartorio, "23-Entrada do Título em Cartório"}},
    {"28", {kDebitoTarifas, "28-Débito de tarifas/custas"}},
    {"29", {kOcorrenciasDoPagador, "29-Ocorrências do Pagador"}},
    {"30", {kAlteracaoRejeitada, "30-Alteração de Outros Dados Rejeitados"}},
    {"35", {kDebitoAutomatico, "35-Desagendamento do débito automático"}},
    {"73", {kNegativacao, "73-Confirmação Recebimento Pedido de Negativação"}},
};

// Codes that CNAB 400 lacks or reads differently: "25" is a protested and written-off title here
// and a protest instruction there. No key repeats one of kOcorrenciasComuns, so the order of the
// two tables in the lookup does not change a result.
const TabelaOcorrencias kOcorrencias240 = {
    {"04", {kTransferenciaCarteira, "04-Transferência de Carteira/Entrada"}},
    {"05", {kTransferenciaCarteira, "05-Transferência de Carteira/Baixa"}},
    {"07", {kDescontoConcedido, "07-Confirmação do Recebimento da Instrução de Desconto"}},
    {"08", {kDescontoCancelado, "08-Confirmação do Recebimento do Cancelamento do Desconto"}},
    {"15", {kBaixado, "15-Franco de Pagamento"}},
    {"24", {kRetiradoDeCartorio, "24-Retirada de Cartório e Manutenção em Carteira"}},
    {"25", {kBaixadoPorProtesto, "25-Protestado e Baixado"}},
    {"26", {kInstrucaoRejeitada, "26-Instrução Rejeitada"}},
    {"27", {kAlteracaoConfirmada, "27-Confirmação do Pedido de Alteração de Outros Dados"}},
    {"33", {kOutra, "33-Confirmação da Alteração dos Dados do Rateio de Crédito"}},
    {"34", {kOutra, "34-Confirmação do Cancelamento dos Dados do Rateio de Crédito"}},
    {"36", {kOutra, "36-Confirmação de Envio de E-mail/SMS"}},
    {"37", {kOutra, "37-Envio de E-mail/SMS Rejeitado"}},
    {"38", {kAlteracaoConfirmada, "38-Confirmação de Alteração do Prazo Limite de Recebimento"}},
    {"39", {kAlteracaoConfirmada, "39-Confirmação de Dispensa de Prazo Limite de Recebimento"}},
    {"40",
     {kAlteracaoConfirmada,
      "40-Confirmação da Alteração do Número do Título Dado pelo Beneficiario"}},
    {"41",
     {kAlteracaoConfirmada, "41-Confirmação da Alteração do Número Controle do Participante"}},
    {"42", {kAlteracaoConfirmada, "42-Confirmação da Alteração dos Dados do Pagador"}},
    {"43", {kAlteracaoConfirmada, "43-Confirmação da Alteração dos Dados do Beneficiário Final"}},
    {"44", {kChequeDevolvido, "44-Título Pago com Cheque Devolvido"}},
    {"45", {kOutra, "45-Título Pago com Cheque Compensado"}},
    {"46", {kInstrucaoSustarProtestoRecebida, "46-Instrução para Cancelar Protesto Confirmada"}},
    {"47",
     {kInstrucaoProtestoRecebida, "47-Instrução para Protesto para Fins Falimentares Confirmada"}},
    {"48",
     {kTransferenciaCarteira,
      "48-Confirmação de Instrução de Transferência de Carteira/Modalidade de Cobrança"}},
    {"49", {kOutra, "49-Alteração de Contrato de Cobrança"}},
    {"50", {kOutra, "50-Título Pago com Cheque Pendente de Liquidação"}},
    {"51", {kOutra, "51-Título DDA Reconhecido pelo Pagador"}},
    {"52", {kOutra, "52-Título DDA não Reconhecido pelo Pagador"}},
    {"53", {kOutra, "53-Título DDA recusado pela CIP"}},
    {"54", {kBaixado, "54-Confirmação da Instrução de Baixa de Título Negativado sem Protesto"}},
};

// Read together with kOcorrenciasComuns, whose keys it does not repeat. An entry can move to the
// common table if both layouts agree on it; "33" could not, being a confirmed alteration here and
// kOutra in CNAB 240.
const TabelaOcorrencias kOcorrencias400 = {
    {"10", {kBaixado, "10-Baixado Conforme Instruções da Agência"}},
    {"15", {kLiquidadoEmCartorio, "15-Liquidação em Cartório"}},
    {"16", {kLiquidado, "16-Titulo Pago em Cheque - Vinculado"}},
    {"18", {kOutra, "18-Acerto de Depositária"}},
    {"21", {kAlteracaoConfirmada, "21-Acerto do Controle do Participante"}},
    {"22", {kEstornoPagamento, "22-Titulo com Pagamento Cancelado"}},
    {"24", {kRegistroRecusado, "24-Entrada Rejeitada por CEP Irregular"}},
    {"25",
     {kInstrucaoProtestoRecebida, "25-Confirmação Recebimento Instrução de Protesto Falimentar"}},
    {"27", {kBaixaRejeitada, "27-Baixa Rejeitada"}},
    {"32", {kInstrucaoRejeitada, "32-Instrução Rejeitada"}},
    {"33", {kAlteracaoConfirmada, "33-Confirmação Pedido Alteração Outros Dados"}},
    {"34", {kRetiradoDeCartorio, "34-Retirado de Cartório e Manutenção Carteira"}},
    {"40", {kEstornoPagamento, "40-Estorno de Pagamento"}},
    {"55", {kSustadoJudicialmente, "55-Sustado Judicial"}},
    {"68", {kOutra, "68-Acerto dos Dados do Rateio de Crédito"}},
    {"69", {kOutra, "69-Cancelamento dos Dados do Rateio"}},
    {"74", {kNegativacao, "74-Confirmação Pedido de Exclusão de Negatativação"}},
};

// Reason codes are text, as "P1" to "P8" show, and have a meaning only together with the
// occurrence: "00" is an accepted entry here and a payment in cash in kMotivos06.
const TabelaMotivos kMotivos02 = {
    {"00", "00-Ocorrencia aceita"},
    {"01", "01-Codigo de banco inválido"},
    {"04", "04-Cod. movimentacao nao permitido p/ a carteira"},
    {"15", "15-Caracteristicas de Cobranca Imcompativeis"},
    {"17", "17-Data de vencimento anterior a data de emissão"},
    {"21", "21-Espécie do Título inválido"},
    {"24", "24-Data da emissão inválida"},
    {"38", "38-Prazo para protesto inválido"},
    {"39", "39-Pedido para protesto não permitido para título"},
    {"43", "43-Prazo para baixa e devolução inválido"},
    {"45", "45-Nome do Pagador inválido"},
    {"46", "46-Tipo/num. de inscrição do Pagador inválidos"},
    {"47", "47-Endereço do Pagador não informado"},
    {"48", "48-CEP invalido"},
    {"50", "50-CEP referente a Banco correspondente"},
    {"53", "53-Nº de inscrição do Beneficiário Final inválidos (CPF/CNPJ)"},
    {"54", "54-Beneficiário Final não informado"},
    {"67", "67-Débito automático agendado"},
    {"68", "68-Débito não agendado - erro nos dados de remessa"},
    {"69", "69-Débito não agendado - Pagador não consta no cadastro de autorizante"},
    {"70", "70-Débito não agendado - Cedente não autorizado pelo Pagador"},
    {"71", "71-Débito não agendado - Cedente não participa da modalidade de débito automático"},
    {"72", "72-Débito não agendado - Código de moeda diferente de R$"},
    {"73", "73-Débito não agendado - Data de vencimento inválida"},
    {"75", "75-Débito não agendado - Tipo do número de inscrição do pagador debitado inválido"},
    {"76", "76-Pagador Eletrônico DDA"},
    {"86", "86-Seu número do documento inválido"},
    {"89", "89-Email pagador nao enviado - Titulo com debito automatico"},
    {"90", "90-Email pagador nao enviado - Titulo com cobranca sem registro"},
    {"P1", "P1-Registrado com QR CODE PIX"},
    {"P2", "P2-Registrado sem QR CODE PIX"},
    {"P3", "P3-Chave Pix Inválida"},
    {"P4", "P4-Chave Pix sem Cadastro no DICT"},
    {"P5", "P5-Chave Pix não Compatível CNPJ/CPF ou Agência/Conta Informada"},
    {"P6", "P6-Identificador (TXID) em Duplicidade"},
    {"P7", "P7-Identificador (TXID) Inválido ou Não Encontrado"},
    {"P8",
     "P8-Alteração Não Permitida - QR CODE concluído, removido pelo PSP ou removido pelo usuário "
     "recebedor"},
};

// Shares codes such as "38" and "48" with kMotivos02, but motivo reads just the table of the
// occurrence, so a text changed in one does not reach the other.
const TabelaMotivos kMotivos03 = {
    {"02", "02-Codigo do registro detalhe invalido"},
    {"03", "03-Codigo da Ocorrencia Invalida"},
    {"04", "04-Codigo da Ocorrencia nao permitida para a carteira"},
    {"05", "05-Codigo de Ocorrencia nao numerico"},
    {"07", "Agencia\\Conta\\Digito invalido"},
    {"08", "Nosso numero invalido"},
    {"09", "Nosso numero duplicado"},
    {"10", "Carteira invalida"},
    {"13", "Idetificacao da emissao do boleto invalida"},
    {"16", "Data de vencimento invalida"},
    {"18", "Vencimento fora do prazo de operacao"},
    {"20", "Valor do titulo invalido"},
    {"21", "Especie do titulo invalida"},
    {"22", "Especie nao permitida para a carteira"},
    {"24", "Data de emissao invalida"},
    {"28", "Codigo de desconto invalido"},
    {"38", "Prazo para protesto invalido"},
    {"44", "Agencia cedente nao prevista"},
    {"45", "Nome cedente nao informado"},
    {"46", "Tipo/numero inscricao pagador invalido"},
    {"47", "Endereco pagador nao informado"},
    {"48", "CEP invalido"},
    {"50", "CEP irregular - Banco correspondente"},
    {"63", "Entrada para titulo ja cadastrado"},
    {"65", "Limite excedido"},
    {"66", "Numero autorizacao inexistente"},
    {"68", "Debito nao agendado - Erro nos dados da remessa"},
    {"69", "Debito nao agendado - Pagador nao consta no cadastro de autorizante"},
    {"70", "Debito nao agendado - Cedente nao autorizado pelo pagador"},
    {"71", "Debito nao agendado - Cedente nao participa de debito automatico"},
    {"72", "Debito nao agendado - Codigo de moeda diferente de R$"},
    {"73", "Debito nao agendado - Data de vencimento invalida"},
    {"74", "Debito nao agendado - Conforme seu pedido titulo nao registrado"},
    {"75", "Debito nao agendado - Tipo de numero de inscricao de debitado invalido"},
};

// For a settlement the reason tells the means of payment, cash or cheque; "42" speaks of the
// apportionment instead.
const TabelaMotivos kMotivos06 = {
    {"00", "00-Titulo pago com dinheiro"},
    {"15", "15-Titulo pago com cheque"},
    {"42", "42-Rateio nao efetuado"},
};

const TabelaMotivos kMotivos09 = {
    {"00", "00-Ocorrencia aceita"},
    {"10", "10=Baixa comandada pelo cliente"},
};

// Occurrence 10 is named in kOcorrencias400 and in neither of the other occurrence tables.
const TabelaMotivos kMotivos10 = {
    {"00", "00-Baixado conforme instrucoes na agencia"},
    {"14", "14-Titulo protestado"},
    {"15", "15-Titulo excluido"},
    {"16", "16-Titulo baixado pelo banco por decurso de prazo"},
    {"20", "20-Titulo baixado e transferido para desconto"},
};

const TabelaMotivos kMotivos15 = {
    {"00", "00-Pago com dinheiro"},
    {"15", "15-Pago com cheque"},
};

const TabelaMotivos kMotivos17 = {
    {"00", "00-Pago com dinheiro"},
    {"15", "15-Pago com cheque"},
};

// In CNAB 400 occurrence 24 is an entry refused for its zip code, hence the one reason.
const TabelaMotivos kMotivos24 = {
    {"48", "48-CEP invalido"},
};

const TabelaMotivos kMotivos27 = {
    {"04", "04-Codigo de ocorrencia nao permitido para a carteira"},
    {"07", "07-Agencia\\Conta\\Digito invalidos"},
    {"08", "08-Nosso numero invalido"},
    {"10", "10-Carteira invalida"},
    {"15", "15-Carteira\\Agencia\\Conta\\Nosso Numero invalidos"},
    {"40", "40-Titulo com ordem de protesto emitido"},
    {"42", "42-Codigo para baixa/devolucao via Telebradesco invalido"},
    {"60", "60-Movimento para titulo nao cadastrado"},
    {"85", "85-Titulo com pagamento vinculado"},
    {"77", "70-Transferencia para desconto nao permitido para a carteira"},
};

// The occurrence says just that a fee was debited; the service it was charged for is found in the
// reason.
const TabelaMotivos kMotivos28 = {
    {"02", "02-Tarifa de permanência título cadastrado"},
    {"03", "03-Tarifa de sustação"},
    {"04", "04-Tarifa de protesto"},
    {"05", "05-Tarifa de outras instrucoes"},
    {"06", "06-Tarifa de outras ocorrências"},
    {"08", "08-Custas de protesto"},
    {"12", "12-Tarifa de registro"},
    {"13", "13-Tarifa titulo pago no Bradesco"},
    {"14", "14-Tarifa titulo pago compensacao"},
    {"15", "15-Tarifa título baixado não pago"},
    {"16", "16-Tarifa alteracao de vencimento"},
    {"17", "17-Tarifa concessão abatimento"},
    {"18", "18-Tarifa cancelamento de abatimento"},
    {"19", "19-Tarifa concessão desconto"},
    {"20", "20-Tarifa cancelamento desconto"},
    {"21", "21-Tarifa título pago cics"},
    {"22", "22-Tarifa título pago Internet"},
    {"23", "23-Tarifa título pago term. gerencial serviços"},
    {"24", "24-Tarifa título pago Pág-Contas"},
    {"25", "25-Tarifa título pago Fone Fácil"},
    {"26", "26-Tarifa título Déb. Postagem"},
    {"27", "27-Tarifa impressão de títulos pendentes"},
    {"28", "28-Tarifa título pago BDN"},
    {"29", "29-Tarifa título pago Term. Multi Funcao"},
    {"30", "30-Impressão de títulos baixados"},
    {"31", "31-Impressão de títulos pagos"},
    {"32", "32-Tarifa título pago Pagfor"},
    {"33", "33-Tarifa reg/pgto à guichê caixa"},
    {"34", "34-Tarifa título pago retaguarda"},
    {"35", "35-Tarifa título pago Subcentro"},
    {"36", "36-Tarifa título pago Cartao de Credito"},
    {"37", "37-Tarifa título pago Comp Eletrônica"},
    {"38", "38-Tarifa título Baix. Pg. Cartorio"},
    {"39", "39-Tarifa título baixado acerto BCO"},
    {"40", "40-Baixa registro em duplicidade"},
    {"41", "41-Tarifa título baixado decurso prazo"},
    {"42", "42-Tarifa título baixado Judicialmente"},
    {"43", "43-Tarifa título baixado via remessa"},
    {"44", "44-Tarifa título baixado rastreamento"},
    {"45", "45-Tarifa título baixado conf. Pedido"},
    {"46", "46-Tarifa título baixado protestado"},
    {"47", "47-Tarifa título baixado p/ devolucao"},
    {"48", "48-Tarifa título baixado franco pagto"},
    {"49", "49-Tarifa título baixado SUST/RET/CARTÓRIO"},
    {"50", "50-Tarifa título baixado SUS/SEM/REM/CARTÓRIO"},
    {"51", "51-Tarifa título transferido desconto"},
    {"52", "52-Cobrado baixa manual"},
    {"53", "53-Baixa por acerto cliente"},
    {"54", "54-Tarifa baixa por contabilidade"},
    {"55", "55-BIFAX"},
    {"56", "56-Consulta informações via internet"},
    {"57", "57-Arquivo retorno via internet"},
    {"58", "58-Tarifa emissão Papeleta"},
    {"59", "59-Tarifa fornec papeleta semi preenchida"},
    {"71", "71-Reativação de título"},
    {"72", "72-Alteração de produto negociado"},
    {"73", "73-Tarifa emissao de contra recibo"},
    {"74", "74-Tarifa emissao 2ª via papeleta"},
    {"75", "75-Tarifa regravação arquivo retorno"},
    {"81", "81-Tarifa reapresentação automática título"},
    {"82", "82-Tarifa registro título déb. Automático"},
    {"83", "83-Tarifa Rateio de Crédito"},
    {"84", "84-Emissão papeleta sem valor"},
    {"95", "95-Tarifa reg. pagto Banco Postal"},
    {"96", "96-Tarifa reg. Pagto outras mídias"},
    {"97", "97-Tarifa Reg/Pagto – Net Empresa"},
    {"98", "98-Tarifa título pago vencido"},
    {"99", "99-TR Tít. Baixado por decurso prazo"},
};

const TabelaMotivos kMotivos29 = {
    {"78", "78-Pagador alega que faturamento e indevido"},
    {"116", "116-Pagador aceita/reconhece o faturamento"},
};

// Reasons for a refused change of data. Some compare two fields of the title, such as a discount
// equal to or above its value, so a well-formed record can still come back with one.
const TabelaMotivos kMotivos30 = {
    {"01", "01-Código do Banco inválido"},
    {"04", "04-Código de ocorrência não permitido para a carteira"},
    {"05", "05-Código da ocorrência não numérico"},
    {"08", "08-Nosso número inválido"},
    {"15", "15-Característica da cobrança incompatível"},
    {"16", "16-Data de vencimento inválido"},
    {"17", "17-Data de vencimento anterior a data de emissão"},
    {"18", "18-Vencimento fora do prazo de operação"},
    {"24", "24-Data de emissão Inválida"},
    {"26", "26-Código de juros de mora inválido"},
    {"27", "27-Valor/taxa de juros de mora inválido"},
    {"28", "28-Código de desconto inválido"},
    {"29", "29-Valor do desconto maior/igual ao valor do Título"},
    {"30", "30-Desconto a conceder não confere"},
    {"31", "31-Concessão de desconto já existente ( Desconto anterior )"},
    {"32", "32-Valor do IOF inválido"},
    {"33", "33-Valor do abatimento inválido"},
    {"34", "34-Valor do abatimento maior/igual ao valor do Título"},
    {"38", "38-Prazo para protesto inválido"},
    {"39", "39-Pedido de protesto não permitido para o Título"},
    {"40", "40-Título com ordem de protesto emitido"},
    {"42", "42-Código para baixa/devolução inválido"},
    {"46", "46-Tipo/número de inscrição do pagador inválidos"},
    {"48", "48-Cep Inválido"},
    {"53", "53-Tipo/Número de inscrição do beneficiário final inválidos"},
    {"54", "54-Beneficiário Final não informado"},
    {"57", "57-Código da multa inválido"},
    {"58", "58-Data da multa inválida"},
    {"60", "60-Movimento para Título não cadastrado"},
    {"79", "79-Data de Juros de mora Inválida"},
    {"80", "80-Data do desconto inválida"},
    {"85", "85-Título com Pagamento Vinculado."},
    {"88", "88-E-mail Pagador não lido no prazo 5 dias"},
    {"91", "91-E-mail Pagador não recebido"},
};

// motivo also sends occurrence 26 of CNAB 240 here, so an edit shows up in the return files of
// both layouts.
const TabelaMotivos kMotivos32 = {
    {"01", "01-Código do Banco inválido"},
    {"02", "02-Código do registro detalhe inválido"},
    {"04", "04-Código de ocorrência não permitido para a carteira"},
    {"05", "05-Código de ocorrência não numérico"},
    {"07", "07-Agência/Conta/dígito inválidos"},
    {"08", "08-Nosso número inválido"},
    {"10", "10-Carteira inválida"},
    {"15", "15-Características da cobrança incompatíveis"},
    {"16", "16-Data de vencimento inválida"},
    {"17", "17-Data de vencimento anterior a data de emissão"},
    {"18", "18-Vencimento fora do prazo de operação"},
    {"20", "20-Valor do título inválido"},
    {"21", "21-Espécie do Título inválida"},
    {"22", "22-Espécie não permitida para a carteira"},
    {"24", "24-Data de emissão inválida"},
    {"28", "28-Código de desconto via Telebradesco inválido"},
    {"29", "29-Valor do desconto maior/igual ao valor do Título"},
    {"30", "30-Desconto a conceder não confere"},
    {"31", "31-Concessão de desconto - Já existe desconto anterior"},
    {"33", "33-Valor do abatimento inválido"},
    {"34", "34-Valor do abatimento maior/igual ao valor do Título"},
    {"36", "36-Concessão abatimento - Já existe abatimento anterior"},
    {"38", "38-Prazo para protesto inválido"},
    {"39", "39-Pedido de protesto não permitido para o Título"},
    {"40", "40-Título com ordem de protesto emitido"},
    {"41", "41-Pedido cancelamento/sustação para Título sem instrução de protesto"},
    {"42", "42-Código para baixa/devolução inválido"},
    {"45", "45-Nome do Pagador não informado"},
    {"46", "46-Tipo/número de inscrição do Pagador inválidos"},
    {"47", "47-Endereço do Pagador não informado"},
    {"48", "48-CEP Inválido"},
    {"50", "50-CEP referente a um Banco correspondente"},
    {"53", "53-Tipo de inscrição do Beneficiário Final inválidos"},
    {"60", "60-Movimento para Título não cadastrado"},
    {"85", "85-Título com pagamento vinculado"},
    {"86", "86-Seu número inválido"},
    {"94", "94-Título Penhorado – Instrução Não Liberada pela Agência"},
};

// The reason tells what became of the title after the automatic debit was dropped: written off
// with "81" and "84", still pending with "82" and "83".
const TabelaMotivos kMotivos35 = {
    {"81", "81-Tentativas esgotadas, baixado"},
    {"82", "82-Tentativas esgotadas, pendente"},
    {"83", "83-Cancelado pelo Pagador e Mantido Pendente, conforme negociação"},
    {"84", "84-Cancelado pelo Pagador e baixado, conforme negociação"},
};

// A new reason table has no effect until it has a line here. The keys view string literals and the
// values point at the constants above, so both last as long as the program. The layout is not part
// of the key.
const std::map<std::string_view, const TabelaMotivos*> kMotivos = {
    {"02", &kMotivos02}, {"03", &kMotivos03}, {"06", &kMotivos06}, {"09", &kMotivos09},
    {"10", &kMotivos10}, {"15", &kMotivos15}, {"17", &kMotivos17}, {"24", &kMotivos24},
    {"27", &kMotivos27}, {"28", &kMotivos28}, {"29", &kMotivos29}, {"30", &kMotivos30},
    {"32", &kMotivos32}, {"35", &kMotivos35}};

// Gives the text of reason m under occurrence o, for both layouts. Occurrences 12, 13 and 14 are
// answered before kMotivos is read, so a table added there for them would not be used.
std::string motivo(const std::string& o, const std::string& m) {
  if (o == "12" || o == "13" || o == "14") {
    return m == "P8" ? "P8-Alteração não Permitida - QR CODE Pago ou Cancelado" : OutrosMotivos(m);
  }
  auto it = kMotivos.find(o);
  // A refused instruction is "26" in CNAB 240 and "32" in CNAB 400. The reasons are stored once,
  // under "32", and this fallback applies while "26" has no table of its own.
  if (it == kMotivos.end() && o == "26") it = kMotivos.find("32");
  // An occurrence without a table, such as "11", is passed on as null, since the end iterator must
  // not be read.
  return ProcuraMotivo(it == kMotivos.end() ? nullptr : it->second, m);
}

// Holds no data: the methods work from their arguments, kInfo and the tables above, so one object
// can serve different beneficiaries. The public CampoLivre and Remessa of the base class call the
// two protected overrides and check what they return.
class Bradesco final : public Banco {
 public:
  boleto::Info Info() const override { return kInfo; }

  std::string DigitoNossoNumero(const Beneficiario& b, const Titulo& t) const override {
    return Digito(b, t);
  }

  // Wallet 9 with number 1 prints as "09/00000000001-" followed by the check digit. A number that
  // is too long leaves both parts empty, "09/-", because a text result cannot carry the error.
  std::string NossoNumeroImpressao(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    return absl::StrCat(Carteira(b, t), "/", nn.ok() ? *nn : "", "-", Digito(b, t));
  }

  // Agency 1234 with digit 5 and account 12345 with digit 6 give "1234-5/0012345-6". The dashes
  // are written even if a digit is empty.
  std::string AgenciaCodigoBeneficiario(const Beneficiario& b) const override {
    return absl::StrCat(campoNumerico(b.Agencia, 4), "-", b.AgenciaDigito, "/",
                        campoNumerico(b.Conta, 7), "-", b.ContaDigito);
  }

  // The lines themselves decide the layout, so the caller does not name it. The readers are
  // generic: kInfo and the two functions for this bank's codes are set before Ler runs.
  absl::StatusOr<Retorno> LerRetorno(const Linhas& linhas) const override {
    absl::StatusOr<LayoutDetectado> l = DetectarLayout(linhas);
    if (!l.ok()) return l.status();
    if (l->layout == Layout::kCnab400) {
      Leitor400 leitor;
      leitor.Info = kInfo;
      // With the CNAB 240 table here, "15" would turn from a settlement at the notary into a
      // write-off.
      leitor.Ocorrencia = [](const std::string& c) {
        return ProcuraOcorrencia({&kOcorrencias400, &kOcorrenciasComuns}, c);
      };
      leitor.Motivo = [](const std::string& o, const std::string& m) { return motivo(o, m); };
      return leitor.Ler(linhas);
    }
    // Reached for a detected layout other than CNAB 400. The reasons come from the same motivo;
    // the occurrence table is what differs.
    Leitor240 leitor;
    leitor.Info = kInfo;
    leitor.Ocorrencia = [](const std::string& c) {
      return ProcuraOcorrencia({&kOcorrencias240, &kOcorrenciasComuns}, c);
    };
    leitor.Motivo = [](const std::string& o, const std::string& m) { return motivo(o, m); };
    return leitor.Ler(linhas);
  }

 protected:
  // Agency 4, wallet 2, number 11, account 7 and a closing zero make 25 positions. Agency 1234,
  // wallet 9, number 1 and account 12345 give 1234090000000000100123450. A wallet or account with
  // letters is refused later, by the digit test in Banco::CampoLivre.
  absl::StatusOr<std::string> campoLivre(const Beneficiario& b, const Titulo& t) const override {
    absl::StatusOr<std::string> nn = NossoNumero(t, kInfo);
    if (!nn.ok()) return nn.status();
    std::string conta = campoNumerico(b.Conta, 7);
    const int n = Caracteres(conta);
    // campoNumerico fills but does not cut, so a longer account is shortened to its last 7
    // characters: with 8 the cut starts at position 2, and "12345678" becomes "2345678".
    if (n >= 8) conta = Campo(conta, n - 6, 7);
    return absl::StrCat(NumeroStr(b.Agencia, 4), Carteira(b, t), *nn, PadLeft(conta, 7, '0'), "0");
  }

  absl::StatusOr<Linhas> remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                 const RemessaParams& p) const override {
    if (p.Layout == Layout::kCnab400) {
      // The lambda adds b to the arguments the common assembly passes; it holds a reference, and b
      // outlives this call.
      return Remessa400(b, p, b.CodigoBeneficiario, kInfo, titulos,
                        [&b](const Titulo& t, int count) { return registros400(b, t, count); });
    }
    // A layout other than CNAB 400 is written as CNAB 240, the same split LarguraDoLayout makes
    // when Banco::Remessa measures the lines.
    return Remessa240(p, titulos, kInfo, Opcoes240Padrao(b, kInfo),
                      [&b](const Titulo& t, int n) { return segmentos240(b, t, n); });
  }
};

}  // namespace
}  // namespace bradesco

// The class sits in an unnamed namespace, so other files reach it through this function, which
// Bancos stores under 237.
std::unique_ptr<Banco> internal::NovoBradesco() { return std::make_unique<bradesco::Bradesco>(); }

}  // namespace dv::boleto
