// Every bank's remittance, whatever the names hold: records of exactly the
// layout's width in bytes, in the characters the banks read, and the boleto
// program writing the same file; and the program's answers for the numbers a
// bank would refuse or misread.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "boleto/banco.h"
#include "boleto/testing/boleto_testing.h"
#include "boleto/texto.h"
#include "nlohmann/json.hpp"

namespace dv::boleto {
namespace remessa_teste {
namespace {

using json = nlohmann::json;
using teste::Dia;

// Accents of every kind, characters outside Latin-1, a tab and line breaks,
// long enough to be cut in any field.
std::string Acentuado(const std::string& rotulo) {
  // Starts with the plain label and the words ComoOBancoLe expects, all before the tab, so a match
  // does not depend on what happens to the control characters. In UTF-8 the accented letters take
  // two bytes, the euro sign three and the emoji four, so a field cut or padded by bytes instead
  // of characters ends up with the wrong width.
  return absl::StrCat(rotulo,
                      " Ção Ñúñez-Müller\tØre € 😀 ÿ\r\nÂãéíóúç ÀÈÌÒÙ äëïöü ß ÇÃÕ "
                      "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýÿ ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝ fim");
}

// The same text as a bank reads it, upper-cased: what a field must start with.
std::string ComoOBancoLe(const std::string& rotulo) {
  // Must follow the opening of Acentuado letter for letter. With the label Beneficiario it is 29
  // characters long, so a name field narrower than that would not contain it.
  return absl::AsciiStrToUpper(absl::StrCat(rotulo, " Cao Nunez-Muller"));
}

// One bank under test: its code, and a function that sets the account fields that bank needs.
// Fields the function leaves alone keep their values, so each entry shows which ones the bank can
// do without.
struct Caso {
  int codigo;
  std::function<void(Beneficiario&)> conta;
};

const std::vector<Caso>& Bancos() {
  // Built once on first use and deliberately not deleted, so no destructor runs at program exit.
  static const auto* kBancos = new std::vector<Caso>{
      {1,
       [](Beneficiario& b) {
         b.Agencia = "1234", b.AgenciaDigito = "5", b.Conta = "123456", b.ContaDigito = "7";
         b.Convenio = "1234567", b.Carteira = "17", b.Modalidade = "19";
       }},
      {33,
       [](Beneficiario& b) {
         b.Agencia = "1234", b.AgenciaDigito = "5", b.Conta = "12345678", b.ContaDigito = "9";
         b.Convenio = "7654321", b.CodigoBeneficiario = "1234567", b.Carteira = "101";
         b.Modalidade = "101";
       }},
      {104,
       [](Beneficiario& b) {
         b.Agencia = "1234", b.Conta = "99", b.Carteira = "RG", b.CodigoBeneficiario = "123456";
       }},
      {237,
       [](Beneficiario& b) {
         b.Agencia = "1234", b.Conta = "1234567", b.ContaDigito = "8", b.Carteira = "9";
         b.CodigoBeneficiario = "4567890";
       }},
      {341,
       [](Beneficiario& b) {
         // The account digit has to be right here. Modulo10 over 0057 and 12345 sums to 23 and
         // gives 7; a later test shows that 6 is refused.
         b.Agencia = "57", b.Conta = "12345", b.ContaDigito = "7", b.Carteira = "109";
       }},
      {748,
       [](Beneficiario& b) {
         b.Agencia = "100", b.AgenciaDigito = "02", b.Conta = "12345", b.ContaDigito = "6";
         b.CodigoBeneficiario = "12345";
       }},
      {756,
       [](Beneficiario& b) {
         // Convenio holds letters here, unlike in the other entries, so a bank that read it as a
         // number would fail.
         b.Agencia = "4321", b.Conta = "1234567890", b.Convenio = "ABC";
         b.CodigoBeneficiario = "1234567", b.Carteira = "1", b.Modalidade = "1";
       }},
  };
  return *kBancos;
}

Beneficiario BeneficiarioAcentuado(const Caso& c) {
  Beneficiario b;
  b.Nome = Acentuado("Beneficiario");
  // Punctuation is left in, so the records also show that the separators do not upset the width.
  b.CpfCnpj = "12.345.678/0001-95";
  // The state has two characters but four bytes, and the number carries ordinal signs, so even the
  // short fields test the conversion.
  b.Logradouro = Acentuado("Rua"), b.Numero = "Nº 1º", b.Complemento = Acentuado("Sala");
  b.Bairro = Acentuado("Bairro"), b.Cidade = Acentuado("Cidade"), b.UF = "ÇÉ";
  b.CEP = "60000-000";
  // Runs last, so a bank's function may override any of the shared values above.
  c.conta(b);
  return b;
}

// A title with every text field accented and every optional record asked for.
Titulo TituloAcentuado() {
  // The title has to suit every bank in the list, hence the shortest possible NossoNumero. Its
  // dates fall around the due date of 15 March: the discount on the 10th, the interest on the
  // 16th.
  Titulo t;
  t.NossoNumero = "1";
  t.NumeroDocumento = "NFÇ-1";
  t.SeuNumero = Acentuado("Seu");
  t.Vencimento = Dia(2025, 3, 15);
  t.DataDocumento = Dia(2025, 3, 1);
  t.Valor = 1234.56;
  t.EspecieDoc = "DM";
  t.Pagador = teste::UmPagador(Acentuado("Pagador"), "123.456.789-09", Acentuado("Rua"), "Nº 10",
                               Acentuado("Apto"), Acentuado("Bairro"), Acentuado("Cidade"), "ÇÉ",
                               "60000-000");
  t.Pagador.Email = "joão.conceição@exemplo.com.br";
  // Json dereferences Avalista without a test, so a title passed to it must have one set.
  t.Avalista = teste::UmAvalista(Acentuado("Avalista"), "111.222.333-44", Acentuado("Rua"), "Nº 5",
                                 Acentuado("Bairro"), Acentuado("Cidade"), "ÇÉ", "60100-000");
  t.Juros = teste::Um<Juros>(2, 3, Dia(2025, 3, 16));
  t.Multa = teste::Um<Multa>(1, 2);
  t.Desconto = teste::Um<Desconto>(1, 10, Dia(2025, 3, 10));
  t.Protesto = {.Tipo = 1, .Dias = 10};
  t.DiasBaixa = 30;
  // Each instruction has its own label and the full accented text, long enough to be cut wherever
  // it is placed.
  for (const char* l : {"Linha1", "Linha2", "Linha3", "Linha4", "Linha5", "Linha6"})
    t.Instrucoes.push_back(Acentuado(l));
  t.LocalPagamento = Acentuado("Local");
  return t;
}

RemessaParams Params(Layout l, bool remover) {
  RemessaParams p;
  p.Layout = l;
  p.NumeroRemessa = 3;
  // Hour, minute and second have one digit each, so a missing leading zero would shift the record.
  // The same moment is written out by hand in the program's input further down; change both
  // together.
  p.DataGeracao = teste::Momento(2025, 3, 1, 7, 5, 9);
  p.RemoverAcentos = remover;
  return p;
}

// The records as the program reads them.
json Json(const Beneficiario& b) {
  // nlohmann turns a list of pairs that start with a string into an object. A field left out here
  // would reach the program empty, and its file could then differ from the one the library writes.
  return {{"Nome", b.Nome},
          {"CpfCnpj", b.CpfCnpj},
          {"Agencia", b.Agencia},
          {"AgenciaDigito", b.AgenciaDigito},
          {"Conta", b.Conta},
          {"ContaDigito", b.ContaDigito},
          {"CodigoBeneficiario", b.CodigoBeneficiario},
          {"Convenio", b.Convenio},
          {"Carteira", b.Carteira},
          {"Modalidade", b.Modalidade},
          {"Logradouro", b.Logradouro},
          {"Numero", b.Numero},
          {"Complemento", b.Complemento},
          {"Bairro", b.Bairro},
          {"Cidade", b.Cidade},
          {"UF", b.UF},
          {"CEP", b.CEP}};
}

// Writes the day as year, month and day with hyphens, such as 2025-03-15.
std::string DiaJson(const Data& d) { return absl::FormatCivilTime(d.Dia()); }

// Serves any charge with Tipo, Valor and Data. Beneficiario and Titulo have plain overloads, which
// C++ prefers over a template that matches equally well.
template <typename Encargo>
json Json(const Encargo& e) {
  json j = {{"Tipo", e.Tipo}, {"Valor", e.Valor}};
  // The key is omitted for an undefined date; writing it would give the program a day that nobody
  // set.
  if (e.Data.Definida()) j["Data"] = DiaJson(e.Data);
  return j;
}

json Json(const Titulo& t) {
  const Pagador& p = t.Pagador;
  const Avalista& a = *t.Avalista;
  return {{"NossoNumero", t.NossoNumero},
          {"NumeroDocumento", t.NumeroDocumento},
          {"SeuNumero", t.SeuNumero},
          {"Vencimento", DiaJson(t.Vencimento)},
          {"DataDocumento", DiaJson(t.DataDocumento)},
          {"Valor", t.Valor},
          {"EspecieDoc", t.EspecieDoc},
          {"Pagador",
           {{"Nome", p.Nome},
            {"CpfCnpj", p.CpfCnpj},
            {"Logradouro", p.Logradouro},
            {"Numero", p.Numero},
            {"Complemento", p.Complemento},
            {"Bairro", p.Bairro},
            {"Cidade", p.Cidade},
            {"UF", p.UF},
            {"CEP", p.CEP},
            {"Email", p.Email}}},
          {"Avalista",
           {{"Nome", a.Nome},
            {"CpfCnpj", a.CpfCnpj},
            {"Logradouro", a.Logradouro},
            {"Numero", a.Numero},
            {"Bairro", a.Bairro},
            {"Cidade", a.Cidade},
            {"UF", a.UF},
            {"CEP", a.CEP}}},
          {"Juros", Json(t.Juros)},
          {"Multa", Json(t.Multa)},
          {"Desconto", Json(t.Desconto)},
          {"Protesto", {{"Tipo", t.Protesto.Tipo}, {"Dias", t.Protesto.Dias}}},
          {"DiasBaixa", t.DiasBaixa},
          {"Instrucoes", t.Instrucoes},
          {"LocalPagamento", t.LocalPagamento}};
}

// The banks read their files by byte position: whatever the names hold, each
// record is exactly 240 or 400 bytes of printable ASCII, the texts written
// without accents, and the program writes the same lines ended by CR LF.
TEST(BoletoRemessa, AcentosEmTodosOsCamposDeTodosOsBancos) {
  for (const Caso& c : Bancos()) {
    for (Layout layout : {Layout::kCnab240, Layout::kCnab400}) {
      for (bool remover : {false, true}) {
        // The enumerator's value is the record width in bytes, so one number serves the checks,
        // the trace and the program's input.
        const int largura = static_cast<int>(layout);
        SCOPED_TRACE(absl::StrCat("banco ", c.codigo, " CNAB ", largura, remover ? " sem" : ""));
        const Beneficiario b = BeneficiarioAcentuado(c);
        const Titulo t = TituloAcentuado();
        const RemessaParams p = Params(layout, remover);
        // The same title goes in twice, so the records for a second title are checked as well.
        absl::StatusOr<Linhas> l = (*BancoPorCodigo(c.codigo))->Remessa(b, {t, t}, p);
        ASSERT_TRUE(l.ok()) << l.status();
        // An opening record, one for each of the two titles and a closing one make the minimum of
        // four.
        ASSERT_GE(l->size(), 4u);
        std::string todas;
        for (const std::string& linha : *l) {
          EXPECT_EQ(linha.size(), static_cast<size_t>(largura)) << linha;
          for (char x : linha) {
            // Holds whether char is signed or not: a byte above 127 is either negative and below
            // the space, or greater than the tilde. The message converts to unsigned so that it
            // prints 195 and not -61.
            ASSERT_TRUE(x >= ' ' && x <= '~')
                << "byte " << int(static_cast<unsigned char>(x)) << " em " << linha;
          }
          // Upper-casing lets the search work for banks that keep the case and banks that do not.
          // The line break stops a match from running across two records.
          absl::StrAppend(&todas, absl::AsciiStrToUpper(linha), "\n");
        }
        // The names reach the file as the bank reads them, not as blanks.
        EXPECT_NE(todas.find(ComoOBancoLe("Pagador")), std::string::npos) << todas;
        // Sicredi's CNAB 400 names the beneficiary by its code only.
        if (layout == Layout::kCnab240 || c.codigo != 748) {
          EXPECT_NE(todas.find(ComoOBancoLe("Beneficiario")), std::string::npos) << todas;
        }

        // The same beneficiary, titles and parameters as in the direct call, now as JSON, so that
        // any difference in the output comes from the program's reading or writing.
        const json entrada = {{"Beneficiario", Json(b)},
                              {"Titulos", {Json(t), Json(t)}},
                              {"RemessaParams",
                               {{"Layout", largura},
                                {"NumeroRemessa", p.NumeroRemessa},
                                {"DataGeracao", "2025-03-01T07:05:09-03:00"},
                                {"RemoverAcentos", remover}}}};
        const teste::Saida s = teste::Boleto({"remessa", std::to_string(c.codigo)}, entrada.dump());
        ASSERT_EQ(s.codigo, 0) << s.err;
        EXPECT_EQ(s.out, teste::ComCrLf(*l));
        // Splitting leaves an empty last piece only if the output ends with CR LF; it is checked
        // and then removed so that it does not count as a record.
        std::vector<std::string> linhas = absl::StrSplit(s.out, "\r\n");
        ASSERT_EQ(linhas.back(), "");
        linhas.pop_back();
        // Four records of 400 would make 4 times 402, or 1608 bytes. The total alone would hide a
        // short line made up for by a long one, so each width is checked too.
        EXPECT_EQ(s.out.size(), linhas.size() * (largura + 2));
        for (const std::string& linha : linhas) EXPECT_EQ(linha.size(), size_t(largura));
      }
    }
  }
}

// What the program answers for the numbers a bank would refuse or misread.
TEST(BoletoRemessa, ProgramaRecusaOQueOBancoNaoLe) {
  // saida is a fragment to be found in the output, not the whole answer.
  struct Pedido {
    std::string banco, entrada, saida;
  };
  // The accepted barcode for bank 1 has the free field 123456, 34567, 1234, 00056789 and 11:
  // agreement, number, agency, account and wallet, 25 digits together. A six-digit agreement thus
  // leaves five for the number. For wallet 198 the modulo 10 sum over the first 23 digits is 102,
  // which gives the 8 before the final 0. In the last pair one cent turns position 23 from 0 to 1,
  // the modulo 11 sum goes from 176 to 179, and the last digit from 0 to 8.
  const Pedido pedidos[] = {
      // Banco do Brasil: a number longer than the agreement leaves room for.
      {"1",
       R"({"Beneficiario":{"Convenio":"123456","Agencia":"1234","Conta":"56789"},)"
       R"("Titulo":{"Carteira":"11","NossoNumero":"1234567","Valor":10,"Vencimento":"2026-03-10"}})",
       R"("Erro":"tamanho máximo do nosso número é 5")"},
      {"1",
       R"({"Beneficiario":{"Convenio":"123456","Agencia":"1234","Conta":"56789"},)"
       R"("Titulo":{"Carteira":"11","NossoNumero":"34567","Valor":10,"Vencimento":"2026-03-10"}})",
       R"("CodigoBarras":"00192138100000010001234563456712340005678911")"},
      {"1",
       R"({"Beneficiario":{"Convenio":"1234567"},)"
       R"("Titulo":{"Carteira":"17","NossoNumero":"98765432101"}})",
       R"("Erro":"tamanho máximo do nosso número é 10")"},
      // Itaú: an account digit agency and account do not give; wallet 198.
      {"341",
       R"({"Beneficiario":{"Agencia":"57","Conta":"12345","ContaDigito":"6"},)"
       R"("Titulo":{"Carteira":"109","NossoNumero":"1"}})",
       "\"Erro\":\"dígito da agência/conta do beneficiário \\\"6\\\" não confere com agência "
       "0057 e conta 12345 (esperado 7)\""},
      {"341",
       R"({"Beneficiario":{"Agencia":"57","Conta":"12345","ContaDigito":"7",)"
       R"("CodigoBeneficiario":"12345"},"Titulo":{"Carteira":"198","NossoNumero":"12345678",)"
       R"("NumeroDocumento":"1234567"}})",
       R"("CampoLivre":"1981234567812345671234580")"},
      // Sicredi: no amount, 0 at position 23 of the free field.
      {"748",
       R"({"Beneficiario":{"Agencia":"100","AgenciaDigito":"02","CodigoBeneficiario":"12345"},)"
       R"("Titulo":{"NossoNumero":"1","DataDocumento":"2024-05-20"}})",
       R"("CampoLivre":"1124200001001000212345000")"},
      {"748",
       R"({"Beneficiario":{"Agencia":"100","AgenciaDigito":"02","CodigoBeneficiario":"12345"},)"
       R"("Titulo":{"NossoNumero":"1","DataDocumento":"2024-05-20","Valor":0.01}})",
       R"("CampoLivre":"1124200001001000212345108")"},
  };
  for (const Pedido& p : pedidos) {
    SCOPED_TRACE(p.entrada);
    const teste::Saida s = teste::Boleto({"titulo", p.banco}, p.entrada);
    // The titulo command ends with code 0 even when its answer holds an Erro, so a refusal shows
    // only in the text.
    ASSERT_EQ(s.codigo, 0) << s.err;
    EXPECT_NE(s.out.find(p.saida), std::string::npos) << s.out;
  }

  // A remittance with such a beneficiary or title writes no file.
  const teste::Saida s = teste::Boleto(
      {"remessa", "341"},
      R"({"Beneficiario":{"Nome":"X","Agencia":"57","Conta":"12345","ContaDigito":"6"},)"
      R"("Titulos":[{"Carteira":"109","NossoNumero":"1"}]})");
  // Unlike titulo, remessa fails as a whole. The empty standard output matters as much as the
  // code: a caller redirecting it must not be left with part of a file.
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err,
            "dígito da agência/conta do beneficiário \"6\" não confere com agência 0057 e conta "
            "12345 (esperado 7)\n");
  // Wallet and Modalidade come from the beneficiary here, where the titulo requests above put the
  // wallet in the title.
  const teste::Saida bb = teste::Boleto(
      {"remessa", "1"},
      R"({"Beneficiario":{"Nome":"X","Agencia":"1234","Conta":"56789","Convenio":"123456",)"
      R"("Carteira":"11","Modalidade":"19"},"Titulos":[{"NossoNumero":"1234567"}]})");
  EXPECT_EQ(bb.codigo, 1);
  EXPECT_EQ(bb.out, "");
  // An error in a title is prefixed with its position, counted from 1; the beneficiary's error
  // above has no prefix.
  EXPECT_EQ(bb.err, "título 1: tamanho máximo do nosso número é 5\n");
}

}  // namespace
}  // namespace remessa_teste
}  // namespace dv::boleto
