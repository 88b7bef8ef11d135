/*
 * Turns a sales document's product lines into a single stock request and decides whether and when
 * that request is made. AddMovimentoEstoque filters by kind, consults the configuration while the
 * document is pending, builds the movements with the origin and note helpers, and updates the
 * lines' marks only once the call succeeds. That mark, stock_decrease_applied, is the state
 * linking calls: a lent or rented line leaves once until a return clears it.
 * ValidaEstoqueDoPedidoDoCarrinho applies the same configuration answer to documents whose stock
 * leaves at creation.
 */
#include "apps/vendas/pedido/estoque.h"

#include <absl/strings/str_format.h>

#include "apps/config/service.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/entrada.h"
#include "base/log.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

bool EhCarrinhoOuOrcamento(const std::string& tipo) { return tipo == "orc" || tipo == "cart"; }

bool EhLocacao(const std::string& tipo) {
  return tipo == "TIPO_RENT_CAR" || tipo == "TIPO_RENTCAR" || tipo == "rentcar";
}

// A loan or rental line already moved out is not moved again.
bool PulaNaSaida(const ::pedido::Produto& l, bool saida) {
  return saida && (l.comodato() || l.locacao()) && l.stock_decrease_applied();
}

}  // namespace

absl::StatusOr<bool> BaixaEstoqueNoFechamentoCfg(const Service& s, const Context& ctx) {
  // No organisation and no stored configuration both answer false, so stock moves per item; only a
  // failed read is an error, which callers pass on.
  if (configuracao::OrgDoContexto(ctx).empty()) return false;
  auto cfg = LeConfiguracao(s, ctx);
  if (!cfg.ok()) {
    return absl::InternalError("falha ao ler configuração de vendas: " +
                               grpcutil::ErrorMessage(cfg.status()));
  }
  if (!cfg->has_value()) return false;
  return (*cfg)->vendas().baixa_estoque_momento() == ::config::BAIXA_ESTOQUE_MOMENTO_FECHAMENTO;
}

bool BaixaEstoque(const ::pedido::Pedido& doc) {
  const auto& t = doc.tipo();
  return !(t == "cart" || t == "orc" || t == "TIPO_ORCAMENTO" || EhLocacao(t));
}

bool SaiDoEstoqueNaCriacao(const Context& ctx, const models::TokenInterno& token,
                           const ::pedido::Pedido& doc) {
  // Kind and lines are tested before the sync flag, so a synced quote, or a synced document
  // without lines, still answers false.
  if (!BaixaEstoque(doc) || doc.produtos().empty()) return false;
  if (models::IsSyncRequest(ctx, token)) return true;
  return doc.has_origin() && doc.origin().origin_type() == ::pedido::ORIGIN_ONLINE_STORE;
}

std::string OrigemMovimentoEstoque(const ::pedido::Pedido* doc) {
  if (doc == nullptr) return "Pedido";
  const auto& t = doc->tipo();
  if (t == "os" || t == "TIPO_OS") return "Ordem de Serviço";
  if (t == "orc" || t == "TIPO_ORCAMENTO") return "Orçamento";
  if (t == "TIPO_CONTRACT") return "Contrato";
  if (t == "TIPO_CONTRACTSALES") return "Venda de Contrato";
  if (t == "cart" || t == "TIPO_CART") return "Carrinho";
  return "Pedido";
}

std::string ObsMovimentoEstoque(const ::pedido::Pedido& doc, std::string_view texto) {
  std::string d = GetTipoDescricao(doc.tipo());
  // An unnumbered document gets no suffix: for "ped", number 15 ends the note in "PEDIDO Nº 15"
  // and number 0 in "PEDIDO".
  if (doc.numero() <= 0) return absl::StrFormat("%s - %s", std::string(texto), d);
  return absl::StrFormat("%s - %s Nº %d", std::string(texto), d, doc.numero());
}

types::Time MomentoDaVenda(const Context& ctx, const models::TokenInterno& token,
                           const ::pedido::Pedido& doc) {
  if (models::IsSyncRequest(ctx, token)) {
    // Closing time is tried before creation time. A candidate that is absent, invalid or equal to
    // the excluded value below is passed over; with neither usable, the current time is returned.
    for (const auto* ts : {doc.has_datahorafechamento() ? &doc.datahorafechamento() : nullptr,
                           doc.has_createdat() ? &doc.createdat() : nullptr}) {
      if (ts != nullptr && date::IsValidTimestamp(ts) &&
          !(ts->seconds() == -62135596800 && ts->nanos() == 0)) {
        return types::Time(absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos()));
      }
    }
  }
  return types::Time::Now();
}

absl::Status AddMovimentoEstoque(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                 const std::vector<::pedido::Produto*>& linhas, bool saida,
                                 std::string_view texto) {
  if (EhCarrinhoOuOrcamento(doc.tipo()) || linhas.empty()) return absl::OkStatus();
  // An empty situation counts as pending. Only a pending document reads the configuration, so a
  // closed one can move stock while the configuration is unreadable.
  if (doc.situacao().empty() || doc.situacao() == "PENDENTE") {
    auto fechamento = BaixaEstoqueNoFechamentoCfg(s, ctx);
    if (!fechamento.ok()) return fechamento.status();
    if (*fechamento) return absl::OkStatus();
  }
  const std::string obs = ObsMovimentoEstoque(doc, texto);
  const std::string origem = OrigemMovimentoEstoque(&doc);
  ::produto::AddMovimentacaoEstoqueRequest req;
  for (const auto* l : linhas) {
    if (l == nullptr || l->produtoid().empty() || l->skip_stock_decrease() ||
        PulaNaSaida(*l, saida))
      continue;
    auto* m = req.add_inputmovimento();
    m->set_produtoid(l->produtoid());
    m->set_tipo(saida ? "s" : "e");
    m->set_quantidade(l->quantidade());
    m->set_valorunitario(l->valorunitario());
    m->set_origem(origem);
    // The origin id is the line's; the document itself is identified by its number, in the next
    // field.
    m->set_origemid(l->id());
    m->set_origemnumero(std::to_string(doc.numero()));
    m->set_obs(obs);
    m->set_pessoaid(doc.pessoa().id());
    m->set_pessoanome(doc.pessoa().nome());
    if (l->has_batch()) {
      m->mutable_batch()->set_id(l->batch().id());
      m->mutable_batch()->set_batch_number(l->batch().batch_number());
    }
    m->set_variation_product_id(l->variation_product_id());
    if (l->has_serial()) {
      *m->mutable_serial()->mutable_ids() = l->serial().ids();
      *m->mutable_serial()->mutable_serial_numbers() = l->serial().serial_numbers();
    }
    m->set_comodato(l->comodato());
  }
  // When the filter drops every line, no call is made and no mark changes.
  if (req.inputmovimento().empty()) return absl::OkStatus();
  // Only a synced exit carries its own date; in other cases data_movimento stays unset.
  if (saida && models::IsSyncRequest(ctx, s.tokenInterno)) {
    auto quando = MomentoDaVenda(ctx, s.tokenInterno, doc).instant();
    for (auto& m : *req.mutable_inputmovimento()) {
      m.mutable_data_movimento()->set_seconds(absl::ToUnixSeconds(quando));
      // Nanos are what remains after the whole seconds: 10.5 s after the epoch gives seconds 10
      // and nanos 500000000.
      m.mutable_data_movimento()->set_nanos(static_cast<int>(
          absl::ToInt64Nanoseconds(quando - absl::FromUnixSeconds(absl::ToUnixSeconds(quando)))));
    }
  }
  auto r = s.productClient->AddMovimentacaoEstoque(ctx, req);
  // Leaving before the marks are touched means a lent line whose exit failed is sent again on the
  // next attempt.
  if (!r.ok()) return r.status();
  for (auto* l : linhas) {
    if (l == nullptr || l->skip_stock_decrease() || PulaNaSaida(*l, saida)) continue;
    // A lent or rented line takes the direction as its mark: true after an exit, false after a
    // return. An ordinary unmarked line stays unmarked, so a later exit includes it again.
    if (l->comodato() || l->locacao() || l->stock_decrease_applied())
      l->set_stock_decrease_applied(saida);
  }
  return absl::OkStatus();
}

absl::Status ValidaEstoqueDoPedidoDoCarrinho(Service& s, const Context& ctx,
                                             validation::Validation& v,
                                             const ::pedido::Pedido& doc) {
  // Sync uploads are excluded first because SaiDoEstoqueNaCriacao answers true for them; what
  // remains are online-store documents with lines.
  if (models::IsSyncRequest(ctx, s.tokenInterno) ||
      !SaiDoEstoqueNaCriacao(ctx, s.tokenInterno, doc))
    return absl::OkStatus();
  auto fechamento = BaixaEstoqueNoFechamentoCfg(s, ctx);
  if (!fechamento.ok()) return fechamento.status();
  if (*fechamento) return absl::OkStatus();
  // Only the messages count here; a rule that could not run is logged.
  if (auto st = s.Criacao().ValidaEstoqueNegativo(ctx, v, doc); !st.ok()) {
    log::Warn("falha ao conferir o estoque negativo do pedido",
              {{"pedido", doc.id()}, log::Err(st)});
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido
