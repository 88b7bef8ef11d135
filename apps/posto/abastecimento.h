// Fuellings: the batches the paired agent posts, completed from the nozzle,
// attendant and fleet-vehicle registries and stored pending (a calibration
// run as such); the store that queues for the cloud every fuelling written
// sold or as a calibration.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "apps/posto/veiculo/veiculo.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::api {
class Mux;
}

namespace dv::posto {

inline constexpr char kColecaoAbastecimentos[] = "posto_abastecimento";
inline constexpr char kColecaoReservas[] = "posto_abastecimento_reserva";
inline constexpr char kJaRecebidoComOutrosDados[] = "abastecimento já recebido com outros dados";

// The fuellings store's unique key: one fuelling per origin.
dao::sqlitejson::Options::Indice ChaveDaOrigem();

// Puts a fuelling on the upload queue, on the transaction ctx carries.
using FilaDeAbastecimentos =
    std::function<absl::Status(const Context&, const ::abastecimento::Abastecimento&)>;

// Creates and saves each in one transaction with the queue rows of the
// fuellings it leaves sold or as calibrations: a row that cannot be written
// takes the write back with it. Every other operation is the store's.
class AbastecimentoComFila : public dao::ForwardingCrud, public dao::Locker {
 public:
  AbastecimentoComFila(std::shared_ptr<dao::Crud> store, FilaDeAbastecimentos fila)
      : dao::ForwardingCrud(std::move(store)), fila_(std::move(fila)) {}

  absl::Status Create(const Context& ctx, const google::protobuf::Message& record) override;
  absl::StatusOr<std::vector<const google::protobuf::Message*>> Save(
      const Context& ctx, bool insert,
      const std::vector<const google::protobuf::Message*>& records) override;
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override;

 private:
  absl::Status Enfileira(const Context& ctx, const google::protobuf::Message& record) const;
  FilaDeAbastecimentos fila_;
};

// The registries a batch is completed from; an unset one is reported as
// unavailable when a batch needs it.
struct CadastrosDaPista {
  std::function<absl::StatusOr<::bico::ListResponse>(const Context&, const ::bico::ListRequest&)>
      bicos;
  std::function<absl::StatusOr<::frentista::ListResponse>(const Context&,
                                                          const ::frentista::ListRequest&)>
      frentistas;
  std::function<absl::StatusOr<::veiculo::ListResponse>(const Context&,
                                                        const ::veiculo::ListRequest&)>
      veiculos;
};

class ServicoDeAbastecimentos {
 public:
  // dao: the fuellings' store (queueing, on the terminal).
  static absl::StatusOr<std::shared_ptr<ServicoDeAbastecimentos>> New(
      std::shared_ptr<dao::Crud> dao, CadastrosDaPista cadastros,
      std::function<absl::Time()> agora = {});

  absl::StatusOr<::abastecimento::RecebeResponse> Recebe(const Context& ctx,
                                                         const ::abastecimento::RecebeRequest& req);
  // The generated server's list, with its hooks (the in-process client).
  absl::StatusOr<::abastecimento::ListAbastecimentoResponse> List(
      const Context& ctx, const ::abastecimento::ListAbastecimentoRequest& req);

  const std::shared_ptr<crud::CrudServer>& servidor() const { return servidor_; }

  // Get, List and Recebe on gRPC and the gateway; the rest unimplemented.
  absl::Status Registra(api::MethodTable& t, api::Mux& mux);

 private:
  ServicoDeAbastecimentos() = default;
  absl::Time Agora() const { return agora_ ? agora_() : absl::Now(); }
  void InputParse(const Context& ctx, ::abastecimento::Abastecimento& a) const;

  std::shared_ptr<crud::CrudServer> servidor_;
  CadastrosDaPista cadastros_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::posto
