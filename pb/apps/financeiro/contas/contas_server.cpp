/*
 * Picks the service name for an account kind and builds that kind's CRUD server, adding default
 * method paths for the outside create and delete rules before the options move into the engine.
 */
#include "pb/apps/financeiro/contas/contas_server.h"

#include <string>

#include "absl/strings/str_cat.h"

namespace dv::contas {

std::string_view ServicoDaConta(::contas::Tipo tipo) {
  switch (tipo) {
    case ::contas::TIPO_PAGAR:
      return kContasPagarService;
    case ::contas::TIPO_RECEBER:
      return kContasReceberService;
    default:
      return kContasService;
  }
}

absl::StatusOr<ContasServer> NewContasServer(std::shared_ptr<dao::Crud> dao, ::contas::Tipo tipo,
                                             crud::Options options) {
  // Defaults apply only to an empty set: one the caller filled is kept whole, never merged.
  if (options.outside_create.empty()) {
    options.outside_create = {absl::StrCat("/", kContasService, "/Create")};
  }
  if (options.outside_delete.empty()) {
    for (const char* s : {kContasService, kContasReceberService, kContasPagarService}) {
      options.outside_delete.insert(absl::StrCat("/", s, "/Delete"));
    }
  }
  return crud::NewTypedServer<ContasTipos>(ServicoDaConta(tipo), std::move(dao),
                                           std::move(options));
}

}  // namespace dv::contas
