/*
 * Builds the product reports. `Report` turns the request into a product listing, describes the
 * chosen filters in words and gathers both, with the company and the current time, in one
 * `EntradaDaPagina`. A layout found in the page table has its `Dados...` function compute a JSON
 * object, which `Renderiza` feeds to an embedded HTML template; other layouts get the raw records
 * as JSON text. The `Dados...` functions work only on the data handed to them, so all querying
 * stays in `Report`. Their keys are the contract with the templates: renaming one means changing
 * the page as well.
 */
#include "apps/estoque/produto/relatorios.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/estoque/produto/precos.h"
#include "apps/estoque/produto/servico.h"
#include "apps/report/report.h"
#include "date/date.h"
#include "file/embedded.h"
#include "file/files.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "tpl/value.h"

// Declared at global scope on purpose: inside the namespace below it would name a different
// function, one without a definition to link to.
const dv::file::EmbeddedFS& PaginasDeEstoque();

namespace dv::produto {
namespace {

using json = nlohmann::json;
using ::produto::Produto;

// Both texts are shown on the page and also compared when sorting, to send these groups to the
// end.
constexpr char kSemLocalizacao[] = "SEM LOCALIZAÇÃO";
constexpr char kSemCategoria[] = "SEM CATEGORIA";

using number::R2;

// The zone is loaded once, on first use; if it cannot be loaded, the machine's local zone takes
// its place, so dates are still printed.
const absl::TimeZone& SaoPaulo() {
  static const absl::TimeZone z = [] {
    auto carregada = timezone::LoadZone(date::kSaoPaulo);
    return carregada ? *carregada : absl::LocalTimeZone();
  }();
  return z;
}

// The keys shared by the pages. The logo becomes a data URI so the HTML carries the image itself;
// without a logo the key stays as an empty string. `agora` comes from the caller, which keeps the
// printed time equal to the one used in the calculations.
json Base(const EntradaDaPagina& e, std::string titulo, std::string subtitulo) {
  return json{{"Titulo", std::move(titulo)},
              {"Subtitulo", std::move(subtitulo)},
              {"Criterio", e.criterio},
              {"Org", {{"Name", e.org.name()}, {"CpfCnpj", e.org.cpfcnpj()}}},
              {"LogoSrc", e.org.logobase64().empty() ? std::string()
                                                     : file::Base64ToDataUri(e.org.logobase64())},
              {"GeradoEm", absl::FormatTime("%d/%m/%Y %H:%M", e.agora, timezone::BusinessZone())}};
}

std::string LocalOuSem(const std::string& l) { return l.empty() ? kSemLocalizacao : l; }

// Located first, by location; then the lines without one.
bool AntesPorLocal(const std::string& a, const std::string& b) {
  const bool sa = a == kSemLocalizacao, sb = b == kSemLocalizacao;
  // Exactly one of the two lacks a location here; `a` goes first when that one is `b`.
  if (sa != sb) return sb;
  return a < b;
}

// Items ordered by one field (text or number).
template <typename T>
void OrdenaPor(std::vector<json>& itens, const char* campo, bool decrescente = false) {
  // The sort is stable, so items with equal values keep the order they were added in. Every item
  // must hold `campo`, because reading a missing key of a const json object is undefined.
  std::stable_sort(itens.begin(), itens.end(), [&](const json& a, const json& b) {
    return decrescente ? a[campo].get<T>() > b[campo].get<T>()
                       : a[campo].get<T>() < b[campo].get<T>();
  });
}

}  // namespace

// The unit cost the stock reports use: a manual cost above 0, then the average, then the plain
// cost, which may be 0. With average 6 and cost 5 the result is 6, or 5 if the cost is manual.
// Unlike `CustoParaFicha`, it does not look at the sheet cost.
double CustoDeReferencia(const Produto& p) {
  if (p.customanual() && p.precocusto() > 0) return p.precocusto();
  if (p.customedio() > 0) return p.customedio();
  return p.precocusto();
}

std::string LocalizacaoPrincipal(const Produto& p) {
  std::vector<std::string> locais;
  for (const auto& l : p.localizacoes()) {
    if (!l.localizacao().empty()) locais.push_back(l.localizacao());
  }
  // Sorted so that the text does not depend on the order in which the locations were stored.
  std::sort(locais.begin(), locais.end());
  return absl::StrJoin(locais, " / ");
}

// One line per stock entry, joined to its location by stock name. A stock with a location but no
// balance entry still gets a line, with quantity 0, so the counting sheet can list the empty
// shelf. If two locations name the same stock, the last one stays.
std::vector<SaldoPorEstoque> SaldosDoProduto(const Produto& p) {
  std::map<std::string, std::string> locais;
  for (const auto& l : p.localizacoes()) locais[l.estoque_nome()] = l.localizacao();
  std::vector<SaldoPorEstoque> out;
  std::set<std::string> vistos;
  for (const auto& e : p.estoqueslist()) {
    auto it = locais.find(e.estoque_nome());
    out.push_back({e.estoque_nome(), it == locais.end() ? "" : it->second, e.quantidade()});
    vistos.insert(e.estoque_nome());
  }
  // `vistos` keeps a stock already listed with its balance from appearing again with 0.
  for (const auto& [estoque, local] : locais) {
    if (!vistos.count(estoque)) out.push_back({estoque, local, 0});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.Estoque < b.Estoque; });
  return out;
}

json DadosPosicaoLocalizacao(const EntradaDaPagina& e) {
  json d = Base(e, "Posição de estoque por localização",
                "Onde cada produto está guardado, com o saldo e o custo de cada lugar.");
  struct Grupo {
    std::string local, estoque;
    double quantidade = 0, valor = 0;
    std::vector<json> itens;
  };
  std::map<std::string, Grupo> grupos;
  int64_t itens = 0;
  double quantidade = 0, valor = 0;
  for (const auto& p : e.produtos) {
    const double c = CustoDeReferencia(p);
    for (const auto& s : SaldosDoProduto(p)) {
      // Only an exact zero is left out. Negative balances stay and lower the totals: -2 at a cost
      // of 3.50 brings -7.00.
      if (s.Quantidade == 0) continue;
      const std::string local = LocalOuSem(s.Localizacao);
      auto& g = grupos[absl::StrCat(local, "|", s.Estoque)];
      // An empty item list means the group was just created by the lookup, so its names are filled
      // in once.
      if (g.itens.empty()) g.local = local, g.estoque = s.Estoque;
      const double total = R2(s.Quantidade * c);
      g.itens.push_back({{"Codigo", p.codigoproduto()},
                         {"Nome", p.nome()},
                         {"Un", p.un()},
                         {"Quantidade", s.Quantidade},
                         {"Custo", c},
                         {"Total", total}});
      g.quantidade += s.Quantidade;
      // Rounding at each addition keeps binary residue from building up, so the group and general
      // values remain sums of the rounded lines.
      g.valor = R2(g.valor + total);
      ++itens;
      quantidade += s.Quantidade;
      valor = R2(valor + total);
    }
  }
  std::vector<Grupo*> ordem;
  // Pointers avoid copying the groups for the sort. They stay valid because nothing is added to or
  // removed from the map after this point.
  for (auto& [k, g] : grupos) ordem.push_back(&g);
  std::stable_sort(ordem.begin(), ordem.end(), [](const Grupo* a, const Grupo* b) {
    // The map's own key order is not enough: it would place the lines without a location among the
    // names starting with S.
    if (a->local != b->local) return AntesPorLocal(a->local, b->local);
    return a->estoque < b->estoque;
  });
  json lista = json::array();
  for (Grupo* g : ordem) {
    OrdenaPor<std::string>(g->itens, "Nome");
    lista.push_back({{"Localizacao", g->local},
                     {"Estoque", g->estoque},
                     {"Quantidade", g->quantidade},
                     {"Valor", g->valor},
                     {"Itens", g->itens}});
  }
  d["Grupos"] = std::move(lista);
  d["TotalItens"] = itens;
  d["TotalQuantidade"] = quantidade;
  d["TotalValor"] = valor;
  return d;
}

// One line per product and stock, zero and negative balances included, since the physical count
// may find something where the system shows nothing. Lines run by location, then by product name.
json DadosFolhaContagem(const EntradaDaPagina& e) {
  json d = Base(e, "Folha de contagem de estoque",
                "Lista na ordem das prateleiras, com espaço para anotar a contagem física.");
  std::vector<json> itens;
  for (const auto& p : e.produtos) {
    for (const auto& s : SaldosDoProduto(p)) {
      itens.push_back({{"Localizacao", LocalOuSem(s.Localizacao)},
                       {"Estoque", s.Estoque},
                       {"Codigo", p.codigoproduto()},
                       {"Nome", p.nome()},
                       {"Un", p.un()},
                       {"Quantidade", s.Quantidade}});
    }
  }
  std::stable_sort(itens.begin(), itens.end(), [](const json& a, const json& b) {
    const std::string la = a["Localizacao"], lb = b["Localizacao"];
    if (la != lb) return AntesPorLocal(la, lb);
    return a["Nome"].get<std::string>() < b["Nome"].get<std::string>();
  });
  d["Itens"] = itens;
  return d;
}

json DadosEstoqueNegativo(const EntradaDaPagina& e) {
  json d = Base(e, "Produtos com estoque negativo",
                "Saldo abaixo de zero por estoque — normalmente saída lançada sem a entrada "
                "correspondente.");
  std::vector<json> itens;
  double quantidade = 0, valor = 0;
  for (const auto& p : e.produtos) {
    const double c = CustoDeReferencia(p);
    for (const auto& s : SaldosDoProduto(p)) {
      if (s.Quantidade >= 0) continue;
      // The value is negative too: -3 at a cost of 2.50 gives -7.50, and the totals add up below
      // zero.
      const double v = R2(s.Quantidade * c);
      itens.push_back({{"Codigo", p.codigoproduto()},
                       {"Nome", p.nome()},
                       {"Estoque", s.Estoque},
                       {"Localizacao", s.Localizacao},
                       {"Un", p.un()},
                       {"Quantidade", s.Quantidade},
                       {"Custo", c},
                       {"Valor", v}});
      quantidade += s.Quantidade;
      valor = R2(valor + v);
    }
  }
  // Ascending order puts the largest shortage first: -12 comes before -3.
  OrdenaPor<double>(itens, "Quantidade");
  d["Itens"] = itens;
  d["TotalQuantidade"] = quantidade;
  d["TotalValor"] = valor;
  return d;
}

// Takes products with a positive total balance whose last movement is at least `kDiasParado` days
// old. `ultimas` maps product id to that movement; a product absent from it counts as never moved
// and is always listed, with an empty date and 0 days.
json DadosProdutosParados(const EntradaDaPagina& e,
                          const std::map<std::string, absl::Time>& ultimas) {
  json d = Base(e, "Produtos parados",
                "Produtos com saldo e sem movimento no período, do mais parado para o menos.");
  d["DiasCorte"] = kDiasParado;
  std::vector<json> itens;
  double total = 0;
  for (const auto& p : e.produtos) {
    if (p.quantidadeestoquetotal() <= 0) continue;
    const double c = CustoDeReferencia(p);
    json item = {{"Codigo", p.codigoproduto()},
                 {"Nome", p.nome()},
                 {"Localizacao", LocalizacaoPrincipal(p)},
                 {"Quantidade", p.quantidadeestoquetotal()},
                 {"Custo", c},
                 {"Valor", R2(c * p.quantidadeestoquetotal())},
                 {"UltimoMovimento", ""},
                 {"Dias", 0}};
    if (auto it = ultimas.find(p.id()); it != ultimas.end()) {
      // Whole days, cut and not rounded: 47 hours make 1 day. The cutoff is therefore reached only
      // after the last full 24 hours.
      const int64_t dias = absl::ToInt64Hours(e.agora - it->second) / 24;
      if (dias < kDiasParado) continue;
      item["Dias"] = dias;
      item["UltimoMovimento"] = absl::FormatTime("%d/%m/%Y", it->second, SaoPaulo());
    }
    total = R2(total + item["Valor"].get<double>());
    itens.push_back(std::move(item));
  }
  std::stable_sort(itens.begin(), itens.end(), [](const json& a, const json& b) {
    const bool sa = a["UltimoMovimento"].get<std::string>().empty();
    const bool sb = b["UltimoMovimento"].get<std::string>().empty();
    // Products without a known movement come first. Their `Dias` of 0 would otherwise send them to
    // the end as if they had just moved. Then come the longest idle and, on equal days, the
    // highest value.
    if (sa != sb) return sa;
    if (a["Dias"] != b["Dias"]) return a["Dias"].get<int64_t>() > b["Dias"].get<int64_t>();
    return a["Valor"].get<double>() > b["Valor"].get<double>();
  });
  d["Itens"] = itens;
  d["TotalValor"] = total;
  return d;
}

json DadosReposicao(const EntradaDaPagina& e) {
  json d = Base(e, "Reposição de estoque",
                "Produtos abaixo da quantidade mínima cadastrada, com o quanto falta para voltar "
                "ao mínimo.");
  std::vector<json> itens;
  double comprar = 0, estimado = 0;
  for (const auto& p : e.produtos) {
    const double minimo = p.quantidademinima();
    const double atual = p.quantidadeestoquetotal();
    // A minimum of 0 or below means there is no level to restore, and a balance equal to the
    // minimum needs nothing.
    if (minimo <= 0 || !(atual < minimo)) continue;
    double c = CustoDeReferencia(p);
    // The price falls back to the last purchase only when there is no reference cost. The
    // `UltimaCompra` key carries whichever of the two was used.
    if (c <= 0) c = p.precoultimacompra();
    // Four decimals keep fractional units and clear binary residue: 0.3 - 0.1 becomes 0.2. A
    // negative balance raises the need, so a minimum of 10 with -2 in stock gives 12.
    const double falta = number::RoundFloat(minimo - atual, 4);
    const double valor = R2(falta * c);
    itens.push_back({{"Codigo", p.codigoproduto()},
                     {"Nome", p.nome()},
                     {"Fabricante", p.fabricantenome()},
                     {"Localizacao", LocalizacaoPrincipal(p)},
                     {"Un", p.un()},
                     {"Minimo", minimo},
                     {"Atual", atual},
                     {"Comprar", falta},
                     {"UltimaCompra", c},
                     {"Estimado", valor}});
    comprar += falta;
    estimado = R2(estimado + valor);
  }
  OrdenaPor<double>(itens, "Comprar", true);
  d["Itens"] = itens;
  d["TotalComprar"] = comprar;
  d["TotalEstimado"] = estimado;
  return d;
}

// Ranks products by the money held in stock. The classes depend on a running share, so the total
// must be complete and the items sorted by falling value before the second loop assigns them.
json DadosCurvaAbcEstoque(const EntradaDaPagina& e) {
  json d = Base(e, "Curva ABC do estoque",
                "Onde está o dinheiro parado: produtos ordenados pelo valor imobilizado (custo x "
                "saldo).");
  std::vector<json> itens;
  double total = 0;
  for (const auto& p : e.produtos) {
    const double q = p.quantidadeestoquetotal();
    const double c = CustoDeReferencia(p);
    const double v = R2(q * c);
    // Zero and negative values are left out, so once there is an item, `total` is above 0 and the
    // divisions below are valid.
    if (v <= 0) continue;
    itens.push_back({{"Codigo", p.codigoproduto()},
                     {"Nome", p.nome()},
                     {"Localizacao", LocalizacaoPrincipal(p)},
                     {"Quantidade", q},
                     {"Custo", c},
                     {"Valor", v}});
    total = R2(total + v);
  }
  OrdenaPor<double>(itens, "Valor", true);
  double soma = 0;
  int64_t qtd[3] = {0, 0, 0};
  double somas[3] = {0, 0, 0};
  for (auto& i : itens) {
    const double v = i["Valor"].get<double>();
    // The class is chosen by the share accumulated before the item, so the product that crosses a
    // limit still belongs to the higher class and the first one is always A. With values 70, 20, 7
    // and 3, the shares before are 0, 70, 90 and 97, giving A, A, B and C.
    const double antes = soma / total * 100;
    i["Percentual"] = R2(v / total * 100);
    soma += v;
    i["Acumulado"] = R2(soma / total * 100);
    const int classe = antes < 80 ? 0 : antes < 95 ? 1 : 2;
    i["Classe"] = std::string(1, static_cast<char>('A' + classe));
    ++qtd[classe];
    somas[classe] += v;
  }
  // With no items the total is 0 and the shares are reported as 0 instead of the result of 0 / 0.
  auto pct = [&](double s) { return total > 0 ? number::RoundFloat(s / total * 100, 1) : 0.0; };
  d["Itens"] = itens;
  d["TotalValor"] = total;
  d["QtdA"] = qtd[0];
  d["QtdB"] = qtd[1];
  d["QtdC"] = qtd[2];
  d["PercentualA"] = pct(somas[0]);
  d["PercentualB"] = pct(somas[1]);
  d["PercentualC"] = pct(somas[2]);
  return d;
}

json DadosListaPrecos(const EntradaDaPagina& e) {
  json d = Base(e, "Lista de preços",
                "Preços de venda por categoria, para enviar ao cliente ou ao vendedor.");
  std::map<std::string, std::vector<json>> grupos;
  for (const auto& p : e.produtos) {
    const std::string cat = p.categorianome().empty() ? kSemCategoria : p.categorianome();
    grupos[cat].push_back({{"Codigo", p.codigoproduto()},
                           {"Nome", p.nome()},
                           {"Un", p.un()},
                           {"Vista", p.valorunitario()},
                           {"Prazo", p.precovendaaprazo()},
                           {"Atacado", p.precovendaatacado()}});
  }
  json lista = json::array();
  // Sorts one category by product name and appends it; the order of the calls is the order of the
  // groups on the page.
  auto poe = [&](const std::string& cat, std::vector<json>& itens) {
    OrdenaPor<std::string>(itens, "Nome");
    lista.push_back({{"Categoria", cat}, {"Itens", itens}});
  };
  // The map yields the categories in name order. The group without a category is held back here
  // and added after the loop, so it closes the list.
  for (auto& [cat, itens] : grupos) {
    if (cat != kSemCategoria) poe(cat, itens);
  }
  if (auto it = grupos.find(kSemCategoria); it != grupos.end()) poe(it->first, it->second);
  d["Grupos"] = std::move(lista);
  return d;
}

json DadosComposicao(const EntradaDaPagina& e) {
  json d = Base(e, "Composição dos produtos",
                "Do que cada produto composto é feito: itens, quantidades e custo da ficha "
                "técnica.");
  json produtos = json::array();
  int64_t componentes = 0;
  for (const auto& p : e.produtos) {
    if (p.composicao_size() == 0) continue;
    json itens = json::array();
    double total = 0;
    for (const auto& c : p.composicao()) {
      // The line total is recomputed from quantity and unit value. The loss percentage is shown
      // but not charged, in step with `CustoDaFicha`: 2 × 3 gives 6 even with a 50 % loss.
      const double t = R2(c.quantidade() * c.valor_unitario());
      itens.push_back({{"Nome", c.nome()},
                       {"Un", c.un()},
                       {"Quantidade", number::RoundFloat(c.quantidade(), 4)},
                       {"PerdaPercentual", c.perda_percentual()},
                       {"ValorUnitario", c.valor_unitario()},
                       {"Total", t}});
      total = R2(total + t);
    }
    componentes += p.composicao_size();
    produtos.push_back({{"Codigo", p.codigoproduto()},
                        {"Nome", p.nome()},
                        {"Un", p.un()},
                        {"FichaTecnica", p.composicaofixa()},
                        {"Rendimento", p.rendimento() > 0 ? p.rendimento() : 1.0},
                        {"Total", total},
                        {"PorUnidade", CustoDaFicha(p)},
                        {"Itens", std::move(itens)}});
  }
  d["Produtos"] = std::move(produtos);
  d["TotalItens"] = componentes;
  return d;
}

json DadosEvolucaoCusto(const EntradaDaPagina& e) {
  json d = Base(e, "Evolução do custo dos produtos", "");
  // `Base` adds the key even for an empty text; removing it leaves this page's data without a
  // subtitle at all.
  d.erase("Subtitulo");
  std::vector<json> produtos;
  for (const auto& p : e.produtos) {
    struct Alteracao {
      json dados;
      // An entry without a valid date keeps this value, so it sorts after the dated ones and
      // counts as the oldest; its date is printed blank.
      absl::Time quando = absl::InfinitePast();
    };
    std::vector<Alteracao> alteracoes;
    for (const auto& h : p.historicopreco()) {
      if (h.tipo_preco() != "Custo") continue;
      Alteracao a;
      const double anterior = R2(h.preco_anterior()), novo = R2(h.valor());
      std::string data;
      if (h.has_data() && date::IsValidTimestamp(&h.data())) {
        auto t = date::TimestampToTime(&h.data(), date::kSaoPaulo);
        if (t.ok()) {
          a.quando = t->instant();
          data = absl::FormatTime("%d/%m/%Y", t->instant(), t->zone());
        }
      }
      a.dados = {{"Data", data},
                 {"Anterior", anterior},
                 {"Novo", novo},
                 {"Variacao", anterior > 0 ? R2((novo - anterior) / anterior * 100) : 0.0},
                 {"Usuario", h.usernome()}};
      alteracoes.push_back(std::move(a));
    }
    if (alteracoes.empty()) continue;
    // Newest first. The sort is stable and new entries are stored at the front of the history, so
    // changes with the same instant also stay newest first.
    std::stable_sort(alteracoes.begin(), alteracoes.end(),
                     [](const Alteracao& a, const Alteracao& b) { return a.quando > b.quando; });
    // The starting cost must be read before the loop below moves the `dados` objects out.
    const json& antiga = alteracoes.back().dados;
    double primeiro = antiga["Anterior"].get<double>();
    // When the oldest entry has no previous cost, its new cost is the first one known.
    if (primeiro <= 0) primeiro = antiga["Novo"].get<double>();
    // The present cost comes from the product and not from the latest entry, since recording
    // history does not set the cost. A first cost of 10 and a present one of 15 give a total
    // variation of 50.
    const double atual = p.precocusto();
    json lista = json::array();
    for (auto& a : alteracoes) lista.push_back(std::move(a.dados));
    produtos.push_back(
        {{"Codigo", p.codigoproduto()},
         {"Nome", p.nome()},
         {"Un", p.un()},
         {"CustoAtual", atual},
         {"PrimeiroCusto", primeiro},
         {"VariacaoTotal", primeiro > 0 ? R2((atual - primeiro) / primeiro * 100) : 0.0},
         {"Alteracoes", std::move(lista)}});
  }
  OrdenaPor<double>(produtos, "VariacaoTotal", true);
  d["Produtos"] = produtos;
  return d;
}

namespace {

using Construtor = json (*)(const EntradaDaPagina&);

struct Pagina {
  const char* layout;
  const char* arquivo;
  Construtor dados;  // null: the idle-products page
};

// Named once because both the page table and `Report` use it; `Report` loads the movement dates
// only for this layout.
constexpr char kParados[] = "ProdutoParados";

// Built once and never changed, so the pointers `PaginaDe` returns stay valid for the life of the
// program. A new page needs a row here as well as its embedded template.
const std::vector<Pagina>& Paginas() {
  static const std::vector<Pagina> kPaginas = {
      {"ProdutoEvolucaoCusto", "evolucao_custo.html", DadosEvolucaoCusto},
      {"ProdutoPosicaoLocalizacao", "posicao_localizacao.html", DadosPosicaoLocalizacao},
      {"ProdutoFolhaContagem", "folha_contagem.html", DadosFolhaContagem},
      {"ProdutoReposicao", "reposicao.html", DadosReposicao},
      {"ProdutoCurvaAbcEstoque", "curva_abc_estoque.html", DadosCurvaAbcEstoque},
      {"ProdutoListaPrecos", "lista_precos.html", DadosListaPrecos},
      {"ProdutoEstoqueNegativo", "estoque_negativo.html", DadosEstoqueNegativo},
      {"ProdutoComposicao", "composicao.html", DadosComposicao},
      {kParados, "produtos_parados.html", nullptr},
  };
  return kPaginas;
}

const Pagina* PaginaDe(std::string_view layout) {
  for (const auto& p : Paginas()) {
    if (layout == p.layout) return &p;
  }
  return nullptr;
}

// Finds the embedded template, puts the common frame ahead of it in a single text and renders the
// two together. A template that was not embedded is an internal error, not the caller's.
absl::StatusOr<std::string> Renderiza(const char* arquivo, json dados) {
  const file::EmbeddedFile* f = PaginasDeEstoque().Find(absl::StrCat("paginas_estoque/", arquivo));
  if (f == nullptr) return absl::InternalError(absl::StrCat("página sem modelo: ", arquivo));
  std::string modelo(f->data);
  // The cost-evolution page has a frame of its own.
  if (std::string_view(arquivo) != "evolucao_custo.html") {
    const file::EmbeddedFile* comum = PaginasDeEstoque().Find("paginas_estoque/_comum.html");
    if (comum == nullptr) return absl::InternalError("páginas de estoque sem a moldura comum");
    modelo = absl::StrCat(std::string(comum->data), modelo);
  }
  return report::HtmlReportRender(modelo, tpl::Value::Json(std::move(dados)));
}

}  // namespace

bool TemPagina(std::string_view layout) { return PaginaDe(layout) != nullptr; }

absl::StatusOr<std::string> PaginaDoRelatorio(std::string_view layout, const EntradaDaPagina& e,
                                              const std::map<std::string, absl::Time>& ultimas) {
  const Pagina* p = PaginaDe(layout);
  if (p == nullptr) return absl::InvalidArgumentError("layout sem página própria");
  // The null entry in the table selects the idle-products page, the only one that needs `ultimas`.
  return Renderiza(p->arquivo, p->dados ? p->dados(e) : DadosProdutosParados(e, ultimas));
}

// Describes the request's filters in words, each part ending in a comma and a blank. The request
// holds only the ids of category and manufacturer, so their names come from the first product
// listed; with no products the label stands without a name.
std::string TextoDoFiltro(const ::produto::ListProdutoRequest& req,
                          const std::vector<Produto>& produtos, std::string_view catalogo) {
  std::string t;
  auto data = [](const google::protobuf::Timestamp& ts) -> std::optional<std::string> {
    // An invalid or zero date counts as not given and adds no text.
    if (!date::IsValidTimestamp(&ts)) return std::nullopt;
    const absl::Time quando = absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
    if (quando == types::ZeroInstant()) return std::nullopt;
    // Formatted in UTC so the day stays the one sent: midnight UTC on 1 March would print as the
    // last day of February in São Paulo time.
    return absl::FormatTime("%d/%m/%Y", quando, absl::UTCTimeZone());
  };
  if (req.has_createdatgte()) {
    if (auto d = data(req.createdatgte()))
      absl::StrAppend(&t, "Data cadastro a partir de ", *d, ", ");
  }
  if (req.has_createdatlte()) {
    if (auto d = data(req.createdatlte())) absl::StrAppend(&t, "Data cadastro até ", *d, ", ");
  }
  const Produto* primeiro = produtos.empty() ? nullptr : &produtos.front();
  if (!req.categoriaid().empty()) {
    absl::StrAppend(&t, "Categoria ", primeiro ? primeiro->categorianome() : "", ", ");
  }
  if (!req.fabricanteid().empty()) {
    absl::StrAppend(&t, "Fabricante ", primeiro ? primeiro->fabricantenome() : "", ", ");
  }
  static const char* const kMovimento[] = {
      "",
      "Produtos com movimento, ",
      "Produtos sem movimento, ",
      "Produtos em estoque, ",
      "Produtos fora de estoque, ",
      "Produtos sem entrada via nota fiscal, ",
      "Produtos com entrada via nota fiscal, ",
  };
  // The range check keeps the index inside the seven texts; 0 and unknown values add nothing.
  if (int m = req.stock_movement(); m >= 1 && m <= 6) absl::StrAppend(&t, kMovimento[m]);
  if (!catalogo.empty()) absl::StrAppend(&t, ToAbsl(catalogo), ", ");
  // Drops the separator after the last part; an empty text has none and stays empty.
  if (absl::EndsWith(t, ", ")) t.resize(t.size() - 2);
  return t;
}

// Lists the products for the layout and answers with HTML or JSON text in the same `data` field.
// The changes to the filter are made on a copy of the request. An empty listing ends in an
// invalid-argument error, so the steps after it can count on at least one product.
absl::StatusOr<::produto::ReportResponse> RelatoriosDeProduto::Report(
    const Context& ctx, const ::produto::ReportRequest& pedido) const {
  ::produto::ListProdutoRequest req = pedido.listprodutorequest();
  req.set_ignoresituacaopadrao(true);
  ::Filter* f = req.mutable_filter();
  // Before the conditions below: the text tells only what the caller chose.
  const std::string catalogo = criterios_ ? criterios_(f) : std::string();
  auto* porNome = f->add_orderby();
  porNome->set_field_name("nome");
  porNome->set_direction(::ASC);
  // Replaces whatever limit the caller sent.
  f->set_limit(kLimiteDoRelatorio);
  const std::string& layout = pedido.tiporelatorio();
  if (layout == "ProdutoComposicao") {
    auto* c = f->add_conditions();
    c->set_field_name("composto");
    c->set_field_type(::BOOLEAN);
    c->set_operator_(::EQUALS);
    c->set_value("true");
  } else if (layout == "ProdutoPorCategoria") {
    // Present and not empty: NULL and "" both fail "> ''".
    auto* c = f->add_conditions();
    c->set_field_name("categoriaId");
    c->set_operator_(::GT);
    c->set_value("");
  } else if (layout == "ProdutoPorFabricante") {
    auto* o = f->add_orderby();
    o->set_field_name("fabricanteId");
    o->set_direction(::ASC);
  } else if (layout == "ProdutoCustoEstoqueListaSimples") {
    req.set_quantidadegte(0.01);
  }
  auto lista = produtos_->server().List(ctx, req);
  if (!lista.ok()) return lista.status();
  if (lista->produtolist().empty()) return grpcutil::ErrorInvalidArgument(kNenhumProdutoNoCriterio);
  EntradaDaPagina e;
  e.org = models::GetOrgFromContext(ctx);
  e.produtos.assign(lista->produtolist().begin(), lista->produtolist().end());
  e.criterio = TextoDoFiltro(req, e.produtos, catalogo);
  // Read once, so the movement query, the idle days and the printed time share the same instant.
  e.agora = absl::Now();
  ::produto::ReportResponse out;
  if (TemPagina(layout)) {
    std::map<std::string, absl::Time> ultimas;
    if (layout == kParados) {
      auto movimentos = produtos_->UltimaMovimentacaoPorProduto(ctx, e.agora);
      if (!movimentos.ok()) return movimentos.status();
      for (const auto& m : *movimentos) {
        // A movement without a valid date is skipped, which makes its product appear as never
        // moved.
        if (m.has_createdat() && date::IsValidTimestamp(&m.createdat())) {
          ultimas[m.produtoid()] = absl::FromUnixSeconds(m.createdat().seconds()) +
                                   absl::Nanoseconds(m.createdat().nanos());
        }
      }
    }
    auto pagina = PaginaDoRelatorio(layout, e, ultimas);
    if (!pagina.ok()) return pagina.status();
    out.mutable_response()->set_data(*std::move(pagina));
    return out;
  }
  json dados = json::object();
  dados["Criterio"] = e.criterio;
  // The label goes out only together with a filter text, so an unfiltered report shows no empty
  // heading.
  dados["CriterioLabel"] = e.criterio.empty() ? "" : "FILTROS :";
  // Records as the report service's layouts read them: schema field names,
  // empty fields left out, the company without its members.
  dados["Org"] = json::parse(report::OrgPorCampos(e.org).dump());
  json lista_json = json::array();
  for (const auto& p : e.produtos)
    lista_json.push_back(json::parse(report::RegistroPorCampos(p).dump()));
  dados["Data"] = std::move(lista_json);
  auto texto = timezone::MarshalJSONWithTimezoneIndent(dados, "", "");
  if (!texto.ok()) return texto.status();
  out.mutable_response()->set_data(*std::move(texto));
  return out;
}

}  // namespace dv::produto
