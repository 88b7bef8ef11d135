/*
 * Turns the items of notes into catalogue products and passes them to an import function supplied
 * by the caller. Each item is normalised in place, reduced to a key and merged into one list, so
 * items with the same key, even from different notes, fill the same product. The whole list is
 * sent twice, first to validate and then to store, and a failure or rejection in either pass ends
 * the call with an error. The order of the list must not change in between, because the ids in the
 * answer are matched to the products by position.
 */
#include "apps/dfe/nfeentrada/produtos_sincronia.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/estoque/produto/precos.h"
#include "apps/observability/observability.h"
#include "grpc/status_errors.h"
#include "str/strings.h"

namespace dv::nfeentrada {

using ::nfe::ItemModel;
using ::produto::Produto;

// The test runs on a normalised copy, but a code that is kept is returned as it was written. For
// example, cfop5102 gives an empty text, while CFOP51020 has nine characters and is kept.
std::string CodigoItemFornecedor(std::string_view codigo) {
  const std::string n = str::UpperNoSpaceNoAccent(codigo);
  // The length is checked first, so begin() + 4 stays inside the text.
  const bool soCfop =
      n.size() == 8 && absl::StartsWith(n, "CFOP") &&
      std::all_of(n.begin() + 4, n.end(), [](char c) { return absl::ascii_isdigit(c); });
  return soCfop ? std::string() : std::string(codigo);
}

std::string ChaveCadastroItem(const ItemModel& item) {
  // A variation is a catalogue entry of its own, so its id comes before the product id, which is
  // the key of its parent.
  if (!item.variation_product_id().empty()) return item.variation_product_id();
  if (!item.produto_id().empty()) return item.produto_id();
  if (std::string ean = str::UpperNoSpaceNoAccent(item.codigo_ean());
      !ean.empty() && ean != kSemGtin)
    return ean;
  // A code that only repeats a CFOP comes back empty here, so unrelated items that carry it are
  // told apart by name.
  if (std::string codigo = str::UpperNoSpaceNoAccent(CodigoItemFornecedor(item.codigo()));
      !codigo.empty())
    return codigo;
  if (std::string nome = str::UpperNoSpaceNoAccent(item.produto_nome()); !nome.empty()) return nome;
  return str::UpperNoSpaceNoAccent(item.produto_nome_nfe());
}

absl::Status ErroImportProduto(const ::produto::ImportProdutoResponse& r) {
  // The groups in name order, so the same answer reads the same way.
  std::vector<std::string> grupos;
  // A protobuf map has no fixed iteration order, hence the separate sorted list of names.
  for (const auto& [grupo, _] : r.erros_by_category()) grupos.push_back(grupo);
  std::sort(grupos.begin(), grupos.end());
  std::vector<std::string> linhas;
  for (const auto& grupo : grupos) {
    for (const auto& e : r.erros_by_category().at(grupo).errors()) {
      linhas.push_back(absl::StrFormat("[%s] %s: %s", grupo, e.product(), e.reason()));
      if (e.details_size() > 0) linhas.push_back(absl::StrJoin(e.details(), "; "));
    }
  }
  // Only collected lines count, so a group without errors in it is still OK.
  if (linhas.empty()) return absl::OkStatus();
  return grpcutil::ErrorInvalidArgument("Os produtos abaixo não passaram na validação do cadastro",
                                        linhas);
}

namespace {

// Products of one call by key, in the order first met.
class Produtos {
 public:
  // Finds the product or adds an empty one at the end. The reference holds only until a later call
  // adds another product, since the vector may then move its elements.
  Produto& De(const std::string& chave) {
    auto [it, novo] = posicao_.try_emplace(chave, lista_.size());
    if (novo) lista_.emplace_back();
    return lista_[it->second];
  }
  bool Tem(const std::string& chave) const { return posicao_.contains(chave); }
  std::vector<Produto>& Lista() { return lista_; }
  const std::map<std::string, size_t>& Posicoes() const { return posicao_; }

 private:
  // Holds positions and not pointers, because positions stay right when the vector grows.
  std::map<std::string, size_t> posicao_;
  std::vector<Produto> lista_;
};

// Zero or a negative value means not informed, and leaves what an earlier item with the same key
// has set.
void CopiaSePositivo(double valor, Produto& p, void (Produto::*define)(double)) {
  if (valor > 0) (p.*define)(valor);
}

// What an incoming item tells its product about costs, margins and prices.
void CustosDaEntrada(const ItemModel& item, Produto& p) {
  const auto& posto = item.posto();
  CopiaSePositivo(posto.percentualglp(), p, &Produto::set_percentualglp);
  CopiaSePositivo(posto.percentualgasnaturalnacional(), p,
                  &Produto::set_percentualgasnaturalnacional);
  CopiaSePositivo(posto.percentualgasnaturalimportado(), p,
                  &Produto::set_percentualgasnaturalimportado);
  // Unlike the values around it, this one is written even when it is zero.
  p.set_precoultimacompra(item.custounitario());
  if (item.custo() > 0) {
    produto::AddHistoricoCusto(p, item.custo());
    p.set_precocusto(item.custo());
    p.set_customedio(item.custo());
  }
  CopiaSePositivo(item.custoicms(), p, &Produto::set_custoicms);
  CopiaSePositivo(item.custoipi(), p, &Produto::set_custoipi);
  CopiaSePositivo(item.custofrete(), p, &Produto::set_custofrete);
  CopiaSePositivo(item.custooutrasdespesas(), p, &Produto::set_custooutrasdespesas);
  CopiaSePositivo(item.diferencaaliquotavalor(), p, &Produto::set_custodiferencaaliquota);
  CopiaSePositivo(item.margemcomissao(), p, &Produto::set_margem_comissao);
  CopiaSePositivo(item.custocomissao(), p, &Produto::set_custo_comissao);
  CopiaSePositivo(item.vendamargemcusto(), p, &Produto::set_margem_custo);
  CopiaSePositivo(item.margemlucro(), p, &Produto::set_margemlucro);
  CopiaSePositivo(item.vendamargemaprazo(), p, &Produto::set_margem_lucro_aprazo);
  CopiaSePositivo(item.vendamargematacado(), p, &Produto::set_margem_desconto_atacado);
  CopiaSePositivo(item.vendaprecoavista(), p, &Produto::set_valorunitario);
  CopiaSePositivo(item.vendaprecoaprazo(), p, &Produto::set_precovendaaprazo);
  CopiaSePositivo(item.vendaprecoatacado(), p, &Produto::set_precovendaatacado);
}

void PreencheDoItem(const ::nfe::Nfe& nota, ItemModel& item, Produtos& produtos) {
  const bool entrada = nota.tipo() == "nfeentrada";
  // The texts are normalised before the key is built, and they stay that way in the caller's note.
  item.set_codigo_ean(str::UpperNoSpaceNoAccent(item.codigo_ean()));
  item.set_codigo(str::UpperNoSpaceNoAccent(item.codigo()));
  item.set_produto_nome(str::UpperNoSpaceNoAccent(item.produto_nome()));
  item.set_produto_nome_nfe(str::UpperNoSpaceNoAccent(item.produto_nome_nfe()));
  const std::string chave = ChaveCadastroItem(item);
  // Taken by value: a parent added below may move the list.
  Produto p = produtos.De(chave);
  p.set_id(item.variation_product_id().empty() ? item.produto_id() : item.variation_product_id());
  // Only an unlinked item of an incoming note counts as a new registration.
  const bool cadastro = entrada && p.id().empty();
  if (cadastro) {
    p.set_type("ENTRADA_NFE");
    p.set_description(absl::StrFormat("Cadastrado pela NF-e de entrada nº %d de %s", nota.numero(),
                                      nota.pessoa().nome()));
    if (!item.categoria_id().empty()) {
      p.set_categoriaid(item.categoria_id());
      p.set_categorianome(item.categoria_nome());
    }
  }
  p.set_nome(item.produto_nome());
  // A new product is named after the supplier's description, even if the item has a product name.
  if (p.nome().empty() || cadastro) p.set_nome(item.produto_nome_nfe());
  // The NCM and CEST of a variation go to its parent, which is added to the list as a product too.
  // The first item that has them wins.
  if (!item.variation_product_id().empty()) {
    Produto& pai = produtos.De(item.produto_id());
    pai.set_id(item.produto_id());
    if (pai.ncm().empty()) pai.set_ncm(item.ncm());
    if (pai.cest().empty()) pai.set_cest(item.codigo_cest());
  } else if (p.ncm().empty()) {
    p.set_ncm(item.ncm());
  }
  // After the user has removed the link, the barcode and reference are not filled from the item.
  if (item.entrada_vinculado_por().find(kDesvinculadoPeloUsuario) == std::string::npos) {
    if (p.codigobarra().empty() && item.codigo_ean() != kSemGtin)
      p.set_codigobarra(item.codigo_ean());
    if (p.codigoreferencia().empty()) p.set_codigoreferencia(CodigoItemFornecedor(item.codigo()));
  }
  if (entrada) {
    p.set_precocusto(item.valor_unitario());
  } else if (p.valorunitario() == 0) {
    p.set_valorunitario(item.valor_unitario());
  }
  // A quantity of 2.5 marks the product as fractional, and a later whole quantity does not take
  // the mark away.
  if (std::floor(item.quantidade()) < item.quantidade()) p.set_isfracionavel(true);
  // With a factor of 12 from CX to UN the product is kept in UN, and without a factor in CX.
  if (p.un().empty()) {
    p.set_un(item.conversaofator() > 0 && !item.conversao_un().empty() ? item.conversao_un()
                                                                       : item.un());
  }
  // Must come after the cost was set from the unit value: with a unit value of 10 and a cost of 12
  // the product ends at 12, and with no cost it stays at 10.
  if (entrada) CustosDaEntrada(item, p);
  produtos.De(chave) = std::move(p);
}

}  // namespace

absl::StatusOr<std::vector<Produto>> SincronizaProdutos(const Context& chamador,
                                                        const ImportaProdutos& importa,
                                                        const std::vector<::nfe::Nfe*>& notas,
                                                        std::map<std::string, Produto>* porChave) {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "SincronizaProdutos");
  Produtos produtos;
  for (::nfe::Nfe* nota : notas) {
    for (auto& item : *nota->mutable_produtos()) PreencheDoItem(*nota, item, produtos);
  }
  std::vector<Produto>& lista = produtos.Lista();
  // Checked before the import function, so notes without items succeed even when there is no
  // product service.
  if (lista.empty()) return std::vector<Produto>{};
  if (!importa)
    return absl::FailedPreconditionError("serviço de produtos não iniciado neste dispositivo");
  ::produto::ImportProdutoRequest req;
  for (const auto& p : lista) *req.add_produtos() = p;
  req.set_update_if_exists(true);
  req.set_codigo_produto_externo(true);
  req.set_validate_only(true);
  auto validacao = importa(ctx, req);
  if (!validacao.ok()) return validacao.status();
  if (auto st = ErroImportProduto(*validacao); !st.ok()) return st;
  // The same request is sent again with only this flag changed, so what is stored is what was
  // validated.
  req.set_validate_only(false);
  auto gravacao = importa(ctx, req);
  if (!gravacao.ok()) return gravacao.status();
  if (auto st = ErroImportProduto(*gravacao); !st.ok()) return st;
  if (gravacao->success() <= 0) return std::vector<Produto>{};
  // The answer lists the products in the order sent, a new one with the id
  // it was stored under.
  if (gravacao->produtos_size() == static_cast<int>(lista.size())) {
    for (size_t i = 0; i < lista.size(); ++i) {
      const std::string& id = gravacao->produtos(static_cast<int>(i)).id();
      // Only a product sent without an id takes the one from the answer.
      if (lista[i].id().empty() && !id.empty()) {
        lista[i].set_id(id);
        lista[i].set_codigoproduto(gravacao->produtos(static_cast<int>(i)).codigoproduto());
      }
    }
  }
  // Runs after the new ids are filled in, or new products would be left out. Entries already in
  // the map under other keys stay.
  if (porChave != nullptr) {
    for (const auto& [chave, i] : produtos.Posicoes())
      if (!lista[i].id().empty()) (*porChave)[chave] = lista[i];
  }
  return lista;
}

}  // namespace dv::nfeentrada
