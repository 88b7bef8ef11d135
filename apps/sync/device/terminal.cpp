// The terminal check that opens every cycle and master-data run, the
// terminal's identity, and its NFC-e series.
#include "absl/strings/str_format.h"
#include "apps/sync/device/manager.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"

namespace dv::sync {

::apps::notification::EventCatalogItem AvisoDeTerminalAguardando() {
  namespace pb = ::apps::notification;
  pb::EventCatalogItem i;
  i.set_event_type(kAvisoTerminalAguardando);
  i.set_name("Caixa do Dorvesta aguardando autorização");
  i.set_description(
      "Avisa quando um computador novo pede para entrar como caixa do Dorvesta, para ser "
      "autorizado ou recusado em Caixas instalados.");
  i.set_group_name("Vendas");
  i.set_category(pb::CATEGORY_SALES);
  i.set_priority(pb::PRIORITY_HIGH);
  i.add_default_channels(pb::CHANNEL_IN_APP);
  i.set_default_enabled(true);
  i.set_permission("vendas.dorvesta.terminal.desativa");
  i.set_scope(pb::SCOPE_ORG);
  i.set_system_only(true);
  return i;
}

// Returns a copy taken under the lock, so the caller can go on using it while another thread
// renames the terminal.
DeviceInfo Manager::Device() const {
  std::shared_lock l(mu_);
  return device_;
}

bool Manager::Registrado() const {
  std::shared_lock l(mu_);
  // All three parts are needed. SetDevice with an empty org_id can fill in the id and prefix and
  // still leave the terminal unregistered.
  return !device_.device_id().empty() && !device_config_.OrgId.empty() &&
         !device_config_.SequencePrefix.empty();
}

Context Manager::CtxDaOrg(const Context& ctx) const {
  std::string org;
  {
    std::shared_lock l(mu_);
    org = device_config_.OrgId;
  }
  return ctx.WithValue<std::string>("org", org);
}

void Manager::SetDevice(const std::string& device_id, const std::string& prefix,
                        const std::string& org_id) {
  {
    std::unique_lock l(mu_);
    device_.set_device_id(device_id);
    device_config_.DeviceId = device_id;
    device_config_.SequencePrefix = prefix;
    // An empty org_id keeps the organisation already known instead of erasing it.
    if (!org_id.empty()) device_config_.OrgId = org_id;
  }
  if (!org_id.empty()) master_data_->DefineOrganizacao(org_id);
}

void Manager::SetEnvironment(const std::string& environment) {
  std::unique_lock l(mu_);
  device_config_.Environment = environment;
}

namespace {
absl::StatusOr<bool> Flag(Queue& q, const Context& ctx, std::string_view key,
                          std::string_view failure) {
  auto v = q.GetState(ctx, key);
  // A failed read comes back as an error, never as false, so callers can tell "not set" from "not
  // known".
  if (!v.ok()) return Wrap(v.status(), failure);
  return *v == "1";
}
}  // namespace

absl::StatusOr<bool> Manager::Desativado(const Context& ctx) {
  return Flag(queue_, ctx, "terminal_desativado", "erro ao ler se o terminal está desativado");
}

absl::StatusOr<bool> Manager::SessaoUnica(const Context& ctx) {
  return Flag(queue_, ctx, "sessao_unica", "erro ao ler se o usuário tem sessão única");
}

void Manager::SetFlag(const Context& ctx, std::string_view key, bool on, std::string_view failure) {
  // A flag is stored as "1" or as empty text, matching the comparison in Flag. A failed write is
  // only logged and the caller carries on.
  if (auto st = queue_.SetState(ctx, key, on ? "1" : ""); !st.ok())
    log::Error(failure, {log::Err(st)});
}

void Manager::AplicaIdentificacao(const std::string& name, const std::string& prefix) {
  // Name and prefix change together or not at all: "Caixa 2" with an empty prefix changes nothing.
  if (name.empty() || prefix.empty()) return;
  bool changed;
  {
    std::unique_lock l(mu_);
    // Must be compared before the assignments below, or it would always be false.
    changed = name != device_.device_name() || prefix != device_config_.SequencePrefix;
    device_.set_device_name(name);
    device_config_.DeviceName = name;
    device_config_.SequencePrefix = prefix;
  }
  // Runs after the lock is released, because a callback that called Device() would otherwise wait
  // on a mutex its own thread holds.
  if (changed && ao_mudar_identificacao_) ao_mudar_identificacao_(name, prefix);
}

// True only when the cloud answered and its environment is acceptable. A deactivated terminal, any
// other failed call and a different environment all give false.
bool Manager::AmbienteConfere(const Context& ctx) {
  std::string local_env, cloud_url;
  CheckDeviceRequest req;
  {
    // Copies what the request needs, so mu_ is not held during the network call.
    std::shared_lock l(mu_);
    local_env = device_config_.Environment;
    cloud_url = device_config_.CloudURL;
    *req.mutable_device_info() = device_;
  }
  if (sessoes_abertas_) {
    auto sessoes = sessoes_abertas_(ctx);
    if (!sessoes.ok()) {
      log::Error(
          "Sessões abertas no terminal não puderam ser lidas; ficam sem conferir neste ciclo",
          {log::Err(sessoes.status())});
    } else {
      for (const auto& s : *sessoes) *req.add_sessoes() = s;
    }
  }
  // Remembered before the request to detect a DefineSerieNfce that overlaps it. If this reads 4
  // and a change then raises the counter to 5, the series in this answer may be the old one and is
  // skipped below.
  const uint64_t serie_antes = mudancas_de_serie_.load();
  auto answer = client_->CheckDevice(ctx, req);
  if (!answer.ok()) {
    // Only this specific error sets the stored flag. Other failures, such as a lost connection,
    // leave it as it was.
    if (Is(answer.status(), ErrTerminalDesativado)) {
      log::Warn("Terminal desativado na nuvem: sincronização e logins bloqueados",
                {log::Err(answer.status())});
      // Held over both the flag write and the callback, so two checks that find the terminal
      // deactivated run the pair one after the other.
      std::lock_guard desativacao(desativacao_mu_);
      SetFlag(ctx, "terminal_desativado", true, "Erro ao gravar se o terminal está desativado");
      if (on_deactivated_) on_deactivated_(CtxDaOrg(ctx));
      return false;
    }
    log::Warn("Não foi possível confirmar a instalação da nuvem; sincronização adiada",
              {log::Err(answer.status())});
    return false;
  }
  // The environment first: an answer from another installation of the cloud
  // must not rename the terminal, change its prefix or series, or close its
  // sessions.
  if (!local_env.empty() && local_env != answer->environment()) {
    // A terminal with no recorded environment does not get here and accepts the cloud's answer.
    log::Error(absl::StrFormat(
        "Sincronização bloqueada: este dispositivo foi registrado em %s e a nuvem em %s é "
        "%s. Trocar de ambiente exige reinstalar o PDV.",
        Quote(local_env), cloud_url, Quote(answer->environment())));
    return false;
  }
  // An accepted check clears the flag, which is how a reactivated terminal is unblocked.
  SetFlag(ctx, "terminal_desativado", false, "Erro ao gravar se o terminal está desativado");
  SetFlag(ctx, "sessao_unica", answer->sessao_unica(),
          "Erro ao gravar se o usuário tem sessão única");
  if (ao_conferir_sessoes_) {
    std::vector<::user::SessaoConferida> conferidas(answer->sessoes().begin(),
                                                    answer->sessoes().end());
    ao_conferir_sessoes_(ctx, conferidas);
  }
  AplicaIdentificacao(answer->device_name(), answer->sequence_prefix());
  if (ao_conferir_serie_ && mudancas_de_serie_.load() == serie_antes)
    ao_conferir_serie_(CtxDaOrg(ctx), answer->nfce_series(), answer->nfce_last_number());
  return true;
}

absl::StatusOr<int32_t> Manager::DefineSerieNfce(const Context& ctx, int32_t series) {
  SetOwnNfceSeriesRequest req;
  *req.mutable_device_info() = Device();
  req.set_nfce_series(series);
  // Bumped before the request so that a check already waiting for its answer drops the series it
  // receives.
  ++mudancas_de_serie_;
  auto answer = client_->SetOwnNfceSeries(ctx, req);
  if (!answer.ok()) return answer.status();
  if (ao_conferir_serie_)
    ao_conferir_serie_(CtxDaOrg(ctx), answer->nfce_series(), answer->nfce_last_number());
  // Bumped again for a check that began during the change: it started at 5, finds 6 and skips its
  // series. After a failure the single bump is enough, since only equality is tested.
  ++mudancas_de_serie_;
  return answer->nfce_series();
}

}  // namespace dv::sync
