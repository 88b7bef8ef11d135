/*
 * Turns a list of products, sent in the request or read from a file, into inserts, updates and
 * grouped errors. Import checks and gathers the input, then ImportaProdutos runs steps whose order
 * matters: stored candidates are loaded first, matching sorts the incoming lines, validation
 * filters the results, and writing comes last. Casa decides what is new or a duplicate, while
 * Mescla and Sobrescreve are the two ways of changing a stored record. Errors collect in the
 * response along the way, and its counts must be set before the summary and the report page read
 * them.
 */
#include "apps/estoque/produto/importacao.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/estoque/produto/catalogo.h"
#include "apps/estoque/produto/precos.h"
#include "apps/estoque/produto/servico.h"
#include "apps/report/report.h"
#include "file/embedded.h"
#include "grpc/status_errors.h"
#include "obj/numeros.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "validation/validation.h"

// The embedded report page (templates/produto_importa_response.html).
const dv::file::EmbeddedFS& TemplatesDaImportacaoDeProdutos();

namespace dv::produto {
namespace {

using ::produto::ImportError;
using ::produto::ImportProdutoRequest;
using ::produto::ImportProdutoResponse;
using ::produto::Produto;

constexpr char kModeloDoRelatorio[] = "templates/produto_importa_response.html";

// Recognises a barcode field holding a text such as "SEM GTIN" instead of a number, in upper or
// lower case. Such a text is not used to search for barcodes and is cleared before validation.
bool ComGtin(const std::string& codigo) {
  return absl::StrContains(absl::AsciiStrToUpper(codigo), "GTIN");
}

// Whether an incoming product is the stored one (see the import's matching
// rule).
bool Casa(const Produto& entrada, const Produto& gravado, bool codigoExterno) {
  // An id settles the matter alone: when it differs, an equal name, code or barcode no longer
  // counts.
  if (!entrada.id().empty()) return entrada.id() == gravado.id();
  if (!entrada.nome().empty() && entrada.nome() == gravado.nome()) return true;
  // With external codes, an equal code does not mean the same product, so only name and barcode
  // are left to match on.
  if (!codigoExterno && !entrada.codigoproduto().empty() &&
      entrada.codigoproduto() == gravado.codigoproduto())
    return true;
  return !entrada.codigobarra().empty() && entrada.codigobarra() == gravado.codigobarra();
}

// Builds the product's label for the error list, such as "Produto 'X' (Código: 1) (Código de
// Barra: 2)", leaving out the parts that are empty.
std::string Rotulo(const Produto& p) {
  std::string s = absl::StrFormat("Produto '%s'", p.nome());
  if (!p.codigoproduto().empty()) s = absl::StrFormat("%s (Código: %s)", s, p.codigoproduto());
  if (!p.codigobarra().empty()) s = absl::StrFormat("%s (Código de Barra: %s)", s, p.codigobarra());
  return s;
}

void Erro(ImportProdutoResponse& r, const std::string& grupo, std::string produto,
          std::string motivo, std::vector<std::string> detalhes) {
  // The map access creates the group on its first error, so groups without errors do not appear in
  // the response.
  ImportError* e = (*r.mutable_erros_by_category())[grupo].add_errors();
  e->set_product(std::move(produto));
  e->set_reason(std::move(motivo));
  for (auto& d : detalhes) e->add_details(std::move(d));
}

double SomaDosSaldos(const Produto& p) {
  double soma = 0;
  for (const auto& [nome, e] : p.estoques()) soma += e.quantidade();
  return soma;
}

// Both the sum of the named balances and the stored total must be zero or below; a negative
// balance therefore counts as having no stock.
bool SemEstoque(const Produto& p) {
  return SomaDosSaldos(p) <= 0 && p.quantidadeestoquetotal() <= 0;
}

// Whether a product for merging brings something the stored one lacks.
bool TrazNovidade(const Produto& in, const Produto& st) {
  // Prices and costs only count when higher than the stored ones, since Mescla keeps the larger
  // value.
  const std::pair<double, double> maiores[] = {
      {in.valorunitario(), st.valorunitario()},
      {in.precovendaaprazo(), st.precovendaaprazo()},
      {in.precovendaatacado(), st.precovendaatacado()},
      {in.precoultimacompra(), st.precoultimacompra()},
      {in.custoicms(), st.custoicms()},
      {in.custoipi(), st.custoipi()},
      {in.custofrete(), st.custofrete()},
      {in.custooutrasdespesas(), st.custooutrasdespesas()},
      {in.custodiferencaaliquota(), st.custodiferencaaliquota()},
      {in.precocusto(), st.precocusto()},
  };
  for (const auto& [a, b] : maiores)
    if (a > b) return true;
  // A margin counts when it is given and different, even if lower, because Mescla replaces margins
  // instead of keeping the larger one.
  const std::pair<double, double> margens[] = {
      {in.margemlucro(), st.margemlucro()},
      {in.margem_custo(), st.margem_custo()},
      {in.margem_comissao(), st.margem_comissao()},
      {in.margem_lucro_aprazo(), st.margem_lucro_aprazo()},
      {in.margem_desconto_atacado(), st.margem_desconto_atacado()},
  };
  for (const auto& [a, b] : margens)
    if (a > 0 && a != b) return true;
  // Texts only count where the stored one is blank; the pointers avoid copying the strings.
  const std::pair<const std::string*, const std::string*> textos[] = {
      {&in.un(), &st.un()},
      {&in.descricao(), &st.descricao()},
      {&in.ncm(), &st.ncm()},
      {&in.cest(), &st.cest()},
      {&in.codigoreferencia(), &st.codigoreferencia()},
  };
  for (const auto& [a, b] : textos)
    if (!a->empty() && b->empty()) return true;
  if ((in.pesobruto() > 0 && st.pesobruto() == 0) ||
      (in.pesoliquido() > 0 && st.pesoliquido() == 0))
    return true;
  if (in.localizacoes_size() > 0 && st.localizacoes_size() == 0) return true;
  // Percentages are compared with zero and not with the stored value, so a product that carries
  // one goes on to the merge.
  return in.percentualglp() > 0 || in.percentualgasnaturalnacional() > 0 ||
         in.percentualgasnaturalimportado() > 0;
}

// The sale prices of a merge: the cash price only rises; the instalment
// price never stays below it, the wholesale price never above it.
void AtualizaPrecosVenda(Produto& st, const Produto& in) {
  // With stored prices of 10 cash, 11 instalment and 9 wholesale, and an incoming cash price of
  // 12, cash becomes 12, instalment is lifted from 11 to 12, and wholesale stays at 9.
  const double vista = std::max(st.valorunitario(), in.valorunitario());
  double prazo = std::max(st.precovendaaprazo(), in.precovendaaprazo());
  if (prazo < vista) prazo = vista;
  double atacado = std::max(st.precovendaatacado(), in.precovendaatacado());
  if (atacado > vista) atacado = vista;
  if (vista > st.valorunitario()) {
    // The history entry needs the old price, so it is added before the setter replaces it.
    AddHistoricoPreco(st, "A Vista", st.valorunitario(), vista);
    st.set_valorunitario(vista);
  }
  if (prazo != st.precovendaaprazo()) {
    AddHistoricoPreco(st, "A Prazo", st.precovendaaprazo(), prazo);
    st.set_precovendaaprazo(prazo);
  }
  // Tested for any difference, not just a rise, because the cap at the cash price can also lower a
  // stored wholesale price.
  if (atacado != st.precovendaatacado()) {
    AddHistoricoPreco(st, "Atacado", st.precovendaatacado(), atacado);
    st.set_precovendaatacado(atacado);
  }
}

// Merges cautiously, following a rule per kind of field: texts, weights and locations fill blanks,
// costs keep the larger value, and positive margins and percentages replace the stored ones. Name,
// category and manufacturer are left as stored.
void Mescla(Produto& st, const Produto& in) {
  AtualizaPrecosVenda(st, in);
  if (!in.un().empty() && st.un().empty()) st.set_un(in.un());
  if (!in.descricao().empty() && st.descricao().empty()) st.set_descricao(in.descricao());
  if (!in.ncm().empty() && st.ncm().empty()) st.set_ncm(in.ncm());
  if (!in.cest().empty() && st.cest().empty()) st.set_cest(in.cest());
  if (!in.codigobarra().empty() && st.codigobarra().empty()) st.set_codigobarra(in.codigobarra());
  // The codes list travels with the reference code, so both come from the same source.
  if (!in.codigoreferencia().empty() && st.codigoreferencia().empty()) {
    st.set_codigoreferencia(in.codigoreferencia());
    *st.mutable_codes() = in.codes();
  }
  if (in.pesobruto() > 0 && st.pesobruto() == 0) st.set_pesobruto(in.pesobruto());
  if (in.pesoliquido() > 0 && st.pesoliquido() == 0) st.set_pesoliquido(in.pesoliquido());
  if (in.localizacoes_size() > 0 && st.localizacoes_size() == 0)
    *st.mutable_localizacoes() = in.localizacoes();
  st.set_precoultimacompra(std::max(st.precoultimacompra(), in.precoultimacompra()));
  st.set_custoicms(std::max(st.custoicms(), in.custoicms()));
  st.set_custoipi(std::max(st.custoipi(), in.custoipi()));
  st.set_custofrete(std::max(st.custofrete(), in.custofrete()));
  st.set_custooutrasdespesas(std::max(st.custooutrasdespesas(), in.custooutrasdespesas()));
  st.set_custodiferencaaliquota(std::max(st.custodiferencaaliquota(), in.custodiferencaaliquota()));
  st.set_precocusto(std::max(st.precocusto(), in.precocusto()));
  // Zero means that the line gives no margin, so it must not erase the stored one.
  if (in.margemlucro() > 0) st.set_margemlucro(in.margemlucro());
  if (in.margem_custo() > 0) st.set_margem_custo(in.margem_custo());
  if (in.margem_comissao() > 0) st.set_margem_comissao(in.margem_comissao());
  if (in.custo_comissao() > 0) st.set_custo_comissao(in.custo_comissao());
  if (in.margem_lucro_aprazo() > 0) st.set_margem_lucro_aprazo(in.margem_lucro_aprazo());
  if (in.margem_desconto_atacado() > 0)
    st.set_margem_desconto_atacado(in.margem_desconto_atacado());
  if (in.percentualglp() > 0) st.set_percentualglp(in.percentualglp());
  if (in.percentualgasnaturalnacional() > 0)
    st.set_percentualgasnaturalnacional(in.percentualgasnaturalnacional());
  if (in.percentualgasnaturalimportado() > 0)
    st.set_percentualgasnaturalimportado(in.percentualgasnaturalimportado());
}

// Copies the incoming values even when they are blank, so an empty NCM clears the stored one. The
// id, product code, barcode, unit and description are not touched, and the record therefore stays
// the same product.
void Sobrescreve(Produto& st, const Produto& in) {
  st.set_nome(in.nome());
  st.set_categorianome(in.categorianome());
  st.set_fabricantenome(in.fabricantenome());
  st.set_ncm(in.ncm());
  st.set_cest(in.cest());
  st.set_codigoreferencia(in.codigoreferencia());
  *st.mutable_codes() = in.codes();
  st.set_pesobruto(in.pesobruto());
  st.set_pesoliquido(in.pesoliquido());
  st.set_precocusto(in.precocusto());
  st.set_valorunitario(in.valorunitario());
  st.set_precovendaaprazo(in.precovendaaprazo());
  st.set_precovendaatacado(in.precovendaatacado());
  st.set_precoultimacompra(in.precoultimacompra());
  // The exception to copying blanks: a line without locations keeps the stored ones.
  if (in.localizacoes_size() > 0) *st.mutable_localizacoes() = in.localizacoes();
  // The quantity is only taken over for a product without stock, as it later becomes an opening
  // entry.
  if (in.quantidadeimportar() > 0 && SemEstoque(st))
    st.set_quantidadeimportar(in.quantidadeimportar());
}

// Picks the summary sentence from the counts, so success, total and failed must already be set.
// With 8 of 10 validated it reads "Foram importados 8 produtos de 10, 2 falharam nas validações".
std::string Resumo(const ImportProdutoResponse& r) {
  int64_t erros = 0;
  for (const auto& [nome, g] : r.erros_by_category()) erros += g.errors_size();
  if (r.success() == 0 && erros > 0)
    return absl::StrFormat("Nenhum produto foi gravado, %d produtos não passaram nas validações",
                           erros);
  if (r.success() == 0)
    return "Nenhum produto foi gravado pois todos já estavam cadastrados por codigo ou nome";
  if (r.failed() == 0)
    return absl::StrFormat("Importação concluída com sucesso! %d produtos importados", r.success());
  return absl::StrFormat("Foram importados %d produtos de %d, %d falharam nas validações",
                         r.success(), r.total(), r.failed());
}

// Adds digit texts without a width limit ("999" + 1 = "1000").
std::string MaisUm(std::string n) {
  // Walks from the last digit and carries over nines: "129" becomes "120" and then "130". The loop
  // tests before it decrements because the index is unsigned. The text must hold digits only.
  for (size_t i = n.size(); i-- > 0;) {
    if (n[i] < '9') {
      ++n[i];
      return n;
    }
    n[i] = '0';
  }
  return "1" + n;
}

}  // namespace

// Drops the folders first, so a dot in a folder name is not taken for an extension:
// "pasta.v1/tabela" gives an empty text and "pasta.v1/tabela.csv" gives ".csv". Upper and lower
// case are kept as written.
std::string ExtensaoDoArquivo(std::string_view nome) {
  const size_t barra = nome.find_last_of("/\\");
  if (barra != std::string_view::npos) nome.remove_prefix(barra + 1);
  const size_t ponto = nome.rfind('.');
  return ponto == std::string_view::npos ? std::string() : std::string(nome.substr(ponto));
}

// Returns what follows the last marker: "data:text/csv;base64,XYZ" gives "XYZ". A text without the
// marker, or one that begins with it, comes back unchanged.
std::string SemCabecalhoDataUrl(std::string_view texto) {
  constexpr std::string_view kMarca = "base64,";
  const size_t at = texto.rfind(kMarca);
  if (at == std::string_view::npos || at == 0) return std::string(texto);
  return std::string(texto.substr(at + kMarca.size()));
}

// Finds the highest all-digit code and adds one: "007", "12" and "A9" give "13", as the code with
// a letter is skipped.
std::string ProximoCodigoLivre(const std::vector<std::string>& codigos) {
  std::string maior;
  for (const auto& c : codigos) {
    if (c.empty() ||
        !std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      continue;
    // For a code made of zeros alone the search finds nothing, and min turns that into the full
    // length, leaving an empty text that counts as zero.
    std::string n = c.substr(std::min(c.find_first_not_of('0'), c.size()));
    // Without leading zeros the longer text is the larger number, and equal lengths compare digit
    // by digit. No conversion to an integer means that long codes cannot overflow.
    if (n.size() > maior.size() || (n.size() == maior.size() && n > maior)) maior = std::move(n);
  }
  return maior.empty() ? "1" : MaisUm(maior);
}

ImportacaoDeProdutos::ImportacaoDeProdutos(DependenciasDaImportacao d) : d_(std::move(d)) {}

// Gathers the products and checks them before ImportaProdutos touches stored data. Products in the
// request take precedence; the file is read only when there are none.
absl::StatusOr<ImportProdutoResponse> ImportacaoDeProdutos::Import(
    const Context& ctx, const ImportProdutoRequest& req) const {
  if (!d_.servico) return grpcutil::ErrorFailedPrecondition(kSemServicoDeProdutos);
  if (d_.permissao) {
    if (auto st = d_.permissao(ctx, kPermissaoImportacao); !st.ok()) return st;
  }
  std::vector<Produto> produtos;
  if (req.produtos_size() > 0) {
    produtos.assign(req.produtos().begin(), req.produtos().end());
  } else {
    const std::string extensao = ExtensaoDoArquivo(req.file_name());
    // The comparison is exact, so ".CSV" is refused as well as a name without extension.
    if (extensao != ".csv" && extensao != ".json") {
      return grpcutil::ErrorInvalidArgument(
          absl::StrCat("formato de arquivo não suportado: ", extensao));
    }
    if (!d_.leitor) return grpcutil::ErrorFailedPrecondition("leitor de arquivos não configurado");
    auto lidos = d_.leitor(extensao, SemCabecalhoDataUrl(req.file_string()));
    if (!lidos.ok()) return grpcutil::ErrorInvalidArgument(grpcutil::ErrorMessage(lidos.status()));
    produtos = *std::move(lidos);
  }
  for (size_t i = 0; i < produtos.size(); ++i) {
    // A file's numbers are outside input like a request's: finite and
    // within what a shop holds, before any work.
    if (auto st = obj::ValidaNumerosDeFora(&produtos[i]); !st.ok()) {
      // Lines count from 1 in messages, here and in the error groups.
      return grpcutil::ErrorInvalidArgument(
          absl::StrCat("linha ", i + 1, ": ", grpcutil::ErrorMessage(st)));
    }
    Produto& p = produtos[i];
    // An id that is not a valid KSUID is dropped instead of refused, so the product goes on
    // without one and can still match by name, code or barcode.
    if (!p.id().empty() && !str::ksuid::Decode(p.id()).has_value()) p.clear_id();
  }
  return ImportaProdutos(ctx, req, std::move(produtos));
}

absl::StatusOr<std::string> ImportacaoDeProdutos::CodigoDoSistema(const Context& ctx) const {
  // Every stored code counts, removed products' too: a code once given is
  // never given again. Read in pages in a fixed order.
  std::vector<std::string> codigos;
  ::produto::ListProdutoRequest lista;
  lista.set_ignoresituacaopadrao(true);
  lista.set_include_deleted(true);
  // Without a fixed order, a product could fall between two pages and its code be missed.
  auto* ordem = lista.mutable_filter()->add_orderby();
  ordem->set_field_name("id");
  lista.mutable_filter()->set_limit(kLimiteDosLotes);
  for (int64_t pulados = 0;; pulados += kLimiteDosLotes) {
    lista.mutable_filter()->set_skip(pulados);
    auto r = d_.servico->server().List(ctx, lista);
    if (!r.ok()) return r.status();
    for (const auto& p : r->produtolist()) codigos.push_back(p.codigoproduto());
    // A page that is not full is the last one. When the total is an exact multiple of the page
    // size, one more, empty page is read.
    if (r->produtolist_size() < kLimiteDosLotes) break;
  }
  return ProximoCodigoLivre(codigos);
}

// Works on validated copies and leaves entrada in its original order, because line numbers and the
// returned products rely on it. Failed lookups and saves end the call with an error, while
// problems of a single product are collected in the response.
absl::StatusOr<ImportProdutoResponse> ImportacaoDeProdutos::ImportaProdutos(
    const Context& ctx, const ImportProdutoRequest& req, std::vector<Produto> entrada) const {
  const ServicoProduto& s = *d_.servico;
  const bool externo = req.codigo_produto_externo();
  const bool sobrescreve = req.overwrite_if_exists();
  // Overwriting wins when both flags are set.
  const bool mescla = req.update_if_exists() && !sobrescreve;
  ImportProdutoResponse out;

  // 1. Input parsing.
  for (auto& p : entrada) InputParse(ctx, p);

  // 2. Stored candidates, each once.
  std::map<std::string, Produto> candidatos;
  // emplace keeps the first record of an id, so a product found by both code and name is a single
  // candidate.
  auto junta = [&candidatos](const std::vector<Produto>& lidos) {
    for (const auto& p : lidos) candidatos.emplace(p.id(), p);
  };
  std::vector<std::string> ids, codigos, barras, nomes;
  for (const auto& p : entrada) {
    if (!p.id().empty()) ids.push_back(p.id());
    if (!p.codigoproduto().empty()) codigos.push_back(p.codigoproduto());
    // A text such as "SEM GTIN" can stand in many products, so searching for it would bring
    // unrelated candidates.
    if (!p.codigobarra().empty() && !ComGtin(p.codigobarra())) barras.push_back(p.codigobarra());
    if (!p.nome().empty()) nomes.push_back(p.nome());
  }
  if (!ids.empty()) {
    ::produto::ListProdutoRequest lista;
    for (const auto& id : ids) lista.add_ids(id);
    // Ids are asked for exactly, so as many answers as ids are enough.
    lista.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
    lista.set_ignoresituacaopadrao(true);
    auto r = s.server().List(ctx, lista);
    if (!r.ok()) return r.status();
    junta(std::vector<Produto>(r->produtolist().begin(), r->produtolist().end()));
  }
  if (!codigos.empty()) {
    auto r = s.FindByCodigos(ctx, codigos, {});
    if (!r.ok()) return r.status();
    junta(*r);
  }
  if (!barras.empty()) {
    auto r = s.FindByCodigos(ctx, {}, barras);
    if (!r.ok()) return r.status();
    junta(*r);
  }
  if (!nomes.empty()) {
    auto r = s.FindByNomes(ctx, nomes);
    if (!r.ok()) return r.status();
    junta(*r);
  }
  std::vector<Produto> gravados;
  // The list follows the order of the ids in the map. Where a line fits several stored products,
  // that order decides which one is overwritten or reported as duplicate.
  for (const auto& [id, p] : candidatos) gravados.push_back(p);

  // 3. Costs before, for the sheets.
  const std::map<std::string, double> custos = CustoPorProduto(gravados);

  // 4. To insert: the incoming products that match nothing stored.
  std::vector<std::pair<int, Produto>> inserir;  // line (from 1), product
  for (size_t i = 0; i < entrada.size(); ++i) {
    const bool casa = std::any_of(gravados.begin(), gravados.end(),
                                  [&](const Produto& g) { return Casa(entrada[i], g, externo); });
    if (!casa) inserir.emplace_back(static_cast<int>(i + 1), entrada[i]);
  }

  // 5. To update: stored records, changed.
  std::map<std::string, Produto> atualizar;
  // The map is sorted by id, so this list keeps the order in which products were first changed.
  std::vector<std::string> ordemDeAtualizacao;
  auto paraAtualizar = [&](const Produto& g) -> Produto& {
    // Makes one working copy per stored product. A second line for the same product gets the copy
    // already changed, and references stay valid because inserting into a std::map does not move
    // its elements.
    auto [it, novo] = atualizar.emplace(g.id(), g);
    if (novo) ordemDeAtualizacao.push_back(g.id());
    return it->second;
  };
  if (sobrescreve) {
    for (const auto& in : entrada) {
      for (const auto& g : gravados) {
        if (!Casa(in, g, externo)) continue;
        Sobrescreve(paraAtualizar(g), in);
        // One line changes a single stored product, the first that matches.
        break;
      }
    }
  } else if (mescla) {
    for (const auto& in : entrada) {
      // Merging goes by id alone; a line that matches by name or code is neither inserted nor
      // merged.
      if (in.id().empty()) continue;
      auto it = candidatos.find(in.id());
      if (it == candidatos.end()) continue;
      // Compares with the working copy if an earlier line already changed this product, so a
      // repeated line brings nothing new and is skipped unless it carries a percentage.
      const Produto& base = atualizar.count(in.id()) ? atualizar.at(in.id()) : it->second;
      if (!TrazNovidade(in, base)) continue;
      Mescla(paraAtualizar(it->second), in);
    }
  }

  // 6. Duplicates, reported when neither update flag is set.
  if (!req.update_if_exists() && !sobrescreve) {
    std::set<std::string> relatados;
    for (size_t i = 0; i < entrada.size(); ++i) {
      for (const auto& g : gravados) {
        if (!Casa(entrada[i], g, externo)) continue;
        // A stored product is reported once, for the first line that hits it, even if several
        // lines do.
        if (relatados.insert(g.id()).second) {
          const Produto& in = entrada[i];
          Erro(out, kGrupoDuplicado, absl::StrCat("Linha ", i + 1, ", ", Rotulo(in)),
               "Produto já cadastrado",
               {absl::StrCat("Nome: ", in.nome()), absl::StrCat("Código: ", in.codigoproduto()),
                absl::StrCat("Código de Barra: ", in.codigobarra())});
        }
        break;
      }
    }
  }

  // 7. Validation of the inserts, then the updates.
  std::vector<Produto> validados;
  std::vector<int> linhaDoInserido;  // per validated product: its line, 0 for an update
  auto valida = [&](Produto p, int linha, bool inserido) {
    // Has to come before the validation, so a text in place of the barcode is not judged as one.
    if (ComGtin(p.codigobarra())) p.clear_codigobarra();
    // Parsed again because this may be a stored record that a merge or overwrite has just changed;
    // ValidateFields then sees the parsed values.
    s.server().InputParse(ctx, p);
    auto v = validation::Validation::NewWithContext(ctx);
    ValidateFields(v, p);
    std::vector<std::string> detalhes;
    for (auto& m : v.GetErrors()) {
      std::string limpo(absl::StripAsciiWhitespace(m));
      // Blank messages are dropped, and a product whose messages are all blank passes as valid.
      if (!limpo.empty()) detalhes.push_back(std::move(limpo));
    }
    if (detalhes.empty()) {
      validados.push_back(std::move(p));
      // Grows together with validados, so both share the same index; 0 works as the mark for an
      // update because real lines start at 1.
      linhaDoInserido.push_back(inserido ? linha : 0);
      return;
    }
    Erro(out, kGrupoInvalido, absl::StrCat("Linha ", linha, ", ", Rotulo(p)), "Falha na validação",
         std::move(detalhes));
  };
  for (auto& [linha, p] : inserir) valida(std::move(p), linha, true);
  // Updates are numbered after the inserts in the error labels: with 3 inserts, the first update
  // is 4.
  for (size_t i = 0; i < ordemDeAtualizacao.size(); ++i)
    valida(atualizar.at(ordemDeAtualizacao[i]), static_cast<int>(inserir.size() + i + 1), false);

  // 8. The writes.
  if (!req.validate_only()) {
    if (req.import_categoria() || req.import_fabricante()) {
      std::vector<std::string> cats, fabs;
      std::map<std::string, std::string> ncms;
      for (const auto& p : validados) {
        // A name is registered when its import was asked for, or when the product has no category
        // id yet.
        if ((req.import_categoria() || p.categoriaid().empty()) && !p.categorianome().empty()) {
          cats.push_back(p.categorianome());
          // When products of one category bring different NCMs, the last one is handed over.
          if (!p.ncm().empty()) ncms[p.categorianome()] = p.ncm();
        }
        if ((req.import_fabricante() || p.fabricanteid().empty()) && !p.fabricantenome().empty())
          fabs.push_back(p.fabricantenome());
      }
      absl::Status falha;
      std::map<std::string, ::Categoria> categorias;
      std::map<std::string, ::fabricante::Fabricante> fabricantes;
      if (!cats.empty()) {
        auto r = s.CadastraCategorias(ctx, cats, &ncms);
        if (r.ok())
          categorias = *std::move(r);
        else
          falha = r.status();
      }
      // Manufacturers are not attempted once the categories have failed, so falha keeps the first
      // error.
      if (falha.ok() && !fabs.empty()) {
        auto r = s.CadastraFabricantes(ctx, fabs);
        if (r.ok())
          fabricantes = *std::move(r);
        else
          falha = r.status();
      }
      if (!falha.ok()) {
        // Reported as a general error instead of ending the import: the products go on to be saved
        // without newly assigned ids.
        Erro(out, kGrupoCategoria, "Erro geral", "Erro ao cadastrar categorias/fabricantes",
             {grpcutil::ErrorMessage(falha)});
      } else {
        for (auto& p : validados) {
          if (req.import_categoria() || p.categoriaid().empty()) {
            // A name that came back without a record leaves the product's id as it was.
            if (auto it = categorias.find(p.categorianome()); it != categorias.end())
              p.set_categoriaid(it->second.id());
          }
          if (req.import_fabricante() || p.fabricanteid().empty()) {
            if (auto it = fabricantes.find(p.fabricantenome()); it != fabricantes.end())
              p.set_fabricanteid(it->second.id());
          }
        }
      }
    }

    // These point into validados, which must not grow or shrink from here on. Codes and ids set
    // through them show up in the stock entries and in the response.
    std::vector<Produto*> novos, alterados;
    for (auto& p : validados) {
      if (atualizar.count(p.id()) && !p.id().empty()) {
        alterados.push_back(&p);
      } else if (p.id().empty() || !candidatos.count(p.id())) {
        // The id is needed before the save, and the stock entry and the returned product use it
        // later. A product that brought an id not found in store keeps it.
        if (p.id().empty()) p.set_id(str::Uuid());
        novos.push_back(&p);
      }
    }
    if (!novos.empty()) {
      // The first product without a code gets the next free code; the rest
      // count up from it.
      std::string codigo;
      for (Produto* p : novos) {
        // Variation children are left without a code of their own, and a code that came with the
        // product is kept.
        if (!p->codigoproduto().empty() ||
            (p->has_variation() && p->variation().is_variation_child()))
          continue;
        // The stored codes are read once, and only if some product needs a code. With 41 as the
        // highest, three products get 42, 43 and 44.
        if (codigo.empty()) {
          auto c = CodigoDoSistema(ctx);
          if (!c.ok()) {
            return grpcutil::ErrorInternal(absl::StrCat("falha ao gerar o código do produto: ",
                                                        grpcutil::ErrorMessage(c.status())));
          }
          codigo = *std::move(c);
        } else {
          codigo = MaisUm(codigo);
        }
        p->set_codigoproduto(codigo);
      }
      std::vector<const dao::Message*> gravar(novos.begin(), novos.end());
      if (auto st = s.produtos()->Save(ctx, true, gravar); !st.ok()) return st.status();
      // The synchronisation is optional and runs after the save has succeeded.
      if (d_.sincroniza) {
        if (auto st = d_.sincroniza(ctx, {novos.begin(), novos.end()}); !st.ok()) return st;
      }
    }
    if (!alterados.empty() && (req.update_if_exists() || sobrescreve)) {
      std::vector<const dao::Message*> gravar(alterados.begin(), alterados.end());
      if (auto st = s.produtos()->Save(ctx, false, gravar); !st.ok()) return st.status();
      std::vector<Produto> copia;
      for (const Produto* p : alterados) copia.push_back(*p);
      // custos was computed from the records before they changed, so old and new costs can be
      // compared here.
      s.PropagaCustoDosImportados(ctx, copia, custos);
      if (d_.sincroniza) {
        if (auto st = d_.sincroniza(ctx, {alterados.begin(), alterados.end()}); !st.ok()) return st;
      }
    }

    // Opening stock: one entry per product that brings a quantity and has
    // none, all in one posting.
    ::produto::AddMovimentacaoEstoqueRequest estoque;
    for (const auto& p : validados) {
      // A product with quantity 5 and no balance gets an entry of 5, while one with a balance of 2
      // gets none, so importing the same file again does not add the quantity twice.
      if (p.id().empty() || p.quantidadeimportar() <= 0 || !SemEstoque(p)) continue;
      auto* m = estoque.add_inputmovimento();
      m->set_estoquenome(kEstoquePadrao);
      m->set_produtoid(p.id());
      m->set_tipo("e");
      m->set_quantidade(p.quantidadeimportar());
      m->set_valorunitario(p.valorunitario());
      m->set_origem(kOrigemImportacao);
    }
    // An empty posting is not sent.
    if (estoque.inputmovimento_size() > 0) {
      if (auto r = s.AddMovimentacaoEstoque(ctx, estoque); !r.ok()) return r.status();
    }
  }

  // 9. Counts.
  for (const auto& p : entrada) *out.add_produtos() = p;
  // Inserted products carry their new id and code.
  if (!req.validate_only()) {
    for (size_t i = 0; i < validados.size(); ++i) {
      const int linha = linhaDoInserido[i];
      if (linha == 0 || validados[i].id().empty()) continue;
      Produto& p = *out.mutable_produtos(linha - 1);
      p.set_id(validados[i].id());
      p.set_codigoproduto(validados[i].codigoproduto());
    }
  }
  out.set_success(static_cast<int64_t>(validados.size()));
  out.set_total(static_cast<int64_t>(entrada.size()));
  // Whatever was not validated counts as failed, duplicates included: 10 lines with 8 validated
  // give 2.
  out.set_failed(out.total() - out.success());
  // Resumo reads the three counts, so it has to come after them.
  out.set_result(Resumo(out));

  // 10. The report page.
  if (!req.validate_only()) {
    auto pagina = RelatorioDaImportacao(out);
    if (pagina.ok()) {
      out.set_html_report(*std::move(pagina));
    } else {
      // The import is already done at this point, so a page that fails to render is logged and the
      // response goes out without it.
      std::cout << "Erro ao renderizar relatório HTML: " << pagina.status().message() << "\n";
    }
  }
  return out;
}

// Fills the shared import page with this response; the lambda tells the generic code which field
// of an error holds the product's label.
absl::StatusOr<std::string> RelatorioDaImportacao(const ImportProdutoResponse& r) {
  const file::EmbeddedFile* modelo = TemplatesDaImportacaoDeProdutos().Find(kModeloDoRelatorio);
  if (modelo == nullptr) return absl::InternalError("relatório de importação sem modelo");
  auto pagina = report::PaginaDaResposta(r, "Produto", [](const auto& e) { return e.product(); });
  // The product import leaves empty details in its errors; the page shows none.
  for (auto& [nome, erros] : pagina.grupos) {
    // Removes only details that are completely empty; one such as "Código: " without a value stays
    // on the page.
    for (auto& e : erros) std::erase(e.detalhes, std::string());
  }
  return report::RenderizaPaginaDeImportacao(modelo->data, pagina);
}

}  // namespace dv::produto
