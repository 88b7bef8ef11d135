/*
 * Chooses the Access-Control-Allow-Origin value for a browser origin and decides whether a call
 * carrying a forwarded user still counts as the system's own. PoliticaDaConfiguracao condenses the
 * settings into a plain struct, so the later checks never go back to the configuration. Both
 * decisions have a strict mode that refuses and a reporting mode that lets the call through and
 * logs it. The reporting mode remembers what it has logged in two process-wide sets, each with its
 * own mutex.
 */
#include "apps/app/origins.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "absl/strings/ascii.h"
#include "api/http.h"
#include "api/method_table.h"
#include "base/log.h"
#include "base/strings.h"
#include "models/context_helpers.h"

namespace dv::app {

namespace {

std::string Trim(std::string_view s) {
  return std::string(ToStd(absl::StripAsciiWhitespace(ToAbsl(s))));
}

// Insert-if-absent sets, reported once per process. The values come from
// any client, so the set stops growing (and the log stops naming new ones)
// once it holds kMaxRemembered of them.
constexpr size_t kMaxRemembered = 256;
bool FirstTime(std::set<std::string>& seen, std::mutex& mu, const std::string& key) {
  std::lock_guard lock(mu);
  // A full set answers false even for a key it has not seen, so callers treat it as already
  // reported.
  if (seen.size() >= kMaxRemembered) return false;
  bool fresh = seen.insert(key).second;
  // Holds only for the insertion that fills the set, so this warning appears once per set.
  if (fresh && seen.size() == kMaxRemembered) {
    log::Warn(
        "valores distintos demais vindos de clientes: os próximos não serão registrados no log");
  }
  return fresh;
}
// The sets are separate so that many distinct origins do not use up the room for forwarded-user
// reports.
std::mutex g_origins_mu, g_shadow_mu;
std::set<std::string> g_origins_seen, g_shadow_seen;

}  // namespace

std::string HostDaURL(std::string_view url) {
  std::string s = Trim(url);
  if (s.empty() || s == "null") return "";
  size_t scheme = s.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  std::string_view rest = std::string_view(s).substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return "";
    return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// Drops the port only where the colon is unambiguous: "h:80" gives "h" and "[::1]:80" gives "::1".
// A bare "::1" has more than one colon and stays whole, as does "[::1]" without a port, brackets
// included.
std::string HostSemPorta(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':') {
      return std::string(host.substr(1, close - 1));
    }
    return std::string(host);
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return std::string(host.substr(0, colon));
  }
  return std::string(host);
}

PoliticaDeOrigens PoliticaDaConfiguracao(const config::ConfigModel& cfg) {
  PoliticaDeOrigens p;
  for (const auto& entry : cfg.TextList("security.authz.app_origins"))
    p.origensDoApp.push_back(Trim(entry));
  p.producao = cfg.IsProdEnvironment();
  p.exigeCors = cfg.Bool("security.cors.enforce");
  // Case and surrounding blanks do not matter; any other value leaves forwarded calls in reporting
  // mode.
  p.recusaRepassados = api::EqualsIgnoreCase(Trim(cfg.Text("security.authz.relay")), "enforce");
  return p;
}

// The port is dropped before comparing, so an entry matches its host on every port. Outside
// production the two loopback names are accepted without being listed.
bool OrigemDoApp(std::string_view host, const PoliticaDeOrigens& politica) {
  std::string h = HostSemPorta(host);
  for (const auto& entry : politica.origensDoApp) {
    if (api::EqualsIgnoreCase(entry, h)) return true;
  }
  return !politica.producao && (h == "localhost" || h == "127.0.0.1");
}

std::string OrigemCORS(std::string_view origin, const EnderecosPublicos& enderecos,
                       const PoliticaDeOrigens& politica) {
  std::string o = Trim(origin);
  // An absent or "null" origin names no host to compare, so it is answered before the policy is
  // looked at.
  if (o.empty() || o == "null") return "*";
  std::string host = HostDaURL(o);
  if (!host.empty()) {
    // own is empty until a public host has been configured or learnt; until then only OrigemDoApp
    // can recognise the origin.
    std::string own = HostSemPorta(HostDaURL(enderecos.Texto("host")));
    if ((!own.empty() && api::EqualsIgnoreCase(host, own)) || OrigemDoApp(host, politica)) return o;
  }
  if (politica.exigeCors) return "";
  if (FirstTime(g_origins_seen, g_origins_mu, o)) {
    nlohmann::json quoted = o;
    log::Warn("CORS: origem " + quoted.dump() +
              " fora da lista do sistema (security.cors.enforce desligado: liberada)");
  }
  return "*";
}

namespace {

// The id of the user a call forwards; empty for the system and portal users.
std::string IdDoUsuarioRepassado(const Context& ctx) {
  std::string id;
  int user_type = 0;
  std::string first = ctx.incoming().First("user-json-bin");
  if (!first.empty()) {
    // Parsing with exceptions off turns malformed JSON into a discarded value, which is not an
    // object and is therefore ignored.
    auto j = nlohmann::json::parse(first, nullptr, false);
    if (j.is_object()) {
      if (j.contains("id") && j["id"].is_string()) id = j["id"];
      for (const char* k : {"userType", "user_type"}) {
        if (!j.contains(k)) continue;
        // The portal type comes as the number 1 or the name "PORTAL"; both end as 1, which empties
        // the result below.
        if (j[k].is_number_integer()) user_type = j[k];
        if (j[k].is_string() && j[k] == "PORTAL") user_type = 1;
      }
    }
  }
  // The "user" values are only a fallback for a missing id. Portal entries are passed over, and
  // the last of the others decides.
  if (id.empty()) {
    for (const auto& v : ctx.incoming().Get("user")) {
      auto j = nlohmann::json::parse(v, nullptr, false);
      if (!j.is_object()) continue;
      std::string uid = j.contains("id") && j["id"].is_string() ? j["id"].get<std::string>() : "";
      std::string type = j.contains("userType") && j["userType"].is_string()
                             ? j["userType"].get<std::string>()
                             : "";
      if (type != "PORTAL") id = uid;
    }
  }
  if (id == "SYSTEM" || user_type == 1) return "";
  return id;
}

}  // namespace

// A call that passes the token check has no forwarded user, whatever its metadata carries, so the
// metadata is not read for it.
std::string UsuarioRepassado(const Context& ctx, const models::TokenInterno& token) {
  if (models::IsInternalRequest(ctx, token)) return "";
  return IdDoUsuarioRepassado(ctx);
}

bool SuporteRepassado(const Context& ctx) {
  return ctx.incoming().Has("revenda-support") && ctx.incoming().First("revenda-support") == "true";
}

bool RecusaRepasse(const Context& ctx, std::string_view motivo, bool recusaRepassados) {
  const std::string* m = ctx.Value<std::string>(api::kMethodKey);
  std::string metodo = m ? *m : "";
  // Refusals are logged every time; only the reporting branch below goes through FirstTime.
  if (recusaRepassados) {
    log::Warn("auth: pedido do usuário repassado entre services recusado",
              {{"metodo", metodo}, {"motivo", motivo}, {"org", ctx.Text("org")}});
    return true;
  }
  // The key joins reason and method, so the same reason is reported again for another method.
  if (!FirstTime(g_shadow_seen, g_shadow_mu, std::string(motivo) + "|" + metodo)) return false;
  log::Info("auth sombra: pedido do usuário repassado entre services seria recusado",
            {{"metodo", metodo},
             {"motivo", motivo},
             {"org", ctx.Text("org")},
             {"usuario", IdDoUsuarioRepassado(ctx)}});
  return false;
}

// An internal call without a forwarded user is the system's. With one, the answer is the reverse
// of RecusaRepasse: false in strict mode, true after the report otherwise. Calls that pass the
// token check never reach that last step, because UsuarioRepassado is empty for them.
bool ChamadaDoSistema(const Context& ctx, const models::TokenInterno& token,
                      bool recusaRepassados) {
  if (!models::IsInternalRequest(ctx, token) && !api::ChamadaInterna(ctx)) return false;
  if (UsuarioRepassado(ctx, token).empty()) return true;
  return !RecusaRepasse(ctx, "chamada interna tratada como do sistema", recusaRepassados);
}

}  // namespace dv::app
