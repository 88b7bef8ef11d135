#include "integrations/whatsapp/provider.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "grpc/status_errors.h"
#include "integrations/whatsapp/oficial.h"
#include "str/strings.h"

namespace dv::waprov {

#define DV_WA_R(Op, Res, ...)                                                        \
  absl::StatusOr<Res> Unimplemented::Op(const Context& __VA_OPT__(, ) __VA_ARGS__) { \
    return ErrUnsupported.Err();                                                     \
  }
#define DV_WA_S(Op, ...)                                                      \
  absl::Status Unimplemented::Op(const Context& __VA_OPT__(, ) __VA_ARGS__) { \
    return ErrUnsupported.Err();                                              \
  }
DV_WHATSAPP_OPERACOES(DV_WA_R, DV_WA_S)
#undef DV_WA_R
#undef DV_WA_S

int ResolveProviderKind(const ::integrations::Integration* conta) {
  if (conta == nullptr) return 0;
  if (conta->has_provider_info() && conta->provider_info().provider() != 0) {
    return conta->provider_info().provider();
  }
  const std::string servico = absl::AsciiStrToLower(str::TrimSpace(conta->service()));
  if (servico == "whatsapp") return ::integrations::PROVIDER_WHATSAPP;
  if (servico == "uazapi") return ::integrations::PROVIDER_UAZAPI;
  if (servico == "brelmont") return ::integrations::PROVIDER_BRELMONT;
  return 0;
}

namespace {

std::string Campo(const ::integrations::Integration& conta, const std::string& chave) {
  auto it = conta.connection_field_values().find(chave);
  return it == conta.connection_field_values().end() ? std::string() : it->second;
}

}  // namespace

absl::StatusOr<std::shared_ptr<Provider>> ProviderFor(const Fabricas& f,
                                                      const ::integrations::Integration* conta) {
  if (conta == nullptr) return grpcutil::ErrorInvalidArgument(kIntegracaoNaoInformada);
  switch (ResolveProviderKind(conta)) {
    case ::integrations::PROVIDER_WHATSAPP:
      return std::shared_ptr<Provider>(std::make_shared<OfficialProvider>(
          *conta, std::make_shared<APIProvider>(f.graph, f.graph_base_url), f.midia));
    case ::integrations::PROVIDER_UAZAPI: {
      const std::string token = str::TrimSpace(Campo(*conta, "instance_token"));
      if (token.empty()) return grpcutil::ErrorFailedPrecondition(kSemTokenDaInstancia);
      if (!f.gateway) return grpcutil::ErrorInternal(kModuloNaoCarregado);
      return f.gateway(Campo(*conta, "server_url"), token);
    }
    case ::integrations::PROVIDER_BRELMONT: {
      const std::string id = str::TrimSpace(Campo(*conta, "instance_id"));
      if (id.empty()) return grpcutil::ErrorFailedPrecondition(kSemInstancia);
      if (!f.instancia) return grpcutil::ErrorInternal(kModuloNaoCarregado);
      return f.instancia(id);
    }
    default:
      return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
          "integração %s não é uma conta de WhatsApp suportada", Quote(conta->name())));
  }
}

}  // namespace dv::waprov
