// Registry records a terminal's notes read, as the stand-in cloud delivers
// them: the company's one taxation rule (Simples Nacional), an NCM record and
// the company certificate's entity.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace dv::testing {

inline nlohmann::json RegraSimples() {
  return {{"id", "t1"},
          {"nome", "VENDA SIMPLES"},
          {"cfopSaida", "5102"},
          {"icmsOrigem", "0"},
          {"icmsCstNormal", "102"},
          {"pisCst", "49"},
          {"cofinsCst", "49"},
          {"ipiCst", "99"},
          {"ibsCbsCst", "000"},
          {"ibsCbsClassificacaoTributaria", "000001"}};
}

inline nlohmann::json NcmDeBebidas(const std::string& id, const std::string& codigo) {
  return {{"id", id}, {"codigo", codigo}, {"descricao", "BEBIDAS"}};
}

// The certificate entity "cert1" naming `arquivo`, its bytes in base64.
inline nlohmann::json CertificadoSincronizado(const std::string& arquivo,
                                              const std::string& conteudo_base64) {
  return {{"type", "certificado"},
          {"id", "cert1"},
          {"data", {{"id", "cert1"}, {"arquivoNome", arquivo}, {"conteudo", conteudo_base64}}}};
}

}  // namespace dv::testing
