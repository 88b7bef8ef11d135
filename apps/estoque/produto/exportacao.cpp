/*
 * Turns a filtered product list into a single downloadable file. Export runs its checks first,
 * then lists the products, hands them to the CSV or the JSON writer, and wraps the resulting text
 * in the response with its name, type and optional metadata. The two writers depend only on the
 * products they are given, so they can be used without the service. In the CSV, the header and the
 * rows come from two separate lists that are matched by position alone.
 */
#include "apps/estoque/produto/exportacao.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "apps/estoque/produto/catalogo.h"
#include "apps/estoque/produto/servico.h"
#include "base/errors.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "obj/registro_simples.h"
#include "timezone/timezone.h"

namespace dv::produto {
namespace {

using ::produto::Produto;

// The columns of the import's CSV layout but "datacadastro", in its order.
constexpr const char* kColunas[] = {
    "nome",          "codigo",     "codigoean",           "referencia",  "similares",
    "ncm",           "cest",       "categoria",           "fabricante",  "aplicacao",
    "localizacao",   "quantidade", "quantidadeEmbalagem", "segmento",    "estoqueminimo",
    "estoquemaximo", "un",         "precovenda",          "precoaprazo", "precoatacado",
    "precocompra",   "precocusto", "pesoBruto",           "pesoLiquido"};

// The shortest decimal text that reads back as the same double, without an
// exponent ("12.5", "10", "0").
std::string Numero(double v) {
  // Infinity and NaN would print as words, which a numeric column can't hold.
  if (!std::isfinite(v)) return "0";
  // Fixed notation can be long: the largest double takes 309 digits and the tiniest ones a little
  // over 320 characters, so 400 is enough for any value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return absl::StrCat(v);
  std::string s(buf, r.ptr);
  // Negative zero prints as "-0", so it is brought to the plain form.
  return s == "-0" ? "0" : s;
}

// Takes the first location held in the default stock and ignores other stocks; the column stays
// empty when there is none.
std::string LocalizacaoPadrao(const Produto& p) {
  for (const auto& l : p.localizacoes())
    if (l.estoque_nome() == kEstoquePadrao) return l.localizacao();
  return {};
}

// The first code has its own column, "referencia", so only the rest go here: codes A, B, C give
// "B,C". Fewer than two codes give an empty text.
std::string Similares(const Produto& p) {
  if (p.codes_size() < 2) return {};
  return absl::StrJoin(p.codes().begin() + 1, p.codes().end(), ",");
}

// The values must keep the order and the number of kColunas, 24 in each. A column added or moved
// in one list only would shift the data under the wrong headers.
std::string LinhaCsv(const Produto& p) {
  const std::string colunas[] = {
      EscapeCsvDoProduto(p.nome()),
      EscapeCsvDoProduto(p.codigoproduto()),
      EscapeCsvDoProduto(p.codigobarra()),
      EscapeCsvDoProduto(p.codes_size() > 0 ? p.codes(0) : ""),
      EscapeCsvDoProduto(Similares(p)),
      EscapeCsvDoProduto(p.ncm()),
      EscapeCsvDoProduto(p.cest()),
      EscapeCsvDoProduto(p.categorianome()),
      EscapeCsvDoProduto(p.fabricantenome()),
      EscapeCsvDoProduto(p.aplicacao()),
      EscapeCsvDoProduto(LocalizacaoPadrao(p)),
      Numero(p.quantidadeestoquetotal()),
      absl::StrCat(p.quantidadeembalagem()),
      EscapeCsvDoProduto(p.segmentonome()),
      Numero(p.quantidademinima()),
      Numero(p.quantidademaxima()),
      EscapeCsvDoProduto(p.un()),
      Numero(p.valorunitario()),
      Numero(p.precovendaaprazo()),
      Numero(p.precovendaatacado()),
      Numero(p.precoultimacompra()),
      Numero(p.precocusto()),
      Numero(p.pesobruto()),
      Numero(p.pesoliquido()),
  };
  return absl::StrCat(absl::StrJoin(colunas, ";"), "\n");
}

}  // namespace

std::string EscapeCsvDoProduto(std::string_view texto) {
  // A text such as a;b "c" becomes "a;b ""c""". A line break stays inside the quotes as it is, so
  // one product may span several lines of the file.
  if (texto.find_first_of(";\"\n\r") == std::string_view::npos) return std::string(texto);
  return absl::StrCat("\"", absl::StrReplaceAll(std::string(texto), {{"\"", "\"\""}}), "\"");
}

std::string CsvDosProdutos(const std::vector<Produto>& produtos) {
  // The header is written even when there are no products.
  std::string out = absl::StrCat(absl::StrJoin(kColunas, ";"), "\n");
  for (const auto& p : produtos) out += LinhaCsv(p);
  return out;
}

absl::StatusOr<std::string> JsonDosProdutos(const std::vector<Produto>& produtos) {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& p : produtos) {
    // The products are const, so the audit block is cleared on a copy.
    Produto sem_auditoria = p;
    sem_auditoria.clear_fields();
    auto registro = obj::ParaRegistroSimples(sem_auditoria);
    // One record that can't be converted fails the whole file; no partial list is returned.
    if (!registro.ok()) return Wrap(registro.status(), "erro ao serializar produtos para JSON");
    lista.push_back(*std::move(registro));
  }
  return lista.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ExportacaoDeProdutos::ExportacaoDeProdutos(std::shared_ptr<const ServicoProduto> servico,
                                           ChecaPermissao permissao,
                                           std::function<absl::Time()> agora)
    : servico_(std::move(servico)), permissao_(std::move(permissao)), agora_(std::move(agora)) {}

absl::StatusOr<::produto::ExportProductsResponse> ExportacaoDeProdutos::Export(
    const Context& ctx, const ::produto::ExportProductsRequest& req) const {
  if (!servico_) return grpcutil::ErrorFailedPrecondition(kSemServicoDeProdutos);
  // The permission is asked before the format is examined and before any product is read, and a
  // refusal is returned as it came.
  if (permissao_) {
    if (auto st = permissao_(ctx, kPermissaoExportacao); !st.ok()) return st;
  }
  const bool json = req.format() == ::exports::EXPORT_FORMAT_JSON;
  if (!json && req.format() != ::exports::EXPORT_FORMAT_CSV) {
    // Protobuf gives an empty name for a number outside the enum, so the message then shows the
    // number itself.
    const std::string& nome = ::exports::ExportFormat_Name(req.format());
    return grpcutil::ErrorInvalidArgument(
        absl::StrCat("formato de exportação não suportado: ",
                     nome.empty() ? absl::StrCat(static_cast<int>(req.format())) : nome));
  }
  ::produto::ListProdutoRequest lista;
  *lista.mutable_filter() = req.filter();
  // This must come after the filter is copied, or the caller's own limit would overwrite it.
  lista.mutable_filter()->set_limit(kLimiteDaExportacao);
  auto lidos = servico_->server().List(ctx, lista);
  if (!lidos.ok()) return Wrap(lidos.status(), "error fetching products");
  const std::vector<Produto> produtos(lidos->produtolist().begin(), lidos->produtolist().end());
  std::string arquivo;
  if (json) {
    auto texto = JsonDosProdutos(produtos);
    if (!texto.ok()) return Wrap(texto.status(), "error exporting products");
    arquivo = *std::move(texto);
  } else {
    arquivo = CsvDosProdutos(produtos);
  }

  // The clock is read once, so the file name and exported_at show the same moment.
  const absl::Time agora = agora_();
  const absl::TimeZone& zona = timezone::BusinessZone();
  ::produto::ExportProductsResponse out;
  auto* e = out.mutable_export_();
  e->set_file_content(absl::Base64Escape(arquivo));
  // The time is written without separators, so 14:07:09 ends the name as _140709 before the
  // extension.
  e->set_file_name(absl::StrCat("produtos_", absl::FormatTime("%Y%m%d_%H%M%S", agora, zona),
                                json ? ".json" : ".csv"));
  e->set_content_type(json ? "application/json" : "text/csv");
  if (req.include_metadata()) {
    auto* m = e->mutable_metadata();
    m->set_version("1.0");
    m->set_entity("produto");
    m->set_exported_at(absl::FormatTime(absl::RFC3339_sec, agora, zona));
    // Counts the products in the file, without the CSV header line.
    m->set_total_records(static_cast<int64_t>(produtos.size()));
    m->set_org_id(models::GetOrgFromContext(ctx).id());
  }
  return out;
}

}  // namespace dv::produto
