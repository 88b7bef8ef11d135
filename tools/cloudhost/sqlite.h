// The host's stores on its SQLite file, as the cloud's services expect them
// of PostgreSQL: each collection keeps its own ids, and the collections read
// across organisations have one table for all.
#pragma once

#include <memory>

#include "db/sqlite.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The organisation-table name that the collections read across
// organisations share (no organisation id starts with "-").
inline constexpr char kTabelaDeTodas[] = "-todas-";

FabricaDeStore FabricaNoSqlite(std::shared_ptr<db::Sqlite> banco);

}  // namespace dv::cloudhost
