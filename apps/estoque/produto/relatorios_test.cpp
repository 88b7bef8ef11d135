// The report pages' data from product fixtures (balances, reference cost,
// ABC classes, replenishment, price groups, composition, cost evolution,
// idle products), the filter text, and the nine pages against their golden
// files, every value escaped.
#include "apps/estoque/produto/relatorios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "absl/time/civil_time.h"
#include "google/protobuf/util/time_util.h"
#include "tests/support/paths.h"

namespace dv::produto {
namespace {

using google::protobuf::util::TimeUtil;
using ::produto::Produto;
using json = nlohmann::json;

// The golden-page test puts this text in the product's name, category, location, composition item
// and price-history user, so one search for the bare tag covers all of those places.
constexpr char kMarcacao[] = "<script>alert(1)</script>";

// Noon UTC falls on the same calendar date from UTC-12 up to UTC+11, so a date expected as text,
// such as 01/02/2026, does not hang on the edge of a day.
absl::Time Quando(int y, int m, int d, int h = 12) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, 0, 0), absl::UTCTimeZone());
}

// The total is set by hand and is not summed from the balances added by Saldo, so a fixture can
// hold balances of 5 and -3 with a total of 0.
Produto Prod(std::string id, std::string nome, double total = 0) {
  Produto p;
  p.set_id(std::move(id));
  p.set_nome(std::move(nome));
  p.set_un("UN");
  p.set_quantidadeestoquetotal(total);
  return p;
}

// Adds to the list form of the balances, estoqueslist; the posting code in servico.cpp works on
// the map estoques instead.
void Saldo(Produto& p, std::string estoque, double q) {
  auto* e = p.add_estoqueslist();
  e->set_estoque_nome(std::move(estoque));
  e->set_quantidade(q);
}
// A location may name a stock that has no balance; the tests use this to get lines with quantity
// 0.
void Local(Produto& p, std::string estoque, std::string local) {
  auto* l = p.add_localizacoes();
  l->set_estoque_nome(std::move(estoque));
  l->set_localizacao(std::move(local));
}

// The clock is fixed at 10 March 2026, so ages in days and any printed date stay the same on every
// run. The company name holds markup on purpose, for the escaping checks.
EntradaDaPagina EntradaDe(std::vector<Produto> produtos) {
  EntradaDaPagina e;
  e.org.set_name("LOJA <b>A</b>");
  e.org.set_cpfcnpj("12345678000195");
  e.criterio = "Categoria X";
  e.produtos = std::move(produtos);
  e.agora = Quando(2026, 3, 10);
  return e;
}

TEST(PaginasDeEstoque, SaldosPorEstoqueECustoDeReferencia) {
  Produto p = Prod("1", "CANECA");
  Saldo(p, "LOJA", 5);
  Local(p, "DEPOSITO", "B2");
  Local(p, "OUTRO", "A1");
  const auto s = SaldosDoProduto(p);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Estoque, "DEPOSITO");
  EXPECT_EQ(s[0].Localizacao, "B2");
  EXPECT_EQ(s[0].Quantidade, 0);
  EXPECT_EQ(s[1].Estoque, "LOJA");
  EXPECT_EQ(s[1].Localizacao, "");
  EXPECT_EQ(s[1].Quantidade, 5);
  // Sorted by the location text and not by stock: A1 belongs to OUTRO, the last stock by name, yet
  // it comes first.
  EXPECT_EQ(LocalizacaoPrincipal(p), "A1 / B2");

  struct Caso {
    bool manual;
    double custo, medio, esperado;
  };
  // Columns are the manual flag, the cost price, the average cost and the expected result. The
  // last two rows show the fallback returning the cost price unchanged even when it is 0 or
  // negative.
  for (const auto& c : std::vector<Caso>{{true, 12, 10, 12},
                                         {false, 12, 10, 10},
                                         {false, 7, 0, 7},
                                         {true, 0, 0, 0},
                                         {false, -1, 0, -1}}) {
    Produto q;
    q.set_customanual(c.manual);
    q.set_precocusto(c.custo);
    q.set_customedio(c.medio);
    EXPECT_DOUBLE_EQ(CustoDeReferencia(q), c.esperado) << c.custo << " " << c.medio;
  }
}

TEST(PaginasDeEstoque, PosicaoContagemENegativo) {
  Produto p = Prod("1", "CANECA");
  p.set_precocusto(2);
  Saldo(p, "LOJA", 5);
  Saldo(p, "FUNDOS", -3);
  Local(p, "DEPOSITO", "B2");
  const json pos = DadosPosicaoLocalizacao(EntradaDe({p}));
  // The zero balance of DEPOSITO is no position; both others lack a location.
  ASSERT_EQ(pos["Grupos"].size(), 2u);
  EXPECT_EQ(pos["Grupos"][0]["Localizacao"], "SEM LOCALIZAÇÃO");
  EXPECT_EQ(pos["Grupos"][0]["Estoque"], "FUNDOS");
  // The -3 units at the reference cost of 2 give -6 and LOJA's 5 units give 10, hence the totals
  // of 2 units and 4 in value below.
  EXPECT_DOUBLE_EQ(pos["Grupos"][0]["Valor"].get<double>(), -6);
  EXPECT_EQ(pos["Grupos"][1]["Estoque"], "LOJA");
  EXPECT_DOUBLE_EQ(pos["TotalQuantidade"].get<double>(), 2);
  EXPECT_DOUBLE_EQ(pos["TotalValor"].get<double>(), 4);
  EXPECT_EQ(pos["TotalItens"], 2);

  // The counting sheet keeps the zero balance that the position page drops, so the same product
  // gives three lines here and two there.
  const json folha = DadosFolhaContagem(EntradaDe({p}));
  ASSERT_EQ(folha["Itens"].size(), 3u);
  EXPECT_EQ(folha["Itens"][0]["Estoque"], "DEPOSITO");  // the located line first
  EXPECT_EQ(folha["Itens"][2]["Localizacao"], "SEM LOCALIZAÇÃO");

  const json neg = DadosEstoqueNegativo(EntradaDe({p}));
  ASSERT_EQ(neg["Itens"].size(), 1u);
  EXPECT_DOUBLE_EQ(neg["Itens"][0]["Valor"].get<double>(), -6);
}

TEST(PaginasDeEstoque, CurvaAbc) {
  struct Caso {
    std::vector<double> valores;
    std::vector<std::string> classes;
    std::vector<double> acumulado;
  };
  // The expected classes follow the share reached before an item, not after it. Sorted by value,
  // the first case starts its items at 0, 70, 90 and 96, giving A, A, B, C. In the second case 15
  // starts at 85 and is B, although it ends at 100 just like the C item of the first.
  for (const auto& c : std::vector<Caso>{{{20, 70, 4, 6}, {"A", "A", "B", "C"}, {70, 90, 96, 100}},
                                         {{15, 85}, {"A", "B"}, {85, 100}}}) {
    std::vector<Produto> ps;
    for (double v : c.valores) {
      Produto p = Prod(std::to_string(v), "P" + std::to_string(v), 1);
      p.set_precocusto(v);
      ps.push_back(p);
    }
    // Quantity 0 makes the stock value 0 whatever the cost, and the size check below proves that
    // such a product gets no line.
    Produto zero = Prod("z", "SEM SALDO", 0);
    zero.set_precocusto(50);
    ps.push_back(zero);
    const json d = DadosCurvaAbcEstoque(EntradaDe(ps));
    ASSERT_EQ(d["Itens"].size(), c.classes.size());
    for (size_t i = 0; i < c.classes.size(); ++i) {
      EXPECT_EQ(d["Itens"][i]["Classe"], c.classes[i]) << i;
      EXPECT_DOUBLE_EQ(d["Itens"][i]["Acumulado"].get<double>(), c.acumulado[i]) << i;
    }
    // Shares of the total value of 100 by class: A holds 70 and 20, B holds 6 and C holds 4.
    if (c.valores.size() == 4) {
      EXPECT_DOUBLE_EQ(d["PercentualA"].get<double>(), 90);
      EXPECT_DOUBLE_EQ(d["PercentualB"].get<double>(), 6);
      EXPECT_DOUBLE_EQ(d["PercentualC"].get<double>(), 4);
    }
  }
}

TEST(PaginasDeEstoque, ReposicaoListaDePrecosEComposicao) {
  // Short by 10 - 3.5 = 6.5 units, which at a cost of 2 is an estimate of 13. The product exactly
  // at its minimum and the one without a minimum, although at -5, are both left out.
  Produto a = Prod("a", "A", 3.5);
  a.set_quantidademinima(10);
  a.set_precocusto(2);
  Produto cheio = Prod("b", "B", 10);
  cheio.set_quantidademinima(10);
  Produto sem = Prod("c", "C", -5);
  Produto ultima = Prod("d", "D", 0);
  ultima.set_quantidademinima(1);
  ultima.set_precoultimacompra(4.2);
  const json r = DadosReposicao(EntradaDe({a, cheio, sem, ultima}));
  ASSERT_EQ(r["Itens"].size(), 2u);
  EXPECT_DOUBLE_EQ(r["Itens"][0]["Comprar"].get<double>(), 6.5);
  EXPECT_DOUBLE_EQ(r["Itens"][0]["Estimado"].get<double>(), 13);
  EXPECT_DOUBLE_EQ(r["Itens"][1]["UltimaCompra"].get<double>(), 4.2);

  Produto bebida = Prod("e", "AGUA");
  bebida.set_categorianome("BEBIDAS");
  // The product without a category is passed first, but its group is expected second.
  const json l = DadosListaPrecos(EntradaDe({Prod("f", "SEM CAT"), bebida}));
  ASSERT_EQ(l["Grupos"].size(), 2u);
  EXPECT_EQ(l["Grupos"][0]["Categoria"], "BEBIDAS");
  EXPECT_EQ(l["Grupos"][1]["Categoria"], "SEM CATEGORIA");

  Produto comp = Prod("g", "KIT");
  auto* c = comp.add_composicao();
  c->set_nome("ITEM");
  // The quantity is shown with four decimals, 0.3333, while the line total of 0.99999 is expected
  // as 1. The unset yield is expected as 1 too.
  c->set_quantidade(0.33333);
  c->set_valor_unitario(3);
  const json k = DadosComposicao(EntradaDe({comp, Prod("h", "SIMPLES")}));
  ASSERT_EQ(k["Produtos"].size(), 1u);
  EXPECT_DOUBLE_EQ(k["Produtos"][0]["Rendimento"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(k["Produtos"][0]["Itens"][0]["Quantidade"].get<double>(), 0.3333);
  EXPECT_DOUBLE_EQ(k["Produtos"][0]["Itens"][0]["Total"].get<double>(), 1);
}

TEST(PaginasDeEstoque, EvolucaoDoCustoEProdutosParados) {
  Produto p = Prod("1", "CAFE");
  p.set_precocusto(10);
  // Without a time the entry's date stays unset, which is how the undated case is built.
  auto hist = [&](const char* tipo, double ant, double novo, std::optional<absl::Time> quando) {
    auto* h = p.add_historicopreco();
    h->set_tipo_preco(tipo);
    h->set_preco_anterior(ant);
    h->set_valor(novo);
    if (quando) *h->mutable_data() = TimeUtil::SecondsToTimestamp(absl::ToUnixSeconds(*quando));
  };
  hist("Custo", 6, 8, Quando(2026, 1, 15));
  hist("Custo", 0, 5, std::nullopt);
  // The type is matched by exact case, so this entry must not appear among the three changes.
  hist("custo", 1, 2, Quando(2026, 3, 1));
  hist("Custo", 8, 10, Quando(2026, 2, 1));
  const json d = DadosEvolucaoCusto(EntradaDe({p, Prod("2", "SEM HISTORICO")}));
  ASSERT_EQ(d["Produtos"].size(), 1u);
  const json& a = d["Produtos"][0]["Alteracoes"];
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]["Data"], "01/02/2026");
  EXPECT_EQ(a[1]["Data"], "15/01/2026");
  EXPECT_EQ(a[2]["Data"], "");
  // The undated change sorts last and so counts as the oldest. Its previous price is 0, so its new
  // price of 5 is the first cost, and going from 5 to the current 10 is a variation of 100%.
  EXPECT_DOUBLE_EQ(d["Produtos"][0]["PrimeiroCusto"].get<double>(), 5);
  EXPECT_DOUBLE_EQ(d["Produtos"][0]["VariacaoTotal"].get<double>(), 100);

  const absl::Time agora = Quando(2026, 3, 10);
  // One hour short of 90 days stays out and exactly 90 days is in. Of the products missing from
  // this map, the one with stock comes first in the list, and the one with no stock is left out.
  std::map<std::string, absl::Time> ultimas = {{"quase", agora - absl::Hours(90 * 24 - 1)},
                                               {"noventa", agora - absl::Hours(90 * 24)},
                                               {"velho", agora - absl::Hours(400 * 24)}};
  EntradaDaPagina e = EntradaDe({Prod("quase", "QUASE", 1), Prod("noventa", "NOVENTA", 1),
                                 Prod("velho", "VELHO", 1), Prod("nunca", "NUNCA", 1),
                                 Prod("zerado", "ZERADO", 0)});
  const json par = DadosProdutosParados(e, ultimas);
  ASSERT_EQ(par["Itens"].size(), 3u);
  EXPECT_EQ(par["Itens"][0]["Nome"], "NUNCA");
  EXPECT_EQ(par["Itens"][1]["Dias"], 400);
  EXPECT_EQ(par["Itens"][2]["Dias"], 90);
}

TEST(PaginasDeEstoque, TextoDoFiltro) {
  ::produto::ListProdutoRequest req;
  EXPECT_EQ(TextoDoFiltro(req, {}, ""), "");
  *req.mutable_createdatgte() = TimeUtil::SecondsToTimestamp(absl::ToUnixSeconds(
      absl::FromCivil(absl::CivilSecond(2025, 3, 4, 2, 0, 0), absl::UTCTimeZone())));
  // The bound is 02:00 UTC, which is still 3 March in a zone three hours behind, so the expected
  // text shows that the date is printed in UTC.
  EXPECT_EQ(TextoDoFiltro(req, {}, ""), "Data cadastro a partir de 04/03/2025");
  // A bound at this time counts as none, so the next expected text has no date part.
  req.mutable_createdatgte()->set_seconds(-62135596800);  // the zero time
  req.set_categoriaid("c1");
  req.set_stock_movement(::produto::STOCK_MOVEMENT_IN_STOCK);
  // The category is selected by id, but the listed product carries no category name, so the label
  // is followed by nothing.
  EXPECT_EQ(TextoDoFiltro(req, {Prod("1", "X")}, "Nome contém X"),
            "Categoria , Produtos em estoque, Nome contém X");
}

// Each page from one fixture against its golden file; markup in a name or
// the company's name always shows escaped.
TEST(PaginasDeEstoque, PaginasContraOsArquivosDeReferencia) {
  Produto p = Prod("1", kMarcacao, 4);
  p.set_codigoproduto("10");
  p.set_precocusto(2.5);
  p.set_quantidademinima(10);
  p.set_categorianome(kMarcacao);
  p.set_valorunitario(9.9);
  Saldo(p, "LOJA", 4);
  Saldo(p, "FUNDOS", -1);
  Local(p, "LOJA", kMarcacao);
  auto* c = p.add_composicao();
  c->set_nome(kMarcacao);
  c->set_quantidade(2);
  c->set_valor_unitario(1.5);
  auto* h = p.add_historicopreco();
  h->set_tipo_preco("Custo");
  h->set_preco_anterior(2);
  h->set_valor(2.5);
  h->set_usernome(kMarcacao);
  const EntradaDaPagina e = EntradaDe({p, Prod("2", "SEGUNDO", 0)});
  const std::vector<std::string> layouts = {"ProdutoPosicaoLocalizacao", "ProdutoFolhaContagem",
                                            "ProdutoEstoqueNegativo",    "ProdutoParados",
                                            "ProdutoReposicao",          "ProdutoCurvaAbcEstoque",
                                            "ProdutoListaPrecos",        "ProdutoComposicao",
                                            "ProdutoEvolucaoCusto"};
  // With the variable set the golden files are rewritten from the current output and the
  // comparison is skipped; the escaping checks come earlier in the loop and still run.
  const bool regrava = std::getenv("DV_REGRAVA_PAGINAS") != nullptr;
  const std::string pasta = testing::SourceDir() + "/apps/estoque/produto/testdata/";
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(TemPagina(layout));
    auto pagina = PaginaDoRelatorio(layout, e, {{"1", e.agora - absl::Hours(400 * 24)}});
    ASSERT_TRUE(pagina.ok()) << pagina.status();
    // The search covers the whole page, so a bare script or b tag written in a template itself
    // would fail these two checks as well.
    EXPECT_EQ(pagina->find("<script>"), std::string::npos);
    EXPECT_EQ(pagina->find("<b>"), std::string::npos);
    EXPECT_NE(pagina->find("LOJA &lt;b&gt;A&lt;/b&gt;"), std::string::npos);
    const std::string arquivo = pasta + layout + ".html";
    if (regrava) {
      std::ofstream(arquivo) << *pagina;
      continue;
    }
    // A missing file leaves the expected text empty, so the comparison fails instead of passing
    // unnoticed.
    std::ifstream in(arquivo);
    std::stringstream esperado;
    esperado << in.rdbuf();
    EXPECT_EQ(*pagina, esperado.str()) << "DV_REGRAVA_PAGINAS=1 regrava " << arquivo;
  }
  // One name has no page of its own and the other differs from a known layout only in case, so
  // names are matched exactly.
  EXPECT_FALSE(TemPagina("ProdutoPorCategoria"));
  EXPECT_FALSE(TemPagina("produtocomposicao"));
}

}  // namespace
}  // namespace dv::produto
