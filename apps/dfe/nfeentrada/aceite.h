// What an accepted incoming note does to the rest of the company: one stock
// entry per item that moves stock and one payable per instalment, posted
// with the note's own write in one store transaction, and taken back the
// same way by the undo and by the deletion of an accepted note.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/natureza_entrada.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"
#include "google/protobuf/timestamp.pb.h"
#include "validation/validation.h"

namespace dv::nfeentrada {

inline constexpr std::string_view kPermissaoDesfazAceite = "dfe.entrada.desfaz_aceite";
inline constexpr std::string_view kNotaNaoEncontrada = "Nota de entrada não encontrada";
inline constexpr std::string_view kCadastradoPorEstaNota = "Cadastrado por esta nota";

// One payable of an instalment, as the payables service receives it ("pag").
struct ContaPagar {
  std::string pessoaId, pessoaNome, descricao;
  double valor = 0;
  google::protobuf::Timestamp vencimento;
};

// The payables and stock services the acceptance writes through. Each call
// gets the context of the acceptance's transaction and must join it.
struct ClientesDoAceite {
  // The new payable's id.
  std::function<absl::StatusOr<std::string>(const Context&, const ContaPagar&)> criaContaPagar;
  // Not found counts as deleted.
  std::function<absl::Status(const Context&, std::string_view id)> excluiContaPagar;
  std::function<absl::Status(const Context&, const ::produto::AddMovimentacaoEstoqueRequest&)>
      movimentaEstoque;
};

// The item steps of the acceptance, in the order it runs them. An unset
// step takes the incoming-note service's own (links, prices and checks over
// its catalogue); only the supplier's registration has none and does
// nothing unset. Tests and hosts set a step to replace it.
struct PassosDoAceite {
  // Messages that forbid the acceptance (nature, CFOP, unlinked items).
  std::function<std::vector<std::string>(const cfopentrada::Tabela&, validation::Validation&,
                                         const ::nfe::Nfe&)>
      validaNota;
  // Marks the items the user unlinked for registration: item position →
  // the code appended to its supplier's description.
  std::function<std::map<int, std::string>(::nfe::Nfe&)> forcaCadastroProduto;
  std::function<absl::Status(const Context&, ::nfe::Nfe&)> precosVendaAtuais;
  std::function<void(const Context&, const ::config::Config&, ::nfe::ItemModel&)> calculaPrecos;
  std::function<absl::Status(const Context&, ::nfe::Nfe&)> vinculaProdutos;
  std::function<absl::Status(const Context&, ::nfe::Nfe&, bool reativa)> vinculaProdutosInativos;
  // Messages on the linked products' quantities, or the failure to read them.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&, validation::Validation&,
                                                         const ::nfe::Nfe&)>
      validaQuantidadeFracionavel;
  std::function<absl::Status(const Context&, ::nfe::Nfe&)> sincronizaDestinatario;
};

// The stock movements of a note's items ("e" in, else "s" out): linked items
// that move stock, q × factor (3 decimals) when the factor is set.
std::vector<::produto::InputMovimentoEstoque> GeraMovimentacaoEstoque(const ::nfe::Nfe& nota,
                                                                      bool entrada);
// "COMPRA NF %d DUPLICATA %s"
std::string DescricaoDuplicata(const ::nfe::Nfe& nota, const ::nfe::DuplicataModel& d);

// One payable per instalment, its id written into the instalment; the first
// failure stops (the caller's transaction takes the others back).
absl::Status EntradaCadastraContasPagar(const Context& ctx, const ClientesDoAceite& c,
                                        ::nfe::Nfe& nota);
// The instalments' payables deleted and their ids cleared; an empty id is
// skipped, one already gone counts as deleted.
absl::Status EntradaExcluiContasPagar(const Context& ctx, const ClientesDoAceite& c,
                                      ::nfe::Nfe& nota);
// The stock entries of an accepted note, and their reversal while it still
// reads "ACEITA"; nothing for a note without id or all without stock.
absl::Status OnNfeEntradaAceita(const Context& ctx, const ClientesDoAceite& c,
                                const ::nfe::Nfe& nota);
absl::Status OnNfeEntradaExcluida(const Context& ctx, const ClientesDoAceite& c,
                                  const ::nfe::Nfe& nota);

// The supplier's descriptions back without the codes appended for a forced
// registration.
void RestauraNomeOriginalProduto(::nfe::Nfe& nota, const std::map<int, std::string>& codigos);
// The refusal of items that move stock and still have no product; OK when
// every such item is linked.
absl::Status ItensSemCadastroNoAceite(const ::nfe::Nfe& nota);

}  // namespace dv::nfeentrada
