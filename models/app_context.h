// Who a request acts for: company, user, language and origin. Whoever
// authenticates a request stores one in its context under "appContext".
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/context.h"

namespace dv::models {

// The company's registration data as the request carries it. Not the stored
// organisation record: a small by-value summary.
struct Org {
  std::string Nome;            // "name"
  std::string Nome2;           // "name2"
  std::string CpfCnpj;         // "cpfCnpj"
  std::string Ie;              // "ie"
  std::string Im;              // "im"
  std::string Identification;  // "identification"
  // From here on the JSON form leaves empty fields out.
  std::string LogoLink;         // "logoLink"
  std::string LogoBase64;       // "logoBase64"
  std::string EndCep;           // "endCep"
  std::string EndEndereco;      // "endEndereco"
  std::string EndNumero;        // "endNumero"
  std::string EndBairro;        // "endBairro"
  std::string EndCidade;        // "endCidade"
  std::string EndCidadeCodigo;  // "endCidadeCodigo"
  std::string EndUf;            // "endUf"
  std::string Telefone;         // "telefone"
  std::string Email;            // "email"
  std::string RamoAtividade;    // "ramoAtividade"
};

// Label of a request's origin; its text form is the value itself.
struct RequestSource {
  std::string value;
  const std::string& String() const { return value; }
};

struct AppContext {
  std::string OrgNamespace;
  std::string OrgId;
  std::string UserId;
  std::string UserEmail;
  std::string UserFullName;
  models::Org Org;
  std::string Language;  // BCP 47 tag
  RequestSource Source;
  std::string Ip;
  std::string RequestId;
  std::string DeviceType;
  bool RevendaSupport = false;
  Context Ctx;  // carries the outgoing metadata of onward calls
};

inline constexpr char kAppContextKey[] = "appContext";

// A copy of the record stored under "appContext"; otherwise a minimal record
// for the tenant ("tenant", else "org"; logged when neither is there), whose
// context carries the tenant as outgoing metadata.
AppContext GetAppContext(const Context& ctx);

// JSON form of the organisation summary (names as above).
std::string OrgToJson(const Org& org);

// JSON form of the record: keys "OrgNamespace", "OrgId", "userId",
// "userEmail", "userFullName", "Org", "Language" ("und" when empty),
// "Source", "Ip", "RequestId", "DeviceType", "RevendaSupport", and "Ctx" as
// an empty object (the context does not travel). Reading takes the same keys
// and leaves Ctx empty.
std::string AppContextToJson(const AppContext& a);
absl::StatusOr<AppContext> AppContextFromJson(std::string_view text);

}  // namespace dv::models
