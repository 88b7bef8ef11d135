// The sales list hook over a real SQLite file, the way the terminal serves
// it: typed request fields, virtual conditions, the counter's search and the
// operator's visibility, each case checked by the documents it lists.
#include "apps/vendas/pedido/lista/gancho.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido::lista {
namespace {

namespace fs = std::filesystem;
using ::pedido::ListPedidoRequest;

// id, then the document's JSON without it.
const std::vector<std::pair<std::string, std::string>> kDocs = {
    {"p1", R"({"tipo":"ped","numero":101,"valorTotal":50,"createdAt":"2026-03-10T12:00:00Z",
              "pessoa":{"id":"c1","nome":"Ana Souza","cpfCnpj":"52998224725"},"vendedor":{"id":"v1"},
              "produtos":[{"produtoId":"prod1","nome":"Agua mineral","codigo":"789"}]})"},
    {"p2", R"({"tipo":"ped","numero":102,"valorTotal":80,"valorTotalPago":80,"tipoMoeda":"BRL",
              "createdAt":"2026-03-11T12:00:00Z","pessoa":{"id":"c2","nome":"Bruno Lima"},"vendedor":{"id":"v2"},
              "nfeNumero":7})"},
    {"p3", R"({"tipo":"ped","numero":103,"valorTotal":90,"valorTotalPago":30,"tipoMoeda":"USD",
              "createdAt":"2026-03-12T12:00:00Z","pessoa":{"id":"c1","nome":"Ana Souza","cpfCnpj":"52998224725"},
              "contract":{"startDate":"2025-03-05T12:00:00Z"}})"},
    {"o1",
     R"({"tipo":"orc","numero":5,"valorTotal":10,"createdAt":"2026-03-12T13:00:00Z","situacao":"GEROU VENDA"})"},
    {"p4",
     R"({"tipo":"ped","numero":104,"createdAt":"2026-03-13T02:00:00Z","pessoa":{"id":"c3","nome":"Carla"}})"},
};

// Context of a web user in org 1. The plan test further down expects table and index names built
// on `org_1`, so the org here and those names have to change together.
Context Operador(const std::string& user) {
  models::AppContext a;
  a.OrgId = "1";
  a.UserId = user;
  a.Source.value = "web";
  return Context()
      .WithValue(std::string("org"), std::string("1"))
      .WithValue(std::string(models::kAppContextKey), a);
}

// Every test gets two databases with the same documents: `store_` without the list indexes and
// `store_idx_` with them. Both servers run the same hook over the same `lista_`, so a test that
// changes `lista_` or `permissoes_` changes both alike, and a difference between their lists can
// only come from the indexes.
class ListaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep tests that run at the same time out of each other's files; a
    // directory left behind under the same name is cleared before use.
    dir_ = fs::temp_directory_path() /
           ("dv_pedido_lista_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dv::db::Sqlite::Open((dir_ / "dorvesta.db").string());
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body but still runs
    // TearDown, which copes with members that were never set because it only resets pointers.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    // The documents go straight to the store, before a server or a hook exists, so what is stored
    // is exactly the JSON above plus its id.
    for (const auto& [id, json] : kDocs) {
      ::pedido::Pedido p;
      // The parser refuses unknown fields by default, so a misspelt member in `kDocs` stops the
      // test here instead of quietly storing a document without it.
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &p).ok()) << id;
      p.set_id(id);
      ASSERT_TRUE(store_->Create(Operador("u"), p).ok()) << id;
    }
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<PedidoServer>(*server);
    // The same documents in a second file whose store keeps the list indexes.
    auto db2 = dv::db::Sqlite::Open((dir_ / "indexado.db").string());
    ASSERT_TRUE(db2.ok()) << db2.status();
    db_idx_ = *db2;
    store_idx_ = dao::sqlitejson::NewSQLDataBase(db_idx_, kColecaoPedido,
                                                 ::pedido::Pedido::default_instance());
    auto& store_idx = store_idx_;
    // The three options are in place before the first Create on this store, and `PreparaIndices`
    // runs after the last one. The names the plan test looks for come from these lists.
    store_idx->option.indices = IndicesDaLista();
    store_idx->option.valores = ValoresDaLista();
    store_idx->option.textos = TextosDaLista();
    for (const auto& [id, json] : kDocs) {
      ::pedido::Pedido p;
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &p).ok()) << id;
      p.set_id(id);
      ASSERT_TRUE(store_idx->Create(Operador("u"), p).ok()) << id;
    }
    // Made on the stored documents, as on a terminal that already holds them.
    ASSERT_TRUE(store_idx->PreparaIndices(Operador("u")).ok());
    auto server_idx = NewPedidoServer(store_idx);
    ASSERT_TRUE(server_idx.ok()) << server_idx.status();
    server_idx_ = std::make_unique<PedidoServer>(*server_idx);
    // The lambda reads `lista_` at each call, not now. That is why it may be installed before the
    // callbacks below are set, and why a test can still add `produtos_das_categorias` after SetUp.
    // It holds `this`, so the servers must not outlive the fixture.
    server_idx_->SetOnBeforeList(
        [this](Context& ctx, ListPedidoRequest& r) { return BuscaDoCaixa(lista_, ctx, r); });
    // Looks the key up in `permissoes_` on each call, so clearing or filling the set inside a test
    // takes effect on its next list.
    lista_.tem_permissao = [this](const Context&, std::string_view chave) {
      return permissoes_.count(std::string(chave)) > 0;
    };
    // Three outcomes for the visibility tests: "u-v1" is person "v1", "falha" makes the lookup
    // itself fail, and any other user, "admin" included, has no person. The callbacks for
    // categories, person type and billings stay unset, as the hook allows.
    lista_.pessoa_do_usuario = [](const Context&,
                                  std::string_view user) -> absl::StatusOr<std::string> {
      if (user == "u-v1") return std::string("v1");
      if (user == "falha") return absl::UnavailableError("sem pessoas");
      return std::string();
    };
    server_->SetOnBeforeList(
        [this](Context& ctx, ListPedidoRequest& r) { return BuscaDoCaixa(lista_, ctx, r); });
  }
  // Releases in reverse order of use: servers, then the stores they read, then the databases, and
  // the directory last, so the fixture has let go of the SQLite files before they are deleted.
  void TearDown() override {
    server_.reset();
    server_idx_.reset();
    store_idx_.reset();
    store_.reset();
    db_.reset();
    db_idx_.reset();
    fs::remove_all(dir_);
  }

  // Lists through both servers and returns the ids in the order of the one without indexes. Each
  // case that uses it therefore also proves that the indexes change neither the documents nor
  // their order. When the plain list fails, its status is returned and the indexed server is not
  // asked.
  absl::StatusOr<std::vector<std::string>> Listar(const ListPedidoRequest& r,
                                                  const std::string& user = "admin") {
    auto got = server_->List(Operador(user), r);
    if (!got.ok()) return got.status();
    std::vector<std::string> ids;
    for (const auto& p : got->pedidolist()) ids.push_back(p.id());
    // With the indexes: the same documents in the same order.
    auto idx = server_idx_->List(Operador(user), r);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one; hence the separate check before `idx` is read.
    EXPECT_TRUE(idx.ok()) << idx.status();
    if (idx.ok()) {
      std::vector<std::string> com;
      for (const auto& p : idx->pedidolist()) com.push_back(p.id());
      EXPECT_EQ(com, ids) << "with the list indexes";
    }
    return ids;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> store_;
  std::unique_ptr<PedidoServer> server_;
  std::shared_ptr<db::Sqlite> db_idx_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_idx_;
  std::unique_ptr<PedidoServer> server_idx_;
  Lista lista_;
  // With this grant the seller restriction stays off, so the other tests see every sale whoever
  // sold it. The visibility test clears the set.
  std::set<std::string> permissoes_ = {"vendas.pedido.todos_usuarios"};
};

::condition Cond(const std::string& campo, const std::string& valor, ::Operator op = ::IN) {
  ::condition c;
  // The operator is IN unless the caller gives one, and several values travel in one
  // comma-separated string, as in "PARCIAL,PAGO". The field type keeps its default; a test that
  // needs DATE or INT sets it on the result.
  c.set_field_name(campo);
  c.set_value(valor);
  c.set_operator_(op);
  return c;
}

// Each case fills one request and names the exact ids in order. `lista_` keeps its default kind,
// sales, so the quote `o1` shows up only where a case asks for other kinds or for ids.
TEST_F(ListaTest, RequestFieldsAndVirtualConditionsOnSqlite) {
  struct Case {
    const char* name;
    std::function<void(ListPedidoRequest&)> fill;
    std::vector<std::string> want;  // newest first
  };
  auto ts = [](google::protobuf::Timestamp* t, int64_t s) { t->set_seconds(s); };
  // Payment states follow from the amounts in `kDocs`: `p1` (50, nothing paid) and `p4` (no
  // amounts at all) are SEM_PAGAMENTO, `p3` (30 of 90) is PARCIAL, `p2` (80 of 80) is PAGO. A
  // missing total counts as 0: `p4` passes totalLte 80 but not totalGte 0.01. A missing currency
  // counts as BRL, which brings in `p1` and `p4`.
  const std::vector<Case> cases = {
      {"default: sales only, newest first", [](ListPedidoRequest&) {}, {"p4", "p3", "p2", "p1"}},
      {"unpaid only",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("statusPagamento", "SEM_PAGAMENTO");
       },
       {"p4", "p1"}},
      {"partly and fully paid",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("statusPagamento", "PARCIAL,PAGO");
       },
       {"p3", "p2"}},
      {"pago in lower case narrows nothing",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("statusPagamento", "pago");
       },
       {"p4", "p3", "p2", "p1"}},
      {"month 13 lists nothing",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("mesReajuste", "13");
       },
       {}},
      {"month 03",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("mesReajuste", "03");
       },
       {"p3"}},
      {"BRL includes documents without a currency",
       [](ListPedidoRequest& r) { r.add_currency("BRL"); },
       {"p4", "p2", "p1"}},
      {"USD", [](ListPedidoRequest& r) { r.add_currency(" USD "); }, {"p3"}},
      {"totalGte 0.01 filters on the document total",
       [](ListPedidoRequest& r) { r.set_totalgte(0.01); },
       {"p3", "p2", "p1"}},
      {"totalGte 0 adds nothing",
       [](ListPedidoRequest& r) { r.set_totalgte(0); },
       {"p4", "p3", "p2", "p1"}},
      {"totalLte: a document without a total counts as 0",
       [](ListPedidoRequest& r) { r.set_totallte(80); },
       {"p4", "p2", "p1"}},
      {"with an NF-e", [](ListPedidoRequest& r) { r.set_generated_nfe(::metadata::YES); }, {"p2"}},
      {"without an NF-e",
       [](ListPedidoRequest& r) { r.set_generated_nfe(::metadata::NO); },
       {"p4", "p3", "p1"}},
      {"with a seller",
       [](ListPedidoRequest& r) { r.set_seller_only(::metadata::YES); },
       {"p2", "p1"}},
      {"seller id", [](ListPedidoRequest& r) { r.set_seller_id("v2"); }, {"p2"}},
      {"customer id", [](ListPedidoRequest& r) { r.set_person_id("c1"); }, {"p3", "p1"}},
      {"name contains", [](ListPedidoRequest& r) { r.set_nome("souza"); }, {"p3", "p1"}},
      {"product", [](ListPedidoRequest& r) { r.add_products_id("prod1"); }, {"p1"}},
      {"every kind",
       [](ListPedidoRequest& r) { r.add_types("TIPO_ALL"); },
       {"p4", "o1", "p3", "p2", "p1"}},
      {"two kinds",
       [](ListPedidoRequest& r) {
         // No service order is stored, so only the quote comes back. It is listed although its
         // situation is "GEROU VENDA": this hook's own kind is sales, and converted quotes are
         // hidden by default only in the quotes list.
         r.add_types("orc");
         r.add_types("os");
       },
       {"o1"}},
      {"ids without types: any kind",
       [](ListPedidoRequest& r) {
         // Ids alone switch the default kind off; otherwise `o1`, a quote, would be missing. The
         // result is still newest first, not in the order the ids were added.
         r.add_ids("o1");
         r.add_ids("p1");
       },
       {"o1", "p1"}},
      // 2026-03-12 in UTC; the day runs from 03:00Z to 02:59:59Z next day.
      {"one day, in the shop's zone",
       [&](ListPedidoRequest& r) {
         // Both bounds are the same instant, 12:00Z, yet they cover the whole day: the lower one
         // moves to its start and the upper one to its end. `p4`, created at 02:00Z on the 13th,
         // is still inside, while `p2`, at 12:00Z on the 11th, is not. `o1` falls in the range too
         // but is a quote.
         ts(r.mutable_created_at_gte(), 1773316800);
         ts(r.mutable_created_at_lte(), 1773316800);
       },
       {"p4", "p3"}},
      {"an invalid bound adds nothing",
       [&](ListPedidoRequest& r) {
         // A Timestamp's nanos go up to 999,999,999, so one more makes the value invalid. Had the
         // bound counted, `p1` and `p2` would be gone; all four sales show that it is left out
         // without an error.
         r.mutable_created_at_gte()->set_seconds(1773316800);
         r.mutable_created_at_gte()->set_nanos(1000000000);
       },
       {"p4", "p3", "p2", "p1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request per case, so no condition carries over. A failed list ends the test, while a
    // wrong result is reported under the case's name and the loop goes on.
    ListPedidoRequest r;
    c.fill(r);
    auto got = Listar(r);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want);
  }
}

// The one search text is tried as several things at once. "529.982.247-25" finds the stored
// "52998224725" once its punctuation is gone, " 102 " is trimmed to a number, and "789" is the
// product code on a line of `p1`. Names ignore case: "ANA SOU" matches "Ana Souza" by its start,
// while "Souza" does not. Product names match anywhere, so "neral" finds "Agua mineral".
TEST_F(ListaTest, CounterSearch) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {"529.982.247-25", {"p3", "p1"}},
           {" 102 ", {"p2"}},
           {"99999999", {}},  // a number nobody has
           {"789", {"p1"}},   // a line's product code
           {"ana", {"p3", "p1"}},
           {"Bru", {"p2"}},
           {"mineral", {"p1"}},
           {"Souza", {}},  // a name is searched by its start
           {"ANA SOU", {"p3", "p1"}},
           {"Carl", {"p4"}},
           {"neral", {"p1"}},  // part of a line's product name
       }) {
    SCOPED_TRACE(c.text);
    ListPedidoRequest r;
    // The text goes in as the filter's main text, the field `BuscaDoCaixa` takes out and turns
    // into conditions.
    r.mutable_filter()->set_main(c.text);
    auto got = Listar(r);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ListaTest, VisibilityAndRefusals) {
  // Without the grant the hook has to ask for the user's person and restrict the list to that
  // person's documents.
  permissoes_.clear();
  struct Case {
    const char* name;
    const char* user;
    std::function<void(ListPedidoRequest&)> fill;
    absl::StatusCode code;
    std::vector<std::string> want;
    // Compared only when the list fails; a case that expects success leaves it empty.
    const char* text;
  };
  // Person "v1" is the seller of `p1` alone: `p2` belongs to "v2", and `p3` and `p4` have no
  // seller. A user without a person gets an empty list, not an unrestricted one. A failed lookup
  // ends the list as an internal error, with the `kSemPessoa` text before the original message.
  // The billing condition is refused because `origens_das_cobrancas` is unset in this fixture.
  const std::vector<Case> cases = {
      {"operator sees their own sales",
       "u-v1",
       [](ListPedidoRequest&) {},
       absl::StatusCode::kOk,
       {"p1"},
       ""},
      {"operator without a person sees none",
       "u-x",
       [](ListPedidoRequest&) {},
       absl::StatusCode::kOk,
       {},
       ""},
      {"person lookup failure",
       "falha",
       [](ListPedidoRequest&) {},
       absl::StatusCode::kInternal,
       {},
       "falha ao buscar pessoa do usuario logado: sem pessoas"},
      {"billing status on the terminal",
       "u-v1",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("statusCobranca", "BILLING_STATUS_SENT");
       },
       absl::StatusCode::kInvalidArgument,
       {},
       kStatusCobrancaIndisponivel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListPedidoRequest r;
    c.fill(r);
    auto got = Listar(r, c.user);
    EXPECT_EQ(got.status().code(), c.code) << got.status();
    if (got.ok()) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.status().message(), c.text);
    }
  }
}

TEST_F(ListaTest, CategoriesWidenToTheirProducts) {
  // A large category: thousands of products, one of them on a sale.
  std::vector<std::string> grande;
  // The only product that is on a sale is added last, after 2600 others. If the hook or the store
  // cut the long list of ids short, `p1` would disappear and the test would fail.
  for (int i = 0; i < 2600; ++i) grande.push_back("outro" + std::to_string(i));
  grande.push_back("prod1");
  // Captures `grande` by reference, which holds because every list that calls it runs inside this
  // test body.
  lista_.produtos_das_categorias =
      [&](const Context&,
          const std::vector<std::string>& cats) -> absl::StatusOr<std::vector<std::string>> {
    if (cats == std::vector<std::string>{"falha"}) return absl::UnavailableError("sem produtos");
    if (cats == std::vector<std::string>{"grande"}) return grande;
    // A category without products must end in an empty list. Were the empty result taken as "no
    // filter", the "vazia" case would return all the sales.
    return std::vector<std::string>();
  };
  struct Case {
    const char* name;
    std::function<void(ListPedidoRequest&)> fill;
    absl::StatusCode code;
    std::vector<std::string> want;
  };
  // The typed field and the "categoriaId" condition are two ways into the same lookup and must
  // give the same sale.
  const std::vector<Case> cases = {
      {"a large category",
       [](ListPedidoRequest& r) { r.set_categoryid("grande"); },
       absl::StatusCode::kOk,
       {"p1"}},
      {"as a condition",
       [](ListPedidoRequest& r) {
         *r.mutable_filter()->add_conditions() = Cond("categoriaId", "grande", ::EQUALS);
       },
       absl::StatusCode::kOk,
       {"p1"}},
      {"a category without products",
       [](ListPedidoRequest& r) { r.set_categoryid("vazia"); },
       absl::StatusCode::kOk,
       {}},
      {"the product lookup fails",
       [](ListPedidoRequest& r) { r.set_categoryid("falha"); },
       absl::StatusCode::kInternal,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListPedidoRequest r;
    c.fill(r);
    auto got = Listar(r);
    EXPECT_EQ(got.status().code(), c.code) << got.status();
    if (got.ok()) {
      EXPECT_EQ(*got, c.want);
    } else {
      // One case fails, so the text is fixed here: the hook's own prefix, then the message of the
      // lookup's Unavailable status, whose code has become internal.
      EXPECT_EQ(got.status().message(), "falha ao buscar os produtos da categoria: sem produtos");
    }
  }
}

// Each common list searches the index of its own condition, not just the
// date order: the plans SQLite picks on a small file with the indexes.
// Every search the counter makes starts from an index, so that it costs the
// same with ten sales stored or a year of them; a change that brings back a
// walk over the collection fails here. The number search (number or a line's
// product code) and the product filter start from the index of the number
// and the store's table of line values; the name search (start of the name
// or any part of a line's name) is the one that still walks the newest-first
// index, stopping at its 50th match.
TEST_F(ListaTest, CommonListsSearchTheirIndexes) {
  ASSERT_TRUE(server_idx_->List(Operador("admin"), ListPedidoRequest()).ok());  // indexes in place
  struct Case {
    const char* name;
    std::function<void(ListPedidoRequest&)> fill;
    // Pieces of text that must all occur in the plan. A search made of OR members lists one index
    // per member, because a single member without one is enough to bring the full read back.
    std::vector<std::string> indexes;
  };
  // Builds the `fill` of a counter search. It keeps only the pointer, which is fine for the string
  // literals passed below.
  auto busca = [](const char* texto) {
    return [texto](ListPedidoRequest& r) { r.mutable_filter()->set_main(texto); };
  };
  const std::vector<Case> cases = {
      {"default list", [](ListPedidoRequest&) {}, {"idx_org_1_pedido_tipo_criacao"}},
      {"by situation",
       [](ListPedidoRequest& r) { r.add_status("FECHADO"); },
       {"idx_org_1_pedido_situacao_criacao"}},
      {"by customer",
       [](ListPedidoRequest& r) { r.set_person_id("c1"); },
       {"idx_org_1_pedido_pessoa_criacao"}},
      {"by CPF/CNPJ", busca("529.982.247-25"), {"idx_org_1_pedido_cpfcnpj"}},
      {"by creation day",
       [](ListPedidoRequest& r) {
         // The range on `createdAt` comes on top of the default kind condition, so the index on
         // kind and creation serves both. The DATE condition that follows compares whole days and
         // has an index of its own.
         r.mutable_created_at_gte()->set_seconds(1773316800);
         r.mutable_created_at_lte()->set_seconds(1773316800);
       },
       {"idx_org_1_pedido_tipo_criacao"}},
      {"by DATE condition",
       [](ListPedidoRequest& r) {
         ::condition c = Cond("createdAt", "2026-03-12", ::EQUALS);
         c.set_field_type(::DATE);
         *r.mutable_filter()->add_conditions() = c;
       },
       {"idx_org_1_pedido_tipo_dia"}},
      {"by number",
       [](ListPedidoRequest& r) {
         ::condition c = Cond("numero", "102", ::EQUALS);
         // Compared as a number, not as text. TIPO_ALL further down keeps the default kind
         // condition out, so the planner cannot settle for the kind index instead of the number's.
         c.set_field_type(::INT);
         *r.mutable_filter()->add_conditions() = c;
         r.add_types("TIPO_ALL");
       },
       {"idx_org_1_pedido_numero"}},
      {"search by a stored number",
       busca("102"),
       {"idx_org_1_pedido_numero", "org_1_valores", "sqlite_autoindex_org_1_1 (id=?)"}},
      {"search by a number nobody has",
       busca("99999999"),
       {"idx_org_1_pedido_numero", "org_1_valores", "sqlite_autoindex_org_1_1 (id=?)"}},
      {"search by a line's product code",
       busca("789"),
       {"idx_org_1_pedido_numero", "org_1_valores", "sqlite_autoindex_org_1_1 (id=?)"}},
      {"by product",
       [](ListPedidoRequest& r) { r.add_products_id("prod1"); },
       {"org_1_valores", "sqlite_autoindex_org_1_1 (id=?)"}},
      {"search by a customer's name",
       busca("Souza"),
       {"idx_org_1_pedido_localid", "idx_org_1_pedido_nome", "idx_org_1_pedido_nome2",
        "org_1_textos_fts", "org_1_valores", "sqlite_autoindex_org_1_1 (id=?)"}},
      {"search by part of a product's name",
       busca("mineral"),
       {"org_1_textos_fts", "INTEGER PRIMARY KEY (rowid=?)", "sqlite_autoindex_org_1_1 (id=?)"}},
  };
  const Context ctx = Operador("admin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListPedidoRequest r;
    c.fill(r);
    // The limit is part of the query that is planned; 50 stands for one page of the counter's
    // list.
    r.mutable_filter()->set_limit(50);
    // The hook takes a mutable context, so it gets a copy, and `ListPlan` is asked with the
    // unchanged one.
    Context hctx = ctx;
    // The hook is called directly, without the server, because the test needs the filter it leaves
    // in `r`: that filter is handed to `ListPlan` as it is.
    ASSERT_TRUE(BuscaDoCaixa(lista_, hctx, r).ok());
    auto plan = store_idx_->ListPlan(ctx, r.filter());
    ASSERT_TRUE(plan.ok()) << plan.status();
    for (const auto& index : c.indexes) EXPECT_NE(plan->find(index), std::string::npos) << *plan;
    // Never a read of the whole table.
    EXPECT_EQ(plan->find("SCAN org_1\n"), std::string::npos) << *plan;
    // The character after the name matters. A space or line break keeps "SCAN org_1_valores" from
    // matching, and the space also catches "SCAN org_1 USING INDEX", so walking all the sales
    // along an index fails as well.
    EXPECT_EQ(plan->find("SCAN org_1 "), std::string::npos) << *plan;
  }
  // The sync's look-ups of a sale by its local number or by its note: one
  // condition straight on the store.
  for (const auto& [campo, indice] : std::vector<std::pair<std::string, std::string>>{
           {"localId", "idx_org_1_pedido_localid"}, {"nfceId", "idx_org_1_pedido_nfceid"}}) {
    SCOPED_TRACE(campo);
    ::Filter f;
    *f.add_conditions() = Cond(campo, "A1-00001", ::EQUALS);
    // These look-ups skip the hook, so there is no kind condition and no default order from it;
    // the index has to be chosen from this one condition.
    f.set_limit(1);
    auto plan = store_idx_->ListPlan(ctx, f);
    ASSERT_TRUE(plan.ok()) << plan.status();
    EXPECT_NE(plan->find(indice), std::string::npos) << *plan;
  }
}

// The wiring of the hook's parts: every part set passes, a part left unset
// fails naming it unless the edition says why it is not there.
TEST(ListaLigacao, EachPartSetOrLeftOutWithItsReason) {
  // Starts from a wiring with all five parts set. Only whether a part is set matters here, so the
  // callbacks return the simplest value that compiles.
  Lista completa;
  completa.tem_permissao = [](const Context&, std::string_view) { return true; };
  completa.pessoa_do_usuario = [](const Context&, std::string_view) -> absl::StatusOr<std::string> {
    return "";
  };
  completa.produtos_das_categorias = [](const Context&, const std::vector<std::string>&)
      -> absl::StatusOr<std::vector<std::string>> { return std::vector<std::string>(); };
  completa.filtro_tipo_pessoa = [](const Context&, ::Filter*) { return absl::OkStatus(); };
  completa.origens_das_cobrancas = [](const Context&,
                                      const ::Filter&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>();
  };
  EXPECT_TRUE(ConfereLigacao(completa, {}).ok());

  Lista semPessoas = completa;
  // Assigning nullptr empties a std::function, which puts the part back to unset; `completa` is
  // untouched because this is a copy.
  semPessoas.pessoa_do_usuario = nullptr;
  semPessoas.filtro_tipo_pessoa = nullptr;
  const absl::Status falta = ConfereLigacao(semPessoas, {});
  EXPECT_EQ(falta.code(), absl::StatusCode::kFailedPrecondition);
  // One error names all the absent parts, so a wiring with two gaps is reported in one go. The
  // text is compared whole, including the order of the names.
  EXPECT_EQ(falta.message(),
            "ligação de Lista de documentos de venda: sem valor e sem motivo de ausência: "
            "pessoa_do_usuario, filtro_tipo_pessoa");
  // The same two gaps pass once each has a reason under the part's exact name. The check works the
  // other way too: a reason for a part that is set is refused.
  EXPECT_TRUE(ConfereLigacao(semPessoas, {{"pessoa_do_usuario", "sem cadastro de pessoas"},
                                          {"filtro_tipo_pessoa", "sem cadastro de pessoas"}})
                  .ok());
  // What is set cannot be said to be missing.
  EXPECT_FALSE(ConfereLigacao(completa, {{"tem_permissao", "sem grupos"}}).ok());
}

}  // namespace
}  // namespace dv::pedido::lista

namespace dv::pedido::lista {
namespace {

// The hook's conditions as the cloud store gets them, one text per
// condition: "!" for not, "|" for an or-condition, "&" opening its group.
std::vector<std::string> Condicoes(const ::Filter& f) {
  // Plain conditions come first, then or-conditions, then raw `where` texts behind "W ". A
  // condition without a value still ends in the space after its operator, so the expected texts
  // below read "nfeNumero NULL " and "id EQUALS " with that space.
  std::vector<std::string> out;
  auto texto = [](const ::condition& c) {
    return std::string(c.not_() ? "!" : "") + c.field_name() + " " +
           ::Operator_Name(c.operator_()) + " " + c.value();
  };
  for (const auto& c : f.conditions()) out.push_back(texto(c));
  for (const auto& c : f.or_conditions())
    out.push_back(std::string("|") + (c.filter_operator() == "AND_GROUP" ? "&" : "") + texto(c));
  for (const auto& w : f.where()) out.push_back("W " + w);
  return out;
}

// Unlike `Operador` it sets no "org" value: the tests below run the hook alone and never reach a
// store.
Context Usuario(const std::string& user) {
  models::AppContext a;
  a.OrgId = "1";
  a.UserId = user;
  a.Source.value = "web";
  return Context().WithValue(std::string(models::kAppContextKey), a);
}

// Checks the filter the hook writes in the cloud dialect, without a database. Expected texts must
// match a condition exactly; further conditions are allowed unless a prefix in `lacks` rules them
// out.
TEST(HookNaNuvem, RequestFieldsBecomeConditions) {
  using R = ListPedidoRequest;
  struct Case {
    const char* name;
    ::pedido::TipoMovimentacao tipo;
    std::function<void(R&)> fill;
    std::vector<std::string> has;
    // The trailing space in "tipo " makes the prefix mean the field `tipo` under whatever
    // operator, and not another field whose name merely starts that way.
    std::vector<std::string> lacks;  // prefixes no condition may start with
  };
  // In the date cases, second 0 is 1970-01-01T00:00Z and becomes 03:00Z of that date, the start of
  // the day in a UTC-3 zone. So zero seconds is a real bound, while -62135596800, the first
  // instant of year 1, counts as no date and adds nothing.
  const std::vector<Case> cases = {
      {"default kind of the service", ::pedido::TIPO_PEDIDO, [](R&) {}, {"tipo EQUALS ped"}, {}},
      {"TIPO_ALL with more kinds adds no kind",
       ::pedido::TIPO_PEDIDO,
       [](R& r) {
         // TIPO_ALL wins over whatever kinds come with it: no kind condition is left, neither the
         // default one nor "orc".
         r.add_types("TIPO_ALL");
         r.add_types("orc");
       },
       {},
       {"tipo "}},
      {"two kinds",
       ::pedido::TIPO_PEDIDO,
       [](R& r) {
         r.add_types("orc");
         r.add_types("os");
       },
       {"tipo IN 'orc','os'"},
       {"tipo EQUALS"}},
      {"ids without types: any kind",
       ::pedido::TIPO_PEDIDO,
       [](R& r) { r.add_ids("x"); },
       {},
       {"tipo "}},
      {"BRL counts a missing currency",
       ::pedido::TIPO_PEDIDO,
       [](R& r) {
         // BRL adds two entries to the list, itself and 'is null', and USD then follows. This is
         // the cloud form of the rule the SQLite test shows with `p1` and `p4`.
         r.add_currency("BRL");
         r.add_currency("USD");
       },
       {"doc ->> 'tipoMoeda' IN 'BRL','is null','USD'"},
       {}},
      {"totalGte 0.01 on the document total",
       ::pedido::TIPO_PEDIDO,
       [](R& r) { r.set_totalgte(0.01); },
       {"valorTotal GTE 0.010000"},
       {"total "}},
      {"totalGte 0 adds nothing",
       ::pedido::TIPO_PEDIDO,
       [](R& r) { r.set_totalgte(0); },
       {},
       {"valorTotal"}},
      {"first instant of year 1 is no date",
       ::pedido::TIPO_PEDIDO,
       [](R& r) { r.mutable_created_at_gte()->set_seconds(-62135596800); },
       {},
       {"createdAt GTE"}},
      {"1970-01-01 is a date",
       ::pedido::TIPO_PEDIDO,
       [](R& r) { r.mutable_created_at_gte()->set_seconds(0); },
       {"createdAt GTE 1970-01-01T03:00:00Z"},
       {}},
      {"note flags",
       ::pedido::TIPO_PEDIDO,
       [](R& r) {
         // NO asks for a missing note number and YES for a present one, so both are conditions
         // without a value. The merge flag instead carries its YES as the value of an expression.
         r.set_generated_nfe(::metadata::NO);
         r.set_generated_nfce(::metadata::YES);
         r.set_merged(::metadata::YES);
       },
       {"nfeNumero NULL ", "nfceNumero NOT_NULL ", "doc ->> 'mesclagemId' is not null EQUALS YES"},
       {}},
      {"products as one group",
       ::pedido::TIPO_PEDIDO,
       [](R& r) {
         // The first product opens the group ("|&") and the second only joins it ("|"), so a
         // document with either product matches.
         r.add_products_id("a");
         r.add_products_id("b");
       },
       {"|&produtos[*].produtoId EQUALS a", "|produtos[*].produtoId EQUALS b"},
       {}},
      {"month 13 matches nothing",
       ::pedido::TIPO_PEDIDO,
       [](R& r) {
         // There is no thirteenth month, so the condition is replaced by `id` equal to "", which
         // matches nothing. Merely dropping it would list every document.
         auto* c = r.mutable_filter()->add_conditions();
         c->set_field_name("mesReajuste");
         c->set_value("13");
       },
       {"id EQUALS "},
       {"mesReajuste"}},
      {"quotes hide the converted ones",
       ::pedido::TIPO_ORCAMENTO,
       [](R&) {},
       {"tipo EQUALS orc", "!situacao EQUALS GEROU VENDA"},
       {}},
      {"quotes: FECHADO is the converted situation",
       ::pedido::TIPO_ORCAMENTO,
       [](R& r) { r.add_status("FECHADO"); },
       {"situacao IN 'GEROU VENDA'"},
       {"!situacao"}},
      {"quotes: a linked-kind condition turns the default off",
       ::pedido::TIPO_ORCAMENTO,
       [](R& r) {
         // Asking for quotes by the kind of their linked documents would clash with hiding the
         // converted ones, so this condition takes the default "not GEROU VENDA" away.
         auto* c = r.mutable_filter()->add_conditions();
         c->set_field_name("pedidosVinculados[*].tipo");
         c->set_value("ped");
       },
       {},
       {"!situacao"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lista l;
    l.tipo = c.tipo;
    l.dialeto = Dialeto::kNuvem;
    // Grants every key, so the visibility step adds no condition and needs no person;
    // `pessoa_do_usuario` can stay unset.
    l.tem_permissao = [](const Context&, std::string_view) { return true; };
    R r;
    c.fill(r);
    Context ctx = Usuario("u");
    // Calls `OnBeforeList` itself and not the terminal's wrapper, since the counter's search plays
    // no part in the cloud list.
    ASSERT_TRUE(OnBeforeList(l, ctx, r).ok());
    const auto got = Condicoes(r.filter());
    for (const auto& want : c.has)
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end())
          << want << "\n"
          << ::testing::PrintToString(got);
    // `rfind` with position 0 can only match at the very start: it gives 0 when the text begins
    // with the prefix and npos otherwise.
    for (const auto& prefix : c.lacks)
      for (const auto& g : got) EXPECT_NE(g.rfind(prefix, 0), 0u) << g;
  }
}

TEST(HookNaNuvem, ServiceOrderVisibility) {
  struct Case {
    const char* name;
    std::set<std::string> grants;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"all users and all technicians: nothing added",
       {"vendas.os.todos_usuarios", "vendas.os.todos_tecnicos"},
       {}},
      {"all users only: their orders as technician",
       {"vendas.os.todos_usuarios"},
       {"doc -> 'os' ->> 'responsavelTecnicoId' EQUALS P"}},
      {"all technicians only: their orders as seller",
       {"vendas.os.todos_tecnicos"},
       {"doc -> 'vendedor' ->> 'id' EQUALS P"}},
      {"neither: seller or technician, the person bound",
       {},
       {"|doc -> 'vendedor' ->> 'id' EQUALS P",
        "|doc -> 'os' ->> 'responsavelTecnicoId' EQUALS P"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lista l;
    l.tipo = ::pedido::TIPO_OS;
    l.dialeto = Dialeto::kNuvem;
    l.tem_permissao = [&](const Context&, std::string_view k) {
      return c.grants.count(std::string(k)) > 0;
    };
    // Every user is person "P", so the value in each expected condition shows that the looked-up
    // person, and not the user id "u", ends up in the filter.
    l.pessoa_do_usuario = [](const Context&, std::string_view) -> absl::StatusOr<std::string> {
      return std::string("P");
    };
    ListPedidoRequest r;
    Context ctx = Usuario("u");
    ASSERT_TRUE(OnBeforeList(l, ctx, r).ok());
    // Keeps just the seller and technician conditions, because the filter also carries others,
    // such as the default kind. What remains is compared whole and in order, so an extra
    // restriction fails the test too.
    std::vector<std::string> got;
    for (const auto& g : Condicoes(r.filter()))
      if (g.find("'vendedor'") != std::string::npos ||
          g.find("responsavelTecnicoId") != std::string::npos)
        got.push_back(g);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace dv::pedido::lista
