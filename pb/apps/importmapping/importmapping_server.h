// The CRUD server of import field mappings: the generic engine over `Import`
// (no audit block, no stamps, no version) and the messages of
// `import_mapping.ImportService`, with its owning service's update merge (the
// masked paths, else the whole record). Outside hard deletes stay refused.
// Cloud-only.
#pragma once

#include <memory>

#include "apps/importmapping/importmapping.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::importmapping {

struct ImportTipos {
  using Entity = ::import_mapping::Import;
  using CreateRequest = ::import_mapping::CreateImportRequest;
  using CreateResponse = ::import_mapping::CreateImportResponse;
  using UpdateRequest = ::import_mapping::UpdateImportRequest;
  using UpdateResponse = ::import_mapping::UpdateImportResponse;
  using DeleteRequest = ::import_mapping::DeleteImportRequest;
  using DeleteResponse = ::import_mapping::DeleteImportResponse;
  using GetRequest = ::import_mapping::GetImportRequest;
  using GetResponse = ::import_mapping::GetImportResponse;
  using ListRequest = ::import_mapping::ListImportRequest;
  using ListResponse = ::import_mapping::ListImportResponse;
};
using ImportServer = crud::TypedServer<ImportTipos>;

inline constexpr char kImportService[] = "import_mapping.ImportService";

absl::StatusOr<ImportServer> NewImportServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options = {});

}  // namespace dv::importmapping
