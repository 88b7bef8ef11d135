// Start-up wiring of the sync manager: its settings from the device registry
// and the configuration, its stores, and the callbacks through which it
// reaches the local login and the device registry.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/certificado_local.h"
#include "apps/pdv/device_state.h"
#include "apps/pdv/nfce_local.h"
#include "apps/sync/device/manager.h"

namespace dv::pdv {

// The sync settings: the fixed ones, with the `sync` block's retention and
// back-off ceiling; a value out of its range is logged and the default kept.
sync::SyncConfig ConfiguracaoDaSincronizacao(const config::ConfigModel& cfg);

// The manager over the opened database, with the sync settings and the
// terminal's identity (the device's name, cloud and tenant from cfg when the
// registry has none); not started.
std::unique_ptr<sync::Manager> MontaSincronizacao(std::shared_ptr<db::Sqlite> banco,
                                                  std::shared_ptr<DeviceState> estado,
                                                  std::shared_ptr<sync::CloudClient> nuvem,
                                                  const config::ConfigModel& cfg);

// Sets the manager's callbacks: the login's sessions, the wipe of a
// deactivated terminal, the NFC-e series (stored and its counter aligned),
// the new name and prefix kept in the device registry, and after a
// master-data load the operators' refresh and the company certificate.
void LigaSincronizacao(sync::Manager& gerente, AuthLocal& login, std::shared_ptr<db::Sqlite> banco,
                       std::shared_ptr<DeviceState> estado,
                       std::shared_ptr<CertificadoLocal> certificado, LeConfiguracao configuracao);

// The deactivation hook: removes what a deactivated terminal must not keep
// (certificate, synced configuration, stored logins and sessions); a failure
// is logged and the next check tries again.
std::function<void(const Context&)> WipeOnDeactivation(
    std::shared_ptr<db::Sqlite> banco, std::shared_ptr<CertificadoLocal> certificado,
    sync::Manager& gerente);

}  // namespace dv::pdv
