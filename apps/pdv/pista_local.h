// "Pista do dispositivo": the forecourt's records on the terminal. Fuellings,
// pump commands and tank readings are kept in the company's document table;
// nozzles and attendants are served from the synced registries, which the
// cloud alone changes; tanks and fleet vehicles are read in process only.
//
// The forecourt state with the agent's pairing, the fuellings, the pump
// commands and the tank readings are served by their services.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/grupousuario/permissao.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/posto/abastecimento.h"
#include "apps/posto/comando.h"
#include "apps/posto/medicao.h"
#include "apps/posto/pista.h"
#include "apps/posto/veiculo/veiculo.pb.h"
#include "db/sqlite.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"
#include "realtime/realtime.h"

namespace dv::sync {
class Manager;
}

namespace dv::pdv {

inline constexpr char kNomePistaLocal[] = "Pista do dispositivo";
using posto::kColecaoAbastecimentos;
using posto::kColecaoComandos;
using posto::kColecaoMedicoes;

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

// What the forecourt needs beyond the database and the registries.
struct DependenciasDaPistaLocal {
  // The agent's credential issuer; unset: pairing and the view fail.
  std::shared_ptr<posto::EmissorDeCredencial> credencial;
  // The upload queue and the relay of the state; unset: nothing is queued.
  sync::Manager* fila = nullptr;
  std::shared_ptr<const grupousuario::Service> permissoes;
  models::TokenInterno tokenInterno;
  // Unset: the system's clock.
  std::function<absl::Time()> agora;
  // Where the readings' events go and the sales documents' come from;
  // unset: readings publish none and sales leave the fuellings alone.
  std::shared_ptr<eventbus::Service> barramento;
  // The sales documents' store, read at start-up for the fuellings a crash
  // left in a sale; unset: not read.
  std::shared_ptr<dao::Crud> pedidos;
  // The program's realtime feeds: the forecourt topic is registered there
  // and the fuellings, commands and states announced; unset: nowhere.
  std::shared_ptr<realtime::Feeds> tempoReal;
};

class PistaLocal : public app::Services {
 public:
  // registros: the device's registries (nozzles, attendants and tanks among them).
  static absl::StatusOr<std::unique_ptr<PistaLocal>> New(std::shared_ptr<db::Sqlite> banco,
                                                         const ClientesLocais& registros,
                                                         DependenciasDaPistaLocal deps = {});

  app::App GetApp() override;

  posto::ServicoDaPista& pista() const { return *pista_; }
  posto::ServicoDeAbastecimentos& servicoDeAbastecimentos() const { return *servico_; }
  // Also the receiver of the commands the cloud relays.
  const std::shared_ptr<posto::ServicoDeComandos>& servicoDeComandos() const {
    return servicoDeComandos_;
  }

  const std::shared_ptr<crud::CrudServer>& abastecimentos() const { return abastecimentos_; }
  const std::shared_ptr<crud::CrudServer>& comandos() const { return comandos_; }
  const std::shared_ptr<crud::CrudServer>& medicoes() const { return medicoes_; }

 private:
  PistaLocal() = default;
  sync::Manager* fila_ = nullptr;
  std::shared_ptr<posto::ServicoDeAbastecimentos> servico_;
  std::shared_ptr<posto::ServicoDeMedicoes> servicoDeMedicoes_;
  std::shared_ptr<posto::ServicoDeComandos> servicoDeComandos_;
  std::shared_ptr<posto::ServicoDaPista> pista_;
  std::shared_ptr<crud::CrudServer> abastecimentos_, comandos_, medicoes_;
  std::shared_ptr<crud::CrudServer> bicos_, frentistas_;
};

}  // namespace dv::pdv
