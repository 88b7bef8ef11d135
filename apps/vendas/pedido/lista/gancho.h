// The before-list hook of sales documents: the typed fields of a
// ListPedidoRequest as filter conditions, the default kind, quote situation
// and order, the virtual conditions, and the operator's own-documents
// visibility. `BuscaDoCaixa` wraps it on the terminal with the counter's
// search (CPF/CNPJ, number, name, product).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/lista/filtros.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "base/ligacao.h"

namespace dv::pedido::lista {

struct Lista {
  ::pedido::TipoMovimentacao tipo = ::pedido::TIPO_PEDIDO;
  Dialeto dialeto = Dialeto::kCaixa;
  // Whether the request's user holds a permission key.
  std::function<bool(const Context&, std::string_view chave)> tem_permissao;
  // The person of a user id ("" when none); errors end the list.
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view user_id)>
      pessoa_do_usuario;
  // The products of the given categories; unset: a category filter is refused.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&,
                                                         const std::vector<std::string>&)>
      produtos_das_categorias;
  // The person-type filter; unset: a "pessoaTipo" condition is refused.
  std::function<absl::Status(const Context&, ::Filter*)> filtro_tipo_pessoa;
  // The billing service's list under a filter: each billing's `originId`, in
  // order; unset (the terminal): a "statusCobranca" condition is refused.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const ::Filter&)>
      origens_das_cobrancas;
};

// The most billings a billing-status condition looks at.
inline constexpr int kCobrancasPorStatus = 10000;

// A "statusCobranca" condition becomes the documents billed in those states:
// `id` IN the distinct origins of up to kCobrancasPorStatus billings whose
// `status` is one of its values, or `id` EQUALS "" (nothing) when none is.
// A failed list is internal "falha ao buscar as cobranças pelo status: ".
absl::Status AplicaFiltroStatusCobranca(const Lista& l, const Context& ctx, ::Filter* f);

// The hook's parts as one edition wires them: each set, or left out by
// that edition with its reason in `nao_aqui`; otherwise the wiring fault,
// naming each part ("tem_permissao", "pessoa_do_usuario",
// "produtos_das_categorias", "filtro_tipo_pessoa", "origens_das_cobrancas").
absl::Status ConfereLigacao(const Lista& l, const NaoAqui& nao_aqui);

// The stored `tipo` code of a kind ("ped", "orc", "os", "cart", else the name).
std::string CodigoPorTipo(::pedido::TipoMovimentacao t);

absl::Status OnBeforeList(const Lista& l, Context& ctx, ::pedido::ListPedidoRequest& req);

// The terminal's wrapper: the main text leaves the filter before the hook
// runs and comes back as the counter's own search conditions.
absl::Status BuscaDoCaixa(const Lista& l, Context& ctx, ::pedido::ListPedidoRequest& req);

// The seller visibility of l's kind on a filter of the dialect's store: the
// own documents of the user's person unless the user may see every one.
absl::Status FiltraVisibilidade(const Lista& l, const Context& ctx, ::Filter* f);

// The own-documents restriction for person p.
void AplicaVisibilidadePropria(::Filter* f, const std::string& p, bool sem_todos_usuarios,
                               bool sem_todos_tecnicos);

inline constexpr char kSemPessoa[] = "falha ao buscar pessoa do usuario logado: ";

}  // namespace dv::pedido::lista

#include "dao/sqlite/json/sqldatabase.h"

namespace dv::pedido::lista {

// The expression indexes of the counter's common sales lists: the default
// list (kind, newest first), by situation, by creation day, by customer, by
// CPF/CNPJ, by number, by the sale's local code and by the start of the
// customer's names (lowered, for the name search's "starts with").
std::vector<dao::sqlitejson::Options::Indice> IndicesDaLista();

// The line members the store keeps in its table of array values (product
// code, product id): a search by number or product code, and the product
// filter, then start from the index instead of every sale's lines.
std::vector<std::string> ValoresDaLista();

// The text members the store keeps in its trigram table: the lines' product
// names, whose "contains" in the counter's name search no B-tree answers.
// With the customer's names searched by their start through IndicesDaLista,
// every member of the search's OR group is then answered by an index, and a
// name nobody has no longer reads every sale (figures in bench/README.md).
std::vector<std::string> TextosDaLista();

}  // namespace dv::pedido::lista
