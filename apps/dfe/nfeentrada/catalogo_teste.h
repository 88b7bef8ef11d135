// Tests only: a catalogue of products and categories in memory, answering
// the lists the incoming notes ask for (by ids, by names, by an IN on
// "codigoBarra", by the wildcard main search) and recording every request,
// with a failure to inject per kind of request.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/dfe/nfe/consultas.h"
#include "str/strings.h"

namespace dv::nfeentrada::teste {

// The clients built by Clientes() keep a pointer to this object, so it must outlive them; the
// mutex also makes it impossible to copy or move. The request handlers and Pedidos lock mu, but
// the fields are public: fill them before the calls start and read them directly only after the
// calls have ended.
struct CatalogoEmMemoria {
  std::vector<::produto::Produto> produtos;
  std::vector<::Categoria> categorias;
  // "ids", "nomes", "gtin", "busca", "categorias", "atualiza": the failure
  // of that kind of request (OK: none).
  std::map<std::string, absl::Status> falhas;
  std::vector<::produto::ListProdutoRequest> pedidos;
  std::vector<::produto::UpdateProdutoRequest> atualizacoes;
  int listasDeCategorias = 0;
  std::mutex mu;

  // The first match decides: ids, then names, then main text. A request with both ids and main
  // text is "ids" and its text is ignored; one with none of the three counts as "gtin", even if it
  // has no condition.
  static std::string Tipo(const ::produto::ListProdutoRequest& r) {
    if (r.ids_size() > 0) return "ids";
    if (r.names_size() > 0) return "nomes";
    if (!r.filter().main().empty()) return "busca";
    return "gtin";
  }

  absl::StatusOr<::produto::ListProdutoResponse> Lista(const ::produto::ListProdutoRequest& r) {
    std::lock_guard l(mu);
    // Recorded before the injected failure is looked up, so failed requests count in Pedidos too.
    pedidos.push_back(r);
    const std::string tipo = Tipo(r);
    if (auto f = falhas.find(tipo); f != falhas.end() && !f->second.ok()) return f->second;
    std::vector<std::string> gtins;
    for (const auto& c : r.filter().conditions()) {
      if (c.field_name() != "codigoBarra") continue;
      // One pair of quotes is stripped from each piece: '789','790' gives 789 and 790. A space
      // after the comma would stay in the piece and prevent the match.
      for (auto v : absl::StrSplit(c.value(), ','))
        gtins.emplace_back(absl::StripSuffix(absl::StripPrefix(v, "'"), "'"));
    }
    ::produto::ListProdutoResponse out;
    for (const auto& p : produtos) {
      // A limit of zero or less means no limit. Otherwise the first matches in catalogue order are
      // kept.
      if (r.filter().limit() > 0 && out.produtolist_size() >= r.filter().limit()) break;
      bool ok = false;
      if (tipo == "ids") {
        ok = std::find(r.ids().begin(), r.ids().end(), p.id()) != r.ids().end();
      } else if (tipo == "nomes") {
        ok = std::find(r.names().begin(), r.names().end(), p.nome()) != r.names().end();
      } else if (tipo == "busca") {
        // Each piece between asterisks must occur in the name, in any order, so a lone "*" matches
        // every product. Only the name is normalised here; the caller must send the text already
        // in that form.
        ok = true;
        const std::string nome = str::UpperNoSpaceNoAccent(p.nome());
        for (auto w : absl::StrSplit(r.filter().main(), '*', absl::SkipEmpty()))
          ok = ok && nome.find(std::string(w)) != std::string::npos;
      } else {
        // The catalogue's default selection is the active products.
        ok = std::find(gtins.begin(), gtins.end(), p.codigobarra()) != gtins.end() &&
             (r.situacao().empty() ? p.situacao() != "INATIVO" : p.situacao() == r.situacao());
      }
      if (ok) *out.add_produtolist() = p;
    }
    return out;
  }

  nfe::ClientesDeCadastro Clientes() {
    nfe::ClientesDeCadastro c;
    c.ListaProdutos = [this](const Context&, const ::produto::ListProdutoRequest& r) {
      return Lista(r);
    };
    c.AtualizaProduto = [this](const Context&,
                               const ::produto::UpdateProdutoRequest& r) -> absl::Status {
      std::lock_guard l(mu);
      if (auto f = falhas.find("atualiza"); f != falhas.end() && !f->second.ok()) return f->second;
      // Reached only when no failure is injected, so refused updates are not recorded, unlike
      // refused lists.
      atualizacoes.push_back(r);
      // Only situacao is copied to the catalogue, which later "gtin" lists then see. An unknown id
      // changes nothing and still returns OK.
      for (auto& p : produtos)
        if (p.id() == r.id()) p.set_situacao(r.produto().situacao());
      return absl::OkStatus();
    };
    c.ListaCategorias =
        [this](const Context&,
               const ::ListCategoriaRequest& r) -> absl::StatusOr<::ListCategoriaResponse> {
      std::lock_guard l(mu);
      ++listasDeCategorias;
      if (auto f = falhas.find("categorias"); f != falhas.end() && !f->second.ok())
        return f->second;
      ::ListCategoriaResponse out;
      for (const auto& c : categorias) {
        // Without ids in the request all categories are returned; the request's filter and its
        // limit are not looked at.
        if (r.ids_size() > 0 && std::find(r.ids().begin(), r.ids().end(), c.id()) == r.ids().end())
          continue;
        *out.add_categorialist() = c;
      }
      return out;
    };
    return c;
  }

  // Classifies the recorded requests again with Tipo, so it counts product lists only; category
  // lists and updates have their own fields.
  int Pedidos(const std::string& tipo) {
    std::lock_guard l(mu);
    int n = 0;
    for (const auto& p : pedidos) n += Tipo(p) == tipo;
    return n;
  }
};

// With the defaults the product is active and has no barcode, so a test that searches by
// "codigoBarra" must pass barra.
inline ::produto::Produto Produto(std::string id, std::string nome, std::string barra = "",
                                  std::string situacao = "ATIVO") {
  ::produto::Produto p;
  p.set_id(std::move(id));
  p.set_nome(std::move(nome));
  p.set_codigobarra(std::move(barra));
  p.set_situacao(std::move(situacao));
  return p;
}

}  // namespace dv::nfeentrada::teste
