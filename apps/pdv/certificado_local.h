// The company's digital certificate on the terminal: downloaded into the
// folder "dfe" of the data folder after each master-data load, looked up when
// a DANFCE is signed, and removed with the stored logins when the cloud
// deactivates the terminal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/sync/device/master_data.h"
#include "apps/sync/sync.pb.h"
#include "base/context.h"
#include "db/sqlite.h"

namespace dv::pdv {

// Loads one master-data type straight from the cloud (the sync manager's CarregaCadastro).
using CarregaCadastroFn =
    std::function<absl::StatusOr<std::vector<::dorvesta::sync::MasterDataEntity>>(
        const Context&, const std::string&)>;

// Valid: not empty, not "." or "..", its own last path element, without
// "/", "\" or ":"; else "nome de arquivo do certificado inválido: %q".
absl::Status CheckCertificateFileName(std::string_view nome);

class CertificadoLocal {
 public:
  CertificadoLocal(std::string pasta, CarregaCadastroFn sync,
                   std::function<absl::StatusOr<::config::Config>(const Context&)> configuracao)
      : pasta_(std::move(pasta)), sync_(std::move(sync)), configuracao_(std::move(configuracao)) {}

  // "dfe" + name under the data folder.
  std::string Caminho(std::string_view nome) const;
  std::string pasta() const;
  // The file's path when it is here; failed precondition otherwise.
  absl::StatusOr<std::string> Carrega(const Context& ctx, std::string_view nome) const;
  // Brings the file in line with the company configuration.
  absl::Status Atualiza(const Context& ctx) const;
  // Removes every entry of "dfe" but the one to keep.
  absl::Status DeleteOthers(std::string_view manter) const;

 private:
  std::string pasta_;
  CarregaCadastroFn sync_;
  std::function<absl::StatusOr<::config::Config>(const Context&)> configuracao_;
};

// Removes "dfe", the synced configuration and the stored logins and sessions.
absl::Status WipeDeactivatedRegister(const Context& ctx, db::Sqlite& banco,
                                     const CertificadoLocal& certificado,
                                     sync::MasterDataSync& cadastros);

}  // namespace dv::pdv
