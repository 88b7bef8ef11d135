/*
 * Runs GerarArquivoBalanca against a real SQLite-backed ProdutoServer instead of a stubbed list.
 * Two products are created through the server, then the file is asked for once with a permission
 * check that allows it and once with one that refuses. A counter in the before-list hook shows
 * that the read passes through the server's hooks, and the recording store shows which filter
 * reached it.
 */
#include "apps/estoque/produto/balanca_do_servidor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/plugins/service/testing/recording_crud.h"

namespace dv::produto {
namespace {

namespace fs = std::filesystem;

Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

// The scale file reads the products through the server's List (its hooks and
// store), with the permission check the owner passes in.
TEST(BalancaDoServidor, ProductScaleFileOverTheServerList) {
  // The process id keeps parallel test runs out of one another's database directory.
  const fs::path dir = fs::temp_directory_path() / ("dv_balanca_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The variable may share the namespace's name because lookup of a name before :: ignores
  // variables.
  auto db = db::Sqlite::Open((dir / "dorvesta.db").string());
  ASSERT_TRUE(db.ok()) << db.status();
  // The test keeps its own shared pointer so it can still read the recorded filters after handing
  // the store to the server.
  auto store = std::make_shared<crud::testing::RecordingCrud>(
      dao::sqlitejson::NewSQLDataBase(*db, "produto", ::produto::Produto::default_instance()));
  auto typed = NewProdutoServer(store);
  ASSERT_TRUE(typed.ok()) << typed.status();
  int listed = 0;
  typed->SetOnBeforeList([&](Context&, ::produto::ListProdutoRequest&) {
    ++listed;
    return absl::OkStatus();
  });
  for (auto [id, codigo, nome] :
       {std::tuple{"bal-1", "42", "Queijo Minas Frescal"}, std::tuple{"bal-2", "7", "Linguica"}}) {
    ::produto::CreateProdutoRequest c;
    c.mutable_produto()->set_id(id);
    c.mutable_produto()->set_codigoproduto(codigo);
    c.mutable_produto()->set_nome(nome);
    c.mutable_produto()->set_valorunitario(19.9);
    c.mutable_produto()->set_un("KG");
    ASSERT_TRUE(typed->Create(Org(), c).ok());
  }
  ::produto::GerarArquivoBalancaRequest req;
  req.set_formato("ITENSMGV.TXT");
  // Two products are stored but one id is selected, so a count of 1 below shows that the filter
  // reached the store.
  req.mutable_filter()->add_ids("bal-1");
  auto allow = [](const Context&, std::string_view) { return absl::OkStatus(); };
  auto r = GerarArquivoBalanca(Org(), req, *typed, allow);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->quantidadeprodutos(), 1);
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(store->ListFilters().back().limit(), 100000);

  auto deny = [](const Context&, std::string_view) {
    return absl::PermissionDeniedError("sem permissão");
  };
  EXPECT_EQ(GerarArquivoBalanca(Org(), req, *typed, deny).status().code(),
            absl::StatusCode::kPermissionDenied);
  // The counter runs over both calls, so a refused call that still listed would make it 2.
  EXPECT_EQ(listed, 1) << "refused before any read";
  (void)(*db)->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::produto
