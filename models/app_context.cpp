/*
 * Finds or builds the record of who a request acts for, and turns that record into JSON and back.
 * GetAppContext prefers the record stored in the context and otherwise builds a bare one from the
 * tenant. Writer and reader spell the JSON keys separately, so a key changed in OrgJson or
 * AppContextToJson needs the same change in OrgFrom or AppContextFromJson, or its value is lost on
 * the way back. Reading is lenient field by field: only a text that is not a JSON object is an
 * error.
 */
#include "models/app_context.h"

#include "base/errors.h"
#include "base/log.h"
#include "nlohmann/json.hpp"

namespace dv::models {

// The lookup goes by type as well as key, so a value of another type under the same key counts as
// absent. With "org" set to "o" and no "tenant", the result has OrgId "o" and no user.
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
  // This runs for an empty tenant too: the metadata then holds one empty "tenant" value rather
  // than none.
  app.Ctx = ctx.AppendOutgoing("tenant", tenant);
  return app;
}

namespace {
nlohmann::ordered_json OrgJson(const Org& org) {
  nlohmann::ordered_json j;
  j["name"] = org.Nome;
  j["name2"] = org.Nome2;
  j["cpfCnpj"] = org.CpfCnpj;
  j["ie"] = org.Ie;
  j["im"] = org.Im;
  j["identification"] = org.Identification;
  // Leaving an empty text out loses nothing, since Field gives "" for a missing key.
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
  return j;
}

// A missing key and a value of another type, such as null or a number, both give "";
// get<std::string>() on a non-string would throw.
std::string Field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Org OrgFrom(const nlohmann::json& j) {
  Org o;
  if (!j.is_object()) return o;
  o.Nome = Field(j, "name");
  o.Nome2 = Field(j, "name2");
  o.CpfCnpj = Field(j, "cpfCnpj");
  o.Ie = Field(j, "ie");
  o.Im = Field(j, "im");
  o.Identification = Field(j, "identification");
  o.LogoLink = Field(j, "logoLink");
  o.LogoBase64 = Field(j, "logoBase64");
  o.EndCep = Field(j, "endCep");
  o.EndEndereco = Field(j, "endEndereco");
  o.EndNumero = Field(j, "endNumero");
  o.EndBairro = Field(j, "endBairro");
  o.EndCidade = Field(j, "endCidade");
  o.EndCidadeCodigo = Field(j, "endCidadeCodigo");
  o.EndUf = Field(j, "endUf");
  o.Telefone = Field(j, "telefone");
  o.Email = Field(j, "email");
  o.RamoAtividade = Field(j, "ramoAtividade");
  return o;
}

// The undetermined language tag stands for an empty one.
constexpr char kUndetermined[] = "und";
}  // namespace

std::string OrgToJson(const Org& org) { return OrgJson(org).dump(); }

std::string AppContextToJson(const AppContext& a) {
  nlohmann::ordered_json j;
  j["OrgNamespace"] = a.OrgNamespace;
  j["OrgId"] = a.OrgId;
  j["userId"] = a.UserId;
  j["userEmail"] = a.UserEmail;
  j["userFullName"] = a.UserFullName;
  j["Org"] = OrgJson(a.Org);
  j["Language"] = a.Language.empty() ? kUndetermined : a.Language;
  j["Source"] = a.Source.value;
  j["Ip"] = a.Ip;
  j["RequestId"] = a.RequestId;
  j["DeviceType"] = a.DeviceType;
  j["RevendaSupport"] = a.RevendaSupport;
  // The request's context is no data: it is written as an empty object.
  j["Ctx"] = nlohmann::ordered_json::object();
  return j.dump();
}

absl::StatusOr<AppContext> AppContextFromJson(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is no object, so the check
  // below covers bad syntax as well as valid JSON such as [1].
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return Error("contexto da requisição: JSON inválido");
  AppContext a;
  a.OrgNamespace = Field(j, "OrgNamespace");
  a.OrgId = Field(j, "OrgId");
  a.UserId = Field(j, "userId");
  a.UserEmail = Field(j, "userEmail");
  a.UserFullName = Field(j, "userFullName");
  if (auto it = j.find("Org"); it != j.end()) a.Org = OrgFrom(*it);
  a.Language = Field(j, "Language");
  // Reverses the writer's substitution, so an empty language survives the round trip as empty.
  if (a.Language == kUndetermined) a.Language.clear();
  a.Source.value = Field(j, "Source");
  a.Ip = Field(j, "Ip");
  a.RequestId = Field(j, "RequestId");
  a.DeviceType = Field(j, "DeviceType");
  if (auto it = j.find("RevendaSupport"); it != j.end() && it->is_boolean())
    a.RevendaSupport = it->get<bool>();
  return a;
}

}  // namespace dv::models
