// Validated creation of a whole sale, and the copies of lines that move into
// another document.
#include <absl/time/clock.h>

#include <map>

#include "apps/config/service.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/escrita.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/service.h"
#include "base/log.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {
using types::Agora;

std::pair<std::string, std::string> UsuarioDoPedido(const Context& ctx) {
  if (ctx.Value<user::User>("user") == nullptr && ctx.incoming().First("user").empty() &&
      ctx.incoming().First("user-json-bin").empty()) {
    return {};
  }
  auto u = models::GetUserFromContext(ctx);
  return {u.id(), u.name()};
}

absl::Status SetVendedor(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (doc.has_vendedor() && !doc.vendedor().id().empty()) return absl::OkStatus();
  auto [user_id, user_name] = UsuarioDoPedido(ctx);
  if (user_id.empty()) return absl::OkStatus();
  ::person::ListRequest req;
  req.add_users_ids(user_id);
  // The link travels as a condition too: a people list that reads only its
  // filter finds the same person, never the first of everyone.
  auto* vinculo = req.mutable_filter()->add_conditions();
  vinculo->set_field_name("usuarioId");
  vinculo->set_operator_(::EQUALS);
  vinculo->set_value(user_id);
  auto pessoas = GetPeople(s, ctx, req);
  if (!pessoas.ok()) return pessoas.status();
  if (pessoas->empty()) return absl::OkStatus();
  const auto& p = pessoas->front();
  auto marcada = [&](std::string_view tag) {
    for (const auto& t : p.tags()) {
      if (t.value() == tag) return true;
    }
    return false;
  };
  if (!marcada("salesman") && !marcada("employee")) return absl::OkStatus();
  auto* v = doc.mutable_vendedor();
  v->set_id(p.id());
  v->set_nome(p.name());
  v->set_nome2(p.name2());
  v->set_comissao(p.vendedor().comissao());
  return absl::OkStatus();
}

absl::Status EnsureDadosVendedor(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (!doc.has_vendedor()) return absl::OkStatus();
  auto* v = doc.mutable_vendedor();
  v->set_desconto_maximo(0);
  if (v->id().empty()) return absl::OkStatus();
  ::person::ListRequest req;
  req.add_ids(v->id());
  auto pessoas = GetPeople(s, ctx, req);
  if (!pessoas.ok()) {
    return absl::InternalError("falha ao consultar vendedor: " +
                               grpcutil::ErrorMessage(pessoas.status()));
  }
  if (pessoas->empty()) return absl::OkStatus();
  const auto& p = pessoas->front();
  v->set_nome(p.name());
  v->set_nome2(p.name2());
  v->set_comissao(p.vendedor().comissao());
  v->set_desconto_maximo(p.vendedor().desconto_maximo());
  return absl::OkStatus();
}

absl::Status DadosDeCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (doc.has_createdat() && date::IsValidTimestamp(&doc.createdat())) return absl::OkStatus();
  Agora(doc.mutable_createdat());
  *doc.mutable_datahoraregistro() = doc.createdat();
  if (auto st = SetVendedor(s, ctx, doc); !st.ok()) {
    return absl::InternalError("falha ao buscar o vendedor do usuário: " +
                               grpcutil::ErrorMessage(st));
  }
  return absl::OkStatus();
}

absl::Status Service::OnBeforeCreate(const Context& ctx, ::pedido::CreatePedidoRequest& req) {
  if (!req.has_pedido()) return absl::OkStatus();
  if (auto st = DadosDeCriacao(*this, ctx, *req.mutable_pedido()); !st.ok()) return st;
  DefaultsDaCriacao(*this, ctx, *req.mutable_pedido());
  return GeraNumeroPedido(*this, ctx, *req.mutable_pedido());
}

absl::StatusOr<::pedido::CreatePedidoResponse> Service::CreateValidated(
    const Context& ctx, const ::pedido::CreatePedidoRequest& req) {
  if (!req.has_pedido()) return absl::InvalidArgumentError("Pedido nao informado.");
  ::pedido::Pedido doc = req.pedido();
  // The document's own discount waits for the lines: without them the parse
  // below finds nothing to take it from and drops it.
  const double desconto = doc.descontovalor() > 0 ? doc.descontovalor() : 0;
  std::vector<::pedido::Produto> produtos(doc.produtos().begin(), doc.produtos().end());
  std::vector<::pedido::Servico> servicos(doc.servicos().begin(), doc.servicos().end());
  std::vector<::pedido::Pagamento> pagamentos(doc.pagamentos().begin(), doc.pagamentos().end());
  doc.clear_id();
  doc.clear_numero();
  doc.clear_situacao();
  doc.clear_createdat();
  doc.clear_updatedat();
  doc.clear_datahoraregistro();
  doc.clear_datahorafechamento();
  doc.clear_valorsubtotal();
  doc.clear_valortotalservico();
  doc.clear_valortotalproduto();
  doc.clear_valortotal();
  doc.clear_valortotalpago();
  doc.clear_comissaovalor();
  doc.clear_produtos();
  doc.clear_servicos();
  doc.clear_pagamentos();

  PedidoServer->InputParse(ctx, doc);
  if (auto st = DadosDeCriacao(*this, ctx, doc); !st.ok()) return st;
  if (auto st = Criacao().PreencheCliente(ctx, doc);
      grpcutil::ErrorIs(st, absl::StatusCode::kNotFound) || absl::IsNotFound(st)) {
    return absl::NotFoundError("Cliente não encontrado");
  }
  auto lido = Configuracao(*this, ctx);
  if (!lido.ok()) return lido.status();
  const ::config::Config& cfg = *lido;
  for (auto& p : produtos) {
    if (auto st = Criacao().AdicionaProduto(ctx, doc, std::move(p)); !st.ok()) return st;
  }
  for (auto& sv : servicos) {
    if (auto st = Criacao().AdicionaServico(ctx, doc, std::move(sv)); !st.ok()) return st;
  }
  // With the lines in, the discount is back on the totals (the create's
  // validation holds it to the operator's limit); then the lines' discount
  // shares and the commission sum, once for all of them.
  if (desconto > 0) {
    doc.set_descontovalor(desconto);
    CalculaTotalPedido(&doc);
  }
  CalculaComissao(&doc);
  auto preparados = Criacao().PreparaPagamentos(ctx, doc, std::move(pagamentos));
  if (!preparados.ok()) return preparados.status();
  doc.clear_pagamentos();
  for (auto& pg : *preparados) *doc.add_pagamentos() = std::move(pg);
  if (cfg.vendas().baixa_estoque_momento() != ::config::BAIXA_ESTOQUE_MOMENTO_FECHAMENTO) {
    auto v = validation::Validation::NewWithContext(ctx);
    if (auto st = Criacao().ValidaEstoqueNegativo(ctx, v, doc); !st.ok()) return st;
    if (!v.Validated()) return v.InvalidArgument();
  }

  ::pedido::CreatePedidoRequest criar;
  *criar.mutable_pedido() = doc;
  auto criado = PedidoServer->Create(ctx, criar);
  if (!criado.ok()) return criado.status();
  ::pedido::CreatePedidoResponse out;
  if (*criado != nullptr) out.CopyFrom(**criado);
  if (!out.has_pedido() || out.pedido().id().empty())
    return absl::InternalError("Pedido não foi criado");
  const std::string id = out.pedido().id();
  auto apaga = [&] { (void)PedidoServer->dao().DeleteHard(ctx, id); };

  ::pedido::Pedido& salvo = *out.mutable_pedido();
  bool saiu = false;
  if (BaixaEstoque(salvo) && !salvo.produtos().empty() &&
      !SaiDoEstoqueNaCriacao(ctx, tokenInterno, salvo)) {
    std::vector<::pedido::Produto*> linhas;
    for (auto& p : *salvo.mutable_produtos()) linhas.push_back(&p);
    if (auto st = AddMovimentoEstoque(*this, ctx, salvo, linhas, true, "Saída por venda");
        !st.ok()) {
      apaga();
      return st;
    }
    saiu = true;
  }
  if (!preparados->empty()) {
    if (auto st = Criacao().LancaPagamentos(ctx, id); !st.ok()) {
      // The sale is going away: its goods go back to stock.
      if (saiu) {
        std::vector<::pedido::Produto*> linhas;
        for (auto& p : *salvo.mutable_produtos()) linhas.push_back(&p);
        if (auto estorno =
                AddMovimentoEstoque(*this, ctx, salvo, linhas, false, "Estorno - Exclusão");
            !estorno.ok()) {
          log::Error("falha ao devolver ao estoque a venda desfeita",
                     {{"pedido", id}, log::Err(estorno)});
        }
      }
      apaga();
      return st;
    }
  }
  ::pedido::GetPedidoRequest ler;
  ler.set_id(id);
  if (auto fresco = PedidoServer->Get(ctx, ler); fresco.ok() && *fresco != nullptr) {
    ::pedido::GetPedidoResponse g;
    g.CopyFrom(**fresco);
    if (g.has_pedido()) *out.mutable_pedido() = g.pedido();
  }
  return out;
}

::pedido::Produto CopiaProduto(const Context& ctx, const ::pedido::Produto& linha) {
  auto [uid, uname] = UsuarioDoPedido(ctx);
  ::pedido::Produto c = linha;
  c.set_id(str::Uuid());
  Agora(c.mutable_createdat());
  *c.mutable_updatedat() = c.createdat();
  c.set_userid(uid);
  c.set_username(uname);
  c.clear_serial();
  c.clear_postoencerranteinicial();
  c.clear_postoencerrantefinal();
  c.clear_postoabastecimentoids();
  if (!linha.composicao().empty()) {
    c.clear_composicao();
    for (const auto& k : linha.composicao()) {
      auto* n = c.add_composicao();
      n->set_id(str::Uuid());
      n->set_userid(uid);
      n->set_username(uname);
      n->set_tipo(k.tipo());
      n->set_nome(k.nome());
      n->set_descricao(k.descricao());
      n->set_produtoid(k.produtoid());
      n->set_codigo(k.codigo());
      n->set_un(k.un());
      n->set_comprimento(k.comprimento());
      n->set_largura(k.largura());
      n->set_medida(k.medida());
      n->set_quantidade(k.quantidade());
      n->set_valorunitario(k.valorunitario());
      n->set_valortotal(k.valortotal());
    }
  }
  return c;
}

::pedido::Servico CopiaServico(const Context& ctx, const ::pedido::Servico& linha) {
  auto [uid, uname] = UsuarioDoPedido(ctx);
  ::pedido::Servico c = linha;
  c.set_id(str::Uuid());
  Agora(c.mutable_createdat());
  *c.mutable_updatedat() = c.createdat();
  c.set_userid(uid);
  c.set_username(uname);
  return c;
}

void AplicaSeriaisConversaoOrcamento(
    google::protobuf::RepeatedPtrField<::pedido::Produto>* novas,
    const google::protobuf::RepeatedPtrField<::pedido::Produto>& do_orcamento,
    const google::protobuf::RepeatedPtrField<::pedido::OrcamentoItemSerial>& seriais) {
  if (novas == nullptr || novas->empty() || seriais.empty()) return;
  std::map<std::string, const ::pedido::SerialInfo*> porLinha;
  for (const auto& s : seriais) {
    if (!s.orcamento_produto_id().empty() && s.has_serial())
      porLinha[s.orcamento_produto_id()] = &s.serial();
  }
  for (int i = 0; i < novas->size() && i < do_orcamento.size(); ++i) {
    auto it = porLinha.find(do_orcamento.Get(i).id());
    if (it != porLinha.end()) *novas->Mutable(i)->mutable_serial() = *it->second;
  }
}

}  // namespace dv::pedido
