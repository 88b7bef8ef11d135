#pragma once

// A SQLite file of sales documents in a folder of its own, for the sales
// service's tests that need a real store.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido::testing {

struct BancoDePedidos {
  explicit BancoDePedidos(const std::string& nome)
      : dir(std::filesystem::temp_directory_path() /
            ("dv_" + nome + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto aberto = db::Sqlite::Open((dir / "dorvesta.db").string());
    EXPECT_TRUE(aberto.ok()) << aberto.status();
    if (!aberto.ok()) return;
    db = *aberto;
    store =
        dao::sqlitejson::NewSQLDataBase(db, kColecaoPedido, ::pedido::Pedido::default_instance());
    store->option.field_snake_case = true;
  }
  ~BancoDePedidos() {
    store.reset();
    if (db) (void)db->Close();
    std::filesystem::remove_all(dir);
  }
  BancoDePedidos(const BancoDePedidos&) = delete;
  // The stored document of organisation "1"; an empty one when absent.
  ::pedido::Pedido Le(const std::string& id) const {
    auto r = store->Get(Context().WithValue(std::string("org"), std::string("1")), id);
    ::pedido::Pedido d;
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  BancoDePedidos& operator=(const BancoDePedidos&) = delete;

  std::filesystem::path dir;
  std::shared_ptr<db::Sqlite> db;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store;
};

}  // namespace dv::pedido::testing
