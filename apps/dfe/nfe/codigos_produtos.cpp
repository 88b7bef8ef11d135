// Product codes and EANs a note carries, written back to the catalogue
// products that lack them.
#include <map>
#include <set>

#include "apps/dfe/nfe/service.h"

namespace dv::nfe {

// Works in two reads. The first searches by the note's codes and strikes out those the right
// product already has; the second loads the products still pending by id and fills their empty
// fields. The maps hold what is pending, and an erased entry reads as an empty string through
// texto.
absl::Status Service::SincronizaProdutosCodigos(const Context& ctx, const ::nfe::Nfe& nota) const {
  std::map<std::string, std::string> eans, codigos;  // pending, by product id
  std::vector<std::string> listaEans, listaCodigos;
  for (const auto& item : nota.produtos()) {
    if (item.produto_id().empty()) continue;
    // "SEM GTIN" is the NF-e text for an item without a barcode, so it must not reach the
    // catalogue.
    if (!item.codigo_ean().empty() && item.codigo_ean() != "SEM GTIN") {
      // When a product appears in several items, the last code replaces the earlier ones.
      eans[item.produto_id()] = item.codigo_ean();
      listaEans.push_back(item.codigo_ean());
    }
    if (!item.codigo().empty()) {
      codigos[item.produto_id()] = item.codigo();
      listaCodigos.push_back(item.codigo());
    }
  }
  auto texto = [](const std::map<std::string, std::string>& m, const std::string& id) {
    auto it = m.find(id);
    return it == m.end() ? std::string() : it->second;
  };
  // Without a product listing there is nothing to compare with, and the note is not failed for it.
  if (!deps_.Cadastros.ListaProdutos) return absl::OkStatus();
  ::produto::ListProdutoRequest porCodigos;
  for (const auto& e : listaEans) porCodigos.add_eancodes(e);
  for (const auto& c : listaCodigos) porCodigos.add_productcodes(c);
  auto achados = deps_.Cadastros.ListaProdutos(ctx, porCodigos);
  if (!achados.ok()) return achados.status();
  for (const auto& p : achados->produtolist()) {
    if (texto(eans, p.id()) == p.codigobarra()) eans.erase(p.id());
    if (texto(codigos, p.id()) == p.codigoproduto()) codigos.erase(p.id());
  }
  std::vector<std::string> candidatos;
  std::set<std::string> vistos;
  for (const auto& item : nota.produtos()) {
    if (item.produto_id().empty() || (item.codigo_ean().empty() && item.codigo().empty())) continue;
    // The item must carry the code still pending. If two items of one product bring different
    // EANs, only the later one matches.
    const bool ean =
        !item.codigo_ean().empty() && item.codigo_ean() == texto(eans, item.produto_id());
    const bool codigo =
        !item.codigo().empty() && item.codigo() == texto(codigos, item.produto_id());
    // The insert comes last, so an item with nothing pending does not mark its product as seen and
    // hide a later item that qualifies.
    if ((ean || codigo) && vistos.insert(item.produto_id()).second)
      candidatos.push_back(item.produto_id());
  }
  if (candidatos.empty()) return absl::OkStatus();
  ::produto::ListProdutoRequest porIds;
  for (const auto& id : candidatos) porIds.add_ids(id);
  auto produtos = deps_.Cadastros.ListaProdutos(ctx, porIds);
  if (!produtos.ok()) return produtos.status();
  if (!deps_.Cadastros.AtualizaProduto) return absl::OkStatus();
  for (const auto& p : produtos->produtolist()) {
    // Only the two codes, and only where empty: the rest of the product is
    // what its owner last stored, not this read of it.
    ::produto::UpdateProdutoRequest u;
    u.set_id(p.id());
    // A product that already has another code keeps it; the note only fills gaps.
    if (p.codigoproduto().empty() && !texto(codigos, p.id()).empty()) {
      u.mutable_produto()->set_codigoproduto(texto(codigos, p.id()));
      u.mutable_update_mask()->add_paths("codigoProduto");
    }
    if (p.codigobarra().empty() && !texto(eans, p.id()).empty()) {
      u.mutable_produto()->set_codigobarra(texto(eans, p.id()));
      u.mutable_update_mask()->add_paths("codigoBarra");
    }
    // Without a path in the mask there is nothing to write, so no update is sent.
    if (u.update_mask().paths_size() == 0) continue;
    // The first failure stops the loop, and products updated before it stay updated.
    if (auto st = deps_.Cadastros.AtualizaProduto(ctx, u); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
