// CFOP of note items for the note's direction and destination, the ICMS
// situation an entry item takes from its CFOP, and the unit conversion an
// item records from its product.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/dfe/cfopentrada/cfopentrada.pb.h"
#include "apps/dfe/cfopentrada/tabela.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::nfe {

// The incoming-CFOP records service (none on the terminal).
using ListaCfopsEntrada = std::function<absl::StatusOr<::cfopentrada::ListCfopEntradaResponse>(
    const Context&, const ::cfopentrada::ListCfopEntradaRequest&)>;

// The conversion table from the company's records (up to 500) over the
// default rows; no records, or no service, give the default table. A failed
// read is an internal error "falha ao consultar a conversão de CFOP de
// entrada: …".
absl::StatusOr<cfopentrada::Tabela> ConversoesCfop(const Context& ctx,
                                                   const ListaCfopsEntrada& lista);

// The CFOP for a direction ("e" entry, anything else exit) between two UFs:
// first digit 1/2 (entry) or 5/6 (exit) by whether the UFs differ; on an
// entry, the table's entry suffix unless the suffix is its own use-and-
// consumption one; on an exit "6405" becomes "6404". Empty stays empty.
std::string ConverteCfopGrpc(const cfopentrada::Tabela* tabela, std::string_view cfop,
                             std::string_view ufOrigem, std::string_view ufDestino,
                             std::string_view tipoOperacao);

// Entry items only: the ICMS code of the table row of the CFOP's last three
// digits (CSOSN under the simplified regimes, else CST), when the row has one.
void AplicaSituacaoIcmsDoCfop(const cfopentrada::Tabela* tabela, ::nfe::ItemModel& item,
                              std::string_view tipoOperacao, bool simples);

// CFOP, entry ICMS situation and IPI CST of an item for the note's direction.
// Origin: the pick-up place's UF, else the company's; destination: the
// delivery place's UF, else the recipient's (none: taken as the origin, an
// internal operation).
void AplicaTipoOperacaoNoItem(const cfopentrada::Tabela* tabela, const ::nfe::Nfe& nota,
                              ::nfe::ItemModel& item, std::string_view ufEmpresa, bool simples);

// Items whose CFOP points the other way (1/2 on an exit, 5/6 on an entry)
// are turned to the note's direction; other CFOPs are left alone.
void AcertaItensNoSentidoDaNota(const cfopentrada::Tabela* tabela, ::nfe::Nfe& nota,
                                std::string_view ufEmpresa, bool simples);

// The product's unit as the item's conversion unit when the units differ
// (ignoring case); nothing when the product has no unit.
void DefineConversaoUnPeloProduto(::nfe::ItemModel& item, const ::produto::Produto& produto);

}  // namespace dv::nfe
