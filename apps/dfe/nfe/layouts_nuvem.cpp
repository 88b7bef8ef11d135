/*
 * Assembles the note service's built-in report definitions in memory and hands them to a report
 * service, grouped by module key. AddReports drives it: RelatoriosDasNotas builds the groups in a
 * fixed order, and each group then goes through report::AddDefaultReports. The print layouts come
 * from the caller, while the other layout texts are looked up by name in an embedded file set. One
 * table drives the note lists, so a row's position there decides its priority.
 */
#include "apps/dfe/nfe/layouts_nuvem.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/dfe/nfe/filtros_nuvem.h"
#include "file/embedded.h"

// Declared at global scope, outside dv::nfe, which is why LayoutDasNotas calls it with a leading
// "::".
const dv::file::EmbeddedFS& LayoutsDasNotasNaNuvem();

namespace dv::nfe {
namespace {

struct Lista {
  // Serves both as the report's name and as the stem of its layout file: "NfePorCfop" reads
  // "layouts/NfePorCfop.json".
  const char* nome;
  const char* descricao;
};

// The note lists, in the order the report screen offers them (priority =
// position); all but the last read the shared data source.
constexpr Lista kListas[] = {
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
// The gap report reads its own data (company, gap text, title).
constexpr char kRelatorioDeSaltos[] = "NfeSaltosNumeracao";

::report::Report Definicao(const std::string& nome, const std::string& descricao,
                           const std::string& categoria, int prioridade, std::string layout) {
  ::report::Report r;
  r.set_nome(nome);
  r.set_descricao(descricao);
  r.set_categoria(categoria);
  r.set_priority(prioridade);
  r.set_category_priority(2);
  r.set_framework(::report::FRAMEWORK_TYPE_STIMULSOFT);
  r.set_template_(std::move(layout));
  return r;
}

}  // namespace

::datasource::DataSource FonteDasNotas() {
  ::datasource::DataSource f;
  f.set_name("orvantel");
  f.set_type(::datasource::DATASOURCE_TYPE_REST);
  f.set_url("/api/nfe/report");
  auto* rest = f.mutable_rest_config();
  rest->set_method(::datasource::HTTP_METHOD_POST);
  // The raw string keeps ${filter} as literal text. It stands without quotes, so the body becomes
  // valid JSON only once the placeholder is replaced.
  rest->set_body(R"({"listRequest": {"filter": ${filter}}})");
  rest->set_response_field("response.data");
  return f;
}

std::string LayoutDasNotas(const std::string& nome) {
  const file::EmbeddedFile* f =
      ::LayoutsDasNotasNaNuvem().Find(absl::StrCat("layouts/", nome, ".json"));
  // An unknown name gives an empty string and no error, so a misspelled row in kListas would still
  // be registered, with an empty template.
  return f == nullptr ? std::string() : std::string(f->data);
}

const ::Filter& FiltroDosRelatoriosDeNotas() {
  // Built on the first call and then shared. It holds the word "currentmonth" and not a computed
  // date, so a long-running process does not keep an old month.
  static const ::Filter f =
      report::ComPeriodo(CatalogoDeNotas(), "dataHoraEmissao", "currentmonth");
  return f;
}

std::vector<RelatoriosDoModulo> RelatoriosDasNotas(const LayoutsDeImpressao& impressao) {
  std::vector<RelatoriosDoModulo> out;
  out.push_back(
      {kModuloDanfeNfe, {Definicao("danfeNfe", "DANFE", "Impressão NF-e", 0, impressao.danfeNfe)}});
  out.push_back({kModuloDanfeNfce,
                 {Definicao("danfeNfce", "DANFCE", "Impressão NFC-e", 0, impressao.danfeNfce)}});
  out.push_back({kModuloInconsistencias,
                 {Definicao("nfceInconsistencias", "DANFE", "Impressão NFC-e", 0,
                            LayoutDasNotas("nfceInconsistencias"))}});
  const ::Filter& filtro = FiltroDosRelatoriosDeNotas();
  const ::datasource::DataSource fonte = FonteDasNotas();
  RelatoriosDoModulo listas{kModuloRelatoriosDeNotas, {}};
  int prioridade = 0;
  // The increment comes before the use, so priorities run from 1 for "NfeListaSimples" to 13 for
  // "NfeSaltosNumeracao".
  for (const Lista& l : kListas) {
    ::report::Report r =
        Definicao(l.nome, l.descricao, "NFE", ++prioridade, LayoutDasNotas(l.nome));
    // Converted to std::string because comparing two C strings with != would compare their
    // addresses, not their text.
    if (std::string(l.nome) != kRelatorioDeSaltos) {
      r.set_analytic(true);
      *r.mutable_filter() = filtro;
      *r.mutable_datasource() = fonte;
    }
    listas.relatorios.push_back(std::move(r));
  }
  out.push_back(std::move(listas));
  return out;
}

void AddReports(report::ServicoDeLayouts* servico, const LayoutsDeImpressao& impressao) {
  for (auto& m : RelatoriosDasNotas(impressao))
    report::AddDefaultReports(servico, m.modulo, m.relatorios);
}

}  // namespace dv::nfe
