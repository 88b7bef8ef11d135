/*
 * Adds, changes and removes the service lines of a sales document, keeping the document's totals,
 * commissions and automatic discounts in step with them. Requests for an existing document read it
 * through DocumentoTravado, pass PodeAlterarServicos, edit it in memory and reach SalvaDocumento
 * last, so an error on the way leaves the stored record as it was. New lines pass through
 * PrepareServiceItem, which both AddService and AddServicoToPedido use. The order inside each
 * method matters: line amounts first, then document totals, commission, discounts, release marking
 * and the save.
 */
#include "apps/vendas/pedido/servico.h"

#include <cmath>
#include <memory>
#include <optional>

#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/escrita.h"
#include "apps/vendas/pedido/etapa.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/travas.h"
#include "apps/vendas/pedido/validation.h"
#include "filter/builders.h"
#include "list/list.h"
#include "number/number.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using types::Agora;

constexpr char kAcaoServicos[] = "alterar Serviços";

// Stamps the time before the write, so the stored record and the reply later copied from the same
// doc carry the same updatedat. Serves documents that already exist; a new one is written by
// CriaDocumentoDaLinha.
absl::Status SalvaDocumento(Service& s, const Context& ctx, ::pedido::Pedido& doc) {
  Agora(doc.mutable_updatedat());
  return s.PedidoServer->dao().Update(ctx, doc, {});
}

// The one catalogue service a line names: NotFound for none or several.
absl::StatusOr<::servico::Servico> ServicoUnico(Service& s, const Context& ctx,
                                                const ::pedido::Servico& linha) {
  auto lista = LookupServicoCadastrado(s, ctx, linha.servicoid(), linha.codigo());
  if (!lista.ok()) return lista.status();
  // A code shared by two services gives a list of two and is refused rather than settled by taking
  // the first.
  if (lista->size() != 1) return absl::NotFoundError(kServicoForaDoCadastro);
  return lista->front();
}

// A line may change while the document is open and no approval is awaited.
absl::Status PodeAlterarServicos(const Service& s, const Context& ctx,
                                 const ::pedido::Pedido& doc) {
  // The cheapest test comes first, since it reads only doc; the first refusal is the one the
  // caller sees. The other two receive kAcaoServicos as the action being attempted.
  if (auto st = AssertPedidoAbertoParaItens(doc); !st.ok()) return st;
  if (auto st = ExigeSemLiberacaoPendente(s, ctx, doc, kAcaoServicos); !st.ok()) return st;
  return ExigeEtapaLivre(s, ctx, doc, kAcaoServicos);
}

// A cart grows its line of the same catalogue service (and price, when the
// new line has one); loose lines are never grouped.
::pedido::Servico* AgrupaServicoExistente(::pedido::Pedido& doc, const ::pedido::Servico& nova) {
  // An empty id would otherwise match any loose line, as those have an empty servicoid too.
  if (nova.servicoid().empty()) return nullptr;
  for (auto& l : *doc.mutable_servicos()) {
    if (l.servicoid() != nova.servicoid()) continue;
    // A zero price means the request names none and matches any price. With S1 in the cart at 50,
    // adding S1 at 0 or at 50 grows that line, while S1 at 45 matches nothing and becomes a line
    // of its own.
    if (nova.valorunitario() != 0 && l.valorunitario() != nova.valorunitario()) continue;
    // Quantities are kept to five decimals, so repeated additions do not pile up floating-point
    // residue: 1.5 plus 2 is stored as 3.5. Only the quantity changes here; the caller must
    // recompute the line's amounts and its updatedat.
    l.set_quantidade(number::RoundScaled(l.quantidade() + nova.quantidade(), 5));
    // Points into doc itself, so the caller's further edits land on the stored line. The first
    // match in list order wins.
    return &l;
  }
  return nullptr;
}

// Refuses a line only when three things hold together: the document is an authorization, it
// carries a partnership id, and the line names a catalogue service. A loose line on the same
// document passes.
absl::Status ValidaConvenio(const ::pedido::Pedido& doc, const ::pedido::Servico& linha) {
  if (doc.tipo() != "TIPO_AUTHORIZATION" || doc.partnership().partnership_id().empty() ||
      linha.servicoid().empty()) {
    return absl::OkStatus();
  }
  return absl::InternalError(kSemServicosDoConvenio);
}

}  // namespace

absl::Status AssertPedidoAbertoParaItens(const ::pedido::Pedido& doc) {
  // A document without an id has not been stored yet, so its situacao is not looked at. This lets
  // AddService run the same check on the document it is about to create.
  if (doc.id().empty()) return absl::OkStatus();
  if (doc.situacao() == "FECHADO" || doc.situacao() == "CANCELADO") {
    return absl::InvalidArgumentError(kItensDePedidoEncerrado);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<::servico::Servico>> LookupServicoCadastrado(Service& s,
                                                                        const Context& ctx,
                                                                        const std::string& id,
                                                                        const std::string& codigo) {
  ::servico::ListServicoRequest req;
  // The code is consulted only when there is no id, so a request with both is resolved by id even
  // if the code belongs to another service. With both empty the filter would compare against an
  // empty code; callers here go through ServicoUnico only after finding one of them filled.
  if (!id.empty()) {
    req.add_ids(id);
  } else {
    filter::Builder(req.mutable_filter()).Eq("codigo", codigo);
  }
  return GetServices(s, ctx, req);
}

// Works on its own copy of the line but recalculates amounts on the caller's doc, so after an
// error doc may already be altered and must not be saved. The line is returned rather than
// appended, leaving each caller to add it to servicos.
absl::StatusOr<::pedido::Servico> PrepareServiceItem(Service& s, const Context& ctx,
                                                     const ::config::Config* cfg,
                                                     ::pedido::Pedido& doc,
                                                     ::pedido::Servico linha) {
  // Stays empty for a loose line, one with neither id nor code; the catalogue steps below are then
  // skipped.
  std::optional<::servico::Servico> servico;
  if (!linha.servicoid().empty() || !linha.codigo().empty()) {
    auto c = ServicoUnico(s, ctx, linha);
    if (!c.ok()) return c.status();
    // Checked here and not in ServicoUnico, because UpdateService shares that lookup and accepts
    // inactive services.
    if (c->situacao() == "INATIVO") {
      return absl::InvalidArgumentError(absl::StrFormat(
          "O serviço %s está inativo e não pode ser incluído no pedido.", c->nome()));
    }
    servico = std::move(*c);
  }
  // Id and name are taken together from the service order's responsible technician, so the pair
  // cannot mix two people. A line that brings its own technician keeps both of its values.
  if (linha.tecnicoid().empty()) {
    linha.set_tecnicoid(doc.os().responsaveltecnicoid());
    linha.set_tecniconome(doc.os().responsaveltecniconome());
  }
  // Overwrites any times sent with the line. Copying createdat instead of reading the clock again
  // makes both stamps identical on a fresh line.
  Agora(linha.mutable_createdat());
  *linha.mutable_updatedat() = linha.createdat();
  // Amounts sent by the caller are dropped; RecalculaServico and CalculaServicoComissao work on
  // the line later, from a known zero.
  linha.set_subtotal(0);
  linha.set_total(0);
  linha.set_comissaovalor(0);
  // A non-zero number of days on the line is an explicit choice and is kept. Only at zero is
  // RecompraDiasDoItem asked, with the catalogue's own days passed in.
  if (servico && linha.recompra_dias() == 0) {
    auto dias = RecompraDiasDoItem(s, ctx, doc, kCaminhoServico, servico->id(),
                                   static_cast<int32_t>(servico->recompra_dias()), 0, false);
    if (!dias.ok()) return dias.status();
    linha.set_recompra_dias(*dias);
  }
  if (servico) InputParseServicoItemBaseadoServico(&linha, *servico);
  if (auto st = InputParseServicoItem(s, ctx, &linha, true); !st.ok()) return st;
  // Must follow both parsing steps, which take the line by pointer and may fill values it depends
  // on, and precede validation, which then sees the computed amounts.
  RecalculaServico(&doc, &linha);
  if (auto st = ValidaConvenio(doc, linha); !st.ok()) return st;
  // Two different outcomes are checked: ValidateServico's own status is returned first, then
  // v.InvalidArgument() turns what was gathered in v into the error to return.
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = ValidateServico(s, ctx, v, cfg, doc, linha); !st.ok()) return st;
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  CalculaTotalPedido(&doc);
  CalculaServicoComissao(&doc, &linha);
  // An id supplied with the line is kept; only an empty one gets a new UUID. UpdateService and
  // DeleteService later find the line by this id.
  if (linha.id().empty()) linha.set_id(str::Uuid());
  return linha;
}

// Saves nothing and takes no lock, so the caller owns doc and its storage. It also does not run
// PodeAlterarServicos, which AddService does for itself.
absl::Status AddServicoToPedido(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                ::pedido::Servico linha) {
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  auto preparada = PrepareServiceItem(s, ctx, &*cfg, doc, std::move(linha));
  if (!preparada.ok()) return preparada.status();
  auto [uid, uname] = UsuarioDoPedido(ctx);
  preparada->set_userid(uid);
  preparada->set_username(uname);
  *doc.add_servicos() = std::move(*preparada);
  // Repeated after the append because PrepareServiceItem computed the total while the line was
  // still outside servicos.
  CalculaTotalPedido(&doc);
  return absl::OkStatus();
}

// Serves two cases with one body: with a parentid the line joins a stored document, without one a
// new document is created around it. The pointer t tells them apart from here on.
absl::StatusOr<::pedido::AddServiceResponse> AddService(Service& s, const Context& in,
                                                        const ::pedido::AddServiceRequest& req) {
  if (!req.has_service() && req.serviceid().empty()) {
    return absl::InvalidArgumentError(kDadosDoServicoAusentes);
  }
  // Declared at this level because ctx and doc below refer into it; it must live until the reply
  // has been built. It stays null for a new document.
  std::unique_ptr<DocumentoTravado> t;
  ::pedido::Pedido novo;
  if (!req.parentid().empty()) {
    auto lido = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.parentid(),
                                              "Pedido não encontrado");
    if (!lido.ok()) return lido.status();
    t = std::move(*lido);
  } else if (req.type() == ::pedido::TIPO_UNSPECIFIED) {
    return absl::InvalidArgumentError("Tipo do pedido não informado");
  } else if (auto k = codigoPorTipo.find(req.type()); k != codigoPorTipo.end()) {
    novo.set_tipo(k->second);
  }
  // Later calls must use ctx and not in, so that reads and writes on an existing document run in
  // the context that belongs to its lock.
  const Context& ctx = t ? t->Ctx() : in;
  ::pedido::Pedido& doc = t ? t->Doc() : novo;
  if (auto st = PodeAlterarServicos(s, ctx, doc); !st.ok()) return st;
  ::pedido::Servico linha = req.service();
  // The id inside the line wins over the request's separate serviceid. When the request has no
  // service at all, protobuf hands out an empty message, so serviceid alone is enough to add a
  // line.
  if (linha.servicoid().empty()) linha.set_servicoid(req.serviceid());

  ::pedido::AddServiceResponse out;
  // Grouping is tried only on a stored cart, as a new document has no lines to grow. If nothing
  // matches, control falls through to the ordinary path.
  if (t && doc.tipo() == "cart") {
    if (auto* agrupada = AgrupaServicoExistente(doc, linha)) {
      Agora(agrupada->mutable_updatedat());
      CalculaTudoServico(&doc, agrupada);
      if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
        // The discount step's status code is replaced by Internal and only its message survives.
        // Returning here comes before the save, so the grown quantity is not stored.
        return absl::InternalError(st.message());
      }
      *out.mutable_service() = *agrupada;
      if (auto st = SalvaDocumento(s, ctx, doc); !st.ok()) return st;
      // Runs after the save, so whatever it changes in doc reaches the reply but not the stored
      // record.
      s.PedidoServer->OutputParse(ctx, doc);
      *out.mutable_pedido() = doc;
      return out;
    }
  }
  auto cfg = Configuracao(s, ctx);
  if (!cfg.ok()) return cfg.status();
  auto preparada = PrepareServiceItem(s, ctx, &*cfg, doc, std::move(linha));
  if (!preparada.ok()) return preparada.status();
  *doc.add_servicos() = *preparada;
  if (t) {
    if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
      return absl::InternalError(st.message());
    }
    // Comes after the discounts, so it judges the final amounts, and before the save, so any mark
    // it leaves in doc is written together with the line.
    if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
    if (auto st = SalvaDocumento(s, ctx, doc); !st.ok()) return st;
    // The line as stored: the discounts may have given it a share.
    *out.mutable_service() = doc.servicos(doc.servicos_size() - 1);
  } else {
    if (auto st = CriaDocumentoDaLinha(s, ctx, doc); !st.ok()) return st;
    // A new document starts with no lines, so the one just added is at index 0.
    if (doc.servicos_size() > 0) *out.mutable_service() = doc.servicos(0);
  }
  Publica(s, ctx, "EVENT_PEDIDO_ADDSERVICE", doc);
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

// Replaces the editable fields of one line, found by id, with the request's values. For most of
// them an omitted value overwrites the stored one with zero or empty text, so callers must send
// the full line. Quantity 0 asks for removal.
absl::StatusOr<::pedido::UpdateServiceResponse> UpdateService(
    Service& s, const Context& in, const ::pedido::UpdateServiceRequest& req) {
  if (!req.has_service() || req.service().id().empty()) {
    return absl::InvalidArgumentError(kDadosDoServicoAusentes);
  }
  if (req.parentid().empty()) return absl::InvalidArgumentError("Pedido não informado");
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.parentid(),
                                         "Pedido não encontrado");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  ::pedido::Pedido& doc = (*t)->Doc();
  if (auto st = PodeAlterarServicos(s, ctx, doc); !st.ok()) return st;
  const ::pedido::Servico& nova = req.service();
  int pos = -1;
  for (int i = 0; i < doc.servicos_size() && pos < 0; ++i) {
    if (doc.servicos(i).id() == nova.id()) pos = i;
  }
  if (pos < 0) return absl::NotFoundError("Item não encontrado no pedido");
  auto* linha = doc.mutable_servicos(pos);
  *linha->mutable_composicao() = nova.composicao();
  // Decided from the request, not from the stored line: sending neither id nor code skips the
  // catalogue refresh.
  const bool doCadastro = !nova.servicoid().empty() || !nova.codigo().empty();
  if (doCadastro) {
    // An inactive service already on the line stays: only a new line is refused.
    auto c = ServicoUnico(s, ctx, nova);
    if (!c.ok()) return c.status();
    // Even zero is taken over from the request, unlike in PrepareServiceItem, where zero leads to
    // a lookup. Without a catalogue reference the stored days stay.
    linha->set_recompra_dias(nova.recompra_dias());
    InputParseServicoItemBaseadoServico(linha, *c);
  }
  // These assignments come after the catalogue data has been applied, so the request's quantity,
  // price and cost have the last word.
  linha->set_quantidade(nova.quantidade());
  linha->set_valorunitario(nova.valorunitario());
  linha->set_descontovalor(nova.descontovalor());
  linha->set_acrescimovalor(nova.acrescimovalor());
  linha->set_diasgarantia(nova.diasgarantia());
  linha->set_custo(nova.custo());
  linha->set_categoria(nova.categoria());
  // Presence is tested because a message field can be absent: copying an absent one would leave an
  // empty but present time on the line, while clearing removes it.
  if (nova.has_hora_inicio()) {
    *linha->mutable_hora_inicio() = nova.hora_inicio();
  } else {
    linha->clear_hora_inicio();
  }
  if (nova.has_hora_fim()) {
    *linha->mutable_hora_fim() = nova.hora_fim();
  } else {
    linha->clear_hora_fim();
  }
  linha->set_this_cycle_only(nova.this_cycle_only());
  RecalculaServico(&doc, linha);
  Agora(linha->mutable_updatedat());
  // Empty means "keep" for the unit and the code, so a request without them does not wipe what the
  // line or the catalogue supplied.
  if (!nova.un().empty()) linha->set_un(nova.un());
  if (!nova.codigo().empty()) linha->set_codigo(nova.codigo());
  linha->set_obs(nova.obs());
  linha->set_observacao(nova.observacao());
  linha->set_tecnicoid(nova.tecnicoid());
  linha->set_tecniconome(nova.tecniconome());
  if (!doCadastro && !nova.serviconome().empty()) linha->set_serviconome(nova.serviconome());
  linha->set_comissao_manual(nova.comissao_manual());
  // The percentage is accepted only with the manual flag; otherwise the one sent is ignored and
  // the line's own stays.
  if (nova.comissao_manual()) linha->set_comissaopercentual(nova.comissaopercentual());
  if (auto st = InputParseServicoItem(s, ctx, linha, true); !st.ok()) return st;
  // Quantity 0 removes the line: its checks do not apply.
  if (nova.quantidade() != 0) {
    auto v = validation::Validation::NewWithContext(ctx);
    ValidatePedidoServico(v, *linha, false);
    if (auto st = v.InvalidArgument(); !st.ok()) return st;
  }
  CalculaTotalPedido(&doc);
  CalculaServicoComissao(&doc, linha);
  ::pedido::UpdateServiceResponse out;
  *out.mutable_service() = *linha;
  // The reply's line was copied just above, because linha no longer points to a valid line once
  // RemoveById has run. Total and commission are then computed again from the lines that remain.
  if (nova.quantidade() == 0) {
    doc.set_valortotalservico(number::RoundScaled(doc.valortotalservico() - linha->total(), 2));
    list::RemoveById(nova.id(), *doc.mutable_servicos());
    CalculaTotalPedido(&doc);
    CalculaComissao(&doc);
  }
  if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
    return absl::InternalError(st.message());
  }
  if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
  if (auto st = SalvaDocumento(s, ctx, doc); !st.ok()) return absl::InternalError(st.message());
  Publica(s, ctx, "EVENT_PEDIDO_UPDATESERVICE", doc);
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

// Removes one line by id and recomputes the document. An empty parentid and a record that cannot
// be found share the message in kAusente.
absl::StatusOr<::pedido::DeleteServiceResponse> DeleteService(
    Service& s, const Context& in, const ::pedido::DeleteServiceRequest& req) {
  constexpr char kAusente[] = "pedido nao encontrado";
  if (req.parentid().empty()) return absl::NotFoundError(kAusente);
  // The whole line goes whatever quantity is asked; one below zero or that
  // is no number is no request a screen makes.
  if (!std::isfinite(req.quantity()) || req.quantity() < 0) {
    return absl::InvalidArgumentError(kQuantidadeInvalidaParaExcluir);
  }
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in, req.parentid(), kAusente);
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  ::pedido::Pedido& doc = (*t)->Doc();
  if (auto st = PodeAlterarServicos(s, ctx, doc); !st.ok()) return st;
  int pos = -1;
  for (int i = 0; i < doc.servicos_size() && pos < 0; ++i) {
    if (doc.servicos(i).id() == req.serviceid()) pos = i;
  }
  // A line that is not there changes nothing and saves nothing.
  if (pos >= 0) {
    const ::pedido::Servico antes = doc.servicos(pos);
    doc.set_valortotalservico(doc.valortotalservico() - antes.total());
    doc.mutable_servicos()->DeleteSubrange(pos, 1);
    CalculaTotalPedido(&doc);
    CalculaComissao(&doc);
    if (auto st = s.Escrita().AplicaDescontoAutomatico(ctx, doc); !st.ok()) {
      return absl::InternalError(st.message());
    }
    if (auto st = MarcaLiberacaoNoCaixa(s, ctx, doc); !st.ok()) return st;
    if (auto st = SalvaDocumento(s, ctx, doc); !st.ok()) return st;
  }
  // Also reached when no line matched, so repeating a delete succeeds, publishes the event and
  // returns the current document.
  Publica(s, ctx, "EVENT_PEDIDO_UPDATESERVICE", doc);
  ::pedido::DeleteServiceResponse out;
  s.PedidoServer->OutputParse(ctx, doc);
  *out.mutable_pedido() = doc;
  return out;
}

}  // namespace dv::pedido
