// Tank readings: typed by an operator or posted in batches by the agent's
// gauges, completed from their tank and checked against its capacity. Each
// created reading is queued for the cloud in the commit of its write.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/posto/com_fila.h"
#include "apps/posto/medicao/medicao.pb.h"
#include "apps/posto/tanque/tanque.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "grpc/plugins/service/crud_server.h"
#include "validation/validation.h"

namespace dv::api {
class Mux;
}

namespace dv::posto {

inline constexpr char kColecaoMedicoes[] = "posto_medicao";

// Puts a reading on the upload queue, on the transaction ctx carries.
using FilaDeMedicoes = std::function<absl::Status(const Context&, const ::medicao::Medicao&)>;

// Creates each reading in one transaction with its queue row; updates are
// the store's alone (a reading is uploaded once, as created).
class MedicaoComFila final : public GravacaoComFila {
 public:
  MedicaoComFila(std::shared_ptr<dao::Crud> store, FilaDeMedicoes fila)
      : GravacaoComFila(std::move(store), FilaDe<::medicao::Medicao>(std::move(fila)), true) {}
};

// The tank registry's list; unset: every operation that needs a tank fails.
using ListaDeTanques = std::function<absl::StatusOr<::tanque::ListResponse>(
    const Context&, const ::tanque::ListRequest&)>;

class ServicoDeMedicoes : public std::enable_shared_from_this<ServicoDeMedicoes> {
 public:
  // dao: the readings' store (queueing, on the terminal); opcoes: the CRUD
  // server's (the full form: events, outside Create and Delete checked).
  static absl::StatusOr<std::shared_ptr<ServicoDeMedicoes>> NewServiceLocal(
      std::shared_ptr<dao::Crud> dao, ListaDeTanques tanques, crud::Options opcoes = {},
      std::function<absl::Time()> agora = {});

  // A batch of the agent's gauges: each reading of a known tank stored, the
  // unknown tanks' numbers answered; one refused reading stores none.
  absl::StatusOr<::medicao::RecebeResponse> Recebe(const Context& ctx,
                                                   const ::medicao::RecebeRequest& req);

  const std::shared_ptr<crud::CrudServer>& servidor() const { return servidor_; }

  // The CRUD operations and Recebe on gRPC and the gateway.
  absl::Status Registra(api::MethodTable& t, api::Mux& mux);

  // "Posto/Medicao": the routes, the permission records and the default list
  // filter before start, for a host that serves the service as an
  // application of its own.
  app::App GetApp();

 private:
  ServicoDeMedicoes() = default;
  absl::Time Agora() const { return agora_ ? agora_() : absl::Now(); }
  void InputParse(const Context& ctx, ::medicao::Medicao& m) const;
  // The tank's number and product onto the reading, and its capacity checked.
  absl::Status Valida(const Context& ctx, validation::Validation& v, ::medicao::Medicao& m);
  // The tank with exactly this id; nullopt when there is none.
  absl::StatusOr<std::optional<::tanque::Tanque>> Tanque(const Context& ctx, const std::string& id);

  std::shared_ptr<crud::CrudServer> servidor_;
  ListaDeTanques tanques_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::posto
