// The terminal's durable identity ("device.json" in the data folder): one
// record shared by every component, changed only through its methods and
// written back whole at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace dv::pdv {

// The forecourt automation agent paired with this terminal.
struct AgentePareado {
  std::string Id;
  std::string PareadoPor;
  absl::Time PareadoEm = absl::UnixEpoch();

  bool operator==(const AgentePareado&) const = default;
};

// The fields of the registry, in file order.
struct DeviceFields {
  std::string DeviceId;
  std::string DeviceName;
  std::string SequencePrefix;
  std::string OrgId;
  std::string Environment;
  std::string CloudURL;
  std::string Segredo;
  int32_t SerieNfce = 0;
  std::string PendingCode;
  std::string PendingOrgId;
  std::optional<absl::Time> PendingAt;  // none: no request pending
  std::string PendingOrgName;
  std::optional<AgentePareado> Agente;
  std::string CaixaPrincipal;
};

// File text of the fields: keys in order, two-space indent.
std::string DeviceJson(const DeviceFields& f);
absl::StatusOr<DeviceFields> ParseDeviceJson(std::string_view text);

class DeviceState {
 public:
  explicit DeviceState(std::string caminho) : caminho_(std::move(caminho)) {}

  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;

  const std::string& caminho() const { return caminho_; }

  // Writes the whole record to its path (owner-only access, replaced whole).
  absl::Status Grava();

  // A copy of every field, read under the lock.
  DeviceFields Campos() const;
  // Changes fields under the lock, then saves. The in-memory change stays
  // when the save fails.
  absl::Status Altera(const std::function<void(DeviceFields&)>& fn);
  // Changes fields in memory only (values taken from the configuration).
  void AlteraEmMemoria(const std::function<void(DeviceFields&)>& fn);

  std::optional<AgentePareado> Agente() const;
  absl::Status PareiaAgente(const std::string& id, const std::string& pareado_por);
  absl::Status DespareiaAgente();
  std::string Nome() const;
  absl::Status AtualizaIdentificacao(const std::string& nome, const std::string& prefixo);
  absl::Status DefineCaixaPrincipal(const std::string& endereco);
  int32_t SerieNfce() const;
  void AtualizaSerieNfce(int32_t serie);
  // Gives the terminal an identifier and a credential when it lacks either.
  absl::Status GaranteIdentidade();

  std::string DeviceId() const;
  std::string OrgId() const;
  std::string Segredo() const;

  // ---- the pending authorization request ----
  // Records a request the cloud put on hold: code, organisation, when, and
  // the cloud it was made to.
  absl::Status AwaitAuthorization(const std::string& code, const std::string& org_id,
                                  const std::string& cloud_url, absl::Time now = absl::Now());
  // The name of the company the request went to, for the waiting screen.
  absl::Status NamePendingCompany(const std::string& name);
  // (PendingCode, PendingOrgId); an empty code means nothing is pending.
  std::pair<std::string, std::string> PendingAuthorization() const;
  std::string PendingCompanyName() const;
  // Ends the request (expired or withdrawn): the four pending fields emptied.
  absl::Status DropExpiredRequest();
  // A refused terminal forgets its identifier, credential and request; the
  // next cloud login makes new ones.
  absl::Status ForgetRefusedIdentity();

 private:
  const std::string caminho_;
  mutable std::mutex mu_;
  DeviceFields f_;
};

// Loads the registry; a missing file gives an empty record.
absl::StatusOr<std::shared_ptr<DeviceState>> CarregaDeviceState(const std::string& caminho);

// What the registration and the device route take from the settings, read
// once at start-up.
struct RegistroNaNuvem {
  // pdv.device_name: the terminal's name while the cloud gave none.
  std::string nomeConfigurado;
  // pdv.cloud_url: kept with the identity the cloud gives.
  std::string enderecoDaNuvem;
};

}  // namespace dv::pdv
