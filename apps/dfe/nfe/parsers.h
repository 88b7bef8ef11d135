// Normalisation of the stored note: the steps of the input parser that need
// nothing but the note (texts in upper case without accents, codes reduced to
// digits, places and purchase groups dropped when empty), the payment-name
// table, and the package's fixed tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/person/person.pb.h"

namespace dv::nfe {

// Stored kind code of a schema kind ("nfe", "nfce", "nfeentrada"; empty for
// any other value).
std::string_view CodigoDoTipo(::nfe::Tipo tipo);

// tPag code of an exact payment name ("DINHEIRO" → "01" …); empty when the
// name is not in the table.
std::string_view CodigoPagamentoPorNome(std::string_view nome);
// tPag code derived from a (normalised) payment name by the first keyword it
// contains; empty when none matches.
std::string_view CodigoPagamentoDerivado(std::string_view nome);

// (IE, exempt) as stored: "ISENTO"/exempt, digits/not exempt, or empty/not exempt.
std::pair<std::string, bool> NormalizeIeDestinatario(std::string_view ie, bool isento);

// A place whose address is empty after normalising is dropped (false).
bool InputParseLocal(::nfe::Local& local);
// A purchase group whose three texts are empty after normalising is dropped.
bool InputParseCompra(::nfe::Compra& compra);
void InputParseProdutoItem(const ::nfe::Nfe& nota, ::nfe::ItemModel& item);
void InputParseDuplicata(::nfe::DuplicataModel& d);
// Gives the payment an id when it has none.
void InputParsePagamento(::nfe::PagamentoModel& p);
// The recipient's texts (step shared by outgoing and incoming notes).
void InputParsePessoa(::nfe::Pessoa& p);

// The emission-form text the output shows.
std::string_view FormaEmissaoDescricao(std::string_view forma_emissao);

// A note's party from a registry person: names, document, the first address
// (with the state registration for its state) and the first contact.
void PessoaDoCadastro(const ::person::Person& pessoa, ::nfe::Pessoa& p);

}  // namespace dv::nfe
