// Revoked NCM codes: the message that stops a note whose products or
// categories still use one (with up to five replacement codes, their
// descriptions shortened to what tells them apart), and the codes picked out
// of a tax-authority rejection, published for the NCM registry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/eventbus/eventbus.h"
#include "base/context.h"

namespace dv::nfe {

// One text: per revoked code its sentence and its substitutes, then what to do.
std::string MensagemNcmDescontinuado(const std::vector<::produto::Produto>& produtos,
                                     const std::vector<::Categoria>& categorias,
                                     const std::map<std::string, ::Ncm>& ncmPorCodigo,
                                     const std::vector<std::string>& descontinuados);
std::vector<std::string> FormataSubstitutos(const std::vector<::NcmSubstituto>& substitutos);
int NiveisComuns(const std::vector<::NcmSubstituto>& substitutos);
std::string DescricaoSemNiveis(std::string_view descricao, int niveis);
// The NCM codes of the items a rejection text names ("nItem: 3"), each once.
std::vector<std::string> NcmInexistenteCodigos(std::string_view motivo, const ::nfe::Nfe& nota);
// Publishes "EVENT_NCM_DESACTIVATED" with the codes on the event bus and
// returns at once; ctx must outlive the request. Nothing for an empty list.
void PublishNcmDesactivated(eventbus::Service& bus, const Context& ctx,
                            const std::vector<std::string>& codigos);

}  // namespace dv::nfe
