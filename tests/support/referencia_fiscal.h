// The tax authority's published files that some tests check against: the
// layout-4.00 schema packages (PL_009_V4, and PL_010_V1.30 of the tax
// reform) and the NFC-e consultation-address table. They are not part of the
// checkout: the folder comes from DV_FISCAL_REF (relative to the checkout
// when not absolute), by default ../shared/fiscal-ref beside the checkout.
// As with the test servers (servico_de_teste.h), a test that needs the folder
// and does not find it fails naming it when CI is set, and elsewhere is
// skipped with the same message.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/paths.h"
#include "tests/support/servico_de_teste.h"

namespace dv::testing {

inline std::string PastaReferenciaFiscal() {
  const std::filesystem::path raiz = SourceDir();
  if (const char* v = std::getenv("DV_FISCAL_REF"); v != nullptr && *v != '\0') {
    return (raiz / v).lexically_normal().string();  // an absolute v replaces raiz
  }
  // A work tree sits one folder deeper than the checkout it was made from.
  const std::filesystem::path beside = raiz / "../shared/fiscal-ref";
  const std::filesystem::path worktree = raiz / "../../shared/fiscal-ref";
  if (!std::filesystem::is_directory(beside) && std::filesystem::is_directory(worktree)) {
    return worktree.lexically_normal().string();
  }
  return beside.lexically_normal().string();
}

inline std::string MensagemSemReferenciaFiscal(const std::string& pasta) {
  return "referência fiscal ausente em " + pasta +
         ": é a pasta dos arquivos publicados pela autoridade fiscal (o pacote de esquemas "
         "PL_009_V4 do leiaute 4.00 da NF-e, o PL_010_V1.30 da reforma tributária e a tabela "
         "de endereços de consulta da NFC-e, nfce-enderecos.md); aponte DV_FISCAL_REF para ela "
         "(padrão: ../shared/fiscal-ref ao lado do projeto)";
}

}  // namespace dv::testing

// Ends the test when the folder of the published files is missing.
#define DV_EXIGE_REFERENCIA_FISCAL()                                         \
  do {                                                                       \
    const std::string dv_pasta_ = ::dv::testing::PastaReferenciaFiscal();    \
    if (!std::filesystem::is_directory(dv_pasta_)) {                         \
      DV_ENCERRA_SEM(::dv::testing::MensagemSemReferenciaFiscal(dv_pasta_)); \
    }                                                                        \
  } while (0)
