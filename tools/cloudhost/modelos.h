// The message templates on the test host: the send types it registers at
// start (--send-types FILE) and MessageTemplateService over the host's
// stores: the company's templates through the CRUD engine, the merged
// listing, the company's default and account per send type and channel,
// the send types and the preview over each send type's sample. The
// official-WhatsApp operations and the test send answer UNIMPLEMENTED.
#pragma once

#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::msgtemplate {
class Catalogo;
class Service;
}  // namespace dv::msgtemplate

namespace dv::cloudhost {

// Registers the send types of a JSON list: each with "key", "name",
// "category", "categoryPriority", "variables", "templates" (MessageTemplate
// records; null stands for an absent one) and "sample" (the object previews
// render with, read as a record). An invalid definition stops the process
// with "modelo de mensagem: …"; a text that is no such list is an error.
absl::Status RegistraTiposDeEnvio(msgtemplate::Catalogo& catalogo, std::string_view texto);

// The company's templates over a.store and a.catalogo, made once and kept
// in a.modelos.
absl::StatusOr<std::shared_ptr<msgtemplate::Service>> ServicoDeModelos(Ambiente& a);

// The service's routes over a.store and a.catalogo; an account chosen for a
// send type must be one of the organisation's (a.integracoes).
absl::StatusOr<app::RegisterFunc> RegistroDeModelos(Ambiente& a);

}  // namespace dv::cloudhost
