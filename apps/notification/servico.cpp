/*
 * Publishes notices and serves the inbox, preference and device calls. Publica fills in defaults,
 * saves the notice, resolves who receives it and either fans out at once or, for a large audience,
 * puts an event on the bus that ConsomeFanout hands to the worker pool. Fanout writes inbox copies
 * in batches per organisation and then passes each batch to the outside channels, which run on
 * that same pool. Channels are narrowed step by step: catalogue, organisation setting, the
 * notice's own list, user setting. The request handlers take user and organisation from the
 * context, never from the request, and the queue, its counter and the stop flag share one mutex.
 */
#include "apps/notification/servico.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/notification/topicos.h"
#include "base/log.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "str/ids.h"

namespace dv::notification {
namespace {

using google::protobuf::util::TimeUtil;
using json = nlohmann::json;

constexpr char kSubscritorLocal[] = "notification-fanout-local";
// A request with page size 0 gets this many copies; larger requests are capped at the maximum
// below.
constexpr uint32_t kPaginaPadrao = 50;
constexpr uint32_t kPaginaMaxima = 200;
// Most inbox ids one read or archive call may name.
constexpr int kIdsPorChamada = 500;
constexpr size_t kAmostraDeNomes = 10;
constexpr char kSemSessao[] = "sessao nao identificada";
// Bounds of what a browser or app hands over at registration.
constexpr size_t kEnderecoMaximo = 2048;
// Applies to each of the browser's two keys; RegisterDevice refuses longer values before looking
// anything up.
constexpr size_t kChaveMaxima = 512;
constexpr size_t kTextoMaximo = 512;

bool Contem(const std::vector<pb::Channel>& v, pb::Channel c) {
  return std::find(v.begin(), v.end(), c) != v.end();
}

// Protobuf hands out the items of a repeated enum field as int, hence the cast. Order and
// duplicates are kept.
template <typename Lista>
std::vector<pb::Channel> CanaisDe(const Lista& l) {
  std::vector<pb::Channel> out;
  for (int c : l) out.push_back(static_cast<pb::Channel>(c));
  return out;
}

// The kept elements of base, in base's order, that filtro holds.
std::vector<pb::Channel> Intersecao(const std::vector<pb::Channel>& base,
                                    const std::vector<pb::Channel>& filtro) {
  // With base [IN_APP, EMAIL, PUSH] and filtro [PUSH, IN_APP] the result is [IN_APP, PUSH]. An
  // empty filtro gives an empty result, so callers for whom empty means "no restriction" must test
  // for it first.
  std::vector<pb::Channel> out;
  for (auto c : base)
    if (Contem(filtro, c)) out.push_back(c);
  return out;
}

// The setting's entry for one event, or null when there is no setting or no entry. The pointer
// leads into s and is valid only while s lives unchanged.
const pb::EventSetting* Entrada(const pb::NotificationSetting* s, std::string_view evento) {
  if (s == nullptr) return nullptr;
  auto it = s->events().find(std::string(evento));
  return it == s->events().end() ? nullptr : &it->second;
}

// The session's user; empty for a call that names none (the helpers' own
// stand-in "SYSTEM" is no one's inbox).
std::string UsuarioDe(const Context& ctx) {
  std::string id = models::GetUserFromContext(ctx).id();
  return id == "SYSTEM" ? std::string() : id;
}

// A context of the organisation org, marked internal: the stores, the
// recipients' data and the live channels are that organisation's.
Context NaOrg(const Context& ctx, const models::TokenInterno& token, const std::string& org) {
  ::org::Org o;
  // Only the id is filled in, which is what OrgDe reads back from the context.
  o.set_id(org);
  return models::SetOrgInContext(models::SetInternalRequest(ctx, token), &o);
}
std::string OrgDe(const Context& ctx) { return models::GetOrgFromContext(ctx).id(); }

}  // namespace

// These strings are the keys of the delivery map stored on inbox copies. Changing one leaves
// earlier copies with a state under a key no longer written.
std::string ChaveDeEntrega(pb::Channel c) {
  switch (c) {
    case pb::CHANNEL_IN_APP:
      return "inApp";
    case pb::CHANNEL_EMAIL:
      return "email";
    case pb::CHANNEL_WEB_PUSH:
      return "webPush";
    case pb::CHANNEL_PUSH:
      return "push";
    case pb::CHANNEL_WHATSAPP:
      return "whatsapp";
    default:
      return "desconhecido";
  }
}

// The channels an organisation allows for a catalogued event; empty means the event is off there.
// An unknown event gives empty as well, so ResolveOrgRecipients calls this only when it has a
// catalogue item.
std::vector<pb::Channel> OrgChannels(const Item* item, const pb::NotificationSetting* org) {
  if (item == nullptr) return {};
  bool ligado = item->default_enabled();
  const pb::EventSetting* e = Entrada(org, item->event_type());
  if (e != nullptr) {
    // An unspecified toggle matches neither line and leaves the catalogue's default standing.
    if (e->enabled() == pb::TOGGLE_ON) ligado = true;
    if (e->enabled() == pb::TOGGLE_OFF) ligado = false;
  }
  if (!ligado) return {};
  const auto padrao = CanaisDe(item->default_channels());
  if (e != nullptr && !e->channels().empty()) {
    const auto escolhidos = CanaisDe(e->channels());
    // The organisation can narrow the catalogue's channels but not add to them: default [IN_APP,
    // EMAIL] with chosen [EMAIL, WHATSAPP] gives [EMAIL]. Where the catalogue lists none, the
    // choice is taken as it is.
    return padrao.empty() ? escolhidos : Intersecao(padrao, escolhidos);
  }
  return padrao;
}

// Applies the user's preference on top of what the organisation allows. With [IN_APP, EMAIL]
// allowed and [EMAIL, PUSH] preferred, the user gets [EMAIL]; switching the event on cannot bring
// back a channel the organisation took out.
std::vector<pb::Channel> UserChannels(const std::vector<pb::Channel>& canais,
                                      std::string_view event_type,
                                      const pb::NotificationSetting* usuario) {
  if (canais.empty()) return {};
  const pb::EventSetting* e = Entrada(usuario, event_type);
  if (e == nullptr) return canais;
  if (e->enabled() == pb::TOGGLE_OFF) return {};
  // An entry without channels expresses no choice of channel, so what the organisation allows
  // passes unchanged.
  if (e->channels().empty()) return canais;
  return Intersecao(canais, CanaisDe(e->channels()));
}

// ---- construction and the background pool ---------------------------------

Service::Service(Dependencias d) : d_(std::move(d)) {}

// The way to build a working service. The four stores are required; the catalogue and the event
// provider get defaults. Starting is a separate step because Inicia needs weak_from_this, which
// works only once a shared_ptr owns the object.
absl::StatusOr<std::shared_ptr<Service>> Service::New(Dependencias d) {
  if (!d.notificacoes || !d.caixa || !d.dispositivos || !d.preferencias) {
    return absl::InvalidArgumentError("servico de notificacao sem os seus stores");
  }
  if (!d.catalogo) d.catalogo = std::make_shared<const Catalogo>();
  if (!d.eventos) d.eventos = eventbus::NewLocalProvider();
  // With no worker the queued tasks would never run, and with no room in the queue Enfileira would
  // refuse each of them.
  if (d.trabalhadores < 1) d.trabalhadores = 1;
  if (d.fila_maxima < 1) d.fila_maxima = 1;
  std::shared_ptr<Service> s(new Service(std::move(d)));
  // If the subscription fails, s is released here and the destructor stops the threads already
  // started.
  if (auto st = s->Inicia(); !st.ok()) return st;
  return s;
}

absl::Status Service::Inicia() {
  for (int i = 0; i < d_.trabalhadores; ++i) threads_.emplace_back([this] { Trabalha(); });
  // The provider may outlive the service: its handler reaches the service
  // only while it lives.
  std::weak_ptr<Service> fraco = weak_from_this();
  // Threads start before the subscription, so an event that arrives at once already finds workers.
  return d_.eventos->Subscribe(
      kEventoFanout, kSubscritorLocal, [fraco](const Context& ctx, const eventbus::Message& m) {
        auto s = fraco.lock();
        if (!s) return absl::UnavailableError("servico de notificacao encerrado");
        return s->ConsomeFanout(ctx, m);
      });
}

// Stops the pool without dropping work: the workers empty the queue before they leave, so
// destruction can take as long as the deliveries still waiting.
Service::~Service() {
  {
    // The flag changes under the mutex. Otherwise a worker could test its condition, miss the
    // change and go to sleep after the notification has passed.
    std::lock_guard lock(mu_);
    parando_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

// The loop of one worker: take a task under the lock, run it without the lock, then report it
// finished.
void Service::Trabalha() {
  for (;;) {
    std::function<void()> tarefa;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return parando_ || !fila_.empty(); });
      // The queue is tested, not the flag: a worker told to stop still takes what is waiting and
      // leaves once nothing remains.
      if (fila_.empty()) return;  // stopping with nothing left
      tarefa = std::move(fila_.front());
      fila_.pop_front();
      // Counted in the same locked section as the removal, so AguardaFila cannot see an empty
      // queue while a task is between the queue and its run.
      ++em_andamento_;
    }
    // An exception escaping a thread function ends the process, so a std::exception from a
    // delivery is logged and the worker moves on.
    try {
      tarefa();
    } catch (const std::exception& e) {
      log::Error("falha na entrega de notificacao em segundo plano", {{"panic", e.what()}});
    }
    {
      std::lock_guard lock(mu_);
      --em_andamento_;
    }
    // Wakes everyone, because workers and AguardaFila wait on the same condition variable and a
    // single wake-up could go to a worker.
    cv_.notify_all();
  }
}

// Blocks until nothing is queued and nothing is running. Called from inside a task it would never
// return, since that task counts as running.
void Service::AguardaFila() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return fila_.empty() && em_andamento_ == 0; });
}

// ---- publication ------------------------------------------------------------

absl::Status Service::Publish(const Context& ctx, pb::Notification n,
                              const std::optional<PushOptions>& push) {
  // Keeps the status and drops the counts, for callers that need only know whether publishing
  // worked.
  return Publica(ctx, std::move(n), push).status();
}

// The single path for publishing, used by code and by the RPC. The steps depend on their order:
// defaults first, then the save that gives the notice its record, then the audience, then
// delivery. An empty audience is a success with zero recipients.
absl::StatusOr<Publicado> Service::Publica(const Context& ctx, pb::Notification n,
                                           const std::optional<PushOptions>& push) {
  auto item = d_.catalogo->GetCatalogItem(n.event_type());
  if (item) {
    // Values already on the notice win; the catalogue fills only what was left unspecified.
    if (n.category() == pb::CATEGORY_UNSPECIFIED) n.set_category(item->category());
    if (n.priority() == pb::PRIORITY_UNSPECIFIED) n.set_priority(item->priority());
    if (n.scope() == pb::SCOPE_UNSPECIFIED) n.set_scope(item->scope());
    // Covers a catalogue item that has no scope of its own.
    if (n.scope() == pb::SCOPE_UNSPECIFIED) n.set_scope(pb::SCOPE_ORG);
  } else {
    // An event outside the catalogue gets no scope here; ResolveOrgs treats an unspecified scope
    // as the single originating organisation.
    if (n.category() == pb::CATEGORY_UNSPECIFIED) n.set_category(pb::CATEGORY_INFO);
    if (n.priority() == pb::PRIORITY_UNSPECIFIED) n.set_priority(pb::PRIORITY_NORMAL);
  }
  const auto agora = TimeUtil::GetCurrentTime();
  // Must be settled before the audience is resolved, because the organisation and reseller scopes
  // both start from this id.
  if (n.origin_org_id().empty()) n.set_origin_org_id(OrgDe(ctx));
  if (!n.has_expires_at()) {
    *n.mutable_expires_at() =
        TimeUtil::SecondsToTimestamp(agora.seconds() + absl::ToInt64Seconds(kValidadePadrao));
  }
  if (!n.has_published_at()) *n.mutable_published_at() = agora;
  // Tells the store whether to insert or to update: a notice that arrives with an id is saved as
  // an existing one.
  bool nova = false;
  if (n.id().empty()) {
    n.set_id(str::Uuid());
    nova = true;
  }
  if (!n.has_created_at()) *n.mutable_created_at() = agora;
  // Transient events leave no record: neither the notice nor inbox copies are saved for them.
  const bool transiente = d_.catalogo->TransientEvent(n.event_type());

  Publicado out;
  if (!transiente) {
    auto salvo = d_.notificacoes->Save(ctx, nova, {&n});
    if (!salvo.ok()) return salvo.status();
    // When the store returns a different object, its version replaces ours, so later saves and
    // copies start from what was stored.
    if (!salvo->empty() && (*salvo)[0] != nullptr && (*salvo)[0] != &n) {
      n.CopyFrom(*(*salvo)[0]);
    }
  }
  out.notification = n;
  auto destinatarios = ResolveRecipients(ctx, n);
  if (!destinatarios.ok()) return destinatarios.status();
  if (destinatarios->empty()) {
    log::Info("notificacao sem destinatarios: evento desligado, sem permissao ou publico vazio",
              {{"eventType", n.event_type()}, {"notificationId", n.id()}});
    return out;
  }
  // Tested before the size limit. The queued path reads the notice back by id, and a transient one
  // was never stored, so it has to fan out here whatever the audience's size.
  if (transiente) {
    out.recipient_count = Fanout(ctx, n, *destinatarios, push);
    return out;
  }
  // Above the limit the caller does not wait for the copies to be written. The count saved now is
  // the resolved audience; FanoutEnfileirado later replaces it with the number actually handled.
  if (destinatarios->size() > kLimiteNoFluxo) {
    n.set_queued(true);
    n.set_recipient_count(static_cast<int32_t>(destinatarios->size()));
    if (auto st = d_.notificacoes->Save(ctx, false, {&n}).status(); !st.ok()) {
      log::Warn("erro ao marcar notificacao como enfileirada", {log::Err(st)});
    }
    // The event carries ids only. The consumer reads the notice from the store, which is why the
    // save above comes first.
    const json mensagem = {{"notificationId", n.id()}, {"orgId", n.origin_org_id()}};
    if (auto st =
            d_.eventos->Publish(ctx, kEventoFanout, eventbus::Payload::Json(mensagem), nullptr);
        !st.ok()) {
      // Published and not consumed is not queued: the caller learns of it.
      return st;
    }
    out.notification = n;
    out.recipient_count = n.recipient_count();
    out.queued = true;
    return out;
  }
  // The inline path returns the real count, which can be lower than the audience if the copies of
  // a batch could not be saved. Failing to store the count is only logged, as the notices are
  // already delivered.
  out.recipient_count = Fanout(ctx, n, *destinatarios, push);
  n.set_recipient_count(out.recipient_count);
  if (auto st = d_.notificacoes->Save(ctx, false, {&n}).status(); !st.ok()) {
    log::Warn("erro ao gravar o total de destinatarios da notificacao", {log::Err(st)});
  }
  out.notification = n;
  return out;
}

// The consumer of the queued fan-out: the work goes to the pool at once,
// under a context that keeps the request's values but not its cancellation.
absl::Status Service::ConsomeFanout(const Context& ctx, const eventbus::Message& m) {
  // Parsing without exceptions turns bad JSON into a discarded value, for which is_object is
  // false. That test must come first, since indexing a non-object throws; a missing key reads as
  // null and fails is_string.
  json j = json::parse(m.Data, nullptr, false);
  if (!j.is_object() || !j["notificationId"].is_string() || !j["orgId"].is_string()) {
    return absl::InvalidArgumentError("evento de distribuicao de notificacao ilegivel");
  }
  const std::string id = j["notificationId"].get<std::string>();
  // The context is rebuilt for the organisation named in the event, so the later read looks in the
  // store of the organisation that published.
  const Context c = NaOrg(ctx.WithoutCancel(), d_.token, j["orgId"].get<std::string>());
  if (!Enfileira([this, c, id] { FanoutEnfileirado(c, id); })) {
    return absl::ResourceExhaustedError("fila de distribuicao de notificacoes cheia");
  }
  return absl::OkStatus();
}

// Adds a task without ever waiting: a full queue or a stopping service gives false at once, and
// the caller has to deal with the refusal. With fila_maxima at 2 and two tasks waiting, the third
// is refused; running tasks do not count.
bool Service::Enfileira(std::function<void()> tarefa) {
  {
    std::lock_guard lock(mu_);
    if (parando_ || fila_.size() >= d_.fila_maxima) return false;
    fila_.push_back(std::move(tarefa));
  }
  // Notifies after releasing the lock, so the woken thread does not run straight into a held
  // mutex.
  cv_.notify_one();
  return true;
}

// Runs on a worker, with nobody left to return an error to, so failures end in the log. The
// audience is resolved afresh, which means a preference changed since publication already applies.
void Service::FanoutEnfileirado(const Context& ctx, const std::string& id) {
  auto lida = d_.notificacoes->Get(ctx, id);
  if (!lida.ok() || *lida == nullptr) {
    log::Error("notificacao enfileirada nao encontrada",
               {{"notificationId", id},
                {"error", lida.ok() ? "registro não encontrado" : lida.status().ToString()}});
    return;
  }
  pb::Notification n;
  n.CopyFrom(**lida);
  auto destinatarios = ResolveRecipients(ctx, n);
  if (!destinatarios.ok()) {
    log::Error("erro ao resolver destinatarios da notificacao enfileirada",
               {log::Err(destinatarios.status()), {"notificationId", id}});
    return;
  }
  n.set_recipient_count(Fanout(ctx, n, *destinatarios));
  if (auto st = d_.notificacoes->Save(ctx, false, {&n}).status(); !st.ok()) {
    log::Warn("erro ao gravar o total de destinatarios da notificacao", {log::Err(st)});
  }
}

// Delivers to recipients grouped by organisation and returns how many were handled. Stores are
// reached through the context, so copies of different organisations must not share a save.
int32_t Service::Fanout(const Context& ctx, const pb::Notification& n,
                        const std::vector<Destinatario>& destinatarios,
                        const std::optional<PushOptions>& push) {
  std::map<std::string, std::vector<const Destinatario*>> por_org;
  for (const auto& d : destinatarios) por_org[d.OrgID].push_back(&d);
  const bool transiente = d_.catalogo->TransientEvent(n.event_type());
  int32_t total = 0;
  for (const auto& [org, lista] : por_org) {
    const Context c = NaOrg(ctx, d_.token, org);
    if (transiente) {
      // Only the outside channels carry it: no copy, nothing recorded.
      EntregaCanaisExternos(c, n, lista, push, {});
      total += static_cast<int32_t>(lista.size());
      continue;
    }
    // Works in slices so that no single save grows with the audience. With slices of 3 and 7
    // recipients the ranges are [0,3), [3,6) and [6,7).
    for (size_t i = 0; i < lista.size(); i += kCopiasPorGravacao) {
      const size_t fim = std::min(lista.size(), i + kCopiasPorGravacao);
      // Sized once, before the pointers are taken: growing the vector afterwards would move the
      // copies and leave ptrs dangling.
      std::vector<pb::NotificationInbox> copias(fim - i);
      std::vector<const pb::NotificationInbox*> ptrs;
      for (size_t k = i; k < fim; ++k) {
        auto& copia = copias[k - i];
        copia.set_id(str::Uuid());
        *copia.mutable_created_at() = TimeUtil::GetCurrentTime();
        copia.set_notification_id(n.id());
        // copias[k - i] belongs to lista[k]. The slice handed to the outside channels below relies
        // on this same order.
        copia.set_user_id(lista[k]->UserID);
        copia.set_scope(n.scope());
        copia.set_event_type(n.event_type());
        copia.set_title(n.title());
        copia.set_body(n.body());
        copia.set_category(n.category());
        copia.set_priority(n.priority());
        copia.set_source_module(n.source_module());
        copia.set_source_id(n.source_id());
        copia.set_action_url(n.action_url());
        copia.set_action_label(n.action_label());
        if (n.has_expires_at()) *copia.mutable_expires_at() = n.expires_at();
        (*copia.mutable_delivery())[ChaveDeEntrega(pb::CHANNEL_IN_APP)] = "sent";
        ptrs.push_back(&copia);
      }
      std::vector<const dao::Message*> msgs(ptrs.begin(), ptrs.end());
      auto salvo = d_.caixa->Save(c, true, msgs);
      // A slice that could not be saved is dropped whole: no live notice, no outside channel, not
      // counted. The next slices still go ahead.
      if (!salvo.ok()) {
        log::Error("erro ao gravar a caixa de entrada do lote",
                   {log::Err(salvo.status()), {"orgId", org}, {"notificationId", n.id()}});
        continue;
      }
      // Comes after the save, so a client told of a copy can already read it, and before the
      // copies are moved into the delivery task.
      if (d_.feeds) {
        for (const auto& copia : copias) NotifyRealtime(*d_.feeds, c, copia.user_id(), copia);
      }
      total += static_cast<int32_t>(copias.size());
      EntregaCanaisExternos(
          c, n, std::vector<const Destinatario*>(lista.begin() + i, lista.begin() + fim), push,
          std::move(copias));
    }
  }
  return total;
}

// ---- audience ---------------------------------------------------------------

absl::StatusOr<std::vector<std::string>> Service::ResolveOrgs(const Context& ctx,
                                                              const pb::Notification& n) {
  ::org::ListOrgRequest pedido;
  // For reseller and platform scopes only active organisations are asked for. The
  // single-organisation branch returns before this request is used.
  pedido.set_status(::org::STATUS_ACTIVE);
  ::Filter* f = pedido.mutable_filter();
  f->set_limit(kLimiteDeOrgs);
  switch (n.scope()) {
    case pb::SCOPE_RESELLER: {
      // Without a reseller in the audience, the originating organisation is taken as the reseller
      // itself.
      std::string revenda = n.audience().reseller_id();
      if (revenda.empty()) revenda = n.origin_org_id();
      if (revenda.empty()) return std::vector<std::string>{};
      filter::Builder(f).Eq("revendaId", revenda);
      break;
    }
    case pb::SCOPE_PLATFORM:
      // Platform scope reaches everyone only when all_platform says so. With neither ids nor that
      // flag the audience is empty, so a half-filled request does not go out to the whole
      // platform.
      if (!n.audience().org_ids().empty()) {
        for (const auto& id : n.audience().org_ids()) pedido.add_ids(id);
      } else if (!n.audience().all_platform()) {
        return std::vector<std::string>{};
      }
      break;
    // Takes in organisation scope and the unspecified one: a single organisation, with no call to
    // the neighbouring service.
    default: {
      std::string org = n.origin_org_id();
      if (org.empty()) org = OrgDe(ctx);
      if (org.empty()) return std::vector<std::string>{};
      return std::vector<std::string>{org};
    }
  }
  if (!d_.vizinhos.orgs)
    return absl::FailedPreconditionError("cliente de empresas nao inicializado");
  auto orgs = d_.vizinhos.orgs(models::SetInternalRequest(ctx, d_.token), pedido);
  if (!orgs.ok()) return orgs.status();
  // A result that fills the limit may have been cut, so it is logged; exactly as many
  // organisations as the limit triggers it too.
  if (orgs->size() >= kLimiteDeOrgs) {
    log::Warn("comunicado atingiu o teto de orgs; parte do publico ficou de fora desta rodada",
              {{"limite", std::to_string(kLimiteDeOrgs)}});
  }
  std::vector<std::string> ids;
  for (const auto& o : *orgs)
    if (!o.id().empty()) ids.push_back(o.id());
  return ids;
}

// Joins the recipients of the resolved organisations. Someone who belongs to two of them appears
// twice, once per OrgID, because each organisation keeps its own inbox copy.
absl::StatusOr<std::vector<Destinatario>> Service::ResolveRecipients(const Context& ctx,
                                                                     const pb::Notification& n) {
  auto orgs = ResolveOrgs(ctx, n);
  if (!orgs.ok()) return orgs.status();
  auto item = d_.catalogo->GetCatalogItem(n.event_type());
  std::vector<Destinatario> out;
  int falhas = 0;
  for (const auto& org : *orgs) {
    const Context c = NaOrg(ctx, d_.token, org);
    auto r = ResolveOrgRecipients(c, org, n, item.get());
    if (!r.ok()) {
      log::Error("erro ao resolver destinatarios da org", {log::Err(r.status()), {"orgId", org}});
      ++falhas;
      continue;
    }
    for (auto& d : *r) out.push_back(std::move(d));
  }
  // Partial failure is tolerated: if one of three organisations fails and the others yield 40
  // people, those 40 are returned. The error comes back only when something failed and nobody was
  // found.
  if (falhas > 0 && out.empty()) {
    return absl::UnknownError(
        absl::StrFormat("não foi possível resolver os destinatários em %d empresa(s)", falhas));
  }
  return out;
}

// Decides who in one organisation receives the notice and through which channels. Channels are
// settled first, then candidates come from the groups, then each user's preference trims the list.
// ctx must already belong to org, since settings and groups are read through it.
absl::StatusOr<std::vector<Destinatario>> Service::ResolveOrgRecipients(const Context& ctx,
                                                                        const std::string& org,
                                                                        const pb::Notification& n,
                                                                        const Item* item) {
  const auto setting = LoadSetting(ctx, kDonoOrg, org);
  const pb::NotificationSetting* s = setting ? &*setting : nullptr;
  std::vector<pb::Channel> canais;
  if (item != nullptr) {
    canais = OrgChannels(item, s);
  } else {
    canais = CanaisDe(n.channels());
    // An event outside the catalogue that names no channels goes to the inbox alone.
    if (canais.empty()) canais = {pb::CHANNEL_IN_APP};
  }
  // The notice's own list narrows what the organisation allows, so a publisher cannot use a
  // channel the organisation turned off.
  if (!n.channels().empty()) canais = Intersecao(canais, CanaisDe(n.channels()));
  // With no channel left nobody can receive anything, so the groups are not even loaded.
  if (canais.empty()) return std::vector<Destinatario>{};

  if (!d_.vizinhos.grupos) {
    return absl::FailedPreconditionError("cliente de grupos de usuario nao inicializado");
  }
  ::user_group::ListUserGroupRequest pedido;
  pedido.mutable_filter()->set_limit(kLimiteDeGrupos);
  auto grupos = d_.vizinhos.grupos(ctx, pedido);
  if (!grupos.ok()) return grupos.status();

  std::set<std::string> ids_grupos(n.audience().group_ids().begin(),
                                   n.audience().group_ids().end());
  std::set<std::string> ids_usuarios(n.audience().user_ids().begin(),
                                     n.audience().user_ids().end());
  // The audience in the organisation's setting is a default. It applies only when the notice names
  // neither groups nor users.
  if (const pb::EventSetting* e = Entrada(s, n.event_type());
      e != nullptr && ids_grupos.empty() && ids_usuarios.empty()) {
    ids_grupos.insert(e->group_ids().begin(), e->group_ids().end());
    ids_usuarios.insert(e->user_ids().begin(), e->user_ids().end());
  }
  // With no group and no user named in either place, the whole organisation is the audience.
  const bool todos = n.audience().all_org() || (ids_grupos.empty() && ids_usuarios.empty());
  const std::string permissao = item != nullptr ? item->permission() : std::string();

  std::map<std::string, Destinatario> candidatos;
  for (const auto& g : *grupos) {
    if (!ids_grupos.empty() && !ids_grupos.contains(g.id())) continue;
    // Events that carry a permission reach only groups holding it; the group named "ADMIN" passes
    // regardless.
    if (!permissao.empty() && g.name() != "ADMIN" && !g.permissions().contains(permissao)) continue;
    for (const auto& u : g.users()) {
      if (u.id().empty()) continue;
      if (!todos && ids_grupos.empty() && !ids_usuarios.contains(u.id())) continue;
      Destinatario d;
      d.UserID = u.id();
      d.UserName = u.name();
      d.Email = u.email();
      d.OrgID = org;
      // Keyed by user id, so a person who belongs to several matching groups still receives one
      // notice.
      candidatos[u.id()] = std::move(d);
    }
  }
  if (candidatos.empty()) return std::vector<Destinatario>{};
  std::vector<std::string> ids;
  for (const auto& [id, _] : candidatos) ids.push_back(id);
  // One query for the candidates instead of one per person. Anyone missing from the result follows
  // the organisation's channels.
  const auto preferencias = LoadUserSettings(ctx, ids);
  std::vector<Destinatario> out;
  for (auto& [id, d] : candidatos) {
    auto it = preferencias.find(id);
    d.Channels =
        UserChannels(canais, n.event_type(), it == preferencias.end() ? nullptr : &it->second);
    // A user whose preferences leave no channel is dropped here, and so gets no inbox copy either.
    if (!d.Channels.empty()) out.push_back(std::move(d));
  }
  return out;
}

// Reads the setting of one owner. No record and a failed read both give nullopt, with the failure
// logged, so delivery goes on with the defaults.
std::optional<pb::NotificationSetting> Service::LoadSetting(const Context& ctx,
                                                            std::string_view tipo,
                                                            std::string_view dono) {
  if (dono.empty()) return std::nullopt;
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f).Eq("ownerType", std::string(tipo)).Eq("ownerId", std::string(dono));
  auto lista = d_.preferencias->List(ctx, f);
  if (!lista.ok()) {
    log::Warn("erro ao carregar preferencia de notificacao; seguindo com o padrao",
              {log::Err(lista.status()),
               {"ownerType", std::string(tipo)},
               {"ownerId", std::string(dono)}});
    return std::nullopt;
  }
  if (lista->empty()) return std::nullopt;
  pb::NotificationSetting s;
  s.CopyFrom(*(*lista)[0]);
  return s;
}

std::map<std::string, pb::NotificationSetting> Service::LoadUserSettings(
    const Context& ctx, const std::vector<std::string>& ids) {
  std::map<std::string, pb::NotificationSetting> out;
  if (ids.empty()) return out;
  ::Filter f;
  // One setting per owner is expected, so the number of ids is enough as the limit.
  f.set_limit(static_cast<int64_t>(ids.size()));
  filter::Builder(&f).Eq("ownerType", kDonoUsuario).InStrings("ownerId", ids);
  auto lista = d_.preferencias->List(ctx, f);
  if (!lista.ok()) {
    log::Warn("erro ao carregar preferencias dos usuarios; seguindo com o padrao da org",
              {log::Err(lista.status())});
    return out;
  }
  for (const auto& r : *lista) {
    pb::NotificationSetting s;
    s.CopyFrom(*r);
    // The key is read before the move takes effect, since std::move is only a cast and the
    // assignment runs last.
    out[s.owner_id()] = std::move(s);
  }
  return out;
}

// ---- the RPCs -----------------------------------------------------------------

absl::StatusOr<pb::GetPublishScopesResponse> Service::GetPublishScopes(
    const Context& ctx, const pb::GetPublishScopesRequest&) {
  pb::GetPublishScopesResponse r;
  const std::string org = OrgDe(ctx);
  // Without a session the answer is an empty list, not an error. PublishRpc and PreviewAudience
  // then find no matching scope.
  if (org.empty() || UsuarioDe(ctx).empty()) return r;
  if (d_.vizinhos.tem_permissao && d_.vizinhos.tem_permissao(ctx, kPermissaoPublica)) {
    r.add_scopes(pb::SCOPE_ORG);
  }
  // An organisation counts as a reseller when at least one other record names it in revendaId, so
  // a limit of 1 is enough. A failed lookup simply leaves the scope out.
  if (d_.vizinhos.orgs) {
    ::org::ListOrgRequest pedido;
    pedido.mutable_filter()->set_limit(1);
    filter::Builder(pedido.mutable_filter()).Eq("revendaId", org);
    auto clientes = d_.vizinhos.orgs(models::SetInternalRequest(ctx, d_.token), pedido);
    if (clientes.ok() && !clientes->empty()) r.add_scopes(pb::SCOPE_RESELLER);
  }
  // The test for an empty id keeps the platform scope closed when no organisation is configured
  // for it.
  if (!d_.tavimore_id.empty() && org == d_.tavimore_id) r.add_scopes(pb::SCOPE_PLATFORM);
  return r;
}

// Publishes on behalf of the session, from a stored notice or from one in the request, with the
// stored id taking precedence. The scope is checked against GetPublishScopes before Publica runs,
// as Publica itself does no permission check.
absl::StatusOr<pb::PublishResponse> Service::PublishRpc(const Context& ctx,
                                                        const pb::PublishRequest& r) {
  if (UsuarioDe(ctx).empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  pb::Notification n;
  if (!r.notification_id().empty()) {
    auto lida = d_.notificacoes->Get(ctx, r.notification_id());
    if (!lida.ok()) return lida.status();
    if (*lida == nullptr) return absl::NotFoundError("notificação não encontrada");
    n.CopyFrom(**lida);
  } else if (r.has_notification()) {
    n = r.notification();
  } else {
    return absl::InvalidArgumentError("informe a notificação ou o seu id");
  }
  if (n.event_type().empty() || n.title().empty()) {
    return absl::InvalidArgumentError("notificação sem evento ou título");
  }
  auto scopes = GetPublishScopes(ctx, {});
  if (!scopes.ok()) return scopes.status();
  // Works out the scope Publica will arrive at for an unspecified one, so the check covers what is
  // really published. A notice without a scope whose event is catalogued as platform-wide needs
  // the platform permission.
  pb::Scope alvo = n.scope();
  if (alvo == pb::SCOPE_UNSPECIFIED) {
    auto item = d_.catalogo->GetCatalogItem(n.event_type());
    alvo = item && item->scope() != pb::SCOPE_UNSPECIFIED ? item->scope() : pb::SCOPE_ORG;
  }
  if (std::find(scopes->scopes().begin(), scopes->scopes().end(), alvo) == scopes->scopes().end()) {
    return absl::PermissionDeniedError("sem permissão para publicar neste alcance");
  }
  // The caller publishes as its own organisation and as itself.
  n.set_origin_org_id(OrgDe(ctx));
  // With the field cleared, ResolveOrgs falls back to the originating organisation set above, so a
  // reseller reaches its own clients and not another's.
  if (alvo == pb::SCOPE_RESELLER) n.mutable_audience()->clear_reseller_id();
  const auto usuario = models::GetUserFromContext(ctx);
  n.set_created_by(usuario.id());
  n.set_created_by_name(usuario.name());
  auto p = Publica(ctx, std::move(n), std::nullopt);
  if (!p.ok()) return p.status();
  pb::PublishResponse out;
  *out.mutable_notification() = std::move(p->notification);
  out.set_recipient_count(p->recipient_count);
  out.set_queued(p->queued);
  return out;
}

// Runs the same scope check and audience resolution as a publication but saves and sends nothing.
// The count therefore already leaves out people whose preferences turn the event off.
absl::StatusOr<pb::PreviewAudienceResponse> Service::PreviewAudience(
    const Context& ctx, const pb::PreviewAudienceRequest& r) {
  if (UsuarioDe(ctx).empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  pb::Notification n;
  n.set_scope(r.scope() == pb::SCOPE_UNSPECIFIED ? pb::SCOPE_ORG : r.scope());
  *n.mutable_audience() = r.audience();
  n.set_event_type(r.event_type());
  n.set_origin_org_id(OrgDe(ctx));
  auto scopes = GetPublishScopes(ctx, {});
  if (!scopes.ok()) return scopes.status();
  if (std::find(scopes->scopes().begin(), scopes->scopes().end(), n.scope()) ==
      scopes->scopes().end()) {
    return absl::PermissionDeniedError("sem permissão para publicar neste alcance");
  }
  // Same rule as in PublishRpc: the reseller is the caller's organisation, whatever id the request
  // carries.
  if (n.scope() == pb::SCOPE_RESELLER) n.mutable_audience()->clear_reseller_id();
  auto d = ResolveRecipients(ctx, n);
  if (!d.ok()) return d.status();
  pb::PreviewAudienceResponse out;
  std::set<std::string> orgs;
  for (const auto& x : *d) {
    // The set counts each organisation once. user_count counts recipients, so a person in two
    // organisations adds two there.
    orgs.insert(x.OrgID);
    if (static_cast<size_t>(out.sample_names_size()) < kAmostraDeNomes)
      out.add_sample_names(x.UserName);
  }
  out.set_user_count(static_cast<int32_t>(d->size()));
  out.set_org_count(static_cast<int32_t>(orgs.size()));
  return out;
}

// Counts unread copies that are not archived. It does no session check of its own, so callers must
// have made one before.
absl::StatusOr<int32_t> Service::NaoLidas(const Context& ctx) {
  ::Filter f;
  filter::Builder(&f).Eq("userId", UsuarioDe(ctx)).Null("readAt").Null("archivedAt");
  auto n = d_.caixa->Count(ctx, f);
  if (!n.ok()) return n.status();
  return static_cast<int32_t>(*n);
}

absl::StatusOr<pb::ListInboxResponse> Service::ListInbox(const Context& ctx,
                                                         const pb::ListInboxRequest& r) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  ::Filter f;
  // A size of 0 gives 50, 30 stays 30 and 1000 is cut to 200.
  const uint32_t pagina =
      r.page_size() == 0 ? kPaginaPadrao : std::min(r.page_size(), kPaginaMaxima);
  f.set_limit(pagina);
  // A negative skip is raised to zero; the limit inside the request's filter is not used.
  if (r.has_filter()) f.set_skip(std::max<int64_t>(0, r.filter().skip()));
  filter::Builder b(&f);
  // The caller's copies only, whatever else the request names.
  b.Eq("userId", usuario);
  if (r.unread_only()) b.Null("readAt");
  if (!r.include_archived()) b.Null("archivedAt");
  // Enums are matched by name, the form CountUnread also gets back as its category keys.
  if (r.category() != pb::CATEGORY_UNSPECIFIED) b.Eq("category", pb::Category_Name(r.category()));
  if (r.scope() != pb::SCOPE_UNSPECIFIED) b.Eq("scope", pb::Scope_Name(r.scope()));
  if (!r.search().empty()) b.Contains("title", r.search().substr(0, 200));
  b.OrderByDesc("createdAt");
  auto lista = d_.caixa->List(ctx, f);
  if (!lista.ok()) return lista.status();
  pb::ListInboxResponse out;
  for (const auto& c : *lista) out.add_inbox_list()->CopyFrom(*c);
  // Counted apart from the page: the total ignores the search, category and paging of this
  // request, so a badge keeps its value while the user filters.
  auto n = NaoLidas(ctx);
  if (!n.ok()) return n.status();
  out.set_unread_count(*n);
  return out;
}

absl::StatusOr<pb::CountUnreadResponse> Service::CountUnread(const Context& ctx,
                                                             const pb::CountUnreadRequest&) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  ::Filter f;
  filter::Builder(&f).Eq("userId", usuario).Null("readAt").Null("archivedAt");
  // Grouping gives the count per category in one query, and the total is their sum: 3 in one
  // category and 2 in another give 5.
  auto grupos = d_.caixa->CountBy(ctx, f, "category", "");
  if (!grupos.ok()) return grupos.status();
  pb::CountUnreadResponse out;
  int64_t total = 0;
  for (const auto& g : *grupos) {
    (*out.mutable_by_category())[g.value] = static_cast<int32_t>(g.count);
    total += g.count;
  }
  out.set_count(static_cast<int32_t>(total));
  return out;
}

// Loads the named copies that belong to the caller, for reading and archiving. Ids that do not
// exist or belong to someone else are left out without an error, so the result can be shorter than
// the request.
absl::StatusOr<std::vector<std::unique_ptr<pb::NotificationInbox>>> Service::CopiasDoChamador(
    const Context& ctx, const std::vector<std::string>& ids) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  if (ids.empty()) return absl::InvalidArgumentError("informe ao menos um id");
  if (ids.size() > kIdsPorChamada) {
    return absl::InvalidArgumentError(
        absl::StrCat("informe no máximo ", kIdsPorChamada, " ids por chamada"));
  }
  ::Filter f;
  f.set_limit(static_cast<int64_t>(ids.size()));
  filter::Builder(&f).Eq("userId", usuario).InStrings("id", ids);
  auto lista = d_.caixa->List(ctx, f);
  if (!lista.ok()) return lista.status();
  std::vector<std::unique_ptr<pb::NotificationInbox>> out;
  for (auto& r : *lista) {
    auto c = std::make_unique<pb::NotificationInbox>();
    c->CopyFrom(*r);
    // Another user's copy is never touched, whatever the store matched.
    if (c->user_id() == usuario) out.push_back(std::move(c));
  }
  return out;
}

absl::StatusOr<pb::MarkAsReadResponse> Service::MarkAsRead(const Context& ctx,
                                                           const pb::MarkAsReadRequest& r) {
  auto copias = CopiasDoChamador(ctx, {r.ids().begin(), r.ids().end()});
  if (!copias.ok()) return copias.status();
  // One timestamp for the whole call, so copies marked together carry the same time.
  const auto agora = TimeUtil::GetCurrentTime();
  int32_t n = 0;
  for (auto& c : *copias) {
    // Repeating the call changes nothing: copies already read keep their first read time and are
    // not counted. For three ids with one already read, the count is 2.
    if (c->read()) continue;
    // The flag and readAt must be set together, since this loop tests the flag while NaoLidas
    // filters on readAt.
    c->set_read(true);
    *c->mutable_read_at() = agora;
    *c->mutable_updated_at() = agora;
    // An error stops the loop, but copies updated before it stay read; a retry skips them and goes
    // on with the rest.
    if (auto st = d_.caixa->Update(ctx, *c, {}); !st.ok()) return st;
    ++n;
  }
  pb::MarkAsReadResponse out;
  out.set_count(n);
  auto restantes = NaoLidas(ctx);
  if (!restantes.ok()) return restantes.status();
  out.set_unread_count(*restantes);
  return out;
}

absl::StatusOr<pb::MarkAllAsReadResponse> Service::MarkAllAsRead(
    const Context& ctx, const pb::MarkAllAsReadRequest& r) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  const auto agora = TimeUtil::GetCurrentTime();
  int32_t n = 0;
  for (;;) {
    ::Filter f;
    // No skip is set. Copies marked in one round stop matching the null readAt filter, so the same
    // query brings the following ones.
    f.set_limit(kCopiasPorGravacao);
    filter::Builder b(&f);
    b.Eq("userId", usuario).Null("readAt");
    // Without a category the whole inbox is marked, archived copies included, because the filter
    // does not look at archivedAt.
    if (r.category() != pb::CATEGORY_UNSPECIFIED) b.Eq("category", pb::Category_Name(r.category()));
    auto lista = d_.caixa->List(ctx, f);
    if (!lista.ok()) return lista.status();
    if (lista->empty()) break;
    for (auto& rec : *lista) {
      pb::NotificationInbox c;
      c.CopyFrom(*rec);
      if (c.user_id() != usuario) continue;
      c.set_read(true);
      *c.mutable_read_at() = agora;
      *c.mutable_updated_at() = agora;
      if (auto st = d_.caixa->Update(ctx, c, {}); !st.ok()) return st;
      ++n;
    }
  }
  pb::MarkAllAsReadResponse out;
  out.set_count(n);
  return out;
}

// Works as MarkAsRead does, on the archive fields. The read state stays as it was, yet an unread
// copy leaves the unread count, which excludes archived ones.
absl::StatusOr<pb::ArchiveResponse> Service::Archive(const Context& ctx,
                                                     const pb::ArchiveRequest& r) {
  auto copias = CopiasDoChamador(ctx, {r.ids().begin(), r.ids().end()});
  if (!copias.ok()) return copias.status();
  const auto agora = TimeUtil::GetCurrentTime();
  int32_t n = 0;
  for (auto& c : *copias) {
    if (c->archived()) continue;
    c->set_archived(true);
    *c->mutable_archived_at() = agora;
    *c->mutable_updated_at() = agora;
    if (auto st = d_.caixa->Update(ctx, *c, {}); !st.ok()) return st;
    ++n;
  }
  pb::ArchiveResponse out;
  out.set_count(n);
  return out;
}

// Gathers what a settings screen needs: the catalogue, the organisation's setting, the user's own
// and whether the caller may edit the former. A setting that was not found stays unset in the
// reply, meaning defaults apply.
absl::StatusOr<pb::GetSettingsResponse> Service::GetSettings(const Context& ctx,
                                                             const pb::GetSettingsRequest&) {
  const std::string usuario = UsuarioDe(ctx);
  const std::string org = OrgDe(ctx);
  if (usuario.empty() || org.empty()) return absl::UnauthenticatedError(kSemSessao);
  pb::GetSettingsResponse out;
  for (auto& i : d_.catalogo->Items()) *out.add_catalog() = std::move(i);
  if (auto s = LoadSetting(ctx, kDonoOrg, org)) *out.mutable_org_setting() = std::move(*s);
  if (auto s = LoadSetting(ctx, kDonoUsuario, usuario)) *out.mutable_user_setting() = std::move(*s);
  // When no permission check is wired the answer is false, in line with SaveOrgSettings, which
  // refuses in that case.
  out.set_can_edit_org(d_.vizinhos.tem_permissao &&
                       d_.vizinhos.tem_permissao(ctx, kPermissaoConfigura));
  return out;
}

// Creates or replaces the setting of one owner. The events map is replaced whole, not merged: an
// event left out of the request loses its entry and returns to the default. Callers check
// permission and choose the owner beforehand.
absl::StatusOr<pb::NotificationSetting> Service::SalvaPreferencia(
    const Context& ctx, std::string_view tipo, const std::string& dono,
    const google::protobuf::Map<std::string, pb::EventSetting>& eventos) {
  const auto agora = TimeUtil::GetCurrentTime();
  pb::NotificationSetting s;
  bool nova = true;
  // A record found keeps its id, owner and creation date, and nova makes the store update it
  // instead of inserting a second one.
  if (auto lida = LoadSetting(ctx, tipo, dono)) {
    s = std::move(*lida);
    nova = false;
  } else {
    s.set_id(str::Uuid());
    s.set_owner_type(std::string(tipo));
    s.set_owner_id(dono);
    *s.mutable_created_at() = agora;
  }
  *s.mutable_events() = eventos;
  *s.mutable_updated_at() = agora;
  if (auto st = d_.preferencias->Save(ctx, nova, {&s}).status(); !st.ok()) return st;
  return s;
}

absl::StatusOr<pb::SaveOrgSettingsResponse> Service::SaveOrgSettings(
    const Context& ctx, const pb::SaveOrgSettingsRequest& r) {
  const std::string org = OrgDe(ctx);
  if (UsuarioDe(ctx).empty() || org.empty()) return absl::UnauthenticatedError(kSemSessao);
  // An unwired permission check denies, so a deployment without it cannot have its organisation's
  // settings changed here.
  if (!d_.vizinhos.tem_permissao || !d_.vizinhos.tem_permissao(ctx, kPermissaoConfigura)) {
    return absl::PermissionDeniedError("sem permissão para configurar as notificações da empresa");
  }
  auto s = SalvaPreferencia(ctx, kDonoOrg, org, r.events());
  if (!s.ok()) return s.status();
  pb::SaveOrgSettingsResponse out;
  *out.mutable_setting() = std::move(*s);
  return out;
}

absl::StatusOr<pb::SaveUserSettingsResponse> Service::SaveUserSettings(
    const Context& ctx, const pb::SaveUserSettingsRequest& r) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  // Needs no permission beyond a session, because the owner is the session's user and the request
  // has no say in it.
  auto s = SalvaPreferencia(ctx, kDonoUsuario, usuario, r.events());
  if (!s.ok()) return s.status();
  pb::SaveUserSettingsResponse out;
  *out.mutable_setting() = std::move(*s);
  return out;
}

}  // namespace dv::notification

namespace dv::notification {

// Registers a browser or an app installation, or renews one already known. Checks run from kind to
// required fields to sizes, before the store is queried.
absl::StatusOr<pb::RegisterDeviceResponse> Service::RegisterDevice(
    const Context& ctx, const pb::RegisterDeviceRequest& r) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  if (!r.has_device()) return absl::InvalidArgumentError("informe o dispositivo");
  const pb::NotificationDevice& dado = r.device();
  const bool navegador = dado.kind() == pb::CHANNEL_WEB_PUSH;
  if (!navegador && dado.kind() != pb::CHANNEL_PUSH) {
    return absl::InvalidArgumentError(
        "tipo de dispositivo invalido: use CHANNEL_WEB_PUSH ou CHANNEL_PUSH");
  }
  // All three are needed later: the endpoint is where SendWebPush posts, and the two keys are what
  // the content is encrypted with.
  if (navegador && (dado.endpoint().empty() || dado.p256dh().empty() || dado.auth().empty())) {
    return absl::InvalidArgumentError("inscricao do navegador sem endpoint, p256dh ou auth");
  }
  if (!navegador && dado.token().empty()) {
    return absl::InvalidArgumentError("registro do aplicativo sem token");
  }
  if (dado.endpoint().size() > kEnderecoMaximo || dado.token().size() > kEnderecoMaximo ||
      dado.p256dh().size() > kChaveMaxima || dado.auth().size() > kChaveMaxima ||
      dado.user_agent().size() > kTextoMaximo || dado.platform().size() > kTextoMaximo) {
    return absl::InvalidArgumentError("dados do dispositivo longos demais");
  }
  ::Filter f;
  f.set_limit(1);
  // Searched by address and not by user. When another person signs in on the same browser, the
  // existing record changes hands, so the earlier user's notices stop arriving there.
  if (navegador) {
    filter::Builder(&f).Eq("endpoint", dado.endpoint());
  } else {
    filter::Builder(&f).Eq("token", dado.token());
  }
  auto lista = d_.dispositivos->List(ctx, f);
  if (!lista.ok()) return lista.status();
  const auto agora = TimeUtil::GetCurrentTime();
  pb::NotificationDevice d;
  const bool novo = lista->empty();
  if (novo) {
    d.set_id(str::Uuid());
    d.set_kind(dado.kind());
    d.set_endpoint(dado.endpoint());
    d.set_token(dado.token());
    *d.mutable_created_at() = agora;
  } else {
    d.CopyFrom(*(*lista)[0]);
    // Registering again is a sign of life: the device becomes active with a clean failure count,
    // which undoes what RegisterPushFailure did.
    d.clear_disabled_at();
    d.clear_disabled_reason();
    d.set_failure_count(0);
  }
  // The device is the session's, whatever the body says.
  d.set_user_id(usuario);
  d.set_p256dh(dado.p256dh());
  d.set_auth(dado.auth());
  d.set_user_agent(dado.user_agent());
  d.set_platform(dado.platform());
  *d.mutable_updated_at() = agora;
  if (auto st = d_.dispositivos->Save(ctx, novo, {&d}).status(); !st.ok()) return st;
  pb::RegisterDeviceResponse out;
  *out.mutable_device() = std::move(d);
  return out;
}

// Removes one device of the caller, found by id, else by endpoint, else by token. When several are
// given only the first in that order is used.
absl::StatusOr<pb::UnregisterDeviceResponse> Service::UnregisterDevice(
    const Context& ctx, const pb::UnregisterDeviceRequest& r) {
  const std::string usuario = UsuarioDe(ctx);
  if (usuario.empty() || OrgDe(ctx).empty()) return absl::UnauthenticatedError(kSemSessao);
  ::Filter f;
  f.set_limit(1);
  filter::Builder b(&f);
  b.Eq("userId", usuario);
  if (!r.id().empty()) {
    b.Eq("id", r.id());
  } else if (!r.endpoint().empty()) {
    // Registration refuses addresses longer than this, so cutting the value does not hide a device
    // stored through it.
    b.Eq("endpoint", r.endpoint().substr(0, kEnderecoMaximo));
  } else if (!r.token().empty()) {
    b.Eq("token", r.token().substr(0, kEnderecoMaximo));
  } else {
    return absl::InvalidArgumentError("informe o id, o endpoint ou o token do dispositivo");
  }
  auto lista = d_.dispositivos->List(ctx, f);
  if (!lista.ok()) return lista.status();
  if (lista->empty()) return absl::NotFoundError("dispositivo não encontrado");
  pb::NotificationDevice d;
  d.CopyFrom(*(*lista)[0]);
  // Another user's device gets the same answer as a missing one, so the reply does not reveal that
  // it exists.
  if (d.user_id() != usuario) return absl::NotFoundError("dispositivo não encontrado");
  if (auto st = d_.dispositivos->Delete(ctx, d.id()); !st.ok()) return st;
  pb::UnregisterDeviceResponse out;
  out.set_id(d.id());
  return out;
}

}  // namespace dv::notification
