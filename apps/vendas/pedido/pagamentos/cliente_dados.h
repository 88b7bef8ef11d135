// Customer data of a sales document kept in step with the people registry,
// both ways: registry to document (names, documents, e-mail, address) and, at
// closing, document to registry (find or register the customer, complete the
// record, tag it as a customer). The registry is reached through the
// functions of `AdaptadorDePessoas`, so these rules run without a service.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {

inline constexpr char kTagCliente[] = "customer";
inline constexpr char kEnderecoPrincipal[] = "Principal";

// The registry operations the customer rules need. An unset function
// answers Unimplemented.
struct AdaptadorDePessoas {
  std::function<absl::StatusOr<::person::GetResponse>(const std::string& id)> get;
  std::function<absl::StatusOr<::person::ListResponse>(const std::string& cpfCnpj)> porCpfCnpj;
  std::function<absl::Status(const ::person::Person& pessoa)> update;
  std::function<absl::StatusOr<::person::Person>(const ::person::Person& pessoa)> create;
};

// Reads the stored version of a document (NotFound when there is none).
using LePedidoGuardado = std::function<absl::StatusOr<::pedido::Pedido>(const std::string& id)>;

// Any of street, number, district, city, city code or state missing.
bool EnderecoIncompleto(const ::pedido::Pessoa* pessoa);
// Equal after normalising, or one ends with a blank and the whole other.
bool SameStreet(std::string_view a, std::string_view b);
// Same postal code as typed, same street, same number (or either empty).
bool SameAddress(const ::person::Address& endereco, const ::pedido::Pessoa& pessoa);

// Registry to document: names, documents, first contact, first address, IE.
void SetPessoaFromPerson(::pedido::Pessoa* pessoa, const ::person::Person* person);

// Refreshes a pending document's customer from the registry; `force` makes the
// registry address replace the typed one. A registry person without address
// keeps the typed address only when the stored document had the same customer.
absl::Status SetDadosPessoa(::pedido::Pedido* doc, bool force, const AdaptadorDePessoas& cadastro,
                            const LePedidoGuardado& guardado);

// Finds the document's customer in the registry (by id, then CPF/CNPJ),
// completes that record from the document, or registers a new one; the
// customer's id becomes the registry's.
absl::Status GaranteCadastroPessoa(::pedido::Pedido* doc, const AdaptadorDePessoas& cadastro);

// Adds the "customer" tag to a registry person that lacks it.
absl::Status MarkAsCustomer(const std::string& personId, const AdaptadorDePessoas& cadastro);

// The closing's share: registers a typed customer that is not one-off, tags
// it; failures are logged and never stop the closing.
void CadastraClienteNoFechamento(::pedido::Pedido* doc, const AdaptadorDePessoas& cadastro);

// Registry ids of every person on the document, without repeats: customer,
// seller, partnership, holder, dependant, professional, requesting professional.
std::vector<std::string> CollectPersonIdsForSync(const ::pedido::Pedido& doc);
// Copies the registry data of those persons into the document.
void ApplyCadastroToPedido(::pedido::Pedido* doc,
                           const std::map<std::string, ::person::Person>& pessoas);

// FailedPrecondition when a synchronised document still has no registered customer.
absl::Status ValidaClienteSincronizado(const ::pedido::Pedido& doc);

}  // namespace dv::pedido
