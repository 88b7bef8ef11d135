// The clients the host's services reach other services with, in process
// over the same CRUD servers the routes serve: the organisations (the
// company configuration's mirror), the audit trail and the file manager.
// What the host does not keep (files' storage buckets, audit reports)
// answers UNIMPLEMENTED.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/config/service.h"
#include "grpc/plugins/service/crud_server.h"
#include "pb/apps/audit/audit_client.h"
#include "pb/apps/filemanager/filemanager_client.h"
#include "pb/apps/org/org_server.h"

namespace dv::cloudhost {

std::shared_ptr<configuracao::OrgClient> ClienteDeOrgs(orgservice::OrgServer orgs);

std::shared_ptr<audit::AuditServiceClient> ClienteDeAuditoria(
    std::shared_ptr<crud::CrudServer> auditoria);

// Files over their records: the content goes in with Create and Update and
// comes back only through DownloadFile (the server's answers leave it out).
std::shared_ptr<filemanager::FileServiceClient> ClienteDeArquivos(
    std::shared_ptr<crud::CrudServer> arquivos);

// Leaves a file's content out of every answer of the file server, and takes
// an update as it arrives (id and creation kept).
void PreparaArquivos(crud::CrudServer& arquivos);
// An organisation's record by its id, read in that organisation (a public
// page names the company it belongs to): not found when there is none.
using LeitorDeOrganizacao =
    std::function<absl::StatusOr<::org::Org>(const Context&, const std::string&)>;
LeitorDeOrganizacao OrganizacaoPorId(std::shared_ptr<orgservice::OrgServer> orgs);

// Organisations' updates as they arrive (id and creation kept), as the
// configuration's mirror sends them.
void PreparaOrgs(const orgservice::OrgServer& orgs);

}  // namespace dv::cloudhost
