// The AI helpers of incoming notes over a note store on disk, a catalogue
// in memory and a scripted model: what is offered, what is asked, and which
// answers are kept.
#include "apps/dfe/nfeentrada/ia_itens.h"

#include <deque>
#include <filesystem>
#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfeentrada/catalogo_teste.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/dfe/nfeentrada/vinculos.h"
#include "apps/user/user.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "pb/apps/dfe/nfe/nfe_server.h"

namespace dv::nfeentrada {
namespace {

namespace fs = std::filesystem;
using ::nfe::ItemModel;
using ::nfe::Nfe;
using nlohmann::json;

// A model that answers from a script, one answer per question, and keeps
// the questions.
struct ModeloRoteirizado {
  // Used up from the front, one entry per question. An entry may also be an error status, so a
  // failing model is scripted through the same queue.
  std::deque<absl::StatusOr<std::string>> respostas;
  std::vector<PerguntaIa> perguntas;
  std::mutex mu;
  absl::StatusOr<std::string> Responde(const PerguntaIa& p) {
    // One lock covers storing the question and taking the answer, so the n-th question stays
    // paired with the n-th answer even when calls overlap.
    std::lock_guard l(mu);
    // Stored before the script is checked for being empty, so a surplus question still counts in
    // the size the tests compare.
    perguntas.push_back(p);
    if (respostas.empty()) return absl::InternalError("roteiro acabou");
    auto r = respostas.front();
    respostas.pop_front();
    return r;
  }
};

class NfeEntradaIa : public ::testing::Test {
 public:
  void SetUp() override {
    // Process id and test name make the path distinct, so tests running at the same time in
    // separate processes do not share a database.
    db_path_ = fs::temp_directory_path() /
               ("dv-entrada-ia-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    // A file left by an aborted run under the same name would otherwise bring an old "nota" into
    // this test.
    fs::remove(db_path_);
    auto db = db::Sqlite::Open(db_path_.string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    // The same store backs the services and the direct reads and writes of Guarda and Lida, so a
    // test sees what a service really saved.
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoEntrada, Nfe::default_instance());
    auto server = nfe::NewNfeServer(kNfeEntradaService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    cfg_.set_id("cfg");
    cfg_.set_end_uf("SP");
    cfg_.mutable_vendas()->set_margem_lucro_padrao(30);
    nfe::Dependencias deps;
    // Reads cfg_ at call time, so a test may still change the configuration after SetUp, as the
    // price test does.
    deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
    deps.Cadastros = cat_.Clientes();
    notas_ = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{store_},
                                            deps, /*terminal=*/false);
    notas_->InstalaGanchos();
    DependenciasEntrada d;
    d.config = deps.Config;
    d.ia = [this](const Context&, const PerguntaIa& p) { return modelo_.Responde(p); };
    svc_ = std::make_shared<ServicoEntrada>(notas_, std::move(d));
    ::Categoria bebidas, limpeza;
    bebidas.set_id("beb");
    bebidas.set_nome("BEBIDAS");
    limpeza.set_id("lim");
    limpeza.set_nome("LIMPEZA");
    // The order matters: the prompt numbers the categories from 1, so k1 is BEBIDAS and k2 is
    // LIMPEZA in the scripted answers.
    cat_.categorias = {bebidas, limpeza};
  }
  void TearDown() override {
    // The services go before the store and the store before the database, so the fixture has let
    // go of its handles when the file is removed.
    svc_.reset();
    notas_.reset();
    store_.reset();
    db_.reset();
    fs::remove(db_path_);
  }
  static Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }
  // Every note is stored under the same id, so a second call replaces the first note. The
  // parameter is a copy: the caller's note gets neither the id nor the default situation PENDENTE,
  // only the returned one does.
  Nfe Guarda(Nfe n) {
    n.set_id("nota");
    n.set_tipo("nfeentrada");
    if (n.situacao().empty()) n.set_situacao("PENDENTE");
    auto existente = store_->Get(Org(), "nota");
    // An error and a null result both count as "not stored yet"; the flag tells Save whether to
    // insert or to update.
    const bool nova = !existente.ok() || *existente == nullptr;
    EXPECT_TRUE(store_->Save(Org(), nova, {&n}).ok());
    return n;
  }
  Nfe Lida() {
    auto r = store_->Get(Org(), "nota");
    EXPECT_TRUE(r.ok()) << r.status();
    // The cast holds because the store was created with Nfe's default instance as its prototype. A
    // failed read is reported above and then yields an empty note.
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }
  absl::StatusOr<::nfe::NfeEntradaVinculaIaResponse> Vincula(bool desvinculados = false) {
    ::nfe::NfeEntradaVinculaIaRequest r;
    r.set_id("nota");
    // The spaces are deliberate: the questions must reach the model with the trimmed "integ-1".
    r.set_ai_integration_id("  integ-1 ");
    r.set_incluir_desvinculados(desvinculados);
    return svc_->NfeEntradaVinculaIa(Org(), r);
  }
  // The amounts agree with each other, 2 × 12 = 24, and the tests rely on them: they show up in
  // the prompt text and in the cost worked out after a link.
  static ItemModel Item(std::string id, std::string nome, std::string un = "UN") {
    ItemModel i;
    i.set_id(std::move(id));
    i.set_produto_nome_nfe(std::move(nome));
    i.set_un(std::move(un));
    i.set_quantidade(2);
    i.set_total(24);
    i.set_valor_unitario(12);
    i.set_codigo_ean("SEM GTIN");
    i.mutable_impostos()->mutable_icms()->set_cst("00");
    return i;
  }

  fs::path db_path_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<nfe::Service> notas_;
  std::shared_ptr<ServicoEntrada> svc_;
  ::config::Config cfg_;
  teste::CatalogoEmMemoria cat_;
  ModeloRoteirizado modelo_;
};

TEST_F(NfeEntradaIa, SearchTermsCodesAndNumbers) {
  struct Termo {
    std::vector<std::string> palavras;
    std::string termo;
  };
  // Words are upper-cased, lose their accents and the characters outside the allowed set, and are
  // each followed by "*". A space inside a word just disappears ("óleo de soja" gives OLEODESOJA),
  // words after the fourth are dropped, and a word with nothing left adds no "*", so no bare
  // wildcard is ever searched here.
  for (const auto& c : std::vector<Termo>{{{"cerveja", "Marcax", "350ml"}, "CERVEJA*MARCAX*350ML*"},
                                          {{"açúcar", "1kg."}, "ACUCAR*1KG.*"},
                                          {{"a", "b", "c", "d", "e", "f"}, "A*B*C*D*"},
                                          {{"%%", "--", " "}, ""},
                                          {{"óleo de soja", "900 ml"}, "OLEODESOJA*900ML*"},
                                          {{}, ""}}) {
    SCOPED_TRACE(c.termo);
    EXPECT_EQ(TermoDeBuscaIa(c.palavras), c.termo);
  }
  struct Codigo {
    std::string codigo, prefixo;
    int tamanho, posicao;
  };
  // Codes count from 1 and positions from 0: with 12 entries "c12" gives 11, while "c0" and "c13"
  // give -1. The prefix may be missing or in the other case, but a different one is refused, so
  // "k1" cannot pass for candidate c1. "c+1" shows that a sign is not accepted as part of the
  // number.
  for (const auto& c : std::vector<Codigo>{{"c3", "c", 12, 2},
                                           {"C3", "c", 12, 2},
                                           {"3", "c", 12, 2},
                                           {" C2 ", "c", 12, 1},
                                           {"c0", "c", 12, -1},
                                           {"c13", "c", 12, -1},
                                           {"c12", "c", 12, 11},
                                           {"x", "c", 12, -1},
                                           {"", "c", 12, -1},
                                           {"c+1", "c", 12, -1},
                                           {"k1", "k", 1, 0},
                                           {"k1", "c", 1, -1}}) {
    SCOPED_TRACE(c.codigo);
    EXPECT_EQ(PorCodigoIa(c.codigo, c.prefixo, c.tamanho), c.posicao);
  }
  // Rounds to 4 decimals, then drops trailing zeros after the point: 2.00004 becomes 2.0000 and
  // then "2", while the zeros of 10 and 1000000000 stay.
  for (const auto& [v, texto] :
       std::vector<std::pair<double, std::string>>{{12.9, "12.9"},
                                                   {10, "10"},
                                                   {0.333333, "0.3333"},
                                                   {2.00004, "2"},
                                                   {1234.56789, "1234.5679"},
                                                   {0, "0"},
                                                   {-1.5, "-1.5"},
                                                   {1e9, "1000000000"}}) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(NumeroParaIa(v), texto);
  }
  // Surrounding spaces and quotes are ignored and a comma counts as the decimal point. What cannot
  // be read becomes 0, a value that lies below the smallest pack factor and below any positive
  // cost.
  for (const auto& [v, n] : std::vector<std::pair<json, double>>{{json(2.7), 2.7},
                                                                 {json("2"), 2},
                                                                 {json(" 12,9 "), 12.9},
                                                                 {json("\"3\""), 3},
                                                                 {json("doze"), 0},
                                                                 {json(nullptr), 0},
                                                                 {json::array(), 0}}) {
    SCOPED_TRACE(v.dump());
    EXPECT_DOUBLE_EQ(NumeroDaIa(v), n);
  }
}

// The note mixes three items to be offered with five to be left out, and the answers mix usable
// entries with bad ones, so one run covers both the choice of items and the checking of answers.
TEST_F(NfeEntradaIa, LinksAndCategorisesOnlyWhatTheAnswersJustify) {
  auto cerveja = teste::Produto("cerv", "CERVEJA PILSEN MARCAX 350ML", "7890000000123");
  cerveja.set_un("UN");
  cerveja.set_valorunitario(4.99);
  cerveja.set_margemlucro(50);
  // The 600ML product lacks "350ML" for one search of item 1 and "PILSEN" for the other. The
  // prompt therefore lists c1 alone, and c2 names nothing.
  cat_.produtos = {cerveja, teste::Produto("cerv2", "CERVEJA MARCAX 600ML")};
  ItemModel ligado = Item("ligado", "JA LIGADO");
  ligado.set_produto_id("cerv2");
  ItemModel desvinculado = Item("desv", "DESVINCULADO");
  desvinculado.set_entrada_vinculado_por("Desvinculado pelo usuário Ana");
  ItemModel manual = Item("manual", "MANUAL");
  // This item has no product, yet the mark alone keeps it out of the questions.
  manual.set_entrada_vinculado_por("Vinculado manualmente");
  ItemModel cadastra = Item("cad", "CADASTRAR");
  cadastra.set_entrada_cadastra_produto(true);
  ItemModel comCategoria = Item("comcat", "ESPONJA");
  // A category does not close an item: it is still offered for linking, but the category it has
  // must survive the answer.
  comCategoria.set_categoria_id("lim");
  ItemModel uso = Item("uso", "CAFE DA COPA");
  // An item bought for own use does not enter the stock, so there is no product to look for.
  uso.set_natureza_operacao("USO E CONSUMO");
  Nfe nota;
  for (auto i :
       {Item("cx", "CERV PILSEN MARCAX LT 350ML CX C/12", "CX"), Item("det", "DETERGENTE NEUTRO"),
        comCategoria, ligado, desvinculado, manual, cadastra, uso})
    *nota.add_produtos() = i;
  Guarda(nota);

  // The first answer wraps its JSON in prose, repeats a term in another case, names position 9 of
  // a batch of 3 and gives item 3 no usable word. In the second, "C1 " and the text "12" are still
  // understood, the second entry for n 1 is ignored, and n 0 is out of range. Item 2 has no
  // candidates, so c1 is refused and its category k2 is taken instead.
  modelo_.respostas = {
      R"(Segue: {"itens":[{"n":1,"termos":[["cerveja","marcax","350ml"],["Cerveja","MARCAX","350ML"],["cerveja","pilsen"]]},
        {"n":2,"termos":[["detergente","neutro"]]},{"n":9,"termos":[["fora"]]},{"n":3,"termos":[["%%"]]}]} fim)",
      R"({"itens":[{"n":1,"produto":"C1 ","fator":"12","motivo":"  mesma cerveja, caixa com 12  "},
        {"n":1,"produto":"c2","fator":1,"motivo":"repetido"},
        {"n":2,"produto":"c1","categoria":"k2","motivo":"sem candidato"},
        {"n":3,"produto":"x","categoria":"k1","motivo":"já tem categoria"},
        {"n":0,"produto":"c1"}]})"};
  auto r = Vincula();
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->vinculados(), 1);
  // Item 3 was answered with k1 but is not counted, since it already had a category.
  EXPECT_EQ(r->categorizados(), 1);
  ASSERT_EQ(r->itens_size(), 2);
  EXPECT_EQ(r->itens(0).item_id(), "cx");
  EXPECT_EQ(r->itens(0).motivo(), "mesma cerveja, caixa com 12");
  EXPECT_EQ(r->itens(1).item_id(), "det");

  // Offered: the two open items and the one that has a category only.
  ASSERT_EQ(modelo_.perguntas.size(), 2u);
  for (const auto& p : modelo_.perguntas) {
    EXPECT_EQ(p.funcao, "nfe_entrada.link_items");
    EXPECT_EQ(p.integracao, "integ-1");
  }
  // The n is the place within the batch, which the answer must repeat. An empty NCM keeps its
  // column so the fields stay aligned with the header.
  EXPECT_EQ(modelo_.perguntas[0].mensagem,
            "Itens da nota (n | descrição | unidade | NCM | GTIN):\n"
            "1 | CERV PILSEN MARCAX LT 350ML CX C/12 | CX |  | SEM GTIN\n"
            "2 | DETERGENTE NEUTRO | UN |  | SEM GTIN\n"
            "3 | ESPONJA | UN |  | SEM GTIN\n");
  const std::string& escolha = modelo_.perguntas[1].mensagem;
  // The expected text runs straight from c1 to "Item 2:", which also proves that no second
  // candidate was listed.
  EXPECT_TRUE(absl::StrContains(
      escolha,
      "Item 1: CERV PILSEN MARCAX LT 350ML CX C/12 | unidade CX | quantidade 2 | valor unitário 12 "
      "| NCM  | GTIN SEM GTIN\n"
      "  c1 | CERVEJA PILSEN MARCAX 350ML | unidade UN | GTIN 7890000000123 | NCM  | fabricante  | "
      "categoria  | custo 0\n"
      "Item 2:"))
      << escolha;
  EXPECT_TRUE(absl::StrContains(escolha, "Item 2: DETERGENTE NEUTRO"));
  // An item without candidates is still put to the model, because it can get a category.
  EXPECT_TRUE(absl::StrContains(escolha, "  (nenhum candidato no cadastro)\n"));
  EXPECT_TRUE(absl::StrContains(escolha,
                                "\nCategorias da loja (código | nome):\nk1 | BEBIDAS\nk2 | "
                                "LIMPEZA\n"));
  // Two distinct terms for item 1 (the repeat dropped), one for item 2.
  std::vector<std::string> buscas;
  for (const auto& p : cat_.pedidos) {
    // The catalogue records other kinds of request as well; only the product searches matter here.
    if (teste::CatalogoEmMemoria::Tipo(p) != "busca") continue;
    buscas.push_back(p.filter().main());
    EXPECT_EQ(p.filter().limit(), 8);
    EXPECT_TRUE(p.include_variation_children());
  }
  // Searches may run at the same time, so the order in which they were recorded is not fixed.
  std::sort(buscas.begin(), buscas.end());
  EXPECT_EQ(buscas, (std::vector<std::string>{"CERVEJA*MARCAX*350ML*", "CERVEJA*PILSEN*",
                                              "DETERGENTE*NEUTRO*"}));

  const Nfe gravada = Lida();
  EXPECT_TRUE(gravada.entrada_ia_vinculo_executado());
  const ItemModel& cx = gravada.produtos(0);
  EXPECT_EQ(cx.produto_id(), "cerv");
  EXPECT_EQ(cx.entrada_vinculado_por(), "Vinculado pela IA");
  // The note counts in CX and the product in UN. With the factor 12, the 2 boxes become 24 units.
  EXPECT_EQ(cx.conversao_un(), "UN");
  EXPECT_DOUBLE_EQ(cx.conversaofator(), 12);
  EXPECT_DOUBLE_EQ(cx.vendaprecoavistaanterior(), 4.99);
  // Costed again: 24 for 2 × 12 units, the product's margin of 50.
  EXPECT_NEAR(cx.custo(), 1, 1e-9);
  EXPECT_DOUBLE_EQ(cx.margemlucro(), 50);
  // 1 plus the product's 50% gives 1.5. The company's default margin of 30 would have given 1.3.
  EXPECT_NEAR(cx.vendaprecoavista(), 1.5, 1e-9);
  EXPECT_EQ(gravada.produtos(1).categoria_id(), "lim");
  EXPECT_EQ(gravada.produtos(1).categoria_nome(), "LIMPEZA");
  EXPECT_EQ(gravada.produtos(1).produto_id(), "");
  EXPECT_EQ(gravada.produtos(2).categoria_id(), "lim");
  // The five items that were not offered keep the marks they had, empty ones included.
  for (int i = 3; i < gravada.produtos_size(); ++i)
    EXPECT_EQ(gravada.produtos(i).entrada_vinculado_por(),
              nota.produtos(i).entrada_vinculado_por());
}

TEST_F(NfeEntradaIa, UnlinkedItemsOnlyWhenAskedAndNothingPendingAsksNothing) {
  ItemModel desvinculado = Item("desv", "DESVINCULADO");
  desvinculado.set_entrada_vinculado_por("Desvinculado pelo usuário Ana");
  Nfe nota;
  *nota.add_produtos() = desvinculado;
  Guarda(nota);
  auto r = Vincula(false);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->vinculados() + r->categorizados() + r->itens_size(), 0);
  EXPECT_TRUE(modelo_.perguntas.empty());
  // The categories are not even listed when no item is pending, so such a run costs neither a
  // question nor that request.
  EXPECT_EQ(cat_.listasDeCategorias, 0);
  // The run counts as done although there was nothing to ask.
  EXPECT_TRUE(Lida().entrada_ia_vinculo_executado());

  // The mark left by the first run does not block a second one. The choice is asked even though no
  // search terms came back, hence two answers.
  modelo_.respostas = {R"({"itens":[]})", R"({"itens":[]})"};
  ASSERT_TRUE(Vincula(true).ok());
  ASSERT_EQ(modelo_.perguntas.size(), 2u);
  EXPECT_TRUE(absl::StrContains(modelo_.perguntas[0].mensagem, "1 | DESVINCULADO"));
}

// 31 items make a batch of 30 and a batch of 1, with two questions each.
TEST_F(NfeEntradaIa, BatchesOfThirtyRestartTheirPositions) {
  Nfe nota;
  for (int i = 1; i <= 31; ++i)
    *nota.add_produtos() = Item(absl::StrFormat("i%02d", i), absl::StrFormat("ITEM %d", i));
  Guarda(nota);
  cat_.produtos = {teste::Produto("p31", "ITEM 31 CERTO")};
  // The answers are in the order of the questions: both of the first batch, then both of the
  // second. This holds because a batch is finished before the next one starts.
  modelo_.respostas = {R"({"itens":[]})", R"({"itens":[]})",
                       R"({"itens":[{"n":1,"termos":[["item","31"]]}]})",
                       R"({"itens":[{"n":1,"produto":"c1","fator":12.5}]})"};
  auto r = Vincula();
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(modelo_.perguntas.size(), 4u);
  EXPECT_TRUE(absl::StrContains(modelo_.perguntas[0].mensagem, "30 | ITEM 30 |"));
  EXPECT_EQ(
      modelo_.perguntas[2].mensagem,
      "Itens da nota (n | descrição | unidade | NCM | GTIN):\n1 | ITEM 31 | UN |  | SEM GTIN\n");
  // The position 1 of the second batch must lead back to item 31 of the note. The factor 12.5 is
  // dropped on its own; the link itself stays.
  ASSERT_EQ(r->itens_size(), 1);
  EXPECT_EQ(r->itens(0).item_id(), "i31");
  // A fractional pack factor is not kept.
  EXPECT_DOUBLE_EQ(Lida().produtos(30).conversaofator(), 0);
}

// Each case breaks one step of the linking and checks the status the caller sees and that the note
// is not marked as processed.
TEST_F(NfeEntradaIa, FailuresLeaveTheStoredNoteAlone) {
  struct Caso {
    std::string nome, id, situacao;
    // Runs after the failures and the script were cleared and the note stored; null when the case
    // needs no set-up.
    std::function<void(NfeEntradaIa&)> prepara;
    absl::StatusCode codigo;
    std::string texto;  // empty: not checked
  };
  const std::vector<Caso> casos = {
      {"blank id", "  ", "PENDENTE", nullptr, absl::StatusCode::kInvalidArgument,
       "Informe a nota de entrada."},
      {"missing note", "outra", "PENDENTE", nullptr, absl::StatusCode::kNotFound, ""},
      {"accepted note", "nota", "ACEITA", nullptr, absl::StatusCode::kFailedPrecondition,
       "A nota está ACEITA e não aceita mais alteração no vínculo dos itens."},
      {"categories", "nota", "PENDENTE",
       [](NfeEntradaIa& t) { t.cat_.falhas["categorias"] = absl::UnavailableError("caiu"); },
       absl::StatusCode::kInternal, "erro ao listar as categorias para a IA: caiu"},
      {"search", "nota", "PENDENTE",
       [](NfeEntradaIa& t) {
         // The catalogue's Unavailable comes back as Internal, with a prefix that says which step
         // failed.
         t.cat_.falhas["busca"] = absl::UnavailableError("caiu");
         // Three terms make several searches fail, yet the caller gets the message once.
         t.modelo_.respostas = {R"({"itens":[{"n":1,"termos":[["a"],["b"],["c"]]}]})"};
       },
       absl::StatusCode::kInternal, "erro ao buscar produtos para a IA: caiu"},
      {"the model", "nota", "PENDENTE",
       [](NfeEntradaIa& t) {
         // Unlike a catalogue error, the model's message reaches the caller without a prefix.
         t.modelo_.respostas = {
             absl::InternalError("A IA não respondeu. Tente novamente em instantes.")};
       },
       absl::StatusCode::kInternal, "A IA não respondeu. Tente novamente em instantes."},
      {"no JSON", "nota", "PENDENTE",
       [](NfeEntradaIa& t) { t.modelo_.respostas = {std::string("não sei")}; },
       absl::StatusCode::kInternal, "A IA respondeu fora do formato esperado. Tente novamente."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // All cases share one fixture, so a failure or an unused answer of one case would otherwise
    // leak into the next.
    cat_.falhas.clear();
    modelo_.respostas.clear();
    Nfe nota;
    nota.set_situacao(c.situacao);
    *nota.add_produtos() = Item("a", "A");
    Guarda(nota);
    if (c.prepara) c.prepara(*this);
    ::nfe::NfeEntradaVinculaIaRequest r;
    r.set_id(c.id);
    auto res = svc_->NfeEntradaVinculaIa(Org(), r);
    EXPECT_EQ(res.status().code(), c.codigo) << res.status();
    if (!c.texto.empty()) EXPECT_EQ(res.status().message(), c.texto);
    // Reads the stored "nota" even when the request named another id, so a wrong id must not touch
    // it either.
    EXPECT_FALSE(Lida().entrada_ia_vinculo_executado());
  }
}

TEST_F(NfeEntradaIa, PriceSuggestionsAboveTheCostOnly) {
  // A policy made of spaces counts as none: the prompt says "não informada".
  cfg_.mutable_dfe()->mutable_nfe_config()->set_entrada_politica_preco_ia("  ");
  auto p = teste::Produto("p", "ARROZ 5KG");
  // Appears in the prompt as the previous cost, next to the new cost of 10.
  p.set_precocusto(9.5);
  cat_.produtos = {p};
  Nfe nota;
  // Prices may be suggested for an accepted note, while linking its items is refused.
  nota.set_situacao("ACEITA");
  for (int i = 1; i <= 45; ++i) {
    ItemModel item = Item(absl::StrFormat("i%02d", i), absl::StrFormat("ITEM %d", i));
    // Cost 10 with a margin of 30% gives the calculated price of 13.
    item.set_custo(10);
    item.set_margemlucro(30);
    item.set_vendaprecoavista(13);
    if (i <= 10) {
      item.set_produto_id("p");
      item.set_produto_nome("ARROZ 5KG");
      item.set_vendaprecoavistaanterior(12.9);
    }
    // A boxed item: the prompt must show the unit it is sold in, UN, and not the CX of the note.
    if (i == 3) {
      item.set_conversaofator(12);
      item.set_conversao_un("UN");
      item.set_un("CX");
    }
    *nota.add_produtos() = item;
  }
  // Its cost stays 0, so it is not offered, and the second batch ends at position 15 with item 45.
  ItemModel semCusto = Item("zero", "SEM CUSTO");
  *nota.add_produtos() = semCusto;
  Guarda(nota);
  // A price equal to the cost is refused without using up the position, so the next entry for n 1
  // still counts: 12.899 is rounded to 12.90, and the later 20 is a repeat. Position 2.7 is not
  // whole and 31 lies outside the batch of 30. In the second answer 9.99 is below the cost of 10.
  modelo_.respostas = {
      R"({"itens":[{"n":1,"preco":10,"motivo":"igual ao custo"},{"n":1,"preco":12.899,"motivo":" ok "},
        {"n":1,"preco":20},{"n":"2","preco":"11,5"},{"n":2.7,"preco":99},{"n":31,"preco":50}]})",
      R"({"itens":[{"n":1,"preco":9.99},{"n":15,"preco":14.9}]})"};
  ::nfe::NfeEntradaSugerePrecosIaRequest r;
  r.set_id("nota");
  auto res = svc_->NfeEntradaSugerePrecosIa(Org(), r);
  ASSERT_TRUE(res.ok()) << res.status();
  ASSERT_EQ(res->precos_size(), 3);
  EXPECT_EQ(res->precos(0).item_id(), "i01");
  EXPECT_DOUBLE_EQ(res->precos(0).preco_avista(), 12.9);
  EXPECT_EQ(res->precos(0).motivo(), "ok");
  EXPECT_EQ(res->precos(1).item_id(), "i02");
  EXPECT_DOUBLE_EQ(res->precos(1).preco_avista(), 11.5);
  EXPECT_EQ(res->precos(2).item_id(), "i45");
  EXPECT_DOUBLE_EQ(res->precos(2).preco_avista(), 14.9);

  ASSERT_EQ(modelo_.perguntas.size(), 2u);
  EXPECT_EQ(modelo_.perguntas[0].funcao, "nfe_entrada.suggest_prices");
  const std::string& texto = modelo_.perguntas[0].mensagem;
  EXPECT_TRUE(absl::StartsWith(
      texto,
      "Margem de lucro padrão da empresa: 30%\nPolítica de preço da empresa: não informada\n\n"
      "Itens (n | produto | unidade de venda | custo | custo anterior | preço atual | margem de "
      "lucro | preço calculado):\n1 | ARROZ 5KG | UN | 10 | 9.5 | 12.9 | 30% | 13\n"))
      << texto;
  EXPECT_TRUE(absl::StrContains(texto, "\n3 | ARROZ 5KG | UN | 10 | 9.5 | 12.9 | 30% | 13\n"));
  // An item without a product has no previous cost and no current price; "sem" is written so that
  // the model does not read a zero.
  EXPECT_TRUE(absl::StrContains(texto, "\n11 | ITEM 11 | UN | 10 | sem | sem | 30% | 13\n"));
  EXPECT_TRUE(absl::StrContains(texto, "\n30 | ITEM 30 |"));
  EXPECT_FALSE(absl::StrContains(texto, "\n31 |"));
  EXPECT_TRUE(absl::StrContains(modelo_.perguntas[1].mensagem, "\n15 | ITEM 45 |"));
  // Ten items of one product: read once; nothing stored.
  EXPECT_EQ(cat_.Pedidos("ids"), 1);
  // The suggestion of 12.9 is only returned; the stored price is still 13.
  EXPECT_EQ(Lida().produtos(0).vendaprecoavista(), 13);

  // No costed stock item: refused before any question.
  Nfe vazia;
  *vazia.add_produtos() = semCusto;
  // Replaces the note of 45 costed items under the same id, so the request r can be used again
  // unchanged.
  Guarda(vazia);
  modelo_.perguntas.clear();
  auto nada = svc_->NfeEntradaSugerePrecosIa(Org(), r);
  EXPECT_EQ(nada.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(nada.status().message(), "A nota não tem item com custo para sugerir preço.");
  EXPECT_TRUE(modelo_.perguntas.empty());
}

// The item update's link marks on an incoming note: a product chosen by
// hand, a link removed by the user (who stays named), and the refusals.
class NfeEntradaVinculosManuais : public NfeEntradaIa {};

TEST_F(NfeEntradaVinculosManuais, MarksOfTheItemUpdate) {
  auto caixa = teste::Produto("q", "CERVEJA UN");
  caixa.set_un("UN");
  cat_.produtos = {teste::Produto("p", "CERVEJA"), caixa};
  ItemModel item = Item("i", "CERV CX", "CX");
  item.set_produto_id("p");
  item.set_cfop("1102");
  Nfe nota;
  nota.set_importada(true);
  *nota.add_produtos() = item;
  Guarda(nota);
  user::User ana;
  ana.set_id("u1");
  ana.set_name("Ana Souza");
  // The user in the context is where the name in the unlink mark comes from.
  const Context comAna = Org().WithValue(std::string("user"), ana);
  // Sends the stored item back with nothing but the product id changed, so the link is the only
  // difference the update sees. It reads the note afresh each time, which lets the calls build on
  // one another.
  auto troca = [&](std::string produto, const Context& ctx) {
    ::nfe::UpdateProdutoRequest r;
    r.set_nfeid("nota");
    r.set_id("i");
    *r.mutable_produto() = Lida().produtos(0);
    r.mutable_produto()->set_produto_id(std::move(produto));
    return notas_->UpdateProduto(ctx, r);
  };
  auto u = troca("q", comAna);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->produto().entrada_vinculado_por(), "Vinculado manualmente");
  EXPECT_EQ(u->produto().conversao_un(), "UN");
  // An empty product id means unlinking. The conversion unit belonged to the product and goes with
  // it.
  u = troca("", comAna);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->produto().entrada_vinculado_por(), "Desvinculado pelo usuário Ana Souza");
  EXPECT_EQ(u->produto().conversao_un(), "");
  // The automatic linking of the pending note leaves it open.
  Nfe lida = Lida();
  // Works on the note passed in and returns false when it linked nothing. The lookup returns a
  // default StatusOr, which holds an error and not an empty list.
  EXPECT_FALSE(NfeEntradaVinculaProdutos(
      Org(), cat_.Clientes(),
      [](const Context&, std::string_view) { return absl::StatusOr<std::vector<Nfe>>(); }, lida));
  EXPECT_EQ(lida.produtos(0).produto_id(), "");

  // The refusal names the item by its description on the note, as the missing product has no name
  // to show.
  auto sumiu = troca("nao-existe", comAna);
  EXPECT_EQ(sumiu.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sumiu.status().message(),
            "O produto escolhido para o item CERV CX não existe mais no estoque.");
  Nfe aceita = Lida();
  aceita.set_situacao("ACEITA");
  Guarda(aceita);
  // Product "q" exists and was accepted before, so the situation ACEITA alone causes this refusal.
  auto recusada = troca("q", comAna);
  EXPECT_EQ(recusada.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(recusada.status().message(),
            "Não é permitido alterar o vinculo do produto se a nota não estiver DIGITADA, PENDENTE "
            "ou REJEITADA.");
}

}  // namespace
}  // namespace dv::nfeentrada
