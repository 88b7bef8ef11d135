/*
 * Checks the optical texts against exact expected strings. Formulas and documents are written as
 * JSON, parsed into messages and passed to the functions under test. The first test covers the
 * calculation of one eye, the second the complete lab sheet that uses it, and the third the
 * prescription block. Since whole texts are compared, a change in a separator, a label or a
 * decimal comma breaks them as much as a wrong number does.
 */
#include "apps/vendas/pedido/relatorios/otica_impressos.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "apps/vendas/pedido/testing/apoio.h"

namespace dv::pedido {
namespace {

::pedido::OticaFormula Formula(const std::string& json) {
  ::pedido::OticaFormula f;
  // An EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. The JSON is added to the message to show which text failed to
  // parse.
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &f).ok()) << json;
  return f;
}

// Runs the calculation for a single eye over a table, one row per rule: transposition, axis on
// either side of 90, near sum, untouched negative cylinder, all zeros, and a cylinder without
// axis.
TEST(OticaImpressos, FormulaOfAPair) {
  struct Case {
    std::string name, formula, uso;
    std::vector<std::string> want;  // sphere, cylinder, axis, addition, DNP, prism
    // Checked apart from the texts, because the sheet's formula note depends on this flag and not
    // on the printed cylinder.
    bool transposto;
  };
  // In the first row -2 + 1 gives sphere -1,00, axis 30 turns to 120 and the addition vanishes
  // because the pair is for distance. In the second 0.5 + 0.75 gives +1,25 and 135 turns back to
  // 45. The near row adds 1 + 2 and must take DNP 29.5, not 31. The last row shows that a missing
  // axis stays a dash after transposing, instead of becoming 90.
  const Case cases[] = {
      {"longe transposta",
       R"({"esferico":-2,"cilindro":1,"eixo":30,"adicao":2})",
       "LONGE",
       {"-1,00", "-1,00", "120°", "—", "—", "—"},
       true},
      {"eixo acima de 90",
       R"({"esferico":0.5,"cilindro":0.75,"eixo":135})",
       "MULTIFOCAL",
       {"+1,25", "-0,75", "45°", "—", "—", "—"},
       true},
      {"perto soma a adição",
       R"({"esferico":1,"adicao":2,"dnp":31,"dnpPerto":29.5})",
       "PERTO",
       {"+3,00", "—", "—", "—", "29,5", "—"},
       false},
      {"multifocal mantém tudo",
       R"({"esferico":-1,"cilindro":-0.5,"eixo":180,"adicao":1.75,
        "dnp":32,"prisma":1.5,"basePrisma":"BN"})",
       "MULTIFOCAL",
       {"-1,00", "-0,50", "180°", "+1,75", "32", "1,50 BN"},
       false},
      {"tudo zero", "{}", "", {"0,00", "—", "—", "—", "—", "—"}, false},
      {"cilindro positivo sem eixo",
       R"({"cilindro":2})",
       "LONGE",
       {"+2,00", "-2,00", "—", "—", "—", "—"},
       true},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, since every row fails at the same source line.
    SCOPED_TRACE(c.name);
    GrauNoPar g = GrauNoParDaFormula(Formula(c.formula), c.uso);
    // The six texts are compared as one list, in the order given beside the expected field, so a
    // single failure shows the whole eye.
    EXPECT_EQ((std::vector<std::string>{g.esferico, g.cilindro, g.eixo, g.adicao, g.dnp, g.prisma}),
              c.want);
    EXPECT_EQ(g.transposto, c.transposto);
  }
}

// The document has two pairs that share the same eyes: one for near with everything filled, one
// with no id and no use. Of the occurrences, the first for p1 is resolved, the second is open and
// must be the one printed, and the third has a blank pair id.
TEST(OticaImpressos, LabSheets) {
  ::pedido::Pedido d = testing::Doc(R"({"numero":77,"localId":"A1-00077",
    "pessoa":{"nome":"Rui","telefone":"85999990000"},
    "otica":{"receita":{"medicoNome":"Dra. Ana","medicoRegistro":"CRM 1","data":"2026-01-05T12:00:00Z",
        "origem":"REPOSICAO_MESMO_GRAU","pedidoOrigemNumero":"12"},
      "od":{"esferico":1,"adicao":2,"dnp":31,"dnpPerto":29},"oe":{"esferico":0.5,"cilindro":0.5,"eixo":90,"adicao":2},
      "pares":[
        {"id":"p1","uso":"PERTO","solar":true,"lenteDescricao":"Visão simples","material":"Policarbonato",
         "indice":"1.59","tratamentos":["Antirreflexo","Filtro azul"],"armacaoDescricao":"Ray","armacaoDoCliente":true,
         "montagem":"FIO_NYLON","alturaOd":18.5,"medidas":{"horizontal":52,"ponte":18,"pantoscopico":8},
         "laboratorio":{"pessoaNome":"Lab X","numeroOs":"991","enviadoEm":"2026-01-06T12:00:00Z"},"obs":"urgente"},
        {"uso":""}],
      "ocorrencias":[
        {"parId":"p1","abertaEm":"2026-01-08T12:00:00Z","motivo":"risco","resolvidaEm":"2026-01-09T12:00:00Z"},
        {"parId":"p1","abertaEm":"2026-01-10T12:00:00Z","motivo":"grau errado","refazer":"OD",
         "chamadoNumero":"55","novoPrazo":"2026-01-20T12:00:00Z"},
        {"parId":"","abertaEm":"2026-01-11T12:00:00Z","motivo":"sem par"}]}})");
  ::config::OticaConfig otico;
  otico.set_otico_responsavel_nome("Carlos");
  otico.set_otico_responsavel_registro("R-9");
  // The issue time is passed in, so the printed date and hour do not depend on when the test runs.
  auto folhas = FolhasOsLaboratorio(d, otico, "https://x/doc", "Link válido até 01/02/2026",
                                    absl::FromUnixSeconds(1767272400));  // 01/01/2026 10:00 -03
  // Stops the test here if the count is wrong, because the lines below index both sheets.
  ASSERT_EQ(folhas.size(), 2u);
  // Comparing the dumped text checks the order of the keys as well as their values. The left eye
  // goes through both steps: 0.5 + 2 gives 2.5, then the cylinder +0.5 makes it +3,00 with -0,50
  // at 180°.
  EXPECT_EQ(folhas[0].dump(),
            nlohmann::ordered_json({{"pedidoNumero", "77"},
                                    {"par", "Par 1 de 2"},
                                    {"emitidaEm", "01/01/2026 10:00"},
                                    {"refacao",
                                     "REFAÇÃO / GARANTIA · grau errado · refazer OD · "
                                     "chamado 55 · novo prazo 20/01/2026"},
                                    {"cliente", "Rui"},
                                    {"clienteTelefone", "85999990000"},
                                    {"medico", "Dra. Ana · CRM 1"},
                                    {"dataReceita", "05/01/2026"},
                                    {"origem", "Reposição do mesmo grau · pedido de origem 12"},
                                    {"uso", "Perto · Solar"},
                                    {"formula",
                                     "Perto: esférico com a adição somada · transposta "
                                     "para cilindro negativo"},
                                    {"colunaDnp", "DNP perto"},
                                    {"odEsferico", "+3,00"},
                                    {"odCilindro", "—"},
                                    {"odEixo", "—"},
                                    {"odAdicao", "—"},
                                    {"odDnp", "29"},
                                    {"odAltura", "18,5"},
                                    {"odPrisma", "—"},
                                    {"oeEsferico", "+3,00"},
                                    {"oeCilindro", "-0,50"},
                                    {"oeEixo", "180°"},
                                    {"oeAdicao", "—"},
                                    {"oeDnp", "—"},
                                    {"oeAltura", "—"},
                                    {"oePrisma", "—"},
                                    {"lente", "Visão simples · Policarbonato · índice 1.59"},
                                    {"tratamentos", "Antirreflexo, Filtro azul"},
                                    {"armacao", "Armação do cliente · Ray"},
                                    {"montagem", "Fio de nylon"},
                                    {"medidas", "A 52 · Ponte 18 · Pantoscópico 8°"},
                                    {"laboratorio", "Lab X · OS 991"},
                                    {"enviadoEm", "06/01/2026"},
                                    {"previsao", ""},
                                    {"obs", "urgente"},
                                    {"oticoResponsavel", "Carlos · R-9"},
                                    {"linkDocumento", "https://x/doc"},
                                    {"linkDocumentoValidade", "Link válido até 01/02/2026"}})
                .dump());
  EXPECT_EQ(folhas[1]["par"], "Par 2 de 2");
  // The left eye alone has a positive cylinder, and that is enough for the note on the whole
  // sheet.
  EXPECT_EQ(folhas[1]["formula"],
            "Receita completa: o uso do par não foi informado · transposta para cilindro negativo");
  EXPECT_EQ(folhas[1]["refacao"], "");  // a pair without id has no redo
  EXPECT_EQ(folhas[1]["colunaDnp"], "DNP");
  // Without a use the addition stays a separate value, whereas on the near sheet the same eye
  // shows a dash.
  EXPECT_EQ(folhas[1]["odAdicao"], "+2,00");
}

// Compares title and full text of the block, line by line, then the inputs that must give no block
// at all.
TEST(OticaImpressos, PrescriptionBlock) {
  struct Case {
    std::string name, otica, titulo, texto;
  };
  // The first row proves that empty lines leave no blank rows behind. In the second the near line
  // shows -2 + 2 as 0,00 and skips the left eye, which has no addition, while DP is 31 + 30.5. The
  // third has no eyes filled, so no formula or DP line appears, and the prescription type alone
  // changes the title.
  const Case cases[] = {
      {"só observação", R"({"receita":{"obs":"usar sempre"}})", "RECEITA", "Obs.: usar sempre"},
      {"grau completo",
       R"({"receita":{"medicoNome":"Dra. Ana","medicoRegistro":"CRM 1","data":"2026-01-05T12:00:00Z",
         "validade":"2027-01-05T12:00:00Z","origem":"RECEITA_MEDICA"},
         "od":{"esferico":-2,"cilindro":-0.5,"eixo":180,"adicao":2,"dnp":31},"oe":{"esferico":-1.75,"dnp":30.5},
         "pares":[{"uso":"MULTIFOCAL","lenteDescricao":"Progressiva","armacaoDescricao":"Aro X",
           "montagem":"ARO_FECHADO","alturaOe":19}]})",
       "RECEITA",
       "Dra. Ana CRM 1 · receita de 05/01/2026 · válida até 05/01/2027 · Receita médica\n"
       "OD -2,00 -0,50 × 180° · adição +2,00 · DNP 31\n"
       "OE -1,75 · DNP 30,5\n"
       "Perto (calculado) · OD 0,00 -0,50 × 180°\n"
       "DP 61,5 mm\n"
       "Par 1: Multifocal · lente Progressiva · armação Aro X · aro fechado · altura OD — · OE 19"},
      {"lente de contato",
       R"({"receita":{"tipo":"LENTE_CONTATO"},"lenteContato":{"od":{"curvaBase":"8.6","diametro":"14.2",
         "marcaModelo":"Acme"},"descarte":"MENSAL","caixas":2}})",
       "RECEITA · LENTE DE CONTATO", "OD CB 8.6 Ø 14.2 Acme · descarte mensal · 2 caixas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::pedido::Pedido d = testing::Doc(R"({"otica":)" + c.otica + "}");
    auto got = OticaImpressaoDoPedido(&d.otica());
    // An ASSERT, since reading an empty optional on the next lines would be undefined.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->titulo, c.titulo);
    EXPECT_EQ(got->texto, c.texto);
  }
  // A null pointer and a message with no field set must both mean nothing to print.
  EXPECT_FALSE(OticaImpressaoDoPedido(nullptr).has_value());
  ::pedido::Otica vazia;
  EXPECT_FALSE(OticaImpressaoDoPedido(&vazia).has_value());
}

}  // namespace
}  // namespace dv::pedido
