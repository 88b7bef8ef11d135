// The panel "Este caixa": the terminal's own screen about itself (sync
// state, manual sync, full reload, rejected uploads and their retry, NFC-e
// series, network address, main terminal, authorization, restart), served
// as eleven plain routes.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/pdv/autorizacao.h"
#include "apps/pdv/device_state.h"
#include "apps/sync/device/manager.h"

namespace dv::pdv {

// The largest series the note layout's "serie" field holds (three digits).
inline constexpr int32_t kMaxSerieNfce = 999;

class PainelSync : public app::Services {
 public:
  // configurado: the name and cloud address the device route shows.
  PainelSync(sync::Manager* sync, std::shared_ptr<DeviceState> estado,
             std::shared_ptr<TerminalAuthorization> autorizacao,
             std::shared_ptr<const TelaPropria> tela, std::function<void()> reinicia,
             RegistroNaNuvem configurado)
      : sync_(sync),
        estado_(std::move(estado)),
        autorizacao_(std::move(autorizacao)),
        tela_(std::move(tela)),
        reinicia_(std::move(reinicia)),
        configurado_(std::move(configurado)) {}

  app::App GetApp() override;

  // Waiting plus rejected queue rows.
  absl::StatusOr<int64_t> AEnviar(const Context& ctx);

  void Status(api::ResponseWriter& w, api::HttpRequest& r);
  void SyncNow(api::ResponseWriter& w, api::HttpRequest& r);
  void RecarregaCadastros(api::ResponseWriter& w, api::HttpRequest& r);
  void SerieNfce(api::ResponseWriter& w, api::HttpRequest& r);
  void Recusados(api::ResponseWriter& w, api::HttpRequest& r);
  void Reenvia(api::ResponseWriter& w, api::HttpRequest& r);
  void CaixaPrincipal(api::ResponseWriter& w, api::HttpRequest& r);

 private:
  sync::Manager* sync_;
  std::shared_ptr<DeviceState> estado_;
  std::shared_ptr<TerminalAuthorization> autorizacao_;
  std::shared_ptr<const TelaPropria> tela_;
  std::function<void()> reinicia_;
  RegistroNaNuvem configurado_;
};

// The body {"serieNfce": n} of a series choice; the error reads after
// "série inválida: ".
absl::StatusOr<int32_t> LeSerieNfce(const api::HttpRequest& r);

// POST /api/pdv/reiniciar: from the own screen, answers at once and calls the
// entry point's restart 300 ms later.
void ReiniciaPdv(api::ResponseWriter& w, api::HttpRequest& r, const TelaPropria* tela,
                 const std::function<void()>& reinicia);

// Instants of the panel: RFC 3339, whole seconds, the zone's offset ("Z" for
// UTC); empty text for a time never reached.
std::string HoraDoPainel(absl::Time t);

}  // namespace dv::pdv
