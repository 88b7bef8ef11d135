// The product files' pure helpers: the export's CSV (every text column
// escaped) and JSON, the import's file name rules, the next free code and
// the report page's escaping.
#include "apps/estoque/produto/importacao.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "apps/estoque/produto/exportacao.h"
#include "apps/estoque/produto/servico.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"

namespace dv::produto {
namespace {

using ::produto::Produto;

// A text cell is quoted only when it holds a semicolon, a quote or a line break, and a quote
// inside it is doubled. R1 therefore stays bare, while 0401"10 becomes "0401""10".
TEST(ExportacaoCsv, EveryTextColumnEscapedNumbersShortest) {
  Produto p;
  p.set_nome("Leite; integral");
  p.set_codigoproduto("A;1");
  p.set_codigobarra("78\n91");
  p.set_ncm("0401\"10");
  p.set_un("U;N");
  // The first code fills the referencia column and the rest go to similares joined by commas,
  // which gives R1 and then R2,R3.
  p.add_codes("R1");
  p.add_codes("R2");
  p.add_codes("R3");
  p.set_categorianome("BEBIDAS \"FINAS\"");
  // LOJA is added before PADRAO, so the expected P;2 shows that the location is picked by stock
  // name and not by position.
  auto* loja = p.add_localizacoes();
  loja->set_estoque_nome("LOJA");
  loja->set_localizacao("L1");
  auto* padrao = p.add_localizacoes();
  padrao->set_estoque_nome("PADRAO");
  padrao->set_localizacao("P;2");
  p.set_valorunitario(7.9);
  p.set_precovendaaprazo(100);
  p.set_quantidadeembalagem(6);
  const std::string csv = CsvDosProdutos({p});
  // Only the first piece of this split is used. The barcode holds a line break, so the later
  // pieces would cut the record in two; the row is compared as one substring instead.
  const std::vector<std::string> linhas = absl::StrSplit(csv, '\n');
  EXPECT_EQ(linhas[0],
            "nome;codigo;codigoean;referencia;similares;ncm;cest;categoria;fabricante;aplicacao;"
            "localizacao;quantidade;quantidadeEmbalagem;segmento;estoqueminimo;estoquemaximo;un;"
            "precovenda;precoaprazo;precoatacado;precocompra;precocusto;pesoBruto;pesoLiquido");
  // The offset skips the header and its line break. Unset numbers print as 0 and unset texts as
  // nothing, while 7.9 and 100 appear without padding zeros.
  EXPECT_EQ(csv.substr(linhas[0].size() + 1),
            "\"Leite; integral\";\"A;1\";\"78\n91\";R1;R2,R3;\"0401\"\"10\";;\"BEBIDAS "
            "\"\"FINAS\"\"\";;;\"P;2\";0;6;;0;0;\"U;N\";7.9;100;0;0;0;0;0\n");

  // One code: no similar ones; no PADRAO location: empty.
  Produto q;
  q.set_nome("Pao");
  q.add_codes("R1");
  q.add_localizacoes()->set_estoque_nome("LOJA");
  EXPECT_EQ(CsvDosProdutos({q}).substr(linhas[0].size() + 1),
            "Pao;;;R1;;;;;;;;0;0;;0;0;;0;0;0;0;0;0;0\n");
  // An empty list still yields the header line with its line break.
  EXPECT_EQ(CsvDosProdutos({}), linhas[0] + "\n");
}

TEST(ExportacaoJson, PlainRecordsWithoutTheAuditBlock) {
  Produto p;
  p.set_nome("CAFE");
  p.set_codigobarra("789");
  // The block is filled on purpose: its absence from the output then proves that it was removed,
  // not that it was empty.
  p.mutable_fields()->set_version(3);
  p.mutable_primary_media()->set_url("http://127.0.0.1/f.jpg");
  p.set_valorunitario(10);
  auto texto = JsonDosProdutos({p});
  ASSERT_TRUE(texto.ok()) << texto.status();
  const auto j = nlohmann::json::parse(*texto);
  ASSERT_TRUE(j.is_array());
  EXPECT_FALSE(j[0].contains("fields"));
  EXPECT_EQ(j[0]["codigoBarra"], "789");
  // The key stays primary_media, as the field is declared, and not primaryMedia, which protobuf's
  // JSON would write by default.
  EXPECT_EQ(j[0]["primary_media"]["url"], "http://127.0.0.1/f.jpg");
  EXPECT_EQ(j[0]["valorUnitario"], 10);
  // A field that was never set is left out of the record, unlike the CSV, where it would print as
  // 0.
  EXPECT_FALSE(j[0].contains("precoCusto"));
  // Pins the layout: an indented array, two spaces per level, with each record opening on its own
  // line.
  EXPECT_EQ(texto->substr(0, 6), "[\n  {\n");
}

// The extension keeps its case, and a dot in a directory name does not count: dir.v2/produtos has
// none.
TEST(Importacao, ExtensionAndDataUrl) {
  struct Caso {
    const char* nome;
    const char* extensao;
  };
  for (const Caso& c : std::vector<Caso>{{"produtos.csv", ".csv"},
                                         {"produtos.CSV", ".CSV"},
                                         {"dir.v2/produtos", ""},
                                         {"c:\\x.y\\lista.json", ".json"},
                                         {"produtos", ""},
                                         {"a.tar.json", ".json"}}) {
    EXPECT_EQ(ExtensaoDoArquivo(c.nome), c.extensao) << c.nome;
  }
  EXPECT_EQ(SemCabecalhoDataUrl("data:text/csv;base64,QUJD"), "QUJD");
  EXPECT_EQ(SemCabecalhoDataUrl("QUJD"), "QUJD");
  // A bare "base64," at the start is not a data-URL head, so the text comes back whole.
  EXPECT_EQ(SemCabecalhoDataUrl("base64,QUJD"), "base64,QUJD");
}

// Codes compare by value and not as text, or "999" would beat "1000". Leading zeros do not matter,
// and "A1" is ignored for its letter. The twenty nines exceed 64 bits, so the sum cannot go
// through a built-in integer.
TEST(Importacao, NextFreeCodeIsAboveEveryNumericCode) {
  struct Caso {
    std::vector<std::string> codigos;
    const char* proximo;
  };
  for (const Caso& c : std::vector<Caso>{
           {{}, "1"},
           {{"A1", "X"}, "1"},
           {{"120", "7", "00119"}, "121"},
           {{"999", "1000"}, "1001"},
           {{"99999999999999999999"}, "100000000000000000000"},
           {{"000"}, "1"},
       }) {
    EXPECT_EQ(ProximoCodigoLivre(c.codigos), c.proximo);
  }
}

TEST(Importacao, ReportEscapesEveryValue) {
  ::produto::ImportProdutoResponse r;
  r.set_success(1);
  r.set_failed(1);
  r.set_total(2);
  auto* e = (*r.mutable_erros_by_category())["Duplicado"].add_errors();
  e->set_product("Linha 2, Produto '<script>alert(1)</script>'");
  e->set_reason("Produto já cadastrado");
  e->add_details("Nome: <b>x</b>");
  // An empty detail must leave no empty list item on the page, which the last check of this block
  // looks for.
  e->add_details("");
  auto pagina = RelatorioDaImportacao(r);
  ASSERT_TRUE(pagina.ok()) << pagina.status();
  EXPECT_EQ(pagina->find("<script>alert"), std::string::npos);
  EXPECT_NE(pagina->find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(pagina->find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(pagina->find("Detalhamento das Falhas"), std::string::npos);
  // The heading of a group carries the number of its errors, here one.
  EXPECT_NE(pagina->find("Duplicado (1)"), std::string::npos);
  EXPECT_EQ(pagina->find("<li></li>"), std::string::npos);

  // With no failures and no groups the details section disappears, while the page title stays.
  r.set_failed(0);
  r.mutable_erros_by_category()->clear();
  auto limpa = RelatorioDaImportacao(r);
  ASSERT_TRUE(limpa.ok());
  EXPECT_EQ(limpa->find("Detalhamento das Falhas"), std::string::npos);
  EXPECT_NE(limpa->find("Relatório de Importação de Produtos"), std::string::npos);
}

// ---- the import over the product service on SQLite ---------------------------------

class ImportacaoNoServico : public ::testing::Test {
 protected:
  // Builds the product service over a temporary SQLite database, then the import over that
  // service. The batch and serial servers come first because the service's dependencies are made
  // from them.
  void SetUp() override {
    db_ = std::make_unique<dao::testing::BancoTemporario>("importacao");
    auto db = db_->db();
    ASSERT_TRUE(db);
    auto store = [db](const std::string& c, const google::protobuf::Message& p) {
      return dao::sqlitejson::NewSQLDataBase(db, c, p);
    };
    auto lotes = batch::NewBatchServer(store("batch", ::batch::Batch::default_instance()));
    ASSERT_TRUE(lotes.ok());
    auto seriais = serial::NewSerialServer(store("serial", ::serial::Serial::default_instance()));
    ASSERT_TRUE(seriais.ok());
    // The servers move into the fixture before the adapters are made from them, since the local
    // results end with SetUp while the service lives on through the test.
    lotes_ = std::make_unique<batch::BatchServer>(*lotes);
    seriais_ = std::make_unique<serial::SerialServer>(*seriais);
    Dependencias d;
    d.produtos = store(kColecaoProduto, Produto::default_instance());
    d.movimentos =
        store(kColecaoMovimento, ::movimentoestoque::MovimentoEstoque::default_instance());
    d.lotes = LotesDoServidor(*lotes_);
    d.seriais = SeriaisDoServidor(*seriais_);
    d.ultimas = UltimasNoSqlite(d.movimentos, kColecaoMovimento);
    // Kept before d is moved into the service, so that a test can list the stock movements
    // directly.
    movimentos_ = d.movimentos;
    auto s = ServicoProduto::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
    DependenciasDaImportacao di;
    // Only the service is set. Permission check, file reader and group copy keep their defaults,
    // so these tests cover the import without them.
    di.servico = servico_;
    importacao_ = std::make_unique<ImportacaoDeProdutos>(std::move(di));
  }

  // Writes, imports and reads all use this same organisation, tenant and user, so a test sees the
  // rows it stored itself.
  Context Em() const {
    ::org::Org o;
    o.set_id("A");
    ::user::User u;
    u.set_id("u1");
    return models::SetOrgInContext(Context(), &o)
        .WithValue<std::string>("tenant", "A")
        .WithValue<::user::User>("user", u);
  }

  // A stored product: name, code, barcode and prices.
  Produto Grava(const std::string& nome, const std::string& codigo, double vista, double prazo,
                double atacado, double custo) {
    Produto p;
    p.set_id(str::Uuid());
    p.set_nome(nome);
    p.set_codigoproduto(codigo);
    p.set_un("UN");
    p.set_situacao("ATIVO");
    p.set_valorunitario(vista);
    p.set_precovendaaprazo(prazo);
    p.set_precovendaatacado(atacado);
    p.set_precocusto(custo);
    // Stored through the product collection and not through the import, so the row keeps the given
    // code and prices and posts no stock movement.
    EXPECT_TRUE(servico_->produtos()->Create(Em(), p).ok());
    return p;
  }
  Produto Le(const std::string& id) {
    auto r = servico_->produtos()->Get(Em(), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    // A failed read gives back an empty product, so the checks that follow fail normally instead
    // of dereferencing a missing result.
    return r.ok() && *r ? static_cast<const Produto&>(**r) : Produto();
  }
  // Has neither id nor code: the import has to supply the code, and a match with a stored product
  // can only come from the name unless the test adds more.
  static Produto Novo(const std::string& nome) {
    Produto p;
    p.set_nome(nome);
    p.set_un("UN");
    return p;
  }
  // Sends the products inside the request itself, so no file is read. Without ajusta the request
  // keeps its default mode, which inserts new products; the callback sets the mode flags after the
  // list is filled.
  absl::StatusOr<::produto::ImportProdutoResponse> Importa(
      std::vector<Produto> produtos,
      std::function<void(::produto::ImportProdutoRequest&)> ajusta = nullptr) {
    ::produto::ImportProdutoRequest req;
    for (auto& p : produtos) *req.add_produtos() = p;
    if (ajusta) ajusta(req);
    return importacao_->Import(Em(), req);
  }

  // Members are destroyed in reverse order, so the database declared first outlives the servers,
  // the service and the import built on it.
  std::unique_ptr<dao::testing::BancoTemporario> db_;
  std::unique_ptr<batch::BatchServer> lotes_;
  std::unique_ptr<serial::SerialServer> seriais_;
  std::shared_ptr<dao::Crud> movimentos_;
  std::shared_ptr<ServicoProduto> servico_;
  std::unique_ptr<ImportacaoDeProdutos> importacao_;
};

// The stored codes 100 and 0012 count as numbers and A999 does not, so numbering starts at 101.
// The product that brings 777 keeps it and does not move the sequence: the next one without a code
// gets 103, not 778.
TEST_F(ImportacaoNoServico, NewCodesFollowTheHighestNumericCodeAndStockIsPostedOnce) {
  Grava("PRODUTO CEM", "100", 1, 1, 1, 0);
  Grava("PRODUTO DOZE", "0012", 1, 1, 1, 0);
  Grava("PRODUTO LETRA", "A999", 1, 1, 1, 0);
  Produto a = Novo("CAFE");
  a.set_quantidadeimportar(10);
  a.set_valorunitario(4.5);
  Produto b = Novo("ARROZ");
  Produto c = Novo("FEIJAO");
  c.set_codigoproduto("777");
  Produto d = Novo("MILHO");
  auto r = Importa({a, b, c, d});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->result(), "Importação concluída com sucesso! 4 produtos importados");
  ASSERT_EQ(r->produtos_size(), 4);
  EXPECT_EQ(r->produtos(0).codigoproduto(), "101");
  EXPECT_EQ(r->produtos(1).codigoproduto(), "102");
  EXPECT_EQ(r->produtos(2).codigoproduto(), "777");
  EXPECT_EQ(r->produtos(3).codigoproduto(), "103");
  EXPECT_FALSE(r->html_report().empty());
  // One entry of 10 at 4.5 into PADRAO from the import; none for the others.
  auto movs = movimentos_->List(Em(), ::Filter());
  ASSERT_TRUE(movs.ok());
  ASSERT_EQ(movs->size(), 1u);
  const auto& m = static_cast<const ::movimentoestoque::MovimentoEstoque&>(*(*movs)[0]);
  EXPECT_EQ(m.origem(), kOrigemImportacao);
  // The posted entry also has to show in the stored product's own balance, not just in the
  // movement list.
  EXPECT_EQ(Le(r->produtos(0).id()).estoques().at(kEstoquePadrao).quantidade(), 10);
}

// One request with a duplicate, an invalid product and a good one. The first matches by name
// alone, since its barcode is not stored.
TEST_F(ImportacaoNoServico, DuplicatesInvalidAndValidationOnly) {
  Grava("CAFE", "5", 1, 1, 1, 0);
  Produto mesmo_nome = Novo("CAFE");
  mesmo_nome.set_codigobarra("7891234567895");
  Produto sem_nome = Novo("");
  sem_nome.set_codigoproduto("9");
  Produto bom = Novo("ARROZ");
  auto r = Importa({mesmo_nome, sem_nome, bom}, [](auto& req) { req.set_validate_only(true); });
  ASSERT_TRUE(r.ok()) << r.status();
  // When only validating, success counts the products that pass, although none of them is written.
  EXPECT_EQ(r->success(), 1);
  EXPECT_EQ(r->failed(), 2);
  EXPECT_EQ(r->result(), "Foram importados 1 produtos de 3, 2 falharam nas validações");
  const auto& dup = r->erros_by_category().at(kGrupoDuplicado).errors();
  ASSERT_EQ(dup.size(), 1);
  // The label numbers lines from 1 and adds the identifier the product brought: the barcode here,
  // the code in the invalid one below.
  EXPECT_EQ(dup[0].product(), "Linha 1, Produto 'CAFE' (Código de Barra: 7891234567895)");
  EXPECT_EQ(dup[0].reason(), "Produto já cadastrado");
  // The details list an empty code too, so the three entries keep their places.
  EXPECT_EQ(std::vector<std::string>(dup[0].details().begin(), dup[0].details().end()),
            (std::vector<std::string>{"Nome: CAFE", "Código: ", "Código de Barra: 7891234567895"}));
  const auto& inv = r->erros_by_category().at(kGrupoInvalido).errors();
  ASSERT_EQ(inv.size(), 1);
  EXPECT_EQ(inv[0].product(), "Linha 2, Produto '' (Código: 9)");
  EXPECT_EQ(inv[0].reason(), "Falha na validação");
  EXPECT_FALSE(inv[0].details().empty());
  // Nothing written, no page.
  EXPECT_TRUE(r->html_report().empty());
  auto todos = servico_->produtos()->List(Em(), ::Filter());
  ASSERT_TRUE(todos.ok());
  EXPECT_EQ(todos->size(), 1u);
}

TEST_F(ImportacaoNoServico, MergeAndOverwriteModes) {
  // Stored prices: cash 10, term 12, wholesale 9, cost 6. The expectations below are worked out
  // from these.
  const Produto st = Grava("CAFE", "5", 10, 12, 9, 6);
  // Merge: only with the stored id; the cash price never falls, the
  // wholesale price never rises above it; an empty unit is filled.
  Produto mescla = Novo("CAFE");
  mescla.set_id(st.id());
  mescla.set_valorunitario(8);
  mescla.set_precovendaatacado(15);
  mescla.set_precocusto(7);
  // Same name but no id: in merge mode this counts as failed, adds no entry to the error groups
  // and must not bring in its price of 99.
  Produto sem_id = Novo("CAFE");
  sem_id.set_valorunitario(99);
  auto r = Importa({mescla, sem_id}, [](auto& req) { req.set_update_if_exists(true); });
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->success(), 1);
  EXPECT_EQ(r->failed(), 1);
  EXPECT_TRUE(r->erros_by_category().empty());
  Produto lido = Le(st.id());
  // The offered cash price of 8 is below 10, so 10 stays. The wholesale price of 15 is cut to that
  // 10, the term price was not sent and stays 12, and the cost takes the new 7.
  EXPECT_EQ(lido.valorunitario(), 10);
  EXPECT_EQ(lido.precovendaatacado(), 10);
  EXPECT_EQ(lido.precovendaaprazo(), 12);
  EXPECT_EQ(lido.precocusto(), 7);

  // Overwrite: matched by name, every listed field taken, a cost of 0 too.
  Produto novo = Novo("CAFE");
  novo.set_valorunitario(3);
  novo.set_precocusto(0);
  novo.set_ncm("09012100");
  r = Importa({novo}, [](auto& req) { req.set_overwrite_if_exists(true); });
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->success(), 1);
  lido = Le(st.id());
  // Here the lower price does replace the stored one, 3 over 10, and the cost of 0 replaces the 7
  // left by the merge.
  EXPECT_EQ(lido.valorunitario(), 3);
  EXPECT_EQ(lido.precocusto(), 0);
  EXPECT_EQ(lido.ncm(), "09012100");
  auto todos = servico_->produtos()->List(Em(), ::Filter());
  ASSERT_TRUE(todos.ok());
  // Both modes changed the stored product in place, so there is still a single row.
  EXPECT_EQ(todos->size(), 1u);
}

TEST_F(ImportacaoNoServico, NumbersOfAFileAreBoundedBeforeAnyWork) {
  Produto caro = Novo("CAFE");
  caro.set_valorunitario(1e300);
  auto r = Importa({Novo("ARROZ"), caro});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StartsWith(r.status().message(), "linha 2: ")) << r.status();
  auto todos = servico_->produtos()->List(Em(), ::Filter());
  ASSERT_TRUE(todos.ok());
  EXPECT_TRUE(todos->empty());
}

// The comparison is case-sensitive, so .CSV is refused like .xlsx or no extension at all. The
// refusal has to come before any reading, as the fixture sets no reader.
TEST_F(ImportacaoNoServico, FileTypeByItsExactExtension) {
  for (const char* nome : {"produtos.CSV", "produtos", "lista.xlsx"}) {
    ::produto::ImportProdutoRequest req;
    req.set_file_name(nome);
    req.set_file_string("bm9tZQo=");
    auto r = importacao_->Import(Em(), req);
    ASSERT_FALSE(r.ok()) << nome;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(r.status().message(),
              absl::StrCat("formato de arquivo não suportado: ", ExtensaoDoArquivo(nome)));
  }
}

}  // namespace
}  // namespace dv::produto
