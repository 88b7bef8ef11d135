// Master-data look-ups of the note service: products by names and by ids,
// categories and taxation records by ids. Each keeps only the non-empty
// entries of its input, calls nothing when none is left, and answers an empty
// result together with the call's error when the call fails.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::nfe {

// The List operations of the clients the look-ups read through. An unset
// client answers nothing (the terminal fills the product one from its local
// registry; categories, taxation rules and NCM stay empty until the items
// of the note need them).
struct ClientesDeCadastro {
  std::function<absl::StatusOr<::produto::ListProdutoResponse>(
      const Context&, const ::produto::ListProdutoRequest&)>
      ListaProdutos;
  std::function<absl::StatusOr<::ListCategoriaResponse>(const Context&,
                                                        const ::ListCategoriaRequest&)>
      ListaCategorias;
  std::function<absl::StatusOr<::tributacao::ListTributacaoResponse>(
      const Context&, const ::tributacao::ListTributacaoRequest&)>
      ListaTributacoes;
  // Writes a catalogue product (the cloud's product service; the terminal
  // leaves it unset).
  std::function<absl::Status(const Context&, const ::produto::UpdateProdutoRequest&)>
      AtualizaProduto;
  // NCM records by code (`ncm` of the request).
  std::function<absl::StatusOr<::ListNcmResponse>(const Context&, const ::ListNcmRequest&)>
      ListaNcms;
};

inline constexpr int kLimiteDeProdutos = 1000;

class ConsultasDeCadastro {
 public:
  explicit ConsultasDeCadastro(ClientesDeCadastro clientes) : c_(std::move(clientes)) {}

  // The clients themselves, for look-ups of their own (the incoming notes'
  // linking asks by barcode, by name and by the main search).
  const ClientesDeCadastro& clientes() const { return c_; }

  std::pair<std::vector<::produto::Produto>, absl::Status> ListProdutosByNomes(
      const Context& ctx, const std::vector<std::string>& nomes) const;
  std::pair<std::vector<::produto::Produto>, absl::Status> ListProdutoByIds(
      const Context& ctx, const std::vector<std::string>& ids) const;
  std::pair<std::vector<::Categoria>, absl::Status> GetCategoriasByIds(
      const Context& ctx, const std::vector<std::string>& ids) const;
  std::pair<std::vector<::tributacao::Tributacao>, absl::Status> FindTributacoesByIds(
      const Context& ctx, const std::vector<std::string>& ids) const;
  // The NCM records of the codes, in the answer's order.
  std::pair<std::vector<::Ncm>, absl::Status> ListNcmsByCodigos(
      const Context& ctx, const std::vector<std::string>& codigos) const;

 private:
  ClientesDeCadastro c_;
};

}  // namespace dv::nfe
