// What the audit package builds when the program starts, beside its client:
// the audit list's filter definition (the audited operations as choices),
// the pattern of a record id, the operations recorded with their whole
// record and the methods that name them, the header of the audit service's
// calls, and the audit screens' translations in the shared catalogue. The
// cloud's audit service reads them; the host registers the filter with the
// saved filters.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "apps/audit/audit.pb.h"
#include "filter/filter.pb.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace dv::audit {

// The saved filters' module of the audit list.
inline constexpr char kModuloDoFiltro[] = "audit";

// The audit list's filter: main label, the five main search fields and the
// twelve conditions, the operations' choice valued by their names.
::Filter FiltroDaAuditoria();

struct TabelasDaAuditoria {
  ::Filter filtro;
  std::shared_ptr<const re2::RE2> padrao_do_id;               // "^[0-9A-Za-z]{27}$"
  std::set<::audit::AuditOperation> operacoes;                // INSERT and DELETE
  std::map<std::string, ::audit::AuditOperation> por_metodo;  // "Create", "Delete"
  std::map<std::string, std::string> cabecalhos;              // content-type: JSON
};

// Builds the tables and adds the translations (sections "audit" and
// "common", pt-BR and en-US) to the shared catalogue; a translation file that
// does not parse ends the program.
TabelasDaAuditoria IniciaAuditoria();

}  // namespace dv::audit
