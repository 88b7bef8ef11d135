#include "models/app_context.h"

#include "base/log.h"
#include "nlohmann/json.hpp"

namespace dv::models {

AppContext GetAppContext(const Context& ctx) {
  if (const auto* stored = ctx.Value<AppContext>(kAppContextKey)) return *stored;
  std::string tenant;
  if (const auto* t = ctx.Value<std::string>("tenant")) {
    tenant = *t;
  } else if (const auto* o = ctx.Value<std::string>("org")) {
    tenant = *o;
  } else {
    log::Error("tenant not found in context");
  }
  AppContext app;
  app.OrgId = tenant;
  app.Ctx = ctx.AppendOutgoing("tenant", tenant);
  return app;
}

std::string OrgToJson(const Org& org) {
  nlohmann::ordered_json j;
  j["name"] = org.Nome;
  j["name2"] = org.Nome2;
  j["cpfCnpj"] = org.CpfCnpj;
  j["ie"] = org.Ie;
  j["im"] = org.Im;
  j["identification"] = org.Identification;
  auto optional = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  optional("logoLink", org.LogoLink);
  optional("logoBase64", org.LogoBase64);
  optional("endCep", org.EndCep);
  optional("endEndereco", org.EndEndereco);
  optional("endNumero", org.EndNumero);
  optional("endBairro", org.EndBairro);
  optional("endCidade", org.EndCidade);
  optional("endCidadeCodigo", org.EndCidadeCodigo);
  optional("endUf", org.EndUf);
  optional("telefone", org.Telefone);
  optional("email", org.Email);
  optional("ramoAtividade", org.RamoAtividade);
  return j.dump();
}

}  // namespace dv::models
