/*
 * Links the items of an incoming note to catalogue products and, at acceptance, refreshes their
 * previous prices or deals with inactive products. NfeEntradaVinculaProdutos runs the rules in a
 * fixed order over one note in memory: GTIN, name, then the supplier's accepted notes. The rules
 * share state through the item itself, since a filled product id takes the item out of the later
 * ones. NfeEntradaVinculaProdutosInativos reuses the GTIN and name steps with the "INATIVO"
 * selection, then refuses or reactivates what it linked. Catalogue reads go through ListaProdutos,
 * which turns a client function that is not set into an error status.
 */
#include "apps/dfe/nfeentrada/vinculos.h"

#include <map>
#include <optional>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/dfe/nfe/cfop_conversao.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::nfeentrada {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;
using ::produto::Produto;

// The form in which GTINs, descriptions and the history's codes are compared or sent to the
// catalogue.
std::string Normal(std::string_view s) { return str::UpperNoSpaceNoAccent(s); }

absl::StatusOr<std::vector<Produto>> ListaProdutos(const Context& ctx,
                                                   const nfe::ClientesDeCadastro& cat,
                                                   const ::produto::ListProdutoRequest& r) {
  // An empty std::function would throw when called, so a device without the product service gets a
  // status instead.
  if (!cat.ListaProdutos)
    return absl::FailedPreconditionError("serviço de produtos não iniciado neste dispositivo");
  auto resp = cat.ListaProdutos(ctx, r);
  if (!resp.ok()) return resp.status();
  return std::vector<Produto>(resp->produtolist().begin(), resp->produtolist().end());
}

// The two steps belong together: the link alone leaves the previous prices as they were.
void VinculaPeloGtin(ItemModel& item, const Produto& p, std::string_view motivo) {
  VinculaEntradaItemAoProduto(item, p, motivo);
  SetItemPrecosAnterioresGrpc(item, &p);
}

}  // namespace

bool DesvinculadoPeloUsuario(const ItemModel& item) {
  // A substring search, because the recorded reason goes on with the user's name, as in
  // "Desvinculado pelo usuário Ana Souza".
  return item.entrada_vinculado_por().find(kDesvinculadoPeloUsuario) != std::string::npos;
}

bool GtinValido(std::string_view gtin) { return !gtin.empty() && gtin != kSemGtin; }

bool ItemAbertoParaVinculo(const Nfe& nota, const ItemModel& item) {
  if (!item.produto_id().empty()) return false;
  // On a pending note any recorded reason closes an item without product. Once the note has
  // another situation the reason no longer counts and the item is open again.
  return !(nota.situacao() == kPendente && !item.entrada_vinculado_por().empty());
}

void VinculaEntradaItemAoProduto(ItemModel& item, const Produto& produto, std::string_view motivo) {
  // A variation "var-azul" whose parent is "camisa" gives product id "camisa" and variation id
  // "var-azul"; a product without parent gives only its own id.
  if (!produto.parent_product_id().empty()) {
    item.set_produto_id(produto.parent_product_id());
    item.set_variation_product_id(produto.id());
  } else {
    item.set_produto_id(produto.id());
    // Without this a variation from an earlier link would stay beside a product it does not belong
    // to.
    item.clear_variation_product_id();
  }
  item.set_produto_nome(produto.nome());
  item.set_entrada_vinculado_por(std::string(motivo));
  nfe::DefineConversaoUnPeloProduto(item, produto);
}

void SetItemPrecosAnterioresGrpc(ItemModel& item, const Produto* produto) {
  // Zero stands for "no previous price", so a product without id is treated as a null one.
  if (produto == nullptr || produto->id().empty()) {
    item.set_vendaprecoavistaanterior(0);
    item.set_vendaprecoaprazoanterior(0);
    item.set_vendaprecoatacadoanterior(0);
    return;
  }
  // Rounded to cents: a catalogue price of 9.999 is recorded as 10.
  item.set_vendaprecoavistaanterior(number::RoundFloat(produto->valorunitario(), 2));
  item.set_vendaprecoaprazoanterior(number::RoundFloat(produto->precovendaaprazo(), 2));
  item.set_vendaprecoatacadoanterior(number::RoundFloat(produto->precovendaatacado(), 2));
}

absl::StatusOr<std::optional<Produto>> ProdutoPorId(const Context& ctx,
                                                    const nfe::ClientesDeCadastro& cat,
                                                    std::string_view id) {
  ::produto::ListProdutoRequest r;
  r.add_ids(std::string(id));
  r.mutable_filter()->set_limit(1);
  // The id may be a variation's, which the list is asked to include.
  r.set_include_variation_children(true);
  auto lidos = ListaProdutos(ctx, cat, r);
  if (!lidos.ok()) return lidos.status();
  // The answer is checked against the id asked for, so a different product counts as not found. An
  // empty optional means "not found"; a status means the catalogue could not be read.
  for (auto& p : *lidos)
    if (p.id() == id) return std::optional<Produto>(std::move(p));
  return std::optional<Produto>();
}

absl::StatusOr<std::vector<Produto>> GetProdutosPorGtinEntrada(const Context& ctx,
                                                               const nfe::ClientesDeCadastro& cat,
                                                               const Nfe& nota,
                                                               std::string_view situacao) {
  std::vector<std::string> codigos;
  // Keeps the codes unique in the order they are first seen, so ten items of one GTIN ask for it
  // once.
  auto junta = [&codigos](std::string c) {
    if (std::find(codigos.begin(), codigos.end(), c) == codigos.end())
      codigos.push_back(std::move(c));
  };
  for (const auto& item : nota.produtos()) {
    // The user's unlinking is tested apart from the open state, because an unlinked item of an
    // accepted note is open again and would otherwise put its GTIN in the query.
    if (DesvinculadoPeloUsuario(item) || !ItemAbertoParaVinculo(nota, item)) continue;
    if (GtinValido(item.codigo_ean())) junta(Normal(item.codigo_ean()));
    // The tax unit's GTIN is added only when it differs from the commercial one, which is already
    // in the list.
    if (!item.codigo_ean_trib().empty() && item.codigo_ean_trib() != item.codigo_ean())
      junta(item.codigo_ean_trib());
  }
  // With no code there is nothing to ask, and the IN condition below would have an empty list.
  if (codigos.empty()) return std::vector<Produto>{};
  ::produto::ListProdutoRequest r;
  auto* f = r.mutable_filter();
  f->set_limit(kLimiteDaBuscaDeVinculo);
  auto* c = f->add_conditions();
  c->set_field_name("codigoBarra");
  // The query matches the barcode only. Linking also compares the product code, so a product found
  // through one item's barcode can serve another item by its code.
  c->set_operator_(::IN);
  c->set_value(str::QuoteList(",", str::Parts(codigos.begin(), codigos.end())));
  r.set_include_variation_children(true);
  r.set_situacao(std::string(situacao));
  auto lidos = ListaProdutos(ctx, cat, r);
  if (!lidos.ok()) return lidos.status();
  // The situation asked for holds whatever the catalogue does with the
  // request's field: the default selection never links an inactive product.
  std::vector<Produto> out;
  for (auto& p : *lidos) {
    const bool inativo = p.situacao() == "INATIVO";
    // Three cases: "INATIVO" keeps only inactive products, "" keeps whatever is not inactive, and
    // another situation keeps exact matches.
    if (situacao == "INATIVO" ? inativo : (situacao.empty() ? !inativo : p.situacao() == situacao))
      out.push_back(std::move(p));
  }
  return out;
}

// Links in two passes over the whole note, commercial GTIN first. Within a pass the products are
// the outer loop, so the earliest matching product in the list takes the item, and one product may
// take several items.
bool NfeEntradaVinculaProdutosPorCodigoEan(Nfe& nota, const std::vector<Produto>& produtos) {
  bool vinculou = false;
  for (const auto& p : produtos) {
    for (auto& item : *nota.mutable_produtos()) {
      // Tested again for each product, as an earlier one in this loop may have just linked the
      // item.
      if (!item.produto_id().empty() || !GtinValido(item.codigo_ean())) continue;
      const std::string gtin = Normal(item.codigo_ean());
      if (gtin != p.codigoproduto() && gtin != p.codigobarra()) continue;
      // The reason quotes the GTIN as the note has it, not the normalised form used to compare.
      VinculaPeloGtin(item, p,
                      absl::StrFormat("%s '%s'", "Vinculado pelo código GTIN", item.codigo_ean()));
      vinculou = true;
    }
  }
  // A separate pass, so that a commercial match with a late product still beats a tax-unit match
  // with an early one. Merged into the loop above, the order of the products would decide instead.
  for (const auto& p : produtos) {
    for (auto& item : *nota.mutable_produtos()) {
      const std::string& trib = item.codigo_ean_trib();
      if (!item.produto_id().empty() || trib.empty() || trib == item.codigo_ean()) continue;
      if (trib != p.codigoproduto() && trib != p.codigobarra()) continue;
      VinculaPeloGtin(item, p,
                      absl::StrFormat("%s da unidade '%s'", "Vinculado pelo código GTIN", trib));
      vinculou = true;
    }
  }
  return vinculou;
}

namespace {

bool Inativo(const Produto& p) { return p.situacao() == "INATIVO"; }

// The catalogue's products named as the open items' descriptions, of the
// catalogue's default selection ("") or inactive ("INATIVO"), kept to that
// whatever the catalogue does with the request's field; none when no item
// is open.
absl::StatusOr<std::vector<Produto>> ProdutosPeloNome(const Context& ctx,
                                                      const nfe::ClientesDeCadastro& cat,
                                                      const Nfe& nota, std::string_view situacao) {
  std::vector<std::string> nomes;
  for (const auto& item : nota.produtos()) {
    if (!ItemAbertoParaVinculo(nota, item)) continue;
    // The request carries the normalised description, while VinculaPeloNome compares the raw
    // texts. A product the catalogue returns for a similar spelling is therefore read but not
    // linked.
    std::string n = Normal(item.produto_nome_nfe());
    if (!n.empty() && std::find(nomes.begin(), nomes.end(), n) == nomes.end())
      nomes.push_back(std::move(n));
  }
  // Returning here avoids a request without names, which would not be limited to this note's
  // items.
  if (nomes.empty()) return std::vector<Produto>{};
  ::produto::ListProdutoRequest r;
  for (const auto& n : nomes) r.add_names(n);
  r.mutable_filter()->set_limit(kLimiteDaBuscaDeVinculo);
  r.set_situacao(std::string(situacao));
  auto lidos = ListaProdutos(ctx, cat, r);
  if (!lidos.ok()) return lidos.status();
  const bool inativos = situacao == "INATIVO";
  // Drops the products on the wrong side: the inactive ones for "", all the others for "INATIVO".
  std::erase_if(*lidos, [inativos](const Produto& p) { return Inativo(p) != inativos; });
  return lidos;
}

// Items without product linked to the first product whose name is their
// description exactly.
bool VinculaPeloNome(Nfe& nota, const std::vector<Produto>& produtos) {
  bool vinculou = false;
  for (const auto& p : produtos) {
    for (auto& item : *nota.mutable_produtos()) {
      // Once an item has a product the later ones of the same name pass it by, which is what makes
      // the first one win.
      if (!item.produto_id().empty() || p.nome() != item.produto_nome_nfe()) continue;
      item.set_produto_id(p.id());
      item.set_produto_nome(p.nome());
      item.set_entrada_vinculado_por(std::string(kVinculadoPeloNome));
      SetItemPrecosAnterioresGrpc(item, &p);
      nfe::DefineConversaoUnPeloProduto(item, p);
      vinculou = true;
    }
  }
  return vinculou;
}

}  // namespace

// A failed query becomes a warning and false rather than an error, so the caller can go on to the
// supplier's history.
bool NfeEntradaVinculaProdutosPorNome(const Context& ctx, const nfe::ClientesDeCadastro& cat,
                                      Nfe& nota) {
  // An item never links to an inactive product by name: acceptance asks
  // about those.
  auto lidos = ProdutosPeloNome(ctx, cat, nota, "");
  if (!lidos.ok()) {
    log::Warn("[nfeEntradaVinculaProdutosPorNome] - busca pelo nome falhou",
              {log::Err(lidos.status())});
    return false;
  }
  return VinculaPeloNome(nota, *lidos);
}

bool NfeEntradaVinculaProdutosPorFornecedor(const Context& ctx, const nfe::ClientesDeCadastro& cat,
                                            const ListaAceitasDoFornecedor& aceitas, Nfe& nota) {
  // The open items by key (their GTIN, else their supplier code); a later
  // item of the same key stands for it.
  std::map<std::string, const ItemModel*> porChave;
  // Only open items enter the table, and the matching below needs an entry in it, so the table
  // also decides which keys can link.
  for (const auto& item : nota.produtos()) {
    if (!ItemAbertoParaVinculo(nota, item)) continue;
    std::string chave =
        GtinValido(item.codigo_ean()) ? item.codigo_ean() : CodigoItemFornecedor(item.codigo());
    // An item with neither a valid GTIN nor a usable supplier code has no key; a CFOP in the code
    // field, such as "cfop5102", is not usable.
    if (!chave.empty()) porChave[chave] = &item;
  }
  // Checked before the history is read: it takes an open item with a key, a function to call and a
  // supplier to ask about.
  if (porChave.empty() || !aceitas || nota.pessoa().cpfcnpj().empty()) return false;
  // One read serves all the items of the note.
  auto anteriores = aceitas(ctx, nota.pessoa().cpfcnpj());
  if (!anteriores.ok()) return false;
  // The table points into the note's items, which the links below change:
  // what it compares is copied first.
  struct Entrada {
    std::string gtin, codigo;
  };
  std::map<std::string, Entrada> tabela;
  for (const auto& [k, item] : porChave) tabela[k] = {item->codigo_ean(), item->codigo()};
  // Null for an unknown key. Items with a valid GTIN are stored under it, so a supplier code is
  // found only when some item without GTIN brought it.
  auto entrada = [&tabela](const std::string& k) -> const Entrada* {
    auto it = tabela.find(k);
    return it == tabela.end() ? nullptr : &it->second;
  };

  bool vinculou = false;
  for (auto& x : *nota.mutable_produtos()) {
    if (!x.produto_id().empty()) continue;
    // Notes are tried in the order the history gives them, and the first usable match wins.
    for (const auto& anterior : *anteriores) {
      // The break after a link leaves only the inner loop; this one stops the search through the
      // remaining notes.
      if (!x.produto_id().empty()) break;
      // The note must not learn from itself, which could happen when it is already accepted and
      // comes back in its own history.
      if (anterior.id() == nota.id() || anterior.situacao() != kAceita) continue;
      for (const auto& h : anterior.produtos()) {
        if (h.produto_id().empty()) continue;
        std::string motivo;
        if (GtinValido(h.codigo_ean())) {
          const Entrada* e = entrada(x.codigo_ean());
          if (e != nullptr && e->gtin == Normal(h.codigo_ean())) {
            motivo =
                absl::StrFormat("Vinculado pelo histórico de entrada e GTIN (NF Nº: %d, GTIN %s)",
                                anterior.numero(), h.codigo_ean());
          }
        }
        // The code is tried only when the GTIN gave no match, so the recorded reason names the
        // stronger evidence.
        if (motivo.empty() && !h.codigo().empty()) {
          const Entrada* e = entrada(x.codigo());
          if (e != nullptr && e->codigo == Normal(h.codigo())) {
            motivo = absl::StrFormat(
                "Vinculado pelo histórico de entrada e Código (NF Nº: %d, Código %s)",
                anterior.numero(), h.codigo());
          }
        }
        if (motivo.empty()) continue;
        // The history says what the product was then; it is read now because it may since have
        // been removed or made inactive.
        auto p = ProdutoPorId(ctx, cat, h.produto_id());
        if (!p.ok()) {
          log::Warn("[nfeEntradaVinculaProdutosPorFornecedor] - produto do histórico não lido",
                    {log::Err(p.status())});
          // A catalogue failure ends this rule, but the links already made stay in the note and
          // are reported.
          return vinculou;
        }
        // A missing or inactive product does not end the search: if note 90 points to an inactive
        // product and note 80 to an active one, the item links through note 80.
        if (!p->has_value() || (*p)->id().empty() || (*p)->situacao() != "ATIVO") continue;
        // Ids and name are copied from the history's item, which keeps its variation. Prices and
        // conversion unit come from the product just read, which for a variation is the parent.
        x.set_produto_id(h.produto_id());
        x.set_produto_nome(h.produto_nome());
        x.set_variation_product_id(h.variation_product_id());
        x.set_entrada_vinculado_por(motivo);
        SetItemPrecosAnterioresGrpc(x, &**p);
        nfe::DefineConversaoUnPeloProduto(x, **p);
        vinculou = true;
        break;
      }
    }
  }
  return vinculou;
}

bool NfeEntradaVinculaProdutos(const Context& ctx, const nfe::ClientesDeCadastro& cat,
                               const ListaAceitasDoFornecedor& aceitas, Nfe& nota) {
  // Decided before any request, so such a note costs no catalogue access.
  if (TodosItensSemEstoque(nota)) return false;
  auto produtos = GetProdutosPorGtinEntrada(ctx, cat, nota, "");
  if (!produtos.ok()) {
    log::Warn("[nfeEntradaVinculaProdutos] - busca pelos GTIN falhou",
              {log::Err(produtos.status())});
    // Unlike a failed name or history search, a failed GTIN query ends the linking here. Going on
    // would let the weaker rules take items that a GTIN should have decided.
    return false;
  }
  // Each result is stored before they are combined; written as one || expression, a GTIN link
  // would keep the other two rules from running.
  const bool gtin = NfeEntradaVinculaProdutosPorCodigoEan(nota, *produtos);
  const bool nome = NfeEntradaVinculaProdutosPorNome(ctx, cat, nota);
  const bool historico = NfeEntradaVinculaProdutosPorFornecedor(ctx, cat, aceitas, nota);
  return gtin || nome || historico;
}

void SetPrecosVendaAtuais(const Context& ctx, const nfe::ClientesDeCadastro& cat, Nfe& nota) {
  if (nota.tipo() != "nfeentrada") return;
  std::vector<std::string> ids;
  for (auto& item : *nota.mutable_produtos()) {
    if (item.produto_id().empty()) {
      // Items without product are zeroed before the request, so this holds even when the catalogue
      // fails.
      SetItemPrecosAnterioresGrpc(item, nullptr);
    } else if (std::find(ids.begin(), ids.end(), item.produto_id()) == ids.end()) {
      ids.push_back(item.produto_id());
    }
  }
  if (ids.empty()) return;
  ::produto::ListProdutoRequest r;
  for (const auto& id : ids) r.add_ids(id);
  // The ids are unique, so their count is enough for one product each.
  r.mutable_filter()->set_limit(static_cast<int>(ids.size()));
  auto lidos = ListaProdutos(ctx, cat, r);
  // An empty answer is treated like a failure and keeps the recorded prices; an answer lacking
  // only some products sets those items to 0 below.
  if (!lidos.ok() || lidos->empty()) return;
  std::map<std::string, const Produto*> porId;
  // The map points into the list read above, which must stay alive and unchanged until the last
  // loop ends.
  for (const auto& p : *lidos) porId.emplace(p.id(), &p);
  for (auto& item : *nota.mutable_produtos()) {
    if (item.produto_id().empty()) continue;
    auto it = porId.find(item.produto_id());
    SetItemPrecosAnterioresGrpc(item, it == porId.end() ? nullptr : it->second);
  }
}

absl::Status NfeEntradaVinculaProdutosInativos(const Context& ctx,
                                               const nfe::ClientesDeCadastro& cat, Nfe& nota,
                                               bool reativa) {
  bool semCadastro = false;
  // Only the stock items are looked at; one without product is enough to go on.
  for (int i : ItensParaCadastroProduto(nota))
    semCadastro = semCadastro || nota.produtos(i).produto_id().empty();
  if (!semCadastro) return absl::OkStatus();
  auto inativos = GetProdutosPorGtinEntrada(ctx, cat, nota, "INATIVO");
  if (!inativos.ok()) {
    // Here a failed search is returned, not skipped, since acceptance must not go on without
    // knowing about inactive products.
    return absl::InternalError(absl::StrCat("falha ao buscar os produtos inativos dos itens: ",
                                            inativos.status().message()));
  }
  // Runs before the name query is built, so items linked here are not asked for by name.
  NfeEntradaVinculaProdutosPorCodigoEan(nota, *inativos);
  // Then by name, as the active ones are linked.
  auto pelosNomes = ProdutosPeloNome(ctx, cat, nota, "INATIVO");
  if (!pelosNomes.ok()) {
    return absl::InternalError(absl::StrCat("falha ao buscar os produtos inativos dos itens: ",
                                            pelosNomes.status().message()));
  }
  VinculaPeloNome(nota, *pelosNomes);
  for (auto& p : *pelosNomes) {
    // A product found by both GTIN and name is kept once, or it would be reported or updated
    // twice.
    const bool jaLido = std::any_of(inativos->begin(), inativos->end(),
                                    [&p](const Produto& q) { return q.id() == p.id(); });
    if (!jaLido) inativos->push_back(std::move(p));
  }
  // Holds pointers into the merged list, so it is filled only after the last push_back, which
  // could move the elements.
  std::vector<const Produto*> usados;
  for (const auto& p : *inativos) {
    for (const auto& item : nota.produtos()) {
      // A linked variation's own id is in the variation field, as the product id holds its
      // parent's. Products read but linked to no item are left out.
      if (item.produto_id() == p.id() || item.variation_product_id() == p.id()) {
        usados.push_back(&p);
        break;
      }
    }
  }
  if (usados.empty()) return absl::OkStatus();
  // A refusal still leaves the links made above in the note in memory.
  if (!reativa) {
    std::vector<std::string> frases;
    for (const Produto* p : usados) {
      std::string nome = p->codigoproduto().empty()
                             ? p->nome()
                             : absl::StrFormat("%s (código %s)", p->nome(), p->codigoproduto());
      frases.push_back(absl::StrCat(nome, " está inativo no estoque."));
    }
    // The sentences go out twice: joined in the message after the prefix, and one by one as
    // details.
    return grpcutil::ErrorFailedPrecondition(
        absl::StrCat("PRODUTO_INATIVO: ", absl::StrJoin(frases, " ")), frases);
  }
  // Needed only for reactivation, so a refusal does not depend on the update function.
  if (!cat.AtualizaProduto)
    return absl::FailedPreconditionError("serviço de produtos não iniciado neste dispositivo");
  // One update per product, stopping at the first failure; products updated before it stay active.
  for (const Produto* p : usados) {
    ::produto::UpdateProdutoRequest u;
    u.set_id(p->id());
    *u.mutable_produto() = *p;
    u.mutable_produto()->set_situacao("ATIVO");
    // The whole product is sent, but the mask limits the change to its situation.
    u.mutable_update_mask()->add_paths("situacao");
    if (auto st = cat.AtualizaProduto(ctx, u); !st.ok()) {
      // A business rule's refusal reaches the caller with its own code and text; other failures
      // become internal errors that name the product.
      if (grpcutil::ErrorIsBusinessRule(st)) return st;
      return absl::InternalError(
          absl::StrFormat("falha ao reativar o produto %s: %s", p->nome(), st.message()));
    }
  }
  return absl::OkStatus();
}

std::map<int, std::string> NfeEntradaForcaCadastroProduto(
    Nfe& nota, const std::function<std::string(const ItemModel&)>& chave) {
  std::map<int, std::string> codigos;
  std::map<std::string, std::string> porChave;
  for (int i : ItensParaCadastroProduto(nota)) {
    ItemModel& item = *nota.mutable_produtos(i);
    if (!DesvinculadoPeloUsuario(item)) continue;
    // The entry is new only for the first item of a key, which draws the code. Later items of that
    // key reuse it and so keep sharing one registration.
    auto [it, novo] = porChave.try_emplace(chave(item));
    if (novo) it->second = str::RandString(5, "0123456789");
    // "CANETA AZUL" with code 40718 becomes "CANETA AZUL 40718".
    item.set_produto_nome_nfe(absl::StrFormat("%s %s", item.produto_nome_nfe(), it->second));
    codigos[i] = it->second;
  }
  return codigos;
}

}  // namespace dv::nfeentrada
