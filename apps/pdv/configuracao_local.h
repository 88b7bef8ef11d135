// The company configuration on the terminal: read from the synced master
// data (kind "config"), never changed here. configLocal is the store the
// configuration service reads through; configuracaoLocal answers the
// /api/config routes, on the HTTP gateway only.
#pragma once

#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/app/enderecos.h"
#include "apps/config/config.pb.h"
#include "apps/config/service.h"
#include "apps/sync/device/master_data.h"
#include "dao/dummy/dummy.h"

namespace dv::pdv {

inline constexpr std::string_view kConfigAlteradaNaNuvem =
    "A configuração da empresa é alterada na nuvem";
inline constexpr std::string_view kCertificadoBaixadoNaNuvem =
    "O certificado digital é baixado na nuvem";

// A Config store whose List reads at most the first synced record; writes
// are accepted and dropped. Read and decoding errors pass through.
class ConfigLocal : public dao::dummy::DummyCrud {
 public:
  explicit ConfigLocal(std::shared_ptr<sync::MasterDataSync> cadastros);
  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override;
  // The synced record when it has this id (a save over it is then an update,
  // accepted and dropped), else nothing.
  absl::StatusOr<dao::RecordPtr> Get(const Context& ctx, std::string_view id) override;

 private:
  std::shared_ptr<sync::MasterDataSync> cadastros_;
};

// The configuration client of the gateway.
class ConfiguracaoLocal {
 public:
  ConfiguracaoLocal(std::shared_ptr<sync::MasterDataSync> cadastros,
                    std::shared_ptr<const app::EnderecosPublicos> enderecos);
  absl::StatusOr<::config::GetResponse> Get(const Context& ctx,
                                            const ::config::GetRequest& req) const;
  absl::StatusOr<::config::ListResponse> List(const Context& ctx,
                                              const ::config::ListRequest& req) const;

 private:
  // The first synced record, or null.
  absl::StatusOr<std::unique_ptr<::config::Config>> Primeira(const Context& ctx) const;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::shared_ptr<const app::EnderecosPublicos> enderecos_;
};

// What the terminal leaves out of the configuration service, with reasons.
const NaoAqui& ConfiguracaoNaoAquiNoTerminal();

// The configuration service over configLocal: a read before the first load
// fails with kNaoSincronizada (nothing is invented).
absl::StatusOr<std::shared_ptr<configuracao::Service>> MontaConfiguracao(
    std::shared_ptr<sync::MasterDataSync> cadastros,
    std::shared_ptr<const app::EnderecosPublicos> enderecos);

// The configuration service's form of the public addresses.
configuracao::Enderecos EnderecosDaConfiguracao(const app::EnderecosPublicos& enderecos);

// The /api/config routes over a ConfiguracaoLocal: Get and List answer,
// Set and both certificate routes are refused.
class ServicoConfiguracaoLocal : public app::Services {
 public:
  ServicoConfiguracaoLocal(std::shared_ptr<sync::MasterDataSync> cadastros,
                           std::shared_ptr<const app::EnderecosPublicos> enderecos);
  app::App GetApp() override;

 private:
  std::shared_ptr<ConfiguracaoLocal> local_;
};

}  // namespace dv::pdv
