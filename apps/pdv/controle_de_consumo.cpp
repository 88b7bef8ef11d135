/*
 * Binds the tables service to the API server and runs a background thread that releases overdue
 * tables. Inicia starts the thread, which alternates between waiting one period and running
 * LiberaVencidas; Para, also called by the destructor, ends it. A failed round is only logged, so
 * the next period tries again.
 */
#include "apps/pdv/controle_de_consumo.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "apps/pdv/iniciar.h"
#include "base/log.h"

namespace dv::pdv {

absl::Duration PeriodoDaLiberacaoDeMesas() {
  return IntervaloDoAmbiente("PDV_MESAS_INTERVALO", absl::Seconds(300));
}

ControleDeConsumo::ControleDeConsumo(std::shared_ptr<mesas::Service> mesas,
                                     ContextoDaEmpresa contexto, absl::Duration periodo)
    : mesas_(std::move(mesas)), contexto_(std::move(contexto)), periodo_(periodo) {}

ControleDeConsumo::~ControleDeConsumo() { Para(); }

app::App ControleDeConsumo::GetApp() {
  app::App a;
  a.Name = "Controle de consumo do dispositivo";
  // The lambda holds its own shared pointer to the service, so the App does not depend on this
  // object staying alive.
  a.Grpc.Server = [mesas = mesas_](api::MethodTable& table, api::Mux& mux) {
    return mesas::RegisterMesasService(mesas, table, mux);
  };
  return a;
}

void ControleDeConsumo::Inicia() {
  // A second start keeps the running thread. After Para the thread is no longer joinable, so the
  // loop can be started again.
  if (laco_.joinable()) return;
  laco_ = std::jthread([this](std::stop_token parar) {
    while (true) {
      {
        std::unique_lock lock(mu_);
        // The predicate is always false, so a spurious wake-up goes back to waiting; only the
        // timeout or a stop request ends the wait.
        cv_.wait_for(lock, parar, absl::ToChronoSeconds(periodo_), [] { return false; });
      }
      // Checked after the wait, so a stop during it leaves without one more round.
      if (parar.stop_requested()) return;
      LiberaVencidas();
    }
  });
}

void ControleDeConsumo::Para() {
  if (!laco_.joinable()) return;
  // The stop request wakes the wait at once through its token, but a round already running is
  // finished before join returns.
  laco_.request_stop();
  laco_.join();
}

void ControleDeConsumo::LiberaVencidas() {
  auto [ctx, cancel] = Background().WithCancel();
  // A missing context function becomes an error status and takes the same warn-and-retry path as
  // an organisation not yet synced.
  auto empresa = contexto_ ? contexto_(ctx)
                           : absl::StatusOr<Context>(absl::FailedPreconditionError(
                                 "contexto da empresa não disponível"));
  if (!empresa.ok()) {
    log::Warn("liberação automática de mesas adiada: organização ainda não sincronizada",
              {log::Err(empresa.status())});
  } else if (auto st = mesas_->AutoLiberaMesas(*empresa); !st.ok()) {
    log::Error("falha na liberação automática de mesas", {log::Err(st)});
  }
  cancel->Cancel();
}

}  // namespace dv::pdv
