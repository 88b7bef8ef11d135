// Terminal authorization: while the organisation has not yet decided on this
// terminal's registration, the pending request lives in the device registry,
// logins are refused, and the cloud is asked for the decision at most once
// every 5 seconds. The waiting screen follows and withdraws the request
// through two routes of the sync panel.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "api/http.h"
#include "apps/pdv/device_state.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "apps/sync/device/cloud_client.h"
#include "base/context.h"

namespace dv::pdv {

// States of a request, as the status route names them.
inline constexpr char kSemPedido[] = "";
inline constexpr char kAguardando[] = "aguardando";
inline constexpr char kAutorizado[] = "autorizado";
inline constexpr char kRecusado[] = "recusado";
inline constexpr char kVencido[] = "vencido";

inline constexpr char kTerminalAguardando[] =
    "TERMINAL_AWAITING_AUTHORIZATION: Este caixa aguarda autorização. Peça a quem administra os "
    "caixas para "
    "autorizá-lo em Vendas > Caixas instalados.";
inline constexpr char kTerminalRecusado[] =
    "TERMINAL_REFUSED: O pedido de autorização deste caixa foi recusado. Fale com quem administra "
    "os caixas e "
    "entre de novo para pedir outra vez.";

class TerminalAuthorization {
 public:
  // nomeConfigurado: pdv.device_name, the name sent while the cloud gave none.
  TerminalAuthorization(std::shared_ptr<sync::CloudClient> cloud,
                        std::shared_ptr<DeviceState> estado,
                        std::shared_ptr<const TelaPropria> tela, std::string nomeConfigurado)
      : cloud_(std::move(cloud)),
        estado_(std::move(estado)),
        tela_(std::move(tela)),
        nomeConfigurado_(std::move(nomeConfigurado)) {}

  // The request's state after asking the cloud (when due), and the failure
  // to ask or to save, if any.
  std::pair<std::string, absl::Status> Check(const Context& ctx);
  // The local login's pending-authorization test.
  absl::Status BlockLogin(const Context& ctx);
  // GET /api/pdv/autorizacao.
  void Status(api::ResponseWriter& w, api::HttpRequest& r);
  // POST /api/pdv/autorizacao/cancela (from the terminal's own screen only).
  void Cancel(api::ResponseWriter& w, api::HttpRequest& r);

  // For tests: the clock of the 5-second spacing and the 24-hour limit.
  void SetClock(std::function<absl::Time()> now) { now_ = std::move(now); }

 private:
  absl::Time Now() const { return now_ ? now_() : absl::Now(); }

  std::shared_ptr<sync::CloudClient> cloud_;
  std::shared_ptr<DeviceState> estado_;
  std::shared_ptr<const TelaPropria> tela_;
  const std::string nomeConfigurado_;
  std::mutex mu_;  // one query or cancel at a time, the cloud call included
  absl::Time checkedAt_ = absl::InfinitePast();
  std::function<absl::Time()> now_;
};

}  // namespace dv::pdv
