#include "apps/integrations/hub.h"

#include <re2/re2.h>

#include <mutex>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "apps/app/config/config.h"
#include "base/errors.h"
#include "base/strings.h"
#include "google/protobuf/generated_enum_reflection.h"
#include "models/context_helpers.h"

namespace dv::hub {

namespace pb = ::integrations;

void IntegrationManager::Instala(std::shared_ptr<dao::Crud> crud) {
  std::unique_lock lock(mu_);
  crud_ = std::move(crud);
}

absl::StatusOr<std::optional<pb::Integration>> IntegrationManager::GetIntegrationByID(
    const Context& ctx, const std::string& id) const {
  std::shared_ptr<dao::Crud> crud;
  {
    std::shared_lock lock(mu_);
    crud = crud_;
  }
  if (!crud) return Error("manager not initialized");
  auto r = crud->Get(ctx, id);
  if (!r.ok()) {
    if (Is(r.status(), dao::ErrRecordNotFound)) return std::optional<pb::Integration>();
    return r.status();
  }
  if (*r == nullptr) return std::optional<pb::Integration>();
  pb::Integration out;
  out.CopyFrom(**r);
  return std::optional<pb::Integration>(std::move(out));
}

namespace {

// The catalogue row of the integration: by its service key, else by its kind.
std::optional<AvailableIntegration> LinhaDe(const pb::Integration& i) {
  if (auto row = GetAvailableIntegrationByService(i.service())) return row;
  if (i.provider_info().provider() == pb::PROVIDER_UNSPECIFIED) return std::nullopt;
  for (const auto& row : AvailableIntegrations()) {
    if (row.info.provider_info().provider() == i.provider_info().provider()) return row;
  }
  return std::nullopt;
}

// Providers whose client id is the key itself.
bool ChaveNoClientId(pb::Provider kind) {
  switch (kind) {
    case pb::PROVIDER_MAILGUN:
    case pb::PROVIDER_SENDGRID:
    case pb::PROVIDER_RESEND:
    case pb::PROVIDER_ZENVIA:
    case pb::PROVIDER_TELEGRAM:
    case pb::PROVIDER_WHATSAPP:
      return true;
    default:
      return false;
  }
}

// A primary field the connection form labels as a key or token.
bool RotuloDeChave(std::string_view rotulo) {
  const std::string r = absl::AsciiStrToLower(ToAbsl(rotulo));
  for (const char* parte : {"api key", "secret", "token", "chave"}) {
    if (r.find(parte) != std::string::npos) return true;
  }
  return false;
}

const re2::RE2& PadraoDeChaveSensivel() {
  static const re2::RE2* padrao = new re2::RE2(kPadraoDeChaveSensivel);
  return *padrao;
}

// Our own applications' login return addresses when the settings name none.
constexpr const char* kRetornosDosApps[] = {"orvantel://auth/callback",
                                            "orvantel-portal://auth/callback"};

template <typename Enum>
Escolhas Lista(std::initializer_list<std::pair<Enum, const char*>> entradas) {
  Escolhas out;
  for (const auto& [valor, rotulo] : entradas) {
    out.emplace_back(google::protobuf::GetEnumDescriptor<Enum>()->FindValueByNumber(valor)->name(),
                     rotulo);
  }
  return out;
}

}  // namespace

bool ChaveSensivel(std::string_view chave) {
  return re2::RE2::PartialMatch(re2::StringPiece(chave.data(), chave.size()),
                                PadraoDeChaveSensivel());
}

TabelasDoHub IniciaHub(const config::ConfigModel* cfg) {
  TabelasDoHub t;
  t.situacoes = Lista<pb::IntegrationStatus>(
      {{pb::INTEGRATION_STATUS_CONNECTED, "Conectada"}, {pb::INTEGRATION_STATUS_ERROR, "Erro"}});
  t.categorias = Lista<pb::ProviderCategory>({
      {pb::PROVIDER_CATEGORY_PAYMENT, "Pagamentos"},
      {pb::PROVIDER_CATEGORY_BANKING, "Bancos"},
      {pb::PROVIDER_CATEGORY_ECOMMERCE, "E-commerce"},
      {pb::PROVIDER_CATEGORY_CRM, "CRM"},
      {pb::PROVIDER_CATEGORY_COMMUNICATION, "Comunicação"},
      {pb::PROVIDER_CATEGORY_FISCAL, "Fiscal"},
      {pb::PROVIDER_CATEGORY_LOGISTICS, "Logística"},
      {pb::PROVIDER_CATEGORY_ACCOUNTING, "Contabilidade"},
      {pb::PROVIDER_CATEGORY_MARKETPLACE, "Marketplace"},
      {pb::PROVIDER_CATEGORY_SOCIAL, "Redes Sociais"},
      {pb::PROVIDER_CATEGORY_CLOUD, "Nuvem"},
      {pb::PROVIDER_CATEGORY_RENTAL, "Locação"},
      {pb::PROVIDER_CATEGORY_MONITORING, "Monitoramento"},
      {pb::PROVIDER_CATEGORY_AI, "Inteligência Artificial"},
      {pb::PROVIDER_CATEGORY_CLOUD_STORAGE, "Armazenamento"},
      {pb::PROVIDER_CATEGORY_DESIGN, "Design"},
      {pb::PROVIDER_CATEGORY_STOCK_IMAGES, "Banco de imagens"},
      {pb::PROVIDER_CATEGORY_ANTIFRAUD, "Antifraude"},
      {pb::PROVIDER_CATEGORY_ANALYTICS, "Analytics"},
      {pb::PROVIDER_CATEGORY_PRODUCTIVITY, "Produtividade"},
      {pb::PROVIDER_CATEGORY_AI_TOOLS, "Ferramentas de IA"},
  });
  t.ativacoes = Lista<pb::IntegrationActivationStatus>(
      {{pb::INTEGRATION_ACTIVATION_STATUS_ACTIVE, "Ativa"},
       {pb::INTEGRATION_ACTIVATION_STATUS_INACTIVE, "Inativa"}});
  t.ambientes = Lista<pb::Environment>(
      {{pb::ENVIRONMENT_PRODUCTION, "Produção"}, {pb::ENVIRONMENT_TEST, "Teste"}});
  t.chaves_de_conta = {"page_id", "pageId", "account_id", "accountId", "instagramAccountId"};
  t.servicos_da_meta = {"facebook", "instagram", "whatsapp", "metaads", "meta_pixel"};
  if (cfg != nullptr) {
    for (const auto& u : cfg->TextList("apps.integrations.app_return_urls")) {
      if (!u.empty()) t.retornos_dos_apps.insert(u);
    }
  }
  if (t.retornos_dos_apps.empty()) {
    t.retornos_dos_apps = {std::begin(kRetornosDosApps), std::end(kRetornosDosApps)};
  }
  t.chave_sensivel = &PadraoDeChaveSensivel();
  return t;
}

bool CampoSecreto(const pb::Integration& i, std::string_view chave) {
  if (ChaveSensivel(chave)) return true;
  const auto row = LinhaDe(i);
  if (!row) return false;
  for (const auto& f : row->info.connection_fields()) {
    if (f.key() == chave && f.type() == pb::INTEGRATION_CONNECTION_FIELD_TYPE_SECRET) return true;
  }
  return false;
}

absl::Status ConfereContaDaPlataforma(const Context& ctx, const models::TokenInterno& token,
                                      const pb::Integration& nova, const pb::Integration* gravada) {
  const bool da_plataforma =
      nova.integration_type() == pb::INTEGRATION_TYPE_SYSTEM ||
      (gravada != nullptr && gravada->integration_type() == pb::INTEGRATION_TYPE_SYSTEM);
  if (!da_plataforma || models::IsInternalRequest(ctx, token)) return absl::OkStatus();
  return absl::PermissionDeniedError(kContaDaPlataforma);
}

void SemSegredos(pb::Integration& i) {
  auto* campos = i.mutable_connection_field_values();
  for (auto it = campos->begin(); it != campos->end();) {
    it = CampoSecreto(i, it->first) ? campos->erase(it) : std::next(it);
  }
  const auto row = LinhaDe(i);
  pb::Provider kind = i.provider_info().provider();
  if (kind == pb::PROVIDER_UNSPECIFIED && row) kind = row->info.provider_info().provider();
  // The client id is the key itself for the messaging providers, the AI
  // providers and the rows whose form asks for a key or token there.
  if (ChaveNoClientId(kind) || CategoryOf(kind) == pb::PROVIDER_CATEGORY_AI ||
      (row && RotuloDeChave(row->info.primary_field_label()))) {
    i.clear_client_id();
  }
  if (i.has_provider_info() && i.provider_info().has_config_whatsapp()) {
    i.mutable_provider_info()->mutable_config_whatsapp()->clear_webhook_secret();
  }
}

bool IsOperational(const pb::Integration* i) {
  if (i == nullptr) return false;
  const int status = static_cast<int>(i->status());
  if (status != 1 && status != 2) return false;
  switch (i->activation_status()) {
    case pb::INTEGRATION_ACTIVATION_STATUS_ACTIVE:
      return true;
    case pb::INTEGRATION_ACTIVATION_STATUS_INACTIVE:
      return false;
    default:
      return status != 2;
  }
}

absl::StatusOr<Context> SharedTenantContext(const Context* ctx, const config::ConfigModel* cfg,
                                            const models::TokenInterno& token) {
  if (cfg == nullptr) return Error("config da aplicacao nao carregada");
  const std::string id = cfg->GetSharedTenantId();
  if (absl::StripAsciiWhitespace(id).empty()) return Error("sharedTenantId nao configurado");
  Context base = ctx == nullptr ? Background() : ctx->WithoutCancel();
  base = models::AddCtxValue(base, "org", id);
  base = models::AddCtxValue(base, "tenant", id);
  return models::SetInternalRequest(base, token);
}

std::optional<AvailableIntegration> GetAvailableIntegrationByService(std::string_view key) {
  const std::string k = AsciiLower(ToStd(absl::StripAsciiWhitespace(ToAbsl(key))));
  if (k.empty()) return std::nullopt;
  for (const auto& row : AvailableIntegrations()) {
    if (row.info.service() == k) return row;
  }
  return std::nullopt;
}

pb::ListAvailableIntegrationsResponse ListAvailableIntegrations() {
  pb::ListAvailableIntegrationsResponse out;
  for (const auto& row : AvailableIntegrations()) *out.add_integrations() = row.info;
  return out;
}

}  // namespace dv::hub
