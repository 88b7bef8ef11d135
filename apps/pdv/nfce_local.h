// The counter's NFC-e: the note service of kind NFC-e over collection
// "dfe_nfce", served as "NFC-e (Dorvesta)" under /api/nfce/. Notes number
// from the terminal's own counters; recipients are matched against the
// synced people registry and products read from the synced catalogue.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/sync/device/master_data.h"
#include "base/context.h"
#include "db/sqlite.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::pdv {

struct NfceDoTerminal {
  // The company configuration; unset: notes take no company defaults.
  std::function<absl::StatusOr<::config::Config>(const Context&)> configuracao;
  // The terminal's numbering counters.
  std::shared_ptr<sequencial::SequencialServiceClient> sequencial;
  // The synced registries (people, products); null members are skipped.
  const ClientesLocais* cadastros = nullptr;
  // The synced master data: taxation rules, NCM records and categories of
  // the items; null: items find no fiscal data.
  std::shared_ptr<sync::MasterDataSync> cache;
};

absl::StatusOr<std::unique_ptr<app::Services>> MontaNfceDoTerminal(const std::shared_ptr<db::Sqlite>& banco,
                                                                   const NfceDoTerminal& deps);

}  // namespace dv::pdv
