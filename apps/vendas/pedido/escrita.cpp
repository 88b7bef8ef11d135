/*
 * Runs the rules around each write of a sales document: defaults and completion on create, merge
 * and recalculation on update, reversals before a delete, events and notes afterwards. On update,
 * the situation before the merge goes into a marker held by the context; the same marker is read
 * after the write, so a closing is announced on the change and not on later updates. The hooks
 * change the document in place and stop at the first error status, so a step sees what the earlier
 * ones left. Whether a call is internal or from the sync loop decides which fields it may set.
 */
#include "apps/vendas/pedido/escrita.h"

#include <absl/time/clock.h>

#include <map>
#include <optional>
#include <set>

#include "absl/strings/str_format.h"
#include "apps/config/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/garantia.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/validation.h"
#include "apps/vendas/pedido/webhooks.h"
#include "base/log.h"
#include "date/date.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using google::protobuf::FieldDescriptor;

using types::Agora;

// A cancelled sale counts as closed too. The update asks this of the situation before the merge,
// so the totals of either kind stay frozen.
bool Fechado(std::string_view situacao) { return situacao == "FECHADO" || situacao == "CANCELADO"; }

// Fields an update copies even when the request's value is empty.
const std::vector<std::string_view>& CamposSempre() {
  // Entries are schema names, spelled exactly as in the message: Campo does not find JSON names.
  // Being copied even when empty, a field listed here is cleared by a request with no mask that
  // leaves it out.
  static const std::vector<std::string_view> c{"tags",
                                               "obs",
                                               "customer_purchase",
                                               "tabelaPreco",
                                               "tipoMoeda",
                                               "tipoMoedaCotacao",
                                               "descontoValor",
                                               "acrescimoValor",
                                               "dataHoraInicio",
                                               "previsaoEntrega",
                                               "validade",
                                               "dataHoraEntrega",
                                               "diasGarantia",
                                               "pessoa",
                                               "vendedor",
                                               "os",
                                               "otica",
                                               "farmacia",
                                               "partnership",
                                               "lembrete_cliente",
                                               "posto_veiculo_id",
                                               "posto_placa",
                                               "posto_km",
                                               "posto_motorista_nome",
                                               "posto_sem_encerrante_nota"};
  return c;
}

// Fields an update copies only when the request carries them.
const std::vector<std::string_view>& CamposQuandoPresentes() {
  // An absent value leaves the stored one alone even when the mask names the field, so a request
  // cannot clear these through this merge.
  static const std::vector<std::string_view> c{
      "custom_fields", "delivery", "checkout_payment_selection", "qr_code_documento", "origin"};
  return c;
}

// Gives null for a name the schema lacks. The callers use the result unchecked, so the two lists
// above must change together with the schema.
const FieldDescriptor* Campo(std::string_view nome) {
  return ::pedido::Pedido::descriptor()->FindFieldByName(std::string(nome));
}

// Reflection does not allow HasField on a repeated field, so the element count stands for presence
// there. For a singular field without explicit presence, HasField is true only when the value is
// not the default.
bool Presente(const ::pedido::Pedido& doc, const FieldDescriptor* f) {
  const auto* r = doc.GetReflection();
  return f->is_repeated() ? r->FieldSize(doc, f) > 0 : r->HasField(doc, f);
}

// S's field f becomes R's (cleared when R has none).
void CopiaCampo(::pedido::Pedido& s, const ::pedido::Pedido& r, const FieldDescriptor* f) {
  // Clearing first turns the merge below into a replacement. MergeFrom appends to repeated fields
  // and blends submessages: stored [a, b] with [c] from the request would otherwise become [a, b,
  // c] instead of [c].
  s.GetReflection()->ClearField(&s, f);
  if (!Presente(r, f)) return;
  ::pedido::Pedido so;
  // A copy of the request stripped down to the one field lets MergeFrom carry any field type
  // without a case for each. ListFields returns only fields that are set, so nothing else needs
  // clearing.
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
    // Only the part before the first dot counts: "contract.status" gives "contract", which lets
    // the whole contract block through. Without a dot, find returns npos and the full path is
    // taken.
    const std::string topo = p.substr(0, p.find('.'));
    for (int i = 0; i < d->field_count(); ++i) {
      // Either spelling is stored as the schema name, the form the later lookups use. A path that
      // matches no field adds nothing, so a mask of unknown paths selects no field rather than all
      // of them.
      if (d->field(i)->name() == topo || d->field(i)->json_name() == topo)
        out.insert(d->field(i)->name());
    }
  }
  return out;
}

// The delete permission of each kind; other kinds need none.
const std::map<int, std::string_view>& PermissaoExcluiPorTipo() {
  // Keyed by the kind of the service that receives the delete, not by the type written in the
  // document.
  static const std::map<int, std::string_view> m{{kTipoPedido, "vendas.pedido.exclui"},
                                                 {kTipoOrcamento, "vendas.orcamento.exclui"},
                                                 {kTipoOs, "vendas.os.exclui"}};
  return m;
}

// A mask naming only these paths changes what is shown, not what is sold.
bool SoExibicao(const std::vector<std::string>& mask) {
  // Paths are compared whole here, unlike in CamposDaMascara: "otica" is display only, while a
  // deeper path under it is not found and makes the update run the full sale steps.
  static const std::set<std::string_view> exibicao{"otica", "events", "acompanhamento",
                                                   "previsaoEntrega", "dataHoraEntrega"};
  // An empty mask means the whole document, so it can never be display only.
  if (mask.empty()) return false;
  for (const auto& p : mask) {
    if (!exibicao.count(p)) return false;
  }
  return true;
}

// Copies an optional date. The clearing comes in as a callable because removing a submessage is
// done through its parent message, which this template does not know.
template <typename Limpa>
void CopiaData(bool presente, const google::protobuf::Timestamp& de,
               google::protobuf::Timestamp* para, Limpa limpa) {
  if (presente) {
    *para = de;
  } else {
    // The caller's mutable_ argument has already created the target by now. Without this call, a
    // date absent from the request would stay as a present but empty timestamp.
    limpa();
  }
}

// One key for both writing and reading the marker; the two accessors below must share it or the
// earlier situation is lost.
constexpr char kChaveMarcadorSituacao[] = "dv.pedido.marcador_situacao";

// The amounts as they stood before the merge, kept so that a closed sale can get them back.
struct Totais {
  double subtotal, desconto, acrescimo, total, servico, produto;
};

}  // namespace

// Fills only what the new document lacks, so values already sent survive. The account is the
// exception.
void DefaultsDaCriacao(const Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (doc.situacao().empty()) doc.set_situacao("PENDENTE");
  if (doc.tipo().empty()) {
    // A service kind without an entry in the map leaves the type empty.
    auto it = codigoPorTipoNaCriacao.find(s.Type);
    if (it != codigoPorTipoNaCriacao.end()) doc.set_tipo(it->second);
  }
  const auto app = models::GetAppContext(ctx);
  // The context's organisation replaces whatever account the document carries; without one, the
  // document's own account stays.
  if (!app.OrgId.empty()) doc.set_account_id(app.OrgId);
  if (!doc.has_createdat()) Agora(doc.mutable_createdat());
  if (!doc.has_updatedat()) Agora(doc.mutable_updatedat());
  if (!doc.has_datahoraregistro()) Agora(doc.mutable_datahoraregistro());
}

// Merges r into s in place. What no block below copies stays as stored: product and service lines,
// payments and the totals among others. The blocks treat an absent value differently, some
// clearing and some keeping, so check the block before moving a field to another.
void CopiaAlteracao(const Context& ctx, const models::TokenInterno& token, ::pedido::Pedido& s,
                    const ::pedido::Pedido& r, const std::vector<std::string>& mask) {
  const std::set<std::string> mascarados = CamposDaMascara(mask);
  auto copia = [&](std::string_view nome) {
    // No mask lets every field through. The names passed in must be schema names, since that is
    // what the set holds.
    return mask.empty() || mascarados.count(std::string(nome)) > 0;
  };
  // Answers show whole seconds: a document sent back as shown keeps the
  // stored registration time instead of counting as a change of it.
  if (copia("dataHoraRegistro") && r.has_datahoraregistro() &&
      date::IsValidTimestamp(&r.datahoraregistro()) &&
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
    // Coupons are compared by code alone, and a missing coupon counts as an empty code. Resending
    // the stored code touches nothing; sending no coupon over a stored one empties its code and
    // leaves its other data.
    const std::string codigo = r.has_cupomaplicado() ? r.cupomaplicado().codigo() : std::string();
    const std::string atual = s.has_cupomaplicado() ? s.cupomaplicado().codigo() : std::string();
    if (codigo != atual) s.mutable_cupomaplicado()->set_codigo(codigo);
  }
  if (copia("contract") && r.has_contract()) {
    // The cycle's own data (start, renewals, readjustments) stay as stored.
    const auto& rc = r.contract();
    auto* c = s.mutable_contract();
    c->set_number(rc.number());
    c->set_type(rc.type());
    c->set_recurrence_type(rc.recurrence_type());
    c->set_recurrence_increment(rc.recurrence_increment());
    CopiaData(rc.has_recurrence_due_date(), rc.recurrence_due_date(),
              c->mutable_recurrence_due_date(), [c] { c->clear_recurrence_due_date(); });
    c->set_status(rc.status());
    CopiaData(rc.has_due_date(), rc.due_date(), c->mutable_due_date(),
              [c] { c->clear_due_date(); });
    c->set_recurrence_created_id(rc.recurrence_created_id());
    c->set_recurrence_created_number(rc.recurrence_created_number());
    c->set_adjustments_this_cycle_only(rc.adjustments_this_cycle_only());
  }
  if (copia("billing") && r.has_billing()) {
    // Writes only when billing is missing or the flag differs. An automatic charge the store does
    // not have yet is not created from the request.
    if (!s.has_billing() ||
        s.billing().ignore_billing_plan() != r.billing().ignore_billing_plan()) {
      s.mutable_billing()->set_ignore_billing_plan(r.billing().ignore_billing_plan());
    }
    // The card data of an automatic charge are the store's own: a request
    // only turns it on or off, or removes it.
    if (s.billing().has_auto_charge()) {
      if (r.billing().has_auto_charge()) {
        s.mutable_billing()->mutable_auto_charge()->set_enabled(
            r.billing().auto_charge().enabled());
      } else {
        s.mutable_billing()->clear_auto_charge();
      }
    }
  }
  if (copia("transactions_online") && r.has_transactions_online()) {
    const auto& rt = r.transactions_online();
    auto* t = s.mutable_transactions_online();
    t->set_max_installments(rt.max_installments());
    CopiaData(rt.has_preferred_due_date(), rt.preferred_due_date(), t->mutable_preferred_due_date(),
              [t] { t->clear_preferred_due_date(); });
    CopiaData(rt.has_payment_link_expiration_date(), rt.payment_link_expiration_date(),
              t->mutable_payment_link_expiration_date(),
              [t] { t->clear_payment_link_expiration_date(); });
    *t->mutable_payment_methods() = rt.payment_methods();
    *t->mutable_links() = rt.links();
    // Absent is kept apart from false: a request without the flag clears it instead of storing a
    // refusal.
    if (rt.has_allow_partial_payment()) {
      t->set_allow_partial_payment(rt.allow_partial_payment());
    } else {
      t->clear_allow_partial_payment();
    }
  }
  if (copia("consumption_control") && r.has_consumption_control()) {
    const auto& rc = r.consumption_control();
    auto* c = s.mutable_consumption_control();
    c->set_type(rc.type());
    c->set_number(rc.number());
    c->set_sector(rc.sector());
    c->set_sector_name(rc.sector_name());
    c->set_display_name(rc.display_name());
    c->set_guests_count(rc.guests_count());
    c->set_status(rc.status());
    c->set_reservation_id(rc.reservation_id());
  }
  // An empty list cannot be told from one not sent, so it leaves the stored links; this merge
  // cannot remove the last link.
  if (copia("pedidosVinculados") && !r.pedidosvinculados().empty()) {
    *s.mutable_pedidosvinculados() = r.pedidosvinculados();
  }
  // The number travels with the id: a mask naming only the number, or a request with an empty id,
  // changes neither.
  if (copia("devolucao_id") && !r.devolucao_id().empty()) {
    s.set_devolucao_id(r.devolucao_id());
    s.set_devolucao_numero(r.devolucao_numero());
  }
  const bool interna = models::IsInternalRequest(ctx, token);
  const bool sync = models::IsSyncRequest(ctx, token);
  // The terminal's numbering and sync state are its own: only its internal
  // calls and the sync loop may change them.
  if ((interna || sync) && copia("device_info") && r.has_device_info()) {
    *s.mutable_device_info() = r.device_info();
    // These fields follow the device_info path. A mask that names only sync_status, for example,
    // does not change it.
    s.set_local_id(r.local_id());
    s.set_sync_status(r.sync_status());
    if (r.has_last_synced_at()) {
      *s.mutable_last_synced_at() = r.last_synced_at();
    } else {
      s.clear_last_synced_at();
    }
  }
  // The mask is not consulted here; the presence of the cancellation time is what marks the
  // request as carrying a cancellation, and its four fields move together.
  if (sync && r.has_cancelamentodatahora()) {
    s.set_cancelamentomotivo(r.cancelamentomotivo());
    s.set_cancelamentousuarioid(r.cancelamentousuarioid());
    s.set_cancelamentousuarionome(r.cancelamentousuarionome());
    *s.mutable_cancelamentodatahora() = r.cancelamentodatahora();
  }
  // Also outside the mask. When the call is not internal, a situation sent in the request is
  // ignored without an error.
  if (interna && !r.situacao().empty() && r.situacao() != s.situacao())
    s.set_situacao(r.situacao());
  if (copia("dfe") && r.has_dfe()) {
    auto* d = s.mutable_dfe();
    // Absence means different things here: a dfe without the automatic emission block clears the
    // stored one, while a missing nfse or nfe keeps what is stored. Of those two only the
    // automatic flag passes.
    if (r.dfe().has_emissao_automatica()) {
      *d->mutable_emissao_automatica() = r.dfe().emissao_automatica();
    } else {
      d->clear_emissao_automatica();
    }
    if (r.dfe().has_nfse())
      d->mutable_nfse()->set_nfse_auto_emite(r.dfe().nfse().nfse_auto_emite());
    if (r.dfe().has_nfe()) d->mutable_nfe()->set_nfe_auto_emite(r.dfe().nfe().nfe_auto_emite());
  }
}

// Works directly on stored, which may be left half changed when an error comes back, so it must
// not be written in that case. The context should come from ComMarcadorDeSituacao and be the same
// one later given to DepoisDeAtualizar.
absl::Status AntesDeAtualizar(Service& s, const Context& ctx, ::pedido::Pedido& stored,
                              ::pedido::UpdatePedidoRequest& req) {
  if (!req.has_pedido()) return absl::InvalidArgumentError("Pedido nao informado.");
  if (stored.id().empty()) return absl::InvalidArgumentError("Pedido nao encontrado.");
  Agora(stored.mutable_updatedat());
  // Taken before the merge, which may change the situation on an internal call. Later tests for
  // "was it already closed" rely on this copy.
  const std::string anterior = stored.situacao();
  // The marker is reached through a const pointer, so its anterior member has to stay mutable.
  // With no marker in the context, the later hook sees an empty earlier situation and takes a
  // closed sale for one just closed.
  if (const auto* m = MarcadorDeSituacaoDoContexto(ctx)) m->anterior = anterior;
  const Totais salvos{stored.valorsubtotal(),     stored.descontovalor(),
                      stored.acrescimovalor(),    stored.valortotal(),
                      stored.valortotalservico(), stored.valortotalproduto()};
  // A copy by value, since the merge overwrites the stored block; a pointer into stored would show
  // the new data as the old. Null further on means there was none before.
  const std::optional<::pedido::Otica> oticaSalva =
      stored.has_otica() ? std::optional<::pedido::Otica>(stored.otica()) : std::nullopt;
  const ::pedido::Otica* oticaAntes = oticaSalva ? &*oticaSalva : nullptr;
  std::vector<std::string> mask(req.update_mask().paths().begin(), req.update_mask().paths().end());
  const std::string clienteAntes = stored.pessoa().id();
  const std::string tabelaAntes = stored.tabelapreco();
  CopiaAlteracao(ctx, s.tokenInterno, stored, req.pedido(), mask);
  // Another customer, the same table: the new customer's own table.
  if (stored.pessoa().id() != clienteAntes && stored.tabelapreco() == tabelaAntes) {
    // A request that changes the customer and also picks a different table does not get here and
    // keeps its choice.
    if (auto st = AplicaTabelaDoCliente(s, ctx, stored); !st.ok()) return st;
  }
  // An internal update that closes the sale closes it now, as its payment
  // or its create would: the closing time (a valid one already stored
  // stays), from which the warranty and repurchase dates below start.
  if (stored.situacao() == "FECHADO" && anterior != "FECHADO" &&
      !(stored.has_datahorafechamento() && date::IsValidTimestamp(&stored.datahorafechamento()))) {
    Agora(stored.mutable_datahorafechamento());
  }
  // Tests the earlier situation, so a sale closing in this very update is still recalculated. One
  // closed before gets its amounts back: with a stored discount of 10 and a request carrying 25,
  // the merge writes 25 and this returns it to 10.
  if (!Fechado(anterior)) {
    CalculaTotalPedido(&stored);
  } else {
    stored.set_valorsubtotal(salvos.subtotal);
    stored.set_descontovalor(salvos.desconto);
    stored.set_acrescimovalor(salvos.acrescimo);
    stored.set_valortotal(salvos.total);
    stored.set_valortotalservico(salvos.servico);
    stored.set_valortotalproduto(salvos.produto);
  }
  auto v = validation::Validation::NewWithContext(ctx);
  // Problems with the data gather in v and are judged together after both checks; a returned
  // status ends the update at once.
  if (auto st = ValidaAlteracaoPedido(s, ctx, v, stored, true); !st.ok()) return st;
  if (auto st = s.Escrita().ValidaOtica(ctx, v, stored, oticaAntes); !st.ok()) return st;
  if (!v.Validated()) return v.InvalidArgument("Erro ao validar alteração de pedido");
  // A change of the days or of the start moves the end dates.
  AplicaGarantia(stored);
  if (auto st = s.Escrita().AplicaRecompra(ctx, stored); !st.ok()) return st;
  // Technician of the service order for the service lines without one.
  if (stored.has_os() && !stored.os().responsaveltecnicoid().empty()) {
    for (auto& sv : *stored.mutable_servicos()) {
      if (!sv.tecnicoid().empty()) continue;
      sv.set_tecnicoid(stored.os().responsaveltecnicoid());
      sv.set_tecniconome(stored.os().responsaveltecniconome());
    }
  }
  if (auto st = s.Escrita().RegistraReceitaAlterada(ctx, stored, oticaAntes); !st.ok()) return st;
  if (auto st = s.Escrita().AplicaEtapaAutomaticaOtica(ctx, stored); !st.ok()) return st;
  // A sale already closed, or an update of display fields only, skips the automatic discount, the
  // release marks, the commission and the closing by payment.
  if (!Fechado(anterior) && !SoExibicao(mask)) {
    if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, stored); !st.ok()) {
      // The message is kept but the code becomes Internal, unlike the neighbouring steps, which
      // pass their status through.
      return absl::InternalError(st.message());
    }
    if (auto st = MarcaLiberacaoNoCaixa(s, ctx, stored); !st.ok()) return st;
    // Comes after the discount step so that the commission is worked out on the document as that
    // step left it.
    CalculaComissao(&stored);
    // Closes a pending sale whose payments cover its total: a total of 100 with 100 or 120 paid
    // closes, with 99 paid it stays pending. An update that only lowers the total can trigger
    // this. A total of zero does not close here.
    if (stored.situacao() == "PENDENTE" && stored.valortotal() > 0 &&
        stored.valortotal() <= stored.valortotalpago()) {
      return s.FechaVenda(ctx, stored);
    }
  }
  return absl::OkStatus();
}

// Goes through the server's own Create rather than straight to storage. On success doc is replaced
// by the document in the answer; on failure it is left as it was.
absl::Status CriaDocumentoDaLinha(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  ::pedido::CreatePedidoRequest cria;
  *cria.mutable_pedido() = doc;
  auto criado = s.PedidoServer->Create(ctx, cria);
  if (!criado.ok()) return criado.status();
  // The answer comes back under a more general type; the cast holds only while Create answers with
  // a CreatePedidoResponse.
  doc = static_cast<const ::pedido::CreatePedidoResponse&>(**criado).pedido();
  return absl::OkStatus();
}

absl::Status MarcaLiberacaoNoCaixa(const Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  // The configuration is read just to learn whether it can be read; its value is not used here. A
  // failure becomes a warning and an OK status, so create and update go on without marks.
  if (auto cfg = LeConfiguracao(s, ctx); !cfg.ok()) {
    // A terminal that has not received its company yet still sells: the
    // marks wait for a configuration to hold a limit.
    log::Warn("marcas de liberação não conferidas: configuração da empresa indisponível",
              {log::Err(cfg.status()), {"pedidoId", doc.id()}});
    return absl::OkStatus();
  }
  return MarcaLiberacaoNecessaria(s, ctx, doc);
}

Context ComMarcadorDeSituacao(const Context& ctx) {
  // The marker starts empty and is filled by AntesDeAtualizar. The context returned here, not the
  // one passed in, has to reach both update hooks.
  return ctx.WithValue(std::string(kChaveMarcadorSituacao), MarcadorDeSituacao{});
}

const MarcadorDeSituacao* MarcadorDeSituacaoDoContexto(const Context& ctx) {
  return ctx.Value<MarcadorDeSituacao>(kChaveMarcadorSituacao);
}

// Always answers OK: what happens while publishing or issuing notes is not reported to the caller.
absl::Status DepoisDeAtualizar(Service& s, const Context& ctx, const ::pedido::Pedido& doc) {
  if (doc.tipo() == "TIPO_CONTRACT") Publica(s, ctx, "EVENT_CONTRACT_UPDATE", doc);
  const auto* m = MarcadorDeSituacaoDoContexto(ctx);
  const std::string anterior = m != nullptr ? m->anterior : std::string();
  // Announced once: the update that made the sale "FECHADO", then the notes
  // it asks for by itself.
  if (doc.situacao() == "FECHADO" && anterior != "FECHADO") {
    Publica(s, ctx, "EVENT_PEDIDO_FECHADO", doc);
    s.EmiteNotasAutomaticas(ctx, doc);
  }
  return absl::OkStatus();
}

// Finds the closing by comparing the two copies of the document instead of the marker, so it needs
// the one from before the write. Nothing is sent unless the situation has just become "FECHADO".
void DepoisDeSoltar(Service& s, const Context& ctx, const ::pedido::Pedido& antes,
                    const ::pedido::Pedido& gravado) {
  if (gravado.situacao() != "FECHADO" || antes.situacao() == "FECHADO") return;
  // The results go back under the document's lock, taken anew, onto the
  // document as stored then.
  ::pedido::Pedido avisado = gravado;
  // Works on the local copy, so anything written to it does not reach the caller's document.
  NotifyWebhooks(s, ctx, avisado, "FECHADO");
}

absl::Status DepoisDeCriar(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  if (doc.tipo() == "TIPO_CONTRACT") Publica(s, ctx, "EVENT_CONTRACT_CREATE", doc);
  if (!SaiDoEstoqueNaCriacao(ctx, s.tokenInterno, doc)) return absl::OkStatus();
  std::vector<::pedido::Produto*> linhas;
  // These point into doc's own lines, so none may be removed from it until the stock call returns.
  for (auto& p : *doc.mutable_produtos()) linhas.push_back(&p);
  auto st = AddMovimentoEstoque(s, ctx, doc, linhas, true, "Saída por venda");
  // A sync upload stays stored even when the stock movement fails, though its error is still
  // returned. For other calls a failure goes on to the delete below.
  if (st.ok() || models::IsSyncRequest(ctx, s.tokenInterno)) return st;
  // A sale that could not leave stock is not kept.
  if (auto apagou = s.PedidoServer->dao().DeleteHard(ctx, doc.id()); !apagou.ok()) {
    // A failed removal is only logged; the caller still receives the stock error, which is the
    // cause.
    log::Error("pedido do carrinho ficou gravado sem a saída do estoque",
               {log::Err(apagou), {"pedidoId", doc.id()}});
  }
  return st;
}

// Completes a new document before it is stored, in order: payments, customer, validity and price
// table, then validation, and only after that the stage, discount, marks, commission and closing
// dates. Configuration defaults come last because their absence must not stop a create.
absl::Status CompletaCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  // From outside, payments enter a new document only as posted lines still
  // to be effected: a sale cannot arrive already paid.
  if (!models::IsInternalRequest(ctx, s.tokenInterno) &&
      !models::IsSyncRequest(ctx, s.tokenInterno)) {
    bool lancado = false;
    for (const auto& pg : doc.pagamentos()) lancado = lancado || pg.situacao() == "LANCADO";
    if (!lancado) {
      doc.clear_pagamentos();
      // The paid total goes to zero with the list; left behind, it could make a later update close
      // the sale as paid.
      doc.set_valortotalpago(0);
    }
  }
  // The customer as registered; a recurring cycle keeps the customer its
  // contract carries. Only an unknown customer stops the create.
  if (!(doc.has_origin() && doc.origin().name() == "recurrence")) {
    // Not found may arrive as a gRPC error or as an absl status, so both forms are tested. Other
    // failures are dropped and the create goes on.
    auto st = s.Criacao().PreencheCliente(ctx, doc);
    if (grpcutil::ErrorIs(st, absl::StatusCode::kNotFound) || absl::IsNotFound(st)) {
      return absl::NotFoundError("Cliente não encontrado");
    }
  }
  if (auto st = s.Escrita().AplicaValidadePadraoDoOrcamento(ctx, doc); !st.ok()) return st;
  if (auto st = AplicaTabelaDoClienteNaCriacao(s, ctx, doc); !st.ok()) return st;
  auto v = validation::Validation::NewWithContext(ctx);
  // Null because a new document has no earlier otica to compare with.
  if (auto st = s.Escrita().ValidaOtica(ctx, v, doc, nullptr); !st.ok()) return st;
  if (auto st = ValidaEstoqueDoPedidoDoCarrinho(s, ctx, v, doc); !st.ok()) return st;
  if (!v.Validated()) return v.InvalidArgument();
  if (auto st = s.Escrita().AplicaEtapaAutomaticaOtica(ctx, doc); !st.ok()) return st;
  if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
    return absl::InternalError(st.message());
  }
  if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
  CalculaComissao(&doc);
  if (doc.situacao() == "FECHADO") {
    // Created closed, it closes now, as a sale closed by its payment does:
    // the closing time (a sync upload keeps its own), then the warranty and
    // repurchase dates that start from it.
    if (!(models::IsSyncRequest(ctx, s.tokenInterno) && doc.has_datahorafechamento() &&
          date::IsValidTimestamp(&doc.datahorafechamento()))) {
      // Outside a sync upload, a closing time sent with the document is overwritten; an update, by
      // contrast, keeps a valid one.
      Agora(doc.mutable_datahorafechamento());
    }
    AplicaGarantia(doc);
    if (auto st = s.Escrita().AplicaRecompra(ctx, doc); !st.ok()) return st;
  }
  auto lida = LeConfiguracao(s, ctx);
  if (!lida.ok()) {
    log::Warn("configuração da empresa não lida na criação do pedido", {log::Err(lida.status())});
    return absl::OkStatus();
  }
  // Two layers: a failed read was logged above, while a read that finds no configuration is normal
  // and ends here without defaults.
  if (!lida->has_value()) return absl::OkStatus();
  const ::config::Config* cfg = &**lida;
  // The configuration can only turn this on. When it is off, the document's own value stays.
  if (cfg->dfe().nfse_config().nfse_auto_emite())
    doc.mutable_dfe()->mutable_nfse()->set_nfse_auto_emite(true);
  // Defaults apply only when the whole block is absent, so a document that sends it keeps both its
  // flag and its days.
  if (!doc.has_qr_code_documento()) {
    doc.mutable_qr_code_documento()->set_ativo(cfg->vendas().qr_code_documento());
    doc.mutable_qr_code_documento()->set_dias_validade(
        cfg->vendas().qr_code_documento_dias_validade());
  }
  return absl::OkStatus();
}

// Checks permission, existence and validity first, then undoes what the document caused: links,
// payments, stock and commissions. An error at any step is returned to the caller.
absl::Status AntesDeExcluir(Service& s, const Context& ctx, ::pedido::DeletePedidoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id não informado.");
  if (auto it = PermissaoExcluiPorTipo().find(s.Type); it != PermissaoExcluiPorTipo().end()) {
    if (!TemPermissao(s, ctx, it->second))
      return absl::PermissionDeniedError(std::string(grupousuario::kSemPermissao));
  }
  auto lido = s.PedidoServer->dao().Get(ctx, req.id());
  if (!lido.ok()) return lido.status();
  if (!*lido) return absl::NotFoundError("Registro não encontrado");
  ::pedido::Pedido doc;
  // A private copy, since the stock step below needs lines it can change.
  doc.CopyFrom(**lido);
  // A cart service answers not found for a document of another type, as if the id did not exist
  // there.
  if (s.Type == kTipoCart && doc.tipo() != "cart")
    return absl::NotFoundError("Carrinho não encontrado.");
  auto v = validation::Validation::NewWithContext(ctx);
  ValidateDelete(s, v, doc);
  if (!v.Validated()) return v.InvalidArgument();
  if (auto st = s.Escrita().DesvinculaPedidosMesclados(ctx, doc); !st.ok()) {
    // A linked source is refused in words the operator reads.
    if (st.code() == absl::StatusCode::kInvalidArgument) return st;
    return absl::InternalError(st.message());
  }
  // A cancelled document stops here: no payment, stock or commission is reversed for it.
  if (doc.situacao() == "CANCELADO") return absl::OkStatus();
  for (const auto& pg : doc.pagamentos()) {
    // One live payment is enough to start the reversal, which takes the whole document; the break
    // then ends the loop. With one cancelled and two live payments, it is called once.
    if (pg.situacao() == "CANCELADO") continue;
    // Without the receiving of a sale live payments cannot be taken back:
    // refused before anything is moved or deleted.
    if (!s.EstornoNaExclusaoDisponivel())
      return absl::FailedPreconditionError(kCancelamentoPagamentoIndisponivel);
    // Their debits and the document's write join the delete's transaction;
    // the stock below goes back by the document as it was.
    ::pedido::Pedido estornado = doc;
    if (auto st = s.EstornaPagamentosNaExclusao(ctx, estornado); !st.ok()) return st;
    break;
  }
  if (BaixaEstoque(doc) && !doc.produtos().empty()) {
    std::vector<::pedido::Produto*> linhas;
    for (auto& p : *doc.mutable_produtos()) {
      // In a closed sale the comodato lines stay out of the return; in another situation they go
      // back with the rest.
      if (doc.situacao() == "FECHADO" && p.comodato()) continue;
      linhas.push_back(&p);
    }
    // The false is the opposite of the true passed on create: the quantities come back instead of
    // leaving.
    if (auto st = AddMovimentoEstoque(s, ctx, doc, linhas, false, "Estorno - Exclusão"); !st.ok()) {
      return absl::InternalError(st.message());
    }
  }
  const std::string motivo =
      absl::StrFormat("CANCELADO DEVIDO EXCLUSAO DE %s NO SISTEMA", GetTipoDescricao(doc.tipo()));
  // Runs last, and its status is the answer of the whole hook.
  return s.Escrita().EstornaContasPagarComissoes(ctx, doc, motivo);
}

// The document as JSON on the event bus, written on the delivery pool after
// the commit, and only when something listens.
void Publica(Service& s, const Context& ctx, const std::string& evento, const ::pedido::Pedido& doc,
             std::optional<eventbus::Attributes> atributos) {
  // Checked before the copy, so an event nobody listens to costs neither the copy nor the JSON.
  if (!s.barramento || !s.barramento->HasSubscribers(evento)) return;
  // The payload is built later, when doc may have changed or be gone. The lambda shares ownership
  // of this constant copy, which lives until the payload is released.
  auto copia = std::make_shared<const ::pedido::Pedido>(doc);
  s.barramento->Publish(ctx, evento,
                        eventbus::Payload::Lazy([copia]() -> absl::StatusOr<std::string> {
                          std::string json;
                          auto st = google::protobuf::util::MessageToJsonString(*copia, &json);
                          // A conversion error goes to whoever asks for the payload, not to
                          // Publica's caller, which has no status to look at.
                          if (!st.ok()) return absl::InternalError(std::string(st.message()));
                          return json;
                        }),
                        std::move(atributos));
}

}  // namespace dv::pedido
