// Product codes and EANs a note carries, written back to the catalogue
// products that lack them.
#include <map>
#include <set>

#include "apps/dfe/nfe/service.h"

namespace dv::nfe {

absl::Status Service::SincronizaProdutosCodigos(const Context& ctx, const ::nfe::Nfe& nota) const {
  std::map<std::string, std::string> eans, codigos;  // pending, by product id
  std::vector<std::string> listaEans, listaCodigos;
  for (const auto& item : nota.produtos()) {
    if (!item.codigo_ean().empty() && item.codigo_ean() != "SEM GTIN") {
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
    if (item.codigo_ean().empty() && item.codigo().empty()) continue;
    const bool ean =
        !item.codigo_ean().empty() && item.codigo_ean() == texto(eans, item.produto_id());
    const bool codigo =
        !item.codigo().empty() && item.codigo() == texto(codigos, item.produto_id());
    if ((ean || codigo) && vistos.insert(item.produto_id()).second)
      candidatos.push_back(item.produto_id());
  }
  if (candidatos.empty()) return absl::OkStatus();
  ::produto::ListProdutoRequest porIds;
  for (const auto& id : candidatos) porIds.add_ids(id);
  auto produtos = deps_.Cadastros.ListaProdutos(ctx, porIds);
  if (!produtos.ok()) return produtos.status();
  if (!deps_.Cadastros.AtualizaProduto) return absl::OkStatus();
  for (auto p : produtos->produtolist()) {
    if (p.codigoproduto().empty()) p.set_codigoproduto(texto(codigos, p.id()));
    if (p.codigobarra().empty()) p.set_codigobarra(texto(eans, p.id()));
    ::produto::UpdateProdutoRequest u;
    *u.mutable_produto() = p;
    if (auto st = deps_.Cadastros.AtualizaProduto(ctx, u); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
