// Where an exchange with the tax authority puts its answer: the general
// decoder into the caller's record and, when the record has them, its status
// code and reason (read by the transport to log schema refusals).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/xml_decoder.h"

namespace dv::dfecomponent {

template <class T>
dfeutil::DestinoDaResposta DestinoDe(T& registro) {
  dfeutil::DestinoDaResposta destino;
  destino.Decodifica = [&registro](std::string_view xml) { return DecodeXml(xml, registro); };
  if constexpr (requires {
                  registro.CStat;
                  registro.XMotivo;
                }) {
    destino.Status = [&registro]() -> std::optional<std::pair<dfeutil::CStat, std::string>> {
      return std::make_pair(static_cast<dfeutil::CStat>(registro.CStat),
                            std::string(registro.XMotivo));
    };
  }
  return destino;
}

}  // namespace dv::dfecomponent
