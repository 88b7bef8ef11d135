// The report helpers: the data a layout receives, the criteria line, the
// period a report needs, HTML rendering, the built-in layouts' registration
// and the outside generator's PDF, whose temporary folder never stays.
#include "apps/report/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "absl/strings/match.h"
#include "apps/report/gerador.h"
#include "apps/report/plan/plan.h"
#include "base/log.h"
#include "base/testing/log_capture.h"
#include "google/protobuf/util/message_differencer.h"

namespace dv::report {
namespace {

namespace fs = std::filesystem;

::condition Condicao(std::string campo, ::Operator op, std::string valor,
                     ::FieldType tipo = ::STRING, std::string rotulo = "") {
  ::condition c;
  // With the defaults a case has a STRING field and no label; the criteria line then falls back to
  // the field name, as in "createdAt até 31/05/2024".
  c.set_field_name(std::move(campo));
  c.set_operator_(op);
  c.set_value(std::move(valor));
  c.set_field_type(tipo);
  c.set_label(std::move(rotulo));
  return c;
}

::Filter FiltroCom(std::vector<::condition> cs) {
  ::Filter f;
  // The conditions keep the order they are given in, and later checks rely on it: they read
  // conditions by index, and the criteria line is compared as text.
  for (auto& c : cs) *f.add_conditions() = std::move(c);
  return f;
}

// Compares the whole text, so key order, compactness and left-out fields are all pinned at once.
// The two timestamps are treated differently: the text one under data moves to -03:00, while the
// company's created_at stays as plain seconds.
TEST(GetJsonTest, HeaderCompanyAndDataInOrderWithoutMembersAndInTheShopsZone) {
  RelatorioModel m;
  m.dados_relatorio.titulo = "Título";
  m.org.set_name("LOJA");
  m.org.set_cpfcnpj("12345678000199");
  // 1714575600 is 2024-05-01T15:00:00Z, the same instant as the createdAt text below, which comes
  // out as 12:00:00-03:00.
  m.org.mutable_created_at()->set_seconds(1714575600);
  (*m.org.mutable_users())["u1"];  // members: e-mails, sessions, codes
  // The nested braces make one array holding one object. ordered_json keeps createdAt before
  // valor, which the exact comparison needs.
  m.data = nlohmann::ordered_json::array(
      {{{"createdAt", "2024-05-01T15:00:00Z"}, {"valor", Numero(10)}}});
  const std::string json = GetJson(m);
  EXPECT_EQ(
      json,
      R"({"dadosRelatorio":{"criterio":"","titulo":"Título"},)"
      R"("org":{"created_at":{"seconds":1714575600},"name":"LOJA","cpfCnpj":"12345678000199"},)"
      R"("data":[{"createdAt":"2024-05-01T12:00:00-03:00","valor":10}]})");
  EXPECT_EQ(json.find("users"), std::string::npos);

  // With nothing filled in, all three top-level keys are still written: the header with empty
  // strings, the company as an empty object and the absent data as null.
  RelatorioModel vazio;
  EXPECT_EQ(GetJson(vazio),
            R"({"dadosRelatorio":{"criterio":"","titulo":""},"org":{},"data":null})");
  // Whole numbers must print without a fraction, 150 and not 150.0, while 0.5 and -10.29 keep
  // their decimals.
  EXPECT_EQ(Numero(150).dump(), "150");
  EXPECT_EQ(Numero(0.5).dump(), "0.5");
  EXPECT_EQ(Numero(-10.29).dump(), "-10.29");
}

TEST(BuildCriterioFromFilterTest, WordsEachConditionAsTheReportPrintsIt) {
  ::condition lookup = Condicao("caixa", ::EQUALS, "VENDAS", ::LOOKUP, "Caixa");
  // The lookup value is the readable name and wins over the stored value, so "VENDAS" prints as
  // "Caixa de vendas". The next condition has no such name and falls back to its raw value, "p1".
  lookup.set_lookup_value("Caixa de vendas");
  ::condition lookup_sem_nome = Condicao("pessoaId", ::IN, "p1", ::LOOKUP, "Pessoa");
  ::Filter so_busca;
  // A free search text is not a condition, so a filter holding just this gives an empty criteria
  // line.
  so_busca.set_main("joão");
  struct Caso {
    const char* nome;
    ::Filter filtro;
    std::string esperado;
  };
  // Each operator has its own wording, and one without a wording prints its enum name, as NOT_NULL
  // does. Dates print the day as written: 2024-05-31T23:59:59.999-03:00 gives 31/05/2024, though
  // in UTC that instant already falls on 1 June. A value that is no date, such as currentmonth,
  // passes through unchanged even on a DATE field.
  const std::vector<Caso> casos = {
      {"igual", FiltroCom({Condicao("situacao", ::EQUALS, "ABERTO", ::STRING, "Situação")}),
       "Critérios: Situação: ABERTO"},
      {"data como escrita",
       FiltroCom({Condicao("createdAt", ::GTE, "2024-05-01T03:00:00Z", ::DATE, "Período")}),
       "Critérios: Período a partir de 01/05/2024"},
      {"data com fração",
       FiltroCom({Condicao("createdAt", ::LTE, "2024-05-31T23:59:59.999-03:00", ::DATE_TIME)}),
       "Critérios: createdAt até 31/05/2024"},
      {"data simples", FiltroCom({Condicao("venc", ::EQUALS, "2024-05-01", ::DATE, "Venc")}),
       "Critérios: Venc: 01/05/2024"},
      {"não é data", FiltroCom({Condicao("createdAt", ::BETWEEN, "currentmonth", ::DATE, "Data")}),
       "Critérios: Data entre currentmonth"},
      {"booleano", FiltroCom({Condicao("ativo", ::EQUALS, "false", ::BOOLEAN, "Ativo")}),
       "Critérios: Ativo: Não"},
      {"lookup", FiltroCom({lookup}), "Critérios: Caixa: Caixa de vendas"},
      {"lookup sem nome", FiltroCom({lookup_sem_nome}), "Critérios: Pessoa em p1"},
      {"sem palavra", FiltroCom({Condicao("obs", ::NOT_NULL, "x", ::STRING, "Obs")}),
       "Critérios: Obs NOT_NULL x"},
      {"só busca", so_busca, ""},
      {"vazio", ::Filter(), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(BuildCriterioFromFilter(&c.filtro), c.esperado);
  }
  EXPECT_EQ(BuildCriterioFromFilter(nullptr), "");
}

// Both bounds on createdAt take the new value, whatever their operator, while the condition on the
// other field keeps "b". The last check shows that the filter passed in is not changed.
TEST(PeriodoTest, ComPeriodoSetsEveryConditionOfTheFieldOnACopy) {
  const ::Filter original =
      FiltroCom({Condicao("createdAt", ::GTE, "a", ::DATE), Condicao("outro", ::EQUALS, "b"),
                 Condicao("createdAt", ::LTE, "c", ::DATE)});
  const ::Filter f = ComPeriodo(original, "createdAt", "currentmonth");
  EXPECT_EQ(f.conditions(0).value(), "currentmonth");
  EXPECT_EQ(f.conditions(1).value(), "b");
  EXPECT_EQ(f.conditions(2).value(), "currentmonth");
  EXPECT_EQ(original.conditions(0).value(), "a");
}

TEST(PeriodoTest, ValidaPeriodoAcceptsIdsAPairOfTimesOrAClosedRange) {
  // The module's filter decides which fields count as dates. Here vencimento does and valor, a
  // FLOAT, does not, so a closed range on valor is refused below even though its values read as
  // dates.
  const ::Filter modulo = FiltroCom(
      {Condicao("vencimento", ::BETWEEN, "", ::DATE), Condicao("valor", ::BETWEEN, "", ::FLOAT)});
  google::protobuf::Timestamp valido;
  valido.set_seconds(1714575600);
  const google::protobuf::Timestamp* v = &valido;
  ::condition negada = Condicao("vencimento", ::EQUALS, "2024-05-01");
  // A negated condition closes no period. Without this flag the same EQUALS with a readable date
  // would pass, as the "igual" case shows.
  negada.set_not_(true);
  ::Filter com_ids;
  com_ids.add_ids("x");
  struct Caso {
    const char* nome;
    std::vector<std::string> ids;
    ::Filter pedido;
    std::vector<const google::protobuf::Timestamp*> periodos;
    bool passa;
  };
  // The request's conditions keep the default STRING type, so acceptance rests on the module's
  // field types. Timestamps are taken two by two: in {v, null, v, v} the first pair fails and the
  // second passes, {v, v, v} passes on its first pair, and a lone {v} forms no pair. A BETWEEN
  // condition in the request does not close a period, although the module's own filter uses that
  // operator.
  const std::vector<Caso> casos = {
      {"ids", {"a"}, ::Filter(), {}, true},
      {"ids do filtro", {}, com_ids, {}, true},
      {"intervalo fechado",
       {},
       FiltroCom({Condicao("vencimento", ::GTE, "2024-05-01"),
                  Condicao("vencimento", ::LTE, "2024-05-31")}),
       {},
       true},
      {"só o início", {}, FiltroCom({Condicao("vencimento", ::GTE, "2024-05-01")}), {}, false},
      {"igual", {}, FiltroCom({Condicao("vencimento", ::EQUALS, "2024-05-01")}), {}, true},
      {"negada", {}, FiltroCom({negada}), {}, false},
      {"entre não conta",
       {},
       FiltroCom({Condicao("vencimento", ::BETWEEN, "2024-05-01")}),
       {},
       false},
      {"campo fora das datas do módulo",
       {},
       FiltroCom({Condicao("valor", ::GTE, "2024-05-01"), Condicao("valor", ::LTE, "2024-05-31")}),
       {},
       false},
      {"data ilegível",
       {},
       FiltroCom({Condicao("vencimento", ::GTE, "hoje"), Condicao("vencimento", ::LTE, "x")}),
       {},
       false},
      {"segundo par", {}, ::Filter(), {v, nullptr, v, v}, true},
      {"primeiro par", {}, ::Filter(), {v, v, v}, true},
      {"um só", {}, ::Filter(), {v}, false},
      {"nada", {}, ::Filter(), {nullptr, nullptr}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    absl::Status st = ValidaPeriodo(c.ids, c.pedido, modulo, c.periodos);
    if (c.passa) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(st.message(), kPeriodoObrigatorio);
    }
  }
}

// Covers the three outcomes: a rendered and minified page, a template error returned as a status,
// and a minifier failure that still returns the page. Failing to minify must not cost the user the
// report.
TEST(HtmlReportRenderTest, RendersMinifiesAndKeepsThePageWhenTheMinifierFails) {
  nlohmann::json dados = {{"Nome", "<b>Ana</b>"}};
  // The spaces next to the paragraph tags go away in minifying, and the markup in the name is
  // escaped because this layout calls escapeHtml itself.
  auto ok = HtmlReportRender("<p>  {{escapeHtml .Nome}}  </p>", tpl::Value::Json(dados));
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(*ok, "<p>&lt;b&gt;Ana&lt;/b&gt;</p>");

  auto sintaxe = HtmlReportRender("<p>{{if}}</p>", tpl::Value::Json(dados));
  EXPECT_FALSE(sintaxe.ok());

  ::dv::testing::LogCapture log;
  // The comment that is never closed makes the minifier fail, so the rendered text returns
  // untouched. This layout does not call escapeHtml, and so the b tags of the value arrive as
  // markup.
  auto aberto = HtmlReportRender("<p>{{.Nome}}</p><!-- aberto", tpl::Value::Json(dados));
  ASSERT_TRUE(aberto.ok()) << aberto.status();
  EXPECT_EQ(*aberto, "<p><b>Ana</b></p><!-- aberto");
  EXPECT_NE(log.Text().find("não foi possível minificar"), std::string::npos);
}

TEST(HtmlReportRenderTest, ImportPageListsGroupsByNameWithTheItemKeyAndATitleOnlyWhenGiven) {
  // The layout prints every value the page offers, separated by marks that make a missing or
  // misplaced one visible. The item is read as .Conta because chaveDoItem is set to that name
  // below; another key would need another layout.
  constexpr char kLayout[] =
      "{{if .Titulo}}<h1>{{escapeHtml .Titulo}}</h1>{{end}}"
      "<div>{{.Success}}/{{.Failed}}/{{.Total}}/{{.ComFalhas}}</div>"
      "{{range .Grupos}}<h2>{{.Nome}}</h2>{{range .Erros}}<i>{{escapeHtml .Conta}}|"
      "{{.Motivo}}{{range .Detalhes}}|{{.}}{{end}}</i>{{end}}{{end}}";
  PaginaDeImportacao p;
  p.chaveDoItem = "Conta";
  // Erro is filled before Duplicado on purpose: the map sorts by name, so Duplicado has to come
  // out first. Within a group the errors keep the order they were added in, T1 before T2.
  p.grupos["Erro"] = {{"<x>", "valor inválido", {"a", "b"}}};
  p.grupos["Duplicado"] = {{"T1", "já existe", {}}, {"T2", "já existe", {}}};
  // Three successes and three failures make the total of six. ComFalhas is not a field of the
  // page, yet the layout receives it, and it is true here.
  p.sucesso = 3;
  p.falhas = 3;
  p.total = 6;
  auto sem = RenderizaPaginaDeImportacao(kLayout, p);
  ASSERT_TRUE(sem.ok()) << sem.status();
  EXPECT_EQ(*sem,
            "<div>3/3/6/true</div><h2>Duplicado</h2><i>T1|já existe</i><i>T2|já existe</i>"
            "<h2>Erro</h2><i>&lt;x&gt;|valor inválido|a|b</i>");
  // The angle brackets check that the title goes through the layout's escapeHtml like the item
  // does.
  p.titulo = "Pedidos <2026>";
  auto com = RenderizaPaginaDeImportacao(kLayout, p);
  ASSERT_TRUE(com.ok()) << com.status();
  // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
  // page begins with the title heading.
  EXPECT_EQ(com->rfind("<h1>Pedidos &lt;2026&gt;</h1><div>", 0), 0u) << *com;
}

// Stands in for the layout store: it keeps a copy of each report it is handed, so the test can
// inspect what AddDefaultReports filled in, and refuses the one named "falha" to exercise the
// failure path.
class LayoutsGravados : public ServicoDeLayouts {
 public:
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    // Recording comes before the refusal, so the refused layout counts too and the test can expect
    // three entries.
    gravados.push_back(req.report());
    if (req.report().nome() == "falha") return absl::AlreadyExistsError("registro já cadastrado");
    ::report::CreateReportResponse r;
    *r.mutable_report() = req.report();
    return r;
  }
  std::vector<::report::Report> gravados;
};

// The layout that fails is placed first, so the two after it prove that one refusal is logged and
// does not stop the registration of the rest.
TEST(AddDefaultReportsTest, GivesEachLayoutTheModuleAStableIdAndItsKind) {
  std::vector<::report::Report> layouts(3);
  layouts[0].set_nome("falha");
  layouts[1].set_nome("fluxoCaixa");
  layouts[2].set_nome("painel");
  layouts[2].set_tipo(::report::DASHBOARD);
  LayoutsGravados servico;
  ::dv::testing::LogCapture log;
  AddDefaultReports(&servico, "mov_caixa_relatorio", layouts);
  ASSERT_EQ(servico.gravados.size(), 3u);
  EXPECT_NE(log.Text().find("erro ao adicionar relatório padrão: falha"), std::string::npos);
  const ::report::Report& fluxo = servico.gravados[1];
  // The id is a fixed literal because it must come out the same on each run for the same module
  // and name. Changing how it is derived would give the same built-in layout a different id and
  // break this check.
  EXPECT_EQ(fluxo.id(), "1b1eac04-6de3-5a28-8c9a-bcb923eb3d62");
  EXPECT_EQ(fluxo.modulo(), "mov_caixa_relatorio");
  EXPECT_TRUE(fluxo.padraosistema());
  // This layout left its kind unset and is registered as REPORT without autoFilter. The third one
  // was set to DASHBOARD, keeps that kind and gains autoFilter.
  EXPECT_EQ(fluxo.tipo(), ::report::REPORT);
  EXPECT_FALSE(fluxo.autofilter());
  EXPECT_EQ(servico.gravados[2].tipo(), ::report::DASHBOARD);
  EXPECT_TRUE(servico.gravados[2].autofilter());

  std::vector<::report::Report> sem_servico(1);
  sem_servico[0].set_nome("fluxoCaixa");
  // Without a service the function logs and leaves the layouts as they were, with neither id nor
  // module filled in.
  AddDefaultReports(nullptr, "mov_caixa_relatorio", sem_servico);
  EXPECT_TRUE(sem_servico[0].id().empty());
  EXPECT_TRUE(sem_servico[0].modulo().empty());
  EXPECT_NE(log.Text().find("Service ou Service.memory não inicializado"), std::string::npos);
}

// Runs GenerateReportPdf through success, a generator failure and an undecodable answer, and
// requires the temporary folder to be gone after each.
TEST(GenerateReportPdfTest, TheTemporaryFolderNeverStays) {
  struct Caso {
    const char* nome;
    absl::StatusOr<::report::GenerateReportResponse> resposta;
    std::string erro;
  };
  ::report::GenerateReportResponse pdf;
  pdf.set_result("JVBERi0=");  // "%PDF-"
  ::report::GenerateReportResponse ruim;
  // The fake generator still writes a good file in this case, yet the call has to fail, so the
  // answer's result field must decode whatever the file holds.
  ruim.set_result("@@não é base64@@");
  const std::vector<Caso> casos = {
      {"gerado", pdf, ""},
      {"falha do gerador", absl::UnavailableError("sem gerador"),
       "Erro ao gerar arquivo: sem gerador"},
      {"base64 ilegível", ruim, "Erro ao decodificar resultado base64"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string saida;
    // The lambda stores the output path in saida, the sole way for the test to learn the folder's
    // name. The folder has to exist already at this moment, since the generator writes into it.
    auto gerador = [&](const Context&, const ::report::GenerateReportRequest& req)
        -> absl::StatusOr<::report::GenerateReportResponse> {
      saida = req.output_file();
      EXPECT_TRUE(fs::is_directory(fs::path(saida).parent_path()));
      std::ofstream(saida) << "%PDF-";  // the generator writes where it is told
      EXPECT_EQ(req.report_name(), "danfe");
      EXPECT_EQ(req.data(), "{}");
      return c.resposta;
    };
    auto r = GenerateReportPdf(Background(), gerador, "danfe", "{}");
    // An empty path would mean the generator was never called, and the path checks that follow
    // would then prove nothing.
    ASSERT_FALSE(saida.empty());
    EXPECT_EQ(fs::path(saida).filename(), "danfe.pdf");
    EXPECT_FALSE(fs::exists(fs::path(saida).parent_path()));
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->pdf, "%PDF-");
      EXPECT_EQ(r->caminho, saida);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(std::string(r.status().message()).find(c.erro), std::string::npos) << r.status();
    }
  }
  // An unset generator has to give an error status; calling an empty std::function would throw.
  EXPECT_FALSE(GenerateReport(Background(), nullptr, "danfe", nullptr, "").ok());
}

// ---- customer report plans --------------------------------------------------

plan::Candidatos UmCandidato() {
  // Gives the same single customer for any period, enough for a definition to be accepted and for
  // a later call to be recognised by "p1".
  return [](const Context&, const plan::Periodo&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>{"p1"};
  };
}

plan::Dados DadosVazios() {
  return [](const Context&, const person::Person&,
            const plan::Periodo&) -> absl::StatusOr<std::any> { return std::any(); };
}

// Each case is complete up to the part under test, which fixes the order of the checks: key, name,
// event, candidates, data. The fourth case lacks both functions and must name the candidates
// first. Blank texts count as missing.
TEST(PlanoDeRelatorioTest, RefusesIncompleteDefinitionsInOrder) {
  struct Caso {
    const char* chave;
    const char* nome;
    const char* evento;
    bool candidatos, dados;
    const char* erro;
  };
  const std::vector<Caso> casos = {
      {"   ", "Nome", "ev", true, true, "plano de relatório: relatório sem chave"},
      {"k", "  ", "ev", true, true, "plano de relatório: relatório k sem nome"},
      {"k", "Nome", " ", true, true,
       "plano de relatório: relatório k sem tipo de envio dos modelos de mensagem"},
      {"k", "Nome", "ev", false, false,
       "plano de relatório: relatório k sem a função que lista os clientes com dados"},
      {"k", "Nome", "ev", true, false,
       "plano de relatório: relatório k sem a função que monta os dados do cliente"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.erro);
    plan::Catalogo cat;
    // A false flag turns into an empty std::function, which Register must treat as a missing one.
    absl::Status st =
        cat.Register(c.chave, c.nome, "", c.evento, c.candidatos ? UmCandidato() : nullptr,
                     c.dados ? DadosVazios() : nullptr);
    EXPECT_EQ(st.message(), c.erro);
    // A refused definition must leave no trace in the catalogue.
    EXPECT_TRUE(cat.Chaves().empty());
  }
}

TEST(PlanoDeRelatorioTest, TrimsTheKeyAndKeepsTheFirstDefinition) {
  plan::Catalogo cat;
  ASSERT_TRUE(cat.Register(" contas_do_cliente ", "Contas a receber do cliente", "",
                           "financeiro.relatorio_cliente_contas", UmCandidato(), DadosVazios())
                  .ok());
  // A second registration under the same key answers OK but changes nothing. The first key was
  // given with spaces around it, so this also shows that keys are compared after trimming.
  ASSERT_TRUE(
      cat.Register("contas_do_cliente", "Outro", "d", "outro", UmCandidato(), DadosVazios()).ok());
  EXPECT_EQ(cat.Chaves(), std::vector<std::string>{"contas_do_cliente"});
  auto r = cat.Get("contas_do_cliente");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->nome, "Contas a receber do cliente");
  EXPECT_EQ(r->evento, "financeiro.relatorio_cliente_contas");
  auto candidatos = r->candidatos(Background(), {});
  ASSERT_TRUE(candidatos.ok());
  EXPECT_EQ(*candidatos, std::vector<std::string>{"p1"});
  EXPECT_EQ(plan::Periodicidades()[0].rotulo, "Diária");
  EXPECT_EQ(plan::Canais()[1].valor, "CANAL_WHATSAPP");
  EXPECT_EQ(plan::Situacoes()[1].rotulo, "Inativo");
}

// The plain record form, written and read back: field names as declared,
// zero values left out, enums as numbers, timestamps as seconds and nanos.
TEST(RegistroPorCamposTest, WritesThePlainFormAndReadsItBack) {
  // The record mixes strings, an enum, a bool, timestamps, a repeated field, two maps and a
  // negative number, so that the round trip covers each of these kinds.
  org::Org o;
  o.set_id("org-1");
  o.set_status(org::STATUS_BLOCKED);
  o.set_simples(true);
  o.set_name("LOJA <A&B>; \"X\"");
  o.mutable_created_at()->set_seconds(1714575600);
  o.mutable_created_at()->set_nanos(500);
  o.mutable_signup_review()->add_reasons("um");
  o.mutable_signup_review()->add_reasons("dois");
  auto& membro = (*o.mutable_users())["u1"];
  membro.set_status(org::USER_STATUS_ACTIVE);
  membro.mutable_jointime()->set_seconds(42);
  (*o.mutable_terms_accepted())["v1"].set_accepted_at(-7);

  const nlohmann::ordered_json j = RegistroPorCampos(o);
  EXPECT_EQ(j["id"], "org-1");
  EXPECT_EQ(j["status"], 3);
  EXPECT_EQ(j["created_at"], (nlohmann::ordered_json{{"seconds", 1714575600}, {"nanos", 500}}));
  // Names follow the schema's spelling, so the key is joinTime although the C++ accessor is all
  // lower case. Nanos are zero here and therefore left out.
  EXPECT_EQ(j["users"]["u1"]["joinTime"], (nlohmann::ordered_json{{"seconds", 42}}));
  EXPECT_FALSE(j.contains("createdAt"));  // never the JSON name
  EXPECT_FALSE(j.contains("cpfCnpj"));    // zero values left out
  EXPECT_FALSE(j.contains("updated_at"));

  org::Org lido;
  ASSERT_TRUE(RegistroDosCampos(j, &lido).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(o, lido)) << lido.DebugString();
  // Through text too, as a file carries it.
  org::Org doTexto;
  // This pass reads a plain json, whose keys are not kept in written order, so reading must not
  // depend on the order of the fields.
  ASSERT_TRUE(RegistroDosCampos(nlohmann::json::parse(j.dump()), &doTexto).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(o, doTexto));
}

TEST(RegistroPorCamposTest, ReadsKeysRegardlessOfCaseAndPassesOverTheUnknown) {
  org::Org o;
  o.set_email("antigo@x");  // cleared first: nothing of the old record stays
  // Besides the key case, this allows an integer written as text ("10"), an enum given by name or
  // by number, and a null that leaves the field at its default.
  const auto j = nlohmann::json::parse(R"({
    "ID": "a", "CPFCNPJ": "123", "Created_At": {"SECONDS": "10", "Nanos": 2},
    "Status": "STATUS_ACTIVE", "simples": null, "desconhecido": [1, 2],
    "signup_review": {"REASONS": ["x"]}, "users": {"u": {"STATUS": 1}}})");
  ASSERT_TRUE(RegistroDosCampos(j, &o).ok());
  EXPECT_EQ(o.id(), "a");
  EXPECT_EQ(o.cpfcnpj(), "123");
  EXPECT_EQ(o.created_at().seconds(), 10);
  EXPECT_EQ(o.created_at().nanos(), 2);
  EXPECT_EQ(o.status(), org::STATUS_ACTIVE);
  EXPECT_EQ(o.signup_review().reasons_size(), 1);
  EXPECT_EQ(o.users().at("u").status(), org::USER_STATUS_ACTIVE);
  EXPECT_TRUE(o.email().empty());
}

TEST(RegistroPorCamposTest, RefusesValuesOfTheWrongKindWithTheFieldsPath) {
  // The path in the message shows where the value sits: dots for nested fields, [1] for a list
  // position, [u] for a map key. A bad part names itself, as in created_at.seconds for 1e300,
  // while a well-formed number outside the timestamp's range names the whole created_at. The
  // limits are probed just past the edge: 1000000000 nanos is one too many, and
  // 9223372036854775808 is one above the largest int64.
  struct Caso {
    const char* json;
    const char* caminho;
  } casos[] = {
      {R"([1])", "registro"},
      {R"({"name": 5})", "\"name\""},
      {R"({"simples": "sim"})", "\"simples\""},
      {R"({"status": 99})", "\"status\""},
      {R"({"status": 1.5})", "\"status\""},
      {R"({"created_at": {"seconds": 1e300}})", "\"created_at.seconds\""},
      {R"({"created_at": {"nanos": 1000000000}})", "\"created_at\""},
      {R"({"created_at": {"seconds": 999999999999}})", "\"created_at\""},
      {R"({"created_at": "2024-01-01"})", "\"created_at\""},
      {R"({"signup_review": {"reasons": "x"}})", "\"signup_review.reasons\""},
      {R"({"signup_review": {"reasons": ["x", 2]}})", "\"signup_review.reasons[1]\""},
      {R"({"users": [1]})", "\"users\""},
      {R"({"users": {"u": {"status": "nenhum"}}})", "\"users[u].status\""},
      {R"({"terms_accepted": {"v": {"accepted_at": 9223372036854775808}}})",
       "\"terms_accepted[v].accepted_at\""},
  };
  for (const auto& c : casos) {
    org::Org o;
    const auto st = RegistroDosCampos(nlohmann::json::parse(c.json), &o);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.json;
    EXPECT_TRUE(absl::StrContains(st.message(), c.caminho)) << c.json << " → " << st.message();
  }
}

}  // namespace
}  // namespace dv::report

namespace dv::report {
namespace {

// The generator's script path: the variable when set, else under the root
// (TAVIMORE_ROOT, else the working directory without the tree's "/backend").
TEST(CaminhoDoGeradorTest, TheVariableElseTheRootElseTheWorkingFolder) {
  // An empty variable counts as unset, for both the script path and the root. The trailing
  // /backend is removed from the working folder only, and an empty folder leaves a relative path.
  // procura is false just where the variable names the script, which is the case in which its
  // absence is not logged.
  struct Caso {
    std::map<std::string, std::string> env;
    std::string pasta;
    std::string caminho;
    bool procura;
  } casos[] = {
      {{{"APP_REPORT_GENERATOR_PATH", "/opt/gerador/rg.js"}, {"TAVIMORE_ROOT", "/srv/erp"}},
       "/srv/erp/backend",
       "/opt/gerador/rg.js",
       false},
      {{{"APP_REPORT_GENERATOR_PATH", ""}, {"TAVIMORE_ROOT", "/srv/erp"}},
       "/tmp",
       "/srv/erp/apps/report/generator/stimulsoft.js",
       true},
      {{}, "/home/loja/erp/backend", "/home/loja/erp/apps/report/generator/stimulsoft.js", true},
      {{}, "/home/loja/erp", "/home/loja/erp/apps/report/generator/stimulsoft.js", true},
      {{{"TAVIMORE_ROOT", ""}}, "", "apps/report/generator/stimulsoft.js", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pasta);
    // The environment is passed in as a function, so the cases run without touching the real one.
    // nullopt stands for a variable that is not set, as distinct from one set to an empty text.
    const auto r = CaminhoDoGeradorPara(
        [&](const std::string& nome) -> std::optional<std::string> {
          auto it = c.env.find(nome);
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        },
        c.pasta);
    EXPECT_EQ(r.caminho, c.caminho);
    EXPECT_EQ(r.procura, c.procura);
  }
}

// At start the missing script is logged with its path; a script in place,
// or one named by the variable, is not.
TEST(CaminhoDoGeradorTest, AMissingScriptIsLoggedOnce) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const auto raiz =
      std::filesystem::temp_directory_path() / ("dv_gerador_" + std::to_string(::getpid()));
  std::filesystem::remove_all(raiz);
  std::filesystem::create_directories(raiz);
  ::setenv("TAVIMORE_ROOT", raiz.c_str(), 1);
  ::unsetenv("APP_REPORT_GENERATOR_PATH");
  const std::string esperado = (raiz / "apps/report/generator/stimulsoft.js").string();
  {
    testing::LogCapture log("gerador_ausente");
    // Each call works out the path again from the current environment, which lets the three blocks
    // below change the variables or the files and start over in one process.
    IniciaCaminhoDoGerador();
    EXPECT_EQ(CaminhoDoGeradorDoProcesso(), esperado);
    EXPECT_NE(
        log.Text().find("Não foi possível encontrar o caminho do reportGenerator: " + esperado),
        std::string::npos)
        << log.Text();
  }
  std::filesystem::create_directories(raiz / "apps/report/generator");
  // The stream is a temporary, closed at the end of this statement, so the script is on disk
  // before the next start looks for it.
  std::ofstream(esperado) << "// gerador";
  {
    testing::LogCapture log("gerador_presente");
    IniciaCaminhoDoGerador();
    EXPECT_EQ(log.Text().find("reportGenerator"), std::string::npos) << log.Text();
  }
  ::setenv("APP_REPORT_GENERATOR_PATH", "/nao/existe/rg.js", 1);
  {
    testing::LogCapture log("gerador_da_variavel");
    IniciaCaminhoDoGerador();
    // The path named by the variable is taken as it is, even though nothing exists there, and no
    // warning is logged.
    EXPECT_EQ(CaminhoDoGeradorDoProcesso(), "/nao/existe/rg.js");
    EXPECT_EQ(log.Text().find("reportGenerator"), std::string::npos) << log.Text();
  }
  ::unsetenv("APP_REPORT_GENERATOR_PATH");
  ::unsetenv("TAVIMORE_ROOT");
  std::filesystem::remove_all(raiz);
}

}  // namespace
}  // namespace dv::report
