// Which browser origins belong to the application, and whether a call made
// on behalf of a forwarded user is refused or only reported.
#pragma once

#include <string>
#include <string_view>

#include "apps/app/enderecos.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::app {

std::string HostDaURL(std::string_view url);
std::string HostSemPorta(std::string_view host);
bool OrigemDoApp(std::string_view host);
// Value for Access-Control-Allow-Origin; empty sends no such header. The
// program's own host is the public "host" of enderecos.
std::string OrigemCORS(std::string_view origin, const EnderecosPublicos& enderecos);

// The user a call forwards; empty for the system's own calls (token).
std::string UsuarioRepassado(const Context& ctx, const models::TokenInterno& token);
bool SuporteRepassado(const Context& ctx);
bool RecusaRepasse(const Context& ctx, std::string_view motivo);
bool ChamadaDoSistema(const Context& ctx, const models::TokenInterno& token);

}  // namespace dv::app
