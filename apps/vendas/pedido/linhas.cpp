#include "apps/vendas/pedido/linhas.h"

#include <absl/time/clock.h>

#include <cmath>

#include "absl/cleanup/cleanup.h"

#include "apps/config/service.h"
#include "apps/estoque/produto/regras.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/validation.h"
#include "grpc/status_errors.h"

namespace dv::pedido {
namespace {

double Arredonda(double v, int casas) {
  const double f = std::pow(10.0, casas);
  return std::round(v * f) / f;
}

void Agora(google::protobuf::Timestamp* ts) {
  absl::Time t = absl::Now();
  ts->set_seconds(absl::ToUnixSeconds(t));
  ts->set_nanos(static_cast<int>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(ts->seconds()))));
}

// A KSUID: 27 base-62 characters.
bool EhKsuid(std::string_view s) {
  if (s.size() != 27) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

absl::StatusOr<::config::Config> Configuracao(const Context& ctx) {
  if (configuracao::Instancia() == nullptr) return ::config::Config();
  return configuracao::Get(ctx);
}

// The document under its record lock, read through the store.
struct Travado {
  Context ctx;
  dao::Unlock unlock;
  ::pedido::Pedido doc;
};

absl::StatusOr<Travado> LeTravado(Service& s, const Context& ctx, const std::string& id) {
  auto trava = TravaDocumento(s.PedidoServer->dao(), ctx, id);
  if (!trava.ok()) return trava.status();
  Travado t{trava->first, std::move(trava->second), {}};
  auto lido = s.PedidoServer->dao().Get(t.ctx, id);
  if (!lido.ok() || !*lido) {
    if (t.unlock) t.unlock();
    if (!lido.ok()) return lido.status();
    return absl::NotFoundError("Pedido não encontrado");
  }
  t.doc.CopyFrom(**lido);
  return t;
}

// The change guard of closed documents and of open ones waiting for a
// decision, on the new version of the document.
absl::Status Guarda(Service& s, const Context& ctx, const ::pedido::Pedido& doc) {
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = validaAlteracaoPedido(s, ctx, v, doc, true); !st.ok()) return st;
  return v.InvalidArgument();
}

absl::Status Salva(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  Agora(doc.mutable_updatedat());
  return s.PedidoServer->dao().Update(ctx, doc, {});
}

// The stock movement of quantidade of the line: out when positive, back in
// when negative.
absl::Status Movimenta(Service& s, const Context& ctx, const ::pedido::Pedido& doc, const ::pedido::Produto& linha,
                       double quantidade) {
  if (quantidade == 0 || !baixaEstoque(doc)) return absl::OkStatus();
  ::pedido::Produto parte = linha;
  parte.set_quantidade(std::fabs(quantidade));
  return AddMovimentoEstoque(s, ctx, doc, {&parte}, quantidade > 0,
                             quantidade > 0 ? "Saída por venda" : "Estorno - Alteração");
}

// The products' total after a line left: the sum of the lines that stay.
void SomaProdutos(::pedido::Pedido& doc) {
  double total = 0;
  for (const auto& l : doc.produtos()) total += l.valortotal();
  doc.set_valortotalproduto(Arredonda(total, 2));
}

}  // namespace

double getPrecoOrininalByTabela(std::string_view tabela, const ::produto::Produto& produto) {
  if (tabela == "aprazo") return Arredonda(produto.precovendaaprazo(), 4);
  if (tabela == "atacado") return Arredonda(produto.precovendaatacado(), 4);
  return Arredonda(produto.valorunitario(), 4);
}

absl::StatusOr<double> precoDaTabela(std::string_view tabela, const ::produto::Produto& produto) {
  if (EhKsuid(tabela)) return absl::FailedPreconditionError(kTabelaCadastradaIndisponivel);
  return getPrecoOrininalByTabela(tabela, produto);
}

::pedido::Produto* agrupaItemExistente(::pedido::Pedido& doc, const ::pedido::Produto& nova) {
  if (nova.comodato() || !nova.postonumbico().empty()) return nullptr;
  for (auto& l : *doc.mutable_produtos()) {
    if (l.produtoid() != nova.produtoid() || l.variation_product_id() != nova.variation_product_id()) continue;
    if (nova.valorunitario() != 0 && l.valorunitario() != nova.valorunitario()) continue;
    l.set_quantidade(Arredonda(l.quantidade() + nova.quantidade(), 5));
    return &l;
  }
  return nullptr;
}

absl::StatusOr<::pedido::Produto> prepareProductItem(Service& s, const Context& ctx, const ::config::Config* cfg,
                                                     ::pedido::Pedido& doc, ::pedido::Produto linha, bool estoque,
                                                     ::produto::Produto* catalogo) {
  std::optional<::produto::Produto> produto;
  if (linha.produtoid().empty()) {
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
    if (auto st = dv::produto::ValidateMovimentoQuantidadeFracionavel(v, &*produto, linha.quantidade()); !st.ok()) {
      return st;
    }
    if (auto st = v.InvalidArgument(); !st.ok()) return st;
  }
  Agora(linha.mutable_createdat());
  *linha.mutable_updatedat() = linha.createdat();
  linha.set_valorsubtotal(0);
  linha.set_valortotal(0);
  linha.set_comissaovalor(0);
  linha.set_descontorateado(0);
  linha.set_diferencavalorvenda(0);
  linha.set_valorunitariooriginal(0);
  double preco = 0;
  if (produto) {
    auto p = precoDaTabela(doc.tabelapreco(), *produto);
    if (!p.ok()) return p.status();
    preco = *p;
    if (linha.tabelapreco().empty()) linha.set_tabelapreco(doc.tabelapreco());
    if (linha.valorunitario() == 0) linha.set_valorunitario(preco);
    if (linha.valorunitario() != preco) linha.set_valorunitariooriginal(preco);
    inputParseProdutoItemBaseadoProduto(&linha, *produto);
  }
  inputParseProdutoItem(&linha);
  if ((linha.comodato() || linha.locacao()) && linha.valor_reposicao() <= 0) {
    linha.set_valor_reposicao(produto ? produto->valorunitario() : 0);
  }
  calculaProduto(&doc, &linha);
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = validateProduto(s, ctx, v, cfg, doc, linha, produto ? &*produto : nullptr, estoque); !st.ok()) {
    return st;
  }
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  if (produto && !produto->composto()) {
    linha.set_valorunitariooriginal(preco);
    linha.set_diferencavalorvenda(linha.comodato() ? 0 : Arredonda(linha.valorunitario() - preco, 3));
  }
  if (catalogo != nullptr && produto) *catalogo = *produto;
  return linha;
}

absl::StatusOr<::pedido::AddProductResponse> AddProduct(Service& s, const Context& in,
                                                        const ::pedido::AddProductRequest& req) {
  if (!req.has_product()) return absl::InvalidArgumentError(kDadosDoProdutoAusentes);
  if (req.parentid().empty()) {
    // A sale is opened at the counter before its first line: a line alone
    // does not create one here.
    return absl::InvalidArgumentError("Pedido não encontrado");
  }
  auto t = LeTravado(s, in, req.parentid());
  if (!t.ok()) return t.status();
  absl::Cleanup solta = [&t] {
    if (t->unlock) t->unlock();
  };
  const Context& ctx = t->ctx;
  ::pedido::Pedido& doc = t->doc;
  doc.set_tipo(codigoPorTipo.count(s.Type) ? codigoPorTipo.at(s.Type) : doc.tipo());
  ::pedido::Produto linha = req.product();
  if (linha.produtoid().empty()) linha.set_produtoid(req.productid());
  linha.clear_stock_decrease_applied();
  linha.clear_skip_stock_decrease();
  auto cfg = Configuracao(ctx);
  if (!cfg.ok()) return cfg.status();
  if (cfg->vendas().exige_identificacao_frentista() && !linha.postonumbico().empty() &&
      linha.postofrentistaid().empty()) {
    return absl::InvalidArgumentError("Identifique o frentista do abastecimento do bico " + linha.postonumbico());
  }
  if (auto st = ensureDadosVendedor(s, ctx, doc); !st.ok()) return st;

  ::pedido::AddProductResponse out;
  if (doc.tipo() == "cart" || cfg->vendas().agrupar_itens_iguais()) {
    // The grouped line meets the same checks as a new one: a closed sale
    // cannot grow this way either.
    ::pedido::Produto preparada = linha;
    if (!linha.produtoid().empty()) {
      ::pedido::Pedido rascunho = doc;
      auto p = prepareProductItem(s, ctx, &*cfg, rascunho, linha, true, nullptr);
      if (!p.ok()) return p.status();
      preparada = *p;
    }
    if (auto* agrupada = agrupaItemExistente(doc, preparada)) {
      Agora(agrupada->mutable_updatedat());
      calculaTudo(&doc, agrupada);
      auto v = validation::Validation::NewWithContext(ctx);
      if (auto st = validateProduto(s, ctx, v, &*cfg, doc, *agrupada, nullptr, false); !st.ok()) return st;
      if (auto st = v.InvalidArgument(); !st.ok()) return st;
      if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
      if (auto st = Movimenta(s, ctx, doc, preparada, preparada.quantidade()); !st.ok()) return st;
      if (auto st = Salva(s, ctx, doc); !st.ok()) return st;
      *out.mutable_product() = *agrupada;
      s.PedidoServer->OutputParse(ctx, doc);
      *out.mutable_pedido() = doc;
      return out;
    }
  }
  auto preparada = prepareProductItem(s, ctx, &*cfg, doc, linha, true, nullptr);
  if (!preparada.ok()) return preparada.status();
  calculaTotalPedido(&doc);
  calculaProdutoComissao(&doc, &*preparada);
  *doc.add_produtos() = *preparada;
  if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
  if (auto st = Movimenta(s, ctx, doc, *preparada, preparada->quantidade()); !st.ok()) return st;
  if (auto st = Salva(s, ctx, doc); !st.ok()) return st;
  *out.mutable_product() = *preparada;
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

absl::StatusOr<::pedido::UpdateProductResponse> UpdateProduct(Service& s, const Context& in,
                                                              const ::pedido::UpdateProductRequest& req) {
  if (!req.has_product()) return absl::InvalidArgumentError(kDadosDoProdutoAusentes);
  if (req.parentid().empty()) return absl::InvalidArgumentError("Pedido não encontrado");
  auto t = LeTravado(s, in, req.parentid());
  if (!t.ok()) return t.status();
  absl::Cleanup solta = [&t] {
    if (t->unlock) t->unlock();
  };
  const Context& ctx = t->ctx;
  ::pedido::Pedido& doc = t->doc;
  int pos = -1;
  for (int i = 0; i < doc.produtos_size(); ++i) {
    if (doc.produtos(i).id() == req.product().id()) pos = i;
  }
  if (pos < 0) return absl::NotFoundError("Produto não encontrado no pedido");
  const ::pedido::Produto antes = doc.produtos(pos);
  ::pedido::Produto nova = req.product();
  ::pedido::UpdateProductResponse out;
  if (nova.quantidade() == 0) {
    // Quantity 0 removes the line: no line checks.
    doc.mutable_produtos()->DeleteSubrange(pos, 1);
    SomaProdutos(doc);
    calculaTotalPedido(&doc);
    calculaComissao(&doc);
    if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
    if (auto st = Movimenta(s, ctx, doc, antes, -antes.quantidade()); !st.ok()) return st;
    if (auto st = Salva(s, ctx, doc); !st.ok()) return st;
    *out.mutable_product() = antes;
    s.PedidoServer->OutputParse(ctx, doc);
    *out.mutable_pedido() = doc;
    return out;
  }
  auto* linha = doc.mutable_produtos(pos);
  // Name and cost come from the catalogue; only a loose line takes new ones.
  if (!antes.produtoid().empty()) {
    nova.set_nome(antes.nome());
    nova.set_custounitario(antes.custounitario());
  }
  nova.set_produtoid(antes.produtoid());
  *nova.mutable_createdat() = antes.createdat();
  Agora(nova.mutable_updatedat());
  inputParseProdutoItem(&nova);
  *linha = nova;
  calculaTudo(&doc, linha);
  auto cfg = Configuracao(ctx);
  if (!cfg.ok()) return cfg.status();
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = validateProduto(s, ctx, v, &*cfg, doc, *linha, nullptr, false); !st.ok()) return st;
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
  if (auto st = Movimenta(s, ctx, doc, *linha, linha->quantidade() - antes.quantidade()); !st.ok()) return st;
  if (auto st = Salva(s, ctx, doc); !st.ok()) {
    // The stock follows the stored document: the movement is undone.
    (void)Movimenta(s, ctx, doc, *linha, antes.quantidade() - linha->quantidade());
    return st;
  }
  *out.mutable_product() = *linha;
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

absl::StatusOr<::pedido::DeleteProductResponse> DeleteProduct(Service& s, const Context& in,
                                                              const ::pedido::DeleteProductRequest& req) {
  if (req.parentid().empty() || req.productid().empty()) return absl::InvalidArgumentError(kDadosDoProdutoAusentes);
  auto t = LeTravado(s, in, req.parentid());
  if (!t.ok()) return t.status();
  absl::Cleanup solta = [&t] {
    if (t->unlock) t->unlock();
  };
  const Context& ctx = t->ctx;
  ::pedido::Pedido& doc = t->doc;
  int pos = -1;
  for (int i = 0; i < doc.produtos_size(); ++i) {
    if (doc.produtos(i).id() == req.productid()) pos = i;
  }
  if (pos < 0) return absl::NotFoundError("Produto não encontrado no pedido");
  const ::pedido::Produto antes = doc.produtos(pos);
  doc.mutable_produtos()->DeleteSubrange(pos, 1);
  SomaProdutos(doc);
  calculaTotalPedido(&doc);
  calculaComissao(&doc);
  if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
  if (auto st = Movimenta(s, ctx, doc, antes, -antes.quantidade()); !st.ok()) return st;
  if (auto st = Salva(s, ctx, doc); !st.ok()) return st;
  ::pedido::DeleteProductResponse out;
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

namespace {

// A line priced by hand keeps its price and its table.
bool produtoFoiAlteradoManualmente(::pedido::Produto& linha, const ::produto::Produto& produto) {
  if (linha.tabelapreco().empty()) return false;
  if (linha.diferencavalorvenda() > 0 && linha.postonumbico().empty()) return false;
  double referencia = getPrecoOrininalByTabela(linha.tabelapreco(), produto);
  if (EhKsuid(linha.tabelapreco())) {
    if (linha.valorunitariooriginal() == 0) return false;
    referencia = linha.valorunitariooriginal();
  }
  if (linha.valorunitario() == referencia) return false;
  linha.set_valorunitariooriginal(referencia);
  return true;
}

}  // namespace

absl::Status aplicaTabelaNosItens(Service& s, const Context& ctx, ::pedido::Pedido& doc, const std::string& tabela) {
  ::produto::ListProdutoRequest req;
  for (const auto& l : doc.produtos()) {
    if (!l.produtoid().empty()) req.add_ids(l.produtoid());
  }
  if (!req.ids().empty()) {
    if (EhKsuid(tabela)) return absl::FailedPreconditionError(kTabelaCadastradaIndisponivel);
    auto lista = GetProducts(s, ctx, req);
    if (!lista.ok()) return lista.status();
    std::map<std::string, ::produto::Produto> catalogo;
    for (auto& p : *lista) catalogo[p.id()] = p;
    auto cfg = Configuracao(ctx);
    if (!cfg.ok()) return cfg.status();
    for (auto& l : *doc.mutable_produtos()) {
      if (l.produtoid().empty()) continue;
      auto it = catalogo.find(l.produtoid());
      if (it == catalogo.end()) {
        return absl::InvalidArgumentError("Produto " + l.produtoid() + " nao encontrado no estoque");
      }
      if (produtoFoiAlteradoManualmente(l, it->second)) continue;
      const double preco = getPrecoOrininalByTabela(tabela, it->second);
      if (preco <= 0) continue;
      if (!l.postonumbico().empty() && l.valorunitario() != preco) {
        l.set_descontovalor(0);
        l.set_acrescimovalor(0);
      }
      Agora(l.mutable_updatedat());
      l.set_valorunitario(preco);
      l.set_valorunitariooriginal(preco);
      l.set_diferencavalorvenda(0);
      l.set_tabelapreco(tabela);
      calculaProduto(&doc, &l);
      auto v = validation::Validation::NewWithContext(ctx);
      if (auto st = validateProduto(s, ctx, v, &*cfg, doc, l, &it->second, false); !st.ok()) return st;
      if (auto st = v.InvalidArgument(); !st.ok()) return st;
      calculaProdutoComissao(&doc, &l);
    }
  }
  doc.set_tabelapreco(tabela);
  return absl::OkStatus();
}

absl::StatusOr<::pedido::AplicaTabelaPrecoResponse> AplicaTabelaPreco(Service& s, const Context& in,
                                                                      const ::pedido::AplicaTabelaPrecoRequest& req) {
  if (req.pedidoid().empty()) return absl::NotFoundError("pedido nao encontrado");
  auto t = LeTravado(s, in, req.pedidoid());
  if (!t.ok()) {
    if (absl::IsNotFound(t.status())) return absl::NotFoundError("pedido nao encontrado");
    return t.status();
  }
  absl::Cleanup solta = [&t] {
    if (t->unlock) t->unlock();
  };
  const Context& ctx = t->ctx;
  ::pedido::Pedido& doc = t->doc;
  if (doc.produtos().empty()) return absl::InvalidArgumentError("O pedido ainda não possui produtos");
  if (doc.situacao() != "PENDENTE") {
    return absl::FailedPreconditionError("A tabela de preço só muda com o pedido pendente");
  }
  for (const auto& pg : doc.pagamentos()) {
    if (pg.situacao() != "CANCELADO" && pg.situacao() != "FALHA") {
      return absl::FailedPreconditionError(
          "O pedido já tem pagamento: cancele os pagamentos para trocar a tabela de preço");
    }
  }
  if (auto st = aplicaTabelaNosItens(s, ctx, doc, req.tabelapreco()); !st.ok()) return st;
  if (auto st = Guarda(s, ctx, doc); !st.ok()) return st;
  SomaProdutos(doc);
  calculaTotalPedido(&doc);
  if (auto st = Salva(s, ctx, doc); !st.ok()) return absl::InternalError(st.message());
  s.PedidoServer->OutputParse(ctx, doc);
  ::pedido::AplicaTabelaPrecoResponse out;
  *out.mutable_pedido() = doc;
  return out;
}

}  // namespace dv::pedido
