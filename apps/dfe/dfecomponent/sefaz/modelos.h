// The request templates of this folder (templates/nfe/), rendered with the
// function "xml" that escapes every text they write.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/eventos/descricao.h"
#include "tpl/render.h"

const dv::file::EmbeddedFS& SefazTemplates();

namespace dv::dfecomponent::modelos {

inline absl::StatusOr<std::string> Renderiza(std::string_view caminho, const tpl::Value& dados) {
  tpl::Rendered r = tpl::RenderTemplate(SefazTemplates(), caminho, dados, eventos::FuncoesXml());
  if (!r.status.ok()) return r.status;
  return std::move(r.text);
}

}  // namespace dv::dfecomponent::modelos
