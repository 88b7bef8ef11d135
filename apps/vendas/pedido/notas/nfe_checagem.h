// The checks an emission runs over the chosen documents before any note is
// asked for: no second note of a kind while one is authorised, in progress or
// merely generated, and one note only for documents of one customer that
// have something to put on it. Pure: findings go into the collector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/vendas/pedido/pedido.pb.h"
#include "validation/validation.h"

namespace dv::pedido {

// A product note linked to a document.
struct NotaVinculada {
  std::string tipo;  // "NF-e" or "NFC-e"
  std::string id;
  std::string situacao;
  int32_t numero = 0;
};

// The document's live product note: its NF-e, else its NFC-e, neither
// rejected, cancelled nor voided.
std::optional<NotaVinculada> NotaProdutoAtiva(const ::pedido::Pedido& doc);

// One document against the kind of note asked for ("nfe", "nfce", "nfse").
void ValidateEmissao(validation::Validation& v, const ::pedido::Pedido& doc, std::string_view tipo);

// One note for several documents: one customer, something to bill on each,
// and for an NFS-e no document held by another generated note.
void ValidateNotaDeVariosPedidos(validation::Validation& v,
                                 const std::vector<::pedido::Pedido>& docs, std::string_view tipo);

// Every check above, in the emission's order, into one collector.
void ChecagemDaEmissao(validation::Validation& v, const std::vector<::pedido::Pedido>& docs,
                       std::string_view tipo);

}  // namespace dv::pedido
