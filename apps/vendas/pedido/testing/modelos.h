/*
 * Builds a template service over a test's SQLite file, joining a catalogue filled with the sales
 * templates, a CRUD server for stored templates and a second collection for settings.
 */
#pragma once

// The message templates of the sales send types, the system's own texts,
// over a test's SQLite file.

#include <memory>

#include "absl/status/statusor.h"
#include "apps/message/modelos.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::pedido::testing {

inline absl::StatusOr<std::shared_ptr<msgtemplate::Service>> ModelosDoSistema(
    const std::shared_ptr<db::Sqlite>& db) {
  auto catalogo = std::make_shared<msgtemplate::Catalogo>();
  // Registered before the service exists, so a failure returns its status and no caller gets a
  // service with a partly filled catalogue.
  if (auto st = mensagens::RegisterMessageTemplates(*catalogo, {}); !st.ok()) return st;
  auto templates = crud::CrudServer::New(
      msgtemplate::kMessageTemplateService,
      dao::sqlitejson::NewSQLDataBase(db, msgtemplate::kColecaoDeModelos,
                                      msgtemplate::tplpb::MessageTemplate::default_instance()));
  if (!templates.ok()) return templates.status();
  // Templates and settings share the caller's database handle but live in separate collections.
  return std::make_shared<msgtemplate::Service>(
      catalogo, *templates,
      dao::sqlitejson::NewSQLDataBase(db, msgtemplate::kColecaoDeConfiguracoes,
                                      msgtemplate::Settings::default_instance()));
}

}  // namespace dv::pedido::testing
