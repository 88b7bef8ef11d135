// The cloud host's settings for the suppliers' notes: the certificate
// authority of the issuers' test certificates trusted for the incoming
// notes ("dfe.entrada.ca_files"), as production trusts ICP-Brasil's.
#pragma once

#include <map>
#include <string>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "tests/support/process.h"

namespace dv::testing::cloudhost_e2e {

// The issuers' authority in PEM, written in `dir`: its path.
inline std::string PemDosEmitentes(const TempDir& dir) {
  return dir.Write("ac-dos-emitentes.pem", dfecomponent::testing::PemDaAutoridadeDosEmitentes());
}

// The host's variables `env` plus a settings file (CONFIG_FILE) that trusts
// the issuers' authority for the incoming notes and holds `yaml` too.
inline std::map<std::string, std::string> ConfiaNosEmitentes(
    const TempDir& dir, std::map<std::string, std::string> env = {}, const std::string& yaml = "") {
  env["CONFIG_FILE"] = dir.Write(
      "config-entradas.yaml",
      absl::StrCat(yaml, "dfe:\n  entrada:\n    ca_files: [\"", PemDosEmitentes(dir), "\"]\n"));
  return env;
}

}  // namespace dv::testing::cloudhost_e2e
