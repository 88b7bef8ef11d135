/*
 * Serves sales tied to a table or card through its own sales instance, whose hooks are wrapped
 * with the table rules. A call enters by a registered handler, reaches the service through a weak
 * pointer and passes to that instance's PedidoServer, or by Encaminha to a handler the instance
 * registered itself. The hooks refuse an occupied number, stamp the opening, take over the table
 * part of an update and send notices. Occupancy is a query for pending, unreleased documents, not
 * a stored flag, so Create and Update hold mesas_ over the check and the write.
 */
#include "apps/vendas/mesas/service.h"

#include <optional>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "apps/vendas/mesas/events.h"
#include "apps/vendas/mesas/internos.h"
#include "base/log.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "str/ids.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::mesas {
namespace {

using internos::Liberada;
using internos::MesaAberta;
using ::pedido::ConsumptionControl;
using ::pedido::Pedido;

inline constexpr char kNumeroInvalido[] = "Numero da mesa/cartao deve ser maior que zero";

}  // namespace

// ---- labels and events --------------------------------------------------------

std::string FormatDisplayName(const ConsumptionControl& c) {
  const char* palavra = c.type() == kCartao ? "Cartao" : "Mesa";
  // The sector is left out when it has no name or is "Principal". Type kCartao with number 7 and
  // no sector name gives "Cartao 7"; a table 5 in Varanda gives "Mesa 5 - Varanda".
  if (c.sector_name().empty() || c.sector_name() == "Principal")
    return absl::StrFormat("%s %d", palavra, c.number());
  return absl::StrFormat("%s %d - %s", palavra, c.number(), c.sector_name());
}

// Parts of a minute are dropped and hours are not split into days: 125 minutes and 40 seconds give
// h = 2 and m = 125 % 60 = 5, so "2h 5min", while 26 hours give "26h 0min". An invalid start gives
// empty text.
std::string FormatElapsedTime(const google::protobuf::Timestamp& desde, absl::Time agora) {
  if (!types::TimestampValido(desde)) return "";
  const absl::Duration d = agora - types::Instante(desde);
  const int64_t h = absl::ToInt64Hours(d);
  const int64_t m = absl::ToInt64Minutes(d) % 60;
  if (h > 0) return absl::StrFormat("%dh %dmin", h, m);
  return absl::StrFormat("%dmin", m);
}

// Changes the message in memory; saving it is the caller's part. The fresh id matters because
// AoAtualizar compares events by id to tell the new ones from those already stored.
void AddEvent(Pedido& doc, ::pedido::PedidoEventType tipo, std::string descricao,
              std::string detalhes, absl::Time agora) {
  auto* e = doc.add_events();
  e->set_id(str::UuidV4());
  *e->mutable_created_at() = types::ToTimestamp(agora);
  e->set_type(tipo);
  e->set_description(std::move(descricao));
  e->set_details(std::move(detalhes));
}

// ---- construction --------------------------------------------------------------

Service::Service(Chave, std::shared_ptr<dao::Crud> store, Dependencias d)
    : dao_(std::move(store)), deps_(std::move(d)) {}

// Builds the service in a fixed order: the shared object first, since LigaHooks takes a weak
// pointer to it, then the sales instance, then the hooks that wrap it. A failure at a step returns
// its status and the half-built object is dropped.
absl::StatusOr<std::shared_ptr<Service>> Service::NewServiceLocal(
    std::shared_ptr<dao::Crud> store, std::shared_ptr<pedido::LocalSync> sync, Dependencias d) {
  auto s = std::make_shared<Service>(Chave(), store, std::move(d));
  pedido::Dependencias vendas = s->deps_.vendas;
  vendas.Type = pedido::kTipoPedido;
  // Tables are the whole floor's: a list narrowed to what one operator may
  // see would let a second sale open on a table another operator holds.
  vendas.antesDaLista = nullptr;
  vendas.servidoTambemPor.push_back(kMesasService);
  auto instancia = pedido::NewServiceLocal(store, std::move(sync), std::move(vendas));
  if (!instancia.ok()) return instancia.status();
  s->vendas_ = *instancia;
  // The instance's own operations, served here under this service's names.
  api::Mux descartado;
  // The method table is what is wanted, as Encaminha looks operations up in it; the mux is there
  // because the call requires one, and goes away with this scope.
  if (auto st = pedido::RegisterService(s->vendas_, s->operacoes_, descartado); !st.ok()) return st;
  s->LigaHooks();
  if (const auto& feeds = s->deps_.vendas.tempoReal) {
    RegistraTopicoDeMesas(*feeds);
    if (s->deps_.vendas.barramento) AssinaEventosDePedido(*s->deps_.vendas.barramento, feeds);
  }
  return s;
}

// Each table step wraps the hook the sales instance installed.
void Service::LigaHooks() {
  crud::CrudServer& srv = *vendas_->PedidoServer;
  // The hooks are stored in the server that this service holds through vendas_; a shared pointer
  // inside them would form a cycle and neither side would be freed.
  std::weak_ptr<Service> fraco = weak_from_this();

  // The earlier hook is copied into the lambda first; calling srv.OnBeforeCreate from inside would
  // call the new hook again without end.
  auto criar = srv.OnBeforeCreate;
  srv.OnBeforeCreate = [criar, fraco](const Context& ctx,
                                      crud::Message& m) -> absl::StatusOr<crud::MessagePtr> {
    if (criar) {
      auto r = criar(ctx, m);
      // A non-null message is handed back just as an error is, ending the chain here; a null
      // message lets the table step run.
      if (!r.ok() || *r) return r;
    }
    auto& req = static_cast<::pedido::CreatePedidoRequest&>(m);
    auto s = fraco.lock();
    if (s && req.has_pedido()) {
      if (auto st = s->AoCriar(ctx, *req.mutable_pedido()); !st.ok()) return st;
    }
    return crud::MessagePtr();
  };

  auto atualizar = srv.OnBeforeUpdate;
  srv.OnBeforeUpdate = [atualizar, fraco](const Context& ctx, crud::Message& gravado,
                                          crud::Message& m) -> absl::StatusOr<crud::MessagePtr> {
    auto& doc = static_cast<Pedido&>(gravado);
    // What was stored before the sales instance merged the request.
    std::optional<ConsumptionControl> antes;
    if (doc.has_consumption_control()) antes = doc.consumption_control();
    if (atualizar) {
      auto r = atualizar(ctx, gravado, m);
      if (!r.ok() || *r) return r;
    }
    auto s = fraco.lock();
    if (!s) return crud::MessagePtr();
    auto st = s->AoAtualizar(ctx, antes ? &*antes : nullptr, doc,
                             static_cast<const ::pedido::UpdatePedidoRequest&>(m));
    if (!st.ok()) return st;
    return crud::MessagePtr();
  };

  auto validar = srv.OnValidate;
  srv.OnValidate = [validar](const Context& ctx, validation::Validation& v,
                             const crud::Message& m) -> absl::Status {
    if (validar) {
      if (auto st = validar(ctx, v, m); !st.ok()) return st;
    }
    const auto& doc = static_cast<const Pedido&>(m);
    // A sale without a table part passes; one that has it needs a number from 1 up. AoCriar steps
    // aside for smaller numbers and leaves the refusal to this message.
    if (doc.has_consumption_control() && doc.consumption_control().number() <= 0)
      v.AddMessage(kNumeroInvalido);
    return absl::OkStatus();
  };

  auto listar = srv.OnBeforeList;
  srv.OnBeforeList = [listar](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::pedido::ListPedidoRequest&>(m);
    // Added to the caller's filter on each list through this server, to keep sales without a table
    // out of the results.
    filter::Builder(req.mutable_filter()).NotNull("consumptionControl.number");
    if (listar) return listar(ctx, m);
    return absl::OkStatus();
  };

  auto depois = srv.OnAfterUpdate;
  srv.OnAfterUpdate = [depois, fraco](const Context& ctx, crud::Message& req,
                                      crud::Message& gravado) -> absl::Status {
    if (depois) {
      if (auto st = depois(ctx, req, gravado); !st.ok()) return st;
    }
    auto s = fraco.lock();
    const auto& doc = static_cast<const Pedido&>(gravado);
    if (s && doc.has_consumption_control())
      BroadcastMesaUpdate(s->deps_.vendas.tempoReal.get(), ctx, "update", doc, s->deps_.agora());
    return absl::OkStatus();
  };
}

// ---- hook steps -----------------------------------------------------------------

absl::Status Service::AoCriar(const Context& ctx, Pedido& doc) {
  if (!doc.has_consumption_control() || doc.consumption_control().number() <= 0)
    return absl::OkStatus();
  auto* c = doc.mutable_consumption_control();
  // No order is excluded, since the new one is not stored yet. Create holds mesas_ around this
  // step, so another Create cannot take the table before the sale is written.
  if (auto st = ConfereMesaLivre(ctx, c->number(), c->sector(), ""); !st.ok()) return st;
  const absl::Time agora = deps_.agora();
  // Status and opening time are set over whatever the client sent, while guest count and label are
  // filled in when missing: zero guests become 1, and a given display name is kept.
  c->set_status(::pedido::CONSUMPTION_STATUS_OCCUPIED);
  *c->mutable_opened_at() = types::ToTimestamp(agora);
  if (c->guests_count() <= 0) c->set_guests_count(1);
  if (c->display_name().empty()) c->set_display_name(FormatDisplayName(*c));
  AddEvent(doc, ::pedido::PEDIDO_EVENT_TYPE_CREATED,
           absl::StrFormat("Pedido criado para %s", c->display_name()), "", agora);
  return absl::OkStatus();
}

// antes is the table part as stored before the merge, null when there was none; gravado is the
// document about to be written; r is the original request, which tells what the client sent.
absl::Status Service::AoAtualizar(const Context& ctx, const ConsumptionControl* antes,
                                  Pedido& gravado, const ::pedido::UpdatePedidoRequest& r) {
  if (!r.has_pedido()) return absl::OkStatus();
  // The table part is replaced as a whole, so fields the client leaves out end up empty; a request
  // without the part skips this step.
  if (r.pedido().has_consumption_control()) {
    const ConsumptionControl& novo = r.pedido().consumption_control();
    // A table part that moves to another number or sector, or takes a
    // released table back, must find it free like an opening does.
    const bool muda = antes == nullptr || novo.number() != antes->number() ||
                      novo.sector() != antes->sector() || (Liberada(*antes) && !Liberada(novo));
    // Staying put costs no query: 5 to 5 in the same sector gives muda false, 5 to 8 gives true.
    // An incoming part that is released occupies nothing, so it is not checked.
    if (muda && novo.number() > 0 && !Liberada(novo)) {
      if (auto st = ConfereMesaLivre(ctx, novo.number(), novo.sector(), gravado.id()); !st.ok())
        return st;
    }
    *gravado.mutable_consumption_control() = novo;
  }
  // A transfer's event travels in the request; an ordinary update never
  // writes events.
  if (internos::Transferindo(ctx)) {
    // A transfer sends the order with its earlier events, so ids already stored are skipped: with
    // e1 and e2 stored and e1, e2, e3 sent, e3 alone is added.
    std::set<std::string> ids;
    for (const auto& e : gravado.events()) ids.insert(e.id());
    for (const auto& e : r.pedido().events()) {
      if (!ids.count(e.id())) *gravado.add_events() = e;
    }
  }
  return absl::OkStatus();
}

// ---- queries ----------------------------------------------------------------------

absl::StatusOr<std::vector<Pedido>> Service::Lista(const Context& ctx, ::Filter f) {
  ::pedido::ListPedidoRequest req;
  *req.mutable_filter() = std::move(f);
  // Goes through List, and with it the list hook, so queries here also get the condition on the
  // table number.
  auto r = List(ctx, req);
  if (!r.ok()) return r.status();
  return std::vector<Pedido>(r->pedidolist().begin(), r->pedidolist().end());
}

// Answers for the moment of the query and reserves nothing, so a caller that goes on to write has
// to hold mesas_ across both steps. An empty setor matches the number in any sector.
absl::Status Service::ConfereMesaLivre(const Context& ctx, int32_t numero, const std::string& setor,
                                       const std::string& excluido) {
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f).Eq("consumptionControl.number", numero);
  MesaAberta(&f, setor);
  auto docs = Lista(ctx, std::move(f));
  if (!docs.ok()) return docs.status();
  for (const auto& d : *docs) {
    // An order does not count as occupying the table against itself; an empty excluido, used for a
    // new sale, excludes nobody.
    if (!excluido.empty() && d.id() == excluido) continue;
    return absl::InvalidArgumentError(absl::StrFormat(
        "Mesa/cartao %d do setor %s ja possui pedido aberto #%d", numero, setor, d.numero()));
  }
  return absl::OkStatus();
}

absl::StatusOr<::mesas::GetStatusResponse> Service::GetStatus(const Context& ctx,
                                                              const ::mesas::GetStatusRequest& r) {
  if (!deps_.configuracao) return absl::FailedPreconditionError("configuração não disponível");
  auto cfg = deps_.configuracao(ctx);
  if (!cfg.ok()) return cfg.status();
  ::Filter f;
  filter::Builder(&f).NotNull("consumptionControl.number");
  MesaAberta(&f, r.sector());
  auto docs = Lista(ctx, std::move(f));
  if (!docs.ok()) return docs.status();
  ::mesas::GetStatusResponse out;
  int fechando = 0, reservadas = 0;
  for (auto& d : *docs) {
    // Statuses are read before the document is moved into the reply; afterwards the contents of d
    // could not be relied on.
    if (d.consumption_control().status() == ::pedido::CONSUMPTION_STATUS_CLOSING) ++fechando;
    if (d.consumption_control().status() == ::pedido::CONSUMPTION_STATUS_RESERVED) ++reservadas;
    *out.add_orders() = std::move(d);
  }
  const int n = out.orders_size();
  const int quantidade = cfg->vendas().consumption_control().quantity();
  out.set_total_closing(fechando);
  out.set_total_reserved(reservadas);
  // Each open table counts in one group: with 7 open, 1 closing and 2 reserved, 4 are occupied.
  // Free starts from the configured quantity, or 20 when that is 0, so here 20 - 7 = 13.
  out.set_total_occupied(n - fechando - reservadas);
  out.set_total_free((quantidade != 0 ? quantidade : 20) - n);
  out.set_total_blocked(0);
  return out;
}

absl::StatusOr<::mesas::GetByNumberResponse> Service::GetByNumber(
    const Context& ctx, const ::mesas::GetByNumberRequest& r) {
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f).Eq("consumptionControl.number", r.number());
  MesaAberta(&f, r.sector());
  auto docs = Lista(ctx, std::move(f));
  if (!docs.ok()) return docs.status();
  ::mesas::GetByNumberResponse out;
  if (!docs->empty()) *out.mutable_order() = std::move(docs->front());
  out.set_has_open_order(!docs->empty());
  return out;
}

absl::StatusOr<::mesas::GetByNfcUidResponse> Service::GetByNfcUid(
    const Context& ctx, const ::mesas::GetByNfcUidRequest& r) {
  ::mesas::GetByNfcUidResponse out;
  // An empty tag would match every pending table without one.
  if (r.nfc_uid().empty()) return out;
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f).Eq("consumptionControl.nfcUid", r.nfc_uid()).Eq("situacao", "PENDENTE");
  auto docs = Lista(ctx, std::move(f));
  if (!docs.ok()) return docs.status();
  if (!docs->empty()) *out.mutable_order() = std::move(docs->front());
  out.set_has_open_order(!docs->empty());
  return out;
}

// ---- the sales operations -------------------------------------------------------

absl::StatusOr<::pedido::CreatePedidoResponse> Service::Create(
    const Context& ctx, const ::pedido::CreatePedidoRequest& r) {
  // Covers the occupancy check in AoCriar and the write after it; without it two sales opened at
  // once on table 5 could both find it free.
  std::lock_guard trava(mesas_);
  return pedido::PedidoServer(vendas_->PedidoServer).Create(ctx, r);
}

absl::StatusOr<::pedido::UpdatePedidoResponse> Service::Update(
    const Context& ctx, const ::pedido::UpdatePedidoRequest& r) {
  std::lock_guard trava(mesas_);
  return pedido::PedidoServer(vendas_->PedidoServer).Update(ctx, r);
}

absl::StatusOr<::pedido::DeletePedidoResponse> Service::Delete(
    const Context& ctx, const ::pedido::DeletePedidoRequest& r) {
  // No lock: removing a sale can free a table but not take one.
  return pedido::PedidoServer(vendas_->PedidoServer).Delete(ctx, r);
}

absl::StatusOr<::pedido::GetPedidoResponse> Service::Get(const Context& ctx,
                                                         const ::pedido::GetPedidoRequest& r) {
  return pedido::PedidoServer(vendas_->PedidoServer).Get(ctx, r);
}

absl::StatusOr<::pedido::ListPedidoResponse> Service::List(const Context& ctx,
                                                           const ::pedido::ListPedidoRequest& r) {
  // Must not take mesas_: ConfereMesaLivre lists through here while Create, Update, Transfer or
  // Reassign hold it.
  return pedido::PedidoServer(vendas_->PedidoServer).List(ctx, r);
}

// Runs an operation of the sales instance by its short name, so "AddProduct" is looked up under
// the sales service's path in the table filled by NewServiceLocal. The reply is a generic message;
// RegistraDaVenda turns it into the typed one.
absl::StatusOr<api::MessagePtr> Service::Encaminha(Context& ctx, std::string_view rpc,
                                                   const api::Message& r) {
  const auto* m = operacoes_.Find(absl::StrCat("/", pedido::kPedidoService, "/", ToAbsl(rpc)));
  if (m == nullptr || !m->handler)
    return absl::UnimplementedError(absl::StrCat("method ", ToAbsl(rpc), " not implemented"));
  return m->handler(ctx, r);
}

// ---- registration -------------------------------------------------------------------

app::App Service::GetApp() {
  struct Permissao {
    const char* code;
    const char* name;
    const char* description;
    const char* rpc;
  };
  static const Permissao kPermissoes[] = {
      {"vendas.mesas.cria", "Cria", "Cria pedidos de mesa", "Create"},
      {"vendas.mesas.exclui", "Exclui", "Exclui pedidos de mesa", "Delete"},
      {"vendas.mesas.altera", "Atualiza", "Atualiza pedidos de mesa", "Update"},
      {"vendas.mesas.status", "Status", "Visualiza status das mesas", "GetStatus"},
      {"vendas.mesas.transfer", "Transferir", "Transfere pedido entre mesas", "Transfer"},
  };
  std::vector<::user_group::Permission> permissoes;
  for (const auto& p : kPermissoes) {
    ::user_group::Permission perm;
    perm.set_code(p.code);
    perm.set_name(p.name);
    perm.set_description(p.description);
    perm.set_groupname("Vendas/Mesas");
    // Must be the same path Registra builds for the method, or the permission would name an rpc
    // that is not served. A renamed rpc has to change in both places.
    perm.set_resource(absl::StrCat("/", kMesasService, "/", p.rpc));
    permissoes.push_back(std::move(perm));
  }
  app::App a;
  a.Name = "Mesas";
  a.CustomData["permissions"] = std::move(permissoes);
  std::weak_ptr<Service> fraco = weak_from_this();
  a.Grpc.Server = [fraco](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de mesas encerrado");
    return RegisterMesasService(s, table, mux);
  };
  return a;
}

namespace {

// Registers `operacao(service, ctx, request)` as the service's rpc; a call
// that arrives once the service is gone is answered Unavailable.
template <class Req, class Resp, class Operacao>
absl::Status Registra(api::MethodTable& table, std::string_view rpc, std::weak_ptr<Service> fraco,
                      Operacao operacao) {
  return table.Handle<Req, Resp>(
      absl::StrCat("/", kMesasService, "/", ToAbsl(rpc)),
      [fraco = std::move(fraco), operacao](Context& ctx, const Req& r) -> absl::StatusOr<Resp> {
        // The shared pointer keeps the service alive until operacao returns, even if its owner
        // lets go meanwhile.
        auto s = fraco.lock();
        if (!s) return absl::UnavailableError("serviço de mesas encerrado");
        return operacao(*s, ctx, r);
      });
}

// One of the sales instance's own operations under this service's name.
template <class Req, class Resp>
absl::Status RegistraDaVenda(api::MethodTable& table, std::string_view rpc,
                             std::weak_ptr<Service> fraco) {
  // The name is copied into a string, so the handler does not depend on the view's text still
  // existing when a call arrives.
  return Registra<Req, Resp>(
      table, rpc, std::move(fraco),
      [rpc = std::string(rpc)](Service& s, Context& ctx, const Req& r) -> absl::StatusOr<Resp> {
        auto out = s.Encaminha(ctx, rpc, r);
        if (!out.ok()) return out.status();
        Resp resp;
        // A null reply becomes a default Resp. CopyFrom on generic messages needs both to be the
        // same type, so Resp must match what the forwarded rpc returns; the compiler cannot check
        // it.
        if (*out) resp.CopyFrom(**out);
        return resp;
      });
}

}  // namespace

absl::Status RegisterMesasService(const std::shared_ptr<Service>& s, api::MethodTable& table,
                                  api::Mux& mux) {
  namespace p = ::pedido;
  namespace m = ::mesas;
  std::weak_ptr<Service> w = s;
  // The registrations all run before the first status is looked at; the loop then returns the
  // first failure in list order, and the mux is told of the service only when none failed.
  std::vector<absl::Status> feitos = {
      Registra<p::CreatePedidoRequest, p::CreatePedidoResponse>(
          table, "Create", w, [](Service& s, Context& c, const auto& r) { return s.Create(c, r); }),
      Registra<p::UpdatePedidoRequest, p::UpdatePedidoResponse>(
          table, "Update", w, [](Service& s, Context& c, const auto& r) { return s.Update(c, r); }),
      Registra<p::DeletePedidoRequest, p::DeletePedidoResponse>(
          table, "Delete", w, [](Service& s, Context& c, const auto& r) { return s.Delete(c, r); }),
      Registra<p::GetPedidoRequest, p::GetPedidoResponse>(
          table, "Get", w, [](Service& s, Context& c, const auto& r) { return s.Get(c, r); }),
      Registra<p::ListPedidoRequest, p::ListPedidoResponse>(
          table, "List", w, [](Service& s, Context& c, const auto& r) { return s.List(c, r); }),
      RegistraDaVenda<p::CancelPedidoRequest, p::CancelPedidoResponse>(table, "Cancel", w),
      RegistraDaVenda<p::AddProductRequest, p::AddProductResponse>(table, "AddProduct", w),
      RegistraDaVenda<p::UpdateProductRequest, p::UpdateProductResponse>(table, "UpdateProduct", w),
      RegistraDaVenda<p::DeleteProductRequest, p::DeleteProductResponse>(table, "DeleteProduct", w),
      RegistraDaVenda<p::AddServiceRequest, p::AddServiceResponse>(table, "AddService", w),
      RegistraDaVenda<p::UpdateServiceRequest, p::UpdateServiceResponse>(table, "UpdateService", w),
      RegistraDaVenda<p::DeleteServiceRequest, p::DeleteServiceResponse>(table, "DeleteService", w),
      RegistraDaVenda<p::AddPaymentRequest, p::AddPaymentResponse>(table, "AddPayment", w),
      RegistraDaVenda<p::DeletePaymentRequest, p::DeletePaymentResponse>(table, "DeletePayment", w),
      RegistraDaVenda<p::CancelPaymentRequest, p::CancelPaymentResponse>(table, "CancelPayment", w),
      RegistraDaVenda<p::MesclaPedidosRequest, p::MesclaPedidosResponse>(table, "MesclaPedidos", w),
      Registra<m::GetStatusRequest, m::GetStatusResponse>(
          table, "GetStatus", w,
          [](Service& s, Context& c, const auto& r) { return s.GetStatus(c, r); }),
      Registra<m::GetByNumberRequest, m::GetByNumberResponse>(
          table, "GetByNumber", w,
          [](Service& s, Context& c, const auto& r) { return s.GetByNumber(c, r); }),
      Registra<m::GetByNfcUidRequest, m::GetByNfcUidResponse>(
          table, "GetByNfcUid", w,
          [](Service& s, Context& c, const auto& r) { return s.GetByNfcUid(c, r); }),
      Registra<m::TransferRequest, m::TransferResponse>(
          table, "Transfer", w,
          [](Service& s, Context& c, const auto& r) { return s.Transfer(c, r); }),
      Registra<m::ReleaseRequest, m::ReleaseResponse>(
          table, "Release", w,
          [](Service& s, Context& c, const auto& r) { return s.Release(c, r); }),
      Registra<m::ReassignRequest, m::ReassignResponse>(
          table, "Reassign", w,
          [](Service& s, Context& c, const auto& r) { return s.Reassign(c, r); }),
  };
  for (const auto& st : feitos) {
    if (!st.ok()) return st;
  }
  return mux.RegisterService(table, kMesasService);
}

}  // namespace dv::mesas
