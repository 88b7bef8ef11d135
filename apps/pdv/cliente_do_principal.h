// Client-terminal mode: a second counter that keeps no database and sells
// through its main terminal. It serves its own window, four routes of its
// own and the updater's, and forwards every other GET, POST, PUT or DELETE
// under "/api/" to the main terminal, naming itself in the origin headers
// that the main terminal checks against its registry. It checks itself
// against the cloud at start and every minute.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/http.h"
#include "api/webadapter/proxy.h"
#include "apps/app/app.h"
#include "apps/pdv/device_state.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "base/context.h"

namespace dv::sync {
class CloudClient;
}

namespace dv::pdv {

inline constexpr char kPrincipalNaoRespondeu[] =
    "O caixa principal não respondeu: confira se ele está ligado e na mesma rede";

// The period of the cloud check: PDV_CLIENTE_INTERVALO seconds (tests),
// else 60 s.
absl::Duration PeriodoDaConferenciaDoCliente();

// The director's origin headers on a forwarded request: this terminal's id
// and name (query-escaped) always, its series and last number only when it
// has a series; whatever the caller sent under those names is gone.
void CabecalhosDoRepasse(api::HttpRequest& r, const std::string& device_id, const std::string& nome,
                         int32_t serie, int32_t ultimo_numero);

struct DependenciasDoCliente {
  std::shared_ptr<DeviceState> estado;
  std::shared_ptr<const TelaPropria> tela;
  std::function<void()> reinicia;  // the entry point's restart; unset: none
  std::string nome_configurado;    // pdv.device_name
  std::string cloud_url;           // pdv.cloud_url
  // For tests: the cloud client to use (unset: one over cloud_url with this
  // terminal's own credential).
  std::shared_ptr<sync::CloudClient> nuvem;
};

class ClienteDoPrincipal : public app::Services {
 public:
  // Fails with "endereço do caixa principal inválido: %q" when the stored
  // main-terminal address cannot be read.
  static absl::StatusOr<std::unique_ptr<ClienteDoPrincipal>> Novo(DependenciasDoCliente deps);
  ~ClienteDoPrincipal() override;

  app::App GetApp() override;

  // One check of this terminal against the cloud.
  void Confere(const Context& ctx);
  // Checks now, then every period, on a thread of its own until destruction.
  void IniciaConferencia(absl::Duration periodo);
  bool desativado() const { return desativado_.load(); }

  // Routes.
  void Dispositivo(api::ResponseWriter& w, api::HttpRequest& r);
  void SerieNfce(api::ResponseWriter& w, api::HttpRequest& r);
  void CaixaPrincipal(api::ResponseWriter& w, api::HttpRequest& r);
  // The gate on "/api/**": refused while deactivated, else forwarded.
  void Repassa(api::ResponseWriter& w, api::HttpRequest& r);

 private:
  explicit ClienteDoPrincipal(DependenciasDoCliente deps) : deps_(std::move(deps)) {}
  std::string Nome() const;

  DependenciasDoCliente deps_;
  std::string principal_;  // the stored main-terminal address
  std::unique_ptr<webadapter::ReverseProxy> proxy_;
  std::atomic<int32_t> ultimo_numero_nfce_{0};
  std::atomic<bool> desativado_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  bool parar_ = false;
  std::thread conferencia_;
};

}  // namespace dv::pdv
