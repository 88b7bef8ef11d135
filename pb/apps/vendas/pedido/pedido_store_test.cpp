// A sales document goes into the document store whole and must come back
// whole: the stored JSON is what the terminal later queues for the cloud.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using google::protobuf::util::MessageDifferencer;

TEST(PedidoStore, KitchenSinkDocumentReadsBackEqual) {
  const fs::path dir =
      fs::temp_directory_path() / ("dv_pedido_store_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto db = dv::db::Sqlite::Open((dir / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    auto store = dv::dao::sqlitejson::NewSQLDataBaseOf<pedido::Pedido>(*db, "venda_pedido");
    const dv::Context ctx = dv::Context().WithValue(std::string("org"), std::string("1"));

    std::ifstream in((dv::testing::SourceDir() + "/pb/apps") +
                     "/vendas/pedido/testdata/pedido_kitchen_sink.json");
    std::stringstream text;
    text << in.rdbuf();
    pedido::Pedido doc;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(text.str(), &doc).ok());
    ASSERT_FALSE(doc.id().empty());

    ASSERT_TRUE(store.Create(ctx, doc).ok());
    auto back = store.Get(ctx, doc.id());
    ASSERT_TRUE(back.ok()) << back.status();
    std::string diff;
    MessageDifferencer differ;
    differ.ReportDifferencesToString(&diff);
    EXPECT_TRUE(differ.Compare(doc, **back)) << diff;

    // Found by the offline identity, as the sync results look it up.
    ::Filter f;
    auto* c = f.add_conditions();
    c->set_field_name("localId");
    c->set_value(doc.local_id());
    auto found = store.List(ctx, f);
    ASSERT_TRUE(found.ok()) << found.status();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_TRUE(MessageDifferencer::Equals(doc, *(*found)[0]));

    // The row is the document's JSON form under collection "venda_pedido".
    auto rows = (*db)->QueryAll("SELECT collection, doc FROM \"org_1\" WHERE id = ?", {doc.id()});
    ASSERT_TRUE(rows.ok()) << rows.status();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<std::string>((*rows)[0][0]), "venda_pedido");
    auto stored = nlohmann::json::parse(std::get<std::string>((*rows)[0][1]));
    EXPECT_EQ(stored["localId"], doc.local_id());
    EXPECT_EQ(stored["produtos"][0]["ValorCompra"], doc.produtos(0).valorcompra());
  }
  fs::remove_all(dir);
}

}  // namespace
