// The incoming notes on the test host: the note service's incoming-note
// instance over the host's "dfe_entrada" store, with the configuration
// service (certificate, cursor, block), the organisations, the
// notifications, the AI and the catalogue (products, categories) as its
// neighbours, the authority at the settings' address ("dfe.sefaz.host",
// "dfe.sefaz.ca_files") and the certificate authorities the suppliers'
// certificates must chain to ("dfe.entrada.ca_files", else the former).
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/dfe/dfecomponent/certificado.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

absl::StatusOr<std::unique_ptr<app::Services>> NotasDeEntrada(Ambiente& a);

// The company's certificate, as the configuration service stored it in the
// file manager, written to a private folder of this process.
dfecomponent::CarregaCertificadoFn Certificados(std::shared_ptr<crud::CrudServer> arquivos,
                                                models::TokenInterno token);

}  // namespace dv::cloudhost
