#include "apps/vendas/pedido/escrita.h"

#include <absl/time/clock.h>

#include <map>
#include <set>

#include "absl/strings/str_format.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/garantia.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/validation.h"
#include "date/date.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

using google::protobuf::FieldDescriptor;

void Agora(google::protobuf::Timestamp* ts) {
  absl::Time t = absl::Now();
  ts->set_seconds(absl::ToUnixSeconds(t));
  ts->set_nanos(static_cast<int>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(ts->seconds()))));
}

bool Fechado(std::string_view situacao) { return situacao == "FECHADO" || situacao == "CANCELADO"; }

// Fields an update copies even when the request's value is empty.
const std::vector<std::string_view>& CamposSempre() {
  static const std::vector<std::string_view> c{
      "tags",           "obs",           "customer_purchase", "tabelaPreco",      "tipoMoeda",
      "tipoMoedaCotacao", "descontoValor", "acrescimoValor",  "dataHoraInicio",   "previsaoEntrega",
      "validade",       "dataHoraEntrega", "diasGarantia",    "pessoa",           "vendedor",
      "os",             "otica",         "farmacia",          "partnership",      "lembrete_cliente",
      "posto_veiculo_id", "posto_placa", "posto_km",          "posto_motorista_nome", "posto_sem_encerrante_nota"};
  return c;
}

// Fields an update copies only when the request carries them.
const std::vector<std::string_view>& CamposQuandoPresentes() {
  static const std::vector<std::string_view> c{"custom_fields", "delivery", "checkout_payment_selection",
                                               "qr_code_documento", "origin"};
  return c;
}

const FieldDescriptor* Campo(std::string_view nome) {
  return ::pedido::Pedido::descriptor()->FindFieldByName(std::string(nome));
}

bool Presente(const ::pedido::Pedido& doc, const FieldDescriptor* f) {
  const auto* r = doc.GetReflection();
  return f->is_repeated() ? r->FieldSize(doc, f) > 0 : r->HasField(doc, f);
}

// S's field f becomes R's (cleared when R has none).
void CopiaCampo(::pedido::Pedido& s, const ::pedido::Pedido& r, const FieldDescriptor* f) {
  s.GetReflection()->ClearField(&s, f);
  if (!Presente(r, f)) return;
  ::pedido::Pedido so;
  so.CopyFrom(r);
  std::vector<const FieldDescriptor*> todos;
  so.GetReflection()->ListFields(so, &todos);
  for (const auto* g : todos) {
    if (g != f) so.GetReflection()->ClearField(&so, g);
  }
  s.MergeFrom(so);
}

// The top-level field names a mask names, by schema or JSON name.
std::set<std::string> CamposDaMascara(const std::vector<std::string>& mask) {
  std::set<std::string> out;
  const auto* d = ::pedido::Pedido::descriptor();
  for (const auto& p : mask) {
    const std::string topo = p.substr(0, p.find('.'));
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->name() == topo || d->field(i)->json_name() == topo) out.insert(d->field(i)->name());
    }
  }
  return out;
}

// The delete permission of each kind; other kinds need none.
const std::map<int, std::string_view>& PermissaoExcluiPorTipo() {
  static const std::map<int, std::string_view> m{{kTipoPedido, "vendas.pedido.exclui"},
                                                 {kTipoOrcamento, "vendas.orcamento.exclui"},
                                                 {kTipoOs, "vendas.os.exclui"}};
  return m;
}

// A mask naming only these paths changes what is shown, not what is sold.
bool SoExibicao(const std::vector<std::string>& mask) {
  static const std::set<std::string_view> exibicao{"otica", "events", "acompanhamento", "previsaoEntrega",
                                                   "dataHoraEntrega"};
  if (mask.empty()) return false;
  for (const auto& p : mask) {
    if (!exibicao.count(p)) return false;
  }
  return true;
}

struct Totais {
  double subtotal, desconto, acrescimo, total, servico, produto;
};

}  // namespace

void defaultsDaCriacao(const Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (doc.situacao().empty()) doc.set_situacao("PENDENTE");
  if (doc.tipo().empty()) {
    auto it = codigoPorTipoNaCriacao.find(s.Type);
    if (it != codigoPorTipoNaCriacao.end()) doc.set_tipo(it->second);
  }
  const auto app = models::GetAppContext(ctx);
  if (!app.OrgId.empty()) doc.set_account_id(app.OrgId);
  if (!doc.has_createdat()) Agora(doc.mutable_createdat());
  if (!doc.has_updatedat()) Agora(doc.mutable_updatedat());
  if (!doc.has_datahoraregistro()) Agora(doc.mutable_datahoraregistro());
}

void copiaAlteracao(const Context& ctx, ::pedido::Pedido& s, const ::pedido::Pedido& r,
                    const std::vector<std::string>& mask) {
  const std::set<std::string> mascarados = CamposDaMascara(mask);
  auto copia = [&](std::string_view nome) {
    return mask.empty() || mascarados.count(std::string(nome)) > 0;
  };
  // Answers show whole seconds: a document sent back as shown keeps the
  // stored registration time instead of counting as a change of it.
  if (copia("dataHoraRegistro") && r.has_datahoraregistro() && date::IsValidTimestamp(&r.datahoraregistro()) &&
      r.datahoraregistro().seconds() != s.datahoraregistro().seconds()) {
    *s.mutable_datahoraregistro() = r.datahoraregistro();
  }
  for (auto nome : CamposSempre()) {
    if (copia(nome)) CopiaCampo(s, r, Campo(nome));
  }
  for (auto nome : CamposQuandoPresentes()) {
    const auto* f = Campo(nome);
    if (copia(nome) && Presente(r, f)) CopiaCampo(s, r, f);
  }
  if (copia("cupomAplicado")) {
    const std::string codigo = r.has_cupomaplicado() ? r.cupomaplicado().codigo() : std::string();
    const std::string atual = s.has_cupomaplicado() ? s.cupomaplicado().codigo() : std::string();
    if (codigo != atual) s.mutable_cupomaplicado()->set_codigo(codigo);
  }
  if (copia("pedidosVinculados") && !r.pedidosvinculados().empty()) {
    *s.mutable_pedidosvinculados() = r.pedidosvinculados();
  }
  if (copia("devolucao_id") && !r.devolucao_id().empty()) {
    s.set_devolucao_id(r.devolucao_id());
    s.set_devolucao_numero(r.devolucao_numero());
  }
  const bool interna = models::IsInternalRequest(ctx);
  const bool sync = models::IsSyncRequest(ctx);
  // The terminal's numbering and sync state are its own: only its internal
  // calls and the sync loop may change them.
  if ((interna || sync) && copia("device_info") && r.has_device_info()) {
    *s.mutable_device_info() = r.device_info();
    s.set_local_id(r.local_id());
    s.set_sync_status(r.sync_status());
    if (r.has_last_synced_at()) {
      *s.mutable_last_synced_at() = r.last_synced_at();
    } else {
      s.clear_last_synced_at();
    }
  }
  if (sync && r.has_cancelamentodatahora()) {
    s.set_cancelamentomotivo(r.cancelamentomotivo());
    s.set_cancelamentousuarioid(r.cancelamentousuarioid());
    s.set_cancelamentousuarionome(r.cancelamentousuarionome());
    *s.mutable_cancelamentodatahora() = r.cancelamentodatahora();
  }
  if (interna && !r.situacao().empty() && r.situacao() != s.situacao()) s.set_situacao(r.situacao());
  if (copia("dfe") && r.has_dfe()) {
    auto* d = s.mutable_dfe();
    if (r.dfe().has_emissao_automatica()) {
      *d->mutable_emissao_automatica() = r.dfe().emissao_automatica();
    } else {
      d->clear_emissao_automatica();
    }
    if (r.dfe().has_nfse()) d->mutable_nfse()->set_nfse_auto_emite(r.dfe().nfse().nfse_auto_emite());
    if (r.dfe().has_nfe()) d->mutable_nfe()->set_nfe_auto_emite(r.dfe().nfe().nfe_auto_emite());
  }
}

absl::Status antesDeAtualizar(Service& s, const Context& ctx, ::pedido::Pedido& stored,
                              ::pedido::UpdatePedidoRequest& req) {
  if (!req.has_pedido()) return absl::InvalidArgumentError("Pedido nao informado.");
  if (stored.id().empty()) return absl::InvalidArgumentError("Pedido nao encontrado.");
  Agora(stored.mutable_updatedat());
  const std::string anterior = stored.situacao();
  const Totais salvos{stored.valorsubtotal(), stored.descontovalor(),     stored.acrescimovalor(),
                      stored.valortotal(),    stored.valortotalservico(), stored.valortotalproduto()};
  std::vector<std::string> mask(req.update_mask().paths().begin(), req.update_mask().paths().end());
  copiaAlteracao(ctx, stored, req.pedido(), mask);
  if (!Fechado(anterior)) {
    calculaTotalPedido(&stored);
  } else {
    stored.set_valorsubtotal(salvos.subtotal);
    stored.set_descontovalor(salvos.desconto);
    stored.set_acrescimovalor(salvos.acrescimo);
    stored.set_valortotal(salvos.total);
    stored.set_valortotalservico(salvos.servico);
    stored.set_valortotalproduto(salvos.produto);
  }
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = validaAlteracaoPedido(s, ctx, v, stored, true); !st.ok()) return st;
  if (!v.Validated()) return v.InvalidArgument("Erro ao validar alteração de pedido");
  // A change of the days or of the start moves the end dates.
  aplicaGarantia(stored);
  // Technician of the service order for the service lines without one.
  if (stored.has_os() && !stored.os().responsaveltecnicoid().empty()) {
    for (auto& sv : *stored.mutable_servicos()) {
      if (!sv.tecnicoid().empty()) continue;
      sv.set_tecnicoid(stored.os().responsaveltecnicoid());
      sv.set_tecniconome(stored.os().responsaveltecniconome());
    }
  }
  if (!Fechado(anterior) && !SoExibicao(mask)) {
    calculaComissao(&stored);
    if (stored.situacao() == "PENDENTE" && stored.valortotal() > 0 &&
        stored.valortotal() <= stored.valortotalpago()) {
      // Closing a paid sale belongs to the receiving of a sale, which this
      // terminal does not do yet: nothing is written.
      return absl::FailedPreconditionError(kFechamentoIndisponivel);
    }
  }
  return absl::OkStatus();
}

absl::Status antesDeExcluir(Service& s, const Context& ctx, ::pedido::DeletePedidoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id não informado.");
  if (auto it = PermissaoExcluiPorTipo().find(s.Type); it != PermissaoExcluiPorTipo().end()) {
    if (!temPermissao(ctx, it->second)) return absl::PermissionDeniedError(std::string(grupousuario::kSemPermissao));
  }
  auto lido = s.PedidoServer->dao().Get(ctx, req.id());
  if (!lido.ok()) return lido.status();
  if (!*lido) return absl::NotFoundError("Registro não encontrado");
  ::pedido::Pedido doc;
  doc.CopyFrom(**lido);
  if (s.Type == kTipoCart && doc.tipo() != "cart") return absl::NotFoundError("Carrinho não encontrado.");
  auto v = validation::Validation::NewWithContext(ctx);
  validateDelete(s, v, doc);
  if (!v.Validated()) return v.InvalidArgument();
  if (doc.situacao() == "CANCELADO") return absl::OkStatus();
  for (const auto& pg : doc.pagamentos()) {
    // Cancelling payments belongs to the receiving of a sale: refused
    // before anything is moved or deleted.
    if (pg.situacao() != "CANCELADO") return absl::FailedPreconditionError(kCancelamentoPagamentoIndisponivel);
  }
  if (baixaEstoque(doc) && !doc.produtos().empty()) {
    std::vector<::pedido::Produto*> linhas;
    for (auto& p : *doc.mutable_produtos()) {
      if (doc.situacao() == "FECHADO" && p.comodato()) continue;
      linhas.push_back(&p);
    }
    if (auto st = AddMovimentoEstoque(s, ctx, doc, linhas, false, "Estorno - Exclusão"); !st.ok()) {
      return absl::InternalError(st.message());
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido
