#include "apps/message/contas.h"

#include <charconv>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "base/errors.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;

std::string Apara(std::string_view s) { return str::TrimSpace(s); }

int PortaOu587(const std::string& texto) {
  int porta = 0;
  const char* fim = texto.data() + texto.size();
  auto [p, ec] = std::from_chars(texto.data(), fim, porta);
  if (texto.empty() || ec != std::errc() || p != fim) return 587;
  return porta;
}

bool Conectada(const Integration& c) { return c.status() == hub::INTEGRATION_STATUS_CONNECTED; }

std::string NomeDoCanal(msg::Channel c) { return msg::Channel_Name(c); }

// The provider category of a channel; none for the channels without an
// outside account.
absl::StatusOr<hub::ProviderCategory> CategoriaDoCanal(msg::Channel c) {
  switch (c) {
    case msg::CHANNEL_WHATSAPP:
    case msg::CHANNEL_TELEGRAM:
    case msg::CHANNEL_EMAIL:
    case msg::CHANNEL_PHONE:
    case msg::CHANNEL_SMS:
      return hub::PROVIDER_CATEGORY_COMMUNICATION;
    case msg::CHANNEL_FACEBOOK:
    case msg::CHANNEL_INSTAGRAM:
    case msg::CHANNEL_X:
      return hub::PROVIDER_CATEGORY_SOCIAL;
    case msg::CHANNEL_WEB:
    case msg::CHANNEL_SYSTEM:
    case msg::CHANNEL_WHATSAPP_OFFICIAL:
      return grpcutil::ErrorFailedPrecondition(
          absl::StrFormat("canal %s não usa integração externa", NomeDoCanal(c)));
    default:
      return grpcutil::ErrorInvalidArgument(
          absl::StrFormat("canal %s não possui categoria de provider mapeada", NomeDoCanal(c)));
  }
}

// Channels 1 to 9 carry the same name and number in the hub.
hub::Channel CanalDoHub(msg::Channel c) { return static_cast<hub::Channel>(c); }

bool DaCategoria(const Integration& c, hub::ProviderCategory cat) {
  return c.has_provider_info() && c.provider_info().category() == cat;
}

// The native e-mail account's record, on either server.
Integration ContaSmtpNativa(bool conectada, const std::string& usuario, const std::string& senha,
                            const std::string& host, int porta, bool tls, bool starttls) {
  Integration c;
  c.set_id(kNativeEmail);
  c.set_channel(hub::CHANNEL_EMAIL);
  c.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
  if (conectada) c.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  c.set_activation_status(hub::INTEGRATION_ACTIVATION_STATUS_ACTIVE);
  c.set_client_id(usuario);
  c.set_secret_id(senha);
  auto* p = c.mutable_provider_info();
  p->set_provider(hub::PROVIDER_SMTP);
  p->set_category(hub::PROVIDER_CATEGORY_COMMUNICATION);
  auto* smtp = p->mutable_config_smtp();
  smtp->set_host(host);
  smtp->set_port(porta);
  smtp->set_tls(tls);
  smtp->set_starttls(starttls);
  return c;
}

}  // namespace

std::string OrgIdInContext(const Context& ctx) {
  if (const auto* org = ctx.Value<std::string>("org"); org != nullptr && !org->empty()) return *org;
  // A network caller's metadata never names the organisation.
  if (!models::MetadadosDoProcesso(ctx)) return "";
  return Apara(ctx.incoming().First("org"));
}

bool IsNativeEmailIntegrationID(std::string_view id) {
  const std::string t = Apara(id);
  return t == kNativeEmail || t == kSystemSmtp;
}

bool IsNativeIntegration(const Integration* conta) {
  if (conta == nullptr) return false;
  return IsNativeEmailIntegrationID(conta->id()) || conta->id() == kNativeWhatsApp;
}

std::string ContasNativas::Texto(std::string_view chave) const {
  return cfg_ == nullptr ? std::string() : Apara(cfg_->Text(chave));
}

std::string ContasNativas::OCIEmailHost(std::string_view region) const {
  const std::string r = absl::AsciiStrToLower(Apara(region));
  const std::string padrao = Texto("mailer.oci.host_pattern");
  if (r.empty() || padrao.empty()) return "";
  return absl::StrReplaceAll(padrao, {{"%s", r}});
}

std::optional<Integration> ContasNativas::BuildOCI() const {
  const std::string regiao = Texto("mailer.oci.region"), usuario = Texto("mailer.oci.smtp_user"),
                    senha = Texto("mailer.oci.smtp_password");
  if (regiao.empty() || usuario.empty() || senha.empty()) return std::nullopt;
  const std::string host = OCIEmailHost(regiao);
  if (host.empty()) return std::nullopt;
  Integration c = ContaSmtpNativa(true, usuario, senha, host, PortaOu587(Texto("mailer.oci.port")),
                                  false, true);
  c.set_name("Envio nativo da plataforma (OCI Email Delivery)");
  c.set_service("OCI");
  c.set_description(
      "Sender interno usando OCI Email Delivery configurado em app.Config.Mailer.Oci.");
  return c;
}

Integration ContasNativas::BuildSmtp() const {
  const std::string host = Texto("mailer.smtp.host"), usuario = Texto("mailer.smtp.user"),
                    senha = Texto("mailer.smtp.password");
  const int porta = PortaOu587(Texto("mailer.smtp.port"));
  bool tls = porta == 465, starttls = porta == 587;
  const std::string modo =
      absl::AsciiStrToLower(Apara(env_ ? env_("SMTP_SECURITY").value_or("") : ""));
  if (modo == "tls") {
    tls = true;
    starttls = false;
  } else if (modo == "starttls") {
    tls = false;
    starttls = true;
  }
  Integration c = ContaSmtpNativa(!host.empty() && !usuario.empty() && !senha.empty(), usuario,
                                  senha, host, porta, tls, starttls);
  c.set_name("Envio nativo da plataforma");
  c.set_service("SMTP");
  c.set_description("Sender interno configurado via app.Config.Mailer.Smtp/config.yaml.");
  return c;
}

Integration ContasNativas::BuildEmail() const {
  if (auto oci = BuildOCI()) return *std::move(oci);
  return BuildSmtp();
}

Integration ContasNativas::BuildWhatsApp() const {
  const std::string numero = Texto("whatsapp.phone_number_id"),
                    token = Texto("whatsapp.access_token");
  Integration c;
  c.set_id(kNativeWhatsApp);
  c.set_name("Envio nativo da plataforma (WhatsApp)");
  c.set_service("WhatsApp");
  c.set_description(
      "Conta da API oficial do WhatsApp configurada em app.Config.Whatsapp/config.yaml.");
  c.set_channel(hub::CHANNEL_WHATSAPP);
  c.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
  if (!numero.empty() && !token.empty()) c.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  c.set_activation_status(hub::INTEGRATION_ACTIVATION_STATUS_ACTIVE);
  c.mutable_token_info()->set_access_token(token);
  auto* p = c.mutable_provider_info();
  p->set_provider(hub::PROVIDER_WHATSAPP);
  p->set_category(hub::PROVIDER_CATEGORY_COMMUNICATION);
  p->mutable_config_whatsapp()->set_phone_number_id(numero);
  p->mutable_config_whatsapp()->set_business_account_id(Texto("whatsapp.business_account_id"));
  return c;
}

absl::StatusOr<Integration> ContasNativas::ConfiguredEmail() const {
  Integration c = BuildEmail();
  if (!Conectada(c)) return absl::UnknownError(kNativoNaoConfigurado);
  return c;
}

absl::StatusOr<Integration> ContasNativas::ConfiguredWhatsApp() const {
  Integration c = BuildWhatsApp();
  if (!Conectada(c)) return absl::UnknownError(kWhatsAppNativoNaoConfigurado);
  return c;
}

std::string IntegrationDisplayName(const Integration* conta) {
  if (conta == nullptr) return "";
  for (const std::string* s : {&conta->name(), &conta->service(), &conta->id()}) {
    std::string t = Apara(*s);
    if (!t.empty()) return t;
  }
  return "";
}

void ApplyIntegrationMetadata(msg::Message* m, const Integration* conta) {
  if (m == nullptr || conta == nullptr) return;
  m->set_integration_id(conta->id());
  m->set_integration_name(IntegrationDisplayName(conta));
}

std::string SendSource(const Integration* conta) {
  if (conta == nullptr || !conta->has_provider_info()) return "unspecified";
  absl::string_view nome = hub::Provider_Name(conta->provider_info().provider());
  absl::ConsumePrefix(&nome, "PROVIDER_");
  return absl::AsciiStrToLower(nome);
}

bool IsActive(const Integration& conta) {
  return conta.activation_status() == hub::INTEGRATION_ACTIVATION_STATUS_UNSPECIFIED ||
         conta.activation_status() == hub::INTEGRATION_ACTIVATION_STATUS_ACTIVE;
}

absl::StatusOr<Integration> SelectIntegrationForChannel(msg::Channel canal,
                                                        const std::vector<Integration>& contas) {
  if (contas.empty()) {
    return grpcutil::ErrorNotFound(
        absl::StrFormat("nenhuma integração disponível para o canal %s", NomeDoCanal(canal)));
  }
  std::vector<const Integration*> prontas;
  for (const auto& c : contas) {
    if (Conectada(c) && IsActive(c)) prontas.push_back(&c);
  }
  if (prontas.empty()) {
    return grpcutil::ErrorNotFound(
        absl::StrFormat("nenhuma integração ativa disponível para o canal %s", NomeDoCanal(canal)));
  }
  if (canal == msg::CHANNEL_EMAIL) {
    for (const Integration* c : prontas) {
      if (c->provider_info().provider() != hub::PROVIDER_AWS) continue;
      for (const auto& s : c->scopes()) {
        if (s.name() == "email" || s.name() == "ses") return *c;
      }
    }
  }
  return *prontas.front();
}

absl::StatusOr<std::vector<Integration>> Contas::GetIntegrationsByChannel(
    const Context& ctx, msg::Channel canal) const {
  if (canal == msg::CHANNEL_UNSPECIFIED) {
    return grpcutil::ErrorInvalidArgument("canal não especificado");
  }
  auto cat = CategoriaDoCanal(canal);
  if (!cat.ok()) return cat.status();
  hub::ListRequest req;
  req.set_integration_type(hub::INTEGRATION_TYPE_SYSTEM);
  req.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  req.add_channels(CanalDoHub(canal));
  auto r = hub_->List(ctx, req);
  if (!r.ok()) return Wrap(r.status(), "erro ao buscar integrações");
  std::vector<Integration> out;
  for (const auto& c : r->integration_list()) {
    if (DaCategoria(c, *cat) && IsActive(c)) out.push_back(c);
  }
  return out;
}

absl::StatusOr<std::vector<Integration>> Contas::ListOrgIntegrationsForChannel(
    const Context& ctx, msg::Channel canal) const {
  if (Apara(OrgIdInContext(ctx)).empty()) return std::vector<Integration>();
  auto cat = CategoriaDoCanal(canal);
  if (!cat.ok()) return cat.status();
  hub::ListRequest req;
  req.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  req.add_channels(CanalDoHub(canal));
  auto r = hub_->List(ctx, req);
  if (!r.ok()) {
    return Wrapf(r.status(), "erro ao buscar integrações do canal %s", NomeDoCanal(canal));
  }
  std::vector<Integration> out;
  for (const auto& c : r->integration_list()) {
    if (c.integration_type() != hub::INTEGRATION_TYPE_SYSTEM && DaCategoria(c, *cat) &&
        IsActive(c)) {
      out.push_back(c);
    }
  }
  return out;
}

absl::StatusOr<std::optional<Integration>> Contas::GetOrgIntegrationForChannel(
    const Context& ctx, msg::Channel canal) const {
  auto lista = ListOrgIntegrationsForChannel(ctx, canal);
  if (!lista.ok()) return lista.status();
  if (lista->empty()) return std::optional<Integration>();
  for (const auto& c : *lista) {
    if (c.is_default()) return std::optional<Integration>(c);
  }
  return std::optional<Integration>(lista->front());
}

absl::StatusOr<Integration> Contas::ResolveWhatsAppIntegration(const Context& ctx) const {
  auto lista = ListOrgIntegrationsForChannel(ctx, msg::CHANNEL_WHATSAPP);
  if (!lista.ok()) return lista.status();
  for (const auto& c : *lista) {
    if (c.is_default()) return c;
  }
  if (lista->size() == 1) return lista->front();
  if (lista->size() > 1) {
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "a organização tem %d contas de WhatsApp conectadas; informe qual usar ou defina uma "
        "como padrão no hub de integrações",
        lista->size()));
  }
  return grpcutil::ErrorFailedPrecondition(kNenhumWhatsApp);
}

absl::StatusOr<Integration> Contas::ResolveIntegrationForSend(
    const Context& ctx, msg::Channel canal, const std::vector<msg::Message>& mensagens) const {
  for (const auto& m : mensagens) {
    const std::string id = Apara(m.integration_id());
    if (id.empty()) continue;
    hub::GetRequest req;
    req.set_id(id);
    auto r = hub_->Get(ctx, req);
    if (!r.ok()) return Wrapf(r.status(), "erro ao buscar integração %s", id);
    if (!r->has_integration() || !IsActive(r->integration())) {
      return grpcutil::ErrorFailedPrecondition(kIntegracaoInativa);
    }
    return r->integration();
  }
  if (canal == msg::CHANNEL_WHATSAPP) return ResolveWhatsAppIntegration(ctx);
  auto contas = GetIntegrationsByChannel(ctx, canal);
  if (!contas.ok()) return Wrap(contas.status(), "erro ao buscar integrações");
  auto escolhida = SelectIntegrationForChannel(canal, *contas);
  if (!escolhida.ok()) return Wrap(escolhida.status(), "erro ao selecionar integração");
  return escolhida;
}

absl::StatusOr<::integrations::GetResponse> Contas::Get(const Context& ctx,
                                                        const std::string& id) const {
  hub::GetRequest req;
  req.set_id(id);
  return hub_->Get(ctx, req);
}

absl::StatusOr<Integration> Contas::Requested(const Context& ctx, msg::Channel canal,
                                              const std::string& id) const {
  if (canal == msg::CHANNEL_EMAIL && IsNativeEmailIntegrationID(id)) {
    auto c = nativas_.ConfiguredEmail();
    if (!c.ok()) return grpcutil::ErrorFailedPrecondition(std::string(c.status().message()));
    if (!IsActive(*c)) {
      return grpcutil::ErrorFailedPrecondition("envio nativo da plataforma nao esta ativo");
    }
    return c;
  }
  if (canal == msg::CHANNEL_WHATSAPP && id == kNativeWhatsApp) {
    auto c = nativas_.ConfiguredWhatsApp();
    if (!c.ok()) return grpcutil::ErrorFailedPrecondition(std::string(c.status().message()));
    return c;
  }
  hub::GetRequest req;
  req.set_id(id);
  auto r = hub_->Get(ctx, req);
  if (!r.ok()) {
    if (absl::IsNotFound(r.status())) {
      return grpcutil::ErrorFailedPrecondition(absl::StrFormat(kContaDesconectada, id));
    }
    return Wrapf(r.status(), "erro ao buscar integração %s", id);
  }
  if (!r->has_integration() || !IsActive(r->integration())) {
    return grpcutil::ErrorFailedPrecondition(kIntegracaoInativa);
  }
  return r->integration();
}

}  // namespace dv::message
