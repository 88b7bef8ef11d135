// The NFS-e of closed sales documents: their service lines and the product
// lines billed as services become the note's services, with the first
// document's customer as the taker. Pure but for the documents' apportioned
// discounts, recomputed in memory (the note operation stores them after).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dfe/nfse/nfse.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {

::nfse::Nfse MontaNfse(std::vector<::pedido::Pedido>& docs);

// The NFS-e every document is linked to, generated but not yet authorised
// (same id, no key): issuing it again sends that id alone.
std::optional<std::string> NfseGeradaDosPedidos(const std::vector<::pedido::Pedido>& docs);

// An NFS-e number as the documents keep it: 0 unless it is a decimal integer.
int32_t NumeroDaNfse(std::string_view numero);

// An NFS-e situation as the documents keep it: the value's name
// ("SITUACAO_AUTORIZADA"), or its number for a value the enumeration does
// not list.
std::string SituacaoDaNfse(int situacao);

}  // namespace dv::pedido
