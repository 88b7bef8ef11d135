#pragma once

// A note service instance of the cloud edition over a test's SQLite file:
// its collection, its hooks installed, numbering kept in memory.

#include <gtest/gtest.h>

#include <memory>

#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/testing/sequencias.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "pb/apps/dfe/nfe/nfe_server.h"

namespace dv::nfe::testing {

inline std::shared_ptr<Service> InstanciaEmSqlite(const std::shared_ptr<db::Sqlite>& db,
                                                  ::nfe::Tipo tipo, const char* servico,
                                                  const char* colecao) {
  auto store = dao::sqlitejson::NewSQLDataBase(db, colecao, ::nfe::Nfe::default_instance());
  auto server = NewNfeServer(servico, store);
  EXPECT_TRUE(server.ok()) << server.status();
  if (!server.ok()) return nullptr;
  Dependencias deps;
  deps.Sequencial = std::make_shared<SequenciasEmMemoria>();
  auto svc = std::make_shared<Service>(tipo, *server, Dao2{store}, deps, /*terminal=*/false);
  svc->InstalaGanchos();
  return svc;
}

}  // namespace dv::nfe::testing
