// Repairs of stored imports: product lines and customers that an import left
// without their registry ids, linked again in bulk. Nothing in the service
// calls them; they serve a caller that repairs imported documents.
#pragma once

#include <vector>

#include "absl/status/status.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {
class Service;
}

namespace dv::pedido::importacao {

// Documents listed for the product repair: the most recent ones.
inline constexpr int kDocumentosDoRevinculo = 5000;

// Product lines without product id, over the most recent documents, take
// the id of the registry product of exactly their name (empty when none has
// it). True when documents were saved; every failure is logged and gives false.
bool SincronizaIdsDeProdutos(Service& s, const Context& ctx);

// The customers of the most recent documents (the listing's default page):
// an id that no registry person holds is cleared, then each customer is
// registered and linked again by CPF/CNPJ or name. Only the ids in use are
// looked up; a failed listing of documents or people stops the run with its
// error before anything changes. Otherwise the save's error, or none.
absl::Status VinculaIdsClientes(Service& s, const Context& ctx);

// Clears each customer id that none of pessoas holds.
void RemoveIdsInvalidosDePessoa(std::vector<::pedido::Pedido>& docs,
                                const std::vector<::person::Person>& pessoas);

}  // namespace dv::pedido::importacao
