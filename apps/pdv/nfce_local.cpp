#include "apps/pdv/nfce_local.h"

#include "apps/dfe/nfe/service.h"
#include "base/errors.h"
#include "dao/sqlite/json/sqldatabase.h"

namespace dv::pdv {

absl::StatusOr<std::unique_ptr<app::Services>> MontaNfceDoTerminal(const std::shared_ptr<db::Sqlite>& banco) {
  auto store = dao::sqlitejson::NewSQLDataBase(banco, nfe::kColecaoNfce, ::nfe::Nfe::default_instance());
  store->option.field_snake_case = true;
  auto server = nfe::NewNfeServer(nfe::kNfceService, store);
  if (!server.ok()) return Wrap(server.status(), "erro ao preparar as NFC-e");
  // A recipient typed at the counter is not registered in the people registry.
  nfe::Dao2 dao{store};
  nfe::Dependencias deps;
  auto svc = std::make_shared<nfe::Service>(::nfe::TIPO_NFCE, *server, std::move(dao), std::move(deps),
                                            /*terminal=*/true);
  svc->InstalaGanchos();
  return nfe::NewServices("NFC-e (Dorvesta)", std::move(svc));
}

}  // namespace dv::pdv
