/*
 * Adds, changes and removes the lines of a sales document and applies price tables to them. The
 * line operations read the stored document under a lock, change the copy in memory, run the checks
 * and the change guard, move the stock and only then save, so a refused change is never written.
 * New lines pass through PrepareProductItem, which prices, calculates and validates them; changed
 * lines turn the difference between old and new quantity and serials into stock movements that can
 * be undone. The price table functions work on the document in memory and leave saving to their
 * caller, except AplicaTabelaPreco, which is a whole operation.
 */
#include "apps/vendas/pedido/linhas.h"

#include <absl/time/clock.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/str_cat.h"
#include "apps/config/service.h"
#include "apps/estoque/produto/regras.h"
#include "apps/eventbus/eventbus.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/escrita.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/travas.h"
#include "apps/vendas/pedido/validation.h"
#include "base/log.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/status_errors.h"
#include "list/list.h"
#include "number/number.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using types::Agora;

// A KSUID: 27 base-62 characters.
bool EhKsuid(std::string_view s) {
  // This test decides whether a price table is a registered one, known by its id, or a built-in
  // one known by name. Names such as "aprazo" and "atacado" are far shorter than 27 characters, so
  // the two cannot be confused.
  if (s.size() != 27) return false;
  for (char c : s) {
    // The cast is required: passing a negative char to isalnum is undefined behaviour.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The change guard of closed documents and of open ones waiting for a
// decision, on the new version of the document.
// `livre`: the stored document, read under the lock still held, passes any
// change (DocumentoTravado::LivreAoLer), so it is not read again.
absl::Status Guarda(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                    bool livre = false) {
  if (livre) return absl::OkStatus();
  // Two kinds of result come back: the status when the check itself could not run, and the
  // findings collected in v, which InvalidArgument turns into the refusal.
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = ValidaAlteracaoPedido(s, ctx, v, doc, true); !st.ok()) return st;
  return v.InvalidArgument();
}

// Stamps the update time right before the write. For a stored document the caller must still hold
// the lock it was read under, or a change made in between could be overwritten.
absl::Status Salva(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  Agora(doc.mutable_updatedat());
  return s.PedidoServer->dao().Update(ctx, doc, {});
}

// The stock exit of the line as sent (a grouped add moves only the
// quantity just added).
absl::Status Movimenta(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                       ::pedido::Produto linha, double quantidade, std::string_view texto) {
  // The line arrives by value, so changing its quantity leaves the document alone. When 3 are
  // added to a line of 2, the document's line says 5 and the stock exit moves 3.
  linha.set_quantidade(quantidade);
  return AddMovimentoEstoque(s, ctx, doc, {&linha}, true, texto);
}

// The products' total after a line left: the sum of the lines that stay.
void SomaProdutos(::pedido::Pedido& doc) {
  // Adds the lines up from zero, so the result does not depend on the total the document had
  // before, and rounds once at the end. AplicaTabelaPreco calls it after repricing the lines and
  // before CalculaTotalPedido.
  double total = 0;
  for (const auto& l : doc.produtos()) total += l.valortotal();
  doc.set_valortotalproduto(number::RoundScaled(total, 2));
}

}  // namespace

// Picks the product's own price for a built-in table, with four decimals. Any other name, the
// empty one included, gets the cash price, so callers must sort out registered table ids
// beforehand.
double GetPrecoOrininalByTabela(std::string_view tabela, const ::produto::Produto& produto) {
  if (tabela == "aprazo") return number::RoundScaled(produto.precovendaaprazo(), 4);
  if (tabela == "atacado") return number::RoundScaled(produto.precovendaatacado(), 4);
  return number::RoundScaled(produto.valorunitario(), 4);
}

// Keeps the refusals the user can act on (invalid argument, failed precondition, not found) with
// their own code and text. Any other failure becomes an internal error that says the price table
// lookup was the step that failed.
absl::Status ErroDaTabelaPreco(const absl::Status& st) {
  if (st.ok() || absl::IsInvalidArgument(st) || absl::IsFailedPrecondition(st) ||
      absl::IsNotFound(st)) {
    return st;
  }
  return absl::InternalError(
      absl::StrCat("falha ao consultar a tabela de preço: ", grpcutil::ErrorMessage(st)));
}

namespace {

// The channel a document's kind asks a price table for.
::tabelapreco::Canal CanalDoTipo(std::string_view tipo) {
  // Kinds other than these three, such as "cart", ask without a specific channel.
  if (tipo == "ped") return ::tabelapreco::CANAL_PEDIDO;
  if (tipo == "orc") return ::tabelapreco::CANAL_ORCAMENTO;
  if (tipo == "os") return ::tabelapreco::CANAL_ORDEM_SERVICO;
  return ::tabelapreco::CANAL_UNSPECIFIED;
}

// Live payments (neither cancelled nor failed) keep the prices as they are.
bool SemPagamentoVivo(const ::pedido::Pedido& doc) {
  // One payment still standing is enough to answer false; a document without payments answers
  // true.
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() != "CANCELADO" && p.situacao() != "FALHA") return false;
  }
  return true;
}

}  // namespace

// Prices several products under one table and returns them by product id. Built-in tables are
// answered from the catalogue data at hand, registered ones by a single call to the price table
// service. A product the service gives no price for is absent from the map, so callers must handle
// a missing key.
absl::StatusOr<std::map<std::string, double>> PrecosDaTabela(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc, std::string_view tabela,
    const std::vector<const ::produto::Produto*>& produtos) {
  std::map<std::string, double> out;
  if (!EhKsuid(tabela)) {
    for (const auto* p : produtos) out[p->id()] = GetPrecoOrininalByTabela(tabela, *p);
    return out;
  }
  // Nothing to price, so the call to the service is spared.
  if (produtos.empty()) return out;
  ::tabelapreco::ResolvePrecosRequest req;
  req.set_tabela_id(std::string(tabela));
  // The customer and the sales channel go along with the table id, and each product is sent with
  // its category, brand, costs and three own prices, so the service can resolve the prices without
  // reading the catalogue.
  req.set_cliente_id(doc.pessoa().id());
  req.set_canal(CanalDoTipo(doc.tipo()));
  for (const auto* p : produtos) {
    auto* r = req.add_produtos();
    r->set_produto_id(p->id());
    r->set_categoria_id(p->categoriaid());
    r->set_preco_avista(p->valorunitario());
    r->set_preco_aprazo(p->precovendaaprazo());
    r->set_preco_atacado(p->precovendaatacado());
    r->set_preco_custo(p->precocusto());
    r->set_custo_medio(p->customedio());
    r->set_marca_id(p->fabricanteid());
  }
  auto r = s.tabelasDePreco->ResolvePrecos(ctx, req);
  if (!r.ok()) return ErroDaTabelaPreco(r.status());
  for (const auto& p : r->precos()) out[p.produto_id()] = p.preco();
  return out;
}

// The single-product form of PrecosDaTabela. A product the table has no price for comes back as 0,
// not as an error.
absl::StatusOr<double> PrecoDaTabela(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                     std::string_view tabela, const ::produto::Produto& produto) {
  auto precos = PrecosDaTabela(s, ctx, doc, tabela, {&produto});
  if (!precos.ok()) return precos.status();
  auto it = precos->find(produto.id());
  return it == precos->end() ? 0.0 : it->second;
}

::pedido::Produto* AgrupaItemExistente(::pedido::Pedido& doc, const ::pedido::Produto& nova) {
  // Looks for a line the new one can be merged into and adds the quantity there; null means the
  // caller must add a separate line. Loaned goods and fuel lines, known by their nozzle number,
  // always stay on their own. The pointer returned points into the document and does not outlive a
  // change to its list of lines.
  if (nova.comodato() || !nova.postonumbico().empty()) return nullptr;
  for (auto& l : *doc.mutable_produtos()) {
    if (l.produtoid() != nova.produtoid() ||
        l.variation_product_id() != nova.variation_product_id())
      continue;
    // A new line without a price fits whatever price the existing line has; with a price, both
    // must be equal. Adding 2 at 10.00 thus joins a line of 1 at 10.00, making 3, but not one at
    // 9.50.
    if (nova.valorunitario() != 0 && l.valorunitario() != nova.valorunitario()) continue;
    l.set_quantidade(number::RoundScaled(l.quantidade() + nova.quantidade(), 5));
    return &l;
  }
  return nullptr;
}

// Turns a line as sent into one ready for the document: it checks the product, clears the
// calculated fields, sets the price, calculates and validates. The line is returned, not added.
// The document is handed to the calculations for writing, so a caller that only wants a trial
// passes a copy, as AddProduct does before grouping. When catalogo is given, it receives the
// product that was read.
absl::StatusOr<::pedido::Produto> PrepareProductItem(Service& s, const Context& ctx,
                                                     const ::config::Config* cfg,
                                                     ::pedido::Pedido& doc, ::pedido::Produto linha,
                                                     bool estoque, ::produto::Produto* catalogo,
                                                     bool montagem) {
  // Stays empty for a loose line, one without a product id; the steps below test it to tell the
  // two kinds apart.
  std::optional<::produto::Produto> produto;
  if (linha.produtoid().empty()) {
    // Without a configuration, loose lines are refused as if the setting were off.
    if (cfg == nullptr || !cfg->vendas().permite_produto_avulso()) {
      return absl::InvalidArgumentError(kProdutoAvulsoDesligado);
    }
  } else {
    ::produto::ListProdutoRequest req;
    req.add_ids(linha.produtoid());
    auto lista = GetProducts(s, ctx, req);
    if (!lista.ok()) return lista.status();
    if (lista->empty()) return absl::NotFoundError(kProdutoForaDoCadastro);
    produto = lista->front();
    if (produto->insumo()) {
      return absl::InvalidArgumentError("O produto '" + produto->nome() +
                                        "' é insumo (matéria-prima) e não pode ser vendido.");
    }
    auto v = validation::Validation::NewWithContext(ctx);
    if (auto st =
            dv::produto::ValidateMovimentoQuantidadeFracionavel(v, &*produto, linha.quantidade());
        !st.ok()) {
      return st;
    }
    // Quantity errors are reported here, before any pricing is done for a line that would be
    // refused anyway.
    if (auto st = v.InvalidArgument(); !st.ok()) return st;
  }
  Agora(linha.mutable_createdat());
  *linha.mutable_updatedat() = linha.createdat();
  // These are results, not input. They are zeroed so that values sent with the request cannot
  // survive when a later step leaves one of them alone.
  linha.set_valorsubtotal(0);
  linha.set_valortotal(0);
  linha.set_comissaovalor(0);
  linha.set_descontorateado(0);
  linha.set_diferencavalorvenda(0);
  linha.set_valorunitariooriginal(0);
  double preco = 0;
  if (produto) {
    // The price is always looked up in the document's table, even when the line arrives with a
    // table name of its own, which is kept.
    auto p = PrecoDaTabela(s, ctx, doc, doc.tabelapreco(), *produto);
    if (!p.ok()) return p.status();
    preco = *p;
    if (linha.tabelapreco().empty()) linha.set_tabelapreco(doc.tabelapreco());
    // Price 0 means none was typed, and the table's price is used. A typed price stays, with the
    // table's kept beside it: for 8 typed against 10 in the table, the line sells at 8 and its
    // original price is 10.
    if (linha.valorunitario() == 0) linha.set_valorunitario(preco);
    if (linha.valorunitario() != preco) linha.set_valorunitariooriginal(preco);
    // Must come after the pricing above: for a composite product this replaces the unit price by
    // the sum of its components.
    if (auto st = SetDadosProdutoComposto(s, ctx, linha); !st.ok()) return st;
    // The interval the customer last had for this product wins over the
    // catalogue's.
    if (linha.recompra_dias() == 0) {
      auto dias =
          RecompraDiasDoItem(s, ctx, doc, kCaminhoProduto, produto->id(), produto->recompra_dias(),
                             linha.quantidade(), produto->recompra_por_quantidade());
      if (!dias.ok()) return dias.status();
      linha.set_recompra_dias(*dias);
    }
    InputParseProdutoItemBaseadoProduto(&linha, *produto);
  }
  InputParseProdutoItem(&linha);
  if ((linha.comodato() || linha.locacao()) && linha.valor_reposicao() <= 0) {
    // A loaned or rented line without a replacement value takes the product's unit price; a loose
    // line has no product to take it from and gets 0.
    linha.set_valor_reposicao(produto ? produto->valorunitario() : 0);
  }
  // While a document is being created, lines use their own calculation, and
  // AdicionaProdutoNaCriacao follows it with CalculaTotaisDaMontagem. The flag and that call
  // belong together.
  if (montagem) {
    CalculaProdutoDaMontagem(&doc, &linha);
  } else {
    CalculaProduto(&doc, &linha);
  }
  auto v = validation::Validation::NewWithContext(ctx);
  // Validation comes after the calculation so that it sees the final price and totals, not the
  // ones that were sent.
  if (auto st = ValidateProduto(s, ctx, v, cfg, doc, linha, produto ? &*produto : nullptr, estoque);
      !st.ok()) {
    return st;
  }
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  // Composite products are left out, since their price comes from the components and not from the
  // table. For the others the difference is signed: sold at 8 against a table price of 10 gives
  // -2. A loaned line counts as no difference.
  if (produto && !produto->composto()) {
    linha.set_valorunitariooriginal(preco);
    linha.set_diferencavalorvenda(
        linha.comodato() ? 0 : number::RoundScaled(linha.valorunitario() - preco, 3));
  }
  // Filled only once the line has passed every check, so after an error the caller's variable is
  // unchanged.
  if (catalogo != nullptr && produto) *catalogo = *produto;
  return linha;
}

namespace {

// The attendant of the first fuel line sold becomes the seller; true when
// the seller changed.
bool FrentistaComoVendedor(::pedido::Pedido& doc, const ::pedido::Produto& linha) {
  // Must run before the new line enters the document. Once it was there, the loop below would find
  // its own attendant and the seller would never be set.
  if (linha.postofrentistaid().empty()) return false;
  for (const auto& l : doc.produtos()) {
    if (!l.postofrentistaid().empty()) return false;
  }
  auto* v = doc.mutable_vendedor();
  // Cleared first so that no other detail of the previous seller stays next to the new id and
  // name; AddProduct then calls EnsureDadosVendedor.
  v->Clear();
  v->set_id(linha.postofrentistaid());
  v->set_nome(linha.postofrentistanome());
  return true;
}

// The repurchase interval of a line: 0 without a base interval; per unit
// times the quantity when the catalogue says so; whole days, at least one.
int32_t RecompraDoItem(int32_t base, double quantidade, bool porQuantidade) {
  // With a base of 10 days per unit, 2.5 units give 25 days. A base of 1 day and 0.2 units round
  // to 0, which the lower limit raises to 1, because 0 would read as no interval.
  if (base <= 0) return 0;
  const double dias = porQuantidade ? base * quantidade : base;
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(dias)));
}

// Days per unit of the old quantity, times the new one.
int32_t RecompraEscalada(int32_t dias, double qtdAntiga, double qtdNova) {
  // Keeps the rate the line already had: 30 days for 2 units is 15 per unit, so 3 units give 45.
  // The old quantity must be above zero, which both callers check before dividing by it here.
  const double porUnidade = dias / qtdAntiga;
  if (porUnidade <= 0) return 0;
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(porUnidade * qtdNova)));
}

}  // namespace

// Reads the products in one request and indexes them by id. An id that was not found is missing
// from the map without an error, so callers must look before using it.
absl::StatusOr<std::map<std::string, ::produto::Produto>> GetProdutoAgrupadoPorIds(
    Service& s, const Context& ctx, const std::vector<std::string>& ids) {
  std::map<std::string, ::produto::Produto> out;
  ::produto::ListProdutoRequest req;
  for (const auto& id : ids) req.add_ids(id);
  auto lista = GetProducts(s, ctx, req);
  if (!lista.ok()) return lista.status();
  for (auto& p : *lista) out[p.id()] = std::move(p);
  return out;
}

// Prices a composite line from its components: each one gets an id, its original price, its
// measure and its total, and the line's unit price becomes the sum of those totals. Other lines
// pass through unchanged. The line is altered as the loop goes, so after an error it must be
// discarded.
absl::Status SetDadosProdutoComposto(Service& s, const Context& ctx, ::pedido::Produto& linha) {
  if (linha.produtoid().empty() || !linha.composto()) return absl::OkStatus();
  // The loop adds onto this value, so it has to start at zero; the price sent for the line is
  // dropped.
  linha.set_valorunitario(0);
  std::vector<std::string> ids;
  for (const auto& e : linha.composicao()) ids.push_back(e.produtoid());
  // Filled on first need and kept for the rest of the loop. A composition whose prices are all
  // known costs no catalogue read, and any other costs one.
  std::optional<std::map<std::string, ::produto::Produto>> catalogo;
  for (auto& e : *linha.mutable_composicao()) {
    if (e.id().empty()) e.set_id(str::Uuid());
    if (e.valorunitariooriginal() == 0 && e.tipo() == "produto") {
      if (!catalogo) {
        auto c = GetProdutoAgrupadoPorIds(s, ctx, ids);
        if (!c.ok()) return c.status();
        catalogo = std::move(*c);
      }
      auto it = catalogo->find(e.produtoid());
      // Refusing is necessary here: without the product there is no original price, and the
      // component would count as free in the sum.
      if (e.produtoid().empty() || it == catalogo->end()) {
        return absl::NotFoundError("Produto '" + e.nome() +
                                   "' não encontrado para setar o valor unitario na composicao");
      }
      e.set_valorunitariooriginal(it->second.valorunitario());
      // A price already typed for the component is kept; only a missing one is filled from the
      // catalogue.
      if (e.valorunitario() == 0) e.set_valorunitario(it->second.valorunitario());
    }
    // A length marks a component sold by area. Its price follows from the measure: 1.50 by 2.00 is
    // 3 square metres, which at an original price of 40 makes 120 per piece, and two pieces add
    // 240 to the line. A typed unit price is replaced in this case.
    if (e.comprimento() > 0) {
      if (e.un() != "M2") {
        return absl::InvalidArgumentError(
            "O Produto '" + e.nome() +
            "' não pode ter comprimento, medidas só podem ser usadas em produtos com "
            "unidade M2");
      }
      // The sides are rounded before they are multiplied, so the stored measure can be reproduced
      // from the stored length and width.
      e.set_comprimento(number::RoundScaled(e.comprimento(), 2));
      e.set_largura(number::RoundScaled(e.largura(), 2));
      e.set_medida(number::RoundScaled(e.largura() * e.comprimento(), 5));
      e.set_valorunitario(number::RoundScaled(e.medida() * e.valorunitariooriginal(), 2));
    } else {
      e.set_valorunitario(number::RoundScaled(e.valorunitario(), 2));
    }
    e.set_quantidade(number::RoundScaled(e.quantidade(), 2));
    e.set_valortotal(number::RoundScaled(e.quantidade() * e.valorunitario(), 2));
    // Rounded at each addition so that binary fractions do not build up over a long composition.
    linha.set_valorunitario(number::RoundScaled(linha.valorunitario() + e.valortotal(), 2));
  }
  return absl::OkStatus();
}

// Adjusts the repurchase interval after AgrupaItemExistente has merged a quantity into the line.
// The line already holds the sum, so the earlier quantity is found by subtraction: a line now at 3
// after adding 1 had 2, and its 30 days become 45.
absl::Status RecompraAgrupada(Service& s, const Context& ctx, ::pedido::Produto& linha,
                              double adicionada) {
  const double anterior = number::RoundScaled(linha.quantidade() - adicionada, 5);
  // Without an interval, an earlier quantity or a catalogue product there is nothing to scale. The
  // quantity test also protects the division in RecompraEscalada.
  if (linha.recompra_dias() < 1 || anterior <= 0 || linha.produtoid().empty())
    return absl::OkStatus();
  ::produto::ListProdutoRequest req;
  req.add_ids(linha.produtoid());
  auto lista = GetProducts(s, ctx, req);
  if (!lista.ok())
    return absl::InternalError("falha ao buscar o produto no cadastro: " +
                               std::string(lista.status().message()));
  // An interval that does not depend on the quantity stays as it is, and so does the line when its
  // product is no longer found.
  if (lista->empty() || !lista->front().recompra_por_quantidade()) return absl::OkStatus();
  linha.set_recompra_dias(RecompraEscalada(linha.recompra_dias(), anterior, linha.quantidade()));
  return absl::OkStatus();
}

// ---- stock of a changed line --------------------------------------------------

::pedido::SerialInfo DiferencaSerial(const ::pedido::SerialInfo& a, const ::pedido::SerialInfo& b) {
  // Gives the serials of a that are not in b, in a's order. Ids and serial numbers are parallel
  // lists matched by position, so they are copied together; the list of numbers may be shorter,
  // hence the bound check.
  std::set<std::string> emB(b.ids().begin(), b.ids().end());
  ::pedido::SerialInfo out;
  for (int i = 0; i < a.ids_size(); ++i) {
    if (emB.count(a.ids(i))) continue;
    out.add_ids(a.ids(i));
    if (i < a.serial_numbers_size()) out.add_serial_numbers(a.serial_numbers(i));
  }
  return out;
}

// Works out what leaves and what returns to stock when a line changes, without moving anything.
// Going from 2 units with serials A and B to 3 with A, C and D gives an exit of 2 (C, D) and an
// entry of 1 (B), a net exit of 1. Without serials, going from 5 to 3 is simply an entry of 2.
MovimentosDaAlteracao MovimentosAlteracaoItem(const ::pedido::Produto& linha,
                                              const ::pedido::SerialInfo& serialAntigo,
                                              double qtdAntiga) {
  double delta = number::RoundScaled(linha.quantidade() - qtdAntiga, 5);
  ::pedido::SerialInfo adicionados, removidos;
  // For loaned goods the serial lists stay empty, so only the change in quantity counts.
  if (!linha.comodato()) {
    adicionados = DiferencaSerial(linha.serial(), serialAntigo);
    removidos = DiferencaSerial(serialAntigo, linha.serial());
    // Takes out of the quantity change what the serials already explain. In the example the change
    // of 1 becomes 1 + 1 - 2 = 0, so no unit is moved twice. What remains are units without a
    // serial.
    delta += removidos.ids_size() - adicionados.ids_size();
  }
  MovimentosDaAlteracao out;
  // Swapping one serial for another leaves the quantity alone but still needs both movements,
  // which is why exit and entry are counted apart and not netted.
  const double saida = adicionados.ids_size() + std::max(delta, 0.0);
  if (saida > 0) {
    out.saida = linha;
    out.saida->set_quantidade(number::RoundScaled(saida, 5));
    *out.saida->mutable_serial() = adicionados;
  }
  const double entrada = removidos.ids_size() + std::max(-delta, 0.0);
  if (entrada > 0) {
    out.entrada = linha;
    out.entrada->set_quantidade(number::RoundScaled(entrada, 5));
    *out.entrada->mutable_serial() = removidos;
  }
  return out;
}

// Here saida is the direction of the reversal itself: false brings an exit back, true takes an
// entry out again. A failure is only logged, with the document and the line, because the caller is
// already returning the error that led here.
void DesfazMovimentoItem(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                         ::pedido::Produto linha, bool saida) {
  auto st = AddMovimentoEstoque(s, ctx, doc, {&linha}, saida, "Estorno do ajuste do item");
  if (!st.ok()) {
    log::Error("falha ao desfazer o movimento de estoque da alteração do item",
               {log::Err(st), {"pedidoId", doc.id()}, {"itemId", linha.id()}});
  }
}

// Carries out the movements of MovimentosAlteracaoItem and returns a function that reverses them.
// Stock and document are written separately, so the caller must run that function if it does not
// get to save the document.
absl::StatusOr<std::function<void()>> MovimentaAlteracaoItem(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc, const ::pedido::Produto& linha,
    const ::pedido::SerialInfo& serialAntigo, double qtdAntiga) {
  auto m = MovimentosAlteracaoItem(linha, serialAntigo, qtdAntiga);
  std::optional<::pedido::Produto> saiu, entrou;
  // The exit is skipped when the line is marked to leave the stock alone, or when it is a loaned
  // or rented line whose stock was already taken. A skipped exit is not remembered, so it is not
  // reversed either.
  if (m.saida && !m.saida->skip_stock_decrease() &&
      !((m.saida->comodato() || m.saida->locacao()) && m.saida->stock_decrease_applied())) {
    ::pedido::Produto copia = *m.saida;
    if (auto st = AddMovimentoEstoque(s, ctx, doc, {&copia}, true, "Ajuste do item"); !st.ok())
      return st;
    // The recorded line is the one from before the call. AddMovimentoEstoque receives a pointer to
    // a separate copy, so whatever it may write there does not reach a later reversal.
    saiu = *m.saida;
  }
  if (m.entrada) {
    ::pedido::Produto copia = *m.entrada;
    if (auto st = AddMovimentoEstoque(s, ctx, doc, {&copia}, false, "Ajuste do item"); !st.ok()) {
      // The exit already happened, so it is brought back before the error is returned. The caller
      // then finds nothing left to undo.
      if (saiu) DesfazMovimentoItem(s, ctx, doc, *saiu, false);
      return st;
    }
    entrou = *m.entrada;
  }
  // Reverses in the opposite order of the movements. The document and the lines are captured by
  // value, as they were when the stock moved, so later changes do not affect the reversal; the
  // service is held by reference and must outlive the function.
  std::function<void()> desfaz = [&s, ctx, doc, saiu, entrou] {
    if (entrou) DesfazMovimentoItem(s, ctx, doc, *entrou, true);
    if (saiu) DesfazMovimentoItem(s, ctx, doc, *saiu, false);
  };
  return desfaz;
}

// ---- the three line operations -------------------------------------------------

absl::Status AddPreparedProductToPedido(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                        ::pedido::Produto linha, bool descontoAutomatico,
                                        bool livre) {
  // Puts a line from PrepareProductItem into the document in memory. The total is refreshed before
  // the commission, which is calculated with the document at hand. The guard then judges the
  // document with the line in it, so after a refusal the caller must drop this copy and not save
  // it.
  CalculaTotalPedido(&doc);
  CalculaProdutoComissao(&doc, &linha);
  *doc.add_produtos() = std::move(linha);
  if (auto st = Guarda(s, ctx, doc, livre); !st.ok()) return st;
  if (descontoAutomatico) {
    if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
      return absl::InternalError(st.message());
    }
  }
  return absl::OkStatus();
}

// Used while a whole document is being built: it adds one line to the copy in memory without
// saving, moving stock or applying automatic discounts.
absl::Status AdicionaProdutoNaCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                      ::pedido::Produto linha) {
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  auto preparada = PrepareProductItem(s, ctx, &*cfg, doc, std::move(linha), true, nullptr,
                                      /*montagem=*/true);
  if (!preparada.ok()) return preparada.status();
  CalculaTotaisDaMontagem(&doc);
  *doc.add_produtos() = std::move(*preparada);
  return Guarda(s, ctx, doc);
}

// Adds a line to a stored document or, without a parent id, creates a new document around it. The
// stored case may merge the line into an equal one, a path that saves and returns on its own.
absl::StatusOr<::pedido::AddProductResponse> AddProduct(Service& s, const Context& in,
                                                        const ::pedido::AddProductRequest& req) {
  if (!req.has_product()) return absl::InvalidArgumentError(kDadosDoProdutoAusentes);
  // Lives until the function returns, which keeps the document locked from the read to the save.
  // It stays null for a new document, and the code below uses that to tell the two cases apart.
  std::unique_ptr<DocumentoTravado> t;
  if (!req.parentid().empty()) {
    auto lido = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.parentid(),
                                              "Pedido não encontrado");
    if (!lido.ok()) return lido.status();
    t = std::move(*lido);
  } else if (req.type() == ::pedido::TIPO_UNSPECIFIED) {
    return absl::InvalidArgumentError("Tipo do pedido não informado");
  }
  // All later calls must use the locked document's context and not the incoming one.
  const Context& ctx = t ? t->Ctx() : in;
  ::pedido::Pedido novo;
  ::pedido::Pedido& doc = t ? t->Doc() : novo;
  // The kind this service runs for takes precedence; only a service type without a code leaves the
  // document's own kind in place.
  doc.set_tipo(codigoPorTipo.count(s.Type) ? codigoPorTipo.at(s.Type) : doc.tipo());
  ::pedido::Produto linha = req.product();
  if (linha.produtoid().empty()) linha.set_produtoid(req.productid());
  // Whether a line moves stock is settled on this side. Flags coming in with the request would
  // change which movements are made later, so they are cleared.
  linha.clear_stock_decrease_applied();
  linha.clear_skip_stock_decrease();
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  // A nozzle number marks a line as fuel; only then can the setting demand an attendant.
  if (cfg->vendas().exige_identificacao_frentista() && !linha.postonumbico().empty() &&
      linha.postofrentistaid().empty()) {
    return absl::InvalidArgumentError("Identifique o frentista do abastecimento do bico " +
                                      linha.postonumbico());
  }
  const bool outroVendedor = FrentistaComoVendedor(doc, linha);
  if (auto st = EnsureDadosVendedor(s, ctx, doc); !st.ok()) return st;
  // The lines already in the document were calculated for the previous seller. This waits for
  // EnsureDadosVendedor so that the new seller's data is in place.
  if (outroVendedor) CalculaComissao(&doc);

  ::pedido::AddProductResponse out;
  // Merging needs a stored document. Carts always merge equal lines, other kinds only when the
  // setting asks for it.
  if (t && (doc.tipo() == "cart" || cfg->vendas().agrupar_itens_iguais())) {
    // The grouped line meets the same checks as a new one: a closed sale
    // cannot grow this way either.
    ::pedido::Produto preparada = linha;
    if (!linha.produtoid().empty()) {
      ::pedido::Pedido rascunho = doc;
      // Prepared against a draft copy because the calculations may write to the document. If no
      // equal line turns up, the same line is prepared again below against the real one, and its
      // value must not count twice.
      auto p = PrepareProductItem(s, ctx, &*cfg, rascunho, linha, true, nullptr);
      if (!p.ok()) return p.status();
      preparada = *p;
    }
    // Compared after preparation, so a line sent without a price is matched by the price its table
    // gave it.
    if (auto* agrupada = AgrupaItemExistente(doc, preparada)) {
      if (auto st = RecompraAgrupada(s, ctx, *agrupada, preparada.quantidade()); !st.ok())
        return st;
      Agora(agrupada->mutable_updatedat());
      // The merged quantity affects the line and the document, so both are calculated again before
      // the checks.
      CalculaTudo(&doc, agrupada);
      auto v = validation::Validation::NewWithContext(ctx);
      // The last argument is false because the added quantity already went through
      // PrepareProductItem with it set to true; this pass looks at the merged line.
      if (auto st = ValidateProduto(s, ctx, v, &*cfg, doc, *agrupada, nullptr, false); !st.ok())
        return st;
      if (auto st = v.InvalidArgument(); !st.ok()) return st;
      if (auto st = Guarda(s, ctx, doc, t->LivreAoLer()); !st.ok()) return st;
      if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
        return absl::InternalError(st.message());
      }
      if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
      // Stock moves for the added quantity only; the units already on the line left when they were
      // sold.
      if (auto st = Movimenta(s, ctx, doc, preparada, preparada.quantidade(), "Saída por venda");
          !st.ok())
        return st;
      if (auto st = Salva(s, ctx, doc); !st.ok()) return st;
      *out.mutable_product() = *agrupada;
      s.PedidoServer->OutputParse(ctx, doc);
      out.mutable_pedido()->Swap(&doc);  // the answer takes it: nothing reads it after
      return out;
    }
  }
  auto preparada = PrepareProductItem(s, ctx, &*cfg, doc, linha, true, nullptr);
  if (!preparada.ok()) return preparada.status();
  if (auto st = AddPreparedProductToPedido(s, ctx, doc, *std::move(preparada), true,
                                           t && t->LivreAoLer());
      !st.ok())
    return st;
  // The line just added is the last one. It is fetched from the document because the prepared copy
  // was moved into it, and the commission and discount steps may have changed it since.
  auto* nova = doc.mutable_produtos(doc.produtos_size() - 1);
  // The prepared line itself moves: a loan line keeps its stock flag.
  if (auto st = AddMovimentoEstoque(s, ctx, doc, {nova}, true, "Saída por venda"); !st.ok())
    return st;
  if (t) {
    *out.mutable_product() = *nova;
    if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
    if (auto st = Salva(s, ctx, doc); !st.ok()) return st;
  } else {
    if (auto st = CriaDocumentoDaLinha(s, ctx, doc); !st.ok()) return st;
    // Read back from the document after its creation, so the answer shows the line as the creation
    // left it. A document born here starts from this one line.
    if (doc.produtos_size() > 0) *out.mutable_product() = doc.produtos(0);
  }
  // Published only after the write succeeded and before OutputParse reshapes the document for the
  // answer.
  Publica(s, ctx, "EVENT_PEDIDO_ADDPRODUCT", doc);
  s.PedidoServer->OutputParse(ctx, doc);
  out.mutable_pedido()->Swap(&doc);  // the answer takes it: nothing reads it after
  return out;
}

// Changes one line of a stored document. The old quantity and serials are kept aside, the new
// values copied in, and the line priced, calculated and checked again; then the difference moves
// the stock and the document is saved. Quantity 0 removes the line. If anything fails after the
// stock moved, the movements are reversed.
absl::StatusOr<::pedido::UpdateProductResponse> UpdateProduct(
    Service& s, const Context& in, const ::pedido::UpdateProductRequest& req) {
  if (!req.has_product()) return absl::InvalidArgumentError(kDadosDoProdutoAusentes);
  if (req.parentid().empty()) return absl::InvalidArgumentError("Pedido não informado");
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.parentid(),
                                         "Registro não encontrado");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  ::pedido::Pedido& doc = (*t)->Doc();
  const ::pedido::Produto& nova = req.product();
  // The position is kept, and not just a pointer, because the line has to be found again after the
  // automatic discount.
  int pos = -1;
  for (int i = 0; i < doc.produtos_size() && pos < 0; ++i) {
    if (doc.produtos(i).id() == nova.id()) pos = i;
  }
  if (pos < 0) return absl::NotFoundError("Item não encontrado no pedido");
  auto* linha = doc.mutable_produtos(pos);
  InputParseProdutoItem(linha);

  std::optional<::produto::Produto> produto;
  if (!nova.produtoid().empty()) {
    ::produto::ListProdutoRequest lr;
    lr.add_ids(nova.produtoid());
    auto lista = GetProducts(s, ctx, lr);
    if (!lista.ok()) return lista.status();
    if (lista->empty() || lista->front().id().empty())
      return absl::NotFoundError(kProdutoForaDoCadastro);
    produto = lista->front();
    // The new quantity is checked against the product before the stored line is touched.
    auto v = validation::Validation::NewWithContext(ctx);
    if (auto st =
            dv::produto::ValidateMovimentoQuantidadeFracionavel(v, &*produto, nova.quantidade());
        !st.ok()) {
      return st;
    }
    if (auto st = v.InvalidArgument(); !st.ok()) return st;
  } else {
    // A loose line takes a new name and cost.
    if (!nova.nome().empty() && nova.nome() != linha->nome()) linha->set_nome(nova.nome());
    // The cost takes the value sent, zero included, while an empty name leaves the current one.
    linha->set_custounitario(nova.custounitario());
  }
  // Taken before the fields are overwritten: the stock movements, the warranty source and the
  // repurchase interval below all compare the new values with these.
  const double qtdAntiga = linha->quantidade();
  const ::pedido::SerialInfo serialAntigo = linha->serial();
  const double diasAntigos = linha->diasgarantia();
  const int32_t recompraAntiga = linha->recompra_dias();
  const ::pedido::Produto antes = *linha;

  // Fields follow two rules. Those copied directly, such as the discount and the notes, can be
  // cleared by sending zero or nothing. Those behind a condition, such as the price, the measures
  // and the unit, keep their stored value when none is sent.
  linha->set_quantidade(nova.quantidade());
  linha->set_variation_product_id(nova.variation_product_id());
  if (nova.valorunitario() > 0) linha->set_valorunitario(nova.valorunitario());
  linha->set_descontovalor(nova.descontovalor());
  linha->set_acrescimovalor(nova.acrescimovalor());
  linha->set_postonumbico(nova.postonumbico());
  linha->set_postonumbomba(nova.postonumbomba());
  linha->set_postonumtanque(nova.postonumtanque());
  linha->set_postoencerranteinicial(nova.postoencerranteinicial());
  linha->set_postoencerrantefinal(nova.postoencerrantefinal());
  *linha->mutable_postoabastecimentoids() = nova.postoabastecimentoids();
  linha->set_postofrentistaid(nova.postofrentistaid());
  linha->set_postofrentistanome(nova.postofrentistanome());
  if (nova.comprimento() != 0 && nova.comprimento() != linha->comprimento())
    linha->set_comprimento(nova.comprimento());
  if (nova.largura() != 0 && nova.largura() != linha->largura()) linha->set_largura(nova.largura());
  if (nova.profundidade() != 0 && nova.profundidade() != linha->profundidade()) {
    linha->set_profundidade(nova.profundidade());
  }
  linha->set_comissaopercentual(nova.comissaopercentual());
  linha->set_comissao_manual(nova.comissao_manual());
  *linha->mutable_composicao() = nova.composicao();
  linha->set_comodato(nova.comodato());
  linha->set_locacao(nova.locacao());
  linha->set_valor_reposicao(nova.valor_reposicao());
  if (nova.has_serial()) {
    *linha->mutable_serial() = nova.serial();
  } else {
    // No serials in the request means the line no longer has any. MovimentosAlteracaoItem then
    // sees the old ones as removed and returns them to stock, except on loaned lines.
    linha->clear_serial();
  }
  linha->set_diasgarantia(nova.diasgarantia());
  linha->set_recompra_dias(nova.recompra_dias());
  if (!nova.un().empty() && nova.un() != linha->un()) linha->set_un(nova.un());
  if (!nova.codigo().empty() && nova.codigo() != linha->codigo()) linha->set_codigo(nova.codigo());
  linha->set_obs(nova.obs());
  linha->set_observacao(nova.observacao());

  // Must follow the copy of the new composition, from which the unit price of a composite line is
  // added up again, replacing the one sent.
  if (auto st = SetDadosProdutoComposto(s, ctx, *linha); !st.ok()) return st;
  // Where the warranty comes from: the company's days, the supplier's, or
  // typed by hand.
  if (linha->diasgarantia() == 0) {
    linha->set_tipogarantia(::pedido::TIPO_GARANTIA_UNSPECIFIED);
  } else if (linha->diasgarantia() != diasAntigos) {
    // Judged only when the number of days changed, so an unchanged warranty keeps its source. The
    // company's days are compared first: if both offer 90 and the line says 90, it counts as the
    // company's.
    if (produto && produto->diasgarantiaempresa() > 0 &&
        linha->diasgarantia() == produto->diasgarantiaempresa()) {
      linha->set_tipogarantia(::pedido::TIPO_GARANTIA_EMPRESA);
    } else if (produto && produto->diasgarantia() > 0 &&
               linha->diasgarantia() == produto->diasgarantia()) {
      linha->set_tipogarantia(::pedido::TIPO_GARANTIA_FORNECEDOR);
    } else {
      linha->set_tipogarantia(::pedido::TIPO_GARANTIA_UNSPECIFIED);
    }
  }
  if (produto) {
    linha->set_classe_terapeutica(produto->classe_terapeutica());
    linha->set_tipo_receituario(produto->tipo_receituario());
    // Three cases: 0 starts again from the catalogue's interval; the same days as before follow
    // the new quantity, so 30 days for 2 units become 45 for 3; days that differ from the stored
    // ones were chosen by hand and stay.
    if (linha->recompra_dias() == 0) {
      linha->set_recompra_dias(RecompraDoItem(produto->recompra_dias(), linha->quantidade(),
                                              produto->recompra_por_quantidade()));
    } else if (linha->recompra_dias() == recompraAntiga && produto->recompra_por_quantidade() &&
               qtdAntiga > 0) {
      linha->set_recompra_dias(
          RecompraEscalada(linha->recompra_dias(), qtdAntiga, linha->quantidade()));
    }
  }
  CalculaProduto(&doc, linha);
  Agora(linha->mutable_updatedat());
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  double precoTabela = 0;
  if (produto) {
    auto p = PrecoDaTabela(s, ctx, doc, doc.tabelapreco(), *produto);
    if (!p.ok()) return p.status();
    precoTabela = *p;
    // The table's price is refreshed as the reference, while the selling price stays the one on
    // the line.
    linha->set_valorunitariooriginal(precoTabela);
  }
  // Quantity 0 removes the line: its checks do not apply.
  if (linha->quantidade() != 0) {
    auto v = validation::Validation::NewWithContext(ctx);
    // The last argument asks for the stock check only when the quantity changed, so editing a note
    // is not refused for lack of stock.
    if (auto st = ValidateProduto(s, ctx, v, &*cfg, doc, *linha, produto ? &*produto : nullptr,
                                  linha->quantidade() != qtdAntiga);
        !st.ok()) {
      return st;
    }
    if (auto st = v.InvalidArgument(); !st.ok()) return st;
  }
  if (produto && !produto->composto()) {
    linha->set_diferencavalorvenda(
        linha->comodato() ? 0 : number::RoundScaled(linha->valorunitario() - precoTabela, 3));
  }
  CalculaTotalPedido(&doc);
  // The seller's data has to be complete before the line's commission is calculated from the
  // document.
  if (auto st = EnsureDadosVendedor(s, ctx, doc); !st.ok()) return st;
  CalculaProdutoComissao(&doc, linha);
  if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
  if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
    return absl::InternalError(st.message());
  }
  // The discount step may rewrite the document's lines, which would leave the old pointer invalid,
  // so the line is fetched again by its position.
  linha = doc.mutable_produtos(pos);
  // Starts as a function that does nothing, so the failure paths below can call it whether or not
  // stock was moved.
  std::function<void()> desfaz = [] {};
  if (BaixaEstoque(doc)) {
    auto m = MovimentaAlteracaoItem(s, ctx, doc, *linha, serialAntigo, qtdAntiga);
    if (!m.ok()) return m.status();
    desfaz = std::move(*m);
  }
  ::pedido::UpdateProductResponse out;
  *out.mutable_product() = *linha;
  // Removed only after the movement, which saw the change down to zero and returned the full
  // quantity. The answer's copy was taken just before, so it still carries the removed line.
  if (linha->quantidade() == 0) {
    // Copied because RemoveById destroys the line, and a reference to its id would not survive
    // that.
    const std::string id = linha->id();
    list::RemoveById(id, *doc.mutable_produtos());
    linha = nullptr;
  }
  if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) {
    // The document was not saved, so the stored line still has its old quantity and the stock has
    // to go back to match it.
    desfaz();
    return st;
  }
  if (auto st = Salva(s, ctx, doc); !st.ok()) {
    // The stock follows the stored document: the movements are undone.
    desfaz();
    return absl::InternalError(st.message());
  }
  Publica(s, ctx, "EVENT_PEDIDO_UPDATEPRODUCT", doc);
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

// Removes one line and returns its quantity to stock. An id that is not in the document is not an
// error: nothing is written, and the event and the answer go out with the document as it stands.
absl::StatusOr<::pedido::DeleteProductResponse> DeleteProduct(
    Service& s, const Context& in, const ::pedido::DeleteProductRequest& req) {
  if (req.parentid().empty()) return absl::NotFoundError("Pedido não encontrado");
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.parentid(),
                                         "Pedido não encontrado");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  ::pedido::Pedido& doc = (*t)->Doc();
  int pos = -1;
  for (int i = 0; i < doc.produtos_size() && pos < 0; ++i) {
    if (doc.produtos(i).id() == req.productid()) pos = i;
  }
  if (pos >= 0) {
    ::pedido::Produto antes = doc.produtos(pos);
    // The line's total leaves the products' total before the document is recalculated: 100 with a
    // line of 30 removed becomes 70. The copy above is needed because the stock entry still uses
    // the line after its removal.
    doc.set_valortotalproduto(number::RoundScaled(doc.valortotalproduto() - antes.valortotal(), 2));
    list::RemoveById(req.productid(), *doc.mutable_produtos());
    CalculaTotalPedido(&doc);
    CalculaComissao(&doc);
    // The guard runs before the stock entry, so a closed document refuses the removal with its
    // stock untouched.
    if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
    if (auto st = AddMovimentoEstoque(s, ctx, doc, {&antes}, false, "Estorno - Produto removido");
        !st.ok()) {
      return grpcutil::ErrorInternal("erro ao baixar estoque", {std::string(st.message())});
    }
    if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
      return absl::InternalError(st.message());
    }
    if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
    if (auto st = Salva(s, ctx, doc); !st.ok()) return absl::InternalError(st.message());
  }
  Publica(s, ctx, "EVENT_PEDIDO_DELETEPRODUCT", doc);
  ::pedido::DeleteProductResponse out;
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

// Replaces one product by another in the lines of several documents and then in their fiscal
// notes. Only the product's id and name change; prices, quantities and totals stay, and no stock
// is moved here.
absl::StatusOr<::pedido::CorrecaoMovimentacaoResponse> CorrecaoMovimentacao(
    Service& s, const Context& in, const ::pedido::CorrecaoMovimentacaoRequest& req) {
  if (req.ids().empty() || req.produto_origem_id().empty() || req.produto_destino_id().empty()) {
    return absl::InvalidArgumentError("informe os pedidos e os produtos de origem e de destino");
  }
  // Every document stays locked from the read to the write, taken in id
  // order so two corrections never wait for each other.
  std::set<std::string> ids(req.ids().begin(), req.ids().end());
  Context ctx = in;
  // Holds the locks until the function returns, so they also cover the correction of the notes.
  DocumentosTravados travas;
  if (auto st = travas.Trava(s.PedidoServer->dao(), ctx, {ids.begin(), ids.end()}); !st.ok())
    return st;
  ::Filter f;
  for (const auto& id : ids) f.add_ids(id);
  // Read only after the locks are taken, so no other holder can change the documents before the
  // save. An id without a document is not reported.
  auto lidos = s.PedidoServer->dao().List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  std::vector<::pedido::Pedido> docs;
  // Every listed document's notes, whether or not a line changes.
  std::vector<std::string> nfes, nfces;
  for (const auto& r : *lidos) {
    ::pedido::Pedido d;
    d.CopyFrom(*r);
    if (!d.nfeid().empty()) nfes.push_back(d.nfeid());
    if (!d.nfceid().empty()) nfces.push_back(d.nfceid());
    docs.push_back(std::move(d));
  }
  // Notes this edition cannot correct (the terminal's, whose note services
  // are the cloud's) refuse the correction before anything changes.
  const bool comNotas = !nfes.empty() || !nfces.empty();
  if (comNotas) {
    if (auto st = s.PodeCorrigirNotas(nfes, nfces); !st.ok()) return st;
  }
  // Holds pointers into docs, which is complete by now. Adding to docs after this point could move
  // its elements and break them.
  std::vector<const dao::Message*> salvar;
  for (auto& d : docs) {
    for (auto& l : *d.mutable_produtos()) {
      if (l.produtoid() != req.produto_origem_id()) continue;
      l.set_produtoid(req.produto_destino_id());
      l.set_nome(req.produto_destino_nome());
    }
    // Each document read is saved, even one where no line had the original product.
    salvar.push_back(&d);
  }
  if (!salvar.empty()) {
    auto r = s.PedidoServer->dao().Save(ctx, false, salvar);
    if (!r.ok()) return r.status();
  }
  // The documents stay corrected when their notes then fail.
  if (comNotas) {
    if (auto st = s.CorrigeNotas(ctx, nfes, nfces, req); !st.ok()) return st;
  }
  return ::pedido::CorrecaoMovimentacaoResponse();
}

namespace {

// A line priced by hand keeps its price and its table.
bool produtoFoiAlteradoManualmente(::pedido::Produto& linha, const ::produto::Produto& produto) {
  if (linha.tabelapreco().empty()) return false;
  if (linha.diferencavalorvenda() > 0 && linha.postonumbico().empty()) return false;
  double referencia = GetPrecoOrininalByTabela(linha.tabelapreco(), produto);
  // A registered table's price cannot be worked out from the catalogue, so the original price
  // stored on the line serves as the reference. Without one there is nothing to compare, and the
  // line is repriced.
  if (EhKsuid(linha.tabelapreco())) {
    if (linha.valorunitariooriginal() == 0) return false;
    referencia = linha.valorunitariooriginal();
  }
  if (linha.valorunitario() == referencia) return false;
  // Besides answering, this records the reference on a line that keeps its price. With a built-in
  // table price of 10 and a line at 8, the line stays at 8 with an original price of 10.
  linha.set_valorunitariooriginal(referencia);
  return true;
}

}  // namespace

// Reprices the document's lines under a table and sets that table on the document, in memory only.
// The catalogue and the prices are each read once for all lines. Lines change one at a time, so
// after an error the document may be half repriced and must not be saved.
absl::Status AplicaTabelaNosItens(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                  const std::string& tabela) {
  ::produto::ListProdutoRequest req;
  for (const auto& l : doc.produtos()) {
    // Loose lines have no catalogue product to price. A document made only of them still receives
    // the new table's name.
    if (!l.produtoid().empty()) req.add_ids(l.produtoid());
  }
  if (!req.ids().empty()) {
    auto lista = GetProducts(s, ctx, req);
    if (!lista.ok()) return lista.status();
    std::map<std::string, ::produto::Produto> catalogo;
    // Indexed by id, so a product that appears on several lines is priced once.
    for (auto& p : *lista) catalogo[p.id()] = p;
    std::vector<const ::produto::Produto*> produtos;
    // The pointers stay valid because the map is not altered after this loop.
    for (const auto& [id, p] : catalogo) produtos.push_back(&p);
    auto precos = PrecosDaTabela(s, ctx, doc, tabela, produtos);
    if (!precos.ok()) return precos.status();
    auto cfg = Configuracao(s, ctx);
    if (!cfg.ok()) return cfg.status();
    for (auto& l : *doc.mutable_produtos()) {
      if (l.produtoid().empty()) continue;
      auto it = catalogo.find(l.produtoid());
      if (it == catalogo.end()) {
        // One product missing from the catalogue refuses the whole change, since the table could
        // not be applied to that line.
        return absl::InvalidArgumentError("Produto " + l.produtoid() +
                                          " nao encontrado no estoque");
      }
      if (produtoFoiAlteradoManualmente(l, it->second)) continue;
      const auto preco_it = precos->find(l.produtoid());
      const double preco = preco_it == precos->end() ? 0 : preco_it->second;
      // A product the table has no price for keeps its current price and its own table name, so it
      // is not sold at zero.
      if (preco <= 0) continue;
      // On a fuel line the discount and surcharge belonged to the old price, so they are cleared
      // when the price changes. Other lines keep theirs.
      if (!l.postonumbico().empty() && l.valorunitario() != preco) {
        l.set_descontovalor(0);
        l.set_acrescimovalor(0);
      }
      Agora(l.mutable_updatedat());
      l.set_valorunitario(preco);
      l.set_valorunitariooriginal(preco);
      l.set_diferencavalorvenda(0);
      l.set_tabelapreco(tabela);
      // Calculated after price and table are set, then validated; the commission comes last
      // because it builds on the calculated line.
      CalculaProduto(&doc, &l);
      auto v = validation::Validation::NewWithContext(ctx);
      if (auto st = ValidateProduto(s, ctx, v, &*cfg, doc, l, &it->second, false); !st.ok())
        return st;
      if (auto st = v.InvalidArgument(); !st.ok()) return st;
      CalculaProdutoComissao(&doc, &l);
    }
  }
  // Set only after all lines went through, so the document does not name a table that failed to
  // apply.
  doc.set_tabelapreco(tabela);
  return absl::OkStatus();
}

// Switches the document to the customer's own price table when there is one. It changes the
// document in memory only, and situations where the table cannot apply end in success with nothing
// changed.
absl::Status AplicaTabelaDoCliente(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (!s.tabelasDePreco->Disponivel()) return absl::OkStatus();
  // Needs an identified customer, a pending document and no standing payment, because repricing
  // would make the amounts already paid disagree with the total. AplicaTabelaPreco refuses in such
  // cases; here the document just keeps its prices.
  if (doc.pessoa().id().empty() || doc.situacao() != "PENDENTE" || !SemPagamentoVivo(doc))
    return absl::OkStatus();
  ::tabelapreco::GetTabelaDoClienteRequest req;
  req.set_cliente_id(doc.pessoa().id());
  req.set_canal(CanalDoTipo(doc.tipo()));
  auto r = s.tabelasDePreco->GetTabelaDoCliente(ctx, req);
  // A customer the price tables do not know (a merged invoice's seller, a
  // customer typed in by hand) has no table of their own: the document
  // keeps its table instead of being refused.
  if (absl::IsNotFound(r.status()) || grpcutil::ErrorIs(r.status(), absl::StatusCode::kNotFound)) {
    return absl::OkStatus();
  }
  if (!r.ok()) return ErroDaTabelaPreco(r.status());
  // No table, or the one already in use: returning here avoids repricing the lines for nothing.
  if (r->tabela_id().empty() || r->tabela_id() == doc.tabelapreco()) return absl::OkStatus();
  return AplicaTabelaNosItens(s, ctx, doc, r->tabela_id());
}

// Chooses the customer's table before the first line is added, so that lines are priced under it
// from the start. With lines already present it does nothing.
absl::Status AplicaTabelaDoClienteNaCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (!s.tabelasDePreco->Disponivel()) return absl::OkStatus();
  if (!doc.produtos().empty() || doc.pessoa().id().empty()) return absl::OkStatus();
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  const std::string padrao =
      cfg->vendas().preco_venda_padrao().empty() ? "avista" : cfg->vendas().preco_venda_padrao();
  // A table other than the default counts as chosen on purpose and wins over the customer's. With
  // the default "avista", a document on "atacado" stays there, while one on "avista" or without a
  // table goes on to the customer's.
  if (!doc.tabelapreco().empty() && doc.tabelapreco() != padrao) return absl::OkStatus();
  return AplicaTabelaDoCliente(s, ctx, doc);
}

// Changes the price table of a stored document on request. Unlike the automatic switch for a
// customer, each condition that prevents the change is reported as an error. Quantities do not
// change, so no stock is moved.
absl::StatusOr<::pedido::AplicaTabelaPrecoResponse> AplicaTabelaPreco(
    Service& s, const Context& in, const ::pedido::AplicaTabelaPrecoRequest& req) {
  if (req.pedidoid().empty()) return absl::NotFoundError("pedido nao encontrado");
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.pedidoid(),
                                         "pedido nao encontrado");
  if (!t.ok()) {
    if (absl::IsNotFound(t.status())) return absl::NotFoundError("pedido nao encontrado");
    return t.status();
  }
  const Context& ctx = (*t)->Ctx();
  ::pedido::Pedido& doc = (*t)->Doc();
  if (doc.produtos().empty())
    return absl::InvalidArgumentError("O pedido ainda não possui produtos");
  if (doc.situacao() != "PENDENTE") {
    return absl::FailedPreconditionError("A tabela de preço só muda com o pedido pendente");
  }
  // The same rule as SemPagamentoVivo, but with an answer that tells the user what to do: cancel
  // the payments first.
  for (const auto& pg : doc.pagamentos()) {
    if (pg.situacao() != "CANCELADO" && pg.situacao() != "FALHA") {
      return absl::FailedPreconditionError(
          "O pedido já tem pagamento: cancele os pagamentos para trocar a tabela de preço");
    }
  }
  if (auto st = AplicaTabelaNosItens(s, ctx, doc, req.tabelapreco()); !st.ok()) return st;
  if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
  // The order matters: the new line totals are summed first, then the document's total is built on
  // that sum, and only then is the document saved.
  SomaProdutos(doc);
  CalculaTotalPedido(&doc);
  if (auto st = Salva(s, ctx, doc); !st.ok()) return absl::InternalError(st.message());
  s.PedidoServer->OutputParse(ctx, doc);
  ::pedido::AplicaTabelaPrecoResponse out;
  *out.mutable_pedido() = doc;
  return out;
}

}  // namespace dv::pedido
