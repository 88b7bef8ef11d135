// The cloud's DANFE in PDF: the note prepared for its print (as report mode
// prepares it) rendered by the report generator under the layout's name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/dfe/nfe/danfe.h"
#include "apps/dfe/nfe/link_download.h"
#include "apps/dfe/nfe/service.h"
#include "base/context.h"

namespace dv::nfe {

// The report generator: the layout's name and the print data as JSON, the
// PDF in base64 back.
using GeraPdf = std::function<absl::StatusOr<std::string>(const Context&, std::string_view layout,
                                                          const std::string& dados)>;

// The PDF bytes of the DANFE of the instance's note with this key.
absl::StatusOr<std::string> DanfePdfDaChave(const Context& ctx, const Service& svc,
                                            const DependenciasDanfe& d, const GeraPdf& gera,
                                            std::string_view chave);

// The public link's DANFE of a note by its id: one entry named
// "<key>-<kind>.pdf" with the PDF in base64. gera unset: none (the link
// answers that the DANFE was not generated).
DanfeDaNota DanfeDoLink(std::shared_ptr<const Service> svc, DependenciasDanfe d, GeraPdf gera);

}  // namespace dv::nfe
