/*
 * Turns an AI function's key into the integration, provider and model that serve it, and decides
 * whether a company's own integration can be used for AI. Gateway records are looked up by
 * functionId in one tenant at a time, the tenant being the one carried by the context given to the
 * lookup. ResolveAIGateway takes the shared tenant's record to ResolveGatewayFromRecord, which
 * checks the primary and then the fallback integration in that tenant. The only state is the
 * injected dependencies, so every call asks the stores again.
 */
#include "apps/ai/aigateway/resolucao.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "apps/app/config/config.h"
#include "base/errors.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "integrations/ai/llm.h"
#include "models/context_helpers.h"

namespace dv::aigateway {
namespace {

namespace pb = ::integrations;

constexpr char kSemServico[] = "ServiceInstance de aigateway nao inicializado";

std::string Normaliza(std::string_view s) {
  return AsciiLower(ToStd(absl::StripAsciiWhitespace(ToAbsl(s))));
}

std::string Trim(std::string_view s) { return std::string(absl::StripAsciiWhitespace(ToAbsl(s))); }

// The role changes only the wording of the errors. A blank model is reported before compatibility,
// so the second message has a model name to show.
absl::Status ValidaModelo(const std::string& papel, const std::string& provider,
                          const std::string& tipo, const std::string& modelo_in) {
  const std::string r = Normaliza(papel), p = Normaliza(provider), t = Normaliza(tipo);
  const std::string modelo = Trim(modelo_in);
  if (modelo.empty()) {
    return Error(r == "fallback" ? "fallback configurado sem modelo de fallback"
                                 : "modelo primario não informado");
  }
  // Compatibility is judged from provider and function type alone; the model name goes into the
  // message but is not itself looked up.
  if (llm::IsProviderCompatibleWithFunctionType(p, t)) return absl::OkStatus();
  return Errorf("modelo %s '%s' incompatível com functionType '%s' para provider '%s'",
                r == "fallback" ? "fallback" : "primario", modelo, t, p);
}

}  // namespace

std::string NormalizeResolvedProvider(const Integration* i) {
  if (i == nullptr) return "";
  // A filled service wins, even when provider_info names another provider.
  if (std::string s = Normaliza(i->service()); !s.empty()) return s;
  if (!i->has_provider_info()) return "";
  std::string nome = Normaliza(pb::Provider_Name(i->provider_info().provider()));
  // 9 is the length of "provider_": PROVIDER_ABC was lowered to "provider_abc" and becomes "abc".
  // A number the enum does not know has an empty name and so ends as no provider.
  if (absl::StartsWith(nome, "provider_")) nome = nome.substr(9);
  return nome == "unspecified" ? "" : nome;
}

// A blank key, or one the catalogue does not list, answers false rather than an error.
bool IsAIProviderService(std::string_view key) {
  const std::string k = Normaliza(key);
  if (k.empty()) return false;
  auto row = hub::GetAvailableIntegrationByService(k);
  return row && row->info.provider_info().category() == pb::PROVIDER_CATEGORY_AI;
}

// Finding nothing is an empty optional, not an error, because the callers differ: GetAIGateway
// makes it a failure, while FuncaoDaEmpresa and FuncaoDaPlataforma pass it on.
absl::StatusOr<std::optional<AiGateway>> Resolucao::FuncaoNoTenant(const Context& ctx,
                                                                   const std::string& key) const {
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f).Eq("functionId", key);
  auto lidos = d_.gateways->List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  if (lidos->empty()) return std::optional<AiGateway>();
  AiGateway g;
  // Copied out so that the record outlives the list that was read.
  g.CopyFrom(*lidos->front());
  return std::optional<AiGateway>(std::move(g));
}

// Starts from Background() instead of a caller's context, so the caller's organisation cannot leak
// into the shared lookup. Both "org" and "tenant" carry the same id.
absl::StatusOr<Context> Resolucao::ContextoDoSharedTenant() const {
  const std::string id = d_.cfg == nullptr ? "" : d_.cfg->GetSharedTenantId();
  if (id.empty()) return Error("SharedTenantId nao configurado");
  Context c = models::AddCtxValue(Background(), "org", id);
  return models::AddCtxValue(c, "tenant", id);
}

// The caller's context is ignored: the lookup runs in the shared tenant whoever asks.
absl::StatusOr<AiGateway> Resolucao::GetAIGateway(const Context&, const std::string& key) const {
  if (!d_.gateways) return Error(kSemServico);
  auto ctx = ContextoDoSharedTenant();
  if (!ctx.ok())
    return Error("SharedTenantId nao configurado, impossivel buscar função do AI Gateway");
  auto r = FuncaoNoTenant(*ctx, key);
  if (!r.ok()) return Wrapf(r.status(), "erro ao buscar função '%s'", key);
  if (!r->has_value()) return Errorf("configuracao do gateway '%s' nao encontrada", key);
  return **std::move(r);
}

absl::StatusOr<ResolvedAIGateway> Resolucao::ResolveAIGateway(const Context& ctx,
                                                              const std::string& key) const {
  auto g = GetAIGateway(ctx, Trim(key));
  if (!g.ok()) return g.status();
  return ResolveGatewayFromRecord(ctx, &*g);
}

// Gives the integration together with its normalised provider. The checks run from the id to the
// activation status and the first failure decides the message; `papel` serves only to name the
// role in it.
absl::StatusOr<std::pair<Integration, std::string>> Resolucao::IntegracaoDoSharedTenant(
    const Context& ctx, const std::string& id_in, const std::string& papel) const {
  const std::string id = Trim(id_in);
  if (id.empty()) return Errorf("integração %s não informada", papel);
  // Unlike ContextoDoSharedTenant, this context is derived from the caller's and takes the
  // internal token as well.
  auto shared = hub::SharedTenantContext(&ctx, d_.cfg, d_.token_interno);
  if (!shared.ok()) return shared.status();
  if (!d_.integracoes)
    return Errorf("erro ao buscar integração %s '%s' no sharedTenant: manager not initialized",
                  papel, id);
  auto i = d_.integracoes->GetIntegrationByID(*shared, id);
  if (!i.ok())
    return Wrapf(i.status(), "erro ao buscar integração %s '%s' no sharedTenant", papel, id);
  if (!i->has_value())
    return Errorf("integração %s '%s' não encontrada no sharedTenant", papel, id);
  const std::string provider = NormalizeResolvedProvider(&**i);
  if (provider.empty()) return Errorf("integração %s '%s' sem provider de IA resolvido", papel, id);
  if (!IsAIProviderService(provider)) {
    return Errorf("integração %s '%s' não pertence à categoria de IA", papel, id);
  }
  // Connection and activation are separate states and both must hold: a connected integration that
  // was switched off is still refused below.
  if ((*i)->status() != pb::INTEGRATION_STATUS_CONNECTED) {
    return Errorf("integração %s '%s' não está conectada", papel, id);
  }
  if ((*i)->activation_status() != pb::INTEGRATION_ACTIVATION_STATUS_ACTIVE) {
    return Errorf("integração %s '%s' não está ativa", papel, id);
  }
  return std::make_pair(**std::move(i), provider);
}

// All or nothing: a fallback that is named but fails a check fails the whole resolution, even when
// the primary is in order. The ids go into the result as stored, while the lookups use them
// trimmed.
absl::StatusOr<ResolvedAIGateway> Resolucao::ResolveGatewayFromRecord(const Context& ctx,
                                                                      const AiGateway* g) const {
  if (g == nullptr) return Error("configuracao de gateway nao informada");
  auto primaria = IntegracaoDoSharedTenant(ctx, g->integration_id(), "primaria");
  if (!primaria.ok()) return primaria.status();
  if (auto st = ValidaModelo("primario", primaria->second, g->function_type(), g->primary_model());
      !st.ok()) {
    return st;
  }
  ResolvedAIGateway r;
  r.FunctionId = g->function_id();
  r.FunctionType = g->function_type();
  r.IntegrationId = g->integration_id();
  r.PrimaryModel = g->primary_model();
  r.Provider = primaria->second;
  r.PrimaryIntegration = std::move(primaria->first);
  // The id alone decides whether there is a fallback. A blank one leaves every Fallback field
  // empty, and a fallback model stored without an id is ignored.
  if (!Trim(g->fallback_integration_id()).empty()) {
    auto reserva = IntegracaoDoSharedTenant(ctx, g->fallback_integration_id(), "fallback");
    if (!reserva.ok()) return reserva.status();
    if (auto st =
            ValidaModelo("fallback", reserva->second, g->function_type(), g->fallback_model());
        !st.ok()) {
      return st;
    }
    r.FallbackIntegrationId = g->fallback_integration_id();
    r.FallbackProvider = reserva->second;
    r.FallbackModel = g->fallback_model();
    r.FallbackIntegration = std::move(reserva->first);
  }
  return r;
}

// Callers read an empty answer as "no record of its own" and go on to the platform's AI, so only a
// failed read may be an error here.
absl::StatusOr<std::optional<AiGateway>> Resolucao::FuncaoDaEmpresa(const Context& ctx,
                                                                    const std::string& key) const {
  if (!d_.gateways) return Error(kSemServico);
  const std::string shared = d_.cfg == nullptr ? "" : d_.cfg->GetSharedTenantId();
  // Without this test the shared tenant's own record would be taken for a company's personal
  // choice.
  if (models::GetCtxValue(ctx, "org").empty() || models::IsSharedTenant(ctx, shared)) {
    return std::optional<AiGateway>();
  }
  auto r = FuncaoNoTenant(ctx, key);
  if (!r.ok()) return Wrapf(r.status(), "erro ao buscar a personalização da função '%s'", key);
  return r;
}

// Reads the same record as GetAIGateway, but leaves it to the caller to say what a missing one
// means.
absl::StatusOr<std::optional<AiGateway>> Resolucao::FuncaoDaPlataforma(
    const std::string& key) const {
  if (!d_.gateways) return Error(kSemServico);
  auto ctx = ContextoDoSharedTenant();
  if (!ctx.ok()) return ctx.status();
  auto r = FuncaoNoTenant(*ctx, key);
  if (!r.ok()) return Wrapf(r.status(), "erro ao buscar a personalização da função '%s'", key);
  return r;
}

// Looks up with the caller's own context, never the shared tenant's. A failed read is an Internal
// status; a choice the user can correct is a FailedPrecondition whose text can be shown to them.
absl::StatusOr<Integration> Resolucao::IntegracaoDaEmpresa(const Context& ctx,
                                                           const std::string& id) const {
  if (!d_.integracoes) {
    return grpcutil::ErrorInternal(
        absl::StrFormat("erro ao buscar a integração de IA '%s': manager not initialized", id));
  }
  auto i = d_.integracoes->GetIntegrationByID(ctx, id);
  if (!i.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrFormat("erro ao buscar a integração de IA '%s': %s", id, i.status().message()));
  }
  if (!i->has_value()) {
    return grpcutil::ErrorFailedPrecondition(
        "A integração de IA escolhida não existe mais. Escolha outra ou use a IA do sistema.");
  }
  // An integration without any resolvable provider ends here too, since an empty key is not an AI
  // service.
  if (!IsAIProviderService(NormalizeResolvedProvider(&**i))) {
    return grpcutil::ErrorFailedPrecondition(
        absl::StrFormat("A integração '%s' não é de IA.", (*i)->name()));
  }
  if (!hub::IsOperational(&**i)) {
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "A integração de IA '%s' não está conectada e ativa. Confira em Integrações.",
        (*i)->name()));
  }
  return **std::move(i);
}

}  // namespace dv::aigateway
