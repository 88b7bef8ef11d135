// The update merge most cloud services give their CRUD server: with the
// request's `update_mask`, only the masked paths go from the request's record
// onto the stored one (a path by field or JSON name; dotted paths reach into
// sub-records); without it, every field of the request's record. The record's
// id and its audit block always stay the stored ones (a path into them brings
// nothing). Cloud-only.
#pragma once

#include <string>
#include <vector>

#include "grpc/plugins/service/crud_server.h"

namespace dv::crud {

// The OnBeforeUpdate hook of that merge. A path the record does not have
// fails with InvalidArgument "campo inválido na alteração: <path>", before
// anything changes.
std::function<absl::StatusOr<MessagePtr>(const Context&, Message& stored, Message& update_request)>
MesclaPelaMascara();

// The merge itself, for hooks that do more around it.
absl::Status MesclaAtualizacao(Message& gravado, const Message& chegou,
                               const std::vector<std::string>& caminhos);

}  // namespace dv::crud
