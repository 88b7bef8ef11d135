// Checks on notes that did not start here: the import of an issued note's
// XML and the acceptance of an incoming (supplier) note.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::nfe {

// What the import reads of a processed note: the issuer's CNPJ (`emit/CNPJ`)
// and the status of its authorisation protocol (`protNFe/infProt/cStat`).
struct NotaProcessada {
  std::string EmitenteCnpj;
  int CStat = 0;
};

std::vector<std::string> ValidateOrgCnpj(dv::validation::Validation& v,
                                         const ::config::Config& cfg);
std::vector<std::string> ValidateImportacaoXml(dv::validation::Validation& v,
                                               const ::config::Config& cfg,
                                               const NotaProcessada& proc);

// The acceptance's nature-and-CFOP rule over the inbound CFOP table; the
// incoming-items service gives it. Unset: adds nothing.
using RegraNaturezaCfop = std::function<void(dv::validation::Validation&, const ::nfe::Nfe&)>;

std::vector<std::string> ValidateNfeEntradaAceitaNota(dv::validation::Validation& v,
                                                      const ::nfe::Nfe& nota,
                                                      const RegraNaturezaCfop& regra = nullptr);

// Products by id, as the note service's look-up answers them.
using BuscaProdutosPorIds = std::function<std::pair<std::vector<::produto::Produto>, absl::Status>(
    const Context&, const std::vector<std::string>&)>;

// The messages, or an internal error when the products cannot be read.
std::pair<std::vector<std::string>, absl::Status> ValidateNfeEntradaQuantidadeFracionavel(
    const Context& ctx, dv::validation::Validation& v, const BuscaProdutosPorIds& produtos,
    const ::nfe::Nfe& nota);

}  // namespace dv::nfe
