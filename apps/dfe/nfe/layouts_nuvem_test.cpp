// The note reports the start hook registers with the report service, and the
// per-customer report's send type rendered as the message service renders it.
#include "apps/dfe/nfe/layouts_nuvem.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/dfe/nfe/relatorio_cliente_envio.h"
#include "apps/message/catalogo_envios.h"
#include "apps/message/modelos.h"
#include "types/timestamp.h"

namespace dv::nfe::layouts_teste {
namespace {

using ::apps::message::Channel;
using json = nlohmann::json;
namespace tplpb = ::apps::message::template_;

// The report service's layout store as a recording: every creation in order.
class Gravador final : public report::ServicoDeLayouts {
 public:
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    // Recorded before answering, so the position in criados is the order of registration that the
    // tests check by index.
    criados.push_back(req.report());
    ::report::CreateReportResponse out;
    *out.mutable_report() = req.report();
    // Echoes the request back as a success, so this store never makes a registration fail.
    return out;
  }
  // Holds the records as they reach the store, after report::AddDefaultReports has completed them,
  // and not as RelatoriosDasNotas built them.
  std::vector<::report::Report> criados;
};

// The two texts differ on purpose: if the DANFE and DANFCE layouts were swapped on the way, the
// template comparison would fail.
const LayoutsDeImpressao kImpressao{R"({"ReportName": "DANFENFe"})",
                                    R"({"ReportName": "DANFENFCe"})"};

// Checks the whole registration by position: records 0 and 1 are the print layouts, 2 is the
// inconsistency report and 3 to 15 are the note lists.
TEST(RelatoriosDeNotas, StartHookRegistersTheFourModuleKeysInOrder) {
  Gravador servico;
  AddReports(&servico, kImpressao);
  const auto& r = servico.criados;
  // 2 print layouts + 1 inconsistency report + 13 lists = 16. It is an ASSERT because the code
  // below indexes r up to 15.
  ASSERT_EQ(r.size(), 16u);

  // The two print layouts first (any order), as the terminal prints them.
  std::map<std::string, ::report::Report> impressoes = {{r[0].modulo(), r[0]},
                                                        {r[1].modulo(), r[1]}};
  // Keying by module merges duplicates, so finding both keys proves that the first two records
  // belong to different modules. It also ensures that operator[] below finds a real record and
  // does not insert an empty one.
  ASSERT_EQ(impressoes.count(kModuloDanfeNfe), 1u);
  ASSERT_EQ(impressoes.count(kModuloDanfeNfce), 1u);
  const struct {
    const char* modulo;
    const char* nome;
    const char* descricao;
    const char* categoria;
    // Points into kImpressao, so the template is compared with the very text handed to AddReports.
    const std::string* layout;
  } kImpressoes[] = {
      {kModuloDanfeNfe, "danfeNfe", "DANFE", "Impressão NF-e", &kImpressao.danfeNfe},
      {kModuloDanfeNfce, "danfeNfce", "DANFCE", "Impressão NFC-e", &kImpressao.danfeNfce},
  };
  for (const auto& c : kImpressoes) {
    const ::report::Report& x = impressoes[c.modulo];
    EXPECT_EQ(x.nome(), c.nome);
    EXPECT_EQ(x.descricao(), c.descricao);
    EXPECT_EQ(x.categoria(), c.categoria);
    EXPECT_EQ(x.template_(), *c.layout);
    EXPECT_EQ(x.priority(), 0);
    EXPECT_EQ(x.category_priority(), 2);
  }
  EXPECT_EQ(r[2].modulo(), kModuloInconsistencias);
  EXPECT_EQ(r[2].nome(), "nfceInconsistencias");
  EXPECT_EQ(r[2].descricao(), "DANFE");
  EXPECT_EQ(r[2].categoria(), "Impressão NFC-e");

  // Written out again here and not taken from the production table, so that a renamed, reordered
  // or dropped list breaks the test. A new list has to be added in both places, and the total of
  // 16 raised.
  const std::vector<std::pair<std::string, std::string>> kListas = {
      {"NfeListaSimples", "Lista simples"},
      {"NfeListaTotalTributos", "Com totalizador de tributos"},
      {"NfePorCfop", "Agrupado por Cfop"},
      {"NfeAlteracaoPreco", "Alteracao preço por DF-e entrada"},
      {"NfePorDestinatario", "Agrupado por destinatário"},
      {"NfePorNatureza", "Agrupado por natureza da operação"},
      {"NfeAgrupadoPorFormaPagamento", "Agrupado por forma de pagamento"},
      {"NfeAgrupadoPorEmissao", "Agrupado por emissão"},
      {"NfePorProdutoNota", "Agrupado por produto"},
      {"NfeAgrupadoPorCategoria", "Agrupado por categoria"},
      {"NfeAgrupadoPorCategoriaTributos", "Agrupado por categoria com tributos"},
      {"NfeDocumentosFiscaisContabil", "Documentos fiscais do periodo para contabilidade"},
      {"NfeSaltosNumeracao", "Mostra saltos de numeração de notas fiscais NFe e NFCe"},
  };
  for (size_t i = 0; i < kListas.size(); ++i) {
    // The lists follow the three single reports, hence the offset: i = 0 is record 3 with priority
    // 1, and i = 12 is record 15 with priority 13.
    const ::report::Report& x = r[3 + i];
    SCOPED_TRACE(x.nome());
    EXPECT_EQ(x.modulo(), kModuloRelatoriosDeNotas);
    EXPECT_EQ(x.nome(), kListas[i].first);
    EXPECT_EQ(x.descricao(), kListas[i].second);
    EXPECT_EQ(x.categoria(), "NFE");
    EXPECT_EQ(x.priority(), static_cast<int>(i + 1));
    EXPECT_EQ(x.category_priority(), 2);
    // True for the first twelve lists. Index 12 is "NfeSaltosNumeracao", which must carry no
    // filter, no data source and no analytic flag.
    const bool lista = i < 12;
    EXPECT_EQ(x.analytic(), lista);
    EXPECT_EQ(x.has_datasource(), lista);
    EXPECT_EQ(x.has_filter(), lista);
    // The gap report ends here, since the checks below read the filter and data source it does not
    // have.
    if (!lista) continue;
    // The shared data source: the note service's Report with the report's
    // current filter, its data under response.data.
    EXPECT_EQ(x.datasource().name(), "orvantel");
    EXPECT_EQ(x.datasource().type(), ::datasource::DATASOURCE_TYPE_REST);
    EXPECT_EQ(x.datasource().url(), "/api/nfe/report");
    EXPECT_EQ(x.datasource().rest_config().method(), ::datasource::HTTP_METHOD_POST);
    EXPECT_EQ(x.datasource().rest_config().response_field(), "response.data");
    EXPECT_EQ(x.datasource().rest_config().body(), R"({"listRequest": {"filter": ${filter}}})");
    // The note list filter with this month's emissions.
    int emissao = 0;
    // The catalogue filter may hold other conditions, which are skipped. Each one on the emission
    // date must have the preset, and the counter guards against the loop passing because it found
    // none.
    for (const auto& c : x.filter().conditions()) {
      if (c.field_name() != "dataHoraEmissao") continue;
      ++emissao;
      EXPECT_EQ(c.value(), "currentmonth");
    }
    EXPECT_GT(emissao, 0);
  }

  // Every record a system layout of its module with an id of module and
  // name: a second start registers the same records again.
  for (const auto& x : r) {
    // Definicao sets neither this flag nor the type, id or module, so these checks cover what
    // report::AddDefaultReports adds to each definition.
    EXPECT_TRUE(x.padraosistema()) << x.nome();
    EXPECT_EQ(x.tipo(), ::report::REPORT) << x.nome();
    EXPECT_EQ(x.framework(), ::report::FRAMEWORK_TYPE_STIMULSOFT) << x.nome();
    EXPECT_FALSE(x.id().empty()) << x.nome();
  }
  // A second, empty recorder stands for a restart. Equal ids in both runs show that they do not
  // depend on chance or on an earlier registration.
  Gravador outra;
  AddReports(&outra, kImpressao);
  ASSERT_EQ(outra.criados.size(), r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(outra.criados[i].id(), r[i].id());
    EXPECT_EQ(outra.criados[i].modulo(), r[i].modulo());
    EXPECT_EQ(outra.criados[i].nome(), r[i].nome());
  }
  // Without a report service nothing is registered (and nothing fails).
  AddReports(nullptr, kImpressao);
}

// Each layout is the designer's JSON named as its report, reading the keys
// its data is written with.
TEST(RelatoriosDeNotas, EachLayoutReadsTheKeysOfItsData) {
  // Keys that every one of the twelve list layouts must mention. They are joined below with the
  // keys particular to each report.
  const std::vector<std::string> kDaLista = {"\"root.Org\"",       "\"root.Dados\"",
                                             "{root.Criterio}",    "{root_Org.name}",
                                             "{root_Org.cpfCnpj}", "StiPageFooterBand"};
  const struct {
    std::string nome;
    std::vector<std::string> le;
  } kCasos[] = {
      {"NfeListaSimples", {"root_Dados.serie", "root_Dados.pessoa.nome", "root_Dados.totalFrete"}},
      {"NfeListaTotalTributos", {"root.Dados.produtos", "root_Dados.valorPis", "impostos.icms"}},
      {"NfePorCfop", {"StiGroupHeaderBand", "root_Dados_produtos.cfop", "stValor"}},
      {"NfeAlteracaoPreco", {"vendaPrecoAvistaAnterior", "vendaPrecoAtacado", "ALTERAÇÃO"}},
      {"NfePorDestinatario", {"root_Dados.pessoa.cpfCnpj", "MostraItens"}},
      {"NfePorNatureza", {"root_Dados.naturezaOperacao", "MostraItens"}},
      {"NfeAgrupadoPorFormaPagamento", {"root.Dados.pagamentos", "formaPagamentoCodigo"}},
      {"NfeAgrupadoPorEmissao", {"dataHoraAutorizacao", "\"PageWidth\": 297"}},
      {"NfePorProdutoNota", {"root_Dados_produtos.valorUnitario", "ListarNotas"}},
      {"NfeAgrupadoPorCategoria", {"categoriaNome", "root_Dados_produtos.subtotal"}},
      {"NfeAgrupadoPorCategoriaTributos", {"categoriaNome", "impostos.ipi", "impostos.cofins"}},
      {"NfeDocumentosFiscaisContabil", {"Relatório de Documentos Fiscais", "root_Dados.situacao"}},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nome);
    const std::string layout = LayoutDasNotas(c.nome);
    // With exceptions turned off, malformed or empty text gives a discarded value and does not
    // throw. The is_object assertion then fails under the report's own trace.
    const json j = json::parse(layout, nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.value("ReportName", ""), c.nome);
    EXPECT_TRUE(j["Pages"]["0"]["Components"].is_object());
    std::vector<std::string> le = kDaLista;
    le.insert(le.end(), c.le.begin(), c.le.end());
    // The keys are searched in the raw text and not in the parsed tree, so a match shows that the
    // key is mentioned somewhere, not in which component.
    for (const auto& k : le) EXPECT_NE(layout.find(k), std::string::npos) << k;
  }
  // The gap report and the inconsistency report read their own keys.
  const struct {
    std::string nome;
    std::vector<std::string> le;
  } kProprios[] = {
      {"NfeSaltosNumeracao",
       {"\"root.org\"", "{root.saltos}", "{root.titulo}", "{root_org.cpfCnpj}",
        "Relatório de saltos em numerações de DF-e"}},
      {"nfceInconsistencias",
       {"\"root.org\"", "{root.totalRegistros}", "\"root.empresas\"", "\"root.empresas.nfces\"",
        "{root_empresas.nome}"}},
  };
  for (const auto& c : kProprios) {
    SCOPED_TRACE(c.nome);
    const std::string layout = LayoutDasNotas(c.nome);
    const json j = json::parse(layout, nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.value("ReportName", ""), c.nome);
    for (const auto& k : c.le) EXPECT_NE(layout.find(k), std::string::npos) << k;
    // These two layouts must not refer to the criterion key that the list layouts require, because
    // their data has another shape.
    EXPECT_EQ(layout.find("root.Criterio"), std::string::npos);
  }
  EXPECT_TRUE(LayoutDasNotas("NaoExiste").empty());
}

// Returns the first template of the channel, skipping null entries. Without a match it returns a
// static empty template, so the reference stays valid and callers can take its address.
const tplpb::MessageTemplate& DoCanal(const msgtemplate::EventType& t, Channel canal) {
  for (const auto& m : t.Templates)
    if (m && m->channel() == canal) return *m;
  static const tplpb::MessageTemplate kNenhum;
  return kNenhum;
}

::nfe::Nfe Nota(int numero, const std::string& situacao, double total) {
  ::nfe::Nfe n;
  n.set_numero(numero);
  n.set_serie(1);
  n.set_situacao(situacao);
  n.set_total(total);
  n.set_natureza_operacao("VENDA");
  // With a three-digit number this gives 28 digits, short of the 44 of a real access key, so these
  // notes suit rendering but not key validation.
  n.set_chave(absl::StrCat("2326091122233300018155001", numero));
  *n.mutable_data_hora_emissao() = types::ToTimestamp(absl::FromUnixSeconds(1789000000));
  return n;
}

// Registered in the template catalogue (which refuses an invalid one), the
// send type of each kind renders its preview and a customer's report.
TEST(RelatorioClienteNotas, SendTypeOfEachKindWithItsTemplatesAndSample) {
  for (::nfe::Tipo tipo : {::nfe::TIPO_NFE, ::nfe::TIPO_NFCE}) {
    const ModeloRelatorioNotas m = *ModeloDoTipo(tipo);
    SCOPED_TRACE(m.evento);
    const msgtemplate::EventType e = TipoDeEnvioDoRelatorio(m);
    msgtemplate::Catalogo catalogo;
    // The second Add, after <<, is evaluated only if the assertion fails, so a passing run enters
    // the type once.
    ASSERT_TRUE(catalogo.Add(e).ok()) << catalogo.Add(e);
    auto registrado = catalogo.LookupEventType(m.evento);
    ASSERT_NE(registrado, nullptr);
    EXPECT_EQ(registrado->Name, absl::StrCat("Relatório de ", m.rotulo, " do cliente"));
    EXPECT_EQ(registrado->Category, "Documentos fiscais");
    EXPECT_EQ(registrado->CategoryPriority, 7);
    const std::vector<std::string> kDescricoes = {"Nome do cliente",
                                                  "Nome da sua empresa",
                                                  "Período do relatório",
                                                  "Título do relatório (ex.: Suas notas fiscais)",
                                                  "Nome dos documentos (ex.: notas fiscais)",
                                                  "Notas emitidas no período",
                                                  "Notas autorizadas",
                                                  "Notas canceladas",
                                                  "Valor total das notas autorizadas",
                                                  "Lista das notas do período",
                                                  "As 10 primeiras notas, para a mensagem curta",
                                                  "Notas que ficaram fora da lista curta"};
    // 12 described variables + 4 more = 16. The loop compares the descriptions of the first twelve
    // only.
    ASSERT_EQ(registrado->Variables.size(), kDescricoes.size() + 4);
    for (size_t i = 0; i < kDescricoes.size(); ++i)
      EXPECT_EQ(registrado->Variables[i].description(), kDescricoes[i]) << i;
    // Index 9 is "Lista das notas do período". Its expression is a whole range over the notes, so
    // the fields and their order are fixed by this text.
    EXPECT_EQ(registrado->Variables[9].expression(),
              "{{ range _, n := .Notas }}{{ n.Numero }} {{ n.Serie }} {{ n.Data }} {{ n.Natureza "
              "}} {{ n.Valor }} {{ n.Situacao }} {{ n.Chave }}{{ end }}");
    // Index 12 is the first of the four variables beyond the described ones.
    EXPECT_EQ(registrado->Variables[12].expression(), "{{ .EmpresaCnpj }}");
    ASSERT_EQ(registrado->Templates.size(), 2u);
    // The order matters here, e-mail first and WhatsApp second, although DoCanal below finds a
    // template by channel and not by position.
    EXPECT_EQ(registrado->Templates[0]->channel(), Channel::CHANNEL_EMAIL);
    EXPECT_EQ(registrado->Templates[1]->channel(), Channel::CHANNEL_WHATSAPP);

    // The preview: two notes, one of them cancelled.
    auto amostra = registrado->SampleData(Background());
    ASSERT_TRUE(amostra.ok()) << amostra.status();
    auto email = msgtemplate::RenderRecord(&DoCanal(*registrado, Channel::CHANNEL_EMAIL), *amostra);
    ASSERT_TRUE(email.ok()) << email.status();
    EXPECT_EQ(email->assunto, absl::StrCat(m.titulo, " em setembro de 2026 · EMPRESA EXEMPLO"));
    // The long digit string is an access key. After its first 25 digits comes 000001030, the
    // number of the cancelled note, so finding it shows that cancelled notes are listed too.
    for (const std::string& texto :
         {std::string("Olá, CLIENTE EXEMPLO LTDA."), absl::StrCat("Estas são as ", m.rotulo),
          std::string("<td>Canceladas</td><td>1</td>"), std::string("R$ 420,00"),
          std::string("VENDA DE MERCADORIA"), std::string("18/09/2026"),
          std::string("23260911222333000181550010000010301000010302"),
          std::string("Chave de acesso")}) {
      EXPECT_NE(email->conteudo.find(texto), std::string::npos) << texto;
    }
    auto zap =
        msgtemplate::RenderRecord(&DoCanal(*registrado, Channel::CHANNEL_WHATSAPP), *amostra);
    ASSERT_TRUE(zap.ok()) << zap.status();
    EXPECT_EQ(
        zap->conteudo.rfind(absl::StrCat("*", m.titulo,
                                         " em setembro de 2026 · EMPRESA "
                                         "EXEMPLO*\n\nOlá, CLIENTE EXEMPLO LTDA. Estas são as ",
                                         m.rotulo, " emitidas para você no período:"),
                            0),
        0u)
        << zap->conteudo;
    for (const char* texto :
         {"Emitidas: *2*", "Autorizadas: *1*\nCanceladas: 1\n",
          "- Nº 1024 · 03/09/2026 · R$ 420,00 (Autorizada)\n",
          "- Nº 1030 · 18/09/2026 · R$ 350,00 (Cancelada)\n", "informando o número da nota."}) {
      EXPECT_NE(zap->conteudo.find(texto), std::string::npos) << texto << "\n" << zap->conteudo;
    }
    // Two notes fit within the ten of the short list, so the line counting the remainder must be
    // absent.
    EXPECT_EQ(zap->conteudo.find("e mais"), std::string::npos);

    // Twelve authorised notes: ten in the short message, two counted after
    // it, no cancelled line; the customer's name is text in the e-mail.
    std::vector<::nfe::Nfe> notas;
    // Numbers 101 to 112 at 10 each: the short list should end at 110, two notes should remain,
    // and the total should be 120.
    for (int i = 1; i <= 12; ++i) notas.push_back(Nota(100 + i, "AUTORIZADA", 10));
    auto dados = std::make_shared<const RelatorioNotasData>(
        MontaRelatorioNotas("LOJA", "<b>ANA</b>", "outubro de 2026", notas, m));
    const tpl::Value valor = tpl::ToValueOwned(*dados, dados);
    auto curta = msgtemplate::RenderRecord(&DoCanal(*registrado, Channel::CHANNEL_WHATSAPP), valor);
    ASSERT_TRUE(curta.ok()) << curta.status();
    // The tenth note, 110, is the last one listed and the eleventh, 111, is already left out.
    // Checking both sides pins the limit at exactly ten.
    EXPECT_NE(curta->conteudo.find("- Nº 110 ·"), std::string::npos) << curta->conteudo;
    EXPECT_EQ(curta->conteudo.find("- Nº 111 ·"), std::string::npos) << curta->conteudo;
    // 12 notes - 10 listed = 2.
    EXPECT_NE(curta->conteudo.find("... e mais 2 notas.\n"), std::string::npos) << curta->conteudo;
    // With no cancelled note the line disappears altogether and does not show a zero.
    EXPECT_EQ(curta->conteudo.find("Canceladas"), std::string::npos) << curta->conteudo;
    auto longa = msgtemplate::RenderRecord(&DoCanal(*registrado, Channel::CHANNEL_EMAIL), valor);
    ASSERT_TRUE(longa.ok()) << longa.status();
    // Note 112 is the twelfth, so the e-mail table goes past the ten-note limit of the short
    // message.
    EXPECT_NE(longa->conteudo.find("<td>112</td>"), std::string::npos);
    // 12 authorised notes x 10 = 120, in Brazilian format with a decimal comma.
    EXPECT_NE(longa->conteudo.find("R$ 120,00"), std::string::npos);
    EXPECT_EQ(longa->conteudo.find("<td>Canceladas</td>"), std::string::npos);
    // The name must appear escaped and, by the next check, never as markup, so a customer's name
    // cannot change the HTML of the e-mail.
    EXPECT_NE(longa->conteudo.find("&lt;b&gt;ANA&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(longa->conteudo.find("<b>ANA</b>"), std::string::npos);
  }
}

}  // namespace
}  // namespace dv::nfe::layouts_teste
