// The platform's start in the test host, as the cloud's programs start it:
// the organisation, user and OAuth2 packages' tables (the realtime topic
// "session" on the host's feeds), the audit package's tables, the
// integrations hub's lists, the management screens' kit, the report
// generator's path, and the task queue from the settings
// (message_broker.cloud_tasks, its API at message_broker.cloud_tasks.endpoint),
// which posts due tasks back to POST /api/scheduler/dispatch. And the audit
// trail's line, which registers its list's saved filter once the host is up.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// Builds the tables into a.plataforma and gives a.agenda its queue. Needs
// a.tempo_real and a.agenda.
absl::Status PreparaPlataforma(Ambiente& a);

// The audit records' CRUD (a.auditoria), with the list's filter registered
// with the saved filters after start.
absl::StatusOr<std::unique_ptr<app::Services>> TrilhaDeAuditoria(Ambiente& a);

}  // namespace dv::cloudhost
