// Which browser origins belong to the application, and whether a call made
// on behalf of a forwarded user is refused or only reported.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/app/config/config.h"
#include "apps/app/enderecos.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::app {

// What the origin rules read of the settings, taken once at start-up.
struct PoliticaDeOrigens {
  std::vector<std::string> origensDoApp;  // security.authz.app_origins, trimmed
  bool producao = false;                  // the environment is production
  bool exigeCors = false;                 // security.cors.enforce
  bool recusaRepassados = false;          // security.authz.relay is "enforce"
};
PoliticaDeOrigens PoliticaDaConfiguracao(const config::ConfigModel& cfg);

std::string HostDaURL(std::string_view url);
std::string HostSemPorta(std::string_view host);
bool OrigemDoApp(std::string_view host, const PoliticaDeOrigens& politica);
// Value for Access-Control-Allow-Origin; empty sends no such header. The
// program's own host is the public "host" of enderecos.
std::string OrigemCORS(std::string_view origin, const EnderecosPublicos& enderecos,
                       const PoliticaDeOrigens& politica);

// The user a call forwards; empty for the system's own calls (token).
std::string UsuarioRepassado(const Context& ctx, const models::TokenInterno& token);
bool SuporteRepassado(const Context& ctx);
// Reports a forwarded user's refusal; true (the call is refused) only when
// recusaRepassados (security.authz.relay "enforce"), else logged once.
bool RecusaRepasse(const Context& ctx, std::string_view motivo, bool recusaRepassados);
bool ChamadaDoSistema(const Context& ctx, const models::TokenInterno& token, bool recusaRepassados);

}  // namespace dv::app
