#include "apps/pdv/relatorios/relatorios_locais.h"

#include <algorithm>

#include "absl/strings/str_replace.h"
#include "file/embedded.h"
#include "str/ids.h"

// The sales-document layouts, built from the folder layouts/.
const dv::file::EmbeddedFS& LayoutsDePedido();

namespace dv::pdv {
namespace {

::report::Report Fiscal(std::string nome, std::string descricao, std::string categoria,
                        std::string tpl) {
  ::report::Report r;
  r.set_nome(std::move(nome));
  r.set_descricao(std::move(descricao));
  r.set_categoria(std::move(categoria));
  r.set_category_priority(2);
  // Priority 0 has nothing to tie with, since each fiscal module holds a single layout.
  r.set_priority(0);
  r.set_template_(std::move(tpl));
  return r;
}

// The closing brace is part of the marker, so "{root_Data.numeroImpressao}" does not match it; a
// template already rewritten therefore comes back unchanged from a second pass.
constexpr std::string_view kNumeroImpresso = "Nº {root_Data.numero}";
constexpr std::string_view kNumeroImpressao = "Nº {root_Data.numeroImpressao}";

// The tail of the `numero` column as the layout files spell it, 68 bytes with 12 and 10 spaces of
// indentation. The match is byte for byte: re-indenting a layout file, or leaving the column last
// with no trailing comma, makes the search miss it.
std::string FimColunaNumero() {
  return "\"Alias\": \"numero\",\n" + std::string(12, ' ') + "\"Type\": \"System.Decimal\"\n" +
         std::string(10, ' ') + "},";
}

// Starts with a line break and ends with a comma, so it fits between the `numero` column and the
// one after it without breaking the JSON. The key "900" must differ from the column keys a layout
// already uses, as duplicate names in one object are not reliably kept.
std::string ColunaNumeroImpressao() {
  const std::string i12(12, ' ');
  return "\n" + std::string(10, ' ') + "\"900\": {\n" + i12 + "\"Name\": \"numeroImpressao\",\n" +
         i12 + "\"NameInSource\": \"numeroImpressao\",\n" + i12 +
         "\"Alias\": \"numeroImpressao\",\n" + i12 + "\"Type\": \"System.String\"\n" +
         std::string(10, ' ') + "},";
}

// A file name that is not embedded gives an empty template, with no error raised here.
std::string TextoDoLayout(std::string_view arquivo) {
  const auto* f = LayoutsDePedido().Find("layouts/" + std::string(arquivo));
  return f ? std::string(f->data) : std::string();
}

// One print layout: name, title and file, and whether it is the group's default.
struct Entrada {
  const char* nome;
  const char* descricao;
  const char* arquivo;
};

// The order of `entradas` matters: it gives the priorities 1, 2, 3... and, in a group with
// category, the default layout.
std::vector<::report::Report> Grupo(std::initializer_list<Entrada> entradas, bool comCategoria) {
  std::vector<::report::Report> grupo;
  int prioridade = 0;
  for (const Entrada& e : entradas) {
    ::report::Report r;
    r.set_nome(e.nome);
    r.set_descricao(e.descricao);
    if (comCategoria) {
      r.set_categoria("Impressao de Pedido");
      r.set_category_priority(1);
    }
    r.set_priority(++prioridade);
    // `prioridade` was already incremented, so 1 is the first entry. Without category no entry
    // becomes the default.
    r.set_padrao(comCategoria && prioridade == 1);
    r.set_template_(TextoDoLayout(e.arquivo));
    grupo.push_back(std::move(r));
  }
  return grupo;
}

constexpr char kA4[] = "pedido_a4.json";
constexpr char kCupom[] = "pedido_bobina.json";
constexpr char kModerno[] = "pedido_moderno.json";
constexpr char kCupomModerno[] = "pedido_bobina_moderno.json";

}  // namespace

LayoutsPorModulo PrintReports() {
  LayoutsPorModulo set;
  set["pedido_impressao"] = Grupo({{"Pedido", "A4", kA4},
                                   {"PedidoBobina", "Cupom", kCupom},
                                   {"PedidoModerno", "A4 Moderno", kModerno},
                                   {"PedidoBobinaModerno", "Cupom Moderno", kCupomModerno}},
                                  true);
  set["pedido_impressao_medidas"] = Grupo(
      {{"Pedido", "A4", kA4},
       {"PedidoComComposicao", "A4 com composição", kA4},
       {"PedidoComComposicaoSemValores", "A4 com composição sem valores", kA4},
       {"PedidoComComposicaoMedidas", "A4 com composição e medidas", kA4},
       {"PedidoBobina", "Cupom", kCupom},
       {"PedidoModerno", "A4 Moderno", kModerno},
       {"PedidoModernoComComposicao", "A4 Moderno com composição", kModerno},
       {"PedidoModernoComComposicaoSemValores", "A4 Moderno com composição sem valores", kModerno},
       {"PedidoModernoComComposicaoMedidas", "A4 Moderno com composição e medidas", kModerno},
       {"PedidoBobinaModerno", "Cupom Moderno", kCupomModerno},
       {"PedidoBobinaModernoComComposicao", "Cupom Moderno com composição", kCupomModerno},
       {"PedidoBobinaModernoComComposicaoSemValores", "Cupom Moderno com composição sem valores",
        kCupomModerno},
       {"PedidoBobinaModernoComComposicaoMedidas", "Cupom Moderno com composição e medidas",
        kCupomModerno}},
      true);
  set["pedido_impressao_bobina"] = Grupo(
      {{"PedidoBobina", "Cupom", kCupom}, {"PedidoBobinaModerno", "Cupom Moderno", kCupomModerno}},
      false);
  return set;
}

LayoutsPorModulo LayoutsDoDispositivo() {
  LayoutsPorModulo set = PrintReports();
  set["nfe_impressao_danfe"] = {Fiscal("danfeNfe", "DANFE", "Impressão NF-e", TemplateDanfeNfe())};
  set["nfce_impressao_danfe"] = {
      Fiscal("danfeNfce", "DANFCE", "Impressão NFC-e", TemplateDanfeNfce())};
  return set;
}

std::string PrintsTerminalNumbering(std::string_view tpl) {
  // Both markers are looked for before anything is changed: printing `numeroImpressao` without
  // declaring its column would leave the data source lacking the field the text reads.
  const std::string fim = FimColunaNumero();
  size_t at = tpl.find(fim);
  if (tpl.find(kNumeroImpresso) == std::string_view::npos || at == std::string_view::npos)
    return std::string(tpl);
  std::string out(tpl);
  // The insertion comes before the replacement because `at` is an offset into the original text;
  // each replaced number grows by 9 bytes and would shift a column that comes after it.
  out.insert(at + fim.size(), ColunaNumeroImpressao());
  return absl::StrReplaceAll(out, {{std::string(kNumeroImpresso), std::string(kNumeroImpressao)}});
}

::report::Report LayoutDoSistema(const std::string& modulo, const ::report::Report& layout) {
  ::report::Report r = layout;
  r.set_modulo(modulo);
  r.set_template_(PrintsTerminalNumbering(layout.template_()));
  r.set_padraosistema(true);
  // The module is part of the seed because names repeat across modules: "pedido_impressao/Pedido"
  // and "pedido_impressao_medidas/Pedido" get different ids.
  if (r.id().empty()) r.set_id(str::UuidFrom(modulo + "/" + layout.nome()));
  if (r.tipo() == ::report::UNSPECIFIED) r.set_tipo(::report::REPORT);
  return r;
}

// call_once lets concurrent const calls share a single build. The vector is not touched
// afterwards, so the returned reference holds as long as the object lives.
const std::vector<::report::Report>& RelatoriosLocais::Todos() const {
  std::call_once(montados_, [this] {
    for (const auto& [modulo, layouts] : LayoutsDoDispositivo()) {
      for (const auto& layout : layouts) todos_.push_back(LayoutDoSistema(modulo, layout));
    }
    std::stable_sort(todos_.begin(), todos_.end(),
                     [](const ::report::Report& a, const ::report::Report& b) {
                       if (a.modulo() != b.modulo()) return a.modulo() < b.modulo();
                       return a.priority() < b.priority();
                     });
  });
  return todos_;
}

::report::ListReportResponse RelatoriosLocais::List(const Context&,
                                                    const ::report::ListReportRequest& req) const {
  ::report::ListReportResponse out;
  for (const auto& r : Todos()) {
    // An empty filter accepts every layout, and a layout must pass both filters.
    if (!req.modulo().empty() && req.modulo() != r.modulo()) continue;
    if (!req.nome().empty() && req.nome() != r.nome()) continue;
    *out.add_reportlist() = r;
  }
  return out;
}

absl::StatusOr<::report::GetReportResponse> RelatoriosLocais::Get(
    const Context&, const ::report::GetReportRequest& req) const {
  // The first match in sorted order wins. "Pedido" exists in two modules, so by name the one in
  // "pedido_impressao" is served; the other is reached by its id. When a request carries both id
  // and name, either one matching is enough.
  for (const auto& r : Todos()) {
    // The tests for empty keep a request with neither field from matching a record, so it ends in
    // NotFound.
    if ((!req.id().empty() && r.id() == req.id()) ||
        (!req.report_name().empty() && r.nome() == req.report_name())) {
      ::report::GetReportResponse out;
      *out.mutable_report() = r;
      return out;
    }
  }
  return absl::NotFoundError("Layout de impressão não encontrado neste dispositivo");
}

}  // namespace dv::pdv
