/*
 * Checks the optical block and the lab pipeline by building documents from JSON and comparing
 * exact Portuguese messages, so a changed wording or order fails here. The first half covers
 * validation, copying and the log of prescription changes; the second drives the stage functions
 * against a catalogue held in memory that records each call and can be told to fail. Most tests
 * are tables: a row holds the input and the full expected result, and SCOPED_TRACE names the row
 * that broke.
 */
#include "apps/vendas/pedido/otica.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/copia.h"
#include "apps/vendas/pedido/otica_laboratorio.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using ::acompanhamento::Acompanhamento;
using testing::Ctx;
using testing::Doc;

::pedido::Otica Otica(const std::string& json) { return Doc("{\"otica\":" + json + "}").otica(); }

// Runs the whole validation and returns the collected messages in order. It also demands an OK
// status, so it suits findings but not a failing configuration read; that case calls ValidaOtica
// directly.
std::vector<std::string> Mensagens(const std::string& json, const LeitorDeConfiguracao& cfg = {},
                                   const ::pedido::Otica* salva = nullptr,
                                   const Context& ctx = Ctx()) {
  auto v = validation::Validation::NewWithContext(ctx);
  ::pedido::Otica o = Otica(json);
  EXPECT_TRUE(ValidaOtica(ctx, v, cfg, salva, &o).ok());
  return v.GetErrors();
}

// The reader holds the raw counter pointer, so the counter must outlive it. Counting reads lets a
// test prove that the configuration was not consulted at all.
LeitorDeConfiguracao ExameNaLoja(bool permite, int* leituras = nullptr) {
  return [permite, leituras](const Context&) -> absl::StatusOr<::config::Config> {
    if (leituras) ++*leituras;
    ::config::Config c;
    c.mutable_vendas()->mutable_otica()->set_permite_exame_loja(permite);
    return c;
  };
}

// Rows sit on both sides of each limit. A sphere of -2.25 is nine steps of 0.25 and passes, while
// -2.1 is 8.4 steps and fails. The row with 30, -10, 180, 4 and 40 shows that the limits
// themselves are allowed, and 30.25, 181 and 19 fall just outside. A block whose parts are all
// empty gives no finding, not even for the missing kind.
TEST(Otica, FormulaAndPairFindings) {
  struct Caso {
    std::string otica;
    std::vector<std::string> esperado;
  };
  // A valid kind is put into the formula rows so that the finding about a missing kind does not
  // mix with the one under test.
  const std::string tipo = R"("receita":{"tipo":"OCULOS"})";
  const std::vector<Caso> casos = {
      {R"({"od":{},"oe":{},"receita":{}})", {}},
      {"{" + tipo + R"(,"od":{"esferico":-2.25}})", {}},
      {"{" + tipo + R"(,"od":{"esferico":-2.1}})", {"Esférico OD: use passos de 0,25."}},
      {"{" + tipo + R"(,"oe":{"esferico":30.25}})",
       {"Esférico OE fora da faixa de -30,00 a +30,00."}},
      {"{" + tipo + R"(,"od":{"esferico":30,"cilindro":-10,"eixo":180,"adicao":4,"dnp":40}})", {}},
      {"{" + tipo + R"(,"od":{"cilindro":-0.5}})",
       {"Eixo OD é obrigatório quando há cilindro (1 a 180)."}},
      {"{" + tipo + R"(,"od":{"cilindro":-0.5,"eixo":181}})",
       {"Eixo OD deve estar entre 1 e 180."}},
      {"{" + tipo + R"(,"od":{"adicao":0.5}})", {"Adição OD deve estar entre +0,75 e +4,00."}},
      {"{" + tipo + R"(,"od":{"cilindro":-10.25,"eixo":90,"dnp":19,"dnpPerto":41}})",
       {"Cilindro OD fora da faixa de -10,00 a +10,00.", "DNP OD deve estar entre 20 e 40 mm.",
        "DNP de perto OD deve estar entre 20 e 40 mm."}},
      {"{" + tipo + R"(,"od":{"prisma":1.5}})", {"Informe a base do prisma OD."}},
      {"{" + tipo + R"(,"oe":{"prisma":-0.5,"basePrisma":"bn"}})",
       {"Prisma OE não pode ser negativo.", "Base do prisma OE inválida: use BN, BT, BS ou BI."}},
      // The kind of prescription is asked once for both eyes.
      {R"({"od":{"esferico":-1},"oe":{"esferico":-1}})",
       {"Informe o tipo da receita: óculos ou lente de contato."}},
      {R"({"receita":{"tipo":"oculos","origem":"X"}})",
       {"Tipo de receita inválido: oculos.", "Origem da receita inválida: X."}},
      {R"({"receita":{"data":"2024-03-05T10:00:00Z","validade":"2024-03-05T10:00:00Z"}})", {}},
      {R"({"receita":{"data":"2024-03-05T10:00:00Z","validade":"2024-03-04T10:00:00Z"}})",
       {"A validade da receita não pode ser anterior à data da receita."}},
      {R"({"lenteContato":{"descarte":"SEMANAL","caixas":-1}})",
       {"Descarte da lente de contato inválido: SEMANAL.",
        "A quantidade de caixas da lente de contato não pode ser negativa."}},
      {"{" + tipo +
           R"(,"pares":[{"uso":"LONGE"},{"uso":"X","montagem":"COLADA","alturaOd":9.5,"alturaOe":45,)"
           R"("medidas":{"pantoscopico":-8,"curvatura":-2}},{"medidas":{"ponte":-1,"haste":-1}}]})",
       {"Par 2: uso inválido (X).", "Par 2: montagem inválida (COLADA).",
        "Par 2: altura OD deve estar entre 10 e 40 mm.",
        "Par 2: altura OE deve estar entre 10 e 40 mm.",
        "Par 3: as medidas da armação não podem ser negativas."}},
      {R"({"ocorrencias":[{"responsavel":"LOJA","custo":10},{"responsavel":"EU","custo":-1}]})",
       {"Quem arca com a ocorrência é inválido: EU.",
        "O custo da ocorrência não pode ser negativo."}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.otica);
    // Compares the whole list, so an extra finding or a different order fails as much as a missing
    // one.
    EXPECT_EQ(Mensagens(c.otica), c.esperado);
  }
}

// The same exam is refused when new, yet accepted when the stored block already has it or when the
// context is marked as a copy, even with the setting off. Switching the setting off therefore does
// not block later edits of old orders.
TEST(Otica, InStoreExamFollowsTheSettingUnlessKeptOrCopied) {
  const std::string exame = R"({"receita":{"tipo":"OCULOS","origem":"EXAME_LOJA"}})";
  const std::string texto =
      "Receita de exame feito na loja não está habilitada nas configurações de vendas.";
  EXPECT_EQ(Mensagens(exame), std::vector<std::string>{texto}) << "no configuration reader";
  EXPECT_EQ(Mensagens(exame, ExameNaLoja(false)), std::vector<std::string>{texto});
  EXPECT_TRUE(Mensagens(exame, ExameNaLoja(true)).empty());

  // Both calls use a reader that would answer false, so passing shows that the setting was
  // bypassed, and the counter shows it was not even read.
  int leituras = 0;
  ::pedido::Otica salva = Otica(exame);
  EXPECT_TRUE(Mensagens(exame, ExameNaLoja(false, &leituras), &salva).empty());
  EXPECT_TRUE(Mensagens(exame, ExameNaLoja(false, &leituras), nullptr,
                        ComMarcaDeCopia(Ctx(), "pedido-copiado"))
                  .empty());
  EXPECT_EQ(leituras, 0) << "a kept exam and a copy never read the configuration";

  // A broken reader is an error of the call and not a message of the collector. The status is
  // rewrapped as internal, with the cause kept after the prefix.
  auto v = validation::Validation::NewWithContext(Ctx());
  ::pedido::Otica o = Otica(exame);
  LeitorDeConfiguracao quebrada = [](const Context&) -> absl::StatusOr<::config::Config> {
    return absl::UnavailableError("banco fechado");
  };
  auto st = ValidaOtica(Ctx(), v, quebrada, nullptr, &o);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "falha ao ler a configuração de vendas: banco fechado");
}

// Pruning works from the inside out: a pair holding only lab and check data becomes empty and is
// dropped, and then the block itself has nothing left. In the second block the use LONGE keeps the
// pair alive.
TEST(Otica, CopyWithoutLabProgress) {
  EXPECT_FALSE(OticaSemAndamento(nullptr).has_value());
  ::pedido::Otica so =
      Otica(R"({"ocorrencias":[{"motivo":"riscou"}],"pares":[{"laboratorio":{"pessoaNome":"Lab"},)"
            R"("conferencia":{"montadoPor":"Zé"}}]})");
  EXPECT_FALSE(OticaSemAndamento(&so).has_value()) << "only progress: nothing is left";
  ::pedido::Otica o = Otica(
      R"({"receita":{"tipo":"OCULOS"},"ocorrencias":[{"motivo":"x"}],"pares":[{"uso":"LONGE",)"
      R"("laboratorio":{"pessoaNome":"Lab"}}]})");
  auto copia = OticaParaCopia(Ctx(), &o);
  ASSERT_TRUE(copia.has_value());
  EXPECT_EQ(copia->ocorrencias_size(), 0);
  EXPECT_FALSE(copia->pares(0).has_laboratorio());
  EXPECT_EQ(copia->pares(0).uso(), "LONGE");
  EXPECT_EQ(o.ocorrencias_size(), 1) << "the block passed in is not changed";
}

// Formats the changes from the first block to the second; swapping the arguments would reverse
// each line.
std::vector<std::string> Linhas(const std::string& antes, const std::string& depois) {
  ::pedido::Otica a = Otica(antes), b = Otica(depois);
  std::vector<std::string> out;
  for (const auto& alt : AlteracoesReceita(&a, &b)) out.push_back(alt.String());
  return out;
}

// Rows fix how values print: two decimals for the sphere, a plus sign for a positive addition, a
// dash for an absent value or an axis of 0, and trimmed text. From noon UTC on 5 March to 02:00
// UTC on 6 March no date line is expected, though the UTC day differs, because days are compared
// in a local zone behind UTC. Noon on 6 March does give one.
TEST(Otica, PrescriptionChangeLines) {
  struct Caso {
    std::string antes, depois;
    std::vector<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {R"({"od":{"esferico":-1}})", R"({"od":{"esferico":-1.25}})", {"OD esférico -1,00 → -1,25"}},
      {R"({"od":{"adicao":0}})", R"({"od":{"adicao":1.25}})", {"OD adição 0,00 → +1,25"}},
      {R"({"od":{}})", R"({"od":{"dnp":31.5}})", {"OD DNP — → 31,5"}},
      {R"({"oe":{"eixo":90}})", R"({"oe":{"eixo":0}})", {"OE eixo 90 → —"}},
      {R"({"receita":{"data":"2024-03-05T12:00:00Z","autorizaLembrete":true}})",
       R"({"receita":{"data":"2024-03-06T02:00:00Z"}})",
       {"receita autoriza lembrete sim → não"}},
      {R"({"receita":{"data":"2024-03-05T12:00:00Z"}})",
       R"({"receita":{"data":"2024-03-06T12:00:00Z","medicoNome":" Dra. Ana "}})",
       {"receita médico — → Dra. Ana", "receita data 05/03/2024 → 06/03/2024"}},
      {R"({"pares":[{"id":"a","uso":"LONGE"}]})",
       R"({"pares":[{"id":"a","uso":"PERTO","tratamentos":["AR","UV"],"medidas":{"horizontal":52}}, {"id":"b"}]})",
       {"par 1 uso LONGE → PERTO", "par 1 tratamentos — → AR, UV", "par 1 medidas A — → 52",
        "par 2 incluído"}},
      {R"({"pares":[{"id":"a"}]})", R"({"pares":[]})", {"par 1 removido"}},
      // Pairs without id are matched by position.
      {R"({"pares":[{"uso":"LONGE"},{"uso":"PERTO"}]})",
       R"({"pares":[{"uso":"PERTO"}]})",
       {"par 1 uso LONGE → PERTO", "par 2 removido"}},
      // Ignored at any depth: ids, lens and frame products, lab and check data.
      {R"({"receita":{"medicoId":"m1"},"pares":[{"id":"a","lenteProdutoId":"l1","laboratorio":{"pessoaNome":"X"}}]})",
       R"({"receita":{"medicoId":"m2"},"pares":[{"id":"a","lenteProdutoId":"l2","laboratorio":{"pessoaNome":"Y"}}]})",
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.antes + " → " + c.depois);
    EXPECT_EQ(Linhas(c.antes, c.depois), c.esperado);
  }
}

// The same change, sphere -1,00 to -1,25, is tried at several stages: it is logged in the lab but
// not while the order waits to be sent or has no stage.
TEST(Otica, ChangeLogOnlyAtLabStages) {
  const ::pedido::Otica salva = Otica(R"({"od":{"esferico":-1},"receita":{"tipo":"OCULOS"}})");
  // Builds a document already standing at the given stage with the new block, and returns it so
  // that the test can inspect its events.
  auto eventos = [&](const std::string& etapa, const std::string& nova,
                     const ::pedido::Otica* antes) {
    ::pedido::Pedido doc =
        Doc(R"({"acompanhamento":{"code":")" + etapa + R"("},"otica":)" + nova + "}");
    RegistraReceitaAlterada(Ctx(), doc, antes);
    return doc;
  };
  const std::string mudada = R"({"od":{"esferico":-1.25},"receita":{"tipo":"OCULOS"}})";
  EXPECT_EQ(eventos("AGUARDANDO_LABORATORIO", mudada, &salva).events_size(), 0);
  EXPECT_EQ(eventos("", mudada, &salva).events_size(), 0);
  EXPECT_EQ(eventos("NO_LABORATORIO", mudada, nullptr).events_size(), 0)
      << "an empty stored block logs nothing";
  // Changes of lab data, occurrences, contact lenses or acuity log nothing.
  EXPECT_EQ(
      eventos(
          "MONTAGEM",
          R"({"od":{"esferico":-1},"receita":{"tipo":"OCULOS"},"ocorrencias":[{"motivo":"x"}],)"
          R"("lenteContato":{"caixas":2},"acuidadeVisual":{"sc":{"ambosOlhos":{"longe":"20/20"}}}})",
          &salva)
          .events_size(),
      0);

  ::pedido::Pedido doc = eventos("NO_LABORATORIO", mudada, &salva);
  ASSERT_EQ(doc.events_size(), 1);
  EXPECT_EQ(doc.events(0).type(), ::pedido::PEDIDO_EVENT_TYPE_RECEITA_ALTERADA);
  EXPECT_EQ(doc.events(0).description(),
            "Receita alterada depois do envio ao laboratório: OD esférico -1,00 → -1,25");
  // The details are compared as raw text, so the order of the keys is part of the expectation.
  EXPECT_EQ(doc.events(0).details(),
            R"({"alteracoes":[{"campo":"OD esférico","antes":"-1,00","depois":"-1,25"}]})");

  // Seven changes: five lines and the rest counted; the details hold all.
  const std::string sete =
      R"({"receita":{"tipo":"OCULOS","obs":"a","medicoNome":"b","medicoRegistro":"c","origem":"EXAME_LOJA"},)"
      R"("od":{"esferico":-1,"cilindro":-1,"eixo":10,"dnp":30}})";
  // Four changes come from the prescription (notes, doctor, registration, origin) and three from
  // the right eye (cylinder, axis, distance); sphere and kind are equal to the stored ones. Five
  // are written out, so 7 - 5 leaves the 2 counted at the end. The delivered stage logs changes
  // too.
  doc = eventos("ENTREGUE", sete, &salva);
  ASSERT_EQ(doc.events_size(), 1);
  EXPECT_TRUE(absl::EndsWith(doc.events(0).description(), "; e mais 2"))
      << doc.events(0).description();
  EXPECT_EQ(nlohmann::json::parse(doc.events(0).details())["alteracoes"].size(), 7u);
}

// A stage catalogue in memory: what Create and Update were asked.
class EtapasEmMemoria : public EtapasClient {
 public:
  std::vector<Acompanhamento> etapas;
  absl::Status criar = absl::OkStatus();
  absl::Status listar = absl::OkStatus();
  std::vector<std::string> chamadas;

  absl::StatusOr<std::vector<Acompanhamento>> List(const Context&, std::string_view tipo) override {
    chamadas.push_back("List " + std::string(tipo));
    if (!listar.ok()) return listar;
    return etapas;
  }
  absl::StatusOr<Acompanhamento> Create(const Context&, const Acompanhamento& a) override {
    chamadas.push_back("Create " + a.code() + " " + a.type() + " " + a.pipeline());
    if (!criar.ok()) return criar;
    Acompanhamento n = a;
    // The id is derived from the code, so a test can tell a created stage from one that was
    // adopted or already present.
    n.set_id("novo-" + a.code());
    etapas.push_back(n);
    return n;
  }
  absl::StatusOr<Acompanhamento> Update(const Context&, const std::string& id,
                                        const Acompanhamento& a) override {
    chamadas.push_back("Update " + id + " " + a.code() + (a.active() ? " ativa" : ""));
    return a;
  }
};

Acompanhamento Etapa(const std::string& id, const std::string& code, const std::string& name,
                     bool active = true) {
  Acompanhamento a;
  a.set_id(id);
  a.set_code(code);
  a.set_name(name);
  a.set_active(active);
  a.set_type("ORDER");
  return a;
}

// Covers the three ways to resolve a code in one run: two stages found by code cause no call, one
// is adopted and one created. The exact call list also proves that the catalogue is listed just
// once when nothing is refused.
TEST(OticaLaboratorio, CatalogueAdoptsHomonymsAndCreatesTheRest) {
  EtapasEmMemoria c;
  Acompanhamento padrao = Etapa("p", "NOVO", "Novo");
  padrao.set_default_(true);
  // The pipeline of the default stage must turn up in the Create call below, which is how the test
  // sees it handed to new stages.
  padrao.set_pipeline("Loja");
  // The name of the last stage differs in case and outer blanks, so adopting it needs both
  // trimming and lower-casing, accented letters included.
  c.etapas = {padrao, Etapa("a", "AGUARDANDO_LABORATORIO", "Aguardando envio"),
              Etapa("m", "MONTAGEM", "No laboratório"), Etapa("x", "LAB", "  no LABORATÓRIO ")};
  auto r = GaranteEtapas(c, Ctx(), EtapasLaboratorioOtica());
  ASSERT_TRUE(r.ok()) << r.status();
  // "No laboratório" is adopted from the stage whose code is not the
  // catalogue's (not from MONTAGEM); the assembly stage is kept; the last created.
  EXPECT_EQ(c.chamadas, (std::vector<std::string>{"List ORDER", "Update x NO_LABORATORIO ativa",
                                                  "Create PRONTO_RETIRADA ORDER Loja"}));
  EXPECT_EQ(r->at("NO_LABORATORIO").id(), "x");
  EXPECT_EQ(r->at("MONTAGEM").id(), "m");
  EXPECT_EQ(r->at("PRONTO_RETIRADA").id(), "novo-PRONTO_RETIRADA");

  EtapasEmMemoria falha;
  falha.listar = absl::UnavailableError("fora do ar");
  auto st = GaranteEtapas(falha, Ctx(), EtapasLaboratorioOtica()).status();
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "falha ao consultar as etapas do pedido: fora do ar");

  // The empty list makes the first entry go straight to Create. An unavailable service is not a
  // business rule, so the error comes back wrapped, with no second listing.
  EtapasEmMemoria semCriar;
  semCriar.criar = absl::UnavailableError("caiu");
  st = GaranteEtapas(semCriar, Ctx(), EtapasLaboratorioOtica()).status();
  EXPECT_EQ(st.message(), "falha ao criar a etapa Aguardando envio: caiu");
}

// The first row is the one that enters; the others each break one condition: document kind,
// cancelled, stage already set, contact lenses, and a lens description of blanks only.
TEST(OticaLaboratorio, AutomaticStageOfNewGlassesOrders) {
  const std::string oculos =
      R"("otica":{"receita":{"tipo":"OCULOS"},"pares":[{"lenteDescricao":" Lente X "}]})";
  struct Caso {
    std::string doc;
    bool entra;
  };
  const std::vector<Caso> casos = {
      {R"({"tipo":"ped",)" + oculos + "}", true},
      {R"({"tipo":"orc",)" + oculos + "}", false},
      {R"({"tipo":"ped","situacao":"CANCELADO",)" + oculos + "}", false},
      {R"({"tipo":"ped","acompanhamento":{"id":"n","code":"NO_LABORATORIO"},)" + oculos + "}",
       false},
      {R"({"tipo":"ped","otica":{"receita":{"tipo":"LENTE_CONTATO"},"pares":[{"lenteProdutoId":"l"}]}})",
       false},
      {R"({"tipo":"ped","otica":{"receita":{"tipo":"OCULOS"},"pares":[{"lenteDescricao":"  "}]}})",
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.doc);
    EtapasEmMemoria c;
    // All four stages exist and are active, so a row that stays out does so because of its
    // document and not because of the catalogue.
    for (const auto& e : EtapasLaboratorioOtica()) {
      Acompanhamento s = e;
      s.set_id("id-" + e.code());
      s.set_active(true);
      c.etapas.push_back(s);
    }
    ::pedido::Pedido doc = Doc(caso.doc);
    // Comparing with the code held before covers both a document without a stage and the one
    // already in the lab.
    const std::string antes = doc.acompanhamento().code();
    ASSERT_TRUE(AplicaEtapaAutomaticaOtica(c, Ctx(), doc).ok());
    if (!caso.entra) {
      EXPECT_EQ(doc.acompanhamento().code(), antes);
      EXPECT_EQ(doc.events_size(), 0);
      continue;
    }
    EXPECT_EQ(doc.acompanhamento().id(), "id-AGUARDANDO_LABORATORIO");
    EXPECT_EQ(doc.acompanhamento().name(), "Aguardando envio");
    EXPECT_EQ(doc.acompanhamento().color(), "#ffc107");
    EXPECT_TRUE(doc.acompanhamento().has_entered_at());
    ASSERT_EQ(doc.events_size(), 1);
    EXPECT_EQ(doc.events(0).type(), ::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED);
    EXPECT_EQ(doc.events(0).description(), "Etapa alterada para Aguardando envio");
  }

  // A catalogue that cannot create stages, and an inactive first stage,
  // leave the order without stage; any other failure stops the save.
  ::pedido::Pedido doc = Doc(R"({"tipo":"ped",)" + oculos + "}");
  SemEtapasClient sem;
  EXPECT_TRUE(AplicaEtapaAutomaticaOtica(sem, Ctx(), doc).ok());
  EtapasEmMemoria soLeitura;
  // Create is refused by a business rule, the list is read again and is still empty, and the
  // refusal comes back; the automatic step then lets the save go on.
  soLeitura.criar = absl::FailedPreconditionError("só leitura");
  EXPECT_TRUE(AplicaEtapaAutomaticaOtica(soLeitura, Ctx(), doc).ok());
  // The first stage is found by its code, so it is neither created nor reactivated, and the
  // inactive flag then keeps the order out of it.
  EtapasEmMemoria inativa;
  for (const auto& e : EtapasLaboratorioOtica()) {
    inativa.etapas.push_back(
        Etapa("id-" + e.code(), e.code(), e.name(), e.code() != "AGUARDANDO_LABORATORIO"));
  }
  EXPECT_TRUE(AplicaEtapaAutomaticaOtica(inativa, Ctx(), doc).ok());
  EXPECT_TRUE(doc.acompanhamento().id().empty());
  EtapasEmMemoria quebrada;
  quebrada.listar = absl::UnavailableError("fora");
  EXPECT_EQ(AplicaEtapaAutomaticaOtica(quebrada, Ctx(), doc).code(), absl::StatusCode::kInternal);
}

// An empty expectation means that the order may enter. Contact lenses and the pickup stage are not
// checked, so even a bare block passes there. An empty origin asks for doctor and date, an
// in-store exam for the registration and the setting, and a replacement for the number of the
// original order.
TEST(OticaLaboratorio, ReadinessLists) {
  struct Caso {
    std::string otica;
    std::string codigo;
    bool exameLoja;
    std::string esperado;
  };
  // Holds everything a pair for distance needs, so rows that use it can only fail on the
  // prescription.
  const std::string completo =
      R"("od":{"dnp":31,"dnpPerto":29},"oe":{"dnp":31,"dnpPerto":29},)"
      R"("pares":[{"uso":"LONGE","lenteProdutoId":"l","laboratorio":{"pessoaNome":"Lab"}}])";
  const std::vector<Caso> casos = {
      {R"({"receita":{"tipo":"OCULOS","medicoNome":"Ana","data":"2024-01-01T00:00:00Z"},)" +
           completo + "}",
       "NO_LABORATORIO", false, ""},
      {R"({"receita":{"tipo":"LENTE_CONTATO"}})", "NO_LABORATORIO", false, ""},
      {R"({"receita":{"tipo":"OCULOS"}})", "PRONTO_RETIRADA", false, ""},
      {R"({"receita":{"tipo":"OCULOS"}})", "MONTAGEM", false,
       "Informe o médico da receita.|Informe a data da receita.|Inclua ao menos um par."},
      {R"({"receita":{"tipo":"OCULOS","origem":"EXAME_LOJA","medicoNome":"Ana"},)" + completo + "}",
       "MONTAGEM", false,
       "Exame na loja: informe o profissional com o registro.|Receita de exame na loja não está "
       "habilitada nas configurações de vendas."},
      {R"({"receita":{"tipo":"OCULOS","origem":"EXAME_LOJA","medicoNome":"Ana","medicoRegistro":"1"},)" +
           completo + "}",
       "MONTAGEM", true, ""},
      {R"({"receita":{"tipo":"OCULOS","origem":"REPOSICAO_MESMO_GRAU"},"pares":[{"uso":"PERTO"},)"
       R"({"uso":"MULTIFOCAL","lenteDescricao":"x","alturaOd":18}]})",
       "NO_LABORATORIO", false,
       "Reposição: informe o nº do pedido de origem.|Par 1: escolha a lente.|Par 1: informe a DNP "
       "de perto de OD e OE.|Par 1: informe o laboratório.|Par 2: informe a DNP de OD e OE.|Par 2: "
       "informe a altura de montagem de OD e OE.|Par 2: informe o laboratório."},
      // The lab is asked only on the way to the lab.
      {R"({"receita":{"tipo":"OCULOS","origem":"REPOSICAO_MESMO_GRAU","pedidoOrigemNumero":"7"},)"
       R"("od":{"dnp":30},"oe":{"dnp":30},"pares":[{"lenteProdutoId":"l"}]})",
       "MONTAGEM", false, "Par 1: informe o uso."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.otica + " " + c.codigo);
    ::pedido::Pedido doc = Doc("{\"otica\":" + c.otica + "}");
    // The setting reaches the check through the reader, so rows with another origin give the same
    // result whatever its value.
    auto st = ValidaProntidaoOtica(Ctx(), ExameNaLoja(c.exameLoja), doc, c.codigo);
    if (c.esperado.empty()) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
      EXPECT_EQ(st.message(), c.esperado);
    }
  }
}

// One document is carried through the whole sequence, so each step depends on the state left by
// the one before: delivered, entered again, moved to assembly, sent back to the lab, and sent back
// once more.
TEST(OticaLaboratorio, DeliveryEffects) {
  const absl::Time agora = absl::FromUnixSeconds(1700000000);
  // The same instant as the resolvidaEm text below, 2020-09-13T12:26:40Z, so the second occurrence
  // proves that an earlier resolution is not overwritten.
  const absl::Time antes = absl::FromUnixSeconds(1600000000);
  ::pedido::Pedido doc =
      Doc(R"({"otica":{"receita":{"tipo":"OCULOS"},"ocorrencias":[{"motivo":"a"},)"
          R"({"motivo":"b","resolvidaEm":"2020-09-13T12:26:40Z"}]}})");
  // Only the first occurrence is open, and stamping it is enough to report the optical block as
  // changed. The paths are compared in order.
  EXPECT_EQ(AplicaEntregaDaEtapa(doc, "MONTAGEM", "ENTREGUE", agora),
            (std::vector<std::string>{"dataHoraEntrega", "otica", "dataFimGarantia", "warranty",
                                      "produtos", "servicos"}));
  EXPECT_EQ(types::Instante(doc.datahoraentrega()), agora);
  EXPECT_EQ(types::Instante(doc.otica().ocorrencias(0).resolvida_em()), agora);
  EXPECT_EQ(types::Instante(doc.otica().ocorrencias(1).resolvida_em()), antes);

  // Entering again keeps the first delivery.
  EXPECT_EQ(AplicaEntregaDaEtapa(doc, "ENTREGUE", "ENTREGUE", agora + absl::Hours(1)),
            (std::vector<std::string>{"dataFimGarantia", "warranty", "produtos", "servicos"}));
  EXPECT_EQ(types::Instante(doc.datahoraentrega()), agora);

  // Going back to assembly does not undo the delivery; of the ways out of the delivered stage,
  // just the return to the lab clears it.
  EXPECT_TRUE(AplicaEntregaDaEtapa(doc, "ENTREGUE", "MONTAGEM", agora).empty());
  EXPECT_TRUE(doc.has_datahoraentrega());
  EXPECT_EQ(AplicaEntregaDaEtapa(doc, "ENTREGUE", "NO_LABORATORIO", agora),
            (std::vector<std::string>{"dataHoraEntrega", "dataFimGarantia", "warranty", "produtos",
                                      "servicos"}));
  EXPECT_FALSE(doc.has_datahoraentrega());
  // The delivery is already gone, so the second return reports nothing, not even the warranty
  // paths.
  EXPECT_TRUE(AplicaEntregaDaEtapa(doc, "ENTREGUE", "NO_LABORATORIO", agora).empty());

  // Without a prescription kind the warranty is left alone.
  ::pedido::Pedido semReceita;
  // The document has no optical block at all, so no occurrence is touched and the delivery time is
  // the single change.
  EXPECT_EQ(AplicaEntregaDaEtapa(semReceita, "", "ENTREGUE", agora),
            std::vector<std::string>{"dataHoraEntrega"});
}

}  // namespace
}  // namespace dv::pedido
