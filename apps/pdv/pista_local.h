// "Pista do dispositivo": the forecourt's records on the terminal. Fuellings,
// pump commands and tank readings are kept in the company's document table;
// nozzles and attendants are served from the synced registries, which the
// cloud alone changes; tanks and fleet vehicles are read in process only.
//
// Until each forecourt service is built on its server, fuellings, commands
// and readings answer Get and List only: every other operation answers
// unimplemented, so that no write runs without its service's rules.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/posto/veiculo/veiculo.pb.h"
#include "db/sqlite.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::pdv {

inline constexpr char kNomePistaLocal[] = "Pista do dispositivo";
inline constexpr char kColecaoAbastecimentos[] = "posto_abastecimento";
inline constexpr char kColecaoComandos[] = "posto_comando";
inline constexpr char kColecaoMedicoes[] = "posto_medicao";

// What the nozzle and attendant routes answer beyond their lists.
inline constexpr char kCadastroDaNuvem[] =
    "cadastro mantido na nuvem: não é alterado nem lido por aqui";
inline constexpr char kIdentificacaoNaBomba[] =
    "A identificação do frentista por senha ou cartão não está disponível neste computador: use "
    "a identificação na bomba";
inline constexpr char kSemVeiculos[] = "Veículos de frota não estão disponíveis neste computador";

// The fleet-vehicle client of the terminal: no vehicle is kept here.
class VeiculoLocal {
 public:
  absl::StatusOr<::veiculo::ListResponse> List(const Context& ctx,
                                               const ::veiculo::ListRequest& req) const;
};

class PistaLocal : public app::Services {
 public:
  // registros: the device's registries (nozzles, attendants and tanks among
  // them); barramento: where the readings' events go.
  static absl::StatusOr<std::unique_ptr<PistaLocal>> New(
      std::shared_ptr<db::Sqlite> banco, const ClientesLocais& registros,
      std::shared_ptr<eventbus::Service> barramento);

  app::App GetApp() override;

  const std::shared_ptr<crud::CrudServer>& abastecimentos() const { return abastecimentos_; }
  const std::shared_ptr<crud::CrudServer>& comandos() const { return comandos_; }
  const std::shared_ptr<crud::CrudServer>& medicoes() const { return medicoes_; }

 private:
  PistaLocal() = default;
  std::shared_ptr<crud::CrudServer> abastecimentos_, comandos_, medicoes_;
  std::shared_ptr<crud::CrudServer> bicos_, frentistas_;
};

}  // namespace dv::pdv
