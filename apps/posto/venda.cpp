// Fuellings taken into a sale: a register's reservation, a calibration, and
// the sales documents that link, sell and release them. Every decision on a
// fuelling is taken under its record lock from the record read again, so a
// late event never undoes a newer one and a sale and a calibration never
// both win.

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "absl/cleanup/cleanup.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/posto/abastecimento.h"
#include "apps/posto/pista.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::abastecimento::Abastecimento;

constexpr char kNaoEncontrado[] = "Abastecimento não encontrado";
constexpr int kTentativas = 3;

// A missing record may arrive as absl's own code or as the dao's error, and callers treat both
// alike.
bool NaoEncontrado(const absl::Status& st) {
  return absl::IsNotFound(st) || Is(st, dao::ErrRecordNotFound);
}

// Back to the forecourt: no document, no reservation; an attendant only the
// register named goes too.
void Libera(Abastecimento& a) {
  // Changes only the record in memory. The caller still has to delete the reservation row and save
  // the fuelling.
  a.set_situacao(::abastecimento::SITUACAO_PENDENTE);
  a.clear_pedido_id();
  a.clear_pedido_numero();
  a.clear_reserva_user_id();
  a.clear_reserva_user_name();
  a.clear_reserva_em();
  if (a.frentista_codigo().empty()) {
    a.clear_frentista_id();
    a.clear_frentista_nome();
  }
}

const std::vector<std::string>& EventosDosPedidos() {
  static const std::vector<std::string> eventos = {
      "EVENT_PEDIDO_ADDPRODUCT",    "EVENT_PEDIDO_UPDATEPRODUCT",
      "EVENT_PEDIDO_DELETEPRODUCT", "EVENT_PEDIDO_CANCEL",
      "EVENT_PEDIDO_DELETE",        ::pedido::Events_Name(::pedido::EVENT_PEDIDO_FECHADO)};
  return eventos;
}

// Ids are trimmed, blanks are skipped and repeats collapse: lines naming "a", " a " and "" give
// just {"a"}.
std::set<std::string> Nomeados(const ::pedido::Pedido& doc) {
  std::set<std::string> ids;
  for (const auto& linha : doc.produtos()) {
    for (const auto& id : linha.postoabastecimentoids()) {
      std::string limpo = str::TrimSpace(id);
      if (!limpo.empty()) ids.insert(std::move(limpo));
    }
  }
  return ids;
}

}  // namespace

// A store may report a repeated key by code, by one of the dao's errors or only within the message
// text, so all of these forms are tried.
bool ChaveRepetida(const absl::Status& st) {
  return absl::IsAlreadyExists(st) || Is(st, dao::ErrRecordExists) ||
         Is(st, dao::ErrDuplicateKey) || Is(st, dao::ErrViolationUniqKey) ||
         absl::StrContains(st.message(), ToAbsl(dao::ErrRecordExists.message()));
}

// ---- the store ---------------------------------------------------------------------

absl::StatusOr<dao::RegistroTravado> ServicoDeAbastecimentos::Trava(const Context& ctx,
                                                                    const std::string& id) {
  // Callers keep the result in a local until they return, so it outlives their save, and they
  // write with its Ctx() rather than the context they were given.
  return dao::RegistroTravado::Le(*d_.dao, ctx, id);
}

// Stamps the update time on a copy, so the caller's record keeps its old one. The false passed to
// Save asks for an update, not an insert.
absl::Status ServicoDeAbastecimentos::Grava(const Context& ctx, const Abastecimento& a) {
  Abastecimento copia = a;
  types::SetTimestamp(Agora(), copia.mutable_updated_at());
  return d_.dao->Save(ctx, false, {&copia}).status();
}

// ---- reservation ---------------------------------------------------------------------

bool ServicoDeAbastecimentos::ReservaOrfa(const Abastecimento& a, absl::Time agora) {
  // All three must hold: no document linked, a reservation time present, and an age strictly above
  // kReservaAbandonada. A fuelling in sale without a reservation time is thus never taken as
  // abandoned.
  return a.pedido_id().empty() && a.has_reserva_em() &&
         agora - types::Instante(a.reserva_em()) > kReservaAbandonada;
}

// Deletes the reservation rows of a fuelling, not its state. Finding none is success, which lets
// callers use it without knowing whether a row exists.
absl::Status ServicoDeAbastecimentos::LiberaReserva(const Context& ctx,
                                                    const std::string& abastecimento_id) {
  if (!d_.reservas) return absl::OkStatus();
  ::Filter f;
  f.set_limit(10);
  filter::Builder(&f).Eq("abastecimentoId", abastecimento_id);
  auto achadas = d_.reservas->List(ctx, f);
  if (!achadas.ok()) return achadas.status();
  for (const auto& r : *achadas) {
    const auto& reserva = static_cast<const ::abastecimento::Reserva&>(*r);
    // A row already gone is what was wanted, so only other failures stop the loop.
    if (auto st = d_.reservas->DeleteHard(ctx, reserva.id()); !st.ok() && !NaoEncontrado(st))
      return st;
  }
  return absl::OkStatus();
}

// Looks the attendant up by person id, among the active ones only. An unknown and an inactive
// attendant get the same answer, while a failed lookup is reported as an internal error.
absl::StatusOr<::frentista::Frentista> ServicoDeAbastecimentos::FrentistaAtivo(
    const Context& ctx, const std::string& pessoa_id) {
  if (!d_.cadastros.frentistas)
    return absl::InternalError("abastecimento: client de frentistas indisponível");
  ::frentista::ListRequest lr;
  lr.mutable_filter()->set_limit(1);
  filter::Builder(lr.mutable_filter()).Eq("pessoaId", pessoa_id).Eq("ativo", true);
  auto r = d_.cadastros.frentistas(ctx, lr);
  if (!r.ok() && !absl::IsNotFound(r.status()))
    return Interno("falha ao consultar o cadastro de frentistas: ", r.status());
  if (!r.ok() || r->frentista_list().empty())
    return absl::InvalidArgumentError("Frentista não encontrado ou inativo");
  return r->frentista_list(0);
}

absl::Status ServicoDeAbastecimentos::GravaReserva(const Context& ctx, const std::string& org_id,
                                                   Abastecimento& a, const std::string& user_id,
                                                   const std::string& user_name) {
  // Unlike LiberaReserva, which has nothing to do without a reservation store, a reservation
  // cannot be made without one.
  if (!d_.reservas) return absl::InternalError("abastecimento: reservas indisponíveis");
  const absl::Time agora = Agora();
  ::abastecimento::Reserva reserva;
  reserva.set_id(str::Uuid());
  reserva.set_abastecimento_id(a.id());
  reserva.set_user_id(user_id);
  reserva.set_user_name(user_name);
  types::SetTimestamp(agora, reserva.mutable_criado_em());
  // The row is created before the fuelling is touched. Its id is a fresh Uuid, so a repeated key
  // means another row already stands for the reservation, and this register is told it lost.
  if (auto st = d_.reservas->Create(ctx, reserva); !st.ok()) {
    if (ChaveRepetida(st))
      return absl::FailedPreconditionError(
          "Abastecimento acabou de ser levado para a venda em outro caixa");
    return Interno("falha ao reservar o abastecimento: ", st);
  }
  // Works on a copy, so that the caller's record stays as it was if the save fails.
  Abastecimento reservado = a;
  reservado.set_situacao(::abastecimento::SITUACAO_EM_VENDA);
  reservado.set_reserva_user_id(user_id);
  reservado.set_reserva_user_name(user_name);
  types::SetTimestamp(agora, reservado.mutable_reserva_em());
  reservado.clear_pedido_id();
  reservado.set_pedido_numero(0);
  types::SetTimestamp(agora, reservado.mutable_updated_at());
  if (auto st = d_.dao->Save(ctx, false, {&reservado}).status(); !st.ok()) {
    // Takes back the row just created, which would otherwise stand for a reservation the fuelling
    // does not show. The result is ignored because the failed save is the error to report.
    LiberaReserva(ctx, a.id()).IgnoreError();
    return Interno("falha ao gravar a reserva: ", st);
  }
  // The caller's record is replaced only after the save, and the broadcast carries the state that
  // was stored.
  a = std::move(reservado);
  Broadcast(d_.tempoReal.get(), org_id, "abastecimento", a, agora);
  return absl::OkStatus();
}

absl::StatusOr<::abastecimento::ReservaResponse> ServicoDeAbastecimentos::Reserva(
    const Context& ctx, const ::abastecimento::ReservaRequest& req) {
  // Permission and context are checked before the lock, so a refused call never holds the record.
  if (!grupousuario::HasPermission(d_.permissoes.get(), kPermissaoReserva,
                                   models::GetAppContext(ctx)))
    return absl::PermissionDeniedError(
        "Usuário sem permissão para levar abastecimento para a venda");
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  const user::User user = models::GetUserFromContext(ctx);
  if (org_id.empty())
    return absl::InternalError("organização ou usuário não encontrados no contexto");
  const std::string id = str::TrimSpace(req.id());
  if (id.empty()) return absl::NotFoundError(kNaoEncontrado);

  // Everything from here to the save relies on this one locked read. Deciding on an earlier copy
  // could overwrite a change made by another register.
  auto lido = Trava(ctx, id);
  if (!lido.ok()) return Interno("falha ao ler o abastecimento: ", lido.status());
  if (!lido->Como<Abastecimento>()) return absl::NotFoundError(kNaoEncontrado);
  const Context& travado = lido->Ctx();
  Abastecimento a = std::move(*lido->Como<Abastecimento>());
  // The reason stored in the record is itself the message the operator gets.
  if (!a.bloqueio().empty()) return absl::FailedPreconditionError(a.bloqueio());
  switch (a.situacao()) {
    case ::abastecimento::SITUACAO_PENDENTE:
      // A reservation left by a register that never saved the fuelling.
      if (auto st = LiberaReserva(travado, id); !st.ok())
        return Interno("falha ao liberar reserva abandonada: ", st);
      break;
    case ::abastecimento::SITUACAO_EM_VENDA:
      // A reservation still within its time, or one already tied to a document, keeps the
      // fuelling. Only an abandoned one may be taken over by another register.
      if (!ReservaOrfa(a, Agora()))
        return absl::FailedPreconditionError(absl::StrFormat(
            "Abastecimento já está em venda no caixa de %s", a.reserva_user_name()));
      // The old row has to go first, since GravaReserva creates a new one and takes a repeated key
      // as a loss to another register.
      if (auto st = LiberaReserva(travado, id); !st.ok())
        return Interno("falha ao liberar reserva abandonada: ", st);
      break;
    default:
      return absl::FailedPreconditionError("Abastecimento não está pendente");
  }
  // An attendant already on the record wins. The one in the request only fills a gap and must be
  // active in the registry.
  if (const std::string frentista = str::TrimSpace(req.frentista_id());
      a.frentista_id().empty() && !frentista.empty()) {
    auto f = FrentistaAtivo(ctx, frentista);
    if (!f.ok()) return f.status();
    a.set_frentista_id(f->pessoa_id());
    a.set_frentista_nome(f->pessoa_nome());
  }
  // On success the call updates the record in place, so the response below carries the new state
  // and reservation time.
  if (auto st = GravaReserva(travado, org_id, a, user.id(), user.name()); !st.ok()) return st;
  ::abastecimento::ReservaResponse out;
  *out.mutable_abastecimento() = std::move(a);
  return out;
}

absl::StatusOr<::abastecimento::AfericaoResponse> ServicoDeAbastecimentos::Afericao(
    const Context& ctx, const ::abastecimento::AfericaoRequest& req) {
  if (!grupousuario::HasPermission(d_.permissoes.get(), kPermissaoAfericao,
                                   models::GetAppContext(ctx)))
    return absl::PermissionDeniedError("Usuário sem permissão para registrar aferição de bico");
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty()) return absl::InternalError(kSemOrganizacao);
  const std::string id = str::TrimSpace(req.id());
  if (id.empty()) return absl::NotFoundError(kNaoEncontrado);

  auto lido = Trava(ctx, id);
  if (!lido.ok()) return Interno("falha ao ler o abastecimento: ", lido.status());
  if (!lido->Como<Abastecimento>()) return absl::NotFoundError(kNaoEncontrado);
  const Context& travado = lido->Ctx();
  Abastecimento a = std::move(*lido->Como<Abastecimento>());
  // Checked under the lock: a fuelling that a register reserved a moment earlier is already in
  // sale here, and the calibration is refused.
  if (a.situacao() != ::abastecimento::SITUACAO_PENDENTE)
    return absl::FailedPreconditionError("Só abastecimento pendente pode virar aferição");
  // The summary by nozzle sorts litres by this state and not by the type, so the state is what
  // moves them to the calibration total.
  a.set_situacao(::abastecimento::SITUACAO_AFERICAO);
  a.set_tipo(::abastecimento::TIPO_AFERICAO);
  types::SetTimestamp(Agora(), a.mutable_updated_at());
  if (auto st = d_.dao->Save(travado, false, {&a}).status(); !st.ok())
    return Interno("falha ao gravar a aferição: ", st);
  Broadcast(d_.tempoReal.get(), org_id, "abastecimento", a, Agora());
  ::abastecimento::AfericaoResponse out;
  *out.mutable_abastecimento() = std::move(a);
  return out;
}

// ---- sales documents -------------------------------------------------------------------

absl::Status ServicoDeAbastecimentos::DecideNoPedido(const Context& ctx, const std::string& org_id,
                                                     const std::string& abastecimento_id,
                                                     const ::pedido::Pedido& doc, bool nomeado) {
  // The caller found this id through an unlocked listing. The record is read again here, and one
  // deleted in between needs no decision.
  auto lido = Trava(ctx, abastecimento_id);
  if (!lido.ok()) return lido.status();
  if (!lido->Como<Abastecimento>()) return absl::OkStatus();
  const Context& travado = lido->Ctx();
  Abastecimento a = std::move(*lido->Como<Abastecimento>());

  const bool fechado = doc.situacao() == "FECHADO";
  const bool cancelado = doc.situacao() == "CANCELADO";
  const auto s = a.situacao();
  // Only these two states may still move with a document; sold and calibrated fuellings are
  // settled, apart from the missing link handled next.
  const bool aberto =
      s == ::abastecimento::SITUACAO_PENDENTE || s == ::abastecimento::SITUACAO_EM_VENDA;
  bool libera = false;
  // A fuelling sold without a document gets its link once a closed document names it. Its state
  // stays sold, and who and when are filled from the document only if no reservation time was
  // recorded.
  if (s == ::abastecimento::SITUACAO_VENDIDO && a.pedido_id().empty() && fechado && nomeado) {
    a.set_pedido_id(doc.id());
    a.set_pedido_numero(doc.numero());
    if (!a.has_reserva_em()) {
      a.set_reserva_user_name(doc.username());
      if (doc.has_datahorafechamento()) *a.mutable_reserva_em() = doc.datahorafechamento();
    }
  } else if (!aberto) {
    // Settled fuellings stay untouched, so a late cancel or delete does not reopen a sale and a
    // repeated close writes nothing.
    return absl::OkStatus();
  } else if (fechado && nomeado) {
    // A closed document that names an open fuelling sells it directly, even from pending, so the
    // event that would have linked it first may be missing.
    a.set_situacao(::abastecimento::SITUACAO_VENDIDO);
    a.set_pedido_id(doc.id());
    a.set_pedido_numero(doc.numero());
  } else if (cancelado || !nomeado) {
    // Release applies only to a fuelling in sale that this document holds or that no document
    // holds. If document A is cancelled while the fuelling is linked to B, B keeps it.
    if (s != ::abastecimento::SITUACAO_EM_VENDA ||
        (!a.pedido_id().empty() && a.pedido_id() != doc.id()))
      return absl::OkStatus();
    Libera(a);
    libera = true;
  } else if (a.pedido_id() == doc.id()) {
    // Already linked to this open document: returning here spares a save and a broadcast each time
    // the sale changes again.
    return absl::OkStatus();
  } else {
    // An open document takes the fuelling it names, whether pending or in sale, and replaces any
    // earlier link.
    a.set_situacao(::abastecimento::SITUACAO_EM_VENDA);
    a.set_pedido_id(doc.id());
    a.set_pedido_numero(doc.numero());
  }
  if (libera) {
    // The row goes before the fuelling is saved. If this fails, the stored record is still in
    // sale, so another try reaches the same branch and repeats the release.
    if (auto st = LiberaReserva(travado, abastecimento_id); !st.ok()) return st;
  }
  types::SetTimestamp(Agora(), a.mutable_updated_at());
  if (auto st = d_.dao->Save(travado, false, {&a}).status(); !st.ok()) return st;
  Broadcast(d_.tempoReal.get(), org_id, "abastecimento", a, Agora());
  return absl::OkStatus();
}

// Brings together the fuellings linked to the document and those its lines name, then decides each
// one. If an open document held A and B and now names B and C, A is released, B stays as it is and
// C is taken.
absl::Status ServicoDeAbastecimentos::ReconciliaPedido(const Context& ctx,
                                                       const ::pedido::Pedido& doc) {
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty() || doc.id().empty()) return absl::OkStatus();
  const std::set<std::string> nomeados = Nomeados(doc);
  std::set<std::string> reunidos;
  {
    ::Filter f;
    f.set_limit(500);
    // Finds what the document still holds, which is the only way to notice a line that was removed
    // from it.
    filter::Builder(&f).Eq("pedidoId", doc.id());
    auto r = d_.dao->List(ctx, f);
    if (!r.ok()) return r.status();
    for (const auto& m : *r) reunidos.insert(static_cast<const Abastecimento&>(*m).id());
  }
  // With no names there is nothing to look up; the limit equals the number of distinct ids, so
  // none is cut off.
  if (!nomeados.empty()) {
    ::Filter f;
    f.set_limit(static_cast<int64_t>(nomeados.size()));
    filter::Builder(&f).InStrings("id", std::vector<std::string>(nomeados.begin(), nomeados.end()));
    auto r = d_.dao->List(ctx, f);
    if (!r.ok()) return r.status();
    for (const auto& m : *r) reunidos.insert(static_cast<const Abastecimento&>(*m).id());
  }
  // Each fuelling is locked and saved on its own. The first failure ends the loop, and decisions
  // already saved stay, which a repeated run finds settled.
  for (const auto& id : reunidos) {
    if (auto st = DecideNoPedido(ctx, org_id, id, doc, nomeados.count(id) > 0); !st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::Status ServicoDeAbastecimentos::AoEventoDePedido(const Context& ctx,
                                                       const eventbus::Message& m) {
  // Runs on every way out, so the message is confirmed even when it cannot be read or all tries
  // fail. Such failures are logged rather than handed back to the bus.
  absl::Cleanup ack = [&] { m.Ack(); };
  // Every sale's every change comes here: read by the store's reader, which
  // reads the bus's text as the library does and several times faster.
  ::pedido::Pedido doc;
  if (auto st = dao::sqlitejson::DecodeJsonIntoEmpty(m.Data, &doc); !st.ok()) {
    log::Error("evento de pedido em formato inesperado para os abastecimentos", {log::Err(st)});
    return absl::OkStatus();
  }
  // Without lines the document names nothing, so what it holds in sale is released even if its
  // last state was closed. Fuellings already sold remain sold.
  if (m.EventName == "EVENT_PEDIDO_DELETE") doc.clear_produtos();
  // Each try decides again from the stored fuellings: repeating is harmless.
  absl::Status st;
  for (int tentativa = 1; tentativa <= kTentativas; ++tentativa) {
    st = ReconciliaPedido(ctx, doc);
    // Leaves after the last try without waiting. Between the three tries the default pauses are
    // 100 ms and then 200 ms.
    if (st.ok() || tentativa == kTentativas) break;
    // A supplied wait replaces the real sleep and receives the number of the try that failed.
    if (d_.espera) {
      d_.espera(tentativa);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * tentativa));
    }
  }
  if (!st.ok())
    log::Error("falha ao reconciliar abastecimentos do pedido",
               {log::Err(st), {"pedido", doc.id()}});
  return absl::OkStatus();
}

absl::Status ServicoDeAbastecimentos::AssinaEventos(eventbus::Service& bus) {
  // The handlers hold only a weak reference, so a subscription does not keep the service alive.
  // The service must already be owned by a shared_ptr, or the reference is empty and events are
  // merely confirmed.
  std::weak_ptr<ServicoDeAbastecimentos> fraco = weak_from_this();
  auto st = bus.Subscribe(EventosDosPedidos(), kAssinanteDosPedidos, true,
                          [fraco](const Context& ctx, const eventbus::Message& m) {
                            // The locked pointer keeps the service alive until the event has been
                            // handled. When it is gone the message is confirmed here, as
                            // AoEventoDePedido will not run to do it.
                            auto s = fraco.lock();
                            if (!s) {
                              m.Ack();
                              return absl::OkStatus();
                            }
                            return s->AoEventoDePedido(ctx, m);
                          });
  if (!st.ok()) return st;
  return bus.Subscribe(
      {::vendacartao::Events_Name(::vendacartao::EVENT_VENDA_CARTAO_RECEBIDA)},
      kAssinanteDaMaquininha, true, [fraco](const Context& ctx, const eventbus::Message& m) {
        // Set before the service is looked up, so every return below confirms the message.
        absl::Cleanup confirma = [&] { m.Ack(); };
        auto s = fraco.lock();
        if (!s) return absl::OkStatus();
        ::vendacartao::VendaCartao v;
        if (auto lida = dao::sqlitejson::DecodeJson(m.Data, &v); !lida.ok()) {
          log::Error("evento de venda na maquininha em formato inesperado para os abastecimentos",
                     {log::Err(lida)});
          return absl::OkStatus();
        }
        // A failure is only logged: the message is confirmed all the same, and this handler makes
        // a single attempt.
        if (auto feita = s->VendePelaMaquininha(ctx, v); !feita.ok()) {
          log::Error("falha ao faturar o abastecimento pago na maquininha",
                     {log::Err(feita), {"vendaCartao", v.id()}});
        }
        return absl::OkStatus();
      });
}

// Catches up on document changes missed while the service was down. It collects the documents that
// open fuellings point to, adds those that name a fuelling without a link, and reconciles each
// one.
absl::Status ServicoDeAbastecimentos::ReconciliaNaPartida(const Context& ctx) {
  if (models::GetOrgFromContext(ctx).id().empty() || !d_.vendas.pedido) return absl::OkStatus();
  ::Filter f;
  f.set_limit(500);
  // Oldest first, so if more than 500 are open, the ones that have waited longest are handled.
  filter::Builder(&f)
      .InStrings("situacao", {"SITUACAO_PENDENTE", "SITUACAO_EM_VENDA"})
      .OrderByAsc("dataHora");
  auto abertos = d_.dao->List(ctx, f);
  if (!abertos.ok()) return abertos.status();
  std::set<std::string> pedidos, soltos;
  std::optional<absl::Time> desde;
  for (const auto& m : *abertos) {
    const auto& a = static_cast<const Abastecimento&>(*m);
    // Linked fuellings are followed through their document. Loose ones are kept by id, to be
    // matched against the lines of documents.
    if (!a.pedido_id().empty()) {
      pedidos.insert(a.pedido_id());
      continue;
    }
    soltos.insert(a.id());
    // The earliest creation time bounds the search for documents. A record without one counts as
    // created now, so it does not widen the search.
    const absl::Time criado = a.has_created_at() ? types::Instante(a.created_at()) : Agora();
    if (!desde || criado < *desde) desde = criado;
  }
  std::vector<::pedido::Pedido> docs;
  for (const auto& id : pedidos) {
    auto doc = d_.vendas.pedido(ctx, id);
    // A document that no longer exists is stood in for by one with just the id. It names nothing,
    // so reconciling it releases whatever it held in sale.
    if (doc.ok()) {
      docs.push_back(std::move(*doc));
    } else if (NaoEncontrado(doc.status())) {
      // Gone: what it held goes back to the forecourt.
      docs.emplace_back().set_id(id);
    } else {
      // Any other read failure skips the document. Treating it as deleted would release fuellings
      // that may still be in a sale.
      log::Warn("pedido dos abastecimentos em venda não lido na partida",
                {log::Err(doc.status()), {"pedido", id}});
    }
  }
  // Lines a crash kept from ever reaching their fuellings.
  if (desde && d_.vendas.comAbastecimentos) {
    auto achados = d_.vendas.comAbastecimentos(ctx, *desde);
    if (!achados.ok()) return achados.status();
    for (auto& doc : *achados) {
      // Already collected above; adding it again would reconcile the same document twice.
      if (pedidos.count(doc.id())) continue;
      const auto nomeados = Nomeados(doc);
      // Keeps a document only if it names at least one loose fuelling, since the others have
      // nothing to settle here.
      if (std::any_of(nomeados.begin(), nomeados.end(),
                      [&](const std::string& id) { return soltos.count(id) > 0; }))
        docs.push_back(std::move(doc));
    }
  }
  absl::Status primeira;
  // One failing document does not stop the rest. Update keeps the first error, so that is the one
  // returned after all have been tried.
  for (const auto& doc : docs) {
    if (auto st = ReconciliaPedido(ctx, doc); !st.ok()) {
      log::Error("falha ao reconciliar abastecimentos do pedido",
                 {log::Err(st), {"pedido", doc.id()}});
      primeira.Update(st);
    }
  }
  return primeira;
}

}  // namespace dv::posto
