// The mandatory observations written into a note's free text `obs` before it
// is sent (Simples Nacional, ICMS credit, taxation-rule texts, approximate
// taxes, interstate share, single-phase fuel ICMS of items) and the
// company's default observation. Each step first removes its own earlier
// sentence, so running them again repeats nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "base/context.h"

namespace dv::nfe {

// Reads taxation records by id (the service's master-data look-up).
using BuscaTributacoes =
    std::function<std::pair<std::vector<::tributacao::Tributacao>, absl::Status>(
        const Context&, const std::vector<std::string>&)>;

inline constexpr std::string_view kObsSimplesNacional =
    "DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL. NAO GERA DIREITO A CREDITO "
    "FISCAL DE IPI.";

void GeraObsSimplesNacional(::nfe::Nfe& n, std::string_view regime);
void GeraObsCreditoIcms(::nfe::Nfe& n);
absl::Status GeraObsDasTributacoes(const Context& ctx, ::nfe::Nfe& n,
                                   const BuscaTributacoes& busca);
void GeraObsImpostosAproximados(::nfe::Nfe& n);
void GeraObsImpostoInterestadual(::nfe::Nfe& n);
void GeraObsIcmsMonofasico(::nfe::Nfe& n);
// Nothing without a configuration, with an empty id or without a default text.
void SetObsPadraoDfe(::nfe::Nfe& n, const ::config::Config* cfg);

// Every step, in order, for an NF-e; other kinds are left as they are. The
// taxation read's error is returned at once.
absl::Status GeraObservacoesObrigatorias(const Context& ctx, const ::config::Config* cfg,
                                         ::nfe::Nfe& n, const BuscaTributacoes& busca);

// Removes the taxation texts of the given items from the note's `obs`.
absl::Status TiraObsDasTributacoes(const Context& ctx, ::nfe::Nfe& n,
                                   const std::vector<::nfe::ItemModel>& itens,
                                   const BuscaTributacoes& busca);

}  // namespace dv::nfe
