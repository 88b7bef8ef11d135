// The kinds of note checked against the company's maximum value per note,
// with the approval that lets one above it through: the approval type, the
// model's label, the permission of who approves and its group. Incoming
// notes have none and are never checked.
#pragma once

#include "apps/dfe/nfe/nfe.pb.h"

namespace dv::nfe {

struct LiberacaoValorMaximo {
  const char* tipo;
  const char* modelo;
  const char* permissao;
  const char* grupo;
};

inline const LiberacaoValorMaximo* LiberacaoDoValorMaximo(::nfe::Tipo tipo) {
  static constexpr LiberacaoValorMaximo kNfe{"dfe.nfe.valor_maximo", "NF-e",
                                             "dfe.nfe.libera_valor_maximo", "Dfe/Nfe"};
  static constexpr LiberacaoValorMaximo kNfce{"dfe.nfce.valor_maximo", "NFC-e",
                                              "dfe.nfce.libera_valor_maximo", "Dfe/Nfce"};
  if (tipo == ::nfe::TIPO_NFE) return &kNfe;
  if (tipo == ::nfe::TIPO_NFCE) return &kNfce;
  return nullptr;
}

}  // namespace dv::nfe
