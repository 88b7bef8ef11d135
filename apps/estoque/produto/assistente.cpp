/*
 * Asks an AI model for help with a product in three ways: SEO texts for the shop, a Brazilian tax
 * classification, and product fields read from a package photo. Each request is checked, the
 * records it depends on are read through the services and callbacks held in d_, and a prompt is
 * built from them. The SEO path gets plain text back and cuts the JSON out itself, while the other
 * two hand d_.json a callback that decodes the reply. Model output counts as a guess: lengths are
 * cut, and tax codes, barcodes, categories and brands are checked or looked up before they reach
 * the response. The methods are const and return suggestions and warnings; they send no request to
 * save the product.
 */
#include "apps/estoque/produto/assistente.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/estoque/produto/servico.h"
#include "base/log.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "nlohmann/json.hpp"
#include "number/number.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::produto {
namespace {

using json = nlohmann::json;
using ::produto::Produto;

// The four keys named here are the ones GenerateSeoMeta reads, so a renamed key must change in
// both places. The title, description and slug lengths are also enforced in code after the reply.
constexpr char kSistemaSeo[] =
    "Voce e um especialista em SEO de e-commerce para o mercado brasileiro. Voce recebe os dados "
    "de um produto e deve devolver um JSON valido com: meta_title (no maximo 60 caracteres, "
    "comecando pelo termo principal, sem clickbait e evitando repetir o nome da marca da loja); "
    "meta_description (entre 140 e 160 caracteres: beneficio, caracteristica e uma chamada leve "
    "para a acao); slug (kebab-case, sem acentos, sem stop words, no maximo 60 caracteres, sem o "
    "id ou o codigo do produto); keywords (de 3 a 6 termos relevantes e separados, sem "
    "hashtags). Regras: portugues do Brasil; nenhum atributo que nao esteja nos dados "
    "informados; nada de superlativos vazios (incrivel, melhor, top); nenhum preco; sem markdown "
    "e sem texto fora do JSON.";

// SugereFiscalIa reads the keys listed here, and IndicePorRef understands the p1, p2 form of ref.
// The list of codes the text speaks of travels in the user message, not in this prompt.
constexpr char kSistemaFiscal[] =
    "Você é um especialista na classificação fiscal de mercadorias no Brasil. Para cada produto "
    "informe: ncm (até 3 códigos NCM de 8 dígitos, do mais provável para o menos provável); "
    "cclasstrib (o código de classificação tributária do IBS e da CBS escolhido da lista "
    "enviada; use 000001, tributação integral, quando o produto não estiver claramente em um "
    "tratamento diferenciado, pois os códigos de redução valem só para os produtos dos anexos "
    "da LC 214/2025); st (true só quando o produto costuma ter ICMS por substituição "
    "tributária, como bebidas, cigarros, combustíveis, autopeças, material de construção, "
    "higiene, limpeza e medicamentos; senão false); confianca (alta, media ou baixa) e motivo "
    "(uma frase curta). Não invente NCM nem código fora da lista. Responda só com JSON, sem "
    "texto em volta, no formato de um objeto com a chave itens, contendo um objeto por produto "
    "com ref (p1, p2, …), ncm (lista de textos), cclasstrib, st, confianca e motivo.";

// Must end with the "Categorias:" heading, because LeFotoIa appends one "- name" line per category
// straight after it. The empty and zero defaults match what CampoDaIa and NumeroLeniente give for
// absent keys.
constexpr char kSistemaFoto[] =
    "Você lê a foto da embalagem, do rótulo ou da etiqueta de um produto para o cadastro de "
    "uma empresa brasileira. Responda só com JSON, sem texto em volta, em um objeto com as "
    "chaves: {\"nome\":\"\",\"marca\":\"\",\"codigo_barras\":\"\",\"unidade\":\"UN\","
    "\"conteudo\":\"\",\"peso_liquido_kg\":0,\"descricao\":\"\",\"categoria\":\"\"}.\n"
    "- nome: o nome com que o produto deve ser vendido, no máximo 60 caracteres, com tipo, "
    "marca, variação e conteúdo (exemplo: REFRIGERANTE COLA ZERO MARCA X LATA 350ML).\n"
    "- marca: a marca ou o fabricante.\n"
    "- codigo_barras: os dígitos do código de barras (EAN), só quando legíveis.\n"
    "- unidade: a unidade de venda, uma de UN, KG, L, CX, PCT, FD, M, M2.\n"
    "- conteudo: o conteúdo como impresso (como 1 L, 500 g, 12 x 350 ml).\n"
    "- peso_liquido_kg: o peso líquido em kg quando o conteúdo for um peso.\n"
    "- descricao: uma frase curta do que é o produto.\n"
    "- categoria: a categoria da lista abaixo que servir, escrita como na lista; vazia quando "
    "nenhuma servir.\n"
    "O que não aparece na foto fica vazio ou zero; não invente nada.\n"
    "Categorias:";

// Only classifications whose CST is in this set are offered to the model, and only those are
// accepted back from it. The function-local static is built on first use, so it doesn't depend on
// initialization order across files.
const std::set<std::string>& CstsDeProduto() {
  static const std::set<std::string> k = {"000", "200", "410", "510", "515", "620"};
  return k;
}

// A missing key, a null and a value of another type all come back as an empty string, so callers
// have a single "not answered" case to test and a badly typed reply can't throw.
std::string CampoDaIa(const json& o, const char* chave) {
  auto it = o.find(chave);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON number, or a text with blanks and quotes removed and a decimal
// comma; anything else 0.
double NumeroLeniente(const json& o, const char* chave) {
  auto it = o.find(chave);
  if (it == o.end()) return 0;
  if (it->is_number()) {
    const double v = it->get<double>();
    return std::isfinite(v) ? v : 0;
  }
  if (!it->is_string()) return 0;
  std::string t;
  for (char c : it->get<std::string>()) {
    // "0,350" becomes "0.350" and parses as 0.35. A unit or a thousands separator makes the whole
    // text fail: "0,350 kg" turns into "0.350kg" and "1.234,5" into "1.234.5", and both give 0.
    if (c == ',') c = '.';
    if (c != ' ' && c != '"' && c != '\'' && c != '\t') t += c;
  }
  double v = 0;
  if (!absl::SimpleAtod(t, &v) || !std::isfinite(v)) return 0;
  return v;
}

// Only a real JSON true counts; the text "true", the number 1 and a missing key are all false.
bool Verdade(const json& o, const char* chave) {
  auto it = o.find(chave);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

absl::Status SemIa() { return grpcutil::ErrorFailedPrecondition(kIaNaoConfigurada); }

}  // namespace

// ---- text pieces ------------------------------------------------------------------

std::string ExtractFirstJSON(std::string_view texto) {
  const std::string t = str::TrimSpace(texto);
  // Spans from the first "{" to the last "}", which drops prose or code fences around the object
  // and keeps nested objects whole. Braces are not paired, so a text with two separate objects
  // yields one span that doesn't parse. With no usable pair the result is empty, which the
  // caller's parse also rejects.
  const size_t inicio = t.find('{');
  const size_t fim = t.rfind('}');
  if (inicio == std::string::npos || fim == std::string::npos || inicio >= fim) return "";
  return t.substr(inicio, fim - inicio + 1);
}

std::string TruncateRunes(std::string_view texto, int limite) {
  // A limit of zero or less means no limit, and the text then comes back untrimmed. Otherwise
  // trimming comes before the cut, so blanks at the ends don't use up the limit.
  if (limite <= 0) return std::string(texto);
  return str::FirstChars(str::TrimSpace(texto), static_cast<size_t>(limite));
}

std::string Slugify(std::string_view texto) { return str::KebabSlug(texto); }

std::string NormalizeSlug(std::string_view slug, std::string_view nome) {
  std::string s = Slugify(slug);
  // The product name stands in when the model gave no slug or nothing of it survived Slugify. The
  // result is still empty if the name leaves nothing either.
  if (s.empty()) s = Slugify(nome);
  // Cut after the slug is made: a cut inside a run may end with "-".
  return str::FirstChars(s, 60);
}

std::string ResumoIa(std::string_view texto, size_t limite) {
  // Extra spaces go before the cut, so the limit is spent on words rather than on padding.
  return str::FirstChars(str::RemoveExtraSpaces(texto), limite);
}

std::string NormalizaConfianca(std::string_view c) {
  // Case and accents are folded first, so "Média" matches "media". Anything unknown, including an
  // empty answer, falls to "baixa", so an unclear reply never looks more certain than it is.
  const std::string n = str::ToLower(str::RemoveAccent(str::TrimSpace(c)));
  return n == "alta" || n == "media" ? n : "baixa";
}

// Turns a ref such as "p2" into a 1-based position, with 0 meaning it names no product. With a
// total of 3, " P2 " gives 2, while "p", "p0", "p4" and "2" give 0. Callers must test for 0 before
// subtracting one to index.
int IndicePorRef(std::string_view ref, int total) {
  const std::string r = str::ToLower(str::TrimSpace(ref));
  if (r.size() < 2 || r[0] != 'p') return 0;
  const std::string_view numero = std::string_view(r).substr(1);
  // SimpleAtoi alone would accept a sign or surrounding blanks, as in "p+1" or "p 1", so only
  // digits are let through. A number too large for int fails in SimpleAtoi and also gives 0.
  for (char c : numero) {
    if (c < '0' || c > '9') return 0;
  }
  int n = 0;
  if (!absl::SimpleAtoi(ToAbsl(numero), &n)) return 0;
  return n >= 1 && n <= total ? n : 0;
}

std::string BuildSeoPrompt(const Produto& p, std::string_view instrucoes) {
  std::string m = "# PRODUTO\n";
  absl::StrAppend(&m, "- Nome: ", p.nome(), "\n");
  // Skips empty values, so the model doesn't see labels with nothing after them. The name is
  // written outside this helper and is present even when empty.
  auto linha = [&](const char* rotulo, const std::string& valor) {
    if (!valor.empty()) absl::StrAppend(&m, rotulo, valor, "\n");
  };
  linha("- Categoria: ", p.categorianome());
  linha("- Segmento: ", p.segmentonome());
  linha("- Fabricante: ", p.fabricantenome());
  linha("- Unidade: ", p.un());
  // Free-text fields are capped to keep a long description from dominating the prompt.
  linha("- Descricao: ", str::FirstChars(str::TrimSpace(p.descricao()), 800));
  linha("- Aplicacao: ", str::FirstChars(str::TrimSpace(p.aplicacao()), 400));
  if (p.has_ecommerce()) {
    const auto& e = p.ecommerce();
    linha("- Descricao curta da loja: ",
          str::FirstChars(str::TrimSpace(e.short_description()), 400));
    if (e.tags_size() > 0)
      absl::StrAppend(&m, "- Tags atuais: ", absl::StrJoin(e.tags(), ", "), "\n");
    if (e.keywords_size() > 0) {
      absl::StrAppend(&m, "- Palavras-chave atuais: ", absl::StrJoin(e.keywords(), ", "), "\n");
    }
  }
  // The user's note gets its own section after the product data, and the heading is left out when
  // the note is blank.
  if (const std::string obs = str::TrimSpace(instrucoes); !obs.empty()) {
    absl::StrAppend(&m, "\n# OBSERVACAO DO USUARIO\n", obs, "\n");
  }
  absl::StrAppend(&m, "\nGere o JSON com meta_title, meta_description, slug e keywords.");
  return m;
}

// ---- SEO ------------------------------------------------------------------------------

absl::StatusOr<::produto::GenerateSeoMetaResponse> AssistenteDeProduto::GenerateSeoMeta(
    const Context& ctx, const ::produto::GenerateSeoMetaRequest& req) const {
  if (str::TrimSpace(req.id()).empty()) {
    return grpcutil::ErrorInvalidArgument("id do produto nao informado");
  }
  ::produto::GetProdutoRequest get;
  get.set_id(req.id());
  auto lido = d_.produtos->server().Get(ctx, get);
  if (!lido.ok()) return lido.status();
  if (!lido->has_produto()) return grpcutil::ErrorNotFound("produto nao encontrado");
  const Produto& p = lido->produto();
  // Tested after the product is read, so an unknown id is reported as such even when no AI is
  // configured.
  if (!d_.texto) return SemIa();
  auto resposta = d_.texto(ctx, {.funcao = "ai.text.generate",
                                 .integracao = req.ai_integration_id(),
                                 .sistema = kSistemaSeo,
                                 .mensagem = BuildSeoPrompt(p, req.additional_instructions())});
  if (!resposta.ok()) {
    // Business-rule errors reach the user as they are. Other failures are logged with their
    // detail, and the user gets only a general message.
    if (grpcutil::ErrorIsBusinessRule(resposta.status())) return resposta.status();
    log::Error("ai/produto/seo: erro na chamada LLM", {log::Err(resposta.status())});
    return grpcutil::ErrorInternal("erro ao gerar SEO com IA");
  }
  // Parsing with exceptions off turns bad text into a discarded value. That becomes an empty
  // object, so an unreadable reply ends in the same meta_title error as a reply without a title.
  json seo = json::parse(ExtractFirstJSON(*resposta), nullptr, false);
  if (!seo.is_object()) seo = json::object();
  // The title is the one field the call can't do without. A missing description or keyword list
  // just stays empty, and the slug falls back to the product name.
  const std::string titulo = CampoDaIa(seo, "meta_title");
  if (str::TrimSpace(titulo).empty()) {
    return grpcutil::ErrorInternal("a IA nao retornou meta_title valido");
  }
  ::produto::GenerateSeoMetaResponse out;
  out.set_meta_title(TruncateRunes(titulo, 60));
  out.set_meta_description(TruncateRunes(CampoDaIa(seo, "meta_description"), 160));
  out.set_slug(NormalizeSlug(CampoDaIa(seo, "slug"), p.nome()));
  if (auto k = seo.find("keywords"); k != seo.end() && k->is_array()) {
    for (const auto& w : *k) {
      if (w.is_string()) out.add_keywords(w.get<std::string>());
    }
  }
  return out;
}

// ---- fiscal suggestion ------------------------------------------------------------------

absl::StatusOr<std::vector<Produto>> AssistenteDeProduto::ProdutosParaSugestaoFiscal(
    const Context& ctx, const ::produto::SugereFiscalIaRequest& req) const {
  // Ids take precedence: when both are sent, the inline product is ignored.
  if (req.ids_size() > 0) {
    if (req.ids_size() > kProdutosPorSugestaoFiscal) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrFormat("Selecione até %d produtos por vez.", kProdutosPorSugestaoFiscal));
    }
    ::produto::ListProdutoRequest lista;
    // Ids that aren't found are dropped silently, and it is an error only when nothing remains.
    // The result follows the order of the List reply, not of the request, so callers must match
    // suggestions by product id.
    for (const auto& id : req.ids()) lista.mutable_filter()->add_ids(id);
    lista.mutable_filter()->set_limit(req.ids_size());
    lista.set_ignoresituacaopadrao(true);
    auto r = d_.produtos->server().List(ctx, lista);
    if (!r.ok()) return r.status();
    std::vector<Produto> out;
    for (const auto& p : r->produtolist()) {
      // Variation children are left out of the suggestion, so a request holding only children ends
      // in the not-found error below.
      if (p.has_variation() && p.variation().is_variation_child()) continue;
      out.push_back(p);
    }
    if (out.empty()) {
      return grpcutil::ErrorNotFound("Nenhum dos produtos informados foi encontrado.");
    }
    return out;
  }
  // A product sent inline needs only a name; its data is used as given, without a read from the
  // product service.
  if (req.has_produto() && !str::TrimSpace(req.produto().nome()).empty()) {
    return std::vector<Produto>{req.produto()};
  }
  return grpcutil::ErrorInvalidArgument("Informe o produto ou os produtos para a sugestão fiscal.");
}

namespace {

// One product's answer exactly as the model wrote it. Nothing here has been checked yet: the codes
// only count after SugereFiscalIa finds them in the loaded tables.
struct ItemFiscal {
  std::vector<std::string> ncm;
  std::string cclasstrib;
  bool st = false;
  std::string confianca, motivo;
};

using Ncms = std::map<std::string, ::Ncm>;

// Adds the asked codes to tabela and keeps what is already there, so it can be called in several
// rounds. A code the lookup doesn't return stays absent, and callers read that absence as "does
// not exist". The set is taken by value because it is trimmed in place.
absl::Status CarregaNcms(const Context& ctx,
                         const ConsultaDe<::ListNcmRequest, ::ListNcmResponse>& ncms,
                         std::set<std::string> codigos, Ncms& tabela) {
  for (auto it = codigos.begin(); it != codigos.end();) {
    // erase returns the following iterator, which keeps the loop valid while entries are removed.
    it = tabela.count(*it) ? codigos.erase(it) : std::next(it);
  }
  // Leaves before the request, since a list call with no codes would no longer be limited to the
  // codes wanted here.
  if (codigos.empty()) return absl::OkStatus();
  ::ListNcmRequest req;
  for (const auto& c : codigos) req.add_ncm(c);
  req.set_skip_ibpt_auto_register(true);
  auto r = ncms(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("erro ao conferir os NCMs na tabela: ", r.status().message()));
  }
  for (const auto& n : r->ncmlist()) tabela[n.codigo()] = n;
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<::produto::SugereFiscalIaResponse> AssistenteDeProduto::SugereFiscalIa(
    const Context& ctx, const ::produto::SugereFiscalIaRequest& req) const {
  auto produtos = ProdutosParaSugestaoFiscal(ctx, req);
  if (!produtos.ok()) return produtos.status();
  auto tabela = d_.classificacoes(ctx, {});
  if (!tabela.ok()) {
    if (grpcutil::ErrorIsBusinessRule(tabela.status())) return tabela.status();
    return grpcutil::ErrorInternal(absl::StrCat(
        "erro ao buscar a tabela de classificação tributária: ", tabela.status().message()));
  }
  // Serves twice: as the list printed in the prompt and, later, as the check on the code the model
  // picked. Being a map, it prints in code order, so the same table gives the same prompt text.
  std::map<std::string, ::tributacao::ClassificacaoTributaria> classificacoes;
  for (const auto& c : tabela->classificacoes()) {
    if (CstsDeProduto().count(c.cst())) classificacoes[c.codigo()] = c;
  }

  std::string m =
      "Produtos (ref | nome | descrição | aplicação | unidade | categoria | fabricante | GTIN | "
      "NCM "
      "atual | CEST atual | código ANP):\n";
  for (size_t i = 0; i < produtos->size(); ++i) {
    const Produto& p = (*produtos)[i];
    // The ref is the vector position plus one, which IndicePorRef reverses later. The vector must
    // therefore keep its order and size until the reply is decoded.
    absl::StrAppend(&m, "p", i + 1, " | ", p.nome(), " | ",
                    ResumoIa(str::StripHTML(p.descricao()), 300), " | ",
                    ResumoIa(str::StripHTML(p.aplicacao()), 200), " | ", p.un(), " | ",
                    p.categorianome(), " | ", p.fabricantenome(), " | ", p.codigobarra(), " | ",
                    p.ncm(), " | ", p.cest(), " | ", p.codigoanp(), "\n");
  }
  absl::StrAppend(&m, "\nClassificações tributárias (código | documentos | nome | artigo):\n");
  for (const auto& [codigo, c] : classificacoes) {
    absl::StrAppend(&m, codigo, " | ", c.nfce() ? "NF-e e NFC-e" : "só NF-e", " | ", c.nome(),
                    " | ", c.artigo(), "\n");
  }

  if (!d_.json) return SemIa();
  // One slot per product, in the same order. A slot still empty after the call means the model
  // gave no usable answer for that product.
  std::vector<std::optional<ItemFiscal>> itens(produtos->size());
  // Passed to d_.json to decode the reply straight into itens. An error status reports a reply
  // with the wrong overall shape, while single bad entries are merely skipped.
  auto decodifica = [&](const std::string& texto) -> absl::Status {
    json r = json::parse(texto, nullptr, false);
    if (!r.is_object()) return absl::InvalidArgumentError("a resposta não é um objeto");
    auto lista = r.find("itens");
    // A missing or null list is accepted as "no suggestions"; the products still appear in the
    // response, with only their own data.
    if (lista == r.end() || lista->is_null()) return absl::OkStatus();
    if (!lista->is_array()) return absl::InvalidArgumentError("itens não é uma lista");
    for (const auto& o : *lista) {
      if (!o.is_object()) continue;
      const int n = IndicePorRef(CampoDaIa(o, "ref"), static_cast<int>(produtos->size()));
      // Skips refs that match no product and repeated ones. For two entries with ref p1 the first
      // stays.
      if (n == 0 || itens[n - 1]) continue;
      ItemFiscal item;
      if (auto ncm = o.find("ncm"); ncm != o.end() && ncm->is_array()) {
        for (const auto& c : *ncm) {
          if (c.is_string()) item.ncm.push_back(c.get<std::string>());
        }
      }
      item.cclasstrib = CampoDaIa(o, "cclasstrib");
      item.st = Verdade(o, "st");
      item.confianca = CampoDaIa(o, "confianca");
      item.motivo = CampoDaIa(o, "motivo");
      itens[n - 1] = std::move(item);
    }
    return absl::OkStatus();
  };
  if (auto st = d_.json(ctx,
                        {.funcao = "product.suggest_fiscal",
                         .integracao = req.ai_integration_id(),
                         .sistema = kSistemaFiscal,
                         .mensagem = m},
                        decodifica);
      !st.ok()) {
    return st;
  }

  std::set<std::string> codigos;
  for (const auto& p : *produtos) {
    // The product's own NCM is looked up with any number of digits, so that a wrong one can be
    // reported as nonexistent. A model code is looked up only when it has exactly 8 digits:
    // "2202.10.00" becomes "22021000" and passes, "2202" does not.
    if (auto c = str::OnlyNumbers(p.ncm()); !c.empty()) codigos.insert(c);
  }
  for (const auto& item : itens) {
    if (!item) continue;
    for (const auto& c : item->ncm) {
      if (auto d = str::OnlyNumbers(c); d.size() == 8) codigos.insert(d);
    }
  }
  Ncms ncms;
  if (auto st = CarregaNcms(ctx, d_.ncms, codigos, ncms); !st.ok()) return st;
  std::set<std::string> sucessores;
  // A second round loads the replacements of discontinued codes, since their own status and
  // description are needed below. It goes one level deep: replacements of replacements are not
  // followed. Codes are gathered into a separate set first because the load inserts into the map.
  for (const auto& [c, n] : ncms) {
    if (n.status() != ::DESCONTINUADO) continue;
    for (const auto& s : n.substitutos()) {
      if (!ncms.count(s.codigo())) sucessores.insert(s.codigo());
    }
  }
  if (auto st = CarregaNcms(ctx, d_.ncms, sucessores, ncms); !st.ok()) return st;

  std::vector<std::string> classes;
  for (const auto& item : itens) {
    if (item && !item->cclasstrib.empty()) {
      classes.push_back(item->cclasstrib);
      // Registered rules for tax substitution carry the class code with an "-ST" suffix, so both
      // forms are searched: "000001" and "000001-ST".
      classes.push_back(absl::StrCat(item->cclasstrib, "-ST"));
    }
  }
  std::map<std::string, std::vector<::tributacao::Tributacao>> regras;
  // Without any class there is nothing to filter by, so the query is skipped and regras stays
  // empty.
  if (!classes.empty()) {
    ::tributacao::ListTributacaoRequest lr;
    lr.mutable_filter()->set_limit(200);
    auto* c = lr.mutable_filter()->add_conditions();
    c->set_field_name("classificacaoTributaria");
    c->set_operator_(::IN);
    c->set_value(str::QuoteList(",", str::Parts(classes.begin(), classes.end())));
    auto r = d_.tributacoes(ctx, lr);
    if (!r.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("erro ao buscar as tributações cadastradas: ", r.status().message()));
    }
    for (const auto& t : r->tributacaolist()) {
      std::string chave = t.classificacao_tributaria();
      // Dropping the suffix files both forms under the plain code, which is the key used when the
      // suggestions are built. The untouched field in t still tells the two apart.
      if (absl::EndsWith(chave, "-ST")) chave.resize(chave.size() - 3);
      regras[chave].push_back(t);
    }
  }

  ::produto::SugereFiscalIaResponse out;
  for (size_t i = 0; i < produtos->size(); ++i) {
    const Produto& p = (*produtos)[i];
    auto* s = out.add_sugestoes();
    s->set_produto_id(p.id());
    s->set_produto_nome(p.nome());
    // The situation stays unset when the product has no NCM or has a current one; only a missing
    // or discontinued code is flagged.
    if (const std::string atual = str::OnlyNumbers(p.ncm()); !atual.empty()) {
      auto it = ncms.find(atual);
      if (it == ncms.end()) {
        s->set_ncm_atual_situacao("INEXISTENTE");
      } else if (it->second.status() == ::DESCONTINUADO) {
        s->set_ncm_atual_situacao("DESCONTINUADO");
      }
    }
    // The product's entry is already in the response at this point, so one the model skipped still
    // shows its id, name and NCM situation.
    if (!itens[i]) continue;
    const ItemFiscal& item = *itens[i];
    std::set<std::string> postos;
    // Adds a code once per product, keeping the first position. If the model lists A and B, and A
    // is discontinued in favour of B, B enters in A's place and its own turn adds nothing.
    auto poe = [&](const ::Ncm& n) {
      if (!postos.insert(n.codigo()).second) return;
      auto* sug = s->add_ncms();
      sug->set_codigo(n.codigo());
      sug->set_descricao(n.descricao());
      sug->set_cest(n.codigo_cest());
    };
    // Follows the model's order, which the prompt asks to be from most to least likely. Codes
    // absent from the table are dropped, and a discontinued one is swapped for those of its
    // replacements that are still in force.
    for (const auto& c : item.ncm) {
      auto it = ncms.find(str::OnlyNumbers(c));
      if (it == ncms.end()) continue;
      if (it->second.status() != ::DESCONTINUADO) {
        poe(it->second);
        continue;
      }
      for (const auto& suc : it->second.substitutos()) {
        auto si = ncms.find(suc.codigo());
        if (si != ncms.end() && si->second.status() != ::DESCONTINUADO) poe(si->second);
      }
    }
    // A class outside the offered list gives neither a classification nor registered rules, even
    // if rules were loaded for it.
    if (auto c = classificacoes.find(item.cclasstrib); c != classificacoes.end()) {
      s->set_classificacao(c->second.codigo());
      s->set_classificacao_nome(c->second.nome());
      s->set_artigo(c->second.artigo());
      s->set_link(c->second.link());
      std::vector<::produto::TributacaoSugerida> lista;
      // Indexing the map yields an empty list for a class without registered rules, so the
      // classification is still suggested on its own.
      for (const auto& t : regras[item.cclasstrib]) {
        ::produto::TributacaoSugerida ts;
        ts.set_id(t.id());
        ts.set_nome(t.nome());
        ts.set_substituicao(absl::EndsWith(t.classificacao_tributaria(), "-ST"));
        lista.push_back(std::move(ts));
      }
      // Puts the rules that agree with the model's st answer first and keeps the query order
      // within each group. With st true, A, B-ST, C-ST becomes B-ST, C-ST, A. The others stay in
      // the list as alternatives.
      std::stable_partition(lista.begin(), lista.end(),
                            [&](const auto& t) { return t.substituicao() == item.st; });
      for (auto& t : lista) *s->add_tributacoes() = std::move(t);
    }
    s->set_confianca(NormalizaConfianca(item.confianca));
    s->set_motivo(str::TrimSpace(item.motivo));
  }
  return out;
}

// ---- photo ------------------------------------------------------------------------------

absl::StatusOr<::produto::LeFotoIaResponse> AssistenteDeProduto::LeFotoIa(
    const Context& ctx, const ::produto::LeFotoIaRequest& req) const {
  // The cheap checks on the image come first, so a bad upload costs neither a category query nor a
  // model call.
  if (req.imagem().empty()) return grpcutil::ErrorInvalidArgument("Envie a foto do produto.");
  if (req.imagem().size() > kFotoMaxima) {
    return grpcutil::ErrorInvalidArgument("A foto passa de 5 MB. Envie uma foto menor.");
  }
  if (!absl::StartsWith(req.mime_type(), "image/")) {
    return grpcutil::ErrorInvalidArgument("Envie uma imagem (JPEG, PNG ou WebP).");
  }
  ::ListCategoriaRequest lc;
  lc.mutable_filter()->set_limit(kCategoriasDaFoto);
  auto categorias = d_.categorias(ctx, lc);
  if (!categorias.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar as categorias: ", categorias.status().message()));
  }
  std::string sistema = kSistemaFoto;
  // The names go to the model as stored, because its answer is compared with this same list
  // further down.
  for (const auto& c : categorias->categorialist()) absl::StrAppend(&sistema, "\n- ", c.nome());

  if (!d_.json) return SemIa();
  // Lives outside the callback because the fields are read after the call returns. It is an object
  // once decodifica has accepted a reply.
  json lido;
  auto decodifica = [&](const std::string& texto) -> absl::Status {
    lido = json::parse(texto, nullptr, false);
    if (!lido.is_object()) return absl::InvalidArgumentError("a resposta não é um objeto");
    return absl::OkStatus();
  };
  if (auto st = d_.json(ctx,
                        {.funcao = "ai.document.read",
                         .integracao = req.ai_integration_id(),
                         .sistema = std::move(sistema),
                         .mensagem = "Leia o produto da foto.",
                         .anexoTipo = req.mime_type(),
                         .anexo = req.imagem()},
                        decodifica);
      !st.ok()) {
    return st;
  }

  ::produto::LeFotoIaResponse out;
  Produto& p = *out.mutable_produto();
  // The name is normalized before the cut, so the 60-character limit applies to the text that is
  // kept.
  p.set_nome(str::FirstChars(str::UpperNoSpaceNoAccent(CampoDaIa(lido, "nome")), 60));
  p.set_un(str::ToUpper(str::TrimSpace(CampoDaIa(lido, "unidade"))));
  // Three decimals in kg means whole grams: "0,3504" is stored as 0.35. An unreadable weight
  // becomes 0.
  p.set_pesoliquido(number::RoundFloat(NumeroLeniente(lido, "peso_liquido_kg"), 3));
  p.set_descricao(str::TrimSpace(CampoDaIa(lido, "descricao")));
  if (p.nome().empty()) {
    out.add_avisos("O nome do produto não foi lido. Preencha antes de salvar.");
  }
  if (const std::string barras = str::OnlyNumbers(CampoDaIa(lido, "codigo_barras"));
      !barras.empty()) {
    // A code that fails the check is shown in the warning but not set on the product, which also
    // skips the duplicate search at the end.
    if (validation::IsValidEan(barras)) {
      p.set_codigobarra(barras);
    } else {
      out.add_avisos(absl::StrCat("O código de barras lido (", barras,
                                  ") não confere. Digite ou leia com o leitor."));
    }
  }
  if (const std::string cat = str::UpperNoSpaceNoAccent(CampoDaIa(lido, "categoria"));
      !cat.empty()) {
    for (const auto& c : categorias->categorialist()) {
      // Both sides are normalized, so differences in case or accents don't prevent a match. The
      // first match wins, and an answer outside the list leaves the category empty without a
      // warning.
      if (str::UpperNoSpaceNoAccent(c.nome()) == cat) {
        p.set_categoriaid(c.id());
        p.set_categorianome(c.nome());
        break;
      }
    }
  }
  // Unlike the category, the brand is looked up on the server, by the normalized name. An unknown
  // one only produces a warning, but a failed query ends the whole reading with an error.
  if (const std::string marca = str::UpperNoSpaceNoAccent(CampoDaIa(lido, "marca"));
      !marca.empty()) {
    ::fabricante::ListFabricanteRequest lf;
    lf.mutable_filter()->set_limit(1);
    auto* c = lf.mutable_filter()->add_conditions();
    c->set_field_name("nome");
    c->set_operator_(::EQUALS);
    c->set_value(marca);
    auto f = d_.fabricantes(ctx, lf);
    if (!f.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("falha ao buscar o fabricante: ", f.status().message()));
    }
    if (f->fabricantelist_size() > 0) {
      p.set_fabricanteid(f->fabricantelist(0).id());
      p.set_fabricantenome(f->fabricantelist(0).nome());
    } else {
      out.add_avisos(absl::StrFormat("A marca %s não está cadastrada em Fabricantes.", marca));
    }
  }
  if (!p.codigobarra().empty()) {
    // Every product with the barcode, deleted ones and any situation too.
    ::produto::ListProdutoRequest lp;
    lp.set_ignoresituacaopadrao(true);
    lp.set_include_deleted(true);
    auto* f = lp.mutable_filter();
    // One match is enough, since the result is only a warning naming a product that already has
    // the code; the reading is still returned.
    f->set_limit(1);
    f->set_ignoresoftdelete(true);
    auto* c = f->add_conditions();
    c->set_field_name("codigoBarra");
    c->set_operator_(::EQUALS);
    c->set_value(p.codigobarra());
    auto r = d_.produtos->server().List(ctx, lp);
    if (!r.ok()) return r.status();
    if (r->produtolist_size() > 0) {
      out.add_avisos(absl::StrFormat("O código de barras %s já está no produto %s.",
                                     p.codigobarra(), r->produtolist(0).nome()));
    }
  }
  return out;
}

}  // namespace dv::produto
