// The update merge most cloud services give their CRUD server: with the
// request's `update_mask`, only the masked paths go from the request's record
// onto the stored one (dotted paths reach into sub-records); without it, the
// request's record replaces the stored one, whose id stays. Cloud-only.
#pragma once

#include "grpc/plugins/service/crud_server.h"

namespace dv::crud {

// The OnBeforeUpdate hook of that merge. A path the record does not have
// fails with InvalidArgument naming it, before anything is written.
std::function<absl::StatusOr<MessagePtr>(const Context&, Message& stored, Message& update_request)>
MesclaPelaMascara();

// The merge itself, for hooks that do more around it.
absl::Status MesclaAtualizacao(Message& gravado, const Message& chegou,
                               const std::vector<std::string>& caminhos);

}  // namespace dv::crud
