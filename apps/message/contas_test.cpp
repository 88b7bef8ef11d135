#include "apps/message/contas.h"

#include <gtest/gtest.h>

#include <map>

#include "grpc/status_errors.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;

Integration Conta(const std::string& id, hub::Provider p, bool padrao = false,
                  hub::IntegrationType tipo = hub::INTEGRATION_TYPE_UNSPECIFIED) {
  Integration c;
  c.set_id(id);
  c.set_name("Conta " + id);
  c.set_status(hub::INTEGRATION_STATUS_CONNECTED);
  c.set_integration_type(tipo);
  c.set_is_default(padrao);
  c.mutable_provider_info()->set_provider(p);
  c.mutable_provider_info()->set_category(hub::PROVIDER_CATEGORY_COMMUNICATION);
  return c;
}

// The hub as a list and a map; List answers every account, as the hub
// narrows nothing the send road does not narrow again.
class HubDeTeste : public IntegrationServiceClient {
 public:
  std::vector<Integration> contas;
  absl::Status falha;
  std::vector<hub::ListRequest> listas;
  absl::StatusOr<hub::GetResponse> Get(const Context&, const hub::GetRequest& r) override {
    if (!falha.ok()) return falha;
    for (const auto& c : contas) {
      if (c.id() == r.id()) {
        hub::GetResponse out;
        *out.mutable_integration() = c;
        return out;
      }
    }
    return grpcutil::ErrorNotFound("Registro não encontrado");
  }
  absl::StatusOr<hub::ListResponse> List(const Context&, const hub::ListRequest& r) override {
    listas.push_back(r);
    if (!falha.ok()) return falha;
    hub::ListResponse out;
    for (const auto& c : contas) {
      if (r.integration_type() != hub::INTEGRATION_TYPE_UNSPECIFIED &&
          c.integration_type() != r.integration_type()) {
        continue;
      }
      *out.add_integration_list() = c;
    }
    return out;
  }
};

Context DaOrg() { return Background().WithValue<std::string>("org", "orgA"); }

TEST(ContasNativas, EmailAndWhatsAppFromSettings) {
  config::ConfigModel cfg;
  std::map<std::string, std::string> env;
  ContasNativas n(&cfg, [&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(n.ConfiguredEmail().status().message(), kNativoNaoConfigurado);

  cfg.SetText("mailer.oci.host_pattern", "smtp.email.%s.nuvem.exemplo");
  cfg.SetText("mailer.oci.region", " SA-SaoPaulo-1 ");
  cfg.SetText("mailer.oci.smtp_user", "u");
  cfg.SetText("mailer.oci.smtp_password", "");  // blank: the own SMTP server instead
  EXPECT_EQ(n.BuildEmail().service(), "SMTP");
  cfg.SetText("mailer.oci.smtp_password", "p");
  auto oci = n.ConfiguredEmail();
  ASSERT_TRUE(oci.ok()) << oci.status();
  EXPECT_EQ(oci->id(), "native_email");
  EXPECT_EQ(oci->service(), "OCI");
  EXPECT_EQ(oci->provider_info().config_smtp().host(), "smtp.email.sa-saopaulo-1.nuvem.exemplo");
  EXPECT_EQ(oci->provider_info().config_smtp().port(), 587);
  EXPECT_TRUE(oci->provider_info().config_smtp().starttls());
  EXPECT_FALSE(oci->provider_info().config_smtp().tls());

  // The own SMTP server: the port rule and SMTP_SECURITY.
  struct Caso {
    const char *porta, *seguranca;
    int porta_final;
    bool tls, starttls;
  } casos[] = {
      {"465", "", 465, true, false},        {"25", "", 25, false, false},
      {"25", "StartTLS ", 25, false, true}, {"587", "plain", 587, false, true},
      {"abc", "", 587, false, true},        {"99999999999", "", 587, false, true},
      {"587", "tls", 587, true, false},
  };
  cfg.SetText("mailer.smtp.host", "smtp.loja.exemplo");
  cfg.SetText("mailer.smtp.user", "u");
  cfg.SetText("mailer.smtp.password", "p");
  for (const auto& c : casos) {
    cfg.SetText("mailer.smtp.port", c.porta);
    env["SMTP_SECURITY"] = c.seguranca;
    const Integration s = n.BuildSmtp();
    EXPECT_EQ(s.provider_info().config_smtp().port(), c.porta_final) << c.porta;
    EXPECT_EQ(s.provider_info().config_smtp().tls(), c.tls) << c.porta << c.seguranca;
    EXPECT_EQ(s.provider_info().config_smtp().starttls(), c.starttls) << c.porta << c.seguranca;
    EXPECT_EQ(s.status(), hub::INTEGRATION_STATUS_CONNECTED);
  }
  cfg.SetText("mailer.smtp.password", " ");
  EXPECT_NE(n.BuildSmtp().status(), hub::INTEGRATION_STATUS_CONNECTED);

  cfg.SetText("whatsapp.access_token", "tok");
  EXPECT_EQ(n.ConfiguredWhatsApp().status().message(), kWhatsAppNativoNaoConfigurado);
  cfg.SetText("whatsapp.phone_number_id", " 123 ");
  auto wa = n.ConfiguredWhatsApp();
  ASSERT_TRUE(wa.ok());
  EXPECT_EQ(wa->provider_info().config_whatsapp().phone_number_id(), "123");
  EXPECT_EQ(wa->token_info().access_token(), "tok");
}

TEST(ContasDeEnvio, TheAccountOfEachRoad) {
  auto h = std::make_shared<HubDeTeste>();
  config::ConfigModel cfg;
  Contas contas(h, ContasNativas(&cfg, {}));

  // WhatsApp: none, one, two without a default, two with one.
  EXPECT_EQ(contas.ResolveWhatsAppIntegration(DaOrg()).status().message(), kNenhumWhatsApp);
  h->contas = {Conta("wa1", hub::PROVIDER_WHATSAPP)};
  EXPECT_EQ(contas.ResolveWhatsAppIntegration(DaOrg())->id(), "wa1");
  h->contas.push_back(Conta("wa2", hub::PROVIDER_WHATSAPP));
  auto duas = contas.ResolveWhatsAppIntegration(DaOrg());
  EXPECT_TRUE(absl::IsFailedPrecondition(duas.status()));
  EXPECT_EQ(duas.status().message(),
            "a organização tem 2 contas de WhatsApp conectadas; informe qual usar ou defina uma "
            "como padrão no hub de integrações");
  h->contas[1].set_is_default(true);
  EXPECT_EQ(contas.ResolveWhatsAppIntegration(DaOrg())->id(), "wa2");
  // Without an organisation there is no own account.
  EXPECT_EQ(contas.ResolveWhatsAppIntegration(Background()).status().message(), kNenhumWhatsApp);
  // Inactive and provider-less accounts are never listed.
  h->contas[1].set_activation_status(hub::INTEGRATION_ACTIVATION_STATUS_INACTIVE);
  h->contas[0].clear_provider_info();
  EXPECT_EQ(contas.ResolveWhatsAppIntegration(DaOrg()).status().message(), kNenhumWhatsApp);

  // Requested: gone, inactive, native.
  auto sumiu = contas.Requested(DaOrg(), msg::CHANNEL_SMS, "x");
  EXPECT_TRUE(absl::IsFailedPrecondition(sumiu.status()));
  EXPECT_EQ(sumiu.status().message(),
            "a conta de envio x não existe mais (foi desconectada); escolha outra conta");
  EXPECT_EQ(contas.Requested(DaOrg(), msg::CHANNEL_WHATSAPP, "wa2").status().message(),
            kIntegracaoInativa);
  EXPECT_EQ(contas.Requested(DaOrg(), msg::CHANNEL_WHATSAPP, "native_whatsapp").status().message(),
            kWhatsAppNativoNaoConfigurado);
  cfg.SetText("mailer.smtp.host", "h");
  cfg.SetText("mailer.smtp.user", "u");
  cfg.SetText("mailer.smtp.password", "p");
  EXPECT_EQ(contas.Requested(DaOrg(), msg::CHANNEL_EMAIL, " native_email ")->id(), "native_email");
  // " native_whatsapp " is no native name: the hub is asked.
  EXPECT_NE(contas.Requested(DaOrg(), msg::CHANNEL_WHATSAPP, " native_whatsapp ")
                .status()
                .message()
                .find("não existe mais"),
            std::string::npos);
  h->falha = absl::UnavailableError("fora do ar");
  EXPECT_EQ(contas.Requested(DaOrg(), msg::CHANNEL_SMS, "x").status().message(),
            "erro ao buscar integração x: fora do ar");
  EXPECT_EQ(contas.ResolveIntegrationForSend(DaOrg(), msg::CHANNEL_EMAIL, {}).status().message(),
            "erro ao buscar integrações: erro ao buscar integrações: fora do ar");
}

TEST(ContasDeEnvio, SystemAccountsOfABatch) {
  auto h = std::make_shared<HubDeTeste>();
  Contas contas(h, ContasNativas(nullptr, {}));
  Integration mailgun = Conta("mg", hub::PROVIDER_MAILGUN, false, hub::INTEGRATION_TYPE_SYSTEM);
  Integration aws = Conta("aws", hub::PROVIDER_AWS, false, hub::INTEGRATION_TYPE_SYSTEM);
  aws.add_scopes()->set_name("ses");
  Integration propria = Conta("minha", hub::PROVIDER_SMTP);
  h->contas = {mailgun, aws, propria};
  auto escolhida = contas.ResolveIntegrationForSend(DaOrg(), msg::CHANNEL_EMAIL, {});
  ASSERT_TRUE(escolhida.ok()) << escolhida.status();
  EXPECT_EQ(escolhida->id(), "aws");
  ASSERT_FALSE(h->listas.empty());
  EXPECT_EQ(h->listas.back().integration_type(), hub::INTEGRATION_TYPE_SYSTEM);
  EXPECT_EQ(h->listas.back().status(), hub::INTEGRATION_STATUS_CONNECTED);
  ASSERT_EQ(h->listas.back().channels_size(), 1);
  EXPECT_EQ(h->listas.back().channels(0), hub::CHANNEL_EMAIL);
  // SMS takes the first connected one; a named account wins over all.
  EXPECT_EQ(contas.ResolveIntegrationForSend(DaOrg(), msg::CHANNEL_SMS, {})->id(), "mg");
  msg::Message nomeada;
  nomeada.set_integration_id(" minha ");
  EXPECT_EQ(contas.ResolveIntegrationForSend(DaOrg(), msg::CHANNEL_SMS, {nomeada})->id(), "minha");
  // Web has no outside account.
  EXPECT_EQ(contas.ResolveIntegrationForSend(DaOrg(), msg::CHANNEL_WEB, {}).status().message(),
            "erro ao buscar integrações: canal CHANNEL_WEB não usa integração externa");
  h->contas.clear();
  EXPECT_EQ(contas.ResolveIntegrationForSend(DaOrg(), msg::CHANNEL_SMS, {}).status().message(),
            "erro ao selecionar integração: nenhuma integração disponível para o canal "
            "CHANNEL_SMS");
  EXPECT_EQ(IntegrationDisplayName(&aws), "Conta aws");
  EXPECT_EQ(SendSource(&aws), "aws");
  EXPECT_EQ(SendSource(nullptr), "unspecified");
}

}  // namespace
}  // namespace dv::message
