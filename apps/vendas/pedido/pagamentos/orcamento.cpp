// A sale (or another kind of document) made from a quote: the quote's
// lines, customer, seller and adjustments copied into a new open document
// with its own numbers, its goods taken out of stock, and the quote linked to
// it, the copy and the quote's mark in one commit.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/travas.h"
#include "apps/vendas/pedido/validation.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

using ::pedido::Pedido;

// Compared before the new link is added: a quote with nine links may take one more, one with ten
// is refused. The refusal message spells out the number, so both must change together.
constexpr int kMaximoDeVendasDoOrcamento = 10;

// A new open document with what the quote decided: kind, currency, prices,
// adjustments, people, observation and the blocks that travel with a sale;
// copies of its lines. Nothing stored.
absl::StatusOr<Pedido> CopiaDoOrcamento(Service& s, const Context& ctx, const ::config::Config& cfg,
                                        const Pedido& orcamento) {
  // Unless the setting is 1, the quote's products are checked for negative stock first. The check
  // reports in two ways: a failure yielded by the loop ends as an internal error, while broken
  // rules gather in v and are read after the loop.
  if (cfg.vendas().baixa_estoque_momento() != 1) {
    auto v = validation::Validation::NewWithContext(ctx);
    for (const auto& falha : ValidadeVendaProdutosNegativos(s, ctx, v, orcamento)) {
      return absl::InternalError(falha);
    }
    if (!v.Validated()) return v.InvalidArgument();
  }
  Pedido c;
  c.set_situacao("PENDENTE");
  c.set_tipo(orcamento.tipo());
  c.set_tipomoeda(orcamento.tipomoeda());
  c.set_tipomoedacotacao(orcamento.tipomoedacotacao());
  c.set_tabelapreco(orcamento.tabelapreco());
  c.set_descontovalor(orcamento.descontovalor());
  // The quote's payments are not copied, so the charges they added to the surcharge are taken off.
  // A surcharge of 15 with 5 of such charges leaves 10, and the floor at 0 keeps larger charges
  // from making it negative.
  c.set_acrescimovalor(
      std::max(0.0, number::R2(orcamento.acrescimovalor() - SomaEncargosPagos(orcamento))));
  *c.mutable_tags() = orcamento.tags();
  if (orcamento.has_pessoa()) *c.mutable_pessoa() = orcamento.pessoa();
  if (orcamento.has_vendedor()) *c.mutable_vendedor() = orcamento.vendedor();
  c.set_obs(orcamento.obs());
  if (orcamento.has_otica()) *c.mutable_otica() = orcamento.otica();
  if (orcamento.has_partnership()) *c.mutable_partnership() = orcamento.partnership();
  if (orcamento.has_contract()) *c.mutable_contract() = orcamento.contract();
  if (orcamento.has_billing()) *c.mutable_billing() = orcamento.billing();
  types::SetTimestamp(absl::Now(), c.mutable_datahoraregistro());
  for (const auto& l : orcamento.produtos()) *c.add_produtos() = CopiaProduto(ctx, l);
  for (const auto& l : orcamento.servicos()) *c.add_servicos() = CopiaServico(ctx, l);
  // Totals are worked out again instead of carried over, since the surcharge may have changed
  // above. The lines come before the document that contains them.
  RecalculaTotaisDasLinhas(&c);
  CalculaTotalPedido(&c);
  return c;
}

}  // namespace

// Checks the quote under its lock, prepares the new document in memory, then writes stock,
// document and quote in one transaction. The quote itself is changed only inside that transaction,
// so an earlier refusal leaves it as it was.
absl::StatusOr<::pedido::GenerateFromOrcamentoResponse> GenerateFromOrcamento(
    Service& s, const Context& in, const ::pedido::GenerateFromOrcamentoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id do registro não foi informado.");
  // Once begun, the conversion is not dropped halfway because the caller gave up waiting.
  const Context detached = in.WithoutCancel();
  // The quote stays locked until it is marked: two requests never both take
  // its tenth link.
  auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, req.id());
  if (!travado.ok()) return travado.status();
  // Later calls use the context that comes with the lock, not the incoming one, so that they run
  // under that lock.
  const Context& ctx = (*travado)->Ctx();
  // A reference into the object that holds the lock, so travado has to live until the last use of
  // the quote.
  Pedido& orcamento = (*travado)->Doc();
  if (!(*travado)->Achado()) return absl::NotFoundError("pedido nao encontrado");
  if (orcamento.tipo() != "orc") {
    return absl::InvalidArgumentError(
        "O registro precisa ser um ORÇAMENTO para gerar um registro a partir dele.");
  }
  if (orcamento.valortotal() == 0) {
    return absl::InvalidArgumentError(
        "Não é possivel gerar um registro a partir de um ORÇAMENTO com valor zerado.");
  }
  if (orcamento.pedidosvinculados_size() >= kMaximoDeVendasDoOrcamento)
    return absl::InvalidArgumentError("Orçamento só permite gerar no máximo 10 vendas.");
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  auto copia = CopiaDoOrcamento(s, ctx, *cfg, orcamento);
  if (!copia.ok()) return copia.status();
  Pedido& doc = *copia;
  // An unknown or empty type is not refused; it gives a document of type ped.
  const auto tipo = codigoPorTipoNaCriacao.find(req.type());
  doc.set_tipo(tipo == codigoPorTipoNaCriacao.end() ? "ped" : tipo->second);
  doc.set_numero(0);
  // The type is settled before the number is requested, because the whole document is handed to
  // the numbering.
  if (auto st = GeraNumeroPedido(s, ctx, doc); !st.ok()) return st;
  auto* origem = doc.mutable_origin();
  origem->set_name("Orçamento");
  origem->set_id(orcamento.id());
  origem->set_reference_number(std::to_string(orcamento.numero()));
  origem->set_origin_type(::pedido::ORIGIN_GENERAL);
  s.PedidoServer->InputParse(ctx, doc);
  AplicaSeriaisConversaoOrcamento(doc.mutable_produtos(), orcamento.produtos(), req.itens_serial());
  if (auto st = s.Escrita().AplicaEtapaAutomaticaOtica(ctx, doc); !st.ok()) return st;

  const user::User u = models::GetUserFromContext(ctx);
  // The id is fixed before the transaction, because the stock movement receives the document and
  // the quote's link stores its id.
  doc.set_id(str::Uuid());
  types::SetTimestamp(absl::Now(), doc.mutable_createdat());
  *doc.mutable_updatedat() = doc.createdat();
  *doc.mutable_datahoraregistro() = doc.createdat();
  doc.set_userid(u.id());
  doc.set_username(u.name());
  doc.set_convertedby(u.name());
  // For a quote numbered 12 with no observation this starts with ". GERADO A PARTIR DO ORÇAMENTO
  // 12."; the leading dot is dropped just below.
  std::string obs =
      absl::StrFormat("%s. GERADO A PARTIR DO ORÇAMENTO %d.", doc.obs(), orcamento.numero());
  if (!obs.empty() && obs[0] == '.') obs.erase(0, 1);
  doc.set_obs(obs);
  // An optional hook. It sees the document with its id, user and observation in place, and its
  // failure ends the request before the transaction starts.
  if (s.numeraLocal) {
    if (auto st = s.numeraLocal(ctx, doc); !st.ok()) return st;
  }

  absl::Status st =
      s.PedidoServer->dao().RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
        // Pointers to the document's own lines, not copies, so anything the stock step writes on a
        // line is in the document stored next. They stay valid because no line is added in
        // between.
        std::vector<::pedido::Produto*> linhas;
        for (auto& l : *doc.mutable_produtos()) linhas.push_back(&l);
        // A document made of services alone has no goods to take out.
        if (!linhas.empty()) {
          auto saida = AddMovimentoEstoque(
              s, tx, doc, linhas, true,
              absl::StrFormat("Saída - Gerado a partir do Orçamento Nº %d", orcamento.numero()));
          // The stock error goes back as it is, so the caller keeps its code and message, while
          // storage errors below are turned into internal ones.
          if (!saida.ok()) return saida;
        }
        if (auto criado = s.PedidoServer->dao().Create(tx, doc); !criado.ok())
          return absl::InternalError(criado.message());
        orcamento.set_situacao("GEROU VENDA");
        // These links are what the limit of ten counts. The entry repeats the number and type, so
        // the quote can show them without loading the sale.
        auto* vinculo = orcamento.add_pedidosvinculados();
        vinculo->set_id(str::Uuid());
        vinculo->set_pedidoid(doc.id());
        vinculo->set_numero(doc.numero());
        vinculo->set_tipo(doc.tipo());
        types::SetTimestamp(absl::Now(), orcamento.mutable_updatedat());
        if (auto marcado = s.PedidoServer->dao().Update(tx, orcamento, {}); !marcado.ok())
          return absl::InternalError(marcado.message());
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  ::pedido::GenerateFromOrcamentoResponse out;
  *out.mutable_pedido() = SaidaDoPedido(s, ctx, doc);
  return out;
}

}  // namespace dv::pedido
