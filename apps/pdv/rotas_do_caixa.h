// HTTP conventions of the terminal's own routes, shared by the sync panel
// and the client-terminal mode: the own-screen rule, JSON answers and
// plain-text errors, the device answer, the probe of another terminal and the
// choice of a main terminal.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "api/http.h"
#include "apps/app/enderecos.h"
#include "apps/pdv/device_state.h"
#include "base/context.h"

namespace dv::pdv {

inline constexpr char kSoNaTelaDoCaixa[] = "Esta ação só pode ser feita na tela do próprio caixa";

// An IP address of the loopback range (127.0.0.0/8, ::1, or an IPv4-mapped
// loopback); a text that is not an IP address is false.
bool IsLoopback(std::string_view host);

// The own-screen rule, over its inputs: the caller's address, the Origin
// header (nullopt when absent), the environment, the HTTP port and the
// configured front-end host.
bool OwnScreenRule(std::string_view peer, const std::optional<std::string>& origin,
                   std::string_view env, std::string_view http_port,
                   std::string_view frontend_host);
// What the own-screen rule reads of this program, fixed at start-up once the
// HTTP port is bound: the environment, that port, and the public addresses
// (the front end's, learnt from the first local request when not set).
struct TelaPropria {
  std::string env;
  std::string porta_http;
  std::shared_ptr<const app::EnderecosPublicos> enderecos;
};
// True when the call comes from this computer's own window; never without tela.
bool FromOwnScreen(const api::HttpRequest& r, const TelaPropria* tela);

// 200, "application/json", the value as JSON and a line break.
void EscreveJson(api::ResponseWriter& w, const nlohmann::json& value);
void EscreveJson(api::ResponseWriter& w, const nlohmann::ordered_json& value);
// status, "text/plain; charset=utf-8", nosniff, the message and a line break.
void ErroEmTexto(api::ResponseWriter& w, int status, std::string_view message);

// The device answer of GET /api/pdv/device.
struct Dispositivo {
  std::string DeviceId;
  std::string DeviceName;
  std::string SequencePrefix;
  int32_t SerieNfce = 0;
  std::string CloudUrl;
  std::string OrgId;
  bool Registrado = false;
  bool AguardandoAutorizacao = false;
  std::string CodigoAutorizacao;
  std::string EmpresaAutorizacao;
  std::optional<std::vector<std::string>> EnderecosNaRede;  // null on the wire when absent
  std::string EnderecoIndisponivel;
  std::string CaixaPrincipal;
  bool ModoCliente = false;

  nlohmann::ordered_json Json() const;
  static absl::StatusOr<Dispositivo> FromJson(std::string_view text);
};

// The IPv4 address of the interface the system leaves this computer through.
absl::StatusOr<std::string> IpDeSaida();
// Addresses under which client terminals reach this terminal on its HTTP port.
absl::StatusOr<std::vector<std::string>> EnderecosNaRede(std::string_view porta_http);

// This terminal's device answer; the configured name and cloud address come
// from configurado.
Dispositivo DispositivoDoCaixa(const DeviceState& estado, std::string_view porta_http,
                               const RegistroNaNuvem& configurado);
// GET /api/pdv/device: the instance proof for a loopback challenge, then the
// device answer.
api::RouteHandler RotaDoDispositivo(std::shared_ptr<DeviceState> estado, std::string porta_http,
                                    RegistroNaNuvem configurado);

// The device answer of the terminal at base (5 s, no session).
absl::StatusOr<Dispositivo> ConsultaTerminal(const Context& ctx, const std::string& base);

// Count of records not yet sent to the cloud.
using ContadorAEnviar = std::function<absl::StatusOr<int64_t>(const Context&)>;
// POST /api/pdv/caixa-principal (from the terminal's own screen only).
void DefineCaixaPrincipal(api::ResponseWriter& w, api::HttpRequest& r, DeviceState& estado,
                          const TelaPropria* tela, const ContadorAEnviar& a_enviar);

}  // namespace dv::pdv
