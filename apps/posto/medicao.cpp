/*
 * Keeps tank readings, entered by hand or sent in batches by an agent, behind a generic CRUD
 * server. NewServiceLocal attaches the hooks that give the server its rules: defaults are filled
 * in, the reading is validated against its tank, and an update touches only certain fields. Recebe
 * matches a batch to the registered tanks and sends each reading through the server's own Create
 * inside one transaction, so both ways in obey the same hooks. Registra exposes the CRUD methods
 * and Recebe together.
 */
#include "apps/posto/medicao.h"

#include <map>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/gateway.h"
#include "apps/posto/pista.h"
#include "base/errors.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::medicao::Medicao;

// Shared by the single lookup and the batch, the two places that need the tank list.
constexpr char kSemTanques[] = "medicao: client de tanques indisponível";

}  // namespace

// ---- the service ------------------------------------------------------------------

absl::StatusOr<std::shared_ptr<ServicoDeMedicoes>> ServicoDeMedicoes::NewServiceLocal(
    std::shared_ptr<dao::Crud> dao, ListaDeTanques tanques, crud::Options opcoes,
    std::function<absl::Time()> agora) {
  auto servidor = crud::CrudServer::New("medicao.MedicaoService", std::move(dao), opcoes);
  if (!servidor.ok()) return servidor.status();
  std::shared_ptr<ServicoDeMedicoes> s(new ServicoDeMedicoes());
  s->servidor_ = *servidor;
  s->tanques_ = std::move(tanques);
  s->agora_ = std::move(agora);
  // The hooks hold a plain pointer because the service owns the server that stores them; a
  // captured shared_ptr would form a cycle and the service would never be freed. They must not run
  // after the service is gone.
  ServicoDeMedicoes* self = s.get();
  auto& srv = *s->servidor_;
  srv.OnInputParse = [self](const Context& ctx, google::protobuf::Message& m) {
    self->InputParse(ctx, static_cast<Medicao&>(m));
  };
  // The server validates its own copy of the reading: the tank's fields are
  // filled on it here, where the tank is looked up.
  srv.OnValidate = [self](const Context& ctx, validation::Validation& v,
                          const google::protobuf::Message& m) -> absl::Status {
    return self->Valida(ctx, v, const_cast<Medicao&>(static_cast<const Medicao&>(m)));
  };
  // Copies the editable fields onto the stored reading. The origin, the user and the creation time
  // are not copied, so an update can't change them this way.
  srv.OnBeforeUpdate = [](const Context&, google::protobuf::Message& guardada,
                          google::protobuf::Message& pedido) -> absl::StatusOr<crud::MessagePtr> {
    auto& g = static_cast<Medicao&>(guardada);
    const auto& req = static_cast<const ::medicao::UpdateRequest&>(pedido);
    // A request without a reading must change nothing; going on would overwrite the stored values
    // with defaults.
    if (!req.has_medicao()) return crud::MessagePtr();
    const Medicao& nova = req.medicao();
    g.set_tanque_id(nova.tanque_id());
    g.set_tanque_numero(nova.tanque_numero());
    g.set_produto_id(nova.produto_id());
    g.set_produto_nome(nova.produto_nome());
    // Fields are replaced, not merged, so a time missing from the request is cleared here, just as
    // a missing volume becomes 0.
    if (nova.has_data_hora())
      *g.mutable_data_hora() = nova.data_hora();
    else
      g.clear_data_hora();
    g.set_volume(nova.volume());
    g.set_agua(nova.agua());
    g.set_temperatura(nova.temperatura());
    g.set_nivel(nova.nivel());
    g.set_obs(nova.obs());
    return crud::MessagePtr();
  };
  srv.OnBeforeList = [](Context&, google::protobuf::Message& m) -> absl::Status {
    auto& req = static_cast<::medicao::ListRequest&>(m);
    // The has_filter() check comes first because mutable_filter() would create a filter on a
    // request that has none.
    if (req.has_filter() && !req.filter().main().empty())
      filter::Builder(req.mutable_filter()).StartsWith("produtoNome", req.filter().main());
    return absl::OkStatus();
  };
  return s;
}

// Fills gaps and keeps what was given, except updated_at, which takes the current time on every
// call. An origin already set stays, so the automatic one from Recebe is not turned into a manual
// one.
void ServicoDeMedicoes::InputParse(const Context& ctx, Medicao& m) const {
  m.set_obs(str::TrimSpace(m.obs()));
  if (m.origem() == ::medicao::ORIGEM_UNSPECIFIED) m.set_origem(::medicao::ORIGEM_MANUAL);
  const absl::Time agora = Agora();
  // An invalid timestamp is treated like a missing one and replaced with the current time.
  if (!m.has_data_hora() || !types::TimestampValido(m.data_hora()))
    types::SetTimestamp(agora, m.mutable_data_hora());
  if (!m.has_created_at() || !types::TimestampValido(m.created_at()))
    types::SetTimestamp(agora, m.mutable_created_at());
  types::SetTimestamp(agora, m.mutable_updated_at());
  const user::User u = models::GetUserFromContext(ctx);
  if (m.user_id().empty()) m.set_user_id(u.id());
  if (m.user_name().empty()) m.set_user_name(u.name());
}

// Tells apart a tank that doesn't exist, which is an empty optional, from a lookup that failed,
// which is an error. Valida turns the first into a message for the user and passes on the second.
absl::StatusOr<std::optional<::tanque::Tanque>> ServicoDeMedicoes::Tanque(const Context& ctx,
                                                                          const std::string& id) {
  if (!tanques_) return absl::InternalError(kSemTanques);
  ::tanque::ListRequest lr;
  lr.add_ids(id);
  auto r = tanques_(ctx, lr);
  if (!r.ok()) {
    if (absl::IsNotFound(r.status())) return std::optional<::tanque::Tanque>();
    return Interno("falha ao consultar o tanque: ", r.status());
  }
  // The id is compared again, so a list that returns other tanks can't supply the wrong one.
  for (const auto& t : r->tanque_list())
    if (t.id() == id) return std::optional<::tanque::Tanque>(t);
  return std::optional<::tanque::Tanque>();
}

// Problems with the reading are collected in v and the status stays OK; an error status means that
// the tank could not be looked up.
absl::Status ServicoDeMedicoes::Valida(const Context& ctx, validation::Validation& v, Medicao& m) {
  v.IsFilled("Tanque", m.tanque_id(), 1, 120);
  // Not finite is no measure either.
  if (!(m.volume() >= 0) || !std::isfinite(m.volume()))
    v.AddMessage("Volume não pode ser negativo");
  // Written as a negated comparison because NaN fails every comparison: a plain agua() < 0 would
  // let it through.
  if (!(m.agua() >= 0) || !std::isfinite(m.agua()))
    v.AddMessage("Volume de água não pode ser negativo");
  if (!(m.nivel() >= 0) || !std::isfinite(m.nivel())) v.AddMessage("Nível não pode ser negativo");
  // IsFilled has already reported the missing id, so no lookup is made for it.
  if (m.tanque_id().empty()) return absl::OkStatus();
  auto tanque = Tanque(ctx, m.tanque_id());
  if (!tanque.ok()) return tanque.status();
  if (!*tanque) {
    v.AddMessage("Tanque não encontrado");
    return absl::OkStatus();
  }
  const auto& t = **tanque;
  // The registered number and product overwrite whatever the request carried, so a stored reading
  // agrees with its tank.
  m.set_tanque_numero(t.numero());
  m.set_produto_id(t.produto_id());
  m.set_produto_nome(t.produto_nome());
  // A capacity of zero switches the limit off. With 10000 L, a reading of 10000 passes and 10000.5
  // is refused.
  if (t.capacidade() > 0 && t.capacidade() < m.volume()) {
    v.AddMessage(
        absl::StrFormat("Volume medido (%.3f L) maior que a capacidade do tanque %d (%.3f L)",
                        m.volume(), t.numero(), t.capacidade()));
  }
  return absl::OkStatus();
}

// Accepts a batch from an agent only. Readings for unregistered tanks are skipped and their
// numbers returned, while a reading that is refused fails the whole batch.
absl::StatusOr<::medicao::RecebeResponse> ServicoDeMedicoes::Recebe(
    const Context& ctx, const ::medicao::RecebeRequest& req) {
  if (auto st = ExigeAgente(ctx); !st.ok()) return st;
  ::medicao::RecebeResponse out;
  if (req.leituras_size() == 0) return out;
  if (!tanques_) return absl::InternalError(kSemTanques);
  // Keyed by number, since that is how a reading names its tank. If two tanks share a number, the
  // last one listed is used.
  std::map<int32_t, ::tanque::Tanque> tanques;
  {
    ::tanque::ListRequest lr;
    lr.mutable_filter()->set_limit(200);
    auto r = tanques_(ctx, lr);
    if (!r.ok() && !absl::IsNotFound(r.status()))
      return Interno("falha ao consultar o cadastro de tanques: ", r.status());
    if (r.ok())
      for (const auto& t : r->tanque_list()) tanques[t.numero()] = t;
  }
  // The whole batch or nothing: a refused reading takes the earlier ones
  // back, so the agent's retry stores each once.
  absl::Status st = servidor_->dao().RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    for (const auto& l : req.leituras()) {
      auto t = tanques.find(l.tanque_numero());
      if (t == tanques.end()) {
        // Not an error, so the remaining readings are still stored. A number appears once for each
        // reading that had it.
        out.add_tanques_sem_cadastro(l.tanque_numero());
        continue;
      }
      ::medicao::CreateRequest cr;
      Medicao* m = cr.mutable_medicao();
      m->set_tanque_id(t->second.id());
      // Without a time the field stays unset, and InputParse fills in the current one.
      if (l.has_data_hora()) *m->mutable_data_hora() = l.data_hora();
      m->set_volume(l.volume());
      m->set_agua(l.agua());
      m->set_temperatura(l.temperatura());
      m->set_nivel(l.nivel());
      m->set_origem(::medicao::ORIGEM_AUTOMATICA);
      // Create gets the transaction's context, so its write is undone with the others if a later
      // reading fails.
      auto criada = servidor_->Create(tx, cr);
      if (criada.ok()) continue;
      // A technical error keeps its status. A refusal is rewritten to name the tank, since the
      // agent sent many readings at once.
      if (!grpcutil::ErrorIsBusinessRule(criada.status())) return criada.status();
      return absl::InvalidArgumentError(absl::StrFormat(
          "leitura do tanque %d recusada: %s", l.tanque_numero(), RpcErrorText(criada.status())));
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

// The CRUD methods and Recebe get their handlers before RegisterUnimplemented runs and the service
// goes to the mux. The first step that fails ends the registration.
absl::Status ServicoDeMedicoes::Registra(api::MethodTable& t, api::Mux& mux) {
  if (auto st = servidor_->Register(t, api::Transports::kAll); !st.ok()) return st;
  auto st = t.Handle<::medicao::RecebeRequest, ::medicao::RecebeResponse>(
      "/medicao.MedicaoService/Recebe",
      [this](Context& c, const ::medicao::RecebeRequest& r) { return Recebe(c, r); });
  if (!st.ok()) return st;
  if (auto st2 = api::RegisterUnimplemented(t, servidor_->service()); !st2.ok()) return st2;
  return mux.RegisterService(t, servidor_->service());
}

}  // namespace dv::posto
