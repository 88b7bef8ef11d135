// Test helpers over the tax authority's published reference files (the
// layout's XSD packages and the NFC-e consultation-address table), read at
// run time from their folder (tests/support/referencia_fiscal.h: a test that
// needs them starts with DV_EXIGE_REFERENCIA_FISCAL()).
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace dv::dfecomponent::testing {

// The text of a file of that folder ("nfce-enderecos.md"); empty when absent.
std::string ArquivoReferenciaFiscal(std::string_view nome);

// Validates an XML document against the schema `pacote`/`arquivo` of that
// folder ("PL_009_V4", "nfe_v4.00.xsd") with libxml2's schema validation.
// OK, or InvalidArgument with every error the validator reported, one a line.
absl::Status ValidaXsd(std::string_view xml, std::string_view pacote, std::string_view arquivo);

}  // namespace dv::dfecomponent::testing
