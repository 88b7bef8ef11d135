/*
 * Follows a pending authorization request to its end. Check is the centre: it asks the cloud, maps
 * the answer to a state and updates the device registry to match. BlockLogin turns that state into
 * a login refusal, and Status into JSON for the waiting screen. Cancel goes its own way,
 * withdrawing the request in the cloud first and locally after. Check and Cancel take the same
 * mutex, so neither may call the other.
 */
#include "apps/pdv/autorizacao.h"

#include <nlohmann/json.hpp>

#include "absl/strings/str_format.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/registro.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "base/errors.h"
#include "base/log.h"
#include "grpc/status_errors.h"

namespace dv::pdv {

namespace {

// "situacao" and "codigo" are written even when empty; "empresa" and "erro" appear only when there
// is something to say.
nlohmann::ordered_json Situacao(const std::string& situacao, const std::string& codigo,
                                const std::string& empresa, const absl::Status& err) {
  nlohmann::ordered_json j;
  j["situacao"] = situacao;
  j["codigo"] = codigo;
  if (!empresa.empty()) j["empresa"] = empresa;
  if (!err.ok()) j["erro"] = std::string(err.message());
  return j;
}

}  // namespace

std::pair<std::string, absl::Status> TerminalAuthorization::Check(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto [code, org] = estado_->PendingAuthorization();
  if (code.empty()) return {kSemPedido, absl::OkStatus()};
  const absl::Time now = Now();
  // Polls inside the 5 seconds get "aguardando" without a cloud call: after a query at second 0,
  // one at second 4 is answered locally and one at second 5 asks again.
  if (now - checkedAt_ < absl::Seconds(5)) return {kAguardando, absl::OkStatus()};
  // Marked before the call, so a failed query also counts for the spacing and an unreachable cloud
  // is not asked at every poll.
  checkedAt_ = now;

  cloud_->SetTerminal(org, estado_->Segredo());
  sync::CheckDeviceRequest req;
  *req.mutable_device_info() = InfoDoDispositivo(*estado_, nomeConfigurado_);
  auto answer = cloud_->CheckDevice(ctx, req);
  if (!answer.ok()) {
    if (Is(answer.status(), sync::ErrTerminalAguardandoAutorizacao)) {
      // A request without its time (a hand-edited file) counts as old.
      const auto pendente_desde = estado_->Campos().PendingAt;
      // Exactly 24 hours still waits; anything beyond expires and drops the request.
      if (!pendente_desde || now - *pendente_desde > absl::Hours(24)) {
        return {kVencido, estado_->DropExpiredRequest()};
      }
      return {kAguardando, absl::OkStatus()};
    }
    if (Is(answer.status(), ErrTerminalRecusado))
      return {kRecusado, estado_->ForgetRefusedIdentity()};
    // Any other failure, such as no network, decides nothing: the request is kept and the error
    // goes along with the state.
    return {kAguardando,
            Wrap(answer.status(), "não foi possível consultar a autorização deste caixa")};
  }
  // Checked before saving, so an approval without a prefix leaves the request pending and a later
  // query can complete it.
  if (answer->sequence_prefix().empty()) {
    return {kAguardando, Error("a nuvem autorizou o caixa sem prefixo de numeração")};
  }
  // The granted identity and the clearing of the request go in one change, so that the registry is
  // not left authorized and pending at once.
  absl::Status st = estado_->Altera([&, org = org](DeviceFields& f) {
    f.DeviceName = answer->device_name();
    f.SequencePrefix = answer->sequence_prefix();
    f.SerieNfce = answer->nfce_series();
    f.Environment = answer->environment();
    f.OrgId = org;
    f.PendingCode.clear();
    f.PendingOrgId.clear();
    f.PendingAt.reset();
    f.PendingOrgName.clear();
  });
  if (!st.ok()) return {kAguardando, st};
  log::Info(
      absl::StrFormat("PDV autorizado na organização: dispositivo %s, numeração %s, ambiente %s",
                      estado_->DeviceId(), answer->sequence_prefix(), answer->environment()));
  return {kAutorizado, absl::OkStatus()};
}

absl::Status TerminalAuthorization::BlockLogin(const Context& ctx) {
  auto [situacao, err] = Check(ctx);
  if (!err.ok()) {
    log::Warn("autorização do caixa não pôde ser consultada: o login continua bloqueado",
              {log::Err(err)});
  }
  // Only these two states block; with no request, or once authorized, the login goes on.
  if (situacao == kRecusado) return grpcutil::ErrorFailedPrecondition(kTerminalRecusado);
  if (situacao == kAguardando) return grpcutil::ErrorFailedPrecondition(kTerminalAguardando);
  return absl::OkStatus();
}

void TerminalAuthorization::Status(api::ResponseWriter& w, api::HttpRequest& r) {
  auto [situacao, err] = Check(r.ctx);
  // Read after Check, which may just have cleared the request.
  const auto [code, org] = estado_->PendingAuthorization();
  EscreveJson(w, Situacao(situacao, code, estado_->PendingCompanyName(), err));
}

void TerminalAuthorization::Cancel(api::ResponseWriter& w, api::HttpRequest& r) {
  // Withdrawing uses the terminal's credential: only its own screen may.
  if (!FromOwnScreen(r, tela_.get())) return Recusa(w, 403, kSoNaTelaDoCaixa);
  std::lock_guard<std::mutex> lock(mu_);
  const auto [code, org] = estado_->PendingAuthorization();
  // Nothing pending: the answer is the same as after a successful cancel, so repeating it does no
  // harm.
  if (code.empty()) return EscreveJson(w, Situacao("", "", "", absl::OkStatus()));
  const std::string segredo = estado_->Segredo();
  cloud_->SetTerminal(org, segredo);
  sync::CancelOwnAuthorizationRequest req;
  *req.mutable_device_info() = InfoDoDispositivo(*estado_, nomeConfigurado_);
  // If the cloud cannot be told, the local request stays, so the user can try again.
  if (absl::Status st = cloud_->CancelAuthorization(r.ctx, req); !st.ok()) {
    log::Warn("pedido de autorização do caixa não foi cancelado na nuvem", {log::Err(st)});
    return Recusa(w, 502,
                  "Não foi possível cancelar o pedido agora. Confira a internet deste computador e "
                  "tente de novo.");
  }
  if (absl::Status st = estado_->DropExpiredRequest(); !st.ok())
    return Recusa(w, 500, std::string(st.message()));
  cloud_->SetTerminal("", segredo);
  EscreveJson(w, Situacao("", "", "", absl::OkStatus()));
}

}  // namespace dv::pdv
