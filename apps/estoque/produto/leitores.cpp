/*
 * Turns the source of an import, be it a ready list, a CSV or a JSON text, into products in source
 * order behind one reader interface. The factories near the end only store their input; decoding
 * happens in GetProducts, which leaves that input untouched and so can be called again. CSV rows
 * are mapped column by column, with missing columns read as empty and unreadable numbers as 0.
 * JSON objects are first rewritten, CSV column names included, into keys the protobuf parser
 * accepts. Text that cannot be read as a whole gives an InvalidArgument error.
 */
#include "apps/estoque/produto/leitores.h"

#include <cmath>
#include <functional>
#include <map>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "apps/estoque/produto/catalogo.h"
#include "apps/estoque/produto/identifica.h"
#include "base/log.h"
#include "base/strings.h"
#include "date/date.h"
#include "file/files.h"
#include "file/planilha.h"
#include "google/protobuf/util/json_util.h"
#include "str/strings.h"

namespace dv::produto {
namespace {

using json = nlohmann::json;
using ::produto::Produto;

// Commas as points; unreadable or not finite: 0.
double Decimal(std::string_view texto) {
  // "7,9" reads as 7.9, but "1.234,56" turns into "1.234.56", which is no number and gives 0.
  std::string t(texto);
  for (char& c : t) {
    if (c == ',') c = '.';
  }
  double v = 0;
  // SimpleAtod accepts "inf" and "nan" as numbers, so a successful parse still needs the finite
  // check.
  if (!absl::SimpleAtod(t, &v) || !std::isfinite(v)) return 0;
  return v;
}

double NaoNegativo(double v) { return v < 0 ? 0 : v; }

// A whole number (32 bits) of the fraction-dropped value.
int32_t Inteiro(double v) {
  // Converting a double outside the 32-bit range to an integer is undefined behaviour, so such
  // values become 0 before the cast: 2.9 gives 2, 3e9 gives 0. Truncating first lets 2147483647.5
  // still fit.
  if (!std::isfinite(v)) return 0;
  v = std::trunc(v);
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}

// Hands out a copy of the list, so the reader keeps its own for a further call.
class DaLista final : public LeitorDeProdutos {
 public:
  explicit DaLista(std::vector<Produto> p) : p_(std::move(p)) {}
  absl::StatusOr<std::vector<Produto>> GetProducts() const override { return p_; }

 private:
  std::vector<Produto> p_;
};

const std::string& Coluna(const file::RegistroCsv& linha, const char* nome) {
  // The empty string is static because the function returns a reference, which must stay valid
  // when the column is missing.
  static const std::string kVazio;
  auto it = linha.find(nome);
  return it == linha.end() ? kVazio : it->second;
}

Produto DaLinha(const file::RegistroCsv& l) {
  Produto p;
  auto col = [&](const char* n) -> const std::string& { return Coluna(l, n); };
  p.set_nome(str::UpperNoSpaceNoAccent(col("nome")));
  if (const std::string& d = col("datacadastro"); !d.empty()) {
    const auto lida = date::FromString(d);
    // A date that cannot be read leaves the creation time unset and does not reject the row.
    if (!lida.IsZero()) {
      if (auto ts = date::TimeToTimestamp(lida, "UTC")) *p.mutable_createdat() = *ts;
    }
  }
  p.set_codigoproduto(CodigoNormalizado(col("codigo")));
  p.set_codigobarra(str::OnlyNumbers(col("codigoean")));
  // The reference goes in before the similar codes, so it is the first code of the product: R1 and
  // "R2,R3" give R1, R2, R3. The CSV export relies on the same order.
  for (auto& c : SplitReferenceCodes(col("referencia"))) p.add_codes(std::move(c));
  for (auto& c : SplitReferenceCodes(col("similares"))) p.add_codes(std::move(c));
  p.set_ncm(str::OnlyNumbers(col("ncm")));
  p.set_cest(str::OnlyNumbers(col("cest")));
  p.set_categorianome(str::UpperNoSpaceNoAccent(col("categoria")));
  p.set_fabricantenome(str::UpperNoSpaceNoAccent(col("fabricante")));
  p.set_aplicacao(str::UpperNoSpaceNoAccent(col("aplicacao")));
  // The cleaned text only decides whether there is a location at all, so a cell of blanks adds
  // none; what is stored is the cell as it came.
  if (const std::string& loc = col("localizacao"); !str::UpperNoSpaceNoAccent(loc).empty()) {
    auto* l = p.add_localizacoes();
    l->set_estoque_nome(kEstoquePadrao);
    l->set_localizacao(loc);
  }
  const double quantidade = NaoNegativo(Decimal(col("quantidade")));
  p.set_quantidadeimportar(quantidade);
  // A quantity with a fraction, such as 2.5, marks the product as divisible; 3 leaves the flag
  // unset.
  if (quantidade != std::trunc(quantidade)) p.set_isfracionavel(true);
  p.set_quantidadeembalagem(Inteiro(Decimal(col("quantidadeEmbalagem"))));
  p.set_segmentonome(str::UpperNoSpaceNoAccent(col("segmento")));
  p.set_quantidademinima(NaoNegativo(Decimal(col("estoqueminimo"))));
  p.set_quantidademaxima(NaoNegativo(Decimal(col("estoquemaximo"))));
  p.set_un(str::UpperNoSpaceNoAccent(col("un")));
  p.set_valorunitario(Decimal(col("precovenda")));
  p.set_precovendaaprazo(Decimal(col("precoaprazo")));
  p.set_precovendaatacado(Decimal(col("precoatacado")));
  p.set_precoultimacompra(Decimal(col("precocompra")));
  p.set_precocusto(Decimal(col("precocusto")));
  p.set_pesobruto(Decimal(col("pesoBruto")));
  p.set_pesoliquido(Decimal(col("pesoLiquido")));
  return p;
}

class DoCsv final : public LeitorDeProdutos {
 public:
  explicit DoCsv(std::string arquivo) : arquivo_(std::move(arquivo)) {}
  absl::StatusOr<std::vector<Produto>> GetProducts() const override {
    // Accents are removed before the text is split, so the header names lose them as well as the
    // cells.
    std::string texto = str::RemoveAccent(file::DecodeISO88591(file::Base64ToBytes(arquivo_)));
    // A spreadsheet's byte-order mark would hide the first column's name.
    if (texto.rfind("\xEF\xBB\xBF", 0) == 0) texto.erase(0, 3);
    auto linhas = file::CsvRegistros(texto, ';', true);
    if (!linhas.ok()) {
      // The parser's own message goes to the log only; the caller gets the fixed text.
      log::Warn(
          absl::StrFormat("%s. error retornado : %s", kCsvIlegivel, linhas.status().message()));
      return absl::InvalidArgumentError(kCsvIlegivel);
    }
    if (linhas->empty()) return absl::InvalidArgumentError(kCsvSemLinhas);
    std::vector<Produto> out;
    for (size_t i = 0; i < linhas->size(); ++i) {
      // A row without a name is logged and left out. If no row has one, the result is an empty
      // list with an OK status, unlike a file without rows, which is an error.
      if (Coluna((*linhas)[i], "nome").empty()) {
        log::Warn(absl::StrFormat("registro na linha %d nao é compatível", i + 1));
        continue;
      }
      out.push_back(DaLinha((*linhas)[i]));
    }
    return out;
  }

 private:
  std::string arquivo_;
};

class DoJson final : public LeitorDeProdutos {
 public:
  explicit DoJson(std::string arquivo) : arquivo_(std::move(arquivo)) {}
  absl::StatusOr<std::vector<Produto>> GetProducts() const override {
    std::string texto = file::Base64ToBytes(arquivo_);
    // When Base64 decoding yields nothing, the input is tried as plain JSON text.
    if (texto.empty()) texto = arquivo_;
    // With exceptions turned off, the parser reports bad text through a discarded value, checked
    // below.
    json lido = json::parse(texto, nullptr, false);
    std::string falha;
    if (lido.is_discarded()) {
      falha = "o texto não é um JSON válido";
    } else if (!lido.is_array()) {
      falha = "esperado um array de objetos";
    } else {
      for (const auto& o : lido) {
        // One element that is not an object refuses the whole file, so [{}, 3] fails, while an
        // empty array passes and gives no products.
        if (!o.is_object()) falha = "esperado um array de objetos";
      }
    }
    if (!falha.empty()) {
      return absl::InvalidArgumentError(absl::StrCat("erro ao fazer parse do JSON: ", falha));
    }
    google::protobuf::util::JsonParseOptions opcoes;
    // Extra keys in a record are skipped instead of failing its parse.
    opcoes.ignore_unknown_fields = true;
    std::vector<Produto> out;
    for (auto& o : lido) {
      NormalizeMapForProto(o);
      std::string item;
      try {
        // dump throws on a string that is not valid UTF-8; that item is logged and left out, and
        // the loop goes on.
        item = o.dump();
      } catch (const json::exception& e) {
        log::Error(absl::StrCat("erro ao serializar item normalizado: ", e.what()));
        continue;
      }
      Produto p;
      if (auto st = google::protobuf::util::JsonStringToMessage(item, &p, opcoes); !st.ok()) {
        log::Error(absl::StrCat("erro ao fazer parse do json para estrutura do modelo de Produto: ",
                                std::string(st.message())));
      }
      out.push_back(std::move(p));
    }
    return out;
  }

 private:
  std::string arquivo_;
};

// Builds the codes array from the two CSV-style keys: referencia "R1" and similares "R2,R3" give
// R1, R2, R3. A codigoReferencia text already in the object goes in front of them.
void ApplyReferenceCodesAliases(json& o) {
  std::optional<std::string> referencia, similares;
  for (auto [chave, destino] : {std::pair{"referencia", &referencia}, {"similares", &similares}}) {
    auto it = o.find(chave);
    if (it != o.end() && it->is_string()) {
      *destino = it->get<std::string>();
      // Taken out here so that the alias table, applied afterwards, does not also copy referencia
      // into codigoReferencia. A value that is not a string stays for that table.
      o.erase(it);
    }
  }
  if (!referencia && !similares) return;
  // An existing codes key wins; the two aliases are already erased by now and their values are
  // dropped.
  if (o.contains("codes")) return;
  json codes = json::array();
  if (auto it = o.find("codigoReferencia"); it != o.end() && it->is_string()) {
    codes.push_back(it->get<std::string>());
  }
  for (const auto* t : {&referencia, &similares}) {
    if (!*t) continue;
    for (auto& c : SplitReferenceCodes(**t)) codes.push_back(std::move(c));
  }
  o["codes"] = std::move(codes);
}

void ApplyCsvJsonAliases(json& o) {
  // Has to run before the table below, which would otherwise rename referencia before it could be
  // split into codes.
  ApplyReferenceCodesAliases(o);
  static const std::pair<const char*, const char*> kAliases[] = {
      {"codigo", "codigoProduto"},           {"codigoean", "codigoBarra"},
      {"referencia", "codigoReferencia"},    {"categoria", "categoriaNome"},
      {"fabricante", "fabricanteNome"},      {"segmento", "segmentoNome"},
      {"quantidade", "quantidadeImportar"},  {"estoqueminimo", "quantidadeMinima"},
      {"estoquemaximo", "quantidadeMaxima"}, {"precovenda", "valorUnitario"},
      {"precoaprazo", "precoVendaAprazo"},   {"precoatacado", "precoVendaAtacado"},
      {"precocompra", "precoUltimaCompra"},  {"precocusto", "precoCusto"},
  };
  for (const auto& [alias, alvo] : kAliases) {
    auto it = o.find(alias);
    if (it == o.end()) continue;
    // The value is moved out before the erase, which invalidates the iterator. If the object has
    // both names, the target key keeps its value and the alias is discarded.
    json valor = std::move(*it);
    o.erase(alias);
    if (!o.contains(alvo)) o[alvo] = std::move(valor);
  }
}

}  // namespace

std::unique_ptr<LeitorDeProdutos> LeitorDaLista(std::vector<::produto::Produto> produtos) {
  return std::make_unique<DaLista>(std::move(produtos));
}
// Takes the file still in Base64; a malformed file shows up only when GetProducts is called.
std::unique_ptr<LeitorDeProdutos> LeitorCsv(std::string arquivo) {
  return std::make_unique<DoCsv>(std::move(arquivo));
}
std::unique_ptr<LeitorDeProdutos> LeitorJson(std::string arquivo) {
  return std::make_unique<DoJson>(std::move(arquivo));
}

std::vector<std::string> SplitReferenceCodes(std::string_view texto) {
  // The pieces are collected in a protobuf repeated field because NormalizeCodes takes its codes
  // in that form.
  google::protobuf::RepeatedPtrField<std::string> partes;
  for (absl::string_view p : absl::StrSplit(ToAbsl(texto), ',')) partes.Add(std::string(p));
  return NormalizeCodes(partes);
}

// Edits the object in place and does nothing to other JSON values. The aliases are applied before
// the package quantity is treated, so that step works on the final keys.
void NormalizeMapForProto(json& o) {
  if (!o.is_object()) return;
  for (const char* k :
       {"fields", "estoques", "estoquesList", "historicoPreco", "composicao", "grade", "fotos"}) {
    // Removed whatever they hold, so a file cannot bring its own stock balances, price history or
    // composition into the product.
    o.erase(k);
  }
  ApplyCsvJsonAliases(o);
  for (const char* k :
       {"importadoEm", "fields", "foto", "ecommerce", "createdAt", "updatedAt", "deletedAt"}) {
    if (auto it = o.find(k); it != o.end() && it->is_null()) o.erase(it);
  }
  // Brings the package quantity to a 32-bit integer: 2.7 becomes 2 and " 12 " becomes 12, while an
  // empty, fractional or too large text becomes 0. Null counts as absent.
  if (auto it = o.find("quantidadeEmbalagem"); it != o.end()) {
    if (it->is_null()) {
      o.erase(it);
    } else if (it->is_number()) {
      *it = Inteiro(it->get<double>());
    } else if (it->is_string()) {
      int32_t v = 0;
      const std::string t = str::TrimSpace(it->get<std::string>());
      if (t.empty() || !absl::SimpleAtoi(t, &v)) v = 0;
      *it = v;
    }
  }
  for (const char* k : {"foto", "ecommerce"}) {
    // Objects under these two keys are dropped as the nulls were above, so neither form reaches
    // the protobuf parser.
    if (auto it = o.find(k); it != o.end() && it->is_object()) o.erase(it);
  }
}

}  // namespace dv::produto
