// Test helpers over the tax authority's published reference files (the
// layout's XSD packages and the NFC-e consultation-address table), read at
// run time from the folder beside the project that holds them.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace dv::dfecomponent::testing {

// The folder of the published reference files; tests fail, never skip,
// when it is missing.
std::string PastaReferenciaFiscal();

// The text of a file of that folder ("nfce-enderecos.md"); empty when absent.
std::string ArquivoReferenciaFiscal(std::string_view nome);

// Validates an XML document against the schema `pacote`/`arquivo` of that
// folder ("PL_009_V4", "nfe_v4.00.xsd") with libxml2's schema validation.
// OK, or InvalidArgument with every error the validator reported, one a line.
absl::Status ValidaXsd(std::string_view xml, std::string_view pacote, std::string_view arquivo);

}  // namespace dv::dfecomponent::testing
