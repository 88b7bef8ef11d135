// The terminal's tables and consumption cards: the tables service on the API
// server ("Controle de consumo do dispositivo", its gRPC service and routes
// bound in process) and the loop that releases, every period, the tables
// forgotten open longer than the company allows, with the company's context.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/vendas/mesas/service.h"
#include "base/context.h"

namespace dv::pdv {

// The period of the release loop: 300 s, or PDV_MESAS_INTERVALO whole
// seconds (1 or more; anything else keeps 300 s).
absl::Duration PeriodoDaLiberacaoDeMesas();

class ControleDeConsumo : public app::Services {
 public:
  // The company context of the local login; fails while the organisation
  // has not been synced.
  using ContextoDaEmpresa = std::function<absl::StatusOr<Context>(const Context&)>;

  ControleDeConsumo(std::shared_ptr<mesas::Service> mesas, ContextoDaEmpresa contexto,
                    absl::Duration periodo);
  // Stops the loop.
  ~ControleDeConsumo() override;

  app::App GetApp() override;

  // Starts the loop: the first release one period from now.
  void Inicia();
  // Stops and joins the loop (before the database closes); again does nothing.
  void Para();
  // One round of the loop.
  void LiberaVencidas();

 private:
  std::shared_ptr<mesas::Service> mesas_;
  ContextoDaEmpresa contexto_;
  absl::Duration periodo_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread laco_;
};

}  // namespace dv::pdv
