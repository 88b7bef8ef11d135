/*
 * Builds an AI executor from the settings, two outgoing clients and two stores, and serves three
 * gRPC methods. InteligenciaArtificial assembles the parts, publishes the executor in the shared
 * Ambiente and gives the same one to the service it returns. JsonDaIaDoHost wraps an executor as a
 * callback that turns each product question into model input through EntradaDaIa.
 */
#include "tools/cloudhost/ia.h"

#include <utility>

#include "apps/ai/aigateway/aigateway.pb.h"
#include "apps/aiexec/aiexec.h"
#include "apps/app/config/config.h"
#include "apps/integrations/hub.h"
#include "apps/integrations/integrations.pb.h"
#include "integrations/ai/llm.h"
#include "requests/client.h"

namespace dv::cloudhost {
namespace {

namespace gw = ::ai::aigateway;
namespace pb = ::integrations;

// An empty setting counts as unset and yields `padrao`, so a blank address never reaches the
// providers.
std::string Endereco(const config::ConfigModel& cfg, const char* chave, const char* padrao) {
  std::string v = cfg.Text(chave);
  return v.empty() ? padrao : v;
}

class Servico final : public app::Services {
 public:
  explicit Servico(std::shared_ptr<aiexec::Executor> ia) : ia_(std::move(ia)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Inteligência artificial";
    // The lambdas that call the executor hold their own share of it, so they stay valid even if
    // this Servico is destroyed first. The first registration that fails ends the function with
    // its status, and the earlier ones stay in the table.
    a.Grpc.Server = [ia = ia_](api::MethodTable& t, api::Mux&) -> absl::Status {
      if (auto st = t.Handle<gw::TestFunctionRequest, gw::TestFunctionResponse>(
              "/ai.aigateway.AiGatewayService/TestFunction",
              [ia](Context& ctx, const gw::TestFunctionRequest& r) {
                return ia->TesteNaEmpresa(ctx, r);
              });
          !st.ok()) {
        return st;
      }
      if (auto st = t.Handle<gw::ListFunctionModelsRequest, gw::ListFunctionModelsResponse>(
              "/ai.aigateway.AiGatewayService/ListFunctionModels",
              [ia](Context& ctx, const gw::ListFunctionModelsRequest& r) {
                return ia->ListFunctionModels(ctx, r);
              });
          !st.ok()) {
        return st;
      }
      return t.Handle<pb::ListAvailableIntegrationsRequest, pb::ListAvailableIntegrationsResponse>(
          "/integrations.IntegrationService/ListAvailableIntegrations",
          [](Context&, const pb::ListAvailableIntegrationsRequest&)
              -> absl::StatusOr<pb::ListAvailableIntegrationsResponse> {
            return hub::ListAvailableIntegrations();
          });
    };
    return a;
  }

 private:
  std::shared_ptr<aiexec::Executor> ia_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> InteligenciaArtificial(Ambiente& a) {
  const config::ConfigModel& cfg = *a.cfg;
  auto ambiente = std::make_shared<llm::Ambiente>();
  ambiente->openai_api_url = Endereco(cfg, "apps.ai.openai.api_url", "https://api.openai.com");
  ambiente->moonshot_api_url = Endereco(cfg, "apps.ai.moonshot.api_url", "https://api.moonshot.ai");
  ambiente->anthropic_api_url =
      Endereco(cfg, "apps.ai.anthropic.api_url", "https://api.anthropic.com");
  ambiente->gemini_api_url =
      Endereco(cfg, "apps.ai.gemini.api_url", "https://generativelanguage.googleapis.com");
  // No time-out of the clients' own: each call's context bounds it (120 s
  // for a chat whose request has no deadline).
  ambiente->operador = std::make_shared<requests::Client>(requests::ClientOptions{});
  ambiente->guardado = ClienteExternoDoHost(cfg, absl::ZeroDuration());
  auto registro = std::make_shared<llm::Registro>();
  llm::RegistraProvedores(*registro, ambiente);

  auto integracoes = std::make_shared<hub::IntegrationManager>();
  integracoes->Instala(a.store("integration", pb::Integration::default_instance()));
  aigateway::Dependencias d;
  d.gateways = a.store("ai_function_config", gw::AiGateway::default_instance());
  d.integracoes = integracoes;
  d.cfg = a.cfg;
  d.token_interno = a.token_interno;
  // `d` and `registro` are moved away here: the stores and providers must already be in them.
  auto ia = std::make_shared<aiexec::Executor>(std::make_shared<aigateway::Resolucao>(std::move(d)),
                                               std::move(registro));
  // Copied before the move below, so the other lines and the service share one executor. A line
  // built before this one still finds `a.ia` null.
  a.ia = ia;
  return std::make_unique<Servico>(std::move(ia));
}

llm::StreamInput EntradaDaIa(const produto::PedidoAIa& p) {
  llm::StreamInput in;
  in.SystemPrompt = p.sistema;
  llm::ChatMessage m;
  m.Role = "user";
  m.Content = p.mensagem;
  // Content decides, not type: "image/png" with an empty `anexo` sends the text alone.
  if (!p.anexo.empty()) m.Attachments.push_back({p.anexoTipo, p.anexo});
  in.Messages.push_back(std::move(m));
  return in;
}

produto::JsonDaIa JsonDaIaDoHost(std::shared_ptr<aiexec::Executor> ia) {
  // The executor is fixed when this function is called, not when a question is asked. Called while
  // `a.ia` is still null, it gives an empty callback that stays empty, so callers test it before
  // use.
  if (!ia) return nullptr;
  return [ia = std::move(ia)](const Context& ctx, const produto::PedidoAIa& p,
                              const std::function<absl::Status(const std::string&)>& decodifica) {
    return ia->GenerateJSON(aiexec::WithIntegration(ctx, p.integracao), p.funcao, decodifica,
                            EntradaDaIa(p));
  };
}

}  // namespace dv::cloudhost
