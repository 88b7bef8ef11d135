/*
 * Joins the terminal to an organisation in the cloud and checks that it stays with that cloud. The
 * callback from NovoAoEntrarNaNuvem runs at a cloud login and calls RegistraDispositivo, which
 * sends the stored secret and writes the outcome to DeviceState; on success the callback hands the
 * stored fields to apos. Failures come back as statuses, some of them sentinels that pick the log
 * level. CheckRegisteredCloud stands apart and only compares two addresses.
 */
#include "apps/pdv/registro.h"

#include "absl/strings/str_format.h"
#include "apps/pdv/iniciar.h"
#include "base/log.h"

namespace dv::pdv {

sync::DeviceInfo InfoDoDispositivo(const DeviceState& estado, std::string_view nomeConfigurado) {
  const DeviceFields f = estado.Campos();
  sync::DeviceInfo info;
  info.set_device_id(f.DeviceId);
  info.set_device_name(f.DeviceName.empty() ? std::string(nomeConfigurado) : f.DeviceName);
  info.set_app_type(::pedido::APP_TYPE_DESKTOP_WINDOWS);
  info.set_app_version(kVersao);
  return info;
}

absl::Status RegistraDispositivo(const Context& ctx, sync::CloudClient& cloud, DeviceState& estado,
                                 const std::string& org_id, const std::string& cloud_token,
                                 const RegistroNaNuvem& registro) {
  const DeviceFields atual = estado.Campos();
  // Both values are required: an identifier stored without a numbering prefix leads to a new
  // registration.
  if (!atual.DeviceId.empty() && !atual.SequencePrefix.empty()) return absl::OkStatus();

  cloud.SetTerminal(org_id, atual.Segredo);
  sync::RegisterDeviceRequest req;
  *req.mutable_device_info() = InfoDoDispositivo(estado, registro.nomeConfigurado);
  req.set_org_id(org_id);
  req.set_device_secret(atual.Segredo);
  req.set_nfce_series(atual.SerieNfce);

  auto answer = cloud.RegisterDevice(ctx, cloud_token, req);
  if (!answer.ok()) {
    // The refused identity is dropped from the state before the refusal is returned unwrapped; if
    // dropping it fails, that error is returned instead.
    if (Is(answer.status(), ErrTerminalRecusado)) {
      if (absl::Status st = estado.ForgetRefusedIdentity(); !st.ok()) return st;
      return answer.status();
    }
    return Wrap(answer.status(), "erro ao registrar o PDV na organização");
  }
  const std::string& cloud_url = registro.enderecoDaNuvem;
  // Tested before the prefix, so a waiting answer is not reported as one lacking numbering. The
  // code, organisation and address are stored, and the caller still gets an error.
  if (answer->pending_authorization()) {
    if (absl::Status st = estado.AwaitAuthorization(answer->verification_code(), org_id, cloud_url);
        !st.ok()) {
      return st;
    }
    return ErrAguardandoAutorizacao.Err();
  }
  if (answer->sequence_prefix().empty())
    return Error("a nuvem registrou o PDV sem prefixo de numeração");
  // Identity, numbering and the clearing of the pending code go into a single change of the state.
  absl::Status st = estado.Altera([&](DeviceFields& f) {
    f.DeviceId = answer->device_id();
    f.DeviceName = answer->device_name();
    f.SequencePrefix = answer->sequence_prefix();
    f.SerieNfce = answer->nfce_series();
    f.OrgId = org_id;
    f.Environment = answer->environment();
    f.CloudURL = cloud_url;
    f.PendingCode.clear();
    f.PendingOrgId.clear();
  });
  if (!st.ok()) return st;
  log::Info(
      absl::StrFormat("PDV registrado na organização: dispositivo %s, numeração %s, ambiente %s",
                      answer->device_id(), answer->sequence_prefix(), answer->environment()));
  return absl::OkStatus();
}

// apos may be empty. It also runs when RegistraDispositivo returned early for a registered
// terminal, and the status reaches the caller in each case.
AuthLocal::AoEntrarNaNuvemFn NovoAoEntrarNaNuvem(std::shared_ptr<sync::CloudClient> cloud,
                                                 std::shared_ptr<DeviceState> estado,
                                                 RegistroNaNuvem registro, AposRegistro apos) {
  return [cloud, estado, registro = std::move(registro), apos](
             const Context& ctx, const std::string& org_id,
             const std::string& token) -> absl::Status {
    absl::Status st = RegistraDispositivo(ctx, *cloud, *estado, org_id, token, registro);
    if (st.ok()) {
      if (apos) apos(estado->Campos(), org_id);
      return st;
    }
    if (Is(st, ErrAguardandoAutorizacao) || Is(st, ErrTerminalRecusado)) {
      log::Warn("PDV ainda não faz parte da organização", {log::Err(st)});
    } else if (Is(st, ErrRegistroRecusado)) {
      log::Warn("PDV não registrado: a nuvem recusou o pedido de registro com o usuário que entrou",
                {log::Err(st)});
    } else {
      log::Error("PDV não registrado na organização: a venda não será numerada nem sincronizada",
                 {log::Err(st)});
    }
    return st;
  };
}

absl::Status CheckRegisteredCloud(const std::string& registrada, const std::string& configurada) {
  // Not registered yet: any configured address is accepted.
  if (registrada.empty()) return absl::OkStatus();
  // Removes a single slash: "x/" equals "x", but "x//" becomes "x/" and differs.
  auto sem_barra = [](std::string s) {
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  if (sem_barra(registrada) == sem_barra(configurada)) return absl::OkStatus();
  return Errorf(
      "pdv.cloud_url (%s) é diferente do endereço em que este dispositivo foi registrado (%s). "
      "Trocar de nuvem "
      "exige reinstalar o PDV",
      configurada, registrada);
}

}  // namespace dv::pdv
