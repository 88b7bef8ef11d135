// Merging open documents of one customer (or one seller) into a new one that
// carries all their lines, and adding documents to such a merge or taking
// them out again. The merge lists its sources in `pedidosVinculados`; each
// source keeps the merge's id in `mesclagemId`.
//
// Every operation holds the record locks of the documents it changes (in id
// order) from the read to the write, and writes the merge and its sources in
// one transaction: a failure leaves neither a merge without its marked
// sources nor a source marked for a merge that was not stored.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kMesclagemCriada[] = "MESCLAGEM CRIADA A PARTIR DOS PEDIDOS: ";
inline constexpr char kOrigemDeMesclagem[] = "ESTE PEDIDO DEU ORIGEM AO PEDIDO NUMERO ";
inline constexpr char kUsadoEmMesclagem[] = "USADO EM MESCLAGEM";
inline constexpr char kVinculoDeOutraMesclagem[] =
    "Pedido selecionado pertence a outra mesclagem! Favor escolher outro.";
// The note of the stock a document added to a deleted merge takes out again.
inline constexpr char kSaidaDaMesclagemExcluida[] = "Saída - Exclusão da mesclagem";
inline constexpr char kVinculadoNaoAltera[] =
    "Pedidos usados em vinculo nao podem ser alterados. Favor alterar o pedido criado a partir "
    "deste.";

// Keys of the lines that add up into one; empty: the line stays apart.
std::string ChaveServico(const ::pedido::Servico& linha);
std::string ChaveProduto(const ::pedido::Produto& linha);
// Lines of one key folded into the first of them, in order of first sight.
void AgregaServicos(google::protobuf::RepeatedPtrField<::pedido::Servico>* linhas);
void AgregaProdutos(google::protobuf::RepeatedPtrField<::pedido::Produto>* linhas);
// Service lines, then product lines.
void AgregaItensMesclagem(::pedido::Pedido* doc);

// The merge's observation ends with the numbers of its sources.
void GeraObsMesclagem(::pedido::Pedido* mescla);
// The source's link appended to the merge, and its observation rewritten.
void VinculaPedidoId(::pedido::Pedido* mescla, const ::pedido::Pedido& origem);
// The merge's customer and seller from the first source that has them.
void MesclagemVinculaCliente(::pedido::Pedido* mescla, const ::pedido::Pedido& origem,
                             bool porVendedor);
// A contract or a reseller's licence charge.
bool CobrancaLicencaRevenda(const ::pedido::Pedido& doc);
// The sentence a source gets, with the time in the machine's zone.
std::string ObsDaOrigem(int32_t numeroDaMescla, absl::Time agora, absl::TimeZone zona);
// The source sentence cut out of a source's observation (normalised).
std::string SemObsDaOrigem(const std::string& obs);

absl::StatusOr<::pedido::MesclaPedidosResponse> MesclaPedidos(
    Service& s, const Context& ctx, const ::pedido::MesclaPedidosRequest& req);
absl::StatusOr<::pedido::AddPedidoVinculadoResponse> AddPedidoVinculado(
    Service& s, const Context& ctx, const ::pedido::AddPedidoVinculadoRequest& req);
absl::StatusOr<::pedido::DeletePedidoVinculadoResponse> DeletePedidoVinculado(
    Service& s, const Context& ctx, const ::pedido::DeletePedidoVinculadoRequest& req);

// Before a document is deleted: a linked source refuses, a merge lets its
// sources go (in the delete's transaction); a source added to the merge
// takes its goods out of stock again, as the merge's delete gives them back.
absl::Status DesvinculaPedidosMesclados(Service& s, const Context& ctx,
                                        const ::pedido::Pedido& doc);

// The write step above as a part of the service.
MontaParte ParteDeMesclagem();

}  // namespace dv::pedido
