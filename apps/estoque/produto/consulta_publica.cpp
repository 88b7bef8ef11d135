/*
 * Looks up products in a public database by barcode or by name and turns the answers into the
 * program's own product message. A request is checked first, then fetched over HTTP as JSON, read
 * into a plain record and finally normalised. A product that is not found gives an empty list,
 * while a failed fetch gives one fixed error and a log entry. The object keeps only its addresses,
 * the HTTP client and the photo source, all set on construction.
 */
#include "apps/estoque/produto/consulta_publica.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "requests/requests.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::produto {
namespace {

using json = nlohmann::json;

// These names must match the keys read by LeProdutoDaBasePublica; a field missing here would
// arrive empty there.
constexpr char kCampos[] =
    "code,product_name,product_name_pt,brands,quantity,categories,image_front_url";
constexpr size_t kNomeMaximo = 60;
constexpr size_t kTrechoDoErro = 300;

// A missing key or a value of another type gives empty text. Without the type check, get would
// throw on a number or a null.
std::string TextoDoRegistro(const json& r, const char* chave) {
  auto it = r.find(chave);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds a new client from the same options with a limit on the body size, leaving the caller's
// client as it was. A null client passes through and is reported by Get.
std::shared_ptr<const requests::Client> Limitado(std::shared_ptr<const requests::Client> c) {
  if (!c) return c;
  requests::ClientOptions o = c->options();
  o.max_body = kRespostaMaximaDaBasePublica;
  return std::make_shared<requests::Client>(std::move(o));
}

bool Palavra(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool Branco(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

EnderecosDaBasePublica EnderecosPadraoDaBasePublica(EnderecosDaBasePublica e) {
  if (e.produto.empty()) e.produto = "https://world.openfoodfacts.org";
  if (e.busca.empty()) e.busca = "https://search.openfoodfacts.org";
  if (e.site.empty()) e.site = "https://orvantel.com.br";
  return e;
}

ProdutoDaBasePublica LeProdutoDaBasePublica(const json& r) {
  ProdutoDaBasePublica p;
  // Anything but an object gives an empty record, which ConsultaDadosPublicos later drops for
  // having no name.
  if (!r.is_object()) return p;
  p.code = TextoDoRegistro(r, "code");
  p.product_name = TextoDoRegistro(r, "product_name");
  p.product_name_pt = TextoDoRegistro(r, "product_name_pt");
  p.quantity = TextoDoRegistro(r, "quantity");
  p.categories = TextoDoRegistro(r, "categories");
  p.image_front_url = TextoDoRegistro(r, "image_front_url");
  // Either a list of texts or one text split at ","; anything else: none.
  if (auto it = r.find("brands"); it != r.end()) {
    if (it->is_array()) {
      for (const auto& b : *it) {
        if (b.is_string()) p.brands.push_back(b.get<std::string>());
      }
    } else if (it->is_string()) {
      // StrSplit keeps its own copy of the temporary string, so the pieces stay valid during the
      // loop; each is then copied into the record.
      for (absl::string_view b : absl::StrSplit(it->get<std::string>(), ',')) {
        p.brands.emplace_back(b);
      }
    }
  }
  return p;
}

// Reads a number and a unit at the start of the text: "500 g" gives 500 / 1000 = 0.5 and "1,5 kg"
// gives 1.5. Zero means unknown, as for "6 x 350 g", where no known unit follows the 6.
double PesoEmKg(std::string_view q) {
  size_t i = 0;
  while (i < q.size() && Branco(q[i])) ++i;
  const size_t inicio = i;
  while (i < q.size() && ((q[i] >= '0' && q[i] <= '9') || q[i] == '.' || q[i] == ',')) ++i;
  if (i == inicio) return 0;
  std::string numero(q.substr(inicio, i - inicio));
  while (i < q.size() && Branco(q[i])) ++i;
  auto unidade = [&](std::string_view u) {
    if (q.size() - i < u.size()) return false;
    for (size_t k = 0; k < u.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(q[i + k])) != u[k]) return false;
    }
    // The unit must end where the word ends, so "10 gr" is not read as grams.
    const size_t fim = i + u.size();
    return fim == q.size() || !Palavra(q[fim]);
  };
  double divisor = 0;
  if (unidade("kg")) {
    divisor = 1;
  } else if (unidade("g")) {
    divisor = 1000;
  } else if (unidade("mg")) {
    divisor = 1000000;
  } else {
    return 0;
  }
  for (char& c : numero) {
    if (c == ',') c = '.';
  }
  // Only digits and at most one point: "1.000,5" names no number.
  if (std::count(numero.begin(), numero.end(), '.') > 1) return 0;
  double v = 0;
  // A lone "." fails to parse, and a number too large becomes infinite; both give zero.
  if (!absl::SimpleAtod(numero, &v) || !std::isfinite(v)) return 0;
  return v / divisor;
}

::produto::ProdutoPublico ProdutoPublico(const ProdutoDaBasePublica& r, std::string_view pedido) {
  ::produto::ProdutoPublico p;
  // The record's own barcode wins. The requested one fills in when it has no digits, and in a
  // search by name that is empty too.
  std::string codigo = str::OnlyNumbers(r.code);
  if (codigo.empty()) codigo = std::string(pedido);
  p.set_codigo_barra(codigo);
  std::string nome = str::TrimSpace(r.product_name_pt);
  if (nome.empty()) nome = str::TrimSpace(r.product_name);
  p.set_nome(str::FirstChars(nome, kNomeMaximo));
  for (const auto& b : r.brands) {
    std::string marca = str::TrimSpace(b);
    if (!marca.empty()) {
      p.set_marca(std::move(marca));
      break;
    }
  }
  p.set_quantidade(str::TrimSpace(r.quantity));
  p.set_peso_liquido(PesoEmKg(r.quantity));
  // There is no break here, unlike with the brand, so the last usable category wins. Entries with
  // a colon are skipped: "Bebidas, en:beers, Cervejas" gives Cervejas.
  for (absl::string_view c : absl::StrSplit(r.categories, ',')) {
    std::string cat = str::TrimSpace(ToStd(c));
    if (!cat.empty() && cat.find(':') == std::string::npos) p.set_categoria(std::move(cat));
  }
  p.set_foto_url(str::TrimSpace(r.image_front_url));
  p.set_fonte(kFonteBasePublica);
  return p;
}

ConsultaPublica::ConsultaPublica(EnderecosDaBasePublica enderecos,
                                 std::shared_ptr<const requests::Client> cliente,
                                 std::shared_ptr<const FotosDoCatalogo> fotos)
    : enderecos_(EnderecosPadraoDaBasePublica(std::move(enderecos))),
      cliente_(Limitado(std::move(cliente))),
      fotos_(std::move(fotos)) {}

absl::StatusOr<bool> ConsultaPublica::Get(const Context& ctx, const std::string& url,
                                          json* alvo) const {
  if (!cliente_) return absl::FailedPreconditionError("consulta pública sem cliente de saída");
  requests::ClientRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"},
                 {"User-Agent", absl::StrCat("Orvantel/1.0 (+", enderecos_.site, ")")}};
  auto r = cliente_->Do(ctx, req);
  if (!r.ok()) return r.status();
  // Not found is a normal answer and returns false, which keeps it apart from the failures below.
  if (r->status == 404) return false;
  if (r->status != 200) {
    return absl::UnavailableError(
        absl::StrFormat("HTTP %d: %s", r->status, r->body.substr(0, kTrechoDoErro)));
  }
  *alvo = json::parse(r->body, nullptr, false);
  // Parsing runs with exceptions off, so malformed text shows up as a discarded value.
  if (alvo->is_discarded()) return absl::DataLossError("resposta da base pública não é JSON");
  return true;
}

absl::StatusOr<std::vector<ProdutoDaBasePublica>> ConsultaPublica::PorCodigo(
    const Context& ctx, const std::string& codigo) const {
  json resposta;
  // The code goes into the path unescaped, which relies on the caller having reduced it to digits.
  auto achou = Get(
      ctx, absl::StrCat(enderecos_.produto, "/api/v2/product/", codigo, ".json?fields=", kCampos),
      &resposta);
  if (!achou.ok()) return achou.status();
  std::vector<ProdutoDaBasePublica> out;
  if (!*achou || !resposta.is_object()) return out;
  auto status = resposta.find("status");
  // The type is checked before get, and a status other than 1 counts as not found.
  if (status == resposta.end() || !status->is_number_integer() || status->get<int64_t>() != 1) {
    return out;
  }
  if (auto p = resposta.find("product"); p != resposta.end())
    out.push_back(LeProdutoDaBasePublica(*p));
  return out;
}

absl::StatusOr<std::vector<ProdutoDaBasePublica>> ConsultaPublica::PorNome(
    const Context& ctx, const std::string& nome) const {
  json resposta;
  const std::string url =
      absl::StrCat(enderecos_.busca, "/search?fields=", requests::QueryEscape(kCampos),
                   "&langs=pt&page_size=5&q=", requests::QueryEscape(nome));
  auto achou = Get(ctx, url, &resposta);
  if (!achou.ok()) return achou.status();
  std::vector<ProdutoDaBasePublica> out;
  if (!*achou || !resposta.is_object()) return out;
  if (auto hits = resposta.find("hits"); hits != resposta.end() && hits->is_array()) {
    for (const auto& h : *hits) out.push_back(LeProdutoDaBasePublica(h));
  }
  return out;
}

absl::StatusOr<::produto::ConsultaDadosPublicosResponse> ConsultaPublica::ConsultaDadosPublicos(
    const Context& ctx, const ::produto::ConsultaDadosPublicosRequest& req) const {
  const std::string codigo = str::OnlyNumbers(req.codigo_barra());
  const std::string nome = str::TrimSpace(req.nome());
  absl::StatusOr<std::vector<ProdutoDaBasePublica>> achados;
  // A barcode takes precedence, and the name is then ignored. Both inputs are checked before any
  // request goes out.
  if (!codigo.empty()) {
    if (!validation::IsValidEan(codigo)) {
      return grpcutil::ErrorInvalidArgument("Código de barras inválido: confira os dígitos.");
    }
    achados = PorCodigo(ctx, codigo);
  } else {
    if (str::CharCount(nome) < 3) {
      return grpcutil::ErrorInvalidArgument(
          "Informe o código de barras ou o nome do produto, com pelo menos 3 letras.");
    }
    achados = PorNome(ctx, nome);
  }
  if (!achados.ok()) {
    // The cause goes to the log, and the caller receives the fixed message instead.
    log::Warn("consulta à base pública de produtos falhou", {log::Err(achados.status())});
    return absl::UnavailableError(kBasePublicaSemResposta);
  }
  ::produto::ConsultaDadosPublicosResponse out;
  for (const auto& r : *achados) {
    auto p = ProdutoPublico(r, codigo);
    if (p.nome().empty()) continue;
    // A photo from the program's own catalogue replaces the public one when the barcode has one
    // there.
    if (auto foto = UrlFotoCatalogo(fotos_.get(), p.codigo_barra()); !foto.empty()) {
      p.set_foto_url(std::move(foto));
    }
    *out.add_produtos() = std::move(p);
  }
  return out;
}

}  // namespace dv::produto
